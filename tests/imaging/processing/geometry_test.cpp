/*
 * Checks the geometry operations against Pillow and against exact pixels: flips, quarter turns
 * through the nearest-pixel and shear rotators, crops, canvas resizes, resampling, nearest
 * stretching and opaque bounds. The Pillow test first builds every picture and its Python
 * expression, sends them all in one PillowBatch call, and then applies our operation to the same
 * pictures in the same nested order, so the index i pairs each picture with its expected result.
 * The other tests build small patterns or flat fills and check sizes, pixels, alpha, palette and
 * undo captions directly.
 */
#include <gtest/gtest.h>

#include "imaging/processing/geometry.h"
#include "imaging/processing/proc.h"
#include "imaging/processing/rotate.h"
#include "imaging/processing/rotate_shear.h"
#include "tests/imaging/processing/proc_test_util.h"

using namespace proctest;
using F = TQxPixelFormat;

namespace {

// Flips, quarter turns and crops against Pillow, for colour and gray pictures of odd sizes.
struct PillowCase {
  // Used only in SCOPED_TRACE, together with the format, to name a failing case.
  const char* name;
  // Python expression applied by Pillow to the picture bound as im.
  const char* expr;
  // Applies our operation to the bitmap in place; the bitmap is then compared with Pillow's
  // result.
  void (*ours)(TQxBitmap*);
};

// Each entry runs once per format, so every row yields two jobs. The shear rows for 450 and -90
// expect the same result as ROTATE_90 and ROTATE_270, so the angle must be taken modulo 360.
const PillowCase kPillowCases[] = {
    {"flip horizontal", "im.transpose(Image.FLIP_LEFT_RIGHT)", [](TQxBitmap* b) { QxFlipBitmap(b, 0); }},
    {"flip vertical", "im.transpose(Image.FLIP_TOP_BOTTOM)", [](TQxBitmap* b) { QxFlipBitmap(b, 1); }},
    {"turn 90", "im.transpose(Image.ROTATE_90)", [](TQxBitmap* b) { QxRotateNearest(b, 0, nullptr, {}, 90); }},
    {"turn -90", "im.transpose(Image.ROTATE_270)", [](TQxBitmap* b) { QxRotateNearest(b, 0, nullptr, {}, -90); }},
    {"turn 180", "im.transpose(Image.ROTATE_180)", [](TQxBitmap* b) { QxRotateNearest(b, 0, nullptr, {}, 180); }},
    {"shear engine 90", "im.transpose(Image.ROTATE_90)",
     [](TQxBitmap* b) {
       // 24-bit pictures go through QxRotateBitmap, which also takes a fill colour; gray pictures
       // go through QxRotatePlane8 on their single plane.
       if (b->PixelFormat() == F::qx24RGB)
         QxRotateBitmap(b, 1, nullptr, {}, 0xFFFFFF, 90);
       else
         QxRotatePlane8(b, 1, 0, nullptr, {}, 90);
     }},
    {"shear engine 450", "im.transpose(Image.ROTATE_90)",
     [](TQxBitmap* b) {
       if (b->PixelFormat() == F::qx24RGB)
         QxRotateBitmap(b, 1, nullptr, {}, 0, 450);
       else
         QxRotatePlane8(b, 1, 0, nullptr, {}, 450);
     }},
    {"shear engine -90", "im.transpose(Image.ROTATE_270)",
     [](TQxBitmap* b) {
       if (b->PixelFormat() == F::qx24RGB)
         QxRotateBitmap(b, 0, nullptr, {}, 0, -90);
       else
         QxRotatePlane8(b, 0, 0, nullptr, {}, -90);
     }},
    {"crop", "im.crop((3, 2, 3 + 11, 2 + 7))",
     [](TQxBitmap* b) {
       // Our crop takes inclusive right and bottom edges, whereas Pillow's are exclusive: 13 - 3 +
       // 1 = 11 wide and 8 - 2 + 1 = 7 high, matching (3, 2, 14, 9).
       auto p = TQuillotProc::CreateForBitmap(b);
       p->Crop(3, 2, 13, 8);
     }},
};

TEST(Geometry, FlipsTurnsAndCropsEqualPillow) {
  // The expected results come only from Pillow, so without it nothing can be compared.
  if (!HavePillow()) GTEST_SKIP() << "Pillow on /usr/bin/python3 is missing";
  // The unique_ptrs keep the bitmaps alive, so the raw pointers held in jobs stay valid through
  // the batch and through the comparison loop.
  std::vector<std::unique_ptr<TQxBitmap>> pictures;
  std::vector<std::pair<TQxBitmap*, std::string>> jobs;
  for (F f : {F::qx24RGB, F::qx8g})
    for (const PillowCase& c : kPillowCases) {
      // Each job gets its own fresh 23 x 17 picture. Width and height differ, so a turn that
      // swapped them wrongly would fail the size checks.
      pictures.push_back(Pattern(23, 17, f, 5));
      jobs.emplace_back(pictures.back().get(), c.expr);
    }
  // One batch call for all jobs; its results come back in job order.
  const std::vector<PillowResult> expected = PillowBatch(jobs);
  // The second loop walks formats and cases in exactly the order of the first, so i indexes both
  // pictures and expected.
  size_t i = 0;
  for (F f : {F::qx24RGB, F::qx8g})
    for (const PillowCase& c : kPillowCases) {
      SCOPED_TRACE(std::string(c.name) + (f == F::qx24RGB ? " 24-bit" : " gray"));
      TQxBitmap* b = pictures[i].get();
      const PillowResult& e = expected[i++];
      // Runs only after PillowBatch has returned its results, so Pillow worked from the untouched
      // pattern.
      c.ours(b);
      // ASSERT rather than EXPECT, so the pixel comparison is skipped when the size already
      // differs.
      ASSERT_EQ(b->Width(), e.W);
      ASSERT_EQ(b->Height(), e.H);
      EXPECT_EQ(Pixels(b), e.Pixels);
    }
}

// Horizontal mirror of every format, checked pixel by pixel through its bytes; 1-bit pictures must not
// pull in the bits that lie beyond the last pixel.
TEST(Geometry, HorizontalFlipMirrorsEveryFormat) {
  for (F f : {F::qx1g, F::qx8p, F::qx8g, F::qx16g, F::qx24RGB, F::qx32f, F::qxCMYK, F::qxRGB48, F::qxCIELab,
              F::qx32RGB}) {
    SCOPED_TRACE(int(f));
    // orig is an identical second pattern that keeps the pre-flip reference.
    auto b = Pattern(13, 5, f, 3);
    auto orig = Pattern(13, 5, f, 3);
    // With 13 pixels at 1 bit each, byte 1 holds pixels 8 to 12 in bits 7 to 3. Bits 2 to 0 (0x07)
    // are padding, and a flip that read them would carry them into pixels 0 to 2.
    if (f == F::qx1g)
      for (int32_t y = 0; y < 5; ++y) b->Scanline(y)[1] |= 0x07;  // set the bits past pixel 12
    // Makes orig carry the same padding bits as b, so the reference describes exactly what was
    // flipped.
    for (int32_t y = 0; y < 5; ++y) orig->Scanline(y)[1] = b->Scanline(y)[1];
    QxFlipBitmap(b.get(), 0);
    const int32_t bpp = b->BitCount();
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 13; ++x) {
        if (bpp == 1) {
          // Reads pixel i most-significant bit first: pixel 12 is byte 1, bit 7 - 4 = 3.
          auto bit = [](const uint8_t* r, int i) { return (r[i >> 3] >> (7 - (i & 7))) & 1; };
          // After a horizontal flip of a 13-wide row, pixel x must hold what pixel 12 - x held.
          ASSERT_EQ(bit(b->Scanline(y), x), bit(orig->Scanline(y), 12 - x)) << x << "," << y;
        } else {
          // Compares whole pixels of bpp / 8 bytes, for example 3 for 24-bit RGB or 6 for RGB48.
          const int n = bpp / 8;
          ASSERT_EQ(0, std::memcmp(b->Scanline(y) + x * n, orig->Scanline(y) + (12 - x) * n, n)) << x << "," << y;
        }
      }
  }
}

