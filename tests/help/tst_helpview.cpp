/*
 * Drives the help viewer through page loading, HTML and style sheet repairs, directory listings,
 * upward navigation, font zooming, the home page and real mouse clicks on links. The tests share
 * one temporary directory, which is set up before the first test and gains more files as later
 * tests write their own. Results are read back from the view's source, text and signals, and for
 * links also from a catcher that holds the URLs sent to the desktop. A test with a partner ending
 * in _data runs once per row that the partner adds.
 */
#include "../worksheet/urlcatcher.h"
#include "vesk/base/appcore.h"
#include "vesk/help/helpview.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

using vesk::HelpView;

namespace {
// Creates missing parent directories first, so a caller can name a nested path such as
// pkg/Foo/doc/gapdoc.css. A failed open records a test failure, but QVERIFY returns from this
// helper alone and the calling test goes on. The file is closed on return, so its data is on disk
// before a view reads it.
void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Where a click lands on the link to `href` in the view, or a null point.
QPoint linkPoint(HelpView &view, const QString &href)
{
    // Walks the text fragments, which are runs of equal formatting, block by block and stops at
    // the first one whose link target equals href character for character.
    for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().anchorHref() != href)
                continue;
            QTextCursor c(view.document());
            // One character past the start puts the cursor inside the link text rather than on its
            // left edge, where a click could miss. The rectangle is in viewport coordinates, so
            // the click must go to the viewport too.
            c.setPosition(it.fragment().position() + 1);
            return view.cursorRect(c).center();
        }
    }
    return QPoint();
}
} // namespace

class tst_HelpView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void gfileAndFileLoadTheSamePage();
    void pageFixes_data();
    void pageFixes();
    void styleSheetFallback();
    void directoryListings();
    void upNavigation();
    void zooming_data();
    void zooming();
    void homeIsTheInstalledManual();
    void linkClicks_data();
    void linkClicks();

private:
    // Lives as long as the test object and is then removed with its contents, so files written by
    // one test are still there for the next.
    QTemporaryDir dir;
};

// Qt Test calls this once before the first test. The two names come before initSettings() because
// QSettings derives its default location from them.
void tst_HelpView::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("vesk-gap.org"));
    QCoreApplication::setApplicationName(QStringLiteral("vesk"));
    vesk::AppCore::initSettings();
    writeFile(dir.filePath("page.html"),
              "<html><head><title>T</title></head><BODY BGCOLOR=\"FFFFFF\"><h1>Size</h1>"
              "<a name=\"sec\">Section</a></body></html>");
    writeFile(dir.filePath("notes.txt"), "a < b && c\nsecond line\n");
}

// Equal sources show that a gfile: URL is turned into the file: URL itself, not merely that it
// reaches the same content. The checks for "Size" and the title rule out two views that agree
// because both are empty.
void tst_HelpView::gfileAndFileLoadTheSamePage()
{
    HelpView a, b;
    const QString path = dir.filePath("page.html");
    a.setSource(QUrl(QStringLiteral("gfile:") + path));
    b.setSource(QUrl::fromLocalFile(path));
    QCOMPARE(a.source(), b.source());
    QCOMPARE(a.toPlainText(), b.toPlainText());
    QVERIFY(a.toPlainText().contains(QStringLiteral("Size")));
    QCOMPARE(a.documentTitle(), QStringLiteral("T"));
}

void tst_HelpView::pageFixes_data()
{
    QTest::addColumn<QVariant>("data");
    QTest::addColumn<QString>("expected");
    // The expected page has the body tag and its attribute in lower case and the colour completed
    // with a hash: FFFFFF becomes #ffffff.
    QTest::newRow("body colour") << QVariant(
        QByteArray("<html><BODY BGCOLOR=\"FFFFFF\">x</body></html>"))
                                 << "<html><body bgcolor=\"#ffffff\">x</body></html>";
    // Data without HTML tags is escaped and wrapped in a pre element, so its < and & show as typed
    // and its line breaks survive.
    QTest::newRow("plain text") << QVariant(QByteArray("a < b && c\n"))
                                << "<html><body><pre>a &lt; b &amp;&amp; c\n</pre></body></html>";
    // An invalid QVariant stands for a resource that could not be loaded.
    QTest::newRow("not found") << QVariant() << "<html><body><h1>Not found</h1></body></html>";
}

