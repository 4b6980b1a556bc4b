#include "tools/FileAgent.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/CodePage.h"

namespace zv {

namespace {

constexpr std::size_t FilePiece = 256 * 1024;

bool WriteAll(int Fd, const void* Data, std::size_t Len) {
  const auto* p = static_cast<const char*>(Data);
  while (Len > 0) {
    ssize_t w = write(Fd, p, Len);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    Len -= static_cast<std::size_t>(w);
  }
  return true;
}

std::string N(unsigned long long V) { return std::to_string(V); }

// "name (K).ext" for K > 0; a leading dot does not start an extension.
std::string Numbered(const std::string& Name, int K) {
  if (K == 0) return Name;
  std::size_t dot = Name.rfind('.');
  if (dot == std::string::npos || dot == 0) dot = Name.size();
  return Name.substr(0, dot) + " (" + std::to_string(K) + ")" + Name.substr(dot);
}

bool Exists(const std::string& Path) {
  struct stat st {};
  return lstat(Path.c_str(), &st) == 0;
}

}  // namespace

TFileAgent::TFileAgent(TICQClient& C, TLineSink S) : Client(C), Sink(std::move(S)) {
  auto previousRequest = Client.OnFTRequest;
  Client.OnFTRequest = [this, previousRequest](TObject* Sender, const TFTRequestRec& R) {
    if (previousRequest) previousRequest(Sender, R);
    // Offers through the server are answered through it; either way the sender then connects.
    Pending[R.UIN] = R;
    if (!AcceptDir.empty()) Accept(R.UIN, AcceptDir);
  };
  Client.OnFTInit = [this](TObject*, Cardinal UIN, Cardinal Count, Cardinal Total, Cardinal Speed,
                           const std::string& Nick) {
    Emit("FTInit UIN=" + N(UIN) + " FileCount=" + N(Count) + " TotalBytes=" + N(Total) +
         " Speed=" + N(Speed) + " " + Pair("NickName", CodePageToUTF8(Nick)));
  };
  Client.OnFTStart = [this](TObject*, const TFTStartRec& Start, const std::string& Name,
                            Cardinal Size, Cardinal Speed) {
    Emit("FTStart UIN=" + N(Start.UIN) + " " + Pair("FileName", CodePageToUTF8(Name)) +
         " FileSize=" + N(Size) + " Speed=" + N(Speed));
    TIncoming& in = Incoming[Start.UIN];
    CloseIncoming(in, false);
    auto dir = ReceiveDir.find(Start.UIN);
    std::string safe = SafeFileName(CodePageToUTF8(Name));
    if (dir == ReceiveDir.end() || safe.empty()) {
      Emit("FTSkipped UIN=" + N(Start.UIN) + " " + Pair("FileName", CodePageToUTF8(Name)) +
           " Reason=" + (safe.empty() ? "bad-name" : "not-accepted"));
      Client.CancelFileReceive(Start.UIN);
      return;
    }
    in.Dir = dir->second;
    in.Name = safe;
    in.Size = Size;
    in.Received = 0;
    // A part file of our own: created new, never one that is there already.
    for (int k = 0; k < 10000 && in.Fd < 0; ++k) {
      std::string part = in.Dir + "/" + Numbered(safe, k) + ".part";
      int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        break;
      }
      in.Fd = fd;
      in.PartPath = part;
    }
    if (in.Fd < 0) {
      Emit("FTSkipped UIN=" + N(Start.UIN) + " " + Pair("FileName", safe) + " Reason=cannot-write");
      Client.CancelFileReceive(Start.UIN);
      return;
    }
    Client.StartFileReceive(Start);
  };
  Client.OnFTFileData = [this](TObject*, Cardinal UIN, const void* Data, Cardinal Len, bool Last) {
    auto it = Incoming.find(UIN);
    if (it == Incoming.end() || it->second.Fd < 0) return;
    TIncoming& in = it->second;
    const char* bytes = static_cast<const char*>(Data);
    in.Pending.insert(in.Pending.end(), bytes, bytes + Len);
    bool written = true;
    if (in.Pending.size() >= FilePiece) {
      written = WriteAll(in.Fd, in.Pending.data(), in.Pending.size());
      in.Pending.clear();
    }
    if (!written) {
      Emit("FTWriteError UIN=" + N(UIN) + " " + Pair("Path", in.PartPath));
      CloseIncoming(in, false);
      Client.CancelFileReceive(UIN);
      return;
    }
    in.Received += Len;
    if (Progress || Last)
      Emit("FTFileData UIN=" + N(UIN) + " Received=" + N(in.Received) + " FileSize=" + N(in.Size) +
           " LastPacket=" + (Last ? "true" : "false"));
    if (Last) CloseIncoming(in, true);
  };
  Client.OnFTAbort = [this](TObject*, Cardinal UIN, const std::string& Name, Cardinal Got,
                            Cardinal Size) {
    auto it = Incoming.find(UIN);
    std::string kept = it != Incoming.end() ? it->second.PartPath : std::string();
    if (it != Incoming.end()) CloseIncoming(it->second, false);
    Emit("FTAbort UIN=" + N(UIN) + " " + Pair("FileName", CodePageToUTF8(Name)) +
         " Received=" + N(Got) + " FileSize=" + N(Size) + " " + Pair("Kept", kept));
  };
  Client.OnSendFileStart = [this](TObject*, Cardinal UIN, const TSendFileRec& Rec) {
    TOutgoing& out = Outgoing[UIN];
    CloseOutgoing(out);
    std::string path = Rec.FilePath + Rec.FileName;
    out.Fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    out.Size = Rec.FileSize;
    out.Sent = 0;
    Emit("SendFileStart UIN=" + N(UIN) + " " + Pair("FileName", CodePageToUTF8(Rec.FileName)) +
         " FileSize=" + N(Rec.FileSize) + " FileIndex=" + N(Rec.FileIndex) +
         (out.Fd >= 0 ? "" : " Error=cannot-read"));
  };
  Client.OnSendFileData = [this](TObject*, Cardinal UIN, std::uint8_t* Data, Cardinal& Len,
                                 bool& Last) {
    if (Last) return;  // asked once more after the file's last block
    auto it = Outgoing.find(UIN);
    if (it == Outgoing.end() || it->second.Fd < 0) {
      Len = 0;
      Last = true;
      return;
    }
    TOutgoing& out = it->second;
    Cardinal want = out.Size - out.Sent;
    if (want > 8191) want = 8191;
    std::size_t got = 0;
    while (got < want) {
      if (out.AheadPos >= out.Ahead.size()) {
        out.Ahead.resize(FilePiece);
        ssize_t r;
        do {
          r = pread(out.Fd, out.Ahead.data(), FilePiece, static_cast<off_t>(out.Sent + got));
        } while (r < 0 && errno == EINTR);
        out.Ahead.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
        out.AheadPos = 0;
        if (r <= 0) break;
      }
      std::size_t n = std::min<std::size_t>(want - got, out.Ahead.size() - out.AheadPos);
      std::memcpy(Data + got, out.Ahead.data() + out.AheadPos, n);
      out.AheadPos += n;
      got += n;
    }
    Len = static_cast<Cardinal>(got);
    out.Sent += Len;
    // A file that shrank meanwhile ends where it ends.
    Last = out.Sent >= out.Size || got < want;
    if (Progress || Last)
      Emit("SendFileData UIN=" + N(UIN) + " Sent=" + N(out.Sent) + " FileSize=" + N(out.Size));
  };
  Client.OnSendFileFinish = [this](TObject*, Cardinal UIN, const TSendFileRec& Rec, bool Aborted) {
    auto it = Outgoing.find(UIN);
    if (it != Outgoing.end()) CloseOutgoing(it->second);
    Emit("SendFileFinish UIN=" + N(UIN) + " " + Pair("FileName", CodePageToUTF8(Rec.FileName)) +
         " Aborted=" + (Aborted ? "true" : "false"));
  };
}

