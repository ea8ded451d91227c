#pragma once
// One server connection: two client slots that may try to connect at once, the
// "domain" slot (to the address a host-name lookup yields) and the "IP" slot (to
// a numeric address the caller gives). The first slot to connect becomes the
// active one and carries every frame; the other is closed. A failure goes on to
// the connection's router only when it matters: the active slot dropped, or no
// slot of the attempt can succeed any more (exactly one failure per attempt).
//
// Threads: Create, Connect, Send, Close and IsConnected on the GUI thread ("ui");
// the name lookup on "net"; the two decision handlers on the slots' I/O threads,
// which may run at the same time, so the active slot, the connecting flag and
// the failed set change only under the lock. The lock is never held while a
// client is stopped (stopping joins the client's I/O thread, which may be
// waiting for the lock).
//
// Every attempt (Connect) and every Close gets a new generation number; work
// posted for an earlier one (a lookup result, the closing of a losing slot, a
// failure report) finds another number when it runs and does nothing.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "brannic/stcpclient/STcpClient.h"
#include "brannic/tcpclient/TcpClient.h"
#include "src/GUI/src/log/Logger.h"
#include "src/logic/network/AppTaskManager.h"
#include "src/logic/network/ClientSlot.h"

namespace NetNS
{
// IPv4 in host byte order for `host` (getaddrinfo, first IPv4 address);
// 0xFFFFFFFF when the name does not resolve.
unsigned __ResolveHostName(const std::string& host);
// Numeric IPv4 text to host byte order; 0 (never dialled) when it is no address.
unsigned __ParseIPv4(const std::string& text);
// Dotted text of an IPv4 address in host byte order, for logs.
std::string __IpToString(unsigned ip);
// False for 0.0.0.0/8 (on Linux 0.0.0.0 reaches the local host), the multicast
// and reserved ranges and 255.255.255.255: such an address is never dialled.
bool IsDialableIPv4(unsigned ip);

// Slot: the concrete slot class (a CClientSlotT over Client and Router).
template <class Slot, class Client, class Router>
class CServerConnectionT
{
public:
    explicit CServerConnectionT(const char* name) : m_name(name)
    {
        m_domain.m_onConnected = [this]() { return __OnConnected(&m_domain); };
        m_domain.m_onDisconnected = [this]() { return __OnDisconnected(&m_domain); };
        m_ip.m_onConnected = [this]() { return __OnConnected(&m_ip); };
        m_ip.m_onDisconnected = [this]() { return __OnDisconnected(&m_ip); };
    }
    virtual ~CServerConnectionT()
    {
        // Close first: the clients' I/O threads call the handlers bound to this.
        Close();
        *m_alive = false;
    }
    CServerConnectionT(const CServerConnectionT&) = delete;
    CServerConnectionT& operator=(const CServerConnectionT&) = delete;

    // TLS connections: the name the server's certificate must carry (also SNI)
    // and an extra CA file to trust; both apply from the next Create.
    void SetTlsPeer(const std::string& certificateName, const std::string& caFile)
    {
        m_certificateName = certificateName;
        m_caFile = caFile;
    }

    // Readies the connection for an attempt: the clients of an earlier one are
    // stopped, no slot is active. Each slot gets its fresh, started client only
    // when it is dialled (a TLS client builds its own context and I/O thread,
    // and in the lab the domain slot is never dialled).
    void Create()
    {
        AppTaskManager().AssertUI();
        ++m_generation;
        __CloseSlot(m_domain);
        __CloseSlot(m_ip);
        m_created = true;
        m_active = nullptr;
    }

    // Starts an attempt: the IP slot dials `ip` unless it is not a dialable
    // address; the domain slot dials what `host` resolves to unless `host` is
    // empty. With nothing to try, one failure (connect, reason 2) is reported.
    void Connect(unsigned ip, unsigned short port, const std::string& host)
    {
        AppTaskManager().AssertUI();
        const uint64_t generation = ++m_generation;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_failed.clear();
            m_connecting = true;
        }
        if (!host.empty())
        {
            // A lookup of an earlier attempt may still run; its result carries the
            // old generation and is dropped, so this attempt looks the name up anew.
            __CancelLookup();
            std::shared_ptr<bool> alive = m_alive;
            const char* name = m_name;
            // The task touches nothing of this object on "net": it may already be gone.
            m_lookup = AppTaskManager().NetCallEx(
                [this, alive, name, host, port, generation]()
                {
                    const unsigned resolved = __ResolveHostName(host);
                    LOG_WRITE(LOG_LEVEL_DEBUG, "%s resolve and connect domain name %s", name, host.c_str());
                    AppTaskManager().UICall(
                        [this, alive, resolved, port, generation]()
                        {
                            if (*alive)
                                __OnResolved(resolved, port, generation);
                        });
                },
                0);
        }
        else
        {
            __FailUntried(&m_domain);
        }
        if (IsDialableIPv4(ip) && m_created)
        {
            __CreateSlot(m_ip);
            m_ip.m_ip = ip;
            m_ip.m_connecting = true;
            m_ip.m_client->Connect(ip, port);
        }
        else
        {
            LOG_WRITE(LOG_LEVEL_DEBUG, "%s invalid ip  %d, query domain name %s", m_name,
                      static_cast<int>(ip), host.c_str());
            __FailUntried(&m_ip);
        }
    }

