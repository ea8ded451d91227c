/*
 * Uploads a caller's file either as one request on the first connection, or, for the chunked type
 * given without a thumbnail, as chunks spread over every connection with a resume record. Each
 * public call runs __Prepare first (argument checks, busy taken, operation begun) and only then
 * __Run, which picks the single or chunked path. Both paths compute the file's identifier before
 * sending anything, through __MakeId, whose progress callback answers keepHashing, so Cancel and a
 * release from inside the callback can stop that computation too. Connection progress arrives as
 * deltas and is summed in doneBytes under lock against the operation's totalBytes.
 */
#include "dunmerelib/transfer/Uploader.h"

#include "dunmerelib/ResultCodes.h"
#include "dunmerelib/fileid/FileId.h"
#include "dunmerelib/transfer/ChunkStream.h"
#include "dunmerelib/transfer/TransferCommon.h"

namespace Dunmere
{
namespace
{
const char* const kThumbnailPart = "_tn";

// Puts code into out when there is one and returns it, so an early exit reports the same code both
// ways.
int Answer(TransferResult* out, int code)
{
    if (out != nullptr)
    {
        out->code = code;
    }
    return code;
}
}  // namespace

Uploader* Uploader::Create(const UserInfo& user, const char* baseUrl, const wchar_t* recordDir,
                           ICallback* callback, int count)
{
    auto* uploader = new Uploader(callback, recordDir != nullptr ? recordDir : L"");
    return ConnectOrDrop(uploader, uploader->control, user, baseUrl, count);
}

Uploader::Uploader(ICallback* caller, std::wstring folder) : TransferEngine(caller, std::move(folder)) {}

bool Uploader::Cancel()
{
    // Control alone does not reach MakeFileId: that computation stops only when its progress
    // callback in __MakeId returns false.
    keepHashing.store(false);  // also ends an identifier computation in progress
    return control.Cancel();
}

void Uploader::__HaltForRelease()
{
    // A release from inside the callback stops both the identifier computation and the chunk
    // workers.
    keepHashing.store(false);
    control.Stop();
}

int Uploader::__Prepare(IReadFile* file, FileInfo info, bool thumbnailForm)
{
    if (file == nullptr)
    {
        return kResultNoFile;
    }
    // A thumbnail cannot go through the chunked path, so the thumbnail form never uploads the
    // chunked type.
    if (thumbnailForm && info.type == kChunkedUploadType)
    {
        return kResultWrongMode;
    }
    {
        // Tested and set under one lock, so of two calls racing here only one gets busy; the other
        // returns kResultBusy without touching the running upload.
        std::lock_guard<std::mutex> guard(lock);
        if (busy)
        {
            return kResultBusy;
        }
        busy = true;
        doneBytes = 0;
    }
    BeginOperation();
    // Reset after BeginOperation, so a Cancel from an earlier operation does not stop this one's
    // identifier.
    keepHashing.store(true);
    return kResultOk;
}

int Uploader::__Run(IReadFile* file, IReadFile* thumbnail, FileInfo info, TransferResult* out)
{
    // Made only after __Prepare succeeded, so busy is cleared on every return from here on and
    // never for a call that did not take it.
    BusyScope scope{lock, busy};
    if (out != nullptr)
    {
        out->chunks = 0;
    }
    if (thumbnail == nullptr && info.type == kChunkedUploadType)
    {
        return __UploadChunked(file, info, out);
    }
    return __UploadSingle(file, thumbnail, info, out);
}

HashOutcome Uploader::__MakeId(IReadFile* file, bool single, int& chunkSize, int& chunkCount, std::string& id)
{
    // From the start, wherever an earlier (stopped) computation or chunk
    // read left the file.
    file->Reset();
    return MakeFileId(
        file, chunkSize, chunkCount, single,
        [this](std::int64_t done, std::int64_t total)
        {
            Notify([&](ICallback& target) { target.OnProgress(done, total, kStageFileId); });
            return keepHashing.load();
        },
        id);
}

// The connection's own total is ignored. Example: a resumed run starts with doneBytes at 3000; a
// delta of 500 reports 3500 of totalBytes.
void Uploader::OnProgress(std::int64_t delta, std::int64_t, int stage)
{
    std::int64_t done = 0;
    std::int64_t total = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        doneBytes += delta;
        done = doneBytes;
        total = totalBytes;
    }
    Notify([&](ICallback& target) { target.OnProgress(done, total, stage); });
}

int Uploader::Upload(IReadFile* file, IReadFile* thumbnail, FileInfo info, TransferResult* out)
{
    Use use(this);
    const int ready = __Prepare(file, info, true);
    if (ready != kResultOk)
    {
        if (out != nullptr)
        {
            out->chunks = 0;
        }
        return Answer(out, ready);
    }
    return __Run(file, thumbnail, info, out);
}

int Uploader::Upload(IReadFile* file, FileInfo info, TransferResult* out)
{
    Use use(this);
    const int ready = __Prepare(file, info, false);
    if (ready != kResultOk)
    {
        if (out != nullptr)
        {
            out->chunks = 0;
        }
        return Answer(out, ready);
    }
    return __Run(file, nullptr, info, out);
}

