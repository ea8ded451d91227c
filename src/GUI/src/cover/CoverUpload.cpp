/*
 * Uploads a saved cover file to the service's file store through the Dunmere library and turns the
 * result into an UploadOutcome. The base address comes from the Data endpoint. The sender id and
 * token are read once from the environment and cached. UploadCoverFile opens the file, creates an
 * uploader, uploads, releases the uploader and builds the download address from the returned name.
 */
#include "src/GUI/src/cover/CoverUpload.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "dunmerelib/Dunmere.h"
#include "src/GUI/src/log/Logger.h"
#include "src/logic/main/Endpoints.h"

namespace CoverNS
{
namespace
{
// The upload's notifications go to the standard output, as the library's
// own tools print them.
class Callback : public Dunmere::ICallback
{
public:
    void OnProgress(std::int64_t done, std::int64_t total, int stage) override
    {
        // Only printed; none of these notifications feeds the outcome.
        std::cout << "type: " << stage << " processed " << done << " total " << total << std::endl;
    }
    void OnFinished(const Dunmere::TransferResult* result) override
    {
        std::cout << "finished " << (result != nullptr ? result->name : "") << " with "
                  << (result != nullptr ? result->chunks : 0) << " chunks" << std::endl;
    }
    void OnError(int code) override { std::cout << "error: " << code << std::endl; }
};

UploadSettings ReadSettings()
{
    UploadSettings settings;
    // The sender is taken only when the whole variable is a decimal number above zero: "42" is
    // kept, while "42x", "" and "0" leave the default.
    if (const char* sender = std::getenv("CORVANE_COVER_SENDER"))
    {
        char* end = nullptr;
        const unsigned long long value = std::strtoull(sender, &end, 10);
        if (end != sender && *end == '\0' && value > 0)
            settings.sender = value;
    }
    if (const char* token = std::getenv("CORVANE_COVER_TOKEN"))
        settings.token = token;
    return settings;
}
}  // namespace

const UploadSettings& AppUploadSettings()
{
    // Read once, on the first call, and kept for the life of the program; later changes to the
    // environment are not seen.
    static const UploadSettings settings = ReadSettings();
    return settings;
}

std::string CoverStoreBaseUrl()
{
    const std::string data = ManagerNS::AppEndpoints().Get(ManagerNS::Endpoint::Data);
    // An empty endpoint stays empty, which UploadCoverFile treats as having no store; otherwise a
    // slash is added, so data becomes data/.
    return data.empty() ? std::string() : data + "/";
}

UploadOutcome UploadCoverFile(const std::string& path, const std::string& baseUrl, const UploadSettings& settings)
{
    UploadOutcome outcome;
    std::fstream stream(path, std::ios::in | std::ios::binary);
    // The file is checked before the base address, so a missing file reports a local I/O failure
    // even when no store is configured.
    if (!stream.is_open())
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "cannot open file %s to upload,err=%s", path.c_str(), std::strerror(errno));
        outcome.code = Dunmere::kResultLocalIo;
        return outcome;
    }
    if (baseUrl.empty())
    {
        outcome.code = Dunmere::kResultSetupOrAborted;
        return outcome;
    }
    const Dunmere::UserInfo user(settings.sender, settings.token.c_str(), "test", 5, "0", "pc");
    Callback callback;
    Dunmere::IUploader* uploader = Dunmere::CreateUploader(user, baseUrl.c_str(), L".", &callback, 5);
    if (uploader == nullptr)
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "cannot create uploader: %s", Dunmere::GetLastError());
        outcome.code = Dunmere::kResultSetupOrAborted;
        return outcome;
    }
    Dunmere::FileStream file(stream);
    Dunmere::TransferResult result{};
    outcome.code = uploader->Upload(&file, Dunmere::FileInfo{1, 2}, &result);
    stream.close();
    Dunmere::ReleaseUploader(uploader);
    // A reported success with no file name counts as a bad reply, so callers never get an address
    // that ends in download/.
    if (outcome.code == Dunmere::kResultOk && result.name[0] == '\0')
        outcome.code = Dunmere::kResultBadReply;
    if (outcome.code == Dunmere::kResultOk)
        outcome.downloadUrl = baseUrl + "download/" + std::string(result.name);
    LOG_WRITE(LOG_LEVEL_INFO, "upload photo result:%d, fid=%s", outcome.code, outcome.downloadUrl.c_str());
    return outcome;
}
}  // namespace CoverNS
