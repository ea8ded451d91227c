// CDownloader against a real loopback HTTP server, completions on the main
// thread's Qt loop.
#include "brannic/download/Downloader.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QtPump.h"
#include "TestServer.h"
#include "brannic/log/TraceLog.h"
#include "support/TempDir.h"

using corvane::test::PumpFor;
using corvane::test::PumpUntil;
using corvane::test::Reply;
using corvane::test::Route;
using corvane::test::TestServer;
using ORLUTIL::CDownloader;
using ORLUTIL::CDownloadTask;

namespace
{
// Widens each byte to one wide character, which matches only for ASCII text such as these URLs and
// paths.
std::wstring Wide(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

using testsupport::FileExists;
using testsupport::FolderEntries;


// What one completion callback saw.
struct Completion
{
    int id;
    bool success;
    std::wstring path;
    std::string content;
    // The thread the callback ran on, so tests can check that completions reach the main thread.
    std::thread::id thread;
};

// A locked log of callback calls, filled from whichever thread the downloader calls back on.
class Completions
{
public:
    // The returned callback keeps this, so the log must outlive every downloader that may call it;
    // the fixture member does, since downloaders are locals of the test bodies.
    std::function<void(CDownloadTask)> Callback(int id)
    {
        return [this, id](CDownloadTask t)
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_list.push_back({id, t.bSuccess, t.strLocalPath, t.strContent, std::this_thread::get_id()});
        };
    }
    size_t Count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_list.size();
    }
    std::vector<Completion> List() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A copy, so a test can index it while further callbacks may still arrive.
        return m_list;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Completion> m_list;
};

// Each test gets a fresh temporary folder, a TestServer on a free port and an empty completion
// log; a test's downloader is a local, so it is destroyed before these members.
class DownloaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        corvane::test::EnsureQtApp();
        // mkdtemp fills in the X's in place, giving each test its own empty folder; the trailing
        // slash lets file names be appended directly.
        char pattern[] = "/tmp/downloader-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = std::string(pattern) + "/";
    }
    void TearDown() override
    {
        // Removes only the folder's direct entries, which is all the tests leave behind.
        for (const auto& n : FolderEntries(folder)) ::unlink((folder + n).c_str());
        ::rmdir(folder.c_str());
    }

    CDownloadTask FileTask(const std::string& url, const std::string& name,
                           std::function<void(CDownloadTask)> cb)
    {
        CDownloadTask t;
        t.bSaveToFile = true;
        t.bSuccess = true;
        t.strUrl = Wide(url);
        t.strLocalPath = Wide(folder + name);
        t.fnCallback = std::move(cb);
        return t;
    }

    std::string folder;
    TestServer server;
    Completions done;
};
}  // namespace

TEST_F(DownloaderTest, PresentFileSkipsTransferAndCallback)
{
    server.SetRoute("/img", Reply(200, "new"));
    std::ofstream(folder + "full.png") << "cached";
    std::ofstream(folder + "empty.png");  // an empty file counts as present too
    CDownloader downloader;
    downloader.Init();
    EXPECT_TRUE(downloader.CheckAndDownload(FileTask(server.Url("/img"), "full.png", done.Callback(0))));
    EXPECT_TRUE(downloader.CheckAndDownload(FileTask(server.Url("/img"), "empty.png", done.Callback(1))));
    CDownloadTask blocking = FileTask(server.Url("/img"), "full.png", nullptr);
    EXPECT_TRUE(downloader.BlockingCheckAndDownload(blocking));
    // Gives any completion that was wrongly queued time to arrive before checking that none did.
    PumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(done.Count(), 0u);
    // Zero requests shows that neither the asynchronous nor the blocking form contacted the server
    // for a present file.
    EXPECT_EQ(server.CountFor("/img"), 0u);
    EXPECT_EQ(testsupport::ReadFileBytes(folder + "full.png"), "cached");
}

