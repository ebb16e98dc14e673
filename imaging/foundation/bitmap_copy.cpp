// Copying, filling and resizing of TQxBitmap.
#include <algorithm>
#include <climits>
#include <cstring>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/kernels/pixel_rows.h"
#include "imaging/foundation/pixel_convert.h"
#include "imaging/foundation/temp_storage.h"
#include "imaging/foundation/kernels/dib.h"
#include "platform/base/numeric.h"
#include "platform/base/parallel.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/change_defer.h"
#if __has_include("imaging/foundation/dib_bitmap.h")
#include "imaging/foundation/dib_bitmap.h"
// Marks the optional DIB header as present; without it CopyFromDib compiles to a body that ignores
// its argument.
#define QV_HAVE_DIB_BITMAP 1
#endif

namespace {

// Passes the value through ColorToRGB, then takes bits 16–23 as the first channel, 8–15 as the
// second and 0–7 as the third; for example 0x102030 gives {0x10, 0x20, 0x30}.
TQxRGB ColorOf(int64_t V) {
  const TColor c = ColorToRGB(static_cast<TColor>(V));
  return TQxRGB{uint8_t((c >> 16) & 0xFF), uint8_t((c >> 8) & 0xFF), uint8_t(c & 0xFF)};
}

// Fill uses this to decide Opaque for the colour formats.
bool IsWhite(TQxRGB c) { return c.r == 255 && c.g == 255 && c.b == 255; }

// Bytes of one pixel for the formats made of whole bytes; 0 otherwise.
int32_t PixelBytes(TQxPixelFormat f) {
  // Whole-byte formats give their byte count, for example 24 bits gives 3; formats whose bit count
  // is not a multiple of 8 give 0, so callers treat them as not copyable byte by byte.
  const int32_t bits = QxPixelFormatBits[static_cast<int>(f)];
  return (bits % 8 == 0) ? bits / 8 : 0;
}

// Writes the value of Fill/FillRect into columns X1..X2 of one row.
struct PixelFill {
  TQxPixelFormat format;
  double value;
  // Integer form of the fill value, used for the 1-bit, byte, 16-bit and colour formats.
  int64_t v;
  // The encoded pixel; the largest encoding written here is 6 bytes, for qxRGB48.
  uint8_t bytes[8] = {};
  // Bytes written per pixel; 0 for qx1g, which Row writes bit by bit, and for formats without an
  // encoding, which Row then leaves untouched.
  int32_t size = 0;

  // The value is encoded once, so every row written by Row gets identical bytes.
  PixelFill(TQxPixelFormat f, double Value) : format(f), value(Value), v(Trunc(Value)) {
    switch (f) {
      case TQxPixelFormat::qx8p:
      case TQxPixelFormat::qx8g:
        // The conversion wraps, so a value of 300 writes 44.
        bytes[0] = uint8_t(v);
        size = 1;
        break;
      case TQxPixelFormat::qx16g: {
        // The conversion wraps here too, so 70000 writes 4464.
        uint16_t w = uint16_t(v);
        std::memcpy(bytes, &w, 2);
        size = 2;
        break;
      }
      case TQxPixelFormat::qx24RGB: {
        TQxRGB c = ColorOf(v);
        std::memcpy(bytes, &c, 3);
        size = 3;
        break;
      }
      case TQxPixelFormat::qx32f: {
        // Only the float format takes the double itself, so 0.5 stays 0.5 instead of being
        // truncated.
        float fv = float(Value);
        std::memcpy(bytes, &fv, 4);
        size = 4;
        break;
      }
      case TQxPixelFormat::qxCMYK: {
        TQxCMYK c = QxPixelRGBToCMYK(ColorOf(v));
        std::memcpy(bytes, &c, 4);
        size = 4;
        break;
      }
      case TQxPixelFormat::qxRGB48: {
        TQxRGB c = ColorOf(v);
        // Multiplying by 257 spreads each 8-bit channel over the full 16-bit range: 255 becomes
        // 65535 and 128 becomes 32896.
        TQxRGB48 w{uint16_t(c.r * 257), uint16_t(c.g * 257), uint16_t(c.b * 257)};
        std::memcpy(bytes, &w, 6);
        size = 6;
        break;
      }
      case TQxPixelFormat::qxCIELab: {
        TQxCIELab l = QxPixelRGBToCIELab(ColorOf(v));
        std::memcpy(bytes, &l, 3);
        size = 3;
        break;
      }
      case TQxPixelFormat::qx32RGB: {
        TQxRGB c = ColorOf(v);
        std::memcpy(bytes, &c, 3);
        size = 3;  // the fourth byte is left as it is
        break;
      }
      default:
        break;
    }
  }

