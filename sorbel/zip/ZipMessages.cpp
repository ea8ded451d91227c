// Texts of the result codes and the two sides' most recent results.
#include <cstring>
#include <cwchar>

#include "sorbel/zip/Unzip.h"
#include "sorbel/zip/Zip.h"
#include "sorbel/zip/ZipHandle.h"

namespace Sorbel
{
namespace Zip
{

std::atomic<unsigned long> g_readerRecent{ZR_OK};
std::atomic<unsigned long> g_writerRecent{ZR_OK};

namespace
{

struct Message
{
    unsigned long code;
    const char* text;
};

const Message kMessages[] = {
    {ZR_OK, "Success"},
    {ZR_NODUPH, "Culdn't duplicate handle"},
    {ZR_NOFILE, "Couldn't create/open file"},
    {ZR_NOALLOC, "Failed to allocate memory"},
    {ZR_WRITE, "Error writing to file"},
    {ZR_NOTFOUND, "File not found in the zipfile"},
    {ZR_MORE, "Still more data to unzip"},
    {ZR_CORRUPT, "Zipfile is corrupt or not a zipfile"},
    {ZR_READ, "Error reading file"},
    {ZR_PASSWORD, "Correct password required"},
    {ZR_ARGS, "Caller: faulty arguments"},
    {ZR_NOTMMAP, "Caller: can only get memory of a memory zipfile"},
    {ZR_MEMSIZE, "Caller: not enough space allocated for memory zipfile"},
    {ZR_FAILED, "Caller: there was a previous error"},
    {ZR_ENDED, "Caller: additions to the zip have already been ended"},
    {ZR_MISSIZE, "Zip-bug: the anticipated size turned out wrong"},
    {ZR_PARTIALUNZ, "Caller: the file had already been partially unzipped"},
    {ZR_ZMODE, "Caller: mixing creation and opening of zip"},
    {ZR_NOTINITED, "Zip-bug: internal initialisation not completed"},
    {ZR_SEEK, "Zip-bug: trying to seek the unseekable"},
    {ZR_NOCHANGE, "Zip-bug: tried to change mind, but not allowed"},
    {ZR_FLATE, "Zip-bug: an internal error during flation"},
};

const char kUnknown[] = "unknown zip result code";

const char* TextOf(unsigned long code, bool writer)
{
    // The writer never asks for a password, so it has no text for that code.
    if (writer && code == ZR_PASSWORD)
        return kUnknown;
    for (const Message& m : kMessages)
    {
        if (m.code == code)
            return m.text;
    }
    return kUnknown;
}

// Copies as much of the text as fits, always terminated; the text's full length. The texts are
// ASCII, so each byte is one character of either width.
template <typename Char>
unsigned FormatMessage(unsigned long code, bool writer, Char* buffer, unsigned length)
{
    const char* text = TextOf(code, writer);
    const unsigned full = static_cast<unsigned>(std::strlen(text));
    if (buffer != nullptr && length != 0)
    {
        const unsigned n = full < length - 1 ? full : length - 1;
        for (unsigned i = 0; i < n; i++) buffer[i] = static_cast<Char>(static_cast<unsigned char>(text[i]));
        buffer[n] = 0;
    }
    return full;
}

}  // namespace

}  // namespace Zip

unsigned FormatZipMessageU(unsigned long code, wchar_t* buffer, unsigned length)
{
    const unsigned long shown =
        code == ZR_RECENT ? Zip::g_readerRecent.load(std::memory_order_relaxed) : code;
    return Zip::FormatMessage(shown, false, buffer, length);
}

unsigned FormatZipMessageZ(unsigned long code, char* buffer, unsigned length)
{
    const unsigned long shown =
        code == ZR_RECENT ? Zip::g_writerRecent.load(std::memory_order_relaxed) : code;
    return Zip::FormatMessage(shown, true, buffer, length);
}

}  // namespace Sorbel
