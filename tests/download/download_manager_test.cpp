// The download manager inside a QCoreApplication whose thread runs the "ui"
// queue, against a loopback server that counts requests per path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/TestServer.h"
#include "src/GUI/src/log/Logger.h"
#include "src/app/helper/DownloadManager.h"
#include "src/logic/network/AppTaskManager.h"
#include "support/QtWait.h"
#include "support/TempDir.h"

using corvane::test::Route;
using corvane::test::TestServer;
using ManagerNS::CDownloadManager;
using testsupport::FolderEntries;

namespace
{
// Widens each char into one wchar_t, which keeps the text intact only for ASCII; every URL and
// path these tests build is ASCII.
std::wstring W(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

// Shorthand for a server route that answers with a fixed status and body; the status defaults to
// 200.
Route Body(const std::string& body, int status = 200)
{
    return corvane::test::Reply(status, body);
}

// One completion as a Recording callback saw it; index says which request finished, so the order
// of completions can be checked against the order of requests.
struct Outcome
{
    int index;
    bool success;
    std::wstring path;
    std::string content;
};

// Each test gets its own loopback server, a fresh scratch folder and an empty outcome list, but
// the download manager is a process-wide singleton: anything a test changes on it, such as the
// memory reply limit, has to be put back by that test.
class DownloadManagerTest : public ::testing::Test
{
protected:

    // A request with CDownloadReq's default flags, so it saves to file (see the DownloadReq test):
    // the body of path on the test server goes to name below the scratch folder.
    CDownloadReq FileReq(const std::string& path, const std::string& name)
    {
        CDownloadReq req;
        req.strUrl = W(m_server.Url(path));
        req.strLocalPath = W(m_folder + name);
        return req;
    }

    // A request whose callback appends to m_outcomes with its index.
    CDownloadReq Recording(CDownloadReq req, int index)
    {
        // index is captured by value, so each request keeps its own number. Completions run on the
        // thread that pumps the Qt loop (see CompletionsRunOnTheGuiThread), which is the test's
        // own thread, so m_outcomes needs no lock.
        req.SetCallback([this, index](CDownloadReq done)
                        { m_outcomes.push_back({index, done.bSuccess, done.strLocalPath, done.strContent}); });
        return req;
    }

    // Pumps events until at least count completions have arrived; returns false if PumpUntil gives
    // up first, and the tests turn that into a fatal ASSERT.
    bool WaitForOutcomes(size_t count)
    {
        return testsupport::PumpUntil([&] { return m_outcomes.size() >= count; });
    }

    TestServer m_server;
    testsupport::TempDir m_dir{"download-manager"};
    // m_dir is declared before this member, so it is already built when Path() is read here;
    // swapping the two declarations would read an unconstructed TempDir.
    const std::string m_folder = m_dir.Path() + "/";
    std::vector<Outcome> m_outcomes;
    // A reference to the singleton: it outlives the fixture and is shared by every test in the
    // process.
    CDownloadManager& m_manager = *CDownloadManager::Instance();
};
}  // namespace

TEST_F(DownloadManagerTest, RequestsForOneUrlShareOneTransferAndCompleteInOrder)
{
    m_server.SetRoute("/pic.png", Body("PNG bytes"));
    // false means the request was queued or joined a running transfer; true means the file was
    // already in place, as request 4 below shows.
    EXPECT_FALSE(m_manager.Download(Recording(FileReq("/pic.png", "a.png"), 1)));
    EXPECT_FALSE(m_manager.Download(Recording(FileReq("/pic.png", "b.png"), 2)));
    EXPECT_FALSE(m_manager.Download(Recording(FileReq("/pic.png", "c.png"), 3)));
    ASSERT_TRUE(WaitForOutcomes(3));
    // Extra pumping lets a stray fourth callback or a second transfer show up before the counts
    // are checked.
    testsupport::PumpFor(std::chrono::milliseconds(20));

    // Three requests reached the server as one: the second and third joined the transfer the first
    // had started.
    EXPECT_EQ(1u, m_server.CountFor("/pic.png"));
    ASSERT_EQ(3u, m_outcomes.size());
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(static_cast<int>(i) + 1, m_outcomes[i].index);
        EXPECT_TRUE(m_outcomes[i].success);
        // Every waiter receives the request that ran the transfer.
        EXPECT_EQ(W(m_folder + "a.png"), m_outcomes[i].path);
    }
    EXPECT_EQ("PNG bytes", testsupport::ReadFileBytes(m_folder + "a.png"));
    // b.png and c.png are never written, because the waiters are handed a.png's request rather
    // than getting their own copies.
    EXPECT_EQ(std::vector<std::string>{"a.png"}, FolderEntries(m_folder));

