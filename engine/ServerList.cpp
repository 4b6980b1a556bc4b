/*
 * Edits the contact list kept on the server and reads what comes back. The SSL edit methods each
 * build one packet, telling groups, contacts and other list entries apart by item type and by
 * which of the two IDs is 0. Incoming data takes two paths: HandleServerList turns a list into
 * records and adds to ServerListContacts, which IsContact consults, while HandleSSLChange reduces
 * the answer to an edit to one result code. Both hand their result to a callback if one is set.
 */
#include "engine/ICQClient.h"

namespace zv {

namespace {
// At most 255 bytes, never ending inside a character.
std::string Cut255(std::string S) {
  if (S.size() <= 255) return S;
  // S[255] is the first byte to be dropped. If it continues a UTF-8 character, the cut moves back
  // to that character's lead byte: a two-byte character at 254 and 255 leaves 254 bytes.
  std::size_t end = 255;
  while (end > 0 && (static_cast<unsigned char>(S[end]) & 0xC0) == 0x80) --end;
  S.resize(end);
  return S;
}
}  // namespace

void TICQClient::RequestContactList() {
  SendOnline([&](TRawPacket& p) { BuildReqRoster(p, FFlapSeq); });
}

void TICQClient::SSLEditStart(bool Import) {
  SendOnline([&](TRawPacket& p) { BuildAddStart(p, Import, FFlapSeq); });
}

void TICQClient::SSLEditEnd() {
  SendOnline([&](TRawPacket& p) { BuildAddEnd(p, FFlapSeq); });
}

// Item ID 0 with a non-zero group ID marks the group itself, the same test HandleServerList uses
// to collect group names.
void TICQClient::SSLAddGroup(const std::string& Name, Word GroupID) {
  SendOnline([&](TRawPacket& p) {
    BuildAddBuddy(p, Name, "", "", GroupID, 0, SSL_GROUP, false, FFlapSeq);
  });
}

void TICQClient::SSLDeleteGroup(const std::string& Name, Word GroupID) {
  SendOnline([&](TRawPacket& p) {
    BuildDeleteBuddy(p, Name, "", "", GroupID, 0, SSL_GROUP, false, FFlapSeq);
  });
}

void TICQClient::SSLAddContact(Word GroupID, Word ItemID, const std::string& ContactUIN,
                               const std::string& Nick, const std::string& Cellular, bool AwaitAuth,
                               bool Update) {
  if (!FLoggedIn) return;
  TRawPacket p;
  if (Update)
    BuildUpdateItem(p, ContactUIN, Nick, Cellular, GroupID, ItemID, SSL_CONTACT, AwaitAuth,
                    FFlapSeq);
  else
    BuildAddBuddy(p, ContactUIN, Nick, Cellular, GroupID, ItemID, SSL_CONTACT, AwaitAuth, FFlapSeq);
  Send(p);
}

void TICQClient::SSLDeleteContact(Word GroupID, Word ItemID, const std::string& ContactUIN,
                                  const std::string& Nick, const std::string& Cellular,
                                  bool AwaitAuth) {
  SendOnline([&](TRawPacket& p) {
    BuildDeleteBuddy(p, ContactUIN, Nick, Cellular, GroupID, ItemID, SSL_CONTACT, AwaitAuth,
                     FFlapSeq);
  });
}

void TICQClient::SSLAddListEntry(Word ItemID, const std::string& EntryUIN, Word ItemType) {
  SendOnline([&](TRawPacket& p) {
    BuildAddBuddy(p, EntryUIN, "", "", 0, ItemID, ItemType, false, FFlapSeq);
  });
}

void TICQClient::SSLDeleteListEntry(Word ItemID, const std::string& EntryUIN, Word ItemType) {
  SendOnline([&](TRawPacket& p) {
    BuildDeleteBuddy(p, EntryUIN, "", "", 0, ItemID, ItemType, false, FFlapSeq);
  });
}

void TICQClient::HandleServerList(TRawPacket& Pkt) {
  if (ReadBE(Pkt, 2) != 0x0006) return;
  std::uint32_t n = ReadBE(Pkt, 2);
  if (n) ReadBE(Pkt, static_cast<int>(n));
  ReadBE(Pkt, 4);
  // An empty list is a list too: a new account's, or one whose last entry was removed.
  std::uint32_t count = ReadBE(Pkt, 2);
  TStringList groups;
  TServerList list;
  // The reader starts at what is still unread, so the header fields above must be consumed first.
  TWireReader in(Unread(Pkt));
  TListItem item;
  // An item that fails to decode ends the loop early; the records gathered before it are still
  // delivered.
  for (std::uint32_t i = 0; i < count && Decode(in, item); ++i) {
    std::string nick, cellular;
    // The mere presence of 0x0066 clears this, whatever its value.
    bool authorized = true;
    TTLVList details;
    ReadTLVs(item.TLVs, 0, details);  // those before one that runs past the end
    for (const auto& [type, value] : details) {
      if (type == 0x0131)
        nick = TextFromWire(value);
      else if (type == 0x013A)
        cellular = TextFromWire(value);
      else if (type == 0x0066)
        authorized = false;
    }
    const std::string& name = item.Name;
    if (!name.empty() && item.GroupId != 0 && item.ItemId == 0)
      groups.SetValue(std::to_string(item.GroupId), TextFromWire(name));
    if (item.Type == SSL_GROUP || IsUINItem(item.Type)) {
      TServerListRecord r;
      // For a group record this field carries the group ID, not a contact's number.
      r.UIN = item.Type == SSL_GROUP ? item.GroupId : TextToUIN(name);
      if (item.Type != SSL_GROUP && name.find_first_not_of("0123456789") != std::string::npos)
        r.UIN = 0;  // a name that is not a number
      r.Nick = Cut255(nick);
      r.ItemType = item.Type;
      r.ItemID = item.ItemId;
      r.GroupID = item.GroupId;
      r.Cellular = Cut255(cellular);
      r.Authorized = authorized;
      list.push_back(std::move(r));
    }
  }
  // Group names are filled in only now, since a contact may come before its group in the list. The
  // type test below keeps group IDs out of ServerListContacts.
  for (TServerListRecord& r : list) {
    r.GroupName = Cut255(groups.Values(std::to_string(r.GroupID)));
    if (r.UIN != 0 && (r.ItemType == SSL_CONTACT || r.ItemType == SSL_VISIBLE))
      ServerListContacts.insert(r.UIN);
  }
  if (OnServerListRecv) OnServerListRecv(this, std::move(list));
}

void TICQClient::HandleSSLChange(TRawPacket& Pkt) {
  ReadBE(Pkt, 2);
  ReadBE(Pkt, 2);
  std::uint32_t len = ReadBE(Pkt, 2);
  if (len) ReadBE(Pkt, static_cast<int>(len));
  Word code = static_cast<Word>(ReadBE(Pkt, 2));
  // Any other code is reported as 10, so 5 becomes 10 while 14 passes unchanged.
  if (code != 0 && code != 2 && code != 3 && code != 14) code = 10;
  if (OnSSLChangeResponse) OnSSLChangeResponse(this, code);
}

}  // namespace zv
