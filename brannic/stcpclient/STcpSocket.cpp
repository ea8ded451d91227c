// The TLS context and per-connection peer checks of the TLS client, and the
// shared socket logic compiled once for it.
#include "brannic/stcpclient/STcpSocket.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/error.hpp>
#include <map>

namespace ORLUTIL
{
namespace
{
// Takes the oldest entry from OpenSSL's error queue. When the queue is empty it falls back to
// SSL_R_UNKNOWN_STATE, so the returned code is never zero, which callers would read as success.
boost::system::error_code LastSslError()
{
    const unsigned long code = ::ERR_get_error();
    return boost::system::error_code(static_cast<int>(code ? code : SSL_R_UNKNOWN_STATE),
                                     boost::asio::error::get_ssl_category());
}
}  // namespace

std::shared_ptr<boost::asio::ssl::context> SharedTlsContext(const std::vector<std::string>& caFiles,
                                                            boost::system::error_code& error)
{
    namespace ssl = boost::asio::ssl;
    static std::mutex lock;
    // Holds one context per distinct list of CA files for the life of the process, guarded by the
    // static mutex. The list itself is the key, so order matters: {a,b} and {b,a} make two
    // contexts.
    static std::map<std::vector<std::string>, std::shared_ptr<ssl::context>> made;
    std::lock_guard<std::mutex> hold(lock);
    auto found = made.find(caFiles);
    if (found != made.end())
        return found->second;
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    context->set_options(ssl::context::default_workarounds | ssl::context::no_compression |
                         ssl::context::no_sslv2 | ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                         ssl::context::no_tlsv1_1);
    // The options above disable old protocols; this also sets an explicit TLS 1.2 floor. A failure
    // throws, because no context is made without it.
    if (::SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION) != 1)
        throw boost::system::system_error(LastSslError(), "context");
    // The server proves itself against the system's trusted authorities; a
    // missing store only means that no server can be trusted, so it is not fatal.
    boost::system::error_code ignored;
    context->set_default_verify_paths(ignored);
    context->set_verify_mode(ssl::verify_peer);
    for (const std::string& file : caFiles)
    {
        // A file that cannot be loaded leaves `error` set and returns null before anything is
        // stored, so the same list is tried afresh on a later call.
        context->load_verify_file(file, error);
        if (error)
            return nullptr;
    }
    made.emplace(caFiles, context);
    return context;
}

CTlsPeerCheck::CTlsPeerCheck()
{
    boost::system::error_code error;
    // The error is dropped because an empty list loads no files, so the result is null only if
    // making the context throws.
    m_context = SharedTlsContext({}, error);
}

// Builds the new list from a copy and commits it only when a context for the whole list was made,
// so a failing file keeps the earlier list and context. Adding the same file twice makes a longer
// key and a new context.
bool CTlsPeerCheck::AddCaFile(const std::string& pemPath)
{
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<std::string> files = m_caFiles;
    files.push_back(pemPath);
    boost::system::error_code error;
    std::shared_ptr<boost::asio::ssl::context> context = SharedTlsContext(files, error);
    if (!context)
        return false;
    m_caFiles = std::move(files);
    m_context = std::move(context);
    return true;
}

STcpSocketPolicy::STcpSocketPolicy() : peer(std::make_shared<CTlsPeerCheck>()) {}

boost::system::error_code STcpSocketPolicy::PrepareHandshake(Stream& stream, uint32_t address)
{
    SSL* ssl = stream.native_handle();
    // The stream may have been made before a CA file was added.
    const std::shared_ptr<boost::asio::ssl::context> context = peer->Context();
    // The context is swapped only when it differs; SSL_set_SSL_CTX returns null on failure.
    if (::SSL_get_SSL_CTX(ssl) != context->native_handle() &&
        ::SSL_set_SSL_CTX(ssl, context->native_handle()) == nullptr)
        return LastSslError();
    X509_VERIFY_PARAM* param = ::SSL_get0_param(ssl);
    const std::string host = peer->HostName();
    if (host.empty())
    {
        // Dialled by number with no name given: the certificate must name the address.
        const unsigned char ip[4] = {
            static_cast<unsigned char>(address >> 24), static_cast<unsigned char>(address >> 16),
            static_cast<unsigned char>(address >> 8), static_cast<unsigned char>(address)};
        // The address is split most significant byte first, so 0xC0A80001 gives the bytes 192,
        // 168, 0, 1, the network order set1_ip takes for IPv4.
        if (::X509_VERIFY_PARAM_set1_ip(param, ip, sizeof ip) != 1)
            return LastSslError();
        return {};
    }
    boost::system::error_code notAnAddress;
    boost::asio::ip::make_address(host, notAnAddress);
    // A name that parses as an address is matched against the certificate's IP entries and is not
    // sent as SNI.
    if (!notAnAddress)
    {
        if (::X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1)
            return LastSslError();
        return {};
    }
    ::X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // Otherwise the name goes out as SNI and becomes the name the certificate must match; a
    // wildcard must cover a whole label.
    if (::SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || ::SSL_set1_host(ssl, host.c_str()) != 1)
        return LastSslError();
    return {};
}

namespace Net
{
// Explicit instantiation compiles the shared socket code for the TLS policy in this translation
// unit.
template class CFramedSocket<STcpSocketPolicy>;
}
}  // namespace ORLUTIL
