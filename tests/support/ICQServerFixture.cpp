/*
 * Plays the two servers that a client meets when it signs on. The Login handler answers a
 * registration, or a sign-on in the way Mode selects; a successful redirect names the port of BOS
 * and hands out Cookie. The BOS handler accepts a connection that brings this cookie back and
 * answers the set-up requests that follow. The static builders make payloads which a test sends on
 * its own. AccountsMutex guards the accounts and the scripted reply, which tests set while the
 * handlers may be running.
 */
#include "tests/support/ICQServerFixture.h"

#include "protocol/RawPacket.h"
#include "server/ServerPackets.h"

namespace zv::test {

namespace {
// The TLVs of a channel-1 sign-on frame, after the protocol version.
std::map<std::uint16_t, std::string> SignOnTLVs(const std::string& Frame) {
  std::map<std::uint16_t, std::string> tlvs;
  // Skips the 6-byte FLAP header and the 4-byte protocol version.
  size_t pos = 10;
  while (pos + 4 <= Frame.size()) {
    std::uint16_t type = static_cast<std::uint16_t>(static_cast<unsigned char>(Frame[pos]) << 8 |
                                                    static_cast<unsigned char>(Frame[pos + 1]));
    size_t len = static_cast<unsigned char>(Frame[pos + 2]) << 8 |
                 static_cast<unsigned char>(Frame[pos + 3]);
    // A length that runs past the end gives a shortened value and ends the loop. When a type
    // repeats, the last one wins. A 3-byte value at position 10 moves the next read to 17.
    tlvs[type] = Frame.substr(pos + 4, len);
    pos += 4 + len;
  }
  return tlvs;
}
}  // namespace

// The server's own builders: one copy of every server frame.
std::string TICQServerFixture::BE16(unsigned V) { return zv::BE16(V); }
std::string TICQServerFixture::BE32(std::uint32_t V) { return zv::BE32(V); }
std::string TICQServerFixture::LE16(unsigned V) { return zv::LE16(V); }
std::string TICQServerFixture::LE32(std::uint32_t V) { return zv::LE32(V); }
std::string TICQServerFixture::Text8(const std::string& S) { return zv::Text8(S); }
std::string TICQServerFixture::TextZ(const std::string& S) { return zv::TextZ(S); }
std::string TICQServerFixture::Text32LE(const std::string& S) { return zv::Text32LE(S); }
std::string TICQServerFixture::TLV(std::uint16_t Type, const std::string& Value) {
  return zv::TLV(Type, Value);
}
std::string TICQServerFixture::Snac(std::uint16_t Family, std::uint16_t SubType,
                                    const std::string& Data, std::uint32_t RequestId) {
  return server::Snac(Family, SubType, Data, RequestId);
}

bool TICQServerFixture::IsSnac(const std::string& Frame, std::uint16_t Family,
                               std::uint16_t SubType) {
  // Channel 2 carries SNACs. The 16 bytes are the 6-byte FLAP header and the 10-byte SNAC header,
  // whose first four bytes are family and subtype.
  return Frame.size() >= 16 && Frame[1] == 2 && Frame.substr(6, 4) == BE16(Family) + BE16(SubType);
}

std::string TICQServerFixture::SnacData(const std::string& Frame) {
  // Drops both headers, with the SNAC flags and request id; a frame too short for them gives an
  // empty string.
  return Frame.size() >= 16 ? Frame.substr(16) : std::string();
}

TICQServerFixture::TICQServerFixture() {
  Login.SetOnFrame([this](int Conn, const std::string& Frame) { OnLogin(Conn, Frame); });
  BOS.SetOnFrame([this](int Conn, const std::string& Frame) { OnBOS(Conn, Frame); });
}

void TICQServerFixture::AddAccount(std::uint32_t UIN, const std::string& Password) {
  std::lock_guard<std::mutex> lock(AccountsMutex);
  Accounts[UIN] = Password;
}

void TICQServerFixture::SetScriptedReply(const std::string& TLVs) {
  std::lock_guard<std::mutex> lock(AccountsMutex);
  ScriptedReply = TLVs;
}

void TICQServerFixture::OnLogin(int Conn, const std::string& Frame) {
  if (IsSnac(Frame, 0x17, 0x04)) {  // registration
    if (RegistrationRefused) {
      Login.SendRaw(TFlapServer::Frame(2, Seq++, Snac(0x17, 0x01, "")), Conn);
    } else {
      // The new UIN is little-endian, unlike the word before it, and sits at offset 46: 2 + 44.
      std::string data = BE16(1) + std::string(44, '\0') + LE32(NextNewUIN);
      Login.SendRaw(TFlapServer::Frame(2, Seq++, Snac(0x17, 0x05, data)), Conn);
    }
    return;
  }
  // From here on only a channel-1 frame long enough to hold the protocol version counts.
  if (Frame.size() < 10 || Frame[1] != 1) return;
  auto tlvs = SignOnTLVs(Frame);
  if (!tlvs.count(1)) return;  // the hello before a registration
  const std::string uin = tlvs[1];
  std::string reply;
  switch (Mode.load()) {
    case TLoginMode::Silent:
      return;
    // Sends the test's TLVs as they are, without adding the UIN.
    case TLoginMode::Scripted: {
      std::lock_guard<std::mutex> lock(AccountsMutex);
      reply = ScriptedReply;
      break;
    }
    case TLoginMode::TooOften:
      // An error code in TLV 8 takes the place of the address and cookie.
      reply = TLV(1, uin) + TLV(8, BE16(0x18));
      break;
    case TLoginMode::Malformed:
      // The UIN goes under type 2, so the reply lacks the TLV 1 that the other built-in replies
      // have.
      reply = TLV(2, uin);
      break;
    case TLoginMode::NoPort:
      // A redirect whose address has no ":port" part, though the cookie is there.
      reply = TLV(1, uin) + TLV(5, "127.0.0.1") + TLV(6, Cookie);
      break;
    case TLoginMode::BadPassword:
      reply = TLV(1, uin) + TLV(4, "http://www.icq.com/password");
      break;
    case TLoginMode::Redirect: {
      std::lock_guard<std::mutex> lock(AccountsMutex);
      // The leading "0" keeps stoul from throwing when the client's UIN is empty or not a number;
      // such a value becomes 0. The base is ten, so "0123" is still 123.
      auto it = Accounts.find(static_cast<std::uint32_t>(std::stoul("0" + uin)));
      // The client sends its password scrambled, so the stored one is scrambled the same way
      // before comparing. An unknown UIN and a wrong password get the same reply.
      bool good = it != Accounts.end() && ScramblePassword(it->second) == tlvs[2];
      reply = good
                  ? TLV(1, uin) + TLV(5, "127.0.0.1:" + std::to_string(BOS.Port())) + TLV(6, Cookie)
                  : TLV(1, uin) + TLV(4, "http://www.icq.com/password");
      break;
    }
  }
  // Every mode that builds a reply ends here, on channel 4. The connection is left open on this
  // side.
  Login.SendRaw(TFlapServer::Frame(4, Seq++, reply), Conn);
}

void TICQServerFixture::OnBOS(int Conn, const std::string& Frame) {
  // With this off nothing is answered here, and the test has to send each BOS frame itself.
  if (!AutoSetUp) return;
  auto send = [&](const std::string& Payload) {
    BOS.SendRaw(TFlapServer::Frame(2, Seq++, Payload), Conn);
  };
  if (Frame.size() >= 10 && Frame[1] == 1) {
    // The cookie from the redirect must come back in TLV 6. A wrong one closes the connection; a
    // hello without any gets no answer, as it may be just the client's greeting.
    auto tlvs = SignOnTLVs(Frame);
    if (tlvs.count(6) && tlvs[6] == Cookie)
      send(Snac(0x01, 0x03, BE16(1) + BE16(2) + BE16(3) + BE16(4) + BE16(0x13) + BE16(0x15)));
    else if (tlvs.count(6))
      BOS.Close(Conn);
    return;
  }
  // This request gets two frames, the second without being asked for. Requests not listed here are
  // left unanswered.
  if (IsSnac(Frame, 0x01, 0x17)) {
    send(Snac(0x01, 0x18, ""));
    send(Snac(0x01, 0x13, BE16(4) + TLV(0x0B, "welcome")));
  } else if (IsSnac(Frame, 0x01, 0x06)) {
    send(Snac(0x01, 0x07, BE16(1) + BE16(1) + std::string(33, '\0')));
  } else if (IsSnac(Frame, 0x09, 0x02)) {
    send(Snac(0x09, 0x03, TLV(1, BE16(200)) + TLV(2, BE16(200))));
  }
}

// Count is written as given and not derived from TLVs, so a test can make the two disagree.
std::string TICQServerFixture::UserOnline(const std::string& UIN, const std::string& TLVs,
                                          int Count) {
  // The TLVs as the test gives them, whatever they hold.
  return server::UserOnline(Text8(UIN) + BE16(0) + BE16(static_cast<unsigned>(Count)) + TLVs);
}

std::string TICQServerFixture::UserOffline(const std::string& UIN) {
  return server::UserOffline(UIN);
}

std::string TICQServerFixture::Channel1Message(const std::string& From, const std::string& Text) {
  // The text follows four zero bytes inside TLV 0x0101, which is itself nested in TLV 2 of the
  // message.
  std::string body = TLV(0x0501, "\x01") + TLV(0x0101, std::string(4, '\0') + Text);
  return Snac(0x04, 0x07,
              BE32(0) + BE32(1) + BE16(1) + Text8(From) + BE16(0) + BE16(1) + TLV(6, BE32(0)) +
                  TLV(2, body));
}

std::string TICQServerFixture::Channel2Message(const std::string& From, std::uint16_t Seq,
                                               std::uint8_t Type, const std::string& Body,
                                               std::uint32_t Cookie1, std::uint16_t Cookie2) {
  // Literals with zero bytes need an explicit length, or the string would stop at the first zero.
  // Seq appears twice, at offsets 27 and 31, and Type lands at offset 45, right before Body.
  std::string block = std::string("\x1B\x00\x08\x00", 4) + std::string(16, '\0') + BE16(0) +
                      "\x03" + BE32(0) + BE16(Seq) + std::string("\x0E\x00", 2) + BE16(Seq) +
                      std::string(12, '\0') + std::string(1, static_cast<char>(Type)) + Body;
  // These eight bytes open the message and come again after the first word of the rendezvous
  // block, so both places name the same message.
  std::string cookie = BE32(Cookie1) + BE16(Cookie2) + BE16(0);
  std::string rendezvous = BE16(0) + cookie + std::string(16, '\x09') + TLV(0x0A, BE16(1)) +
                           TLV(0x0F, "") + TLV(0x2711, block);
  return Snac(
      0x04, 0x07,
      cookie + BE16(2) + Text8(From) + BE16(0) + BE16(1) + TLV(6, BE32(0)) + TLV(5, rendezvous));
}

std::string TICQServerFixture::Channel4Message(const std::string& From, std::uint16_t TypeWord,
                                               const std::string& Text, const std::string& Extra) {
  // The value inside TLV 5 is little-endian, while the SNAC fields around it are big-endian. Extra
  // follows the text unchanged, for types that need more data.
  std::string value = LE32(1234) + LE16(TypeWord) + TextZ(Text) + Extra;
  return Snac(0x04, 0x07,
              BE32(0) + BE32(2) + BE16(4) + Text8(From) + BE16(0) + BE16(0) + TLV(5, value));
}

std::string TICQServerFixture::PeerAck(const std::string& From, std::uint16_t Id,
                                       std::uint8_t MsgType, std::uint8_t Status,
                                       const std::string& Text) {
  // Zeros fill the 45 bytes that come before the type byte in a Channel2Message block, so MsgType
  // has the same offset in both. Id takes bytes 4 and 5 of the cookie, where Channel2Message puts
  // Cookie2.
  std::string echoed = std::string(45, '\0');
  return Snac(0x04, 0x0B,
              BE32(0) + BE16(Id) + BE16(0) + BE16(2) + Text8(From) + BE16(3) + echoed +
                  std::string(1, static_cast<char>(MsgType)) + std::string(1, '\0') +
                  std::string(1, static_cast<char>(Status)) + std::string(3, '\0') + TextZ(Text));
}

std::string TICQServerFixture::ServerAck(const std::string& From, std::uint16_t Id) {
  // Here Id is in the last two bytes of the eight-byte cookie, not in bytes 4 and 5 as in PeerAck.
  return server::ServerAck(BE32(0) + BE16(0) + BE16(Id) + BE16(1), From);
}

std::string TICQServerFixture::MetaReply(std::uint32_t OwnUIN, std::uint16_t Command,
                                         const std::string& Data) {
  return server::MetaReply(OwnUIN, Command, Data);
}

// Seq is the caller's value, not the counter that numbers the fixture's own frames.
std::string TICQServerFixture::InfoReply(std::uint32_t OwnUIN, std::uint16_t Seq,
                                         std::uint16_t SubType, const std::string& Data) {
  return server::InfoReply(OwnUIN, Seq, SubType, Data);
}

}  // namespace zv::test
