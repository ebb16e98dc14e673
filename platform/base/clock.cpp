/*
 * Serves millisecond readings from the steady clock or, while a TTestClock is alive, from shared
 * atomic state that the test sets and advances; Sleep then moves that state on instead of waiting.
 */
#include "platform/base/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {
std::atomic<bool> GTestClockOn{false};
std::atomic<uint64_t> GTestClockMs{0};
std::atomic<uint64_t> GTestClockStep{0};

uint64_t RealMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
}  // namespace

uint64_t GetTickCount64() {
  if (!GTestClockOn) return RealMs();
  // The reading comes before the step is added: with the clock at 100 and a step of 5, reads give
  // 100, 105, 110.
  return GTestClockMs.fetch_add(GTestClockStep.load());
}

uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }

void Sleep(uint32_t Milliseconds) {
  if (GTestClockOn) {
    GTestClockMs += Milliseconds;
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}

TTestClock::TTestClock(uint64_t StartMs) {
  GTestClockMs = StartMs;
  GTestClockStep = 0;
  // Switched on last, after the start and step are stored.
  GTestClockOn = true;
}

TTestClock::~TTestClock() {
  GTestClockOn = false;
  GTestClockStep = 0;
}

void TTestClock::Advance(uint64_t Ms) { GTestClockMs += Ms; }
void TTestClock::Set(uint64_t Ms) { GTestClockMs = Ms; }
void TTestClock::StepOnEachRead(uint64_t Ms) { GTestClockStep = Ms; }
uint64_t TTestClock::Now() const { return GTestClockMs; }
