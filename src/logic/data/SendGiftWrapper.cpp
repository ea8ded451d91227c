/*
 * Reports a sent gift's id, preferring a nonzero new id, then the old id, else 0.
 */
#include "src/logic/data/SendGiftWrapper.h"

namespace DataNS
{
int CSendGiftWrapper::GetGiftId() const
{
    if (m_info.has_newgiftid() && m_info.newgiftid() != 0)
        return static_cast<int>(m_info.newgiftid());
    if (m_info.has_giftid())
        return static_cast<int>(m_info.giftid());
    return 0;
}
}  // namespace DataNS
