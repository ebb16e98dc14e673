#include "imaging/codecs/gif.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "imaging/codecs/codecs.h"
#include "imaging/codecs/lzw.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/mask.h"
#include "imaging/foundation/qx_streams.h"
#include "imaging/foundation/services.h"
#include "imaging/foundation/view_base.h"
#include "imaging/io/io_init.h"
#include "imaging/io/params.h"
#include "imaging/foundation/kernels/color_ops.h"
#include "imaging/foundation/kernels/quantizer.h"
#include "platform/base/codepage.h"
#include "platform/base/exceptions.h"
#include "platform/base/replace_file.h"
#include "platform/base/streams.h"

namespace {

// What one coded byte can become: a code is at most 12 bits and its string at most 4096 pixels (the table
// has 4096 entries and each is one pixel longer than the one it grows from), so a byte codes below
// 4096 * 8 / 12 = 2731 pixels, reached by a single-colour run whose table is never cleared. A frame larger
// than this many pixels per byte of its coded data cannot be filled and is not allocated.
constexpr int64_t kMaxPixelsPerByte = 3072;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void Put16(std::vector<uint8_t>& v, int32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}

int64_t Remaining(TStream& S) {
  if (!S.SizeKnown()) return INT64_MAX;
  return std::max<int64_t>(0, S.Size() - S.Position());
}

// Moves over Count bytes; false when the stream ends first (left at its end).
bool Skip(TStream& S, int64_t Count) {
  if (Count <= 0) return true;
  if (Remaining(S) < Count) {
    if (S.SizeKnown()) S.SetPosition(S.Size());
    return false;
  }
  S.Seek(Count, TSeekOrigin::soCurrent);
  return true;
}

// Moves over data sub-blocks up to and including the zero-length one; false when the stream ends first.
bool SkipSubBlocks(TStream& S) {
  for (;;) {
    uint8_t n = 0;
    if (S.Read(&n, 1) != 1) return false;
    if (n == 0) return true;
    if (!Skip(S, n)) return false;
  }
}

// The bytes of the coded data at S's position (its code size and sub-blocks, as far as the stream holds
// them); S is left where it was.
int64_t DataBytesAhead(TStream& S) {
  const int64_t at = S.Position();
  int64_t n = 0;
  uint8_t b = 0;
  if (S.Read(&b, 1) == 1) {
    n = 1;
    while (S.Read(&b, 1) == 1) {
      ++n;
      if (b == 0) break;
      n += std::min<int64_t>(b, Remaining(S));
      if (!Skip(S, b)) break;
    }
  }
  S.SetPosition(at);
  return n;
}

// A colour table as stored (red, green, blue) into 256 entries, zero past the file's.
bool ReadTable(TStream& S, int32_t Bits, TQxRGB* Table) {
  const int32_t n = 1 << Bits;
  uint8_t raw[768];
  if (S.Read(raw, 3 * n) != 3 * n) return false;
  std::fill(Table, Table + 256, TQxRGB{0, 0, 0});
  for (int32_t i = 0; i < n; ++i) Table[i] = TQxRGB{raw[3 * i + 2], raw[3 * i + 1], raw[3 * i]};
  return true;
}

struct TGifControl {
  uint8_t Packed = 0;
  uint16_t Delay = 0;
  uint8_t TransIndex = 0;
};

void ReadControl(TStream& S, TGifControl& C) {
  C = TGifControl{};
  uint8_t size = 0;
  if (S.Read(&size, 1) != 1) return;
  uint8_t d[255] = {};
  const int64_t got = S.Read(d, size);
  if (got >= 4) {
    C.Packed = d[0];
    C.Delay = U16(d + 1);
    C.TransIndex = d[3];
  }
  if (got == size) SkipSubBlocks(S);
}

void ReadComments(TStream& S, TIOParamsVals& P) {
  for (;;) {
    uint8_t n = 0;
    if (S.Read(&n, 1) != 1 || n == 0) return;
    char text[255];
    const int64_t got = S.Read(text, n);
    const size_t len = strnlen(text, static_cast<size_t>(std::max<int64_t>(got, 0)));
    if (len > 0) P.GifComments.push_back(CodePageToUtf8(std::string_view(text, len)));
    if (got < n) return;
  }
}

class TGifReader {
 public:
  TGifReader(TStream& S, TQxBitmap* B, int32_t& Frames, TIOParamsVals& P, TQxProgressInfo& Pr, bool ParamsOnly,
             TQxMask*& Mask, bool NoMask, bool ToAlpha = false, TQxGifFrameIndexes* Indexes = nullptr)
      : S_(S), B_(B), frames_(Frames), P_(P), Pr_(Pr), paramsOnly_(ParamsOnly), mask_(Mask), noMask_(NoMask),
        toAlpha_(ToAlpha), indexes_(Indexes) {}

  // The stream the caller handed over (S may be a read-ahead over it): a record is only resumed on it.
  void SetIdentity(const void* Stream) { identity_ = Stream; }

