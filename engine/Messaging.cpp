/*
 * Builds and sends the client's messages, links, contact lists and authorization packets, and
 * turns the packets that come back into callbacks. HandleIncomingMessage reads the header common
 * to all messages and hands the rest to a handler chosen by channel. The handlers share one
 * cursor, Pkt.Len, which every read moves on, so reads and skips must stay in wire order even
 * where a value is dropped. Texts become UTF-8 before they are reported. Plain texts and links end
 * in ReportMessage or directly in a callback, while authorization, "added you" and contact lists
 * of the classic form go through ReportClassicMessage first.
 */
#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ICQClient.h"
#include "engine/OFT.h"
#include "platform/CodePage.h"
#include "protocol/Converters.h"
#include "protocol/FileRendezvous.h"

namespace zv {

namespace {

// Skips Count bytes under the read bound rule.
void Skip(TRawPacket& Pkt, std::uint32_t Count) {
  // ReadBE serves here to move the cursor; its value is dropped. A zero count makes no read.
  if (Count) ReadBE(Pkt, static_cast<int>(Count));
}

// Cuts at the first 0xFE, so later ones stay in the URL. "Home", 0xFE, "x" gives fe = 4,
// description "Home" and URL "x". Without a separator the whole text is the URL.
void SplitURL(const std::string& Text, std::string& Description, std::string& URL) {
  std::size_t fe = Text.find('\xFE');
  if (fe == std::string::npos) {
    Description.clear();
    URL = Text;
  } else {
    Description = Text.substr(0, fe);
    URL = Text.substr(fe + 1);
  }
}

// Compares bytes, so the needle must be in the encoding of Text. Callers looking in undecoded text
// pass Cyrillic needles through UTF8ToCodePage first.
bool Contains(const std::string& Text, const std::string& Utf8Needle) {
  return Text.find(Utf8Needle) != std::string::npos;
}

// Skips a user-info block's warning level and its counted TLVs.
void SkipUserInfo(TRawPacket& Pkt) {
  Skip(Pkt, 2);  // warning level
  std::uint32_t tlvs = ReadBE(Pkt, 2);
  // The count comes from the wire and can be as high as 65535; the bound ends the loop once the
  // cursor has run past the data.
  for (std::uint32_t i = 0; i < tlvs && Pkt.Len <= ReadBound; ++i) {
    Skip(Pkt, 2);
    Skip(Pkt, ReadBE(Pkt, 2));
  }
}

// Looks for a TLV of Type among the TLVs that start at the cursor and end at End, skipping
// others by their lengths. Found: the cursor is at its value and its length goes to Length.
bool FindTLV(TRawPacket& Pkt, std::uint32_t End, std::uint16_t Type, std::uint32_t& Length) {
  // A type and a length take four bytes: with End at 100 a cursor at 96 still reads, one at 97
  // stops. The length found is not compared with End, so that is left to the caller.
  while (Pkt.Len + 4u <= End && Pkt.Len <= ReadBound) {
    std::uint32_t type = ReadBE(Pkt, 2);
    Length = ReadBE(Pkt, 2);
    if (type == Type) return true;
    Skip(Pkt, Length);
  }
  return false;
}

// The fields of a classic message text, separated by 0xFE.
std::vector<std::string> ClassicFields(const std::string& Text) {
  // There is at least one field: an empty text gives one empty field. "a", 0xFE, 0xFE, "b" gives
  // "a", "" and "b", which keeps later fields at their positions.
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    std::size_t fe = Text.find('\xFE', start);
    fields.push_back(Text.substr(start, fe == std::string::npos ? std::string::npos : fe - start));
    if (fe == std::string::npos) return fields;
    start = fe + 1;
  }
}

// How a classic text is written: as its sender said, or to be told from its bytes.
enum class TWritten { Guess, UTF8, CodePage };

// A classic text with its fields as UTF-8. Told from its bytes, it is UTF-8 when every field is
// valid UTF-8 (a client that wrote in Unicode) and in the code page otherwise. An HTML wrapper is
// removed either way; the 0xFE separators (never part of UTF-8) stay where they are.
std::string ClassicText(const std::string& Text, TWritten Written = TWritten::Guess) {
  std::vector<std::string> fields = ClassicFields(Text);
  bool utf8 = Written == TWritten::UTF8;
  if (Written == TWritten::Guess) {
    utf8 = true;
    for (const auto& f : fields) utf8 = utf8 && IsValidUTF8(f);
  }
  std::string out;
  // Each field is converted alone because 0xFE is a letter in code pages such as CP1251 and would
  // be turned into text if the whole were converted at once.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += '\xFE';
    out += ReceivedText(utf8 ? fields[i] : CodePageToUTF8(fields[i]));
  }
  return out;
}

}  // namespace