TEST_F(DownloaderTest, RequestsForOneUrlShareOneTransferInOrder)
{
    server.SetRoute("/a.png", Reply(200, "picture bytes"));
    // The gate is closed before the gated route is installed, so the first request is held; the
    // earlier plain route for the same path is simply replaced.
    server.CloseGate();
    Route gated = Reply(200, "picture bytes");
    gated.gated = true;
    server.SetRoute("/a.png", gated);

    CDownloader downloader;
    EXPECT_FALSE(downloader.CheckAndDownload(FileTask(server.Url("/a.png"), "first.png", done.Callback(0))));
    EXPECT_FALSE(downloader.CheckAndDownload(FileTask(server.Url("/a.png"), "second.png", done.Callback(1))));
    EXPECT_FALSE(downloader.CheckAndDownload(FileTask(server.Url("/a.png"), "first.png", done.Callback(2))));
    // Exactly one request reaches the gate: the three asks share one transfer, and the third names
    // first.png again.
    ASSERT_TRUE(PumpUntil([&] { return server.WaitingAtGate() == 1; }));
    server.OpenGate();
    ASSERT_TRUE(PumpUntil([&] { return done.Count() == 3; }));

    const auto list = done.List();
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(list[i].id, i);  // request order
        EXPECT_TRUE(list[i].success);
        EXPECT_EQ(list[i].path, Wide(folder + "first.png"));  // the task whose transfer ran
        EXPECT_EQ(list[i].thread, std::this_thread::get_id());
    }
    EXPECT_EQ(server.CountFor("/a.png"), 1u);
    EXPECT_EQ(testsupport::ReadFileBytes(folder + "first.png"), "picture bytes");
    // second.png never appears: waiters get the path the transfer wrote rather than their own
    // target.
    EXPECT_FALSE(FileExists(folder + "second.png"));
    EXPECT_EQ(FolderEntries(folder).size(), 1u);  // no temporary file left behind
}

TEST_F(DownloaderTest, FiftyRequestsFromSeveralThreadsMakeOneTransfer)
{
    Route gated = Reply(200, std::string(100000, 'x'));
    gated.gated = true;
    server.SetRoute("/shared.bin", gated);
    server.CloseGate();
    CDownloader downloader;
    const std::string url = server.Url("/shared.bin");

    // The main thread starts the first transfer, so it is the completion thread.
    EXPECT_FALSE(downloader.CheckAndDownload(FileTask(url, "shared.bin", done.Callback(0))));
    // Starts at 1 for the main thread's ask; 7 threads of 7 asks add 49, with ids 1 to 49, for 50
    // in all.
    std::atomic<int> queued{1};
    std::vector<std::thread> threads;
    for (int t = 0; t < 7; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 7; ++i)
                {
                    const int id = 1 + t * 7 + i;
                    if (!downloader.CheckAndDownload(FileTask(url, "shared.bin", done.Callback(id))))
                        ++queued;
                }
            });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(queued.load(), 50);  // the file cannot exist before the gate opens
    server.OpenGate();
    ASSERT_TRUE(PumpUntil([&] { return done.Count() == 50; }));
    // A short extra pump lets any duplicate callback arrive, so the seen check and the count of 50
    // can catch it.
    PumpFor(std::chrono::milliseconds(100));

    EXPECT_EQ(server.CountFor("/shared.bin"), 1u);
    std::vector<bool> seen(50, false);
    for (const auto& c : done.List())
    {
        EXPECT_TRUE(c.success);
        // Requests queued from the worker threads still complete on the main thread.
        EXPECT_EQ(c.thread, std::this_thread::get_id());
        ASSERT_GE(c.id, 0);
        ASSERT_LT(c.id, 50);
        EXPECT_FALSE(seen[c.id]) << "called twice: " << c.id;
        seen[c.id] = true;
    }
    EXPECT_EQ(done.Count(), 50u);
    EXPECT_EQ(testsupport::ReadFileBytes(folder + "shared.bin").size(), 100000u);
}

