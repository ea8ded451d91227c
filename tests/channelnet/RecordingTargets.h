/*
 * Implements every processor target by appending one formatted string to the public calls vector,
 * so everything a frame leads to becomes an ordered list that a test compares in one step. Most
 * methods pass their name and a few chosen fields to Add. Fields that are not written into the
 * line cannot be told apart by a test. The three query methods record nothing and answer from
 * joiningChannel, currentChannel and ownUserId, which the test sets before it delivers a frame.
 * Subclasses may override single methods to observe calls in their own way.
 */
#pragma once
// Processor targets that write every call as one line of text ("OnUserLeave
// 7 0 42"), so a test compares what a frame led to with a list of lines.
// Answers to the questions the processors ask are set by the test.
#include <sstream>
#include <string>
#include <vector>

#include "ZVLAuthS2CProtocol.pb.h"
#include "ZVLChannelS2CProtocol.pb.h"
#include "ZVLCommonProtocol.pb.h"
#include "src/logic/data/ChatDataWrapper.h"
#include "src/logic/data/SendGiftWrapper.h"
#include "src/logic/data/UserInfoWrapper.h"
#include "src/logic/processor/ProcessorTargets.h"

namespace channeltest
{
class RecordingTargets : public ProcessorNS::IProcessorTargets
{
public:
    // Grows by one entry per recorded call, in call order. Nothing in the class clears it, so each
    // test needs a fresh object to start from an empty list.
    std::vector<std::string> calls;
    // IsJoiningChannel is true only for this exact id. Setting it to 0 makes every nonzero channel
    // id fail the check.
    int joiningChannel = 0;
    int currentChannel = 0;  // 0: none joined, every channel is current
    // Returned unchanged by GetOwnUserId.
    int ownUserId = 0;

    // Writes the name, then each argument preceded by one space, through a C++17 fold over the
    // pack. Strings go in as they are, so an empty string leaves two adjacent spaces, as in
    // "OnJoinChannel_2 100001 500001 5  0". Bools print as 1 or 0 because boolalpha is never set.
    template <class... A>
    void Add(const char* name, const A&... args)
    {
        std::ostringstream line;
        line << name;
        ((line << ' ' << args), ...);
        calls.push_back(line.str());
    }

    void LoginManagerOnAuthConnected() override { Add("LoginManagerOnAuthConnected"); }
    void AuthActionOnDisconnected() override { Add("AuthActionOnDisconnected"); }
    void MyInfoOnLogin(const ZVLAuth::S2C::TolvaneLoginReply& r) override
    {
        Add("MyInfoOnLogin", r.userid());
    }
    void LoginManagerOnLogin() override { Add("LoginManagerOnLogin"); }
    void MyInfoOnUserCurrencyReply(const ZVLAuth::S2C::UserCurrencyReply& r) override
    {
        Add("MyInfoOnUserCurrencyReply", r.userid());
    }
    void MyInfoOnUserFollowInfoReply(const ZVLAuth::S2C::UserFollowInfoReply& r) override
    {
        Add("MyInfoOnUserFollowInfoReply", r.followusers_size());
    }
    void UpdateChannelList(const ZVLAuth::S2C::ChannelsReply& r) override
    {
        Add("UpdateChannelList", r.channels_size());
    }
    void UpdateMyChannel(const ZVLAuth::S2C::ChannelsReply& r) override
    {
        Add("UpdateMyChannel", r.channels_size());
    }
    void OnCreateMobileRoom(int status, int channelId) override
    {
        Add("OnCreateMobileRoom", status, channelId);
    }

    void ChannelActionOnConnected() override { Add("ChannelActionOnConnected"); }
    void OnChannelConnected() override { Add("OnChannelConnected"); }
    void OnChannelDisconnected(int reason) override { Add("OnChannelDisconnected", reason); }
    bool IsJoiningChannel(int channelId) override { return channelId == joiningChannel; }
    void OnJoinChannel_2(const UserInfoWrapperPtr_t& self, int channelId, int subChannelId,
                         const std::string& udpToken, uint32_t cookie) override
    {
        // A null self pointer is recorded as -1 instead of being dereferenced.
        Add("OnJoinChannel_2", self ? self->GetUserId() : -1, channelId, subChannelId, udpToken, cookie);
    }
    bool IsCurrentChannel(int channelId) override
    {
        return currentChannel == 0 || currentChannel == channelId;
    }
    void OnChannelUserList(int channelId, int subChannelId, const UserInfoWrapperPtrList_t& users) override
    {
        std::ostringstream ids;
        ids << '[';
        // Ids are joined by commas with no spaces, so the whole list stays one space-free token
        // such as [900001,900002]; an empty list gives [].
        for (size_t i = 0; i < users.size(); ++i) ids << (i ? "," : "") << users[i]->GetUserId();
        ids << ']';
        Add("OnChannelUserList", channelId, subChannelId, ids.str());
    }
    void OnUserJoin(int channelId, int subChannelId, const DataNS::CUserInfoWrapper& user) override
    {
        Add("OnUserJoin", channelId, subChannelId, user.GetUserId(), user.GetDisplayName());
    }
    void OnUserLeave(int channelId, int subChannelId, int userId) override
    {
        Add("OnUserLeave", channelId, subChannelId, userId);
    }
    void OnJoinError() override { Add("OnJoinError"); }
    void OnPublicChat(const chatDataWrapperPtr_t& chat) override
    {
        // Records only whether the wrapper already carries a sender object, not who the sender is.
        Add("OnPublicChat", chat->GetUserId(), chat->GetSender() ? "sender" : "no-sender",
            chat->GetInfo().message());
    }
    int GetOwnUserId() override { return ownUserId; }
    void OnJoinMicQueue(int subChannelId) override { Add("OnJoinMicQueue", subChannelId); }
    void OnMicQueueInfo(std::vector<int> userIds) override
    {
        std::ostringstream ids;
        ids << '[';
        for (size_t i = 0; i < userIds.size(); ++i) ids << (i ? "," : "") << userIds[i];
        ids << ']';
        Add("OnMicQueueInfo", ids.str());
    }
    void OnForceLeaveChannel(int userId, std::string reason) override
    {
        // The reason is wrapped in quotes so an empty one still shows as '' and stays its own
        // token.
        Add("OnForceLeaveChannel", userId, "'" + reason + "'");
    }
    void OnKickUserResult(int userId, int subChannelId, std::string reason) override
    {
        Add("OnKickUserResult", userId, subChannelId, "'" + reason + "'");
    }
    void OnBannedUserList(const ZVLChn::S2C::BannedUserList& list) override
    {
        Add("OnBannedUserList", list.bannedusers_size());
    }
    void OnVideoCastPermission(bool approved, int requestId) override
    {
        // approved is a bool and prints as 1 or 0.
        Add("OnVideoCastPermission", approved, requestId);
    }
    void OnSendGift(const SendGiftWrapperPtr_t& gift) override
    {
        Add("OnSendGift", gift->GetFromUser(), gift->GetGiftId(), gift->GetSender() ? "sender" : "no-sender");
    }
    void UpdatePushedMission(int singerId, const P::Common::Mission& mission) override
    {
        // Only the current mission's index and whether a next mission is present reach the line;
        // has_next prints as 1 or 0.
        Add("UpdatePushedMission", singerId, mission.daily_missions().current().index(),
            mission.daily_missions().has_next());
    }
};
}  // namespace channeltest
