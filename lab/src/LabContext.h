#pragma once
// What every server of the lab shares: the service data, the journal of what
// arrived, the armed faults, and the addresses the servers were bound to.
#include <mutex>
#include <string>
#include <utility>

#include "Directory.h"
#include "Journal.h"

namespace Lab
{
struct LabContext
{
    Directory directory;
    Journal journal;
    FaultBook faults;
    std::string stateFolder;

    // Base addresses of the servers, without a trailing "/"; set once they are
    // bound (read by request handlers on their threads).
    struct Addresses
    {
        std::string webApi;
        std::string ranking;
        std::string content;
        std::string data;
        std::string signin;
        std::string rtmp;  // "rtmp://127.0.0.1:<port>/live"
    };
    Addresses Bases() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_bases;
    }
    void SetBases(const Addresses& bases)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bases = bases;
    }

    // Where channel lists send the client (the lab's channel server unless the
    // control API named another address).
    std::pair<std::string, int> ChannelTarget() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return {m_channelAddress, m_channelPort};
    }
    void SetChannelTarget(const std::string& address, int port)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_channelAddress = address;
        m_channelPort = port;
    }

    // The avatar address of a user as the client's icon field carries it.
    std::string UserIcon(int userId) const
    {
        return "n|" + Bases().content + "/avatar/user/" + std::to_string(userId) + ".png";
    }
    std::string CoverUrl(int channelId) const { return Bases().content + "/cover/" + std::to_string(channelId) + ".png"; }

private:
    mutable std::mutex m_lock;
    std::string m_channelAddress = "127.0.0.1";
    int m_channelPort = 0;
    Addresses m_bases;
};
}  // namespace Lab
