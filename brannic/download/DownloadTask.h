#pragma once
// One download request and its result, passed by value between the program and
// the library.
#include <functional>
#include <string>

#include "brannic/brannic_export.h"

namespace ORLUTIL
{
struct BRANNIC_API CDownloadTask
{
    // true: the body goes to strLocalPath; false: it stays in strContent.
    bool bSaveToFile = false;
    // The outcome, set by the asynchronous completion before each callback.
    bool bSuccess = false;
    // The local file: what the existence check looks at and where the body goes.
    std::wstring strLocalPath;
    // What to fetch; requests with the same URL share one transfer.
    std::wstring strUrl;
    // Called once on completion, with the task whose transfer ran.
    std::function<void(CDownloadTask)> fnCallback;
    // The body, when bSaveToFile is false.
    std::string strContent;
};
}  // namespace ORLUTIL
