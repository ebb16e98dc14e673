// The TIFF writer (new files and pages inserted into existing ones), the page count, the probes and the
// codec's registration.
#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "imaging/codecs/ccitt.h"
#include "imaging/codecs/codecs.h"
#include "imaging/codecs/lzw.h"
#include "imaging/codecs/tiff.h"
#include "imaging/codecs/tiff_internal.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/helpers.h"
#include "imaging/foundation/qx_streams.h"
#include "imaging/foundation/services.h"
#include "imaging/foundation/tiff_tags.h"
#include "imaging/io/cmyk.h"
#include "imaging/io/jpeg.h"
#include "imaging/io/jpeg_metadata.h"
#include "imaging/io/params.h"
#include "imaging/io/zstreams.h"
#include "imaging/foundation/kernels/color_ops.h"
#include "imaging/foundation/kernels/dib.h"
#include "imaging/foundation/kernels/quantizer.h"
#include "platform/base/replace_file.h"
#include "platform/base/streams.h"

// ============================================================ entry collection

void TTiffWriter::Write(const void* Data, int64_t Count) {
  // Zero or negative counts write nothing. Every other write goes through QxWriteChecked together
  // with the writer's abort flag, so all page data, tag data and directory bytes share one failure
  // path.
  if (Count > 0) QxWriteChecked(Stream, Aborting, Data, Count);
}

// Every position that ends up in a tag, a strip table or a directory passes through here. A value
// outside 0..UINT32_MAX sets the abort flag, if there is one, and throws instead of storing a
// truncated offset. For example, position 4,294,967,296 (2^32) throws, while 4,294,967,295 is
// returned unchanged.
uint32_t TTiffWriter::Offset32(int64_t Value) {
  if (Value < 0 || Value > int64_t(UINT32_MAX)) {
    if (Aborting) *Aborting = true;
    throw EWriteError("The TIFF file would pass 4 GB, which its 32-bit offsets cannot address");
  }
  return uint32_t(Value);
}

// Out-of-line tag data, strips and directories all start at an even position. At position 1001 one
// zero byte is written, so the next item starts at 1002. At an even position nothing is written.
void TTiffWriter::AlignEven() {
  if (Stream->Position() & 1) {
    const uint8_t z = 0;
    Write(&z, 1);
  }
}

// A tag added twice keeps only its last value, so the directory never holds duplicate tags.
// Entries stay in call order until WriteDirectory sorts them.
void TTiffWriter::Add(uint16_t Tag, uint16_t Type, uint32_t Count, uint32_t Value) {
  for (auto& e : Entries)
    if (e.Tag == Tag) {
      e = TTiffWriteEntry{Tag, Type, Count, Value};
      return;
    }
  Entries.push_back(TTiffWriteEntry{Tag, Type, Count, Value});
}

// A value of up to 4 bytes is packed little-endian into the entry's value field, with unused bytes
// left zero. For example, shorts 3 and 5 give bytes 03 00 05 00, so Value is 0x00050003. Larger
// data is written right away at the current even position and the entry holds its offset. All such
// data must therefore be added before WriteDirectory writes the directory after it.
void TTiffWriter::AddData(uint16_t Tag, uint16_t Type, uint32_t Count, const void* Data, size_t Bytes) {
  if (Bytes <= 4) {
    uint8_t v[4] = {0, 0, 0, 0};
    if (Bytes) std::memcpy(v, Data, Bytes);
    Add(Tag, Type, Count, uint32_t(v[0]) | (uint32_t(v[1]) << 8) | (uint32_t(v[2]) << 16) | (uint32_t(v[3]) << 24));
    return;
  }
  AlignEven();
  const int64_t at = Stream->Position();
  Write(Data, int64_t(Bytes));
  Add(Tag, Type, Count, Offset32(at));
}

// Values are serialised little-endian. One or two shorts fit in the entry itself; three or more,
// such as BitsPerSample 8,8,8 (6 bytes), go out of line.
void TTiffWriter::AddShorts(uint16_t Tag, const std::vector<uint16_t>& Values) {
  std::vector<uint8_t> b;
  for (uint16_t v : Values) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  }
  AddData(Tag, ttShort, uint32_t(Values.size()), b.data(), b.size());
}

// A single long is stored inline. Two or more longs (8+ bytes), such as multi-strip offset tables,
// are written out of line.
void TTiffWriter::AddLongs(uint16_t Tag, const std::vector<uint32_t>& Values) {
  std::vector<uint8_t> b;
  for (uint32_t v : Values)
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  AddData(Tag, ttLong, uint32_t(Values.size()), b.data(), b.size());
}

void TTiffWriter::AddAscii(uint16_t Tag, const std::string& Text) {
  // An empty text adds no tag, and leaves any entry already added under this tag in place.
  if (Text.empty()) return;
  // Up to 4 characters are stored inline without a terminating NUL, so "abc" gets count 3. Longer
  // text carries its NUL, so "hello" gets count 6 and goes out of line.
  if (Text.size() <= 4) {
    AddData(Tag, ttAscii, uint32_t(Text.size()), Text.data(), Text.size());
    return;
  }
  AddData(Tag, ttAscii, uint32_t(Text.size() + 1), Text.c_str(), Text.size() + 1);
}

void TTiffWriter::AddRationals(uint16_t Tag, const double* Values, int32_t Count) {
  std::vector<uint8_t> b;
  for (int32_t i = 0; i < Count; ++i) {
    int32_t num = 0, den = 1;
    // Each double becomes a numerator and denominator with a tolerance of 5e-9. Both parts are
    // then stored as unsigned 32-bit little-endian values, 8 bytes per rational.
    QxFloatToFraction(num, den, Values[i], 5e-9);
    const uint32_t n = uint32_t(num), d = uint32_t(den);
    for (int k = 0; k < 4; ++k) b.push_back(uint8_t(n >> (8 * k)));
    for (int k = 0; k < 4; ++k) b.push_back(uint8_t(d >> (8 * k)));
  }
  // Rationals always go out of line, even position first.
  AlignEven();
  const int64_t at = Stream->Position();
  Write(b.data(), int64_t(b.size()));
  Add(Tag, ttRational, uint32_t(Count), Offset32(at));
}

