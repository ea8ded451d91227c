#pragma once
// Lab tests run the program's own processors and want drops and rejoins seen
// quickly: both connections' reconnect waits start at 50 ms, capped at 400 ms.
#include "src/logic/channel/ChannelManager.h"
#include "src/logic/main/LoginManager.h"
#include "src/logic/network/ReconnectSchedule.h"
#include "src/logic/network/ZVChannelTcpAction.h"
#include "src/logic/network/ZVPrimaryTcp.h"
#include "src/logic/network/ZVPrimaryTcpAction.h"
#include "src/logic/processor/RegisterProcessors.h"
#include "support/QtWait.h"

namespace testsupport
{
inline void UseProgramProcessorsWithQuickReconnects()
{
    ProcessorNS::RegisterProcessors();
    NetNS::CReconnectSchedule::Times quick;
    quick.firstMs = 50;
    quick.capMs = 400;
    quick.jitterMs = 50;
    NetNS::CZVPrimaryTcpAction::Instance()->Schedule().SetTimes(quick);
    NetNS::CZVChannelTcpAction::Instance()->Schedule().SetTimes(quick);
}

// The authentication connection started as the program starts it (login
// manager first); false when it is not up within the wait. Runs the calling
// thread's event loop.
inline bool ConnectAuthRoad()
{
    ManagerNS::CLoginManager::Instance()->Init();
    NetNS::CZVPrimaryTcpAction::Instance()->Init();
    return PumpUntil([] { return NetNS::CZVPrimaryTcp::Instance()->IsConnected(); });
}

// Leaves any channel and stops both connections, as the program ends a session.
inline void StopServiceRoad()
{
    ManagerNS::CChannelManager::Instance()->LeaveChannel(false);
    NetNS::CZVChannelTcpAction::Instance()->Stop(true);
    NetNS::CZVPrimaryTcpAction::Instance()->Stop();
}
}  // namespace testsupport
