#pragma once
// Small RAII layer over POSIX file descriptors with 64-bit sizes, used by every file function of the
// library so handles are released on every path.
#include <cstddef>
#include <cstdint>
#include <string>

namespace Sorbel
{
namespace Internal
{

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

}  // namespace Internal
}  // namespace Sorbel
