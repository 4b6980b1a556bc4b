#pragma once

// Where the direct-connection manager plugs into the engine. The engine asks a factory for one
// at every sign-on (unless direct connections are disabled); without a factory there is none,
// and the engine then announces no direct-connection address.

#include <cstdint>
#include <functional>
#include <memory>

namespace zv {

class TDirectManager {
 public:
  virtual ~TDirectManager() = default;
  // The listening port, and this machine's address in network order.
  virtual std::uint16_t ListenPort() const = 0;
  virtual std::uint32_t LocalIP() const = 0;
  // A contact announced how to reach it directly.
  virtual void AddUser(std::uint32_t UIN, std::uint32_t InternalIP, std::uint16_t Port,
                       std::uint32_t ExternalIP, std::uint32_t Cookie) = 0;
};

using TDirectManagerFactory = std::function<std::unique_ptr<TDirectManager>(std::uint32_t UIN)>;

}  // namespace zv
