// The processor family: parsing on the receiving thread, the processor's logic on
// the GUI thread in arrival order, and what happens to bodies that do not parse
// and to frames that arrive once the queues are stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "RouteTestSupport.h"
#include "ZVLChannelS2CProtocol.pb.h"
#include "orl_oauthproxy_cmd.pb.h"
#include "src/logic/processor/BaseProcessor.h"
#include "src/logic/processor/BaseProtocolProcessor.h"
#include "src/logic/processor/BaseProtocolSubProcessor.h"

namespace
{
using routetest::Bytes;
using routetest::CLogCapture;
using routetest::PumpUntil;

// Fills only the low two length bytes, so bodies must stay under 65536 bytes; command 48 follows.
std::string ChatFrame(int userId, const std::string& text)
{
    ZVLChn::S2C::RecvPublicChat chat;
    chat.set_subchannelid(1);
    chat.set_userid(userId);
    chat.set_message(text);
    const std::string body = chat.SerializePartialAsString();
    const uint32_t length = static_cast<uint32_t>(body.size() + 1);
    return Bytes({static_cast<int>(length & 0xFF), static_cast<int>(length >> 8), 0, 0, 48}) + body;
}

// Runs Process on a thread of its own, as a client's I/O thread would.
template <class Processor>
void ProcessOnOtherThread(Processor& processor, const std::vector<std::string>& frames)
{
    // The join means every frame has been parsed and posted before this returns. Their logic runs
    // only when the test thread pumps the UI queue.
    std::thread io(
        [&]
        {
            for (const std::string& frame : frames)
                processor.Process(frame.data(), static_cast<int>(frame.size()));
        });
    io.join();
}

// Everything posted to "ui" before this has run once it returns true.
bool DrainUi()
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    AppTaskManager().UICall([done] { *done = true; });
    return PumpUntil([done] { return done->load(); });
}

// Records each message and the thread its logic ran on, so tests can check both the order and that
// the logic ran on the pumping thread.
class CChatProcessor : public ProcessorNS::CBaseProtocolProcessorT<ZVLChn::S2C::RecvPublicChat>
{
public:
    void ProcessLogic(boost::shared_ptr<ZVLChn::S2C::RecvPublicChat> msg) override
    {
        messages.push_back(msg);
        threads.push_back(std::this_thread::get_id());
    }
    std::vector<boost::shared_ptr<ZVLChn::S2C::RecvPublicChat>> messages;
    std::vector<std::thread::id> threads;
};

// A raw processor: its non-virtual ProcessLogic receives the bytes from the command byte onward,
// reached through the CRTP base.
class CFailureProcessor : public ProcessorNS::CBaseProcessorT<CFailureProcessor>
{
public:
    void ProcessLogic(const char* data, int length) { calls.emplace_back(data, static_cast<size_t>(length)); }
    std::vector<std::string> calls;
};

// The sub-command variant parses the body after the extension byte into the given message type.
class CGameOAuthProcessor
    : public ProcessorNS::CBaseProtocolSubProcessorT<CGameOAuthProcessor,
                                                     orl::oauthproxy::cmd::GameOAuthResponse>
{
public:
    void ProcessLogic(boost::shared_ptr<orl::oauthproxy::cmd::GameOAuthResponse> msg)
    {
        messages.push_back(msg);
    }
    std::vector<boost::shared_ptr<orl::oauthproxy::cmd::GameOAuthResponse>> messages;
};

// A message type that counts its live objects, to see when a processor's
// message is released. Its body parses when it is "ok".
struct CCountedMessage
{
    // Live objects, counted atomically because messages are created on the thread calling Process
    // and released on the UI thread.
    static std::atomic<int> live;
    CCountedMessage() { ++live; }
    ~CCountedMessage() { --live; }
    // Keeps the bytes and succeeds only for "ok", so any other body, such as "no", takes the
    // parse-failure path.
    bool ParseFromArray(const void* data, int size)
    {
        text.assign(static_cast<const char*>(data), static_cast<size_t>(size));
        return text == "ok";
    }
    // This name is the one the base class would put into its log lines for this message type.
    std::string GetTypeName() const { return "test.CountedMessage"; }
    std::string text;
};
std::atomic<int> CCountedMessage::live{0};

