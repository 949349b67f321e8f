/*
 * Presses keys in a Worksheet and checks what its completer does to the text and the popup, and
 * tests the sorted-list helpers and bulk changes to the name list directly. QTest calls init() and
 * cleanup() around every test and data row, so each starts with a new visible worksheet holding
 * the same six names. type() appends a block and moves the cursor into it, and text() reads the
 * block under the cursor, so the two belong together.
 */
#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"
#include "tests/funcmessage.h"
#include "vesk/base/appcore.h"
#include "vesk/worksheet/worksheet.h"
#include "vesk/worksheet/wscompleter.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QtTest>

using namespace vesk;

class tst_WsCompleter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void sortedLists();
    void batches();
    void completions_data();
    void completions();
    void popupFollowsTyping();
    void notInTextBlocks();

private:
    void type(const QString &text, bool prompt = true);
    QString text() const;
    Worksheet *w = nullptr;
};

void tst_WsCompleter::initTestCase()
{
    // A QSettings built without arguments takes its location from these names, so they are set
    // before the first Worksheet exists.
    QCoreApplication::setOrganizationName(QStringLiteral("vesk-gap.org"));
    QCoreApplication::setApplicationName(QStringLiteral("vesk"));
}

void tst_WsCompleter::init()
{
    w = new Worksheet;
    w->resize(500, 300);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    // The expected counts rest on these names: four begin with S, two with Si and two with Sym,
    // and batches() adds 500 to the six.
    const QByteArray names(
        "Size\nSizeScreen\nSymmetricGroup\nSymmetricGroupCons\nUnique\n$VESK_HELP\n");
    w->completer()->addNames(names.constData(), uint(names.size()));
}

void tst_WsCompleter::cleanup()
{
    delete w;
}

void tst_WsCompleter::type(const QString &s, bool prompt)
{
    sarn::ws::Block *b = prompt ? static_cast<sarn::ws::Block *>(new sarn::ws::PromptBlock)
                                : new sarn::ws::TextBlock;
    w->document()->appendBlock(b);
    w->setTextCursor(b->startCursor());
    QTest::keyClicks(w, s);
}

QString tst_WsCompleter::text() const
{
    return w->textCursor().block().text();
}

void tst_WsCompleter::sortedLists()
{
    QStringList list;
    for (const char *s : {"b", "a", "c", "B"})
        addSorted(list, QLatin1String(s));
    QCOMPARE(list, (QStringList{"B", "a", "b", "c"}));
    // An expected message has to be announced before the call, and the test fails if it never
    // comes. The duplicate leaves the list at four.
    QTest::ignoreMessage(QtCriticalMsg, funcMessage("vesk::addSorted", "oops"));
    addSorted(list, QStringLiteral("a"));
    QCOMPARE(list.size(), 4);
    removeSorted(list, QStringLiteral("b"));
    QTest::ignoreMessage(QtCriticalMsg, funcMessage("vesk::removeSorted", "oops"));
    removeSorted(list, QStringLiteral("zz"));
    QCOMPARE(list, (QStringList{"B", "a", "c"}));
}

void tst_WsCompleter::batches()
{
    WsCompleter &c = *w->completer();
    QByteArray big;
    for (int i = 0; i < 500; ++i)
        big += "Name" + QByteArray::number(499 - i) + (i % 2 ? "\r\n" : "\n");
    c.addNames(big.constData(), uint(big.size()));
    QCOMPARE(c.allNames().size(), 506);
    QVERIFY(std::is_sorted(c.allNames().begin(), c.allNames().end()));
    // Name2 was added at i = 497 with \r\n, so removing it by its bare name shows that the \r was
    // not kept.
    const QByteArray gone("Name1\nName2\n");
    c.removeNames(gone.constData(), uint(gone.size())); // the empty last piece logs nothing
    QCOMPARE(c.allNames().size(), 504);
    // The bytes are U+2029 in UTF-8, which has to separate names too. The literal is split because
    // B and e are hex digits and would join the \xa9 escape.
    const QByteArray sep("Alpha\xe2\x80\xa9"
                         "Beta");
    c.addNames(sep.constData(), uint(sep.size()));
    QVERIFY(c.allNames().contains(QStringLiteral("Alpha"))
            && c.allNames().contains(QStringLiteral("Beta")));
    c.clearNames();
    QVERIFY(c.allNames().isEmpty());
}

void tst_WsCompleter::completions_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("popup");
    // Just the word before the cursor is completed, as far as its matches agree; both names share
    // SymmetricGroup.
    QTest::newRow("common prefix, both offered") << "x := Sym"
                                                 << "x := SymmetricGroup" << true;
    QTest::newRow("unique prefix inserted") << "Uni"
                                            << "Unique" << false;
    QTest::newRow("complete name beeps") << "Unique"
                                         << "Unique" << false;
    QTest::newRow("after an operator") << "1 + "
                                       << "1 + " << false;
    QTest::newRow("dollar names") << "$VESK_H"
                                  << "$VESK_HELP" << false;
    QTest::newRow("two names, one a prefix") << "Si"
                                             << "Size" << true;
}

void tst_WsCompleter::completions()
{
    QFETCH(QString, typed);
    QFETCH(QString, after);
    QFETCH(bool, popup);
    type(typed);
    QTest::keyClick(w, Qt::Key_Tab);
    QCOMPARE(text(), after);
    QCOMPARE(w->completer()->isPopupVisible(), popup);
    if (popup)
        QCOMPARE(w->completer()->completionCount(), 2);
}

void tst_WsCompleter::popupFollowsTyping()
{
    // S is all that the four names share, so Tab inserts nothing. Typing i then narrows the open
    // popup without completing to Size, and a space closes it.
    type(QStringLiteral("S"));
    QTest::keyClick(w, Qt::Key_Tab);
    QVERIFY(w->completer()->isPopupVisible());
    QCOMPARE(w->completer()->completionCount(), 4);
    QTest::keyClicks(w, QStringLiteral("i"));
    QVERIFY(w->completer()->isPopupVisible());
    QCOMPARE(w->completer()->completionCount(), 2);
    QTest::keyClick(w, Qt::Key_Space);
    QVERIFY(!w->completer()->isPopupVisible());
    QCOMPARE(text(), QStringLiteral("Si "));
}

void tst_WsCompleter::notInTextBlocks()
{
    type(QStringLiteral("Uni"), false);
    QTest::keyClick(w, Qt::Key_Tab);
    QCOMPARE(text(), QStringLiteral("Uni\t"));
    type(QStringLiteral("Uni"));
    QTest::keyClick(w, Qt::Key_Tab, Qt::ShiftModifier); // an ordinary key: no completion
    QVERIFY(!text().startsWith(QStringLiteral("Unique")));
}

// Worksheet is a widget and needs the QApplication that this macro creates.
QTEST_MAIN(tst_WsCompleter)
#include "tst_wscompleter.moc"
