// The image cropper: first selection, zones, moving and resizing (free and with
// a fixed proportion), staying inside the picture, and the cut it returns.
#include <gtest/gtest.h>

#include <QPainter>
#include <memory>

#include "src/GUI/src/cropper/ImageCropper.h"
#include "support/WindowTestKit.h"

namespace
{
// Pictures are passed as images: no pixmap may exist before the application.
std::unique_ptr<ImageCropper> Cropper(const QImage& picture = QImage())
{
    testsupport::GuiApp();
    auto c = std::make_unique<ImageCropper>();
    c->resize(380, 319);
    if (!picture.isNull())
        c->setImage(QPixmap::fromImage(picture));
    c->grab();  // the first paint places the selection
    return c;
}

// Hover (so the zone is known), press, move by `by`, release, as a user does.
void DragFrom(ImageCropper* c, QPoint at, QPoint by, bool halfway = true)
{
    testsupport::SendMouse(c, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    testsupport::SendMouse(c, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    if (halfway)
        testsupport::SendMouse(c, QEvent::MouseMove, at + by / 2, Qt::NoButton, Qt::LeftButton);
    testsupport::SendMouse(c, QEvent::MouseMove, at + by, Qt::NoButton, Qt::LeftButton);
    testsupport::SendMouse(c, QEvent::MouseButtonRelease, at + by, Qt::LeftButton, Qt::NoButton);
}

// A picture whose every pixel tells where it is: red = x / 4, green = y / 2.
QImage Positions(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(x / 4 % 256, y / 2 % 256, 77));
    return img;
}

void ExpectRect(const QRectF& got, const QRectF& want, const char* what)
{
    EXPECT_NEAR(got.x(), want.x(), 0.01) << what;
    EXPECT_NEAR(got.y(), want.y(), 0.01) << what;
    EXPECT_NEAR(got.width(), want.width(), 0.01) << what;
    EXPECT_NEAR(got.height(), want.height(), 0.01) << what;
}

const QRectF kFirst(136.5, 114.5, 107, 90);  // centred on a 380 x 319 widget
}  // namespace

TEST(ImageCropperTest, FirstPaintCentresHalfTheMinimumSize)
{
    auto c = Cropper();
    EXPECT_EQ(c->minimumSize(), QSize(214, 180));
    EXPECT_TRUE(c->hasMouseTracking());
    ExpectRect(c->selection(), kFirst, "first selection");
    EXPECT_TRUE(c->selectedPixmap().isNull()) << "no picture, nothing to cut";
}

TEST(ImageCropperTest, ZonesUseAStrictTenPixelTolerance)
{
    const QRectF r(100, 100, 100, 80);
    const struct
    {
        QPointF p;
        ImageCropper::SelectionZone zone;
    } cases[] = {
        {{50, 50}, ImageCropper::None},        {{150, 140}, ImageCropper::Inside},
        {{110, 140}, ImageCropper::Inside},    {{109, 140}, ImageCropper::Left},
        {{191, 140}, ImageCropper::Right},     {{190, 140}, ImageCropper::Inside},
        {{150, 109}, ImageCropper::Top},       {{150, 171}, ImageCropper::Bottom},
        {{101, 101}, ImageCropper::TopLeft},   {{198, 102}, ImageCropper::TopRight},
        {{102, 178}, ImageCropper::BottomLeft}, {{199, 179}, ImageCropper::BottomRight},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ImageCropper::ZoneOf(r, c.p), c.zone) << c.p.x() << "," << c.p.y();
}

TEST(ImageCropperTest, DragInsideMovesAndCornersResize)
{
    auto c = Cropper();
    DragFrom(c.get(), QPoint(190, 160), QPoint(-30, 20));
    ExpectRect(c->selection(), kFirst.translated(-30, 20), "moved");

    const QRectF moved = c->selection();
    DragFrom(c.get(), moved.bottomRight().toPoint() - QPoint(2, 2), QPoint(25, 15));
    ExpectRect(c->selection(), QRectF(moved.topLeft(), moved.size() + QSizeF(25, 15)), "bottom-right resize");

    const QRectF before = c->selection();
    // The left edge dragged past the right one in one move would leave no width: refused.
    DragFrom(c.get(), QPoint(int(before.left()) + 2, int(before.center().y())), QPoint(int(before.width()) + 40, 0),
             false);
    ExpectRect(c->selection(), before, "collapsed resize");
    // A move that is refused keeps what the drag's last accepted move made.
    DragFrom(c.get(), QPoint(int(before.left()) + 2, int(before.center().y())), QPoint(int(before.width()) + 40, 0));
    ExpectRect(c->selection(), before.adjusted((before.width() + 40) / 2, 0, 0, 0), "half-way resize kept");
}

TEST(ImageCropperTest, FixedProportionFollowsTheBottomEdge)
{
    auto c = Cropper();
    c->setProportion(QSizeF(214, 180));
    c->setProportionFixed(true);
    ExpectRect(c->selection(), kFirst, "107 x 90 already has the proportion");
    DragFrom(c.get(), QPoint(190, int(kFirst.bottom()) - 2), QPoint(0, 18));
    EXPECT_NEAR(c->selection().height(), 108, 0.01);
    EXPECT_NEAR(c->selection().width(), 107 + 18 * 214.0 / 180.0, 0.01);
}

TEST(ImageCropperTest, FixingAnotherProportionReshapesTheSelection)
{
    auto c = Cropper();
    c->setProportion(QSizeF(4, 3));
    c->setProportionFixed(true);
    EXPECT_NEAR(c->selection().width(), 120, 0.01);
    EXPECT_NEAR(c->selection().height(), 90, 0.01);
}

TEST(ImageCropperTest, SelectionStaysInsideThePicture)
{
    // 400 x 200 fits as 380 x 190 at (0, 64).
    auto c = Cropper(Positions(400, 200));
    const QRectF image(0, 64, 380, 190);
    DragFrom(c.get(), QPoint(190, 160), QPoint(500, 500));
    ExpectRect(c->selection(), QRectF(380 - 107, 64 + 190 - 90, 107, 90), "moved into the corner");
    DragFrom(c.get(), QPoint(190 + 120, 160 + 50), QPoint(-900, -900));
    ExpectRect(c->selection(), QRectF(0, 64, 107, 90), "moved into the other corner");
    // A free resize past the picture stops at its edge.
    DragFrom(c.get(), QPoint(105, 64 + 88), QPoint(0, 400));
    ExpectRect(c->selection(), QRectF(0, 64, 107, 190), "resized to the bottom edge");
    EXPECT_TRUE(image.contains(c->selection()));
    // With a fixed proportion a resize that would leave the picture is refused.
    c->setProportion(QSizeF(1, 1));
    c->setProportionFixed(true);
    const QRectF square = c->selection();
    DragFrom(c.get(), (square.bottomRight() - QPointF(2, 2)).toPoint(), QPoint(300, 300));
    ExpectRect(c->selection(), square, "locked resize past the edge");
}

TEST(ImageCropperTest, AFixedProportionHoldsOverLowAndNarrowPictures)
{
    const qreal wanted = 214.0 / 180.0;
    const struct
    {
        const char* what;
        QImage first;  // shown before the proportion is fixed (null: none)
        QImage next;   // shown after it
        QPoint by;     // then a move by this much
    } cases[] = {
        {"low picture, moved", QImage(), Positions(400, 40), QPoint(5, 5)},
        {"narrow picture, moved", QImage(), Positions(40, 400), QPoint(-5, 5)},
        {"a low picture after a wide one", Positions(400, 200), Positions(800, 50), QPoint(0, 0)},
        {"a narrow picture after a wide one, moved", Positions(400, 200), Positions(60, 700), QPoint(30, -30)},
    };
    for (const auto& c : cases)
    {
        auto cropper = Cropper(c.first);
        cropper->setProportion(QSizeF(214, 180));
        cropper->setProportionFixed(true);
        cropper->setImage(QPixmap::fromImage(c.next));
        const QSize fitted = c.next.size().scaled(cropper->size(), Qt::KeepAspectRatio);
        const QRectF image(QPointF((cropper->width() - fitted.width()) / 2, (cropper->height() - fitted.height()) / 2),
                           QSizeF(fitted));
        DragFrom(cropper.get(), cropper->selection().center().toPoint(), c.by);
        const QRectF s = cropper->selection();
        EXPECT_NEAR(s.width() / s.height(), wanted, 1e-3) << c.what << " " << s.width() << "x" << s.height();
        EXPECT_TRUE(image.adjusted(-0.01, -0.01, 0.01, 0.01).contains(s)) << c.what;
        // As large as the picture lets it be on the side that limits it.
        EXPECT_NEAR(qMin(image.width() - s.width(), image.height() - s.height()), 0, 0.01) << c.what;
        const QSize cut = cropper->selectedPixmap().size();
        EXPECT_NEAR(qreal(cut.width()) / cut.height(), wanted, 0.05) << c.what;
    }
}

TEST(ImageCropperTest, CutIsTakenAtThePicturesOwnResolution)
{
    // 760 x 380 fits as 380 x 190 at (0, 64): two picture pixels per screen pixel.
    const QImage source = Positions(760, 380);
    auto c = Cropper(source);
    const QImage cut = c->selectedPixmap().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(cut.size(), QSize(214, 180));
    // The cut measures the picture's offset as (319 - 190) * 0.5 = 64.5:
    // x (136.5 - 0) * 2 = 273, y (114.5 - 64.5) * 2 = 100.
    EXPECT_EQ(cut.pixel(0, 0), source.pixel(273, 100));
    EXPECT_EQ(cut.pixel(213, 179), source.pixel(273 + 213, 100 + 179));
}

TEST(ImageCropperTest, Screenshot)
{
    testsupport::GuiApp();  // registers the pack before the picture is read
    auto c = Cropper(QImage(":/style/style/dj.png"));
    c->setProportion(QSizeF(214, 180));
    c->setProportionFixed(true);
    const QImage shot = testsupport::SaveScreenshot(c.get(), "image_cropper");
    const QImage plain = QImage(":/style/style/dj.png").scaled(380, 214);
    // Outside the selection the picture is shaded; the handles are white.
    const QRgb outside = shot.pixel(20, 60);
    EXPECT_LT(qGray(outside), qGray(plain.pixel(20, 60 - 52)) + 1);
    EXPECT_LT(qGray(outside), 120);
    EXPECT_EQ(QColor(shot.pixel(int(kFirst.x() - 2) + 1, int(kFirst.y() - 2) + 1)), QColor(Qt::white));
    // Above the picture only the background shows (shaded black).
    EXPECT_EQ(QColor(shot.pixel(190, 10)), QColor(0, 0, 0));
}
