#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "imaging/foundation/geometry_helpers.h"
#include "imaging/processing/blur.h"
#include "imaging/processing/filters.h"
#include "platform/base/exceptions.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/draw_work.h"
#include "tests/imaging/processing/proc_test_util.h"

using namespace proctest;
using F = TQxPixelFormat;

namespace {

// Separable Gaussian in double precision with clamped ends.
std::vector<double> ReferenceBlur(const std::vector<double>& In, int W, int H, int C, double Sigma) {
  std::vector<double> k(201);
  double sum = 0;
  for (int i = 0; i <= 200; ++i) sum += k[i] = std::exp(-std::pow((i - 100) / Sigma, 2) / 2);
  for (double& v : k) v /= sum;
  auto pass = [&](const std::vector<double>& s, bool rows) {
    std::vector<double> d(s.size());
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        for (int c = 0; c < C; ++c) {
          double acc = 0;
          for (int o = -100; o <= 100; ++o) {
            const int xx = rows ? std::clamp(x + o, 0, W - 1) : x, yy = rows ? y : std::clamp(y + o, 0, H - 1);
            acc += k[o + 100] * s[(size_t(yy) * W + xx) * C + c];
          }
          d[(size_t(y) * W + x) * C + c] = acc;
        }
    return d;
  };
  return pass(pass(In, true), false);
}

TEST(Blur, MatchesDoublePrecisionReference) {
  for (F f : {F::qx8g, F::qx24RGB}) {
    for (double sigma : {0.8, 2.5}) {
      SCOPED_TRACE(testing::Message() << int(f) << " sigma " << sigma);
      auto b = Pattern(37, 23, f, 4);
      const int C = f == F::qx8g ? 1 : 3;
      const std::vector<uint8_t> before = Pixels(b.get());
      const std::vector<double> ref =
          ReferenceBlur(std::vector<double>(before.begin(), before.end()), 37, 23, C, sigma);
      QxBlurBitmap(b.get(), nullptr, sigma);
      const std::vector<uint8_t> got = Pixels(b.get());
      double worst = 0;
      for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(got[i] - ref[i]));
      EXPECT_LE(worst, 1.0);
    }
  }
}

TEST(Blur, KernelAndSmallSigma) {
  TQxGaussKernel k;
  QxGaussKernel(k, 0.2);
  EXPECT_EQ(k.Weights[100], 65536);
  EXPECT_EQ(k.Radius, 1);
  auto b = Pattern(9, 9, F::qx24RGB);
  const auto before = Pixels(b.get());
  QxBlurBitmap(b.get(), nullptr, 0.2);
  EXPECT_EQ(Pixels(b.get()), before);
  QxBlurBitmap(b.get(), nullptr, 0);
  EXPECT_EQ(Pixels(b.get()), before);
  QxGaussKernel(k, 3);
  EXPECT_GT(k.Radius, 5);
  EXPECT_EQ(k.Weights[100 + k.Radius + 1], 0);
}

TEST(Blur, RectStaysInsideItsRectangle) {
  auto b = Pattern(20, 12, F::qx8g);
  auto orig = Pattern(20, 12, F::qx8g);
  QxBlurRect8(b.get(), 5, 2, 400, 8, 2.0);
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 20; ++x) {
      if (x < 5 || y < 2 || y > 8) {
        ASSERT_EQ(b->GetPixel8(x, y), orig->GetPixel8(x, y)) << x << "," << y;
      }
    }
  // Pixels outside the rectangle do not contribute: a flat rectangle stays flat whatever is around it.
  TQxBitmap flat(10, 10, F::qx8g);
  flat.Fill(0);
  flat.FillRect(2, 2, 7, 7, 100);
  QxBlurRect8(&flat, 2, 2, 7, 7, 3.0);
  EXPECT_EQ(flat.GetPixel8(2, 2), 100);
  EXPECT_EQ(flat.GetPixel8(7, 5), 100);
}