    // Done: the next request for the URL finds the file and costs nothing.
    EXPECT_TRUE(m_manager.Download(Recording(FileReq("/pic.png", "a.png"), 4)));
    // A different local path is a new transfer.
    EXPECT_FALSE(m_manager.Download(Recording(FileReq("/pic.png", "d.png"), 5)));
    // Request 4 was answered at once with true and never calls back, so only one new outcome is
    // expected, and outcome [3] belongs to request 5.
    ASSERT_TRUE(WaitForOutcomes(4));
    EXPECT_EQ(5, m_outcomes[3].index);
    // Two hits: the shared transfer for a.png plus the new one for d.png.
    EXPECT_EQ(2u, m_server.CountFor("/pic.png"));
}

TEST_F(DownloadManagerTest, ExistingFileAnswersAtOnceWithoutTransfer)
{
    m_server.SetRoute("/cached.png", Body("new"));
    // The local file says "old" while the server says "new", so any refetch would change the
    // file's content.
    std::ofstream(m_folder + "cached.png") << "old";
    EXPECT_TRUE(m_manager.Download(Recording(FileReq("/cached.png", "cached.png"), 1)));
    CDownloadReq blocking = FileReq("/cached.png", "cached.png");
    // The blocking call takes the same shortcut for a file that already exists.
    EXPECT_TRUE(m_manager.BlockingCheckAndDownload(blocking));
    testsupport::PumpFor(std::chrono::milliseconds(50));
    // After 50 ms of pumping, the request that was answered at once has still not called back.
    EXPECT_TRUE(m_outcomes.empty());
    EXPECT_EQ(0u, m_server.CountFor("/cached.png"));
    EXPECT_EQ("old", testsupport::ReadFileBytes(m_folder + "cached.png"));
}

TEST_F(DownloadManagerTest, FailuresLeaveNoFileUnderTheFinalName)
{
    // 64 * 1024 = 65536 bytes; with dropMidBody the server stops partway through the body.
    Route cut = Body(std::string(64 * 1024, 'x'));
    cut.dropMidBody = true;  // announces 64 KiB, sends half
    m_server.SetRoute("/missing", Body("not here", 404));
    m_server.SetRoute("/empty", Body(""));
    m_server.SetRoute("/cut", cut);
    m_server.SetRoute("/fine", Body("fine"));
    struct Case
    {
        const char* name;
        std::string path;   // on the server
        std::string local;  // below the test folder
    };
    // Every case must fail, both queued and blocking, and leave neither the final file nor a
    // temporary one.
    const Case cases[] = {
        {"404", "/missing", "missing.bin"},
        {"empty 200 body", "/empty", "empty.bin"},
        {"body cut short", "/cut", "cut.bin"},
        {"folder that does not exist", "/fine", "no-such-folder/fine.bin"},
        {"a file where the folder should be", "/fine", "plain-file/fine.bin"},
    };
    // A plain file named where the last case expects a folder; it is the only entry the scratch
    // folder should hold after each case.
    std::ofstream(m_folder + "plain-file") << "not a folder";
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Cleared for each case so that [0] is this case's completion.
        m_outcomes.clear();
        // ++index numbers the cases 1 to 5.
        EXPECT_FALSE(m_manager.Download(Recording(FileReq(c.path, c.local), ++index)));
        ASSERT_TRUE(WaitForOutcomes(1));
        EXPECT_FALSE(m_outcomes[0].success);
        EXPECT_FALSE(testsupport::FileExists(m_folder + c.local));

        CDownloadReq blocking = FileReq(c.path, c.local);
        // The blocking path tries the same download on its own and must also fail without leaving
        // files.
        EXPECT_FALSE(m_manager.BlockingCheckAndDownload(blocking));
        EXPECT_FALSE(testsupport::FileExists(m_folder + c.local));
        // No temporary file is left behind either.
        EXPECT_EQ(std::vector<std::string>{"plain-file"}, FolderEntries(m_folder));
    }
    // /cut was fetched twice, once queued and once blocking: the failed queued attempt left the
    // URL neither marked done nor held as in progress.
    EXPECT_EQ(2u, m_server.CountFor("/cut"));
}

