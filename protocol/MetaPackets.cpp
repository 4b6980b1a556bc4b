/*
 * Builds the requests a client sends to the directory and account service. Most builders start a
 * data block with SubCommand, append fields or search criteria to it and hand it to SendMeta,
 * which has BuildMetaRequest wrap it in the envelope, put that in TLV 1 of a SNAC and close the
 * FLAP. The two offline-message requests call BuildMetaRequest directly, with a command of their
 * own and no data. The caller keeps both counters, and MetaSeq goes up by one for each request
 * built.
 */
#include "protocol/MetaPackets.h"

#include "platform/CodePage.h"
#include "protocol/Converters.h"
#include "protocol/LoginPackets.h"

namespace zv {
namespace {

// Criterion types of the directory searches.
enum : std::uint16_t {
  // Sent low byte first, so C_UIN goes out as 36 01.
  C_UIN = 0x0136,
  C_FIRST = 0x0140,
  C_LAST = 0x014A,
  C_NICK = 0x0154,
  C_EMAIL = 0x015E,
  C_AGE = 0x0168,
  C_GENDER = 0x017C,
  C_LANGUAGE = 0x0186,
  C_CITY = 0x0190,
  C_COUNTRY = 0x01A4,
  C_COMPANY = 0x01AE,
  C_DEPARTMENT = 0x01B8,
  C_POSITION = 0x01C2,
  C_OCCUPATION = 0x01CC,
  C_PAST = 0x01D6,
  C_ORGANIZATION = 0x01FE,
  C_KEYWORD = 0x0226,
  C_ONLINE = 0x0230,
};

// Writes the criterion even for an empty text; callers that want an empty field left out use
// TextCriterionIfSet.
void TextCriterion(TRawPacket& Pkt, std::uint16_t Type, std::string_view Text) {
  WriteLE(Pkt, Type, 2);
  WriteTextZ16(Pkt, UTF8ToCodePage(Text));
}

void TextCriterionIfSet(TRawPacket& Pkt, std::uint16_t Type, std::string_view Text) {
  if (!Text.empty()) TextCriterion(Pkt, Type, Text);
}

// The middle word is the value's length in bytes: country 7 goes out as A4 01 02 00 07 00.
void WordCriterion(TRawPacket& Pkt, std::uint16_t Type, std::uint16_t Value) {
  WriteLE(Pkt, Type, 2);
  WriteLE(Pkt, 2, 2);
  WriteLE(Pkt, Value, 2);
}

// A code with keywords: the length counts every byte that follows it.
void KeywordCriterion(TRawPacket& Pkt, std::uint16_t Type, std::uint16_t Code,
                      std::string_view Keywords) {
  // Built aside first, because the length goes out ahead of the value and depends on how long the
  // keywords are after conversion.
  TRawPacket value;
  PacketReset(value);
  WriteLE(value, Code, 2);
  WriteTextZ(value, UTF8ToCodePage(Keywords));
  WriteLE(Pkt, Type, 2);
  WriteLE(Pkt, value.Len, 2);
  WriteBytes(Pkt, value.Data, value.Len);
}

// The subcommand has to be the first thing in the block; whatever the builder appends follows it
// directly.
TRawPacket SubCommand(std::uint16_t Sub) {
  TRawPacket d;
  PacketReset(d);
  WriteLE(d, Sub, 2);
  return d;
}

void SendMeta(TRawPacket& Pkt, std::uint32_t OwnUIN, const TRawPacket& Data, std::uint16_t& Seq,
              std::uint16_t& MetaSeq) {
  BuildMetaRequest(Pkt, OwnUIN, META_REQUEST, Data.Data, Data.Len, Seq, MetaSeq);
}

}  // namespace

// Data may be null when DataLen is 0. Seq and MetaSeq belong to the caller and are updated in
// place.
void BuildMetaRequest(TRawPacket& Pkt, std::uint32_t OwnUIN, std::uint16_t Command,
                      const void* Data, std::uint16_t DataLen, std::uint16_t& Seq,
                      std::uint16_t& MetaSeq) {
  TRawPacket envelope;
  PacketReset(envelope);
  // The length leaves out its own two bytes: 4 for the UIN, 2 for the command and 2 for the
  // sequence make 8. An information request carries 6 bytes of data, so it says 14 and the TLV
  // holds 16.
  WriteLE(envelope, 8u + DataLen, 2);
  WriteLE(envelope, OwnUIN, 4);
  WriteLE(envelope, Command, 2);
  WriteLE(envelope, MetaSeq, 2);
  if (DataLen) WriteBytes(envelope, Data, DataLen);

  // Tests the same MetaSeq that the envelope carries, so the increment must stay below this line.
  BeginSNAC(Pkt, 0x15, 0x02, MetaSeq == 2 ? 0x00010002 : 0, Seq);
  WriteTLVBytes(Pkt, 0x0001, envelope.Len, envelope.Data);
  EndFLAP(Pkt);
  // Wraps from 0xFFFF to 0.
  MetaSeq = static_cast<std::uint16_t>(MetaSeq + 1);
}

// The command stands in the envelope itself, not as a subcommand of META_REQUEST, so the envelope
// ends after the sequence and its length is 8.
void BuildReqOfflineMsgs(TRawPacket& Pkt, std::uint32_t OwnUIN, std::uint16_t& Seq,
                         std::uint16_t& MetaSeq) {
  BuildMetaRequest(Pkt, OwnUIN, META_REQOFFLINEMSGS, nullptr, 0, Seq, MetaSeq);
}

void BuildAckOfflineMsgs(TRawPacket& Pkt, std::uint32_t OwnUIN, std::uint16_t& Seq,
                         std::uint16_t& MetaSeq) {
  BuildMetaRequest(Pkt, OwnUIN, META_ACKOFFLINEMSGS, nullptr, 0, Seq, MetaSeq);
}

// Two UINs travel: the own one in the envelope, the one asked about in the data.
void BuildMetaReqInfo(TRawPacket& Pkt, std::uint32_t OwnUIN, std::uint32_t UIN, std::uint16_t& Seq,
                      std::uint16_t& MetaSeq) {
  TRawPacket d = SubCommand(META_REQINFO);
  WriteLE(d, UIN, 4);
  SendMeta(Pkt, OwnUIN, d, Seq, MetaSeq);
}

void BuildSearchByUIN(TRawPacket& Pkt, std::uint32_t OwnUIN, std::uint32_t UIN, std::uint16_t& Seq,
                      std::uint16_t& MetaSeq) {
  TRawPacket d = SubCommand(META_SEARCHBYUIN);
  WriteLE(d, C_UIN, 2);
  // Length of the UIN that follows; WordCriterion does not fit here because it writes two-byte
  // values.
  WriteLE(d, 4, 2);
  WriteLE(d, UIN, 4);
  SendMeta(Pkt, OwnUIN, d, Seq, MetaSeq);
}

void BuildSearchByMail(TRawPacket& Pkt, std::uint32_t OwnUIN, std::string_view Email,
                       std::uint16_t& Seq, std::uint16_t& MetaSeq) {
  TRawPacket d = SubCommand(META_SEARCHBYMAIL);
  TextCriterion(d, C_EMAIL, Email);
  SendMeta(Pkt, OwnUIN, d, Seq, MetaSeq);
}

// Uses the same subcommand as the white-pages search, with four of its criteria. If all four texts
// are empty, the request still goes out with no criteria.
void BuildSearchByName(TRawPacket& Pkt, std::uint32_t OwnUIN, std::string_view First,
                       std::string_view Last, std::string_view Nick, std::string_view Email,
                       std::uint16_t& Seq, std::uint16_t& MetaSeq) {
  TRawPacket d = SubCommand(META_SEARCHBYPERSINF);
  TextCriterionIfSet(d, C_FIRST, First);
  TextCriterionIfSet(d, C_LAST, Last);
  TextCriterionIfSet(d, C_NICK, Nick);
  TextCriterionIfSet(d, C_EMAIL, Email);
  SendMeta(Pkt, OwnUIN, d, Seq, MetaSeq);
}

void BuildSearchRandom(TRawPacket& Pkt, std::uint32_t OwnUIN, std::uint16_t Group,
                       std::uint16_t& Seq, std::uint16_t& MetaSeq) {
  TRawPacket d = SubCommand(META_SEARCHRANDOM);
  WriteLE(d, Group, 2);
  SendMeta(Pkt, OwnUIN, d, Seq, MetaSeq);
}

// A field left at its default adds no criterion, so a default query sends the bare subcommand.
void BuildSearchWhitePages(TRawPacket& Pkt, std::uint32_t OwnUIN, const TWhitePagesQuery& Q,
                           std::uint16_t& Seq, std::uint16_t& MetaSeq) {
  TRawPacket d = SubCommand(META_SEARCHBYPERSINF);
  TextCriterionIfSet(d, C_FIRST, Q.First);
  TextCriterionIfSet(d, C_LAST, Q.Last);
  TextCriterionIfSet(d, C_NICK, Q.Nick);
  TextCriterionIfSet(d, C_EMAIL, Q.Email);
  // Other values mean not given and must not reach the wire as a criterion.
  if (Q.Gender == 1 || Q.Gender == 2) {
    WriteLE(d, C_GENDER, 2);
    WriteLE(d, 1, 2);
    WriteLE(d, Q.Gender, 1);
  }
  // Both limits are needed: 18 with 0 adds nothing, while 20 with 30 goes out as 68 01 04 00 14 00
  // 1E 00.
  if (Q.MinAge != 0 && Q.MaxAge != 0) {
    WriteLE(d, C_AGE, 2);
    WriteLE(d, 4, 2);
    WriteLE(d, Q.MinAge, 2);
    WriteLE(d, Q.MaxAge, 2);
  }
  TextCriterionIfSet(d, C_CITY, Q.City);
  if (Q.Country) WordCriterion(d, C_COUNTRY, Q.Country);
  if (Q.Language) WordCriterion(d, C_LANGUAGE, Q.Language);
  TextCriterionIfSet(d, C_COMPANY, Q.Company);
  TextCriterionIfSet(d, C_DEPARTMENT, Q.Department);
  if (Q.Occupation) WordCriterion(d, C_OCCUPATION, Q.Occupation);
  TextCriterionIfSet(d, C_POSITION, Q.Position);
  // The code decides here and for the organization: keywords without a code are dropped, while a
  // code without keywords is still sent.
  if (Q.PastAffiliation) KeywordCriterion(d, C_PAST, Q.PastAffiliation, Q.PastKeywords);
  if (Q.Organization) KeywordCriterion(d, C_ORGANIZATION, Q.Organization, Q.OrganizationKeywords);
  TextCriterionIfSet(d, C_KEYWORD, Q.Keyword);
  if (Q.OnlineOnly) {
    WriteLE(d, C_ONLINE, 2);
    WriteLE(d, 1, 2);
    WriteLE(d, 1, 1);
  }
  SendMeta(Pkt, OwnUIN, d, Seq, MetaSeq);
}

void BuildMetaSetGeneral(TRawPacket& Pkt, std::uint32_t OwnUIN, const TMetaGeneral& Info,
                         std::uint16_t& Seq, std::uint16_t& MetaSeq) {
  TMetaGeneral wire = Info;
  // ConvertTexts changes the record in place, hence the copy of the const Info. It must run before
  // Encode, whose output is written unchanged.
  ConvertTexts(wire, UTF8ToCodePage);
  TRawPacket d = SubCommand(META_SETGENERAL);
  WriteText(d, Encode(wire));
  SendMeta(Pkt, OwnUIN, d, Seq, MetaSeq);
}

void BuildMetaSetMore(TRawPacket& Pkt, std::uint32_t OwnUIN, const TMetaMore& Info,
                      std::uint16_t& Seq, std::uint16_t& MetaSeq) {
  TMetaMore wire = Info;
  ConvertTexts(wire, UTF8ToCodePage);
  // Folds values outside 1 and 2 to 0, so a 3 is sent as 0. The caller's record keeps its value.
  if (wire.Gender != 1 && wire.Gender != 2) wire.Gender = 0;
  TRawPacket d = SubCommand(META_SETMORE);
  WriteText(d, Encode(wire));
  SendMeta(Pkt, OwnUIN, d, Seq, MetaSeq);
}

void BuildMetaSetAbout(TRawPacket& Pkt, std::uint32_t OwnUIN, std::string_view About,
                       std::uint16_t& Seq, std::uint16_t& MetaSeq) {
  TRawPacket d = SubCommand(META_SETABOUT);
  WriteText(d, Encode(TMetaAbout{UTF8ToCodePage(About)}));
  SendMeta(Pkt, OwnUIN, d, Seq, MetaSeq);
}
void BuildMetaSetAuth(TRawPacket& Pkt, std::uint32_t OwnUIN, bool AuthRequired, bool WebAware,
                      std::uint16_t& Seq, std::uint16_t& MetaSeq) {
  TRawPacket d = SubCommand(META_SETAUTH);
  // This flag is inverted on the wire: 0 when authorization is required, 1 when it is not. The web
  // flag after it is not inverted.
  WriteLE(d, AuthRequired ? 0 : 1, 1);
  WriteLE(d, WebAware ? 1 : 0, 1);
  // The explicit length matters, since the second byte is zero and would end a C string.
  WriteBytes(d, "\x01\x00", 2);
  SendMeta(Pkt, OwnUIN, d, Seq, MetaSeq);
}

void BuildMetaSetPassword(TRawPacket& Pkt, std::uint32_t OwnUIN, std::string_view Password,
                          std::uint16_t& Seq, std::uint16_t& MetaSeq) {
  TRawPacket d = SubCommand(META_SETPASS);
  // The password must directly follow the subcommand: MaskPassword looks for its length at that
  // fixed place when a frame is masked for the dump.
  WriteTextZ(d, TextToWire(Password));
  SendMeta(Pkt, OwnUIN, d, Seq, MetaSeq);
}

void BuildMetaUnregister(TRawPacket& Pkt, std::uint32_t OwnUIN, std::string_view Password,
                         std::uint16_t& Seq, std::uint16_t& MetaSeq) {
  TRawPacket d = SubCommand(META_UNREGISTER);
  // The own UIN is repeated inside the data, which puts the password four bytes further on than in
  // a password change. MaskPassword relies on that distance.
  WriteLE(d, OwnUIN, 4);
  WriteTextZ(d, TextToWire(Password));
  SendMeta(Pkt, OwnUIN, d, Seq, MetaSeq);
}

// CodePage is only written into the document as a number; it does not affect how Text is treated
// here. Text is cleaned before it is escaped, so the escaping works on the final characters.
std::string SMSDocument(std::uint32_t OwnUIN, std::string_view Destination, std::string_view Text,
                        int CodePage, std::string_view Time) {
  std::string doc = "<icq_sms_message><destination>";
  doc += XMLEscape(Destination);
  doc += "</destination><text>";
  doc += XMLEscape(CleanUTF8(Text));
  doc += "</text><codepage>";
  doc += std::to_string(CodePage);
  doc += "</codepage><senders_UIN>";
  doc += UINToText(OwnUIN);
  doc += "</senders_UIN><senders_name>TICQClient</senders_name>";
  doc += "<delivery_receipt>Yes</delivery_receipt><time>";
  doc += XMLEscape(Time);
  doc += "</time></icq_sms_message>";
  return doc;
}

void BuildSendSMS(TRawPacket& Pkt, std::uint32_t OwnUIN, std::string_view Destination,
                  std::string_view Text, int CodePage, std::string_view Time, std::uint16_t& Seq,
                  std::uint16_t& MetaSeq) {
  static const std::uint8_t ZeroBytes[16] = {};
  TRawPacket d = SubCommand(META_SENDSMS);
  // These two words are big-endian, unlike the subcommand just before them.
  WriteBE(d, 0x0001, 2);
  WriteBE(d, 0x0016, 2);
  WriteBytes(d, ZeroBytes, 16);
  WriteTLVText(d, 0x0000, SMSDocument(OwnUIN, Destination, Text, CodePage, Time));
  SendMeta(Pkt, OwnUIN, d, Seq, MetaSeq);
}

}  // namespace zv
