#pragma once
// Shared by the tests of the broadcast page's room windows: the records the
// channel manager hands to the windows, built here as the wire would carry
// them, and a wait for a picture that the resource manager fetches.
#include <boost/make_shared.hpp>

#include <QListWidget>
#include <memory>
#include <string>

#include "ZVLChannelS2CProtocol.pb.h"
#include "ZVLCommonProtocol.pb.h"
#include "res/ResTestSupport.h"
#include "src/logic/data/GiftBannerNotifyReplyWrapper.h"
#include "src/logic/data/SendGiftWrapper.h"
#include "src/logic/data/UserInfoWrapper.h"
#include "src/logic/res/ResManager.h"
#include "support/WindowTestKit.h"

namespace livetest
{
struct Badge
{
    std::string title;
    int level;
    int singer;
};

inline UserInfoWrapperPtr_t User(int id, int spendLevel, const std::string& name,
                                 const std::vector<Badge>& badges = {})
{
    ZVLChn::S2C::ChannelUserInfo info;
    info.set_userid(id);
    info.set_name(name);
    info.set_spendlevel(spendLevel);
    if (!badges.empty())
    {
        P::Common::UserExtraInfo extra;
        for (const Badge& b : badges)
        {
            P::Common::BadgeInfo* badge = extra.add_badges();
            badge->set_title(b.title);
            badge->set_level(b.level);
            badge->set_singer(b.singer);
        }
        std::string bytes;
        extra.SerializePartialToString(&bytes);
        info.set_extradata(bytes);
    }
    return std::make_shared<DataNS::CUserInfoWrapper>(info);
}

inline SendGiftWrapperPtr_t Gift(int giftId, unsigned quantity, UserInfoWrapperPtr_t sender)
{
    ZVLChn::S2C::SendGiftResponse gift;
    gift.set_newgiftid(static_cast<unsigned>(giftId));
    gift.set_quantity(quantity);
    gift.set_fromuser(sender ? static_cast<unsigned>(sender->GetUserId()) : 0u);
    gift.set_touser(100001);
    auto wrapper = boost::make_shared<DataNS::CSendGiftWrapper>(gift);
    wrapper->SetSender(std::move(sender));
    return wrapper;
}

// level < 0: the banner carries no level.
inline GiftBannerNotifyReplyWrapperPtr_t Banner(unsigned channel, int sub, int level, int giftId, int amount,
                                                const std::string& from = "Somchai",
                                                const std::string& to = "Malee", const std::string& icon = "")
{
    ZVLChn::S2C::GiftBannerNotifyReply banner;
    banner.set_fromname(from);
    banner.set_toname(to);
    banner.set_giftid(giftId);
    banner.set_amount(amount);
    banner.set_channelid(channel);
    banner.set_subchannelid(sub);
    banner.set_channelname("room");
    if (level >= 0)
        banner.set_level(level);
    if (!icon.empty())
        banner.set_fromicon(icon);
    return boost::make_shared<DataNS::CGiftBannerNotifyReplyWrapper>(banner);
}

// Runs the loop until a request for the same picture, made now, has been
// answered: the resource manager answers requests of one address in order, so
// every earlier requester's callback has run by then. False on failure; the
// cache file's path goes to `path` when given.
inline bool WaitForPicture(int type, const std::string& id, QString* path = nullptr)
{
    bool done = false;
    bool ok = false;
    std::wstring file;
    const auto callback = [&](CDownloadReq req)
    {
        done = true;
        ok = req.bSuccess;
        file = req.GetFilePath();
    };
    if (!ManagerNS::CResManager::Instance()->RequestResource(type, id, callback, false) &&
        !testsupport::PumpUntil([&] { return done; }))
        return false;
    if (path != nullptr)
        *path = QString::fromStdWString(file);
    return ok;
}

template <class W>
W* RowWidget(QListWidget* list, int row)
{
    return qobject_cast<W*>(list->itemWidget(list->item(row)));
}
}  // namespace livetest
