#pragma once

// The direct-connection manager: what the server told about each contact's direct-connection
// ability, the listener for incoming peer connections, the connection objects (messages, file
// receiving, file sending), the idle check, the framing and the handshake.
//
// Everything runs on the main thread. A connection is never freed inside one of its own events:
// released connections are silenced at once and freed from the main loop once no event of theirs
// is running. The manager itself may be ended inside its own events with ReleaseLater.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "direct/DirectTypes.h"
#include "direct/PeerPackets.h"
#include "net/Listener.h"
#include "platform/ThreadTimer.h"
#include "platform/Types.h"
#include "protocol/ICQLang.h"
#include "protocol/ProxyType.h"

namespace zv {

class TicqDCM;
class TicqBaseDC;
class TicqDCRecvFile;

// A message connection idle this long is released.
constexpr std::uint32_t DirectIdleMs = 324000;
// File sending keeps at most this much queued on its socket.
constexpr std::size_t FileSendQueueBound = 256 * 1024;
// One receive of a file-receiving connection takes at most this much.
constexpr std::size_t FileReceiveSize = 1024 * 1024;

struct TDCUserRec {
  Cardinal UIN = 0;
  Cardinal Cookie = 0;
  std::uint32_t ExternalIP = 0;  // network order
  std::uint32_t InternalIP = 0;  // network order
  Word Port = 0;
  bool Established = false;
  std::uint32_t LastActivity = 0;  // milliseconds since system start (GetTickCount)
  // When the last outgoing message connection was started (GetTickCount), 0 for none.
  std::uint32_t ConnectStarted = 0;
  TicqBaseDC* MessageConn = nullptr;
  TicqBaseDC* ReceiveConn = nullptr;
  TicqBaseDC* SendConn = nullptr;
  TicqBaseDC* SpareConn = nullptr;
};

class TicqBaseDC : public TObject {
 public:
  TicqBaseDC(TicqDCM& Owner, bool IsIncoming, std::unique_ptr<TMySocket> Sock);
  ~TicqBaseDC() override;

  TicqDCM* DCM;
  Cardinal RemoteUIN = 0;
  Word Port = 0;
  bool Incoming;
  TProxyType ProxyType = P_NONE;
  TDCUserRec* UserRec = nullptr;
  std::unique_ptr<TDCUserRec> TempRec;  // an incoming connection not identified yet
  std::unique_ptr<TMySocket> Socket;
  std::unique_ptr<TSrvSocket> FileListener;
  Cardinal Collected = 0;
  Cardinal Expected = 0;
  Cardinal TransferState = 0;
  Cardinal OwnUIN = 0;
  bool Released = false;

  virtual void ReportError(TErrorType ErrorType, const std::string& ErrorMsg);
  virtual bool Start() = 0;
  virtual void Stop() = 0;
  // Sends the 16-bit length and the body. False (after closing) when not connected.
  virtual bool SendPacket(const TRawPacket& Pkt);
  virtual bool SendPacket(const std::uint8_t* Body, std::size_t Len);
  // Packet: the length word and the body; Len counts both. Valid only during the call.
  virtual bool HandlePacket(const std::uint8_t* Packet, std::size_t Len);
  // Ends the connection and empties its slot.
  void CloseConnection();
  // A connection whose own event runs now is not freed yet.
  bool InEvent() const { return EventDepth > 0; }
  // The framing of received bytes (what the socket's data event runs).
  void Receive(const std::uint8_t* Data, std::size_t Len);
  // A packet in the connection's own buffer, where it may be changed.
  std::uint8_t* Writable(const std::uint8_t* P, std::size_t Len);

 protected:
  void BindSocket(TMySocket& Sock);
  // The port this side announces in PEER_INIT.
  virtual std::uint32_t InitPort() const;
  virtual void SocketConnected() {}
  virtual void SocketDisconnected() { CloseConnection(); }
  virtual void SocketDataSent() {}
  virtual void SocketLowWater() {}
  void SendOwnInit(Cardinal Receiver, std::uint32_t Port, std::uint8_t TCPFlag, Cardinal Cookie);
  void Touch();
  void Notify(Cardinal State);
  // Counts the connection's own events on the stack.
  struct TEventGuard {
    explicit TEventGuard(TicqBaseDC& C);
    ~TEventGuard();
    TicqBaseDC& Conn;
  };
  bool HandshakeChecked = false;  // a PEER_INIT of the peer passed the checks

 private:
  void Dispatch(const std::uint8_t* P, std::size_t Len);
  int EventDepth = 0;
  std::uint8_t Packet[2 + MaxPeerBody];
};

class TicqDCnormal : public TicqBaseDC {
 public:
  using TicqBaseDC::TicqBaseDC;
  bool Start() override;
  void Stop() override;
  bool HandlePacket(const std::uint8_t* Packet, std::size_t Len) override;