  void Run() {
    frames_ = 0;
    // The caller's record says where the frame asked for starts: the blocks before it are not walked again,
    // nor the header read again. A record of another stream, or of this one since changed (its size or the
    // bytes about that point), is not trusted: the file is walked from the start.
    const int64_t size = S_.SizeKnown() ? S_.Size() : -1;
    bool resume = indexes_ && P_.GifImageIndex >= 0 && indexes_->NextFrame == P_.GifImageIndex &&
                  indexes_->NextAt >= 0 && indexes_->Frames > P_.GifImageIndex && indexes_->Stream == identity_ &&
                  indexes_->StreamSize == size;
    if (resume) {
      const int64_t here = S_.Position();
      resume = BytesAbout(indexes_->NextAt) == indexes_->NextCheck;
      S_.SetPosition(here);
    }
    const int32_t knownFrames = resume ? indexes_->Frames : -1;
    const int64_t resumeAt = resume ? indexes_->NextAt : -1;
    if (indexes_) indexes_->NextAt = -1, indexes_->NextFrame = -1, indexes_->Frames = -1;
    int64_t passed = -1;  // where the blocks after the frame asked for start
    Pr_.Report(0);
    if (Pr_.Aborting()) return;
    uint8_t h[13];
    if (resume)
      std::memcpy(h, indexes_->Head, 13);
    else if (S_.Read(h, 13) != 13 || std::memcmp(h, "GIF", 3) != 0)
      return Fail();
    P_.GifVersion.assign(reinterpret_cast<const char*>(h), 6);
    P_.GifWinWidth = U16(h + 6);
    P_.GifWinHeight = U16(h + 8);
    P_.GifRatio = h[12];
    P_.SetDpiX(QxDefaultDpiX);
    P_.SetDpiY(QxDefaultDpiY);
    P_.SamplesPerPixel = 1;
    // The I/O component reads a file once per frame up to the wanted one: comments must not pile up. A
    // resumed read keeps those the first read collected from the whole file.
    if (!resume) P_.GifComments.clear();
    // A file without a global table has no background colour of its own: not the previous file's either.
    P_.GifBackground = TQxRGB{0, 0, 0};
    if (h[10] & 0x80) {
      globalBits_ = (h[10] & 7) + 1;
      if (resume)
        std::copy(indexes_->Global, indexes_->Global + 256, global_);
      else if (!ReadTable(S_, globalBits_, global_))
        return Finish(true);
      P_.GifBackground = global_[h[11]];
      if (!resume && Remaining(S_) == 0) Fail();
    }
    if (resume && !failed_) {
      S_.SetPosition(resumeAt);
      frames_ = P_.GifImageIndex;
    }
    bool found = false;
    std::vector<uint32_t> sizes;
    std::vector<int64_t> sizesData;
    const bool sizing = indexes_ && !resume;
    while (!failed_ && !Pr_.Aborting()) {
      uint8_t b = 0;
      if (S_.Read(&b, 1) != 1 || b == 0x3B) break;
      if (b == 0x21) {
        uint8_t label = 0;
        if (S_.Read(&label, 1) != 1) break;
        if (label == 0xF9 && frames_ == P_.GifImageIndex)
          ReadControl(S_, control_);
        else if (label == 0xFE && !resume)
          ReadComments(S_, P_);
        else
          SkipSubBlocks(S_);
      } else if (b == 0x2C) {
        uint8_t d[9];
        if (S_.Read(d, 9) != 9) break;
        if (sizing) sizes.push_back(uint32_t(U16(d + 4)) | uint32_t(U16(d + 6)) << 16);
        if (frames_ == P_.GifImageIndex) {
          found = true;
          const bool read = Frame(d);
          if (sizing) sizesData.push_back(frameData_);
          if (!read) break;
          passed = S_.Position();
          if (resume) {
            // The rest of the file was walked by the first read.
            frames_ = knownFrames;
            break;
          }
        } else {
          const int64_t local = (d[8] & 0x80) ? 3 << ((d[8] & 7) + 1) : 0;
          int64_t data = 0;
          if (Skip(S_, local)) {
            const int64_t at = S_.Position();
            if (Skip(S_, 1)) SkipSubBlocks(S_);
            data = S_.Position() - at;
            allData_ += data;
          }
          if (sizing) sizesData.push_back(data);
        }
        ++frames_;
      }
    }
    // A frame that is not in the file cannot be loaded; a lone frame without pixels is no picture either.
    if (found && emptyFrame_ && frames_ == 1 && !paramsOnly_ && !failed_) {
      P_.ReadError = "The GIF file's only image is empty (its width or height is 0)";
      return Finish(true);
    }
    Finish(!found && !paramsOnly_);
    if (sizing) {
      indexes_->AllDataBytes = allData_;
      indexes_->Sizes = std::move(sizes);
      indexes_->SizesData = std::move(sizesData);
    }
    if (indexes_ && passed >= 0 && !failed_ && !Pr_.Aborting()) {
      indexes_->NextAt = passed;
      indexes_->NextFrame = P_.GifImageIndex + 1;
      indexes_->Frames = frames_;
      indexes_->Stream = identity_;
      indexes_->StreamSize = size;
      indexes_->NextCheck = BytesAbout(passed);
      std::memcpy(indexes_->Head, h, 13);
      std::copy(global_, global_ + 256, indexes_->Global);
    }
  }

