#pragma once

#include <QTextBrowser>

namespace vesk {

// The page view of the help browser: GAP's HTML manuals through the URL schemes "gfile", "file",
// "help" (the program's own pages), "qrc" and "ghelp", plain text and directory listings. A click
// on a link of those schemes stays in the view; web and mail links ("http", "https", "mailto") go
// to the desktop; any other link is refused (linkRefused).
class HelpView : public QTextBrowser
{
    Q_OBJECT

public:
    explicit HelpView(QWidget *parent = nullptr);

    QVariant loadResource(int type, const QUrl &url) override;

    static QVariant processHtml(const QVariant &data);
    QVariant fixStyleSheet(const QVariant &data, const QUrl &url);
    static QString directoryListing(const QString &dir);
    // The page "home" opens.
    static QString homePage();

    // Whether a link of `url`'s scheme is shown in the view, handed to the desktop, or neither.
    enum LinkTarget { ShowInView, OpenOnDesktop, Refuse };
    static LinkTarget linkTarget(const QUrl &url);

public Q_SLOTS:
    void home() override;
    void up();
    void followLink(const QUrl &url);

Q_SIGNALS:
    void upAvailable(bool available);
    void linkRefused(const QUrl &url);

protected:
    void doSetSource(const QUrl &url, QTextDocument::ResourceType type) override;
};

// Scales a widget's font by `factor`, truncated to whole points, between 6 and 10000.
void zoom(QWidget *widget, double factor);

} // namespace vesk
