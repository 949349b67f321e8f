#pragma once

#include "vesk/session/gapglobals.h"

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

    // Follows a session's global names from now on.
    void setGlobals(GapGlobals *globals);
    void addNames(const QStringList &batch);
    void removeNames(const QStringList &batch);
    // One report of names as GAP's support script writes it, one name a line.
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

} // namespace vesk
