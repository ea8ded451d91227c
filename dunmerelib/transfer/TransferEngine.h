#pragma once
// What an uploader and a downloader have alike: the controls carried to
// their connections, the one operation at a time (busy), the asynchronous
// calls' threads, the result the workers of an operation fill in, and the
// object's lifetime.
//
// Lifetime: every operation, every asynchronous job and every call into the
// caller's callback counts as a use of the object. A release made outside
// the callback waits until no use is left and destroys the object. A release
// made from inside the callback (on any of the library's threads) halts the
// running operation, closes the caller's file to it (when the release
// returns, nothing of the library touches that file any more), makes no
// further call into the callback, and leaves the destruction to whichever
// use ends last, once the callback has returned.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dunmerelib/Transfer.h"
#include "dunmerelib/Types.h"
#include "dunmerelib/transfer/AsyncRunner.h"
#include "dunmerelib/transfer/Control.h"
#include "dunmerelib/transfer/SyncStreams.h"

namespace Dunmere
{
// The objects whose callback the calling thread is inside of.
inline std::vector<const void*>& CallbacksOnThisThread()
{
    thread_local std::vector<const void*> inside;
    return inside;
}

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

    void Release()
    {
        const std::vector<const void*>& inside = CallbacksOnThisThread();
        bool fromCallback = false;
        for (const void* object : inside)
        {
            fromCallback = fromCallback || object == this;
        }
        if (fromCallback)
        {
            {
                std::lock_guard<std::mutex> guard(lifeLock);
                released = true;
            }
            __HaltForRelease();
            fileFence.Close();
            return;  // the callback's own use is still counted: it ends later
        }
        {
            std::unique_lock<std::mutex> guard(lifeLock);
            unused.wait(guard, [this] { return users == 0; });
            released = true;
        }
        delete this;
    }

protected:
    TransferEngine(ICallback* caller, std::wstring folder) : callback(caller), recordDir(std::move(folder)) {}
    virtual ~TransferEngine() = default;

    // One use of the object for the scope's length; its end may destroy the
    // object, so it is the last thing a public operation does.
    class Use
    {
    public:
        explicit Use(TransferEngine* engine) : owner(engine) { owner->__Enter(); }
        ~Use() { owner->__Leave(); }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        TransferEngine* owner;
    };

    // Calls into the caller's callback, unless there is none or the object
    // was released; call receives the callback.
    template <class Call>
    void Notify(Call call)
    {
        {
            std::lock_guard<std::mutex> guard(lifeLock);
            if (released || callback == nullptr)
            {
                return;
            }
            ++users;
        }
        CallbacksOnThisThread().push_back(this);
        call(*callback);
        CallbacksOnThisThread().pop_back();
        __Leave();
    }

    // How an asynchronous call ends: its code to OnError, or its result to
    // OnFinished.
    void ReportEnd(int code, const TransferResult& outcome)
    {
        Notify(
            [&](ICallback& target)
            {
                if (code != 0)
                {
                    target.OnError(code);
                }
                else
                {
                    target.OnFinished(&outcome);
                }
            });
    }

    // Runs job on a thread of its own; the object lives until it has ended.
    // Called inside a Use.
    void StartAsync(std::function<void()> job)
    {
        __Enter();
        asyncThread.Start(std::move(job), [this] { __Leave(); });
    }

    // What a release from inside the callback does to the running operation.
    virtual void __HaltForRelease() { control.Stop(); }

    // A new operation: no control left from before, the caller's file open
    // to it.
    void BeginOperation()
    {
        control.BeginOperation();
        fileFence.Open();
    }

    Control control;
    ICallback* callback;
    bool busy = false;
    AsyncRunner asyncThread;
    FileFence fileFence;  // over the caller's file in a chunked operation
    std::wstring recordDir;
    std::int64_t doneBytes = 0;
    TransferResult result{};
    std::mutex lock;  // guards busy, doneBytes, result and the subclass's own state

private:
    void __Enter()
    {
        std::lock_guard<std::mutex> guard(lifeLock);
        ++users;
    }
    // Nothing of the object is touched after the lock is let go, unless this
    // was the last use of a released object, which is then destroyed here.
    void __Leave()
    {
        bool last = false;
        {
            std::lock_guard<std::mutex> guard(lifeLock);
            --users;
            last = released && users == 0;
            if (!last)
            {
                unused.notify_all();
            }
        }
        if (last)
        {
            delete this;
        }
    }

    std::mutex lifeLock;
    std::condition_variable unused;
    int users = 0;
    bool released = false;
};
}  // namespace Dunmere