void tst_HelpView::pageFixes()
{
    QFETCH(QVariant, data);
    QFETCH(QString, expected);
    QCOMPARE(HelpView::processHtml(data).toString(), expected);
}

void tst_HelpView::styleSheetFallback()
{
    // Only gapdoc.css is written here, so the request for manual.css in the same directory has to
    // fall back to it.
    writeFile(dir.filePath("pkg/Foo/doc/gapdoc.css"), "body { color: #123456; }");
    HelpView v;
    // Must be set before the call that logs the message. It also makes the message compulsory: the
    // test fails if it never appears.
    QTest::ignoreMessage(QtDebugMsg,
                         QRegularExpression("manual.css\" not found, trying \".*gapdoc.css\""));
    const QVariant css =
        v.fixStyleSheet(QVariant(), QUrl::fromLocalFile(dir.filePath("pkg/Foo/doc/manual.css")));
    QCOMPARE(css.toByteArray(), QByteArray("body { color: #123456; }"));
    // The directory "other" holds neither style sheet, so the fallback finds nothing and the
    // result stays invalid.
    QVERIFY(!v.fixStyleSheet(QVariant(), QUrl::fromLocalFile(dir.filePath("other/manual.css")))
                 .isValid());
    // A missing page shows "Not found".
    v.setSource(QUrl::fromLocalFile(dir.filePath("missing.html")));
    QVERIFY(v.toPlainText().contains(QStringLiteral("Not found")));
}

void tst_HelpView::directoryListings()
{
    // The name holds characters with a meaning in HTML. The listing must show them escaped, or the
    // <b> would act as a tag and vanish from the visible name.
    writeFile(dir.filePath("list/<b>x&y.html"), "x");
    QDir().mkpath(dir.filePath("list/Sub"));
    const QString html = HelpView::directoryListing(dir.filePath("list"));
    QVERIFY(html.contains(QStringLiteral("ALT=\"[UP]\"")));
    QVERIFY(html.contains(QStringLiteral("&lt;b&gt;x&amp;y.html</A>")));
    QVERIFY(!html.contains(QStringLiteral("<b>x&y")));
    QVERIFY(html.contains(QStringLiteral("Sub/</A>")));
    // The root directory has no parent, so its listing must not offer the [UP] entry.
    QVERIFY(!HelpView::directoryListing(QStringLiteral("/")).contains(QStringLiteral("[UP]")));
    HelpView v;
    v.setSource(QUrl::fromLocalFile(dir.filePath("list")));
    // Here the text is compared after the view has parsed the HTML, so the escaped name must read
    // as the original again.
    QVERIFY(v.toPlainText().contains(QStringLiteral("<b>x&y.html")));
}

void tst_HelpView::upNavigation()
{
    HelpView v;
    // A spy records only what is emitted after its creation, so it has to exist before the first
    // setSource(). The last recorded signal carries the current state.
    QSignalSpy up(&v, &HelpView::upAvailable);
    v.setSource(QUrl::fromLocalFile(dir.filePath("page.html")));
    QCOMPARE(up.last().first().toBool(), true);
    v.up();
    // Going up from a page leads to the directory that holds it. Passing both paths through QDir
    // keeps a trailing slash from making them differ.
    QCOMPARE(QDir(v.source().toLocalFile()).absolutePath(), QDir(dir.path()).absolutePath());
    v.setSource(QUrl::fromLocalFile(QStringLiteral("/")));
    QCOMPARE(up.last().first().toBool(), false);
}

void tst_HelpView::zooming_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("in");
    QTest::addColumn<int>("inThenOut");
    // Sizes are cut to whole points after each step: 9 * 1.2 = 10.8 gives 10, then 10 * 0.833 =
    // 8.33 gives 8. The 6 point row shows the lower limit: 7.2 gives 7, and 5.83 would give 5 but
    // is held at 6.
    QTest::newRow("10 points") << 10 << 12 << 10;
    QTest::newRow("6 points") << 6 << 7 << 6;
    QTest::newRow("9 points") << 9 << 10 << 8; // truncation: not back to 9
}

