#include "LoopbackPeer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <errno.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace corvane
{
namespace test
{
namespace
{
void SetTimeouts(int fd)
{
    // Only whole seconds are kept: tv_usec stays zero, so a value of 2500 would give a 2 s
    // timeout.
    timeval tv{};
    tv.tv_sec = kPeerTimeoutMs / 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Port 0 lets the kernel pick a free port; getsockname reads the chosen one back into *port.
int BoundLoopbackSocket(unsigned short* port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("bind");
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *port = ntohs(addr.sin_port);
    return fd;
}
}  // namespace

PeerConnection::PeerConnection(int fd) : m_fd(fd)
{
    SetTimeouts(fd);
}

PeerConnection::~PeerConnection()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

unsigned short PeerConnection::RemotePort() const
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getpeername(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

// Every kind of end returns -1 and is told apart through *end; EINTR retries, and EAGAIN is what
// an expired SO_RCVTIMEO gives, hence Timeout.
long PeerConnection::RawRead(char* buf, size_t n, PeerEnd* end)
{
    for (;;)
    {
        const ssize_t r = ::recv(m_fd, buf, n, 0);
        if (r > 0)
            return r;
        if (r == 0)
            *end = PeerEnd::Eof;
        else if (errno == EINTR)
            continue;
        else if (errno == EAGAIN || errno == EWOULDBLOCK)
            *end = PeerEnd::Timeout;
        else
            *end = PeerEnd::Reset;
        return -1;
    }
}

long PeerConnection::RawWrite(const char* buf, size_t n)
{
    for (;;)
    {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // that would end the test process.
        const ssize_t w = ::send(m_fd, buf, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        return w;
    }
}

// send may take only part of the buffer, so the loop resumes at the offset; bytes sent before a
// failure stay sent.
bool PeerConnection::WriteAll(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        const long w = RawWrite(bytes.data() + done, bytes.size() - done);
        if (w <= 0)
            return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

// out is sized up front, so on failure it still holds n bytes with only the first ones filled.
bool PeerConnection::ReadExactly(size_t n, std::string* out)
{
    out->resize(n);
    size_t done = 0;
    while (done < n)
    {
        PeerEnd end;
        const long r = RawRead(&(*out)[done], n - done, &end);
        if (r <= 0)
            return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

// Returns whatever one read delivers, up to n bytes; with n of 0 the read returns 0, which counts
// as Eof and gives false.
bool PeerConnection::ReadSome(size_t n, std::string* out)
{
    out->resize(n);
    PeerEnd end;
    const long r = RawRead(&(*out)[0], n, &end);
    if (r <= 0)
    {
        out->clear();
        return false;
    }
    out->resize(static_cast<size_t>(r));
    return true;
}

// Any data that arrives first is discarded and reported as Data; otherwise the result says how the
// stream ended.
PeerEnd PeerConnection::WaitForEnd()
{
    char buf[4096];
    PeerEnd end = PeerEnd::Timeout;
    const long r = RawRead(buf, sizeof buf, &end);
    return r > 0 ? PeerEnd::Data : end;
}

// Closing only the write half lets the client see end of stream while this side can still read
// what it sends afterwards.
void PeerConnection::CloseGraceful()
{
    SendCloseNotify();
    ::shutdown(m_fd, SHUT_WR);
}

// Linger on with zero time makes close send a reset instead of a normal close; m_fd is set to -1
// so the destructor does not close it again.
void PeerConnection::CloseAbortive()
{
    linger lg{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    ::close(m_fd);
    m_fd = -1;
}

TlsPeerConnection::TlsPeerConnection(int fd, SSL_CTX* ctx) : PeerConnection(fd), m_ssl(::SSL_new(ctx))
{
    ::SSL_set_fd(m_ssl, fd);
}

TlsPeerConnection::~TlsPeerConnection()
{
    ::SSL_free(m_ssl);
}

// SSL_accept reports success only with 1; clearing the error queue keeps a failed handshake from
// leaking errors into later OpenSSL calls.
bool TlsPeerConnection::Handshake()
{
    const bool ok = ::SSL_accept(m_ssl) == 1;
    ::ERR_clear_error();
    return ok;
}

long TlsPeerConnection::RawRead(char* buf, size_t n, PeerEnd* end)
{
    const int r = ::SSL_read(m_ssl, buf, static_cast<int>(n));
    if (r > 0)
        return r;
    const int err = ::SSL_get_error(m_ssl, r);
    // errno is saved before ERR_clear_error so the SYSCALL cases below test the error of the
    // failed read itself.
    const int sysErrno = errno;
    ::ERR_clear_error();
    if (err == SSL_ERROR_ZERO_RETURN)
        *end = PeerEnd::Eof;
    else if (err == SSL_ERROR_SYSCALL && (sysErrno == EAGAIN || sysErrno == EWOULDBLOCK))
        *end = PeerEnd::Timeout;
    else if (err == SSL_ERROR_SYSCALL && sysErrno == ECONNRESET)
        *end = PeerEnd::Reset;
    else if (err == SSL_ERROR_WANT_READ)
        *end = PeerEnd::Timeout;
    else
        *end = PeerEnd::TlsError;
    return -1;
}

long TlsPeerConnection::RawWrite(const char* buf, size_t n)
{
    const int w = ::SSL_write(m_ssl, buf, static_cast<int>(n));
    if (w <= 0)
        ::ERR_clear_error();
    return w;
}

void TlsPeerConnection::SendCloseNotify()
{
    ::SSL_shutdown(m_ssl);
    ::ERR_clear_error();
}

LoopbackListener::LoopbackListener()
{
    m_fd = BoundLoopbackSocket(&m_port);
    if (::listen(m_fd, 16) != 0)
        throw std::runtime_error("listen");
}

// After the plain listener is set up, a non-null m_ctx is what makes Accept hand out TLS
// connections.
LoopbackListener::LoopbackListener(const std::string& certFile, const std::string& keyFile)
    : LoopbackListener()
{
    m_ctx = ::SSL_CTX_new(::TLS_server_method());
    if (!m_ctx || ::SSL_CTX_use_certificate_chain_file(m_ctx, certFile.c_str()) != 1 ||
        ::SSL_CTX_use_PrivateKey_file(m_ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("server TLS context");
}

LoopbackListener::~LoopbackListener()
{
    ::close(m_fd);
    if (m_ctx)
        ::SSL_CTX_free(m_ctx);
}

// Returns -1 when poll times out or fails, so callers only see an fd once a connection is waiting.
int LoopbackListener::AcceptFd(int timeoutMs)
{
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1)
        return -1;
    return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
}

std::unique_ptr<PeerConnection> LoopbackListener::Accept(int timeoutMs)
{
    if (m_ctx)
        return AcceptTls(timeoutMs);
    const int fd = AcceptFd(timeoutMs);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<PeerConnection>(new PeerConnection(fd));
}

std::unique_ptr<TlsPeerConnection> LoopbackListener::AcceptTls(int timeoutMs)
{
    const int fd = AcceptFd(timeoutMs);
    if (fd < 0)
        return nullptr;
    return std::make_unique<TlsPeerConnection>(fd, m_ctx);
}

// For TLS the handshake is completed here; on failure the connection is destroyed and nullptr
// returned.
std::unique_ptr<PeerConnection> LoopbackListener::AcceptReady(int timeoutMs)
{
    if (!m_ctx)
        return Accept(timeoutMs);
    auto tls = AcceptTls(timeoutMs);
    if (!tls || !tls->Handshake())
        return nullptr;
    return tls;
}

// Bound but never listening, so connects to m_port are refused while the port stays taken.
RefusingPort::RefusingPort()
{
    m_fd = BoundLoopbackSocket(&m_port);
}

RefusingPort::~RefusingPort()
{
    ::close(m_fd);
}

// Skips names that are not plain numbers and the directory's own fd; the fd returned still belongs
// to its opener, and -1 means no IPv4 stream socket has that local port.
int FindLocalSocket(unsigned short localPort)
{
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    int found = -1;
    while (const dirent* e = ::readdir(dir))
    {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || fd == ::dirfd(dir))
            continue;
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        int type = 0;
        socklen_t typeLen = sizeof type;
        if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
            addr.sin_family == AF_INET && ntohs(addr.sin_port) == localPort &&
            ::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &typeLen) == 0 && type == SOCK_STREAM)
        {
            found = static_cast<int>(fd);
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// Checks once per millisecond, kPeerTimeoutMs times at most, so the wait is about kPeerTimeoutMs;
// an ioctl failure or running out of checks gives false.
bool WaitUntilClientHasRead(int peerFd, int clientFd)
{
    for (int i = 0; i < kPeerTimeoutMs; ++i)
    {
        int unsent = -1, unread = -1;
        if (::ioctl(peerFd, SIOCOUTQ, &unsent) != 0 || ::ioctl(clientFd, SIOCINQ, &unread) != 0)
            return false;
        // Both zero: nothing still on its way, nothing left for the client to read.
        if (unsent == 0 && unread == 0)
            return true;
        ::usleep(1000);
    }
    return false;
}

// With backlog 0 the queue fills at once; the fillers are non-blocking so connect returns at once
// even when the queue is full.
FullBacklogPort::FullBacklogPort()
{
    m_fd = BoundLoopbackSocket(&m_port);
    if (::listen(m_fd, 0) != 0)
        throw std::runtime_error("listen");
    // Connections nobody accepts fill the queue; the last ones may stay half-open.
    for (int& filler : m_fillers)
    {
        filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(m_port);
        ::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
}

FullBacklogPort::~FullBacklogPort()
{
    // A filler whose socket call failed holds -1 and is skipped.
    for (int filler : m_fillers)
        if (filler >= 0)
            ::close(filler);
    ::close(m_fd);
}
}  // namespace test
}  // namespace corvane
