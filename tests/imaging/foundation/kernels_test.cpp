// The processing kernels the bitmap model calls: DIB import and export, bit and row routines,
// quantizers, thresholds and the colour routines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/dib_bitmap.h"
#include "imaging/foundation/kernels/color_ops.h"
#include "imaging/foundation/kernels/dib.h"
#include "imaging/foundation/kernels/quantizer.h"
#include "imaging/foundation/kernels/threshold.h"
#include "tests/huge_allocations.h"

namespace {

void Put32(std::vector<uint8_t>& v, size_t off, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[off + size_t(i)] = uint8_t(x >> (8 * i));
}

// A packed DIB: header, colour table (RGBQUAD each) and rows as given.
std::vector<uint8_t> Dib(int32_t w, int32_t h, int bits, uint32_t compression, const std::vector<uint32_t>& table,
                         const std::vector<uint8_t>& pixels, uint32_t clrUsed = 0) {
  std::vector<uint8_t> d(40 + table.size() * 4, 0);
  Put32(d, 0, 40);
  Put32(d, 4, uint32_t(w));
  Put32(d, 8, uint32_t(h));
  d[12] = 1;
  d[14] = uint8_t(bits);
  Put32(d, 16, compression);
  Put32(d, 32, clrUsed);
  for (size_t i = 0; i < table.size(); ++i) Put32(d, 40 + 4 * i, table[i]);
  d.insert(d.end(), pixels.begin(), pixels.end());
  return d;
}

std::unique_ptr<TQxBitmap> Colours(const std::vector<TQxRGB>& pixels, int32_t w) {
  auto b = std::make_unique<TQxBitmap>(w, int32_t(pixels.size()) / w, TQxPixelFormat::qx24RGB);
  for (size_t i = 0; i < pixels.size(); ++i) b->SetPixel24(int32_t(i) % w, int32_t(i) / w, pixels[i]);
  return b;
}

}  // namespace

TEST(BitRoutines, CopyBitsTouchesOnlyTheRun) {
  const uint8_t src[2] = {0b00011111, 0b00000000};  // bits 3..7 set
  uint8_t dst[2] = {0, 0};
  QxCopyBits(dst, src, 6, 2, 5, 3);
  EXPECT_EQ(dst[0], 0b00000011);  // bits 6, 7
  EXPECT_EQ(dst[1], 0b11100000);  // bits 8, 9, 10
  uint8_t keep[2] = {0xFF, 0xFF};
  const uint8_t zero[2] = {0, 0};
  QxCopyBits(keep, zero, 6, 2, 5, 3);
  EXPECT_EQ(keep[0], 0b11111100);
  EXPECT_EQ(keep[1], 0b00011111);
  // A run longer than the source bytes stops at their end.
  uint8_t big[4] = {0, 0, 0, 0};
  const uint8_t one[1] = {0xFF};
  QxCopyBits(big, one, 0, 1, 32, 0);
  EXPECT_EQ(big[0], 0xFF);
  EXPECT_EQ(big[1], 0);
}

TEST(BitRoutines, RowsInvertCompareAndQuantize) {
  TQxBitmap b;
  b.SetRowAlignment(8);
  ASSERT_TRUE(b.Allocate(3, 2, TQxPixelFormat::qx8g));  // odd row length: 3 bytes
  b.Fill(0);
  QxInvertRows(&b);
  EXPECT_EQ(b.GetPixel8(2, 1), 255);

  TQxBitmap c;
  c.AssignFrom(&b);
  EXPECT_TRUE(QxBitmapsEqual(&b, &c));
  c.SetPixel8(2, 0, 1);
  EXPECT_FALSE(QxBitmapsEqual(&b, &c));
  TQxBitmap wide(3, 2, TQxPixelFormat::qx8g);  // 4-byte rows against 3-byte rows
  EXPECT_FALSE(QxBitmapsEqual(&b, &wide));

  const uint8_t bits[1] = {0b10100000};
  const TQxRGB pal[2] = {{0, 0, 0}, {255, 255, 255}};
  uint8_t out[12];
  EXPECT_EQ(QxQuantizeRow(bits, out, 1, nullptr, pal, 4, 24), 12);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(out[6], 255);
  EXPECT_EQ(out[9], 0);
}

TEST(DibExport, HeaderSizesAndBottomRowFirst) {
  TQxBitmap b(10, 5, TQxPixelFormat::qx24RGB);
  b.Fill(0);
  b.SetPixel24(0, 4, TQxRGB{1, 2, 3});
  const std::vector<uint8_t> d = _CopyBitmaptoDIBEx(&b, 0, 0, 0, 0, 96, 96);
  ASSERT_EQ(d.size(), 44u + 32 * 5);
  uint32_t ppm;
  std::memcpy(&ppm, d.data() + 24, 4);
  EXPECT_EQ(ppm, 3779u);
  EXPECT_EQ(d[40], 1);  // bottom row first

  TQxBitmap back;
  EXPECT_EQ(QxCopyDIBToBitmap(d.data(), d.size(), &back), 24);
  EXPECT_EQ(back.GetPixel24(0, 4), (TQxRGB{1, 2, 3}));
  TQxDibbitmap dib;
  EXPECT_EQ(QxCopyDIBToDibbitmap(d.data(), d.size(), &dib), 24);
  ASSERT_EQ(dib.Width(), 10);
  EXPECT_EQ(dib.Scanline(4)[1], 2);
}

