#pragma once
// Checks shared by the trace-log and program-log suites: both keep their file
// open between lines and must start it again when it is removed or renamed
// while the program writes. Each suite passes how it writes one message and how
// it reads the message back out of one line of its own format.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"

namespace LogFileChecks
{
using Writer = std::function<void(const std::string& message)>;
// The message of one whole line (CR LF included); false when the line is torn
// or malformed.
using MessageOf = std::function<bool(const std::string& line, std::string& message)>;

// The messages of every line of the file (after the start marker, if any).
inline std::vector<std::string> Messages(const std::string& path, const MessageOf& parse)
{
    const std::string text = testsupport::ReadFileBytes(path);
    std::vector<std::string> messages;
    size_t pos = text.rfind("!*#$", 0) == 0 ? 4 : 0;
    while (pos < text.size())
    {
        const size_t end = text.find("\r\n", pos);
        const std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end + 2 - pos);
        std::string message;
        EXPECT_TRUE(parse(line, message)) << path << ": " << line.substr(0, 120);
        messages.push_back(message);
        if (end == std::string::npos)
            break;
        pos = end + 2;
    }
    return messages;
}

inline bool Exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The log re-checks its path at most once a second: lines keep coming until the
// file is back (bounded).
constexpr auto kRecreateLimit = std::chrono::seconds(10);

inline void RemovedFileIsRecreated(const std::string& path, const Writer& write, const MessageOf& parse)
{
    write("before");
    ASSERT_EQ(Messages(path, parse), std::vector<std::string>{"before"});
    ASSERT_EQ(::unlink(path.c_str()), 0);

    const auto limit = std::chrono::steady_clock::now() + kRecreateLimit;
    int written = 0;
    while (!Exists(path) && std::chrono::steady_clock::now() < limit)
    {
        write("after " + std::to_string(written++));
        if (!Exists(path))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(Exists(path)) << "not recreated after " << written << " lines";
    write("next");

    // The line that found the file gone started the new file; every later line follows it.
    const std::vector<std::string> got = Messages(path, parse);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got.front(), "after " + std::to_string(written - 1));
    EXPECT_EQ(got.back(), "next");
    EXPECT_EQ(got.size(), 2u);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Eight threads write numbered lines while the file is renamed: every line lands
// whole in the old file or the new one, none is lost or doubled, and each
// thread's lines continue in the new file where they stopped in the old one.
inline void EightWritersAcrossRename(const std::string& path, const Writer& write, const MessageOf& parse)
{
    constexpr int kThreads = 8;
    const std::string renamed = path + ".old";
    const std::string filler(300, 'x');
    std::atomic<bool> stop{false};
    std::atomic<int> counts[kThreads];
    for (auto& c : counts) c = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                // Paced, so the files stay small while the log waits for its next check.
                for (int i = 0; !stop.load() && i < 100000; ++i)
                {
                    write("t" + std::to_string(t) + " i" + std::to_string(i) + " " + filler);
                    counts[t] = i + 1;
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
    const auto limit = std::chrono::steady_clock::now() + kRecreateLimit;
    auto allAtLeast = [&](int n)
    {
        for (auto& c : counts)
            if (c.load() < n)
                return false;
        return true;
    };
    while (!allAtLeast(20) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool moved = ::rename(path.c_str(), renamed.c_str()) == 0;
    while (moved && !Exists(path) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The file is back: some more lines from every thread, into the new file.
    int atReturn[kThreads];
    for (int t = 0; t < kThreads; ++t) atReturn[t] = counts[t].load();
    auto allPast = [&]
    {
        for (int t = 0; t < kThreads; ++t)
            if (counts[t].load() < atReturn[t] + 50)
                return false;
        return true;
    };
    while (!allPast() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
    for (auto& th : threads) th.join();
    ASSERT_TRUE(moved);
    ASSERT_TRUE(Exists(path)) << "not recreated after the rename";

    std::vector<int> seen[2][kThreads];
    const std::string files[2] = {renamed, path};
    for (int f = 0; f < 2; ++f)
    {
        for (const std::string& message : Messages(files[f], parse))
        {
            int t = -1, i = -1, n = 0;
            ASSERT_EQ(std::sscanf(message.c_str(), "t%d i%d %n", &t, &i, &n), 2) << message.substr(0, 40);
            ASSERT_TRUE(t >= 0 && t < kThreads) << message.substr(0, 40);
            EXPECT_EQ(message.substr(static_cast<size_t>(n)), filler);
            seen[f][t].push_back(i);
        }
    }
    for (int t = 0; t < kThreads; ++t)
    {
        int next = 0;
        for (int f = 0; f < 2; ++f)
            for (int i : seen[f][t]) EXPECT_EQ(i, next++) << "thread " << t << (f ? " new file" : " old file");
        EXPECT_EQ(next, counts[t].load()) << "thread " << t;
        EXPECT_FALSE(seen[1][t].empty()) << "thread " << t << " never reached the new file";
    }
}
}  // namespace LogFileChecks
