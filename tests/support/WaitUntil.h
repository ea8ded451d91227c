#pragma once
// Polls a condition from the test's own thread, for waits on other threads or
// processes where no event loop needs to run (QtWait.h pumps one).
#include <chrono>
#include <functional>
#include <thread>

namespace testsupport
{
// True once `condition` holds; false when `limit` passed first. `step` is the
// pause between checks: longer where a check costs (a request to the lab).
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(20),
                      std::chrono::milliseconds step = std::chrono::milliseconds(1))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}
}  // namespace testsupport
