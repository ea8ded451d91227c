#pragma once
// The immediate list of a worker queue: entries in fixed blocks, first in,
// first out. Entries never move, since their addresses are the entry handles,
// and the blocks of a batch that has run go to a spare pool that later posts
// take from, so a queue in steady use allocates nothing per post. Not locked
// here: the queue guards the lists and the pool with its own lock.
#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <new>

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

// Fills a fresh entry with a task object.
inline void SetTask(ImmediateItem& entry, ITask* task)
{
    entry.task.store(task, std::memory_order_relaxed);
}

// Fills a fresh entry with a copy of a posted function, built in the entry's
// own room. A copy that throws leaves the entry without a task: it is skipped.
inline void SetCall(ImmediateItem& entry, const boost::function<void()>& fn)
{
    ITask* task = new (entry.call) TaskNS::CInlineCall(fn);
    entry.task.store(task, std::memory_order_relaxed);
}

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
// Takes the task out of `entry` when one of the lists holds it (null when none
// does or it was taken already). The entry stays in place, so the addresses of
// the others stay valid. Caller holds the lists' lock.
inline ITask* ClaimEntry(void* entry, std::initializer_list<CImmediateList*> lists)
{
    ITask* found = nullptr;
    for (CImmediateList* list : lists)
    {
        const bool searched = list->ForEachWhile(
            [&](ImmediateItem& item)
            {
                if (&item != entry)
                    return true;
                found = item.task.exchange(nullptr);
                return false;
            });
        if (!searched)
            break;
    }
    return found;
}

// Releases, unrun, every task still in the lists.
inline void ReleaseUnrun(std::initializer_list<CImmediateList*> lists)
{
    for (CImmediateList* list : lists)
        list->ForEach(
            [](ImmediateItem& item)
            {
                if (ITask* task = item.task.exchange(nullptr))
                    task->Release();
            });
}
}  // namespace TaskDetail
}  // namespace ORLUTIL
