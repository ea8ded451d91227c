/*
 * Exported wrappers over the identifier code: checking a stream against a given identifier, and
 * converting an identifier between its 64 hex digits and 32 raw bytes.
 */
#include <cstring>

#include "dunmerelib/FileIds.h"
#include "dunmerelib/fileid/FileId.h"
#include "dunmerelib/fileid/HexDigits.h"

namespace Dunmere
{
namespace
{
constexpr unsigned kRawIdLength = 32;
}  // namespace

bool VerifyFile(IReadStream* stream, const char* fileId, bool (*progress)(std::int64_t, std::int64_t))
{
    if (stream == nullptr || fileId == nullptr)
    {
        return false;
    }
    HashProgress hook;
    // A null progress leaves the hook empty, and Md5Hex then calls no hook.
    if (progress != nullptr)
    {
        hook = progress;
    }
    int chunkSize = 0;
    int chunkCount = 0;
    std::string computed;
    // The chunk field is left out of the comparison below, so an identifier made with single still
    // verifies. The length test runs first, so 48 characters are read only from a text of exactly
    // 64.
    if (MakeFileId(stream, chunkSize, chunkCount, false, hook, computed) != HashOutcome::Done)
    {
        return false;
    }
    // Computed identifiers are lower case; the one given may be in either.
    return std::strlen(fileId) == computed.size() &&
           computed.compare(0, kFileIdDigestAndSize, LowerCaseId(std::string(fileId, kFileIdDigestAndSize))) == 0;
}

bool FileID2RawArray(const char* id, unsigned idLength, char* raw, unsigned rawLength)
{
    if (id == nullptr || raw == nullptr || idLength != kFileIdLength || rawLength != kRawIdLength)
    {
        return false;
    }
    // Decoded into a local buffer first, so raw is untouched when a digit is bad.
    unsigned char bytes[kRawIdLength];
    for (unsigned i = 0; i < kRawIdLength; ++i)
    {
        const int high = HexDigitValue(id[2 * i]);
        const int low = HexDigitValue(id[2 * i + 1]);
        if (high < 0 || low < 0)
        {
            return false;
        }
        bytes[i] = static_cast<unsigned char>((high << 4) | low);
    }
    std::memcpy(raw, bytes, kRawIdLength);
    return true;
}

bool RawArray2FileID(const char* raw, unsigned rawLength, char* id, unsigned idLength)
{
    if (raw == nullptr || id == nullptr || rawLength != kRawIdLength || idLength != kFileIdLength)
    {
        return false;
    }
    // Writes 64 digits and no terminator.
    WriteLowerHex(reinterpret_cast<const unsigned char*>(raw), kRawIdLength, id);
    return true;
}
}  // namespace Dunmere
