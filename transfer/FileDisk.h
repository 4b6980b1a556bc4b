#pragma once

// The disk side of file transfers, shared by the command-line client's file agent and the
// desktop application's direct-connection window.
//
// Received names are used only as the last path component; empty, "." and ".." are refused;
// control characters, bidirectional overrides and a leading '.' or '-' are replaced, and names
// are cut to 240 bytes; and
// an existing file is never overwritten (" (1)", " (2)" go before the extension). A file is
// written under a ".part" name and renamed when complete; an incomplete one keeps that name.
// Files are read ahead and written behind in pieces of 256 KiB, so that a block costs a copy,
// not a system call; nothing more is held per transfer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zv {

// The name a received file gets; empty when Name is no acceptable file name.
std::string SafeFileName(const std::string& Name);

class TFileReceiver {
 public:
  TFileReceiver() = default;
  TFileReceiver(const TFileReceiver&) = delete;
  TFileReceiver& operator=(const TFileReceiver&) = delete;
  ~TFileReceiver() { Abort(); }

  // Creates the ".part" file for Name (already made safe) in Dir; false when it cannot.
  bool Open(const std::string& Dir, const std::string& Name, std::uint64_t Size);
  // Takes up the ".part" an earlier transfer of Name left in Dir, to go on after its end: how
  // many bytes it holds (Received()), or 0 when there is none to take up (none, not a regular
  // file of our own, not shorter than Size, or in use by another transfer).
  std::uint64_t OpenToResume(const std::string& Dir, const std::string& Name, std::uint64_t Size);
  // Empties the open file: it is received from its start after all.
  bool Restart();
  bool IsOpen() const { return Fd >= 0; }
  // False when the data cannot be written: the file is closed and its ".part" kept.
  bool Write(const void* Data, std::size_t Len);
  // After the last block: the complete file under the first free name. Its path, or empty when
  // it could not be written or named (the ".part" stays).
  std::string Finish();
  // Closes an unfinished file; its ".part" stays. The ".part" path (empty when none was open).
  std::string Abort();

  std::uint64_t Received() const { return FReceived; }
  std::uint64_t Size() const { return FSize; }
  const std::string& PartPath() const { return FPartPath; }

 private:
  bool Flush();
  int Fd = -1;
  std::vector<char> Pending;  // received, not yet written
  std::string FDir, FName, FPartPath;
  std::uint64_t FSize = 0, FReceived = 0;
};

class TFileSender {
 public:
  TFileSender() = default;
  TFileSender(const TFileSender&) = delete;
  TFileSender& operator=(const TFileSender&) = delete;
  ~TFileSender() { Close(); }

  // Opens Path, announced with Size bytes; false when it cannot be read.
  bool Open(const std::string& Path, std::uint64_t Size);
  bool IsOpen() const { return Fd >= 0; }
  // Up to Want bytes of the file into Data. Last once the announced size is reached, or when the
  // file ends before it (it shrank or went: Failed() then says so).
  std::size_t Fill(std::uint8_t* Data, std::size_t Want, bool& Last);
  void Close();

  bool Failed() const { return FFailed; }
  std::uint64_t Sent() const { return FSent; }
  std::uint64_t Size() const { return FSize; }

 private:
  int Fd = -1;
  std::vector<char> Ahead;  // read, not yet sent
  std::size_t AheadPos = 0;
  std::uint64_t FSize = 0, FSent = 0;
  bool FFailed = false;
};

}  // namespace zv
