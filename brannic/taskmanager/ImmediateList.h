#pragma once
// The immediate list of a worker queue: entries in fixed blocks, first in,
// first out. Entries never move, since their addresses are the entry handles,
// and the blocks of a batch that has run go to a spare pool that later posts
// take from, so a queue in steady use allocates nothing per post. Not locked
// here: the queue guards the lists and the pool with its own lock.
#include <atomic>
#include <cstddef>

#include "brannic/taskmanager/Task.h"

namespace ORLUTIL
{
namespace TaskDetail
{
// One immediate entry. Its task is claimed with an atomic exchange, by the
// worker to run it or by a cancel to drop it: whoever gets it owns it.
struct ImmediateItem
{
    std::atomic<ITask*> task{nullptr};
    TaskLocation location;
    // Room for the task of a posted function object (PostCall).
    alignas(TaskNS::CInlineCall) unsigned char call[sizeof(TaskNS::CInlineCall)];
};

class CImmediateList
{
public:
    // About 4 KB per block.
    static constexpr size_t kBlockItems = 56;

    struct Block
    {
        Block* next = nullptr;
        size_t used = 0;
        ImmediateItem items[kBlockItems];
    };

    // Spare blocks. Keeps at most kMaxSpare (about 1 MB, a burst of some 14,000
    // posts), so a larger burst does not hold its memory for ever. Blocks freed
    // and allocated again at every burst would cost more than the allocations
    // they save: the heap gives the pages back and faults them in again.
    class Pool
    {
    public:
        static constexpr size_t kMaxSpare = 256;
        Pool() = default;
        ~Pool();
        Pool(const Pool&) = delete;
        Pool& operator=(const Pool&) = delete;
        Block* Take();
        void Give(Block* block);

    private:
        Block* m_spare = nullptr;
        size_t m_count = 0;
    };

    CImmediateList() = default;
    ~CImmediateList();
    CImmediateList(const CImmediateList&) = delete;
    CImmediateList& operator=(const CImmediateList&) = delete;

    // A reading position: the entries from it on have not been taken yet.
    struct Cursor
    {
        Block* block = nullptr;
        size_t index = 0;
    };

    // A fresh entry at the end (its task null until the caller sets it).
    ImmediateItem& Append(Pool& pool);
    bool Empty() const { return m_head == nullptr; }
    void Swap(CImmediateList& other);
    // Moves every block of `other` behind this list's own; `other` is left empty.
    void Splice(CImmediateList& other);

    Cursor Begin() const { return Cursor{m_head, 0}; }
    // The entry at the cursor, moving the cursor past it; null at the end. The
    // list must not gain entries while a cursor walks it.
    static ImmediateItem* Next(Cursor& at)
    {
        while (at.block != nullptr && at.index == at.block->used)
        {
            if (at.block->next == nullptr)
                return nullptr;  // stays on the last block: the end
            at = Cursor{at.block->next, 0};
        }
        return at.block == nullptr ? nullptr : &at.block->items[at.index++];
    }
    static bool AtEnd(Cursor at)
    {
        for (; at.block != nullptr; at = Cursor{at.block->next, 0})
            if (at.index < at.block->used)
                return false;
        return true;
    }
    // Hands every block to the pool and leaves the list empty. The entries'
    // tasks must have been claimed already.
    void Recycle(Pool& pool);

    template <class Fn>
    void ForEach(Fn fn)
    {
        for (Block* b = m_head; b != nullptr; b = b->next)
            for (size_t i = 0; i < b->used; ++i)
                fn(b->items[i]);
    }

    // Runs fn on each entry in order until it returns false; false when it did.
    template <class Fn>
    bool ForEachWhile(Fn fn)
    {
        for (Block* b = m_head; b != nullptr; b = b->next)
            for (size_t i = 0; i < b->used; ++i)
                if (!fn(b->items[i]))
                    return false;
        return true;
    }

private:
    Block* m_head = nullptr;
    Block* m_tail = nullptr;
};
}  // namespace TaskDetail
}  // namespace ORLUTIL
