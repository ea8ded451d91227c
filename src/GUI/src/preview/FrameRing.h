#pragma once
// Five picture slots between one writer thread (the streaming engine) and one
// reader thread (the GUI), without a lock. The writer never touches the slot
// the reader showed last; the reader never touches the slot the writer claimed
// last, so the two sides are always on different slots. Indexes are published
// with release/acquire, which hands each slot's pixels over with its index.
#include <atomic>
#include <cstdint>
#include <vector>

namespace HoskUI
{

class CFrameRing
{
public:
    static constexpr int kSlots = 5;
    static constexpr int kMaxSide = 8192;

    struct Slot
    {
        std::vector<unsigned char> pixels;  // width * 4 bytes a row, rows packed
        int width = 0;
        int height = 0;
    };

    enum class Put
    {
        Refused,  // not a picture we take (see Write)
        Dropped,  // the ring is full; the frames already waiting stay
        Stored,
    };

    // Writer thread. Refuses a null picture, a height <= 0, a row length that is
    // zero or not a multiple of 4, and anything wider or taller than kMaxSide.
    // `wake` becomes true when the reader should be told that a frame is waiting
    // (once until the reader calls Next again).
    Put Write(const void* pixels, unsigned bytesPerRow, int height, bool* wake = nullptr);
    // Writer thread (any thread may ask): whether a Write would store.
    bool CanAccept() const;

    // Reader thread. The newest complete frame that has not been shown yet, or
    // null; the slot stays the reader's until the next call of Next or Reset.
    // Frames older than the returned one are skipped.
    const Slot* Next();
    // Reader thread: the wake is taken without reading (the reader cannot show
    // frames now and will call Next when it can).
    void AcknowledgeWake() { m_wakePending.store(false, std::memory_order_release); }
    // Reader thread: back to empty. The writer may be in the middle of a frame;
    // the ring starts again at slot 0 with the writer's next frame.
    void Reset();

    // For tests and logs.
    int WriteIndex() const { return m_write.load(std::memory_order_acquire); }
    int ReadIndex() const { return m_read.load(std::memory_order_acquire); }

private:
    static int After(int index) { return static_cast<int>((static_cast<unsigned>(index) + 1u) % kSlots); }
    // "Nothing shown yet" counts as the last slot: the writer then fills slots
    // 0-3 and waits, so the reader can take any of them however late it comes.
    static int Shown(int read) { return read < 0 ? kSlots - 1 : read; }

    Slot m_slots[kSlots];
    std::atomic<int> m_write{-1};  // stored only by the writer
    std::atomic<int> m_read{-1};   // stored only by the reader
    // Set by Reset, cleared by the writer when it starts again from slot 0;
    // while set the reader shows nothing.
    std::atomic<bool> m_restart{false};
    std::atomic<bool> m_wakePending{false};
};

}  // namespace HoskUI