TEST(DibImport, DepthsAndTheirColourTables) {
  // 4 bits, width 7: the seventh pixel from the high nibble of the fourth byte.
  auto d4 = Dib(7, 1, 4, 0, {0x000000, 0x0000FF, 0x00FF00, 0xFF0000}, {0x01, 0x23, 0x01, 0x20}, 4);
  TQxBitmap b;
  EXPECT_EQ(QxCopyDIBToBitmap(d4.data(), d4.size(), &b), 4);
  EXPECT_EQ(b.GetPixel24(6, 0), (TQxRGB{0, 255, 0}));
  EXPECT_EQ(b.GetPixel24(3, 0), (TQxRGB{0, 0, 255}));

  // 16-bit bit fields 5-6-5: 0xFFFF is (248, 252, 248).
  std::vector<uint8_t> d16 = Dib(2, 1, 16, 3, {0xF800, 0x7E0, 0x1F}, {0xFF, 0xFF, 0x00, 0xF8});
  EXPECT_EQ(QxCopyDIBToBitmap(d16.data(), d16.size(), &b), 16);
  EXPECT_EQ(b.GetPixel24(0, 0), (TQxRGB{248, 252, 248}));
  EXPECT_EQ(b.GetPixel24(1, 0), (TQxRGB{0, 0, 248}));

  // A 1-bit DIB whose palette makes bit 1 black reads with that palette.
  auto d1 = Dib(8, 1, 1, 0, {0xFFFFFF, 0x000000}, {0x80, 0, 0, 0});
  EXPECT_EQ(QxCopyDIBToBitmap(d1.data(), d1.size(), &b), 1);
  EXPECT_EQ(b.GetPixelRGB(0, 0).r, 0);
  EXPECT_EQ(b.GetPixelRGB(1, 0).r, 255);

  // A negative height stores the rows top-down.
  auto top = Dib(1, -2, 24, 0, {}, {9, 9, 9, 0, 1, 1, 1, 0});
  EXPECT_EQ(QxCopyDIBToBitmap(top.data(), top.size(), &b), 24);
  EXPECT_EQ(b.GetPixel24(0, 0).r, 9);
}

TEST(DibImport, MalformedDibsAreRefusedWithoutTouchingTheBitmap) {
  auto good = Dib(4, 4, 8, 0, std::vector<uint32_t>(256, 0x808080), std::vector<uint8_t>(16, 1));
  struct Case {
    const char* what;
    std::vector<uint8_t> dib;
  };
  std::vector<Case> cases;
  cases.push_back({"truncated rows", std::vector<uint8_t>(good.begin(), good.end() - 1)});
  cases.push_back({"truncated colour table", std::vector<uint8_t>(good.begin(), good.begin() + 100)});
  cases.push_back({"header only", std::vector<uint8_t>(good.begin(), good.begin() + 30)});
  auto more = good;
  Put32(more, 32, 4096);  // more colours than 8 bits can index
  cases.push_back({"colours used too large", more});
  auto zero = good;
  Put32(zero, 4, 0);
  cases.push_back({"zero width", zero});
  auto huge = good;
  Put32(huge, 8, 0x7FFFFFFF);
  cases.push_back({"huge height", huge});
  auto rle = good;
  Put32(rle, 16, 1);
  cases.push_back({"run-length compression", rle});
  auto depth = good;
  depth[14] = 7;
  cases.push_back({"odd depth", depth});
  for (const Case& c : cases) {
    TQxBitmap b(2, 2, TQxPixelFormat::qx8g);
    EXPECT_EQ(QxCopyDIBToBitmap(c.dib.data(), c.dib.size(), &b), 0) << c.what;
    EXPECT_EQ(b.Width(), 2) << c.what;
  }
  TQxBitmap b;
  EXPECT_EQ(QxCopyDIBToBitmap(nullptr, 0, &b), 0);
}

TEST(DibImport, YuvConvertersFillEveryColumnAndStayInTheData) {
  // Odd widths: the last, partial group still gets its pixels; the data is exactly one frame.
  TQxBitmap b(5, 2, TQxPixelFormat::qx24RGB);
  b.Fill(0x0000FF);
  std::vector<uint8_t> yuy2(3 * 4 * 2, 0);
  for (size_t i = 0; i < yuy2.size(); i += 2) {
    yuy2[i] = 235;      // Y: white
    yuy2[i + 1] = 128;  // U / V: neutral
  }
  QxConvertYUY2(yuy2.data(), yuy2.size(), &b, true);
  EXPECT_EQ(b.GetPixel24(4, 1), (TQxRGB{255, 255, 255}));

  TQxBitmap p(5, 3, TQxPixelFormat::qx24RGB);
  p.Fill(0x0000FF);
  std::vector<uint8_t> i420(5 * 3 + 2 * 2 * 1, 128);
  for (int i = 0; i < 15; ++i) i420[size_t(i)] = 16;  // black
  QxConvertI420(i420.data(), i420.size(), &p, true);
  EXPECT_EQ(p.GetPixel24(4, 2), (TQxRGB{0, 0, 0}));

  // Short data converts what it holds and no more.
  TQxBitmap s(4, 4, TQxPixelFormat::qx24RGB);
  s.Fill(0x0000FF);
  std::vector<uint8_t> part(8, 128);
  QxConvertUYVY(part.data(), part.size(), &s, true);
  EXPECT_EQ(s.GetPixel24(0, 1), (TQxRGB{0, 0, 255}));
  uint8_t bgr[3];
  QxYUVToBGR(16, 128, 128, bgr);
  EXPECT_EQ(bgr[0], 0);
}

