// Exported reader functions: handle checks and the reader's most recent result around CZipReader.
#include "sorbel/zip/Unzip.h"
#include "sorbel/zip/ZipHandle.h"
#include "sorbel/zip/ZipHandleOps.h"
#include "sorbel/zip/ZipReader.h"

namespace Sorbel
{

namespace
{

unsigned long Recent(unsigned long rc)
{
    Zip::g_readerRecent = rc;
    return rc;
}

Zip::CZipReader* ReaderOf(HZIP hz, unsigned long& rc)
{
    return Zip::ZipObjectOf<Zip::CZipReader>(hz, ZipHandle::kReader, rc);
}

template <typename CallFn>
unsigned long OnReader(HZIP hz, CallFn call)
{
    return Zip::CallZipObject<Zip::CZipReader>(hz, ZipHandle::kReader, Zip::g_readerRecent, call);
}

template <typename OpenFn>
HZIP OpenWith(OpenFn fn)
{
    return Zip::NewZipHandle<Zip::CZipReader>(ZipHandle::kReader, Zip::g_readerRecent, fn);
}

}  // namespace

HZIP OpenZip(const wchar_t* path, const char* password, CZipFileTail* tail)
{
    return OpenWith([&](Zip::CZipReader& r) { return r.OpenPath(path, password, tail); });
}

HZIP OpenZip(void* buffer, unsigned length, const char* password, CZipFileTail* tail)
{
    return OpenWith([&](Zip::CZipReader& r) { return r.OpenMemory(buffer, length, password, tail); });
}

HZIP OpenZipHandle(int fd, const char* password, CZipFileTail* tail)
{
    return OpenWith([&](Zip::CZipReader& r) { return r.OpenFd(fd, password, tail); });
}

unsigned long GetZipItem(HZIP hz, int index, ZIPENTRY* entry)
{
    return OnReader(hz, [&](Zip::CZipReader& r) { return r.GetItem(index, entry); });
}

unsigned long FindZipItem(HZIP hz, const wchar_t* name, bool ignoreCase, int* index, ZIPENTRY* entry)
{
    return OnReader(hz, [&](Zip::CZipReader& r) { return r.FindItem(name, ignoreCase, index, entry); });
}

unsigned long UnzipItem(HZIP hz, int index, const wchar_t* path)
{
    return OnReader(hz, [&](Zip::CZipReader& r) { return r.UnzipToPath(index, path); });
}

unsigned long UnzipItemHandle(HZIP hz, int index, int fd)
{
    return OnReader(hz, [&](Zip::CZipReader& r) { return r.UnzipToFd(index, fd); });
}

unsigned long UnzipItem(HZIP hz, int index, void* buffer, unsigned length)
{
    return OnReader(hz, [&](Zip::CZipReader& r) { return r.UnzipToMemory(index, buffer, length); });
}

unsigned long SetUnzipBaseDir(HZIP hz, const wchar_t* folder)
{
    return OnReader(hz, [&](Zip::CZipReader& r) { return r.SetBaseDir(folder); });
}

unsigned long CloseZipU(HZIP hz)
{
    unsigned long rc = ZR_OK;
    Zip::CZipReader* r = ReaderOf(hz, rc);
    if (r == nullptr)
        return Recent(rc);
    delete r;
    delete hz;
    return Recent(ZR_OK);
}

bool IsZipHandleU(HZIP hz)
{
    return hz != nullptr && hz->side == ZipHandle::kReader;
}

}  // namespace Sorbel
