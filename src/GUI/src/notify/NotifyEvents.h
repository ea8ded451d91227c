#pragma once
// Every event through which the logic reaches the windows.
//
//   raise:     N::PublicChatNotifyManager().Notify(pChat);
//   subscribe: a member NotifyNS::CPublicChatNotify<ChatPanel> m_publicChat{this};
//              and a public slot ChatPanel::ProcessPublicChat(chatDataWrapperPtr_t)
//
// The member connects when built and disconnects when destroyed; each delivery
// calls Owner::Process<Event> on the raising thread. Handlers of kind Repost start
// with NOTIFY_REPOST_TO_GUI (NotifyGui.h); those of kind Direct are raised on the
// GUI thread only and act at once.
#include <cstdint>
#include <string>
#include <tuple>

#include "src/GUI/src/notify/NotifyBase.h"
#include "src/logic/data/DataWrapperFwd.h"

typedef std::uint32_t uint32;

namespace NotifyNS
{
// Argument of SingerMission.
enum SingerMissionNotifyType
{
    SingerMission_ShowProgress = 0,  // show the current mission's progress
    SingerMission_Completed = 1,     // the last mission of the set reached its target
    SingerMission_Hide = 2,          // hide the mission panel
};
}  // namespace NotifyNS

// The table of events: E<n>(Event, handler kind, argument types...).
//   #  raised by -> handled by
#define CORVANE_NOTIFY_EVENTS(E0, E1, E2, E3)                                                               \
    /*  1 CAdvBannerManager after the banner list is parsed -> AdvBannerPanel */                            \
    E0(UpdateAdvBanner, Repost)                                                                             \
    /*  2 CChannelManager::UpdateChannelList -> ChannelListForm */                                          \
    E0(UpdateChannelList, Repost)                                                                           \
    /*  3 CChannelManager::OnJoinChannel_2 -> ChatPanel, VideoStreamingForm */                              \
    E0(JoinChannel, Repost)                                                                                 \
    /*  4 CChannelManager::OnPublicChat -> ChatPanel */                                                     \
    E1(PublicChat, Repost, chatDataWrapperPtr_t)                                                            \
    /*  5 CChannelManager::OnSendGift (user, quantity) -> ChatPanel */                                      \
    E2(SendFlower, Repost, UserInfoWrapperPtr_t, int)                                                       \
    /*  6 MainWindow state handlers, CChannelManager::OnChannelDisconnected -> ChatPanel */                 \
    E1(SystemMessage, Repost, string_t)                                                                     \
    /*  7 CGiftManager after the gift list is parsed -> GiftListPanel */                                    \
    E0(UpdateGiftList, Repost)                                                                              \
    /*  8 HomePageForm go-live step, CChannelManager::OnChannelDisconnected -> MainWindow */                \
    E0(ChannelConnecting, Repost)                                                                           \
    /*  9 CChannelManager (0 home page, 1 broadcast page; also on the engine's thread) -> MainWindow,       \
          VideoStreamingForm */                                                                             \
    E1(ChangeUIPage, Repost, int)                                                                           \
    /* 10 CChannelManager::OnJoinChannel_2, OnVideoCastPermission -> MainWindow */                          \
    E0(ChannelConnected, Repost)                                                                            \
    /* 11 nothing -> MainWindow */                                                                          \
    E0(ChannelLeave, Repost)                                                                                \
    /* 12 CUpdateManager, from a "ui" task (target version) -> MainWindow */                                \
    E1(NewUpdateAvailable, Direct, int)                                                                     \
    /* 13 CChannelManager stream-connected step, engine's thread -> MainWindow */                           \
    E0(ZVStreamConnected, Repost)                                                                           \
    /* 14 CChannelManager::OnStreamDC, OnVideoCastPermission -> MainWindow */                               \
    E0(ZVStreamConnecting, Repost)                                                                          \
    /* 15 CChannelManager::__RequestVideoPermission -> MainWindow */                                        \
    E0(ZVStreamError, Repost)                                                                               \
    /* 16 nothing -> MainWindow */                                                                          \
    E0(UserAlreadyInChannel, Repost)                                                                        \
    /* 17 CChannelManager::OnUserJoin -> PrintGiftPanel */                                                  \
    E1(EnterRoom, Repost, UserInfoWrapperPtr_t)                                                             \
    /* 18 CGiftBannerNotifyReplyProcessor -> PrintGiftPanel */                                              \
    E1(GiftBanner, Repost, GiftBannerNotifyReplyWrapperPtr_t)                                               \
    /* 19 CChannelManager::OnSendGift -> PrintGiftPanel */                                                  \
    E1(SendGift, Repost, SendGiftWrapperPtr_t)                                                              \
    /* 20 CBanedUserListProcessor -> SettingWidget */                                                       \
    E0(BannedUserList, Repost)                                                                              \
    /* 21 CUnBanUserResultProcessor (user id) -> SettingWidget */                                           \
    E1(UnBanId, Repost, int)                                                                                \
    /* 22 ZVL::CLoginProcessor -> SingerInfoPanel, CLoginManager */                                         \
    E0(KestovaLoginError, Direct)                                                                           \
    /* 23 CLoginManager::OnLogin -> SingerInfoPanel */                                                      \
    E0(KestovaLogin, Repost)                                                                                \
    /* 24 CLoginManager::Logout -> SingerInfoPanel, VideoStreamingForm, WebLoginForm */                     \
    E0(KestovaLogout, Repost)                                                                               \
    /* 25 ManagerNS::__ParseMyFollowerInfo -> SingerInfoPanel */                                            \
    E1(UpdateFollowerCount, Repost, int)                                                                    \
    /* 26 CMyInfoManager::OnUserFollowInfoReply -> SingerInfoPanel */                                       \
    E1(UpdateFollowingNum, Repost, int)                                                                     \
    /* 27 CMyInfoManager::OnUserCurrencyReply, balance after a gift -> SingerInfoPanel */                   \
    E1(UpdateUserCurrency, Repost, userCurrencyWrapperPtr_t)                                                \
    /* 28 CChannelManager::LeaveChannel (2), CRankingSvcManager (0, 1, 2) -> SingerMissionPanel */          \
    E1(SingerMission, Repost, NotifyNS::SingerMissionNotifyType)                                            \
    /* 29 CChannelManager stream-connected step, engine's thread -> TimeoutMessageBoxWidget (only           \
          schedules the box's deletion, safe from any thread) */                                            \
    E0(MessageBoxClose, Direct)                                                                             \
    /* 30 nothing -> TimeoutMessageBoxWidget (empty handler) */                                             \
    E0(MessageBoxTimeout, Direct)                                                                           \
    /* 31 CChannelManager::OnChannelUserList -> UserInfoOnlinePanel */                                      \
    E1(UpdateUserList, Repost, UserInfoWrapperPtrList_t)                                                    \
    /* 32 CChannelManager::OnUserJoin -> UserInfoOnlinePanel */                                             \
    E1(UserJoin, Direct, UserInfoWrapperPtr_t)                                                              \
    /* 33 CChannelManager::OnUserLeave -> UserInfoOnlinePanel */                                            \
    E1(UserLeave, Direct, UserInfoWrapperPtr_t)                                                             \
    /* 34 AuthHttpAPI::GetDJTopSpender reply -> UserRankPanel */                                            \
    E1(UserRankList, Repost, UserInfoWrapperPtrList_t)                                                      \
    /* 35 CBanUserResultProcessor (user id, success) -> VideoStreamingForm */                               \
    E2(BanUserResult, Repost, int, bool)                                                                    \
    /* 36 CUserFollowInfoProcessor (notifying allowed, minutes left) -> VideoStreamingForm */               \
    E2(FollowerNotifyTimeout, Repost, bool, uint32)                                                         \
    /* 37 CChannelManager::OnJoinChannel_2 (live url) -> VideoStreamingForm */                              \
    E1(PlayerStart, Direct, string_t)                                                                       \
    /* 38 CChannelManager::OnJoinError -> VideoStreamingForm */                                             \
    E0(UserDuplicateLogin, Repost)                                                                          \
    /* 39 CUserFollowProcessor (user id, result, notified users) -> VideoStreamingForm */                   \
    E3(UserFollow, Repost, uint32, uint32, uint32)                                                          \
    /* 40 CChannelManager::OnForceLeaveChannel, OnKickUserResult (user id, reason) -> VideoStreamingForm */ \
    E2(UserKicked, Direct, int, string_t)                                                                   \
    /* 41 CStreamingManager stream-starting callback, engine's thread -> nothing */                         \
    E0(StreamingStart, None)

