/*
 * Records one audio source on its own thread into a one-second ring of interleaved float samples,
 * which the mixer drains through MixInto with the gain applied. Begin starts the recorder with a
 * copy of the device name, and End stops and joins it, then empties the ring. The ring mutex is
 * shared by recorder and mixer, and the control mutex orders Begin, End and SetDevice.
 */
#include "platform/merrow/engine/AudioCapture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#ifdef MERROW_HAVE_PULSE
#include <pulse/error.h>
#include <pulse/simple.h>
#endif

namespace merrow
{
namespace
{
// One second of stereo sound: 48000 x 2 = 96000 floats.
constexpr size_t kRingSamples = static_cast<size_t>(kSampleRate) * kChannels;
// More than this much waiting sound means the reader fell behind: drop the oldest.
constexpr size_t kMaxBacklog = kRingSamples / 4;
}  // namespace

AudioCapture::AudioCapture(bool speaker, std::string device)
    : m_speaker(speaker), m_device(std::move(device)), m_ring(kRingSamples, 0.0f)
{
}

AudioCapture::~AudioCapture()
{
    End();
}

void AudioCapture::SetDevice(const std::string& device)
{
    std::lock_guard<std::mutex> lock(m_controlMutex);
    m_device = device;
}

void AudioCapture::SetVolume(float linear)
{
    m_linear = linear;
}

void AudioCapture::SetVolumeDb(double decibels)
{
    m_decibels = decibels;
}

float AudioCapture::Gain() const
{
    const double db = m_decibels.load();
    if (std::isinf(db) && db < 0)
        return 0.0f;
    // For example, linear 0.5 at -6 dB gives 0.5 x 10^(-0.3), about 0.25.
    return m_linear.load() * static_cast<float>(std::pow(10.0, db / 20.0));
}

void AudioCapture::Begin()
{
    std::lock_guard<std::mutex> lock(m_controlMutex);
    if (m_thread.joinable())
        return;
    m_stop = false;
    // The device is copied here, so a SetDevice call takes effect only at the next Begin.
    m_thread = std::thread([this, device = m_device] { Record(device); });
}

void AudioCapture::End()
{
    std::lock_guard<std::mutex> lock(m_controlMutex);
    if (!m_thread.joinable())
        return;
    // The recorder checks this flag between 20 ms reads, so join waits at most about one read.
    m_stop = true;
    m_thread.join();
    std::lock_guard<std::mutex> ring(m_ringMutex);
    m_filled = 0;
}

void AudioCapture::MixInto(float* mix, int frames)
{
    const float gain = Gain();
    std::lock_guard<std::mutex> lock(m_ringMutex);
    const size_t wanted = static_cast<size_t>(frames) * kChannels;
    // When less is waiting than asked, only that much is added, and the rest of mix gets nothing
    // from this source.
    const size_t take = std::min(wanted, m_filled);
    for (size_t n = 0; n < take; ++n)
        mix[n] += m_ring[(m_readPos + n) % kRingSamples] * gain;
    m_readPos = (m_readPos + take) % kRingSamples;
    m_filled -= take;
}

void AudioCapture::Record(const std::string& device)
{
#ifdef MERROW_HAVE_PULSE
    const char* source = nullptr;
    // A null source lets PulseAudio choose its default input; the speaker uses the default
    // output's monitor unless a device is named.
    if (m_speaker)
        source = device.empty() || device == "default" ? "@DEFAULT_MONITOR@" : device.c_str();
    else if (!device.empty() && device != "default")
        source = device.c_str();
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kSampleRate, kChannels};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    // 48000 / 50 = 960 frames x 2 channels x 4 bytes = 7680 bytes.
    attr.fragsize = kSampleRate / 50 * kChannels * sizeof(float);  // 20 ms
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "Corvane", PA_STREAM_RECORD, source,
                                      m_speaker ? "speaker" : "microphone", &spec, nullptr, &attr, &error);
    if (!stream)
    {
        std::fprintf(stderr, "merrow: %s not available (%s); publishing silence\n",
                     m_speaker ? "speaker" : "microphone", pa_strerror(error));
        return;
    }
    std::vector<float> chunk(kSampleRate / 50 * kChannels);
    while (!m_stop)
    {
        if (pa_simple_read(stream, chunk.data(), chunk.size() * sizeof(float), &error) < 0)
            break;
        std::lock_guard<std::mutex> lock(m_ringMutex);
        for (float sample : chunk)
        {
            // A full ring drops its oldest sample by moving the read position first.
            if (m_filled == kRingSamples)
            {
                m_readPos = (m_readPos + 1) % kRingSamples;
                --m_filled;
            }
            m_ring[(m_readPos + m_filled) % kRingSamples] = sample;
            ++m_filled;
        }
        // Whole stereo frames are dropped from the front until at most a quarter second (24000
        // samples) waits, which keeps the channel pairs aligned.
        while (m_filled > kMaxBacklog)
        {
            m_readPos = (m_readPos + kChannels) % kRingSamples;
            m_filled -= kChannels;
        }
    }
    pa_simple_free(stream);
#else
    (void)device;
#endif
}
}  // namespace merrow
