#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "brannic/fs/ProgramFolder.h"
#include "brannic/log/TraceLog.h"
#include "support/LogFileChecks.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

using ORLUTIL::Trace::TraceChannel;
using ORLUTIL::Trace::TraceRecord;

namespace
{
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A scratch folder that lives (and is removed with everything in it) until exit.
std::string MakeTempDir()
{
    static std::vector<std::unique_ptr<testsupport::TempDir>> folders;
    folders.push_back(std::make_unique<testsupport::TempDir>("brannic-trace"));
    return folders.back()->Path() + "/";
}

// A channel whose lines are kept in memory.
struct CapturingChannel
{
    TraceChannel channel;
    std::vector<std::string> lines;
    CapturingChannel()
    {
        channel.sink = [this](const char* line, size_t length) { lines.emplace_back(line, length); };
    }
};

// "ThreadId=<n> [MM-DD hh:mm:ss][file][func]:(LEVEL) message\r\n"
const std::regex kLine(R"(ThreadId=(\d+) \[\d\d-\d\d \d\d:\d\d:\d\d\]\[([^\]]*)\]\[([^\]]*)\]:\((\w+)\) ([\s\S]*)\r\n)");
}  // namespace

TEST(TraceLogFormat, LinePartsAreCutToTheirLimits)
{
    const std::string longMessage(5000, 'm');
    struct Case
    {
        std::string file, function, message;
        std::string wantFile, wantFunction, wantMessage;
    } cases[] = {
        {"taskmanager/ThreadMessagePump.cpp", "ORLUTIL::A::B", "hi", "ThreadMessagePump.cpp", "ORLUTIL::A::B", "hi"},
        {"C:\\src\\Thunk\\CodeMemory.cpp", "f", "x", "CodeMemory.cpp", "f", "x"},
        {"plain.cpp", "f", "", "plain.cpp", "f", ""},
        {"dir/" + std::string(45, 'a'), "f", "x", std::string(39, 'a'), "f", "x"},
        {"a.cpp", std::string(70, 'n'), "x", "a.cpp", std::string(59, 'n'), "x"},
        {"a.cpp", "f", longMessage, "a.cpp", "f", longMessage.substr(0, 3995)},
    };
    for (const auto& c : cases)
    {
        CapturingChannel cap;
        {
            TraceRecord r(cap.channel, ORLUTIL::Trace::LEVEL_INFO, c.file.c_str(), c.function.c_str());
            r.Format("%s", c.message.c_str());
        }
        ASSERT_EQ(cap.lines.size(), 1u);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(cap.lines[0], m, kLine)) << cap.lines[0].substr(0, 200);
        EXPECT_EQ(std::stol(m[1]), ORLUTIL::LogLine::CurrentThreadId());
        EXPECT_EQ(m[2], c.wantFile);
        EXPECT_EQ(m[3], c.wantFunction);
        EXPECT_EQ(m[4], "INFO");
        EXPECT_EQ(m[5], c.wantMessage);
    }
}

