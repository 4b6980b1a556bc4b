/*
 * Supplies what a packet dump prints: names for SNACs, meta requests and peer packets, and a hex
 * listing of the bytes. The names come from fixed tables searched from the top, or from a switch
 * for peer packets. MaskPassword works separately, overwriting password bytes in the frame itself
 * at offsets that follow the layout of the sign-on, registration and meta requests. HexDump shows
 * the bytes as it finds them and does not call MaskPassword, so masking has to come first, and on
 * a copy if the frame is still to be sent.
 */
#include "protocol/PacketNames.h"

#include "protocol/RawPacket.h"
#include "protocol/Wire.h"

namespace zv {
namespace {

struct TSNACName {
  std::uint16_t Family, SubType;
  const char* Name;
};

// The first match wins, so a second entry for the same pair would never be reached.
const TSNACName SNACNames[] = {
    {0x01, 0x02, "CLI_READY"},           {0x01, 0x03, "SRV_FAMILIES"},
    {0x01, 0x06, "CLI_RATESREQUEST"},    {0x01, 0x07, "SRV_RATES"},
    {0x01, 0x08, "CLI_ACKRATES"},        {0x01, 0x0E, "CLI_REQINFO"},
    {0x01, 0x0F, "SRV_REPLYINFO"},       {0x01, 0x13, "SRV_MOTD"},
    {0x01, 0x17, "CLI_FAMILIES"},        {0x01, 0x18, "SRV_FAMILIES2"},
    {0x01, 0x1E, "CLI_SETSTATUS"},       {0x02, 0x02, "CLI_REQLOCATION"},
    {0x02, 0x03, "SRV_REPLYLOCATION"},   {0x02, 0x04, "CLI_SETUSERINFO"},
    {0x03, 0x02, "CLI_REQBUDDY"},        {0x03, 0x03, "SRV_REPLYBUDDY"},
    {0x03, 0x04, "CLI_ADDCONTACT"},      {0x03, 0x05, "CLI_REMOVECONTACT"},
    {0x03, 0x0B, "SRV_USERONLINE"},      {0x03, 0x0C, "SRV_USEROFFLINE"},
    {0x04, 0x02, "CLI_SETICBM"},         {0x04, 0x04, "CLI_REQICBM"},
    {0x04, 0x05, "SRV_REPLYICBM"},       {0x04, 0x06, "CLI_SENDMSG"},
    {0x04, 0x07, "SRV_RECVMSG"},         {0x04, 0x0B, "CLI_ACKMSG"},
    {0x04, 0x0C, "SRV_MSGACK_ADVANCED"}, {0x09, 0x02, "CLI_REQBOS"},
    {0x09, 0x03, "SRV_REPLYBOS"},        {0x09, 0x05, "CLI_ADDVISIBLE"},
    {0x09, 0x06, "CLI_REMVISIBLE"},      {0x09, 0x07, "CLI_ADDINVISIBLE"},
    {0x09, 0x08, "CLI_REMINVISIBLE"},    {0x13, 0x02, "CLI_REQUNKNOWN"},
    {0x13, 0x03, "SRV_REPLYUNKNOWN"},    {0x13, 0x04, "CLI_REQROSTER2"},
    {0x13, 0x05, "CLI_REQROSTER"},       {0x13, 0x06, "SRV_REPLYROSTER"},
    {0x13, 0x07, "CLI_UNKNOWN1"},        {0x13, 0x08, "CLI_ADDBUDDY"},
    {0x13, 0x09, "CLI_UPDATEGROUP"},     {0x13, 0x0A, "CLI_DELETEBUDDY"},
    {0x13, 0x0E, "SRV_UPDATEACK"},       {0x13, 0x0F, "SRV_REPLYROSTEROK"},
    {0x13, 0x11, "CLI_ADDSTART"},        {0x13, 0x12, "CLI_ADDEND"},
    {0x13, 0x18, "CLI_REQAUTH"},         {0x13, 0x19, "SRV_AUTHORIZATION_REQUEST"},
    {0x13, 0x1A, "CLI_AUTHORIZE"},       {0x13, 0x1C, "SRV_ADDEDYOU"},
    {0x15, 0x02, "CLI_TOICQSRV"},        {0x15, 0x03, "SRV_FROMICQSRV"},
    {0x17, 0x01, "SRV_REGREFUSED"},      {0x17, 0x04, "CLI_REGISTERUSER"},
    {0x17, 0x05, "SRV_NEWUIN"},
};

struct TMetaName {
  std::uint16_t Command, SubCommand;  // SubCommand counts only for 2000 and 2010
  const char* Name;
};

// Decimal here, while the request builders use hex: 2000 is 0x07D0 and 1070 is 0x042E.
const TMetaName MetaNames[] = {
    {60, 0, "CLI_REQOFFLINEMSGS"},      {62, 0, "CLI_ACKOFFLINEMSGS"},
    {65, 0, "SRV_OFFLINEMSG"},          {66, 0, "SRV_DONEOFFLINEMSGS"},
    {2000, 1002, "CLI_METASETGENERAL"}, {2000, 1021, "CLI_METASETMORE"},
    {2000, 1030, "CLI_METASETABOUT"},   {2000, 1060, "CLI_SETAUTH"},
    {2000, 1070, "CLI_METASETPASS"},    {2000, 1210, "CLI_METAREQINFO_SHORT"},
    {2000, 1220, "CLI_METAUNREG"},      {2000, 1232, "CLI_METAREQINFO"},
    {2000, 1331, "CLI_SEARCHWP"},       {2000, 1375, "CLI_SEARCHBYPERSINF"},
    {2000, 1385, "CLI_SEARCHBYUIN"},    {2000, 1395, "CLI_SEARCHBYMAIL"},
    {2000, 1870, "CLI_SEARCHRANDOM"},   {2000, 1880, "CLI_METASETRANDOM"},
    {2000, 2200, "CLI_REQXML"},         {2000, 5250, "CLI_SENDSMS"},
    {2010, 1, "SRV_SMSREFUSED"},        {2010, 100, "SRV_METAGENERALDONE"},
    {2010, 120, "SRV_METAMOREDONE"},    {2010, 130, "SRV_METAABOUTDONE"},
    {2010, 150, "SRV_SMSACK"},          {2010, 160, "SRV_AUTHDONE"},
    {2010, 170, "SRV_METAPASSDONE"},    {2010, 180, "SRV_METAUNREG"},
    {2010, 200, "SRV_METAGENERAL"},     {2010, 210, "SRV_METAWORK"},
    {2010, 220, "SRV_METAMORE"},        {2010, 230, "SRV_METAABOUT"},
    {2010, 235, "SRV_METAMOREEMAIL"},   {2010, 240, "SRV_METAINTEREST"},
    {2010, 250, "SRV_METABACKGROUND"},  {2010, 260, "SRV_METAINFO"},
    {2010, 270, "SRV_META270"},         {2010, 420, "SRV_METAFOUND"},
    {2010, 430, "SRV_METALAST"},        {2010, 870, "SRV_METARANDOM"},
    {2010, 880, "SRV_METARANDOMDONE"},
};

}  // namespace

std::string PacketName(std::uint16_t Family, std::uint16_t SubType) {
  for (const TSNACName& n : SNACNames)
    if (n.Family == Family && n.SubType == SubType) return n.Name;
  return "unknown";
}

// Commands other than 2000 and 2010 match whatever SubCommand holds, so 65 with 7 is still
// SRV_OFFLINEMSG. An unlisted pair such as 2010 and 999 gives "2010/999".
std::string MetaPacketName(std::uint16_t Command, std::uint16_t SubCommand) {
  bool bySub = Command == 2000 || Command == 2010;
  for (const TMetaName& n : MetaNames)
    if (n.Command == Command && (!bySub || n.SubCommand == SubCommand)) return n.Name;
  return std::to_string(Command) + "/" + std::to_string(SubCommand);
}

std::string PeerPacketName(std::uint8_t Kind) {
  switch (Kind) {
    case 0x00:
      return "PEER_FILE_INIT";
    case 0x01:
      return "PEER_INIT_ACK";
    case 0x02:
      return "PEER_MSG";
    case 0x03:
      return "PEER_INIT2";
    case 0x06:
      return "PEER_FILEDATA";
    case 0xFF:
      return "PEER_INIT";
    default:
      return {};
  }
}

// Hex goes straight to the output while the characters of the line are gathered aside, to be added
// once 16 are there. A Count of 0 gives an empty text.
std::string HexDump(const void* Data, std::uint16_t Count) {
  const auto* bytes = static_cast<const std::uint8_t*>(Data);
  std::string out;
  std::string chars;
  for (std::uint16_t i = 0; i < Count; ++i) {
    out += ToHexText(bytes[i], 2);
    out += ' ';
    // Control bytes become dots, so a CR or LF in the data cannot break the layout.
    chars += (bytes[i] >= 0x20 && bytes[i] <= 0x7F) ? static_cast<char>(bytes[i]) : '.';
    if (chars.size() == 16) {
      out += "  " + chars + "\r\n";
      chars.clear();
    }
  }
  // A short last line is padded at three columns a missing byte so its characters line up: 5 bytes
  // leave 11 missing, hence 33 spaces. It gets no CR LF.
  if (!chars.empty()) {
    out.append(3 * (16 - chars.size()), ' ');
    out += "  " + chars;
  }
  return out;
}

namespace {

// Masks the text of a 16-bit little-endian length (counting a terminator) at Pos.
void MaskTextAt(std::uint8_t* Frame, std::size_t Len, std::size_t Pos) {
  // Without room for the length itself there is nothing to mask.
  if (Pos + 2 > Len) return;
  std::size_t n = static_cast<std::size_t>(Frame[Pos] | Frame[Pos + 1] << 8);
  // Stops at the stated length or the end of the frame, whichever comes first, so an oversized
  // length cannot write past the buffer. Zero bytes stay: 05 00, four letters and 00 become 05 00,
  // four stars and 00.
  for (std::size_t i = Pos + 2; i < Pos + 2 + n && i < Len; ++i)
    if (Frame[i] != 0) Frame[i] = '*';
}

}  // namespace

bool MaskPassword(std::uint8_t* Frame, std::size_t Len) {
  // Byte 1 is the FLAP channel. The 6-byte header and the 4-byte version put the first TLV at 10,
  // and 14 bytes are needed to hold that TLV's type and length.
  if (Len >= 14 && Frame[1] == 1 && Frame[10] == 0x00 && Frame[11] == 0x01) {
    // The sign-on: the value of TLV 2 among the TLVs after the version.
    std::size_t pos = 10;
    // Type and length are big-endian here, unlike the meta fields below. Each pass moves on by at
    // least 4, so the loop ends even on empty values.
    while (pos + 4 <= Len) {
      std::size_t type = LoadBE16(Frame + pos);
      std::size_t n = LoadBE16(Frame + pos + 2);
      if (type == 2)
        for (std::size_t i = pos + 4; i < pos + 4 + n && i < Len; ++i) Frame[i] = '*';
      pos += 4 + n;
    }
    return true;
  }
  // The FLAP header (6) and SNAC header (10) must both be present before family and subtype are
  // read at 6 to 9.
  if (Len < 16 || Frame[1] != 2) return false;
  if (Frame[6] == 0 && Frame[7] == 0x17 && Frame[8] == 0 && Frame[9] == 0x04) {
    MaskTextAt(Frame, Len, 16 + 4 + 40);  // a registration: in TLV 1, after its fixed part
    return true;
  }
  // Offsets follow BuildMetaRequest: 16 bytes of headers, 4 of TLV header, 2 of length and 4 of
  // UIN put the command at 26; the sequence takes 28 and the subcommand 30. A change to that
  // envelope must be repeated here.
  if (Frame[6] == 0 && Frame[7] == 0x15 && Len >= 32) {
    std::uint16_t command = static_cast<std::uint16_t>(Frame[26] | Frame[27] << 8);
    std::uint16_t sub = static_cast<std::uint16_t>(Frame[30] | Frame[31] << 8);
    // Replies use 2010 and stop here, as do the offline-message commands, which have no
    // subcommand.
    if (command != 2000) return false;
    if (sub == 0x042E) {  // a password change: the new password first
      MaskTextAt(Frame, Len, 32);
      return true;
    }
    if (sub == 0x04C4) {  // an account removal: the UIN, then the password
      // The data starts at 32, and the UIN takes 4 bytes of it.
      MaskTextAt(Frame, Len, 36);
      return true;
    }
  }
  return false;
}

}  // namespace zv
