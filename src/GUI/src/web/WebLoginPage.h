#pragma once
// The sign-in window's page. The sign-in site ends by redirecting to the
// client's address "qel10088://?code=..."; the profile's handler of that
// scheme blocks the request and brings it here, and the value of its "code"
// query item is handed on. A move to that address that was not started by a
// page of the sign-in site, or that follows a page of another site, or that
// carries no code, is ignored. A certificate the browser engine refuses is
// accepted only when its chain verifies against the extra CA of the endpoints
// table.
#include <QUrl>
#include <QWebEnginePage>
#include <string>

class WebLoginPage : public QWebEnginePage
{
    Q_OBJECT
public:
    WebLoginPage(QWebEngineProfile* profile, QObject* parent);

    // Scheme, host and port of the sign-in site; redirects from elsewhere are ignored.
    void SetSignInSite(const QUrl& site) { m_site = site; }
    // The extra CA file (PEM); empty: every refused certificate stays refused.
    void SetCaFile(const std::string& caFile) { m_caFile = caFile; }

    static constexpr const char* kClientScheme = "qel10088";

    // A request for the client's address, blocked by the profile's handler;
    // `initiator` is the origin of the page that started it.
    void OnClientAddress(const QUrl& url, const QUrl& initiator);
    // Requests for the client's address caught so far, handed on or not.
    int ClientAddressesCaught() const { return m_caught; }

signals:
    void LoginSucc(QString code);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    bool certificateError(const QWebEngineCertificateError& error) override;

private:
    bool __FromSignInSite(const QUrl& source) const;

    QUrl m_site;
    // The last main-frame address this page set out to load: where a redirect comes from.
    QUrl m_lastRequest;
    std::string m_caFile;
    int m_caught = 0;
};
