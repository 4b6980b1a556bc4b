#pragma once

// The records that direct connections and file transfers pass between the manager, the engine
// and the application.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Types.h"

namespace zv {

// A file request, as the engine reports it (through the server or directly).
struct TFTRequestRec {
  bool ThroughServer = false;
  Cardinal Cookie1 = 0;
  Cardinal Cookie2 = 0;
  Cardinal UIN = 0;
  std::string Description;
  std::string FileName;
  Cardinal FileSize = 0;
  Word Seq = 0;
  Word Port = 0;
  // An offer of today's clients (OFT): answered with AcceptFileOFT or DeclineFileOFT; FileSize
  // is the total of FileCount files, FileName the first's.
  bool OFT = false;
  Word FileCount = 1;
};

// Passed with OnFTStart and back to StartFileReceive.
struct TFTStartRec {
  Cardinal UIN = 0;
  Cardinal FileCount = 0;
  Cardinal Extra = 0;
  Cardinal Speed = 0;
};

// An outgoing transfer.
struct TSendFileRec {
  Cardinal UIN = 0;
  std::string NickName;
  Word Spare = 0;
  std::vector<std::string> Files;  // full paths, in order
  Cardinal FileIndex = 0;
  Cardinal FileCount = 0;
  std::string FilePath;  // directory of the current file, with a trailing "/"
  std::string FileName;  // the current file's name
  std::string Description;
  Cardinal FileSize = 0;
  Cardinal TotalBytes = 0;
  Word Port = 0;
  Byte Speed = 100;
};

}  // namespace zv
