#pragma once

// One engine signed on to zorvik-server in a test, with every event written down as a line.

#include "tools/EventPrinter.h"

#include <string>

#include "engine/ICQClient.h"
#include "tests/support/EventLines.h"

namespace zv::test {

struct TUser : TEventLines {
  explicit TUser(Cardinal Uin, std::uint16_t Port, const std::string& Password = "pw") {
    BindEventPrinter(Client, [this](const std::string& L) { Lines.push_back(L); });
    Client.UIN = Uin;
    Client.Password = Password;
    Client.ICQServer = "127.0.0.1";
    Client.ICQPort = Port;
    Client.ConnectionTimeout = 10;
  }
  // Signs on and waits until the server has taken the whole sign-on (a round trip after it):
  // until then others' messages would be kept for later.
  bool SignOn(Cardinal Status = 0) {
    int before = Count("Login");
    Client.Login(Status);
    if (!WaitFor([&] { return Count("Login") > before; })) return false;
    return Sync();
  }
  // A round trip to the server: every frame sent before it has been handled. The answer's
  // lines are dropped.
  bool Sync() {
    int infos = Count("UserInfoAbout");
    Client.RequestInfo(1000);
    bool ok = WaitFor([&] { return Count("UserInfoAbout") > infos; });
    std::erase_if(Lines, [](const std::string& L) {
      return L.rfind("UserInfo", 0) == 0 || L.rfind("UserGeneralInfo", 0) == 0 ||
             L.rfind("UserWorkInfo", 0) == 0;
    });
    return ok;
  }
  TICQClient Client;
};

}  // namespace zv::test
