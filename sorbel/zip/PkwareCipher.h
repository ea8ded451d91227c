#pragma once
// Traditional PKWARE encryption of zip entries (three 32-bit keys updated with CRC-32 table steps).
// Weak by today's standards; it is here because archives and tools still use it.
#include <cstddef>
#include <cstdint>

namespace Sorbel
{
namespace Zip
{

class CPkwareCipher
{
public:
    // Starts the keys and feeds them the password's bytes (null or empty: no updates).
    void Init(const char* password);
    // Deciphers in place.
    void Decrypt(unsigned char* data, std::size_t n);
    // Enciphers `n` bytes from `in` into `out` (may be the same buffer).
    void Encrypt(const unsigned char* in, unsigned char* out, std::size_t n);

private:
    unsigned char __StreamByte() const
    {
        const unsigned temp = (keys_[2] | 2u) & 0xFFFFu;
        return static_cast<unsigned char>((temp * (temp ^ 1u)) >> 8);
    }
    void __Update(unsigned char c);

    std::uint32_t keys_[3] = {0, 0, 0};
};

}  // namespace Zip
}  // namespace Sorbel
