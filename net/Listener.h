#pragma once

// Accepting peer connections: a listening thread (TTCPServer, used as TServerSocket), its
// wrapper TSrvSocket, the connected-socket wrapper TMySocket that peer connections hold, and the
// helpers that find a free port and this machine's address.
//
// The listening thread only waits and accepts. Accepted sockets are collected under a lock and
// handed to the main thread in one hand-off per batch; stopping the listener joins the thread
// and closes whatever was accepted but not yet handed on, so after StopListening nothing more is
// reported.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/EventSocket.h"
#include "platform/Types.h"
#include "protocol/ICQLang.h"

namespace zv {

using TSocketErrorEvent =
    std::function<void(TObject* Sender, TErrorType ErrorType, const std::string& ErrorMsg)>;

class TTCPServer : public TObject {
 public:
  TTCPServer();
  ~TTCPServer() override;
  TTCPServer(const TTCPServer&) = delete;
  TTCPServer& operator=(const TTCPServer&) = delete;

  int ListenSocket = -1;
  std::uint16_t Port = 0;
  int ClientSocket = -1;  // the connection being handed on (main thread)
  std::int16_t LastError = 0;
  std::string ErrorMsg;
  TICQLangType ErrorLanguage = LANG_EN;
  TSocketErrorEvent OnError;
  // The handler owns Handle; without a handler the connection is closed.
  std::function<void(TObject* Sender, int Handle)> OnClientConnect;

  // Binds all local addresses at Port and listens (backlog 5) on a thread of its own. False,
  // after OnError, when binding or listening fails.
  bool StartListening();
  // Ends the thread and closes the listening socket; queued connections are closed unreported.
  void StopListening();

 protected:
  // Stops listening, then fires OnError.
  virtual void HandleError();

 private:
  void Execute();
  void DeliverAccepted();
  void CloseQueued();
  void Fail(int Number, int Code);

  std::thread Thread;
  std::atomic<bool> TerminateRequest{false};
  int WakeFd = -1;
  std::mutex QueueMutex;
  std::vector<int> Queue;  // accepted, not yet handed on; guarded by QueueMutex
  std::shared_ptr<int> Life = std::make_shared<int>(0);
};

class TServerSocket : public TTCPServer {};

class TMySocket;

class TSrvSocket : public TObject {
 public:
  TSrvSocket();
  ~TSrvSocket() override;

  std::unique_ptr<TServerSocket> Server;
  std::uint16_t Port = 0;
  bool Listening = false;
  // The receive size of the accepted sockets (0: their default).
  std::size_t ReceiveSize = 0;
  // The receiver owns the new socket.
  std::function<void(TSrvSocket* Sender, std::unique_ptr<TMySocket> Socket)> OnClientConnect;
  TSocketErrorEvent OnError;

  void Listen(std::uint16_t ListenPort);
  bool Stop();
};

// One peer connection: an event socket that never uses a proxy.
class TMySocket : public TObject {
 public:
  TMySocket();
  ~TMySocket() override;  // may run inside the socket's own events
  TMySocket(const TMySocket&) = delete;
  TMySocket& operator=(const TMySocket&) = delete;

  std::string Host;
  std::uint16_t Port = 0;
  std::unique_ptr<TEventSocket> Socket;
  int HandleOverride = -1;

  TNotifyEvent OnConnectError;
  TNotifyEvent OnDisconnect;  // the inner socket is closed after it
  TSocketErrorEvent OnError;
  std::function<void(TObject* Sender, int Handle, const void* Buffer, std::size_t BufLen)>
      OnDataAvailable;
  TNotifyEvent OnConnect;
  TNotifyEvent OnDataSent;
  TNotifyEvent OnLowWater;

  void Connect();
  void AttachHandle(int Handle);
  // Ends the connection at once; what is queued is dropped.
  void Close();
  // Ends the connection after sending, as far as it goes at once, what is queued; nothing more
  // is reported. Safe inside the socket's own events; the wrapper stays usable (unconnected).
  void Release();
  bool Connected() const;
  void SendData(const void* Buffer, std::size_t Len);
  void SendData(std::vector<std::uint8_t>&& Bytes) { Socket->SendData(std::move(Bytes)); }
  int SocketHandle() const;
  std::size_t QueuedBytes() { return Socket->QueuedBytes(); }
  void SetLowWaterMark(std::size_t Mark) { Socket->SetLowWaterMark(Mark); }
};

// The first port of the shared range that binds on all local addresses; 0 when none does.
std::uint16_t FindFreePort();
void SetPortRange(std::uint16_t First, std::uint16_t Last);
std::uint16_t PortRangeFirst();
std::uint16_t PortRangeLast();
// This machine's address in network order. With a connected socket: the local address of that
// connection (the one the system really uses to reach the network). Without one: the last
// address of the host name's look-up; all bits set when that fails.
std::uint32_t GetLocalIP(int ConnectedSocket = -1);
std::string IPToStr(std::uint32_t Address);

}  // namespace zv
