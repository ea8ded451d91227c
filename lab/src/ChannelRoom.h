#pragma once
// One channel of the lab's channel server: who is in it (connected clients and
// the simulated audience), its microphone queue, bans and kicks, and the
// audience's running state. Guarded by the channel service's lock.
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "wire/FramedServer.h"

namespace Lab
{
constexpr int kFirstViewerId = 900001;

struct Member
{
    int userId = 0;
    std::string name;
    std::string nickname;
    bool viewer = false;  // one of the simulated audience
    int viewerIndex = -1;
    Wire::ConnectionPtr connection;  // null for viewers and for clients away
    std::uint32_t cookie = 0;
    std::int64_t awayUntilMs = 0;  // a dropped client may rejoin with its cookie until then
    int spendLevel = 0;
    std::uint64_t badge = 0;
};

struct BanRecord
{
    std::int64_t expiresMs = 0;  // 0: until unbanned
    int adminId = 0;
    std::string name;
};

struct AudienceState
{
    bool active = false;
    std::mt19937 chatRng;
    std::mt19937 giftRng;
    std::mt19937 flowerRng;
    std::mt19937 churnRng;
    double chatDue = 0;
    double giftDue = 0;
    double flowerDue = 0;
    double churnDue = 0;
    double followDue = 0;
    std::int64_t lastTickMs = 0;
    int giftsSinceStep = 0;
    int missionIndex = 0;
    std::int64_t missionCurrent = 0;
    std::uint64_t chatLines = 0;
    std::uint64_t gifts = 0;
    std::uint64_t flowers = 0;
    std::uint64_t follows = 0;
    std::uint64_t framesOut = 0;
};

struct Room
{
    int id = 0;
    int singer = 0;
    std::string title;
    std::map<int, Member> members;
    std::vector<int> micQueue;
    std::map<int, BanRecord> banned;
    std::map<int, std::int64_t> kickedUntilMs;
    std::int64_t lastNotifySeconds = 0;
    AudienceState audience;

    // Banned (until the ban ends or is lifted) or kicked (for the kick's
    // duration): such a user neither joins nor, as a viewer, speaks or gives.
    bool Barred(int userId, std::int64_t nowMs) const
    {
        const auto ban = banned.find(userId);
        if (ban != banned.end() && (ban->second.expiresMs == 0 || ban->second.expiresMs > nowMs))
            return true;
        const auto kick = kickedUntilMs.find(userId);
        return kick != kickedUntilMs.end() && kick->second > nowMs;
    }

    // Sends a frame to every connected client of the room except one user.
    int Broadcast(const std::string& frame, int exceptUser = 0)
    {
        int sent = 0;
        for (auto& entry : members)
        {
            if (entry.second.connection && entry.first != exceptUser)
            {
                entry.second.connection->Send(frame);
                ++sent;
            }
        }
        audience.framesOut += static_cast<std::uint64_t>(sent);
        return sent;
    }

    int Clients() const
    {
        int count = 0;
        for (const auto& entry : members) count += entry.second.viewer ? 0 : 1;
        return count;
    }
};
}  // namespace Lab
