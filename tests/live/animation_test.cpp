// The gift animation overlay: which banners play, the picture's and the end's
// timing, a second start restarting the clock.
#include <gtest/gtest.h>

#include <QLabel>
#include <chrono>

#include "LiveTestSupport.h"
#include "src/GUI/src/live/GiftAnimationWidget.h"
#include "src/GUI/src/widgets/AnimatedLabel.h"
#include "src/app/path/PathManager.h"

namespace
{
using Clock = std::chrono::steady_clock;

// Milliseconds from `start` to now on the steady clock, which changes to the wall clock do not
// move.
long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}
}  // namespace

TEST(GiftAnimation, LevelsBelowThreePlayNothing)
{
    testsupport::GuiApp();
    // SpriteFor gives nothing below level 3, its own sprite for level 3, and the level-4 sprite
    // for 4 and above (7 here).
    EXPECT_EQ(GiftAnimationWidget::SpriteFor(-1), "");
    EXPECT_EQ(GiftAnimationWidget::SpriteFor(2), "");
    EXPECT_EQ(GiftAnimationWidget::SpriteFor(3), ":/style/style/gift_animation_lvl3.png");
    EXPECT_EQ(GiftAnimationWidget::SpriteFor(4), ":/style/style/gift_animation_lvl4.png");
    EXPECT_EQ(GiftAnimationWidget::SpriteFor(7), ":/style/style/gift_animation_lvl4.png");
    QWidget host;
    host.resize(300, 300);
    auto* overlay = new GiftAnimationWidget(&host);
    host.show();
    EXPECT_FALSE(overlay->isVisible());
    // Both levels are below three: neither call shows the overlay or loads a sprite.
    overlay->StartAnimation(2, 8);
    overlay->StartAnimation(-1, 8);
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_EQ(overlay->AnimationLabel()->FrameCount(), 0) << "no sprite was loaded";
}

TEST(GiftAnimation, PictureAfterOneAndAHalfSecondsEverythingGoneAfterFour)
{
    testsupport::GuiApp();
    QWidget host;
    host.setStyleSheet("background: white;");
    host.resize(300, 300);
    auto* overlay = new GiftAnimationWidget(&host);
    overlay->move(56, 56);
    host.show();
    const Clock::time_point start = Clock::now();
    // The second argument picks the picture later fetched as "4/8" with type 5.
    overlay->StartAnimation(3, 8);
    ASSERT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->AnimationLabel()->geometry(), QRect(0, 0, 188, 188));
    EXPECT_EQ(overlay->AnimationLabel()->FrameCount(), GiftAnimationWidget::kFrameCount);
    EXPECT_TRUE(overlay->AnimationLabel()->IsTicking());
    EXPECT_FALSE(overlay->AvatarLabel()->isVisible());
    // Requests the same picture and waits for its answer; answers for one address come in order,
    // so the overlay's own callback has run.
    ASSERT_TRUE(livetest::WaitForPicture(5, "4/8"));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return overlay->AvatarLabel()->isVisible(); }));
    // Lets the measured time fall up to 5 ms short of the delay.
    EXPECT_GE(MsSince(start), GiftAnimationWidget::kPictureDelayMs - 5);
    // The 110-pixel picture centred in the 188-pixel sprite: (188 - 110) / 2 = 39 on each axis.
    EXPECT_EQ(overlay->AvatarLabel()->geometry(), QRect(39, 39, 110, 110));
    EXPECT_FALSE(overlay->AvatarLabel()->pixmap(Qt::ReturnByValue).isNull());
    testsupport::SaveScreenshot(&host, "gift_animation");
    // At kHideDelayMs the whole overlay hides and the sprite stops ticking.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !overlay->isVisible(); }));
    EXPECT_GE(MsSince(start), GiftAnimationWidget::kHideDelayMs - 5);
    EXPECT_TRUE(overlay->AvatarLabel()->isHidden());
    EXPECT_TRUE(overlay->AnimationLabel()->isHidden());
    EXPECT_FALSE(overlay->AnimationLabel()->IsTicking()) << "a hidden sprite does not tick";
}

TEST(GiftAnimation, SecondStartRestartsTheClock)
{
    testsupport::GuiApp();
    QWidget host;
    host.resize(300, 300);
    auto* overlay = new GiftAnimationWidget(&host);
    host.show();
    overlay->StartAnimation(4, 8);
    // 800 ms is before the 1.5 s picture time, but a slow loop can overshoot; the picture check
    // after the second start runs only if the picture had not shown yet.
    testsupport::PumpFor(std::chrono::milliseconds(800));
    const bool pictureShownYet = overlay->AvatarLabel()->isVisible();
    const Clock::time_point second = Clock::now();
    overlay->StartAnimation(3, 9);
    // The first start's timers would show the picture at 1.5 s and end it all
    // at 4 s after the first start; both now count from the second.
    if (!pictureShownYet)
    {
        ASSERT_TRUE(testsupport::PumpUntil([&] { return overlay->AvatarLabel()->isVisible(); }));
        EXPECT_GE(MsSince(second), GiftAnimationWidget::kPictureDelayMs - 5);
    }
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !overlay->isVisible(); }));
    EXPECT_GE(MsSince(second), GiftAnimationWidget::kHideDelayMs - 5);
    // The second gift's picture, not the first's.
    QString second9;
    // Both pictures are fetched so the shown one can be told apart from the first gift's.
    ASSERT_TRUE(livetest::WaitForPicture(5, "4/9", &second9));
    QString first8;
    ASSERT_TRUE(livetest::WaitForPicture(5, "4/8", &first8));
    const QImage shown = overlay->AvatarLabel()->pixmap(Qt::ReturnByValue).toImage();
    ASSERT_FALSE(shown.isNull());
    // The lab's large pictures (192 pixels) are fitted into the 110-pixel label.
    const auto fitted = [](const QString& file)
    { return QPixmap(file).scaled(110, 110, Qt::KeepAspectRatio, Qt::SmoothTransformation).toImage(); };
    // Scaling both candidates the same way lets exact image equality decide which gift's picture
    // is shown.
    EXPECT_EQ(shown.size(), QSize(110, 110));
    EXPECT_EQ(shown, fitted(second9));
    // Not the first gift's picture: the second start replaced what the overlay fetches.
    EXPECT_NE(shown, fitted(first8));
}
