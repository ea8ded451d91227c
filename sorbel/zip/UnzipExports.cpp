// Exported reader functions: handle checks and the reader's most recent result around CZipReader.
#include "sorbel/zip/Unzip.h"
#include "sorbel/zip/ZipHandle.h"
#include "sorbel/zip/ZipHandleOps.h"
#include "sorbel/zip/ZipReader.h"

namespace Sorbel
{

using Reader = Zip::CZipSide<Zip::CZipReader, ZipHandle::kReader, &Zip::g_readerRecent>;

HZIP OpenZip(const wchar_t* path, const char* password, CZipFileTail* tail)
{
    // Each opener builds its handle through Reader::New. The three openers differ only in which
    // CZipReader open method the lambda calls, and the lambda captures the arguments by reference.
    return Reader::New([&](Zip::CZipReader& r) { return r.OpenPath(path, password, tail); });
}

HZIP OpenZip(void* buffer, unsigned length, const char* password, CZipFileTail* tail)
{
    return Reader::New([&](Zip::CZipReader& r) { return r.OpenMemory(buffer, length, password, tail); });
}

HZIP OpenZipHandle(int fd, const char* password, CZipFileTail* tail)
{
    return Reader::New([&](Zip::CZipReader& r) { return r.OpenFd(fd, password, tail); });
}

unsigned long GetZipItem(HZIP hz, int index, ZIPENTRY* entry)
{
    // Every other call goes through Reader::Call with the handle and a lambda that returns the
    // reader method's ZipResult. The function returns whatever Call returns.
    return Reader::Call(hz, [&](Zip::CZipReader& r) { return r.GetItem(index, entry); });
}

unsigned long FindZipItem(HZIP hz, const wchar_t* name, bool ignoreCase, int* index, ZIPENTRY* entry)
{
    return Reader::Call(hz, [&](Zip::CZipReader& r) { return r.FindItem(name, ignoreCase, index, entry); });
}

unsigned long UnzipItem(HZIP hz, int index, const wchar_t* path)
{
    return Reader::Call(hz, [&](Zip::CZipReader& r) { return r.UnzipToPath(index, path); });
}

unsigned long UnzipItemHandle(HZIP hz, int index, int fd)
{
    return Reader::Call(hz, [&](Zip::CZipReader& r) { return r.UnzipToFd(index, fd); });
}

unsigned long UnzipItem(HZIP hz, int index, void* buffer, unsigned length)
{
    return Reader::Call(hz, [&](Zip::CZipReader& r) { return r.UnzipToMemory(index, buffer, length); });
}

unsigned long SetUnzipBaseDir(HZIP hz, const wchar_t* folder)
{
    return Reader::Call(hz, [&](Zip::CZipReader& r) { return r.SetBaseDir(folder); });
}

unsigned long CloseZipU(HZIP hz)
{
    unsigned long rc = ZR_OK;
    // Of gives null for a handle it rejects and leaves the reason in rc, which is then recorded as
    // the most recent result.
    Zip::CZipReader* r = Reader::Of(hz, rc);
    if (r == nullptr)
        return Reader::Recent(rc);
    delete r;
    // The reader and the handle are both freed, so the caller's handle must not be used again, not
    // even with IsZipHandleU.
    delete hz;
    // An accepted handle records ZR_OK as the close result.
    return Reader::Recent(ZR_OK);
}

bool IsZipHandleU(HZIP hz)
{
    return hz != nullptr && hz->side == ZipHandle::kReader;
}

}  // namespace Sorbel
