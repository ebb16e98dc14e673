// WMF and EMF files that Inkscape writes at test time, drawn by the library and compared with
// Inkscape's own PNG export of the same drawing; sizes, alpha and damaged records.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <tuple>
#include <unistd.h>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/view_base.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/io_init.h"
#include "imaging/io/metafile.h"
#include "imaging/io/params.h"
#include "imaging/io/quillot_io.h"
#include "emf_maker.h"
#include "io_test_util.h"
#include "platform/base/streams.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/draw_work.h"

namespace {

// Shapes of every kind the exports use: straight and curved outlines, wide and dashed strokes, even-odd
// fills, open lines, a rotated, scaled group and an embedded picture (its place marked by @IMAGE@).
const char* kDrawing = R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="240" height="160" viewBox="0 0 240 160">
<rect x="0" y="0" width="240" height="160" fill="#ffffff"/>
<rect x="12" y="14" width="80" height="50" fill="#e02020" stroke="#202080" stroke-width="4"/>
<circle cx="160" cy="46" r="34" fill="#2050f0" stroke="#10a010" stroke-width="6"/>
<path d="M10 150 L120 96 L230 150" stroke="#000000" stroke-width="3" fill="none"/>
<polygon points="60,80 75,130 20,100 100,100 45,130" fill="#f0c000" fill-rule="evenodd"/>
<g transform="translate(180 118) rotate(30) scale(1.5)">
  <rect x="-16" y="-10" width="32" height="20" fill="#a000a0"/>
</g>
<path d="M120 70 C 140 20, 180 150, 210 90" stroke="#008080" stroke-width="5" fill="none"/>
<ellipse cx="130" cy="130" rx="18" ry="10" fill="#804000"/>
<path d="M20 6 L110 6" stroke="#404040" stroke-width="3" stroke-dasharray="9 6" fill="none"/>
<image x="196" y="4" width="40" height="30" xlink:href="data:image/png;base64,@IMAGE@"/>
</svg>
)svg";

// Shapes on nothing: transparent where nothing is drawn.
const char* kSparse = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="120" height="80" viewBox="0 0 120 80">
<rect x="10" y="10" width="40" height="30" fill="#00c000"/>
<circle cx="85" cy="45" r="25" fill="#c00000"/>
</svg>
)svg";

// A smooth 40 x 30 gradient as base64 PNG, for the picture inside the drawing.
std::string PictureBase64() {
  TQxBitmap b(40, 30, TQxPixelFormat::qx24RGB);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) b.SetPixel24(x, y, TQxRGB{160, uint8_t(y * 8), uint8_t(x * 6)});
  TMemoryStream png;
  TQuillotIO io(&b);
  io.SavePngStream(png);
  const auto* d = static_cast<const uint8_t*>(png.Memory());
  const int64_t n = png.Size();
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (int64_t i = 0; i < n; i += 3) {
    const uint32_t v = (uint32_t(d[i]) << 16) | (i + 1 < n ? uint32_t(d[i + 1]) << 8 : 0) | (i + 2 < n ? d[i + 2] : 0);
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += i + 1 < n ? abc[(v >> 6) & 63] : '=';
    out += i + 2 < n ? abc[v & 63] : '=';
  }
  return out;
}

class Metafiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!qvio::HaveTool("inkscape")) return;
    Dir = qvio::TempDir();
    std::string drawing = kDrawing;
    drawing.replace(drawing.find("@IMAGE@"), 7, PictureBase64());
    for (auto [name, svg] : {std::pair{"drawing", drawing}, std::pair{"sparse", std::string(kSparse)}}) {
      const std::string base = Dir + "/" + name;
      qvio::WriteText(base + ".svg", svg);
      // Inkscape wants a home of its own; the test's directory serves.
      const std::string ink = "HOME=" + Dir + " inkscape " + base + ".svg ";
      qvio::Shell(ink + "--export-type=emf --export-filename=" + base + ".emf");
      qvio::Shell(ink + "--export-type=wmf --export-filename=" + base + ".wmf");
      qvio::Shell(ink + "--export-type=png --export-background=#ffffff --export-background-opacity=1 "
                        "--export-filename=" + base + ".png");
    }
  }
  static void TearDownTestSuite() {
    if (!Dir.empty()) qvio::Shell("rm -rf " + Dir);
  }
  void SetUp() override {
    if (!qvio::HaveTool("inkscape")) GTEST_SKIP() << "Inkscape is needed to write the metafiles";
    for (const char* f : {"drawing.emf", "drawing.wmf", "drawing.png", "sparse.emf", "sparse.wmf"})
      ASSERT_TRUE(std::filesystem::exists(Dir + "/" + f)) << "Inkscape did not write " << f;
  }

  // Pixels that differ by more than Threshold from every reference pixel within one pixel of them:
  // anti-aliased edges against the rasteriser's hard ones do not count, a missing or misplaced shape does.
  static double MismatchShare(const std::vector<uint8_t>& A, const std::vector<uint8_t>& Ref, int32_t W, int32_t H,
                              int Threshold = 60) {
    int64_t bad = 0;
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        int best = 1000;
        for (int32_t dy = -1; dy <= 1; ++dy)
          for (int32_t dx = -1; dx <= 1; ++dx) {
            const int32_t xx = x + dx, yy = y + dy;
            if (xx < 0 || yy < 0 || xx >= W || yy >= H) continue;
            int d = 0;
            for (int c = 0; c < 3; ++c)
              d = std::max(d, std::abs(int(A[(y * W + x) * 3 + c]) - int(Ref[(yy * W + xx) * 3 + c])));
            best = std::min(best, d);
          }
        if (best > Threshold) ++bad;
      }
    return static_cast<double>(bad) / (static_cast<double>(W) * H);
  }

  static void Screenshot(TQxBitmap& B, const std::string& Name) {
    std::filesystem::create_directories("screenshots");
    TQxBitmap copy;
    copy.AssignFrom(&B);
    TQuillotIO out(&copy);
    out.SavePngFile("screenshots/" + Name);
  }

  static inline std::string Dir;
};

}  // namespace

