#pragma once
// For a child process a test starts (lab, X server, window manager, program):
// it ends with the test program, so a test killed by its time limit leaves no
// server behind to hold ports, displays or the test runner's output pipe.
// Call it in the child between fork and exec; it is async-signal-safe. The
// signal comes when the thread that forked ends, so fork on a lasting thread.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace testsupport
{
inline void EndWithParent(pid_t parent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may already have gone before the request was made.
    if (::getppid() != parent)
        ::_exit(1);
}
}  // namespace testsupport
