// Exported writer functions: handle checks and the writer's most recent result around CZipWriter.
#include "sorbel/zip/Zip.h"
#include "sorbel/zip/ZipHandle.h"
#include "sorbel/zip/ZipHandleOps.h"
#include "sorbel/zip/ZipWriter.h"

namespace Sorbel
{

using Writer = Zip::CZipSide<Zip::CZipWriter, ZipHandle::kWriter, &Zip::g_writerRecent>;

HZIP CreateZip(const wchar_t* path, const char* password)
{
    return Writer::New([&](Zip::CZipWriter& w) { return w.CreatePath(path, password); });
}

HZIP CreateZip(void* buffer, unsigned capacity, const char* password)
{
    return Writer::New([&](Zip::CZipWriter& w) { return w.CreateMemory(buffer, capacity, password); });
}

HZIP CreateZipHandle(int fd, const char* password)
{
    return Writer::New([&](Zip::CZipWriter& w) { return w.CreateFd(fd, password); });
}

unsigned long ZipAdd(HZIP hz, const wchar_t* name, const wchar_t* sourcePath)
{
    return Writer::Call(hz, [&](Zip::CZipWriter& w) { return w.AddPath(name, sourcePath); });
}

unsigned long ZipAdd(HZIP hz, const wchar_t* name, void* buffer, unsigned length)
{
    return Writer::Call(hz, [&](Zip::CZipWriter& w) { return w.AddMemory(name, buffer, length); });
}

unsigned long ZipAddHandle(HZIP hz, const wchar_t* name, int fd)
{
    // A length of 0 passes on an unknown size, as Zip.h documents for a descriptor that cannot
    // seek.
    return Writer::Call(hz, [&](Zip::CZipWriter& w) { return w.AddFd(name, fd, 0); });
}

unsigned long ZipAddHandle(HZIP hz, const wchar_t* name, int fd, unsigned length)
{
    return Writer::Call(hz, [&](Zip::CZipWriter& w) { return w.AddFd(name, fd, length); });
}

unsigned long ZipAddFolder(HZIP hz, const wchar_t* name)
{
    return Writer::Call(hz, [&](Zip::CZipWriter& w) { return w.AddFolder(name); });
}

unsigned long ZipGetMemory(HZIP hz, void** buffer, unsigned long* length)
{
    unsigned long rc = ZR_OK;
    Zip::CZipWriter* w = Writer::Of(hz, rc);
    if (w == nullptr)
    {
        // The outputs are cleared only for a null handle. A non-null handle that Of rejects leaves
        // *buffer and *length as the caller set them.
        if (hz == nullptr)
        {
            if (buffer != nullptr)
                *buffer = nullptr;
            if (length != nullptr)
                *length = 0;
        }
        return Writer::Recent(rc);
    }
    // GetMemory's result, the finishing result or ZR_NOTMMAP per Zip.h, becomes the most recent
    // result.
    return Writer::Recent(w->GetMemory(buffer, length));
}

unsigned long CloseZipZ(HZIP hz)
{
    unsigned long rc = ZR_OK;
    Zip::CZipWriter* w = Writer::Of(hz, rc);
    if (w == nullptr)
        return Writer::Recent(rc);
    // Close finishes the archive if that is not done yet. Its result is kept, but the writer and
    // the handle are freed whatever it is.
    rc = w->Close();
    delete w;
    // From here on the caller's handle is freed and must not be passed to any function,
    // IsZipHandleZ included.
    delete hz;
    return Writer::Recent(rc);
}

bool IsZipHandleZ(HZIP hz)
{
    // Only the side tag is checked, so a reader handle gives false here and true from
    // IsZipHandleU.
    return hz != nullptr && hz->side == ZipHandle::kWriter;
}

}  // namespace Sorbel
