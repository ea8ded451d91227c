#pragma once
// A throw-away certificate authority for tests that need real TLS peers.
//
// Everything is generated when the test runs (nothing that expires is ever
// committed) into a fresh temporary folder that the destructor removes. Keys
// are EC P-256, which is quick to generate and accepted by OpenSSL, libcurl
// and cpp-httplib alike. All paths are PEM files.
//
//   corvane::test::TestCa ca;                 // throws std::runtime_error on failure
//   server.UseCertificate(ca.leafCert, ca.leafKey);
//   client.AddCaFile(ca.caCert);
//
// Compile TestCa.cpp into the test program and link OpenSSL::Crypto.
#include <string>

namespace corvane
{
namespace test
{
class TestCa
{
public:
    TestCa();
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    std::string folder;  // the temporary folder holding every file below

    // The authority itself (CA:TRUE). Trust this one in clients under test.
    std::string caCert;
    std::string caKey;

    // Valid now, signed by the CA, SAN DNS:localhost and IP:127.0.0.1, CN "localhost".
    std::string leafCert;
    std::string leafKey;

    // Same names as the leaf but signed by itself: fails chain verification.
    std::string selfSignedCert;
    std::string selfSignedKey;

    // Signed by the CA for localhost/127.0.0.1, but its validity ended a day ago.
    std::string expiredCert;
    std::string expiredKey;

    // Valid and signed by the CA, but only for "wrong.invalid" (CN and SAN).
    std::string wrongNameCert;
    std::string wrongNameKey;
};
}  // namespace test
}  // namespace corvane
