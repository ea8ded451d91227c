/*
 * Produces reconnect waits: each NextDelayMs returns the current base plus a uniform random 0 to
 * jitterMs, then doubles the base up to the cap. SetTimes clamps negative values and restarts the
 * base.
 */
#include "src/logic/network/ReconnectSchedule.h"

#include <algorithm>

namespace NetNS
{
CReconnectSchedule::CReconnectSchedule() : CReconnectSchedule(std::random_device{}()) {}

CReconnectSchedule::CReconnectSchedule(uint32_t seed) : m_engine(seed), m_baseMs(m_times.firstMs) {}

void CReconnectSchedule::SetTimes(const Times& times)
{
    m_times = times;
    m_times.firstMs = std::max(0, m_times.firstMs);
    // A cap below the first delay is raised to it, so the base never drops below firstMs.
    m_times.capMs = std::max(m_times.firstMs, m_times.capMs);
    m_times.jitterMs = std::max(0, m_times.jitterMs);
    m_baseMs = m_times.firstMs;
}

int CReconnectSchedule::NextDelayMs()
{
    const int base = std::min(m_baseMs, m_times.capMs);
    const int jitter = std::uniform_int_distribution<int>(0, m_times.jitterMs)(m_engine);
    // Doubling in 64 bits, so a large cap cannot overflow the base.
    m_baseMs = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(base) * 2, m_times.capMs));
    ++m_count;
    return base + jitter;
}
}  // namespace NetNS
