#include "dunmerelib/transfer/Downloader.h"

#include "dunmerelib/FileIds.h"
#include "dunmerelib/ResultCodes.h"
#include "dunmerelib/fileid/FileId.h"
#include "dunmerelib/transfer/ChunkStream.h"
#include "dunmerelib/transfer/TransferCommon.h"

namespace Dunmere
{
namespace
{
// The target read back from its start, exactly size bytes long: a shorter
// file reads short (and fails the digest), a longer one is caught by the
// byte found after the end.
class ReadBack final : public IReadStream
{
public:
    ReadBack(IReadFile* target, std::int64_t expected) : file(target), size(expected) {}
    virtual ~ReadBack() = default;
    unsigned Read(char* buffer, unsigned length) override
    {
        const std::int64_t left = size - position;
        if (left <= 0)
        {
            return 0;
        }
        if (static_cast<std::int64_t>(length) > left)
        {
            length = static_cast<unsigned>(left);
        }
        const unsigned got = file->Read(buffer, length);
        position += got <= length ? got : 0;
        return got <= length ? got : 0;
    }
    std::int64_t Size() override { return size; }
    void Reset() override {}
    bool Longer()
    {
        char extra = 0;
        return file->Seek(size) == 0 && file->Read(&extra, 1) != 0;
    }

private:
    IReadFile* file;
    std::int64_t size;
    std::int64_t position = 0;
};

enum class Verdict
{
    Matches,
    Differs,
    Unreadable,
};

// Does the target now hold the file the identifier names (digest and size)?
Verdict CheckTarget(IWriteFile* target, const std::string& id, std::int64_t size)
{
    target->Flush();
    auto* readable = dynamic_cast<IReadFile*>(target);
    if (readable == nullptr || readable->Seek(0) != 0)
    {
        return Verdict::Unreadable;
    }
    ReadBack content(readable, size);
    const bool same = VerifyFile(&content, id.c_str(), nullptr) && !content.Longer();
    return same ? Verdict::Matches : Verdict::Differs;
}
}  // namespace

Downloader* Downloader::Create(const UserInfo& user, const char* baseUrl, const wchar_t* recordDir,
                               ICallback* callback, int count)
{
    auto* downloader =
        new Downloader(baseUrl != nullptr ? baseUrl : "", callback, recordDir != nullptr ? recordDir : L"");
    return ConnectOrDrop(downloader, downloader->control, user, baseUrl, count);
}

Downloader::Downloader(std::string base, ICallback* caller, std::wstring folder)
    : TransferEngine(caller, std::move(folder)), baseUrl(std::move(base))
{
}

bool Downloader::__TakeBusy(const std::string& id, bool single, std::int64_t size)
{
    std::lock_guard<std::mutex> guard(lock);
    if (busy)
    {
        return false;
    }
    busy = true;
    doneBytes = 0;
    fileSize = size;
    singleRequest = single;
    result = TransferResult{};
    SetResultName(result, id);
    return true;
}

void Downloader::OnProgress(std::int64_t delta, std::int64_t total, int stage)
{
    std::int64_t done = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        doneBytes += delta;
        done = doneBytes;
        if (!singleRequest)
        {
            total = fileSize;
        }
    }
    if (callback != nullptr)
    {
        callback->OnProgress(done, total, stage);
    }
}

int Downloader::__Finish(int code)
{
    std::lock_guard<std::mutex> guard(lock);
    result.code = code;
    return code;
}

