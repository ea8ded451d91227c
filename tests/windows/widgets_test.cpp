// The small labels and the picture helpers.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QGraphicsBlurEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QDateTime>
#include <QFile>
#include <QPixmapCache>
#include <QThreadPool>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <vector>

#include "src/GUI/src/base/DragableFrameless.h"
#include "src/GUI/src/res/UiText.h"
#include "src/GUI/src/widgets/AnimatedLabel.h"
#include "src/GUI/src/widgets/BlurLabel.h"
#include "src/GUI/src/widgets/ClickableLabel.h"
#include "src/GUI/src/widgets/ImageHelpers.h"
#include "support/WindowTestKit.h"

namespace
{
// A strip whose frame i (10 pixels wide) is filled with grey level 10 * i; the
// columns past 21 frames are red.
QImage Strip(int width)
{
    QImage strip(width, 12, QImage::Format_ARGB32);
    strip.fill(Qt::red);
    // The inner loop caps x at 210, so the highest frame index is 20 and its grey level is 200.
    // Each pixel's frame is x / 10, and it gets grey 10 * (x / 10); for example, x = 57 is in
    // frame 5 with grey 50, so a red channel of 10 * i marks frame i.
    for (int x = 0; x < qMin(width, 210); ++x)
        for (int y = 0; y < 12; ++y) strip.setPixel(x, y, qRgb(10 * (x / 10), 10 * (x / 10), 10 * (x / 10)));
    return strip;
}

QString WriteFile(const QTemporaryDir& dir, const QString& name, const QImage& img, const char* format)
{
    const QString path = dir.path() + "/" + name;
    // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions returning
    // void; a failed save is reported and the path is still returned. Saving under an existing
    // name overwrites the file, which the replaced-file tests depend on.
    EXPECT_TRUE(img.save(path, format));
    return path;
}
}  // namespace

TEST(ClickableLabelTest, AnyButtonClicksAndThePressStaysWithTheLabel)
{
    testsupport::GuiApp();
    // The label sits on a draggable frameless dialog so the test can check that presses landing on
    // the label do not reach the window's own drag handling.
    DragableFramelessDialog window(nullptr);
    window.resize(200, 100);
    window.move(100, 100);
    // Parented to the window, so the window deletes it; the geometry spans x 10..130 and y 10..50
    // in window coordinates.
    auto* label = new ClickableLabel(&window);
    label->setGeometry(10, 10, 120, 40);
    window.show();
    int clicks = 0;
    QObject::connect(label, &ClickableLabel::clicked, [&] { ++clicks; });
    // (20, 20) lies inside the label, so each of the three buttons must produce exactly one click
    // for a total of 3.
    for (Qt::MouseButton b : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton})
    {
        // The press carries the button both as the changed button and in the held-buttons state;
        // the release below passes NoButton as the state.
        testsupport::SendMouse(&window, QEvent::MouseButtonPress, QPoint(20, 20), b, b);
        testsupport::SendMouse(&window, QEvent::MouseButtonRelease, QPoint(20, 20), b, Qt::NoButton);
    }
    EXPECT_EQ(clicks, 3);
    // A drag that starts on the label does not move its frameless window.
    testsupport::Drag(&window, QPoint(20, 20), QPoint(120, 80));
    EXPECT_EQ(window.pos(), QPoint(100, 100));
    // Plain text means any markup in the label's text is shown literally rather than rendered.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST(BlurLabelTest, EffectOnlyForAPositiveRadius)
{
    testsupport::GuiApp();
    // Both a negative and a zero radius are expected to leave the label without any graphics
    // effect.
    for (int radius : {-1, 0})
    {
        BlurLabel label(nullptr, radius);
        EXPECT_EQ(label.graphicsEffect(), nullptr) << radius;
    }
    BlurLabel label(nullptr, 5);
    // qobject_cast yields null for a missing effect and for one of another type, so the ASSERT
    // catches both.
    auto* blur = qobject_cast<QGraphicsBlurEffect*>(label.graphicsEffect());
    ASSERT_NE(blur, nullptr);
    EXPECT_EQ(blur->blurRadius(), 5);
    EXPECT_EQ(blur->blurHints(), QGraphicsBlurEffect::PerformanceHint);
    // The effect's parent is the label, so it is destroyed along with the label.
    EXPECT_EQ(blur->parent(), &label);
}

