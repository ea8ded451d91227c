#pragma once
// The main() of a whole-program test: a private X server with a window
// manager, a scratch home, a service lab of the test's own, and the program
// in lab-test mode (detailed log) inside this process, whose event loop runs
// every test and then ends the program with SIGTERM.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <string>

#include "ProgramInProcess.h"
#include "ShellTestSupport.h"
#include "support/LabProcess.h"
#include "support/TempDir.h"
#include "support/WindowTestKit.h"

namespace shelltest
{
// A GET of the lab's control API as JSON; a null document unless it answered 200.
inline rapidjson::Document LabJson(corvane::test::LabProcess& lab, const std::string& path)
{
    std::string reply;
    rapidjson::Document doc;
    if (lab.Control("GET", path, std::string(), &reply) == 200)
        doc.Parse(reply.c_str());
    return doc;
}

struct LabProgramRun
{
    // The scratch home's name.
    const char* scratchName = "corvane-program";
    // Before the program starts: the lab and the scratch home, for the tests.
    std::function<void(corvane::test::LabProcess&, testsupport::TempDir&)> begin;
    // In the event loop once the tests ran; it must end the loop. By default
    // SIGTERM ends it as a desktop session would.
    std::function<void(PCApplication&)> afterTests;
    // Once the loop ended, before the lab stops; returns the failures it found.
    std::function<int(int exitCode, const std::string& logFile)> end;
};

inline int RunLabProgramMain(int argc, char** argv, const LabProgramRun& run)
{
    testsupport::XvfbDisplay display;
    if (const int early = testsupport::BeginDisplayTestMain(argc, argv, display, true, true); early >= 0)
        return early;
    testsupport::TempDir scratch(run.scratchName);
    UseScratchHome(scratch);
    ::unsetenv("CORVANE_ENGINE_LIBRARY");
    corvane::test::LabProcess lab;
    ::setenv("CORVANE_ENDPOINTS", lab.EndpointsFile().c_str(), 1);
    if (run.begin)
        run.begin(lab, scratch);

    const std::string logFile = scratch / "kestovapc.supp";
    int testResult = 1;
    const int exitCode = RunProgramInProcess({argv[0], "-labtest", "-log", "1"}, logFile,
                                             [&](PCApplication& app)
                                             {
                                                 testResult = RUN_ALL_TESTS();
                                                 if (run.afterTests)
                                                     run.afterTests(app);
                                                 else
                                                     ::raise(SIGTERM);
                                             });
    int failures = run.end ? run.end(exitCode, logFile) : 0;
    if (!run.end && exitCode != 0)
    {
        fprintf(stderr, "FAILED after the event loop: exit code %d\n", exitCode);
        ++failures;
    }
    lab.Stop();
    return testResult != 0 || failures != 0 ? 1 : 0;
}
}  // namespace shelltest
