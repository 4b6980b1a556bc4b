#include "net/EventSocket.h"

namespace zv {

TEventSocket::~TEventSocket() { StopThread(); }

void TEventSocket::HandleError() {
  Close();
  const std::string message = ErrorMsg;  // the handler may end this socket
  if (OnError && !Silent()) OnError(this, E_SOCKET, message);
}

void TEventSocket::HandleConnected() {
  if (!HandshakeDone) return;
  if (TLS && !TLSUp) {
    TLSDue = true;  // the worker starts TLS after this report, then reports the connection again
    return;
  }
  if (OnConnect && !Silent()) OnConnect(this);
}

void TEventSocket::HandleConnectError() {
  Close();
  if (OnConnectError && !Silent()) OnConnectError(this);
}

void TEventSocket::HandleDisconnected() {
  Close();
  if (OnDisconnect && !Silent()) OnDisconnect(this);
}

void TEventSocket::HandleDataAvailable() {
  if (HandshakeDone && (!TLS || TLSUp) && OnDataAvailable && !Silent())
    OnDataAvailable(this, RecvData, RecvLen);
}

void TEventSocket::HandleDataSent() {
  if (OnDataSent && !Silent()) OnDataSent(this);
}

void TEventSocket::HandleLowWater() {
  if (OnLowWater && !Silent()) OnLowWater(this);
}

}  // namespace zv
