#include <atomic>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/ICQSock.h"
#include "platform/CodePage.h"
#include "tests/support/Loopback.h"
#include "tests/support/Wait.h"

namespace zv {
namespace {

using test::WaitFor;
using namespace std::chrono_literals;
using namespace std::string_literals;

// A socket that counts the live instances, to prove that dropped sockets free themselves.
class TCountedSocket : public TEventSocket {
 public:
  TCountedSocket() { ++Alive; }
  ~TCountedSocket() override {
    StopThread();
    --Alive;
  }
  static std::atomic<int> Alive;
};
std::atomic<int> TCountedSocket::Alive{0};

// Writes down every event of a socket.
struct TRecorder {
  std::vector<std::string> Events;
  std::string Data;
  std::vector<size_t> Reads;
  std::string ErrorMsg;
  int ErrorType = -1;

  void Bind(TEventSocket& S) {
    S.OnConnect = [this](TObject*) { Events.push_back("connect"); };
    S.OnError = [this](TObject*, TErrorType T, const std::string& M) {
      Events.push_back("error");
      ErrorType = T;
      ErrorMsg = M;
    };
    S.OnDisconnect = [this](TObject*) { Events.push_back("disconnect"); };
    S.OnConnectError = [this](TObject*) { Events.push_back("connecterror"); };
    S.OnDataAvailable = [this](TObject*, const void* B, size_t N) {
      Events.push_back("data");
      Data.append(static_cast<const char*>(B), N);
      Reads.push_back(N);
    };
    S.OnDataSent = [this](TObject*) { Events.push_back("sent"); };
  }
  int Count(const std::string& E) const {
    int n = 0;
    for (const auto& e : Events) n += e == E;
    return n;
  }
};

// While it lives no new descriptor can be had: the soft limit comes down to 256 and every free
// number below it is taken. Threads that only wait keep working (a limit of 0 would make their
// poll() fail with EINVAL).
class TNoFreeDescriptor {
 public:
  TNoFreeDescriptor() {
    getrlimit(RLIMIT_NOFILE, &Saved);
    rlimit low = Saved;
    if (low.rlim_cur > 256) low.rlim_cur = 256;
    setrlimit(RLIMIT_NOFILE, &low);
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) Taken.push_back(fd);
    while (fd >= 0) {
      fd = fcntl(Taken.front(), F_DUPFD_CLOEXEC, 0);
      if (fd >= 0) Taken.push_back(fd);
    }
  }
  ~TNoFreeDescriptor() {
    for (int fd : Taken) close(fd);
    setrlimit(RLIMIT_NOFILE, &Saved);
  }

 private:
  rlimit Saved{};
  std::vector<int> Taken;
};

class EventSocketTest : public ::testing::Test {
 protected:
  // A socket connected to the listener, with its peer; waits until connect and the first
  // empty-queue report have come.
  void ConnectPair(TEventSocket& S) {
    Rec.Bind(S);
    S.Host = "127.0.0.1";
    S.Port = Listener.Port();
    S.HandshakeDone = true;
    S.Connect();
    ASSERT_TRUE(WaitFor([&] {
      if (!Peer) Peer = Listener.Accept();
      return Peer && Rec.Count("sent") == 1;
    }));
  }

  void TearDown() override {
    EXPECT_TRUE(WaitFor([] { return TCountedSocket::Alive == 0; }));
  }