// The WMF's placeable header gives the drawing's own size; Inkscape's EMF frame is rounded up to the
// next whole millimetre, so the EMF is a pixel or two larger, the drawing at its top left.
TEST_F(Metafiles, InkscapeExportsDrawLikeItsOwnPng) {
  TQxBitmap ref;
  TQuillotIO refIO(&ref);
  refIO.LoadFromFile(Dir + "/drawing.png");
  ASSERT_FALSE(refIO.Aborting);
  ASSERT_EQ(ref.Width(), 240);
  ASSERT_EQ(ref.Height(), 160);
  const std::vector<uint8_t> want = qvio::RgbOf(ref);
  for (const char* ext : {"emf", "wmf"}) {
    const bool emf = std::string(ext) == "emf";
    TQxBitmap B;
    TQuillotIO IO(&B);
    IO.LoadFromFile(Dir + "/drawing." + ext);
    ASSERT_FALSE(IO.Aborting) << ext << ": " << IO.Params->ReadError;
    if (emf) {
      EXPECT_GE(B.Width(), 240);
      EXPECT_LE(B.Width(), 243);
      EXPECT_GE(B.Height(), 160);
      EXPECT_LE(B.Height(), 163);
    } else {
      ASSERT_EQ(B.Width(), 240);
      ASSERT_EQ(B.Height(), 160);
    }
    EXPECT_EQ(IO.Params->FileType, emf ? qxffEMF : qxffWMF);
    EXPECT_EQ(IO.Params->Width, B.Width());
    EXPECT_EQ(IO.Params->DpiX, QxDefaultDpiX);
    Screenshot(B, std::string("metafile_drawing_") + ext + ".png");
    TQxBitmap part(240, 160, TQxPixelFormat::qx24RGB);
    B.CopyRectTo(&part, 0, 0, 0, 0, 240, 160);
    const double share = MismatchShare(qvio::RgbOf(part), want, 240, 160);
    EXPECT_LT(share, 0.01) << ext << ": " << share * 100 << " % of the pixels are off";
  }
}

TEST_F(Metafiles, ParametersWithoutPixels) {
  for (const char* ext : {"emf", "wmf"}) {
    TQxBitmap B;
    TQuillotIO IO(&B);
    IO.ReadParamsFromFile(Dir + "/drawing." + ext);
    EXPECT_FALSE(IO.Aborting) << ext;
    TQxBitmap full;
    TQuillotIO fullIO(&full);
    fullIO.LoadFromFile(Dir + "/drawing." + ext);
    EXPECT_EQ(IO.Params->Width, full.Width()) << ext;
    EXPECT_EQ(IO.Params->Height, full.Height()) << ext;
    EXPECT_EQ(IO.Params->FileType, std::string(ext) == "emf" ? qxffEMF : qxffWMF);
    EXPECT_EQ(IO.Params->SamplesPerPixel, 3);
  }
}

TEST_F(Metafiles, RequestedSizesKeepTheAspectAndTheLimit) {
  struct Case {
    int32_t W, H, WantW, WantH;
  };
  // The WMF is 240 x 160.
  const Case cases[] = {{-1, -1, 240, 160}, {480, -1, 480, 320}, {-1, 80, 120, 80},
                        {100, 100, 100, 100}, {24000, 16000, 8000, 5333}, {-1, 30000, 8000, 5333}};
  for (const char* ext : {"wmf"})
    for (const Case& c : cases) {
      TQxBitmap B;
      TQuillotIO IO(&B);
      IO.ImportMetafile(Dir + "/drawing." + ext, c.W, c.H, false);
      EXPECT_FALSE(IO.Aborting);
      EXPECT_EQ(B.Width(), c.WantW) << ext << " " << c.W << " x " << c.H;
      EXPECT_EQ(B.Height(), c.WantH) << ext << " " << c.W << " x " << c.H;
    }
  // A zero side draws nothing.
  TQxBitmap B;
  TQuillotIO IO(&B);
  IO.ImportMetafile(Dir + "/drawing.emf", 0, 50, false);
  EXPECT_EQ(B.Width(), 0);
}

TEST_F(Metafiles, AlphaIsClearWhereNothingWasDrawn) {
  for (const char* ext : {"emf", "wmf"}) {
    TQxBitmap B;
    TQuillotIO IO(&B);
    IO.ImportMetafile(Dir + "/sparse." + ext, -1, -1, true);
    ASSERT_FALSE(IO.Aborting) << ext;
    ASSERT_GE(B.Width(), 120);
    ASSERT_TRUE(B.HasAlphaChannel());
    EXPECT_EQ(B.GetAlpha(2, 2), 0) << ext;       // outside every shape
    EXPECT_EQ(B.GetAlpha(30, 25), 255) << ext;   // the green square
    EXPECT_EQ(B.GetAlpha(85, 45), 255) << ext;   // the red disc
    const TQxRGB g = B.GetPixel24(30, 25), r = B.GetPixel24(85, 45);
    EXPECT_GT(g.g, 150) << ext;
    EXPECT_LT(g.r, 60) << ext;
    EXPECT_GT(r.r, 150) << ext;
    EXPECT_LT(r.g, 60) << ext;
    Screenshot(B, std::string("metafile_sparse_") + ext + ".png");
  }
}

