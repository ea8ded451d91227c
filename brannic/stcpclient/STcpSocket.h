#pragma once
// The TLS socket object of ORLUTIL::STcpClient. Its lines go to the console channel.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brannic/log/TraceLog.h"
#include "brannic/net/FramedSocket.h"

namespace ORLUTIL
{
// The client TLS context for a set of extra CA files, shared by every client
// of the process that trusts the same set: loading the system's trust store
// costs far more than a connection. Never changed once made. Throws
// boost::system::system_error naming "context"; a CA file that cannot be read
// gives null and `error`.
std::shared_ptr<boost::asio::ssl::context> SharedTlsContext(const std::vector<std::string>& caFiles,
                                                            boost::system::error_code& error);

// What the server's certificate must prove and whom it may be signed by. Set
// from any thread, read on the I/O thread when a connection starts.
class CTlsPeerCheck
{
public:
    CTlsPeerCheck();

    std::shared_ptr<boost::asio::ssl::context> Context() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_context;
    }
    bool AddCaFile(const std::string& pemPath);

    void SetHostName(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_hostName = name;
    }
    std::string HostName() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_hostName;
    }

private:
    mutable std::mutex m_lock;
    std::string m_hostName;
    std::vector<std::string> m_caFiles;
    std::shared_ptr<boost::asio::ssl::context> m_context;
};

struct STcpSocketPolicy
{
    using Stream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;
    static constexpr bool kHandshake = true;
    static constexpr auto kClientHandshake = boost::asio::ssl::stream_base::client;
    static constexpr bool kHasShutdownPacket = false;
    static constexpr const char* kClassName = "ORLUTIL::CSClientSocket";
    static constexpr const char* kSourceFile = "STcpSocket.cpp";
    static constexpr const char* kImplClassName = "ORLUTIL::CSTcpClientImpl";
    static constexpr const char* kImplSourceFile = "STcpClientImpl.cpp";

    // Throws boost::system::system_error naming "context".
    STcpSocketPolicy();

    static Trace::TraceChannel& Channel() { return Trace::TraceConsoleChannel(); }
    static boost::asio::ip::tcp::socket& Lowest(Stream& stream) { return stream.next_layer(); }
    std::shared_ptr<Stream> NewStream(boost::asio::io_context& io)
    {
        // The stream's TLS object holds its own reference on the context.
        return std::make_shared<Stream>(io, *peer->Context());
    }

    // Sets SNI and the name or address the certificate is checked against.
    boost::system::error_code PrepareHandshake(Stream& stream, uint32_t address);

    bool AddCaFile(const std::string& pemPath) { return peer->AddCaFile(pemPath); }

    std::shared_ptr<CTlsPeerCheck> peer;
};

class CSClientSocket final : public Net::CFramedSocket<STcpSocketPolicy>
{
public:
    using Net::CFramedSocket<STcpSocketPolicy>::CFramedSocket;
};
}  // namespace ORLUTIL
