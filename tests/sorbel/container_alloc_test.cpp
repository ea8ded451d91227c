// Own program: it replaces the array allocation operators to see the sizes the container reader
// asks for, so damaged headers are shown to be refused before any large allocation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "sorbel/Container.h"

namespace
{
// Holds the largest size any array new has asked for since the last reset.
std::atomic<size_t> g_largestArray{0};

void* Allocate(size_t n)
{
    size_t seen = g_largestArray.load();
    // On failure compare_exchange_weak reloads seen, so the loop ends once the stored value is at
    // least n.
    while (n > seen && !g_largestArray.compare_exchange_weak(seen, n))
    {
    }
    // Zero-size requests get one byte, since malloc(0) may return null and would make the throwing
    // form throw.
    return std::malloc(n ? n : 1);
}
}  // namespace

void* operator new[](size_t n)
{
    if (void* p = Allocate(n))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept
{
    return Allocate(n);
}
// Allocate uses malloc, so every array delete form must release with free.
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

namespace
{

using Bytes = std::vector<unsigned char>;

// Writes v as four little-endian bytes at off. at() throws when the field runs past the buffer.
void SetField(Bytes& c, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i) c.at(off + i) = static_cast<unsigned char>(v >> (8 * i));
}

TEST(SorbelContainerAlloc, DamagedHeadersNeverAskForLargeBuffers)
{
    const std::string text(3000, 'x');
    unsigned char* packed = nullptr;
    int packedLen = 0;
    ASSERT_TRUE(Sorbel::CompressAndTEAEncrypt(reinterpret_cast<const unsigned char*>(text.data()),
                                              static_cast<int>(text.size()), &packed, &packedLen));
    const Bytes good(packed, packed + packedLen);
    delete[] packed;

    struct Case
    {
        const char* why;
        Bytes data;
    };
    std::vector<Case> cases;
    Bytes tiny(20, 0);
    // The field at offset 0 is filled with a fixed value, and the two length fields are set to
    // their maximum.
    SetField(tiny, 0, 0xE3C5540Au);
    SetField(tiny, 4, 0xFFFFFFFFu);
    SetField(tiny, 8, 0xFFFFFFFFu);
    cases.push_back({"20-byte header with huge lengths", tiny});
    Bytes hugePlain = good;
    // Each damaged copy changes one length field of the valid container, labeled by its case.
    SetField(hugePlain, 4, 0x7FFFFFF0u);
    cases.push_back({"huge uncompressed length", hugePlain});
    Bytes hugeComp = good;
    SetField(hugeComp, 8, 0x7FFFFFF0u);
    cases.push_back({"huge compressed length", hugeComp});

    // Whatever the reader prints while refusing is captured and then discarded.
    testing::internal::CaptureStdout();
    for (const Case& c : cases)
    {
        g_largestArray = 0;
        unsigned char* out = nullptr;
        EXPECT_FALSE(
            Sorbel::TEADecryptAndUncompress(c.data.data(), static_cast<int>(c.data.size()), &out, nullptr))
            << c.why;
        // No refused container may cause an array request above 64 KiB.
        EXPECT_LE(g_largestArray.load(), size_t(1) << 16) << c.why;
    }
    testing::internal::GetCapturedStdout();
}

}  // namespace
