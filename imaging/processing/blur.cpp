#include "imaging/processing/blur.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/processing/filters.h"
#include "imaging/processing/proc_internal.h"
#include "platform/base/exceptions.h"
#include "platform/graphics/draw_work.h"

using namespace qxproc;

void QxGaussKernel(TQxGaussKernel& Kernel, double Sigma) {
  double sum = 0;
  for (int i = 0; i <= 200; ++i) {
    // A sigma of 0 or less leaves only the centre tap.
    const double t = Sigma > 0 ? std::exp(-std::pow((i - 100) / Sigma, 2) / 2) : (i == 100 ? 1.0 : 0.0);
    Kernel.Taps[i] = t;
    sum += t;
  }
  for (int i = 0; i <= 200; ++i) Kernel.Weights[i] = int32_t(Round(Kernel.Taps[i] * 65536.0 / sum));
  int r = 100;
  while (r > 1 && Kernel.Weights[100 + r] == 0 && Kernel.Weights[100 - r] == 0) --r;
  Kernel.Radius = uint8_t(r);
}

namespace {

template <int C>
void BlurLine(const TQxGaussKernel& K, const uint8_t* Src, uint8_t* Dst, int32_t Count) {
  const int32_t r = K.Radius;
  const int32_t* w = K.Weights + 100;
  for (int32_t k = 0; k < Count; ++k) {
    int64_t acc[C] = {};
    for (int32_t d = -r; d <= r; ++d) {
      int32_t i = k + d;
      i = i < 0 ? 0 : i >= Count ? Count - 1 : i;
      const uint8_t* s = Src + int64_t(i) * C;
      for (int c = 0; c < C; ++c) acc[c] += int64_t(w[d]) * s[c];
    }
    for (int c = 0; c < C; ++c) Dst[int64_t(k) * C + c] = ClampByte((acc[c] + 32768) >> 16);
  }
}

template <int C>
void BlurPlane(TQxBitmap* B, const TQxGaussKernel& K, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
               TObject* Sender, const TQxProgressEvent& OnProgress, bool WithProgress) {
  const int32_t w = X2 - X1 + 1, h = Y2 - Y1 + 1;
  if (w <= 0 || h <= 0) return;
  const double factor = 100.0 / double(B->Height() + B->Width());
  std::vector<uint8_t> in(size_t(std::max(w, h)) * C), out(in.size());
  for (int32_t y = Y1; y <= Y2; ++y) {
    uint8_t* row = B->Scanline(y) + int64_t(X1) * C;
    std::memcpy(in.data(), row, size_t(w) * C);
    BlurLine<C>(K, in.data(), out.data(), w);
    std::memcpy(row, out.data(), size_t(w) * C);
    if (WithProgress && OnProgress) Report(OnProgress, Sender, (y - Y1) * factor);
  }
  // Columns: gathered through locked rows so that every storage location keeps its pointers.
  std::vector<uint8_t*> rows(h);
  for (int32_t y = 0; y < h; ++y) rows[y] = B->LockRow(B->Origin ? B->Height() - 1 - (Y1 + y) : Y1 + y);
  for (int32_t x = X1; x <= X2; ++x) {
    for (int32_t y = 0; y < h; ++y) std::memcpy(&in[size_t(y) * C], rows[y] + int64_t(x) * C, C);
    BlurLine<C>(K, in.data(), out.data(), h);
    for (int32_t y = 0; y < h; ++y) std::memcpy(rows[y] + int64_t(x) * C, &out[size_t(y) * C], C);
    if (WithProgress && OnProgress) Report(OnProgress, Sender, (B->Height() + (x - X1)) * factor);
  }
  for (int32_t y = 0; y < h; ++y) B->UnlockRow(B->Origin ? B->Height() - 1 - (Y1 + y) : Y1 + y);
}

std::vector<uint8_t> ReadPlane(TQxBitmap* A) {
  const int32_t w = A->Width(), h = A->Height();
  std::vector<uint8_t> p(size_t(int64_t(w) * h));
  for (int32_t y = 0; y < h; ++y) std::memcpy(&p[size_t(int64_t(y) * w)], A->Scanline(y), w);
  return p;
}

// The inclusive rectangle of a plane, row after row.
std::vector<uint8_t> ReadRect(TQxBitmap* A, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  if (X1 > X2 || Y1 > Y2) return {};
  const size_t w = size_t(X2 - X1 + 1);
  std::vector<uint8_t> p(w * size_t(Y2 - Y1 + 1));
  for (int32_t y = Y1; y <= Y2; ++y) std::memcpy(&p[size_t(y - Y1) * w], A->Scanline(y) + X1, w);
  QvDrawWork().ShadowPixels += int64_t(p.size());
  return p;
}

// Moves the inclusive rectangle of a plane by (DX, DY); the area it leaves and nothing else takes 0. Only
// the rectangle and where it lands are walked.
void ShiftRect(TQxBitmap* A, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t DX, int32_t DY) {
  if (DX == 0 && DY == 0) return;
  if (X1 > X2 || Y1 > Y2) return;
  const int32_t W = A->Width(), H = A->Height();
  const std::vector<uint8_t> p = ReadRect(A, X1, Y1, X2, Y2);
  const size_t w = size_t(X2 - X1 + 1);
  for (int32_t y = Y1; y <= Y2; ++y) std::memset(A->Scanline(y) + X1, 0, w);
  // The columns that land inside the plane.
  const int64_t from = std::max<int64_t>(X1, -int64_t(DX)), to = std::min<int64_t>(X2, int64_t(W) - 1 - DX);
  for (int32_t y = Y1; y <= Y2 && from <= to; ++y) {
    const int64_t ty = int64_t(y) + DY;
    if (ty < 0 || ty >= H) continue;
    std::memcpy(A->Scanline(int32_t(ty)) + (from + DX), &p[size_t(y - Y1) * w + size_t(from - X1)], size_t(to - from + 1));
  }
  QvDrawWork().ShadowPixels += int64_t(w) * (Y2 - Y1 + 1);
}

// The blur of the inclusive rectangle (X1, Y1)-(X2, Y2) of an 8-bit plane, as BlurPlane gives it, worked out
// only at the pixels of (NX1, NY1)-(NX2, NY2) within it: each pass reads as far as the kernel reaches,
// its ends held to the rectangle's as BlurLine holds them. The other pixels keep their values. A pixel
// whose kernel meets only zeros is 0 without summing: an object's alpha is mostly empty around it.
void BlurPart8(TQxBitmap* A, const TQxGaussKernel& K, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t NX1,
               int32_t NY1, int32_t NX2, int32_t NY2) {
  if (NX1 > NX2 || NY1 > NY2) return;
  const int32_t r = K.Radius;
  const int32_t* wt = K.Weights + 100;
  // Every tap reads a value of the window it reaches (the ends held to the rectangle's): over a window
  // of one value v the sum is v times the weights', worked out without the taps.
  int64_t weights = 0;
  for (int32_t d = -r; d <= r; ++d) weights += wt[d];
  int64_t taps = 0;
  // Rows the column pass reads, and the row pass's results on them at the wanted columns.
  const int32_t RY1 = std::max(Y1, NY1 - r), RY2 = std::min(Y2, NY2 + r);
  const size_t nw = size_t(NX2 - NX1 + 1);
  std::vector<uint8_t> rows(nw * size_t(RY2 - RY1 + 1));
  // Whether a row of results holds anything but 0.
  std::vector<uint8_t> some(size_t(RY2 - RY1 + 1), 0);
  const int32_t lo = std::max(X1, NX1 - r), hi = std::min(X2, NX2 + r);
  std::vector<int32_t> before(size_t(hi - lo + 2));  // nonzero sources before each column from lo
  std::vector<int32_t> steps(size_t(hi - lo + 1));   // columns from lo + 1 on differing from the one before
  for (int32_t y = RY1; y <= RY2; ++y) {
    const uint8_t* src = A->Scanline(y);
    uint8_t* out = &rows[size_t(y - RY1) * nw];
    before[0] = 0;
    for (int32_t x = lo; x <= hi; ++x) before[size_t(x - lo + 1)] = before[size_t(x - lo)] + (src[x] != 0);
    if (before[size_t(hi - lo + 1)] == 0) continue;  // all 0, as the vector starts
    steps[0] = 0;
    for (int32_t x = lo + 1; x <= hi; ++x) steps[size_t(x - lo)] = steps[size_t(x - lo - 1)] + (src[x] != src[x - 1]);
    for (int32_t x = NX1; x <= NX2; ++x) {
      const int32_t a = std::max(X1, x - r), b = std::min(X2, x + r);
      if (before[size_t(b - lo + 1)] == before[size_t(a - lo)]) continue;
      int64_t acc = 0;
      if (steps[size_t(b - lo)] == steps[size_t(a - lo)]) {
        acc = weights * src[a];
      } else {
        if (x - r >= X1 && x + r <= X2) {
          // The kernel is even: the taps at d and -d share their weight, half the products.
          const uint8_t* c = src + x;
          acc = int64_t(wt[0]) * c[0];
          for (int32_t d = 1; d <= r; ++d) acc += int64_t(wt[d]) * (int32_t(c[d]) + c[-d]);
        } else {
          for (int32_t d = -r; d <= r; ++d) acc += int64_t(wt[d]) * src[std::clamp(x + d, X1, X2)];
        }
        taps += 2 * r + 1;
      }
      if ((out[x - NX1] = ClampByte((acc + 32768) >> 16)) != 0) some[size_t(y - RY1)] = 1;
    }
  }
  // Rows, and in each column results, with something in them within the kernel's reach of the row being
  // worked out; and in each column the rows of that reach differing from the one above.
  int32_t live = 0;
  std::vector<int32_t> count(nw, 0), flips(nw, 0);
  auto row = [&](int32_t Row) { return &rows[size_t(Row - RY1) * nw]; };
  auto take = [&](int32_t Row, int32_t Sign) {
    if (!some[size_t(Row - RY1)]) return;
    live += Sign;
    const uint8_t* p = row(Row);
    for (size_t i = 0; i < nw; ++i) count[i] += Sign * (p[i] != 0);
  };
  auto pair = [&](int32_t Upper, int32_t Sign) {
    if (!some[size_t(Upper - RY1)] && !some[size_t(Upper + 1 - RY1)]) return;
    const uint8_t *p = row(Upper), *q = row(Upper + 1);
    for (size_t i = 0; i < nw; ++i) flips[i] += Sign * (p[i] != q[i]);
  };
  int32_t wa = RY1, wb = RY1 - 1;  // the window of rows counted
  for (int32_t y = NY1; y <= NY2; ++y) {
    const int32_t a = std::max(Y1, y - r), b = std::min(Y2, y + r);
    for (; wb < b; ++wb) {
      if (wb >= wa) pair(wb, 1);
      take(wb + 1, 1);
    }
    for (; wa < a; ++wa) {
      if (wa < wb) pair(wa, -1);
      take(wa, -1);
    }
    uint8_t* dst = A->Scanline(y);
    if (live == 0) {
      std::memset(dst + NX1, 0, nw);
      continue;
    }
    const uint8_t* first = row(a);
    for (int32_t x = NX1; x <= NX2; ++x) {
      if (count[size_t(x - NX1)] == 0) {
        dst[x] = 0;
        continue;
      }
      if (flips[size_t(x - NX1)] == 0) {
        dst[x] = ClampByte((weights * first[x - NX1] + 32768) >> 16);
        continue;
      }
      int64_t acc = 0;
      if (y - r >= Y1 && y + r <= Y2) {
        // The rows are nw apart: the column's taps without holding each to the rectangle.
        const uint8_t* c = &rows[size_t(y - RY1) * nw + size_t(x - NX1)];
        const int64_t step = int64_t(nw);
        acc = int64_t(wt[0]) * c[0];
        for (int32_t d = 1; d <= r; ++d) acc += int64_t(wt[d]) * (int32_t(c[d * step]) + c[-d * step]);
      } else {
        for (int32_t d = -r; d <= r; ++d) acc += int64_t(wt[d]) * rows[size_t(std::clamp(y + d, Y1, Y2) - RY1) * nw + (x - NX1)];
      }
      dst[x] = ClampByte((acc + 32768) >> 16);
      taps += 2 * r + 1;
    }
  }
  QvDrawWork().ShadowPixels += taps + int64_t(nw) * (RY2 - RY1 + 1 + NY2 - NY1 + 1);
}

// Composes object alpha a and shadow alpha s into the picture inside the inclusive rectangle.
// Obj holds the object's alpha over the rectangle itself, row after row.
void Composite(TQxBitmap* B, const std::vector<uint8_t>& Obj, uint32_t Colour, double D, bool DivideBW,
               int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  const TQxPixelFormat f = B->PixelFormat();
  if (f != TQxPixelFormat::qx24RGB && f != TQxPixelFormat::qx1g) return;
  if (X1 > X2 || Y1 > Y2) return;
  TQxBitmap* A = B->GetAlphaChannel();
  const size_t OW = size_t(X2 - X1 + 1);
  const uint8_t col[3] = {uint8_t(Colour), uint8_t(Colour >> 8), uint8_t(Colour >> 16)};
  const bool divide = f == TQxPixelFormat::qx24RGB || DivideBW;
  // The alpha row's span, indexed by x.
  std::vector<uint8_t> span(OW);
  uint8_t* arow = span.data() - X1;
  QvDrawWork().ShadowPixels += int64_t(OW) * (Y2 - Y1 + 1);
  for (int32_t y = Y1; y <= Y2; ++y) {
    std::memcpy(span.data(), A->Scanline(y) + X1, OW);
    uint8_t* row = B->Scanline(y);
    for (int32_t x = X1; x <= X2; ++x) {
      const int32_t a = Obj[size_t(y - Y1) * OW + size_t(x - X1)], s = arow[x];
      if (a > 0 || s == 0) {
        arow[x] = uint8_t(a);
        if (a > 0 && a < 255 && f == TQxPixelFormat::qx24RGB) {
          const double v = s / 255.0, c = a / 255.0;
          uint8_t* px = row + int64_t(x) * 3;
          for (int k = 0; k < 3; ++k) {
            const double tint = double(Trunc(col[k] * v + (1 - v) * px[k]));
            px[k] = ClampByte(Trunc(c * px[k] + (1 - c) * tint));
          }
          arow[x] = ClampByte(Trunc((c + v * (1 - c)) * 255));
        }
      } else {
        if (f == TQxPixelFormat::qx24RGB)
          std::memcpy(row + int64_t(x) * 3, col, 3);
        else
          SetBit(row, x, false);
        arow[x] = (D == 1 || !divide) ? uint8_t(s) : ClampByte(Trunc(s / D));
      }
    }
    std::memcpy(A->Scanline(y) + X1, span.data(), OW);
  }
}

// The room a shadow needs around what casts it: twice the larger offset and five radii, worked out wide
// (offsets and radii come from files) and held to 2^30.
int32_t ShadowMargin(int32_t OffsetX, int32_t OffsetY, double Radius) {
  const double r = std::isnan(Radius) ? 0.0 : std::clamp(Radius * 5, -double(1 << 30), double(1 << 30));
  const int64_t m = 2 * std::max(std::llabs(int64_t(OffsetX)), std::llabs(int64_t(OffsetY))) + Trunc(r);
  return int32_t(std::clamp<int64_t>(m, 1, int64_t(1) << 30));
}

}  // namespace

