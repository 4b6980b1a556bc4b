/*
 * Creates short-lived certificates with GnuTLS and stores each one and its private key as PEM.
 * Make does the work for both public functions: without an issuer the certificate signs itself,
 * otherwise the issuer's two files are read back from disk and used to sign. An authority
 * therefore has to be written before a server certificate can be made from it.
 */
#include "tests/support/TestCertificates.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <arpa/inet.h>

namespace zv::test {
namespace {

// GnuTLS reports errors as negative codes, so zero and positive results pass. What names the
// failed step in the exception's text.
void Check(int R, const char* What) {
  if (R < 0) throw std::runtime_error(std::string(What) + ": " + gnutls_strerror(R));
}

// A file that cannot be opened gives an empty string, which the PEM import in Make then rejects.
std::string Read(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void Write(const std::string& Path, const gnutls_datum_t& D) {
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(D.data), D.size);
}

// A key and a certificate for Name, signed by the issuer given or by itself.
void Make(const std::string& CertPath, const std::string& KeyPath, const std::string& Name,
          bool Authority, const std::vector<std::string>& DNSNames,
          const std::vector<std::string>& Addresses, const TTestAuthority* Issuer) {
  gnutls_x509_privkey_t key;
  gnutls_x509_crt_t crt;
  Check(gnutls_x509_privkey_init(&key), "key");
  // The macro lets a curve be named where the function expects a number of bits.
  Check(gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA,
                                     GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
        "key");
  Check(gnutls_x509_crt_init(&crt), "certificate");
  unsigned char serial[8];
  Check(gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial), "serial");
  // Clearing the top bit keeps the serial a positive integer in its signed encoding: a first byte
  // of 0x9C becomes 0x1C.
  serial[0] &= 0x7F;
  const time_t now = time(nullptr);
  // Alternative names, basic constraints and key usage are extensions, which need version 3.
  Check(gnutls_x509_crt_set_version(crt, 3), "version");
  Check(gnutls_x509_crt_set_serial(crt, serial, sizeof serial), "serial");
  // Starting an hour in the past tolerates a clock that runs slightly behind.
  Check(gnutls_x509_crt_set_activation_time(crt, now - 3600), "time");
  Check(gnutls_x509_crt_set_expiration_time(crt, now + 24 * 3600), "time");
  Check(gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, Name.data(),
                                      static_cast<unsigned>(Name.size())),
        "name");
  for (const std::string& n : DNSNames)
    Check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, n.data(),
                                               static_cast<unsigned>(n.size()), GNUTLS_FSAN_APPEND),
          "name");
  for (const std::string& a : Addresses) {
    in_addr ip{};
    inet_pton(AF_INET, a.c_str(), &ip);
    Check(
        gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_IPADDRESS, &ip, 4, GNUTLS_FSAN_APPEND),
        "address");
  }
  Check(gnutls_x509_crt_set_key(crt, key), "key");
  // The -1 means that no path length limit is written.
  Check(gnutls_x509_crt_set_basic_constraints(crt, Authority ? 1 : 0, -1), "constraints");
  Check(gnutls_x509_crt_set_key_usage(
            crt, Authority ? GNUTLS_KEY_KEY_CERT_SIGN : GNUTLS_KEY_DIGITAL_SIGNATURE),
        "usage");
  if (Issuer) {
    gnutls_x509_crt_t issuer;
    gnutls_x509_privkey_t issuerKey;
    std::string c = Read(Issuer->CertFile), k = Read(Issuer->KeyFile);
    // The datums point into the strings without copying, so c and k have to live until both
    // imports are done.
    gnutls_datum_t cd{reinterpret_cast<unsigned char*>(c.data()), static_cast<unsigned>(c.size())};
    gnutls_datum_t kd{reinterpret_cast<unsigned char*>(k.data()), static_cast<unsigned>(k.size())};
    Check(gnutls_x509_crt_init(&issuer), "issuer");
    Check(gnutls_x509_crt_import(issuer, &cd, GNUTLS_X509_FMT_PEM), "issuer");
    Check(gnutls_x509_privkey_init(&issuerKey), "issuer key");
    Check(gnutls_x509_privkey_import(issuerKey, &kd, GNUTLS_X509_FMT_PEM), "issuer key");
    Check(gnutls_x509_crt_sign2(crt, issuer, issuerKey, GNUTLS_DIG_SHA256, 0), "signature");
    gnutls_x509_crt_deinit(issuer);
    gnutls_x509_privkey_deinit(issuerKey);
  } else {
    // Here the subject is its own issuer. Either way signing comes last, because the signature
    // covers the fields set above.
    Check(gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0), "signature");
  }
  gnutls_datum_t out{};
  Check(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_PEM, &out), "export");
  Write(CertPath, out);
  // The export allocates the buffer, so it is released with GnuTLS's own function before out is
  // used again.
  gnutls_free(out.data);
  Check(gnutls_x509_privkey_export2(key, GNUTLS_X509_FMT_PEM, &out), "export");
  Write(KeyPath, out);
  gnutls_free(out.data);
  gnutls_x509_crt_deinit(crt);
  gnutls_x509_privkey_deinit(key);
}

}  // namespace

TTestAuthority MakeAuthority(const std::string& Dir) {
  TTestAuthority a{Dir + "/ca.pem", Dir + "/ca-key.pem"};
  Make(a.CertFile, a.KeyFile, "Zorvik test authority", true, {}, {}, nullptr);
  return a;
}

std::pair<std::string, std::string> MakeServerCertificate(
    const std::string& Dir, const std::string& Name, const TTestAuthority& Authority,
    const std::vector<std::string>& DNSNames, const std::vector<std::string>& Addresses) {
  std::pair<std::string, std::string> files{Dir + "/" + Name + ".pem",
                                            Dir + "/" + Name + "-key.pem"};
  Make(files.first, files.second, Name, false, DNSNames, Addresses, &Authority);
  return files;
}

}  // namespace zv::test
