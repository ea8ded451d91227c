/*
 * Serves files held in memory over HTTP/1.1 on a loopback port that the kernel picks. The
 * constructor binds, then starts an accept thread. Each accepted connection gets its own thread
 * running __Serve, which reads request heads, asks __Reply for a status head and a pointer into a
 * stored string, and writes both with SendAll. One mutex guards the file map, the open sockets and
 * the serving threads, so PutFile may run at any time. The destructor stops accepting first, then
 * shuts down open connections and joins their threads.
 */
#include "MemoryFileStore.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "dunmerelib/fileid/FileId.h"

namespace benchsupport
{
namespace
{
// Upper bound on buffered, unterminated request bytes: a connection that sends 16 KiB without a
// blank line is closed rather than buffered further.
constexpr std::size_t kMaxHead = 16 * 1024;

// Writes all of head and body; false once the peer has gone.
bool SendAll(int socket, const std::string& head, const char* body, std::size_t length)
{
    // Head and body go out as one gather write; with no body only the head entry is passed, so no
    // empty iovec is sent.
    iovec parts[2] = {{const_cast<char*>(head.data()), head.size()}, {const_cast<char*>(body), length}};
    iovec* next = parts;
    int count = length > 0 ? 2 : 1;
    msghdr message{};
    while (count > 0)
    {
        message.msg_iov = next;
        message.msg_iovlen = static_cast<std::size_t>(count);
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE,
        // which would end the benchmark process.
        const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        // Partial sends advance the iovecs: with a 100-byte head, a 1000-byte body and 150 bytes
        // sent, the head is dropped, the body starts 50 bytes in and 950 bytes remain.
        auto left = static_cast<std::size_t>(sent);
        while (count > 0 && left >= next->iov_len)
        {
            left -= next->iov_len;
            ++next;
            --count;
        }
        if (count > 0)
        {
            next->iov_base = static_cast<char*>(next->iov_base) + left;
            next->iov_len -= left;
        }
    }
    return true;
}

// The value of header name (lower case, with its colon) in the request head, or "".
std::string HeaderValue(const std::string& head, const std::string& name)
{
    // Names match case-insensitively on a lowered copy, while the value is cut from the original
    // head, so its case is kept.
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::size_t at = lower.find("\r\n" + name);
    if (at == std::string::npos)
        return std::string();
    // The head passed in ends with "\r\n", so the last header also finds its terminator here.
    std::size_t from = at + 2 + name.size();
    while (from < head.size() && head[from] == ' ') ++from;
    return head.substr(from, head.find("\r\n", from) - from);
}
}  // namespace

MemoryFileStore::MemoryFileStore()
{
    // The address is value-initialised, so its port is 0 and bind takes any free port; getsockname
    // reads the chosen one back into address.
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener, 64) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    {
        if (listener >= 0)
            ::close(listener);
        throw std::runtime_error("memory file store: cannot listen on loopback");
    }
    port = ntohs(address.sin_port);
    // The accept thread starts last, after listener and port are set.
    accepting = std::thread([this] { __Accept(); });
}

MemoryFileStore::~MemoryFileStore()
{
    // Setting stopping before the shutdown lets __Accept tell the wake-up from a real failure;
    // accept4 then fails with an errno other than EINTR or ECONNABORTED, so the loop returns.
    stopping = true;
    ::shutdown(listener, SHUT_RDWR);  // wakes accept()
    // Joining before close keeps the listener descriptor from being reused while accept4 may still
    // use it.
    accepting.join();
    ::close(listener);
    std::vector<std::thread> ending;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Shutting down each open socket makes its blocked recv return 0, so every __Serve loop
        // ends.
        for (const int socket : open) ::shutdown(socket, SHUT_RDWR);
        // Threads are joined outside the lock because each __Serve takes the lock to remove its
        // socket; joining under it would deadlock.
        ending.swap(serving);
    }
    for (std::thread& thread : ending) thread.join();
}

std::string MemoryFileStore::BaseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(port) + "/";
}

void MemoryFileStore::PutFile(const std::string& id, std::shared_ptr<const std::string> content)
{
    std::lock_guard<std::mutex> guard(lock);
    // Replacing an id does not disturb replies in flight: they hold their own shared pointer to
    // the old bytes.
    files[id] = std::move(content);
}

