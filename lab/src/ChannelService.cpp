/*
 * Runs the framed channel server: clients join a room with a channel token, chat, ban, kick and
 * unban, queue for the microphone, ask leave to broadcast video and send follow notices, while a
 * simulated audience fills each room that has clients. Rooms, connection states and the audience
 * settings are all guarded by m_lock, which frame callbacks, the two timers and the control API
 * methods take. Rooms are created lazily from the directory by __Room and kept until Stop. A sweep
 * timer closes connections that have gone silent and drops members whose rejoin window has passed;
 * a tick timer drives every room's audience. Stop sets m_stopping first so neither timer rearms.
 */
#include "ChannelService.h"

#include <boost/asio/steady_timer.hpp>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>

#include "LabContext.h"
#include "ZVLChannelC2SProtocol.pb.h"
#include "ZVLChannelS2CProtocol.pb.h"
#include "ZVLCommonBuddyProtocol.pb.h"
#include "wire/Commands.h"
#include "wire/Frame.h"

namespace Lab
{
namespace
{

// The BroadcastRequest command value that __OnFrame treats as leaving the room; any other value in
// that message is ignored.
constexpr std::uint32_t kLeaveAndClose = 10001;
constexpr std::uint32_t kFollowNotifyIntervalSeconds = 3600;
// A 20 ms period gives the audience 50 ticks per second.
constexpr std::int64_t kAudienceTickMs = 20;
// A client that reads nothing is cut off rather than buffered for ever.
constexpr std::size_t kMostBacklog = 64u << 20;

std::string RequestType(std::uint8_t command)
{
    // Gives the full message type name of each inbound command for the framed server's handler;
    // commands without a request message yield an empty string.
    switch (command)
    {
        case ChannelIn::kJoin: return ZVLChn::C2S::JoinChannel::descriptor()->full_name();
        case ChannelIn::kKeepAlive: return ZVLChn::C2S::KeepAlive::descriptor()->full_name();
        case ChannelIn::kBroadcast: return ZVLChn::C2S::BroadcastRequest::descriptor()->full_name();
        case ChannelIn::kChat: return ZVLChn::C2S::PublicChat::descriptor()->full_name();
        case ChannelIn::kBan: return ZVLChn::C2S::BanUser::descriptor()->full_name();
        case ChannelIn::kKick: return ZVLChn::C2S::KickUser::descriptor()->full_name();
        case ChannelIn::kUnban: return ZVLChn::C2S::UnBanUser::descriptor()->full_name();
        case ChannelIn::kBannedList: return ZVLChn::C2S::RequestBannedUserList::descriptor()->full_name();
        case ChannelIn::kPermission: return ZVLChn::C2S::RequestVideoBroadcastPermission::descriptor()->full_name();
        case ChannelIn::kFollowNotify: return ZVLChn::C2S::FollowUserNotifyRequest::descriptor()->full_name();
        default: return std::string();
    }
}

std::uint32_t NewCookie()
{
    // Loops until the value is nonzero, since zero is a Member's default cookie and a cookie must
    // differ from it.
    std::uint32_t cookie = 0;
    while (cookie == 0) cookie = static_cast<std::uint32_t>(std::stoul(RandomHex(4), nullptr, 16));
    return cookie;
}

// Integer division truncates, so 1999 ms gives 1 second.
std::int64_t NowSeconds() { return NowMs() / 1000; }

// Displayed characters of a serialised chat list as the client counts them:
// code points of text items, one per emoticon.
std::size_t DisplayLength(const std::string& message)
{
    Auth::Buddy::Common::MultiFormatChatList list;
    // A message that does not parse as a chat list is measured in bytes.
    if (!list.ParsePartialFromString(message))
        return message.size();
    std::size_t length = 0;
    for (const auto& item : list.chatitems())
    {
        if (item.format() == "eicon")
        {
            ++length;
            continue;
        }
        // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), one per code point:
        // "héllo" is 6 bytes but counts 5.
        for (unsigned char c : item.content()) length += (c & 0xC0) != 0x80 ? 1 : 0;
    }
    return length;
}
}  // namespace

struct ChannelService::Timers
{
    // Both timers run on the framed server's io_context, so their handlers run on the same threads
    // as the frame callbacks.
    explicit Timers(boost::asio::io_context& io) : sweep(io), tick(io) {}
    boost::asio::steady_timer sweep;
    boost::asio::steady_timer tick;
};

ChannelService::ChannelService(LabContext& context, const ChannelOptions& options, const AudienceSettings& audience)
    : m_context(context), m_options(options), m_audience(audience)
{
    // The callbacks capture this, so the server must be stopped before the service goes away; the
    // destructor's Stop does that.
    Wire::FramedHandler handler;
    handler.onOpen = [this](const Wire::ConnectionPtr& c) { __OnOpen(c); };
    handler.onFrame = [this](const Wire::ConnectionPtr& c, std::uint8_t command, const std::string& body)
    { __OnFrame(c, command, body); };
    handler.onClose = [this](const Wire::ConnectionPtr& c) { __OnClose(c); };
    handler.requestType = RequestType;
    handler.replyType = [](std::uint8_t command) { return ReplyType(command); };
    m_server = std::make_unique<Wire::FramedServer>("channel", handler, context.journal, context.faults);
    // Made after the server because the timers need its io_context.
    m_timers = std::make_unique<Timers>(m_server->Io());
}

ChannelService::~ChannelService() { Stop(); }

int ChannelService::Start(int port)
{
    // The timers are armed only after the server has started on its threads.
    const int bound = m_server->Start(port, m_options.threads);
    __ScheduleSweep();
    __ScheduleTick();
    return bound;
}

void ChannelService::Stop()
{
    {
        // A second call, such as the destructor's after an explicit Stop, returns here.
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_stopping)
            return;
        m_stopping = true;
    }
    // The lock is not held while the server stops, since its callbacks and timer handlers take the
    // same lock.
    m_server->Stop();
    std::lock_guard<std::mutex> guard(m_lock);
    m_rooms.clear();
    m_connections.clear();
}

