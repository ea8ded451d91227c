// Pooled pictures: a dropped picture is drawn over again instead of allocated
// anew (a second's queue of them too), one still held is never handed out
// twice, a reused one takes the format asked for, and a picture may outlive
// its pool.
#include <gtest/gtest.h>

#include <set>
#include <vector>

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

TEST(FramePoolTest, ASecondOfQueuedPicturesComesBackWhole)
{
    // The encoder may hold a second of frames while it connects or catches
    // up; all of them are drawn over again afterwards, none allocated anew.
    constexpr int kQueued = 32;
    auto pool = std::make_shared<merrow::FramePool>();
    std::vector<merrow::FramePtr> held;
    std::set<const uint8_t*> first;
    for (int n = 0; n < kQueued; ++n)
    {
        held.push_back(pool->Get(1280, 720, merrow::PixelFormat::I420));
        first.insert(held.back()->pixels.data());
    }
    held.clear();
    std::set<const uint8_t*> second;
    for (int n = 0; n < kQueued; ++n)
    {
        held.push_back(pool->Get(1280, 720, merrow::PixelFormat::I420));
        second.insert(held.back()->pixels.data());
    }
    EXPECT_EQ(second, first);
}

TEST(FramePoolTest, AReusedPictureTakesTheFormatAskedFor)
{
    auto pool = std::make_shared<merrow::FramePool>();
    pool->Get(6, 4).reset();
    auto yuv = pool->Get(5, 3, merrow::PixelFormat::I420);
    EXPECT_EQ(yuv->format, merrow::PixelFormat::I420);
    // 5x3 luma, then two 3x2 chroma planes.
    EXPECT_EQ(yuv->pixels.size(), 15u + 2u * 6u);
    EXPECT_EQ(yuv->Plane(1) - yuv->Plane(0), 15);
    EXPECT_EQ(yuv->Plane(2) - yuv->Plane(1), 6);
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