// Under the camera preview the label is repainted at the frame rate: a picture
// is blurred once, not by a live effect on every repaint.
TEST(BlurLabelTest, APictureIsShownBlurredWithoutALiveEffect)
{
    testsupport::GuiApp();
    QTemporaryDir dir;
    // Black on the left and white from x = 100 onward gives one sharp vertical edge for measuring
    // blur.
    QImage halves(200, 100, QImage::Format_RGB32);
    halves.fill(Qt::black);
    for (int y = 0; y < 100; ++y)
        for (int x = 100; x < 200; ++x) halves.setPixel(x, y, qRgb(255, 255, 255));
    const QString path = WriteFile(dir, "halves.png", halves, "PNG");
    // Radius 0 is the control case: the same pixel must stay exactly black.
    for (int radius : {0, 8})
    {
        BlurLabel label(nullptr, radius);
        label.resize(200, 100);
        label.show();
        ASSERT_TRUE(label.SetImage(path));
        EXPECT_EQ(label.graphicsEffect(), nullptr) << radius;
        // The ReturnByValue overload hands back a copy of the label's current pixmap.
        const QImage shown = label.pixmap(Qt::ReturnByValue).toImage();
        ASSERT_EQ(shown.size(), QSize(200, 100));
        // Just left of the edge: black when sharp, lifted by the white half when blurred.
        const int grey = qGray(shown.pixel(98, 50));
        if (radius == 0)
            EXPECT_EQ(grey, 0);
        else
            EXPECT_GT(grey, 20) << "not blurred";
        // After a resize, the picture is expected to be redrawn at exactly the new 240x100 size.
        label.resize(240, 100);
        EXPECT_EQ(label.pixmap(Qt::ReturnByValue).size(), QSize(240, 100)) << radius;
        // Without a picture again, the label's own background is blurred live.
        EXPECT_FALSE(label.SetImage("/nonexistent/picture.png"));
        label.resize(250, 100);
        EXPECT_EQ(label.graphicsEffect() != nullptr, radius > 0) << radius;
    }
}

TEST(BlurLabelTest, KeepsThePictureScaledAndAFailedLoadClearsOnResize)
{
    testsupport::GuiApp();
    BlurLabel label(nullptr, 0);
    label.resize(160, 90);
    label.show();  // a hidden label gets its resize events only when shown
    ASSERT_TRUE(label.SetImage(":/style/style/dj.png"));
    // The test expects the picture stretched to exactly the label's size, whatever its own aspect
    // ratio.
    EXPECT_EQ(label.pixmap(Qt::ReturnByValue).size(), QSize(160, 90));
    label.resize(300, 100);
    EXPECT_EQ(label.pixmap(Qt::ReturnByValue).size(), QSize(300, 100));

    EXPECT_FALSE(label.SetImage("/nonexistent/picture.png"));
        EXPECT_EQ(label.pixmap(Qt::ReturnByValue).size(), QSize(300, 100)) << "the old picture stays until the next resize";
    label.resize(310, 100);
    // The label's new size shows the picture is gone: the failed load took effect at this resize.
    EXPECT_TRUE(label.pixmap(Qt::ReturnByValue).isNull());
}

