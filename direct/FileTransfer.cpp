#include <cstring>

#include "direct/DirectControl.h"
#include "protocol/Converters.h"

namespace zv {

namespace {

// A peer's file name without its folders and the zeros a classic client pads it with.
std::string LastComponent(const std::string& Name) {
  std::size_t cut = Name.find_last_of("/\\");
  std::string base = cut == std::string::npos ? Name : Name.substr(cut + 1);
  while (!base.empty() && base.back() == '\0') base.pop_back();
  return base;
}

}  // namespace

// ---- Receiving ----------------------------------------------------------------------------------

TicqDCRecvFile::TicqDCRecvFile(TicqDCM& Owner, const TFTRequestRec& Req, Word ListenPort)
    : TicqBaseDC(Owner, true, std::make_unique<TMySocket>()), Request(Req) {
  Port = ListenPort;
  Request.Port = ListenPort;
  RemoteUIN = Req.UIN;
}

bool TicqDCRecvFile::Start() {
  FileListener = std::make_unique<TSrvSocket>();
  // File data comes in large receives: fewer hand-overs to the main thread.
  FileListener->ReceiveSize = FileReceiveSize;
  FileListener->OnClientConnect = [this](TSrvSocket*, std::unique_ptr<TMySocket> Sock) {
    if (Released) return;
    TEventGuard g(*this);
    Adopt(std::move(Sock));
  };
  FileListener->Listen(Port);
  return FileListener->Listening;
}

void TicqDCRecvFile::Adopt(std::unique_ptr<TMySocket> Sock) {
  if (Accepted) return;  // one sender per transfer; a second connection is closed
  Socket = std::move(Sock);
  BindSocket(*Socket);
  FileListener->Stop();
  Accepted = true;
}

void TicqDCRecvFile::Stop() {
  if (Accepted)
    Socket->Close();
  else if (FileListener)
    FileListener->Stop();
}

bool TicqDCRecvFile::HandlePacket(const std::uint8_t* P, std::size_t Len) {
  if (TicqBaseDC::HandlePacket(P, Len)) return true;
  if (Released || Len < 3) return Released;
  const std::uint8_t* body = P + 2;
  std::size_t n = Len - 2;
  switch (body[0]) {
    case PEER_INITACK:
      return true;  // the sender's answer to our PEER_INIT: nothing to do
    case FILE_INIT: {
      if (!HandshakeChecked || InitReceived) return false;
      TFileInit init;
      ReadFileInit(body, n, init);
      // The transfer is the one accepted: some files, no more bytes than the offer named.
      if (init.FileCount == 0 || init.FileCount > MaxFilesPerOffer ||
          (Request.FileSize != 0 && init.Size > Request.FileSize))
        return Refuse();
      StartRec.UIN = RemoteUIN;
      StartRec.FileCount = init.FileCount;
      StartRec.Speed = init.Speed;
      TotalBytes = init.Size;
      NickName = init.Nick;
      InitReceived = true;
      TRawPacket out;
      BuildFileInitAck(out, init.Speed, init.Nick);
      SendPacket(out);
      if (!Released) Notify(2);
      return true;
    }
    case FILE_START: {
      // Each file starts once, after the one before it has ended, and no more files come than
      // the sender announced; the first is the file offered, and all of them together fit the
      // size offered.
      if (!InitReceived || InFile || FilesStarted >= StartRec.FileCount) return Refuse();
      TFileStart start;
      ReadFileStart(body, n, start);
      if (FilesStarted == 0 && !Request.FileName.empty() &&
          LastComponent(start.FileName) != LastComponent(Request.FileName))
        return Refuse();
      if (BytesAnnounced + start.FileSize > TotalBytes) return Refuse();
      BytesAnnounced += start.FileSize;
      ++FilesStarted;
      FileName = start.FileName;
      FileSize = start.FileSize;
      Received = 0;
      InFile = true;
      Notify(4);
      return true;
    }
    case FILE_DATA: {
      if (!InFile) return true;  // data outside a file: dropped
      Data = body + 1;
      DataLen = static_cast<Cardinal>(n - 1);
      if (DataLen > FileSize - Received) return Refuse();  // past the size it announced
      Received += DataLen;
      LastPacket = Received >= FileSize;
      if (LastPacket) {
        InFile = false;
        ++FilesDone;
      }
      Notify(8);
      Data = nullptr;
      if (LastPacket && StartRec.FileCount == 1 && !Released) CloseConnection();
      return true;
    }
    default:
      return false;
  }
}

// What the sender does is not what was accepted: the transfer ends here, reported as aborted.
bool TicqDCRecvFile::Refuse() {
  ReportError(E_PEER, "The file transfer was stopped: the sender sent what was not offered.");
  if (!Released && InitReceived) DCM->ReceiveAborted(*this);
  InFile = false;
  if (!Released) CloseConnection();
  return true;
}

void TicqDCRecvFile::SocketDisconnected() {
  bool incomplete = InFile || (InitReceived && FilesDone < StartRec.FileCount);
  if (incomplete) DCM->ReceiveAborted(*this);
  CloseConnection();
}

// ---- Sending ------------------------------------------------------------------------------------

TicqDCSendFile::TicqDCSendFile(TicqDCM& Owner, const TSendFileRec& Rec)
    : TicqBaseDC(Owner, false, std::make_unique<TMySocket>()), SendRec(Rec) {
  SendRec.FileIndex = 0;
  SendRec.Port = 0;
  RemoteUIN = Rec.UIN;
}

bool TicqDCSendFile::Start() {
  if (!UserRec) return false;
  Socket->Host = IPToStr(UserRec->ExternalIP);
  Socket->Port = PeerPort;
  SendRec.Port = UserRec->Port;
  Socket->Connect();
  Notify(32);
  return true;
}

void TicqDCSendFile::Stop() { Socket->Close(); }

void TicqDCSendFile::SocketConnected() {
  Finishing = false;
  InProgress = false;
  Aborted = false;
  InitSent = false;
  Touch();
  // File data waits in the socket's queue only up to a bound; the low-water report resumes it.
  Socket->SetLowWaterMark(FileSendQueueBound / 2);
  // Our own announced cookie, as on every connection this side opens.
  SendOwnInit(RemoteUIN, 0, ProxyType != P_NONE ? 2 : 4, DCM->OwnCookie);
}

bool TicqDCSendFile::HandlePacket(const std::uint8_t* P, std::size_t Len) {
  DCM->ReportParse(P, Len, true, RemoteUIN);
  if (Len < 3) return false;
  const std::uint8_t* body = P + 2;
  TRawPacket out;
  switch (body[0]) {
    case PEER_INIT: {
      TPeerInit in;
      if (!ReadPeerInit(body, Len - 2, in) || in.ReceiverUIN != OwnUIN ||
          in.SenderUIN != RemoteUIN) {
        ReportError(E_PEER, "Can not estabilish direct connection due to security issues.");
        CloseConnection();
        return true;
      }
      BuildPeerInitAck(out);
      SendPacket(out);
      // The size of the whole offer: the receiver's overall progress is measured against it.
      BuildFileInit(out, static_cast<Cardinal>(SendRec.Files.size()), SendRec.TotalBytes,
                    SendRec.Speed, SendRec.NickName);
      SendPacket(out);
      InitSent = true;
      return true;
    }
    case FILE_INIT_ACK:
      if (InitSent && !Pumping && !Done) {
        BuildFileStart(out, SendRec.FileName, SendRec.FileSize, SendRec.Speed);
        SendPacket(out);
      }
      return true;
    case FILE_START_ACK:
      if (!InitSent || Done) return true;
      InProgress = true;
      Finishing = false;
      Pumping = true;
      PumpData();
      return true;
    default:
      return false;
  }
}

void TicqDCSendFile::FlushBatch() {
  if (Batch.empty()) return;
  Socket->SendData(std::move(Batch));  // handed over whole, not copied
  Batch = std::vector<std::uint8_t>();
}

void TicqDCSendFile::PumpData() {
  constexpr std::size_t BatchBytes = 64 * 1024;
  while (Pumping && !Released) {
    if (!Socket->Connected()) {
      Batch.clear();
      return;
    }
    if (LastPacketSent) {
      FlushBatch();
      Finishing = true;
      DataLen = 0;
      Notify(64);  // asked once more; the answer is not sent
      if (Released) return;
      ++SendRec.FileIndex;
      Notify(128);
      if (Released) return;
      if (SendRec.FileIndex < SendRec.Files.size()) {
        SelectSendFile(SendRec, SendRec.FileIndex);
        LastPacketSent = false;
        Pumping = false;  // until the next FILE_START_ACK
        Notify(32);
        if (Released) return;
        TRawPacket out;
        BuildFileStart(out, SendRec.FileName, SendRec.FileSize, SendRec.Speed);
        SendPacket(out);
        return;
      }
      Pumping = false;
      Done = true;
      // The connection ends once the peer has everything: closing now would cut the queue.
      if (Socket->QueuedBytes() == 0) CloseConnection();
      return;
    }
    if (Socket->QueuedBytes() + Batch.size() >= FileSendQueueBound) {
      FlushBatch();
      // The low-water report comes back here, once the queue has held the mark and drops below
      // it; if the worker drained it under the mark meanwhile, go on at once.
      if (Socket->QueuedBytes() >= FileSendQueueBound / 2) return;
      continue;
    }
    // The application fills the block in place, right behind its packet head in the batch.
    if (Batch.capacity() == 0) Batch.reserve(BatchBytes + 3 + MaxFileBlock);
    std::size_t at = Batch.size();
    Batch.resize(at + 3 + MaxFileBlock);
    DataLen = 0;
    Data = Batch.data() + at + 3;
    Notify(64);
    Data = DataBuffer;
    if (Released || !Pumping) return;
    if (DataLen > MaxFileBlock) DataLen = MaxFileBlock;
    Batch.resize(at + 3 + DataLen);
    std::uint8_t* f = Batch.data() + at;
    f[0] = static_cast<std::uint8_t>((DataLen + 1) & 0xFF);
    f[1] = static_cast<std::uint8_t>((DataLen + 1) >> 8);
    f[2] = FILE_DATA;
    DCM->ReportParse(f, DataLen + 3, false, RemoteUIN);
    Touch();
    if (Batch.size() >= BatchBytes) FlushBatch();
  }
}

void TicqDCSendFile::SocketLowWater() { PumpData(); }

void TicqDCSendFile::SocketDataSent() {
  // The report may have been on its way before the last blocks were queued.
  if (!Done || Socket->QueuedBytes() != 0) return;
  InProgress = false;
  CloseConnection();
}

void TicqDCSendFile::SocketDisconnected() {
  bool complete = Done && Socket->QueuedBytes() == 0;
  if (InProgress && !complete) {
    InProgress = false;
    Aborted = true;
    Pumping = false;
    Notify(128);
  }
  CloseConnection();
}

// ---- Manager operations -------------------------------------------------------------------------

bool TicqDCM::PrepareFileReceive(Cardinal UIN, Word& FilePort, const TFTRequestRec& Request) {
  TDCUserRec* rec = FindContactInfo(UIN);
  if (!rec) return false;
  ReleaseConnection(rec->ReceiveConn);
  for (int attempt = 0; attempt < 3; ++attempt) {
    FilePort = FindFreePort();
    if (FilePort == 0) return false;
    auto c = std::make_unique<TicqDCRecvFile>(*this, Request, FilePort);
    c->UserRec = rec;
    if (!c->Start()) continue;  // taken meanwhile: look again
    rec->ReceiveConn = c.get();
    Keep(std::move(c));
    return true;
  }
  return false;
}

void TicqDCM::PrepareFileSend(Cardinal UIN, const TSendFileRec& Rec, Word OfferSeq) {
  TDCUserRec* rec = FindContactInfo(UIN);
  if (!rec) return;
  ReleaseConnection(rec->SendConn);
  auto c = std::make_unique<TicqDCSendFile>(*this, Rec);
  c->UserRec = rec;
  c->OwnUIN = OwnUIN;
  c->OfferSeq = OfferSeq;
  rec->SendConn = c.get();
  Keep(std::move(c));
}

void TicqDCM::StartFileSend(Cardinal UIN, Word FilePort, Word OfferSeq) {
  TDCUserRec* rec = FindContactInfo(UIN);
  if (!rec || !rec->SendConn) return;
  auto* c = static_cast<TicqDCSendFile*>(rec->SendConn);
  if (c->OfferSeq != OfferSeq) return;                // an answer to an offer made before this one
  if (c->Socket->Connected() || c->InitSent) return;  // already under way
  c->PeerPort = FilePort;
  c->Start();
}

void TicqDCM::DropPreparedFileSend(Cardinal UIN, Word OfferSeq) {
  TDCUserRec* rec = FindContactInfo(UIN);
  if (!rec || !rec->SendConn) return;
  auto* c = static_cast<TicqDCSendFile*>(rec->SendConn);
  // A refusal that crossed a newer offer leaves the newer one waiting for its own answer.
  if (c->OfferSeq != OfferSeq) return;
  if (c->Socket->Connected() || c->InitSent) return;  // a transfer under way is not this one
  ReleaseConnection(rec->SendConn);
}

void TicqDCM::CloseReceiveConnection(Cardinal UIN) {
  if (TDCUserRec* rec = FindContactInfo(UIN)) ReleaseConnection(rec->ReceiveConn);
}

void TicqDCM::CloseSendConnection(Cardinal UIN) {
  TDCUserRec* rec = FindContactInfo(UIN);
  if (!rec || !rec->SendConn) return;
  rec->SendConn->Stop();
  ReleaseConnection(rec->SendConn);
}

void TicqDCM::ReceiveAborted(TicqDCRecvFile& Conn) {
  if (OnFTAbort) OnFTAbort(Conn.RemoteUIN, Conn.FileName, Conn.Received, Conn.FileSize);
}

void TicqDCM::TransferStateChanged(TicqBaseDC& Conn) {
  switch (Conn.TransferState) {
    case 2: {
      auto& c = static_cast<TicqDCRecvFile&>(Conn);
      if (OnFTInit)
        OnFTInit(c.RemoteUIN, c.StartRec.FileCount, c.TotalBytes, c.StartRec.Speed, c.NickName);
      break;
    }
    case 4: {
      auto& c = static_cast<TicqDCRecvFile&>(Conn);
      if (OnFTStart) OnFTStart(c.StartRec, c.FileName, c.FileSize, c.StartRec.Speed);
      break;
    }
    case 8: {
      auto& c = static_cast<TicqDCRecvFile&>(Conn);
      if (OnFTFileData) OnFTFileData(c.RemoteUIN, c.Data, c.DataLen, c.LastPacket);
      break;
    }
    case 32: {
      auto& c = static_cast<TicqDCSendFile&>(Conn);
      if (OnSendFileStart) OnSendFileStart(this, c.RemoteUIN, c.SendRec);
      break;
    }
    case 64: {
      auto& c = static_cast<TicqDCSendFile&>(Conn);
      if (OnSendFileData) OnSendFileData(this, c.RemoteUIN, c.Data, c.DataLen, c.LastPacketSent);
      break;
    }
    case 128: {
      auto& c = static_cast<TicqDCSendFile&>(Conn);
      if (OnSendFileFinish) OnSendFileFinish(c.RemoteUIN, c.SendRec, c.Aborted);
      break;
    }
    default:
      break;
  }
}

}  // namespace zv

namespace zv {

void SelectSendFile(TSendFileRec& Rec, Cardinal Index) {
  Rec.FileIndex = Index;
  const std::string& path = Rec.Files[Index];
  std::size_t slash = path.rfind('/');
  Rec.FilePath = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  Rec.FileName = slash == std::string::npos ? path : path.substr(slash + 1);
  std::int64_t size = FileSizeOf(path);
  Rec.FileSize = size < 0 ? 0 : size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<Cardinal>(size);
}

}  // namespace zv
