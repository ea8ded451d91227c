#pragma once
// The lab's certificate authority and its server certificate (127.0.0.1 and
// localhost), made with the openssl tool at the first start in the state
// folder and reused by every later start.
#include <string>

namespace Lab
{
struct CertificateFiles
{
    std::string caCert;
    std::string serverCert;
    std::string serverKey;
};

// Throws std::runtime_error when the files cannot be made.
CertificateFiles EnsureCertificates(const std::string& stateFolder);
}  // namespace Lab
