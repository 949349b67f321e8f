#pragma once

#include <QDesktopServices>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <initializer_list>

// Takes the URLs a worksheet hands to the desktop for the given schemes, so
// tests see them instead of a browser opening.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    explicit UrlCatcher(std::initializer_list<const char *> schemes)
    {
        for (const char *scheme : schemes) {
            this->schemes << QLatin1String(scheme);
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
        }
    }
    ~UrlCatcher() override
    {
        for (const QString &scheme : std::as_const(schemes))
            QDesktopServices::unsetUrlHandler(scheme);
    }

    QStringList urls;

public Q_SLOTS:
    void open(const QUrl &url) { urls << url.toString(); }

private:
    QStringList schemes;
};
