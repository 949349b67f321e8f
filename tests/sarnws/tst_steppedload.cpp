/*
 * Checks that a worksheet loads a file and expands a folded output in steps, with the event loop
 * running in between. loadXml() and showAllOutput() return once the work is done or ended, and
 * atProgress() slips an action in at a given percentage. That action cancels, clears or deletes
 * the worksheet, saves it, or tries to edit it. The outcome is compared as saved XML, taken with
 * xmlOf(), and through the blocks and the progress reports.
 */
#include "sarnws/worksheet.h"
#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"

#include <QApplication>
#include <QClipboard>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QXmlStreamWriter>
#include <QtTest>

#include <functional>
#include <memory>

using namespace sarn::ws;

namespace {

QString xmlOf(Worksheet &w)
{
    QString xml;
    QXmlStreamWriter writer(&xml);
    w.format(writer);
    return xml;
}

// `prompts` inputs "x<i> := <i>;", each with an output of one line "<i>" linked to it.
QByteArray sheetXml(int prompts)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<vesk-worksheet "
                     "version=\"2.1\">\n<content content-type=\"richtext\">\n";
    for (int i = 0; i < prompts; ++i) {
        // Ids run in pairs: prompt 0 has input 1 and output 2, prompt 1 has 3 and 4. The stdout
        // attribute names the output's id, which is what links the two after loading.
        const QByteArray n = QByteArray::number(i);
        const QByteArray in = QByteArray::number(2 * i + 1), out = QByteArray::number(2 * i + 2);
        xml += "<input id=\"" + in + "\" stdout=\"" + out + "\"><p>x" + n + " := " + n
               + ";</p></input>\n<output id=\"" + out + "\" type=\"out\"><p>" + n
               + "</p></output>\n";
    }
    return xml + "</content>\n</vesk-worksheet>\n";
}

// Enough blocks that a load takes many steps.
constexpr int ManyPrompts = 8000;

// Runs `action` once, between two steps (as the user's events come), when the worksheet first
// reports `percent` or more through `signal`.
template <typename Signal>
void atProgress(Worksheet *w, Signal signal, int percent, std::function<void()> action)
{
    // The holder is shared because the connection keeps its own copy of the lambda, and emptying
    // the action has to last from one report to the next.
    auto pending = std::make_shared<std::function<void()>>(std::move(action));
    QObject::connect(w, signal, w, [pending, percent](int now) {
        if (now < percent || !*pending)
            return;
        // Started from the event loop and not inside the signal, so the worksheet is not cleared
        // or deleted under the code that is just reporting. The timer takes its own copy of the
        // action, so the holder can be emptied at once, which keeps later reports from starting it
        // again.
        QTimer::singleShot(0, *pending);
        *pending = nullptr;
    });
}

// Ends the worksheet's task in steps the way `how` says: "cancel", "clear" or "delete".
void endTask(Worksheet *w, const QString &how)
{
    if (how == QLatin1String("cancel"))
        w->cancelSteps();
    else if (how == QLatin1String("clear"))
        w->clear();
    else
        delete w;
}

OutputBlock *foldedOutput(Worksheet &w, int lines)
{
    QString all;
    for (int i = 1; i <= lines; ++i)
        all += QString::number(i) + QLatin1Char('\n');
    // The callers set the fold limit first, so that the output is folded as it is written.
    w.startInput(QString());
    QTest::keyClicks(&w, QStringLiteral("Print(x);"));
    QTest::keyClick(&w, Qt::Key_Return);
    w.writeOutput(all);
    // The next prompt completes the output. The output is then the second block, after the typed
    // input; the cast gives null if something else stands there.
    w.startInput(QString());
    return dynamic_cast<OutputBlock *>(w.document()->firstBlock()->next());
}

QList<int> percents(const QSignalSpy &spy)
{
    QList<int> list;
    for (const QList<QVariant> &args : spy)
        list << args.at(0).toInt();
    return list;
}

} // namespace

// A file loads and a folded output expands in steps, the event loop running between them.
class tst_SteppedLoad : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void loadedInFull_data();
    void loadedInFull();
    void endedMidLoad_data();
    void endedMidLoad();
    void noInputWhileLoading_data();
    void noInputWhileLoading();
    void shownInFull();
    void endedMidExpansion_data();
    void endedMidExpansion();
};

