#include "vesk/base/appcore.h"
#include "vesk/prefs/prefs.h"
#include "vesk/proc/gapoptions.h"
#include "vesk/session/gapsession.h"
#include "vesk/session/gapvariables.h"

#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace vesk;

namespace {

// A session's jobs: what each printed and how it ended.
struct Jobs {
    explicit Jobs(GapSession &session) : session(session)
    {
        QObject::connect(&session, &GapSession::jobStarted, &session,
                         [this](quint64 id) { current = id; });
        QObject::connect(&session, &GapSession::output, &session,
                         [this](const QString &text, GapProcess::OutputType) {
                             all += text;
                             if (current != 0)
                                 output[current] += text;
                         });
        QObject::connect(&session, &GapSession::jobFinished, &session,
                         [this](quint64 id, int status) {
                             ended[id] = status;
                             if (id == current)
                                 current = 0;
                         });
    }

    // The inputs as one run (Run All), each a job of its own; their ids once all have ended and
    // GAP waits again, else none.
    QList<quint64> run(const QStringList &inputs, bool stopOnError = false)
    {
        QList<quint64> ids;
        {
            const auto hold = session.holdJobs();
            const quint64 run = session.startRun(stopOnError);
            for (const QString &input : inputs) {
                quint64 id = 0;
                QList<ParseError> errors;
                QString history;
                const auto s = session.enqueue({input}, &errors, &history, &id, run);
                if (s != GapSession::Sent && s != GapSession::Queued)
                    return {};
                ids << id;
            }
        }
        const bool done = QTest::qWaitFor(
            [&] {
                for (quint64 id : std::as_const(ids)) {
                    if (!ended.contains(id))
                        return false;
                }
                return session.state() == GapProcess::InPrompt;
            },
            120000);
        return done ? ids : QList<quint64>();
    }

    // One input alone; its output once GAP waits again.
    QString answer(const QString &input)
    {
        const QList<quint64> ids = run({input});
        return ids.isEmpty() ? QStringLiteral("<no answer>") : output.value(ids.first());
    }

    GapSession &session;
    quint64 current = 0;
    QHash<quint64, QString> output;
    QHash<quint64, int> ended;
    QString all;
};

bool waitForPrompt(GapSession &session)
{
    return QTest::qWaitFor([&] { return session.state() == GapProcess::InPrompt; }, 120000);
}

bool hasControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

// A value type whose methods for the named operations raise an error, after printing a little
// when `partial`. "Name" also marks the value as named, so that viewing it asks for its name.
const char *const misbehavingMaker =
    "MakeMisbehaving := function(ops, partial) local cat, type, failing, op, o; "
    "cat := NewCategory(\"IsMisbehaving\", IsObject); "
    "type := NewType(NewFamily(\"Misbehaving\"), "
    "cat and IsComponentObjectRep and IsAttributeStoringRep); "
    "failing := function(op) InstallMethod(ValueGlobal(op), [ cat ], function(x) "
    "if partial then Print(\"partial \"); fi; Error(op, \" fails\"); end); end; "
    "for op in ops do failing(op); od; "
    "o := Objectify(type, rec()); "
    "if \"Name\" in ops then SetFilterObj(o, HasName); fi; "
    "return o; end;;";

// A value whose View takes two lines.
const char *const twoLinesMaker =
    "IsTwoLines := NewCategory(\"IsTwoLines\", IsObject);; "
    "TwoLinesType := NewType(NewFamily(\"TwoLines\"), IsTwoLines and IsComponentObjectRep);; "
    "InstallMethod(ViewObj, [ IsTwoLines ], function(x) "
    "Print(\"first line\\nsecond line\"); end);;";

} // namespace

// The support script's work for the front end (descriptions for the variables panel, the user's
// names) against the real GAP 4.12, whatever the user's values and methods do.
class tst_GapSessionGap : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void misbehavingValuesKeepStep();
    void descriptionsAreGapsView_data();
    void descriptionsAreGapsView();
    void onlyTheUsersNames_data();
    void onlyTheUsersNames();

