#pragma once

// The state of one connection of the server (private to the server's sources).

#include <cstdint>
#include <set>
#include <string>

#include "server/Server.h"

namespace zv::server {

struct TServer::TConn {
  enum class TKind { Flap, Http, Virtual };
  enum class TStage { Login, Session, Online };

  int Id = 0;
  int Fd = -1;  // -1: detached (fuzzing) or virtual (a gateway session)
  TKind Kind = TKind::Flap;
  bool Closing = false;
  // To be closed by the loop at its next pass: closing it at once could pull it out from
  // under a loop over the sessions (a broadcast that found it not reading).
  bool Doomed = false;
  const char* DoomReason = nullptr;
  bool WantWrite = false;
  std::uint32_t PeerAddr = 0;   // network order
  std::uint32_t LocalAddr = 0;  // network order
  std::string In;
  std::string Out;
  std::uint16_t Seq = 0;

  // FLAP connections.
  TStage Stage = TStage::Login;
  std::uint32_t UIN = 0;
  std::string MD5Key;
  std::uint32_t Status = 0;
  std::string DCInfo;        // the value of TLV 0x0C of the client's status
  std::string Capabilities;  // the value of TLV 5 of the client's user info
  std::int64_t SignOnTime = 0;
  std::set<std::uint32_t> Contacts, Visible, Invisible;  // client-side lists
  std::set<std::uint32_t> ListContacts, ListVisible, ListInvisible, ListIgnore;  // stored list
  std::string GatewaySid;  // a virtual connection: its gateway session

  // HTTP connections of the gateway.
  bool CloseWhenSent = false;
  bool HeadDone = false;
  std::size_t BodyLength = 0;
  std::string WaitingSid;  // a monitor request waiting for data
  std::int64_t WaitingSince = 0;
};

struct TServer::TGatewaySession {
  std::string Sid;      // 32 hex digits
  std::string RawId;    // the 16 bytes behind them
  int Virtual = 0;      // the FLAP connection it carries, 0 before the login packet
  std::string Pending;  // gateway packets for the next monitor answer
  int Monitor = 0;      // the HTTP connection waiting for them, 0 when none
  std::int64_t LastSeen = 0;
};

// Reads a TLV chain: false when a TLV runs past the end.
bool ReadTLVs(const std::string& Data, std::size_t Pos,
              std::vector<std::pair<std::uint16_t, std::string>>& Out);
std::uint16_t GetBE16(const std::string& S, std::size_t Pos);
std::uint32_t GetBE32(const std::string& S, std::size_t Pos);
std::uint16_t GetLE16(const std::string& S, std::size_t Pos);
std::uint32_t GetLE32(const std::string& S, std::size_t Pos);
std::int64_t Now();

}  // namespace zv::server
