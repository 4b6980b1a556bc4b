// The session service: set-up, status, presence to the users who hold a contact, and the
// routing of every SNAC of a signed-on client.

#include <arpa/inet.h>

#include "platform/CodePage.h"
#include "protocol/ListPackets.h"
#include "protocol/RawPacket.h"
#include "server/ServerConn.h"
#include "server/ServerPackets.h"

namespace zv::server {

namespace {

constexpr std::uint32_t Invisible = 0x0100;

// The families and versions offered, and their tool versions for the ready packet.
const std::uint16_t Families[] = {0x0001, 0x0002, 0x0003, 0x0004, 0x0009,
                                  0x000B, 0x0013, 0x0015, 0x0017};

std::set<std::uint32_t> UINs(const std::string& Data, std::size_t Most = SIZE_MAX) {
  std::set<std::uint32_t> out;
  std::size_t pos = 0;
  for (std::size_t n = 0; pos < Data.size() && n < Most; ++n) {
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

// Sessions holds ready sessions alone (SessionReady puts them in, EndSession takes them out).
TServer::TConn* TServer::Online(std::uint32_t UIN) {
  auto it = Sessions.find(UIN);
  return it == Sessions.end() || it->second->Closing || it->second->Doomed ? nullptr : it->second;
}

void TServer::StartSession(TConn& C, std::uint32_t UIN) {
  // One session an account: the newest ends every earlier one, ready or still setting up
  // (channel 4, error 1: another sign-on).
  if (auto n = Newest.find(UIN); n != Newest.end() && n->second != C.Id)
    if (TConn* old = Find(n->second); old && !old->Closing) {
      SendFrame(*old, 4, TLV(1, std::to_string(UIN)) + TLV(9, BE16(1)));
      Doom(*old, "signed on elsewhere");
    }
  Newest[UIN] = C.Id;
  EndSignOn(C);
  C.UIN = UIN;
  C.Stage = TConn::TStage::Session;
  C.SignOnTime = Now();
  for (const TListItem& item : Store->Items(UIN)) {
    std::uint32_t uin = TextToUIN(item.Name);
    if (item.Type == SSL_CONTACT) {
      C.ListContacts.insert(uin);
      if (!AwaitsAuthorization(item)) C.ListAuthorized.insert(uin);
    }
    if (item.Type == SSL_VISIBLE) C.ListVisible.insert(uin);
    if (item.Type == SSL_INVISIBLE) C.ListInvisible.insert(uin);
    if (item.Type == SSL_IGNORE) C.ListIgnore.insert(uin);
  }
  if (auto user = Store->User(UIN)) C.AuthRequired = user->AuthRequired;
  for (std::uint32_t viewer : Store->Grants(UIN)) C.GrantedTo.insert(viewer);
  std::string families;
  for (std::uint16_t f : Families) families += BE16(f);
  SendSnac(C, Snac(0x01, 0x03, families));
}

bool TServer::MaySee(const TConn& Owner, const TConn& Viewer) const {
  std::uint32_t viewer = Viewer.UIN;
  if (Owner.ListIgnore.count(viewer)) return false;
  bool listed = Owner.Visible.count(viewer) || Owner.ListVisible.count(viewer);
  if (Owner.AuthRequired && viewer != Owner.UIN && !listed && !Owner.GrantedTo.count(viewer) &&
      !Viewer.ListAuthorized.count(Owner.UIN))
    return false;  // not authorized
  if (IsInvisible(Owner.Status)) return listed;
  return !Owner.Invisible.count(viewer) && !Owner.ListInvisible.count(viewer);
}

bool TServer::Watches(const TConn& Viewer, std::uint32_t UIN) const {
  return Viewer.Contacts.count(UIN) || Viewer.ListContacts.count(UIN);
}

// Whether Viewer may learn Owner's addresses (TLV 0x0A and the direct-connection data): only
// one Owner lists or has authorized, as a direct connection needs; a stranger who adds Owner
// sees the status alone.
bool TServer::ShowsAddress(const TConn& Owner, std::uint32_t Viewer) const {
  return Viewer == Owner.UIN || Watches(Owner, Viewer) || Owner.Visible.count(Viewer) ||
         Owner.ListVisible.count(Viewer) || Owner.GrantedTo.count(Viewer);
}

std::string TServer::OnlineInfo(const TConn& C, bool WithAddress) const {
  const std::string uin = std::to_string(C.UIN);
  TUserInfoBlock b;
  b.UIN = uin;
  b.Class = 0x0050;
  b.Status = C.Status;
  if (WithAddress) {
    b.ExternalIP = ntohl(C.PeerAddr);
    b.DCInfo = C.DCInfo;
  }
  b.SignOnTime = static_cast<std::uint32_t>(C.SignOnTime);
  b.Capabilities = C.Capabilities;
  if (C.IdleSince)
    b.IdleMinutes = static_cast<std::uint16_t>(
        std::min<std::int64_t>(0xFFFF, std::max<std::int64_t>(0, Now() - C.IdleSince) / 60));
  const std::string extra = C.Note.empty() ? std::string() : EncodeNote(C.Note);
  b.Extra = extra;
  return Encode(b);
}

std::string TServer::EchoOnline() const {
  const std::string uin = std::to_string(EchoUIN);
  TUserInfoBlock b;
  b.UIN = uin;
  b.Class = 0x0050;
  b.Status = 0;
  b.ExternalIP = 0x7F000001;
  b.SignOnTime = 0;
  return UserOnline(Encode(b));
}

void TServer::SendPresenceOf(TConn& To, std::uint32_t UIN) {
  if (UIN == EchoUIN) {
    SendSnac(To, EchoOnline());
    return;
  }
  TConn* owner = Online(UIN);
  if (!owner || !MaySee(*owner, To) || !PresenceRoom(To, UIN)) return;
  SendSnac(To, UserOnline(OnlineInfo(*owner, ShowsAddress(*owner, To.UIN))));
}

// Presence waits while the viewer has much to take: what is kept is whose presence changed,
// once per owner, and the latest state goes out when there is room (FlushPresence). A flood of
// changes costs the viewer one notice per owner, not one per change.
bool TServer::PresenceRoom(TConn& Viewer, std::uint32_t Owner) {
  if (Queued(Viewer) <= Limits.RelayRoom / 4 && !Viewer.FlushingPresence) {
    Viewer.PresencePending.erase(Owner);
    return true;
  }
  Viewer.PresencePending.insert(Owner);
  return false;
}

void TServer::FlushPresence(TConn& Viewer) {
  if (Viewer.FlushingPresence || Viewer.Closing || Viewer.Doomed) return;
  Viewer.FlushingPresence = true;
  while (!Viewer.PresencePending.empty() && Queued(Viewer) <= Limits.RelayRoom / 4 &&
         !Viewer.Closing && !Viewer.Doomed) {
    std::uint32_t owner = *Viewer.PresencePending.begin();
    Viewer.PresencePending.erase(Viewer.PresencePending.begin());
    if (Viewer.Stage != TConn::TStage::Online || !Watches(Viewer, owner)) continue;
    TConn* o = Online(owner);
    if (o && MaySee(*o, Viewer)) {
      SendSnac(Viewer, UserOnline(OnlineInfo(*o, ShowsAddress(*o, Viewer.UIN))));
    } else {
      SendSnac(Viewer, UserOffline(std::to_string(owner)));
    }
  }
  Viewer.FlushingPresence = false;
}

// Owner as Viewer may now see it: online with its details, or offline.
void TServer::SendPresenceTo(TConn& Owner, TConn& Viewer) {
  if (Viewer.Stage != TConn::TStage::Online || !Watches(Viewer, Owner.UIN)) return;
  if (!PresenceRoom(Viewer, Owner.UIN)) return;
  if (Owner.Stage == TConn::TStage::Online && MaySee(Owner, Viewer)) {
    SendSnac(Viewer, UserOnline(OnlineInfo(Owner, ShowsAddress(Owner, Viewer.UIN))));
  } else {
    SendSnac(Viewer, UserOffline(std::to_string(Owner.UIN)));
  }
}

// Sending never closes a connection (one that does not read is only doomed), so the loop over
// the sessions stays valid throughout.
void TServer::Broadcast(TConn& About, bool Online) {
  std::string online[2];  // without and with the addresses, made when first needed
  std::string offline = UserOffline(std::to_string(About.UIN));
  for (auto& [uin, viewer] : Sessions) {
    if (viewer == &About || viewer->Closing || viewer->Doomed) continue;
    if (!Watches(*viewer, About.UIN) || !PresenceRoom(*viewer, About.UIN)) continue;
    if (!Online || !MaySee(About, *viewer)) {
      SendSnac(*viewer, offline);
      continue;
    }
    bool address = ShowsAddress(About, viewer->UIN);
    if (online[address].empty()) {
      online[address] = UserOnline(OnlineInfo(About, address));
    }
    SendSnac(*viewer, online[address]);
  }
}

void TServer::NotifyWatchers(TConn& C, bool Online) { Broadcast(C, Online); }

void TServer::SetStatus(TConn& C, const std::string& Data) {
  std::vector<std::pair<std::uint16_t, std::string>> tlvs;
  if (!ReadTLVs(Data, 0, tlvs)) return;
  for (const auto& [type, value] : tlvs) {
    if (type == 0x06 && value.size() == 4) C.Status = GetBE32(value, 0);
    if (type == 0x0C) C.DCInfo = value.substr(0, 64);
    // Of the extra items only the note is kept, rewritten: nothing else a client wrote there
    // reaches its watchers.
    if (type == 0x1D)
      if (auto note = DecodeExtra(value).Note) C.Note = CleanUTF8(*note);
  }
  if (C.Stage == TConn::TStage::Online) NotifyWatchers(C, true);
}

void TServer::SessionReady(TConn& C) {
  if (C.Stage == TConn::TStage::Online) return;
  C.Stage = TConn::TStage::Online;
  Sessions[C.UIN] = &C;
  Gate.SignedOn(C.UIN, C.PeerAddr);
  LogLine("signed on " + std::to_string(C.UIN) + " from " + Dotted(C.PeerAddr));
  NotifyWatchers(C, true);
  std::set<std::uint32_t> watched = C.Contacts;
  watched.insert(C.ListContacts.begin(), C.ListContacts.end());
  for (std::uint32_t uin : watched) SendPresenceOf(C, uin);
}

void TServer::EndSession(TConn& C) {
  if (C.Stage != TConn::TStage::Online) return;
  C.Stage = TConn::TStage::Session;
  auto it = Sessions.find(C.UIN);
  if (it == Sessions.end() || it->second != &C) return;  // a newer session has taken over
  Sessions.erase(it);
  Gate.SignedOff(C.UIN, C.PeerAddr);
  LogLine("signed off " + std::to_string(C.UIN));
  NotifyWatchers(C, false);
}

namespace {

// The message rate class: SNACs that reach other users or cost the server work.
constexpr std::pair<std::uint16_t, std::uint16_t> MessageClass[] = {
    {0x01, 0x11}, {0x01, 0x1E}, {0x03, 0x04}, {0x03, 0x05}, {0x04, 0x06}, {0x04, 0x0B},
    {0x09, 0x05}, {0x09, 0x06}, {0x09, 0x07}, {0x09, 0x08}, {0x13, 0x08}, {0x13, 0x09},
    {0x13, 0x0A}, {0x13, 0x14}, {0x13, 0x18}, {0x13, 0x1A}, {0x15, 0x02}, {0x04, 0x14}};

// The list SNACs a client sends while it sets its session up, before it is online: they make no
// notice to anyone then, and a client with many contacts sends many of them at once.
bool ListSetUp(std::uint16_t Family, std::uint16_t SubType) {
  return (Family == 0x03 && (SubType == 0x04 || SubType == 0x05)) ||
         (Family == 0x09 && SubType >= 0x05 && SubType <= 0x08);
}

bool InMessageClass(std::uint16_t Family, std::uint16_t SubType) {
  for (const auto& [f, s] : MessageClass)
    if (f == Family && s == SubType) return true;
  return false;
}

// A rate class as the rate SNACs give it: its number, window, levels, current level, maximum,
// the time since its last SNAC and its state.
std::string RateClass(std::uint16_t Id, std::uint32_t Window, std::uint32_t Clear,
                      std::uint32_t Alert, std::uint32_t Limit, std::uint32_t Disconnect,
                      std::uint32_t Current, std::uint32_t Max) {
  return BE16(Id) + BE32(Window) + BE32(Clear) + BE32(Alert) + BE32(Limit) + BE32(Disconnect) +
         BE32(Current) + BE32(Max) + BE32(0) + std::string(1, '\0');
}

}  // namespace

std::string TServer::RateClasses() const {
  auto n = [](std::size_t V) { return static_cast<std::uint32_t>(V); };
  // Class 1, everything else, is not limited; class 2 is the message class.
  std::string classes = BE16(2) + RateClass(1, 80, 0, 0, 0, 0, 6000, 6000) +
                        RateClass(2, n(Limits.RateWindow), n(Limits.RateClear), n(Limits.RateAlert),
                                  n(Limits.RateLimit), n(Limits.RateDisconnect), n(Limits.RateMax),
                                  n(Limits.RateMax));
  std::string members;
  for (const auto& [f, s] : MessageClass) members += BE16(f) + BE16(s);
  return classes + BE16(1) + BE16(0) + BE16(2) +
         BE16(static_cast<unsigned>(std::size(MessageClass))) + members;
}

// Warn, then refuse, then disconnect, as the rate SNACs describe: the level is a moving average
// of the milliseconds between SNACs of the class; below the alert level the client is warned,
// below the limit its SNACs are refused until the level is back at the clear level, below the
// disconnect level it goes.
bool TServer::WithinRate(TConn& C, std::uint16_t Family, std::uint32_t RequestId) {
  std::int64_t now = NowMs();
  C.RateLevel = NextRateLevel(Limits, C.RateLevel, now - C.RateLast);
  C.RateLast = now;
  auto notice = [&](std::uint16_t Code) {
    auto n = [](std::size_t V) { return static_cast<std::uint32_t>(V); };
    SendSnac(C, Snac(0x01, 0x0A,
                     BE16(Code) + RateClass(2, n(Limits.RateWindow), n(Limits.RateClear),
                                            n(Limits.RateAlert), n(Limits.RateLimit),
                                            n(Limits.RateDisconnect), n(C.RateLevel),
                                            n(Limits.RateMax))));
  };
  if (C.RateLevel < Limits.RateDisconnect) {
    Doom(C, "far over the message rate");
    return false;
  }
  bool refuse =
      C.RateLevel < Limits.RateLimit || (C.RateState == 2 && C.RateLevel < Limits.RateClear);
  if (refuse) {
    if (C.RateState != 2) {
      C.RateState = 2;
      notice(3);
      LogLimited("rate " + std::to_string(C.UIN),
                 std::to_string(C.UIN) + " is over the message rate: refused");
    }
    SendError(C, Family, ErrRateToHost, RequestId);
    return false;
  }
  if (C.RateLevel < Limits.RateAlert) {
    if (C.RateState == 0) {
      C.RateState = 1;
      notice(2);
    }
  } else if (C.RateState != 0 && C.RateLevel >= Limits.RateClear) {
    C.RateState = 0;
    notice(4);
  }
  return true;
}

void TServer::HandleSnac(TConn& C, std::uint16_t Family, std::uint16_t SubType,
                         std::uint32_t RequestId, const std::string& Data) {
  if (InMessageClass(Family, SubType) &&
      !(C.Stage != TConn::TStage::Online && ListSetUp(Family, SubType)) &&
      !WithinRate(C, Family, RequestId))
    return;
  switch (Family << 16 | SubType) {
    case 0x00010017: {  // versions: the ones asked for are granted
      SendSnac(C, Snac(0x01, 0x18, Data.substr(0, 80), RequestId));
      SendSnac(C, Snac(0x01, 0x13, BE16(4) + TLV(0x0B, "Zorvik ICQ server")));
      break;
    }
    case 0x00010006:  // rate classes
      SendSnac(C, Snac(0x01, 0x07, RateClasses(), RequestId));
      break;
    case 0x0001000E: {  // own information
      SendSnac(C, Snac(0x01, 0x0F, OnlineInfo(C, true), RequestId));
      break;
    }
    case 0x0001001E:
      SetStatus(C, Data);
      break;
    case 0x00010011: {  // idle: seconds away from the keyboard, 0 back
      if (Data.size() < 4) break;
      const std::int64_t seconds = GetBE32(Data, 0);
      const std::int64_t since = seconds ? Now() - std::min<std::int64_t>(seconds, 0xFFFF * 60) : 0;
      const bool changed = (since == 0) != (C.IdleSince == 0);
      C.IdleSince = since;
      if (changed && C.Stage == TConn::TStage::Online) NotifyWatchers(C, true);
      break;
    }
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
      std::set<std::uint32_t> uins = UINs(Data, MaxUINsPerListSNAC);
      for (std::uint32_t uin : uins) {
        if (SubType == 0x04) {
          if (C.Contacts.size() >= 1000) break;
          bool added = C.Contacts.insert(uin).second;
          if (C.Stage == TConn::TStage::Online) {
            SendPresenceOf(C, uin);
            // The one added may now learn this user's addresses, if it watches.
            if (TConn* other = Online(uin); other && added) SendPresenceTo(C, *other);
          }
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
      SendSnac(C,
               Snac(0x04, 0x05, BE16(2) + BE32(0x0B) + BE16(8000) + BE16(999) + BE16(999) + BE32(0),
                    RequestId));
      break;
    case 0x00040006:
      RelayMessage(C, Data, RequestId);
      break;
    case 0x0004000B:
      RelayAck(C, Data);
      break;
    case 0x00040014:
      RelayTyping(C, Data);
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
          if (TConn* other = Online(uin)) SendPresenceTo(C, *other);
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
