#pragma once
// The program's run (RunProgram) inside a test or benchmark process, from a
// command line given as words. Returns the program's exit code.
#include <functional>
#include <string>
#include <vector>

#include "src/GUI/src/shell/PCApplication.h"
#include "src/GUI/src/shell/ProgramEntry.h"

namespace shelltest
{
inline int RunProgramInProcess(std::vector<std::string> words, const ProgramHooks& hooks)
{
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    return RunProgram(argc, argv.data(), hooks);
}

// With a first task that runs once the loop runs (it drives the program and
// ends it, usually by raising SIGTERM).
inline int RunProgramInProcess(std::vector<std::string> words, const std::string& logFile,
                               std::function<void(PCApplication&)> firstTask)
{
    ProgramHooks hooks;
    hooks.logPath = logFile;
    hooks.firstTask = std::move(firstTask);
    return RunProgramInProcess(std::move(words), hooks);
}
}  // namespace shelltest
