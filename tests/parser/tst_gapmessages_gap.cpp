#include "gapsyntaxerrors.h"

#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

// The table of GAP's syntax errors stays GAP's: a handful of its inputs, spread over it, go to
// the real GAP again (as record-gap-syntax-errors.py sends them), which must answer as recorded.
class tst_GapMessagesGap : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void gapAnswersAsRecorded_data();
    void gapAnswersAsRecorded();

private:
    QString gap;
};

void tst_GapMessagesGap::initTestCase()
{
    gap = QStandardPaths::findExecutable(QStringLiteral("gap"));
    QVERIFY2(!gap.isEmpty(), "GAP is not installed");
}

void tst_GapMessagesGap::gapAnswersAsRecorded_data()
{
    QTest::addColumn<QStringList>("input");
    QTest::addColumn<QStringList>("answer");
    const QList<GapSyntaxError> rows = readGapSyntaxErrors(QStringLiteral(GAP_SYNTAX_ERRORS));
    QVERIFY2(rows.size() >= 8, GAP_SYNTAX_ERRORS);
    const int step = int(rows.size()) / 8;
    for (int i = 0; i < rows.size(); i += step) {
        const GapSyntaxError &r = rows.at(i);
        QStringList answer{r.message, r.line};
        if (!r.caret.isEmpty())
            answer << r.caret;
        QTest::newRow(rowName(i, r).constData()) << r.input << answer;
    }
}

void tst_GapMessagesGap::gapAnswersAsRecorded()
{
    QFETCH(QStringList, input);
    QFETCH(QStringList, answer);
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // A wide screen: GAP breaks its lines nowhere.
    p.start(gap, {"-q", "-x", "4096"});
    QVERIFY(p.waitForStarted());
    p.write((input.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished(240000));
    const QStringList out = QString::fromUtf8(p.readAll()).split(QLatin1Char('\n'));
    QCOMPARE(out.mid(0, answer.size()), answer);
}

QTEST_GUILESS_MAIN(tst_GapMessagesGap)
#include "tst_gapmessages_gap.moc"
