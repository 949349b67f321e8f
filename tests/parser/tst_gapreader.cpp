#include "vesk/parser/parser.h"

#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// The input check against GAP 4.12's own reader: the real GAP reads every input below from a
// string stream, and the check must refuse exactly those GAP calls a syntax error.
namespace {

struct Case {
    const char *input;
    bool refused;
};

const Case cases[] = {
    // Names: "@" anywhere (GAP's namespaces), digits first, escapes of any ASCII character.
    {"a@ := 1;", false},
    {"a@b;", false},
    {"@a; @; a@@b;", false},
    {"1@; 12@x;", false},
    {"a\\@b; a\\ b; G\\(2\\,5\\);", false},
    {"\\1 := 2;; \\12 + \\1;", false},
    {"\\$VESK_X;", false},
    {"f := a@ -> a@;; g := function(a@) local b@; b@ := a@; return b@; end;", false},
    // Component names after "." and "!.": names, integers, names starting with digits.
    {"P!.7;", false},
    {"r.1;", false},
    {"P := rec();; P!.7 := 1;; P!.7;", false},
    {"r!.1.2; r.1e5; r!.2a; r.a@b; r.@; r.\\if;", false},
    {"rec(1a := 2, @ := 3).@;", false},
    {"[1]!.2; (x)!.7;", false},
    // Lines joined before every character GAP reads, an escaped one too.
    {"s := \"a\\\\\nn\";; c := '\\\na';; a\\\\\nb := 1;", false},
    {"s := \"\"\"a\nb\"\"\";", false},
    // Calls with an empty list of options; SaveWorkspace is a function like any other.
    {"Print(:); Print(\"\" :);", false},
    {"SaveWorkspace(); SaveWorkspace(1, 2); f := SaveWorkspace;", false},
    // GAP's scanner never looks at the middle digit of an octal escape.
    {"s := \"\\187\";", false},
    // What GAP refuses.
    {"$a := 1;", true},
    {"a$;", true},
    {"r.if := 1;", true},
    {"r!.fi;", true},
    {"rec(if := 1);", true},
    {"P!.;", true},
    {"r.;", true},
    {"x := 1.5@;", true},
    {"x := 1.5ab;", true},
    {"1.5_1;", true},
    {"x := 1.5\\x;", true},
    {"a\\\u00e4 := 1;", true},
    {"\u00e4 := 1;", true},
    {"1 % 2;", true},
    {"x := 1.5e_;", true},
    {"x := 1.0ei;", true},
    {"s := \"\\0X41\";", true},
    {"s := \"\\18\";", true},
};

// The input as a GAP string literal.
QByteArray gapString(const QString &s)
{
    QByteArray out = "\"";
    for (const char c : s.toUtf8()) {
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + '"';
}

} // namespace

class tst_GapReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void agreement_data();
    void agreement();

private:
    QHash<QString, bool> gapRefused; // input -> GAP printed "Syntax error"
};

void tst_GapReader::initTestCase()
{
    const QString gap = QStandardPaths::findExecutable(QStringLiteral("gap"));
    if (gap.isEmpty())
        QSKIP("GAP is not installed");
    QTemporaryDir dir;
    QFile script(dir.filePath(QStringLiteral("cases.g")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    int i = 0;
    for (const Case &c : cases) {
        script.write(QByteArray("Print(\"@@case ") + QByteArray::number(i++) + "\\n\");\n");
        script.write("READ_ALL_COMMANDS(InputTextString(" + gapString(QString::fromUtf8(c.input))
                     + "), false, false, false);;\n");
    }
    script.write("Print(\"@@case end\\n\");\nQUIT;\n");
    script.close();

    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(gap, {"-q", "-T", "-A", script.fileName()});
    QVERIFY(p.waitForStarted());
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished(300000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QStringList parts = out.split(QStringLiteral("@@case "));
    QVERIFY2(parts.size() == int(std::size(cases)) + 2, qPrintable(out.right(2000)));
    QVERIFY(parts.last().startsWith(QLatin1String("end")));
    for (int k = 0; k < int(std::size(cases)); ++k) {
        const QString part = parts.at(k + 1);
        QVERIFY(part.startsWith(QString::number(k) + QLatin1Char('\n')));
        gapRefused.insert(QString::fromUtf8(cases[k].input),
                          part.contains(QLatin1String("Syntax error")));
    }
}

void tst_GapReader::agreement_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("refused");
    for (const Case &c : cases)
        QTest::newRow(c.input) << QString::fromUtf8(c.input) << c.refused;
}

void tst_GapReader::agreement()
{
    QFETCH(QString, input);
    QFETCH(bool, refused);
    QVERIFY(gapRefused.contains(input));
    QCOMPARE(gapRefused.value(input), refused);

    vesk::ParseResult result;
    QList<vesk::ParseError> errors;
    const vesk::ParseStatus status = vesk::parse(input.split(QLatin1Char('\n')), result, errors);
    QCOMPARE(int(status), int(refused ? vesk::Errors : vesk::Complete));
}

QTEST_GUILESS_MAIN(tst_GapReader)
#include "tst_gapreader.moc"
