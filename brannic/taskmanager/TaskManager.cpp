/*
 * Gives seven named queues fixed posting entry points that all go through one registry. The first
 * Init creates the registry, resolves each queue's slot, and only then publishes the registry
 * pointer with release order. Every post reads that pointer with acquire order and drops the call
 * while it is still null. Stop removes the queues but keeps the registry, so a later Init reuses
 * both the registry and the slots resolved earlier. bIsInit mirrors m_running for readers on other
 * threads.
 */
#include "brannic/taskmanager/TaskManager.h"

#include <stdexcept>

#include "brannic/log/TraceLog.h"
#include "brannic/platform/ThreadPoster.h"
#include "brannic/taskmanager/MessagePumpManager.h"
#include "brannic/taskmanager/Task.h"

namespace ORLUTIL
{
namespace
{
const char kFile[] = "taskmanager/TaskManager";
// The queues, by their index in the task manager's slot table; "ui" comes first.
enum Queue : size_t
{
    kUi,
    kNet,
    kDownload,
    kUpload,
    kIpc,
    kStats,
    kCompute,
    kQueueCount
};
const char* const kQueueNames[kQueueCount] = {"ui", "net", "download", "upload", "ipc", "stats", "compute"};

// The slot is passed by reference and read only once the registry is known: the
// first Init writes the slots before it publishes the registry.
void Post(CMessagePumpManager* registry, const size_t& slot, const boost::function<void()>& task,
          const char* function, int line)
{
    // Before the first Init nothing is copied at all.
    if (registry == nullptr)
        return;
    // The queue keeps its copy of the function (a worker queue in the entry itself).
    registry->PostCallToSlot(slot, TaskLocation{function, kFile, line}, task);
}

// The function is copied into a heap CMethodCall whose ownership passes to the registry. Null
// comes back before the first Init.
void* PostDelayed(CMessagePumpManager* registry, const size_t& slot, const boost::function<void()>& task,
                  int delayMs, const char* function, int line)
{
    if (registry == nullptr)
        return nullptr;
    return registry->AddDelayTaskToSlot(slot, TaskLocation{function, kFile, line},
                                        new TaskNS::CMethodCall(task), delayMs);
}

void Cancel(CMessagePumpManager* registry, const size_t& slot, void* handle)
{
    // A null handle never reaches the registry, because no delayed post is ever given id 0.
    if (registry != nullptr && handle != nullptr)
        registry->CancelDelayTaskInSlot(slot, handle);
}
}  // namespace

std::atomic<bool> CTaskManager::bIsInit{false};

CTaskManager::CTaskManager() = default;

CTaskManager::~CTaskManager()
{
    // The registry's destructor would drop running queues without quitting them.
    if (m_running)
        Stop();
}

CMessagePumpManager* CTaskManager::__Registry() const
{
    // The acquire load pairs with the release store in Init, so a caller that sees the registry
    // also sees the slot values written before it.
    return m_registryView.load(std::memory_order_acquire);
}

bool CTaskManager::Init()
{
    // m_running makes a second Init a no-op. After Stop it is false again, so the queues are
    // started anew.
    if (m_running)
        return true;
    if (!Platform::ThreadPoster::HasApplication())
    {
        BRANNIC_LOG_CONSOLE(Trace::LEVEL_ERROR,
                            "Init needs a QCoreApplication on the calling thread's process");
        throw std::runtime_error("CTaskManager::Init needs a QCoreApplication");
    }
    // The registry and the slots are made only once. A later Init reuses them, and posts that
    // already hold the pointer stay valid.
    if (!m_registry)
    {
        m_registry = std::make_shared<CMessagePumpManager>();
        static_assert(sizeof(m_slots) / sizeof(m_slots[0]) == kQueueCount, "one slot per queue");
        for (size_t queue = 0; queue < kQueueCount; ++queue)
            m_slots[queue] = m_registry->SlotOf(kQueueNames[queue]);
        m_registryView.store(m_registry.get(), std::memory_order_release);
    }
    bool ok = m_registry->AddUIPump(kQueueNames[kUi]);
    // && short-circuits, so after the first worker fails no further worker is started.
    for (size_t queue = kNet; queue < kQueueCount; ++queue)
        ok = ok && m_registry->AddThreadPump(kQueueNames[queue]);
    if (!ok)
    {
        BRANNIC_LOG_CONSOLE(Trace::LEVEL_ERROR, "task queues could not be started");
        // StopAll removes the queues added so far, so a failed Init leaves nothing running and
        // m_running stays false.
        m_registry->StopAll();
        return false;
    }
    // Recorded for AssertUI. This is the thread that called Init, the one the "ui" queue belongs
    // to.
    m_uiThreadId = TaskDetail::CurrentThreadId();
    m_running = true;
    bIsInit.store(true);
    return true;
}

void CTaskManager::Stop()
{
    // The flag is cleared before the queues are torn down, so other threads stop seeing the
    // manager as ready before its queues go away.
    bIsInit.store(false);
    m_running = false;
    if (m_registry)
        m_registry->StopAll();
}

void CTaskManager::AssertUI()
{
#ifndef NDEBUG
    // The check only applies while running, because m_uiThreadId is meaningless before Init.
    if (m_running && TaskDetail::CurrentThreadId() != m_uiThreadId)
        BRANNIC_LOG_CONSOLE(Trace::LEVEL_WARNING, "called off the ui thread");
#endif
}

void CTaskManager::UICall(const boost::function<void()>& task)
{
    Post(__Registry(), m_slots[kUi], task, "ORLUTIL::CTaskManager::UICall", 45);
}

void* CTaskManager::UICallEx(const boost::function<void()>& task, int delayMs)
{
    return PostDelayed(__Registry(), m_slots[kUi], task, delayMs, "ORLUTIL::CTaskManager::UICallEx", 84);
}

void CTaskManager::UICancelCallEx(void* handle)
{
    Cancel(__Registry(), m_slots[kUi], handle);
}

void CTaskManager::NetCall(const boost::function<void()>& task)
{
    Post(__Registry(), m_slots[kNet], task, "ORLUTIL::CTaskManager::NetCall", 55);
}

void* CTaskManager::NetCallEx(const boost::function<void()>& task, int delayMs)
{
    return PostDelayed(__Registry(), m_slots[kNet], task, delayMs, "ORLUTIL::CTaskManager::NetCallEx", 65);
}

void CTaskManager::NetCancelCallEx(void* handle)
{
    Cancel(__Registry(), m_slots[kNet], handle);
}

void CTaskManager::UploadCall(const boost::function<void()>& task)
{
    Post(__Registry(), m_slots[kUpload], task, "ORLUTIL::CTaskManager::UploadCall", 118);
}

void CTaskManager::DownloadCall(const boost::function<void()>& task)
{
    Post(__Registry(), m_slots[kDownload], task, "ORLUTIL::CTaskManager::DownloadCall", 130);
}

void CTaskManager::IPCCall(const boost::function<void()>& task)
{
    Post(__Registry(), m_slots[kIpc], task, "ORLUTIL::CTaskManager::IPCCall", 142);
}

void* CTaskManager::IPCCallEx(const boost::function<void()>& task, int delayMs)
{
    return PostDelayed(__Registry(), m_slots[kIpc], task, delayMs, "ORLUTIL::CTaskManager::IPCCallEx", 154);
}

void CTaskManager::CancelIPCCallEx(void* handle)
{
    Cancel(__Registry(), m_slots[kIpc], handle);
}

void CTaskManager::StatsCall(const boost::function<void()>& task)
{
    Post(__Registry(), m_slots[kStats], task, "ORLUTIL::CTaskManager::StatsCall", 176);
}

void CTaskManager::ComputeCall(const boost::function<void()>& task)
{
    Post(__Registry(), m_slots[kCompute], task, "ORLUTIL::CTaskManager::ComputeCall", 188);
}

void* CTaskManager::ComputeCallEx(const boost::function<void()>& task, int delayMs)
{
    return PostDelayed(__Registry(), m_slots[kCompute], task, delayMs, "ORLUTIL::CTaskManager::ComputeCallEx",
                       200);
}

void CTaskManager::ComputeCancelCallEx(void* handle)
{
    Cancel(__Registry(), m_slots[kCompute], handle);
}
}  // namespace ORLUTIL
