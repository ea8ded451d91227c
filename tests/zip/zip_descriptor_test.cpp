// The zip reader near the soft descriptor limit: readers on several threads at once, each with its
// own archive, while the caller holds descriptors of its own, land every entry that opening the
// folders without kept handles lands; what the kept handles leave the caller's own opens; and a
// process that already uses most of its limit opens each folder once, without trying to keep it.
// Every case runs in a child of its own, whose lowered limit and held descriptors end with it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ZipTestUtil.h"
#include "sorbel/zip/Unzip.h"
#include "sorbel/zip/Zip.h"
#include "sorbel/zip/ZipTestFault.h"
#include "support/ChildExit.h"
#include "support/ChildOfTest.h"

using namespace Sorbel;
using ZipTest::TempDir;
using ZipTest::W;

namespace
{

// Entry i of an archive over `folders` folders, each entry in the next folder (as archives written
// from several sources at once come): every folder is left before it is wanted again.
std::string EntryName(int folders, int i)
{
    return "d" + std::to_string(i % folders) + "/e" + std::to_string(i) + ".txt";
}

std::string EntryText(int i)
{
    return "entry " + std::to_string(i) + " of a broadcast's saved chat\n";
}

// Writes an archive of `entries` short entries over `folders` folders to `path`.
bool WriteArchive(const std::string& path, int entries, int folders)
{
    HZIP hz = CreateZip(W(path).c_str(), nullptr);
    if (hz == nullptr)
        return false;
    bool ok = true;
    for (int i = 0; i < entries && ok; i++)
    {
        std::string text = EntryText(i);
        ok = ZipAdd(hz, W(EntryName(folders, i)).c_str(), &text[0], static_cast<unsigned>(text.size())) ==
             ZR_OK;
    }
    return CloseZipZ(hz) == ZR_OK && ok;
}

// How many entries of such an archive are missing below `base`, or not as written.
int MissingEntries(const std::string& base, int entries, int folders)
{
    int missing = 0;
    for (int i = 0; i < entries; i++)
    {
        const ZipTest::Bytes got = ZipTest::ReadFile(base + "/" + EntryName(folders, i));
        const std::string text = EntryText(i);
        missing += std::string(got.begin(), got.end()) != text;
    }
    return missing;
}

enum class Free
{
    kHighest,  // the free numbers are the highest below the limit
    kLowest,   // the free numbers are holes below descriptors the caller holds
};

// Lowers the soft descriptor limit to `limit` and has the caller hold every descriptor number below
// it but `free`: /dev/null is opened until the limit is reached, then `free` of those are closed.
// False when that cannot be done.
bool HoldAllBut(rlim_t limit, int free, Free which)
{
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_max < limit)
        return false;
    rl.rlim_cur = limit;
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
        return false;
    std::vector<int> held;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
    if (errno != EMFILE || held.size() < static_cast<std::size_t>(free) ||
        held.back() != static_cast<int>(limit) - 1)
        return false;
    // Numbers are given lowest first: `held` is in ascending order.
    const auto first = which == Free::kLowest ? held.begin() : held.end() - free;
    std::for_each(first, first + free, [](int fd) { close(fd); });
    return true;
}

// Runs `body` in a child of its own, which writes its results as ints to the pipe it is given and
// returns its exit code (0 when all went as planned); false when the child did not end in time.
template <typename Body>
bool RunInChild(Body body, std::vector<int>& results, int& exitCode)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    std::fflush(nullptr);  // the child's output starts empty
    const pid_t child = testsupport::ForkEndingWithParent();
    if (child < 0)
        return false;
    if (child == 0)
    {
        close(pipeFds[0]);
        std::vector<int> out;
        const int code = body(out);
        const ssize_t want = static_cast<ssize_t>(out.size() * sizeof(int));
        _exit(write(pipeFds[1], out.data(), static_cast<std::size_t>(want)) == want ? code : 254);
    }
    close(pipeFds[1]);
    // The results are a few ints, which the pipe holds until the child has ended.
    exitCode = testsupport::WaitChildExit(child, std::chrono::seconds(240));
    results.clear();
    int value;
    while (read(pipeFds[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value))
        results.push_back(value);
    close(pipeFds[0]);
    return exitCode != -2;
}