  test::TLoopbackListener Listener;
  std::unique_ptr<test::TPeer> Peer;
  TRecorder Rec;
};

TEST_F(EventSocketTest, ConnectReportsConnectThenOneEmptyQueue) {
  TEventSocket s;
  ConnectPair(s);
  EXPECT_EQ(Rec.Events, (std::vector<std::string>{"connect", "sent"}));
  EXPECT_TRUE(s.Connected);
  EXPECT_TRUE(s.Active);
  EXPECT_NE(s.Handle, -1);
  EXPECT_EQ(s.ResolvedAddr, htonl(INADDR_LOOPBACK));
  s.Connect();  // already active: nothing happens
  // Idle: nothing more until the peer's next bytes, which come in order after anything else.
  Peer->Send("mark");
  ASSERT_TRUE(WaitFor([&] { return Rec.Data == "mark"; }));
  EXPECT_EQ(Rec.Events, (std::vector<std::string>{"connect", "sent", "data"}));
}

TEST_F(EventSocketTest, FrameSplitOverManyReadsArrivesAsTheReadsReturnIt) {
  TEventSocket s;
  ConnectPair(s);
  const std::string frame = "\x2a\x02\x00\x01\x00\x0a"s + "0123456789";
  size_t expected = 0;
  for (size_t i = 0; i < frame.size(); i += 3) {
    std::string piece = frame.substr(i, 3);
    ASSERT_TRUE(Peer->Send(piece));
    expected += piece.size();
    ASSERT_TRUE(WaitFor([&] { return Rec.Data.size() == expected; }));
  }
  EXPECT_EQ(Rec.Data, frame);
  EXPECT_EQ(Rec.Reads.size(), 6u);  // one event per read, none empty
  for (size_t n : Rec.Reads) EXPECT_GT(n, 0u);
}

TEST_F(EventSocketTest, FrameSentInManyPiecesLeavesWholeAndInOrder) {
  TEventSocket s;
  ConnectPair(s);
  const std::string frame = "\x2a\x02\x00\x07\x00\x0c"s + "hello, world";
  for (size_t i = 0; i < frame.size(); i += 2) s.SendStr(frame.substr(i, 2));
  s.SendData("x", 0);  // nothing
  ASSERT_TRUE(WaitFor([&] {
    Peer->Poll();
    return Peer->Received.size() >= frame.size();
  }));
  EXPECT_EQ(Peer->Received, frame);
}

TEST_F(EventSocketTest, OneMebibyteInManySendsArrivesWholeAndInOrder) {
  TEventSocket s;
  ConnectPair(s);
  std::string payload;
  payload.reserve(1 << 20);
  for (size_t i = 0; payload.size() < (1u << 20); ++i)
    payload += static_cast<char>(i * 7 + i / 251);
  payload.resize(1 << 20);
  size_t sizes[] = {1, 700, 4096, 65535, 13, 30000};
  size_t pos = 0;
  for (size_t k = 0; pos < payload.size(); ++k) {
    size_t n = std::min(sizes[k % 6], payload.size() - pos);
    s.SendData(payload.data() + pos, n);
    pos += n;
  }
  // One block larger than a chunk goes out too, after everything before it.
  std::string tail(100000, 'T');
  s.SendStr(tail);
  ASSERT_TRUE(WaitFor(
      [&] {
        Peer->Poll();
        return Peer->Received.size() >= payload.size() + tail.size();
      },
      30s));
  EXPECT_TRUE(Peer->Received == payload + tail);
  EXPECT_TRUE(WaitFor([&] { return Rec.Events.back() == "sent"; }));
  EXPECT_EQ(Rec.Count("error"), 0);
}

TEST_F(EventSocketTest, DataSentComesOncePerDrain) {
  TEventSocket s;
  ConnectPair(s);
  s.SendStr("first");
  ASSERT_TRUE(WaitFor([&] {
    Peer->Poll();
    return Peer->Received == "first" && Rec.Count("sent") == 2;
  }));
  // A second report would come before the data the peer sends now.
  Peer->Send("mark");
  ASSERT_TRUE(WaitFor([&] { return Rec.Data == "mark"; }));
  EXPECT_EQ(Rec.Count("sent"), 2);
  s.SendStr("second");
  ASSERT_TRUE(WaitFor([&] { return Rec.Count("sent") == 3; }));
  Peer->Send("mark");
  ASSERT_TRUE(WaitFor([&] { return Rec.Data == "markmark"; }));
  EXPECT_EQ(Rec.Count("sent"), 3);
}

TEST_F(EventSocketTest, DataSentHandlerMaySendAgain) {
  TEventSocket s;
  int rounds = 0;
  ConnectPair(s);
  auto record = s.OnDataSent;
  s.OnDataSent = [&](TObject* o) {
    record(o);
    if (++rounds <= 3) s.SendStr("r" + std::to_string(rounds));
  };
  s.SendStr("go");
  ASSERT_TRUE(WaitFor([&] {
    Peer->Poll();
    return Peer->Received == "gor1r2r3";
  }));
  EXPECT_TRUE(WaitFor([&] { return rounds == 4; }));
}

TEST_F(EventSocketTest, PeerCloseAndResetGiveDisconnectNotError) {
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "close");
    Rec = TRecorder();
    Peer.reset();
    TEventSocket s;
    ConnectPair(s);
    if (reset)
      Peer->Reset();
    else
      Peer->Close();
    ASSERT_TRUE(WaitFor([&] { return Rec.Count("disconnect") == 1; }));
    EXPECT_EQ(Rec.Count("error"), 0);
    EXPECT_FALSE(s.Active);
    EXPECT_EQ(s.Handle, -1);
    EXPECT_TRUE(WaitFor([&] { return !s.Running(); }));
  }
}

