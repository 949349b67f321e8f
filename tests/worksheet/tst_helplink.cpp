/*
 * Gives normalizeHelpLink() one link per row and compares the result with the expected URL.
 */
#include "vesk/help/helplink.h"

#include <QtTest>

class tst_HelpLink : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void normalize_data();
    void normalize();
};

void tst_HelpLink::normalize_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("expected");
    // One slash becomes three, the form with an empty host, and the anchor after "#" stays as it
    // is.
    QTest::newRow("gap help link")
        << "gfile:/usr/share/gap/doc/ref/chap30.html#X858ADA3B7A684421"
        << "gfile:///usr/share/gap/doc/ref/chap30.html#X858ADA3B7A684421";
    QTest::newRow("blank in the path") << "gfile:/opt/my gap/doc/chap1.html"
                                       << "gfile:///opt/my%20gap/doc/chap1.html";
    // A link that already has its slashes comes back unchanged, so normalizing twice does no harm.
    QTest::newRow("already a URL") << "gfile:///usr/share/gap/doc/ref/chap1.html#X1"
                                   << "gfile:///usr/share/gap/doc/ref/chap1.html#X1";
    // Here "server" is a host and must not be turned into part of the path.
    QTest::newRow("URL with a host") << "gfile://server/doc/chap1.html"
                                     << "gfile://server/doc/chap1.html";
    QTest::newRow("other scheme") << "http://www.gap-system.org"
                                  << "http://www.gap-system.org";
    // The scheme is compared with its case, so this passes through like a foreign one.
    QTest::newRow("case counts") << "GFILE:/x"
                                 << "GFILE:/x";
}

void tst_HelpLink::normalize()
{
    QFETCH(QString, link);
    QFETCH(QString, expected);
    QCOMPARE(vesk::normalizeHelpLink(link), expected);
}

QTEST_GUILESS_MAIN(tst_HelpLink)
#include "tst_helplink.moc"