TEST_F(Metafiles, CutOrInflatedFilesStopWithAborting) {
  for (const char* ext : {"emf", "wmf"}) {
    const std::vector<uint8_t> whole = qvio::ReadFile(Dir + "/drawing." + ext);
    ASSERT_GT(whole.size(), 200u);
    const bool emf = std::string(ext) == "emf";
    std::vector<std::vector<uint8_t>> bad;
    // Cut in the middle of the records.
    bad.emplace_back(whole.begin(), whole.begin() + whole.size() / 2);
    // A record count larger than the file.
    {
      std::vector<uint8_t> v = whole;
      if (emf) v[52] = v[53] = v[54] = v[55] = 0x7F;
      else v[22 + 12] = v[22 + 13] = 0x7F, v[22 + 14] = 0x7F;
      bad.push_back(v);
    }
    // A record whose size reaches past the end (the third record).
    {
      std::vector<uint8_t> v = whole;
      // The size is the second 32-bit field of an EMF record and the first of a WMF record.
      const size_t at = emf ? 4 : 0;
      size_t p = emf ? 0 : 22 + 18;
      for (int k = 0; k < 2; ++k) {
        const size_t q = p + at;
        ASSERT_LT(q + 3, v.size());
        const uint32_t s = v[q] | (v[q + 1] << 8) | (v[q + 2] << 16) | (uint32_t(v[q + 3]) << 24);
        p += emf ? s : 2 * s;
      }
      ASSERT_LT(p + at + 2, v.size());
      v[p + at + 2] = 0x40;
      bad.push_back(v);
    }
    for (size_t i = 0; i < bad.size(); ++i) {
      TQxBitmap B;
      TQuillotIO IO(&B);
      TMemoryStream s;
      s.WriteBuffer(bad[i].data(), static_cast<int64_t>(bad[i].size()));
      s.SetPosition(0);
      IO.ImportMetafileStream(s, -1, -1, true);
      EXPECT_TRUE(IO.Aborting) << ext << " case " << i;
    }
  }
}

TEST(MetafilePlayer, HandMadeRecordsKeepTheirPixels) {
  // A 10 x 10 placeable metafile, one unit a pixel: a black 1-pixel pen frame around a red square.
  std::vector<uint8_t> v;
  auto w16 = [&](int x) { v.push_back(uint8_t(x)), v.push_back(uint8_t(x >> 8)); };
  auto w32 = [&](uint32_t x) { w16(int(x & 0xFFFF)), w16(int(x >> 16)); };
  w32(0x9AC6CDD7), w16(0), w16(0), w16(0), w16(10), w16(10), w16(96), w32(0);
  {
    uint16_t sum = 0;
    for (size_t i = 0; i < 20; i += 2) sum ^= uint16_t(v[i] | (v[i + 1] << 8));
    w16(sum);
  }
  const size_t hdr = v.size();
  w16(1), w16(9), w16(0x300), w32(0), w16(2), w32(0), w16(0);
  auto rec = [&](uint16_t fn, std::initializer_list<int> words) {
    w32(uint32_t(3 + words.size())), w16(fn);
    for (int x : words) w16(x);
  };
  rec(0x020C, {10, 10});                      // window extent
  rec(0x02FC, {0, 0x00FF, 0x0000, 0});        // red solid brush -> slot 0
  rec(0x02FA, {0, 1, 0, 0, 0});               // black pen -> slot 1
  rec(0x012D, {0});
  rec(0x012D, {1});
  rec(0x041B, {8, 8, 2, 2});                  // rectangle 2,2 - 8,8
  rec(0x0000, {});
  const uint32_t words = uint32_t((v.size() - hdr) / 2);
  v[hdr + 6] = uint8_t(words), v[hdr + 7] = uint8_t(words >> 8);
  v[hdr + 12] = 6;                            // largest record
  TQxMetafile mf;
  ASSERT_TRUE(mf.LoadFromBytes(v)) << mf.Error();
  EXPECT_FALSE(mf.Enhanced());
  EXPECT_EQ(mf.Width(), 10);
  TBitmap bmp(10, 10, TPixelFormat::pf24bit);
  bmp.Canvas()->Brush()->SetColor(clWhite);
  bmp.Canvas()->FillRect(TRect(0, 0, 10, 10));
  ASSERT_TRUE(mf.Play(*bmp.Canvas(), TRect(0, 0, 10, 10)));
  EXPECT_EQ(bmp.GetPixel(0, 0), RGB(255, 255, 255));
  EXPECT_EQ(bmp.GetPixel(2, 2), RGB(0, 0, 0));      // the pen's frame
  EXPECT_EQ(bmp.GetPixel(7, 7), RGB(0, 0, 0));
  EXPECT_EQ(bmp.GetPixel(5, 5), RGB(255, 0, 0));    // inside
  EXPECT_EQ(bmp.GetPixel(8, 8), RGB(255, 255, 255)); // right and bottom edges excluded
}

namespace {

using qvemf::Bytes;
using qvemf::MakeEmf;

std::unique_ptr<TBitmap> PlayOnWhite(TQxMetafile& Mf) {
  auto bmp = std::make_unique<TBitmap>(Mf.Width(), Mf.Height(), TPixelFormat::pf24bit);
  bmp->Canvas()->Brush()->SetColor(clWhite);
  bmp->Canvas()->FillRect(TRect(0, 0, Mf.Width(), Mf.Height()));
  EXPECT_TRUE(Mf.Play(*bmp->Canvas(), TRect(0, 0, Mf.Width(), Mf.Height())));
  return bmp;
}

}  // namespace

