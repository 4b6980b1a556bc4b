/*
 * Runs port-mapping requests one after another on a worker thread, so that slow routers do not
 * hold up the main thread. Public calls only queue a job; Run takes it, DoMap tries the two
 * protocols in turn, and the answer is posted back under the owner's tag. Lock guards Jobs and
 * Stopping and is released while a router is being asked. The worker reads Gateway and the two
 * wait times without it, so they must be set before the first job is queued.
 */
#include "net/PortMapper.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>
#include <natpmp.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <sys/select.h>

#include "platform/MainThread.h"

namespace zv {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int LeaseSeconds = 3600;
constexpr const char* Description = "Zorvik ICQ";

}  // namespace

struct TPortMapper::TUpnp {
  UPNPUrls Urls{};
  IGDdatas Data{};
  char LanAddress[64] = {};
  // UPNP_GetValidIGD allocates the strings in Urls, so they are freed with the state, also when
  // the search result is rejected.
  ~TUpnp() { FreeUPNPUrls(&Urls); }
};

// Worker is the last member declared, so the queue, the lock and the rest exist before Run can
// touch them.
TPortMapper::TPortMapper() : Worker([this] { Run(); }) {}

TPortMapper::~TPortMapper() {
  {
    std::lock_guard<std::mutex> guard(Lock);
    Stopping = true;
    Jobs.clear();
  }
  Wake.notify_all();
  Worker.join();
  CancelHandOffs(this);
}

void TPortMapper::Push(TJob Job) {
  {
    std::lock_guard<std::mutex> guard(Lock);
    // A job pushed during shutdown is dropped, and its Done does not run.
    if (Stopping) return;
    Jobs.push_back(std::move(Job));
  }
  Wake.notify_all();
}

void TPortMapper::Map(std::uint16_t Port, const void* Owner,
                      std::function<void(const TPortMapResult&)> Done) {
  Push({TJob::Map, Port, Owner, std::move(Done)});
}

void TPortMapper::Unmap(std::uint16_t Port) { Push({TJob::Unmap, Port, nullptr, nullptr}); }

void TPortMapper::UnmapAll() { Push({TJob::UnmapAll, 0, nullptr, nullptr}); }

void TPortMapper::Forget(const void* Owner) {
  std::lock_guard<std::mutex> guard(Lock);
  // A queued request keeps its place: the port still gets mapped, only the answer is left out.
  for (TJob& j : Jobs)
    if (j.Owner == Owner) j.Done = nullptr;
  // An answer already handed over waits under the owner's tag.
  CancelHandOffs(Owner);
}

void TPortMapper::Run() {
  std::unique_lock<std::mutex> guard(Lock);
  for (;;) {
    if (Stopping) break;
    if (Jobs.empty()) {
      // Sleeps until the earliest renewal, or without limit when nothing is mapped. A job that
      // arrives meanwhile goes first; the overdue renewal follows once the queue is empty, as the
      // wait then times out at once. The loop tests everything again after waking, so a spurious
      // wake-up does nothing.
      Clock::time_point next = Clock::time_point::max();
      for (const auto& [port, m] : Mappings) next = std::min(next, m.Renew);
      if (next == Clock::time_point::max())
        Wake.wait(guard);
      else if (Wake.wait_until(guard, next) == std::cv_status::timeout && Jobs.empty())
        Jobs.push_back({TJob::Renew, 0, nullptr, nullptr});
      continue;
    }
    TJob job = std::move(Jobs.front());
    Jobs.pop_front();
    guard.unlock();
    switch (job.Kind) {
      case TJob::Map: {
        TPortMapResult r = DoMap(job.Port, job.Port);
        guard.lock();
        if (r.Mapped)
          Mappings[job.Port] = {r, Clock::now() + std::chrono::seconds(LeaseSeconds / 2)};
        // Posted under the lock: Forget, which takes it, then cancels what was posted.
        if (job.Done && !Stopping) Post([done = std::move(job.Done), r] { done(r); }, job.Owner);
        guard.unlock();
        break;
      }
      case TJob::Unmap: {
        auto it = Mappings.find(job.Port);
        if (it != Mappings.end()) {
          DoUnmap(it->second);
          Mappings.erase(it);
        }
        break;
      }
      case TJob::UnmapAll:
        for (const auto& [port, m] : Mappings) DoUnmap(m);
        Mappings.clear();
        break;
      case TJob::Renew: {
        // Asks for the external port already held, so that peers can keep using it. A failed
        // renewal keeps the old result and is tried again after 60 seconds, while about half the
        // lease is left. During the quiet period that DoMap starts after a failure, such a retry
        // returns the stored reason without asking the router.
        const Clock::time_point now = Clock::now();
        for (auto& [port, m] : Mappings) {
          if (m.Renew > now) continue;
          TPortMapResult r = DoMap(port, m.Result.ExternalPort);
          m.Renew = now + std::chrono::seconds(r.Mapped ? LeaseSeconds / 2 : 60);
          if (r.Mapped) m.Result = r;
        }
        break;
      }
    }
    guard.lock();
  }
  // Leaving: nothing stays mapped on the router.
  guard.unlock();
  for (const auto& [port, m] : Mappings) DoUnmap(m);
  Mappings.clear();
}

