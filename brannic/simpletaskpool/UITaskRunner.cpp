#include "brannic/simpletaskpool/UITaskRunner.h"

#include "brannic/platform/ThreadPoster.h"

namespace ORLUTIL
{
CUITaskRunner::CUITaskRunner() : m_poster(new Platform::ThreadPoster()), m_owner(std::this_thread::get_id())
{
}

CUITaskRunner::~CUITaskRunner() = default;

CUITaskRunner& CUITaskRunner::Instance()
{
    // Never destroyed: its Qt object belongs to the owning thread, which may be
    // gone (or past its application object) by the time statics are torn down,
    // and completions may still be posted from static destructors.
    static CUITaskRunner* runner = new CUITaskRunner();
    return *runner;
}

void CUITaskRunner::PostToUI(std::function<void()> fn)
{
    if (fn)
        m_poster->Post(std::move(fn));
}
}  // namespace ORLUTIL
