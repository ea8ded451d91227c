// The life cycle's phases: order, the one run of ExitAfterGUI, the handlers
// installed once per process, and the program's own steps driven by SIGINT and
// SIGTERM in a child process.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <exception>
#include <new>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "program/ProgramTestSupport.h"
#include "src/logic/main/AppLifeCycle.h"
#include "src/logic/main/QuitOnSignal.h"
#include "LifeCycleChild.h"
#include "support/TempDir.h"

namespace
{
using ManagerNS::CAppLifeCycle;
using ManagerNS::LifeCycleSteps;
using testsupport::TempDir;

// Counts matches that do not overlap: each search resumes after the whole match, so "aa" is found
// once in "aaa", not twice.
size_t CountOf(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

// Every entry appears in `text` after the one before it; the first missing or
// out-of-order entry is reported.
testing::AssertionResult InOrder(const std::string& text, const std::vector<std::string>& entries)
{
    // Position just past the previous entry's match; each later entry must start there or beyond,
    // so a repeated entry needs a second occurrence further on.
    size_t at = 0;
    for (const std::string& entry : entries)
    {
        const size_t found = text.find(entry, at);
        if (found == std::string::npos)
        {
            // Searching again from the start tells an entry that is present but too early from one
            // that is absent.
            const bool anywhere = text.find(entry) != std::string::npos;
            return testing::AssertionFailure()
                   << "\"" << entry << "\" " << (anywhere ? "out of order" : "missing") << " in:\n" << text;
        }
        at = found + entry.size();
    }
    return testing::AssertionSuccess();
}

// Each step appends its label to `calls`, captured by reference, so the vector must outlive the
// returned steps and any life cycle built from them. The phases get three, two and two steps so
// the expected lists show both order and count.
LifeCycleSteps RecordingSteps(std::vector<std::string>& calls)
{
    auto record = [&calls](const char* name) { return [&calls, name] { calls.push_back(name); }; };
    LifeCycleSteps steps;
    steps.installHandlers = record("handlers");
    steps.init = {{"one", record("init one")}, {"two", record("init two")}, {"three", record("init three")}};
    steps.exitBeforeGUI = {{"one", record("before one")}, {"two", record("before two")}};
    steps.exitAfterGUI = {{"one", record("after one")}, {"two", record("after two")}};
    return steps;
}

TEST(LifeCycle, PhasesRunTheirStepsInOrderAndExitAfterGUIOnce)
{
    programtest::LogCapture log;
    std::vector<std::string> calls;
    {
        // Built in an inner scope so its destructor has run before the checks after the block.
        CAppLifeCycle life(RecordingSteps(calls));
        life.InitBeforeGUI();
        EXPECT_EQ((std::vector<std::string>{"handlers", "init one", "init two", "init three"}), calls);

        calls.clear();
        // A second InitBeforeGUI repeats the init steps but not installHandlers, which the
        // expected list below leaves out.
        life.InitBeforeGUI();
        EXPECT_EQ((std::vector<std::string>{"init one", "init two", "init three"}), calls) << "handlers twice";

        calls.clear();
        // The close button's path runs it twice; each run does its steps.
        life.ExitBeforeGUI();
        life.ExitBeforeGUI();
        EXPECT_EQ((std::vector<std::string>{"before one", "before two", "before one", "before two"}), calls);

        calls.clear();
        EXPECT_FALSE(life.HasExitedAfterGUI());
        // Called twice, but only the first call runs the steps; HasExitedAfterGUI turns true after
        // it.
        life.ExitAfterGUI();
        life.ExitAfterGUI();
        EXPECT_TRUE(life.HasExitedAfterGUI());
        EXPECT_EQ((std::vector<std::string>{"after one", "after two"}), calls);
    }
    // The destructor's run changes nothing and says nothing.
    EXPECT_EQ((std::vector<std::string>{"after one", "after two"}), calls);
    const std::string text = log.Text();
    // Matching the line ending as well counts only lines that end right after the phase name.
    EXPECT_EQ(1u, CountOf(text, "applifecycle ExitAfterGUI\r\n"));
    EXPECT_EQ(2u, CountOf(text, "applifecycle ExitBeforeGUI\r\n"));
    EXPECT_TRUE(InOrder(text, {"(INFO) applifecycle InitBeforeGUI", "InitBeforeGUI step: one",
                               "InitBeforeGUI step: two", "InitBeforeGUI step: three",
                               "(INFO) applifecycle ExitAfterGUI", "ExitAfterGUI step: one", "ExitAfterGUI step: two"}));
}

TEST(LifeCycle, DestructorRunsExitAfterGUIWhenNothingElseDid)
{
    std::vector<std::string> calls;
    {
        CAppLifeCycle life(RecordingSteps(calls));
        life.InitBeforeGUI();
        // Clearing after InitBeforeGUI leaves only what the destructor's ExitAfterGUI records.
        calls.clear();
    }
    EXPECT_EQ((std::vector<std::string>{"after one", "after two"}), calls);
}

// Functions whose addresses are set as handlers and compared later; the test checks only that they
// stay installed and never calls them.
void SentinelSignal(int) {}
void SentinelTerminate()
{
    std::abort();
}
void SentinelNewHandler()
{
    throw std::bad_alloc();
}

// Reads the current action without changing it: a null new action makes sigaction only report.
sighandler_t HandlerOf(int sig)
{
    struct sigaction now;
    ::sigaction(sig, nullptr, &now);
    return now.sa_handler;
}

TEST(LifeCycle, SecondInitBeforeGUILeavesTheHandlersAsTheyAre)
{
    TempDir state("corvane-lifecycle");
    // Runs in a child process because the handlers are process-wide and, as the test checks,
    // installed once per process.
    const std::string failure = programtest::RunInChild(
        [&]() -> std::string
        {
            ::setenv("XDG_STATE_HOME", state.Path().c_str(), 1);
            int argc = 1;
            char name[] = "lifecycle";
            char* argv[] = {name, nullptr};
            // CQuitOnSignal::Install returns false without an application object, so the
            // IsInstalled check below depends on this one.
            QCoreApplication app(argc, argv);
            // Taken before the first run so the check below can tell whether InitBeforeGUI set its
            // own terminate handler.
            const std::terminate_handler runtimeTerminate = std::get_terminate();

            int runs = 0;
            LifeCycleSteps steps;
            // The real process-handler step, so the checks cover SIGINT, SIGTERM, SIGSEGV, SIGABRT
            // and SIGBUS together.
            steps.installHandlers = &ManagerNS::InstallProcessHandlers;
            steps.init = {{"count", [&runs] { ++runs; }}};
            CAppLifeCycle life(steps);
            life.InitBeforeGUI();
            for (int sig : {SIGINT, SIGTERM, SIGSEGV, SIGABRT, SIGBUS})
                if (HandlerOf(sig) == SIG_DFL)
                    return "no handler for signal " + std::to_string(sig) + " after the first run";
            if (std::get_terminate() == runtimeTerminate)
                return "terminate handler not installed";
            if (!ManagerNS::CQuitOnSignal::IsInstalled())
                return "quit signals not installed";

            // Whatever stands now must still stand after later runs, of this
            // object and of another one.
            for (int sig : {SIGINT, SIGTERM, SIGSEGV, SIGABRT, SIGBUS})
                ::signal(sig, &SentinelSignal);
            // With every handler replaced by a sentinel, any reinstall by a later run shows up as
            // a changed address.
            std::set_terminate(&SentinelTerminate);
            std::set_new_handler(&SentinelNewHandler);
            life.InitBeforeGUI();
            // A second object with the same steps: the once-per-process rule must hold across
            // objects, not only within one.
            CAppLifeCycle other(steps);
            other.InitBeforeGUI();
            for (int sig : {SIGINT, SIGTERM, SIGSEGV, SIGABRT, SIGBUS})
                if (HandlerOf(sig) != &SentinelSignal)
                    return "signal " + std::to_string(sig) + " handler replaced by a later run";
            if (std::get_terminate() != &SentinelTerminate)
                return "terminate handler replaced by a later run";
            if (std::get_new_handler() != &SentinelNewHandler)
                return "new handler replaced by a later run";
            // The count step ran on every InitBeforeGUI call: twice on `life` and once on `other`.
            if (runs != 3)
                return "the other steps ran " + std::to_string(runs) + " times, not 3";
            // An empty string means every check passed; any other return is the failure text shown
            // by the EXPECT below.
            return std::string();
        });
    EXPECT_EQ("", failure);
}

// ---- the program's steps in a child process, ended by a signal ----

struct SignalCase
{
    // Becomes the test's name suffix through the instantiation's name generator and PrintTo.
    const char* name;
    // Passed to the child as its mode; "window" adds the window close path to the expected log.
    const char* mode;
    int signalToSend;      // 0: the child raises it itself
    // The number expected in the "quit requested by signal" log line, also when the child raises
    // the signal itself.
    int signalInTheLog;
};

void PrintTo(const SignalCase& c, std::ostream* os)
{
    *os << c.name;
}

class LifeCycleQuit : public ::testing::TestWithParam<SignalCase>
{
};

TEST_P(LifeCycleQuit, SignalEndsTheRunThroughTheClosePathWithoutAReport)
{
    const SignalCase& c = GetParam();
    TempDir home("corvane-lifecycle");
    const std::string logFile = home / "kestovapc.supp";
    lifecycletest::ChildOptions options;
    options.mode = c.mode;
    options.signalToSend = c.signalToSend;
    options.endpoints = home / "endpoints.json";
    // The child reads its endpoints from this file, whose production and labtest sections are
    // empty.
    testsupport::WriteFileBytes(options.endpoints, R"({"production":{},"labtest":{}})");
    const lifecycletest::ChildRun run = lifecycletest::RunLifeCycleChild(options, home, logFile);
    const std::string text = testsupport::ReadFileBytes(logFile);
    EXPECT_TRUE(run.ready) << text;
    // ASSERT stops the test here, so the log order is checked only for a run that exited with 0.
    ASSERT_EQ(0, run.exitCode) << text;

    // The crash handlers were installed (their folder exists) and wrote nothing.
    EXPECT_TRUE(testsupport::FolderEntries(home / "state/corvane/crash").empty());

    // The init steps' log lines in order, with the lines the steps write themselves between them,
    // up to the quit request.
    std::vector<std::string> order = {
        "(INFO) applifecycle InitBeforeGUI",
        "InitBeforeGUI step: packet processors",
        "InitBeforeGUI step: task queues",
        "InitBeforeGUI step: login history",
        "InitBeforeGUI step: authentication connection",
        "auth tcp init",
        "InitBeforeGUI step: update checker",
        "InitBeforeGUI step: gift lists",
        "InitBeforeGUI step: channel manager",
        "InitBeforeGUI step: streaming engine",
        "Streaming SDK init done",
        "InitBeforeGUI step: banner list",
        "InitBeforeGUI step: web server",
        "Starting web server on port 19010",
        "quit requested by signal " + std::to_string(c.signalInTheLog),
    };
    // Only in window mode does the quit go through the window close path before the exit phases.
    if (std::string(c.mode) == "window")
        order.push_back("window close path");
    for (const char* line : {"(INFO) applifecycle ExitBeforeGUI", "ExitBeforeGUI step: web server",
                             "ExitBeforeGUI step: streaming engine", "stream manager uninit",
                             "(INFO) applifecycle ExitAfterGUI", "ExitAfterGUI step: quit signals",
                             "ExitAfterGUI step: authentication connection", "auth tcp stop",
                             "ExitAfterGUI step: channel connection", "ExitAfterGUI step: task queues"})
        order.push_back(line);
    // ExitBeforeGUI's lines must follow the quit request, and ExitAfterGUI's must follow those.
    EXPECT_TRUE(InOrder(text, order));
    // Once each: the instance's destructor at exit ran nothing again.
    EXPECT_EQ(1u, CountOf(text, "applifecycle ExitAfterGUI\r\n"));
    EXPECT_EQ(1u, CountOf(text, "applifecycle ExitBeforeGUI\r\n"));
    EXPECT_EQ(1u, CountOf(text, "quit requested by signal"));
}

// The early case sends nothing from outside: the child raises SIGTERM itself, so the log still
// names SIGTERM.
INSTANTIATE_TEST_SUITE_P(
    Signals, LifeCycleQuit,
    ::testing::Values(SignalCase{"term", "signal", SIGTERM, SIGTERM}, SignalCase{"int", "signal", SIGINT, SIGINT},
                      SignalCase{"term_with_window", "window", SIGTERM, SIGTERM},
                      SignalCase{"term_before_the_loop", "early", 0, SIGTERM}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });
}  // namespace
