#pragma once
// Raw processors: for the transport's notifications, whose bytes are not a
// message. The frame is copied on the I/O thread and the copy handed, from its
// command byte on, to Derived::ProcessLogic(const char* data, int length) on the
// GUI thread.
#include <boost/bind/bind.hpp>
#include <boost/shared_array.hpp>
#include <cstring>

#include "src/app/network/BasePacketRouter.h"
#include "src/logic/network/AppTaskManager.h"
#include "src/logic/processor/IPacketProcessor.h"

namespace ProcessorNS
{
template <class Derived>
class CBaseProcessorT : public IPacketProcessor
{
public:
    void Process(const char* data, int length) override
    {
        if (data == nullptr || length < NetNS::FRAME_HEADER_LEN)
            return;
        // The client's buffer is gone once this returns.
        boost::shared_array<char> copy(new char[length]);
        std::memcpy(copy.get(), data, static_cast<size_t>(length));
        AppTaskManager().UICall(boost::bind(&CBaseProcessorT::__RunLogic, this, copy, length));
    }

private:
    void __RunLogic(const boost::shared_array<char>& copy, int length)
    {
        static_cast<Derived*>(this)->ProcessLogic(copy.get() + NetNS::FRAME_PREFIX_LEN,
                                                  length - NetNS::FRAME_PREFIX_LEN);
    }
};
}  // namespace ProcessorNS
