// Dispatch by command byte: which frames reach which processor, what is logged
// for the rest, and how the tables are filled.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "RecordingProcessor.h"
#include "RouteTestSupport.h"
#include "StaticProbes.h"
#include "src/logic/network/OVPacketRouter.h"
#include "src/logic/network/ZVChannelPacketRouter.h"
#include "src/logic/network/ZVPacketRouter.h"
#include "src/logic/processor/ProcessorRegistration.h"

namespace
{
using routetest::Bytes;
using routetest::CLogCapture;
using routetest::CRecordingProcessor;

// Instantiates the base template with its own type, so each test gets a router of its own whose
// tables start empty. The singleton routers tested further down keep their registrations for the
// whole process.
class CLocalRouter final : public NetNS::CBasePacketRouterT<CLocalRouter>
{
};

// Hands the router a buffer of exactly the frame's size, so a read past its end
// is caught by the address sanitizer.
template <class Router>
void Deliver(Router& router, const std::string& frame)
{
    // An empty frame still gets a one-byte allocation, but the length passed is 0. The copy then
    // writes nothing, and only the size argument tells the router what it may read.
    std::unique_ptr<char[]> exact(new char[frame.size() == 0 ? 1 : frame.size()]);
    std::copy(frame.begin(), frame.end(), exact.get());
    router.OnReceivePacket(nullptr, exact.get(), static_cast<int>(frame.size()));
}

// Each case of the table runs against the same fixture, so processors and the log capture build up
// across cases. That is why FramesTable compares counts taken before each delivery rather than
// absolute sizes.
class RouterDispatch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Command 48 stands for chat and command 3 for a second, ordinary command, so each case
        // can show that only one of the two processors received the frame.
        m_router->Register(48, &m_chat);
        m_router->Register(3, &m_joinResult);
        // Never read for command 255: that command is routed by its extended command.
        m_router->Register(255, &m_command255);
    }

    // Built fresh for every test, which keeps registrations from leaking between the fixture's
    // tests.
    std::unique_ptr<CLocalRouter> m_router = std::make_unique<CLocalRouter>();
    CRecordingProcessor m_chat;
    CRecordingProcessor m_joinResult;
    CRecordingProcessor m_command255;
    CLogCapture m_log;
};

