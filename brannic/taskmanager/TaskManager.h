#pragma once
// The task dispatcher of the library: callers post function objects to named
// queues, each served by one thread. "ui" runs on the thread that called Init
// (from that thread's Qt event loop, a modal dialog's included); "net",
// "download", "upload", "ipc", "stats" and "compute" each own a worker thread.
//
// Life cycle: posts before Init are ignored (delayed posts return null); Init on
// the GUI thread (a QCoreApplication must exist); Stop on the same thread once
// nobody posts any more. Stop lets every worker run the immediate tasks queued
// before it and joins it; delayed tasks not yet due and "ui" tasks still queued
// are destroyed without running.
#include <atomic>
#include <boost/function.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "brannic/brannic_export.h"

namespace ORLUTIL
{
class CMessagePumpManager;

class BRANNIC_API CTaskManager
{
public:
    CTaskManager();
    // Stops the queues first when they still run.
    ~CTaskManager();
    CTaskManager(const CTaskManager&) = delete;
    CTaskManager& operator=(const CTaskManager&) = delete;

    // Creates the seven queues; "ui" belongs to the calling thread. True when all
    // run (also when they already ran: a second Init changes nothing). False, with
    // an ERROR line, when a worker thread cannot start; nothing is left running.
    // Throws std::runtime_error when no QCoreApplication exists.
    bool Init();
    // Quits and removes every queue; waits for the worker threads. A second call
    // changes nothing.
    void Stop();
    // Has no effect on behaviour; debug builds log a call off the "ui" thread.
    void AssertUI();

    // Immediate posts: run once, in posting order, on the queue's thread.
    void UICall(const boost::function<void()>& task);
    void NetCall(const boost::function<void()>& task);
    void UploadCall(const boost::function<void()>& task);
    void DownloadCall(const boost::function<void()>& task);
    void IPCCall(const boost::function<void()>& task);
    void StatsCall(const boost::function<void()>& task);
    void ComputeCall(const boost::function<void()>& task);

    // Delayed posts: run once, never before delayMs milliseconds have passed. The
    // handle is for the matching cancel; null when nothing was queued.
    void* UICallEx(const boost::function<void()>& task, int delayMs);
    void* NetCallEx(const boost::function<void()>& task, int delayMs);
    void* IPCCallEx(const boost::function<void()>& task, int delayMs);
    void* ComputeCallEx(const boost::function<void()>& task, int delayMs);

    // Cancels a delayed task that has not started; its function object is
    // destroyed without running. Null, stale and foreign handles change nothing.
    void UICancelCallEx(void* handle);
    void NetCancelCallEx(void* handle);
    void CancelIPCCallEx(void* handle);
    void ComputeCancelCallEx(void* handle);

    // True from the end of a successful Init to the start of Stop. Read from any thread.
    static std::atomic<bool> bIsInit;

private:
    CMessagePumpManager* __Registry() const;

    // Created by the first Init and kept, empty of queues, after Stop, so a post
    // racing with Stop finds an empty registry rather than a freed one.
    std::shared_ptr<CMessagePumpManager> m_registry;
    std::atomic<CMessagePumpManager*> m_registryView{nullptr};
    // The registry slots of the seven queues, resolved once before the registry
    // is published, so a post looks up no name.
    size_t m_slots[7] = {};
    uint32_t m_uiThreadId = 0;
    bool m_running = false;
};
}  // namespace ORLUTIL
