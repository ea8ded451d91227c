// Moving a 256 MiB file to and from a loopback store: the library's single
// request and chunked transfers over 1, 4 and 8 connections, next to the
// curl tool moving the same file to the same store in the same run.
// Library uploads include computing the identifier (MD5 of the file), and
// library downloads include checking the file against it (MD5 of the bytes
// written) and write a file; curl does neither check and writes its download
// once to a file in the same folder and once to /dev/null, and once as four
// processes fetching a quarter each (ranges) into files of their own.
// Uploads go to the lab's store (it assembles and checks them); downloads
// come from a store that answers from memory as fast as loopback carries, so
// the figures compare the clients; chunked downloads run on connections a
// small download opened before the timing. BM_Md5 is the MD5 of the file alone: no
// checked transfer can beat it. Each case runs five times; read the medians
// (the machine is shared).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DunmereTestSupport.h"
#include "MemoryFileStore.h"
#include "dunmerelib/Dunmere.h"
#include "dunmerelib/fileid/FileId.h"
#include "dunmerelib/http/Connection.h"
#include "filestore/LoopbackFileStore.h"
#include "streams/MemoryStreams.h"

extern char** environ;

using namespace Dunmere;
using corvane::test::LoopbackFileStore;
using corvane::test::Pattern;
using corvane::test::QuietCallback;
using corvane::test::Wide;

