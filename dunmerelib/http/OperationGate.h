#pragma once
// The switches of one operation that hold across its requests: a halt (cancel,
// stop or the first failed chunk) that ends every request and keeps new ones
// from starting, and a pause that keeps new requests waiting until a resume.
// A connection's own state is reset by every request it starts; these are
// reset only when the next operation begins.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Dunmere
{
class OperationGate
{
public:
    // A new operation: no halt, no pause left from before.
    void Begin()
    {
        std::lock_guard<std::mutex> guard(lock);
        halted.store(false);
        paused = false;
    }
    void Halt()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            halted.store(true);
        }
        changed.notify_all();
    }
    bool Halted() const { return halted.load(); }
    void SetPaused(bool on)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            paused = on;
        }
        changed.notify_all();
    }
    bool Paused() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return paused;
    }
    // Waits while paused; false once the operation halted.
    bool WaitTurn()
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [this] { return !paused || halted.load(); });
        return !halted.load();
    }

private:
    std::atomic<bool> halted{false};
    mutable std::mutex lock;
    std::condition_variable changed;
    bool paused = false;
};
}  // namespace Dunmere
