/*
 * Builds outgoing messages: plain text, URLs, typing notices and relayed messages that carry
 * contacts or file answers, and converts contact lists to and from their text form. Lengths come
 * before the data they cover, so the builders work from the inside out, filling the innermost
 * packet first and copying it into the next. A plugin message passes from its content through
 * WritePluginData and WriteMessageBlock into the rendezvous TLV and then the SNAC. A file refusal
 * takes a shorter way, with the message block placed directly in a SNAC of another subtype.
 */
#include "protocol/MessagePackets.h"

#include "platform/CodePage.h"
#include "protocol/Converters.h"
#include "protocol/LoginPackets.h"

namespace zv {

const char UTF8TextGUID[] = "{0946134E-4C7F-11D1-8222-444553540000}";

namespace {

// Shared by the contact list and the request for contacts; the two bytes written after it, 00 00
// or 02 00, and the name tell the two apart.
const std::uint8_t ContactsPlugin[16] = {0x2A, 0x0E, 0x7D, 0x46, 0x76, 0x76, 0xD4, 0x11,
                                         0xBC, 0xE6, 0x00, 0x04, 0xAC, 0x96, 0x1E, 0xA6};
const std::uint8_t FilePlugin[16] = {0xF0, 0x2D, 0x12, 0xD9, 0x30, 0x91, 0xD3, 0x11,
                                     0x8D, 0xD7, 0x00, 0x10, 0x4B, 0x06, 0x46, 0x2E};

// An empty text in a message block is still a textZ of length 1: just the terminator.
void WriteMessageText(TRawPacket& Pkt, std::string_view Text) {
  // The length counts the terminator, so an empty text is the three bytes 01 00 00.
  if (Text.empty()) {
    WriteLE(Pkt, 1, 2);
    WriteBE(Pkt, 0, 1);
  } else {
    WriteTextZ(Pkt, Text);
  }
}

// Eight bytes, 4 + 2 + 2. BuildRelayedMessage writes them in the SNAC and again inside the
// rendezvous block, and the two copies have to match.
void WriteRelayCookie(TRawPacket& Pkt, std::uint32_t Cookie, std::uint16_t CookieId) {
  WriteBE(Pkt, Cookie, 4);
  WriteBE(Pkt, CookieId, 2);
  WriteBE(Pkt, 0, 2);
}

// The message block shared with peer messages, from its 1B 00 header to the data block.
void WriteMessageBlock(TRawPacket& Pkt, std::uint16_t MsgSeq, std::uint8_t MsgType,
                       std::uint8_t MsgFlags, std::uint16_t Status, std::string_view Text,
                       const void* Data, std::uint16_t DataLen) {
  static const std::uint8_t ZeroBytes[16] = {};
  // The length is given by hand because the literal contains zero bytes. 1B 00 is a little-endian
  // 27 and covers what follows up to the first MsgSeq: 2 + 16 + 2 + 1 + 4 + 2. A field added in
  // that stretch changes it.
  WriteBytes(Pkt, "\x1B\x00\x08\x00", 4);
  WriteBytes(Pkt, ZeroBytes, 16);
  WriteBE(Pkt, 0, 2);
  WriteBE(Pkt, 0x03, 1);
  WriteBE(Pkt, 0, 4);
  WriteBE(Pkt, MsgSeq, 2);
  // A second length, little-endian 14: the repeated MsgSeq and the twelve zeros. Both copies of
  // MsgSeq are big-endian, unlike Status and the priority below.
  WriteBytes(Pkt, "\x0E\x00", 2);
  WriteBE(Pkt, MsgSeq, 2);
  WriteBytes(Pkt, ZeroBytes, 12);
  WriteBE(Pkt, MsgType, 1);
  WriteBE(Pkt, MsgFlags, 1);
  WriteLE(Pkt, Status, 2);
  WriteLE(Pkt, 0, 2);  // priority
  WriteMessageText(Pkt, Text);
  // With DataLen 0 the pointer is not touched, which is why BuildAutoMsgRequest can pass nullptr.
  if (DataLen) WriteBytes(Pkt, Data, DataLen);
}

// SNAC 04/06 up to its TLVs: cookie, ICBM channel and the recipient.
void BeginICBM(TRawPacket& Pkt, std::uint32_t Cookie1, std::uint32_t Cookie2, std::uint16_t Channel,
               std::uint32_t UIN, std::uint16_t& Seq) {
  BeginSNAC(Pkt, 0x04, 0x06, 0, Seq);
  // Two free 32-bit halves form the cookie here. Relayed messages divide the same eight bytes as
  // WriteRelayCookie does, so they write their own header.
  WriteBE(Pkt, Cookie1, 4);
  WriteBE(Pkt, Cookie2, 4);
  WriteBE(Pkt, Channel, 2);
  WriteUINText8(Pkt, UIN);
}

// Returns the length-prefixed text as a string. It is built from pointer and length because the
// prefix normally contains zero bytes, which would end a C string early.
std::string Text32LE(std::string_view Text) {
  TRawPacket p;
  PacketReset(p);
  WriteText32LE(p, Text);
  return std::string(reinterpret_cast<const char*>(p.Data), p.Len);
}

}  // namespace

// Nests three levels: the text with its character set, the body TLVs around it, and the SNAC. The
// encoding is chosen for the whole text, so a single non-ASCII character moves all of it to 16-bit
// units.
void BuildSendMessage(TRawPacket& Pkt, std::uint32_t Cookie1, std::uint32_t Cookie2,
                      std::uint32_t UIN, std::string_view Text, std::uint16_t& Seq) {
  TRawPacket body;
  PacketReset(body);
  WriteTLVInt(body, 0x0501, 1, 0x01);
  TRawPacket text;
  PacketReset(text);
  bool ascii = true;
  // Without the cast, bytes from 0x80 up would be negative where char is signed and would pass as
  // ASCII. An empty text counts as ASCII.
  for (char c : Text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    WriteBE(text, 0, 4);  // character set 0: ASCII
    WriteText(text, Text);
  } else {
    // Today's clients read character set 0 as Latin-1: anything else goes as UCS-2, with
    // surrogate pairs for what lies past the first 65536 characters.
    WriteBE(text, 0x0002, 2);
    WriteBE(text, 0, 2);
    // The text is brought to UTF-8 first, since that is what the UTF-16 step takes. U+041F becomes
    // 04 1F, and U+1F600 becomes the pair D8 3D DE 00.
    WriteText(text, UTF8ToUTF16BE(CleanUTF8(Text)));
  }
  WriteTLVBytes(body, 0x0101, text.Len, text.Data);

  BeginICBM(Pkt, Cookie1, Cookie2, 0x0001, UIN, Seq);
  WriteTLVBytes(Pkt, 0x0002, body.Len, body.Data);
  WriteTLVInt(Pkt, 0x0006, 0, 0);
  WriteTLVInt(Pkt, 0x000B, 0, 0);  // we take typing notifications
  EndFLAP(Pkt);
}

// Uses the layout of BeginICBM under subtype 0x14, with both cookie halves 0. State is sent as
// given, without a range check.
void BuildTyping(TRawPacket& Pkt, std::uint32_t UIN, std::uint16_t State, std::uint16_t& Seq) {
  BeginSNAC(Pkt, 0x04, 0x14, 0, Seq);
  WriteBE(Pkt, 0, 4);
  WriteBE(Pkt, 0, 4);
  WriteBE(Pkt, 0x0001, 2);
  WriteUINText8(Pkt, UIN);
  WriteBE(Pkt, State, 2);
  EndFLAP(Pkt);
}

void BuildSendURL(TRawPacket& Pkt, std::uint32_t Cookie1, std::uint32_t Cookie2,
                  std::uint32_t OwnUIN, std::uint32_t UIN, std::string_view URL,
                  std::string_view Description, std::uint16_t& Seq) {
  TRawPacket body;
  PacketReset(body);
  // The sender's UIN is little-endian inside this body, whereas the recipient's goes out as text
  // in the SNAC.
  WriteLE(body, OwnUIN, 4);
  WriteBE(body, M_URL, 1);
  WriteBE(body, 0x00, 1);
  // The description comes first on the wire although URL is the earlier parameter: docs and abc
  // give docs, FE, abc. The parts are converted separately, so the separator byte does not pass
  // through the converter.
  WriteTextZ(body, TextToWire(Description) + '\xFE' + TextToWire(URL));

  BeginICBM(Pkt, Cookie1, Cookie2, 0x0004, UIN, Seq);
  WriteTLVBytes(Pkt, 0x0005, body.Len, body.Data);
  WriteTLVInt(Pkt, 0x0006, 0, 0);
  EndFLAP(Pkt);
}

// Wraps one message block for relay by the server. The block goes into TLV 0x2711 of the
// rendezvous packet, which goes into TLV 0x0005 of the SNAC, so the order of the three steps is
// fixed by their lengths.
void BuildRelayedMessage(TRawPacket& Pkt, std::uint32_t Cookie, std::uint16_t CookieId,
                         std::uint16_t MsgSeq, std::uint32_t UIN, std::uint8_t MsgType,
                         std::uint8_t MsgFlags, std::uint16_t AckType, std::string_view Text,
                         const void* Data, std::uint16_t DataLen, std::uint16_t& Seq) {
  TRawPacket block;
  PacketReset(block);
  WriteMessageBlock(block, MsgSeq, MsgType, MsgFlags, 0, Text, Data, DataLen);

  TRawPacket rendezvous;
  PacketReset(rendezvous);
  WriteBE(rendezvous, 0x0000, 2);
  WriteRelayCookie(rendezvous, Cookie, CookieId);
  WriteBytes(rendezvous, ServerRelayCapability, 16);
  // The builders below pass 1 when they start an exchange and 2 when they accept a file.
  WriteTLVInt(rendezvous, 0x000A, 2, AckType);
  WriteTLVInt(rendezvous, 0x000F, 0, 0);
  WriteTLVBytes(rendezvous, 0x2711, block.Len, block.Data);

  BeginSNAC(Pkt, 0x04, 0x06, 0, Seq);
  WriteRelayCookie(Pkt, Cookie, CookieId);
  WriteBE(Pkt, 0x0002, 2);
  WriteUINText8(Pkt, UIN);
  WriteTLVBytes(Pkt, 0x0005, rendezvous.Len, rendezvous.Data);
  WriteTLVInt(Pkt, 0x0003, 0, 0);
  EndFLAP(Pkt);
}

// Appends two length-prefixed parts: a head naming the plugin, with a 16-bit length, and the
// content, with a 32-bit one. Both lengths are little-endian.
void WritePluginData(TRawPacket& Pkt, TPlugin Plugin, std::string_view Content) {
  static const std::uint8_t ContactsTail[15] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  static const std::uint8_t FileTail[15] = {0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  TRawPacket head;
  PacketReset(head);
  // There is no default: a new TPlugin value needs a case of its own, or the head goes out with
  // length 0.
  switch (Plugin) {
    case TPlugin::Contacts:
      WriteBytes(head, ContactsPlugin, 16);
      WriteBytes(head, "\x00\x00", 2);
      WriteText32LE(head, "Contacts");
      WriteBytes(head, ContactsTail, 15);
      break;
    case TPlugin::ContactsRequest:
      WriteBytes(head, ContactsPlugin, 16);
      WriteBytes(head, "\x02\x00", 2);
      WriteText32LE(head, "Request For Contacts");
      WriteBytes(head, ContactsTail, 15);
      break;
    case TPlugin::FileTransfer:
      WriteBytes(head, FilePlugin, 16);
      WriteBytes(head, "\x00\x00", 2);
      WriteText32LE(head, "File Transfer");
      WriteBytes(head, FileTail, 15);
      break;
  }
  WriteLE(Pkt, head.Len, 2);
  WriteBytes(Pkt, head.Data, head.Len);
  WriteLE(Pkt, static_cast<std::uint32_t>(Content.size()), 4);
  WriteText(Pkt, Content);
}

// Accepting and declining a file send this same content. The port appears twice in different
// forms: 5190 (0x1446) goes out as 14 46 and later as 46 14 00 00.
std::string FilePluginContent(std::string_view Description, std::string_view FileName,
                              std::uint32_t FileSize, std::uint16_t Port) {
  TRawPacket p;
  PacketReset(p);
  WriteText32LE(p, TextToWire(Description));
  WriteBE(p, Port, 2);
  WriteBE(p, 0, 2);
  WriteTextZ(p, TextToWire(FileName));
  WriteLE(p, FileSize, 4);
  WriteLE(p, Port, 4);
  return std::string(reinterpret_cast<const char*>(p.Data), p.Len);
}

// Asks for an automatic message by sending a relayed message with no text and no data. Cookie is
// 0, so MsgId alone distinguishes the request; MsgSeq is 0xFFFF, as in the other builders here
// that start an exchange.
void BuildAutoMsgRequest(TRawPacket& Pkt, std::uint16_t MsgId, std::uint32_t UIN,
                         std::uint8_t MsgType, std::uint16_t& Seq) {
  BuildRelayedMessage(Pkt, 0, MsgId, 0xFFFF, UIN, MsgType, 0x03, 1, "", nullptr, 0, Seq);
}

namespace {
// The message text stays empty and the payload travels in the data block, which has to be complete
// before BuildRelayedMessage takes its length.
void BuildPluginRelay(TRawPacket& Pkt, std::uint32_t Cookie, std::uint16_t CookieId,
                      std::uint16_t MsgSeq, std::uint32_t UIN, std::uint16_t AckType,
                      TPlugin Plugin, std::string_view Content, std::uint16_t& Seq) {
  TRawPacket data;
  PacketReset(data);
  WritePluginData(data, Plugin, Content);
  BuildRelayedMessage(Pkt, Cookie, CookieId, MsgSeq, UIN, M_PLUGIN, 0x00, AckType, "", data.Data,
                      data.Len, Seq);
}
}  // namespace

void BuildSendContacts(TRawPacket& Pkt, std::uint16_t MsgId, std::uint32_t UIN,
                       const TStringList& Contacts, std::uint16_t& Seq) {
  // The list has a 32-bit length of its own from Text32LE, inside the content length that
  // WritePluginData adds; BuildRequestContacts nests its reason in the same way.
  BuildPluginRelay(Pkt, 0, MsgId, 0xFFFF, UIN, 1, TPlugin::Contacts,
                   Text32LE(EncodeContactList(Contacts)), Seq);
}

void BuildRequestContacts(TRawPacket& Pkt, std::uint16_t MsgId, std::uint32_t UIN,
                          std::string_view Reason, std::uint16_t& Seq) {
  BuildPluginRelay(Pkt, 0, MsgId, 0xFFFF, UIN, 1, TPlugin::ContactsRequest,
                   Text32LE(TextToWire(Reason)), Seq);
}

// Cookie, CookieId and MsgSeq come from the caller instead of being fixed as in the requests, so
// that the answer can be matched to the offer.
void BuildFileAcceptRelay(TRawPacket& Pkt, std::uint32_t Cookie, std::uint16_t CookieId,
                          std::uint16_t MsgSeq, std::uint32_t UIN, std::string_view Description,
                          std::string_view FileName, std::uint32_t FileSize, std::uint16_t Port,
                          std::uint16_t& Seq) {
  BuildPluginRelay(Pkt, Cookie, CookieId, MsgSeq, UIN, 2, TPlugin::FileTransfer,
                   FilePluginContent(Description, FileName, FileSize, Port), Seq);
}

void BuildFileDeclineRelay(TRawPacket& Pkt, std::uint32_t Cookie, std::uint16_t CookieId,
                           std::uint16_t MsgSeq, std::uint32_t UIN, std::string_view Description,
                           std::string_view FileName, std::uint32_t FileSize, std::uint16_t Port,
                           std::string_view Reason, std::uint16_t& Seq) {
  TRawPacket data;
  PacketReset(data);
  WritePluginData(data, TPlugin::FileTransfer,
                  FilePluginContent(Description, FileName, FileSize, Port));

  // A refusal goes out under subtype 0x0B without rendezvous or TLVs: the message block follows
  // the recipient and a two-byte 3. Its Status is 1 and its text is the reason, where an
  // acceptance has 0 and an empty text.
  BeginSNAC(Pkt, 0x04, 0x0B, 0, Seq);
  WriteRelayCookie(Pkt, Cookie, CookieId);
  WriteBE(Pkt, 0x0002, 2);
  WriteUINText8(Pkt, UIN);
  WriteBE(Pkt, 0x0003, 2);
  WriteMessageBlock(Pkt, MsgSeq, M_PLUGIN, 0x00, 1, TextToWire(Reason), data.Data, data.Len);
  EndFLAP(Pkt);
}

// The first equals sign splits the entry, so a=b=c gives a here and b=c from PairValue. Without
// one both return an empty string.
std::string PairName(std::string_view Entry) {
  std::size_t eq = Entry.find('=');
  return eq == std::string_view::npos ? std::string() : std::string(Entry.substr(0, eq));
}

std::string PairValue(std::string_view Entry) {
  std::size_t eq = Entry.find('=');
  return eq == std::string_view::npos ? std::string() : std::string(Entry.substr(eq + 1));
}

// Writes the count, then name and nick for each usable entry, with FE after every field. The
// entries 123=Bob and 456= become 2 FE 123 FE Bob FE 456 FE 456 FE.
std::string EncodeContactList(const TStringList& Contacts) {
  std::string body;
  int count = 0;
  for (const std::string& entry : Contacts.Strings()) {
    std::string name = PairName(entry);
    // Also skips entries with no equals sign. The count must leave them out, so it is put in front
    // of the body after the loop.
    if (name.empty()) continue;
    std::string value = PairValue(entry);
    body += name;
    body += '\xFE';
    // The name stands in for a missing nick, since DecodeContactList drops a pair whose nick is
    // empty.
    body += TextToWire(value.empty() ? name : value);
    body += '\xFE';
    ++count;
  }
  return std::to_string(count) + '\xFE' + body;
}

// Reverses EncodeContactList, adding name=nick entries to Contacts without clearing it first. The
// leading count is skipped, and the separators decide how many pairs there are.
void DecodeContactList(std::string_view Text, TStringList& Contacts) {
  std::size_t first = Text.find('\xFE');
  // Stops when there is no separator, or when fewer than two characters follow the first one, too
  // few for a pair.
  if (first == std::string_view::npos || first + 2 >= Text.size()) return;
  std::string uin, nick;
  int separators = 0;
  for (std::size_t i = first + 1; i < Text.size(); ++i) {
    char c = Text[i];
    if (c == '\xFE') {
      // A pair is stored when its second separator arrives, so an unfinished one at the end is
      // dropped. Resetting the count to 0 sends the next characters to uin again.
      if (++separators == 2) {
        if (!uin.empty() && !nick.empty()) Contacts.Add(uin + "=" + TextFromWire(nick));
        uin.clear();
        nick.clear();
        separators = 0;
      }
      continue;
    }
    (separators % 2 == 0 ? uin : nick) += c;
  }
}

}  // namespace zv
