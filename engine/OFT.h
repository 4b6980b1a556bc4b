#pragma once

// Files with today's clients (OFT): one session per contact and direction, climbing the ladder
// today's clients climb to reach each other. The receiver connects to the proposer's address;
// failing that it listens and asks the proposer to connect ("reverse", request 2); failing that
// both meet at the rendezvous proxy (request 3). Once a connection stands, the OFT2 exchange of
// transfer/OFTTransfer runs over it. Every step has a time-out and is reported.
//
// Main thread only, like the rest of the engine.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Types.h"
#include "protocol/FileRendezvous.h"

namespace zv {

class TICQClient;
class TMyTimer;
class TOFTSession;

class TOFTSessions {
 public:
  explicit TOFTSessions(TICQClient& Engine);
  ~TOFTSessions();

  // A rendezvous of the "send file" kind from UIN (channel 2), read.
  void Rendezvous(Cardinal UIN, const TRendezvous& R);
  bool Send(Cardinal UIN, const std::vector<std::string>& Files);
  bool Accept(Cardinal UIN, const std::string& Dir);
  bool Decline(Cardinal UIN);
  bool Cancel(Cardinal UIN);
  // Every session ends (signing off).
  void Clear();
  // The server connection dropped: sessions still negotiating end, transfers under way go on.
  void ServerLost();

  TICQClient& Engine;

 private:
  friend class TOFTSession;
  void End(TOFTSession* Session);  // frees it once no event of it runs
  std::map<Cardinal, std::unique_ptr<TOFTSession>> Incoming, Outgoing;
  std::vector<std::unique_ptr<TOFTSession>> Ended;
  std::unique_ptr<TMyTimer> Sweep;
};

}  // namespace zv
