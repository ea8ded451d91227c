// Exported reader functions: handle checks and the reader's most recent result around CZipReader.
#include <new>

#include "sorbel/zip/Unzip.h"
#include "sorbel/zip/ZipHandle.h"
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

// The reader behind `hz`, or null with the code to return.
Zip::CZipReader* ReaderOf(HZIP hz, unsigned long& rc)
{
    if (hz == nullptr)
    {
        rc = ZR_ARGS;
        return nullptr;
    }
    if (hz->side != ZipHandle::kReader)
    {
        rc = ZR_ZMODE;
        return nullptr;
    }
    return static_cast<Zip::CZipReader*>(hz->object);
}

template <typename OpenFn>
HZIP OpenWith(OpenFn open)
{
    Zip::CZipReader* reader = new (std::nothrow) Zip::CZipReader();
    ZipHandle* h = new (std::nothrow) ZipHandle{ZipHandle::kReader, reader};
    if (reader == nullptr || h == nullptr)
    {
        delete reader;
        delete h;
        Recent(ZR_NOALLOC);
        return nullptr;
    }
    const unsigned long rc = open(*reader);
    Recent(rc);
    if (rc != ZR_OK)
    {
        delete reader;
        delete h;
        return nullptr;
    }
    return h;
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
    unsigned long rc = ZR_OK;
    Zip::CZipReader* r = ReaderOf(hz, rc);
    return Recent(r == nullptr ? rc : r->GetItem(index, entry));
}

unsigned long FindZipItem(HZIP hz, const wchar_t* name, bool ignoreCase, int* index, ZIPENTRY* entry)
{
    unsigned long rc = ZR_OK;
    Zip::CZipReader* r = ReaderOf(hz, rc);
    return Recent(r == nullptr ? rc : r->FindItem(name, ignoreCase, index, entry));
}

unsigned long UnzipItem(HZIP hz, int index, const wchar_t* path)
{
    unsigned long rc = ZR_OK;
    Zip::CZipReader* r = ReaderOf(hz, rc);
    return Recent(r == nullptr ? rc : r->UnzipToPath(index, path));
}

unsigned long UnzipItemHandle(HZIP hz, int index, int fd)
{
    unsigned long rc = ZR_OK;
    Zip::CZipReader* r = ReaderOf(hz, rc);
    return Recent(r == nullptr ? rc : r->UnzipToFd(index, fd));
}

unsigned long UnzipItem(HZIP hz, int index, void* buffer, unsigned length)
{
    unsigned long rc = ZR_OK;
    Zip::CZipReader* r = ReaderOf(hz, rc);
    return Recent(r == nullptr ? rc : r->UnzipToMemory(index, buffer, length));
}

unsigned long SetUnzipBaseDir(HZIP hz, const wchar_t* folder)
{
    unsigned long rc = ZR_OK;
    Zip::CZipReader* r = ReaderOf(hz, rc);
    return Recent(r == nullptr ? rc : r->SetBaseDir(folder));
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