TEST_F(EventSocketTest, CloseWhileWaitingGivesNoEvent) {
  TEventSocket s;
  ConnectPair(s);
  s.Close();
  EXPECT_FALSE(s.Active);
  EXPECT_TRUE(WaitFor([&] { return !s.Running(); }));
  Peer->Send("late data");
  Peer->Close();
  ProcessMessages();  // the worker has ended: whatever it reported is queued by now
  EXPECT_EQ(Rec.Events, (std::vector<std::string>{"connect", "sent"}));
}

TEST_F(EventSocketTest, HandlerMayCloseItsOwnSocket) {
  TEventSocket s;
  ConnectPair(s);
  s.OnDataAvailable = [&](TObject*, const void*, size_t) {
    Rec.Events.push_back("data");
    s.Close();
  };
  Peer->Send("one");
  ASSERT_TRUE(WaitFor([&] { return Rec.Count("data") == 1 && !s.Running(); }));
  Peer->Send("two");
  ProcessMessages();  // the worker has ended: whatever it reported is queued by now
  EXPECT_EQ(Rec.Count("data"), 1);
}

struct TFailureCase {
  TICQLangType Lang;
  const char* ResolveText;  // UTF-8
  const char* ConnectText;
};

TEST_F(EventSocketTest, ResolveFailureAndRefusedConnectInBothLanguages) {
  const TFailureCase cases[] = {
      {LANG_EN, "Could not resolve host", "Could not connect"},
      {LANG_RU, "Невозможно получить IP хоста", "Невозможно подключиться"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Lang);
    {
      TRecorder rec;
      TEventSocket s;
      rec.Bind(s);
      s.ErrorLanguage = c.Lang;
      s.Host = "no such host!";  // not a host name: refused without a look-up
      s.Port = 5190;
      s.HandshakeDone = true;
      s.Connect();
      ASSERT_TRUE(WaitFor([&] { return !rec.Events.empty() && !s.Running(); }));
      EXPECT_EQ(rec.Events, (std::vector<std::string>{"error"}));
      EXPECT_EQ(rec.ErrorType, E_SOCKET);
      EXPECT_EQ(rec.ErrorMsg, c.ResolveText);
      EXPECT_EQ(s.ResolvedAddr, AddrNone);
      EXPECT_FALSE(s.Active);
    }
    {
      TRecorder rec;
      TEventSocket s;
      rec.Bind(s);
      s.ErrorLanguage = c.Lang;
      s.Host = "127.0.0.1";
      s.Port = test::UnusedPort();
      s.HandshakeDone = true;
      s.Connect();
      ASSERT_TRUE(WaitFor([&] { return !rec.Events.empty() && !s.Running(); }));
      EXPECT_EQ(rec.Events, (std::vector<std::string>{"connecterror"}));
      EXPECT_EQ(s.ErrorMsg, c.ConnectText);
      EXPECT_EQ(s.LastError, ECONNREFUSED);
      EXPECT_FALSE(s.Active);
    }
  }
}