class CCountedProcessor : public ProcessorNS::CBaseProtocolProcessorT<CCountedMessage>
{
public:
    void ProcessLogic(boost::shared_ptr<CCountedMessage> msg) override { texts.push_back(msg->text); }
    std::vector<std::string> texts;
};

class ProcessorFamily : public ::testing::Test
{
protected:
    // Each test gets fresh queues, and the log capture is a member so it spans the whole test.
    void SetUp() override { ASSERT_TRUE(AppTaskManager().Init()); }
    void TearDown() override { AppTaskManager().Stop(); }
    CLogCapture m_log;
};

TEST_F(ProcessorFamily, MessageIsParsedOffTheGuiThreadAndHandledOnIt)
{
    CChatProcessor processor;
    ProcessOnOtherThread(processor, {ChatFrame(77, "hello")});
    ASSERT_TRUE(PumpUntil([&] { return processor.messages.size() == 1; }));
    EXPECT_EQ(processor.messages[0]->userid(), 77);
    EXPECT_EQ(processor.messages[0]->message(), "hello");
    // Parsing ran on the io thread, but the logic ran on the thread that pumped, the test thread.
    EXPECT_EQ(processor.threads[0], std::this_thread::get_id());
    EXPECT_EQ(m_log.Count("TRACE", "Need Handle Command:ZVLChn.S2C.RecvPublicChat"), 1u);
    EXPECT_EQ(m_log.Count("ERROR", ""), 0u);
}

TEST_F(ProcessorFamily, BodyThatDoesNotParseGivesOneErrorLineAndNoLogic)
{
    ZVLChn::S2C::RecvPublicChat missingMessage;
    missingMessage.set_subchannelid(1);
    missingMessage.set_userid(5);
    // The length byte is a placeholder, overwritten below with body size + 1, which fits in one
    // byte for these bodies.
    const std::string header = Bytes({0x00, 0, 0, 0, 48});
    const struct
    {
        const char* name;
        std::string body;
    } cases[] = {
        {"required field missing", missingMessage.SerializePartialAsString()},
        {"truncated varint", Bytes({0x10, 0xFF})},
        {"bad wire type", Bytes({0x0F, 0x01})},
        {"length past the end", Bytes({0x1A, 0x7F, 'a'})},
    };
    CChatProcessor processor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const size_t before = m_log.Count("ERROR", "Data Format Error:ZVLChn.S2C.RecvPublicChat");
        std::string frame = header + c.body;
        frame[0] = static_cast<char>(c.body.size() + 1);
        ProcessOnOtherThread(processor, {frame});
        // Draining runs anything that was posted, so the empty check shows that a failed parse
        // posts no logic at all.
        ASSERT_TRUE(DrainUi());
        EXPECT_TRUE(processor.messages.empty());
        EXPECT_EQ(m_log.Count("ERROR", "Data Format Error:ZVLChn.S2C.RecvPublicChat"), before + 1);
    }
    // The trace line is written only for messages that parsed, and none of these did.
    EXPECT_EQ(m_log.Count("TRACE", "Need Handle Command"), 0u);
}

TEST_F(ProcessorFamily, HeaderOnlyFramePostsAMessageWithNoFieldSet)
{
    CChatProcessor processor;
    // The length is 1, the command byte alone: the empty body parses as a message with no field
    // set, and its getters return defaults.
    ProcessOnOtherThread(processor, {Bytes({0x01, 0, 0, 0, 48})});
    ASSERT_TRUE(PumpUntil([&] { return processor.messages.size() == 1; }));
    const ZVLChn::S2C::RecvPublicChat& msg = *processor.messages[0];
    EXPECT_FALSE(msg.has_userid());
    EXPECT_FALSE(msg.has_subchannelid());
    EXPECT_FALSE(msg.has_message());
    EXPECT_EQ(msg.userid(), 0);
    EXPECT_EQ(m_log.Count("ERROR", ""), 0u);
}