int64_t TTiffWriter::WriteDirectory(uint32_t NextOffset) {
  // The directory goes at the current aligned position, after all out-of-line data the entries
  // refer to.
  AlignEven();
  const int64_t at = Offset32(Stream->Position());
  // TIFF readers expect entries in ascending tag order. Add has already removed duplicates, so the
  // order is fully determined.
  std::stable_sort(Entries.begin(), Entries.end(),
                   [](const TTiffWriteEntry& a, const TTiffWriteEntry& b) { return a.Tag < b.Tag; });
  std::vector<uint8_t> b;
  auto p16 = [&](uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  };
  auto p32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  // The layout is a 2-byte entry count, 12 bytes per entry (tag, type, count, value) and a 4-byte
  // next-directory offset. For example, 15 entries take 2 + 180 + 4 = 186 bytes.
  p16(uint32_t(Entries.size()));
  for (const auto& e : Entries) {
    p16(e.Tag);
    p16(e.Type);
    p32(e.Count);
    p32(e.Value);
  }
  // 0 ends the page chain. When a page is inserted, the caller passes the old link value here, so
  // the new page points on to the page that used to follow.
  p32(NextOffset);
  Write(b.data(), int64_t(b.size()));
  return at;
}

// ============================================================ writer

namespace {

// Per-page encoding choices. Prepare fills them, and RowBytesOf, BuildRow, WriteStrips and the tag
// code in WriteTiffStream read them. Compression holds the TIFF Compression tag code (1 none,
// 2/3/4 CCITT, 5 LZW, 6/7 JPEG, 32773 PackBits, 32946 Deflate).
struct TWriteVars {
  int32_t Compression = 1;
  bool TwoD = false;
  int32_t FillOrder = 1;
  // Row layout of a 24-bit working bitmap. 0 is inverted bilevel, 1 gray, 2 RGB, 3 palette, 5
  // four-ink separated, 6 YCbCr (JPEG only) and 7 Lab; 7 is written as photometric 8.
  int32_t State = 2;
  int32_t Predictor = 1;
  // Set for CCITT compressions. The working rows are then inverted before encoding and photometric
  // 0 is written.
  bool Complement = false;
  TQxTiffLzwEncodeProc Lzw = nullptr;
  std::unique_ptr<TQxQuantizer> Quantizer;
  TQxRGB Palette[256] = {};
  int32_t PaletteCount = 0;
  int32_t Bits = 8;
  int32_t Samples = 3;
  // Decided in WriteTiffStream before the strips are written, so RowBytesOf and BuildRow emit a
  // fourth sample per pixel.
  bool AlphaSample = false;
  int32_t JpegQuality = 80;
  int32_t JpegColorSpace = 2;
};

// Photometric 0 and 1 both map to the gray layout 1. Photometric 3, 5 and 7 keep their own value.
// Everything else, including 2, 4 and 6, maps to RGB (2).
int32_t StateOf(int32_t Photometric) {
  switch (Photometric) {
    case 0:
    case 1: return 1;
    case 3: return 3;
    case 5: return 5;
    case 7: return 7;
    default: return 2;
  }
}

// Scans every alpha byte and stops at the first one below 255. A fully opaque alpha channel gives
// false, so no alpha sample is written.
bool HasTransparency(TQxBitmap* B) {
  if (!B->HasAlphaChannel()) return false;
  TQxBitmap* a = B->GetAlphaChannel();
  const int32_t w = a->Width(), h = a->Height();
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* r = a->Scanline(y);
    for (int32_t x = 0; x < w; ++x)
      if (r[x] != 255) return true;
  }
  return false;
}