TEST(Geometry, FlipCarriesAlphaAndPalette) {
  // A palette picture of 6 x 4; entry 5 is recorded so the test can show the flip leaves the
  // palette alone.
  auto b = Pattern(6, 4, F::qx8p, 2);
  const TQxRGB pal5 = b->PaletteColor(5);
  b->GetAlphaChannel()->Fill(0);
  b->SetAlpha(0, 0, 200);
  auto p = TQuillotProc::CreateForBitmap(b.get());
  // Flip(1) is the vertical flip, as QxFlipBitmap(b, 1) is in the Pillow table. Alpha at row 0
  // moves to row 4 - 1 - 0 = 3.
  p->Flip(1);
  EXPECT_EQ(b->GetAlpha(0, 3), 200);
  EXPECT_EQ(b->GetAlpha(0, 0), 0);
  EXPECT_EQ(b->PaletteColor(5), pal5);
}

TEST(Geometry, ImageResizeAlignsAndFillsAlpha) {
  TQxBitmap b(100, 100, F::qx24RGB);
  // TQxRGB reads back as {0, 0, 255} for this fill, the same field order the pixel checks below
  // use.
  b.Fill(0x0000FF);  // red
  TQuillotProc p(nullptr);
  p.AttachBitmap(&b);
  p.SetAutoUndo(true);
  p.SetBackground(0x00FF00);
  // Grows the width from 100 to 300 with alignment 2, 2. The old picture lands at the right, on x
  // 200 to 299, and x 0 to 199 are new.
  p.ImageResize(300, 100, 2, 2, 0);
  ASSERT_EQ(b.Width(), 300);
  ASSERT_EQ(b.Height(), 100);
  // A transparent new area needs an alpha channel, so the resize adds one to a picture that had
  // none.
  ASSERT_TRUE(b.HasAlphaChannel());
  for (int32_t x : {0, 199}) {
    EXPECT_EQ(b.GetPixel24(x, 50), (TQxRGB{0, 255, 0}));
    EXPECT_EQ(b.GetAlpha(x, 50), 0);
  }
  for (int32_t x : {200, 299}) {
    EXPECT_EQ(b.GetPixel24(x, 50), (TQxRGB{0, 0, 255}));
    EXPECT_EQ(b.GetAlpha(x, 50), 255);
  }
  std::string caption;
  // With auto-undo on, the resize records an undo entry whose caption carries the new width and
  // height.
  p.UndoCaption(0, caption);
  EXPECT_EQ(caption, "ImageResize 300,100");

  // Alignment 0, 0 keeps the picture top-left; a new area below takes the background too.
  TQxBitmap c(10, 10, F::qx24RGB);
  c.Fill(0xFFFFFF);
  p.AttachBitmap(&c);
  // Grows only the height from 10 to 30: rows 0 to 9 keep the white picture, and rows 10 to 29 get
  // the green background with alpha 0.
  p.ImageResize(10, 30, 0, 0, 0);
  EXPECT_EQ(c.GetPixel24(5, 9), (TQxRGB{255, 255, 255}));
  EXPECT_EQ(c.GetAlpha(5, 9), 255);
  EXPECT_EQ(c.GetPixel24(5, 10), (TQxRGB{0, 255, 0}));
  EXPECT_EQ(c.GetAlpha(5, 29), 0);
}