TEST_F(DownloaderTest, FailuresCompleteEveryWaiterAndLeaveNoFile)
{
    server.SetRoute("/404", Reply(404, "missing"));
    server.SetRoute("/empty", Reply(200, ""));
    Route cut = Reply(200, std::string(200000, 'c'));
    cut.dropMidBody = true;
    server.SetRoute("/cut", cut);
    server.SetRoute("/ok", Reply(200, "fine"));
    struct Case
    {
        const char* what;
        std::string url;
        std::string target;  // relative to the test folder
    };
    // The folder-missing case points into a subfolder that does not exist, so nothing can be saved
    // there; the last two cases never reach the test server.
    const Case cases[] = {
        {"404", server.Url("/404"), "a"},
        {"empty body", server.Url("/empty"), "b"},
        {"interrupted body", server.Url("/cut"), "c"},
        {"folder missing", server.Url("/ok"), "no-such-folder/d"},
        {"scheme not allowed", "file:///etc/hostname", "e"},
        {"empty url", "", "f"},
    };
    CDownloader downloader;
    int id = 0;
    for (const Case& c : cases)
    {
        const size_t before = done.Count();
        EXPECT_FALSE(downloader.CheckAndDownload(FileTask(c.url, c.target, done.Callback(id++)))) << c.what;
        EXPECT_FALSE(downloader.CheckAndDownload(FileTask(c.url, c.target, done.Callback(id++)))) << c.what;
        // Waiting for both completions of the pair before checking the folder means no transfer of
        // this case is still writing.
        ASSERT_TRUE(PumpUntil([&] { return done.Count() == before + 2; })) << c.what;
        for (size_t i = before; i < before + 2; ++i) EXPECT_FALSE(done.List()[i].success) << c.what;
        EXPECT_FALSE(FileExists(folder + c.target)) << c.what;
        EXPECT_TRUE(FolderEntries(folder).empty()) << c.what << ": something was left behind";
    }
    // The URL is free again: a new request makes a new transfer.
    const size_t before = done.Count();
    // /404 now counts 2: the first pair shared one request and this ask makes a second, while the
    // single /cut request shows that its pair shared one too.
    EXPECT_FALSE(downloader.CheckAndDownload(FileTask(server.Url("/404"), "a", done.Callback(id++))));
    ASSERT_TRUE(PumpUntil([&] { return done.Count() == before + 1; }));
    EXPECT_EQ(server.CountFor("/404"), 2u);
    EXPECT_EQ(server.CountFor("/cut"), 1u);
}

TEST_F(DownloaderTest, InterruptedBlockingTransferLeavesNoFile)
{
    Route cut = Reply(200, std::string(50000, 'n'));
    cut.dropMidBody = true;
    server.SetRoute("/cut", cut);
    CDownloader downloader;
    CDownloadTask cutTask = FileTask(server.Url("/cut"), "cut", nullptr);
    // The cut reply announces 50000 bytes and sends 25000, so the download must fail.
    EXPECT_FALSE(downloader.BlockingCheckAndDownload(cutTask));
    EXPECT_TRUE(FolderEntries(folder).empty());
    // A later request therefore fetches again instead of using a short file.
    EXPECT_FALSE(downloader.BlockingCheckAndDownload(cutTask));
    EXPECT_EQ(server.CountFor("/cut"), 2u);
}

TEST_F(DownloaderTest, MemoryModeDeliversBodyAndCallbackMayAskAgain)
{
    server.SetRoute("/cfg", Reply(200, "key=value"));
    CDownloader downloader;
    std::vector<std::string> contents;
    // contents and again are used without a lock, relying on callbacks running on the main thread
    // that pumps, as other tests check.
    bool again = false;
    CDownloadTask t;
    t.bSaveToFile = false;
    t.strUrl = Wide(server.Url("/cfg"));
    t.fnCallback = [&](CDownloadTask got)
    {
        contents.push_back(got.strContent);
        EXPECT_TRUE(got.bSuccess);
        // again limits the re-ask to one, so exactly two bodies arrive from two requests.
        if (!again)
        {
            again = true;
            CDownloadTask next = got;  // in memory mode there is no file: a new transfer starts
            EXPECT_FALSE(downloader.CheckAndDownload(next));
        }
    };
    EXPECT_FALSE(downloader.CheckAndDownload(t));
    ASSERT_TRUE(PumpUntil([&] { return contents.size() == 2; }));
    EXPECT_EQ(contents[0], "key=value");
    EXPECT_EQ(contents[1], "key=value");
    EXPECT_EQ(server.CountFor("/cfg"), 2u);
}

TEST_F(DownloaderTest, CallbackAskingAgainForWrittenFileGetsTrue)
{
    server.SetRoute("/img", Reply(200, "img"));
    CDownloader downloader;
    int answer = -1;
    CDownloadTask t = FileTask(server.Url("/img"), "img", nullptr);
    // Asking again from the callback finds the file just written, so the answer is true and no
    // second request is made.
    t.fnCallback = [&](CDownloadTask got) { answer = downloader.CheckAndDownload(got) ? 1 : 0; };
    EXPECT_FALSE(downloader.CheckAndDownload(t));
    ASSERT_TRUE(PumpUntil([&] { return answer != -1; }));
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(server.CountFor("/img"), 1u);
}

