/*
 * Feeds byte strings to GapProcessParser and compares what comes out with an expected line of
 * text. A table row's input goes through parse(), which drives the parser step by step, then
 * describe() folds the records into one string such as "T:abc|P:gap> ". Warnings arrive on a
 * second path: init() installs collect() as Qt's message handler, and it appends to the shared
 * g_diagnostics. That list only grows during a parse, so a test that parses more than once clears
 * it in between. The chunking tests repeat a parse with the input cut at different places and
 * expect the same records and the same warnings.
 */
#include "tests/funcmessage.h"
#include "vesk/proc/gapprocessparser.h"

#include <QRandomGenerator>
#include <QtTest>

using vesk::GapMsg;
using vesk::GapProcess;
using vesk::GapProcessParser;

namespace {

// Diagnostics are collected rather than printed, so that every chunking can be compared; the
// function is named without the compiler's spelling of its signature.
QStringList g_diagnostics;
// Debug output is dropped, so adding a qDebug() to the parser does not upset the expected lists;
// warnings and worse are kept in order of arrival.
void collect(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    if (type != QtDebugMsg)
        g_diagnostics.append(briefFuncMessage(msg));
}

// Takes the caller's parser, so a test can set a channel or a frame limit beforehand and look at
// the state afterwards. Parser state carries over from chunk to chunk, and an empty chunk makes no
// call at all.
QList<GapMsg> parse(const QList<QByteArray> &chunks, GapProcessParser &parser)
{
    QList<GapMsg> out;
    for (const QByteArray &chunk : chunks) {
        const char *data = chunk.constData();
        uint len = uint(chunk.size());
        while (len > 0) {
            // readChars() advances data and len itself and may take only part of the chunk. A step
            // that took nothing would loop forever. As len is unsigned, taking too much is caught
            // too: 3 bytes taken from 2 wraps to 4294967295, which is not below 2.
            const uint before = len;
            parser.readChars(&data, &len, out);
            if (len >= before)
                qFatal("a step consumed nothing");
        }
    }
    return out;
}

QList<GapMsg> parse(const QList<QByteArray> &chunks, const QByteArray &key = QByteArray())
{
    GapProcessParser parser;
    // Null means that no key was passed, and the parser then keeps its unkeyed magic "@VESK@".
    if (!key.isNull())
        parser.setSessionKey(key);
    return parse(chunks, parser);
}

const QByteArray testKey("0123456789abcdef0123456789abcdef");
// Must stay below testKey, since globals of one file are initialized in the order they are
// written. It is 5 + 32 + 1 = 38 bytes long.
const QByteArray keyedMagic = "@VESK" + testKey + "@";

QByteArray keyedFrame(const QByteArray &payload)
{
    return keyedMagic + 'v' + payload + keyedMagic + 'e';
}

// One line per record, adjacent text records of one channel joined: text may be cut anywhere.
QString describe(const QList<GapMsg> &msgs)
{
    QStringList lines;
    QByteArray text;
    // Text is held back until a record of another kind or the end of the list, which is what joins
    // neighbouring pieces.
    auto flushText = [&] {
        if (!text.isEmpty())
            lines.append(QLatin1String("T:") + QString::fromLatin1(text));
        text.clear();
    };
    for (const GapMsg &m : msgs) {
        if (m.type == GapMsg::Text) {
            // Joining would hide an empty record, so it gets a line of its own that no expected
            // string contains.
            if (m.data.isEmpty())
                lines.append(QStringLiteral("EMPTY TEXT RECORD"));
            text += m.data;
            continue;
        }
        flushText();
        // Indexed by the numeric value of GapMsg's type: a prompt must be 4 to give 'P'. A new
        // kind needs its letter at the matching position, or the index runs past the letters.
        static const char *kinds = "?TSRPCMG";
        QString line = QString(QLatin1Char(kinds[m.type])) + QLatin1Char(':');
        if (m.type == GapMsg::Globals)
            line += m.globalsChange() == GapProcess::GlobalsAdded ? QLatin1String("+")
                                                                  : QLatin1String("-");
        lines.append(line + QString::fromLatin1(m.data));
    }
    // Text after the last frame has no record behind it to flush it; without this call
    // "P:abcd|T:rest" would lose its end.
    flushText();
    return lines.join(QLatin1Char('|'));
}

} // namespace

// QtTest runs init() and cleanup() around each data row, so a row starts with an empty diagnostics
// list.
class tst_GapProcessParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void frames_data();
    void frames();
    // Shares the table of frames(), so a row added there is also tried with every cut.
    void everyChunkingGivesTheSameFrames_data() { frames_data(); }
    void everyChunkingGivesTheSameFrames();
    void onlyKeyedFramesAreFrames_data();
    void onlyKeyedFramesAreFrames();
    void partialMagicFilledBeforeJudged();
    void textIsStampedWithTheChannel();
    void ordersRecordsByTheirLastByte();
    void survivesArbitraryBytes();
    void unterminatedFrameIsBounded();

