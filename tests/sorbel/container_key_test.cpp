// Alone in its program: the container key setting is read once per process, on first use.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "sorbel/Container.h"
#include "sorbel/container/ContainerKey.h"

namespace
{

TEST(SorbelContainerKey, SettingReplacesTheBuiltInKey)
{
    ASSERT_EQ(0, ::setenv("SORBEL_CONTAINER_KEY", "0123456789abcdefEXTRA", 1));
    EXPECT_EQ(0, std::memcmp("0123456789abcdef", Sorbel::Internal::ContainerKey(), 16));

    const std::string text = "<resources><string name=\"a\">b</string></resources>";
    unsigned char* packed = nullptr;
    int packedLen = 0;
    ASSERT_TRUE(Sorbel::CompressAndTEAEncrypt(reinterpret_cast<const unsigned char*>(text.data()),
                                              static_cast<int>(text.size()), &packed, &packedLen));
    unsigned char* back = nullptr;
    int backLen = 0;
    ASSERT_TRUE(Sorbel::TEADecryptAndUncompress(packed, packedLen, &back, &backLen));
    EXPECT_EQ(text, std::string(reinterpret_cast<char*>(back), static_cast<size_t>(backLen)));
    delete[] back;
    delete[] packed;

    // Changing the variable later has no effect: one key per process.
    ASSERT_EQ(0, ::setenv("SORBEL_CONTAINER_KEY", "ffffffffffffffff", 1));
    EXPECT_EQ(0, std::memcmp("0123456789abcdef", Sorbel::Internal::ContainerKey(), 16));
}

}  // namespace