TEST_F(RouterDispatch, FramesTable)
{
    struct Case
    {
        const char* name;
        std::string frame;
        CRecordingProcessor* receiver;  // null: nobody
        const char* errorLine;          // null: no ERROR line
    };
    // Layout as traced by the table: a four-byte little-endian length prefix, then the command
    // byte at offset 4 (48 here), then the body.
    const std::string chat = Bytes({0x06, 0, 0, 0, 48, 0x10, 0x01, 0x18, 0x02});
    const Case cases[] = {
        {"empty", "", nullptr, nullptr},
        {"one byte", Bytes({0x30}), nullptr, nullptr},
        {"prefix only", Bytes({0x01, 0, 0, 0}), nullptr, nullptr},
        {"4-byte connected notification", Bytes({0x05, 0, 0, 0}), nullptr, nullptr},
        {"chat with body", chat, &m_chat, nullptr},
        {"chat header only", Bytes({0x01, 0, 0, 0, 48}), &m_chat, nullptr},
        {"other command", Bytes({0x03, 0, 0, 0, 3, 0x08, 0x07}), &m_joinResult, nullptr},
        {"unknown command", Bytes({0x03, 0, 0, 0, 77, 0x08, 0x07}), nullptr,
         "No such Processor for command:77(0x4d)"},
        {"no processor for the failure notification", Bytes({0x09, 0, 0, 0, 0xEC, 2, 0, 0, 0}), nullptr,
         "No such Processor for command:236(0xec)"},
        {"command 255 at 5 bytes", Bytes({0x01, 0, 0, 0, 0xFF}), nullptr,
         "EXT command frame too short.length=5"},
        {"command 255 at 6 bytes", Bytes({0x02, 0, 0, 0, 0xFF, 0x34}), nullptr,
         "EXT command frame too short.length=6"},
        {"command 255 at 7 bytes", Bytes({0x03, 0, 0, 0, 0xFF, 0x34, 0x12}), nullptr,
         "No such EXT Processor for ext command:4660(0x1234)"},
        {"command 255 with a body", Bytes({0x05, 0, 0, 0, 0xFF, 0x01, 0x00, 0x08, 0x01}), nullptr,
         "No such EXT Processor for ext command:1(0x1)"},
    };
    // The first four cases are under five bytes and carry no command byte. They must reach no
    // processor and log neither an ERROR nor a TRACE line.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const size_t chatBefore = m_chat.Frames().size();
        const size_t joinBefore = m_joinResult.Frames().size();
        // Counting every ERROR line, not just the expected text, makes a case fail if dispatch
        // logs any extra error besides the one listed.
        const size_t errorsBefore = m_log.Count("ERROR", "");
        const size_t tracesBefore = m_log.Count("TRACE", "Command:");

        Deliver(*m_router, c.frame);

        // Only the two ordinary processors are compared here. The command-255 processor is checked
        // apart below, because it must stay empty for every case.
        CRecordingProcessor* const all[] = {&m_chat, &m_joinResult};
        const size_t before[] = {chatBefore, joinBefore};
        for (size_t i = 0; i < 2; ++i)
        {
            const auto frames = all[i]->Frames();
            if (all[i] == c.receiver)
            {
                ASSERT_EQ(frames.size(), before[i] + 1);
                EXPECT_EQ(frames.back(), c.frame);  // the whole frame, prefix included
            }
            else
            {
                EXPECT_EQ(frames.size(), before[i]);
            }
        }
        EXPECT_TRUE(m_command255.Frames().empty());
        EXPECT_EQ(m_log.Count("ERROR", ""), errorsBefore + (c.errorLine ? 1 : 0));
        if (c.errorLine)
        {
            EXPECT_EQ(m_log.Count("ERROR", c.errorLine), 1u);
        }
        // Every frame of at least a header is traced with its command byte, once.
        EXPECT_EQ(m_log.Count("TRACE", "Command:"), tracesBefore + (c.frame.size() >= 5 ? 1 : 0));
    }
}

// Both a negative length and a null buffer are dropped before any logging, so not even the TRACE
// line for the command byte appears.
TEST_F(RouterDispatch, NegativeLengthIsIgnored)
{
    const std::string frame = Bytes({0x01, 0, 0, 0, 48});
    m_router->OnReceivePacket(nullptr, frame.data(), -1);
    m_router->OnReceivePacket(nullptr, nullptr, 5);
    EXPECT_TRUE(m_chat.Frames().empty());
    EXPECT_TRUE(m_log.Lines().empty());
}

TEST(RouterRegistration, SecondProcessorForATakenCommandThrowsAndTheFirstStays)
{
    CLogCapture log;
    auto router = std::make_unique<CLocalRouter>();
    CRecordingProcessor first;
    CRecordingProcessor second;
    router->Register(48, &first);

    // Register signals a duplicate by throwing a plain int. The value 1 is caught here to check
    // what was thrown, instead of only checking that something was thrown.
    int thrown = 0;
    try
    {
        router->Register(48, &second);
    }
    catch (int value)
    {
        thrown = value;
    }
    EXPECT_EQ(thrown, 1);
    EXPECT_EQ(log.Count("ERROR", "Command already registed.command=48"), 1u);
    // The failed second registration must leave the table untouched, and the delivery below
    // confirms it: the frame reaches the first processor.
    EXPECT_EQ(router->GetProcessor(48), &first);

    Deliver(*router, Bytes({0x01, 0, 0, 0, 48}));
    EXPECT_EQ(first.Frames().size(), 1u);
    EXPECT_TRUE(second.Frames().empty());
}