  // X1..X2 are inclusive and not clipped, so the caller must keep them inside the row; a null row
  // or an empty range writes nothing.
  void Row(uint8_t* row, int32_t X1, int32_t X2) const {
    if (!row || X2 < X1) return;
    // Pixels here are single bits, so each bit is set, or cleared when v is 0.
    if (format == TQxPixelFormat::qx1g) {
      for (int32_t x = X1; x <= X2; ++x) QxSetRowBit(row, x, v != 0);
      return;
    }
    if (size == 0) return;
    // For qx32RGB, 3 bytes are written per 4-byte pixel, so the fourth byte of every pixel is
    // kept.
    const int32_t stride = format == TQxPixelFormat::qx32RGB ? 4 : size;
    // One-byte pixels need a single memset; for example X1 = 2 and X2 = 5 set 4 bytes.
    if (size == 1) {
      std::memset(row + X1, bytes[0], size_t(X2 - X1 + 1));
      return;
    }
    // x is 64-bit, so x * stride cannot overflow on very wide rows.
    for (int64_t x = X1; x <= X2; ++x) std::memcpy(row + x * stride, bytes, size_t(size));
  }
};

}  // namespace

// ---------------------------------------------------------------- whole copies

void TQxBitmap::AssignFrom(TQxBaseBitmap* ASource) {
  // Sources that are not TQxBitmap, and assignment to itself, are ignored.
  auto* Source = dynamic_cast<TQxBitmap*>(ASource);
  if (!Source || Source == this) return;
  // Both layouts stay as they are for the copy: a size read elsewhere waits for it rather than re-laying. The
  // platform bitmap's change handler hears of the copy once the locks are let go: a handler that waits for
  // the thread reading the size would otherwise wait for good.
  const TBitmapChangesHeld changes;
  // std::scoped_lock takes both locks with deadlock avoidance, whichever order other threads lock
  // them in.
  const std::scoped_lock shape(shapeLock_, Source->shapeLock_);
  ForgetLaidLayout();
  Reallocate = true;
  if (location_ == TQxLocation::qxTBitmap) {
    // An empty source leaves this bitmap's pixels as they were; only the layout and the Reallocate
    // flag set above have changed.
    if (Source->IsEmpty()) return;
    const TQxPixelFormat f = Source->PixelFormat();
    // Only these five formats are held in the platform bitmap here.
    if (f != TQxPixelFormat::qx1g && f != TQxPixelFormat::qx8p && f != TQxPixelFormat::qx8g &&
        f != TQxPixelFormat::qx24RGB && f != TQxPixelFormat::qx32RGB) {
      // The platform bitmap has no layout for it: hold the copy in memory instead.
      location_ = TQxLocation::qxMemory;
      // location_ is now memory, so the block below allocates the copy.
      FreeImage(true);
    } else {
      // A platform bitmap this object does not own is not freed here.
      if (!vclBitmapNotOwned_) FreeImage(false);
      // The source's alpha channel, if any, is copied after the pixels.
      alpha_.reset();
      rowAlignment_ = Source->rowAlignment_;
      width_ = Source->Width();
      height_ = Source->Height();
      format_ = f;
      if (!AllocateStorage(false)) {  // every row is copied below
        // On failure the size is cleared, so the bitmap reads as empty, and nothing is copied.
        width_ = height_ = rowLength_ = 0;
        return;
      }
      Opaque = Source->Opaque;
    }
  } else {
    FreeImage(true);
  }
  // Reached for memory and file targets, and for a platform target that was switched to memory
  // above.
  if (location_ != TQxLocation::qxTBitmap) {
    width_ = Source->Width();
    height_ = Source->Height();
    format_ = Source->PixelFormat();
    rowAlignment_ = Source->rowAlignment_;
    if (!AllocateStorage()) {
      // Unlike the platform branch, this also clears the bit depth and channel count.
      width_ = height_ = rowLength_ = bitsPerPixel_ = channelCount_ = 0;
      return;
    }
    Opaque = Source->Opaque;
  }
  // The source is read in mode 1 and this bitmap written in mode 2, the mode Fill uses for rows it
  // overwrites whole; both modes are restored afterwards.
  const uint8_t sm = Source->AccessMode, dm = AccessMode;
  Source->AccessMode = 1;
  AccessMode = 2;
  // When both sides are unfragmented files with equal row length and origin, the file buffers are
  // copied in one call; for example 1000 rows of 3000 bytes is 3,000,000 bytes, computed in 64
  // bits.
  if (location_ == TQxLocation::qxFile && Source->location_ == TQxLocation::qxFile && fragments_.empty() &&
      Source->fragments_.empty() && rowLength_ == Source->rowLength_ && Origin == Source->Origin) {
    ReleaseMappedRows();
    Source->ReleaseMappedRows();
    Source->fileBuffer_->CopyTo(fileBuffer_.get(), int64_t(rowLength_) * height_, 0);
  } else {
    CopyRowsFrom(Source);
  }
  Source->AccessMode = sm;
  AccessMode = dm;
  // A bitmap that is itself an alpha channel takes no alpha; any other copies the source's alpha
  // into its own, or drops its own when the source has none.
  if (!isAlphaChannel_) {
    if (Source->alpha_)
      GetAlphaChannel()->AssignFrom(Source->alpha_.get());
    else
      RemoveAlphaChannel(false);
  }
  Source->CopyPaletteTo(this);
  BWConversion = Source->BWConversion;
}

