/*
 * Wraps one POSIX descriptor per CPosixFile, opened either for reading or as a temporary file next
 * to a destination. Reads and writes loop over the raw calls, retrying EINTR and short transfers.
 * Writing follows CreateTempBeside, WriteAll, CommitTemp: the commit syncs, closes and renames
 * over the final path, and a temporary file that was not committed is unlinked by the destructor
 * or by the next CreateTempBeside.
 */
#include "sorbel/internal/PosixFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sorbel/internal/SystemRandom.h"

namespace Sorbel
{
namespace Internal
{

bool WriteAllFd(int fd, const void* buf, std::size_t n)
{
    const auto* p = static_cast<const unsigned char*>(buf);
    while (n > 0)
    {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        // A write of zero bytes while n > 0 counts as failure, so the loop cannot spin without
        // progress.
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

ssize_t ReadSomeFd(int fd, void* buf, std::size_t n)
{
    ssize_t r;
    do
    {
        r = ::read(fd, buf, n);
    } while (r < 0 && errno == EINTR);
    return r;
}

CPosixFile::~CPosixFile()
{
    // An uncommitted temporary file is removed here, so a failed write leaves the final path
    // untouched.
    Close();
    __DiscardTemp();
}

bool CPosixFile::OpenRead(const std::string& path)
{
    Close();
    if (path.empty())
        return false;
    do
    {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    return fd_ >= 0;
}

bool CPosixFile::CreateTempBeside(const std::string& finalPath)
{
    Close();
    __DiscardTemp();
    if (finalPath.empty())
        return false;
    // open() with mode 0666 lets the umask decide the permissions, as for any file the user creates;
    // O_EXCL with a random suffix keeps a stale or planted name from being reused.
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        // Six random bytes become twelve hex digits after ".tmp"; only a name clash (EEXIST) leads
        // to another of the 16 attempts.
        unsigned char rnd[6];
        if (!FillRandom(rnd, sizeof rnd))
            return false;
        static const char kHex[] = "0123456789abcdef";
        std::string name = finalPath + ".tmp";
        for (unsigned char b : rnd)
        {
            name.push_back(kHex[b >> 4]);
            name.push_back(kHex[b & 15]);
        }
        do
        {
            fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ >= 0)
        {
            tempPath_ = name;
            finalPath_ = finalPath;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool CPosixFile::Size(uint64_t& size) const
{
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

long long CPosixFile::ReadSome(void* buf, size_t cap)
{
    return ReadSomeFd(fd_, buf, cap);
}

bool CPosixFile::ReadAll(void* buf, size_t len)
{
    auto* p = static_cast<unsigned char*>(buf);
    while (len > 0)
    {
        const long long r = ReadSome(p, len);
        // Zero means the file ended before len bytes, so a short file fails instead of leaving the
        // buffer partly filled.
        if (r <= 0)
            return false;
        p += r;
        len -= static_cast<size_t>(r);
    }
    return true;
}

bool CPosixFile::WriteAll(const void* buf, size_t len)
{
    return WriteAllFd(fd_, buf, len);
}

bool CPosixFile::CommitTemp()
{
    if (fd_ < 0 || tempPath_.empty())
        return false;
    // fsync comes before rename so the data is on disk under the new name; close runs even when
    // fsync failed, and both results count.
    bool ok = ::fsync(fd_) == 0;
    ok = (::close(fd_) == 0) && ok;
    fd_ = -1;
    if (ok && ::rename(tempPath_.c_str(), finalPath_.c_str()) == 0)
    {
        // Clearing tempPath_ keeps the destructor from unlinking the file, which now has the final
        // name.
        tempPath_.clear();
        return true;
    }
    // On failure the descriptor is already closed, and the temporary file is removed here.
    __DiscardTemp();
    return false;
}

void CPosixFile::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void CPosixFile::__DiscardTemp()
{
    if (!tempPath_.empty())
        ::unlink(tempPath_.c_str());
    tempPath_.clear();
}

}  // namespace Internal
}  // namespace Sorbel
