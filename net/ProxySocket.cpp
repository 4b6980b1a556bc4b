#include "net/ProxySocket.h"

namespace zv {

TProxySocket::~TProxySocket() { StopThread(); }

void TProxySocket::Execute() {
  // The handshake sends the destination's address unless the proxy resolves the name itself.
  if (!ProxyResolve && NeedsDestAddr() && !DestHost.empty() && !Terminated())
    DestAddr = ResolveHost(DestHost);
  TCustomSocket::Execute();
}

}  // namespace zv
