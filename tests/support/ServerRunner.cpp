/*
 * Runs a server on a thread of its own for a test and lets it be stopped and started again over
 * the same data folder. Start builds the options, constructs the server, records the ports it
 * reports and then launches the thread; Stop undoes this, and each returns at once when there is
 * nothing to do. The recorded ports outlive the server object, so a later Start can ask for the
 * same ones.
 */
#include "tests/support/ServerRunner.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace zv::test {

TServerRunner::TServerRunner(bool AllowRegistration, bool Gateway, std::uint16_t GatewayPort)
    : TServerRunner([=](server::TServerOptions& O) {
        O.AllowRegistration = AllowRegistration;
        if (Gateway) O.GatewayListen = "127.0.0.1:" + std::to_string(GatewayPort);
      }) {}

// The unnamed int keeps this overload apart from the public template, which forwards here.
TServerRunner::TServerRunner(std::function<void(server::TServerOptions&)> C, int)
    : Configure(std::move(C)) {
  char pattern[] = "/tmp/zorvik-server-test-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("no temporary folder");
  Dir = pattern;
  Start();
}

TServerRunner::~TServerRunner() {
  Stop();
  std::error_code ignored;
  std::filesystem::remove_all(Dir, ignored);
}

void TServerRunner::Start() {
  if (Server) return;
  server::TServerOptions o;
  o.Listen = "127.0.0.1:" + std::to_string(FPort);
  o.DataDir = Dir;
  if (Configure) Configure(o);
  // The same ports after a restart.
  if (FPort) o.Listen = "127.0.0.1:" + std::to_string(FPort);
  // An address that Configure left empty stays empty, whatever port is remembered.
  if (FGatewayPort && !o.GatewayListen.empty())
    o.GatewayListen = "127.0.0.1:" + std::to_string(FGatewayPort);
  if (FTLSPort && !o.TLSListen.empty()) o.TLSListen = "127.0.0.1:" + std::to_string(FTLSPort);
  if (FProxyPort && !o.ProxyListen.empty())
    o.ProxyListen = "127.0.0.1:" + std::to_string(FProxyPort);
  Server = std::make_unique<server::TServer>(o);
  FPort = Server->Port();
  FGatewayPort = Server->GatewayPort();
  FTLSPort = Server->TLSPort();
  FProxyPort = Server->ProxyPort();
  Thread = std::thread([this] { Server->Run(); });
}

void TServerRunner::Stop() {
  if (!Server) return;
  Server->Stop();
  // Run has to return before the object it runs on is destroyed.
  Thread.join();
  Server.reset();
}

void TServerRunner::Restart() {
  Stop();
  Start();
}

void TServerRunner::AddUser(std::uint32_t UIN, const std::string& Password,
                            const std::string& Nick) {
  bool running = Server != nullptr;
  Stop();
  {
    // The inner scope closes the store before the server opens the same data again.
    server::TStorage store(Dir + "/zorvik-server.db");
    if (!store.AddUser(UIN, Password, Nick)) throw std::runtime_error("cannot add a user");
  }
  if (running) Start();
}

}  // namespace zv::test