    // Sends one built frame on the active slot.
    void Send(const std::vector<char>& frame) { __Send(frame, false); }

    // A frame that must go out first on the next connection: the slot that wins
    // sends it from its own I/O thread the moment it connects, before its
    // "connected" is handed on, so it does not wait for the GUI thread. It goes
    // out on every connection that comes up until TakeFirstFrameSent or
    // ClearFirstFrame (one that drops sends it again on the next). A later call
    // replaces it. False when a slot has already won: nothing is kept and the
    // caller sends the frame itself.
    bool KeepFirstFrame(const std::vector<char>& frame)
    {
        AppTaskManager().AssertUI();
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_active.load() != nullptr)
            return false;
        m_firstFrame = frame;
        return true;
    }

    // True once when the kept frame went out on the connection that is up now;
    // it is forgotten then.
    bool TakeFirstFrameSent()
    {
        AppTaskManager().AssertUI();
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_firstFrame.empty() || m_active.load() == nullptr || m_firstFrameSentOn != m_activations)
            return false;
        m_firstFrame.clear();
        return true;
    }

    void ClearFirstFrame()
    {
        AppTaskManager().AssertUI();
        std::lock_guard<std::mutex> lock(m_lock);
        m_firstFrame.clear();
    }

    // Stops both clients and forgets the active slot; nothing is reported.
    void Close()
    {
        AppTaskManager().AssertUI();
        ++m_generation;
        m_connecting = false;
        m_created = false;
        __CancelLookup();
        __CloseSlot(m_domain);
        __CloseSlot(m_ip);
        std::lock_guard<std::mutex> lock(m_lock);
        m_active = nullptr;
    }

    bool IsConnected() const
    {
        const Slot* active = m_active.load();
        return active != nullptr && active->m_connected;
    }

    // For tests and logs: the slot that won, or null.
    bool IsDomainActive() const { return m_active.load() == &m_domain; }
    bool IsIpActive() const { return m_active.load() == &m_ip; }
    bool IsConnecting() const { return m_connecting; }

protected:
    // GUI thread: lets both clients read again after a pause (plain TCP only).
    void __ResumeReading()
    {
        AppTaskManager().AssertUI();
        if constexpr (std::is_same<Client, ORLUTIL::TcpClient>::value)
        {
            for (Slot* slot : {&m_domain, &m_ip})
                if (slot->m_client)
                    slot->m_client->PauseReading(false);
        }
    }

    void __Send(const std::vector<char>& frame, bool shutdown)
    {
        AppTaskManager().AssertUI();
        Slot* active = m_active.load();
        if (active == nullptr || !active->m_client)
        {
            LOG_WRITE(LOG_LEVEL_WARNING, "%s send without a connection, frame of %d bytes dropped", m_name,
                      static_cast<int>(frame.size()));
            return;
        }
        if (frame.empty())
        {
            LOG_WRITE(LOG_LEVEL_WARNING, "can not send the empty buffer.");
            return;
        }
        if constexpr (std::is_same<Client, ORLUTIL::TcpClient>::value)
        {
            if (shutdown)
            {
                active->m_client->SendShutdownPacket(frame.data(), static_cast<int>(frame.size()));
                return;
            }
        }
        (void)shutdown;
        active->m_client->Send(frame.data(), static_cast<int>(frame.size()));
    }