// ---- Sending -----------------------------------------------------------------------------------

void TICQClient::SendMessage(Cardinal ToUIN, const std::string& Msg) {
  SendOnline([&](TRawPacket& p) {
    // The distribution includes both ends, so each message draws a number from 0 to 0xFFFFA9.
    BuildSendMessage(p, 0, std::uniform_int_distribution<std::uint32_t>(0, 0xFFFFA9)(Random), ToUIN,
                     Msg, FFlapSeq);
  });
}

void TICQClient::SendURL(Cardinal ToUIN, const std::string& URL, const std::string& Description) {
  SendOnline([&](TRawPacket& p) {
    BuildSendURL(p, 0, std::uniform_int_distribution<std::uint32_t>(0, 0xFFFFA9)(Random), UIN,
                 ToUIN, URL, Description, FFlapSeq);
  });
}

bool TICQClient::SendContacts(Cardinal ToUIN, const TStringList& Contacts, Word ID) {
  // SendOnline is not used here because the caller needs a result: false means nothing was built,
  // true that the packet was handed to Send, not that it arrived.
  if (!FLoggedIn) return false;
  TRawPacket p;
  BuildSendContacts(p, ID, ToUIN, Contacts, FFlapSeq);
  Send(p);
  return true;
}

bool TICQClient::RequestContacts(Cardinal ToUIN, const std::string& Reason, Word ID) {
  if (!FLoggedIn) return false;
  TRawPacket p;
  BuildRequestContacts(p, ID, ToUIN, Reason, FFlapSeq);
  Send(p);
  return true;
}

void TICQClient::RequestAwayMsg(Cardinal ToUIN, Word ID, Byte MsgType) {
  SendOnline([&](TRawPacket& p) { BuildAutoMsgRequest(p, ID, ToUIN, MsgType, FFlapSeq); });
}

void TICQClient::SendAuthRequest(Cardinal ToUIN, const std::string& Reason) {
  SendOnline([&](TRawPacket& p) { BuildReqAuth(p, ToUIN, Reason, FFlapSeq); });
}

// ---- Incoming messages (SNAC 04,07) ------------------------------------------------------------

void TICQClient::ReportMessage(Byte Type, std::string Msg, const std::string& FromUIN,
                               bool Offline) {
  // Types other than 1 (text) and 4 (link) are dropped without a callback.
  if (Type == 1) {
    if (ConvertToPlaintext) Msg = RTFToPlainText(Msg);
    if (Offline) {
      if (OnOfflineMsgRecv) OnOfflineMsgRecv(this, Msg, FromUIN);
    } else if (OnMessageRecv) {
      OnMessageRecv(this, Msg, FromUIN);
    }
  } else if (Type == 4) {
    std::string description, url;
    SplitURL(Msg, description, url);
    if (Offline) {
      if (OnOfflineURLRecv) OnOfflineURLRecv(this, description, url, FromUIN);
    } else if (OnURLRecv) {
      OnURLRecv(this, description, url, FromUIN);
    }
  }
}

