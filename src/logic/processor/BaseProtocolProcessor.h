#pragma once
// Message processors: the body after the command byte is parsed as Msg on the
// I/O thread; the message then goes to the virtual ProcessLogic on the GUI
// thread ("ui" queue), in the order the frames arrived.
//
// A body that does not parse (malformed, or a required field missing) is logged
// and dropped. A frame of the header alone carries no body: ProcessLogic gets a
// message with every field unset, and each processor decides what that means.
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <utility>

#include "src/GUI/src/log/Logger.h"
#include "src/app/network/BasePacketRouter.h"
#include "src/logic/network/AppTaskManager.h"
#include "src/logic/processor/IPacketProcessor.h"
#include "src/logic/processor/LogicCall.h"

namespace ProcessorNS
{
template <class Msg>
class CBaseProtocolProcessorT : public IPacketProcessor
{
public:
    void Process(const char* data, int length) override
    {
        if (data == nullptr || length < 0)
            return;
        boost::shared_ptr<Msg> msg = boost::make_shared<Msg>();
        if (length > NetNS::FRAME_HEADER_LEN &&
            !msg->ParseFromArray(data + NetNS::FRAME_HEADER_LEN, length - NetNS::FRAME_HEADER_LEN))
        {
            LOG_WRITE(LOG_LEVEL_ERROR, "Data Format Error:%s", msg->GetTypeName().c_str());
            OnBodyError();
            return;
        }
        LOG_WRITE(LOG_LEVEL_TRACE, "Need Handle Command:%s", msg->GetTypeName().c_str());
        AppTaskManager().UICall(Detail::CLogicCall<CBaseProtocolProcessorT, Msg>{this, std::move(msg)});
    }

    // On the GUI thread; the processor's own work.
    virtual void ProcessLogic(boost::shared_ptr<Msg> msg) = 0;

protected:
    // On the I/O thread, after a body that did not parse was logged and
    // dropped; for the processor whose sender waits for an answer either way.
    virtual void OnBodyError() {}
};
}  // namespace ProcessorNS
