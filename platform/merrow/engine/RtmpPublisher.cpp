/*
 * Publishes composed frames over RTMP as FLV, with H.264 video and AAC audio, on a worker thread.
 * Push fills a bounded queue under m_queueMutex. Run loops through Open, Pump and Close, retrying
 * with growing pauses until Stop. Pump takes one frame at a time and encodes it through
 * EncodeVideo, and EncodeAudio pulls just enough sound to match the frames taken; Drain writes
 * what the encoders release. Blocking FFmpeg network calls are cut short through Interrupted,
 * which checks the abandon and stop flags and a deadline armed before network steps.
 */
#include "platform/merrow/engine/RtmpPublisher.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/merrow/engine/AudioCapture.h"
#include "platform/merrow/engine/ColourConvert.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace merrow
{
namespace
{
// The limit is counted in frames, so at other frame rates it is no longer one second.
constexpr size_t kQueueLimit = 30;  // one second at 30 fps
constexpr auto kNetworkTimeout = std::chrono::seconds(10);
constexpr auto kTrailerGrace = std::chrono::seconds(2);
constexpr int kMaxRetryPause = 8;
constexpr int kAudioKbps = 128;

// The steady clock keeps deadlines unaffected by wall-clock changes.
int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

struct RtmpPublisher::Session
{
    AVFormatContext* output = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    AVFrame* picture = nullptr;   // converted pictures
    AVFrame* borrowed = nullptr;  // a pooled picture the encoder reads as it is
    AVFrame* sound = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* convert = nullptr;
    bool headerWritten = false;
    bool closing = false;  // stopped: the queue's rest goes out under the close's deadline
    int64_t videoIndex = 0;
    int64_t taken = 0;        // frames taken from the queue for this connection
    int64_t sentBefore = 0;   // frames sent by earlier connections of the run
    int64_t audioPulled = 0;
    int64_t audioEncoded = 0;
    std::vector<float> pending;  // interleaved stereo not yet encoded
};

RtmpPublisher::RtmpPublisher(EventThread& events, AudioSource audio) : m_events(events), m_audio(std::move(audio)) {}

RtmpPublisher::~RtmpPublisher()
{
    Stop();
    // A short wait lets a healthy peer get its trailer; a stalled one does
    // not hold the owner up.
    std::lock_guard<std::mutex> lock(m_controlMutex);
    FinishPreviousRun(std::chrono::milliseconds(500));
}

void RtmpPublisher::SetTarget(const StreamTarget& target)
{
    std::lock_guard<std::mutex> lock(m_targetMutex);
    m_target = target;
}

// Checked in Start so that a missing encoder fails at once instead of leaving the worker failing
// in Open on every retry.
bool RtmpPublisher::HaveEncoders()
{
    return avcodec_find_encoder_by_name("libx264") && avcodec_find_encoder(AV_CODEC_ID_AAC);
}

// Waits up to `grace` for the worker to set m_finished. It then raises m_abandon so that any
// FFmpeg call blocked on the network returns through Interrupted, and joins. With zero grace, as
// Start uses, a worker still closing is cut off at once.
void RtmpPublisher::FinishPreviousRun(std::chrono::milliseconds grace)
{
    if (!m_thread.joinable())
        return;
    {
        std::unique_lock<std::mutex> lock(m_queueMutex);
        m_wake.wait_for(lock, grace, [this] { return m_finished; });
    }
    m_abandon = true;
    m_thread.join();
    m_abandon = false;
}

bool RtmpPublisher::Start(const OutputSettings& settings)
{
    std::lock_guard<std::mutex> lock(m_controlMutex);
    // A second Start while running returns true and ignores the new settings.
    if (m_running)
        return true;
    RtmpAddress address;
    {
        std::lock_guard<std::mutex> targetLock(m_targetMutex);
        if (!SplitRtmpAddress(m_target, &address))
        {
            std::fprintf(stderr, "merrow: no usable publishing address\n");
            return false;
        }
    }
    if (!HaveEncoders())
    {
        std::fprintf(stderr, "merrow: H.264 or AAC encoder missing\n");
        return false;
    }
    // The previous run's "stopped" is posted before this run's "starting".
    FinishPreviousRun(std::chrono::milliseconds(0));
    // Counters and flags are reset before the new thread exists, so the worker never sees the
    // previous run's values.
    m_stop = false;
    m_finished = false;
    m_framesSent = 0;
    m_framesDropped = 0;
    m_firstFrameMs = -1;
    m_startedAt = std::chrono::steady_clock::now();
    m_running = true;
    // Posted before the thread starts, so OnStarting precedes anything the worker posts.
    m_events.Post([](nsStreamSDK::EventInterface& h) { h.OnStarting(); });
    m_thread = std::thread([this, settings] { Run(settings); });
    return true;
}

// Only signals the worker: it drains the queue and posts OnStopped itself, and Stop does not join
// it.
void RtmpPublisher::Stop()
{
    std::lock_guard<std::mutex> lock(m_controlMutex);
    if (!m_running)
        return;
    {
        std::lock_guard<std::mutex> queueLock(m_queueMutex);
        m_stop = true;
        // Posting under m_queueMutex orders OnStopping ahead of any later PostWhileLive event,
        // which checks m_stop under the same lock.
        m_events.Post([](nsStreamSDK::EventInterface& h) { h.OnStopping(); });
    }
    m_wake.notify_all();
    // Clearing m_running lets Start run again; that Start finishes the old thread with no grace.
    m_running = false;
}

// Once Stop is seen, connection events are no longer posted, so OnStopping is followed only by
// OnStopped.
void RtmpPublisher::PostWhileLive(EventThread::Event event)
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    if (!m_stop)
        m_events.Post(std::move(event));
}

// Returns false once stopped or not running. A frame dropped for a full queue still returns true.
bool RtmpPublisher::Push(FramePtr frame)
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        if (m_stop || !m_running)
            return false;
        // Example: with 30 queued and no connection, the oldest is dropped and the newest 30
        // remain; while connected, the incoming frame is the one lost.
        if (m_queue.size() >= kQueueLimit)
        {
            ++m_framesDropped;
            // While no connection is up the newest second waits for it;
            // a connected encoder that is behind loses the newest instead.
            if (m_connected)
                return true;
            m_queue.pop_front();
        }
        m_queue.push_back(std::move(frame));
    }
    m_wake.notify_one();
    return true;
}

