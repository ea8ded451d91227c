// The whole program against the service lab on a private X server, measured
// the way a broadcaster uses it. The program runs inside this process (its
// entry's steps, then its event loop, in which the benchmarks run one after
// the other as a user would); start-up is measured on fresh processes.
//
//   StartUp          this executable started again as the program, from exec
//                    to the home page drawn with the lab's three lobby
//                    channels; the peer is the same executable started as a
//                    bare Qt window with a three-row list, to its first paint.
//   IdleHome         signed in on the home page, nothing happening.
//   IdleLive         live on the broadcast page (test-pattern camera, H.264 and
//                    AAC to the lab's ingest), the lab's audience silent.
//                    Both idle figures set the program beside an idle bare Qt
//                    window measured over the same seconds.
//   LiveAudience     live, the audience at 200 chat lines/s and 5 gifts/s:
//                    resident-set drift, the longest stretch the GUI thread
//                    was busy (bounded by a 2 ms heartbeat's longest gap),
//                    the gaps with over 16 ms of the GUI thread's CPU (each
//                    printed with its wall time; "real" are those whose wall
//                    time is at least their CPU time; "ran" are those the
//                    thread really ran for over 16 ms by the kernel's
//                    cpu-clock sampler, since a virtual machine's host may
//                    stop the CPU while the guest charges the thread on:
//                    ExecutedClock.h), lines shown against
//                    lines the lab said (the peer). Beside it a thread
//                    repeats a fixed 2 ms piece of computation and counts
//                    the pieces its CPU clock charged over 16 ms, and over
//                    8 ms (6 ms more than they take), and those the sampler
//                    found run that long: what the machine alone does to a
//                    thread's clock and to the sampler (MachinePeer.h;
//                    its CPU is left out of the process's figure).
//   LabRestarts      signed in on the home page, the lab killed (SIGKILL) and
//                    started again on the same ports and state: every time the
//                    program must be back on the authentication server and
//                    signed in; threads and descriptors before and after. The
//                    lab's own start time is the peer figure.
//
// Lengths (seconds, counts) come from CORVANE_BENCH_IDLE_SECONDS (30),
// CORVANE_BENCH_AUDIENCE_SECONDS (600), CORVANE_BENCH_RESTARTS (100) and
// CORVANE_BENCH_STARTUP_ROUNDS (5).
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <signal.h>

#include <QApplication>
#include <QEventLoop>
#include <QListView>
#include <QListWidget>
#include <QMainWindow>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ProcessFigures.h"
#include "ExecutedClock.h"
#include "MachinePeer.h"
#include "ProgramChildren.h"
#include "shell/GoLiveSteps.h"
#include "shell/ProgramInProcess.h"
#include "shell/ShellTestSupport.h"
#include "src/GUI/src/broadcast/VideoStreamingForm.h"
#include "src/GUI/src/home/ChannelListForm.h"
#include "src/GUI/src/home/HomePageForm.h"
#include "src/GUI/src/notify/NotifyEvents.h"
#include "src/GUI/src/shell/MainWindow.h"
#include "src/GUI/src/shell/PCApplication.h"
#include "src/logic/channel/ChannelManager.h"
#include "src/logic/data/ChatDataWrapper.h"
#include "src/logic/main/LoginManager.h"
#include "support/LabProcess.h"
#include "support/TempDir.h"

