#pragma once

// Work the server's loop must never wait for: password hashes (slow on purpose) and database
// writes (each commit syncs to disk, and another process may hold the database's write lock).
// Jobs run on worker threads, each with a database connection of its own; what follows a job
// (its answer to the client) runs back on the loop. In batch mode one worker takes every job
// that waits and commits them together: one sync for many writes.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/Storage.h"

namespace zv::server {

class TWorkers {
 public:
  // On a worker: does the work, true when it did what it should.
  using TJob = std::function<bool(TStorage&)>;
  // On the loop, afterwards: Ok when the job said so and (in batch mode) its commit held.
  using TDone = std::function<void(bool Ok)>;

  // Threads workers on the database at DbPath; NotifyFd (an eventfd) is signalled when jobs have
  // finished. Threads == 0: every job runs at once on the caller's thread, on Inline's database,
  // and its Done waits for Finish like the others (for fuzzing, with a database in memory).
  TWorkers(std::string DbPath, int Threads, bool Batch, int NotifyFd, TStorage* Inline = nullptr);
  ~TWorkers();
  TWorkers(const TWorkers&) = delete;
  TWorkers& operator=(const TWorkers&) = delete;

  void Post(TJob Job, TDone Done);
  // Runs, on the loop, what follows every job that has finished, in the order they finished.
  void Finish();

 private:
  struct TItem {
    TJob Job;
    TDone Done;
    bool Ok = false;
  };
  void Work();
  void Run(TStorage& Store, std::vector<TItem>& Batch);

  std::string DbPath;
  bool Batch;
  int NotifyFd;
  TStorage* Inline;
  std::mutex Mutex;
  std::condition_variable Cv;
  std::deque<TItem> Jobs;
  std::vector<TItem> Finished;
  bool Stopping = false;
  std::vector<std::thread> Threads;
};

}  // namespace zv::server
