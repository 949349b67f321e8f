#include "../proc/gapprocessrecorder.h"
#include "vesk/base/appcore.h"
#include "vesk/prefs/prefs.h"
#include "vesk/proc/gapoptions.h"
#include "vesk/proc/gapprocess.h"
#include "vesk/session/gapsession.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

using namespace vesk;

namespace {
// What a terminal shows of GAP's text: its escape sequences ("\033[22m") take no room.
QString shown(QString text)
{
    static const QRegularExpression escape(QStringLiteral("\033\\[[0-9;]*[A-Za-z]"));
    return text.remove(escape);
}

// A markup frame as the worksheet shows it: its text without tags.
QString markupText(QString markup)
{
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    markup.remove(tag);
    markup.replace(QLatin1String("&lt;"), QLatin1String("<"));
    markup.replace(QLatin1String("&gt;"), QLatin1String(">"));
    markup.replace(QLatin1String("&quot;"), QLatin1String("\""));
    markup.replace(QLatin1String("&apos;"), QLatin1String("'"));
    return markup.replace(QLatin1String("&amp;"), QLatin1String("&"));
}
} // namespace

// The lists of help entries against GAP's own: what "?topic" prints in a worksheet is what GAP
// prints in a terminal, and F1's list (the same entries, for the help browser) has the same
// whole titles, whatever the width GAP prints for.
class tst_HelpListsGap : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase() { AppCore::removeTopTempDir(); }
    void listsAsGapPrintsThem_data();
    void listsAsGapPrintsThem();

private:
    // GAP's own list in a terminal, line by line.
    static QStringList terminalList(const QString &topic);
};

void tst_HelpListsGap::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("vesk-gap.org"));
    QCoreApplication::setApplicationName(QStringLiteral("vesk"));
    AppCore::initSettings();
    AppCore::settings(SettingsPrefs)->clear();
    Prefs().setValue(Prefs::GapSaveWorkspace, false);
    QVERIFY2(!GapOptions::exe().isEmpty(), "GAP is not installed");
}

QStringList tst_HelpListsGap::terminalList(const QString &topic)
{
    QProcess gap;
    gap.setProcessChannelMode(QProcess::MergedChannels);
    gap.start(GapOptions::exe(), {"-q"});
    if (!gap.waitForStarted())
        return {};
    gap.write(QByteArray("?") + topic.toUtf8() + '\n');
    gap.closeWriteChannel();
    if (!gap.waitForFinished(240000))
        return {};
    QStringList lines = shown(QString::fromUtf8(gap.readAll())).split(QLatin1Char('\n'));
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void tst_HelpListsGap::listsAsGapPrintsThem_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<int>("width");
    // Titles longer than half a narrow screen ("Reference: Centralizer for a magma and an
    // element") once came cut at the first line break GAP made.
    QTest::newRow("Centralizer, narrow") << "Centralizer" << 40;
    QTest::newRow("Centralizer, GAP's width") << "Centralizer" << 0;
    QTest::newRow("Normalizer") << "Normalizer" << 60;
}

void tst_HelpListsGap::listsAsGapPrintsThem()
{
    QFETCH(QString, topic);
    QFETCH(int, width);

    const QStringList terminal = terminalList(topic);
    QVERIFY2(terminal.size() > 3, qPrintable(terminal.join(QLatin1Char('\n'))));
    QCOMPARE(terminal.first(),
             QStringLiteral("Help: several entries match this topic - type ?2 to get match [2]"));

    GapProcess p(makeGapCommand(QString(), {"-n", "-T"}), width);
    GapProcessRecorder rec(&p);
    p.start();
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 1, 120000);

    // The worksheet's list: GAP's text, then one link a line.
    const int before = int(rec.events.size());
    p.writeInput({gapHelpCommand(topic)}, false);
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 2, 120000);
    QString worksheet;
    for (const QString &e : rec.events.mid(before)) {
        if (e.startsWith(QLatin1String("output:")))
            worksheet += e.mid(7);
        else if (e.startsWith(QLatin1String("markup:")))
            worksheet += markupText(e.mid(7));
    }
    QStringList lines = worksheet.split(QLatin1Char('\n'));
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    QCOMPARE(lines, terminal);

    // F1's list: the entries GAP numbers, each title whole.
    CommandEnds ends;
    QVERIFY(p.runCommand(QStringLiteral("run-command"), QString(), gapHelpLinksCommand(topic),
                         &ends, ends.callback()));
    QTRY_COMPARE_WITH_TIMEOUT(ends.results.size(), 1, 120000);
    QVERIFY(ends.results.first().success);
    QStringList titles;
    for (const HelpEntry &entry : parseHelpLinks(ends.results.first().output))
        titles << entry.title;
    QStringList gapTitles;
    static const QRegularExpression number(QStringLiteral("^\\[\\d+\\] "));
    for (const QString &line : terminal.mid(2))
        gapTitles << QString(line).remove(number);
    QCOMPARE(titles, gapTitles);
}

QTEST_GUILESS_MAIN(tst_HelpListsGap)
#include "tst_helplists_gap.moc"
