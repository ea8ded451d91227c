#include "dunmerelib/transfer/Downloader.h"

#include "dunmerelib/ResultCodes.h"
#include "dunmerelib/fileid/FileId.h"
#include "dunmerelib/fileid/Md5.h"
#include "dunmerelib/transfer/ChunkStream.h"
#include "dunmerelib/transfer/TransferCommon.h"

namespace Dunmere
{
namespace
{
constexpr std::size_t kDigestDigits = 32;

// Passes a single request's body to the target and hashes what was written.
class HashingSink final : public IWriteStream
{
public:
    explicit HashingSink(IWriteStream* file) : target(file) {}
    virtual ~HashingSink() = default;
    unsigned Write(const char* data, unsigned length) override
    {
        const unsigned wrote = target->Write(data, length);
        if (wrote <= length)
        {
            digest.Update(data, wrote);
            written += wrote;
        }
        return wrote;
    }

    Md5 digest;
    std::int64_t written = 0;

private:
    IWriteStream* target;
};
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
    Notify([&](ICallback& target) { target.OnProgress(done, total, stage); });
}

int Downloader::__Finish(int code)
{
    std::lock_guard<std::mutex> guard(lock);
    result.code = code;
    return code;
}

int Downloader::__Prepare(IWriteFile* file, const char* rawId, bool single, Plan& plan)
{
    if (file == nullptr)
    {
        return kResultNoFile;
    }
    const std::string given = rawId != nullptr ? rawId : "";
    if (given.empty() || !ParseFileId(given, plan.size, plan.chunkSize, plan.chunkCount))
    {
        return kResultBadFileId;
    }
    if (single && plan.chunkCount > 1)
    {
        return kResultWrongMode;
    }
    // Identifiers are read in either case; the store and the records know
    // them as the library writes them.
    plan.id = LowerCaseId(given);
    {
        // One curl handle serves one request at a time: the single-request
        // form is an operation like any other.
        std::lock_guard<std::mutex> guard(lock);
        if (busy)
        {
            return kResultBusy;
        }
        busy = true;
        doneBytes = 0;
        fileSize = plan.size;
        singleRequest = single;
        result = TransferResult{};
        SetResultName(result, plan.id);
    }
    BeginOperation();
    return kResultOk;
}

int Downloader::Download(IWriteFile* file, const char* id)
{
    Use use(this);
    Plan plan;
    const int ready = __Prepare(file, id, false, plan);
    return ready != kResultOk ? ready : __RunChunked(file, plan);
}

int Downloader::Download(IWriteFile* file, const char* id, bool original)
{
    Use use(this);
    Plan plan;
    const int ready = __Prepare(file, id, true, plan);
    return ready != kResultOk ? ready : __RunSingle(file, plan, original);
}

int Downloader::__RunChunked(IWriteFile* file, const Plan& plan)
{
    BusyScope scope{lock, busy};
    Record record(plan.size, plan.chunkSize, plan.chunkCount);
    if (record.ChunkLength(0) > SStream::kMaxCapacity)
    {
        // A whole unchunked file does not fit one chunk buffer: it is fetched
        // by the single-request form.
        return __Finish(kResultWrongMode);
    }
    record.Open(recordDir, plan.id + "_download");
    SyncWriteStream target(file, fileFence);
    if (record.DoneBytes() > 0 && !target.CanReadBack())
    {
        // The earlier run's chunks cannot be checked from here: fetched again.
        record.Restart();
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        doneBytes = record.DoneBytes();
    }
    // Chunks are fetched up to two per worker ahead of the prefix being hashed.
    PrefixHasher hasher(record, target, control, 2 * control.Count());
    control.RunOnAll([&](Connection& connection)
                     { __DownloadChunks(connection, target, record, hasher, plan.id); });

    const int code = ChunkedOutcome(lock, result, record).code;
    if (code != kResultOk)
    {
        return code;
    }
    if (!hasher.Matches(plan.id.substr(0, kDigestDigits)))
    {
        // What the record claimed (or the store sent) is not this file: the
        // record goes, so the next attempt fetches everything.
        record.Finish();
        return __Finish(kResultStoreError);
    }
    if (!target.EndAt(plan.size))
    {
        return __Finish(kResultLocalIo);  // a longer target that cannot be cut
    }
    record.Finish();
    return __Finish(kResultOk);
}

void Downloader::__DownloadChunks(Connection& connection, SyncWriteStream& target, Record& record,
                                  PrefixHasher& hasher, const std::string& id)
{
    std::string spare;
    WorkChunks(control, record, lock, result,
               [&](SStream& chunk, int index, std::int64_t length) -> int
               {
                   hasher.Admit(index);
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
                   // The bytes go to the digest at once and are written from
                   // there; the chunk buffer gets a spare one back.
                   chunk.SwapBytes(spare);
                   const std::string& bytes = hasher.Park(index, spare);
                   const bool written = target.WriteAt(bytes.data(), record.ChunkOffset(index),
                                                       static_cast<unsigned>(bytes.size()));
                   hasher.Release(index);
                   chunk.SwapBytes(spare);
                   if (!written)
                   {
                       return kResultLocalIo;
                   }
                   return kResultOk;
               });
}

int Downloader::__RunSingle(IWriteFile* file, const Plan& plan, bool original)
{
    BusyScope scope{lock, busy};
    if (file->Seek(0) != 0)
    {
        return __Finish(kResultLocalIo);
    }
    HashingSink sink(file);
    int code = control.First().Get(&sink, baseUrl + plan.id + (original ? "" : "_tn"));
    if (code != kResultOk)
    {
        return __Finish(code);
    }
    SyncWriteStream target(file, fileFence);
    if (original)
    {
        // A thumbnail has no identifier of its own; the file itself must match.
        if (sink.written != plan.size || sink.digest.FinishHex() != plan.id.substr(0, kDigestDigits))
        {
            return __Finish(kResultStoreError);
        }
    }
    return __Finish(target.EndAt(sink.written) ? kResultOk : kResultLocalIo);
}

void Downloader::__DownloadAsync(IWriteFile* file, const char* id, bool single, bool original)
{
    Use use(this);
    // Begun here, not on the new thread: a control given once this returns
    // holds for this download.
    auto plan = std::make_shared<Plan>();
    const int ready = __Prepare(file, id, single, *plan);
    StartAsync(
        [this, file, plan, ready, single, original]
        {
            int code = ready;
            if (ready == kResultOk)
            {
                code = single ? __RunSingle(file, *plan, original) : __RunChunked(file, *plan);
            }
            TransferResult finished{};
            {
                std::lock_guard<std::mutex> guard(lock);
                finished = result;
            }
            ReportEnd(code, finished);
        });
}

void Downloader::DownloadAsync(IWriteFile* file, const char* id)
{
    __DownloadAsync(file, id, false, false);
}

void Downloader::DownloadAsync(IWriteFile* file, const char* id, bool original)
{
    __DownloadAsync(file, id, true, original);
}
}  // namespace Dunmere
