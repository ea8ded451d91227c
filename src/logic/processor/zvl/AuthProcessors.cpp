/*
 * Handles the authentication connection. Connection notices arrive as raw bytes, and replies
 * arrive as parsed protobuf messages. Each handler logs and forwards to the IProcessorTargets that
 * Targets() returns. A refused login instead raises the login-error event. ReadFailureNotification
 * decodes the reason of a transport failure; the channel connection's disconnect processor uses it
 * too.
 */
#include "src/logic/processor/zvl/AuthProcessors.h"

#include <cstring>

#include "src/GUI/src/notify/NotifyEvents.h"
#include "src/logic/network/AppTaskManager.h"
#include "src/logic/processor/ProcessorTargets.h"

namespace ProcessorNS
{
namespace ZVL
{
namespace
{
// Values of the ChannelsReply type field that CChannelsListProcessor acts on. A reply of any other
// type is only logged.
enum : int
{
    CHANNELS_LIVE_SHOW = 512,
    CHANNELS_MY_CHANNEL = 4,
};

// Failure reasons of the transport's notification.
enum : int
{
    FAIL_BAD_FRAME = 1,
    FAIL_CONNECT = 2,
};
}  // namespace

// Needs at least five bytes: the command byte, then four reason bytes. The reason is built byte by
// byte, so host byte order and alignment do not matter. For example, the bytes 02 00 00 00 after
// the command give reason 2, logged as a connect error.
bool ReadFailureNotification(const char* data, int length, const char* prefix, int& reason)
{
    // The command byte, then the 32-bit little-endian reason.
    if (data == nullptr || length <= 4)
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "Can not happen.");
        return false;
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data) + 1;
    const uint32_t value = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    reason = static_cast<int>(value);
    LOG_WRITE(LOG_LEVEL_DEBUG, "%sError Disconnected. ErrorCode=%d", prefix, reason);
    if (reason == FAIL_BAD_FRAME)
        LOG_WRITE(LOG_LEVEL_ERROR, "Data Format Error.");
    else if (reason == FAIL_CONNECT)
        LOG_WRITE(LOG_LEVEL_ERROR, "Connect to server Error!");
    return true;
}

void CConnectedProcessor::ProcessLogic(const char*, int)
{
    LOG_WRITE(LOG_LEVEL_INFO, "Connected to Pimsel Auth Server.");
    Targets().LoginManagerOnAuthConnected();
}

// The disconnect is forwarded only when a reason could be read. A notice of four bytes or fewer is
// logged and otherwise ignored.
void CAuthDCProcessor::ProcessLogic(const char* data, int length)
{
    int reason = 0;
    if (ReadFailureNotification(data, length, "Auth ", reason))
        Targets().AuthActionOnDisconnected();
}

void CLoginProcessor::ProcessLogic(boost::shared_ptr<ZVLAuth::S2C::TolvaneLoginReply> msg)
{
    LOG_WRITE(LOG_LEVEL_INFO, "Auth server Login reply uid=%d", static_cast<int>(msg->userid()));
    // User id 0 marks a refused login: the error event is raised, and neither the session nor the
    // login manager hears of it.
    if (msg->userid() == 0)
    {
        N::KestovaLoginErrorNotifyManager().Notify();
        return;
    }
    Targets().MyInfoOnLogin(*msg);
    Targets().LoginManagerOnLogin();
}

void CLoginProcessor::OnBodyError()
{
    // The event's handlers act at once, so it is raised on the GUI thread.
    AppTaskManager().UICall([] { N::KestovaLoginErrorNotifyManager().Notify(); });
}

void CChannelsListProcessor::ProcessLogic(boost::shared_ptr<ZVLAuth::S2C::ChannelsReply> msg)
{
    // 512 updates the lobby list and 4 the own channels; every other type falls through to the log
    // line alone.
    if (msg->type() == CHANNELS_LIVE_SHOW)
        Targets().UpdateChannelList(*msg);
    else if (msg->type() == CHANNELS_MY_CHANNEL)
        Targets().UpdateMyChannel(*msg);
    LOG_WRITE(LOG_LEVEL_DEBUG, "Pimsel Server Get Channels reply.type=%d,size=%d",
              static_cast<int>(msg->type()), msg->channels_size());
}

void CCreateRoomProcessor::ProcessLogic(boost::shared_ptr<ZVLAuth::S2C::CreateMobileRoomReply> msg)
{
    LOG_WRITE(LOG_LEVEL_INFO, "Created Room reply.");
    // The status and channel id are narrowed to int for the manager.
    Targets().OnCreateMobileRoom(static_cast<int>(msg->status()), static_cast<int>(msg->channelid()));
}

void CUserCurrencyReplyProcessor::ProcessLogic(boost::shared_ptr<ZVLAuth::S2C::UserCurrencyReply> msg)
{
    LOG_WRITE(LOG_LEVEL_DEBUG, "Auth server Get User Currency reply.");
    Targets().MyInfoOnUserCurrencyReply(*msg);
}

void CUserFollowInfoProcessor::ProcessLogic(boost::shared_ptr<ZVLAuth::S2C::UserFollowInfoReply> msg)
{
    LOG_WRITE(LOG_LEVEL_INFO, "Auth server User Follow Info reply.");
    Targets().MyInfoOnUserFollowInfoReply(*msg);
}
}  // namespace ZVL
}  // namespace ProcessorNS
