#pragma once

// Straight ways in for tests and fuzz targets: bytes into the frame reassembly and the gateway
// reply parser, frames into the engine's dispatcher, without sockets.

#include <cstddef>
#include <cstdint>

#include "engine/ICQClient.h"
#include "engine/ICQNet.h"

namespace zv {

class TICQNetProbe {
 public:
  static void Reassemble(TICQNet& Net, const std::uint8_t* Data, std::size_t Len) {
    Net.Reassemble(Data, Len);
  }
  static void GatewayReply(TICQNet& Net, const std::uint8_t* Data, std::size_t Len) {
    Net.ParseGatewayReply(Data, Len);
  }
};

class TICQClientProbe {
 public:
  static void Frame(TICQClient& Client, const TFlapHeader& Header, const std::uint8_t* Data) {
    Client.HandlePacket(Header, Data);
  }
  static void SetLoggedIn(TICQClient& Client, bool Value) { Client.FLoggedIn = Value; }
  // The sign-on time limit is counting (stopped by every close and failure).
  static bool SignOnTimerRunning(const TICQClient& Client) {
    return Client.ConnTimer->Enabled() && Client.ConnTimer->Interval() != 0;
  }
  // A peer packet (length word and body) as the direct-connection manager hands it on.
  static void DecodePeer(TICQClient& Client, Cardinal UIN, std::uint8_t* Packet, std::size_t Len) {
    Client.DecodePeerMessage(nullptr, UIN, Packet, Len);
  }
};

}  // namespace zv
