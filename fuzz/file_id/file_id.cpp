// File identifiers as they arrive from callers and the file store: the strict
// parser of size and chunking, and the hex-to-raw and raw-to-hex forms. An
// identifier the parser accepts must describe a transfer the chunk rule could
// have made, and the two raw forms must undo each other.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dunmerelib/FileIds.h"
#include "dunmerelib/fileid/FileId.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string id(reinterpret_cast<const char*>(data), size);
    std::int64_t fileSize = -1;
    int chunkSize = -1;
    int chunkCount = -1;
    if (Dunmere::ParseFileId(id, fileSize, chunkSize, chunkCount))
    {
        if (id.size() != Dunmere::kFileIdLength || fileSize < 0 || chunkCount < 1)
            std::abort();
        if (chunkSize != 0 && chunkSize != Dunmere::ChunkSizeFor(fileSize))
            std::abort();
        if (chunkCount != Dunmere::ChunkCountFor(fileSize, chunkSize))
            std::abort();
        // The chunks cover the file and no chunk is empty.
        if (chunkSize != 0 &&
            (static_cast<std::int64_t>(chunkCount) * chunkSize < fileSize ||
             static_cast<std::int64_t>(chunkCount - 1) * chunkSize >= fileSize))
            std::abort();
    }

    char raw[32];
    const bool toRaw = Dunmere::FileID2RawArray(id.c_str(), static_cast<unsigned>(id.size()), raw, sizeof raw);
    if (toRaw)
    {
        char hex[64];
        if (!Dunmere::RawArray2FileID(raw, sizeof raw, hex, sizeof hex))
            std::abort();
        // Back to hex in lower case: the same identifier, whatever its case.
        for (size_t i = 0; i < sizeof hex; ++i)
        {
            const char c = id[i];
            const char lower = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
            if (hex[i] != lower)
                std::abort();
        }
    }
    else if (id.size() == Dunmere::kFileIdLength && Dunmere::ParseFileId(id, fileSize, chunkSize, chunkCount))
    {
        std::abort();  // well-formed for the parser, refused by the raw form
    }
    return 0;
}