TEST(MetafilePlayer, GradientsTextAndWorldTransform) {
  // A horizontal gradient from red to blue over the whole picture.
  TQxMetafile grad;
  ASSERT_TRUE(grad.LoadFromBytes(MakeEmf(40, 10, [](Bytes& b, uint32_t& n) {
    b.w32(118), b.w32(36 + 32 + 8), b.w32(0), b.w32(0), b.w32(39), b.w32(9), b.w32(2), b.w32(1), b.w32(0);
    b.w32(0), b.w32(0), b.w16(0xFF00), b.w16(0), b.w16(0), b.w16(0);
    b.w32(40), b.w32(10), b.w16(0), b.w16(0), b.w16(0xFF00), b.w16(0);
    b.w32(0), b.w32(1);
    ++n;
  })));
  EXPECT_TRUE(grad.Enhanced());
  ASSERT_EQ(grad.Width(), 40);
  auto g = PlayOnWhite(grad);
  const COLORREF left = g->GetPixel(1, 5), right = g->GetPixel(38, 5);
  EXPECT_GT(GetRValue(left), 220);
  EXPECT_LT(GetBValue(left), 30);
  EXPECT_GT(GetBValue(right), 220);
  EXPECT_LT(GetRValue(right), 30);

  // A square moved by the world transform: 10 x 10 at (0, 0), translated by (20, 5) and scaled by 0.5.
  TQxMetafile moved;
  ASSERT_TRUE(moved.LoadFromBytes(MakeEmf(40, 20, [](Bytes& b, uint32_t& n) {
    auto f = [&](float x) {
      uint32_t u;
      std::memcpy(&u, &x, 4);
      b.w32(u);
    };
    b.w32(35), b.w32(32), f(0.5f), f(0), f(0), f(0.5f), f(20), f(5);                   // SETWORLDTRANSFORM
    b.w32(37), b.w32(12), b.w32(0x80000004);                                           // black brush
    b.w32(37), b.w32(12), b.w32(0x80000008);                                           // no pen
    b.w32(43), b.w32(24), b.w32(0), b.w32(0), b.w32(20), b.w32(20);                    // RECTANGLE
    n += 4;
  })));
  auto m = PlayOnWhite(moved);
  EXPECT_EQ(m->GetPixel(1, 1), RGB(255, 255, 255));
  EXPECT_EQ(m->GetPixel(22, 7), RGB(0, 0, 0));
  // Without a pen the fill leaves out one more column and row, as the platform's rectangles do.
  EXPECT_EQ(m->GetPixel(28, 13), RGB(0, 0, 0));
  EXPECT_EQ(m->GetPixel(29, 14), RGB(255, 255, 255));

  // Text of an old-style metafile: dark pixels where "Hi" is written, none elsewhere.
  Bytes w;
  w.w32(0x9AC6CDD7), w.w16(0), w.w16(0), w.w16(0), w.w16(40), w.w16(20), w.w16(96), w.w32(0), w.w16(0);
  const size_t hdr = w.v.size();
  w.w16(1), w.w16(9), w.w16(0x300), w.w32(0), w.w16(1), w.w32(40), w.w16(0);
  auto rec = [&](uint16_t fn, std::initializer_list<int> words) {
    w.w32(uint32_t(3 + words.size())), w.w16(fn);
    for (int x : words) w.w16(x);
  };
  rec(0x020C, {20, 40});
  // CREATEFONTINDIRECT: height -14, weight 700, face "DejaVu Sans".
  {
    std::vector<int> lf = {-14, 0, 0, 0, 700, 0, 0, 0};
    const char face[] = "DejaVu Sans";
    std::vector<uint8_t> fb(sizeof face + 1, 0);
    std::memcpy(fb.data(), face, sizeof face);
    for (size_t i = 0; i < fb.size(); i += 2) lf.push_back(fb[i] | (i + 1 < fb.size() ? fb[i + 1] << 8 : 0));
    w.w32(uint32_t(3 + lf.size())), w.w16(0x02FB);
    for (int x : lf) w.w16(x);
  }
  rec(0x012D, {0});
  rec(0x0102, {1});                     // transparent background
  rec(0x0521, {2, 'H' | ('i' << 8), 2, 4});  // TEXTOUT "Hi" at (4, 2)
  rec(0x0000, {});
  w.set32(hdr + 6, uint32_t((w.v.size() - hdr) / 2));
  TQxMetafile text;
  ASSERT_TRUE(text.LoadFromBytes(w.v)) << text.Error();
  auto t = PlayOnWhite(text);
  int dark = 0, darkOutside = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) {
      const bool isDark = GetRValue(t->GetPixel(x, y)) < 128;
      if (x >= 4 && x < 26 && y >= 2 && y < 19) dark += isDark;
      else darkOutside += isDark;
    }
  EXPECT_GT(dark, 15);
  EXPECT_EQ(darkOutside, 0);
}

