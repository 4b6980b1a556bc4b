#pragma once

// The rendezvous proxy: two peers that cannot reach each other (both behind a NAT) both connect
// here and are joined into one pipe for their file transfer. The proposer asks for a session
// (CREATE with its screen name and the rendezvous cookie) and gets a pin and the proxy's address,
// which its proposal carries to the other side; that side joins with the pin and the cookie; the
// proxy says READY to both and from then on moves bytes, kernel to kernel (splice).
//
// Only for users signed on to this server from the address they connect from, and only between
// the two parties of a rendezvous the server relayed (TProxyGate); every session, wait and rate
// has its limit. The proxy runs on a thread of its own, so that a transfer never slows the
// server's loop.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zv::server {

struct TServerLimits;

// What the proxy may ask of the server, from its own thread.
class TProxyGate {
 public:
  // Sessions come and go (Address in network order).
  void SignedOn(std::uint32_t UIN, std::uint32_t Address);
  void SignedOff(std::uint32_t UIN, std::uint32_t Address);
  bool SignedOnFrom(std::uint32_t UIN, std::uint32_t Address) const;
  // A rendezvous relayed from one user to another (the last 4096, for ten minutes).
  void Proposed(const std::string& Cookie, std::uint32_t From, std::uint32_t To);
  // Whether A and B are the two parties of a rendezvous with this cookie (either way).
  bool Parties(const std::string& Cookie, std::uint32_t A, std::uint32_t B) const;

 private:
  struct TRendezvous {
    std::uint32_t From, To;
    std::int64_t Since;  // seconds of the steady clock
  };
  mutable std::mutex Mutex;
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> Sessions;  // (UIN, address): count
  std::multimap<std::string, TRendezvous> Rendezvous;
  std::deque<std::multimap<std::string, TRendezvous>::iterator> Order;  // oldest first
};

class TRendezvousProxy {
 public:
  // ListenFd: an open, non-blocking listener (the proxy owns it from now on).
  TRendezvousProxy(int ListenFd, const TServerLimits& Limits, const TProxyGate& Gate);
  ~TRendezvousProxy();
  TRendezvousProxy(const TRendezvousProxy&) = delete;
  TRendezvousProxy& operator=(const TRendezvousProxy&) = delete;

  // Runs on a thread of its own until Stop (or the destructor).
  void Start();
  void Stop();
  // Sessions joined and bytes moved so far (for the log and the tests).
  std::size_t PairsJoined() const { return FPairsJoined; }
  std::uint64_t BytesMoved() const { return FBytesMoved; }
  // The CPU time the proxy's thread has used, in seconds (0 before it runs).
  double CpuSeconds() const;

 private:
  struct TPeer;
  struct TPair;
  void Run();
  void Accept();
  void HandlePeer(TPeer& P, std::uint32_t Events);
  void Handshake(TPeer& P);
  void Create(TPeer& P, const std::string& Name, const std::string& Cookie);
  void Join(TPeer& P, const std::string& Name, std::uint16_t Pin, const std::string& Cookie);
  void Pump(TPair& Pair);
  void Watch(TPeer& P, std::uint32_t Events);
  void Refuse(TPeer& P, std::uint16_t Code);
  void ClosePeer(TPeer& P);
  void ClosePair(TPair& Pair);
  void Tick();
  std::size_t PairsOf(std::uint32_t UIN) const;

  const TServerLimits& Limits;
  const TProxyGate& Gate;
  int ListenFd;
  int Epoll = -1;
  int WakeFd = -1;
  std::atomic<bool> Stopping{false};
  std::thread Thread;
  std::map<int, std::unique_ptr<TPeer>> Peers;            // by descriptor
  std::map<std::uint64_t, std::unique_ptr<TPair>> Pairs;  // by number
  std::uint64_t NextPair = 1;
  std::atomic<std::size_t> FPairsJoined{0};
  std::atomic<std::uint64_t> FBytesMoved{0};
};

}  // namespace zv::server