std::string ChannelService::ReplyType(int command)
{
    // The reverse of RequestType for outbound commands; static so AuthService-style pushes and the
    // handler can use it without an instance.
    switch (command)
    {
        case ChannelOut::kUserLeave: return ZVLChn::S2C::LeaveChannelResult::descriptor()->full_name();
        case ChannelOut::kUserJoin: return ZVLChn::S2C::UserJoinChannel::descriptor()->full_name();
        case ChannelOut::kJoinResult: return ZVLChn::S2C::JoinChannelResult::descriptor()->full_name();
        case ChannelOut::kUserList: return ZVLChn::S2C::ChannelUserList::descriptor()->full_name();
        case ChannelOut::kJoinError: return ZVLChn::S2C::JoinErrorInfo::descriptor()->full_name();
        case ChannelOut::kRecvChat: return ZVLChn::S2C::RecvPublicChat::descriptor()->full_name();
        case ChannelOut::kJoinMicQueue: return ZVLChn::S2C::JoinMicQueue::descriptor()->full_name();
        case ChannelOut::kMicQueueInfo: return ZVLChn::S2C::MicQueueInfo::descriptor()->full_name();
        case ChannelOut::kForceLeave: return ZVLChn::S2C::ForceLeaveChannel::descriptor()->full_name();
        case ChannelOut::kKickResult: return ZVLChn::S2C::KickUserResult::descriptor()->full_name();
        case ChannelOut::kUnbanResult: return ZVLChn::S2C::UnBanUserResult::descriptor()->full_name();
        case ChannelOut::kBanResult: return ZVLChn::S2C::BanUserResult::descriptor()->full_name();
        case ChannelOut::kBannedList: return ZVLChn::S2C::BannedUserList::descriptor()->full_name();
        case ChannelOut::kPermission: return ZVLChn::S2C::RequestVideoBroadcastPermissionResponse::descriptor()->full_name();
        case ChannelOut::kSendGift: return ZVLChn::S2C::SendGiftResponse::descriptor()->full_name();
        case ChannelOut::kGiftBanner: return ZVLChn::S2C::GiftBannerNotifyReply::descriptor()->full_name();
        case ChannelOut::kFollowNotify: return ZVLChn::S2C::FollowUserNotifyResponse::descriptor()->full_name();
        case ChannelOut::kFollowInfo: return ZVLChn::S2C::FollowUserNotifyInfoResponse::descriptor()->full_name();
        case ChannelOut::kPushSingerInfo: return ZVLChn::S2C::ChannelPushSingerInfo::descriptor()->full_name();
        default: return std::string();
    }
}

Room* ChannelService::__Room(int id)
{
    // Caller holds m_lock. The returned pointer points into a std::map, so it stays valid when
    // other rooms are added later.
    const auto found = m_rooms.find(id);
    if (found != m_rooms.end())
        return &found->second;
    // An id not yet seen is looked up by a linear scan of the directory's channels; a match
    // creates the room with its singer and title, and an unknown id returns null without creating
    // anything.
    for (const ChannelRecord& channel : m_context.directory.Channels())
    {
        if (channel.id == id)
        {
            Room& room = m_rooms[id];
            room.id = id;
            room.singer = channel.singer;
            room.title = channel.title;
            return &room;
        }
    }
    return nullptr;
}

