// The legacy storage of TQxBitmap in a platform TBitmap, and the copies and drawing that involve one.
#include <algorithm>
#include <cstring>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/bitmap_watch.h"
#include "platform/base/system.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/change_defer.h"

namespace {

// pfCustom marks formats the platform bitmap cannot hold; qx16g maps to 8-bit because
// AllocateTBitmap keeps it as 8-bit gray.
TPixelFormat VclFormatOf(TQxPixelFormat F) {
  switch (F) {
    case TQxPixelFormat::qx1g:
      return TPixelFormat::pf1bit;
    case TQxPixelFormat::qx8p:
    case TQxPixelFormat::qx8g:
    case TQxPixelFormat::qx16g:
      return TPixelFormat::pf8bit;
    case TQxPixelFormat::qx24RGB:
      return TPixelFormat::pf24bit;
    case TQxPixelFormat::qx32RGB:
      return TPixelFormat::pf32bit;
    default:
      return TPixelFormat::pfCustom;
  }
}

// Entry i is gray level i, for i = 0..255.
void SetGrayColorTable(TBitmap* B) {
  std::vector<TRGBQuad> t(256);
  for (int i = 0; i < 256; ++i) t[size_t(i)] = TRGBQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
  B->SetColorTable(t);
}

// Only an exact 256-entry identity ramp counts, which SyncFromTBitmap uses to tell qx8g from qx8p.
bool IsGrayColorTable(const std::vector<TRGBQuad>& t) {
  if (t.size() != 256) return false;
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i].rgbRed != i || t[i].rgbGreen != i || t[i].rgbBlue != i) return false;
  return true;
}

}  // namespace

void TQxBitmap::FreeVclBitmap() {
  // Only an owned platform bitmap is disposed; one that is not owned is just dropped.
  TBitmap* const going = vclBitmapNotOwned_ ? nullptr : vclBitmap_;
  vclBitmap_ = nullptr;
  // A handler of it told late may still run on another thread: it goes when that handler returns.
  TBitmapChangesHeld::Dispose(going);
  ForgetLaidLayout();
  // The cached row pointers point into the released storage.
  vclRowTable_.clear();
}

// The bitmap stays attached but is marked not owned, so ownership passes to the caller; returns
// null when there is nothing owned to give.
TBitmap* TQxBitmap::ReleaseHeldTBitmap() {
  if (location_ != TQxLocation::qxTBitmap || !vclBitmap_ || vclBitmapNotOwned_) return nullptr;
  vclBitmapNotOwned_ = true;
  return vclBitmap_;
}

// Takes ownership back, reversing ReleaseHeldTBitmap.
void TQxBitmap::AdoptHeldTBitmap() {
  if (location_ == TQxLocation::qxTBitmap && vclBitmap_) vclBitmapNotOwned_ = false;
}

// Caches one ScanLine pointer per row; every resize or reallocation of the platform bitmap must
// call this again.
void TQxBitmap::BuildRowTable() {
  // The platform bitmap's rows were made anew or moved (resized in place, too): new storage, a write.
  NoteWrite();
  TQxBitmapWatch::StorageReplaced(this);
  vclRowTable_.clear();
  if (!vclBitmap_) return;
  const int32_t h = vclBitmap_->Height();
  vclRowTable_.resize(size_t(std::max(h, 0)));
  for (int32_t y = 0; y < h; ++y) vclRowTable_[size_t(y)] = static_cast<uint8_t*>(vclBitmap_->ScanLine(y));
}

