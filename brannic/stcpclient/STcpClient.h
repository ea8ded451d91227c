#pragma once
// Framed TLS client: the TLS twin of ORLUTIL::TcpClient, with the same frames,
// notification packets and IPacketRouter (see brannic/tcpclient/TcpClient.h).
//
// The peer is always verified: certificate chain against the system CA store
// plus any file added with AddCaFile, the name against SetHostName (or, when no
// name is set, the dialled IPv4 address against the certificate's IP entries),
// TLS 1.2 at least. "Connected" is raised only after the handshake; a failed
// handshake or verification is reported as a connect failure (reason 2).
#include <memory>
#include <string>

#include "brannic/brannic_export.h"
#include "brannic/tcpclient/TcpClient.h"

namespace ORLUTIL
{
class CSTcpClientImpl;

class BRANNIC_API STcpClient
{
public:
    // Throws boost::system::system_error naming "context" when no TLS context can be made.
    STcpClient();
    STcpClient(const STcpClient& other);
    STcpClient& operator=(const STcpClient& other);
    ~STcpClient();

    bool Create(unsigned int unused, unsigned short port);
    void Connect(unsigned int address, unsigned short port);
    bool Start();
    void Stop();
    void Send(const char* data, int len);
    void SetPacketRouter(IPacketRouter* router);
    void SetLimits(const FramedClientLimits& limits);

    // The name the server's certificate must carry; also sent as SNI. Needed when
    // dialling a numeric address of a named service. Applies to later connects.
    void SetHostName(const std::string& hostName);

    // Trusts the CA certificates of a PEM file in addition to the system store.
    // False when the file cannot be read. Applies to later connects.
    bool AddCaFile(const std::string& pemPath);

private:
    std::shared_ptr<CSTcpClientImpl> m_impl;
};
}  // namespace ORLUTIL
