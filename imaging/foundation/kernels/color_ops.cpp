/*
 * Recolours TQxBitmap pixels in place, or reads statistics from them, with stored pixels taken as
 * blue, green, red bytes. The rectangle routines clip their corners through Bounds and report each
 * row through RowProgress. The black-and-white routines build a separate 1-bit bitmap and copy it
 * back only once it is complete. Quantizing, histogram matching and the HSL pair delegate to
 * helpers: TQxQuantizer and QxNearestPaletteIndex, QxMatchChannel once per channel, and QxHueToRGB
 * three times. Most routines return untouched on a null bitmap or a format they do not handle.
 */
#include "imaging/foundation/kernels/color_ops.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <set>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/kernels/pixel_rows.h"
#include "imaging/foundation/pixel_convert.h"
#include "imaging/foundation/utils.h"
#include "imaging/foundation/kernels/dib.h"
#include "imaging/foundation/kernels/quantizer.h"
#include "imaging/foundation/kernels/threshold.h"
#include "platform/base/numeric.h"

namespace {

// Columns x1..xl and rows y1..yl, both ends included; when a start exceeds its end, the rectangle
// loops do nothing.
struct RectBounds {
  int32_t x1, y1, xl, yl;  // last column and row, inclusive
};

// X2 and Y2 are exclusive, and every edge is clipped to the bitmap: X1 = -5 and X2 = 500 on a
// width of 320 give x1 = 0 and xl = 319.
RectBounds Bounds(TQxBitmap* B, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  return {std::max(X1, 0), std::max(Y1, 0), std::min(X2, B->Width()) - 1, std::min(Y2, B->Height()) - 1};
}

void RowProgress(const TQxProgressEvent& ev, TObject* sender, int32_t y, const RectBounds& r) {
  // Over 100 rows (y1 = 0, yl = 99), the last row gives trunc(100 * 100 / 100.5) = 99, so a row
  // figure never reaches 100.
  if (ev) ev(sender, int32_t(Trunc(double(y - r.y1 + 1) * 100.0 / ((r.yl - r.y1 + 1) + 0.5))));
}

}  // namespace

void QxGrayRect(TQxBitmap* Bitmap, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, const TQxProgressEvent& OnProgress,
                TObject* Sender) {
  if (!Bitmap || Bitmap->PixelFormat() != TQxPixelFormat::qx24RGB) return;
  const RectBounds r = Bounds(Bitmap, X1, Y1, X2, Y2);
  for (int32_t y = r.y1; y <= r.yl; ++y) {
    uint8_t* p = Bitmap->Scanline(y);
    for (int32_t x = r.x1; x <= r.xl; ++x) {
      uint8_t* q = p + 3 * int64_t(x);
      // QxGrayY8 is given the bytes as red, green, blue, and its result fills all three bytes of
      // the pixel.
      std::memset(q, QxGrayY8(q[2], q[1], q[0]), 3);
    }
    RowProgress(OnProgress, Sender, y, r);
  }
}

void QxFillRectRGB(TQxBitmap* Bitmap, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, uint32_t Color,
                   const TQxProgressEvent& OnProgress, TObject* Sender) {
  if (!Bitmap) return;
  const RectBounds r = Bounds(Bitmap, X1, Y1, X2, Y2);
  const TQxRGB c = QxUnpackRGB(Color);
  switch (Bitmap->PixelFormat()) {
    case TQxPixelFormat::qx1g:
    case TQxPixelFormat::qx8g:
    case TQxPixelFormat::qx24RGB: {
      const TQxPixelFormat f = Bitmap->PixelFormat();
      // A 1-bit target sets its bit only when the fill's red component is nonzero; an 8-bit gray
      // target takes the weighted gray of the fill.
      const uint8_t gray = uint8_t(QxGrayY8(c.r, c.g, c.b));
      for (int32_t y = r.y1; y <= r.yl; ++y) {
        uint8_t* p = Bitmap->Scanline(y);
        for (int32_t x = r.x1; x <= r.xl; ++x) {
          if (f == TQxPixelFormat::qx1g)
            QxSetRowBit(p, x, c.r != 0);
          else if (f == TQxPixelFormat::qx8g)
            p[x] = gray;
          else
            std::memcpy(p + 3 * int64_t(x), &c, 3);
        }
        RowProgress(OnProgress, Sender, y, r);
      }
      break;
    }
    default:
      // As a TColor: red in the low byte.
      Bitmap->FillRect(r.x1, r.y1, r.xl, r.yl, double(int32_t(c.r) | int32_t(c.g) << 8 | int32_t(c.b) << 16));
      break;
  }
}

