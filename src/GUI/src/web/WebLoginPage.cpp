/*
 * Watches main-frame navigations, takes client-address requests handed over by the scheme handler,
 * and decides on certificate errors. acceptNavigationRequest records the last main-frame address.
 * OnClientAddress compares that address and the request's initiator with the sign-in site before
 * emitting the code.
 */
#include "src/GUI/src/web/WebLoginPage.h"

#include <QSslCertificate>
#include <QUrlQuery>
#include <QWebEngineCertificateError>
#include <vector>

#include "src/GUI/src/log/Logger.h"
#include "src/GUI/src/web/CertificateCheck.h"

WebLoginPage::WebLoginPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

bool WebLoginPage::__FromSignInSite(const QUrl& source) const
{
    // An unset site matches nothing; port(443) makes an address without a port equal to one with
    // port 443.
    return m_site.isValid() && source.scheme() == m_site.scheme() && source.host() == m_site.host() &&
           source.port(443) == m_site.port(443);
}

bool WebLoginPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    // Where the client's address, should it come next, is reached from.
    if (isMainFrame && url.scheme() != QLatin1String(kClientScheme))
        m_lastRequest = url;
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

void WebLoginPage::OnClientAddress(const QUrl& url, const QUrl& initiator)
{
    // Counted before any check, so ignored requests are counted too.
    ++m_caught;
    if (!__FromSignInSite(initiator) || !__FromSignInSite(m_lastRequest))
    {
        LOG_WRITE(LOG_LEVEL_WARNING, "client address from %s after %s ignored: not the sign-in site",
                  initiator.host().toUtf8().constData(), m_lastRequest.host().toUtf8().constData());
        return;
    }
    // Fully decoded, so a percent-encoded code is emitted in plain form.
    const QString code = QUrlQuery(url).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (code.isEmpty())
    {
        LOG_WRITE(LOG_LEVEL_WARNING, "client address without a code ignored");
        return;
    }
    LOG_WRITE(LOG_LEVEL_INFO, "sign-in code received");
    emit LoginSucc(code);
}

bool WebLoginPage::certificateError(const QWebEngineCertificateError& error)
{
    const std::string host = error.url().host().toStdString();
    std::vector<std::string> chain;
    for (const QSslCertificate& cert : error.certificateChain())
    {
        const QByteArray der = cert.toDer();
        chain.emplace_back(der.constData(), static_cast<size_t>(der.size()));
    }
    // An error the engine marks as not overridable is never checked against the CA. An empty CA
    // file path makes ChainEndsInCa return false.
    if (error.isOverridable() && WebNS::ChainEndsInCa(chain, m_caFile, host))
    {
        LOG_WRITE(LOG_LEVEL_INFO, "certificate of %s accepted: it chains to the configured CA", host.c_str());
        return true;
    }
    LOG_WRITE(LOG_LEVEL_ERROR, "certificate error %d for %s: page refused", static_cast<int>(error.error()),
              host.c_str());
    return false;
}
