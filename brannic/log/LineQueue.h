#pragma once
// Lines written behind the logging thread. A log statement copies its whole
// line into memory and goes on; a writer thread of the queue hands whatever
// gathered to the sink in one call (one write() for a burst of lines instead of
// one per line, which on a busy connection cost more than the work logged).
//
// Order: lines reach the sink in the order their Push calls took the queue's
// lock, and never torn. A line is in the sink within about a millisecond of its
// Push; Flush hands everything pushed before it to the sink at once.
//
// The queue writes directly, line by line, where no writer thread can serve
// it: in a child process after fork, once the process is exiting (everything
// queued is flushed by an exit handler first), or when no thread can start.
// When a sink is so slow that kMaxBytes gather, the pushing thread writes the
// batch itself, so memory stays bounded.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace ORLUTIL
{
namespace LogLine
{
class CLineQueue
{
public:
    using Sink = std::function<void(const char* text, size_t length)>;

    static constexpr size_t kMaxBytes = 4 * 1024 * 1024;

    explicit CLineQueue(Sink sink);
    // Hands everything queued to the sink and ends the writer thread.
    ~CLineQueue();
    CLineQueue(const CLineQueue&) = delete;
    CLineQueue& operator=(const CLineQueue&) = delete;

    // Any thread.
    void Push(const char* line, size_t length);
    // Any thread: everything pushed before this call has reached the sink.
    void Flush();

    // For the process-wide fork and exit handlers.
    void __BeforeFork();
    void __AfterForkInParent();
    void __AfterForkInChild();
    void __AtExit();

private:
    void __Run();
    // Called with m_lock held (through `hold`): hands the queued text, then
    // `line`, to the sink in order. Returns with the lock released.
    void __WriteNow(std::unique_lock<std::mutex>& hold, const char* line, size_t length);
    // Ends and joins the writer thread, then writes what is left.
    void __EndWriter(std::unique_lock<std::mutex>& hold);

    const Sink m_sink;
    // Guards everything below. Taken before m_writeLock wherever both are
    // held, so a batch taken out of the queue reaches the sink before any
    // batch taken after it.
    std::mutex m_lock;
    std::mutex m_writeLock;  // held while the sink is called
    std::condition_variable m_wake;
    std::string m_pending;
    std::string m_spare;  // the buffer of the batch written last, kept for reuse
    bool m_writerIdle = false;
    bool m_direct = false;
    bool m_quit = false;
    std::unique_ptr<std::thread> m_thread;  // started by the first Push
};
}  // namespace LogLine
}  // namespace ORLUTIL
