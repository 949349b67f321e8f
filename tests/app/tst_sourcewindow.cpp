/*
 * Opens files through SourceWindow::showSource and checks which window appears, which line it
 * selects and which files it refuses. A window is looked up again by its path, so a second request
 * for the same file has to move the existing window and not add one. The last test goes the whole
 * way from a worksheet's sourceRequested signal to the source window or, on failure, to a message
 * in the status bar. All files live in one temporary directory shared by the tests.
 */
#include "vesk/app/app.h"
#include "vesk/app/sourcewindow.h"
#include "vesk/app/wswindow.h"
#include "vesk/worksheet/worksheet.h"

#include <QElapsedTimer>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <sys/stat.h>

using namespace vesk;

// The read-only view of a file GAP named in an error.
class tst_SourceWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    // Runs after each test and each data row. Two tests use the same lines.g, so a window left
    // open by the first would be found again by the second.
    void cleanup();
    void showsTheLine();
    void refusesWhatItCannotShow_data();
    void refusesWhatItCannotShow();
    void openedFromAWorksheet();

private:
    // Writes lines.g anew with the given number of lines and returns its path, or an empty string
    // if it cannot be opened.
    QString numberedFile(int lines);
    QTemporaryDir dir;
};

void tst_SourceWindow::initTestCase()
{
    QVERIFY(dir.isValid());
}

void tst_SourceWindow::cleanup()
{
    for (AppWindow *w : AppWindow::windows()) {
        if (auto *s = qobject_cast<SourceWindow *>(w))
            delete s;
    }
}

QString tst_SourceWindow::numberedFile(int lines)
{
    const QString path = dir.filePath(QStringLiteral("lines.g"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    // The letter outside ASCII shows whether the file is read as UTF-8.
    for (int i = 1; i <= lines; ++i)
        f.write(QStringLiteral("line %1 \u00e4\n").arg(i).toUtf8());
    return path;
}

void tst_SourceWindow::showsTheLine()
{
    const QString path = numberedFile(300);
    QVERIFY(SourceWindow::showSource(path, 240));
    SourceWindow *w = SourceWindow::windowFor(path);
    QVERIFY(w);
    QVERIFY(w->isVisible());
    QVERIFY(w->textWidget()->isReadOnly());
    QCOMPARE(w->currentLine(), 240);
    QCOMPARE(w->textWidget()->textCursor().selectedText(), QStringLiteral("line 240 \u00e4"));
    // The line is in view.
    const QRect cursor = w->textWidget()->cursorRect();
    QVERIFY(w->textWidget()->viewport()->rect().contains(cursor.center()));

    // Another position in the same file: the same window.
    QVERIFY(SourceWindow::showSource(path, 3));
    QCOMPARE(SourceWindow::windowFor(path), w);
    QCOMPARE(w->currentLine(), 3);
    // windowFor gives one window only, so a second one for the same file would show up just in
    // this count.
    int windows = 0;
    for (AppWindow *a : AppWindow::windows())
        windows += qobject_cast<SourceWindow *>(a) ? 1 : 0;
    QCOMPARE(windows, 1);

    // A line past the end: the last one.
    QVERIFY(SourceWindow::showSource(path, 100000));
    QCOMPARE(w->currentLine(), 301);
}

void tst_SourceWindow::refusesWhatItCannotShow_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    QTest::newRow("missing") << "missing"
                             << "could not open the file";
    QTest::newRow("directory") << "directory"
                               << "not a regular file";
    QTest::newRow("fifo") << "fifo"
                          << "not a regular file";
    QTest::newRow("too large") << "large"
                               << "the file is larger than 16 MiB";
}

// Creates what the row names. For "missing" no branch applies, so nothing exists at the path.
void tst_SourceWindow::refusesWhatItCannotShow()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
    const QString path = dir.filePath(kind);
    if (kind == QLatin1String("directory")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("fifo")) {
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    } else if (kind == QLatin1String("large")) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // One byte over the limit. Resizing sets the length without writing the contents.
        QVERIFY(f.resize(SourceWindow::MaxBytes + 1));
    }
    QString why;
    // Has to come before the call that warns. The test also fails if the warning never arrives.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("could not show")));
    // A FIFO with no writer would block an ordinary open: the answer comes at once.
    QElapsedTimer t;
    t.start();
    QVERIFY(!SourceWindow::showSource(path, 1, &why));
    QVERIFY(t.elapsed() < 5000);
    QCOMPARE(why, error);
    QVERIFY(!SourceWindow::windowFor(path));
}

// Emits the worksheet's signal directly, so no GAP error is needed to get a source position.
void tst_SourceWindow::openedFromAWorksheet()
{
    const QString path = numberedFile(20);
    auto *w = new WsWindow;
    Q_EMIT w->ws()->sourceRequested(path, 7);
    // Looked up without waiting: the window must be there as soon as the signal returns.
    SourceWindow *s = SourceWindow::windowFor(path);
    QVERIFY(s);
    QCOMPARE(s->currentLine(), 7);
    // What cannot be shown is said in the status bar, and nothing opens.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("could not show")));
    Q_EMIT w->ws()->sourceRequested(dir.filePath(QStringLiteral("gone.g")), 1);
    QVERIFY(!SourceWindow::windowFor(dir.filePath(QStringLiteral("gone.g"))));
    QVERIFY(w->statusBar()->currentMessage().startsWith(QLatin1String("Could not show")));
    // cleanup() removes source windows only, so the worksheet window is deleted here.
    w->ws()->setModified(false);
    delete w;
}

// A main of its own, because the windows need the program's App object. Without the next setting,
// closing the last window would ask the application to quit in the middle of a run.
int main(int argc, char **argv)
{
    App app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    tst_SourceWindow tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_sourcewindow.moc"
