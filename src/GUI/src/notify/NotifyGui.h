#pragma once
// Moves a window's event handler to the GUI thread. A handler of kind Repost
// begins with
//
//   void ChatPanel::ProcessPublicChat(chatDataWrapperPtr_t pChat)
//   {
//       NOTIFY_REPOST_TO_GUI(PublicChat, pChat);
//       ... window work, now on the GUI thread ...
//   }
//
// Off the GUI thread this queues the slot itself, by name, with copies of the
// arguments and returns; Qt drops the call if the window is deleted first. The
// slot must be declared as a Qt slot with the argument types spelled as in the
// event table ("chatDataWrapperPtr_t", "uint32", "NotifyNS::SingerMissionNotifyType").
#include <QMetaObject>
#include <QObject>
#include <tuple>
#include <type_traits>

#include "src/GUI/src/notify/NotifyEvents.h"

namespace NotifyNS
{
// True on the application object's thread, and when there is no application
// object (nothing could run a queued call then).
bool IsGuiThread();

// Registers every event argument type with Qt under its table name. Idempotent
// and callable from any thread.
void RegisterEventArgumentTypes();

// Logs a queued call that Qt refused (a slot missing or misspelt).
void ReportRepostFailure(const QObject* owner, const char* slot);

// The name of each argument type as the handlers' slots spell it.
template <class T>
struct ArgTypeName;
#define CORVANE_NOTIFY_ARG_NAME(Type, Name)        \
    template <>                                    \
    struct ArgTypeName<Type>                       \
    {                                              \
        static constexpr const char* kName = Name; \
    };
CORVANE_NOTIFY_ARG_NAME(int, "int")
CORVANE_NOTIFY_ARG_NAME(bool, "bool")
CORVANE_NOTIFY_ARG_NAME(uint32, "uint32")
CORVANE_NOTIFY_ARG_NAME(string_t, "string_t")
CORVANE_NOTIFY_ARG_NAME(chatDataWrapperPtr_t, "chatDataWrapperPtr_t")
CORVANE_NOTIFY_ARG_NAME(UserInfoWrapperPtr_t, "UserInfoWrapperPtr_t")
CORVANE_NOTIFY_ARG_NAME(UserInfoWrapperPtrList_t, "UserInfoWrapperPtrList_t")
CORVANE_NOTIFY_ARG_NAME(SendGiftWrapperPtr_t, "SendGiftWrapperPtr_t")
CORVANE_NOTIFY_ARG_NAME(GiftBannerNotifyReplyWrapperPtr_t, "GiftBannerNotifyReplyWrapperPtr_t")
CORVANE_NOTIFY_ARG_NAME(userCurrencyWrapperPtr_t, "userCurrencyWrapperPtr_t")
CORVANE_NOTIFY_ARG_NAME(SingerMissionNotifyType, "NotifyNS::SingerMissionNotifyType")
#undef CORVANE_NOTIFY_ARG_NAME

// Returns false on the GUI thread (the caller goes on with the work); otherwise
// queues Event's slot on `owner` with the arguments and returns true.
template <class Event, class... A>
bool RepostToGui(QObject* owner, const A&... args)
{
    static_assert(Event::kHandler == HandlerKind::Repost, "this event's handler acts on the raiser's thread");
    static_assert(std::is_same<typename Event::Args, std::tuple<A...>>::value,
                  "arguments differ from the event's argument types");
    if (IsGuiThread())
        return false;
    RegisterEventArgumentTypes();
    if (!QMetaObject::invokeMethod(
            owner, Event::kSlot, Qt::QueuedConnection,
            QGenericArgument(ArgTypeName<A>::kName, static_cast<const void*>(&args))...))
        ReportRepostFailure(owner, Event::kSlot);
    return true;
}
}  // namespace NotifyNS

#define NOTIFY_REPOST_TO_GUI(Event, ...)                                             \
    do                                                                               \
    {                                                                                \
        if (::NotifyNS::RepostToGui<::NotifyNS::Events::Event>(this, ##__VA_ARGS__)) \
            return;                                                                  \
    } while (0)