TEST_F(DownloaderTest, EmptyCallbackIsSkipped)
{
    server.SetRoute("/img", Reply(200, "img"));
    CDownloader downloader;
    // The first ask has no callback and the second asks for the same file; only id 7 is recorded,
    // so the empty callback was skipped rather than called.
    EXPECT_FALSE(downloader.CheckAndDownload(FileTask(server.Url("/img"), "img", nullptr)));
    EXPECT_FALSE(downloader.CheckAndDownload(FileTask(server.Url("/img"), "img", done.Callback(7))));
    ASSERT_TRUE(PumpUntil([&] { return done.Count() == 1; }));
    EXPECT_EQ(done.List()[0].id, 7);
    EXPECT_TRUE(done.List()[0].success);
}

TEST_F(DownloaderTest, BlockingForms)
{
    server.SetRoute("/file", Reply(200, "file body"));
    // Built with an explicit length so the embedded NUL is part of the 8-byte body; strContent
    // must keep all 8 bytes.
    server.SetRoute("/mem", Reply(200, std::string("mem\0body", 8)));
    server.SetRoute("/404", Reply(404, "missing"));
    server.SetRoute("/empty", Reply(200, ""));
    CDownloader downloader;

    CDownloadTask file = FileTask(server.Url("/file"), "file", nullptr);
    EXPECT_TRUE(downloader.BlockingCheckAndDownload(file));
    EXPECT_EQ(testsupport::ReadFileBytes(folder + "file"), "file body");

    CDownloadTask mem;
    mem.strUrl = Wide(server.Url("/mem"));
    // The body comes back in strContent of the very task passed in.
    EXPECT_TRUE(downloader.BlockingCheckAndDownload(mem));
    EXPECT_EQ(mem.strContent, std::string("mem\0body", 8));

    CDownloadTask missing = FileTask(server.Url("/404"), "missing", nullptr);
    EXPECT_FALSE(downloader.BlockingCheckAndDownload(missing));
    CDownloadTask empty = FileTask(server.Url("/empty"), "empty", nullptr);
    EXPECT_FALSE(downloader.BlockingCheckAndDownload(empty));
    CDownloadTask noUrl = FileTask("", "none", nullptr);
    EXPECT_FALSE(downloader.BlockingCheckAndDownload(noUrl));
    // Failed blocking downloads leave no target file, like the asynchronous ones.
    EXPECT_FALSE(FileExists(folder + "missing"));
    EXPECT_FALSE(FileExists(folder + "empty"));
}

TEST_F(DownloaderTest, BlockingDoesNotWaitForARunningTransfer)
{
    Route gated = Reply(200, "slow");
    gated.gated = true;
    server.SetRoute("/x", gated);
    server.CloseGate();
    CDownloader downloader;
    EXPECT_FALSE(downloader.CheckAndDownload(FileTask(server.Url("/x"), "async", done.Callback(0))));
    // The asynchronous transfer is held at the gate before the blocking call starts.
    ASSERT_TRUE(PumpUntil([&] { return server.WaitingAtGate() == 1; }));
    // The blocking request makes its own transfer at once.
    std::thread opener(
        [&]
        {
            // Opens the gate only once a second request waits there, which happens only if the
            // blocking call sent its own; the main thread is blocked in that call meanwhile.
            PumpUntil([&] { return server.WaitingAtGate() == 2; });
            server.OpenGate();
        });
    CDownloadTask blocking = FileTask(server.Url("/x"), "blocking", nullptr);
    EXPECT_TRUE(downloader.BlockingCheckAndDownload(blocking));
    opener.join();
    // The asynchronous completion still arrives once the gate is open.
    ASSERT_TRUE(PumpUntil([&] { return done.Count() == 1; }));
    EXPECT_EQ(server.CountFor("/x"), 2u);
}