private:
    void __CreateSlot(Slot& slot)
    {
        __CloseSlot(slot);
        slot.m_stopping = false;
        auto client = std::make_shared<Client>();
        if constexpr (std::is_same<Client, ORLUTIL::STcpClient>::value)
        {
            if (!m_certificateName.empty())
                client->SetHostName(m_certificateName);
            if (!m_caFile.empty() && !client->AddCaFile(m_caFile))
                LOG_WRITE(LOG_LEVEL_ERROR, "%s can not read the CA file %s", m_name, m_caFile.c_str());
        }
        client->SetPacketRouter(&slot.m_router);
        client->Create(0, 0);
        client->Start();
        slot.m_client = std::move(client);
    }

    // Never under the lock: Stop joins the client's I/O thread.
    static void __CloseSlot(Slot& slot)
    {
        slot.m_stopping = true;
        if (slot.m_client)
        {
            slot.m_client->Stop();
            slot.m_client.reset();
        }
        slot.m_connected = false;
        slot.m_connecting = false;
    }

    void __CancelLookup()
    {
        if (m_lookup != nullptr)
            AppTaskManager().NetCancelCallEx(m_lookup);
        m_lookup = nullptr;
    }

    // GUI thread: the lookup of attempt `generation` gave `ip`.
    void __OnResolved(unsigned ip, unsigned short port, uint64_t generation)
    {
        if (generation != m_generation)
            return;
        m_lookup = nullptr;
        bool connecting;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            connecting = m_connecting;
        }
        if (!connecting || !m_created)
            return;
        if (!IsDialableIPv4(ip))
        {
            LOG_WRITE(LOG_LEVEL_DEBUG, "%s domain name gave no usable address (%s)", m_name,
                      __IpToString(ip).c_str());
            __FailUntried(&m_domain);
            return;
        }
        __CreateSlot(m_domain);
        m_domain.m_ip = ip;
        m_domain.m_connecting = true;
        m_domain.m_client->Connect(ip, port);
    }

    // GUI thread: a slot that is not dialled counts as failed; when that ends the
    // attempt, the one failure (reason 2) is posted to the router.
    void __FailUntried(Slot* slot)
    {
        if (!__OnDisconnected(slot))
            return;
        const uint64_t generation = m_generation;
        std::shared_ptr<bool> alive = m_alive;
        AppTaskManager().UICall(
            [this, alive, slot, generation]()
            {
                if (!*alive || generation != m_generation)
                    return;
                ORLUTIL::NotifyFailurePacket packet;
                packet.reason = ORLUTIL::NOTIFY_FAIL_CONNECT;
                Router::Instance()->OnReceivePacket(static_cast<const Slot*>(slot),
                                                    reinterpret_cast<const char*>(&packet), sizeof(packet));
            });
    }

    // Slot's I/O thread. True: the connected notification goes on.
    bool __OnConnected(Slot* slot)
    {
        Slot* other = slot == &m_domain ? &m_ip : &m_domain;
        std::vector<char> first;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_active.load() != nullptr || m_failed.count(slot) != 0)
                return false;
            m_active = slot;
            m_connecting = false;
            ++m_activations;
            if (!m_firstFrame.empty())
            {
                first = m_firstFrame;
                m_firstFrameSentOn = m_activations;
            }
        }
        // The client stays while its I/O thread runs this: closing a slot joins
        // that thread before the client is released.
        if (!first.empty() && slot->m_client)
            slot->m_client->Send(first.data(), static_cast<int>(first.size()));
        const uint64_t generation = m_generation;
        std::shared_ptr<bool> alive = m_alive;
        AppTaskManager().UICall(
            [this, alive, other, generation]()
            {
                if (*alive && generation == m_generation)
                    __CloseSlot(*other);
            });
        LOG_WRITE(LOG_LEVEL_DEBUG, "%s Connected with %s socket", m_name, slot == &m_ip ? "IP" : "domain");
        return true;
    }

    // Slot's I/O thread (or the GUI thread for a slot not dialled). True: the
    // failure goes on.
    bool __OnDisconnected(Slot* slot)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // A slot reports once per attempt.
        if (!m_failed.insert(slot).second)
            return false;
        if (m_active.load() == slot)
        {
            m_active = nullptr;
            m_connecting = false;
            return true;
        }
        if (m_active.load() == nullptr && m_connecting && m_failed.size() == 2)
        {
            m_connecting = false;
            return true;
        }
        return false;
    }

    const char* m_name;
    Slot m_domain;
    Slot m_ip;
    std::atomic<Slot*> m_active{nullptr};
    std::atomic<bool> m_connecting{false};
    std::mutex m_lock;
    std::set<const Slot*> m_failed;
    // Under the lock: the frame to send first on connecting, how many times a
    // slot has won, and on which of those wins the frame last went out.
    std::vector<char> m_firstFrame;
    uint64_t m_activations = 0;
    uint64_t m_firstFrameSentOn = 0;
    std::atomic<uint64_t> m_generation{0};
    void* m_lookup = nullptr;  // GUI thread only
    bool m_created = false;    // GUI thread only: Create ran, Close did not since
    std::string m_certificateName;
    std::string m_caFile;
    // Posted work holds this and checks it on the GUI thread, where the object dies.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
}  // namespace NetNS
