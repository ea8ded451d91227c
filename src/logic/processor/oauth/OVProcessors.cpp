/*
 * Runs the OAuth-proxy sign-in chain. When the connection comes up, it asks COVAccount to log in.
 * When the login reply arrives, it asks COVAccount for the game authorisation. When the
 * authorisation response arrives, it keeps the granted user token in a function-local static. The
 * three registration objects enter the processors into COVPacketRouter while namespace-scope
 * objects are constructed, before main runs.
 */
#include "src/logic/processor/oauth/OVProcessors.h"

#include "src/GUI/src/log/Logger.h"
#include "src/logic/network/OVAccount.h"
#include "src/logic/network/OVPacketRouter.h"
#include "src/logic/processor/ProcessorRegistration.h"

namespace ProcessorNS
{
namespace
{
const CProcessorRegistrationT<NetNS::COVPacketRouter, CConnectedProcessor> s_connected(235);
const CProcessorRegistrationT<NetNS::COVPacketRouter, CLoginProcessor> s_login(2);
// Registered under command 0xAB with sub-command 0x01, the pair this processor is kept under in
// the router.
const CSubProcessorRegistrationT<NetNS::COVPacketRouter, CGameOAuthProcessor> s_gameOAuth(0xAB, 0x01);
}  // namespace

void CConnectedProcessor::ProcessLogic(const char* /*data*/, int /*length*/)
{
    LOG_WRITE(LOG_LEVEL_DISPLAY, "Connected to  Auth Server.");
    NetNS::COVAccount::Instance()->OAuthLogin();
}

void CLoginProcessor::ProcessLogic(boost::shared_ptr<Auth::S2C::LoginUserInfo> /*msg*/)
{
    LOG_WRITE(LOG_LEVEL_DEBUG, "Tolvane Server Login reply.");
    NetNS::COVAccount::Instance()->GameOAuth();
}

void CGameOAuthProcessor::ProcessLogic(boost::shared_ptr<orl::oauthproxy::cmd::GameOAuthResponse> msg)
{
    LOG_WRITE(LOG_LEVEL_DEBUG, "Tolvane Server GameOAuth reply.");
    // The token is overwritten only when the response carries the field. A response without it
    // leaves the previous token in place.
    if (msg->has_auth_user_token())
        OAuthUserToken() = msg->auth_user_token();
}

// A function-local static: empty until the first response that carries a token, then holding the
// latest one.
std::string& OAuthUserToken()
{
    static std::string token;
    return token;
}
}  // namespace ProcessorNS