TEST(TraceLogFormat, LevelNames)
{
    const char* names[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL", "DISPLAY"};
    for (int level = 0; level <= 6; ++level)
    {
        CapturingChannel cap;
        {
            TraceRecord r(cap.channel, level, "f.cpp", "g");
            r.Format("x");
        }
        ASSERT_EQ(cap.lines.size(), 1u);
        EXPECT_NE(cap.lines[0].find(std::string("]:(") + names[level] + ") x\r\n"), std::string::npos) << cap.lines[0];
    }
}

TEST(TraceLogFormat, MethodNameIsTheQualifiedName)
{
    struct Case
    {
        const char* pretty;
        const char* want;
    } cases[] = {
        {"void ORLUTIL::FSHelper::GetAppFolder()", "ORLUTIL::FSHelper::GetAppFolder"},
        {"static const std::wstring& ORLUTIL::FSHelper::GetAppFolder()", "ORLUTIL::FSHelper::GetAppFolder"},
        {"std::map<int, int> a::b<c d>::f(int) const", "a::b<c d>::f"},
        {"bool ORLUTIL::X::operator()(int)", "ORLUTIL::X::operator()"},
        {"ORLUTIL::TcpClient::TcpClient()", "ORLUTIL::TcpClient::TcpClient"},
        {"main()", "main"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ORLUTIL::LogLine::QualifiedName(c.pretty), c.want) << c.pretty;
}

TEST(TraceLogThreshold, BelowThresholdEvaluatesNothing)
{
    CapturingChannel cap;
    cap.channel.threshold = ORLUTIL::Trace::LEVEL_WARNING;
    int evaluated = 0;
    auto arg = [&] { return ++evaluated; };
    BRANNIC_TRACE(cap.channel, ORLUTIL::Trace::LEVEL_INFO, "%d", arg());
    EXPECT_EQ(evaluated, 0);
    EXPECT_TRUE(cap.lines.empty());
    BRANNIC_TRACE(cap.channel, ORLUTIL::Trace::LEVEL_WARNING, "%d", arg());
    EXPECT_EQ(evaluated, 1);
    ASSERT_EQ(cap.lines.size(), 1u);
    // The macro names this test's own method and file.
    EXPECT_NE(cap.lines[0].find("[tracelog_test.cpp]["), std::string::npos) << cap.lines[0];
    EXPECT_NE(cap.lines[0].find("][TraceLogThreshold_BelowThreshold"), std::string::npos) << cap.lines[0];
    EXPECT_NE(cap.lines[0].find("]:(WARNING) 1\r\n"), std::string::npos) << cap.lines[0];
}

TEST(TraceLogThreshold, FilterCanDropARecord)
{
    CapturingChannel cap;
    cap.channel.filter = [](const char* file, const char* fn, int level) { return level != 2; };
    BRANNIC_TRACE(cap.channel, 2, "dropped");
    BRANNIC_TRACE(cap.channel, 3, "kept");
    ASSERT_EQ(cap.lines.size(), 1u);
    EXPECT_NE(cap.lines[0].find("kept"), std::string::npos);
}

TEST(TraceLogFile, ConfigureTruncatesAndMarks)
{
    const std::string dir = MakeTempDir();
    const std::string path = dir + "t.supp";
    { std::ofstream(path) << "old content that must go"; }
    TraceChannel ch;
    ch.Configure(path, 0, 1);
    EXPECT_EQ(ReadFile(path), "!*#$");
    BRANNIC_TRACE(ch, 2, "first");
    ch.Flush();
    const std::string text = ReadFile(path);
    ASSERT_EQ(text.rfind("!*#$ThreadId=", 0), 0u) << text;
    EXPECT_NE(text.find(":(INFO) first\r\n"), std::string::npos);
}

TEST(TraceLogFile, UnopenablePathDropsLinesQuietly)
{
    const std::string dir = MakeTempDir();
    ASSERT_FALSE(dir.empty());
    TraceChannel ch;
    ch.Configure(dir + "missing/t.supp", 0, 1);
    BRANNIC_TRACE(ch, 2, "lost");  // must not crash or throw
    // Nothing is created on the way: no folder, no file.
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    // The same channel, moved to a usable path, writes again.
    ch.Configure(dir + "good.supp", 0, 1);
    BRANNIC_TRACE(ch, 2, "arrives");
    ch.Flush();
    EXPECT_NE(ReadFile(dir + "good.supp").find(":(INFO) arrives\r\n"), std::string::npos);
}

TEST(TraceLogFile, EightWritersNeverInterleave)
{
    const std::string dir = MakeTempDir();
    const std::string path = dir + "threads.supp";
    TraceChannel ch;
    ch.Configure(path, 0, 1);
    constexpr int kThreads = 8, kLines = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&ch, t] {
            // Long lines (near the 4 KB record) make torn writes likely if they could happen.
            const std::string body(3900, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i)
                BRANNIC_TRACE(ch, 2, "%d:%d:%s", t, i, body.c_str());
        });
    for (auto& th : threads)
        th.join();
    ch.Flush();
    std::string text = ReadFile(path);
    ASSERT_EQ(text.rfind("!*#$", 0), 0u);
    text.erase(0, 4);
    std::vector<int> next(kThreads, 0);
    size_t pos = 0, count = 0;
    const std::regex msg(R"(^(\d):(\d+):([a-h]+)$)");
    while (pos < text.size())
    {
        const size_t end = text.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(pos, end + 2 - pos);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, kLine)) << line.substr(0, 120);
        const std::string body = m[5];
        std::smatch bm;
        ASSERT_TRUE(std::regex_match(body, bm, msg)) << body.substr(0, 40);
        const int t = std::stoi(bm[1]);
        EXPECT_EQ(std::stoi(bm[2]), next[t]++);  // per-thread order kept
        EXPECT_EQ(bm[3].str(), std::string(3900, static_cast<char>('a' + t)));
        pos = end + 2;
        ++count;
    }
    EXPECT_EQ(count, static_cast<size_t>(kThreads * kLines));
}

// The trace file's lines as the shared checks read them.
bool TraceMessage(const std::string& line, std::string& message)
{
    std::smatch m;
    if (!std::regex_match(line, m, kLine))
        return false;
    message = m[5];
    return true;
}

// Runs one of the shared file checks on a fresh trace-file channel.
void CheckTraceFile(const char* name, void (*check)(const std::string&, const LogFileChecks::Writer&,
                                                    const LogFileChecks::MessageOf&))
{
    const std::string path = MakeTempDir() + name;
    TraceChannel ch;
    ch.Configure(path, 0, 1);
    // Each line is flushed as it is written: the checks read the file after every one.
    check(path,
          [&ch](const std::string& m)
          {
              BRANNIC_TRACE(ch, 2, "%s", m.c_str());
              ch.Flush();
          },
          TraceMessage);
}

TEST(TraceLogFile, RemovedFileIsCreatedAgain)
{
    CheckTraceFile("removed.supp", LogFileChecks::RemovedFileIsRecreated);
}

TEST(TraceLogFile, EightWritersStayWholeAcrossARename)
{
    CheckTraceFile("renamed.supp", LogFileChecks::EightWritersAcrossRename);
}

