// The dormant OAuth-proxy connection: what its two requests carry, that nothing
// leaves the process while it is not open, and how its processors chain the
// exchange when frames reach its router.
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "AuthC2SProtocol.pb.h"
#include "AuthS2CProtocol.pb.h"
#include "RouteTestSupport.h"
#include "orl_oauthproxy_cmd.pb.h"
#include "src/logic/network/AppTaskManager.h"
#include "src/logic/network/OVAccount.h"
#include "src/logic/network/OVPacketRouter.h"
#include "src/logic/network/OVPrimaryTcp.h"
#include "src/logic/processor/oauth/OVProcessors.h"

namespace
{
using routetest::Bytes;
using routetest::CLogCapture;
using routetest::PumpUntil;

// Turns a built frame into a string so it can be compared with the Bytes(...) expectations.
std::string Text(const std::vector<char>& frame)
{
    return std::string(frame.begin(), frame.end());
}

// Lower-case hex, two digits per byte, so a mismatch prints as readable digits rather than raw
// bytes.
std::string Hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes)
    {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Fills only the low two bytes of the length, so bodies must stay below 65535 bytes. For example,
// an empty body gives {1, 0, 0, 0, command}.
std::string Frame(int command, const std::string& body)
{
    const size_t length = body.size() + 1;
    return Bytes({static_cast<int>(length & 0xFF), static_cast<int>((length >> 8) & 0xFF), 0, 0, command}) + body;
}

// Counts this process's descriptors whose link target starts with "socket:"; returns -1 if
// /proc/self/fd cannot be opened. Entries whose readlink fails, such as "." and "..", are skipped
// because n <= 0.
int OpenSockets()
{
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    while (dirent* entry = ::readdir(dir))
    {
        char target[256] = {};
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind("socket:", 0) == 0)
            ++count;
    }
    ::closedir(dir);
    return count;
}

// Feeds a frame to the OAuth router singleton with a null slot, as if it had arrived on the
// connection.
void Deliver(const std::string& frame)
{
    NetNS::COVPacketRouter::Instance()->OnReceivePacket(nullptr, frame.data(), static_cast<int>(frame.size()));
}

// The task captures its own shared_ptr, so the flag stays valid even if PumpUntil gives up before
// the task runs. The result is PumpUntil's.
bool DrainUi()
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    AppTaskManager().UICall([done] { *done = true; });
    return PumpUntil([done] { return done->load(); });
}

// The bodies of the two requests, byte for byte.
TEST(OAuthProxyRequests, LoginFrameCarriesTheFixedValuesAndAnEmptySignature)
{
    // The login frame has no extension byte: command 0x04 is followed directly by the body.
    const std::string expectedBody = Bytes({0x0A, 0x0A, 0x0A, 0x06}) + "mobile" + Bytes({0x12, 0x00}) +
                                     Bytes({0x20, 0x01, 0x2A, 0x06}) + "iPhone" + Bytes({0x30, 0x65, 0x40, 0x02}) +
                                     Bytes({0x4A, 0x0C}) + "TJP-83oa443a" + Bytes({0x6A, 0x00}) +
                                     Bytes({0x78, 0x00}) + Bytes({0x82, 0x01, 0x00});
    // Length 48: command byte and a 47-byte body.
    EXPECT_EQ(Hex(Bytes({0x30, 0, 0, 0, 0x04}) + expectedBody), Hex(Text(NetNS::__BuildOAuthLoginFrame("", "", ""))));
}

TEST(OAuthProxyRequests, LoginFrameTakesAccountPasswordAndSignature)
{
    const std::vector<char> frame = NetNS::__BuildOAuthLoginFrame("somchai", "pa\0ss", "sig-from-setting");
    ASSERT_GT(frame.size(), 5u);
    // Command 4 sits at offset 4, and the body starts right after it at offset 5.
    EXPECT_EQ(4, frame[4]);
    Auth::C2S::OAuthLogin login;
    ASSERT_TRUE(login.ParseFromArray(frame.data() + 5, static_cast<int>(frame.size()) - 5));
    Auth::C2S::OAuthRawInfo raw;
    // oauthinfo holds a second serialized message, an OAuthRawInfo, which is parsed in turn.
    ASSERT_TRUE(raw.ParseFromString(login.oauthinfo()));
    EXPECT_EQ("mobile", raw.provider());
    EXPECT_EQ("somchai", raw.account());
    EXPECT_FALSE(raw.has_content());
    EXPECT_EQ("pa", login.password());  // a C string ends at its NUL
    EXPECT_EQ("sig-from-setting", login.devicesignature());
    EXPECT_EQ(1, login.clienttype());
    EXPECT_EQ("iPhone", login.machineid());
    EXPECT_EQ(101, login.softwareversion());
    EXPECT_EQ(2, login.timestamp());
    EXPECT_EQ("TJP-83oa443a", login.deviceid());
    // Language is present with value 0, while status, token and notforcelogin are left unset.
    EXPECT_TRUE(login.has_language());
    EXPECT_EQ(0, login.language());
    EXPECT_FALSE(login.has_status());
    EXPECT_FALSE(login.has_token());
    EXPECT_FALSE(login.has_notforcelogin());
}

