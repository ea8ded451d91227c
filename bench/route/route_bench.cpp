// Incoming chat: what the receiving thread spends per frame to cut it from the
// byte stream, dispatch it by command, parse it and post it to the "ui" queue,
// next to what parsing the same bytes alone costs.
//
// Each iteration handles a batch of kBatch frames; the GUI thread's share
// (running the posted tasks, freeing the messages) is done with the clock
// paused, as it happens on another thread in the program.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <memory>
#include <string>
#include <vector>

#include "ZVLChannelS2CProtocol.pb.h"
#include "ZVLCommonBuddyProtocol.pb.h"
#include "src/GUI/src/log/Logger.h"
#include "src/logic/network/AppTaskManager.h"
#include "src/logic/network/ZVChannelPacketRouter.h"
#include "src/logic/processor/BaseProtocolProcessor.h"

namespace
{
constexpr int kBatch = 256;

class CBenchRouter final : public NetNS::CBasePacketRouterT<CBenchRouter>
{
};

class CChatProcessor : public ProcessorNS::CBaseProtocolProcessorT<ZVLChn::S2C::RecvPublicChat>
{
public:
    void ProcessLogic(boost::shared_ptr<ZVLChn::S2C::RecvPublicChat> msg) override
    {
        ++handled;
        benchmark::DoNotOptimize(msg->userid());
    }
    long handled = 0;
};

// A chat line as viewers send it: text with an emoticon, a badge and the client type.
std::string TypicalChatBody()
{
    Auth::Buddy::Common::MultiFormatChatList list;
    const char* const items[][2] = {
        {"text",
         "\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5 great show tonight!"},
        {"eicon", "12"},
        {"badge", "vip|3"},
        {"clienttype", "pc"}};
    for (const auto& item : items)
    {
        auto* added = list.add_chatitems();
        added->set_format(item[0]);
        added->set_content(item[1]);
    }
    ZVLChn::S2C::RecvPublicChat chat;
    chat.set_subchannelid(1);
    chat.set_userid(12345678);
    chat.set_message(list.SerializePartialAsString());
    chat.set_xrwmessage(list.SerializePartialAsString());
    return chat.SerializePartialAsString();
}

// kBatch frames of command 48 back to back, as they arrive on the socket.
std::string ChatStream(const std::string& body)
{
    const uint32_t length = static_cast<uint32_t>(body.size() + 1);
    std::string frame;
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    frame.push_back(48);
    frame += body;
    std::string stream;
    for (int i = 0; i < kBatch; ++i) stream += frame;
    return stream;
}

void DrainUi(CChatProcessor& processor, long expected)
{
    while (processor.handled < expected) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// A router with the chat processor on command 48, and one batch of chat frames for it.
struct ChatRoute
{
    ChatRoute() { router->Register(48, &processor); }

    // Cut: read each length prefix and hand the whole frame on.
    void RouteBatch()
    {
        const char* p = stream.data();
        const char* const end = p + stream.size();
        while (end - p >= 4)
        {
            const uint32_t length = static_cast<unsigned char>(p[0]) |
                                    (static_cast<unsigned char>(p[1]) << 8) |
                                    (static_cast<unsigned char>(p[2]) << 16) |
                                    (static_cast<uint32_t>(static_cast<unsigned char>(p[3])) << 24);
            router->OnReceivePacket(nullptr, p, static_cast<int>(length + 4));
            p += length + 4;
        }
    }

    const std::string body = TypicalChatBody();
    const std::string stream = ChatStream(body);
    std::unique_ptr<CBenchRouter> router = std::make_unique<CBenchRouter>();
    CChatProcessor processor;
};

void BM_RouteChatFrames(benchmark::State& state)
{
    ChatRoute route;
    long expected = 0;
    for (auto _ : state)
    {
        route.RouteBatch();
        expected += kBatch;
        state.PauseTiming();
        DrainUi(route.processor, expected);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["frame_bytes"] = static_cast<double>(route.body.size() + 5);
}

// Parsing alone into one reused message.
void BM_ParseOnlyReused(benchmark::State& state)
{
    const std::string body = TypicalChatBody();
    ZVLChn::S2C::RecvPublicChat msg;
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
        {
            benchmark::DoNotOptimize(msg.ParseFromArray(body.data(), static_cast<int>(body.size())));
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// Parsing alone into a new message per frame, freed with the clock paused, as
// the routed messages are.
void BM_ParseOnlyFresh(benchmark::State& state)
{
    const std::string body = TypicalChatBody();
    std::vector<std::unique_ptr<ZVLChn::S2C::RecvPublicChat>> kept;
    kept.reserve(kBatch);
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
        {
            kept.emplace_back(new ZVLChn::S2C::RecvPublicChat);
            benchmark::DoNotOptimize(kept.back()->ParseFromArray(body.data(), static_cast<int>(body.size())));
        }
        state.PauseTiming();
        kept.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// The queue's share alone: one post of a task of the same size per frame.
void BM_PostOnly(benchmark::State& state)
{
    CChatProcessor processor;
    const boost::shared_ptr<ZVLChn::S2C::RecvPublicChat> msg =
        boost::make_shared<ZVLChn::S2C::RecvPublicChat>();
    long expected = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
            AppTaskManager().UICall(
                ProcessorNS::Detail::CLogicCall<CChatProcessor, ZVLChn::S2C::RecvPublicChat>{&processor,
                                                                                             msg});
        expected += kBatch;
        state.PauseTiming();
        DrainUi(processor, expected);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// The same frames with the queues stopped: the post is refused and the message
// freed at once, so this is cutting, dispatch and parsing with the message's
// whole life, and no queue.
void BM_RouteQueueStopped(benchmark::State& state)
{
    ChatRoute route;
    AppTaskManager().Stop();
    for (auto _ : state) route.RouteBatch();
    AppTaskManager().Init();
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// Its counterpart: a new message per frame, parsed and freed.
void BM_ParseOnlyFreshFreed(benchmark::State& state)
{
    const std::string body = TypicalChatBody();
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
        {
            std::unique_ptr<ZVLChn::S2C::RecvPublicChat> msg(new ZVLChn::S2C::RecvPublicChat);
            benchmark::DoNotOptimize(msg->ParseFromArray(body.data(), static_cast<int>(body.size())));
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK(BM_ParseOnlyReused);
BENCHMARK(BM_ParseOnlyFresh);
BENCHMARK(BM_PostOnly);
BENCHMARK(BM_RouteChatFrames);
BENCHMARK(BM_ParseOnlyFreshFreed);
BENCHMARK(BM_RouteQueueStopped);
}  // namespace
