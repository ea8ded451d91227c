#pragma once
// A processor that keeps every frame it is given, for checking what a router
// delivered.
#include <mutex>
#include <string>
#include <vector>

#include "src/logic/processor/IPacketProcessor.h"

namespace routetest
{
class CRecordingProcessor : public ProcessorNS::IPacketProcessor
{
public:
    void Process(const char* data, int length) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_frames.emplace_back(data, static_cast<size_t>(length));
    }

    std::vector<std::string> Frames() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_frames;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_frames;
};
}  // namespace routetest