TEST(OAuthProxyRequests, GameAuthorisationFrameHasTheExtensionByte)
{
    // appid 74442 is the varint CA C5 04; length 21: command, extension, 19-byte body.
    const std::string expected = Bytes({0x15, 0, 0, 0, 0xAB, 0x01, 0x10, 0xCA, 0xC5, 0x04, 0x2A, 0x0B}) +
                                 "qel10088://" + Bytes({0x30, 0x01});
    EXPECT_EQ(Hex(expected), Hex(Text(NetNS::__BuildGameOAuthFrame())));
}

TEST(OAuthProxyRequests, TheSignatureComesFromTheSettingOnly)
{
    // Built before main in no test: this is the first use, after the test
    // environment; the variable is not set there.
    ASSERT_EQ(nullptr, std::getenv("CORVANE_OAUTH_DEVICE_SIGNATURE"));
    // With the variable absent, the signature is empty, the same value the builders below are
    // given as "".
    EXPECT_EQ("", NetNS::COVAccount::Instance()->GetDeviceSignature());
}

class OAuthProxy : public ::testing::Test
{
protected:
    // A token granted in an earlier test would break the empty-token checks, so the shared token
    // is cleared first.
    void SetUp() override
    {
        ASSERT_TRUE(AppTaskManager().Init());
        ProcessorNS::OAuthUserToken().clear();
    }
    void TearDown() override
    {
        // The sender is cleared before Stop so the account singleton no longer holds a lambda that
        // captures this fixture once it is destroyed.
        NetNS::COVAccount::Instance()->SetSender({});
        AppTaskManager().Stop();
    }

    void Record()
    {
        // Every frame the account hands to its sender is kept in m_sent instead of leaving the
        // process.
        NetNS::COVAccount::Instance()->SetSender([this](const std::vector<char>& frame) { m_sent.push_back(Text(frame)); });
    }

    std::vector<std::string> m_sent;
};

TEST_F(OAuthProxy, DormantConnectionSendsNothingAndSaysNothing)
{
    // A result of -1 would mean /proc is unreadable, which would make the final comparison
    // meaningless, so it is asserted against.
    const int socketsBefore = OpenSockets();
    ASSERT_GE(socketsBefore, 0);
    {
        CLogCapture log;
        NetNS::COVAccount::Instance()->OAuthLogin();
        NetNS::COVAccount::Instance()->GameOAuth();
        NetNS::COVPrimaryTcp::Instance()->Send({'\x01', 0, 0, 0, '\x04'});
        // gtest evaluates the streamed message only on failure, so front() is never called on an
        // empty list.
        EXPECT_TRUE(log.Lines().empty()) << log.Lines().front();
    }
    {
        // The whole exchange driven through the router still goes nowhere.
        CLogCapture log;
        // A one-byte frame whose command is 235 (0xEB), the connected notification.
        Deliver(Bytes({0x01, 0, 0, 0, 235}));
        Deliver(Frame(2, ""));
        ASSERT_TRUE(DrainUi());
        // Both processors still run and log their lines, yet with no sender installed nothing goes
        // out.
        EXPECT_EQ(1u, log.Count("DISPLAY", "Connected to  Auth Server."));
        EXPECT_EQ(1u, log.Count("DEBUG", "Tolvane Server Login reply."));
        EXPECT_EQ(0u, log.Count("WARNING", ""));
        EXPECT_EQ(0u, log.Count("ERROR", ""));
    }
    EXPECT_FALSE(NetNS::COVPrimaryTcp::Instance()->IsConnected());
    // An unchanged socket count shows that neither the requests nor the exchange opened a
    // connection.
    EXPECT_EQ(socketsBefore, OpenSockets());
}

// Without `withRequired`, name and icon stay unset. SerializePartialAsString still writes the
// body, so it is the receiving processor's parse that rejects it.
std::string LoginReplyBody(bool withRequired)
{
    Auth::S2C::LoginUserInfo reply;
    auto* me = reply.mutable_myinfo();
    me->set_userid(100001);
    if (withRequired)
    {
        me->set_name("somchai");
        me->set_icon(7);
    }
    reply.set_servertime(1700000000);
    return reply.SerializePartialAsString();
}