 private:
  // A digest of the bytes from 32 before At to 32 after it (as far as the stream holds them); S is left
  // past them.
  uint64_t BytesAbout(int64_t At) {
    const int64_t from = std::max<int64_t>(0, At - 32);
    S_.SetPosition(from);
    uint8_t b[64];
    const int64_t got = S_.Read(b, At + 32 - from);
    uint64_t d = 1469598103934665603ull ^ uint64_t(std::max<int64_t>(got, 0));
    for (int64_t i = 0; i < got; ++i) d = (d ^ b[i]) * 1099511628211ull;
    return d;
  }

  void Fail() {
    failed_ = true;
    Pr_.Abort();
  }

  void Finish(bool Failed) {
    if (Failed) Fail();
    P_.SetImageCount(frames_);
    if (!failed_ && !Pr_.Aborting()) Pr_.Report(100);
  }

  // False ends the walk (the frame could not be read).
  bool Frame(const uint8_t* d) {
    frameData_ = 0;
    Pr_.Report(30);
    if (Pr_.Aborting()) return false;
    TQxRGB local[256];
    int32_t bits = 0;
    const TQxRGB* table = nullptr;
    if (d[8] & 0x80) {
      bits = (d[8] & 7) + 1;
      if (!ReadTable(S_, bits, local)) {
        Fail();
        return false;
      }
      table = local;
    } else if (globalBits_ > 0) {
      bits = globalBits_;
      table = global_;
    } else {
      // No table at all: a gray ramp as deep as the coded indexes.
      const int64_t at = S_.Position();
      uint8_t m = 8;
      if (S_.Read(&m, 1) != 1) m = 8;
      S_.SetPosition(at);
      bits = std::clamp<int32_t>(m, 1, 8);
      const int32_t n = 1 << bits;
      for (int32_t i = 0; i < 256; ++i) {
        const uint8_t v = i < n ? static_cast<uint8_t>(i * 255 / (n - 1)) : 0;
        local[i] = TQxRGB{v, v, v};
      }
      table = local;
    }
    const int32_t w = U16(d + 4), h = U16(d + 6);
    const bool interlaced = (d[8] & 0x40) != 0;
    P_.GifTranspColor = table[control_.TransIndex];
    P_.GifXPos = U16(d);
    P_.GifYPos = U16(d + 2);
    P_.Width = P_.OriginalWidth = w;
    P_.Height = P_.OriginalHeight = h;
    P_.GifDelayTime = control_.Delay;
    P_.GifTransparent = control_.Packed & 1;
    P_.GifAction = static_cast<uint8_t>((control_.Packed >> 2) & 7);
    P_.GifInterlaced = interlaced;

    const bool empty = w == 0 || h == 0;
    emptyFrame_ = empty;
    if (paramsOnly_ || empty) {
      if (!Skip(S_, 1)) return false;
      SkipSubBlocks(S_);
      P_.BitsPerSample = bits;
      P_.SetColorMap(table, 1 << bits);
      return true;
    }
    // The frame's own coded data bounds its size, not the bytes that follow it (further frames, padding past
    // the trailer), also on a stream that cannot tell its size.
    const int64_t coded = DataBytesAhead(S_);
    frameData_ = coded;
    if (!QxPictureFits(P_, w, h, coded, kMaxPixelsPerByte)) {
      P_.ReadError = "The GIF file's image " + std::to_string(frames_) + " of " + std::to_string(w) + " x " +
                     std::to_string(h) + " pixels is larger than " +
                     (QxPictureFits(P_, w, h, -1, -1) ? "its " + std::to_string(coded) + " bytes of data could cover"
                                                      : std::string("allowed"));
      if (indexes_) indexes_->TooLarge = true;
      Fail();
      return false;
    }
    const TQxGifLzwDecodeProc decode = QxGifLzwDecoder(P_);
    if (!decode) {
      Fail();
      return false;
    }
    const bool bw = bits == 1 && table[0] == TQxRGB{0, 0, 0} && table[1] == TQxRGB{255, 255, 255};
    const TQxPixelFormat plainFmt =
        bw ? TQxPixelFormat::qx1g : P_.NativePixelFormat ? TQxPixelFormat::qx8p : TQxPixelFormat::qx24RGB;
    const TQxPixelFormat fmt = indexes_ ? TQxPixelFormat::qx8p : plainFmt;
    if (indexes_) {
      std::copy(table, table + 256, indexes_->Table);
      // A black-and-white frame reads every index past black as white; composed, it must read the same.
      if (bw) std::fill(indexes_->Table + 2, indexes_->Table + 256, TQxRGB{255, 255, 255});
      indexes_->TransIndex = P_.GifTransparent ? control_.TransIndex : -1;
      indexes_->Format = plainFmt;
    }
    const bool toAlpha = toAlpha_ && !indexes_ && P_.GifTransparent;
    const bool useMask = !noMask_ && !toAlpha_ && !indexes_ && P_.GifTransparent;
    const bool created = useMask && !mask_;
    if (created) mask_ = new TQxMask;
    bool anyTransparent = false, tooLarge = false;
    const int64_t dataAt = S_.Position();
    const bool ok = DecodeFrame(decode, w, h, interlaced, table, fmt, !bw && (w > 65000 || h > 65000), *B_,
                                useMask ? mask_ : nullptr, toAlpha, !useMask || created, anyTransparent, tooLarge);
    if (useMask && (!ok || !anyTransparent) && created) {
      delete mask_;
      mask_ = nullptr;
    } else if (useMask && ok) {
      mask_->Full = !anyTransparent;
      mask_->SyncBoundingBox();
    }
    if (tooLarge) {
      // Refused after its data was read, with its table known.
      P_.BitsPerSample = bits;
      P_.SetColorMap(table, 1 << bits);
    }
    if (!ok) {
      Fail();
      return false;
    }
    if (indexes_) indexes_->DataBytes = S_.Position() - dataAt;
    allData_ += S_.Position() - dataAt;
    Pr_.Report(70);
    if (Pr_.Aborting()) return false;
    P_.BitsPerSample = bits;
    P_.SetColorMap(table, 1 << bits);
    if (fmt == TQxPixelFormat::qx8p) {
      B_->PaletteColors = 1 << bits;
      for (int32_t i = 0; i < (1 << bits); ++i) B_->SetPaletteColor(i, table[i]);
    }
    return true;
  }

