// Builds the test authority with the OpenSSL 3 API. Every failure throws, so a
// test never silently runs against a half-written set of certificates.
#include "support/TestCa.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace corvane
{
namespace test
{
namespace
{
// These deleters let unique_ptr free OpenSSL objects on every throw path.
struct KeyFree
{
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree
{
    void operator()(X509* c) const { X509_free(c); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

// The message includes the text of the oldest queued OpenSSL error, cut to 255 characters.
[[noreturn]] void Fail(const std::string& what)
{
    char buf[256] = {0};
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    throw std::runtime_error("TestCa: " + what + ": " + buf);
}

// OpenSSL setters return 1 on success. Any other value, including 0 or a negative number, throws.
void Check(int ok, const char* what)
{
    if (ok != 1)
        Fail(what);
}

KeyPtr NewKey()
{
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        Fail("key generation");
    return key;
}

// Adds one v3 extension written in the openssl.cnf syntax, with `issuer` as
// the issuing certificate so the authority key identifier can be derived.
void AddExt(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        Fail(std::string("extension ") + OBJ_nid2sn(nid));
    const int ok = X509_add_ext(cert, ext, -1);
    // X509_add_ext keeps its own copy, so the extension is freed before the result is checked.
    // Freeing it first also means nothing leaks when Check throws.
    X509_EXTENSION_free(ext);
    Check(ok, "add extension");
}

// The offsets go to X509_gmtime_adj. A negative value puts that bound in the past.
struct CertRecipe
{
    const char* commonName;
    const char* subjectAltName;  // nullptr for none
    bool isCa;
    long notBeforeOffset;  // seconds from now
    long notAfterOffset;
};

// Signs with `issuerKey`; when `issuer` is null the certificate signs itself.
CertPtr MakeCert(const CertRecipe& recipe, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey)
{
    CertPtr cert(X509_new());
    if (!cert)
        Fail("X509_new");
    // The value 2 means X.509 v3, because versions count from zero. v3 is needed for the
    // extensions added below.
    Check(X509_set_version(cert.get(), 2), "version");

    // Random serials: two runs never produce certificates that clash in a cache.
    unsigned char serialBytes[16];
    Check(RAND_bytes(serialBytes, sizeof serialBytes), "serial");
    // Clearing the top bit keeps the 128-bit serial positive when it is encoded as an ASN.1
    // INTEGER.
    serialBytes[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serialBytes, sizeof serialBytes, nullptr);
    if (!bn || !BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())))
        Fail("serial");
    BN_free(bn);

    if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), recipe.notBeforeOffset) ||
        !X509_gmtime_adj(X509_getm_notAfter(cert.get()), recipe.notAfterOffset))
        Fail("validity");

    X509_NAME* name = X509_get_subject_name(cert.get());
    Check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("Corvane Test"), -1, -1, 0),
          "subject O");
    Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(recipe.commonName), -1, -1, 0),
          "subject CN");
    // For a self-signed certificate, the issuer name is its own subject and the authority key
    // identifier comes from itself.
    X509* issuerCert = issuer ? issuer : cert.get();
    Check(X509_set_issuer_name(cert.get(), X509_get_subject_name(issuerCert)), "issuer");
    Check(X509_set_pubkey(cert.get(), key), "public key");

    AddExt(cert.get(), issuerCert, NID_subject_key_identifier, "hash");
    // With "keyid:always", a key identifier that cannot be found is an error, which reaches Fail.
    AddExt(cert.get(), issuerCert, NID_authority_key_identifier, "keyid:always");
    if (recipe.isCa)
    {
        AddExt(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:TRUE");
        AddExt(cert.get(), issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    else
    {
        AddExt(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:FALSE");
        AddExt(cert.get(), issuerCert, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        // Leaf certificates allow both server and client authentication, so one certificate can
        // serve either side of a TLS test.
        AddExt(cert.get(), issuerCert, NID_ext_key_usage, "serverAuth,clientAuth");
    }
    if (recipe.subjectAltName)
        AddExt(cert.get(), issuerCert, NID_subject_alt_name, recipe.subjectAltName);

    // X509_sign returns the signature size rather than 1, so any value above zero means success.
    if (X509_sign(cert.get(), issuerKey, EVP_sha256()) <= 0)
        Fail("sign");
    return cert;
}

void WriteKey(const std::string& path, EVP_PKEY* key)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("TestCa: cannot write " + path);
    // The key is written without a cipher or passphrase, so tests can load it directly.
    const int ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    // The file is closed before the check, so it does not stay open when Check throws.
    std::fclose(f);
    Check(ok, "write key");
}

void WriteCert(const std::string& path, X509* cert)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("TestCa: cannot write " + path);
    const int ok = PEM_write_X509(f, cert);
    std::fclose(f);
    Check(ok, "write certificate");
}

constexpr long kHour = 3600;
constexpr long kDay = 24 * kHour;
// This name list is used by the leaf, self-signed and expired certificates. Only the wrong-name
// certificate uses other names.
constexpr const char* kLocalNames = "DNS:localhost,IP:127.0.0.1";
}  // namespace

TestCa::TestCa()
{
    const char* tmp = std::getenv("TMPDIR");
    // Unlike TempDir, a relative TMPDIR is accepted here too, as long as it is not empty.
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvane-testca-XXXXXX";
    // Since C++17, data() is writable and null-terminated, so mkdtemp can fill in the X's inside
    // the string.
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("TestCa: cannot create a temporary folder");
    folder = templ;

    // A constructor that throws never runs the destructor, so the catch block removes the partly
    // written folder before it rethrows.
    try
    {
        auto path = [this](const char* name) { return folder + "/" + name; };
        caCert = path("ca.pem");
        caKey = path("ca.key");
        leafCert = path("localhost.pem");
        leafKey = path("localhost.key");
        selfSignedCert = path("selfsigned.pem");
        selfSignedKey = path("selfsigned.key");
        expiredCert = path("expired.pem");
        expiredKey = path("expired.key");
        wrongNameCert = path("wrongname.pem");
        wrongNameKey = path("wrongname.key");

        // Start an hour back so a peer whose clock is slightly behind still accepts.
        KeyPtr ca = NewKey();
        CertPtr caC =
            MakeCert({"Corvane Test CA", nullptr, true, -kHour, 30 * kDay}, ca.get(), nullptr, ca.get());
        WriteKey(caKey, ca.get());
        WriteCert(caCert, caC.get());

        KeyPtr leaf = NewKey();
        CertPtr leafC =
            MakeCert({"localhost", kLocalNames, false, -kHour, 7 * kDay}, leaf.get(), caC.get(), ca.get());
        WriteKey(leafKey, leaf.get());
        WriteCert(leafCert, leafC.get());

        KeyPtr self = NewKey();
        CertPtr selfC =
            MakeCert({"localhost", kLocalNames, false, -kHour, 7 * kDay}, self.get(), nullptr, self.get());
        WriteKey(selfSignedKey, self.get());
        WriteCert(selfSignedCert, selfC.get());

        KeyPtr expired = NewKey();
        CertPtr expiredC =
            MakeCert({"localhost", kLocalNames, false, -3 * kDay, -kDay}, expired.get(), caC.get(), ca.get());
        WriteKey(expiredKey, expired.get());
        WriteCert(expiredCert, expiredC.get());

        KeyPtr wrong = NewKey();
        CertPtr wrongC = MakeCert({"wrong.invalid", "DNS:wrong.invalid", false, -kHour, 7 * kDay},
                                  wrong.get(), caC.get(), ca.get());
        WriteKey(wrongNameKey, wrong.get());
        WriteCert(wrongNameCert, wrongC.get());
    }
    catch (...)
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        throw;
    }
}

TestCa::~TestCa()
{
    std::error_code ec;
    // Errors are collected in ec, so the destructor never throws.
    std::filesystem::remove_all(folder, ec);
}
}  // namespace test
}  // namespace corvane
