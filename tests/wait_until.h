// Waiting in a test for what another thread (a worker, a play thread, a device) does: the condition is
// asked again and again, with the GUI's messages pumped in between when the test needs them, until it holds
// or a deadline passes that only a hang reaches, so that a busy machine only makes the test slower.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace qvtest {

inline constexpr std::chrono::seconds kHangDeadline{120};

// True once Done holds; false when the deadline passed first. Pump (when given) runs before each look.
inline bool WaitUntil(const std::function<bool()>& Done, const std::function<void()>& Pump = {},
                      std::chrono::milliseconds Deadline = kHangDeadline) {
  const auto Until = std::chrono::steady_clock::now() + Deadline;
  for (;;) {
    if (Pump) Pump();
    if (Done()) return true;
    if (std::chrono::steady_clock::now() >= Until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace qvtest
