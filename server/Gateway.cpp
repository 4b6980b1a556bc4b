// The HTTP gateway: a client behind an HTTP proxy reaches the services through requests.
// /hello opens a session, /monitor waits for the gateway packets the session has (the
// services' frames), /data takes the client's packets (type 3: open the session's connection
// to the services; type 5: frames for it). The connection behind a session is a virtual one of
// this server; a session cannot be used to reach any other host.

#include <sodium.h>

#include <cctype>
#include <cstdio>
#include <string_view>

#include <arpa/inet.h>

#include "server/ServerConn.h"
#include "server/ServerPackets.h"

namespace zv::server {

namespace {

constexpr std::size_t MaxHead = 8192;

std::string Lower(std::string S) {
  for (char& c : S) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return S;
}

std::string Query(const std::string& Path, const std::string& Key) {
  std::size_t q = Path.find('?');
  if (q == std::string::npos) return {};
  std::size_t at = Path.find(Key + "=", q);
  if (at == std::string::npos) return {};
  at += Key.size() + 1;
  std::size_t end = Path.find('&', at);
  return Path.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace

void TServer::ReadHttp(TConn& C) {
  if (C.RequestTaken || C.Finished) {
    C.In.clear();  // one request a connection
    return;
  }
  if (!C.HttpHeadDone && !ParseHttpHead(C)) return;
  if (C.In.size() < C.HttpHeadEnd + 4 + C.HttpLength) return;
  std::string head = C.In.substr(0, C.HttpHeadEnd);
  std::string body = C.In.substr(C.HttpHeadEnd + 4, C.HttpLength);
  C.In.clear();
  C.RequestTaken = true;
  std::size_t eol = head.find("\r\n");
  std::string line = head.substr(0, eol);
  std::size_t sp1 = line.find(' ');
  std::size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) {
    Close(C, "bad HTTP request");
    return;
  }
  std::string method = line.substr(0, sp1);
  std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (target.compare(0, 7, "http://") == 0) {  // absolute form, as proxies pass it on
    std::size_t slash = target.find('/', 7);
    target = slash == std::string::npos ? "/" : target.substr(slash);
  }
  AnswerHttp(C, method, target, body);
}

// Reads the head once it is whole, and only once: its end and the body's length are kept on the
// connection while the body comes. False while the head is incomplete or when it was refused.
bool TServer::ParseHttpHead(TConn& C) {
  std::size_t headEnd = C.In.find("\r\n\r\n");
  if (headEnd == std::string::npos ? C.In.size() > MaxHead : headEnd > MaxHead) {
    Close(C, "HTTP head too long");
    return false;
  }
  if (headEnd == std::string::npos) return false;
  std::string_view head(C.In.data(), headEnd);
  std::size_t length = 0;
  int lengths = 0;
  bool badLength = false, chunked = false;
  // Each header line on its own: the name ends at the line's first colon, never past the line.
  for (std::size_t pos = head.find("\r\n"); pos != std::string_view::npos;) {
    pos += 2;
    std::size_t eol = head.find("\r\n", pos);
    std::string_view line = head.substr(pos, eol == std::string_view::npos ? eol : eol - pos);
    pos = eol;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = Lower(std::string(line.substr(0, colon)));
    std::string_view value = line.substr(colon + 1);
    std::size_t first = value.find_first_not_of(" \t");
    value = first == std::string_view::npos ? std::string_view() : value.substr(first);
    value = value.substr(0, value.find_last_not_of(" \t") + 1);
    if (name == "content-length") {
      ++lengths;
      if (value.empty() || value.size() > 9 ||
          value.find_first_not_of("0123456789") != std::string_view::npos)
        badLength = true;
      else
        length = std::strtoul(std::string(value).c_str(), nullptr, 10);
    } else if (name == "transfer-encoding") {
      chunked = true;
    }
  }
  // A request whose length two readers could read two ways is refused: a proxy in front and
  // this server would otherwise disagree on where it ends.
  if (lengths > 1 || badLength || chunked) {
    C.RequestTaken = true;
    RespondHttp(C, "400 Bad Request", "");
    LogLimited("http " + Dotted(C.PeerAddr),
               "refused an HTTP request from " + Dotted(C.PeerAddr) + ": " +
                   (chunked ? "Transfer-Encoding" : "Content-Length") + " not taken");
    return false;
  }
  // The whole request must fit what a connection may hold unread: a longer one is answered,
  // not left waiting for room that never comes.
  if (headEnd + 4 + length > MaxHttpRequest) {
    C.RequestTaken = true;
    C.In.clear();
    RespondHttp(C, "413 Payload Too Large", "");
    LogLimited("http " + Dotted(C.PeerAddr),
               "refused an HTTP request from " + Dotted(C.PeerAddr) + ": body too long");
    return false;
  }
  C.HttpHeadDone = true;
  C.HttpHeadEnd = headEnd;
  C.HttpLength = length;
  return true;
}

void TServer::RespondHttp(TConn& To, const std::string& Status, const std::string& Content) {
  if (To.Out.empty()) To.OutSince = Now();
  To.Out += "HTTP/1.0 " + Status +
            "\r\nContent-Type: AIM/HTTP\r\nContent-Length: " + std::to_string(Content.size()) +
            "\r\nConnection: close\r\n\r\n" + Content;
  To.CloseWhenSent = true;
  WriteTo(To);
}

// The gateway sessions are all taken: the newest session of the address that holds the most
// ends, unless that is the newcomer's (or holds no more than it). True when one ended.
bool TServer::GatewayGiveWay(std::uint32_t Newcomer) {
  std::uint32_t top = 0;
  if (!HoldsMost(&TAddress::Gateways, Newcomer, top)) return false;
  auto newest = Gateways.end();
  for (auto it = Gateways.begin(); it != Gateways.end(); ++it)
    if (it->second->Addr == top &&
        (newest == Gateways.end() || it->second->Created >= newest->second->Created))
      newest = it;
  if (newest == Gateways.end()) return false;
  LogLimited("give way gateway " + Dotted(top),
             "ended a gateway session of " + Dotted(top) + ": it held the most");
  EndGateway(newest);
  return true;
}

TServer::TGatewaySession* TServer::OpenGateway(TConn& Http) {
  if (Gateways.size() >= Limits.GatewaySessions) GatewayGiveWay(Http.PeerAddr);
  TAddress& a = Address(Http.PeerAddr);
  if (Gateways.size() >= Limits.GatewaySessions || a.Gateways >= Limits.GatewaySessionsPerAddress) {
    Forget(Http.PeerAddr);
    return nullptr;
  }
  auto s = std::make_unique<TGatewaySession>();
  s->RawId.resize(16);
  randombytes_buf(s->RawId.data(), 16);
  char hex[33];
  for (int i = 0; i < 16; ++i)
    std::snprintf(hex + 2 * i, 3, "%02X", static_cast<unsigned char>(s->RawId[i]));
  s->Sid.assign(hex, 32);
  s->Addr = Http.PeerAddr;
  s->Created = s->LastSeen = Now();
  ++a.Gateways;
  TGatewaySession* out = s.get();
  Gateways[s->Sid] = std::move(s);
  return out;
}

// The FLAP connection behind a session: it starts with the hello, as on a socket.
void TServer::OpenVirtual(TGatewaySession& S, std::uint32_t PeerAddr, std::uint32_t LocalAddr) {
  if (TConn* v = Find(S.Virtual)) {
    S.Virtual = 0;
    Doom(*v, nullptr);
  }
  TConn& c = NewConn(TConn::TKind::Virtual, PeerAddr, LocalAddr);
  c.GatewaySid = S.Sid;
  S.Virtual = c.Id;
  SendFrame(c, 1, BE32(1));
}

void TServer::EndGateway(std::map<std::string, std::unique_ptr<TGatewaySession>>::iterator It) {
  TGatewaySession& s = *It->second;
  if (TConn* v = Find(s.Virtual)) Doom(*v, nullptr);
  if (TConn* m = Find(s.Monitor)) {
    m->WaitingSid.clear();
    Doom(*m, nullptr);
  }
  auto a = Addresses.find(s.Addr);
  if (a != Addresses.end() && a->second.Gateways > 0) --a->second.Gateways;
  Forget(s.Addr);
  Gateways.erase(It);
}

void TServer::AnswerHttp(TConn& C, const std::string& Method, const std::string& Path,
                         const std::string& Body) {
  std::string path = Path.substr(0, Path.find('?'));
  if (path == "/hello") {
    TGatewaySession* s = OpenGateway(C);
    if (!s) {
      LogLimited("gateway " + Dotted(C.PeerAddr),
                 "refused a gateway session for " + Dotted(C.PeerAddr) + ": too many");
      RespondHttp(C, "503 Service Unavailable", "");
      return;
    }
    std::string h = C.LocalAddr ? Dotted(C.LocalAddr) : "127.0.0.1";
    std::string packet = BE16(static_cast<unsigned>(30 + h.size())) + BE16(0x0443) + BE16(2) +
                         std::string(6, '\0') + s->RawId + BE16(static_cast<unsigned>(h.size())) +
                         h + LE16(FGatewayPort);
    RespondHttp(C, "200 OK", packet);
    return;
  }
  auto g = Gateways.find(Query(Path, "sid"));
  if (g == Gateways.end()) {
    RespondHttp(C, "200 OK", GatewayPacket(7, ""));  // no such session
    return;
  }
  TGatewaySession& s = *g->second;
  s.LastSeen = Now();
  if (path == "/monitor") {
    if (TConn* old = Find(s.Monitor)) {  // one waiting request per session: the older is answered
      old->WaitingSid.clear();
      RespondHttp(*old, "200 OK", "");
    }
    s.Monitor = C.Id;
    C.WaitingSid = s.Sid;
    C.WaitingSince = Now();
    if (!s.Pending.empty()) FlushMonitor(s);
    return;
  }
  if (path == "/data" && Method == "POST") {
    std::size_t pos = 0;
    while (pos + 14 <= Body.size()) {
      std::size_t len = GetBE16(Body, pos);
      if (len < 12 || pos + 2 + len > Body.size()) break;
      std::uint16_t type = GetBE16(Body, pos + 4);
      std::string payload = Body.substr(pos + 14, len - 12);
      pos += 2 + len;
      if (type == 3) {  // open the connection behind the session
        OpenVirtual(s, C.PeerAddr, C.LocalAddr);
      } else if (type == 5) {
        TConn* v = Find(s.Virtual);
        if (!v || v->Closing || v->Doomed || v->Finished) continue;
        v->In += payload;
        if (v->In.size() > 4 * MaxHttpRequest) {
          Doom(*v, "too much gateway data unread");
          continue;
        }
        MarkReady(*v);  // handled in turn with everyone else
      }
    }
    RespondHttp(C, "200 OK", "");
    return;
  }
  RespondHttp(C, "200 OK", "");
}

void TServer::GatewayOut(TConn& Virtual, const std::string& Bytes) {
  auto g = Gateways.find(Virtual.GatewaySid);
  if (g == Gateways.end()) return;
  g->second->Pending += GatewayPacket(5, Bytes);
  if (g->second->Pending.size() > OutputCap(Virtual)) {  // nobody collects it
    g->second->Pending.clear();
    Doom(Virtual, "gateway session not polled");
    return;
  }
  FlushMonitor(*g->second);
}

void TServer::FlushMonitor(TGatewaySession& S) {
  TConn* m = Find(S.Monitor);
  S.Monitor = 0;
  if (!m || m->Closing || m->Doomed) return;
  m->WaitingSid.clear();
  std::string content = std::move(S.Pending);
  S.Pending.clear();
  RespondHttp(*m, "200 OK", content);
  if (TConn* v = Find(S.Virtual); v && !v->PresencePending.empty()) FlushPresence(*v);
}

}  // namespace zv::server
