#pragma once
// The object behind a reader handle: the archive source, the central-directory walk, and the entry
// being read.
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sorbel/zip/PkwareCipher.h"
#include "sorbel/zip/ZipFolderHandles.h"
#include "sorbel/zip/ZipFs.h"
#include "sorbel/zip/ZipTypes.h"

namespace Sorbel
{
namespace Zip
{

class CZipReader
{
public:
    static constexpr unsigned kBufferSize = 16384;

    CZipReader();
    ~CZipReader();
    CZipReader(const CZipReader&) = delete;
    CZipReader& operator=(const CZipReader&) = delete;

    // Each returns a ZipResult code.
    unsigned long OpenPath(const wchar_t* path, const char* password, CZipFileTail* tail);
    unsigned long OpenMemory(const void* buffer, unsigned length, const char* password, CZipFileTail* tail);
    unsigned long OpenFd(int fd, const char* password, CZipFileTail* tail);

    unsigned long GetItem(int index, ZIPENTRY* entry);
    unsigned long FindItem(const wchar_t* name, bool ignoreCase, int* index, ZIPENTRY* entry);
    unsigned long UnzipToPath(int index, const wchar_t* path);
    unsigned long UnzipToFd(int index, int fd);
    unsigned long UnzipToMemory(int index, void* buffer, unsigned length);
    unsigned long SetBaseDir(const wchar_t* folder);

private:
    struct CentralRecord
    {
        std::uint16_t versionMadeBy = 0;
        std::uint16_t flags = 0;
        std::uint16_t method = 0;
        std::uint16_t dosTime = 0;
        std::uint16_t dosDate = 0;
        std::uint32_t crc = 0;
        std::uint32_t compressedSize = 0;
        std::uint32_t uncompressedSize = 0;
        std::uint32_t externalAttributes = 0;
        std::uint32_t localOffset = 0;
        std::string name;        // raw bytes
        std::uint64_t next = 0;  // absolute offset of the following record
    };

    struct OpenEntry
    {
        bool open = false;
        int index = -1;
        bool deflated = false;
        bool encrypted = false;
        bool streamEnded = false;
        std::uint64_t dataPos = 0;  // absolute source offset of the next compressed byte
        std::uint64_t compressedLeft = 0;
        std::uint64_t expectedSize = 0;
        std::uint32_t expectedCrc = 0;
        std::uint64_t produced = 0;
        std::uint32_t crc = 0;
        CPkwareCipher cipher;
        z_stream z{};
        bool zInit = false;
        unsigned char in[kBufferSize];
    };

    unsigned long __Open(const char* password, CZipFileTail* tail);
    // Reads up to n bytes at an absolute source offset; the count read (short at the source's end).
    std::size_t __ReadAt(std::uint64_t offset, void* buf, std::size_t n);
    bool __ReadExact(std::uint64_t offset, void* buf, std::size_t n) { return __ReadAt(offset, buf, n) == n; }
    bool __ReadCentral(std::uint64_t offset, CentralRecord& rec);
    bool __GotoEntry(int index);
    // Checks the local header against the central record; the data offset and local extra field.
    unsigned long __CheckLocal(const CentralRecord& rec, std::uint64_t& dataPos, std::string& extra);
    unsigned long __FillEntry(int index, ZIPENTRY* entry);
    unsigned long __OpenEntry(int index);
    void __CloseEntry();
    // Reads up to `cap` bytes of the open entry: ZR_OK when the entry is complete and verified, ZR_MORE
    // when the buffer is full and more remains, else an error.
    unsigned long __ReadEntry(unsigned char* out, std::size_t cap, std::size_t& got);
    unsigned long __FinishEntry();
    // Reads the next piece of compressed data into the entry's input once the inflater used it up;
    // false when the source ends before the entry's compressed size.
    bool __RefillInput(OpenEntry& e);
    bool __EnsureBuffer();
    unsigned long __Extract(int index, int fd);
    // UnzipToPath's two ways to a file that takes the target's name only when complete. False from
    // the unnamed way: its file system, a missing /proc or a refused link rules it out, and the
    // target is untouched.
    bool __ExtractUnnamed(int index, const ZIPENTRY& e, const TargetPath& target, mode_t mode, unsigned long& rc);
    unsigned long __ExtractNamed(int index, const ZIPENTRY& e, const TargetPath& target, mode_t mode);
    // False when the entry whose local header is at `local` and whose data ends at
    // `dataEnd` (absolute offsets) overlaps another entry or the central directory.
    bool __DataStandsAlone(std::uint64_t local, std::uint64_t dataEnd);

    // Source.
    int fd_ = -1;
    bool ownsFd_ = false;
    const unsigned char* mem_ = nullptr;
    std::uint64_t sourceSize_ = 0;  // bytes of the source from offset 0
    std::uint64_t start_ = 0;       // where the archive starts in the source

    // Central directory.
    int count_ = 0;
    std::uint64_t cdStart_ = 0;  // absolute offset of the first central record
    std::uint64_t cdEnd_ = 0;    // absolute offset just past the directory
    std::int64_t shift_ = 0;     // real minus recorded offsets
    int curIndex_ = -1;
    CentralRecord cur_;
    std::vector<std::uint64_t> locals_;  // absolute local header offsets, sorted
    bool localsRead_ = false;

    OpenEntry entry_;
    ZIPENTRY cached_{};
    int cachedIndex_ = -1;
    std::string password_;
    bool hasPassword_ = false;
    std::wstring baseDir_;
    CFolderHandles folders_;  // the folders extracted into, kept for the entries that follow
    // Unnamed files cannot be given a name here: /proc is missing, or their links are refused.
    bool unnamedRuledOut_ = false;
    std::unique_ptr<unsigned char[]> buffer_;
};

}  // namespace Zip
}  // namespace Sorbel
