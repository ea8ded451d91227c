// Store connection against the loopback file store: wire formats, replies,
// result codes, progress, pause / resume / cancel, time limits and TLS.
#include "dunmerelib/http/Connection.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>

#include "DunmereTestSupport.h"
#include "dunmerelib/ResultCodes.h"
#include "dunmerelib/fileid/FileId.h"
#include "dunmerelib/http/FormEncoding.h"
#include "filestore/LoopbackFileStore.h"
#include "streams/MemoryStreams.h"
#include "support/TestCa.h"
#include "support/WaitUntil.h"

using namespace Dunmere;
using corvane::test::ChunkedId;
using corvane::test::Fault;
using corvane::test::LoopbackFileStore;
using corvane::test::MemoryReadFile;
using corvane::test::MemoryWriteFile;
using corvane::test::Pattern;
using corvane::test::RecordedRequest;
using corvane::test::Route;
using corvane::test::SingleId;
using namespace std::chrono_literals;
using testsupport::WaitUntil;

namespace
{
// Collects the progress deltas a connection reports to its owner.
class ProgressRecorder : public ICallback
{
public:
    // May be called from the transfer's thread. The counters change under the lock, but the hook
    // runs outside it, so a hook can call into the connection (RequestPause, RequestCancel)
    // without holding the lock.
    void OnProgress(std::int64_t delta, std::int64_t total, int stage) override
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            sum += delta;
            ++reports;
            lastTotal = total;
            // One bit per stage number, so several stages could be told apart in a single value.
            stages |= 1 << stage;
            if (delta <= 0)
                nonPositive = true;
        }
        if (hook)
            hook(delta);
    }
    void OnFinished(const TransferResult*) override {}
    void OnError(int) override {}

    std::int64_t Sum()
    {
        std::lock_guard<std::mutex> guard(lock);
        return sum;
    }

    // Tests read sum and the other counters directly once the transfer call has returned; Sum() is
    // for reading while the transfer is still running.
    std::mutex lock;
    std::int64_t sum = 0;
    int reports = 0;
    std::int64_t lastTotal = 0;
    int stages = 0;
    bool nonPositive = false;
    std::function<void(std::int64_t)> hook;
};

// Restores the process-wide settings after a test changed them.
class SettingsScope
{
public:
    // Takes a copy of the process-wide settings on construction and puts it back on destruction.
    SettingsScope() : saved(CurrentConnectionSettings()) {}
    ~SettingsScope() { SetConnectionSettings(saved); }

private:
    ConnectionSettings saved;
};

// A loopback port that nothing listens on.
int ClosedPort()
{
    // Port 0 in a zeroed address lets the kernel pick a free port; closing the socket leaves that
    // port with no listener.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The two fields appear in the form as from and type: from=1&type=2 for kCover, from=1&type=7 for
// kChunked.
const FileInfo kCover{1, 2};
const FileInfo kChunked{1, 7};

class ConnectionTest : public ::testing::Test
{
protected:
    // A failed Create fails the test without aborting it, printing the reason; the returned
    // pointer may be empty.
    std::shared_ptr<Connection> Connect(const std::string& base)
    {
        const char* failure = nullptr;
        auto made = Connection::Create(user, base, &recorder, &failure);
        EXPECT_TRUE(made) << (failure ? failure : "");
        return made;
    }

    // The connection's first progress report pauses it (once).
    void PauseOnFirstProgress()
    {
        // exchange returns the old value, so only the first progress report pauses the connection.
        recorder.hook = [this](std::int64_t)
        {
            if (!pausedOnce.exchange(true))
                connection->RequestPause();
        };
    }

    // Serves content slowly under id and starts fetching it into sink on
    // its own thread; returns once the fetch has paused at its first progress.
    void StartPausedDownload(const std::string& id, const std::string& content, MemoryWriteFile& sink,
                             std::future<int>& download)
    {
        // The download route is slowed so the transfer is still running when the first progress
        // report pauses it.
        store.PutFile(id, content);
        store.SetFault(Route::Download, -1, Fault::Throttle(16384, 10ms));
        PauseOnFirstProgress();
        download = std::async(std::launch::async,
                              [this, &sink, id] { return connection->Get(&sink, store.BaseUrl() + id); });
        // Polls every 2 ms for up to 20 s until the transfer thread has actually reached Paused.
        ASSERT_TRUE(WaitUntil([&] { return connection->State() == ConnectionState::Paused; }, 20s, 2ms));
    }

    // Declared first, so destroyed last: the settings are restored after the connection and the
    // store are gone.
    SettingsScope settingsScope;
    // These values appear in every form as sender=110012, token=demoBadge, app=test, os=5,
    // version=0 and model=pc.
    UserInfo user{110012, "demoBadge", "test", 5, "0", "pc"};
    LoopbackFileStore store;
    ProgressRecorder recorder;
    // Built in its member initializer, after store and recorder, which it needs; reordering the
    // members would hand it unbuilt objects.
    std::shared_ptr<Connection> connection = Connect(store.BaseUrl());
    std::atomic<bool> pausedOnce{false};
};
}  // namespace