TEST_F(DownloaderTest, BlockingLogLinesHideQueryStrings)
{
    server.SetRoute("/404", Reply(404, "missing"));
    server.SetRoute("/empty", Reply(200, ""));
    auto& channel = ORLUTIL::Trace::TraceFileChannel();
    // The sink is saved and put back before any ASSERT can return, since the capturing lambda
    // refers to locals of this test.
    const auto savedSink = channel.sink;
    std::vector<std::string> lines;
    std::mutex linesMutex;
    channel.sink = [&](const char* line, size_t length)
    {
        std::lock_guard<std::mutex> lock(linesMutex);
        lines.emplace_back(line, length);
    };
    CDownloader downloader;
    // The query carries a token that must not appear in the log; the expected line below uses the
    // URL without it.
    CDownloadTask missing = FileTask(server.Url("/404?session=S3CRET&uid=1"), "m", nullptr);
    EXPECT_FALSE(downloader.BlockingCheckAndDownload(missing));
    CDownloadTask empty = FileTask(server.Url("/empty"), "e", nullptr);
    EXPECT_FALSE(downloader.BlockingCheckAndDownload(empty));
    channel.sink = savedSink;

    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(
        lines[0].find(
            "[ORLUTIL::CDownloader::BlockingCheckAndDownload]:(ERROR) blocking http  unable to req url=" +
            server.Url("/404") + "\r\n"),
        std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[0].find("S3CRET"), std::string::npos);
    EXPECT_NE(lines[1].find(":(INFO) blocking http unable to get content=0\r\n"), std::string::npos)
        << lines[1];
}

TEST_F(DownloaderTest, DestroyedWhileTransferRunsCallsNothing)
{
    Route slow = Reply(200, "late");
    slow.delayMs = 300;
    server.SetRoute("/slow", slow);
    {
        CDownloader downloader;
        EXPECT_FALSE(downloader.CheckAndDownload(FileTask(server.Url("/slow"), "late", done.Callback(0))));
        // Waits until the request has reached the server, so destruction happens while the
        // transfer runs.
        ASSERT_TRUE(PumpUntil([&] { return server.CountFor("/slow") == 1; }));
    }  // cancels the running transfer; its completion finds the downloader gone
    // Longer than the 300 ms delay, so the reply has arrived by the checks and any callback it
    // could cause has had its chance.
    PumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(done.Count(), 0u);
    EXPECT_FALSE(FileExists(folder + "late"));
}

TEST_F(DownloaderTest, DestructionDoesNotWaitOutAStalledTransfer)
{
    Route stalled = Reply(200, "never");
    stalled.gated = true;  // the server holds the reply until the test ends
    server.CloseGate();
    server.SetRoute("/stalled", stalled);
    auto downloader = std::make_unique<CDownloader>();
    EXPECT_FALSE(downloader->CheckAndDownload(FileTask(server.Url("/stalled"), "stalled", done.Callback(0))));
    ASSERT_TRUE(PumpUntil([&] { return server.WaitingAtGate() == 1; }));
    const auto start = std::chrono::steady_clock::now();
    downloader.reset();
    // The transfer's own limit is 20 s; a cancelled one ends at libcurl's next
    // progress call, about a second. The bound only tells the two apart.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(server.WaitingAtGate(), 1u);  // the server never answered
    server.OpenGate();
    EXPECT_EQ(done.Count(), 0u);
    EXPECT_FALSE(FileExists(folder + "stalled"));
}

// A host whose transfers stall holds up only its own share of transfers: a
// request to another host goes through meanwhile.
TEST_F(DownloaderTest, RequestDoesNotWaitBehindStalledTransfers)
{
    Route stalled = Reply(200, "held");
    stalled.gated = true;
    server.CloseGate();
    constexpr int kStalled = 8;
    // The number of this host's transfers the test expects to run at once; the other two stalled
    // asks wait in the downloader.
    constexpr int kHostShare = 6;
    for (int i = 0; i < kStalled; ++i) server.SetRoute("/held" + std::to_string(i), stalled);
    // A second server on its own port stands for the other host; it is declared before the
    // downloader, so it outlives it.
    TestServer other;
    other.SetRoute("/quick", Reply(200, "quick"));
    CDownloader downloader;
    for (int i = 0; i < kStalled; ++i)
        downloader.CheckAndDownload(
            FileTask(server.Url("/held" + std::to_string(i)), "held" + std::to_string(i), done.Callback(i)));
    // Six requests at the gate means the host's share is taken and two asks are still queued.
    ASSERT_TRUE(PumpUntil([&] { return server.WaitingAtGate() == static_cast<size_t>(kHostShare); }));
    EXPECT_FALSE(downloader.CheckAndDownload(FileTask(other.Url("/quick"), "quick", done.Callback(100))));
    // Completes while the stalled host's transfers are still held by the server.
    ASSERT_TRUE(PumpUntil([&] { return done.Count() == 1; }));
    EXPECT_EQ(done.List()[0].id, 100);
    EXPECT_EQ(testsupport::ReadFileBytes(folder + "quick"), "quick");
    // Still six held, so the quick download finished while the stalled ones were all still
    // running.
    EXPECT_EQ(server.WaitingAtGate(), static_cast<size_t>(kHostShare));
    server.OpenGate();
    // After the gate opens, the two queued asks run as earlier ones finish, for nine completions
    // in all.
    ASSERT_TRUE(PumpUntil([&] { return done.Count() == 1 + kStalled; }));
}