// Step 1: the working bitmap and the layout written; rewrites Params to describe it.
void Prepare(TQxBitmap* Bitmap, TIOParamsVals& P, TWriteVars& W, TQxBitmap*& Work, std::unique_ptr<TQxBitmap>& Own) {
  // Work starts as the caller's bitmap. Any conversion below makes a private copy in Own, so the
  // caller's bitmap is never changed.
  Work = Bitmap;
  // Parameters left by a damaged file must not describe samples no row layout exists for.
  if (P.BitsPerSample < 1 || (P.BitsPerSample > 8 && P.BitsPerSample != 16)) P.BitsPerSample = 8;
  if (P.SamplesPerPixel < 1) P.SamplesPerPixel = 3;
  const TQxPixelFormat f0 = Bitmap->PixelFormat();
  auto copy24 = [&](TQxBitmap* Src) {
    auto c = std::make_unique<TQxBitmap>();
    c->AssignFrom(Src);
    c->SetPixelFormat(TQxPixelFormat::qx24RGB);
    Own = std::move(c);
    Work = Own.get();
  };
  // Formats without a row layout of their own are written from 24 bits.
  if (f0 == TQxPixelFormat::qx32f || f0 == TQxPixelFormat::qxCIELab || f0 == TQxPixelFormat::qx32RGB) copy24(Bitmap);
  // A bilevel layout was requested from a bitmap that is not 1-bit. QxTwoColorBitmap is tried
  // first; when it gives nothing, the bitmap is converted to 1 bit with the source's BWConversion
  // setting.
  if (P.BitsPerSample == 1 && P.SamplesPerPixel == 1 && Work->PixelFormat() != TQxPixelFormat::qx1g) {
    TQxRGB c1, c2;
    std::unique_ptr<TQxBitmap> two = QxTwoColorBitmap(Work, c1, c2);
    if (!two) {
      two = std::make_unique<TQxBitmap>(Work->Width(), Work->Height(), TQxPixelFormat::qx1g);
      two->BWConversion = Work->BWConversion;
      two->ConvertFrom(Work);
    }
    Own = std::move(two);
    Work = Own.get();
  } else if (Work->PixelFormat() == TQxPixelFormat::qx1g && !(P.BitsPerSample == 1 && P.SamplesPerPixel == 1)) {
    copy24(Work);
  }
  // A one-channel bitmap is written straight only in its own layout; any other layout asked for goes
  // through 24 bits, so that the samples written always match the tags.
  {
    const TQxPixelFormat f = Work->PixelFormat();
    const bool straight8 = (f == TQxPixelFormat::qx8p || f == TQxPixelFormat::qx8g) && P.SamplesPerPixel == 1 &&
                           P.BitsPerSample == 8;
    const bool straight16 = f == TQxPixelFormat::qx16g && P.SamplesPerPixel == 1 && P.BitsPerSample == 16;
    if ((f == TQxPixelFormat::qx8p || f == TQxPixelFormat::qx8g || f == TQxPixelFormat::qx16g) && !straight8 &&
        !straight16)
      copy24(Work);
  }
  const TQxPixelFormat wf = Work->PixelFormat();
  // One sample of 2–8 or 16 bits is written as indices or gray. The quantizer builds up to 2^bits
  // colours: 4 bits gives 16, while 8 or 16 bits give 256. Compressions other than LZW (5),
  // PackBits (8) and Deflate (9) fall back to none.
  if (P.SamplesPerPixel == 1 &&
      ((P.BitsPerSample >= 2 && P.BitsPerSample <= 8) || P.BitsPerSample == 16)) {
    W.PaletteCount = std::min(1 << std::min(P.BitsPerSample, 8), 256);
    W.Quantizer = std::make_unique<TQxQuantizer>(Work, W.Palette, W.PaletteCount);
    if (P.TiffCompression != 5 && P.TiffCompression != 8 && P.TiffCompression != 9) P.TiffCompression = 0;
    // The output is gray when the source is gray, or when a non-palette source quantizes to gray
    // colours. Otherwise it is a palette, whose indices are limited to 8 bits.
    const bool gray = wf == TQxPixelFormat::qx8g || wf == TQxPixelFormat::qx16g ||
                      (wf != TQxPixelFormat::qx8p && W.Quantizer->Gray());
    if (gray) {
      P.TiffPhotometric = 1;
    } else {
      P.TiffPhotometric = 3;
      if (P.BitsPerSample == 16) P.BitsPerSample = 8;
    }
    // A palette bitmap keeps its own colours instead of the quantized ones. Slots past its palette
    // length are black.
    if (wf == TQxPixelFormat::qx8p)
      for (int32_t i = 0; i < 256; ++i) W.Palette[i] = i < Work->PaletteLength() ? Work->PaletteColor(i) : TQxRGB{0, 0, 0};
  }
  // A palette allows only one sample, so a multi-sample palette request becomes RGB.
  if (P.TiffPhotometric == 3 && P.SamplesPerPixel > 1) P.TiffPhotometric = 2;
  if (wf == TQxPixelFormat::qxRGB48) {
    P.SamplesPerPixel = 3;
    P.BitsPerSample = 16;
    P.TiffPhotometric = 2;
  }
  // More than 8 bits with several samples is only supported as RGB48, handled above. Any other
  // such request is written as 8-bit RGB.
  if (P.BitsPerSample > 8 && P.SamplesPerPixel != 1) {
    P.SamplesPerPixel = 3;
    P.BitsPerSample = 8;
    P.TiffPhotometric = 2;
  }
  // Gray with three 8-bit samples is written as RGB. RGB with a single 1-bit sample is written as
  // bilevel gray.
  if ((P.TiffPhotometric == 0 || P.TiffPhotometric == 1) && P.BitsPerSample == 8 && P.SamplesPerPixel == 3)
    P.TiffPhotometric = 2;
  if (P.TiffPhotometric == 2 && P.SamplesPerPixel == 1 && P.BitsPerSample == 1) P.TiffPhotometric = 1;
  // YCbCr photometric is kept only with compression 7, where the JPEG encoder produces it.
  if (P.TiffPhotometric == 6 && P.TiffCompression != 7) P.TiffPhotometric = 2;
  if (P.TiffPhotometric == 2 && P.SamplesPerPixel > 3) P.SamplesPerPixel = 3;
  if (wf == TQxPixelFormat::qxRGB48) {
    P.SamplesPerPixel = 3;
    P.BitsPerSample = 16;
    P.TiffPhotometric = 2;
  }
  // A CMYK bitmap is always written as four 8-bit separated samples, whatever was requested.
  if (wf == TQxPixelFormat::qxCMYK) {
    P.SamplesPerPixel = 4;
    P.BitsPerSample = 8;
    P.TiffPhotometric = 5;
  }
  W.State = StateOf(P.TiffPhotometric);
  if (W.State == 5) P.SamplesPerPixel = 4;

  W.Predictor = 1;
  // Maps the Params compression choice to the TIFF code. LZW also requests predictor 2. When
  // QxTiffLzwEncoder provides no encoder, the page is written uncompressed instead.
  switch (P.TiffCompression) {
    case 0: W.Compression = 1; break;
    case 1: W.Compression = 2; break;
    case 2: W.Compression = 3; break;
    case 3:
      W.Compression = 3;
      W.TwoD = true;
      break;
    case 4: W.Compression = 4; break;
    case 5:
      W.Compression = 5;
      W.Predictor = 2;
      W.Lzw = QxTiffLzwEncoder(P);
      if (!W.Lzw) {
        W.Compression = 1;
        W.Predictor = 1;
      }
      break;
    case 6:
    case 7:
      W.Compression = P.TiffCompression;
      W.JpegQuality = P.TiffJpegQuality;
      W.JpegColorSpace = P.TiffJpegColorSpace;
      // For JPEG, the colour space picks the row layout. 1 gives gray, 2 gives YCbCr (state 6), 3
      // gives separated (state 5), and 4 gives RGB with JpegColorSpace reset to 0.
      switch (P.TiffJpegColorSpace) {
        case 1: W.State = 1; break;
        case 2: W.State = 6; break;
        case 3: W.State = 5; break;
        case 4:
          W.State = 2;
          W.JpegColorSpace = 0;
          break;
        default: W.State = 2; break;
      }
      break;
    case 8: W.Compression = 32773; break;
    case 9:
    case 10: W.Compression = 32946; break;
    default: W.Compression = 1; break;
  }
  // CCITT codes are written as WhiteIsZero. The row bits are therefore inverted (Complement) and
  // State becomes 0.
  if (W.Compression >= 2 && W.Compression <= 4) {
    W.State = 0;
    W.Complement = true;
  }
  W.FillOrder = P.TiffFillOrder == 2 ? 2 : 1;
  // CCITT only encodes 1-bit rows. Any other working format falls back to uncompressed, and its
  // state is derived again from the photometric.
  if (wf != TQxPixelFormat::qx1g && W.Compression >= 2 && W.Compression <= 4) {
    W.Compression = 1;
    W.Complement = false;
    W.TwoD = false;
    W.State = StateOf(P.TiffPhotometric);
    if (W.State == 5) P.SamplesPerPixel = 4;
  }
  // Record in Params what the page really carries.
  if (W.Compression == 1) P.TiffCompression = 0;
  // The horizontal predictor is kept only for 8-bit, three-sample rows that are neither gray nor
  // palette and have no alpha channel. For example, an LZW palette page is written without the
  // predictor.
  if (!(W.Predictor == 2 && P.BitsPerSample == 8 && P.SamplesPerPixel == 3 && W.State != 1 && W.State != 3 &&
        !Work->HasAlphaChannel()))
    W.Predictor = 1;
  // The inversion is applied to a private copy, made here if Prepare has not already made one.
  if (W.Complement) {
    if (!Own) {
      Own = std::make_unique<TQxBitmap>();
      Own->AssignFrom(Work);
      Work = Own.get();
    }
    QxInvertRows(Work);
  }
  // Snapshot of the final Params layout, used by the row and tag code.
  W.Bits = P.BitsPerSample;
  W.Samples = P.SamplesPerPixel;
}

