#pragma once
// A scripted peer on 127.0.0.1 for the client tests: it listens on a port the
// kernel picks, accepts connections and does exactly what the test says, with
// blocking calls bounded by generous timeouts. Plain TCP or TLS (OpenSSL).
#include <openssl/ssl.h>

#include <cstddef>
#include <memory>
#include <string>

namespace corvane
{
namespace test
{
constexpr int kPeerTimeoutMs = 20000;

// How a peer read ended.
enum class PeerEnd
{
    Eof,       // orderly end of the stream (for TLS: a close notification or a bare FIN)
    Reset,     // the connection was reset
    Timeout,   // nothing within the time limit
    Data,      // bytes arrived instead
    TlsError,  // broken TLS
};

class PeerConnection
{
public:
    virtual ~PeerConnection();

    bool WriteAll(const std::string& bytes);
    // Reads exactly n bytes; false on end, error or timeout.
    bool ReadExactly(size_t n, std::string* out);
    // Reads at most n bytes (at least one); false on end, error or timeout.
    bool ReadSome(size_t n, std::string* out);
    // Waits for the end of the stream and says how it ended.
    PeerEnd WaitForEnd();
    // FIN (after a TLS close notification when TLS).
    void CloseGraceful();
    // RST: linger 0, then close.
    void CloseAbortive();

    int Fd() const { return m_fd; }
    unsigned short RemotePort() const;

protected:
    friend class LoopbackListener;
    explicit PeerConnection(int fd);
    virtual long RawRead(char* buf, size_t n, PeerEnd* end);
    virtual long RawWrite(const char* buf, size_t n);
    virtual void SendCloseNotify() {}
    int m_fd;
};

class TlsPeerConnection : public PeerConnection
{
public:
    TlsPeerConnection(int fd, SSL_CTX* ctx);
    ~TlsPeerConnection() override;
    // The server side of the handshake; false when the client gave up or refused.
    bool Handshake();

protected:
    long RawRead(char* buf, size_t n, PeerEnd* end) override;
    long RawWrite(const char* buf, size_t n) override;
    void SendCloseNotify() override;

private:
    SSL* m_ssl;
};

class LoopbackListener
{
public:
    // Plain TCP.
    LoopbackListener();
    // TLS with the given certificate (chain) and key files.
    LoopbackListener(const std::string& certFile, const std::string& keyFile);
    ~LoopbackListener();

    unsigned short Port() const { return m_port; }

    // Accepts one TCP connection (nullptr on timeout). For TLS the handshake is
    // not done yet: call Handshake() on the result (TlsAccept does both).
    std::unique_ptr<PeerConnection> Accept(int timeoutMs = kPeerTimeoutMs);
    std::unique_ptr<TlsPeerConnection> AcceptTls(int timeoutMs = kPeerTimeoutMs);
    // Accept, then handshake when TLS; nullptr when either fails.
    std::unique_ptr<PeerConnection> AcceptReady(int timeoutMs = kPeerTimeoutMs);

    bool IsTls() const { return m_ctx != nullptr; }

private:
    int AcceptFd(int timeoutMs);
    int m_fd = -1;
    unsigned short m_port = 0;
    SSL_CTX* m_ctx = nullptr;
};

// A port on 127.0.0.1 where nobody listens: the socket stays bound (so no one
// else gets the port) but never listens, so connects are refused.
class RefusingPort
{
public:
    RefusingPort();
    ~RefusingPort();
    unsigned short Port() const { return m_port; }

private:
    int m_fd = -1;
    unsigned short m_port = 0;
};

// A listening port whose accept queue is full: it never accepts, and connects
// to it get no answer (the kernel drops their SYNs) until they give up.
class FullBacklogPort
{
public:
    FullBacklogPort();
    ~FullBacklogPort();
    unsigned short Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_fillers[3] = {-1, -1, -1};
    unsigned short m_port = 0;
};

// The descriptor of this process's TCP socket bound to 127.0.0.1:`localPort`
// (the client side of a connection the peer accepted); -1 when there is none.
int FindLocalSocket(unsigned short localPort);

// A read-side barrier for writes that must reach the client as separate reads:
// waits (bounded) until every byte the peer wrote was taken in by the client's
// kernel and then read out of `clientFd` by the client.
bool WaitUntilClientHasRead(int peerFd, int clientFd);

constexpr unsigned int kLoopback = 0x7F000001;  // 127.0.0.1, host byte order
}  // namespace test
}  // namespace corvane
