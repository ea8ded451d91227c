// SIGINT and SIGTERM as quit requests: nothing happens inside the signal
// handler, the request reaches the GUI thread's event loop, a burst asks once,
// the quit function the window sets replaces the default and an empty one
// brings the default back, and Restore gives the signals their earlier action.
#include <signal.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <string>
#include <thread>

#include "program/ProgramTestSupport.h"
#include "src/logic/main/QuitOnSignal.h"
#include "support/QtWait.h"

namespace
{
using ManagerNS::CQuitOnSignal;
using testsupport::PumpFor;
using testsupport::PumpUntil;

TEST(QuitOnSignal, RequestsReachTheEventLoopAndTheQuitFunctionInForce)
{
    // Runs in a child because Install changes SIGINT and SIGTERM for the whole process and can
    // succeed only once.
    const std::string failure = programtest::RunInChild(
        []() -> std::string
        {
            int argc = 1;
            char name[] = "quit";
            char* argv[] = {name, nullptr};
            QCoreApplication app(argc, argv);
            programtest::LogCapture log;

            int defaults = 0;
            int windows = 0;
            // Only the first Install answers true; the second one's function is not taken, as the
            // later counts of `defaults` show.
            if (!CQuitOnSignal::Install([&defaults] { ++defaults; }))
                return "install failed";
            if (CQuitOnSignal::Install([] {}))
                return "a second install answered true";

            // Both signals at once, from this thread and from another one.
            ::raise(SIGTERM);
            // A kill from another thread may land on any thread; the request must still reach this
            // thread's loop.
            std::thread other([] { ::kill(::getpid(), SIGINT); });
            other.join();
            // Still zero right after both signals: the handler only records the request, and the
            // quit runs later from the event loop.
            if (defaults != 0)
                return "the quit ran inside the signal handler";
            if (!PumpUntil([&] { return defaults > 0; }))
                return "no quit request reached the event loop";
            // Extra pumping gives a second request time to show before the count is checked: two
            // signals sent before the loop ran must give one quit.
            PumpFor(std::chrono::milliseconds(50));
            if (defaults != 1)
                return "a burst of two signals asked " + std::to_string(defaults) + " times";

            // While this function is set, requests call it instead of the default passed to
            // Install.
            CQuitOnSignal::SetQuitFunction([&windows] { ++windows; });
            ::raise(SIGINT);
            if (!PumpUntil([&] { return windows == 1; }))
                return "the window's quit function was not called";
            if (defaults != 1)
                return "the default ran while the window's function was set";

            // An empty function clears the window's, so the next request calls the default again.
            CQuitOnSignal::SetQuitFunction({});
            ::raise(SIGTERM);
            if (!PumpUntil([&] { return defaults == 2; }))
                return "an empty quit function did not bring the default back";

            const std::string text = log.Text();
            // 2 and 15 are SIGINT and SIGTERM on Linux; both were raised above.
            if (text.find("(INFO) quit requested by signal 2") == std::string::npos ||
                text.find("(INFO) quit requested by signal 15") == std::string::npos)
                return "no log line for the requests: " + text;

            // Restore puts back the action the signals had before Install, the default in this
            // fresh child, and ends the installed state.
            CQuitOnSignal::Restore();
            if (CQuitOnSignal::IsInstalled())
                return "still installed after Restore";
            struct sigaction now;
            for (int sig : {SIGINT, SIGTERM})
            {
                ::sigaction(sig, nullptr, &now);
                if (now.sa_handler != SIG_DFL)
                    return "signal " + std::to_string(sig) + " not back to its default action";
            }
            return std::string();
        });
    EXPECT_EQ("", failure);
}

TEST(QuitOnSignal, WithoutTheApplicationObjectTheSignalsHaveTheirDefaultAction)
{
    const std::string failure = programtest::RunInChild(
        []() -> std::string
        {
            auto isDefault = []
            {
                struct sigaction now;
                ::sigaction(SIGTERM, nullptr, &now);
                return now.sa_handler == SIG_DFL;
            };
            // With no application object Install refuses and leaves SIGTERM untouched.
            if (CQuitOnSignal::Install([] {}))
                return "installed without an application object";
            if (!isDefault())
                return "SIGTERM handler changed without an application object";
            {
                int argc = 1;
                char name[] = "quit";
                char* argv[] = {name, nullptr};
                // Scoped so the application object is destroyed before the checks below.
                QCoreApplication app(argc, argv);
                if (!CQuitOnSignal::Install([] {}) || isDefault())
                    return "not installed with an application object";
            }
            // The event loop is gone for good: nothing would read a request.
            if (!isDefault() || CQuitOnSignal::IsInstalled())
                return "SIGTERM still caught after the application object went";
            return std::string();
        });
    EXPECT_EQ("", failure);
}
}  // namespace
