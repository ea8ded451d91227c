/*
 * Serves the auth protocol on a framed server: the constructor hands __OnFrame and the request and
 * reply type names to a Wire::FramedServer, and Start and Stop forward to it. Each frame is parsed
 * by command. Login redeems a code or access token and binds the connection's userId, which the
 * channel list and room creation then rely on; currency and follow info read users from the
 * directory. Login, channel list and room creation are refused when the client's fixed fields
 * differ; other commands get no reply.
 */
#include "AuthService.h"

#include "LabContext.h"
#include "ZVLAuthC2SProtocol.pb.h"
#include "ZVLAuthS2CProtocol.pb.h"
#include "wire/Commands.h"
#include "wire/Frame.h"

namespace Lab
{
namespace
{
using namespace AuthCmd;

// Channel list types as the handler compares them: 512 lists live channels, 4 the caller's own; 64
// is the type written into every channel entry.
constexpr int kLiveShow = 512;
constexpr int kMyChannel = 4;
constexpr int kMobileChannelType = 64;

// Gives the full protobuf name of each known request and an empty name for any other command.
std::string RequestType(std::uint8_t command)
{
    switch (command)
    {
        case kLogin:
            return ZVLAuth::C2S::TolvaneLoginInfo::descriptor()->full_name();
        case kCreateRoom:
            return ZVLAuth::C2S::CreateMobileRoom::descriptor()->full_name();
        case kChannels:
            return ZVLAuth::C2S::ChannelsRequest::descriptor()->full_name();
        case kCurrency:
            return ZVLAuth::C2S::UserCurrencyRequest::descriptor()->full_name();
        case kFollowInfo:
            return ZVLAuth::C2S::UserFollowInfoRequest::descriptor()->full_name();
        default:
            return std::string();
    }
}

// The fixed values every client of this service sends; a request without one
// of them, or with another value, is refused. The names the first that differs
// (empty: all as expected).
const char* UnexpectedValue(const ZVLAuth::C2S::TolvaneLoginInfo& request)
{
    if (!request.has_appid() || request.appid() != "74442")
        return "AppId";
    if (!request.has_redirecturl() || request.redirecturl() != "qel10088://")
        return "RedirectUrl";
    if (!request.has_clienttype() || request.clienttype() != 11)
        return "ClientType";
    if (!request.has_softwareversion() || request.softwareversion() != 200)
        return "SoftwareVersion";
    if (!request.has_machineid() || request.machineid() != "jaukn-unzuvtm-tr")
        return "MachineId";
    return "";
}

// Same contract for the channel list request: each field must be present and equal.
const char* UnexpectedValue(const ZVLAuth::C2S::ChannelsRequest& request)
{
    if (!request.has_cursor() || request.cursor() != 0)
        return "Cursor";
    if (!request.has_region() || request.region() != "TH")
        return "Region";
    if (!request.has_clienttype() || request.clienttype() != 11)
        return "ClientType";
    if (!request.has_version() || request.version() != 200)
        return "Version";
    return "";
}

const char* UnexpectedValue(const ZVLAuth::C2S::CreateMobileRoom& request)
{
    if (!request.has_maincateid() || request.maincateid() != 0)
        return "MainCateId";
    if (!request.has_subcateid() || request.subcateid() != 0)
        return "SubCateId";
    if (!request.has_region() || request.region() != "TH")
        return "Region";
    return "";
}

void FillChannel(const LabContext& context, const ChannelRecord& channel,
                 ZVLAuth::S2C::ChannelsReply_ChannelInfo& info)
{
    // Every channel points at the same channel server address and port from the context.
    const auto target = context.ChannelTarget();
    info.set_channelid(static_cast<unsigned>(channel.id));
    info.set_type(kMobileChannelType);
    info.set_tcpip(target.first);
    info.set_tcpport(static_cast<unsigned>(target.second));
    info.set_subchannelid(0);
    info.set_ccu(static_cast<unsigned>(channel.viewers));
    info.set_islive(channel.live);
    info.set_cover(static_cast<unsigned>(channel.id));
    info.set_coverurl(context.CoverUrl(channel.id));
    info.set_singerid(static_cast<unsigned>(channel.singer));
    info.set_title(channel.title);
    // The singer's name is set only when the directory knows the singer.
    if (const auto singer = context.directory.User(channel.singer))
        info.set_singername(singer->nickname);
    info.set_singericon(context.UserIcon(channel.singer));
}
}  // namespace

AuthService::AuthService(LabContext& context) : m_context(context)
{
    Wire::FramedHandler handler;
    // The handler captures this, so the server must not deliver frames after the service is gone.
    handler.onFrame = [this](const Wire::ConnectionPtr& c, std::uint8_t command, const std::string& body)
    { __OnFrame(c, command, body); };
    handler.requestType = RequestType;
    handler.replyType = [](std::uint8_t command) { return ReplyType(command); };
    m_server = std::make_unique<Wire::FramedServer>("auth", handler, context.journal, context.faults);
}

// Stops the server before the members are destroyed.
AuthService::~AuthService() { Stop(); }

int AuthService::Start(int port, const std::string& certFile, const std::string& keyFile)
{
    return m_server->Start(port, 1, certFile, keyFile);
}

void AuthService::Stop() { m_server->Stop(); }

std::string AuthService::ReplyType(int command)
{
    switch (command)
    {
        case kLogin:
            return ZVLAuth::S2C::TolvaneLoginReply::descriptor()->full_name();
        case kCreateRoom:
            return ZVLAuth::S2C::CreateMobileRoomReply::descriptor()->full_name();
        case kChannels:
            return ZVLAuth::S2C::ChannelsReply::descriptor()->full_name();
        case kCurrency:
            return ZVLAuth::S2C::UserCurrencyReply::descriptor()->full_name();
        case kFollowInfo:
            return ZVLAuth::S2C::UserFollowInfoReply::descriptor()->full_name();
        default:
            return std::string();
    }
}

void AuthService::__OnFrame(const Wire::ConnectionPtr& connection, std::uint8_t command, const std::string& body)
{
    Directory& directory = m_context.directory;
    switch (command)
    {
        case kLogin:
        {
            ZVLAuth::C2S::TolvaneLoginInfo request;
            // Partial parsing tolerates missing fields; presence is checked through the has_
            // accessors.
            request.ParsePartialFromString(body);
            const std::string unexpected = UnexpectedValue(request);
            // Refused with another client value: a code stays unused.
            std::optional<SessionRecord> session;
            if (unexpected.empty() && request.has_code() && !request.code().empty())
                session = directory.RedeemCode(request.code());
            else if (unexpected.empty() && request.has_accesstoken())
                session = directory.RedeemAccessToken(request.accesstoken());
            // A session whose user no longer exists is treated as a failed login.
            const std::optional<UserRecord> user = session ? directory.User(session->userId) : std::nullopt;
            ZVLAuth::S2C::TolvaneLoginReply reply;
            if (!user)
            {
                reply.set_userid(0);
                reply.set_resultcode(1);
                reply.set_description(unexpected.empty()
                                          ? "invalid or used login code, or unknown access token"
                                          : "unexpected client value: " + unexpected);
            }
            else
            {
                // Binds the user to the connection; the own-channel list and room creation need
                // it.
                connection->userId = user->id;
                reply.set_userid(user->id);
                reply.set_username(user->login);
                reply.set_nickname(user->nickname);
                reply.set_accesstoken(session->accessToken);
                reply.set_sessionkey(session->sessionKey);
                reply.set_pimseltoken(session->channelToken);
                reply.set_resultcode(0);
                reply.set_description("OK");
                // A new random refresh token is made on each login and kept nowhere here.
                reply.set_refreshtoken("rt" + RandomHex(8));
                reply.set_icon(m_context.UserIcon(user->id));
            }
            connection->Send(Wire::Encode(kLogin, reply));
            break;
        }
        case kChannels:
        {
            ZVLAuth::C2S::ChannelsRequest request;
            request.ParsePartialFromString(body);
            ZVLAuth::S2C::ChannelsReply reply;
            reply.set_type(static_cast<unsigned>(request.type()));
            // An empty name, whose first character is the terminator, means every value was as
            // expected.
            const bool expected = *UnexpectedValue(request) == '\0';
            // On an unexpected value the loop runs over an empty list, giving no channels and
            // errorno 1.
            for (const ChannelRecord& channel :
                 expected ? directory.Channels() : std::vector<ChannelRecord>())
            {
                // Type 512 lists every live channel; type 4 lists channels the logged-in caller
                // sings in, none before login; any other type yields an empty list with errorno 0.
                const bool lobby = request.type() == kLiveShow && channel.live;
                const bool own = request.type() == kMyChannel && connection->userId != 0 &&
                                 channel.singer == connection->userId;
                if (lobby || own)
                    FillChannel(m_context, channel, *reply.add_channels());
            }
            reply.set_cursor(0);
            // Everything goes out as one page, so page size and total equal the number of entries.
            reply.set_pagesize(reply.channels_size());
            reply.set_errorno(expected ? 0 : 1);
            reply.set_totalchannelnum(static_cast<unsigned>(reply.channels_size()));
            connection->Send(Wire::Encode(kChannels, reply));
            break;
        }
        case kCreateRoom:
        {
            ZVLAuth::C2S::CreateMobileRoom request;
            request.ParsePartialFromString(body);
            ZVLAuth::S2C::CreateMobileRoomReply reply;
            const bool expected = *UnexpectedValue(request) == '\0';
            // Needs a logged-in connection and expected values; an id of 0 from the directory also
            // gives status 1.
            const int id = connection->userId != 0 && expected
                               ? directory.CreateRoom(connection->userId, request.title())
                               : 0;
            reply.set_status(id != 0 ? 0 : 1);
            if (id != 0)
                reply.set_channelid(id);
            connection->Send(Wire::Encode(kCreateRoom, reply));
            break;
        }
        case kCurrency:
        {
            ZVLAuth::C2S::UserCurrencyRequest request;
            request.ParsePartialFromString(body);
            ZVLAuth::S2C::UserCurrencyReply reply;
            // Any user id may be asked for, without login; an unknown id gets a reply with only
            // the user id.
            reply.set_userid(request.userid());
            if (const auto user = directory.User(static_cast<int>(request.userid())))
            {
                reply.set_flowers(static_cast<std::uint64_t>(user->flowers));
                reply.set_experience(static_cast<unsigned>(user->experience));
                reply.set_silver(static_cast<std::uint64_t>(user->silver));
                reply.set_gold(static_cast<std::uint64_t>(user->gold));
                reply.set_gamestreamingexperience(0);
                reply.set_dravek(0);
            }
            connection->Send(Wire::Encode(kCurrency, reply));
            break;
        }
        case kFollowInfo:
        {
            ZVLAuth::C2S::UserFollowInfoRequest request;
            request.ParsePartialFromString(body);
            // Without a user id the caller's own is used, which is 0 before login.
            const int id = request.has_userid() ? static_cast<int>(request.userid()) : connection->userId.load();
            ZVLAuth::S2C::UserFollowInfoReply reply;
            reply.set_version(1);
            reply.set_userid(static_cast<unsigned>(id));
            if (const auto user = directory.User(id))
            {
                for (int followed : user->follows) reply.add_followusers(followed);
            }
            connection->Send(Wire::Encode(kFollowInfo, reply));
            break;
        }
        default:
            break;  // recorded in the journal, answered by nothing
    }
}
}  // namespace Lab
