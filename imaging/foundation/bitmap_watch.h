// Watches a bitmap across a span in which it may be freed by others: a progress handler that removes,
// clears, replaces or merges the layer holding the bitmap a work writes frees it while the view and the
// component running the work stay. A watch that also looks at the storage tells when the bitmap's rows were
// given up, moved or reallocated (resized, reformatted, assigned, restored, relocated) while the bitmap itself
// stays: a writer holding row pointers is then as lost as when the bitmap went.
#pragma once

#include <atomic>
#include <memory>

class TQxBitmap;

class TQxBitmapWatch {
 public:
  // Bitmap must exist now; nil watches nothing.
  explicit TQxBitmapWatch(const TQxBitmap* Bitmap, bool Storage = false);
  ~TQxBitmapWatch();
  TQxBitmapWatch(const TQxBitmapWatch&) = delete;
  TQxBitmapWatch& operator=(const TQxBitmapWatch&) = delete;
  // True once the bitmap was freed.
  bool Gone() const { return FState && FState->load() == kFreed; }
  // True once its rows were replaced (a storage watch) or it was freed.
  bool Changed() const { return FState && FState->load() != kKept; }

  // Called by a bitmap as it goes.
  static void BitmapFreed(const TQxBitmap* Bitmap);
  // Called by a bitmap whose rows are given up or replaced.
  static void StorageReplaced(const TQxBitmap* Bitmap);

  enum : int { kKept = 0, kReplaced = 1, kFreed = 2 };

 private:
  std::shared_ptr<std::atomic<int>> FState;
};
