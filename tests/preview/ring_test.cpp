// The frame ring on its own (no Qt), including a writer and a reader at full
// speed; the program also runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "src/GUI/src/preview/FrameRing.h"

using HoskUI::CFrameRing;

namespace
{
// A width x height picture whose every byte is `fill`.
std::vector<unsigned char> Picture(int width, int height, unsigned char fill)
{
    // Each pixel takes four bytes, so a 3 x 2 picture is 24 bytes. The cast to size_t makes the
    // product be computed in size_t rather than int.
    return std::vector<unsigned char>(static_cast<size_t>(width) * 4 * height, fill);
}

// bytesPerRow is passed as width * 4, which makes rows whole pixels with no padding; a 2-wide
// picture gives 8.
CFrameRing::Put Put(CFrameRing& ring, int width, int height, unsigned char fill)
{
    const auto pixels = Picture(width, height, fill);
    return ring.Write(pixels.data(), static_cast<unsigned>(width) * 4, height);
}

// Checking every byte catches a slot holding parts of two frames. An empty pixels vector counts as
// uniform because the loop never runs.
bool Uniform(const CFrameRing::Slot& slot, unsigned char fill)
{
    for (unsigned char b : slot.pixels)
        if (b != fill)
            return false;
    return true;
}
}  // namespace

TEST(FrameRingTest, RefusesPicturesItCannotHold)
{
    struct Case
    {
        const char* what;
        bool nullPixels;
        unsigned bytesPerRow;
        int height;
        bool stored;
    };
    // The rows test the limits from both sides: 8192 pixels wide or tall is stored and 8193 is
    // refused. A row of 18 bytes is refused because 18 is not a multiple of four.
    const Case cases[] = {
        {"null pixels", true, 16, 4, false},
        {"height 0", false, 16, 0, false},
        {"negative height", false, 16, -3, false},
        {"empty rows", false, 0, 4, false},
        {"row not whole pixels", false, 18, 4, false},
        {"wider than 8192", false, 8193 * 4, 1, false},
        {"taller than 8192", false, 4, 8193, false},
        {"8192 wide", false, 8192 * 4, 1, true},
        {"8192 tall", false, 4, 8192, true},
        {"ordinary", false, 640 * 4, 2, true},
    };
    for (const Case& c : cases)
    {
        CFrameRing ring;
        // A height of zero or less is replaced by 1 for the buffer size, so the vector never gets
        // a negative count turned into a huge size_t. With 16 bytes a row and height -3, the
        // buffer is 16 bytes.
        std::vector<unsigned char> pixels(c.bytesPerRow * static_cast<size_t>(c.height > 0 ? c.height : 1), 7);
        const auto put = ring.Write(c.nullPixels ? nullptr : pixels.data(), c.bytesPerRow, c.height);
        EXPECT_EQ(put, c.stored ? CFrameRing::Put::Stored : CFrameRing::Put::Refused) << c.what;
        // A stored picture always lands in slot 0 of a fresh ring, and a refused one leaves the
        // write index at -1.
        EXPECT_EQ(ring.WriteIndex(), c.stored ? 0 : -1) << c.what;
    }
}

TEST(FrameRingTest, FirstFrameShownOnlyAfterASecondArrives)
{
    CFrameRing ring;
    EXPECT_TRUE(ring.CanAccept());
    EXPECT_EQ(ring.Next(), nullptr);
    // A 3 x 2 picture of byte 10 goes into slot 0.
    ASSERT_EQ(Put(ring, 3, 2, 10), CFrameRing::Put::Stored);
    EXPECT_EQ(ring.WriteIndex(), 0);
    EXPECT_EQ(ring.Next(), nullptr);  // slot 0 is the one being written last
    ASSERT_EQ(Put(ring, 3, 2, 20), CFrameRing::Put::Stored);
    const CFrameRing::Slot* shown = ring.Next();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(ring.ReadIndex(), 0);
    EXPECT_EQ(shown->width, 3);
    EXPECT_EQ(shown->height, 2);
    EXPECT_TRUE(Uniform(*shown, 10));
    EXPECT_EQ(ring.Next(), nullptr);  // nothing newer is complete
}

