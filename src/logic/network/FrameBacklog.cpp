#include "src/logic/network/FrameBacklog.h"

#include "src/logic/network/AppTaskManager.h"

namespace NetNS
{
constexpr int64_t CFrameBacklog::kStopAt;
constexpr int64_t CFrameBacklog::kGoOnAt;
constexpr int64_t CFrameBacklog::kMarkEvery;

void CFrameBacklog::OnFrame(const Pause& pause)
{
    const int64_t delivered = m_delivered.fetch_add(1) + 1;
    if (delivered % kMarkEvery == 0)
        __PostMark(delivered);
    if (delivered - m_handled.load() < kStopAt)
        return;
    // Stopped on every frame past the mark (a store only): a connection made
    // anew while the queue is still full is held back too.
    pause(true);
    if (!m_paused.exchange(true))
        __PostMark(delivered);  // the mark that will let reading go on
}

void CFrameBacklog::__PostMark(int64_t delivered)
{
    // The backlog lives as long as the process (the connection is a singleton).
    AppTaskManager().UICall([this, delivered] { __OnMark(delivered); });
}

void CFrameBacklog::__OnMark(int64_t delivered)
{
    int64_t handled = m_handled.load();
    while (handled < delivered && !m_handled.compare_exchange_weak(handled, delivered))
    {
    }
    if (m_delivered.load() - m_handled.load() > kGoOnAt)
        return;
    if (m_paused.exchange(false) && m_resume)
        m_resume();
}
}  // namespace NetNS
