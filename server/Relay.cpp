// Messages between users: channels 1, 2 and 4 relayed with the sender's user-info block,
// server acknowledgements, the clients' own acknowledgements, offline storage and delivery,
// and the built-in Echo contact.

#include <sodium.h>

#include <ctime>

#include <arpa/inet.h>

#include "platform/CodePage.h"
#include "protocol/ListPackets.h"
#include "protocol/RawPacket.h"
#include "server/ServerConn.h"
#include "server/ServerPackets.h"

namespace zv::server {

namespace {

using TTLVs = TTLVList;

// The text of a channel-1 message body (TLV 2), as UTF-8 when it came as UCS-2 or Latin-1
// (today's servers store it so), as it came otherwise.
bool Channel1Text(const std::string& Body, std::string& Text) {
  TTLVs parts;
  if (!ReadTLVs(Body, 0, parts)) return false;
  const std::string* fragment = FindTLV(parts, 0x0101);
  if (!fragment || fragment->size() < 4) return false;
  std::uint16_t charset = GetBE16(*fragment, 0);
  std::string raw = fragment->substr(4);
  if (charset == 2)
    Text = UTF16BEToUTF8(raw);
  else if (charset == 3)
    Text = Latin1ToUTF8(raw);
  else
    Text = raw;
  return true;
}

}  // namespace

bool TServer::Ignores(std::uint32_t Owner, std::uint32_t Other) {
  if (TConn* c = Online(Owner)) return c->ListIgnore.count(Other) > 0;
  for (const TListItem& item : Store->Items(Owner))
    if (item.Type == SSL_IGNORE && TextToUIN(item.Name) == Other) return true;
  return false;
}

TOfflineLimits TServer::OfflineLimits() const {
  return TOfflineLimits{Limits.OfflineMessages, Limits.OfflineBytes,
                        Limits.OfflineMessagesPerSender, Limits.OfflineBytesPerSender};
}

// A notice of the list service (authorization, "you were added") as a classic message: to the
// recipient now, or kept for its next sign-on within the store's limits.
void TServer::StoreOrDeliverClassic(std::uint32_t From, std::uint32_t To, std::uint16_t TypeWord,
                                    const std::string& Text) {
  if (TConn* c = Online(To)) {
    std::string cookie(8, '\0');
    randombytes_buf(cookie.data(), cookie.size());
    std::string value = LE32(From) + LE16(TypeWord) + TextZ(Text);
    std::string snac =
        Snac(0x04, 0x07, cookie + BE16(4) + UserInfo(std::to_string(From)) + TLV(5, value));
    if (snac.size() <= MaxFrameData && Queued(*c) <= Limits.RelayRoom) SendSnac(*c, snac);
    return;
  }
  if (Text.size() > MaxOfflineText || !Store->Exists(To)) return;
  TOfflineMessage m{From, Now(), TypeWord, Text};
  TOfflineLimits limits = OfflineLimits();
  Writer->Post([To, m, limits](
                   TStorage& S) { return S.StoreOffline(To, m, limits) == TStoreResult::Stored; },
               nullptr);
}

namespace {

// A rendezvous proposal (channel 2, status 0) gets the proposer's address as the server sees it,
// TLV 0x0004 among the proposal's own (one the client put there gives way): today's clients try
// a direct connection to the proposer only when it is there. Anything else goes as it came.
std::string WithProposerAddress(const std::string& Rendezvous, std::uint32_t Address) {
  constexpr std::size_t Head = 2 + 8 + 16;  // status, cookie, capability
  if (Rendezvous.size() < Head || GetBE16(Rendezvous, 0) != 0) return Rendezvous;
  TTLVs inner;
  if (!ReadTLVs(Rendezvous, Head, inner)) return Rendezvous;
  std::string out = Rendezvous.substr(0, Head);
  for (const auto& [type, value] : inner)
    if (type != 0x0004) out += TLV(type, value);
  return out + TLV(0x0004, BE32(Address));
}

}  // namespace

// A message to another user. The recipient's lists decide what the sender may learn: to one who
// hides from the sender, the recipient is as one who is offline (a message the server would
// keep is handed over at once, anything else is refused as to an offline user). A recipient
// with too much waiting gets no more for now, and the sender is told; nothing too long for a
// frame is relayed.
void TServer::RelayMessage(TConn& C, const std::string& Data, std::uint32_t RequestId) {
  if (Data.size() < 11) return;
  std::string cookieAndChannel = Data.substr(0, 10);
  std::uint16_t channel = GetBE16(Data, 8);
  std::size_t uinLen = static_cast<unsigned char>(Data[10]);
  if (11 + uinLen > Data.size()) return;
  std::string toText = Data.substr(11, uinLen);
  std::uint32_t to = TextToUIN(toText);
  TTLVs tlvs;
  if (!ReadTLVs(Data, 11 + uinLen, tlvs)) return;  // refused: a TLV runs past the end
  bool wantAck = FindTLV(tlvs, 0x03) != nullptr;
  bool store = FindTLV(tlvs, 0x06) != nullptr && (channel == 1 || channel == 4);
  auto ack = [this, wantAck, cookieAndChannel, toText](TConn& To) {
    if (wantAck) SendSnac(To, ServerAck(cookieAndChannel, toText));
  };
  if (channel != 1 && channel != 2 && channel != 4) return;
  if (to == EchoUIN) {
    ack(C);
    EchoMessage(C, channel, Data.substr(11 + uinLen));
    return;
  }
  if (to == 0) return;
  if (Ignores(to, C.UIN)) {
    // Answered as for one who is offline, so that nobody learns who ignores them: a message
    // that would be kept is acknowledged (and dropped), any other is refused.
    if (store && Store->Exists(to))
      ack(C);
    else
      SendError(C, 0x04, ErrNotLoggedIn, RequestId);
    return;
  }
  TConn* target = Online(to);
  bool seen = target && MaySee(*target, C);
  if (target && (seen || store)) {
    std::string out = cookieAndChannel + OnlineInfo(C, ShowsAddress(C, to));
    for (const auto& [type, value] : tlvs) {
      if (type == 0x03 || type == 0x06) continue;
      out += channel == 2 && type == 0x05 ? TLV(type, WithProposerAddress(value, ntohl(C.PeerAddr)))
                                          : TLV(type, value);
    }
    std::string snac = Snac(0x04, 0x07, out);
    // A rendezvous: its two parties may meet at the proxy.
    if (channel == 2)
      if (const std::string* rv = FindTLV(tlvs, 0x05); rv && rv->size() >= 10)
        Gate.Proposed(rv->substr(2, 8), C.UIN, to);
    if (snac.size() > MaxFrameData) {
      SendError(C, 0x04, ErrTooBig, RequestId);
      return;
    }
    if (Queued(*target) <= Limits.RelayRoom) {
      SendSnac(*target, snac);
      ack(C);
      return;
    }
    if (seen) {  // a slow reader: the sender hears of it, the reader keeps its session
      SendError(C, 0x04, ErrRateToClient, RequestId);
      return;
    }
    // One who hides and is slow: kept, as for one who is offline.
  }
  // Not online, as far as the sender may know: channels 1 and 4 are kept when the sender asks
  // for it; the ack follows the commit, so nothing acknowledged is ever lost.
  if (!store || !Store->Exists(to)) {
    SendError(C, 0x04, ErrNotLoggedIn, RequestId);
    return;
  }
  TOfflineMessage m{C.UIN, Now(), 0, {}};
  if (channel == 1) {
    const std::string* body = FindTLV(tlvs, 0x02);
    if (!body || !Channel1Text(*body, m.Text)) return;
    m.TypeWord = 1;
  } else {
    const std::string* value = FindTLV(tlvs, 0x05);
    if (!value || value->size() < 8) return;
    m.TypeWord = GetLE16(*value, 4);
    std::size_t len = GetLE16(*value, 6);
    if (8 + len > value->size()) return;
    m.Text = value->substr(8, len > 0 ? len - 1 : 0);
  }
  if (m.Text.size() > MaxOfflineText) {
    SendError(C, 0x04, ErrTooBig, RequestId);
    return;
  }
  auto result = std::make_shared<TStoreResult>(TStoreResult::Failed);
  TOfflineLimits limits = OfflineLimits();
  Defer(
      C, *Writer,
      [to, m, limits, result](TStorage& S) {
        *result = S.StoreOffline(to, m, limits);
        return *result == TStoreResult::Stored;
      },
      [this, ack, result, RequestId, to](TConn& c, bool Ok) {
        if (Ok) {
          ack(c);
        } else if (*result == TStoreResult::Full) {
          LogLimited("full " + std::to_string(to),
                     "the offline store of " + std::to_string(to) + " is full");
          SendError(c, 0x04, ErrQueueFull, RequestId);
        } else {
          SendError(c, 0x04, ErrUnavailable, RequestId);
        }
      });
}

void TServer::RelayAck(TConn& C, const std::string& Data) {
  if (Data.size() < 11) return;
  std::size_t uinLen = static_cast<unsigned char>(Data[10]);
  if (11 + uinLen > Data.size()) return;
  std::uint32_t to = TextToUIN(Data.substr(11, uinLen));
  if (to == EchoUIN) return;
  TConn* target = Online(to);
  // An answer would tell one the sender hides from that it is online.
  if (!target || !MaySee(C, *target)) return;
  std::string snac = Snac(
      0x04, 0x0B, Data.substr(0, 10) + Text8(std::to_string(C.UIN)) + Data.substr(11 + uinLen));
  if (snac.size() <= MaxFrameData && Queued(*target) <= Limits.RelayRoom) SendSnac(*target, snac);
}

// A typing notification goes to one who may see the sender and does not ignore it, as it came;
// nothing is answered either way.
void TServer::RelayTyping(TConn& C, const std::string& Data) {
  TWireReader in(Data);
  const std::string_view cookieAndChannel = in.Bytes(10);
  const std::uint32_t to = TextToUIN(std::string(in.Text8()));
  const std::uint16_t state = in.BE16();
  if (in.Bad || to == EchoUIN || to == C.UIN) return;
  TConn* target = Online(to);
  if (!target || !MaySee(C, *target) || target->ListIgnore.count(C.UIN)) return;
  if (Queued(*target) > Limits.RelayRoom / 2) return;  // one that reads slowly misses it
  SendSnac(
      *target,
      Snac(0x04, 0x14, std::string(cookieAndChannel) + Text8(std::to_string(C.UIN)) + BE16(state)));
}

void TServer::EchoMessage(TConn& To, std::uint16_t Channel, const std::string& TLVBytes) {
  // What would not fit a frame is not echoed.
  auto reply = [this, &To](const std::string& S) {
    if (S.size() <= MaxFrameData) SendSnac(To, S);
  };
  TTLVs tlvs;
  if (!ReadTLVs(TLVBytes, 0, tlvs)) return;
  std::string cookie(8, '\0');
  randombytes_buf(cookie.data(), cookie.size());
  const std::string echo = std::to_string(EchoUIN);
  if (Channel == 1) {
    const std::string* body = FindTLV(tlvs, 0x02);
    if (body) reply(Snac(0x04, 0x07, cookie + BE16(1) + UserInfo(echo) + TLV(2, *body)));
    return;
  }
  if (Channel == 4) {
    const std::string* value = FindTLV(tlvs, 0x05);
    if (value && value->size() >= 4)
      reply(Snac(0x04, 0x07,
                 cookie + BE16(4) + UserInfo(echo) + TLV(5, LE32(EchoUIN) + value->substr(4))));
    return;
  }
  // Channel 2: answered as a client answers it, with an acknowledgement; a plain text comes
  // back as a message too.
  const std::string* rendezvous = FindTLV(tlvs, 0x05);
  if (!rendezvous || rendezvous->size() < 26 || GetBE16(*rendezvous, 0) != 0) return;
  TTLVs inner;
  if (!ReadTLVs(*rendezvous, 26, inner)) return;
  const std::string* block = FindTLV(inner, 0x2711);
  // The block: two header chunks (45 bytes), type, flags, status, priority, the text.
  if (!block || block->size() < 53) return;
  std::uint8_t type = static_cast<std::uint8_t>((*block)[45]);
  std::string ackData = rendezvous->substr(2, 8) + BE16(2) + Text8(echo) + BE16(3) +
                        block->substr(0, 47) + std::string(4, '\0');
  if ((type & 0xE0) == 0xE0)
    ackData += TextZ(UTF8ToCodePage("Я всегда здесь"));
  else
    ackData += std::string("\x01\x00\x00\x00\x00\x00\x00\xFF\xFF\xFF\x00", 11);
  reply(Snac(0x04, 0x0B, ackData));
  if (type == 1) {
    std::size_t len = GetLE16(*block, 51);
    if (53 + len > block->size() || len < 2) return;
    std::string text = block->substr(53, len - 1);
    // A text named UTF-8 after its colours comes back as UCS-2, any other as it came.
    static const std::string UTF8Named =
        std::string("\x26\0\0\0", 4) + "{0946134E-4C7F-11D1-8222-444553540000}";
    bool utf8 = 53 + len + 8 <= block->size() &&
                block->compare(53 + len + 8, UTF8Named.size(), UTF8Named) == 0;
    std::string fragment = utf8 ? std::string("\x00\x02\x00\x00", 4) + UTF8ToUTF16BE(text)
                                : std::string(4, '\0') + text;
    std::string body = TLV(0x0501, "\x01") + TLV(0x0101, fragment);
    reply(Snac(0x04, 0x07, cookie + BE16(1) + UserInfo(echo) + TLV(2, body)));
  }
}

// Offline messages go in pages; each page is removed when the client acknowledges it, and the
// next follows.
void TServer::SendOfflinePage(TConn& C) {
  std::vector<TOfflineMessage> page =
      Store->Offline(C.UIN, 0, Limits.OfflinePage, Limits.OfflinePageBytes);
  for (const TOfflineMessage& m : page) {
    std::time_t t = static_cast<std::time_t>(m.Time);
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::string data = LE16(C.OfflineSeq) + LE32(m.From) +
                       LE16(static_cast<unsigned>(tm.tm_year + 1900)) +
                       static_cast<char>(tm.tm_mon + 1) + static_cast<char>(tm.tm_mday) +
                       static_cast<char>(tm.tm_hour) + static_cast<char>(tm.tm_min) +
                       LE16(m.TypeWord) + TextZ(m.Text);
    SendSnac(C, MetaReply(C.UIN, 0x41, data));
  }
  C.OfflineUpTo = page.empty() ? 0 : page.back().Id;
  SendSnac(C, MetaReply(C.UIN, 0x42, LE16(C.OfflineSeq) + std::string(1, '\0')));
}

void TServer::OfflineAcknowledged(TConn& C) {
  std::int64_t upTo = C.OfflineUpTo;
  if (upTo == 0) return;  // nothing sent: nothing to remove
  std::uint32_t uin = C.UIN;
  Defer(
      C, *Writer, [uin, upTo](TStorage& S) { return S.DeleteOffline(uin, upTo); },
      [this](TConn& c, bool Ok) {
        if (!Ok) return;  // kept: given again at the next sign-on
        c.OfflineUpTo = 0;
        if (!Store->Offline(c.UIN, 0, 1).empty()) SendOfflinePage(c);
      });
}

}  // namespace zv::server
