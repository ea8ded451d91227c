#pragma once
// Runs the built program (build/bin/corvane) as a child against the lab on a
// private X server, from a private copy of its folder, so that its log and
// crash reports land in the test's own scratch folders.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace programtest
{
class ProgramChild
{
public:
    // Copies the program into <scratch>/bin beside links to its files (engine,
    // resource pack, endpoints, web folder) and starts it with HOME and the XDG
    // folders below <scratch>, the lab's endpoints and `display`.
    ProgramChild(const std::string& scratch, const std::string& endpoints, const std::string& display,
                 const std::vector<std::string>& args);
    ~ProgramChild();

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    // The program log (next to the program copy) and its standard output and error.
    std::string LogFile() const { return m_bin + "/kestovapc.supp"; }
    std::string LogText() const;
    std::string OutputText() const;
    std::string CrashFolder() const { return m_scratch + "/state/corvane/crash"; }
    // Sends `sig` and waits (bounded); the exit code, -1 for a signal, -2 on time-out.
    int Stop(int sig, std::chrono::seconds limit);

private:
    std::string m_scratch;
    std::string m_bin;
    pid_t m_pid = -1;
};
}  // namespace programtest