// Accessors: a function-local event object, built on the first call and destroyed
// at exit in reverse order of creation.
#define CORVANE_NOTIFY_ACCESSOR0(Event, Kind) ::NotifyNS::CTypedNotifyManager0& Event##NotifyManager();
#define CORVANE_NOTIFY_ACCESSOR1(Event, Kind, T1) \
    ::NotifyNS::CTypedNotifyManager1<T1>& Event##NotifyManager();
#define CORVANE_NOTIFY_ACCESSOR2(Event, Kind, T1, T2) \
    ::NotifyNS::CTypedNotifyManager2<T1, T2>& Event##NotifyManager();
#define CORVANE_NOTIFY_ACCESSOR3(Event, Kind, T1, T2, T3) \
    ::NotifyNS::CTypedNotifyManager3<T1, T2, T3>& Event##NotifyManager();

namespace N
{
CORVANE_NOTIFY_EVENTS(CORVANE_NOTIFY_ACCESSOR0, CORVANE_NOTIFY_ACCESSOR1, CORVANE_NOTIFY_ACCESSOR2,
                      CORVANE_NOTIFY_ACCESSOR3)
}  // namespace N

// Per event: its traits (NotifyNS::Events::<Event>) and the subscriber template
// NotifyNS::C<Event>Notify<Owner>.
#define CORVANE_NOTIFY_TRAITS(Event, Kind, ...)                                \
    namespace Events                                                           \
    {                                                                          \
    struct Event                                                               \
    {                                                                          \
        static constexpr const char* kName = #Event;                           \
        static constexpr const char* kSlot = "Process" #Event;                 \
        static constexpr ::NotifyNS::HandlerKind kHandler = HandlerKind::Kind; \
        typedef std::tuple<__VA_ARGS__> Args;                                  \
    };                                                                         \
    }

