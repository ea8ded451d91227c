#pragma once
// Waits, bounded, for a child process that the test started.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace testsupport
{
// The child's exit code; -1 when a signal ended it; -2 when it was still
// running after `limit` (it is then killed and reaped).
inline int WaitChildExit(pid_t pid, std::chrono::seconds limit)
{
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (::waitpid(pid, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > end)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace testsupport