TEST_F(DownloaderTest, StaleTemporaryFilesAreRemovedWhenADownloadStarts)
{
    struct Entry
    {
        std::string name;
        bool old;
        bool kept;
    };
    // Per this table, an old file is removed only when its name is the prefix plus a six-character
    // suffix; a recent temporary file, a longer suffix or another name is kept.
    const std::vector<Entry> entries = {
        {".download-aB3xYz", true, false},   // left by a killed process
        {".download-Qw12Er", false, true},   // may belong to a transfer running now
        {".download-toolongname", true, true},
        {"picture.png", true, true},
    };
    for (const Entry& e : entries)
    {
        std::ofstream(folder + e.name) << "x";
        if (e.old)
        {
            // Sets both the access and the modification time two days back.
            const timespec twoDaysAgo[2] = {{::time(nullptr) - 2 * 24 * 3600, 0}, {::time(nullptr) - 2 * 24 * 3600, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, (folder + e.name).c_str(), twoDaysAgo, 0), 0);
        }
    }
    server.SetRoute("/new", Reply(200, "new"));
    CDownloader downloader;
    EXPECT_FALSE(downloader.CheckAndDownload(FileTask(server.Url("/new"), "new", done.Callback(0))));
    // The cleanup is checked only after the new download completes, by which time it has started.
    ASSERT_TRUE(PumpUntil([&] { return done.Count() == 1; }));
    for (const Entry& e : entries) EXPECT_EQ(FileExists(folder + e.name), e.kept) << e.name;
    EXPECT_EQ(testsupport::ReadFileBytes(folder + "new"), "new");
}

// A burst of downloads from one host runs a few at a time, each on a connection
// kept alive for the host's next one; a later burst finds those connections again.
TEST_F(DownloaderTest, ManyDownloadsToOneHostUseAFewKeptAliveConnections)
{
    const int kFirst = 60;
    const int kLater = 20;
    // 80 routes, all gated: the first burst of 60 is held, and the later 20 pass because the gate
    // stays open.
    for (int i = 0; i < kFirst + kLater; ++i)
    {
        Route gated = Reply(200, "avatar " + std::to_string(i));
        gated.gated = true;
        server.SetRoute("/avatar/" + std::to_string(i) + ".png", gated);
    }
    CDownloader downloader;
    auto ask = [&](int from, int to)
    {
        for (int i = from; i < to; ++i)
        {
            const std::string name = std::to_string(i) + ".png";
            EXPECT_FALSE(downloader.CheckAndDownload(FileTask(server.Url("/avatar/" + name), name, done.Callback(i))));
        }
    };
    server.CloseGate();
    ask(0, kFirst);
    ASSERT_TRUE(PumpUntil([&] { return server.WaitingAtGate() >= 6; }));
    // A short pause confirms that no seventh request arrives after six reach the gate.
    PumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(server.WaitingAtGate(), 6u);  // the host's share, not one per request
    server.OpenGate();
    ASSERT_TRUE(PumpUntil([&] { return done.Count() == static_cast<size_t>(kFirst); }));
    ask(kFirst, kFirst + kLater);
    ASSERT_TRUE(PumpUntil([&] { return done.Count() == static_cast<size_t>(kFirst + kLater); }));

    for (const Completion& c : done.List()) EXPECT_TRUE(c.success) << c.id;
    EXPECT_EQ(testsupport::ReadFileBytes(folder + "79.png"), "avatar 79");
    // One request per download: 80 in all, none repeated.
    EXPECT_EQ(server.Requests().size(), static_cast<size_t>(kFirst + kLater));
    // 80 requests over at most six connections means the later burst reused connections kept alive
    // from the first, which TestServer allows through its high keep-alive count.
    EXPECT_LE(server.Connections(), 6u);
}
