/*
 * Runs a TThread's Execute on a std::thread, keeps any exception it throws, runs OnTerminate
 * through Synchronize, then marks the thread finished and may delete it. Synchronize passes work
 * to a process-wide hook when called off the main thread. The main thread drains that work through
 * the Serve callbacks while it waits, in WaitFinished, ServeUntil and CheckSynchronize. TServing
 * keeps a per-thread chain of serials reported by ServingFor. TEvent is an event that stays
 * signaled until reset.
 */
#include "platform/base/threads.h"

#include <chrono>

#include "platform/base/exceptions.h"

namespace {
// Captured during static initialization, so the main thread is whichever thread initializes this
// file's globals.
const std::thread::id GMainThreadId = std::this_thread::get_id();
// Made on first use: the UI layer installs its hook while the program's globals are being made.
struct THook {
  std::mutex Lock;
  TThread::TSynchronizeHook Hook;
  std::function<void()> Serve;
  TThread::TServeFrom ServeFrom;
};
THook& SyncHook() {
  static THook* H = new THook;  // never freed: threads may synchronize while the program ends
  return *H;
}
}  // namespace

TThread::TThread(bool CreateSuspended) {
  if (!CreateSuspended) Start();
}

// When the thread destroys itself from Run, joining would wait on itself, so it detaches.
// Otherwise it asks the thread to stop, serves its synchronize calls, then joins.
TThread::~TThread() {
  if (FThread.joinable()) {
    if (FThread.get_id() == std::this_thread::get_id()) {
      FThread.detach();  // a FreeOnTerminate thread deleting itself
    } else {
      Terminate();
      WaitFinished();
      FThread.join();
    }
  }
}

void TThread::Start() {
  if (FStarted) throw EThread("Cannot call Start on a running or terminated thread");
  // Set before the thread is created, so a second Start throws even while the first is still
  // starting.
  FStarted = true;
  FThread = std::thread([this] { Run(); });
}

void TThread::Run() {
  FThreadId = std::this_thread::get_id();
  try {
    Execute();
  } catch (...) {
    // The exception is stored rather than rethrown, since nothing would catch it on this thread.
    FFatalException = std::current_exception();
  }
  if (OnTerminate) {
    try {
      Synchronize([this] { OnTerminate(this); });
    } catch (...) {
    }
  }
  // Read before finishing is signalled, because a woken waiter may destroy the object.
  bool FreeSelf = FFreeOnTerminate;
  {
    std::lock_guard<std::mutex> G(FDoneLock);
    FFinished = true;
  }
  FDoneCond.notify_all();
  if (FreeSelf) delete this;
}

int32_t TThread::WaitFor() {
  // A thread that was never started returns its current value at once.
  if (!FStarted) return FReturnValue;
  if (std::this_thread::get_id() == FThread.get_id()) throw EThread("Thread cannot wait for itself");
  WaitFinished();
  if (FThread.joinable()) FThread.join();
  return FReturnValue;
}

void TThread::WaitFinished() {
  // Off the main thread it returns immediately, and the caller's join does the blocking.
  if (!IsMainThread() || !FThread.joinable()) return;
  // The thread may wait in Synchronize for this one (OnTerminate does): its methods are run meanwhile.
  std::unique_lock<std::mutex> G(FDoneLock);
  while (!FFinished) {
    G.unlock();
    CheckSynchronize();
    G.lock();
    // Wakes at least every 5 ms to serve again, even without a notification.
    FDoneCond.wait_for(G, std::chrono::milliseconds(5), [this] { return FFinished.load(); });
  }
}

void TThread::Synchronize(const TThreadMethod& Method) {
  TSynchronizeHook Hook;
  {
    std::lock_guard<std::mutex> G(SyncHook().Lock);
    Hook = SyncHook().Hook;
  }
  // On the main thread, or when no hook is installed, the method runs inline on the caller.
  if (Hook && !IsMainThread())
    Hook(Method);
  else
    Method();
}

