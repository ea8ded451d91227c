// Registrations made the way every processor makes them: a namespace-scope object
// in a file that nothing else refers to. The router tests expect them in place
// when main starts.
#include "StaticProbes.h"
#include "src/logic/network/OVPacketRouter.h"
#include "src/logic/network/ZVChannelPacketRouter.h"
#include "src/logic/network/ZVPacketRouter.h"
#include "src/logic/processor/ProcessorRegistration.h"

namespace
{
using routetest::PROBE_COMMAND;
const ProcessorNS::CProcessorRegistrationT<NetNS::CZVPacketRouter, routetest::CAuthProbe> s_auth(
    PROBE_COMMAND);
const ProcessorNS::CProcessorRegistrationT<NetNS::CZVChannelPacketRouter, routetest::CChannelProbe> s_channel(
    PROBE_COMMAND);
const ProcessorNS::CProcessorRegistrationT<NetNS::COVPacketRouter, routetest::COAuthProbe> s_oauth(
    PROBE_COMMAND);
}  // namespace