// A pen far wider than the picture: 24 turned ellipses and a curve stroked with it cost the picture's rows
// a few times, not once per segment of their outlines, through the I/O component as a file is opened.
TEST(MetafilePlayer, AnEnormousPenCostsWhatThePictureShows) {
  const auto emf = qvemf::EnormousPenEmf();
  ASSERT_LT(emf.size(), 1000u);
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("qv_wide_pen_" + std::to_string(::getpid()) + ".emf");
  {
    TMemoryStream s;
    s.WriteBuffer(emf.data(), int64_t(emf.size()));
    s.SaveToFile(path.string());
  }
  TQxBitmap picture;
  TQuillotIO io(&picture);
  QvDrawWork() = {};
  io.LoadFromFile(path.string());
  std::filesystem::remove(path);
  ASSERT_FALSE(io.Aborting) << io.Params->ReadError;
  ASSERT_EQ(picture.Width(), 2000);
  ASSERT_EQ(picture.Height(), 1500);
  // Two playbacks (the picture and its alpha) of 25 figures: each row of the picture once per figure,
  // not once per segment (74 million before).
  EXPECT_LE(QvDrawWork().StrokeRows, 2 * 25 * 1500 + 1000);
  for (const TPoint& p : {TPoint(0, 0), TPoint(1000, 750), TPoint(1999, 1499)}) {
    const TQxRGB c = picture.GetPixel24(p.X, p.Y);
    EXPECT_EQ(std::make_tuple(c.r, c.g, c.b), std::make_tuple(255, 0, 0)) << p.X << "," << p.Y;
  }
}

// Pens and figures a metafile states far beyond its picture cost what the picture shows: a geometric pen
// 262,147 units wide, dashed 50/25, whose every dash covers the whole picture, stroking three runs of curves
// (tens of thousands of dashes), and figures of every kind reaching 2^24 units past a small picture, opened
// through the I/O component and played onto a small canvas as the fuzz target does.
TEST(MetafilePlayer, WideDashedPensAndFarFiguresCostWhatThePictureShows) {
  struct Case {
    const char* Name;
    std::vector<uint8_t> Emf;
    int32_t W, H;
    bool AllRed;  // the pen covers the whole picture
  } Cases[] = {
      {"wide dashed pen", qvemf::WideDashedPenEmf(200, 102), 200, 102, true},
      {"wide dashed pen, ten times the frame", qvemf::WideDashedPenEmf(2003, 1020), 2003, 1020, true},
      {"far figures", qvemf::FarFiguresEmf(64, 64), 64, 64, false},
  };
  for (const Case& C : Cases) {
    ASSERT_LT(C.Emf.size(), 1000u) << C.Name;
    qvio::ExpectPeakGrowthBelow(
        256,
        [&] {
          qvio::ScopedTempDir Dir;
          const std::string path = Dir / "far.emf";
          qvio::WriteFile(path, C.Emf);
          TQxBitmap picture;
          TQuillotIO io(&picture);
          QvDrawWork() = {};
          io.LoadFromFile(path);
          if (io.Aborting || picture.Width() != C.W || picture.Height() != C.H) return false;
          // Two playbacks (the picture and its alpha), each stroking some 2^20 pixels of dashes at most
          // (tens of millions of rows before), then solid strokes over every row a few dozen times.
          const auto fewRows = [](int32_t W, int32_t H) { return ((int64_t(1) << 20) / W + 64 * int64_t(H + 4)); };
          bool ok = QvDrawWork().StrokeRows <= 2 * fewRows(C.W, C.H);
          int32_t red = 0, black = 0;
          for (int32_t y = 0; y < C.H; ++y)
            for (int32_t x = 0; x < C.W; ++x) {
              const TQxRGB c = picture.GetPixel24(x, y);
              red += c.r == 255 && c.g == 0 && c.b == 0;
              black += c.r == 0 && c.g == 0 && c.b == 0;
            }
          ok = ok && (C.AllRed ? red == C.W * C.H : red > 0 && black > 0);
          // Played onto a small canvas, as a viewer's preview.
          TQxMetafile mf;
          ok = ok && mf.LoadFromBytes(C.Emf);
          TBitmap small(64, 48, TPixelFormat::pf24bit);
          QvDrawWork() = {};
          mf.Play(*small.Canvas(), TRect(0, 0, 64, 48));
          ok = ok && QvDrawWork().StrokeRows <= fewRows(64, 48);
          if (C.AllRed) ok = ok && small.GetPixel(0, 0) == 0x0000FFu && small.GetPixel(63, 47) == 0x0000FFu;
          if (!ok)
            std::fprintf(stderr, "%s: %d red, %d black, %lld stroke rows\n", C.Name, red, black,
                         static_cast<long long>(QvDrawWork().StrokeRows));
          return ok;
        },
        C.Name);
  }
}

