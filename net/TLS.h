#pragma once

// TLS over a connected non-blocking socket, with GnuTLS: the client's side (checking the
// server's certificate against the system's trust store and the host name, or against a
// fingerprint trusted on first use) and the server's side (a certificate and key from files).
// A channel is used by one thread at a time; none of its calls blocks.

#include <cstddef>
#include <memory>
#include <string>

#include <sys/types.h>

namespace zv {

// What a client trusts.
struct TTLSClientConfig {
  std::string ServerName;  // the name or address the certificate must be made out to
  std::string CAFile;      // certificates trusted besides the system's (PEM); may be empty
  // The SHA-256 fingerprint ("AB:CD:...") kept for this server from its first use. A certificate
  // no authority vouches for is taken when it has this fingerprint, refused when it has another,
  // and, with none kept, taken on first use when TrustFirstUse is set.
  std::string Pin;
  bool TrustFirstUse = true;
};

// A server's certificate and key, loaded once and shared by its connections.
class TTLSServerCredentials {
 public:
  // Empty Error when both files load and match.
  TTLSServerCredentials(const std::string& CertFile, const std::string& KeyFile);
  ~TTLSServerCredentials();
  TTLSServerCredentials(const TTLSServerCredentials&) = delete;
  TTLSServerCredentials& operator=(const TTLSServerCredentials&) = delete;
  std::string Error;

 private:
  friend class TTLSChannel;
  void* Cred = nullptr;
};

class TTLSChannel {
 public:
  enum class TStep { Done, Again, Failed };

  // Nullptr, with Error set, when the session cannot be set up.
  static std::unique_ptr<TTLSChannel> Client(int Fd, const TTLSClientConfig& Config,
                                             std::string& Error);
  static std::unique_ptr<TTLSChannel> Server(int Fd, const TTLSServerCredentials& Credentials,
                                             std::string& Error);
  ~TTLSChannel();
  TTLSChannel(const TTLSChannel&) = delete;
  TTLSChannel& operator=(const TTLSChannel&) = delete;

  // One step of the handshake; Again: wait until the socket is writable (WantsWrite) or
  // readable, then step again. A client's handshake checks the certificate before Done.
  TStep Handshake();
  bool WantsWrite() const;
  // Received application bytes: above 0 bytes, 0 the peer closed, -1 would block, -2 failed.
  ssize_t Recv(void* Data, std::size_t Len);
  // Decrypted bytes wait inside: read on without waiting for the socket.
  bool Pending() const;
  // Sends up to one record of Data: the bytes taken (above 0), -1 would block (call again with
  // the same bytes), -2 failed.
  ssize_t Send(const void* Data, std::size_t Len);
  // Sends the close notice, as far as the socket takes it at once.
  void Bye();
  // Server side, after the handshake: the host name the client asked for (SNI), when it is a
  // plain DNS name; empty otherwise.
  std::string ServerName() const;

  std::string Error;
  // The server's certificate (client side, after the handshake).
  std::string Fingerprint;
  bool FirstUse = false;  // taken on first use: the owner keeps Fingerprint

 private:
  TTLSChannel() = default;
  bool CheckServer();

  void* Session = nullptr;
  std::shared_ptr<void> ClientCred;  // shared by the clients that trust the same
  TTLSClientConfig Config;
  bool IsClient = false;
  std::size_t SendPending = 0;  // bytes of a record that would block, to be sent again
};

// The SHA-256 fingerprint of a DER certificate as "AB:CD:...".
std::string CertificateFingerprint(const std::string& Der);
// Writes a self-signed certificate and its key (PEM, the key readable by the owner alone) for
// the names and addresses given; empty on success, else what failed.
std::string WriteSelfSigned(const std::string& CertFile, const std::string& KeyFile,
                            const std::string& CommonName);
// The fingerprint of the first certificate of a PEM file; empty when it cannot be read.
std::string FileFingerprint(const std::string& CertFile);

}  // namespace zv