private:
    // Not a slot, so QtTest does not run it as a test of its own.
    static void checkEveryChunking(const QByteArray &input, const QString &expected,
                                   const QStringList &diagnostics, const QByteArray &key);
    QtMessageHandler previous = nullptr;
};

void tst_GapProcessParser::init()
{
    g_diagnostics.clear();
    previous = qInstallMessageHandler(collect);
}

void tst_GapProcessParser::cleanup()
{
    qInstallMessageHandler(previous);
}

void tst_GapProcessParser::frames_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("diagnostics");

    const QString sig = QStringLiteral("vesk::GapProcessParser::");
    const QString lenSig = QStringLiteral("vesk::GapProcessParser::get_length: ");
    QTest::newRow("text then prompt")
        << QByteArray("abc@VESK@vprompt:gap> @VESK@e") << "T:abc|P:gap> " << QStringList();
    QTest::newRow("plain text") << QByteArray("1+1;\n2\n") << "T:1+1;\n2\n" << QStringList();
    QTest::newRow("text around frames")
        << QByteArray("a@VESK@vmarkup:<b>x</b>@VESK@eb@VESK@vstatus:started@VESK@ec")
        << "T:a|M:<b>x</b>|T:b|S:started|T:c" << QStringList();
    // The magic and the type byte are swallowed, and the text on both sides joins to "xy".
    QTest::newRow("unknown data type")
        << QByteArray("x@VESK@qy") << "T:xy"
        << QStringList{sig + "readCharsDataType: unknown data type 'q'"};
    // Eight hexadecimal digits give the payload's length: 0000000B is 11, the 7 bytes of "prompt:"
    // plus "abcd". There is no end marker, so "rest" is already text.
    QTest::newRow("fixed frame") << QByteArray("@VESK@f0000000Bprompt:abcdrest") << "P:abcd|T:rest"
                                 << QStringList();
    QTest::newRow("fixed frame of length zero")
        << QByteArray("@VESK@f00000000xyz") << "T:xyz" << QStringList();
    // The eight digit bytes are consumed even when they are no number; what would have been the
    // payload then comes out as text.
    QTest::newRow("bad length digits") << QByteArray("@VESK@f0000zz07prompt:") << "T:prompt:"
                                       << QStringList{lenSig
                                                      + "could not convert '0000zz07' to "
                                                        "a number"};
    // A conversion that accepts signs would read -1 here. The field is still eight bytes, so just
    // "ab" remains.
    QTest::newRow("signed length") << QByteArray("@VESK@f-0000001ab") << "T:ab"
                                   << QStringList{lenSig
                                                  + "could not convert '-0000001' to "
                                                    "a number"};
    // Inside a variable frame a magic ends the payload only when 'e' follows; with 'z' behind it,
    // it is data.
    QTest::newRow("magic inside a payload")
        << QByteArray("@VESK@voutput:a@VESK@zb@VESK@e") << "R:a@VESK@zb" << QStringList();
    QTest::newRow("result error is text")
        << QByteArray("@VESK@vresult-error:bad arguments for run-command@VESK@e")
        << "T:result-error:bad arguments for run-command"
        << QStringList{"vesk::GapMsg::parseData: got unknown "
                       "data: 'result-error:bad arguments for run-command'"};
    QTest::newRow("globals deleted")
        << QByteArray("@VESK@vglobals-deleted:x\ny\n@VESK@e") << "G:-x\ny\n"
        << QStringList();
    QTest::newRow("globals added")
        << QByteArray("@VESK@vglobals-added:Size\n@VESK@e") << "G:+Size\n"
        << QStringList();
    // The second "@" breaks the match begun by the first, yet has to be considered as the start of
    // a new one, or the prompt would be lost.
    QTest::newRow("doubled at-sign before a frame")
        << QByteArray("x@@VESK@vprompt:p@VESK@e") << "T:x@|P:p" << QStringList();
    QTest::newRow("broken magic before a frame")
        << QByteArray("@VE@VESK@vprompt:p@VESK@e") << "T:@VE|P:p" << QStringList();
    QTest::newRow("end marker after a broken one")
        << QByteArray("@VESK@vprompt:a@VES@VESK@eb") << "P:a@VES|T:b" << QStringList();
    // The "@" that shows the first magic to be data is also the first byte of the real end marker.
    QTest::newRow("end marker right after a magic")
        << QByteArray("@VESK@vprompt:a@VESK@@VESK@eb") << "P:a@VESK@|T:b" << QStringList();
    QTest::newRow("empty variable frame")
        << QByteArray("a@VESK@v@VESK@eb") << "T:ab"
        << QStringList{sig + "readCharsMaybeDataEnd: got an empty frame"};
    QTest::newRow("lone at-signs")
        << QByteArray("@@@ @V @VESK x") << "T:@@@ @V @VESK x" << QStringList();
}