void ChannelService::__OnOpen(const Wire::ConnectionPtr& connection)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Stamping the time at open lets the sweep close a connection that never sends a frame.
    m_connections[connection->Id()].lastSeenMs = NowMs();
}

void ChannelService::__OnClose(const Wire::ConnectionPtr& connection)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto state = m_connections.find(connection->Id());
    if (state == m_connections.end())
        return;
    const int roomId = state->second.roomId;
    const int userId = state->second.userId;
    m_connections.erase(state);
    Room* room = roomId != 0 ? __Room(roomId) : nullptr;
    if (room == nullptr)
        return;
    const auto member = room->members.find(userId);
    // Only the member's current connection counts; a close of an older connection, already
    // replaced by a rejoin, leaves the member alone.
    if (member == room->members.end() || member->second.connection != connection)
        return;
    // Dropped without a leave: the session waits for a rejoin with its cookie.
    member->second.connection.reset();
    // The member stays listed with no connection; the rejoin window is three keep-alive periods,
    // so keepAliveMs 10000 gives 30000 ms.
    member->second.awayUntilMs = NowMs() + 3 * static_cast<std::int64_t>(m_options.keepAliveMs);
}

void ChannelService::__OnFrame(const Wire::ConnectionPtr& connection, std::uint8_t command, const std::string& body)
{
    // Checked before the lock, so a client that reads nothing is dropped without touching room
    // state.
    if (connection->Backlog() > kMostBacklog)
    {
        connection->Close();
        return;
    }
    std::unique_lock<std::mutex> guard(m_lock);
    // operator[] creates a state for a connection not yet seen, which also stamps it as alive.
    ConnectionState& state = m_connections[connection->Id()];
    state.lastSeenMs = NowMs();
    if (command == ChannelIn::kJoin)
    {
        // __Join looks users up in the directory before taking m_lock itself, and std::mutex is
        // not recursive, so the lock is released first.
        guard.unlock();
        __Join(connection, body);
        return;
    }
    Room* room = state.roomId != 0 ? __Room(state.roomId) : nullptr;
    // A connection that was kicked, banned or has left keeps its state but is no longer a member,
    // so its frames are dropped here.
    if (room == nullptr || room->members.count(state.userId) == 0)
        return;  // only a join is answered before a join (the keep-alive needs no answer)
    const int userId = state.userId;
    switch (command)
    {
        case ChannelIn::kBroadcast:
        {
            ZVLChn::C2S::BroadcastRequest request;
            request.ParsePartialFromString(body);
            if (request.command() == kLeaveAndClose)
            {
                __Leave(*room, userId, true);
                // Clearing the room id makes later frames from this connection fall through the
                // check above until it joins again.
                state.roomId = 0;
            }
            break;
        }
        case ChannelIn::kChat:
            __Chat(connection, *room, body);
            break;
        case ChannelIn::kBan:
            __Ban(connection, *room, body);
            break;
        case ChannelIn::kKick:
            // Only the singer may kick; a kick from anyone else gets no answer. Ban and unban
            // check the singer themselves so they can answer a refusal.
            if (room->singer == userId)
                __Kick(*room, userId, body);
            break;
        case ChannelIn::kUnban:
            __Unban(connection, *room, body);
            break;
        case ChannelIn::kBannedList:
            __BannedList(connection, *room, body);
            break;
        case ChannelIn::kPermission:
            __Permission(connection, *room, userId, body);
            break;
        case ChannelIn::kFollowNotify:
            __FollowNotify(connection, *room, userId);
            break;
        default:
            break;  // the keep-alive, and what the server has no answer for
    }
}