TEST_F(DownloadManagerTest, UnwritableFolderFailsAndKeepsTheFolderClean)
{
    // Root ignores folder permissions, so the write would succeed and the test would show nothing.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    m_server.SetRoute("/fine", Body("fine"));
    const std::string locked = m_folder + "locked";
    // Mode 0500 lets the owner list and enter the folder but not create entries in it.
    ASSERT_EQ(0, ::mkdir(locked.c_str(), 0500));
    EXPECT_FALSE(m_manager.Download(Recording(FileReq("/fine", "locked/f.bin"), 1)));
    ASSERT_TRUE(WaitForOutcomes(1));
    EXPECT_FALSE(m_outcomes[0].success);
    CDownloadReq blocking = FileReq("/fine", "locked/f.bin");
    EXPECT_FALSE(m_manager.BlockingCheckAndDownload(blocking));
    // Neither the final file nor a temporary file was created inside the locked folder.
    EXPECT_TRUE(FolderEntries(locked).empty());
    ::rmdir(locked.c_str());
}

TEST_F(DownloadManagerTest, EmptyUrlFailsWithoutNetwork)
{
    CDownloadReq req = Recording(FileReq("/x", "x.bin"), 1);
    // With the URL cleared, the request is well formed otherwise but has nowhere to go.
    req.strUrl.clear();
    EXPECT_FALSE(m_manager.Download(req));
    ASSERT_TRUE(WaitForOutcomes(1));
    EXPECT_FALSE(m_outcomes[0].success);
    // Failure came before any network traffic: the server saw no request at all.
    EXPECT_TRUE(m_server.Requests().empty());
}

TEST_F(DownloadManagerTest, MemoryRepliesQueuedAndBlocking)
{
    const std::string json = R"({"target_version":12,"update_scope":0})";
    m_server.SetRoute("/config.json", Body(json));
    // An empty local name, then bSaveToFile = false and a cleared path, turn this into a memory
    // request whose reply body arrives in strContent.
    CDownloadReq queued = Recording(FileReq("/config.json", ""), 1);
    queued.bSaveToFile = false;
    queued.strLocalPath.clear();
    EXPECT_FALSE(m_manager.Download(queued));
    ASSERT_TRUE(WaitForOutcomes(1));
    EXPECT_TRUE(m_outcomes[0].success);
    EXPECT_EQ(json, m_outcomes[0].content);

    CDownloadReq blocking = FileReq("/config.json", "");
    blocking.bSaveToFile = false;
    blocking.strLocalPath.clear();
    // The blocking call fills strContent of the request it was passed, in place.
    EXPECT_TRUE(m_manager.BlockingCheckAndDownload(blocking));
    EXPECT_EQ(json, blocking.strContent);
    // Memory replies touch no disk: the scratch folder stays empty.
    EXPECT_TRUE(FolderEntries(m_folder).empty());
}

TEST_F(DownloadManagerTest, BlockingToFileWritesTheWholeBody)
{
    std::string body(200 * 1024, '\0');
    // i * 7 + 3 truncated to char runs through every byte value, zero included, so text-mode or
    // NUL-terminated handling anywhere would show as a mismatch.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + 3);
    m_server.SetRoute("/avatar", Body(body));
    CDownloadReq req = FileReq("/avatar", "avatar.jpg");
    EXPECT_TRUE(m_manager.BlockingCheckAndDownload(req));
    EXPECT_EQ(body, testsupport::ReadFileBytes(m_folder + "avatar.jpg"));
    EXPECT_EQ(std::vector<std::string>{"avatar.jpg"}, FolderEntries(m_folder));
    // The blocking download made exactly one request for it.
    EXPECT_EQ(1u, m_server.CountFor("/avatar"));
}

TEST_F(DownloadManagerTest, CallbackMayAskForTheSameUrlAgain)
{
    m_server.SetRoute("/again", Body("x"));
    // second is copied into first's callback, which issues it once first has completed.
    CDownloadReq second = Recording(FileReq("/again", "second.bin"), 2);
    CDownloadReq first = FileReq("/again", "first.bin");
    first.SetCallback(
        [this, second](CDownloadReq done)
        {
            // first is a file request, so its outcome carries no content.
            m_outcomes.push_back({1, done.bSuccess, done.strLocalPath, ""});
            // The finished URL is no longer in progress: this starts a transfer.
            EXPECT_FALSE(m_manager.Download(second));
        });
    EXPECT_FALSE(m_manager.Download(first));
    ASSERT_TRUE(WaitForOutcomes(2));
    EXPECT_TRUE(m_outcomes[1].success);
    EXPECT_EQ(W(m_folder + "second.bin"), m_outcomes[1].path);
    // Two server hits: the callback's request was not folded into the transfer that had just
    // finished.
    EXPECT_EQ(2u, m_server.CountFor("/again"));
}

