#pragma once

// A TCP connection served by a worker thread of its own. The worker resolves, connects, receives
// and sends; every happening is handed to the main thread synchronously (the worker waits until
// the main thread has run it), so the events of one socket arrive in order and the received block
// stays valid for the whole data event. The owner, on the main thread, queues outgoing bytes
// without ever blocking.
//
// The worker waits in poll() on the socket and on a wake-up descriptor that SendData and Close
// signal: an idle socket costs no CPU.
//
// Lifetime: a socket object serves one connection. Its owner destroys it on the main thread, never
// from inside one of its own events (release it afterwards, see ReleaseLater), or drops it with
// Drop() to let it free itself when its worker ends. Every class derived from TCustomSocket calls
// StopThread() first in its destructor, so that the worker ends before any member goes away.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "net/NetBuffer.h"
#include "platform/Types.h"
#include "protocol/ICQLang.h"

namespace zv {

// INADDR_NONE: a host that cannot be resolved.
constexpr std::uint32_t AddrNone = 0xFFFFFFFFu;

// Letters, digits, '-', '_' and dots only: anything else is no host name (and is never looked
// up or put into a request).
bool IsHostName(std::string_view Name);
// The IPv4 address of Name in network order: a dotted quad directly, otherwise the first address
// DNS gives; AddrNone when neither works.
std::uint32_t ResolveHost(std::string_view Name);
// Waits at most Microseconds for Handle to become readable.
bool WaitReadable(int Handle, long Microseconds);

class TCustomSocket : public TObject {
 public:
  TCustomSocket();
  ~TCustomSocket() override;

  int Handle = -1;                 // the operating-system socket, -1 when none
  std::uint32_t ResolvedAddr = 0;  // Host's address, network order
  bool Outgoing = false;           // resolve and connect before reading
  std::atomic<bool> Active{false};
  std::atomic<bool> Connected{false};
  TNetBuffer Buffer;
  bool AllSentNotified = false;  // guarded by Buffer's lock
  TICQLangType ErrorLanguage = LANG_EN;
  std::string Host;
  std::uint16_t Port = 0;
  std::int16_t LastError = 0;  // errno of the last failure; 0 for failures found in a reply
  std::string ErrorMsg;
  const std::uint8_t* RecvData = nullptr;
  std::size_t RecvLen = 0;

  // Opens a stream socket and starts the worker, which resolves Host and connects to Port.
  void Connect();
  // Adopts an already connected socket and starts the worker on it.
  void AttachSocket(int Socket);
  // Ends the connection: the worker stops without reporting anything more. Does not wait.
  void Close();
  // Queues Len bytes for the worker and returns at once. Len 0 does nothing.
  void SendData(const void* Data, std::size_t Len);
  void SendStr(std::string_view Text);

  // Drops a socket without waiting: its worker stops at its next pass and the object frees
  // itself when the worker has ended. A report already on its way is still delivered.
  static void Drop(std::unique_ptr<TCustomSocket> Socket);

  bool Terminated() const { return TerminateRequest.load(); }
  // True while the worker thread exists and has not finished its body.
  bool Running() const;

 protected:
  // The worker's body.
  virtual void Execute();

  // Reports, each run on the main thread. Here HandleError, HandleConnectError and
  // HandleDisconnected close the socket; the rest do nothing.
  virtual void HandleError();
  virtual void HandleConnected();
  virtual void HandleConnectError();
  virtual void HandleDisconnected();
  virtual void HandleDataAvailable();
  virtual void HandleDataSent();

  // Worker: hands a report to the main thread and waits until it has run there.
  void HandOff(void (TCustomSocket::*Report)());
  // Worker: sends what is queued until the queue is empty or the socket would block.
  void SendPump();
  // Worker: the receive and send loop once the connection stands.
  void ServeConnection();
  void FlushQuietly();
  // Worker: sets ErrorMsg to message Number and LastError to Code, then reports HandleError.
  void ReportError(int Number, int Code);

  // Ends the worker and waits for it (serving hand-offs meanwhile). Every destructor in the
  // tree calls it first; later calls do nothing.
  void StopThread();

 private:
  void StartThread();
  void ThreadMain();
  void SignalWake();
  void DrainWake();
  bool ConnectToHost();

  std::atomic<bool> TerminateRequest{false};
  std::thread Thread;
  mutable std::mutex LifeMutex;  // guards Fd, ThreadRunning and FreeOnTerminate
  int Fd = -1;                   // the worker's descriptor; closed when the worker ends
  bool ThreadRunning = false;
  bool FreeOnTerminate = false;
  bool Stopped = false;
  bool Destroying = false;  // main thread only
  int EventDepth = 0;       // main thread only: reports of this socket running now
  int WakeFd = -1;
  bool WantWrite = false;  // worker only
  std::unique_ptr<std::uint8_t[]> RecvArea;
  std::unique_ptr<std::uint8_t[]> SendArea;
};

// Destroys Socket on the main thread once the event that is running now has returned.
template <class T>
void ReleaseLater(std::unique_ptr<T> Socket);

}  // namespace zv

#include "platform/MainThread.h"

namespace zv {

template <class T>
void ReleaseLater(std::unique_ptr<T> Socket) {
  if (!Socket) return;
  std::shared_ptr<T> holder(std::move(Socket));
  Post([holder]() mutable { holder.reset(); });
}

}  // namespace zv
