// The container reader: any bytes offered as a packed document. What it
// unpacks must pack and unpack back to the same bytes; and the input itself,
// packed, must come back unchanged.
//
// Input: one mode byte, then
//   even: the container bytes as they stand;
//   odd:  a 32-bit unpacked length, a 32-bit CRC and a compressed stream, which
//         are wrapped here into a container with the right header and cipher,
//         so mutations reach the inflating step and the size and CRC checks
//         instead of dying at the cipher.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "sorbel/Cipher.h"
#include "sorbel/Container.h"
#include "sorbel/container/ContainerFormat.h"
#include "sorbel/container/ContainerKey.h"

namespace
{
using Buffer = std::unique_ptr<unsigned char[]>;

// Packs and unpacks; aborts when the bytes do not come back. Inputs the packer
// refuses (too short) are skipped.
void RoundTrip(const unsigned char* in, int len)
{
    unsigned char* packed = nullptr;
    int packedLen = 0;
    if (!Sorbel::CompressAndTEAEncrypt(in, len, &packed, &packedLen))
        return;
    Buffer packedOwner(packed);
    unsigned char* back = nullptr;
    int backLen = 0;
    if (!Sorbel::TEADecryptAndUncompress(packed, packedLen, &back, &backLen))
        std::abort();
    Buffer backOwner(back);
    if (backLen != len || (len != 0 && std::memcmp(back, in, static_cast<size_t>(len)) != 0))
        std::abort();
}

void Store32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Header and enciphered stream around [plainLen][crc][stream].
std::vector<unsigned char> Wrap(const unsigned char* data, size_t size)
{
    if (size < 9)
        return {};
    const int streamLen = static_cast<int>(size - 8);
    std::vector<unsigned char> out(Sorbel::Internal::kContainerHeaderSize +
                                   static_cast<size_t>(Sorbel::TEAEncryptLen(streamLen)));
    Store32(out.data(), Sorbel::Internal::kContainerMagic);
    std::memcpy(out.data() + 4, data, 4);
    Store32(out.data() + 8, static_cast<uint32_t>(streamLen));
    std::memcpy(out.data() + 12, data + 4, 4);
    int outLen = static_cast<int>(out.size()) - Sorbel::Internal::kContainerHeaderSize;
    if (Sorbel::TEAEncrypt(data + 8, streamLen, Sorbel::Internal::ContainerKey(),
                           out.data() + Sorbel::Internal::kContainerHeaderSize, &outLen) != 1)
        std::abort();
    return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    std::srand(1);  // the cipher's pad bytes, so a run can be repeated
    std::vector<unsigned char> input;
    if (data[0] & 1)
        input = Wrap(data + 1, size - 1);
    else
        input.assign(data + 1, data + size);

    const int len = static_cast<int>(input.size());
    unsigned char* out = nullptr;
    int outLen = -1;
    if (Sorbel::TEADecryptAndUncompress(input.data(), len, &out, &outLen))
    {
        Buffer owner(out);
        if (outLen <= 0 || out == nullptr)
            std::abort();
        RoundTrip(out, outLen);
    }
    else if (out != nullptr || outLen != -1)
    {
        std::abort();  // a refusal leaves the outputs untouched
    }
    RoundTrip(input.data(), len);
    return 0;
}