TEST(BlurLabelTest, TheSameUnchangedFileIsNotReadAgain)
{
    testsupport::GuiApp();
    QTemporaryDir dir;
    // 64x36 is smaller than the 160x90 label, so the picture is scaled up to fill it.
    QImage red(64, 36, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString path = WriteFile(dir, "cover.png", red, "PNG");
    BlurLabel label(nullptr, 5);
    label.resize(160, 90);
    label.show();
    ASSERT_TRUE(label.SetImage(path));
    // A cacheKey identifies pixmap data; an equal key after the second SetImage means nothing was
    // read or rendered again.
    const qint64 shown = label.pixmap(Qt::ReturnByValue).cacheKey();
    ASSERT_TRUE(label.SetImage(path));
    EXPECT_EQ(label.pixmap(Qt::ReturnByValue).cacheKey(), shown) << "the rendered picture is kept";

    // The same path with new content (a new cover saved over the old one).
    QImage blue(64, 36, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    WriteFile(dir, "cover.png", blue, "PNG");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The modification time is pushed ten seconds ahead so it differs from the first save even if
    // the rewrite happens within the filesystem's timestamp resolution.
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(10), QFileDevice::FileModificationTime));
    file.close();
    ASSERT_TRUE(label.SetImage(path));
    EXPECT_NE(label.pixmap(Qt::ReturnByValue).cacheKey(), shown);
    // (80, 45) is the centre of 160x90, far from the edges, so the 5-pixel blur leaves it blue;
    // the thresholds tolerate blur and scaling softening.
    const QColor middle(label.pixmap(Qt::ReturnByValue).toImage().pixel(80, 45));
    EXPECT_TRUE(middle.blue() > 200 && middle.red() < 50) << middle.name().toStdString();

    // Another file, then the first again: each is read.
    const qint64 blueKey = label.pixmap(Qt::ReturnByValue).cacheKey();
    ASSERT_TRUE(label.SetImage(":/style/style/dj.png"));
    ASSERT_TRUE(label.SetImage(path));
    // After another file, the first path gets a new key, so the test expects only the most recent
    // file to be remembered.
    EXPECT_NE(label.pixmap(Qt::ReturnByValue).cacheKey(), blueKey);
}

TEST(AnimatedLabelTest, CutsEqualFramesAndDropsTheRemainder)
{
    testsupport::GuiApp();
    QTemporaryDir dir;
    // 210 splits into 21 frames of 10 pixels; 215 / 21 is also 10 in integer division, leaving 5
    // red columns that must be dropped.
    for (int width : {210, 215})
    {
        const QString path = WriteFile(dir, QString("strip%1.png").arg(width), Strip(width), "PNG");
        AnimatedLabel label;
        label.Start(path, 21);
        ASSERT_EQ(label.FrameCount(), 21);
        for (int i = 0; i < 21; ++i)
        {
            const QImage frame = label.Frame(i).toImage();
            ASSERT_EQ(frame.size(), QSize(10, 12)) << width << " frame " << i;
            // Column 9 is the last of frame i. A cut at a fractional width such as 215 / 21 =
            // 10.24 would drift into the next slice, and its red channel would no longer equal 10
            // * i.
            EXPECT_EQ(qRed(frame.pixel(9, 0)), 10 * i) << "frame " << i << " is not its own slice";
        }
        // Frame 0 is displayed on Start and the index already points at the next frame, 1.
        EXPECT_EQ(label.CurrentIndex(), 1) << "the first frame shows at once";
    }
    AnimatedLabel missing;
    missing.Start(dir.path() + "/none.png", 21);
    // A missing file still reports the requested count of 21, but every frame is a null pixmap.
    EXPECT_EQ(missing.FrameCount(), 21);
    EXPECT_TRUE(missing.Frame(0).isNull());
}

// Frames are kept for the next start of the same animation; a file replaced
// under the same name (a fresh download) is read again.
TEST(AnimatedLabelTest, AReplacedFileIsReadAgain)
{
    testsupport::GuiApp();
    QTemporaryDir dir;
    const QString path = WriteFile(dir, "gift.png", Strip(210), "PNG");
    AnimatedLabel first;
    first.Start(path, 21);
    AnimatedLabel again;
    again.Start(path, 21);
    ASSERT_EQ(again.FrameCount(), 21);
    // The second label gets frame 5 (red 50) from the frames the first start kept.
    EXPECT_EQ(qRed(again.Frame(5).toImage().pixel(0, 0)), 50);

    QImage blue(420, 12, QImage::Format_ARGB32);
    blue.fill(Qt::blue);
    WriteFile(dir, "gift.png", blue, "PNG");
    AnimatedLabel replaced;
    replaced.Start(path, 21);
    ASSERT_EQ(replaced.FrameCount(), 21);
    const QImage frame = replaced.Frame(5).toImage();
    // 420 / 21 = 20-pixel frames, unlike the 10-pixel frames kept before, so this size proves the
    // replaced file was read again.
    EXPECT_EQ(frame.size(), QSize(20, 12));
    EXPECT_EQ(frame.pixel(0, 0), QColor(Qt::blue).rgb());
    // The other frame count of the same file is cut on its own.
    AnimatedLabel fewer;
    fewer.Start(path, 7);
    EXPECT_EQ(fewer.FrameCount(), 7);
    // The same file cut into 7 frames gives 420 / 7 = 60 pixels per frame.
    EXPECT_EQ(fewer.Frame(0).width(), 60);
}