  // Decodes the frame's indexes into Picture (and Mask when given), converting each row as it is complete; the
  // rows the data never reached take index 0. False when the data does not decode, when a frame past 65000
  // pixels (CheckTail) is followed by fewer than 2000 bytes (TooLarge), or when memory runs out. A refused
  // frame leaves Picture and Mask as they were: an empty Picture (with no mask of the caller's, OwnMask) is
  // decoded into at once and emptied again on failure; any other is touched only once the data has been
  // read and found to decode.
  bool DecodeFrame(TQxGifLzwDecodeProc Decode, int32_t W, int32_t H, bool Interlaced, const TQxRGB* Table,
                   TQxPixelFormat Fmt, bool CheckTail, TQxBitmap& Picture, TQxMask* Mask, bool ToAlpha,
                   bool OwnMask, bool& AnyTransparent, bool& TooLarge) {
    struct Rows : TQxGifRowTarget {
      TStream* S;
      TQxBitmap* B;
      TQxMask* M;
      bool ToAlpha;
      TQxBitmap* A = nullptr;  // the picture's alpha channel, written in place of a mask
      const TQxRGB* Table;
      TQxPixelFormat Fmt;
      int32_t W, H;
      uint8_t Trans;
      bool CheckTail;
      bool OwnMask;
      bool TooLarge = false;
      // An empty picture's own state (format, storage kind, alignment...) set aside while the frame is
      // decoded into it in one pass; a platform bitmap's picture is not, its rows being the caller's.
      TQxBitmap Shell;
      bool Shelled = false, WasReallocate = true;
      bool CheckFirst() override {
        return !(OwnMask && B->IsEmpty() && B->Location() != TQxLocation::qxTBitmap);
      }
      bool Fresh = false;  // the picture's storage was made for this frame, zero-filled
      bool AnyTransparent = false;
      std::vector<uint8_t> Scratch;
      std::vector<uint8_t> Reached;  // per row
      bool Begin() override {
        if (CheckTail && Remaining(*S) < 2000) {
          TooLarge = true;
          return false;
        }
        try {
          Scratch.assign(size_t(W), 0);
          Reached.assign(size_t(H), 0);
        } catch (const std::bad_alloc&) {
          return false;
        }
        // Allocate keeps the storage of a picture of the same size and format as it stands.
        // A platform bitmap's new rows are not zero (white, or its palette's last entry): never fresh.
        Fresh = B->Location() != TQxLocation::qxTBitmap &&
                (B->Reallocate || B->IsEmpty() || B->Width() != W || B->Height() != H || B->PixelFormat() != Fmt);
        if (!CheckFirst()) {
          const uint8_t origin = B->Origin;
          WasReallocate = B->Reallocate;
          B->MoveStorageTo(&Shell);
          B->Origin = origin;
          B->Reallocate = WasReallocate;
          Shelled = true;
        }
        if (!B->Allocate(W, H, Fmt)) {
          Abandon();
          return false;
        }
        if (M) {
          M->Allocate(W, H, 8);
          M->Fill(255);
        }
        // The frame replaces the picture: an alpha channel it had goes (a shelled one comes back with it).
        B->RemoveAlphaChannel();
        if (ToAlpha) {
          try {
            A = B->GetAlphaChannel();  // opaque until a pixel says otherwise
          } catch (const std::bad_alloc&) {
            A = nullptr;
          }
          if (!A || A->IsEmpty()) {
            Abandon();
            return false;
          }
        }
        return true;
      }
      void DropAlpha() {
        if (A) B->RemoveAlphaChannel();
        A = nullptr;
      }
      void Abandon() override {
        DropAlpha();
        if (!Shelled) return;
        Shell.MoveStorageTo(B);
        B->Reallocate = WasReallocate;
        Shelled = false;
      }
      uint8_t* Row(int32_t Y) override {
        // Palette indexes go straight into the picture's row.
        return Fmt == TQxPixelFormat::qx8p ? B->Scanline(Y) : Scratch.data();
      }
      void RowDone(int32_t Y, int32_t Count) override {
        Reached[size_t(Y)] = 1;
        uint8_t* src = Row(Y);
        // The rest of a row the data ended in holds index 0, as rows never reached do.
        if (Count < W) std::memset(src + Count, 0, size_t(W - Count));
        Convert(Y, src);
      }
      void Convert(int32_t Y, const uint8_t* Src) {
        uint8_t* dst = B->Scanline(Y);
        if (Fmt == TQxPixelFormat::qx1g) {
          std::memset(dst, 0, size_t(B->RowLen()));
          for (int32_t x = 0; x < W; ++x)
            if (Src[x]) dst[x >> 3] = static_cast<uint8_t>(dst[x >> 3] | (0x80 >> (x & 7)));
        } else if (Fmt == TQxPixelFormat::qx24RGB) {
          auto* p = reinterpret_cast<TQxRGB*>(dst);
          for (int32_t x = 0; x < W; ++x) p[x] = Table[Src[x]];
        } else if (Src != dst) {
          std::memcpy(dst, Src, size_t(W));
        }
        if (M || A) {
          uint8_t* m = MaskRow(Y);
          for (int32_t x = 0; x < W; ++x)
            if (Src[x] == Trans) {
              m[x] = 0;
              AnyTransparent = true;
            }
        }
      }
      uint8_t* MaskRow(int32_t Y) { return A ? A->Scanline(Y) : M->Scanline(Y); }
      // Rows the data never reached, all alike: index 0. Fresh storage is zero-filled, which is index 0 in
      // every format but a colour picture whose first colour is not black; reused storage holds the old picture.
      void BlankUnreached() {
        const bool zeroIsBlank = Fresh && (Fmt != TQxPixelFormat::qx24RGB || Table[0] == TQxRGB{0, 0, 0});
        const bool maskTouched = (M || A) && Trans == 0;
        if (zeroIsBlank && !maskTouched) return;
        std::vector<uint8_t> zero(zeroIsBlank ? 0 : size_t(W), 0);
        for (int32_t y = 0; y < H; ++y) {
          if (Reached[size_t(y)]) continue;
          if (zeroIsBlank) {
            std::memset(MaskRow(y), 0, size_t(W));
            AnyTransparent = true;
          } else {
            Convert(y, zero.data());
          }
        }
      }
    } rows;
    rows.S = &S_, rows.B = &Picture, rows.M = Mask, rows.ToAlpha = ToAlpha, rows.Table = Table, rows.Fmt = Fmt, rows.W = W, rows.H = H;
    rows.Trans = control_.TransIndex;
    rows.CheckTail = CheckTail;
    rows.OwnMask = OwnMask;
    const int64_t at = S_.Position();
    if (Decode == GifLzwDecode) {
      if (!GifLzwDecodeRows(&S_, H, W, Interlaced, rows)) {
        TooLarge = rows.TooLarge;
        return false;
      }
    } else {
      // Another coder fills a buffer of the whole frame.
      std::vector<uint8_t> index;
      try {
        index.assign(size_t(W) * size_t(H), 0);
      } catch (const std::bad_alloc&) {
        return false;
      }
      Decode(&S_, H, W, Interlaced, index.data());
      if (S_.Position() == at) return false;
      if (!rows.Begin()) {
        TooLarge = rows.TooLarge;
        return false;
      }
      for (int32_t y = 0; y < H; ++y) {
        rows.Reached[size_t(y)] = 1;
        rows.Convert(y, index.data() + size_t(y) * size_t(W));
      }
    }
    if (S_.Position() == at) {
      rows.DropAlpha();
      return false;
    }
    rows.BlankUnreached();
    AnyTransparent = rows.AnyTransparent;
    // An alpha channel that nothing made transparent is none.
    if (rows.A && !AnyTransparent) rows.DropAlpha();
    if (rows.A) rows.A->Opaque = false;
    return true;
  }

