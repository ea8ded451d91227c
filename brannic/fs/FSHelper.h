#pragma once
#include <string>

#include "brannic/brannic_export.h"

namespace ORLUTIL
{
namespace FSHelper
{
// The folder of the running executable, ending with '/'. Built on the first call
// and kept for the life of the process; every call logs it on the console.
BRANNIC_API const std::wstring& GetAppFolder();
}  // namespace FSHelper
}  // namespace ORLUTIL