bool TQxBitmap::AllocateTBitmap(uint64_t Size, bool Initialise) {
  const int64_t phys = PhysicalMemory(false);
  // Sizes above physical memory are refused; a non-positive reading skips the check.
  if (phys > 0 && Size > uint64_t(phys)) return false;
  if (VclFormatOf(format_) == TPixelFormat::pfCustom) return false;  // no platform layout for it
  // 16-bit gray is held as 8-bit gray, and gray16Held_ records that.
  if (format_ == TQxPixelFormat::qx16g) {
    SetFormatFields(TQxPixelFormat::qx8g);
    gray16Held_ = true;
  }
  ForgetLaidLayout();
  try {
    if (!vclBitmap_) {
      vclBitmap_ = new TBitmap();
      vclBitmapNotOwned_ = false;
    }
    if (Initialise) {
      vclBitmap_->SetSize(1, 1);
      vclBitmap_->SetPixelFormat(TPixelFormat::pfDevice);
      vclBitmap_->SetPixelFormat(VclFormatOf(format_));
      vclBitmap_->SetSize(width_, height_);
    } else {
      vclBitmap_->SetSizeUninitialised(width_, height_, VclFormatOf(format_));
    }
    // 8-bit gray needs the identity table, so SyncFromTBitmap reads it back as qx8g.
    if (format_ == TQxPixelFormat::qx8g) SetGrayColorTable(vclBitmap_);
    rowLength_ = vclBitmap_->RowBytes();
    BuildRowTable();
  } catch (...) {
    return false;
  }
  // The palette, if any, is written only after the storage exists.
  UpdateVclPalette();
  return true;
}

void TQxBitmap::AttachTBitmap(TBitmap* Bitmap, bool FreeOld) {
  const TBitmapChangesHeld changes;
  const std::lock_guard<std::recursive_mutex> shape(shapeLock_);
  ForgetLaidLayout();
  if (FreeOld) FreeImage(true);
  if (!Bitmap) return;
  table_.reset();
  TQxPixelFormat f;
  switch (Bitmap->PixelFormat()) {
    case TPixelFormat::pf1bit:
      f = TQxPixelFormat::qx1g;
      break;
    case TPixelFormat::pf24bit:
      f = TQxPixelFormat::qx24RGB;
      break;
    case TPixelFormat::pf32bit:
      f = TQxPixelFormat::qx32RGB;
      break;
    // Other layouts, including 8-bit, are converted to 24-bit in the caller's bitmap itself.
    default:
      // Rows of other platform layouts would not match any format of ours.
      Bitmap->SetPixelFormat(TPixelFormat::pf24bit);
      f = TQxPixelFormat::qx24RGB;
      break;
  }
  // Re-attaching the same bitmap with an unchanged shape returns here, after FreeOld has run.
  if (Bitmap == vclBitmap_ && location_ == TQxLocation::qxTBitmap && Bitmap->Width() == width_ &&
      Bitmap->Height() == height_ && f == format_)
    return;
  NoteWrite();
  // Attaching the platform bitmap this one already holds keeps it owned as before, so that it is freed.
  if (vclBitmap_ != Bitmap) {
    FreeVclBitmap();
    // A bitmap attached from outside is not owned, so the caller keeps it.
    vclBitmapNotOwned_ = true;
  }
  vclBitmap_ = Bitmap;
  location_ = TQxLocation::qxTBitmap;
  width_ = Bitmap->Width();
  height_ = Bitmap->Height();
  SetFormatFields(f);
  rowLength_ = Bitmap->RowBytes();
  BuildRowTable();
}

// Moves the storage to the platform bitmap and applies the origin flip; it counts as a write
// because the caller may draw on it.
TBitmap* TQxBitmap::GetTBitmap() {
  NoteWrite();
  SetLocation(TQxLocation::qxTBitmap);
  ApplyOriginTransform();
  return vclBitmap_;
}

TCanvas* TQxBitmap::GetCanvas() {
  NoteWrite();
  // Only memory and file storage are moved; other locations are left as they are.
  if (location_ == TQxLocation::qxMemory || location_ == TQxLocation::qxFile) SetLocation(TQxLocation::qxTBitmap);
  ApplyOriginTransform();
  return vclBitmap_ ? vclBitmap_->Canvas() : nullptr;
}

// With Origin 1 the rows are read top-down through Scanline, so the canvas is flipped to match.
void TQxBitmap::ApplyOriginTransform() {
  if (vclBitmap_) vclBitmap_->Canvas()->SetVerticalFlip(Origin == 1);
}