TEST_F(DownloadManagerTest, BlockingFailureLogLineHidesTheQuery)
{
    const std::string log = m_folder + "program.log";
    // Sends log output to a file in the scratch folder at trace level, so the failure line can be
    // read back.
    CLogger::Instance().SetOutput(log, LOG_LEVEL_TRACE, 1);
    // No route is set for /auth/djid; the blocking memory request is expected to fail and log
    // that.
    CDownloadReq req = FileReq("/auth/djid?userid=5&skey=SECRET-SESSION", "");
    req.bSaveToFile = false;
    req.strLocalPath.clear();
    EXPECT_FALSE(m_manager.BlockingCheckAndDownload(req));
    // Moves the logger away from the file before the file is read back.
    CLogger::Instance().SetOutput(std::string(), 6, 0);
    const std::string text = testsupport::ReadFileBytes(log);
    // The logged URL ends at the path, so the query string with its session key is left out of the
    // line.
    EXPECT_NE(std::string::npos, text.find("blocking http  unable to req url=" + m_server.Url("/auth/djid")));
    EXPECT_NE(std::string::npos, text.find("blocking http req:"));
    EXPECT_EQ(std::string::npos, text.find("SECRET-SESSION"));
}

TEST_F(DownloadManagerTest, FileReplyGoesToDiskAsItArrives)
{
    std::string body(512 * 1024, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 13 + 1);
    Route route = Body(body);
    // The server sends the first 128 KiB and then waits for the gate; the gate is closed before
    // the route is set so it is already shut when the transfer starts.
    route.gated = true;
    route.gateAfterBytes = 128 * 1024;
    m_server.CloseGate();
    m_server.SetRoute("/big.bin", route);
    EXPECT_FALSE(m_manager.Download(Recording(FileReq("/big.bin", "big.bin"), 1)));

    // Half-way, the bytes received so far are already in a temporary file of
    // the target's folder, and the target does not exist yet.
    const auto tempHolds = [&](size_t bytes)
    {
        // True when the folder holds exactly one entry, not yet named big.bin, and that entry
        // already holds exactly bytes bytes.
        const auto entries = FolderEntries(m_folder);
        return entries.size() == 1 && entries[0] != "big.bin" &&
               testsupport::ReadFileBytes(m_folder + entries[0]).size() == bytes;
    };
    const bool streamed = testsupport::PumpUntil([&] { return tempHolds(128 * 1024); }, std::chrono::seconds(10));
    // The gate is opened before the result is checked, so a failed expectation still lets the
    // transfer finish instead of leaving the later wait to hang.
    m_server.OpenGate();
    EXPECT_TRUE(streamed) << "nothing reached the disk before the whole body was in";
    ASSERT_TRUE(WaitForOutcomes(1));
    EXPECT_TRUE(m_outcomes[0].success);
    EXPECT_EQ(body, testsupport::ReadFileBytes(m_folder + "big.bin"));
    // The temporary file became big.bin; nothing else remains in the folder.
    EXPECT_EQ(std::vector<std::string>{"big.bin"}, FolderEntries(m_folder));
}

