#pragma once
// One download request of the program and, once it has run, its result. Passed
// by value; the fields are those of the utility library's download task, in the
// same order.
#include <functional>
#include <string>

struct CDownloadReq
{
    // true: the body goes to strLocalPath; false: it stays in strContent.
    bool bSaveToFile = true;
    // The outcome, set just before the callback runs.
    bool bSuccess = true;
    // The local file. When it exists the request is answered at once; empty for
    // replies kept in memory.
    std::wstring strLocalPath;
    // What to fetch; queued requests with the same URL share one transfer.
    std::wstring strUrl;
    // Called on the GUI thread with the request whose transfer ran; may be empty.
    std::function<void(CDownloadReq)> fnCallback;
    // The body of a reply kept in memory.
    std::string strContent;

    std::wstring GetFilePath() const { return strLocalPath; }
    std::wstring GetUrl() const { return strUrl; }
    void SetCallback(std::function<void(CDownloadReq)> callback) { fnCallback = std::move(callback); }
    void SetContent(const char* first, const char* last) { strContent.assign(first, last); }
    // Sets the outcome and calls the callback with a copy of the request; does
    // nothing more when there is no callback.
    void Notify(bool success)
    {
        bSuccess = success;
        if (fnCallback)
            fnCallback(*this);
    }
};