namespace
{
using namespace benchprogram;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kOwnUser = 100001;
constexpr int kOwnChannel = 500001;

std::unique_ptr<corvane::test::LabProcess> g_lab;
testsupport::TempDir* g_scratch = nullptr;
std::string g_self;  // this executable
int g_failures = 0;

int Setting(const char* name, int fallback)
{
    const char* text = ::getenv(name);
    return text && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

rapidjson::Document LabJson(const std::string& path)
{
    std::string reply;
    rapidjson::Document doc;
    if (g_lab && g_lab->Control("GET", path, std::string(), &reply) == 200)
        doc.Parse(reply.c_str());
    return doc;
}

// Runs the event loop until `condition` holds (checked every `poll`) or `limit` passed.
bool RunLoopUntil(const std::function<bool()>& condition, milliseconds limit, milliseconds poll = milliseconds(20))
{
    if (condition())
        return true;
    QEventLoop loop;
    QTimer timer;
    bool met = false;
    const auto end = std::chrono::steady_clock::now() + limit;
    QObject::connect(&timer, &QTimer::timeout, &loop,
                     [&]
                     {
                         met = condition();
                         if (met || std::chrono::steady_clock::now() > end)
                             loop.quit();
                     });
    timer.start(static_cast<int>(poll.count()));
    loop.exec();
    return met;
}

// Runs the event loop for `span`, waking for nothing but the loop's own work.
void RunLoopFor(milliseconds span)
{
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(span.count()), &loop, &QEventLoop::quit);
    loop.exec();
}

void Fail(benchmark::State& state, const std::string& why)
{
    ++g_failures;
    fprintf(stderr, "bench_program: %s\n", why.c_str());
    state.SkipWithError(why.c_str());
}

// The audience says and does nothing; `viewers` stay in each channel.
void QuietAudience(int viewers = 20)
{
    g_lab->Control("POST", "/control/audience",
                   R"({"viewers":)" + std::to_string(viewers) +
                       R"(,"chat_per_second":0,"gifts_per_second":0,"flowers_per_second":0,)"
                       R"("churn_per_second":0,"follows_per_second":0})");
}

// ---------------------------------------------------------------- the user's steps

bool HomeShowsTheLobby()
{
    return RunLoopUntil(
        []
        {
            if (!g_pMainWindow || !g_pMainWindow->HomePage())
                return false;
            QListView* lobby = g_pMainWindow->HomePage()->ChannelList()->ListView();
            return lobby->model() && lobby->model()->rowCount() == 3;
        },
        seconds(60));
}

bool EnsureSignedIn()
{
    ManagerNS::CLoginManager* login = ManagerNS::CLoginManager::Instance();
    if (!login->IsLoggedIn())
        login->LoginWithQELcode(g_lab->SignInCode(kOwnUser));
    return RunLoopUntil([login] { return login->IsLoggedIn(); }, seconds(60));
}

bool EnsureHome()
{
    if (!g_pMainWindow)
        return false;
    if (g_pMainWindow->CurrentPage() == 1)
    {
        testsupport::AnswerNextModal([](QWidget* box) { testsupport::ClickChild(box, "okButton"); });
        g_pMainWindow->BroadcastPage()->LeaveChannel(false);
    }
    return RunLoopUntil([] { return g_pMainWindow->CurrentPage() == 0; }, seconds(30)) &&
           RunLoopUntil([] { return !ManagerNS::CChannelManager::Instance()->IsInChannel(); }, seconds(30));
}

int LivePublishes() { return shelltest::RunningPublishes(LabJson("/control/rtmp")); }

bool EnsureLive()
{
    if (!EnsureSignedIn())
        return false;
    if (g_pMainWindow->CurrentPage() != 1)
    {
        const std::string picture = shelltest::WriteCoverPicture(*g_scratch / "cover.png");
        shelltest::AnswerCoverDialog(picture, "Evening songs", nullptr);
        if (!testsupport::ClickChild(g_pMainWindow->HomePage(), "myChannelButton"))
            return false;
    }
    return RunLoopUntil([] { return g_pMainWindow->CurrentPage() == 1; }, seconds(90)) &&
           RunLoopUntil([] { return LivePublishes() == 1; }, seconds(60), milliseconds(200));
}

// Chat lines of the own channel the lab's audience has said so far.
long long LabChatLines()
{
    rapidjson::Document doc = LabJson("/control/rooms");
    if (doc.IsObject() && doc.HasMember("rooms"))
        for (const auto& room : doc["rooms"].GetArray())
            if (room["id"].GetInt() == kOwnChannel)
                return room["chat_lines"].GetInt64();
    return -1;
}

// ---------------------------------------------------------------- meters

// Lines that reached the chat (the PublicChat event on the GUI thread).
struct CLineCounter
{
    void ProcessPublicChat(const chatDataWrapperPtr_t& chat)
    {
        if (chat && chat->GetSender())
            ++lines;
    }
    long long lines = 0;
    NotifyNS::CPublicChatNotify<CLineCounter> notify{this};
};

// How long the GUI thread stays busy at a stretch: a precise 2 ms heartbeat on
// it can only fire between two pieces of work, so the longest gap between two
// beats, less the beat, bounds the longest stretch from above.
class CFrameMeter
{
public:
    static constexpr int kBeatMs = 2;
    CFrameMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this]
                         {
                             const long long now = MonotonicNs();
                             const long long cpu = ThreadCpuNs();
                             if (m_last != 0)
                             {
                                 const double stretch = double(now - m_last) / 1e6 - kBeatMs;
                                 longestMs = std::max(longestMs, stretch);
                                 over16 += stretch > 16.0;
                                 // The thread's own CPU time in the gap: a long gap with
                                 // little of it was the machine running something else.
                                 const double busy = double(cpu - m_lastCpu) / 1e6;
                                 longestBusyMs = std::max(longestBusyMs, busy);
                                 busyOver16 += busy > 16.0;
                                 busyOver8 += busy > 8.0;
                                 busyOver4 += busy > 4.0;
                                 // Of the CPU charged, what the thread really ran (the
                                 // host may stop the virtual CPU while charging on).
                                 double ran = -1.0;
                                 if (m_ran.IsOpen())
                                 {
                                     ran = double(m_ran.RanNs(m_last, now)) / 1e6;
                                     chargedMs += busy;
                                     ranMs += ran;
                                     if (busy > 16.0 && ran > 16.0)
                                     {
                                         ++ranOver16;
                                         longestRanMs = std::max(longestRanMs, ran);
                                     }
                                 }
                                 // The thread clock of this kind of VM now and then charges
                                 // a thread time it did not run (28 ms of CPU inside 1 ms of
                                 // wall): only a stretch whose gap lasted at least its CPU
                                 // time can have been real work.
                                 if (busy > 16.0)
                                 {
                                     const double wallMs = double(now - m_last) / 1e6;
                                     busyStretches.push_back({busy, wallMs, ran});
                                     if (wallMs >= busy)
                                     {
                                         ++realBusyOver16;
                                         longestRealBusyMs = std::max(longestRealBusyMs, busy);
                                     }
                                 }
                             }
                             m_last = now;
                             m_lastCpu = cpu;
                             ++beats;
                         });
    }
    void Start()
    {
        ranSampled = m_ran.Open();
        m_timer.start(kBeatMs);
    }
    void Stop() { m_timer.stop(); }
    long long RanSamplesLost() const { return m_ran.lost; }
    long long beats = 0;
    long long over16 = 0;
    double longestMs = 0;
    long long busyOver16 = 0;
    long long busyOver8 = 0;
    long long busyOver4 = 0;
    double longestBusyMs = 0;
    // Of the stretches over 16 ms of CPU: those whose gap lasted at least
    // that long, and every one's CPU and wall time (ms).
    long long realBusyOver16 = 0;
    double longestRealBusyMs = 0;
    // Of the stretches over 16 ms of CPU, those the thread really ran for
    // over 16 ms by the kernel's cpu-clock sampler (ExecutedClock.h), the
    // longest such run, and over the whole run the CPU charged and run (ms).
    bool ranSampled = false;
    long long ranOver16 = 0;
    double longestRanMs = 0;
    double chargedMs = 0;
    double ranMs = 0;
    struct Stretch
    {
        double cpuMs;
        double wallMs;
        double ranMs;
    };
    std::vector<Stretch> busyStretches;

