// File-to-file forms of the container. The whole source is read into memory (the buffer forms work on
// one block), and the destination is written to a temporary file that replaces it only when complete.
#include <climits>
#include <memory>
#include <new>

#include "sorbel/Container.h"
#include "sorbel/container/ContainerFormat.h"
#include "sorbel/internal/PathText.h"
#include "sorbel/internal/PosixFile.h"

namespace Sorbel
{

namespace
{

using Internal::ContainerMessage;
using BufferFn = bool (*)(const unsigned char*, int, unsigned char**, int*);

// Reads the whole source, hands it to fn, and writes fn's output to a temporary file beside
// destination that replaces it only after a complete write.
bool Convert(const wchar_t* source, const wchar_t* destination, BufferFn fn)
{
    std::string src, dst;
    Internal::CPosixFile in;
    if (!Internal::WideToUtf8(source, src) || !in.OpenRead(src))
    {
        // Both lines are printed when the path cannot be converted or the file cannot be opened.
        ContainerMessage("Failed to get file handle");
        ContainerMessage("Failed to open file");
        return false;
    }
    uint64_t size = 0;
    // The size must fit in int, the length type that fn takes.
    if (!in.Size(size) || size > static_cast<uint64_t>(INT_MAX))
    {
        ContainerMessage("Failed to open file");
        return false;
    }
    // An empty file still gets a one-byte block, so data is non-null, and ReadAll of zero bytes
    // succeeds at once.
    std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[size ? size : 1]);
    if (!data || !in.ReadAll(data.get(), static_cast<size_t>(size)))
    {
        ContainerMessage("Failed to open file");
        return false;
    }
    in.Close();

    unsigned char* result = nullptr;
    int resultLen = 0;
    if (!fn(data.get(), static_cast<int>(size), &result, &resultLen))
        return false;
    // owned releases fn's result on every later return.
    std::unique_ptr<unsigned char[]> owned(result);
    // The source block is freed before the output is written, so the two are not held together
    // from here on.
    data.reset();

    Internal::CPosixFile out;
    if (!Internal::WideToUtf8(destination, dst) || !out.CreateTempBeside(dst))
    {
        ContainerMessage("Failed to get file handle");
        return false;
    }
    // If WriteAll fails, CommitTemp is skipped and out's destructor unlinks the temporary file, so
    // destination is left unchanged.
    return out.WriteAll(owned.get(), static_cast<size_t>(resultLen)) && out.CommitTemp();
}

}  // namespace

// Convert does the reading, the size check and the replace; only the buffer form passed here
// differs.
bool CompressAndTEAEncryptToFile(const wchar_t* source, const wchar_t* destination)
{
    return Convert(source, destination, &CompressAndTEAEncrypt);
}

bool TEADecryptAndUncompressToFile(const wchar_t* source, const wchar_t* destination)
{
    return Convert(source, destination, &TEADecryptAndUncompress);
}

}  // namespace Sorbel
