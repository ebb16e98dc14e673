// Whether an impossible allocation returns nothing here: the sanitizers abort on one instead.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool HugeAllocationsFail = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool HugeAllocationsFail = false;
#else
constexpr bool HugeAllocationsFail = true;
#endif
#else
constexpr bool HugeAllocationsFail = true;
#endif

// Whether a process's peak memory tells what the code under test held: a sanitizer's allocator keeps freed
// blocks back for a while (its quarantine), so that every passing buffer adds to the peak there.
constexpr bool PeakMemoryIsMeasurable = HugeAllocationsFail;
