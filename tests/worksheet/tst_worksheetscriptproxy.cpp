#include "urlcatcher.h"
#include "vesk/base/appcore.h"
#include "vesk/help/helplink.h"
#include "vesk/prefs/prefs.h"
#include "vesk/worksheet/worksheetscriptproxy.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

using vesk::Prefs;
using vesk::WorksheetScriptProxy;

// A GAP root of its own: manual pages under doc/ and pkg/, a file outside, links out.
class tst_WorksheetScriptProxy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void allowedUrls_data();
    void allowedUrls();
    void scriptsOpenHelp_data();
    void scriptsOpenHelp();
    void endlessScriptsAreStopped_data();
    void endlessScriptsAreStopped();
    void brokenScriptsLeaveNoTrace();
    void onlyTheScriptApiIsReachable_data();
    void onlyTheScriptApiIsReachable();

private:
    QString root() const { return QDir(dir.path()).canonicalPath(); }
    QTemporaryDir dir;
    UrlCatcher catcher{"gfile", "ghelp", "help", "http", "https", "file", "smb"};
};

void tst_WorksheetScriptProxy::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("vesk-gap.org"));
    QCoreApplication::setApplicationName(QStringLiteral("vesk"));
    vesk::AppCore::initSettings();
    for (const char *path :
         {"doc/ref/chap1.html", "pkg/foo/doc/chap2.html", "outside/secret.html", "lib/init.g"}) {
        QDir().mkpath(QFileInfo(dir.filePath(path)).absolutePath());
        QFile f(dir.filePath(path));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QVERIFY(QFile::link(dir.filePath("outside/secret.html"), dir.filePath("doc/ref/link.html")));
    QVERIFY(QFile::link(dir.filePath("outside"), dir.filePath("pkg/bar")));
    Prefs().setValue(Prefs::GapUseDefault, false);
    Prefs().setValue(Prefs::GapRootDir, dir.path());
    QCOMPARE(vesk::installedHelpDirs(), (QStringList{root() + "/doc", root() + "/pkg"}));
}

void tst_WorksheetScriptProxy::allowedUrls_data()
{
    // "@" stands for the test's GAP root.
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("manual page") << "gfile:@/doc/ref/chap1.html" << true;
    QTest::newRow("manual page, anchor") << "gfile:@/doc/ref/chap1.html#X1" << true;
    QTest::newRow("gfile URL form") << "gfile://@/doc/ref/chap1.html" << true;
    QTest::newRow("package manual") << "gfile:@/pkg/foo/doc/chap2.html" << true;
    QTest::newRow("ghelp") << "ghelp:Size" << true;
    QTest::newRow("own help") << "help:/index.html" << true;
    QTest::newRow("https") << "https://www.gap-system.org" << true;
    QTest::newRow("http") << "HTTP://www.gap-system.org" << true;
    QTest::newRow("gfile outside the manuals") << "gfile:/etc/passwd" << false;
    QTest::newRow("gfile beside the manuals") << "gfile:@/outside/secret.html" << false;
    QTest::newRow("gfile dot-dot") << "gfile:@/doc/../outside/secret.html" << false;
    QTest::newRow("gfile symlink out") << "gfile:@/doc/ref/link.html" << false;
    QTest::newRow("gfile symlinked directory") << "gfile:@/pkg/bar/secret.html" << false;
    QTest::newRow("gfile missing page") << "gfile:@/doc/ref/none.html" << false;
    QTest::newRow("gfile directory") << "gfile:@/doc/ref" << false;
    QTest::newRow("gfile on a host") << "gfile://server@/doc/ref/chap1.html" << false;
    QTest::newRow("file") << "file://@/doc/ref/chap1.html" << false;
    QTest::newRow("bare path") << "@/doc/ref/chap1.html" << false;
    QTest::newRow("smb") << "smb://server/share" << false;
    QTest::newRow("other scheme") << "javascript:alert(1)" << false;
}

void tst_WorksheetScriptProxy::allowedUrls()
{
    QFETCH(QString, url);
    QFETCH(bool, allowed);
    url.replace('@', root());
    QCOMPARE(WorksheetScriptProxy::isAllowedUrl(url, vesk::installedHelpDirs()), allowed);
}