TEST(Blur, SoftShadows) {
  TQxBitmap b(40, 40, F::qx24RGB);
  b.Fill(0xFFFFFF);
  EXPECT_EQ(QxObjectSoftShadow(&b, 3, -4, 2, 100, 0, 10, 10, 20, 20), 18);
  EXPECT_EQ(QxObjectSoftShadow(&b, 0, 0, 0, 100, 0, 10, 10, 20, 20), 10);

  // An opaque square; the shadow lies where the object is transparent.
  auto shadow = [](int32_t intensity) {
    auto s = std::make_unique<TQxBitmap>(30, 30, F::qx24RGB);
    s->Fill(0xFFFFFF);
    TQxBitmap* a = s->GetAlphaChannel();
    a->Fill(0);
    a->FillRect(10, 10, 19, 19, 255);
    QxSoftShadow(s.get(), 3, 3, 2.0, intensity, false, 0x102030);
    return s;
  };
  auto full = shadow(100), none = shadow(0);
  EXPECT_EQ(full->GetAlpha(15, 15), 255);
  EXPECT_EQ(full->GetPixel24(15, 15), (TQxRGB{255, 255, 255}));
  EXPECT_EQ(full->GetPixel24(21, 21), (TQxRGB{0x30, 0x20, 0x10}));
  const int s100 = full->GetAlpha(21, 21), s0 = none->GetAlpha(21, 21);
  EXPECT_GT(s100, 100);
  EXPECT_EQ(s0, s100 / 3);
  EXPECT_EQ(full->GetAlpha(0, 0), 0);

  TQxBitmap e(10, 10, F::qx24RGB);
  e.Fill(0);
  QxSoftShadow(&e, 2, 1, 1.0, 50, true, 0);
  EXPECT_EQ(e.Width(), 10 + 2 * 2 + 5);
}

}  // namespace

// An enlarging shadow whose margin would grow the picture past what a picture may hold (the margin is
// held to 2^30 pixels, a picture of a billion by a billion) is refused with its reason before anything
// changes: no canvas grown into temporary files, no alpha channel made, no flag cleared.
TEST(Blur, SoftShadowsThatCannotBeHeldAreRefusedAndLeaveThePicture) {
  struct Case {
    int32_t OffsetX, OffsetY;
    double Radius;
    bool WithAlpha;
    const char* Margin;  // as the refusal quotes it
  } Cases[] = {
      {3, 3, 1e300, false, "5e+300"},
      {3, 3, INFINITY, true, "inf"},
      {INT32_MAX, 0, 2, false, "4294967304"},
      {0, INT32_MIN, 2, true, "4294967306"},
      {5, 5, 1e8, false, "500000010"},
      {20000, -20000, 1, true, "40005"},
      // 8530 x 8520 pixels, each blurred with the kernel's whole 201 taps.
      {0, 0, 1700, false, "8500"},
  };
  for (const Case& C : Cases) {
    TQxBitmap b(30, 20, F::qx24RGB);
    for (int32_t y = 0; y < 20; ++y)
      for (int32_t x = 0; x < 30; ++x) b.SetPixel24(x, y, TQxRGB{uint8_t(x * 8), uint8_t(y * 12), 77});
    if (C.WithAlpha) {
      b.GetAlphaChannel()->Fill(200);
      b.GetAlphaChannel()->Opaque = true;
    }
    TQxBitmap before;
    before.AssignFrom(&b);
    std::string why;
    try {
      QxSoftShadow(&b, C.OffsetX, C.OffsetY, C.Radius, 100, true, 0x102030);
    } catch (const EInvalidOperation& e) {
      why = e.what();
    }
    const std::string name = std::to_string(C.OffsetX) + "," + std::to_string(C.OffsetY) + " r " + std::to_string(C.Radius);
    EXPECT_NE(why.find("soft shadow"), std::string::npos) << name << ": " << why;
    EXPECT_NE(why.find(std::string("margin of ") + C.Margin + " pixels"), std::string::npos) << name << ": " << why;
    ASSERT_EQ(b.Width(), 30) << name;
    ASSERT_EQ(b.Height(), 20) << name;
    EXPECT_EQ(b.HasAlphaChannel(), C.WithAlpha) << name;
    if (C.WithAlpha) {
      EXPECT_TRUE(b.GetAlphaChannel()->Opaque) << name;
      EXPECT_EQ(b.GetAlpha(29, 19), 200) << name;
    }
    int32_t changed = 0;
    for (int32_t y = 0; y < 20; ++y)
      for (int32_t x = 0; x < 30; ++x) changed += !(b.GetPixel24(x, y) == before.GetPixel24(x, y));
    EXPECT_EQ(changed, 0) << name;
  }
  // A large shadow that a picture can hold is still made.
  TQxBitmap b(30, 20, F::qx24RGB);
  b.Fill(0);
  QxSoftShadow(&b, 200, -100, 60, 100, true, 0x102030);
  EXPECT_EQ(b.Width(), 30 + 2 * 200 + 300);
  EXPECT_EQ(b.Height(), 20 + 2 * 200 + 300);
}