TEST(FrameRingTest, FullRingDropsNewestAndKeepsWaitingFrames)
{
    CFrameRing ring;
    // Nothing is read between these four writes, so they take slots 0 to 3 with fills 0 to 3.
    for (unsigned char i = 0; i < 4; ++i)
        ASSERT_EQ(Put(ring, 2, 2, i), CFrameRing::Put::Stored) << int(i);
    EXPECT_FALSE(ring.CanAccept());
    EXPECT_EQ(Put(ring, 2, 2, 99), CFrameRing::Put::Dropped);
    EXPECT_EQ(ring.WriteIndex(), 3);
    // The reader takes the newest complete frame (slot 2) and frees the older ones.
    const CFrameRing::Slot* shown = ring.Next();
    ASSERT_NE(shown, nullptr);
    // Slot 3 was written last, so slot 2 is the newest one the reader may take. Taking it also
    // frees slots 0 and 1.
    EXPECT_EQ(ring.ReadIndex(), 2);
    EXPECT_TRUE(Uniform(*shown, 2));
    EXPECT_TRUE(ring.CanAccept());
    for (unsigned char i = 4; i < 7; ++i)
        ASSERT_EQ(Put(ring, 2, 2, i), CFrameRing::Put::Stored) << int(i);  // slots 4, 0, 1
    EXPECT_EQ(Put(ring, 2, 2, 99), CFrameRing::Put::Dropped);           // slot 2 is shown
    shown = ring.Next();
    ASSERT_NE(shown, nullptr);
    // Writes 4, 5 and 6 went to slots 4, 0 and 1. Slot 1 was written last, so the newest complete
    // frame is slot 0, which holds fill 5.
    EXPECT_EQ(ring.ReadIndex(), 0);
    EXPECT_TRUE(Uniform(*shown, 5));
}

TEST(FrameRingTest, SizeChangeReallocatesOnlyTheSlotWritten)
{
    CFrameRing ring;
    ASSERT_EQ(Put(ring, 4, 4, 1), CFrameRing::Put::Stored);  // slot 0
    ASSERT_EQ(Put(ring, 8, 2, 2), CFrameRing::Put::Stored);  // slot 1, new size
    ASSERT_EQ(Put(ring, 8, 2, 3), CFrameRing::Put::Stored);  // slot 2
    const CFrameRing::Slot* shown = ring.Next();             // slot 1
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->width, 8);
    EXPECT_EQ(shown->height, 2);
    // 8 wide x 4 bytes x 2 high is 64 bytes, so slot 1 was resized to its new picture.
    EXPECT_EQ(shown->pixels.size(), 8u * 4 * 2);
    EXPECT_TRUE(Uniform(*shown, 2));
    ASSERT_EQ(Put(ring, 8, 2, 4), CFrameRing::Put::Stored);  // slot 3
    shown = ring.Next();                                      // slot 2, still 8 x 2
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->width, 8);
    EXPECT_TRUE(Uniform(*shown, 3));
    // Slot 0 holds the first size until the writer comes round to it.
    for (unsigned char i = 5; i < 8; ++i)
        ASSERT_EQ(Put(ring, 1, 1, i), CFrameRing::Put::Stored) << int(i);  // slots 4, 0, 1
    // Fills 5, 6 and 7 went to slots 4, 0 and 1. Slot 0 is the newest complete slot, and its
    // single pixel holds 4 bytes of fill 6.
    shown = ring.Next();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(ring.ReadIndex(), 0);
    EXPECT_EQ(shown->width, 1);
    EXPECT_EQ(shown->height, 1);
    EXPECT_EQ(shown->pixels.size(), 4u);
    EXPECT_TRUE(Uniform(*shown, 6));
}

TEST(FrameRingTest, ResetEmptiesAndStartsAgainAtSlotZero)
{
    CFrameRing ring;
    for (unsigned char i = 0; i < 4; ++i)
        ASSERT_EQ(Put(ring, 2, 1, i), CFrameRing::Put::Stored);
    ASSERT_NE(ring.Next(), nullptr);
    // The reset comes after a read, so a slot being shown is emptied as well.
    ring.Reset();
    EXPECT_EQ(ring.ReadIndex(), -1);
    EXPECT_TRUE(ring.CanAccept());
    EXPECT_EQ(ring.Next(), nullptr);
    ASSERT_EQ(Put(ring, 2, 1, 50), CFrameRing::Put::Stored);
    EXPECT_EQ(ring.WriteIndex(), 0);
    EXPECT_EQ(ring.Next(), nullptr);
    ASSERT_EQ(Put(ring, 2, 1, 51), CFrameRing::Put::Stored);
    const CFrameRing::Slot* shown = ring.Next();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(Uniform(*shown, 50));  // nothing from before the reset
}

