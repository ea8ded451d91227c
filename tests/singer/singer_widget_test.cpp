// The pieces of the broadcaster panel that need no service: the top-up link
// and its token, the QR code as a scanner reads it, the round avatar, the
// profile popup's button and the balance format.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QPainter>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextDocument>
#include <QSignalSpy>
#include <climits>
#include <set>
#include <string>

#include "QrDecode.h"
#include "sorbel/Cipher.h"
#include "src/logic/data/UserCurrencyWrapper.h"
#include "src/GUI/src/singer/ProfileWidget.h"
#include "src/GUI/src/singer/SingerInfoPanel.h"
#include "src/GUI/src/singer/TopupWidget.h"
#include "src/GUI/src/widgets/QRWidget.h"
#include "src/GUI/src/weblogin/WebLoginHost.h"
#include "src/GUI/src/widgets/RoundAvatarLabel.h"
#include "src/logic/main/Endpoints.h"
#include "src/logic/main/LoginManager.h"
#include "src/logic/myinfo/MyInfoManager.h"
#include "src/logic/main/TopupUrlBuilder.h"
#include "src/logic/network/ZVPrimaryTcpAction.h"
#include "support/TempDir.h"
#include "support/WindowTestKit.h"

namespace
{
// Clears the key variable so CurrentKey falls back to its default key. The variable stays unset
// afterwards.
std::string DefaultToken(int id)
{
    ::unsetenv(CTopupUrlBuilder::kKeyVariable);
    unsigned key[4];
    CTopupUrlBuilder::CurrentKey(key);
    return CTopupUrlBuilder::BuildToken(id, key);
}

// Each case encrypts one two-word block in place under its key and compares both words with the
// expected output.
TEST(TopupToken, XteaBlockMatchesPublishedVectors)
{
    struct Case
    {
        unsigned key[4];
        unsigned a, b, wantA, wantB;
    };
    const unsigned k1[4] = {0x00010203u, 0x04050607u, 0x08090a0bu, 0x0c0d0e0fu};
    const Case cases[] = {
        {{k1[0], k1[1], k1[2], k1[3]}, 0x41424344u, 0x45464748u, 0x497df3d0u, 0x72612cb5u},
        {{k1[0], k1[1], k1[2], k1[3]}, 0x41414141u, 0x41414141u, 0xe78f2d13u, 0x744341d8u},
        {{k1[0], k1[1], k1[2], k1[3]}, 0x5a5b6e27u, 0x8948d77fu, 0x41414141u, 0x41414141u},
        {{0, 0, 0, 0}, 0x41424344u, 0x45464748u, 0xa0390589u, 0xf8b8efa5u},
        {{0, 0, 0, 0}, 0x41414141u, 0x41414141u, 0xed23375au, 0x821a8c2du},
        {{0, 0, 0, 0}, 0x70e1225du, 0x6e4e7655u, 0x41414141u, 0x41414141u},
    };
    // Works on copies, because XteaEncryptBlock overwrites its two words.
    for (const Case& c : cases)
    {
        unsigned a = c.a, b = c.b;
        Sorbel::XteaEncryptBlock(c.key, a, b);
        EXPECT_EQ(c.wantA, a) << std::hex << c.a;
        EXPECT_EQ(c.wantB, b) << std::hex << c.b;
    }
}

// The ids cover zero, ±1, a typical user and both int extremes, so sign extension of negative ids
// is exercised.
TEST(TopupToken, TokensUnderTheDefaultKey)
{
    // Worked out apart from this program (XTEA on the sign-extended id, URL-safe Base64).
    const struct
    {
        int id;
        const char* token;
    } cases[] = {
        {0, "ZG2kmk8MwlI"},          {1, "n_6rTcbhPyI"},          {-1, "zLaOrjS6YIY"},
        {100001, "AK6HEtO3V8Y"},     {INT_MAX, "tTM3MjOZA48"},    {INT_MIN, "Rpr8gjNDiaM"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.token, DefaultToken(c.id)) << c.id;
}

// A 32-digit hex setting in either case gives one key. Any other setting gives the same token as
// the default-key row for 100001 in the previous test.
TEST(TopupToken, KeySettingReplacesTheDefaultOnlyWhenWellFormed)
{
    const struct
    {
        const char* setting;
        const char* token;  // of user 100001
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "fiB-tcwBbvQ"},
        {"000102030405060708090A0B0C0D0E0F", "fiB-tcwBbvQ"},
        {"000102030405060708090a0b0c0d0e0", "AK6HEtO3V8Y"},     // 31 digits: the default
        {"000102030405060708090a0b0c0d0e0g", "AK6HEtO3V8Y"},    // not hexadecimal
        {"", "AK6HEtO3V8Y"},
    };
    for (const auto& c : cases)
    {
        ::setenv(CTopupUrlBuilder::kKeyVariable, c.setting, 1);
        unsigned key[4];
        CTopupUrlBuilder::CurrentKey(key);
        EXPECT_EQ(c.token, CTopupUrlBuilder::BuildToken(100001, key)) << c.setting;
    }
    ::unsetenv(CTopupUrlBuilder::kKeyVariable);
}

// Eight encrypted bytes are 64 bits, which take 11 Base64 characters once padding is dropped.
TEST(TopupToken, EveryTokenIsElevenUrlSafeCharacters)
{
    std::set<std::string> seen;
    const int ids[] = {INT_MIN, -100001, -2, -1, 0, 1, 2, 62, 63, 64, 100001, 999999, INT_MAX - 1, INT_MAX};
    for (const int id : ids)
    {
        const std::string token = DefaultToken(id);
        ASSERT_EQ(11u, token.size()) << id;
        for (const char c : token)
            EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_')
                << id << " " << token;
        seen.insert(token);
    }
    // All 14 ids must give distinct tokens, or the set would be smaller.
    EXPECT_EQ(sizeof ids / sizeof ids[0], seen.size());
}

// The link is the configured page followed by "/u" and the token. A page without a path gets "/u"
// right after the host. Any page that is not https, or no page at all, is refused.
TEST(TopupUrl, OnlyAConfiguredHttpsPageGivesALink)
{
    const std::string token = DefaultToken(100001);
    const struct
    {
        const char* page;  // null: not configured
        bool built;
        std::string link;
    } cases[] = {
        {"https://127.0.0.1:18443/topup", true, "https://127.0.0.1:18443/topup/u" + token},
        {"https://127.0.0.1:18443", true, "https://127.0.0.1:18443/u" + token},
        {"http://127.0.0.1:18443/topup", false, ""},
        {"javascript:alert(1)", false, ""},
        {nullptr, false, ""},
    };
    for (const auto& c : cases)
    {
        std::map<ManagerNS::Endpoint, std::string> entries;
        if (c.page != nullptr)
            entries[ManagerNS::Endpoint::TopUp] = c.page;
        const ManagerNS::CEndpointSet set(entries);
        // Refused cases expect an empty link, so BuildTopupUrl must clear this text on failure and
        // not merely leave it.
        std::string link = "left over";
        EXPECT_EQ(c.built, CTopupUrlBuilder::Instance().BuildTopupUrl(link, 100001, set)) << c.page;
        EXPECT_EQ(c.link, link);
    }
}

// A QRWidget that was never given text must still draw a readable symbol.
TEST(QrCode, InitialTextReadsAsHelloQr)
{
    testsupport::GuiApp();
    QRWidget widget;
    widget.resize(84, 84);
    const std::vector<std::string> found = singertest::DecodeQr(widget.grab().toImage());
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ("Hello QR", found[0]);
}

TEST(QrCode, TopupLinkReadsBackFromWholePixelModulesInTheMiddle)
{
    testsupport::GuiApp();
    TopupWidget popup;
    const std::string link = "https://127.0.0.1:18443/topup/u" + DefaultToken(100001);
    popup.SetUrl(link);
    popup.resize(popup.size());
    // The grab is converted to RGB32 so that the pixel checks below compare exact qRgb values.
    const QImage code = popup.CodeWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(QSize(84, 84), code.size());
    // Scale 1 means no enlargement, so the symbol only decodes if each module already covers whole
    // pixels.
    const std::vector<std::string> found = singertest::DecodeQr(code, 1);
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ(link, found[0]);

    // Only pure black and white, and the symbol sits in the middle.
    int left = 84, right = -1, top = 84, bottom = -1;
    for (int y = 0; y < 84; ++y)
        for (int x = 0; x < 84; ++x)
        {
            const QRgb p = code.pixel(x, y);
            ASSERT_TRUE(p == qRgb(0, 0, 0) || p == qRgb(255, 255, 255)) << x << "," << y;
            if (p == qRgb(0, 0, 0))
            {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    // The finder patterns fill the symbol's corners, so the black box is the symbol.
    EXPECT_LE(std::abs(left - (83 - right)), 1);
    EXPECT_LE(std::abs(top - (83 - bottom)), 1);
    EXPECT_EQ(right - left, bottom - top);
    const int side = right - left + 1;
    // A version-3 symbol is 29 modules wide. A side of 58 means 2 pixels per module, leaving (84 −
    // 58) / 2 = 13 white pixels on each side.
    EXPECT_EQ(0, side % 29) << side;  // a version-3 symbol in whole pixels
}

// A solid-colour picture of the given size.
QPixmap Picture(int w, int h, QColor colour)
{
    QPixmap pixmap(w, h);
    pixmap.fill(colour);
    return pixmap;
}

// A non-square 200×120 picture must fill a circle inside the contents rectangle. The side is 64
// minus twice the margin: 64, 60 and 54.
TEST(RoundAvatar, CircleFillsTheContentArea)
{
    testsupport::GuiApp();
    const struct
    {
        int margin;
        int side;
        bool grey;
    } cases[] = {{0, 64, false}, {2, 60, false}, {5, 54, true}};
    for (const auto& c : cases)
    {
        RoundAvatarLabel label;
        label.resize(64, 64);
        label.setContentsMargins(c.margin, c.margin, c.margin, c.margin);
        ASSERT_TRUE(label.SetPixmap(Picture(200, 120, QColor(200, 40, 40)), c.grey));
        const QImage shown = label.pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(QSize(c.side, c.side), shown.size()) << c.margin;
        const int mid = c.side / 2;
        const QRgb centre = shown.pixel(mid, mid);
        EXPECT_EQ(255, qAlpha(centre));
        if (c.grey)
        {
            EXPECT_EQ(qRed(centre), qGreen(centre));
            EXPECT_EQ(qGreen(centre), qBlue(centre));
        }
        else
        {
            // Forcing the alpha byte to 255 limits the comparison to the colour.
            EXPECT_EQ(qRgb(200, 40, 40), centre | 0xFF000000u);
        }
        // Corners are cut away; the middle of each edge is kept.
        for (const QPoint corner : {QPoint(0, 0), QPoint(c.side - 1, 0), QPoint(0, c.side - 1),
                                    QPoint(c.side - 1, c.side - 1), QPoint(4, 4)})
            EXPECT_EQ(0, qAlpha(shown.pixel(corner))) << c.margin << " " << corner.x() << "," << corner.y();
        // One pixel in from each edge midpoint lies inside the circle, so it must be mostly
        // opaque.
        for (const QPoint edge : {QPoint(mid, 1), QPoint(1, mid), QPoint(c.side - 2, mid), QPoint(mid, c.side - 2)})
            EXPECT_GT(qAlpha(shown.pixel(edge)), 128) << c.margin << " " << edge.x() << "," << edge.y();
    }
}

// SetPixmap returns false for an empty pixmap and for a file it cannot load. The unchanged
// cacheKey shows the earlier picture was kept.
TEST(RoundAvatar, NoPictureLeavesTheLabelAsItWas)
{
    testsupport::GuiApp();
    RoundAvatarLabel label;
    label.resize(64, 64);
    ASSERT_TRUE(label.SetPixmap(Picture(10, 10, Qt::blue)));
    const qint64 before = label.pixmap(Qt::ReturnByValue).cacheKey();
    EXPECT_FALSE(label.SetPixmap(QPixmap()));
    EXPECT_FALSE(label.SetPixmap(QStringLiteral("/nonexistent/avatar.png")));
    EXPECT_EQ(before, label.pixmap(Qt::ReturnByValue).cacheKey());
}

// The popup only reports the click. It neither hides itself nor signs out.
TEST(ProfilePopup, LogoutButtonEmitsOnceAndDoesNothingElse)
{
    testsupport::GuiApp();
    ProfileWidget popup;
    QSignalSpy logout(&popup, &ProfileWidget::logoutClicked);
    popup.show();
    ASSERT_TRUE(testsupport::ClickChild(&popup, "logoutButton"));
    EXPECT_EQ(1, logout.count());
    EXPECT_TRUE(popup.isVisible());
}

// Thousands are grouped with commas up to the full twenty digits of UINT64_MAX.
TEST(SingerPanel, GoldBalanceFormat)
{
    const struct
    {
        uint64_t gold;
        const char* shown;
    } cases[] = {
        {0, "0"},
        {7, "7"},
        {999, "999"},
        {1000, "1,000"},
        {1200, "1,200"},
        {100000, "100,000"},
        {9876543, "9,876,543"},
        {UINT64_MAX, "18,446,744,073,709,551,615"},
    };
    for (const auto& c : cases) EXPECT_EQ(QString(c.shown), SingerInfoPanel::FormatGold(c.gold)) << c.gold;
}

// What a tooltip shows for its text: a text that looks like markup is shown as
// rich text (as a label of automatic format does).
QString ShownTip(const QString& tip)
{
    // Text that does not look like markup is shown unchanged. Otherwise it is parsed as HTML and
    // flattened, which is how a tag in a name would be rendered rather than shown as written.
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

// Each name goes through a login reply and the login notification. The tooltip must display the
// name literally, and the label must stay in plain-text format.
TEST(SingerPanel, TheNickNameTooltipShowsTheNameAsItStands)
{
    testsupport::GuiApp();
    SingerInfoPanel panel;
    auto* nickname = panel.findChild<QLabel*>("nickname");
    const QString names[] = {
        "<b>Nok</b> & <i>co</i>",
        "<img src='file:///etc/hostname'>",
        "a&amp;b  <br>c",
        QString::fromUtf8("สมชาย ร้องเพลง"),
    };
    for (const QString& name : names)
    {
        // The reply is built by hand and handed straight to CMyInfoManager::OnLogin, and the
        // notify then refreshes the card.
        ZVLAuth::S2C::TolvaneLoginReply reply;
        reply.set_userid(100001);
        reply.set_nickname(name.toStdString());
        ManagerNS::CMyInfoManager::Instance()->OnLogin(reply);
        N::KestovaLoginNotifyManager().Notify();
        EXPECT_EQ(ShownTip(nickname->toolTip()), name) << nickname->toolTip().toStdString();
        EXPECT_EQ(nickname->textFormat(), Qt::PlainText);
    }
}

// All notifications come from a second thread. The labels only change after the event loop is
// pumped, so the card must take its updates on the GUI thread.
TEST(SingerPanel, EventsRaisedOnAnotherThreadReachTheCardOnItsOwn)
{
    testsupport::GuiApp();
    SingerInfoPanel panel;
    auto* pages = panel.findChild<QStackedWidget*>("stackedWidget");
    auto text = [&](const char* name) { return panel.findChild<QLabel*>(name)->text(); };
    ZVLAuth::S2C::UserCurrencyReply reply;
    reply.set_gold(1234567);
    const userCurrencyWrapperPtr_t currency(new DataNS::CUserCurrencyWrapper(reply));

    testsupport::RaiseOnOtherThread(
        [&]
        {
            N::KestovaLoginNotifyManager().Notify();
            N::UpdateFollowingNumNotifyManager().Notify(12);
            N::UpdateFollowerCountNotifyManager().Notify(3456);
            N::UpdateUserCurrencyNotifyManager().Notify(currency);
        });
    ASSERT_TRUE(testsupport::PumpUntil([&] { return text("currencyLabel") == "1,234,567"; }));
    EXPECT_EQ(1, pages->currentIndex());
    EXPECT_EQ("12", text("followingLabel"));
    // The follower count is shown without grouping, unlike the balance.
    EXPECT_EQ("3456", text("followedLabel"));

    // Signing out flips the card back to page 0 but leaves the labels as they were.
    testsupport::RaiseOnOtherThread([] { N::KestovaLogoutNotifyManager().Notify(); });
    ASSERT_TRUE(testsupport::PumpUntil([&] { return pages->currentIndex() == 0; }));
    // The figures stay for the next sign-in.
    EXPECT_EQ("1,234,567", text("currencyLabel"));
}

// The service refused the sign-in again after a reconnect: the card shows
// signed out and the visible panel offers the sign-in window; a sign-out the
// user chose offers nothing.
TEST(SingerPanel, RefusedSignInAgainOffersTheSignInWindowOnce)
{
    testsupport::GuiApp();
    // Static, so the directory lasts as long as XDG_CONFIG_HOME points at it for the rest of the
    // run.
    static testsupport::TempDir home;
    ::setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
    ManagerNS::CEndpointSet nowhere;  // the sign-out's new connection dials nothing
    NetNS::CZVPrimaryTcpAction* action = NetNS::CZVPrimaryTcpAction::Instance();
    action->SetEndpoints(&nowhere);
    // The scheduler hands back a dummy non-null handle and never runs the task, so no reconnect
    // actually happens.
    action->SetScheduler([](const boost::function<void()>&, int) { return reinterpret_cast<void*>(1); },
                         [](void*) {});
    int offered = 0;
    WebLoginNS::SetShowWebLogin([&] { ++offered; });
    SingerInfoPanel shown;
    shown.show();
    // This panel is never shown. The count staying at 1 proves that only a visible panel offers
    // the sign-in window.
    SingerInfoPanel hidden;  // the other page's card
    auto* pages = shown.findChild<QStackedWidget*>("stackedWidget");
    ManagerNS::CLoginManager* login = ManagerNS::CLoginManager::Instance();

    login->OnLogin();
    ASSERT_EQ(1, pages->currentIndex());
    // A refused sign-in after reconnecting signs out, switches to page 0 and opens the sign-in
    // window once.
    N::KestovaLoginErrorNotifyManager().Notify();
    EXPECT_FALSE(login->IsLoggedIn());
    EXPECT_EQ(0, pages->currentIndex());
    EXPECT_EQ(1, offered);

    login->OnLogin();
    // A sign-out the user chose returns to page 0 without offering the window again.
    login->Logout();
    EXPECT_EQ(0, pages->currentIndex());
    EXPECT_EQ(1, offered);
    // Global hooks and endpoints are reset so that later tests start from a clean state.
    WebLoginNS::SetShowWebLogin(nullptr);
    action->Stop();
    action->SetEndpoints(nullptr);
}
}  // namespace
