// What a sanitizer build changes for tests: its allocator aborts on an impossible allocation, and keeps
// freed blocks back for a while (its quarantine, its shadow memory), so a process's peak memory and the
// time a step takes say nothing about the code under test there.
#pragma once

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
