// CRC-32 of a file, read in pieces so files of any size (beyond 4 GB too) need a bounded buffer.
#include "sorbel/Checksum.h"
#include "sorbel/checksum/Crc32Engine.h"
#include "sorbel/internal/PathText.h"
#include "sorbel/internal/PosixFile.h"

namespace Sorbel
{

unsigned long QMCRC32(const wchar_t* path, unsigned long crc)
{
    std::string utf8;
    if (!Internal::WideToUtf8(path, utf8) || utf8.empty())
        return 0;
    uint32_t c = static_cast<uint32_t>(crc);
    uint64_t total = 0;
    const bool read = Internal::ReadFileInPieces(utf8,
                                                 [&](const unsigned char* data, size_t n)
                                                 {
                                                     c = Internal::Crc32(c, data, n);
                                                     total += n;
                                                 });
    // A partial file's checksum would look valid to the caller.
    return !read || total == 0 ? 0 : c;
}

}  // namespace Sorbel
