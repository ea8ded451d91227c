/*
 * Declares the interfaces between a caller and the file-transfer library: uploaders and
 * downloaders both take their pause, resume, cancel and stop controls from IControl, read from or
 * write to the caller's streams, and report through an ICallback the caller implements. Each
 * transfer has a synchronous form that returns an int and an asynchronous form that returns
 * nothing.
 */
#pragma once
// Control, uploader, downloader and callback interfaces.
#include <cstdint>

#include "dunmerelib/Streams.h"
#include "dunmerelib/Types.h"

namespace Dunmere
{
class IControl
{
public:
    virtual bool Pause() = 0;
    virtual bool Resume() = 0;
    virtual bool Cancel() = 0;
    virtual bool Stop() = 0;

protected:
    // The protected destructor keeps callers from deleting an uploader or downloader through this
    // interface; ReleaseUploader and ReleaseDownloader destroy them.
    ~IControl() = default;
};

class IUploader : public IControl
{
public:
    // The return value is a ResultCode, and result receives the outcome of the transfer.
    virtual int Upload(IReadFile* file, FileInfo info, TransferResult* result) = 0;
    virtual int Upload(IReadFile* file, IReadFile* thumbnail, FileInfo info, TransferResult* result) = 0;
    virtual void UploadAsync(IReadFile* file, FileInfo info) = 0;
    virtual void UploadAsync(IReadFile* file, IReadFile* thumbnail, FileInfo info) = 0;

protected:
    ~IUploader() = default;
};

class IDownloader : public IControl
{
public:
    virtual int Download(IWriteFile* file, const char* id) = 0;
    virtual int Download(IWriteFile* file, const char* id, bool original) = 0;
    virtual void DownloadAsync(IWriteFile* file, const char* id) = 0;
    virtual void DownloadAsync(IWriteFile* file, const char* id, bool original) = 0;

protected:
    ~IDownloader() = default;
};

// Stages passed to OnProgress.
enum ProgressStage : int
{
    kStageUpload = 0,
    kStageDownload = 1,
    kStageFileId = 2,
};

// Implemented by the caller; called on the library's worker threads and on the
// calling thread.
class ICallback
{
public:
    virtual void OnProgress(std::int64_t done, std::int64_t total, int stage) = 0;
    virtual void OnFinished(const TransferResult* result) = 0;
    virtual void OnError(int code) = 0;

protected:
    ~ICallback() = default;
};
}  // namespace Dunmere