int Downloader::Download(IWriteFile* file, const char* rawId)
{
    if (file == nullptr)
    {
        return kResultNoFile;
    }
    if (rawId == nullptr || *rawId == '\0')
    {
        return kResultBadFileId;
    }
    const std::string id = rawId;
    std::int64_t size = 0;
    int chunkSize = 0;
    int chunkCount = 0;
    if (!ParseFileId(id, size, chunkSize, chunkCount))
    {
        return kResultBadFileId;
    }
    if (!__TakeBusy(id, false, size))
    {
        return kResultBusy;
    }
    BusyScope scope{lock, busy};
    control.BeginOperation();

    Record record(size, chunkSize, chunkCount);
    if (record.ChunkLength(0) > SStream::kMaxCapacity)
    {
        // A whole unchunked file does not fit one chunk buffer: it is fetched
        // by the single-request form.
        return __Finish(kResultWrongMode);
    }
    record.Open(recordDir, id + "_download");
    {
        std::lock_guard<std::mutex> guard(lock);
        doneBytes = record.DoneBytes();
    }
    SyncWriteStream target(file);
    control.RunOnAll([&](Connection& connection) { __DownloadChunks(connection, target, record, id); });

    const int code = ChunkedOutcome(lock, result, record).code;
    if (code != kResultOk)
    {
        return code;
    }
    switch (CheckTarget(file, id, size))
    {
        case Verdict::Matches:
            record.Finish();
            return __Finish(kResultOk);
        case Verdict::Differs:
            // What the record claimed (or the store sent) is not this file:
            // the record goes, so the next attempt fetches everything.
            record.Finish();
            return __Finish(kResultStoreError);
        case Verdict::Unreadable:
            break;
    }
    return __Finish(kResultLocalIo);
}

void Downloader::__DownloadChunks(Connection& connection, SyncWriteStream& target, Record& record,
                                  const std::string& id)
{
    WorkChunks(control, record, lock, result,
               [&](SStream& chunk, int index, std::int64_t length) -> int
               {
                   if (!chunk.Reserve(length))
                   {
                       return kResultWrongMode;
                   }
                   int code = connection.Get(&chunk, baseUrl + id + "." + std::to_string(index));
                   if (code == kResultLocalIo && chunk.Overflowed())
                   {
                       code = kResultBadReply;  // the store sent more than the chunk holds
                   }
                   else if (code == kResultOk && chunk.Size() != length)
                   {
                       code = kResultBadReply;  // ... or less
                   }
                   if (code != kResultOk)
                   {
                       return code;
                   }
                   return chunk.WriteTo(target, record.ChunkOffset(index)) ? kResultOk : kResultLocalIo;
               });
}

int Downloader::Download(IWriteFile* file, const char* rawId, bool original)
{
    if (file == nullptr)
    {
        return kResultNoFile;
    }
    const std::string id = rawId != nullptr ? rawId : "";
    std::int64_t size = 0;
    int chunkSize = 0;
    int chunkCount = 0;
    if (id.empty() || !ParseFileId(id, size, chunkSize, chunkCount))
    {
        return kResultBadFileId;
    }
    if (chunkCount > 1)
    {
        return kResultWrongMode;
    }
    // One curl handle serves one request at a time: this form is an
    // operation like any other.
    if (!__TakeBusy(id, true, size))
    {
        return kResultBusy;
    }
    BusyScope scope{lock, busy};
    control.BeginOperation();
    if (file->Seek(0) != 0)
    {
        return __Finish(kResultLocalIo);
    }
    int code = control.First().Get(file, baseUrl + id + (original ? "" : "_tn"));
    if (code == kResultOk && original)
    {
        // A thumbnail has no identifier of its own; the file itself must match.
        switch (CheckTarget(file, id, size))
        {
            case Verdict::Matches:
                break;
            case Verdict::Differs:
                code = kResultStoreError;
                break;
            case Verdict::Unreadable:
                code = kResultLocalIo;
                break;
        }
    }
    return __Finish(code);
}

void Downloader::__RunAsync(IWriteFile* file, const std::string& id, bool single, bool original)
{
    asyncThread.Start(
        [this, file, id, single, original]
        {
            const char* text = id.empty() ? nullptr : id.c_str();
            const int code = single ? Download(file, text, original) : Download(file, text);
            TransferResult finished{};
            {
                std::lock_guard<std::mutex> guard(lock);
                finished = result;
            }
            ReportEnd(callback, code, finished);
        });
}

void Downloader::DownloadAsync(IWriteFile* file, const char* id)
{
    __RunAsync(file, id != nullptr ? id : "", false, false);
}

void Downloader::DownloadAsync(IWriteFile* file, const char* id, bool original)
{
    __RunAsync(file, id != nullptr ? id : "", true, original);
}
}  // namespace Dunmere