void tst_WorksheetScriptProxy::scriptsOpenHelp_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("opened");
    QTest::newRow("manual page") << "openUrl('gfile:@/doc/ref/chap1.html#X1')"
                                 << QStringList{"gfile://@/doc/ref/chap1.html#X1"};
    QTest::newRow("through the object")
        << "worksheet.openUrl('ghelp:Size')" << QStringList{"ghelp:Size"};
    QTest::newRow("web page") << "openUrl('https://www.gap-system.org/')"
                              << QStringList{"https://www.gap-system.org/"};
    QTest::newRow("file") << "openUrl('file:///etc/passwd')" << QStringList();
    QTest::newRow("gfile outside") << "openUrl('gfile:/etc/passwd')" << QStringList();
    QTest::newRow("smb") << "openUrl('smb://server/share')" << QStringList();
    QTest::newRow("one address per script")
        << "openUrl('https://a.example/'); openUrl('https://b.example/')"
        << QStringList{"https://a.example/"};
    QTest::newRow("refused, then allowed")
        << "openUrl('file:///etc/passwd'); openUrl('ghelp:Size')" << QStringList{"ghelp:Size"};
}

void tst_WorksheetScriptProxy::scriptsOpenHelp()
{
    QFETCH(QString, script);
    QFETCH(QStringList, opened);
    script.replace('@', root());
    opened.replaceInStrings("@", root());
    QObject owner;
    WorksheetScriptProxy proxy(&owner);
    catcher.urls.clear();
    proxy.runScript(script);
    QCOMPARE(catcher.urls, opened);
    // The next script may open its own address.
    proxy.runScript(QStringLiteral("openUrl('ghelp:Next')"));
    QCOMPARE(catcher.urls.last(), QStringLiteral("ghelp:Next"));
}

void tst_WorksheetScriptProxy::endlessScriptsAreStopped_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("opened");
    QTest::newRow("empty loop") << "while (true) {}" << QStringList();
    QTest::newRow("loop with work")
        << "var a = []; for (;;) { a.push(1); if (a.length > 1000) a = []; }" << QStringList();
    QTest::newRow("opening in a loop")
        << "for (;;) openUrl('https://a.example/')" << QStringList{"https://a.example/"};
    QTest::newRow("refused in a loop") << "for (;;) openUrl('file:///etc/passwd')" << QStringList();
}

void tst_WorksheetScriptProxy::endlessScriptsAreStopped()
{
    QFETCH(QString, script);
    QFETCH(QStringList, opened);
    QObject owner;
    WorksheetScriptProxy proxy(&owner);
    catcher.urls.clear();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("script stopped after 1000 ms"));
    // A refusal is logged once per script, not once per call.
    const QRegularExpression refusal("refusing to open");
    if (script.contains("openUrl"))
        QTest::ignoreMessage(QtWarningMsg, refusal);
    QTest::failOnWarning(refusal);
    QVERIFY(!proxy.runScript(script));
    QCOMPARE(catcher.urls, opened);
    // The next script runs in a fresh engine, not an interrupted one.
    QVERIFY(proxy.runScript(QStringLiteral("var n = 0; for (var i = 0; i < 1000; ++i) n += i; n")));
    QVERIFY(proxy.runScript(QStringLiteral("openUrl('ghelp:After')")));
    QCOMPARE(catcher.urls.last(), QStringLiteral("ghelp:After"));
}

void tst_WorksheetScriptProxy::brokenScriptsLeaveNoTrace()
{
    QObject owner;
    WorksheetScriptProxy proxy(&owner);
    QTest::ignoreMessage(QtDebugMsg, "running script: \"noSuchFunction(1)\"");
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("script result: \".*ReferenceError.*\""));
    QVERIFY(!proxy.runScript(QStringLiteral("noSuchFunction(1)")));
    proxy.runScript(QStringLiteral("var kept = 5;"));
    QTest::ignoreMessage(QtDebugMsg, "running script: \"typeof kept\"");
    QTest::ignoreMessage(QtDebugMsg, "script result: \"undefined\"");
    proxy.runScript(QStringLiteral("typeof kept"));
}

void tst_WorksheetScriptProxy::onlyTheScriptApiIsReachable_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("result");
    QTest::newRow("QObject slot") << "worksheet.deleteLater()"
                                  << "TypeError";
    QTest::newRow("slot as a global") << "deleteLater()"
                                      << "ReferenceError";
    QTest::newRow("property") << "worksheet.objectName"
                              << "undefined";
    QTest::newRow("through the method") << "typeof openUrl.call"
                                        << "function";
}

// Scripts reach openUrl and nothing else of the proxy: it outlives whatever they try.
void tst_WorksheetScriptProxy::onlyTheScriptApiIsReachable()
{
    QFETCH(QString, script);
    QFETCH(QString, result);
    QObject owner;
    QPointer<WorksheetScriptProxy> proxy = new WorksheetScriptProxy(&owner);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("running script"));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("script result: \"" + result));
    proxy->runScript(script);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(proxy);
    catcher.urls.clear();
    proxy->runScript(QStringLiteral("worksheet.openUrl('ghelp:Still')"));
    QCOMPARE(catcher.urls, QStringList{"ghelp:Still"});
}

QTEST_MAIN(tst_WorksheetScriptProxy)
#include "tst_worksheetscriptproxy.moc"