// Unlike AssignFrom, this takes no locks, keeps this bitmap's own alpha channel, returns at once
// on an empty source, sets Opaque to false and does not copy rowAlignment_ or BWConversion.
void TQxBitmap::CopyFrom(TQxBitmap* Source) {
  if (!Source || Source == this || Source->IsEmpty()) return;
  Reallocate = true;
  const TQxPixelFormat f = Source->PixelFormat();
  if (location_ == TQxLocation::qxTBitmap &&
      !(f == TQxPixelFormat::qx1g || f == TQxPixelFormat::qx8p || f == TQxPixelFormat::qx8g ||
        f == TQxPixelFormat::qx24RGB || f == TQxPixelFormat::qx32RGB)) {
    // No platform layout for this format: the copy goes to memory.
    std::unique_ptr<TQxBitmap> keep = std::move(alpha_);
    FreeImage(false);
    location_ = TQxLocation::qxMemory;
    alpha_ = std::move(keep);
  }
  // The alpha is held aside again around the second FreeImage.
  std::unique_ptr<TQxBitmap> keepAlpha = std::move(alpha_);
  if (location_ == TQxLocation::qxTBitmap) {
    if (!vclBitmapNotOwned_) FreeImage(false);
  } else {
    FreeImage(false);
  }
  width_ = Source->Width();
  height_ = Source->Height();
  format_ = f;
  const bool ok = AllocateStorage();
  // The alpha is put back before the allocation result is checked, so it survives a failed
  // allocation too.
  alpha_ = std::move(keepAlpha);
  if (!ok) {
    width_ = height_ = rowLength_ = bitsPerPixel_ = channelCount_ = 0;
    return;
  }
  Opaque = false;
  const uint8_t sm = Source->AccessMode, dm = AccessMode;
  Source->AccessMode = 1;
  AccessMode = 2;
  if (location_ == TQxLocation::qxFile && Source->location_ == TQxLocation::qxFile && fragments_.empty() &&
      Source->fragments_.empty() && rowLength_ == Source->rowLength_ && Origin == Source->Origin) {
    ReleaseMappedRows();
    Source->ReleaseMappedRows();
    Source->fileBuffer_->CopyTo(fileBuffer_.get(), int64_t(rowLength_) * height_, 0);
  } else {
    CopyRowsFrom(Source);
  }
  Source->AccessMode = sm;
  AccessMode = dm;
  Source->CopyPaletteTo(this);
}

// Only 1-, 8- and 24-bit DIBs are copied, as qx1g, qx8g and qx24RGB; any other depth returns
// without change.
void TQxBitmap::CopyFromDib(TQxDibbitmap* Dib) {
#ifdef QV_HAVE_DIB_BITMAP
  if (!Dib) return;
  TQxBaseBitmap* d = Dib;
  const int32_t bits = d->BitCount();
  TQxPixelFormat f = bits == 1 ? TQxPixelFormat::qx1g : bits == 8 ? TQxPixelFormat::qx8g : TQxPixelFormat::qx24RGB;
  if (bits != 1 && bits != 8 && bits != 24) return;
  // An 8-bit copy into a platform-backed bitmap goes to memory instead.
  if (location_ == TQxLocation::qxTBitmap && bits == 8) location_ = TQxLocation::qxMemory;
  if (!Allocate(d->Width(), d->Height(), f)) return;
  // Each row copies only the shorter of the two row lengths, so different row padding cannot
  // overrun either row.
  const size_t len = size_t(std::min<int32_t>(rowLength_, d->RowLen()));
  for (int32_t y = 0; y < height_; ++y) std::memcpy(Scanline(y), d->Scanline(y), len);
#else
  (void)Dib;
#endif
}