TEST(Quantizer, ExactTableMethodsAndGrayRamp) {
  auto three = Colours({{1, 2, 3}, {4, 5, 6}, {1, 2, 3}, {7, 8, 9}}, 2);
  std::vector<TQxRGB> pal(3);
  TQxQuantizer q(three.get(), pal.data(), 3);
  EXPECT_TRUE(q.HasExactTable());
  EXPECT_EQ(pal[2], (TQxRGB{7, 8, 9}));
  EXPECT_EQ(q.RGBIndex({4, 5, 6}), 1);
  EXPECT_EQ(q.RGBIndex({0, 0, 0}), -1);
  std::vector<TQxRGB> pal2(2);
  TQxQuantizer q2(three.get(), pal2.data(), 2);
  EXPECT_FALSE(q2.HasExactTable());
  EXPECT_EQ(q2.Method(), 1);  // fewer than 128 colours: median cut

  TQxBitmap many(256, 1, TQxPixelFormat::qx24RGB);
  for (int32_t x = 0; x < 256; ++x) many.SetPixel24(x, 0, TQxRGB{uint8_t(x), uint8_t(255 - x), uint8_t(x / 2)});
  std::vector<TQxRGB> p127(127), p128(128);
  EXPECT_EQ(TQxQuantizer(&many, p127.data(), 127).Method(), 1);
  EXPECT_EQ(TQxQuantizer(&many, p128.data(), 128).Method(), 0);

  TQxBitmap gray(4, 1, TQxPixelFormat::qx24RGB);
  for (int32_t x = 0; x < 4; ++x) gray.SetPixel24(x, 0, TQxRGB{uint8_t(x * 50), uint8_t(x * 50), uint8_t(x * 50)});
  std::vector<TQxRGB> ramp(16);
  TQxQuantizer qg(&gray, ramp.data(), 16);
  EXPECT_EQ(ramp[1].r, 16);
  EXPECT_EQ(ramp[15].r, 240);
  EXPECT_EQ(qg.RGBIndex({255, 255, 255}), 15);
}

TEST(Quantizer, MedianCutPalettesAndSmallNeuQuantPictures) {
  auto one = Colours({{13, 77, 201}, {13, 77, 201}}, 2);
  std::vector<TQxRGB> pal(8, TQxRGB{1, 1, 1});
  auto mc = MedianCutCreate(one.get(), pal.data(), 8);
  EXPECT_EQ(MedianCutColorsProduced(mc.get()), 1);
  EXPECT_EQ(pal[0], (TQxRGB{8, 72, 200}));
  EXPECT_EQ(MedianCutMapColor(mc.get(), {250, 250, 250}), 0);

  TQxBitmap many(64, 8, TQxPixelFormat::qx24RGB);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 64; ++x) many.SetPixel24(x, y, TQxRGB{uint8_t(x * 4), uint8_t(y * 32), uint8_t(255 - x * 4)});
  std::vector<TQxRGB> big(300);
  auto mc2 = MedianCutCreate(&many, big.data(), 300);  // more boxes than 256
  const int32_t n = MedianCutColorsProduced(mc2.get());
  EXPECT_GT(n, 100);
  for (int32_t i = 0; i < n; ++i) EXPECT_LE(std::max({big[size_t(i)].r, big[size_t(i)].g, big[size_t(i)].b}), 248);
  EXPECT_LT(MedianCutMapColor(mc2.get(), {255, 255, 255}), 300);

  // A picture with fewer pixels than the sampling step.
  auto tiny = Colours({{0, 0, 0}, {255, 255, 255}, {255, 0, 0}}, 3);
  std::vector<TQxRGB> np(16);
  auto nq = NeuQuantCreate(tiny.get(), np.data(), -1, 16);
  const int32_t i = NeuQuantMapColor(nq.get(), {255, 255, 255});
  ASSERT_GE(i, 0);
  ASSERT_LT(i, 16);
}

// The exact-colour search and the gathering of the pixels read the picture a row at a time and report at
// most once a row each; the learning reports as its samples go by. A picture whose many colours sit in its
// last row (or its first) must leave the learning a share of the bar to move through before the mapping
// starts at 30, so more reports come before the mapping than the two row-by-row passes could make. The
// last figure, once every pixel is mapped, is 100.
TEST(Quantizer, TheLearningReportsWhereverThePictureKeepsItsColours) {
  const int32_t W = 300, H = 8;
  for (const bool coloursAtTheBottom : {true, false}) {
    TQxBitmap pic(W, H, TQxPixelFormat::qx24RGB);
    pic.Fill(0x406080);
    const int32_t row = coloursAtTheBottom ? H - 1 : 0;
    for (int32_t x = 0; x < W; ++x) pic.SetPixel24(x, row, TQxRGB{uint8_t(x), uint8_t(x * 7), uint8_t(255 - x / 2)});
    std::vector<int32_t> reports;
    QxQuantizeInPlace(&pic, 256, nullptr, nullptr, [&](TObject*, int32_t p) { reports.push_back(p); });
    ASSERT_FALSE(reports.empty());
    for (size_t i = 1; i < reports.size(); ++i)
      ASSERT_GE(reports[i], reports[i - 1]) << "report " << i << (coloursAtTheBottom ? " (bottom)" : " (top)");
    const auto beforeMapping = std::count_if(reports.begin(), reports.end(), [](int32_t p) { return p < 30; });
    EXPECT_GE(beforeMapping, 2 * H + 3) << (coloursAtTheBottom ? "bottom" : "top");
    EXPECT_EQ(reports.back(), 100);
  }
}

