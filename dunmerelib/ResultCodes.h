#pragma once
// Result codes of every operation of the file-transfer library.

namespace Dunmere
{
enum ResultCode : int
{
    kResultOk = 0,
    kResultCancelled = 2,
    kResultBusy = -989,
    kResultNoFile = -990,
    kResultWrongMode = -991,
    kResultBadFileId = -992,
    kResultTimedOut = -993,
    kResultBadReply = -994,
    kResultNetwork = -995,
    kResultSetupOrAborted = -997,
    kResultStoreError = -998,
    kResultLocalIo = -999,
    kResultOther = -1000,
};
}  // namespace Dunmere
