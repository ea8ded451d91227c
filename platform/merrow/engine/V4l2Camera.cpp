// V4L2 cameras through libavdevice: a capture thread decodes what the device
// sends and keeps the newest picture in BGRA.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/merrow/engine/CameraDevice.h"

// The FFmpeg headers are C, so their declarations need C linkage to match the libraries.
extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace merrow
{
// Defined with the test-pattern camera; declared here so MakeCameraDevice can hand one out for the
// test-pattern id.
std::unique_ptr<ICameraDevice> MakeTestPatternCamera(int width, int height);

namespace
{
// Open starts a thread that reads packets, decodes them and turns each picture into BGRA in
// m_latest; Frame hands out that shared picture; Close sets m_closing, which both the read loop
// and the interrupt callback see, joins the thread and frees what it used. A joinable m_thread is
// what marks the camera as open.
class V4l2Camera : public ICameraDevice
{
public:
    V4l2Camera(std::string path, int width, int height) : m_path(std::move(path)), m_width(width), m_height(height) {}
    ~V4l2Camera() override { Close(); }

    bool Open() override
    {
        // Already capturing: nothing is reopened.
        if (m_thread.joinable())
            return true;
        // Device registration runs once per process, even when cameras open on several threads.
        static std::once_flag registered;
        std::call_once(registered, [] { avdevice_register_all(); });
        const AVInputFormat* format = av_find_input_format("video4linux2");
        if (!format)
            return false;
        m_input = avformat_alloc_context();
        // Lets Close break a read that blocks on the device, through Interrupted.
        m_input->interrupt_callback.callback = &V4l2Camera::Interrupted;
        m_input->interrupt_callback.opaque = this;
        AVDictionary* options = nullptr;
        // A size of 0 or less leaves the device at its own default size.
        if (m_width > 0 && m_height > 0)
            av_dict_set(&options, "video_size", (std::to_string(m_width) + "x" + std::to_string(m_height)).c_str(), 0);
        // Cleared before opening: a previous Close left m_closing true, and the interrupt callback
        // is already asked during avformat_open_input.
        m_closing = false;
        m_ended = false;
        const int opened = avformat_open_input(&m_input, m_path.c_str(), format, &options);
        av_dict_free(&options);
        // After a failed avformat_open_input, FFmpeg has already freed the context and set m_input
        // to null.
        if (opened < 0 || avformat_find_stream_info(m_input, nullptr) < 0)
        {
            avformat_close_input(&m_input);
            return false;
        }
        // Negative when there is no video stream; the codec is then null and the failure path
        // below runs.
        m_stream = av_find_best_stream(m_input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const AVCodec* codec =
            m_stream >= 0 ? avcodec_find_decoder(m_input->streams[m_stream]->codecpar->codec_id) : nullptr;
        m_decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!m_decoder || avcodec_parameters_to_context(m_decoder, m_input->streams[m_stream]->codecpar) < 0 ||
            avcodec_open2(m_decoder, codec, nullptr) < 0)
        {
            // Both frees accept null pointers, so this one path serves every failure; the thread
            // is not started, so Open can be tried again.
            avcodec_free_context(&m_decoder);
            avformat_close_input(&m_input);
            return false;
        }
        m_thread = std::thread([this] { Capture(); });
        return true;
    }

    void Close() override
    {
        if (!m_thread.joinable())
            return;
        // Both the loop test and the interrupt callback stop the thread; the join must come before
        // the contexts it uses are freed.
        m_closing = true;
        m_thread.join();
        avcodec_free_context(&m_decoder);
        avformat_close_input(&m_input);
        sws_freeContext(m_convert);
        m_convert = nullptr;
        // Frame returns null after Close until a new capture keeps a picture.
        std::lock_guard<std::mutex> lock(m_frameMutex);
        m_latest.reset();
    }

    FramePtr Frame() override
    {
        std::lock_guard<std::mutex> lock(m_frameMutex);
        return m_latest;
    }

    bool Alive() override { return !m_ended; }

private:
    // Nonzero makes libavformat give up the blocking call in progress.
    static int Interrupted(void* self) { return static_cast<V4l2Camera*>(self)->m_closing ? 1 : 0; }

    // Reads until an error or Close; packets of other streams are skipped, a packet the decoder
    // refuses is dropped, and one packet may give several pictures. `read` keeps the last result
    // for the message below.
    void Capture()
    {
        AVPacket* packet = av_packet_alloc();
        AVFrame* decoded = av_frame_alloc();
        int read = 0;
        while (!m_closing && (read = av_read_frame(m_input, packet)) >= 0)
        {
            if (packet->stream_index == m_stream && avcodec_send_packet(m_decoder, packet) >= 0)
                while (avcodec_receive_frame(m_decoder, decoded) >= 0)
                    Keep(decoded);
            av_packet_unref(packet);
        }
        av_frame_free(&decoded);
        av_packet_free(&packet);
        // Stopped by Close: no message, and m_latest is left for Close to clear.
        if (m_closing)
            return;
        // Ended by itself: the last picture must not stay on as if live.
        char reason[128];
        // Here the loop ended because av_read_frame returned a negative error code, which this
        // turns into text.
        av_strerror(read, reason, sizeof reason);
        std::fprintf(stderr, "merrow: capture from %s ended: %s\n", m_path.c_str(), reason);
        {
            std::lock_guard<std::mutex> lock(m_frameMutex);
            m_latest.reset();
        }
        // Set after the picture is cleared, so once Alive reports false Frame already returns
        // null.
        m_ended = true;
    }

    void Keep(const AVFrame* decoded)
    {
        // Any decoded size and pixel format becomes BGRA of the same size; the cached context is
        // reused while these stay the same.
        m_convert = sws_getCachedContext(m_convert, decoded->width, decoded->height,
                                         static_cast<AVPixelFormat>(decoded->format), decoded->width,
                                         decoded->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        // No conversion possible: this picture is dropped and the previous one stays.
        if (!m_convert)
            return;
        // Pictures come from a pool: a new 720p picture every tick would cost
        // fresh pages (faults and zeroing) for every frame.
        auto frame = m_pool->Get(decoded->width, decoded->height);
        uint8_t* dst[1] = {frame->pixels.data()};
        const int dstStride[1] = {static_cast<int>(frame->Stride())};
        sws_scale(m_convert, decoded->data, decoded->linesize, 0, decoded->height, dst, dstStride);
        // Only the pointer swap is locked; callers still holding the previous picture keep it.
        std::lock_guard<std::mutex> lock(m_frameMutex);
        m_latest = std::move(frame);
    }

    std::string m_path;
    int m_width;
    int m_height;
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_ended{false};  // the capture thread ended by itself
    std::shared_ptr<FramePool> m_pool = std::make_shared<FramePool>();
    AVFormatContext* m_input = nullptr;
    AVCodecContext* m_decoder = nullptr;
    SwsContext* m_convert = nullptr;
    // Index in m_input of the video stream being decoded.
    int m_stream = -1;
    std::thread m_thread;
    std::mutex m_frameMutex;
    FramePtr m_latest;
};

// The card name of a capture device, or empty when it is none.
std::string CaptureDeviceName(const std::string& path)
{
    // Non-blocking, so a device in use elsewhere does not hold the listing.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    v4l2_capability caps{};
    std::string name;
    if (::ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0)
    {
        // With V4L2_CAP_DEVICE_CAPS, device_caps describes this node itself rather than the whole
        // device.
        const uint32_t flags = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
        if (flags & V4L2_CAP_VIDEO_CAPTURE)
            name.assign(reinterpret_cast<const char*>(caps.card), strnlen(reinterpret_cast<const char*>(caps.card),
                                                                          sizeof caps.card));
        // A capture node with an empty card name is still listed, under its path.
        if (name.empty() && (flags & V4L2_CAP_VIDEO_CAPTURE))
            name = path;
    }
    ::close(fd);
    // Empty when the node cannot be opened, the query fails or the node does not capture.
    return name;
}
}  // namespace

// Probes /dev/video0 to /dev/video63; the test pattern is added when no capture device is found,
// or when MERROW_TEST_CAMERA is exactly "1".
std::shared_ptr<nsStreamSDK::CameraList> ListCameras()
{
    auto list = std::make_shared<nsStreamSDK::CameraList>();
    for (int n = 0; n < 64; ++n)
    {
        const std::string path = "/dev/video" + std::to_string(n);
        // Gaps in the numbering are skipped, not taken as the end.
        if (::access(path.c_str(), F_OK) != 0)
            continue;
        const std::string name = CaptureDeviceName(path);
        if (!name.empty())
            list->push_back({name, path});
    }
    const char* wanted = std::getenv("MERROW_TEST_CAMERA");
    if (list->empty() || (wanted && std::strcmp(wanted, "1") == 0))
        list->push_back({kTestPatternName, kTestPatternId});
    return list;
}

// Nothing is opened here; an id that is neither the test pattern nor under /dev/video gives null.
std::unique_ptr<ICameraDevice> MakeCameraDevice(const std::string& id, int width, int height)
{
    if (id == kTestPatternId)
        return MakeTestPatternCamera(width, height);
    // rfind from position 0 only matches a prefix.
    if (id.rfind("/dev/video", 0) != 0)
        return nullptr;
    return std::make_unique<V4l2Camera>(id, width, height);
}
}  // namespace merrow
