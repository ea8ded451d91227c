#pragma once
// Takes every request for the client's own address "qel10088://..." in the
// sign-in window's profile, so none of them leaves the browser engine: each
// one fails at once, and its address and the origin that started it go to the
// sign-in page for a look at the code it carries.
#include <QWebEngineUrlSchemeHandler>
#include <functional>

class ClientSchemeHandler : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT
public:
    using Catch = std::function<void(const QUrl& url, const QUrl& initiator)>;
    ClientSchemeHandler(Catch onRequest, QObject* parent);

    // Makes the scheme known to the browser engine; before the application
    // object exists (the program's entry calls it).
    static void RegisterScheme();

    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    Catch m_onRequest;
};