void TQxBitmap::SyncFromTBitmap() {
  // A format put right below tells the platform bitmap's handler once the lock is let go.
  const TBitmapChangesHeld changes;
  const std::lock_guard<std::recursive_mutex> shape(shapeLock_);
  if (location_ != TQxLocation::qxTBitmap || !vclBitmap_) return;
  // Read first: a change from here on moves it past what is stored below, and the next read looks again.
  const uint64_t epoch = BitmapLayoutEpoch();
  TQxPixelFormat f;
  switch (vclBitmap_->PixelFormat()) {
    case TPixelFormat::pf1bit:
      f = TQxPixelFormat::qx1g;
      break;
    case TPixelFormat::pf8bit:
      // An alpha channel is always gray; any other 8-bit bitmap is gray only with the identity
      // table.
      f = (isAlphaChannel_ || IsGrayColorTable(vclBitmap_->ColorTable())) ? TQxPixelFormat::qx8g
                                                                           : TQxPixelFormat::qx8p;
      break;
    case TPixelFormat::pf32bit:
      f = TQxPixelFormat::qx32RGB;
      break;
    default:
      f = TQxPixelFormat::qx24RGB;
      break;
  }
  // Any other non-empty layout is converted to 24-bit, matching the qx24RGB chosen above.
  if (vclBitmap_->PixelFormat() != TPixelFormat::pf1bit && vclBitmap_->PixelFormat() != TPixelFormat::pf8bit &&
      vclBitmap_->PixelFormat() != TPixelFormat::pf24bit && vclBitmap_->PixelFormat() != TPixelFormat::pf32bit &&
      !vclBitmap_->Empty())
    vclBitmap_->SetPixelFormat(TPixelFormat::pf24bit);  // keep rows and format in step
  if (vclBitmap_->Width() != width_ || vclBitmap_->Height() != height_ || f != format_) {
    NoteWrite();
    width_ = vclBitmap_->Width();
    height_ = vclBitmap_->Height();
    SetFormatFields(f);
    rowLength_ = vclBitmap_->RowBytes();
    // A mismatched alpha channel is reallocated at the new size.
    if (alpha_ && (alpha_->width_ != width_ || alpha_->height_ != height_))
      alpha_->Allocate(width_, height_, TQxPixelFormat::qx8g);
    BuildRowTable();
  }
  // Catches rows that moved without a size or format change, by comparing the first row pointer.
  if (height_ > 0 && (vclRowTable_.empty() || vclRowTable_[0] != vclBitmap_->ScanLine(0))) {
    NoteWrite();
    BuildRowTable();
  }
  if (format_ == TQxPixelFormat::qx8p) {
    const auto& t = vclBitmap_->ColorTable();
    std::vector<TQxRGB> p(256, TQxRGB{0, 0, 0});
    for (size_t i = 0; i < t.size() && i < 256; ++i) p[i] = TQxRGB{t[i].rgbBlue, t[i].rgbGreen, t[i].rgbRed};
    // The palette is replaced, and a write noted, only when it actually differs.
    if (p.size() != palette_.size() ||
        !std::equal(p.begin(), p.end(), palette_.begin(), [](const TQxRGB& A, const TQxRGB& B) {
          return A.r == B.r && A.g == B.g && A.b == B.b;
        })) {
      NoteWrite();
      palette_ = std::move(p);
    }
  }
  laidEpoch_.store(epoch, std::memory_order_release);
}

void TQxBitmap::UpdateVclPalette() {
  // The table is written only for 1-, 4- and 8-bit layouts and a non-empty palette.
  if (location_ != TQxLocation::qxTBitmap || !vclBitmap_ || palette_.empty()) return;
  if (vclBitmap_->PixelFormat() != TPixelFormat::pf8bit && vclBitmap_->PixelFormat() != TPixelFormat::pf1bit &&
      vclBitmap_->PixelFormat() != TPixelFormat::pf4bit)
    return;
  std::vector<TRGBQuad> t(palette_.size());
  for (size_t i = 0; i < palette_.size(); ++i) t[i] = TRGBQuad{palette_[i].b, palette_[i].g, palette_[i].r, 0};
  vclBitmap_->SetColorTable(t);
}

