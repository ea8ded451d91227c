// The downloader's building blocks: background pool, local-file steps, log URLs.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "brannic/download/LocalFile.h"
#include "brannic/download/UrlForLog.h"
#include "brannic/simpletaskpool/SimpleTaskPool.h"

using ORLUTIL::CSimpleTaskPool;

TEST(SimpleTaskPool, RunsEverythingOnAtMostItsThreads)
{
    // 30 short tasks run on a pool of 3. peak records the most tasks running at once.
    CSimpleTaskPool pool(3);
    std::atomic<int> ran{0}, running{0}, peak{0};
    for (int i = 0; i < 30; ++i)
    {
        ASSERT_TRUE(pool.Submit(
            [&]
            {
                const int now = ++running;
                int p = peak.load();
                // The loop raises peak to now only while now is larger. On failure,
                // compare_exchange_weak reloads p, e.g. now 3 and p 2 stores 3, while now 2 and p
                // 3 exits at once.
                while (now > p && !peak.compare_exchange_weak(p, now))
                {
                }
                // The 2 ms sleep makes tasks overlap. Otherwise peak could stay at 1 and the limit
                // checks would prove nothing.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                --running;
                ++ran;
            }));
    }
    // The 30 second deadline bounds the polling if tasks stop running.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ran.load() < 30 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(ran.load(), 30);
    EXPECT_LE(peak.load(), 3);
    EXPECT_LE(pool.ThreadCount(), 3u);
}

TEST(SimpleTaskPool, StopFinishesRunningDropsQueuedAndRefusesNew)
{
    // A single thread: the first task blocks until released, and the second task waits in the
    // queue behind it.
    CSimpleTaskPool pool(1);
    std::mutex m;
    std::condition_variable cv;
    bool started = false, release = false;
    std::atomic<bool> firstDone{false}, secondRan{false};
    // The second task holds a copy of dropped. A use_count of 1 after Stop shows the pool
    // destroyed the queued callable without running it.
    auto dropped = std::make_shared<int>(0);
    ASSERT_TRUE(pool.Submit(
        [&]
        {
            {
                std::unique_lock<std::mutex> lock(m);
                started = true;
                cv.notify_all();
                // The 30 second bound keeps a broken pool from hanging the test forever.
                cv.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
            }
            firstDone = true;
        }));
    ASSERT_TRUE(pool.Submit([&, dropped] { secondRan = true; }));
    {
        std::unique_lock<std::mutex> lock(m);
        // Waiting until the first task runs ensures that the second is queued, not running, when
        // Stop is called.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return started; }));
    }
    // The release comes 50 ms later, while the main thread is inside Stop. Stop can return only
    // after the first task finishes.
    std::thread releaser(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::lock_guard<std::mutex> lock(m);
            release = true;
            cv.notify_all();
        });
    pool.Stop();  // waits for the running task
    releaser.join();
    EXPECT_TRUE(firstDone.load());
    EXPECT_FALSE(secondRan.load());
    EXPECT_EQ(dropped.use_count(), 1);  // the dropped task was released
    // After Stop, Submit refuses new work by returning false.
    EXPECT_FALSE(pool.Submit([] {}));
    pool.Stop();  // twice is harmless
}

TEST(SimpleTaskPool, ThrowingTaskKeepsThreadAlive)
{
    CSimpleTaskPool pool(1);
    std::atomic<bool> after{false};
    // With one thread, the second task can run only if the worker caught the exception and kept
    // looping.
    ASSERT_TRUE(pool.Submit([] { throw std::runtime_error("boom"); }));
    ASSERT_TRUE(pool.Submit([&] { after = true; }));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!after.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(after.load());
}

TEST(UrlForLog, DropsQueryFragmentAndCredentials)
{
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"http://h/p?session=abc", "http://h/p"},
        {"https://h:1/a/b#frag?x", "https://h:1/a/b"},
        {"http://user:pw@h/p?k=1", "http://h/p"},
        {"http://h/path@at", "http://h/path@at"},
        {"http://u@h", "http://h"},
        {"plain", "plain"},
        {"", ""},
    };
    // Each output drops everything from the first '?' or '#', and removes any user info before the
    // host. An '@' in the path is kept. Input without a scheme, including empty input, comes back
    // unchanged.
    for (const auto& c : cases) EXPECT_EQ(ORLUTIL::UrlForLog(c.in), c.out) << c.in;
}

TEST(DownloadFile, WriteAtomicallyAndExists)
{
    char pattern[] = "/tmp/localfile-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string folder = std::string(pattern) + "/";
    // The file name is written as UTF-8 bytes here and as U+00E9 in the wide path. Finding the
    // file through the narrow path shows the wide name is stored as UTF-8.
    const std::string path = folder + "f\xC3\xA9.bin";  // a non-ASCII name
    const std::wstring wide = std::wstring(folder.begin(), folder.end()) + L"f\u00e9.bin";

    EXPECT_FALSE(ORLUTIL::DownloadFile::Exists(wide));
    // An empty path never exists.
    EXPECT_FALSE(ORLUTIL::DownloadFile::Exists(L""));
    const std::string data("a\0b", 3);
    // Three bytes with a NUL in the middle; the size is passed explicitly.
    EXPECT_TRUE(ORLUTIL::DownloadFile::WriteAtomically(wide, data.data(), data.size()));
    EXPECT_TRUE(ORLUTIL::DownloadFile::Exists(wide));
    std::ifstream in(path, std::ios::binary);
    std::ostringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), data);
    EXPECT_TRUE(ORLUTIL::DownloadFile::WriteAtomically(wide, "zz", 2));  // replaces

    EXPECT_FALSE(ORLUTIL::DownloadFile::WriteAtomically(L"", "x", 1));
    // A trailing slash names a directory, an empty path names nothing, and the parent of the
    // missing path does not exist, so all three writes fail.
    EXPECT_FALSE(ORLUTIL::DownloadFile::WriteAtomically(wide + L"/", "x", 1));
    const std::wstring missing = std::wstring(folder.begin(), folder.end()) + L"nope/x";
    EXPECT_FALSE(ORLUTIL::DownloadFile::WriteAtomically(missing, "x", 1));
    // A write that fails part-way (the file-size limit here) is a failure and
    // leaves the earlier file untouched, with no temporary file beside it.
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write past the file-size limit fails with an error instead of ending
    // the process.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // A 16 byte limit against the 4096 byte write below forces the write to fail part-way.
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string big(4096, 'b');
    const bool wroteBig = ORLUTIL::DownloadFile::WriteAtomically(wide, big.data(), big.size());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(wroteBig);
    std::ifstream again(path, std::ios::binary);
    std::ostringstream kept;
    kept << again.rdbuf();
    // The file still holds "zz" from the last successful write.
    EXPECT_EQ(kept.str(), "zz");
    // Counting entries other than "." and "..": exactly one, the target file, shows no temporary
    // file was left behind.
    int entries = 0;
    if (DIR* d = ::opendir(folder.c_str()))
    {
        while (dirent* e = ::readdir(d))
        {
            const std::string name = e->d_name;
            entries += (name != "." && name != "..") ? 1 : 0;
        }
        ::closedir(d);
    }
    EXPECT_EQ(entries, 1);

    ::unlink(path.c_str());
    ::rmdir(folder.c_str());
}
