#pragma once

// zorvik-server as a process of its own, on 127.0.0.1:Port with its data in Dir and its output
// thrown away, with at most MaxFiles descriptors when that is not 0; the child's pid (the caller
// waits for it).

#include <cstdint>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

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

}  // namespace zv::test