// A handler may stop listening on any figure it hears, during the exact-colour search too: the reduction
// goes on silently and gives its palette.
TEST(Quantizer, AHandlerThatStopsListeningIsHeardNoMore) {
  TQxBitmap pic(200, 100, TQxPixelFormat::qx24RGB);
  pic.Fill(0x102030);
  for (int32_t x = 0; x < 200; ++x) pic.SetPixel24(x, 99, TQxRGB{uint8_t(x), uint8_t(x * 3), uint8_t(x * 7)});
  for (const int32_t hearFor : {1, 3}) {
    TQxProgressInfo info;
    int32_t heard = 0;
    info.OnProgress = [&info, &heard, hearFor](TObject*, int32_t) {
      if (++heard == hearFor) info.OnProgress = nullptr;
    };
    std::vector<TQxRGB> pal(256);
    EXPECT_NO_THROW(TQxQuantizer(&pic, pal.data(), 256, {&info, 0, 30})) << hearFor;
    EXPECT_EQ(heard, hearFor);
  }
}

// The network's copy of the pixels is not cleared before it is gathered: the memory it takes grows with the
// rows reported, never all at once before the first of them.
TEST(Quantizer, GatheringThePixelsTouchesTheirCopyAsItReports) {
  if (!PeakMemoryIsMeasurable) GTEST_SKIP() << "a sanitizer's allocator keeps its own pages: growth says nothing";
  constexpr int32_t W = 4096, H = 3072;  // a copy of 36 MB: a block of its own, never one reused
  TQxBitmap pic(W, H, TQxPixelFormat::qx24RGB);
  for (int32_t y = 0; y < H; ++y) std::memset(pic.Scanline(y), y & 0xFF, size_t(W) * 3);
  TGrowthBetweenReports watch(40);  // gathered: the learning is not needed here
  TQxProgressInfo info;
  info.AbortFlag = &watch.Stop;
  info.OnProgress = [&](TObject*, int32_t Per) { watch.Heard(Per); };
  std::vector<TQxRGB> pal(256);
  NeuQuantCreate(&pic, pal.data(), -1, 256, TQxNeuQuantWalk::Chosen, {&info, 0, 100});
  ASSERT_GE(watch.Seen.size(), 10u) << ::testing::PrintToString(watch.Seen);
  EXPECT_LT(watch.Most, int64_t(W) * H * 3 / 4) << ::testing::PrintToString(watch.Seen);
}

// The largest pictures are sampled most coarsely and learnt in long cycles. Here the lower half is the
// upper half mirrored and faded to white, as a reflection flattened on white: the network must still learn
// the sky, rock and grass of the upper half, not only the pale colours of the rows it saw last.
TEST(Quantizer, CoarseNeuQuantLearnsTheWholeOfALargePicture) {
  const int32_t W = 5120, H = 5760;
  TQxBitmap pic(W, H, TQxPixelFormat::qx24RGB);
  auto hash = [](uint32_t x, uint32_t y) {
    uint32_t h = x * 374761393u + y * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return int32_t((h ^ (h >> 16)) & 0xFF);  // 0..255
  };
  for (int32_t y = 0; y < H / 2; ++y) {
    auto* top = reinterpret_cast<TQxRGB*>(pic.Scanline(y));
    auto* low = reinterpret_cast<TQxRGB*>(pic.Scanline(H - 1 - y));
    const int32_t v = y * 100 / (H / 2);
    // Opacity of the mirror row, 255 next to the picture and falling away from it.
    const int32_t a = 255 - (H / 2 - 1 - y) * 255 / (H / 2);
    for (int32_t x = 0; x < W; ++x) {
      const int32_t n = hash(uint32_t(x), uint32_t(y)), g = n / 26 - 5;  // texture, and grain of -5..4
      int32_t r, gr, b;
      if (v < 42) r = 60 + 3 * v + g, gr = 110 + 2 * v + g, b = 200 + v + g;
      else if (v < 62) r = 49 + n / 5 + g, gr = 45 + n / 5 + g, b = 51 + n / 5 + g;
      else r = 50 + n / 4 + g, gr = 110 + n * 70 / 255 + g, b = 30 + n / 8 + g;
      top[x] = TQxRGB{uint8_t(b), uint8_t(gr), uint8_t(r)};
      auto fade = [a](int32_t c) { return uint8_t((c * a + 255 * (255 - a) + 127) / 255); };
      low[x] = TQxRGB{fade(b), fade(gr), fade(r)};
    }
  }
  std::vector<TQxRGB> pal(255);
  auto nq = NeuQuantCreate(&pic, pal.data(), -1, 255);
  double sum = 0;
  int64_t count = 0;
  for (int32_t y = 0; y < H / 2; y += 7) {
    const auto* row = reinterpret_cast<const TQxRGB*>(pic.Scanline(y));
    for (int32_t x = y % 7; x < W; x += 7, ++count) {
      const TQxRGB c = row[x], p = pal[size_t(NeuQuantMapColor(nq.get(), c))];
      sum += std::abs(c.r - p.r) + std::abs(c.g - p.g) + std::abs(c.b - p.b);
    }
  }
  // About 1 level when every part of the picture is learnt; about 3 when the pale rows took the network.
  EXPECT_LT(sum / (3.0 * double(count)), 1.6);
}

