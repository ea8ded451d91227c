#pragma once
// How much of a thread's CPU time it really ran. On a virtual machine the
// host may stop a virtual CPU for tens of milliseconds; a guest that is not
// told (this kind reports no steal time) charges that time to the thread that
// was on the CPU, as if it had computed. The kernel's cpu-clock sampler is a
// timer that fires every period while the thread runs; it cannot fire while
// the virtual CPU is stopped, so the samples count the time the thread really
// ran. Linux perf events; without them (no permission) Open() is false.
#include <linux/perf_event.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <deque>

class CExecutedClock
{
public:
    static constexpr long long kPeriodNs = 1000000;  // 1 ms
    static constexpr size_t kDataPages = 64;

    ~CExecutedClock() { Close(); }

    // Samples the calling thread from now on.
    bool Open()
    {
        perf_event_attr attr{};
        attr.size = sizeof(attr);
        attr.type = PERF_TYPE_SOFTWARE;
        attr.config = PERF_COUNT_SW_CPU_CLOCK;
        attr.sample_period = kPeriodNs;
        attr.sample_type = PERF_SAMPLE_TIME;
        attr.use_clockid = 1;
        attr.clockid = CLOCK_MONOTONIC;
        attr.exclude_hv = 1;
        m_fd = static_cast<int>(::syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
        if (m_fd < 0)
        {
            // Where only user-space sampling is allowed, time in the kernel goes uncounted.
            attr.exclude_kernel = 1;
            m_fd = static_cast<int>(::syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
        }
        if (m_fd < 0)
            return false;
        m_pageSize = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        m_length = (kDataPages + 1) * m_pageSize;
        m_map = ::mmap(nullptr, m_length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
        if (m_map == MAP_FAILED)
        {
            m_map = nullptr;
            Close();
            return false;
        }
        return true;
    }

    void Close()
    {
        if (m_map != nullptr)
            ::munmap(m_map, m_length);
        m_map = nullptr;
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    bool IsOpen() const { return m_map != nullptr; }

    // The thread's run time (ns) seen in (from, to]: the samples taken then,
    // a period each. Samples after `to` are kept for the next call.
    long long RanNs(long long from, long long to)
    {
        Drain();
        long long count = 0;
        while (!m_times.empty() && m_times.front() <= to)
        {
            count += m_times.front() > from;
            m_times.pop_front();
        }
        return count * kPeriodNs;
    }

    // Samples lost to a full buffer (none expected at one per millisecond).
    long long lost = 0;

private:
    void Drain()
    {
        if (m_map == nullptr)
            return;
        auto* meta = static_cast<perf_event_mmap_page*>(m_map);
        const char* data = static_cast<const char*>(m_map) + m_pageSize;
        const uint64_t size = kDataPages * m_pageSize;
        const uint64_t head = __atomic_load_n(&meta->data_head, __ATOMIC_ACQUIRE);
        uint64_t tail = meta->data_tail;
        while (tail < head)
        {
            perf_event_header header{};
            Copy(&header, data, size, tail, sizeof(header));
            if (header.size == 0)
                break;
            if (header.type == PERF_RECORD_SAMPLE)
            {
                uint64_t time = 0;
                Copy(&time, data, size, tail + sizeof(header), sizeof(time));
                m_times.push_back(static_cast<long long>(time));
            }
            else if (header.type == PERF_RECORD_LOST)
            {
                uint64_t fields[2] = {};
                Copy(fields, data, size, tail + sizeof(header), sizeof(fields));
                lost += static_cast<long long>(fields[1]);
            }
            tail += header.size;
        }
        __atomic_store_n(&meta->data_tail, tail, __ATOMIC_RELEASE);
    }

    // Records may wrap at the end of the buffer.
    static void Copy(void* out, const char* data, uint64_t size, uint64_t at, size_t length)
    {
        char* to = static_cast<char*>(out);
        for (size_t i = 0; i < length; ++i) to[i] = data[(at + i) % size];
    }

    int m_fd = -1;
    void* m_map = nullptr;
    size_t m_pageSize = 0;
    size_t m_length = 0;
    std::deque<long long> m_times;
};
