// The transfer engine against the loopback file store: parallel chunks,
// resume after a failure and after a killed process, download integrity,
// the controls, busy, and the asynchronous forms.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DunmereTestSupport.h"
#include "dunmerelib/Dunmere.h"
#include "dunmerelib/fileid/FileId.h"
#include "filestore/LoopbackFileStore.h"
#include "streams/MemoryStreams.h"

using namespace Dunmere;
using corvane::test::ChunkedId;
using corvane::test::Fault;
using corvane::test::LoopbackFileStore;
using corvane::test::Md5HexOf;
using corvane::test::MemoryFile;
using corvane::test::MemoryReadFile;
using corvane::test::Pattern;
using corvane::test::ReadAll;
using corvane::test::RecordedRequest;
using corvane::test::Route;
using corvane::test::SingleId;
using corvane::test::TempDir;

namespace
{
// Bound on every wait in these tests, so a hang fails the test instead of blocking it.
constexpr auto kWait = std::chrono::seconds(60);
// The FileInfo value the tests pass for a chunked transfer; 1 in the same place is what they pass
// for the single-request form.
const int kChunked = 7;

// Records every notification; waits (bounded) for the end of an async call.
class Recorder : public ICallback
{
public:
    virtual ~Recorder() = default;
    // The hook is copied under the lock and run after it is released, so a hook that calls back
    // into the library, such as Cancel, Pause or a release, does not run while the recorder's lock
    // is held.
    void OnProgress(std::int64_t done, std::int64_t total, int stage) override
    {
        std::function<void(int)> hook;
        {
            std::lock_guard<std::mutex> guard(lock);
            progress.push_back({done, total, stage});
            hook = onProgress;
        }
        if (hook)
            hook(stage);
    }
    // A finished result sets code to 0; notify_all runs while the lock is still held, so a waiter
    // sees ended and the copied result together.
    void OnFinished(const TransferResult* result) override
    {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> guard(lock);
            finished = *result;
            ended = true;
            code = 0;
            hook = onEnd;
            changed.notify_all();
        }
        if (hook)
            hook();  // the last thing done here: the hook may end the test
    }
    // Errors are also appended, so WaitErrors can wait for a second failure after the first has
    // already set ended.
    void OnError(int error) override
    {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> guard(lock);
            ended = true;
            code = error;
            errors.push_back(error);
            hook = onEnd;
            changed.notify_all();
        }
        if (hook)
            hook();
    }
    // Returns false if kWait passes without an end. ended is never cleared here, so a test reusing
    // the recorder must reset it before starting another async call.
    bool WaitEnd()
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, kWait, [this] { return ended; });
    }
    bool WaitErrors(std::size_t count)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, kWait, [&] { return errors.size() >= count; });
    }

    struct Step
    {
        std::int64_t done;
        std::int64_t total;
        int stage;
    };
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Step> progress;
    std::function<void(int)> onProgress;
    std::function<void()> onEnd;  // runs on the async thread, after the result is kept
    bool ended = false;
    // Stays 1 until an end is reported; the tests reset it to 1, together with ended, before each
    // new async call.
    int code = 1;
    std::vector<int> errors;
    TransferResult finished{};
};

// Looks in three places in turn: a multipart part named chunkID, a form field named suffix, then
// the text after the path's last dot. Example: a path ending ".3" gives 3; a path with no dot
// gives -1.
int ChunkOf(const RecordedRequest& request)
{
    if (const auto* part = request.Part("chunkID"))
        return std::atoi(part->content.c_str());
    if (request.form.count("suffix") != 0)
        return std::atoi(request.Field("suffix").c_str());
    const std::size_t dot = request.path.rfind('.');
    return dot == std::string::npos ? -1 : std::atoi(request.path.c_str() + dot + 1);
}

// Only POSTs carrying multipart parts count as chunk posts. A multiset keeps duplicates, so a
// chunk posted twice shows up twice.
std::multiset<int> ChunkPosts(const LoopbackFileStore& store, bool succeededOnly = false)
{
    std::multiset<int> indexes;
    for (const RecordedRequest& request : store.Requests())
    {
        // With succeededOnly, posts the store answered with anything other than 200 are left out,
        // leaving the chunks the store really holds.
        if (request.method == "POST" && !request.parts.empty() && (!succeededOnly || request.status == 200))
            indexes.insert(ChunkOf(request));
    }
    return indexes;
}

// POSTs to upload without parts, the requests these tests count as chunk queries; ChunkOf finds
// their index in the form or path.
std::multiset<int> Queries(const LoopbackFileStore& store)
{
    std::multiset<int> indexes;
    for (const RecordedRequest& request : store.Requests())
    {
        if (request.method == "POST" && request.path == "upload" && request.parts.empty())
            indexes.insert(ChunkOf(request));
    }
    return indexes;
}

std::multiset<int> ChunkGets(const LoopbackFileStore& store)
{
    std::multiset<int> indexes;
    for (const RecordedRequest& request : store.Requests())
    {
        // Every GET counts, whole-file and thumbnail downloads included; a path with no dot
        // records -1.
        if (request.method == "GET")
            indexes.insert(ChunkOf(request));
    }
    return indexes;
}

bool Exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// The chunk indexes a record file lists (complete lines only).
std::set<int> Listed(const std::string& path)
{
    std::set<int> indexes;
    std::istringstream lines(ReadAll(path));
    std::string line;
    // The first two lines are the file size and the chunk size, as WriteRecord writes them; chunk
    // indexes start on the third.
    for (int n = 0; std::getline(lines, line); ++n)
    {
        // A line is taken only if the stream is not at its end after reading it, that is, only if
        // a newline followed it, so a half-written last line is skipped. Example:
        // "100\r\n50\r\n0\r\n1" lists only chunk 0. atoi stops at the trailing carriage return.
        if (n >= 2 && !lines.eof())
            indexes.insert(std::atoi(line.c_str()));
    }
    return indexes;
}

// The kill tests' tool is built next to this program.
std::string ToolPath()
{
    char self[4096] = {};
    // readlink writes no terminator, so the returned length bounds the string. On failure the path
    // stays empty, rfind gives npos, npos + 1 wraps to 0, and only the bare tool name is returned.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string path = length > 0 ? std::string(self, static_cast<std::size_t>(length)) : std::string();
    return path.substr(0, path.rfind('/') + 1) + "dunmere_transfer_tool";
}

