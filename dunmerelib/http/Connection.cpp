/*
 * Runs the library's store requests over one libcurl easy handle: form posts for getid and the
 * upload query, a multipart post for each piece of content, and GETs into a write stream. Each
 * public step calls __BeginStep, then __PrepareRequest resets the handle and installs the static
 * callbacks with this as their data, then __Perform runs the request. The atomic state is written
 * by the caller's RequestPause, RequestResume and RequestCancel and acted on by __TransferInfo
 * during the transfer. That hook also reports progress and aborts a stalled transfer, and
 * abortReason tells MapCurlCode why an aborted transfer stopped.
 */
#include "dunmerelib/http/Connection.h"

#include <cstring>

#include "dunmerelib/ResultCodes.h"
#include "dunmerelib/http/FormEncoding.h"
#include "dunmerelib/http/StatusLine.h"
#include "dunmerelib/http/StoreReply.h"

namespace Dunmere
{
namespace
{
// Redirects are followed only by Get, at most this many.
constexpr long kMaxRedirects = 5;
constexpr const char* kWebProtocols = "http,https";
// A 200 carries the answer and a 500 an error body for ParseErrorReply; any other status counts as
// a bad reply, except in PostChunk.
constexpr long kStatusOk = 200;
constexpr long kStatusError = 500;
constexpr int kChunkedUploadType = 7;  // FileInfo::type of a chunked upload: queries name the chunk
// Uploaded content is read in large pieces: libcurl's default of 64 KiB costs
// a callback per piece.
constexpr long kContentBufferBytes = 512 * 1024;
// Downloaded content is received in large pieces too: libcurl's default of
// 16 KiB costs a wait and a receive call per 16 KiB, which on a fast store
// takes a processor from the digest that checks a chunked download.
constexpr long kReceiveBufferBytes = 256 * 1024;

// Frees what a multipart request allocated, on every way out.
struct MultipartGuard
{
    // Both may stay null; the libcurl free calls accept null.
    curl_mime* mime = nullptr;
    curl_slist* headers = nullptr;
    ~MultipartGuard()
    {
        curl_mime_free(mime);
        curl_slist_free_all(headers);
    }
};

void CopyName(TransferResult& result, const std::string& name)
{
    // Truncates to leave room for the terminator, so a name of any length fits result.name.
    const std::size_t length = name.size() < sizeof(result.name) - 1 ? name.size() : sizeof(result.name) - 1;
    std::memcpy(result.name, name.data(), length);
    result.name[length] = '\0';
}

FileInfo InfoOrZero(const FileInfo* info)
{
    // A missing description is sent as all zeros, whose type is never the chunked type.
    return info != nullptr ? *info : FileInfo{0, 0};
}
}  // namespace

// One file part of a multipart upload, read on demand from the caller's stream.
struct Connection::PartSource
{
    Connection* connection;
    IReadStream* stream;
    // size is the part's full length; left counts what is still to be handed to libcurl and is
    // restored by the seek callback.
    std::int64_t size;
    std::int64_t left;
};

std::shared_ptr<Connection> Connection::Create(const UserInfo& user, const std::string& baseUrl,
                                               ICallback* owner, const char** failure,
                                               const ConnectionSettings& settings)
{
    CURL* handle = curl_easy_init();
    if (handle == nullptr)
    {
        if (failure != nullptr)
        {
            *failure = "CURL init failed";
        }
        return nullptr;
    }
    if (!user.IsValid())
    {
        // The handle is freed here because no Connection takes it over; once a Connection is
        // constructed, its destructor frees the handle.
        curl_easy_cleanup(handle);
        if (failure != nullptr)
        {
            *failure = "Invalid User Info!";
        }
        return nullptr;
    }
    return std::shared_ptr<Connection>(new Connection(handle, user, baseUrl, owner, settings));
}

Connection::Connection(CURL* curlHandle, const UserInfo& sender, const std::string& base,
                       ICallback* progressOwner, const ConnectionSettings& limits)
    : handle(curlHandle), owner(progressOwner), baseUrl(base), user(sender), settings(limits)
{
}

Connection::~Connection()
{
    curl_easy_cleanup(handle);
}

bool Connection::__TrySetState(ConnectionState from, ConnectionState to)
{
    // Moves only when the state is exactly from; RequestPause fails, for example, when the
    // transfer is already paused or being cancelled.
    int expected = static_cast<int>(from);
    return state.compare_exchange_strong(expected, static_cast<int>(to));
}

bool Connection::RequestPause()
{
    return __TrySetState(ConnectionState::Running, ConnectionState::PauseRequested);
}

bool Connection::RequestResume()
{
    // A pause the hook has not carried out yet is simply withdrawn; left in
    // place it would pause the transfer after the resume and hold it for good.
    __TrySetState(ConnectionState::PauseRequested, ConnectionState::Running);
    // True only when the hook had actually paused the transfer.
    return __TrySetState(ConnectionState::Paused, ConnectionState::ResumeRequested);
}

void Connection::RequestCancel()
{
    // Overwrites any state, a pause included; __TransferInfo aborts the transfer at its next call.
    state.store(static_cast<int>(ConnectionState::CancelRequested));
}

ConnectionState Connection::State() const
{
    return static_cast<ConnectionState>(state.load());
}

bool Connection::__BeginStep()
{
    // Progress is counted from zero in each step.
    lastReported = 0;
    if (gate != nullptr && gate->Paused())
    {
        // Shown as paused, so that a resume finds it so and answers true.
        state.store(static_cast<int>(ConnectionState::Paused));
        gate->WaitTurn();
    }
    // Checked after the wait, so a halt given while waiting ends the step before any request is
    // sent.
    if (gate != nullptr && gate->Halted())
    {
        state.store(static_cast<int>(ConnectionState::CancelRequested));
        return false;
    }
    // Each step starts Running, so a Failed state left by an earlier Get does not carry over.
    state.store(static_cast<int>(ConnectionState::Running));
    return true;
}

namespace
{
// Appends what still fits below the cap; true when something was dropped.
bool AppendCapped(std::string& body, const char* data, std::size_t length)
{
    // Example: with the body 10 bytes below the cap, 30 more bytes append 10 and return true.
    const std::size_t room =
        body.size() < Connection::kMaxReplyBytes ? Connection::kMaxReplyBytes - body.size() : 0;
    body.append(data, length < room ? length : room);
    return length > room;
}
}  // namespace

void Connection::__PrepareRequest(const std::string& url, Reporting kind)
{
    // The reset drops every option of the previous request, such as Get's callbacks or a multipart
    // body, so each request is set up from defaults.
    curl_easy_reset(handle);
    reporting = kind;
    reply.clear();
    replyCut = false;
    abortReason = AbortReason::None;
    lastMoved = 0;
    lastMovedAt = std::chrono::steady_clock::now();

    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // Only the web protocols: an address from a configuration can never make
    // the library read local files or speak anything else.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, kWebProtocols);
    // libcurl then uses no signals for its timeouts, which a multithreaded process needs.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, settings.connectTimeoutMs);
    // TLS 1.2 or newer, with the server's certificate and host name checked.
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.caFile.empty())
    {
        curl_easy_setopt(handle, CURLOPT_CAINFO, settings.caFile.c_str());
    }
    // The hook runs for every request: it carries cancel, pause and the stall
    // limit even where no file content is reported.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &Connection::__OnTransferInfo);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Connection::__OnWriteReply);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
}

