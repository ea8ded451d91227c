#pragma once
// Making and releasing uploaders and downloaders.
#include "dunmerelib/Transfer.h"
#include "dunmerelib/Types.h"
#include "dunmerelib/dunmere_export.h"

namespace Dunmere
{
// An uploader with `connections` HTTP connections to the store at baseUrl
// (ending with "/"), keeping resume records in recordDir. Null on failure,
// with the reason for GetLastError. The callback is required.
DUNMERE_API IUploader* CreateUploader(const UserInfo& user, const char* baseUrl, const wchar_t* recordDir,
                                      ICallback* callback, int connections);
// Destroys an uploader made by CreateUploader; any other pointer is ignored.
// Waits for an asynchronous upload to end; called from inside that upload's
// own callback, the destruction happens once the callback has returned.
DUNMERE_API void ReleaseUploader(IUploader* uploader);

DUNMERE_API IDownloader* CreateDownloader(const UserInfo& user, const char* baseUrl, const wchar_t* recordDir,
                                          ICallback* callback, int connections);
DUNMERE_API void ReleaseDownloader(IDownloader* downloader);
}  // namespace Dunmere