// Read by Interrupted on the worker thread during blocking I/O.
void RtmpPublisher::ArmDeadline(std::chrono::milliseconds in)
{
    m_deadlineNs = NowNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(in).count();
}

// FFmpeg polls this during blocking I/O, and a nonzero result aborts the call. Abandon always
// aborts, Stop aborts only while m_abortOnStop is set, and otherwise the deadline decides.
int RtmpPublisher::Interrupted(void* self)
{
    auto* publisher = static_cast<RtmpPublisher*>(self);
    if (publisher->m_abandon)
        return 1;
    if (publisher->m_stop && publisher->m_abortOnStop)
        return 1;
    return NowNs() > publisher->m_deadlineNs ? 1 : 0;
}

void RtmpPublisher::Run(OutputSettings settings)
{
    int attempt = 0;
    bool reconnecting = false;
    while (!m_stop)
    {
        StreamTarget target;
        {
            std::lock_guard<std::mutex> lock(m_targetMutex);
            target = m_target;
        }
        Session session;
        // Lets Close count only the frames that this connection sent.
        session.sentBefore = m_framesSent;
        // Stays false when Open fails, so Close writes no trailer.
        bool clean = false;
        // Frames composed while the connection was being made wait in the
        // queue (at most a second of them) and go out first.
        if (Open(session, settings, target))
        {
            m_connected = true;
            if (reconnecting)
                PostWhileLive([](nsStreamSDK::EventInterface& h) { h.OnReconnected(); });
            else
                PostWhileLive([](nsStreamSDK::EventInterface& h) { h.OnStarted(); });
            reconnecting = false;
            attempt = 0;
            clean = Pump(session, settings);
            m_connected = false;
        }
        // Runs after a failed Open too, releasing whatever Open had allocated.
        Close(session, clean);
        if (m_stop)
            break;
        // The pause grows 1, 2, 4, 8, 8 seconds over successive failed attempts and resets after a
        // successful Open.
        const int pause = std::min(1 << std::min(attempt, 3), kMaxRetryPause);
        ++attempt;
        reconnecting = true;
        PostWhileLive([pause](nsStreamSDK::EventInterface& h) { h.OnReconnecting(pause); });
        std::unique_lock<std::mutex> lock(m_queueMutex);
        // Stop ends the pause early.
        m_wake.wait_for(lock, std::chrono::seconds(pause), [this] { return m_stop.load(); });
    }
    {
        // m_finished is set under m_queueMutex and then notified, so FinishPreviousRun's wait sees
        // it.
        std::lock_guard<std::mutex> lock(m_queueMutex);
        // What a failed or cut-short close left queued never goes out.
        m_framesDropped += static_cast<int64_t>(m_queue.size());
        m_queue.clear();
        m_finished = true;
        m_events.Post([](nsStreamSDK::EventInterface& h) { h.OnStopped(); });
    }
    m_wake.notify_all();
}