void tst_HelpView::zooming()
{
    QFETCH(int, size);
    QFETCH(int, in);
    QFETCH(int, inThenOut);
    QWidget w;
    QFont f = w.font();
    f.setPointSize(size);
    w.setFont(f);
    vesk::zoom(&w, 1.2);
    QCOMPARE(w.font().pointSize(), in);
    vesk::zoom(&w, 0.8333333333333334);
    QCOMPARE(w.font().pointSize(), inThenOut);
    // Starts again at 6 to test the limit by itself: one step down would give 5, yet the size must
    // stay.
    f.setPointSize(6);
    w.setFont(f);
    vesk::zoom(&w, 0.8333333333333334);
    QCOMPARE(w.font().pointSize(), 6);
}

void tst_HelpView::homeIsTheInstalledManual()
{
    const QString home = HelpView::homePage();
    // The expected path is a fixed system location, so the test makes sense only where the manual
    // is installed there.
    if (!QFileInfo::exists(QStringLiteral("/usr/share/gap/doc/ref/chap0.html")))
        QSKIP("GAP's manuals are not installed");
    QCOMPARE(home, QStringLiteral("/usr/share/gap/doc/ref/chap0.html"));
    HelpView v;
    v.home();
    QVERIFY(v.toPlainText().contains(QStringLiteral("GAP")));
}

void tst_HelpView::linkClicks_data()
{
    // "$root" stands for the test directory.
    QTest::addColumn<QString>("href");
    QTest::addColumn<QString>("shown");   // the page the view then shows
    QTest::addColumn<QString>("desktop"); // what goes to the desktop
    QTest::newRow("relative page") << "other.html"
                                   << "file://$root/other.html"
                                   << "";
    QTest::newRow("anchor") << "#sec"
                            << "file://$root/links.html#sec"
                            << "";
    QTest::newRow("gfile page") << "gfile:$root/other.html"
                                << "file://$root/other.html"
                                << "";
    QTest::newRow("file page") << "file://$root/other.html"
                               << "file://$root/other.html"
                               << "";
    QTest::newRow("web page") << "https://www.gap-system.org/"
                              << "file://$root/links.html"
                              << "https://www.gap-system.org/";
    QTest::newRow("mail") << "mailto:someone@example.org"
                          << "file://$root/links.html"
                          << "mailto:someone@example.org";
    QTest::newRow("network share") << "smb://server/share"
                                   << "file://$root/links.html"
                                   << "";
    QTest::newRow("other scheme") << "vnd.custom:run"
                                  << "file://$root/links.html"
                                  << "";
}

// A real click on a link of a page: help schemes stay in the view, web and mail go to the
// desktop, anything else goes nowhere.
void tst_HelpView::linkClicks()
{
    QFETCH(QString, href);
    QFETCH(QString, shown);
    QFETCH(QString, desktop);
    const QString root = dir.path();
    // The placeholder is filled in before href is used, because the same string is written into
    // the page and later searched for by linkPoint().
    href.replace("$root", root);
    shown.replace("$root", root);
    writeFile(dir.filePath("other.html"), "<html><body>Other page</body></html>");
    writeFile(dir.filePath("links.html"), "<html><body><p><a href=\""
                                              + href.toHtmlEscaped().toUtf8()
                                              + "\">the link</a></p><a name=\"sec\">Section</a>"
                                                "</body></html>");
    // The list includes schemes that must not reach the desktop, such as smb and file, so that a
    // link wrongly passed on would be noticed in catcher.urls.
    UrlCatcher catcher{"https", "mailto", "smb", "vnd.custom", "gfile", "file"};
    HelpView v;
    v.resize(400, 300);
    v.show();
    v.setSource(QUrl::fromLocalFile(dir.filePath("links.html")));
    // Created after the page is loaded, so that it counts refusals from the click alone.
    QSignalSpy refused(&v, &HelpView::linkRefused);
    const QPoint at = linkPoint(v, href);
    QVERIFY(!at.isNull());
    // A refused link leaves the view on links.html and sends nothing out. The anchor row also
    // sends nothing, but its page ends in "#sec", so it does not count as refused; the web row
    // stays on links.html but has a desktop URL.
    const bool refuse = shown.endsWith("links.html") && desktop.isEmpty();
    if (refuse)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refused to open link"));
    QTest::mouseClick(v.viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(v.source().toString(), shown);
    QCOMPARE(catcher.urls, desktop.isEmpty() ? QStringList() : QStringList{desktop});
    QCOMPARE(refused.count(), refuse ? 1 : 0);
}

// Creates a QApplication, which widgets need. The moc output is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_HelpView)
#include "tst_helpview.moc"
