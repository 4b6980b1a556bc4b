#pragma once

// The command-line client's side of file transfers, also used by the tests and the benchmark:
// it answers offers (at once into a folder, or when told), writes received files and reads the
// files being sent (the disk work of transfer/FileDisk.h), and reports each step as an event
// line.

#include "tools/EventPrinter.h"
#include "transfer/FileDisk.h"

#include <cstdint>
#include <map>
#include <string>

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
  static std::string SafeFileName(const std::string& Name) { return zv::SafeFileName(Name); }

 private:
  struct TIncoming {
    TFileReceiver File;
    std::string Name;
  };
  void Emit(const std::string& Line) {
    if (Sink) Sink(Line);
  }
  void Finish(TIncoming& In);

  TICQClient& Client;
  TLineSink Sink;
  std::map<Cardinal, TFTRequestRec> Pending;
  std::map<Cardinal, std::string> ReceiveDir;  // where the accepted offer of each UIN goes
  std::map<Cardinal, TIncoming> Incoming;
  std::map<Cardinal, TFileSender> Outgoing;
};

}  // namespace zv
