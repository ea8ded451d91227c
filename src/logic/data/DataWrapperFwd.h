#pragma once
// The data wrappers handed from the logic to the windows, by name only: events
// and window signatures need the pointer types, not the classes. The pointer
// names are global because windows spell them unqualified in their slots, and
// queued calls match slots by that spelling.
#include <boost/shared_ptr.hpp>
#include <memory>
#include <string>
#include <vector>

namespace DataNS
{
class CChannelInfoWrapper;
class CUserInfoWrapper;
class CChatDataWrapper;
class CSendGiftWrapper;
class CGiftBannerNotifyReplyWrapper;
class CUserCurrencyWrapper;
class CBannedUserWrapper;
class CLoginUserInfoWrapper;
}  // namespace DataNS

typedef std::string string_t;

typedef std::shared_ptr<DataNS::CChannelInfoWrapper> channelInfoWrapperPtr_t;
typedef std::shared_ptr<DataNS::CUserInfoWrapper> UserInfoWrapperPtr_t;
typedef std::vector<UserInfoWrapperPtr_t> UserInfoWrapperPtrList_t;
typedef boost::shared_ptr<DataNS::CChatDataWrapper> chatDataWrapperPtr_t;
typedef boost::shared_ptr<DataNS::CSendGiftWrapper> SendGiftWrapperPtr_t;
typedef boost::shared_ptr<DataNS::CGiftBannerNotifyReplyWrapper> GiftBannerNotifyReplyWrapperPtr_t;
typedef boost::shared_ptr<DataNS::CUserCurrencyWrapper> userCurrencyWrapperPtr_t;
