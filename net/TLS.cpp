/*
 * Runs TLS sessions over a descriptor the caller supplies, and makes and identifies the
 * certificates they use. Client or Server builds a channel, Handshake is repeated until it reports
 * Done or Failed, and then Send and Recv carry data until Bye. On the client side a completed
 * handshake still has to pass CheckServer, which asks the authorities first, then the pinned
 * fingerprint, then the first-use rule. GnuTLS results are turned into a few return values, with
 * the text of a failure in Error. Fingerprints from the wire and from files are built by the same
 * function, so they can be compared as strings.
 */
#include "net/TLS.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zv {
namespace {

// The session is kept as a void pointer so that the header needs no GnuTLS types.
gnutls_session_t S(void* P) { return static_cast<gnutls_session_t>(P); }

// The bytes AB 0C become "AB:0C". The upper-case form matters, because pins are compared as plain
// strings.
std::string Hex(const unsigned char* Data, std::size_t Len) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < Len; ++i) {
    if (i) out += ':';
    out += digits[Data[i] >> 4];
    out += digits[Data[i] & 15];
  }
  return out;
}

// inet_pton takes numeric addresses only, so no name look-up happens here.
bool IsAddress(const std::string& Name) {
  in_addr a{};
  in6_addr b{};
  return inet_pton(AF_INET, Name.c_str(), &a) == 1 || inet_pton(AF_INET6, Name.c_str(), &b) == 1;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Writes Text to Path readable by the owner alone (Mode) or by all.
bool WriteFile(const std::string& Path, const std::string& Text, mode_t Mode) {
  int fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, Mode);
  if (fd < 0) return false;
  // The mode given to open counts only for a new file and is reduced by the umask. This sets it
  // for an existing file too, before the text is written.
  fchmod(fd, Mode);
  bool ok = write(fd, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
  // close stands first so that the descriptor is released even after a failed write.
  return close(fd) == 0 && ok;
}

// What a client trusts, loaded once per process and file (the system's store takes long to
// read): the system's authorities, and those of CAFile as it is now.
std::shared_ptr<void> ClientCredentials(const std::string& CAFile, std::string& Error) {
  static std::mutex lock;
  static std::map<std::string, std::shared_ptr<void>> cache;
  std::string key = CAFile;
  struct stat st {};
  // Time and size make a changed file a new key, such as "ca.pem|100.5|1200", so new connections
  // load it afresh. Channels using the older credentials keep them.
  if (!CAFile.empty() && stat(CAFile.c_str(), &st) == 0)
    key += '|' + std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec) +
           '|' + std::to_string(st.st_size);
  // Held during loading as well, so threads starting together do not read the system's store
  // twice.
  std::lock_guard<std::mutex> guard(lock);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  gnutls_certificate_credentials_t cred;
  if (gnutls_certificate_allocate_credentials(&cred) < 0) {
    Error = "no memory for the TLS credentials";
    return nullptr;
  }
  // Takes ownership at once, so that the error return below also frees the credentials.
  std::shared_ptr<void> shared(cred, [](void* C) {
    gnutls_certificate_free_credentials(static_cast<gnutls_certificate_credentials_t>(C));
  });
  gnutls_certificate_set_x509_system_trust(cred);  // none found is no error: pins still work
  // The call returns the number of certificates read, so 0, a file with none in it, is a failure
  // too.
  if (!CAFile.empty() &&
      gnutls_certificate_set_x509_trust_file(cred, CAFile.c_str(), GNUTLS_X509_FMT_PEM) <= 0) {
    Error = "cannot read the certificates of " + CAFile;
    return nullptr;
  }
  // Only a complete load is cached; after a failure the next client tries again.
  cache[key] = shared;
  return shared;
}

}  // namespace

// ---- Server credentials ----------------------------------------------------------------------

TTLSServerCredentials::TTLSServerCredentials(const std::string& CertFile,
                                             const std::string& KeyFile) {
  gnutls_certificate_credentials_t cred;
  if (gnutls_certificate_allocate_credentials(&cred) < 0) {
    Error = "no memory for the TLS credentials";
    return;
  }
  // Stored before the files are loaded, so the destructor frees it even when they fail. Whether
  // the key pair is usable is therefore told by Error, not by Cred.
  Cred = cred;
  int r = gnutls_certificate_set_x509_key_file(cred, CertFile.c_str(), KeyFile.c_str(),
                                               GNUTLS_X509_FMT_PEM);
  if (r < 0) Error = "cannot use " + CertFile + " and " + KeyFile + ": " + gnutls_strerror(r);
}

TTLSServerCredentials::~TTLSServerCredentials() {
  if (Cred)
    gnutls_certificate_free_credentials(static_cast<gnutls_certificate_credentials_t>(Cred));
}

