// The chat view under a busy audience: the lab's viewers say 1,000 lines a
// second into the live channel for a while (60 s unless CHAT_BENCH_SECONDS says
// otherwise) and the whole client below the windows hands them to
//   ChatView      the chat panel (event hub -> panel -> chat view), and
//   PlainBrowser  a plain QTextBrowser that appends each line's sender and text,
//                 escaped, keeping the same 50 blocks (the peer).
// Measured on the GUI thread (offscreen platform): the longest frame (largest
// gap between ticks of a 1 ms timer), lines shown, CPU time, RSS before and
// after. The summary prints the CPU ratio ChatView / PlainBrowser.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTextBrowser>
#include <QTimer>
#include <boost/signals2/connection.hpp>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "chat/ChatLabSession.h"
#include "src/GUI/src/chat/ChatPanel.h"
#include "src/GUI/src/log/Logger.h"
#include "src/GUI/src/res/ResourcePack.h"
#include "src/logic/data/ChatDataWrapper.h"
#include "src/logic/data/MultiFormatChatMessage.h"
#include "src/logic/data/UserInfoWrapper.h"
#include "src/logic/main/StartupSetting.h"
#include "src/logic/network/AppTaskManager.h"
#include "support/LabProcess.h"
#include "support/QtWait.h"
#include "support/TempDir.h"

namespace
{
// Set in main before any benchmark runs and dereferenced by RunBurst, so it points at a lab that
// stays alive until main returns.
corvane::test::LabProcess* g_lab = nullptr;

// One benchmark's figures, kept so main can print the ChatView/PlainBrowser comparison after every
// benchmark has finished.
struct Outcome
{
    double cpuSeconds = 0;
    double longestFrameMs = 0;
    long lines = 0;
};
// Keyed by the name RunBurst is given; a later run under the same name replaces the earlier one.
std::map<std::string, Outcome> g_outcomes;

double ResidentMb()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r"))
    {
        // The second field of statm is the resident page count; a failed read or a missing file
        // yields 0 MB.
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Only the calling (GUI) thread's CPU time, so work done on network or other threads is not
// counted.
double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int Seconds()
{
    const char* text = std::getenv("CHAT_BENCH_SECONDS");
    // atoi gives 0 for non-numeric text, so unset, "abc", "0" or "-5" all fall back to 60, while
    // "15" gives 15.
    const int s = text != nullptr ? std::atoi(text) : 60;
    return s > 0 ? s : 60;
}

// The sender and the text items of a line, escaped: what a plain view shows.
QString PlainLine(const chatDataWrapperPtr_t& chat)
{
    std::vector<char> bytes;
    chat->CopyMessageBytes(bytes);
    CMultiFormatChatMessage message;
    std::string text;
    // If parsing fails the text stays empty and only the sender's name is shown.
    if (message.Parse(bytes))
    {
        for (int i = 0; i < message.GetItemCount(); ++i)
        {
            std::string format, content;
            message.GetItem(i, format, content);
            // Items of any other format are dropped, and the text items are concatenated in order.
            if (format == "text")
                text += content;
        }
    }
    // Requires a non-null sender; the caller in BM_PlainBrowser checks it before calling.
    return QString::fromStdString(chat->GetSender()->GetDisplayName()).toHtmlEscaped() + ": " +
           QString::fromStdString(text).toHtmlEscaped();
}

// Runs the GUI loop while the audience talks; `view` is shown for the run.
void RunBurst(benchmark::State& state, const std::string& name, QWidget* view, long& lines)
{
    // Quiets the audience and pumps 300 ms so earlier backlog is handled before the baseline
    // figures are taken.
    QApplication::processEvents();
    chattest::SetAudience(*g_lab, 20, 0);
    testsupport::PumpFor(std::chrono::milliseconds(300));
    // The caller's slot increments this same variable, so lines that arrived while settling are
    // discarded here.
    lines = 0;
    const double rssBefore = ResidentMb();
    const double cpuBefore = ThreadCpuSeconds();
    chattest::SetAudience(*g_lab, 20, 1000);

    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longestNs = 0;
    long over16 = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    // Each tick records the time since the previous one; a blocked GUI thread shows up as a long
    // gap, e.g. a 40 ms stall gives one 40 ms gap.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const qint64 gap = now - last;
        last = now;
        longestNs = std::max(longestNs, gap);
        // 16,000,000 ns is 16 ms, about one frame at 60 Hz.
        if (gap > 16000000)
            ++over16;
    });
    QEventLoop loop;
    QTimer::singleShot(Seconds() * 1000, &loop, &QEventLoop::quit);
    // Restarted just before the timer starts, so the first gap does not include setup time.
    last = clock.nsecsElapsed();
    tick.start();
    loop.exec();
    tick.stop();
    const double elapsed = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    // The audience is stopped only after the elapsed time is taken, so stopping is not timed.
    chattest::SetAudience(*g_lab, 20, 0);

