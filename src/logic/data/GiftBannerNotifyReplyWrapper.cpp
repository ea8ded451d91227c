/*
 * Converts the banner's sender and receiver names from their UTF-8 wire form to wide strings on
 * every read.
 */
#include "src/logic/data/GiftBannerNotifyReplyWrapper.h"

#include "brannic/string/StringHelper.h"

namespace DataNS
{
std::wstring CGiftBannerNotifyReplyWrapper::GetFromName() const
{
    return ORLUTIL::StringHelper::UTF8toW(m_info.fromname());
}

std::wstring CGiftBannerNotifyReplyWrapper::GetToName() const
{
    return ORLUTIL::StringHelper::UTF8toW(m_info.toname());
}
}  // namespace DataNS
