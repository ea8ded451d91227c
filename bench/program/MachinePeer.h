#pragma once
// What the machine itself does to a thread's CPU clock, in the same run as the
// program's GUI thread: a thread of this process repeats one fixed piece of
// pure computation, calibrated to take 2 ms of CPU (a long pass of the GUI
// thread's event loop), with an 8 ms pause after each (about the GUI thread's
// share of a core), and records the CPU time each piece was charged. Nothing
// else runs on it, so a piece charged more than 16 ms was charged time it did
// not use (on a virtual machine: the host running something else while the
// clock went on). Counting those beside the GUI thread's stretches tells how
// many of them the machine alone can make; the pieces charged 6 ms more than
// they take tell how often it adds enough to push a 10 ms pass over 16 ms.
// The kernel's cpu-clock sampler (ExecutedClock.h) counts each piece too: the
// pieces it finds run for over 8 ms tell how far the host's interference
// also reaches into that count.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "ExecutedClock.h"
#include "ProgramChildren.h"

class CMachinePeer
{
public:
    static constexpr double kUnitMs = 2.0;
    static constexpr int kPauseMs = 8;
    static constexpr double kExtraMs = 6.0;
    static constexpr double kOverMs = 16.0;

    CMachinePeer() { m_iterations = Calibrate(); }
    ~CMachinePeer() { Stop(); }

    void Start()
    {
        m_stop = false;
        m_thread = std::thread([this] { Run(); });
    }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    // After Stop(): pieces run, those charged over 16 ms of CPU and those
    // charged 6 ms more than the piece takes, the median and longest charge
    // (ms), and the thread's whole CPU time (s). Where the sampler could be
    // opened (ranSampled), the pieces it found run over 16 ms and 6 ms more
    // than they take, and the longest it found (ms).
    long long units = 0;
    long long over16 = 0;
    long long overExtra = 0;
    bool ranSampled = false;
    long long ranOver16 = 0;
    long long ranOverExtra = 0;
    double longestRanMs = 0;
    double medianMs = 0;
    double longestMs = 0;
    double cpuSeconds = 0;

private:
    static double ThreadCpuMs()
    {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    }

    // A dependent chain over a small table: the same instructions every time.
    static std::uint64_t Work(long long iterations)
    {
        std::uint64_t table[256] = {};
        std::uint64_t x = 88172645463325252ULL;
        for (long long i = 0; i < iterations; ++i)
        {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            table[x & 255] += x;
        }
        std::uint64_t sum = 0;
        for (std::uint64_t v : table) sum += v;
        return sum;
    }

    static double TimedMs(long long iterations, std::uint64_t* sink)
    {
        const double before = ThreadCpuMs();
        *sink += Work(iterations);
        return ThreadCpuMs() - before;
    }

    // Iterations that take kUnitMs: the fastest of a few tries of a trial size,
    // scaled (the fastest is the one least disturbed).
    long long Calibrate()
    {
        const long long trial = 2000000;
        double fastest = 1e9;
        for (int i = 0; i < 7; ++i) fastest = std::min(fastest, TimedMs(trial, &m_sink));
        return std::max<long long>(1,
                                   static_cast<long long>(double(trial) * kUnitMs / std::max(fastest, 1e-3)));
    }

    void Run()
    {
        CExecutedClock ran;
        ranSampled = ran.Open();
        const double begin = ThreadCpuMs();
        std::vector<double> charged;
        while (!m_stop)
        {
            // The sampler stamps its samples with the monotonic clock.
            const long long from = benchprogram::MonotonicNs();
            charged.push_back(TimedMs(m_iterations, &m_sink));
            if (ranSampled)
            {
                const double ranMs = double(ran.RanNs(from, benchprogram::MonotonicNs())) / 1e6;
                ranOver16 += ranMs > kOverMs;
                ranOverExtra += ranMs > kUnitMs + kExtraMs;
                longestRanMs = std::max(longestRanMs, ranMs);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
        }
        cpuSeconds = (ThreadCpuMs() - begin) / 1e3;
        units = static_cast<long long>(charged.size());
        for (double ms : charged)
        {
            over16 += ms > kOverMs;
            overExtra += ms > kUnitMs + kExtraMs;
            longestMs = std::max(longestMs, ms);
        }
        if (!charged.empty())
        {
            std::nth_element(charged.begin(), charged.begin() + charged.size() / 2, charged.end());
            medianMs = charged[charged.size() / 2];
        }
    }

    long long m_iterations = 1;
    std::uint64_t m_sink = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
