#pragma once
// The program's entry, step by step, inside a test or benchmark process:
// the same application object, start-up and event loop as main(), with a
// first task that runs once the loop runs (it drives the program and ends it,
// usually by raising SIGTERM). Returns the program's exit code.
#include <QCoreApplication>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "src/GUI/src/shell/PCApplication.h"
#include "src/GUI/src/web/ClientSchemeHandler.h"
#include "src/logic/main/AppLifeCycle.h"

namespace shelltest
{
inline int RunProgramInProcess(std::vector<std::string> words, const std::string& logFile,
                               const std::function<void(PCApplication&)>& firstTask)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    ClientSchemeHandler::RegisterScheme();
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    PCApplication app(argc, argv.data());
    app.Init(logFile);
    ManagerNS::CAppLifeCycle::Instance().InitBeforeGUI();
    QTimer::singleShot(0, [&] { firstTask(app); });
    return app.RunGUI();
}
}  // namespace shelltest