// Any failed step returns false with the session partly filled, for Close to free.
bool RtmpPublisher::Open(Session& s, const OutputSettings& settings, const StreamTarget& target)
{
    RtmpAddress address;
    if (!SplitRtmpAddress(target, &address))
        return false;
    if (avformat_alloc_output_context2(&s.output, nullptr, "flv", nullptr) < 0 || !s.output)
        return false;

    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    s.video = h264 ? avcodec_alloc_context3(h264) : nullptr;
    s.audio = aac ? avcodec_alloc_context3(aac) : nullptr;
    if (!s.video || !s.audio)
        return false;
    s.video->width = settings.width;
    s.video->height = settings.height;
    // A time base of 1/frameRate makes each video pts the frame's index.
    s.video->time_base = AVRational{1, settings.frameRate};
    s.video->framerate = AVRational{settings.frameRate, 1};
    s.video->pix_fmt = AV_PIX_FMT_YUV420P;
    // Example: kbps 2500 gives a 2,500,000 bit/s target, the same maximum, and a one-second rate
    // buffer.
    s.video->bit_rate = static_cast<int64_t>(settings.kbps) * 1000;
    s.video->rc_max_rate = s.video->bit_rate;
    s.video->rc_buffer_size = static_cast<int>(s.video->bit_rate);
    // A keyframe every two seconds, which is 60 frames at 30 fps.
    s.video->gop_size = settings.frameRate * 2;
    // With no B-frames, packets come out in pts order.
    s.video->max_b_frames = 0;
    // Puts the codec setup in extradata, which the FLV header carries.
    s.video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* videoOptions = nullptr;
    av_dict_set(&videoOptions, "preset", "veryfast", 0);
    av_dict_set(&videoOptions, "tune", "zerolatency", 0);
    const int videoOpened = avcodec_open2(s.video, h264, &videoOptions);
    av_dict_free(&videoOptions);
    if (videoOpened < 0)
        return false;

    s.audio->sample_rate = kSampleRate;
    av_channel_layout_default(&s.audio->ch_layout, kChannels);
    s.audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
    s.audio->bit_rate = kAudioKbps * 1000;
    s.audio->time_base = AVRational{1, kSampleRate};
    s.audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(s.audio, aac, nullptr) < 0)
        return false;

    s.videoStream = avformat_new_stream(s.output, nullptr);
    s.audioStream = avformat_new_stream(s.output, nullptr);
    if (!s.videoStream || !s.audioStream ||
        avcodec_parameters_from_context(s.videoStream->codecpar, s.video) < 0 ||
        avcodec_parameters_from_context(s.audioStream->codecpar, s.audio) < 0)
        return false;
    // Only a request: writing the header may change the stream time base, which is why Drain
    // rescales each packet.
    s.videoStream->time_base = s.video->time_base;
    s.audioStream->time_base = s.audio->time_base;

    s.picture = av_frame_alloc();
    s.borrowed = av_frame_alloc();
    s.sound = av_frame_alloc();
    s.packet = av_packet_alloc();
    s.picture->format = AV_PIX_FMT_YUV420P;
    s.picture->width = settings.width;
    s.picture->height = settings.height;
    s.sound->format = AV_SAMPLE_FMT_FLTP;
    // 1024 samples per block when the encoder does not fix a frame size.
    s.sound->nb_samples = s.audio->frame_size > 0 ? s.audio->frame_size : 1024;
    s.sound->sample_rate = kSampleRate;
    av_channel_layout_copy(&s.sound->ch_layout, &s.audio->ch_layout);
    // borrowed gets its buffers per frame in Borrow, so only picture and sound are allocated here.
    if (!s.borrowed || av_frame_get_buffer(s.picture, 0) < 0 || av_frame_get_buffer(s.sound, 0) < 0)
        return false;

    // Set on the output, so connecting, the header and every later write can be interrupted.
    s.output->interrupt_callback.callback = &RtmpPublisher::Interrupted;
    s.output->interrupt_callback.opaque = this;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "rtmp_app", address.app.c_str(), 0);
    av_dict_set(&options, "rtmp_playpath", address.playPath.c_str(), 0);
    av_dict_set(&options, "rtmp_live", "live", 0);
    // While connecting, Stop aborts at once.
    m_abortOnStop = true;
    ArmDeadline(kNetworkTimeout);
    const int opened = avio_open2(&s.output->pb, address.url.c_str(), AVIO_FLAG_WRITE,
                                  &s.output->interrupt_callback, &options);
    av_dict_free(&options);
    if (opened < 0)
    {
        char reason[128];
        av_strerror(opened, reason, sizeof reason);
        std::fprintf(stderr, "merrow: connect to %s failed: %s\n", address.url.c_str(), reason);
        return false;
    }
    // The header is given a fresh full timeout of its own after the connect.
    ArmDeadline(kNetworkTimeout);
    if (avformat_write_header(s.output, nullptr) < 0)
        return false;
    s.headerWritten = true;
    return true;
}

