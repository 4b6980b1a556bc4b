#pragma once

// The service stand-in with one account, and an engine set to sign on to it.

#include "engine/ICQClient.h"
#include "tests/support/ICQServerFixture.h"

namespace zv::bench {

struct TBenchClient {
  TBenchClient() {
    Service.AddAccount(123456, "secret");
    Client.UIN = 123456;
    Client.Password = "secret";
    Client.ICQServer = "127.0.0.1";
    Client.ICQPort = Service.Login.Port();
  }
  test::TICQServerFixture Service;
  TICQClient Client;
};

}  // namespace zv::bench
