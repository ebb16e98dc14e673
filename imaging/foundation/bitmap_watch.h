// Watches a bitmap across a span in which it may be freed by others: a progress handler that removes,
// clears, replaces or merges the layer holding the bitmap a work writes frees it while the view and the
// component running the work stay.
#pragma once

#include <atomic>
#include <memory>

class TQxBitmap;

class TQxBitmapWatch {
 public:
  // Bitmap must exist now; nil watches nothing.
  explicit TQxBitmapWatch(const TQxBitmap* Bitmap);
  ~TQxBitmapWatch();
  TQxBitmapWatch(const TQxBitmapWatch&) = delete;
  TQxBitmapWatch& operator=(const TQxBitmapWatch&) = delete;
  // True once the bitmap was freed.
  bool Gone() const { return FGone && FGone->load(); }

  // Called by a bitmap as it goes.
  static void BitmapFreed(const TQxBitmap* Bitmap);

 private:
  std::shared_ptr<std::atomic<bool>> FGone;
};
