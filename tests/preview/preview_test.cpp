// The camera preview widget: frames from a fake engine thread, the idle cost of
// the display step, and the real engine's test-pattern camera.
#include <gtest/gtest.h>

#include <QLabel>
#include <QSet>
#include <QVBoxLayout>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "src/GUI/src/preview/FilterInterface.h"
#include "src/logic/streaming/EngineLibrary.h"
#include "src/logic/streaming/StreamingManager.h"
#include "support/QtWait.h"
#include "support/WindowTestKit.h"

using namespace std::chrono_literals;
using HoskUI::FilterInterface;

namespace
{
// A window holding a label of the given size.
struct Stage
{
    explicit Stage(int width, int height)
    {
        testsupport::GuiApp();
        window = std::make_unique<QWidget>();
        label = new QLabel(window.get());
        label->setGeometry(0, 0, width, height);
        window->resize(width, height);
        window->show();
    }
    std::unique_ptr<QWidget> window;
    QLabel* label = nullptr;
};

// Pixels of a width x height frame of one colour, as the engine sends them
// (B, G, R, A in memory = 0xAARRGGBB words).
std::vector<uint32_t> Frame(int width, int height, uint32_t argb)
{
    return std::vector<uint32_t>(static_cast<size_t>(width) * height, argb);
}

// One InputFrame call made on a thread of its own, as the engine does.
void SendFromEngineThread(FilterInterface& sink, const std::vector<uint32_t>& pixels, int width, int height)
{
    std::thread engine([&] { sink.InputFrame(pixels.data(), static_cast<unsigned>(width) * 4, height); });
    engine.join();
}

QImage Shown(QLabel* label)
{
    return label->pixmap(Qt::ReturnByValue).toImage();
}

bool ShowsColour(QLabel* label, uint32_t argb)
{
    const QImage image = Shown(label);
    return !image.isNull() && image.pixel(0, 0) == argb && image.pixel(image.width() - 1, image.height() - 1) == argb;
}

constexpr uint32_t kRed = 0xffff0000, kGreen = 0xff00ff00, kBlue = 0xff0000ff, kGrey = 0xff808080;
}  // namespace

TEST(CameraPreviewTest, FirstFrameShownAfterTheSecondAtLabelSize)
{
    Stage stage(64, 48);
    FilterInterface preview(stage.label, true);
    EXPECT_TRUE(preview.CanAcceptFrame());
    SendFromEngineThread(preview, Frame(64, 48, kRed), 64, 48);
    testsupport::PumpFor(50ms);
    EXPECT_TRUE(Shown(stage.label).isNull());  // slot 0 is the engine's until a later frame
    SendFromEngineThread(preview, Frame(64, 48, kGreen), 64, 48);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return preview.FramesShown() == 1; }, 5s));
    EXPECT_EQ(preview.Ring().ReadIndex(), 0);
    EXPECT_TRUE(ShowsColour(stage.label, kRed));
    EXPECT_EQ(Shown(stage.label).size(), QSize(64, 48));
}

TEST(CameraPreviewTest, OtherSizesAreStretchedToTheLabel)
{
    Stage stage(80, 40);
    FilterInterface preview(stage.label, true);
    // Left half blue, right half grey, 4 x 4: stretched 20 times across, 10 down.
    std::vector<uint32_t> pixels(16);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            pixels[y * 4 + x] = x < 2 ? kBlue : kGrey;
    SendFromEngineThread(preview, pixels, 4, 4);
    SendFromEngineThread(preview, Frame(4, 4, kRed), 4, 4);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return preview.FramesShown() == 1; }, 5s));
    const QImage image = Shown(stage.label);
    ASSERT_EQ(image.size(), QSize(80, 40));
    EXPECT_EQ(image.pixel(39, 39), kBlue);
    EXPECT_EQ(image.pixel(40, 0), kGrey);
    EXPECT_EQ(image.pixel(79, 20), kGrey);
}

TEST(CameraPreviewTest, HiddenLabelFillsTheRingThenShowsTheNewestWhenVisible)
{
    Stage stage(16, 16);
    FilterInterface preview(stage.label, true);
    stage.label->hide();
    const uint32_t colours[] = {0xff000001, 0xff000002, 0xff000003, 0xff000004, 0xff000005};
    for (uint32_t c : colours)
        SendFromEngineThread(preview, Frame(16, 16, c), 16, 16);
    testsupport::PumpFor(30ms);
    EXPECT_EQ(preview.FramesShown(), 0);
    EXPECT_EQ(preview.Ring().WriteIndex(), 3);  // the fifth frame was dropped
    EXPECT_FALSE(preview.CanAcceptFrame());
    stage.label->show();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return preview.FramesShown() == 1; }, 5s));
    EXPECT_TRUE(ShowsColour(stage.label, colours[2]));
    EXPECT_TRUE(preview.CanAcceptFrame());
}