TEST_F(ProcessorFamily, FramesAreHandledInArrivalOrderEachWithItsOwnMessage)
{
    CChatProcessor processor;
    std::vector<std::string> frames;
    for (int id = 1; id <= 20; ++id) frames.push_back(ChatFrame(id, "m" + std::to_string(id)));
    ProcessOnOtherThread(processor, frames);
    ASSERT_TRUE(PumpUntil([&] { return processor.messages.size() == frames.size(); }));
    for (int i = 0; i < 20; ++i)
    {
        EXPECT_EQ(processor.messages[i]->userid(), i + 1);
        EXPECT_EQ(processor.messages[i]->message(), "m" + std::to_string(i + 1));
    }
    // Each frame got its own message object rather than a reused one.
    EXPECT_NE(processor.messages[0].get(), processor.messages[1].get());
}

// The two slots of a connection deliver on two I/O threads at once: every frame
// is handled, and each client's frames keep their order.
TEST_F(ProcessorFamily, TwoReceivingThreadsKeepTheirOwnOrder)
{
    constexpr int kPerThread = 200;
    CChatProcessor processor;
    // Each thread uses its sub-channel id as a tag and numbers its user ids 1..200, so its frames
    // can be picked out of the merged queue.
    auto receive = [&processor](int subChannel)
    {
        for (int id = 1; id <= kPerThread; ++id)
        {
            ZVLChn::S2C::RecvPublicChat chat;
            chat.set_subchannelid(subChannel);
            chat.set_userid(id);
            chat.set_message("x");
            const std::string body = chat.SerializePartialAsString();
            const std::string frame = Bytes({static_cast<int>(body.size() + 1), 0, 0, 0, 48}) + body;
            processor.Process(frame.data(), static_cast<int>(frame.size()));
        }
    };
    std::thread first(receive, 1);
    std::thread second(receive, 2);
    first.join();
    second.join();
    ASSERT_TRUE(PumpUntil([&] { return processor.messages.size() == 2 * kPerThread; }));
    // Indexed by sub-channel id 1 or 2; index 0 stays unused. The ASSERT inside the loop guards
    // the index.
    int last[3] = {0, 0, 0};
    for (const auto& msg : processor.messages)
    {
        ASSERT_TRUE(msg->subchannelid() == 1 || msg->subchannelid() == 2);
        // Frames from the two threads may interleave in any way, but each thread's ids must appear
        // consecutively.
        EXPECT_EQ(msg->userid(), last[msg->subchannelid()] + 1);
        last[msg->subchannelid()] = msg->userid();
    }
    EXPECT_EQ(last[1], kPerThread);
    EXPECT_EQ(last[2], kPerThread);
}

TEST_F(ProcessorFamily, RawProcessorGetsItsOwnCopyFromTheCommandByteOn)
{
    CFailureProcessor processor;
    // A 9-byte failure frame: the processor is expected to get its five bytes from offset 4
    // onward.
    std::string failure = Bytes({0x09, 0, 0, 0, 0xEC, 0x02, 0, 0, 0});
    processor.Process(failure.data(), static_cast<int>(failure.size()));
    // The client reuses its buffer once the call returns.
    std::fill(failure.begin(), failure.end(), 'x');
    ASSERT_TRUE(PumpUntil([&] { return processor.calls.size() == 1; }));
    EXPECT_EQ(processor.calls[0], Bytes({0xEC, 0x02, 0, 0, 0}));

    const std::string connected = Bytes({0x05, 0, 0, 0, 0xEB});
    processor.Process(connected.data(), static_cast<int>(connected.size()));
    ASSERT_TRUE(PumpUntil([&] { return processor.calls.size() == 2; }));
    // A five-byte connected frame yields just its command byte.
    EXPECT_EQ(processor.calls[1], Bytes({0xEB}));
}