// A memory reply larger than the limit stops its transfer and fails, queued or
// blocking, whether or not the reply announced its length; one at the limit is kept.
TEST_F(DownloadManagerTest, MemoryRepliesOverTheLimitFailWithAnErrorLine)
{
    // 64 * 1024 = 65536, the number that appears in the expected log line.
    const size_t limit = 64 * 1024;
    struct Case
    {
        const char* name;
        size_t size;
        bool chunked;
        bool kept;
    };
    // One byte over with a Content-Length, three times the limit chunked (no length known ahead),
    // and exactly the limit both ways.
    const Case cases[] = {
        {"announced, over", limit + 1, false, false},
        {"chunked, over", 3 * limit, true, false},
        {"announced, at the limit", limit, false, true},
        {"chunked, at the limit", limit, true, true},
    };
    // Checks that the default is in effect before changing it; the singleton keeps the new limit
    // until the end of the test puts the default back.
    EXPECT_EQ(CDownloadManager::kDefaultMemoryReplyLimit, m_manager.MemoryReplyLimit());
    m_manager.SetMemoryReplyLimit(limit);
    const std::string log = m_folder + "program.log";
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh path for each case (/reply1 to /reply4), so an earlier case's result cannot
        // answer this one.
        const std::string path = "/reply" + std::to_string(++index);
        Route route = Body(std::string(c.size, 'j'));
        // A chunked reply announces no length, so the limit can only be enforced while the body
        // arrives.
        route.chunked = c.chunked;
        m_server.SetRoute(path, route);
        // Logging is switched on for each case because every case deletes its log file at the end.
        CLogger::Instance().SetOutput(log, LOG_LEVEL_TRACE, 1);

        m_outcomes.clear();
        CDownloadReq queued = Recording(FileReq(path + "?skey=SECRET-KEY", ""), index);
        queued.bSaveToFile = false;
        queued.strLocalPath.clear();
        EXPECT_FALSE(m_manager.Download(queued));
        ASSERT_TRUE(WaitForOutcomes(1));
        EXPECT_EQ(c.kept, m_outcomes[0].success);
        // A refused reply hands back no partial content: its size is 0.
        EXPECT_EQ(c.kept ? c.size : 0u, m_outcomes[0].content.size());

        CDownloadReq blocking = FileReq(path + "?skey=SECRET-KEY", "");
        blocking.bSaveToFile = false;
        blocking.strLocalPath.clear();
        EXPECT_EQ(c.kept, m_manager.BlockingCheckAndDownload(blocking));
        EXPECT_EQ(c.kept ? c.size : 0u, blocking.strContent.size());

        CLogger::Instance().SetOutput(std::string(), 6, 0);
        const std::string text = testsupport::ReadFileBytes(log);
        ::unlink(log.c_str());
        // The expected line quotes the URL without its query.
        const std::string line = "download refused: reply over 65536 bytes for memory url=" + m_server.Url(path);
        const size_t first = text.find(line);
        EXPECT_EQ(!c.kept, first != std::string::npos) << text;
        if (!c.kept)
        {
            // A second search that starts after the first match must also succeed: one line for
            // the queued request and one for the blocking one.
            EXPECT_NE(std::string::npos, text.find(line, first + 1)) << "one line per refused request";
        }
        EXPECT_EQ(std::string::npos, text.find("SECRET-KEY"));
    }
    m_manager.SetMemoryReplyLimit(CDownloadManager::kDefaultMemoryReplyLimit);
}

// Each of the two clients keeps its connection to a host alive across requests,
// file and memory replies alike.
TEST_F(DownloadManagerTest, RequestsToOneHostReuseTheClientsConnection)
{
    m_server.SetRoute("/one", Body("one"));
    m_server.SetRoute("/two", Body("two"));
    // i % 2 alternates which path each kind of request gets, so each path is fetched both to file
    // and to memory.
    for (int i = 0; i < 4; ++i)
    {
        CDownloadReq file = Recording(FileReq(i % 2 ? "/one" : "/two", "f" + std::to_string(i)), i);
        CDownloadReq memory = Recording(FileReq(i % 2 ? "/two" : "/one", ""), i);
        memory.bSaveToFile = false;
        memory.strLocalPath.clear();
        EXPECT_FALSE(m_manager.Download(file));
        // Each request is waited for before the next one starts, so they run one after another and
        // an open connection can be reused.
        ASSERT_TRUE(WaitForOutcomes(2 * static_cast<size_t>(i) + 1));
        EXPECT_FALSE(m_manager.Download(memory));
        ASSERT_TRUE(WaitForOutcomes(2 * static_cast<size_t>(i) + 2));
    }
    for (const Outcome& o : m_outcomes) EXPECT_TRUE(o.success);
    // All eight queued requests, file and memory, arrived over a single server connection.
    EXPECT_EQ(1u, m_server.Connections());
    for (int i = 0; i < 3; ++i)
    {
        CDownloadReq blocking = FileReq("/one", "");
        blocking.bSaveToFile = false;
        blocking.strLocalPath.clear();
        EXPECT_TRUE(m_manager.BlockingCheckAndDownload(blocking));
    }
    // The three blocking requests added exactly one connection and reused it for all three.
    EXPECT_EQ(2u, m_server.Connections());
}

TEST_F(DownloadManagerTest, BlockingRequestWaitsTwentySecondsForItsReply)
{
    // Longer than a 10 s limit would allow, well within 20 s.
    Route slow = Body("late but whole");
    // 11000 ms delay before the reply is sent.
    slow.delayMs = 11000;
    m_server.SetRoute("/slow", slow);
    CDownloadReq req = FileReq("/slow", "");
    req.bSaveToFile = false;
    req.strLocalPath.clear();
    EXPECT_TRUE(m_manager.BlockingCheckAndDownload(req));
    EXPECT_EQ("late but whole", req.strContent);
}

