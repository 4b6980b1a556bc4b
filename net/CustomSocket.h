#pragma once

// A TCP connection served by a worker thread of its own. The worker resolves, connects, receives
// and sends; every happening is handed to the main thread as a report, and the worker goes on
// receiving only once the main thread has run it, so the events of one socket arrive in order,
// never nest, and the received block stays valid for the whole data event. While a report waits
// (a handler may run a nested loop for long), the worker keeps sending what the owner queues:
// a connection never stalls because its owner is busy. The owner, on the main thread, queues
// outgoing bytes without ever blocking.
//
// The worker waits in poll() on the socket and on a wake-up descriptor that SendData, Close and
// the end of a report signal: an idle socket costs no CPU.
//
// Lifetime: a socket object serves one connection. Its owner ends it with Drop() or
// ReleaseLater(), from anywhere, inside its events included: nothing is reported after that, and
// the object frees itself once no report of it is running and its worker has ended (on the
// worker's thread, or at once when there is none). Destroying it directly is for sockets whose
// worker has ended or never ran; inside one of its own events it is refused with a message.
// Every class derived from TCustomSocket calls StopThread() first in its destructor, so that
// the worker ends before any member goes away.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/NetBuffer.h"
#include "net/TLS.h"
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
  std::uint32_t KnownAddr = 0;     // when set, Host's address without a look-up (network order)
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
  // Set before Connect: the connection speaks TLS, from the end of the proxy's handshake (if
  // any) on, and the owner hears of it only once TLS stands. A failed or stalled handshake is
  // reported as an error.
  std::unique_ptr<TTLSClientConfig> TLS;
  int TLSHandshakeTimeoutMs = 15000;
  // Once TLS stands (written by the worker before it reports the connection).
  std::atomic<bool> TLSUp{false};
  std::string TLSFingerprint;
  bool TLSFirstUse = false;

  // Opens a stream socket and starts the worker, which resolves Host and connects to Port.
  void Connect();
  // Adopts an already connected socket and starts the worker on it.
  void AttachSocket(int Socket);
  // Ends the connection: the worker stops without reporting anything more. Does not wait.
  void Close();
  // Queues Len bytes for the worker and returns at once. Len 0 does nothing.
  void SendData(const void* Data, std::size_t Len);
  // The same, taking the bytes over without copying them.
  void SendData(std::vector<std::uint8_t>&& Bytes);
  void SendStr(std::string_view Text);
  // The bytes queued and not yet sent (any thread).
  std::size_t QueuedBytes();
  // How much one receive takes at most (and so one data event carries); main thread, before
  // Connect or AttachSocket. 65,535 unless set.
  void SetReceiveSize(std::size_t Size);
  // With a mark above 0, HandleLowWater is reported once each time the queue, having held at
  // least Mark bytes, drops below it. Main thread, before or between sends.
  void SetLowWaterMark(std::size_t Mark);

  // Ends a socket without waiting: nothing more is reported, its worker stops at its next pass
  // (sending what is queued, quietly, unless it was closed) and the object frees itself when the
  // report running now, if any, has returned and the worker has ended.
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
  virtual void HandleLowWater();

  // Main thread: the socket was dropped or is being destroyed; its owner hears nothing more.
  bool Silent() const { return Silenced; }

  // Worker: hands a report to the main thread and waits until it has run there, sending what
  // is queued meanwhile. Nothing is handed over once the socket was dropped or destroyed.
  void HandOff(void (TCustomSocket::*Report)());
  // Worker: sends what is queued until the queue is empty or the socket would block, reporting
  // the empty queue and the low-water mark.
  void SendPump();
  // Worker: the receive and send loop once the connection stands.
  void ServeConnection();
  void FlushQuietly();
  // Worker: the TLS handshake on the connected socket; false once the failure is reported.
  bool StartTLS();
  // Main thread, inside a report: TLS starts on the worker once the report has returned.
  std::atomic<bool> TLSDue{false};
  // Worker: sets ErrorMsg to message Number and LastError to Code, then reports HandleError.
  void ReportError(int Number, int Code);

  // Ends the worker and waits for it (serving hand-offs meanwhile). Every destructor in the
  // tree calls it first; later calls do nothing.
  void StopThread();

 private:
  // The wake-up descriptor and the end-of-report flag. Shared with the reports on their way, so
  // that the main thread may signal the end of a report after which the socket frees itself.
  struct TWake {
    TWake();
    ~TWake();
    void Signal();
    void Drain();
    int Fd = -1;
    std::atomic<bool> ReportDone{true};
  };

  void StartThread();
  void ThreadMain();
  bool ConnectToHost();
  // Worker: one pass of sending; with Report false nothing is reported (a report is pending).
  // False when the socket failed (then reported, when Report is true).
  bool SendQueued(bool Report);
  // Main thread: runs a report unless the socket was silenced.
  void RunReport(void (TCustomSocket::*Report)());
  // Main thread: a report that runs on the caller (a failure in Connect). False when the owner
  // dropped the socket inside it: the object is gone then.
  bool ReportNow(void (TCustomSocket::*Report)());

  std::atomic<bool> TerminateRequest{false};
  std::thread Thread;
  mutable std::mutex LifeMutex;  // guards Fd, ThreadRunning, FreeOnTerminate and handing over
  int Fd = -1;                   // the worker's descriptor; closed when the worker ends
  bool ThreadRunning = false;
  bool FreeOnTerminate = false;
  bool Stopped = false;
  std::atomic<bool> Silenced{false};  // main thread writes: dropped or being destroyed
  bool DeleteAfterReport = false;     // main thread only: dropped inside a report on the caller
  int EventDepth = 0;                 // main thread only: reports of this socket running now
  std::shared_ptr<TWake> Wake;
  bool WantWrite = false;        // worker only
  std::size_t LowWaterMark = 0;  // guarded by Buffer's lock
  bool LowWaterArmed = false;    // guarded by Buffer's lock
  bool LowWaterDue = false;      // worker only: crossed while a report was pending
  std::unique_ptr<std::uint8_t[]> RecvArea;
  std::unique_ptr<TTLSChannel> Tls;    // worker only
  std::vector<std::uint8_t> TlsStage;  // worker only: the bytes of the next record
  std::size_t RecvSize = TNetBuffer::MaxChunk;
};

// Ends Socket once the event that is running now has returned: the same as Drop.
template <class T>
void ReleaseLater(std::unique_ptr<T> Socket) {
  TCustomSocket::Drop(std::unique_ptr<TCustomSocket>(Socket.release()));
}

}  // namespace zv