void tst_SteppedLoad::loadedInFull_data()
{
    QTest::addColumn<int>("prompts");
    QTest::newRow("empty") << 0;
    QTest::newRow("one") << 1;
    QTest::newRow("many steps") << ManyPrompts;
}

void tst_SteppedLoad::loadedInFull()
{
    QFETCH(int, prompts);
    Worksheet w;
    w.show();
    QSignalSpy progress(&w, &Worksheet::loadProgress);
    QString error;
    QVERIFY2(w.loadXml(sheetXml(prompts), error), qPrintable(error));
    // loadXml() runs in steps but returns when the load is over, so the result can be checked
    // right away.
    QVERIFY(!w.isBusy());
    // The reports must start at 0, never go back, and reach 100 exactly once, at the end.
    const QList<int> seen = percents(progress);
    QCOMPARE(seen.first(), 0);
    QCOMPARE(seen.last(), 100);
    QCOMPARE(seen.count(100), 1);
    QVERIFY(std::is_sorted(seen.begin(), seen.end()));
    // Every block in its place, each input linked to its output.
    int i = 0;
    // Goes two blocks at a time, from input to input, as the sheet puts an output after each.
    for (Block *b = w.document()->firstBlock(); b; b = b->next()->next(), ++i) {
        auto *in = dynamic_cast<PromptBlock *>(b);
        QVERIFY(in);
        QCOMPARE(in->text(), QStringLiteral("x%1 := %1;").arg(i));
        QCOMPARE(in->outputBlock(0), b->next());
        QCOMPARE(in->outputBlock(0)->text(), QString::number(i));
    }
    QCOMPARE(i, prompts);
    // Saved and loaded again: the same file.
    const QString saved = xmlOf(w);
    Worksheet again;
    QVERIFY2(again.loadXml(saved.toUtf8(), error), qPrintable(error));
    QCOMPARE(xmlOf(again), saved);
}

void tst_SteppedLoad::endedMidLoad_data()
{
    QTest::addColumn<int>("atPercent");
    QTest::addColumn<QString>("how");
    for (const QString how : {"cancel", "clear", "delete"}) {
        // 0: while the file is read; 60: while its blocks go in; 99: while they join.
        for (int at : {0, 60, 99})
            QTest::addRow("%s at %d%%", qPrintable(how), at) << at << how;
    }
}

void tst_SteppedLoad::endedMidLoad()
{
    QFETCH(int, atPercent);
    QFETCH(QString, how);
    // On the heap, since one way to end the load deletes the worksheet while loadXml() is still
    // running. The guarded pointer tells whether it is gone.
    auto *w = new Worksheet;
    QPointer<Worksheet> alive(w);
    w->show();
    atProgress(w, &Worksheet::loadProgress, atPercent, [w, how] { endTask(w, how); });
    QSignalSpy progress(w, &Worksheet::loadProgress);
    QString error;
    // A load ended on purpose is not an error: loadXml() returns false but leaves the error text
    // empty.
    QVERIFY(!w->loadXml(sheetXml(ManyPrompts), error));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    if (how == QLatin1String("delete")) {
        QVERIFY(!alive);
        return;
    }
    // The closing 100 comes after an early end as well, so whoever shows the progress learns that
    // it is over. The blocks loaded so far are dropped, even on cancel, and the empty document
    // does not count as modified.
    QCOMPARE(percents(progress).last(), 100);
    QVERIFY(!w->isBusy());
    QVERIFY(!w->document()->firstBlock());
    QVERIFY(!w->document()->isModified());
    // Nothing of the first load is left in the way of the next.
    QVERIFY2(w->loadXml(sheetXml(3), error), qPrintable(error));
    Worksheet fresh;
    QVERIFY(fresh.loadXml(sheetXml(3), error));
    QCOMPARE(xmlOf(*w), xmlOf(fresh));
    delete w;
}

void tst_SteppedLoad::noInputWhileLoading_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("typing") << "typing";
    QTest::newRow("Return") << "Return";
    QTest::newRow("Backspace") << "Backspace";
    QTest::newRow("undo") << "undo";
    QTest::newRow("paste") << "paste";
    QTest::newRow("new block") << "new block";
}

