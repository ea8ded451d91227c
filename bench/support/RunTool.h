#pragma once
// Runs an outside tool (the peer a benchmark compares with) and waits for it.
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace benchsupport
{
// argv without the closing null. The tool's exit status, or -1 when it could not
// be started or did not exit normally.
inline int RunTool(std::vector<const char*> argv)
{
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv.data()), environ) != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
// The arguments of one curl process that fetches urls[i] into outs[i], one
// after another, failing on an HTTP error. The strings must outlive the result.
inline std::vector<const char*> CurlFetchArgs(const std::vector<std::string>& urls,
                                              const std::vector<std::string>& outs)
{
    std::vector<const char*> argv = {"curl", "-s", "--fail"};
    for (size_t i = 0; i < urls.size() && i < outs.size(); ++i)
    {
        argv.push_back("-o");
        argv.push_back(outs[i].c_str());
        argv.push_back(urls[i].c_str());
    }
    return argv;
}
}  // namespace benchsupport
