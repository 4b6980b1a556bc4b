#include <algorithm>
#include <cstring>
#include <span>

#include <arpa/inet.h>

#include "engine/ICQClient.h"
#include "net/Listener.h"
#include "platform/CodePage.h"

namespace zv {

namespace {

bool IsInvisible(Cardinal Status) { return (Status & 0xCFFCFFFF) == S_INVISIBLE; }

// The capability identifiers a contact may announce, and the bit each sets. The UTF-8 text
// capability's bit stays with the engine: the capability byte reports the classic ones.
constexpr Byte CAP_UTF8 = 0x80;
struct TCapability {
  Byte Bit;
  std::uint8_t Id[16];
};
const TCapability KnownCapabilities[] = {
    {0x01,
     {0x09, 0x46, 0x13, 0x44, 0x4C, 0x7F, 0x11, 0xD1, 0x82, 0x22, 0x44, 0x45, 0x53, 0x54, 0, 0}},
    {0x02,
     {0x97, 0xB1, 0x27, 0x51, 0x24, 0x3C, 0x43, 0x34, 0xAD, 0x22, 0xD6, 0xAB, 0xF7, 0x3F, 0x14,
      0x92}},
    {0x04,
     {0x09, 0x46, 0x13, 0x49, 0x4C, 0x7F, 0x11, 0xD1, 0x82, 0x22, 0x44, 0x45, 0x53, 0x54, 0, 0}},
    {0x08,
     {0x2E, 0x7A, 0x64, 0x75, 0xFA, 0xDF, 0x4D, 0xC8, 0x88, 0x6F, 0xEA, 0x35, 0x95, 0xFD, 0xB6,
      0xDF}},
    {0x10,
     {0x09, 0x46, 0x14, 0x49, 0x4C, 0x7F, 0x11, 0xD1, 0x82, 0x22, 0x44, 0x55, 0x53, 0x54, 0, 0}},
    {CAP_UTF8,
     {0x09, 0x46, 0x13, 0x4E, 0x4C, 0x7F, 0x11, 0xD1, 0x82, 0x22, 0x44, 0x45, 0x53, 0x54, 0, 0}},
};

int FindLine(const TStringList& List, Cardinal UIN) { return List.IndexOf(UINToText(UIN)); }

}  // namespace

void TICQClient::SetStatus(Cardinal NewStatus) {
  if (!FLoggedIn) return;
  TRawPacket p;
  if (IsInvisible(FStatus) && !IsInvisible(NewStatus)) {
    BuildAddInvisible(p, InvisibleList, FFlapSeq);
    Send(p);
  } else if (IsInvisible(NewStatus) && !IsInvisible(FStatus)) {
    BuildAddVisible(p, VisibleList, FFlapSeq);
    Send(p);
  }
  BuildSetStatusShort(p, NewStatus, FFlapSeq);
  Send(p);
  FStatus = NewStatus;
}

void TICQClient::SetStatusNote(const std::string& Note) {
  FStatusNote = CleanUTF8(Note);
  SendOnline([&](TRawPacket& p) { BuildSetStatusNote(p, FStatusNote, FFlapSeq); });
}

void TICQClient::SetIdleTime(Cardinal Seconds) {
  const auto now = std::chrono::steady_clock::now();
  FIdleSince =
      Seconds ? now - std::chrono::seconds(Seconds) : std::chrono::steady_clock::time_point{};
  SendOnline([&](TRawPacket& p) { BuildSetIdle(p, Seconds, FFlapSeq); });
}

// At sign-on: the note and the idle time as they are now.
void TICQClient::SendPresenceExtras() {
  TRawPacket p;
  if (!FStatusNote.empty()) {
    BuildSetStatusNote(p, FStatusNote, FFlapSeq);
    Send(p);
  }
  if (FIdleSince != std::chrono::steady_clock::time_point{}) {
    const auto idle = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - FIdleSince);
    BuildSetIdle(p, static_cast<std::uint32_t>(std::max<long long>(1, idle.count())), FFlapSeq);
    Send(p);
  }
}

bool TICQClient::SendTyping(Cardinal UIN, Word State) {
  if (!FLoggedIn || UIN == 0 || State > TYPING_BEGUN) return false;
  const auto now = std::chrono::steady_clock::now();
  auto it = FTypingSent.find(UIN);
  if (it != FTypingSent.end() && it->second.State == State &&
      now - it->second.At < std::chrono::seconds(1))
    return false;
  // What is older than a second says nothing more: the table stays small.
  if (FTypingSent.size() > 256)
    std::erase_if(FTypingSent,
                  [&](const auto& E) { return now - E.second.At >= std::chrono::seconds(1); });
  FTypingSent[UIN] = {State, now};
  TRawPacket p;
  BuildTyping(p, UIN, State, FFlapSeq);
  Send(p);
  return true;
}

void TICQClient::HandleTyping(TRawPacket& Pkt) {
  TWireReader in(Unread(Pkt));
  in.Skip(8);
  if (in.BE16() != 1) return;
  const std::string uin(in.Text8());
  const std::uint16_t state = in.BE16();
  if (in.Bad || TextToUIN(uin) == 0) return;
  // 0x000F (the window closed) is a stop as well.
  const Word mapped = state == TYPING_BEGUN || state == TYPING_PAUSED ? state : TYPING_STOPPED;
  if (OnTyping) OnTyping(this, uin, mapped);
}

bool TICQClient::IsContact(Cardinal UIN) const {
  if (UIN == 0) return false;
  if (FDirectControl && FDirectControl->FindContactInfo(UIN)) return true;  // known already
  if (ServerListContacts.count(UIN)) return true;
  const std::string text = UINToText(UIN);
  return ContactList.IndexOf(text) >= 0 || VisibleList.IndexOf(text) >= 0;
}