void MemoryFileStore::__Accept()
{
    while (!stopping)
    {
        const int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
        {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        const int on = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        std::lock_guard<std::mutex> guard(lock);
        // A connection accepted after the destructor set stopping is closed here, so no thread is
        // added once shutdown has begun.
        if (stopping)
        {
            ::close(socket);
            return;
        }
        open.push_back(socket);
        serving.emplace_back([this, socket] { __Serve(socket); });
    }
}

void MemoryFileStore::__Serve(int socket)
{
    std::string pending;
    char buffer[4096];
    for (;;)
    {
        // Bytes already buffered after a previous head may hold the next pipelined request, so
        // they are searched before reading more.
        std::size_t end = pending.find("\r\n\r\n");
        while (end == std::string::npos && pending.size() < kMaxHead)
        {
            const ssize_t got = ::recv(socket, buffer, sizeof(buffer), 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            pending.append(buffer, static_cast<std::size_t>(got));
            end = pending.find("\r\n\r\n");
        }
        if (end == std::string::npos)
            break;
        const std::string head = pending.substr(0, end + 2);
        // Drops the head and its blank line and keeps any following bytes for the next request.
        pending.erase(0, end + 4);

        // "GET /<path> HTTP/1.1"
        const std::string requestLine = head.substr(0, head.find("\r\n"));
        // For "GET /abc HTTP/1.1" the last space is at 8, so the path is the three characters from
        // 5.
        const std::size_t pathEnd = requestLine.rfind(' ');
        std::string reply;
        std::shared_ptr<const std::string> file;  // held while its bytes go out
        const char* body = nullptr;
        std::size_t length = 0;
        if (requestLine.compare(0, 5, "GET /") != 0 || pathEnd == std::string::npos || pathEnd < 5 ||
            !__Reply(requestLine.substr(5, pathEnd - 5), HeaderValue(head, "range:"), reply, file, body,
                     length))
        {
            // Any request that is not a GET, is malformed or names no stored file gets an empty
            // 404; the connection stays open.
            reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
            length = 0;
        }
        // Only an exact lower-case "close" value ends the connection after the reply; a failed
        // send ends it too.
        if (!SendAll(socket, reply, body, length) || HeaderValue(head, "connection:") == "close")
            break;
    }
    std::lock_guard<std::mutex> guard(lock);
    // Removal and close happen under the lock, so the destructor never shuts down a descriptor
    // number that was closed and then reused.
    open.erase(std::find(open.begin(), open.end(), socket));
    ::close(socket);
}

bool MemoryFileStore::__Reply(const std::string& path, const std::string& range, std::string& head,
                              std::shared_ptr<const std::string>& file, const char*& body, std::size_t& length)
{
    std::string id = path;
    long long index = -1;
    // "id.n" asks for chunk n: the text after the first dot must be a whole non-negative decimal
    // number, otherwise the reply is 404.
    const std::size_t dot = path.find('.');
    if (dot != std::string::npos)
    {
        id = path.substr(0, dot);
        char* end = nullptr;
        index = std::strtoll(path.c_str() + dot + 1, &end, 10);
        if (end == path.c_str() + dot + 1 || *end != '\0' || index < 0)
            return false;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto found = files.find(id);
        if (found == files.end())
            return false;
        // The copied pointer keeps the bytes alive after the lock is released and while they are
        // sent.
        file = found->second;
    }
    std::uint64_t from = 0;
    std::uint64_t size = file->size();
    if (index >= 0)
    {
        std::int64_t fileSize = 0;
        int chunkSize = 0;
        int chunkCount = 0;
        // The chunk size comes from parsing the identifier itself. With a chunk size of 1000 and
        // 3500 stored bytes, chunk 3 is bytes 3000 to 3499 (500 bytes), and chunk 4 starts at
        // 4000, past the end, so it gets 404.
        if (!Dunmere::ParseFileId(id, fileSize, chunkSize, chunkCount) || chunkSize <= 0 ||
            static_cast<std::uint64_t>(index) * chunkSize >= file->size())
            return false;
        from = static_cast<std::uint64_t>(index) * chunkSize;
        size = std::min<std::uint64_t>(chunkSize, file->size() - from);
    }
    const char* status = "200 OK";
    std::string contentRange;
    unsigned long long first = 0;
    unsigned long long last = 0;
    // A Range header is honoured only for whole-file requests. Both ends are needed and the last
    // must lie inside the file: "bytes=0-99" gives 206 with 100 bytes, while "bytes=100-" or a
    // range past the end gives 404.
    if (index < 0 && !range.empty())
    {
        if (std::sscanf(range.c_str(), "bytes=%llu-%llu", &first, &last) != 2 || first > last ||
            last >= file->size())
            return false;
        from = first;
        size = last - first + 1;
        status = "206 Partial Content";
        contentRange = "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                       std::to_string(file->size()) + "\r\n";
    }
    head = std::string("HTTP/1.1 ") + status + "\r\nContent-Type: application/octet-stream\r\n" + contentRange +
           "Content-Length: " + std::to_string(size) + "\r\n\r\n";
    // The body points straight into the stored string; file must outlive the send, which the
    // caller's shared pointer ensures.
    body = file->data() + from;
    length = static_cast<std::size_t>(size);
    return true;
}
}  // namespace benchsupport
