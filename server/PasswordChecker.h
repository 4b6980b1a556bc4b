#pragma once

// Checks sign-on passwords on worker threads of their own: the hash is slow on purpose, and
// the server's loop must never wait for it while other sessions are served. Each worker reads
// the database through a connection of its own.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zv::server {

class TPasswordChecker {
 public:
  struct TResult {
    int Conn;
    std::uint32_t UIN;
    bool Ok;
  };

  // NotifyFd (an eventfd) is signalled whenever results are ready.
  TPasswordChecker(std::string DbPath, int Threads, int NotifyFd);
  ~TPasswordChecker();
  TPasswordChecker(const TPasswordChecker&) = delete;
  TPasswordChecker& operator=(const TPasswordChecker&) = delete;

  void Check(int Conn, std::uint32_t UIN, std::string Password);
  std::vector<TResult> TakeResults();

 private:
  struct TJob {
    int Conn;
    std::uint32_t UIN;
    std::string Password;
  };
  void Work();

  std::string DbPath;
  int NotifyFd;
  std::mutex Mutex;
  std::condition_variable Cv;
  std::deque<TJob> Jobs;
  std::vector<TResult> Results;
  bool Stopping = false;
  std::vector<std::thread> Workers;
};

}  // namespace zv::server