  TStream& S_;
  TQxBitmap* B_;
  int32_t& frames_;
  TIOParamsVals& P_;
  TQxProgressInfo& Pr_;
  bool paramsOnly_;
  TQxMask*& mask_;
  bool noMask_;
  bool toAlpha_;
  TQxGifFrameIndexes* indexes_;
  const void* identity_ = nullptr;
  bool failed_ = false;
  bool emptyFrame_ = false;
  int64_t allData_ = 0;  // the coded data of the frames walked
  int64_t frameData_ = 0;  // the coded data of the frame read (0 before its size is weighed against it)
  int32_t globalBits_ = 0;
  TQxRGB global_[256] = {};
  TGifControl control_;
};

// The nearest of the first Count entries, the first of equals.
int32_t Nearest(const TQxRGB* Table, int32_t Count, TQxRGB C) {
  return QxNearestPaletteIndex(Table, Count, QxPackRGB(C));
}

// Writes to the stream and records a short write; later writes are dropped.
struct TCheckedWriter {
  TStream* S;
  TQxProgressInfo& Pr;
  bool Failed = false;
  void Put(const std::vector<uint8_t>& V) {
    if (Failed || V.empty()) return;
    if (S->Write(V.data(), static_cast<int64_t>(V.size())) != static_cast<int64_t>(V.size())) Fail();
  }
  void Fail() {
    Failed = true;
    Pr.Abort();
  }
};

// Replaces FileName's content by Data through a file beside it, so that a failed write leaves it whole; a
// link stays a link, and the file keeps its mode, owner and other names.
void ReplaceFileContent(const std::string& FileName, TMemoryStream& Data) {
  try {
    WriteReplacing(FileName, [&Data](const std::string& To) {
      TFileStream f(To, fmCreate);
      return f.Write(Data.Memory(), Data.Size()) == Data.Size();
    });
  } catch (const EAbort&) {
    throw;
  } catch (const Exception& E) {
    throw EWriteError(E.what());
  }
}

// Copies sub-blocks up to the zero-length one; a cut last one is copied as far as it goes. False when the
// stream ended first.
bool CopySubBlocks(TStream& Out, TStream& In) {
  for (;;) {
    uint8_t n = 0;
    if (In.Read(&n, 1) != 1) return false;
    Out.WriteBuffer(&n, 1);
    if (n == 0) return true;
    const bool whole = Remaining(In) >= n;
    GifCopyBytes(&Out, &In, n);
    if (!whole) return false;
  }
}

}  // namespace

