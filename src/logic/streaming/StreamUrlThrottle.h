#pragma once
// Limits the stream-address requests: at most five within a window of 30
// seconds that starts with the first request; the sixth is refused and opens a
// new window. Times come from a monotonic clock in milliseconds.
#include <cstdint>

namespace ManagerNS
{
class CStreamUrlThrottle
{
public:
    enum class Verdict
    {
        Normal,   // a new window began with this request
        Retry,    // counted as a retry within the window (RetryCount() tells which)
        Refused,  // too many within the window; the window restarts now
    };

    static constexpr int64_t kWindowMs = 30000;
    static constexpr int kMaxRetries = 5;

    Verdict Check(int64_t nowMs);
    int RetryCount() const { return m_count; }
    int64_t WindowStart() const { return m_windowStart; }

private:
    bool m_started = false;
    int64_t m_windowStart = 0;
    int m_count = 0;
};
}  // namespace ManagerNS