TEST(FrameRingTest, WakesTheReaderOnceUntilItLooks)
{
    CFrameRing ring;
    const auto pixels = Picture(2, 2, 1);
    bool wake = false;
    ring.Write(pixels.data(), 8, 2, &wake);
    EXPECT_TRUE(wake);
    ring.Write(pixels.data(), 8, 2, &wake);
    EXPECT_FALSE(wake);  // one wake is already on its way
    // Reading clears the pending wake, so the next write asks for a wake again.
    ring.Next();
    ring.Write(pixels.data(), 8, 2, &wake);
    EXPECT_TRUE(wake);
    // Acknowledging the wake re-arms it the same way reading does.
    ring.AcknowledgeWake();
    ring.Write(pixels.data(), 8, 2, &wake);
    EXPECT_TRUE(wake);
    // A refused write never asks for a wake.
    ring.Write(nullptr, 8, 2, &wake);
    EXPECT_FALSE(wake);
}

// Writer and reader at full speed; the reader empties the ring now and then.
// Every frame is one byte value throughout with the frame's number in its first
// four bytes: a torn frame or one shown out of order is a fault.
TEST(FrameRingTest, WriterAndReaderAtFullSpeedWithResets)
{
    CFrameRing ring;
    constexpr int kWidth = 64, kHeight = 16;
    std::atomic<bool> done{false};
    std::atomic<uint32_t> written{0};
    std::thread writer(
        [&]
        {
            // The buffer is 64 x 4 x 16 = 4096 bytes. Half-height frames use only its first 2048
            // bytes.
            std::vector<unsigned char> pixels(kWidth * 4 * kHeight);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            for (uint32_t n = 1; !done.load() && std::chrono::steady_clock::now() < until; ++n)
            {
                // Every byte is set to the low byte of n, and then n itself goes into the first
                // four bytes. The reader checks the bytes after the first four against that low
                // byte.
                std::memset(pixels.data(), static_cast<unsigned char>(n), pixels.size());
                std::memcpy(pixels.data(), &n, sizeof n);
                // The size alternates now and then, so slots are reallocated too.
                const int height = (n / 1000) % 2 ? kHeight : kHeight / 2;
                if (ring.Write(pixels.data(), kWidth * 4, height) == CFrameRing::Put::Stored)
                    written.fetch_add(1);
            }
        });

    int shown = 0, resets = 0, faults = 0;
    uint32_t last = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (shown < 5000 && std::chrono::steady_clock::now() < until)
    {
        const CFrameRing::Slot* slot = ring.Next();
        if (!slot)
        {
            std::this_thread::yield();
            continue;
        }
        ++shown;
        uint32_t n = 0;
        std::memcpy(&n, slot->pixels.data(), sizeof n);
        // n only grows on the writer's side, even across resets, so any frame shown after a newer
        // one is a fault.
        const bool ordered = n > last;
        // The size must match width x 4 x height, so a slot left at its old size with new
        // dimensions also counts as a fault.
        bool whole = slot->pixels.size() == static_cast<size_t>(slot->width) * 4 * slot->height;
        for (size_t i = sizeof n; whole && i < slot->pixels.size(); ++i)
            whole = slot->pixels[i] == static_cast<unsigned char>(n);
        if (!ordered || !whole)
            ++faults;
        last = n;
        // Every third frame shown, the reader resets the ring while the writer keeps writing.
        if (shown % 3 == 0)
        {
            ring.Reset();
            ++resets;
        }
    }
    done = true;
    writer.join();
    EXPECT_EQ(faults, 0);
    // Reaching only a few frames shown points to a stalled ring, so the message reports how many
    // frames were stored.
    EXPECT_GE(shown, 1000) << "written " << written.load();
    EXPECT_GT(resets, 0);
}