private:
    CExecutedClock m_ran;
    static long long ThreadCpuNs()
    {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
    }
    QTimer m_timer;
    long long m_last = 0;
    long long m_lastCpu = 0;
};

// The process's CPU use, split, over a window of the event loop, beside an idle peer.
void MeasureIdle(benchmark::State& state)
{
    const int span = Setting("CORVANE_BENCH_IDLE_SECONDS", 30);
    CChild peer({g_self, "--child=idle"}, {});
    if (peer.WaitReport(seconds(60)) < 0)
        return Fail(state, "the idle peer did not draw its window");
    RunLoopFor(seconds(5));  // what the steps before set going settles
    const pid_t self = ::getpid();
    const CpuSample before = CpuSample::Take(self, "QtWebEngineProc");
    const CpuTicks peerBefore = ProcessTicks(peer.Pid());
    const long long start = MonotonicNs();
    RunLoopFor(seconds(span));
    const double wall = double(MonotonicNs() - start) / 1e9;
    const CpuSample after = CpuSample::Take(self, "QtWebEngineProc");
    const CpuTicks peerAfter = ProcessTicks(peer.Pid());

    const double process = Percent(after.process.Total() - before.process.Total(), wall);
    const double gui = Percent(after.mainThread.Total() - before.mainThread.Total(), wall);
    state.SetIterationTime(wall);
    state.counters["cpu_pct"] = process;
    state.counters["gui_thread_pct"] = gui;
    state.counters["other_threads_pct"] = process - gui;
    state.counters["web_helpers_pct"] = Percent(after.helpers - before.helpers, wall);
    state.counters["rss_mb"] = RssMb(self);
    state.counters["web_helpers_rss_mb"] = after.helpersRssMb;
    state.counters["peer_cpu_pct"] = Percent(peerAfter.Total() - peerBefore.Total(), wall);
    state.counters["peer_rss_mb"] = RssMb(peer.Pid());
    state.counters["rss_to_peer"] = RssMb(self) / std::max(1.0, RssMb(peer.Pid()));
}

