#pragma once
// The connections of an uploader or downloader, their workers, and the
// pause / resume / cancel / stop controls carried to all of them.
//
// Besides each connection's own state (reset by every request it starts) an
// operation-wide halt switch and pause gate hold between requests: a worker
// checks them before it takes its next chunk and a connection before it
// starts a request, so a cancel, a stop or the first failed chunk ends every
// worker, and a pause holds them all. They are set afresh when an operation
// begins, which the asynchronous forms do before they return: a control
// given after that holds for the operation.
#include <functional>
#include <memory>
#include <vector>

#include "dunmerelib/Transfer.h"
#include "dunmerelib/http/Connection.h"
#include "dunmerelib/http/OperationGate.h"

namespace Dunmere
{
class Control final : public IControl
{
public:
    Control() = default;
    // Takes the connections, once, before any operation.
    void Attach(std::vector<std::shared_ptr<Connection>> connections);
    virtual ~Control() = default;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    bool Pause() override;
    bool Resume() override;
    bool Cancel() override;
    bool Stop() override;

    // A new operation: no halt, no pause left from before.
    void BeginOperation();
    // Ends the operation for every worker (first failure, cancel, stop).
    void Halt();
    bool Halted() const { return gate.Halted(); }
    // Between two chunks: waits while paused; false when the operation halted.
    bool WaitTurn();

    // One worker thread per connection running work with it; waits for all.
    void RunOnAll(const std::function<void(Connection&)>& work);
    Connection& First() { return *connections.front(); }
    std::size_t Count() const { return connections.size(); }

private:
    std::vector<std::shared_ptr<Connection>> connections;
    OperationGate gate;
};
}  // namespace Dunmere
