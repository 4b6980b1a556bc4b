// Fuzz target: any bytes as the frames of a connection to zorvik-server, before sign-on or
// signed on (the first byte decides), with a second user online to deliver to. Nothing may
// fault; the server drops the connection or ignores what it cannot take.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/Server.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  static zv::server::TServer* server = [] {
    char pattern[] = "/tmp/zorvik-fuzz-XXXXXX";
    std::string dir = mkdtemp(pattern);
    {
      zv::server::TStorage store(dir + "/zorvik-server.db");
      store.AddUser(100001, "pw", "a");
      store.AddUser(100002, "pw", "b");
    }
    zv::server::TServerOptions o;
    o.Listen = "127.0.0.1:0";
    o.DataDir = dir;
    o.AllowRegistration = true;
    return new zv::server::TServer(o);
  }();
  static int other = server->OpenDetached(100002);
  (void)other;
  if (Size == 0) return 0;
  int conn = server->OpenDetached(Data[0] & 1 ? 100001 : 0);
  server->FeedFrame(conn, std::string(reinterpret_cast<const char*>(Data + 1), Size - 1));
  server->CloseDetached(conn);
  return 0;
}