void QxSetAlphaRange(TQxBitmap* Bitmap, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, uint32_t MinColor,
                     uint32_t MaxColor, int32_t Alpha, const TQxProgressEvent& OnProgress, TObject* Sender) {
  if (!Bitmap) return;
  const TQxPixelFormat f = Bitmap->PixelFormat();
  const RectBounds r = Bounds(Bitmap, X1, Y1, X2, Y2);
  TQxBitmap* a = Bitmap->GetAlphaChannel();
  if (!a) return;
  const TQxRGB lo = QxUnpackRGB(MinColor), hi = QxUnpackRGB(MaxColor);
  const uint8_t av = uint8_t(Alpha);
  if (f == TQxPixelFormat::qx24RGB || f == TQxPixelFormat::qx1g) {
    // Pixels are read from a copy of the row, while the alpha bytes (one per pixel) are written to
    // the separate alpha channel.
    std::vector<uint8_t> row(static_cast<size_t>(Bitmap->RowLen()));
    for (int32_t y = r.y1; y <= r.yl; ++y) {
      std::memcpy(row.data(), Bitmap->Scanline(y), row.size());
      uint8_t* ar = a->Scanline(y);
      for (int32_t x = r.x1; x <= r.xl; ++x) {
        bool hit;
        if (f == TQxPixelFormat::qx24RGB) {
          const uint8_t* p = row.data() + 3 * int64_t(x);
          // The test is an inclusive box on each channel, for example MinColor 0x101010 and
          // MaxColor 0x202020 hit only pixels whose three channels all lie in 16..32.
          hit = p[2] >= lo.r && p[2] <= hi.r && p[1] >= lo.g && p[1] <= hi.g && p[0] >= lo.b && p[0] <= hi.b;
        } else {
          const bool bit = QxGetRowBit(row.data(), x) != 0;
          // For 1-bit pixels, MinColor's red alone decides the test: a pixel hits when its bit
          // equals whether that red is nonzero.
          hit = bit == (lo.r != 0);
        }
        if (hit) ar[x] = av;
      }
      RowProgress(OnProgress, Sender, y, r);
    }
  }
  // This refresh runs even for formats whose pixels the loop above never visits.
  a->UpdateOpaqueFlag();
}

void QxQuantizeInPlace(TQxBitmap* Bitmap, int32_t Colors, TQxRGB* Palette, TObject* Sender,
                       const TQxProgressEvent& OnProgress) {
  if (!Bitmap || Bitmap->PixelFormat() != TQxPixelFormat::qx24RGB || Colors < 1) return;
  std::vector<TQxRGB> scratch;
  if (!Palette) {
    // Without a caller palette, a zeroed scratch palette of Colors entries receives what the
    // quantizer learns.
    scratch.assign(size_t(Colors), TQxRGB{0, 0, 0});
    Palette = scratch.data();
  }
  // Learning the palette of a picture of many colours takes about a third of the time, putting its colours
  // into the pixels the rest; both report, so that a long reduction shows how far it is from the start.
  constexpr int32_t kLearnt = 30;
  TQxProgressInfo info;
  info.OnProgress = OnProgress;
  info.Sender = Sender;
  // Learning the palette reports over 0..kLearnt; mapping the pixels below reports over the rest.
  TQxQuantizer q(Bitmap, Palette, Colors, {&info, 0, kLearnt});
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  int32_t reported = -1;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* p = Bitmap->Scanline(y);
    for (int32_t x = 0; x < w; ++x, p += 3) {
      int32_t i = q.RGBIndex(TQxRGB{p[0], p[1], p[2]});
      // An index outside the palette, such as -1 from a lookup that found nothing, falls back to
      // the entry nearest by the summed channel differences.
      if (i < 0 || i >= Colors) i = QxNearestPaletteIndex(Palette, Colors, QxPackRGB({p[0], p[1], p[2]}));
      std::memcpy(p, &Palette[i], 3);
    }
    // With h = 100, the last row gives 30 + trunc(100 * 70 / 100.5) = 99, and each figure is
    // reported only when it changes.
    const int32_t per = kLearnt + int32_t(Trunc((y + 1) * double(100 - kLearnt) / (h + 0.5)));
    if (OnProgress && per != reported) OnProgress(Sender, reported = per);
  }
  // The rows' figures stop short of the end; the caller's bar is filled once the last row is done.
  if (OnProgress && reported < 100) OnProgress(Sender, 100);
}

