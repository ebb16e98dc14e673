// What a sanitizer build changes for tests: its allocator aborts on an impossible allocation, and keeps
// freed blocks back for a while (its quarantine, its shadow memory), so a process's peak memory and the
// time a step takes say nothing about the code under test there.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool SanitizerBuild = true;
#else
constexpr bool SanitizerBuild = false;
#endif
#else
constexpr bool SanitizerBuild = false;
#endif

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
