#include "src/logic/main/AppLifeCycle.h"

#include <QCoreApplication>
#include <utility>

#include "platform/crash/CrashReport.h"
#include "src/GUI/src/log/Logger.h"
#include "src/logic/channel/ChannelManager.h"
#include "src/logic/main/LoginManager.h"
#include "src/logic/main/QuitOnSignal.h"
#include "src/logic/main/UpdateManager.h"
#include "src/logic/main/WebServer.h"
#include "src/logic/myinfo/MyInfoManager.h"
#include "src/logic/network/AppTaskManager.h"
#include "src/logic/network/ZVChannelTcp.h"
#include "src/logic/network/ZVChannelTcpAction.h"
#include "src/logic/network/ZVPrimaryTcp.h"
#include "src/logic/network/ZVPrimaryTcpAction.h"
#include "src/logic/processor/RegisterProcessors.h"
#include "src/logic/res/AdvBannerManager.h"
#include "src/logic/res/GiftManager.h"
#include "src/logic/streaming/StreamingManager.h"

namespace ManagerNS
{
void InstallProcessHandlers()
{
    PlatformNS::InstallCrashHandlers();
    CQuitOnSignal::Install(&CloseApplicationWithoutWindow);
}

LifeCycleSteps ProgramLifeCycleSteps()
{
    // The objects the exit steps reach are built now, before the program's
    // life-cycle object, so they are destroyed after it: its destructor may still
    // run ExitAfterGUI at process exit.
    AppTaskManager();
    NetNS::CZVPrimaryTcp::Instance();
    NetNS::CZVPrimaryTcpAction::Instance();
    NetNS::CZVChannelTcp::Instance();
    NetNS::CZVChannelTcpAction::Instance();

    LifeCycleSteps steps;
    steps.installHandlers = &InstallProcessHandlers;
    steps.init = {
        // The routing tables are complete before any connection is made.
        {"packet processors", [] { ProcessorNS::RegisterProcessors(); }},
        // The "ui" queue is bound to this thread and the worker queues start;
        // every later step posts to them.
        {"task queues", [] { AppTaskManager().Init(); }},
        {"login history", [] { CLoginManager::Instance()->Init(); }},
        {"own settings", [] { CMyInfoManager::Instance()->Init(); }},
        {"authentication connection", [] { NetNS::CZVPrimaryTcpAction::Instance()->Init(); }},
        {"update checker", [] { CUpdateManager::Instance()->Init(); }},
        {"gift lists", [] { CGiftManager::Instance()->Init(); }},
        // Hooks the engine's callbacks, so it comes before the engine starts.
        {"channel manager", [] { CChannelManager::Instance()->Init(); }},
        {"streaming engine", [] { CStreamingManager::Instance().Init(); }},
        {"banner list", [] { CAdvBannerManager::Instance()->Init(); }},
        {"web server", [] { CWebServer::Instance().Start(); }},
    };
    steps.exitBeforeGUI = {
        {"web server", [] { CWebServer::Instance().Exit(); }},
        {"streaming engine", [] { CStreamingManager::Instance().UnInit(); }},
    };
    steps.exitAfterGUI = {
        // The event loop is over: nothing would read a quit request any more.
        {"quit signals", [] { CQuitOnSignal::Restore(); }},
        // Stop also cancels a reconnect still waiting, then closes the connection.
        {"authentication connection", [] { NetNS::CZVPrimaryTcpAction::Instance()->Stop(); }},
        // Also stops the keep-alive and cancels a reconnect still waiting; the
        // user ended the session, so a failure reported late changes nothing.
        {"channel connection", [] { NetNS::CZVChannelTcpAction::Instance()->Stop(true); }},
        {"task queues", [] { AppTaskManager().Stop(); }},
    };
    return steps;
}

CAppLifeCycle& CAppLifeCycle::Instance()
{
    static CAppLifeCycle instance(ProgramLifeCycleSteps());
    return instance;
}

CAppLifeCycle::CAppLifeCycle(LifeCycleSteps steps) : m_steps(std::move(steps))
{
}

CAppLifeCycle::~CAppLifeCycle()
{
    ExitAfterGUI();
}

void CAppLifeCycle::InitBeforeGUI()
{
    LOG_WRITE(LOG_LEVEL_INFO, "applifecycle InitBeforeGUI");
    if (!m_handlersInstalled)
    {
        m_handlersInstalled = true;
        if (m_steps.installHandlers)
            m_steps.installHandlers();
    }
    __Run("InitBeforeGUI", m_steps.init);
}

void CAppLifeCycle::ExitBeforeGUI()
{
    LOG_WRITE(LOG_LEVEL_INFO, "applifecycle ExitBeforeGUI");
    __Run("ExitBeforeGUI", m_steps.exitBeforeGUI);
}

void CAppLifeCycle::ExitAfterGUI()
{
    if (m_exitedAfterGUI)
        return;
    m_exitedAfterGUI = true;
    LOG_WRITE(LOG_LEVEL_INFO, "applifecycle ExitAfterGUI");
    __Run("ExitAfterGUI", m_steps.exitAfterGUI);
}

void CAppLifeCycle::__Run(const char* phase, const std::vector<LifeCycleStep>& steps)
{
    // No step's result is examined: each one reports its own failures.
    for (const LifeCycleStep& step : steps)
    {
        LOG_WRITE(LOG_LEVEL_DEBUG, "applifecycle %s step: %s", phase, step.name.c_str());
        if (step.run)
            step.run();
    }
}

void CloseApplicationWithoutWindow()
{
    CAppLifeCycle::Instance().ExitBeforeGUI();
    QCoreApplication::quit();
}
}  // namespace ManagerNS
