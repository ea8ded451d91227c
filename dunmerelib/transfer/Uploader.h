#pragma once
// The library's uploader: single-request uploads on the first connection,
// chunked uploads (type 7) on every connection in parallel with a resume
// record, progress summed for the caller.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "dunmerelib/Transfer.h"
#include "dunmerelib/Types.h"
#include "dunmerelib/fileid/FileId.h"
#include "dunmerelib/record/Record.h"
#include "dunmerelib/transfer/SyncStreams.h"
#include "dunmerelib/transfer/TransferEngine.h"

namespace Dunmere
{
class Uploader final : public TransferEngine<IUploader>
{
public:
    // Null (reason for GetLastError) when the connections cannot be made.
    static Uploader* Create(const UserInfo& user, const char* baseUrl, const wchar_t* recordDir,
                            ICallback* callback, int connections);
    virtual ~Uploader() = default;

    bool Cancel() override;

    int Upload(IReadFile* file, FileInfo info, TransferResult* result) override;
    int Upload(IReadFile* file, IReadFile* thumbnail, FileInfo info, TransferResult* result) override;
    void UploadAsync(IReadFile* file, FileInfo info) override;
    void UploadAsync(IReadFile* file, IReadFile* thumbnail, FileInfo info) override;

    // Progress of the connections.
    void OnProgress(std::int64_t delta, std::int64_t total, int stage) override;

private:
    Uploader(ICallback* callback, std::wstring recordDir);

    // Checks the arguments, takes busy and begins the operation (its controls
    // hold from here on); 0 or the code the call ends with. thumbnailForm:
    // called through the form that takes a thumbnail.
    int __Prepare(IReadFile* file, FileInfo info, bool thumbnailForm);
    // The prepared operation; clears busy when it ends.
    int __Run(IReadFile* file, IReadFile* thumbnail, FileInfo info, TransferResult* out);
    int __UploadSingle(IReadFile* file, IReadFile* thumbnail, FileInfo info, TransferResult* out);
    int __UploadChunked(IReadFile* file, FileInfo info, TransferResult* out);
    void __UploadAsync(IReadFile* file, IReadFile* thumbnail, FileInfo info, bool thumbnailForm);
    void __HaltForRelease() override;
    void __UploadChunks(Connection& connection, SyncReadStream& source, Record& record,
                        const std::string& name, const FileInfo& info);
    // The file's identifier, its progress reported as the identifier stage.
    HashOutcome __MakeId(IReadFile* file, bool single, int& chunkSize, int& chunkCount, std::string& id);

    std::int64_t totalBytes = 0;
    std::atomic<bool> keepHashing{true};
};
}  // namespace Dunmere