// ---- Channels ----------------------------------------------------------------------------------

std::unique_ptr<TTLSChannel> TTLSChannel::Client(int Fd, const TTLSClientConfig& Config,
                                                 std::string& Error) {
  // The constructor is private, which rules out make_unique.
  std::unique_ptr<TTLSChannel> c(new TTLSChannel);
  c->IsClient = true;
  c->Config = Config;
  c->ClientCred = ClientCredentials(Config.CAFile, Error);
  if (!c->ClientCred) return nullptr;
  gnutls_session_t s;
  if (gnutls_init(&s, GNUTLS_CLIENT | GNUTLS_NONBLOCK | GNUTLS_NO_SIGNAL) < 0) {
    Error = "cannot start a TLS session";
    return nullptr;
  }
  // From here the channel owns the session, and its destructor ends it.
  c->Session = s;
  gnutls_set_default_priority(s);
  // The session keeps a pointer to the credentials, not a copy. ClientCred holds them alive until
  // the destructor has ended the session.
  gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, c->ClientCred.get());
  // The server name extension carries host names, not numeric addresses. An address is still
  // checked against the certificate in CheckServer.
  if (!Config.ServerName.empty() && !IsAddress(Config.ServerName))
    gnutls_server_name_set(s, GNUTLS_NAME_DNS, Config.ServerName.data(), Config.ServerName.size());
  gnutls_transport_set_int(s, Fd);
  return c;
}

std::unique_ptr<TTLSChannel> TTLSChannel::Server(int Fd, const TTLSServerCredentials& Credentials,
                                                 std::string& Error) {
  std::unique_ptr<TTLSChannel> c(new TTLSChannel);
  gnutls_session_t s;
  if (!Credentials.Cred ||
      gnutls_init(&s, GNUTLS_SERVER | GNUTLS_NONBLOCK | GNUTLS_NO_SIGNAL) < 0) {
    Error = "cannot start a TLS session";
    return nullptr;
  }
  c->Session = s;
  gnutls_set_default_priority(s);
  // Only the pointer is kept here, so the server's credentials must outlive the channels made from
  // them.
  gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, Credentials.Cred);
  // Clients are not asked for a certificate.
  gnutls_certificate_server_set_request(s, GNUTLS_CERT_IGNORE);
  gnutls_transport_set_int(s, Fd);
  return c;
}

TTLSChannel::~TTLSChannel() {
  // Ends the session alone; the descriptor stays open and belongs to the caller.
  if (Session) gnutls_deinit(S(Session));
}

TTLSChannel::TStep TTLSChannel::Handshake() {
  int r = gnutls_handshake(S(Session));
  if (r == GNUTLS_E_AGAIN || r == GNUTLS_E_INTERRUPTED) return TStep::Again;
  if (r < 0) {
    if (gnutls_error_is_fatal(r) == 0) return TStep::Again;  // a warning alert
    Error = std::string("TLS handshake failed: ") + gnutls_strerror(r);
    return TStep::Failed;
  }
  // GnuTLS finishes the handshake without judging the certificate, so a client's result depends on
  // this check. CheckServer leaves the reason in Error.
  if (IsClient && !CheckServer()) return TStep::Failed;
  return TStep::Done;
}

bool TTLSChannel::CheckServer() {
  unsigned count = 0;
  const gnutls_datum_t* chain = gnutls_certificate_get_peers(S(Session), &count);
  if (!chain || count == 0) {
    Error = "the server sent no certificate";
    return false;
  }
  // The first certificate of the chain is the server's own. The fingerprint is taken before any
  // verdict, because the messages below and an owner storing it after first use need it.
  Fingerprint = CertificateFingerprint(
      std::string(reinterpret_cast<const char*>(chain[0].data), chain[0].size));
  unsigned status = 0;
  // With no name configured, the null pointer leaves the name out of the check.
  const char* name = Config.ServerName.empty() ? nullptr : Config.ServerName.c_str();
  // A negative result means the check could not be carried out; the verdict on the certificate
  // comes in status.
  if (gnutls_certificate_verify_peers3(S(Session), name, &status) < 0) {
    Error = "the server's certificate cannot be checked";
    return false;
  }
  // The pin is not consulted here, so a server that renews a certificate from an authority is
  // accepted even if an older pin is stored.
  if (status == 0) return true;  // an authority vouches for it, for this name
  if ((status & GNUTLS_CERT_SIGNER_NOT_FOUND) == 0) {
    // Vouched for, but not for this name, or expired, revoked...
    gnutls_datum_t text{};
    gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &text, 0);
    Error = "the server's certificate is not valid for " + Config.ServerName + ": " +
            std::string(reinterpret_cast<const char*>(text.data), text.size);
    // GnuTLS allocated the text, so it is released with gnutls_free after being copied into Error.
    gnutls_free(text.data);
    return false;
  }
  // No authority: the fingerprint decides.
  if (!Config.Pin.empty()) {
    // A stored pin settles the matter either way: a mismatch does not fall through to the
    // first-use rule.
    if (Fingerprint == Config.Pin) return true;
    Error = "the server's certificate has changed: its fingerprint is " + Fingerprint +
            ", the one trusted before is " + Config.Pin;
    return false;
  }
  if (Config.TrustFirstUse) {
    FirstUse = true;
    return true;
  }
  Error = "the server's certificate is not signed by a trusted authority (fingerprint " +
          Fingerprint + ")";
  return false;
}

