#pragma once

// A stand-in for the ICQ server side in tests: a loopback server that speaks FLAP. It greets
// every connection with the channel-1 hello, records every frame each connection sends, sends
// the bytes or frames a test gives it and closes connections on demand. It runs on a thread of
// its own; every call is thread-safe.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zv::test {

class TFlapServer {
 public:
  explicit TFlapServer(bool Greet = true);
  ~TFlapServer();
  TFlapServer(const TFlapServer&) = delete;
  TFlapServer& operator=(const TFlapServer&) = delete;

  std::uint16_t Port() const { return PortValue; }
  int Connections() const;
  // Whole frames (header included) that connection Conn has sent, in order.
  std::vector<std::string> Frames(int Conn = 0) const;
  // True while connection Conn is open on both sides.
  bool Open(int Conn = 0) const;

  void SendRaw(const std::string& Bytes, int Conn = 0);
  // A frame on Channel numbered from the server's own counter.
  void SendFrame(std::uint8_t Channel, const std::string& Payload, int Conn = 0);
  void Close(int Conn = 0);

  // Called on the server's thread for every whole frame received; it may call SendRaw.
  void SetOnFrame(std::function<void(int Conn, const std::string& Frame)> Handler);

  static std::string Frame(std::uint8_t Channel, std::uint16_t Seq, const std::string& Payload);

 private:
  struct TClient {
    int Fd = -1;
    std::string In;
    std::string Out;
    std::vector<std::string> Frames;
    bool Closed = false;
  };
  void Run();
  void Wake();

  bool Greet;
  int ListenFd = -1;
  int WakeFd = -1;
  std::uint16_t PortValue = 0;
  std::uint16_t Seq = 0x2000;
  mutable std::mutex Mutex;
  std::vector<TClient> Clients;
  bool Stop = false;
  std::function<void(int Conn, const std::string& Frame)> OnFrame;  // guarded by Mutex
  std::thread Thread;
};

}  // namespace zv::test
