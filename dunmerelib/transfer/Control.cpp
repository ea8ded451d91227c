#include "dunmerelib/transfer/Control.h"

#include <thread>

namespace Dunmere
{
void Control::Attach(std::vector<std::shared_ptr<Connection>> made)
{
    connections = std::move(made);
    for (const auto& connection : connections)
    {
        connection->WatchHalt(&halted);
    }
}

bool Control::Pause()
{
    {
        std::lock_guard<std::mutex> guard(gateLock);
        paused = true;
    }
    bool all = true;
    for (const auto& connection : connections)
    {
        all = connection->RequestPause() && all;
    }
    return all;
}

bool Control::Resume()
{
    {
        std::lock_guard<std::mutex> guard(gateLock);
        paused = false;
    }
    gate.notify_all();
    bool all = true;
    for (const auto& connection : connections)
    {
        all = connection->RequestResume() && all;
    }
    return all;
}

bool Control::Cancel()
{
    Halt();
    return true;
}

bool Control::Stop()
{
    Halt();
    return true;
}

void Control::Halt()
{
    {
        std::lock_guard<std::mutex> guard(gateLock);
        halted.store(true);
    }
    gate.notify_all();
    for (const auto& connection : connections)
    {
        connection->RequestCancel();
    }
}

void Control::BeginOperation()
{
    std::lock_guard<std::mutex> guard(gateLock);
    halted.store(false);
    paused = false;
}

bool Control::WaitTurn()
{
    std::unique_lock<std::mutex> guard(gateLock);
    gate.wait(guard, [this] { return !paused || halted.load(); });
    return !halted.load();
}

void Control::RunOnAll(const std::function<void(Connection&)>& work)
{
    std::vector<std::thread> workers;
    workers.reserve(connections.size());
    for (const auto& connection : connections)
    {
        Connection* one = connection.get();
        workers.emplace_back([&work, one] { work(*one); });
    }
    for (std::thread& worker : workers)
    {
        worker.join();
    }
}
}  // namespace Dunmere