TEST(Geometry, ImageResizeIgnoresSameAndNonPositiveSizes) {
  TQxBitmap b(20, 10, F::qx24RGB);
  b.Fill(0);
  TQuillotProc p(nullptr);
  p.SetAutoUndo(true);
  p.AttachBitmap(&b);
  int finished = 0;
  p.OnFinishWork = [&](TObject*) { ++finished; };
  // Covers an unchanged size, zero and negative values in each dimension.
  for (auto [w, h] : {std::pair{20, 10}, {0, 10}, {20, 0}, {-5, 10}, {30, -1}}) {
    p.ImageResize(w, h, 2, 2, 0);
    EXPECT_EQ(b.Width(), 20);
    EXPECT_EQ(b.Height(), 10);
  }
  // Nothing was resized, so no undo snapshot was taken, OnFinishWork never fired, and no alpha
  // channel was added.
  EXPECT_EQ(p.UndoCount(), 0);
  EXPECT_EQ(finished, 0);
  EXPECT_FALSE(b.HasAlphaChannel());
}

TEST(Geometry, ResampleSizes) {
  TQxBitmap b(200, 100, F::qx24RGB);
  b.Fill(0x808080);
  TQuillotProc p(nullptr);
  p.SetAutoUndo(true);
  p.AttachBitmap(&b);
  // -1 keeps the aspect ratio: 200 x 100 with height 50 gives width 200 * 50 / 100 = 100.
  p.Resample(-1, 50, TResampleFilter::rfTriangle);
  EXPECT_EQ(b.Width(), 100);
  EXPECT_EQ(b.Height(), 50);
  std::string caption;
  p.UndoCaption(0, caption);
  EXPECT_EQ(caption, "Resample -1, 50");

  struct {
    int32_t w, h, ew, eh;
  } cases[] = {{-1, 25, 50, 25}, {40, -1, 40, 20}, {0, 10, 100, 10}, {-1, 0, 100, 50},
               // Other negative sizes count by their magnitude.
               {-5, 10, 5, 10}, {10, -7, 10, 7}, {-60, 0, 60, 50}, {0, -25, 100, 25}};
  for (auto c : cases) {
    TQxBitmap d;
    p.ResampleInto(&d, c.w, c.h, TResampleFilter::rfNone);
    EXPECT_EQ(d.Width(), c.ew) << c.w << "," << c.h;
    EXPECT_EQ(d.Height(), c.eh) << c.w << "," << c.h;
  }
  // Two negative sizes are refused.
  for (auto [w, h] : {std::pair{-5, -10}, {-1, -1}}) {
    TQxBitmap d;
    p.ResampleInto(&d, w, h, TResampleFilter::rfNone);
    // A refused resample leaves the destination as it was created, empty.
    EXPECT_TRUE(d.IsEmpty()) << w << "," << h;
  }
}

