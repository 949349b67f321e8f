/*
 * Keeps a name-sorted list model in step with tab-separated text reports. Each report line is
 * split, decoded and cleaned, then overwrites or inserts the row that a binary search finds.
 * Removal and lookup use the same search, so the entries must stay sorted, and changes are
 * announced to attached views through the model's signals.
 */
#include "vesk/session/gapvariables.h"

#include "vesk/base/utf8decoder.h"

#include <algorithm>

namespace vesk {

namespace {

// Characters that would break a list row or turn text around: control characters (shown as
// boxes; a tab stays), line and paragraph separators, and the bidirectional embeddings and
// isolates.
bool dropped(QChar c)
{
    const char16_t u = c.unicode();
    return (c.category() == QChar::Other_Control && u != u'\t') || u == 0x2028 || u == 0x2029
           || (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069);
}

// At most MaxDescription characters, then an ellipsis; the characters above dropped.
QString oneLine(const QString &text)
{
    QString out;
    out.reserve(std::min<qsizetype>(text.size(), GapVariables::MaxDescription + 1));
    for (const QChar c : text) {
        if (dropped(c))
            continue;
        // Tested before appending, so exactly 200 kept characters get no ellipsis, while a 201st
        // kept one ends the text at 200 plus the ellipsis.
        if (out.size() == GapVariables::MaxDescription) {
            // Never half a surrogate pair.
            if (out.back().isHighSurrogate())
                out.chop(1);
            out += QChar(0x2026);
            break;
        }
        out += c;
    }
    return out;
}

} // namespace

GapVariables::GapVariables(QObject *parent) : QAbstractListModel(parent) {}

// The first row whose name is not less than `name`, also the place to insert it: with "a" and "c",
// "b" gives 1 and "d" gives 2, one past the end, so callers check the range before reading. The
// order is by code unit, "B" before "a".
int GapVariables::lowerBound(const QString &name) const
{
    const auto it = std::lower_bound(entries.begin(), entries.end(), name,
                                     [](const Entry &e, const QString &n) { return e.name < n; });
    return int(it - entries.begin());
}

int GapVariables::find(const QString &name) const
{
    const int i = lowerBound(name);
    return i < entries.size() && entries.at(i).name == name ? i : -1;
}

void GapVariables::set(const QString &name, const QString &description)
{
    const int i = lowerBound(name);
    if (i < entries.size() && entries.at(i).name == name) {
        entries[i].description = description;
        Q_EMIT dataChanged(index(i), index(i));
        return;
    }
    beginInsertRows(QModelIndex(), i, i);
    entries.insert(i, Entry{name, description});
    endInsertRows();
}

void GapVariables::update(const QByteArray &lines)
{
    for (const QByteArray &line : lines.split('\n')) {
        const int tab = line.indexOf('\t');
        // Skips a line with no tab (-1) or an empty name (0), including the empty piece after a
        // final newline. Later tabs stay in the description.
        if (tab <= 0)
            continue;
        set(oneLine(decodeUtf8OrLatin1(line.left(tab))),
            oneLine(decodeUtf8OrLatin1(line.mid(tab + 1))));
    }
}

void GapVariables::remove(const QStringList &names)
{
    for (const QString &name : names) {
        // Searched afresh for each name, as every removal shifts the rows below it; unknown or
        // repeated names are skipped.
        const int i = find(name);
        if (i < 0)
            continue;
        beginRemoveRows(QModelIndex(), i, i);
        entries.remove(i);
        endRemoveRows();
    }
}

void GapVariables::clear()
{
    beginResetModel();
    entries.clear();
    endResetModel();
}

QString GapVariables::description(const QString &name) const
{
    const int i = find(name);
    return i < 0 ? QString() : entries.at(i).description;
}

QStringList GapVariables::names() const
{
    QStringList out;
    for (const Entry &e : entries)
        out << e.name;
    return out;
}

int GapVariables::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children.
    return parent.isValid() ? 0 : int(entries.size());
}

QVariant GapVariables::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= entries.size())
        return QVariant();
    const Entry &e = entries.at(index.row());
    switch (role) {
        // The two-argument arg() fills both places in one pass, so a "%2" within the name stays as
        // text.
        case Qt::DisplayRole: return QStringLiteral("%1 \u2014 %2").arg(e.name, e.description);
        case Qt::ToolTipRole:
        case DescriptionRole: return e.description;
        case NameRole: return e.name;
        default: return QVariant();
    }
}

} // namespace vesk