// The frames stay when the pixmap cache lets go of everything (it does under
// load): a busy show does not read the strip again.
TEST(AnimatedLabelTest, FramesOutliveThePixmapCache)
{
    testsupport::GuiApp();
    QTemporaryDir dir;
    const QString path = WriteFile(dir, "kept.png", Strip(210), "PNG");
    AnimatedLabel first;
    first.Start(path, 21);
    // Clearing the global pixmap cache must not lose the frames: the matching cacheKeys below show
    // they are held outside QPixmapCache.
    QPixmapCache::clear();
    AnimatedLabel again;
    again.Start(path, 21);
    ASSERT_EQ(again.FrameCount(), 21);
    for (int i = 0; i < 21; ++i) EXPECT_EQ(again.Frame(i).cacheKey(), first.Frame(i).cacheKey()) << "frame " << i;
}

// A strip read ahead is there for its first start; one that does not load is not kept.
TEST(AnimatedLabelTest, PreloadKeepsTheFramesForTheFirstStart)
{
    testsupport::GuiApp();
    QTemporaryDir dir;
    const QString path = WriteFile(dir, "ahead.png", Strip(210), "PNG");
    ASSERT_FALSE(AnimatedLabel::IsKept(path, 21));
    // Preload returns at once; the test then pumps events until the frames are reported kept.
    AnimatedLabel::Preload(path, 21);
    AnimatedLabel::Preload(dir.path() + "/none.png", 21);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return AnimatedLabel::IsKept(path, 21); }));
    // Frames are kept per path and frame count, so a count of 7 is not covered by the 21-frame
    // preload.
    EXPECT_FALSE(AnimatedLabel::IsKept(path, 7));
    AnimatedLabel label;
    label.Start(path, 21);
    ASSERT_EQ(label.FrameCount(), 21);
    EXPECT_EQ(qRed(label.Frame(5).toImage().pixel(9, 0)), 50);
    // Waiting for the pool and then delivering posted events ensures the missing file's preload
    // has finished before checking that it was not kept.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(AnimatedLabel::IsKept(dir.path() + "/none.png", 21));
}