TEST_F(DownloadManagerTest, CompletionsRunOnTheGuiThread)
{
    m_server.SetRoute("/ok", Body("ok"));
    m_server.SetRoute("/gone", Body("gone", 404));
    std::vector<std::thread::id> threads;
    const auto record = [&](CDownloadReq req)
    {
        // The callback captures threads by reference; the vector outlives the pumping that runs
        // every callback.
        req.SetCallback([&](CDownloadReq) { threads.push_back(std::this_thread::get_id()); });
        return req;
    };
    CDownloadReq memory = record(FileReq("/ok", ""));
    memory.bSaveToFile = false;
    memory.strLocalPath.clear();
    EXPECT_FALSE(m_manager.Download(memory));
    EXPECT_FALSE(m_manager.Download(record(FileReq("/ok", "ok.bin"))));
    EXPECT_FALSE(m_manager.Download(record(FileReq("/gone", "gone.bin"))));
    // Three completions are expected: a memory success, a file success and a 404 failure.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return threads.size() == 3; }));
    // Each callback, whether it succeeded or failed, ran on the test's own thread, which pumps the
    // Qt loop.
    for (const std::thread::id& id : threads) EXPECT_EQ(std::this_thread::get_id(), id);
}

// While the task queues are down (before Init, after Stop) nothing would run a
// transfer or its completion: the request is refused and leaves no trace that
// would hold later requests of its URL.
TEST_F(DownloadManagerTest, DownloadWhileTheQueuesAreDownReturnsFalseAndRecordsNothing)
{
    m_server.SetRoute("/down", Body("body"));
    // Takes the task queues down.
    AppTaskManager().Stop();
    EXPECT_FALSE(m_manager.Download(Recording(FileReq("/down", "early.bin"), 1)));
    // Brings the queues back up so the rest of the test, and later tests, can run.
    ASSERT_TRUE(AppTaskManager().Init());
    testsupport::PumpFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(m_outcomes.empty());
    EXPECT_EQ(0u, m_server.CountFor("/down"));

    // The URL is not held as in progress: a new request fetches it.
    EXPECT_FALSE(m_manager.Download(Recording(FileReq("/down", "late.bin"), 2)));
    ASSERT_TRUE(WaitForOutcomes(1));
    // Extra pumping catches a late callback from the refused first request before the count is
    // checked.
    testsupport::PumpFor(std::chrono::milliseconds(20));
    ASSERT_EQ(1u, m_outcomes.size());
    EXPECT_EQ(2, m_outcomes[0].index);
    EXPECT_TRUE(m_outcomes[0].success);
    EXPECT_EQ(std::vector<std::string>{"late.bin"}, FolderEntries(m_folder));
    EXPECT_EQ(1u, m_server.CountFor("/down"));
}

TEST(DownloadReq, StartsAsAFileRequestAndNotifyWithoutCallbackDoesNothing)
{
    CDownloadReq req;
    EXPECT_TRUE(req.bSaveToFile);
    EXPECT_TRUE(req.bSuccess);
    // Notify without a callback set only records the outcome in bSuccess.
    EXPECT_NO_THROW(req.Notify(false));
    EXPECT_FALSE(req.bSuccess);

    // Eight bytes, counting the terminator; the range passes the first 7, so the zero in the
    // middle has to be kept.
    const char bytes[] = "abc\0def";
    req.SetContent(bytes, bytes + 7);
    EXPECT_EQ(std::string("abc\0def", 7), req.strContent);
    int calls = 0;
    // Adds 1 when the copy it is handed carries success and all 7 bytes, 100 otherwise, so calls
    // == 1 proves exactly one call with the right data.
    req.SetCallback([&calls](CDownloadReq r) { calls += r.bSuccess && r.strContent.size() == 7 ? 1 : 100; });
    req.Notify(true);
    EXPECT_EQ(1, calls);
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The application object is created after gtest has taken its own flags out of argc and argv.
    QCoreApplication app(argc, argv);
    // Without running queues no test could complete a transfer, so nothing is run and the process
    // exits with 1.
    if (!AppTaskManager().Init())
        return 1;
    const int result = RUN_ALL_TESTS();
    // The queues are stopped only after every test has finished.
    AppTaskManager().Stop();
    return result;
}
