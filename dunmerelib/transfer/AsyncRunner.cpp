#include "dunmerelib/transfer/AsyncRunner.h"

namespace Dunmere
{
AsyncRunner::~AsyncRunner()
{
    for (std::thread& thread : __TakeOthers())
    {
        thread.join();
    }
}

std::vector<std::thread> AsyncRunner::__TakeOthers()
{
    std::vector<std::thread> others;
    std::lock_guard<std::mutex> guard(lock);
    for (std::thread& thread : threads)
    {
        if (thread.get_id() == std::this_thread::get_id())
        {
            thread.detach();
        }
        else if (thread.joinable())
        {
            others.push_back(std::move(thread));
        }
    }
    threads.clear();
    return others;
}

void AsyncRunner::Start(std::function<void()> job, std::function<void()> then)
{
    std::lock_guard<std::mutex> starting(startLock);
    std::vector<std::thread> ended;
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::thread> kept;
        for (std::thread& thread : threads)
        {
            if (thread.get_id() == std::this_thread::get_id())
            {
                thread.detach();  // a job starting the next one from its callback
            }
            else if (running.count(thread.get_id()) != 0)
            {
                kept.push_back(std::move(thread));
            }
            else
            {
                ended.push_back(std::move(thread));
            }
        }
        threads.swap(kept);
    }
    for (std::thread& thread : ended)
    {
        thread.join();  // its job is over; only its exit is left
    }
    std::lock_guard<std::mutex> guard(lock);
    threads.emplace_back(
        [this, job, then]
        {
            // Starts only once Start has counted it as running.
            {
                std::lock_guard<std::mutex> counted(lock);
            }
            job();
            __Finished();
            then();  // may destroy this runner: nothing of it is used after
        });
    running.insert(threads.back().get_id());
}

void AsyncRunner::__Finished()
{
    std::lock_guard<std::mutex> guard(lock);
    running.erase(std::this_thread::get_id());
}
}  // namespace Dunmere