void TICQClient::HandleIncomingMessage(TRawPacket& Pkt, const TFlapHeader& Header) {
  // Four, two and two bytes make up the eight-byte cookie. Its first six go on to channel 2, where
  // a file request keeps them for its answer.
  std::uint32_t cookie1 = ReadBE(Pkt, 4);
  std::uint16_t cookie2 = static_cast<std::uint16_t>(ReadBE(Pkt, 2));
  Skip(Pkt, 2);
  std::uint32_t channel = ReadBE(Pkt, 2);
  std::string from = ReadText8(Pkt);
  switch (channel) {
    case 1:
      HandleChannel1Message(Pkt, from);
      break;
    case 2:
      HandleChannel2Message(Pkt, from, cookie1, cookie2, Header);
      break;
    case 4:
      HandleChannel4Message(Pkt, from, Header);
      break;
    default:
      break;
  }
}

void TICQClient::HandleChannel1Message(TRawPacket& Pkt, const std::string& From) {
  SkipUserInfo(Pkt);
  // The message block is expected right after the user info; there is no search with FindTLV as on
  // the other channels.
  if (ReadBE(Pkt, 2) != 2) return;
  Skip(Pkt, 4);               // TLV length and fragment 05 01
  Skip(Pkt, ReadBE(Pkt, 2));  // capabilities
  Skip(Pkt, 2);               // fragment 01 01
  // This length counts the charset and subset too: 9 means five bytes of text. Below 4 the
  // subtraction would wrap round, so the text is then taken as empty and not reported.
  std::uint32_t len = ReadBE(Pkt, 2);
  std::uint32_t charset = ReadBE(Pkt, 2);
  Skip(Pkt, 2);  // subset
  std::string text = len >= 4 ? ReadText(Pkt, static_cast<std::uint16_t>(len - 4)) : std::string();
  switch (charset) {
    case 0x0002:  // UCS-2, big-endian
      text = ReceivedText(UTF16BEToUTF8(text));
      break;
    case 0x0003:  // ISO-8859-1
      text = ReceivedText(Latin1ToUTF8(text));
      break;
    default:  // bytes in the network code page, or UTF-8 from a client that wrote in Unicode
      text = ReceivedText(TextFromWire(text));
      break;
  }
  if (!text.empty() && OnMessageRecv) OnMessageRecv(this, text, From);
}