void QxBlurRow8(const TQxGaussKernel& Kernel, const uint8_t* Source, uint8_t* Dest, int32_t Count) {
  BlurLine<1>(Kernel, Source, Dest, Count);
}

void QxBlurRow24(const TQxGaussKernel& Kernel, const uint8_t* Source, uint8_t* Dest, int32_t Count) {
  BlurLine<3>(Kernel, Source, Dest, Count);
}

void QxBlurBitmap(TQxBitmap* Bitmap, TObject* Sender, double Radius, const TQxProgressEvent& OnProgress) {
  if (!Bitmap || Radius <= 0 || Bitmap->IsEmpty()) return;
  const TQxPixelFormat f = Bitmap->PixelFormat();
  if (f != TQxPixelFormat::qx8g && f != TQxPixelFormat::qx24RGB) return;
  TQxGaussKernel k;
  QxGaussKernel(k, Radius);
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  if (f == TQxPixelFormat::qx8g)
    BlurPlane<1>(Bitmap, k, 0, 0, W - 1, H - 1, Sender, OnProgress, true);
  else
    BlurPlane<3>(Bitmap, k, 0, 0, W - 1, H - 1, Sender, OnProgress, true);
}

void QxBlurRect8(TQxBitmap* Bitmap, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, double Radius) {
  if (!Bitmap || Radius <= 0 || Bitmap->PixelFormat() != TQxPixelFormat::qx8g || Bitmap->IsEmpty()) return;
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  X1 = std::clamp(X1, 0, W - 1);
  X2 = std::clamp(X2, 0, W - 1);
  Y1 = std::clamp(Y1, 0, H - 1);
  Y2 = std::clamp(Y2, 0, H - 1);
  TQxGaussKernel k;
  QxGaussKernel(k, Radius);
  BlurPlane<1>(Bitmap, k, X1, Y1, X2, Y2, nullptr, {}, false);
}

