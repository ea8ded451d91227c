#pragma once
// Types shared by the zip reader and writer of libsorbel: the archive handle, the entry record, the
// caller's trailing-data hook and the 32-bit result codes.
#include <cstdint>

#include "sorbel/sorbel_export.h"

namespace Sorbel
{

// Opaque handle of an open archive, for reading (OpenZip...) or writing (CreateZip...).
struct ZipHandle;
typedef ZipHandle* HZIP;

// A time stamp in 100 ns units since 1601-01-01 UTC.
typedef std::uint64_t FILETIME;

// Windows attribute bits as reported in ZIPENTRY::attributes.
enum : std::uint32_t
{
    ZIP_ATTR_READONLY = 0x1,
    ZIP_ATTR_HIDDEN = 0x2,
    ZIP_ATTR_SYSTEM = 0x4,
    ZIP_ATTR_DIRECTORY = 0x10,
    ZIP_ATTR_ARCHIVE = 0x20,
};

enum
{
    ZIP_MAX_NAME = 260  // characters of ZIPENTRY::name including the terminating 0
};

struct ZIPENTRY
{
    int index;                   // entry number; the count for a request of entry -1; -1 when not found
    wchar_t name[ZIP_MAX_NAME];  // name with '/' separators, stripped of drives and parent references
    std::uint32_t attributes;    // ZIP_ATTR_* bits
    FILETIME accessTime;
    FILETIME creationTime;
    FILETIME writeTime;
    std::int32_t compressedSize;    // stored size, with the 12-byte encryption header when enciphered
    std::int32_t uncompressedSize;  // size after extraction
};

// Lets an archive be followed by trailing data of the caller's own format. Before the archive is
// searched, the reader copies the last GetTailSize() bytes of the source into GetTailBuffer(), then
// asks GetZipEnd() where, counted from the archive's start, the zip data ends.
class CZipFileTail
{
public:
    virtual ~CZipFileTail() = default;
    virtual void* GetTailBuffer() = 0;
    virtual int GetTailSize() = 0;
    virtual std::int64_t GetZipEnd() = 0;
};

// Result codes of every zip function; 1 given to a formatter means "the most recent result".
enum ZipResult : unsigned long
{
    ZR_OK = 0x00000000,
    ZR_RECENT = 0x00000001,
    ZR_NODUPH = 0x00000100,
    ZR_NOFILE = 0x00000200,
    ZR_NOALLOC = 0x00000300,
    ZR_WRITE = 0x00000400,
    ZR_NOTFOUND = 0x00000500,
    ZR_MORE = 0x00000600,
    ZR_CORRUPT = 0x00000700,
    ZR_READ = 0x00000800,
    ZR_PASSWORD = 0x00001000,
    ZR_ARGS = 0x00010000,
    ZR_NOTMMAP = 0x00020000,
    ZR_MEMSIZE = 0x00030000,
    ZR_FAILED = 0x00040000,
    ZR_ENDED = 0x00050000,
    ZR_MISSIZE = 0x00060000,
    ZR_PARTIALUNZ = 0x00070000,
    ZR_ZMODE = 0x00080000,
    ZR_NOTINITED = 0x01000000,
    ZR_SEEK = 0x02000000,
    ZR_NOCHANGE = 0x04000000,
    ZR_FLATE = 0x05000000,
};

}  // namespace Sorbel
