#pragma once

// The two sides of an OFT2 exchange on a peer connection, without the socket: what arrives is
// fed in, what is to go out is taken, and the files come from or go to the disk (FileDisk).
//
// The sender opens each file with a PROMPT (its size, name and checksum); the receiver answers
// ACK with the rendezvous cookie; the file's bytes follow as they are; the receiver says DONE
// with what it got and its checksum; then the next file, if any. A receiver that already has the
// start of a file may answer RESUME instead of ACK; the sender then checks that start against
// its own and goes on from there (RESUME_ACCEPT, RESUME_ACK), or from the beginning.

#include "transfer/FileDisk.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/FileRendezvous.h"

namespace zv {

// OFT2 frames longer than this end the connection (a name of some 3,900 bytes fits).
inline constexpr std::size_t OFTFrameLimit = 4096;

class TOFTReceiver {
 public:
  // Cookie: the rendezvous's; Dir: where the files go.
  TOFTReceiver(std::string Cookie, std::string Dir);

  // Bytes that arrived. False when the connection is to end: Error() says why, or Finished().
  bool Feed(const std::uint8_t* Data, std::size_t Len);
  // The bytes to send now (frames), taken.
  std::string TakeOutput() { return std::move(Output); }
  bool Finished() const { return State == TState::Finished; }
  const std::string& Error() const { return FError; }
  // The files complete so far (their paths); the current one's name, size and bytes received.
  const std::vector<std::string>& Received() const { return FReceived; }
  const std::string& CurrentName() const { return FName; }
  std::uint64_t CurrentSize() const { return Frame.Size; }
  std::uint64_t CurrentDone() const { return File.Received(); }
  // The ".part" left by a transfer that ended early.
  std::string Abort() { return File.Abort(); }

 private:
  enum class TState { Prompt, ResumeWait, Data, Finished, Failed };
  bool Fail(const std::string& Why);
  bool Prompted(const TOFTFrame& F);
  bool Resumed(const TOFTFrame& F);
  // F as Type with the rendezvous cookie, into the output.
  void Answer(TOFTFrame F, std::uint16_t Type);
  bool FileComplete();
  std::string Cookie, Dir;
  TState State = TState::Prompt;
  std::string In;  // a frame, until it is whole
  TOFTFrame Frame;
  TFileReceiver File;
  std::uint32_t Sum = OFTChecksumStart;
  std::string Output, FError, FName;
  std::vector<std::string> FReceived;
};

class TOFTSender {
 public:
  // Paths of regular files, each and all together at most 4 GiB - 1 (the frames' sizes are
  // 32-bit); Cookie: the rendezvous's. Sums: the files' checksums when they were computed
  // elsewhere (reading a large file takes a while); each missing one is computed when due.
  TOFTSender(std::vector<std::string> Files, std::string Cookie,
             std::vector<std::uint32_t> Sums = {});

  // The first PROMPT into the output. False when a file cannot be read or is too large.
  bool Start();
  // Frames that arrived (ACK, RESUME, RESUME_ACK, DONE). False when the connection is to end:
  // Error() says why, or Finished().
  bool Feed(const std::uint8_t* Data, std::size_t Len);
  std::string TakeOutput() { return std::move(Output); }
  // Whether file bytes are due now, and up to Max of them into Out (0 when none are due).
  bool Sending() const { return State == TState::Data; }
  std::size_t FillData(std::uint8_t* Out, std::size_t Max);
  bool Finished() const { return State == TState::Finished; }
  const std::string& Error() const { return FError; }
  std::size_t FileIndex() const { return Index; }
  std::uint64_t CurrentSize() const { return Frame.Size; }
  std::uint64_t CurrentSent() const { return File.Sent(); }

 private:
  enum class TState { Start, WaitAck, Data, WaitDone, Finished, Failed };
  bool Fail(const std::string& Why);
  bool PromptNext();
  bool Handle(const TOFTFrame& F);
  bool OpenAt(std::uint64_t From);
  std::vector<std::string> Files;
  std::vector<std::uint32_t> Sizes, Sums;
  std::string Cookie;
  TState State = TState::Start;
  std::size_t Index = 0;
  std::uint64_t Total = 0, Offset = 0;
  std::string In, Output, FError;
  TOFTFrame Frame;
  TFileSender File;
};

// The checksum of the first Length bytes of the file at Path (all of it when Length is larger);
// false when it cannot be read, or when Stop (if given) turned true on the way.
bool OFTFileChecksum(const std::string& Path, std::uint64_t Length, std::uint32_t& Sum,
                     const std::atomic<bool>* Stop = nullptr);

}  // namespace zv