void QxOrderedDitherBW(TQxBitmap* Bitmap, TQxProgressInfo& Progress) {
  if (!Bitmap || Bitmap->PixelFormat() != TQxPixelFormat::qx24RGB) return;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  // The half row keeps the last figure below 100, as in RowProgress.
  Progress.Factor = 100.0 / (h + 0.5);
  TQxBitmap bw;
  bw.MemoryThreshold = Bitmap->MemoryThreshold;
  // When allocation fails, Bitmap is left unchanged.
  if (!bw.Allocate(w, h, TQxPixelFormat::qx1g)) return;
  std::vector<uint8_t> row(static_cast<size_t>(Bitmap->RowLen())), out(static_cast<size_t>(bw.RowLen()));
  for (int32_t y = 0; y < h; ++y) {
    std::memcpy(row.data(), Bitmap->Scanline(y), row.size());
    std::fill(out.begin(), out.end(), 0);
    const uint8_t* p = row.data();
    for (int32_t x = 0; x < w; ++x, p += 3) {
      // Gray div 4 is at most 63; pixels brighter than 250 in all three channels are given level
      // 64, which lies above that range.
      const int32_t level = (p[0] > 250 && p[1] > 250 && p[2] > 250) ? 64 : (QxGrayY8(p[2], p[1], p[0]) >> 2);
      // Bits are packed most significant first: x = 10 sets bit 0x20 of byte 1.
      if (level > QxDitherMatrix[x & 7][y & 7]) out[size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
    }
    std::memcpy(bw.Scanline(y), out.data(), out.size());
    if (Progress.Assigned()) Progress.Report(int32_t(Trunc((y + 1) * Progress.Factor)));
  }
  // The finished 1-bit result replaces the contents of Bitmap.
  Bitmap->CopyFrom(&bw);
}

void QxThresholdBW(TQxBitmap* Bitmap, int32_t Threshold, TQxProgressInfo& Progress) {
  if (!Bitmap || Bitmap->PixelFormat() != TQxPixelFormat::qx24RGB) return;
  TQxBitmap bw;
  bw.MemoryThreshold = Bitmap->MemoryThreshold;
  if (!bw.Allocate(Bitmap->Width(), Bitmap->Height(), TQxPixelFormat::qx1g)) return;
  QxConvertToBWThreshold(Bitmap, &bw, Threshold, Progress);
  Bitmap->CopyFrom(&bw);
}

// Gives the mean of the per-row means, each truncated. An empty or null bitmap gives 128 in every
// channel, qxInvalid gives 0, and an exception also gives 128.
void QxAverageColor(TQxBitmap* Bitmap, int32_t& R, int32_t& G, int32_t& B) {
  R = G = B = 0;
  const int32_t w = Bitmap ? Bitmap->Width() : 0, h = Bitmap ? Bitmap->Height() : 0;
  if (w <= 0 || h <= 0) {
    R = G = B = 128;
    return;
  }
  try {
    int64_t ar = 0, ag = 0, ab = 0;
    const TQxPixelFormat f = Bitmap->PixelFormat();
    if (f == TQxPixelFormat::qxInvalid) return;
    for (int32_t y = 0; y < h; ++y) {
      int64_t sr = 0, sg = 0, sb = 0;
      const uint8_t* row = Bitmap->Scanline(y);
      if (f == TQxPixelFormat::qx24RGB) {
        // The row's bytes are its colours: read in place rather than pixel by pixel through the bitmap.
        if (QxRow24Uniform(row, w)) {
          // In a uniform row the first pixel times the width is the row's sum.
          sb = int64_t(row[0]) * w, sg = int64_t(row[1]) * w, sr = int64_t(row[2]) * w;
        } else {
          for (int32_t x = 0; x < w; ++x) {
            sb += row[3 * x];
            sg += row[3 * x + 1];
            sr += row[3 * x + 2];
          }
        }
        // Integer division drops the fraction of each row's mean: a red sum of 10 over w = 3 adds
        // 3.
        ar += sr / w;
        ag += sg / w;
        ab += sb / w;
        continue;
      }
      for (int32_t x = 0; x < w; ++x) {
        TQxRGB c;
        switch (f) {
          case TQxPixelFormat::qx16g: {
            uint16_t v;
            std::memcpy(&v, row + 2 * int64_t(x), 2);
            // A 16-bit value is scaled down by truncation: 65535 gives 255, and 32768 gives
            // trunc(127.5) = 127.
            const uint8_t g = uint8_t(Trunc(v * 255.0 / 65535.0));
            c = TQxRGB{g, g, g};
            break;
          }
          case TQxPixelFormat::qxRGB48: {
            TQxRGB48 p;
            std::memcpy(&p, row + 6 * int64_t(x), 6);
            // The values are listed blue, green, red, the order in which QxUnpackRGB fills a
            // TQxRGB.
            c = TQxRGB{uint8_t(Trunc(p.b * 255.0 / 65535.0)), uint8_t(Trunc(p.g * 255.0 / 65535.0)),
                       uint8_t(Trunc(p.r * 255.0 / 65535.0))};
            break;
          }
          default:
            c = Bitmap->GetPixelRGB(x, y);
            row = Bitmap->Scanline(y);
            break;
        }
        sr += c.r;
        sg += c.g;
        sb += c.b;
      }
      ar += sr / w;
      ag += sg / w;
      ab += sb / w;
    }
    R = int32_t(ar / h);
    G = int32_t(ag / h);
    B = int32_t(ab / h);
  } catch (...) {
    R = G = B = 128;
  }
}

// Builds a 1-bit mask whose bit is set wherever a pixel differs from Color1, and returns it only
// when the picture has exactly two colours. Color1 and Color2 are written even when nullptr is
// returned.
std::unique_ptr<TQxBitmap> QxTwoColorBitmap(TQxBitmap* Bitmap, TQxRGB& Color1, TQxRGB& Color2,
                                            const TQxQuantizerProgress* Progress) {
  if (!Bitmap || Bitmap->IsEmpty()) return nullptr;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  auto out = std::make_unique<TQxBitmap>();
  if (!out->Allocate(w, h, TQxPixelFormat::qx1g)) return nullptr;
  std::set<uint32_t> colours;
  std::vector<uint8_t> bits(static_cast<size_t>(out->RowLen()));
  int32_t reported = Progress ? Progress->From : 0;
  for (int32_t y = 0; y < h; ++y) {
    // A third colour is noticed within its row, but scanning stops only at the start of the next
    // row.
    if (colours.size() > 2) break;
    if (Progress && Progress->Info) {
      // With From = 0, To = 50 and h = 100, row 40 reports 20; a figure is reported only when it
      // rises.
      const int32_t per = Progress->From + int32_t(int64_t(Progress->To - Progress->From) * y / h);
      if (per > reported) Progress->Info->Report(reported = per);
      if (Progress->Info->Aborting()) return nullptr;
    }
    std::fill(bits.begin(), bits.end(), 0);
    for (int32_t x = 0; x < w; ++x) {
      const TQxRGB c = Bitmap->GetPixelRGB(x, y);
      if (colours.insert(QxPackRGB(c)).second) {
        if (colours.size() == 1)
          Color1 = c;
        else
          Color2 = c;
      }
      // The first pixel defines Color1, so a set bit always means Color2.
      if (!(c == Color1)) QxSetRowBit(bits.data(), x, 1);
    }
    std::memcpy(out->Scanline(y), bits.data(), bits.size());
  }
  if (colours.size() != 2) return nullptr;
  auto lum = [](TQxRGB c) {
    return Round(double(c.r * QxGrayWeightRed + c.g * QxGrayWeightGreen + c.b * QxGrayWeightBlue) / 100.0);
  };
  // This keeps Color1 the darker colour by weighted luminance, inverting the mask with it so that
  // set bits still mark Color2. Equal luminance keeps the order in which the colours were found.
  if (lum(Color2) < lum(Color1)) {
    QxInvertRows(out.get());
    std::swap(Color1, Color2);
  }
  return out;
}

// Distance is the sum of absolute channel differences, at most 765, so a start of 1000 lets entry
// 0 win whenever Count > 0. Ties keep the lowest index, and a Count of zero or less returns 0.
int32_t QxNearestPaletteIndex(const TQxRGB* Palette, int32_t Count, uint32_t Color) {
  const TQxRGB c = QxUnpackRGB(Color);
  int32_t best = 0, bestd = 1000;
  for (int32_t i = 0; i < Count; ++i) {
    const int32_t d = std::abs(Palette[i].r - c.r) + std::abs(Palette[i].g - c.g) + std::abs(Palette[i].b - c.b);
    if (d < bestd) {
      bestd = d;
      best = i;
    }
  }
  return best;
}

// Every pixel whose alpha byte is 0 takes Color; other pixels keep their value.
void QxFillTransparent(TQxBitmap* Bitmap, uint32_t Color) {
  if (!Bitmap || Bitmap->PixelFormat() != TQxPixelFormat::qx24RGB) return;
  TQxBitmap* a = Bitmap->GetAlphaChannel();
  if (!a) return;
  const TQxRGB c = QxUnpackRGB(Color);
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* ar = a->Scanline(y);
    uint8_t* p = Bitmap->Scanline(y);
    for (int32_t x = 0; x < w; ++x)
      if (ar[x] == 0) std::memcpy(p + 3 * int64_t(x), &c, 3);
  }
}

