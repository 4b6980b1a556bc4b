// Fuzz target: any bytes from a peer that connected to us, through the framing and the
// handshake of a message connection.

#include <cstddef>
#include <cstdint>

#include "platform/MainThread.h"
#include "tests/fuzz/DirectFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  using namespace zv;
  TDirectControl& dc = fuzz::Manager();
  int far = -1;
  auto sock = fuzz::PairedSocket(far);
  if (!sock) return 0;
  dc.AcceptConnection(std::move(sock));
  if (TicqBaseDC* c = dc.LastAccepted) c->Receive(Data, Size);
  // The outgoing side too, as if it had connected to the peer.
  if (TDCUserRec* rec = dc.FindContactInfo(fuzz::PeerUIN)) {
    rec->Established = false;
    dc.ReleaseConnection(rec->MessageConn);
    int far2 = -1;
    auto out = std::make_unique<TicqDCnormal>(dc, false, fuzz::PairedSocket(far2));
    out->RemoteUIN = fuzz::PeerUIN;
    out->UserRec = rec;
    out->Receive(Data, Size);
    if (!out->Released) {
      TicqBaseDC* self = out.get();
      dc.ReleaseConnection(self);
    }
    close(far2);
  }
  while (!dc.Connections.empty()) {
    TicqBaseDC* c = dc.Connections.back().get();
    dc.ReleaseConnection(c);
  }
  ProcessHandOffs();
  dc.SweepReleased();
  close(far);
  return 0;
}