void ChannelService::__Join(const Wire::ConnectionPtr& connection, const std::string& body)
{
    // Refusals are checked in order: unknown token, unknown channel, then a ban or kick in force;
    // each sends a JoinErrorInfo and leaves the connection's state unchanged.
    ZVLChn::C2S::JoinChannel request;
    request.ParsePartialFromString(body);
    auto refuse = [&](ZVLChn::S2C::JoinErrorInfo::JoinErrorType error)
    {
        ZVLChn::S2C::JoinErrorInfo info;
        info.set_error(error);
        info.set_channelid(static_cast<int>(request.channelid()));
        connection->Send(Wire::Encode(ChannelOut::kJoinError, info));
    };
    const std::optional<int> userId = m_context.directory.UserOfChannelToken(request.token());
    const std::optional<UserRecord> user = userId ? m_context.directory.User(*userId) : std::nullopt;
    std::lock_guard<std::mutex> guard(m_lock);
    if (!user)
    {
        refuse(ZVLChn::S2C::JoinErrorInfo::TokenError);
        return;
    }
    Room* room = __Room(static_cast<int>(request.channelid()));
    if (room == nullptr)
    {
        refuse(ZVLChn::S2C::JoinErrorInfo::NoSuchChannel);
        return;
    }
    const std::int64_t now = NowMs();
    if (room->Barred(user->id, now))
    {
        refuse(ZVLChn::S2C::JoinErrorInfo::BanById);
        return;
    }

    ConnectionState& state = m_connections[connection->Id()];
    if (state.roomId != 0 && state.roomId != room->id)
    {
        // A connection moving to another room leaves its previous one first, telling the members
        // there.
        if (Room* previous = __Room(state.roomId))
            __Leave(*previous, state.userId, true);
    }
    state.roomId = room->id;
    state.userId = user->id;
    // Chat, ban and unban read the user from this field rather than from the connection state.
    connection->userId = user->id;

    bool known = false;
    auto member = room->members.find(user->id);
    if (member != room->members.end())
    {
        known = true;
        // A rejoin with the member's cookie takes over the session: the older connection is closed
        // quietly. Without the cookie the older connection is told DuplicateLogin and closed, and
        // a new cookie is issued so the old one no longer works.
        const bool cookieMatches = request.has_cookie() && request.cookie() == member->second.cookie;
        if (member->second.connection && member->second.connection != connection)
        {
            if (!cookieMatches)
            {
                ZVLChn::S2C::JoinErrorInfo info;
                info.set_error(ZVLChn::S2C::JoinErrorInfo::DuplicateLogin);
                info.set_channelid(room->id);
                member->second.connection->SendAndClose(Wire::Encode(ChannelOut::kJoinError, info));
            }
            else
            {
                member->second.connection->Close();
            }
        }
        if (!cookieMatches)
            member->second.cookie = NewCookie();
    }
    else
    {
        Member fresh;
        fresh.userId = user->id;
        fresh.name = user->login;
        fresh.nickname = user->nickname;
        // One level per 1000 silver, capped at 20: 7500 silver gives 7, 50000 gives 20.
        fresh.spendLevel = static_cast<int>(std::min<std::int64_t>(20, user->silver / 1000));
        fresh.cookie = NewCookie();
        member = room->members.emplace(user->id, fresh).first;
    }
    member->second.connection = connection;
    member->second.awayUntilMs = 0;
    // The first client in a room starts its simulated audience.
    if (!room->audience.active)
        Audience::Activate(*room, m_audience, m_context, now);

    // The cookie goes to the client in both the sub-channel result and the top level, so it can
    // rejoin after a drop.
    ZVLChn::S2C::JoinChannelResult result;
    result.set_channelid(room->id);
    auto* sub = result.mutable_joinsubchannelresult();
    sub->set_subchannelid(0);
    FillUserInfo(*room, member->second, m_context, *sub->mutable_userinfo());
    sub->set_cookie(member->second.cookie);
    result.mutable_voiceinfo()->set_quality(1);
    result.set_udptoken("udp" + RandomHex(8));
    result.set_cookie(member->second.cookie);
    connection->Send(Wire::Encode(ChannelOut::kJoinResult, result));

    ZVLChn::S2C::ChannelUserList list;
    list.set_channelid(room->id);
    list.set_subchannelid(0);
    for (const auto& entry : room->members) FillUserInfo(*room, entry.second, m_context, *list.add_users());
    connection->Send(Wire::Encode(ChannelOut::kUserList, list));
    // Only a new member is announced; a member rejoining after a drop was never reported as gone,
    // so the others get no second join.
    if (!known)
        room->Broadcast(UserJoinFrame(*room, member->second, m_context), user->id);

    // The singer is put at the head of the microphone queue once, announced as joining it, the
    // full queue is sent to the room, and the singer gets its follow figures; any other member
    // gets the queue only when it has entries.
    if (user->id == room->singer)
    {
        if (std::find(room->micQueue.begin(), room->micQueue.end(), user->id) == room->micQueue.end())
            room->micQueue.insert(room->micQueue.begin(), user->id);
        ZVLChn::S2C::JoinMicQueue queue;
        queue.set_subchannelid(0);
        queue.add_userid(user->id);
        room->Broadcast(Wire::Encode(ChannelOut::kJoinMicQueue, queue));
        __SendMicQueue(*room, nullptr);
        __SendFollowInfo(connection, *room, user->id);
    }
    else if (!room->micQueue.empty())
    {
        __SendMicQueue(*room, connection);
    }
}

