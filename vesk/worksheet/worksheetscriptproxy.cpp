#include "vesk/worksheet/worksheetscriptproxy.h"

#include "vesk/base/diagnostics.h"
#include "vesk/help/helplink.h"

#include <QDesktopServices>
#include <QJSEngine>
#include <QMetaMethod>
#include <QUrl>
#include <QtDebug>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vesk {

int WorksheetScriptProxy::timeLimit = 1000;

namespace {

// Interrupts the engine when the script is still running at the deadline; ends with its scope.
class ScriptWatchdog
{
public:
    ScriptWatchdog(QJSEngine &engine, int milliseconds)
        : thread([this, &engine, milliseconds] { watch(engine, milliseconds); })
    {}
    ~ScriptWatchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        wake.notify_one();
        thread.join();
    }
    ScriptWatchdog(const ScriptWatchdog &) = delete;
    ScriptWatchdog &operator=(const ScriptWatchdog &) = delete;

    bool fired() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return interrupted;
    }

private:
    void watch(QJSEngine &engine, int milliseconds)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (wake.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return done; }))
            return;
        interrupted = true;
        // Thread-safe by Qt's word: the engine stops at its next check.
        engine.setInterrupted(true);
    }

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    bool interrupted = false;
    std::thread thread; // last: starts once the members above exist
};

bool isWebUrl(const QString &scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

WorksheetScriptProxy::WorksheetScriptProxy(QObject *worksheet)
    : QObject(worksheet), worksheet(worksheet)
{}

bool WorksheetScriptProxy::isAllowedUrl(const QString &url, const QStringList &helpDirs)
{
    const QString scheme = QUrl(url).scheme().toLower();
    if (scheme == QLatin1String("gfile"))
        return isInstalledHelpPage(url, helpDirs);
    return scheme == QLatin1String("ghelp") || scheme == QLatin1String("help") || isWebUrl(scheme);
}

bool WorksheetScriptProxy::openUrl(QString url)
{
    const bool allowed = !urlOpened && isAllowedUrl(url, installedHelpDirs());
    if (!allowed) {
        // Once per script: a script that loops on this must not flood the log.
        if (!refusalLogged)
            qWarning("%s: refusing to open '%s' from a GAP script%s", qPrintable(VESK_FUNC),
                     qPrintable(url.left(200)), urlOpened ? " (one address per script)" : "");
        refusalLogged = true;
        return false;
    }
    urlOpened = true;
    return QDesktopServices::openUrl(QUrl(normalizeHelpLink(url)));
}

bool WorksheetScriptProxy::runScript(const QString &text)
{
    qDebug("running script: \"%s\"", qPrintable(text.left(200)));
    urlOpened = false;
    refusalLogged = false;
    // A fresh engine each time: nothing a script defines reaches the next one.
    QJSEngine engine;
    QJSValue proxy = engine.newQObject(this);
    // The proxy stays ours, not the engine's.
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
    // Scripts see the invokable methods alone, as globals and on "worksheet"; never the proxy
    // object itself, whose QObject slots (deleteLater) and properties are not theirs to use.
    QJSValue api = engine.newObject();
    const QMetaObject *meta = metaObject();
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod m = meta->method(i);
        if (m.access() != QMetaMethod::Public || m.methodType() != QMetaMethod::Method)
            continue;
        const QString name = QString::fromLatin1(m.name());
        api.setProperty(name, proxy.property(name));
        engine.globalObject().setProperty(name, proxy.property(name));
    }
    engine.globalObject().setProperty(QStringLiteral("worksheet"), api);
    QJSValue result;
    bool stopped = false;
    {
        ScriptWatchdog watchdog(engine, timeLimit);
        result = engine.evaluate(text, QString(), 1);
        stopped = watchdog.fired();
    }
    if (stopped) {
        qWarning("%s: script stopped after %d ms", qPrintable(VESK_FUNC), timeLimit);
        return false;
    }
    qDebug("script result: \"%s\"", qPrintable(result.toString().left(200)));
    return !result.isError();
}

} // namespace vesk
