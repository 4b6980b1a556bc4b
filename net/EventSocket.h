#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "net/ProxySocket.h"

namespace zv {

// A socket that reports its happenings to callbacks of its owner. An unset callback is skipped.
class TEventSocket : public TProxySocket {
 public:
  ~TEventSocket() override;

  TNotifyEvent OnConnect;
  std::function<void(TObject* Sender, TErrorType ErrorType, const std::string& ErrorMsg)> OnError;
  TNotifyEvent OnDisconnect;
  TNotifyEvent OnConnectError;
  std::function<void(TObject* Sender, const void* Buffer, std::size_t BufLen)> OnDataAvailable;
  TNotifyEvent OnDataSent;
  // The send queue dropped below the low-water mark (SetLowWaterMark).
  TNotifyEvent OnLowWater;

 protected:
  void HandleError() override;
  // OnConnect comes only once the handshake is done (at once when no proxy is used).
  void HandleConnected() override;
  void HandleConnectError() override;
  void HandleDisconnected() override;
  // Application data only: before the handshake is done the proxy classes consume the bytes.
  void HandleDataAvailable() override;
  void HandleDataSent() override;
  void HandleLowWater() override;
};

}  // namespace zv
