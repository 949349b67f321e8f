#pragma once

#include "vesk/proc/gapprocess.h"

#include <QAbstractListModel>
#include <QStringList>

namespace vesk {

// GAP's bound global names, sorted, as the support script reports them. The first report of a
// fresh GAP holds all names (thousands); later ones only the changes.
class GapGlobals : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit GapGlobals(QObject *parent = nullptr);

    // Applies one report: names separated by line breaks ("\n", "\r\n", "\r" or U+2029).
    void apply(const QByteArray &lines, GapProcess::GlobalsChange change);
    void add(const QStringList &batch);
    void remove(const QStringList &batch);
    void clear();

    const QStringList &names() const { return sorted; }
    bool contains(const QString &name) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    static QStringList splitNames(const QByteArray &lines);

Q_SIGNALS:
    void namesAdded(const QStringList &names);
    void namesRemoved(const QStringList &names);
    void cleared();

private:
    QStringList sorted;
};

// Sorted-list helpers shared with the completer.
void addSorted(QStringList &list, const QString &s);
void removeSorted(QStringList &list, const QString &s);

} // namespace vesk
