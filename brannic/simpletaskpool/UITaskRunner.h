#pragma once
// Hands the downloader's completions back to one fixed thread: the thread that
// first asked for the runner (in the program the GUI thread). That thread must
// run a Qt event loop for anything posted here to run. Internal to brannic.
#include <functional>
#include <memory>
#include <thread>

namespace ORLUTIL
{
namespace Platform
{
class ThreadPoster;
}

class CUITaskRunner
{
public:
    // The process-wide runner, created on the first call, on that call's thread
    // (thread-safe). Throws std::runtime_error when no QCoreApplication exists;
    // a later call tries again.
    static CUITaskRunner& Instance();

    // Any thread: `fn` runs once on the runner's thread, in posting order. An
    // empty function is ignored.
    void PostToUI(std::function<void()> fn);

    std::thread::id OwnerThread() const { return m_owner; }

private:
    CUITaskRunner();
    ~CUITaskRunner();
    CUITaskRunner(const CUITaskRunner&) = delete;
    CUITaskRunner& operator=(const CUITaskRunner&) = delete;

    std::unique_ptr<Platform::ThreadPoster> m_poster;
    std::thread::id m_owner;
};
}  // namespace ORLUTIL
