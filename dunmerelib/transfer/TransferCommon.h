#pragma once
// Small pieces the uploader and downloader share.
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dunmerelib/ResultCodes.h"
#include "dunmerelib/Transfer.h"
#include "dunmerelib/Types.h"
#include "dunmerelib/fileid/FileId.h"
#include "dunmerelib/http/MakeConnections.h"
#include "dunmerelib/record/Record.h"
#include "dunmerelib/transfer/ChunkStream.h"
#include "dunmerelib/transfer/Control.h"

namespace Dunmere
{
constexpr int kChunkedUploadType = 7;

inline void SetResultName(TransferResult& result, const std::string& name)
{
    const std::size_t length = name.size() < sizeof(result.name) - 1 ? name.size() : sizeof(result.name) - 1;
    std::memcpy(result.name, name.data(), length);
    result.name[length] = '\0';
}

// A stopped computation is a cancellation; a file that gave fewer bytes than
// its size (or none) is a failure to read the caller's data.
inline int HashFailureCode(HashOutcome outcome)
{
    return outcome == HashOutcome::Stopped ? kResultCancelled : kResultLocalIo;
}

// Gives a freshly made uploader or downloader its connections; on failure it
// is deleted again (the reason is left for GetLastError) and null returned.
template <class Owner>
Owner* ConnectOrDrop(Owner* made, Control& control, const UserInfo& user, const char* baseUrl, int count)
{
    std::vector<std::shared_ptr<Connection>> connections;
    if (!MakeConnections(user, baseUrl, made, count, connections))
    {
        delete made;
        return nullptr;
    }
    control.Attach(std::move(connections));
    return made;
}

// Clears busy on every way out of an operation.
struct BusyScope
{
    std::mutex& lock;
    bool& busy;
    ~BusyScope()
    {
        std::lock_guard<std::mutex> guard(lock);
        busy = false;
    }
};

// A worker's failure ends the operation for every worker. The first failure
// decides the result; the cancellations it causes do not.
inline void FailOperation(std::mutex& lock, TransferResult& result, Control& control, int code)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        if (result.code == kResultOk)
        {
            result.code = code;
        }
    }
    control.Halt();
}

// One worker: takes the record's next chunk until none is left or the
// operation halted (waiting while it is paused). move(chunk, index, length)
// carries one chunk through the worker's own buffer and answers kResultOk,
// or the code that fails the whole operation.
template <class Move>
void WorkChunks(Control& control, Record& record, std::mutex& lock, TransferResult& result, Move move)
{
    SStream chunk;
    while (control.WaitTurn())
    {
        const int index = record.NextChunk();
        if (index < 0)
        {
            return;
        }
        const int code = move(chunk, index, record.ChunkLength(index));
        if (code != kResultOk)
        {
            // A chunk that failed because the operation was halted under it
            // (a cancel, or a release that closed the caller's file) is a
            // cancellation.
            FailOperation(lock, result, control, control.Halted() ? kResultCancelled : code);
            return;
        }
        record.MarkDone(index);
    }
}

// The result once the workers have returned: a run halted before every chunk
// was moved is a cancellation even when no worker failed.
inline TransferResult ChunkedOutcome(std::mutex& lock, TransferResult& result, const Record& record)
{
    std::lock_guard<std::mutex> guard(lock);
    if (result.code == kResultOk && !record.AllDone())
    {
        result.code = kResultCancelled;
    }
    return result;
}

}  // namespace Dunmere
