#pragma once

// A scriptable stand-in for the ICQ service in tests: a login service that checks the UIN and
// the scrambled password and redirects to a session (BOS) server with a cookie, or refuses;
// a BOS server that runs the session set-up (families, rates, privacy rights); registration of
// new UINs; and builders for every server frame a test pushes (presence, messages on the three
// channels, acknowledgements, list packets, change results, meta replies). Both servers record
// every frame the client sends.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "tests/support/FlapServer.h"

namespace zv::test {

class TICQServerFixture {
 public:
  enum class TLoginMode {
    Redirect,     // TLV 1, TLV 5 "127.0.0.1:port", TLV 6 cookie
    BadPassword,  // TLV 1, TLV 4
    TooOften,     // TLV 1, TLV 8
    Malformed,    // TLV 2 first
    NoPort,       // TLV 5 without a port
    Silent,       // never answers
    Scripted,     // answers with the TLVs of SetScriptedReply
  };

  TICQServerFixture();

  // Accounts the login service knows: UIN → password.
  void AddAccount(std::uint32_t UIN, const std::string& Password);
  void SetScriptedReply(const std::string& TLVs);
  std::atomic<TLoginMode> Mode{TLoginMode::Redirect};
  std::atomic<bool> AutoSetUp{true};  // the BOS server answers the set-up by itself
  std::atomic<bool> RegistrationRefused{false};
  std::atomic<std::uint32_t> NextNewUIN{777000};
  std::string Cookie = std::string("\x01\x02\x03\x04 cookie \xFF", 13);

 private:
  // Before the servers: their threads use these until the servers are gone.
  std::mutex AccountsMutex;
  std::map<std::uint32_t, std::string> Accounts;
  std::string ScriptedReply;
  std::atomic<std::uint16_t> Seq{0x3000};  // both servers' threads number their frames

 public:
  TFlapServer Login;  // the login service
  TFlapServer BOS;    // the session server

  // Whether a frame is the SNAC Family/SubType, and its SNAC data.
  static bool IsSnac(const std::string& Frame, std::uint16_t Family, std::uint16_t SubType);
  static std::string SnacData(const std::string& Frame);

  // ---- Server frames (payloads; push them with BOS.SendFrame(2, ...)) -------------------------
  static std::string Snac(std::uint16_t Family, std::uint16_t SubType, const std::string& Data,
                          std::uint32_t RequestId = 0);
  static std::string TLV(std::uint16_t Type, const std::string& Value);
  static std::string BE16(unsigned V);
  static std::string BE32(std::uint32_t V);
  static std::string LE16(unsigned V);
  static std::string LE32(std::uint32_t V);
  static std::string Text8(const std::string& S);
  static std::string TextZ(const std::string& S);
  static std::string Text32LE(const std::string& S);

  static std::string UserOnline(const std::string& UIN, const std::string& TLVs, int Count);
  static std::string UserOffline(const std::string& UIN);
  static std::string Channel1Message(const std::string& From, const std::string& Text);
  // A server-relayed message: the 0x2711 block from the message type on (type, flags, status,
  // priority, text, data) is Body.
  static std::string Channel2Message(const std::string& From, std::uint16_t Seq, std::uint8_t Type,
                                     const std::string& Body, std::uint32_t Cookie1 = 0x11223344,
                                     std::uint16_t Cookie2 = 0x5566);
  static std::string Channel4Message(const std::string& From, std::uint16_t TypeWord,
                                     const std::string& Text, const std::string& Extra = "");
  static std::string PeerAck(const std::string& From, std::uint16_t Id, std::uint8_t MsgType,
                             std::uint8_t Status, const std::string& Text);
  static std::string ServerAck(const std::string& From, std::uint16_t Id);
  static std::string MetaReply(std::uint32_t OwnUIN, std::uint16_t Command,
                               const std::string& Data);
  static std::string InfoReply(std::uint32_t OwnUIN, std::uint16_t Seq, std::uint16_t SubType,
                               const std::string& Data);

 private:
  void OnLogin(int Conn, const std::string& Frame);
  void OnBOS(int Conn, const std::string& Frame);
};

}  // namespace zv::test