void tst_GapProcessParser::frames()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, expected);
    QFETCH(QStringList, diagnostics);

    QCOMPARE(describe(parse({input})), expected);
    QCOMPARE(g_diagnostics, diagnostics);
}

void tst_GapProcessParser::everyChunkingGivesTheSameFrames()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, expected);
    QFETCH(QStringList, diagnostics);
    checkEveryChunking(input, expected, diagnostics, QByteArray());
}

void tst_GapProcessParser::onlyKeyedFramesAreFrames_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("expected");

    const QByteArray forged = "@VESK@vscript:openUrl('http://x/')@VESK@e";
    QTest::newRow("keyed") << keyedFrame("script:s") << "C:s";
    QTest::newRow("frame without key") << forged << QString("T:" + forged);
    // The key itself is right, but 'X' stands where the closing "@" belongs, so the mismatch shows
    // only at the 38th and last byte of the magic.
    const QByteArray wrong = "@VESK0123456789abcdef0123456789abcdeX@v"
                             "prompt:gap> @VESK0123456789abcdef0123456789abcdeX@e";
    QTest::newRow("wrong key") << wrong << QString("T:" + QString::fromLatin1(wrong));
    // If the unkeyed header opened a frame, the real prompt behind it would be swallowed as
    // payload.
    QTest::newRow("lone header, then a prompt")
        << "@VESK@v" + keyedFrame("prompt:gap> ") << "T:@VESK@v|P:gap> ";
    QTest::newRow("forged end inside a frame") << keyedFrame("output:a@VESK@eb") + "c"
                                               << "R:a@VESK@eb|T:c";
    QTest::newRow("key printed alone")
        << "@VESK" + testKey + "x" << QString("T:@VESK" + testKey + "x");
    // Every prefix of the magic without a key, and of this one (but the prefix that the next
    // frame's "@" completes), printed just before a real prompt.
    for (int n = 1; n <= 6; ++n) {
        const QByteArray prefix = QByteArray("@VESK@").left(n);
        QTest::addRow("unkeyed prefix %d before a prompt", n)
            << prefix + keyedFrame("prompt:gap> ")
            << QString("T:" + QString::fromLatin1(prefix) + "|P:gap> ");
    }
    // Stops at 36 of 38 bytes. With 37, the "@" of the following frame would complete the magic,
    // and its 'V' would be read as a data type.
    for (int n = 1; n < keyedMagic.size() - 1; ++n) {
        const QByteArray prefix = keyedMagic.left(n);
        QTest::addRow("prefix %d before a prompt", n)
            << prefix + keyedFrame("prompt:gap> ")
            << QString("T:" + QString::fromLatin1(prefix) + "|P:gap> ");
    }
}

void tst_GapProcessParser::onlyKeyedFramesAreFrames()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, expected);
    checkEveryChunking(input, expected, QStringList(), testKey);
}

// A failing QFAIL or QCOMPARE returns from this helper only, not from the test, so callers make it
// their last statement.
void tst_GapProcessParser::checkEveryChunking(const QByteArray &input, const QString &expected,
                                              const QStringList &diagnostics, const QByteArray &key)
{
    // Every cut into two and three pieces, and single bytes.
    for (int i = 0; i <= input.size(); ++i) {
        // Starting j at i makes the middle piece empty once per i, which covers the cuts into two.
        // A 9-byte input gives 10 * 11 / 2 = 55 cuts.
        for (int j = i; j <= input.size(); ++j) {
            g_diagnostics.clear();
            const QString got =
                describe(parse({input.left(i), input.mid(i, j - i), input.mid(j)}, key));
            if (got != expected || g_diagnostics != diagnostics)
                QFAIL(qPrintable(QStringLiteral("cut at %1 and %2: %3 / %4")
                                     .arg(i)
                                     .arg(j)
                                     .arg(got, g_diagnostics.join(QLatin1Char(';')))));
        }
    }
    // With single bytes the parser gets no lookahead at all, so each of its states has to survive
    // the end of a read.
    QList<QByteArray> bytes;
    for (char c : input)
        bytes.append(QByteArray(1, c));
    g_diagnostics.clear();
    QCOMPARE(describe(parse(bytes, key)), expected);
    QCOMPARE(g_diagnostics, diagnostics);
}