private:
    std::unique_ptr<GapSession> started(const QString &workspace = QString());
    QTemporaryDir dir;
    // For the descriptions: a session, and GAP alone as in a terminal.
    std::unique_ptr<GapSession> viewSession;
    std::unique_ptr<Jobs> viewJobs;
    std::unique_ptr<QProcess> terminalGap;
    int viewed = 0;
};

void tst_GapSessionGap::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("vesk-gap.org"));
    QCoreApplication::setApplicationName(QStringLiteral("vesk"));
    AppCore::initSettings();
    AppCore::settings(SettingsPrefs)->clear();
    Prefs().setValue(Prefs::GapSaveWorkspace, false);
    Prefs().setValue(Prefs::GapSpare, false);
    QVERIFY2(!GapOptions::exe().isEmpty(), "GAP is not installed");
    QVERIFY(dir.isValid());
}

void tst_GapSessionGap::cleanupTestCase()
{
    viewJobs.reset();
    viewSession.reset();
    if (terminalGap) {
        terminalGap->closeWriteChannel();
        if (!terminalGap->waitForFinished(30000))
            terminalGap->kill();
    }
    terminalGap.reset();
    AppCore::removeTopTempDir();
}

std::unique_ptr<GapSession> tst_GapSessionGap::started(const QString &workspace)
{
    auto session = std::make_unique<GapSession>();
    session->start(workspace);
    return waitForPrompt(*session) ? std::move(session) : nullptr;
}

// Values whose View, ViewString, Print, Display, String or Name methods raise errors, bound in
// runs (their inputs sent ahead together) with an error among them, the variables panel's
// descriptions asked at every prompt: every other input answers in step, each run ends, and
// GAP counts only the inputs' own errors.
void tst_GapSessionGap::misbehavingValuesKeepStep()
{
    auto session = started();
    QVERIFY(session);
    Jobs jobs(*session);
    QCOMPARE(jobs.answer(QLatin1String(misbehavingMaker)), QString());

    const QStringList ops{"ViewObj", "ViewString", "PrintObj", "Display", "String", "Name"};
    const QStringList wrappers{"%1", "[ 1, %1 ]", "rec( a := %1, b := 2 )", "[ %1, %1 ]"};
    const QStringList errors{"1/0;", "Error(\"stop\");", "[ 1 ][ 2 ];"};
    QRandomGenerator random(20240611);
    int failed = 0;
    for (int round = 0; round < 12; ++round) {
        QStringList chosen;
        for (const QString &op : ops) {
            if (random.bounded(2) == 1)
                chosen << op;
        }
        if (chosen.isEmpty())
            chosen << ops.at(random.bounded(int(ops.size())));
        const QString value =
            QStringLiteral("MakeMisbehaving([ \"%1\" ], %2)")
                .arg(chosen.join(QLatin1String("\", \"")),
                     random.bounded(2) == 1 ? QLatin1String("true") : QLatin1String("false"));
        const QString name = QStringLiteral("bad%1").arg(round);
        // ";" views the value in GAP's own loop: the error there is the input's.
        const QString assignment = name + " := " + wrappers.at(random.bounded(4)).arg(value)
                                   + (random.bounded(2) == 1 ? ";" : ";;");
        const int n = 100 * round;
        QStringList inputs{assignment};
        if (round % 3 != 2)
            inputs << errors.at(random.bounded(3));
        inputs << QStringLiteral("%1+1;").arg(n) << QStringLiteral("%1+2;").arg(n);
        const QString context = QStringLiteral("round %1: %2").arg(round).arg(inputs.join(' '));

        const QList<quint64> ids = jobs.run(inputs);
        QVERIFY2(ids.size() == inputs.size(), qPrintable(context));
        for (quint64 id : ids) {
            if (jobs.ended.value(id) == GapJob::Failed)
                ++failed;
        }
        if (inputs.size() == 4)
            QVERIFY2(jobs.ended.value(ids.at(1)) == GapJob::Failed, qPrintable(context));
        QVERIFY2(jobs.output.value(ids.at(ids.size() - 2)) == QString::number(n + 1) + "\n",
                 qPrintable(context + " -> " + jobs.output.value(ids.at(ids.size() - 2))));
        QVERIFY2(jobs.output.value(ids.last()) == QString::number(n + 2) + "\n",
                 qPrintable(context + " -> " + jobs.output.value(ids.last())));
        QCOMPARE(jobs.ended.value(ids.last()), int(GapJob::Done));

        // The panel has the value, described on one line.
        QTRY_VERIFY2(!session->variables()->description(name).isEmpty(), qPrintable(context));
        QVERIFY2(!hasControlCharacter(session->variables()->description(name)),
                 qPrintable(session->variables()->description(name)));
        // An input alone after the run is in step too.
        QCOMPARE(jobs.answer(QStringLiteral("%1+3;").arg(n)), QString::number(n + 3) + "\n");
    }
    QVERIFY(failed >= 8);
    QCOMPARE(jobs.answer(QStringLiteral("ErrorCount();")), QString::number(failed) + "\n");
    QVERIFY2(!jobs.all.contains(QLatin1String("VESK")), qPrintable(jobs.all));
    QVERIFY2(!jobs.all.contains(QLatin1String("out of step")), qPrintable(jobs.all));
    session->stop();
}

