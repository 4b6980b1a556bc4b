// Files between home users behind NAT, in a small internet of network namespaces
// (nat-world.sh): two computers behind masquerading routers, one on the internet itself, the
// server and its rendezvous proxy in between, and miniupnpd on the first router. Each case
// sends a file with zorvik-cli from one computer to another and checks which rung of the ladder
// carried it and that it arrived whole.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/CliProcess.h"

namespace zv {
namespace {

using namespace test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string World = ZV_NAT_WORLD;

std::string Prefix() { return "zvn" + std::to_string(getpid() % 100000); }
fs::path Dir() { return fs::temp_directory_path() / (Prefix() + "-world"); }

int Shell(const std::string& Command) { return std::system(Command.c_str()); }

std::string Output(const std::string& Command) {
  std::string out;
  if (FILE* p = popen(Command.c_str(), "r")) {
    char buf[512];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

std::string Read(const fs::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct THost {
  const char* Namespace;
  const char* Server;  // the server's address on this host's side
  const char* UIN;
};
const THost A{"hA", "11.99.1.1", "300001"};  // behind router A (miniupnpd)
const THost B{"hB", "11.99.2.1", "300002"};  // behind router B
const THost C{"hC", "11.99.3.1", "300003"};  // on the internet

class NatWorld : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::remove_all(Dir());
    ASSERT_EQ(Shell(World + " up " + Prefix() + " " + Dir().string() +
                    " " ZV_SERVER_PATH " 300001 300002 300003"),
              0);
    std::mt19937 random(7);
    std::string content(5 << 20, '\0');
    for (char& c : content) c = static_cast<char>(random());
    std::ofstream(Dir() / "film.bin", std::ios::binary) << content;
  }
  static void TearDownTestSuite() {
    Shell(World + " down " + Prefix() + " " + Dir().string());
    fs::remove_all(Dir());
  }
  void TearDown() override {
    const std::string pid = (Dir() / "miniupnpd.pid").string();
    Shell("[ -f " + pid + " ] && kill $(cat " + pid + "); rm -f " + (Dir() / "miniupnpd").string() +
          "*.pid");
  }

  void Router(const std::string& Kind) {
    ASSERT_EQ(Shell(World + " router " + Prefix() + " " + Dir().string() + " " + Kind), 0);
  }

  std::unique_ptr<TCli> Start(const THost& H, std::vector<std::string> Extra) {
    std::vector<std::string> args{
        "--server", H.Server,    "--port", "5190",        "--uin",
        H.UIN,      "--timeout", "10",     "--oft-proxy", std::string(H.Server) + ":5191"};
    args.insert(args.end(), Extra.begin(), Extra.end());
    return std::make_unique<TCli>(
        ZV_CLI_PATH, args, "pw",
        std::vector<std::string>{"ip", "netns", "exec", Prefix() + "-" + H.Namespace});
  }

  // From sends the film to To; both ends report it complete and it arrives whole.
  void Send(const THost& From, const THost& To, std::vector<std::string> FromExtra = {}) {
    const fs::path in = Dir() / ("in-" + std::to_string(++Round));
    fs::create_directories(in);
    Sender = Start(From, FromExtra);
    Receiver = Start(To, {"--accept-files", in.string()});
    ASSERT_TRUE(Sender->WaitLine("Login")) << Sender->Dump();
    ASSERT_TRUE(Receiver->WaitLine("Login")) << Receiver->Dump();
    Sender->Send("add-contact " + std::string(To.UIN));
    Receiver->Send("add-contact " + std::string(From.UIN));
    ASSERT_FALSE(Sender->WaitPrefix("StatusChange UIN=" + std::string(To.UIN)).empty());
    ASSERT_FALSE(Receiver->WaitPrefix("StatusChange UIN=" + std::string(From.UIN)).empty());
    Sender->Send("sendfile-oft " + std::string(To.UIN) + " " + (Dir() / "film.bin").string());
    // The slowest ladder: two refused addresses each way, then the proxy.
    EXPECT_TRUE(Sender->WaitLine(
        "OFTFinish UIN=" + std::string(To.UIN) + " Sending=true Completed=true Detail=\"\"", 60s))
        << Sender->Dump() << Receiver->Dump();
    EXPECT_TRUE(
        Receiver->WaitLine("OFTFinish UIN=" + std::string(From.UIN) +
                           " Sending=false Completed=true Detail=" + (in / "film.bin").string()))
        << Receiver->Dump();
    EXPECT_TRUE(Read(in / "film.bin") == Read(Dir() / "film.bin"));
  }

  void SignOff() {
    Sender->Send("quit");
    Receiver->Send("quit");
    EXPECT_TRUE(WaitFor([&] { return Sender->Exited() && Receiver->Exited(); }));
  }

  std::unique_ptr<TCli> Sender, Receiver;
  static inline int Round = 0;
};

// Neither can reach the other: each tries the other's addresses, then both meet at the proxy.
TEST_F(NatWorld, BehindTwoNATsTheFileGoesThroughTheProxy) {
  ASSERT_NO_FATAL_FAILURE(Send(A, B));
  EXPECT_TRUE(Receiver->Saw("Step=\"film.bin: asked to be reached on port")) << Receiver->Dump();
  EXPECT_TRUE(Sender->Saw("Step=\"film.bin: connecting to 11.99.2.2:")) << Sender->Dump();
  EXPECT_TRUE(Sender->Saw("Step=\"film.bin: connected through the proxy\""));
  EXPECT_TRUE(Receiver->Saw("Step=\"film.bin: connected through the proxy\""));
  SignOff();
}

// The receiver is on the internet: it cannot reach the sender behind its NAT, asks to be
// reached, and the sender connects out to it.
TEST_F(NatWorld, ASenderBehindNATConnectsBackToAReachableReceiver) {
  ASSERT_NO_FATAL_FAILURE(Send(A, C));
  EXPECT_TRUE(Receiver->Saw("Step=\"film.bin: asked to be reached on port"));
  EXPECT_TRUE(Sender->Saw("Step=\"film.bin: connecting to 11.99.3.2:"));
  EXPECT_FALSE(Sender->Saw("through the proxy")) << Sender->Dump();
  SignOff();
}

// With port mapping allowed the router forwards the sender's port: the receiver behind its
// own NAT reaches it at once, and the forwarding goes when the sender signs off. Each protocol
// alone, as routers that speak only one of them.
TEST_F(NatWorld, AMappedPortIsReachedDirectlyAndUnmappedAtSignOff) {
  for (const std::string kind : {"natpmp", "upnp"}) {
    SCOPED_TRACE(kind);
    ASSERT_NO_FATAL_FAILURE(Router(kind));
    ASSERT_NO_FATAL_FAILURE(Send(A, B, {"--port-mapping"}));
    const std::string method = kind == "natpmp" ? "NAT-PMP" : "UPnP";
    const std::string mapped = Sender->WaitPrefix("PortMapping ");
    EXPECT_NE(mapped.find("Mapped=true Method=" + method + " External=11.99.1.2:"),
              std::string::npos)
        << Sender->Dump();
    EXPECT_TRUE(Receiver->Saw("Step=\"film.bin: connecting to 11.99.1.2:"));
    EXPECT_FALSE(Receiver->Saw("asked to be reached")) << Receiver->Dump();
    EXPECT_NE(Output(World + " mappings " + Prefix()).find("dnat"), std::string::npos);
    SignOff();
    EXPECT_TRUE(WaitFor([&] {
      return Output(World + " mappings " + Prefix()).find("dnat") == std::string::npos;
    })) << Output(World + " mappings " + Prefix());
    TearDown();
  }
}

// Where no router answers, the user hears why, and the file still goes.
TEST_F(NatWorld, WithoutAMappingRouterTheUserHearsWhy) {
  ASSERT_NO_FATAL_FAILURE(Send(B, C, {"--port-mapping"}));
  const std::string line = Sender->WaitPrefix("PortMapping ");
  EXPECT_NE(line.find("Mapped=false"), std::string::npos) << line;
  EXPECT_NE(line.find("Why=\"NAT-PMP: "), std::string::npos) << line;
  EXPECT_NE(line.find("; UPnP: no router answers"), std::string::npos) << line;
  SignOff();
}

}  // namespace
}  // namespace zv