void TICQClient::HandleChannel2Message(TRawPacket& Pkt, const std::string& From,
                                       std::uint32_t Cookie1, std::uint16_t Cookie2,
                                       const TFlapHeader& Header) {
  // The cookie and channel as received, for the acknowledgement.
  const std::string cookieAndChannel(reinterpret_cast<const char*>(Pkt.Data + 10), 10);
  SkipUserInfo(Pkt);
  std::uint32_t length = 0;
  if (!FindTLV(Pkt, Header.DataLen, 5, length)) return;
  // The capability test below needs 26 bytes: 2 for the message kind, 8 for the cookie and 16 for
  // the capability, which therefore starts at offset 10.
  const std::uint32_t rendezvousEnd = Pkt.Len + length;
  // A file transfer of today's clients goes to its session.
  if (rendezvousEnd <= Header.DataLen && length >= 26 &&
      std::string_view(reinterpret_cast<const char*>(Pkt.Data + Pkt.Len + 10), 16) ==
          SendFileCapability) {
    TRendezvous r;
    if (ParseRendezvous(std::string_view(reinterpret_cast<const char*>(Pkt.Data + Pkt.Len), length),
                        r))
      OFT->Rendezvous(TextToUIN(From), r);
    // Returns even when parsing failed, so a file transfer block is not read as a classic message.
    return;
  }
  if (ReadBE(Pkt, 2) != 0) return;  // a cancel or an acknowledgement
  // Passes the 8-byte cookie and the 16-byte capability, up to the inner TLVs.
  Skip(Pkt, 24);
  if (!FindTLV(Pkt, rendezvousEnd, 0x2711, length)) return;
  // The copy below takes bytes straight from Data, without the check the read functions make, so
  // the cursor is tested first.
  if (Pkt.Len > ReadBound) return;
  const std::uint32_t blockEnd = Pkt.Len + length;
  // The 47 bytes reach through the message type: 1 + 26 + 2 + 16 puts the type at offset 45, and
  // one more byte follows. The acknowledgement returns them unchanged.
  const std::string echoed(reinterpret_cast<const char*>(Pkt.Data + Pkt.Len), 47);
  if (ReadBE(Pkt, 1) != 0x1B) return;
  Skip(Pkt, 26);
  Word seq = static_cast<Word>(ReadBE(Pkt, 2));
  Skip(Pkt, 16);
  Byte msgType = static_cast<Byte>(ReadBE(Pkt, 1));
  Skip(Pkt, 5);

  std::string msg;
  // Both kinds of file request end here. The cookies and sequence number go into the record so
  // that a later answer can name this request.
  auto fileRequest = [&](const std::string& Description, const std::string& FileName,
                         Cardinal FileSize, Word Port) {
    TFTRequestRec rec;
    rec.ThroughServer = true;
    rec.Cookie1 = Cookie1;
    rec.Cookie2 = Cookie2;
    rec.UIN = TextToUIN(From);
    rec.Description = Description;
    rec.FileName = FileName;
    rec.FileSize = FileSize;
    rec.Seq = seq;
    rec.Port = Port;
    if (OnFTRequest) OnFTRequest(this, rec);
  };
  if (msgType == 3) {
    std::string description = TextFromWire(ReadTextZ(Pkt));
    Skip(Pkt, 4);
    std::string fileName = TextFromWire(ReadTextZ(Pkt));
    Cardinal size = ReadLE(Pkt, 4);
    fileRequest(description, fileName, size, 0);
    return;  // no acknowledgement for a file request
  }
  if (msgType == M_PLUGIN) {
    ReadTextZ(Pkt);
    Skip(Pkt, 20);
    std::string name = ReadText32LE(Pkt);
    if (Contains(name, "File") || Contains(name, UTF8ToCodePage("Файл"))) {
      Skip(Pkt, 19);
      std::string description = TextFromWire(ReadText32LE(Pkt));
      Word port = static_cast<Word>(ReadBE(Pkt, 2));
      Skip(Pkt, 2);
      std::string fileName = TextFromWire(ReadTextZ(Pkt));
      Cardinal size = ReadLE(Pkt, 4);
      fileRequest(description, fileName, size, port);
      return;
    }
    // This test has to come before the one for "Contacts", which is part of the same name and
    // would take the request for a list.
    if (Contains(name, "Request For Contacts") ||
        Contains(name, UTF8ToCodePage("Запрос Контактов"))) {
      Skip(Pkt, 19);
      std::string reason = TextFromWire(ReadText32LE(Pkt));
      if (OnContactListRequest) OnContactListRequest(this, From, reason);
    } else if (Contains(name, "Contacts") || Contains(name, UTF8ToCodePage("Контакты"))) {
      // The plug-in header's tail and the content length, as every plug-in message has them.
      Skip(Pkt, 19);
      TStringList list;
      DecodeContactList(ReadText32LE(Pkt), list);
      if (OnContactListRecv) OnContactListRecv(this, From, std::move(list));
    } else if (Contains(name, "Web Page Address (URL)") ||
               Contains(name, UTF8ToCodePage("Послать Ссылку на веб-страницу"))) {
      Skip(Pkt, 19);
      std::string text = ReadText32LE(Pkt);
      // Without a separator nothing is reported, though the message is still acknowledged. At most
      // 255 bytes of the URL are kept.
      std::size_t fe = text.find('\xFE');
      if (fe != std::string::npos && OnURLRecv)
        OnURLRecv(this, TextFromWire(text.substr(0, fe)), TextFromWire(text.substr(fe + 1, 255)),
                  From);
    }
  } else {
    msg = ReadTextZ(Pkt);
    // After the text and its two colours a client may name the text's encoding.
    bool utf8 = false;
    // Twelve bytes are the two colours (8) and the length of the encoding's name (4). Older texts
    // end before that, and reading on would leave the block.
    if (Pkt.Len + 12u <= blockEnd) {
      Skip(Pkt, 8);
      utf8 = ReadText32LE(Pkt) == UTF8TextGUID;
    }
    // No guessing from bytes here: a text that does not name UTF-8 is taken as code page. The 0xFE
    // separators survive for SplitURL.
    msg = ClassicText(msg, utf8 ? TWritten::UTF8 : TWritten::CodePage);
  }

  // The acknowledgement, before the message is reported.
  TRawPacket ack;
  // Reached by plug-in messages as well, handled or not; file requests have returned before this.
  BeginFLAP(ack, 2, FFlapSeq);
  WriteSNACHeader(ack, 0x04, 0x0B, 0, 0);
  WriteBytes(ack, cookieAndChannel.data(), cookieAndChannel.size());
  WriteText8(ack, From);
  WriteBE(ack, 0x0003, 2);
  WriteBytes(ack, echoed.data(), echoed.size());
  WriteBE(ack, 0, 4);
  // Types with the three top bits set ask for the away text: 0xE8 & 0xE0 is 0xE0, while 0x01 gives
  // 0 and gets the plain ending.
  if ((msgType & 0xE0) == 0xE0) {
    WriteTextZ(ack, TextToWire(AutoAwayMessage));
  } else {
    // The lengths are given because these bytes contain zeros, at which a C string would end.
    WriteBytes(ack, "\x01\x00\x00", 3);
    WriteBytes(ack, "\x00\x00\x00\x00", 4);
    WriteBytes(ack, "\xFF\xFF\xFF\x00", 4);
  }
  EndFLAP(ack);
  Send(ack);

  // Plug-in messages have made their own callback and leave msg empty.
  if (!msg.empty()) ReportMessage(msgType, msg, From, false);
}

