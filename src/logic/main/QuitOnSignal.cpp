#include "src/logic/main/QuitOnSignal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "src/GUI/src/log/Logger.h"

namespace ManagerNS
{
namespace
{
const int kSignals[] = {SIGINT, SIGTERM};

// The pipe lives as long as the process: a handler running on another thread
// while Restore runs must never write into a descriptor that was reused.
std::atomic<int> g_writeFd{-1};
int g_readFd = -1;

struct State
{
    bool installed = false;
    // A child of the application object, so it never outlives it; Restore
    // deletes it earlier. GUI thread.
    QPointer<QSocketNotifier> notifier;
    struct sigaction previous[2];
    CQuitOnSignal::QuitFunction defaultQuit;
    CQuitOnSignal::QuitFunction quit;
};

State& TheState()
{
    // Never destroyed: a function object here may refer to objects that static
    // destruction has already taken down.
    static State* const state = new State();
    return *state;
}

extern "C" void OnQuitSignal(int signalNumber)
{
    const int savedErrno = errno;
    const int fd = g_writeFd.load(std::memory_order_relaxed);
    if (fd >= 0)
    {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        // A full pipe already holds a request: losing this byte loses nothing.
        ssize_t written = ::write(fd, &byte, 1);
        (void)written;
    }
    errno = savedErrno;
}

// Puts the dispositions found at Install back.
void RestoreDispositions(State& state)
{
    if (!state.installed)
        return;
    for (size_t i = 0; i < 2; ++i)
        ::sigaction(kSignals[i], &state.previous[i], nullptr);
    state.installed = false;
}

bool MakePipe()
{
    if (g_readFd >= 0)
        return true;
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        return false;
    g_readFd = fds[0];
    g_writeFd.store(fds[1]);
    return true;
}
}  // namespace

bool CQuitOnSignal::Install(QuitFunction defaultQuit)
{
    State& state = TheState();
    if (state.installed)
        return false;
    if (QCoreApplication::instance() == nullptr)
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "no application object: SIGINT and SIGTERM keep their default action");
        return false;
    }
    if (!MakePipe())
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "no pipe for the quit signals (errno=%d): they keep their default action", errno);
        return false;
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = &OnQuitSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : kSignals)
        sigaddset(&action.sa_mask, sig);
    // Interrupted calls elsewhere in the program carry on.
    action.sa_flags = SA_RESTART;

    state.notifier = new QSocketNotifier(g_readFd, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(state.notifier, &QSocketNotifier::activated, [] { __OnSignalReadable(); });
    // The application object going first ends the event loop for good: the
    // signals get their earlier action back rather than being swallowed.
    QObject::connect(state.notifier, &QObject::destroyed, [] { RestoreDispositions(TheState()); });
    for (size_t i = 0; i < 2; ++i)
        ::sigaction(kSignals[i], &action, &state.previous[i]);
    state.defaultQuit = std::move(defaultQuit);
    state.installed = true;
    return true;
}

void CQuitOnSignal::SetQuitFunction(QuitFunction quit)
{
    TheState().quit = std::move(quit);
}

void CQuitOnSignal::Restore()
{
    State& state = TheState();
    RestoreDispositions(state);
    delete state.notifier.data();
}

bool CQuitOnSignal::IsInstalled()
{
    return TheState().installed;
}

void CQuitOnSignal::__OnSignalReadable()
{
    // Every byte waiting is one signal; a burst asks for one quit.
    int last = 0;
    unsigned char buffer[64];
    for (int round = 0; round < 16; ++round)
    {
        const ssize_t n = ::read(g_readFd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        last = buffer[n - 1];
    }
    if (last == 0)
        return;
    LOG_WRITE(LOG_LEVEL_INFO, "quit requested by signal %d", last);
    State& state = TheState();
    // A copy: the quit function may set another one while it runs.
    QuitFunction quit = state.quit ? state.quit : state.defaultQuit;
    if (quit)
        quit();
    else
        QCoreApplication::quit();
}
}  // namespace ManagerNS
