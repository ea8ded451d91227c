// Publishing cost: the engine publishes its 1280x720 test pattern at 30 fps for
// 30 s (CORVANE_BENCH_PUBLISH_SECONDS) to an RTMP peer on loopback (ffmpeg in
// listen mode); at the same time the ffmpeg command line publishes the same
// picture with the same encoder settings to a peer of its own, and a second
// ffmpeg publishes its generated testsrc2 pattern. x264's cost depends on the
// picture (the bars are nearly free to predict, testsrc2's moving detail is
// not), so only the same picture measures the engine's own overhead: ffmpeg
// reads one period of the engine's pattern, drawn once into a raw YUV 4:2:0
// file before the run, in a loop. The frame number and the time drawn in the
// picture are those of the recording there, so they repeat each period while
// the engine's go on counting. All publishers run side by side, so whatever
// else loads the machine meanwhile weighs on each alike and the ratios measure
// the engine rather than the machine's drift.
// Counters: CPU seconds of each publisher, frames each sent and dropped, start
// to the engine's first video frame on the connection, and the engine's CPU as
// a ratio of ffmpeg's on the same picture (engine_cpu_ratio) and of ffmpeg's
// on testsrc2 (engine_cpu_ratio_testsrc2). On a busy machine single runs still
// differ by several percent: --benchmark_repetitions=N adds the mean and
// median over N runs.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/merrow/engine/CameraDevice.h"
#include "platform/merrow/engine/Frame.h"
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

// Where ffmpeg's picture comes from, paced to its frame rate.
std::vector<std::string> TestsrcInput()
{
    return {"-re", "-f", "lavfi", "-i",
            "testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":rate=" + std::to_string(kFps)};
}

std::vector<std::string> RawInput(const std::string& path)
{
    return {"-re", "-stream_loop", "-1", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-video_size",
            std::to_string(kWidth) + "x" + std::to_string(kHeight), "-framerate", std::to_string(kFps), "-i", path};
}

std::vector<std::string> FfmpegArguments(std::vector<std::string> input, int port, const std::string& progress)
{
    std::vector<std::string> args{"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error"};
    args.insert(args.end(), input.begin(), input.end());
    args.insert(args.end(),
                {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-t", std::to_string(Seconds()), "-c:v", "libx264",
                 "-preset", "veryfast", "-tune", "zerolatency", "-b:v", std::to_string(kKbps) + "k", "-maxrate",
                 std::to_string(kKbps) + "k", "-bufsize", std::to_string(kKbps) + "k", "-g", std::to_string(2 * kFps),
                 "-bf", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", "-progress", progress, "-f", "flv",
                 "rtmp://127.0.0.1:" + std::to_string(port) + "/live/stream"});
    return args;
}

// Writes frames 0, 1, ... of the engine's test pattern to `path` as raw I420
// up to where its bars are back where they started, so the file plays in a
// loop without a jump; false when it cannot be written.
bool RecordPattern(const std::string& path)
{
    constexpr int kMostFrames = 1200;
    merrow::VideoFrame frame, first;
    frame.Resize(kWidth, kHeight, merrow::PixelFormat::I420);
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    // The bars fill every row alike and the text sits at the top, so the
    // bottom row of each plane tells where the bars are.
    auto sameBars = [&](const merrow::VideoFrame& a, const merrow::VideoFrame& b) {
        for (int plane = 0; plane < 3; ++plane)
        {
            const int rows = plane == 0 ? a.height : a.ChromaHeight();
            const size_t offset = static_cast<size_t>(rows - 1) * a.PlaneStride(plane);
            if (std::memcmp(a.Plane(plane) + offset, b.Plane(plane) + offset, a.PlaneStride(plane)) != 0)
                return false;
        }
        return true;
    };
    bool ok = true;
    for (int index = 0; index < kMostFrames && ok; ++index)
    {
        merrow::DrawTestPattern(frame, index);
        if (index == 0)
            first = frame;
        else if (sameBars(frame, first))
            break;
        ok = std::fwrite(frame.pixels.data(), 1, frame.pixels.size(), out) == frame.pixels.size();
    }
    return std::fclose(out) == 0 && ok;
}

// A run of the ffmpeg command line publishing to a peer of its own.
struct FfmpegRun
{
    streamtest::RtmpPeer peer;
    std::string progress;
    pid_t pid = -1;
    double cpu = 0;
    long long frames = 0, dropped = 0;

    bool Start(std::vector<std::string> input, const std::string& progressPath)
    {
        const int port = streamtest::FreeLoopbackPort();
        if (!peer.Start(port, "/dev/null"))
            return false;
        progress = progressPath;
        pid = streamtest::Spawn(FfmpegArguments(std::move(input), port, progress));
        return pid > 0;
    }
    void Finish();
    ~FfmpegRun()
    {
        // A run left unfinished (another failed to start) is ended here.
        if (pid > 0)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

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

void FfmpegRun::Finish()
{
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    pid = -1;
    peer.WaitFinished(10s);
    ReadProgress(progress, &frames, &dropped);
    cpu = CpuSeconds(usage);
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
        const std::string pattern = dir / "pattern.yuv";
        if (!RecordPattern(pattern))
        {
            state.SkipWithError("test pattern not recorded");
            return;
        }
        FfmpegRun same, testsrc;
        const auto start = std::chrono::steady_clock::now();
        if (!same.Start(RawInput(pattern), dir / "progress-same.txt") ||
            !testsrc.Start(TestsrcInput(), dir / "progress-testsrc2.txt"))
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
        same.Finish();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        testsrc.Finish();

        state.counters["engine_cpu_s"] = engineCpu;
        state.counters["engine_frames_sent"] = static_cast<double>(stats.framesSent);
        state.counters["engine_frames_dropped"] = static_cast<double>(stats.framesDropped);
        state.counters["engine_frames_composed"] = static_cast<double>(stats.framesComposed);
        state.counters["first_frame_ms"] = static_cast<double>(stats.firstFrameMs);
        state.counters["ffmpeg_cpu_s"] = same.cpu;
        state.counters["ffmpeg_frames_sent"] = static_cast<double>(same.frames);
        state.counters["ffmpeg_frames_dropped"] = static_cast<double>(same.dropped);
        state.counters["ffmpeg_testsrc2_cpu_s"] = testsrc.cpu;
        state.counters["ffmpeg_testsrc2_frames_sent"] = static_cast<double>(testsrc.frames);
        if (engineCpu > 0 && same.cpu > 0)
            state.counters["engine_cpu_ratio"] = engineCpu / same.cpu;
        if (engineCpu > 0 && testsrc.cpu > 0)
            state.counters["engine_cpu_ratio_testsrc2"] = engineCpu / testsrc.cpu;
    }
}
}  // namespace

BENCHMARK(BM_PublishSideBySide)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
