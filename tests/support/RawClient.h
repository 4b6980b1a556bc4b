#pragma once

// An OSCAR client on a plain socket, for tests that must do what no well-behaved client does:
// pipeline sign-ons, flood, send what is too long, or never read. It waits by pumping the main
// loop, so engines on the same thread go on meanwhile.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Loopback.h"

namespace zv::test {

class TRawClient {
 public:
  struct TFrame {
    std::uint8_t Channel = 0;
    std::string Data;
    // For SNACs (channel 2): family and subtype.
    std::uint16_t Family() const;
    std::uint16_t SubType() const;
  };

  // Connects to the server on 127.0.0.1:Port, from the loopback address From when given, with a
  // receive buffer of ReceiveBuffer bytes when that is not 0.
  explicit TRawClient(std::uint16_t Port, const char* From = nullptr, int ReceiveBuffer = 0);
  bool Connected() const { return Peer != nullptr; }

  // A whole frame as bytes (for sending many at once), and sending.
  std::string Frame(std::uint8_t Channel, const std::string& Data);
  std::string SnacFrame(std::uint16_t Family, std::uint16_t SubType, const std::string& Data,
                        std::uint32_t RequestId = 0);
  bool SendBytes(const std::string& Bytes);
  bool Send(std::uint8_t Channel, const std::string& Data) {
    return SendBytes(Frame(Channel, Data));
  }
  bool SendSnac(std::uint16_t Family, std::uint16_t SubType, const std::string& Data,
                std::uint32_t RequestId = 0) {
    return SendBytes(SnacFrame(Family, SubType, Data, RequestId));
  }

  // The next frame, once it is whole; none when the deadline passes or the server has closed.
  std::optional<TFrame> Next(std::chrono::milliseconds Deadline = std::chrono::seconds(10));
  // Frames until one on Channel (and, on channel 2, of Family and SubType); the ones before are
  // kept in Skipped.
  std::optional<TFrame> WaitFrame(std::uint8_t Channel, std::uint16_t Family = 0,
                                  std::uint16_t SubType = 0,
                                  std::chrono::milliseconds Deadline = std::chrono::seconds(10));
  // Whether the server closes the connection within the deadline (what it sends is read).
  bool WaitClosed(std::chrono::milliseconds Deadline = std::chrono::seconds(10));
  // Whether the server resets the connection within the deadline; nothing is read meanwhile.
  bool WaitReset(std::chrono::milliseconds Deadline = std::chrono::seconds(10));

  // The classic sign-on on this connection: the cookie of the redirect, or "" with the code of
  // the refusal in Code (0 when no answer came).
  std::string SignOn(std::uint32_t UIN, const std::string& Password, std::uint16_t* Code = nullptr);
  // Opens the session with a cookie on this connection: the contacts, a status, ready; true
  // once the server has taken all of it.
  bool StartSession(const std::string& Cookie, const std::vector<std::uint32_t>& Contacts = {},
                    std::uint32_t Status = 0);
  // A round trip: every frame sent before has been handled.
  bool Sync();

  std::vector<TFrame> Skipped;

 private:
  std::unique_ptr<TPeer> Peer;
  std::uint16_t Seq = 1;
  std::uint32_t RequestIds = 1;
};

// A signed-on raw session of UIN (null when the sign-on fails).
std::unique_ptr<TRawClient> RawSession(std::uint16_t Port, std::uint32_t UIN,
                                       const std::string& Password,
                                       const std::vector<std::uint32_t>& Contacts = {},
                                       const char* From = nullptr, int ReceiveBuffer = 0);

// The value of the first TLV of Type in the chain at Pos of Data ("" and Found false if none).
std::string TLVValue(const std::string& Data, std::size_t Pos, std::uint16_t Type,
                     bool* Found = nullptr);

}  // namespace zv::test
