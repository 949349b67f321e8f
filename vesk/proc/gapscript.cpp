/*
 * Supplies the GAP support script and the bootstrap that is given its path, both read from Qt
 * resources. For use from disk, the pair is written to the temporary directory and the bootstrap's
 * path is cached for later calls. SshTransport takes the texts instead: it sends the one and
 * builds the other into its shell wrapper.
 */
#include "vesk/base/appcore.h"
#include "vesk/base/diagnostics.h"
#include "vesk/base/fileutils.h"
#include "vesk/proc/gapoptions.h"

#include <QFile>
#include <QMutex>
#include <QtDebug>

// Stays outside the namespace, since Q_INIT_RESOURCE declares a function that has to be found at
// global scope.
static void vesk_register_gap_resources()
{
    Q_INIT_RESOURCE(gap);
}

namespace vesk {

namespace {
const char *const apiVersion = "1.10";
} // namespace

QByteArray supportScriptText()
{
    vesk_register_gap_resources();
    QFile script(QStringLiteral(":/gap/vesk.g"));
    return script.open(QIODevice::ReadOnly) ? script.readAll() : QByteArray();
}

QString restoreScriptText(const QString &scriptPath)
{
    vesk_register_gap_resources();
    // The path goes into GAP string literals: escape it.
    const QString escaped = gapStringEscape(scriptPath);
    // All three values go in with one arg() call, so a "%1" inside the path is not taken for a
    // placeholder.
    return readFileText(QStringLiteral(":/gap/restore.g"))
        .arg(QLatin1String(apiVersion), escaped, escaped);
}

QString get_restore_g()
{
    static QMutex mutex;
    static QString found;
    QMutexLocker lock(&mutex);
    if (!found.isEmpty())
        return found;
    vesk_register_gap_resources();

    QString scriptPath = AppCore::tempDir(QStringLiteral("vesk.g"));
    const QString restorePath = AppCore::tempDir(QStringLiteral("restore.g"));
    if (scriptPath.isEmpty() || restorePath.isEmpty()) {
        qCritical("%s: could not create file %s: %s", qPrintable(VESK_FUNC), "restore.g",
                  "no temporary directory");
        return QString();
    }

    // QFile::copy() does not overwrite: a file left here would make the copy fail.
    QFile::remove(scriptPath);
    QFile script(QStringLiteral(":/gap/vesk.g"));
    if (!script.copy(scriptPath)) {
        qCritical("%s: could not create file %s: %s", qPrintable(VESK_FUNC), qPrintable(scriptPath),
                  qPrintable(script.errorString()));
        scriptPath.clear();
    } else {
        // The copy takes over the read-only permissions of the resource.
        QFile::setPermissions(scriptPath, QFile::ReadOwner | QFile::WriteOwner);
        qDebug("created '%s'", qPrintable(scriptPath));
    }

    const QString text = restoreScriptText(scriptPath);

    QString error;
    if (!saveFileAtomically(restorePath, text, &error)) {
        qCritical("%s: could not create file %s: %s", qPrintable(VESK_FUNC),
                  qPrintable(restorePath), qPrintable(error));
        return QString();
    }
    qDebug("created '%s'", qPrintable(restorePath));
    // Set only after restore.g is written, so a call that failed earlier is tried again by the
    // next one.
    found = restorePath;
    return found;
}

} // namespace vesk