TEST(CameraPreviewTest, StopCapturingClearsAtOnceAndStartsAgainAtSlotZero)
{
    Stage stage(8, 8);
    FilterInterface preview(stage.label, true);
    for (uint32_t c : {kRed, kGreen, kBlue})
        SendFromEngineThread(preview, Frame(8, 8, c), 8, 8);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return preview.FramesShown() >= 1; }, 5s));
    preview.stopCapturing();
    EXPECT_TRUE(Shown(stage.label).isNull());
    EXPECT_TRUE(preview.CanAcceptFrame());
    EXPECT_EQ(preview.Ring().ReadIndex(), -1);
    SendFromEngineThread(preview, Frame(8, 8, kGrey), 8, 8);
    EXPECT_EQ(preview.Ring().WriteIndex(), 0);
    SendFromEngineThread(preview, Frame(8, 8, kRed), 8, 8);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return ShowsColour(stage.label, kGrey); }, 5s));
}

// Counts the paint events a widget gets.
struct PaintCounter : QObject
{
    explicit PaintCounter(QWidget* watched) { watched->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
    int paints = 0;
};

TEST(CameraPreviewTest, AFrameFillingTheLabelDoesNotRepaintWhatLiesUnderIt)
{
    Stage stage(32, 24);
    PaintCounter under(stage.window.get());
    FilterInterface preview(stage.label, true);
    // Repaints the label and says whether the window under it was painted too.
    auto windowPaintedWithLabel = [&]
    {
        testsupport::PumpFor(30ms);
        under.paints = 0;
        stage.label->repaint();
        return under.paints > 0;
    };
    EXPECT_TRUE(windowPaintedWithLabel()) << "no frame yet: the label is see-through";
    for (uint32_t c : {kRed, kGreen})
        SendFromEngineThread(preview, Frame(32, 24, c), 32, 24);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return preview.FramesShown() == 1; }, 5s));
    EXPECT_FALSE(windowPaintedWithLabel());
    // A larger label leaves part of the old frame's place uncovered until the next frame.
    stage.window->resize(40, 30);
    stage.label->resize(40, 30);
    EXPECT_TRUE(windowPaintedWithLabel());
    SendFromEngineThread(preview, Frame(40, 30, kBlue), 40, 30);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return preview.FramesShown() == 2; }, 5s));
    EXPECT_FALSE(windowPaintedWithLabel());
    preview.stopCapturing();
    EXPECT_TRUE(windowPaintedWithLabel());
}

TEST(CameraPreviewTest, PreferredSizeFollowsTheLabel)
{
    Stage stage(120, 90);
    FilterInterface preview(stage.label, true);
    FilterInterface fixed(stage.label, false);
    auto ask = [](FilterInterface& sink)
    {
        int w = -7, h = -7;
        std::thread engine([&] { sink.GetPreferredSize(&w, &h); });
        engine.join();
        return QSize(w, h);
    };
    EXPECT_EQ(ask(preview), QSize(120, 90));
    stage.label->resize(200, 150);
    EXPECT_EQ(ask(preview), QSize(200, 150));
    EXPECT_EQ(ask(fixed), QSize(-7, -7));  // left untouched: frames at their own size
}

TEST(CameraPreviewTest, RefusedFramesNeverReachTheLabel)
{
    Stage stage(8, 8);
    FilterInterface preview(stage.label, true);
    const auto pixels = Frame(8, 8, kRed);
    std::thread engine(
        [&]
        {
            preview.InputFrame(pixels.data(), 8 * 4, 0);
            preview.InputFrame(pixels.data(), 8 * 4, -1);
            preview.InputFrame(pixels.data(), 8 * 4 + 2, 8);
            preview.InputFrame(nullptr, 8 * 4, 8);
        });
    engine.join();
    testsupport::PumpFor(30ms);
    EXPECT_EQ(preview.Ring().WriteIndex(), -1);
    EXPECT_EQ(preview.DisplaySteps(), 0);
}