// Bytes of one written row of the working bitmap.
int64_t RowBytesOf(TQxBitmap* B, const TWriteVars& W) {
  // Formats with their own row layout are sized from the width alone; 24-bit rows are sized from
  // State. For example, width 10 gives 5 bytes as 4-bit palette ((40+7)/8), 40 bytes as CMYK, and
  // 40 as RGB with alpha.
  const int64_t w = B->Width();
  switch (B->PixelFormat()) {
    case TQxPixelFormat::qx1g: return (w + 7) / 8;
    case TQxPixelFormat::qx8p:
    case TQxPixelFormat::qx8g: return w;
    case TQxPixelFormat::qx16g: return 2 * w;
    case TQxPixelFormat::qxCMYK: return 4 * w;
    case TQxPixelFormat::qxRGB48: return 6 * w;
    default: break;
  }
  if (W.State == 1 || W.State == 3) return (w * W.Bits + 7) / 8;
  if (W.State == 5) return 4 * w;
  return w * (W.AlphaSample ? 4 : 3);
}

void BuildRow(TQxBitmap* B, int32_t Y, TWriteVars& W, TIOParamsVals& P, uint8_t* Out, std::vector<uint8_t>& Tmp) {
  const int32_t w = B->Width();
  const uint8_t* s = B->Scanline(Y);
  switch (B->PixelFormat()) {
    // Own-layout formats are copied as they are. CMYK bytes are inverted (255 − v) on the way out.
    case TQxPixelFormat::qx1g: std::memcpy(Out, s, size_t((w + 7) / 8)); return;
    case TQxPixelFormat::qx8p:
    case TQxPixelFormat::qx8g: std::memcpy(Out, s, size_t(w)); return;
    case TQxPixelFormat::qx16g: std::memcpy(Out, s, size_t(w) * 2); return;
    case TQxPixelFormat::qxCMYK:
      for (int64_t i = 0; i < int64_t(w) * 4; ++i) Out[i] = uint8_t(255 - s[i]);
      return;
    case TQxPixelFormat::qxRGB48: std::memcpy(Out, s, size_t(w) * 6); return;
    default: break;
  }
  // Four-ink output from BGR rows is converted and then inverted the same way as CMYK bitmaps.
  if (W.State == 5) {
    QxColorRowConverter(s, TQxColorLayout::qxclBGR, Out, TQxColorLayout::qxclCMYK, w, &P);
    for (int64_t i = 0; i < int64_t(w) * 4; ++i) Out[i] = uint8_t(255 - Out[i]);
  } else if (W.State == 7) {
    QxColorRowConverter(s, TQxColorLayout::qxclBGR, Out, TQxColorLayout::qxclLab, w, &P);
  } else if (W.State == 1 || W.State == 3) {
    const int64_t n = (int64_t(w) * W.Bits + 7) / 8;
    std::memset(Out, 0, size_t(n));
    for (int32_t x = 0; x < w; ++x) {
      const TQxRGB c{s[3 * x], s[3 * x + 1], s[3 * x + 2]};
      // The quantizer index is clamped to 0 and masked to 0..255. Without a quantizer, index 0 is
      // used.
      const uint32_t idx = uint32_t(std::max(W.Quantizer ? W.Quantizer->RGBIndex(c) : 0, 0)) & 0xFF;
      if (W.Bits == 8) {
        Out[x] = uint8_t(idx);
      } else if (W.Bits == 16) {
        // A 16-bit gray sample spreads the 8-bit index over the full range: 255 gives 65535, 1
        // gives 257. It is stored little-endian.
        const uint32_t v = idx * 257;
        Out[2 * x] = uint8_t(v);
        Out[2 * x + 1] = uint8_t(v >> 8);
      } else {
        // Indices below 8 bits are packed most significant bit first. With 4 bits, pixel 3 uses
        // bits 12–15, that is the low nibble of byte 1.
        const int64_t bit0 = int64_t(x) * W.Bits;
        for (int32_t b = 0; b < W.Bits; ++b)
          if ((idx >> (W.Bits - 1 - b)) & 1) {
            const int64_t bit = bit0 + b;
            Out[bit >> 3] = uint8_t(Out[bit >> 3] | (0x80 >> (bit & 7)));
          }
      }
    }
  } else {
    const int32_t n = W.AlphaSample ? 4 : 3;
    const uint8_t* a = W.AlphaSample ? B->GetAlphaChannel()->Scanline(Y) : nullptr;
    for (int32_t x = 0; x < w; ++x) {
      // The 24-bit scanline is stored blue first, so it is reordered to R, G, B, with alpha
      // appended when AlphaSample is set.
      Out[n * x] = s[3 * x + 2];
      Out[n * x + 1] = s[3 * x + 1];
      Out[n * x + 2] = s[3 * x];
      if (a) Out[n * x + 3] = a[x];
    }
    // Horizontal differencing works from a copy, so each difference uses the original previous
    // sample. The first pixel stays as it is. For example, R values 10, 13 become 10, 3.
    if (W.Predictor == 2) {
      Tmp.assign(Out, Out + int64_t(w) * n);
      for (int64_t i = n; i < int64_t(w) * n; ++i) Out[i] = uint8_t(Tmp[size_t(i)] - Tmp[size_t(i - n)]);
    }
  }
}

