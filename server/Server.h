#pragma once

// zorvik-server: a small OSCAR server for ICQ clients. One thread runs one epoll loop over every
// connection: the login service and the session service share a port, and the HTTP gateway has
// one of its own. Accounts, server-stored lists and offline messages live in TStorage; password
// hashes and database writes run on worker threads (TWorkers), never on the loop.
//
// Built for clients it cannot trust: every connection, address, queue, store and wait has a limit
// and a time-out (TServerLimits), one connection's work is handled in turns with everyone
// else's, and no client can cost another its session.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/TLS.h"
#include "server/Limits.h"
#include "server/RendezvousProxy.h"
#include "server/ServerLog.h"
#include "server/Storage.h"
#include "server/Workers.h"

namespace zv::server {

struct TServerOptions {
  std::string Listen = "127.0.0.1:5190";
  std::string GatewayListen;  // empty: no gateway
  // A listener that speaks TLS with this certificate and key (PEM files); empty: none.
  std::string TLSListen;
  std::string TLSCert, TLSKey;
  std::string DataDir;
  // The data in memory, every job on the loop's own thread, no listener (for fuzzing).
  bool InMemory = false;
  bool AllowRegistration = false;
  // The host name the redirect to the session service names when the client's TLS hello gave
  // none (a certificate's name, or a public name in front of a NAT); empty: the address the
  // client reached.
  std::string PublicHost;
  // The rendezvous proxy's own listener (HOST, or HOST:PORT; the port 5190 when none is given);
  // empty: no proxy.
  std::string ProxyListen;
  // The MD5 sign-on of today's clients (see the README for what it costs).
  bool AllowMD5Login = false;
  int HashThreads = 2;
  TServerLimits Limits;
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
  std::uint16_t TLSPort() const { return FTLSPort; }
  std::uint16_t ProxyPort() const { return FProxyPort; }
  // The proxy, while the server has one (for the log and the tests).
  const TRendezvousProxy* Proxy() const { return FProxy.get(); }
  TStorage& Storage() { return *Store; }

  // Runs the loop until Stop (from any thread, or a signal handler).
  void Run();
  void Stop();

  // Connections without a socket, for fuzzing: bytes fed to one go through the same code as
  // bytes from a socket, and what the server sends them waits (bounded as for any client).
  enum class TDetached { Flap, Http, Gateway };
  // Opens one, signed on as SignedOnAs when that is not 0 (a gateway connection: a gateway
  // session with its connection behind it); returns its number.
  int OpenDetached(std::uint32_t SignedOnAs = 0, TDetached Kind = TDetached::Flap);
  // Feeds bytes (FLAP frames, or an HTTP request) and runs everything they set off.
  void FeedBytes(int Conn, const std::string& Bytes);
  bool IsOpen(int Conn) const;
  void CloseDetached(int Conn);

  struct TConn;
  struct TGatewaySession;

 private:
  // What the server knows of one address: its connections and how it has behaved.
  struct TAddress {
    std::size_t Conns = 0, SignOns = 0, Gateways = 0, Checks = 0;
    std::deque<std::int64_t> Failures;       // failed sign-ons (a check counts when queued)
    std::deque<std::int64_t> Registrations;  // accounts made
    bool Unused() const {
      return Conns == 0 && SignOns == 0 && Gateways == 0 && Checks == 0 && Failures.empty() &&
             Registrations.empty();
    }
  };

