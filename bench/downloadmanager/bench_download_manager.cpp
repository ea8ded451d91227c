// 100 queued downloads of 64 KiB files (distinct URLs) from a loopback server to
// disk: the program's download manager against one curl process fetching the
// same URLs one after another, in the same run and against the same server.
// Goals: at least 0.9 of curl's throughput, and the GUI thread never blocked by
// a queued download: the longest gap between two ticks of a 1 ms timer on the
// GUI thread while the downloads run ("max_gui_gap_ms") stays under 5 ms. On a
// busy machine the scheduler alone makes gaps that long, so the same timer on an
// idle GUI thread runs next to it ("BM_IdleGuiGap"), and "max_gui_cpu_in_gap_ms"
// tells how much of a gap the GUI thread actually spent working.
//
// Peak memory of one large reply (BM_LargeReplyPeakRss, 256 MiB): how far the
// process's peak resident size rises above where it stood before the request,
// as a share of the body ("peak_growth_per_body"). A reply to a file should
// hardly raise it; one kept in memory should cost about the body once. The
// server's copy of the body is resident before the measure starts.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/RunTool.h"
#include "http/TestServer.h"
#include "src/app/helper/DownloadManager.h"

namespace
{
const int kFiles = 100;
const size_t kSize = 64 * 1024;
// Wall time of one run of the queued downloads, for the idle baseline.
double s_lastRunMs = 50;

struct Fixture
{
    corvane::test::TestServer server;
    std::string folder;
    std::vector<std::string> urls;

    Fixture()
    {
        for (int i = 0; i < kFiles; ++i)
        {
            auto body = std::make_shared<std::string>(kSize, '\0');
            for (size_t j = 0; j < kSize; ++j) (*body)[j] = static_cast<char>(j * 131 + i);
            corvane::test::Route route;
            route.sharedBody = body;
            route.contentType = "application/octet-stream";
            const std::string path = "/files/" + std::to_string(i) + ".bin";
            server.SetRoute(path, route);
            urls.push_back(server.Url(path));
        }
        char pattern[] = "/tmp/bench-download-manager-XXXXXX";
        folder = ::mkdtemp(pattern) ? std::string(pattern) + "/" : std::string("/tmp/");
    }

    std::string Local(const char* prefix, int i) const { return folder + prefix + std::to_string(i) + ".bin"; }

    void Clean(const char* prefix) const
    {
        for (int i = 0; i < kFiles; ++i) ::unlink(Local(prefix, i).c_str());
    }
};

Fixture& Shared()
{
    static Fixture* f = new Fixture();
    return *f;
}

void BM_CurlOneProcess(benchmark::State& state)
{
    Fixture& f = Shared();
    std::vector<std::string> outs;
    for (int i = 0; i < kFiles; ++i) outs.push_back(f.Local("curl-", i));
    const std::vector<const char*> argv = benchsupport::CurlFetchArgs(f.urls, outs);
    for (auto _ : state)
    {
        const int status = benchsupport::RunTool(argv);
        if (status != 0)
        {
            state.SkipWithError(status < 0 ? "curl not found" : "curl failed");
            break;
        }
        state.PauseTiming();
        f.Clean("curl-");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * static_cast<int64_t>(kSize));
}

// Gaps between two ticks of the GUI thread's 1 ms timer.
struct Gaps
{
    double maxMs = 0;
    int over5Ms = 0;  // gaps longer than 5 ms
    // The GUI thread's own CPU time within the longest-working gap: what our
    // code made it do, apart from the time the machine's scheduler took away.
    double maxCpuMs = 0;
};

double ThreadCpuMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Runs the GUI thread's event loop until `quit` is called (or 60 s pass) with a
// 1 ms timer ticking, counted from when `start` begins.
Gaps RunLoopMeasuringGaps(const std::function<void(const std::function<void()>& quit)>& start)
{
    QEventLoop loop;
    auto last = std::chrono::steady_clock::now();
    double lastCpu = ThreadCpuMs();
    Gaps gaps;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout,
                     [&]
                     {
                         const auto now = std::chrono::steady_clock::now();
                         const double gapMs = std::chrono::duration<double, std::milli>(now - last).count();
                         gaps.maxMs = std::max(gaps.maxMs, gapMs);
                         gaps.over5Ms += gapMs > 5 ? 1 : 0;
                         const double cpu = ThreadCpuMs();
                         gaps.maxCpuMs = std::max(gaps.maxCpuMs, cpu - lastCpu);
                         lastCpu = cpu;
                         last = now;
                     });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(60000);
    ticker.start();
    last = std::chrono::steady_clock::now();
    lastCpu = ThreadCpuMs();
    start([&loop] { loop.quit(); });
    loop.exec();
    ticker.stop();
    return gaps;
}