TEST(UrlEncode, KeepsUnreservedAndEscapesEveryOtherByte)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a&b=c", "a%26b%3Dc"},
        {"a b+c/d?e#f%", "a%20b%2Bc%2Fd%3Fe%23f%25"},
        {"\xC3\xA9\x01\xFF", "%C3%A9%01%FF"},
        {std::string("\0x", 2), "%00x"},
    };
    // Letters, digits and -._~ pass through; every other byte, including NUL and bytes above 0x7F,
    // becomes %XX with uppercase hex.
    for (const auto& c : cases) EXPECT_EQ(UrlEncode(c.first), c.second);
}

TEST_F(ConnectionTest, GetIdSendsTheDescriptiveFormAndTakesTheStoreName)
{
    const std::string id = ChunkedId(Pattern(0x300000));
    store.SetNameForId(id, "stored_name-1.bin");
    std::string name = id;
    // GetId replaces the name in place with the name the store chose.
    ASSERT_EQ(connection->GetId(name, &kChunked), kResultOk);
    EXPECT_EQ(name, "stored_name-1.bin");

    const auto requests = store.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "getid");
    EXPECT_EQ(requests[0].contentType, "application/x-www-form-urlencoded");
    // Fields go out in a fixed order: user fields, then filename, then from and type from the
    // FileInfo.
    EXPECT_EQ(requests[0].body, "sender=110012&token=demoBadge&filename=" + id +
                                    "&app=test&from=1&type=7&os=5&version=0&model=pc");
}

TEST_F(ConnectionTest, FormValuesAreEscapedSoTheyCannotSplitTheForm)
{
    // Values containing &, =, +, / and UTF-8 bytes, which would break the form if they were sent
    // unescaped.
    const UserInfo tricky(9, "tok&en=1&sender=2", "my app", 5, "1.0+beta", "x/y\xC3\xA9");
    const char* failure = nullptr;
    auto escaped = Connection::Create(tricky, store.BaseUrl(), &recorder, &failure);
    ASSERT_TRUE(escaped);
    store.SetNameForId("a&b=c", "plain");
    std::string name = "a&b=c";
    ASSERT_EQ(escaped->GetId(name, &kCover), kResultOk);
    EXPECT_EQ(name, "plain");

    const RecordedRequest request = store.Requests().at(0);
    EXPECT_NE(request.body.find("token=tok%26en%3D1%26sender%3D2&"), std::string::npos) << request.body;
    // Nine fields: sender, token, filename, app, from, type, os, version and model.
    EXPECT_EQ(request.form.size(), 9u) << "no field was split off";
    EXPECT_EQ(request.Field("sender"), "9");
    EXPECT_EQ(request.Field("token"), "tok&en=1&sender=2");
    EXPECT_EQ(request.Field("filename"), "a&b=c");
    EXPECT_EQ(request.Field("app"), "my app");
    EXPECT_EQ(request.Field("version"), "1.0+beta");
    EXPECT_EQ(request.Field("model"), "x/y\xC3\xA9");
}

