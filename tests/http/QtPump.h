#pragma once
// The completion runner needs a Qt event loop on the thread that first starts a
// transfer; tests run on the main thread and pump it while they wait.
#include <QCoreApplication>

#include "support/QtWait.h"

namespace corvane
{
namespace test
{
inline void EnsureQtApp()
{
    static int argc = 1;
    static char name[] = "downloader_tests";
    static char* argv[] = {name, nullptr};
    // Kept to process exit: the runner is process-wide too.
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

// Bounded runs of the main thread's event loop (30 s unless told otherwise).
using testsupport::PumpFor;
using testsupport::PumpUntil;
}  // namespace test
}  // namespace corvane
