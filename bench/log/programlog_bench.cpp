// The program log under load, side by side with the same lines written straight
// to an open O_APPEND descriptor: 8 threads write 1,000,000 lines in total.
//   - BM_ProgramLog: LOG_WRITE at a level the threshold lets through;
//   - BM_Raw_FormatAndWrite: each line formatted with snprintf into a stack
//     buffer (same pieces: thread id, local time, file, method, level, message)
//     and written with one write();
//   - BM_Raw_WritePrecomposed: a finished line written with one write().
// The files go to a fresh temporary folder and are removed after each run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "brannic/log/LogLine.h"
#include "src/GUI/src/log/Logger.h"

namespace
{
constexpr int kThreads = 8;
constexpr int kLinesTotal = 1000000;
constexpr int kLinesPerThread = kLinesTotal / kThreads;

std::string g_dir;

std::string FilePath(const char* name) { return g_dir + "/" + name; }

template <class PerThread>
void RunThreads(benchmark::State& state, PerThread perThread)
{
    for (auto _ : state)
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&perThread, t] { perThread(t); });
        for (auto& th : threads) th.join();
        state.PauseTiming();
        ::unlink(FilePath("program.supp").c_str());
        ::unlink(FilePath("raw.supp").c_str());
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kLinesTotal);
}

struct Viewer
{
    // A typical line: a chat message relayed with its sender.
    void Relay(int t, int i) { LOG_WRITE(LOG_LEVEL_DISPLAY, "chat from viewer %d: message %d of the show", t, i); }
};

void BM_ProgramLog(benchmark::State& state)
{
    RunThreads(state,
               [](int t)
               {
                   Viewer v;
                   for (int i = 0; i < kLinesPerThread; ++i) v.Relay(t, i);
               });
}

int OpenRaw()
{
    return ::open(FilePath("raw.supp").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

void BM_Raw_FormatAndWrite(benchmark::State& state)
{
    RunThreads(state,
               [](int t)
               {
                   const int fd = OpenRaw();
                   const long tid = ORLUTIL::LogLine::CurrentThreadId();
                   for (int i = 0; i < kLinesPerThread; ++i)
                   {
                       const time_t now = ::time(nullptr);
                       struct tm lt;
                       ::localtime_r(&now, &lt);
                       char line[256];
                       const int n = std::snprintf(
                           line, sizeof line,
                           "ThreadId=%ld [%02d-%02d %02d:%02d:%02d][programlog_bench.cpp][{anonymous}::Viewer::Relay]"
                           ":(DISPLAY) chat from viewer %d: message %d of the show\r\n",
                           tid, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, t, i);
                       if (::write(fd, line, static_cast<size_t>(n)) != n)
                           std::abort();
                   }
                   ::close(fd);
               });
}

void BM_Raw_WritePrecomposed(benchmark::State& state)
{
    RunThreads(state,
               [](int t)
               {
                   const int fd = OpenRaw();
                   const std::string line =
                       ORLUTIL::LogLine::Compose("programlog_bench.cpp", "{anonymous}::Viewer::Relay", 6,
                                                 "chat from viewer 0: message 100000 of the show");
                   for (int i = 0; i < kLinesPerThread; ++i)
                       if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                           std::abort();
                   ::close(fd);
               });
}

BENCHMARK(BM_ProgramLog)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Raw_FormatAndWrite)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Raw_WritePrecomposed)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
}  // namespace

int main(int argc, char** argv)
{
    char tmpl[] = "/tmp/corvane-logbench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr)
        return 1;
    g_dir = tmpl;
    // The program log at its default threshold writes DISPLAY lines.
    CLogger::Instance().SetOutput(FilePath("program.supp"), 6, 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    CLogger::Instance().SetOutput(FilePath("after"), 7, 0);
    ::unlink(FilePath("program.supp").c_str());
    ::rmdir(g_dir.c_str());
    return 0;
}
