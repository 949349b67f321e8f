#include "vesk/help/helplink.h"

#include "vesk/prefs/prefs.h"
#include "vesk/proc/gapoptions.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace vesk {

QString normalizeHelpLink(const QString &link)
{
    // Other schemes, and links already in URL form ("gfile://host/path", "gfile:///path").
    if (!link.startsWith(QLatin1String("gfile:")) || link.startsWith(QLatin1String("gfile://")))
        return link;
    const QString rest = link.mid(6);
    // The anchor stays an anchor, not part of the path.
    const int hash = int(rest.indexOf(QLatin1Char('#')));
    QUrl url = QUrl::fromLocalFile(hash < 0 ? rest : rest.left(hash));
    if (hash >= 0)
        url.setFragment(rest.mid(hash + 1));
    // The file URL with its scheme renamed: "gfile:///path", the path escaped.
    return QLatin1Char('g') + url.toString(QUrl::FullyEncoded);
}

QStringList installedHelpDirs()
{
    QStringList roots{GapOptions::rootDir()};
    roots += Prefs().value(Prefs::GapExtraRoots);
    QStringList dirs;
    for (const QString &root : std::as_const(roots)) {
        if (root.isEmpty())
            continue;
        for (const char *sub : {"doc", "pkg"}) {
            const QString dir =
                QFileInfo(root + QLatin1Char('/') + QLatin1String(sub)).canonicalFilePath();
            if (!dir.isEmpty() && QFileInfo(dir).isDir() && !dirs.contains(dir))
                dirs << dir;
        }
    }
    return dirs;
}

bool isInstalledHelpPage(const QString &link, const QStringList &dirs)
{
    const QUrl url(normalizeHelpLink(link));
    if (!url.isValid() || url.scheme() != QLatin1String("gfile") || !url.host().isEmpty())
        return false;
    // canonicalFilePath() is empty for a path that does not exist.
    const QString path = QFileInfo(url.path()).canonicalFilePath();
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    for (const QString &dir : dirs) {
        if (!dir.isEmpty() && path.startsWith(dir + QLatin1Char('/')))
            return true;
    }
    return false;
}

} // namespace vesk
