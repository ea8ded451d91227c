// 1,000 user avatars ("n|" addresses on the lab's content server, each a PNG the
// lab draws) through the resource manager: cold (empty cache: every picture
// downloaded, through either entry point) and warm (every picture cached: the
// answer comes at once). Next to them, in the same run and against the same lab,
// one curl process fetching the same 1,000 URLs one after another.
// The lab draws a picture once and keeps it; the fixture has it draw all of
// them before the first measured run.
// Goals: cold at least 0.9 of curl's rate; warm at least 50,000 answers a second.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <QEventLoop>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/RunTool.h"
#include "brannic/string/StringHelper.h"
#include "src/app/path/PathManager.h"
#include "src/logic/main/Endpoints.h"
#include "src/logic/main/StartupSetting.h"
#include "src/logic/res/ResManager.h"
#include "support/LabProcess.h"

namespace
{
const int kAvatars = 1000;

struct Fixture
{
    std::string home;
    std::unique_ptr<corvane::test::LabProcess> lab;
    std::vector<std::string> urls;
    std::vector<std::string> ids;
    std::string curlFolder;

    Fixture()
    {
        char pattern[] = "/tmp/bench-res-manager-XXXXXX";
        home = ::mkdtemp(pattern) ? pattern : "/tmp/bench-res-manager";
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        lab = std::make_unique<corvane::test::LabProcess>();
        ::setenv("CORVANE_ENDPOINTS", lab->EndpointsFile().c_str(), 1);
        AppStartupSetting().bLabTest = true;
        const std::string content = ManagerNS::AppEndpoints().Get(ManagerNS::Endpoint::Content);
        for (int i = 0; i < kAvatars; ++i)
        {
            urls.push_back(content + "/avatar/user/" + std::to_string(200000 + i) + ".png");
            ids.push_back("n|" + urls.back());
        }
        curlFolder = home + "/curl/";
        std::filesystem::create_directories(curlFolder);
        // The lab draws each picture on its first request and keeps it: draw them
        // all now, so every measured run finds the server in the same state.
        const std::vector<std::string> nowhere(urls.size(), "/dev/null");
        benchsupport::RunTool(benchsupport::CurlFetchArgs(urls, nowhere));
    }

    ~Fixture()
    {
        lab.reset();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }

    void ClearCache() const
    {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(
                 ORLUTIL::StringHelper::WtoUTF8(PathNS::CPathManager::GetUserImageFolder()), ec))
            std::filesystem::remove(entry.path(), ec);
        for (const auto& entry : std::filesystem::directory_iterator(curlFolder, ec))
            std::filesystem::remove(entry.path(), ec);
    }
};

Fixture& Shared()
{
    // Destroyed at exit, which stops the lab.
    static Fixture f;
    return f;
}

void BM_CurlOneProcess(benchmark::State& state)
{
    Fixture& f = Shared();
    std::vector<std::string> outs;
    for (int i = 0; i < kAvatars; ++i) outs.push_back(f.curlFolder + std::to_string(i) + ".png");
    const std::vector<const char*> argv = benchsupport::CurlFetchArgs(f.urls, outs);
    for (auto _ : state)
    {
        state.PauseTiming();
        f.ClearCache();
        state.ResumeTiming();
        const int status = benchsupport::RunTool(argv);
        if (status != 0)
        {
            state.SkipWithError(status < 0 ? "curl not found" : "curl failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kAvatars);
}
BENCHMARK(BM_CurlOneProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// Arg 0: LoadResource (the utility downloader); 1: RequestResource (the download manager).
void BM_ResManagerCold(benchmark::State& state)
{
    Fixture& f = Shared();
    ManagerNS::CResManager& res = *ManagerNS::CResManager::Instance();
    const bool viaManager = state.range(0) == 1;
    for (auto _ : state)
    {
        state.PauseTiming();
        f.ClearCache();
        state.ResumeTiming();
        int done = 0;
        int failed = 0;
        QEventLoop loop;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(120000);
        auto finish = [&](bool success)
        {
            failed += success ? 0 : 1;
            if (++done == kAvatars)
                loop.quit();
        };
        for (int i = 0; i < kAvatars; ++i)
        {
            const bool now =
                viaManager ? res.RequestResource(1, f.ids[i], [&](CDownloadReq r) { finish(r.bSuccess); }, false)
                           : res.LoadResource(1, f.ids[i], [&](ORLUTIL::CDownloadTask t) { finish(t.bSuccess); }, false);
            (void)now;
        }
        if (done < kAvatars)
            loop.exec();
        if (done != kAvatars || failed != 0)
        {
            state.SkipWithError("avatars failed or timed out");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kAvatars);
}
BENCHMARK(BM_ResManagerCold)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_ResManagerWarm(benchmark::State& state)
{
    Fixture& f = Shared();
    ManagerNS::CResManager& res = *ManagerNS::CResManager::Instance();
    const bool viaManager = state.range(0) == 1;
    // Fill the cache once.
    for (int i = 0; i < kAvatars; ++i)
    {
        res.RequestResource(1, f.ids[i], nullptr, true);
    }
    int answered = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < kAvatars; ++i)
        {
            const bool now =
                viaManager ? res.RequestResource(1, f.ids[i], [&](CDownloadReq) { ++answered; }, false)
                           : res.LoadResource(1, f.ids[i], [&](ORLUTIL::CDownloadTask) { ++answered; }, false);
            if (!now)
            {
                state.SkipWithError("a cached avatar was not answered at once");
                return;
            }
        }
    }
    benchmark::DoNotOptimize(answered);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kAvatars);
}
BENCHMARK(BM_ResManagerWarm)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace
