/*
 * Decodes and encodes the PNM family (magics P1 to P6) and type-0 WBMP between streams and
 * TQxBitmap. Header tokens come from ReadToken over a 64 KiB read-ahead ByteReader, or from
 * PxmReadToken when the caller's stream must end exactly after the token. IsPxmStream probes a
 * header and then restores the position. ReadPxmStream parses magic, width, height and maxval and
 * fills Params, returning early when only parameters are wanted; otherwise it checks that the
 * remaining bytes can hold the pixels, allocates, and decodes row by row in one of eight variants,
 * aborting Progress on bad or short input. WritePxmStream picks P4, P5 or P6 from Params and the
 * bitmap's pixel format, and the WBMP pair moves raw 1-bit rows after a header of 7-bit multi-byte
 * integers.
 */
#include "imaging/io/pnm_codec.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/qx_streams.h"
#include "imaging/foundation/view_base.h"
#include "imaging/io/cmyk.h"
#include "imaging/io/params.h"
#include "platform/base/numeric.h"
#include "platform/base/streams.h"

namespace {

// Only ASCII letters and digits count; every other byte, whitespace included, separates tokens.
inline bool IsAlnum(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Decimal text to an integer; -1 when it is not one. Large values saturate instead of overflowing.
int64_t ParseNumber(const std::string& t) {
  // An empty token, which is what end of stream gives, reads as -1, so callers treat a missing
  // number like a malformed one.
  if (t.empty()) return -1;
  int64_t v = 0;
  for (char c : t) {
    if (!IsDigit(static_cast<uint8_t>(c))) return -1;
    // Once v reaches 2^40, further digits are dropped, so a huge count stays at least 2^40 and
    // never wraps negative; that is far above any size later accepted.
    if (v < (int64_t(1) << 40)) v = v * 10 + (c - '0');
  }
  return v;
}

// Byte reader over a read-ahead buffer; all token reading goes through it.
struct ByteReader {
  // Reads ahead from src, so src's own position runs past what has been consumed; callers must
  // restore or resync src afterwards, as IsPxmStream and the Sync guard do.
  TQxBufferedReadStream s;
  explicit ByteReader(TStream& src) : s(&src, 65536, false) {}
  bool Get(uint8_t& b) { return s.ReadByte(b); }
};

// Skips bytes until a letter, digit or '#'. The byte that ends a token is consumed and lost, which
// is why a P5/P6 raster starts right after the single whitespace following maxval. Token is left
// empty at end of stream.
void ReadToken(ByteReader& r, std::string& token) {
  token.clear();
  uint8_t c;
  for (;;) {
    if (!r.Get(c)) return;
    if (IsAlnum(c) || c == '#') break;
  }
  if (c == '#') {
    // A comment runs to CR or LF, is trimmed of bytes at or below space on both ends and keeps its
    // '#', e.g. "#  hello \n" gives "#hello".
    std::string text;
    while (r.Get(c) && c != '\r' && c != '\n') text.push_back(static_cast<char>(c));
    auto blank = [](char ch) { return static_cast<uint8_t>(ch) <= ' '; };
    while (!text.empty() && blank(text.back())) text.pop_back();
    size_t i = 0;
    while (i < text.size() && blank(text[i])) ++i;
    token = "#" + text.substr(i);
    return;
  }
  token.push_back(static_cast<char>(c));
  while (r.Get(c) && IsAlnum(c)) token.push_back(static_cast<char>(c));
}

}  // namespace

// Same tokenizing rules as ReadToken, but every byte is fetched by its own one-byte Read on
// Stream, with no read-ahead.
void PxmReadToken(TStream& Stream, std::string& Token) {
  // Byte-exact on the caller's stream: exactly the token and the byte that ended it are consumed.
  Token.clear();
  uint8_t c;
  auto get = [&](uint8_t& b) { return Stream.Read(&b, 1) == 1; };
  for (;;) {
    if (!get(c)) return;
    if (IsAlnum(c) || c == '#') break;
  }
  if (c == '#') {
    std::string text;
    while (get(c) && c != '\r' && c != '\n') text.push_back(static_cast<char>(c));
    auto blank = [](char ch) { return static_cast<uint8_t>(ch) <= ' '; };
    while (!text.empty() && blank(text.back())) text.pop_back();
    size_t i = 0;
    while (i < text.size() && blank(text[i])) ++i;
    Token = "#" + text.substr(i);
    return;
  }
  Token.push_back(static_cast<char>(c));
  while (get(c) && IsAlnum(c)) Token.push_back(static_cast<char>(c));
}

// Matches only a P1..P6 magic followed by positive width and height within 501 tokens, comments
// included in the count; maxval is not looked at. Any exception counts as no match, and the
// position is restored on every path, undoing the read-ahead.
bool IsPxmStream(TStream& Stream) {
  int64_t p = Stream.Position();
  int64_t width = -1, height = -1;
  try {
    ByteReader r(Stream);
    std::string t, magic;
    int stage = 0;
    for (int n = 0; n < 501; ++n) {
      ReadToken(r, t);
      if (!t.empty() && t[0] == '#') continue;
      if (stage == 0) {
        if (t.empty()) break;
        magic = t;
        // Any other first token ends the scan with width and height still -1, so the result is
        // false.
        if (magic != "P1" && magic != "P2" && magic != "P3" && magic != "P4" && magic != "P5" && magic != "P6") break;
        stage = 1;
      } else if (stage == 1) {
        width = ParseNumber(t);
        stage = 2;
      } else if (stage == 2) {
        height = ParseNumber(t);
        break;
      }
    }
  } catch (...) {
    width = height = -1;
  }
  Stream.SetPosition(p);
  return width > 0 && height > 0;
}

void ReadPxmStream(TStream& Stream, TQxBitmap& Bitmap, TIOParamsVals& Params, bool ParamsOnly,
                   TQxProgressInfo& Progress) {
  // Sync's destructor runs on every return below and moves Stream to the reader's logical
  // position, swallowing any error from SetPosition.
  ByteReader r(Stream);
  // Leaves the caller's stream right after what was consumed.
  struct Sync {
    TStream& s;
    ByteReader& r;
    ~Sync() {
      try {
        s.SetPosition(r.s.Position());
      } catch (...) {
      }
    }
  } sync{Stream, r};
  // Comments anywhere in the header are stored without their '#'; comments met later among P1..P3
  // pixel values are skipped, not stored.
  Params.PxmComments.clear();
  std::string t, magic;
  int64_t width = -1, height = -1, maxval = -1;
  int stage = 0;
  const int64_t size = r.s.Size();
  // Stage 0 takes the magic unchecked, stage 1 width, stage 2 height, stage 3 maxval. P1 and P4
  // preset maxval to 1, so their header ends after height.
  while (r.s.Position() < size) {
    ReadToken(r, t);
    if (t.empty()) break;
    if (t[0] == '#') {
      Params.PxmComments.push_back(t.substr(1));
      continue;
    }
    if (stage == 0) {
      magic = t;
      if (magic == "P1" || magic == "P4") maxval = 1;
      stage = 1;
    } else if (stage == 1) {
      width = ParseNumber(t);
      stage = 2;
    } else if (stage == 2) {
      height = ParseNumber(t);
      stage = 3;
      if (maxval >= 0) break;
    } else {
      maxval = ParseNumber(t);
      break;
    }
  }
  // Sizes must fit the bitmap model's 32-bit dimensions.
  if (width < 1 || height < 1 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) {
    Progress.Abort();
    return;
  }
  const int32_t W = static_cast<int32_t>(width), H = static_cast<int32_t>(height);
  Params.FreeColorMap();
  Params.SetImageCount(1);
  Params.Width = Params.OriginalWidth = W;
  Params.Height = Params.OriginalHeight = H;
  Params.SetDpiX(QxDefaultDpiX);
  Params.SetDpiY(QxDefaultDpiY);
  Progress.Factor = 100.0 / H;
  Progress.Counter = 0;
  // Variant by magic and maxval: P5 with maxval 255 is V5_8 and with 1023 is V5_16; P1 and P4
  // ignore maxval. Unknown magics abort here.
  enum { V1, V2, V3, V4, V5_8, V5_16, V6_8, V6_16 } v;
  // A maxval of 0 (or a header cut before it) would divide by zero: refused.
  if (magic == "P1")
    v = V1;
  else if (magic == "P2" && maxval >= 1 && maxval <= 65535)
    v = V2;
  else if (magic == "P3" && maxval >= 1 && maxval <= 65535)
    v = V3;
  else if (magic == "P4")
    v = V4;
  else if (magic == "P5" && maxval >= 1 && maxval < 256)
    v = V5_8;
  else if (magic == "P5" && maxval >= 256 && maxval <= 65535)
    v = V5_16;
  else if (magic == "P6" && maxval >= 1 && maxval < 256)
    v = V6_8;
  else if (magic == "P6" && maxval >= 256 && maxval <= 65535)
    v = V6_16;
  else {
    Progress.Abort();
    return;
  }
  // fmt stays qx24RGB unless the data is 1-bit or native 16-bit, so 8-bit gray and non-native
  // 16-bit data are expanded to 3-byte pixels.
  const bool native = Params.NativePixelFormat != 0;
  TQxPixelFormat fmt = TQxPixelFormat::qx24RGB;
  switch (v) {
    case V1:
    case V4: Params.BitsPerSample = 1; Params.SamplesPerPixel = 1; fmt = TQxPixelFormat::qx1g; break;
    case V2:
    case V5_8: Params.BitsPerSample = 8; Params.SamplesPerPixel = 1; break;
    case V3:
    case V6_8: Params.BitsPerSample = 8; Params.SamplesPerPixel = 3; break;
    case V5_16:
      Params.BitsPerSample = 16;
      Params.SamplesPerPixel = 1;
      if (native) fmt = TQxPixelFormat::qx16g;
      break;
    case V6_16:
      Params.BitsPerSample = 16;
      Params.SamplesPerPixel = 3;
      if (native) fmt = TQxPixelFormat::qxRGB48;
      break;
  }
  // With ParamsOnly, Params is filled but no size check, allocation or pixel read happens.
  if (ParamsOnly) return;
  // Every pixel takes at least one byte of text or its share of the raster: refuse what the data cannot fill.
  {
    const int64_t remaining = std::max<int64_t>(0, r.s.Size() - r.s.Position());
    // In floating point: width and height may each be near 2^31.
    const double wh = static_cast<double>(width) * static_cast<double>(height);
    // Minimum bytes: one per pixel for P1, P2 and 8-bit P5, three for P3 and 8-bit P6, two or six
    // for 16-bit, packed rows for P4. E.g. 8-bit P6 at 100x50 needs 15000; P4 of width 10 needs 2
    // bytes a row. Being one byte short still passes and then shows up as truncation.
    double need = wh;
    switch (v) {
      case V3:
      case V6_8: need = wh * 3; break;
      case V4: need = static_cast<double>((width + 7) / 8) * static_cast<double>(height); break;
      case V5_16: need = wh * 2; break;
      case V6_16: need = wh * 6; break;
      default: break;
    }
    if (need > static_cast<double>(remaining) + 1 || !QxPictureFits(Params, width, height, -1, -1)) {
      Progress.Abort();
      return;
    }
  }
  bool ok = false;
  try {
    // Allocation failure, whether by false or by exception, aborts.
    ok = Bitmap.Allocate(W, H, fmt);
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    Progress.Abort();
    return;
  }
  // A platform bitmap's storage holds 16-bit gray as 8-bit gray: the words are then scaled into bytes.
  const bool gray8 = fmt == TQxPixelFormat::qx16g && Bitmap.PixelFormat() == TQxPixelFormat::qx8g;
  const double mv = static_cast<double>(maxval);
  // Percent from rows done: with H = 200, Factor is 0.5 and the 150th report gives 75.
  auto report = [&]() {
    ++Progress.Counter;
    if (Progress.Assigned()) Progress.Report(static_cast<int32_t>(Trunc(Progress.Counter * Progress.Factor)));
  };
  bool truncated = false;
  // Next numeric value, skipping comments. End of data sets truncated and yields 0; a non-numeric
  // token yields 0 without stopping the read.
  auto textValue = [&]() -> int64_t {
    ReadToken(r, t);
    while (!t.empty() && t[0] == '#') ReadToken(r, t);
    if (t.empty()) {
      truncated = true;
      return 0;
    }
    int64_t n = ParseNumber(t);
    return n < 0 ? 0 : n;
  };
  // Maps 0..maxval to 0..255 by truncation and clamps values above maxval: maxval 1023, value 512
  // gives 127; maxval 15, value 8 gives 136.
  auto scale8 = [&](int64_t val) -> uint8_t {
    return static_cast<uint8_t>(std::clamp<int64_t>(Trunc(static_cast<double>(val) / mv * 255.0), 0, 255));
  };
  const size_t w = static_cast<size_t>(W);
  std::vector<uint8_t> buf;
  switch (v) {
    // Reads raw bytes and takes only '0' and '1' as pixels, so separators between digits are
    // optional. Bits pack most significant first: x = 10 lands in byte 1 under mask 0x20. Each bit
    // is set or cleared explicitly, so earlier row contents do not matter.
    case V1: {
      for (int32_t y = 0; y < H && !truncated; ++y) {
        uint8_t* row = Bitmap.Scanline(y);
        size_t x = 0;
        while (x < w) {
          uint8_t c;
          if (!r.Get(c)) {
            truncated = true;
            break;
          }
          if (c == '0' || c == '1') {
            // PBM 1 is black; qx1g 1 is white.
            if (c == '0')
              row[x >> 3] = uint8_t(row[x >> 3] | (0x80 >> (x & 7)));
            else
              row[x >> 3] = uint8_t(row[x >> 3] & ~(0x80 >> (x & 7)));
            ++x;
          }
        }
        // The last row is not reported, so the counter ends at H - 1.
        if (y < H - 1) report();
      }
      break;
    }
    case V2:
    case V3: {
      for (int32_t y = 0; y < H; ++y) {
        auto* px = reinterpret_cast<TQxRGB*>(Bitmap.Scanline(y));
        for (size_t x = 0; x < w && !truncated; ++x) {
          // File order is red, green, blue, while the bitmap keeps blue first, as the swap in the
          // 8-bit P6 path also shows.
          if (v == V2) {
            uint8_t g = scale8(textValue());
            px[x] = TQxRGB{g, g, g};
          } else {
            uint8_t rr = scale8(textValue()), gg = scale8(textValue()), bb = scale8(textValue());
            px[x] = TQxRGB{bb, gg, rr};
          }
        }
        // A row cut short is still reported before the loop stops; rows below keep whatever
        // Allocate left in them.
        report();
        if (truncated) break;
      }
      break;
    }
    case V4: {
      // Rows go straight into the bitmap, then a second pass inverts every byte because PBM and
      // qx1g give bit 1 opposite meanings; padding bits are inverted too.
      const int64_t bytes = (width + 7) / 8;
      for (int32_t y = 0; y < H; ++y) {
        if (r.s.Read(Bitmap.Scanline(y), bytes) != bytes) {
          truncated = true;
          break;
        }
        report();
      }
      for (int32_t y = 0; y < H; ++y) {
        uint8_t* row = Bitmap.Scanline(y);
        for (int64_t i = 0; i < bytes; ++i) row[i] = uint8_t(~row[i]);
      }
      break;
    }
    case V5_8: {
      buf.resize(w);
      for (int32_t y = 0; y < H; ++y) {
        if (r.s.Read(buf.data(), static_cast<int64_t>(w)) != static_cast<int64_t>(w)) {
          truncated = true;
          break;
        }
        auto* px = reinterpret_cast<TQxRGB*>(Bitmap.Scanline(y));
        for (size_t x = 0; x < w; ++x) {
          // maxval 255 is copied as is; otherwise the value is scaled, e.g. maxval 100, value 50
          // gives 127.
          uint8_t g = maxval == 255 ? buf[x] : scale8(buf[x]);
          px[x] = TQxRGB{g, g, g};
        }
        report();
      }
      break;
    }
    case V5_16: {
      buf.resize(w * 2);
      for (int32_t y = 0; y < H; ++y) {
        if (r.s.Read(buf.data(), static_cast<int64_t>(w * 2)) != static_cast<int64_t>(w * 2)) {
          truncated = true;
          break;
        }
        uint8_t* row = Bitmap.Scanline(y);
        for (size_t x = 0; x < w; ++x) {
          // Samples are big-endian words.
          const uint32_t val = (uint32_t(buf[x * 2]) << 8) | buf[x * 2 + 1];
          if (gray8) {
            row[x] = scale8(val);
          } else if (native) {
            // Native 16-bit gray is stretched to the full range and stored low byte first: maxval
            // 1023, value 512 gives 32799.
            uint16_t s = static_cast<uint16_t>(std::min<int64_t>(65535, Trunc(val / mv * 65535.0)));
            row[x * 2] = uint8_t(s & 0xFF);
            row[x * 2 + 1] = uint8_t(s >> 8);
          } else {
            uint8_t g = scale8(val);
            reinterpret_cast<TQxRGB*>(row)[x] = TQxRGB{g, g, g};
          }
        }
        report();
      }
      break;
    }
    case V6_8: {
      for (int32_t y = 0; y < H; ++y) {
        uint8_t* row = Bitmap.Scanline(y);
        // 8-bit RGB is read in file order directly into the scanline, then red and blue swap in
        // place to reach the bitmap's blue-first order.
        if (r.s.Read(row, static_cast<int64_t>(w * 3)) != static_cast<int64_t>(w * 3)) {
          truncated = true;
          break;
        }
        for (size_t x = 0; x < w; ++x) std::swap(row[x * 3], row[x * 3 + 2]);
        report();
      }
      break;
    }
    case V6_16: {
      buf.resize(w * 6);
      for (int32_t y = 0; y < H; ++y) {
        if (r.s.Read(buf.data(), static_cast<int64_t>(w * 6)) != static_cast<int64_t>(w * 6)) {
          truncated = true;
          break;
        }
        uint8_t* row = Bitmap.Scanline(y);
        for (size_t x = 0; x < w; ++x) {
          const uint8_t* s = buf.data() + x * 6;
          if (native) {
            // Red, green, blue words, little-endian in the bitmap.
            for (int c = 0; c < 3; ++c) {
              row[x * 6 + c * 2] = s[c * 2 + 1];
              row[x * 6 + c * 2 + 1] = s[c * 2];
            }
          } else {
            // Without native output, only the high byte of each big-endian word is kept, written
            // blue, green, red.
            row[x * 3] = s[4];
            row[x * 3 + 1] = s[2];
            row[x * 3 + 2] = s[0];
          }
        }
        report();
      }
      break;
    }
  }
  // A short read aborts progress but leaves the partly filled bitmap allocated.
  if (truncated) Progress.Abort();
}

void WritePxmStream(TStream& Stream, TQxBitmap& Bitmap, TIOParamsVals& Params, TQxProgressInfo& Progress) {
  // QxWriteChecked always receives a flag: Progress's own when set, otherwise a local one.
  std::atomic<bool>* ab = Progress.AbortFlag;
  std::atomic<bool> localAbort{false};
  if (!ab) ab = &localAbort;
  const int32_t w = Bitmap.Width(), h = Bitmap.Height();
  Progress.Factor = h > 0 ? 100.0 / h : 0;
  Progress.Counter = 0;
  std::string comments;
  // Each comment gets its own "# " line: one comment "hi" on a 3x2 gray image gives the header "P5
  // \n# hi\n3 2 255\n", and none gives "P5 3 2 255\n".
  for (const auto& c : Params.PxmComments) comments += "\n# " + c + "\n";
  const TQxPixelFormat f = Bitmap.PixelFormat();
  auto header = [&](const char* magic, bool withMax, const char* maxText) {
    std::string s = std::string(magic) + " " + comments + std::to_string(w) + " " + std::to_string(h);
    if (withMax) s += maxText;
    s += "\n";
    QxWriteChecked(&Stream, ab, s.data(), static_cast<int64_t>(s.size()));
  };
  auto report = [&]() {
    ++Progress.Counter;
    if (Progress.Assigned()) Progress.Report(static_cast<int32_t>(Trunc(Progress.Counter * Progress.Factor)));
  };
  std::vector<uint8_t> buf;
  // A bitmap the chosen variant cannot take row by row is converted on a copy.
  auto converted = [&](TQxPixelFormat to) {
    auto c = std::make_unique<TQxBitmap>();
    c->AssignFrom(&Bitmap);
    c->SetPixelFormat(to);
    return c;
  };
  // Branches are tried in order, so a qx1g bitmap always goes out as P4 whatever Params say, and a
  // qx24RGB bitmap with 16-bit, 3-sample Params becomes 16-bit P6. A bitmap and Params matching no
  // branch produce no output.
  if ((Params.BitsPerSample == 1 && Params.SamplesPerPixel == 1) || f == TQxPixelFormat::qx1g) {
    std::unique_ptr<TQxBitmap> c;
    TQxBitmap* s = &Bitmap;
    if (f != TQxPixelFormat::qx1g) {
      c = converted(TQxPixelFormat::qx1g);
      s = c.get();
    }
    header("P4", false, "");
    const size_t bytes = (static_cast<size_t>(w) + 7) / 8;
    buf.resize(bytes);
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* row = s->Scanline(y);
      // Bits are inverted back to PBM's convention, where 1 is black.
      for (size_t i = 0; i < bytes; ++i) buf[i] = uint8_t(~row[i]);
      QxWriteChecked(&Stream, ab, buf.data(), static_cast<int64_t>(bytes));
      report();
    }
  } else if (Params.BitsPerSample == 8 && Params.SamplesPerPixel == 1) {
    std::unique_ptr<TQxBitmap> c;
    TQxBitmap* s = &Bitmap;
    if (f != TQxPixelFormat::qx24RGB) {
      c = converted(TQxPixelFormat::qx24RGB);
      s = c.get();
    }
    header("P5", true, " 255");
    buf.resize(static_cast<size_t>(w));
    for (int32_t y = 0; y < h; ++y) {
      // Each BGR row is reduced to one gray byte per pixel by QxConvertColorRow, which also
      // receives Params.
      QxConvertColorRow(s->Scanline(y), TQxColorLayout::qxclBGR, buf.data(), TQxColorLayout::qxclGray, w, &Params);
      QxWriteChecked(&Stream, ab, buf.data(), w);
      report();
    }
  } else if (Params.BitsPerSample == 16 && Params.SamplesPerPixel == 3 && f == TQxPixelFormat::qx24RGB) {
    header("P6", true, " 65535");
    buf.resize(static_cast<size_t>(w) * 6);
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* row = Bitmap.Scanline(y);
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t rgb[3] = {row[x * 3 + 2], row[x * 3 + 1], row[x * 3]};
        for (int c = 0; c < 3; ++c) {
          // Multiplying by 257 repeats the byte in both halves, mapping 255 to 65535 and 200 to
          // 0xC8C8; words go out big-endian in red, green, blue order.
          uint32_t v = rgb[c] * 257u;
          buf[x * 6 + c * 2] = uint8_t(v >> 8);
          buf[x * 6 + c * 2 + 1] = uint8_t(v & 0xFF);
        }
      }
      QxWriteChecked(&Stream, ab, buf.data(), static_cast<int64_t>(buf.size()));
      report();
    }
  } else if (f == TQxPixelFormat::qxRGB48) {
    header("P6", true, " 65535");
    buf.resize(static_cast<size_t>(w) * 6);
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* row = Bitmap.Scanline(y);
      // Each row holds w * 3 words; each little-endian word from the bitmap is written big-endian.
      for (int32_t x = 0; x < w * 3; ++x) {
        buf[x * 2] = row[x * 2 + 1];
        buf[x * 2 + 1] = row[x * 2];
      }
      QxWriteChecked(&Stream, ab, buf.data(), static_cast<int64_t>(buf.size()));
      report();
    }
  } else if ((Params.BitsPerSample == 8 && Params.SamplesPerPixel == 3) || f == TQxPixelFormat::qx24RGB) {
    std::unique_ptr<TQxBitmap> c;
    TQxBitmap* s = &Bitmap;
    if (f != TQxPixelFormat::qx24RGB) {
      c = converted(TQxPixelFormat::qx24RGB);
      s = c.get();
    }
    header("P6", true, " 255");
    buf.resize(static_cast<size_t>(w) * 3);
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* row = s->Scanline(y);
      for (int32_t x = 0; x < w; ++x) {
        // Blue-first bitmap bytes are reordered to the file's red, green, blue.
        buf[x * 3] = row[x * 3 + 2];
        buf[x * 3 + 1] = row[x * 3 + 1];
        buf[x * 3 + 2] = row[x * 3];
      }
      QxWriteChecked(&Stream, ab, buf.data(), static_cast<int64_t>(buf.size()));
      report();
    }
  }
}

// Takes seven bits per byte, most significant first, while the high bit says another byte follows:
// 0x81 0x2C gives 172. The fourth byte ends the read even with its high bit set, so results stay
// below 2^28. End of stream gives -1.
int32_t WbmpReadMultiByteInt(TStream& Stream) {
  int32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t b;
    if (Stream.Read(&b, 1) != 1) return -1;
    value = value * 128 + (b & 0x7F);
    if (!(b & 0x80)) break;
  }
  return value;
}

void ReadWbmpStream(TStream& Stream, TQxBitmap& Bitmap, TIOParamsVals& Params, bool ParamsOnly,
                    TQxProgressInfo& Progress) {
  // Type and the second header value must both read 0, and width and height must be positive;
  // otherwise the read aborts before Params is touched.
  int32_t type = WbmpReadMultiByteInt(Stream);
  int32_t fix = WbmpReadMultiByteInt(Stream);
  int32_t width = WbmpReadMultiByteInt(Stream);
  int32_t height = WbmpReadMultiByteInt(Stream);
  if (type != 0 || fix != 0 || width <= 0 || height <= 0) {
    Progress.Abort();
    return;
  }
  Params.BitsPerSample = 1;
  Params.SamplesPerPixel = 1;
  Params.SetImageCount(1);
  Params.Width = Params.OriginalWidth = width;
  Params.Height = Params.OriginalHeight = height;
  Params.SetDpiX(QxDefaultDpiX);
  Params.SetDpiY(QxDefaultDpiY);
  Params.FreeColorMap();
  if (ParamsOnly) return;
  Progress.Factor = 100.0 / height;
  // A file cannot hold more rows than its size allows: refuse before allocating.
  const int64_t bytes = (static_cast<int64_t>(width) + 7) / 8;
  if (bytes * height > Stream.Size() - Stream.Position() || !QxPictureFits(Params, width, height, -1, -1)) {
    Progress.Abort();
    return;
  }
  if (!Bitmap.Allocate(width, height, TQxPixelFormat::qx1g)) {
    Progress.Abort();
    return;
  }
  // Unlike P4, rows are copied without inverting any bits.
  for (int32_t r = 0; r < height; ++r) {
    if (Stream.Read(Bitmap.Scanline(r), bytes) != bytes) {
      Progress.Abort();
      break;
    }
    // Reports before counting the current row, so with height 4 the values are 0, 25, 50, 75.
    if (Progress.Assigned()) Progress.Report(static_cast<int32_t>(Trunc(r * Progress.Factor)));
  }
}

void WriteWbmpStream(TStream& Stream, TQxBitmap& Bitmap, TQxProgressInfo& Progress) {
  std::unique_ptr<TQxBitmap> temp;
  TQxBitmap* b = &Bitmap;
  int32_t w = Bitmap.Width(), h = Bitmap.Height();
  // A copy is made whenever the format must change or the image must shrink, so the caller's
  // bitmap is never modified.
  if (Bitmap.PixelFormat() != TQxPixelFormat::qx1g || w > 255 || h > 255) {
    temp = std::make_unique<TQxBitmap>();
    temp->AssignFrom(&Bitmap);
    if (temp->PixelFormat() != TQxPixelFormat::qx1g) temp->SetPixelFormat(TQxPixelFormat::qx1g);
    b = temp.get();
  }
  if (w > 255 || h > 255) {
    // The format's writers keep at most 255 pixels a side: the top-left part, cut not scaled.
    int32_t nw, nh;
    // The longer side becomes 255 and the other keeps the ratio: 1000x500 gives 255x127, and a
    // square gives 255x255. Neither side drops below 1.
    if (w > h) {
      nw = 255;
      nh = static_cast<int32_t>(Trunc(static_cast<double>(h) * 255 / w));
    } else {
      nw = static_cast<int32_t>(Trunc(static_cast<double>(w) * 255 / h));
      nh = 255;
    }
    nw = std::max(nw, 1);
    nh = std::max(nh, 1);
    b->ResizeCanvas(nw, nh, 0, 255, 0, 0);
    w = b->Width();
    h = b->Height();
  }
  // Writes v in 7-bit groups, most significant first, with the high bit set on all but the last:
  // 300 becomes 0x82 0x2C, and 0 becomes a single 0 byte.
  auto putInt = [&](int32_t v) {
    uint8_t out[5];
    int n = 0;
    uint8_t tmp[5];
    do {
      tmp[n++] = uint8_t(v & 0x7F);
      v >>= 7;
    } while (v > 0 && n < 5);
    for (int i = 0; i < n; ++i) out[i] = uint8_t(tmp[n - 1 - i] | (i < n - 1 ? 0x80 : 0));
    Stream.Write(out, n);
  };
  // Type 0 and a second header value of 0, one byte each, the values ReadWbmpStream requires.
  uint8_t zero[2] = {0, 0};
  Stream.Write(zero, 2);
  putInt(w);
  putInt(h);
  Progress.Factor = h > 0 ? 100.0 / h : 0;
  const int64_t bytes = (static_cast<int64_t>(w) + 7) / 8;
  // Rows are written raw, (w + 7) / 8 bytes each, reporting before the row is counted, as in the
  // reader.
  for (int32_t r = 0; r < h; ++r) {
    Stream.Write(b->Scanline(r), bytes);
    if (Progress.Assigned()) Progress.Report(static_cast<int32_t>(Trunc(r * Progress.Factor)));
  }
}
