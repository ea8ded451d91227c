// One channel of a channel-list reply as the windows read it: the record the
// server sent, then every getter of its wrapper, the live-stream address read
// from the record's JSON room data among them (an address read must read the
// same from its own re-serialisation).
//
// Input: one mode byte, then
//   even: the record's serialised bytes (parsed as the processor parses them,
//         missing required fields allowed);
//   odd:  the room data text alone, put into an otherwise empty record, so the
//         JSON reader gets the fuzzer's whole attention.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/JsonText.h"
#include "src/logic/data/ChannelInfoWrapper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    DataNS::CChannelInfoWrapper::Info info;
    if (data[0] & 1)
        info.set_tencentdata(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    else if (!info.ParsePartialFromArray(data + 1, static_cast<int>(size - 1)))
        return 0;

    const DataNS::CChannelInfoWrapper channel(info);
    channel.GetTitle();
    channel.GetCCU();
    channel.GetCoverUrl();
    channel.GetTcpIP();
    channel.GetTcpPort();
    int resourceType = 0;
    std::string id;
    if (channel.GetCoverPicture(resourceType, id) && (id.empty() || (resourceType != 3 && resourceType != 4)))
        std::abort();
    const std::string url = channel.GetLiveUrl();
    if (!url.empty() && !info.has_tencentdata())
        std::abort();
    // The address read, written back as room data of its own, reads the same.
    if (!url.empty())
    {
        DataNS::CChannelInfoWrapper::Info again;
        again.set_tencentdata(FuzzSupport::WriteJson(
            [&](FuzzSupport::JsonWriter& w)
            {
                w.StartObject();
                FuzzSupport::Text(w, "kestova_url", url);
                w.EndObject();
            }));
        if (DataNS::CChannelInfoWrapper(again).GetLiveUrl() != url)
            std::abort();
    }
    return 0;
}
