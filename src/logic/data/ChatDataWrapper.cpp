/*
 * Copies a chat line's raw message bytes into the caller's buffer, replacing what was there.
 */
#include "src/logic/data/ChatDataWrapper.h"

namespace DataNS
{
void CChatDataWrapper::CopyMessageBytes(std::vector<char>& out) const
{
    const std::string& bytes = m_info.message();
    out.assign(bytes.begin(), bytes.end());
}
}  // namespace DataNS