// ---------------------------------------------------------------- benchmarks

void BM_StartUpToHomePageWithChannels(benchmark::State& state)
{
    const int rounds = Setting("CORVANE_BENCH_STARTUP_ROUNDS", 5);
    const std::string home = *g_scratch / "startup";
    const std::map<std::string, std::string> env{{"HOME", home},
                                                 {"XDG_CONFIG_HOME", home + "/config"},
                                                 {"XDG_CACHE_HOME", home + "/cache"},
                                                 {"XDG_STATE_HOME", home + "/state"}};
    std::vector<double> program, peer;
    double first = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < rounds; ++i)
        {
            {
                CChild child({g_self, "--child=program", home + "/kestovapc.supp"}, env);
                const long long drawn = child.WaitReport(seconds(60));
                if (drawn < 0)
                    return Fail(state, "the program did not draw its home page with the lobby");
                program.push_back(double(drawn - child.spawnedNs) / 1e6);
                if (i == 0)
                    first = program.back();
                if (child.Stop(seconds(60)) != 0)
                    return Fail(state, "the program did not end cleanly on SIGTERM");
            }
            {
                CChild child({g_self, "--child=peer"}, env);
                const long long drawn = child.WaitReport(seconds(60));
                if (drawn < 0)
                    return Fail(state, "the peer did not draw its window");
                peer.push_back(double(drawn - child.spawnedNs) / 1e6);
            }
        }
        state.SetIterationTime(Median(program) / 1e3);
    }
    state.counters["program_ms_median"] = Median(program);
    state.counters["program_ms_max"] = *std::max_element(program.begin(), program.end());
    state.counters["program_ms_first"] = first;
    state.counters["peer_ms_median"] = Median(peer);
    state.counters["program_to_peer"] = Median(program) / std::max(1e-9, Median(peer));
}

void BM_IdleSignedInOnHomePage(benchmark::State& state)
{
    for (auto _ : state)
    {
        QuietAudience();
        if (!EnsureSignedIn() || !EnsureHome())
            return Fail(state, "not signed in on the home page");
        MeasureIdle(state);
    }
}

void BM_IdleLiveWithoutAudience(benchmark::State& state)
{
    for (auto _ : state)
    {
        QuietAudience(0);
        if (!EnsureLive())
            return Fail(state, "did not go live");
        MeasureIdle(state);
    }
}

