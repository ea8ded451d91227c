// The banner carousel with the lab's banner list: pictures in, rotation, the
// veiled side pictures stepping, and links handed to the desktop only when
// they are web addresses.
#include <QDesktopServices>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QObject>
#include <QUrl>
#include <algorithm>
#include <map>
#include <set>

#include "HomeTestSupport.h"
#include "UrlRecorder.h"
#include "brannic/string/StringHelper.h"
#include "src/GUI/src/home/AdvBannerPanel.h"
#include "src/GUI/src/notify/NotifyEvents.h"
#include "src/logic/main/Endpoints.h"
#include "src/logic/res/AdvBannerManager.h"

using ManagerNS::CAdvBannerManager;

namespace
{
void Click(QWidget* panel, QPoint at)
{
    testsupport::SendMouse(panel, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    testsupport::SendMouse(panel, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

bool HasPicture(QLabel* label) { return label->pixmap() != nullptr && !label->pixmap()->isNull(); }

// A panel shown at the home page's width, fed with the lab's three banners.
struct LoadedPanel
{
    AdvBannerPanel panel;
    explicit LoadedPanel(int rotationMs)
    {
        panel.SetRotationInterval(rotationMs);
        panel.resize(1110, 184);
        panel.show();
        CAdvBannerManager::Instance()->vecBanners.clear();
        CAdvBannerManager::Instance()->Init();
        EXPECT_TRUE(testsupport::PumpUntil([&] { return panel.Banners().size() == 3; }));
    }
    QLabel* Label(const char* name) { return panel.findChild<QLabel*>(name); }
};
}  // namespace

TEST(BannerCarousel, FirstPictureShowsAtOnceAndTheStripRotates)
{
    testsupport::GuiApp();
    LoadedPanel loaded(100);
    AdvBannerPanel& panel = loaded.panel;
    ASSERT_EQ(3u, panel.Banners().size());
    for (const auto& banner : panel.Banners())
        EXPECT_FALSE(banner.first.isEmpty());

    // Until the first step the middle shows the first picture that arrived.
    const auto start = panel.Banners();
    EXPECT_EQ(start[0].second, panel.MiddleLink());

    // Then every banner comes to the middle in turn, and the middle's link is
    // always the link of the banner shown there.
    std::set<QString> seen;
    bool stepped = false;
    ASSERT_TRUE(testsupport::PumpUntil(
        [&]
        {
            stepped = stepped || panel.Banners() != start;
            if (!stepped)
                return false;
            EXPECT_EQ(panel.Banners()[1].second, panel.MiddleLink());
            seen.insert(panel.MiddleLink());
            return seen.size() == 3;
        }));
    EXPECT_TRUE(HasPicture(loaded.Label("leftLabel")));
    EXPECT_TRUE(HasPicture(loaded.Label("middleLabel")));
    EXPECT_TRUE(HasPicture(loaded.Label("rightLabel")));
}

// Steps taken from `before` to `after`: the number of places the order moved
// on (one per step of three banners; 0 when unchanged).
static int StepsBetween(std::vector<std::pair<QString, QString>> before, const std::vector<std::pair<QString, QString>>& after)
{
    if (before.size() != after.size())
        return 0;
    for (size_t k = 0; k < before.size(); ++k)
    {
        if (before == after)
            return static_cast<int>(k);
        std::rotate(before.begin(), before.begin() + 1, before.end());
    }
    return 0;
}

TEST(BannerCarousel, ASecondListReplacesTheFirstAndKeepsOneRotation)
{
    testsupport::GuiApp();
    const int intervalMs = 100;
    LoadedPanel loaded(intervalMs);
    AdvBannerPanel& panel = loaded.panel;
    ASSERT_EQ(3u, panel.Banners().size());
    std::set<QString> links;
    for (const auto& banner : panel.Banners())
        links.insert(banner.second);

    // The same list arrives again (its pictures are in the store by now).
    N::UpdateAdvBannerNotifyManager().Notify();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return panel.Banners().size() == 3; }));
    std::set<QString> again;
    for (const auto& banner : panel.Banners())
        again.insert(banner.second);
    EXPECT_EQ(links, again);
    testsupport::PumpFor(std::chrono::milliseconds(50));  // late answers of either list would show here
    ASSERT_EQ(3u, panel.Banners().size());

    // One rotation steps once per interval: six steps take five intervals, a
    // second rotation would make them in about three. A coarse timer may fire
    // each step a few per cent early (470 ms for five was seen under load), so
    // the bound sits at four, between the two.
    auto previous = panel.Banners();
    int steps = 0;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(testsupport::PumpUntil(
        [&]
        {
            steps += StepsBetween(previous, panel.Banners());
            previous = panel.Banners();
            return steps >= 6;
        },
        std::chrono::seconds(20)));
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(elapsed, 4 * intervalMs) << steps << " steps";
}

