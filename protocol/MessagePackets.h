#pragma once

// Messages through the server: plain (ICBM channel 1), URL (channel 4) and server-relayed
// advanced messages (channel 2) for contacts, contact requests, auto-message requests and file
// request answers; and the contact-list text carried inside contact messages.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/StringList.h"
#include "protocol/RawPacket.h"

namespace zv {

// Message types and flags used through the server.
enum : std::uint8_t {
  M_URL = 0x04,
  M_AUTH_REQUEST = 0x06,
  M_AUTH_DENIED = 0x07,
  M_AUTH_GRANTED = 0x08,
  M_ADDED = 0x0C,
  M_CONTACTS = 0x13,
  M_PLUGIN = 0x1A,
  M_GET_AWAY = 0xE8,
  M_GET_OCCUPIED = 0xE9,
  M_GET_NA = 0xEA,
  M_GET_DND = 0xEB,
  M_GET_FFC = 0xEC,
};

// The text that follows a message's text and colours when the text is UTF-8; also the capability
// by which a client says it reads such texts.
extern const char UTF8TextGUID[];

enum class TPlugin { Contacts, ContactsRequest, FileTransfer };

void BuildSendMessage(TRawPacket& Pkt, std::uint32_t Cookie1, std::uint32_t Cookie2,
                      std::uint32_t UIN, std::string_view Text, std::uint16_t& Seq);
// SNAC 04,14, the mini typing notification: State 2 typing, 1 typed and paused, 0 stopped.
constexpr std::uint16_t TYPING_STOPPED = 0, TYPING_PAUSED = 1, TYPING_BEGUN = 2;
void BuildTyping(TRawPacket& Pkt, std::uint32_t UIN, std::uint16_t State, std::uint16_t& Seq);
void BuildSendURL(TRawPacket& Pkt, std::uint32_t Cookie1, std::uint32_t Cookie2,
                  std::uint32_t OwnUIN, std::uint32_t UIN, std::string_view URL,
                  std::string_view Description, std::uint16_t& Seq);
void BuildRelayedMessage(TRawPacket& Pkt, std::uint32_t Cookie, std::uint16_t CookieId,
                         std::uint16_t MsgSeq, std::uint32_t UIN, std::uint8_t MsgType,
                         std::uint8_t MsgFlags, std::uint16_t AckType, std::string_view Text,
                         const void* Data, std::uint16_t DataLen, std::uint16_t& Seq);
void BuildAutoMsgRequest(TRawPacket& Pkt, std::uint16_t MsgId, std::uint32_t UIN,
                         std::uint8_t MsgType, std::uint16_t& Seq);
void BuildSendContacts(TRawPacket& Pkt, std::uint16_t MsgId, std::uint32_t UIN,
                       const TStringList& Contacts, std::uint16_t& Seq);
void BuildRequestContacts(TRawPacket& Pkt, std::uint16_t MsgId, std::uint32_t UIN,
                          std::string_view Reason, std::uint16_t& Seq);
void BuildFileAcceptRelay(TRawPacket& Pkt, std::uint32_t Cookie, std::uint16_t CookieId,
                          std::uint16_t MsgSeq, std::uint32_t UIN, std::string_view Description,
                          std::string_view FileName, std::uint32_t FileSize, std::uint16_t Port,
                          std::uint16_t& Seq);
void BuildFileDeclineRelay(TRawPacket& Pkt, std::uint32_t Cookie, std::uint16_t CookieId,
                           std::uint16_t MsgSeq, std::uint32_t UIN, std::string_view Description,
                           std::string_view FileName, std::uint32_t FileSize, std::uint16_t Port,
                           std::string_view Reason, std::uint16_t& Seq);

// The data block of a plugin message (type 0x1A): the plugin header, then its content.
void WritePluginData(TRawPacket& Pkt, TPlugin Plugin, std::string_view Content);
// The content of a file-transfer plugin message.
std::string FilePluginContent(std::string_view Description, std::string_view FileName,
                              std::uint32_t FileSize, std::uint16_t Port);

// "UIN=Nick" entries to the contact-list text (count, then UIN and nick, each ended by 0xFE);
// each nick in the code page when it fits, in UTF-8 otherwise, and read back the same way.
std::string EncodeContactList(const TStringList& Contacts);
// The entries of a contact-list text, added to Contacts as "UIN=Nick".
void DecodeContactList(std::string_view Text, TStringList& Contacts);
std::string PairName(std::string_view Entry);
std::string PairValue(std::string_view Entry);

}  // namespace zv
