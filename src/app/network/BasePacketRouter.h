#pragma once
// The incoming side of a connection: takes each whole frame from the connection's
// client routers and hands it to the processor registered for its command byte.
//
// The tables are filled by processor registrations during static initialisation
// and only read afterwards, so dispatch runs on the clients' I/O threads without
// a lock.
#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "src/GUI/src/log/Logger.h"
#include "src/app/network/SingletonSupport.h"
#include "src/logic/processor/IPacketProcessor.h"

namespace NetNS
{
enum : int
{
    FRAME_PREFIX_LEN = 4,      // the 32-bit length in front of every frame
    FRAME_HEADER_LEN = 5,      // prefix and command byte
    FRAME_EXT_HEADER_LEN = 7,  // command 255: prefix, command, 16-bit extended command
    FRAME_EXT_COMMAND = 255,
    EXT_COMMAND_COUNT = 65536,
};

template <class Router>
class CBasePacketRouterT : public CSingletonSupportT<Router>
{
public:
    CBasePacketRouterT() : m_extCommands(new ProcessorNS::IPacketProcessor*[EXT_COMMAND_COUNT]())
    {
        m_commands.fill(nullptr);
    }
    CBasePacketRouterT(const CBasePacketRouterT&) = delete;
    CBasePacketRouterT& operator=(const CBasePacketRouterT&) = delete;

    // Enters the processor for a command byte. A taken slot is a programming error:
    // logged and thrown (during static initialisation that ends the process), and
    // the first processor stays.
    void Register(unsigned char command, ProcessorNS::IPacketProcessor* processor)
    {
        if (m_commands[command] != nullptr)
        {
            LOG_WRITE(LOG_LEVEL_ERROR, "Command already registed.command=%d", command);
            throw int(1);
        }
        m_commands[command] = processor;
    }

    // Keeps a processor for a command with an extension byte. Dispatch does not
    // read these entries: replies to such requests come back without the
    // extension and are routed by their command byte alone.
    void RegisterSubCommand(unsigned char command, unsigned short extension,
                            ProcessorNS::IPacketProcessor* processor)
    {
        const uint32_t key = (static_cast<uint32_t>(command) << 16) | extension;
        auto inserted = m_subCommands.emplace(key, processor);
        if (!inserted.second)
        {
            LOG_WRITE(LOG_LEVEL_ERROR, "Command already registed.command=%d", command);
            throw int(1);
        }
    }

    ProcessorNS::IPacketProcessor* GetProcessor(unsigned char command) const { return m_commands[command]; }

    ProcessorNS::IPacketProcessor* GetSubCommandProcessor(unsigned char command,
                                                          unsigned short extension) const
    {
        auto it = m_subCommands.find((static_cast<uint32_t>(command) << 16) | extension);
        return it == m_subCommands.end() ? nullptr : it->second;
    }

    // One whole frame (length prefix included) on the receiving client's I/O
    // thread. `slot` names the client slot that received it; no processor needs it.
    virtual void OnReceivePacket(const void* slot, const char* data, int length)
    {
        (void)slot;
        if (data == nullptr || length < FRAME_HEADER_LEN)
            return;
        const unsigned char command = static_cast<unsigned char>(data[FRAME_PREFIX_LEN]);
        LOG_WRITE(LOG_LEVEL_TRACE, "Command:%d", command);

        ProcessorNS::IPacketProcessor* processor = nullptr;
        if (command == FRAME_EXT_COMMAND)
        {
            // The extended command sits in the two bytes after the command byte; a
            // shorter frame has none to read.
            if (length < FRAME_EXT_HEADER_LEN)
            {
                LOG_WRITE(LOG_LEVEL_ERROR, "EXT command frame too short.length=%d", length);
                return;
            }
            const unsigned ext = static_cast<unsigned char>(data[5]) |
                                 (static_cast<unsigned>(static_cast<unsigned char>(data[6])) << 8);
            processor = m_extCommands[ext];
            if (processor == nullptr)
            {
                LOG_WRITE(LOG_LEVEL_ERROR, "No such EXT Processor for ext command:%d(0x%x)", ext, ext);
                return;
            }
        }
        else
        {
            processor = m_commands[command];
            if (processor == nullptr)
            {
                LOG_WRITE(LOG_LEVEL_ERROR, "No such Processor for command:%d(0x%x)", command, command);
                return;
            }
        }
        processor->Process(data, length);
    }

protected:
    ~CBasePacketRouterT() = default;

private:
    std::array<ProcessorNS::IPacketProcessor*, 256> m_commands;
    // 65536 entries live on the heap, so a router is small enough to build anywhere.
    std::unique_ptr<ProcessorNS::IPacketProcessor*[]> m_extCommands;
    std::unordered_map<uint32_t, ProcessorNS::IPacketProcessor*> m_subCommands;
};
}  // namespace NetNS
