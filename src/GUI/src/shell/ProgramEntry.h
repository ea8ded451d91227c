#pragma once
// The program's run from its command line to the end of its event loop: main()
// runs it bare; the whole-program tests and the benchmark run the very same
// steps inside their own process and add what they need through the hooks.
#include <functional>
#include <string>

class PCApplication;

// What a run inside a test or benchmark process adds; main() leaves all empty.
struct ProgramHooks
{
    // The log file; empty: the log folder's own.
    std::string logPath;
    // With the application object, before its Init (an event filter, say).
    std::function<void(PCApplication&)> beforeInit;
    // Runs once the event loop runs (it drives the program and ends it).
    std::function<void(PCApplication&)> firstTask;
};

// GL context sharing, the sign-in window's scheme, the application object,
// its Init, the life cycle's InitBeforeGUI, then the main window around the
// event loop. The application object is gone when it returns the loop's exit
// code. `argc` must outlive the call (the application object keeps it).
int RunProgram(int& argc, char** argv, const ProgramHooks& hooks = ProgramHooks());
