// The resume record read back when a chunked transfer starts again. The file
// holds whatever a crash, a full disk or another program left there; the
// record must take from it only the chunks it can trust.
//
// Input: the file size of the transfer (32-bit little-endian, taken below
// 64 MiB so a transfer has at most 64 chunks and an input stays cheap; the
// chunk rule gives its chunking), then the record file's bytes. After opening, the record
// is checked against itself: the bytes it counts as done are those of the
// chunks it no longer hands out; reopening the file it rewrote gives the same
// state; and marking the rest done completes the file exactly.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/ScratchFolder.h"
#include "dunmerelib/fileid/FileId.h"
#include "dunmerelib/record/Record.h"

namespace
{
std::string g_dir;
std::wstring g_wideDir;
const char* const kName = "fuzz.rec";

struct State
{
    std::vector<int> pending;
    std::int64_t doneBytes = 0;
    bool operator==(const State& o) const { return pending == o.pending && doneBytes == o.doneBytes; }
};

// Drains the pending chunks; the record then holds none.
State Drain(Dunmere::Record& record)
{
    State state;
    state.doneBytes = record.DoneBytes();
    for (int i = 0; i <= record.ChunkCount(); ++i)
    {
        const int next = record.NextChunk();
        if (next < 0)
            break;
        state.pending.push_back(next);
    }
    return state;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_dir = FuzzSupport::MakeScratchFolder("record");
    g_wideDir.assign(g_dir.begin(), g_dir.end());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const std::int64_t fileSize = (static_cast<std::int64_t>(data[0]) | (static_cast<std::int64_t>(data[1]) << 8) |
                                   (static_cast<std::int64_t>(data[2]) << 16) |
                                   (static_cast<std::int64_t>(data[3]) << 24)) %
                                  (std::int64_t(64) << 20);
    const int chunkSize = Dunmere::ChunkSizeFor(fileSize);
    const int chunkCount = Dunmere::ChunkCountFor(fileSize, chunkSize);
    const std::string path = g_dir + "/" + kName;
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr)
            std::abort();
        std::fwrite(data + 4, 1, size - 4, f);
        std::fclose(f);
    }

    State first;
    {
        Dunmere::Record record(fileSize, chunkSize, chunkCount);
        record.Open(g_wideDir, kName);
        if (!record.Active())
            std::abort();
        first = Drain(record);
        std::int64_t pendingBytes = 0;
        int previous = -1;
        for (const int index : first.pending)
        {
            if (index <= previous || index >= chunkCount)
                std::abort();  // in order, each once, within the file
            previous = index;
            pendingBytes += record.ChunkLength(index);
        }
        if (first.doneBytes + pendingBytes != fileSize)
            std::abort();
        if (record.AllDone() != first.pending.empty())
            std::abort();
    }

    // The file as the record rewrote it reads back to the same state; finishing
    // the rest completes the transfer.
    Dunmere::Record again(fileSize, chunkSize, chunkCount);
    again.Open(g_wideDir, kName);
    const State second = Drain(again);
    if (!(second == first))
        std::abort();
    for (const int index : second.pending) again.MarkDone(index);
    if (!again.AllDone() || again.DoneBytes() != fileSize)
        std::abort();
    if (!again.Finish())
        std::abort();
    ::unlink(path.c_str());
    return 0;
}