// The protocol that answered last is asked first; when neither answered, neither is asked again
// for a while (each costs seconds of waiting).
TPortMapResult TPortMapper::DoMap(std::uint16_t Port, std::uint16_t WantExternal) {
  TPortMapResult r;
  r.InternalPort = Port;
  if (!LastFailure.empty() && Clock::now() < QuietUntil) {
    r.Why = LastFailure;
    return r;
  }
  std::string pmp, upnp;
  const bool upnpFirst = Preferred == "UPnP";
  for (int round = 0; round < 2; ++round) {
    // With UPnP preferred, round 0 compares true with true and picks UPnP, and round 1 picks
    // NAT-PMP. With any other preference both comparisons turn round, so NAT-PMP goes first.
    const bool useUpnp = (round == 0) == upnpFirst;
    if (useUpnp ? Upnp(Port, WantExternal, r, false)
                : NatPmp(Port, WantExternal, LeaseSeconds, r)) {
      Preferred = r.Method;
      LastFailure.clear();
      return r;
    }
    (useUpnp ? upnp : pmp) = r.Why;
  }
  r.Why = LastFailure = "NAT-PMP: " + pmp + "; UPnP: " + upnp;
  QuietUntil = Clock::now() + std::chrono::minutes(5);
  return r;
}

void TPortMapper::DoUnmap(const TMapping& M) {
  // A mapping is removed through the protocol that made it, without regard to the quiet period.
  // The copy only takes the output that both calls write.
  TPortMapResult r = M.Result;
  if (M.Result.Method == "NAT-PMP")
    NatPmp(M.Result.InternalPort, 0, 0, r);
  else
    Upnp(M.Result.InternalPort, M.Result.ExternalPort, r, true);
}

// One NAT-PMP request (Lifetime 0 removes) and the public address, bounded by NatPmpWaitMs.
bool TPortMapper::NatPmp(std::uint16_t Port, std::uint16_t External, int Lifetime,
                         TPortMapResult& R) {
  natpmp_t n{};
  in_addr_t gateway = 0;
  const bool forced = !Gateway.empty();
  if (forced && inet_pton(AF_INET, Gateway.c_str(), &gateway) != 1) {
    R.Why = "the router's address is not IPv4";
    return false;
  }
  if (initnatpmp(&n, forced ? 1 : 0, gateway) < 0) {
    R.Why = "no default gateway";
    return false;
  }
  // One deadline covers both requests below, so the address query and the mapping share
  // NatPmpWaitMs.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(NatPmpWaitMs);
  auto answer = [&](natpmpresp_t& Response) {
    for (;;) {
      const auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) return NATPMP_TRYAGAIN;
      fd_set fds;
      FD_ZERO(&fds);
      FD_SET(n.s, &fds);
      timeval tv{};
      getnatpmprequesttimeout(&n, &tv);
      const auto leftUs = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
      const long long wantUs = static_cast<long long>(tv.tv_sec) * 1000000 + tv.tv_usec;
      // Waits for the library's next resend time or the deadline, whichever is nearer, but at
      // least 1 ms so the loop does not spin. With a resend due in 250 ms and 100 ms left, it
      // waits 100 ms.
      const long long waitUs = std::max<long long>(1000, std::min<long long>(wantUs, leftUs));
      tv.tv_sec = static_cast<time_t>(waitUs / 1000000);
      tv.tv_usec = static_cast<suseconds_t>(waitUs % 1000000);
      select(n.s + 1, &fds, nullptr, nullptr, &tv);
      const int got = readnatpmpresponseorretry(&n, &Response);
      if (got != NATPMP_TRYAGAIN) return got;
    }
  };
  natpmpresp_t response{};
  bool ok = false;
  // A removal needs no public address, so it skips this request.
  if (Lifetime > 0) {
    if (sendpublicaddressrequest(&n) < 0 || answer(response) < 0) {
      R.Why = "the router does not answer";
      closenatpmp(&n);
      return false;
    }
    R.ExternalIP = ntohl(response.pnu.publicaddress.addr.s_addr);
  }
  // External is only a wish: the router may grant another port, so the result is read from its
  // answer.
  if (sendnewportmappingrequest(&n, NATPMP_PROTOCOL_TCP, Port, External, Lifetime) >= 0) {
    const int got = answer(response);
    if (got >= 0) {
      ok = true;
      R.ExternalPort = response.pnu.newportmapping.mappedpublicport;
    } else {
      R.Why = got == NATPMP_TRYAGAIN ? "the router does not answer"
                                     : "the router refused (" + std::to_string(got) + ")";
    }
  } else {
    R.Why = "the request cannot be sent";
  }
  closenatpmp(&n);
  if (ok) {
    R.Mapped = true;
    R.Method = "NAT-PMP";
  }
  return ok;
}