TEST(AnimatedLabelTest, IndexCarriesOverAndTicksStepOneFrame)
{
    testsupport::GuiApp();
    QTemporaryDir dir;
    const QString strip = WriteFile(dir, "strip.png", Strip(210), "PNG");
    AnimatedLabel label;
    label.Start(strip, 21);
    // Four ticks from index 1 give 5.
    for (int i = 0; i < 4; ++i) label.changeImage();
    EXPECT_EQ(label.CurrentIndex(), 5);
    // Restarted with the same count: the frame at the kept index shows first.
    label.Start(strip, 21);
    EXPECT_EQ(label.CurrentIndex(), 6);
    EXPECT_EQ(label.pixmap(Qt::ReturnByValue).toImage(), label.Frame(5).toImage());
    // A shorter strip wraps the index to its first frame.
    label.Start(strip, 3);
    EXPECT_EQ(label.CurrentIndex(), 1);
    label.Start(strip, 21);
    EXPECT_FALSE(label.IsTicking()) << "a label never shown plays nothing";
    label.show();
    // One timer connection after several starts: every tick moves one frame.
    std::vector<int> seen{label.CurrentIndex()};
    ASSERT_TRUE(testsupport::PumpUntil(
        [&]
        {
            if (label.CurrentIndex() != seen.back())
                seen.push_back(label.CurrentIndex());
            return seen.size() >= 4;
        },
        std::chrono::seconds(20)));
    // Adding 21 before the modulo keeps the step non-negative across the wrap: 20 to 0 gives (0 -
    // 20 + 21) % 21 = 1. A doubled timer connection would show steps of 2.
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ((seen[i] - seen[i - 1] + 21) % 21, 1);

    // Hidden, directly or with the window it sits in, the strip stops; shown again it goes on.
    label.hide();
    EXPECT_FALSE(label.IsTicking());
    const int stoppedAt = label.CurrentIndex();
    // After 250 ms of events the index is expected to be unchanged while the label is hidden.
    testsupport::PumpFor(std::chrono::milliseconds(250));
    EXPECT_EQ(label.CurrentIndex(), stoppedAt);
    label.show();
    EXPECT_TRUE(label.IsTicking());
    ASSERT_TRUE(testsupport::PumpUntil([&] { return label.CurrentIndex() != stoppedAt; }, std::chrono::seconds(20)));
    QWidget window;
    // Owned by the plain window; it starts ticking only when the window is shown and stops when
    // the window is hidden.
    auto* inner = new AnimatedLabel(&window);
    inner->Start(strip, 21);
    window.show();
    EXPECT_TRUE(inner->IsTicking());
    window.hide();
    EXPECT_FALSE(inner->IsTicking());
    window.show();
    EXPECT_TRUE(inner->IsTicking());
}

TEST(ImageFilesTest, ANameThatLiesAboutTheFormatStillLoads)
{
    testsupport::GuiApp();
    QTemporaryDir dir;
    QImage picture(16, 8, QImage::Format_RGB32);
    picture.fill(QColor(0, 128, 255));
    const struct
    {
        const char* name;
        const char* realFormat;
        bool loads;
    } cases[] = {
        {"png_named.jpg", "PNG", true},  {"jpeg_named.png", "JPG", true}, {"png_named.JPG", "PNG", true},
        {"jpeg_named.JPG", "JPG", true}, {"true.jpg", "JPG", true},       {"true.png", "PNG", true},
    };
    for (const auto& c : cases)
    {
        // The format is given explicitly, so the bytes on disk can differ from what the name
        // suggests.
        const QString path = WriteFile(dir, c.name, picture, c.realFormat);
        EXPECT_EQ(LoadPixmapFile(path).size(), QSize(16, 8)) << c.name;
        EXPECT_EQ(LoadImageFile(path).size(), QSize(16, 8)) << c.name;
    }
    QFile junk(dir.path() + "/junk.jpg");
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a picture");
    junk.close();
    // Text bytes under a .jpg name, and a missing file below, both yield null results.
    EXPECT_TRUE(LoadPixmapFile(junk.fileName()).isNull());
    EXPECT_TRUE(LoadImageFile(dir.path() + "/missing.png").isNull());
}

TEST(SpendLevelIconTest, CutsTheBadgeOfTheLevel)
{
    testsupport::GuiApp();
    const QImage strip(":/style/style/spend_level.png");
    // 1120 = 40 badges x 28 pixels.
    ASSERT_EQ(strip.size(), QSize(1120, 14));
    const struct
    {
        int level;
        int width;  // 0: null pixmap
    } cases[] = {{-1, 0}, {0, 0}, {1, 29}, {2, 29}, {39, 29}, {40, 28}, {41, 0}, {1000, 0}};
    for (const auto& c : cases)
    {
        const QPixmap icon = GetSpendLevelIcon(c.level);
        if (c.width == 0)
        {
            EXPECT_TRUE(icon.isNull()) << "level " << c.level;
            continue;
        }
        ASSERT_EQ(icon.size(), QSize(c.width, 14)) << "level " << c.level;
        // Both sides are converted to ARGB32, so only pixel values are compared, not storage
        // formats.
        EXPECT_EQ(icon.toImage().convertToFormat(QImage::Format_ARGB32),
                  strip.copy(28 * (c.level - 1), 0, c.width, 14).convertToFormat(QImage::Format_ARGB32))
            << "level " << c.level;
        // The 29th column is the next badge's clear column: no neighbour's edge.
        if (c.width == 29)
        {
            // Icon column 28 is strip column 28 x level, the first column of the next badge, which
            // must be fully transparent.
            for (int y = 0; y < 14; ++y) EXPECT_EQ(qAlpha(icon.toImage().pixel(28, y)), 0) << "level " << c.level;
        }
    }
}

