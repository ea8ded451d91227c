#pragma once
// The library's downloader: chunked downloads on every connection in
// parallel with a resume record, single-request downloads of a whole
// unchunked file or a thumbnail. A file is reported done only once the bytes
// written match the identifier (hashed as they are written, so the target
// need not be readable) and the target ends where the file does.
#include <cstdint>
#include <mutex>
#include <string>

#include "dunmerelib/Transfer.h"
#include "dunmerelib/Types.h"
#include "dunmerelib/record/Record.h"
#include "dunmerelib/transfer/PrefixHasher.h"
#include "dunmerelib/transfer/SyncStreams.h"
#include "dunmerelib/transfer/TransferEngine.h"

namespace Dunmere
{
class Downloader final : public TransferEngine<IDownloader>
{
public:
    static Downloader* Create(const UserInfo& user, const char* baseUrl, const wchar_t* recordDir,
                              ICallback* callback, int connections);
    virtual ~Downloader() = default;

    int Download(IWriteFile* file, const char* id) override;
    int Download(IWriteFile* file, const char* id, bool original) override;
    void DownloadAsync(IWriteFile* file, const char* id) override;
    void DownloadAsync(IWriteFile* file, const char* id, bool original) override;

    void OnProgress(std::int64_t delta, std::int64_t total, int stage) override;

private:
    // What the identifier says, in the form the library writes it.
    struct Plan
    {
        std::string id;  // lower case
        std::int64_t size = 0;
        int chunkSize = 0;
        int chunkCount = 0;
    };

    Downloader(std::string baseUrl, ICallback* callback, std::wstring recordDir);

    // Checks the arguments, takes busy and begins the operation (its controls
    // hold from here on); 0 or the code the call ends with.
    int __Prepare(IWriteFile* file, const char* id, bool single, Plan& plan);
    // The prepared operations; they clear busy when they end.
    int __RunChunked(IWriteFile* file, const Plan& plan);
    int __RunSingle(IWriteFile* file, const Plan& plan, bool original);
    void __DownloadChunks(Connection& connection, SyncWriteStream& target, Record& record, PrefixHasher& hasher,
                          const std::string& id);
    int __Finish(int code);
    void __DownloadAsync(IWriteFile* file, const char* id, bool single, bool original);

    std::string baseUrl;
    std::int64_t fileSize = 0;
    bool singleRequest = false;
};
}  // namespace Dunmere
