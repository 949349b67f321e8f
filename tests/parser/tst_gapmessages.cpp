#include "gapsyntaxerrors.h"
#include "vesk/parser/parser.h"

#include <QtTest>

// The input check in GAP's words: each broken input of the table (recorded from the real GAP
// 4.12, see record-gap-syntax-errors.py) is refused with the first line GAP prints for it, on
// the line GAP shows and under GAP's caret.
class tst_GapMessages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void messages_data();
    void messages();
};

namespace {
// The character of `line` that holds the `byte`-th byte of its UTF-8 form: GAP counts bytes.
int charAtByte(const QString &line, int byte)
{
    int bytes = 0;
    for (int i = 0; i < line.size(); ++i) {
        bytes += QStringView(line).mid(i, 1).toUtf8().size();
        if (bytes > byte)
            return i;
    }
    return int(line.size());
}
} // namespace

void tst_GapMessages::messages_data()
{
    QTest::addColumn<QStringList>("input");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("gapLine");
    QTest::addColumn<QString>("caret");
    const QList<GapSyntaxError> rows = readGapSyntaxErrors(QStringLiteral(GAP_SYNTAX_ERRORS));
    QVERIFY2(!rows.isEmpty(), GAP_SYNTAX_ERRORS);
    for (int i = 0; i < rows.size(); ++i) {
        const GapSyntaxError &r = rows.at(i);
        QTest::newRow(rowName(i, r).constData()) << r.input << r.message << r.line << r.caret;
    }
}

void tst_GapMessages::messages()
{
    QFETCH(QStringList, input);
    QFETCH(QString, message);
    QFETCH(QString, gapLine);
    QFETCH(QString, caret);
    QVERIFY2(message.startsWith(QLatin1String("Syntax error: ")), "a recorded answer");

    vesk::ParseResult result;
    QList<vesk::ParseError> errors;
    QCOMPARE(int(vesk::parse(input, result, errors)), int(vesk::Errors));
    QVERIFY(!errors.isEmpty());
    const vesk::ParseError &e = errors.first();
    QCOMPARE(e.message, message);

    const int line = int(input.indexOf(gapLine));
    QVERIFY2(line >= 0, qPrintable(gapLine));
    QCOMPARE(e.line, line);
    if (caret.isEmpty())
        return;
    // The underline and GAP's caret meet (a broken string: GAP marks all of it, the check the
    // place where it breaks).
    const int first = charAtByte(gapLine, int(caret.indexOf(QLatin1Char('^'))));
    const int last = charAtByte(gapLine, int(caret.lastIndexOf(QLatin1Char('^'))));
    QVERIFY2(e.firstColumn <= last && first <= e.lastColumn,
             qPrintable(QStringLiteral("check %1-%2, GAP %3-%4")
                            .arg(e.firstColumn)
                            .arg(e.lastColumn)
                            .arg(first)
                            .arg(last)));
}

QTEST_GUILESS_MAIN(tst_GapMessages)
#include "tst_gapmessages.moc"