// A slanted edge to a vertex a metafile places past the reach of device pixels (by a far window or
// viewport origin, or by its own coordinates) keeps its line where it crosses the picture, on every road
// that takes vertices: it draws exactly what the same records draw with that vertex replaced by a point of
// the same line a million pixels out. The edges run along lattice directions and meet the reach's bounds
// on whole pixels, so that cutting them there moves nothing.
TEST(MetafilePlayer, EdgesToVerticesPastTheReachKeepTheirLine) {
  constexpr int32_t W = 48;  // a whole number of hundredths of a millimetre at 96 pixels per inch
  struct TWide {
    int64_t X, Y;
  };
  struct Origin {
    const char* Name;
    uint32_t Record;  // 10 window origin, 12 viewport origin, 0 none
    int32_t At;
    int Sign;
  };
  const Origin Origins[] = {
      {"window origin at the low end", 10, INT32_MIN + 1000, 1},
      {"viewport origin at the low end", 12, INT32_MIN + 100, -1},
      {"coordinates at the high end", 0, 0, 1},
  };
  // Logical points: V0 in the picture, F and G far along their edges from it, Wv and Xv a million out.
  struct TFig {
    TWide V0, F, G, Wv, Xv;
  };
  using TBody = std::function<void(Bytes&, uint32_t&, const TFig&)>;
  auto Points = [](Bytes& b, std::initializer_list<TWide> P) {
    for (const TWide& p : P) b.w32(uint32_t(int32_t(p.X))), b.w32(uint32_t(int32_t(p.Y)));
  };
  // 3 polygon, 4 polyline, 5 Bezier to, 6 polyline to.
  auto Poly = [&](Bytes& b, uint32_t& n, uint32_t Type, std::initializer_list<TWide> P) {
    b.w32(Type), b.w32(uint32_t(28 + 8 * P.size())), b.w32(0), b.w32(0), b.w32(0), b.w32(0), b.w32(uint32_t(P.size()));
    Points(b, P);
    ++n;
  };
  auto Move = [&](Bytes& b, uint32_t& n, TWide P) { b.w32(27), b.w32(16), Points(b, {P}), ++n; };
  auto FillMode = [](Bytes& b, uint32_t& n, uint32_t Mode) { b.w32(19), b.w32(12), b.w32(Mode), ++n; };
  auto WidePen = [](Bytes& b, uint32_t& n) {
    b.w32(95), b.w32(52), b.w32(3), b.w32(0), b.w32(0), b.w32(0), b.w32(0);
    b.w32(0x10000), b.w32(5), b.w32(0), b.w32(0), b.w32(0), b.w32(0);
    b.w32(37), b.w32(12), b.w32(3);
    n += 2;
  };
  // Two triangles from V0 that overlap, turning the same way.
  auto TwoTriangles = [&](Bytes& b, uint32_t& n, const TFig& P) {
    b.w32(8), b.w32(32 + 8 + 8 * 6), b.w32(0), b.w32(0), b.w32(0), b.w32(0), b.w32(2), b.w32(6), b.w32(3), b.w32(3);
    Points(b, {P.V0, P.F, P.Wv, P.V0, P.G, P.Xv});
    ++n;
  };
  const std::pair<const char*, TBody> Cases[] = {
      {"line to", [&](Bytes& b, uint32_t& n, const TFig& P) { Move(b, n, P.V0), b.w32(54), b.w32(16), Points(b, {P.F}), ++n; }},
      {"polyline", [&](Bytes& b, uint32_t& n, const TFig& P) { Poly(b, n, 4, {P.F, P.V0, P.Wv}); }},
      {"polyline to", [&](Bytes& b, uint32_t& n, const TFig& P) { Move(b, n, P.V0), Poly(b, n, 6, {P.F, P.Wv}); }},
      {"polyline, wide pen", [&](Bytes& b, uint32_t& n, const TFig& P) { WidePen(b, n), Poly(b, n, 4, {P.Wv, P.V0, P.F}); }},
      {"polygon", [&](Bytes& b, uint32_t& n, const TFig& P) { Poly(b, n, 3, {P.V0, P.F, P.Wv}); }},
      {"polygons, alternate", [&](Bytes& b, uint32_t& n, const TFig& P) { FillMode(b, n, 1), TwoTriangles(b, n, P); }},
      {"polygons, winding", [&](Bytes& b, uint32_t& n, const TFig& P) { FillMode(b, n, 2), TwoTriangles(b, n, P); }},
      {"polygon, wide pen", [&](Bytes& b, uint32_t& n, const TFig& P) { WidePen(b, n), Poly(b, n, 3, {P.V0, P.F, P.Wv}); }},
      // A curve whose control points lie on the line from V0 through F.
      {"Bezier to", [&](Bytes& b, uint32_t& n, const TFig& P) {
         Move(b, n, P.V0), Poly(b, n, 5, {TWide{P.V0.X + (P.F.X - P.V0.X) / 3, P.V0.Y + (P.F.Y - P.V0.Y) / 3}, P.F, P.F});
       }},
      // A triangle of one colour through the gradient record (its corners' colours are all the same).
      {"gradient triangle", [&](Bytes& b, uint32_t& n, const TFig& P) {
         b.w32(118), b.w32(36 + 3 * 16 + 12), b.w32(0), b.w32(0), b.w32(0), b.w32(0), b.w32(3), b.w32(1), b.w32(2);
         for (const TWide& V : {P.V0, P.F, P.Wv}) Points(b, {V}), b.w32(0x80000000u), b.w32(0);
         b.w32(0), b.w32(1), b.w32(2);
         ++n;
       }},
      {"path, stroked and filled", [&](Bytes& b, uint32_t& n, const TFig& P) {
         b.w32(59), b.w32(8), ++n;
         Move(b, n, P.V0), Poly(b, n, 6, {P.F, P.Wv});
         b.w32(61), b.w32(8), b.w32(60), b.w32(8), n += 2;
         b.w32(63), b.w32(24), b.w32(0), b.w32(0), b.w32(0), b.w32(0), ++n;
       }},
  };
  for (const Origin& O : Origins) {
    const int64_t S = O.Sign;
    // Logical position of device pixel D.
    auto L = [&](TWide D) {
      const int64_t Off = O.Record == 10 ? O.At : O.Record == 12 ? -int64_t(O.At) : 0;
      return TWide{D.X + Off, D.Y + Off};
    };
    auto Farthest = [&](TWide P, TWide D) {
      int64_t K = INT64_MAX;
      const TWide Lp = L(P);
      for (auto [V, Dv] : {std::pair{Lp.X, D.X}, std::pair{Lp.Y, D.Y}})
        K = std::min(K, Dv > 0 ? (INT32_MAX - V) / Dv : (V - INT32_MIN) / -Dv);
      return K;
    };
    auto Along = [](TWide P, TWide D, int64_t K) { return TWide{P.X + K * D.X, P.Y + K * D.Y}; };
    // V0's coordinates are multiples of 3 from the reach's bound (2^24 - 1), so that F's edge meets it on a pixel.
    const TWide V0 = S > 0 ? TWide{6, 9} : TWide{42, 39};
    const TWide DF{3 * S, S}, DG{S, S};
    TFig Far{L(V0), L(Along(V0, DF, Farthest(V0, DF))), L(Along(V0, DG, Farthest(V0, DG))),
             L(Along(V0, {S, 3 * S}, 1000000)), L(Along(V0, {S, 5 * S}, 1000000))};
    TFig Near = Far;
    Near.F = L(Along(V0, DF, 300000));
    Near.G = L(Along(V0, DG, 1000000));
    for (const auto& [Name, Body] : Cases) {
      auto Play = [&](const TFig& P) {
        TQxMetafile Mf;
        EXPECT_TRUE(Mf.LoadFromBytes(MakeEmf(W, W, [&](Bytes& b, uint32_t& n) {
          if (O.Record) b.w32(O.Record), b.w32(16), b.w32(uint32_t(O.At)), b.w32(uint32_t(O.At)), ++n;
          // A red brush and a black one-pixel pen.
          b.w32(39), b.w32(24), b.w32(1), b.w32(0), b.w32(0x0000FF), b.w32(0);
          b.w32(37), b.w32(12), b.w32(1);
          b.w32(38), b.w32(28), b.w32(2), b.w32(0), b.w32(1), b.w32(0), b.w32(0);
          b.w32(37), b.w32(12), b.w32(2);
          n += 4;
          Body(b, n, P);
        })));
        return PlayOnWhite(Mf);
      };
      const auto Want = Play(Near), Got = Play(Far);
      int32_t Drawn = 0, Differ = 0;
      std::string First;
      for (int32_t Y = 0; Y < W; ++Y)
        for (int32_t X = 0; X < W; ++X) {
          Drawn += Want->GetPixel(X, Y) != 0xFFFFFFu;
          if (Want->GetPixel(X, Y) != Got->GetPixel(X, Y) && Differ++ == 0) First = std::to_string(X) + "," + std::to_string(Y);
        }
      EXPECT_GT(Drawn, 20) << O.Name << ", " << Name;
      EXPECT_EQ(Differ, 0) << O.Name << ", " << Name << ": first at " << First;
    }
  }
}