TEST_F(ProcessorFamily, SubCommandProcessorParsesAfterTheExtensionByte)
{
    orl::oauthproxy::cmd::GameOAuthResponse reply;
    reply.set_auth_user_token("tok");
    const std::string body = reply.SerializePartialAsString();
    const std::string frame = Bytes({static_cast<int>(body.size() + 2), 0, 0, 0, 0xAB, 0x01}) + body;

    CGameOAuthProcessor processor;
    // Three frames: the token reply; a header-only frame of length 2 (command + extension), which
    // gives a message without a token; and a body that fails to parse, which gives one error and
    // no message.
    ProcessOnOtherThread(processor, {frame, Bytes({0x02, 0, 0, 0, 0xAB, 0x01}),
                                     Bytes({0x04, 0, 0, 0, 0xAB, 0x01, 0x2A, 0x05})});
    ASSERT_TRUE(DrainUi());
    ASSERT_EQ(processor.messages.size(), 2u);
    EXPECT_EQ(processor.messages[0]->auth_user_token(), "tok");
    EXPECT_FALSE(processor.messages[1]->has_auth_user_token());
    EXPECT_EQ(m_log.Count("ERROR", "Data Format Error:orl.oauthproxy.cmd.GameOAuthResponse"), 1u);
}

TEST_F(ProcessorFamily, MessageIsReleasedOnceItsLogicRan)
{
    CCountedProcessor processor;
    const std::string frame = Bytes({0x03, 0, 0, 0, 48}) + "ok";
    processor.Process(frame.data(), static_cast<int>(frame.size()));
    // Parsing created the message inside Process, and the queued task still holds it.
    EXPECT_EQ(CCountedMessage::live.load(), 1);  // held by the queued task
    ASSERT_TRUE(PumpUntil([&] { return processor.texts.size() == 1; }));
    // The logic filled `texts` while the task was still running; draining waits for that task to
    // finish, so its hold on the message is released.
    ASSERT_TRUE(DrainUi());
    EXPECT_EQ(CCountedMessage::live.load(), 0);

    const std::string bad = Bytes({0x03, 0, 0, 0, 48}) + "no";
    processor.Process(bad.data(), static_cast<int>(bad.size()));
    // A body that fails to parse creates and destroys its message within Process, so nothing stays
    // alive.
    EXPECT_EQ(CCountedMessage::live.load(), 0);
}

TEST_F(ProcessorFamily, TasksQueuedAtStopOrPostedAfterItAreReleasedUnrun)
{
    CCountedProcessor processor;
    CFailureProcessor raw;
    const std::string frame = Bytes({0x03, 0, 0, 0, 48}) + "ok";
    const std::string failure = Bytes({0x09, 0, 0, 0, 0xEC, 0x03, 0, 0, 0});

    // Queued, then the queues stop before the GUI thread gets to them.
    processor.Process(frame.data(), static_cast<int>(frame.size()));
    raw.Process(failure.data(), static_cast<int>(failure.size()));
    EXPECT_EQ(CCountedMessage::live.load(), 1);
    // Stop releases the queued tasks without running them, and with them the held message (1 → 0).
    AppTaskManager().Stop();
    EXPECT_EQ(CCountedMessage::live.load(), 0);

    // Posted once the queues are gone.
    processor.Process(frame.data(), static_cast<int>(frame.size()));
    raw.Process(failure.data(), static_cast<int>(failure.size()));
    // Process after Stop still parses, but the task it posts is released at once.
    EXPECT_EQ(CCountedMessage::live.load(), 0);

    // Pumping for a while runs nothing from either processor.
    routetest::PumpFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(processor.texts.empty());
    EXPECT_TRUE(raw.calls.empty());
}
}  // namespace
