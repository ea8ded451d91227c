#include "src/logic/streaming/StreamRunState.h"

namespace ManagerNS
{
bool CStreamRunState::Starting()
{
    const bool hadRun = m_run;
    m_run = true;
    return hadRun;
}

bool CStreamRunState::Stop()
{
    const bool run = m_run;
    if (run)
        ++m_stoppedRuns;
    __End();
    return run;
}

bool CStreamRunState::Connected()
{
    if (__FromStoppedRun())
        return false;
    m_live = true;
    m_reconnects = 0;
    return true;
}

int CStreamRunState::Reconnecting()
{
    return __FromStoppedRun() ? 0 : ++m_reconnects;
}

void CStreamRunState::Stopped()
{
    // A run this driver stopped: the stop cleared the state already, which may
    // by now belong to a newer run.
    if (__FromStoppedRun())
        --m_stoppedRuns;
    else
        __End();
}

void CStreamRunState::__End()
{
    m_run = false;
    m_live = false;
    m_reconnects = 0;
}
}  // namespace ManagerNS
