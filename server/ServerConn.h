#pragma once

// The state of one connection of the server (private to the server's sources).

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "protocol/Wire.h"
#include "server/Server.h"

namespace zv::server {

struct TServer::TConn {
  using TKind = TServer::TConnKind;
  enum class TStage { Login, Session, Online };

  int Id = 0;
  int Fd = -1;  // -1: detached (fuzzing) or virtual (a gateway session)
  TKind Kind = TKind::Flap;
  bool Closing = false;
  // To be closed by the loop at its next pass: closing it at once could pull it out from
  // under a loop over the sessions (a broadcast that found it not reading).
  bool Doomed = false;
  const char* DoomReason = nullptr;
  bool Finished = false;     // takes nothing more; closed once its output is sent
  bool ServerEnded = false;  // the server ended it (a gateway client hears of it)
  bool Reset = false;        // it did not read: closed with a reset, its output dropped
  unsigned Events = 0;       // what epoll watches for it
  bool InReady = false;
  int Waiting = 0;  // jobs on the workers whose answers come first
  bool CountedSocket = false, CountedSignOn = false;
  std::uint32_t PeerAddr = 0;   // network order
  std::uint32_t LocalAddr = 0;  // network order
  std::int64_t Created = 0;
  std::string In;
  std::string Out;
  std::unique_ptr<TTLSChannel> Tls;  // a connection to the TLS listener
  bool TlsReady = false;             // its handshake is done
  std::int64_t OutSince = 0;         // when Out last became non-empty or last shrank
  std::uint16_t Seq = 0;

  // FLAP connections.
  TStage Stage = TStage::Login;
  bool SignOnTried = false;  // one sign-on per login connection
  bool GotFrame = false;     // a first frame came (the short limit before it is over)
  std::uint32_t UIN = 0;
  std::string MD5Key;
  std::uint32_t Status = 0;
  std::string DCInfo;          // the value of TLV 0x0C of the client's status
  std::string Capabilities;    // the value of TLV 5 of the client's user info
  std::string Note;            // the status note (UTF-8, at most MaxNoteBytes)
  std::int64_t IdleSince = 0;  // when the user went idle (seconds), 0: not idle
  std::int64_t SignOnTime = 0;
  bool AuthRequired = false;
  std::set<std::uint32_t> Contacts, Visible, Invisible;  // client-side lists
  std::set<std::uint32_t> ListContacts, ListVisible, ListInvisible, ListIgnore;  // stored list
  std::set<std::uint32_t> ListAuthorized;  // stored contacts not awaiting authorization
  std::set<std::uint32_t> GrantedTo;       // those this user has authorized
  // Owners whose presence changed while this viewer had much to take: sent once there is room.
  std::set<std::uint32_t> PresencePending;
  bool FlushingPresence = false;
  std::string GatewaySid;  // a virtual connection: its gateway session
  // The message rate class: its level (ms), the time of its last SNAC (ms), and its state
  // (0 clear, 1 warned, 2 refused).
  std::size_t RateLevel = 0;
  std::int64_t RateLast = 0;
  int RateState = 0;
  // Offline delivery: the meta sequence of the request, and the last row of the page sent
  // and not yet acknowledged (0: none).
  std::uint16_t OfflineSeq = 0;
  std::int64_t OfflineUpTo = 0;

  // HTTP connections of the gateway.
  bool CloseWhenSent = false;
  bool RequestTaken = false;
  bool HttpHeadDone = false;  // the head is read: where it ends and the body's length
  std::size_t HttpHeadEnd = 0;
  std::size_t HttpLength = 0;
  std::string WaitingSid;  // a monitor request waiting for data
  std::int64_t WaitingSince = 0;
};

struct TServer::TGatewaySession {
  std::string Sid;         // 32 hex digits
  std::string RawId;       // the 16 bytes behind them
  std::uint32_t Addr = 0;  // the address that opened it
  int Virtual = 0;         // the FLAP connection it carries, 0 before the login packet
  std::string Pending;     // gateway packets for the next monitor answer
  int Monitor = 0;         // the HTTP connection waiting for them, 0 when none
  std::int64_t Created = 0;
  std::int64_t LastSeen = 0;
};

std::int64_t Now();
std::int64_t NowMs();
// A UIN written as digits alone, 1 to 10 of them and below 2^32; 0 for anything else.
std::uint32_t StrictUIN(const std::string& Text);
std::string Dotted(std::uint32_t NetAddr);

// Bytes read from one connection and not yet handled: more waits in the kernel.
constexpr std::size_t MaxInput = 64 * 1024;
// The longest HTTP request of the gateway, head and body: it fits the input.
constexpr std::size_t MaxHttpRequest = MaxInput;

// The largest data of a frame, both ways.
constexpr std::size_t MaxFrameData = 8192;

// The longest text kept as an offline message: delivered, with its envelope, in one frame.
constexpr std::size_t MaxOfflineText = MaxFrameData - 64;

// Whether a stored contact carries the "awaiting authorization" mark (TLV 0x66).
bool AwaitsAuthorization(const TListItem& Item);

// Error codes of the SNAC error replies (family, 0x01).
constexpr std::uint16_t ErrRateToHost = 0x0002;    // the sender's own rate
constexpr std::uint16_t ErrRateToClient = 0x0003;  // the recipient takes no more for now
constexpr std::uint16_t ErrNotLoggedIn = 0x0004;
constexpr std::uint16_t ErrUnavailable = 0x0005;  // the service could not do it
constexpr std::uint16_t ErrTooBig = 0x000B;       // it would not fit a frame
constexpr std::uint16_t ErrQueueFull = 0x0017;    // the recipient's offline store is full

}  // namespace zv::server
