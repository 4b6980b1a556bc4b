/*
 * Turns peer handshakes, messages and file transfer steps into packet bodies and reads received
 * bodies back into structures. The Build functions reset the caller's packet and append the fields
 * in wire order; peer messages share a fixed 29-byte head and are scrambled last, because the
 * check value depends on the finished bytes and length. ParsePeerMessage undoes the scrambling in
 * place, then sorts the body by command, type word and plug-in name. A bounded reader yields zeros
 * past the end and remembers the shortfall. Numbered messages draw on a counter that the caller
 * owns and passes by reference.
 */
#include "direct/PeerPackets.h"

#include <cstring>
#include <random>

#include "platform/CodePage.h"
#include "protocol/Converters.h"
#include "protocol/MessagePackets.h"
#include "protocol/Wire.h"

namespace zv {

// These bytes enter the scrambling sums, so both ends need them identical: the repeated and
// broken-off wording must stay as it is. The highest index read is 252, from an offset that is a
// multiple of 4 masked to one byte.
const char ScrambleCheckData[305] =
    "As part of this software beta version Mirabilis is granting a limited access to the ICQ "
    "network, servers, directories, listings, information and databases (\"ICQ Services and "
    "Information\"). The ICQ Service and Information may databases (\"ICQ Services and "
    "Information\"). The ICQ Service and Information may";

namespace {

const std::uint8_t* Check() { return reinterpret_cast<const std::uint8_t*>(ScrambleCheckData); }

std::uint32_t Word32(const std::uint8_t* P) { return LoadLE(P, 4); }
void PutWord32(std::uint8_t* P, std::uint32_t V) { StoreLE(P, V, 4); }

std::uint32_t RandomWord() {
  // One generator per thread, seeded once, so builders on different threads share no random state.
  thread_local std::mt19937 gen{std::random_device{}()};
  return std::uniform_int_distribution<std::uint32_t>(0, 65534)(gen);
}

// Bounded reads of a received body: past the end everything reads as zero or empty.
struct TReader {
  const std::uint8_t* P;
  std::size_t Len;
  // ParsePeerMessage assigns Pos directly and can put it beyond Len, so the methods compare the
  // two before they subtract.
  std::size_t Pos = 0;
  // Set by the first read that runs past the end and not cleared again, so one test after the last
  // read covers the whole sequence.
  bool Short = false;

