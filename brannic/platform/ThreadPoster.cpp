#include "brannic/platform/ThreadPoster.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QTimerEvent>
#include <atomic>
#include <stdexcept>

namespace ORLUTIL
{
namespace Platform
{
namespace
{
const QEvent::Type kRunEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kArmEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class RunEvent : public QEvent
{
public:
    explicit RunEvent(ThreadPoster::Fn fn) : QEvent(kRunEvent), fn(std::move(fn)) {}
    ThreadPoster::Fn fn;
};

class ArmEvent : public QEvent
{
public:
    explicit ArmEvent(int64_t delayMs) : QEvent(kArmEvent), delayMs(delayMs) {}
    int64_t delayMs;  // below 0: cancel
};
}  // namespace

class ThreadPoster::Object : public QObject
{
public:
    ThreadPoster::Fn onTimer;
    // Set when the poster was destroyed off the owning thread: the object then
    // waits for its own thread to delete it and must not call anyone meanwhile.
    std::atomic<bool> orphaned{false};

    void Arm(int64_t delayMs)
    {
        Disarm();
        if (delayMs < 0)
            return;
        const int ms = delayMs > INT32_MAX ? INT32_MAX : static_cast<int>(delayMs);
        m_timerId = startTimer(ms, Qt::PreciseTimer);
    }

    void Disarm()
    {
        if (m_timerId != 0)
        {
            killTimer(m_timerId);
            m_timerId = 0;
        }
    }

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == kRunEvent)
        {
            auto* run = static_cast<RunEvent*>(e);
            ThreadPoster::Fn fn = std::move(run->fn);
            if (fn && !orphaned.load(std::memory_order_acquire))
                fn();
            return true;
        }
        if (e->type() == kArmEvent)
        {
            if (orphaned.load(std::memory_order_acquire))
                return true;
            const int64_t delay = static_cast<ArmEvent*>(e)->delayMs;
            if (delay < 0)
                Disarm();
            else
                Arm(delay);
            return true;
        }
        return QObject::event(e);
    }

    void timerEvent(QTimerEvent* e) override
    {
        if (e->timerId() != m_timerId)
            return;
        Disarm();  // one-shot
        if (onTimer && !orphaned.load(std::memory_order_acquire))
            onTimer();
    }

private:
    int m_timerId = 0;
};

bool ThreadPoster::HasApplication() { return QCoreApplication::instance() != nullptr; }

ThreadPoster::ThreadPoster()
{
    if (!HasApplication())
        throw std::runtime_error("ThreadPoster needs a QCoreApplication on the owning thread");
    m_object = new Object();
}

ThreadPoster::~ThreadPoster()
{
    if (IsOwnerThread() || !HasApplication())
    {
        // Deleting the object removes its pending events; their work is destroyed unrun.
        delete m_object;
        return;
    }
    // A QObject may only be deleted on its own thread: hand it over. Work still
    // queued is destroyed unrun there, and the timer no longer calls out.
    m_object->orphaned.store(true, std::memory_order_release);
    m_object->deleteLater();
}

void ThreadPoster::Post(Fn fn) { QCoreApplication::postEvent(m_object, new RunEvent(std::move(fn))); }

void ThreadPoster::SetTimerHandler(Fn onTimer) { m_object->onTimer = std::move(onTimer); }

void ThreadPoster::ArmTimer(int64_t delayMs)
{
    if (delayMs < 0)
        delayMs = 0;
    if (IsOwnerThread())
        m_object->Arm(delayMs);
    else
        QCoreApplication::postEvent(m_object, new ArmEvent(delayMs));
}

void ThreadPoster::CancelTimer()
{
    if (IsOwnerThread())
        m_object->Disarm();
    else
        QCoreApplication::postEvent(m_object, new ArmEvent(-1));
}

bool ThreadPoster::IsOwnerThread() const { return QThread::currentThread() == m_object->thread(); }
}  // namespace Platform
}  // namespace ORLUTIL
