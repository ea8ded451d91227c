#pragma once
// Helpers for the program's tests: the program log caught in a scratch file,
// and a body run in a child process (for code that keeps process-wide answers).
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "src/GUI/src/log/Logger.h"
#include "support/TempDir.h"

namespace programtest
{
// Sends every record of the program log (all levels) to a scratch file while it
// lives; afterwards nothing is written.
class LogCapture
{
public:
    LogCapture() : m_path(m_dir / "kestovapc.supp") { CLogger::Instance().SetOutput(m_path, 0, 1); }
    ~LogCapture() { CLogger::Instance().SetOutput(std::string(), 7, 0); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string Text() const { return testsupport::ReadFileBytes(m_path); }

private:
    testsupport::TempDir m_dir{"corvane-log"};
    std::string m_path;
};

// Runs `body` in a forked child and answers what it returned: empty when the
// child's checks passed, else the first failure. Call it while the process has
// no other thread.
inline std::string RunInChild(const std::function<std::string()>& body)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child < 0)
        return "fork failed";
    if (child == 0)
    {
        ::close(pipeFds[0]);
        std::string failure;
        try
        {
            failure = body();
        }
        catch (const std::exception& e)
        {
            failure = std::string("exception: ") + e.what();
        }
        size_t done = 0;
        while (done < failure.size())
        {
            const ssize_t n = ::write(pipeFds[1], failure.data() + done, failure.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        ::_exit(failure.empty() ? 0 : 1);
    }
    ::close(pipeFds[1]);
    std::string failure;
    char buf[512];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0)
        failure.append(buf, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status))
        return "child did not exit normally: " + failure;
    if (WEXITSTATUS(status) != 0 && failure.empty())
        return "child failed";
    return failure;
}
}  // namespace programtest
