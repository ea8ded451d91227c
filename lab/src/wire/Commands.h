#pragma once
// Command bytes of the service connections as the lab speaks them.
#include <cstdint>

namespace Lab
{
// Authentication server: a reply travels under its request's command.
namespace AuthCmd
{
constexpr std::uint8_t kLogin = 9;
constexpr std::uint8_t kCreateRoom = 30;
constexpr std::uint8_t kChannels = 31;
constexpr std::uint8_t kCurrency = 85;
constexpr std::uint8_t kFollowInfo = 87;
}  // namespace AuthCmd

// Channel server, client to server.
namespace ChannelIn
{
constexpr std::uint8_t kJoin = 1;
constexpr std::uint8_t kKeepAlive = 3;
constexpr std::uint8_t kBroadcast = 4;
constexpr std::uint8_t kChat = 16;
constexpr std::uint8_t kBan = 130;
constexpr std::uint8_t kKick = 131;
constexpr std::uint8_t kUnban = 141;
constexpr std::uint8_t kBannedList = 148;
constexpr std::uint8_t kPermission = 160;
constexpr std::uint8_t kFollowNotify = 196;
}  // namespace ChannelIn

// Channel server, server to client.
namespace ChannelOut
{
constexpr std::uint8_t kUserLeave = 1;
constexpr std::uint8_t kUserJoin = 2;
constexpr std::uint8_t kJoinResult = 3;
constexpr std::uint8_t kUserList = 4;
constexpr std::uint8_t kJoinError = 16;
constexpr std::uint8_t kRecvChat = 48;
constexpr std::uint8_t kJoinMicQueue = 64;
constexpr std::uint8_t kMicQueueInfo = 66;
constexpr std::uint8_t kForceLeave = 130;
constexpr std::uint8_t kKickResult = 131;
constexpr std::uint8_t kUnbanResult = 133;
constexpr std::uint8_t kBanResult = 142;
constexpr std::uint8_t kBannedList = 147;
constexpr std::uint8_t kPermission = 160;
constexpr std::uint8_t kSendGift = 193;
constexpr std::uint8_t kGiftBanner = 196;
constexpr std::uint8_t kFollowNotify = 197;
constexpr std::uint8_t kFollowInfo = 198;
constexpr std::uint8_t kPushSingerInfo = 200;
}  // namespace ChannelOut
}  // namespace Lab
