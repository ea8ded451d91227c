/*
 * Defines, in namespace N, the accessor of every row in the event table. Each accessor returns a
 * function-local event object whose arity matches its row. The Kind column is accepted here and
 * ignored; only the header's traits use it.
 */
#include "src/GUI/src/notify/NotifyEvents.h"

// One event object per event, built on first use. Its construction completes
// before the accessor returns, on whichever thread calls first.
#define CORVANE_NOTIFY_DEFINE0(Event, Kind)                  \
    ::NotifyNS::CTypedNotifyManager0& Event##NotifyManager() \
    {                                                        \
        static ::NotifyNS::CTypedNotifyManager0 event;       \
        return event;                                        \
    }
// For example, PublicChat becomes CTypedNotifyManager1<chatDataWrapperPtr_t>&
// PublicChatNotifyManager().
#define CORVANE_NOTIFY_DEFINE1(Event, Kind, T1)                  \
    ::NotifyNS::CTypedNotifyManager1<T1>& Event##NotifyManager() \
    {                                                            \
        static ::NotifyNS::CTypedNotifyManager1<T1> event;       \
        return event;                                            \
    }
// For example, SendFlower becomes CTypedNotifyManager2<UserInfoWrapperPtr_t, int>&
// SendFlowerNotifyManager().
#define CORVANE_NOTIFY_DEFINE2(Event, Kind, T1, T2)                  \
    ::NotifyNS::CTypedNotifyManager2<T1, T2>& Event##NotifyManager() \
    {                                                                \
        static ::NotifyNS::CTypedNotifyManager2<T1, T2> event;       \
        return event;                                                \
    }
#define CORVANE_NOTIFY_DEFINE3(Event, Kind, T1, T2, T3)                  \
    ::NotifyNS::CTypedNotifyManager3<T1, T2, T3>& Event##NotifyManager() \
    {                                                                    \
        static ::NotifyNS::CTypedNotifyManager3<T1, T2, T3> event;       \
        return event;                                                    \
    }

namespace N
{
// The table hands each row to the macro of its arity. These definitions and the header's
// declarations both expand from the same table, so they stay in step.
CORVANE_NOTIFY_EVENTS(CORVANE_NOTIFY_DEFINE0, CORVANE_NOTIFY_DEFINE1, CORVANE_NOTIFY_DEFINE2,
                      CORVANE_NOTIFY_DEFINE3)
}  // namespace N
