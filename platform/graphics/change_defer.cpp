#include "platform/graphics/change_defer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/base/threads.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/picture.h"

namespace {

std::atomic<uint64_t> LayoutEpoch{1};

// The changes kept on each thread, reachable from every thread so that a bitmap freed elsewhere is dropped.
struct TKept {
  std::vector<TBitmap*> Changes;
};
std::mutex KeptLock;
std::vector<TKept*> KeptLists;  // under KeptLock
std::atomic<int32_t> KeptCount{0};

// The handlers told late that run now, so that a bitmap is not freed under one of them.
struct TRunning {
  const TBitmap* Bitmap;
  uint64_t Thread;  // TThread::CurrentSerial
  bool FreeAfter;   // Dispose was asked while it ran: the bitmap is freed once the last of its handlers returns
};
std::vector<TRunning> Running;  // under KeptLock
std::condition_variable RunningDone;
std::atomic<int32_t> RunningCount{0};

void DropKept(const TBitmap* Bitmap) {  // under KeptLock
  for (TKept* k : KeptLists)
    std::replace(k->Changes.begin(), k->Changes.end(), const_cast<TBitmap*>(Bitmap), static_cast<TBitmap*>(nullptr));
}

bool RunsElsewhere(const TBitmap* Bitmap, uint64_t& Thread) {  // under KeptLock
  const uint64_t self = TThread::CurrentSerial();
  for (const TRunning& r : Running)
    if (r.Bitmap == Bitmap && r.Thread != self) {
      Thread = r.Thread;
      return true;
    }
  return false;
}

// Runs one kept handler of a bitmap marked as in use (MarkRunning); frees the bitmap after it when asked
// meanwhile.
void RunLate(const std::function<void(TGraphic*)>& Handler, TBitmap* Bitmap) {
  struct TMark {
    TBitmap* B;
    explicit TMark(TBitmap* b) : B(b) {}
    ~TMark() {
      bool free = false;
      {
        const std::lock_guard<std::mutex> l(KeptLock);
        // This thread's entries are pushed and popped in order: the innermost of them is the last one.
        auto it = Running.end();
        for (auto r = Running.rbegin(); r != Running.rend(); ++r)
          if (r->Bitmap == B && r->Thread == TThread::CurrentSerial()) {
            it = std::next(r).base();
            break;
          }
        const bool freeAfter = it->FreeAfter;
        Running.erase(it);
        --RunningCount;
        if (freeAfter) {
          auto other = std::find_if(Running.begin(), Running.end(), [this](const TRunning& r) { return r.Bitmap == B; });
          if (other != Running.end())
            other->FreeAfter = true;  // another handler of it still runs: the last one frees it
          else
            free = true;
        }
      }
      RunningDone.notify_all();
      if (free) delete B;
    }
  };
  const TMark mark(Bitmap);
  Handler(Bitmap);
}

// Marks Bitmap's handler as running on this thread; under KeptLock, in the same hold that found the bitmap
// alive, so that no free on another thread comes between.
void MarkRunning(const TBitmap* Bitmap) {
  Running.push_back({Bitmap, TThread::CurrentSerial(), false});
  ++RunningCount;
}

thread_local int tlDepth = 0;
thread_local TKept* tlKept = nullptr;

}  // namespace

uint64_t BitmapLayoutEpoch() { return LayoutEpoch.load(std::memory_order_acquire); }

void NoteBitmapLayoutChange() { LayoutEpoch.fetch_add(1, std::memory_order_acq_rel); }

TBitmapChangesHeld::TBitmapChangesHeld() : FUncaught(std::uncaught_exceptions()) {
  if (tlDepth++ == 0) tlKept = nullptr;
}

bool TBitmapChangesHeld::Keep(TGraphic* Graphic) {
  if (tlDepth == 0) return false;
  auto* b = dynamic_cast<TBitmap*>(Graphic);
  if (!b || !b->OnChange) return false;
  const std::lock_guard<std::mutex> l(KeptLock);
  if (!tlKept) {
    tlKept = new TKept;
    KeptLists.push_back(tlKept);
    ++KeptCount;
  }
  tlKept->Changes.push_back(b);
  return true;
}

void TBitmapChangesHeld::Forget(const TBitmap* Bitmap) {
  if (KeptCount.load() == 0 && RunningCount.load() == 0) return;
  std::unique_lock<std::mutex> l(KeptLock);
  DropKept(Bitmap);
  uint64_t thread = 0;
  if (!RunsElsewhere(Bitmap, thread)) return;
  // A thread whose Synchronize call runs here waits for this one: it cannot return meanwhile.
  for (const uint64_t from : TThread::ServingFor())
    if (from == thread) return;
  if (!TThread::IsMainThread()) {
    RunningDone.wait(l, [&] { return !RunsElsewhere(Bitmap, thread); });
    return;
  }
  // The handler may wait for this thread in Synchronize: its calls, and only its, are run meanwhile.
  while (RunsElsewhere(Bitmap, thread)) {
    l.unlock();
    TThread::CheckSynchronize(std::vector<uint64_t>{thread});
    l.lock();
    RunningDone.wait_for(l, std::chrono::milliseconds(2), [&] { return !RunsElsewhere(Bitmap, thread); });
  }
}

void TBitmapChangesHeld::Dispose(TBitmap* Bitmap) {
  if (!Bitmap) return;
  if (KeptCount.load() != 0 || RunningCount.load() != 0) {
    const std::lock_guard<std::mutex> l(KeptLock);
    // Dropped first, so that no scope's end starts one of its handlers before it goes.
    DropKept(Bitmap);
    for (TRunning& r : Running)
      if (r.Bitmap == Bitmap) {
        r.FreeAfter = true;  // the last of its running handlers frees it
        return;
      }
  }
  delete Bitmap;
}

TBitmapChangesHeld::~TBitmapChangesHeld() noexcept(false) {
  if (--tlDepth > 0) return;
  TKept* kept = tlKept;
  tlKept = nullptr;
  if (!kept) return;
  // Every kept change was made, so each is told, also when the scope is left by an exception. The first
  // exception a handler raises is raised once all are told; none is while another one is on its way already.
  const bool unwinding = std::uncaught_exceptions() > FUncaught;
  std::exception_ptr first;
  for (size_t i = 0;; ++i) {
    TBitmap* b;
    std::function<void(TGraphic*)> handler;
    {
      // The handler is taken while the bitmap is known to live; it runs with no lock held.
      const std::lock_guard<std::mutex> l(KeptLock);
      if (i >= kept->Changes.size()) break;
      b = kept->Changes[i];
      if (!b) continue;
      handler = b->OnChange;
      if (!handler) continue;
      MarkRunning(b);
    }
    try {
      RunLate(handler, b);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  {
    const std::lock_guard<std::mutex> l(KeptLock);
    KeptLists.erase(std::find(KeptLists.begin(), KeptLists.end(), kept));
    --KeptCount;
    delete kept;
  }
  if (first && !unwinding) std::rethrow_exception(first);
}
