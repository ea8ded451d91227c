#pragma once
// The downloader's file-system steps on wide paths (UTF-8 on disk). Nothing here
// throws.
#include <cstddef>
#include <string>

namespace ORLUTIL
{
namespace DownloadFile
{
// True when `path` names an existing entry (a file of any size counts). An entry
// that cannot be examined (for example access denied) counts as absent: the
// download is tried and its write then fails.
bool Exists(const std::wstring& path);

// A file being written: the bytes go to a temporary file in the target's folder,
// which Commit() renames over the target once every byte was written and the file
// closed without error. Anything else (a failed step, no Commit) removes the
// temporary file and leaves the target as it was.
class CPendingFile
{
public:
    explicit CPendingFile(const std::wstring& target);
    ~CPendingFile();
    CPendingFile(const CPendingFile&) = delete;
    CPendingFile& operator=(const CPendingFile&) = delete;

    // Creates the temporary file on first use. False once any step has failed.
    bool Write(const char* data, size_t size);
    // False when nothing could be written, or when a step failed.
    bool Commit();

    size_t BytesWritten() const { return m_written; }
    bool Failed() const { return m_failed; }

private:
    bool __Open();
    void __Discard();

    std::string m_target;
    std::string m_temp;
    int m_fd = -1;
    size_t m_written = 0;
    bool m_failed = false;
    bool m_done = false;
};

// The whole of `data` into `path` through a CPendingFile.
bool WriteAtomically(const std::wstring& path, const char* data, size_t size);
}  // namespace DownloadFile
}  // namespace ORLUTIL
