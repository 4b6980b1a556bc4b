#pragma once

// What this process has used so far. The CPU time (user + system, every thread), in seconds.

#include <sys/resource.h>

namespace zv::bench {

inline double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The times this process's threads have given up the CPU to wait (voluntary context switches,
// all threads): how often something woke up.
inline long VoluntarySwitches() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_nvcsw;
}

}  // namespace zv::bench
