#pragma once

// A peer written by hand the way classic ICQ clients speak the peer protocol, byte for byte, so
// that a convention our own two sides share cannot hide a fault. It announces its own cookie in
// its status (TLV 0x0C, big-endian) and puts it, little-endian, into the PEER_INIT of every
// connection it opens; accepting one, it checks the other side's announced cookie and echoes it.
// Every call blocks with a deadline: run it on a thread of its own while the main loop serves
// the client under test, or from a test whose client is another process.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zv::test {

class TClassicPeer {
 public:
  TClassicPeer(std::uint32_t UIN, std::uint32_t Cookie);
  ~TClassicPeer();
  TClassicPeer(const TClassicPeer&) = delete;
  TClassicPeer& operator=(const TClassicPeer&) = delete;

  const std::uint32_t UIN;
  const std::uint32_t Cookie;  // as announced; sent by the connections it opens
  std::uint16_t ListenPort() const { return Port; }
  // The value of its status TLV 0x0C: address, listening port, type 4, version 8, cookie.
  std::string DCInfo(std::uint32_t Address = 0x7F000001) const;

  // ---- The connection (one at a time) --------------------------------------------------------
  bool Accept(std::chrono::milliseconds Deadline = std::chrono::seconds(10));
  bool Connect(std::uint16_t ToPort);
  void Close();
  bool Send(const std::string& Body);  // framed with its 16-bit length
  // The next packet's body; none after the deadline or when the other side has closed.
  std::optional<std::string> Read(std::chrono::milliseconds Deadline = std::chrono::seconds(10));
  // Whether the other side closes the connection within the deadline (what comes is dropped).
  bool WaitClosed(std::chrono::milliseconds Deadline = std::chrono::seconds(10));

  // ---- Handshakes (false with Error set when the other side does not do as classic ones) -----
  // PEER_INIT as classic clients write it.
  std::string InitBody(std::uint32_t Receiver, std::uint32_t InitCookie,
                       std::uint32_t InitPort) const;
  // As the accepting side: the client's PEER_INIT must name Client and this peer and carry
  // Expected; answered with PEER_INITACK and a PEER_INIT that echoes it. On a message
  // connection PEER_INITACK and PEER_INIT2 follow from the client and PEER_INIT2 goes back.
  bool AcceptHandshake(std::uint32_t Client, std::uint32_t Expected, bool Message = true);
  // As the connecting side, sending SentCookie (its own, normally): the client answers with
  // PEER_INITACK and a PEER_INIT that must echo it; on a message connection PEER_INITACK and
  // PEER_INIT2 go out and PEER_INIT2 comes back.
  bool ConnectHandshake(std::uint32_t Client, std::uint32_t SentCookie, bool Message = true);

  // ---- Peer messages (bodies, scrambled) ------------------------------------------------------
  // A text message; without Terminated its text field leaves the 0 out, as some peers do.
  // UTF8: the text is UTF-8, said by the capability's text after the colours.
  static std::string TextMessage(std::uint16_t Seq, const std::string& Text, bool Terminated,
                                 bool UTF8 = false);
  static std::string PlainAck(std::uint16_t Seq);
  // A file request offering Size bytes named Name, the port field 0; its fields from the
  // message type on are those of an offer relayed by the server as well.
  static std::string FileRequestFields(const std::string& Description, const std::string& Name,
                                       std::uint32_t Size);
  static std::string FileRequest(std::uint16_t Seq, const std::string& Description,
                                 const std::string& Name, std::uint32_t Size);
  // The answer to a file request: status 0 with the port, or status 1 with Reason. In the file
  // plug-in's form (type 0x1A), or in the older form classic clients answer with (type 0x03: the
  // reason, the port big-endian, 0, an empty name, size 0, the port little-endian).
  static std::string FileAnswer(std::uint16_t Seq, bool Accept, const std::string& Reason,
                                std::uint16_t AnswerPort, bool OlderForm = false);
  // The unscrambled body, or none when it fails the check.
  static std::optional<std::string> Unscrambled(std::string Body);

  // The fields of a message from its type byte on (a peer message from offset 23, a relayed
  // message block from offset 45).
  struct TMessageFields {
    std::uint8_t Type = 0;
    std::uint16_t Status = 0;
    std::string Text;
    std::string Plugin;  // the plug-in's name, for type 0x1A
    std::string Description;
    std::uint16_t Port = 0;  // of a file request or answer
    std::string FileName;
    std::uint32_t FileSize = 0;
    bool Valid = false;
  };
  static TMessageFields ReadMessage(const std::string& FromType);

  // ---- Files (the file connection after its handshake) ---------------------------------------
  // As the sender: FILE_INIT, FILE_START, the data in blocks of up to 2,048 bytes, then closes.
  bool SendFile(const std::string& Name, const std::string& Content);
  // Several files, as the sender announces them: their count, and the total given (0: their
  // sizes added up), whatever the offer said; false once the receiver closes.
  bool SendFiles(const std::vector<std::pair<std::string, std::string>>& Files,
                 std::uint32_t AnnouncedTotal = 0);
  // As the receiver: answers the client's FILE_INIT and FILE_START and reads the data of one
  // file; the announced total goes to Total.
  std::optional<std::string> ReceiveFile(std::uint32_t* Total = nullptr);

  std::string Error;

 private:
  bool Fail(const std::string& What);
  bool ReadInit(std::uint32_t& Receiver, std::uint32_t& Sender, std::uint32_t& GotCookie);
  int Listener = -1;
  int Fd = -1;
  std::uint16_t Port = 0;
  std::string Pending;
};

}  // namespace zv::test