  // Loop (Server.cpp).
  enum class TConnKind { Flap, Http, Virtual };
  TConn& NewConn(TConnKind Kind, std::uint32_t PeerAddr, std::uint32_t LocalAddr);
  void Accept(int ListenFd, bool Gateway, bool TLS = false);
  // One step of a TLS connection's handshake; the hello follows it.
  void TLSHandshake(TConn& C);
  void Shed(int ListenFd);
  const char* RefuseConnection(std::uint32_t Addr, bool Gateway);
  bool HoldsMost(std::size_t TAddress::*Count, std::uint32_t Newcomer, std::uint32_t& Top) const;
  void GiveWay(std::uint32_t Newcomer);
  bool GatewayGiveWay(std::uint32_t Newcomer);
  void ReadFrom(TConn& C);
  void WriteTo(TConn& C);
  void Watch(TConn& C);
  void Close(TConn& C, const char* Why);
  void Doom(TConn& C, const char* Why);
  void EndSignOn(TConn& C);
  // Takes no more from C and closes it once what waits for it is sent.
  void Finish(TConn& C);
  void Reap();
  void Housekeeping();
  void Expire(std::int64_t Now);
  void MarkReady(TConn& C);
  void RunReady();
  void RunFinishedJobs();
  void Pump();
  TConn* Find(int Id);
  TAddress& Address(std::uint32_t Addr) { return Addresses[Addr]; }
  void Forget(std::uint32_t Addr);
  // Runs Job on Workers; C handles nothing more until Then has run with the result.
  void Defer(TConn& C, TWorkers& Workers, TWorkers::TJob Job,
             std::function<void(TConn&, bool)> Then);
  void SendFrame(TConn& C, std::uint8_t Channel, const std::string& Payload);
  void SendSnac(TConn& C, const std::string& Snac) { SendFrame(C, 2, Snac); }
  void SendError(TConn& C, std::uint16_t Family, std::uint16_t Code, std::uint32_t RequestId);
  std::size_t Queued(const TConn& C) const;
  std::size_t OutputCap(const TConn& C) const;
  void HandleFrame(TConn& C, std::uint8_t Channel, const std::string& Data);
  // Cuts whole frames off C.In and handles them, a turn's worth; drops C on a broken frame.
  void ConsumeFrames(TConn& C);

  // Login service (Login.cpp).
  void HandleSignOnFrame(TConn& C, const std::string& Data);
  void HandleLoginSnac(TConn& C, std::uint16_t SubType, const std::string& Data);
  std::uint16_t SignOnGate(const TConn& C, std::uint32_t UIN);
  void NoteFailure(std::uint32_t Addr, std::uint32_t UIN);
  void NoteAccountFailure(std::uint32_t UIN, std::uint32_t Addr);
  void RefuseSignOn(TConn& C, const std::string& UINText, std::uint16_t Code, bool Snac,
                    const std::string& Why);
  void CheckPassword(TConn& C, std::uint32_t UIN, const std::string& Password);
  void Register(TConn& C, const std::string& Password);
  std::string IssueCookie(std::uint32_t UIN, bool Tls);
  void NoteSignOn(std::uint32_t UIN);
  std::string Redirect(const TConn& C, std::uint32_t UIN);

  // Session service (Session.cpp).
  void StartSession(TConn& C, std::uint32_t UIN);
  void HandleSnac(TConn& C, std::uint16_t Family, std::uint16_t SubType, std::uint32_t RequestId,
                  const std::string& Data);
  bool WithinRate(TConn& C, std::uint16_t Family, std::uint32_t RequestId);
  std::string RateClasses() const;
  void SetStatus(TConn& C, const std::string& Data);
  void SessionReady(TConn& C);
  void EndSession(TConn& C);
  // Whether Viewer may see Owner online: the ignore list, authorization, then the invisible,
  // visible and invisible lists.
  bool MaySee(const TConn& Owner, const TConn& Viewer) const;
  bool ShowsAddress(const TConn& Owner, std::uint32_t Viewer) const;
  // C's user info block, with its addresses (TLV 0x0A, 0x0C) or without.
  std::string OnlineInfo(const TConn& C, bool WithAddress) const;
  bool PresenceRoom(TConn& Viewer, std::uint32_t Owner);
  void FlushPresence(TConn& Viewer);
  void NotifyWatchers(TConn& C, bool Online);
  void SendPresenceOf(TConn& To, std::uint32_t UIN);
  void SendPresenceTo(TConn& Owner, TConn& Viewer);
  std::string EchoOnline() const;
  bool Watches(const TConn& Viewer, std::uint32_t UIN) const;
  void Broadcast(TConn& About, bool Online);

  // Messages (Relay.cpp).
  void RelayMessage(TConn& C, const std::string& Data, std::uint32_t RequestId);
  void RelayAck(TConn& C, const std::string& Data);
  void RelayTyping(TConn& C, const std::string& Data);
  void EchoMessage(TConn& From, std::uint16_t Channel, const std::string& TLVs);
  TConn* Online(std::uint32_t UIN);
  bool Ignores(std::uint32_t Owner, std::uint32_t Other);
  void SendOfflinePage(TConn& C);
  void OfflineAcknowledged(TConn& C);
  void StoreOrDeliverClassic(std::uint32_t From, std::uint32_t To, std::uint16_t TypeWord,
                             const std::string& Text);
  TOfflineLimits OfflineLimits() const;

