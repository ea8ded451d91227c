// The online-user list handed a new list (a join, or a rejoin after a dropped
// connection), on the offscreen platform:
//
//   OnlineList/N   the online panel (234x598, shown) gets a list of N users and
//                  runs its event loop until the list has painted; each
//                  iteration replaces the list before it with a new one.
//   PlainList/N    the peer: a QListView over a QStringListModel of the same N
//                  names, same size, same steps.
//   ScrollOnline   the panel with 5,000 users scrolled one page at a time from
//                  the top to the bottom: the longest page.
//
// Time is the GUI thread's CPU time, old rows' deletion included. Counters:
// heap_mb (bytes the C library hands out with the list shown, less with an
// empty list shown; the users themselves are kept apart, as the channel
// manager keeps them), rss_mb (resident set growth from before the first list
// to the last list shown, the users made on the way included), to_peer (CPU
// against the peer's figure of the same N in this run).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/program/ProcessFigures.h"
#include "chat/ChatFixtures.h"
#include "src/GUI/src/res/ResourcePack.h"
#include "src/GUI/src/users/UserInfoOnlinePanel.h"
#include "src/logic/data/UserInfoWrapper.h"

namespace
{
constexpr int kSinger = 100001;
std::map<long, double> g_peerSeconds;

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double HeapMb()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

double ResidentMb() { return benchprogram::RssMb(::getpid()); }

// Users as a channel's list brings them: Thai and English names, spend levels
// 0-40, one in three with a badge for the broadcaster, default avatars.
UserInfoWrapperPtrList_t MakeUsers(int count, int firstId)
{
    static const char* const kNames[] = {"Somchai", "มาลี", "Anong", "ปิยะ", "bob", "Zed", "สมศรี", "Kanya"};
    UserInfoWrapperPtrList_t users;
    users.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        chattest::UserSpec spec;
        spec.id = firstId + i;
        spec.name = std::string(kNames[i % 8]) + std::to_string(i);
        spec.level = (i * 7) % 41;
        spec.iconUrl = "n|http://127.0.0.1:1/avatar/user/" + std::to_string(spec.id) + ".png";
        if (i % 3 == 0)
        {
            spec.badgeTitle = "Fanclub";
            spec.badgeLevel = 1 + i % 4;
            spec.badgeSinger = kSinger;
        }
        users.push_back(chattest::MakeUser(spec));
    }
    return users;
}

// Counts paints of a widget.
class PaintCounter : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
    int paints = 0;
};

// Runs the loop until the view's viewport has painted again; rows given up on
// the way are deleted.
void RunUntilPainted(QAbstractItemView* view)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    PaintCounter counter;
    view->viewport()->installEventFilter(&counter);
    view->viewport()->update();
    while (counter.paints == 0)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    view->viewport()->removeEventFilter(&counter);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void Prepare()
{
    static const bool ready = []
    {
        ResNS::RegisterResourcePack();
        DataNS::CUserInfoWrapper::SetSingerIdProvider([] { return kSinger; });
        return true;
    }();
    (void)ready;
}

void Report(benchmark::State& state, double cpu, double heap, double rss, long n, bool peer)
{
    const double mean = cpu / static_cast<double>(state.iterations());
    state.counters["gui_cpu_ms"] = mean * 1e3;
    state.counters["heap_mb"] = heap;
    state.counters["rss_mb"] = rss;
    if (peer)
        g_peerSeconds[n] = mean;
    else if (g_peerSeconds.count(n) != 0 && g_peerSeconds[n] > 0)
        state.counters["to_peer"] = mean / g_peerSeconds[n];
}

// Each iteration shows a new list of n users (made beforehand and kept, as the
// channel manager keeps them) with `show`, which returns once it has painted;
// then an empty list is shown and the memory the list held is reported.
void MeasureLists(benchmark::State& state, const std::function<void(const UserInfoWrapperPtrList_t&)>& show,
                  bool peer)
{
    const int n = static_cast<int>(state.range(0));
    std::vector<UserInfoWrapperPtrList_t> kept;
    const double rssStart = ResidentMb();
    double cpu = 0, heapShown = 0, rssShown = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        kept.push_back(MakeUsers(n, 200001 + n * static_cast<int>(kept.size())));
        state.ResumeTiming();
        const double start = ThreadCpuSeconds();
        show(kept.back());
        const double spent = ThreadCpuSeconds() - start;
        cpu += spent;
        state.SetIterationTime(spent);
        heapShown = HeapMb();
        rssShown = ResidentMb();
    }
    show({});
    Report(state, cpu, heapShown - HeapMb(), rssShown - rssStart, n, peer);
}

void BM_PlainList(benchmark::State& state)
{
    Prepare();
    QListView view;
    view.resize(234, 598);
    view.show();
    std::unique_ptr<QStringListModel> model;
    MeasureLists(
        state,
        [&](const UserInfoWrapperPtrList_t& users)
        {
            QStringList names;
            for (const auto& user : users)
                names << QString::fromStdString(user->GetDisplayName());
            auto next = std::make_unique<QStringListModel>(names);
            view.setModel(next.get());
            model = std::move(next);
            RunUntilPainted(&view);
        },
        true);
    view.setModel(nullptr);
}

void BM_OnlineList(benchmark::State& state)
{
    Prepare();
    UserInfoOnlinePanel panel;
    panel.resize(234, 598);
    panel.show();
    RunUntilPainted(panel.View());
    MeasureLists(
        state,
        [&](const UserInfoWrapperPtrList_t& users)
        {
            panel.ProcessUpdateUserList(users);
            RunUntilPainted(panel.View());
            if (!panel.Model() || panel.Model()->rowCount() != static_cast<int>(users.size()))
                state.SkipWithError("the list does not hold the users");
        },
        false);
}

void BM_ScrollOnline(benchmark::State& state)
{
    Prepare();
    UserInfoOnlinePanel panel;
    panel.resize(234, 598);
    panel.show();
    panel.ProcessUpdateUserList(MakeUsers(5000, 200001));
    RunUntilPainted(panel.View());
    QScrollBar* bar = panel.View()->verticalScrollBar();
    double longest = 0, total = 0;
    int pages = 0;
    for (auto _ : state)
    {
        bar->setValue(0);
        RunUntilPainted(panel.View());
        const double start = ThreadCpuSeconds();
        while (bar->value() < bar->maximum())
        {
            const double pageStart = ThreadCpuSeconds();
            bar->setValue(std::min(bar->maximum(), bar->value() + bar->pageStep()));
            RunUntilPainted(panel.View());
            longest = std::max(longest, ThreadCpuSeconds() - pageStart);
            ++pages;
        }
        const double spent = ThreadCpuSeconds() - start;
        total += spent;
        state.SetIterationTime(spent);
    }
    state.counters["pages"] = pages / static_cast<double>(state.iterations());
    state.counters["longest_page_ms"] = longest * 1e3;
    state.counters["mean_page_ms"] = pages > 0 ? total / pages * 1e3 : 0;
}
}  // namespace

BENCHMARK(BM_PlainList)->Arg(500)->Arg(5000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnlineList)->Arg(500)->Arg(5000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollOnline)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