// Readers on threads of their own, near the descriptor limit.
struct ThreadsCase
{
    const char* what;
    int threads;
    rlim_t limit;  // the soft descriptor limit
    int free;      // descriptor numbers below it left free once the readers opened their archives
    Free which;
    bool oneCore;  // the child's threads share one processor
};

class ZipDescriptorThreadsTest : public ::testing::TestWithParam<ThreadsCase>
{
};

// Entries per reader and their folders: more folders than the process may keep handles for.
constexpr int kThreadEntries = 1500;
constexpr int kThreadFolders = 37;

}  // namespace

// Each thread has its own reader and archive and extracts every entry of it while the others do the
// same; the caller holds every other descriptor below the lowered limit. Opening the folders without
// kept handles takes at most two descriptors a reader at a time, which the free ones leave to each
// (the code before the kept handles failed nothing here): no entry fails.
TEST_P(ZipDescriptorThreadsTest, EveryEntryLandsWithReadersOnThreadsAtOnce)
{
    const ThreadsCase& c = GetParam();
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    for (int t = 0; t < c.threads; t++)
    {
        ASSERT_TRUE(WriteArchive(dir / ("a" + std::to_string(t) + ".zip"), kThreadEntries, kThreadFolders));
    }
    std::vector<int> failed;
    int exitCode = 0;
    ASSERT_TRUE(RunInChild(
        [&](std::vector<int>& out)
        {
            std::vector<HZIP> readers;
            for (int t = 0; t < c.threads; t++)
            {
                const std::string n = std::to_string(t);
                HZIP hz = OpenZip(W(dir / ("a" + n + ".zip")).c_str(), nullptr, nullptr);
                if (hz == nullptr || SetUnzipBaseDir(hz, W(dir / ("out" + n)).c_str()) != ZR_OK)
                    return 250;
                readers.push_back(hz);
            }
            if (c.oneCore)
            {
                // The processor this child runs on now, so that copies of the test run side by side.
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(std::max(sched_getcpu(), 0), &one);
                if (sched_setaffinity(0, sizeof one, &one) != 0)
                    return 251;
            }
            // Each entry's time goes through mktime, which without TZ frees and copies the zone's
            // name under the C library's own lock: ThreadSanitizer, which does not see that lock,
            // would report it and start its symbolizer on descriptors the readers were left.
            setenv("TZ", ":/etc/localtime", 1);
            if (!HoldAllBut(c.limit, c.free, c.which))
                return 252;
            std::vector<int> failures(readers.size(), 0);
            std::atomic<bool> go{false};
            std::vector<std::thread> threads;
            for (std::size_t t = 0; t < readers.size(); t++)
            {
                threads.emplace_back(
                    [&, t]
                    {
                        while (!go.load()) std::this_thread::yield();
                        for (int i = 0; i < kThreadEntries; i++)
                        {
                            failures[t] +=
                                UnzipItem(readers[t], i, W(EntryName(kThreadFolders, i)).c_str()) != ZR_OK;
                        }
                    });
            }
            go.store(true);
            for (std::thread& thread : threads) thread.join();
            for (HZIP hz : readers) CloseZipU(hz);
            out = failures;
            return 0;
        },
        failed, exitCode));
    ASSERT_EQ(exitCode, 0) << "250: a reader did not open; 251: no processor of its own; 252: the limit "
                              "could not be set; 254: no results";
    ASSERT_EQ(failed.size(), static_cast<std::size_t>(c.threads));
    for (int t = 0; t < c.threads; t++)
    {
        EXPECT_EQ(failed[t], 0) << "entries of reader " << t << " failed, of " << kThreadEntries;
        EXPECT_EQ(MissingEntries(dir / ("out" + std::to_string(t)), kThreadEntries, kThreadFolders), 0)
            << "reader " << t;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZipDescriptorThreadsTest,
    ::testing::Values(ThreadsCase{"FourThreadsOneCore", 4, 40, 9, Free::kHighest, true},
                      ThreadsCase{"EightThreads", 8, 64, 17, Free::kHighest, false},
                      ThreadsCase{"TwoThreadsFourLowFree", 2, 64, 4, Free::kLowest, false},
                      ThreadsCase{"TwoThreadsFourLowFreeLimit256", 2, 256, 4, Free::kLowest, false}),
    [](const ::testing::TestParamInfo<ThreadsCase>& info) { return std::string(info.param.what); });

namespace
{

// The caller's own opens after readers extracted into many folders.
struct CallerCase
{
    const char* what;
    rlim_t limit;  // the soft descriptor limit
    int free;      // descriptor numbers below it left free before the readers' entries
    Free which;
};

class ZipDescriptorCallerTest : public ::testing::TestWithParam<CallerCase>
{
};

// Per reader: entries in folders of their own, more than the process may keep handles for.
constexpr int kCallerReaders = 3;
constexpr int kCallerFolders = 40;

}  // namespace

// What the kept handles leave the caller, as ZipFolderHandles.h states it: with L the soft limit and
// F descriptors free before the readers' entries, the caller opens at least F - L/8 of them once the
// readers' calls returned, and every free number in the last eighth of the limit. The readers would
// keep more than that (three readers of 40 folders each, up to 64 handles a reader): a cache that
// kept more, or kept numbers in the last eighth, fails here.
TEST_P(ZipDescriptorCallerTest, CallerOpensWhatTheKeptHandlesLeave)
{
    const CallerCase& c = GetParam();
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    ASSERT_TRUE(WriteArchive(dir / "a.zip", kCallerFolders, kCallerFolders));
    std::vector<int> results;
    int exitCode = 0;
    ASSERT_TRUE(RunInChild(
        [&](std::vector<int>& out)
        {
            std::vector<HZIP> readers;
            for (int r = 0; r < kCallerReaders; r++)
            {
                HZIP hz = OpenZip(W(dir / "a.zip").c_str(), nullptr, nullptr);
                if (hz == nullptr ||
                    SetUnzipBaseDir(hz, W(dir / ("out" + std::to_string(r))).c_str()) != ZR_OK)
                    return 250;
                readers.push_back(hz);
            }
            if (!HoldAllBut(c.limit, c.free, c.which))
                return 252;
            int failed = 0;
            for (HZIP hz : readers)
            {
                for (int i = 0; i < kCallerFolders; i++)
                    failed += UnzipItem(hz, i, W(EntryName(kCallerFolders, i)).c_str()) != ZR_OK;
            }
            int opened = 0;
            while (opened < c.free && open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) opened++;
            out = {failed, opened};
            return 0;
        },
        results, exitCode));
    ASSERT_EQ(exitCode, 0) << "250: a reader did not open; 252: the limit could not be set; 254: no results";
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], 0) << "entries of the readers failed";
    const int eighth = static_cast<int>(c.limit / 8);
    // The free numbers in the last eighth: the highest free ones are the highest below the limit;
    // the lowest lie well below the last eighth.
    const int freeInLastEighth = c.which == Free::kHighest ? std::min(c.free, eighth) : 0;
    const int bound = std::max(c.free - eighth, freeInLastEighth);
    EXPECT_GE(results[1], bound) << "the caller opened " << results[1] << " of the " << c.free << " free";
    std::printf("[          ] %s: the caller opened %d of %d free (bound %d)\n", c.what, results[1], c.free,
                bound);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZipDescriptorCallerTest,
                         ::testing::Values(CallerCase{"Limit64Free17", 64, 17, Free::kHighest},
                                           CallerCase{"Limit256Free64", 256, 64, Free::kHighest},
                                           CallerCase{"Limit256Free64Low", 256, 64, Free::kLowest},
                                           CallerCase{"Limit256Free17", 256, 17, Free::kHighest}),
                         [](const ::testing::TestParamInfo<CallerCase>& info)
                         { return std::string(info.param.what); });

