#pragma once

#include <cstdint>
#include <string>

#include "net/CustomSocket.h"

namespace zv {

// A socket that may reach its destination through a proxy: the fields the handshakes need.
class TProxySocket : public TCustomSocket {
 public:
  ~TProxySocket() override;

  std::string DestHost;        // the final destination behind the proxy
  std::uint32_t DestAddr = 0;  // network order
  std::uint16_t DestPort = 0;
  std::string ProxyUser;
  std::string ProxyPass;
  bool ProxyAuth = false;
  // The handshake is finished or not needed: received bytes are application data. An owner that
  // uses no proxy sets it before connecting.
  bool HandshakeDone = false;
  // The proxy, not this host, resolves DestHost.
  bool ProxyResolve = false;

 protected:
  void Execute() override;
  // Whether the handshake sends DestAddr (and so DestHost must be looked up first).
  virtual bool NeedsDestAddr() const { return true; }
};

}  // namespace zv