TFileAgent::~TFileAgent() {
  for (auto& [uin, in] : Incoming) CloseIncoming(in, false);
  for (auto& [uin, out] : Outgoing) CloseOutgoing(out);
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
  TFTRequestRec rec = it->second;
  Pending.erase(it);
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

std::string TFileAgent::SafeFileName(const std::string& Name) {
  std::size_t cut = Name.find_last_of("/\\");
  std::string base = cut == std::string::npos ? Name : Name.substr(cut + 1);
  while (!base.empty() && base.back() == '\0') base.pop_back();
  if (base.empty() || base == "." || base == ".." || base.find('\0') != std::string::npos)
    return {};
  return base;
}

void TFileAgent::CloseIncoming(TIncoming& In, bool Complete) {
  if (In.Fd < 0) return;
  bool ok = WriteAll(In.Fd, In.Pending.data(), In.Pending.size());
  In.Pending.clear();
  In.Pending.shrink_to_fit();
  ok = close(In.Fd) == 0 && ok;
  In.Fd = -1;
  if (!Complete || !ok) {
    if (!ok) Emit("FTWriteError " + Pair("Path", In.PartPath));
    return;
  }
  // The complete file takes the first free name; an existing file is never replaced.
  for (int k = 0; k < 10000; ++k) {
    std::string target = In.Dir + "/" + Numbered(In.Name, k);
    if (Exists(target)) continue;
    if (link(In.PartPath.c_str(), target.c_str()) != 0) {
      if (errno == EEXIST) continue;
      break;
    }
    unlink(In.PartPath.c_str());
    Emit("FileSaved " + Pair("Path", target) + " Bytes=" + N(In.Received));
    In.PartPath.clear();
    return;
  }
  Emit("FTWriteError " + Pair("Path", In.PartPath));
}

void TFileAgent::CloseOutgoing(TOutgoing& Out) {
  if (Out.Fd >= 0) close(Out.Fd);
  Out.Fd = -1;
  Out.Ahead.clear();
  Out.Ahead.shrink_to_fit();
  Out.AheadPos = 0;
}

}  // namespace zv
