#pragma once
// Small RAII layer over POSIX file descriptors with 64-bit sizes, used by every file function of the
// library so handles are released on every path.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

namespace Sorbel
{
namespace Internal
{

// Writes all `n` bytes to `fd`, retrying short and interrupted writes; false on any error.
bool WriteAllFd(int fd, const void* buf, std::size_t n);
// Reads up to `n` bytes from `fd`, retrying interrupted reads: the count read, 0 at end, -1 on error.
ssize_t ReadSomeFd(int fd, void* buf, std::size_t n);

class CPosixFile
{
public:
    CPosixFile() = default;
    ~CPosixFile();
    CPosixFile(const CPosixFile&) = delete;
    CPosixFile& operator=(const CPosixFile&) = delete;

    // Opens an existing file for reading.
    bool OpenRead(const std::string& path);
    // Creates a new private temporary file next to `finalPath` for an atomic replace.
    bool CreateTempBeside(const std::string& finalPath);

    bool IsOpen() const { return fd_ >= 0; }
    // Size of the open file; false when it cannot be read.
    bool Size(uint64_t& size) const;
    // Reads up to `cap` bytes, retrying interrupted calls: the count read, 0 at end, -1 on error.
    long long ReadSome(void* buf, size_t cap);
    // Reads exactly `len` bytes; false on error or early end.
    bool ReadAll(void* buf, size_t len);
    // Writes all `len` bytes; false on any error.
    bool WriteAll(const void* buf, size_t len);
    // Flushes the temporary file to disk and renames it over its final path.
    bool CommitTemp();
    void Close();

private:
    void __DiscardTemp();

    int fd_ = -1;
    std::string tempPath_;
    std::string finalPath_;
};

// Reads the whole file at `path` in bounded pieces (files of any size need only one 64 KiB buffer),
// handing each to `consume(data, n)`. False when the file cannot be opened, the buffer cannot be had,
// or a read fails: what was read of a file must not pass for the whole of it.
template <typename Consume>
bool ReadFileInPieces(const std::string& path, Consume consume)
{
    CPosixFile file;
    if (!file.OpenRead(path))
        return false;
    constexpr size_t kChunk = 1 << 16;
    std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[kChunk]);
    if (!buf)
        return false;
    for (;;)
    {
        const long long r = file.ReadSome(buf.get(), kChunk);
        if (r < 0)
            return false;
        if (r == 0)
            return true;
        consume(buf.get(), static_cast<size_t>(r));
    }
}

}  // namespace Internal
}  // namespace Sorbel
