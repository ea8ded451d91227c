#pragma once
// Small pieces the uploader and downloader share.
#include <cstring>
#include <string>

#include "dunmerelib/ResultCodes.h"
#include "dunmerelib/Types.h"
#include "dunmerelib/fileid/FileId.h"

namespace Dunmere
{
constexpr int kChunkedUploadType = 7;

inline void SetResultName(TransferResult& result, const std::string& name)
{
    const std::size_t length = name.size() < sizeof(result.name) - 1 ? name.size() : sizeof(result.name) - 1;
    std::memcpy(result.name, name.data(), length);
    result.name[length] = '\0';
}

// A stopped computation is a cancellation; a file that gave fewer bytes than
// its size (or none) is a failure to read the caller's data.
inline int HashFailureCode(HashOutcome outcome)
{
    return outcome == HashOutcome::Stopped ? kResultCancelled : kResultLocalIo;
}
}  // namespace Dunmere
