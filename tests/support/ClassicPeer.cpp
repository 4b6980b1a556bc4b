/*
 * Builds classic peer packets as byte strings and exchanges them over a single blocking socket,
 * with a listener that outlives each connection. Accept or Connect sets Fd, a handshake must then
 * run before messages or file data, and Send and Read add and strip the 16-bit length around every
 * body. Bytes received past one packet wait in Pending for the next Read. Message builders are
 * static and return bodies already scrambled, so they go straight to Send, while a received body
 * passes through Unscrambled before ReadMessage. Failures end in false or an empty optional,
 * mostly with the reason in Error.
 */
#include "tests/support/ClassicPeer.h"

#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "direct/PeerPackets.h"
#include "tests/support/Loopback.h"

namespace zv::test {

namespace {

// Low byte first, and whatever does not fit in Size bytes is dropped: LE(0x1234, 2) gives 34 12,
// LE(0x40001, 4) gives 01 00 04 00. Size must not exceed 4, the width of V.
std::string LE(std::uint32_t V, int Size) {
  std::string s;
  for (int i = 0; i < Size; ++i) s += static_cast<char>(V >> (8 * i));
  return s;
}
// The same bytes from the top down: BE(0x50, 2) gives 00 50.
std::string BE(std::uint32_t V, int Size) {
  std::string s;
  for (int i = Size - 1; i >= 0; --i) s += static_cast<char>(V >> (8 * i));
  return s;
}
// A 16-bit length counting the terminator, the text and the 0.
std::string LNTS(const std::string& S) {
  // "ok" becomes 03 00 6f 6b 00, and an empty text still takes three bytes, 01 00 00.
  return LE(static_cast<std::uint32_t>(S.size() + 1), 2) + S + '\0';
}
// The 32-bit length counts the text alone, with no terminator: "File" becomes 04 00 00 00 46 69 6c
// 65.
std::string Text32(const std::string& S) { return LE(static_cast<std::uint32_t>(S.size()), 4) + S; }

// Holds a zero byte in the middle, so it has to be copied with its length of 16; taken as a C
// string it would end after 11 bytes.
const char FilePlugin[] = "\xF0\x2D\x12\xD9\x30\x91\xD3\x11\x8D\xD7\x00\x10\x4B\x06\x46\x2E";

// Reads of a received body that fail softly past its end.
struct TCursor {
  // A reference, so the string must outlive the cursor.
  const std::string& S;
  std::size_t Pos = 0;
  // Set by the first read past the end and never reset, so a caller can read every field and check
  // once afterwards.
  bool Short = false;
  std::uint32_t LE(int Size) {
    std::uint32_t v = 0;
    for (int i = 0; i < Size; ++i) v |= static_cast<std::uint32_t>(Byte()) << (8 * i);
    return v;
  }
  std::uint32_t BE(int Size) {
    std::uint32_t v = 0;
    for (int i = 0; i < Size; ++i) v = v << 8 | Byte();
    return v;
  }
  // Past the end it yields 0 and leaves Pos alone; LE and BE are built on it, so a cut number
  // reads as if filled up with zeros.
  std::uint8_t Byte() {
    if (Pos >= S.size()) {
      Short = true;
      return 0;
    }
    return static_cast<std::uint8_t>(S[Pos++]);
  }
  // Gives what is left when N asks for too much: with 3 bytes remaining, Bytes(10) returns those
  // 3, sets Short and leaves Pos at the end.
  std::string Bytes(std::size_t N) {
    if (Pos + N > S.size()) {
      Short = true;
      N = Pos < S.size() ? S.size() - Pos : 0;
    }
    std::string r = S.substr(std::min(Pos, S.size()), N);
    Pos += N;
    return r;
  }
  // Dropping trailing zeros makes a terminated field and one without its 0 read the same.
  std::string Text16() {
    std::string t = Bytes(LE(2));
    while (!t.empty() && t.back() == '\0') t.pop_back();
    return t;
  }
  std::string Text32() { return Bytes(LE(4)); }
};

// Takes a copy because the scrambling works in place. Unscrambled has to pass the same 8 to undo
// it.
std::string Scrambled(std::string Body) {
  ScramblePeerPacket(reinterpret_cast<std::uint8_t*>(Body.data()), Body.size(), 8);
  return Body;
}

// A peer message's body up to and including its priority.
std::string MessageHead(std::uint16_t Command, std::uint16_t Seq, std::uint8_t Type,
                        std::uint16_t Status) {
  // The type byte lands at offset 1 + 4 + 2 + 2 + 2 + 12 = 23, which FileRequest relies on when it
  // cuts the head there. The whole head is 29 bytes.
  return std::string("\x02", 1) + LE(0, 4) + LE(Command, 2) + LE(0x0E, 2) + LE(Seq, 2) +
         std::string(12, '\0') + static_cast<char>(Type) + '\0' + LE(Status, 2) + LE(0, 2);
}

std::string FilePluginHeader() {
  // 0x29 is 41, the bytes that follow the length itself: 16 + 2 + 8 for the counted "File" + 15.
  // Another name would need another length, and ReadMessage skips these same sizes.
  return LE(0x29, 2) + std::string(FilePlugin, 16) + LE(0, 2) + Text32("File") +
         std::string("\x00\x00\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00", 15);
}

}  // namespace

TClassicPeer::TClassicPeer(std::uint32_t Uin, std::uint32_t OwnCookie)
    : UIN(Uin), Cookie(OwnCookie) {
  // Asks for port 0 so that the system picks a free one and peers in parallel tests do not
  // collide; Port then holds the number that DCInfo and InitBody announce.
  Listener = ListenLoopback(0, false, Port);
}

TClassicPeer::~TClassicPeer() {
  Close();
  if (Listener >= 0) close(Listener);
}

std::string TClassicPeer::DCInfo(std::uint32_t Address) const {
  // 37 bytes in all, with the cookie at offset 11. Numbers are big-endian here, unlike those in
  // the peer packets.
  return BE(Address, 4) + BE(Port, 4) + '\x04' + BE(8, 2) + BE(Cookie, 4) + BE(0, 2) + BE(0x50, 2) +
         BE(0, 2) + BE(3, 2) + std::string(14, '\0');
}

bool TClassicPeer::Fail(const std::string& What) {
  // Keeps the first reason, since later failures usually follow from it. Nothing here clears
  // Error, not even a new connection. The false result lets callers write return Fail(...).
  if (Error.empty()) Error = What;
  return false;
}

bool TClassicPeer::Accept(std::chrono::milliseconds Deadline) {
  // Drops the previous connection and its unread bytes, but not the listener, so one peer can
  // accept several times in a row.
  Close();
  pollfd p{Listener, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(Deadline.count())) != 1) return Fail("nobody connected");
  Fd = accept(Listener, nullptr, nullptr);
  return Fd >= 0 || Fail("accept failed");
}

