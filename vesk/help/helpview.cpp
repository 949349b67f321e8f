/*
 * Shows help pages in a QTextBrowser and decides where a clicked link goes. A click passes through
 * followLink() and linkTarget() before setSource(); doSetSource() then maps the help schemes to
 * ones Qt can load and reports whether up() has somewhere to go. loadResource() supplies the
 * content: a listing for a directory, otherwise Qt's data, adjusted by processHtml() or
 * fixStyleSheet(). The current page is held by QTextBrowser, so up() and the upAvailable signal
 * read it back through source().
 */
#include "vesk/help/helpview.h"

#include "vesk/base/diagnostics.h"
#include "vesk/prefs/prefs.h"
#include "vesk/proc/gapoptions.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTextDocument>
#include <QUrl>
#include <QtDebug>

#include <algorithm>

namespace vesk {

HelpView::HelpView(QWidget *parent) : QTextBrowser(parent)
{
    setFont(Prefs().value(Prefs::HelpFont));
    // Every click goes through followLink(): QTextBrowser would hand any scheme to the desktop.
    setOpenExternalLinks(false);
    // anchorClicked is emitted even with links off, so followLink() does the navigating; left on,
    // QTextBrowser would open the target as well.
    setOpenLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, &HelpView::followLink);
}

// The scheme is compared in lower case with two fixed lists; one on neither list, such as "ftp",
// falls through to Refuse.
HelpView::LinkTarget HelpView::linkTarget(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    for (const char *inView : {"", "file", "gfile", "help", "qrc", "ghelp"}) {
        if (scheme == QLatin1String(inView))
            return ShowInView;
    }
    for (const char *desktop : {"http", "https", "mailto"}) {
        if (scheme == QLatin1String(desktop))
            return OpenOnDesktop;
    }
    return Refuse;
}

void HelpView::followLink(const QUrl &url)
{
    switch (linkTarget(url)) {
        case ShowInView: setSource(url); break;
        case OpenOnDesktop: QDesktopServices::openUrl(url); break;
        case Refuse:
            // The URL comes from the page and can be long, so the message keeps its first 200
            // characters.
            qWarning("%s: refused to open link '%s'", qPrintable(VESK_FUNC),
                     qPrintable(url.toString().left(200)));
            Q_EMIT linkRefused(url);
            break;
    }
}

// QTextBrowser routes setSource() here, so clicks, home() and up() share the scheme mapping.
void HelpView::doSetSource(const QUrl &url, QTextDocument::ResourceType type)
{
    QUrl u = url;
    if (u.scheme() == QLatin1String("gfile"))
        u.setScheme(QStringLiteral("file"));
    else if (u.scheme() == QLatin1String("help"))
        u.setScheme(QStringLiteral("qrc"));
    QTextBrowser::doSetSource(u, type);
    // Read after the base call, because the signal must describe the page now set.
    const QUrl now = source();
    if (now.isLocalFile()) {
        const QString path = now.toLocalFile();
        Q_EMIT upAvailable(!QDir(path).isRoot() && QFileInfo(path).absolutePath() != path);
    } else {
        Q_EMIT upAvailable(false);
    }
}

// From a page this goes to its directory, from a directory to the parent: "/doc/ref/chap1.html"
// leads to "/doc/ref", then to "/doc". loadResource() turns the directory into a listing.
void HelpView::up()
{
    const QUrl now = source();
    if (!now.isLocalFile())
        return;
    const QFileInfo fi(now.toLocalFile());
    QDir dir = fi.isDir() ? QDir(fi.absoluteFilePath()) : fi.absoluteDir();
    // cdUp() fails at the root, where the view stays as it is.
    if (fi.isDir() && !dir.cdUp())
        return;
    setSource(QUrl::fromLocalFile(dir.absolutePath()));
}

// Candidates are tried in order and must exist as files: the preference, the older HTML manual,
// the GAPDoc one. An empty result means none was found.
QString HelpView::homePage()
{
    const QString pref = Prefs().value(Prefs::HelpHome);
    if (!pref.isEmpty() && QFileInfo(pref).isFile())
        return pref;
    const QString doc = GapOptions::docDir();
    if (doc.isEmpty())
        return QString();
    const QString old = doc + QStringLiteral("/htm/ref/chapters.htm");
    if (QFileInfo(old).isFile())
        return old;
    // GAP 4.5 and later: GAPDoc HTML, the reference manual's contents page.
    const QString ref = doc + QStringLiteral("/ref/chap0.html");
    return QFileInfo(ref).isFile() ? ref : QString();
}

void HelpView::home()
{
    const QString page = homePage();
    setSource(page.isEmpty() ? QUrl() : QUrl::fromLocalFile(page));
}

QVariant HelpView::loadResource(int type, const QUrl &url)
{
    if (url.isValid() && !url.isRelative() && url.isLocalFile()
        && QFileInfo(url.toLocalFile()).isDir())
        return directoryListing(url.toLocalFile());
    // Resources that a page names arrive here without passing through doSetSource(), so "gfile" is
    // mapped again.
    QUrl u = url;
    if (u.scheme() == QLatin1String("gfile"))
        u.setScheme(QStringLiteral("file"));
    const QVariant data = QTextBrowser::loadResource(type, u);
    if (type == QTextDocument::HtmlResource)
        return processHtml(data);
    if (type == QTextDocument::StyleSheetResource)
        return fixStyleSheet(data, u);
    return data;
}