void BM_LiveWithAudience(benchmark::State& state)
{
    const int span = Setting("CORVANE_BENCH_AUDIENCE_SECONDS", 600);
    for (auto _ : state)
    {
        if (!EnsureLive())
            return Fail(state, "did not go live");
        g_lab->Control("POST", "/control/audience",
                       R"({"viewers":20,"chat_per_second":200,"gifts_per_second":5,"flowers_per_second":0.1,)"
                       R"("churn_per_second":0.05,"follows_per_second":0.02})");
        RunLoopFor(seconds(30));  // the chat view and feeds reach their bounds
        const pid_t self = ::getpid();
        CLineCounter counter;
        CFrameMeter meter;
        CMachinePeer machine;
        const long long saidBefore = LabChatLines();
        const double rssStart = RssMb(self);
        double rssMax = rssStart;
        const CpuSample cpuBefore = CpuSample::Take(self, "QtWebEngineProc");
        const long long start = MonotonicNs();
        meter.Start();
        machine.Start();
        while (MonotonicNs() - start < span * 1000000000LL)
        {
            RunLoopFor(seconds(std::min(10, span)));
            rssMax = std::max(rssMax, RssMb(self));
        }
        meter.Stop();
        machine.Stop();
        const double wall = double(MonotonicNs() - start) / 1e9;
        const double rssEnd = RssMb(self);
        const CpuSample cpuAfter = CpuSample::Take(self, "QtWebEngineProc");
        const long long said = LabChatLines() - saidBefore;
        QuietAudience();
        state.SetIterationTime(wall);
        state.counters["rss_start_mb"] = rssStart;
        state.counters["rss_end_mb"] = rssEnd;
        state.counters["rss_drift_mb"] = rssEnd - rssStart;
        state.counters["rss_max_over_start_mb"] = rssMax - rssStart;
        state.counters["longest_frame_ms"] = meter.longestMs;
        state.counters["frames_over_16ms"] = double(meter.over16);
        state.counters["longest_busy_cpu_ms"] = meter.longestBusyMs;
        state.counters["cpu_pct"] =
            Percent(cpuAfter.process.Total() - cpuBefore.process.Total(), wall) - 100.0 * machine.cpuSeconds / wall;
        state.counters["gui_thread_pct"] = Percent(cpuAfter.mainThread.Total() - cpuBefore.mainThread.Total(), wall);
        state.counters["busy_cpu_over_16ms"] = double(meter.busyOver16);
        state.counters["busy_cpu_over_16ms_real"] = double(meter.realBusyOver16);
        state.counters["busy_cpu_over_8ms"] = double(meter.busyOver8);
        state.counters["busy_cpu_over_4ms"] = double(meter.busyOver4);
        state.counters["longest_busy_cpu_real_ms"] = meter.longestRealBusyMs;
        for (const CFrameMeter::Stretch& s : meter.busyStretches)
            std::fprintf(stderr, "GUI thread stretch over 16 ms of CPU: %.1f ms CPU in %.1f ms wall, %.0f ms run%s\n",
                         s.cpuMs, s.wallMs, s.ranMs,
                         s.wallMs >= s.cpuMs ? "" : " (more CPU than wall: not counted as real)");
        if (meter.ranSampled)
        {
            state.counters["busy_ran_over_16ms"] = double(meter.ranOver16);
            state.counters["longest_busy_ran_ms"] = meter.longestRanMs;
            state.counters["ran_to_charged"] = meter.ranMs / std::max(1.0, meter.chargedMs);
            state.counters["ran_samples_lost"] = double(meter.RanSamplesLost());
        }
        state.counters["beats"] = double(meter.beats);
        state.counters["machine_peer_units"] = double(machine.units);
        state.counters["machine_peer_units_over_16ms"] = double(machine.over16);
        state.counters["machine_peer_units_over_8ms"] = double(machine.overExtra);
        state.counters["machine_peer_unit_median_ms"] = machine.medianMs;
        state.counters["machine_peer_longest_unit_ms"] = machine.longestMs;
        if (machine.ranSampled)
        {
            state.counters["machine_peer_units_ran_over_16ms"] = double(machine.ranOver16);
            state.counters["machine_peer_units_ran_over_8ms"] = double(machine.ranOverExtra);
            state.counters["machine_peer_longest_unit_ran_ms"] = machine.longestRanMs;
        }
        state.counters["lines_shown_per_s"] = double(counter.lines) / wall;
        state.counters["lab_lines_per_s"] = double(said) / wall;
        state.counters["shown_to_said"] = said > 0 ? double(counter.lines) / double(said) : 0;
    }
}

