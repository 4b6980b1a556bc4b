#include "net/EventSocket.h"

namespace zv {

TEventSocket::~TEventSocket() { StopThread(); }

void TEventSocket::HandleError() {
  Close();
  if (OnError) OnError(this, E_SOCKET, ErrorMsg);
}

void TEventSocket::HandleConnected() {
  if (HandshakeDone && OnConnect) OnConnect(this);
}

void TEventSocket::HandleConnectError() {
  Close();
  if (OnConnectError) OnConnectError(this);
}

void TEventSocket::HandleDisconnected() {
  Close();
  if (OnDisconnect) OnDisconnect(this);
}

void TEventSocket::HandleDataAvailable() {
  if (HandshakeDone && OnDataAvailable) OnDataAvailable(this, RecvData, RecvLen);
}

void TEventSocket::HandleDataSent() {
  if (OnDataSent) OnDataSent(this);
}

}  // namespace zv
