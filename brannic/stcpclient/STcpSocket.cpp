// The TLS context and per-connection peer checks of the TLS client, and the
// shared socket logic compiled once for it.
#include "brannic/stcpclient/STcpSocket.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/error.hpp>

namespace ORLUTIL
{
namespace
{
boost::system::error_code LastSslError()
{
    const unsigned long code = ::ERR_get_error();
    return boost::system::error_code(static_cast<int>(code ? code : SSL_R_UNKNOWN_STATE),
                                     boost::asio::error::get_ssl_category());
}
}  // namespace

STcpSocketPolicy::STcpSocketPolicy()
    : context(std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client)),
      peer(std::make_shared<CTlsPeerCheck>())
{
    namespace ssl = boost::asio::ssl;
    context->set_options(ssl::context::default_workarounds | ssl::context::no_compression |
                         ssl::context::no_sslv2 | ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                         ssl::context::no_tlsv1_1);
    if (::SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION) != 1)
        throw boost::system::system_error(LastSslError(), "context");
    // The server proves itself against the system's trusted authorities; a
    // missing store only means that no server can be trusted, so it is not fatal.
    boost::system::error_code ignored;
    context->set_default_verify_paths(ignored);
    context->set_verify_mode(ssl::verify_peer);
}

bool STcpSocketPolicy::AddCaFile(const std::string& pemPath)
{
    boost::system::error_code ec;
    context->load_verify_file(pemPath, ec);
    return !ec;
}

boost::system::error_code STcpSocketPolicy::PrepareHandshake(Stream& stream, uint32_t address)
{
    SSL* ssl = stream.native_handle();
    X509_VERIFY_PARAM* param = ::SSL_get0_param(ssl);
    const std::string host = peer->HostName();
    if (host.empty())
    {
        // Dialled by number with no name given: the certificate must name the address.
        const unsigned char ip[4] = {
            static_cast<unsigned char>(address >> 24), static_cast<unsigned char>(address >> 16),
            static_cast<unsigned char>(address >> 8), static_cast<unsigned char>(address)};
        if (::X509_VERIFY_PARAM_set1_ip(param, ip, sizeof ip) != 1)
            return LastSslError();
        return {};
    }
    boost::system::error_code notAnAddress;
    boost::asio::ip::make_address(host, notAnAddress);
    if (!notAnAddress)
    {
        if (::X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1)
            return LastSslError();
        return {};
    }
    ::X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (::SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || ::SSL_set1_host(ssl, host.c_str()) != 1)
        return LastSslError();
    return {};
}

namespace Net
{
template class CFramedSocket<STcpSocketPolicy>;
}
}  // namespace ORLUTIL