TEST_F(EventSocketTest, NoSocketToCreateIsReportedAtOnceOnTheCaller) {
  TEventSocket s;
  Rec.Bind(s);
  s.Host = "127.0.0.1";
  s.Port = Listener.Port();
  s.HandshakeDone = true;
  {
    TNoFreeDescriptor none;
    s.Connect();
  }
  EXPECT_EQ(Rec.Events, (std::vector<std::string>{"error"}));  // before any pumping
  EXPECT_EQ(Rec.ErrorMsg, "Could not create stream socket");
  EXPECT_EQ(s.LastError, EMFILE);
  EXPECT_FALSE(s.Active);
  EXPECT_FALSE(s.Running());
}

TEST_F(EventSocketTest, BeforeTheHandshakeNothingReachesTheOwner) {
  TEventSocket s;
  Rec.Bind(s);
  s.Host = "127.0.0.1";
  s.Port = Listener.Port();
  s.Connect();  // HandshakeDone is false: a proxy class would consume what comes
  ASSERT_TRUE(WaitFor([&] {
    if (!Peer) Peer = Listener.Accept();
    return Peer && Rec.Count("sent") == 1 && s.Connected;
  }));
  Peer->Send("proxy reply");
  Peer->Close();  // its report comes after that of the reply
  ASSERT_TRUE(WaitFor([&] { return Rec.Count("disconnect") == 1; }));
  EXPECT_EQ(Rec.Events, (std::vector<std::string>{"sent", "disconnect"}));
}

TEST_F(EventSocketTest, AttachedSocketServesAnAcceptedConnection) {
  int client = test::ConnectLoopback(Listener.Port());
  ASSERT_GE(client, 0);
  test::TPeer clientPeer(client);
  std::unique_ptr<test::TPeer> accepted;
  ASSERT_TRUE(WaitFor([&] { return (accepted = Listener.Accept()) != nullptr; }));
  int fd = dup(accepted->Fd());
  accepted.reset();

  TEventSocket s;
  Rec.Bind(s);
  s.HandshakeDone = true;
  s.AttachSocket(fd);
  ASSERT_TRUE(WaitFor([&] { return Rec.Count("connect") == 1; }));
  EXPECT_FALSE(s.Outgoing);
  s.SendStr("ping");
  clientPeer.Send("pong");
  ASSERT_TRUE(WaitFor([&] {
    clientPeer.Poll();
    return clientPeer.Received == "ping" && Rec.Data == "pong";
  }));
}

TEST_F(EventSocketTest, AThrowingHandlerDoesNotStopTheSocket) {
  TEventSocket s;
  ConnectPair(s);
  s.OnDataAvailable = [&](TObject*, const void* B, size_t N) {
    Rec.Data.append(static_cast<const char*>(B), N);
    throw std::runtime_error("handler bug");
  };
  Peer->Send("one");
  ASSERT_TRUE(WaitFor([&] { return Rec.Data == "one"; }));
  Peer->Send("two");
  ASSERT_TRUE(WaitFor([&] { return Rec.Data == "onetwo"; }));
  EXPECT_TRUE(s.Running());
}

TEST_F(EventSocketTest, DroppedFromInsideItsOwnEventFreesItself) {
  auto owned = std::make_unique<TCountedSocket>();
  TCountedSocket* s = owned.get();
  ConnectPair(*s);
  int dataEvents = 0;
  s->OnDataAvailable = [&](TObject*, const void*, size_t) {
    ++dataEvents;
    TCustomSocket::Drop(std::move(owned));
  };
  Peer->Send("bye");
  ASSERT_TRUE(WaitFor([] { return TCountedSocket::Alive == 0; }));
  EXPECT_EQ(dataEvents, 1);
}

