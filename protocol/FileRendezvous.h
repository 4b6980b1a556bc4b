#pragma once

// File transfer as today's OSCAR clients do it: the rendezvous on ICBM channel 2 that proposes,
// accepts or cancels a transfer, the OFT2 frames on the peer connection, the file checksum both
// sides compute, and the frames of the rendezvous proxy that joins two peers who cannot reach
// each other. All big-endian. Reading never faults: what does not parse is refused.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zv {

// The "send file" capability, announced by a client that takes files and named in every
// rendezvous of a file transfer.
inline constexpr std::string_view SendFileCapability{
    "\x09\x46\x13\x43\x4C\x7F\x11\xD1\x82\x22\x44\x45\x53\x54\x00\x00", 16};

enum TRendezvousStatus : std::uint16_t {
  RV_PROPOSE = 0,  // a proposal (also "connect to me instead" and "through the proxy")
  RV_CANCEL = 1,   // a cancel or a refusal
  RV_ACCEPT = 2,   // accepted, sent by whoever opens the connection
};

// The request numbers of a proposal: the first, "connect to me instead", "through the proxy".
enum TRendezvousRequest : std::uint16_t {
  RQ_FIRST = 1,
  RQ_REVERSE = 2,
  RQ_PROXY = 3,
};

struct TRendezvous {
  std::uint16_t Status = RV_PROPOSE;
  std::string Cookie;      // 8 bytes, the ICBM's cookie
  std::string Capability;  // 16 bytes
  // The proposal's TLVs (0 or false where absent).
  std::uint32_t ProposerIP = 0;     // 0x0002: the proposer's address, or the proxy's
  std::uint32_t ClientIP = 0;       // 0x0003: the proposer's own idea of its address
  std::uint32_t VerifiedIP = 0;     // 0x0004: the proposer's address as the server saw it
  std::uint16_t Port = 0;           // 0x0005: the port, or the proxy's pin
  std::uint16_t RequestNumber = 0;  // 0x000A
  std::uint16_t ErrorCode = 0;      // 0x000B: 1 on a cancel
  bool ViaProxy = false;            // 0x0010
  bool Checked = false;  // 0x0016/0x0017 are there and are the complements of 0x0002/0x0005
  // The service data (0x2711): one file or several, their count and total size, the name.
  bool HasFiles = false;
  std::uint16_t FileCount = 0;
  std::uint32_t TotalSize = 0;
  std::string FileName;      // as the bytes came, without the terminating zero
  std::string NameEncoding;  // 0x2712, e.g. "utf-8"; empty when not said
};

// The contents of the ICBM's TLV 0x0005. A proposal carries 0x0002, 0x0003, 0x0005, 0x000A,
// 0x000F, with ViaProxy 0x0010 and the complements 0x0016/0x0017, and the service data when it
// has files; a cancel carries 0x000B.
std::string BuildRendezvous(const TRendezvous& R);
// The SNAC 04,06 data that sends it to ScreenName: the cookie, channel 2, the name, TLV 0x0005,
// and the empty TLV 0x0003 (an acknowledgement asked for) except on an accept.
std::string BuildRendezvousMessage(std::string_view ScreenName, const TRendezvous& R);
// Reads the contents of TLV 0x0005. False when the head is short or a TLV runs past the end; a
// proposal with service data that names no file, has no size or no count is refused too.
bool ParseRendezvous(std::string_view Data, TRendezvous& Out);

// ---- OFT2 frames on the peer connection ---------------------------------------------------------

enum TOFTType : std::uint16_t {
  OFT_PROMPT = 0x0101,         // the sender: this is the file
  OFT_RESUME_ACCEPT = 0x0106,  // the sender: go on from where you were
  OFT_ACK = 0x0202,            // the receiver: send it (with the rendezvous cookie)
  OFT_DONE = 0x0204,           // the receiver: it is here
  OFT_RESUME = 0x0205,         // the receiver: I have part of it
  OFT_RESUME_ACK = 0x0207,     // the receiver: resuming
};

inline constexpr std::size_t OFTHeadLength = 6;     // "OFT2" and the frame's length
inline constexpr std::size_t OFTFixedLength = 192;  // the frame without its name
inline constexpr std::size_t OFTMinNameLength = 64;
inline constexpr std::uint32_t OFTChecksumStart = 0xFFFF0000u;

