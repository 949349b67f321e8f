/*
 * Checks a decoder that reads valid UTF-8 as such and takes every byte that fits no valid sequence
 * as the Latin-1 character of the same value. Fixed rows settle the result for whole byte strings,
 * and the split tests then use that result as their measure for a stream cut into pieces. The
 * decoder holds an unfinished sequence between decode calls, so a stream is complete only after
 * flush.
 */
#include "vesk/base/utf8decoder.h"

#include <QtTest>

using vesk::decodeUtf8OrLatin1;
using vesk::Utf8Decoder;

class tst_Utf8Decoder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wholeBytes_data();
    void wholeBytes();
    void everySplitPoint_data();
    void everySplitPoint();
    void euroSignsInPipeReads();
    void heldBytesFlushAsLatin1();
};

void tst_Utf8Decoder::wholeBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ascii") << QByteArray("gap> 1+1;\n") << QStringLiteral("gap> 1+1;\n");
    QTest::newRow("two, three and four bytes") << QByteArray(
        "\xce\xb1\xe2\x86\x92\xce\xb2 \xe2\x88\x91 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80")
                                               << QStringLiteral("α→β ∑ 日本 \U0001F600");
    QTest::newRow("latin-1 byte alone") << QByteArray("\344") << QStringLiteral("ä");
    QTest::newRow("latin-1 word") << QByteArray("M\xfcller, G\xf6ttingen\n")
                                  << QStringLiteral("Müller, Göttingen\n");
    // E4 could open a three-byte sequence, but E2 does not continue it. Only E4 falls back to
    // Latin-1, and E2 82 AC is still read as the euro sign.
    QTest::newRow("latin-1 before utf-8") << QByteArray("\xe4\xe2\x82\xac") << QStringLiteral("ä€");
    QTest::newRow("stray continuation") << QByteArray("a\x80z") << QStringLiteral("a\u0080z");
    // C0 AF would be a two-byte form of \"/\", which UTF-8 forbids.
    QTest::newRow("overlong") << QByteArray("\xc0\xaf") << QStringLiteral("\u00c0\u00af");
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80")
                               << QStringLiteral("\u00ed\u00a0\u0080");
    QTest::newRow("highest") << QByteArray("\xf4\x8f\xbf\xbf") << QStringLiteral("\U0010FFFF");
    // One past the highest code point: these bytes would be U+110000.
    QTest::newRow("above highest")
        << QByteArray("\xf4\x90\x80\x80") << QStringLiteral("\u00f4\u0090\u0080\u0080");
    QTest::newRow("cut off at the end")
        << QByteArray("x\xe2\x82") << QStringLiteral("x\u00e2\u0082");
    // The literal is split after \\xa4 because the hex escape would otherwise take in the letters
    // a to f that follow.
    QTest::newRow("eight-byte runs around a character")
        << QByteArray("abcdefgh\xc3\xa4"
                      "abcdefghijklmnop")
        << QStringLiteral("abcdefghäabcdefghijklmnop");
}

void tst_Utf8Decoder::wholeBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(decodeUtf8OrLatin1(bytes), text);
}

void tst_Utf8Decoder::everySplitPoint_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("utf-8") << QByteArray("ab\xce\xb1\xe2\x86\x92\xf0\x9f\x98\x80z\xc3\xa4");
    QTest::newRow("latin-1 among utf-8") << QByteArray("\xe4\xe2\x82\xac\xfc\xf0\x9f\x98\x80\xe9");
    // Ends in a lone lead byte, so flush has something left to give out.
    QTest::newRow("broken sequences") << QByteArray("\xe2\x82x\xf0\x9f\x98\xed\xa0\x80\xc3");
}

// A stream cut anywhere, in two pieces or in single bytes, reads as the whole bytes do.
void tst_Utf8Decoder::everySplitPoint()
{
    QFETCH(QByteArray, bytes);
    const QString whole = decodeUtf8OrLatin1(bytes);
    // Both ends are included, so one of the two pieces is empty at the first and last cut.
    for (int cut = 0; cut <= bytes.size(); ++cut) {
        Utf8Decoder d;
        QString text = d.decode(bytes.left(cut));
        text += d.decode(bytes.mid(cut));
        text += d.flush();
        QVERIFY2(text == whole, qPrintable(QStringLiteral("cut at %1").arg(cut)));
    }
    Utf8Decoder d;
    QString text;
    for (char c : bytes)
        text += d.decode(QByteArrayView(&c, 1));
    text += d.flush();
    QCOMPARE(text, whole);
}

// 10,000 euro signs (three bytes each) as a pipe hands them over, 4 KiB at a time.
void tst_Utf8Decoder::euroSignsInPipeReads()
{
    const QByteArray bytes = QByteArray("\xe2\x82\xac").repeated(10000);
    Utf8Decoder d;
    QString text;
    // 4096 is 3 * 1365 + 1, so the first read ends one byte into a character and the second, at
    // 8192, two bytes in.
    for (qsizetype at = 0; at < bytes.size(); at += 4096) {
        text += d.decode(
            QByteArrayView(bytes).sliced(at, std::min<qsizetype>(4096, bytes.size() - at)));
    }
    QVERIFY(!d.hasPending());
    QCOMPARE(text, QString(10000, QChar(0x20ac)));
}

void tst_Utf8Decoder::heldBytesFlushAsLatin1()
{
    Utf8Decoder d;
    QCOMPARE(d.decode("ok\xe2\x82"), QStringLiteral("ok"));
    QVERIFY(d.hasPending());
    // Without the flush, the AC that follows would complete these two bytes to a euro sign.
    QCOMPARE(d.flush(), QStringLiteral("\u00e2\u0082"));
    // Nothing is held over a flush: the next byte is read afresh.
    QCOMPARE(d.decode("\xac"), QStringLiteral("\u00ac"));
    QCOMPARE(d.flush(), QString());
}

QTEST_GUILESS_MAIN(tst_Utf8Decoder)
#include "tst_utf8decoder.moc"
