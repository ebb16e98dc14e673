#include "platform/graphics/change_defer.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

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
  if (KeptCount.load() == 0) return;
  const std::lock_guard<std::mutex> l(KeptLock);
  for (TKept* k : KeptLists)
    std::replace(k->Changes.begin(), k->Changes.end(), const_cast<TBitmap*>(Bitmap), static_cast<TBitmap*>(nullptr));
}

TBitmapChangesHeld::~TBitmapChangesHeld() noexcept(false) {
  if (--tlDepth > 0) return;
  TKept* kept = tlKept;
  tlKept = nullptr;
  if (!kept) return;
  const auto drop = [kept] {
    const std::lock_guard<std::mutex> l(KeptLock);
    KeptLists.erase(std::find(KeptLists.begin(), KeptLists.end(), kept));
    --KeptCount;
    delete kept;
  };
  const bool unwinding = std::uncaught_exceptions() > FUncaught;
  try {
    for (size_t i = 0; !unwinding; ++i) {
      TBitmap* b;
      std::function<void(TGraphic*)> handler;
      {
        // The handler is taken while the bitmap is known to live; it runs with no lock held.
        const std::lock_guard<std::mutex> l(KeptLock);
        if (i >= kept->Changes.size()) break;
        b = kept->Changes[i];
        if (!b) continue;
        handler = b->OnChange;
      }
      if (handler) handler(b);
    }
  } catch (...) {
    drop();
    throw;
  }
  drop();
}