// Without frames the display step does not run; with frames it runs about once
// a frame, not once per pass of the event loop.
TEST(CameraPreviewTest, DisplayStepRunsOnlyForFrames)
{
    Stage stage(32, 24);
    FilterInterface preview(stage.label, true);
    testsupport::PumpFor(50ms);  // the show event's step, if any
    const int before = preview.DisplaySteps();
    testsupport::PumpFor(200ms);
    EXPECT_LE(preview.DisplaySteps() - before, 1);

    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread engine(
        [&]
        {
            const auto pixels = Frame(32, 24, kBlue);
            for (int i = 0; i < 200 && !stop.load(); ++i)
            {
                if (preview.CanAcceptFrame())
                {
                    preview.InputFrame(pixels.data(), 32 * 4, 24);
                    sent.fetch_add(1);
                }
                std::this_thread::sleep_for(10ms);
            }
        });
    testsupport::PumpUntil([&] { return sent.load() >= 20; }, 10s);
    stop = true;
    engine.join();
    testsupport::PumpFor(30ms);
    const int steps = preview.DisplaySteps() - before;
    EXPECT_GT(preview.FramesShown(), 0);
    EXPECT_LE(steps, sent.load() + 2);
}

// The engine writes at full speed while the GUI thread shows frames and empties
// the preview; meant for the ThreadSanitizer run as much as for this one.
TEST(CameraPreviewTest, StopCapturingWhileTheEngineWrites)
{
    Stage stage(40, 30);
    FilterInterface preview(stage.label, true);
    std::atomic<bool> stop{false};
    std::thread engine(
        [&]
        {
            std::vector<uint32_t> pixels(40 * 30);
            int w = 0, h = 0;
            for (uint32_t n = 0; !stop.load() && n < 2000000; ++n)
            {
                preview.GetPreferredSize(&w, &h);
                if (!preview.CanAcceptFrame())
                {
                    std::this_thread::yield();
                    continue;
                }
                std::fill(pixels.begin(), pixels.end(), 0xff000000u | (n & 0xffffff));
                preview.InputFrame(pixels.data(), 40 * 4, 30);
            }
        });
    int stops = 0;
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (stops < 50 && std::chrono::steady_clock::now() < until)
    {
        const int shown = preview.FramesShown();
        testsupport::PumpUntil([&] { return preview.FramesShown() > shown; }, 1s);
        preview.stopCapturing();
        ++stops;
        if (stops % 10 == 0)
            stage.label->resize(40 + stops, 30);
    }
    stop = true;
    engine.join();
    EXPECT_GT(preview.FramesShown(), 10);
    const int shown = preview.FramesShown();
    preview.InputFrame(Frame(40, 30, kRed).data(), 40 * 4, 30);
    preview.InputFrame(Frame(40, 30, kRed).data(), 40 * 4, 30);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return preview.FramesShown() > shown; }, 5s));
}

// The real engine's test pattern through the streaming driver into the preview.
TEST(CameraPreviewTest, ShowsTheEngineTestPatternCamera)
{
    ::setenv("MERROW_TEST_CAMERA", "1", 1);
    testsupport::GuiApp();
    QWidget window;
    window.setStyleSheet("background: rgb(45,43,43);");
    auto* layout = new QVBoxLayout(&window);
    auto* label = new QLabel(&window);
    label->setFixedSize(480, 270);
    layout->addWidget(label);
    window.show();

    ManagerNS::CEngineLibrary library(ENGINE_PATH);
    ManagerNS::CStreamingManager manager(library);
    ASSERT_TRUE(manager.Init());
    auto cameras = manager.GetCameraList();
    ASSERT_TRUE(cameras);
    std::string camera;
    for (const auto& info : *cameras)
        if (info.id == "merrow:testpattern")
            camera = info.id;
    ASSERT_EQ(camera, "merrow:testpattern");
    auto preview = std::make_shared<FilterInterface>(label, true);
    ManagerNS::StreamingSetting setting = manager.GetStreamingSetting();
    setting.camera = camera;
    ASSERT_TRUE(manager.ChangeCamera(setting, preview));
    const bool shown = testsupport::PumpUntil([&] { return preview->FramesShown() >= 10; }, 20s);
    manager.RemoveCameraSource();
    manager.UnInit();
    ASSERT_TRUE(shown);
    const QImage screen = testsupport::SaveScreenshot(&window, "camera_preview");
    const QImage frame = Shown(label);
    ASSERT_EQ(frame.size(), QSize(480, 270));  // asked of the engine at the label's size
    // Colour bars: many different colours across the top row.
    QSet<QRgb> colours;
    for (int x = 0; x < frame.width(); x += 8)
        colours.insert(frame.pixel(x, 5));
    EXPECT_GE(colours.size(), 4);
    EXPECT_FALSE(screen.isNull());
}
