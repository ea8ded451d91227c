#pragma once
// Whether a server's certificate chain, refused by the browser engine, is one
// we may still trust: it must verify (dates, signatures, purpose, the host
// name or address) against the single extra CA file that the endpoints table
// names, and against nothing else. The lab's sites are signed by that CA.
#include <string>
#include <vector>

namespace WebNS
{
// `derChain` holds the server's certificates in DER form, the server's own
// first. False for an empty chain, a CA file that cannot be read, or any
// verification failure.
bool ChainEndsInCa(const std::vector<std::string>& derChain, const std::string& caFile, const std::string& host);
}  // namespace WebNS
