#pragma once
// The web sign-in window: the service's sign-in page in an embedded browser
// view with its own off-the-record profile without HTTP cache (nothing of it
// reaches the disk and no other view shares it). The page's redirect to the client's address gives
// the login code, which goes to the login manager. At sign-out the window
// loads the sign-out page for the current access token and then clears the
// profile's cookies; when the window is offering the sign-in form at that
// moment, the form follows the sign-out page.
//
// The main window makes one hidden instance at start-up and shows it through
// Login().
#include <QUrl>
#include <string>

#include "src/GUI/src/base/DragableFrameless.h"
#include "src/GUI/src/notify/NotifyEvents.h"

namespace Ui
{
class WebLoginForm;
}
namespace ManagerNS
{
class CEndpointSet;
}
class QWebEngineProfile;
class QWebEngineView;
class WebLoginPage;

class WebLoginForm : public DragableFramelessWidget
{
    Q_OBJECT
public:
    explicit WebLoginForm(QWidget* parent = nullptr);
    ~WebLoginForm() override;

    // Loads the sign-in page and shows the window.
    void Login();

    // The endpoints the window reads (tests); null: the program's set.
    void SetEndpoints(const ManagerNS::CEndpointSet* endpoints) { m_endpoints = endpoints; }
    QWebEngineView* View() const;
    QWebEngineProfile* Profile() const { return m_profile; }

public slots:
    void OnLoginSucc(QString code);
    void on_closeButton_clicked();
    void ProcessKestovaLogout();

private:
    void __InitUI();
    void __OnLoadFinished(bool ok);
    // The sign-in site's address followed by `pathAndQuery`; empty (with an
    // ERROR line) when the site is not configured or not https.
    QUrl __SiteUrl(const std::string& pathAndQuery);
    void __ClearProfile();
    // The view shows (or is loading) the sign-in page.
    bool __ShowsSignIn();

    NotifyNS::CKestovaLogoutNotify<WebLoginForm> m_logoutNotify{this};
    Ui::WebLoginForm* ui;
    QWebEngineProfile* m_profile = nullptr;
    WebLoginPage* m_page = nullptr;
    const ManagerNS::CEndpointSet* m_endpoints = nullptr;
    // The sign-out page is loading: the profile is cleared when it is done.
    bool m_signingOut = false;
    // The sign-out came while the window offered the sign-in form: the form
    // follows the sign-out page.
    bool m_signInAfterSignOut = false;
};
