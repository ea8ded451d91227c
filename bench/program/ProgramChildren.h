#pragma once
// Child processes of the program benchmark: this same executable started again
// in one of its child roles, with some environment variables replaced and a
// pipe on which the child reports the monotonic time of its first drawn window.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/ChildExit.h"

extern char** environ;

namespace benchprogram
{
// The variable naming the descriptor a child writes its report to.
constexpr const char* kReportFdVariable = "CORVANE_BENCH_REPORT_FD";

inline long long MonotonicNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Called by a child: writes the current monotonic time to the report pipe.
inline void ReportNow()
{
    const char* fd = ::getenv(kReportFdVariable);
    if (!fd)
        return;
    const std::string line = std::to_string(MonotonicNs()) + "\n";
    const int out = std::atoi(fd);
    if (::write(out, line.data(), line.size()) < 0)
        return;
    ::close(out);
}

class CChild
{
public:
    // Starts `args` (args[0] the executable) with `overrides` replacing or adding
    // variables of this process's environment. spawnedNs is the time just before.
    CChild(const std::vector<std::string>& args, const std::map<std::string, std::string>& overrides)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        m_report = fds[0];
        const int childEnd = fds[1];
        std::map<std::string, std::string> env;
        for (char** e = environ; *e; ++e)
        {
            const char* eq = std::strchr(*e, '=');
            if (eq)
                env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
        }
        for (const auto& o : overrides) env[o.first] = o.second;
        // The child sees its end as descriptor 3 and nothing else of this process.
        env[kReportFdVariable] = "3";
        std::vector<std::string> envText;
        for (const auto& e : env) envText.push_back(e.first + "=" + e.second);
        std::vector<char*> envp, argv;
        for (std::string& e : envText) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        std::vector<std::string> words = args;
        for (std::string& w : words) argv.push_back(&w[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, childEnd, 3);
        posix_spawn_file_actions_addclosefrom_np(&actions, 4);
        spawnedNs = MonotonicNs();
        if (::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(childEnd);
    }
    ~CChild()
    {
        Stop(std::chrono::seconds(30));
        if (m_report >= 0)
            ::close(m_report);
    }
    CChild(const CChild&) = delete;
    CChild& operator=(const CChild&) = delete;

    pid_t Pid() const { return m_pid; }

    // The child's reported time, -1 when nothing came within `limit`.
    long long WaitReport(std::chrono::milliseconds limit)
    {
        if (m_report < 0)
            return -1;
        std::string text;
        const auto end = std::chrono::steady_clock::now() + limit;
        char c = 0;
        while (std::chrono::steady_clock::now() < end)
        {
            pollfd readable{m_report, POLLIN, 0};
            if (::poll(&readable, 1, 100) != 1)
                continue;
            const ssize_t got = ::read(m_report, &c, 1);
            if (got <= 0)
                return -1;
            if (c == '\n')
                return std::stoll(text);
            text += c;
        }
        return -1;
    }

    // SIGTERM, then SIGKILL after `limit`; the exit code, -1 when a signal
    // ended it, -2 when it had to be killed.
    int Stop(std::chrono::seconds limit)
    {
        if (m_pid <= 0)
            return -1;
        ::kill(m_pid, SIGTERM);
        const int code = testsupport::WaitChildExit(m_pid, limit);
        m_pid = -1;
        return code;
    }

    long long spawnedNs = 0;

private:
    pid_t m_pid = -1;
    int m_report = -1;
};
}  // namespace benchprogram