bool TClassicPeer::Connect(std::uint16_t ToPort) {
  Close();
  Fd = ConnectLoopback(ToPort);
  return Fd >= 0 || Fail("cannot connect to port " + std::to_string(ToPort));
}

void TClassicPeer::Close() {
  if (Fd >= 0) close(Fd);
  Fd = -1;
  // Leftover bytes of an old connection would otherwise be taken for the start of the next one's
  // first packet.
  Pending.clear();
}

bool TClassicPeer::Send(const std::string& Body) {
  // The length has 16 bits, so Body must not exceed 65,535 bytes.
  std::string frame = LE(static_cast<std::uint32_t>(Body.size()), 2) + Body;
  std::size_t done = 0;
  while (done < frame.size()) {
    // One call may take only part of the frame, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed connection into an error instead of a SIGPIPE that would end the test process.
    ssize_t n = send(Fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail("send failed");
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> TClassicPeer::Read(std::chrono::milliseconds Deadline) {
  // A fixed end time, so a packet trickling in piece by piece cannot stretch the wait.
  const auto until = std::chrono::steady_clock::now() + Deadline;
  for (;;) {
    // Looked at before the deadline and the socket, so a packet that already arrived whole is
    // returned even when time is up.
    if (Pending.size() >= 2) {
      // Going through an unsigned byte matters: a plain char of 0x80 or more may be negative and
      // would spoil the length. 2C 01 gives 300, so 302 bytes must be present.
      std::size_t len = static_cast<std::uint8_t>(Pending[0]) |
                        static_cast<std::size_t>(static_cast<std::uint8_t>(Pending[1])) << 8;
      if (Pending.size() >= len + 2) {
        std::string body = Pending.substr(2, len);
        Pending.erase(0, len + 2);
        return body;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (Fd < 0 || left.count() <= 0) return std::nullopt;
    pollfd p{Fd, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, where the remaining time decides.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[65536];
    ssize_t n = recv(Fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    Pending.append(buf, static_cast<std::size_t>(n));
  }
}

bool TClassicPeer::WaitClosed(std::chrono::milliseconds Deadline) {
  const auto until = std::chrono::steady_clock::now() + Deadline;
  while (Fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{Fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = recv(Fd, buf, sizeof buf, 0);
    // A reset counts as closed, just like an orderly end. Fd itself stays open until Close.
    if (n == 0 || (n < 0 && errno != EINTR)) return true;
  }
  // Reached when there is no connection at all, which counts as closed.
  return true;
}

std::string TClassicPeer::InitBody(std::uint32_t Receiver, std::uint32_t InitCookie,
                                   std::uint32_t InitPort) const {
  const std::string loopback("\x7F\x00\x00\x01", 4);
  // 48 bytes: 0x2B is 43, the count after the first five. The receiver sits at offset 5, the
  // sender at 15 and the cookie at 32, where ReadInit looks for them. InitPort is written twice.
  return std::string("\xFF", 1) + LE(8, 2) + LE(0x2B, 2) + LE(Receiver, 4) + LE(0, 2) +
         LE(InitPort, 4) + LE(UIN, 4) + loopback + loopback + '\x04' + LE(InitPort, 4) +
         LE(InitCookie, 4) + LE(0x50, 4) + LE(3, 4) + LE(0, 4);
}

bool TClassicPeer::ReadInit(std::uint32_t& Receiver, std::uint32_t& Sender,
                            std::uint32_t& GotCookie) {
  for (;;) {
    auto body = Read();
    if (!body) return Fail("no PEER_INIT came");
    // The acknowledgement may come ahead of the PEER_INIT and is skipped. Each pass gets a fresh
    // deadline from Read.
    if (*body == std::string("\x01\0\0\0", 4)) continue;  // PEER_INITACK
    if (body->size() != 48 || (*body)[0] != '\xFF')
      return Fail("not a PEER_INIT of 48 bytes: " + std::to_string(body->size()));
    TCursor c{*body};
    c.Pos = 5;
    Receiver = c.LE(4);
    c.Pos = 15;
    Sender = c.LE(4);
    c.Pos = 32;
    GotCookie = c.LE(4);
    return true;
  }
}

bool TClassicPeer::AcceptHandshake(std::uint32_t Client, std::uint32_t Expected, bool Message) {
  std::uint32_t receiver = 0, sender = 0, got = 0;
  if (!ReadInit(receiver, sender, got)) return false;
  if (receiver != UIN || sender != Client) return Fail("PEER_INIT names other UINs");
  if (got != Expected)
    return Fail("spoofed connection: cookie " + std::to_string(got) + ", announced " +
                std::to_string(Expected));
  // Port 0 goes out on a file connection; a message connection names the real listening port.
  if (!Send(std::string("\x01\0\0\0", 4)) || !Send(InitBody(Client, got, Message ? Port : 0)))
    return false;
  // A file connection is complete here and the file packets come next.
  if (!Message) return true;
  // Passes over the client's PEER_INITACK, and anything else, until a packet starting with 03
  // arrives.
  for (;;) {
    auto body = Read();
    if (!body) return Fail("no PEER_INIT2 came");
    if ((*body)[0] == '\x03') break;
  }
  // Differs from the connecting side's packet in two places: the third number is 1 instead of 0,
  // and 0x40001 stands sixth instead of last.
  std::string init2 = std::string("\x03", 1) + LE(10, 4) + LE(1, 4) + LE(1, 4) + LE(0, 4) +
                      LE(0, 4) + LE(0x40001, 4) + LE(0, 4) + LE(0, 4);
  return Send(init2);
}

bool TClassicPeer::ConnectHandshake(std::uint32_t Client, std::uint32_t SentCookie, bool Message) {
  // The connecting side speaks first, so nothing may be read before this packet is out.
  if (!Send(InitBody(Client, SentCookie, Message ? Port : 0))) return false;
  std::uint32_t receiver = 0, sender = 0, got = 0;
  if (!ReadInit(receiver, sender, got)) return false;
  if (receiver != UIN || sender != Client) return Fail("the answer names other UINs");
  if (got != SentCookie) return Fail("the answer does not echo the cookie: " + std::to_string(got));
  if (!Send(std::string("\x01\0\0\0", 4))) return false;
  if (!Message) return true;
  std::string init2 = std::string("\x03", 1) + LE(10, 4) + LE(1, 4) + LE(0, 4) + LE(0, 4) +
                      LE(0, 4) + LE(0, 4) + LE(0, 4) + LE(0x40001, 4);
  if (!Send(init2)) return false;
  // Unlike the accepting side, this reads one packet only: it must be the PEER_INIT2 itself.
  auto body = Read();
  if (!body || body->empty() || (*body)[0] != '\x03') return Fail("no PEER_INIT2 answer");
  return true;
}

std::string TClassicPeer::TextMessage(std::uint16_t Seq, const std::string& Text, bool Terminated,
                                      bool UTF8) {
  // "hi" goes out as 03 00 68 69 00 when terminated and as 02 00 68 69 when not.
  std::string field =
      Terminated ? LNTS(Text) : LE(static_cast<std::uint32_t>(Text.size()), 2) + Text;
  std::string tail = LE(0, 4) + BE(0xFFFFFF00, 4);
  if (UTF8) tail += Text32("{0946134E-4C7F-11D1-8222-444553540000}");
  return Scrambled(MessageHead(0x07EE, Seq, 0x01, 0) + field + tail);
}

std::string TClassicPeer::PlainAck(std::uint16_t Seq) {
  // Command 0x07DA marks an answer, where 0x07EE marks a message sent; Seq should be that of the
  // message being answered.
  return Scrambled(MessageHead(0x07DA, Seq, 0x01, 0) + LNTS("") + LE(0, 4) + BE(0xFFFFFF00, 4));
}

std::string TClassicPeer::FileRequestFields(const std::string& Description, const std::string& Name,
                                            std::uint32_t Size) {
  // Built first because its size precedes it in the packet. The order is the one ReadMessage
  // follows: description, port, two bytes, name, size.
  std::string content = Text32(Description) + BE(0, 2) + std::string("\x54\x01", 2) + LNTS(Name) +
                        LE(Size, 4) + LE(0, 4);
  return std::string("\x1A\x00", 2) + LE(0, 2) + LE(0, 2) + LNTS("") + FilePluginHeader() +
         LE(static_cast<std::uint32_t>(content.size()), 4) + content;
}

std::string TClassicPeer::FileRequest(std::uint16_t Seq, const std::string& Description,
                                      const std::string& Name, std::uint32_t Size) {
  std::string head = MessageHead(0x07EE, Seq, 0x1A, 0);
  // Keeps only the 23 bytes before the type, since FileRequestFields brings its own type, flags,
  // status and priority. Keeping the whole head would put those six bytes in twice.
  return Scrambled(head.substr(0, 23) + FileRequestFields(Description, Name, Size));
}

std::string TClassicPeer::FileAnswer(std::uint16_t Seq, bool Accept, const std::string& Reason,
                                     std::uint16_t AnswerPort, bool OlderForm) {
  // A refusal carries port 0 whatever was passed in, and an acceptance leaves Reason out.
  std::uint16_t port = Accept ? AnswerPort : 0;
  if (OlderForm)
    return Scrambled(MessageHead(0x07DA, Seq, 0x03, Accept ? 0 : 1) + LNTS(Accept ? "" : Reason) +
                     BE(port, 2) + LE(0, 2) + LNTS("") + LE(0, 4) + LE(port, 4));
  // The port appears in both byte orders: 0x1234 gives 12 34 near the front and 34 12 00 00 at the
  // end.
  std::string content = Text32("") + BE(port, 2) + LE(0, 2) + LNTS("") + LE(0, 4) + LE(port, 4);
  return Scrambled(MessageHead(0x07DA, Seq, 0x1A, Accept ? 0 : 1) + LNTS(Accept ? "" : Reason) +
                   FilePluginHeader() + LE(static_cast<std::uint32_t>(content.size()), 4) +
                   content);
}

std::optional<std::string> TClassicPeer::Unscrambled(std::string Body) {
  if (!UnscramblePeerPacket(reinterpret_cast<std::uint8_t*>(Body.data()), Body.size(), 8))
    return std::nullopt;
  return Body;
}

TClassicPeer::TMessageFields TClassicPeer::ReadMessage(const std::string& FromType) {
  TMessageFields f;
  TCursor c{FromType};
  f.Type = c.Byte();
  c.Byte();  // flags
  f.Status = static_cast<std::uint16_t>(c.LE(2));
  c.LE(2);  // priority
  f.Text = c.Text16();
  if (f.Type == 0x1A) {
    // Skips the header's length, the 16 identifying bytes and two more, to reach the plug-in's
    // name.
    c.Bytes(2 + 16 + 2);
    f.Plugin = c.Text32();
    // The header's last 15 bytes and the 32-bit size of the content, which is not checked against
    // what follows.
    c.Bytes(15 + 4);
    if (f.Plugin.find("File") != std::string::npos) {
      f.Description = c.Text32();
      f.Port = static_cast<std::uint16_t>(c.BE(2));
      c.Bytes(2);
      f.FileName = c.Text16();
      f.FileSize = c.LE(4);
    }
  }
  // False if any field ran past the end; the fields read so far are still filled in. For types
  // other than 0x1A only the status and text are read, so Port stays 0 for an answer in the older
  // form.
  f.Valid = !c.Short;
  return f;
}

bool TClassicPeer::SendFile(const std::string& Name, const std::string& Content) {
  return SendFiles({{Name, Content}});
}

bool TClassicPeer::SendFiles(const std::vector<std::pair<std::string, std::string>>& Files,
                             std::uint32_t AnnouncedTotal) {
  // A nonzero total is sent as given, even if it disagrees with the files, so a test can announce
  // a wrong one.
  std::uint32_t total = AnnouncedTotal;
  if (total == 0)
    for (const auto& [name, content] : Files) total += static_cast<std::uint32_t>(content.size());
  if (!Send(std::string("\x00", 1) + LE(0, 4) + LE(static_cast<std::uint32_t>(Files.size()), 4) +
            LE(total, 4) + LE(100, 4) + LNTS("Old")))
    return false;
  auto ack = Read();
  if (!ack || ack->empty() || (*ack)[0] != '\x01') return Fail("no FILE_INIT_ACK");
  for (const auto& [name, content] : Files) {
    const std::uint32_t size = static_cast<std::uint32_t>(content.size());
    if (!Send(std::string("\x02\x00", 2) + LNTS(name) + LNTS("") + LE(size, 4) + LE(0, 4) +
              LE(100, 4)))
      return false;
    // Data may follow only after the receiver has answered this file's FILE_START.
    auto start = Read();
    if (!start || start->empty() || (*start)[0] != '\x03') return Fail("no FILE_START_ACK");
    // 5,000 bytes go out as blocks of 2,048, 2,048 and 904, each behind an 06 byte; an empty file
    // sends no block.
    for (std::size_t at = 0; at < content.size(); at += 2048)
      if (!Send("\x06" + content.substr(at, 2048))) return false;
  }
  return true;
}

std::optional<std::string> TClassicPeer::ReceiveFile(std::uint32_t* Total) {
  std::uint32_t size = 0;
  // Answers FILE_INIT and goes on to FILE_START, skipping packets of other kinds. FILE_START is
  // accepted without a FILE_INIT before it, so another call can take the next file on the same
  // connection; Total is then left untouched.
  for (;;) {
    auto body = Read();
    if (!body || body->empty()) {
      Fail("the sender went before FILE_START");
      return std::nullopt;
    }
    TCursor c{*body};
    std::uint8_t command = c.Byte();
    if (command == 0x00) {  // FILE_INIT
      c.LE(4);
      c.LE(4);
      std::uint32_t total = c.LE(4);
      if (Total) *Total = total;
      if (!Send(std::string("\x01", 1) + LE(100, 4) + LNTS("Old"))) return std::nullopt;
    } else if (command == 0x02) {  // FILE_START
      c.Byte();
      c.Text16();
      c.Text16();
      size = c.LE(4);
      if (!Send(std::string("\x03", 1) + LE(0, 4) + LE(0, 4) + LE(100, 4) + LE(1, 4)))
        return std::nullopt;
      break;
    }
  }
  std::string data;
  // An empty file returns at once without waiting for a block. Packets that do not start with 06
  // add nothing, and the leading byte is cut from those that do.
  while (data.size() < size) {
    auto body = Read();
    if (!body) {
      Fail("the file ended early at " + std::to_string(data.size()));
      return std::nullopt;
    }
    if (!body->empty() && (*body)[0] == '\x06') data += body->substr(1);
  }
  return data;
}

}  // namespace zv::test