// ---------------------------------------------------------------- rectangles

void TQxBitmap::CopyRectTo(TQxBitmap* Dest, int32_t SrcX, int32_t SrcY, int32_t DstX, int32_t DstY, int32_t AWidth,
                           int32_t AHeight) {
  if (!Dest) return;
  // Clipping runs in 64 bits, so offsets plus sizes cannot overflow.
  int64_t sx = SrcX, sy = SrcY, dx = DstX, dy = DstY, w = AWidth, h = AHeight;
  // Clip against both bitmaps; parts outside either are simply not copied.
  if (dx < 0) {
    sx -= dx;
    w += dx;
    dx = 0;
  }
  if (dy < 0) {
    sy -= dy;
    h += dy;
    dy = 0;
  }
  // A negative source start is clipped the same way, moving the destination start instead.
  if (sx < 0) {
    dx -= sx;
    w += sx;
    sx = 0;
  }
  if (sy < 0) {
    dy -= sy;
    h += sy;
    sy = 0;
  }
  const int32_t sw = Width(), sh = Height(), dw = Dest->Width(), dh = Dest->Height();
  // The width is cut to what remains in both bitmaps; for example a source 100 wide with sx = 90
  // allows at most 10 columns.
  w = std::min({w, int64_t(sw) - sx, int64_t(dw) - dx});
  h = std::min({h, int64_t(sh) - sy, int64_t(dh) - dy});
  if (w <= 0 || h <= 0) return;
  const TQxPixelFormat sf = format_, df = Dest->format_;
  // Only the source's access mode is switched for reading; Dest keeps its own mode.
  const uint8_t sm = AccessMode;
  AccessMode = 1;
  const bool sameBitmap = Dest == this;
  std::vector<uint8_t> tmp;
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* s = Scanline(int32_t(sy + y));
    // When copying within this bitmap, or from a file-backed one, the source row is copied into
    // tmp first, so what is read does not depend on the later Dest->Scanline call.
    if (sameBitmap || location_ == TQxLocation::qxFile) {
      tmp.assign(s, s + rowLength_);
      s = tmp.data();
    }
    uint8_t* d = Dest->Scanline(int32_t(dy + y));
    // A missing row stops the copy; rows already written stay.
    if (!s || !d) break;
    if (sf == TQxPixelFormat::qx1g && df == TQxPixelFormat::qx1g) {
      QxCopyBits(d, s, int32_t(dx), rowLength_, int32_t(w), int32_t(sx));
    } else if (sf == TQxPixelFormat::qx1g && df == TQxPixelFormat::qx24RGB) {
      for (int64_t x = 0; x < w; ++x) {
        const uint8_t v = QxGetRowBit(s, int32_t(sx + x)) ? 255 : 0;
        std::memset(d + 3 * (dx + x), v, 3);
      }
    } else if (sf == df && PixelBytes(sf) > 0) {
      const int64_t pb = PixelBytes(sf);
      std::memmove(d + dx * pb, s + sx * pb, size_t(w * pb));
    } else {
      // Any other pair of formats copies nothing and stops at the first row.
      break;
    }
  }
  AccessMode = sm;
}

