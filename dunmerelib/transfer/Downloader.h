#pragma once
// The library's downloader: chunked downloads on every connection in
// parallel with a resume record, single-request downloads of a whole
// unchunked file or a thumbnail; a file is reported done only once its
// content matches the identifier.
#include <cstdint>
#include <mutex>
#include <string>

#include "dunmerelib/Transfer.h"
#include "dunmerelib/Types.h"
#include "dunmerelib/record/Record.h"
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
    Downloader(std::string baseUrl, ICallback* callback, std::wstring recordDir);

    void __DownloadChunks(Connection& connection, SyncWriteStream& target, Record& record,
                          const std::string& id);
    bool __TakeBusy(const std::string& id, bool single, std::int64_t size);
    int __Finish(int code);
    void __RunAsync(IWriteFile* file, const std::string& id, bool single, bool original);

    std::string baseUrl;
    std::int64_t fileSize = 0;
    bool singleRequest = false;
};
}  // namespace Dunmere
