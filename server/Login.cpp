// The login service: the classic sign-on with the scrambled password, the MD5 sign-on of
// today's clients, registration, and the redirect with a cookie to the session service.

#include <sodium.h>

#include <arpa/inet.h>

#include "protocol/RawPacket.h"
#include "server/ServerConn.h"
#include "server/ServerPackets.h"

namespace zv::server {

namespace {

constexpr std::uint16_t UnknownUIN = 0x0001;
constexpr std::uint16_t WrongPassword = 0x0005;
constexpr std::uint16_t TooOften = 0x0018;
constexpr int FailuresPerMinute = 10;
const char* const HelpAddress = "https://zorvik.invalid/password";

std::string Find(const std::vector<std::pair<std::uint16_t, std::string>>& TLVs, std::uint16_t Type,
                 bool* Found = nullptr) {
  for (const auto& [t, v] : TLVs)
    if (t == Type) {
      if (Found) *Found = true;
      return v;
    }
  if (Found) *Found = false;
  return {};
}

}  // namespace

bool TServer::TooManyFailures(const TConn& C) {
  auto it = FailuresByAddress.find(C.PeerAddr);
  return it != FailuresByAddress.end() && static_cast<int>(it->second.size()) >= FailuresPerMinute;
}

void TServer::NoteFailure(const TConn& C) { FailuresByAddress[C.PeerAddr].push_back(Now()); }

std::string TServer::IssueCookie(std::uint32_t UIN) {
  std::string cookie(32, '\0');
  randombytes_buf(cookie.data(), cookie.size());
  Cookies[cookie] = TCookie{UIN, Now() + 60};
  return cookie;
}

std::string TServer::Redirect(const TConn& C, std::uint32_t UIN) {
  char host[INET_ADDRSTRLEN] = "127.0.0.1";
  if (C.LocalAddr != 0) {
    in_addr a{};
    a.s_addr = C.LocalAddr;
    inet_ntop(AF_INET, &a, host, sizeof host);
  }
  return TLV(1, std::to_string(UIN)) + TLV(5, std::string(host) + ":" + std::to_string(FPort)) +
         TLV(6, IssueCookie(UIN));
}

void TServer::HandleSignOnFrame(TConn& C, const std::string& Data) {
  if (GetBE32(Data, 0) != 1) {
    Close(C, "bad sign-on frame");
    return;
  }
  std::vector<std::pair<std::uint16_t, std::string>> tlvs;
  if (!ReadTLVs(Data, 4, tlvs)) {
    Close(C, "bad sign-on frame");
    return;
  }
  bool hasCookie = false;
  std::string cookie = Find(tlvs, 6, &hasCookie);
  if (hasCookie) {  // the session service: the cookie of a redirect
    auto it = Cookies.find(cookie);
    if (it == Cookies.end() || C.Stage != TConn::TStage::Login) {
      Close(C, "unknown cookie");
      return;
    }
    std::uint32_t uin = it->second.UIN;
    Cookies.erase(it);  // good for one session
    StartSession(C, uin);
    return;
  }
  bool hasUIN = false;
  std::string uinText = Find(tlvs, 1, &hasUIN);
  if (!hasUIN) return;  // a hello before registration or the MD5 sign-on
  std::uint32_t uin = TextToUIN(uinText);
  std::string refusal;
  if (TooManyFailures(C)) {
    refusal = TLV(1, uinText) + TLV(4, HelpAddress) + TLV(8, BE16(TooOften));
    LogLine("refused " + uinText + ": too many failed sign-ons");
  } else if (uin == 0 || uin == EchoUIN || !Store->Exists(uin)) {
    NoteFailure(C);
    refusal = TLV(1, uinText) + TLV(4, HelpAddress) + TLV(8, BE16(UnknownUIN));
    LogLine("refused " + uinText + ": no such account");
  } else {
    // The scrambling is its own inverse: the same table gives the password back. The slow
    // hash is checked off the loop; the answer follows in PasswordsChecked.
    Checker->Check(C.Id, uin, ScramblePassword(Find(tlvs, 2)));
    return;
  }
  SendFrame(C, 4, refusal);
}

void TServer::PasswordsChecked() {
  for (const TPasswordChecker::TResult& r : Checker->TakeResults()) {
    auto it = Conns.find(r.Conn);
    if (it == Conns.end() || it->second->Closing) continue;
    TConn& c = *it->second;
    std::string uinText = std::to_string(r.UIN);
    if (r.Ok) {
      SendFrame(c, 4, Redirect(c, r.UIN));
    } else {
      NoteFailure(c);
      LogLine("refused " + uinText + ": wrong password");
      SendFrame(c, 4, TLV(1, uinText) + TLV(4, HelpAddress) + TLV(8, BE16(WrongPassword)));
    }
  }
}

void TServer::HandleLoginSnac(TConn& C, std::uint16_t SubType, const std::string& Data) {
  std::vector<std::pair<std::uint16_t, std::string>> tlvs;
  if (!ReadTLVs(Data, 0, tlvs)) {
    Close(C, "bad login SNAC");
    return;
  }
  switch (SubType) {
    case 0x06: {  // the key for the MD5 sign-on
      C.MD5Key = std::to_string(randombytes_uniform(900000000) + 100000000);
      SendSnac(C, Snac(0x17, 0x07, BE16(static_cast<unsigned>(C.MD5Key.size())) + C.MD5Key));
      break;
    }
    case 0x02: {  // the MD5 sign-on
      std::string uinText = Find(tlvs, 1);
      std::uint32_t uin = TextToUIN(uinText);
      std::uint16_t code = 0;
      bool md5OfPassword = false;
      Find(tlvs, 0x4C, &md5OfPassword);
      if (TooManyFailures(C)) {
        code = TooOften;
      } else if (uin == 0 || uin == EchoUIN || !Store->Exists(uin)) {
        code = UnknownUIN;
      } else if (C.MD5Key.empty() || !md5OfPassword ||
                 !Store->CheckMD5Login(uin, C.MD5Key, Find(tlvs, 0x25))) {
        // Only the form that hashes the MD5 of the password can be checked: the password
        // itself is not kept.
        code = WrongPassword;
      }
      C.MD5Key.clear();  // one attempt per key
      if (code != 0) {
        if (code != TooOften) NoteFailure(C);
        LogLine("refused " + uinText + " (MD5 sign-on): code " + std::to_string(code));
        SendSnac(C, Snac(0x17, 0x03, TLV(1, uinText) + TLV(4, HelpAddress) + TLV(8, BE16(code))));
      } else {
        SendSnac(C, Snac(0x17, 0x03, Redirect(C, uin)));
      }
      break;
    }
    case 0x04: {  // registration of a new UIN
      std::string value = Find(tlvs, 1);
      std::uint32_t uin = 0;
      if (Options.AllowRegistration && value.size() >= 42) {
        std::size_t len = GetLE16(value, 40);
        if (len >= 2 && 42 + len <= value.size()) {
          std::string password = value.substr(42, len - 1);
          if (!password.empty()) uin = Store->RegisterUser(password);
        }
      }
      if (uin == 0) {
        LogLine("refused a registration");
        SendSnac(C, Snac(0x17, 0x01, BE16(0x0E)));
      } else {
        LogLine("registered " + std::to_string(uin));
        SendSnac(C, Snac(0x17, 0x05, TLV(1, std::string(42, '\0') + LE32(uin) + LE32(0))));
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace zv::server
