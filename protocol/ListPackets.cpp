/*
 * Writes the contact-list and authorization requests as complete frames into the caller's packet,
 * and turns a TListItem into bytes and back. The builders share one path: BeginSNAC opens the
 * frame with the caller's Seq, the fields are appended in wire order, and EndFLAP closes it.
 * Adding, updating and deleting a stored item differ in nothing but the subtype handed to
 * BuildRosterItem. The visible and invisible lists go through two small helpers, one for a single
 * numeric UIN and one for a string list.
 */
#include "protocol/ListPackets.h"

#include "platform/CodePage.h"
#include "protocol/LoginPackets.h"

namespace zv {
namespace {

void UINSNAC(TRawPacket& Pkt, std::uint16_t Family, std::uint16_t SubType, std::uint32_t UIN,
             std::uint16_t& Seq) {
  BeginSNAC(Pkt, Family, SubType, 0, Seq);
  WriteUINText8(Pkt, UIN);
  EndFLAP(Pkt);
}

// An empty list still produces a frame, with just the SNAC header in it. Entries are not counted
// here, so the caller has to split a list longer than MaxUINsPerListSNAC.
void ListSNAC(TRawPacket& Pkt, std::uint16_t Family, std::uint16_t SubType, const TStringList& UINs,
              std::uint16_t& Seq) {
  BeginSNAC(Pkt, Family, SubType, 0, Seq);
  for (const std::string& uin : UINs.Strings()) WriteText8(Pkt, uin);
  EndFLAP(Pkt);
}

}  // namespace

void BuildReqRoster(TRawPacket& Pkt, std::uint16_t& Seq) {
  BeginSNAC(Pkt, 0x13, 0x04, 0x00010004, Seq);
  EndFLAP(Pkt);
}

void BuildAddStart(TRawPacket& Pkt, bool Import, std::uint16_t& Seq) {
  BeginSNAC(Pkt, 0x13, 0x11, 0x00000011, Seq);
  // The extra four bytes mark an import; an ordinary edit opens with an empty body.
  if (Import) WriteBE(Pkt, 0x00010000, 4);
  EndFLAP(Pkt);
}

void BuildAddEnd(TRawPacket& Pkt, std::uint16_t& Seq) {
  BeginSNAC(Pkt, 0x13, 0x12, 0x00000012, Seq);
  EndFLAP(Pkt);
}

// The details go into a separate packet first, because their total length has to be written ahead
// of them. An item with the nick Bob and nothing else has a block of 2 + 2 + 3 = 7 bytes: type,
// length and text.
void BuildRosterItem(TRawPacket& Pkt, std::uint16_t SubType, std::string_view Name,
                     std::string_view Nick, std::string_view Mobile, std::uint16_t GroupId,
                     std::uint16_t ItemId, std::uint16_t ItemType, bool AwaitingAuth,
                     std::uint16_t& Seq) {
  TRawPacket tlvs;
  PacketReset(tlvs);
  // An empty nick or mobile leaves its TLV out altogether rather than sending one of length 0.
  if (!Nick.empty()) WriteTLVText(tlvs, 0x0131, CleanUTF8(Nick));
  // The TLV has no value: its presence alone is the flag.
  if (AwaitingAuth) WriteTLVInt(tlvs, 0x0066, 0, 0);
  if (!Mobile.empty()) WriteTLVText(tlvs, 0x013A, CleanUTF8(Mobile));

  BeginSNAC(Pkt, 0x13, SubType, 0, Seq);
  WriteText16(Pkt, CleanUTF8(Name));
  WriteBE(Pkt, GroupId, 2);
  WriteBE(Pkt, ItemId, 2);
  WriteBE(Pkt, ItemType, 2);
  WriteBE(Pkt, tlvs.Len, 2);
  WriteBytes(Pkt, tlvs.Data, tlvs.Len);
  EndFLAP(Pkt);
}

void BuildAddBuddy(TRawPacket& Pkt, std::string_view Name, std::string_view Nick,
                   std::string_view Mobile, std::uint16_t GroupId, std::uint16_t ItemId,
                   std::uint16_t ItemType, bool AwaitingAuth, std::uint16_t& Seq) {
  BuildRosterItem(Pkt, 0x08, Name, Nick, Mobile, GroupId, ItemId, ItemType, AwaitingAuth, Seq);
}

void BuildUpdateItem(TRawPacket& Pkt, std::string_view Name, std::string_view Nick,
                     std::string_view Mobile, std::uint16_t GroupId, std::uint16_t ItemId,
                     std::uint16_t ItemType, bool AwaitingAuth, std::uint16_t& Seq) {
  BuildRosterItem(Pkt, 0x09, Name, Nick, Mobile, GroupId, ItemId, ItemType, AwaitingAuth, Seq);
}

// The full item goes out here as well, not just its ids, so the caller needs the item's details
// even to delete it.
void BuildDeleteBuddy(TRawPacket& Pkt, std::string_view Name, std::string_view Nick,
                      std::string_view Mobile, std::uint16_t GroupId, std::uint16_t ItemId,
                      std::uint16_t ItemType, bool AwaitingAuth, std::uint16_t& Seq) {
  BuildRosterItem(Pkt, 0x0A, Name, Nick, Mobile, GroupId, ItemId, ItemType, AwaitingAuth, Seq);
}

void BuildReqAuth(TRawPacket& Pkt, std::uint32_t UIN, std::string_view Reason, std::uint16_t& Seq) {
  BeginSNAC(Pkt, 0x13, 0x18, 0x00000018, Seq);
  WriteUINText8(Pkt, UIN);
  WriteText16(Pkt, CleanUTF8(Reason));
  WriteBE(Pkt, 0, 2);
  EndFLAP(Pkt);
}

void BuildAuthorize(TRawPacket& Pkt, std::uint32_t UIN, bool Granted, std::string_view Reason,
                    std::uint16_t& Seq) {
  BeginSNAC(Pkt, 0x13, 0x1A, 0, Seq);
  WriteUINText8(Pkt, UIN);
  WriteBE(Pkt, Granted ? 1 : 0, 1);
  // A reason is sent just with a refusal. When access is granted an empty text still fills the
  // field, so the bytes after it keep their place.
  WriteText16(Pkt, Granted ? std::string() : CleanUTF8(Reason));
  WriteBE(Pkt, 0, 2);
  EndFLAP(Pkt);
}

void BuildAddContact(TRawPacket& Pkt, std::string_view UIN, std::uint16_t& Seq) {
  BeginSNAC(Pkt, 0x03, 0x04, 0, Seq);
  WriteText8(Pkt, UIN);
  EndFLAP(Pkt);
}

// Sends the same SNAC as BuildAddContact but from numeric UINs, several to a frame; the caller
// keeps the span within MaxUINsPerListSNAC.
void BuildAddContacts(TRawPacket& Pkt, std::span<const std::uint32_t> UINs, std::uint16_t& Seq) {
  BeginSNAC(Pkt, 0x03, 0x04, 0, Seq);
  for (std::uint32_t uin : UINs) WriteUINText8(Pkt, uin);
  EndFLAP(Pkt);
}

void BuildRemoveContact(TRawPacket& Pkt, std::uint32_t UIN, std::uint16_t& Seq) {
  UINSNAC(Pkt, 0x03, 0x05, UIN, Seq);
}

void BuildAddVisible(TRawPacket& Pkt, const TStringList& UINs, std::uint16_t& Seq) {
  ListSNAC(Pkt, 0x09, 0x05, UINs, Seq);
}

void BuildRemVisible(TRawPacket& Pkt, std::uint32_t UIN, std::uint16_t& Seq) {
  UINSNAC(Pkt, 0x09, 0x06, UIN, Seq);
}

void BuildAddInvisible(TRawPacket& Pkt, const TStringList& UINs, std::uint16_t& Seq) {
  ListSNAC(Pkt, 0x09, 0x07, UINs, Seq);
}

void BuildRemInvisible(TRawPacket& Pkt, std::uint32_t UIN, std::uint16_t& Seq) {
  UINSNAC(Pkt, 0x09, 0x08, UIN, Seq);
}

// Gives the same field order as the body made by BuildRosterItem: name, group id, item id, type,
// then the TLV block behind its own 16-bit length. Decode reads in this order, so a change here
// needs one there.
std::string Encode(const TListItem& I) {
  return Text16(I.Name) + BE16(I.GroupId) + BE16(I.ItemId) + BE16(I.Type) + Text16(I.TLVs);
}

bool Decode(TWireReader& In, TListItem& I) {
  I.Name = In.Text16();
  I.GroupId = In.BE16();
  I.ItemId = In.BE16();
  I.Type = In.BE16();
  I.TLVs = In.Text16();
  return !In.Bad;
}

}  // namespace zv
