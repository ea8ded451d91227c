#pragma once
// For a child process a test starts (lab, X server, window manager, program):
// it ends with the test program, so a test killed by its time limit leaves no
// server behind to hold ports, displays or the test runner's output pipe.
// The signal comes when the thread that forked ends, so fork on a lasting thread.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace testsupport
{
// In the child between fork and exec; async-signal-safe.
inline void EndWithParent(pid_t parent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may already have gone before the request was made.
    if (::getppid() != parent)
        ::_exit(1);
}

// fork() whose child (before it returns 0) is bound to end with this process.
inline pid_t ForkEndingWithParent()
{
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0)
        EndWithParent(parent);
    return pid;
}
}  // namespace testsupport