  std::uint32_t LE(int Size) { return Take(Size, false); }
  std::uint32_t BE(int Size) { return Take(Size, true); }
  // Size bytes in one byte order; what lies past the end reads as zero.
  std::uint32_t Take(int Size, bool BigEndian) {
    std::uint8_t b[4] = {};
    // Missing bytes stay 0 at the end of b: a lone last byte 0x12 read as two bytes gives 0x0012
    // little-endian but 0x1200 big-endian.
    for (int i = 0; i < Size && i < 4; ++i) b[i] = Byte1();
    const std::size_t n = static_cast<std::size_t>(Size < 4 ? Size : 4);
    return BigEndian ? LoadBE(b, n) : LoadLE(b, n);
  }
  std::uint8_t Byte1() {
    if (Pos >= Len) {
      Short = true;
      return 0;
    }
    return P[Pos++];
  }
  std::size_t Left() const { return Pos < Len ? Len - Pos : 0; }
  std::string Text(std::size_t Count) {
    // Without this, a Pos beyond Len would make Len - Pos wrap to a huge number. Count is then cut
    // to what is left, so a false length such as 0xFFFFFFFF copies no more than the body holds.
    if (Pos > Len) Pos = Len;
    if (Count > Len - Pos) {
      Short = true;
      Count = Len - Pos;
    }
    std::string s(reinterpret_cast<const char*>(P + Pos), Count);
    Pos += Count;
    return s;
  }
  // Stops at Len when Count is too large, so later reads give zeros and empty texts instead of
  // leaving the body.
  void Skip(std::size_t Count) {
    if (Pos > Len) Pos = Len;
    if (Count > Len - Pos) {
      Short = true;
      Count = Len - Pos;
    }
    Pos += Count;
  }
  std::string Text32LE() { return Text(LE(4)); }
  // A 16-bit length and that many bytes, the last normally a terminating 0. Some peers leave
  // the terminator out: only a 0 is dropped, never a character.
  std::string TextZ() {
    std::string s = Text(LE(2));
    if (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
  }
};

// A file name field of a file request carries two zero bytes after the name; whatever reads it
// as a terminated text keeps one of them. Names never contain zero bytes.
std::string WithoutTrailingZeros(std::string S) {
  while (!S.empty() && S.back() == '\0') S.pop_back();
  return S;
}

const std::uint8_t ContactsPluginId[16] = {0x2A, 0x0E, 0x7D, 0x46, 0x76, 0x76, 0xD4, 0x11,
                                           0xBC, 0xE6, 0x00, 0x04, 0xAC, 0x96, 0x1E, 0xA6};
const std::uint8_t FilePluginId[16] = {0xF0, 0x2D, 0x12, 0xD9, 0x30, 0x91, 0xD3, 0x11,
                                       0x8D, 0xD7, 0x00, 0x10, 0x4B, 0x06, 0x46, 0x2E};
const std::uint8_t ContactsTail15[15] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const std::uint8_t FileTail15[15] = {0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const char GUIDText[] = "{97B12751-243C-4334-AD22-D6ABF73F1492}";

// The head of every peer message, up to and including the priority.
void WriteMessageHead(TRawPacket& Pkt, std::uint16_t Command, Word Seq, std::uint8_t Type,
                      std::uint8_t Flags, std::uint16_t Status) {
  // The fields add up to 29 bytes, with the command at offset 5, the sequence at 9, type and flags
  // at 23 and the status at 25. ParsePeerMessage jumps to these offsets, so a field resized here
  // must be followed there.
  PacketReset(Pkt);
  WriteLE(Pkt, PEER_MSG, 1);
  WriteLE(Pkt, 0, 4);  // the check value, written by the scrambling
  WriteLE(Pkt, Command, 2);
  WriteLE(Pkt, 0x000E, 2);
  WriteLE(Pkt, Seq, 2);
  WriteLE(Pkt, 0, 4);
  WriteLE(Pkt, 0, 4);
  WriteLE(Pkt, 0, 4);
  WriteLE(Pkt, Type, 1);
  WriteLE(Pkt, Flags, 1);
  WriteLE(Pkt, Status, 2);
  WriteLE(Pkt, 0, 2);
}

// An empty text written with its terminator: 01 00 00.
void WriteEmptyTextZ(TRawPacket& Pkt) {
  WriteLE(Pkt, 1, 2);
  WriteLE(Pkt, 0, 1);
}

void WritePluginHeader(TRawPacket& Pkt, const std::uint8_t* Id, std::uint16_t Function,
                       std::string_view Name, const std::uint8_t* Tail15) {
  // Counts what follows this length, not the length itself: for the name "File" it is 16 + 2 + 4 +
  // 4 + 15 = 41.
  WriteLE(Pkt, static_cast<std::uint32_t>(16 + 2 + 4 + Name.size() + 15), 2);
  WriteBytes(Pkt, Id, 16);
  WriteLE(Pkt, Function, 2);
  WriteText32LE(Pkt, Name);
  WriteBytes(Pkt, Tail15, 15);
}

void WriteFileContent(TRawPacket& Pkt, std::string_view Description, Word Port, bool Request,
                      std::string_view FileNameText, Cardinal Size) {
  // Both texts are converted first, because the lengths below must count wire bytes and the
  // conversion can change the size.
  const std::string description = TextToWire(Description);
  const std::string fileName = TextToWire(FileNameText);
  // Leaves out the 4-byte length itself. With no description and the name a.txt it is 4 + 0 + 2 +
  // 2 + 2 + 5 + 2 + 4 + 4 = 25.
  std::size_t len = 4 + description.size() + 2 + 2 + 2 + fileName.size() + 2 + 4 + 4;
  WriteLE(Pkt, static_cast<std::uint32_t>(len), 4);
  WriteText32LE(Pkt, description);
  WriteBE(Pkt, Port, 2);
  if (Request) {
    WriteBE(Pkt, 0x5401, 2);
  } else {
    WriteBE(Pkt, 0, 2);
  }
  // Includes the two zero bytes written after the name.
  WriteLE(Pkt, static_cast<std::uint32_t>(fileName.size() + 2), 2);
  WriteText(Pkt, fileName);
  WriteLE(Pkt, 0, 2);
  WriteLE(Pkt, Size, 4);
  // The port goes out twice, big-endian above and little-endian here; ParsePeerMessage reads the
  // first.
  WriteLE(Pkt, Port, 4);
}

void Scramble(TRawPacket& Pkt) { ScramblePeerPacket(Pkt.Data, Pkt.Len, PeerVersion); }

// Passes over 0, which the client's direct send methods return for failure. When the counter has
// wrapped to 0, the next message gets 1.
Word TakeSeq(Word& Seq) {
  if (Seq == 0) Seq = 1;
  return Seq++;
}

}  // namespace

// ---- Scrambling ---------------------------------------------------------------------------------

void ScramblePeerPacket(std::uint8_t* Body, std::size_t Len, int Version, std::uint32_t RandM,
                        std::uint32_t RandR) {
  if (Len < 12) return;  // too short to carry a valid check value
  // Above version 6 the command byte stays outside the scrambling, and data starts at the check
  // value. A 40-byte body of version 8 gives n = 39.
  std::uint8_t* data = Version > 6 ? Body + 1 : Body;
  std::size_t n = Version > 6 ? Len - 1 : Len;
  if (n < 11) return;
  const std::uint8_t* check = Check();
  // m must point inside the data, behind the check value, and fit in one byte. With n = 39 the
  // modulus is 29, so m runs from 10 to 38; for long bodies it stops at 254.
  std::uint32_t m = RandM % (n < 255 ? static_cast<std::uint32_t>(n - 10) : 245u) + 10;
  std::uint32_t x1 = data[m] ^ 0xFFu;
  std::uint32_t r = RandR % 220;
  std::uint32_t x3 = check[r] ^ 0xFFu;
  // Taken before the loop changes these bytes. The receiver rebuilds the same value after undoing
  // the loop, so moving this below the loop would make the check fail there.
  std::uint32_t b = static_cast<std::uint32_t>(data[4]) << 24 |
                    static_cast<std::uint32_t>(data[6]) << 16 |
                    static_cast<std::uint32_t>(data[4]) << 8 | data[6];
  // Packs m, the inverse of data[m], r and the inverse of check[r] into one byte each and masks
  // them with b; UnscramblePeerPacket takes them apart and compares them.
  std::uint32_t c = (m << 24 | x1 << 16 | r << 8 | x3) ^ b;
  std::uint32_t k = static_cast<std::uint32_t>(n) * ScrambleMultiplier + c;
  // The bound is a quarter of the length but is used as a byte offset: n = 39 gives 10, so i is 0,
  // 4 and 8, and the bytes from 12 on go out as they are. Both ends must use the same bound.
  for (std::size_t i = 0; i < (n + 3) / 4; i += 4)
    PutWord32(data + i, Word32(data + i) ^ (k + check[i & 0xFF]));
  // Must come after the loop, which also changes the first word. The receiver finds c here as it
  // is and computes k from it.
  PutWord32(data, c);
}

void ScramblePeerPacket(std::uint8_t* Body, std::size_t Len, int Version) {
  ScramblePeerPacket(Body, Len, Version, RandomWord(), RandomWord());
}

// Once the length tests are passed, Body is changed even if the result is false, so the same bytes
// cannot be tried a second time.
bool UnscramblePeerPacket(std::uint8_t* Body, std::size_t Len, int Version) {
  if (Len < 12) return false;
  std::uint8_t* data = Version > 6 ? Body + 1 : Body;
  std::size_t n = Version > 6 ? Len - 1 : Len;
  if (n < 11) return false;
  const std::uint8_t* check = Check();
  std::uint32_t c = Word32(data);
  std::uint32_t k = static_cast<std::uint32_t>(n) * ScrambleMultiplier + c;
  // Starts at 4 because the first word holds c itself. Applying the same XOR again restores the
  // other words.
  for (std::size_t i = 4; i < (n + 3) / 4; i += 4)
    PutWord32(data + i, Word32(data + i) ^ (k + check[i & 0xFF]));
  std::uint32_t b = static_cast<std::uint32_t>(data[4]) << 24 |
                    static_cast<std::uint32_t>(data[6]) << 16 |
                    static_cast<std::uint32_t>(data[4]) << 8 | data[6];
  std::uint32_t d = b ^ c;
  std::uint32_t m = d >> 24;
  // Has to precede the read of data[m], since a damaged packet can carry an m outside the body.
  // ScramblePeerPacket produces no m below 10.
  if (m < 10 || m >= n) return false;
  if (((d >> 16) & 0xFF) != (data[m] ^ 0xFFu)) return false;
  std::uint32_t r = (d >> 8) & 0xFF;
  // ScramblePeerPacket keeps r below 220; with a larger r from a peer, no text byte is compared
  // and the test of data[m] decides.
  if (r < 220 && (d & 0xFF) != (check[r] ^ 0xFFu)) return false;
  return true;
}

// ---- Handshake ----------------------------------------------------------------------------------

void BuildPeerInit(TRawPacket& Pkt, const TPeerInit& Init) {
  PacketReset(Pkt);
  WriteLE(Pkt, PEER_INIT, 1);
  WriteLE(Pkt, Init.Version, 2);
  // The bytes written after this field add up to 43, which is 0x2B; a field added or removed below
  // would end that match.
  WriteLE(Pkt, 0x2B, 2);
  WriteLE(Pkt, Init.ReceiverUIN, 4);
  WriteLE(Pkt, 0, 2);
  WriteLE(Pkt, Init.Port, 4);
  WriteLE(Pkt, Init.SenderUIN, 4);
  // The addresses are already in network order, so their bytes are copied as they lie in memory,
  // whatever the host's byte order.
  WriteBytes(Pkt, &Init.ExternalIP, 4);
  WriteBytes(Pkt, &Init.InternalIP, 4);
  WriteLE(Pkt, Init.TCPFlag, 1);
  WriteLE(Pkt, Init.Port2, 4);
  WriteBE(Pkt, Init.Cookie, 4);
  WriteLE(Pkt, 0x50, 4);
  WriteLE(Pkt, 3, 4);
  WriteLE(Pkt, 0, 4);
}

void BuildPeerInitAck(TRawPacket& Pkt) {
  PacketReset(Pkt);
  // Four bytes in one write: the command, then three zeros.
  WriteLE(Pkt, PEER_INITACK, 4);
}

void BuildPeerInit2(TRawPacket& Pkt, bool Accepting) {
  PacketReset(Pkt);
  WriteLE(Pkt, PEER_INIT2, 1);
  // Both tables need the same length: otherwise the conditional below would yield a pointer, which
  // a range-for cannot walk.
  static const std::uint32_t accepting[8] = {10, 1, 1, 0, 0, 0x40001, 0, 0};
  static const std::uint32_t connecting[8] = {10, 1, 0, 0, 0, 0, 0, 0x40001};
  for (std::uint32_t v : Accepting ? accepting : connecting) WriteLE(Pkt, v, 4);
}

// Reads 36 bytes, up to the cookie, so the last 12 that BuildPeerInit writes are not required.
// Init is overwritten even when the result is false, so test the result before using it.
bool ReadPeerInit(const std::uint8_t* Body, std::size_t Len, TPeerInit& Init) {
  TReader r{Body, Len};
  r.Skip(1);
  Init.Version = static_cast<std::uint16_t>(r.LE(2));
  r.Skip(2);
  Init.ReceiverUIN = r.LE(4);
  r.Skip(2);
  Init.Port = r.LE(4);
  Init.SenderUIN = r.LE(4);
  std::uint32_t ext = 0, in = 0;
  // Takes both addresses or neither: with fewer than 8 bytes left they stay 0, and the Skip below
  // marks the body as short.
  if (r.Pos + 8 <= Len) {
    std::memcpy(&ext, Body + r.Pos, 4);
    std::memcpy(&in, Body + r.Pos + 4, 4);
  }
  r.Skip(8);
  Init.ExternalIP = ext;
  Init.InternalIP = in;
  Init.TCPFlag = r.Byte1();
  Init.Port2 = r.LE(4);
  Init.Cookie = r.BE(4);
  return !r.Short;
}

// ---- Peer messages ------------------------------------------------------------------------------

Word BuildPeerMessage(TRawPacket& Pkt, std::string_view Text, bool WithGUID, Word& Seq,
                      bool PeerReadsUTF8) {
  Word seq = TakeSeq(Seq);
  WriteMessageHead(Pkt, PeerCmdMessage, seq, 0x01, 0, 0);
  // PeerMessageBytes settles this while it encodes the text, so the text must be written before
  // the tail can name its encoding.
  bool utf8 = false;
  WriteTextZ(Pkt, PeerMessageBytes(Text, PeerReadsUTF8, utf8));
  WriteLE(Pkt, 0x00000000, 4);
  WriteBE(Pkt, 0xFFFFFF00, 4);
  // The tail names one identifier: the text's encoding when it is UTF-8.
  if (utf8 || WithGUID) WriteText32LE(Pkt, utf8 ? UTF8TextGUID : GUIDText);
  Scramble(Pkt);
  return seq;
}

// Seq is the number of the peer's message being acknowledged, so the own counter is left alone.
void BuildPeerAck(TRawPacket& Pkt, Word Seq) {
  WriteMessageHead(Pkt, PeerCmdAck, Seq, 0x01, 0, 0);
  WriteEmptyTextZ(Pkt);
  WriteLE(Pkt, 0x00000000, 4);
  WriteBE(Pkt, 0xFFFFFF00, 4);
  Scramble(Pkt);
}

// TypeWord is the request's, split again into type and flags: 0x03E8 goes out as type 0xE8 and
// flags 0x03.
void BuildPeerAutoReply(TRawPacket& Pkt, std::string_view Text, Word TypeWord, Word Seq) {
  WriteMessageHead(Pkt, PeerCmdAck, Seq, static_cast<std::uint8_t>(TypeWord & 0xFF),
                   static_cast<std::uint8_t>(TypeWord >> 8), 0);
  WriteTextZ(Pkt, TextToWire(Text));
  Scramble(Pkt);
}

Word BuildPeerAwayRequest(TRawPacket& Pkt, std::uint8_t MsgType, Word& Seq) {
  Word seq = TakeSeq(Seq);
  // Type 0xE8 with flags 0x03 reads back as type word 0x03E8, which passes the 0x03E0 mask in
  // ParsePeerMessage.
  WriteMessageHead(Pkt, PeerCmdMessage, seq, MsgType, 0x03, 0);
  WriteEmptyTextZ(Pkt);
  Scramble(Pkt);
  return seq;
}

Word BuildPeerContacts(TRawPacket& Pkt, const TStringList& Contacts, Word& Seq) {
  Word seq = TakeSeq(Seq);
  WriteMessageHead(Pkt, PeerCmdMessage, seq, 0x1A, 0, 0);
  WriteEmptyTextZ(Pkt);
  WritePluginHeader(Pkt, ContactsPluginId, 0, "Contacts", ContactsTail15);
  std::string text = EncodeContactList(Contacts);
  // The outer length includes the inner 4-byte one: a 20-byte text is announced as 24 and then as
  // 20.
  WriteLE(Pkt, static_cast<std::uint32_t>(text.size() + 4), 4);
  WriteText32LE(Pkt, text);
  Scramble(Pkt);
  return seq;
}

Word BuildPeerContactsRequest(TRawPacket& Pkt, std::string_view Reason, Word& Seq) {
  Word seq = TakeSeq(Seq);
  WriteMessageHead(Pkt, PeerCmdMessage, seq, 0x1A, 0, 0);
  WriteEmptyTextZ(Pkt);
  // Same identifier as a contact list but function 2; ParsePeerMessage tells the two apart by the
  // name.
  WritePluginHeader(Pkt, ContactsPluginId, 2, "Request For Contacts", ContactsTail15);
  const std::string reason = TextToWire(Reason);
  WriteLE(Pkt, static_cast<std::uint32_t>(reason.size() + 4), 4);
  WriteText32LE(Pkt, reason);
  Scramble(Pkt);
  return seq;
}

Word BuildPeerFileRequest(TRawPacket& Pkt, const TSendFileRec& Rec, Word& Seq) {
  // A number of its own: the answer's acknowledgement must not be taken for another message's.
  Word seq = TakeSeq(Seq);
  WriteMessageHead(Pkt, PeerCmdMessage, seq, 0x1A, 0, 0);
  WriteEmptyTextZ(Pkt);
  WritePluginHeader(Pkt, FilePluginId, 0, "File", FileTail15);
  WriteFileContent(Pkt, Rec.Description, Rec.Port, true, Rec.FileName, Rec.TotalBytes);
  Scramble(Pkt);
  return seq;
}

void BuildPeerFileAnswer(TRawPacket& Pkt, const TFTRequestRec& Request, Word Port, bool Accept,
                         std::string_view Reason) {
  // Reusing the request's sequence lets the requester find the transfer it prepared under that
  // number.
  WriteMessageHead(Pkt, PeerCmdAck, Request.Seq, 0x1A, 0, Accept ? 0 : 1);
  if (Accept) Reason = {};
  if (Reason.empty())
    WriteEmptyTextZ(Pkt);
  else
    WriteTextZ(Pkt, TextToWire(Reason));
  WritePluginHeader(Pkt, FilePluginId, 0, "File", FileTail15);
  WriteFileContent(Pkt, Request.Description, Port, false, Request.FileName, Request.FileSize);
  Scramble(Pkt);
}

// True means a valid message, not a recognised one: an unknown command, type or plug-in leaves
// Kind as it was. Pass a fresh Msg, since fields the message does not carry are not cleared.
bool ParsePeerMessage(std::uint8_t* Body, std::size_t Len, TPeerMessage& Msg) {
  if (!UnscramblePeerPacket(Body, Len, PeerVersion)) return false;
  if (Len < 1 || Body[0] != PEER_MSG) return false;
  TReader r{Body, Len};
  r.Pos = 5;
  Msg.Command = static_cast<std::uint16_t>(r.LE(2));
  r.Pos = 9;
  Msg.Seq = static_cast<std::uint16_t>(r.LE(2));
  r.Pos = 23;
  Msg.TypeWord = static_cast<std::uint16_t>(r.LE(2));
  if (Msg.Command == PeerCmdAck) {
    Msg.Kind = TPeerMessage::MsgAck;
    if (Msg.TypeWord == 0x001A) {
      // A plug-in answer; the file plug-in's is the answer to a file request: a status of 1
      // (or no port to connect to) refuses it, with the reason as the answer's text.
      r.Pos = 25;
      std::uint16_t status = static_cast<std::uint16_t>(r.LE(2));
      r.Pos = 29;
      std::string reason = r.TextZ();
      r.Skip(2 + 16 + 2);  // the header's length, the plug-in's identifier and function
      // For another plug-in, or a body that ends before this point, both file flags stay false and
      // the message counts as a plain acknowledgement.
      if (r.Text32LE() == "File" && !r.Short) {
        r.Skip(15 + 4);
        r.Text32LE();  // the description, as the request had it
        Msg.Port = static_cast<std::uint16_t>(r.BE(2));
        Msg.FileRefused = status == 1 || Msg.Port == 0;
        Msg.StartFile = !Msg.FileRefused;
        if (Msg.FileRefused) Msg.Text = TextFromWire(reason);
      }
    } else if (Msg.TypeWord == 0x0003) {
      // The older form classic clients answer a file request in: the status and the reason,
      // then the port to connect to (big-endian), 0, an empty name, a size and the port again.
      r.Pos = 25;
      std::uint16_t status = static_cast<std::uint16_t>(r.LE(2));
      r.Pos = 29;
      std::string reason = r.TextZ();
      Msg.Port = static_cast<std::uint16_t>(r.BE(2));
      // A body cut inside the port would leave half a number; 0 turns it into a refusal.
      if (r.Short) Msg.Port = 0;
      Msg.FileRefused = status == 1 || Msg.Port == 0;
      Msg.StartFile = !Msg.FileRefused;
      if (Msg.FileRefused) Msg.Text = TextFromWire(reason);
    } else if ((Msg.TypeWord & 0x03E0) == 0x03E0) {
      r.Pos = 29;
      Msg.Text = TextFromWire(r.TextZ());
      Msg.AutoReply = true;
    }
    return true;
  }
  if (Msg.Command != PeerCmdMessage) return true;
  if (Msg.TypeWord == 0x0001) {
    r.Pos = 29;
    std::string text = r.TextZ();
    Msg.Kind = TPeerMessage::MsgText;
    // After the two colours, a client may name the text's encoding by a capability's text.
    r.Skip(8);
    // With no identifier, or a different one such as GUIDText, the text is taken as code page text
    // and converted below.
    Msg.UTF8 = r.Left() >= 4 && r.Text32LE() == UTF8TextGUID;
    Msg.Text = ReceivedText(Msg.UTF8 ? text : CodePageToUTF8(text));
  } else if ((Msg.TypeWord & 0x03E0) == 0x03E0) {
    Msg.Kind = TPeerMessage::MsgAwayRequest;
  } else if (Msg.TypeWord == 0x001A) {
    // The name's offset when the text before it is empty: 29 of head + 3 of empty text + 2 of
    // length + 16 of identifier + 2 of function = 52.
    r.Pos = 52;
    std::string name = r.Text32LE();
    // The 15-byte tail and the 4-byte content length.
    r.Skip(19);
    if (name == "Contacts") {
      DecodeContactList(r.Text32LE(), Msg.ContactList);
      Msg.Kind = TPeerMessage::MsgContacts;
    } else if (name.find("Web Page Address") != std::string::npos) {
      std::string text = r.Text32LE();
      // A byte 0xFE parts the description from the address; without it the whole text is the
      // address.
      std::size_t fe = text.find('\xFE');
      if (fe == std::string::npos) {
        Msg.URLText = TextFromWire(text);
      } else {
        Msg.Description = TextFromWire(text.substr(0, fe));
        Msg.URLText = TextFromWire(text.substr(fe + 1));
      }
      Msg.Kind = TPeerMessage::MsgURL;
    } else if (name == "Request For Contacts") {
      Msg.Text = TextFromWire(r.Text32LE());
      Msg.Kind = TPeerMessage::MsgContactsRequest;
    } else if (name == "File") {
      Msg.Description = TextFromWire(r.Text32LE());
      Msg.Port = static_cast<std::uint16_t>(r.BE(2));
      r.Skip(2);
      Msg.FileName = TextFromWire(WithoutTrailingZeros(r.TextZ()));
      Msg.FileSize = r.LE(4);
      Msg.Kind = TPeerMessage::MsgFileRequest;
    }
  }
  return true;
}

// Away and file requests are left out because their answers, from BuildPeerAutoReply and
// BuildPeerFileAnswer, are themselves acknowledgements carrying the request's sequence.
bool NeedsPeerAck(const TPeerMessage& Msg) {
  if (Msg.Command == PeerCmdAck || Msg.Command == PeerCmdCancel) return false;
  return Msg.Kind != TPeerMessage::MsgAwayRequest && Msg.Kind != TPeerMessage::MsgFileRequest;
}

// ---- File packets -------------------------------------------------------------------------------

void BuildFileInit(TRawPacket& Pkt, Cardinal FileCount, Cardinal Size, Cardinal Speed,
                   std::string_view Nick) {
  PacketReset(Pkt);
  WriteLE(Pkt, FILE_INIT, 1);
  WriteLE(Pkt, 0, 4);
  WriteLE(Pkt, FileCount, 4);
  WriteLE(Pkt, Size, 4);
  WriteLE(Pkt, Speed, 4);
  WriteTextZ(Pkt, TextToWire(Nick));
}

void BuildFileInitAck(TRawPacket& Pkt, Cardinal Speed, std::string_view Nick) {
  PacketReset(Pkt);
  WriteLE(Pkt, FILE_INIT_ACK, 1);
  WriteLE(Pkt, Speed, 4);
  WriteTextZ(Pkt, TextToWire(Nick));
}

void BuildFileStart(TRawPacket& Pkt, std::string_view FileName, Cardinal FileSize, Cardinal Speed) {
  PacketReset(Pkt);
  WriteLE(Pkt, FILE_START, 1);
  // This single byte is why ReadFileStart skips 2 bytes before the name, where ReadFileInit skips
  // 5.
  WriteLE(Pkt, 0, 1);
  WriteTextZ(Pkt, TextToWire(FileName));
  WriteEmptyTextZ(Pkt);
  WriteLE(Pkt, FileSize, 4);
  WriteLE(Pkt, 0x3D60ACDF, 4);
  WriteLE(Pkt, Speed, 4);
}

// Hands back Speed and Extra from the start record unchanged.
void BuildFileStartAck(TRawPacket& Pkt, const TFTStartRec& Start) {
  PacketReset(Pkt);
  WriteLE(Pkt, FILE_START_ACK, 1);
  WriteLE(Pkt, 0, 4);
  WriteLE(Pkt, 0, 4);
  WriteLE(Pkt, Start.Speed, 4);
  WriteLE(Pkt, Start.Extra, 4);
}

bool ReadFileInit(const std::uint8_t* Body, std::size_t Len, TFileInit& Init) {
  TReader r{Body, Len};
  r.Skip(5);
  Init.FileCount = r.LE(4);
  Init.Size = r.LE(4);
  Init.Speed = r.LE(4);
  Init.Nick = TextFromWire(r.TextZ());
  return !r.Short;
}

bool ReadFileStart(const std::uint8_t* Body, std::size_t Len, TFileStart& Start) {
  TReader r{Body, Len};
  r.Skip(2);
  Start.FileName = TextFromWire(r.TextZ());
  // Read and dropped: its length varies, so this is how the reader reaches the size behind it.
  r.TextZ();
  Start.FileSize = r.LE(4);
  r.Skip(4);
  Start.Speed = r.LE(4);
  return !r.Short;
}

}  // namespace zv