  // Server-stored list and authorization (List.cpp).
  void HandleListSnac(TConn& C, std::uint16_t SubType, const std::string& Data);
  void ChangeList(TConn& C, std::uint16_t SubType, const std::string& Data);
  void SendList(TConn& C);

  // Meta service (Meta.cpp).
  void HandleMeta(TConn& C, const std::string& Data);
  void SendUserDetails(TConn& C, std::uint16_t Seq, std::uint32_t UIN);
  void ChangeOwnDetails(TConn& C, std::uint16_t Seq, std::uint16_t Sub, TWireReader& In);
  void ChangePassword(TConn& C, std::uint16_t Seq, TWireReader& In);
  void RemoveAccount(TConn& C, std::uint16_t Seq, TWireReader& In);
  void SearchDirectory(TConn& C, std::uint16_t Seq, std::uint16_t Sub, TWireReader& In);
  void AnswerSearch(TConn& C, std::uint16_t Seq, const std::vector<TUserRecord>& Found);

  // HTTP gateway (Gateway.cpp).
  void ReadHttp(TConn& C);
  bool ParseHttpHead(TConn& C);
  void AnswerHttp(TConn& C, const std::string& Method, const std::string& Path,
                  const std::string& Body);
  void RespondHttp(TConn& C, const std::string& Status, const std::string& Content);
  TGatewaySession* OpenGateway(TConn& Http);
  void OpenVirtual(TGatewaySession& S, std::uint32_t PeerAddr, std::uint32_t LocalAddr);
  void EndGateway(std::map<std::string, std::unique_ptr<TGatewaySession>>::iterator It);
  void FlushMonitor(TGatewaySession& S);
  void GatewayOut(TConn& Virtual, const std::string& Bytes);

  void LogLine(const std::string& Line) const;
  void LogLimited(const std::string& Key, const std::string& Line);

  TServerOptions Options;
  const TServerLimits& Limits;
  std::unique_ptr<TStorage> Store;
  int Epoll = -1;
  int ListenFd = -1;
  int GatewayFd = -1;
  int TLSFd = -1;
  std::unique_ptr<TTLSServerCredentials> TLSCred;
  TProxyGate Gate;  // what the proxy asks of the sessions
  std::unique_ptr<TRendezvousProxy> FProxy;
  std::uint16_t FProxyPort = 0;
  std::vector<int> TLSPending;  // connections whose decrypted input waits for room
  int WakeFd = -1;
  int WorkFd = -1;
  int SpareFd = -1;  // kept for the moment the descriptors run out
  bool ListenersPaused = false;
  std::size_t MaxConnections = 0;
  std::unique_ptr<TWorkers> Hashes;   // Argon2id: sign-on, registration, password, removal
  std::unique_ptr<TWorkers> Writer;   // every other write, batched
  std::unique_ptr<TWorkers> Readers;  // directory searches
  std::uint16_t FPort = 0;
  std::uint16_t FGatewayPort = 0;
  std::uint16_t FTLSPort = 0;
  std::atomic<bool> Stopping{false};            // any thread (a signal handler included) sets it
  std::map<int, std::unique_ptr<TConn>> Conns;  // by number
  int NextConn = 1;
  std::deque<int> Ready;  // connections with frames or work left for another turn
  std::size_t SocketConns = 0;
  std::size_t SignOnConns = 0;
  std::size_t PendingChecks = 0;
  std::map<std::uint32_t, TConn*> Sessions;  // signed-on users
  std::map<std::uint32_t, int> Newest;       // the newest session of each account, by number
  struct TCookie {
    std::uint32_t UIN;
    std::int64_t Expires;
    bool Tls;  // issued over TLS: taken on the TLS listener alone
  };
  std::set<std::uint32_t> AccountChecks;  // accounts with a password check in flight
  // Successful sign-ons of each account in the minute that began with the first of them.
  struct TSignOns {
    std::int64_t Since = 0;
    std::size_t Count = 0;
  };
  std::unordered_map<std::uint32_t, TSignOns> AccountSignOns;
  std::map<std::string, TCookie> Cookies;
  std::unordered_map<std::uint32_t, TAddress> Addresses;
  // Failed sign-ons of each account: when, and from where.
  std::map<std::uint32_t, std::deque<std::pair<std::int64_t, std::uint32_t>>> AccountFailures;
  std::deque<std::int64_t> Registrations;
  std::map<std::string, std::unique_ptr<TGatewaySession>> Gateways;
  TLogLimiter Limited;
  std::int64_t LastHousekeeping = 0;
};

}  // namespace zv::server