// Direction 1 means that GnuTLS was interrupted while writing, so the socket must become writable
// before the call is repeated.
bool TTLSChannel::WantsWrite() const { return gnutls_record_get_direction(S(Session)) == 1; }

ssize_t TTLSChannel::Recv(void* Data, std::size_t Len) {
  ssize_t r = gnutls_record_recv(S(Session), Data, Len);
  if (r >= 0) return r;
  // A request to renegotiate is not acted on and is reported like a read that would block.
  if (r == GNUTLS_E_AGAIN || r == GNUTLS_E_INTERRUPTED || r == GNUTLS_E_REHANDSHAKE) return -1;
  if (r == GNUTLS_E_PREMATURE_TERMINATION) return 0;  // closed without the notice
  Error = std::string("TLS: ") + gnutls_strerror(static_cast<int>(r));
  return -2;
}

// These bytes have already left the socket, so polling it would not announce them. Reading 4096
// bytes of a 16384-byte record leaves 12288 here.
bool TTLSChannel::Pending() const { return gnutls_record_check_pending(S(Session)) > 0; }

ssize_t TTLSChannel::Send(const void* Data, std::size_t Len) {
  ssize_t r;
  // GnuTLS still holds the interrupted record, and a null pointer with length 0 tells it to go on
  // with that one. Data and Len are ignored in this call.
  if (SendPending) {
    r = gnutls_record_send(S(Session), nullptr, 0);
  } else {
    if (Len > 16384) Len = 16384;
    r = gnutls_record_send(S(Session), Data, Len);
  }
  if (r == GNUTLS_E_AGAIN || r == GNUTLS_E_INTERRUPTED) {
    // Remembers the size of the held record. Of 40000 bytes 16384 are tried; if that blocks, the
    // caller gets -1 now and 16384 once a later call completes it. A second block leaves the count
    // alone.
    if (!SendPending) SendPending = Len;
    return -1;
  }
  if (r < 0) {
    Error = std::string("TLS: ") + gnutls_strerror(static_cast<int>(r));
    return -2;
  }
  if (SendPending) {
    r = static_cast<ssize_t>(SendPending);
    SendPending = 0;
  }
  return r;
}

// Closes the sending direction without waiting for the peer's own notice, and the result is
// dropped.
void TTLSChannel::Bye() { gnutls_bye(S(Session), GNUTLS_SHUT_WR); }

std::string TTLSChannel::ServerName() const {
  char name[256];
  std::size_t size = sizeof name;
  unsigned type = 0;
  // A name too long for the buffer makes the call fail and so counts as no name.
  if (gnutls_server_name_get(S(Session), name, &size, &type, 0) < 0 || type != GNUTLS_NAME_DNS)
    return {};
  std::string out(name, strnlen(name, std::min(size, sizeof name)));
  // The text is chosen by the client, so it must fit the length of a DNS name and hold letters,
  // digits, dots and hyphens alone. A name such as "a_b" gives an empty result.
  if (out.empty() || out.size() > 253 ||
      out.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") !=
          std::string::npos)
    return {};
  return out;
}

// ---- Certificates ------------------------------------------------------------------------------

std::string CertificateFingerprint(const std::string& Der) {
  unsigned char digest[32];
  std::size_t size = sizeof digest;
  // The const_cast only satisfies the structure's type; the data is read, not changed.
  gnutls_datum_t d{reinterpret_cast<unsigned char*>(const_cast<char*>(Der.data())),
                   static_cast<unsigned>(Der.size())};
  if (gnutls_fingerprint(GNUTLS_DIG_SHA256, &d, digest, &size) < 0) return {};
  return Hex(digest, size);
}

