/*
 * Checks a server's DER certificate chain against the certificates of one CA file only, for TLS
 * server use and for the given host name or IP address. Each OpenSSL object sits in a unique_ptr
 * with one of the deleters below, so every early return frees what was built. The context is
 * declared last, so it is freed before the store and the certificates it refers to.
 */
#include "src/GUI/src/web/CertificateCheck.h"

#include <arpa/inet.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

namespace WebNS
{
namespace
{
struct X509Free
{
    void operator()(X509* cert) const { X509_free(cert); }
};
struct StoreFree
{
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct ContextFree
{
    void operator()(X509_STORE_CTX* ctx) const { X509_STORE_CTX_free(ctx); }
};
struct StackFree
{
    void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};

// Null when the bytes are not one DER certificate; d2i_X509 advances only the local copy of the
// pointer.
X509* FromDer(const std::string& der)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

bool IsAddress(const std::string& host)
{
    // Sixteen bytes hold an IPv6 address, the larger form; a literal address is then checked
    // against the certificate's IP entries rather than its names.
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}
}  // namespace

bool ChainEndsInCa(const std::vector<std::string>& derChain, const std::string& caFile, const std::string& host)
{
    if (derChain.empty() || caFile.empty() || host.empty())
        return false;
    std::unique_ptr<X509, X509Free> leaf(FromDer(derChain.front()));
    if (!leaf)
        return false;
    std::unique_ptr<STACK_OF(X509), StackFree> untrusted(sk_X509_new_null());
    for (size_t i = 1; i < derChain.size(); ++i)
    {
        X509* cert = FromDer(derChain[i]);
        // When the push fails the stack does not own the certificate, so it is freed here;
        // X509_free accepts null.
        if (cert == nullptr || sk_X509_push(untrusted.get(), cert) == 0)
        {
            X509_free(cert);
            return false;
        }
    }
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (!store || X509_STORE_load_file(store.get(), caFile.c_str()) != 1)
        return false;
    std::unique_ptr<X509_STORE_CTX, ContextFree> ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), untrusted.get()) != 1)
        return false;
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    const bool hostSet = IsAddress(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1
                                         : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1;
    if (!hostSet)
        return false;
    return X509_verify_cert(ctx.get()) == 1;
}
}  // namespace WebNS
