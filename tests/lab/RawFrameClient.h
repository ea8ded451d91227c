#pragma once
// A blocking client that speaks the framed protocol by hand (length, command,
// body) over TLS or plain TCP, written apart from both the client's and the
// lab's network code.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include <google/protobuf/message_lite.h>

class RawFrameClient
{
public:
    RawFrameClient() = default;
    ~RawFrameClient() { Close(); }
    RawFrameClient(const RawFrameClient&) = delete;
    RawFrameClient& operator=(const RawFrameClient&) = delete;

    bool ConnectPlain(int port) { return __Socket(port); }

    // Connects and verifies the peer against caFile for host name "localhost"
    // (no CA file: the system's, which does not know the lab).
    bool Connect(int port, const std::string& caFile)
    {
        m_ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
        if (!caFile.empty())
            SSL_CTX_load_verify_locations(m_ctx, caFile.c_str(), nullptr);
        else
            SSL_CTX_set_default_verify_paths(m_ctx);
        SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
        if (!__Socket(port))
            return false;
        m_ssl = SSL_new(m_ctx);
        SSL_set_fd(m_ssl, m_fd);
        SSL_set_tlsext_host_name(m_ssl, "localhost");
        SSL_set1_host(m_ssl, "localhost");
        return SSL_connect(m_ssl) == 1;
    }

    bool SendRaw(std::uint8_t command, const std::string& body)
    {
        const std::uint32_t length = static_cast<std::uint32_t>(body.size() + 1);
        std::string frame;
        for (int shift = 0; shift < 32; shift += 8) frame += static_cast<char>((length >> shift) & 0xFF);
        frame += static_cast<char>(command);
        frame += body;
        if (m_ssl != nullptr)
            return SSL_write(m_ssl, frame.data(), static_cast<int>(frame.size())) == static_cast<int>(frame.size());
        return ::send(m_fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
    }

    bool Send(std::uint8_t command, const google::protobuf::MessageLite& message)
    {
        std::string body;
        message.SerializePartialToString(&body);
        return SendRaw(command, body);
    }

    // How long Receive waits for data (10 s unless changed).
    void SetTimeout(int milliseconds)
    {
        timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }

    // Reads one frame; false on a closed connection or after the timeout.
    bool Receive(std::uint8_t& command, std::string& body)
    {
        unsigned char header[4];
        if (!__ReadAll(header, 4))
            return false;
        const std::uint32_t length = header[0] | header[1] << 8 | header[2] << 16 | static_cast<std::uint32_t>(header[3]) << 24;
        if (length == 0 || length > (1u << 20))
            return false;
        std::string frame(length, '\0');
        if (!__ReadAll(reinterpret_cast<unsigned char*>(&frame[0]), length))
            return false;
        command = static_cast<std::uint8_t>(frame[0]);
        body = frame.substr(1);
        return true;
    }

    template <class Message>
    bool ReceiveAs(std::uint8_t expected, Message& message)
    {
        std::uint8_t command = 0;
        std::string body;
        return Receive(command, body) && command == expected && message.ParsePartialFromString(body);
    }

    // True once a read found the connection closed by the server.
    bool PeerClosed() const { return m_peerClosed; }

    void Close()
    {
        if (m_ssl != nullptr)
            SSL_free(m_ssl);
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_ctx != nullptr)
            SSL_CTX_free(m_ctx);
        m_ssl = nullptr;
        m_fd = -1;
        m_ctx = nullptr;
    }

private:
    bool __Socket(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval timeout{10, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

    bool __ReadAll(unsigned char* out, std::size_t count)
    {
        std::size_t done = 0;
        while (done < count)
        {
            const int n = m_ssl != nullptr ? SSL_read(m_ssl, out + done, static_cast<int>(count - done))
                                           : static_cast<int>(::recv(m_fd, out + done, count - done, 0));
            if (n <= 0)
            {
                // 0 bytes or a reset: the peer closed; a timeout is not that.
                m_peerClosed = n == 0 || errno == ECONNRESET;
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
    int m_fd = -1;
    bool m_peerClosed = false;
};