// Returns true only when stopped with the queue empty, and false when encoding or writing fails.
bool RtmpPublisher::Pump(Session& s, const OutputSettings& settings)
{
    for (;;)
    {
        FramePtr frame;
        {
            std::unique_lock<std::mutex> lock(m_queueMutex);
            // The 100 ms timeout rechecks the stop flag even when no frame arrives.
            m_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_stop || !m_queue.empty(); });
            if (m_stop && !s.closing)
            {
                // Push takes nothing after Stop: what is queued is the end of
                // the stream and goes out within the close's grace.
                s.closing = true;
                // Drain no longer rearms the deadline while closing, so all that remains shares
                // this single grace.
                m_abortOnStop = false;
                ArmDeadline(kTrailerGrace);
            }
            if (m_queue.empty())
            {
                if (m_stop)
                    return true;
                continue;
            }
            frame = std::move(m_queue.front());
            m_queue.pop_front();
            ++s.taken;
        }
        // Audio is encoded after each video frame so that both advance together.
        if (!EncodeVideo(s, frame) || !EncodeAudio(s, settings.frameRate))
            return false;
    }
}

namespace
{
// Deleting the held copy of the FramePtr returns the frame to its pool if it was the last holder.
void ReleaseHeldFrame(void* held, uint8_t*)
{
    delete static_cast<FramePtr*>(held);
}

// Points `picture` at the planes of the I420 `frame`, which stays held until
// the encoder lets go of the picture.
bool Borrow(AVFrame* picture, const FramePtr& frame)
{
    av_frame_unref(picture);
    // The heap copy keeps the pooled frame alive for as long as the encoder references the buffer.
    auto* held = new FramePtr(frame);
    picture->buf[0] = av_buffer_create(const_cast<uint8_t*>(frame->pixels.data()), frame->pixels.size(),
                                       &ReleaseHeldFrame, held, AV_BUFFER_FLAG_READONLY);
    if (!picture->buf[0])
    {
        delete held;
        return false;
    }
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = frame->width;
    picture->height = frame->height;
    for (int plane = 0; plane < 3; ++plane)
    {
        picture->data[plane] = const_cast<uint8_t*>(frame->Plane(plane));
        picture->linesize[plane] = frame->PlaneStride(plane);
    }
    return true;
}
}  // namespace

