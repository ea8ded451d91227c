#pragma once
// The processors of the authentication connection: each hands its reply to the
// object that owns the data (login manager, own-user session, channel manager)
// or reports the connection's state. Parsing on the TLS client's I/O thread,
// ProcessLogic on the GUI thread.
#include "ZVLAuthS2CProtocol.pb.h"
#include "src/logic/processor/BaseProcessor.h"
#include "src/logic/processor/BaseProtocolProcessor.h"

namespace ProcessorNS
{
namespace ZVL
{
// 235: the connection is up.
class CConnectedProcessor : public CBaseProcessorT<CConnectedProcessor>
{
public:
    void ProcessLogic(const char* data, int length);
};

// 236: the connection was lost or could not be made.
class CAuthDCProcessor : public CBaseProcessorT<CAuthDCProcessor>
{
public:
    void ProcessLogic(const char* data, int length);
};

// 9: the sign-in's answer. A refused sign-in (user id 0) and an answer that
// does not parse both raise the login-error event, so no sign-in stays pending.
class CLoginProcessor : public CBaseProtocolProcessorT<ZVLAuth::S2C::TolvaneLoginReply>
{
public:
    void ProcessLogic(boost::shared_ptr<ZVLAuth::S2C::TolvaneLoginReply> msg) override;

protected:
    void OnBodyError() override;
};

// 31: a channel list (512 the lobby, 4 the own channels).
class CChannelsListProcessor : public CBaseProtocolProcessorT<ZVLAuth::S2C::ChannelsReply>
{
public:
    void ProcessLogic(boost::shared_ptr<ZVLAuth::S2C::ChannelsReply> msg) override;
};

// 30: a room was created.
class CCreateRoomProcessor : public CBaseProtocolProcessorT<ZVLAuth::S2C::CreateMobileRoomReply>
{
public:
    void ProcessLogic(boost::shared_ptr<ZVLAuth::S2C::CreateMobileRoomReply> msg) override;
};

// 85: the own balance.
class CUserCurrencyReplyProcessor : public CBaseProtocolProcessorT<ZVLAuth::S2C::UserCurrencyReply>
{
public:
    void ProcessLogic(boost::shared_ptr<ZVLAuth::S2C::UserCurrencyReply> msg) override;
};

// 87: the users the broadcaster follows.
class CUserFollowInfoProcessor : public CBaseProtocolProcessorT<ZVLAuth::S2C::UserFollowInfoReply>
{
public:
    void ProcessLogic(boost::shared_ptr<ZVLAuth::S2C::UserFollowInfoReply> msg) override;
};

// Reads and logs the reason of a transport failure notification (from its
// command byte on), the log line starting with `prefix`; false (logged) when
// the notification is too short to hold one.
bool ReadFailureNotification(const char* data, int length, const char* prefix, int& reason);
}  // namespace ZVL
}  // namespace ProcessorNS
