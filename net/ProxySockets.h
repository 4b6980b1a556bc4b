#pragma once

// Sockets that reach their destination through a proxy. Each sends its request once the TCP
// connection to the proxy stands and consumes the proxy's reply byte by byte; until the
// handshake is done nothing reaches the owner. Bytes that follow the reply in the same read are
// passed on unchanged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/EventSocket.h"

namespace zv {

std::string Base64Encode(std::string_view Text);
// Everything after the first blank of the first line of an HTTP response head.
std::string StatusText(const std::vector<std::string>& Lines);
// The lines of an HTTP head (CR LF separated, the empty last ones dropped).
std::vector<std::string> HeadLines(std::string_view Head);

class TSOCKSSocket : public TEventSocket {
 public:
  ~TSOCKSSocket() override;

 protected:
  // Handshake failed: the owner gets OnConnectError with message Number.
  void RefuseConnect(int Number);
  // Handshake done: OnConnect, then whatever followed the reply in this read.
  void FinishHandshake(std::size_t Consumed);

  std::string Reply;  // the proxy's reply collected so far
};

// SOCKS4, and SOCKS4a when the proxy resolves the destination's name.
class TSOCKS4Socket : public TSOCKSSocket {
 public:
  ~TSOCKS4Socket() override;
  static constexpr std::size_t MaxUser = 247;

 protected:
  void HandleConnected() override;
  void HandleDataAvailable() override;
};

// SOCKS5 with or without user name and password.
class TSOCKS5Socket : public TSOCKSSocket {
 public:
  ~TSOCKS5Socket() override;
  static constexpr std::size_t MaxHost = 249;
  static constexpr std::size_t MaxLogin = 253;  // user name and password together

  std::uint16_t Stage = 0;  // 0 method choice, 1 login answer, 2 connect answer

 protected:
  void HandleConnected() override;
  void HandleDataAvailable() override;

 private:
  void SendConnectRequest();
};

// CONNECT through an HTTPS proxy, with Basic proxy authorization when asked.
class THTTPSSocket : public TEventSocket {
 public:
  ~THTTPSSocket() override;
  static constexpr std::size_t MaxHead = 8192;

 protected:
  void HandleConnected() override;
  void HandleDataAvailable() override;

 private:
  std::string Buf;
};

// One HTTP/1.0 request through a plain HTTP proxy: OnConnect comes as soon as the proxy is
// reached (the owner sends its request then), and the one response arrives as its body alone,
// in one OnDataAvailable.
class THTTPSocket : public TEventSocket {
 public:
  ~THTTPSocket() override;
  static constexpr std::size_t MaxResponse = 65535;

  std::uint32_t ContentLength = 0;

 protected:
  void HandleConnected() override;
  void HandleDataAvailable() override;
  // The request names its host in the URL: no look-up of DestHost for every poll.
  bool NeedsDestAddr() const override { return false; }

 private:
  void Fail(int Number, std::string_view Detail = {});
  std::string Buf;
  bool HeadDone = false;
};

}  // namespace zv