void tst_SteppedLoad::noInputWhileLoading()
{
    QFETCH(QString, what);
    Worksheet w;
    w.show();
    QString error;
    // Something to undo from before the load.
    w.startInput(QString());
    QTest::keyClicks(&w, QStringLiteral("before"));
    bool tried = false;
    atProgress(&w, &Worksheet::loadProgress, 50, [&] {
        // Shows that the action ran and that the load was still under way; otherwise the
        // comparison below could pass with nothing tried.
        tried = w.isLoading();
        if (what == QLatin1String("typing"))
            QTest::keyClicks(&w, QStringLiteral("abc"));
        else if (what == QLatin1String("Return"))
            QTest::keyClick(&w, Qt::Key_Return);
        else if (what == QLatin1String("Backspace"))
            QTest::keyClick(&w, Qt::Key_Backspace);
        else if (what == QLatin1String("undo"))
            w.undo();
        else if (what == QLatin1String("paste")) {
            QApplication::clipboard()->setText(QStringLiteral("pasted"));
            w.paste();
        } else {
            w.addTextBlockAfterCursor();
        }
    });
    QVERIFY2(w.loadXml(sheetXml(ManyPrompts), error), qPrintable(error));
    QVERIFY(tried);
    // The same sheet loaded without interference: equal XML means that the input tried midway left
    // no trace.
    Worksheet untouched;
    QVERIFY(untouched.loadXml(sheetXml(ManyPrompts), error));
    QCOMPARE(xmlOf(w), xmlOf(untouched));
}

void tst_SteppedLoad::shownInFull()
{
    Worksheet w;
    w.show();
    w.setOutputFoldLines(30);
    OutputBlock *out = foldedOutput(w, 60000);
    QVERIFY(out && out->isFolded());
    const QString before = xmlOf(w);
    const QString text = out->text();
    QSignalSpy progress(&w, &Worksheet::showAllProgress);
    // Saved midway: every byte, as the block's content is complete all the while.
    QString savedMidway;
    atProgress(&w, &Worksheet::showAllProgress, 1, [&] {
        QVERIFY(out->isFolded());
        savedMidway = xmlOf(w);
    });
    QVERIFY(w.showAllOutput(out));
    QVERIFY(!out->isFolded());
    QCOMPARE(out->text(), text);
    // Counts paragraphs: 60000 once unfolded, with no further one for the line break that ends the
    // output.
    QCOMPARE(out->endCursor().blockNumber() - out->startCursor().blockNumber() + 1, 60000);
    QCOMPARE(xmlOf(w), before);
    QCOMPARE(savedMidway, before);
    const QList<int> seen = percents(progress);
    QCOMPARE(seen.first(), 0);
    QCOMPARE(seen.last(), 100);
    // More than a first and a last report: the expansion took several steps.
    QVERIFY(seen.size() > 2);
    QVERIFY(std::is_sorted(seen.begin(), seen.end()));
    // Undo takes back the input typed next, not the output line by line.
    QTest::keyClicks(&w, QStringLiteral("y"));
    w.undo();
    QCOMPARE(xmlOf(w), before);
}

void tst_SteppedLoad::endedMidExpansion_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("cancel") << "cancel";
    QTest::newRow("clear") << "clear";
    QTest::newRow("delete") << "delete";
}

void tst_SteppedLoad::endedMidExpansion()
{
    QFETCH(QString, how);
    auto *w = new Worksheet;
    QPointer<Worksheet> alive(w);
    w->show();
    w->setOutputFoldLines(30);
    QPointer<OutputBlock> out = foldedOutput(*w, 60000);
    // Text and XML are taken while the output is folded. Both hold the full output, so they must
    // stay the same whether the expansion is cut short or finished.
    const QString text = out->text();
    const QString before = xmlOf(*w);
    atProgress(w, &Worksheet::showAllProgress, 20, [w, how] { endTask(w, how); });
    QSignalSpy progress(w, &Worksheet::showAllProgress);
    QVERIFY(!w->showAllOutput(out));
    if (how == QLatin1String("delete")) {
        QVERIFY(!alive);
        return;
    }
    QCOMPARE(percents(progress).last(), 100);
    QVERIFY(!w->isBusy());
    if (how == QLatin1String("clear")) {
        QVERIFY(!out);
    } else {
        // The rest stays folded, nothing lost; a second "Show all" finishes it.
        QVERIFY(out->isFolded());
        QCOMPARE(out->text(), text);
        QCOMPARE(xmlOf(*w), before);
        QVERIFY(w->showAllOutput(out));
        QCOMPARE(out->text(), text);
        QCOMPARE(xmlOf(*w), before);
    }
    delete w;
}

QTEST_MAIN(tst_SteppedLoad)
#include "tst_steppedload.moc"
