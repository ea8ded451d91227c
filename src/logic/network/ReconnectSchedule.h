#pragma once
// The waits between reconnect attempts: a base delay that starts at `firstMs`
// and doubles after every attempt up to `capMs`, plus a random part of 0 to
// `jitterMs` so many clients that lost one server do not all return at once.
// The random engine belongs to the object (seeded from the system unless a
// test gives a seed).
#include <cstdint>
#include <random>

namespace NetNS
{
class CReconnectSchedule
{
public:
    struct Times
    {
        int firstMs = 1000;
        int capMs = 60000;
        int jitterMs = 1000;
    };

    CReconnectSchedule();
    explicit CReconnectSchedule(uint32_t seed);

    void SetTimes(const Times& times);
    const Times& GetTimes() const { return m_times; }
    void Seed(uint32_t seed) { m_engine.seed(seed); }

    // The wait before the next attempt; counts the attempt and doubles the base.
    int NextDelayMs();
    // Back to the first delay (a connection was made).
    void ResetDelay() { m_baseMs = m_times.firstMs; }
    // Attempts counted since the last ResetCount.
    int Count() const { return m_count; }
    void ResetCount() { m_count = 0; }

private:
    std::mt19937 m_engine;
    Times m_times;
    int m_baseMs;
    int m_count = 0;
};
}  // namespace NetNS