// A geometric dashed pen stroking a path back and forth past the picture many times, on a slant whose length
// is no whole number of dash periods: a polyline and a run of curves. Ten times the trips cost no more stroke
// work: each distinct piece is stroked once, and past the playback's budget of dashes the path is stroked
// solid, its repeated segments once.
TEST(MetafilePlayer, DashedPenBackAndForthCostsWhatThePictureShows) {
  constexpr int W = 120, H = 90;
  // Points (x, y) alternate between A and B; Curved: a Bezier run whose control points lie on the line.
  auto Make = [&](int32_t Trips, bool Curved) {
    return qvemf::MakeEmf(W, H, [&](qvemf::Bytes& b, uint32_t& n) {
      // EXTCREATEPEN: geometric, dashed, 3 units wide, flat ends, blue; then selected.
      b.w32(95), b.w32(52), b.w32(1), b.w32(0), b.w32(0), b.w32(0), b.w32(0);
      b.w32(0x10000 | 0x200 | 1), b.w32(3), b.w32(0), b.w32(0xFF0000), b.w32(0), b.w32(0);
      b.w32(37), b.w32(12), b.w32(1);
      n += 2;
      const int32_t AX = 60 - 30000, AY = 45 - 21131, BX = 60 + 31000, BY = 45 + 21835;
      const uint32_t Count = Curved ? uint32_t(6 * Trips + 1) : uint32_t(2 * Trips);
      b.w32(Curved ? 2 : 4), b.w32(28 + 8 * Count), b.w32(0), b.w32(0), b.w32(W), b.w32(H), b.w32(Count);
      for (uint32_t i = 0; i < Count; ++i) {
        // Curves: each third point ends a run from one end to the other, its control points a third and
        // two thirds of the way.
        const uint32_t Leg = Curved ? i / 3 : i, At = Curved ? i % 3 : 0;
        const bool FromA = Leg % 2 == 0;
        const int32_t X0 = FromA ? AX : BX, Y0 = FromA ? AY : BY, X1 = FromA ? BX : AX, Y1 = FromA ? BY : AY;
        if (!Curved || At == 0) b.w32(uint32_t(Curved ? X0 : (i % 2 ? BX : AX))), b.w32(uint32_t(Curved ? Y0 : (i % 2 ? BY : AY)));
        else b.w32(uint32_t(X0 + (X1 - X0) * int32_t(At) / 3)), b.w32(uint32_t(Y0 + (Y1 - Y0) * int32_t(At) / 3));
      }
      ++n;
    });
  };
  for (bool Curved : {false, true}) {
    SCOPED_TRACE(Curved ? "curves" : "polyline");
    auto Play = [&](int32_t Trips, int64_t& Rows) {
      TQxMetafile mf;
      EXPECT_TRUE(mf.LoadFromBytes(Make(Trips, Curved)));
      auto B = std::make_unique<TBitmap>(W, H, TPixelFormat::pf24bit);
      B->Canvas()->Brush()->SetColor(clWhite);
      B->Canvas()->FillRect(TRect(0, 0, W, H));
      QvDrawWork() = {};
      mf.Play(*B->Canvas(), TRect(0, 0, W, H));
      Rows = QvDrawWork().StrokeRows;
      return B;
    };
    int64_t FewRows = 0, ManyRows = 0;
    const auto Few = Play(2000, FewRows), Many = Play(20000, ManyRows);
    int32_t Differ = 0, Drawn = 0;
    for (int32_t Y = 0; Y < H; ++Y)
      for (int32_t X = 0; X < W; ++X) {
        Differ += Few->Canvas()->Pixels(X, Y) != Many->Canvas()->Pixels(X, Y);
        Drawn += Few->Canvas()->Pixels(X, Y) != clWhite;
      }
    EXPECT_GT(Drawn, 100);
    EXPECT_GT(Drawn - Differ, 100);  // the same line shows
    EXPECT_LE(ManyRows, FewRows + 1000);
  }
}