// Sub-command registrations live in their own table keyed by command and sub-command. GetProcessor
// on the command alone still returns null, and dispatch, which goes by the command byte only, logs
// the frame as having no processor.
TEST(RouterRegistration, SubCommandProcessorIsKeptButNotDispatched)
{
    CLogCapture log;
    auto router = std::make_unique<CLocalRouter>();
    CRecordingProcessor gameOAuth;
    router->RegisterSubCommand(0xAB, 0x01, &gameOAuth);
    EXPECT_EQ(router->GetSubCommandProcessor(0xAB, 0x01), &gameOAuth);
    EXPECT_EQ(router->GetSubCommandProcessor(0xAB, 0x02), nullptr);
    EXPECT_EQ(router->GetProcessor(0xAB), nullptr);

    EXPECT_THROW(router->RegisterSubCommand(0xAB, 0x01, &gameOAuth), int);

    // The reply comes back under its command byte alone.
    Deliver(*router, Bytes({0x03, 0, 0, 0, 0xAB, 0x2A, 0x00}));
    EXPECT_TRUE(gameOAuth.Frames().empty());
    EXPECT_EQ(log.Count("ERROR", "No such Processor for command:171(0xab)"), 1u);
}

// One router per connection: the three are distinct objects, and every thread
// (the connections' I/O threads call in) reaches the same one.
TEST(RouterSingletons, EachConnectionHasOneRouter)
{
    // Each singleton is fetched on the main thread first, then again on a second thread; equal
    // pointers mean one shared instance per router class.
    const void* mine[3] = {NetNS::CZVPacketRouter::Instance(), NetNS::CZVChannelPacketRouter::Instance(),
                           NetNS::COVPacketRouter::Instance()};
    EXPECT_NE(mine[0], mine[1]);
    EXPECT_NE(mine[0], mine[2]);
    EXPECT_NE(mine[1], mine[2]);
    const void* theirs[3] = {};
    std::thread other(
        [&theirs]
        {
            theirs[0] = NetNS::CZVPacketRouter::Instance();
            theirs[1] = NetNS::CZVChannelPacketRouter::Instance();
            theirs[2] = NetNS::COVPacketRouter::Instance();
        });
    other.join();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(mine[i], theirs[i]) << i;
}

// The registrations come from namespace-scope objects in static_registrations.cpp, built during
// static initialisation. The same probe command is registered on all three routers, each with a
// different probe type.
TEST(RouterSingletons, StaticRegistrationsAreInPlaceBeforeMain)
{
    using namespace routetest;
    auto* auth = ProcessorNS::ProcessorInstance<CAuthProbe>();
    auto* channel = ProcessorNS::ProcessorInstance<CChannelProbe>();
    auto* oauth = ProcessorNS::ProcessorInstance<COAuthProbe>();
    EXPECT_EQ(NetNS::CZVPacketRouter::Instance()->GetProcessor(PROBE_COMMAND), auth);
    EXPECT_EQ(NetNS::CZVChannelPacketRouter::Instance()->GetProcessor(PROBE_COMMAND), channel);
    EXPECT_EQ(NetNS::COVPacketRouter::Instance()->GetProcessor(PROBE_COMMAND), oauth);

    // Each router reaches only its own processor.
    const std::string frame = Bytes({0x03, 0, 0, 0, PROBE_COMMAND, 0x08, 0x01});
    // The singletons and their probes outlive one test, so the frame counts are taken before
    // delivery and compared as increments.
    const size_t authBefore = auth->Frames().size();
    const size_t oauthBefore = oauth->Frames().size();
    const size_t channelBefore = channel->Frames().size();
    Deliver(*NetNS::CZVChannelPacketRouter::Instance(), frame);
    EXPECT_EQ(channel->Frames().size(), channelBefore + 1);
    EXPECT_EQ(channel->Frames().back(), frame);
    EXPECT_EQ(auth->Frames().size(), authBefore);
    EXPECT_EQ(oauth->Frames().size(), oauthBefore);
}

// Calling Register directly on a singleton whose command was taken before main must throw and
// leave the static registration in place.
TEST(RouterSingletons, DuplicateRegistrationOnASingletonThrows)
{
    CLogCapture log;
    CRecordingProcessor late;
    EXPECT_THROW(NetNS::CZVChannelPacketRouter::Instance()->Register(routetest::PROBE_COMMAND, &late), int);
    EXPECT_EQ(NetNS::CZVChannelPacketRouter::Instance()->GetProcessor(routetest::PROBE_COMMAND),
              ProcessorNS::ProcessorInstance<routetest::CChannelProbe>());
}
}  // namespace