TEST_F(EventSocketTest, ReleasedAfterItsOwnEventReturns) {
  auto owned = std::make_unique<TCountedSocket>();
  TCountedSocket* s = owned.get();
  ConnectPair(*s);
  s->OnDisconnect = [&](TObject*) { ReleaseLater(std::move(owned)); };
  Peer->Close();
  ASSERT_TRUE(WaitFor([] { return TCountedSocket::Alive == 0; }));
}

TEST_F(EventSocketTest, DroppedOrDestroyedFromOutsideWhileBusy) {
  for (bool drop : {true, false}) {
    SCOPED_TRACE(drop ? "drop" : "destroy");
    Rec = TRecorder();
    Peer.reset();
    auto owned = std::make_unique<TCountedSocket>();
    ConnectPair(*owned);
    // Keep the worker busy in both directions when it goes.
    std::string block(60000, 'z');
    for (int i = 0; i < 20; ++i) owned->SendStr(block);
    Peer->Send(std::string(100000, 'y'));
    if (drop)
      TCustomSocket::Drop(std::move(owned));
    else
      owned.reset();
    ASSERT_TRUE(WaitFor([] { return TCountedSocket::Alive == 0; }));
  }
}

// Where an owner ends a socket, and how. Destroying is only for outside the socket's events.
enum class TWhere { OnConnect, OnData, OnDisconnect, OnErrorNoSocket, WhileConnecting, Queued };
enum class THow { Drop, ReleaseLater, Destroy };

