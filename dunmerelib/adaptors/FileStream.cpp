/*
 * Adapts a caller's std::fstream to the library's stream calls, measuring every position from
 * where the stream stood when it was wrapped. The constructor records that point as start and the
 * bytes after it as size, then returns to it. Seek, CurPos and Reset all add or subtract start, so
 * a stream handed over at byte 100 of a 1000-byte file reports size 900, and Seek(50) reads from
 * byte 150.
 */
#include <limits>

#include "dunmerelib/FileAdaptors.h"

namespace Dunmere
{
FileStream::FileStream(std::fstream& wrapped) : stream(&wrapped), start(0), size(0)
{
    const std::streamoff here = stream->tellg();
    if (here < 0)
    {
        return;  // failed or unseekable stream: an empty one
    }
    start = here;
    stream->seekg(0, std::ios::end);
    const std::streamoff end = stream->tellg();
    size = end > here ? end - here : 0;
    // Flags left by the measuring seeks are cleared so that the seek back to start takes effect.
    stream->clear();
    stream->seekg(here);
}

FileStream::~FileStream() = default;

unsigned FileStream::Read(char* buffer, unsigned length)
{
    if (buffer == nullptr)
    {
        return 0;
    }
    stream->read(buffer, length);
    return static_cast<unsigned>(stream->gcount());
}

std::int64_t FileStream::Size()
{
    return size;
}

int FileStream::Seek(std::int64_t position)
{
    if (position < 0 || position > std::numeric_limits<std::int64_t>::max() - start)
    {
        return -1;
    }
    stream->seekg(static_cast<std::streamoff>(start + position));
    return stream->fail() ? -1 : 0;
}

std::int64_t FileStream::CurPos()
{
    const std::streamoff here = stream->tellg();
    return here < 0 ? -1 : here - start;
}

void FileStream::Reset()
{
    stream->clear();
    stream->seekg(static_cast<std::streamoff>(start));
}

unsigned FileStream::Write(const char* data, unsigned length)
{
    if (data == nullptr)
    {
        return 0;
    }
    stream->write(data, length);
    // On failure the unsigned cast of -1 is larger than any length, and callers such as the
    // download sink treat that as an error.
    return stream->fail() ? static_cast<unsigned>(-1) : length;
}

void FileStream::Flush()
{
    stream->flush();
}
}  // namespace Dunmere