void TICQClient::AddContacts(const std::vector<Cardinal>& UINs) {
  for (Cardinal uin : UINs) ContactList.Add(UINToText(uin));
  // In SNACs of at most MaxUINsPerListSNAC: servers take no more in one.
  TRawPacket p;
  for (std::size_t at = 0; at < UINs.size(); at += MaxUINsPerListSNAC) {
    std::size_t n = std::min(MaxUINsPerListSNAC, UINs.size() - at);
    BuildAddContacts(p, std::span<const std::uint32_t>(UINs.data() + at, n), FFlapSeq);
    Send(p);  // dropped by the connection when there is none
  }
}

bool TICQClient::AddContactVisible(Cardinal UIN) {
  if (FindLine(VisibleList, UIN) >= 0) return false;
  VisibleList.Add(UINToText(UIN));
  if (FLoggedIn) {
    TStringList one;
    one.Add(UINToText(UIN));
    TRawPacket p;
    BuildAddVisible(p, one, FFlapSeq);
    Send(p);
  }
  return true;
}

bool TICQClient::AddContactInvisible(Cardinal UIN) {
  if (FindLine(InvisibleList, UIN) >= 0) return false;
  InvisibleList.Add(UINToText(UIN));
  if (FLoggedIn) {
    TStringList one;
    one.Add(UINToText(UIN));
    TRawPacket p;
    BuildAddInvisible(p, one, FFlapSeq);
    Send(p);
  }
  return true;
}

void TICQClient::RemoveContact(Cardinal UIN) {
  ContactList.Delete(FindLine(ContactList, UIN));
  if (!FLoggedIn) return;
  TRawPacket p;
  BuildRemoveContact(p, UIN, FFlapSeq);
  Send(p);
}

void TICQClient::RemoveContactVisible(Cardinal UIN) {
  VisibleList.Delete(FindLine(VisibleList, UIN));
  if (!FLoggedIn) return;
  TRawPacket p;
  BuildRemVisible(p, UIN, FFlapSeq);
  Send(p);
}

void TICQClient::RemoveContactInvisible(Cardinal UIN) {
  InvisibleList.Delete(FindLine(InvisibleList, UIN));
  if (!FLoggedIn) return;
  TRawPacket p;
  BuildRemInvisible(p, UIN, FFlapSeq);
  Send(p);
}

void TICQClient::HandleUserOnline(TRawPacket& Pkt) {
  const std::string_view bytes = Unread(Pkt);
  // A notice without TLVs says nothing; one cut short still tells what it has.
  const std::size_t uinLen = bytes.empty() ? 0 : static_cast<std::uint8_t>(bytes[0]);
  if (GetBE16(bytes, 1 + uinLen + 2) == 0) return;
  TWireReader in(bytes);
  TUserInfoBlock info;
  Decode(in, info);
  const std::string uin(info.UIN);
  const std::uint32_t status = info.Status.value_or(0);
  const std::uint32_t externalIP = htonl(info.ExternalIP.value_or(0));
  TDCInfo dc;
  const bool haveDC = Decode(info.DCInfo, dc);
  const std::uint32_t internalIP = htonl(dc.InternalIP);
  const std::uint16_t port = static_cast<std::uint16_t>(dc.Port);
  const std::uint8_t connType = dc.ConnType;
  const std::uint16_t protoVer = dc.ProtoVer;
  const std::uint32_t cookie = dc.Cookie;
  Byte caps = 0;
  for (const TCapability& c : KnownCapabilities)
    if (info.Capabilities.find(std::string_view(reinterpret_cast<const char*>(c.Id), 16)) !=
        std::string_view::npos)
      caps |= c.Bit;
  // Servers order the TLVs as they like, and today's send no external address (0x0A): the
  // direct-connection data (0x0C) alone decides, judged once the whole notice is read. Without
  // an external address the contact is dialled at its own (internal) one; a contact whose
  // address or port is 0 takes no connections, but may still make one to us.
  // Direct-connection data is kept for contacts alone: a notice about anyone else (a server
  // may send any number) leaves no record behind.
  if (FDirectControl && haveDC && IsContact(TextToUIN(uin))) {
    if (connType == 4 || connType == 2) {
      std::uint32_t dial = externalIP != 0 ? externalIP : internalIP;
      FDirectControl->SetContactInfo(TextToUIN(uin), cookie, port, internalIP, dial);
    } else if (OnError) {
      OnError(this, E_PEERSETUP, ErrorText(FErrorLanguage, ERR_UNKNOWN_PROXY));
    }
  }
  if (caps & CAP_UTF8)
    FUTF8Contacts.insert(TextToUIN(uin));
  else
    FUTF8Contacts.erase(TextToUIN(uin));
  caps &= static_cast<Byte>(~CAP_UTF8);
  if (OnStatusChange) OnStatusChange(this, uin, status);
  if (OnPresenceExtra) {
    const TExtraInfo extra = DecodeExtra(info.Extra);
    OnPresenceExtra(this, uin, ReceivedText(std::string(extra.Note.value_or(""))),
                    info.IdleMinutes.value_or(0));
  }
  if (OnOnlineInfo)
    OnOnlineInfo(this, uin, port, IPToStr(internalIP), IPToStr(externalIP),
                 static_cast<Byte>(protoVer & 0xFF), caps);
}

void TICQClient::HandleUserOffline(TRawPacket& Pkt) {
  std::string uin = ReadText8(Pkt);
  FUTF8Contacts.erase(TextToUIN(uin));
  if (OnUserOffline) OnUserOffline(this, uin);
}

}  // namespace zv
