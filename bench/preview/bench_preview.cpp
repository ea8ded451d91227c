// Cost of the camera preview on the GUI thread. The engine's test-pattern
// camera runs at 30 fps into a 640x360 label shown by the preview widget; next
// to it, in the same run and on the same engine frames, a plain QLabel is fed
// by a QTimer at 30 fps from the newest frame the engine handed over (a mutex
// and a copy), as one would write it without a ring. Each repetition runs both
// phases back to back, in alternating order.
//
// Counters: GUI-thread CPU in percent of one core for each, their ratio, frames
// shown per second, and the age of every frame when it was painted (time since
// the engine delivered it) in frame periods: mean and worst.
//
// BM_IdleProgram: the settings dialog open on its audio page and the preview
// on a visible label, the engine loaded, no camera: the whole process's CPU in
// percent while the event loop waits.
//
// CORVANE_BENCH_PREVIEW_SECONDS sets the length of each phase (default 5).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <QEvent>
#include <QEventLoop>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "src/GUI/src/common/CommonDialog.h"
#include "src/GUI/src/preview/FilterInterface.h"
#include "src/GUI/src/setting/SettingWidget.h"
#include "src/logic/streaming/EngineLibrary.h"
#include "src/logic/streaming/StreamingManager.h"

namespace
{
constexpr int kWidth = 640, kHeight = 360;
constexpr double kFramePeriodMs = 1000.0 / 30;
const char kTestCamera[] = "merrow:testpattern";

int PhaseSeconds()
{
    const char* text = std::getenv("CORVANE_BENCH_PREVIEW_SECONDS");
    const int seconds = text ? std::atoi(text) : 5;
    return seconds > 0 && seconds <= 300 ? seconds : 5;
}

int64_t NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

double ProcessCpuSeconds()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

void RunLoopFor(std::chrono::milliseconds span)
{
    QTimer stop;
    stop.setSingleShot(true);
    QEventLoop loop;
    QObject::connect(&stop, &QTimer::timeout, &loop, &QEventLoop::quit);
    stop.start(span);
    loop.exec();
}

// Frame ages at paint time, in milliseconds.
struct Ages
{
    std::vector<double> ms;
    double Mean() const
    {
        double sum = 0;
        for (double v : ms)
            sum += v;
        return ms.empty() ? 0 : sum / ms.size();
    }
    double Worst() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

// The preview widget, with the time each slot of its ring was filled. The slot
// a frame goes to is the one after the last written (the ring drops a frame
// instead of writing elsewhere, and a dropped frame's stamp lands on the slot
// already shown, which is not shown again).
class StampedPreview : public HoskUI::FilterInterface
{
public:
    using FilterInterface::FilterInterface;
    void InputFrame(const void* pixels, unsigned bytesPerRow, int height) override
    {
        const int next = (Ring().WriteIndex() + 1) % HoskUI::CFrameRing::kSlots;
        stamps[static_cast<size_t>(next)].store(NowUs(), std::memory_order_relaxed);
        FilterInterface::InputFrame(pixels, bytesPerRow, height);
    }
    std::array<std::atomic<int64_t>, HoskUI::CFrameRing::kSlots> stamps{};
};

// The plain way: the engine's newest frame under a mutex, copied out by a timer.
class LatestFrameSink : public nsStreamSDK::SourceFilterInterface
{
public:
    void InputFrame(const void* pixels, unsigned bytesPerRow, int height) override
    {
        if (!pixels || height <= 0 || bytesPerRow % 4 != 0)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pixels.assign(static_cast<const unsigned char*>(pixels),
                        static_cast<const unsigned char*>(pixels) + static_cast<size_t>(bytesPerRow) * height);
        m_width = static_cast<int>(bytesPerRow / 4);
        m_height = height;
        m_stampUs = NowUs();
        ++m_serial;
    }
    void GetPreferredSize(int* width, int* height) override
    {
        *width = kWidth;
        *height = kHeight;
    }
    // A copy of the newest frame when it is newer than `serial`.
    bool Take(int64_t& serial, QImage& image, int64_t& stampUs)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_serial == serial || m_pixels.empty())
            return false;
        serial = m_serial;
        stampUs = m_stampUs;
        image = QImage(m_pixels.data(), m_width, m_height, m_width * 4, QImage::Format_ARGB32).copy();
        return true;
    }

private:
    std::mutex m_mutex;
    std::vector<unsigned char> m_pixels;
    int m_width = 0, m_height = 0;
    int64_t m_stampUs = 0;
    int64_t m_serial = 0;
};

// Calls `onPaint` after each paint of the label.
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(std::function<void()> onPaint) : m_onPaint(std::move(onPaint)) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            m_onPaint();
        return false;
    }

private:
    std::function<void()> m_onPaint;
};

struct Stage
{
    Stage()
    {
        auto* layout = new QVBoxLayout(&window);
        label = new QLabel(&window);
        label->setFixedSize(kWidth, kHeight);
        layout->addWidget(label);
        window.show();
    }
    QWidget window;
    QLabel* label;
};

ManagerNS::CEngineLibrary& Engine()
{
    static ManagerNS::CEngineLibrary library(ENGINE_PATH);
    return library;
}

struct PhaseResult
{
    double cpuPercent = 0;
    double framesPerSecond = 0;
    Ages ages;
};

void StartTestCamera(ManagerNS::CStreamingManager& manager, const ManagerNS::CStreamingManager::FilterPtr& sink)
{
    ManagerNS::StreamingSetting setting = manager.GetStreamingSetting();
    setting.camera = kTestCamera;
    manager.ChangeCamera(setting, sink);
}

