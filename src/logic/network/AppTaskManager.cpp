#include "src/logic/network/AppTaskManager.h"

ORLUTIL::CTaskManager& AppTaskManager()
{
    static ORLUTIL::CTaskManager manager;
    return manager;
}
