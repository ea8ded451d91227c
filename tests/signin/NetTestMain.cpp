// The "ui" queue runs from the Qt event loop of the main thread; the task
// manager runs for the whole test program.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>

#include "src/logic/network/AppTaskManager.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Peers that drop connections must not end the program.
    signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    AppTaskManager().Init();
    const int result = RUN_ALL_TESTS();
    AppTaskManager().Stop();
    return result;
}