struct TOFTFrame {
  std::uint16_t Type = OFT_PROMPT;
  std::string Cookie = std::string(8, '\0');
  std::uint16_t Encrypt = 0, Compress = 0;
  std::uint16_t TotalFiles = 1, FilesLeft = 1, TotalParts = 1, PartsLeft = 1;
  std::uint32_t TotalSize = 0, Size = 0, ModTime = 0;
  std::uint32_t Checksum = OFTChecksumStart;
  std::uint32_t ForkReceivedChecksum = OFTChecksumStart, ForkSize = 0, CreateTime = 0;
  std::uint32_t ForkChecksum = OFTChecksumStart;
  std::uint32_t BytesReceived = 0, ReceivedChecksum = OFTChecksumStart;
  std::string IdString = "Cool FileXfer";  // up to 32 bytes
  std::uint8_t Flags = 0, ListNameOffset = 0, ListSizeOffset = 0;
  std::uint16_t NameEncoding = 0, NameLanguage = 0;  // 0 ASCII, 2 UCS-2BE, 3 ISO-8859-1
  std::string Name;                                  // without padding
};

// The whole frame; the name padded with zeros to at least 64 bytes.
std::string BuildOFTFrame(const TOFTFrame& F);
// The length of the frame that starts with these 6 bytes, or 0 when they start no OFT2 frame (a
// length under the fixed part, or over Limit).
std::size_t OFTFrameLength(std::string_view Head, std::size_t Limit = 4096);
// Reads a whole frame. The name loses its padding (trailing zeros; two at a time for UCS-2).
bool ParseOFTFrame(std::string_view Frame, TOFTFrame& Out);

// The checksum of a file as the peers compute it, going on from Previous over Length bytes that
// start at the file's offset Offset (its parity matters). The empty file's is OFTChecksumStart.
std::uint32_t OFTChecksum(const std::uint8_t* Data, std::size_t Length,
                          std::uint32_t Previous = OFTChecksumStart, std::uint64_t Offset = 0);
// The same in two halves, for pieces summed apart (on several threads): what the bytes take away
// (the pieces' values add up), and the checksum that leaves of Previous.
std::uint64_t OFTChecksumTaken(const std::uint8_t* Data, std::size_t Length, std::uint64_t Offset);
std::uint32_t OFTChecksumLeft(std::uint32_t Previous, std::uint64_t Taken);

// ---- The rendezvous proxy -----------------------------------------------------------------------

enum TProxyCommand : std::uint16_t {
  PXY_ERROR = 0x0001,
  PXY_CREATE = 0x0002,   // the proposer: a session for this cookie
  PXY_CREATED = 0x0003,  // the proxy: its pin and address, for the proposal
  PXY_JOIN = 0x0004,     // the other side: the pin and the cookie
  PXY_READY = 0x0005,    // the proxy to both: from now on a plain pipe
};

enum TProxyError : std::uint16_t {
  PXY_BAD_REQUEST = 0x000D,
  PXY_REQUEST_TIMEOUT = 0x0010,
  PXY_ACCEPT_TIMEOUT = 0x001A,
};

inline constexpr std::uint16_t ProxyVersion = 0x044A;
inline constexpr std::size_t ProxyHeadLength = 12;

struct TProxyFrame {
  std::uint16_t Command = PXY_ERROR;
  std::uint16_t Flags = 0;
  std::string ScreenName;       // CREATE, JOIN
  std::string Cookie;           // CREATE, JOIN: 8 bytes
  std::string Capability;       // CREATE, JOIN: TLV 0x0001
  std::uint16_t Pin = 0;        // CREATED, JOIN
  std::uint32_t IP = 0;         // CREATED
  std::uint16_t ErrorCode = 0;  // ERROR
};

std::string BuildProxyFrame(const TProxyFrame& F);
// The length of the whole frame that starts with these 12 bytes, or 0 when they start none (a
// wrong version, a length under the head's, or over Limit).
std::size_t ProxyFrameLength(std::string_view Head, std::size_t Limit = 1024);
// Reads a whole frame; false when its payload does not hold what its command needs.
bool ParseProxyFrame(std::string_view Frame, TProxyFrame& Out);

}  // namespace zv