void tst_GapSessionGap::descriptionsAreGapsView_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("integer") << "2^100";
    QTest::newRow("permutation") << "(1,2,3)(4,5)";
    QTest::newRow("named group") << "SymmetricGroup(4)";
    QTest::newRow("pc group") << "SmallGroup(24, 12)";
    QTest::newRow("list of groups") << "[ SmallGroup(24, 12), SymmetricGroup(3) ]";
    QTest::newRow("text in UTF-8") << "\"Gr\u00fc\u00dfe, \u00e9t\u00e9 \u2192 \u65e5\u672c\"";
    QTest::newRow("string with control characters") << "\"a\\tb\\007c\\n\"";
    QTest::newRow("record") << "rec( a := 1, b := \"x\", c := [ 1, 2 ] )";
    QTest::newRow("long list") << "List([1 .. 1000], i -> i)";
    QTest::newRow("long record") << "rec( a := List([1 .. 100], i -> i^2), b := 2 )";
    QTest::newRow("long string in UTF-8") << "Concatenation(List([1 .. 200], i -> \"\u00fc\"))";
    // Viewed in part: the line is the same.
    QTest::newRow("very long list") << "List([1 .. 100000], i -> i mod 7)";
    QTest::newRow("very long string") << "Concatenation(List([1 .. 5000], i -> \"a\\\\b\\n\"))";
    QTest::newRow("function") << "x -> x^2";
    QTest::newRow("character table") << "CharacterTable(\"A5\")";
    QTest::newRow("matrix over GF(2)") << "[ [ 1, 0 ], [ 0, 1 ] ] * Z(2)";
    QTest::newRow("fail") << "fail";
    QTest::newRow("view over two lines") << "Objectify(TwoLinesType, rec())";
    // Their ViewString raises an error; their View does not.
    QTest::newRow("LieObject") << "LieObject([ [ 1, 2 ], [ 3, 4 ] ])";
    QTest::newRow("canonical basis") << "CanonicalBasis(FullRowSpace(Rationals, 3))";
}