void TQxBitmap::CopyFromTBitmap(TBitmap* Bitmap) {
  if (!Bitmap) return;
  if (location_ == TQxLocation::qxTBitmap) {
    const TPixelFormat pf = Bitmap->PixelFormat();
    // Layouts other than 1-, 24- and 32-bit are converted to 24-bit in the caller's bitmap.
    if (pf != TPixelFormat::pf1bit && pf != TPixelFormat::pf24bit && pf != TPixelFormat::pf32bit)
      Bitmap->SetPixelFormat(TPixelFormat::pf24bit);
    if (!vclBitmap_ || vclBitmapNotOwned_) {
      if (!vclBitmap_) vclBitmap_ = new TBitmap();
    }
    vclBitmap_->Assign(*Bitmap);
    alpha_.reset();
    // The −1 width never matches, so SyncFromTBitmap always re-reads the size, format and rows.
    width_ = -1;  // force the fields to be taken from the copy
    SyncFromTBitmap();
    Opaque = false;
    return;
  }
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  const std::vector<TRGBQuad>& table = Bitmap->ColorTable();
  auto paletteEntries = [&](int count) {
    std::vector<TQxRGB> p(256, TQxRGB{0, 0, 0});
    for (int i = 0; i < count && size_t(i) < table.size(); ++i)
      p[size_t(i)] = TQxRGB{table[size_t(i)].rgbBlue, table[size_t(i)].rgbGreen, table[size_t(i)].rgbRed};
    return p;
  };
  switch (Bitmap->PixelFormat()) {
    case TPixelFormat::pf1bit: {
      // A 1-bit bitmap with fewer than two colours, or black then white, is copied as-is; any
      // other becomes qx8p with one index per pixel.
      const bool mono = table.size() < 2 || (table[0] == TRGBQuad{0, 0, 0, 0} &&
                                              table[1].rgbRed == 255 && table[1].rgbGreen == 255 &&
                                              table[1].rgbBlue == 255);
      if (mono) {
        if (!Allocate(w, h, TQxPixelFormat::qx1g)) return;
        const size_t len = size_t(std::min<int32_t>(rowLength_, Bitmap->RowBytes()));
        for (int32_t y = 0; y < h; ++y) std::memcpy(Scanline(y), Bitmap->ScanLine(y), len);
      } else {
        if (!Allocate(w, h, TQxPixelFormat::qx8p)) return;
        palette_ = paletteEntries(2);
        for (int32_t y = 0; y < h; ++y) {
          const uint8_t* s = static_cast<const uint8_t*>(Bitmap->ScanLine(y));
          uint8_t* d = Scanline(y);
          // The most significant bit comes first: x = 10 reads bit mask 0x20 of byte 1.
          for (int32_t x = 0; x < w; ++x) d[x] = (s[x >> 3] & (0x80 >> (x & 7))) ? 1 : 0;
        }
      }
      break;
    }
    case TPixelFormat::pf4bit: {
      if (!Allocate(w, h, TQxPixelFormat::qx8p)) return;
      palette_ = paletteEntries(16);
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = static_cast<const uint8_t*>(Bitmap->ScanLine(y));
        uint8_t* d = Scanline(y);
        // The high nibble comes first: x = 3 reads the low nibble of byte 1.
        for (int32_t x = 0; x < w; ++x) d[x] = (x & 1) ? (s[x >> 1] & 15) : (s[x >> 1] >> 4);
      }
      break;
    }
    case TPixelFormat::pf8bit: {
      if (!Allocate(w, h, TQxPixelFormat::qx8p)) return;
      palette_ = paletteEntries(256);
      for (int32_t y = 0; y < h; ++y) std::memcpy(Scanline(y), Bitmap->ScanLine(y), size_t(w));
      break;
    }
    case TPixelFormat::pf15bit:
    case TPixelFormat::pf16bit: {
      const bool is16 = Bitmap->PixelFormat() == TPixelFormat::pf16bit;
      if (!Allocate(w, h, TQxPixelFormat::qx24RGB)) return;
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = static_cast<const uint8_t*>(Bitmap->ScanLine(y));
        uint8_t* d = Scanline(y);
        for (int32_t x = 0; x < w; ++x) {
          // Pixels are little-endian 16-bit values; in 5-6-5 the value 0xFFFF gives 248, 252, 248,
          // as the low bits stay zero.
          const uint32_t v = uint32_t(s[2 * x]) | uint32_t(s[2 * x + 1]) << 8;
          if (is16) {
            d[3 * x + 2] = uint8_t((v >> 11) << 3);
            d[3 * x + 1] = uint8_t(((v >> 5) & 63) << 2);
          } else {
            d[3 * x + 2] = uint8_t(((v >> 10) & 31) << 3);
            d[3 * x + 1] = uint8_t(((v >> 5) & 31) << 3);
          }
          d[3 * x] = uint8_t((v & 31) << 3);
        }
      }
      break;
    }
    case TPixelFormat::pf24bit:
    case TPixelFormat::pf32bit: {
      const bool is32 = Bitmap->PixelFormat() == TPixelFormat::pf32bit;
      if (!Allocate(w, h, is32 ? TQxPixelFormat::qx32RGB : TQxPixelFormat::qx24RGB)) return;
      // Only the shorter row length is copied, so differing padding is safe.
      const size_t len = size_t(std::min<int32_t>(rowLength_, Bitmap->RowBytes()));
      for (int32_t y = 0; y < h; ++y) std::memcpy(Scanline(y), Bitmap->ScanLine(y), len);
      break;
    }
    default:
      // Other layouts leave the bitmap unchanged.
      return;
  }
  Opaque = false;
}