void ChannelService::__SendMicQueue(Room& room, const Wire::ConnectionPtr& only)
{
    ZVLChn::S2C::MicQueueInfo info;
    info.set_subchannelid(0);
    info.mutable_options()->set_canqueue(true);
    info.mutable_options()->set_canmic(true);
    info.set_mictime(0);
    for (int id : room.micQueue) info.add_userid(id);
    const std::string frame = Wire::Encode(ChannelOut::kMicQueueInfo, info);
    // With no single connection given, the queue goes to every connected client of the room.
    if (only)
        only->Send(frame);
    else
        room.Broadcast(frame);
}

void ChannelService::__Leave(Room& room, int userId, bool tellOthers)
{
    // A user who is not a member changes nothing and sends nothing.
    if (room.members.erase(userId) == 0)
        return;
    if (tellOthers)
        room.Broadcast(UserLeaveFrame(room, userId));
    const auto queued = std::find(room.micQueue.begin(), room.micQueue.end(), userId);
    if (queued != room.micQueue.end())
    {
        room.micQueue.erase(queued);
        __SendMicQueue(room, nullptr);
    }
    // Clients counts every non-viewer member, those away included, so the audience stops only when
    // the last client has left the member list.
    if (room.Clients() == 0)
        Audience::Deactivate(room);
}

void ChannelService::__Chat(const Wire::ConnectionPtr& connection, Room& room, const std::string& body)
{
    ZVLChn::C2S::PublicChat request;
    request.ParsePartialFromString(body);
    // The sender is taken from the connection, so a client cannot chat as someone else.
    const int userId = connection->userId;
    const auto member = room.members.find(userId);
    // Longer than the limit (as sent, or as the line really reads): not relayed.
    const std::size_t limit = static_cast<std::size_t>(m_options.chatLimit);
    // Both the length the client declares and the length as displayed must be within chatLimit:
    // with a limit of 100, a message declaring 80 but displaying 120 characters is dropped without
    // an answer.
    if (member == room.members.end() || request.messagelen() > limit || DisplayLength(request.message()) > limit)
        return;
    // No user is excluded, so the sender also receives its own line.
    room.Broadcast(ChatFrame(member->second, request.message(), request.xrwmessage()));
}

void ChannelService::__Ban(const Wire::ConnectionPtr& connection, Room& room, const std::string& body)
{
    ZVLChn::C2S::BanUser request;
    request.ParsePartialFromString(body);
    const int adminId = connection->userId;
    // Only the singer may ban, and never itself or user 0; the result goes to the requester before
    // any state changes, FAILURE included.
    const bool allowed = adminId == room.singer && request.userid() != adminId && request.userid() != 0;
    ZVLChn::S2C::BanUserResult result;
    result.set_userid(request.userid());
    result.set_bantype(request.bantype());
    result.set_result(allowed ? ZVLChn::S2C::BanUserResult::SUCCESS : ZVLChn::S2C::BanUserResult::FAILURE);
    connection->Send(Wire::Encode(ChannelOut::kBanResult, result));
    if (!allowed)
        return;
    BanRecord& record = room.banned[request.userid()];
    record.adminId = adminId;
    // A duration in seconds becomes an end time in ms; 60 at now 1,000,000 gives 1,060,000, and 0
    // or less gives 0, a ban until lifted.
    record.expiresMs = request.duration() > 0 ? NowMs() + static_cast<std::int64_t>(request.duration()) * 1000 : 0;
    const auto target = room.members.find(request.userid());
    if (target == room.members.end())
    {
        // A user not in the room is still banned; the directory's nickname is stored so the banned
        // list can show it and match patterns against it.
        if (const auto user = m_context.directory.User(request.userid()))
            record.name = user->nickname;
        return;
    }
    record.name = target->second.nickname;
    if (target->second.connection)
    {
        ZVLChn::S2C::ForceLeaveChannel force;
        force.set_bantype(1);
        force.set_userid(request.userid());
        force.set_reason(request.reason());
        force.set_adminid(adminId);
        // The banned client is told why and then closed, and the leave below tells the remaining
        // members.
        target->second.connection->SendAndClose(Wire::Encode(ChannelOut::kForceLeave, force));
    }
    __Leave(room, request.userid(), true);
}