void QxSoftShadow(TQxBitmap* Bitmap, int32_t OffsetX, int32_t OffsetY, double Radius, int32_t Intensity,
                  bool Enlarge, uint32_t ShadowColour, const TQxProgressEvent& OnProgress, TObject* Sender) {
  if (!Bitmap || Bitmap->IsEmpty() || Bitmap->IsAlphaChannel()) return;
  int64_t w = Bitmap->Width(), h = Bitmap->Height();
  if (Enlarge) {
    // The grown picture is blurred and composited whole: one past what a picture may hold (or four times
    // the picture's own pixels, for pictures already that large) is refused before anything changes.
    const int64_t m = ShadowMargin(OffsetX, OffsetY, Radius);
    w += m, h += m;
    const int64_t most = std::max<int64_t>(QxShadowMaxPixels, 4 * int64_t(Bitmap->Width()) * Bitmap->Height());
    if (w > INT32_MAX || h > INT32_MAX || w * h > most) {
      // The margin quoted is the one asked for, not the one held to 2^30.
      const double r = std::isnan(Radius) ? 0.0 : std::trunc(Radius * 5);
      const double asked = std::max(2 * double(std::max(std::llabs(int64_t(OffsetX)), std::llabs(int64_t(OffsetY)))) + r, 1.0);
      char radius[32], margin[32], size[80];
      std::snprintf(radius, sizeof radius, "%g", Radius);
      std::snprintf(margin, sizeof margin, "%.15g", asked);
      std::snprintf(size, sizeof size, "%.15g x %.15g", Bitmap->Width() + asked, Bitmap->Height() + asked);
      throw EInvalidOperation("A soft shadow of offset " + std::to_string(OffsetX) + ", " + std::to_string(OffsetY) +
                              " and radius " + radius + " needs a margin of " + margin +
                              " pixels: a picture of " + size +
                              ", more than the " + std::to_string(most) + " pixels it may grow to");
    }
  }
  Bitmap->GetAlphaChannel()->Opaque = false;
  if (Enlarge) Bitmap->ResizeCanvas(int32_t(w), int32_t(h), 0, 0, 1, 1);
  TQxBitmap* A = Bitmap->GetAlphaChannel();
  const std::vector<uint8_t> obj = ReadPlane(A);
  QxBlurBitmap(A, Sender, Radius, OnProgress);
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  ShiftRect(A, 0, 0, W - 1, H - 1, OffsetX, OffsetY);
  Intensity = std::clamp(Intensity, 0, 100);
  const double D = 3 - 2 * Intensity / 100.0;
  Composite(Bitmap, obj, ShadowColour, D, true, 0, 0, W - 1, H - 1);
}

