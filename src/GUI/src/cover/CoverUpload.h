#pragma once
// Sends the cover photo file to the service's file store as one request and
// tells where it can be downloaded from. Blocking: the cover dialog runs it on
// the "upload" task queue, never on the GUI thread.
#include <cstdint>
#include <string>

namespace CoverNS
{
// Who the store is told the file comes from. The defaults are the values the
// service expects of this client; CORVANE_COVER_SENDER and CORVANE_COVER_TOKEN
// replace them.
struct UploadSettings
{
    std::uint64_t sender = 110012;
    std::string token = "demoBadge";
};
// Read once per process.
const UploadSettings& AppUploadSettings();

// The store's base address ("<data>/"), empty when the endpoint is not configured.
std::string CoverStoreBaseUrl();

struct UploadOutcome
{
    // The library's result code (0 = stored), or a local failure (-999 file,
    // -997 the uploader could not be made).
    int code = -1000;
    // The address the stored picture is served from; empty unless code is 0.
    std::string downloadUrl;
};

// Uploads the file at `path` to the store at `baseUrl` (ending with "/").
UploadOutcome UploadCoverFile(const std::string& path, const std::string& baseUrl, const UploadSettings& settings);
}  // namespace CoverNS
