// Identifier computation and parsing, and store requests over loopback.
#include <benchmark/benchmark.h>

#include "DunmereTestSupport.h"
#include "dunmerelib/ResultCodes.h"
#include "dunmerelib/fileid/FileId.h"
#include "dunmerelib/http/Connection.h"
#include "filestore/LoopbackFileStore.h"
#include "streams/MemoryStreams.h"

using namespace Dunmere;
using corvane::test::LoopbackFileStore;
using corvane::test::Md5HexOf;
using corvane::test::MemoryReadFile;
using corvane::test::MemoryWriteFile;
using corvane::test::Pattern;
using corvane::test::QuietCallback;
using corvane::test::SingleId;

namespace
{
// Every benchmark connects as the same fixed user. Create fills failure on error, but the text is
// not read.
std::shared_ptr<Connection> Connect(const LoopbackFileStore& store, ICallback& owner)
{
    const char* failure = nullptr;
    return Connection::Create(UserInfo(1, "t", "bench", 5, "0", "pc"), store.BaseUrl(), &owner, &failure);
}
}  // namespace

static void BM_MakeFileId(benchmark::State& state)
{
    // The pattern of range(0) bytes is built once, outside the timing.
    MemoryReadFile file(Pattern(static_cast<std::size_t>(state.range(0))));
    int chunkSize = 0;
    int chunkCount = 0;
    std::string id;
    for (auto _ : state)
    {
        // false selects the chunked identifier, as the transfer benchmark's setup uses it; any
        // outcome other than Done marks the run as failed.
        if (MakeFileId(&file, chunkSize, chunkCount, false, nullptr, id) != HashOutcome::Done)
            state.SkipWithError("hash failed");
        benchmark::DoNotOptimize(id);
    }
    // Counting range(0) bytes per iteration makes the reported rate the hashing throughput.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MakeFileId)->Arg(256 << 10)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

static void BM_ParseFileId(benchmark::State& state)
{
    // The identifier is built once outside the loop, so only parsing is timed.
    const std::string id = Md5HexOf("x") +
                           "0000000000300000"
                           "00000267"
                           "00000000";
    std::int64_t size = 0;
    int chunkSize = 0;
    int chunkCount = 0;
    for (auto _ : state)
    {
        // Keeping the result stops the compiler from dropping the parse.
        benchmark::DoNotOptimize(ParseFileId(id, size, chunkSize, chunkCount));
    }
}
BENCHMARK(BM_ParseFileId);

static void BM_LoopbackUploadSingle(benchmark::State& state)
{
    // The store and connection are set up once, so each iteration times one upload over an already
    // open connection.
    LoopbackFileStore store;
    QuietCallback owner;
    auto connection = Connect(store, owner);
    const std::string content = Pattern(static_cast<std::size_t>(state.range(0)));
    MemoryReadFile file(content);
    std::uint64_t round = 0;
    for (auto _ : state)
    {
        // A fresh name each time so the store never answers "already there".
        TransferResult result{};
        if (connection->UploadSingle(result, &file, nullptr, "bench" + std::to_string(round++), "_tn",
                                     nullptr) != kResultOk)
            state.SkipWithError("upload failed");
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoopbackUploadSingle)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

static void BM_LoopbackGet(benchmark::State& state)
{
    LoopbackFileStore store;
    QuietCallback owner;
    auto connection = Connect(store, owner);
    const std::string content = Pattern(static_cast<std::size_t>(state.range(0)));
    const std::string id = SingleId(content);
    // The content is stored under its single-request identifier, and each Get asks for that path.
    store.PutFile(id, content);
    for (auto _ : state)
    {
        // A fresh sink per iteration keeps downloads from appending to earlier ones; reserving the
        // full size keeps buffer growth out of the timing.
        MemoryWriteFile sink;
        sink.data.reserve(content.size());
        if (connection->Get(&sink, store.BaseUrl() + id) != kResultOk)
            state.SkipWithError("download failed");
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoopbackGet)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