bool RtmpPublisher::EncodeVideo(Session& s, const FramePtr& pooled)
{
    const VideoFrame& frame = *pooled;
    const bool sameSize = frame.width == s.video->width && frame.height == s.video->height;
    if (sameSize && frame.format == PixelFormat::I420)
    {
        // A generated picture is already in the encoder's format: the encoder
        // reads it where it is.
        if (!Borrow(s.borrowed, pooled))
            return false;
        // The pts is the running frame index of this connection.
        s.borrowed->pts = s.videoIndex++;
        const int sent = avcodec_send_frame(s.video, s.borrowed);
        // Drops only this reference; the encoder keeps its own reference to the frame if it still
        // needs it.
        av_frame_unref(s.borrowed);
        return sent >= 0 && Drain(s, 0, false);
    }
    // The encoder may still reference the previous picture's buffers; when it does, this gives the
    // picture fresh ones.
    if (av_frame_make_writable(s.picture) < 0)
        return false;
    if (sameSize)
    {
        // Canvas size out: the colour conversion alone, in one pass instead
        // of swscale's several.
        BgraToI420(frame.pixels.data(), static_cast<int>(frame.Stride()), frame.width, frame.height,
                   s.picture->data, s.picture->linesize);
    }
    else
    {
        const SwsSource source = SwsSourceOf(frame);
        // The context is cached in the session and rebuilt only when the source size or format
        // changes.
        s.convert = sws_getCachedContext(s.convert, frame.width, frame.height, static_cast<AVPixelFormat>(source.format),
                                         s.video->width, s.video->height, AV_PIX_FMT_YUV420P, SWS_FAST_BILINEAR,
                                         nullptr, nullptr, nullptr);
        if (!s.convert)
            return false;
        sws_scale(s.convert, source.planes, source.strides, 0, frame.height, s.picture->data, s.picture->linesize);
    }
    s.picture->pts = s.videoIndex++;
    if (avcodec_send_frame(s.video, s.picture) < 0)
        return false;
    return Drain(s, 0, false);
}

