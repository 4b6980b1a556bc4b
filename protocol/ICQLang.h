#pragma once

// The numbered error texts of the engine and its sockets, in English and Russian.

#include <cstdint>
#include <string>

namespace zv {

// The kind of failure every OnError carries beside its text (stored in one byte).
enum TErrorType : std::uint8_t {
  E_SOCKET = 0,
  E_PEER = 1,
  E_PEERSETUP = 2,
  E_GATEWAY = 3,
  E_PROTOCOL = 4,
  E_TIMEOUT = 5,
  E_LOGIN = 6,
};

enum TICQLangType : std::uint8_t { LANG_EN = 0, LANG_RU = 1 };

// Message numbers.
enum : int {
  ERR_PACKET_TOO_LONG = 1,
  ERR_HTTP_INIT = 2,
  ERR_MALFORMED_PACKET = 3,
  ERR_FT_ADD_USER = 4,
  ERR_MALFORMED_LOGIN = 5,
  ERR_BAD_PASSWORD = 6,
  ERR_TOO_OFTEN = 7,
  ERR_UNKNOWN_PROXY = 8,
  ERR_TIMEOUT = 9,
  ERR_SEND = 10,
  ERR_RESOLVE = 11,
  ERR_CONNECT = 12,
  ERR_RECV = 13,
  ERR_CREATE_SOCKET = 14,
  ERR_SOCKS4_CONNECT = 15,
  ERR_SOCKS5_METHODS = 16,
  ERR_SOCKS5_AUTH = 17,
  ERR_SOCKS5_CONNECT = 18,
  ERR_HTTP_STATUS = 19,
  ERR_HTTP_OVERFLOW = 20,
  ERR_ACCEPT = 21,
  ERR_BIND = 22,
  ERR_LISTEN = 23,
};

// The text of message Number in Lang, as bytes in the network code page; empty for a number
// outside 1..23.
std::string ErrorText(TICQLangType Lang, int Number);

}  // namespace zv
