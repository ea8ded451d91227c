/*
 * Binds the shared framed-socket logic to a plain boost::asio TCP socket: the policy supplies the
 * stream type, the trace channel and the names that trace lines carry, and CClientSocket is that
 * logic built with this policy, taking over its constructors.
 */
#pragma once
// The plain TCP socket object of ORLUTIL::TcpClient. Its lines go to the trace file.
#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "brannic/log/TraceLog.h"
#include "brannic/net/FramedSocket.h"

namespace ORLUTIL
{
struct TcpSocketPolicy
{
    using Stream = boost::asio::ip::tcp::socket;
    static constexpr bool kHandshake = false;
    static constexpr bool kHasShutdownPacket = true;
    static constexpr const char* kClassName = "ORLUTIL::CClientSocket";
    static constexpr const char* kSourceFile = "TcpSocket.cpp";
    static constexpr const char* kImplClassName = "ORLUTIL::TcpClientImpl";
    static constexpr const char* kImplSourceFile = "TcpClientImpl.cpp";

    static Trace::TraceChannel& Channel() { return Trace::TraceFileChannel(); }
    // The stream is already the raw TCP socket, so its lowest layer is the stream itself.
    static boost::asio::ip::tcp::socket& Lowest(Stream& stream) { return stream; }
    std::shared_ptr<Stream> NewStream(boost::asio::io_context& io) { return std::make_shared<Stream>(io); }
};

class CClientSocket final : public Net::CFramedSocket<TcpSocketPolicy>
{
public:
    using Net::CFramedSocket<TcpSocketPolicy>::CFramedSocket;
};
}  // namespace ORLUTIL
