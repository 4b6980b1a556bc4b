#pragma once

// A stand-in for the ICQ HTTP gateway in tests. It answers plain HTTP/1.0 requests (absolute or
// origin-form URLs, so a client may reach it directly as its "proxy" or through a real HTTP
// proxy): /hello opens a session, /monitor answers with the gateway packets waiting for the
// session (type 5 with the data of the FLAP server the session logged in to, or what a test
// injects), /data takes the client's POSTs (type 3 login: connect to the named server; type 5:
// relay the frames there). One thread per request; every call is thread-safe.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zv::test {

class TGatewayFixture {
 public:
  // Port 0 picks a free port. AdvertisedHost is the gateway host named in the hello reply.
  explicit TGatewayFixture(std::uint16_t Port = 0, std::string AdvertisedHost = "127.0.0.1");
  ~TGatewayFixture();
  TGatewayFixture(const TGatewayFixture&) = delete;
  TGatewayFixture& operator=(const TGatewayFixture&) = delete;

  std::uint16_t Port() const { return PortValue; }

  struct TRequest {
    std::string Head;  // request line and header lines, as received
    std::string Body;
  };
  std::vector<TRequest> Requests() const;
  // The seq values of the POSTs, in arrival order.
  std::vector<int> PostSeqs() const;
  // Every gateway packet the client posted (length word included).
  std::vector<std::string> PostedPackets() const;
  int Sessions() const;

  // Raw gateway packets (length word included) for the next monitor answer of the newest
  // session, all in one body.
  void Inject(const std::string& Packets);
  // The next monitor answer is a type-7 packet.
  void RefuseNext();

  static std::string Packet(std::uint16_t Type, const std::string& Payload);

 private:
  struct TSession {
    std::string Id;  // 32 hex digits
    int Upstream = -1;
    std::string Pending;  // gateway packets for the next monitor answer
    bool Refuse = false;
    std::thread Reader;
  };
  void AcceptLoop();
  void Serve(int Fd);
  std::string Answer(const std::string& Method, const std::string& Path, const std::string& Body);
  TSession* Find(const std::string& Sid);
  void Login(TSession& S, const std::string& Host, std::uint16_t Port);

  std::string Advertised;
  int ListenFd = -1;
  std::uint16_t PortValue = 0;
  mutable std::mutex Mutex;
  std::condition_variable Cv;
  bool Stop = false;
  std::vector<TRequest> Log;
  std::vector<int> Seqs;
  std::vector<std::string> Posted;
  std::vector<std::unique_ptr<TSession>> SessionList;
  std::vector<std::thread> Workers;
  std::vector<int> OpenFds;  // connections being served, shut down when the fixture goes
  std::thread Acceptor;
};

}  // namespace zv::test
