#pragma once
// One HTTP connection to the file store: a reusable libcurl handle with its
// own copy of the sender record. It builds and performs the store's requests,
// reports file-content progress to its owner, obeys pause / resume / cancel
// requests made from any thread, and turns every outcome into a result code.
//
// Nothing is retried here, with one exception that is libcurl's own: a
// request sent on a reused (kept-alive) connection that the store had closed
// meanwhile, so that not one byte of a reply came back, is sent once more on
// a fresh connection. It is kept: every request of the store gives the same
// outcome when repeated (the same identifier, the same chunk bytes under the
// same index, a GET), at worst a ticket that is never used; turning it off
// would mean a new connection for every request.
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "dunmerelib/Streams.h"
#include "dunmerelib/Transfer.h"
#include "dunmerelib/Types.h"
#include "dunmerelib/http/ConnectionSettings.h"
#include "dunmerelib/http/CurlResult.h"
#include "dunmerelib/http/OperationGate.h"

namespace Dunmere
{
enum class ConnectionState : int
{
    Running = 0,
    PauseRequested = 1,
    Paused = 2,
    ResumeRequested = 3,
    CancelRequested = 4,
    Failed = 6,
};

class Connection
{
public:
    // Null on failure, with *failure set to "CURL init failed" or
    // "Invalid User Info!" (failure may be null).
    static std::shared_ptr<Connection> Create(
        const UserInfo& user, const std::string& baseUrl, ICallback* owner, const char** failure,
        const ConnectionSettings& settings = CurrentConnectionSettings());
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // POST "getid": name in is the identifier, out the store's "FileName".
    int GetId(std::string& name, const FileInfo* info);
    // POST "upload" as a form: 1 when the store has the file (or chunk) already.
    int QueryUpload(TransferResult& result, std::string& ticket, const std::string& name,
                    const FileInfo* info, int chunkIndex, bool withThumbnail,
                    const std::string& thumbnailPart);
    // POST "upload" as multipart form data with the content (and thumbnail).
    int PostChunk(TransferResult& result, const std::string& ticket, IReadStream* content,
                  IReadStream* thumbnail, int chunkIndex, const std::string& thumbnailPart);
    // A whole file (and optional thumbnail) in one request.
    int UploadSingle(TransferResult& result, IReadFile* file, IReadFile* thumbnail, const std::string& name,
                     const std::string& thumbnailPart, const FileInfo* info);
    // One chunk of a chunked upload.
    int UploadChunk(TransferResult& result, IReadStream* chunk, const std::string& name, const FileInfo* info,
                    int chunkIndex);
    // GET of a full URL into the sink, following at most 5 redirects.
    int Get(IWriteStream* sink, const std::string& url);

    // Controls, callable from any thread while a request runs.
    bool RequestPause();   // Running -> PauseRequested
    bool RequestResume();  // Paused -> ResumeRequested
    void RequestCancel();  // any -> CancelRequested
    ConnectionState State() const;
    // The operation-wide switches (see OperationGate): a request does not
    // start while the operation is paused, nor at all once it halted, and the
    // progress hook ends a running request when it halts. Set once, before
    // the connection is used.
    void Watch(OperationGate* operation) { gate = operation; }

    // What is kept of a reply body (JSON or error text); the rest is dropped
    // and such a reply is refused.
    static constexpr std::size_t kMaxReplyBytes = 64 * 1024;

    const std::string& BaseUrl() const { return baseUrl; }

private:
    enum class Reporting
    {
        None,
        Upload,
        Download,
    };
    struct PartSource;

    Connection(CURL* handle, const UserInfo& user, const std::string& baseUrl, ICallback* owner,
               const ConnectionSettings& settings);

    // False (the request is not made) once the operation halted; waits while
    // it is paused.
    bool __BeginStep();
    void __PrepareRequest(const std::string& url, Reporting reporting);
    CURLcode __Perform();
    int __PostForm(const std::string& path, const std::string& form, std::string& body, long& status);
    bool __TrySetState(ConnectionState from, ConnectionState to);

    static size_t __OnWriteReply(char* data, size_t size, size_t count, void* self);
    static size_t __OnWriteSink(char* data, size_t size, size_t count, void* self);
    static size_t __OnHeaderLine(char* data, size_t size, size_t count, void* self);
    static int __OnTransferInfo(void* self, curl_off_t downloadTotal, curl_off_t downloaded,
                                curl_off_t uploadTotal, curl_off_t uploaded);
    static size_t __OnReadPart(char* buffer, size_t size, size_t count, void* source);
    static int __OnSeekPart(void* source, curl_off_t offset, int origin);

    int __TransferInfo(curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
                       curl_off_t uploaded);
    bool __Stalled(std::int64_t moved);
    void __StatusLine(const char* line, size_t length);

    CURL* handle;
    std::int64_t payloadSize = 0;
    std::int64_t lastReported = 0;
    ICallback* owner;
    std::string baseUrl;
    UserInfo user;
    std::atomic<int> state{static_cast<int>(ConnectionState::Running)};
    std::string errorBody;
    IWriteStream* sink = nullptr;
    OperationGate* gate = nullptr;

    ConnectionSettings settings;
    Reporting reporting = Reporting::None;
    std::string reply;
    bool replyCut = false;  // reply or errorBody reached kMaxReplyBytes
    bool bodyToSink = false;  // the latest status line was 200: its body is the file
    std::int64_t sinkBytes = 0;
    AbortReason abortReason = AbortReason::None;
    std::int64_t lastMoved = 0;
    std::chrono::steady_clock::time_point lastMovedAt;
};
}  // namespace Dunmere