// The program's authentication connection is back and signed in as the own user.
bool SignedInAtTheLab()
{
    rapidjson::Document doc = LabJson("/control/connections?server=auth");
    if (doc.IsObject() && doc.HasMember("connections"))
        for (const auto& c : doc["connections"].GetArray())
            if (c.HasMember("user_id") && c["user_id"].IsInt() && c["user_id"].GetInt() == kOwnUser)
                return true;
    return false;
}

// Starts the lab again on `ports` and `state` on a thread of its own while this
// thread's loop runs; null when it did not come up.
std::unique_ptr<corvane::test::LabProcess> StartLabAgain(const std::vector<std::string>& ports,
                                                         const std::string& state)
{
    corvane::test::LabProcess::Options options;
    options.state = state;
    options.extraArgs = ports;
    // Started on a helper thread that ends at once.
    options.endWithStarter = false;
    for (int attempt = 0; attempt < 10; ++attempt)
    {
        auto started = std::async(std::launch::async,
                                  [&]() -> std::unique_ptr<corvane::test::LabProcess>
                                  {
                                      try
                                      {
                                          return std::make_unique<corvane::test::LabProcess>(options);
                                      }
                                      catch (...)
                                      {
                                          return nullptr;
                                      }
                                  });
        RunLoopUntil([&] { return started.wait_for(seconds(0)) == std::future_status::ready; }, seconds(60),
                     milliseconds(5));
        if (auto lab = started.get())
            return lab;
        RunLoopFor(milliseconds(300));  // a port of the killed lab not yet free
    }
    return nullptr;
}

void BM_LabRestarts(benchmark::State& state)
{
    const int restarts = Setting("CORVANE_BENCH_RESTARTS", 100);
    for (auto _ : state)
    {
        QuietAudience();
        if (!EnsureSignedIn() || !EnsureHome() || !RunLoopUntil(SignedInAtTheLab, seconds(30)))
            return Fail(state, "not signed in on the home page");
        rapidjson::Document status = LabJson("/control/status");
        std::vector<std::string> ports;
        for (const auto& p : status["ports"].GetObject())
        {
            ports.push_back(std::string("--") + p.name.GetString() + "-port");
            ports.push_back(std::to_string(p.value.GetInt()));
        }
        const std::string labState = g_lab->StateFolder();
        RunLoopFor(seconds(5));
        const pid_t self = ::getpid();
        const size_t threadsBefore = ThreadCount(self);
        const size_t fdsBefore = DescriptorCount(self);
        int recovered = 0;
        std::vector<double> recovery, labStart;
        const long long start = MonotonicNs();
        for (int i = 0; i < restarts; ++i)
        {
            ::kill(g_lab->Pid(), SIGKILL);
            g_lab->Stop();
            g_lab.reset();
            const long long down = MonotonicNs();
            g_lab = StartLabAgain(ports, labState);
            if (!g_lab)
                return Fail(state, "the lab did not start again after restart " + std::to_string(i));
            const long long up = MonotonicNs();
            labStart.push_back(double(up - down) / 1e6);
            if (RunLoopUntil(SignedInAtTheLab, seconds(120), milliseconds(10)))
            {
                ++recovered;
                recovery.push_back(double(MonotonicNs() - up) / 1e6);
            }
        }
        const double wall = double(MonotonicNs() - start) / 1e9;
        RunLoopFor(seconds(10));  // closed connections and finished lookups let go
        state.SetIterationTime(wall);
        state.counters["restarts"] = restarts;
        state.counters["recovered"] = recovered;
        state.counters["recovery_ms_median"] = Median(recovery);
        state.counters["recovery_ms_max"] = recovery.empty() ? 0 : *std::max_element(recovery.begin(), recovery.end());
        state.counters["lab_start_ms_median"] = Median(labStart);
        state.counters["recovery_to_lab_start"] = Median(recovery) / std::max(1e-9, Median(labStart));
        state.counters["threads_before"] = double(threadsBefore);
        state.counters["threads_after"] = double(ThreadCount(self));
        state.counters["fds_before"] = double(fdsBefore);
        state.counters["fds_after"] = double(DescriptorCount(self));
        state.counters["signed_in"] = ManagerNS::CLoginManager::Instance()->IsLoggedIn();
        if (recovered != restarts)
            ++g_failures;
    }
}

