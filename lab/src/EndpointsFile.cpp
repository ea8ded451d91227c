/*
 * Writes the endpoints JSON the client reads: an empty "production" object, a "labtest" object of
 * the addresses the lab bound, and a "lab" object of its own extras, saved whole through
 * WriteFileAtomically. ReserveFreePort asks the kernel for an unused loopback port by binding to
 * port 0, reads the number back and closes the socket, so the caller can pass that number to a
 * server that binds it later.
 */
#include "EndpointsFile.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>

namespace Lab
{
bool WriteEndpointsFile(const std::string& path, const LabContext::Addresses& bases, int authPort,
                        const std::string& caFile, const LabExtras& extras)
{
    auto q = [](const std::string& text) { return QString::fromStdString(text); };
    const QJsonObject labtest{{"auth_address", "127.0.0.1"},
                              {"auth_port", authPort},
                              {"auth_host", "localhost"},
                              {"web_api", q(bases.webApi)},
                              {"ranking", q(bases.ranking)},
                              {"content", q(bases.content)},
                              {"avatar", q(bases.content)},
                              {"data", q(bases.data)},
                              {"signin", q(bases.signin)},
                              {"topup", q(bases.signin + "/topup")},
                              {"live_page", q(bases.signin + "/live")},
                              {"rtmp_test", extras.rtmpAvailable ? q(bases.rtmp + "/hks") : QString()},
                              {"ca_file", q(caFile)}};
    const QJsonObject lab{{"control", q(extras.control)},
                          {"state", q(extras.state)},
                          {"channel_port", extras.channelPort},
                          {"rtmp", q(bases.rtmp)},
                          {"rtmp_available", extras.rtmpAvailable},
                          {"pid", extras.pid}};
    const QJsonObject root{{"production", QJsonObject()}, {"labtest", labtest}, {"lab", lab}};
    return WriteFileAtomically(path, QJsonDocument(root).toJson().toStdString());
}

// Returns 0 when the socket, bind or getsockname fails.
int ReserveFreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 in the zeroed address lets the kernel choose; getsockname then fills in the chosen
    // number.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}
}  // namespace Lab