// Code gives a letter for each output channel in the order blue, green, red; a missing or
// unrecognised letter means blue. For example "RGB" fills blue from red and red from blue, so it
// swaps them. The same mapping applies to 16-bit channels.
void QxRemapChannels(TQxBitmap* Bitmap, const std::string& Code, TObject* Sender, const TQxProgressEvent& OnProgress) {
  if (!Bitmap) return;
  const TQxPixelFormat f = Bitmap->PixelFormat();
  if (f != TQxPixelFormat::qx24RGB && f != TQxPixelFormat::qxRGB48) return;
  // Source of the result's blue, green and red: 0 blue, 1 green, 2 red, 3 zero.
  int src[3];
  for (int i = 0; i < 3; ++i) {
    // A '0' letter selects entry 3 of old, which is always zero.
    const char ch = i < int(Code.size()) ? char(std::toupper(uint8_t(Code[size_t(i)]))) : 'B';
    src[i] = ch == 'G' ? 1 : ch == 'R' ? 2 : ch == '0' ? 3 : 0;
  }
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* p = Bitmap->Scanline(y);
    for (int32_t x = 0; x < w; ++x) {
      if (f == TQxPixelFormat::qx24RGB) {
        uint8_t* q = p + 3 * int64_t(x);
        const uint8_t old[4] = {q[0], q[1], q[2], 0};
        for (int i = 0; i < 3; ++i) q[i] = old[src[i]];
      } else {
        uint8_t* q = p + 6 * int64_t(x);
        TQxRGB48 v;
        std::memcpy(&v, q, 6);
        const uint16_t old[4] = {v.b, v.g, v.r, 0};
        const TQxRGB48 n{old[src[2]], old[src[1]], old[src[0]]};
        std::memcpy(q, &n, 6);
      }
    }
    // The figure is y / h, so the last row reports just under 100.
    if (OnProgress) OnProgress(Sender, int32_t(Trunc(double(y) / h * 100)));
  }
}