// Each row delivers one frame and checks three things: the frames handed to the recorder, one
// expected log line, and that no token was stored. A connected frame sends the login request, and
// a login reply, even an empty one, sends the game request. Frames whose body does not parse, and
// commands 171 and 236, which have no processor at the router, send nothing.
TEST_F(OAuthProxy, ProcessorsChainTheExchange)
{
    struct Case
    {
        const char* name;
        std::string frame;
        std::vector<std::string> sent;
        const char* level;  // the line it leaves
        const char* line;
    };
    // The expected outgoing frames come from the same builders, called with the empty values the
    // unset setting yields.
    const std::string login = Text(NetNS::__BuildOAuthLoginFrame("", "", ""));
    const std::string game = Text(NetNS::__BuildGameOAuthFrame());
    const Case cases[] = {
        {"connected", Bytes({0x01, 0, 0, 0, 235}), {login}, "DISPLAY", "Connected to  Auth Server."},
        {"login reply", Frame(2, LoginReplyBody(true)), {game}, "DEBUG", "Tolvane Server Login reply."},
        {"login reply without body", Frame(2, ""), {game}, "DEBUG", "Tolvane Server Login reply."},
        {"login reply missing required fields", Frame(2, LoginReplyBody(false)), {}, "ERROR",
         "Data Format Error:Auth.S2C.LoginUserInfo"},
        {"login reply garbage", Frame(2, Bytes({0x0A, 0x7F, 0x01})), {}, "ERROR", "Data Format Error:"},
        {"game reply by its command byte", Frame(0xAB, Bytes({0x01, 0x2A, 0x01, 'x'})), {}, "ERROR",
         "No such Processor for command:171(0xab)"},
        {"failure notification", Bytes({0x05, 0, 0, 0, 236, 1, 0, 0, 0}), {}, "ERROR",
         "No such Processor for command:236(0xec)"},
    };
    // Installed once; m_sent is cleared per row so each row sees only its own output.
    Record();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_sent.clear();
        CLogCapture log;
        Deliver(c.frame);
        ASSERT_TRUE(DrainUi());
        ASSERT_EQ(c.sent.size(), m_sent.size());
        for (size_t i = 0; i < c.sent.size(); ++i)
            EXPECT_EQ(Hex(c.sent[i]), Hex(m_sent[i]));
        EXPECT_EQ(1u, log.Count(c.level, c.line));
        EXPECT_TRUE(ProcessorNS::OAuthUserToken().empty());
    }
}

TEST_F(OAuthProxy, GameReplyProcessorKeepsTheLastGrantedToken)
{
    // The reply processor is found by command 0xAB together with extension 0x01, unlike the
    // by-command-byte lookup that failed in the table above.
    auto* processor = NetNS::COVPacketRouter::Instance()->GetSubCommandProcessor(0xAB, 0x01);
    ASSERT_NE(nullptr, processor);
    auto reply = [&](const std::string& body)
    {
        // The length counts the command and extension bytes plus the body, in the low byte only,
        // which suffices for these short bodies.
        const std::string frame = Bytes({static_cast<int>(body.size() + 2), 0, 0, 0, 0xAB, 0x01}) + body;
        processor->Process(frame.data(), static_cast<int>(frame.size()));
        ASSERT_TRUE(DrainUi());
    };
    auto withToken = [](const char* token)
    {
        orl::oauthproxy::cmd::GameOAuthResponse r;
        r.set_success(true);
        if (token != nullptr)
            r.set_auth_user_token(token);
        return r.SerializePartialAsString();
    };
    Record();
    CLogCapture log;
    reply(withToken("first-token"));
    EXPECT_EQ("first-token", ProcessorNS::OAuthUserToken());
    // A reply without a token leaves the stored token as it was; only a granted token replaces it.
    reply(withToken(nullptr));
    EXPECT_EQ("first-token", ProcessorNS::OAuthUserToken());
    reply("");  // the header alone: a reply without a token
    EXPECT_EQ("first-token", ProcessorNS::OAuthUserToken());
    reply(withToken("second-token"));
    EXPECT_EQ("second-token", ProcessorNS::OAuthUserToken());
    // Each of the four replies is logged once, and none of them causes a request to be sent.
    EXPECT_EQ(4u, log.Count("DEBUG", "Tolvane Server GameOAuth reply."));
    EXPECT_TRUE(m_sent.empty());
}
}  // namespace