int32_t QxObjectSoftShadow(TQxBitmap* Bitmap, int32_t OffsetX, int32_t OffsetY, double Radius, int32_t Intensity,
                           uint32_t ShadowColour, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  const double r = Radius == 0 ? 2.0 : Radius;
  const int32_t m = ShadowMargin(OffsetX, OffsetY, r);
  if (!Bitmap || Bitmap->IsEmpty() || Bitmap->IsAlphaChannel()) return m;
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  TQxBitmap* A = Bitmap->GetAlphaChannel();
  A->Opaque = false;
  // Corners held to the bitmap, worked out wide: the rectangle may come from far outside it.
  auto in = [](int64_t V, int32_t Size) { return int32_t(std::clamp<int64_t>(V, 0, Size - 1)); };
  const int32_t bx1 = in(int64_t(X1) - m / 2, W), by1 = in(int64_t(Y1) - m / 2, H);
  const int32_t bx2 = in(int64_t(X2) + m / 2, W), by2 = in(int64_t(Y2) + m / 2, H);
  const int32_t cx1 = in(int64_t(X1) - m, W), cy1 = in(int64_t(Y1) - m, H);
  const int32_t cx2 = in(int64_t(X2) + m, W), cy2 = in(int64_t(Y2) + m, H);
  // The object's own alpha where it is laid over its shadow.
  const std::vector<uint8_t> obj = ReadRect(A, cx1, cy1, cx2, cy2);
  // Only the blurred pixels the offset moves into the bitmap are worked out: the move clears the rest.
  // Worked out wide (an offset of -2^31 moves from 2^31), and empty as (1, 1)-(0, 0).
  const int64_t wx1 = std::max<int64_t>(bx1, -int64_t(OffsetX)), wx2 = std::min<int64_t>(bx2, int64_t(W) - 1 - OffsetX),
                wy1 = std::max<int64_t>(by1, -int64_t(OffsetY)), wy2 = std::min<int64_t>(by2, int64_t(H) - 1 - OffsetY);
  const bool some = wx1 <= wx2 && wy1 <= wy2;
  const int32_t nx1 = some ? int32_t(wx1) : 1, nx2 = some ? int32_t(wx2) : 0, ny1 = some ? int32_t(wy1) : 1,
                ny2 = some ? int32_t(wy2) : 0;
  if (Radius != 0) {
    // As QxBlurRect8 takes it: a radius below 0 leaves the plane as it is.
    if (!(Radius <= 0) && A->PixelFormat() == TQxPixelFormat::qx8g && nx1 <= nx2 && ny1 <= ny2) {
      TQxGaussKernel k;
      QxGaussKernel(k, Radius);
      BlurPart8(A, k, bx1, by1, bx2, by2, nx1, ny1, nx2, ny2);
    }
  } else if (nx1 <= nx2 && ny1 <= ny2) {
    const TQxFilterPreset blur = QxFilterPresets.size() > 1 ? QxFilterPresets[1]
                                                            : TQxFilterPreset{{1, 1, 1, 1, 1, 1, 1, 1, 1}, 9};
    QxConvolve3x3(A, blur, bx1, by1, bx2 + 1, by2 + 1);
  }
  if (bx1 <= bx2 && by1 <= by2) ShiftRect(A, bx1, by1, bx2, by2, OffsetX, OffsetY);
  Intensity = std::clamp(Intensity, 0, 100);
  const double D = 3 - 2 * Intensity / 100.0;
  Composite(Bitmap, obj, ShadowColour, D, false, cx1, cy1, cx2, cy2);
  return m;
}