// Each picture is read and scaled once per place it shows in: the steps after
// the first round show the same pictures with their files gone.
TEST(BannerCarousel, StepsShowEachPictureReadOnce)
{
    testsupport::GuiApp();
    LoadedPanel loaded(60 * 60 * 1000);
    AdvBannerPanel& panel = loaded.panel;
    ASSERT_EQ(3u, panel.Banners().size());
    const char* const places[] = {"leftLabel", "middleLabel", "rightLabel"};
    // One round: every banner in every place, as first read.
    std::map<std::pair<QString, int>, QImage> firstRound;
    for (int step = 0; step < 3; ++step)
    {
        panel.ChanegeAdvBanner();
        for (int place = 0; place < 3; ++place)
        {
            QLabel* label = loaded.Label(places[place]);
            ASSERT_TRUE(HasPicture(label)) << places[place];
            firstRound[{panel.Banners()[static_cast<size_t>(place)].first, place}] =
                label->pixmap()->toImage();
        }
    }
    ASSERT_EQ(firstRound.size(), 9u);
    // Moved back whatever happens: later cases of this program read them.
    struct MovedAway
    {
        std::vector<QString> paths;
        ~MovedAway()
        {
            for (const QString& path : paths) EXPECT_TRUE(QFile::rename(path + ".away", path));
        }
    } moved;
    for (const auto& banner : panel.Banners())
    {
        ASSERT_TRUE(QFile::rename(banner.first, banner.first + ".away"));
        moved.paths.push_back(banner.first);
    }
    for (int step = 0; step < 3; ++step)
    {
        panel.ChanegeAdvBanner();
        for (int place = 0; place < 3; ++place)
        {
            QLabel* label = loaded.Label(places[place]);
            ASSERT_TRUE(HasPicture(label)) << places[place] << " at step " << step;
            EXPECT_EQ(label->pixmap()->toImage(),
                      (firstRound[{panel.Banners()[static_cast<size_t>(place)].first, place}]))
                << places[place] << " at step " << step;
        }
    }
}

TEST(BannerCarousel, SidePicturesStepAndTheMiddleOpensItsWebLink)
{
    testsupport::GuiApp();
    hometest::UrlRecorder desktop;
    LoadedPanel loaded(AdvBannerPanel::kRotationMs);
    AdvBannerPanel& panel = loaded.panel;
    ASSERT_EQ(3u, panel.Banners().size());
    // Before any step only the middle picture is set.
    EXPECT_TRUE(HasPicture(loaded.Label("middleLabel")));
    EXPECT_FALSE(HasPicture(loaded.Label("leftLabel")));
    const auto start = panel.Banners();

    const QPoint left(90, 92), right(1110 - 90, 92), middle(555, 92);
    Click(&panel, right);
    auto forward = start;
    std::rotate(forward.begin(), forward.begin() + 1, forward.end());
    EXPECT_EQ(forward, panel.Banners());
    EXPECT_EQ(forward[1].second, panel.MiddleLink());
    EXPECT_TRUE(HasPicture(loaded.Label("leftLabel")));

    Click(&panel, left);
    Click(&panel, left);
    auto back = start;
    std::rotate(back.begin(), back.end() - 1, back.end());
    EXPECT_EQ(back, panel.Banners());
    EXPECT_TRUE(desktop.opened.empty());

    Click(&panel, middle);
    ASSERT_EQ(1u, desktop.opened.size());
    EXPECT_EQ(back[1].second, desktop.opened[0].toString());
    EXPECT_EQ("https", desktop.opened[0].scheme());
    EXPECT_TRUE(desktop.opened[0].toString().startsWith(
        QString::fromStdString(ManagerNS::AppEndpoints().Get(ManagerNS::Endpoint::SignIn))));
    testsupport::SaveScreenshot(&panel, "adv_banner");
}

TEST(BannerCarousel, LinksThatAreNotWebAddressesAreNeverOpened)
{
    testsupport::GuiApp();
    hometest::UrlRecorder desktop;
    struct Case
    {
        const char* link;
        bool opened;
    };
    const Case cases[] = {
        {"file:///etc/passwd", false},     {"javascript:alert(1)", false}, {"", false},
        {"smb://127.0.0.1/share", false},  {"https:relative", false},      {"http://127.0.0.1:1/x", true},
        {"https://127.0.0.1:1/a?b=c", true},
    };
    for (const Case& c : cases)
    {
        AdvBannerPanel panel;
        panel.resize(1110, 184);
        panel.show();
        CDownloadReq picture;
        picture.strLocalPath = ORLUTIL::StringHelper::UTF8toW(hometest::WritePicture("banner.png", 750, 180, false));
        panel.__OnBannerImageDone(picture, QString::fromUtf8(c.link));
        desktop.opened.clear();
        Click(&panel, QPoint(555, 92));
        EXPECT_EQ(c.opened ? 1u : 0u, desktop.opened.size()) << c.link;
    }
}

TEST(BannerCarousel, PicturesArrivingAfterThePanelIsGoneAreDropped)
{
    testsupport::GuiApp();
    CAdvBannerManager::Instance()->vecBanners.clear();
    CAdvBannerManager::Instance()->Init();
    ASSERT_TRUE(testsupport::PumpUntil([] { return CAdvBannerManager::Instance()->vecBanners.size() == 3; }));
    // Pictures fetched by this panel come back only after it was destroyed.
    hometest::Lab().Control("POST", "/control/faults",
                            R"({"server":"content","action":"stall","match":"*","ms":300,"count":3})");
    {
        AdvBannerPanel panel;
        panel.ProcessUpdateAdvBanner();
    }
    AdvBannerPanel later;
    later.ProcessUpdateAdvBanner();
    // The second panel's pictures arrive (after the stalled ones), the first
    // panel's callbacks reach nothing.
    EXPECT_TRUE(testsupport::PumpUntil([&] { return later.Banners().size() == 3; }));
    hometest::Lab().Control("DELETE", "/control/faults");
}
