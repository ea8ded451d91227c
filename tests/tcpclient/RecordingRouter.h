#pragma once
// A packet router that records what the client hands it, for assertions.
// Each packet becomes a token: "C" (connected), "F<reason>" (failure) or
// "frame:<length>"; the bytes of every packet are kept too.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "brannic/tcpclient/TcpClient.h"

namespace corvane
{
namespace test
{
class RecordingRouter : public ORLUTIL::IPacketRouter
{
public:
    void OnReceivePacket(const char* data, int length) override
    {
        std::string bytes(data, static_cast<size_t>(length));
        std::string token = Tokenise(bytes);
        bool doThrow = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_packets.push_back(bytes);
            m_tokens.push_back(token);
            m_threads.insert(std::this_thread::get_id());
            doThrow = m_throwOnFrames && token.compare(0, 6, "frame:") == 0;
        }
        m_cv.notify_all();
        if (onPacket)
            onPacket(token);
        if (doThrow)
            throw std::runtime_error("router refuses the frame");
    }

    // Waits (bounded) until at least `count` packets were recorded.
    bool WaitForCount(size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds(20000))
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cv.wait_for(lock, limit, [&] { return m_tokens.size() >= count; });
    }

    // Waits (bounded) until `token` was recorded.
    bool WaitFor(const std::string& token, std::chrono::milliseconds limit = std::chrono::milliseconds(20000))
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cv.wait_for(lock, limit,
                             [&]
                             {
                                 for (const auto& t : m_tokens)
                                     if (t == token)
                                         return true;
                                 return false;
                             });
    }

    std::vector<std::string> Tokens()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_tokens;
    }

    std::vector<std::string> Packets()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_packets;
    }

    std::set<std::thread::id> Threads()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_threads;
    }

    // Runs on the client's thread after each packet was recorded; set before use.
    std::function<void(const std::string& token)> onPacket;

    void ThrowOnFrames(bool on)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_throwOnFrames = on;
    }

    static std::string Tokenise(const std::string& p)
    {
        if (p.size() == ORLUTIL::NOTIFY_CONNECTED_PACKET_LEN && ReadInt(p, 0) == 5 &&
            static_cast<unsigned char>(p[4]) == ORLUTIL::NOTIFY_CMD_CONNECTED)
            return "C";
        if (p.size() == ORLUTIL::NOTIFY_FAILURE_PACKET_LEN && ReadInt(p, 0) == 9 &&
            static_cast<unsigned char>(p[4]) == ORLUTIL::NOTIFY_CMD_DISCONNECTED)
            return "F" + std::to_string(ReadInt(p, 5));
        return "frame:" + std::to_string(p.size());
    }

    static int32_t ReadInt(const std::string& p, size_t at)
    {
        const auto* b = reinterpret_cast<const unsigned char*>(p.data() + at);
        return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                                    (static_cast<uint32_t>(b[2]) << 16) |
                                    (static_cast<uint32_t>(b[3]) << 24));
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<std::string> m_tokens;
    std::vector<std::string> m_packets;
    std::set<std::thread::id> m_threads;
    bool m_throwOnFrames = false;
};

// A frame on the wire: 32-bit little-endian length of the body, then the body.
inline std::string MakeFrame(int32_t length, const std::string& body)
{
    std::string out(4, '\0');
    const auto v = static_cast<uint32_t>(length);
    out[0] = static_cast<char>(v & 0xff);
    out[1] = static_cast<char>((v >> 8) & 0xff);
    out[2] = static_cast<char>((v >> 16) & 0xff);
    out[3] = static_cast<char>((v >> 24) & 0xff);
    return out + body;
}

// A whole frame with a body of `bodyLength` bytes: a command byte, then a pattern.
inline std::string PatternFrame(size_t bodyLength, unsigned char command = 48, unsigned seed = 0)
{
    std::string body(bodyLength, '\0');
    for (size_t i = 0; i < bodyLength; ++i) body[i] = static_cast<char>((i * 7 + seed) & 0xff);
    if (bodyLength > 0)
        body[0] = static_cast<char>(command);
    return MakeFrame(static_cast<int32_t>(bodyLength), body);
}
}  // namespace test
}  // namespace corvane
