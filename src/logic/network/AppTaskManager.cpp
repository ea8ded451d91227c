/*
 * Gives the process one task manager, built on first call, and wraps its "ui" delayed call and
 * cancellation as free functions.
 */
#include "src/logic/network/AppTaskManager.h"

ORLUTIL::CTaskManager& AppTaskManager()
{
    static ORLUTIL::CTaskManager manager;
    return manager;
}

void* UiDelayedCall(const boost::function<void()>& task, int delayMs)
{
    return AppTaskManager().UICallEx(task, delayMs);
}

void UiCancelDelayedCall(void* handle)
{
    AppTaskManager().UICancelCallEx(handle);
}
