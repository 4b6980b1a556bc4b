/*
 * Check queues a job, a worker verifies it and files the outcome, and a write to NotifyFd tells
 * the owner to call TakeResults. One mutex guards both queues and the stop flag. With several
 * workers, results may come out of order, so each carries its Conn and UIN.
 */
#include "server/PasswordChecker.h"

#include <sodium.h>

#include <cstdio>

#include <unistd.h>

#include "server/Storage.h"

namespace zv::server {

TPasswordChecker::TPasswordChecker(std::string Path, int Threads, int Fd)
    : DbPath(std::move(Path)), NotifyFd(Fd) {
  for (int i = 0; i < Threads; ++i) Workers.emplace_back([this] { Work(); });
}

TPasswordChecker::~TPasswordChecker() {
  {
    // Set under the lock, or a worker about to wait could miss the wake-up and join would hang.
    std::lock_guard<std::mutex> lock(Mutex);
    Stopping = true;
  }
  Cv.notify_all();
  for (auto& w : Workers) w.join();
}

void TPasswordChecker::Check(int Conn, std::uint32_t UIN, std::string Password) {
  {
    std::lock_guard<std::mutex> lock(Mutex);
    Jobs.push_back(TJob{Conn, UIN, std::move(Password)});
  }
  Cv.notify_one();
}

std::vector<TPasswordChecker::TResult> TPasswordChecker::TakeResults() {
  std::lock_guard<std::mutex> lock(Mutex);
  std::vector<TResult> out;
  out.swap(Results);
  return out;
}

void TPasswordChecker::Work() {
  std::unique_ptr<TStorage> store;
  for (;;) {
    TJob job;
    {
      std::unique_lock<std::mutex> lock(Mutex);
      Cv.wait(lock, [&] { return Stopping || !Jobs.empty(); });
      // Stopping wins over queued jobs: they get no result.
      if (Stopping) return;
      job = std::move(Jobs.front());
      Jobs.pop_front();
    }
    // Stays false when the storage throws, so an error reads as a refusal.
    bool ok = false;
    try {
      if (!store) store = std::make_unique<TStorage>(DbPath);
      ok = store->CheckPassword(job.UIN, job.Password);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "password check failed: %s\n", e.what());
    }
    sodium_memzero(job.Password.data(), job.Password.size());
    {
      std::lock_guard<std::mutex> lock(Mutex);
      Results.push_back(TResult{job.Conn, job.UIN, ok});
    }
    // Written after the push, so the woken reader finds the result.
    std::uint64_t one = 1;
    ssize_t r = write(NotifyFd, &one, sizeof one);
    (void)r;
  }
}

}  // namespace zv::server
