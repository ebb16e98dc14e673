// A bitmap's change handler held back while a thread is inside a span that must run no caller's handler, and
// the layout count that tells a reader whether any bitmap's layout changed.
#include <gtest/gtest.h>
#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/change_defer.h"
#include "platform/graphics/picture.h"

namespace {

// Each road that changes a bitmap, inside nested spans: nothing is heard inside, then each change once, in
// order, when the outermost span ends, on this thread.
TEST(BitmapChangesHeld, HandlersHearEachChangeOnceTheOutermostSpanEnds) {
  TBitmap a(4, 4), b(2, 2, TPixelFormat::pf8bit);
  std::vector<std::string> heard;
  a.OnChange = [&](TGraphic* s) { heard.push_back(s == &a ? "a" : "?"); };
  b.OnChange = [&](TGraphic* s) { heard.push_back(s == &b ? "b" : "?"); };
  {
    const TBitmapChangesHeld outer;
    a.SetSize(5, 6);
    {
      const TBitmapChangesHeld inner;
      b.SetColorTable(DefaultColorTable(TPixelFormat::pf8bit));
      a.SetPixelFormat(TPixelFormat::pf32bit);
    }
    b.Assign(TBitmap(1, 1));
    a.Modified();
    EXPECT_TRUE(heard.empty());
  }
  EXPECT_EQ(heard, (std::vector<std::string>{"a", "b", "a", "b", "a"}));
  heard.clear();
  a.SetSize(1, 1);  // no span: at once
  EXPECT_EQ(heard, std::vector<std::string>{"a"});
}

// A bitmap freed before the span ends is not told. Every other kept change is told, also when the span is left
// by an exception or a handler throws; the first handler's exception reaches the caller after all are told,
// and none replaces the caller's own.
TEST(BitmapChangesHeld, FreedBitmapsAreNotToldAndEveryMadeChangeIsTold) {
  std::vector<std::string> heard;
  auto gone = std::make_unique<TBitmap>(2, 2);
  TBitmap a(2, 2), b(2, 2);
  gone->OnChange = [&](TGraphic*) { heard.push_back("gone"); };
  a.OnChange = [&](TGraphic*) { heard.push_back("a"); };
  b.OnChange = [&](TGraphic*) { heard.push_back("b"); };
  {
    const TBitmapChangesHeld span;
    gone->SetSize(3, 3);
    a.SetSize(3, 3);
    gone.reset();
  }
  EXPECT_EQ(heard, (std::vector<std::string>{"a"}));

  struct TRow {
    const char* Name;
    bool HandlerThrows, CallerThrows;
  };
  for (const TRow& row : {TRow{"a handler throws", true, false}, TRow{"the caller throws", false, true},
                          TRow{"both throw", true, true}}) {
    SCOPED_TRACE(row.Name);
    a.OnChange = b.OnChange = nullptr;
    a.SetSize(1, 1);
    b.SetSize(1, 1);
    heard.clear();
    a.OnChange = [&, row](TGraphic*) {
      heard.push_back("a");
      if (row.HandlerThrows) throw std::runtime_error("first");
    };
    b.OnChange = [&, row](TGraphic*) {
      heard.push_back("b");
      if (row.HandlerThrows) throw std::runtime_error("second");
    };
    std::string caught;
    try {
      const TBitmapChangesHeld span;
      a.SetSize(4, 4);
      b.SetSize(4, 4);
      a.SetSize(5, 5);
      if (row.CallerThrows) throw std::logic_error("caller");
    } catch (const std::exception& e) {
      caught = e.what();
    }
    EXPECT_EQ(heard, (std::vector<std::string>{"a", "b", "a"}));
    EXPECT_EQ(caught, row.CallerThrows ? "caller" : "first");
  }
  // The thread is out of every span again.
  heard.clear();
  a.OnChange = [&](TGraphic*) { heard.push_back("a"); };
  a.SetSize(6, 6);
  EXPECT_EQ(heard, (std::vector<std::string>{"a"}));
}

// A handler told late on one thread while another frees its bitmap: a free through Dispose leaves the bitmap to
// the handler's end and returns at once; a plain delete waits until the handler returns. Either way the handler
// reads a live bitmap.
TEST(BitmapChangesHeld, ABitmapIsNotFreedUnderItsRunningLateHandler) {
  for (const bool dispose : {true, false}) {
    SCOPED_TRACE(dispose ? "Dispose" : "delete");
    auto* bitmap = new TBitmap(2, 2);
    std::atomic<bool> inHandler{false}, freeing{false}, handlerDone{false};
    std::atomic<int64_t> read{0};
    bitmap->OnChange = [&](TGraphic* Sender) {
      inHandler = true;
      while (!freeing.load()) std::this_thread::yield();
      if (dispose) {
        // Dispose has returned: the bitmap still lives until this handler does.
        for (int i = 0; i < 1000; ++i) read += static_cast<TBitmap*>(Sender)->Width();
      } else {
        for (int i = 0; i < 1000; ++i) {
          read += static_cast<TBitmap*>(Sender)->Width();
          std::this_thread::yield();
        }
      }
      handlerDone = true;
    };
    std::thread worker([&] {
      const TBitmapChangesHeld span;
      bitmap->SetSize(7, 3);
    });
    while (!inHandler.load()) std::this_thread::yield();
    if (dispose) {
      TBitmapChangesHeld::Dispose(bitmap);
      freeing = true;
    } else {
      freeing = true;
      delete bitmap;
      EXPECT_TRUE(handlerDone.load());  // the delete waited for the handler
    }
    worker.join();
    EXPECT_TRUE(handlerDone.load());
    EXPECT_EQ(read.load(), 7 * 1000);
  }
}

// A free on another thread just as a span's end starts the late handlers: whichever wins, the handler never
// runs on a freed bitmap (the bitmap must be found alive and marked running in one hold of the lock; a free
// between the two saw nothing running). Many rounds, the free moved a little each round across the span's end.
// Dispose may leave the free to the handler's end, so a freed bitmap is told by its memory going; a delete
// returns only once the bitmap is gone, so a handler that starts after it returned was told a freed one.
std::atomic<void*> GFreedLast{nullptr};
struct TFreeNoted : TBitmap {
  TFreeNoted() : TBitmap(2, 2) {}
  static void* operator new(size_t Size) { return ::operator new(Size); }
  static void operator delete(void* P) {
    GFreedLast = P;
    ::operator delete(P);
  }
};

TEST(BitmapChangesHeld, AFreeAsTheLateHandlersStartNeverComesBetween) {
  for (const bool dispose : {true, false}) {
    SCOPED_TRACE(dispose ? "Dispose" : "delete");
    std::atomic<TBitmap*> handed{nullptr};
    std::atomic<int> toldFreed{0}, told{0};
    std::atomic<bool> spanEnding{false}, roundDone{false}, stop{false}, deleted{false};
    std::thread worker([&] {
      while (!stop.load()) {
        TBitmap* b = handed.exchange(nullptr);
        if (!b) {
          std::this_thread::yield();
          continue;
        }
        {
          const TBitmapChangesHeld span;
          b->SetSize(3, 3);
          spanEnding = true;
        }
        roundDone = true;
      }
    });
    constexpr int kRounds = 20000;
    for (int i = 0; i < kRounds; ++i) {
      TBitmap* b = dispose ? new TFreeNoted : new TBitmap(2, 2);
      b->OnChange = [&](TGraphic* Sender) {
        if (dispose ? GFreedLast.load() == Sender : deleted.load()) ++toldFreed;
        ++told;
        (void)static_cast<TBitmap*>(Sender)->Width();
      };
      GFreedLast = nullptr;
      spanEnding = roundDone = deleted = false;
      handed = b;
      while (!spanEnding.load()) std::this_thread::yield();
      std::atomic<int> spin{0};
      while (spin.fetch_add(1, std::memory_order_relaxed) < i % 64) {
      }
      if (dispose) {
        TBitmapChangesHeld::Dispose(b);
      } else {
        delete b;
        deleted = true;
      }
      while (!roundDone.load()) std::this_thread::yield();
    }
    stop = true;
    worker.join();
    EXPECT_EQ(toldFreed.load(), 0) << "of " << told.load() << " told";
  }
}

// The count moves on with every change of a bitmap's size, format, rows or colour table, and not when only
// pixels or settings change.
TEST(BitmapChangesHeld, TheLayoutCountMovesWithEveryLayoutChange) {
  TBitmap bm(8, 8, TPixelFormat::pf8bit);
  TBitmap other(3, 3);
  struct TRoad {
    const char* Name;
    std::function<void()> Make;
    bool Moves;
  };
  const uint8_t fill[3] = {1, 2, 3};
  const TRoad roads[] = {
      {"SetSize", [&] { bm.SetSize(9, 9); }, true},
      {"SetPixelFormat", [&] { bm.SetPixelFormat(TPixelFormat::pf24bit); }, true},
      {"SetSizeUninitialised", [&] { bm.SetSizeUninitialised(4, 4, TPixelFormat::pf24bit); }, true},
      {"GrowTo", [&] { bm.GrowTo(6, 6, 1, 1, fill); }, true},
      {"Assign", [&] { bm.Assign(other); }, true},
      {"SwapPixels", [&] { bm.SwapPixels(other); }, true},
      {"SetPixelFormat pf8bit", [&] { bm.SetPixelFormat(TPixelFormat::pf8bit); }, true},
      {"SetColorTable", [&] { bm.SetColorTable(DefaultColorTable(TPixelFormat::pf4bit)); }, true},
      {"Mask", [&] { bm.Mask(clWhite); }, true},
      {"SetPixel", [&] { bm.SetPixel(0, 0, 0); }, false},
      {"SetTransparentColor", [&] { bm.SetTransparentColor(clRed); }, false},
  };
  for (const TRoad& r : roads) {
    SCOPED_TRACE(r.Name);
    const uint64_t before = BitmapLayoutEpoch();
    r.Make();
    EXPECT_EQ(BitmapLayoutEpoch() != before, r.Moves);
  }
}

}  // namespace
