#pragma once

// zorvik-cli as a child process: its lines read as they come, commands written to it.

#include <signal.h>

#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/Wait.h"

namespace zv::test {

class TCli {
 public:
  // Launcher: what runs it (a command and its arguments, with the program's path after them),
  // when it is not run directly.
  TCli(const std::string& Path, std::vector<std::string> Args, const std::string& Password,
       std::vector<std::string> Launcher = {}) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    Pid = fork();
    if (Pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      setenv("ZV_PASSWORD", Password.c_str(), 1);
      Launcher.push_back(Path);
      std::vector<char*> argv;
      for (auto& a : Launcher) argv.push_back(a.data());
      for (auto& a : Args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    In = in[1];
    Out = out[0];
    fcntl(Out, F_SETFL, O_NONBLOCK);
  }
  ~TCli() {
    if (In >= 0) close(In);
    if (Out >= 0) close(Out);
    if (Pid > 0 && Status < 0) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
  }
  void Send(const std::string& Line) {
    std::string l = Line + "\n";
    ASSERT_EQ(write(In, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  void CloseInput() {
    close(In);
    In = -1;
  }
  // The lines printed so far (complete ones).
  std::vector<std::string> Lines() {
    char buf[4096];
    ssize_t n;
    while ((n = read(Out, buf, sizeof buf)) > 0) Pending.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = Pending.find('\n')) != std::string::npos) {
      Got.push_back(Pending.substr(0, nl));
      Pending.erase(0, nl + 1);
    }
    return Got;
  }
  bool WaitLine(const std::string& Line,
                std::chrono::milliseconds Deadline = std::chrono::seconds(10)) {
    return WaitFor(
        [&] {
          for (const auto& l : Lines())
            if (l == Line) return true;
          return false;
        },
        Deadline);
  }
  // The newest line that starts with Prefix, once there is one; empty after the deadline.
  std::string WaitPrefix(const std::string& Prefix,
                         std::chrono::milliseconds Deadline = std::chrono::seconds(10)) {
    std::string found;
    WaitFor(
        [&] {
          for (const auto& l : Lines())
            if (l.rfind(Prefix, 0) == 0) found = l;
          return !found.empty();
        },
        Deadline);
    return found;
  }
  bool Exited() {
    if (Status >= 0) return true;
    int st;
    if (waitpid(Pid, &st, WNOHANG) == Pid) Status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
    return Status >= 0;
  }
  // Whether a line holds Text.
  bool Saw(const std::string& Text) {
    for (const auto& l : Lines())
      if (l.find(Text) != std::string::npos) return true;
    return false;
  }
  std::string Dump() {
    std::string all;
    for (const auto& l : Lines()) all += l + "\n";
    return all;
  }
  int Status = -1;

 private:
  pid_t Pid = -1;
  int In = -1, Out = -1;
  std::string Pending;
  std::vector<std::string> Got;
};

}  // namespace zv::test
