#pragma once
// Process-wide crash handling. Once installed, a fatal signal (SEGV, BUS, ILL,
// FPE, ABRT), std::terminate (an uncaught exception, a throw out of a noexcept
// function, a pure virtual call) or a failed allocation writes one text report
// (what happened, the faulting address, the thread, a backtrace and the memory
// map; never any memory contents) and ends the process with exit code 1. The
// writer uses async-signal-safe calls only: everything it needs is prepared
// here. A second thread that crashes meanwhile waits until the process ends.
// Under a debugger the handler traps instead of writing.
#include <string>

namespace PlatformNS
{
// $XDG_STATE_HOME/corvane/crash/ (default ~/.local/state/corvane/crash/), ending with '/'.
std::string DefaultCrashFolder();

// Installs the handlers once per process; a second call changes nothing and
// returns false. The folder is made with mode 0700 when missing; reports are
// named "<program file>-<year>-<month>-<day>-<hour>-<minute>-<second>.dmp" in
// local time and created exclusively with mode 0600.
bool InstallCrashHandlers(const std::string& folder = DefaultCrashFolder());
}  // namespace PlatformNS