namespace
{
constexpr std::size_t kFileSize = 256u << 20;

const UserInfo& User()
{
    static const UserInfo user(1, "t", "bench", 5, "0", "pc");
    return user;
}

// The file on disk (page cache), its content and both identifiers.
struct BigFile
{
    std::string path;
    std::shared_ptr<const std::string> content;  // shared with the stores, never copied
    std::string chunkedId;
    std::string singleId;
    std::string folder;
};

const BigFile& File()
{
    static BigFile* file = []
    {
        auto* made = new BigFile;
        char pattern[] = "/tmp/dunmere-bench-XXXXXX";
        made->folder = ::mkdtemp(pattern);
        made->path = made->folder + "/big.bin";
        made->content = std::make_shared<const std::string>(Pattern(kFileSize, 99));
        std::ofstream(made->path, std::ios::binary) << *made->content;
        corvane::test::MemoryReadFile memory(*made->content);
        int chunkSize = 0;
        int chunkCount = 0;
        MakeFileId(&memory, chunkSize, chunkCount, false, nullptr, made->chunkedId);
        MakeFileId(&memory, chunkSize, chunkCount, true, nullptr, made->singleId);
        // The 256 MiB file and its folder go with the program, whichever cases ran.
        std::atexit(
            []
            {
                std::error_code ignored;
                std::filesystem::remove_all(File().folder, ignored);
            });
        return made;
    }();
    return *file;
}

void Repeated(benchmark::internal::Benchmark* bench)
{
    bench->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime();
}

// 0 = single request, n > 0 = chunked over n connections; by the wall clock
// (the work is on the library's threads).
void EveryConnectionCount(benchmark::internal::Benchmark* bench)
{
    for (const int connections : {0, 1, 4, 8}) bench->Arg(connections);
    Repeated(bench);
}

int RunCurl(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, "curl", nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

// Argument: 0 = single request, n > 0 = chunked over n connections.
static void BM_Upload(benchmark::State& state)
{
    const BigFile& big = File();
    const int connections = static_cast<int>(state.range(0));
    QuietCallback quiet;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto store = std::make_unique<LoopbackFileStore>();
        IUploader* uploader = CreateUploader(User(), store->BaseUrl().c_str(), Wide(big.folder).c_str(),
                                             &quiet, connections == 0 ? 1 : connections);
        std::FILE* raw = std::fopen(big.path.c_str(), "rb");
        CFile file(raw);
        state.ResumeTiming();
        TransferResult result{};
        const int code = uploader->Upload(&file, FileInfo{1, connections == 0 ? 1 : 7}, &result);
        state.PauseTiming();
        const std::string& id = connections == 0 ? big.singleId : big.chunkedId;
        if (code != 0 || !store->Verified(id))
            state.SkipWithError("upload failed");
        ReleaseUploader(uploader);
        std::fclose(raw);
        store.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_Upload)->Apply(EveryConnectionCount);

// curl posting the whole file as the store's multipart upload (its ticket
// asked for beforehand, outside the timing).
static void BM_CurlUpload(benchmark::State& state)
{
    const BigFile& big = File();
    QuietCallback quiet;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto store = std::make_unique<LoopbackFileStore>();
        auto connection = Connection::Create(User(), store->BaseUrl(), &quiet, nullptr);
        TransferResult result{};
        std::string ticket;
        FileInfo info{1, 1};
        connection->QueryUpload(result, ticket, big.singleId, &info, 0, false, std::string());
        state.ResumeTiming();
        const int code = RunCurl({"curl", "-s", "-o", "/dev/null", "-H", "Expect:", "-F",
                                  "requestID=" + ticket, "-F", "chunkID=0", "-F", "chunkType=3", "-F",
                                  "file=@" + big.path + ";filename=original", store->BaseUrl() + "upload"});
        state.PauseTiming();
        if (code != 0 || !store->Verified(big.singleId))
            state.SkipWithError("curl upload failed");
        store.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_CurlUpload)->Apply(Repeated);

static void BM_Download(benchmark::State& state)
{
    const BigFile& big = File();
    const int connections = static_cast<int>(state.range(0));
    QuietCallback quiet;
    benchsupport::MemoryFileStore store;
    store.PutFile(big.singleId, big.content);
    store.PutFile(big.chunkedId, big.content);
    IDownloader* downloader = CreateDownloader(User(), store.BaseUrl().c_str(), Wide(big.folder).c_str(),
                                               &quiet, connections == 0 ? 1 : connections);
    const std::string target = big.folder + "/target.bin";
    if (connections > 0)
    {
        // The connections are opened before the timing by a small download
        // (four chunks for each): the timed one measures the client moving
        // and checking the file, as a downloader kept for more than one
        // download does, not the store starting a thread per connection
        // (the MD5 figure pays no set-up either).
        const std::shared_ptr<const std::string> warmUp =
            std::make_shared<const std::string>(Pattern(static_cast<std::size_t>(connections) << 22, 98));
        const std::string warmUpId = corvane::test::ChunkedId(*warmUp);
        store.PutFile(warmUpId, warmUp);
        corvane::test::MemoryFile sink;
        if (downloader->Download(&sink, warmUpId.c_str()) != 0)
            state.SkipWithError("warm-up download failed");
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        std::FILE* raw = std::fopen(target.c_str(), "w+b");
        CFile file(raw);
        state.ResumeTiming();
        const int code = connections == 0 ? downloader->Download(&file, big.singleId.c_str(), true)
                                          : downloader->Download(&file, big.chunkedId.c_str());
        state.PauseTiming();
        std::fclose(raw);
        if (code != 0)
            state.SkipWithError("download failed");
        state.ResumeTiming();
    }
    ReleaseDownloader(downloader);
    std::remove(target.c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_Download)->Apply(EveryConnectionCount);

// Argument: 1 = into a file next to the library's target, 0 = into /dev/null.
static void BM_CurlDownload(benchmark::State& state)
{
    const BigFile& big = File();
    benchsupport::MemoryFileStore store;
    store.PutFile(big.singleId, big.content);
    const std::string target = state.range(0) != 0 ? big.folder + "/curl-target.bin" : "/dev/null";
    for (auto _ : state)
    {
        if (RunCurl({"curl", "-s", "-f", "-o", target, store.BaseUrl() + big.singleId}) != 0)
            state.SkipWithError("curl download failed");
    }
    if (state.range(0) != 0)
        std::remove(target.c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_CurlDownload)->Arg(1)->Arg(0)->Apply(Repeated);

// Four curl processes at once, each fetching a quarter of the file (a range)
// into a file of its own: four connections writing files, as the chunked
// download does, without the check.
static void BM_CurlDownloadQuarters(benchmark::State& state)
{
    const BigFile& big = File();
    benchsupport::MemoryFileStore store;
    store.PutFile(big.singleId, big.content);
    constexpr std::size_t kQuarter = kFileSize / 4;
    for (auto _ : state)
    {
        std::vector<pid_t> children;
        for (std::size_t i = 0; i < 4; ++i)
        {
            const std::string range = std::to_string(i * kQuarter) + "-" + std::to_string((i + 1) * kQuarter - 1);
            const std::string target = big.folder + "/curl-quarter" + std::to_string(i) + ".bin";
            const std::string url = store.BaseUrl() + big.singleId;
            const char* argv[] = {"curl", "-s", "-f", "-r", range.c_str(), "-o", target.c_str(), url.c_str(), nullptr};
            pid_t child = 0;
            if (posix_spawnp(&child, "curl", nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0)
                children.push_back(child);
        }
        bool ok = children.size() == 4;
        for (const pid_t child : children)
        {
            int status = 0;
            ok = waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
        }
        if (!ok)
            state.SkipWithError("curl download failed");
    }
    for (int i = 0; i < 4; ++i) std::remove((big.folder + "/curl-quarter" + std::to_string(i) + ".bin").c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_CurlDownloadQuarters)->Apply(Repeated);

static void BM_Md5(benchmark::State& state)
{
    const BigFile& big = File();
    corvane::test::MemoryReadFile memory(*big.content);
    for (auto _ : state)
    {
        memory.Reset();
        std::string digest;
        Md5Hex(&memory, nullptr, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_Md5)->Apply(Repeated);
BENCHMARK_MAIN();