namespace
{

// Entry i of the archive over `folders` folders whose every (folders + 1)th entry lies at the top.
std::string EntryOrTop(int folders, int i)
{
    return i % (folders + 1) == folders ? "top" + std::to_string(i) + ".txt" : EntryName(folders, i);
}

}  // namespace

// A process that uses more than seven eighths of its descriptor limit keeps no folder handle (any it
// opens is numbered in the last eighth): each entry opens its folder once, for that entry alone,
// and no reader gives the kept handles back. With room, the kept handles serve: each folder is
// opened about once for all its entries.
TEST(ZipDescriptorTest, OverSevenEighthsEachFolderIsOpenedOnceWithoutKeeping)
{
    constexpr int kFolders = 8;
    constexpr int kEntries = 270;
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    HZIP hz = CreateZip(W(dir / "a.zip").c_str(), nullptr);
    ASSERT_NE(hz, nullptr);
    for (int i = 0; i < kEntries; i++)
    {
        std::string text = EntryText(i);
        ASSERT_EQ(
            ZipAdd(hz, W(EntryOrTop(kFolders, i)).c_str(), &text[0], static_cast<unsigned>(text.size())),
            ZR_OK);
    }
    ASSERT_EQ(CloseZipZ(hz), ZR_OK);
    for (const bool overTheCap : {true, false})
    {
        SCOPED_TRACE(overTheCap ? "over seven eighths of the limit" : "with room");
        const std::string out = overTheCap ? "over" : "room";
        std::vector<int> results;
        int exitCode = 0;
        ASSERT_TRUE(RunInChild(
            [&](std::vector<int>& counts)
            {
                HZIP reader = OpenZip(W(dir / "a.zip").c_str(), nullptr, nullptr);
                if (reader == nullptr || SetUnzipBaseDir(reader, W(dir / out).c_str()) != ZR_OK)
                    return 250;
                // Limit 64: the last eighth starts at 56, and the six numbers left free lie above it.
                if (overTheCap && !HoldAllBut(64, 6, Free::kHighest))
                    return 252;
                // The folders are made first: every entry then finds its folder there.
                for (int i = 0; i <= kFolders; i++)
                {
                    if (UnzipItem(reader, i, W(EntryOrTop(kFolders, i)).c_str()) != ZR_OK)
                        return 253;
                }
                Zip::CountZipFolderWork(true);
                int failed = 0;
                for (int i = 0; i < kEntries; i++)
                    failed += UnzipItem(reader, i, W(EntryOrTop(kFolders, i)).c_str()) != ZR_OK;
                const Zip::ZipFolderWork work = Zip::CountedZipFolderWork();
                Zip::CountZipFolderWork(false);
                CloseZipU(reader);
                counts = {failed, static_cast<int>(work.opens), static_cast<int>(work.giveBacks)};
                return 0;
            },
            results, exitCode));
        ASSERT_EQ(exitCode, 0) << "250: the reader did not open; 252: the limit could not be set; 253: the "
                                  "folders could not be made; 254: no results";
        ASSERT_EQ(results.size(), 3u);
        EXPECT_EQ(results[0], 0) << "entries failed";
        if (overTheCap)
        {
            EXPECT_LE(results[1], kEntries) << "folders opened for " << kEntries << " entries";
        }
        else
        {
            EXPECT_LE(results[1], kFolders + 1) << "folders opened for " << kEntries << " entries";
        }
        EXPECT_EQ(results[2], 0) << "times every kept handle was given back";
        std::printf("[          ] %s: %d folder opens, %d give-backs for %d entries\n", out.c_str(),
                    results[1], results[2], kEntries);
    }
}
