/*
 * Routes each server frame by channel, and each SNAC by family and subtype, to the handler that
 * reads it. HandlePacket copies the frame into a packet with its read position at zero; HandleSNAC
 * takes the header off and passes the same packet on, so a handler carries on from there. The
 * first sign-on steps are answered here directly.
 */
#include <cstring>

#include "engine/ICQClient.h"

namespace zv {

void TICQClient::HandlePacket(const TFlapHeader& Header, const std::uint8_t* Data) {
  switch (Header.ChID) {
    case 1:
      HandleServerHello(Header);
      break;
    case 2:
    case 4: {
      // A zero-filled copy: reads past the frame's data give zeros and empty texts.
      TRawPacket pkt;
      std::size_t len = Header.DataLen < MaxPacketSize ? Header.DataLen : MaxPacketSize;
      if (len) std::memcpy(pkt.Data, Data, len);
      std::memset(pkt.Data + len, 0, MaxPacketSize - len);
      pkt.Len = 0;
      // Unread() measures against this end, so the zero padding is not taken for frame data.
      FFrameEnd = len;
      if (Header.ChID == 2) {
        HandleSNAC(pkt, Header);
      } else if (FLoggedIn || Registering) {
        // Clears FLoggedIn before the disconnect, so Closed() would not report the same loss
        // again.
        ConnectionLost();  // the server signs us off
        Net->Disconnect();
      } else {
        HandleLoginReply(pkt, static_cast<std::uint32_t>(len));
      }
      break;
    }
    default:
      break;  // keep-alives and anything else from the server
  }
}

void TICQClient::HandleSNAC(TRawPacket& Pkt, const TFlapHeader& Header) {
  TSNACHeader snac = ReadSNACHeader(Pkt);
  TRawPacket out;
  // The family fills the high 16 bits: family 0x0013 with subtype 0x0006 gives 0x00130006.
  switch (snac.Family << 16 | snac.SubType) {
    case 0x00010003:
      BuildFamilies(out, FFlapSeq);
      Send(out);
      break;
    case 0x00010013:
      BuildRatesRequest(out, FFlapSeq);
      Send(out);
      break;
    case 0x00010007:
      BuildAckRates(out, FFlapSeq);
      Send(out);
      BuildSetICBM(out, FFlapSeq);
      Send(out);
      BuildReqInfo(out, FFlapSeq);
      Send(out);
      BuildReqLocation(out, FFlapSeq);
      Send(out);
      BuildReqBuddy(out, FFlapSeq);
      Send(out);
      BuildReqICBM(out, FFlapSeq);
      Send(out);
      BuildReqBOS(out, FFlapSeq);
      Send(out);
      break;
    // This sets FLoggedIn, so a later channel 4 frame counts as a sign-off, no longer as a login
    // reply.
    case 0x00090003:
      FinishSignOn();
      break;
    case 0x0003000B:
      HandleUserOnline(Pkt);
      break;
    case 0x0003000C:
      HandleUserOffline(Pkt);
      break;
    case 0x00040007:
      HandleIncomingMessage(Pkt, Header);
      break;
    case 0x0004000B:
      HandlePeerAck(Pkt);
      break;
    case 0x0004000C:
      HandleServerAck(Pkt);
      break;
    case 0x00040014:
      HandleTyping(Pkt);
      break;
    case 0x00130006:
      HandleServerList(Pkt);
      break;
    case 0x0013000E:
      HandleSSLChange(Pkt);
      break;
    case 0x00130019:
      HandleAuthRequest(Pkt);
      break;
    case 0x0013001B:
      HandleAuthResponse(Pkt);
      break;
    case 0x0013001C:
      HandleAddedYou(Pkt);
      break;
    case 0x00150003:
      HandleMetaReply(Pkt);
      break;
    case 0x00170001:
      HandleRegistrationRefused();
      break;
    case 0x00170005:
      HandleNewUIN(Pkt);
      break;
    default:
      break;
  }
}

}  // namespace zv
