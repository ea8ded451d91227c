#pragma once
// The completion runner needs a Qt event loop on the thread that first starts a
// transfer; tests run on the main thread and pump it while they wait.
#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <functional>
#include <thread>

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

// Runs the main thread's event loop until `done` holds or `limit` passes.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs the loop for a while so that anything wrongly posted gets its chance.
inline void PumpFor(std::chrono::milliseconds span)
{
    PumpUntil([] { return false; }, span);
}
}  // namespace test
}  // namespace corvane