void TICQClient::HandleChannel4Message(TRawPacket& Pkt, const std::string& From,
                                       const TFlapHeader& Header) {
  SkipUserInfo(Pkt);
  std::uint32_t length = 0;
  if (!FindTLV(Pkt, Header.DataLen, 5, length)) return;
  Skip(Pkt, 4);  // the sender's UIN
  // From here the numbers are little-endian, unlike the TLV headers before them.
  std::uint32_t typeWord = ReadLE(Pkt, 2);
  // The text is read before the type is looked at, since the SMS data lies behind it.
  std::string msg = ClassicText(ReadTextZ(Pkt));
  if (typeWord == 0x001A) {
    Skip(Pkt, 20);
    if (ReadText32LE(Pkt) != "ICQSMS") return;
    Skip(Pkt, 7);
    std::string xml = ReadText32LE(Pkt);
    if (OnSMSReply)
      OnSMSReply(this, CleanUTF8(XMLTagValue("source", xml)), CleanUTF8(XMLTagValue("sender", xml)),
                 CleanUTF8(XMLTagValue("time", xml)), CleanUTF8(XMLTagValue("text", xml)));
    return;
  }
  if (ReportClassicMessage(typeWord, msg, From)) return;
  // The whole word is compared: 0x0101 is not reported as text, although ReportClassicMessage
  // looks at the low byte alone.
  if (!msg.empty() && (typeWord == 1 || typeWord == 4))
    ReportMessage(static_cast<Byte>(typeWord), msg, From, false);
}

