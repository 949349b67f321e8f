#pragma once

#include <QCompleter>
#include <QStringListModel>
#include <QTextCursor>

namespace sarn::ws {
class Worksheet;
}

namespace vesk {

// Tab completion of GAP's global names in prompt blocks.
class WsCompleter : public QCompleter
{
    Q_OBJECT

public:
    explicit WsCompleter(sarn::ws::Worksheet *textEdit);

    void addNames(const char *data, uint len);
    void removeNames(const char *data, uint len);
    void clearNames();
    const QStringList &allNames() const { return names; }

    QTextCursor regionAtCursor() const;
    void completeRegion(const QTextCursor &region);
    bool isPopupVisible() const;
    void hidePopup();
    QTextCursor region() const { return completedRegion; }

    bool eventFilter(QObject *obj, QEvent *event) override;

private Q_SLOTS:
    void doActivated(const QString &text);
    void doUnsetModel();

private:
    void replaceRegion(const QString &text);

    sarn::ws::Worksheet *textEdit;
    QStringListModel model;
    QStringList names;
    bool modelSet = false;
    QTextCursor completedRegion;
};

void addSorted(QStringList &list, const QString &s);
void removeSorted(QStringList &list, const QString &s);

} // namespace vesk