CURLcode Connection::__Perform()
{
    return curl_easy_perform(handle);
}

int Connection::__PostForm(const std::string& path, const std::string& form, std::string& body, long& status)
{
    status = 0;
    __PrepareRequest(baseUrl + path, Reporting::None);
    // The length is given explicitly, and POSTFIELDS does not copy the data, so form must live
    // until __Perform returns; it does, since the caller's string outlives this call.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, form.c_str());
    const CURLcode rc = __Perform();
    // The reply is handed over even when the transfer failed; reply is cleared again by the next
    // __PrepareRequest.
    body.swap(reply);
    if (rc != CURLE_OK)
    {
        return MapCurlCode(rc, abortReason);
    }
    // The status is read only after a completed transfer; a cut reply still fails even when its
    // status was 200.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return replyCut ? kResultBadReply : kResultOk;
}

int Connection::GetId(std::string& name, const FileInfo* info)
{
    if (!__BeginStep())
    {
        return kResultCancelled;
    }
    std::string body;
    long status = 0;
    const int transfer = __PostForm("getid", DescriptiveForm(user, name, InfoOrZero(info)), body, status);
    if (transfer != kResultOk)
    {
        return transfer;
    }
    if (status == kStatusOk)
    {
        // On 200 the file name from the reply replaces the name that was sent.
        return ParseFileNameReply(body, name);
    }
    return status == kStatusError ? ParseErrorReply(body) : kResultBadReply;
}

