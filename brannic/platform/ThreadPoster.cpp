#include "brannic/platform/ThreadPoster.h"

#include <QAbstractEventDispatcher>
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
const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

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
    ThreadPoster::Fn onWake;
    std::function<bool()> hasWork;
    // A wake event is posted and its handler has not started yet.
    std::atomic<bool> wakePending{false};
    // Set when the poster was destroyed off the owning thread: the object then
    // waits for its own thread to delete it and must not call anyone meanwhile.
    std::atomic<bool> orphaned{false};
    // Posted and not yet handled; counted so a nested loop can be told about them.
    std::atomic<int> pending{0};
    // Bumped (release) after an event is built on another thread and read
    // (acquire) before any event is looked at: Qt's own queue lock is invisible to
    // race checkers, so this makes the hand-over of the event itself visible.
    std::atomic<unsigned> handedOver{0};

    // Hands an event built on this (any) thread to the object's thread.
    void PostFromAnyThread(QEvent* event)
    {
        handedOver.fetch_add(1, std::memory_order_release);
        QCoreApplication::postEvent(this, event);
    }

    Object()
    {
        // An event loop nested in our work (a modal dialog) must still run what was
        // posted before it started. Qt's glib dispatcher delivers posted events only
        // after a fresh wake-up, so one is given whenever such a loop is about to
        // sleep while work of ours waits.
        if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread()))
            connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this, dispatcher] {
                if (m_depth <= 0 || orphaned.load(std::memory_order_acquire))
                    return;
                // Work of a wake already handled (the rest of a drain whose task
                // runs this loop) needs a fresh wake event.
                if (hasWork && hasWork())
                    Wake();
                if (pending.load(std::memory_order_relaxed) > 0 || wakePending.load(std::memory_order_relaxed))
                    dispatcher->wakeUp();
            });
    }

    void Wake()
    {
        if (wakePending.load(std::memory_order_seq_cst) || wakePending.exchange(true, std::memory_order_seq_cst))
            return;
        PostFromAnyThread(new QEvent(kWakeEvent));
    }

    // Work of ours runs on the owning thread (nested loops count deeper).
    bool Busy() const { return m_depth > 0; }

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
        handedOver.load(std::memory_order_acquire);
        if (e->type() == kRunEvent)
        {
            auto* run = static_cast<RunEvent*>(e);
            // Acquire: pairs with Post's release, so the work posted from another
            // thread is seen whole (Qt's own queue lock is invisible to race checkers).
            pending.fetch_sub(1, std::memory_order_acq_rel);
            ThreadPoster::Fn fn = std::move(run->fn);
            if (fn && !orphaned.load(std::memory_order_acquire))
            {
                ++m_depth;
                fn();
                --m_depth;
            }
            return true;
        }
        if (e->type() == kWakeEvent)
        {
            // Cleared before the handler looks for work: whatever comes after
            // this point posts an event of its own.
            wakePending.store(false, std::memory_order_seq_cst);
            if (onWake && !orphaned.load(std::memory_order_acquire))
            {
                ++m_depth;
                onWake();
                --m_depth;
            }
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
        {
            ++m_depth;
            onTimer();
            --m_depth;
        }
    }

private:
    int m_timerId = 0;
    int m_depth = 0;  // work of ours running on the owning thread (nested loops count deeper)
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
    // Destroyed by our own work from inside one of the object's handlers: the
    // handler still returns through the object, so it goes later, like below.
    if ((IsOwnerThread() && !m_object->Busy()) || !HasApplication())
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

void ThreadPoster::Post(Fn fn)
{
    auto* event = new RunEvent(std::move(fn));
    m_object->pending.fetch_add(1, std::memory_order_release);
    m_object->PostFromAnyThread(event);
}

void ThreadPoster::SetWakeHandler(Fn onWake, std::function<bool()> hasWork)
{
    m_object->onWake = std::move(onWake);
    m_object->hasWork = std::move(hasWork);
}

void ThreadPoster::Wake() { m_object->Wake(); }

void ThreadPoster::SetTimerHandler(Fn onTimer) { m_object->onTimer = std::move(onTimer); }

void ThreadPoster::ArmTimer(int64_t delayMs)
{
    if (delayMs < 0)
        delayMs = 0;
    if (IsOwnerThread())
        m_object->Arm(delayMs);
    else
        m_object->PostFromAnyThread(new ArmEvent(delayMs));
}

void ThreadPoster::CancelTimer()
{
    if (IsOwnerThread())
        m_object->Disarm();
    else
        m_object->PostFromAnyThread(new ArmEvent(-1));
}

bool ThreadPoster::IsOwnerThread() const { return QThread::currentThread() == m_object->thread(); }
}  // namespace Platform
}  // namespace ORLUTIL