TEST(Geometry, StretchNearestTakesColumnTable) {
  auto s = Pattern(4, 2, F::qx8g);
  TQxBitmap d(8, 2, F::qx8g);
  // Source 4 wide and destination 8 wide, so destination column x takes source column x / 2;
  // column 5, for example, takes column 2.
  QxStretchNearest(s.get(), &d);
  for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(d.GetPixel8(x, 1), s->GetPixel8(x / 2, 1));
}

TEST(Geometry, CropAndOpaqueBounds) {
  auto b = Pattern(30, 20, F::qx24RGB);
  TQuillotProc p(nullptr);
  p.SetAutoUndo(true);
  p.AttachBitmap(b.get());
  // Right and bottom are inclusive, so 0, 0, 29, 19 covers the whole 30 x 20 picture.
  p.Crop(0, 0, 29, 19);
  // Right and bottom lie before left and top, so the crop is refused and the size stays 30 x 20.
  p.Crop(10, 10, 9, 9);
  EXPECT_EQ(b->Width(), 30);
  EXPECT_EQ(b->Height(), 20);
  std::string caption;
  p.UndoCaption(0, caption);
  EXPECT_EQ(caption, "Crop 10, 10, 9, 9");  // the snapshot comes before the size check

  TQxBitmap* a = b->GetAlphaChannel();
  // Clears all alpha, so the opaque bounds come only from the two pixels set next.
  a->Fill(0);
  b->SetAlpha(4, 3, 9);
  b->SetAlpha(12, 8, 1);
  TRect r;
  // Bounds are inclusive: left and top come from (4, 3), and right and bottom from (12, 8).
  QxOpaqueBounds(b.get(), r);
  EXPECT_EQ(r.Left, 4);
  EXPECT_EQ(r.Top, 3);
  EXPECT_EQ(r.Right, 12);
  EXPECT_EQ(r.Bottom, 8);
  const TQxRGB corner = b->GetPixel24(4, 3);
  const int32_t before = p.UndoCount();
  // Crops to those bounds: 12 - 4 + 1 = 9 wide and 8 - 3 + 1 = 6 high. The undo count stays the
  // same, so no entry is added here.
  p.CropToOpaque();
  EXPECT_EQ(p.UndoCount(), before);
  EXPECT_EQ(b->Width(), 9);
  EXPECT_EQ(b->Height(), 6);
  // The new origin is the old (4, 3), and the alpha corners 9 and 1 land at (0, 0) and (8, 5).
  EXPECT_EQ(b->GetPixel24(0, 0), corner);
  EXPECT_EQ(b->GetAlpha(0, 0), 9);
  EXPECT_EQ(b->GetAlpha(8, 5), 1);
}