// The processing library lends its blur to the foundation's soft shadow: the shadow fades out over its
// band instead of stopping at a hard edge.
TEST(SoftShadow, FadesThroughTheProcessingBlur) {
  TBitmap b(60, 40, TPixelFormat::pf24bit);  // white
  QxDrawSoftShadow(&b, 10, 10, 40, 25, clBlack);
  std::set<int> levels;
  for (int32_t x = 40; x < 46; ++x) levels.insert(static_cast<uint8_t*>(b.ScanLine(15))[3 * x]);
  int between = 0;
  for (int v : levels) between += v > 0 && v < 255;
  EXPECT_GE(between, 3) << "a hard-edged shadow has no levels between black and white";
  EXPECT_EQ(static_cast<uint8_t*>(b.ScanLine(15))[3 * 20], 255);  // the rectangle itself is left alone
}

namespace {

// A picture whose alpha holds a shape of graded opacity in the box (L, T)-(R, B).
std::unique_ptr<TQxBitmap> Shaped(int32_t W, int32_t H, int32_t L, int32_t T, int32_t R, int32_t B) {
  auto s = std::make_unique<TQxBitmap>(W, H, F::qx24RGB);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) s->SetPixel24(x, y, TQxRGB{uint8_t(x * 7), uint8_t(y * 3), uint8_t(x + y)});
  TQxBitmap* a = s->GetAlphaChannel();
  a->Fill(0);
  for (int32_t y = std::max(T, 0); y <= std::min(B, H - 1); ++y)
    for (int32_t x = std::max(L, 0); x <= std::min(R, W - 1); ++x) a->SetAlpha(x, y, uint8_t(std::min(255, 60 + (x - L) * 25 + (y - T) * 9)));
  return s;
}

bool SamePicture(TQxBitmap& A, TQxBitmap& B) {
  for (int32_t y = 0; y < A.Height(); ++y)
    for (int32_t x = 0; x < A.Width(); ++x)
      if (A.GetPixel24(x, y) != B.GetPixel24(x, y) || A.GetAlphaChannel()->GetPixel8(x, y) != B.GetAlphaChannel()->GetPixel8(x, y))
        return false;
  return true;
}

}  // namespace

// An object's shadow stated over a rectangle that reaches past the whole picture is the picture's own
// shadow, pixel for pixel, whatever part of it the offset moves out of the picture (all of it, some of it,
// none).
TEST(Blur, ObjectShadowOverThePictureIsThePicturesShadow) {
  const struct {
    int32_t W, H, L, T, R, B, OX, OY;
    double Radius;
    int32_t Intensity;
  } kCases[] = {
      {30, 30, 10, 10, 19, 19, 3, 3, 2.0, 100},       {30, 30, 0, 4, 6, 20, -5, 2, 3.0, 60},
      {50, 20, 30, 2, 49, 17, 40, 0, 1.0, 100},       {40, 40, 5, 5, 30, 30, 0, 0, 5.0, 30},
      {61, 200, 5, 100, 50, 150, 3, 671088638, 4.5, 100}, {61, 200, 5, 100, 50, 150, -2000000000, -1, 4.5, 100},
      {45, 35, 1, 1, 43, 33, -3, -4, 12.0, 0},        {25, 70, 3, 60, 20, 69, 2, -50, 0.5, 100},
      {30, 30, 10, 10, 19, 19, 0, INT32_MIN, 2.0, 100}, {30, 30, 10, 10, 19, 19, INT32_MIN, 4, 2.0, 100},
      {30, 30, 10, 10, 19, 19, INT32_MAX, INT32_MAX, 2.0, 100},
      // A column and a row one pixel thin: most of what the kernel meets is empty.
      {40, 60, 20, 0, 20, 59, 2, 3, 3.0, 100}, {60, 40, 0, 20, 59, 20, -4, 1, 6.0, 100},
  };
  for (const auto& C : kCases) {
    SCOPED_TRACE(testing::Message() << C.W << "x" << C.H << " offset " << C.OX << "," << C.OY << " radius " << C.Radius);
    auto want = Shaped(C.W, C.H, C.L, C.T, C.R, C.B), got = Shaped(C.W, C.H, C.L, C.T, C.R, C.B);
    QxSoftShadow(want.get(), C.OX, C.OY, C.Radius, C.Intensity, false, 0x204060);
    QxObjectSoftShadow(got.get(), C.OX, C.OY, C.Radius, C.Intensity, 0x204060, -1000000, -1000000, 1000000, 1000000);
    EXPECT_TRUE(SamePicture(*want, *got));
  }
}

