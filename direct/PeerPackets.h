#pragma once

// The packets of direct connections: the handshake, the scrambled peer messages and the file
// packets. Builders fill a packet with the body only (no 16-bit length in front: the
// connection adds it when sending). Numbers are little-endian unless noted.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "direct/DirectTypes.h"
#include "platform/StringList.h"
#include "protocol/RawPacket.h"

namespace zv {

// Packet commands (the first body byte).
constexpr std::uint8_t PEER_INIT = 0xFF;
constexpr std::uint8_t PEER_INITACK = 0x01;
constexpr std::uint8_t PEER_INIT2 = 0x03;
constexpr std::uint8_t PEER_MSG = 0x02;
constexpr std::uint8_t FILE_INIT = 0x00;
constexpr std::uint8_t FILE_INIT_ACK = 0x01;
constexpr std::uint8_t FILE_START = 0x02;
constexpr std::uint8_t FILE_START_ACK = 0x03;
constexpr std::uint8_t FILE_DATA = 0x06;

// Peer message commands.
constexpr std::uint16_t PeerCmdMessage = 0x07EE;
constexpr std::uint16_t PeerCmdAck = 0x07DA;
constexpr std::uint16_t PeerCmdCancel = 0x07D0;

constexpr std::uint16_t PeerVersion = 8;
// The most data one FILE_DATA packet carries.
constexpr std::size_t MaxFileBlock = 8191;
// The longest body the framing accepts.
constexpr std::size_t MaxPeerBody = 8192;

// ---- Scrambling ---------------------------------------------------------------------------------
extern const char ScrambleCheckData[305];
constexpr std::uint32_t ScrambleMultiplier = 0x67657268;
// Body includes the command byte. Random values come from Rand (0..65534 each call).
void ScramblePeerPacket(std::uint8_t* Body, std::size_t Len, int Version, std::uint32_t RandM,
                        std::uint32_t RandR);
void ScramblePeerPacket(std::uint8_t* Body, std::size_t Len, int Version);
bool UnscramblePeerPacket(std::uint8_t* Body, std::size_t Len, int Version);

// ---- Handshake ----------------------------------------------------------------------------------
struct TPeerInit {
  std::uint16_t Version = PeerVersion;
  std::uint32_t ReceiverUIN = 0;
  std::uint32_t Port = 0;
  std::uint32_t SenderUIN = 0;
  std::uint32_t ExternalIP = 0;  // network order
  std::uint32_t InternalIP = 0;  // network order
  std::uint8_t TCPFlag = 4;
  std::uint32_t Port2 = 0;
  std::uint32_t Cookie = 0;
};
void BuildPeerInit(TRawPacket& Pkt, const TPeerInit& Init);
void BuildPeerInitAck(TRawPacket& Pkt);
void BuildPeerInit2(TRawPacket& Pkt, bool Accepting);
// Reads a PEER_INIT body (from its command byte); false when it is too short.
bool ReadPeerInit(const std::uint8_t* Body, std::size_t Len, TPeerInit& Init);

// ---- Peer messages ------------------------------------------------------------------------------
// Each takes the sequence from Seq and advances it where the message is numbered; returns the
// sequence used.
// The text goes in the code page, or as UTF-8 named by its GUID when the code page cannot hold
// it and the peer reads UTF-8; WithGUID names the classic text identifier instead.
Word BuildPeerMessage(TRawPacket& Pkt, std::string_view Text, bool WithGUID, Word& Seq,
                      bool PeerReadsUTF8 = false);
void BuildPeerAck(TRawPacket& Pkt, Word Seq);
void BuildPeerAutoReply(TRawPacket& Pkt, std::string_view Text, Word TypeWord, Word Seq);
// A request for the away message of kind MsgType (0xE8 away ... 0xEC free for chat).
Word BuildPeerAwayRequest(TRawPacket& Pkt, std::uint8_t MsgType, Word& Seq);
Word BuildPeerContacts(TRawPacket& Pkt, const TStringList& Contacts, Word& Seq);
Word BuildPeerContactsRequest(TRawPacket& Pkt, std::string_view Reason, Word& Seq);
Word BuildPeerFileRequest(TRawPacket& Pkt, const TSendFileRec& Rec, Word& Seq);
void BuildPeerFileAnswer(TRawPacket& Pkt, const TFTRequestRec& Request, Word Port, bool Accept,
                         std::string_view Reason);

// A received peer message, unscrambled and read.
struct TPeerMessage {
  enum TKind : std::uint8_t {
    MsgOther,            // a valid message with nothing to report
    MsgText,             // Text
    MsgAwayRequest,      // TypeWord
    MsgContacts,         // ContactList
    MsgURL,              // Description, URL
    MsgContactsRequest,  // Text (the reason)
    MsgFileRequest,      // Description, FileName, FileSize, Port
    MsgAck,              // Seq; a file answer: StartFile with Port, or FileRefused with Text
  };
  TKind Kind = MsgOther;
  std::uint16_t Command = 0;
  std::uint16_t Seq = 0;
  std::uint16_t TypeWord = 0;
  std::string Text;
  std::string Description;
  std::string URLText;
  std::string FileName;
  TStringList ContactList;
  std::uint32_t FileSize = 0;
  std::uint16_t Port = 0;
  bool StartFile = false;
  bool UTF8 = false;         // a text message whose text is UTF-8 (its sender said so)
  bool FileRefused = false;  // the answer to our file request refuses it (the reason in Text)
  bool AutoReply = false;    // an acknowledgement that answers an away-message request (Text)
};
// Body includes the command byte and is unscrambled in place. False for a body that fails the
// scrambling check or is no PEER_MSG: such a packet is dropped.
bool ParsePeerMessage(std::uint8_t* Body, std::size_t Len, TPeerMessage& Msg);
// Whether a message of this kind is acknowledged with BuildPeerAck.
bool NeedsPeerAck(const TPeerMessage& Msg);

// ---- File packets -------------------------------------------------------------------------------
void BuildFileInit(TRawPacket& Pkt, Cardinal FileCount, Cardinal Size, Cardinal Speed,
                   std::string_view Nick);
void BuildFileInitAck(TRawPacket& Pkt, Cardinal Speed, std::string_view Nick);
void BuildFileStart(TRawPacket& Pkt, std::string_view FileName, Cardinal FileSize, Cardinal Speed);
void BuildFileStartAck(TRawPacket& Pkt, const TFTStartRec& Start);

struct TFileInit {
  Cardinal FileCount = 0;
  Cardinal Size = 0;
  Cardinal Speed = 0;
  std::string Nick;
};
struct TFileStart {
  std::string FileName;
  Cardinal FileSize = 0;
  Cardinal Speed = 0;
};
// Read from the command byte on; false when the body is too short.
bool ReadFileInit(const std::uint8_t* Body, std::size_t Len, TFileInit& Init);
bool ReadFileStart(const std::uint8_t* Body, std::size_t Len, TFileStart& Start);

}  // namespace zv
