// Each case runs a child that crashes in one way, with its crash folder in a
// scratch state folder, and checks what it leaves behind.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "support/ChildExit.h"
#include "support/TempDir.h"

namespace
{
using testsupport::TempDir;

// Runs the child; the exit code, or -1 when it did not exit normally (-2: timeout).
int RunChild(const std::string& mode, const std::string& marker, const std::string& stateHome,
             const char* child = CRASH_CHILD_PATH)
{
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
        ::execl(child, child, mode.c_str(), marker.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return testsupport::WaitChildExit(pid, std::chrono::seconds(30));
}

struct Case
{
    const char* mode;
    const char* expect;     // a line the report must hold
    bool inCore = false;    // the child that takes the handlers from the core library
};

const char* ChildPath(const Case& c)
{
    return c.inCore ? CRASH_CHILD_IN_CORE_PATH : CRASH_CHILD_PATH;
}

std::string CaseName(const Case& c)
{
    return std::string(c.mode) + (c.inCore ? "_in_core" : "");
}

void PrintTo(const Case& c, std::ostream* os)
{
    *os << CaseName(c);
}

class CrashReport : public ::testing::TestWithParam<Case>
{
};

TEST_P(CrashReport, WritesOnePrivateReportWithoutMemoryContentsAndExitsWithOne)
{
    TempDir state("corvane-crash");
    // Made at run time, so it cannot stand in the child's program file.
    const std::string marker = "MARK" + std::to_string(::getpid()) + "x" + GetParam().mode + "SECRET";
    EXPECT_EQ(1, RunChild(GetParam().mode, marker, state.Path(), ChildPath(GetParam())));

    const std::string folder = state / "corvane/crash";
    struct stat st;
    ASSERT_EQ(0, ::stat(folder.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    const auto files = testsupport::FolderEntries(folder);
    ASSERT_EQ(1u, files.size());
    const std::string& name = files[0];
    const std::string child = ChildPath(GetParam());
    EXPECT_EQ(0u, name.rfind(child.substr(child.rfind('/') + 1) + "-", 0)) << name;
    EXPECT_EQ(name.size() - 4, name.rfind(".dmp")) << name;
    ASSERT_EQ(0, ::stat((folder + "/" + name).c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    const std::string report = testsupport::ReadFileBytes(folder + "/" + name);
    EXPECT_NE(std::string::npos, report.find(GetParam().expect)) << report.substr(0, 400);
    const size_t trace = report.find("backtrace:\n");
    const size_t map = report.find("memory map:\n");
    ASSERT_NE(std::string::npos, trace);
    ASSERT_NE(std::string::npos, map);
    // At least a few frames, the child's own among them.
    EXPECT_NE(std::string::npos, report.substr(trace, map - trace).find("crash_child"));
    EXPECT_NE(std::string::npos, report.find("thread: "));
    EXPECT_NE(std::string::npos, report.find("[stack]", map));
    EXPECT_EQ(std::string::npos, report.find(marker));
    EXPECT_EQ(std::string::npos, report.find("SECRET"));
}

INSTANTIATE_TEST_SUITE_P(Ways, CrashReport,
                         ::testing::Values(Case{"null", "signal: 11 (SIGSEGV)"}, Case{"abort", "signal: 6 (SIGABRT)"},
                                           Case{"noexcept", "reason: terminate"},
                                           Case{"purevirtual", "reason: terminate"},
                                           Case{"bus", "signal: 7 (SIGBUS)"},
                                           Case{"threads", "signal: 11 (SIGSEGV)"},
                                           // Stack overflows on the main thread, on threads of the
                                           // standard library and of pthread_create, and on one
                                           // started before the handlers were installed.
                                           Case{"overflow", "signal: 11 (SIGSEGV)"},
                                           Case{"overflow_thread", "signal: 11 (SIGSEGV)"},
                                           Case{"overflow_pthread", "signal: 11 (SIGSEGV)"},
                                           Case{"overflow_early", "signal: 11 (SIGSEGV)"},
                                           Case{"null", "signal: 11 (SIGSEGV)", true},
                                           Case{"overflow_thread", "signal: 11 (SIGSEGV)", true},
                                           Case{"overflow_pthread", "signal: 11 (SIGSEGV)", true},
                                           Case{"overflow_early", "signal: 11 (SIGSEGV)", true},
                                           Case{"oom", "reason: out of memory"}),
                         [](const ::testing::TestParamInfo<Case>& info) { return CaseName(info.param); });

TEST(CrashReportFolder, AFinishedRunLeavesNothing)
{
    TempDir state("corvane-crash");
    EXPECT_EQ(0, RunChild("none", "MARK", state.Path()));
    EXPECT_TRUE(testsupport::FolderEntries(state / "corvane/crash").empty());
}
}  // namespace
