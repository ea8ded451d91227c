#include "src/logic/streaming/StreamUrlThrottle.h"

namespace ManagerNS
{
CStreamUrlThrottle::Verdict CStreamUrlThrottle::Check(int64_t nowMs)
{
    if (!m_started)
    {
        // The first request ever opens the window and counts as its first retry.
        m_started = true;
        m_windowStart = nowMs;
    }
    if (nowMs - m_windowStart >= kWindowMs)
    {
        m_windowStart = nowMs;
        m_count = 0;
        return Verdict::Normal;
    }
    if (++m_count > kMaxRetries)
    {
        m_windowStart = nowMs;
        m_count = 0;
        return Verdict::Refused;
    }
    return Verdict::Retry;
}
}  // namespace ManagerNS
