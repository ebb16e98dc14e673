// Drawing whose cost follows what the file states rather than what shows: bitmap frames stated far larger
// than the bitmap, and objects drawn on their own (soft shadows) on a long picture. Each draws what it drew,
// at the cost of the pixels it reaches.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/canvas.h"
#include "imaging/foundation/utils.h"
#include "imaging/io/quillot_io.h"
#include "platform/base/streams.h"
#include "platform/graphics/draw_work.h"
#include "vect_fixture.h"

namespace {

namespace fs = std::filesystem;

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

namespace {

using K = TQxVObjectKind;

struct TShadowed {
  K Kind;
  int32_t X;  // left edge along the picture
  double Radius;
  int32_t OffsetX, OffsetY;
  int32_t Transparency;
  uint8_t Blend;
  bool Highlight;
};

// Objects drawn on their own (shadowed, see-through or blended), spread along a long picture, after one
// that reaches across all of it; their handles.
std::vector<int32_t> AddSpreadObjects(TQuillotVect& V, int32_t W, int32_t H, const std::vector<TShadowed>& Cases) {
  std::vector<int32_t> out;
  TQxVObject across;
  across.Kind = K::qvkLine, across.x1 = 2, across.y1 = H / 2, across.x2 = W - 3, across.y2 = H / 2 + 3;
  across.PenWidth = 3, across.PenColor = 0x3050A0;
  across.SoftShadow.Enabled = true, across.SoftShadow.OffsetX = 2, across.SoftShadow.OffsetY = 3;
  out.push_back(V.AddObjectCopy(across));
  for (const TShadowed& C : Cases) {
    TQxVObject o;
    o.Kind = C.Kind, o.x1 = C.X, o.y1 = 6, o.x2 = C.X + 40, o.y2 = H - 8;
    o.PenWidth = 2, o.PenColor = 0x123456 + C.X, o.BrushStyle = TBrushStyle::bsSolid, o.BrushColor = 0x40C080;
    o.Transparency = C.Transparency, o.BlendOperation = C.Blend, o.Highlight = C.Highlight;
    o.SoftShadow.Enabled = C.Radius >= 0;
    o.SoftShadow.Radius = std::max(C.Radius, 0.0);
    o.SoftShadow.OffsetX = C.OffsetX, o.SoftShadow.OffsetY = C.OffsetY, o.SoftShadow.Intensity = 70;
    o.SoftShadow.ShadowColor = TQxRGB{20, 40, 60};
    if (C.Kind == K::qvkText) o.Text = "shadowed";
    if (C.Kind == K::qvkPolyline) {
      o.Points = {TPoint(0, 0), TPoint(10, 5), TPoint(3, 9)};
      o.PointBounds = TRect(0, 0, 10, 9);
      o.Closed = true;
    }
    out.push_back(V.AddObjectCopy(o));
  }
  return out;
}

std::unique_ptr<TQxBitmap> Picture(int32_t W, int32_t H) {
  auto b = std::make_unique<TQxBitmap>(W, H, TQxPixelFormat::qx24RGB);
  b->Fill(0xE0E0E0);
  return b;
}

}  // namespace

// Each object drawn on its own prepares the part of the work bitmap it reaches, not all an earlier object
// reached: one view drawing the objects twice over shows, pixel for pixel, what a fresh view for each
// object shows, on both drawing roads, supersampled or not.
TEST(ObjectsDrawnOnTheirOwn, WorkOnWhatEachReachesAlongALongPicture) {
  Headless::Use();
  SetTestFontMode(true);
  constexpr int32_t W = 4000, H = 40;
  const std::vector<TShadowed> kCases = {
      {K::qvkBox, 100, 4.5, 3, -2, 200, 3, false},   {K::qvkEllipse, 400, 0, 3, 4, 255, 0, false},
      {K::qvkText, 700, 2, -5, 1, 128, 0, false},    {K::qvkBox, 1000, -1, 0, 0, 255, 0, true},
      {K::qvkPolyline, 1300, 2, 40, 0, 255, 5, false}, {K::qvkLine, 1600, 7, 0, 9, 180, 0, false},
      {K::qvkArc, 1900, 3, -9, -9, 255, 0, false},   {K::qvkBox, 2200, 12, 30, 10, 255, 2, false},
      {K::qvkEllipse, 2500, 1, 1, 1, 90, 7, false},  {K::qvkText, 3900, 4.5, 3, -2, 255, 0, true},
  };
  for (const bool layer : {true, false})
    for (const bool aa : {false, true}) {
      SCOPED_TRACE(testing::Message() << (layer ? "layer" : "canvas") << (aa ? ", supersampled" : ""));
      GdiPlusSetLibraryAvailable(layer);
      TQuillotVect view(nullptr);
      view.OffscreenMode = true;
      const std::vector<int32_t> handles = AddSpreadObjects(view, W, H, kCases);
      const auto first = Picture(W, H), second = Picture(W, H), want = Picture(W, H);
      view.DrawObjectsIntoBitmap(first.get(), aa, QxHandleNone);
      QvDrawWork() = {};
      view.DrawObjectsIntoBitmap(second.get(), aa, QxHandleNone);
      const int64_t work = QvDrawWork().WorkPixels;
      for (const int32_t h : handles) {
        TQuillotVect fresh(nullptr);
        fresh.OffscreenMode = true;
        AddSpreadObjects(fresh, W, H, kCases);
        fresh.DrawObjectsIntoBitmap(want.get(), aa, h);
      }
      EXPECT_TRUE(SamePixels(*want, *first));
      EXPECT_TRUE(SamePixels(*want, *second));
      // The object across the picture works on all of it, and the one after clears what it left; the
      // others each a few hundred columns (twice as many at twice the scale).
      const int64_t scale2 = aa && !layer ? 4 : 1;
      EXPECT_LT(work, scale2 * (3 * int64_t(W) * H + int64_t(kCases.size()) * 600 * H));
    }
  GdiPlusSetLibraryAvailable(true);
  SetTestFontMode(false);
}

namespace {

// A picture of the long test's size whose alpha is stated by Alpha: a fill, or (below 0) a grade along it.
std::unique_ptr<TQxBitmap> PictureWithAlpha(int32_t W, int32_t H, int32_t Alpha) {
  auto b = Picture(W, H);
  b->SetAlphaChannel(std::make_unique<TQxBitmap>(W, H, TQxPixelFormat::qx8g));
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) b->SetAlpha(x, y, uint8_t(Alpha >= 0 ? Alpha : (x * 7 + y) % 256));
  return b;
}

// What the objects make of a picture with alpha, worked out from three drawings on pictures without it: on
// the colours, over black and over white. Black and white give each pixel's coverage and colour; the
// coverage goes over the picture's alpha, and a fully transparent pixel takes the objects' colour.
void ComposeCover(TQxBitmap& Want, TQxBitmap& Colours, TQxBitmap& Black, TQxBitmap& White) {
  for (int32_t y = 0; y < Want.Height(); ++y)
    for (int32_t x = 0; x < Want.Width(); ++x) {
      const TQxRGB b = Black.GetPixel24(x, y), w = White.GetPixel24(x, y);
      TQxRGB c = Colours.GetPixel24(x, y);
      const uint8_t bc[3] = {b.r, b.g, b.b}, wc[3] = {w.r, w.g, w.b};
      int cover = 0;
      for (int k = 0; k < 3; ++k) cover = std::max(cover, 255 - (int(wc[k]) - int(bc[k])));
      cover = std::clamp(cover, 0, 255);
      const int a = Want.GetAlpha(x, y);
      if (cover > 0) {
        if (a == 0) {
          auto own = [&](uint8_t v) { return uint8_t(std::min(255, (int(v) * 255 + cover / 2) / cover)); };
          c = TQxRGB{own(b.b), own(b.g), own(b.r)};
        }
        Want.SetAlpha(x, y, uint8_t(cover + (a * (255 - cover) + 127) / 255));
      }
      Want.SetPixel24(x, y, c);
    }
}

}  // namespace

