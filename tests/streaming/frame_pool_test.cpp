// Pooled pictures: a dropped picture is drawn over again instead of allocated
// anew, one still held is never handed out twice, and a picture may outlive
// its pool.
#include <gtest/gtest.h>

#include "platform/merrow/engine/Frame.h"

namespace
{
TEST(FramePoolTest, DroppedPicturesAreReusedAndHeldOnesNeverShared)
{
    auto pool = std::make_shared<merrow::FramePool>();
    auto first = pool->Get(64, 32);
    const uint8_t* firstPixels = first->pixels.data();
    auto second = pool->Get(64, 32);
    EXPECT_NE(second->pixels.data(), firstPixels);
    first.reset();
    auto third = pool->Get(64, 32);
    EXPECT_EQ(third->pixels.data(), firstPixels);
    EXPECT_EQ(third->pixels.size(), 64u * 32u * 4u);

    // Another size: the reused picture is resized to it.
    third.reset();
    auto resized = pool->Get(16, 8);
    EXPECT_EQ(resized->width, 16);
    EXPECT_EQ(resized->pixels.size(), 16u * 8u * 4u);
}

TEST(FramePoolTest, APictureOutlivesItsPool)
{
    auto pool = std::make_shared<merrow::FramePool>();
    merrow::FramePtr kept = pool->Get(8, 8);
    pool.reset();
    EXPECT_EQ(kept->width, 8);
    kept.reset();  // freed, not returned to a pool that is gone (ASan checks)
}
}  // namespace
