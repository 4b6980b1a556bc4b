// One file from disk to disk between two engines signed on to zorvik-server on loopback, over a
// direct connection; then the same file disk -> plain loopback TCP -> disk with read and write
// calls of 64 KiB. The receiving engine runs in a process of its own, as it would on another
// machine. Prints ft_mb_per_s, raw_tcp_mb_per_s, ft_peak_rss_growth_mib (the peak resident size
// during the transfer above what each process held before it, summed over both engines) and,
// last, ft_ratio_to_raw.
//
//   bench-file-transfer [--app | --oft | --oft-proxy] [MiB]   (default 256)
//
// With --app both sides are driven through the desktop application's direct-connection window
// (offscreen) instead of the command-line client's file agent. With --oft the file goes as
// today's clients send it (OFT) straight between the two; with --oft-proxy through the server's
// rendezvous proxy (the server runs in the sending process: its growth counts with the sender's).

#include <spawn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <tuple>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#include "tools/FileAgent.h"

#include <vector>

#include "engine/ICQClient.h"
#include "platform/EventLoop.h"
#include "platform/MainThread.h"
#include "tests/support/ServerRunner.h"

#ifdef ZV_BENCH_APP
#include <QApplication>
#include <QLabel>

#include "app/AppServices.h"
#include "app/DirectUnit.h"
#include "platform/qt/QtMainLoop.h"
#endif

namespace {

using namespace std::chrono;

bool AppMode = false;
// How the file goes: "" (v8 direct connection), "oft" or "oft-proxy"; the child learns it from
// the environment, with the proxy's port.
std::string OFTMode;
bool OFT() { return !OFTMode.empty(); }

// The engine's OFT ends as lines, after what the file agent does with them.
void FollowOFT(zv::TICQClient& C, std::vector<std::string>& Lines) {
  auto before = C.OnOFTFinish;
  C.OnOFTFinish = [before, &Lines](zv::TObject* S, zv::Cardinal U, bool Sending, bool Done,
                                   const std::string& Detail) {
    if (before) before(S, U, Sending, Done, Detail);
    Lines.push_back(std::string(Done ? "FileSaved" : "FTAbort") + (Sending ? " sent " : " ") +
                    Detail);
  };
  if (const char* port = std::getenv("ZV_BENCH_PROXY_PORT")) {
    C.OFTProxyHost = "127.0.0.1";
    C.OFTProxyPort = static_cast<zv::Word>(std::atoi(port));
  }
  C.OFTAlwaysProxy = OFTMode == "oft-proxy";
}

#ifdef ZV_BENCH_APP
// What the direct window needs of the application, for one engine and a session folder.
class TBenchServices : public zv::app::TAppServices {
 public:
  TBenchServices(zv::TICQClient& C, const std::string& Dir) : Client(C) {
    Common.SessionDir = QString::fromStdString(Dir);
    Common.ReceiveDir = Common.SessionDir;
  }
  zv::TICQClient& Engine() override { return Client; }
  const zv::app::TVeltCommon& Settings() const override { return Common; }
  QString ContactField(const QString&, const QString&) const override { return {}; }
  void SetChatStatus(const QString&, int) override {}
  QIcon ContactIcon(const QString&) const override { return {}; }
  QIcon ListImage(int) const override { return {}; }
  QStringList ContactStoreLines() const override { return {}; }
  void SetContactStoreLines(const QStringList&) override {}
  void RefreshContactList() override {}
  zv::Word GenerateEntryID() override { return 1; }
  std::vector<std::pair<QString, int>> Groups() const override { return {}; }
  void AddFoundContact(const QString&, const QString&) override {}
  void DisplayInfoAbout(const QString&) override {}
  void ShowChat(const QString&) override {}
  void ChatNote(const QString&, const QString&) override {}
  bool StartChatSession(const QString&) override { return false; }
  void PlaySoundFile(const QString&) override {}
  void StartAlarm() override {}
  void StatusMessage(const QString&) override {}
  bool PopupsOn() const override { return false; }
  bool FlashOn() const override { return false; }
  bool ChatsInTaskbar() const override { return false; }

