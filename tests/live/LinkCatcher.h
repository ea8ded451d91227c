#pragma once
// Takes the place of the system's URL handler while it lives and records every
// link the program hands to it.
#include <QDesktopServices>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace livetest
{
class LinkCatcher : public QObject
{
    Q_OBJECT
public:
    LinkCatcher()
    {
        for (const char* scheme : kSchemes) QDesktopServices::setUrlHandler(scheme, this, "Open");
    }
    ~LinkCatcher() override
    {
        for (const char* scheme : kSchemes) QDesktopServices::unsetUrlHandler(scheme);
    }

    QStringList opened;

public slots:
    void Open(const QUrl& url) { opened << url.toString(); }

private:
    static constexpr const char* kSchemes[] = {"http", "https", "file", "javascript", "ftp", "qel10088"};
};
}  // namespace livetest