// Remaps one channel (0 blue, 1 green, 2 red) so that its distribution follows Histogram, which
// holds 256 counts totalling Count. Each level v goes to its cumulative share e[v] on 0..255, then
// to the reference level whose cumulative share r is nearest. For example, if half the target's
// pixels are at most 10, then e[10] = 127.5, which truncates to 127 and maps to s[127]. Rows of
// 16-bit channels use the high byte and write the value times 257 (255 gives 65535).
void QxMatchChannel(TQxBitmap* Target, int32_t Channel, const int32_t* Histogram, int32_t Count) {
  if (!Target || Channel < 0 || Channel > 2 || Count <= 0) return;
  const TQxPixelFormat f = Target->PixelFormat();
  if (f != TQxPixelFormat::qx24RGB && f != TQxPixelFormat::qxRGB48) return;
  const int32_t w = Target->Width(), h = Target->Height();
  if (w <= 0 || h <= 0) return;
  auto valueAt = [&](const uint8_t* row, int32_t x) -> int32_t {
    if (f == TQxPixelFormat::qx24RGB) return row[3 * int64_t(x) + Channel];
    TQxRGB48 v;
    std::memcpy(&v, row + 6 * int64_t(x), 6);
    const uint16_t c = Channel == 0 ? v.b : Channel == 1 ? v.g : v.r;
    return c >> 8;
  };
  auto store = [&](uint8_t* row, int32_t x, int32_t value) {
    if (f == TQxPixelFormat::qx24RGB) {
      row[3 * int64_t(x) + Channel] = uint8_t(value);
      return;
    }
    TQxRGB48 v;
    std::memcpy(&v, row + 6 * int64_t(x), 6);
    const uint16_t c = uint16_t(value * 257);
    if (Channel == 0) v.b = c;
    else if (Channel == 1) v.g = c;
    else v.r = c;
    std::memcpy(row + 6 * int64_t(x), &v, 6);
  };
  int64_t hist[256] = {};
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = Target->Scanline(y);
    for (int32_t x = 0; x < w; ++x) ++hist[valueAt(row, x)];
  }
  double e[256], r[256];
  int64_t cum = 0, rc = 0;
  for (int i = 0; i < 256; ++i) {
    cum += hist[i];
    e[i] = double(cum) * 255.0 / (double(w) * h);
    rc += Histogram[i];
    r[i] = (255.0 / Count) * double(rc);
  }
  int32_t s[256];
  for (int i = 0; i < 256; ++i) {
    int32_t best = 0;
    // For each 0..255 position, the nearest reference cumulative level is chosen, with ties going
    // to the lowest level.
    double bestd = std::fabs(i - r[0]);
    for (int j = 1; j < 256; ++j) {
      const double d = std::fabs(i - r[j]);
      if (d < bestd) {
        bestd = d;
        best = j;
      }
    }
    s[i] = best;
  }
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = Target->Scanline(y);
    for (int32_t x = 0; x < w; ++x) store(row, x, s[std::clamp<int64_t>(Trunc(e[valueAt(row, x)]), 0, 255)]);
  }
}

