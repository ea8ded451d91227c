#include "sorbel/zip/PkwareCipher.h"

#include "sorbel/Checksum.h"

namespace Sorbel
{
namespace Zip
{

namespace
{

// The cipher needs the bare CRC-32 table step, without the complement that QMCRC32 puts around a
// whole buffer: step(k, b) = ~QMCRC32(&b, 1, ~k). The table is derived once from the library's CRC
// function instead of carrying a second copy of the polynomial.
struct StepTable
{
    std::uint32_t t[256];
    StepTable()
    {
        for (unsigned i = 0; i < 256; i++)
        {
            const unsigned char b = static_cast<unsigned char>(i);
            // step(0, i) is table entry i.
            t[i] = static_cast<std::uint32_t>(~QMCRC32(&b, 1, 0xFFFFFFFFul));
        }
    }
};

const StepTable& Table()
{
    static const StepTable table;
    return table;
}

inline std::uint32_t CrcStep(std::uint32_t crc, unsigned char b)
{
    return Table().t[(crc ^ b) & 0xFF] ^ (crc >> 8);
}

}  // namespace

void CPkwareCipher::Init(const char* password)
{
    keys_[0] = 305419896u;
    keys_[1] = 591751049u;
    keys_[2] = 878082192u;
    if (password == nullptr)
        return;
    for (const char* p = password; *p != 0; ++p) __Update(static_cast<unsigned char>(*p));
}

void CPkwareCipher::__Update(unsigned char c)
{
    keys_[0] = CrcStep(keys_[0], c);
    keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134775813u + 1u;
    keys_[2] = CrcStep(keys_[2], static_cast<unsigned char>(keys_[1] >> 24));
}

void CPkwareCipher::Decrypt(unsigned char* data, std::size_t n)
{
    for (std::size_t i = 0; i < n; i++)
    {
        const unsigned char c = static_cast<unsigned char>(data[i] ^ __StreamByte());
        __Update(c);
        data[i] = c;
    }
}

void CPkwareCipher::Encrypt(const unsigned char* in, unsigned char* out, std::size_t n)
{
    for (std::size_t i = 0; i < n; i++)
    {
        const unsigned char plain = in[i];
        const unsigned char k = __StreamByte();
        __Update(plain);
        out[i] = static_cast<unsigned char>(plain ^ k);
    }
}

}  // namespace Zip
}  // namespace Sorbel
