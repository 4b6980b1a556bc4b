/*
 * Gets a connection past a proxy by holding the proxy's opening dialogue before the owner receives
 * data. HandleConnected sends the first request, or lets the owner send it for a plain HTTP
 * request. HandleDataAvailable then collects the answer byte by byte, across as many reads as it
 * takes, and once HandshakeDone is set later reads go straight to the base class. The SOCKS
 * versions share RefuseConnect and FinishHandshake for their two outcomes. The HTTP variants
 * gather text in a bounded buffer: CONNECT opens a tunnel, while the plain request yields one
 * response body.
 */
#include "net/ProxySockets.h"

#include <algorithm>
#include <cctype>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace zv {

std::string Base64Encode(std::string_view Text) {
  static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((Text.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for texts shorter than two bytes.
  // The casts keep bytes above 0x7F from being sign-extended into the other bits.
  for (; i + 2 < Text.size(); i += 3) {
    std::uint32_t v = (static_cast<std::uint8_t>(Text[i]) << 16) |
                      (static_cast<std::uint8_t>(Text[i + 1]) << 8) |
                      static_cast<std::uint8_t>(Text[i + 2]);
    out += Alphabet[(v >> 18) & 63];
    out += Alphabet[(v >> 12) & 63];
    out += Alphabet[(v >> 6) & 63];
    out += Alphabet[v & 63];
  }
  std::size_t rest = Text.size() - i;
  if (rest > 0) {
    // One or two bytes are left, padded with zero bits. "Ma" gives 0x4D6100, whose first three
    // sextets are 19, 22 and 4, so the result is "TWE="; a single byte ends in "==".
    std::uint32_t v = static_cast<std::uint8_t>(Text[i]) << 16;
    if (rest == 2) v |= static_cast<std::uint8_t>(Text[i + 1]) << 8;
    out += Alphabet[(v >> 18) & 63];
    out += Alphabet[(v >> 12) & 63];
    out += rest == 2 ? Alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::vector<std::string> HeadLines(std::string_view Head) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < Head.size()) {
    std::size_t end = Head.find("\r\n", start);
    if (end == std::string_view::npos) end = Head.size();
    lines.emplace_back(Head.substr(start, end - start));
    // Skips the CR LF; after a last line without one, start lands beyond the end and the loop
    // stops.
    start = end + 2;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string StatusText(const std::vector<std::string>& Lines) {
  // A missing line or blank gives an empty text, which fails the status comparison in both HTTP
  // classes.
  if (Lines.empty()) return {};
  std::size_t blank = Lines[0].find(' ');
  return blank == std::string::npos ? std::string() : Lines[0].substr(blank + 1);
}

namespace {

std::string Lower(std::string S) {
  // tolower is undefined for negative values, so the lambda takes the character as unsigned.
  std::transform(S.begin(), S.end(), S.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return S;
}

bool EndsWithBlankLine(const std::string& S) {
  // The size test comes first, since size() - 4 would wrap around on a shorter string.
  return S.size() > 3 && S.compare(S.size() - 4, 4, "\r\n\r\n") == 0;
}

std::string AddrBytes(std::uint32_t NetworkOrder) {
  // The address is already in network order, so its bytes are copied as they lie in memory. The
  // explicit length keeps zero bytes.
  return std::string(reinterpret_cast<const char*>(&NetworkOrder), 4);
}

std::string PortBytes(std::uint16_t Port) {
  // The port is in host order and goes out high byte first: 1080 is 0x0438 and becomes 04 38.
  return std::string{static_cast<char>(Port >> 8), static_cast<char>(Port & 0xFF)};
}

}  // namespace

// ---- SOCKS ------------------------------------------------------------------------------------

TSOCKSSocket::~TSOCKSSocket() { StopThread(); }

// The proxy's refusal is no system error, so LastError is zero and the text alone tells the
// reason. Callers return right after this.
void TSOCKSSocket::RefuseConnect(int Number) {
  LastError = 0;
  ErrorMsg = ErrorText(ErrorLanguage, Number);
  Reply.clear();
  HandleConnectError();
}

// Consumed counts the bytes of the current read up to the end of the reply. HandshakeDone must be
// set before HandleConnected, or the override would send the proxy request again.
void TSOCKSSocket::FinishHandshake(std::size_t Consumed) {
  Reply.clear();
  HandshakeDone = true;
  const std::uint8_t* data = RecvData;
  std::size_t len = RecvLen;
  HandleConnected();
  if (!Active) return;  // the owner closed or dropped it on connect
  // Narrows the read to what follows the reply, then restores it. With an 8-byte reply in a read
  // of 20, the owner gets the last 12 bytes.
  if (Consumed < len) {
    RecvData = data + Consumed;
    RecvLen = len - Consumed;
    TEventSocket::HandleDataAvailable();
    RecvData = data;
    RecvLen = len;
  }
}

// Each destructor in the hierarchy stops the thread itself, while its own overrides and fields
// still exist for the thread to use.
TSOCKS4Socket::~TSOCKS4Socket() { StopThread(); }

// Runs twice on a proxied connection: when TCP connects, to send the request, and again from
// FinishHandshake, when it ends after the base call.
void TSOCKS4Socket::HandleConnected() {
  TEventSocket::HandleConnected();
  if (HandshakeDone) return;
  Reply.clear();
  std::string user = ProxyAuth ? ProxyUser : std::string();
  // The user field ends at a zero byte, so one inside the name would cut it short. The limit keeps
  // the request within 8 + 247 + 1 = 256 bytes.
  if (user.size() > MaxUser || user.find('\0') != std::string::npos) {
    RefuseConnect(ERR_SOCKS4_CONNECT);
    return;
  }
  std::string request;
  request += '\x04';
  request += '\x01';
  request += PortBytes(DestPort);
  request += ProxyResolve ? std::string("\x00\x00\x00\x01", 4) : AddrBytes(DestAddr);
  request += user;
  request += '\0';
  SendStr(request);
  if (ProxyResolve) {
    std::string host = DestHost + '\0';
    SendStr(host);
  }
}

void TSOCKS4Socket::HandleDataAvailable() {
  if (HandshakeDone) {
    TEventSocket::HandleDataAvailable();
    return;
  }
  for (std::size_t i = 0; i < RecvLen; ++i) {
    Reply += static_cast<char>(RecvData[i]);
    // The reply has a fixed size of 8 bytes and may be split over reads, so Reply keeps the part
    // received so far. Its second byte is 0x5A when the request is granted.
    if (Reply.size() < 8) continue;
    bool granted = static_cast<std::uint8_t>(Reply[1]) == 0x5A;
    Reply.clear();
    if (!granted) {
      RefuseConnect(ERR_SOCKS4_CONNECT);
      return;
    }
    FinishHandshake(i + 1);
    return;
  }
}

TSOCKS5Socket::~TSOCKS5Socket() { StopThread(); }

void TSOCKS5Socket::HandleConnected() {
  TEventSocket::HandleConnected();
  if (HandshakeDone) return;
  Stage = 0;
  Reply.clear();
  // Version 5, one method offered: 2 for user name and password, 0 for no authentication.
  std::string offer = {'\x05', '\x01', ProxyAuth ? '\x02' : '\x00'};
  SendStr(offer);
}

void TSOCKS5Socket::SendConnectRequest() {
  // The name's length travels in one byte, and the limit keeps the request within 4 + 1 + 249 + 2
  // = 256 bytes. An empty name would leave the proxy nothing to resolve.
  if (ProxyResolve && (DestHost.size() > MaxHost || DestHost.empty())) {
    RefuseConnect(ERR_SOCKS5_CONNECT);
    return;
  }
  std::string request = {'\x05', '\x01', '\x00'};
  if (ProxyResolve) {
    request += '\x03';
    request += static_cast<char>(DestHost.size());
    request += DestHost;
  } else {
    request += '\x01';
    request += AddrBytes(DestAddr);
  }
  request += PortBytes(DestPort);
  SendStr(request);
}

void TSOCKS5Socket::HandleDataAvailable() {
  if (HandshakeDone) {
    TEventSocket::HandleDataAvailable();
    return;
  }
  for (std::size_t i = 0; i < RecvLen; ++i) {
    Reply += static_cast<char>(RecvData[i]);
    const auto byte = [&](std::size_t n) { return static_cast<std::uint8_t>(Reply[n]); };
    // Inside the switch, continue fetches the next byte of an unfinished answer, while break ends
    // a stage. Reply is emptied between stages, so further bytes of the same read start the next
    // answer.
    switch (Stage) {
      case 0: {
        if (Reply.size() < 2) continue;
        std::uint8_t method = byte(1);
        Reply.clear();
        if (method == 0xFF) {
          RefuseConnect(ERR_SOCKS5_METHODS);
          return;
        }
        if (method == 0x02) {
          // Both lengths go out as single bytes. With the version byte and the two lengths, the
          // login takes at most 3 + 253 = 256 bytes.
          if (ProxyUser.size() + ProxyPass.size() > MaxLogin || ProxyUser.size() > 255 ||
              ProxyPass.size() > 255) {
            RefuseConnect(ERR_SOCKS5_AUTH);
            return;
          }
          std::string login;
          login += '\x01';
          login += static_cast<char>(ProxyUser.size());
          login += ProxyUser;
          login += static_cast<char>(ProxyPass.size());
          login += ProxyPass;
          Stage = 1;
          SendStr(login);
        } else {
          Stage = 2;
          SendConnectRequest();
          // SendConnectRequest can refuse the destination itself, so the loop checks that the
          // socket is still active.
          if (!Active) return;
        }
        break;
      }
      case 1: {
        if (Reply.size() < 2) continue;
        bool accepted = byte(1) == 0;
        Reply.clear();
        if (!accepted) {
          RefuseConnect(ERR_SOCKS5_AUTH);
          return;
        }
        Stage = 2;
        SendConnectRequest();
        if (!Active) return;
        break;
      }
      default: {
        // VER REP RSV ATYP, the bound address by its type, then the port.
        if (Reply.size() == 2 && (byte(0) != 5 || byte(1) != 0)) {
          RefuseConnect(ERR_SOCKS5_CONNECT);
          return;
        }
        // The fifth byte is the name's length when the address type is 3, so the total cannot be
        // worked out earlier.
        if (Reply.size() < 5) continue;
        std::size_t need;
        switch (byte(3)) {
          case 1:
            need = 4 + 4 + 2;
            break;
          case 3:
            // Header, length byte, name and port: an 11-byte name makes 4 + 1 + 11 + 2 = 18. The
            // address is only counted, to find where application data begins.
            need = 4 + 1 + byte(4) + 2;
            break;
          case 4:
            need = 4 + 16 + 2;
            break;
          default:
            RefuseConnect(ERR_SOCKS5_CONNECT);
            return;
        }
        if (Reply.size() < need) continue;
        FinishHandshake(i + 1);
        return;
      }
    }
  }
}

// ---- HTTPS (CONNECT) --------------------------------------------------------------------------

THTTPSSocket::~THTTPSSocket() { StopThread(); }

void THTTPSSocket::HandleConnected() {
  TEventSocket::HandleConnected();
  if (HandshakeDone) return;
  Buf.clear();
  std::string target;
  if (ProxyResolve) {
    target = DestHost;
  } else {
    char dotted[INET_ADDRSTRLEN] = {};
    in_addr a{};
    // DestAddr is in network order already, as inet_ntop expects.
    a.s_addr = DestAddr;
    inet_ntop(AF_INET, &a, dotted, sizeof dotted);
    target = dotted;
  }
  // A name that would break the request line is not sent at all.
  if (target.find_first_of("\r\n ") != std::string::npos) {
    LastError = 0;
    ErrorMsg = ErrorText(ErrorLanguage, ERR_HTTP_STATUS);
    HandleError();
    return;
  }
  SendStr("CONNECT " + target + ":" + std::to_string(DestPort) + " HTTP/1.0\r\n");
  SendStr("User-Agent: Mozilla/4.08 [en] (WinNT; U ;Nav)\r\n");
  if (ProxyAuth)
    SendStr("Proxy-Authorization: Basic " + Base64Encode(ProxyUser + ":" + ProxyPass) + "\r\n");
  SendStr("\r\n");
}

void THTTPSSocket::HandleDataAvailable() {
  if (HandshakeDone) {
    TEventSocket::HandleDataAvailable();
    return;
  }
  for (std::size_t i = 0; i < RecvLen; ++i) {
    // Tested before the byte is added, so a head of exactly 8192 bytes still passes and the next
    // byte fails.
    if (Buf.size() >= MaxHead) {
      LastError = 0;
      ErrorMsg = ErrorText(ErrorLanguage, ERR_HTTP_OVERFLOW);
      Buf.clear();
      HandleError();
      return;
    }
    Buf += static_cast<char>(RecvData[i]);
    if (!EndsWithBlankLine(Buf)) continue;
    std::string status = Lower(StatusText(HeadLines(Buf)));
    Buf.clear();
    // The whole status text must match, not just the number; lower-casing makes "200 Connection
    // established" match too.
    if (status != "200 connection established") {
      LastError = 0;
      ErrorMsg = ErrorText(ErrorLanguage, ERR_HTTP_STATUS) + status;
      HandleError();
      return;
    }
    HandshakeDone = true;
    const std::uint8_t* data = RecvData;
    std::size_t len = RecvLen;
    HandleConnected();  // the tunnel stands: OnConnect, as the SOCKS tunnels report it
    if (!Active || Silent()) return;
    if (i + 1 < len) {
      RecvData = data + i + 1;
      RecvLen = len - i - 1;
      TEventSocket::HandleDataAvailable();
      RecvData = data;
      RecvLen = len;
    }
    return;
  }
}

// ---- HTTP (one gateway request) ---------------------------------------------------------------

THTTPSocket::~THTTPSocket() { StopThread(); }

// Calls OnConnect directly because the owner must send its request while HandshakeDone is still
// false; the response then goes through the parser below.
void THTTPSocket::HandleConnected() {
  if (OnConnect && !Silent()) OnConnect(this);
  ContentLength = 0;
  Buf.clear();
  HeadDone = false;
}

void THTTPSocket::Fail(int Number, std::string_view Detail) {
  LastError = 0;
  ErrorMsg = ErrorText(ErrorLanguage, Number) + std::string(Detail);
  Buf.clear();
  HandleError();
}

void THTTPSocket::HandleDataAvailable() {
  if (HandshakeDone) {
    TEventSocket::HandleDataAvailable();
    return;
  }
  for (std::size_t i = 0; i < RecvLen; ++i) {
    if (Buf.size() >= MaxResponse) {
      Fail(ERR_HTTP_OVERFLOW);
      return;
    }
    Buf += static_cast<char>(RecvData[i]);
    if (!HeadDone) {
      if (!EndsWithBlankLine(Buf)) continue;
      std::vector<std::string> lines = HeadLines(Buf);
      std::string status = StatusText(lines);
      bool lengthOk = true;
      std::uint64_t length = 0;
      for (const std::string& line : lines) {
        // The first matching line decides, with the name in exactly this case. Without one the
        // length stays 0.
        if (line.compare(0, 16, "Content-Length: ") != 0) continue;
        std::string digits = line.substr(16);
        // Ten digits at most keep stoull from overflowing, and the digit test keeps it from
        // throwing.
        lengthOk = !digits.empty() && digits.size() <= 10 &&
                   digits.find_first_not_of("0123456789") == std::string::npos;
        if (lengthOk) length = std::stoull(digits);
        break;
      }
      if (status != "200 OK") {
        Fail(ERR_HTTP_STATUS, status);
        return;
      }
      // Head and body share the limit: after a 200-byte head the body may have 65335 bytes. The
      // sum is taken in 64 bits, before the length is narrowed.
      if (!lengthOk || length + Buf.size() > MaxResponse) {
        Fail(ERR_HTTP_OVERFLOW);
        return;
      }
      ContentLength = static_cast<std::uint32_t>(length);
      HeadDone = true;
      Buf.clear();
    }
    // Also reached right after the head, when Buf is empty, so a length of 0 delivers an empty
    // body without waiting for another byte.
    if (Buf.size() == ContentLength) {
      HandshakeDone = true;
      std::string body = std::move(Buf);
      Buf.clear();
      RecvData = reinterpret_cast<const std::uint8_t*>(body.data());
      RecvLen = body.size();
      TEventSocket::HandleDataAvailable();
      return;  // the rest of this read is ignored
    }
  }
}

}  // namespace zv
