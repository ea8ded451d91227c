#include "src/GUI/src/web/WebLoginForm.h"

#include <QPointer>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "brannic/download/UrlForLog.h"
#include "src/GUI/src/log/Logger.h"
#include "src/GUI/src/notify/NotifyGui.h"
#include "src/GUI/src/web/ClientSchemeHandler.h"
#include "src/GUI/src/web/WebLoginPage.h"
#include "src/logic/channel/UrlEncode.h"
#include "src/logic/main/Endpoints.h"
#include "src/logic/main/LoginManager.h"
#include "src/logic/myinfo/MyInfoManager.h"
#include "ui_WebLoginForm.h"

namespace
{
const char* const kSignInPath = "/oauth/login?platform=2&client_id=74442&redirect_uri=qel10088://&response_type=code";
const char* const kSignOutPath = "/oauth/logout?access_token=";
}  // namespace

WebLoginForm::WebLoginForm(QWidget* parent) : DragableFramelessWidget(parent), ui(new Ui::WebLoginForm)
{
    ui->setupUi(this);
    __InitUI();
}

WebLoginForm::~WebLoginForm()
{
    // The view and the page go before the profile they use.
    delete ui->webview;
    delete m_page;
    delete ui;
    LOG_WRITE(LOG_LEVEL_DEBUG, "WebLoginForm dtor");
}

void WebLoginForm::__InitUI()
{
    // A profile without a storage name is off the record. It keeps no HTTP
    // cache either, so sign-out has only cookies to clear: the engine clears a
    // cache in the background, and a profile deleted before that work ends
    // (the window closing right after sign-out) corrupts the heap.
    m_profile = new QWebEngineProfile(this);
    m_profile->setHttpCacheType(QWebEngineProfile::NoCache);
    m_page = new WebLoginPage(m_profile, this);
    // The scheme itself is registered by the program's entry, before the
    // application object exists (ClientSchemeHandler::RegisterScheme).
    QPointer<WebLoginPage> page(m_page);
    m_profile->installUrlSchemeHandler(WebLoginPage::kClientScheme,
                                       new ClientSchemeHandler(
                                           [page](const QUrl& url, const QUrl& initiator)
                                           {
                                               if (page)
                                                   page->OnClientAddress(url, initiator);
                                           },
                                           m_profile));
    ui->webview->setPage(m_page);
    connect(m_page, &WebLoginPage::LoginSucc, this, &WebLoginForm::OnLoginSucc);
    connect(ui->webview, &QWebEngineView::loadFinished, this, [this](bool ok) { __OnLoadFinished(ok); });
}

QWebEngineView* WebLoginForm::View() const { return ui->webview; }

void WebLoginForm::__OnLoadFinished(bool ok)
{
    if (m_signingOut)
    {
        m_signingOut = false;
        __ClearProfile();
        if (m_signInAfterSignOut)
        {
            m_signInAfterSignOut = false;
            // Still offered to the user: the form again, on the cleared profile.
            if (isVisible())
            {
                const QUrl url = __SiteUrl(kSignInPath);
                if (!url.isEmpty())
                {
                    LOG_WRITE(LOG_LEVEL_DEBUG, "sign-in page again after the sign-out page");
                    ui->webview->setUrl(url);
                    return;
                }
            }
        }
    }
    if (ok)
    {
        m_page->runJavaScript(QStringLiteral("document.body.style.overflow='hidden';"));
        LOG_WRITE(LOG_LEVEL_DEBUG, "page load finished, run js");
    }
}

void WebLoginForm::__ClearProfile()
{
    m_profile->cookieStore()->deleteAllCookies();
}

QUrl WebLoginForm::__SiteUrl(const std::string& pathAndQuery)
{
    const ManagerNS::CEndpointSet& endpoints = m_endpoints != nullptr ? *m_endpoints : ManagerNS::AppEndpoints();
    const std::string base = endpoints.Get(ManagerNS::Endpoint::SignIn);
    if (base.empty())
        return QUrl();
    const QUrl site(QString::fromStdString(base));
    if (site.scheme() != QLatin1String("https") || site.host().isEmpty())
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "the sign-in site is not an https address: nothing is loaded");
        return QUrl();
    }
    m_page->SetSignInSite(site);
    m_page->SetCaFile(endpoints.IsConfigured(ManagerNS::Endpoint::CaFile) ? endpoints.Get(ManagerNS::Endpoint::CaFile)
                                                                           : std::string());
    return QUrl(QString::fromStdString(base + pathAndQuery));
}

bool WebLoginForm::__ShowsSignIn()
{
    const QUrl signIn = __SiteUrl(kSignInPath);
    const QUrl shown = ui->webview->url();
    return !signIn.isEmpty() && shown.scheme() == signIn.scheme() && shown.host() == signIn.host() &&
           shown.port() == signIn.port() && shown.path() == signIn.path();
}

void WebLoginForm::Login()
{
    const QUrl url = __SiteUrl(kSignInPath);
    if (url.isEmpty())
        return;
    if (m_signingOut)
    {
        // The sign-out page gives way to the sign-in page: clear now.
        m_signingOut = false;
        __ClearProfile();
    }
    m_signInAfterSignOut = false;
    LOG_WRITE(LOG_LEVEL_DEBUG, "qel login procedure...");
    ui->webview->setUrl(url);
    show();
}

void WebLoginForm::OnLoginSucc(QString code)
{
    ManagerNS::CLoginManager::Instance()->LoginWithQELcode(code.toStdString());
    hide();
}

void WebLoginForm::on_closeButton_clicked() { hide(); }

void WebLoginForm::ProcessKestovaLogout()
{
    NOTIFY_REPOST_TO_GUI(KestovaLogout);
    const std::string token = ManagerNS::CMyInfoManager::Instance()->GetAccessToken();
    const QUrl url = __SiteUrl(kSignOutPath + ManagerNS::UrlEncode(token));
    if (url.isEmpty())
        return;
    // The window may be offering the sign-in form already: a refused session's
    // panel opens it on this very event, ahead of this window. The sign-out
    // page then takes the view only until it is done, and the form comes back.
    m_signInAfterSignOut = isVisible() && __ShowsSignIn();
    m_signingOut = true;
    ui->webview->setUrl(url);
    // The address carries the access token: only its path reaches the log.
    LOG_WRITE(LOG_LEVEL_DEBUG, "qel logout=%s", ORLUTIL::UrlForLog(url.toString().toStdString()).c_str());
}
