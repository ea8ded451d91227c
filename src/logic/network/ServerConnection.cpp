/*
 * Address helpers for the server connections: resolving a host name to its first IPv4 address,
 * parsing and printing dotted IPv4 text, and deciding whether an address may be dialled. Addresses
 * travel as unsigned integers in host byte order, and each failure gives a value that
 * IsDialableIPv4 rejects.
 */
#include "src/logic/network/ServerConnection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace NetNS
{
unsigned __ResolveHostName(const std::string& host)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return 0xFFFFFFFFu;
    unsigned ip = 0xFFFFFFFFu;
    for (addrinfo* it = found; it != nullptr; it = it->ai_next)
    {
        if (it->ai_family == AF_INET && it->ai_addr != nullptr)
        {
            ip = ntohl(reinterpret_cast<const sockaddr_in*>(it->ai_addr)->sin_addr.s_addr);
            break;
        }
    }
    freeaddrinfo(found);
    return ip;
}

unsigned __ParseIPv4(const std::string& text)
{
    in_addr addr{};
    if (text.empty() || inet_pton(AF_INET, text.c_str(), &addr) != 1)
        return 0;
    return ntohl(addr.s_addr);
}

std::string __IpToString(unsigned ip)
{
    return std::to_string((ip >> 24) & 0xFF) + "." + std::to_string((ip >> 16) & 0xFF) + "." +
           std::to_string((ip >> 8) & 0xFF) + "." + std::to_string(ip & 0xFF);
}

bool IsDialableIPv4(unsigned ip)
{
    const unsigned first = ip >> 24;
    // 0.0.0.0/8 "this network"; 224/4 multicast; 240/4 reserved and the broadcast.
    return first != 0 && first < 224;
}
}  // namespace NetNS
