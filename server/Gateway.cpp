// The HTTP gateway: a client behind an HTTP proxy reaches the services through requests.
// /hello opens a session, /monitor waits for the gateway packets the session has (the
// services' frames), /data takes the client's packets (type 3: open the session's connection
// to the services; type 5: frames for it). The connection behind a session is a virtual one of
// this server; a session cannot be used to reach any other host.

#include <sodium.h>

#include <cctype>
#include <cstdio>

#include <arpa/inet.h>

#include "server/ServerConn.h"
#include "server/ServerPackets.h"

namespace zv::server {

namespace {

constexpr std::size_t MaxHead = 8192;
constexpr std::size_t MaxBody = 256 * 1024;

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
  std::size_t headEnd = C.In.find("\r\n\r\n");
  if (headEnd == std::string::npos) {
    if (C.In.size() > MaxHead) Close(C, "HTTP head too long");
    return;
  }
  std::string head = C.In.substr(0, headEnd);
  std::size_t length = 0;
  std::size_t pos = 0;
  while ((pos = head.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    std::size_t colon = head.find(':', pos);
    std::size_t eol = head.find("\r\n", pos);
    if (colon == std::string::npos || (eol != std::string::npos && colon > eol)) continue;
    if (Lower(head.substr(pos, colon - pos)) == "content-length")
      length = std::strtoul(head.c_str() + colon + 1, nullptr, 10);
  }
  if (length > MaxBody) {
    Close(C, "HTTP body too long");
    return;
  }
  if (C.In.size() < headEnd + 4 + length) return;
  std::string body = C.In.substr(headEnd + 4, length);
  C.In.clear();
  std::size_t sp1 = head.find(' ');
  std::size_t sp2 = head.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) {
    Close(C, "bad HTTP request");
    return;
  }
  std::string method = head.substr(0, sp1);
  std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
  if (target.compare(0, 7, "http://") == 0) {  // absolute form, as proxies pass it on
    std::size_t slash = target.find('/', 7);
    target = slash == std::string::npos ? "/" : target.substr(slash);
  }
  AnswerHttp(C, method, target, body);
}

void TServer::AnswerHttp(TConn& C, const std::string& Method, const std::string& Path,
                         const std::string& Body) {
  auto respond = [&](TConn& To, const std::string& Content) {
    To.Out += "HTTP/1.0 200 OK\r\nContent-Type: AIM/HTTP\r\nContent-Length: " +
              std::to_string(Content.size()) + "\r\nConnection: close\r\n\r\n" + Content;
    To.CloseWhenSent = true;
    WriteTo(To);
  };
  std::string path = Path.substr(0, Path.find('?'));
  if (path == "/hello") {
    auto s = std::make_unique<TGatewaySession>();
    s->RawId.resize(16);
    randombytes_buf(s->RawId.data(), 16);
    char hex[33];
    for (int i = 0; i < 16; ++i)
      std::snprintf(hex + 2 * i, 3, "%02X", static_cast<unsigned char>(s->RawId[i]));
    s->Sid.assign(hex, 32);
    s->LastSeen = Now();
    char host[INET_ADDRSTRLEN] = "127.0.0.1";
    in_addr a{};
    a.s_addr = C.LocalAddr;
    if (C.LocalAddr) inet_ntop(AF_INET, &a, host, sizeof host);
    std::string h = host;
    std::string packet = BE16(static_cast<unsigned>(30 + h.size())) + BE16(0x0443) + BE16(2) +
                         std::string(6, '\0') + s->RawId + BE16(static_cast<unsigned>(h.size())) +
                         h + LE16(FGatewayPort);
    Gateways[s->Sid] = std::move(s);
    respond(C, packet);
    return;
  }
  auto g = Gateways.find(Query(Path, "sid"));
  if (g == Gateways.end()) {
    respond(C, GatewayPacket(7, ""));  // no such session
    return;
  }
  TGatewaySession& s = *g->second;
  s.LastSeen = Now();
  if (path == "/monitor") {
    if (s.Monitor != 0) {  // one waiting request per session: the older one is answered
      auto old = Conns.find(s.Monitor);
      s.Monitor = 0;
      if (old != Conns.end()) {
        old->second->WaitingSid.clear();
        respond(*old->second, "");
      }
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
        if (auto v = Conns.find(s.Virtual); v != Conns.end()) {
          s.Virtual = 0;
          Close(*v->second, nullptr);
        }
        auto c = std::make_unique<TConn>();
        c->Id = NextConn++;
        c->Kind = TConn::TKind::Virtual;
        c->PeerAddr = C.PeerAddr;
        c->LocalAddr = C.LocalAddr;
        c->GatewaySid = s.Sid;
        randombytes_buf(&c->Seq, sizeof c->Seq);
        c->Seq &= 0x7FFF;
        s.Virtual = c->Id;
        TConn& ref = *c;
        Conns[c->Id] = std::move(c);
        SendFrame(ref, 1, BE32(1));  // the hello, through the gateway
      } else if (type == 5) {
        auto v = Conns.find(s.Virtual);
        if (v == Conns.end() || v->second->Closing) continue;
        v->second->In += payload;
        ConsumeFrames(*v->second);
      }
    }
    respond(C, "");
    return;
  }
  respond(C, "");
}

void TServer::GatewayOut(TConn& Virtual, const std::string& Bytes) {
  auto g = Gateways.find(Virtual.GatewaySid);
  if (g == Gateways.end()) return;
  g->second->Pending += GatewayPacket(5, Bytes);
  if (g->second->Pending.size() > (4u << 20)) {  // nobody collects it
    g->second->Pending.clear();
    Close(Virtual, "gateway session not polled");
    return;
  }
  FlushMonitor(*g->second);
}

void TServer::FlushMonitor(TGatewaySession& S) {
  auto m = Conns.find(S.Monitor);
  if (m == Conns.end() || m->second->Closing) {
    S.Monitor = 0;
    return;
  }
  TConn& c = *m->second;
  S.Monitor = 0;
  c.WaitingSid.clear();
  std::string content = std::move(S.Pending);
  S.Pending.clear();
  c.Out += "HTTP/1.0 200 OK\r\nContent-Type: AIM/HTTP\r\nContent-Length: " +
           std::to_string(content.size()) + "\r\nConnection: close\r\n\r\n" + content;
  c.CloseWhenSent = true;
  WriteTo(c);
}

}  // namespace zv::server
