/*
 * Copies the built program into <scratch>/bin, starts that copy as a forked child whose
 * environment points at the scratch folders and the lab, and stops it with a signal and a bounded
 * wait. The constructor starts the child, Stop ends it, and the destructor kills a child that was
 * never stopped. The log and output readers read files below the scratch folder.
 */
#include "ProgramChild.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "support/ChildExit.h"
#include "support/ChildOfTest.h"
#include "support/TempDir.h"
#include "support/WindowTestKit.h"

namespace fs = std::filesystem;

namespace programtest
{
ProgramChild::ProgramChild(const std::string& scratch, const std::string& endpoints, const std::string& display,
                           const std::vector<std::string>& args)
    : m_scratch(scratch), m_bin(scratch + "/bin")
{
    const fs::path built(CORVANE_PROGRAM_PATH);
    const fs::path folder = built.parent_path();
    fs::create_directories(m_bin);
    fs::copy_file(built, m_bin + "/corvane", fs::copy_options::overwrite_existing);
    // Side files missing from the build folder are skipped; those present are linked beside the
    // copy.
    for (const char* name : {"libmerrow.so", "kestova.rcc", "endpoints.json", "web"})
        if (fs::exists(folder / name))
            fs::create_symlink(folder / name, fs::path(m_bin) / name);

    std::vector<std::string> words = {m_bin + "/corvane"};
    words.insert(words.end(), args.begin(), args.end());
    // Each argv entry points into a string of `words`, so `words` must outlive the execv; all of
    // it is built before the fork.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    const std::string output = m_scratch + "/output.txt";

    m_pid = testsupport::ForkEndingWithParent();
    if (m_pid == 0)
    {
        // If the file cannot be opened, the child keeps the parent's stdout and stderr.
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0)
        {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            ::close(out);
        }
        ::setenv("HOME", m_scratch.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_scratch + "/config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (m_scratch + "/cache").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (m_scratch + "/state").c_str(), 1);
        ::setenv("CORVANE_ENDPOINTS", endpoints.c_str(), 1);
        testsupport::PointQtAtDisplay(display);
        if (::geteuid() == 0)
            ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        ::unsetenv("CORVANE_ENGINE_LIBRARY");
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
}

ProgramChild::~ProgramChild()
{
    if (m_pid > 0)
        Stop(SIGKILL, std::chrono::seconds(10));
}

std::string ProgramChild::LogText() const { return testsupport::ReadFileBytes(LogFile()); }

std::string ProgramChild::OutputText() const { return testsupport::ReadFileBytes(m_scratch + "/output.txt"); }

int ProgramChild::Stop(int sig, std::chrono::seconds limit)
{
    if (m_pid <= 0)
        return -3;
    ::kill(m_pid, sig);
    const int code = testsupport::WaitChildExit(m_pid, limit);
    // Cleared whatever the wait returned, so a later Stop returns -3 and the destructor sends
    // nothing.
    m_pid = -1;
    return code;
}
}  // namespace programtest