int Connection::QueryUpload(TransferResult& result, std::string& ticket, const std::string& name,
                            const FileInfo* info, int chunkIndex, bool withThumbnail,
                            const std::string& thumbnailPart)
{
    const FileInfo described = InfoOrZero(info);
    std::string form = DescriptiveForm(user, name, described);
    // Only non-chunked uploads may add a thumbnail part name, and only when one is asked for and
    // named.
    if (described.type == kChunkedUploadType)
    {
        form += "&suffix=" + std::to_string(chunkIndex);
    }
    else if (withThumbnail && !thumbnailPart.empty())
    {
        form += "&tn=" + UrlEncode(thumbnailPart);
    }
    std::string body;
    long status = 0;
    // QueryUpload does not begin a step itself; UploadSingle and UploadChunk call __BeginStep
    // before calling it.
    int code = __PostForm("upload", form, body, status);  // a transfer error is already mapped
    if (code == kResultOk && status == kStatusOk)
    {
        std::string storeName;
        code = ParseQueryReply(body, ticket, storeName);
        // Non-negative codes from ParseQueryReply are successes; the callers take 1 to mean the
        // store already has the content.
        if (code >= 0)
        {
            CopyName(result, storeName);
        }
    }
    else if (code == kResultOk)
    {
        code = status == kStatusError ? ParseErrorReply(body) : kResultBadReply;
    }
    result.code = code;
    return code;
}

