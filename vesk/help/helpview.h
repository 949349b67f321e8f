#pragma once

#include <QTextBrowser>

namespace vesk {

// The page view of the help browser: GAP's HTML manuals through the URL schemes "gfile", "file",
// "help" (the program's own pages), "qrc" and "ghelp", plain text and directory listings.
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

public Q_SLOTS:
    void home() override;
    void up();

Q_SIGNALS:
    void upAvailable(bool available);

protected:
    void doSetSource(const QUrl &url, QTextDocument::ResourceType type) override;
};

// Scales a widget's font by `factor`, truncated to whole points, between 6 and 10000.
void zoom(QWidget *widget, double factor);

} // namespace vesk
