#pragma once

// An engine signed on to the service stand-in, with every event written down as a line.

#include "tools/EventPrinter.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ICQClient.h"
#include "tests/support/ICQServerFixture.h"
#include "tests/support/Wait.h"

namespace zv::test {

constexpr std::uint32_t TestUIN = 123456;
constexpr const char* TestPassword = "secret";

class ClientTest : public ::testing::Test {
 protected:
  ClientTest() {
    Service.AddAccount(TestUIN, TestPassword);
    BindEventPrinter(Client, [this](const std::string& L) { Lines.push_back(L); });
    Client.UIN = TestUIN;
    Client.Password = TestPassword;
    Client.ICQServer = "127.0.0.1";
    Client.ICQPort = Service.Login.Port();
  }

  int Count(const std::string& Prefix) const {
    int n = 0;
    for (const auto& l : Lines) n += l.compare(0, Prefix.size(), Prefix) == 0;
    return n;
  }
  std::string Last(const std::string& Prefix) const {
    for (auto it = Lines.rbegin(); it != Lines.rend(); ++it)
      if (it->compare(0, Prefix.size(), Prefix) == 0) return *it;
    return {};
  }
  bool WaitLine(const std::string& Prefix, int N = 1) {
    return WaitFor([&] { return Count(Prefix) >= N; });
  }
  void SignOn(Cardinal Status = 0) {
    int logins = Count("Login");
    Client.Login(Status);
    ASSERT_TRUE(WaitLine("Login", logins + 1)) << Dump();
    ASSERT_TRUE(Client.LoggedIn());
    // The service has everything the sign-on sent, up to the offline-message request.
    ASSERT_TRUE(WaitFor([&] { return !Sent(0x15, 0x02, Conn()).empty(); }));
  }
  // The newest session-server connection.
  int Conn() const { return Service.BOS.Connections() - 1; }
  // Frames the BOS connection Conn got that are the SNAC Family/SubType.
  std::vector<std::string> Sent(std::uint16_t Family, std::uint16_t SubType, int Conn = 0) const {
    std::vector<std::string> out;
    for (const auto& f : Service.BOS.Frames(Conn))
      if (TICQServerFixture::IsSnac(f, Family, SubType)) out.push_back(f);
    return out;
  }
  bool WaitSent(std::uint16_t Family, std::uint16_t SubType, size_t N = 1, int Conn = 0) {
    return WaitFor([&] { return Sent(Family, SubType, Conn).size() >= N; });
  }
  // Pushes a server SNAC to the signed-on client.
  void Push(const std::string& Payload, int Conn = 0) { Service.BOS.SendFrame(2, Payload, Conn); }
  std::string Dump() const {
    std::string s;
    for (const auto& l : Lines) s += l + "\n";
    return s;
  }

  TICQServerFixture Service;
  TICQClient Client;
  std::vector<std::string> Lines;
};

// Signed on before each test; frames pushed one by one with the event line each must give.
class SignedOnTest : public ClientTest {
 protected:
  void SetUp() override {
    SignOn();
    Lines.clear();
  }
  // Pushes a frame and checks the first event line it gives; with an empty Expected, that it
  // gives none: a server acknowledgement pushed after it must be the next line.
  void Expect(const std::string& Payload, const std::string& Expected) {
    size_t before = Lines.size();
    Push(Payload);
    if (Expected.empty()) {
      Push(TICQServerFixture::ServerAck("0", 0xEEEE));
      ASSERT_TRUE(WaitFor([&] { return Lines.size() > before; }));
      EXPECT_EQ(Lines[before], "MsgAck UIN=0 ID=61166");
      Lines.erase(Lines.begin() + static_cast<std::ptrdiff_t>(before));
      return;
    }
    ASSERT_TRUE(WaitFor([&] { return Lines.size() > before; })) << "waiting for " << Expected;
    EXPECT_EQ(Lines[before], Expected);
  }
};

}  // namespace zv::test