int Connection::PostChunk(TransferResult& result, const std::string& ticket, IReadStream* content,
                          IReadStream* thumbnail, int chunkIndex, const std::string& thumbnailPart)
{
    if (content == nullptr)
    {
        result.code = kResultNoFile;
        return result.code;
    }
    // Rewind so that what is sent is what was measured and hashed.
    content->Reset();
    // The size is read after the rewind; both counters start at the full length.
    PartSource contentSource{this, content, content->Size(), content->Size()};
    PartSource thumbnailSource{this, thumbnail, 0, 0};
    if (thumbnail != nullptr)
    {
        thumbnail->Reset();
        thumbnailSource.size = thumbnailSource.left = thumbnail->Size();
    }
    // A size the stream cannot give ends the chunk before any request is sent.
    if (contentSource.size < 0 || thumbnailSource.size < 0)
    {
        result.code = kResultLocalIo;
        return result.code;
    }
    // Only these bytes are reported as progress; __TransferInfo subtracts the multipart overhead
    // to get them.
    payloadSize = contentSource.size + thumbnailSource.size;
    lastReported = 0;

    __PrepareRequest(baseUrl + "upload", Reporting::Upload);
    MultipartGuard guard;
    guard.mime = curl_mime_init(handle);
    const std::string chunkText = std::to_string(chunkIndex);
    // The fields in order: the ticket from the upload query, the chunk index, chunk type 3, and
    // then the content itself.
    curl_mimepart* part = curl_mime_addpart(guard.mime);
    curl_mime_name(part, "requestID");
    curl_mime_data(part, ticket.data(), ticket.size());
    part = curl_mime_addpart(guard.mime);
    curl_mime_name(part, "chunkID");
    curl_mime_data(part, chunkText.data(), chunkText.size());
    part = curl_mime_addpart(guard.mime);
    curl_mime_name(part, "chunkType");
    curl_mime_data(part, "3", CURL_ZERO_TERMINATED);
    part = curl_mime_addpart(guard.mime);
    curl_mime_name(part, "file");
    curl_mime_filename(part, "original");
    // The part is read through __OnReadPart from contentSource, a local that outlives __Perform;
    // the seek callback lets libcurl resend the part from its start.
    curl_mime_data_cb(part, contentSource.size, &Connection::__OnReadPart, &Connection::__OnSeekPart, nullptr,
                      &contentSource);
    if (thumbnail != nullptr)
    {
        part = curl_mime_addpart(guard.mime);
        curl_mime_name(part, thumbnailPart.c_str());
        curl_mime_filename(part, "thumbnail");
        curl_mime_data_cb(part, thumbnailSource.size, &Connection::__OnReadPart, &Connection::__OnSeekPart,
                          nullptr, &thumbnailSource);
    }
    // No "Expect: 100-continue" round trip before each chunk.
    guard.headers = curl_slist_append(nullptr, "Expect:");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, guard.headers);
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, guard.mime);
    curl_easy_setopt(handle, CURLOPT_UPLOAD_BUFFERSIZE, kContentBufferBytes);

    const CURLcode rc = __Perform();
    // A completed transfer whose status is neither 200 nor 500 keeps this code.
    int code = kResultNetwork;
    if (rc != CURLE_OK)
    {
        code = MapCurlCode(rc, abortReason);
    }
    else if (replyCut)
    {
        code = kResultBadReply;
    }
    else
    {
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        if (status == kStatusOk)
        {
            std::string storeName;
            code = ParseFileNameReply(reply, storeName);
            if (code == kResultOk)
            {
                CopyName(result, storeName);
            }
        }
        else if (status == kStatusError)
        {
            code = ParseErrorReply(reply);
        }
    }
    result.code = code;
    return code;
}

int Connection::UploadSingle(TransferResult& result, IReadFile* file, IReadFile* thumbnail,
                             const std::string& name, const std::string& thumbnailPart, const FileInfo* info)
{
    // Zero for a single-request upload, set on every path.
    result.chunks = 0;
    if (file == nullptr)
    {
        result.code = kResultNoFile;
        return result.code;
    }
    if (!__BeginStep())
    {
        result.code = kResultCancelled;
        return result.code;
    }
    std::string ticket;
    // The thumbnail part name is sent only when a thumbnail is given.
    const int query = QueryUpload(result, ticket, name, info, 0, thumbnail != nullptr, thumbnailPart);
    if (query < 0)
    {
        return query;
    }
    if (query == 1)
    {
        result.code = kResultOk;  // the store has it already: nothing is sent
        return result.code;
    }
    return PostChunk(result, ticket, file, thumbnail, 0, thumbnailPart);
}

int Connection::UploadChunk(TransferResult& result, IReadStream* chunk, const std::string& name,
                            const FileInfo* info, int chunkIndex)
{
    if (chunk == nullptr)
    {
        result.code = kResultNoFile;
        return result.code;
    }
    if (!__BeginStep())
    {
        result.code = kResultCancelled;
        return result.code;
    }
    std::string ticket;
    const int query = QueryUpload(result, ticket, name, info, chunkIndex, false, std::string());
    if (query < 0)
    {
        return query;
    }
    if (query == 1)
    {
        result.code = kResultOk;
        return result.code;
    }
    return PostChunk(result, ticket, chunk, nullptr, chunkIndex, std::string());
}

