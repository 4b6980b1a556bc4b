#pragma once

#include <cstdint>

namespace zv {

// Milliseconds since the system started, wrapping at 2^32 like the 32-bit tick count.
std::uint32_t GetTickCount();

}  // namespace zv
