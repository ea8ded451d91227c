// Publishing cost: the engine publishes its 1280x720 test pattern at 30 fps for
// 30 s (CORVANE_BENCH_PUBLISH_SECONDS) to an RTMP peer on loopback (ffmpeg in
// listen mode); at the same time the ffmpeg command line publishes a generated
// 1280x720 pattern with the same encoder settings to a peer of its own. Both
// run side by side, so whatever else loads the machine meanwhile weighs on
// both alike and the ratio measures the engine rather than the machine's drift.
// Counters: CPU seconds of each publisher, frames each sent and dropped, start
// to the engine's first video frame on the connection, and the engine's CPU as
// a ratio of ffmpeg's. On a busy machine single runs still differ by several
// percent: --benchmark_repetitions=N adds the mean and median over N runs.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "src/logic/streaming/EngineLibrary.h"
#include "streaming/RtmpPeer.h"
#include "support/TempDir.h"

namespace sdk = nsStreamSDK;
using namespace std::chrono_literals;

namespace
{
constexpr int kWidth = 1280, kHeight = 720, kFps = 30, kKbps = 2500;

int Seconds()
{
    const char* text = std::getenv("CORVANE_BENCH_PUBLISH_SECONDS");
    const int seconds = text ? std::atoi(text) : 30;
    return seconds > 0 && seconds <= 600 ? seconds : 30;
}

double CpuSeconds(const rusage& r)
{
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double SelfCpu()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return CpuSeconds(r);
}

std::vector<std::string> FfmpegArguments(int port, const std::string& progress)
{
    return {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
            "testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":rate=" + std::to_string(kFps),
            "-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-t", std::to_string(Seconds()), "-c:v", "libx264",
            "-preset", "veryfast", "-tune", "zerolatency", "-b:v", std::to_string(kKbps) + "k", "-maxrate",
            std::to_string(kKbps) + "k", "-bufsize", std::to_string(kKbps) + "k", "-g", std::to_string(2 * kFps),
            "-bf", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", "-progress", progress, "-f", "flv",
            "rtmp://127.0.0.1:" + std::to_string(port) + "/live/stream"};
}

// The last frame and dropped-frame counts ffmpeg wrote to its progress file.
void ReadProgress(const std::string& path, long long* frames, long long* dropped)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
    {
        if (line.rfind("frame=", 0) == 0)
            *frames = std::atoll(line.c_str() + 6);
        else if (line.rfind("drop_frames=", 0) == 0)
            *dropped = std::atoll(line.c_str() + 12);
    }
}

void BM_PublishSideBySide(benchmark::State& state)
{
    ::signal(SIGPIPE, SIG_IGN);
    if (!streamtest::HaveProgram("ffmpeg"))
    {
        state.SkipWithError("ffmpeg not installed");
        return;
    }
    auto& library = ManagerNS::AppEngineLibrary();
    for (auto _ : state)
    {
        auto castor = library.CreateCastor();
        if (!castor || !castor->Init())
        {
            state.SkipWithError("engine library not loaded");
            return;
        }
        auto video = library.CreateData();
        video->SetInt(sdk::kVideoBaseWidthKey, kWidth, false);
        video->SetInt(sdk::kVideoBaseHeightKey, kHeight, false);
        video->SetInt(sdk::kVideoOutputWidthKey, kWidth, false);
        video->SetInt(sdk::kVideoOutputHeightKey, kHeight, false);
        video->SetInt(sdk::kVideoBitrateKey, kKbps, false);
        video->SetInt(sdk::kVideoFrameRateKey, kFps, false);
        castor->ApplyGlobalSetting(video);
        auto cameraData = library.CreateData();
        cameraData->SetString(sdk::kDeviceKey, "merrow:testpattern", false);
        cameraData->SetInt(sdk::kVideoBaseWidthKey, kWidth, false);
        cameraData->SetInt(sdk::kVideoBaseHeightKey, kHeight, false);
        auto camera = castor->CreateSource(sdk::SourceCamera, cameraData);
        const sdk::SceneRect rect{0, 0, kWidth, kHeight, 2, 1};
        auto item = castor->AddSceneItem(0, camera, &rect);
        auto audioData = library.CreateData();
        audioData->SetString(sdk::kDeviceKey, "default", true);
        auto mic = castor->CreateSource(sdk::SourceMicrophone, audioData);

        const int enginePort = streamtest::FreeLoopbackPort();
        streamtest::RtmpPeer enginePeer;
        if (!enginePeer.Start(enginePort, "/dev/null"))
        {
            state.SkipWithError("RTMP peer did not start");
            return;
        }
        auto stream = library.CreateData();
        stream->SetString(sdk::kStreamServerKey, ("rtmp://127.0.0.1:" + std::to_string(enginePort) + "/live/").c_str(),
                          false);
        stream->SetString(sdk::kStreamTokenKey, "stream", false);
        castor->SetStreamConfig(stream);

        testsupport::TempDir dir{"corvane-bench"};
        const int ffmpegPort = streamtest::FreeLoopbackPort();
        streamtest::RtmpPeer ffmpegPeer;
        if (!ffmpegPeer.Start(ffmpegPort, "/dev/null"))
        {
            state.SkipWithError("RTMP peer did not start");
            return;
        }
        const std::string progress = dir / "progress.txt";

        const auto start = std::chrono::steady_clock::now();
        const pid_t ffmpeg = streamtest::Spawn(FfmpegArguments(ffmpegPort, progress));
        if (ffmpeg <= 0)
        {
            state.SkipWithError("ffmpeg did not start");
            return;
        }
        const double cpuBefore = SelfCpu();
        castor->Start();
        std::this_thread::sleep_for(std::chrono::seconds(Seconds()));
        castor->Stop();
        // The engine's run ends, like ffmpeg's, with the frames still queued,
        // the encoder's flush and the trailer: its peer ends when they are in.
        enginePeer.WaitFinished(10s);
        const double engineCpu = SelfCpu() - cpuBefore;
        sdk::StreamStatistics stats{};
        castor->GetStatistics(&stats);
        int status = 0;
        rusage usage{};
        ::wait4(ffmpeg, &status, 0, &usage);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        ffmpegPeer.WaitFinished(10s);
        long long ffmpegFrames = 0, ffmpegDropped = 0;
        ReadProgress(progress, &ffmpegFrames, &ffmpegDropped);
        const double ffmpegCpu = CpuSeconds(usage);

        state.counters["engine_cpu_s"] = engineCpu;
        state.counters["engine_frames_sent"] = static_cast<double>(stats.framesSent);
        state.counters["engine_frames_dropped"] = static_cast<double>(stats.framesDropped);
        state.counters["engine_frames_composed"] = static_cast<double>(stats.framesComposed);
        state.counters["first_frame_ms"] = static_cast<double>(stats.firstFrameMs);
        state.counters["ffmpeg_cpu_s"] = ffmpegCpu;
        state.counters["ffmpeg_frames_sent"] = static_cast<double>(ffmpegFrames);
        state.counters["ffmpeg_frames_dropped"] = static_cast<double>(ffmpegDropped);
        if (engineCpu > 0 && ffmpegCpu > 0)
            state.counters["engine_cpu_ratio"] = engineCpu / ffmpegCpu;
    }
}
}  // namespace

BENCHMARK(BM_PublishSideBySide)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
