#pragma once

// Requests to the directory and account service, wrapped in the little-endian meta envelope of
// SNAC 0x15/0x02. Each builder takes the own UIN after the packet and the two counters last:
// the FLAP counter and the meta sequence, which the envelope uses and then increments.

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/Directory.h"
#include "protocol/RawPacket.h"

namespace zv {

// Meta commands and subcommands.
enum : std::uint16_t {
  META_REQOFFLINEMSGS = 0x003C,
  META_ACKOFFLINEMSGS = 0x003E,
  META_REQUEST = 0x07D0,
  META_SETGENERAL = 0x03EA,
  META_SETMORE = 0x03FD,
  META_SETABOUT = 0x0406,
  META_SETAUTH = 0x0424,
  META_SETPASS = 0x042E,
  META_REQINFO = 0x04B2,
  META_UNREGISTER = 0x04C4,
  META_SEARCHBYPERSINF = 0x055F,
  META_SEARCHBYUIN = 0x0569,
  META_SEARCHBYMAIL = 0x0573,
  META_SEARCHRANDOM = 0x074E,
  META_SENDSMS = 0x1482,
  META_REQINFO_FULL = 0x04BA,
  // The directory's answers.
  META_OFFLINEMSG = 0x0041,
  META_OFFLINEDONE = 0x0042,
  META_INFOREPLY = 0x07DA,
};

struct TWhitePagesQuery {
  std::string First, Last, Nick, Email;
  std::uint16_t MinAge = 0, MaxAge = 0;
  std::uint8_t Gender = 0;  // 1 female, 2 male, anything else: not given
  std::uint16_t Language = 0;
  std::string City;
  std::uint16_t Country = 0;
  std::string Company, Department, Position;
  std::uint16_t Occupation = 0;
  std::uint16_t Organization = 0;
  std::string OrganizationKeywords;
  std::uint16_t PastAffiliation = 0;
  std::string PastKeywords;
  std::string Keyword;
  bool OnlineOnly = false;
};

void BuildMetaRequest(TRawPacket& Pkt, std::uint32_t OwnUIN, std::uint16_t Command,
                      const void* Data, std::uint16_t DataLen, std::uint16_t& Seq,
                      std::uint16_t& MetaSeq);
void BuildReqOfflineMsgs(TRawPacket& Pkt, std::uint32_t OwnUIN, std::uint16_t& Seq,
                         std::uint16_t& MetaSeq);
void BuildAckOfflineMsgs(TRawPacket& Pkt, std::uint32_t OwnUIN, std::uint16_t& Seq,
                         std::uint16_t& MetaSeq);
void BuildMetaReqInfo(TRawPacket& Pkt, std::uint32_t OwnUIN, std::uint32_t UIN, std::uint16_t& Seq,
                      std::uint16_t& MetaSeq);
void BuildSearchByUIN(TRawPacket& Pkt, std::uint32_t OwnUIN, std::uint32_t UIN, std::uint16_t& Seq,
                      std::uint16_t& MetaSeq);
void BuildSearchByMail(TRawPacket& Pkt, std::uint32_t OwnUIN, std::string_view Email,
                       std::uint16_t& Seq, std::uint16_t& MetaSeq);
void BuildSearchByName(TRawPacket& Pkt, std::uint32_t OwnUIN, std::string_view First,
                       std::string_view Last, std::string_view Nick, std::string_view Email,
                       std::uint16_t& Seq, std::uint16_t& MetaSeq);
void BuildSearchRandom(TRawPacket& Pkt, std::uint32_t OwnUIN, std::uint16_t Group,
                       std::uint16_t& Seq, std::uint16_t& MetaSeq);
void BuildSearchWhitePages(TRawPacket& Pkt, std::uint32_t OwnUIN, const TWhitePagesQuery& Query,
                           std::uint16_t& Seq, std::uint16_t& MetaSeq);
// Info and its texts in UTF-8; the texts go out in the network code page.
void BuildMetaSetGeneral(TRawPacket& Pkt, std::uint32_t OwnUIN, const TMetaGeneral& Info,
                         std::uint16_t& Seq, std::uint16_t& MetaSeq);
void BuildMetaSetMore(TRawPacket& Pkt, std::uint32_t OwnUIN, const TMetaMore& Info,
                      std::uint16_t& Seq, std::uint16_t& MetaSeq);
void BuildMetaSetAbout(TRawPacket& Pkt, std::uint32_t OwnUIN, std::string_view About,
                       std::uint16_t& Seq, std::uint16_t& MetaSeq);
void BuildMetaSetAuth(TRawPacket& Pkt, std::uint32_t OwnUIN, bool AuthRequired, bool WebAware,
                      std::uint16_t& Seq, std::uint16_t& MetaSeq);
void BuildMetaSetPassword(TRawPacket& Pkt, std::uint32_t OwnUIN, std::string_view Password,
                          std::uint16_t& Seq, std::uint16_t& MetaSeq);
void BuildMetaUnregister(TRawPacket& Pkt, std::uint32_t OwnUIN, std::string_view Password,
                         std::uint16_t& Seq, std::uint16_t& MetaSeq);
// Destination and Text in the network code page; the text goes out in UTF-8.
void BuildSendSMS(TRawPacket& Pkt, std::uint32_t OwnUIN, std::string_view Destination,
                  std::string_view Text, int CodePage, std::string_view Time, std::uint16_t& Seq,
                  std::uint16_t& MetaSeq);
// The XML document of an SMS; inserted values are escaped.
std::string SMSDocument(std::uint32_t OwnUIN, std::string_view Destination, std::string_view Text,
                        int CodePage, std::string_view Time);

}  // namespace zv