// Encodes the strips of the page; fills the strip tables.
void WriteStrips(TTiffWriter& T, TQxBitmap* B, TWriteVars& W, TIOParamsVals& P, TQxProgressInfo& Progress,
                 std::vector<uint32_t>& Offsets, std::vector<uint32_t>& Counts, int32_t& RowsPerStrip) {
  const int32_t h = B->Height();
  // Strips are about 512 KiB of bitmap data each, with at least one. JPEG (7) and Deflate use a
  // single strip. For example, h = 1001 with RowLen 3000 gives 5 strips, RowsPerStrip 200, and a
  // sixth one-row strip at the end.
  int64_t strips = 1;
  if (W.Compression != 7 && W.Compression != 32946)
    strips = std::max<int64_t>(int64_t(h) * B->RowLen() / 524288, 1);
  RowsPerStrip = std::max<int32_t>(int32_t(h / strips), 1);
  const int64_t R = RowBytesOf(B, W);
  // The PackBits buffer covers the worst case of one header byte per 128 literal bytes, plus
  // spare.
  std::vector<uint8_t> row(size_t(R) + 8), tmp, packed(size_t(R) + size_t(R) / 128 + 16);
  std::atomic<bool>& abortRef = *T.Aborting;
  for (int32_t y0 = 0; y0 < h; y0 += RowsPerStrip) {
    const int32_t y1 = std::min(h, y0 + RowsPerStrip);
    T.AlignEven();
    const int64_t start = T.Stream->Position();
    // Every strip starts with fresh encoder state (LZW context, CCITT reference row, pending bits,
    // Deflate stream), so each strip decodes on its own.
    void* lzw = nullptr;
    void* ref = nullptr;
    uint8_t pendByte = 0;
    int32_t pendBits = 0;
    std::unique_ptr<TZCompressionStream> z;
    if (W.Compression == 32946) {
      const int32_t lv = P.TiffZipCompression == 0 ? 1 : P.TiffZipCompression == 2 ? 3 : 2;
      z = std::make_unique<TZCompressionStream>(*T.Stream, uint8_t(lv));
    }
    for (int32_t y = y0; y < y1; ++y) {
      Progress.Report(int32_t(int64_t(y) * 100 / h));
      BuildRow(B, y, W, P, row.data(), tmp);
      switch (W.Compression) {
        case 2: CCITTEncodeMH(row.data(), B->Width(), T.Stream, abortRef, W.FillOrder); break;
        case 3:
          if (W.TwoD)
            CCITTEncodeG3_2D(row.data(), B->Width(), T.Stream, pendByte, pendBits, ref, abortRef, W.FillOrder);
          else
            CCITTEncodeMHRow(row.data(), B->Width(), T.Stream, pendByte, pendBits, abortRef, W.FillOrder);
          break;
        case 4: CCITTEncodeG4(row.data(), B->Width(), T.Stream, pendByte, pendBits, ref, abortRef, W.FillOrder); break;
        case 5: W.Lzw(row.data(), int32_t(R), T.Stream, lzw); break;
        case 32773: T.Write(packed.data(), TiffPackBitsEncode(row.data(), int32_t(R), packed.data())); break;
        case 32946: QxWriteChecked(z.get(), T.Aborting, row.data(), R); break;
        default: T.Write(row.data(), R); break;
      }
      // An abort ends the strip early. The strip is still closed and recorded, and the loop below
      // then returns.
      if (Progress.Aborting()) break;
    }
    // Each encoder is flushed. G3 2D and G4 get a null row, LZW gets a null row, and Deflate is
    // finished. A partly filled G3 byte is written out.
    switch (W.Compression) {
      case 3:
        if (W.TwoD) CCITTEncodeG3_2D(nullptr, B->Width(), T.Stream, pendByte, pendBits, ref, abortRef, W.FillOrder);
        if (pendBits > 0) T.Write(&pendByte, 1);
        break;
      case 4: CCITTEncodeG4(nullptr, B->Width(), T.Stream, pendByte, pendBits, ref, abortRef, W.FillOrder); break;
      case 5: W.Lzw(nullptr, 0, T.Stream, lzw); break;
      case 32946: z->Finish(); break;
      default: break;
    }
    CCITTFreeRefRow(ref);
    z.reset();
    Offsets.push_back(T.Offset32(start));
    Counts.push_back(T.Offset32(T.Stream->Position() - start));
    T.Offset32(T.Stream->Position());
    if (Progress.Aborting()) return;
  }
}

// The bitmap as one complete JPEG stream in memory, written with the page's JPEG settings.
bool EncodeJpeg(TQxBitmap* B, const TWriteVars& W, TMemoryStream& Out, TQxProgressInfo& Progress) {
  TIOParamsVals priv;
  priv.JpegQuality = W.JpegQuality;
  priv.JpegColorSpace = uint8_t(W.JpegColorSpace);
  TQxBitmap* src = B;
  std::unique_ptr<TQxBitmap> c;
  // Only 24-bit RGB and 8-bit gray go to the JPEG writer directly; anything else is converted to
  // 24 bits on a copy.
  if (B->PixelFormat() != TQxPixelFormat::qx24RGB && B->PixelFormat() != TQxPixelFormat::qx8g) {
    c = std::make_unique<TQxBitmap>();
    c->AssignFrom(B);
    c->SetPixelFormat(TQxPixelFormat::qx24RGB);
    src = c.get();
  }
  WriteJpegStream(&Out, src, priv, Progress);
  // Success needs both no abort and a non-empty stream.
  return !Progress.Aborting() && Out.Size() > 0;
}

// Positions of the chain in the TIFF the stream holds: the link to patch and the pages there are.
bool FindInsertLink(TStream* S, int32_t Index, int64_t& Link, uint32_t& LinkValue, int32_t& Pages) {
  // Only little-endian files are accepted. Page offsets are used as absolute stream positions.
  // Link is set to the 4-byte field that points to page Index: the header field for page 0,
  // otherwise the next-offset field of page Index−1. LinkValue is what that field currently holds.
  const int64_t start = S->Position();
  const int64_t size = S->Size();
  uint8_t h[4];
  if (S->Read(h, 4) != 4 || h[0] != 'I' || h[1] != 'I') return false;
  auto read32 = [&](int64_t at, uint32_t& v) {
    uint8_t b[4];
    if (at < 0 || at + 4 > size) return false;
    S->SetPosition(at);
    if (S->Read(b, 4) != 4) return false;
    v = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
    return true;
  };
  int64_t field = start + 4;
  uint32_t off = 0;
  if (!read32(field, off)) off = 0;
  Pages = 0;
  bool chosen = false;
  std::unordered_set<uint32_t> seen;
  for (;;) {
    if (!chosen && Pages == Index) {
      Link = field;
      LinkValue = off;
      chosen = true;
    }
    // The walk stops at a 0 offset, an offset already seen (a cycle) or an offset past the end.
    // Pages counts every directory reached.
    if (off == 0 || !seen.insert(off).second || int64_t(off) + 2 > size) break;
    uint8_t c[2];
    S->SetPosition(off);
    if (S->Read(c, 2) != 2) break;
    const int64_t n = c[0] | (c[1] << 8);
    ++Pages;
    // The next-offset field follows the 2-byte count and 12 bytes per entry. For example, 10
    // entries at offset 8 put it at 8 + 2 + 120 = 130.
    field = int64_t(off) + 2 + 12 * n;
    uint32_t next = 0;
    if (!read32(field, next)) {
      // A broken chain ends at this page; its link field cannot be patched, so nothing is inserted after it.
      if (!chosen) {
        Link = -1;
        chosen = true;
      }
      break;
    }
    off = next;
  }
  // An Index past the last page, such as INT32_MAX, links after the last field read, with value 0,
  // which appends the page.
  if (!chosen) {
    Link = field;
    LinkValue = 0;
  }
  return true;
}

}  // namespace

