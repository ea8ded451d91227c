#pragma once
// How windows open the web sign-in window without knowing the main window:
// the main window registers its ShowWebLogin here once it is built (and an
// empty function when it goes); the broadcaster panel and the home page call
// ShowWebLogin().
#include <functional>

namespace WebLoginNS
{
// GUI thread.
void SetShowWebLogin(std::function<void()> show);
// Opens the sign-in window; false when no main window is registered.
bool ShowWebLogin();
}  // namespace WebLoginNS
