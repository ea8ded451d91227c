#include "src/GUI/src/preview/FrameRing.h"

#include <cstring>

namespace HoskUI
{

CFrameRing::Put CFrameRing::Write(const void* pixels, unsigned bytesPerRow, int height, bool* wake)
{
    if (wake)
        *wake = false;
    if (!pixels || height <= 0 || height > kMaxSide || bytesPerRow == 0 || bytesPerRow % 4 != 0 ||
        bytesPerRow / 4 > static_cast<unsigned>(kMaxSide))
        return Put::Refused;

    int write = m_write.load(std::memory_order_relaxed);
    if (m_restart.load(std::memory_order_acquire))
    {
        // The reader emptied the ring: it no longer looks at any slot until the
        // flag is gone, so starting over from slot 0 is safe.
        write = -1;
        m_write.store(-1, std::memory_order_release);
        m_restart.store(false, std::memory_order_release);
    }
    const int next = After(write);
    if (next == Shown(m_read.load(std::memory_order_acquire)))
        return Put::Dropped;

    // Claim the slot before touching it: the reader leaves the claimed slot alone.
    m_write.store(next, std::memory_order_release);
    Slot& slot = m_slots[next];
    const int width = static_cast<int>(bytesPerRow / 4);
    const size_t bytes = static_cast<size_t>(bytesPerRow) * static_cast<size_t>(height);
    if (slot.width != width || slot.height != height)
    {
        std::vector<unsigned char>(bytes).swap(slot.pixels);
        slot.width = width;
        slot.height = height;
    }
    std::memcpy(slot.pixels.data(), pixels, bytes);

    if (wake && !m_wakePending.exchange(true, std::memory_order_acq_rel))
        *wake = true;
    return Put::Stored;
}

bool CFrameRing::CanAccept() const
{
    if (m_restart.load(std::memory_order_acquire))
        return true;
    return After(m_write.load(std::memory_order_acquire)) != Shown(m_read.load(std::memory_order_acquire));
}

const CFrameRing::Slot* CFrameRing::Next()
{
    m_wakePending.store(false, std::memory_order_release);
    if (m_restart.load(std::memory_order_acquire))
        return nullptr;
    const int write = m_write.load(std::memory_order_acquire);
    const int read = Shown(m_read.load(std::memory_order_relaxed));
    if (write < 0 || After(read) == write)
        return nullptr;
    // Every slot from After(read) up to the one before `write` is complete: the
    // writer claimed a later slot only after it had filled them. It cannot come
    // back to them before `read` moves, so the newest of them is ours to read.
    const int newest = (write + kSlots - 1) % kSlots;
    m_read.store(newest, std::memory_order_release);
    return &m_slots[newest];
}

void CFrameRing::Reset()
{
    m_read.store(-1, std::memory_order_release);
    m_restart.store(true, std::memory_order_release);
}

}  // namespace HoskUI
