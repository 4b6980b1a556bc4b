// Fuzz target: any bytes as the input of a connection to zorvik-server (the data in memory),
// while two users are signed on and watch each other, and a third is signed on through a
// gateway session that is never polled. The first byte picks the connection: a new one before
// sign-on, a new one signed on (a second session of an account that is on already), one of the
// standing sessions, the gateway session, or a new HTTP connection of the gateway. The output
// bounds are small, so that broadcasts to clients that do not read, the output limits and
// the drops they bring are reached. Nothing may fault; the server drops the connection or
// ignores what it cannot take.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "server/Server.h"

namespace {

using zv::server::TServer;

struct TWorld {
  TWorld() {
    zv::server::TServerOptions o;
    o.InMemory = true;
    o.AllowRegistration = true;
    o.AllowMD5Login = true;
    o.Limits.Output = 4096;
    o.Limits.OutputBeforeSignOn = 1024;
    o.Limits.RelayRoom = 2048;
    o.Limits.OfflineMessages = 8;
    o.Limits.OfflinePage = 2;
    Server = std::make_unique<TServer>(o);
    for (std::uint32_t uin : {100001u, 100002u, 100003u})
      Server->Storage().AddUser(uin, "pw", "user");
    zv::server::TListItem watch{"100002", 1, 1, 0, ""};
    Server->Storage().AddItem(100001, watch);
    watch.Name = "100001";
    Server->Storage().AddItem(100002, watch);
    watch.Name = "100001";
    Server->Storage().AddItem(100003, watch);
  }
  // The standing connections, opened again when the server has dropped them.
  int Standing(int& Conn, std::uint32_t UIN, TServer::TDetached Kind) {
    if (Conn == 0 || !Server->IsOpen(Conn)) Conn = Server->OpenDetached(UIN, Kind);
    return Conn;
  }
  std::unique_ptr<TServer> Server;
  int A = 0, B = 0, Gateway = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  static TWorld* world = new TWorld;
  TServer& server = *world->Server;
  if (Size == 0) return 0;
  std::string bytes(reinterpret_cast<const char*>(Data + 1), Size - 1);
  int conn = 0;
  bool temporary = true;
  switch (Data[0] % 6) {
    case 0:
      conn = server.OpenDetached(0);
      break;
    case 1:
      conn = server.OpenDetached(100001);
      break;
    case 2:
      conn = world->Standing(world->A, 100001, TServer::TDetached::Flap);
      temporary = false;
      break;
    case 3:
      conn = world->Standing(world->B, 100002, TServer::TDetached::Flap);
      temporary = false;
      break;
    case 4:
      conn = world->Standing(world->Gateway, 100003, TServer::TDetached::Gateway);
      temporary = false;
      break;
    default:
      conn = server.OpenDetached(0, TServer::TDetached::Http);
      break;
  }
  if (conn == 0) return 0;
  server.FeedBytes(conn, bytes);
  if (temporary) server.CloseDetached(conn);
  return 0;
}
