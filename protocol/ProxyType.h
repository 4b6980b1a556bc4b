#pragma once

#include <cstdint>

namespace zv {

// How the server connection reaches the server.
enum TProxyType : std::uint8_t { P_NONE = 0, P_SOCKS4 = 1, P_SOCKS5 = 2, P_HTTPS = 3, P_HTTP = 4 };

}  // namespace zv
