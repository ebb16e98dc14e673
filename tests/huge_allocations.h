// What a sanitizer build changes for tests: its allocator aborts on an impossible allocation, and keeps
// freed blocks back for a while (its quarantine, its shadow memory), so a process's peak memory and the
// time a step takes say nothing about the code under test there.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_SANITIZER_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QV_SANITIZER_BUILD 1
#endif
#endif
#ifndef QV_SANITIZER_BUILD
#define QV_SANITIZER_BUILD 0
#endif
constexpr bool SanitizerBuild = QV_SANITIZER_BUILD;

// Whether an impossible allocation returns nothing here.
constexpr bool HugeAllocationsFail = !SanitizerBuild;

// Whether a process's peak memory, or a time, tells what the code under test costs. Every test that
// bounds a peak or a time asks this and leaves the bound out (or skips) when it is false.
constexpr bool PeakMemoryIsMeasurable = !SanitizerBuild;

// The memory the process holds resident now, in bytes: what a step has touched shows as its growth, where
// PeakMemoryIsMeasurable.
inline int64_t ResidentBytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return int64_t(resident) * ::sysconf(_SC_PAGESIZE);
}

// The most the heap of this process has held since the last reset, in bytes; -1 where the system cannot say
// or the figure says nothing (a sanitizer build).
inline int64_t PeakResidentSinceReset(bool Reset) {
  if (!PeakMemoryIsMeasurable) return -1;
  if (Reset) {
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return -1;
    const bool ok = std::fputs("5", f) >= 0;
    if (std::fclose(f) != 0 || !ok) return -1;
  }
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  int64_t kb = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmHWM: %" SCNd64 " kB", &kb) == 1) break;
  std::fclose(f);
  return kb < 0 ? -1 : kb * 1024;
}

// Watches a long step's progress: the most resident memory the process gained between two reports (or
// before the first), and the figures heard; Stop, the step's abort flag, is set once StopAt is heard.
struct TGrowthBetweenReports {
  explicit TGrowthBetweenReports(int32_t StopAt) : StopAt(StopAt) {}
  void Heard(int32_t Per) {
    const int64_t Now = ResidentBytes();
    Most = std::max(Most, Now - Last);
    Last = Now;
    Seen.push_back(Per);
    if (Per >= StopAt) Stop = true;
  }
  std::atomic<bool> Stop{false};
  int32_t StopAt;
  int64_t Last = ResidentBytes(), Most = 0;
  std::vector<int32_t> Seen;
};
