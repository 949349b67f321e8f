#include "sarnws/framepacer.h"

#include <QPaintEvent>
#include <QWidget>
#include <QtTest>

using sarn::ws::FramePacer;

namespace {

class CountingWidget : public QWidget
{
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *) override { ++paints; }
};

// Lets every posted event through, repaints included.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Shown, exposed and done with its first paints.
bool shown(QWidget &w)
{
    w.resize(100, 100);
    w.show();
    if (!QTest::qWaitForWindowExposed(&w))
        return false;
    settle();
    return true;
}

} // namespace

class tst_FramePacer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void holdsRepaintsToOneAFrame_data();
    void holdsRepaintsToOneAFrame();
    void heldRepaintFollowsAfterTheFrame();
    void windowGoneWhilePacing();
};

void tst_FramePacer::holdsRepaintsToOneAFrame_data()
{
    // How pacing ends: stopped, or the pacer itself gone. Either way the repaint held back is
    // made, at once.
    QTest::addColumn<bool>("deletePacer");
    QTest::newRow("stop") << false;
    QTest::newRow("pacer deleted") << true;
}

void tst_FramePacer::holdsRepaintsToOneAFrame()
{
    QFETCH(bool, deletePacer);
    CountingWidget w;
    QVERIFY(shown(w));
    auto pacer = std::make_unique<FramePacer>(60 * 60 * 1000);
    pacer->start(&w);
    const int before = w.paints;
    w.update();
    settle();
    w.update();
    settle();
    QCOMPARE(w.paints, before); // held back within the first frame
    if (deletePacer)
        pacer.reset();
    else
        pacer->stop();
    settle();
    QCOMPARE(w.paints, before + 1); // one repaint for both changes
    w.update();
    settle();
    QCOMPARE(w.paints, before + 2); // no pacing after the end
}

void tst_FramePacer::heldRepaintFollowsAfterTheFrame()
{
    CountingWidget w;
    QVERIFY(shown(w));
    FramePacer pacer(1000);
    pacer.start(&w);
    const int before = w.paints;
    w.update();
    settle();
    QTRY_COMPARE(w.paints, before + 1); // after the first frame, without anything else happening
    w.update();
    settle();
    QCOMPARE(w.paints, before + 1); // the next frame has begun
    QTRY_COMPARE(w.paints, before + 2);
    QVERIFY(pacer.isOn());
}

void tst_FramePacer::windowGoneWhilePacing()
{
    FramePacer pacer(60 * 60 * 1000);
    {
        CountingWidget w;
        w.show();
        pacer.start(&w);
        w.update();
        settle();
        w.update();
        settle();
    }
    QVERIFY(!pacer.isOn());
    pacer.stop(); // nothing left to release
}

QTEST_MAIN(tst_FramePacer)
#include "tst_framepacer.moc"
