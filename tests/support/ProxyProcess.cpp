/*
 * Runs an external program as a child in a process group of its own and ties its life to a
 * TProxyProcess object. The constructor finds the executable and forks, WaitListening probes the
 * port until a connection succeeds, the child exits or time runs out, and the destructor stops the
 * whole group. Pid carries the state between them: it is above 0 only while there is a child to
 * signal and reap.
 */
#include "tests/support/ProxyProcess.h"

#include <net/if.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/Loopback.h"

namespace zv::test {

namespace {
std::string Find(const std::string& Program) {
  const char* path = std::getenv("PATH");
  std::string dirs = std::string(path ? path : "") + ":/usr/sbin:/sbin:/usr/bin";
  size_t start = 0;
  // The last entry has no colon after it, so end becomes the size and start steps past it: "/a:/b"
  // (size 5) gives start 0, then 3, then 6, which ends the loop.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + Program;
    if (!candidate.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}
}  // namespace

bool TProxyProcess::Installed(const std::string& Program) { return !Find(Program).empty(); }

std::uint16_t TProxyProcess::FreePort() { return UnusedPort(); }

std::string TProxyProcess::WriteConfig(const std::string& Name, const std::string& Text) {
  static std::string dir;
  if (dir.empty()) {
    char tmpl[] = "/tmp/zv-proxy-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  std::string file = dir + "/" + Name;
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // a program is given the path.
  std::ofstream(file) << Text;
  return file;
}

// A failed exec does not show here: the child exits with 127 while Started() is already true, and
// WaitListening notices when it reaps the child.
TProxyProcess::TProxyProcess(const std::string& Program, std::vector<std::string> Args) {
  std::string exe = Find(Program);
  if (exe.empty()) return;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (auto& a : Args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);  // its own group: stopped with everything it forks
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    if (!std::getenv("ZV_PROXY_LOG")) dup2(devnull, 2);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  // Parent and child both set the group, so it exists before the destructor signals -Pid,
  // whichever of them runs first.
  if (pid > 0) setpgid(pid, pid);
  Pid = pid;
}

TProxyProcess::~TProxyProcess() {
  if (Pid <= 0) return;
  kill(-Pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (waitpid(Pid, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(-Pid, SIGKILL);  // whatever of the group is left
}

bool TProxyProcess::WaitListening(std::uint16_t Port) {
  if (Pid <= 0) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(Pid, nullptr, WNOHANG) == Pid) {
      // The child is reaped and its number may be used again, so -1 keeps the destructor from
      // signalling it. A program whose first process exits to go into the background also ends
      // here; it has to stay in the foreground.
      Pid = -1;
      return false;
    }
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(Port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool OnlyLoopback() {
  struct if_nameindex* list = if_nameindex();
  if (!list) return false;
  bool only = true;
  // An entry with index 0 ends the list.
  for (auto* i = list; i->if_index != 0; ++i)
    if (std::string(i->if_name) != "lo") only = false;
  if_freenameindex(list);
  return only;
}

}  // namespace zv::test
