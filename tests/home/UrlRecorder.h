#pragma once
// Stands in for the desktop while it lives: every address the program asks the
// system browser to open (http, https, file) is recorded instead.
#include <QDesktopServices>
#include <QObject>
#include <QUrl>
#include <vector>

namespace hometest
{
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    std::vector<QUrl> opened;

    UrlRecorder()
    {
        for (const char* scheme : {"http", "https", "file"})
            QDesktopServices::setUrlHandler(scheme, this, "Open");
    }
    ~UrlRecorder() override
    {
        for (const char* scheme : {"http", "https", "file"})
            QDesktopServices::unsetUrlHandler(scheme);
    }

public slots:
    void Open(const QUrl& url) { opened.push_back(url); }
};
}  // namespace hometest
