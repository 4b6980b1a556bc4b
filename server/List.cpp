// The server-stored list: the whole list with its time stamp, changes with their result codes,
// authorization requests and answers, and the "you were added" notice.

#include "protocol/ListPackets.h"
#include "protocol/RawPacket.h"
#include "server/ServerConn.h"
#include "server/ServerPackets.h"

namespace zv::server {

namespace {

constexpr std::size_t MaxItems = 2000;
constexpr std::size_t MaxListSnac = 8000;  // a frame's data is at most 8192 bytes
constexpr std::size_t MaxName = 64;

// Result codes of list changes.
constexpr int Refused = 0x0A;
constexpr int LimitReached = 0x0C;
constexpr int NeedsAuthorization = 0x0E;

// Types whose names are UINs (IsUINItem): contacts and the visible, invisible and ignore lists.
// Every other type (groups, settings, buddy icons and whatever clients of today store) is kept
// as it came.

// The items of a change SNAC; false when one runs past the end.
bool ReadItems(const std::string& Data, std::vector<TListItem>& Out) {
  TWireReader in(Data);
  while (!in.AtEnd()) {
    TListItem item;
    if (!Decode(in, item)) return false;
    Out.push_back(std::move(item));
  }
  return true;
}

}  // namespace

bool AwaitsAuthorization(const TListItem& I) {
  std::vector<std::pair<std::uint16_t, std::string>> tlvs;
  if (!ReadTLVs(I.TLVs, 0, tlvs)) return false;
  for (const auto& [t, v] : tlvs)
    if (t == 0x66) return true;
  return false;
}

void TServer::SendList(TConn& C) {
  std::vector<TListItem> items = Store->Items(C.UIN);
  std::uint32_t stamp = Store->ListStamp(C.UIN);
  // As many SNACs as the frames need; every one but the last has the "more follows" flag.
  std::size_t i = 0;
  do {
    std::string body;
    unsigned count = 0;
    while (i < items.size()) {
      std::string one = Encode(items[i]);
      if (count > 0 && body.size() + one.size() + 40 > MaxListSnac) break;
      body += one;
      ++count;
      ++i;
    }
    bool last = i >= items.size();
    SendSnac(
        C, Snac(0x13, 0x06,
                FamilyVersionBlock(3) + std::string(1, '\0') + BE16(count) + body + BE32(stamp), 0,
                static_cast<std::uint16_t>(0x8000 | (last ? 0 : 1))));
  } while (i < items.size());
}

// Adds (0x08), updates (0x09) or removes (0x0A) items: checked here, written on the writer with
// the other writes of the moment, answered with a code for each item once committed.
void TServer::ChangeList(TConn& C, std::uint16_t SubType, const std::string& Data) {
  std::vector<TListItem> items;
  if (!ReadItems(Data, items) || items.empty()) {
    SendSnac(C, Snac(0x13, 0x0E, FamilyVersionBlock(1) + BE16(Refused), 0, 0x8000));
    return;
  }
  auto codes = std::make_shared<std::vector<int>>(items.size(), 0);
  std::size_t have = SubType == 0x08 ? Store->ItemCount(C.UIN) : 0;
  std::vector<TListItem> current;
  if (SubType == 0x09) current = Store->Items(C.UIN);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TListItem& item = items[i];
    int& code = (*codes)[i];
    std::uint32_t uin = TextToUIN(item.Name);
    bool numeric = !item.Name.empty() && item.Name.size() <= 10 &&
                   item.Name.find_first_not_of("0123456789") == std::string::npos;
    if (item.Name.size() > MaxName || (IsUINItem(item.Type) && !numeric)) {
      code = Refused;
      continue;
    }
    if (SubType == 0x0A) continue;
    if (SubType == 0x08 && have >= MaxItems) {
      code = LimitReached;
      continue;
    }
    // A contact who asks for authorization is added only with the mark that it is awaited,
    // and the mark goes only once it is granted.
    if (item.Type == SSL_CONTACT && uin != EchoUIN && uin != C.UIN && !AwaitsAuthorization(item)) {
      bool wasAuthorized = false;
      for (const TListItem& old : current)
        if (old.GroupId == item.GroupId && old.ItemId == item.ItemId && old.Type == SSL_CONTACT &&
            TextToUIN(old.Name) == uin && !AwaitsAuthorization(old))
          wasAuthorized = true;
      auto user = Store->User(uin);
      if (!wasAuthorized && user && user->AuthRequired && !Store->HasGrant(uin, C.UIN)) {
        code = NeedsAuthorization;
        continue;
      }
    }
    if (SubType == 0x08) ++have;
  }
  std::uint32_t owner = C.UIN;
  Defer(
      C, *Writer,
      [owner, SubType, items, codes](TStorage& S) {
        for (std::size_t i = 0; i < items.size(); ++i) {
          int& code = (*codes)[i];
          if (code != 0) continue;
          code = SubType == 0x08   ? S.AddItem(owner, items[i])
                 : SubType == 0x09 ? S.UpdateItem(owner, items[i])
                                   : S.DeleteItem(owner, items[i]);
        }
        return true;
      },
      [this, SubType, items, codes](TConn& c, bool Ok) {
        std::string answer;
        for (std::size_t i = 0; i < items.size(); ++i) {
          int code = Ok ? (*codes)[i] : ((*codes)[i] != 0 ? (*codes)[i] : Refused);
          answer += BE16(static_cast<unsigned>(code));
          if (code != 0) continue;
          const TListItem& item = items[i];
          std::uint32_t uin = TextToUIN(item.Name);
          std::set<std::uint32_t>* set = item.Type == SSL_CONTACT     ? &c.ListContacts
                                         : item.Type == SSL_VISIBLE   ? &c.ListVisible
                                         : item.Type == SSL_INVISIBLE ? &c.ListInvisible
                                         : item.Type == SSL_IGNORE    ? &c.ListIgnore
                                                                      : nullptr;
          if (set && SubType == 0x0A) set->erase(uin);
          if (set && SubType != 0x0A) set->insert(uin);
          if (item.Type == SSL_CONTACT) {
            if (SubType != 0x0A && !AwaitsAuthorization(item))
              c.ListAuthorized.insert(uin);
            else
              c.ListAuthorized.erase(uin);
          }
          bool contact = item.Type == SSL_CONTACT;
          if (contact && SubType == 0x08 && uin != c.UIN && uin != EchoUIN) {
            // The one added hears of it, now or at the next sign-on.
            if (TConn* t = Online(uin))
              SendSnac(*t, Snac(0x13, 0x1C, FamilyVersionBlock(1) + Text8(std::to_string(c.UIN))));
            else
              StoreOrDeliverClassic(c.UIN, uin, 0x0C, "");
          }
          if (contact && SubType != 0x0A && c.Stage == TConn::TStage::Online) {
            SendPresenceOf(c, uin);
            // The one added may now learn this user's addresses, if it watches.
            if (TConn* t = Online(uin)) SendPresenceTo(c, *t);
          }
        }
        SendSnac(c, Snac(0x13, 0x0E, FamilyVersionBlock(1) + answer, 0, 0x8000));
      });
}