void TQxBitmap::DrawScaledToTBitmapEx(TBitmap* Bitmap, std::vector<uint8_t*>& DestRows, std::vector<int32_t>& XTable,
                                      std::vector<int32_t>& YTable, const TRect* Clip, int32_t DstX, int32_t DstY,
                                      int32_t DstW, int32_t DstH, int32_t SrcX, int32_t SrcY, int32_t SrcW,
                                      int32_t SrcH, bool EnableAlpha, bool ReuseRows, int32_t Transparency,
                                      TResampleFilter Filter, bool FreeTables, TQxBlendOperation BlendOp) {
  // Only 24-bit targets are drawn on; others are ignored.
  if (!Bitmap || Bitmap->PixelFormat() != TPixelFormat::pf24bit) return;
  TQxBitmap dest;
  // The target is wrapped without ownership, so the temporary does not free it.
  dest.AttachTBitmap(Bitmap, false);
  DrawScaledEx(&dest, DestRows, XTable, YTable, Clip, DstX, DstY, DstW, DstH, SrcX, SrcY, SrcW, SrcH, EnableAlpha,
               ReuseRows, Transparency, Filter, FreeTables, BlendOp);
  // Tells the platform bitmap its pixels changed.
  Bitmap->Modified();
}

// Uses fresh tables, no clip, alpha enabled, no row reuse, and frees the tables afterwards.
void TQxBitmap::DrawScaledToTBitmap(TBitmap* Bitmap, int32_t DstX, int32_t DstY, int32_t DstW, int32_t DstH,
                                    int32_t SrcX, int32_t SrcY, int32_t SrcW, int32_t SrcH, int32_t Transparency,
                                    TResampleFilter Filter, TQxBlendOperation BlendOp) {
  std::vector<uint8_t*> rows;
  std::vector<int32_t> xt, yt;
  DrawScaledToTBitmapEx(Bitmap, rows, xt, yt, nullptr, DstX, DstY, DstW, DstH, SrcX, SrcY, SrcW, SrcH, true, false,
                        Transparency, Filter, true, BlendOp);
}
