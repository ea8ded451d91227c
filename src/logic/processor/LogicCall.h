#pragma once
// The task a message processor posts to the GUI thread: the processor and the
// parsed message. Kept to two pointers' worth of state so the task manager's
// function object stores it inline: a frame costs no allocation beyond the
// message and the queue's own.
#include <boost/shared_ptr.hpp>

namespace ProcessorNS
{
namespace Detail
{
template <class Processor, class Msg>
struct CLogicCall
{
    Processor* processor;
    boost::shared_ptr<Msg> msg;

    void operator()() const { processor->ProcessLogic(msg); }
};
}  // namespace Detail
}  // namespace ProcessorNS
