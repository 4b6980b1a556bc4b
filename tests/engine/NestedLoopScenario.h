#pragma once

// A scenario that every main-loop backend must pass: a handler of the engine runs a nested
// loop (as a modal dialog does) and what it queues meanwhile still reaches the server.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "engine/ICQClient.h"
#include "platform/MainThread.h"
#include "tests/support/ICQServerFixture.h"

namespace zv::test {

inline void KeepAliveLeavesWhileAHandlerRunsANestedLoop() {
  using namespace std::chrono_literals;
  using TSF = TICQServerFixture;
  TSF service;
  service.AddAccount(4242, "pw");
  TICQClient client;
  client.UIN = 4242;
  client.Password = "pw";
  client.ICQServer = "127.0.0.1";
  client.ICQPort = service.Login.Port();
  client.Login(0);
  auto sent = [&](auto Match) {
    if (service.BOS.Connections() == 0) return false;
    for (const auto& f : service.BOS.Frames(service.BOS.Connections() - 1))
      if (Match(f)) return true;
    return false;
  };
  auto isKeepAlive = [](const std::string& F) { return F.size() >= 2 && F[1] == 5; };
  ASSERT_TRUE(WaitServing(
      [&] {
        return client.LoggedIn() &&
               sent([](const std::string& F) { return TSF::IsSnac(F, 0x15, 0x02); });
      },
      10s));
  bool handled = false;
  bool arrivedInside = false;
  client.OnAuthRequest = [&](TObject*, const std::string&, std::string&, bool& Authorize) {
    client.SendKeepAlive();
    arrivedInside = WaitServing([&] { return sent(isKeepAlive); }, 10s);
    Authorize = true;
    handled = true;
  };
  service.BOS.SendFrame(
      2, TSF::Snac(0x13, 0x19, std::string(8, '\0') + TSF::Text8("1001") + TSF::BE16(0)),
      service.BOS.Connections() - 1);
  ASSERT_TRUE(WaitServing([&] { return handled; }, 15s));
  EXPECT_TRUE(arrivedInside) << "the keep-alive stayed queued while the handler ran";
  // And the answer the handler decided on follows.
  EXPECT_TRUE(WaitServing(
      [&] { return sent([](const std::string& F) { return TSF::IsSnac(F, 0x13, 0x1A); }); }, 10s));
}

}  // namespace zv::test
