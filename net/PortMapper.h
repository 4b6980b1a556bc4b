#pragma once

// Port mapping on the home router: asks the router to forward a TCP port of its public address
// to a port this machine listens on, so that peers on the internet can reach us. NAT-PMP
// (libnatpmp) is asked first, UPnP IGD (miniupnpc) next. Both talk to the router on the local
// network only, and both block for up to a few seconds: every request runs on a thread of the
// mapper's own, and each answer comes back to the main thread.
//
// Mappings are leased: NAT-PMP's for an hour and renewed at the half, UPnP's for an hour (or
// for ever where the router grants no lease) and renewed too. Unmap removes one; the destructor
// removes all that are left, waiting a few seconds at most.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zv {

struct TPortMapResult {
  bool Mapped = false;
  std::uint16_t InternalPort = 0;
  std::uint16_t ExternalPort = 0;
  std::uint32_t ExternalIP = 0;  // host order; 0 when the router did not say
  std::string Method;            // "NAT-PMP" or "UPnP"
  std::string Why;               // when not mapped: what the routers answered
};

class TPortMapper {
 public:
  TPortMapper();
  ~TPortMapper();
  TPortMapper(const TPortMapper&) = delete;
  TPortMapper& operator=(const TPortMapper&) = delete;

  // Maps TCP Port (the same port outside where the router grants it). Done runs on the main
  // thread with the answer, unless Owner was forgotten first.
  void Map(std::uint16_t Port, const void* Owner, std::function<void(const TPortMapResult&)> Done);
  // Removes the mapping of Port (asynchronously).
  void Unmap(std::uint16_t Port);
  // Owner's answers that have not run are dropped, and no later one comes.
  void Forget(const void* Owner);
  // Every mapping goes (asynchronously).
  void UnmapAll();

  // Where the routers are looked for; tests point these at a router of their own. Empty: the
  // default gateway (NAT-PMP) and SSDP multicast on every interface (UPnP).
  std::string Gateway;
  // How long NAT-PMP and UPnP discovery may take each, in milliseconds.
  int NatPmpWaitMs = 1500;
  int UpnpDiscoverMs = 2000;

 private:
  struct TJob {
    enum { Map, Unmap, UnmapAll, Renew } Kind;
    std::uint16_t Port = 0;
    const void* Owner = nullptr;
    std::function<void(const TPortMapResult&)> Done;
  };
  struct TMapping {
    TPortMapResult Result;
    std::chrono::steady_clock::time_point Renew;
  };
  void Run();
  TPortMapResult DoMap(std::uint16_t Port, std::uint16_t WantExternal);
  void DoUnmap(const TMapping& M);
  bool NatPmp(std::uint16_t Port, std::uint16_t External, int Lifetime, TPortMapResult& R);
  bool Upnp(std::uint16_t Port, std::uint16_t External, TPortMapResult& R, bool Remove);
  void Push(TJob Job);

  std::mutex Lock;
  std::condition_variable Wake;
  std::deque<TJob> Jobs;
  bool Stopping = false;
  std::map<std::uint16_t, TMapping> Mappings;  // the worker's own
  struct TUpnp;
  std::unique_ptr<TUpnp> UpnpState;  // the worker's own: the router found, once
  bool UpnpLooked = false;
  std::string Preferred, LastFailure;  // the worker's own
  std::chrono::steady_clock::time_point QuietUntil;
  std::thread Worker;
};

}  // namespace zv