namespace {

// Runs Read over Stream through a read-ahead buffer: the walk reads a byte at a time, which on a file
// would cost a system call each. Stream is left where the read ended, also when it raises.
template <class F>
void ReadAhead(TStream* Stream, F Read) {
  if (!Stream->SizeKnown() || dynamic_cast<TQxBufferedReadStream*>(Stream)) return Read(*Stream);
  TQxBufferedReadStream b(Stream, 16384);
  try {
    Read(static_cast<TStream&>(b));
  } catch (...) {
    Stream->SetPosition(b.Position());
    throw;
  }
  Stream->SetPosition(b.Position());
}

}  // namespace

void ReadGifStream(TStream* Stream, TQxBitmap* Bitmap, int32_t& FrameCount, TIOParamsVals& Params,
                   TQxProgressInfo& Progress, bool ParamsOnly, TQxMask*& Mask, bool NoMask) {
  TQxBitmap scratch;
  ReadAhead(Stream, [&](TStream& S) {
    TGifReader(S, Bitmap ? Bitmap : &scratch, FrameCount, Params, Progress, ParamsOnly, Mask, NoMask).Run();
  });
}

void ReadGifStreamAlpha(TStream* Stream, TQxBitmap* Bitmap, int32_t& FrameCount, TIOParamsVals& Params,
                        TQxProgressInfo& Progress) {
  if (!Bitmap) return;
  TQxMask* none = nullptr;
  ReadAhead(Stream, [&](TStream& S) {
    TGifReader(S, Bitmap, FrameCount, Params, Progress, false, none, true, true).Run();
  });
}

void ReadGifStreamIndexes(TStream* Stream, TQxBitmap* Bitmap, int32_t& FrameCount, TIOParamsVals& Params,
                          TQxProgressInfo& Progress, TQxGifFrameIndexes& Frame) {
  if (!Bitmap) return;
  // What the last read learnt of the stream and of where the next frame starts is kept; the rest describes
  // the frame read now.
  std::fill(Frame.Table, Frame.Table + 256, TQxRGB{0, 0, 0});
  Frame.TransIndex = -1;
  Frame.Format = TQxPixelFormat::qxInvalid;
  Frame.DataBytes = 0;
  Frame.TooLarge = false;
  TQxMask* none = nullptr;
  ReadAhead(Stream, [&](TStream& S) {
    TGifReader r(S, Bitmap, FrameCount, Params, Progress, false, none, true, false, &Frame);
    r.SetIdentity(Stream);
    r.Run();
  });
}

// Where a GIF save stands once its colours are reduced and once its pixels are indexed, in percent: shares
// of the time each stage takes on a large picture of many colours (the LZW coding takes the rest).
constexpr int32_t kReduced = 30, kIndexed = 90;