// The router is looked for once; a mapping (or its removal) is one SOAP request to it.
bool TPortMapper::Upnp(std::uint16_t Port, std::uint16_t External, TPortMapResult& R, bool Remove) {
  // Discovery blocks for up to UpnpDiscoverMs, so a router once found is kept for later calls;
  // after a failure the next call searches again.
  if (!UpnpLooked) {
    UpnpLooked = true;
    int error = 0;
    UPNPDev* devices =
        upnpDiscover(UpnpDiscoverMs, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
    if (devices) {
      auto state = std::make_unique<TUpnp>();
      const int found = UPNP_GetValidIGD(devices, &state->Urls, &state->Data, state->LanAddress,
                                         sizeof(state->LanAddress));
      freeUPNPDevlist(devices);
      if (found == 1 || found == 2) UpnpState = std::move(state);
    }
  }
  if (!UpnpState) {
    R.Why = "no router answers";
    UpnpLooked = false;  // it may answer next time
    return false;
  }
  const char* control = UpnpState->Urls.controlURL;
  const char* service = UpnpState->Data.first.servicetype;
  // UPnP identifies a mapping by its external port, so a removal must pass the port that was
  // granted. Zero stands for the same port as inside.
  const std::string external = std::to_string(External ? External : Port);
  if (Remove)
    return UPNP_DeletePortMapping(control, service, external.c_str(), "TCP", nullptr) ==
           UPNPCOMMAND_SUCCESS;
  const std::string internal = std::to_string(Port);
  const std::string lease = std::to_string(LeaseSeconds);
  int got = UPNP_AddPortMapping(control, service, external.c_str(), internal.c_str(),
                                UpnpState->LanAddress, Description, "TCP", nullptr, lease.c_str());
  // Such a router gets the request again with lease 0, which does not expire; the mapping then
  // lasts until it is removed.
  if (got == 725)  // OnlyPermanentLeasesSupported
    got = UPNP_AddPortMapping(control, service, external.c_str(), internal.c_str(),
                              UpnpState->LanAddress, Description, "TCP", nullptr, "0");
  if (got != UPNPCOMMAND_SUCCESS) {
    R.Why = std::string("the router refused (") + strupnperror(got) + ")";
    return false;
  }
  // The mapping already stands here, so failing to learn the public address does not fail the
  // call.
  char address[40] = {};
  in_addr a{};
  if (UPNP_GetExternalIPAddress(control, service, address) == UPNPCOMMAND_SUCCESS &&
      inet_pton(AF_INET, address, &a) == 1)
    R.ExternalIP = ntohl(a.s_addr);
  R.ExternalPort = static_cast<std::uint16_t>(std::stoi(external));
  R.Mapped = true;
  R.Method = "UPnP";
  // Clears the reason a failed NAT-PMP round may have left in the same result.
  R.Why.clear();
  return true;
}

}  // namespace zv
