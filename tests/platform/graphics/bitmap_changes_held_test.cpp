// A bitmap's change handler held back while a thread is inside a span that must run no caller's handler, and
// the layout count that tells a reader whether any bitmap's layout changed.
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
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

// A bitmap freed before the span ends is not told; one whose handler throws raises it at the span's end, and
// a span left by an exception tells nothing.
TEST(BitmapChangesHeld, FreedBitmapsAreNotToldAndHandlerErrorsStillReachTheCaller) {
  int heard = 0;
  auto gone = std::make_unique<TBitmap>(2, 2);
  TBitmap kept(2, 2);
  gone->OnChange = [&](TGraphic*) { ++heard; };
  kept.OnChange = [&](TGraphic*) { ++heard; };
  {
    const TBitmapChangesHeld span;
    gone->SetSize(3, 3);
    kept.SetSize(3, 3);
    gone.reset();
  }
  EXPECT_EQ(heard, 1);

  kept.OnChange = [](TGraphic*) { throw std::runtime_error("handler"); };
  EXPECT_THROW(
      {
        const TBitmapChangesHeld span;
        kept.SetSize(4, 4);
      },
      std::runtime_error);
  heard = 0;
  kept.OnChange = [&](TGraphic*) { ++heard; };
  EXPECT_THROW(
      {
        const TBitmapChangesHeld span;
        kept.SetSize(5, 5);
        throw std::logic_error("caller");
      },
      std::logic_error);
  EXPECT_EQ(heard, 0);
  // The thread is out of every span again.
  kept.SetSize(6, 6);
  EXPECT_EQ(heard, 1);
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