std::string FileFingerprint(const std::string& CertFile) {
  std::string pem = ReadFile(CertFile);
  if (pem.empty()) return {};
  gnutls_x509_crt_t crt;
  if (gnutls_x509_crt_init(&crt) < 0) return {};
  gnutls_datum_t in{reinterpret_cast<unsigned char*>(pem.data()),
                    static_cast<unsigned>(pem.size())};
  std::string out;
  gnutls_datum_t der{};
  // PEM is turned into DER first, because the fingerprint covers the DER bytes, as it does for the
  // certificate received in CheckServer.
  if (gnutls_x509_crt_import(crt, &in, GNUTLS_X509_FMT_PEM) >= 0 &&
      gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_DER, &der) >= 0) {
    out = CertificateFingerprint(std::string(reinterpret_cast<const char*>(der.data), der.size));
    gnutls_free(der.data);
  }
  gnutls_x509_crt_deinit(crt);
  return out;
}

std::string WriteSelfSigned(const std::string& CertFile, const std::string& KeyFile,
                            const std::string& CommonName) {
  gnutls_x509_privkey_t key = nullptr;
  gnutls_x509_crt_t crt = nullptr;
  std::string error;
  // Keeps the first failure. Later steps may still run, but they cannot replace its message.
  auto check = [&](int R, const char* What) {
    if (R < 0 && error.empty()) error = std::string(What) + ": " + gnutls_strerror(R);
    return R >= 0;
  };
  gnutls_datum_t keyPem{}, certPem{};
  // The chain stops at the first failure, so the block runs only with a key and a certificate
  // object in hand.
  if (check(gnutls_x509_privkey_init(&key), "key") &&
      check(gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA,
                                         GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
            "key") &&
      check(gnutls_x509_crt_init(&crt), "certificate")) {
    unsigned char serial[16];
    gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial);
    // A serial number must be positive, and the top bit of its first byte is the sign: 0xF3
    // becomes 0x73.
    serial[0] &= 0x7F;
    const time_t now = time(nullptr);
    check(gnutls_x509_crt_set_version(crt, 3), "version");
    check(gnutls_x509_crt_set_serial(crt, serial, sizeof serial), "serial");
    // Starting an hour back lets a peer whose clock is somewhat slow accept the new certificate.
    check(gnutls_x509_crt_set_activation_time(crt, now - 3600), "time");
    check(gnutls_x509_crt_set_expiration_time(crt, now + 10L * 365 * 24 * 3600), "time");
    check(gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, CommonName.data(),
                                        static_cast<unsigned>(CommonName.size())),
          "name");
    const unsigned char loopback4[4] = {127, 0, 0, 1};
    check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, "localhost", 9,
                                               GNUTLS_FSAN_APPEND),
          "names");
    // An address entry takes the four raw bytes, not the dotted text.
    check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_IPADDRESS, loopback4, 4,
                                               GNUTLS_FSAN_APPEND),
          "names");
    // Leaves out a second "localhost" entry, and numeric addresses, which do not belong in a DNS
    // entry.
    if (CommonName != "localhost" && !IsAddress(CommonName))
      check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, CommonName.data(),
                                                 static_cast<unsigned>(CommonName.size()),
                                                 GNUTLS_FSAN_APPEND),
            "names");
    check(gnutls_x509_crt_set_key(crt, key), "key");
    check(gnutls_x509_crt_set_basic_constraints(crt, 0, -1), "constraints");
    // No key-usage extension, as browsers' self-signed certificates are made: NSS (Firefox,
    // Pidgin) refuses a self-signed certificate whose key usage lacks keyCertSign outright,
    // without asking its user whether to trust it.
    check(gnutls_x509_crt_set_key_purpose_oid(crt, GNUTLS_KP_TLS_WWW_SERVER, 0), "purpose");
    // The certificate is its own issuer. Signing follows the setters because the signature covers
    // the fields they fill in.
    check(gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0), "signature");
    check(gnutls_x509_privkey_export2(key, GNUTLS_X509_FMT_PEM, &keyPem), "key export");
    check(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_PEM, &certPem), "certificate export");
  }
  // Neither file is touched unless the steps above succeeded. The key goes first, so if it cannot
  // be written, the certificate file stays as it was.
  if (error.empty()) {
    if (!WriteFile(KeyFile, std::string(reinterpret_cast<char*>(keyPem.data), keyPem.size), 0600))
      error = "cannot write " + KeyFile;
    else if (!WriteFile(CertFile, std::string(reinterpret_cast<char*>(certPem.data), certPem.size),
                        0644))
      error = "cannot write " + CertFile;
  }
  // Both structures start out zeroed, so freeing them is harmless when the export was not reached.
  gnutls_free(keyPem.data);
  gnutls_free(certPem.data);
  if (crt) gnutls_x509_crt_deinit(crt);
  if (key) gnutls_x509_privkey_deinit(key);
  return error;
}

}  // namespace zv