 protected:
  void SocketConnected() override;
};

class TicqDCRecvFile : public TicqBaseDC {
 public:
  TicqDCRecvFile(TicqDCM& Owner, const TFTRequestRec& Request, Word ListenPort);
  bool Start() override;
  void Stop() override;
  bool HandlePacket(const std::uint8_t* Packet, std::size_t Len) override;

  bool Accepted = false;
  const std::uint8_t* Data = nullptr;
  Cardinal DataLen = 0;
  bool LastPacket = false;
  Cardinal TotalBytes = 0;
  std::string NickName;
  TFTStartRec StartRec;
  TFTRequestRec Request;
  std::string FileName;
  Cardinal FileSize = 0;
  Cardinal Received = 0;
  Cardinal FilesDone = 0;
  Cardinal FilesStarted = 0;
  std::uint64_t BytesAnnounced = 0;  // the sizes of the files started so far
  bool InFile = false;
  bool InitReceived = false;
  // The most files one offer may bring.
  static constexpr Cardinal MaxFilesPerOffer = 256;

 protected:
  void SocketDisconnected() override;
  std::uint32_t InitPort() const override { return Port; }

 private:
  void Adopt(std::unique_ptr<TMySocket> Sock);
  bool Refuse();
};

class TicqDCSendFile : public TicqBaseDC {
 public:
  TicqDCSendFile(TicqDCM& Owner, const TSendFileRec& Rec);
  bool Start() override;
  void Stop() override;
  bool HandlePacket(const std::uint8_t* Packet, std::size_t Len) override;
  // Sends blocks until the socket's queue holds FileSendQueueBound bytes, a file ends, or the
  // transfer is over.
  void PumpData();

  bool InitSent = false;
  Word PeerPort = 0;
  Word OfferSeq = 0;  // the offer this connection carries out; answers to others are not for it
  std::uint8_t DataBuffer[MaxPeerBody] = {};
  std::uint8_t* Data = DataBuffer;  // where the application puts the next block
  Cardinal DataLen = 0;
  bool LastPacketSent = false;
  bool Finishing = false;
  bool InProgress = false;
  bool Aborted = false;
  bool Pumping = false;  // between FILE_START_ACK and the end of the file
  bool Done = false;     // every file sent; released once the queue is empty
  TSendFileRec SendRec;

 protected:
  void SocketConnected() override;
  void SocketDisconnected() override;
  void SocketDataSent() override;
  void SocketLowWater() override;
  std::uint32_t InitPort() const override { return 0; }

 private:
  void FlushBatch();
  std::vector<std::uint8_t> Batch;
};

class TicqDCM : public TObject {
 public:
  explicit TicqDCM(Cardinal OwnUIN);
  ~TicqDCM() override;
  TicqDCM(const TicqDCM&) = delete;
  TicqDCM& operator=(const TicqDCM&) = delete;

  // Ends a manager from anywhere, inside its own events included: it falls silent at once and
  // is freed from the main loop once none of its events runs.
  static void ReleaseLater(std::unique_ptr<TicqDCM> Manager);

  std::unique_ptr<TSrvSocket> Listener;
  TicqBaseDC* LastAccepted = nullptr;
  Word ListenPort = 0;
  TProxyType ProxyType = P_NONE;
  std::string ProxyHost;
  Word ProxyPort = 0;
  bool ProxyAuth = false;
  std::string ProxyPass;
  std::string ProxyUserID;
  bool ProxyResolve = false;
  TDCUserRec Own;
  // The cookie this client announced to the server (as peers read it): the connections this side
  // opens carry it, and their peers' answers must echo it.
  Cardinal OwnCookie = 0;
  // An incoming connection that has not said who it is within this time is closed.
  std::uint32_t HandshakeTimeoutMs = 30000;
  bool Destroying = false;
  std::unique_ptr<TTHreadTimer> IdleTimer;
  Cardinal OwnUIN;
  std::vector<std::unique_ptr<TicqBaseDC>> Connections;
  std::unordered_map<Cardinal, std::unique_ptr<TDCUserRec>> Users;  // by UIN

