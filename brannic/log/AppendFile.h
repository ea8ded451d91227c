#pragma once
// A log file held open for appending, shared by the utility library's trace log
// and the program log (header-only, like LogLine.h, so the program uses it
// without the library exporting it).
//
// Every line is one write() on an O_APPEND descriptor, so lines of different
// threads never interleave and no lock is taken per line. A log that is
// removed, renamed or replaced while the program runs starts again at its path:
// at most once a second one writer compares the path's device and inode with
// the open file's, and a failed write reopens at once. The new file is put in
// place with dup3() onto the same descriptor number, so a writer that loaded
// the number just before finishes its line whole in the old file or the new
// one, and no number is ever closed under a writer.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "brannic/log/LogLine.h"

namespace ORLUTIL
{
namespace LogLine
{
class AppendFile
{
public:
    // How often the path is compared with the open file.
    static constexpr int64_t kCheckIntervalMs = 1000;
    // The file may hold user names: only its owner reads it.
    static constexpr mode_t kMode = 0600;

    AppendFile() = default;
    ~AppendFile()
    {
        const int fd = m_fd.load(std::memory_order_relaxed);
        if (fd >= 0)
            ::close(fd);
    }
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Creates or empties the file at `path`, writes `marker` (no line end) and
    // keeps the file open for the lines. A file left by an older run may carry
    // wider rights; they are narrowed. When the file cannot be opened, lines are
    // lost until a later check can create it. Called while no other thread
    // writes (start-up), since a failed open closes the file held before.
    void Start(const std::string& path, const char* marker)
    {
        std::lock_guard<std::mutex> hold(m_reopenLock);
        m_path = path;
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, kMode);
        if (fd >= 0)
        {
            ::fchmod(fd, kMode);
            WriteAll(fd, marker, std::strlen(marker));
            __Install(fd);
        }
        else
        {
            const int old = m_fd.exchange(-1);
            if (old >= 0)
                ::close(old);
        }
        m_nextCheckMs.store(NowMs() + kCheckIntervalMs, std::memory_order_relaxed);
    }

    // Appends one whole line. Safe from any thread once Start has run.
    void Append(const char* line, size_t length)
    {
        const int64_t now = NowMs();
        int64_t due = m_nextCheckMs.load(std::memory_order_relaxed);
        // One writer per interval wins the check; the others go straight on.
        if (now >= due && m_nextCheckMs.compare_exchange_strong(due, now + kCheckIntervalMs,
                                                                std::memory_order_relaxed))
            __ReopenIf(false);
        const int fd = m_fd.load(std::memory_order_acquire);
        if (fd < 0)
            return;  // no file: the next check tries to create it
        if (WriteAll(fd, line, length))
            return;
        if (__ReopenIf(true))
            WriteAll(m_fd.load(std::memory_order_acquire), line, length);
    }

    const std::string& Path() const { return m_path; }

private:
    static int64_t NowMs()
    {
        struct timespec ts;
        ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }

    // Opens the path again when the open file is no longer the one it names (or
    // at once with `always`). True when a fresh file is now in place.
    bool __ReopenIf(bool always)
    {
        std::lock_guard<std::mutex> hold(m_reopenLock);
        if (m_path.empty())
            return false;
        const int current = m_fd.load(std::memory_order_relaxed);
        if (!always && current >= 0)
        {
            struct stat named, open;
            if (::stat(m_path.c_str(), &named) == 0 && ::fstat(current, &open) == 0 &&
                named.st_dev == open.st_dev && named.st_ino == open.st_ino)
                return false;
        }
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kMode);
        if (fd < 0)
            return false;
        return __Install(fd);
    }

    // Puts `fd` in place of the open file, under m_reopenLock. The first file
    // publishes its own number; later ones take over that number.
    bool __Install(int fd)
    {
        const int current = m_fd.load(std::memory_order_relaxed);
        if (current < 0)
        {
            m_fd.store(fd, std::memory_order_release);
            return true;
        }
        const bool moved = ::dup3(fd, current, O_CLOEXEC) == current;
        ::close(fd);
        return moved;
    }

    std::atomic<int> m_fd{-1};
    std::atomic<int64_t> m_nextCheckMs{0};
    std::mutex m_reopenLock;  // guards m_path and every change of the open file
    std::string m_path;
};
}  // namespace LogLine
}  // namespace ORLUTIL