TEST_F(ConnectionTest, SingleUploadWithThumbnailReachesTheStoreIntact)
{
    const std::string content = Pattern(300000, 3);
    const std::string thumb = Pattern(7000, 4);
    MemoryReadFile file(content);
    MemoryReadFile thumbnail(thumb);
    const std::string id = SingleId(content);
    TransferResult result{};
    // Preset to 99 to show that UploadSingle sets chunks to 0 itself.
    result.chunks = 99;
    ASSERT_EQ(connection->UploadSingle(result, &file, &thumbnail, id, "_tn", &kCover), kResultOk);
    EXPECT_EQ(result.code, kResultOk);
    EXPECT_EQ(std::string(result.name), id);
    EXPECT_EQ(result.chunks, 0);
    EXPECT_TRUE(store.Verified(id)) << "MD5 and size of the stored file match its identifier";
    EXPECT_EQ(store.Thumbnail(id), thumb);

    const auto requests = store.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // Two requests: the form query, which carries tn, then the multipart post.
    EXPECT_EQ(requests[0].body, "sender=110012&token=demoBadge&filename=" + id +
                                    "&app=test&from=1&type=2&os=5&version=0&model=pc&tn=_tn");
    const RecordedRequest& post = requests[1];
    EXPECT_EQ(post.contentType.rfind("multipart/form-data", 0), 0u);
    ASSERT_EQ(post.parts.size(), 5u);
    const char* names[] = {"requestID", "chunkID", "chunkType", "file", "_tn"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(post.parts[i].name, names[i]);
    // requestID carries the store's "req1" ticket only when the query was answered with 200.
    EXPECT_EQ(post.parts[0].content, requests[0].status == 200 ? "req1" : "");
    EXPECT_EQ(post.parts[1].content, "0");
    EXPECT_EQ(post.parts[2].content, "3");
    EXPECT_EQ(post.parts[3].filename, "original");
    EXPECT_EQ(post.parts[4].filename, "thumbnail");

    // The progress sum is the file plus the thumbnail; multipart framing and form fields are not
    // counted.
    EXPECT_EQ(recorder.sum, static_cast<std::int64_t>(content.size() + thumb.size()))
        << "progress counts file content only";
    EXPECT_EQ(recorder.lastTotal, static_cast<std::int64_t>(content.size() + thumb.size()));
    EXPECT_EQ(recorder.stages, 1 << kStageUpload);
    EXPECT_FALSE(recorder.nonPositive);
}

TEST_F(ConnectionTest, SendsTheBytesFromTheStartAfterTheStreamWasRead)
{
    const std::string content = Pattern(5000);
    MemoryReadFile file(content);
    char scratch[100];
    file.Read(scratch, sizeof(scratch));  // left in the middle by an earlier reader
    TransferResult result{};
    const std::string id = SingleId(content);
    // The upload rewinds the file before sending, so the 100 bytes already read are sent too.
    ASSERT_EQ(connection->UploadSingle(result, &file, nullptr, id, "_tn", &kCover), kResultOk);
    EXPECT_EQ(store.File(id), content);
    EXPECT_TRUE(store.Verified(id));
    EXPECT_EQ(store.Requests().at(0).Field("tn"), "") << "no thumbnail, no tn field";
}

TEST_F(ConnectionTest, ChunkUploadsAssembleIntoTheFile)
{
    // 0x140001 = 5 * 0x40000 + 1 = 1310721 bytes, so chunkCount is 6 and the last chunk holds one
    // byte.
    const std::string content = Pattern(0x140001, 5);  // five full chunks and one byte
    const std::string id = ChunkedId(content);
    std::int64_t size = 0;
    int chunkSize = 0;
    int chunkCount = 0;
    ASSERT_TRUE(ParseFileId(id, size, chunkSize, chunkCount));
    ASSERT_EQ(chunkCount, 6);
    std::string name = id;
    ASSERT_EQ(connection->GetId(name, &kChunked), kResultOk);
    // Chunks go up last first, so the store has to assemble by index rather than by arrival.
    for (int index = chunkCount - 1; index >= 0; --index)
    {
        // substr stops at the end of the content, so the last chunk (index 5) is a single byte.
        MemoryReadFile chunk(content.substr(static_cast<std::size_t>(index) * chunkSize, chunkSize));
        TransferResult result{};
        ASSERT_EQ(connection->UploadChunk(result, &chunk, name, &kChunked, index), kResultOk);
        EXPECT_EQ(std::string(result.name), name + "." + std::to_string(index));
    }
    EXPECT_TRUE(store.Verified(name));
    EXPECT_EQ(store.File(name), content);

    const auto requests = store.Requests();
    // Request 1 is the query for the first chunk uploaded, index 5, which travels as suffix=5.
    EXPECT_NE(requests.at(1).body.find("&type=7&os=5&version=0&model=pc&suffix=5"), std::string::npos);
    EXPECT_EQ(requests.at(2).Part("chunkID")->content, "5");
    EXPECT_EQ(requests.at(2).parts.size(), 4u) << "chunks carry no thumbnail";
    EXPECT_EQ(recorder.sum, static_cast<std::int64_t>(content.size()));
}

TEST_F(ConnectionTest, WhatTheStoreHasIsNotSentAgain)
{
    store.PutChunk("somefile", 2, "xyz");
    MemoryReadFile chunk("abc");
    TransferResult result{};
    // The store already holds chunk 2, so its different content "abc" is never posted.
    ASSERT_EQ(connection->UploadChunk(result, &chunk, "somefile", &kChunked, 2), kResultOk);
    EXPECT_EQ(std::string(result.name), "somefile.2");
    EXPECT_EQ(store.Count("POST", "upload"), 1u) << "query only, no chunk post";

    const std::string content = Pattern(1000);
    const std::string id = SingleId(content);
    store.PutFile(id, content);
    MemoryReadFile file(content);
    ASSERT_EQ(connection->UploadSingle(result, &file, nullptr, id, "_tn", &kCover), kResultOk);
    EXPECT_EQ(std::string(result.name), id);
    EXPECT_EQ(store.Count("POST", "upload"), 2u);
    // When the whole file is already stored, not a byte of it is read.
    EXPECT_EQ(file.reads, 0);
}

namespace
{
// One fault and the result code the connection must turn it into.
struct ReplyCase
{
    const char* what;
    Route route;
    Fault fault;
    int expected;
};
}  // namespace

TEST_F(ConnectionTest, StoreRepliesMapToResultCodes)
{
    const std::string storeError = R"({"ErrorCode":"1","ErrorStr":"disk full"})";
    // A 500 with a string ErrorCode "1" and an ErrorStr is a store error; other error bodies,
    // malformed or mistyped JSON, and names that are empty, "." or contain separators or ".." are
    // bad replies; a dropped connection is a store error; a chunk post with 404 or 302 is a
    // network failure.
    const ReplyCase cases[] = {
        {"getid 500 code 1", Route::GetId, Fault::Reply(500, storeError), kResultStoreError},
        {"getid 500 code 2", Route::GetId, Fault::Reply(500, R"({"ErrorCode":"2","ErrorStr":"x"})"),
         kResultBadReply},
        {"getid 500 numeric code", Route::GetId, Fault::Reply(500, R"({"ErrorCode":1,"ErrorStr":"x"})"),
         kResultBadReply},
        {"getid 500 without text", Route::GetId, Fault::Reply(500, R"({"ErrorCode":"1"})"), kResultBadReply},
        {"getid 500 not json", Route::GetId, Fault::Reply(500, "oops"), kResultBadReply},
        {"getid malformed", Route::GetId, Fault::Reply(200, R"({"FileName":"abc")"), kResultBadReply},
        {"getid trailing garbage", Route::GetId, Fault::Reply(200, R"({"FileName":"abc"} x)"),
         kResultBadReply},
        {"getid missing member", Route::GetId, Fault::Reply(200, R"({"Name":"abc"})"), kResultBadReply},
        {"getid number name", Route::GetId, Fault::Reply(200, R"({"FileName":5})"), kResultBadReply},
        {"getid array", Route::GetId, Fault::Reply(200, R"(["abc"])"), kResultBadReply},
        {"getid hostile name", Route::GetId, Fault::Reply(200, R"({"FileName":"../../etc/passwd"})"),
         kResultBadReply},
        {"getid name with slash", Route::GetId, Fault::Reply(200, R"({"FileName":"a/b"})"), kResultBadReply},
        {"getid dot", Route::GetId, Fault::Reply(200, R"({"FileName":"."})"), kResultBadReply},
        {"getid empty name", Route::GetId, Fault::Reply(200, R"({"FileName":""})"), kResultBadReply},
        {"getid 404", Route::GetId, Fault::Reply(404, "{}"), kResultBadReply},
        {"getid 302", Route::GetId, Fault::Reply(302, "{}"), kResultBadReply},
        {"getid dropped", Route::GetId, Fault::Drop(), kResultStoreError},
        {"query 500 code 1", Route::Query, Fault::Reply(500, storeError), kResultStoreError},
        {"query 404", Route::Query, Fault::Reply(404, "{}"), kResultBadReply},
        {"query exist not bool", Route::Query,
         Fault::Reply(200, R"({"RequestID":"r","FileName":"n","FileExist":"true"})"), kResultBadReply},
        {"query missing ticket", Route::Query, Fault::Reply(200, R"({"FileName":"n","FileExist":false})"),
         kResultBadReply},
        {"query hostile name", Route::Query,
         Fault::Reply(200, R"({"RequestID":"r","FileName":"..\\x","FileExist":false})"), kResultBadReply},
        {"chunk 404", Route::ChunkPost, Fault::Reply(404, "{}"), kResultNetwork},
        {"chunk 302", Route::ChunkPost, Fault::Reply(302, "{}"), kResultNetwork},
        {"chunk 500 code 1", Route::ChunkPost, Fault::Reply(500, storeError), kResultStoreError},
        {"chunk 500 code 7", Route::ChunkPost, Fault::Reply(500, R"({"ErrorCode":"7","ErrorStr":"x"})"),
         kResultBadReply},
        {"chunk malformed", Route::ChunkPost, Fault::Reply(200, "{"), kResultBadReply},
        {"chunk hostile name", Route::ChunkPost, Fault::Reply(200, R"({"FileName":"a/../../b"})"),
         kResultBadReply},
        {"chunk dropped", Route::ChunkPost, Fault::Drop(), kResultStoreError},
        // Nested far deeper than any reply of the store, within the reply cap.
        {"getid deep", Route::GetId, Fault::Reply(200, R"({"FileName":)" + std::string(60000, '[')),
         kResultBadReply},
        {"getid 500 deep", Route::GetId, Fault::Reply(500, std::string(Connection::kMaxReplyBytes, '[')),
         kResultBadReply},
        {"query deep", Route::Query, Fault::Reply(200, R"({"RequestID":)" + std::string(60000, '[')),
         kResultBadReply},
        {"chunk deep", Route::ChunkPost, Fault::Reply(200, std::string(Connection::kMaxReplyBytes, '[')),
         kResultBadReply},
    };
    const std::string content = Pattern(2000);
    const std::string id = SingleId(content);
    for (const ReplyCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Faults from the previous case are removed so each case sees only its own.
        store.ClearFaults();
        store.SetFault(c.route, -1, c.fault);
        int code = 0;
        if (c.route == Route::GetId)
        {
            std::string name = id;
            code = connection->GetId(name, &kChunked);
            // A refused reply leaves the caller's name untouched.
            EXPECT_EQ(name, id) << "the name is kept when the reply is refused";
        }
        else
        {
            MemoryReadFile file(content);
            TransferResult result{};
            code = connection->UploadSingle(result, &file, nullptr, id, "_tn", &kCover);
            // The result struct carries the same code that UploadSingle returns.
            EXPECT_EQ(result.code, code);
        }
        EXPECT_EQ(code, c.expected);
    }
}

TEST_F(ConnectionTest, DownloadsFileThumbnailAndChunks)
{
    const std::string content = Pattern(0x140001, 8);
    const std::string id = ChunkedId(content);
    store.PutFile(id, content);
    store.PutThumbnail(id, "tiny");

    MemoryWriteFile whole;
    ASSERT_EQ(connection->Get(&whole, store.BaseUrl() + id), kResultOk);
    EXPECT_EQ(whole.data, content);
    EXPECT_EQ(recorder.sum, static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(recorder.lastTotal, static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(recorder.stages, 1 << kStageDownload);

    MemoryWriteFile thumbnail;
    // The "_tn" suffix fetches the thumbnail.
    ASSERT_EQ(connection->Get(&thumbnail, store.BaseUrl() + id + "_tn"), kResultOk);
    EXPECT_EQ(thumbnail.data, "tiny");

    MemoryWriteFile last;
    // ".5" fetches chunk 5, which is content from 5 * 0x40000 to the end.
    ASSERT_EQ(connection->Get(&last, store.BaseUrl() + id + ".5"), kResultOk);
    EXPECT_EQ(last.data, content.substr(5 * 0x40000));
}

TEST_F(ConnectionTest, DownloadOutcomes)
{
    const std::string content = Pattern(50000);
    const std::string id = SingleId(content);
    store.PutFile(id, content);
    struct Case
    {
        const char* what;
        Fault fault;
        int expected;
        bool bodyWritten;
    };
    const Case cases[] = {
        {"plain", Fault(), kResultOk, true},
        {"after 301", Fault::Redirect(301), kResultOk, true},
        {"after 302", Fault::Redirect(302), kResultOk, true},
        {"after 307", Fault::Redirect(307), kResultOk, true},
        {"404", Fault::Reply(404, "{}"), kResultBadReply, false},
        {"500 code 1", Fault::Reply(500, R"({"ErrorCode":"1","ErrorStr":"gone"})"), kResultStoreError, false},
        {"500 code 2", Fault::Reply(500, R"({"ErrorCode":"2","ErrorStr":"gone"})"), kResultBadReply, false},
        {"500 malformed", Fault::Reply(500, "<html>"), kResultBadReply, false},
        {"dropped", Fault::Drop(), kResultStoreError, false},
        // Header lines that begin with "HTTP" are no status lines.
        {"header HTTPX-Id: 404", Fault::Header("HTTPX-Id", "404"), kResultOk, true},
        {"header HTTP-Trace: 500", Fault::Header("HTTP-Trace", "500"), kResultOk, true},
        {"header HTTP: 404", Fault::Header("HTTP", "404"), kResultOk, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        store.ClearFaults();
        store.SetFault(Route::Download, -1, c.fault);
        MemoryWriteFile sink;
        EXPECT_EQ(connection->Get(&sink, store.BaseUrl() + id), c.expected);
        // Compared as a flag: the file is 50,000 bytes of noise.
        EXPECT_EQ(sink.data == content, c.bodyWritten) << sink.data.size() << " bytes written";
    }
    store.ClearFaults();
    MemoryWriteFile missing;
    // The store holds the whole file but no chunk .3, so the 404 comes back as a bad reply.
    EXPECT_EQ(connection->Get(&missing, store.BaseUrl() + id + ".3"), kResultBadReply) << "404 on a chunk";

    MemoryWriteFile refusing;
    refusing.refuseWrites = true;
    // A sink that refuses writes turns a good download into a local I/O failure.
    EXPECT_EQ(connection->Get(&refusing, store.BaseUrl() + id), kResultLocalIo);
}

TEST_F(ConnectionTest, OnlyWebProtocolsAreSpoken)
{
    MemoryWriteFile sink;
    // A file: URL is refused before anything is read, so the sink stays empty.
    EXPECT_EQ(connection->Get(&sink, "file:///etc/hostname"), kResultSetupOrAborted);
    EXPECT_TRUE(sink.data.empty());
    auto ftp = Connect("ftp://127.0.0.1:1/");
    std::string name = "x";
    EXPECT_EQ(ftp->GetId(name, &kCover), kResultSetupOrAborted);
}

TEST_F(ConnectionTest, RefusedConnectionIsANetworkFailure)
{
    // Uses a port with no listener, so the connect is refused outright rather than left to time
    // out.
    auto nowhere = Connect("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/");
    std::string name = "x";
    EXPECT_EQ(nowhere->GetId(name, &kCover), kResultNetwork);
    MemoryReadFile file("abc");
    TransferResult result{};
    EXPECT_EQ(nowhere->UploadSingle(result, &file, nullptr, "x", "_tn", &kCover), kResultNetwork);
    MemoryWriteFile sink;
    EXPECT_EQ(nowhere->Get(&sink, "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x"), kResultNetwork);
}

TEST_F(ConnectionTest, StalledStoreTimesOut)
{
    ConnectionSettings quick = CurrentConnectionSettings();
    // Stall limit cut to 1 s; the connection used is made after the change.
    quick.stallTimeoutMs = 1000;
    SetConnectionSettings(quick);
    auto impatient = Connect(store.BaseUrl());
    const std::string content = Pattern(3000);
    const std::string id = SingleId(content);
    store.PutFile(id, content);

    const Route routes[] = {Route::GetId, Route::Query, Route::ChunkPost, Route::Download};
    for (Route route : routes)
    {
        SCOPED_TRACE(static_cast<int>(route));
        store.ClearFaults();
        store.SetFault(route, -1, Fault::Stall(60s));
        const auto started = std::chrono::steady_clock::now();
        int code = 0;
        std::string name = id;
        MemoryReadFile file(content);
        TransferResult result{};
        MemoryWriteFile sink;
        if (route == Route::GetId)
            code = impatient->GetId(name, &kCover);
        else if (route == Route::Query || route == Route::ChunkPost)
            code = impatient->UploadSingle(result, &file, nullptr, id + "x", "_tn", &kCover);
        else
            code = impatient->Get(&sink, store.BaseUrl() + id);
        EXPECT_EQ(code, kResultTimedOut);
        // Well below the 60 s stall, so the time limit rather than the fault ended the call.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    }
}

TEST_F(ConnectionTest, ConnectThatNeverCompletesTimesOut)
{
    // A listener whose accept queue is full: the kernel drops further SYNs,
    // so a connect neither succeeds nor fails until the client gives up.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // A backlog of 0; the four non-blocking connects that follow fill the queue.
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof(address);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i)
    {
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        fillers.push_back(filler);
    }
    // Gives the filler handshakes time to settle before the timed connect begins.
    std::this_thread::sleep_for(100ms);

    ConnectionSettings quick = CurrentConnectionSettings();
    // A 500 ms connect limit.
    quick.connectTimeoutMs = 500;
    SetConnectionSettings(quick);
    auto blocked = Connect("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/");
    std::string name = "x";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(blocked->GetId(name, &kCover), kResultTimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    for (int filler : fillers) ::close(filler);
    ::close(listener);
}

TEST_F(ConnectionTest, CancelInterruptsFormRequestsAndDownloads)
{
    store.SetFault(Route::GetId, -1, Fault::Stall(60s));
    std::promise<int> outcome;
    std::thread requester(
        [&]
        {
            std::string name = "x";
            outcome.set_value(connection->GetId(name, &kCover));
        });
    // Waits until the stalled GetId has reached the store, so the cancel lands while the request
    // is in flight.
    ASSERT_TRUE(store.WaitForArrivals(1, 20s));
    connection->RequestCancel();
    auto future = outcome.get_future();
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(future.get(), kResultCancelled);
    requester.join();

    const std::string content = Pattern(400000);
    const std::string id = SingleId(content);
    store.PutFile(id, content);
    store.SetFault(Route::Download, -1, Fault::Throttle(8192, 5ms));
    // Cancels at the first progress report; the throttle keeps the rest of the body from arriving
    // first.
    recorder.hook = [&](std::int64_t) { connection->RequestCancel(); };
    MemoryWriteFile sink;
    EXPECT_EQ(connection->Get(&sink, store.BaseUrl() + id), kResultCancelled);
    // The download stopped partway: fewer bytes than the file holds were written.
    EXPECT_LT(sink.data.size(), content.size());
}

TEST_F(ConnectionTest, ControlsMoveOnlyFromTheirStates)
{
    // The states move Running to PauseRequested; a second pause is refused, cancel wins over a
    // pending pause, and after cancel neither pause nor resume is accepted.
    EXPECT_EQ(connection->State(), ConnectionState::Running);
    EXPECT_FALSE(connection->RequestResume()) << "nothing to resume";
    EXPECT_TRUE(connection->RequestPause());
    EXPECT_FALSE(connection->RequestPause());
    EXPECT_EQ(connection->State(), ConnectionState::PauseRequested);
    connection->RequestCancel();
    EXPECT_FALSE(connection->RequestPause());
    EXPECT_FALSE(connection->RequestResume());
    EXPECT_EQ(connection->State(), ConnectionState::CancelRequested);
}

TEST_F(ConnectionTest, PauseHoldsADownloadAndResumeFinishesIt)
{
    const std::string content = Pattern(600000, 9);
    const std::string id = SingleId(content);
    MemoryWriteFile sink;
    std::future<int> download;
    ASSERT_NO_FATAL_FAILURE(StartPausedDownload(id, content, sink, download));
    const std::int64_t held = recorder.Sum();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(recorder.Sum(), held) << "no progress while paused";
    // Paused before the end: some bytes, but not all, had arrived.
    EXPECT_LT(held, static_cast<std::int64_t>(content.size()));
    EXPECT_TRUE(connection->RequestResume());
    ASSERT_EQ(download.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(download.get(), kResultOk);
    EXPECT_EQ(sink.data, content);
    EXPECT_EQ(recorder.Sum(), static_cast<std::int64_t>(content.size()));
}

TEST_F(ConnectionTest, PauseHoldsAnUploadAndResumeFinishesIt)
{
    const std::string content = Pattern(3 * 1024 * 1024, 10);
    const std::string id = SingleId(content);
    // The chunk post is slowed so the 3 MiB upload is still running when it pauses.
    store.SetFault(Route::ChunkPost, -1, Fault::Throttle(0, 1ms));
    PauseOnFirstProgress();
    MemoryReadFile file(content);
    TransferResult result{};
    auto upload =
        std::async(std::launch::async,
                   [&] { return connection->UploadSingle(result, &file, nullptr, id, "_tn", &kCover); });
    ASSERT_TRUE(WaitUntil([&] { return connection->State() == ConnectionState::Paused; }, 20s, 2ms));
    const std::int64_t held = recorder.Sum();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(recorder.Sum(), held) << "no progress while paused";
    EXPECT_TRUE(connection->RequestResume());
    ASSERT_EQ(upload.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(upload.get(), kResultOk);
    EXPECT_TRUE(store.Verified(id));
    // After resume the progress sum is exactly the file size, so nothing was counted twice across
    // the pause.
    EXPECT_EQ(recorder.Sum(), static_cast<std::int64_t>(content.size()));
}

TEST_F(ConnectionTest, CancelWhilePausedEndsTheTransfer)
{
    const std::string content = Pattern(600000, 11);
    const std::string id = SingleId(content);
    MemoryWriteFile sink;
    std::future<int> download;
    ASSERT_NO_FATAL_FAILURE(StartPausedDownload(id, content, sink, download));
    // Cancel also ends a transfer that is waiting in Paused.
    connection->RequestCancel();
    ASSERT_EQ(download.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(download.get(), kResultCancelled);
}

TEST_F(ConnectionTest, ShortReadOfTheCallersFileFailsTheUpload)
{
    const std::string content = Pattern(200000);
    MemoryReadFile file(content);
    // Reads fail after 100000 of the 200000 bytes.
    file.failAfter = 100000;
    TransferResult result{};
    EXPECT_EQ(connection->UploadSingle(result, &file, nullptr, SingleId(content), "_tn", &kCover),
              kResultLocalIo);
    // The half-sent file was not stored.
    EXPECT_FALSE(store.HasFile(SingleId(content)));
}

TEST(CurlResult, AbortsAreToldApartByTheirReason)
{
    // The same curl abort code maps to different results depending on why the connection aborted
    // it; with no reason given it counts as setup failure or abort.
    EXPECT_EQ(MapCurlCode(CURLE_ABORTED_BY_CALLBACK, AbortReason::Cancelled), kResultCancelled);
    EXPECT_EQ(MapCurlCode(CURLE_ABORTED_BY_CALLBACK, AbortReason::None), kResultSetupOrAborted);
    EXPECT_EQ(MapCurlCode(CURLE_ABORTED_BY_CALLBACK, AbortReason::Stalled), kResultTimedOut);
    EXPECT_EQ(MapCurlCode(CURLE_ABORTED_BY_CALLBACK, AbortReason::ReadFailed), kResultLocalIo);
    EXPECT_EQ(MapCurlCode(CURLE_OPERATION_TIMEDOUT, AbortReason::None), kResultTimedOut);
    EXPECT_EQ(MapCurlCode(CURLE_SEND_FAIL_REWIND, AbortReason::None), kResultNetwork);
    EXPECT_EQ(MapCurlCode(CURLE_REMOTE_FILE_NOT_FOUND, AbortReason::None), kResultStoreError);
    EXPECT_EQ(MapCurlCode(CURLE_TOO_MANY_REDIRECTS, AbortReason::None), kResultBadReply);
    EXPECT_EQ(MapCurlCode(CURLE_SSL_CONNECT_ERROR, AbortReason::None), kResultOther);
}

namespace
{
class TlsStoreTest : public ::testing::Test
{
protected:
    // Runs one GetId against a TLS store with the given certificate and key, trusting caFile;
    // byName selects the localhost URL rather than the numeric one. settingsScope restores the CA
    // setting afterwards.
    int GetIdOver(const std::string& cert, const std::string& key, const std::string& caFile, bool byName)
    {
        LoopbackFileStore tlsStore(cert, key);
        ConnectionSettings settings = CurrentConnectionSettings();
        settings.caFile = caFile;
        SetConnectionSettings(settings);
        const char* failure = nullptr;
        auto connection = Connection::Create(user, byName ? tlsStore.LocalhostBaseUrl() : tlsStore.BaseUrl(),
                                             &recorder, &failure);
        std::string name = "abc";
        return connection->GetId(name, &kCover);
    }

    SettingsScope settingsScope;
    corvane::test::TestCa ca;
    UserInfo user{110012, "demoBadge", "test", 5, "0", "pc"};
    ProgressRecorder recorder;
};
}  // namespace

TEST_F(TlsStoreTest, VerifiesTheStoresCertificate)
{
    EXPECT_EQ(GetIdOver(ca.leafCert, ca.leafKey, ca.caCert, false), kResultOk);
    // Reaching the store by the name localhost also passes verification.
    EXPECT_EQ(GetIdOver(ca.leafCert, ca.leafKey, ca.caCert, true), kResultOk);
    // A refused peer is "any other transfer error".
    EXPECT_EQ(GetIdOver(ca.selfSignedCert, ca.selfSignedKey, ca.caCert, false), kResultOther);
    EXPECT_EQ(GetIdOver(ca.expiredCert, ca.expiredKey, ca.caCert, false), kResultOther);
    EXPECT_EQ(GetIdOver(ca.wrongNameCert, ca.wrongNameKey, ca.caCert, false), kResultOther);
    // With no CA file set, the test CA is not trusted and verification fails.
    EXPECT_EQ(GetIdOver(ca.leafCert, ca.leafKey, std::string(), false), kResultOther)
        << "not trusted by the system";
}