int32_t WriteTiffStream(TStream* Stream, int32_t InsertMode, TQxBitmap* Bitmap, TIOParamsVals& Params,
                        TQxProgressInfo& Progress) {
  // When the caller gave no abort flag, a local one is used. TRestore clears it on every exit, so
  // Progress never keeps a pointer to this stack variable.
  std::atomic<bool> localFlag{false};
  if (!Progress.AbortFlag) Progress.AbortFlag = &localFlag;
  struct TRestore {
    TQxProgressInfo& P;
    std::atomic<bool>* Local;
    ~TRestore() {
      if (P.AbortFlag == Local) P.AbortFlag = nullptr;
    }
  } restore{Progress, &localFlag};

  TTiffWriter T(Stream, Progress.AbortFlag);
  TWriteVars W;
  TQxBitmap* work = nullptr;
  std::unique_ptr<TQxBitmap> own;
  // An empty bitmap is treated as none. The directory then carries only the metadata tags.
  if (Bitmap && Bitmap->IsEmpty()) Bitmap = nullptr;
  if (Bitmap) Prepare(Bitmap, Params, W, work, own);

  int32_t result = 1;
  const int64_t start = Stream->Position();
  int64_t link = -1;
  uint32_t linkValue = 0;
  // For a new file, 8 placeholder bytes are written now. They become the header once the
  // directory's position is known.
  if (!InsertMode) {
    const uint8_t z[8] = {0};
    T.Write(z, 8);
  } else {
    int32_t pages = 0;
    // A negative image index appends. Returning 0 without writing leaves an unreadable or broken
    // chain as it was.
    if (!FindInsertLink(Stream, Params.TiffImageIndex < 0 ? INT32_MAX : Params.TiffImageIndex, link, linkValue,
                        pages) ||
        link < 0) {
      Progress.Abort();
      return 0;
    }
    // The result is the page count after the insertion. The new page's data goes at the end, so
    // the existing bytes do not move.
    result = pages + 1;
    Stream->Seek(0, TSeekOrigin::soEnd);
  }

  if (Params.ExifHasData) {
    TiffWriteExifTags(T, Params);
  } else {
    // Without EXIF data, the description, X/Y resolution and ResolutionUnit 2 (inch) are written.
    T.AddAscii(270, Params.TiffImageDescription);
    T.AddRational(282, Params.DpiX);
    T.AddRational(283, Params.DpiY);
    T.AddShort(296, 2);
  }

  if (work) {
    const TQxPixelFormat f = work->PixelFormat();
    T.AddLong(256, uint32_t(work->Width()));
    T.AddLong(257, uint32_t(work->Height()));
    // An alpha sample is added only for RGB layouts with raw-row compressions (none, LZW,
    // PackBits, Deflate), a 24-bit working bitmap, and at least one alpha value below 255.
    W.AlphaSample = W.State == 2 && (W.Compression == 1 || W.Compression == 5 || W.Compression == 32773 ||
                                     W.Compression == 32946) &&
                    f == TQxPixelFormat::qx24RGB && HasTransparency(work);
    switch (f) {
      case TQxPixelFormat::qx1g: T.AddShort(258, 1); break;
      case TQxPixelFormat::qx8p:
      case TQxPixelFormat::qx8g: T.AddShort(258, 8); break;
      case TQxPixelFormat::qx16g: T.AddShort(258, 16); break;
      case TQxPixelFormat::qxCMYK: T.AddShorts(258, {8, 8, 8, 8}); break;
      case TQxPixelFormat::qxRGB48: T.AddShorts(258, {16, 16, 16}); break;
      default:
        if (W.State == 1 || W.State == 3) T.AddShort(258, uint32_t(W.Bits));
        else if (W.State == 5) T.AddShorts(258, {8, 8, 8, 8});
        else if (W.AlphaSample) T.AddShorts(258, {8, 8, 8, 8});
        else T.AddShorts(258, {8, 8, 8});
        break;
    }
    T.AddShort(259, uint32_t(W.Compression));
    // A 1-bit page writes photometric 0 in CCITT state and 1 in gray state. Other pages derive it
    // from State, and state 7 is written as 8.
    if (f == TQxPixelFormat::qx1g) {
      if (W.State == 0) T.AddShort(262, 0);
      else if (W.State == 1) T.AddShort(262, 1);
    } else {
      const int32_t ph = W.State == 1 ? 1 : W.State == 3 ? 3 : W.State == 5 ? 5 : W.State == 6 ? 6 : W.State == 7 ? 8 : 2;
      T.AddShort(262, uint32_t(ph));
    }
    T.AddAscii(269, Params.TiffDocumentName);
    // CCITT pages also record FillOrder, PlanarConfiguration 1 and CleanFaxData 0.
    if (W.Compression >= 2 && W.Compression <= 4) {
      T.AddShort(266, uint32_t(W.FillOrder));
      T.AddShort(284, 1);
      T.AddShort(327, 0);
    }

    // AccessMode is set to 1 while the rows are read and put back after the data is written,
    // before the abort check.
    const uint8_t oldMode = work->AccessMode;
    work->AccessMode = 1;
    // Compression 6 stores the whole JPEG stream once. Tags 513/514 cover all of it, while the
    // strip starts at the first FF DA marker. For example, a 50,000-byte stream at 1000 with the
    // marker at 600 gives 513 = 1000, 514 = 50000, 273 = 1600 and 279 = 49400. Without the marker,
    // sos stays 0 and the strip is the whole stream.
    if (W.Compression == 6) {
      TMemoryStream js;
      if (EncodeJpeg(work, W, js, Progress)) {
        T.AlignEven();
        const int64_t at = Stream->Position();
        const auto* p = static_cast<const uint8_t*>(js.Memory());
        const int64_t n = js.Size();
        int64_t sos = 0;
        for (int64_t i = 0; i + 1 < n; ++i)
          if (p[i] == 0xFF && p[i + 1] == 0xDA) {
            sos = i;
            break;
          }
        T.Write(p, n);
        T.Offset32(at + n);
        T.AddLong(514, T.Offset32(n));
        T.AddLong(513, T.Offset32(at));
        T.AddLong(278, uint32_t(work->Height()));
        T.AddLong(279, T.Offset32(n - sos));
        T.AddLong(273, T.Offset32(at + sos));
        T.AddShort(512, 1);
        T.AddShorts(530, {2, 2});
      } else {
        Progress.Abort();
      }
    } else if (W.Compression == 7) {
      // Compression 7 writes the JPEG stream as one strip covering the full height.
      TMemoryStream js;
      if (EncodeJpeg(work, W, js, Progress)) {
        T.AlignEven();
        const int64_t at = Stream->Position();
        T.Write(js.Memory(), js.Size());
        T.Offset32(at + js.Size());
        T.AddLong(278, uint32_t(work->Height()));
        T.AddLong(273, T.Offset32(at));
        T.AddLong(279, T.Offset32(js.Size()));
      } else {
        Progress.Abort();
      }
    } else {
      std::vector<uint32_t> offs, counts;
      int32_t rps = 0;
      WriteStrips(T, work, W, Params, Progress, offs, counts, rps);
      T.AddLong(278, uint32_t(rps));
      // One strip fits its offset and count inline. Several strips write both tables out of line
      // now, before the directory.
      if (offs.size() == 1) {
        T.AddLong(273, offs[0]);
        T.AddLong(279, counts[0]);
      } else {
        T.AddLongs(273, offs);
        T.AddLongs(279, counts);
      }
    }
    work->AccessMode = oldMode;
    // On abort, no directory is written and neither the header nor the insert link is patched. A
    // new file keeps its zero header and an existing chain stays as it was.
    if (Progress.Aborting()) return result;

    if (f == TQxPixelFormat::qx1g || W.State == 1 || W.State == 3) {
      T.AddShort(277, 1);
    } else if (W.State == 5 || f == TQxPixelFormat::qxCMYK) {
      T.AddShort(277, 4);
    } else if (W.AlphaSample) {
      T.AddShort(277, 4);
      // The colours are stored as they are, not premultiplied: unassociated alpha.
      T.AddShort(338, 2);
    } else {
      T.AddShort(277, 3);
    }
    if (W.Predictor == 2) T.AddShort(317, 2);
    T.AddAscii(285, Params.TiffPageName);
    if (Params.TiffXPos != 0) T.AddRational(286, Params.TiffXPos);
    if (Params.TiffYPos != 0) T.AddRational(287, Params.TiffYPos);
    // For G3, T4Options bit 0 records 2D coding. G4 writes 0.
    if (W.Compression == 3) T.AddLong(292, W.TwoD ? 1 : 0);
    if (W.Compression == 4) T.AddLong(292, 0);
    if (W.Compression == 3 || W.Compression == 4) T.AddLong(293, 0);
    // NewSubfileType 0, with PageNumber written when either part is known.
    T.AddLong(254, 0);
    if (Params.TiffPageNumber > -1 || Params.TiffPageCount > -1)
      T.AddShorts(297, {uint16_t(Params.TiffPageNumber), uint16_t(Params.TiffPageCount)});
    TiffWriteMetadataBlocks(T, Params);
    // The ColorMap holds all reds, then all greens, then all blues, each scaled from 8 to 16 bits
    // by 257 (255 gives 65535). For example, 4 bits gives n = 16 and 48 shorts.
    if (W.State == 3 && f != TQxPixelFormat::qx1g) {
      const int32_t n = std::min(1 << std::min(W.Bits, 8), 256);
      std::vector<uint16_t> map(size_t(3 * n));
      for (int32_t i = 0; i < n; ++i) {
        map[size_t(i)] = uint16_t(W.Palette[i].r * 257);
        map[size_t(n + i)] = uint16_t(W.Palette[i].g * 257);
        map[size_t(2 * n + i)] = uint16_t(W.Palette[i].b * 257);
      }
      T.AddShorts(320, map);
    }
  }

  // The directory's position is the aligned end of everything written so far.
  T.AlignEven();
  const int64_t dir = T.Offset32(Stream->Position());
  // A new file gets its header: byte order II, 42 and the directory offset. An insert overwrites
  // the old link with this directory's offset, and the directory takes the old link value as its
  // next offset, splicing the page into the chain.
  if (!InsertMode) {
    Stream->SetPosition(start);
    const uint8_t h[8] = {'I', 'I', 42, 0, uint8_t(dir), uint8_t(dir >> 8), uint8_t(dir >> 16), uint8_t(dir >> 24)};
    T.Write(h, 8);
  } else {
    Stream->SetPosition(link);
    const uint8_t b[4] = {uint8_t(dir), uint8_t(dir >> 8), uint8_t(dir >> 16), uint8_t(dir >> 24)};
    T.Write(b, 4);
  }
  // Patching the header or link moved the stream, so it returns to the directory position.
  Stream->SetPosition(dir);
  T.WriteDirectory(InsertMode ? linkValue : 0);
  return result;
}

