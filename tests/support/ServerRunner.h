#pragma once

// zorvik-server inside a test or a benchmark: the server on a thread of its own, on a free
// loopback port, with its data in a fresh temporary folder that goes away with the runner.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>

#include "server/Server.h"

namespace zv::test {

// The message rate class lifted: SNACs as fast as a test or a benchmark sends are never refused.
inline void NoMessageRate(server::TServerLimits& L) {
  L.RateMax = L.RateClear = 2;
  L.RateAlert = 1;
  L.RateLimit = L.RateDisconnect = 0;
}

class TServerRunner {
 public:
  // With Gateway, the HTTP gateway listens too, on GatewayPort (0: a free one).
  explicit TServerRunner(bool AllowRegistration = false, bool Gateway = false,
                         std::uint16_t GatewayPort = 0);
  // Any other options: Configure changes them before every start.
  template <class F, class = std::enable_if_t<std::is_invocable_v<F, server::TServerOptions&>>>
  explicit TServerRunner(F Configure)
      : TServerRunner(std::function<void(server::TServerOptions&)>(std::move(Configure)), 0) {}
  ~TServerRunner();
  TServerRunner(const TServerRunner&) = delete;
  TServerRunner& operator=(const TServerRunner&) = delete;

  std::uint16_t Port() const { return FPort; }
  std::uint16_t GatewayPort() const { return FGatewayPort; }
  // The TLS listener's port, when the options open one.
  std::uint16_t TLSPort() const { return FTLSPort; }
  // The rendezvous proxy's port, when the options run one; and the proxy itself.
  std::uint16_t ProxyPort() const { return FProxyPort; }
  const server::TRendezvousProxy* Proxy() const { return Server ? Server->Proxy() : nullptr; }
  const std::string& DataDir() const { return Dir; }
  // Accounts are added while the server is stopped or before it runs (the runner stops it).
  void AddUser(std::uint32_t UIN, const std::string& Password, const std::string& Nick = "");
  // Stops the server and starts a new one on the same port and data.
  void Restart();
  void Stop();
  void Start();

 private:
  TServerRunner(std::function<void(server::TServerOptions&)> Configure, int);
  std::string Dir;
  std::function<void(server::TServerOptions&)> Configure;
  std::uint16_t FPort = 0;
  std::uint16_t FGatewayPort = 0;
  std::uint16_t FTLSPort = 0;
  std::uint16_t FProxyPort = 0;
  std::unique_ptr<server::TServer> Server;
  std::thread Thread;
};

}  // namespace zv::test
