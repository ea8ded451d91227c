// Runs the program's life cycle the way the program entry does, around a Qt
// event loop, and waits there for a quit request.
//
//   lifecycle_child <mode> <log file> [program options...]
//
// mode "signal": waits for SIGINT/SIGTERM from outside, with the default quit
// function; "window": the same with a quit function set as the main window sets
// its own; "early": raises SIGTERM itself before the event loop runs.
// Prints "ready" on its standard output once the event loop runs ("early":
// once the signal is raised).
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <string>

#include "src/GUI/src/log/Logger.h"
#include "src/logic/main/AppLifeCycle.h"
#include "src/logic/main/QuitOnSignal.h"
#include "src/logic/main/StartupSetting.h"

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    const std::string logFile = argv[2];

    QApplication app(argc, argv);
    AppStartupSetting().Parse(argc, argv);
    CLogger::Instance().SetOutput(logFile, AppStartupSetting().GetLogLevel(), 1);

    ManagerNS::CAppLifeCycle& life = ManagerNS::CAppLifeCycle::Instance();
    life.InitBeforeGUI();
    if (mode == "window")
    {
        ManagerNS::CQuitOnSignal::SetQuitFunction(
            []
            {
                LOG_WRITE(LOG_LEVEL_INFO, "window close path");
                ManagerNS::CAppLifeCycle::Instance().ExitBeforeGUI();
                QCoreApplication::quit();
            });
    }
    auto sayReady = []
    {
        static const char ready[] = "ready\n";
        ssize_t n = ::write(STDOUT_FILENO, ready, sizeof ready - 1);
        (void)n;
    };
    if (mode == "early")
    {
        // The request waits in the pipe until the loop runs; the loop may end
        // before a timer of its own fires, so the word comes now.
        ::raise(SIGTERM);
        sayReady();
    }
    else
    {
        QTimer::singleShot(0, sayReady);
    }
    const int result = app.exec();
    life.ExitAfterGUI();
    return result;
}