// Small and mid-size pictures at an explicit quality take few samples per learning cycle: the walk must
// still reach every part of the picture, so that each band of colour gets a palette entry of its own.
TEST(Quantizer, ExplicitQualityLearnsEveryBandOfAPicture) {
  const TQxRGB colours[8] = {{0, 0, 255}, {255, 0, 0}, {0, 255, 0}, {0, 255, 255},
                             {255, 255, 0}, {255, 0, 255}, {255, 255, 255}, {0, 0, 0}};
  struct Case {
    int32_t W, H, Quality, Colours;
    // Four red rows over blue, else eight bands. Four rows are a handful of samples at the coarsest
    // qualities, too few to hold a neuron: there the blue of the rest of the picture is what must be learnt.
    bool TopRed;
  };
  const Case cases[] = {
      {60, 50, 0, 16, true},    {60, 50, 0, 256, true},   {60, 50, 50, 16, true},  {60, 50, 50, 256, true},
      {60, 60, 50, 256, false}, {80, 80, 0, 256, false},  {80, 80, 50, 256, false}, {90, 90, 0, 256, false},
      {100, 100, 50, 256, false}, {200, 150, 0, 256, false}, {40, 300, 20, 64, false},
  };
  auto dist = [](TQxRGB A, TQxRGB B) { return std::abs(A.r - B.r) + std::abs(A.g - B.g) + std::abs(A.b - B.b); };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + " quality " + std::to_string(c.Quality) + ", " +
                 std::to_string(c.Colours) + " colours");
    TQxBitmap pic(c.W, c.H, TQxPixelFormat::qx24RGB);
    const int32_t bands = c.TopRed ? 2 : 8;
    auto band = [&](int32_t y) { return c.TopRed ? (y < 4 ? 0 : 1) : y * 8 / c.H; };
    for (int32_t y = 0; y < c.H; ++y)
      for (int32_t x = 0; x < c.W; ++x) pic.SetPixel24(x, y, colours[band(y)]);
    std::vector<TQxRGB> pal(static_cast<size_t>(c.Colours));
    auto nq = NeuQuantCreate(&pic, pal.data(), c.Quality, c.Colours);
    for (int32_t k = c.TopRed ? 1 : 0; k < bands; ++k) {
      SCOPED_TRACE("band " + std::to_string(k));
      const int32_t i = NeuQuantMapColor(nq.get(), colours[k]);
      ASSERT_GE(i, 0);
      EXPECT_LE(dist(pal[size_t(i)], colours[k]), 24);
    }
  }
}

// Pictures of few rows or few columns at an explicit quality: the walk has to cross the whole picture,
// whichever way its colours run. A red part (the first 40 % of the columns, or of the rows) and blue on
// the rest: the blue that covers most of the picture gets a palette entry of its own.
TEST(Quantizer, ExplicitQualityLearnsShortPicturesColouredByColumnOrByRow) {
  const TQxRGB red{0, 0, 255}, blue{255, 0, 0};
  auto dist = [](TQxRGB A, TQxRGB B) { return std::abs(A.r - B.r) + std::abs(A.g - B.g) + std::abs(A.b - B.b); };
  struct Shape {
    int32_t W, H;
  };
  const Shape shapes[] = {{3000, 2}, {3000, 10}, {1, 3000}, {2, 3000}, {10, 3000}, {1500, 1},
                          {1200, 3}, {2500, 5},  {5, 2500}, {700, 7},  {7, 700},  {4000, 4}};
  int failures = 0;
  for (const Shape& sh : shapes)
    for (bool byColumn : {true, false}) {
      if ((byColumn ? sh.W : sh.H) < 2) continue;  // one colour only
      TQxBitmap pic(sh.W, sh.H, TQxPixelFormat::qx24RGB);
      for (int32_t y = 0; y < sh.H; ++y)
        for (int32_t x = 0; x < sh.W; ++x)
          pic.SetPixel24(x, y, (byColumn ? x * 10 < sh.W * 4 : y * 10 < sh.H * 4) ? red : blue);
      for (int32_t quality = 0; quality <= 40; quality += 5) {
        SCOPED_TRACE(std::to_string(sh.W) + "x" + std::to_string(sh.H) + (byColumn ? " by column" : " by row") +
                     ", quality " + std::to_string(quality));
        std::vector<TQxRGB> pal(256);
        auto nq = NeuQuantCreate(&pic, pal.data(), quality, 256);
        const int32_t i = NeuQuantMapColor(nq.get(), blue);
        ASSERT_GE(i, 0);
        const int d = dist(pal[size_t(i)], blue);
        EXPECT_LE(d, 24);
        failures += d > 24;
      }
    }
  EXPECT_EQ(failures, 0);
}