// Looks at the raw records, as describe() would join them. "@VES" is held back until two more
// bytes fill the six of "@VESK@"; only then is "@VESx " given out as text, apart from "rest".
void tst_GapProcessParser::partialMagicFilledBeforeJudged()
{
    const QList<GapMsg> out = parse({"ab@VES", "x rest"});
    QCOMPARE(out.size(), 3);
    QCOMPARE(out.at(0).data, QByteArray("ab"));
    QCOMPARE(out.at(1).data, QByteArray("@VESx "));
    QCOMPARE(out.at(2).data, QByteArray("rest"));
}

void tst_GapProcessParser::textIsStampedWithTheChannel()
{
    GapProcessParser parser(GapProcess::Stderr);
    const QList<GapMsg> out = parse({"Error, x\n@VESK@vprompt:brk> @VESK@e"}, parser);
    QCOMPARE(out.size(), 2);
    QCOMPARE(out.at(0).outputType(), GapProcess::Stderr);
    QCOMPARE(out.at(1).type, int(GapMsg::Prompt));
    // The end marker brings the parser back to plain text and adds no record of its own.
    QCOMPARE(parser.state(), GapProcessParser::InputNormal);
}

void tst_GapProcessParser::ordersRecordsByTheirLastByte()
{
    // A frame split across reads comes out after the text that follows its start in no case.
    GapProcessParser parser;
    // Both reads append to this list, so the second comparison also shows that the earlier text
    // kept its place.
    QList<GapMsg> out;
    const QByteArray first("a@VESK@vprom");
    const char *data = first.constData();
    uint len = uint(first.size());
    while (len > 0)
        parser.readChars(&data, &len, out);
    // The read ended within "prompt:", and nothing of the unfinished frame may show yet.
    QCOMPARE(describe(out), QStringLiteral("T:a"));
    QCOMPARE(parser.state(), GapProcessParser::InputDataVar);
    const QByteArray second("pt:> @VESK@eb");
    data = second.constData();
    len = uint(second.size());
    while (len > 0)
        parser.readChars(&data, &len, out);
    QCOMPARE(describe(out), QStringLiteral("T:a|P:> |T:b"));
}

void tst_GapProcessParser::survivesArbitraryBytes()
{
    // Random bytes, biased towards pieces of the protocol, in random chunks.
    const QByteArray pieces[] = {"@",       "@VESK@",  "@VESK@v", "@VESK@e",        "@VESK@f",
                                 "0000000", "prompt:", "output:", "globals-added:", "\n",
                                 "\0",      "\xff"};
    // The fixed seed gives the same inputs on each run, so a failure can be repeated.
    QRandomGenerator rng(12345);
    for (int round = 0; round < 300; ++round) {
        QByteArray input;
        const int parts = int(rng.bounded(1, 60));
        for (int i = 0; i < parts; ++i) {
            if (rng.bounded(3) == 0) {
                for (int k = int(rng.bounded(1, 8)); k > 0; --k)
                    input.append(char(rng.bounded(256)));
            } else {
                input.append(pieces[rng.bounded(int(std::size(pieces)))]);
            }
        }
        QList<QByteArray> chunks;
        // Chunks are 1 to 8 bytes; mid() shortens the last one when n reaches past the end.
        for (int pos = 0; pos < input.size();) {
            const int n = int(rng.bounded(1, 9));
            chunks.append(input.mid(pos, n));
            pos += n;
        }
        g_diagnostics.clear();
        // There is no expected text for random input: the parse in one piece serves as the
        // reference for the chunked one.
        const QString whole = describe(parse({input}));
        const QStringList wholeDiagnostics = g_diagnostics;
        g_diagnostics.clear();
        QCOMPARE(describe(parse(chunks)), whole);
        QCOMPARE(g_diagnostics, wholeDiagnostics);
        QVERIFY(!whole.contains(QLatin1String("EMPTY TEXT RECORD")));
    }
}

void tst_GapProcessParser::unterminatedFrameIsBounded()
{
    GapProcessParser parser;
    parser.setMaxVarFrame(64);
    QByteArray junk(200, 'x');
    // The runaway payload is 7 + 200 = 207 bytes, well over the limit of 64, and has no end marker
    // before the next header.
    const QList<GapMsg> out = parse({"@VESK@vprompt:", junk, "@VESK@vprompt:p@VESK@e"}, parser);
    // Must come first: it leaves the test on an empty list, where first() may not be called.
    QVERIFY(!g_diagnostics.isEmpty());
    QVERIFY(g_diagnostics.first().contains(QLatin1String("frame longer than 64 bytes")));
    // The frame after the runaway one is still found.
    QVERIFY(describe(out).endsWith(QLatin1String("|P:p")));
}

QTEST_GUILESS_MAIN(tst_GapProcessParser)
#include "tst_gapprocessparser.moc"
