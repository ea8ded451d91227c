#pragma once
// The processors of the OAuth-proxy connection. They are entered into its
// router during static initialisation like every other processor; since the
// connection is never opened, none of them runs in the program.
//
//   235 (raw)              connected: send the login
//   2   LoginUserInfo      login reply: send the game authorisation
//   0xAB/1 (kept aside)    GameOAuthResponse: keep the granted user token
//
// The router dispatches by command byte alone, so a reply with command 0xAB
// finds no processor; the third one is kept in the router's sub-command map.
#include <boost/shared_ptr.hpp>
#include <string>

#include "AuthS2CProtocol.pb.h"
#include "orl_oauthproxy_cmd.pb.h"
#include "src/logic/processor/BaseProcessor.h"
#include "src/logic/processor/BaseProtocolProcessor.h"
#include "src/logic/processor/BaseProtocolSubProcessor.h"

namespace ProcessorNS
{
class CConnectedProcessor : public CBaseProcessorT<CConnectedProcessor>
{
public:
    void ProcessLogic(const char* data, int length);
};

class CLoginProcessor : public CBaseProtocolProcessorT<Auth::S2C::LoginUserInfo>
{
public:
    void ProcessLogic(boost::shared_ptr<Auth::S2C::LoginUserInfo> msg) override;
};

class CGameOAuthProcessor
    : public CBaseProtocolSubProcessorT<CGameOAuthProcessor, orl::oauthproxy::cmd::GameOAuthResponse>
{
public:
    void ProcessLogic(boost::shared_ptr<orl::oauthproxy::cmd::GameOAuthResponse> msg);
};

// The last user token a game authorisation granted; GUI thread. Nothing else
// in the program reads it.
std::string& OAuthUserToken();
}  // namespace ProcessorNS
