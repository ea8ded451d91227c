#pragma once
// The channel server (plain TCP, framed): join with the channel token the
// authentication server issued, user lists, the broadcaster on the microphone
// queue of its own channel, keep-alive (a client silent for three intervals is
// dropped), chat relayed to the channel, ban, kick, unban, banned list,
// broadcast permission for a stream address the web API issued to that user,
// follower notification, leave, and the cookie that lets a dropped client
// rejoin its session. The simulated audience lives in the same channels.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Audience.h"
#include "ChannelRoom.h"
#include "Directory.h"
#include "wire/FramedServer.h"

namespace Lab
{
struct LabContext;

struct ChannelOptions
{
    int keepAliveMs = 60000;  // the client's keep-alive interval
    int chatLimit = 500;      // longest chat line relayed, in displayed characters
    int threads = 2;
};

class ChannelService
{
public:
    ChannelService(LabContext& context, const ChannelOptions& options, const AudienceSettings& audience);
    ~ChannelService();
    int Start(int port);
    void Stop();
    Wire::FramedServer& Server() { return *m_server; }
    static std::string ReplyType(int command);

    AudienceSettings Audience() const;
    void SetAudience(const AudienceSettings& settings);
    // Control API helpers: JSON texts of the rooms and of the audience's counters.
    std::string RoomsJson() const;
    std::string AudienceJson() const;
    bool AudienceSay(int roomId, int viewerIndex, const std::string& text, const std::string& emoticon);
    bool AudienceGive(int roomId, int viewerIndex, int giftId, int quantity);
    std::vector<ChatLine> Preview(int roomId, int count) const;

private:
    struct ConnectionState
    {
        std::int64_t lastSeenMs = 0;
        int roomId = 0;
        int userId = 0;
    };

    void __OnOpen(const Wire::ConnectionPtr& connection);
    void __OnFrame(const Wire::ConnectionPtr& connection, std::uint8_t command, const std::string& body);
    void __OnClose(const Wire::ConnectionPtr& connection);
    void __Join(const Wire::ConnectionPtr& connection, const std::string& body);
    void __Leave(Room& room, int userId, bool tellOthers);
    void __Chat(const Wire::ConnectionPtr& connection, Room& room, const std::string& body);
    void __Ban(const Wire::ConnectionPtr& connection, Room& room, const std::string& body);
    void __Kick(Room& room, int adminId, const std::string& body);
    void __Unban(const Wire::ConnectionPtr& connection, Room& room, const std::string& body);
    void __BannedList(const Wire::ConnectionPtr& connection, Room& room, const std::string& body);
    void __Permission(const Wire::ConnectionPtr& connection, Room& room, int userId, const std::string& body);
    void __FollowNotify(const Wire::ConnectionPtr& connection, Room& room, int userId);
    void __SendFollowInfo(const Wire::ConnectionPtr& connection, const Room& room, int userId);
    void __SendMicQueue(Room& room, const Wire::ConnectionPtr& only);
    Room* __Room(int id);
    void __ScheduleSweep();
    void __ScheduleTick();
    void __Sweep();

    LabContext& m_context;
    ChannelOptions m_options;
    std::unique_ptr<Wire::FramedServer> m_server;
    struct Timers;
    std::unique_ptr<Timers> m_timers;

    mutable std::mutex m_lock;
    AudienceSettings m_audience;
    std::map<int, Room> m_rooms;
    std::map<std::uint64_t, ConnectionState> m_connections;
    bool m_stopping = false;
};
}  // namespace Lab
