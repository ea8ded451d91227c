/*
 * Links the blocks of one list in a chain from m_head to m_tail and moves whole blocks between
 * lists and a capped spare pool, so appending never copies an entry.
 */
#include "brannic/taskmanager/ImmediateList.h"

#include <utility>

namespace ORLUTIL
{
namespace TaskDetail
{
CImmediateList::Pool::~Pool()
{
    while (m_spare != nullptr)
        delete std::exchange(m_spare, m_spare->next);
}

CImmediateList::Block* CImmediateList::Pool::Take()
{
    if (m_spare == nullptr)
        return new Block();
    Block* block = std::exchange(m_spare, m_spare->next);
    --m_count;
    // A spare block still carries its old link and fill count; resetting them makes it start as an
    // empty last block.
    block->next = nullptr;
    block->used = 0;
    return block;
}

void CImmediateList::Pool::Give(Block* block)
{
    if (m_count >= kMaxSpare)
    {
        delete block;
        return;
    }
    block->next = m_spare;
    m_spare = block;
    ++m_count;
}

CImmediateList::~CImmediateList()
{
    while (m_head != nullptr)
        delete std::exchange(m_head, m_head->next);
}

ImmediateItem& CImmediateList::Append(Pool& pool)
{
    // A full tail (56 entries) or an empty list starts a new block.
    if (m_tail == nullptr || m_tail->used == kBlockItems)
    {
        Block* block = pool.Take();
        (m_tail == nullptr ? m_head : m_tail->next) = block;
        m_tail = block;
    }
    ImmediateItem& item = m_tail->items[m_tail->used++];
    item.task.store(nullptr, std::memory_order_relaxed);
    return item;
}

void CImmediateList::Swap(CImmediateList& other)
{
    std::swap(m_head, other.m_head);
    std::swap(m_tail, other.m_tail);
}

void CImmediateList::Splice(CImmediateList& other)
{
    if (other.m_head == nullptr)
        return;
    (m_tail == nullptr ? m_head : m_tail->next) = other.m_head;
    m_tail = other.m_tail;
    other.m_head = other.m_tail = nullptr;
}

void CImmediateList::Recycle(Pool& pool)
{
    while (m_head != nullptr)
        pool.Give(std::exchange(m_head, m_head->next));
    m_tail = nullptr;
}
}  // namespace TaskDetail
}  // namespace ORLUTIL
