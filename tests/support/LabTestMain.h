#pragma once
// The body of main for a test program that runs the program's managers (and
// windows) against the service lab: a scratch home (fresh user and cache
// folders), one lab in lab-test mode named by CORVANE_ENDPOINTS, the
// application object (its thread runs the "ui" queue) and the task queues
// around the tests; `lab` points at the lab while the tests run.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <functional>
#include <memory>

#include "src/logic/main/StartupSetting.h"
#include "src/logic/network/AppTaskManager.h"
#include "support/LabProcess.h"
#include "support/TempDir.h"

namespace testsupport
{
// `makeApp` builds the application object once the lab runs; it may return
// null when the object lives elsewhere (the window test kit's QApplication).
// Without one the tests run in a plain QCoreApplication.
inline int RunTestsWithLab(int argc, char** argv, const char* homePrefix, corvane::test::LabProcess*& lab,
                           const std::function<std::unique_ptr<QCoreApplication>(int&, char**)>& makeApp = nullptr)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Peers that drop connections must not end the program.
    signal(SIGPIPE, SIG_IGN);
    TempDir home(homePrefix);
    ::setenv("HOME", home.Path().c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home.Path() + "/cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.Path() + "/config").c_str(), 1);
    corvane::test::LabProcess process;
    lab = &process;
    ::setenv("CORVANE_ENDPOINTS", process.EndpointsFile().c_str(), 1);
    AppStartupSetting().bLabTest = true;

    const std::unique_ptr<QCoreApplication> app =
        makeApp ? makeApp(argc, argv) : std::unique_ptr<QCoreApplication>(new QCoreApplication(argc, argv));
    if (!AppTaskManager().Init())
        return 1;
    const int result = RUN_ALL_TESTS();
    AppTaskManager().Stop();
    process.Stop();
    lab = nullptr;
    return result;
}
}  // namespace testsupport