// Eight bands of colour, by row and by column, over pictures of many shapes, at the automatic sampling
// and at the coarse qualities: the walk the network takes loses no band that the usual 499-pixel walk
// keeps. Wide, short pictures are where a longer step can visit only every tenth row (rows 0, 10, 20 and
// 30 of 40) and miss half the bands.
TEST(Quantizer, ChosenWalkLosesNoBandTheUsualWalkKeeps) {
  const TQxRGB colours[8] = {{0, 0, 255}, {255, 0, 0}, {0, 255, 0}, {0, 255, 255},
                             {255, 255, 0}, {255, 0, 255}, {255, 255, 255}, {0, 0, 0}};
  const int32_t shapes[][2] = {{60, 50},   {80, 80},   {90, 90},   {100, 100}, {200, 150}, {40, 300},
                               {300, 40},  {150, 200}, {320, 240}, {640, 480}, {123, 457}, {457, 123},
                               {997, 61},  {61, 997},  {256, 256}, {500, 500}, {30, 1000}, {1000, 30}};
  auto bandsLost = [&](TQxBitmap& Pic, int32_t Quality, int32_t Colours, TQxNeuQuantWalk Walk) {
    std::vector<TQxRGB> pal(static_cast<size_t>(Colours));
    auto nq = NeuQuantCreate(&Pic, pal.data(), Quality, Colours, Walk);
    int lost = 0;
    for (const TQxRGB& c : colours) {
      const int32_t i = NeuQuantMapColor(nq.get(), c);
      const TQxRGB p = i < 0 ? TQxRGB{128, 128, 128} : pal[size_t(i)];
      lost += std::abs(p.r - c.r) + std::abs(p.g - c.g) + std::abs(p.b - c.b) > 24;
    }
    return lost;
  };
  int lostChosen = 0, lostUsual = 0;
  for (const auto& sh : shapes)
    for (bool byColumn : {false, true}) {
      const int32_t W = sh[0], H = sh[1];
      TQxBitmap pic(W, H, TQxPixelFormat::qx24RGB);
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) pic.SetPixel24(x, y, colours[byColumn ? x * 8 / W : y * 8 / H]);
      for (int32_t quality = -1; quality <= 60; quality += quality < 0 ? 1 : 10)
        for (int32_t n : {64, 256}) {
          SCOPED_TRACE(std::to_string(W) + "x" + std::to_string(H) + (byColumn ? " by column" : " by row") +
                       ", quality " + std::to_string(quality) + ", " + std::to_string(n) + " colours");
          const int chosen = bandsLost(pic, quality, n, TQxNeuQuantWalk::Chosen);
          const int usual = bandsLost(pic, quality, n, TQxNeuQuantWalk::Usual);
          EXPECT_LE(chosen, usual);
          lostChosen += chosen;
          lostUsual += usual;
        }
    }
  EXPECT_LE(lostChosen, lostUsual);
  std::printf("bands lost over the sweep: chosen walk %d, usual walk %d\n", lostChosen, lostUsual);
}

// Where the network learns with two walks it keeps the one that fits the picture better, measured over the
// whole picture here: pictures one or a few pixels across too, which a grid of square cells would miss.
// The learning's range of progress ends where the learning does, after the last part cycle too.
TEST(Quantizer, TheBetterOfTwoLearningsIsKeptForThinPicturesToo) {
  struct Case {
    int32_t W, H, Sampling;
  };
  for (const Case c : {Case{1, 300000, 0}, Case{300000, 1, 0}, Case{2, 400000, 50}}) {
    SCOPED_TRACE(std::to_string(c.W) + " x " + std::to_string(c.H));
    TQxBitmap pic(c.W, c.H, TQxPixelFormat::qx24RGB);
    uint32_t seed = 7;
    const int64_t n = int64_t(c.W) * c.H;
    // Bands of colour along the picture, and a sprinkle of bright dots.
    for (int32_t y = 0; y < c.H; ++y) {
      auto* row = reinterpret_cast<TQxRGB*>(pic.Scanline(y));
      for (int32_t x = 0; x < c.W; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const int64_t i = int64_t(y) * c.W + x;
        row[x] = TQxRGB{uint8_t(60 + i * 97 / n + (seed >> 29)), uint8_t(90 + (seed >> 30)), uint8_t(120 - i * 60 / n)};
        if ((seed >> 20) % 997 == 0) row[x] = TQxRGB{uint8_t(seed >> 8), 250, uint8_t(seed >> 16)};
      }
    }
    auto wholeError = [&](TQxNeuQuantWalk Walk) {
      std::vector<TQxRGB> pal(256);
      int32_t last = -1;
      TQxProgressInfo info;
      info.OnProgress = [&last](TObject*, int32_t p) { last = p; };
      auto nq = NeuQuantCreate(&pic, pal.data(), c.Sampling, 256, Walk, {&info, 0, 10});
      EXPECT_EQ(last, 10);
      double sum = 0;
      for (int32_t y = 0; y < c.H; ++y) {
        const auto* row = reinterpret_cast<const TQxRGB*>(pic.Scanline(y));
        for (int32_t x = 0; x < c.W; ++x) {
          const TQxRGB q = pal[size_t(NeuQuantMapColor(nq.get(), row[x]))];
          const int32_t d0 = q.r - row[x].r, d1 = q.g - row[x].g, d2 = q.b - row[x].b;
          sum += d0 * d0 + d1 * d1 + d2 * d2;
        }
      }
      return sum;
    };
    const double chosen = wholeError(TQxNeuQuantWalk::Chosen), usual = wholeError(TQxNeuQuantWalk::Usual);
    EXPECT_LE(chosen, usual * 1.02);
  }
}

