#pragma once

// The server-stored contact list (family 0x13), authorization, and the client-side contact,
// visible and invisible lists (families 0x03 and 0x09).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/StringList.h"
#include "protocol/RawPacket.h"
#include "protocol/Wire.h"

namespace zv {

// Item types of the server-stored list.
enum : std::uint16_t {
  SSL_CONTACT = 0x0000,
  SSL_GROUP = 0x0001,
  SSL_VISIBLE = 0x0002,
  SSL_INVISIBLE = 0x0003,
  SSL_IGNORE = 0x000E,
};

// Whether items of Type are named by a UIN: contacts and the visible, invisible and ignore
// lists (every other type, groups included, has a name of its own).
constexpr bool IsUINItem(std::uint16_t Type) {
  return Type == SSL_CONTACT || Type == SSL_VISIBLE || Type == SSL_INVISIBLE || Type == SSL_IGNORE;
}
// Whether an entry of Type is one of the visible, invisible or ignore lists.
constexpr bool IsListEntryItem(std::uint16_t Type) {
  return Type == SSL_VISIBLE || Type == SSL_INVISIBLE || Type == SSL_IGNORE;
}

// One item of the server-stored list as it travels: its name (a UIN, a group's name...), group
// and item ids, type and the TLV block of its details (nick 0x0131, mobile 0x013A, awaiting
// authorization 0x0066...).
struct TListItem {
  std::string Name;  // UTF-8, as on the wire
  std::uint16_t GroupId = 0, ItemId = 0, Type = 0;
  std::string TLVs;
  bool operator==(const TListItem&) const = default;
};
std::string Encode(const TListItem& Item);
// False when the item runs past the end.
bool Decode(TWireReader& In, TListItem& Item);

void BuildReqRoster(TRawPacket& Pkt, std::uint16_t& Seq);
void BuildAddStart(TRawPacket& Pkt, bool Import, std::uint16_t& Seq);
void BuildAddEnd(TRawPacket& Pkt, std::uint16_t& Seq);
// Name, Nick and Mobile in the network code page; they go out in UTF-8.
void BuildRosterItem(TRawPacket& Pkt, std::uint16_t SubType, std::string_view Name,
                     std::string_view Nick, std::string_view Mobile, std::uint16_t GroupId,
                     std::uint16_t ItemId, std::uint16_t ItemType, bool AwaitingAuth,
                     std::uint16_t& Seq);
void BuildAddBuddy(TRawPacket& Pkt, std::string_view Name, std::string_view Nick,
                   std::string_view Mobile, std::uint16_t GroupId, std::uint16_t ItemId,
                   std::uint16_t ItemType, bool AwaitingAuth, std::uint16_t& Seq);
void BuildUpdateItem(TRawPacket& Pkt, std::string_view Name, std::string_view Nick,
                     std::string_view Mobile, std::uint16_t GroupId, std::uint16_t ItemId,
                     std::uint16_t ItemType, bool AwaitingAuth, std::uint16_t& Seq);
void BuildDeleteBuddy(TRawPacket& Pkt, std::string_view Name, std::string_view Nick,
                      std::string_view Mobile, std::uint16_t GroupId, std::uint16_t ItemId,
                      std::uint16_t ItemType, bool AwaitingAuth, std::uint16_t& Seq);
void BuildReqAuth(TRawPacket& Pkt, std::uint32_t UIN, std::string_view Reason, std::uint16_t& Seq);
void BuildAuthorize(TRawPacket& Pkt, std::uint32_t UIN, bool Granted, std::string_view Reason,
                    std::uint16_t& Seq);
void BuildAddContact(TRawPacket& Pkt, std::string_view UIN, std::uint16_t& Seq);
// The most UINs one contact-list SNAC (03,04, 09,05...) carries; a server takes no more.
inline constexpr std::size_t MaxUINsPerListSNAC = 100;
void BuildAddContacts(TRawPacket& Pkt, std::span<const std::uint32_t> UINs, std::uint16_t& Seq);
void BuildRemoveContact(TRawPacket& Pkt, std::uint32_t UIN, std::uint16_t& Seq);
void BuildAddVisible(TRawPacket& Pkt, const TStringList& UINs, std::uint16_t& Seq);
void BuildRemVisible(TRawPacket& Pkt, std::uint32_t UIN, std::uint16_t& Seq);
void BuildAddInvisible(TRawPacket& Pkt, const TStringList& UINs, std::uint16_t& Seq);
void BuildRemInvisible(TRawPacket& Pkt, std::uint32_t UIN, std::uint16_t& Seq);

}  // namespace zv