    const double cpu = ThreadCpuSeconds() - cpuBefore;
    const double rssAfter = ResidentMb();
    state.SetIterationTime(elapsed);
    state.counters["lines_shown"] = static_cast<double>(lines);
    state.counters["lines_per_s"] = static_cast<double>(lines) / elapsed;
    state.counters["longest_frame_ms"] = static_cast<double>(longestNs) / 1e6;
    state.counters["frames_over_16ms"] = static_cast<double>(over16);
    state.counters["gui_cpu_s"] = cpu;
    // Guarded so a run with no lines reports 0 instead of dividing by zero.
    state.counters["cpu_us_per_line"] = lines > 0 ? cpu * 1e6 / static_cast<double>(lines) : 0;
    state.counters["rss_before_mb"] = rssBefore;
    state.counters["rss_growth_mb"] = rssAfter - rssBefore;
    g_outcomes[name] = Outcome{cpu, static_cast<double>(longestNs) / 1e6, lines};
    (void)view;
}

void BM_ChatView(benchmark::State& state)
{
    for (auto _ : state)
    {
        ChatPanel panel;
        panel.resize(350, 860);
        panel.show();
        long lines = 0;
        // Counts every event, including ones without a sender; the scoped connection is destroyed
        // before the panel and before lines, so the slot never outlives them.
        boost::signals2::scoped_connection count =
            N::PublicChatNotifyManager().GetSignal().connect([&](const chatDataWrapperPtr_t&) { ++lines; });
        RunBurst(state, "ChatView", &panel, lines);
    }
}

void BM_PlainBrowser(benchmark::State& state)
{
    for (auto _ : state)
    {
        QTextBrowser browser;
        browser.resize(330, 765);
        // Older blocks are dropped once 50 are held, so the browser's document does not grow over
        // the run.
        browser.document()->setMaximumBlockCount(50);
        browser.show();
        long lines = 0;
        boost::signals2::scoped_connection append =
            N::PublicChatNotifyManager().GetSignal().connect([&](const chatDataWrapperPtr_t& chat) {
                if (!chat || !chat->GetSender())
                    return;
                ++lines;
                browser.append(PlainLine(chat));
            });
        RunBurst(state, "PlainBrowser", &browser, lines);
    }
}

// Registered first, so PlainBrowser runs before ChatView.
BENCHMARK(BM_PlainBrowser)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ChatView)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
}  // namespace

int main(int argc, char** argv)
{
    // Writing to a closed socket then returns an error instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    ::setenv("CORVANE_ENGINE_LIBRARY", FAKE_ENGINE_PATH, 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Lives for all of main, so the HOME, cache and config paths set below stay valid for every
    // benchmark.
    testsupport::TempDir home("chat-bench-home");
    ::setenv("HOME", home.Path().c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home.Path() + "/cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.Path() + "/config").c_str(), 1);
    corvane::test::LabProcess::Options options;
    options.extraArgs = {"--viewers", "20", "--chat-rate", "0"};
    // Starts with 20 viewers and no chat, so the chat rate is raised only by RunBurst.
    corvane::test::LabProcess lab(options);
    g_lab = &lab;
    ::setenv("CORVANE_ENDPOINTS", lab.EndpointsFile().c_str(), 1);
    AppStartupSetting().bLabTest = true;

    // Created after the environment is set, because the platform plugin is chosen when
    // QApplication is constructed.
    QApplication app(argc, argv);
    CLogger::Instance().SetOutput(std::string(), LOG_LEVEL_DISPLAY, 0);
    if (!ResNS::RegisterResourcePack() || !AppTaskManager().Init())
        return 1;
    ResNS::LoadStringTables();
    // An empty string means the channel went live; otherwise it holds the reason.
    const std::string failed = chattest::GoLive(lab, FAKE_ENGINE_PATH);
    if (!failed.empty())
    {
        std::fprintf(stderr, "could not go live: %s\n", failed.c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Printed only when both benchmarks ran and PlainBrowser used some CPU, so the ratio never
    // divides by zero.
    if (g_outcomes.count("ChatView") && g_outcomes.count("PlainBrowser") && g_outcomes["PlainBrowser"].cpuSeconds > 0)
    {
        const Outcome& v = g_outcomes["ChatView"];
        const Outcome& p = g_outcomes["PlainBrowser"];
        std::printf("summary: lines %ld / %ld, longest frame %.1f ms / %.1f ms, GUI CPU %.2f s / %.2f s, "
                    "CPU ratio ChatView/PlainBrowser %.2f\n",
                    v.lines, p.lines, v.longestFrameMs, p.longestFrameMs, v.cpuSeconds, p.cpuSeconds,
                    v.cpuSeconds / p.cpuSeconds);
    }
    // Ends the chat session before stopping the task manager and the lab it talks to.
    chattest::EndSession();
    AppTaskManager().Stop();
    lab.Stop();
    return 0;
}
