/*
 * Backs the repost helpers declared in NotifyGui.h. It tells whether the caller is on the GUI
 * thread, registers the event argument types with Qt once per process so that queued calls can
 * copy them, and logs any queued call that Qt refuses.
 */
#include "src/GUI/src/notify/NotifyGui.h"

#include <QCoreApplication>
#include <QThread>

#include "src/GUI/src/log/Logger.h"

namespace NotifyNS
{
bool IsGuiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    // With no application object this returns true, so RepostToGui returns false and the handler
    // goes on running on the raising thread.
    return app == nullptr || QThread::currentThread() == app->thread();
}

void RegisterEventArgumentTypes()
{
    // Once per process; the first caller's registration is complete before any
    // other caller returns.
    static const bool registered = []
    {
        // These names must match the ArgTypeName spellings in NotifyGui.h, because a queued call
        // looks each argument's type up by that name.
        qRegisterMetaType<uint32>("uint32");
        qRegisterMetaType<string_t>("string_t");
        qRegisterMetaType<chatDataWrapperPtr_t>("chatDataWrapperPtr_t");
        qRegisterMetaType<UserInfoWrapperPtr_t>("UserInfoWrapperPtr_t");
        qRegisterMetaType<UserInfoWrapperPtrList_t>("UserInfoWrapperPtrList_t");
        qRegisterMetaType<SendGiftWrapperPtr_t>("SendGiftWrapperPtr_t");
        qRegisterMetaType<GiftBannerNotifyReplyWrapperPtr_t>("GiftBannerNotifyReplyWrapperPtr_t");
        qRegisterMetaType<userCurrencyWrapperPtr_t>("userCurrencyWrapperPtr_t");
        qRegisterMetaType<SingerMissionNotifyType>("NotifyNS::SingerMissionNotifyType");
        return true;
    }();
    (void)registered;
}

void ReportRepostFailure(const QObject* owner, const char* slot)
{
    // A null owner is logged as "(null)" instead of being dereferenced.
    LOG_WRITE(LOG_LEVEL_ERROR, "queued call %s::%s failed",
              owner ? owner->metaObject()->className() : "(null)", slot);
}
}  // namespace NotifyNS
