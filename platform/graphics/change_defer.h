#pragma once
// Holding back the change handlers of platform bitmaps, and a count of their layout changes.
#include <cstdint>

class TGraphic;
class TBitmap;

// While one lives on a thread, the OnChange of a bitmap changed on that thread is not run at once: the
// changes are kept, in order, and each is told when the outermost one ends, on the same thread. Taken before
// a lock that a caller's handler must not run under (a handler that waits for another thread would wait for
// good while that thread waits for the lock). As many calls as changes; a bitmap freed meanwhile is not told.
// Other graphic kinds are told at once, as always.
class TBitmapChangesHeld {
 public:
  TBitmapChangesHeld();
  // Runs the kept handlers when it is the outermost, also when left by an exception; the first exception a
  // handler raises is raised here once every kept change is told, unless the scope is left by one already.
  ~TBitmapChangesHeld() noexcept(false);
  TBitmapChangesHeld(const TBitmapChangesHeld&) = delete;
  TBitmapChangesHeld& operator=(const TBitmapChangesHeld&) = delete;

  // For TGraphic::Changed: true when the change was kept for later.
  static bool Keep(TGraphic* Graphic);
  // For a bitmap going: its kept changes are dropped. While one of its handlers told late runs on another
  // thread, this waits for it to return, on the GUI thread running meanwhile that thread's Synchronize calls;
  // never for a handler on the calling thread or one whose Synchronize call runs here. A handler that waits
  // for anything else of the freeing thread (a call it queued there, a lock the freeing code holds, a third
  // thread that waits for it) would wait for good, and the parts of a subclass are gone while it runs: owners
  // use Dispose.
  static void Forget(const TBitmap* Bitmap);
  // Frees Bitmap, or, while one of its handlers told late runs, leaves the free to the end of that handler:
  // the owner lets go of it at once and nobody waits. For owners that free a bitmap under a lock.
  static void Dispose(TBitmap* Bitmap);

 private:
  int FUncaught;
};

// A unique_ptr deleter that frees through TBitmapChangesHeld::Dispose.
struct TBitmapDispose {
  void operator()(TBitmap* Bitmap) const { TBitmapChangesHeld::Dispose(Bitmap); }
};

// Moves on (never back) whenever any platform bitmap's size, pixel format, rows or colour table change: a
// reader that laid a bitmap's layout out when the count was N knows that nothing changed while it is still N.
// Starts above 0.
uint64_t BitmapLayoutEpoch();
// Called by the bitmap after such a change.
void NoteBitmapLayoutChange();
