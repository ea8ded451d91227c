#pragma once
// The object behind a writer handle: the output, the entries written so far, and the per-entry source.
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "sorbel/zip/DeflateEncoder.h"
#include "sorbel/zip/PkwareCipher.h"
#include "sorbel/zip/ZipTypes.h"

namespace Sorbel
{
namespace Zip
{

// Where an entry's bytes come from. Reading keeps the CRC-32 and the count of bytes read.
struct ZipSource
{
    enum Kind
    {
        kNone,
        kFd,
        kMemory
    };
    Kind kind = kNone;
    int fd = -1;
    bool ownsFd = false;
    bool canSeek = false;
    const unsigned char* mem = nullptr;
    std::uint64_t memLength = 0;
    std::uint64_t pos = 0;  // next offset for seekable and memory sources
    bool hasExpectedSize = false;
    std::uint64_t expectedSize = 0;
    std::uint32_t externalAttributes = 0x80000000u;
    std::int64_t accessTime = 0;
    std::int64_t writeTime = 0;
    std::int64_t creationTime = 0;
    std::uint16_t dosDate = 0;
    std::uint16_t dosTime = 0;
    std::uint64_t bytesRead = 0;
    std::uint32_t crc = 0;
    bool readFailed = false;

    ~ZipSource();
    // Up to n bytes; 0 at the end of the source or after a failed read (readFailed tells which).
    unsigned Read(unsigned char* buf, unsigned n);
};

class CZipWriter
{
public:
    static constexpr unsigned kBufferSize = 16384;

    CZipWriter();
    ~CZipWriter();
    CZipWriter(const CZipWriter&) = delete;
    CZipWriter& operator=(const CZipWriter&) = delete;

    unsigned long CreatePath(const wchar_t* path, const char* password);
    unsigned long CreateMemory(void* buffer, unsigned capacity, const char* password);
    unsigned long CreateFd(int fd, const char* password);

    unsigned long AddPath(const wchar_t* name, const wchar_t* sourcePath);
    unsigned long AddMemory(const wchar_t* name, const void* buffer, unsigned length);
    unsigned long AddFd(const wchar_t* name, int fd, unsigned length);
    unsigned long AddFolder(const wchar_t* name);

    unsigned long GetMemory(void** buffer, unsigned long* length);
    // Finishes if not done and releases the output; the result of finishing.
    unsigned long Close();

private:
    class EncoderStream;

    struct CentralEntry
    {
        std::string name;
        std::uint16_t flags = 0;
        std::uint16_t method = 0;
        std::uint16_t dosTime = 0;
        std::uint16_t dosDate = 0;
        std::uint32_t crc = 0;
        std::uint32_t compressedSize = 0;
        std::uint32_t uncompressedSize = 0;
        std::uint32_t externalAttributes = 0;
        std::uint32_t localOffset = 0;
        std::int64_t writeTime = 0;
    };

    // The rest of every Create*: where the archive starts, whether the output seeks, the password.
    unsigned long __Created(bool canSeek, std::uint64_t start, const char* password);
    unsigned long __Precheck(const wchar_t* name) const;
    unsigned long __Add(const wchar_t* name, ZipSource& src, bool folder);
    unsigned long __OpenFdSource(ZipSource& src, unsigned length);
    unsigned long __Finish();
    bool __Write(const void* data, std::size_t n);
    bool __WriteAt(std::uint64_t pos, const void* data, std::size_t n);
    unsigned long __Failed(unsigned long otherwise) const { return sticky_ != 0 ? sticky_ : otherwise; }
    // Drops what a failed entry wrote from `entryStart` (absolute) on, where the output can seek.
    void __Abandon(std::uint64_t entryStart);
    void __SyncFdPosition();
    static void __StampNow(ZipSource& src);

    // Output.
    int fd_ = -1;
    bool ownsFd_ = false;
    unsigned char* mem_ = nullptr;
    std::uint64_t capacity_ = 0;
    bool mapped_ = false;
    bool canSeek_ = false;
    std::uint64_t start_ = 0;    // absolute offset of the archive's first byte
    std::uint64_t written_ = 0;  // bytes written from start_
    std::uint64_t keepSize_ = 0; // the output file's size before the archive: never cut below it
    // While an entry's data goes out: the absolute offset it may not pass (so that the central
    // directory still starts within 32 bits), and whether a write was refused for it.
    std::uint64_t dataLimit_ = UINT64_MAX;
    bool dataLimitHit_ = false;

    unsigned long sticky_ = 0;
    bool finished_ = false;
    unsigned long finishResult_ = 0;
    std::string password_;
    bool hasPassword_ = false;
    std::vector<CentralEntry> entries_;

    CPkwareCipher cipher_;
    bool enciphering_ = false;
    std::unique_ptr<unsigned char[]> scratch_;
    std::unique_ptr<unsigned char[]> copyBuffer_;
    std::unique_ptr<unsigned char[]> outBuffer_;
    std::unique_ptr<CDeflateEncoder> encoder_;
};

}  // namespace Zip
}  // namespace Sorbel
