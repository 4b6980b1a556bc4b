#pragma once

// A SOCKS4a proxy for tests, for the one case no packaged SOCKS server covers: the client names
// its destination and the proxy resolves it. It accepts dotted-quad names only (never a DNS
// look-up), answers 90 or 91, then relays both ways. One thread per connection.

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zv::test {

class TSocks4aFixtureProxy {
 public:
  TSocks4aFixtureProxy();
  ~TSocks4aFixtureProxy();
  std::uint16_t Port() const { return PortValue; }
  // The destination names clients asked for, in order.
  std::vector<std::string> Names() const;

 private:
  void Serve(int Fd);
  int ListenFd = -1;
  std::uint16_t PortValue = 0;
  mutable std::mutex Mutex;
  std::vector<std::string> Asked;
  std::vector<int> Fds;
  bool Stop = false;
  std::vector<std::thread> Workers;
  std::thread Acceptor;
};

}  // namespace zv::test
