#include "sorbel/Checksum.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

const unsigned char* U(const char* s)
{
    return reinterpret_cast<const unsigned char*>(s);
}

TEST(SorbelCrc32, CheckValue)
{
    EXPECT_EQ(0xCBF43926ul, Sorbel::QMCRC32(U("123456789"), 9, 0));
}
}  // namespace
