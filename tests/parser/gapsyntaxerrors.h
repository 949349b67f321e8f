#pragma once

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStringList>

// A row of gap-syntax-errors.jsonl: a broken input and what GAP 4.12 printed for it, recorded by
// record-gap-syntax-errors.py from the real GAP.
struct GapSyntaxError {
    QStringList input;
    QString message; // "Syntax error: ] expected"
    QString line;    // the input line GAP showed
    QString caret;   // GAP's "   ^^" under it; empty when it printed none
};

inline QList<GapSyntaxError> readGapSyntaxErrors(const QString &path)
{
    QList<GapSyntaxError> rows;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return rows;
    while (!file.atEnd()) {
        const QByteArray raw = file.readLine();
        if (raw.trimmed().isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(raw).object();
        GapSyntaxError row;
        for (const QJsonValue &v : o.value(QLatin1String("input")).toArray())
            row.input.append(v.toString());
        const QJsonArray gap = o.value(QLatin1String("gap")).toArray();
        row.message = gap.at(0).toString();
        row.line = gap.at(1).toString();
        row.caret = gap.at(2).toString();
        rows.append(row);
    }
    return rows;
}

// A short name for a row.
inline QByteArray rowName(int index, const GapSyntaxError &row)
{
    QString text = row.input.join(QLatin1String("\\n"));
    if (text.size() > 60)
        text = text.left(57) + QLatin1String("...");
    return QByteArray::number(index) + ": " + text.toUtf8();
}
