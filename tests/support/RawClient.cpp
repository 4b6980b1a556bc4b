/*
 * Speaks the client side of the protocol over a TPeer, one frame at a time. Outgoing data is
 * wrapped in numbered frames and sent as bytes; incoming bytes gather in the peer's Received
 * buffer, from which Next cuts whole frames and WaitFrame picks the one wanted. SignOn and
 * StartSession build the two stages of a session on these, each on a fresh connection, with the
 * cookie from the first passed to the second. RawSession runs both.
 */
#include "tests/support/RawClient.h"

#include <poll.h>

#include "protocol/RawPacket.h"
#include "server/ServerPackets.h"
#include "tests/support/Wait.h"

namespace zv::test {

using namespace server;

namespace {
// Big-endian, and 0 when fewer than two bytes are left: 01 0F gives 0x010F. A frame too short for
// a SNAC header thus reads as family or subtype 0.
std::uint16_t Be16(const std::string& S, std::size_t Pos) {
  if (Pos + 2 > S.size()) return 0;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(S[Pos]) << 8 |
                                    static_cast<unsigned char>(S[Pos + 1]));
}
}  // namespace

std::uint16_t TRawClient::TFrame::Family() const { return Be16(Data, 0); }
std::uint16_t TRawClient::TFrame::SubType() const { return Be16(Data, 2); }

// Each entry is a type word, a length word and the value. For 00 08 00 02 00 18 at Pos 0 the type
// is 8, the length 2 and the value 00 18; the next entry would start at 6. A length that runs past
// the end stops the search. Found tells an empty value from a missing one.
std::string TLVValue(const std::string& Data, std::size_t Pos, std::uint16_t Type, bool* Found) {
  while (Pos + 4 <= Data.size()) {
    std::uint16_t t = Be16(Data, Pos);
    std::size_t len = Be16(Data, Pos + 2);
    if (Pos + 4 + len > Data.size()) break;
    if (t == Type) {
      if (Found) *Found = true;
      return Data.substr(Pos + 4, len);
    }
    Pos += 4 + len;
  }
  if (Found) *Found = false;
  return {};
}

TRawClient::TRawClient(std::uint16_t Port, const char* From, int ReceiveBuffer) {
  int fd = ConnectLoopback(Port, ReceiveBuffer, From);
  if (fd >= 0) Peer = std::make_unique<TPeer>(fd);
}

// Building a frame uses up a sequence number even if it is not sent, so frames made ahead should
// go out in the order they were built. Seq wraps from 65535 to 0.
std::string TRawClient::Frame(std::uint8_t Channel, const std::string& Data) {
  return server::Frame(Channel, Seq++, Data);
}

std::string TRawClient::SnacFrame(std::uint16_t Family, std::uint16_t SubType,
                                  const std::string& Data, std::uint32_t RequestId) {
  // RequestId 0 stands for the next number of this client's own count.
  return Frame(2, Snac(Family, SubType, Data, RequestId ? RequestId : RequestIds++));
}

bool TRawClient::SendBytes(const std::string& Bytes) { return Peer && Peer->Send(Bytes); }

std::optional<TRawClient::TFrame> TRawClient::Next(std::chrono::milliseconds Deadline) {
  if (!Peer) return std::nullopt;
  // The header takes 6 bytes, with the data length at offset 4: a length of 10 needs 16 bytes in
  // the buffer.
  auto whole = [&] {
    std::string& in = Peer->Received;
    return in.size() >= 6 && in.size() >= 6u + Be16(in, 4);
  };
  WaitFor(
      [&] {
        bool open = Peer->Poll();
        return whole() || !open;
      },
      Deadline);
  // Judged by the buffer and not by the connection, so frames that arrived before the server
  // closed are still handed out one by one.
  if (!whole()) return std::nullopt;
  std::string& in = Peer->Received;
  std::size_t len = Be16(in, 4);
  TFrame f{static_cast<std::uint8_t>(in[1]), in.substr(6, len)};
  // Poll may have read several frames at once; the rest stays for the next call.
  in.erase(0, 6 + len);
  return f;
}