// True means the type was dealt with here, even if no callback is set; false leaves plain texts
// and links to the caller. Text must already be UTF-8 with its separators in place.
bool TICQClient::ReportClassicMessage(std::uint32_t TypeWord, const std::string& Text,
                                      const std::string& From) {
  switch (TypeWord & 0xFF) {
    case M_AUTH_REQUEST: {
      // Nick, first name, last name, e-mail, a flag, then the reason.
      std::vector<std::string> fields = ClassicFields(Text);
      // The reason is the sixth field, index 5. A text with fewer fields gives an empty reason,
      // and the request is still passed on.
      AnswerAuthRequest(From, fields.size() > 5 ? fields[5] : std::string());
      return true;
    }
    case M_AUTH_DENIED:
      if (OnAuthResponse) OnAuthResponse(this, From, false, Text);
      return true;
    case M_AUTH_GRANTED:
      if (OnAuthResponse) OnAuthResponse(this, From, true, std::string());
      return true;
    case M_ADDED:
      if (OnAddedYou) OnAddedYou(this, From);
      return true;
    case M_CONTACTS: {
      TStringList list;
      DecodeContactList(Text, list);
      if (OnContactListRecv) OnContactListRecv(this, From, std::move(list));
      return true;
    }
    default:
      return false;
  }
}

// ---- Acknowledgements
// ----------------------------------------------------------------------------

void TICQClient::HandlePeerAck(TRawPacket& Pkt) {
  Skip(Pkt, 4);
  Word id = static_cast<Word>(ReadBE(Pkt, 2));
  Skip(Pkt, 4);
  std::string from = ReadText8(Pkt);
  // Mirrors the acknowledgement built for channel 2: two bytes of reason code and 45 echoed bytes
  // lie before the message type.
  Skip(Pkt, 47);
  Byte msgType = static_cast<Byte>(ReadBE(Pkt, 1));
  Skip(Pkt, 1);
  Byte ackStatus = static_cast<Byte>(ReadBE(Pkt, 1));
  Skip(Pkt, 3);
  // An acknowledgement with another status is dropped, with no callback.
  switch (ackStatus) {
    case 0:
    case 4:
    case 9:
    case 10:
    case 12:
    case 14:
      break;
    default:
      return;
  }
  if ((msgType & 0xE0) == 0xE0) {
    std::string msg = TextFromWire(ReadTextZ(Pkt));
    if (OnAutoMsgResponse) OnAutoMsgResponse(this, from, id, msgType, msg);
  } else {
    // With status 0 no text is read and the callback gets an empty one.
    std::string msg = ackStatus != 0 ? TextFromWire(ReadTextZ(Pkt)) : std::string();
    if (OnAdvancedMsgAck) OnAdvancedMsgAck(this, from, id, ackStatus, msg);
  }
}

void TICQClient::HandleServerAck(TRawPacket& Pkt) {
  Skip(Pkt, 4);
  // The second half of the cookie; its low word is the message's number, so 0x00051234 gives
  // 0x1234.
  std::uint32_t low = ReadBE(Pkt, 4);
  Skip(Pkt, 2);
  std::string from = ReadText8(Pkt);
  if (OnMsgAck) OnMsgAck(this, from, static_cast<Word>(low & 0xFFFF));
}

// ---- Offline messages (meta replies 0x41 and 0x42) ----------------------------------------------

void TICQClient::HandleOfflineMessage(TRawPacket& Pkt) {
  Skip(Pkt, 2);  // meta sequence
  std::string from = UINToText(ReadLE(Pkt, 4));
  // When it was sent: year, month, day, hour and minute, UTC.
  const unsigned year = ReadLE(Pkt, 2), month = ReadBE(Pkt, 1), day = ReadBE(Pkt, 1),
                 hour = ReadBE(Pkt, 1), minute = ReadBE(Pkt, 1);
  // Set before the callbacks below, whose arguments carry no time, so a handler can look it up. It
  // is 0 when the date is not valid.
  FOfflineTime = UTCSeconds(year, month, day, hour, minute);
  std::uint32_t typeWord = ReadLE(Pkt, 2);
  std::string msg = ClassicText(ReadTextZ(Pkt));
  if (ReportClassicMessage(typeWord, msg, from)) return;
  if (ConvertToPlaintext) msg = RTFToPlainText(msg);
  if (typeWord == 1) {
    if (OnOfflineMsgRecv) OnOfflineMsgRecv(this, msg, from);
  } else if (typeWord == 4) {
    std::string description, url;
    SplitURL(msg, description, url);
    if (OnOfflineURLRecv) OnOfflineURLRecv(this, description, url, from);
  }
}