// Spots of colour scattered over a photo-like sky: 96 small disks of saturated hues on a jittered grid, at
// the automatic sampling. ImageMagick's 256-colour reduction of the same picture is what can be kept: the
// network keeps at least four fifths of what it keeps, on every picture. The plain 499-pixel walk retraces
// a few stripes at some sizes (at 1000 x 750 it never sees most of the picture); the walk the network takes
// keeps at least as many as it over the table.
TEST(Quantizer, SpotsOfColourAreKeptAsAnOutsideReductionKeepsThem) {
  if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick missing";
  const std::string Dir = ::testing::TempDir() + "qv_spots_" + std::to_string(::getpid());
  ASSERT_EQ(std::system(("mkdir -p '" + Dir + "'").c_str()), 0);
  struct TSpot {
    int32_t X, Y;
    TQxRGB C;
  };
  auto near = [](TQxRGB A, TQxRGB B) {
    return std::abs(A.r - B.r) <= 40 && std::abs(A.g - B.g) <= 40 && std::abs(A.b - B.b) <= 40;
  };
  const int32_t Sizes[][2] = {{640, 480}, {1000, 750}, {1024, 768}, {1920, 1080}, {3000, 1000}, {2000, 3000}};
  int KeptOurs = 0, KeptUsual = 0;
  for (const auto& Sz : Sizes) {
    const int32_t W = Sz[0], H = Sz[1];
    SCOPED_TRACE(std::to_string(W) + " x " + std::to_string(H));
    uint32_t seed = uint32_t(W * 7919 + H);
    auto next = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return double(seed >> 8) / double(1u << 24);
    };
    TQxBitmap Pic(W, H, TQxPixelFormat::qx24RGB);
    for (int32_t y = 0; y < H; ++y) {
      auto* row = reinterpret_cast<TQxRGB*>(Pic.Scanline(y));
      for (int32_t x = 0; x < W; ++x) {
        const double sky = 0.35 + 0.5 * y / H, g = 0.55 + 0.2 * x / W;
        const int grain = int(next() * 21) - 10;
        row[x] = TQxRGB{uint8_t(std::clamp(int(200 * sky + 40 * g) + grain, 0, 255)),
                        uint8_t(std::clamp(int(140 * sky + 30 * g) + grain, 0, 255)),
                        uint8_t(std::clamp(int(90 * sky + 40 * g) + grain, 0, 255))};
      }
    }
    std::vector<TSpot> Spots;
    const int32_t R = std::max(2, std::min(W, H) / 60);
    for (int32_t j = 0; j < 8; ++j)
      for (int32_t i = 0; i < 12; ++i) {
        const int32_t X = int32_t((i + 0.25 + 0.5 * next()) * W / 12), Y = int32_t((j + 0.25 + 0.5 * next()) * H / 8);
        const double h = next() * 6, f = h - std::floor(h), v = 0.6 + 0.4 * next();
        double rgb[3];
        switch (int(h)) {
          case 0: rgb[0] = v, rgb[1] = v * f, rgb[2] = 0; break;
          case 1: rgb[0] = v * (1 - f), rgb[1] = v, rgb[2] = 0; break;
          case 2: rgb[0] = 0, rgb[1] = v, rgb[2] = v * f; break;
          case 3: rgb[0] = 0, rgb[1] = v * (1 - f), rgb[2] = v; break;
          case 4: rgb[0] = v * f, rgb[1] = 0, rgb[2] = v; break;
          default: rgb[0] = v, rgb[1] = 0, rgb[2] = v * (1 - f); break;
        }
        const TSpot S{X, Y, TQxRGB{uint8_t(rgb[2] * 255), uint8_t(rgb[1] * 255), uint8_t(rgb[0] * 255)}};
        for (int32_t y = std::max(Y - R, 0); y <= std::min(Y + R, H - 1); ++y)
          for (int32_t x = std::max(X - R, 0); x <= std::min(X + R, W - 1); ++x)
            if ((x - X) * (x - X) + (y - Y) * (y - Y) <= R * R) Pic.SetPixel24(x, y, S.C);
        Spots.push_back(S);
      }
    // ImageMagick's reduction, through PPM files.
    const std::string In = Dir + "/in.ppm", Out = Dir + "/out.ppm";
    {
      FILE* f = std::fopen(In.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fprintf(f, "P6\n%d %d\n255\n", W, H);
      std::vector<uint8_t> line(size_t(W) * 3);
      for (int32_t y = 0; y < H; ++y) {
        const auto* row = reinterpret_cast<const TQxRGB*>(Pic.Scanline(y));
        for (int32_t x = 0; x < W; ++x)
          line[size_t(x) * 3] = row[x].r, line[size_t(x) * 3 + 1] = row[x].g, line[size_t(x) * 3 + 2] = row[x].b;
        std::fwrite(line.data(), 1, line.size(), f);
      }
      std::fclose(f);
    }
    ASSERT_EQ(std::system(("convert '" + In + "' -colors 256 '" + Out + "' >/dev/null 2>&1").c_str()), 0);
    std::vector<uint8_t> Magick(size_t(W) * H * 3);
    {
      FILE* f = std::fopen(Out.c_str(), "rb");
      ASSERT_NE(f, nullptr);
      char magic[3] = {};
      int w = 0, h = 0, mx = 0;
      ASSERT_EQ(std::fscanf(f, "%2s %d %d %d", magic, &w, &h, &mx), 4);
      std::fgetc(f);
      ASSERT_EQ(w, W);
      ASSERT_EQ(h, H);
      ASSERT_EQ(std::fread(Magick.data(), 1, Magick.size(), f), Magick.size());
      std::fclose(f);
    }
    std::vector<TQxRGB> Ours(256), Usual(256);
    auto NetOurs = NeuQuantCreate(&Pic, Ours.data(), -1, 256);
    auto NetUsual = NeuQuantCreate(&Pic, Usual.data(), -1, 256, TQxNeuQuantWalk::Usual);
    int ours = 0, usual = 0, magick = 0, lost = 0;
    for (const TSpot& S : Spots) {
      const size_t i = (size_t(S.Y) * size_t(W) + size_t(S.X)) * 3;
      const bool o = near(Ours[size_t(NeuQuantMapColor(NetOurs.get(), S.C))], S.C),
                 u = near(Usual[size_t(NeuQuantMapColor(NetUsual.get(), S.C))], S.C);
      ours += o, usual += u, lost += u && !o;
      magick += near(TQxRGB{Magick[i + 2], Magick[i + 1], Magick[i]}, S.C);
    }
    std::printf("%d x %d: spots kept of %zu: ours %d, ImageMagick %d, the 499-pixel walk %d (%d of its lost by ours)\n",
                W, H, Spots.size(), ours, magick, usual, lost);
    EXPECT_GE(ours * 5, magick * 4);
    // A walk that covers the picture better keeps more spots: never fewer than the usual walk keeps.
    EXPECT_GE(ours, usual);
    KeptOurs += ours, KeptUsual += usual;
  }
  EXPECT_GE(KeptOurs, KeptUsual);
  std::system(("rm -rf '" + Dir + "'").c_str());
}

