/*
 * One mutex orders Start and Exit. Start binds the listener on the caller's thread and only then
 * launches a thread that serves until Exit stops it, joins it and drops the server.
 */
#include "src/logic/main/WebServer.h"

#include "brannic/fs/ProgramFolder.h"
#include "src/GUI/src/log/Logger.h"

namespace ManagerNS
{
CWebServer& CWebServer::Instance()
{
    // By absolute path: the current folder at start-up is nobody's promise.
    static CWebServer server(kDefaultPort, ORLUTIL::FS::ProgramFolderNative() + "web");
    return server;
}

CWebServer::CWebServer(int port, std::string root) : m_port(port), m_root(std::move(root)) {}

CWebServer::~CWebServer()
{
    Exit();
}

void CWebServer::Start()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_thread)
        return;
    LOG_WRITE(LOG_LEVEL_DEBUG, "Starting web server on port %d\n", m_port);
    m_server = PlatformNS::CreateStaticWebServer(m_root);
    const int bound = m_server->Bind(m_port);
    // The port is stored before the check, so a failed bind leaves Port() at Bind's non-positive
    // result.
    m_boundPort = bound;
    if (bound <= 0)
    {
        // The program runs on without the local server; the player page cannot load.
        LOG_WRITE(LOG_LEVEL_ERROR, "Failed to create listener\n");
        m_server.reset();
        return;
    }
    // The thread captures this, so the destructor's Exit must join it before the members go.
    m_thread = std::make_unique<std::thread>([this] { __StartWebServer(); });
}

int CWebServer::__StartWebServer()
{
    m_server->Serve();
    return 0;
}

void CWebServer::Exit()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_thread)
        return;
    // Serve returns only after Stop, so the join has to come after it.
    m_server->Stop();
    m_thread->join();
    m_thread.reset();
    m_server.reset();
    m_boundPort = -1;
    LOG_WRITE(LOG_LEVEL_DEBUG, "web server exit");
}
}  // namespace ManagerNS