// Runs of 4 to 128 equal bytes become a two-byte run with header 1−r; shorter repeats stay
// literal. Literals are flushed every 128 bytes, since headers 0..127 mean 1..128 bytes. For
// example, AA AA AA AA AA 01 02 encodes as FC AA 01 01 02. The return value is the encoded length.
int32_t TiffPackBitsEncode(const uint8_t* Row, int32_t Count, uint8_t* Dest) {
  int32_t p = 0, s = 0, out = 0;
  auto literal = [&]() {
    const int32_t k = p - s;
    if (k <= 0) return;
    Dest[out++] = uint8_t(k - 1);
    std::memcpy(Dest + out, Row + s, size_t(k));
    out += k;
    s = p;
  };
  while (p < Count) {
    int32_t r = 1;
    while (p + r < Count && r < 128 && Row[p + r] == Row[p]) ++r;
    if (r >= 4) {
      literal();
      Dest[out++] = uint8_t(1 - r);
      Dest[out++] = Row[p];
      p += r;
      s = p;
    } else if (p - s == 128) {
      literal();
    } else {
      ++p;
    }
  }
  literal();
  return out;
}

// ============================================================ probes

namespace {

// Header and directory 0 of the TIFF at the stream position, offsets from the stream's start.
bool LoadFirstDirectory(TStream* S, TTIFFDirectory& Dir, bool LittleEndianOnly) {
  uint8_t h[8];
  if (S->Read(h, 8) != 8) return false;
  if (h[0] == 'I' && h[1] == 'I') Dir.LittleEndian = true;
  else if (h[0] == 'M' && h[1] == 'M' && !LittleEndianOnly) Dir.LittleEndian = false;
  else return false;
  // The first-directory offset is read in the file's byte order and counted from the stream's
  // current start.
  return TiffLoadDirectory(S, 0, Dir.LittleEndian, Dir.Get32(h + 4), Dir);
}

// Restores the stream position on scope exit, so each probe leaves the stream where it was,
// whatever it returns.
struct TPosGuard {
  TStream* S;
  int64_t Pos;
  explicit TPosGuard(TStream* Stream) : S(Stream), Pos(Stream->Position()) {}
  ~TPosGuard() { S->SetPosition(Pos); }
};

}  // namespace