void ChannelService::__Kick(Room& room, int adminId, const std::string& body)
{
    ZVLChn::C2S::KickUser request;
    request.ParsePartialFromString(body);
    // The caller has checked that adminId is the singer; kicking oneself or user 0 is ignored
    // without an answer.
    if (request.userid() == adminId || request.userid() == 0)
        return;
    ZVLChn::S2C::KickUserResult result;
    result.set_userid(request.userid());
    result.set_subchannelid(request.subchannelid());
    // The expiry is in seconds; a negative duration is clamped to 0, so the kick ends at once.
    result.set_expireddate(static_cast<std::uint32_t>(NowSeconds() + std::max(0, request.duration())));
    result.set_reason(request.reason());
    result.set_adminid(adminId);
    const std::string frame = Wire::Encode(ChannelOut::kKickResult, result);
    // Recorded and answered whether or not the user is still in the room: a
    // viewer who left a moment before the broadcaster's click is kept out all
    // the same, and the broadcaster still learns that the kick was done.
    room.kickedUntilMs[request.userid()] = NowMs() + static_cast<std::int64_t>(std::max(0, request.duration())) * 1000;
    // The result tells every client (the kicked one leaves on it); no leave frame follows.
    room.Broadcast(frame, request.userid());
    const auto target = room.members.find(request.userid());
    if (target == room.members.end())
        return;
    if (Wire::ConnectionPtr kicked = target->second.connection)
        kicked->SendAndClose(frame);
    // No leave frame, because the kick result already went to every other client.
    __Leave(room, request.userid(), false);
}

void ChannelService::__Unban(const Wire::ConnectionPtr& connection, Room& room, const std::string& body)
{
    ZVLChn::C2S::UnBanUser request;
    request.ParsePartialFromString(body);
    ZVLChn::S2C::UnBanUserResult result;
    // The user id is set only when the singer lifted an existing ban; any other request gets a
    // result with no user id.
    if (connection->userId == room.singer && room.banned.erase(request.userid()) != 0)
        result.set_userid(request.userid());
    connection->Send(Wire::Encode(ChannelOut::kUnbanResult, result));
}

void ChannelService::__BannedList(const Wire::ConnectionPtr& connection, Room& room, const std::string& body)
{
    ZVLChn::C2S::RequestBannedUserList request;
    request.ParsePartialFromString(body);
    const std::int64_t now = NowMs();
    ZVLChn::S2C::BannedUserList list;
    for (const auto& entry : room.banned)
    {
        // Bans that have ended are left out but stay in the map.
        if (entry.second.expiresMs != 0 && entry.second.expiresMs <= now)
            continue;
        // An empty pattern lists all; otherwise it must occur in the stored nickname or the
        // decimal id, so "12" matches user 4120.
        if (!request.pattern().empty() && entry.second.name.find(request.pattern()) == std::string::npos &&
            std::to_string(entry.first).find(request.pattern()) == std::string::npos)
            continue;
        auto* banned = list.add_bannedusers();
        banned->set_userid(entry.first);
        // Sent in seconds; a ban until lifted shows 0.
        banned->set_expirydate(static_cast<int>(entry.second.expiresMs / 1000));
        banned->set_adminid(entry.second.adminId);
        banned->set_username(entry.second.name);
    }
    connection->Send(Wire::Encode(ChannelOut::kBannedList, list));
}

void ChannelService::__Permission(const Wire::ConnectionPtr& connection, Room& room, int userId,
                                  const std::string& body)
{
    ZVLChn::C2S::RequestVideoBroadcastPermission request;
    request.ParsePartialFromString(body);
    // The request's room-id field carries a JSON object, and the stream address is read from its
    // kestova_url key; text that is not a JSON object yields an empty address.
    const QJsonObject info =
        QJsonDocument::fromJson(QByteArray::fromStdString(request.broadcastinfo().tencentroomid())).object();
    const std::string url = info.value("kestova_url").toString().toStdString();
    const std::string prefix = m_context.Bases().rtmp + "/";
    // The address must begin with the configured RTMP base plus "/"; the key is what follows, cut
    // at any "?": base B gives "abc" from "B/abc?x=1". An address equal to the prefix, or another
    // host, gives an empty key.
    std::string key = url.size() > prefix.size() && url.compare(0, prefix.size(), prefix) == 0
                          ? url.substr(prefix.size())
                          : std::string();
    key = key.substr(0, key.find('?'));
    std::string refusal;
    // Checked in order: the user is the singer, is on the microphone, and the key belongs to this
    // user in the directory; the first failure is sent back as the announcement.
    if (userId != room.singer)
        refusal = "only the channel's singer may broadcast";
    else if (std::find(room.micQueue.begin(), room.micQueue.end(), userId) == room.micQueue.end())
        refusal = "not on the microphone";
    else if (key.empty() || m_context.directory.UserOfStreamKey(key) != userId)
        refusal = "not a stream address issued to this user";
    ZVLChn::S2C::RequestVideoBroadcastPermissionResponse response;
    response.set_requestid(request.requestid());
    response.set_approved(refusal.empty());
    response.set_announcement(refusal.empty() ? "approved" : refusal);
    connection->Send(Wire::Encode(ChannelOut::kPermission, response));
}