void WriteGifStream(TStream* Stream, TQxBitmap* Bitmap, TIOParamsVals& Params, TQxProgressInfo& Progress) {
  Progress.Report(0);
  if (Progress.Aborting()) return;
  if (!Bitmap || Bitmap->IsEmpty() || Bitmap->Width() > 65535 || Bitmap->Height() > 65535) {
    Progress.Abort();
    return;
  }
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  int32_t n = Params.BitsPerSample;
  if (n < 1 || n > 8) n = 8;
  const TQxPixelFormat fmt = Bitmap->PixelFormat();
  std::unique_ptr<TQxBitmap> copy;
  TQxBitmap* work = Bitmap;
  auto convertedCopy = [&](TQxPixelFormat f) {
    copy = std::make_unique<TQxBitmap>();
    if (!copy->Allocate(W, H, f)) return false;
    copy->ConvertFrom(Bitmap);
    work = copy.get();
    return true;
  };
  const bool oneBit = n == 1;
  int32_t count = 1 << n;
  if (oneBit) {
    // Making the black-and-white picture reports up to kReduced, as the colour reduction does.
    if (fmt != TQxPixelFormat::qx1g) {
      TQxRGB c1{}, c2{};
      const TQxQuantizerProgress scan{&Progress, 0, kReduced};
      copy = QxTwoColorBitmap(Bitmap, c1, c2, &scan);
      if (Progress.Aborting()) return;
      if (copy)
        work = copy.get();
      else if (!convertedCopy(TQxPixelFormat::qx1g))
        return Progress.Abort();
    }
    Progress.Report(kReduced);
    if (Progress.Aborting()) return;
  } else if (fmt != TQxPixelFormat::qx8p && fmt != TQxPixelFormat::qx24RGB) {
    if (!convertedCopy(TQxPixelFormat::qx24RGB)) return Progress.Abort();
  }
  // A 1-bit picture is written black and white from its bits alone; its alpha has no index to go to.
  const bool alpha = !oneBit && Bitmap->HasAlphaChannel();
  int32_t transIndex = -1;
  if (alpha) {
    --count;
    transIndex = count;
    Params.GifTransparent = 1;
  }

  // Every index is written before the coding reads it: the buffer is not cleared first, which on a large
  // picture would hold up the first report for a long while.
  std::unique_ptr<uint8_t[]> index(new uint8_t[static_cast<size_t>(static_cast<int64_t>(W) * H)]);
  TQxRGB table[256] = {};
  uint8_t background = 0, transparent = 0;
  // The indexing's rows report from kReduced to kIndexed; false once the caller asks to stop.
  int32_t reported = kReduced;
  auto indexed = [&](int32_t y) {
    const int32_t per = kReduced + static_cast<int32_t>(int64_t(y + 1) * (kIndexed - kReduced) / H);
    if (per != reported) Progress.Report(reported = per);
    return !Progress.Aborting();
  };
  if (oneBit) {
    table[1] = TQxRGB{255, 255, 255};
    for (int32_t y = 0; y < H; ++y) {
      const uint8_t* row = work->Scanline(y);
      uint8_t* dst = index.get() + static_cast<int64_t>(y) * W;
      for (int32_t x = 0; x < W; ++x) dst[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
      if (!indexed(y)) return;
    }
    background = static_cast<uint8_t>(Nearest(table, 2, Params.GifBackground));
    transparent = static_cast<uint8_t>(Nearest(table, 2, Params.GifTranspColor));
  } else {
    // The colour reduction reports up to kReduced, a large picture's indexing then its rows up to kIndexed,
    // so that progress moves from the start of a long save.
    TQxQuantizer q(work, table, count, {&Progress, 0, kReduced});
    Progress.Report(kReduced);
    if (Progress.Aborting()) return;
    const bool rgb = work->PixelFormat() == TQxPixelFormat::qx24RGB;
    // Indexes the table cannot hold (a palette longer than the depth, the colour the quantizer missed)
    // go to the nearest entry, never to the transparency index or past the table.
    auto indexOf = [&](TQxRGB c) {
      const int32_t k = rgb ? q.RGBIndex(c) : -1;
      return static_cast<uint8_t>(k >= 0 && k < count ? k : Nearest(table, count, c));
    };
    uint8_t remap[256];
    if (!rgb)
      for (int32_t i = 0; i < 256; ++i)
        remap[i] = i < count ? static_cast<uint8_t>(i) : static_cast<uint8_t>(Nearest(table, count, work->PaletteColor(i)));
    TQxBitmap* a = alpha ? Bitmap->GetAlphaChannel() : nullptr;
    for (int32_t y = 0; y < H; ++y) {
      const uint8_t* row = work->Scanline(y);
      const uint8_t* ar = a ? a->Scanline(y) : nullptr;
      uint8_t* dst = index.get() + static_cast<int64_t>(y) * W;
      if (rgb) {
        const auto* p = reinterpret_cast<const TQxRGB*>(row);
        for (int32_t x = 0; x < W; ++x) dst[x] = indexOf(p[x]);
      } else {
        for (int32_t x = 0; x < W; ++x) dst[x] = remap[row[x]];
      }
      if (ar)
        for (int32_t x = 0; x < W; ++x)
          if (ar[x] < 255) dst[x] = static_cast<uint8_t>(transIndex);
      if (!indexed(y)) return;
    }
    background = indexOf(Params.GifBackground);
    transparent = alpha ? static_cast<uint8_t>(transIndex) : indexOf(Params.GifTranspColor);
  }
  if (alpha) table[transIndex] = Params.GifTranspColor;
  Progress.Report(kIndexed);
  if (Progress.Aborting()) return;

  std::vector<uint8_t> head;
  std::string version = Params.GifVersion.substr(0, 6);
  if (version.size() < 6) version += std::string("GIF89a").substr(version.size());
  head.insert(head.end(), version.begin(), version.end());
  Put16(head, W);
  Put16(head, H);
  head.push_back(static_cast<uint8_t>(0x80 + (n - 1) * 16 + (n - 1)));
  head.push_back(background);
  head.push_back(0);
  for (int32_t i = 0; i < (1 << n); ++i) {
    head.push_back(table[i].r);
    head.push_back(table[i].g);
    head.push_back(table[i].b);
  }
  head.insert(head.end(), {0x21, 0xF9, 0x04, static_cast<uint8_t>((Params.GifAction & 7) * 4 + (Params.GifTransparent ? 1 : 0))});
  Put16(head, Params.GifDelayTime);
  head.push_back(transparent);
  head.push_back(0);
  head.push_back(0x2C);
  Put16(head, Params.GifXPos);
  Put16(head, Params.GifYPos);
  Put16(head, W);
  Put16(head, H);
  head.push_back(Params.GifInterlaced ? 64 : 0);
  TCheckedWriter out{Stream, Progress};
  out.Put(head);
  if (out.Failed) return;

  if (Progress.Aborting()) return;
  TQxGifLzwEncodeProc encode = QxGifLzwEncoder(Params);
  if (!encode) return Progress.Abort();
  try {
    if (encode == &GifLzwEncode) {
      // The coding reports its rows up to 100 %; a coder of the caller's own tells nothing while it works.
      int32_t coded = kIndexed;
      GifLzwEncodeReporting(Stream, H, W, Params.GifInterlaced != 0, index.get(), n, [&](int32_t Rows) {
        const int32_t per = kIndexed + static_cast<int32_t>(int64_t(Rows) * (100 - kIndexed) / H);
        if (per != coded && per < 100) Progress.Report(coded = per);
        return !Progress.Aborting();
      });
    } else {
      encode(Stream, H, W, Params.GifInterlaced != 0, index.get(), n);
    }
  } catch (const EWriteError&) {
    return out.Fail();
  }
  if (Progress.Aborting()) return;

  std::vector<uint8_t> tail{0x21, 0xFE};
  for (const std::string& line : Params.GifComments) {
    // Longer lines go on in further sub-blocks; an empty one would end the extension early.
    const std::string text = Utf8ToCodePage(line);
    for (size_t i = 0; i < text.size(); i += 255) {
      const size_t len = std::min<size_t>(255, text.size() - i);
      tail.push_back(static_cast<uint8_t>(len));
      tail.insert(tail.end(), text.begin() + static_cast<std::ptrdiff_t>(i),
                  text.begin() + static_cast<std::ptrdiff_t>(i + len));
    }
  }
  tail.push_back(0);
  tail.push_back(0x3B);
  out.Put(tail);
  if (!out.Failed) Progress.Report(100);
}

void GifCopyBytes(TStream* Dest, TStream* Source, int64_t Count) {
  Count = std::min(Count, Remaining(*Source));
  uint8_t buf[4096];
  while (Count > 0) {
    const int64_t got = Source->Read(buf, std::min<int64_t>(Count, sizeof buf));
    if (got <= 0) return;
    Dest->WriteBuffer(buf, got);
    Count -= got;
  }
}

int32_t GifRemoveFrame(const char* FileName, int32_t Index, bool Save) {
  TMemoryStream in;
  {
    TQxWideFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
    in.LoadFromStream(&f);
  }
  in.SetPosition(0);
  TMemoryStream out;
  uint8_t h[13];
  if (in.Read(h, 13) != 13 || std::memcmp(h, "GIF", 3) != 0) return 0;
  std::memcpy(h + 3, "89a", 3);
  out.WriteBuffer(h, 13);
  bool clean = true;
  if (h[10] & 0x80) {
    const int64_t n = 3 << ((h[10] & 7) + 1);
    clean = Remaining(in) >= n;
    GifCopyBytes(&out, &in, n);
  }
  int32_t counter = 0, kept = 0;
  while (clean) {
    uint8_t b = 0;
    if (in.Read(&b, 1) != 1) break;
    if (b == 0x2C) {
      uint8_t d[9];
      if (in.Read(d, 9) != 9) {
        clean = false;
        break;
      }
      const int64_t local = (d[8] & 0x80) ? 3 << ((d[8] & 7) + 1) : 0;
      if (counter == Index) {
        clean = Skip(in, local + 1) && SkipSubBlocks(in);
      } else {
        out.WriteBuffer(&b, 1);
        out.WriteBuffer(d, 9);
        clean = Remaining(in) >= local + 1;
        GifCopyBytes(&out, &in, local + 1);
        clean = clean && CopySubBlocks(out, in);
        ++kept;
      }
      ++counter;
    } else if (b == 0x21) {
      uint8_t label = 0;
      if (in.Read(&label, 1) != 1) {
        clean = false;
        break;
      }
      if (label == 0xF9 && counter == Index) {
        clean = SkipSubBlocks(in);
      } else {
        out.WriteBuffer(&b, 1);
        out.WriteBuffer(&label, 1);
        clean = CopySubBlocks(out, in);
      }
    } else if (b == 0x3B) {
      out.WriteBuffer(&b, 1);
      break;
    }
  }
  if (Save && clean) ReplaceFileContent(FileName, out);
  return kept;
}

void QxRegisterGifCodec() {
  if (!QxGifLzwDecodeHook && !QxGifLzwEncodeHook) QxRegisterLzwCoders();
  QxCodecServices.ReadGifStream = &ReadGifStream;
  QxCodecServices.ReadGifStreamAlpha = &ReadGifStreamAlpha;
  QxCodecServices.ReadGifStreamIndexes = &ReadGifStreamIndexes;
  QxCodecServices.WriteGifStream = &WriteGifStream;
  QxCodecServices.GifRemoveFrame = &GifRemoveFrame;
}
