#pragma once

// The far end of a test connection on 127.0.0.1: a listener and plain peer sockets, all
// non-blocking, so that a test polls them from its wait predicates on the main thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zv::test {

class TPeer {
 public:
  explicit TPeer(int Fd);
  ~TPeer();
  TPeer(const TPeer&) = delete;
  TPeer& operator=(const TPeer&) = delete;

  int Fd() const { return FdValue; }
  // Sends all of Data (waits for room as needed, at most a few seconds).
  bool Send(std::string_view Data);
  // Appends whatever has arrived to Received; false once the other side has closed.
  bool Poll();
  bool Closed() const { return EndSeen; }
  void Close();
  // Closes with a reset instead of an orderly end.
  void Reset();

  std::string Received;

 private:
  int FdValue;
  bool EndSeen = false;
};

class TLoopbackListener {
 public:
  TLoopbackListener();
  ~TLoopbackListener();
  TLoopbackListener(const TLoopbackListener&) = delete;
  TLoopbackListener& operator=(const TLoopbackListener&) = delete;

  std::uint16_t Port() const { return PortValue; }
  // A connection that is waiting, or null.
  std::unique_ptr<TPeer> Accept();
  void Close();

 private:
  int Fd = -1;
  std::uint16_t PortValue = 0;
};

// A blocking TCP connection to 127.0.0.1:Port, with a receive buffer of ReceiveBuffer bytes
// when that is not 0 (set before connecting), from the loopback address From (another of
// 127.0.0.0/8, so that a server sees a second host) when that is given; -1 when it fails.
int ConnectLoopback(std::uint16_t Port, int ReceiveBuffer = 0, const char* From = nullptr);

// A port on 127.0.0.1 where nothing listens (bound, then released).
std::uint16_t UnusedPort();

// A listening socket on 127.0.0.1:Port (0: any free port); the port it got goes to Bound.
// Throws when it cannot listen.
int ListenLoopback(std::uint16_t Port, bool NonBlocking, std::uint16_t& Bound);

}  // namespace zv::test
