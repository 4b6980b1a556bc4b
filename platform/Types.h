#pragma once

#include <cstdint>
#include <functional>

namespace zv {

using Cardinal = std::uint32_t;
using Integer = std::int32_t;
using Word = std::uint16_t;
using Byte = std::uint8_t;

// The sender of every event: any object of the engine or its transport.
class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

}  // namespace zv