void ChannelService::__FollowNotify(const Wire::ConnectionPtr& connection, Room& room, int userId)
{
    const std::int64_t now = NowSeconds();
    const auto user = m_context.directory.User(userId);
    ZVLChn::S2C::FollowUserNotifyResponse response;
    response.set_userid(static_cast<unsigned>(userId));
    // One notice per room per 3600 s, and 0 means never sent: last at 10,000 s and now 12,000 s
    // gives 2000 < 3600, so it is refused with result 2.
    const bool tooSoon = room.lastNotifySeconds != 0 && now - room.lastNotifySeconds < kFollowNotifyIntervalSeconds;
    if (userId != room.singer || tooSoon)
    {
        response.set_res(2);
        response.set_notifyusernum(0);
    }
    else
    {
        room.lastNotifySeconds = now;
        response.set_res(0);
        response.set_notifyusernum(user ? static_cast<unsigned>(user->followers) : 0);
    }
    connection->Send(Wire::Encode(ChannelOut::kFollowNotify, response));
    // The follow figures follow every notice reply, approved or not.
    __SendFollowInfo(connection, room, userId);
}

void ChannelService::__SendFollowInfo(const Wire::ConnectionPtr& connection, const Room& room, int userId)
{
    const auto user = m_context.directory.User(userId);
    ZVLChn::S2C::FollowUserNotifyInfoResponse info;
    info.set_userid(static_cast<unsigned>(userId));
    info.set_followernum(user ? static_cast<unsigned>(user->followers) : 0);
    // The last time and the interval are sent only once a notice has been made in this room.
    if (room.lastNotifySeconds != 0)
    {
        info.set_lastnotifytime(static_cast<std::uint32_t>(room.lastNotifySeconds));
        info.set_notifyinterval(kFollowNotifyIntervalSeconds);
    }
    connection->Send(Wire::Encode(ChannelOut::kFollowInfo, info));
}

void ChannelService::__ScheduleSweep()
{
    // Half the keep-alive period, clamped to 10..1000 ms: 10000 gives 1000 and 10 gives 10.
    const int every = std::max(10, std::min(1000, m_options.keepAliveMs / 2));
    m_timers->sweep.expires_after(std::chrono::milliseconds(every));
    m_timers->sweep.async_wait(
        [this](const boost::system::error_code& ec)
        {
            // A cancelled wait, as when the server stops, ends the cycle without rearming.
            if (ec)
                return;
            __Sweep();
            // __Sweep takes and releases the lock itself; it is taken here only to read
            // m_stopping.
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_stopping)
                __ScheduleSweep();
        });
}

void ChannelService::__Sweep()
{
    std::vector<Wire::ConnectionPtr> silent;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const std::int64_t now = NowMs();
        // A connection is silent after three keep-alive periods with no frame, the same span as
        // the rejoin window.
        const std::int64_t limit = 3 * static_cast<std::int64_t>(m_options.keepAliveMs);
        for (const auto& entry : m_connections)
        {
            if (now - entry.second.lastSeenMs > limit)
            {
                // Connections the server no longer knows are skipped.
                if (Wire::ConnectionPtr connection = m_server->Find(entry.first))
                    silent.push_back(connection);
            }
        }
        for (auto& roomEntry : m_rooms)
        {
            Room& room = roomEntry.second;
            std::vector<int> expired;
            for (const auto& member : room.members)
            {
                // Only clients that dropped without leaving and whose rejoin window has passed
                // expire; viewers have no connection and are never swept.
                if (!member.second.connection && !member.second.viewer && member.second.awayUntilMs != 0 &&
                    member.second.awayUntilMs <= now)
                    expired.push_back(member.first);
            }
            // Ids are gathered first because __Leave erases from the member map being walked.
            for (int id : expired) __Leave(room, id, true);
        }
    }
    // The closes happen after the lock is released, so none runs while the state lock is held.
    for (const Wire::ConnectionPtr& connection : silent) connection->Close();
}

void ChannelService::__ScheduleTick()
{
    m_timers->tick.expires_after(std::chrono::milliseconds(kAudienceTickMs));
    m_timers->tick.async_wait(
        [this](const boost::system::error_code& ec)
        {
            if (ec)
                return;
            std::lock_guard<std::mutex> guard(m_lock);
            const std::int64_t now = NowMs();
            // Every room known so far is ticked, active or not; Audience::Tick decides what a room
            // does.
            for (auto& entry : m_rooms) Audience::Tick(entry.second, m_audience, m_context, now);
            if (!m_stopping)
                __ScheduleTick();
        });
}

AudienceSettings ChannelService::Audience() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Returns a copy, so callers read the settings without holding the lock.
    return m_audience;
}