  // ---- Events ---------------------------------------------------------------------------------
  std::function<void(TObject*, TErrorType, const std::string&)> OnError;
  std::function<void(TObject*, const void* Buffer, Cardinal BufLen, bool Incoming, Cardinal UIN)>
      OnPktDirectParse;
  // A contact's message connection finished its handshake (either side opened it).
  std::function<void(Cardinal UIN)> OnEstablished;
  // Packet holds the length word and the body; Len counts both. The handler may change it.
  std::function<void(TObject* Socket, Cardinal UIN, std::uint8_t* Packet, std::size_t Len)>
      OnDirectPacket;
  std::function<void(Cardinal UIN, Cardinal FileCount, Cardinal TotalBytes, Cardinal Speed,
                     const std::string& NickName)>
      OnFTInit;
  std::function<void(const TFTStartRec& StartRec, const std::string& FileName, Cardinal FileSize,
                     Cardinal Speed)>
      OnFTStart;
  std::function<void(Cardinal UIN, const void* Data, Cardinal DataLen, bool LastPacket)>
      OnFTFileData;
  // The connection ended before the file announced last was complete.
  std::function<void(Cardinal UIN, const std::string& FileName, Cardinal Received,
                     Cardinal FileSize)>
      OnFTAbort;
  std::function<void(TObject*, Cardinal UIN, const TSendFileRec& Rec)> OnSendFileStart;
  std::function<void(TObject*, Cardinal UIN, std::uint8_t* Data, Cardinal& DataLen,
                     bool& IsLastPacket)>
      OnSendFileData;
  std::function<void(Cardinal UIN, const TSendFileRec& Rec, bool Aborted)> OnSendFileFinish;

  // ---- Operations -----------------------------------------------------------------------------
  void SetContactInfo(Cardinal UIN, Cardinal Cookie, Word Port, std::uint32_t InternalIP,
                      std::uint32_t ExternalIP);
  void RemoveContactInfo(Cardinal UIN);
  TDCUserRec* FindContactInfo(Cardinal UIN);
  void ReleaseConnection(TicqBaseDC*& Slot);
  void OpenMessageConnection(Cardinal UIN);
  bool EnsureMessageConnection(Cardinal UIN);
  // Starts the message connection and returns at once (OnEstablished tells when it is up);
  // false when there is nowhere to connect to. A start still in progress is not restarted.
  bool StartMessageConnection(Cardinal UIN);
  bool MessageConnectionUp(Cardinal UIN);
  bool SendOverMessageConnection(Cardinal UIN, const TRawPacket& Pkt);
  bool SendOverReceiveConnection(Cardinal UIN, const TRawPacket& Pkt);
  bool PrepareFileReceive(Cardinal UIN, Word& Port, const TFTRequestRec& Request);
  // The connection that carries out the offer sent with OfferSeq, once the peer accepts it.
  void PrepareFileSend(Cardinal UIN, const TSendFileRec& Rec, Word OfferSeq);
  void StartFileSend(Cardinal UIN, Word Port, Word OfferSeq);
  // The peer refused the offer: the sending connection prepared for it goes, unless it runs.
  void DropPreparedFileSend(Cardinal UIN, Word OfferSeq);
  void CloseReceiveConnection(Cardinal UIN);
  void CloseSendConnection(Cardinal UIN);
  // Sets this machine's address as announced to peers.
  void SetOwnAddress(std::uint32_t Address);
  void CheckIdle();

  // ---- Used by the connections ----------------------------------------------------------------
  void ConnectionError(TErrorType Type, const std::string& Msg);
  void ReportParse(const void* Buffer, std::size_t Len, bool Incoming, Cardinal UIN);
  void DirectPacket(TicqBaseDC& Conn, const std::uint8_t* Packet, std::size_t Len);
  void TransferStateChanged(TicqBaseDC& Conn);
  void ReceiveAborted(TicqDCRecvFile& Conn);
  // Frees released connections whose events have all returned.
  void SweepReleased();
  void EnterEvent() { ++EventDepth; }
  void LeaveEvent();
  bool Silent() const { return Silenced; }
  // An incoming connection the listener accepted: kept as not yet identified.
  void AcceptConnection(std::unique_ptr<TMySocket> Socket);

 private:
  // Takes a new connection into Connections and starts the idle check.
  void Keep(std::unique_ptr<TicqBaseDC> Conn);
  void SilenceAll();
  void ScheduleSweep();

  std::vector<std::unique_ptr<TicqBaseDC>> Graveyard;  // released, waiting to be freed
  bool SweepPosted = false;
  int EventDepth = 0;
  bool Silenced = false;
  std::unique_ptr<TicqDCM> Self;  // set by ReleaseLater
  std::shared_ptr<int> Life = std::make_shared<int>(0);
};

// Makes Files[Index] the record's current file: its index, directory, name and size.
void SelectSendFile(TSendFileRec& Rec, Cardinal Index);

class TDirectControl : public TicqDCM {
 public:
  using TicqDCM::TicqDCM;
};

}  // namespace zv
