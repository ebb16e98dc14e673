// Drawing whose cost follows what the file states rather than what shows: bitmap frames stated far larger
// than the bitmap, and objects drawn on their own (soft shadows) on a long picture. Each draws what it drew,
// at the cost of the pixels it reaches.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/utils.h"
#include "platform/graphics/draw_work.h"
#include "vect_fixture.h"

namespace {

// The frame as a ring shrinking one pixel a pass, Width passes: the reference for small rectangles.
void RingFrame(TQxBitmap* B, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t Width, TColor Color) {
  const TQxRGB c = QxTColorToRGB(Color);
  auto put = [&](int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= B->Width() || y >= B->Height()) return;
    B->SetPixel24(x, y, c);
    if (B->HasAlphaChannel()) B->SetAlpha(x, y, 255);
  };
  for (int32_t i = 0; i < Width && X1 <= X2 && Y1 <= Y2; ++i, ++X1, ++Y1, --X2, --Y2) {
    for (int32_t x = X1; x <= X2; ++x) put(x, Y1), put(x, Y2);
    for (int32_t y = Y1; y <= Y2; ++y) put(X1, y), put(X2, y);
  }
}

std::unique_ptr<TQxBitmap> Canvas(bool Alpha) {
  auto b = std::make_unique<TQxBitmap>(23, 17, TQxPixelFormat::qx24RGB);
  b->Fill(0x808080);
  if (Alpha) {
    b->SetAlphaChannel(std::make_unique<TQxBitmap>(23, 17, TQxPixelFormat::qx8g));
    b->GetAlphaChannel()->Fill(7);
  }
  return b;
}

bool SamePixels(TQxBitmap& A, TQxBitmap& B) {
  for (int32_t y = 0; y < A.Height(); ++y)
    for (int32_t x = 0; x < A.Width(); ++x) {
      if (A.GetPixel24(x, y) != B.GetPixel24(x, y)) return false;
      if (A.HasAlphaChannel() && A.GetAlpha(x, y) != B.GetAlpha(x, y)) return false;
    }
  return true;
}

}  // namespace

// Inside the bitmap, across its edges, beyond it, thin, wider than half the rectangle, unordered, empty.
TEST(BitmapFrame, SetsTheRingsPixelsInsideTheBitmapOnce) {
  const struct {
    int32_t X1, Y1, X2, Y2, Width;
  } kCases[] = {
      {2, 3, 20, 14, 1},   {2, 3, 20, 14, 3},   {2, 3, 20, 14, 40},  {-5, -4, 30, 25, 7}, {-5, 4, 10, 25, 2},
      {10, -9, 40, 8, 12}, {5, 5, 5, 5, 1},     {3, 3, 8, 3, 2},     {12, 4, 6, 9, 2},    {2, 3, 20, 14, 0},
      {2, 3, 20, 14, -3},  {-60, -60, -30, -30, 5}, {30, 30, 60, 60, 5}, {-20, -20, 50, 45, 21},
  };
  for (const bool alpha : {false, true})
    for (const auto& C : kCases) {
      SCOPED_TRACE(testing::Message() << C.X1 << "," << C.Y1 << " " << C.X2 << "," << C.Y2 << " width " << C.Width
                                      << (alpha ? " alpha" : ""));
      const auto want = Canvas(alpha), got = Canvas(alpha);
      RingFrame(want.get(), C.X1, C.Y1, C.X2, C.Y2, C.Width, 0x2040C0);
      QvDrawWork() = {};
      QxDrawBitmapFrame(got.get(), C.X1, C.Y1, C.X2, C.Y2, C.Width, 0x2040C0);
      EXPECT_TRUE(SamePixels(*want, *got));
      EXPECT_LE(QvDrawWork().FramePixels, 23 * 17);
    }
}

// A frame stated at the ends of the coordinate range with the widest pen: every pixel of the bitmap, once
// each; an inner edge crossing the bitmap leaves its inside untouched.
TEST(BitmapFrame, StatedAtTheEndsOfTheRangeWalksOnlyTheBitmap) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
  const struct {
    int32_t X1, Y1, X2, Y2, Width;
    int64_t Set;
  } kCases[] = {
      // Pixel (0, 0) lies exactly Width from the right and bottom edges: the only one left.
      {kMin, kMin, kMax, kMax, kMax, 23 * 17 - 1},
      {kMin, kMin, kMax, kMax, 1, 0},
      {kMin, 0, kMax, kMax, kMax, 23 * 17},
      {kMin, 5, 10, kMax, int32_t(int64_t(kMax) - 3), 12 * 11},
      // Rows 5 to 9 in full up to column 10, then the right band alone: columns 6 to 10 on rows 10 to 16.
      {kMin, 5, 10, kMax, 5, 5 * 11 + 7 * 5},
  };
  for (const auto& C : kCases) {
    SCOPED_TRACE(testing::Message() << C.X1 << "," << C.Y1 << " " << C.X2 << "," << C.Y2 << " width " << C.Width);
    const auto b = Canvas(true);
    QvDrawWork() = {};
    QxDrawBitmapFrame(b.get(), C.X1, C.Y1, C.X2, C.Y2, C.Width, 0x00FF00);
    int64_t set = 0;
    for (int32_t y = 0; y < 17; ++y)
      for (int32_t x = 0; x < 23; ++x) set += b->GetAlpha(x, y) == 255;
    EXPECT_EQ(set, C.Set);
    EXPECT_EQ(QvDrawWork().FramePixels, C.Set);
  }
}