// A second for the camera to open and the first frames, then `seconds` of the
// event loop: GUI-thread CPU, and frames per second from the count `shown`.
void Measure(int seconds, const std::function<int()>& shown, PhaseResult& result)
{
    RunLoopFor(std::chrono::milliseconds(1000));
    const int shownBefore = shown();
    result.ages.ms.clear();
    const double cpu0 = ThreadCpuSeconds();
    const int64_t t0 = NowUs();
    RunLoopFor(std::chrono::seconds(seconds));
    const double wall = (NowUs() - t0) / 1e6;
    result.cpuPercent = 100.0 * (ThreadCpuSeconds() - cpu0) / wall;
    result.framesPerSecond = (shown() - shownBefore) / wall;
}

PhaseResult RunPreview(ManagerNS::CStreamingManager& manager, int seconds)
{
    Stage stage;
    auto preview = std::make_shared<StampedPreview>(stage.label, true);
    PhaseResult result;
    int lastShown = 0;
    PaintWatch watch(
        [&]
        {
            if (preview->FramesShown() == lastShown)
                return;
            lastShown = preview->FramesShown();
            const int slot = preview->Ring().ReadIndex();
            if (slot >= 0)
                result.ages.ms.push_back((NowUs() - preview->stamps[static_cast<size_t>(slot)].load()) / 1000.0);
        });
    stage.label->installEventFilter(&watch);
    StartTestCamera(manager, preview);
    Measure(seconds, [&] { return preview->FramesShown(); }, result);
    manager.RemoveCameraSource();
    stage.label->removeEventFilter(&watch);
    return result;
}

PhaseResult RunTimerLabel(ManagerNS::CStreamingManager& manager, int seconds)
{
    Stage stage;
    auto sink = std::make_shared<LatestFrameSink>();
    PhaseResult result;
    int64_t serial = 0, shownStamp = 0;
    int shown = 0;
    bool painted = true;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout,
                     [&]
                     {
                         QImage image;
                         int64_t stamp = 0;
                         if (!sink->Take(serial, image, stamp))
                             return;
                         stage.label->setPixmap(QPixmap::fromImage(image));
                         shownStamp = stamp;
                         painted = false;
                         ++shown;
                     });
    PaintWatch watch(
        [&]
        {
            if (painted)
                return;
            painted = true;
            result.ages.ms.push_back((NowUs() - shownStamp) / 1000.0);
        });
    stage.label->installEventFilter(&watch);
    StartTestCamera(manager, sink);
    timer.start(33);
    Measure(seconds, [&] { return shown; }, result);
    timer.stop();
    manager.RemoveCameraSource();
    stage.label->removeEventFilter(&watch);
    return result;
}

// The engine, with its test-pattern camera listed; false (and the benchmark
// skipped) when it does not start.
bool InitEngine(benchmark::State& state, ManagerNS::CStreamingManager& manager)
{
    ::setenv("MERROW_TEST_CAMERA", "1", 1);
    if (manager.Init())
        return true;
    state.SkipWithError("the streaming engine did not start");
    return false;
}

void BM_PreviewVsTimerLabel(benchmark::State& state)
{
    ManagerNS::CStreamingManager manager(Engine());
    if (!InitEngine(state, manager))
        return;
    const int seconds = PhaseSeconds();
    static int run = 0;
    PhaseResult preview, label;
    for (auto _ : state)
    {
        // Alternate the order so that drift in the machine's load hits both.
        if (run++ % 2 == 0)
        {
            preview = RunPreview(manager, seconds);
            label = RunTimerLabel(manager, seconds);
        }
        else
        {
            label = RunTimerLabel(manager, seconds);
            preview = RunPreview(manager, seconds);
        }
    }
    manager.UnInit();
    state.counters["preview_cpu_pct"] = preview.cpuPercent;
    state.counters["label_cpu_pct"] = label.cpuPercent;
    state.counters["cpu_ratio"] = label.cpuPercent > 0 ? preview.cpuPercent / label.cpuPercent : 0;
    state.counters["preview_fps"] = preview.framesPerSecond;
    state.counters["label_fps"] = label.framesPerSecond;
    state.counters["preview_age_mean_periods"] = preview.ages.Mean() / kFramePeriodMs;
    state.counters["preview_age_worst_periods"] = preview.ages.Worst() / kFramePeriodMs;
    state.counters["label_age_mean_periods"] = label.ages.Mean() / kFramePeriodMs;
    state.counters["label_age_worst_periods"] = label.ages.Worst() / kFramePeriodMs;
}
BENCHMARK(BM_PreviewVsTimerLabel)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

void BM_IdleProgram(benchmark::State& state)
{
    ManagerNS::CStreamingManager manager(Engine());
    if (!InitEngine(state, manager))
        return;
    const int seconds = PhaseSeconds();
    double cpuPercent = 0, guiPercent = 0;
    for (auto _ : state)
    {
        Stage stage;
        auto preview = std::make_shared<HoskUI::FilterInterface>(stage.label, true);
        SettingLinks links;
        links.streaming = &manager;
        CommonDialog dialog(nullptr, true);
        dialog.SetContentWidget(new SettingWidget(&dialog, links));
        dialog.show();
        RunLoopFor(std::chrono::milliseconds(500));
        const double cpu0 = ProcessCpuSeconds(), gui0 = ThreadCpuSeconds();
        const int64_t t0 = NowUs();
        RunLoopFor(std::chrono::seconds(seconds));
        const double wall = (NowUs() - t0) / 1e6;
        cpuPercent = 100.0 * (ProcessCpuSeconds() - cpu0) / wall;
        guiPercent = 100.0 * (ThreadCpuSeconds() - gui0) / wall;
    }
    manager.UnInit();
    state.counters["process_cpu_pct"] = cpuPercent;
    state.counters["gui_thread_cpu_pct"] = guiPercent;
}
BENCHMARK(BM_IdleProgram)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);
}  // namespace
