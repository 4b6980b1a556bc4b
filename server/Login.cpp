// The login service: the classic sign-on with the scrambled password, the MD5 sign-on of
// today's clients, registration, and the redirect with a cookie to the session service.
//
// Guessing is bounded: one sign-on per login connection, which closes after a refusal; a check
// counts as a failure of its address from the moment it is queued, until it succeeds; an address
// with too many failures a minute, or too many checks waiting, is told "too often"; an account
// with many failures lets each address that failed on it only a couple more tries for a quarter
// of an hour, while addresses that never failed (its owner's, as a rule) still sign on.

#include <sodium.h>

#include <arpa/inet.h>

#include "protocol/RawPacket.h"
#include "server/ServerConn.h"
#include "server/ServerPackets.h"

namespace zv::server {

namespace {

constexpr std::uint16_t UnknownUIN = 0x0001;
constexpr std::uint16_t Unavailable = 0x0002;  // service temporarily unavailable
constexpr std::uint16_t OtherError = 0x0003;   // a form of sign-on this server does not serve
constexpr std::uint16_t WrongPassword = 0x0005;
constexpr std::uint16_t TooOften = 0x0018;
constexpr std::int64_t AccountWindow = 900;  // seconds an account's failures count
constexpr std::size_t TriesInBackoff = 2;    // failures an address may have during a backoff
constexpr std::size_t KeptAccountFailures = 64;
const char* const HelpAddress = "https://zorvik.invalid/password";

using TTLVs = TTLVList;

// The value of the first TLV of Type ("" when there is none; Found says which).
std::string TLVText(const TTLVs& T, std::uint16_t Type, bool* Found = nullptr) {
  const std::string* v = FindTLV(T, Type);
  if (Found) *Found = v != nullptr;
  return v ? *v : std::string();
}

// The UIN as it may be logged: the number when it is one, the printable text otherwise.
std::string LoggedUIN(const std::string& Text) {
  std::uint32_t uin = StrictUIN(Text);
  return uin ? std::to_string(uin) : "\"" + Printable(Text) + "\"";
}

}  // namespace

// 0 when the sign-on may go on, otherwise the code it is refused with.
std::uint16_t TServer::SignOnGate(const TConn& C, std::uint32_t UIN) {
  auto it = Addresses.find(C.PeerAddr);
  if (it != Addresses.end()) {
    const TAddress& a = it->second;
    std::int64_t now = Now();
    std::size_t recent = 0;
    for (std::int64_t t : a.Failures) recent += t >= now - 60;
    if (recent >= Limits.FailuresPerAddress) return TooOften;
    if (a.Checks >= Limits.PendingChecksPerAddress) return TooOften;
    // Fair shares: once the queue is half full, an address waits for its check in flight
    // before it queues another.
    if (a.Checks > 0 && PendingChecks * 2 >= Limits.PendingChecks) return Unavailable;
  }
  if (PendingChecks >= Limits.PendingChecks) return Unavailable;
  // One check of an account at a time, and a bounded number of sign-ons of it a minute: one
  // account's sign-ons, right or wrong, cannot fill the queue.
  if (AccountChecks.count(UIN)) return TooOften;
  if (auto ok = AccountSignOns.find(UIN); ok != AccountSignOns.end() &&
                                          ok->second.Since >= Now() - 60 &&
                                          ok->second.Count >= Limits.SignOnsPerAccount)
    return TooOften;
  auto acc = AccountFailures.find(UIN);
  if (acc != AccountFailures.end()) {
    std::int64_t now = Now();
    std::size_t all = 0, mine = 0;
    for (const auto& [t, addr] : acc->second)
      if (t >= now - AccountWindow) {
        ++all;
        mine += addr == C.PeerAddr;
      }
    if (all >= Limits.AccountFailures && mine >= TriesInBackoff) return TooOften;
  }
  return 0;
}

void TServer::NoteFailure(std::uint32_t Addr, std::uint32_t UIN) {
  Address(Addr).Failures.push_back(Now());
  if (UIN != 0) NoteAccountFailure(UIN, Addr);
}

void TServer::NoteAccountFailure(std::uint32_t UIN, std::uint32_t Addr) {
  auto& q = AccountFailures[UIN];
  q.emplace_back(Now(), Addr);
  if (q.size() > KeptAccountFailures) q.pop_front();
}

void TServer::RefuseSignOn(TConn& C, const std::string& UINText, std::uint16_t Code, bool AsSnac,
                           const std::string& Why) {
  LogLimited("refused " + Dotted(C.PeerAddr) + " " + std::to_string(Code),
             "refused " + LoggedUIN(UINText) + " from " + Dotted(C.PeerAddr) + ": " + Why);
  std::string tlvs = TLV(1, UINText) + TLV(4, HelpAddress) + TLV(8, BE16(Code));
  if (AsSnac)
    SendSnac(C, Snac(0x17, 0x03, tlvs));
  else
    SendFrame(C, 4, tlvs);
  Finish(C);  // one sign-on per login connection
}

void TServer::NoteSignOn(std::uint32_t UIN) {
  TSignOns& w = AccountSignOns[UIN];
  std::int64_t now = Now();
  if (w.Since < now - 60) w = TSignOns{now, 0};  // a new minute begins
  ++w.Count;
}

std::string TServer::IssueCookie(std::uint32_t UIN, bool Tls) {
  std::string cookie(32, '\0');
  randombytes_buf(cookie.data(), cookie.size());
  Cookies[cookie] = TCookie{UIN, Now() + 60, Tls};
  return cookie;
}

std::string TServer::Redirect(const TConn& C, std::uint32_t UIN) {
  NoteSignOn(UIN);
  // The name the client asked for (the TLS server name it sent), else the configured public
  // name, else the address it reached: a certificate made out to a name stays valid for the hop.
  std::string host = C.Tls && !C.Tls->ServerName().empty() ? C.Tls->ServerName()
                     : !Options.PublicHost.empty()         ? Options.PublicHost
                     : C.LocalAddr                         ? Dotted(C.LocalAddr)
                                                           : "127.0.0.1";
  // A sign-on over TLS goes on over TLS, and its cookie is good on the TLS listener alone.
  bool tls = C.Tls != nullptr;
  return TLV(1, std::to_string(UIN)) + TLV(5, host + ":" + std::to_string(tls ? FTLSPort : FPort)) +
         TLV(6, IssueCookie(UIN, tls));
}

void TServer::HandleSignOnFrame(TConn& C, const std::string& Data) {
  if (GetBE32(Data, 0) != 1) {
    Close(C, "bad sign-on frame");
    return;
  }
  TTLVs tlvs;
  if (!ReadTLVs(Data, 4, tlvs)) {
    Close(C, "bad sign-on frame");
    return;
  }
  if (C.Stage != TConn::TStage::Login) {
    Close(C, "a sign-on frame in a session");
    return;
  }
  bool hasCookie = false;
  std::string cookie = TLVText(tlvs, 6, &hasCookie);
  if (hasCookie) {  // the session service: the cookie of a redirect
    auto it = Cookies.find(cookie);
    if (it == Cookies.end() || C.SignOnTried) {
      Close(C, "unknown cookie");
      return;
    }
    if (it->second.Tls && !C.Tls) {
      // Whoever holds a cookie issued over TLS cannot resume that session in the clear.
      Cookies.erase(it);
      Close(C, "a TLS cookie on a plain connection");
      return;
    }
    std::uint32_t uin = it->second.UIN;
    Cookies.erase(it);  // good for one session
    StartSession(C, uin);
    return;
  }
  bool hasUIN = false;
  std::string uinText = TLVText(tlvs, 1, &hasUIN);
  if (!hasUIN) return;  // a hello before registration or the MD5 sign-on
  if (C.SignOnTried) {
    RefuseSignOn(C, uinText, TooOften, false, "a second sign-on on one connection");
    return;
  }
  C.SignOnTried = true;
  std::uint32_t uin = StrictUIN(uinText);
  if (std::uint16_t code = SignOnGate(C, uin)) {
    RefuseSignOn(C, uinText, code, false, code == TooOften ? "too often" : "too busy");
  } else if (uin == 0 || uin == EchoUIN || !Store->Exists(uin)) {
    NoteFailure(C.PeerAddr, 0);
    RefuseSignOn(C, uinText, UnknownUIN, false, "no such account");
  } else {
    // The scrambling is its own inverse: the same table gives the password back.
    std::string password = ScramblePassword(TLVText(tlvs, 2));
    CheckPassword(C, uin, password);
    sodium_memzero(password.data(), password.size());
  }
}

// The slow hash runs on a worker; the address counts a failure until it comes back right, so
// that checks in flight count against its limit too.
void TServer::CheckPassword(TConn& C, std::uint32_t UIN, const std::string& Password) {
  std::uint32_t addr = C.PeerAddr;
  std::int64_t queued = Now();
  TAddress& a = Address(addr);
  a.Failures.push_back(queued);
  ++a.Checks;
  ++PendingChecks;
  AccountChecks.insert(UIN);
  ++C.Waiting;
  int id = C.Id;
  Hashes->Post(
      [UIN, Password](TStorage& S) {
        std::string pw = Password;
        bool ok = S.CheckPassword(UIN, pw);
        if (ok && S.NeedsRehash(UIN)) S.SetPassword(UIN, pw);  // today's parameters
        sodium_memzero(pw.data(), pw.size());
        return ok;
      },
      [this, UIN, addr, queued, id](bool Ok) {
        TAddress& a = Address(addr);
        --a.Checks;
        --PendingChecks;
        AccountChecks.erase(UIN);
        if (Ok) {
          for (auto it = a.Failures.begin(); it != a.Failures.end(); ++it)
            if (*it == queued) {
              a.Failures.erase(it);
              break;
            }
        } else {
          NoteAccountFailure(UIN, addr);  // the address counted it when it was queued
        }
        Forget(addr);
        TConn* c = Find(id);
        if (!c) return;  // gone: the failure counts all the same
        --c->Waiting;
        if (c->Closing) return;
        if (Ok)
          SendFrame(*c, 4, Redirect(*c, UIN));
        else
          RefuseSignOn(*c, std::to_string(UIN), WrongPassword, false, "wrong password");
        MarkReady(*c);
      });
}

void TServer::Register(TConn& C, const std::string& Password) {
  TAddress& a = Address(C.PeerAddr);
  const char* why = !Options.AllowRegistration                                 ? "not allowed"
                    : a.Registrations.size() >= Limits.RegistrationsPerAddress ? "too often"
                    : Registrations.size() >= Limits.Registrations             ? "too many"
                    : Password.empty()                                         ? "no password"
                                                                               : nullptr;
  if (why) {
    LogLimited("registration " + Dotted(C.PeerAddr),
               "refused a registration from " + Dotted(C.PeerAddr) + ": " + why);
    SendSnac(C, Snac(0x17, 0x01, BE16(0x0E)));
    Forget(C.PeerAddr);
    return;
  }
  // Counted before the hash: registrations sent at once are bounded as well.
  a.Registrations.push_back(Now());
  Registrations.push_back(Now());
  auto uin = std::make_shared<std::uint32_t>(0);
  std::uint32_t addr = C.PeerAddr;
  Defer(
      C, *Hashes, [uin, Password](TStorage& S) { return (*uin = S.RegisterUser(Password)) != 0; },
      [this, uin, addr](TConn& c, bool Ok) {
        if (!Ok) {
          LogLine("a registration from " + Dotted(addr) + " failed");
          SendSnac(c, Snac(0x17, 0x01, BE16(0x0E)));
          return;
        }
        LogLine("registered " + std::to_string(*uin) + " from " + Dotted(addr));
        SendSnac(c, Snac(0x17, 0x05, TLV(1, std::string(42, '\0') + LE32(*uin) + LE32(0))));
      });
}

void TServer::HandleLoginSnac(TConn& C, std::uint16_t SubType, const std::string& Data) {
  TTLVs tlvs;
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
      std::string uinText = TLVText(tlvs, 1);
      if (C.SignOnTried) {
        RefuseSignOn(C, uinText, TooOften, true, "a second sign-on on one connection");
        return;
      }
      C.SignOnTried = true;
      std::uint32_t uin = StrictUIN(uinText);
      bool md5OfPassword = false;
      TLVText(tlvs, 0x4C, &md5OfPassword);
      std::string key;
      key.swap(C.MD5Key);  // one attempt per key
      if (!Options.AllowMD5Login) {
        RefuseSignOn(C, uinText, OtherError, true, "the MD5 sign-on is off");
      } else if (std::uint16_t code = SignOnGate(C, uin)) {
        RefuseSignOn(C, uinText, code, true, code == TooOften ? "too often" : "too busy");
      } else if (uin == 0 || uin == EchoUIN || !Store->Exists(uin)) {
        NoteFailure(C.PeerAddr, 0);
        RefuseSignOn(C, uinText, UnknownUIN, true, "no such account");
      } else if (!md5OfPassword) {
        // The older form hashes the password itself, which is not kept.
        RefuseSignOn(C, uinText, OtherError, true, "an MD5 sign-on without TLV 0x4C");
      } else if (key.empty() || !Store->CheckMD5Login(uin, key, TLVText(tlvs, 0x25))) {
        NoteFailure(C.PeerAddr, uin);
        RefuseSignOn(C, uinText, WrongPassword, true, "wrong password (MD5 sign-on)");
      } else {
        SendSnac(C, Snac(0x17, 0x03, Redirect(C, uin)));
      }
      break;
    }
    case 0x04: {  // registration of a new UIN
      std::string value = TLVText(tlvs, 1);
      std::string password;
      if (value.size() >= 42) {
        std::size_t len = GetLE16(value, 40);
        if (len >= 2 && 42 + len <= value.size()) password = value.substr(42, len - 1);
      }
      Register(C, password);
      sodium_memzero(password.data(), password.size());
      break;
    }
    default:
      break;
  }
}

}  // namespace zv::server