 private:
  zv::TICQClient& Client;
  zv::app::TVeltCommon Common;
};

// The engine's file events go to the window, as the application's router sends them; offers
// are accepted at once.
void BindWindow(zv::TICQClient& C, zv::app::TDirectForm& W) {
  C.OnFTRequest = [&C](zv::TObject*, const zv::TFTRequestRec& R) {
    C.AnswerFTRequest(R, true, "");
  };
  C.OnFTStart = [&W](zv::TObject*, const zv::TFTStartRec& Start, const std::string& Name,
                     zv::Cardinal Size,
                     zv::Cardinal) { W.FTStart(Start, QString::fromStdString(Name), Size); };
  C.OnFTFileData = [&W](zv::TObject*, zv::Cardinal, const void* Data, zv::Cardinal Len, bool Last) {
    W.FTFileData(Data, Len, Last);
  };
  C.OnFTAbort = [&W](zv::TObject*, zv::Cardinal, const std::string&, zv::Cardinal, zv::Cardinal) {
    W.FTAbort();
  };
  C.OnSendFileStart = [&W](zv::TObject*, zv::Cardinal, const zv::TSendFileRec& Rec) {
    W.SendFileStart(Rec);
  };
  C.OnSendFileData = [&W](zv::TObject*, zv::Cardinal, std::uint8_t* Data, zv::Cardinal& Len,
                          bool& Last) { W.SendFileData(Data, Len, Last); };
  C.OnSendFileFinish = [&W](zv::TObject*, zv::Cardinal, const zv::TSendFileRec&, bool) {
    W.SendFileFinish(false);
  };
}

// The Qt side of a process in --app mode: the application object, the main loop on it, and the
// window once there is an engine.
struct TAppSide {
  int Argc = 1;
  char Name[16] = "bench";
  char* Argv[2] = {Name, nullptr};
  std::unique_ptr<QApplication> App;
  std::unique_ptr<zv::TQtMainLoop> Loop;
  std::unique_ptr<TBenchServices> Services;
  std::unique_ptr<zv::app::TDirectForm> Window;
  void Start() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    App = std::make_unique<QApplication>(Argc, Argv);
    Loop = std::make_unique<zv::TQtMainLoop>();
  }
  void Bind(zv::TICQClient& C, const std::string& Dir, zv::Cardinal Peer) {
    Services = std::make_unique<TBenchServices>(C, Dir);
    Window = std::make_unique<zv::app::TDirectForm>(*Services, QString::number(Peer));
    BindWindow(C, *Window);
  }
  // The window says the file arrived (and forgets it, for the next one).
  bool Received() {
    if (!Window->FTStatusBar->text().startsWith(QStringLiteral("Файл принят"))) return false;
    Window->FTStatusBar->clear();
    return true;
  }
  ~TAppSide() {
    Window.reset();
    Services.reset();
    Loop.reset();
    App.reset();
  }
};
// The main loop of the process until Pred holds: Qt's in --app mode, our own otherwise.
template <class D>
bool Until(const std::function<bool()>& Pred, D Timeout) {
  if (!AppMode) return zv::RunUntil(Pred, duration_cast<milliseconds>(Timeout));
  const auto deadline = steady_clock::now() + Timeout;
  while (!Pred()) {
    if (steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}
#else
template <class D>
bool Until(const std::function<bool()>& Pred, D Timeout) {
  return zv::RunUntil(Pred, duration_cast<milliseconds>(Timeout));
}

struct TAppSide {
  void Start() {}
  void Bind(zv::TICQClient&, const std::string&, unsigned) {}
  bool Received() { return false; }
};
#endif

// Each measurement is taken this often; the best run counts (the machine's noise only slows).
constexpr int Rounds = 3;

long StatusKiB(const char* Field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(Field, 0) == 0) return std::atol(line.c_str() + std::strlen(Field));
  return 0;
}

// Forgets the peak so far: VmHWM starts again from the current size.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

bool WriteTestFile(const std::string& Path, std::size_t Bytes) {
  int fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::vector<char> block(1 << 20);
  std::mt19937 gen(42);
  for (auto& c : block) c = static_cast<char>(gen());
  for (std::size_t done = 0; done < Bytes;) {
    std::size_t n = std::min(block.size(), Bytes - done);
    block[done / block.size() % block.size()] ^= 1;  // no two blocks alike
    if (write(fd, block.data(), n) != static_cast<ssize_t>(n)) return false;
    done += n;
  }
  return fdatasync(fd) == 0 && close(fd) == 0;
}

bool SameContent(const std::string& A, const std::string& B) {
  std::ifstream a(A, std::ios::binary), b(B, std::ios::binary);
  std::vector<char> x(1 << 20), y(1 << 20);
  while (a && b) {
    a.read(x.data(), static_cast<std::streamsize>(x.size()));
    b.read(y.data(), static_cast<std::streamsize>(y.size()));
    if (a.gcount() != b.gcount() || std::memcmp(x.data(), y.data(), a.gcount()) != 0) return false;
  }
  return a.eof() && b.eof();
}

// Disk -> loopback TCP -> disk, 64 KiB per read and write; seconds taken.
double RawCopy(const std::string& From, const std::string& To) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(listener, 1);
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  auto start = steady_clock::now();
  std::thread sender([&] {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int in = open(From.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> buf(64 * 1024);
    ssize_t n;
    while ((n = read(in, buf.data(), buf.size())) > 0)
      for (ssize_t off = 0; off < n;) {
        ssize_t w = write(s, buf.data() + off, static_cast<std::size_t>(n - off));
        if (w <= 0) break;
        off += w;
      }
    close(in);
    close(s);
  });
  int c = accept(listener, nullptr, nullptr);
  int out = open(To.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<char> buf(64 * 1024);
  ssize_t n;
  while ((n = read(c, buf.data(), buf.size())) > 0)
    if (write(out, buf.data(), static_cast<std::size_t>(n)) != n) break;
  close(out);
  sender.join();
  double secs = duration<double>(steady_clock::now() - start).count();
  close(c);
  close(listener);
  return secs;
}

// The receiving side: engine B, in its own process. Says "ready" once signed on and
// "done KiB" (its peak growth) once the file is saved.
int Receiver(std::uint16_t Port, const std::string& Dir) {
  zv::SetMainThread();
  TAppSide side;
  if (AppMode) side.Start();
  zv::TICQClient b;
  std::vector<std::string> lines;
  std::unique_ptr<zv::TFileAgent> agent;
  if (AppMode) {
    side.Bind(b, Dir, 100001);
  } else {
    agent = std::make_unique<zv::TFileAgent>(b, [&](const std::string& L) { lines.push_back(L); });
    agent->Progress = false;
    agent->AcceptDir = Dir;
    if (OFT()) FollowOFT(b, lines);
  }
  b.UIN = 100002;
  b.Password = "pw";
  b.ICQServer = "127.0.0.1";
  b.ICQPort = Port;
  b.ContactList.Add("100001");
  b.Login(0);
  if (!Until([&] { return b.LoggedIn(); }, seconds(20))) return 1;
  ResetPeak();
  const long before = StatusKiB("VmRSS:");
  std::printf("ready\n");
  std::fflush(stdout);
  bool ok = true;
  for (int round = 1; round <= Rounds && ok; ++round) {
    ok = Until(
        [&] {
          if (AppMode && side.Received()) lines.push_back("FileSaved");
          int ended = 0;
          for (const auto& l : lines)
            ended += l.rfind("FileSaved", 0) == 0 || l.rfind("FTAbort", 0) == 0;
          return ended >= round;
        },
        minutes(10));
    std::printf("done%d %ld\n", round, StatusKiB("VmHWM:") - before);
    std::fflush(stdout);
  }
  b.LogOff();
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  if (const char* mode = std::getenv("ZV_BENCH_FT_MODE")) OFTMode = mode;
  if (argc > 1 && std::string(argv[1]) == "--app") {
#ifndef ZV_BENCH_APP
    std::fprintf(stderr, "built without the desktop application: no --app\n");
    return 2;
#endif
    AppMode = true;
    first = 2;
  } else if (argc > 1 &&
             (std::string(argv[1]) == "--oft" || std::string(argv[1]) == "--oft-proxy")) {
    OFTMode = argv[1] + 2;
    first = 2;
  }
  if (argc - first == 3 && std::string(argv[first]) == "--receiver")
    return Receiver(static_cast<std::uint16_t>(std::atoi(argv[first + 1])), argv[first + 2]);
  const long mib = argc > first ? std::atol(argv[first]) : 256;
  if (mib <= 0 || mib > 4095) {
    std::fprintf(stderr,
                 "usage: bench-file-transfer [--app | --oft | --oft-proxy] [MiB] (1..4095)\n");
    return 2;
  }
  const std::size_t bytes = static_cast<std::size_t>(mib) << 20;
  zv::SetMainThread();
  char tmpl[] = "/tmp/zv-bench-ft-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  const std::string source = dir + "/source.bin";
  mkdir((dir + "/in").c_str(), 0700);
  if (!WriteTestFile(source, bytes)) {
    std::fprintf(stderr, "cannot write %s\n", source.c_str());
    return 1;
  }

  // A first plain copy, not measured: both measured runs then write into memory the system has
  // handed out before (on a virtual machine the first touch of a page costs far more).
  RawCopy(source, dir + "/in/source.bin");
  unlink((dir + "/in/source.bin").c_str());

  zv::test::TServerRunner server(
      [](zv::server::TServerOptions& O) { O.ProxyListen = "127.0.0.1:0"; });
  server.AddUser(100001, "pw");
  server.AddUser(100002, "pw");
  TAppSide side;
  if (AppMode) side.Start();
  zv::TICQClient a;
  std::vector<std::string> lines;
  std::unique_ptr<zv::TFileAgent> agentA;
  if (AppMode)
    side.Bind(a, dir, 100002);
  else {
    agentA = std::make_unique<zv::TFileAgent>(a, [&](const std::string& L) { lines.push_back(L); });
    agentA->Progress = false;
  }
  if (OFT()) {
    setenv("ZV_BENCH_FT_MODE", OFTMode.c_str(), 1);
    setenv("ZV_BENCH_PROXY_PORT", std::to_string(server.ProxyPort()).c_str(), 1);
    FollowOFT(a, lines);
  }
  a.UIN = 100001;
  a.Password = "pw";
  a.ICQServer = "127.0.0.1";
  a.ICQPort = server.Port();
  a.ContactList.Add("100002");
  a.Login(0);
  if (!Until([&] { return a.LoggedIn(); }, seconds(20))) {
    std::fprintf(stderr, "no sign-on\n");
    return 1;
  }

  // The receiver in a process of its own; its lines come through a pipe.
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string portText = std::to_string(server.Port());
  std::string inDir = dir + "/in";
  char* childArgs[] = {argv[0],
                       const_cast<char*>(AppMode ? "--app" : "--receiver"),
                       const_cast<char*>("--receiver"),
                       portText.data(),
                       inDir.data(),
                       nullptr};
  if (!AppMode) {  // no mode word: the rest moves up
    childArgs[2] = portText.data();
    childArgs[3] = inDir.data();
    childArgs[4] = nullptr;
  }
  pid_t child = 0;
  if (posix_spawn(&child, "/proc/self/exe", &actions, nullptr, childArgs, environ) != 0) {
    std::perror("spawn the receiver");
    return 1;
  }
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  std::string fromChild;
  auto childSaid = [&](const std::string& Word) {
    char buf[256];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
      fromChild.append(buf, static_cast<std::size_t>(n));
    return fromChild.find(Word) != std::string::npos;
  };
  auto reachable = [&] {
    return OFT() || (a.DirectControl() && a.DirectControl()->FindContactInfo(100002));
  };
  if (!Until([&] { return childSaid("ready") && reachable(); }, seconds(20)) ||
      !(OFT() || a.DirectConnectionEstablished(100002) ||
        Until([&] { return a.DirectControl()->FindContactInfo(100002)->Established; },
              seconds(20)))) {
    std::fprintf(stderr, "no direct connection\n");
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return 1;
  }
  const std::string received = dir + "/in/source.bin";
  double ftBest = 1e9, rawBest = 1e9;
  long growthA = 0, growthB = 0;
  for (int round = 1; round <= Rounds; ++round) {
    sync();  // each run starts without dirty pages from the one before
    ResetPeak();
    const long rssBefore = StatusKiB("VmRSS:");
    auto start = steady_clock::now();
    const bool offered =
        OFT() ? a.SendFileOFT(100002, {source}) : a.SendFileDirect(100002, source, "bench") != 0;
    if (!offered) {
      std::fprintf(stderr, "the offer failed\n");
      return 1;
    }
    const std::string word = "done" + std::to_string(round) + " ";
    bool done = Until([&] { return childSaid(word); }, minutes(10));
    double secs = duration<double>(steady_clock::now() - start).count();
    if (OFT()) {
      Until(
          [&] {
            int sent = 0;
            for (const auto& l : lines) sent += l.rfind("FileSaved sent", 0) == 0;
            return sent >= round;
          },
          seconds(5));
    } else {
      Until([&] { return !a.DirectControl()->FindContactInfo(100002)->SendConn; }, seconds(5));
    }
    growthA = std::max(growthA, StatusKiB("VmHWM:") - rssBefore);
    std::size_t at = fromChild.find(word);
    if (at != std::string::npos) growthB = std::atol(fromChild.c_str() + at + word.size());
    if (!done || !SameContent(source, received)) {
      std::fprintf(stderr, "the file did not arrive intact\n");
      for (const auto& l : lines) std::fprintf(stderr, "%s\n", l.c_str());
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      return 1;
    }
    unlink(received.c_str());
    ftBest = std::min(ftBest, secs);
    sync();
    double raw = RawCopy(source, received);
    if (!SameContent(source, received)) {
      std::fprintf(stderr, "the plain copy differs\n");
      return 1;
    }
    unlink(received.c_str());
    rawBest = std::min(rawBest, raw);
  }
  int status = 0;
  Until([&] { return waitpid(child, &status, WNOHANG) == child; }, seconds(10));
  close(out[0]);
  unlink(source.c_str());
  rmdir((dir + "/in").c_str());
  rmdir(dir.c_str());
  const double mb = static_cast<double>(bytes) / 1e6;
  std::printf("file: %ld MiB, best of %d runs each%s\n", mib, Rounds,
              AppMode                  ? ", through the direct window"
              : OFTMode == "oft"       ? ", by OFT straight between the two"
              : OFTMode == "oft-proxy" ? ", by OFT through the rendezvous proxy"
                                       : "");
  std::printf("ft_mb_per_s: %.0f\n", mb / ftBest);
  std::printf("raw_tcp_mb_per_s: %.0f\n", mb / rawBest);
  std::printf("ft_peak_rss_growth_mib: %.1f\n", static_cast<double>(growthA + growthB) / 1024.0);
  std::printf("ft_ratio_to_raw: %.2f\n", rawBest / ftBest);
  return 0;
}
