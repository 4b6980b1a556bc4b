#pragma once

// zorvik-server inside a test or a benchmark: the server on a thread of its own, on a free
// loopback port, with its data in a fresh temporary folder that goes away with the runner.

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "server/Server.h"

namespace zv::test {

class TServerRunner {
 public:
  // With Gateway, the HTTP gateway listens too, on GatewayPort (0: a free one).
  // MaxQueuedOutput: the server's bound on what waits for a connection (0: its default).
  explicit TServerRunner(bool AllowRegistration = false, bool Gateway = false,
                         std::uint16_t GatewayPort = 0, std::size_t MaxQueuedOutput = 0);
  ~TServerRunner();
  TServerRunner(const TServerRunner&) = delete;
  TServerRunner& operator=(const TServerRunner&) = delete;

  std::uint16_t Port() const { return FPort; }
  std::uint16_t GatewayPort() const { return FGatewayPort; }
  const std::string& DataDir() const { return Dir; }
  // Accounts are added while the server is stopped or before it runs (the runner stops it).
  void AddUser(std::uint32_t UIN, const std::string& Password, const std::string& Nick = "");
  // Stops the server and starts a new one on the same port and data.
  void Restart();
  void Stop();
  void Start();

 private:
  std::string Dir;
  bool AllowRegistration;
  bool Gateway;
  std::size_t MaxQueuedOutput;
  std::uint16_t FPort = 0;
  std::uint16_t FGatewayPort = 0;
  std::unique_ptr<server::TServer> Server;
  std::thread Thread;
};

}  // namespace zv::test
