#pragma once
// What a connection's router calls for every frame of one command.

namespace ProcessorNS
{
class IPacketProcessor
{
public:
    virtual ~IPacketProcessor() {}
    // On the receiving client's I/O thread, with the whole frame (length prefix
    // included); `data` is valid only during the call.
    virtual void Process(const char* data, int length) = 0;
};
}  // namespace ProcessorNS
