/*
 * Moves files between two users, with rendezvous messages through the server to arrange a
 * connection and a socket of its own for the data. A TOFTSession is one transfer: it tries the
 * other side's addresses, then asks to be dialled, then meets it at a proxy, and its Step decides
 * which events still count. TOFTSessions keeps at most one outgoing and one incoming session for a
 * UIN and finds the right one by cookie. A session that ends is moved aside and freed by a timer,
 * since it may still be running one of its own events. Checksums are read on a separate thread and
 * handed to the main one.
 */
#include "engine/OFT.h"

#include "transfer/OFTTransfer.h"

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <sys/stat.h>

#include "engine/ICQClient.h"
#include "net/Listener.h"
#include "net/PortMapper.h"
#include "platform/MainThread.h"
#include "platform/MyTimer.h"

namespace zv {

namespace {

constexpr Cardinal DirectTryMs = 5000;       // one address of the proposer
constexpr Cardinal ReverseWaitMs = 10000;    // the proposer connecting back
constexpr Cardinal ProxyWaitMs = 60000;      // the proxy's answer, and the other side there
constexpr Cardinal DecisionWaitMs = 600000;  // the receiver's user deciding
constexpr std::size_t SendChunk = 256 * 1024;
// Pump adds a chunk while less than this is queued, so the queue can reach almost 1 MiB + 256 KiB.
constexpr std::size_t SendQueueBound = 1024 * 1024;
// What one read of a transfer's socket takes: fewer, larger hand-offs to the main thread.
constexpr std::size_t ReceiveChunk = 1024 * 1024;

// Addresses are held in host order throughout the sessions; IPToStr gets network order.
std::string Dotted(std::uint32_t HostOrder) { return IPToStr(htonl(HostOrder)); }

// "/a/b.txt" gives "b.txt"; a path without a slash is returned whole.
std::string BaseName(const std::string& Path) {
  const std::size_t slash = Path.rfind('/');
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

}  // namespace

// ---- One transfer -------------------------------------------------------------------------------

class TOFTSession {
 public:
  // A sender starts at Waiting or Proxy, a receiver at Offered. Both may pass through Direct and
  // Proxy, and Reverse belongs to the receiver. Over is final.
  enum class TStep { Offered, Direct, Reverse, Proxy, Waiting, Transfer, Over };

  TOFTSession(TOFTSessions& Owner, Cardinal UIN, bool Sending)
      : Owner(Owner), E(Owner.Engine), UIN(UIN), Sending(Sending) {
    // The timer stays off until Wait starts it for a step.
    Timer.SetEnabled(false);
    Timer.SetOnTimer([this](TObject*) { TimedOut(); });
  }
  ~TOFTSession() {
    Timer.SetEnabled(false);
    if (Listener) Listener->Stop();
    E.ForgetPortMapping(this);
    if (MappedPort) E.UnmapPort(MappedPort);
    // Set before the join, so that a long checksum stops early and the destructor does not wait
    // for the whole file.
    StopSums = true;
    if (Summing.joinable()) Summing.join();
    // Comes after the join: until the thread has ended it could still post a call that uses this
    // session.
    CancelHandOffs(this);
  }