// All three callbacks are replaced together under the lock.
void TThread::SetSynchronizeHook(TSynchronizeHook Hook, std::function<void()> Serve, TServeFrom ServeFrom) {
  std::lock_guard<std::mutex> G(SyncHook().Lock);
  SyncHook().Hook = std::move(Hook);
  SyncHook().Serve = std::move(Serve);
  SyncHook().ServeFrom = std::move(ServeFrom);
}

void TThread::GetSynchronizeHook(TSynchronizeHook& Hook, std::function<void()>& Serve, TServeFrom& ServeFrom) {
  std::lock_guard<std::mutex> G(SyncHook().Lock);
  Hook = SyncHook().Hook;
  Serve = SyncHook().Serve;
  ServeFrom = SyncHook().ServeFrom;
}

void TThread::GetSynchronizeHook(TSynchronizeHook& Hook, std::function<void()>& Serve) {
  std::lock_guard<std::mutex> G(SyncHook().Lock);
  Hook = SyncHook().Hook;
  Serve = SyncHook().Serve;
}

void TThread::ServeUntil(const std::function<bool()>& Done) {
  // Does nothing off the main thread and does not wait for Done there.
  if (!IsMainThread()) return;
  while (!Done()) {
    CheckSynchronize();
    // Checked again so that no sleep follows a serve that satisfied Done.
    if (Done()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void TThread::CheckSynchronize() {
  if (!IsMainThread()) return;
  std::function<void()> Serve;
  {
    std::lock_guard<std::mutex> G(SyncHook().Lock);
    Serve = SyncHook().Serve;
  }
  if (Serve) Serve();
}

void TThread::CheckSynchronize(const std::vector<uint64_t>& From) {
  // An empty list serves nothing. Without ServeFrom, the plain Serve is used.
  if (!IsMainThread() || From.empty()) return;
  std::function<void()> Serve;
  TServeFrom ServeFrom;
  {
    std::lock_guard<std::mutex> G(SyncHook().Lock);
    Serve = SyncHook().Serve;
    ServeFrom = SyncHook().ServeFrom;
  }
  if (ServeFrom)
    ServeFrom(From);
  else if (Serve)
    Serve();
}

std::thread::id TThread::MainThreadID() { return GMainThreadId; }
bool TThread::IsMainThread() { return std::this_thread::get_id() == GMainThreadId; }

namespace {
// Innermost TServing on this thread. Outer ones are reached through FOuter.
thread_local const TThread::TServing* tlServing = nullptr;
}  // namespace

std::vector<uint64_t> TThread::ServingFor() {
  std::vector<uint64_t> from;
  // Innermost serial first.
  for (const TServing* s = tlServing; s; s = s->FOuter) from.push_back(s->FFrom);
  return from;
}
// Pushes onto this thread's chain. Objects must be destroyed in reverse order on the same thread
// to restore it.
TThread::TServing::TServing(uint64_t From) : FFrom(From), FOuter(tlServing) { tlServing = this; }
TThread::TServing::~TServing() { tlServing = FOuter; }

uint64_t TThread::CurrentSerial() {
  static std::atomic<uint64_t> made{0};
  // Assigned on a thread's first call, starting at 1 and unique across threads.
  thread_local const uint64_t serial = ++made;
  return serial;
}

void TEvent::SetEvent() {
  {
    std::lock_guard<std::mutex> G(FMutex);
    FSignaled = true;
  }
  // Stays signaled until ResetEvent, releasing every waiter.
  FCond.notify_all();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> G(FMutex);
  FSignaled = false;
}

TWaitResult TEvent::WaitFor(uint32_t TimeoutMs) {
  std::unique_lock<std::mutex> L(FMutex);
  if (TimeoutMs == INFINITE) {
    // The predicate covers spurious wakeups and a signal set before the wait began.
    FCond.wait(L, [this] { return FSignaled; });
    return TWaitResult::wrSignaled;
  }
  return FCond.wait_for(L, std::chrono::milliseconds(TimeoutMs), [this] { return FSignaled; }) ? TWaitResult::wrSignaled
                                                                                              : TWaitResult::wrTimeout;
}

bool TEvent::IsSet() {
  std::lock_guard<std::mutex> G(FMutex);
  return FSignaled;
}