BENCHMARK(BM_StartUpToHomePageWithChannels)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleSignedInOnHomePage)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleLiveWithoutAudience)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LiveWithAudience)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LabRestarts)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// ---------------------------------------------------------------- child roles

// Reports once the watched widget has painted with its condition met.
class CFirstPaint : public QObject
{
public:
    explicit CFirstPaint(std::function<QWidget*()> watched) : m_watched(std::move(watched)) {}
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (!m_reported && event->type() == QEvent::Paint)
        {
            QWidget* watched = m_watched();
            if (watched && object == watched)
            {
                m_reported = true;
                // After this paint has been handled.
                QTimer::singleShot(0, [] { ReportNow(); });
            }
        }
        return false;
    }

private:
    std::function<QWidget*()> m_watched;
    bool m_reported = false;
};

// The program's run, as its main runs it, with the home page's first paint
// with the lobby reported.
int RunProgramChild(const std::string& logPath)
{
    CFirstPaint probe(
        []() -> QWidget*
        {
            if (!g_pMainWindow || !g_pMainWindow->HomePage())
                return nullptr;
            QListView* lobby = g_pMainWindow->HomePage()->ChannelList()->ListView();
            return lobby->isVisible() && lobby->model() && lobby->model()->rowCount() == 3 ? lobby->viewport()
                                                                                           : nullptr;
        });
    ProgramHooks hooks;
    hooks.logPath = logPath;
    hooks.beforeInit = [&probe](PCApplication& app) { app.installEventFilter(&probe); };
    return shelltest::RunProgramInProcess({g_self, "-labtest"}, hooks);
}

// A bare Qt window with a three-row list: the peer of start-up and idle use.
int RunPeerChild(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    auto* list = new QListWidget;
    list->addItems({"Channel one", "Channel two", "Channel three"});
    window.setCentralWidget(list);
    window.resize(1000, 660);
    CFirstPaint probe([list]() -> QWidget* { return list->viewport(); });
    app.installEventFilter(&probe);
    window.show();
    return app.exec();
}
}  // namespace

int main(int argc, char** argv)
{
    {
        char self[4096] = {};
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        g_self = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv[0]);
    }
    if (argc >= 2 && std::string(argv[1]) == "--child=program" && argc >= 3)
        return RunProgramChild(argv[2]);
    if (argc >= 2 && (std::string(argv[1]) == "--child=peer" || std::string(argv[1]) == "--child=idle"))
        return RunPeerChild(argc, argv);

    benchmark::Initialize(&argc, argv);
    signal(SIGPIPE, SIG_IGN);
    // The browser engine's sandbox cannot start as root (children inherit this).
    if (::getuid() == 0)
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    testsupport::XvfbDisplay display;
    if (!testsupport::UsePrivateDisplay(display, true))
        return 1;
    testsupport::TempDir scratch("corvane-bench-program");
    g_scratch = &scratch;
    shelltest::UseScratchHome(scratch);
    ::unsetenv("CORVANE_ENGINE_LIBRARY");
    corvane::test::LabProcess::Options options;
    options.state = scratch / "lab-state";
    g_lab = std::make_unique<corvane::test::LabProcess>(options);
    ::setenv("CORVANE_ENDPOINTS", g_lab->EndpointsFile().c_str(), 1);
    QuietAudience();

    const int exitCode = shelltest::RunProgramInProcess({argv[0], "-labtest"}, scratch / "kestovapc.supp",
                                                        [](PCApplication&)
                                                        {
                                                            if (!HomeShowsTheLobby())
                                                                ++g_failures;
                                                            else
                                                                benchmark::RunSpecifiedBenchmarks();
                                                            ::raise(SIGTERM);
                                                        });
    benchmark::Shutdown();
    if (g_lab)
        g_lab->Stop();
    g_lab.reset();
    if (exitCode != 0)
        fprintf(stderr, "bench_program: the program's exit code was %d\n", exitCode);
    return g_failures != 0 || exitCode != 0 ? 1 : 0;
}
