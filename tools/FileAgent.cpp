/*
 * Carries out file transfers on the disk and reports their steps as lines. An offer waits in
 * Pending until Accept or Decline takes it out; Accept records the folder, the engine's start
 * event opens the file there, data events fill it, and the last one has Finish close it and report
 * the result. Sending runs the other way, with the engine asking for blocks that a TFileSender
 * reads. State is kept by UIN, so a contact has one transfer each way at a time. Create the agent
 * after BindEventPrinter, which would overwrite the offer handlers chained on here.
 */
#include "tools/FileAgent.h"

namespace zv {

namespace {

std::string N(unsigned long long V) { return std::to_string(V); }

}  // namespace

// The handlers capture this, so the agent has to stay at one address; that is why it cannot be
// copied.
TFileAgent::TFileAgent(TICQClient& C, TLineSink S) : Client(C), Sink(std::move(S)) {
  // Offers of today's clients (OFT) are answered by the engine's own sessions.
  Follow(Client.OnOFTOffer,
         {[this](TObject*, Cardinal UIN, const std::string&, std::uint32_t, Word) {
           if (!AcceptDir.empty()) Client.AcceptFileOFT(UIN, AcceptDir);
         }});
  Follow(Client.OnFTRequest, {[this](TObject*, const TFTRequestRec& R) {
           // Offers through the server are answered through it; either way the sender then
           // connects.
           Pending[R.UIN] = R;
           // Accept looks the offer up in Pending, so this has to come after the line that stores
           // it.
           if (!AcceptDir.empty()) Accept(R.UIN, AcceptDir);
         }});
  Client.OnFTInit = [this](TObject*, Cardinal UIN, Cardinal Count, Cardinal Total, Cardinal Speed,
                           const std::string& Nick) {
    Emit("FTInit UIN=" + N(UIN) + " FileCount=" + N(Count) + " TotalBytes=" + N(Total) +
         " Speed=" + N(Speed) + " " + Pair("NickName", Nick));
  };
  Client.OnFTStart = [this](TObject*, const TFTStartRec& Start, const std::string& Name,
                            Cardinal Size, Cardinal Speed) {
    Emit("FTStart UIN=" + N(Start.UIN) + " " + Pair("FileName", Name) + " FileSize=" + N(Size) +
         " Speed=" + N(Speed));
    TIncoming& in = Incoming[Start.UIN];
    // Lets go of a file still open from an earlier start by the same UIN before the entry is used
    // again.
    in.File.Abort();
    auto dir = ReceiveDir.find(Start.UIN);
    std::string safe = SafeFileName(Name);
    // No folder means that no offer of this UIN was accepted. When both tests fail, the line names
    // the bad name as its reason.
    if (dir == ReceiveDir.end() || safe.empty()) {
      Emit("FTSkipped UIN=" + N(Start.UIN) + " " + Pair("FileName", Name) +
           " Reason=" + (safe.empty() ? "bad-name" : "not-accepted"));
      Client.CancelFileReceive(Start.UIN);
      return;
    }
    in.Name = safe;
    if (!in.File.Open(dir->second, safe, Size)) {
      Emit("FTSkipped UIN=" + N(Start.UIN) + " " + Pair("FileName", safe) + " Reason=cannot-write");
      Client.CancelFileReceive(Start.UIN);
      return;
    }
    // The engine is told to go on once the file is open, so that the first data finds somewhere to
    // go.
    Client.StartFileReceive(Start);
  };
  Client.OnFTFileData = [this](TObject*, Cardinal UIN, const void* Data, Cardinal Len, bool Last) {
    auto it = Incoming.find(UIN);
    // Data that comes after a cancelled or failed start has no open file and is dropped.
    if (it == Incoming.end() || !it->second.File.IsOpen()) return;
    TIncoming& in = it->second;
    if (!in.File.Write(Data, Len)) {
      Emit("FTWriteError UIN=" + N(UIN) + " " + Pair("Path", in.File.PartPath()));
      Client.CancelFileReceive(UIN);
      return;
    }
    // The last block is reported even with Progress off.
    if (Progress || Last)
      Emit("FTFileData UIN=" + N(UIN) + " Received=" + N(in.File.Received()) +
           " FileSize=" + N(in.File.Size()) + " LastPacket=" + (Last ? "true" : "false"));
    if (Last) Finish(in);
  };
  Client.OnFTAbort = [this](TObject*, Cardinal UIN, const std::string& Name, Cardinal Got,
                            Cardinal Size) {
    auto it = Incoming.find(UIN);
    // With no entry for the UIN there is nothing kept, and the line shows Kept="".
    std::string kept = it != Incoming.end() ? it->second.File.Abort() : std::string();
    Emit("FTAbort UIN=" + N(UIN) + " " + Pair("FileName", Name) + " Received=" + N(Got) +
         " FileSize=" + N(Size) + " " + Pair("Kept", kept));
  };
  Client.OnSendFileStart = [this](TObject*, Cardinal UIN, const TSendFileRec& Rec) {
    TFileSender& out = Outgoing[UIN];
    // The two parts are joined as they are, so FilePath must bring its own separator. A failed
    // open is only reported here; the first request for data then ends the file with no bytes.
    bool opened = out.Open(Rec.FilePath + Rec.FileName, Rec.FileSize);
    Emit("SendFileStart UIN=" + N(UIN) + " " + Pair("FileName", Rec.FileName) + " FileSize=" +
         N(Rec.FileSize) + " FileIndex=" + N(Rec.FileIndex) + (opened ? "" : " Error=cannot-read"));
  };
  Client.OnSendFileData = [this](TObject*, Cardinal UIN, std::uint8_t* Data, Cardinal& Len,
                                 bool& Last) {
    if (Last) return;  // asked once more after the file's last block
    auto it = Outgoing.find(UIN);
    if (it == Outgoing.end() || !it->second.IsOpen()) {
      Len = 0;
      Last = true;
      return;
    }
    TFileSender& out = it->second;
    // Data must have room for 8191 bytes. Fill also sets Last, which the line below and the next
    // call go by.
    Len = static_cast<Cardinal>(out.Fill(Data, 8191, Last));
    if (Progress || Last)
      Emit("SendFileData UIN=" + N(UIN) + " Sent=" + N(out.Sent()) + " FileSize=" + N(out.Size()));
  };
  Client.OnSendFileFinish = [this](TObject*, Cardinal UIN, const TSendFileRec& Rec, bool Aborted) {
    auto it = Outgoing.find(UIN);
    if (it != Outgoing.end()) it->second.Close();
    Emit("SendFileFinish UIN=" + N(UIN) + " " + Pair("FileName", Rec.FileName) +
         " Aborted=" + (Aborted ? "true" : "false"));
  };
}

TFileAgent::~TFileAgent() {
  Incoming.clear();  // unfinished files keep their ".part" names
  Outgoing.clear();
  Client.OnFTInit = nullptr;
  Client.OnFTStart = nullptr;
  Client.OnFTFileData = nullptr;
  Client.OnFTAbort = nullptr;
  Client.OnSendFileStart = nullptr;
  Client.OnSendFileData = nullptr;
  Client.OnSendFileFinish = nullptr;
}

bool TFileAgent::Accept(Cardinal UIN, const std::string& Dir) {
  auto it = Pending.find(UIN);
  if (it == Pending.end()) return false;
  // Copied, because erasing the entry ends its life. It is erased before the answer, so one offer
  // cannot be answered twice.
  TFTRequestRec rec = it->second;
  Pending.erase(it);
  // Recorded before the answer goes out, as OnFTStart refuses a file without a folder.
  ReceiveDir[UIN] = Dir;
  return Client.AnswerFTRequest(rec, true, "");
}

bool TFileAgent::Decline(Cardinal UIN, const std::string& Reason) {
  auto it = Pending.find(UIN);
  if (it == Pending.end()) return false;
  TFTRequestRec rec = it->second;
  Pending.erase(it);
  return Client.AnswerFTRequest(rec, false, Reason);
}

void TFileAgent::Finish(TIncoming& In) {
  // Path and count are read before Finish closes the file. An empty result from Finish means
  // failure, and then the line names the partial file.
  std::string part = In.File.PartPath();
  std::uint64_t bytes = In.File.Received();
  std::string saved = In.File.Finish();
  if (saved.empty())
    Emit("FTWriteError " + Pair("Path", part));
  else
    Emit("FileSaved " + Pair("Path", saved) + " Bytes=" + N(bytes));
}

}  // namespace zv
