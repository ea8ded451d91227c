#pragma once
#include "dunmerelib/dunmere_export.h"

namespace Dunmere
{
// Why the last creation of an uploader or downloader in this process failed;
// empty until one failed. The text stays valid for the life of the process.
DUNMERE_API const char* GetLastError();
}  // namespace Dunmere
