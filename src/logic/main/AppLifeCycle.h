#pragma once
// Brings the program's logic up before the first window exists and takes it
// down around the end of the event loop. The program entry calls InitBeforeGUI
// once the application object is built and the log is open; the close path of
// the main window (or a SIGINT/SIGTERM before it exists) calls ExitBeforeGUI
// while the windows still exist; the code that runs the event loop calls
// ExitAfterGUI right after it returns. GUI thread only.
//
// The work of each phase is a list of named steps, so tests can put recording
// steps in place of the managers; the program's own list is
// ProgramLifeCycleSteps().
#include <functional>
#include <string>
#include <vector>

namespace ManagerNS
{
struct LifeCycleStep
{
    std::string name;  // for the log
    std::function<void()> run;
};

struct LifeCycleSteps
{
    // Process-wide handlers (crash reports; quit on SIGINT and SIGTERM): the
    // first InitBeforeGUI installs them, later ones leave them as they are.
    std::function<void()> installHandlers;
    std::vector<LifeCycleStep> init;           // after the handlers, in order
    std::vector<LifeCycleStep> exitBeforeGUI;  // may run more than once
    std::vector<LifeCycleStep> exitAfterGUI;   // runs once
};

// The program's handlers: crash reports, and SIGINT/SIGTERM as a request to
// quit (by CloseApplicationWithoutWindow until the main window sets its own
// quit function). Each part installs once per process.
void InstallProcessHandlers();

// The program's steps, on its process-wide managers:
//   init: packet processors, task queues, login history, authentication
//         connection, update checker, gift lists, channel manager, streaming
//         engine, banner list, web server;
//   before the windows go: web server, streaming engine;
//   after the event loop: quit signals back to their default, authentication
//         connection, channel connection, task queues.
LifeCycleSteps ProgramLifeCycleSteps();

class CAppLifeCycle
{
public:
    // The program's instance, on ProgramLifeCycleSteps(); built on first use,
    // destroyed at exit (running ExitAfterGUI if nothing ran it yet).
    static CAppLifeCycle& Instance();

    explicit CAppLifeCycle(LifeCycleSteps steps);
    ~CAppLifeCycle();
    CAppLifeCycle(const CAppLifeCycle&) = delete;
    CAppLifeCycle& operator=(const CAppLifeCycle&) = delete;

    void InitBeforeGUI();
    void ExitBeforeGUI();
    // Once: a later call (the destructor's among them) does nothing, not even log.
    void ExitAfterGUI();

    bool HasExitedAfterGUI() const { return m_exitedAfterGUI; }

private:
    void __Run(const char* phase, const std::vector<LifeCycleStep>& steps);

    LifeCycleSteps m_steps;
    bool m_handlersInstalled = false;
    bool m_exitedAfterGUI = false;
};

// The close path used while the main window does not exist (and the default
// quit function of SIGINT/SIGTERM): ExitBeforeGUI of the program's instance,
// then the event loop is asked to end.
void CloseApplicationWithoutWindow();
}  // namespace ManagerNS