void QxMatchHistogram(TQxBitmap* Reference, TQxBitmap* Target) {
  if (!Reference || !Target || Reference->PixelFormat() != TQxPixelFormat::qx24RGB) return;
  const int32_t w = Reference->Width(), h = Reference->Height();
  if (w <= 0 || h <= 0 || Target->Width() <= 0 || Target->Height() <= 0) return;
  int32_t hist[3][256] = {};
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* p = Reference->Scanline(y);
    for (int32_t x = 0; x < w; ++x, p += 3)
      for (int c = 0; c < 3; ++c) ++hist[c][p[c]];
  }
  // The pixel total is clamped so that it fits Count's int32.
  const int32_t n = int32_t(std::min<int64_t>(int64_t(w) * h, INT32_MAX));
  for (int c = 0; c < 3; ++c) QxMatchChannel(Target, c, hist[c], n);
}

// Makes the four corners transparent in the alpha channel along a cubic Bézier curve of radii RX
// and RY, sampled at RX + RY points. The region cut off at each point is cleared, mirrored left to
// right.
void QxRoundAlphaCorners(TQxBitmap* Bitmap, int32_t RX, int32_t RY) {
  if (!Bitmap || Bitmap->IsEmpty() || RX <= 0 || RY <= 0) return;
  TQxBitmap* a = Bitmap->GetAlphaChannel();
  if (!a) return;
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  const int32_t N = RX + RY;
  auto bezier = [N](double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3, int32_t k,
                    int32_t& px, int32_t& py) {
    const double t = double(k) / N, u = 1 - t;
    px = int32_t(Round(u * u * u * x0 + 3 * u * u * t * x1 + 3 * u * t * t * x2 + t * t * t * x3));
    py = int32_t(Round(u * u * u * y0 + 3 * u * u * t * y1 + 3 * u * t * t * y2 + t * t * t * y3));
  };
  auto clearCols = [&](int32_t c0, int32_t c1, int32_t r0, int32_t r1) {
    c0 = std::max(c0, 0);
    c1 = std::min(c1, W - 1);
    r0 = std::max(r0, 0);
    r1 = std::min(r1, H - 1);
    for (int32_t y = r0; y <= r1; ++y) {
      uint8_t* row = a->Scanline(y);
      for (int32_t x = c0; x <= c1; ++x) {
        row[x] = 0;
        // Clearing column W-1-x as well mirrors the top-left cut to the top-right, and the
        // bottom-right cut to the bottom-left.
        row[W - 1 - x] = 0;
      }
    }
  };
  for (int32_t k = 1; k <= N; ++k) {
    int32_t px, py;
    // The curve runs from (0, RY) to (RX, 0) with the corner (0, 0) as a control point; each point
    // clears columns 0..px of rows 0..py.
    bezier(0, RY, 0, 0, RX, 0, RX, 0, k, px, py);
    clearCols(0, px, 0, py);
  }
  for (int32_t k = 1; k <= N; ++k) {
    int32_t px, py;
    // The same curve turned to the bottom-right corner clears from each point out to the right and
    // bottom edges.
    bezier(W, H - RY, W, H, W - RX, H, W - RX, H, k, px, py);
    clearCols(std::max(px, 0), W - 1, std::max(py, 0), H - 1);
  }
  a->UpdateOpaqueFlag();
}