// Merges this bitmap's alpha into Dest's alpha by taking the larger value at each pixel, with the
// same clipping as CopyRectTo; it needs 8-bit gray alpha on both sides.
void TQxBitmap::MaxAlphaRectTo(TQxBitmap* Dest, int32_t SrcX, int32_t SrcY, int32_t DstX, int32_t DstY,
                               int32_t AWidth, int32_t AHeight) {
  if (!Dest) return;
  TQxBitmap* sa = GetAlphaChannel();
  TQxBitmap* da = Dest->GetAlphaChannel();
  if (!sa || !da || sa->format_ != TQxPixelFormat::qx8g || da->format_ != TQxPixelFormat::qx8g) return;
  int64_t sx = SrcX, sy = SrcY, dx = DstX, dy = DstY, w = AWidth, h = AHeight;
  if (dx < 0) { sx -= dx; w += dx; dx = 0; }
  if (dy < 0) { sy -= dy; h += dy; dy = 0; }
  if (sx < 0) { dx -= sx; w += sx; sx = 0; }
  if (sy < 0) { dy -= sy; h += sy; sy = 0; }
  w = std::min({w, int64_t(sa->width_) - sx, int64_t(da->width_) - dx});
  h = std::min({h, int64_t(sa->height_) - sy, int64_t(da->height_) - dy});
  if (w <= 0 || h <= 0) return;
  // The source row is buffered, so this also works when Dest is this bitmap and both alpha
  // pointers are the same.
  std::vector<uint8_t> tmp(static_cast<size_t>(w));
  for (int64_t y = 0; y < h; ++y) {
    std::memcpy(tmp.data(), sa->Scanline(int32_t(sy + y)) + sx, size_t(w));
    uint8_t* d = da->Scanline(int32_t(dy + y)) + dx;
    // For example a destination value of 40 and a source value of 200 leave 200.
    for (int64_t x = 0; x < w; ++x) d[x] = std::max(d[x], tmp[size_t(x)]);
  }
  da->Opaque = false;
}

void TQxBitmap::MoveRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t DstX, int32_t DstY,
                         double FillValue, bool FillSource) {
  // Corners are inclusive, so X1 = 10 and X2 = 19 give a width of 10.
  const int64_t w = int64_t(X2) - X1 + 1, h = int64_t(Y2) - Y1 + 1;
  if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX) return;
  // Going through a separate memory bitmap lets the source and destination rectangles overlap.
  TQxBitmap tmp;
  tmp.location_ = TQxLocation::qxMemory;
  tmp.MemoryThreshold = MemoryThreshold;
  if (!tmp.Allocate(int32_t(w), int32_t(h), format_)) return;
  CopyRectTo(&tmp, X1, Y1, 0, 0, int32_t(w), int32_t(h));
  // The fill happens after the pixels are saved and before they are written back, so where the two
  // rectangles overlap the moved pixels win.
  if (FillSource) FillRect(X1, Y1, X2, Y2, FillValue);
  tmp.CopyRectTo(this, 0, 0, DstX, DstY, int32_t(w), int32_t(h));
}

// ---------------------------------------------------------------- filling

void TQxBitmap::Fill(double Value) {
  if (format_ == TQxPixelFormat::qxInvalid || IsEmpty()) return;
  const PixelFill pf(format_, Value);
  const uint8_t mode = AccessMode;
  AccessMode = 2;
  const int32_t h = Height(), w = Width();
  // For byte-sized formats every byte of the row, padding included, is set; for qx1g any nonzero
  // value sets all bits (255).
  if (format_ == TQxPixelFormat::qx1g || format_ == TQxPixelFormat::qx8p || format_ == TQxPixelFormat::qx8g) {
    const uint8_t b = format_ == TQxPixelFormat::qx1g ? (pf.v != 0 ? 255 : 0) : uint8_t(pf.v);
    // Rows held in memory are filled on every core (a new alpha channel is often fresh memory, whose first
    // touch costs more than the fill).
    ParallelBands(0, h, MapsRows() ? INT32_MAX : 64, [&](int32_t First, int32_t Last) {
      for (int32_t y = First; y < Last; ++y) std::memset(Scanline(y), b, size_t(rowLength_));
    });
  } else if (format_ == TQxPixelFormat::qx32RGB) {
    AccessMode = 3;  // the fourth byte of each pixel is kept, so rows are read first
    for (int32_t y = 0; y < h; ++y) pf.Row(Scanline(y), 0, w - 1);
  } else {
    // One template row is encoded once and copied into every row; the padding past the last pixel
    // stays zero.
    std::vector<uint8_t> row(static_cast<size_t>(rowLength_), 0);
    pf.Row(row.data(), 0, w - 1);
    ParallelBands(0, h, MapsRows() ? INT32_MAX : 64, [&](int32_t First, int32_t Last) {
      for (int32_t y = First; y < Last; ++y) std::memcpy(Scanline(y), row.data(), row.size());
    });
  }
  AccessMode = mode;
  // Opaque reflects a fully opaque fill value: nonzero for 1-bit, 255 for 8-bit (for qx8p, the
  // index 255), 65535 for 16-bit, exactly 1.0 for float, and white for colour formats; Fill(254)
  // on qx8g leaves Opaque false.
  switch (format_) {
    case TQxPixelFormat::qx1g:
      Opaque = pf.v != 0;
      break;
    case TQxPixelFormat::qx8p:
    case TQxPixelFormat::qx8g:
      Opaque = pf.v == 255;
      break;
    case TQxPixelFormat::qx16g:
      Opaque = pf.v == 65535;
      break;
    case TQxPixelFormat::qx32f:
      Opaque = Value == 1.0;
      break;
    default:
      Opaque = IsWhite(ColorOf(pf.v));
      break;
  }
}