int Connection::Get(IWriteStream* target, const std::string& url)
{
    if (target == nullptr)
    {
        return kResultNoFile;
    }
    if (!__BeginStep())
    {
        return kResultCancelled;
    }
    // sink and the fields below are used only by this request's callbacks; sink is cleared again
    // once __Perform returns.
    sink = target;
    errorBody.clear();
    bodyToSink = false;
    sinkBytes = 0;

    __PrepareRequest(url, Reporting::Download);
    // Replaces the reply writer that __PrepareRequest installed, so this must come after that
    // call.
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Connection::__OnWriteSink);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Connection::__OnHeaderLine);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Redirects may lead only to web addresses as well.
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, kWebProtocols);
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);

    const CURLcode rc = __Perform();
    sink = nullptr;
    if (rc != CURLE_OK)
    {
        return MapCurlCode(rc, abortReason);
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status == kStatusError)
    {
        // The body of a 500 reply was kept in errorBody by __OnWriteSink, unless it grew past the
        // cap.
        return replyCut ? kResultBadReply : ParseErrorReply(errorBody);
    }
    // Success only when the final reply was 200 and its body went to the sink.
    return status == kStatusOk && bodyToSink ? kResultOk : kResultBadReply;
}

size_t Connection::__OnWriteReply(char* data, size_t size, size_t count, void* self)
{
    auto* connection = static_cast<Connection*>(self);
    // Once cut, a reply stays cut for the rest of the request.
    connection->replyCut = AppendCapped(connection->reply, data, size * count) || connection->replyCut;
    return size * count;
}

size_t Connection::__OnWriteSink(char* data, size_t size, size_t count, void* self)
{
    auto* connection = static_cast<Connection*>(self);
    const size_t length = size * count;
    if (!connection->bodyToSink)
    {
        connection->replyCut = AppendCapped(connection->errorBody, data, length) || connection->replyCut;
        return length;
    }
    unsigned written = connection->sink->Write(data, static_cast<unsigned>(length));
    if (written > length)
    {
        written = 0;  // the stream reported a failure
    }
    // Only bytes the stream accepted count toward download progress.
    connection->sinkBytes += written;
    return written;  // a short count ends the transfer with a write error
}

size_t Connection::__OnHeaderLine(char* data, size_t size, size_t count, void* self)
{
    static_cast<Connection*>(self)->__StatusLine(data, size * count);
    return size * count;
}

void Connection::__StatusLine(const char* line, size_t length)
{
    const StatusLine kind = ReadStatusLine(line, length);
    // Ordinary header lines leave the routing as it is.
    if (kind == StatusLine::Header)
    {
        return;
    }
    // A new response begins (the first, or the target of a redirect): only its
    // own status decides where its body goes.
    errorBody.clear();
    replyCut = false;
    bodyToSink = kind == StatusLine::File;
    if (kind == StatusLine::Failure)
    {
        // Neither the file nor a step on the way to it (interim or redirect).
        __TrySetState(ConnectionState::Running, ConnectionState::Failed);
    }
}

size_t Connection::__OnReadPart(char* buffer, size_t size, size_t count, void* opaque)
{
    auto* source = static_cast<PartSource*>(opaque);
    size_t want = size * count;
    // Never more than the measured size is handed over, even if the stream holds more.
    if (static_cast<std::int64_t>(want) > source->left)
    {
        want = static_cast<size_t>(source->left);
    }
    if (want == 0)
    {
        // Zero tells libcurl that the part has ended.
        return 0;
    }
    const unsigned got = source->stream->Read(buffer, static_cast<unsigned>(want));
    if (got == 0 || got > want)
    {
        // A read that gives nothing before the measured size is reached aborts the transfer, and
        // MapCurlCode learns why from abortReason.
        source->connection->abortReason = AbortReason::ReadFailed;
        return CURL_READFUNC_ABORT;
    }
    source->left -= got;
    return got;
}