// The panel's line for a value is the first line of its View in GAP's own terminal (gap -q),
// without GAP's breaks of long lines, cut with an ellipsis at 120 characters or where the View
// goes on.
void tst_GapSessionGap::descriptionsAreGapsView()
{
    QFETCH(QString, value);
    if (!viewSession) {
        viewSession = started();
        QVERIFY(viewSession);
        viewJobs = std::make_unique<Jobs>(*viewSession);
        QCOMPARE(viewJobs->answer(QLatin1String(twoLinesMaker)), QString());
        terminalGap = std::make_unique<QProcess>();
        terminalGap->start(GapOptions::exe(), {QStringLiteral("-q")});
        QVERIFY(terminalGap->waitForStarted(30000));
        terminalGap->write(QByteArray(twoLinesMaker) + '\n');
    }
    // A name of its own: the panel gets it new.
    const QString name = QStringLiteral("v%1").arg(++viewed);
    QCOMPARE(viewJobs->answer(name + " := " + value + ";;"), QString());
    QTRY_VERIFY(!viewSession->variables()->description(name).isEmpty());
    const QString description = viewSession->variables()->description(name);

    // The same value viewed by GAP alone, between two marks.
    terminalGap->write("Print(\"@@start\\n\");\n" + value.toUtf8() + ";\nPrint(\"@@end\\n\");\n");
    QByteArray bytes;
    QVERIFY(QTest::qWaitFor(
        [&] {
            bytes += terminalGap->readAllStandardOutput();
            return bytes.endsWith("@@end\n");
        },
        60000));
    bytes = bytes.mid(bytes.indexOf("@@start\n") + 8);
    bytes.chop(6);
    // GAP breaks long lines after a number of bytes, within a character too.
    bytes.replace("\\\n", "");
    QString terminal = QString::fromUtf8(bytes);
    if (terminal.endsWith(QLatin1Char('\n')))
        terminal.chop(1);
    QVERIFY(!terminal.isEmpty());

    if (!terminal.contains(QLatin1Char('\n')) && terminal.size() <= 120) {
        QCOMPARE(description, terminal);
        return;
    }
    // Cut: its start is GAP's text (the terminal's own lines broken where GAP's pretty printer
    // chose, with their indentation).
    QVERIFY2(description.endsWith(QChar(0x2026)), qPrintable(description));
    const QString start = description.chopped(1);
    QVERIFY2(start.size() <= 120, qPrintable(description));
    QVERIFY2(terminal.simplified().startsWith(start.simplified()),
             qPrintable(description + " / " + terminal));
    QVERIFY2(!hasControlCharacter(description), qPrintable(description));
}

void tst_GapSessionGap::onlyTheUsersNames_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("fresh start") << "fresh" << QStringList();
    QTest::newRow("the automatic workspace") << "automatic" << QStringList();
    QTest::newRow("workspace saved by a worksheet") << "saved" << QStringList{"r", "x"};
    QTest::newRow("workspace saved by GAP alone") << "gap" << QStringList{"y"};
}

// The variables panel lists the names the user bound, never those GAP binds itself after its
// library (ProcessInitFiles; SavedFloatIndex when it saves a workspace) or the script's own:
// after a fresh start, from the automatic workspace, and from a workspace saved in a worksheet
// or by GAP alone, whose user's names it lists.
void tst_GapSessionGap::onlyTheUsersNames()
{
    QFETCH(QString, start);
    QFETCH(QStringList, names);
    QString workspace;
    if (start == QLatin1String("automatic")) {
        Prefs().setValue(Prefs::GapSaveWorkspace, true);
        // The first start saves it, the second loads it.
        QVERIFY(started());
    } else if (start == QLatin1String("saved")) {
        auto first = started();
        QVERIFY(first);
        Jobs jobs(*first);
        QCOMPARE(jobs.answer(QStringLiteral("x := 1;; r := rec( a := 2 );;")), QString());
        workspace = dir.filePath(QStringLiteral("saved-by-worksheet"));
        bool saved = false;
        first->saveWorkspace(workspace, [&](bool ok, const QString &) { saved = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(saved, 60000);
    } else if (start == QLatin1String("gap")) {
        workspace = dir.filePath(QStringLiteral("saved-by-gap"));
        QProcess gap;
        gap.start(GapOptions::exe(), {QStringLiteral("-q"), QStringLiteral("-n")});
        QVERIFY(gap.waitForStarted(30000));
        gap.write(QStringLiteral("y := 2;; SaveWorkspace(\"%1\");\n")
                      .arg(gapStringEscape(workspace))
                      .toUtf8());
        gap.closeWriteChannel();
        QVERIFY(gap.waitForFinished(120000));
        QVERIFY(QFileInfo(workspace).isFile());
    }
    const auto reset = qScopeGuard([] { Prefs().setValue(Prefs::GapSaveWorkspace, false); });

    auto session = started(workspace);
    QVERIFY(session);
    Jobs jobs(*session);
    // The names arrive before the first prompt; an input's new name after it.
    QCOMPARE(session->variables()->names(), names);
    QCOMPARE(jobs.answer(QStringLiteral("z := 3;;")), QString());
    names << QStringLiteral("z");
    names.sort();
    QTRY_COMPARE(session->variables()->names(), names);
    QCOMPARE(session->variables()->description(QStringLiteral("z")), QStringLiteral("3"));
}

QTEST_MAIN(tst_GapSessionGap)
#include "tst_gapsession_gap.moc"