// A rectangle reaching past the picture: the part it covers is copied, the rest is black and transparent,
// whatever the memory held before.
TEST(Geometry, CropOutsideThePictureLeavesNoStaleMemory) {
  // Repeated three times so that freed memory gets more than one chance to be reused.
  for (int round = 0; round < 3; ++round) {
    {
      // Memory the crop's new bitmaps are likely to be given next, filled with a telltale value.
      TQxBitmap junk(14, 12, F::qx24RGB), junkAlpha(14, 12, F::qx8g);
      junk.Fill(0x5A5A5A);
      junkAlpha.Fill(0x5A);
    }
    auto b = Pattern(10, 8, F::qx24RGB, 3);
    b->GetAlphaChannel()->Fill(200);
    const TQxRGB inside = b->GetPixel24(6, 5);
    TQuillotProc p(nullptr);
    p.AttachBitmap(b.get());
    // 19 - 6 + 1 = 14 by 16 - 5 + 1 = 12. The 10 x 8 picture covers only x 6 to 9 and y 5 to 7 of
    // that rectangle.
    p.Crop(6, 5, 19, 16);  // 14 x 12, of which 4 x 3 lie on the picture
    ASSERT_EQ(b->Width(), 14);
    ASSERT_EQ(b->Height(), 12);
    EXPECT_EQ(b->GetPixel24(0, 0), inside);
    // New (3, 2) is old (9, 7), the last pixel of the picture, and keeps its alpha of 200.
    EXPECT_EQ(b->GetAlpha(3, 2), 200);
    int stale = 0;
    for (int32_t y = 0; y < 12; ++y)
      for (int32_t x = 0; x < 14; ++x) {
        // Skips the 4 x 3 block copied from the picture. Every other pixel counts as stale unless
        // it is black with alpha 0.
        if (x < 4 && y < 3) continue;
        stale += !(b->GetPixel24(x, y) == TQxRGB{0, 0, 0}) || b->GetAlpha(x, y) != 0;
      }
    EXPECT_EQ(stale, 0);
  }
}

}  // namespace

// A resample into the picture it reads gives that picture resampled, as into any other bitmap (it once read
// the rows it had just made, and gave black).
TEST(Geometry, ResampleIntoItsOwnPictureResamplesIt) {
  // Both destinations must give the same result.
  for (const bool own : {false, true}) {
    SCOPED_TRACE(own ? "into itself" : "into another");
    TQxBitmap b, other;
    b.Allocate(100, 80, TQxPixelFormat::qx24RGB);
    for (int32_t y = 0; y < 80; ++y)
      for (int32_t x = 0; x < 100; ++x) b.SetPixel24(x, y, TQxRGB{40, 30, 200});  // blue, green, red
    auto p = TQuillotProc::CreateForBitmap(&b);
    TQxBitmap* dest = own ? &b : &other;
    // Exactly half of 100 x 80 in each direction.
    p->ResampleInto(dest, 50, 40, TResampleFilter::rfTriangle);
    ASSERT_EQ(dest->Width(), 50);
    ASSERT_EQ(dest->Height(), 40);
    // Samples a sparse grid with steps of 13 rows and 7 columns.
    for (int32_t y = 0; y < 40; y += 13)
      for (int32_t x = 0; x < 50; x += 7) {
        const TQxRGB c = dest->GetPixel24(x, y);
        EXPECT_EQ(c.r, 200);
        EXPECT_EQ(c.g, 30);
        EXPECT_EQ(c.b, 40);
      }
  }
}
