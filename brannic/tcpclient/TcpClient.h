#pragma once
// Framed TCP client: one connection that carries length-prefixed frames, handed
// whole to a packet router together with the connection's state changes.
//
// Frames on the wire: a signed 32-bit little-endian length L of the bytes that
// follow, then those L bytes (0 <= L <= 1,000,000). The router receives L + 4
// bytes per frame, prefix included. State changes arrive as notification packets
// through the same router call:
//   connected: 05 00 00 00 EB                      (5 bytes)
//   failure:   09 00 00 00 EC <reason, 32-bit LE>  (9 bytes)
// Unlike a frame, a notification packet's first four bytes hold its whole length.
//
// All socket work and every router call run on the client's own I/O thread.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "brannic/brannic_export.h"

namespace ORLUTIL
{
// Implemented by the caller. `data` is valid only during the call. The router is
// not owned by the client and must outlive `Stop`.
class BRANNIC_API IPacketRouter
{
public:
    virtual ~IPacketRouter() {}
    virtual void OnReceivePacket(const char* data, int length) = 0;
};

// Command bytes (fifth byte) of the notification packets.
enum NotifyCommand : unsigned char
{
    NOTIFY_CMD_CONNECTED = 235,
    NOTIFY_CMD_DISCONNECTED = 236,
};

// The reason carried by a failure packet.
enum NotifyFailReason : int32_t
{
    NOTIFY_FAIL_DATA_LENGTH = 1,  // incoming frame length outside 0 to 1,000,000
    NOTIFY_FAIL_CONNECT = 2,      // connect failed (for TLS: handshake or peer verification too)
    NOTIFY_FAIL_SEND = 3,         // send failed
    NOTIFY_FAIL_RECV = 4,         // receive failed, the peer closing the connection included
};

enum : int
{
    NOTIFY_CONNECTED_PACKET_LEN = 5,
    NOTIFY_FAILURE_PACKET_LEN = 9,
    MAX_FRAME_BODY_LEN = 1000000,
};

// Wire images of the two notification packets (little-endian, no padding).
#pragma pack(push, 1)
struct NotifyConnectedPacket
{
    int32_t length = NOTIFY_CONNECTED_PACKET_LEN;
    unsigned char command = NOTIFY_CMD_CONNECTED;
};

struct NotifyFailurePacket
{
    int32_t length = NOTIFY_FAILURE_PACKET_LEN;
    unsigned char command = NOTIFY_CMD_DISCONNECTED;
    int32_t reason = 0;
};
#pragma pack(pop)
static_assert(sizeof(NotifyConnectedPacket) == NOTIFY_CONNECTED_PACKET_LEN, "packed");
static_assert(sizeof(NotifyFailurePacket) == NOTIFY_FAILURE_PACKET_LEN, "packed");

// Limits of one client; the defaults suit the program's connections.
struct FramedClientLimits
{
    // Bytes a client holds queued and not yet written. A Send past it fails
    // (reason 3) and closes the connection, as a failed write does: a peer that
    // stops reading cannot make the client grow without bound.
    size_t maxUnsentBytes = 8 * 1024 * 1024;
    // Time from the start of a connect until "connected" (for TLS: after the
    // handshake); past it the connect fails (reason 2).
    int connectTimeoutMs = 15000;
};

class TcpClientImpl;

// A handle on one connection. Copies share the connection: a `Stop` through one
// copy stops it for all; the last copy destroyed stops it and frees it.
//
// Usage: SetPacketRouter, Create(0, 0), Start, Connect; Send from any thread.
// A stopped client cannot be started again: create a new one.
class BRANNIC_API TcpClient
{
public:
    TcpClient();
    TcpClient(const TcpClient& other);
    TcpClient& operator=(const TcpClient& other);
    ~TcpClient();

    // The first argument is unused. Opens the socket if needed and binds it to the
    // IPv4 any-address and `port` (0: any). Throws boost::system::system_error
    // naming "bind" when the port cannot be bound.
    bool Create(unsigned int unused, unsigned short port);

    // Connects asynchronously to an IPv4 address in host byte order (0x7F000001 is
    // 127.0.0.1). The outcome reaches the router: connected, or failure reason 2.
    void Connect(unsigned int address, unsigned short port);

    // Starts the I/O thread when there is none. Always true.
    bool Start();

    // Closes the connection abortively, ends the I/O thread and waits for it. No
    // notification is raised for the aborted operations, and no router call
    // begins once Stop has returned. From inside a router call (on the I/O
    // thread) it does not wait: the frames left of the current read are dropped.
    void Stop();

    // Queues a copy of the bytes (the caller supplies the length prefix). Frames
    // go out whole and in call order; a frame sent while not connected (a connect
    // still running included) fails with reason 3 and closes the socket. Each
    // failed Send raises its own failure packet.
    void Send(const char* data, int len);

    // As Send; once this frame has been written the connection is closed
    // gracefully (the peer reads the whole frame, then the end of the stream).
    void SendShutdownPacket(const char* data, int len);

    // Any thread. While paused, the client takes nothing more from the socket
    // (the frames of a read already made are still delivered), so the kernel's
    // buffers fill and TCP flow control holds the peer back; reading goes on
    // where it stopped once unpaused. A new connection starts unpaused only if
    // the client is.
    void PauseReading(bool pause);

    // Set before Start; the router is not owned.
    void SetPacketRouter(IPacketRouter* router);

    // Applies to later sends and connects.
    void SetLimits(const FramedClientLimits& limits);

private:
    std::shared_ptr<TcpClientImpl> m_impl;
};
}  // namespace ORLUTIL