// Runs the tool with args in a child process and kills it once the record
// lists the given number of chunks (or the wait ran out); the kill, not the
// tool, must have ended it.
// Runs the tool and kills it once its record lists `listed` chunks and
// `alsoReady` (when given) holds.
void KillToolOnceListed(const std::vector<std::string>& args, const std::string& record, std::size_t listed,
                        const std::function<bool()>& alsoReady = nullptr)
{
    const std::string tool = ToolPath();
    // execv takes non-const pointers; the strings stay alive until the exec, and argv ends with
    // the null pointer execv needs.
    std::vector<char*> argv{const_cast<char*>(tool.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        ::execv(tool.c_str(), argv.data());
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    // Polls the record every 20 ms until enough chunks are listed and the extra condition holds,
    // or until kWait runs out; the kill follows either way.
    while ((Listed(record).size() < listed || (alsoReady && !alsoReady())) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A status that shows no signal means the tool exited before the kill, so the record it left
    // is not a mid-transfer one.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the tool ended by itself: " << status;
}

class TransferTest : public ::testing::Test
{
protected:
    // Releases whatever a test left behind; tests that release an object themselves set the
    // pointer to null so it is not released a second time here.
    void TearDown() override
    {
        if (uploader != nullptr)
            ReleaseUploader(uploader);
        if (downloader != nullptr)
            ReleaseDownloader(downloader);
    }

    std::wstring WideDir() const { return corvane::test::Wide(dir); }
    // The object is kept in the member so TearDown releases it; GetLastError is printed when
    // creation fails.
    IUploader* MakeUploader(int connections)
    {
        uploader = CreateUploader(user, store.BaseUrl().c_str(), WideDir().c_str(), &callback, connections);
        EXPECT_NE(uploader, nullptr) << GetLastError();
        return uploader;
    }
    IDownloader* MakeDownloader(int connections)
    {
        downloader =
            CreateDownloader(user, store.BaseUrl().c_str(), WideDir().c_str(), &callback, connections);
        EXPECT_NE(downloader, nullptr) << GetLastError();
        return downloader;
    }
    // Records live in the record folder as the identifier followed by _upload or _download.
    std::string UploadRecord(const std::string& id) const { return dir + "/" + id + "_upload"; }
    std::string DownloadRecord(const std::string& id) const { return dir + "/" + id + "_download"; }
    void WriteRecord(const std::string& path, const std::string& text) const
    {
        // The temporary stream is flushed and closed at the end of the statement, so the record is
        // complete before the transfer reads it.
        std::ofstream(path, std::ios::binary) << text;
    }

    // A user the library accepts; a default-constructed UserInfo is refused, as
    // CreationFailuresAndForeignPointers shows.
    const UserInfo user{1, "t", "test", 5, "0", "pc"};
    LoopbackFileStore store;
    Recorder callback;
    TempDir scratch{"dunmere-transfer"};
    // Initialised from scratch, so it must stay declared after it: members are initialised in
    // declaration order.
    const std::string dir = scratch.Path();
    IUploader* uploader = nullptr;
    IDownloader* downloader = nullptr;
};
}  // namespace

TEST_F(TransferTest, ChunksTravelInParallelAndAssembleIntoTheFile)
{
    // 3 MiB makes five chunks, so five connections can each take one.
    const std::string content = Pattern(3 << 20);
    int chunkSize = 0;
    int chunkCount = 0;
    const std::string id = ChunkedId(content, &chunkSize, &chunkCount);
    ASSERT_EQ(chunkCount, 5);
    store.SetNameForId(id, "stored-file");
    // Each chunk post waits until a second one is being answered too.
    store.HoldChunkPostsUntil(2, std::chrono::seconds(20));
    MemoryReadFile file(content);
    MakeUploader(5);
    TransferResult result{};
    ASSERT_EQ(uploader->Upload(&file, FileInfo{1, kChunked}, &result), 0);

    // At least two chunk posts open at once shows the chunks really travel in parallel, since each
    // post is held until a second arrives.
    EXPECT_GE(store.MostChunkPostsInFlight(), 2u);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.chunks, 5);
    EXPECT_STREQ(result.name, "stored-file");
    // Each chunk is posted exactly once, so no chunk is repeated or skipped.
    EXPECT_EQ(ChunkPosts(store), (std::multiset<int>{0, 1, 2, 3, 4}));
    ASSERT_TRUE(store.Verified("stored-file"));
    EXPECT_EQ(store.File("stored-file").size(), content.size());
    EXPECT_EQ(Md5HexOf(store.File("stored-file")), Md5HexOf(content));
    // A finished upload leaves no record behind.
    EXPECT_FALSE(Exists(UploadRecord(id)));
    // Progress: identifier stage first, then content bytes adding up to the size.
    ASSERT_FALSE(callback.progress.empty());
    EXPECT_EQ(callback.progress.front().stage, kStageFileId);
    EXPECT_EQ(callback.progress.back().done, static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(callback.progress.back().total, static_cast<std::int64_t>(content.size()));
}

TEST_F(TransferTest, SmallFileChunkedIsOneChunkForOneWorker)
{
    const std::string content = Pattern(1000);
    const std::string id = ChunkedId(content);
    MemoryReadFile file(content);
    MakeUploader(3);
    TransferResult result{};
    ASSERT_EQ(uploader->Upload(&file, FileInfo{1, kChunked}, &result), 0);
    // 1000 bytes fit in one chunk, so only one of the three connections posts anything.
    EXPECT_EQ(result.chunks, 1);
    EXPECT_EQ(ChunkPosts(store), (std::multiset<int>{0}));
    EXPECT_TRUE(store.Verified(id));
}

TEST_F(TransferTest, FailedUploadResumesWithOnlyTheMissingChunks)
{
    const std::string content = Pattern(3 << 20, 7);
    const std::string id = ChunkedId(content);
    // Chunk 3's post is answered 500 with an error body; with two workers, how many other chunks
    // went through first depends on timing.
    store.SetFault(Route::ChunkPost, 3, Fault::Reply(500, R"({"ErrorCode":"1","ErrorStr":"full"})"));
    MemoryReadFile file(content);
    MakeUploader(2);
    TransferResult result{};
    EXPECT_EQ(uploader->Upload(&file, FileInfo{1, kChunked}, &result), kResultStoreError);
    EXPECT_EQ(result.code, kResultStoreError);

    // The record names only chunks the store really has, and never chunk 3.
    ASSERT_TRUE(Exists(UploadRecord(id)));
    // The listed set is compared with what the store accepted rather than with a fixed set,
    // because it depends on timing.
    const std::set<int> listed = Listed(UploadRecord(id));
    const std::multiset<int> stored = ChunkPosts(store, true);
    for (int index : listed) EXPECT_EQ(stored.count(index), 1u) << index;
    EXPECT_EQ(listed.count(3), 0u);
    EXPECT_FALSE(store.HasFile(id));

    store.ClearFaults();
    store.ClearRequests();
    ASSERT_EQ(uploader->Upload(&file, FileInfo{1, kChunked}, &result), 0);
    // The chunks the record does not list, each expected to be queried exactly once on resume.
    std::multiset<int> missing;
    for (int i = 0; i < 5; ++i)
        if (listed.count(i) == 0)
            missing.insert(i);
    EXPECT_EQ(Queries(store), missing);
    for (int index : ChunkPosts(store))
    {
        EXPECT_EQ(listed.count(index), 0u) << index;
        // A chunk accepted in the first attempt but never listed would be queried again, and a
        // post of it here would show up as posted twice.
        EXPECT_EQ(stored.count(index), 0u) << "posted twice: " << index;
    }
    EXPECT_TRUE(store.Verified(id));
    EXPECT_FALSE(Exists(UploadRecord(id)));
}

TEST_F(TransferTest, RecordListingEveryChunkMakesNoChunkRequest)
{
    const std::string content = Pattern(3 << 20, 3);
    int chunkSize = 0;
    const std::string id = ChunkedId(content, &chunkSize);
    store.SetNameForId(id, "kept");
    // Size line, chunk-size line, then every chunk index 0 to 4, each line ended, so Listed and
    // the library both see a finished set.
    WriteRecord(UploadRecord(id), std::to_string(content.size()) + "\r\n" + std::to_string(chunkSize) +
                                      "\r\n0\r\n1\r\n2\r\n3\r\n4\r\n");
    MemoryReadFile file(content);
    MakeUploader(2);
    TransferResult result{};
    ASSERT_EQ(uploader->Upload(&file, FileInfo{1, kChunked}, &result), 0);
    EXPECT_STREQ(result.name, "kept");
    // Only the identifier request goes out: a record listing every chunk leaves no query or chunk
    // post to send.
    EXPECT_EQ(store.Count("POST", "getid"), 1u);
    EXPECT_EQ(store.Count("POST", "upload"), 0u);
    EXPECT_FALSE(Exists(UploadRecord(id)));
}

TEST_F(TransferTest, UploadRecordIsNamedByTheLocalIdentifierNotTheStoresName)
{
    const std::string content = Pattern(3 << 20, 5);
    const std::string id = ChunkedId(content);
    store.SetNameForId(id, "store_name");
    store.SetFault(Route::ChunkPost, 1, Fault::Reply(500, R"({"ErrorCode":"1","ErrorStr":"x"})"));
    MemoryReadFile file(content);
    // One worker makes the order fixed: chunk 0 is accepted and chunk 1 fails, so the record lists
    // exactly {0}.
    MakeUploader(1);
    TransferResult result{};
    EXPECT_EQ(uploader->Upload(&file, FileInfo{1, kChunked}, &result), kResultStoreError);
    EXPECT_TRUE(Exists(UploadRecord(id)));
    EXPECT_EQ(Listed(UploadRecord(id)), (std::set<int>{0}));
    EXPECT_FALSE(Exists(dir + "/store_name_upload"));
}

TEST_F(TransferTest, UploadKilledPartWayResumes)
{
    const std::string content = Pattern(3 << 20, 11);
    const std::string id = ChunkedId(content);
    const std::string path = dir + "/source.bin";
    // The tool reads its source from disk, so the content is written out first.
    std::ofstream(path, std::ios::binary) << content;
    // Chunks 0 and 1 go through; chunk 2 is held until the child is killed. The
    // kill waits until the store holds that post, so no request of the child is
    // still on its way when the resumed upload starts.
    store.SetFault(Route::ChunkPost, 2, Fault::Stall(std::chrono::seconds(120)));

    // Killed once chunks 0 and 1 are listed and chunk 2's post is being held by the store.
    ASSERT_NO_FATAL_FAILURE(KillToolOnceListed({"upload", store.BaseUrl(), dir, path, "1"}, UploadRecord(id), 2,
                                               [this] { return store.ChunkPostsInFlight() >= 1; }));
    ASSERT_EQ(Listed(UploadRecord(id)), (std::set<int>{0, 1}));

    store.ClearFaults();
    store.ClearRequests();
    MemoryReadFile file(content);
    MakeUploader(2);
    TransferResult result{};
    ASSERT_EQ(uploader->Upload(&file, FileInfo{1, kChunked}, &result), 0);
    // The resumed upload queries and posts only the three chunks the killed run never finished.
    EXPECT_EQ(Queries(store), (std::multiset<int>{2, 3, 4}));
    EXPECT_EQ(ChunkPosts(store), (std::multiset<int>{2, 3, 4}));
    EXPECT_TRUE(store.Verified(id));
    EXPECT_FALSE(Exists(UploadRecord(id)));
}

TEST_F(TransferTest, DownloadKilledPartWayResumes)
{
    const std::string content = Pattern(3 << 20, 13);
    const std::string id = ChunkedId(content);
    store.PutFile(id, content);
    // Chunk 2's download is stalled, so the tool is killed with chunks 0 and 1 written and listed.
    store.SetFault(Route::Download, 2, Fault::Stall(std::chrono::seconds(120)));
    const std::string path = dir + "/target.bin";

    ASSERT_NO_FATAL_FAILURE(
        KillToolOnceListed({"download", store.BaseUrl(), dir, path, "1", id}, DownloadRecord(id), 2));
    ASSERT_EQ(Listed(DownloadRecord(id)), (std::set<int>{0, 1}));

    store.ClearFaults();
    store.ClearRequests();
    // Opened for update without truncating, so the bytes the killed tool wrote stay for the
    // resumed download to build on.
    std::FILE* raw = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(raw, nullptr);
    {
        // The block ends the CFile's life before the raw handle is closed.
        CFile target(raw);
        MakeDownloader(2);
        EXPECT_EQ(downloader->Download(&target, id.c_str()), 0);
    }
    std::fclose(raw);
    // Only the chunks the record did not list are fetched again.
    EXPECT_EQ(ChunkGets(store), (std::multiset<int>{2, 3, 4}));
    EXPECT_EQ(ReadAll(path), content);
    EXPECT_FALSE(Exists(DownloadRecord(id)));
}

TEST_F(TransferTest, ChunkedDownloadWritesEveryChunkInPlace)
{
    const std::string content = Pattern((5 << 20) + 12345, 17);
    int chunkCount = 0;
    const std::string id = ChunkedId(content, nullptr, &chunkCount);
    // 5 MiB plus 12345 bytes makes six chunks, the last a short one.
    ASSERT_EQ(chunkCount, 6);
    store.PutFile(id, content);
    // An empty MemoryFile grows as chunks are written at their offsets, so content matching the
    // source proves each chunk landed in place.
    MemoryFile target;
    MakeDownloader(4);
    ASSERT_EQ(downloader->Download(&target, id.c_str()), 0);
    EXPECT_TRUE(target.data == content);
    EXPECT_EQ(ChunkGets(store), (std::multiset<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_FALSE(Exists(DownloadRecord(id)));
    ASSERT_FALSE(callback.progress.empty());
    EXPECT_EQ(callback.progress.back().done, static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(callback.progress.back().total, static_cast<std::int64_t>(content.size()));
}

// Chunks are fetched at most two per connection ahead of the first chunk the check has not
// taken in: with chunk 0 held by the store, two connections ask for chunks 0 to 3 and no more,
// and none of them keeps a chunk it received from the check.
TEST_F(TransferTest, ChunkedDownloadFetchesAtMostTwoChunksPerConnectionAheadOfTheCheck)
{
    // 10 MiB makes ten chunks, far more than the four the window should allow.
    const std::string content = Pattern(10 << 20, 18);
    int chunkCount = 0;
    const std::string id = ChunkedId(content, nullptr, &chunkCount);
    ASSERT_EQ(chunkCount, 10);
    store.PutFile(id, content);
    // Chunk 0 is stalled, so it is never taken in and the window cannot move past it.
    store.SetFault(Route::Download, 0, Fault::Stall(std::chrono::seconds(120)));
    MemoryFile target;
    MakeDownloader(2);
    auto download = std::async(std::launch::async, [&] { return downloader->Download(&target, id.c_str()); });
    ASSERT_TRUE(store.WaitForArrivals(4, kWait));
    // No fifth request may arrive within 300 ms after the fourth.
    EXPECT_FALSE(store.WaitForArrivals(5, std::chrono::milliseconds(300)))
        << "a chunk was fetched more than four chunks past chunk 0";
    EXPECT_TRUE(downloader->Stop());
    ASSERT_EQ(download.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(download.get(), kResultCancelled);
    // Chunks 1 to 3 were answered; chunk 0's request is still held when Stop ends the download.
    EXPECT_EQ(ChunkGets(store), (std::multiset<int>{1, 2, 3}));  // answered; chunk 0 is still held
}

TEST_F(TransferTest, ChunkOfTheWrongLengthIsNeverWritten)
{
    const std::string content = Pattern(3 << 20, 19);
    int chunkSize = 0;
    const std::string id = ChunkedId(content, &chunkSize);
    store.PutFile(id, content);
    const std::string chunk1 = content.substr(chunkSize, chunkSize);
    // One reply a byte too long and one a byte too short.
    for (const std::string& reply : {chunk1 + "x", chunk1.substr(0, chunk1.size() - 1)})
    {
        SCOPED_TRACE(reply.size());
        // Each pass starts without a record left by the pass before.
        std::remove(DownloadRecord(id).c_str());
        store.SetFault(Route::Download, 1, Fault::Reply(200, reply));
        MemoryFile target;
        MakeDownloader(1);
        EXPECT_EQ(downloader->Download(&target, id.c_str()), kResultBadReply);
        // Chunk 0 arrived whole and is listed; the bad chunk 1 is neither listed nor written.
        EXPECT_EQ(Listed(DownloadRecord(id)), (std::set<int>{0}));
        EXPECT_EQ(target.data, content.substr(0, chunkSize));
        // Released here so the next pass's MakeDownloader does not overwrite a live pointer; null
        // so TearDown does not release it again.
        ReleaseDownloader(downloader);
        downloader = nullptr;
    }
}

TEST_F(TransferTest, StaleRecordFailsTheCheckAndIsDroppedOrIsFetchedAgain)
{
    const std::string content = Pattern(3 << 20, 23);
    int chunkSize = 0;
    const std::string id = ChunkedId(content, &chunkSize);
    store.PutFile(id, content);
    const std::string stale =
        std::to_string(content.size()) + "\r\n" + std::to_string(chunkSize) + "\r\n0\r\n1\r\n2\r\n3\r\n";
    MakeDownloader(2);

    // The record's chunks are read back, and are not the file's.
    WriteRecord(DownloadRecord(id), stale);
    MemoryFile wrong;
    // A target of the right length whose bytes are not the file's, so the listed chunks read back
    // wrong.
    wrong.data = std::string(content.size(), 'w');
    EXPECT_EQ(downloader->Download(&wrong, id.c_str()), kResultStoreError);
    // Only chunk 4 is fetched: the listed chunks are taken from the target, and the check over the
    // whole file then fails.
    EXPECT_EQ(ChunkGets(store), (std::multiset<int>{4}));
    // The failed check drops the record, so the next attempt starts over.
    EXPECT_FALSE(Exists(DownloadRecord(id)));
    // The next attempt starts over and succeeds.
    ASSERT_EQ(downloader->Download(&wrong, id.c_str()), 0);
    EXPECT_TRUE(wrong.data == content);

    // An empty target cannot give them back: they are fetched again at once.
    store.ClearRequests();
    WriteRecord(DownloadRecord(id), stale);
    MemoryFile empty;
    ASSERT_EQ(downloader->Download(&empty, id.c_str()), 0);
    // An empty target holds none of the listed chunks, so all five are fetched.
    EXPECT_EQ(ChunkGets(store), (std::multiset<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(empty.data == content);
}

namespace
{
// A target that can only be written, keeping what it was given.
class WriteOnlyMemory : public IWriteFile
{
public:
    virtual ~WriteOnlyMemory() = default;
    unsigned Write(const char* bytes, unsigned length) override
    {
        if (data.size() < position + length)
            data.resize(position + length);
        std::copy(bytes, bytes + length, &data[position]);
        position += length;
        return length;
    }
    int Seek(std::int64_t to) override
    {
        position = static_cast<std::size_t>(to);
        return 0;
    }
    std::int64_t CurPos() override { return static_cast<std::int64_t>(position); }
    void Flush() override {}

    std::string data;
    std::size_t position = 0;
};

// Each byte goes through unsigned char, since toupper on a negative char value is undefined.
std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}
}  // namespace

TEST_F(TransferTest, WriteOnlyTargetsAreCheckedFromTheBytesWritten)
{
    const std::string content = Pattern((3 << 20) + 777, 29);
    int chunkSize = 0;
    const std::string id = ChunkedId(content, &chunkSize);
    const std::string small = Pattern(5000, 30);
    const std::string smallId = SingleId(small);
    store.PutFile(id, content);
    store.PutFile(smallId, small);
    MakeDownloader(3);

    WriteOnlyMemory blind;
    // The target cannot be read, so a success here means the check used the bytes as they were
    // written.
    ASSERT_EQ(downloader->Download(&blind, id.c_str()), 0);
    EXPECT_TRUE(blind.data == content);
    EXPECT_FALSE(Exists(DownloadRecord(id)));
    WriteOnlyMemory blindSingle;
    // The third argument true asks for the whole file through a single request; false asks for the
    // thumbnail, as the single-request test shows.
    ASSERT_EQ(downloader->Download(&blindSingle, smallId.c_str(), true), 0);
    EXPECT_EQ(blindSingle.data, small);

    // A C file opened for writing only, once chunked and once whole.
    const std::string path = dir + "/write-only.bin";
    for (const bool single : {false, true})
    {
        SCOPED_TRACE(single);
        // wb opens the file for writing only, so the CFile cannot read it back either.
        std::FILE* raw = std::fopen(path.c_str(), "wb");
        ASSERT_NE(raw, nullptr);
        int code = 0;
        {
            CFile target(raw);
            code = single ? downloader->Download(&target, smallId.c_str(), true)
                          : downloader->Download(&target, id.c_str());
        }
        std::fclose(raw);
        ASSERT_EQ(code, 0);
        EXPECT_TRUE(ReadAll(path) == (single ? small : content));
    }

    // Resuming into a write-only target: what the earlier run wrote cannot be
    // read back, so it is fetched again rather than taken on trust.
    store.ClearRequests();
    // Lists chunks 0 and 1 as done, yet the test expects all five fetched, since a write-only
    // target cannot show that earlier run's bytes.
    WriteRecord(DownloadRecord(id),
                std::to_string(content.size()) + "\r\n" + std::to_string(chunkSize) + "\r\n0\r\n1\r\n");
    WriteOnlyMemory resumed;
    ASSERT_EQ(downloader->Download(&resumed, id.c_str()), 0);
    EXPECT_EQ(ChunkGets(store), (std::multiset<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(resumed.data == content);

    // Wrong bytes under the right size are still caught.
    store.PutFile(id, content.substr(1) + "!");
    WriteOnlyMemory fooled;
    EXPECT_EQ(downloader->Download(&fooled, id.c_str()), kResultStoreError);
    EXPECT_FALSE(Exists(DownloadRecord(id)));
}

TEST_F(TransferTest, LongerTargetIsCutToTheFile)
{
    const std::string content = Pattern(3 << 20, 31);
    const std::string id = ChunkedId(content);
    const std::string small = Pattern(1000, 32);
    const std::string smallId = SingleId(small);
    store.PutFile(id, content);
    store.PutFile(smallId, small);
    store.PutThumbnail(smallId, "thumb");
    MakeDownloader(2);
    const std::string path = dir + "/longer.bin";
    struct Case
    {
        const char* what;
        std::string id;
        bool single;
        bool original;
        std::string expected;
    };
    for (const Case& one : {Case{"chunked", id, false, false, content}, Case{"whole", smallId, true, true, small},
                            Case{"thumbnail", smallId, true, false, "thumb"}})
    {
        SCOPED_TRACE(one.what);
        // The target is first filled with 4096 bytes more than the largest expected file, so each
        // case passes only if the target is cut down.
        std::ofstream(path, std::ios::binary) << std::string(content.size() + 4096, 'z');
        std::FILE* raw = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(raw, nullptr);
        int code = 0;
        {
            CFile target(raw);
            code = one.single ? downloader->Download(&target, one.id.c_str(), one.original)
                              : downloader->Download(&target, one.id.c_str());
        }
        std::fclose(raw);
        ASSERT_EQ(code, 0);
        EXPECT_TRUE(ReadAll(path) == one.expected);
    }

    // A target the library cannot cut, seen to be longer, is not the file.
    MemoryFile longer;
    longer.data = std::string(content.size() + 10, 'z');
    EXPECT_EQ(downloader->Download(&longer, id.c_str()), kResultLocalIo);
    EXPECT_TRUE(longer.data.substr(0, content.size()) == content);
}

TEST_F(TransferTest, UpperCaseIdentifiersAreAcceptedAndSentAsTheLibraryWritesThem)
{
    const std::string content = Pattern(3 << 20, 33);
    const std::string id = ChunkedId(content);
    const std::string small = Pattern(1000, 34);
    const std::string smallId = SingleId(small);
    // The identifier must contain letters, or upper-casing it would test nothing.
    ASSERT_NE(Upper(id), id);
    store.PutFile(id, content);
    store.PutFile(smallId, small);
    MakeDownloader(2);
    MemoryFile target;
    ASSERT_EQ(downloader->Download(&target, Upper(id).c_str()), 0);
    EXPECT_TRUE(target.data == content);
    MemoryFile whole;
    ASSERT_EQ(downloader->Download(&whole, Upper(smallId).c_str(), true), 0);
    EXPECT_EQ(whole.data, small);
    // Each request path must start with the identifier in the form the library writes it, never
    // with the upper-case form passed in.
    for (const RecordedRequest& request : store.Requests())
        EXPECT_TRUE(request.path.compare(0, 64, id) == 0 || request.path.compare(0, 64, smallId) == 0)
            << request.path;

    // The record of an interrupted download is the one a lower-case call finds.
    store.SetFault(Route::Download, 1, Fault::Reply(500, R"({"ErrorCode":"1","ErrorStr":"x"})"));
    MemoryFile partial;
    EXPECT_EQ(downloader->Download(&partial, Upper(id).c_str()), kResultStoreError);
    // The record is named from the lower-case identifier, so a later lower-case call finds it.
    EXPECT_TRUE(Exists(DownloadRecord(id)));
}

TEST_F(TransferTest, ErrorAndJsonBodiesAreKeptOnlyInPart)
{
    // A gigabyte of reply, to a chunk download and to the identifier request:
    // refused, without the body ever being held.
    constexpr std::uint64_t kFlood = 1ull << 30;
    const std::string content = Pattern(3 << 20, 35);
    const std::string id = ChunkedId(content);
    store.PutFile(id, content);
    // Chunk 0's download is answered 404 with a gigabyte of body; the identifier request is
    // answered 200 with the same.
    store.SetFault(Route::Download, 0, Fault::Flood(404, kFlood));
    store.SetFault(Route::GetId, -1, Fault::Flood(200, kFlood));
    MakeDownloader(1);
    MakeUploader(1);
    MemoryReadFile file(content);
    TransferResult result{};
    // The peak is reset first so the growth measured covers only these two calls.
    corvane::test::ResetPeakMemory();
    const long before = corvane::test::PeakMemoryKb();
    MemoryFile target;
    EXPECT_EQ(downloader->Download(&target, id.c_str()), kResultBadReply);
    EXPECT_EQ(uploader->Upload(&file, FileInfo{1, kChunked}, &result), kResultBadReply);
    const long grown = corvane::test::PeakMemoryKb() - before;
    // 64 * 1024 kB is 64 MiB, a small fraction of the gigabyte the store sends.
    EXPECT_LT(grown, 64 * 1024) << "kB taken while a gigabyte went by";

    // A long error reply to a chunk post is refused the same way.
    store.ClearFaults();
    // A 1 MiB error body on chunk posts, still too long to be kept.
    store.SetFault(Route::ChunkPost, -1, Fault::Flood(500, 1 << 20));
    EXPECT_EQ(uploader->Upload(&file, FileInfo{1, kChunked}, &result), kResultBadReply);
}

TEST_F(TransferTest, CancelOrPauseRightAfterTheAsyncCallHoldsForThatOperation)
{
    const std::string content = Pattern(3 << 20, 39);
    const std::string id = ChunkedId(content);
    const std::string small = Pattern(200000, 40);
    const std::string smallId = SingleId(small);
    store.PutFile(id, content);
    store.PutFile(smallId, small);
    // Content moves in slow pieces: a request that set out before the
    // control arrived is still under way when it lands.
    store.SetFault(Route::Download, -1, Fault::Throttle(64 * 1024, std::chrono::milliseconds(5)));
    store.SetFault(Route::ChunkPost, -1, Fault::Throttle(0, std::chrono::milliseconds(1)));
    enum class Kind
    {
        ChunkedUpload,
        SingleUpload,
        ChunkedDownload,
        SingleDownload,
    };
    for (const Kind kind : {Kind::ChunkedUpload, Kind::SingleUpload, Kind::ChunkedDownload, Kind::SingleDownload})
    {
        for (const bool pause : {false, true})
        {
            // Kind times ten plus the pause flag names each of the eight passes in a failure
            // message.
            SCOPED_TRACE(static_cast<int>(kind) * 10 + pause);
            store.ClearRequests();
            {
                // The recorder's state is reset under its lock, since the async thread of the
                // previous pass wrote it under the same lock.
                std::lock_guard<std::mutex> guard(callback.lock);
                callback.ended = false;
                callback.code = 1;
            }
            // Fresh objects for every pass, released at its end, so no control or operation
            // carries over.
            MakeUploader(2);
            MakeDownloader(2);
            MemoryReadFile source(kind == Kind::SingleUpload ? small : content);
            MemoryFile target;
            IControl* control = nullptr;
            switch (kind)
            {
                case Kind::ChunkedUpload:
                    uploader->UploadAsync(&source, FileInfo{1, kChunked});
                    control = uploader;
                    break;
                case Kind::SingleUpload:
                    uploader->UploadAsync(&source, nullptr, FileInfo{1, 1});
                    control = uploader;
                    break;
                case Kind::ChunkedDownload:
                    downloader->DownloadAsync(&target, id.c_str());
                    control = downloader;
                    break;
                case Kind::SingleDownload:
                    downloader->DownloadAsync(&target, smallId.c_str(), true);
                    control = downloader;
                    break;
            }
            if (!pause)
            {
                // The cancel comes straight after the async call returns; the operation must still
                // end as cancelled.
                EXPECT_TRUE(control->Cancel());
                ASSERT_TRUE(callback.WaitEnd());
                EXPECT_EQ(callback.code, kResultCancelled);
            }
            else
            {
                EXPECT_TRUE(control->Pause());
                // Held: the operation does not end while paused.
                std::unique_lock<std::mutex> guard(callback.lock);
                // For 400 ms after the pause, no end may be reported.
                EXPECT_FALSE(callback.changed.wait_for(guard, std::chrono::milliseconds(400),
                                                       [this] { return callback.ended; }));
                guard.unlock();
                control->Resume();
                ASSERT_TRUE(callback.WaitEnd());
                EXPECT_EQ(callback.code, 0);
            }
            // Released here and nulled so the next pass starts with new objects and TearDown does
            // nothing twice.
            ReleaseUploader(uploader);
            ReleaseDownloader(downloader);
            uploader = nullptr;
            downloader = nullptr;
        }
    }
}

TEST_F(TransferTest, ReleaseFromEachCallbackOnAnyThreadIsCarriedOutAfterIt)
{
    enum class From
    {
        UploadProgress,      // a worker of a chunked upload
        DownloadProgress,    // a worker of a chunked download
        HashProgress,        // the asynchronous thread, computing the identifier
        Finished,            // the asynchronous thread, at the end
        Error,               // the same, for a failure
        SyncUploadProgress,  // a worker of an upload the test thread waits for
    };
    // The store's own threads are all up once it has answered something.
    {
        // A whole-file download first, so the store's threads are running before the baseline
        // count is taken.
        const std::string small = Pattern(100, 99);
        store.PutFile(SingleId(small), small);
        MemoryFile warmUp;
        ASSERT_EQ(MakeDownloader(1)->Download(&warmUp, SingleId(small).c_str(), true), 0);
        ReleaseDownloader(downloader);
        downloader = nullptr;
    }
    const long baseline = corvane::test::ThreadCount();
    for (const From from : {From::UploadProgress, From::DownloadProgress, From::HashProgress, From::Finished,
                            From::Error, From::SyncUploadProgress})
    {
        SCOPED_TRACE(static_cast<int>(from));
        // Content of its own: the store has nothing of it yet.
        const std::string content = Pattern(3 << 20, 100 + static_cast<std::uint32_t>(from));
        const std::string id = ChunkedId(content);
        store.PutFile(id, content);
        Recorder recorder;
        // Uploads in every case except DownloadProgress and Error; the Error case downloads with
        // the id "bad".
        const bool upload = from != From::DownloadProgress && from != From::Error;
        IUploader* up = nullptr;
        IDownloader* down = nullptr;
        if (upload)
            up = CreateUploader(user, store.BaseUrl().c_str(), WideDir().c_str(), &recorder, 3);
        else
            down = CreateDownloader(user, store.BaseUrl().c_str(), WideDir().c_str(), &recorder, 3);
        ASSERT_TRUE(up != nullptr || down != nullptr);
        // Progress can fire many times from several workers; the exchange lets only the first call
        // release and fulfil the promise.
        std::atomic<bool> once{false};
        std::promise<void> released;
        auto release = [&]
        {
            if (once.exchange(true))
                return;
            if (up != nullptr)
                ReleaseUploader(up);
            else
                ReleaseDownloader(down);
            released.set_value();
        };
        // The stage whose progress triggers the release: download, identifier or upload.
        const int wantedStage = from == From::DownloadProgress ? kStageDownload
                                : from == From::HashProgress   ? kStageFileId
                                                               : kStageUpload;
        const bool onProgress = from != From::Finished && from != From::Error;
        recorder.onProgress = [&](int stage)
        {
            if (onProgress && stage == wantedStage)
                release();
        };
        recorder.onEnd = [&]
        {
            if (!onProgress)
                release();
        };
        MemoryReadFile source(content);
        MemoryFile target;
        int syncCode = 1;
        if (from == From::SyncUploadProgress)
        {
            TransferResult result{};
            // The test thread blocks in Upload while a worker's progress releases the uploader.
            syncCode = up->Upload(&source, FileInfo{1, kChunked}, &result);
        }
        else if (upload)
            up->UploadAsync(&source, FileInfo{1, kChunked});
        else
            down->DownloadAsync(&target, from == From::Error ? "bad" : id.c_str());

        auto done = released.get_future();
        ASSERT_EQ(done.wait_for(kWait), std::future_status::ready) << "the release never returned";
        if (from == From::SyncUploadProgress)
        {
            // Released mid-upload, the synchronous call may end cancelled or, if it had already
            // finished, succeed.
            EXPECT_TRUE(syncCode == kResultCancelled || syncCode == 0) << syncCode;
        }
        // The library's threads all end, the object with them.
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        // Waits until the thread count is back at the baseline, so every library thread of the
        // released object has ended.
        while (corvane::test::ThreadCount() > baseline && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(corvane::test::ThreadCount(), baseline);
        if (onProgress)
        {
            // Released mid-operation: it was stopped and reported nothing more.
            std::lock_guard<std::mutex> guard(recorder.lock);
            // A release during progress must stop the operation without any later finish or error
            // being reported.
            EXPECT_FALSE(recorder.ended);
        }
    }
}

TEST_F(TransferTest, SingleRequestDownloadChecksTheFileAndRefusesChunkedIds)
{
    const std::string small = Pattern(1000, 31);
    const std::string id = SingleId(small);
    store.PutFile(id, small);
    store.PutThumbnail(id, "thumb");
    MakeDownloader(2);
    MemoryFile whole;
    ASSERT_EQ(downloader->Download(&whole, id.c_str(), true), 0);
    EXPECT_EQ(whole.data, small);
    MemoryFile thumbnail;
    ASSERT_EQ(downloader->Download(&thumbnail, id.c_str(), false), 0);
    EXPECT_EQ(thumbnail.data, "thumb");

    // Same length, wrong bytes: only the content check catches it.
    store.PutFile(id, small.substr(1) + "!");  // right size, wrong bytes
    MemoryFile wrong;
    EXPECT_EQ(downloader->Download(&wrong, id.c_str(), true), kResultStoreError);

    const std::string chunkedId = ChunkedId(Pattern(3 << 20));
    store.ClearRequests();
    // A chunked identifier is refused in both single-request forms before any request is sent, as
    // the empty request log shows.
    EXPECT_EQ(downloader->Download(&whole, chunkedId.c_str(), true), kResultWrongMode);
    EXPECT_EQ(downloader->Download(&whole, chunkedId.c_str(), false), kResultWrongMode);
    EXPECT_TRUE(store.Requests().empty());
}

TEST_F(TransferTest, ArgumentsAreCheckedFirst)
{
    MakeUploader(1);
    MakeDownloader(1);
    MemoryReadFile file("abc");
    MemoryFile target;
    TransferResult result{};
    EXPECT_EQ(uploader->Upload(nullptr, FileInfo{1, kChunked}, &result), kResultNoFile);
    EXPECT_EQ(result.code, kResultNoFile);
    // The four-argument form with no source is refused as having no file.
    EXPECT_EQ(uploader->Upload(nullptr, nullptr, FileInfo{1, 1}, &result), kResultNoFile);
    // The four-argument form with the chunked FileInfo is refused as the wrong mode.
    EXPECT_EQ(uploader->Upload(&file, nullptr, FileInfo{1, kChunked}, &result), kResultWrongMode);
    EXPECT_EQ(downloader->Download(nullptr, "x"), kResultNoFile);
    EXPECT_EQ(downloader->Download(&target, nullptr), kResultBadFileId);
    EXPECT_EQ(downloader->Download(&target, "not-an-id"), kResultBadFileId);
    // A path-like string is refused as an identifier, with the whole file asked for.
    EXPECT_EQ(downloader->Download(&target, "../../x", true), kResultBadFileId);
    EXPECT_TRUE(store.Requests().empty());
}

TEST_F(TransferTest, SecondOperationWhileOneRunsIsBusyAndCancelEndsTheFirst)
{
    const std::string content = Pattern(3 << 20, 37);
    // Every query is stalled, so the first upload stays running at its first query.
    store.SetFault(Route::Query, -1, Fault::Stall(std::chrono::seconds(120)));
    MemoryReadFile file(content);
    MemoryReadFile other(content);
    MakeUploader(2);
    auto first = std::async(std::launch::async,
                            [&]
                            {
                                TransferResult result{};
                                return uploader->Upload(&file, FileInfo{1, kChunked}, &result);
                            });
    ASSERT_TRUE(store.WaitForArrivals(2, kWait));  // getid, then the first query
    TransferResult result{};
    EXPECT_EQ(uploader->Upload(&other, FileInfo{1, kChunked}, &result), kResultBusy);
    EXPECT_EQ(result.code, kResultBusy);
    // The single-request form meets the same busy result while the chunked upload runs.
    EXPECT_EQ(uploader->Upload(&other, FileInfo{1, 1}, &result), kResultBusy);
    EXPECT_TRUE(uploader->Cancel());
    ASSERT_EQ(first.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(first.get(), kResultCancelled);
    // Posts to upload minus queries leaves chunk posts, which must be none.
    EXPECT_EQ(store.Count("POST", "upload") - Queries(store).size(), 0u) << "no chunk was posted";

    // The downloader's single-request form takes busy too.
    const std::string id = ChunkedId(content);
    // A second store whose downloads all stall, kept apart from the one the first half used.
    LoopbackFileStore slow;
    slow.PutFile(id, content);
    slow.SetFault(Route::Download, -1, Fault::Stall(std::chrono::seconds(120)));
    // Created directly rather than with MakeDownloader; the member still lets TearDown release it
    // if an assertion ends the test early.
    downloader = CreateDownloader(user, slow.BaseUrl().c_str(), WideDir().c_str(), &callback, 2);
    ASSERT_NE(downloader, nullptr);
    MemoryFile target;
    auto download = std::async(std::launch::async, [&] { return downloader->Download(&target, id.c_str()); });
    ASSERT_TRUE(slow.WaitForArrivals(1, kWait));
    MemoryFile single;
    EXPECT_EQ(downloader->Download(&single, SingleId("abc").c_str(), true), kResultBusy);
    EXPECT_TRUE(downloader->Stop());
    ASSERT_EQ(download.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(download.get(), kResultCancelled);
    // A stopped download keeps its record for a later resume.
    EXPECT_TRUE(Exists(DownloadRecord(id)));
    ReleaseDownloader(downloader);  // before its store goes
    downloader = nullptr;
}

TEST_F(TransferTest, CancelDuringTheIdentifierStopsBeforeAnyRequest)
{
    const std::string content = Pattern(3 << 20, 41);
    MemoryReadFile file(content);
    MakeUploader(1);
    callback.onProgress = [this](int stage)
    {
        // Cancels from inside the identifier stage's progress, before any request is due.
        if (stage == kStageFileId)
            uploader->Cancel();
    };
    TransferResult result{};
    EXPECT_EQ(uploader->Upload(&file, FileInfo{1, kChunked}, &result), kResultCancelled);
    EXPECT_TRUE(store.Requests().empty());
    callback.onProgress = nullptr;
    // A cancel does not outlive its operation.
    EXPECT_EQ(uploader->Upload(&file, FileInfo{1, kChunked}, &result), 0);
}

TEST_F(TransferTest, FailedChunkStopsTheOtherWorkers)
{
    // Nine chunks, three workers: chunk 0 fails at once, the others' posts
    // are held until the failure has halted the operation.
    const std::string content = Pattern(9 << 20, 43);
    const std::string id = ChunkedId(content);
    // Chunk 0's query fails at once.
    store.SetFault(Route::Query, 0, Fault::Reply(500, R"({"ErrorCode":"1","ErrorStr":"x"})"));
    store.HoldChunkPostsUntil(3, std::chrono::seconds(10));  // never reached: only two can post
    MemoryReadFile file(content);
    MakeUploader(3);
    TransferResult result{};
    EXPECT_EQ(uploader->Upload(&file, FileInfo{1, kChunked}, &result), kResultStoreError);
    // The held posts were cut short by the failure and nobody took another
    // chunk (a worker slower to start than the failure takes none at all).
    const std::multiset<int> queried = Queries(store);
    EXPECT_EQ(queried.count(0), 1u);
    // Three workers take at most chunks 0 to 2; no worker takes another chunk after the failure.
    for (int index : queried) EXPECT_LE(index, 2);
    EXPECT_TRUE(ChunkPosts(store, true).empty());
    // The failed chunk is never listed in the record.
    EXPECT_EQ(Listed(UploadRecord(id)).count(0), 0u);
}

TEST_F(TransferTest, PauseHoldsWorkersBetweenChunksUntilResume)
{
    const std::string content = Pattern(3 << 20, 47);
    const std::string id = ChunkedId(content);
    store.PutFile(id, content);
    MakeDownloader(1);
    std::atomic<bool> pausedOnce{false};
    callback.onProgress = [this, &pausedOnce](int)
    {
        // The exchange makes only the first progress call pause.
        if (!pausedOnce.exchange(true))
            downloader->Pause();
    };
    MemoryFile target;
    auto download = std::async(std::launch::async, [&] { return downloader->Download(&target, id.c_str()); });
    // Still running after 500 ms, so the pause is holding the worker.
    ASSERT_EQ(download.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    // At most one chunk was requested before the pause took hold.
    EXPECT_LE(ChunkGets(store).size(), 1u);
    downloader->Resume();
    ASSERT_EQ(download.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(download.get(), 0);
    EXPECT_TRUE(target.data == content);
}

TEST_F(TransferTest, AsyncFormsReportThroughTheCallback)
{
    const std::string content = Pattern(3 << 20, 53);
    const std::string id = ChunkedId(content);
    store.SetNameForId(id, "async-file");
    MemoryReadFile file(content);
    MakeUploader(3);
    uploader->UploadAsync(&file, FileInfo{1, kChunked});
    ASSERT_TRUE(callback.WaitEnd());
    EXPECT_EQ(callback.code, 0);
    EXPECT_STREQ(callback.finished.name, "async-file");
    EXPECT_EQ(callback.finished.chunks, 5);
    // Released only after WaitEnd has seen the callback.
    ReleaseUploader(uploader);  // after the callback: joins the finished thread
    uploader = nullptr;

    callback.ended = false;
    MakeDownloader(2);
    MemoryFile target;
    // Not a valid identifier, so the failure comes through OnError.
    downloader->DownloadAsync(&target, "0000");
    ASSERT_TRUE(callback.WaitEnd());
    EXPECT_EQ(callback.code, kResultBadFileId);

    store.PutFile(id, content);
    callback.ended = false;
    downloader->DownloadAsync(&target, id.c_str());
    ASSERT_TRUE(callback.WaitEnd());
    EXPECT_EQ(callback.code, 0);
    // For a download, the finished result names the identifier that was fetched.
    EXPECT_EQ(std::string(callback.finished.name), id);
    EXPECT_TRUE(target.data == content);
}

TEST_F(TransferTest, AsyncCallWhileOneRunsNeitherWaitsNorRuns)
{
    store.SetFault(Route::Query, -1, Fault::Stall(std::chrono::seconds(120)));
    const std::string content = Pattern(1000, 67);
    MemoryReadFile first(content);
    MemoryReadFile second(content);
    MakeUploader(1);
    uploader->UploadAsync(&first, FileInfo{1, 1});
    // The first upload's query has arrived and stalls, so the uploader stays busy.
    ASSERT_TRUE(store.WaitForArrivals(1, kWait));
    // Returns at once; its operation finds the uploader busy.
    uploader->UploadAsync(&second, FileInfo{1, 1});
    ASSERT_TRUE(callback.WaitErrors(1));
    // The second async call's failure is reported first, as busy.
    EXPECT_EQ(callback.errors.front(), kResultBusy);
    uploader->Cancel();
    ASSERT_TRUE(callback.WaitErrors(2));
    // Cancelling the first upload then reports cancelled as the second error.
    EXPECT_EQ(callback.errors.back(), kResultCancelled);
}

TEST_F(TransferTest, ReleaseFromInsideTheCallbackIsCarriedOutAfterIt)
{
    const std::string content = Pattern(1000, 59);
    MemoryReadFile file(content);
    MakeUploader(2);
    std::promise<void> released;
    // Releases the uploader from inside its own end callback, on its async thread.
    callback.onEnd = [this, &released]
    {
        ReleaseUploader(uploader);
        uploader = nullptr;
        released.set_value();
    };
    uploader->UploadAsync(&file, FileInfo{1, 1});
    auto done = released.get_future();
    ASSERT_EQ(done.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(callback.code, 0);

    // The same for a downloader; a second release of the pointer is ignored.
    MakeDownloader(1);
    // Kept to release again after the object is gone.
    IDownloader* gone = downloader;
    std::promise<void> downloaderReleased;
    callback.ended = false;
    callback.onEnd = [this, &downloaderReleased]
    {
        ReleaseDownloader(downloader);
        downloader = nullptr;
        downloaderReleased.set_value();
    };
    MemoryFile target;
    // A null identifier fails at once, so the end hook runs through OnError.
    downloader->DownloadAsync(&target, nullptr);
    auto downloaded = downloaderReleased.get_future();
    ASSERT_EQ(downloaded.wait_for(kWait), std::future_status::ready);
    callback.onEnd = nullptr;
    // The second release of the same pointer is expected to be ignored.
    ReleaseDownloader(gone);
}

TEST_F(TransferTest, CreationFailuresAndForeignPointers)
{
    EXPECT_EQ(CreateUploader(UserInfo(), store.BaseUrl().c_str(), WideDir().c_str(), &callback, 1), nullptr);
    // The last error text says why creation failed.
    EXPECT_STREQ(GetLastError(), "Invalid User Info!");
    EXPECT_EQ(CreateDownloader(user, store.BaseUrl().c_str(), WideDir().c_str(), &callback, 0), nullptr);
    EXPECT_STREQ(GetLastError(), "count should be larger than 0");
    MakeUploader(1);
    MakeDownloader(1);
    // Neither kind is taken for the other, nor is any other pointer.
    ReleaseUploader(reinterpret_cast<IUploader*>(downloader));
    ReleaseDownloader(reinterpret_cast<IDownloader*>(uploader));
    ReleaseUploader(nullptr);
    TransferResult result{};
    MemoryReadFile file("abc");
    // The uploader still works after those releases, so none of them freed it.
    EXPECT_EQ(uploader->Upload(&file, FileInfo{1, 1}, &result), 0);
}

TEST_F(TransferTest, UnusableRecordFolderStillTransfers)
{
    const std::string content = Pattern(3 << 20, 61);
    const std::string id = ChunkedId(content);
    // A record folder that does not exist must not stop the upload.
    uploader = CreateUploader(user, store.BaseUrl().c_str(), L"/nonexistent/dunmere", &callback, 2);
    ASSERT_NE(uploader, nullptr);
    MemoryReadFile file(content);
    TransferResult result{};
    ASSERT_EQ(uploader->Upload(&file, FileInfo{1, kChunked}, &result), 0);
    EXPECT_TRUE(store.Verified(id));
}
