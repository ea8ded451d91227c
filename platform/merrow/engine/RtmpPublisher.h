#pragma once
// Publishing: a thread that connects to the RTMP server, encodes the canvas
// frames the compositor hands over (H.264 with libx264) and the mixed sound
// (AAC), and writes them as FLV. A lost connection, or a first connect that
// fails, is retried after a growing pause with the stream address current at
// that time; every blocking network step gives up on Stop or after a time-out.
//
// Events: "starting" from Start, then from the thread "started",
// "reconnecting" and "reconnected" while the run is live; Stop posts
// "stopping" in the same step that ends the run, so nothing but the thread's
// final "stopped" (posted once the connection is closed) can follow it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/merrow/engine/EventThread.h"
#include "platform/merrow/engine/Frame.h"
#include "platform/merrow/engine/RtmpAddress.h"

namespace merrow
{
struct OutputSettings
{
    int width = 640;
    int height = 480;
    int frameRate = 30;
    int kbps = 400;
};


class RtmpPublisher
{
public:
    // Adds `frames` stereo 48 kHz frames of sound to `mix`.
    using AudioSource = std::function<void(float* mix, int frames)>;

    RtmpPublisher(EventThread& events, AudioSource audio);
    ~RtmpPublisher();
    RtmpPublisher(const RtmpPublisher&) = delete;
    RtmpPublisher& operator=(const RtmpPublisher&) = delete;

    void SetTarget(const StreamTarget& target);
    // False when no encoder or no usable address; nothing starts then. A
    // previous run still closing its connection is cut short first.
    bool Start(const OutputSettings& settings);
    // Ends the run and returns without waiting on the peer: the last packets,
    // the trailer and the close go on on the publishing thread, bounded by
    // their own deadlines, and "stopped" follows when they are done.
    void Stop();
    bool IsRunning() const { return m_running; }
    // True while the H.264 and the AAC encoder are both present.
    static bool HaveEncoders();

    // Hands a canvas frame to the encoder: true when this run took it (it is
    // sent, or counted as dropped when the encoder is more than a second
    // behind), false once the run is stopped. Frames taken while the
    // connection is being made wait for it.
    bool Push(FramePtr frame);

    int64_t FramesSent() const { return m_framesSent; }
    int64_t FramesDropped() const { return m_framesDropped; }
    int64_t FirstFrameMs() const { return m_firstFrameMs; }
    void CountDropped(int64_t frames) { m_framesDropped += frames; }

private:
    struct Session;
    void Run(OutputSettings settings);
    bool Open(Session& session, const OutputSettings& settings, const StreamTarget& target);
    bool Pump(Session& session, const OutputSettings& settings);
    bool EncodeVideo(Session& session, const FramePtr& frame);
    bool EncodeAudio(Session& session, int frameRate);
    bool Drain(Session& session, int encoder, bool flush);
    void Close(Session& session, bool graceful);
    static int Interrupted(void* self);
    void ArmDeadline(std::chrono::milliseconds in);
    // Posts a progress event unless Stop already ended this run.
    void PostWhileLive(EventThread::Event event);
    // Waits up to `grace` for a previous run's close, then cuts it short.
    void FinishPreviousRun(std::chrono::milliseconds grace);

    EventThread& m_events;
    AudioSource m_audio;

    std::mutex m_targetMutex;
    StreamTarget m_target;

    std::mutex m_controlMutex;  // Start and Stop
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_abortOnStop{true};
    std::atomic<bool> m_abandon{false};  // every network step gives up at once
    bool m_finished = true;              // under m_queueMutex: the thread's work is done
    std::atomic<int64_t> m_deadlineNs{0};
    std::thread m_thread;
    std::chrono::steady_clock::time_point m_startedAt;

    std::mutex m_queueMutex;  // also orders m_stop against the thread's events
    std::condition_variable m_wake;
    std::deque<FramePtr> m_queue;
    std::atomic<bool> m_connected{false};

    std::atomic<int64_t> m_framesSent{0};
    std::atomic<int64_t> m_framesDropped{0};
    std::atomic<int64_t> m_firstFrameMs{-1};
};
}  // namespace merrow