// Needs more than 8 bytes, a byte-order mark, a first-directory offset inside the stream, a
// directory that loads, and both image width and height tags.
bool IsTiffStream(TStream* Stream) {
  TPosGuard g(Stream);
  const int64_t size = Stream->Size();
  if (size <= 8) return false;
  uint8_t h[8];
  if (Stream->Read(h, 8) != 8) return false;
  TTIFFDirectory d;
  if (h[0] == 'I' && h[1] == 'I') {
    d.LittleEndian = true;
  } else if (h[0] == 'M' && h[1] == 'M') {
    d.LittleEndian = false;
    // For big-endian files, a ninth byte of 0xBA makes the probe return false.
    Stream->SetPosition(8);
    uint8_t b8 = 0;
    if (Stream->Read(&b8, 1) != 1 || b8 == 0xBA) return false;
  } else {
    return false;
  }
  const uint32_t first = d.Get32(h + 4);
  if (int64_t(first) >= size) return false;
  if (!TiffLoadDirectory(Stream, 0, d.LittleEndian, first, d)) return false;
  return d.FindTag(256) >= 0 && d.FindTag(257) >= 0;
}

bool IsTiffRawStream(TStream* Stream) {
  TPosGuard g(Stream);
  TTIFFDirectory d;
  // Any one of three marks in directory 0 suffices. Tag 50706 as 4 bytes, photometric 32803 or
  // 34892, or tags 330 and 37398 with width and height below 200.
  if (!LoadFirstDirectory(Stream, d, false)) return false;
  if (const TTIFFEntry* e = d.Entry(50706))
    if (e->Type == ttByte && e->Count == 4) return true;
  if (const TTIFFEntry* e = d.Entry(262))
    if (e->Type == ttShort && e->Count == 1) {
      const int64_t v = d.ReadValue(262, 0);
      if (v == 32803 || v == 34892) return true;
    }
  if (d.FindTag(330) >= 0 && d.FindTag(37398) >= 0 && d.ReadValue(256, 0) < 200 && d.ReadValue(257, 0) < 200)
    return true;
  return false;
}

bool IsHDPStream(TStream* Stream) {
  TPosGuard g(Stream);
  TTIFFDirectory d;
  // Little-endian only. All five listed tags must be present in directory 0.
  if (!LoadFirstDirectory(Stream, d, true)) return false;
  for (uint16_t t : {uint16_t(48256), uint16_t(48257), uint16_t(48129), uint16_t(48320), uint16_t(48321)})
    if (d.FindTag(t) < 0) return false;
  return true;
}

void QxRegisterTiffCodec() {
  // Sets six of the codec service entries. It must run before those services are called.
  QxCodecServices.ReadTiffStream = &ReadTiffStream;
  QxCodecServices.WriteTiffStream = &WriteTiffStream;
  QxCodecServices.TiffPageCount = &TiffPageCount;
  QxCodecServices.TiffHasPage = &TiffHasPage;
  QxCodecServices.IsTiffStream = &IsTiffStream;
  QxCodecServices.IsTiffRawStream = &IsTiffRawStream;
}

bool CopyTiffExifTags(TStream* InStream, TStream* OutStream, const std::string& InFileName,
                      const std::string& OutFileName, int32_t PageIndex, TIOParamsVals& Params) {
  // The tags as the EXIF writer makes them, read back as a second file.
  std::vector<uint8_t> exif;
  // The tags to copy come from Params, serialised by the EXIF writer and parsed as a TIFF of their
  // own. The listed tags are copied from its directory 0 into page PageIndex of the target.
  if (!QxSaveEXIFToBuffer(Params, exif, false)) return false;
  TQxMemStream exifStream(exif.data(), int64_t(exif.size()));
  TQxTIFFHandler source;
  if (!source.ReadFromStream(exifStream)) return false;
  // The target is taken whole into memory, so that its offsets count from its own start.
  TMemoryStream target;
  // The target is read from InStream's current position to its end. The same position is where a
  // rewrite into the same stream starts.
  const int64_t at = InStream ? InStream->Position() : 0;
  if (InStream) {
    const int64_t n = InStream->Size() - at;
    if (n <= 0) return false;
    target.SetSize(n);
    if (InStream->Read(target.Memory(), n) != n) return false;
  } else {
    TQxWideFileStream f(InFileName, fmOpenRead | fmShareDenyWrite);
    target.CopyFrom(&f, 0);
  }
  target.SetPosition(0);
  TQxTIFFHandler file;
  // A file read only in part is not written back: the rest would be lost, in place the original with it.
  if (!file.ReadFromStream(target) || file.ReadInPart()) return false;
  static const uint16_t kTags[] = {271, 272, 306, 274, 282, 283, 296, 305, 315, 318, 531, 319,
                                   529, 532, 33432, 18246, 40091, 40092, 40093, 40094, 40095, 34665, 34853};
  // The page editor copies nothing between files of different byte orders, nor into a page the file lacks.
  const bool canCopy = source.BigEndian() == file.BigEndian() && file.Page(PageIndex) != nullptr;
  // copied counts only tags that exist in the source when byte orders match and the page exists.
  int32_t copied = 0;
  for (uint16_t t : kTags) {
    const int32_t i = source.FindTag(0, t);
    file.CopyTag(0, i, source, PageIndex);
    copied += canCopy && i >= 0;
  }
  // Nothing copied, nothing written: false leaves the file as it was (a file read with no page, another
  // byte order, no such page).
  if (copied == 0) return false;
  TMemoryStream out;
  // A file the format cannot hold with the tags (a directory past its entry count) is left as it was.
  if (!file.WriteStream(out, -1)) return false;
  if (OutStream) {
    // Rewriting into the stream the file came from starts at the position it was read from.
    if (OutStream == InStream) OutStream->SetPosition(at);
    OutStream->WriteBuffer(out.Memory(), out.Size());
    // Nothing of a longer file written before may trail behind.
    if (OutStream == InStream && OutStream->Size() > at + out.Size()) OutStream->SetSize(at + out.Size());
  } else {
    // Written aside and put in place whole: a write that fails midway (a full disk) leaves the file as it
    // was, also when it is the file the tags were read from.
    WriteReplacing(OutFileName, [&out](const std::string& To) {
      TQxWideFileStream f(To, fmCreate);
      f.WriteBuffer(out.Memory(), out.Size());
      return true;
    });
  }
  return true;
}
