// Exported writer functions: handle checks and the writer's most recent result around CZipWriter.
#include "sorbel/zip/Zip.h"
#include "sorbel/zip/ZipHandle.h"
#include "sorbel/zip/ZipHandleOps.h"
#include "sorbel/zip/ZipWriter.h"

namespace Sorbel
{

namespace
{

unsigned long Recent(unsigned long rc)
{
    Zip::g_writerRecent = rc;
    return rc;
}

Zip::CZipWriter* WriterOf(HZIP hz, unsigned long& rc)
{
    return Zip::ZipObjectOf<Zip::CZipWriter>(hz, ZipHandle::kWriter, rc);
}

template <typename CallFn>
unsigned long OnWriter(HZIP hz, CallFn call)
{
    return Zip::CallZipObject<Zip::CZipWriter>(hz, ZipHandle::kWriter, Zip::g_writerRecent, call);
}

template <typename CreateFn>
HZIP CreateWith(CreateFn fn)
{
    return Zip::NewZipHandle<Zip::CZipWriter>(ZipHandle::kWriter, Zip::g_writerRecent, fn);
}

}  // namespace

HZIP CreateZip(const wchar_t* path, const char* password)
{
    return CreateWith([&](Zip::CZipWriter& w) { return w.CreatePath(path, password); });
}

HZIP CreateZip(void* buffer, unsigned capacity, const char* password)
{
    return CreateWith([&](Zip::CZipWriter& w) { return w.CreateMemory(buffer, capacity, password); });
}

HZIP CreateZipHandle(int fd, const char* password)
{
    return CreateWith([&](Zip::CZipWriter& w) { return w.CreateFd(fd, password); });
}

unsigned long ZipAdd(HZIP hz, const wchar_t* name, const wchar_t* sourcePath)
{
    return OnWriter(hz, [&](Zip::CZipWriter& w) { return w.AddPath(name, sourcePath); });
}

unsigned long ZipAdd(HZIP hz, const wchar_t* name, void* buffer, unsigned length)
{
    return OnWriter(hz, [&](Zip::CZipWriter& w) { return w.AddMemory(name, buffer, length); });
}

unsigned long ZipAddHandle(HZIP hz, const wchar_t* name, int fd)
{
    return OnWriter(hz, [&](Zip::CZipWriter& w) { return w.AddFd(name, fd, 0); });
}

unsigned long ZipAddHandle(HZIP hz, const wchar_t* name, int fd, unsigned length)
{
    return OnWriter(hz, [&](Zip::CZipWriter& w) { return w.AddFd(name, fd, length); });
}

unsigned long ZipAddFolder(HZIP hz, const wchar_t* name)
{
    return OnWriter(hz, [&](Zip::CZipWriter& w) { return w.AddFolder(name); });
}

unsigned long ZipGetMemory(HZIP hz, void** buffer, unsigned long* length)
{
    unsigned long rc = ZR_OK;
    Zip::CZipWriter* w = WriterOf(hz, rc);
    if (w == nullptr)
    {
        if (hz == nullptr)
        {
            if (buffer != nullptr)
                *buffer = nullptr;
            if (length != nullptr)
                *length = 0;
        }
        return Recent(rc);
    }
    return Recent(w->GetMemory(buffer, length));
}

unsigned long CloseZipZ(HZIP hz)
{
    unsigned long rc = ZR_OK;
    Zip::CZipWriter* w = WriterOf(hz, rc);
    if (w == nullptr)
        return Recent(rc);
    rc = w->Close();
    delete w;
    delete hz;
    return Recent(rc);
}

bool IsZipHandleZ(HZIP hz)
{
    return hz != nullptr && hz->side == ZipHandle::kWriter;
}

}  // namespace Sorbel
