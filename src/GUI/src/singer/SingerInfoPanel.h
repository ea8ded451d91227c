#pragma once
// The broadcaster's own card in the top-left corner of the home page and of
// the broadcast page. Signed out: the emblem and a Login button. Signed in:
// round avatar, nick name, user id, following and follower counts and the gold
// balance; the nick name opens the profile popup with Logout. Follows the
// sign-in state and the own-user figures through the event hub.
//
//   auto* panel = new SingerInfoPanel(parentWidget);   // GUI thread
#include <QWidget>
#include <cstdint>

#include "src/GUI/src/notify/NotifyEvents.h"
#include "src/app/helper/DownloadReq.h"

namespace Ui
{
class SingerInfoPanel;
}

class ProfileWidget;
class TopupWidget;

class SingerInfoPanel : public QWidget
{
    Q_OBJECT
public:
    explicit SingerInfoPanel(QWidget* parent = nullptr);
    ~SingerInfoPanel() override;

    // The balance as the card shows it: decimal with "," every three digits.
    static QString FormatGold(uint64_t gold);

    // For the hosting pages and tests.
    ProfileWidget* GetProfilePopup() const { return profilePopup; }
    TopupWidget* GetTopupPopup() const { return topupPopup; }

public slots:
    void on_loginButton_clicked();
    void on_topupButton_clicked();
    void OnProfileClicked();
    void OnLogoutClicked();
    void OnProfileWidgetFocusChange(bool in);
    void OnTopupWidgetFocusChange(bool flag);
    void OnUpdateImage(CDownloadReq req);
    void ProcessUpdateFollowingNum(int num);
    void ProcessUpdateFollowerCount(int count);
    void ProcessKestovaLogin();
    void ProcessKestovaLogout();
    void ProcessKestovaLoginError();
    void ProcessUpdateUserCurrency(userCurrencyWrapperPtr_t pCurrency);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void __InitUI();
    // A sign-out ends the channel session first: streaming stopped or the
    // watched channel left.
    void __LeaveChannel();

    NotifyNS::CUpdateUserCurrencyNotify<SingerInfoPanel> m_currencyNotify{this};
    NotifyNS::CKestovaLoginNotify<SingerInfoPanel> m_loginNotify{this};
    NotifyNS::CKestovaLogoutNotify<SingerInfoPanel> m_logoutNotify{this};
    NotifyNS::CKestovaLoginErrorNotify<SingerInfoPanel> m_loginErrorNotify{this};
    NotifyNS::CUpdateFollowingNumNotify<SingerInfoPanel> m_followingNotify{this};
    NotifyNS::CUpdateFollowerCountNotify<SingerInfoPanel> m_followerNotify{this};
    Ui::SingerInfoPanel* ui;
    ProfileWidget* profilePopup = nullptr;
    TopupWidget* topupPopup = nullptr;
};
