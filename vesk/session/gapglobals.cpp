/*
 * Keeps a sorted list of names without duplicates and shows it as a flat list model. A report
 * enters through apply(), is split into names and goes to add() or remove(), which change the list
 * inside a model reset and then emit the batch. The binary searches rely on the order of QString's
 * operator<, so any new change to the list must keep it.
 */
#include "vesk/session/gapglobals.h"

#include "vesk/base/diagnostics.h"
#include "vesk/base/utf8decoder.h"

#include <algorithm>

namespace vesk {

void addSorted(QStringList &list, const QString &s)
{
    // The first element not less than s: either s itself, a duplicate, or the place where
    // inserting keeps the order.
    const auto it = std::lower_bound(list.begin(), list.end(), s);
    if (it != list.end() && *it == s) {
        diag::oops(VESK_FUNC);
        return;
    }
    list.insert(it, s);
}

void removeSorted(QStringList &list, const QString &s)
{
    const auto it = std::lower_bound(list.begin(), list.end(), s);
    if (it == list.end() || *it != s) {
        diag::oops(VESK_FUNC);
        return;
    }
    list.erase(it);
}

GapGlobals::GapGlobals(QObject *parent) : QAbstractListModel(parent) {}

QStringList GapGlobals::splitNames(const QByteArray &lines)
{
    QStringList out;
    const QString text = decodeUtf8OrLatin1(lines);
    QString current;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0x2029)) {
            if (c == QLatin1Char('\r') && i + 1 < text.size()
                && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            // Empty lines give no name: "a\r\nb\n\nc" yields a, b, c.
            if (!current.isEmpty())
                out << current;
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty())
        out << current;
    return out;
}

void GapGlobals::apply(const QByteArray &lines, GapProcess::GlobalsChange change)
{
    const QStringList batch = splitNames(lines);
    if (change == GapProcess::GlobalsAdded)
        add(batch);
    else
        remove(batch);
}

void GapGlobals::add(const QStringList &batch)
{
    if (batch.isEmpty())
        return;
    beginResetModel();
    // Up to 100 names are inserted one by one, and one already present is reported; a larger batch
    // merges duplicates silently.
    if (batch.size() <= 100) {
        for (const QString &s : batch)
            addSorted(sorted, s);
    } else {
        // The first report of a fresh GAP holds all its names: one sort.
        sorted += batch;
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    }
    endResetModel();
    Q_EMIT namesAdded(batch);
}

void GapGlobals::remove(const QStringList &batch)
{
    if (batch.isEmpty())
        return;
    beginResetModel();
    for (const QString &s : batch)
        removeSorted(sorted, s);
    endResetModel();
    // Sent after the reset, so receivers already see the shortened list; it carries the whole
    // batch, even names that were not found.
    Q_EMIT namesRemoved(batch);
}

void GapGlobals::clear()
{
    beginResetModel();
    sorted.clear();
    endResetModel();
    Q_EMIT cleared();
}

bool GapGlobals::contains(const QString &name) const
{
    return std::binary_search(sorted.begin(), sorted.end(), name);
}

int GapGlobals::rowCount(const QModelIndex &parent) const
{
    // Rows have no children, so a valid parent counts none.
    return parent.isValid() ? 0 : int(sorted.size());
}

QVariant GapGlobals::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= sorted.size() || role != Qt::DisplayRole)
        return QVariant();
    return sorted.at(index.row());
}

} // namespace vesk
