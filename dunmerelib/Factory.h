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
// Called from outside the callback, it waits until no operation of the
// uploader (synchronous on another thread, or asynchronous) runs, then
// destroys it. Called from inside any of the callback's methods, on whichever
// thread the library called it, it returns without waiting for the operation:
// the running operation is stopped, the library no longer touches the files
// given to it, the callback is not called again, and the uploader is destroyed
// once the callback has returned and the operation has ended (a synchronous
// operation returns its code first). The pointer is not to be used after.
DUNMERE_API void ReleaseUploader(IUploader* uploader);

DUNMERE_API IDownloader* CreateDownloader(const UserInfo& user, const char* baseUrl, const wchar_t* recordDir,
                                          ICallback* callback, int connections);
// The same for downloaders.
DUNMERE_API void ReleaseDownloader(IDownloader* downloader);
}  // namespace Dunmere
