#pragma once

// What the direct-connection fuzz targets share: one manager for the whole run, with one known
// contact, and connections whose socket is one end of a socket pair, so that everything they
// answer really goes out.

#include <chrono>
#include <memory>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include "direct/ICQDirect2.h"

namespace zv::fuzz {

constexpr Cardinal OwnUIN = 1001, PeerUIN = 2002;

inline TDirectControl& Manager() {
  static TDirectControl* m = [] {
    auto* dc = new TDirectControl(OwnUIN);
    dc->OwnCookie = 0x01020304;
    dc->SetContactInfo(PeerUIN, 0x05060708, 4000, 0x0100007F, 0x0100007F);
    dc->OnSendFileData = [](TObject*, Cardinal, std::uint8_t* Data, Cardinal& Len, bool& Last) {
      Data[0] = 'x';
      Len = 1;
      Last = true;
    };
    return dc;
  }();
  return *m;
}

// A socket wrapper on one end of a fresh socket pair, connected; the other end goes to Far.
inline std::unique_ptr<TMySocket> PairedSocket(int& Far) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return nullptr;
  Far = fds[1];
  auto s = std::make_unique<TMySocket>();
  s->AttachHandle(fds[0]);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!s->Connected() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  return s;
}

}  // namespace zv::fuzz
