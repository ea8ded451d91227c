#pragma once
// SIGINT and SIGTERM ask the program to quit the way its window closes, from
// the GUI thread's event loop: the signal handler only writes the signal's
// number into a pipe; a socket notifier on the GUI thread reads it there and
// calls the quit function. No crash report is written for these two signals.
//
// Install, SetQuitFunction and Restore run on the GUI thread.
#include <functional>

namespace ManagerNS
{
class CQuitOnSignal
{
public:
    using QuitFunction = std::function<void()>;

    // Needs the application object. `defaultQuit` runs while no quit function is
    // set. Once: while installed, a second call changes nothing and returns false
    // (also when it fails: the dispositions are left as they were).
    static bool Install(QuitFunction defaultQuit);
    // The main window sets its close path here and clears it (empty function)
    // before it goes; the default then applies again.
    static void SetQuitFunction(QuitFunction quit);
    // Puts the earlier dispositions back once the event loop is over: a later
    // SIGINT or SIGTERM ends the process at once, as it does by default.
    static void Restore();
    static bool IsInstalled();

    // The notifier's slot, also for tests: reads what the handler wrote and
    // asks for the quit once per batch of signals.
    static void __OnSignalReadable();
};
}  // namespace ManagerNS