bool RtmpPublisher::EncodeAudio(Session& s, int frameRate)
{
    // Sound up to the end of the last video frame, so both stay together.
    const int64_t wanted = s.videoIndex * kSampleRate / frameRate - s.audioPulled;
    if (wanted > 0)
    {
        const size_t old = s.pending.size();
        // New room starts as zeros, so with no audio source the stream carries silence.
        s.pending.resize(old + static_cast<size_t>(wanted) * kChannels, 0.0f);
        if (m_audio)
            m_audio(s.pending.data() + old, static_cast<int>(wanted));
        s.audioPulled += wanted;
    }
    const int block = s.sound->nb_samples;
    size_t used = 0;
    // Only whole encoder blocks are sent; a shorter remainder waits in pending for the next call.
    while (s.pending.size() - used >= static_cast<size_t>(block) * kChannels)
    {
        if (av_frame_make_writable(s.sound) < 0)
            return false;
        auto* left = reinterpret_cast<float*>(s.sound->data[0]);
        auto* right = reinterpret_cast<float*>(s.sound->data[1]);
        for (int n = 0; n < block; ++n)
        {
            // Keeps samples within the -1 to 1 float range.
            left[n] = std::clamp(s.pending[used + 2 * n], -1.0f, 1.0f);
            right[n] = std::clamp(s.pending[used + 2 * n + 1], -1.0f, 1.0f);
        }
        used += static_cast<size_t>(block) * kChannels;
        // The audio time base is 1/kSampleRate, so this pts is counted in samples.
        s.sound->pts = s.audioEncoded;
        s.audioEncoded += block;
        if (avcodec_send_frame(s.audio, s.sound) < 0 || !Drain(s, 1, false))
            return false;
    }
    s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<std::ptrdiff_t>(used));
    return true;
}

// Writes what encoder 0 (video) or 1 (audio) has ready.
bool RtmpPublisher::Drain(Session& s, int encoder, bool flush)
{
    AVCodecContext* codec = encoder == 0 ? s.video : s.audio;
    AVStream* stream = encoder == 0 ? s.videoStream : s.audioStream;
    for (;;)
    {
        const int got = avcodec_receive_packet(codec, s.packet);
        // EAGAIN means the encoder needs more input, and EOF means a flush has finished; neither
        // is an error.
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
            return true;
        if (got < 0)
            return false;
        av_packet_rescale_ts(s.packet, codec->time_base, stream->time_base);
        s.packet->stream_index = stream->index;
        // In normal streaming each packet gets a fresh timeout; while flushing or closing, the one
        // trailer deadline stands.
        if (!flush && !s.closing)
            ArmDeadline(kNetworkTimeout);
        const int written = av_interleaved_write_frame(s.output, s.packet);
        if (written < 0)
            return false;
        if (encoder == 0)
        {
            // Counts video packets written; the first one records the milliseconds since Start.
            if (m_framesSent++ == 0)
                m_firstFrameMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - m_startedAt)
                                     .count();
        }
    }
}

void RtmpPublisher::Close(Session& s, bool graceful)
{
    // Graceful only when Pump returned true, that is, after Stop with the queue empty.
    if (s.headerWritten && graceful)
    {
        // A short grace for the last packets and the trailer; Stop no longer
        // aborts at once, the deadline does.
        m_abortOnStop = false;
        ArmDeadline(kTrailerGrace);
        // A null frame puts each encoder into draining, and the flush Drain writes what it still
        // holds.
        if (avcodec_send_frame(s.video, nullptr) >= 0)
            Drain(s, 0, true);
        if (avcodec_send_frame(s.audio, nullptr) >= 0)
            Drain(s, 1, true);
        av_write_trailer(s.output);
    }
    // Frames taken for this connection that never reached the peer (the
    // encoder still held them, or the close's grace ran out) are lost.
    const int64_t written = m_framesSent - s.sentBefore;
    if (s.taken > written)
        m_framesDropped += s.taken - written;
    // With m_abortOnStop back on, a stopped run's socket close is interrupted at once; otherwise
    // it gets the trailer grace.
    m_abortOnStop = true;
    if (s.output && s.output->pb)
    {
        ArmDeadline(kTrailerGrace);
        avio_closep(&s.output->pb);
    }
    avformat_free_context(s.output);
    avcodec_free_context(&s.video);
    avcodec_free_context(&s.audio);
    av_frame_free(&s.picture);
    av_frame_free(&s.borrowed);
    av_frame_free(&s.sound);
    av_packet_free(&s.packet);
    sws_freeContext(s.convert);
}
}  // namespace merrow
