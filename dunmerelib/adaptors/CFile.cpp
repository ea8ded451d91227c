/*
 * Implements CFile over a caller's C FILE with the POSIX ftello, fseeko and ftruncate calls. The
 * constructor records the position it was given as the start and measures the bytes to the end
 * once, and every later position is shifted by that start. With a null file, each operation
 * returns 0 or -1 or does nothing.
 */
#include <unistd.h>

#include <limits>

#include "dunmerelib/FileAdaptors.h"

namespace Dunmere
{
CFile::CFile(std::FILE* wrapped) : file(wrapped), start(0), size(0)
{
    if (file == nullptr)
    {
        return;
    }
    const off_t here = ::ftello(file);
    if (here < 0)
    {
        return;  // not seekable: an empty stream
    }
    start = here;
    // Measuring moves the position to the end, so the seek that follows puts it back where the
    // caller left it.
    if (::fseeko(file, 0, SEEK_END) == 0)
    {
        const off_t end = ::ftello(file);
        // Built at 100 in a 250-byte file, size is 150; an end before the start gives 0.
        size = end > here ? end - here : 0;
    }
    ::fseeko(file, here, SEEK_SET);
}

CFile::~CFile() = default;

unsigned CFile::Read(char* buffer, unsigned length)
{
    if (file == nullptr || buffer == nullptr)
    {
        return 0;
    }
    return static_cast<unsigned>(std::fread(buffer, 1, length, file));
}

std::int64_t CFile::Size()
{
    return size;
}

int CFile::Seek(std::int64_t position)
{
    // Refuses any position whose absolute offset, start plus position, would overflow.
    if (file == nullptr || position < 0 || position > std::numeric_limits<std::int64_t>::max() - start)
    {
        return -1;
    }
    return ::fseeko(file, static_cast<off_t>(start + position), SEEK_SET) == 0 ? 0 : -1;
}

std::int64_t CFile::CurPos()
{
    if (file == nullptr)
    {
        return -1;
    }
    const off_t here = ::ftello(file);
    return here < 0 ? -1 : here - start;
}

void CFile::Reset()
{
    if (file == nullptr)
    {
        return;
    }
    // Clearing the end-of-file and error flags lets reads succeed again after a reset.
    std::clearerr(file);
    ::fseeko(file, static_cast<off_t>(start), SEEK_SET);
}

unsigned CFile::Write(const char* data, unsigned length)
{
    if (file == nullptr || data == nullptr)
    {
        return 0;
    }
    return static_cast<unsigned>(std::fwrite(data, 1, length, file));
}

void CFile::Flush()
{
    if (file != nullptr)
    {
        std::fflush(file);
    }
}

int CFile::Truncate(std::int64_t length)
{
    if (file == nullptr || length < 0 || length > std::numeric_limits<std::int64_t>::max() - start)
    {
        return -1;
    }
    // Buffered writes are flushed before the descriptor is cut, so they cannot land past the new
    // end later.
    if (std::fflush(file) != 0 || ::ftruncate(::fileno(file), static_cast<off_t>(start + length)) != 0)
    {
        return -1;
    }
    size = length;
    return 0;
}
}  // namespace Dunmere