#define CORVANE_NOTIFY_UNWRAP(...) __VA_ARGS__

// One subscriber: `Base` (in parentheses, as it holds commas) is its notify base; `Params` and `Args`
// are the handler's parameter list and the owner call's argument list; the rest, the argument types.
#define CORVANE_NOTIFY_SUBSCRIBER(Event, Kind, Base, Params, Args, ...)               \
    CORVANE_NOTIFY_TRAITS(Event, Kind, __VA_ARGS__)                                   \
    template <class Owner>                                                            \
    class C##Event##Notify : public CORVANE_NOTIFY_UNWRAP Base                        \
    {                                                                                 \
    public:                                                                           \
        explicit C##Event##Notify(Owner* owner) : m_owner(owner) { this->Connect(); } \
        ~C##Event##Notify() override { this->Disconnect(); }                          \
        void OnNotify Params override { m_owner->Process##Event Args; }               \
                                                                                      \
    private:                                                                          \
        Owner* m_owner;                                                               \
    };

#define CORVANE_NOTIFY_SUBSCRIBER0(Event, Kind) \
    CORVANE_NOTIFY_SUBSCRIBER(Event, Kind, (CBaseNotify0<&::N::Event##NotifyManager>), (), ())

#define CORVANE_NOTIFY_SUBSCRIBER1(Event, Kind, T1)                                                        \
    CORVANE_NOTIFY_SUBSCRIBER(Event, Kind, (CBaseNotify1<T1, &::N::Event##NotifyManager>), (const T1& a1), \
                              (a1), T1)

#define CORVANE_NOTIFY_SUBSCRIBER2(Event, Kind, T1, T2)                                        \
    CORVANE_NOTIFY_SUBSCRIBER(Event, Kind, (CBaseNotify2<T1, T2, &::N::Event##NotifyManager>), \
                              (const T1& a1, const T2& a2), (a1, a2), T1, T2)

#define CORVANE_NOTIFY_SUBSCRIBER3(Event, Kind, T1, T2, T3)                                        \
    CORVANE_NOTIFY_SUBSCRIBER(Event, Kind, (CBaseNotify3<T1, T2, T3, &::N::Event##NotifyManager>), \
                              (const T1& a1, const T2& a2, const T3& a3), (a1, a2, a3), T1, T2, T3)

namespace NotifyNS
{
CORVANE_NOTIFY_EVENTS(CORVANE_NOTIFY_SUBSCRIBER0, CORVANE_NOTIFY_SUBSCRIBER1, CORVANE_NOTIFY_SUBSCRIBER2,
                      CORVANE_NOTIFY_SUBSCRIBER3)
}  // namespace NotifyNS
