// The server-stored list: the whole list with its time stamp, changes with their result codes,
// authorization requests and answers, and the "you were added" notice.

#include "protocol/RawPacket.h"
#include "server/ServerConn.h"
#include "server/ServerPackets.h"

namespace zv::server {

namespace {

constexpr std::size_t MaxItems = 2000;
constexpr std::size_t MaxListSnac = 8000;  // a frame's data is at most 8192 bytes

bool KnownType(std::uint16_t T) { return T <= 4 || T == 14; }

// The items of a change SNAC; false when one runs past the end.
bool ReadItems(const std::string& Data, std::vector<TListItem>& Out) {
  std::size_t pos = 0;
  while (pos < Data.size()) {
    if (pos + 2 > Data.size()) return false;
    std::size_t nameLen = GetBE16(Data, pos);
    if (pos + 2 + nameLen + 8 > Data.size()) return false;
    TListItem item;
    item.Name = Data.substr(pos + 2, nameLen);
    pos += 2 + nameLen;
    item.GroupId = GetBE16(Data, pos);
    item.ItemId = GetBE16(Data, pos + 2);
    item.Type = GetBE16(Data, pos + 4);
    std::size_t tlvLen = GetBE16(Data, pos + 6);
    pos += 8;
    if (pos + tlvLen > Data.size()) return false;
    item.TLVs = Data.substr(pos, tlvLen);
    pos += tlvLen;
    Out.push_back(std::move(item));
  }
  return true;
}

std::string ItemBytes(const TListItem& I) {
  return Text16(I.Name) + BE16(I.GroupId) + BE16(I.ItemId) + BE16(I.Type) +
         BE16(static_cast<unsigned>(I.TLVs.size())) + I.TLVs;
}

bool AwaitsAuthorization(const TListItem& I) {
  std::vector<std::pair<std::uint16_t, std::string>> tlvs;
  if (!ReadTLVs(I.TLVs, 0, tlvs)) return false;
  for (const auto& [t, v] : tlvs)
    if (t == 0x66) return true;
  return false;
}

}  // namespace

void TServer::SendList(TConn& C) {
  std::vector<TListItem> items = Store->Items(C.UIN);
  std::uint32_t stamp = Store->ListStamp(C.UIN);
  // As many SNACs as the frames need; every one but the last has the "more follows" flag.
  std::size_t i = 0;
  do {
    std::string body;
    unsigned count = 0;
    while (i < items.size()) {
      std::string one = ItemBytes(items[i]);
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
    case 0x0A: {
      std::vector<TListItem> items;
      std::string codes;
      if (!ReadItems(Data, items) || items.empty()) {
        codes = BE16(0x0A);
      } else {
        std::size_t have = Store->Items(C.UIN).size();
        for (TListItem& item : items) {
          int code = 0;
          std::uint32_t uin = TextToUIN(item.Name);
          bool contact = item.Type == 0;
          if (!KnownType(item.Type) || item.Name.size() > 64 ||
              (item.Type != 1 && item.Type != 4 &&
               item.Name.find_first_not_of("0123456789") != std::string::npos)) {
            code = 0x0A;
          } else if (SubType == 0x08) {
            if (have >= MaxItems) {
              code = 0x0A;
            } else if (contact && uin != EchoUIN && uin != C.UIN && !AwaitsAuthorization(item)) {
              auto user = Store->User(uin);
              if (user && user->AuthRequired) code = 0x0E;
            }
            if (code == 0) code = Store->AddItem(C.UIN, item);
            if (code == 0) ++have;
          } else if (SubType == 0x09) {
            code = Store->UpdateItem(C.UIN, item);
          } else {
            code = Store->DeleteItem(C.UIN, item);
          }
          if (code == 0) {
            std::set<std::uint32_t>* set = item.Type == 0    ? &C.ListContacts
                                           : item.Type == 2  ? &C.ListVisible
                                           : item.Type == 3  ? &C.ListInvisible
                                           : item.Type == 14 ? &C.ListIgnore
                                                             : nullptr;
            if (set && SubType == 0x0A) set->erase(uin);
            if (set && SubType != 0x0A) set->insert(uin);
            if (contact && SubType == 0x08 && uin != C.UIN && uin != EchoUIN) {
              // The one added hears of it, now or at the next sign-on.
              if (TConn* t = Online(uin); t && t->Stage == TConn::TStage::Online)
                SendSnac(*t,
                         Snac(0x13, 0x1C, FamilyVersionBlock(1) + Text8(std::to_string(C.UIN))));
              else
                StoreOrDeliverClassic(C.UIN, uin, 0x0C, "");
              if (C.Stage == TConn::TStage::Online) SendPresenceOf(C, uin);
            }
          }
          codes += BE16(static_cast<unsigned>(code));
        }
      }
      SendSnac(C, Snac(0x13, 0x0E, FamilyVersionBlock(1) + codes, 0, 0x8000));
      break;
    }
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
      if (TConn* t = Online(to); t && t->Stage == TConn::TStage::Online)
        SendSnac(*t, Snac(0x13, 0x19,
                          FamilyVersionBlock(1) + Text8(std::to_string(C.UIN)) + Text16(reason) +
                              BE16(0)));
      else
        StoreOrDeliverClassic(C.UIN, to, 0x06,
                              "\xFE\xFE\xFE\xFE"
                              "1\xFE" +
                                  reason);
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
      if (TConn* t = Online(to); t && t->Stage == TConn::TStage::Online)
        SendSnac(*t,
                 Snac(0x13, 0x1B,
                      FamilyVersionBlock(1) + Text8(std::to_string(C.UIN)) +
                          std::string(1, granted ? '\x01' : '\x00') + Text16(reason) + BE16(0)));
      else
        StoreOrDeliverClassic(C.UIN, to, granted ? 0x08 : 0x07, granted ? "" : reason);
      break;
    }
    default:
      break;
  }
}

}  // namespace zv::server