// The labels and badges together, for people to look at.
TEST(SmallWidgetsScreenshot, Panel)
{
    testsupport::LoadStringTablesOnce();
    QWidget panel;
    panel.setObjectName("panel");
    panel.setStyleSheet("QWidget#panel{background-color: rgb(45, 43, 43);} QLabel{color: white;}");
    // WA_StyledBackground is what makes a plain QWidget paint its style-sheet background.
    panel.setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(&panel);
    for (int row = 0; row < 2; ++row)
    {
        auto* levels = new QHBoxLayout;
        levels->setSpacing(4);
        // Row 0 holds levels 1 to 20 and row 1 holds levels 21 to 40, covering all 40 badges.
        for (int level = row * 20 + 1; level <= row * 20 + 20; ++level)
        {
            auto* badge = new QLabel;
            badge->setPixmap(GetSpendLevelIcon(level));
            levels->addWidget(badge);
        }
        levels->addStretch();
        column->addLayout(levels);
    }
    auto* line = new QHBoxLayout;
    auto* blur = new BlurLabel(nullptr, 5);
    blur->setFixedSize(256, 144);
    line->addWidget(blur);
    auto* animation = new AnimatedLabel;
    animation->setFixedSize(188, 188);
    line->addWidget(animation);
    auto* text = new QVBoxLayout;
    auto* clickable = new ClickableLabel;
    clickable->setText(TextNS::trans("Start Streaming") + " / " + TextNS::trans("Account balance"));
    text->addWidget(clickable);
    auto* badge = new QLabel;
    badge->setPixmap(QPixmap(":/style/style/family_badge_3.png"));
    text->addWidget(badge);
    auto* live = new QLabel;
    live->setPixmap(QPixmap(":/style/style/ic_live.png"));
    text->addWidget(live);
    line->addLayout(text);
    column->addLayout(line);
    panel.resize(900, 300);
    panel.show();
    // A short pump lets the layout give each label its size before the picture and animation are
    // set.
    testsupport::PumpFor(std::chrono::milliseconds(10));
    ASSERT_TRUE(blur->SetImage(":/style/style/dj.png"));
    animation->Start(":/style/style/gift_animation_lvl4.png", 21);
    for (int i = 0; i < 8; ++i) animation->changeImage();
    const QImage shot = testsupport::SaveScreenshot(&panel, "small_widgets");
    const QColor background(45, 43, 43);
    // (2, 2) falls in the layout's margin, where only the panel background is painted.
    EXPECT_EQ(QColor(shot.pixel(2, 2)), background);
    // Every picture is drawn where its label sits (none is left as background).
    auto* firstBadge = panel.findChildren<QLabel*>().value(0);
    for (QWidget* w : {static_cast<QWidget*>(blur), static_cast<QWidget*>(animation), static_cast<QWidget*>(badge),
                       static_cast<QWidget*>(live), static_cast<QWidget*>(firstBadge)})
    {
        // The widget's rectangle is mapped into panel coordinates to match the screenshot.
        const QRect at(w->mapTo(&panel, QPoint(0, 0)), w->size());
        int painted = 0;
        // Every second pixel in both directions is sampled; a single non-background sample is
        // enough to pass.
        for (int y = at.top(); y <= at.bottom(); y += 2)
            for (int x = at.left(); x <= at.right(); x += 2)
                painted += QColor(shot.pixel(x, y)) != background ? 1 : 0;
        EXPECT_GT(painted, 0) << w->metaObject()->className() << " at " << at.x() << "," << at.y();
    }
}
