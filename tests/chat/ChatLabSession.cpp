/*
 * Brings the program to live at the service lab. It loads the recording engine to read its call
 * log, initializes the channel and streaming managers, opens the auth connection and signs in with
 * the lab's code. It then waits for the own channel list, starts streaming and plays the engine's
 * "started" event. Each wait pumps the Qt loop via PumpUntil, and the first step that fails is
 * returned by name. SetAudience and EndSession drive the lab's audience and close the session.
 */
#include "ChatLabSession.h"

#include <dlfcn.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "FakeEngine.h"
#include "src/logic/channel/ChannelManager.h"
#include "src/logic/main/LoginManager.h"
#include "src/logic/network/ZVChannelTcpAction.h"
#include "src/logic/network/ZVPrimaryTcp.h"
#include "src/logic/network/ZVPrimaryTcpAction.h"
#include "src/logic/processor/RegisterProcessors.h"
#include "src/logic/streaming/StreamingManager.h"
#include "support/QuickServiceRoad.h"
#include "support/LabProcess.h"
#include "support/QtWait.h"

namespace
{
using testsupport::PumpUntil;

// The broadcast page's preview, which the engine needs before it starts.
class Preview : public nsStreamSDK::SourceFilterInterface
{
public:
    // Discards every frame. It exists only so the streaming manager has a filter interface before
    // the engine starts.
    void InputFrame(const void*, unsigned, int) override {}
};

FakeEngineState* Fake(const char* enginePath)
{
    // dlopen of a library already loaded returns that loaded copy. So the state read here is the
    // one the engine library records into.
    void* handle = ::dlopen(enginePath, RTLD_NOW);
    if (handle == nullptr)
        return nullptr;
    auto get = reinterpret_cast<FakeEngineStateFn>(::dlsym(handle, "FakeEngineStateGet"));
    return get != nullptr ? get() : nullptr;
}

bool Saw(FakeEngineState& fake, const std::string& call)
{
    // The engine may record calls from its own threads, so the list is read under the state's
    // mutex.
    std::lock_guard<std::mutex> lock(fake.mutex);
    for (const std::string& c : fake.calls)
        if (c == call)
            return true;
    return false;
}
}  // namespace

namespace chattest
{
void SetAudience(const corvane::test::LabProcess& lab, int viewers, double chatPerSecond)
{
    // The JSON is built by hand. std::to_string prints the rate with six decimals, so 0 becomes
    // 0.000000. Every other audience rate is set to zero.
    lab.Control("POST", "/control/audience",
                "{\"viewers\":" + std::to_string(viewers) + ",\"chat_per_second\":" + std::to_string(chatPerSecond) +
                    ",\"gifts_per_second\":0,\"flowers_per_second\":0,\"churn_per_second\":0,"
                    "\"follows_per_second\":0}");
}

std::string GoLive(const corvane::test::LabProcess& lab, const char* enginePath)
{
    FakeEngineState* fake = Fake(enginePath);
    if (fake == nullptr)
        return "recording engine not loaded";
    testsupport::UseProgramProcessorsWithQuickReconnects();
    ManagerNS::CChannelManager* m = ManagerNS::CChannelManager::Instance();
    m->Init();
    if (!ManagerNS::CStreamingManager::Instance().Init())
        return "streaming driver";
    // Static so the preview outlives this call and stays with the streaming manager for the whole
    // session.
    static std::shared_ptr<Preview> preview = std::make_shared<Preview>();
    ManagerNS::CStreamingManager::Instance().SetFilterInterface(preview);
    if (!testsupport::ConnectAuthRoad())
        return "auth connection";
    ManagerNS::CLoginManager* login = ManagerNS::CLoginManager::Instance();
    login->LoginWithQELcode(lab.SignInCode(kSinger));
    if (!PumpUntil([&] { return login->IsLoggedIn(); }))
        return "sign-in";
    std::vector<channelInfoWrapperPtr_t> mine;
    // The list is cleared before each poll, so it holds only the latest answer.
    if (!PumpUntil([&] {
            mine.clear();
            m->GetMyChannelList(mine);
            return !mine.empty();
        }))
        return "own channel list";
    fake->Take();
    m->StartStreaming();
    if (!PumpUntil([&] { return Saw(*fake, "Start"); }))
        return "engine start";
    nsStreamSDK::EventInterface* handler;
    {
        std::lock_guard<std::mutex> lock(fake->mutex);
        // The handler is copied under the mutex because the engine side writes it.
        handler = fake->handler;
    }
    if (handler == nullptr)
        return "engine handler";
    // The engine reports "started" from a thread of its own.
    std::thread([handler] { handler->OnStarted(); }).join();
    if (!PumpUntil([&] { return m->IsConnected() && m->IsInMyChannel() && m->GetOnlineUserCount() >= 2; }))
        return "live in the own channel";
    // An empty string means every step succeeded.
    return std::string();
}

void EndSession() { testsupport::StopServiceRoad(); }
}  // namespace chattest