  // ---- Starting
  bool StartSending(const std::vector<std::string>& Files) {
    // Eight random bytes name the transfer; later messages about it are matched by them.
    std::mt19937 random(std::random_device{}());
    Cookie.resize(8);
    for (char& c : Cookie) c = static_cast<char>(random());
    std::uint64_t total = 0;
    for (const std::string& f : Files) {
      struct stat st {};
      // All files are checked before the checksum thread starts, so a missing file or a folder
      // fails with nothing begun.
      if (stat(f.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
      total += static_cast<std::uint64_t>(st.st_size);
      if (total > 0xFFFFFFFFull) return false;  // the frames' sizes are 32-bit
    }
    SumFiles(Files);
    Proposal.Cookie = Cookie;
    Proposal.Capability = std::string(SendFileCapability);
    Proposal.RequestNumber = RQ_FIRST;
    Proposal.HasFiles = true;
    // The field has 16 bits, so larger counts are shown as 65535.
    Proposal.FileCount = static_cast<std::uint16_t>(std::min<std::size_t>(Files.size(), 0xFFFF));
    Proposal.TotalSize = static_cast<std::uint32_t>(total);
    // Needs at least one file, which TOFTSessions::Send makes sure of.
    Proposal.FileName = BaseName(Files.front());
    // One byte of 0x80 or above means the name is not plain ASCII, and the offer then names its
    // encoding.
    if (std::any_of(Proposal.FileName.begin(), Proposal.FileName.end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
      Proposal.NameEncoding = "utf-8";
    FileText = Proposal.FileName;
    // Goes straight to the proxy without listening, and the offer then carries the proxy's address
    // in place of this computer's.
    if (E.OFTAlwaysProxy) return CreateAtProxy(RQ_FIRST);
    if (!Listen()) return CreateAtProxy(RQ_FIRST);
    // The step is set before Announce, which remembers it and drops the router's answer if the
    // step has changed by then.
    Wait(TStep::Waiting, DecisionWaitMs);
    Announce([this] {
      TRendezvous r = Proposal;
      Addressed(r);
      Propose(r);
      Report("offered; waiting on port " + std::to_string(Listener->Port));
    });
    return true;
  }

  void Offered(const TRendezvous& R) {
    // The offer is kept whole: Accept takes the addresses, the port and the proxy flag from it.
    // Nothing is dialled before that.
    Offer = R;
    Cookie = R.Cookie;
    FileText = R.FileName;
    Step = TStep::Offered;
    Wait(TStep::Offered, DecisionWaitMs);
  }

  bool Accept(const std::string& Dir) {
    // A second call fails here, because the first has moved the step on.
    if (Step != TStep::Offered) return false;
    // Also serves as the mark that the user said yes, which Rendezvous looks at before joining a
    // proxy.
    Receiver = std::make_unique<TOFTReceiver>(Cookie, Dir);
    // An offer made at the proxy is joined there, which shows the other side nothing either.
    if (Offer.ViaProxy) return JoinAtProxy(Offer.ProposerIP, Offer.Port);
    if (E.OFTAlwaysProxy) return CreateAtProxy(RQ_PROXY);
    // Zero and repeated addresses are left out: 5, 5, 7 gives 5 and 7. With none left,
    // TryNextAddress goes on to Reverse at once.
    for (std::uint32_t a : {Offer.VerifiedIP, Offer.ClientIP, Offer.ProposerIP})
      if (a != 0 && std::find(Addresses.begin(), Addresses.end(), a) == Addresses.end())
        Addresses.push_back(a);
    DialPort = Offer.Port;
    return TryNextAddress();
  }

  // ---- The rendezvous from the other side
  void Rendezvous(const TRendezvous& R) {
    // The other side has ended it, so no cancel is sent back. Before any connection work this
    // counts as declined, afterwards as cancelled.
    if (R.Status == RV_CANCEL) {
      Finish(false, Step == TStep::Offered || Step == TStep::Waiting ? "declined" : "cancelled",
             false);
      return;
    }
    // Starts nothing: the transfer begins with the connection itself, or with the proxy's ready
    // frame.
    if (R.Status == RV_ACCEPT) {
      Report("accepted");
      return;
    }
    // Once data flows or the session is over, late proposals must not replace the socket.
    if (Step == TStep::Transfer || Step == TStep::Over) return;
    if (R.RequestNumber == RQ_PROXY && R.ViaProxy) {
      // The other side waits at the proxy: this one joins it there, whatever it was trying.
      if (Listener) Listener->Stop();
      if (!Sending && !Receiver) return;  // the user has not said yes: the offer stands
      // Both made a session at once: the receiver goes to the sender's.
      if (Sending && Step == TStep::Proxy && !Joining) return;
      JoinAtProxy(R.ProposerIP, R.Port);
      return;
    }
    if (Sending && R.RequestNumber == RQ_REVERSE) {
      // The receiver could not reach us: we connect to it.
      if (Listener) Listener->Stop();
      // The list starts afresh with the receiver's addresses, and the index with it. If none
      // answers, TryNextAddress sends this side to the proxy.
      Addresses.clear();
      NextAddress = 0;
      for (std::uint32_t a : {R.VerifiedIP, R.ClientIP, R.ProposerIP})
        if (a != 0 && std::find(Addresses.begin(), Addresses.end(), a) == Addresses.end())
          Addresses.push_back(a);
      DialPort = R.Port;
      TryNextAddress();
    }
  }

  bool Decline() {
    // Possible while the user is still deciding; after Accept, Cancel is the way to end it.
    if (Step != TStep::Offered) return false;
    Finish(false, "declined", true);
    return true;
  }

  void Cancel() { Finish(false, "cancelled", true); }
  // The server is gone: what still needs a rendezvous ends; a running transfer goes on.
  void ServerLost() {
    // A running transfer has its own socket and does not need the server. No cancel is sent, as
    // there is no way to deliver it.
    if (Step != TStep::Transfer) Finish(false, "the connection to the server was lost", false);
  }
  bool Matches(const std::string& C) const { return C == Cookie; }

  TOFTSessions& Owner;
  TICQClient& E;
  Cardinal UIN;
  // Fixes the role for the whole session, and tells TOFTSessions::End which map holds it.
  bool Sending;
  TStep Step = TStep::Offered;

 private:
  // ---- Steps
  std::uint32_t OwnIP() const { return ntohl(GetLocalIP(E.Net->MainHandle())); }

  void Report(const std::string& Text) {
    if (E.OnOFTStep) E.OnOFTStep(&E, UIN, Sending, FileText + ": " + Text);
  }

  void Wait(TStep S, Cardinal Ms) {
    Step = S;
    // Switched off and on again so that the new step gets its full time, not what was left of the
    // last one.
    Timer.SetEnabled(false);
    Timer.SetInterval(Ms);
    Timer.SetEnabled(true);
  }

  // Fills in the cookie and capability for proposals, accepts and cancels alike, so callers set
  // just what differs. R is a copy, which leaves the stored Proposal as it was.
  void Propose(TRendezvous R) {
    R.Cookie = Cookie;
    R.Capability = std::string(SendFileCapability);
    E.SendRendezvous(UIN, BuildRendezvousMessage(UINToText(UIN), R));
  }

  bool Listen() {
    Listener = std::make_unique<TSrvSocket>();
    Listener->ReceiveSize = ReceiveChunk;
    Listener->OnClientConnect = [this](TSrvSocket*, std::unique_ptr<TMySocket> S) {
      // A caller arriving in these steps is not wanted; its socket is freed when S goes out of
      // scope.
      if (Step == TStep::Transfer || Step == TStep::Over || Step == TStep::Offered) return;
      // One connection is enough, so the port closes to others before the transfer starts.
      Listener->Stop();
      Adopt(std::move(S));
      Report("connected (the other side dialled)");
      StartTransfer();
    };
    // Without a free port, or if listening fails, the result is false and the callers go to the
    // proxy.
    const std::uint16_t port = FindFreePort();
    if (port == 0) return false;
    Listener->Listen(port);
    return Listener->Listening;
  }

  // The socket in use from now on; what the one before reports is not heard any more.
  void Adopt(std::unique_ptr<TMySocket> S) {
    // The old socket is kept, not destroyed, because this can run inside one of its own events:
    // Lost calls TryNextAddress, which dials again.
    if (Sock) Old.push_back(std::move(Sock));
    Sock = std::move(S);
    // Each handler compares this pointer with the socket in use. Replaced sockets live until the
    // session ends, so a new one cannot get the same address and be mistaken for them.
    TMySocket* current = Sock.get();
    Sock->OnDataAvailable = [this, current](TObject*, int, const void* Data, std::size_t Len) {
      if (current == Sock.get()) Received(static_cast<const std::uint8_t*>(Data), Len);
    };
    Sock->OnDisconnect = [this, current](TObject*) {
      if (current == Sock.get()) Lost();
    };
    Sock->OnError = [this, current](TObject*, TErrorType, const std::string&) {
      if (current == Sock.get()) Lost();
    };
    Sock->OnConnectError = [this, current](TObject*) {
      if (current == Sock.get()) Lost();
    };
    Sock->OnLowWater = [this, current](TObject*) {
      if (current == Sock.get()) Pump();
    };
  }

  void Dial(std::uint32_t Address, std::uint16_t Port, std::function<void()> Connected) {
    auto s = std::make_unique<TMySocket>();
    s->Socket->SetReceiveSize(ReceiveChunk);
    s->Host = Dotted(Address);
    s->Port = Port;
    Adopt(std::move(s));
    OnConnected = std::move(Connected);
    Sock->OnConnect = [this](TObject*) {
      // Taken out before it is called, so the action runs once even if the event comes again.
      if (OnConnected) std::exchange(OnConnected, nullptr)();
    };
    Sock->Connect();
  }

  // The next address to dial; past the last, the next rung: the receiver asks to be reached,
  // the sender (whom the receiver asked) meets it at the proxy.
  bool TryNextAddress() {
    if (NextAddress >= Addresses.size()) return Sending ? CreateAtProxy(RQ_PROXY) : Reverse();
    // The index moves on before dialling, so a failure or a timeout goes to the next address.
    // Three addresses take at most 15 seconds in all.
    const std::uint32_t address = Addresses[NextAddress++];
    Report("connecting to " + Dotted(address) + ":" + std::to_string(DialPort));
    // The step must be Direct before the dial starts, for Lost tries the next address in that step
    // alone.
    Wait(TStep::Direct, DirectTryMs);
    Dial(address, DialPort, [this] {
      Report("connected");
      // Whoever opens the connection says so.
      TRendezvous accept;
      accept.Status = RV_ACCEPT;
      Propose(accept);
      StartTransfer();
    });
    return true;
  }

  // The receiver cannot reach the proposer: it listens and asks to be reached.
  bool Reverse() {
    if (!Listen()) return CreateAtProxy(RQ_PROXY);
    Wait(TStep::Reverse, ReverseWaitMs);
    Announce([this] {
      TRendezvous r;
      r.RequestNumber = RQ_REVERSE;
      Addressed(r);
      Propose(r);
      Report("asked to be reached on port " + std::to_string(Listener->Port));
      // Starts the ten seconds again once the request is out, so the time the router took does not
      // shorten the other side's chance.
      Wait(TStep::Reverse, ReverseWaitMs);
    });
    return true;
  }

  // Before this side's address and port are announced, the router is asked to forward the port
  // (when the user allows it). Then runs once the router has answered, or at once.
  void Announce(std::function<void()> Then) {
    // If the step's time runs out before the router answers, the session has moved on and the late
    // answer must not send a proposal.
    const TStep step = Step;
    if (!E.MapPort(Listener->Port, this, [this, step, Then](const TPortMapResult& R) {
          if (Step != step) return;  // ended or moved on meanwhile
          if (R.Mapped) {
            // Kept so that the destructor can give the port back to the router.
            MappedPort = R.InternalPort;
            External = R;
          }
          Then();
        }))
      Then();
  }

  // Where the other side finds this one: the router's forwarded port when there is one.
  void Addressed(TRendezvous& R) const {
    // With a forwarded port ProposerIP becomes the router's address while ClientIP stays the local
    // one, so another computer on the same network can still be tried directly.
    R.ProposerIP = R.ClientIP = OwnIP();
    R.Port = Listener->Port;
    // Makes sure the mapping belongs to the present listener; 0 means there is none. If port 5000
    // is forwarded from 6000, the other side is told 6000.
    if (MappedPort == Listener->Port) {
      if (External.ExternalIP) R.ProposerIP = External.ExternalIP;
      R.Port = External.ExternalPort;
    }
  }

  // With no proxy host set, the server's own host is used.
  std::string ProxyHost() const { return E.OFTProxyHost.empty() ? E.ICQServer : E.OFTProxyHost; }

  // Both sides meet at the proxy: this one asks for the session and proposes its pin.
  bool CreateAtProxy(std::uint16_t Request) {
    // Closed so that a direct call cannot arrive while the proxy is being used.
    if (Listener) Listener->Stop();
    const std::uint32_t address = ntohl(ResolveHost(ProxyHost()));
    if (address == ntohl(AddrNone) || address == 0) {
      Finish(false, "the proxy " + ProxyHost() + " cannot be found", true);
      // True although it failed: Finish has already reported the end, and the caller must not
      // treat it as a second failure.
      return true;
    }
    Report("through the proxy " + ProxyHost() + ":" + std::to_string(E.OFTProxyPort));
    Wait(TStep::Proxy, ProxyWaitMs);
    // Kept until the proxy answers with a pin, when the proposal goes out under this request
    // number.
    ProxyRequest = Request;
    Dial(address, E.OFTProxyPort, [this] {
      TProxyFrame create;
      create.Command = PXY_CREATE;
      create.ScreenName = UINToText(E.UIN);
      create.Cookie = Cookie;
      create.Capability = std::string(SendFileCapability);
      const std::string out = BuildProxyFrame(create);
      Sock->SendData(out.data(), out.size());
    });
    return true;
  }

  // The other side made the session: this one joins it with the pin.
  bool JoinAtProxy(std::uint32_t Address, std::uint16_t Pin) {
    Report("joining at the proxy " + Dotted(Address) + ":" + std::to_string(E.OFTProxyPort));
    Wait(TStep::Proxy, ProxyWaitMs);
    // Makes ProxyFrames send an accept when the proxy is ready, and lets Rendezvous tell a joined
    // session from one made here.
    Joining = true;
    Dial(Address, E.OFTProxyPort, [this, Pin] {
      TProxyFrame join;
      join.Command = PXY_JOIN;
      join.ScreenName = UINToText(E.UIN);
      join.Pin = Pin;
      join.Cookie = Cookie;
      join.Capability = std::string(SendFileCapability);
      const std::string out = BuildProxyFrame(join);
      Sock->SendData(out.data(), out.size());
    });
    return true;
  }

  void ProxyFrames(const std::uint8_t* Data, std::size_t Len) {
    // A read may hold part of a frame or several, so bytes are gathered here and taken off one
    // whole frame at a time.
    ProxyIn.append(reinterpret_cast<const char*>(Data), Len);
    while (Step == TStep::Proxy && ProxyIn.size() >= ProxyHeadLength) {
      const std::size_t length = ProxyFrameLength(ProxyIn);
      if (length == 0) return Fail("the proxy answered nonsense");
      if (ProxyIn.size() < length) return;
      TProxyFrame f;
      // Parsed before the erase below, because the view points into ProxyIn.
      const bool ok = ParseProxyFrame(std::string_view(ProxyIn).substr(0, length), f);
      ProxyIn.erase(0, length);
      if (!ok) return Fail("the proxy answered nonsense");
      if (f.Command == PXY_ERROR)
        return Fail("the proxy refused (" + std::to_string(f.ErrorCode) + ")");
      if (f.Command == PXY_CREATED) {
        // The sender repeats its description of the files; the receiver has none to give and sends
        // an otherwise blank proposal.
        TRendezvous r = Sending ? Proposal : TRendezvous{};
        r.RequestNumber = ProxyRequest;
        r.ViaProxy = true;
        r.ProposerIP = r.ClientIP = f.IP;
        // The pin travels in the port field, where Accept and Rendezvous pick it up for
        // JoinAtProxy.
        r.Port = f.Pin;
        Propose(r);
        Report("waiting at the proxy (pin " + std::to_string(f.Pin) + ")");
      } else if (f.Command == PXY_READY) {
        if (Joining) {
          TRendezvous accept;
          accept.Status = RV_ACCEPT;
          Propose(accept);
        }
        Report("connected through the proxy");
        // Bytes behind the ready frame already belong to the transfer. They are taken out first
        // and fed in after StartTransfer has changed the step, or they would be lost.
        std::string rest = std::exchange(ProxyIn, {});
        StartTransfer();
        if (!rest.empty())
          Received(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());
        return;
      }
    }
  }

  // ---- The exchange
  void StartTransfer() {
    // From here no deadline applies; the end comes from the data or from the socket closing.
    Timer.SetEnabled(false);
    Step = TStep::Transfer;
    if (Sending) {
      // The checksums are not done yet. Summed calls this method again once the sender exists.
      if (!Sender) return Report("reading the files");  // the first PROMPT once they are read
      const std::string out = Sender->TakeOutput();
      Sock->SendData(out.data(), out.size());
      // When the queue falls to 512 KiB, OnLowWater calls Pump to fill it again.
      Sock->SetLowWaterMark(SendQueueBound / 2);
    }
  }

  void Received(const std::uint8_t* Data, std::size_t Len) {
    if (Step == TStep::Proxy) return ProxyFrames(Data, Len);
    if (Step != TStep::Transfer) return;
    if (Sending && !Sender) return Fail("the receiver spoke before the first file");
    // False means the exchange is over, well or badly; Finished tells which.
    const bool going = Sending ? Sender->Feed(Data, Len) : Receiver->Feed(Data, Len);
    // Sent before the result is judged, so that the last answer of a completed transfer still goes
    // out.
    const std::string out = Sending ? Sender->TakeOutput() : Receiver->TakeOutput();
    if (!out.empty()) Sock->SendData(out.data(), out.size());
    if (going) {
      if (Sending) Pump();
      return;
    }
    const bool done = Sending ? Sender->Finished() : Receiver->Finished();
    if (!done) return Fail(Sending ? Sender->Error() : Receiver->Error());
    std::string detail;
    if (!Sending)
      for (const std::string& path : Receiver->Received())
        detail += (detail.empty() ? "" : "\n") + path;
    Finish(true, detail, false);
  }

  void Pump() {
    if (!Sending || !Sender || Step != TStep::Transfer) return;
    std::vector<std::uint8_t> chunk(SendChunk);
    // Stopping at the bound keeps a large file from being read into memory faster than the network
    // takes it.
    while (Sender->Sending() && Sock->QueuedBytes() < SendQueueBound) {
      const std::size_t n = Sender->FillData(chunk.data(), chunk.size());
      if (n == 0) break;
      chunk.resize(n);
      Sock->SendData(std::move(chunk));
      // The buffer was moved into the socket's queue, so the next round needs a new one.
      chunk = std::vector<std::uint8_t>(SendChunk);
    }
    if (!Sender->Error().empty()) Fail(Sender->Error());
  }

  void Lost() {
    if (Step == TStep::Over) return;
    // A failed dial is not the end of the session, just of this address.
    if (Step == TStep::Direct) {
      TryNextAddress();
      return;
    }
    if (Step == TStep::Proxy) return Fail("the proxy closed the connection");
    if (Step == TStep::Transfer) {
      // The sender may close once everything has arrived, which is no failure.
      if (!Sending && Receiver->Finished()) return;
      return Fail("the connection ended before the end");
    }
  }

  void TimedOut() {
    // Makes the timer fire once; a step that still needs a deadline calls Wait again.
    Timer.SetEnabled(false);
    switch (Step) {
      case TStep::Direct:
        // Put with the old sockets, so that what it still reports no longer matches Sock and is
        // ignored.
        if (Sock) {
          Sock->Close();
          Old.push_back(std::move(Sock));
        }
        TryNextAddress();
        break;
      case TStep::Reverse:
        if (Listener) Listener->Stop();
        CreateAtProxy(RQ_PROXY);
        break;
      case TStep::Offered:
      case TStep::Waiting:
      case TStep::Proxy:
        Finish(false, "no answer in time", true);
        break;
      default:
        break;
    }
  }

  void Fail(const std::string& Why) { Finish(false, Why, true); }

  // The files' checksums are read on a thread of their own (a large file takes seconds); the
  // sender starts with them. Whoever connects meanwhile waits for the first PROMPT.
  void SumFiles(const std::vector<std::string>& Files) {
    // The thread works on its own copy of the paths and shares just StopSums with the session.
    Summing = std::thread([this, Files] {
      std::vector<std::uint32_t> sums;
      std::string failed;
      for (const std::string& f : Files) {
        std::uint32_t sum = 0;
        if (!OFTFileChecksum(f, ~0ull, sum, &StopSums)) {
          failed = f;
          break;
        }
        sums.push_back(sum);
      }
      if (StopSums) return;
      // The result is handled on the main thread, where the members may be touched. Posted under
      // this session, it can be withdrawn by CancelHandOffs.
      Post([this, Files, sums = std::move(sums), failed] { Summed(Files, sums, failed); }, this);
    });
  }

  void Summed(const std::vector<std::string>& Files, const std::vector<std::uint32_t>& Sums,
              const std::string& Failed) {
    if (Step == TStep::Over) return;
    if (!Failed.empty()) return Fail("cannot read " + Failed);
    Sender = std::make_unique<TOFTSender>(Files, Cookie, Sums);
    if (!Sender->Start()) return Fail(Sender->Error());
    // The other side connected while the files were being read, so the first PROMPT goes out now.
    if (Step == TStep::Transfer) StartTransfer();
  }

  // The end, reported once; CancelPeer tells the other side through the server.
  void Finish(bool Completed, const std::string& Detail, bool CancelPeer) {
    if (Step == TStep::Over) return;
    // Set before anything is closed, so that events caused by the closing find the session over
    // and do not report a second end.
    Step = TStep::Over;
    Timer.SetEnabled(false);
    if (Listener) Listener->Stop();
    if (CancelPeer) {
      TRendezvous cancel;
      cancel.Status = RV_CANCEL;
      cancel.ErrorCode = 1;
      Propose(cancel);
    }
    if (Sock) {
      if (Completed)
        Sock->Release();  // what is queued (the receiver's DONE) still goes
      else
        Sock->Close();
    }
    std::string detail = Detail;
    if (!Completed && Receiver) {
      const std::string part = Receiver->Abort();
      if (!part.empty()) detail += " (kept as " + part + ")";
    }
    if (E.OnOFTFinish) E.OnOFTFinish(&E, UIN, Sending, Completed, detail);
    // Comes last: the session leaves its map here, though it stays alive until the sweep.
    Owner.End(this);
  }

  std::string Cookie, FileText;
  // Offer is what the other side sent, Proposal what this side offers; the latter is reused when
  // the sender moves to the proxy.
  TRendezvous Offer, Proposal;
  std::unique_ptr<TOFTSender> Sender;
  std::unique_ptr<TOFTReceiver> Receiver;
  std::unique_ptr<TSrvSocket> Listener;
  std::unique_ptr<TMySocket> Sock;
  std::vector<std::unique_ptr<TMySocket>> Old;  // replaced, freed with the session
  std::function<void()> OnConnected;
  TMyTimer Timer;
  std::vector<std::uint32_t> Addresses;
  std::size_t NextAddress = 0;
  std::uint16_t DialPort = 0;
  std::uint16_t ProxyRequest = RQ_PROXY;
  bool Joining = false;
  std::string ProxyIn;
  std::uint16_t MappedPort = 0;
  TPortMapResult External;
  std::thread Summing;
  std::atomic<bool> StopSums{false};
};

// ---- The sessions -------------------------------------------------------------------------------

TOFTSessions::TOFTSessions(TICQClient& E) : Engine(E), Sweep(std::make_unique<TMyTimer>()) {
  Sweep->SetEnabled(false);
  // One millisecond, the shortest wait: enough to let the current event return before ended
  // sessions are freed.
  Sweep->SetInterval(1);
  Sweep->SetOnTimer([this](TObject*) {
    Sweep->SetEnabled(false);
    Ended.clear();
  });
}
// Defined here because destroying the maps needs the complete TOFTSession, which this source alone
// defines.
TOFTSessions::~TOFTSessions() = default;

// An ended session may be inside its own event: it is freed from the main loop, later.
void TOFTSessions::End(TOFTSession* Session) {
  auto& map = Session->Sending ? Outgoing : Incoming;
  auto it = map.find(Session->UIN);
  // The pointer is compared as well, so a session already taken out cannot remove a newer one with
  // the same UIN.
  if (it == map.end() || it->second.get() != Session) return;
  Ended.push_back(std::move(it->second));
  map.erase(it);
  Sweep->SetEnabled(true);
}

void TOFTSessions::Rendezvous(Cardinal UIN, const TRendezvous& R) {
  auto mine = Outgoing.find(UIN);
  if (mine != Outgoing.end() && mine->second->Matches(R.Cookie)) {
    mine->second->Rendezvous(R);
    return;
  }
  auto theirs = Incoming.find(UIN);
  if (theirs != Incoming.end() && theirs->second->Matches(R.Cookie)) {
    theirs->second->Rendezvous(R);
    return;
  }
  // An unknown cookie is welcome just with a new offer of files; a late cancel or accept for a
  // finished session ends here.
  if (R.Status != RV_PROPOSE || !R.HasFiles) return;
  // Cancel reports the old session's end and takes it out of Incoming, so the iterator must not be
  // used after this.
  if (theirs != Incoming.end()) theirs->second->Cancel();  // a newer offer replaces it
  auto session = std::make_unique<TOFTSession>(*this, UIN, false);
  session->Offered(R);
  Incoming[UIN] = std::move(session);
  // Called once the session is stored, so the handler may accept or decline straight away.
  if (Engine.OnOFTOffer) Engine.OnOFTOffer(&Engine, UIN, R.FileName, R.TotalSize, R.FileCount);
}

bool TOFTSessions::Send(Cardinal UIN, const std::vector<std::string>& Files) {
  if (!Engine.LoggedIn() || Files.empty() || Outgoing.count(UIN)) return false;
  auto session = std::make_unique<TOFTSession>(*this, UIN, true);
  TOFTSession* s = session.get();
  // Stored before it starts, because a start that fails at the proxy calls End, which looks for it
  // in this map. End moves the pointer without freeing, so s stays valid.
  Outgoing[UIN] = std::move(session);
  if (!s->StartSending(Files)) {
    End(s);
    return false;
  }
  // The session may have ended during its start; OnOFTFinish has then been called and the result
  // is false.
  return Outgoing.count(UIN) > 0;
}

bool TOFTSessions::Accept(Cardinal UIN, const std::string& Dir) {
  auto it = Incoming.find(UIN);
  return it != Incoming.end() && it->second->Accept(Dir);
}

bool TOFTSessions::Decline(Cardinal UIN) {
  auto it = Incoming.find(UIN);
  return it != Incoming.end() && it->second->Decline();
}

bool TOFTSessions::Cancel(Cardinal UIN) {
  bool any = false;
  for (auto* map : {&Outgoing, &Incoming}) {
    auto it = map->find(UIN);
    if (it == map->end()) continue;
    // Erases the entry through End, so the iterator is not touched afterwards.
    it->second->Cancel();
    any = true;
  }
  return any;
}

void TOFTSessions::ServerLost() {
  // Collected first, because a session that ends removes itself from the map being walked. Ended
  // ones live until the sweep, so the pointers hold.
  std::vector<TOFTSession*> all;
  for (auto* map : {&Outgoing, &Incoming})
    for (auto& [uin, session] : *map) all.push_back(session.get());
  for (TOFTSession* s : all) s->ServerLost();
}

void TOFTSessions::Clear() {
  // Each Cancel takes its session out of the map, which is what brings the loop to its end.
  for (auto* map : {&Outgoing, &Incoming})
    while (!map->empty()) map->begin()->second->Cancel();
}

}  // namespace zv

// ---- The engine's operations --------------------------------------------------------------------

namespace zv {

bool TICQClient::SendFileOFT(Cardinal ToUIN, const std::vector<std::string>& Files) {
  // False when offline, with no files, or while another transfer to this user is under way.
  return OFT->Send(ToUIN, Files);
}

bool TICQClient::AcceptFileOFT(Cardinal FromUIN, const std::string& Dir) {
  return OFT->Accept(FromUIN, Dir);
}

bool TICQClient::DeclineFileOFT(Cardinal FromUIN) { return OFT->Decline(FromUIN); }

bool TICQClient::CancelFileOFT(Cardinal PeerUIN) { return OFT->Cancel(PeerUIN); }

bool TICQClient::SendRendezvous(Cardinal, const std::string& ICBM) {
  // The message is dropped when offline; Propose does not look at the result. The first parameter
  // is unused because the addressee is already written into ICBM.
  if (!FLoggedIn) return false;
  TRawPacket p;
  BeginFLAP(p, 2, FFlapSeq);
  WriteSNACHeader(p, 0x0004, 0x0006, 0, 0);
  WriteBytes(p, ICBM.data(), ICBM.size());
  EndFLAP(p);
  Send(p);
  return true;
}

}  // namespace zv
