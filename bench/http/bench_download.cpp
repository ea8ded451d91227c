// Download of a 100 MB file from a loopback server to disk: our client and
// downloader against the curl command-line tool, in the same run and against the
// same server. Goal: the downloader reaches at least 0.9 of curl's throughput.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/support/RunTool.h"
#include "brannic/download/Downloader.h"
#include "brannic/http/HttpClient.h"
#include "http/TestServer.h"

namespace
{
// 100 MiB, that is 104,857,600 bytes per transfer.
const size_t kSize = 100u * 1024 * 1024;

struct Fixture
{
    corvane::test::TestServer server;
    std::string folder;

    Fixture()
    {
        corvane::test::Route big;
        auto body = std::make_shared<std::string>(kSize, '\0');
        // Each byte is the low eight bits of i*131 + i/4096; for example, byte 4096 is 1.
        for (size_t i = 0; i < kSize; ++i) (*body)[i] = static_cast<char>(i * 131 + (i >> 12));
        big.sharedBody = body;
        big.contentType = "application/octet-stream";
        server.SetRoute("/big.bin", big);
        char pattern[] = "/tmp/bench-download-XXXXXX";
        // If mkdtemp fails the files go straight into /tmp; either way folder ends with '/', so
        // file names are appended directly.
        folder = ::mkdtemp(pattern) ? std::string(pattern) + "/" : std::string("/tmp/");
    }
    ~Fixture() { ::rmdir(folder.c_str()); }
};

Fixture& Shared()
{
    // The fixture, with its server and 100 MiB body, is built on first use and shared by every
    // benchmark.
    static Fixture* f = new Fixture();
    return *f;
}

void BM_CurlTool(benchmark::State& state)
{
    Fixture& f = Shared();
    const std::string url = f.server.Url("/big.bin");
    const std::string out = f.folder + "curl.bin";
    for (auto _ : state)
    {
        // A negative status means the tool could not be started; the loop then stops at once.
        const int status = benchsupport::RunTool({"curl", "-s", "-o", out.c_str(), url.c_str()});
        if (status != 0)
        {
            state.SkipWithError(status < 0 ? "curl not found" : "curl failed");
            break;
        }
        // Deleting the output is excluded from the timing, so each run writes a new file.
        state.PauseTiming();
        ::unlink(out.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_DownloaderBlockingToDisk(benchmark::State& state)
{
    Fixture& f = Shared();
    ORLUTIL::CDownloader downloader;
    const std::string url = f.server.Url("/big.bin");
    const std::string out = f.folder + "downloader.bin";
    for (auto _ : state)
    {
        ORLUTIL::CDownloadTask task;
        task.bSaveToFile = true;
        // The wide strings are made by widening each byte, which is enough for these ASCII URLs
        // and paths.
        task.strUrl = std::wstring(url.begin(), url.end());
        task.strLocalPath = std::wstring(out.begin(), out.end());
        if (!downloader.BlockingCheckAndDownload(task))
            state.SkipWithError("download failed");
        state.PauseTiming();
        ::unlink(out.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_HttpClientGetToMemory(benchmark::State& state)
{
    Fixture& f = Shared();
    ORLUTIL::HttpClient client;
    const std::string url = f.server.Url("/big.bin");
    for (auto _ : state)
    {
        std::string body;
        // A status other than 200 or a body of the wrong size marks the run as failed.
        if (client.get(url, body) != 200 || body.size() != kSize)
            state.SkipWithError("get failed");
        benchmark::DoNotOptimize(body.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
}  // namespace

// Each case runs a fixed 8 iterations and is timed by the wall clock, since curl works in another
// process. The curl case is registered twice, so it runs both before and after the library cases.
BENCHMARK(BM_CurlTool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_DownloaderBlockingToDisk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_HttpClientGetToMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_CurlTool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

BENCHMARK_MAIN();