int Uploader::__UploadSingle(IReadFile* file, IReadFile* thumbnail, FileInfo info, TransferResult* out)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        // Includes the thumbnail, so progress covers both parts of the one request.
        totalBytes = file->Size() + (thumbnail != nullptr ? thumbnail->Size() : 0);
    }
    int chunkSize = 0;
    int chunkCount = 0;
    std::string id;
    const HashOutcome hashed = __MakeId(file, true, chunkSize, chunkCount, id);
    if (hashed != HashOutcome::Done)
    {
        return Answer(out, HashFailureCode(hashed));
    }
    TransferResult single{};
    const int code = control.First().UploadSingle(single, file, thumbnail, id, kThumbnailPart, &info);
    single.code = code;
    single.chunks = 0;
    if (out != nullptr)
    {
        *out = single;
    }
    return code;
}

int Uploader::__UploadChunked(IReadFile* file, FileInfo info, TransferResult* out)
{
    const std::int64_t size = file->Size();
    {
        std::lock_guard<std::mutex> guard(lock);
        totalBytes = size;
        // Reset because FailOperation writes a code only while the result is still ok; a code left
        // from an earlier operation would hide this one's first failure.
        result = TransferResult{};
    }
    int chunkSize = 0;
    int chunkCount = 0;
    std::string id;
    const HashOutcome hashed = __MakeId(file, false, chunkSize, chunkCount, id);
    if (hashed != HashOutcome::Done)
    {
        return Answer(out, HashFailureCode(hashed));
    }
    if (out != nullptr)
    {
        out->chunks = chunkCount;
    }
    std::string name = id;
    // Sent as the computed identifier; the store may answer another name, which the chunks are
    // then uploaded under.
    const int asked = control.First().GetId(name, &info);
    if (asked != kResultOk)
    {
        return Answer(out, asked);
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        result.chunks = chunkCount;
        SetResultName(result, name);
    }

    // Named by what was computed here, never by what the store answered: a
    // store's name could reach outside the record folder.
    Record record(size, chunkSize, chunkCount);
    record.Open(recordDir, id + "_upload");
    {
        std::lock_guard<std::mutex> guard(lock);
        // A resumed run counts its progress from what the record already holds.
        doneBytes = record.DoneBytes();
    }
    // Reads go through the fence, so a release from inside the callback closes the file to the
    // workers.
    SyncReadStream source(file, fileFence);
    control.RunOnAll([&](Connection& connection) { __UploadChunks(connection, source, record, name, info); });

    const TransferResult outcome = ChunkedOutcome(lock, result, record);
    if (outcome.code == kResultOk)
    {
        // Finished only on success; a cancelled or failed run keeps its record so a later run
        // resumes from it.
        record.Finish();
    }
    if (out != nullptr)
    {
        *out = outcome;
    }
    return outcome.code;
}

void Uploader::__UploadChunks(Connection& connection, SyncReadStream& source, Record& record,
                              const std::string& name, const FileInfo& info)
{
    WorkChunks(control, record, lock, result,
               [&](SStream& chunk, int index, std::int64_t length) -> int
               {
                   // The worker's buffer is reused chunk after chunk; a failed reserve or a read
                   // of the chunk's bytes fails the chunk as local I/O.
                   if (!chunk.Reserve(length) || !chunk.ReadFrom(source, record.ChunkOffset(index), length))
                   {
                       return kResultLocalIo;
                   }
                   TransferResult step{};
                   const int code = connection.UploadChunk(step, &chunk, name, &info, index);
                   if (code != kResultOk)
                   {
                       return code;
                   }
                   // Under the lock because every worker writes the shared result; each successful
                   // chunk overwrites the name, so the last one wins.
                   std::lock_guard<std::mutex> guard(lock);
                   std::string stored = step.name;
                   // Keeps what precedes the last dot, for example "abc.jpg" becomes "abc"; a name
                   // with no dot is kept whole.
                   const std::size_t dot = stored.rfind('.');
                   if (dot != std::string::npos)
                   {
                       stored.erase(dot);
                   }
                   SetResultName(result, stored);
                   return kResultOk;
               });
}

void Uploader::UploadAsync(IReadFile* file, FileInfo info)
{
    __UploadAsync(file, nullptr, info, false);
}

void Uploader::UploadAsync(IReadFile* file, IReadFile* thumbnail, FileInfo info)
{
    __UploadAsync(file, thumbnail, info, true);
}

void Uploader::__UploadAsync(IReadFile* file, IReadFile* thumbnail, FileInfo info, bool thumbnailForm)
{
    Use use(this);
    // Begun here, not on the new thread: a control given once this returns
    // holds for this upload.
    const int ready = __Prepare(file, info, thumbnailForm);
    StartAsync(
        [this, file, thumbnail, info, ready]
        {
            TransferResult own{};
            // A failed preparation is still reported on the new thread, as OnError with its code,
            // rather than to the calling thread; __Run is skipped, so busy, never taken here, is
            // left alone.
            const int code = ready != kResultOk ? Answer(&own, ready) : __Run(file, thumbnail, info, &own);
            ReportEnd(code, own);
        });
}
}  // namespace Dunmere