// A picture with alpha takes the objects on its colours and, to learn what they cover, over black and over
// white: pixel for pixel what three drawings on pictures without alpha give, on both drawing roads,
// supersampled or not, over a transparent, a graded and an opaque alpha, and opened from a file as a
// picture. Each object drawn on its own is worked out once for the three, not once for each.
TEST(ObjectsDrawnOnTheirOwn, PictureWithAlphaWorksEachObjectOutOnce) {
  Headless::Use();
  SetTestFontMode(true);
  constexpr int32_t W = 1500, H = 40;
  const std::vector<TShadowed> kCases = {
      {K::qvkBox, 100, 4.5, 3, -2, 200, 3, false},   {K::qvkEllipse, 300, 0, 3, 4, 255, 0, false},
      {K::qvkText, 500, 2, -5, 1, 128, 0, false},    {K::qvkBox, 700, -1, 0, 0, 255, 0, true},
      {K::qvkPolyline, 900, 2, 40, 0, 255, 5, false}, {K::qvkEllipse, 1100, 1, 1, 1, 90, 7, false},
      // Drawn straight onto each picture: no shadow, blend or highlight.
      {K::qvkBox, 1300, -1, 0, 0, 255, 0, false},    {K::qvkLine, 1400, -1, 0, 0, 160, 0, false},
  };
  const fs::path dir = fs::temp_directory_path() / ("qv_vect_alpha_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "objects.qxv").string();
  {
    TQuillotVect src(nullptr);
    AddSpreadObjects(src, W, H, kCases);
    TMemoryStream s;
    src.SaveObjectsToStream(&s);
    s.SaveToFile(path);
  }
  // Alpha below -1: opened from the file as a picture of the objects' extent, transparent and in the
  // view's background colour.
  for (const bool layer : {true, false})
    for (const bool aa : {false, true})
      for (const int32_t alpha : {0, -1, 255, -2}) {
        if (alpha == -2 && !aa) continue;  // a file opens antialiased
        SCOPED_TRACE(testing::Message() << (layer ? "layer" : "canvas") << (aa ? ", supersampled" : "") << ", alpha "
                                        << alpha);
        GdiPlusSetLibraryAvailable(layer);
        std::unique_ptr<TQxBitmap> got;
        int32_t w = W, h = H;
        TColor back = 0xE0E0E0;
        QvDrawWork() = {};
        if (alpha == -2) {
          got = std::make_unique<TQxBitmap>(4, 4, TQxPixelFormat::qx24RGB);
          TQuillotIO io(got.get());
          io.LoadFromFile(path);
          back = TQuillotVect(nullptr).Background() & 0xFFFFFF;
          w = got->Width(), h = got->Height();
          ASSERT_TRUE(got->HasAlphaChannel());
          ASSERT_GT(w, W / 2);
        } else {
          TQuillotVect view(nullptr);
          view.OffscreenMode = true;
          AddSpreadObjects(view, W, H, kCases);
          got = PictureWithAlpha(W, H, alpha);
          view.DrawObjectsIntoBitmap(got.get(), aa, QxHandleNone);
        }
        const TQvDrawWork once = QvDrawWork();
        // The three drawings, each on a fresh view.
        auto plain = [&](uint32_t Colour) {
          auto b = std::make_unique<TQxBitmap>(w, h, TQxPixelFormat::qx24RGB);
          b->Fill(double(Colour));
          TQuillotVect view(nullptr);
          view.OffscreenMode = true;
          AddSpreadObjects(view, W, H, kCases);
          view.DrawObjectsIntoBitmap(b.get(), aa, QxHandleNone);
          return b;
        };
        QvDrawWork() = {};
        const auto colours = plain(uint32_t(back)), black = plain(0), white = plain(0xFFFFFF);
        EXPECT_EQ(once.ShadowPixels * 3, QvDrawWork().ShadowPixels);
        // A highlight still prepares its work for each picture: it works on what lies under it.
        EXPECT_LT(once.WorkPixels * 2, QvDrawWork().WorkPixels);
        auto want = alpha == -2 ? PictureWithAlpha(w, h, 0) : PictureWithAlpha(W, H, alpha);
        ComposeCover(*want, *colours, *black, *white);
        EXPECT_TRUE(SamePixels(*want, *got));
      }
  fs::remove_all(dir);
  GdiPlusSetLibraryAvailable(true);
  SetTestFontMode(false);
}

// On a tall picture, objects whose box or shadow room spans it but whose drawing and shadow leave alpha
// in a few rows lay only those rows onto the picture: a line crossing it from far outside, a shadow moved
// out of it, a box whose outline is far beyond three sides. Each is laid where it has alpha, and the
// picture shows what drawing the same object on a picture only as tall as those rows shows.
TEST(ObjectsDrawnOnTheirOwn, LayOnlyWhereTheyLeaveAlpha) {
  Headless::Use();
  SetTestFontMode(true);
  constexpr int32_t W = 61, H = 6001, Short = 200;
  const struct {
    const char* Name;
    int32_t X1, Y1, X2, Y2;
    K Kind;
    int32_t OffsetX, OffsetY;
    uint8_t Blend;
  } kCases[] = {
      {"line from far", -5394828, -3236885, 5394896, 3236952, K::qvkLine, 3, -2, 3},
      {"shadow moved out", 10, 20, 60, 50, K::qvkBox, 3, 671088638, 3},
      {"shadow moved far up", 10, 20, 60, 50, K::qvkEllipse, 0, INT32_MIN, 0},
      {"box beyond three sides", -500, 30, 5000, 9000000, K::qvkBox, 2, 3, 2},
  };
  for (const bool aa : {false, true})
    for (const auto& C : kCases) {
      SCOPED_TRACE(testing::Message() << C.Name << (aa ? ", antialiased" : ""));
      auto draw = [&](int32_t Height) {
        TQuillotVect view(nullptr);
        view.OffscreenMode = true;
        TQxVObject o;
        o.Kind = C.Kind, o.x1 = C.X1, o.y1 = C.Y1, o.x2 = C.X2, o.y2 = C.Y2, o.PenWidth = 3, o.PenColor = 0x2050A0;
        o.BlendOperation = C.Blend, o.Transparency = 200;
        o.SoftShadow.Enabled = true, o.SoftShadow.Radius = 4.5, o.SoftShadow.Intensity = 60;
        o.SoftShadow.OffsetX = C.OffsetX, o.SoftShadow.OffsetY = C.OffsetY;
        view.AddObjectCopy(o);
        auto b = Picture(W, Height);
        QvDrawWork() = {};
        view.DrawObjectsIntoBitmap(b.get(), aa, QxHandleNone);
        return b;
      };
      const auto tall = draw(H);
      EXPECT_LE(QvDrawWork().LaidPixels, int64_t(W) * Short);
      const auto low = draw(Short);
      bool same = true;
      for (int32_t y = 0; y < H && same; ++y)
        for (int32_t x = 0; x < W && same; ++x)
          same = tall->GetPixel24(x, y) == (y < Short ? low->GetPixel24(x, y) : TQxRGB{0xE0, 0xE0, 0xE0});
      EXPECT_TRUE(same);
    }
  SetTestFontMode(false);
}

// The seed of the records fuzz target for these roads, written where QV_VECT_RECORD_SEED_DIR names:
// shadowed and blended objects opened as a tall picture with alpha (a filled shape, a box and a line
// spanning it, a shadow moved out of it, a highlight).
TEST(ObjectsDrawnOnTheirOwn, WritesRecordFuzzSeedWhenAsked) {
  const char* dir = std::getenv("QV_VECT_RECORD_SEED_DIR");
  if (!dir) GTEST_SKIP() << "QV_VECT_RECORD_SEED_DIR not set";
  TQuillotVect tall(nullptr);
  auto add = [&](K Kind, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t OffsetY, uint8_t Blend, bool Highlight) {
    TQxVObject o;
    o.Kind = Kind, o.x1 = X1, o.y1 = Y1, o.x2 = X2, o.y2 = Y2, o.PenWidth = 3, o.PenColor = 0x2050A0;
    o.BrushStyle = TBrushStyle::bsSolid, o.BrushColor = 0x40C080, o.Transparency = 200;
    o.BlendOperation = Blend, o.Highlight = Highlight;
    o.SoftShadow.Enabled = !Highlight, o.SoftShadow.Radius = 4.5, o.SoftShadow.OffsetX = 3;
    o.SoftShadow.OffsetY = OffsetY, o.SoftShadow.Intensity = 70;
    tall.AddObjectCopy(o);
  };
  add(K::qvkEllipse, 10, 20, 60, 3000, -2, 3, false);
  add(K::qvkBox, -23, -12, 60, 3000, -2, 2, false);
  add(K::qvkLine, 0, 3000, 60, 0, -2, 7, false);
  add(K::qvkBox, 10, 20, 60, 50, 671088638, 3, false);
  add(K::qvkBox, 10, 60, 60, 90, 0, 0, true);
  TMemoryStream t;
  const int32_t n = tall.ObjectCount();
  t.WriteBuffer(&n, 4);
  tall.WriteObjectRecord(&t, QxHandleNone);
  // flags: 2 picture road, 4 antialiased, 64 a picture in slot 0; the version byte, then the records.
  FILE* f = std::fopen((std::string(dir) + "/shadowed_tall_picture").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputc(2 | 4 | 64, f);
  std::fputc('R' - '1', f);
  std::fwrite(t.Memory(), 1, size_t(t.Size()), f);
  std::fclose(f);
}
