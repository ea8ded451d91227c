/*
 * Holds one callback that shows the sign-in window. ShowWebLogin calls it, or logs a warning and
 * returns false when none is set or the one set is empty.
 */
#include "src/GUI/src/weblogin/WebLoginHost.h"

#include "src/GUI/src/log/Logger.h"

namespace WebLoginNS
{
namespace
{
std::function<void()>& Shower()
{
    static std::function<void()> show;
    return show;
}
}  // namespace

void SetShowWebLogin(std::function<void()> show) { Shower() = std::move(show); }

bool ShowWebLogin()
{
    if (!Shower())
    {
        LOG_WRITE(LOG_LEVEL_WARNING, "no sign-in window to show");
        return false;
    }
    Shower()();
    return true;
}
}  // namespace WebLoginNS