std::int64_t TICQClient::UTCSeconds(unsigned Year, unsigned Month, unsigned Day, unsigned Hour,
                                    unsigned Minute) {
  using namespace std::chrono;
  const year_month_day date{year{static_cast<int>(Year)}, month{Month}, day{Day}};
  // year_month_day accepts impossible dates such as 30 February, and ok() finds them. The test
  // comes before the conversion to days, and 0 stands for no usable time.
  if (Year < 1970 || Year > 9999 || !date.ok() || Hour > 23 || Minute > 59) return 0;
  // 2 January 1970, 01:01 gives 86400 + 3600 + 60 = 90060.
  return duration_cast<seconds>(sys_days{date}.time_since_epoch()).count() + Hour * 3600 +
         Minute * 60;
}

void TICQClient::HandleOfflineDone() {
  // Set first, because the acknowledgement is built with this number.
  FMetaSeq = 2;
  TRawPacket p;
  BuildAckOfflineMsgs(p, UIN, FFlapSeq, FMetaSeq);
  Send(p);
}

// ---- Authorization
// -------------------------------------------------------------------------------

void TICQClient::HandleAuthRequest(TRawPacket& Pkt) {
  Skip(Pkt, 8);
  std::string from = ReadText8(Pkt);
  AnswerAuthRequest(from, ClassicText(ReadText16(Pkt)));
}

void TICQClient::AnswerAuthRequest(const std::string& From, std::string Reason) {
  // A handler that leaves this alone refuses the request.
  bool authorize = false;
  if (!OnAuthRequest) return;  // left unanswered
  // Cleared before the call, so that a flag left from an earlier request cannot hold back this
  // answer.
  FAuthDeferred = false;
  OnAuthRequest(this, From, Reason, authorize);
  if (std::exchange(FAuthDeferred, false)) return;  // answered later, or not at all
  AnswerAuthorization(TextToUIN(From), authorize, Reason);
}

void TICQClient::AnswerAuthorization(Cardinal UIN, bool Granted, const std::string& Reason) {
  // The parameter UIN hides the client's own number: it is the user being answered, and 0 is no
  // addressee.
  if (!FLoggedIn || UIN == 0) return;
  TRawPacket p;
  // The reason goes out with a refusal; a grant carries an empty one.
  BuildAuthorize(p, UIN, Granted, Granted ? std::string() : Reason, FFlapSeq);
  Send(p);
}

void TICQClient::HandleAuthResponse(TRawPacket& Pkt) {
  Skip(Pkt, 2);
  Skip(Pkt, 2);
  Skip(Pkt, ReadBE(Pkt, 2));
  std::string from = ReadText8(Pkt);
  // Any value but 1 counts as a refusal.
  bool granted = ReadBE(Pkt, 1) == 1;
  std::string reason = ClassicText(ReadText16(Pkt));
  if (OnAuthResponse) OnAuthResponse(this, from, granted, reason);
}

void TICQClient::HandleAddedYou(TRawPacket& Pkt) {
  Skip(Pkt, 2);
  std::uint32_t type = ReadBE(Pkt, 2);
  // The argument is read first, so the length is consumed and then that many bytes are passed.
  Skip(Pkt, ReadBE(Pkt, 2));
  if (type != 1) return;
  std::string from = ReadText8(Pkt);
  if (OnAddedYou) OnAddedYou(this, from);
}

}  // namespace zv
