#pragma once
// Helpers shared by the task-queue tests: a clock the test moves by hand, tasks
// that report whether they ran and when they were released, an ordered record
// of what ran, and bounded waits.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "brannic/taskmanager/PumpEnvironment.h"
#include "brannic/taskmanager/Task.h"
#include "support/WaitUntil.h"

namespace tasktest
{
using namespace std::chrono_literals;

class FakeClock : public ORLUTIL::TaskDetail::IClock
{
public:
    int64_t NowMs() const override { return m_now.load(); }
    void Advance(int64_t ms) { m_now.fetch_add(ms); }

private:
    std::atomic<int64_t> m_now{1000000};
};

// What ran, in the order it ran, with the kernel thread it ran on.
class Recorder
{
public:
    void Add(int value)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_values.push_back(value);
        m_threads.push_back(ORLUTIL::TaskDetail::CurrentThreadId());
        m_changed.notify_all();
    }
    std::vector<int> Values() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_values;
    }
    std::vector<uint32_t> Threads() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_threads;
    }
    size_t Size() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_values.size();
    }
    // Bounded wait (generous: CI machines are slow) for at least `count` records.
    bool WaitFor(size_t count, std::chrono::milliseconds limit = 20s)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, limit, [&] { return m_values.size() >= count; });
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<int> m_values;
    std::vector<uint32_t> m_threads;
};

// Counts runs and releases of the tasks that share it.
struct TaskCounters
{
    std::atomic<int> runs{0};
    std::atomic<int> releases{0};
};

class CountingTask : public ORLUTIL::ITask
{
public:
    CountingTask(std::shared_ptr<TaskCounters> counters, std::function<void()> body = {})
        : m_counters(std::move(counters)), m_body(std::move(body))
    {
    }
    void Run() override
    {
        m_counters->runs++;
        if (m_body)
            m_body();
    }
    void Release() override
    {
        m_counters->releases++;
        delete this;
    }

private:
    std::shared_ptr<TaskCounters> m_counters;
    std::function<void()> m_body;
};

// A task that records `value` when it runs.
inline ORLUTIL::ITask* RecordTask(Recorder& recorder, int value,
                                  std::shared_ptr<TaskCounters> counters = nullptr)
{
    if (!counters)
        counters = std::make_shared<TaskCounters>();
    return new CountingTask(counters, [&recorder, value] { recorder.Add(value); });
}

// Blocks the thread that runs it until Open is called (bounded, so a broken
// test cannot hang the suite).
class Gate
{
public:
    void Open()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    void WaitEntered()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait_for(hold, 20s, [&] { return m_entered; });
    }
    void Pass()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait_for(hold, 20s, [&] { return m_open; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
    bool m_entered = false;
};

using testsupport::WaitUntil;

inline const ORLUTIL::TaskLocation kHere{"tasktest", "tasktest", 0};
}  // namespace tasktest
