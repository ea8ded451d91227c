#pragma once
// Runs lifecycle_child (the program's life cycle around a Qt event loop) in a
// scratch home, waits until its event loop runs, lets the test look at it, then
// sends it a signal and waits for its end; every wait is bounded.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/ChildExit.h"
#include "support/TempDir.h"

namespace lifecycletest
{
struct ChildOptions
{
    std::string mode = "signal";            // see lifecycle_child.cpp
    std::string endpoints;                  // the endpoints file the child reads
    std::vector<std::string> args;          // program options after "-log 0"
    std::function<void()> whileRunning;     // once the event loop runs, before the signal
    int signalToSend = SIGTERM;             // 0: none
};

struct ChildRun
{
    int exitCode = -100;  // -1: ended by a signal, -2: timed out
    bool ready = false;
};

inline ChildRun RunLifeCycleChild(const ChildOptions& options, const testsupport::TempDir& home,
                                  const std::string& logFile)
{
    int out[2];
    if (::pipe(out) != 0)
        return {};
    std::vector<std::string> words = {LIFECYCLE_CHILD_PATH, options.mode, logFile, "-log", "0"};
    words.insert(words.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::setenv("HOME", home.Path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
        ::setenv("CORVANE_ENDPOINTS", options.endpoints.c_str(), 1);
        ::setenv("CORVANE_ENGINE_LIBRARY", FAKE_ENGINE_PATH, 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::execv(LIFECYCLE_CHILD_PATH, argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ChildRun run;
    // "ready" comes once the event loop runs: at most a minute on a loaded machine.
    std::string seen;
    const auto readyBy = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (seen.find("ready\n") == std::string::npos && std::chrono::steady_clock::now() < readyBy)
    {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 200) > 0)
        {
            char buf[64];
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            seen.append(buf, static_cast<size_t>(n));
        }
    }
    run.ready = seen.find("ready\n") != std::string::npos;
    ::close(out[0]);
    if (run.ready && options.whileRunning)
        options.whileRunning();
    if (run.ready && options.signalToSend != 0)
        ::kill(pid, options.signalToSend);
    run.exitCode = testsupport::WaitChildExit(pid, std::chrono::seconds(60));
    return run;
}
}  // namespace lifecycletest