// Takes a packed colour (red in bits 16..23) to hue, saturation and lightness, each in 0..1, with
// gray giving hue 0 and saturation 0. For example, 0xFF0000 gives L = 0.5 and S = 1 / (2 - 1 - 0)
// = 1, with h = 0.
void QxRGBToHSL(double& Hue, double& Saturation, double& Lightness, uint32_t Color) {
  const double r = ((Color >> 16) & 255) / 255.0, g = ((Color >> 8) & 255) / 255.0, b = (Color & 255) / 255.0;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  Lightness = (mx + mn) / 2;
  if (mx == mn) {
    Saturation = 0;
    Hue = 0;
    return;
  }
  const double d = mx - mn;
  Saturation = Lightness >= 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
  double h;
  // The case where neither red nor green is the largest channel means blue is, which adds 4 to the
  // hue before dividing by 6.
  if (mx == r)
    h = (g - b) / d;
  else if (mx != g)
    h = (r - g) / d + 4;
  else
    h = (b - r) / d + 2;
  Hue = h / 6;
  if (Hue < 0) Hue += 1;
}

// T is wrapped into 0..1 only once, so inputs must lie within one period of that range; the
// segments then rise from P to Q, hold at Q, and fall back to P.
double QxHueToRGB(double T, double Q, double P) {
  if (T < 0) T += 1;
  if (T > 1) T -= 1;
  if (6 * T < 1) return P + (Q - P) * 6 * T;
  if (2 * T < 1) return Q;
  if (3 * T < 2) return P + (Q - P) * (2.0 / 3.0 - T) * 6;
  return P;
}

// Hue is wrapped once, while saturation and lightness are clamped to 0..1. For example, Hue 0, S
// 1, L 0.5 give q = 1 and p = 0, so the results are 0, 0 and 255. They are stored in the order
// QxUnpackRGB uses for blue, green, red, so the colour is pure red.
TQxRGB QxHSLToRGB(double Hue, double Saturation, double Lightness) {
  if (Hue < 0) Hue += 1;
  if (Hue > 1) Hue -= 1;
  Saturation = std::clamp(Saturation, 0.0, 1.0);
  Lightness = std::clamp(Lightness, 0.0, 1.0);
  auto byte = [](double v) { return uint8_t(std::clamp<int64_t>(Round(v * 255), 0, 255)); };
  if (Saturation == 0) {
    const uint8_t v = byte(Lightness);
    return TQxRGB{v, v, v};
  }
  const double q = Lightness > 0.5 ? Lightness + Saturation - Lightness * Saturation : Lightness * (1 + Saturation);
  const double p = 2 * Lightness - q;
  return TQxRGB{byte(QxHueToRGB(Hue - 1.0 / 3.0, q, p)), byte(QxHueToRGB(Hue, q, p)),
                byte(QxHueToRGB(Hue + 1.0 / 3.0, q, p))};
}
