#pragma once
// Runs work on one thread's Qt event loop: the stand-in for a hidden message
// window. Created on the owning thread (a QCoreApplication must exist); any Qt
// event loop of that thread, a modal dialog's included, runs what is posted.
// Internal to brannic, and the only place of the library that touches Qt.
#include <cstdint>
#include <functional>
#include <memory>

namespace ORLUTIL
{
namespace Platform
{
class ThreadPoster
{
public:
    using Fn = std::function<void()>;

    // Throws std::runtime_error when no QCoreApplication exists.
    ThreadPoster();
    // Work still queued is destroyed without running. On another thread than the
    // owner, nothing posted runs any more and the Qt object is deleted later on
    // its own thread.
    ~ThreadPoster();
    ThreadPoster(const ThreadPoster&) = delete;
    ThreadPoster& operator=(const ThreadPoster&) = delete;

    static bool HasApplication();

    // Any thread: `fn` runs once on the owning thread, in posting order
    // (one posted event per call).
    void Post(Fn fn);

    // The wake-up: `onWake` runs on the owning thread once per posted wake event;
    // `hasWork` (owning thread) tells whether work waits for one. Set both before
    // the first Wake. Nested event loops started from our own work (a modal
    // dialog) get a wake event whenever they are about to sleep while work waits.
    void SetWakeHandler(Fn onWake, std::function<bool()> hasWork);
    // Any thread: posts one wake event unless one is already on its way, so a
    // burst of work costs one event. The handler must take everything that was
    // there when it starts: work added after that asks for an event of its own.
    void Wake();

    // The one-shot timer: `onTimer` runs on the owning thread each time an armed
    // timer fires. Set it before the first ArmTimer.
    void SetTimerHandler(Fn onTimer);
    // Any thread: (re)arms the one-shot precise timer to fire after delayMs
    // (0 or less: as soon as the loop runs). Replaces an armed timer.
    void ArmTimer(int64_t delayMs);
    // Any thread.
    void CancelTimer();

    bool IsOwnerThread() const;

private:
    class Object;
    Object* m_object;  // a QObject living on the owning thread
};
}  // namespace Platform
}  // namespace ORLUTIL