// Corners are inclusive and clamped to the bitmap, so X1 = −5, X2 = 1000 on a 640-wide bitmap fill
// columns 0..639; Opaque is not changed.
void TQxBitmap::FillRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, double Value) {
  if (format_ == TQxPixelFormat::qxInvalid || IsEmpty()) return;
  X1 = std::max(X1, 0);
  Y1 = std::max(Y1, 0);
  X2 = std::min(X2, Width() - 1);
  Y2 = std::min(Y2, Height() - 1);
  if (Y2 < Y1 || X2 < X1) return;
  const PixelFill pf(format_, Value);
  for (int32_t y = Y1; y <= Y2; ++y) pf.Row(Scanline(y), X1, X2);
}

// ---------------------------------------------------------------- resizing

void TQxBitmap::ChangeWidth(int32_t NewWidth) {
  // Negative widths and the current width are ignored.
  if (NewWidth == width_ || NewWidth < 0) return;
  NoteWrite();  // also where no storage is laid out yet: the size alone changes
  // The alpha channel is resized first, the same way.
  if (alpha_) alpha_->ChangeWidth(NewWidth);
  if (location_ == TQxLocation::qxTBitmap) {
    if (!vclBitmap_) {
      vclBitmap_ = new TBitmap();
      vclBitmapNotOwned_ = false;
    }
    try {
      // A failed resize leaves width_ as it was.
      vclBitmap_->SetSize(NewWidth, vclBitmap_->Height());
    } catch (...) {
      return;
    }
    // The size and row length are read back from the platform bitmap, not taken from NewWidth.
    width_ = vclBitmap_->Width();
    rowLength_ = vclBitmap_->RowBytes();
    BuildRowTable();
    return;
  }
  // Without a format or rows there is nothing to copy, so only the width is recorded.
  if (format_ == TQxPixelFormat::qxInvalid || height_ <= 0) {
    width_ = NewWidth;
    return;
  }
  // The old storage moves into tmp, new storage is allocated, and the rows are copied back from
  // tmp.
  TQxBitmap tmp;
  MoveStorageTo(&tmp);
  Origin = tmp.Origin;
  Allocate(NewWidth, tmp.height_, tmp.format_);
  CopyRowsFrom(&tmp);
  palette_ = tmp.palette_;
  // The alpha channel, already resized above, is taken back from tmp.
  alpha_ = std::move(tmp.alpha_);
  Opaque = false;
}

// Mirrors ChangeWidth for the height.
void TQxBitmap::ChangeHeight(int32_t NewHeight) {
  if (NewHeight == height_ || NewHeight < 0) return;
  NoteWrite();  // also where no storage is laid out yet: the size alone changes
  if (alpha_) alpha_->ChangeHeight(NewHeight);
  if (location_ == TQxLocation::qxTBitmap) {
    if (!vclBitmap_) {
      vclBitmap_ = new TBitmap();
      vclBitmapNotOwned_ = false;
    }
    try {
      vclBitmap_->SetSize(vclBitmap_->Width(), NewHeight);
    } catch (...) {
      return;
    }
    height_ = vclBitmap_->Height();
    rowLength_ = vclBitmap_->RowBytes();
    BuildRowTable();
    return;
  }
  if (format_ == TQxPixelFormat::qxInvalid || width_ <= 0) {
    height_ = NewHeight;
    return;
  }
  TQxBitmap tmp;
  MoveStorageTo(&tmp);
  Origin = tmp.Origin;
  Allocate(tmp.width_, NewHeight, tmp.format_);
  CopyRowsFrom(&tmp);
  palette_ = tmp.palette_;
  alpha_ = std::move(tmp.alpha_);
  Opaque = false;
}

