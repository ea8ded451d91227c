#pragma once
// How processors come to exist and reach their router. Each processor's source
// file defines one registration object at namespace scope:
//
//   namespace
//   {
//   const ProcessorNS::CProcessorRegistrationT<NetNS::CZVChannelPacketRouter, CSomeProcessor>
//   s_registration(48);
//   }
//
// Its construction, during static initialisation, builds the processor and the
// router on first use and enters the processor, so every routing table is
// complete before main. The program's code is linked as object files (not an
// archive), so no registration object is left out by the linker.

namespace ProcessorNS
{
// The one object of a processor class: built on first use, destroyed at exit.
template <class Processor>
Processor* ProcessorInstance()
{
    static Processor processor;
    return &processor;
}

template <class Router, class Processor>
class CProcessorRegistrationT
{
public:
    explicit CProcessorRegistrationT(unsigned char command)
    {
        Router::Instance()->Register(command, ProcessorInstance<Processor>());
    }
};

// For the processor of a command sent with an extension byte; kept in the
// router's sub-command map.
template <class Router, class Processor>
class CSubProcessorRegistrationT
{
public:
    CSubProcessorRegistrationT(unsigned char command, unsigned short extension)
    {
        Router::Instance()->RegisterSubCommand(command, extension, ProcessorInstance<Processor>());
    }
};
}  // namespace ProcessorNS
