#include "vesk/help/helplink.h"

#include <QUrl>

namespace vesk {

QString normalizeHelpLink(const QString &link)
{
    if (!link.startsWith(QLatin1String("gfile:")))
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

} // namespace vesk