// Returns false, leaving the bitmap unchanged, when it cannot grow in one pass, so the caller can
// fall back to the general path; OffsetX + width and OffsetY + height must fit inside the new
// size.
bool TQxBitmap::GrowCanvasInOnePass(int32_t NewWidth, int32_t NewHeight, int32_t OffsetX, int32_t OffsetY,
                                    double FillValue) {
  const int32_t W = width_, H = height_;
  // Needs whole-byte pixels, a non-empty image and no fragments.
  if (bitsPerPixel_ < 8 || bitsPerPixel_ % 8 != 0 || W < 1 || H < 1 || !fragments_.empty()) return false;
  // A platform bitmap is grown in place only when its depth and size match this object's fields;
  // otherwise only memory storage qualifies.
  const bool platform = location_ == TQxLocation::qxTBitmap && vclBitmap_ &&
                        vclBitmap_->BitsPerPixel() == bitsPerPixel_ && vclBitmap_->Width() == W &&
                        vclBitmap_->Height() == H;
  if (!platform && location_ != TQxLocation::qxMemory) return false;
  // The fill value's bytes, exactly as FillRect writes them.
  TQxBitmap one;
  one.location_ = TQxLocation::qxMemory;
  if (!one.Allocate(1, 1, format_)) return false;
  one.palette_ = palette_;
  one.FillRect(0, 0, 0, 0, FillValue);
  const size_t B = size_t(bitsPerPixel_ / 8);
  std::vector<uint8_t> fill(one.Scanline(0), one.Scanline(0) + B);
  if (platform) {
    try {
      vclBitmap_->GrowTo(NewWidth, NewHeight, OffsetX, OffsetY, fill.data());
    } catch (...) {
      return false;
    }
    width_ = vclBitmap_->Width();
    height_ = vclBitmap_->Height();
    rowLength_ = vclBitmap_->RowBytes();
    BuildRowTable();
    return true;
  }
  TQxBitmap old;
  MoveStorageTo(&old);
  Origin = old.Origin;
  // If allocation fails, the old storage is moved back, so nothing is lost.
  if (!Allocate(NewWidth, NewHeight, old.format_)) {
    old.MoveStorageTo(this);
    return false;
  }
  palette_ = old.palette_;
  alpha_ = std::move(old.alpha_);
  std::vector<uint8_t> fillRow(size_t(NewWidth) * B);
  for (int32_t x = 0; x < NewWidth; ++x) std::memcpy(fillRow.data() + size_t(x) * B, fill.data(), B);
  // For example B = 3, OffsetX = 10 and W = 100 give 30 fill bytes, then 300 old bytes, then fill
  // up to NewWidth * 3.
  const size_t left = size_t(OffsetX) * B, mid = size_t(W) * B;
  for (int32_t y = 0; y < NewHeight; ++y) {
    uint8_t* row = Scanline(y);
    const int32_t oy = y - OffsetY;
    // Rows above or below the old image are all fill.
    if (oy < 0 || oy >= H) {
      std::memcpy(row, fillRow.data(), fillRow.size());
      continue;
    }
    std::memcpy(row, fillRow.data(), left);
    std::memcpy(row + left, old.Scanline(oy), mid);
    std::memcpy(row + left + mid, fillRow.data(), fillRow.size() - left - mid);
  }
  Opaque = false;
  return true;
}

