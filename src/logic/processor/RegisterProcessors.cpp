/*
 * Enters every processor of the authentication and channel connections into its packet router,
 * keyed by command byte. Auth and Channel each bind one processor type's instance from
 * ProcessorInstance to a command on their router. RegisterAll lists the command-to-processor
 * pairs. RegisterProcessors runs that list under std::call_once, so repeated or concurrent calls
 * register only once.
 */
#include "src/logic/processor/RegisterProcessors.h"

#include <mutex>

#include "src/logic/network/ZVChannelPacketRouter.h"
#include "src/logic/network/ZVPacketRouter.h"
#include "src/logic/processor/ProcessorRegistration.h"
#include "src/logic/processor/zvl/AuthProcessors.h"
#include "src/logic/processor/zvl/ChannelProcessors.h"

namespace ProcessorNS
{
namespace
{
// Each router keeps its own command table, so the same number can name different processors on the
// two connections, as 235 and 236 do.
template <class Processor>
void Auth(unsigned char command)
{
    NetNS::CZVPacketRouter::Instance()->Register(command, ProcessorInstance<Processor>());
}

template <class Processor>
void Channel(unsigned char command)
{
    NetNS::CZVChannelPacketRouter::Instance()->Register(command, ProcessorInstance<Processor>());
}

// On both routers, 235 is the connection-up notice and 236 the lost-or-failed notice, each handled
// by its own processor class. All other numbers are the servers' reply commands.
void RegisterAll()
{
    Auth<ZVL::CConnectedProcessor>(235);
    Auth<ZVL::CAuthDCProcessor>(236);
    Auth<ZVL::CLoginProcessor>(9);
    Auth<ZVL::CCreateRoomProcessor>(30);
    Auth<ZVL::CChannelsListProcessor>(31);
    Auth<ZVL::CUserCurrencyReplyProcessor>(85);
    Auth<ZVL::CUserFollowInfoProcessor>(87);

    Channel<ZVL::CUserLeaveChannelProcessor>(1);
    Channel<ZVL::CUserJoinChannelProcessor>(2);
    Channel<ZVL::CJoinChannelResultProcessor>(3);
    Channel<ZVL::CChannelUserListProcessor>(4);
    Channel<ZVL::CJoinErrorInfoProcessor>(16);
    Channel<CRecvPublicChatProcessor>(48);
    Channel<ZVL::CJoinMicQueueProcessor>(64);
    Channel<CMicQueueInfoProcessor>(66);
    Channel<ZVL::CForceUserLeaveChannelProcessor>(130);
    Channel<CKickUserResultProcessor>(131);
    Channel<CUnBanUserResultProcessor>(133);
    Channel<CBanUserResultProcessor>(142);
    Channel<CBanedUserListProcessor>(147);
    Channel<ZVL::CVideoPermissionProcessor>(160);
    Channel<CSendGiftProcessor>(193);
    Channel<CGiftBannerNotifyReplyProcessor>(196);
    Channel<CUserFollowProcessor>(197);
    Channel<CUserFollowInfoProcessor>(198);
    Channel<CChannelPushSingerInfoProcessor>(200);
    Channel<ZVL::CChannelConnectedProcessor>(235);
    Channel<ZVL::CLobbyDCProcessor>(236);
}
}  // namespace

// std::call_once marks the flag only when RegisterAll returns normally. If the router throws on a
// duplicate command, the flag stays unset and the next call runs the whole list again, including
// entries already made.
void RegisterProcessors()
{
    static std::once_flag once;
    std::call_once(once, RegisterAll);
}
}  // namespace ProcessorNS
