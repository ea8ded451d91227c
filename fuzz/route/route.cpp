// Dispatch of whole frames by each connection's router, through every
// processor registered in the program (their parse step runs here; the GUI
// part of a processor is posted to the task manager, which is never started,
// so it is dropped).
//
// Input: one byte choosing the router (authentication, channel, OAuth proxy),
// one byte choosing the command, then the frame's body. The command byte picks
// among the commands registered with that router, so the fuzzer reaches every
// processor without knowing the command numbers; 255 takes the next input byte
// as the command itself, registered or not (the extended-command path among
// them). The length prefix is written from the input's size.
#include <cstdint>
#include <cstring>
#include <vector>

#include "src/logic/network/OVPacketRouter.h"
#include "src/logic/network/Packet.h"
#include "src/logic/network/ZVChannelPacketRouter.h"
#include "src/logic/network/ZVPacketRouter.h"
#include "src/logic/processor/RegisterProcessors.h"

namespace
{
struct RouterEntry
{
    void (*dispatch)(const char* data, int length);
    std::vector<unsigned char> commands;
};

template <class Router>
RouterEntry Entry()
{
    RouterEntry entry;
    entry.dispatch = [](const char* data, int length) { Router::Instance()->OnReceivePacket(nullptr, data, length); };
    for (int command = 0; command < 256; ++command)
        if (Router::Instance()->GetProcessor(static_cast<unsigned char>(command)) != nullptr)
            entry.commands.push_back(static_cast<unsigned char>(command));
    return entry;
}

const std::vector<RouterEntry>& Routers()
{
    // The program's processors are entered at start-up, not at load.
    ProcessorNS::RegisterProcessors();
    static const std::vector<RouterEntry> routers = {Entry<NetNS::CZVPacketRouter>(),
                                                     Entry<NetNS::CZVChannelPacketRouter>(),
                                                     Entry<NetNS::COVPacketRouter>()};
    return routers;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > NetNS::MAX_FRAME_LENGTH)
        return 0;
    const RouterEntry& router = Routers()[data[0] % Routers().size()];
    size_t at = 2;
    unsigned char command = 0;
    if (data[1] == 255 || router.commands.empty())
    {
        if (size < 3)
            return 0;
        command = data[at++];
    }
    else
    {
        command = router.commands[data[1] % router.commands.size()];
    }
    const size_t body = size - at;
    const uint32_t length = static_cast<uint32_t>(body + 1);
    // An exact-size copy, so reading past the frame is caught.
    std::vector<char> frame(4 + length);
    for (int i = 0; i < 4; ++i) frame[static_cast<size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xff);
    frame[4] = static_cast<char>(command);
    if (body != 0)
        std::memcpy(frame.data() + 5, data + at, body);
    router.dispatch(frame.data(), static_cast<int>(frame.size()));
    return 0;
}
