#pragma once
// Back-pressure for a connection whose frames end on the GUI thread: counts the
// frames handed to the processors (on the I/O thread) against those the "ui"
// queue has got through, and has the connection stop reading while too many
// wait. The socket is then left unread, its buffers fill, and TCP flow control
// holds the sender back: a peer that sends faster than the GUI thread shows
// costs bounded memory, and no frame is dropped.
//
// The GUI thread's progress is learnt from marks: every kMarkEvery frames (and
// when reading stops) a small task goes through the "ui" queue behind the
// frames' own tasks; when it runs, every frame before it has been handled.
#include <atomic>
#include <cstdint>
#include <functional>

namespace NetNS
{
class CFrameBacklog
{
public:
    // Frames waiting at which reading stops, and at which it goes on again.
    static constexpr int64_t kStopAt = 2048;
    static constexpr int64_t kGoOnAt = 256;
    static constexpr int64_t kMarkEvery = 64;

    // pause: stops (true) or resumes (false) reading. Resuming runs on the GUI
    // thread; stopping on the I/O thread of the connection that delivered.
    using Pause = std::function<void(bool pause)>;

    // The I/O thread, after a frame went to its processor: marks, and stops
    // reading through `pause` when too many wait.
    void OnFrame(const Pause& pause);
    // GUI thread: the resume for frames marked before `resume` was set; the
    // connection sets it once.
    void SetResume(std::function<void()> resume) { m_resume = std::move(resume); }

    // Frames handed to processors whose tasks the GUI thread has not been
    // seen to finish (at most kMarkEvery too many).
    int64_t Waiting() const { return m_delivered.load() - m_handled.load(); }
    bool IsPaused() const { return m_paused.load(); }

private:
    // GUI thread: every frame up to `delivered` has been handled.
    void __OnMark(int64_t delivered);
    void __PostMark(int64_t delivered);

    std::atomic<int64_t> m_delivered{0};
    std::atomic<int64_t> m_handled{0};
    std::atomic<bool> m_paused{false};
    std::function<void()> m_resume;
};
}  // namespace NetNS
