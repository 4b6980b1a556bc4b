#pragma once

// A real proxy server from the system's packages, started for one test on a loopback port with
// a configuration file the test writes, and stopped (with everything it forked) at the end.

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

namespace zv::test {

class TProxyProcess {
 public:
  // Program is looked up on PATH (and in /usr/sbin); empty Config writes no file.
  TProxyProcess(const std::string& Program, std::vector<std::string> Args);
  ~TProxyProcess();
  TProxyProcess(const TProxyProcess&) = delete;
  TProxyProcess& operator=(const TProxyProcess&) = delete;

  // True once the process runs and Port on 127.0.0.1 accepts connections.
  bool WaitListening(std::uint16_t Port);
  bool Started() const { return Pid > 0; }

  static bool Installed(const std::string& Program);
  // A port on 127.0.0.1 that nothing listens on now.
  static std::uint16_t FreePort();
  // Writes Text to a new file in a temporary folder; its path.
  static std::string WriteConfig(const std::string& Name, const std::string& Text);

 private:
  pid_t Pid = -1;
};

// True when this process sees no network interface but loopback.
bool OnlyLoopback();

}  // namespace zv::test
