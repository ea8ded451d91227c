// The frame cutter of the framed clients: a byte stream arriving in reads of
// any size is cut into frames and handed to the router.
//
// Input: one byte picking how the stream is split into reads, one byte giving
// how many times the rest is repeated (so a short input can make a stream long
// enough to reach the pending buffer's compaction), then the stream itself.
//
// A plain cutter written here from the wire rules says what the router must
// see: every whole frame in order, none of the reserved notification commands,
// and after a length outside the limits the failure notifications and nothing
// more. Any difference aborts.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "brannic/tcpclient/TcpClient.h"
#include "brannic/tcpclient/TcpSocket.h"

namespace ORLUTIL
{
namespace Net
{
template <class Policy>
struct FrameCutterProbe
{
    static bool Feed(CFramedSocket<Policy>& socket, const char* data, size_t n)
    {
        return socket.__CutFrames(data, n);
    }
};
}  // namespace Net
}  // namespace ORLUTIL

namespace
{
using Frames = std::vector<std::string>;

class RecordingRouter : public ORLUTIL::IPacketRouter
{
public:
    void OnReceivePacket(const char* data, int length) override
    {
        if (data == nullptr || length < 4)
            std::abort();
        seen.emplace_back(data, static_cast<size_t>(length));
    }
    Frames seen;
};

std::string FailurePacket(int32_t reason)
{
    ORLUTIL::NotifyFailurePacket packet;
    packet.reason = reason;
    return std::string(reinterpret_cast<const char*>(&packet), sizeof packet);
}

int32_t ReadLength(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
    return static_cast<int32_t>(v);
}

// What the router must receive for the whole stream.
Frames Expected(const std::string& stream)
{
    Frames frames;
    size_t at = 0;
    while (stream.size() - at >= 4)
    {
        const int32_t length = ReadLength(stream, at);
        if (length < 0 || length > ORLUTIL::MAX_FRAME_BODY_LEN)
        {
            // The cutter reports the bad length, closes, and the read that
            // follows finds the socket closed.
            frames.push_back(FailurePacket(ORLUTIL::NOTIFY_FAIL_DATA_LENGTH));
            frames.push_back(FailurePacket(ORLUTIL::NOTIFY_FAIL_RECV));
            return frames;
        }
        const size_t whole = static_cast<size_t>(length) + 4;
        if (stream.size() - at < whole)
            break;
        // A frame of the prefix alone (4 bytes) reaches the router too.
        const unsigned char command = whole >= 5 ? static_cast<unsigned char>(stream[at + 4]) : 0;
        const bool reserved = whole >= 5 && (command == ORLUTIL::NOTIFY_CMD_CONNECTED ||
                                             command == ORLUTIL::NOTIFY_CMD_DISCONNECTED);
        if (!reserved)
            frames.push_back(stream.substr(at, whole));
        at += whole;
    }
    return frames;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const unsigned split = data[0];
    const unsigned repeat = (data[1] % 64u) + 1;
    std::string stream;
    for (unsigned i = 0; i < repeat; ++i) stream.append(reinterpret_cast<const char*>(data + 2), size - 2);

    boost::asio::io_context io;
    auto socket = std::make_shared<ORLUTIL::CClientSocket>(io, ORLUTIL::TcpSocketPolicy());
    RecordingRouter router;
    socket->SetPacketRouter(&router);

    // Read sizes from a small generator seeded by the first byte; 0 gives reads
    // as large as the client's read buffer.
    uint32_t state = split * 2654435761u + 1;
    size_t at = 0;
    while (at < stream.size())
    {
        size_t n = ORLUTIL::Net::kReadBufferSize;
        if (split != 0)
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            n = (state % 4 == 0) ? 1 + state % 16 : 1 + state % 4096;
        }
        n = std::min(n, stream.size() - at);
        const bool goOn = ORLUTIL::Net::FrameCutterProbe<ORLUTIL::TcpSocketPolicy>::Feed(*socket, stream.data() + at, n);
        at += n;
        if (!goOn)
            break;
    }

    const Frames expected = Expected(stream);
    if (router.seen != expected)
        std::abort();
    socket->SetPacketRouter(nullptr);
    return 0;
}