QVariant HelpView::processHtml(const QVariant &data)
{
    // An invalid or null value stands for a failed load; an array that is empty but not null goes
    // on as empty text.
    if (!data.isValid() || (data.typeId() == QMetaType::QByteArray && data.toByteArray().isNull()))
        return QStringLiteral("<html><body><h1>%1</h1></body></html>").arg(tr("Not found"));
    QString text;
    if (data.typeId() == QMetaType::QString) {
        text = data.toString();
    } else if (data.typeId() == QMetaType::QByteArray) {
        const QByteArray bytes = data.toByteArray();
        // The decoder follows a byte order mark or the page's declared charset; UTF-8 is the
        // fallback when that gives no usable decoder.
        QStringDecoder decoder = QStringDecoder::decoderForHtml(bytes);
        text = decoder.isValid() ? decoder.decode(bytes) : QString::fromUtf8(bytes);
    } else {
        return data;
    }
    if (Qt::mightBeRichText(text)) {
        // These pages write the colour without its "#", which the replacement supplies.
        static const QRegularExpression bodyColour(
            QStringLiteral("<(body bgcolor|BODY BGCOLOR)=\"(ffffff|FFFFFF)\">"));
        text.replace(bodyColour, QStringLiteral("<body bgcolor=\"#ffffff\">"));
        return text;
    }
    // Plain text is escaped so that "<" and "&" show as written, and <pre> keeps its line breaks.
    return QStringLiteral("<html><body><pre>") + text.toHtmlEscaped()
           + QStringLiteral("</pre></body></html>");
}

// Only a missing or empty sheet is replaced, and only for a package manual:
// "/gap/pkg/foo/doc/manual.css" gives way to "/gap/pkg/foo/doc/gapdoc.css" if that file exists.
QVariant HelpView::fixStyleSheet(const QVariant &data, const QUrl &url)
{
    const bool missing = !data.isValid() || data.toByteArray().isEmpty();
    if (!missing)
        return data;
    static const QRegularExpression manualCss(QStringLiteral("^(.*/pkg/[^/]+/doc/)manual\\.css$"),
                                              QRegularExpression::CaseInsensitiveOption);
    const QString path = url.toLocalFile();
    const QRegularExpressionMatch m = manualCss.match(path);
    if (!m.hasMatch())
        return data;
    const QString candidate = m.captured(1) + QStringLiteral("gapdoc.css");
    if (!QFileInfo(candidate).isFile())
        return data;
    qDebug("\"%s\" not found, trying \"%s\"", qPrintable(path), qPrintable(candidate));
    // The base loader is called directly, so the substitute does not pass through fixStyleSheet()
    // again.
    return QTextBrowser::loadResource(QTextDocument::StyleSheetResource,
                                      QUrl::fromLocalFile(candidate));
}

QString HelpView::directoryListing(const QString &path)
{
    const QDir dir(path);
    const QString shown = QDir::toNativeSeparators(dir.absolutePath()).toHtmlEscaped();
    QString html = QStringLiteral("<HTML>\n <HEAD>\n  <TITLE>") + shown
                   + QStringLiteral("</TITLE>\n </HEAD>\n <BODY>\n<H1>") + shown
                   + QStringLiteral("</H1>\n<HR><PRE>\n");
    if (!dir.isRoot()) {
        QDir parent = dir;
        parent.cdUp();
        html += QStringLiteral("<IMG SRC=\":/icons16/go-up.png\" ALT=\"[UP]\"> <A HREF=\"")
                + QUrl::fromLocalFile(parent.absolutePath())
                      .toString(QUrl::FullyEncoded)
                      .toHtmlEscaped()
                + QStringLiteral("\">..</A>\n");
    }
    // "." and ".." are left out because the link to the parent is written above; hidden entries
    // are listed.
    QFileInfoList entries = dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::Drives
                                                  | QDir::NoDotAndDotDot | QDir::Hidden,
                                              QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &fi : entries) {
        // Percent-encoding comes first, HTML escaping second: "a#b.html" becomes "a%23b.html",
        // whose "#" no longer starts a fragment, and a "&" left in the URL is then safe inside the
        // attribute.
        const QString href =
            QUrl::fromLocalFile(fi.absoluteFilePath()).toString(QUrl::FullyEncoded).toHtmlEscaped();
        if (fi.isDir())
            html += QStringLiteral("<IMG SRC=\":/icons16/folder.png\" ALT=\"[DIR]\"> <A HREF=\"")
                    + href + QStringLiteral("\">") + fi.fileName().toHtmlEscaped()
                    + QDir::separator() + QStringLiteral("</A>\n");
        else
            html += QStringLiteral("<IMG SRC=\":/icons16/file.png\" ALT=\"[FILE]\"> <A HREF=\"")
                    + href + QStringLiteral("\">") + fi.fileName().toHtmlEscaped()
                    + QStringLiteral("</A>\n");
    }
    html += QStringLiteral("</PRE><HR>\n</BODY></HTML>\n");
    return html;
}

// A font has its size in points or in pixels, and Qt gives -1 for the other, so the unit in use is
// the one scaled. For example, 10 points by 1.25 is 12.5, set as 12; 7 by 0.5 is 3.5, raised to 6.
void zoom(QWidget *widget, double factor)
{
    QFont f = widget->font();
    if (f.pointSize() > 0) {
        f.setPointSize(int(std::max(6.0, std::min(f.pointSize() * factor, 10000.0))));
    } else if (f.pixelSize() > 0) {
        f.setPixelSize(int(std::max(6.0, std::min(f.pixelSize() * factor, 10000.0))));
    } else {
        VESK_OOPS();
        return;
    }
    widget->setFont(f);
}

} // namespace vesk