int Connection::__OnSeekPart(void* opaque, curl_off_t offset, int origin)
{
    auto* source = static_cast<PartSource*>(opaque);
    // Only a rewind to the start is possible, done with Reset.
    if (origin != SEEK_SET || offset != 0)
    {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    source->stream->Reset();
    source->left = source->size;
    return CURL_SEEKFUNC_OK;
}

int Connection::__OnTransferInfo(void* self, curl_off_t downloadTotal, curl_off_t downloaded,
                                 curl_off_t uploadTotal, curl_off_t uploaded)
{
    return static_cast<Connection*>(self)->__TransferInfo(downloadTotal, downloaded, uploadTotal, uploaded);
}

bool Connection::__Stalled(std::int64_t moved)
{
    const auto now = std::chrono::steady_clock::now();
    if (moved != lastMoved)
    {
        lastMoved = moved;
        lastMovedAt = now;
        // Any change in moved restarts the clock.
        return false;
    }
    return now - lastMovedAt > std::chrono::milliseconds(settings.stallTimeoutMs);
}

int Connection::__TransferInfo(curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
                               curl_off_t uploaded)
{
    // Bytes moved in either direction; the stall check only needs to see this value change.
    const std::int64_t moved = static_cast<std::int64_t>(downloaded) + static_cast<std::int64_t>(uploaded);
    // A halt is checked before the state, so it wins over a pause.
    if (gate != nullptr && gate->Halted())
    {
        abortReason = AbortReason::Cancelled;
        return 1;
    }
    switch (State())
    {
        case ConnectionState::Running:
            if (reporting == Reporting::Upload && owner != nullptr)
            {
                // Only file content counts: the multipart headers and boundaries
                // (the overhead) are taken off the bytes sent.
                const std::int64_t overhead = uploadTotal - payloadSize;
                // Example: a payload of 1000 in an upload of 1250 gives an overhead of 250. After
                // 600 bytes are sent, 350 count, and only the growth since lastReported is
                // reported.
                if (overhead >= 0 && overhead < uploaded)
                {
                    const std::int64_t sent = uploaded - overhead;
                    if (sent > lastReported)
                    {
                        owner->OnProgress(sent - lastReported, payloadSize, kStageUpload);
                        lastReported = sent;
                    }
                }
            }
            else if (reporting == Reporting::Download && owner != nullptr && sinkBytes > lastReported)
            {
                // Counts what reached the sink rather than the byte count libcurl gives, so an
                // error body never shows as progress.
                owner->OnProgress(sinkBytes - lastReported, downloadTotal, kStageDownload);
                lastReported = sinkBytes;
            }
            break;
        case ConnectionState::PauseRequested:
            // If pausing fails, the state stays PauseRequested and the next call tries again.
            if (curl_easy_pause(handle, CURLPAUSE_ALL) == CURLE_OK)
            {
                __TrySetState(ConnectionState::PauseRequested, ConnectionState::Paused);
            }
            // Returning here skips the stall check; the clock is restarted so the time before the
            // pause does not count toward it.
            lastMovedAt = std::chrono::steady_clock::now();
            return 0;
        case ConnectionState::ResumeRequested:
            if (curl_easy_pause(handle, CURLPAUSE_CONT) == CURLE_OK)
            {
                __TrySetState(ConnectionState::ResumeRequested, ConnectionState::Running);
            }
            // The stall check starts afresh from the position at the resume.
            lastMoved = moved;
            lastMovedAt = std::chrono::steady_clock::now();
            return 0;
        case ConnectionState::CancelRequested:
            abortReason = AbortReason::Cancelled;
            return 1;
        case ConnectionState::Paused:
            // A paused transfer moves nothing, so its clock is kept current and it never counts as
            // stalled.
            lastMoved = moved;
            lastMovedAt = std::chrono::steady_clock::now();
            return 0;
        case ConnectionState::Failed:
            // A Failed transfer reports no progress but still goes on to the halt and stall
            // checks.
            break;
    }
    if (gate != nullptr && gate->Halted())
    {
        // Halted from inside the progress just reported: not one more byte
        // is read from or written to the caller's data.
        abortReason = AbortReason::Cancelled;
        return 1;
    }
    // Aborts when moved has not changed for longer than the stall limit.
    if (__Stalled(moved))
    {
        abortReason = AbortReason::Stalled;
        return 1;
    }
    return 0;
}
}  // namespace Dunmere
