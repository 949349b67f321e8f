#include "urlcatcher.h"
#include "vesk/worksheet/worksheetscriptproxy.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>
#include <QtTest>

class tst_WorksheetScriptProxy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void allowedUrls_data();
    void allowedUrls();
    void scriptsOpenHelp();
    void brokenScriptsLeaveNoTrace();

private:
    UrlCatcher catcher{"gfile", "ghelp", "help", "http", "https", "file"};
};

void tst_WorksheetScriptProxy::allowedUrls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("gfile") << "gfile:///usr/share/gap/doc/ref/chap1.html" << true;
    QTest::newRow("ghelp") << "ghelp:Size" << true;
    QTest::newRow("https") << "https://www.gap-system.org" << true;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("desktop file") << "/usr/share/applications/x.desktop" << false;
    QTest::newRow("other scheme") << "javascript:alert(1)" << false;
}

void tst_WorksheetScriptProxy::allowedUrls()
{
    QFETCH(QString, url);
    QFETCH(bool, allowed);
    QCOMPARE(vesk::WorksheetScriptProxy::isAllowedUrl(url), allowed);
}

void tst_WorksheetScriptProxy::scriptsOpenHelp()
{
    QObject owner;
    vesk::WorksheetScriptProxy proxy(&owner);
    catcher.urls.clear();
    proxy.runScript(QStringLiteral("openUrl('gfile:/usr/share/gap/doc/ref/chap30.html#X1')"));
    proxy.runScript(QStringLiteral("worksheet.openUrl('ghelp:Size')"));
    QTest::ignoreMessage(QtWarningMsg, "refusing to open 'file:///etc/passwd' from a GAP script");
    proxy.runScript(QStringLiteral("openUrl('file:///etc/passwd')"));
    QCOMPARE(catcher.urls,
             (QStringList{"gfile:/usr/share/gap/doc/ref/chap30.html#X1", "ghelp:Size"}));
}

void tst_WorksheetScriptProxy::brokenScriptsLeaveNoTrace()
{
    QObject owner;
    vesk::WorksheetScriptProxy proxy(&owner);
    QTest::ignoreMessage(QtDebugMsg, "running script: \"noSuchFunction(1)\"");
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("script result: \".*ReferenceError.*\""));
    proxy.runScript(QStringLiteral("noSuchFunction(1)"));
    proxy.runScript(QStringLiteral("var kept = 5;"));
    QTest::ignoreMessage(QtDebugMsg, "running script: \"typeof kept\"");
    QTest::ignoreMessage(QtDebugMsg, "script result: \"undefined\"");
    proxy.runScript(QStringLiteral("typeof kept"));
}

QTEST_MAIN(tst_WorksheetScriptProxy)
#include "tst_worksheetscriptproxy.moc"
