#pragma once
// The downloader's file-system steps on wide paths (UTF-8 on disk), also used by
// the program for every file it owns (written whole or not at all). Nothing here
// throws.
#include <cstddef>
#include <string>

#include "brannic/brannic_export.h"

namespace ORLUTIL
{
namespace DownloadFile
{
// True when `path` names an existing entry (a file of any size counts). An entry
// that cannot be examined (for example access denied) counts as absent: the
// download is tried and its write then fails.
BRANNIC_API bool Exists(const std::wstring& path);

// A file being written: the bytes go to a temporary file in the target's folder,
// which Commit() renames over the target once every byte was written and the file
// closed without error. Anything else (a failed step, no Commit) removes the
// temporary file and leaves the target as it was. The temporary file is created
// with mode 0600 and keeps it. A Write of 0 bytes creates an empty file.
class BRANNIC_API CPendingFile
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
    // Flush the data to the disk before the rename, so a crash right after it
    // cannot leave an empty or partial file under the target's name.
    void SetDurable(bool durable) { m_durable = durable; }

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
    bool m_durable = false;
};

// Removes, once per folder and process, the temporary files of CPendingFile
// left in the folder of `target` by a process that ended before it could remove
// them: plain files with the temporary name last written more than a day ago.
BRANNIC_API void RemoveStaleTemporaries(const std::wstring& target);

// The whole of `data` (possibly empty) into `path` through a durable CPendingFile.
BRANNIC_API bool WriteAtomically(const std::wstring& path, const char* data, size_t size);
}  // namespace DownloadFile
}  // namespace ORLUTIL
