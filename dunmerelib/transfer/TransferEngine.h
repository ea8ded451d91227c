#pragma once
// What an uploader and a downloader have alike: the controls carried to
// their connections, the one operation at a time (busy), the asynchronous
// calls' threads and a release that waits for them, and the result the
// workers of an operation fill in.
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "dunmerelib/Transfer.h"
#include "dunmerelib/Types.h"
#include "dunmerelib/transfer/AsyncRunner.h"
#include "dunmerelib/transfer/Control.h"

namespace Dunmere
{
template <class Interface>
class TransferEngine : public Interface, public ICallback
{
public:
    TransferEngine(const TransferEngine&) = delete;
    TransferEngine& operator=(const TransferEngine&) = delete;

    bool Pause() override { return control.Pause(); }
    bool Resume() override { return control.Resume(); }
    bool Cancel() override { return control.Cancel(); }
    bool Stop() override { return control.Stop(); }

    // The connections report only progress.
    void OnFinished(const TransferResult*) override {}
    void OnError(int) override {}

    // Deletes the object once no asynchronous call runs.
    void Release()
    {
        asyncThread.Release([this] { delete this; });
    }

protected:
    TransferEngine(ICallback* caller, std::wstring folder) : callback(caller), recordDir(std::move(folder)) {}
    virtual ~TransferEngine() = default;

    Control control;
    ICallback* callback;
    bool busy = false;
    AsyncRunner asyncThread;
    std::wstring recordDir;
    std::int64_t doneBytes = 0;
    TransferResult result{};
    std::mutex lock;  // guards busy, doneBytes, result and the subclass's own state
};
}  // namespace Dunmere
