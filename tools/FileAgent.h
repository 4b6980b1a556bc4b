#pragma once

// The application's side of file transfers for the command-line client, the tests and the
// benchmark: it answers offers (at once into a folder, or when told), writes received files,
// reads the files being sent, and reports each step as an event line.
//
// Received names are used only as the last path component; empty, "." and ".." are refused, and
// an existing file is never overwritten (" (1)", " (2)" go before the extension). A file is
// written under a ".part" name and renamed when complete; an incomplete one keeps that name.
// Files are read ahead and written behind in pieces of 256 KiB, so that a block costs a copy,
// not a system call; nothing more is held per transfer.

#include "tools/EventPrinter.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine/ICQClient.h"

namespace zv {

class TFileAgent {
 public:
  // Binds the engine's file events; the other handlers stay as they are.
  TFileAgent(TICQClient& Client, TLineSink Sink);
  ~TFileAgent();
  TFileAgent(const TFileAgent&) = delete;
  TFileAgent& operator=(const TFileAgent&) = delete;

  // Non-empty: every offer is accepted and its files written here.
  std::string AcceptDir;
  // Progress lines (FTFileData, SendFileData) for every block; off for the benchmark.
  bool Progress = true;

  // Answers the offer that UIN made last; false when there is none.
  bool Accept(Cardinal UIN, const std::string& Dir);
  bool Decline(Cardinal UIN, const std::string& Reason);

  // The name a received file gets in Dir; empty when Name is no acceptable file name.
  static std::string SafeFileName(const std::string& Name);

 private:
  struct TIncoming {
    std::string Dir;
    int Fd = -1;
    std::vector<char> Pending;  // received, not yet written
    std::string PartPath;
    std::string Name;
    Cardinal Size = 0;
    Cardinal Received = 0;
  };
  struct TOutgoing {
    int Fd = -1;
    std::vector<char> Ahead;  // read, not yet sent
    std::size_t AheadPos = 0;
    Cardinal Size = 0;
    Cardinal Sent = 0;
  };
  void Emit(const std::string& Line) {
    if (Sink) Sink(Line);
  }
  void CloseIncoming(TIncoming& In, bool Complete);
  void CloseOutgoing(TOutgoing& Out);

  TICQClient& Client;
  TLineSink Sink;
  std::map<Cardinal, TFTRequestRec> Pending;
  std::map<Cardinal, std::string> ReceiveDir;  // where the accepted offer of each UIN goes
  std::map<Cardinal, TIncoming> Incoming;
  std::map<Cardinal, TOutgoing> Outgoing;
};

}  // namespace zv