std::optional<TRawClient::TFrame> TRawClient::WaitFrame(std::uint8_t Channel, std::uint16_t Family,
                                                        std::uint16_t SubType,
                                                        std::chrono::milliseconds Deadline) {
  auto until = std::chrono::steady_clock::now() + Deadline;
  for (;;) {
    // The deadline covers the whole search: each call to Next gets just the time that is left,
    // however many frames are skipped.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto f = Next(left);
    if (!f) return std::nullopt;
    if (f->Channel == Channel &&
        (Channel != 2 || (f->Family() == Family && f->SubType() == SubType)))
      return f;
    Skipped.push_back(std::move(*f));
  }
}

bool TRawClient::WaitClosed(std::chrono::milliseconds Deadline) {
  if (!Peer) return true;
  return WaitFor(
      [&] {
        bool open = Peer->Poll();
        Peer->Received.clear();
        return !open;
      },
      Deadline);
}

bool TRawClient::WaitReset(std::chrono::milliseconds Deadline) {
  if (!Peer) return true;
  return WaitFor(
      [&] {
        // No events are asked for, since poll() reports POLLERR and POLLHUP regardless. Unread
        // data therefore does not wake it, and the receive buffer stays full.
        pollfd p{Peer->Fd(), 0, 0};
        return poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP));
      },
      Deadline);
}

// Needs a fresh connection, as it first waits for the server's opening frame on channel 1. The
// answer comes on channel 4, with the cookie in TLV 6 or the refusal code in TLV 8.
std::string TRawClient::SignOn(std::uint32_t UIN, const std::string& Password,
                               std::uint16_t* Code) {
  if (Code) *Code = 0;
  if (!WaitFrame(1)) return {};
  Send(1, BE32(1) + TLV(1, std::to_string(UIN)) + TLV(2, ScramblePassword(Password)));
  auto reply = WaitFrame(4);
  if (!reply) return {};
  bool found = false;
  std::string cookie = TLVValue(reply->Data, 0, 6, &found);
  if (!found && Code) *Code = Be16(TLVValue(reply->Data, 0, 8), 0);
  return cookie;
}

bool TRawClient::StartSession(const std::string& Cookie, const std::vector<std::uint32_t>& Contacts,
                              std::uint32_t Status) {
  if (!WaitFrame(1)) return false;
  Send(1, BE32(1) + TLV(6, Cookie));
  if (!WaitFrame(2, 0x01, 0x03)) return false;
  std::string list;
  for (std::uint32_t c : Contacts) list += Text8(std::to_string(c));
  if (!list.empty()) SendSnac(0x03, 0x04, list);
  SendSnac(0x01, 0x1E, TLV(6, BE32(Status)));
  SendSnac(0x01, 0x02, "");
  // The round trip comes last, so the contacts, status and ready frames are handled before true is
  // returned.
  return Sync();
}

// Other frames that arrive ahead of the answer end up in Skipped, where tests can still look at
// them.
bool TRawClient::Sync() {
  SendSnac(0x01, 0x0E, "");
  return WaitFrame(2, 0x01, 0x0F).has_value();
}

std::unique_ptr<TRawClient> RawSession(std::uint16_t Port, std::uint32_t UIN,
                                       const std::string& Password,
                                       const std::vector<std::uint32_t>& Contacts, const char* From,
                                       int ReceiveBuffer) {
  // The temporary client closes its connection at the end of this statement, before the session
  // connection opens. ReceiveBuffer applies to the session alone.
  std::string cookie = TRawClient(Port, From).SignOn(UIN, Password);
  if (cookie.empty()) return nullptr;
  auto session = std::make_unique<TRawClient>(Port, From, ReceiveBuffer);
  if (!session->StartSession(cookie, Contacts)) return nullptr;
  return session;
}

}  // namespace zv::test
