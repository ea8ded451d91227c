/*
 * Fails every request for the client scheme at once and hands its address and initiator to a
 * callback; registering the scheme happens once per process.
 */
#include "src/GUI/src/web/ClientSchemeHandler.h"

#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "src/GUI/src/web/WebLoginPage.h"

ClientSchemeHandler::ClientSchemeHandler(Catch onRequest, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), m_onRequest(std::move(onRequest))
{
}

void ClientSchemeHandler::RegisterScheme()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    QWebEngineUrlScheme scheme(WebLoginPage::kClientScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    QWebEngineUrlScheme::registerScheme(scheme);
}

void ClientSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    const QUrl url = job->requestUrl();
    const QUrl initiator = job->initiator();
    // The request fails before the callback runs, so a client address is never served, whatever
    // the callback does.
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    if (m_onRequest)
        m_onRequest(url, initiator);
}
