// CRC-32 of a file, read in pieces so files of any size (beyond 4 GB too) need a bounded buffer.
#include <memory>
#include <new>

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
    Internal::CPosixFile file;
    if (!file.OpenRead(utf8))
        return 0;
    constexpr size_t kChunk = 1 << 16;
    std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[kChunk]);
    if (!buf)
        return 0;
    uint32_t c = static_cast<uint32_t>(crc);
    uint64_t total = 0;
    for (;;)
    {
        const long long r = file.ReadSome(buf.get(), kChunk);
        if (r < 0)
            return 0;  // a partial file's checksum would look valid to the caller
        if (r == 0)
            break;
        c = Internal::Crc32(c, buf.get(), static_cast<size_t>(r));
        total += static_cast<uint64_t>(r);
    }
    return total == 0 ? 0 : c;
}

}  // namespace Sorbel