// On a long picture an object's shadow reads, blurs and lays the pixels its margin reaches round the
// object, blurs none that its offset moves out of the picture, and sums the kernel only where it meets
// the object's alpha, even when the object's rectangle is all of the picture.
TEST(Blur, ObjectShadowWorksOnWhatItReaches) {
  const struct {
    int32_t OX, OY;
    double Radius;
    bool Whole;    // the object's rectangle is all of the picture (its alpha stays the small shape)
    int64_t Most;  // per pixel of the picture, in hundredths
  } kCases[] = {
      {3, -2, 4.5, false, 100}, {0, 0, 2.0, false, 100}, {-7, 9, 0, false, 100},
      // Moved out of the picture: the shadow's rectangle is all of it, read, cleared and laid, and nothing
      // is blurred.
      {3, 671088638, 4.5, false, 500}, {-2000000000, 5, 2.0, false, 500}, {0, INT32_MIN, 3.0, false, 500},
      {3, -2, 4.5, true, 800}, {0, 0, 9.0, true, 800},
  };
  for (const auto& C : kCases) {
    SCOPED_TRACE(testing::Message() << "offset " << C.OX << "," << C.OY << " radius " << C.Radius << (C.Whole ? ", whole" : ""));
    auto b = Shaped(61, 12801, 10, 20, 60, 50);
    QvDrawWork() = {};
    if (C.Whole)
      QxObjectSoftShadow(b.get(), C.OX, C.OY, C.Radius, 100, 0, 0, 0, 60, 12800);
    else
      QxObjectSoftShadow(b.get(), C.OX, C.OY, C.Radius, 100, 0, 10, 20, 60, 50);
    EXPECT_LE(QvDrawWork().ShadowPixels * 100, C.Most * 61 * 12801) << QvDrawWork().ShadowPixels;
  }
}

// An object's shadow whose alpha is mostly of one value (a filled shape over a tall picture, opaque or
// see-through, wider or narrower than the kernel): the picture's own shadow pixel for pixel, with the
// kernel summed only where what it reaches is not all one value.
TEST(Blur, ObjectShadowOfAFilledShapeSumsTheKernelOnlyAtItsEdges) {
  const struct {
    int32_t L, T, R, B;
    uint8_t Alpha;
    double Radius;
    int64_t Most;  // per pixel of the picture: in a picture this narrow most columns lie near a side
  } kCases[] = {
      {3, 10, 57, 2990, 255, 4.5, 40}, {0, 0, 60, 2999, 200, 3.0, 8}, {20, 100, 24, 2500, 255, 6.0, 40},
      {-5, 40, 30, 3100, 90, 1.5, 8},
  };
  for (const auto& C : kCases) {
    SCOPED_TRACE(testing::Message() << C.L << "," << C.T << "-" << C.R << "," << C.B << " alpha " << int(C.Alpha)
                                    << " radius " << C.Radius);
    auto make = [&] {
      auto b = std::make_unique<TQxBitmap>(61, 3000, F::qx24RGB);
      b->Fill(0x8090A0);
      TQxBitmap* a = b->GetAlphaChannel();
      a->Fill(0);
      for (int32_t y = std::max(C.T, 0); y <= std::min(C.B, 2999); ++y)
        std::memset(a->Scanline(y) + std::max(C.L, 0), C.Alpha, size_t(std::min(C.R, 60) - std::max(C.L, 0) + 1));
      return b;
    };
    auto want = make(), got = make();
    QxSoftShadow(want.get(), 3, -2, C.Radius, 70, false, 0x204060);
    QvDrawWork() = {};
    QxObjectSoftShadow(got.get(), 3, -2, C.Radius, 70, 0x204060, C.L, C.T, C.R, C.B);
    EXPECT_TRUE(SamePicture(*want, *got));
    // Reading, moving and laying the plane cost a few passes over it; the kernel's sums, its edges' rows
    // and columns.
    EXPECT_LE(QvDrawWork().ShadowPixels, C.Most * 61 * 3000) << QvDrawWork().ShadowPixels;
  }
}
