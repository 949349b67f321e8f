/*
 * Checks how the prefix of a payload from GAP decides the kind, body and extra value of a GapMsg.
 * Table rows run through GapMsg::parseData(), and a payload with an unknown prefix has to survive
 * as text. The remaining tests cover the accessors, which check the kind before they answer, and
 * the form messages take in debug output.
 */
#include "tests/funcmessage.h"
#include "vesk/proc/gapmsg.h"

#include <QDebug>
#include <QtTest>

using vesk::GapMsg;
using vesk::GapProcess;

class tst_GapMsg : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseData_data();
    void parseData();
    void unknownPayloadIsText();
    void accessorsCheckTheKind();
    void debugOutput();
};

void tst_GapMsg::parseData_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("body");
    // An invalid QVariant in this column means that the message must carry no extra value.
    QTest::addColumn<QVariant>("extra");

    QTest::newRow("prompt") << QByteArray("prompt:gap> ") << int(GapMsg::Prompt)
                            << QByteArray("gap> ") << QVariant();
    // Both prompts have the same type; just the body tells "gap> " from the continuation "> ".
    QTest::newRow("continuation") << QByteArray("prompt:> ") << int(GapMsg::Prompt)
                                  << QByteArray("> ") << QVariant();
    QTest::newRow("reply") << QByteArray("output:true\n") << int(GapMsg::Reply)
                           << QByteArray("true\n") << QVariant();
    QTest::newRow("empty reply") << QByteArray("output:") << int(GapMsg::Reply) << QByteArray()
                                 << QVariant();
    QTest::newRow("script") << QByteArray("script:openUrl(\"x\")") << int(GapMsg::Script)
                            << QByteArray("openUrl(\"x\")") << QVariant();
    QTest::newRow("markup") << QByteArray("markup:<b>x</b>") << int(GapMsg::Markup)
                            << QByteArray("<b>x</b>") << QVariant();
    QTest::newRow("status") << QByteArray("status:started") << int(GapMsg::Status)
                            << QByteArray("started") << QVariant();
    // Added and deleted names share the type Globals, and the extra value tells them apart. The
    // body keeps its newlines, so splitting it into names is left to the receiver.
    QTest::newRow("added") << QByteArray("globals-added:a\nb\n") << int(GapMsg::Globals)
                           << QByteArray("a\nb\n") << QVariant(int(GapProcess::GlobalsAdded));
    QTest::newRow("deleted") << QByteArray("globals-deleted:x\ny\n") << int(GapMsg::Globals)
                             << QByteArray("x\ny\n") << QVariant(int(GapProcess::GlobalsRemoved));
    // The first matching prefix wins; later text that looks like a prefix is body.
    QTest::newRow("prefix in body") << QByteArray("markup:prompt:x") << int(GapMsg::Markup)
                                    << QByteArray("prompt:x") << QVariant();
}

void tst_GapMsg::parseData()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, type);
    QFETCH(QByteArray, body);
    QFETCH(QVariant, extra);

    const GapMsg msg = GapMsg::parseData(payload);
    QCOMPARE(msg.type, type);
    QCOMPARE(msg.data, body);
    // Validity is compared first because toInt() gives 0 for an invalid QVariant, which could pass
    // for an enum value of 0.
    QCOMPARE(msg.extra.isValid(), extra.isValid());
    if (extra.isValid())
        QCOMPARE(msg.extra.toInt(), extra.toInt());
}

void tst_GapMsg::unknownPayloadIsText()
{
    // The expected message has to be announced before the call that logs it. The test also fails
    // if the message never comes.
    QTest::ignoreMessage(
        QtCriticalMsg,
        funcMessage("vesk::GapMsg::parseData",
                    "got unknown data: 'result-error:bad arguments for run-command'"));
    const GapMsg msg = GapMsg::parseData("result-error:bad arguments for run-command");
    QCOMPARE(msg.type, int(GapMsg::Text));
    // The whole payload is kept, including the part before the colon, so nothing GAP sent is lost.
    QCOMPARE(msg.data, QByteArray("result-error:bad arguments for run-command"));
    QVERIFY(!msg.extra.isValid());
    // Without an extra value the text counts as standard output.
    QCOMPARE(msg.outputType(), GapProcess::Stdout);
}

void tst_GapMsg::accessorsCheckTheKind()
{
    const GapMsg err("x", GapProcess::Stderr);
    QCOMPARE(err.outputType(), GapProcess::Stderr);

    // Asking a message of the wrong kind logs a critical message and returns a fixed value.
    // GlobalsAdded here therefore says nothing about the message, and callers must look at the
    // type first.
    QTest::ignoreMessage(QtCriticalMsg, funcMessage("vesk::GapMsg::globalsChange",
                                                    "assertion `type == Globals' failed"));
    QCOMPARE(err.globalsChange(), GapProcess::GlobalsAdded);

    const GapMsg prompt = GapMsg::parseData("prompt:gap> ");
    QTest::ignoreMessage(
        QtCriticalMsg, funcMessage("vesk::GapMsg::outputType", "assertion `type == Text' failed"));
    QCOMPARE(prompt.outputType(), GapProcess::Stdout);
}

void tst_GapMsg::debugOutput()
{
    QString out;
    // The temporary QDebug is destroyed at the end of the statement, which flushes its text into
    // the string before the comparison.
    QDebug(&out) << GapMsg("abc", GapProcess::Stdout);
    QCOMPARE(out, QStringLiteral("{ GapMsg: Text<\"abc\">} "));

    // Emptied so that the list is compared without the text of the first message in front of it.
    out.clear();
    QList<GapMsg> list{GapMsg::parseData("prompt:gap> "), GapMsg::parseData("globals-added:a\n"),
                       GapMsg::parseData("status:started")};
    QDebug(&out) << list;
    QCOMPARE(out, QStringLiteral("({ GapMsg: Prompt<\"gap> \">}, { GapMsg: Globals>}, "
                                 "{ GapMsg: Status<\"started\">}) "));
}

QTEST_GUILESS_MAIN(tst_GapMsg)
#include "tst_gapmsg.moc"