void ChannelService::SetAudience(const AudienceSettings& settings)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const bool reseeded = settings.seed != m_audience.seed;
    m_audience = settings;
    const std::int64_t now = NowMs();
    for (auto& entry : m_rooms)
    {
        Room& room = entry.second;
        // A new seed restarts an active room's audience: every viewer is removed with a leave
        // frame, active is cleared so Activate fills the room again, and the new viewers are
        // announced.
        if (reseeded && room.audience.active)
        {
            // A new seed starts the room's audience over, so its lines follow the new seed from the first.
            for (auto it = room.members.begin(); it != room.members.end();)
            {
                if (it->second.viewer)
                {
                    const int id = it->first;
                    // erase returns the next element, so the walk goes on past the removed viewer.
                    it = room.members.erase(it);
                    room.Broadcast(UserLeaveFrame(room, id));
                }
                else
                {
                    ++it;
                }
            }
            room.audience.active = false;
            Audience::Activate(room, m_audience, m_context, now);
            for (const auto& member : room.members)
            {
                if (member.second.viewer)
                    room.Broadcast(UserJoinFrame(room, member.second, m_context));
            }
        }
        else
        {
            // Inactive rooms and unchanged seeds only resize the audience to the new settings.
            Audience::Resize(room, m_audience, m_context);
        }
    }
}

bool ChannelService::AudienceSay(int roomId, int viewerIndex, const std::string& text, const std::string& emoticon)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Room* room = __Room(roomId);
    // False for an unknown room or one with no active audience, before the viewer is looked at.
    return room != nullptr && room->audience.active && Audience::Say(*room, m_context, viewerIndex, text, emoticon);
}

bool ChannelService::AudienceGive(int roomId, int viewerIndex, int giftId, int quantity)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Room* room = __Room(roomId);
    return room != nullptr && room->audience.active &&
           Audience::Give(*room, m_audience, m_context, viewerIndex, giftId, quantity);
}

std::vector<ChatLine> ChannelService::Preview(int roomId, int count) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Built from the settings and the directory's seed, not from the room's live state, so it can
    // be called for a room with no clients.
    return Audience::Preview(m_audience, m_context.directory.Seed(), roomId, count);
}

std::string ChannelService::RoomsJson() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    const std::int64_t now = NowMs();
    QJsonArray rooms;
    // Only rooms created so far appear, since rooms are made lazily on first use.
    for (const auto& entry : m_rooms)
    {
        const Room& room = entry.second;
        QJsonArray clients;
        int viewers = 0;
        for (const auto& member : room.members)
        {
            if (member.second.viewer)
            {
                ++viewers;
                continue;
            }
            clients.append(QJsonObject{{"user_id", member.first},
                                       {"connected", static_cast<bool>(member.second.connection)},
                                       {"cookie", static_cast<double>(member.second.cookie)}});
        }
        QJsonArray queue;
        for (int id : room.micQueue) queue.append(id);
        QJsonArray banned;
        // Every ban in the map is listed, ended ones included, while kicks below are listed only
        // while in force.
        for (const auto& ban : room.banned) banned.append(ban.first);
        QJsonArray kicked;
        for (const auto& kick : room.kickedUntilMs)
        {
            if (kick.second > now)
                kicked.append(QJsonObject{{"user_id", kick.first}, {"until_ms", static_cast<double>(kick.second)}});
        }
        rooms.append(QJsonObject{{"id", room.id},
                                 {"singer", room.singer},
                                 {"clients", clients},
                                 {"viewers", viewers},
                                 {"mic_queue", queue},
                                 {"banned", banned},
                                 {"kicked", kicked},
                                 {"audience_active", room.audience.active},
                                 {"chat_lines", static_cast<double>(room.audience.chatLines)},
                                 {"gifts", static_cast<double>(room.audience.gifts)},
                                 {"flowers", static_cast<double>(room.audience.flowers)},
                                 {"follows", static_cast<double>(room.audience.follows)},
                                 {"frames_out", static_cast<double>(room.audience.framesOut)}});
    }
    return QJsonDocument(QJsonObject{{"rooms", rooms}}).toJson(QJsonDocument::Compact).toStdString();
}

std::string ChannelService::AudienceJson() const
{
    // Audience() takes the lock itself, so this method must not take it first; the keys match
    // those the control POST route reads.
    const AudienceSettings a = Audience();
    const QJsonObject o{{"seed", static_cast<double>(a.seed)},
                        {"viewers", a.viewers},
                        {"chat_per_second", a.chatPerSecond},
                        {"gifts_per_second", a.giftsPerSecond},
                        {"flowers_per_second", a.flowersPerSecond},
                        {"churn_per_second", a.churnPerSecond},
                        {"follows_per_second", a.followsPerSecond},
                        {"mission_every_gifts", a.missionEveryGifts},
                        {"banner_min_silver", a.bannerMinSilver}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}
}  // namespace Lab
