#include "dunmerelib/transfer/AsyncRunner.h"

namespace Dunmere
{
AsyncRunner::~AsyncRunner()
{
    if (thread.joinable())
    {
        if (thread.get_id() == std::this_thread::get_id())
        {
            thread.detach();
        }
        else
        {
            thread.join();
        }
    }
}

void AsyncRunner::Start(std::function<void()> job)
{
    std::lock_guard<std::mutex> starting(startLock);
    std::thread previous;
    {
        std::lock_guard<std::mutex> guard(lock);
        previous = std::move(thread);
    }
    if (previous.joinable())
    {
        if (previous.get_id() == std::this_thread::get_id())
        {
            previous.detach();  // a job starting the next one from its callback
        }
        else
        {
            previous.join();
        }
    }
    std::lock_guard<std::mutex> guard(lock);
    thread = std::thread(
        [this, job]
        {
            // Starts only once Start has counted it as running.
            {
                std::lock_guard<std::mutex> counted(lock);
            }
            job();
            __Finished();
        });
    running.insert(thread.get_id());
}

void AsyncRunner::__Finished()
{
    std::function<void()> destroy;
    {
        std::unique_lock<std::mutex> guard(lock);
        running.erase(std::this_thread::get_id());
        idle.notify_all();
        if (!deferredDestroy || !running.empty())
        {
            return;  // nothing touches this object after the unlock
        }
        destroy.swap(deferredDestroy);
        if (thread.joinable())
        {
            if (thread.get_id() == std::this_thread::get_id())
            {
                thread.detach();
            }
            else
            {
                guard.unlock();
                thread.join();  // finished its job already; only its exit is left
            }
        }
    }
    // Start may still be on its way out of its locks (the job can end
    // before Start returns); once it has let go, nothing else uses them.
    {
        std::lock_guard<std::mutex> started(startLock);
    }
    destroy();
}

void AsyncRunner::Release(std::function<void()> destroy)
{
    std::thread last;
    {
        std::unique_lock<std::mutex> guard(lock);
        if (running.count(std::this_thread::get_id()) != 0)
        {
            deferredDestroy = std::move(destroy);
            return;
        }
        last = std::move(thread);
    }
    if (last.joinable())
    {
        last.join();
    }
    {
        std::unique_lock<std::mutex> guard(lock);
        idle.wait(guard, [this] { return running.empty(); });
    }
    destroy();
}
}  // namespace Dunmere
