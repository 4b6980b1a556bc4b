#pragma once

// zorvik-server as a process of its own, on 127.0.0.1:Port with its data in Dir and its output
// thrown away, with at most MaxFiles descriptors when that is not 0; the child's pid (the caller
// waits for it).

#include <signal.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/Loopback.h"

namespace zv::test {

inline pid_t SpawnServer(const std::string& Path, const std::string& Dir, std::uint16_t Port,
                         rlim_t MaxFiles = 0) {
  pid_t pid = fork();
  if (pid == 0) {
    if (MaxFiles) {
      rlimit lim{MaxFiles, MaxFiles};
      setrlimit(RLIMIT_NOFILE, &lim);
    }
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    // Its log goes to the file ZV_SERVER_LOG names, when that is set (for a look at a run).
    const char* log = std::getenv("ZV_SERVER_LOG");
    int err = log ? open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    dup2(err >= 0 ? err : null, 2);
    std::string listen = "127.0.0.1:" + std::to_string(Port);
    // Tests run as root in CI: the server is told that this is meant.
    execl(Path.c_str(), "zorvik-server", "--data", Dir.c_str(), "--listen", listen.c_str(),
          geteuid() == 0 ? "--allow-root" : static_cast<char*>(nullptr),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// zorvik-server as a process of its own on a free port, with a fresh data folder; killed, and
// its folder removed, when the test ends, however it ends. Accounts go into the folder's
// database before Start.
class TServerProcess {
 public:
  explicit TServerProcess(std::string Path, rlim_t MaxFiles = 0)
      : Path(std::move(Path)), MaxFiles(MaxFiles), FPort(UnusedPort()) {
    char pattern[] = "/tmp/zorvik-process-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("no temporary folder");
    FDir = pattern;
  }
  ~TServerProcess() {
    Kill();
    std::error_code ignored;
    std::filesystem::remove_all(FDir, ignored);
  }
  TServerProcess(const TServerProcess&) = delete;
  TServerProcess& operator=(const TServerProcess&) = delete;

  const std::string& Dir() const { return FDir; }
  std::string Database() const { return FDir + "/zorvik-server.db"; }
  std::uint16_t Port() const { return FPort; }
  pid_t Pid() const { return FPid; }
  void Start() { FPid = SpawnServer(Path, FDir, FPort, MaxFiles); }
  // Kills it without warning.
  void Kill() {
    if (FPid <= 0) return;
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
    FPid = -1;
  }

 private:
  std::string Path;
  rlim_t MaxFiles;
  std::uint16_t FPort;
  std::string FDir;
  pid_t FPid = -1;
};

}  // namespace zv::test
