#include "vesk/worksheet/worksheetscriptproxy.h"

#include <QDesktopServices>
#include <QJSEngine>
#include <QMetaMethod>
#include <QUrl>
#include <QtDebug>

namespace vesk {

WorksheetScriptProxy::WorksheetScriptProxy(QObject *worksheet)
    : QObject(worksheet), worksheet(worksheet)
{
}

bool WorksheetScriptProxy::isAllowedUrl(const QString &url)
{
    const QString scheme = QUrl(url).scheme().toLower();
    for (const char *allowed : {"gfile", "ghelp", "help", "http", "https"}) {
        if (scheme == QLatin1String(allowed))
            return true;
    }
    return false;
}

bool WorksheetScriptProxy::openUrl(QString url)
{
    if (!isAllowedUrl(url)) {
        qWarning("refusing to open '%s' from a GAP script", qPrintable(url));
        return false;
    }
    return QDesktopServices::openUrl(QUrl(url));
}

void WorksheetScriptProxy::runScript(const QString &text)
{
    qDebug("running script: \"%s\"", qPrintable(text));
    QJSEngine engine;
    QJSValue object = engine.newQObject(this);
    // The proxy stays ours, not the engine's.
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
    engine.globalObject().setProperty(QStringLiteral("worksheet"), object);
    const QMetaObject *meta = metaObject();
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod m = meta->method(i);
        if (m.access() != QMetaMethod::Public || m.methodType() != QMetaMethod::Method)
            continue;
        const QString name = QString::fromLatin1(m.name());
        engine.globalObject().setProperty(name, object.property(name));
    }
    const QJSValue result = engine.evaluate(text, QString(), 1);
    qDebug("script result: \"%s\"", qPrintable(result.toString()));
}

} // namespace vesk