// Figures that come again within one record, with a figure between: one POLYPOLYLINE of them draws what a
// POLYLINE for each draws, for every mix mode, pen style and background mode. A styled one-pixel pen on an
// opaque background lays the background in its gaps, so a copying pen's second drawing covers what came
// between.
TEST(MetafilePlayer, FiguresRepeatedInOneRecordDrawAsSeparateRecords) {
  constexpr int W = 120, H = 40;
  constexpr TColor kGround = TColor(0x60A040);
  using TFigs = std::vector<std::vector<std::pair<int32_t, int32_t>>>;
  auto Make = [&](uint32_t Style, uint32_t Width, uint32_t Rop, uint32_t BkMode, const TFigs& Figs, bool Together) {
    return qvemf::MakeEmf(W, H, [&](qvemf::Bytes& b, uint32_t& n) {
      b.w32(38), b.w32(28), b.w32(1), b.w32(Style), b.w32(Width), b.w32(0), b.w32(0x2020E0);  // CREATEPEN, red
      b.w32(37), b.w32(12), b.w32(1);
      b.w32(18), b.w32(12), b.w32(BkMode);
      b.w32(25), b.w32(12), b.w32(0xFF0000);  // blue background
      b.w32(20), b.w32(12), b.w32(Rop);
      n += 5;
      if (Together) {
        uint32_t Total = 0;
        for (const auto& F : Figs) Total += uint32_t(F.size());
        b.w32(7), b.w32(32 + 4 * uint32_t(Figs.size()) + 8 * Total), b.w32(0), b.w32(0), b.w32(W), b.w32(H);
        b.w32(uint32_t(Figs.size())), b.w32(Total);
        for (const auto& F : Figs) b.w32(uint32_t(F.size()));
        for (const auto& F : Figs)
          for (auto [X, Y] : F) b.w32(uint32_t(X)), b.w32(uint32_t(Y));
        ++n;
      } else {
        for (const auto& F : Figs) {
          b.w32(4), b.w32(28 + 8 * uint32_t(F.size())), b.w32(0), b.w32(0), b.w32(W), b.w32(H), b.w32(uint32_t(F.size()));
          for (auto [X, Y] : F) b.w32(uint32_t(X)), b.w32(uint32_t(Y));
          ++n;
        }
      }
    });
  };
  auto Play = [&](const std::vector<uint8_t>& Bytes) {
    TQxMetafile mf;
    EXPECT_TRUE(mf.LoadFromBytes(Bytes));
    auto B = std::make_unique<TBitmap>(W, H, TPixelFormat::pf24bit);
    // A ground every mix mode shows a pen on.
    B->Canvas()->Brush()->SetColor(kGround);
    B->Canvas()->FillRect(TRect(0, 0, W, H));
    mf.Play(*B->Canvas(), TRect(0, 0, W, H));
    return B;
  };
  const std::pair<const char*, TFigs> kFigures[] = {
      {"a row, another row over it, the first again", {{{10, 20}, {110, 20}}, {{13, 20}, {110, 20}}, {{10, 20}, {110, 20}}}},
      {"a slant there and back and there", {{{10, 5}, {110, 35}}, {{110, 35}, {10, 5}}, {{10, 5}, {110, 35}}}},
  };
  const std::pair<const char*, uint32_t> kRops[] = {{"copy", 13}, {"not copy", 4}, {"mask", 9}, {"merge", 15},
                                                    {"xor", 7},   {"not", 6},      {"black", 1}};
  const struct {
    const char* Name;
    uint32_t Style, Width;
  } kPens[] = {{"dash", 1, 1}, {"dot", 2, 1}, {"dash-dot", 3, 1}, {"solid", 0, 1}, {"wide dash", 1, 3}};
  for (const auto& [FName, Figs] : kFigures)
    for (const auto& [RName, Rop] : kRops)
      for (const auto& P : kPens)
        for (uint32_t BkMode : {2u /*opaque*/, 1u /*transparent*/}) {
          SCOPED_TRACE(testing::Message() << FName << ", " << RName << ", " << P.Name << (BkMode == 2 ? ", opaque" : ", transparent"));
          const auto One = Play(Make(P.Style, P.Width, Rop, BkMode, Figs, true));
          const auto Each = Play(Make(P.Style, P.Width, Rop, BkMode, Figs, false));
          int32_t Differ = 0, Drawn = 0;
          for (int32_t Y = 0; Y < H; ++Y)
            for (int32_t X = 0; X < W; ++X) {
              Differ += One->Canvas()->Pixels(X, Y) != Each->Canvas()->Pixels(X, Y);
              Drawn += Each->Canvas()->Pixels(X, Y) != kGround;
            }
          // Xor and not over three drawings may undo themselves.
          if (Rop != 6 && Rop != 7) {
            EXPECT_GT(Drawn, 50);
          }
          EXPECT_EQ(Differ, 0);
        }
}
