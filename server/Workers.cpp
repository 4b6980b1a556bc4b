/*
 * Runs database jobs off the caller's thread and brings their outcomes back to whichever thread
 * calls Finish. Post queues a job; a worker runs it on its own TStorage, moves it to Finished and
 * writes to NotifyFd; Finish then calls Done. Mutex guards both queues but is not held while jobs
 * or callbacks run.
 */
#include "server/Workers.h"

#include <cstdio>

#include <unistd.h>

namespace zv::server {

namespace {
constexpr std::size_t MaxBatch = 256;
}

TWorkers::TWorkers(std::string Path, int Count, bool B, int Fd, TStorage* I)
    : DbPath(std::move(Path)), Batch(B), NotifyFd(Fd), Inline(I) {
  for (int i = 0; i < Count; ++i) Threads.emplace_back([this] { Work(); });
}

TWorkers::~TWorkers() {
  {
    std::lock_guard<std::mutex> lock(Mutex);
    Stopping = true;
  }
  Cv.notify_all();
  for (auto& t : Threads) t.join();
}

void TWorkers::Post(TJob Job, TDone Done) {
  // Without threads the job runs right here, yet its Done still waits for Finish, and NotifyFd is
  // not written.
  if (Threads.empty()) {
    std::vector<TItem> one;
    one.push_back(TItem{std::move(Job), std::move(Done)});
    Run(*Inline, one);
    std::lock_guard<std::mutex> lock(Mutex);
    Finished.push_back(std::move(one.front()));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(Mutex);
    Jobs.push_back(TItem{std::move(Job), std::move(Done)});
  }
  Cv.notify_one();
}

void TWorkers::Finish() {
  std::vector<TItem> done;
  {
    std::lock_guard<std::mutex> lock(Mutex);
    // Emptying the list under the lock lets a Done call Post without deadlocking.
    done.swap(Finished);
  }
  for (TItem& item : done) {
    item.Job = nullptr;  // what it held goes before what follows runs
    if (item.Done) item.Done(item.Ok);
  }
}

void TWorkers::Run(TStorage& Store, std::vector<TItem>& Items) {
  bool together = Batch && Items.size() > 1;
  try {
    if (together) Store.Begin();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "database busy: %s\n", e.what());
    for (TItem& item : Items) item.Ok = false;
    return;
  }
  for (TItem& item : Items) {
    try {
      item.Ok = item.Job(Store);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "database job failed: %s\n", e.what());
      item.Ok = false;
    }
  }
  // A batch shares one commit, so its failure also fails jobs that returned true.
  if (together && !Store.Commit())
    for (TItem& item : Items) item.Ok = false;
}

void TWorkers::Work() {
  std::unique_ptr<TStorage> store;
  for (;;) {
    std::vector<TItem> batch;
    {
      std::unique_lock<std::mutex> lock(Mutex);
      Cv.wait(lock, [&] { return Stopping || !Jobs.empty(); });
      // Stopping wins over queued work: jobs not yet taken are dropped and their Done is not
      // called.
      if (Stopping) return;
      // With 300 jobs waiting and batching on, one worker takes 256, then 44.
      std::size_t take = Batch ? std::min(Jobs.size(), MaxBatch) : 1;
      for (std::size_t i = 0; i < take; ++i) {
        batch.push_back(std::move(Jobs.front()));
        Jobs.pop_front();
      }
    }
    try {
      // Opened on first use and kept; after a failed open, the next batch tries again.
      if (!store) store = std::make_unique<TStorage>(DbPath);
      Run(*store, batch);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "database cannot be opened: %s\n", e.what());
      for (TItem& item : batch) item.Ok = false;
    }
    {
      std::lock_guard<std::mutex> lock(Mutex);
      for (TItem& item : batch) {
        item.Job = nullptr;
        Finished.push_back(std::move(item));
      }
    }
    std::uint64_t one = 1;
    ssize_t r = write(NotifyFd, &one, sizeof one);
    (void)r;
  }
}

}  // namespace zv::server