TEST(TraceLogFile, LinesReachTheFileWithoutAFlush)
{
    // Written behind the logging thread, but soon, with nobody asking.
    const std::string path = MakeTempDir() + "behind.supp";
    TraceChannel ch;
    ch.Configure(path, 0, 1);
    BRANNIC_TRACE(ch, 2, "one");
    BRANNIC_TRACE(ch, 2, "two");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ReadFile(path).find(") two\r\n") != std::string::npos; }));
    const std::string text = ReadFile(path);
    EXPECT_LT(text.find(") one\r\n"), text.find(") two\r\n"));
}

TEST(TraceLogFile, ForkedChildWritesItsOwnLinesAndNotTheParentsQueuedOnes)
{
    const std::string path = MakeTempDir() + "fork.supp";
    TraceChannel ch;
    ch.Configure(path, 0, 1);
    BRANNIC_TRACE(ch, 2, "parent before fork");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // No writer thread here: the line goes to the file at once.
        BRANNIC_TRACE(ch, 2, "child");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ch.Flush();
    const std::string text = ReadFile(path);
    auto count = [&text](const std::string& what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(") parent before fork\r\n"), 1u) << text;
    EXPECT_EQ(count(") child\r\n"), 1u) << text;
}

TEST(LineQueue, BurstGoesToTheSinkInFewCallsWholeAndInOrder)
{
    std::string seen;
    size_t calls = 0;
    std::mutex lock;
    std::atomic<bool> pushed{false};
    // One limit for the whole burst, not one per write: a queue that wrote
    // line by line from the pushing thread would otherwise wait it out 5000
    // times (hours) before the count below could fail.
    const auto holdUntil = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    {
        ORLUTIL::LogLine::CLineQueue queue(
            [&](const char* text, size_t length)
            {
                // The writes are held until the whole burst is queued, so the
                // count below does not depend on how fast this machine pushes
                // against the writer's gathering time.
                testsupport::WaitUntil([&] { return pushed.load(); },
                                       std::chrono::duration_cast<std::chrono::milliseconds>(
                                           holdUntil - std::chrono::steady_clock::now()));
                std::lock_guard<std::mutex> hold(lock);
                seen.append(text, length);
                ++calls;
            });
        std::string want;
        for (int i = 0; i < 5000; ++i)
        {
            const std::string line = "line " + std::to_string(i) + "\r\n";
            queue.Push(line.data(), line.size());
            want += line;
        }
        pushed = true;
        queue.Flush();
        {
            std::lock_guard<std::mutex> hold(lock);
            EXPECT_EQ(seen, want);
            // One call per line is what the queue is there to avoid: the
            // lines queued behind a write go out together.
            EXPECT_LE(calls, 3u);
            seen.clear();
        }
        const std::string last = "last\r\n";
        queue.Push(last.data(), last.size());
    }
    // The queue hands what is left to the sink when it goes.
    EXPECT_EQ(seen, "last\r\n");
}

TEST(LibraryEntry, LoadingTruncatesTheTraceFileAndLeavesTheMarker)
{
    // A copy of the child program in a folder of its own: the library places the
    // trace file next to the program that loads it.
    const std::string dir = MakeTempDir();
    const std::string exe = dir + "child";
    ASSERT_EQ(std::system((std::string("cp '") + TRACE_CHILD_PATH + "' '" + exe + "'").c_str()), 0);
    { std::ofstream(dir + "orlutil.supp") << "stale lines from an earlier run\r\n"; }
    FILE* p = ::popen(exe.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096] = {0};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    ASSERT_EQ(::pclose(p), 0);
    const std::string out(buf, n);
    EXPECT_NE(out.find("folder=" + dir + "\n"), std::string::npos) << out;
    // The console channel logged the folder lookup with its INFO line.
    EXPECT_NE(out.find(":(INFO) App folder=" + dir + "\r\n"), std::string::npos) << out;
    EXPECT_EQ(ReadFile(dir + "orlutil.supp"), "!*#$");
}

TEST(ProgramFolder, LinkRuleNeverGivesTheRoot)
{
    const std::string dir = MakeTempDir();
    struct Case
    {
        std::string target;
        bool wantCurrent;  // falls back to the current folder
        std::string want;
    } cases[] = {
        {"/usr/bin/true", false, "/usr/bin/"},
        {"/rootlevel", true, ""},
        {"relative-name", true, ""},
    };
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    int i = 0;
    for (const auto& c : cases)
    {
        const std::string link = dir + "l" + std::to_string(i++);
        ASSERT_EQ(::symlink(c.target.c_str(), link.c_str()), 0);
        const std::string got = ORLUTIL::FS::FolderOfLink(link.c_str());
        EXPECT_EQ(got, c.wantCurrent ? std::string(cwd) + "/" : c.want) << c.target;
    }
    EXPECT_EQ(ORLUTIL::FS::FolderOfLink((dir + "missing").c_str()), std::string(cwd) + "/");
    const std::string& self = ORLUTIL::FS::ProgramFolderNative();
    EXPECT_EQ(self.back(), '/');
    EXPECT_EQ(&self, &ORLUTIL::FS::ProgramFolderNative());
}
