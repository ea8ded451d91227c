// Task queue throughput and latency, side by side with boost::asio's io_context
// doing the same work:
//   - post N tasks to a worker queue ("net") from this thread, wait until all ran;
//   - post N tasks to "ui" and run them from this thread's Qt event loop;
//   - post-to-run latency of one task on an idle worker queue (median, p99).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "brannic/taskmanager/TaskManager.h"

namespace
{
ORLUTIL::CTaskManager* g_tasks = nullptr;

// Counts finished tasks; the last one wakes the waiting poster.
class Countdown
{
public:
    void Reset(int64_t n) { m_left.store(n); }
    void Hit()
    {
        if (m_left.fetch_sub(1) == 1)
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_done = true;
            m_cv.notify_one();
        }
    }
    void Wait()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        m_cv.wait(hold, [this] { return m_done; });
        m_done = false;
    }
    bool Done() const { return m_left.load() == 0; }

private:
    std::atomic<int64_t> m_left{0};
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_done = false;
};

// The work each task does: a little arithmetic, so the queue cost dominates.
std::atomic<uint64_t> g_sink{0};
inline void Work(uint64_t i)
{
    g_sink.fetch_add(i * 2654435761u, std::memory_order_relaxed);
}

// Each iteration posts `n` counted tasks through `post`, then `finish(done)` returns once all ran.
template <class PostFn, class FinishFn>
void PostAndRun(benchmark::State& state, PostFn post, FinishFn finish)
{
    const int64_t n = state.range(0);
    Countdown done;
    for (auto _ : state)
    {
        done.Reset(n);
        for (int64_t i = 0; i < n; ++i)
            post(
                [&done, i]
                {
                    Work(i);
                    done.Hit();
                });
        finish(done);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_WorkerQueue_PostAndRun(benchmark::State& state)
{
    PostAndRun(
        state, [](auto&& task) { g_tasks->NetCall(std::move(task)); }, [](Countdown& done) { done.Wait(); });
}

void BM_Asio_WorkerThread_PostAndRun(benchmark::State& state)
{
    boost::asio::io_context io;
    auto guard = boost::asio::make_work_guard(io);
    std::thread worker([&io] { io.run(); });
    PostAndRun(
        state, [&io](auto&& task) { boost::asio::post(io, std::move(task)); },
        [](Countdown& done) { done.Wait(); });
    guard.reset();
    worker.join();
}

void BM_UiQueue_PostAndRun(benchmark::State& state)
{
    PostAndRun(
        state, [](auto&& task) { g_tasks->UICall(std::move(task)); },
        [](Countdown& done)
        {
            while (!done.Done()) QCoreApplication::processEvents(QEventLoop::AllEvents);
        });
}

void BM_Asio_SameThread_PostAndRun(benchmark::State& state)
{
    boost::asio::io_context io;
    PostAndRun(
        state, [&io](auto&& task) { boost::asio::post(io, std::move(task)); },
        [&io](Countdown&)
        {
            io.restart();
            io.run();
        });
}

// One sample per iteration: the time from just before the post to the start of
// the task on the idle worker.
template <class PostFn>
void MeasureLatency(benchmark::State& state, PostFn post)
{
    std::vector<double> samples;
    samples.reserve(static_cast<size_t>(state.max_iterations));
    std::mutex lock;
    std::condition_variable cv;
    for (auto _ : state)
    {
        bool ran = false;
        std::chrono::steady_clock::time_point started;
        const auto posted = std::chrono::steady_clock::now();
        post(
            [&]
            {
                started = std::chrono::steady_clock::now();
                std::lock_guard<std::mutex> hold(lock);
                ran = true;
                cv.notify_one();
            });
        std::unique_lock<std::mutex> hold(lock);
        cv.wait(hold, [&] { return ran; });
        samples.push_back(std::chrono::duration<double, std::micro>(started - posted).count());
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // let the worker fall asleep
        state.ResumeTiming();
    }
    std::sort(samples.begin(), samples.end());
    if (!samples.empty())
    {
        state.counters["median_us"] = samples[samples.size() / 2];
        state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    }
}

void BM_WorkerQueue_Latency(benchmark::State& state)
{
    MeasureLatency(state, [](const boost::function<void()>& fn) { g_tasks->NetCall(fn); });
}

void BM_Asio_Latency(benchmark::State& state)
{
    boost::asio::io_context io;
    auto guard = boost::asio::make_work_guard(io);
    std::thread worker([&io] { io.run(); });
    MeasureLatency(state, [&io](const boost::function<void()>& fn) { boost::asio::post(io, fn); });
    guard.reset();
    worker.join();
}

BENCHMARK(BM_WorkerQueue_PostAndRun)->Arg(10000)->UseRealTime();
BENCHMARK(BM_Asio_WorkerThread_PostAndRun)->Arg(10000)->UseRealTime();
BENCHMARK(BM_UiQueue_PostAndRun)->Arg(10000)->UseRealTime();
BENCHMARK(BM_Asio_SameThread_PostAndRun)->Arg(10000)->UseRealTime();
BENCHMARK(BM_WorkerQueue_Latency)->Iterations(5000)->UseRealTime();
BENCHMARK(BM_Asio_Latency)->Iterations(5000)->UseRealTime();
}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ORLUTIL::CTaskManager tasks;
    if (!tasks.Init())
        return 1;
    g_tasks = &tasks;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tasks.Stop();
    return 0;
}