// A listener whose backlog is full: a connect to it waits (its SYN is dropped) until given up.
class TFullListener {
 public:
  TFullListener() {
    Fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(Fd, 0);
    socklen_t len = sizeof a;
    getsockname(Fd, reinterpret_cast<sockaddr*>(&a), &len);
    Port = ntohs(a.sin_port);
    for (int& c : Fillers) {  // connected, never accepted: the queue is full
      c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
  }
  ~TFullListener() {
    for (int c : Fillers) close(c);
    close(Fd);
  }
  int Fd = -1;
  std::uint16_t Port = 0;
  int Fillers[3] = {-1, -1, -1};
};

TEST_F(EventSocketTest, EndedFromAnywhereInAnyWay) {
  struct {
    TWhere Where;
    THow How;
  } cases[] = {
      {TWhere::OnConnect, THow::Drop},
      {TWhere::OnConnect, THow::ReleaseLater},
      {TWhere::OnData, THow::Drop},
      {TWhere::OnData, THow::ReleaseLater},
      {TWhere::OnDisconnect, THow::Drop},
      {TWhere::OnDisconnect, THow::ReleaseLater},
      {TWhere::OnErrorNoSocket, THow::Drop},
      {TWhere::OnErrorNoSocket, THow::ReleaseLater},
      {TWhere::WhileConnecting, THow::Drop},
      {TWhere::WhileConnecting, THow::ReleaseLater},
      {TWhere::WhileConnecting, THow::Destroy},
      {TWhere::Queued, THow::Drop},
      {TWhere::Queued, THow::ReleaseLater},
      {TWhere::Queued, THow::Destroy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "where " << static_cast<int>(c.Where) << ", how " << static_cast<int>(c.How));
    Rec = TRecorder();
    Peer.reset();
    // A bystander with a report of its own on the way: it must never run inside the end.
    TEventSocket other;
    TRecorder otherRec;
    bool ending = false;
    bool nested = false;
    std::unique_ptr<test::TPeer> otherPeer;
    {
      TRecorder saved = std::move(Rec);
      Rec = TRecorder();
      ConnectPair(other);
      otherPeer = std::move(Peer);
      Rec = std::move(saved);
    }
    other.OnDataAvailable = [&](TObject*, const void*, size_t) {
      nested = nested || ending;
      otherRec.Events.push_back("data");
    };

    auto owned = std::make_unique<TCountedSocket>();
    TCountedSocket* s = owned.get();
    bool ended = false;
    int eventsAfterEnd = 0;
    std::string messageAfterEnd;
    auto end = [&] {
      ASSERT_FALSE(ended);
      ending = true;
      if (c.How == THow::Drop)
        TCustomSocket::Drop(std::move(owned));
      else if (c.How == THow::ReleaseLater)
        ReleaseLater(std::move(owned));
      else
        owned.reset();
      ending = false;
      ended = true;
    };
    auto note = [&] { eventsAfterEnd += ended; };
    s->OnConnect = [&](TObject*) {
      note();
      if (c.Where == TWhere::OnConnect) end();
    };
    s->OnDataAvailable = [&](TObject*, const void*, size_t) {
      note();
      if (c.Where == TWhere::OnData) end();
    };
    s->OnDisconnect = [&](TObject*) {
      note();
      if (c.Where == TWhere::OnDisconnect) end();
    };
    s->OnDataSent = [&](TObject*) { note(); };
    s->OnConnectError = [&](TObject*) { note(); };
    s->OnError = [&](TObject*, TErrorType, const std::string& M) {
      note();
      if (c.Where == TWhere::OnErrorNoSocket) {
        end();
        messageAfterEnd = M;  // the text outlives the end of its socket
      }
    };
    s->Host = "127.0.0.1";
    s->HandshakeDone = true;

    TFullListener full;
    switch (c.Where) {
      case TWhere::OnErrorNoSocket: {
        s->Port = Listener.Port();
        {
          TNoFreeDescriptor none;
          s->Connect();  // reports on this thread, and is ended inside
        }
        EXPECT_EQ(messageAfterEnd, "Could not create stream socket");
        break;
      }
      case TWhere::WhileConnecting:
        s->Port = full.Port;
        s->Connect();
        ASSERT_TRUE(test::WaitOffLoop([&] { return s->Running(); }));
        ASSERT_TRUE(otherPeer->Send("tick"));
        ASSERT_TRUE(test::WaitOffLoop([&] { return PendingHandOffs(&other) > 0; }));
        end();
        break;
      default: {
        s->Port = Listener.Port();
        s->Connect();
        ASSERT_TRUE(WaitFor([&] {
          if (!Peer) Peer = Listener.Accept();
          return Peer != nullptr && (ended || s->Connected);
        }));
        if (c.Where == TWhere::OnData) {
          Peer->Send("one");
          Peer->Send("two");
        } else if (c.Where == TWhere::OnDisconnect) {
          Peer->Close();
        } else if (c.Where == TWhere::Queued) {
          // Wait for the first empty-queue report to be done, then queue a data report and
          // one of the bystander behind it, and end the socket before either runs.
          ASSERT_TRUE(WaitFor([&] { return PendingHandOffs(s) == 0 && s->Connected; }));
          ASSERT_TRUE(Peer->Send("queued"));
          ASSERT_TRUE(test::WaitOffLoop([&] { return PendingHandOffs(s) > 0; }));
          ASSERT_TRUE(otherPeer->Send("tick"));
          ASSERT_TRUE(test::WaitOffLoop([&] { return PendingHandOffs(&other) > 0; }));
          end();
        }
        break;
      }
    }
    ASSERT_TRUE(WaitFor([&] { return ended && TCountedSocket::Alive == 0; })) << "never freed";
    EXPECT_EQ(eventsAfterEnd, 0);
    EXPECT_FALSE(nested) << "another socket's event ran inside the end";
    // The bystander goes on as before.
    otherPeer->Send("tock");
    EXPECT_TRUE(WaitFor([&] { return !otherRec.Events.empty(); }));
  }
}

// A sender that paces itself by the queue: blocks go out while the queue holds less than the
// bound, and sending goes on when the low-water report comes. The queue never holds more than
// the bound, whatever the size and however slowly the far end reads.
TEST_F(EventSocketTest, PacingByTheLowWaterMarkKeepsTheQueueBounded) {
  constexpr size_t Bound = 256 * 1024;
  constexpr size_t Block = 8192;
  struct {
    size_t Size;
    size_t ReadChunk;  // the far end reads this much at a time...
    int PauseUs;       // ...and pauses this long between reads
  } cases[] = {{0, 65536, 0},        {Block - 1, 65536, 0}, {4 << 20, 65536, 0},
               {4 << 20, 4096, 200}, {1 << 20, 512, 50},    {Bound * 3 + 7, 65536, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Size << " bytes read " << c.ReadChunk << " at a time");
    Rec = TRecorder();
    Peer.reset();
    TEventSocket s;
    ConnectPair(s);
    int small = 32 * 1024;  // small kernel buffers both ways: the far end's pace decides
    setsockopt(Peer->Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    setsockopt(s.Handle, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::atomic<size_t> got{0};
    std::atomic<bool> intact{true};
    std::atomic<bool> start{false};  // the far end reads once the first burst is queued
    std::thread reader([&] {
      while (!start) std::this_thread::yield();
      std::vector<char> buf(c.ReadChunk);
      while (got < c.Size) {
        ssize_t n = recv(Peer->Fd(), buf.data(), buf.size(), 0);
        if (n > 0) {
          for (ssize_t i = 0; i < n; ++i)
            if (buf[static_cast<size_t>(i)] !=
                static_cast<char>((got + static_cast<size_t>(i)) % 251))
              intact = false;
          got += static_cast<size_t>(n);
          if (c.PauseUs) std::this_thread::sleep_for(std::chrono::microseconds(c.PauseUs));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          return;
        } else {
          pollfd p{Peer->Fd(), POLLIN, 0};
          poll(&p, 1, 100);
        }
      }
    });
    size_t sent = 0;
    size_t highest = 0;
    std::string block(Block, '\0');
    auto pump = [&] {
      while (sent < c.Size && s.QueuedBytes() + Block <= Bound) {
        size_t n = std::min(Block, c.Size - sent);
        for (size_t i = 0; i < n; ++i) block[i] = static_cast<char>((sent + i) % 251);
        s.SendData(block.data(), n);
        sent += n;
        highest = std::max(highest, s.QueuedBytes());
      }
    };
    s.SetLowWaterMark(Bound / 2);
    int lowWaters = 0;
    s.OnLowWater = [&](TObject*) {
      ++lowWaters;
      pump();
    };
    pump();
    start = true;
    EXPECT_TRUE(WaitFor([&] { return got >= c.Size; }, 60s)) << got << " of " << c.Size;
    reader.join();
    EXPECT_TRUE(intact);
    EXPECT_EQ(got, c.Size);
    EXPECT_LE(highest, Bound);
    if (c.Size > Bound) {
      EXPECT_GT(lowWaters, 0);
    }
  }
}

TEST(Resolve, DottedQuadsWithoutLookupAndBadNamesRefused) {
  EXPECT_EQ(ResolveHost("127.0.0.1"), htonl(0x7F000001));
  EXPECT_EQ(ResolveHost("127.1"), htonl(0x7F000001));  // the classic short forms
  EXPECT_EQ(ResolveHost(""), AddrNone);
  EXPECT_EQ(ResolveHost("bad host"), AddrNone);
  EXPECT_EQ(ResolveHost("a;rm -rf"), AddrNone);
}

TEST(Resolve, WaitReadable) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  EXPECT_FALSE(WaitReadable(sv[0], 1000));
  ASSERT_EQ(write(sv[1], "x", 1), 1);
  EXPECT_TRUE(WaitReadable(sv[0], 1000000));
  EXPECT_FALSE(WaitReadable(-1, 10));
  close(sv[0]);
  close(sv[1]);
}

}  // namespace
}  // namespace zv