void TQxBitmap::ResizeCanvas(int32_t NewWidth, int32_t NewHeight, double FillValue, int32_t AlphaFill,
                             int32_t HorizAlign, int32_t VertAlign) {
  // Alignment 0 is left or top, 1 centre, 2 right or bottom; any other value counts as 0.
  if (HorizAlign < 0 || HorizAlign > 2) HorizAlign = 0;
  if (VertAlign < 0 || VertAlign > 2) VertAlign = 0;
  const int32_t W = Width(), H = Height();
  // The one-pass path is taken only when neither side shrinks and at least one grows.
  if (NewWidth >= W && NewHeight >= H && (NewWidth > W || NewHeight > H)) {
    // Growing: every new pixel is written once, the old ones copied once.
    const int32_t ox = HorizAlign == 1 ? (NewWidth - W) / 2 : HorizAlign == 2 ? NewWidth - W : 0;
    const int32_t oy = VertAlign == 1 ? (NewHeight - H) / 2 : VertAlign == 2 ? NewHeight - H : 0;
    // The alpha is held aside so the one-pass grow of the pixels leaves it alone; it is then grown
    // on its own with AlphaFill.
    std::unique_ptr<TQxBitmap> a = std::move(alpha_);
    const bool done = GrowCanvasInOnePass(NewWidth, NewHeight, ox, oy, FillValue);
    alpha_ = std::move(a);
    if (done) {
      // If the alpha cannot grow in one pass, it falls back to the general path.
      if (alpha_ && !alpha_->GrowCanvasInOnePass(NewWidth, NewHeight, ox, oy, AlphaFill))
        alpha_->ResizeCanvas(NewWidth, NewHeight, AlphaFill, 0, HorizAlign, VertAlign);
      return;
    }
  }
  // Before cropping, the part to keep is moved to the top-left corner; for example W = 100,
  // NewWidth = 60, centred, moves columns 20..79 to column 0.
  auto shrink = [&](TQxBitmap* b, double v) {
    if (NewWidth < W && HorizAlign != 0) {
      const int32_t x1 = HorizAlign == 1 ? (W - NewWidth) / 2 : W - NewWidth;
      b->MoveRect(x1, 0, x1 + NewWidth - 1, H - 1, 0, 0, v, true);
    }
    if (NewHeight < H && VertAlign != 0) {
      const int32_t y1 = VertAlign == 1 ? (H - NewHeight) / 2 : H - NewHeight;
      b->MoveRect(0, y1, W - 1, y1 + NewHeight - 1, 0, 0, v, true);
    }
  };
  // After enlarging, the new area is filled and the old image moved to its aligned place, with the
  // cells it leaves behind filled; for example W = 100, NewWidth = 140, right-aligned, moves it to
  // x = 40.
  auto grow = [&](TQxBitmap* b, double v) {
    if (W < NewWidth) {
      b->FillRect(W, 0, NewWidth - 1, NewHeight - 1, v);
      if (HorizAlign == 1)
        b->MoveRect(0, 0, W - 1, H - 1, (NewWidth - W) / 2, 0, v, true);
      else if (HorizAlign == 2)
        b->MoveRect(0, 0, W - 1, H - 1, NewWidth - W, 0, v, true);
    }
    if (H < NewHeight) {
      b->FillRect(0, H, NewWidth - 1, NewHeight - 1, v);
      if (VertAlign == 1)
        b->MoveRect(0, 0, NewWidth - 1, H - 1, 0, (NewHeight - H) / 2, v, true);
      else if (VertAlign == 2)
        b->MoveRect(0, 0, NewWidth - 1, H - 1, 0, NewHeight - H, v, true);
    }
  };
  // Shrinking must come before ChangeWidth/ChangeHeight cut the bitmap, and growing after they
  // enlarge it.
  shrink(this, FillValue);
  if (alpha_) shrink(alpha_.get(), AlphaFill);
  ChangeWidth(NewWidth);
  ChangeHeight(NewHeight);
  grow(this, FillValue);
  if (alpha_) grow(alpha_.get(), AlphaFill);
}

// ---------------------------------------------------------------- tests

bool TQxBitmap::IsGrayScale() {
  const int32_t w = Width(), h = Height();
  switch (format_) {
    case TQxPixelFormat::qx8p:
      // For qx8p only the palette is checked, including entries no pixel uses.
      for (const TQxRGB& c : palette_)
        if (c.r != c.g || c.g != c.b) return false;
      return true;
    case TQxPixelFormat::qx24RGB:
    case TQxPixelFormat::qx32RGB: {
      const int32_t step = format_ == TQxPixelFormat::qx24RGB ? 3 : 4;
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* p = ScanlineToRead(y);
        // A row of one colour is gray when its first pixel is.
        const int32_t n = step == 3 && QxRow24Uniform(p, w) ? std::min(w, 1) : w;
        for (int32_t x = 0; x < n; ++x, p += step)
          if (p[0] != p[1] || p[1] != p[2]) return false;
      }
      return true;
    }
    // The 16-bit channels are compared at full precision.
    case TQxPixelFormat::qxRGB48:
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* p = Scanline(y);
        for (int32_t x = 0; x < w; ++x, p += 6) {
          TQxRGB48 c;
          std::memcpy(&c, p, 6);
          if (c.r != c.g || c.g != c.b) return false;
        }
      }
      return true;
    // Every other format counts as gray.
    default:
      return true;
  }
}

bool TQxBitmap::IsAllZero() {
  // Only the bytes that hold pixels are checked, not row padding, but for 1-bit the spare bits of
  // the last byte count; for example width 10 checks 2 bytes. An empty bitmap gives true.
  const int64_t bytes = (int64_t(Width()) * bitsPerPixel_ + 7) / 8;
  const int32_t h = Height();
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* p = ScanlineToRead(y);
    for (int64_t i = 0; i < bytes; ++i)
      if (p[i]) return false;
  }
  return true;
}