TEST(Threshold, LevelsAndAutomaticThresholds) {
  TQxBitmap g(5, 1, TQxPixelFormat::qx8g);
  for (int32_t x = 0; x < 5; ++x) g.Scanline(0)[x] = uint8_t(x * 60);
  auto bitsOf = [](TQxBitmap& b) {
    std::string s;
    for (int32_t x = 0; x < b.Width(); ++x) s += b.GetPixelRGB(x, 0).r ? '1' : '0';
    return s;
  };
  struct Case {
    int32_t t;
    const char* expect;
  } cases[] = {{0, "11111"}, {256, "00000"}, {120, "00111"}, {-1, "00111"}};
  for (const Case& c : cases) {
    TQxBitmap bw(5, 1, TQxPixelFormat::qx1g);
    TQxProgressInfo none;
    QxConvertToBWThreshold(&g, &bw, c.t, none);
    EXPECT_EQ(bitsOf(bw), c.expect) << c.t;
  }
  TQxBitmap flat(3, 3, TQxPixelFormat::qx8g);
  flat.Fill(77);
  TQxBitmap bw(3, 3, TQxPixelFormat::qx1g);
  TQxProgressInfo none;
  QxConvertToBWThreshold(&flat, &bw, -2, none);
  EXPECT_EQ(bitsOf(bw), "111");

  TQxBitmap w(2, 1, TQxPixelFormat::qxRGB48);
  w.SetPixel48(0, 0, TQxRGB48{0x80FF, 0x80FF, 0x80FF});
  w.SetPixel48(1, 0, TQxRGB48{0x7FFF, 0x7FFF, 0x7FFF});
  EXPECT_EQ(QxPixelGrayLevel(&w, w.Scanline(0), 0), 128);
  EXPECT_EQ(QxPixelGrayLevel(&w, w.Scanline(0), 1), 127);

  TQxBitmap rows(1, 100, TQxPixelFormat::qx8g), rbw(1, 100, TQxPixelFormat::qx1g);
  int32_t last = -1;
  TQxProgressInfo prog;
  prog.OnProgress = [&](TObject*, int32_t p) { last = p; };
  QxConvertToBWThreshold(&rows, &rbw, 10, prog);
  EXPECT_EQ(last, 99);
}

TEST(ColorOps, DitherTwoColoursRemapAndHsl) {
  TQxBitmap white(9, 9, TQxPixelFormat::qx24RGB);
  white.Fill(0xFEFEFE);
  white.SetAlpha(0, 0, 5);
  TQxProgressInfo none;
  QxOrderedDitherBW(&white, none);
  ASSERT_EQ(white.PixelFormat(), TQxPixelFormat::qx1g);
  EXPECT_TRUE(white.HasAlphaChannel());
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 9; ++x) ASSERT_EQ(white.GetPixelRGB(x, y).r, 255);

  auto bw = Colours({{255, 255, 255}, {0, 0, 0}, {0, 0, 0}, {255, 255, 255}}, 2);
  TQxRGB c1, c2;
  auto two = QxTwoColorBitmap(bw.get(), c1, c2);
  ASSERT_TRUE(two);
  EXPECT_EQ(c1, (TQxRGB{0, 0, 0}));
  EXPECT_EQ(c2, (TQxRGB{255, 255, 255}));
  EXPECT_EQ(two->GetPixelRGB(0, 0).r, 255);  // white is bit 1
  EXPECT_EQ(two->GetPixelRGB(1, 0).r, 0);
  auto one = Colours({{3, 3, 3}, {3, 3, 3}}, 2);
  EXPECT_FALSE(QxTwoColorBitmap(one.get(), c1, c2));

  auto rgb = Colours({{1, 2, 3}}, 1);
  QxRemapChannels(rgb.get(), "rgb");
  EXPECT_EQ(rgb->GetPixel24(0, 0), (TQxRGB{3, 2, 1}));

  for (uint32_t c : {0xFF0000u, 0x00FF00u, 0x123456u, 0x808080u, 0xC0FFEEu}) {
    double h, s, l;
    QxRGBToHSL(h, s, l, c);
    EXPECT_EQ(QxPackRGB(QxHSLToRGB(h, s, l)), c);
  }
  int32_t r, g, b;
  TQxBitmap w48(2, 2, TQxPixelFormat::qxRGB48);
  w48.Fill(0xFFFFFF);
  QxAverageColor(&w48, r, g, b);
  EXPECT_EQ(r, 255);
}
