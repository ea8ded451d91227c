#pragma once
// Shared by the program's whole-window tests (their private X server comes
// from the window test kit): a scratch home.
#include <stdlib.h>

#include <QApplication>
#include <string>

#include "support/TempDir.h"
#include "support/WindowTestKit.h"

namespace shelltest
{
// HOME and the XDG folders below `home`.
inline void UseScratchHome(const testsupport::TempDir& home)
{
    ::setenv("HOME", home.Path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
}
}  // namespace shelltest