void TServer::HandleListSnac(TConn& C, std::uint16_t SubType, const std::string& Data) {
  switch (SubType) {
    case 0x02:  // limits
      SendSnac(C, Snac(0x13, 0x03, TLV(4, std::string(28, '\0') + BE16(MaxItems))));
      break;
    case 0x04:
    case 0x05:
      SendList(C);
      break;
    case 0x07:  // the list is in use
    case 0x11:  // start and end of a change: every change is written at once
    case 0x12:
      break;
    case 0x08:
    case 0x09:
    case 0x0A:
      ChangeList(C, SubType, Data);
      break;
    case 0x18: {  // authorization request
      if (Data.empty()) return;
      std::size_t len = static_cast<unsigned char>(Data[0]);
      std::string toText = Data.substr(1, len);
      std::uint32_t to = TextToUIN(toText);
      std::size_t reasonLen = GetBE16(Data, 1 + len);
      if (1 + len + 2 + reasonLen > Data.size()) return;
      std::string reason = Data.substr(3 + len, reasonLen);
      if (to == EchoUIN) {  // the Echo grants at once
        SendSnac(C, Snac(0x13, 0x1B,
                         FamilyVersionBlock(1) + Text8(toText) + "\x01" + Text16("") + BE16(0)));
        return;
      }
      if (to == 0 || Ignores(to, C.UIN)) return;
      if (TConn* t = Online(to)) {
        std::string snac =
            Snac(0x13, 0x19,
                 FamilyVersionBlock(1) + Text8(std::to_string(C.UIN)) + Text16(reason) + BE16(0));
        if (snac.size() <= MaxFrameData && Queued(*t) <= Limits.RelayRoom) SendSnac(*t, snac);
      } else {
        StoreOrDeliverClassic(C.UIN, to, 0x06,
                              "\xFE\xFE\xFE\xFE"
                              "1\xFE" +
                                  reason);
      }
      break;
    }
    case 0x1A: {  // authorization answer
      if (Data.empty()) return;
      std::size_t len = static_cast<unsigned char>(Data[0]);
      if (2 + len > Data.size()) return;
      std::uint32_t to = TextToUIN(Data.substr(1, len));
      bool granted = Data[1 + len] == 1;
      std::size_t reasonLen = GetBE16(Data, 2 + len);
      std::string reason = 4 + len <= Data.size() ? Data.substr(4 + len, reasonLen) : "";
      if (to == 0 || to == EchoUIN) return;
      if (granted && !C.GrantedTo.count(to) && C.GrantedTo.size() < MaxItems && Store->Exists(to)) {
        // Kept (for accounts, and no more than a list holds): the one authorized sees this
        // user's presence from now on.
        C.GrantedTo.insert(to);
        std::uint32_t owner = C.UIN;
        Writer->Post([owner, to](TStorage& S) { return S.AddGrant(owner, to); }, nullptr);
      }
      if (TConn* t = Online(to)) {
        std::string snac =
            Snac(0x13, 0x1B,
                 FamilyVersionBlock(1) + Text8(std::to_string(C.UIN)) +
                     std::string(1, granted ? '\x01' : '\x00') + Text16(reason) + BE16(0));
        if (snac.size() <= MaxFrameData && Queued(*t) <= Limits.RelayRoom) SendSnac(*t, snac);
        if (granted) SendPresenceTo(C, *t);
      } else {
        StoreOrDeliverClassic(C.UIN, to, granted ? 0x08 : 0x07, granted ? "" : reason);
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace zv::server
