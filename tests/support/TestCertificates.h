#pragma once

// Certificates for TLS tests: an authority of the test's own and server certificates it signs,
// written as PEM files into a folder.

#include <string>
#include <vector>

namespace zv::test {

struct TTestAuthority {
  std::string CertFile, KeyFile;
};

// A new authority in Dir ("ca.pem", "ca-key.pem"); throws when GnuTLS fails.
TTestAuthority MakeAuthority(const std::string& Dir);
// A server certificate signed by Authority for the DNS names and IPv4 addresses given, written
// to Dir/Name.pem and Dir/Name-key.pem; the two paths are returned in that order.
std::pair<std::string, std::string> MakeServerCertificate(
    const std::string& Dir, const std::string& Name, const TTestAuthority& Authority,
    const std::vector<std::string>& DNSNames, const std::vector<std::string>& Addresses);

}  // namespace zv::test
