// The session service: set-up, status, presence to the users who hold a contact, and the
// routing of every SNAC of a signed-on client.

#include <arpa/inet.h>

#include "platform/CodePage.h"
#include "protocol/RawPacket.h"
#include "server/ServerConn.h"
#include "server/ServerPackets.h"

namespace zv::server {

namespace {

constexpr std::uint32_t Invisible = 0x0100;

// The families and versions offered, and their tool versions for the ready packet.
const std::uint16_t Families[] = {0x0001, 0x0002, 0x0003, 0x0004, 0x0009,
                                  0x000B, 0x0013, 0x0015, 0x0017};

std::set<std::uint32_t> UINs(const std::string& Data) {
  std::set<std::uint32_t> out;
  std::size_t pos = 0;
  while (pos < Data.size()) {
    std::size_t len = static_cast<unsigned char>(Data[pos]);
    if (pos + 1 + len > Data.size()) break;
    std::uint32_t uin = TextToUIN(Data.substr(pos + 1, len));
    if (uin) out.insert(uin);
    pos += 1 + len;
  }
  return out;
}

bool IsInvisible(std::uint32_t Status) { return (Status & 0xFFFF) == Invisible; }

}  // namespace

TServer::TConn* TServer::Online(std::uint32_t UIN) {
  auto it = Sessions.find(UIN);
  return it == Sessions.end() || it->second->Closing ? nullptr : it->second;
}

void TServer::StartSession(TConn& C, std::uint32_t UIN) {
  if (TConn* old = Online(UIN)) {
    // Signed on elsewhere: that session ends (channel 4, error 1: another sign-on).
    SendFrame(*old, 4, TLV(1, std::to_string(UIN)) + TLV(9, BE16(1)));
    Close(*old, "signed on elsewhere");
  }
  C.UIN = UIN;
  C.Stage = TConn::TStage::Session;
  C.SignOnTime = Now();
  for (const TListItem& item : Store->Items(UIN)) {
    std::uint32_t uin = TextToUIN(item.Name);
    if (item.Type == 0) C.ListContacts.insert(uin);
    if (item.Type == 2) C.ListVisible.insert(uin);
    if (item.Type == 3) C.ListInvisible.insert(uin);
    if (item.Type == 14) C.ListIgnore.insert(uin);
  }
  std::string families;
  for (std::uint16_t f : Families) families += BE16(f);
  SendSnac(C, Snac(0x01, 0x03, families));
}

bool TServer::MaySee(const TConn& Owner, std::uint32_t Viewer) const {
  if (Owner.ListIgnore.count(Viewer)) return false;
  if (IsInvisible(Owner.Status))
    return Owner.Visible.count(Viewer) || Owner.ListVisible.count(Viewer);
  return !Owner.Invisible.count(Viewer) && !Owner.ListInvisible.count(Viewer);
}

bool TServer::Watches(const TConn& Viewer, std::uint32_t UIN) const {
  return Viewer.Contacts.count(UIN) || Viewer.ListContacts.count(UIN);
}

std::string TServer::OnlineTLVs(const TConn& C, unsigned& Count) const {
  std::string t = TLV(0x01, BE16(0x0050)) + TLV(0x06, BE32(C.Status)) +
                  TLV(0x0A, BE32(ntohl(C.PeerAddr))) +
                  TLV(0x03, BE32(static_cast<std::uint32_t>(C.SignOnTime)));
  Count = 4;
  if (!C.DCInfo.empty()) {
    t += TLV(0x0C, C.DCInfo);
    ++Count;
  }
  if (!C.Capabilities.empty()) {
    t += TLV(0x0D, C.Capabilities);
    ++Count;
  }
  return t;
}

std::string TServer::EchoOnline() const {
  static const std::string caps(16, '\0');
  return UserOnline(std::to_string(EchoUIN),
                    TLV(0x01, BE16(0x0050)) + TLV(0x06, BE32(0)) + TLV(0x0A, BE32(0x7F000001)) +
                        TLV(0x03, BE32(0)),
                    4);
}

void TServer::SendPresenceOf(TConn& To, std::uint32_t UIN) {
  if (UIN == EchoUIN) {
    SendSnac(To, EchoOnline());
    return;
  }
  TConn* owner = Online(UIN);
  if (!owner || owner->Stage != TConn::TStage::Online || !MaySee(*owner, To.UIN)) return;
  unsigned count = 0;
  std::string tlvs = OnlineTLVs(*owner, count);
  SendSnac(To, UserOnline(std::to_string(UIN), tlvs, count));
}

void TServer::Broadcast(TConn& About, bool Online) {
  unsigned count = 0;
  std::string tlvs = Online ? OnlineTLVs(About, count) : std::string();
  std::string online = UserOnline(std::to_string(About.UIN), tlvs, count);
  std::string offline = UserOffline(std::to_string(About.UIN));
  for (auto& [uin, viewer] : Sessions) {
    if (viewer == &About || viewer->Closing || viewer->Stage != TConn::TStage::Online) continue;
    if (!Watches(*viewer, About.UIN)) continue;
    SendSnac(*viewer, Online && MaySee(About, uin) ? online : offline);
  }
}

void TServer::NotifyWatchers(TConn& C, bool Online) { Broadcast(C, Online); }

void TServer::SetStatus(TConn& C, const std::string& Data) {
  std::vector<std::pair<std::uint16_t, std::string>> tlvs;
  if (!ReadTLVs(Data, 0, tlvs)) return;
  for (const auto& [type, value] : tlvs) {
    if (type == 0x06 && value.size() == 4) C.Status = GetBE32(value, 0);
    if (type == 0x0C) C.DCInfo = value.substr(0, 64);
  }
  if (C.Stage == TConn::TStage::Online) NotifyWatchers(C, true);
}

void TServer::SessionReady(TConn& C) {
  if (C.Stage == TConn::TStage::Online) return;
  C.Stage = TConn::TStage::Online;
  Sessions[C.UIN] = &C;
  char addr[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = C.PeerAddr;
  inet_ntop(AF_INET, &a, addr, sizeof addr);
  LogLine("signed on " + std::to_string(C.UIN) + " from " + addr);
  NotifyWatchers(C, true);
  std::set<std::uint32_t> watched = C.Contacts;
  watched.insert(C.ListContacts.begin(), C.ListContacts.end());
  for (std::uint32_t uin : watched) SendPresenceOf(C, uin);
}

void TServer::EndSession(TConn& C) {
  if (C.Stage != TConn::TStage::Online) return;
  auto it = Sessions.find(C.UIN);
  if (it != Sessions.end() && it->second == &C) Sessions.erase(it);
  C.Stage = TConn::TStage::Session;
  LogLine("signed off " + std::to_string(C.UIN));
  NotifyWatchers(C, false);
}

void TServer::HandleSnac(TConn& C, std::uint16_t Family, std::uint16_t SubType,
                         std::uint32_t RequestId, const std::string& Data) {
  switch (Family << 16 | SubType) {
    case 0x00010017: {  // versions: the ones asked for are granted
      SendSnac(C, Snac(0x01, 0x18, Data.substr(0, 80), RequestId));
      SendSnac(C, Snac(0x01, 0x13, BE16(4) + TLV(0x0B, "Zorvik ICQ server")));
      break;
    }
    case 0x00010006: {  // rate classes: one, generous
      std::string cls = BE16(1) + BE32(80) + BE32(2500) + BE32(2000) + BE32(1500) + BE32(800) +
                        BE32(6000) + BE32(6000) + BE32(0) + std::string(1, '\0');
      std::string group = BE16(1) + BE16(0);
      SendSnac(C, Snac(0x01, 0x07, BE16(1) + cls + group, RequestId));
      break;
    }
    case 0x0001000E: {  // own information
      unsigned count = 0;
      std::string tlvs = OnlineTLVs(C, count);
      SendSnac(C, Snac(0x01, 0x0F, UserInfo(std::to_string(C.UIN), tlvs, count), RequestId));
      break;
    }
    case 0x0001001E:
      SetStatus(C, Data);
      break;
    case 0x00010002:
      SessionReady(C);
      break;
    case 0x00020002:
      SendSnac(C, Snac(0x02, 0x03, TLV(1, BE16(1024)) + TLV(2, BE16(16)) + TLV(5, BE16(1000)),
                       RequestId));
      break;
    case 0x00020004: {  // capabilities
      std::vector<std::pair<std::uint16_t, std::string>> tlvs;
      if (ReadTLVs(Data, 0, tlvs))
        for (const auto& [t, v] : tlvs)
          if (t == 0x05) C.Capabilities = v.substr(0, 512);
      break;
    }
    case 0x00030002:
      SendSnac(C, Snac(0x03, 0x03, TLV(1, BE16(1000)) + TLV(2, BE16(3000)) + TLV(4, BE16(160)),
                       RequestId));
      break;
    case 0x00030004:  // client-side contacts
    case 0x00030005: {
      std::set<std::uint32_t> uins = UINs(Data);
      for (std::uint32_t uin : uins) {
        if (SubType == 0x04) {
          if (C.Contacts.size() >= 1000) break;
          C.Contacts.insert(uin);
          if (C.Stage == TConn::TStage::Online) SendPresenceOf(C, uin);
        } else {
          C.Contacts.erase(uin);
        }
      }
      break;
    }
    case 0x00040002:  // message parameters: taken as they come
    case 0x00010008:  // rates acknowledged
      break;
    case 0x00040004:
      SendSnac(C, Snac(0x04, 0x05, BE16(2) + BE32(3) + BE16(8000) + BE16(999) + BE16(999) + BE32(0),
                       RequestId));
      break;
    case 0x00040006:
      RelayMessage(C, Data);
      break;
    case 0x0004000B:
      RelayAck(C, Data);
      break;
    case 0x00090002:
      SendSnac(C, Snac(0x09, 0x03, TLV(1, BE16(1000)) + TLV(2, BE16(1000)), RequestId));
      break;
    case 0x00090005:
    case 0x00090006:
    case 0x00090007:
    case 0x00090008: {  // client-side visible and invisible lists
      std::set<std::uint32_t>& list = SubType <= 0x06 ? C.Visible : C.Invisible;
      for (std::uint32_t uin : UINs(Data)) {
        if (SubType == 0x05 || SubType == 0x07) {
          if (list.size() < 1000) list.insert(uin);
        } else {
          list.erase(uin);
        }
        // The one the change is about sees the owner as the lists now say.
        if (C.Stage == TConn::TStage::Online)
          if (TConn* other = Online(uin))
            if (other->Stage == TConn::TStage::Online && Watches(*other, C.UIN)) {
              unsigned count = 0;
              std::string tlvs = OnlineTLVs(C, count);
              SendSnac(*other, MaySee(C, uin) ? UserOnline(std::to_string(C.UIN), tlvs, count)
                                              : UserOffline(std::to_string(C.UIN)));
            }
      }
      break;
    }
    case 0x00150002:
      HandleMeta(C, Data);
      break;
    default:
      if (Family == 0x13) HandleListSnac(C, SubType, Data);
      break;  // anything else is not served
  }
}

}  // namespace zv::server
