#pragma once

// zorvik-server: a small OSCAR server for ICQ clients. One thread runs one epoll loop over every
// connection: the login service and the session service share a port, and the HTTP gateway has
// one of its own. Accounts, server-stored lists and offline messages live in TStorage.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "server/PasswordChecker.h"
#include "server/Storage.h"

namespace zv::server {

struct TServerOptions {
  std::string Listen = "127.0.0.1:5190";
  std::string GatewayListen;  // empty: no gateway
  std::string DataDir;
  bool AllowRegistration = false;
  // A connection that does not read what it is sent is dropped past this much.
  std::size_t MaxQueuedOutput = 8u << 20;
  // One line per sign-on, sign-off and refusal; null: nothing is logged.
  std::function<void(const std::string&)> Log;
};

// The UIN of the built-in contact that is always online and answers with what it gets.
constexpr std::uint32_t EchoUIN = 1000;

class TServer {
 public:
  // Opens the database and the listeners. Throws TStorageError or std::runtime_error.
  explicit TServer(TServerOptions Options);
  ~TServer();
  TServer(const TServer&) = delete;
  TServer& operator=(const TServer&) = delete;

  std::uint16_t Port() const { return FPort; }
  std::uint16_t GatewayPort() const { return FGatewayPort; }
  TStorage& Storage() { return *Store; }

  // Runs the loop until Stop (from any thread, or a signal handler).
  void Run();
  void Stop();
  // Handles one frame of a connection that has none (for fuzzing): the frame goes through the
  // same code as one from a socket; nothing is sent anywhere.
  void FeedFrame(int Conn, const std::string& Frame);
  // Opens such a detached connection, signed on as SignedOnAs when that is not 0; returns its
  // number.
  int OpenDetached(std::uint32_t SignedOnAs = 0);
  void CloseDetached(int Conn);

  struct TConn;
  struct TGatewaySession;
  struct THttp;

 private:
  // Loop.
  void Accept(int ListenFd, bool Gateway);
  void ReadFrom(TConn& C);
  void WriteTo(TConn& C);
  void Close(TConn& C, const char* Why);
  void Doom(TConn& C, const char* Why);
  void Reap();
  void Housekeeping();
  void SendFrame(TConn& C, std::uint8_t Channel, const std::string& Payload);
  void SendSnac(TConn& C, const std::string& Snac) { SendFrame(C, 2, Snac); }
  void HandleFrame(TConn& C, std::uint8_t Channel, const std::string& Data);
  // Cuts the whole frames off C.In and handles them; drops C on a broken frame.
  void ConsumeFrames(TConn& C);
  void Refuse(TConn& C, std::uint16_t Code);

  // Login service (Login.cpp).
  void HandleSignOnFrame(TConn& C, const std::string& Data);
  void HandleLoginSnac(TConn& C, std::uint16_t SubType, const std::string& Data);
  bool TooManyFailures(const TConn& C);
  void NoteFailure(const TConn& C);
  std::string IssueCookie(std::uint32_t UIN);
  std::string Redirect(const TConn& C, std::uint32_t UIN);
  void PasswordsChecked();

  // Session service (Session.cpp).
  void StartSession(TConn& C, std::uint32_t UIN);
  void HandleSnac(TConn& C, std::uint16_t Family, std::uint16_t SubType, std::uint32_t RequestId,
                  const std::string& Data);
  void SetStatus(TConn& C, const std::string& Data);
  void SessionReady(TConn& C);
  void EndSession(TConn& C);
  // Whether Viewer may see Owner online (invisible, visible, invisible and ignore lists).
  bool MaySee(const TConn& Owner, std::uint32_t Viewer) const;
  std::string OnlineTLVs(const TConn& C, unsigned& Count) const;
  void NotifyWatchers(TConn& C, bool Online);
  void SendPresenceOf(TConn& To, std::uint32_t UIN);
  std::string EchoOnline() const;
  bool Watches(const TConn& Viewer, std::uint32_t UIN) const;
  void Broadcast(TConn& About, bool Online);

  // Messages (Relay.cpp).
  void RelayMessage(TConn& C, const std::string& Data);
  void RelayAck(TConn& C, const std::string& Data);
  void EchoMessage(TConn& From, std::uint16_t Channel, const std::string& TLVs);
  void Deliver(std::uint32_t To, const std::string& Snac);
  TConn* Online(std::uint32_t UIN);
  bool Ignores(std::uint32_t Owner, std::uint32_t Other);
  void SendOffline(TConn& C, std::uint16_t Seq);
  void StoreOrDeliverClassic(std::uint32_t From, std::uint32_t To, std::uint16_t TypeWord,
                             const std::string& Text);

  // Server-stored list and authorization (List.cpp).
  void HandleListSnac(TConn& C, std::uint16_t SubType, const std::string& Data);
  void SendList(TConn& C);

  // Meta service (Meta.cpp).
  void HandleMeta(TConn& C, const std::string& Data);

  // HTTP gateway (Gateway.cpp).
  void ReadHttp(TConn& C);
  void AnswerHttp(TConn& C, const std::string& Method, const std::string& Path,
                  const std::string& Body);
  void FlushMonitor(TGatewaySession& S);
  void GatewayOut(TConn& Virtual, const std::string& Bytes);

  void LogLine(const std::string& Line) const;

  TServerOptions Options;
  std::unique_ptr<TStorage> Store;
  int Epoll = -1;
  int ListenFd = -1;
  int GatewayFd = -1;
  int WakeFd = -1;
  int CheckedFd = -1;
  std::unique_ptr<TPasswordChecker> Checker;
  std::uint16_t FPort = 0;
  std::uint16_t FGatewayPort = 0;
  std::atomic<bool> Stopping{false};            // any thread (a signal handler included) sets it
  std::map<int, std::unique_ptr<TConn>> Conns;  // by number
  int NextConn = 1;
  std::map<std::uint32_t, TConn*> Sessions;  // signed-on users
  struct TCookie {
    std::uint32_t UIN;
    std::int64_t Expires;
  };
  std::map<std::string, TCookie> Cookies;
  std::map<std::uint32_t, std::vector<std::int64_t>> FailuresByAddress;
  std::map<std::string, std::unique_ptr<TGatewaySession>> Gateways;
  std::int64_t LastHousekeeping = 0;
};

}  // namespace zv::server
