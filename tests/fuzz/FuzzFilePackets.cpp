// Fuzz target: any bytes on the two ends of a file transfer, the receiving one and the sending
// one, after their handshake.

#include <cstddef>
#include <cstdint>

#include "platform/MainThread.h"
#include "tests/fuzz/DirectFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  using namespace zv;
  TDirectControl& dc = fuzz::Manager();
  TDCUserRec* rec = dc.FindContactInfo(fuzz::PeerUIN);
  if (!rec) return 0;
  int far = -1;
  {
    TFTRequestRec req;
    req.UIN = fuzz::PeerUIN;
    TicqDCRecvFile recv(dc, req, 0);
    recv.UserRec = rec;
    recv.Socket = fuzz::PairedSocket(far);
    if (!recv.Socket) return 0;
    // A handshake that passes, then the fuzz bytes.
    TPeerInit init;
    init.ReceiverUIN = fuzz::OwnUIN;
    init.SenderUIN = fuzz::PeerUIN;
    init.Cookie = rec->Cookie;  // the sender's own, as announced
    TRawPacket p;
    BuildPeerInit(p, init);
    std::uint8_t frame[2 + 48] = {48, 0};
    for (int i = 0; i < 48; ++i) frame[2 + i] = p.Data[i];
    recv.Receive(frame, sizeof frame);
    recv.Receive(Data, Size);
    recv.Released = true;
    close(far);
  }
  {
    TSendFileRec rec2;
    rec2.UIN = fuzz::PeerUIN;
    rec2.Files = {"/dev/null"};
    TicqDCSendFile send(dc, rec2);
    send.UserRec = rec;
    send.Socket = fuzz::PairedSocket(far);
    if (!send.Socket) return 0;
    send.Receive(Data, Size);
    send.Released = true;
    close(far);
  }
  ProcessHandOffs();
  dc.SweepReleased();
  return 0;
}
