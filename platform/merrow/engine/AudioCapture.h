#pragma once
// Sound of one audio source: a PulseAudio record stream (the default
// microphone, or the monitor of the default output for the speaker) read by a
// thread into a ring of 48 kHz stereo float samples. Without a sound server
// the source is silent.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace merrow
{
constexpr int kSampleRate = 48000;
constexpr int kChannels = 2;

class AudioCapture
{
public:
    AudioCapture(bool speaker, std::string device);
    ~AudioCapture();
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    void SetDevice(const std::string& device);
    // Linear gain and decibels; the result is their product.
    void SetVolume(float linear);
    void SetVolumeDb(double decibels);

    // Recording runs between these two (while publishing).
    void Begin();
    void End();

    // Adds `frames` stereo frames of this source, gain applied, to `mix`
    // (interleaved); missing sound counts as silence.
    void MixInto(float* mix, int frames);

private:
    void Record(const std::string& device);
    float Gain() const;

    const bool m_speaker;
    std::string m_device;
    std::atomic<float> m_linear{1.0f};
    std::atomic<double> m_decibels{0.0};

    std::mutex m_ringMutex;
    std::vector<float> m_ring;  // interleaved, capacity one second
    size_t m_readPos = 0;
    size_t m_filled = 0;

    std::mutex m_controlMutex;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
}  // namespace merrow
