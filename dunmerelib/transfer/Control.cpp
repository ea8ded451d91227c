/*
 * Carries each control both to the gate shared by the whole operation and to every connection;
 * Pause closes the gate before asking the connections, Resume asks them before opening it, and
 * Cancel and Stop both halt the gate and cancel every connection.
 */
#include "dunmerelib/transfer/Control.h"

#include <thread>

namespace Dunmere
{
void Control::Attach(std::vector<std::shared_ptr<Connection>> made)
{
    connections = std::move(made);
    for (const auto& connection : connections)
    {
        connection->Watch(&gate);
    }
}

bool Control::Pause()
{
    gate.SetPaused(true);
    bool all = true;
    for (const auto& connection : connections)
    {
        // Each connection is asked even after one refuses, since the call comes before the &&; the
        // result is true only when all agreed.
        all = connection->RequestPause() && all;
    }
    return all;
}

bool Control::Resume()
{
    // The connections first: one waiting at the gate shows as paused until
    // the gate opens.
    bool all = true;
    for (const auto& connection : connections)
    {
        all = connection->RequestResume() && all;
    }
    gate.SetPaused(false);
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
    gate.Halt();
    for (const auto& connection : connections)
    {
        connection->RequestCancel();
    }
}

void Control::BeginOperation()
{
    gate.Begin();
}

bool Control::WaitTurn()
{
    return gate.WaitTurn();
}

void Control::RunOnAll(const std::function<void(Connection&)>& work)
{
    std::vector<std::thread> workers;
    workers.reserve(connections.size());
    for (const auto& connection : connections)
    {
        Connection* one = connection.get();
        // work is captured by reference, which holds because every worker is joined before
        // RunOnAll returns.
        workers.emplace_back([&work, one] { work(*one); });
    }
    for (std::thread& worker : workers)
    {
        worker.join();
    }
}
}  // namespace Dunmere
