// The main of benchmarks that run the program's code: a QCoreApplication whose
// thread runs the "ui" queue, the task queues started as the program starts
// them, and the program log at its default threshold (records below DISPLAY cost
// one comparison). Benchmarks of windows define CORVANE_BENCH_WIDGETS: they get a
// QApplication, on the offscreen platform unless QT_QPA_PLATFORM names another.
#include <benchmark/benchmark.h>

#include <string>

#include "src/GUI/src/log/Logger.h"
#include "src/logic/network/AppTaskManager.h"

#ifdef CORVANE_BENCH_WIDGETS
#include <QApplication>
typedef QApplication BenchApplication;
#else
#include <QCoreApplication>
typedef QCoreApplication BenchApplication;
#endif

int main(int argc, char** argv)
{
#ifdef CORVANE_BENCH_WIDGETS
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    BenchApplication app(argc, argv);
    CLogger::Instance().SetOutput(std::string(), LOG_LEVEL_DISPLAY, 0);
    if (!AppTaskManager().Init())
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    AppTaskManager().Stop();
    return 0;
}