void BM_DownloadManagerQueued(benchmark::State& state)
{
    Fixture& f = Shared();
    ManagerNS::CDownloadManager& manager = *ManagerNS::CDownloadManager::Instance();
    double maxGapMs = 0;
    int over5Ms = 0;
    double totalMs = 0;
    // The GUI thread's longest and shortest time to queue the 100 requests.
    double enqueueMs = 0;
    double enqueueMinMs = 1e9;
    double maxCpuMs = 0;
    for (auto _ : state)
    {
        int done = 0;
        int failed = 0;
        const auto began = std::chrono::steady_clock::now();
        const Gaps gaps = RunLoopMeasuringGaps(
            [&](const std::function<void()>& quit)
            {
                const auto enqueueStart = std::chrono::steady_clock::now();
                for (int i = 0; i < kFiles; ++i)
                {
                    CDownloadReq req;
                    req.strUrl = std::wstring(f.urls[i].begin(), f.urls[i].end());
                    const std::string local = f.Local("dm-", i);
                    req.strLocalPath = std::wstring(local.begin(), local.end());
                    req.SetCallback(
                        [&, quit](CDownloadReq r)
                        {
                            failed += r.bSuccess ? 0 : 1;
                            if (++done == kFiles)
                                quit();
                        });
                    manager.Download(req);
                }
                const double ms =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - enqueueStart).count();
                enqueueMs = std::max(enqueueMs, ms);
                enqueueMinMs = std::min(enqueueMinMs, ms);
            });
        totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
        if (done != kFiles || failed != 0)
            state.SkipWithError("downloads failed or timed out");
        maxGapMs = std::max(maxGapMs, gaps.maxMs);
        maxCpuMs = std::max(maxCpuMs, gaps.maxCpuMs);
        over5Ms += gaps.over5Ms;
        state.PauseTiming();
        f.Clean("dm-");
        state.ResumeTiming();
    }
    s_lastRunMs = totalMs / std::max<double>(1, static_cast<double>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * static_cast<int64_t>(kSize));
    state.counters["max_gui_gap_ms"] = maxGapMs;
    state.counters["gaps_over_5ms"] = over5Ms;
    state.counters["enqueue_100_ms"] = enqueueMs;
    state.counters["enqueue_100_min_ms"] = enqueueMinMs;
    state.counters["max_gui_cpu_in_gap_ms"] = maxCpuMs;
}

// The same timer on an idle GUI thread for as long as one run of downloads took:
// the gap the machine's scheduling alone gives, for comparison.
void BM_IdleGuiGap(benchmark::State& state)
{
    double maxGapMs = 0;
    double maxCpuMs = 0;
    int over5Ms = 0;
    const int spanMs = std::max(10, static_cast<int>(s_lastRunMs));
    for (auto _ : state)
    {
        const Gaps gaps = RunLoopMeasuringGaps([spanMs](const std::function<void()>& quit)
                                               { QTimer::singleShot(spanMs, quit); });
        maxGapMs = std::max(maxGapMs, gaps.maxMs);
        maxCpuMs = std::max(maxCpuMs, gaps.maxCpuMs);
        over5Ms += gaps.over5Ms;
    }
    state.counters["max_gui_gap_ms"] = maxGapMs;
    state.counters["gaps_over_5ms"] = over5Ms;
    state.counters["max_gui_cpu_in_gap_ms"] = maxCpuMs;
}

// Resident sizes of this process from /proc/self/status, in KiB.
long StatusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string name = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, name.size(), name) == 0)
            return std::atol(line.c_str() + name.size());
    return -1;
}

// The peak resident size starts again from the current one.
bool ResetPeakRss()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear.flush());
}

const size_t kLargeSize = 256u * 1024 * 1024;

// Arg 0: the reply goes to a file; 1: it is kept in memory (with a limit above it).
void BM_LargeReplyPeakRss(benchmark::State& state)
{
    const bool toMemory = state.range(0) == 1;
    static corvane::test::TestServer* server = nullptr;
    if (server == nullptr)
    {
        server = new corvane::test::TestServer();
        auto body = std::make_shared<std::string>(kLargeSize, '\0');
        for (size_t j = 0; j < kLargeSize; j += 4096) (*body)[j] = static_cast<char>(j >> 12);
        corvane::test::Route route;
        route.sharedBody = body;
        route.contentType = "application/octet-stream";
        server->SetRoute("/large.bin", route);
    }
    ManagerNS::CDownloadManager& manager = *ManagerNS::CDownloadManager::Instance();
    manager.SetMemoryReplyLimit(kLargeSize + 1);
    const std::string local = Shared().folder + "large.bin";
    const std::string url = server->Url("/large.bin");
    double worstGrowth = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        ::unlink(local.c_str());
        if (!ResetPeakRss())
        {
            state.SkipWithError("cannot reset the peak resident size");
            break;
        }
        const long before = StatusKiB("VmRSS");
        state.ResumeTiming();
        bool ok = false;
        size_t got = 0;
        QEventLoop loop;
        CDownloadReq req;
        req.strUrl = std::wstring(url.begin(), url.end());
        req.bSaveToFile = !toMemory;
        if (!toMemory)
            req.strLocalPath = std::wstring(local.begin(), local.end());
        req.SetCallback(
            [&](CDownloadReq done)
            {
                ok = done.bSuccess;
                got = done.strContent.size();
                loop.quit();
            });
        manager.Download(std::move(req));
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        state.PauseTiming();
        const long peak = StatusKiB("VmHWM");
        if (!ok || (toMemory && got != kLargeSize))
            state.SkipWithError("the large download failed");
        worstGrowth = std::max(worstGrowth, static_cast<double>(peak - before) / 1024.0);
        state.ResumeTiming();
    }
    ::unlink(local.c_str());
    manager.SetMemoryReplyLimit(ManagerNS::CDownloadManager::kDefaultMemoryReplyLimit);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kLargeSize));
    state.counters["peak_growth_mib"] = worstGrowth;
    state.counters["peak_growth_per_body"] = worstGrowth / (kLargeSize / (1024.0 * 1024.0));
}
}  // namespace

BENCHMARK(BM_CurlOneProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_DownloadManagerQueued)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_IdleGuiGap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_CurlOneProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_DownloadManagerQueued)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_IdleGuiGap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_LargeReplyPeakRss)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
