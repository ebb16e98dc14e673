// The GIF codec: hand-built files read field by field, round trips through the I/O component, frame
// removal, refusal of bad files, and files exchanged with Pillow and ImageMagick.
#include <algorithm>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>

#include <sstream>
#include <string>
#include <vector>

#include "imaging/codecs/codecs.h"
#include "imaging/codecs/gif.h"
#include "imaging/codecs/lzw.h"
#include "imaging/foundation/mask.h"
#include "imaging/foundation/qx_streams.h"
#include "imaging/foundation/services.h"
#include "imaging/foundation/utils.h"
#include "imaging/io/io_init.h"
#include "imaging/io/quillot_io.h"
#include "tests/huge_allocations.h"
#include "tests/imaging/io/io_test_util.h"

using namespace qvio;

namespace {

struct Registered {
  Registered() { QxRegisterGifCodec(); }
} registered;

using Table = std::vector<TQxRGB>;  // blue, green, red as the bitmap model keeps them

TQxRGB Rgb(uint8_t r, uint8_t g, uint8_t b) { return TQxRGB{b, g, r}; }

// Builds GIF files block by block; image data is coded by our encoder.
struct GifFile {
  std::vector<uint8_t> b;
  void U16(int v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  }
  void Colors(const Table& t) {
    for (auto c : t) b.insert(b.end(), {c.r, c.g, c.b});
  }
  static int SizeBits(const Table& t) {
    int n = 0;
    while ((2 << n) < int(t.size())) ++n;
    return n;
  }
  GifFile& Header(int w, int h, const Table& global, int bg = 0, const char* version = "GIF89a") {
    b.insert(b.end(), version, version + 6);
    U16(w);
    U16(h);
    b.push_back(global.empty() ? 0 : uint8_t(0x80 | SizeBits(global) << 4 | SizeBits(global)));
    b.push_back(uint8_t(bg));
    b.push_back(0);
    Colors(global);
    return *this;
  }
  GifFile& Control(int disposal, bool transparent, int delay, int index) {
    b.insert(b.end(), {0x21, 0xF9, 4, uint8_t(disposal << 2 | (transparent ? 1 : 0))});
    U16(delay);
    b.insert(b.end(), {uint8_t(index), 0});
    return *this;
  }
  GifFile& Comment(const std::vector<std::string>& lines) {
    b.insert(b.end(), {0x21, 0xFE});
    for (const auto& l : lines) {
      b.push_back(uint8_t(l.size()));
      b.insert(b.end(), l.begin(), l.end());
    }
    b.push_back(0);
    return *this;
  }
  GifFile& Frame(int x, int y, int w, int h, const std::vector<uint8_t>& idx, const Table& local = {},
                 bool interlaced = false, int bits = 8) {
    b.push_back(0x2C);
    U16(x);
    U16(y);
    U16(w);
    U16(h);
    b.push_back(uint8_t((local.empty() ? 0 : 0x80 | SizeBits(local)) | (interlaced ? 0x40 : 0)));
    Colors(local);
    TMemoryStream s;
    GifLzwEncode(&s, h, w, interlaced, idx.data(), bits);
    auto d = BytesOf(s);
    b.insert(b.end(), d.begin(), d.end());
    return *this;
  }
  std::vector<uint8_t> Done() {
    b.push_back(0x3B);
    return b;
  }
};

struct ReadResult {
  std::unique_ptr<TQxBitmap> bitmap = std::make_unique<TQxBitmap>();
  std::unique_ptr<TQxMask> mask;
  int32_t frames = -1;
  bool aborted = false;
};

// Into: the caller's bitmap and mask to read into (fresh ones by default).
ReadResult Read(const std::vector<uint8_t>& file, TIOParamsVals& p, bool paramsOnly = false, bool noMask = false,
                ReadResult Into = {}) {
  ReadResult r = std::move(Into);
  auto s = StreamOf(file);
  TestProgress pr;
  TQxMask* m = r.mask.release();
  ReadGifStream(s.get(), r.bitmap.get(), r.frames, p, pr.Info, paramsOnly, m, noMask);
  r.mask.reset(m);
  r.aborted = pr.Aborting;
  return r;
}

std::vector<uint8_t> Write(TQxBitmap& b, TIOParamsVals& p, bool* aborted = nullptr) {
  TMemoryStream s;
  TestProgress pr;
  WriteGifStream(&s, &b, p, pr.Info);
  if (aborted) *aborted = pr.Aborting;
  else EXPECT_FALSE(pr.Aborting);
  return BytesOf(s);
}

std::vector<uint8_t> Ramp(int n, int mod) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[size_t(i)] = uint8_t((i * 7 + i / 5) % mod);
  return v;
}

// A 24-bit picture of at most 168 colours, which a 256-entry table holds exactly.
std::unique_ptr<TQxBitmap> FewColours(int w, int h) {
  auto b = std::make_unique<TQxBitmap>(w, h, TQxPixelFormat::qx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->SetPixel24(x, y, Rgb(uint8_t(x % 7 * 40), uint8_t(y % 6 * 50), uint8_t((x + y) % 4 * 60)));
  return b;
}

// Expected qx24RGB bytes (red, green, blue) of indexes through a table.
std::vector<uint8_t> Colours(const std::vector<uint8_t>& idx, const Table& t) {
  std::vector<uint8_t> out;
  for (auto i : idx) out.insert(out.end(), {t[i].r, t[i].g, t[i].b});
  return out;
}

const Table kGlobal{Rgb(255, 0, 0), Rgb(0, 255, 0), Rgb(0, 0, 255), Rgb(10, 20, 30)};
const Table kLocal{Rgb(1, 2, 3), Rgb(4, 5, 6), Rgb(7, 8, 9), Rgb(200, 100, 50), Rgb(9, 9, 9), Rgb(0, 0, 0),
                   Rgb(1, 1, 1), Rgb(2, 2, 2)};

// Three frames: the first plain, the second with its own table, control values and a comment in front,
// the third interlaced and transparent. Drop leaves out frames (bit k: frame k and its control block).
std::vector<uint8_t> ThreeFrames(int drop = 0) {
  GifFile g;
  g.Header(20, 12, kGlobal, 3).Comment({"first", std::string("cut\0off", 7)});
  if (!(drop & 1)) g.Frame(0, 0, 20, 12, Ramp(240, 4), {}, false, 2);
  if (!(drop & 2)) g.Control(1, false, 25, 0);
  g.Comment({"second"});
  if (!(drop & 2)) g.Frame(3, 2, 9, 5, Ramp(45, 8), kLocal, false, 3);
  if (!(drop & 4)) g.Control(3, true, 7, 2).Frame(1, 1, 6, 7, Ramp(42, 4), {}, true, 2);
  return g.Done();
}

}  // namespace

TEST(GifRead, FramesKeepTheirOwnFields) {
  struct Case {
    int index;
    int w, h, x, y, delay, transparent, action, interlaced, bits;
    std::vector<uint8_t> idx;
    Table table;
  };
  const Case cases[] = {
      {0, 20, 12, 0, 0, 0, 0, 0, 0, 2, Ramp(240, 4), kGlobal},
      {1, 9, 5, 3, 2, 25, 0, 1, 0, 3, Ramp(45, 8), kLocal},
      {2, 6, 7, 1, 1, 7, 1, 3, 1, 2, Ramp(42, 4), kGlobal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    TIOParamsVals p;
    p.GifImageIndex = c.index;
    p.GifComments = {"stale"};
    auto r = Read(ThreeFrames(), p, false, true);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.frames, 3);
    EXPECT_EQ(p.GifImageCount, 3);
    EXPECT_EQ(p.ImageCount, 3);
    EXPECT_EQ(r.bitmap->PixelFormat(), TQxPixelFormat::qx24RGB);
    EXPECT_EQ(RgbOf(*r.bitmap), Colours(c.idx, c.table));
    EXPECT_EQ((std::vector<int>{p.Width, p.Height, p.OriginalWidth, p.OriginalHeight, p.GifXPos, p.GifYPos}),
              (std::vector<int>{c.w, c.h, c.w, c.h, c.x, c.y}));
    EXPECT_EQ((std::vector<int>{p.GifDelayTime, p.GifTransparent, p.GifAction, p.GifInterlaced, p.BitsPerSample,
                                p.ColorMapCount}),
              (std::vector<int>{c.delay, c.transparent, c.action, c.interlaced, c.bits, 1 << c.bits}));
    EXPECT_EQ(p.GifTranspColor, c.table[c.index == 2 ? 2 : 0]);
    EXPECT_EQ(p.GifVersion, "GIF89a");
    EXPECT_EQ((std::vector<int>{p.GifWinWidth, p.GifWinHeight, p.DpiX, p.SamplesPerPixel}),
              (std::vector<int>{20, 12, 300, 1}));
    EXPECT_EQ(p.GifBackground, kGlobal[3]);
    // Every comment block of the file, one line per sub-block, text up to its first zero byte.
    EXPECT_EQ(p.GifComments, (TQxTextList{"first", "cut", "second"}));
  }
}

TEST(GifRead, NativeFormatAndParamsOnly) {
  TIOParamsVals p;
  p.GifImageIndex = 1;
  p.NativePixelFormat = 1;
  auto r = Read(ThreeFrames(), p);
  ASSERT_FALSE(r.aborted);
  ASSERT_EQ(r.bitmap->PixelFormat(), TQxPixelFormat::qx8p);
  EXPECT_EQ(r.bitmap->PaletteColor(3), kLocal[3]);
  EXPECT_EQ(r.bitmap->GetPixel8(8, 4), Ramp(45, 8)[44]);
  // A coder of the caller's own fills a buffer of the whole frame; its indexes reach the picture alike.
  TIOParamsVals own;
  own.GifImageIndex = 1;
  own.NativePixelFormat = 1;
  own.GifLzwDecompress = reinterpret_cast<TQxLzwHook>(+[](TStream* S, int32_t H, int32_t W, bool I, uint8_t* B) {
    GifLzwDecode(S, H, W, I, B);
  });
  auto o2 = Read(ThreeFrames(), own);
  ASSERT_FALSE(o2.aborted);
  EXPECT_EQ(o2.bitmap->GetPixel8(8, 4), Ramp(45, 8)[44]);

  TIOParamsVals q;
  q.GifImageIndex = 2;
  auto o = Read(ThreeFrames(), q, true);
  EXPECT_FALSE(o.aborted);
  EXPECT_TRUE(o.bitmap->IsEmpty());
  EXPECT_EQ(o.frames, 3);
  EXPECT_EQ(q.Width, 6);
  EXPECT_EQ(q.ColorMap, kGlobal);
}

TEST(GifRead, TwoColourFrames) {
  const Table bw{Rgb(0, 0, 0), Rgb(255, 255, 255)}, wb{Rgb(255, 255, 255), Rgb(0, 0, 0)};
  for (int w : {9, 17}) {
    SCOPED_TRACE(w);
    std::vector<uint8_t> idx(size_t(w) * 3, 0);
    idx[size_t(w) - 1] = 1;       // the last pixel of the first row
    idx[size_t(w) * 3 - 1] = 1;   // and of the last
    idx[size_t(w) + 2] = 1;
    TIOParamsVals p;
    auto r = Read(GifFile().Header(w, 3, bw).Frame(0, 0, w, 3, idx, {}, false, 1).Done(), p);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.bitmap->PixelFormat(), TQxPixelFormat::qx1g);
    EXPECT_EQ(RgbOf(*r.bitmap), Colours(idx, bw));
    TIOParamsVals q;
    auto s = Read(GifFile().Header(w, 3, wb).Frame(0, 0, w, 3, idx, {}, false, 1).Done(), q);
    EXPECT_EQ(s.bitmap->PixelFormat(), TQxPixelFormat::qx24RGB);
    EXPECT_EQ(RgbOf(*s.bitmap), Colours(idx, wb));
  }
}

TEST(GifRead, TransparencyMask) {
  const std::vector<uint8_t> idx{0, 1, 2, 3, 2, 1};
  TIOParamsVals p;
  auto r = Read(GifFile().Header(3, 2, kGlobal).Control(0, true, 0, 2).Frame(0, 0, 3, 2, idx, {}, false, 2).Done(), p);
  ASSERT_TRUE(r.mask);
  EXPECT_EQ(r.mask->BitsPerPixel(), 8);
  std::vector<int> alpha;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) alpha.push_back(r.mask->GetPixel(x, y));
  EXPECT_EQ(alpha, (std::vector<int>{255, 255, 0, 255, 0, 255}));
  // A transparent index no pixel uses gives no mask at all.
  TIOParamsVals q;
  auto s = Read(GifFile().Header(3, 2, kGlobal).Control(0, true, 0, 3).Frame(0, 0, 3, 2, {0, 1, 2, 0, 1, 2}, {}, false, 2).Done(), q);
  EXPECT_FALSE(s.aborted);
  EXPECT_TRUE(q.GifTransparent);
  EXPECT_EQ(s.mask, nullptr);
}

TEST(GifRead, BadFilesAreRefused) {
  const auto good = ThreeFrames();
  auto withByte = [&](size_t at, uint8_t v) {
    auto f = good;
    f[at] = v;
    return f;
  };
  auto huge = GifFile().Header(60000, 60000, kGlobal).Frame(0, 0, 1, 1, {0}, {}, false, 2).Done();
  huge[13 + 12 + 5] = 0x60, huge[13 + 12 + 6] = 0xEA, huge[13 + 12 + 7] = 0x60, huge[13 + 12 + 8] = 0xEA;
  const std::size_t codeSizeAt = 13 + 12 + 17 + 10;  // header, table, comment, descriptor
  // A transparent W x H frame of the given LZW bytes (minimum code size, then one sub-block), then a comment
  // of 200 bytes.
  auto raw = [](int w, int h, std::vector<uint8_t> lzw) {
    GifFile g;
    g.Header(20, 20, kGlobal).Control(0, true, 0, 0);
    g.b.push_back(0x2C);
    g.U16(0), g.U16(0), g.U16(w), g.U16(h);
    g.b.push_back(0);
    g.b.push_back(lzw[0]);
    g.b.push_back(uint8_t(lzw.size() - 1));
    g.b.insert(g.b.end(), lzw.begin() + 1, lzw.end());
    g.b.push_back(0);
    return g.Comment({std::string(200, 'x')}).Done();
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    int index;
  };
  const Case cases[] = {
      {"no signature", withByte(0, 'g'), 0},
      {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 10), 0},
      {"cut in the colour table", std::vector<uint8_t>(good.begin(), good.begin() + 20), 0},
      {"file ends after the table", std::vector<uint8_t>(good.begin(), good.begin() + 25), 0},
      {"bad minimum code size", withByte(codeSizeAt, 12), 0},
      {"minimum code size 15", raw(20, 20, {15, 0x10, 0x00}), 0},
      // Clear, index 0, then a code past the table's next entry.
      {"a code past the table", raw(20, 20, {2, 0xC4, 0x01}), 0},
      {"wider than 65000 with little after it", raw(65001, 1, {2, 0x44, 0x01}), 0},
      {"huge frame in a small file", huge, 0},
      {"no such frame", good, 3},
      {"empty", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TIOParamsVals p;
    p.GifImageIndex = c.index;
    const ReadResult fresh = Read(c.file, p);
    EXPECT_TRUE(fresh.aborted);
    // A fresh picture, decoded into at once, is empty again, in no format, and has no mask.
    EXPECT_TRUE(fresh.bitmap->IsEmpty());
    EXPECT_EQ(fresh.bitmap->PixelFormat(), TQxPixelFormat::qxInvalid);
    EXPECT_FALSE(fresh.mask);
    // A refused frame leaves the caller's picture and mask as they were.
    ReadResult mine;
    mine.bitmap->Allocate(10, 10, TQxPixelFormat::qx24RGB);
    for (int y = 0; y < 10; ++y) std::memset(mine.bitmap->Scanline(y), 99, 30);
    mine.mask = std::make_unique<TQxMask>();
    mine.mask->Allocate(10, 10, 8);
    mine.mask->Fill(77);
    TIOParamsVals q;
    q.GifImageIndex = c.index;
    const ReadResult r = Read(c.file, q, false, false, std::move(mine));
    EXPECT_TRUE(r.aborted);
    EXPECT_TRUE(r.bitmap->Width() == 10 && r.bitmap->Height() == 10 &&
                r.bitmap->GetPixelRGB(9, 9) == (TQxRGB{99, 99, 99}));
    EXPECT_TRUE(r.mask && r.mask->Width() == 10 && !r.mask->Full && r.mask->GetPixel(9, 9) == 77);
  }
  // Every cut of a good file reads without a fault; none reports more frames than it holds.
  for (size_t n = 0; n < good.size(); ++n) {
    TIOParamsVals p;
    p.GifImageIndex = 1;
    auto r = Read(std::vector<uint8_t>(good.begin(), good.begin() + long(n)), p);
    EXPECT_LE(r.frames, 3);
  }
}

TEST(GifRead, WithoutCoderTheFrameIsRefused) {
  TIOParamsVals p;
  p.GifLzwDecompress = nullptr;
  const TQxLzwHook saved = QxGifLzwDecodeHook;
  QxGifLzwDecodeHook = nullptr;
  auto r = Read(ThreeFrames(), p);
  QxGifLzwDecodeHook = saved;
  EXPECT_TRUE(r.aborted);
  EXPECT_EQ(p.GifImageCount, 0);
}

// ------------------------------------------------------------------ writing

TEST(GifWrite, AlphaReservesTheLastIndex) {
  auto src = MakeRGB(40, 30);
  TQxBitmap* a = src->GetAlphaChannel();
  for (int x = 0; x < 40; ++x) a->SetPixel8(x, 0, 0);
  TIOParamsVals p;
  p.GifComments.clear();
  const auto f = Write(*src, p);
  EXPECT_TRUE(p.GifTransparent);
  EXPECT_EQ(std::string(f.begin(), f.begin() + 6), "GIF89a");
  EXPECT_EQ(f[10], 0xF7);  // 256-entry table
  const size_t gce = 13 + 768;
  EXPECT_EQ((std::vector<uint8_t>(f.begin() + long(gce), f.begin() + long(gce) + 4)),
            (std::vector<uint8_t>{0x21, 0xF9, 4, 2 * 4 + 1}));
  EXPECT_EQ(f[gce + 6], 255);
  // An empty comment extension and the trailer close the file.
  EXPECT_EQ((std::vector<uint8_t>(f.end() - 4, f.end())), (std::vector<uint8_t>{0x21, 0xFE, 0, 0x3B}));
  TIOParamsVals q;
  auto r = Read(f, q);
  ASSERT_FALSE(r.aborted);
  ASSERT_TRUE(r.mask);
  for (int x = 0; x < 40; ++x) EXPECT_EQ(r.mask->GetPixel(x, 0), 0);
  EXPECT_EQ(r.mask->GetPixel(0, 1), 255);
  // 255 colours at most, none of them at the transparent index in the opaque rows.
  TIOParamsVals n;
  n.NativePixelFormat = 1;
  auto idx = Read(f, n);
  for (int y = 1; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_LT(idx.bitmap->GetPixel8(x, y), 255);
}

TEST(GifWrite, OpaquePixelsNeverTakeTheTransparentIndex) {
  // A full palette with an alpha channel: index 255 is reserved, so the opaque pixels that used it move to
  // the nearest colour left.
  TQxBitmap pal(4, 1, TQxPixelFormat::qx8p);
  for (int i = 0; i < 256; ++i) pal.SetPaletteColor(i, Rgb(uint8_t(i), uint8_t(i), uint8_t(i)));
  for (int x = 0; x < 4; ++x) pal.SetPixel8(x, 0, uint8_t(252 + x));
  pal.GetAlphaChannel()->Fill(255);
  // A 1-bit picture with an alpha channel is written from its bits: white stays white and opaque.
  TQxBitmap bw(9, 1, TQxPixelFormat::qx1g);
  bw.Scanline(0)[0] = 0xAA;
  bw.Scanline(0)[1] = 0x80;
  bw.GetAlphaChannel()->Fill(255);
  struct Case {
    const char* name;
    TQxBitmap* src;
    int bits;
    std::vector<uint8_t> rgb;
  };
  const Case cases[] = {
      {"palette", &pal, 8, {252, 252, 252, 253, 253, 253, 254, 254, 254, 254, 254, 254}},
      {"black and white", &bw, 1, Colours({1, 0, 1, 0, 1, 0, 1, 0, 1}, {Rgb(0, 0, 0), Rgb(255, 255, 255)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TIOParamsVals p;
    p.BitsPerSample = c.bits;
    TIOParamsVals q;
    auto r = Read(Write(*c.src, p), q);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.mask, nullptr);
    EXPECT_EQ(RgbOf(*r.bitmap), c.rgb);
  }
}

TEST(GifWrite, FieldsAndCommentsSurvive) {
  auto src = MakeRGB(13, 9);
  TIOParamsVals p;
  p.BitsPerSample = 8;
  p.GifVersion = "GIF87a";
  p.GifXPos = 5;
  p.GifYPos = 6;
  p.GifDelayTime = 300;
  p.GifAction = 1;
  p.GifInterlaced = 1;
  const std::string longLine(300, 'x');
  p.GifComments = {"Quorvel", "", longLine, "caf\xc3\xa9"};
  TIOParamsVals q;
  auto r = Read(Write(*src, p), q);
  ASSERT_FALSE(r.aborted);
  EXPECT_EQ(q.GifVersion, "GIF87a");
  EXPECT_EQ((std::vector<int>{q.GifXPos, q.GifYPos, q.GifDelayTime, q.GifAction, q.GifInterlaced, q.GifTransparent}),
            (std::vector<int>{5, 6, 300, 1, 1, 0}));
  // A long line goes on in a second sub-block; nothing is lost, the empty line is not written.
  EXPECT_EQ(q.GifComments, (TQxTextList{"Quorvel", std::string(255, 'x'), std::string(45, 'x'), "caf\xc3\xa9"}));
  EXPECT_EQ(RgbOf(*r.bitmap), RgbOf(*src));  // fewer than 256 colours: exact
}

TEST(GifWrite, RoundTripsEveryDepthThroughTheComponent) {
  const std::string d = TempDir();
  auto rgb = FewColours(31, 17);
  TQxBitmap pal(23, 11, TQxPixelFormat::qx8p);
  for (int i = 0; i < 256; ++i) pal.SetPaletteColor(i, Rgb(uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)));
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 23; ++x) pal.SetPixel8(x, y, uint8_t((x * 11 + y * 5) % 16));
  TQxBitmap bw(17, 5, TQxPixelFormat::qx1g);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 17; ++x)
      if ((x + y) % 3 == 0) bw.Scanline(y)[x >> 3] |= uint8_t(0x80 >> (x & 7));
  struct Case {
    const char* name;
    TQxBitmap* src;
    int bits;
    TQxPixelFormat loaded;
  };
  const Case cases[] = {
      {"24-bit at 8 bits", rgb.get(), 8, TQxPixelFormat::qx24RGB},
      {"palette at 4 bits", &pal, 4, TQxPixelFormat::qx24RGB},
      {"black and white at 1 bit", &bw, 1, TQxPixelFormat::qx1g},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TQuillotIO w(c.src);
    w.Params->BitsPerSample = c.bits;
    w.SaveToFile(d + "/rt.gif");
    ASSERT_FALSE(w.Aborting);
    TQuillotIO r;
    r.LoadFromFile(d + "/rt.gif");
    ASSERT_FALSE(r.Aborting);
    EXPECT_EQ(r.WorkBitmap()->PixelFormat(), c.loaded);
    EXPECT_EQ(r.Params->BitsPerSample, c.bits);
    EXPECT_EQ(RgbOf(*r.WorkBitmap()), RgbOf(*c.src));
    EXPECT_EQ(r.Params->ImageCount, 1);
  }
}

TEST(GifWrite, RefusedWithoutCoderOrTooLarge) {
  auto src = MakeRGB(4, 4);
  TIOParamsVals p;
  p.GifLzwCompress = nullptr;
  const TQxLzwHook saved = QxGifLzwEncodeHook;
  QxGifLzwEncodeHook = nullptr;
  bool aborted = false;
  const auto f = Write(*src, p, &aborted);
  QxGifLzwEncodeHook = saved;
  EXPECT_TRUE(aborted);
  EXPECT_EQ(f.back(), 10 * 0 + 0);  // the file ends after the image descriptor's packed byte
  TQxBitmap wide(70000, 1, TQxPixelFormat::qx24RGB);
  TIOParamsVals q;
  Write(wide, q, &aborted);
  EXPECT_TRUE(aborted);
}

// ------------------------------------------------------------------ frames through the component and on disk

TEST(GifFile, ComponentComposesAndKeepsCommentsOnce) {
  const std::string d = TempDir();
  WriteFile(d + "/three.gif", ThreeFrames());
  TQuillotIO io;
  io.Params->GifImageIndex = 2;
  io.LoadFromFile(d + "/three.gif");
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(io.WorkBitmap()->Width(), 20);
  EXPECT_EQ(io.Params->GifImageCount, 3);
  EXPECT_EQ(io.Params->GifComments, (TQxTextList{"first", "cut", "second"}));
  EXPECT_EQ(io.Params->ImageCount, 3);
}

// A frame past the file's last fails with a reason, by file and by stream, and leaves the picture and the
// parameters of the earlier load as they were; the last frame itself still loads.
TEST(GifFile, AFrameThatIsNotThereFailsAndLeavesThePicture) {
  ScopedTempDir d;
  WriteFile(d / "one.gif", ThreeFrames(2 | 4));
  WriteFile(d / "three.gif", ThreeFrames());
  struct Case {
    const char* File;
    int32_t Index;
    bool Missing;
  };
  for (const Case& c : {Case{"one.gif", 3, true}, Case{"one.gif", 1, true}, Case{"three.gif", 3, true},
                        Case{"three.gif", 2, false}}) {
    for (bool byStream : {false, true}) {
      SCOPED_TRACE(std::string(c.File) + " frame " + std::to_string(c.Index) + (byStream ? " by stream" : ""));
      TQuillotIO io;
      auto before = MakeRGB(5, 4);
      io.WorkBitmap()->AssignFrom(before.get());
      io.Params->FileName = "earlier.png";
      io.Params->GifImageIndex = c.Index;
      int finished = 0;
      io.OnFinishWork = [&](TObject*) { ++finished; };
      int32_t frames = 0;
      if (byStream) {
        auto s = StreamOf(ReadFile(d / c.File));
        frames = io.LoadGifStream(*s);
      } else {
        io.LoadFromFile(d / c.File);
      }
      EXPECT_EQ(finished, 1);
      if (!c.Missing) {
        EXPECT_FALSE(io.Aborting);
        EXPECT_EQ(io.WorkBitmap()->Width(), 20);
        continue;
      }
      EXPECT_TRUE(io.Aborting);
      EXPECT_NE(io.Params->ReadError.find("not in it"), std::string::npos) << io.Params->ReadError;
      EXPECT_EQ(RgbOf(*io.WorkBitmap()), RgbOf(*before));
      if (byStream) {
        EXPECT_EQ(frames, std::string(c.File) == "one.gif" ? 1 : 3);
      } else {
        EXPECT_EQ(io.Params->FileName, "earlier.png");
      }
    }
  }
}

namespace {

// A stream that cannot tell its size, as a decompressing stream.
class UnsizedStream : public TMemoryStream {
 public:
  bool SizeKnown() override { return false; }
};

}  // namespace

TEST(GifRead, SizesAreCheckedAgainstTheDataAndTheCallersLimit) {
  const auto file = ThreeFrames();
  UnsizedStream unsized;
  unsized.WriteBuffer(file.data(), int64_t(file.size()));
  unsized.SetPosition(0);
  TIOParamsVals p;
  TestProgress pr;
  TQxMask* m = nullptr;
  int32_t frames = 0;
  TQxBitmap b;
  ReadGifStream(&unsized, &b, frames, p, pr.Info, false, m, true);
  EXPECT_FALSE(pr.Aborting);
  EXPECT_EQ(b.Width(), 20);

  TIOParamsVals small;
  small.MaxPixels = 20 * 12 - 1;
  EXPECT_TRUE(Read(file, small).aborted);
  small.MaxPixels = 20 * 12;
  EXPECT_FALSE(Read(file, small).aborted);
}

TEST(GifFile, ALogicalScreenPastTheLimitIsRefusedAndTheCanvasIsFilledByRows) {
  if (!HavePillow()) GTEST_SKIP() << "Pillow on /usr/bin/python3 is missing";
  const std::string d = TempDir();
  // Two 6 x 4 frames, the second at (3, 2), the first disposed to the background.
  ASSERT_EQ(Shell("cd '" + d + "' && /usr/bin/python3 -c \"from PIL import Image\n"
                  "a=Image.new('RGB',(6,4),(255,0,0)); b=Image.new('RGB',(6,4),(0,0,255))\n"
                  "a.save('two.gif',save_all=True,append_images=[b],disposal=2,duration=50,optimize=False)\""),
            0);
  auto valid = ReadFile(d + "/two.gif");
  ASSERT_GT(valid.size(), 13u);
  // Pillow places both at the corner: the second frame's descriptor moves it.
  const std::vector<uint8_t> descriptor{0x2C, 0, 0, 0, 0, 6, 0, 4, 0};
  auto first = std::search(valid.begin(), valid.end(), descriptor.begin(), descriptor.end());
  ASSERT_NE(first, valid.end());
  auto second = std::search(first + 1, valid.end(), descriptor.begin(), descriptor.end());
  ASSERT_NE(second, valid.end());
  second[1] = 3;
  second[3] = 2;
  auto withScreen = [&](int W, int H) {
    auto f = valid;
    f[6] = uint8_t(W), f[7] = uint8_t(W >> 8), f[8] = uint8_t(H), f[9] = uint8_t(H >> 8);
    return f;
  };
  struct Case {
    int w, h;
    int64_t limit;
    bool loads;
  };
  for (const Case& c : {Case{65535, 65535, QxDefaultMaxPixels, false}, Case{300, 200, 300 * 200 - 1, false},
                        Case{300, 200, 300 * 200, true}}) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " within " + std::to_string(c.limit));
    auto s = StreamOf(withScreen(c.w, c.h));
    TQuillotIO io;
    io.Params->MaxPixels = c.limit;
    io.Params->GifImageIndex = 1;
    io.LoadFromStream(*s);
    EXPECT_EQ(io.Aborting.load(), !c.loads);
    if (!c.loads) continue;
    TQxBitmap* w = io.WorkBitmap();
    ASSERT_EQ(w->Width(), 300);
    ASSERT_EQ(w->Height(), 200);
    const TQxRGB bg = w->GetPixel24(299, 199);
    EXPECT_EQ(w->GetPixel24(0, 0), bg);  // where the disposed first frame was
    EXPECT_EQ(w->GetPixel24(2, 1), bg);
    EXPECT_EQ(w->GetPixel24(3, 2), Rgb(0, 0, 255));
    EXPECT_EQ(w->GetPixel24(8, 5), Rgb(0, 0, 255));
    EXPECT_EQ(w->GetPixel24(9, 5), bg);
    EXPECT_EQ(w->GetAlpha(299, 199), 0);
    EXPECT_EQ(w->GetAlpha(0, 0), 0);
    EXPECT_EQ(w->GetAlpha(3, 2), 255);
  }
}

TEST(GifFile, RemoveFrame) {
  const std::string d = TempDir();
  const std::string f = d + "/a.gif";
  auto src = ThreeFrames();
  src[5] = '7';  // GIF87a on disk
  WriteFile(f, src);
  EXPECT_EQ(GifRemoveFrame(f.c_str(), -1, false), 3);
  EXPECT_EQ(ReadFile(f), src);
  EXPECT_EQ(GifRemoveFrame(f.c_str(), -1, true), 3);
  auto rewritten = src;
  rewritten[5] = 'a';
  EXPECT_EQ(ReadFile(f), rewritten);

  // Frame 2 and the control block in front of it go; frame 1 keeps its own.
  EXPECT_EQ(GifRemoveFrame(f.c_str(), 2, true), 2);
  TIOParamsVals p;
  p.GifImageIndex = 1;
  auto r = Read(ReadFile(f), p);
  ASSERT_FALSE(r.aborted);
  EXPECT_EQ(r.frames, 2);
  EXPECT_EQ(p.GifDelayTime, 25);
  EXPECT_EQ(ReadFile(f), ThreeFrames(4));
  EXPECT_EQ(GifRemoveFrame(f.c_str(), 0, true), 1);
  EXPECT_EQ(ReadFile(f), ThreeFrames(5));

  // Not a GIF, or blocks that run past the end: 0 or the count so far, and the file stays as it was.
  const std::string txt = d + "/b.gif";
  WriteText(txt, "not a picture at all");
  EXPECT_EQ(GifRemoveFrame(txt.c_str(), 0, true), 0);
  EXPECT_EQ(ReadFile(txt).size(), 20u);
  std::vector<uint8_t> cut(src.begin(), src.end() - 5);
  WriteFile(d + "/c.gif", cut);
  EXPECT_EQ(GifRemoveFrame((d + "/c.gif").c_str(), 0, true), 2);
  EXPECT_EQ(ReadFile(d + "/c.gif"), cut);
  EXPECT_THROW(GifRemoveFrame((d + "/missing.gif").c_str(), -1, false), Exception);

  // Rewritten through a link, the file it leads to changes and the link stays.
  WriteFile(f, src);
  const std::string link = d + "/link.gif";
  ASSERT_EQ(symlink("a.gif", link.c_str()), 0);
  EXPECT_EQ(GifRemoveFrame(link.c_str(), 0, true), 2);
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(f), ThreeFrames(1));
}

// ------------------------------------------------------------------ outside readers and writers

TEST(GifInterop, PillowReadsOurFiles) {
  if (!HavePillow()) GTEST_SKIP() << "Pillow on /usr/bin/python3 is missing";
  const std::string d = TempDir();
  auto src = FewColours(37, 21);
  for (int interlaced = 0; interlaced < 2; ++interlaced) {
    TIOParamsVals p;
    p.GifInterlaced = uint8_t(interlaced);
    WriteFile(d + "/o.gif", Write(*src, p));
    EXPECT_EQ(PillowPixels(d + "/o.gif", "RGB"), RgbOf(*src)) << interlaced;
  }
  // Transparency: the pixels with alpha 0 come out transparent, the rest opaque with their colour.
  TQxBitmap* a = src->GetAlphaChannel();
  for (int y = 0; y < 21; ++y) a->SetPixel8(3, y, 0);
  TIOParamsVals p;
  WriteFile(d + "/t.gif", Write(*src, p));
  const auto px = PillowPixels(d + "/t.gif", "RGBA");
  ASSERT_EQ(px.size(), size_t(37 * 21 * 4));
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 37; ++x) ASSERT_EQ(px[size_t(y * 37 + x) * 4 + 3], x == 3 ? 0 : 255) << x << "," << y;
}

TEST(GifInterop, WeReadPillowAndMagickFiles) {
  if (!HavePillow()) GTEST_SKIP() << "Pillow on /usr/bin/python3 is missing";
  const std::string d = TempDir();
  // An animation of three palette frames of different sizes, the second interlaced by ImageMagick below.
  ASSERT_EQ(Shell("cd '" + d + "' && /usr/bin/python3 -c \"from PIL import Image\n"
                  "fr=[]\n"
                  "for k,(w,h) in enumerate([(41,23),(41,23),(41,23)]):\n"
                  "  im=Image.new('P',(w,h)); im.putpalette([(i*37+k*50)%256 for i in range(768)])\n"
                  "  im.putdata([(x*x+y*3+k*7)%256 for y in range(h) for x in range(w)]); fr.append(im)\n"
                  "fr[0].save('anim.gif',save_all=True,append_images=fr[1:],duration=[100,200,300],"
                  "comment=b'made here',loop=0,disposal=1)\n"
                  "for k,f in enumerate(fr): f.convert('RGB').save('f%d.png'%k)\""),
            0);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    TIOParamsVals p;
    p.GifImageIndex = k;
    auto s = StreamOf(ReadFile(d + "/anim.gif"));
    TestProgress pr;
    TQxMask* m = nullptr;
    int32_t frames = 0;
    TQxBitmap b;
    ReadGifStream(s.get(), &b, frames, p, pr.Info, false, m, true);
    ASSERT_FALSE(pr.Aborting);
    EXPECT_EQ(frames, 3);
    // Pillow may store a later frame as the changed rectangle only; compare where it lies.
    const auto want = PillowPixels(d + "/f" + std::to_string(k) + ".png", "RGB");
    const auto got = RgbOf(b);
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x)
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(got[size_t(y * b.Width() + x) * 3 + c], want[size_t((y + p.GifYPos) * 41 + x + p.GifXPos) * 3 + c])
              << x << "," << y;
    if (k == 0) {
      EXPECT_EQ(p.GifComments, (TQxTextList{"made here"}));
    }
  }
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is missing";
  ASSERT_EQ(Shell("cd '" + d + "' && convert f1.png -interlace GIF il.gif"), 0);
  TQuillotIO io;
  io.LoadFromFile(d + "/il.gif");
  ASSERT_FALSE(io.Aborting);
  EXPECT_TRUE(io.Params->GifInterlaced);
  // ImageMagick may nudge a few colours while it builds its table: Pillow's reading of the same file is the reference.
  EXPECT_EQ(RgbOf(*io.WorkBitmap()), PillowPixels(d + "/il.gif", "RGB"));
}

// A frame disposed with "restore to previous" leaves the canvas as it was before it, as ImageMagick composes
// the animation.
TEST(GifFile, RestoreToPreviousTakesTheFrameOffTheCanvas) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is missing";
  const ScopedTempDir d;
  GifFile g;
  g.Header(12, 8, kGlobal);
  g.Control(1, false, 10, 0).Frame(0, 0, 12, 8, std::vector<uint8_t>(96, 0), {}, false, 2);
  g.Control(3, false, 10, 0).Frame(2, 1, 5, 4, std::vector<uint8_t>(20, 1), {}, false, 2);
  g.Control(3, false, 10, 0).Frame(6, 3, 4, 4, std::vector<uint8_t>(16, 2), {}, false, 2);
  g.Control(1, false, 10, 0).Frame(1, 5, 3, 2, std::vector<uint8_t>(6, 3), {}, false, 2);
  WriteFile(d / "restore.gif", g.Done());
  ASSERT_EQ(Shell("cd '" + d.Path + "' && convert restore.gif -coalesce -depth 8 rgb:f%d.rgb"), 0);
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    TQuillotIO io;
    io.Params->GifImageIndex = k;
    io.LoadFromFile(d / "restore.gif");
    ASSERT_FALSE(io.Aborting);
    const auto want = ReadFile(d / ("f" + std::to_string(k) + ".rgb"));
    ASSERT_EQ(want.size(), 12u * 8 * 3);
    EXPECT_EQ(RgbOf(*io.WorkBitmap()), want);
  }
}

// A lone frame without pixels is a failed load that says why, not an empty success.
TEST(GifRead, AnEmptyOnlyFrameIsRefusedWithAReason) {
  GifFile g;
  g.Header(0, 5, kGlobal).Frame(0, 0, 0, 5, {}, {}, false, 2);
  TIOParamsVals p;
  ReadResult r = Read(g.Done(), p);
  EXPECT_TRUE(r.aborted);
  EXPECT_NE(p.ReadError.find("empty"), std::string::npos) << p.ReadError;
  TIOParamsVals q;
  EXPECT_FALSE(Read(g.Done(), q, true).aborted);  // its fields can still be read
}

namespace {

// A frame of W x H indexes 1 to 3 whose coded data is cut after Keep bytes; Pad bytes of an application
// extension follow it.
std::vector<uint8_t> CutFrame(int W, int H, const Table& Global, bool Interlaced, size_t Keep, size_t Pad,
                              std::vector<uint8_t>* Coded = nullptr) {
  std::vector<uint8_t> idx(size_t(W) * size_t(H));
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = uint8_t(1 + (i * 7 + i / 11) % 3);
  TMemoryStream s;
  GifLzwEncode(&s, H, W, Interlaced, idx.data(), 2);
  const std::vector<uint8_t> all = BytesOf(s);
  // The minimum code size, then the first Keep bytes of the data in sub-blocks of their own.
  std::vector<uint8_t> cut = {all[0]};
  std::vector<uint8_t> data;
  for (size_t at = 1; at < all.size() && all[at] != 0 && data.size() < Keep; at += 1 + all[at])
    data.insert(data.end(), all.begin() + std::ptrdiff_t(at) + 1, all.begin() + std::ptrdiff_t(at) + 1 + all[at]);
  data.resize(std::min(data.size(), Keep));
  for (size_t at = 0; at < data.size(); at += 255) {
    const size_t n = std::min<size_t>(255, data.size() - at);
    cut.push_back(uint8_t(n));
    cut.insert(cut.end(), data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + n));
  }
  cut.push_back(0);
  if (Coded) *Coded = cut;
  GifFile g;
  g.Header(W, H, Global).Control(0, true, 0, 0);
  g.b.push_back(0x2C);
  g.U16(0), g.U16(0), g.U16(W), g.U16(H);
  g.b.push_back(Interlaced ? 0x40 : 0);
  g.b.insert(g.b.end(), cut.begin(), cut.end());
  g.b.insert(g.b.end(), {0x21, 0xFF});
  for (size_t left = Pad; left > 0;) {
    const size_t n = std::min<size_t>(255, left);
    g.b.push_back(uint8_t(n));
    g.b.insert(g.b.end(), n, uint8_t(0x55));
    left -= n;
  }
  g.b.push_back(0);
  return g.Done();
}

}  // namespace

// A frame whose data ends early keeps the pixels its data reached; every other pixel is index 0 (its colour,
// palette entry, bit and transparency), in every format, interlaced or not, read into a fresh picture, into
// the caller's picture of the same size and format, whose old pixels must not show through, or into an empty
// platform bitmap (a view's picture), whose new rows are not zero as fresh memory is.
TEST(GifRead, ACutFrameKeepsWhatItsDataReached) {
  const Table red{Rgb(255, 0, 0), Rgb(0, 255, 0), Rgb(0, 0, 255), Rgb(10, 20, 30)};
  const Table bw{Rgb(0, 0, 0), Rgb(255, 255, 255)};
  const Table black{Rgb(0, 0, 0), Rgb(0, 255, 0), Rgb(0, 0, 255), Rgb(10, 20, 30)};
  const TQxPixelFormat formats[] = {TQxPixelFormat::qx24RGB, TQxPixelFormat::qx8p, TQxPixelFormat::qx1g};
  for (int into = 0; into < 3; ++into)
  for (bool interlaced : {false, true}) {
    for (int fmt = 0; fmt < 3; ++fmt) {
      const bool reuse = into == 1, platform = into == 2;
      SCOPED_TRACE(std::string(reuse ? "reused picture, " : platform ? "platform bitmap, " : "") +
                   (interlaced ? "interlaced, " : "") + "format " + std::to_string(fmt));
      const int W = 37, H = 29;
      // A black first colour is what fresh storage holds already.
      const Table& t = fmt == 2 ? bw : reuse || platform ? black : red;
      std::vector<uint8_t> coded;
      const auto file = CutFrame(W, H, t, interlaced, 30, 0, &coded);
      // What the data reaches, placed by the coder into a zeroed buffer of the whole frame.
      std::vector<uint8_t> expect(size_t(W) * size_t(H), 0);
      auto cs = StreamOf(coded);
      GifLzwDecode(cs.get(), H, W, interlaced, expect.data());
      const size_t reached = size_t(std::count_if(expect.begin(), expect.end(), [](uint8_t v) { return v != 0; }));
      ASSERT_GT(reached, size_t(W) + 3);
      ASSERT_LT(reached, expect.size() - size_t(W));
      const std::vector<uint8_t> indexes = expect;
      if (fmt == 2)
        for (auto& v : expect) v = v != 0;
      TIOParamsVals p;
      p.NativePixelFormat = fmt == 1;
      ReadResult mine;
      if (reuse) {
        mine.bitmap->Allocate(W, H, formats[fmt]);
        for (int y = 0; y < H; ++y) std::memset(mine.bitmap->Scanline(y), 200, size_t(mine.bitmap->RowLen()));
      }
      if (platform) mine.bitmap->SetLocation(TQxLocation::qxTBitmap);
      ReadResult r = Read(file, p, false, false, std::move(mine));
      ASSERT_FALSE(r.aborted);
      ASSERT_EQ(r.bitmap->Width(), W);
      ASSERT_EQ(r.bitmap->Height(), H);
      std::vector<uint8_t> got;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          if (fmt == 0) {
            const TQxRGB c = r.bitmap->GetPixelRGB(x, y);
            got.push_back(uint8_t(std::find(t.begin(), t.end(), c) - t.begin()));
          } else if (fmt == 1) {
            got.push_back(r.bitmap->Scanline(y)[x]);
          } else {
            got.push_back(QxGetRowBit(r.bitmap->Scanline(y), x) ? 1 : 0);
          }
        }
      EXPECT_EQ(got, expect);
      // Index 0 is the transparent one.
      ASSERT_TRUE(r.mask);
      std::vector<uint8_t> opaque;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) opaque.push_back(r.mask->Scanline(y)[x] == 255);
      for (size_t i = 0; i < indexes.size(); ++i) ASSERT_EQ(opaque[i], indexes[i] != 0) << i;
    }
  }
}

// A huge frame whose data runs out almost at once costs the picture it makes and little more: no buffer of
// the whole frame's indexes besides it, no rows the data never reached written over (palette indexes and a
// black first colour are the zeros the picture starts with).
TEST(GifRead, ACutHugeFrameCostsWhatItsDataHolds) {
  if (!PeakMemoryIsMeasurable) GTEST_SKIP() << "a sanitizer's allocator keeps freed blocks: peaks say nothing";
  const Table black{Rgb(0, 0, 0), Rgb(0, 255, 0), Rgb(0, 0, 255), Rgb(10, 20, 30)};
  // 8192 x 8192 needs 32 KB of its own data to be considered at all; they reach its first rows only.
  const int N = 8192;
  const auto file = CutFrame(N, N, black, false, 33000, 0);
  for (bool native : {false, true}) {
    // The colour picture's pages are taken in by its allocation; a palette picture's rows are not.
    const int64_t limitMB = native ? 16 : (int64_t(N) * N * 3 >> 20) + 8;
    ExpectPeakGrowthBelow(limitMB, [&] {
      TIOParamsVals p;
      p.NativePixelFormat = native;
      ReadResult r = Read(file, p, false, true);
      return !r.aborted && r.bitmap->Width() == N && r.bitmap->GetPixelRGB(5, 0) != TQxRGB{0, 0, 0} &&
             r.bitmap->GetPixelRGB(5, N - 1) == TQxRGB{0, 0, 0};
    }, native ? "palette" : "colour");
  }
}

// A large one-frame file loaded through the component costs what its picture costs: the frame is not held
// beside the picture, nor its transparency as a mask beside the alpha channel made of it.
TEST(GifFile, ALargeFrameLoadsAtTheCostOfItsPicture) {
  if (!PeakMemoryIsMeasurable) GTEST_SKIP() << "a sanitizer's allocator keeps freed blocks: peaks say nothing";
  const int N = 6000;
  std::vector<uint8_t> idx(size_t(N) * size_t(N), 1);
  std::fill(idx.begin(), idx.begin() + N, uint8_t(0));  // the top row takes the first colour
  ScopedTempDir d;
  for (bool transparent : {false, true}) {
    GifFile g;
    g.Header(N, N, kGlobal).Control(0, transparent, 0, 0).Frame(0, 0, N, N, idx, {}, false, 2);
    const std::string path = d / (transparent ? "clear.gif" : "opaque.gif");
    WriteFile(path, g.Done());
    const int64_t picture = int64_t(N) * N * 3, alpha = transparent ? int64_t(N) * N : 0;
    ExpectPeakGrowthBelow(((picture + alpha) >> 20) + 12, [&] {
      TQuillotIO io;
      io.LoadFromFile(path);
      TQxBitmap* b = io.WorkBitmap();
      return !io.Aborting && b->Width() == N && b->Height() == N && b->HasAlphaChannel() == transparent &&
             b->GetPixelRGB(7, 0) == kGlobal[0] && b->GetPixelRGB(7, N - 1) == kGlobal[1] &&
             (!transparent || (b->GetAlpha(7, 0) == 0 && b->GetAlpha(7, N - 1) == 255));
    }, transparent ? "transparent" : "opaque");
  }
}

// A one-frame file's transparency lands in the picture's alpha channel, into a memory picture or a view's
// (platform) picture alike, replacing the alpha of the picture loaded before; a file whose transparent
// index no pixel uses gets none.
TEST(GifFile, OneFrameTransparencyBecomesTheAlphaChannel) {
  const int W = 9, H = 7;
  std::vector<uint8_t> idx(size_t(W) * H);
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = uint8_t(i % 3);
  ScopedTempDir d;
  for (int usedIndex : {2, 3}) {
    GifFile g;
    g.Header(W, H, kGlobal).Control(0, true, 0, usedIndex).Frame(0, 0, W, H, idx, {}, false, 2);
    const std::string path = d / "t.gif";
    WriteFile(path, g.Done());
    for (bool platform : {false, true}) {
      SCOPED_TRACE(std::string("transparent index ") + std::to_string(usedIndex) + (platform ? ", platform" : ""));
      TQuillotIO io;
      auto before = MakeRGB(4, 3);
      io.WorkBitmap()->AssignFrom(before.get());
      io.WorkBitmap()->GetAlphaChannel()->Fill(77);
      if (platform) io.WorkBitmap()->SetLocation(TQxLocation::qxTBitmap);
      io.LoadFromFile(path);
      ASSERT_FALSE(io.Aborting) << io.Params->ReadError;
      TQxBitmap* b = io.WorkBitmap();
      ASSERT_EQ(b->Width(), W);
      ASSERT_EQ(b->Height(), H);
      ASSERT_EQ(b->HasAlphaChannel(), usedIndex == 2);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const uint8_t i = idx[size_t(y) * W + x];
          ASSERT_EQ(b->GetPixelRGB(x, y), kGlobal[i]) << x << "," << y;
          if (usedIndex == 2) {
            ASSERT_EQ(b->GetAlpha(x, y), i == 2 ? 0 : 255) << x << "," << y;
          }
        }
    }
  }
}

// An animation ImageMagick writes (frames at offsets, one running past the screen, transparent parts, each
// disposal) is composed frame by frame as ImageMagick's own coalescing composes it, into a memory picture
// or a view's (platform) picture alike, with the picture loaded before gone.
TEST(GifFile, AnimationComposesAsImageMagickCoalescesIt) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is missing";
  const ScopedTempDir d;
  ASSERT_EQ(Shell("cd '" + d.Path + "' && convert -dispose none -page 40x30+0+0 \\( -size 40x30 gradient:red-blue \\) "
                  "-dispose background -page +5+4 \\( -size 12x9 gradient:yellow-green -alpha set "
                  "-region 4x3+2+2 -alpha transparent +region \\) "
                  "-dispose previous -page +20+10 \\( -size 15x12 gradient:white-black -alpha set "
                  "-region 5x5+3+3 -alpha transparent +region \\) "
                  "-dispose none -page +2+15 \\( -size 10x10 xc:orange \\) "
                  "-dispose none -page +30+20 \\( -size 12x12 gradient:cyan-navy -alpha set "
                  "-region 3x3+0+0 -alpha transparent +region \\) -loop 0 anim.gif && "
                  "convert anim.gif -coalesce -depth 8 rgba:c%d.rgba"),
            0);
  const int W = 40, H = 30;
  for (int k = 0; k < 5; ++k) {
    const auto want = ReadFile(d / ("c" + std::to_string(k) + ".rgba"));
    ASSERT_EQ(want.size(), size_t(W * H * 4));
    for (bool platform : {false, true}) {
      SCOPED_TRACE("frame " + std::to_string(k) + (platform ? ", platform" : ""));
      TQuillotIO io;
      auto before = MakeRGB(W, H);
      io.WorkBitmap()->AssignFrom(before.get());
      io.WorkBitmap()->GetAlphaChannel()->Fill(77);
      if (platform) io.WorkBitmap()->SetLocation(TQxLocation::qxTBitmap);
      io.Params->GifImageIndex = k;
      io.LoadFromFile(d / "anim.gif");
      ASSERT_FALSE(io.Aborting) << io.Params->ReadError;
      TQxBitmap* b = io.WorkBitmap();
      ASSERT_EQ(b->Width(), W);
      ASSERT_EQ(b->Height(), H);
      ASSERT_TRUE(b->HasAlphaChannel());
      const auto rgb = RgbOf(*b);
      const auto alpha = AlphaOf(*b);
      int opaque = 0;
      for (int i = 0; i < W * H; ++i) {
        ASSERT_EQ(alpha[size_t(i)], want[size_t(i) * 4 + 3]) << "pixel " << i % W << "," << i / W;
        if (alpha[size_t(i)] == 0) continue;  // no colour to compare
        ++opaque;
        for (int c = 0; c < 3; ++c) ASSERT_EQ(rgb[size_t(i) * 3 + c], want[size_t(i) * 4 + c]) << "pixel " << i % W << "," << i / W;
      }
      EXPECT_GT(opaque, W * H / 2);
    }
  }
}

// A large animation costs about its picture and alpha channel: the frames are not composed on a canvas beside
// the picture and copied into it, nor held in colour with a mask and an alpha channel of their own.
TEST(GifFile, ALargeAnimationLoadsAtAboutTheCostOfItsPicture) {
  if (!PeakMemoryIsMeasurable) GTEST_SKIP() << "a sanitizer's allocator keeps freed blocks: peaks say nothing";
  const int N = 8000;
  ScopedTempDir d;
  const std::string path = d / "anim.gif";
  {
    std::vector<uint8_t> idx(size_t(N) * size_t(N));
    for (int y = 0; y < N; ++y)
      for (int x = 0; x < N; ++x) idx[size_t(y) * N + x] = uint8_t(1 + (x / 64 + y / 64) % 3);
    GifFile g;
    g.Header(N, N, kGlobal).Control(1, false, 0, 0).Frame(0, 0, N, N, idx, {}, false, 2);
    // The second frame clears its top rows (index 0 is transparent) and paints the rest with colour 2.
    std::fill(idx.begin(), idx.end(), uint8_t(2));
    std::fill(idx.begin(), idx.begin() + 10 * N, uint8_t(0));
    g.Control(1, true, 0, 0).Frame(0, 0, N, N, idx, {}, false, 2);
    WriteFile(path, g.Done());
  }
  const int64_t pictureAndAlpha = int64_t(N) * N * 4;
  ExpectPeakGrowthBelow((pictureAndAlpha * 3 / 2) >> 20, [&] {
    TQuillotIO io;
    io.Params->GifImageIndex = 1;
    io.LoadFromFile(path);
    TQxBitmap* b = io.WorkBitmap();
    return !io.Aborting && b->Width() == N && b->Height() == N && b->HasAlphaChannel() &&
           b->GetPixelRGB(100, 5) == kGlobal[1 + (100 / 64) % 3] && b->GetPixelRGB(7, N - 1) == kGlobal[2] &&
           b->GetAlpha(7, 0) == 255 && b->GetAlpha(7, N - 1) == 255;
  }, "two frames");
}

// A long save into a palette shows progress from its start: the colour reduction reports its share before the
// indexing's 10 %, rising and never going back, by each way of reducing (a network for many colours, the median
// cut for fewer than 128, the table of a picture of few colours), for GIF and the 256-colour BMP alike. The
// file is the same, reported or not.
TEST(GifWrite, ColourReductionReportsProgressFromTheStart) {
  auto many = MakeRGB(900, 700);
  auto few = std::make_unique<TQxBitmap>(900, 700, TQxPixelFormat::qx24RGB);
  for (int y = 0; y < 700; ++y)
    for (int x = 0; x < 900; ++x) few->SetPixel24(x, y, Rgb(uint8_t(x / 60 * 16), uint8_t(y / 100 * 30), 9));
  struct Case {
    const char* What;
    TQxBitmap* Picture;
    int32_t Format;
    int32_t Bits;
  } cases[] = {
      {"GIF, many colours", many.get(), qxffGIF, 8},
      {"GIF, 64 colours", many.get(), qxffGIF, 6},
      {"GIF, few colours", few.get(), qxffGIF, 8},
      {"BMP, 256 colours", many.get(), qxffBMP, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    auto save = [&](std::vector<int32_t>* Seen) {
      TQuillotIO io(c.Picture);
      io.Params->BitsPerSample = c.Bits;
      io.Params->SamplesPerPixel = 1;
      if (Seen) io.OnProgress = [Seen](TObject*, int32_t Per) { Seen->push_back(Per); };
      TMemoryStream s;
      io.SaveToStream(s, c.Format);
      EXPECT_FALSE(io.Aborting);
      return BytesOf(s);
    };
    std::vector<int32_t> seen;
    const auto reported = save(&seen);
    EXPECT_EQ(reported, save(nullptr));
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(seen);
    EXPECT_EQ(seen.back(), 100);
    const auto early = std::count_if(seen.begin(), seen.end(), [](int32_t v) { return v > 0 && v < 10; });
    EXPECT_GE(early, 2) << ::testing::PrintToString(seen);
  }
}

// Asked to stop while the colours are reduced, the save stops there: the reduction reports no more, nor do the
// rows after it (only the figures that close the save: where the reduction ends, and 100).
TEST(GifWrite, AnAbortDuringTheColourReductionEndsTheSave) {
  auto many = MakeRGB(900, 700);
  for (auto [format, reduced] : {std::pair{qxffGIF, 30}, std::pair{qxffBMP, 10}}) {
    SCOPED_TRACE(format);
    TQuillotIO io(many.get());
    io.Params->BitsPerSample = 8;
    io.Params->SamplesPerPixel = 1;
    std::vector<int32_t> seen;
    io.OnProgress = [&](TObject*, int32_t Per) {
      seen.push_back(Per);
      if (Per > 0 && Per < 10) io.Aborting = true;
    };
    TMemoryStream s;
    io.SaveToStream(s, format);
    EXPECT_TRUE(io.Aborting);
    const auto during = std::find_if(seen.begin(), seen.end(), [](int32_t v) { return v > 0 && v < 10; });
    ASSERT_NE(during, seen.end()) << ::testing::PrintToString(seen);
    EXPECT_TRUE(std::all_of(during + 1, seen.end(), [&](int32_t v) { return v == reduced || v == 100; }))
        << ::testing::PrintToString(seen);
  }
}

// A long GIF save shows how far it is while each of its stages runs: the colour reduction (to 30 %), the
// indexing of the pixels (to 90 %) and the LZW coding (to 100 %), interlaced or not; the file is the same
// whether anybody listens. Asked to stop while it codes, the coding stops there.
TEST(GifWrite, EveryStageOfASaveReportsAsItRuns) {
  auto many = MakeRGB(900, 700);
  for (bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "plain");
    auto save = [&](std::vector<int32_t>* Seen, bool StopWhileCoding) {
      TQuillotIO io(many.get());
      io.Params->BitsPerSample = 8;
      io.Params->SamplesPerPixel = 1;
      io.Params->GifInterlaced = interlaced;
      if (Seen)
        io.OnProgress = [&, Seen](TObject*, int32_t Per) {
          Seen->push_back(Per);
          if (StopWhileCoding && Per > 90 && Per < 100) io.Aborting = true;
        };
      TMemoryStream s;
      io.SaveToStream(s, qxffGIF);
      EXPECT_EQ(io.Aborting, StopWhileCoding);
      return BytesOf(s);
    };
    std::vector<int32_t> seen;
    EXPECT_EQ(save(&seen, false), save(nullptr, false));
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(seen);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 100);
    auto within = [&](int32_t From, int32_t To) {
      return std::count_if(seen.begin(), seen.end(), [&](int32_t v) { return v > From && v < To; });
    };
    EXPECT_GE(within(0, 30), 3) << "reducing: " << ::testing::PrintToString(seen);
    EXPECT_GE(within(30, 90), 3) << "indexing: " << ::testing::PrintToString(seen);
    EXPECT_GE(within(90, 100), 3) << "coding: " << ::testing::PrintToString(seen);
    // Stopped at its first figure of the coding: the coding reports no more (the save closes with 100).
    std::vector<int32_t> stopped;
    save(&stopped, true);
    EXPECT_EQ(std::count_if(stopped.begin(), stopped.end(), [](int32_t v) { return v > 90 && v < 100; }), 1)
        << ::testing::PrintToString(stopped);
  }
}

// Asked to stop at any stage, the save stops there: after the figure that asked, no stage reports any more
// (the component closes the save with 100), in colour and in black and white. A black-and-white save
// reports while it makes its two-colour picture and while it indexes its rows, not only at their ends.
TEST(GifWrite, AnAbortAtAnyStageEndsTheSaveAndBlackAndWhiteReportsAsItRuns) {
  auto many = MakeRGB(900, 700);
  auto two = std::make_unique<TQxBitmap>(900, 700, TQxPixelFormat::qx24RGB);
  for (int y = 0; y < 700; ++y)
    for (int x = 0; x < 900; ++x) two->SetPixel24(x, y, (x / 3 + y / 5) % 2 ? Rgb(250, 250, 250) : Rgb(9, 9, 9));
  struct Case {
    const char* What;
    TQxBitmap* Picture;
    int32_t Bits, StopAt;
  } cases[] = {
      {"colour, stopped while indexing", many.get(), 8, 31},
      {"colour, stopped halfway through the indexing", many.get(), 8, 60},
      {"black and white, never stopped", many.get(), 1, 101},
      {"black and white, stopped while indexing", many.get(), 1, 31},
      {"two colours, stopped while made black and white", two.get(), 1, 1},
      {"two colours, stopped while indexing", two.get(), 1, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TQuillotIO io(c.Picture);
    io.Params->BitsPerSample = c.Bits;
    io.Params->SamplesPerPixel = 1;
    std::vector<int32_t> seen;
    size_t stoppedAfter = 0;
    io.OnProgress = [&](TObject*, int32_t Per) {
      seen.push_back(Per);
      if (Per >= c.StopAt && !io.Aborting) {
        io.Aborting = true;
        stoppedAfter = seen.size();
      }
    };
    TMemoryStream s;
    io.SaveToStream(s, qxffGIF);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(seen);
    if (c.StopAt > 100) {
      EXPECT_FALSE(io.Aborting);
      EXPECT_GE(std::count_if(seen.begin(), seen.end(), [](int32_t v) { return v > 0 && v < 90; }), 5)
          << ::testing::PrintToString(seen);
      continue;
    }
    EXPECT_TRUE(io.Aborting);
    ASSERT_GT(stoppedAfter, 0u) << ::testing::PrintToString(seen);
    EXPECT_LT(seen[stoppedAfter - 1], 90) << ::testing::PrintToString(seen);
    const std::vector<int32_t> after(seen.begin() + static_cast<std::ptrdiff_t>(stoppedAfter), seen.end());
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](int32_t v) { return v == 100; }))
        << ::testing::PrintToString(seen);
  }
}

// Before its first figures a large save touches no memory it then fills: the buffer of indexes is not
// cleared first, so the memory it takes grows with the rows reported, not all at once in one silence.
TEST(GifWrite, TheIndexBufferIsNotClearedBeforeTheRowsReport) {
  if (!PeakMemoryIsMeasurable) GTEST_SKIP() << "a sanitizer's allocator keeps its own pages: growth says nothing";
  constexpr int32_t W = 6000, H = 6000;  // 36 MB of indexes: a block of its own, never one reused
  TQxBitmap b(W, H, TQxPixelFormat::qx8p);
  for (int32_t y = 0; y < H; ++y) std::memset(b.Scanline(y), y & 0xFF, W);
  TIOParamsVals params;
  params.BitsPerSample = 8;
  TGrowthBetweenReports watch(60);  // the coding is not needed here
  TQxProgressInfo pr;
  pr.AbortFlag = &watch.Stop;
  pr.OnProgress = [&](TObject*, int32_t Per) { watch.Heard(Per); };
  TNulStream out;
  WriteGifStream(&out, &b, params, pr);
  ASSERT_FALSE(watch.Seen.empty());
  EXPECT_GE(watch.Seen.back(), 60) << ::testing::PrintToString(watch.Seen);
  EXPECT_LT(watch.Most, int64_t(W) * H / 4) << ::testing::PrintToString(watch.Seen);
}

// A black-and-white frame whose data holds indexes past its two-entry table (the LZW code size of 2 allows
// 2 and 3): such pixels are white, as the frame alone reads, whether or not the frame is composed.
TEST(GifFile, IndexesPastABlackAndWhiteTableReadWhiteInAnAnimation) {
  const std::vector<uint8_t> two = {
      0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x08, 0x00, 0x04, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff,
      0xff, 0x21, 0xf9, 0x04, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x04, 0x00,
      0x00, 0x02, 0x19, 0x04, 0x43, 0x71, 0x04, 0x43, 0x71, 0x04, 0x43, 0x71, 0x04, 0x43, 0x71, 0x04, 0x43, 0x71,
      0x04, 0x43, 0x71, 0x04, 0x43, 0x71, 0x04, 0x43, 0x71, 0x2c, 0x00, 0x21, 0xf9, 0x04, 0x00, 0x0a, 0x00, 0x00,
      0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x02, 0x04, 0x0c, 0xc3, 0x30, 0x2c, 0x00,
      0x3b};
  std::vector<uint8_t> one(two.begin(), two.begin() + 65);  // the first frame alone
  one.push_back(0x3b);
  auto load = [](const std::vector<uint8_t>& File) {
    auto s = StreamOf(File);
    TQuillotIO io;
    io.Params->GifImageIndex = 0;
    io.LoadFromStream(*s);
    EXPECT_FALSE(io.Aborting.load());
    TQxBitmap b;
    b.AssignFrom(io.WorkBitmap());
    b.SetPixelFormat(TQxPixelFormat::qx24RGB);
    std::vector<TQxRGB> px;
    for (int32_t x = 0; x < 8; ++x) px.push_back(b.GetPixel24(x, 3));
    return px;
  };
  const std::vector<TQxRGB> alone = load(one), composed = load(two);
  ASSERT_EQ(alone.size(), 8u);
  EXPECT_EQ(alone[0], Rgb(0, 0, 0));
  for (int32_t x = 1; x < 4; ++x) EXPECT_EQ(alone[x], Rgb(255, 255, 255)) << "the frame alone, x " << x;
  EXPECT_EQ(composed, alone);
}

// An animation fills what no frame covers with its own background colour, and gives the component that
// colour, whatever file the component read before; a file without a global table has none (black).
TEST(GifFile, AnAnimationTakesItsOwnBackground) {
  const Table red{Rgb(255, 0, 0), Rgb(0, 0, 255)}, yellow{Rgb(255, 255, 0), Rgb(0, 0, 255)};
  auto anim = [&](const Table& Global) {
    GifFile g;
    g.Header(4, 3, Global, 0).Control(1, false, 0, 0).Frame(0, 0, 2, 2, {1, 1, 1, 1}, Global.empty() ? yellow : Table{}, false, 2);
    g.Control(1, false, 0, 0).Frame(0, 0, 2, 2, {1, 1, 1, 1}, Global.empty() ? yellow : Table{}, false, 2);
    return g.Done();
  };
  struct Case {
    const char* Name;
    const Table* Before;  // the file the component read first, if any
    const Table* Global;
    TQxRGB Want;
  };
  const Table none;
  for (const Case& c : {Case{"yellow after red", &red, &yellow, Rgb(255, 255, 0)},
                        Case{"yellow on a fresh component", nullptr, &yellow, Rgb(255, 255, 0)},
                        Case{"no global table after red", &red, &none, Rgb(0, 0, 0)}}) {
    SCOPED_TRACE(c.Name);
    TQuillotIO io;
    if (c.Before) {
      auto s = StreamOf(anim(*c.Before));
      io.LoadFromStream(*s);
      ASSERT_FALSE(io.Aborting);
    }
    auto s = StreamOf(anim(*c.Global));
    io.Params->GifImageIndex = 1;
    io.LoadFromStream(*s);
    ASSERT_FALSE(io.Aborting);
    TQxBitmap* b = io.WorkBitmap();
    ASSERT_EQ(b->Width(), 4);
    EXPECT_EQ(b->GetPixelRGB(3, 2), c.Want);
    EXPECT_EQ(b->GetAlpha(3, 2), 0);
    EXPECT_EQ(b->GetPixelRGB(1, 1), Rgb(0, 0, 255));
    EXPECT_EQ(io.Background(), TColor(c.Want.r | (c.Want.g << 8) | (c.Want.b << 16)));
  }
}

// The frame asked for of an animation has no pixels (the first of two, the last): the load is refused with
// a reason, as a lone empty frame is, and the caller's picture stays.
TEST(GifFile, AnEmptyWantedFrameOfAnAnimationIsRefusedAndLeavesThePicture) {
  for (int empty : {0, 1}) {
    SCOPED_TRACE("frame " + std::to_string(empty) + " of two is empty and wanted");
    GifFile g;
    g.Header(4, 3, kGlobal);
    for (int i = 0; i < 2; ++i) {
      g.Control(1, false, 0, 0);
      if (i == empty)
        g.Frame(0, 0, 0, 3, {}, {}, false, 2);
      else
        g.Frame(0, 0, 2, 2, {1, 2, 3, 1}, {}, false, 2);
    }
    auto s = StreamOf(g.Done());
    TQuillotIO io;
    auto before = MakeRGB(5, 4);
    io.WorkBitmap()->AssignFrom(before.get());
    io.Params->GifImageIndex = empty;
    io.LoadFromStream(*s);
    EXPECT_TRUE(io.Aborting);
    EXPECT_NE(io.Params->ReadError.find("empty"), std::string::npos) << io.Params->ReadError;
    EXPECT_EQ(RgbOf(*io.WorkBitmap()), RgbOf(*before));
  }
}

// A logical screen far larger than any screen and than the file's data could cover (66 bytes, two 1 x 1
// frames on a screen of 32768 x 32767) is refused with a reason, costing nothing and leaving the picture; a
// screen the data cannot cover but any screen may have is kept whole.
TEST(GifFile, ALogicalScreenTheDataCannotCoverCostsWhatTheFramesReach) {
  if (!PeakMemoryIsMeasurable) GTEST_SKIP() << "a sanitizer's allocator keeps freed blocks: peaks say nothing";
  ScopedTempDir d;
  auto file = [](int W, int H) {
    GifFile g;
    g.Header(W, H, kGlobal).Control(1, false, 0, 0).Frame(0, 0, 1, 1, {1}, {}, false, 2);
    g.Control(1, false, 0, 0).Frame(0, 0, 1, 1, {2}, {}, false, 2);
    return g.Done();
  };
  const auto huge = file(32768, 32767);
  EXPECT_LE(huge.size(), 80u);
  WriteFile(d / "huge.gif", huge);
  WriteFile(d / "small.gif", file(1920, 1080));
  auto before = MakeRGB(5, 4);
  for (int wanted : {0, 1}) {
    ExpectPeakGrowthBelow(64, [&] {
      TQuillotIO io;
      io.WorkBitmap()->AssignFrom(before.get());
      io.Params->GifImageIndex = wanted;
      io.LoadFromFile(d / "huge.gif");
      // Refused for want of data, not for want of memory.
      EXPECT_NE(io.Params->ReadError.find("32768 x 32767 pixels is larger than its"), std::string::npos)
          << io.Params->ReadError;
      return io.Aborting && RgbOf(*io.WorkBitmap()) == RgbOf(*before);
    }, "the huge screen, frame " + std::to_string(wanted));
  }
  TQuillotIO io;
  io.Params->GifImageIndex = 1;
  io.LoadFromFile(d / "small.gif");
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(io.WorkBitmap()->Width(), 1920);
  EXPECT_EQ(io.WorkBitmap()->Height(), 1080);
  EXPECT_EQ(io.WorkBitmap()->GetPixelRGB(0, 0), kGlobal[2]);
}

// Small animations as an outside tool writes them (a sprite moving over a large screen, a blinking cursor,
// each disposal): every frame loads as that tool's own composition of it, size and pixels (where the tool
// keeps transparency, a transparent pixel compares by its transparency only).
TEST(GifFile, SmallAnimationsComposeAsAnOutsideToolDoes) {
  if (!HaveTool("convert")) GTEST_SKIP() << "convert is missing";
  ScopedTempDir d;
  struct Case {
    const char* Name;
    std::string Args;
  };
  const std::vector<Case> cases = {
      {"sprite, not disposed", "-dispose none -page 640x480+300+200 -size 8x8 xc:red -page 640x480+320+220 "
                               "-size 8x8 xc:blue -page 640x480+10+10 -size 8x8 xc:lime"},
      {"sprite, background", "-dispose background -page 560x400+100+50 -size 6x9 xc:red -page 560x400+200+90 "
                             "-size 6x9 xc:blue"},
      {"sprite, previous", "-dispose previous -page 600x440+0+0 -size 10x10 xc:red -page 600x440+40+30 "
                           "-size 10x10 xc:blue -page 600x440+80+60 -size 10x10 xc:yellow"},
      {"cursor", "-delay 50 -dispose background -page 1280x720+600+340 -size 4x16 xc:black "
                 "-page 1280x720+600+340 -size 4x16 xc:white"},
  };
  // One PAM frame of convert's: width, height, RGBA bytes (Alpha when it has an alpha channel).
  auto readPam = [](const std::string& Path, int& W, int& H, bool& Alpha) {
    std::vector<uint8_t> all = ReadFile(Path);
    const std::string text(all.begin(), all.end());
    const size_t end = text.find("ENDHDR\n");
    if (end == std::string::npos) return std::vector<uint8_t>{};
    int depth = 0;
    std::istringstream h(text.substr(0, end));
    for (std::string key; h >> key;) {
      if (key == "WIDTH") h >> W;
      else if (key == "HEIGHT") h >> H;
      else if (key == "DEPTH") h >> depth;
    }
    if (depth < 1 || depth > 4 || all.size() < end + 7 + size_t(W) * H * depth) return std::vector<uint8_t>{};
    const uint8_t* p = all.data() + end + 7;
    const int colours = depth >= 3 ? 3 : 1;  // grey, or grey and alpha, when every colour is a grey
    Alpha = depth > colours;
    std::vector<uint8_t> rgba(size_t(W) * H * 4, 255);
    for (size_t i = 0; i < size_t(W) * H; ++i) {
      for (int c = 0; c < 3; ++c) rgba[i * 4 + c] = p[i * depth + (colours == 3 ? c : 0)];
      if (depth > colours) rgba[i * 4 + 3] = p[i * depth + colours];
    }
    return rgba;
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string gif = d / ("a" + std::to_string(n) + ".gif");
    const std::string frames = d / ("a" + std::to_string(n++) + "_%d.pam");
    ASSERT_EQ(Shell("convert " + c.Args + " -loop 0 '" + gif + "'"), 0);
    ASSERT_EQ(Shell("convert '" + gif + "' -coalesce -depth 8 '" + frames + "'"), 0);
    EXPECT_LE(ReadFile(gif).size(), 400u);
    for (int i = 0;; ++i) {
      std::string frame = frames;
      frame.replace(frame.find("%d"), 2, std::to_string(i));
      if (!std::filesystem::exists(frame)) {
        EXPECT_GE(i, 2);
        break;
      }
      SCOPED_TRACE("frame " + std::to_string(i));
      int w = 0, h = 0;
      bool alpha = false;
      const std::vector<uint8_t> want = readPam(frame, w, h, alpha);
      ASSERT_FALSE(want.empty());
      TQuillotIO io;
      io.Params->GifImageIndex = i;
      io.LoadFromFile(gif);
      ASSERT_FALSE(io.Aborting) << io.Params->ReadError;
      TQxBitmap* b = io.WorkBitmap();
      ASSERT_EQ(b->Width(), w);
      ASSERT_EQ(b->Height(), h);
      int bad = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const uint8_t* q = &want[(size_t(y) * w + x) * 4];
          // Colours compare everywhere: the canvas keeps the background colour under its clear pixels. What
          // the tool clears (a disposed frame) is clear; the screen no frame has drawn yet is clear here, the
          // background colour in the tool's frames.
          if (b->GetPixelRGB(x, y) != Rgb(q[0], q[1], q[2])) ++bad;
          else if (alpha && q[3] < 128 && b->GetAlpha(x, y) > 127) ++bad;
        }
      EXPECT_EQ(bad, 0);
    }
  }
}

namespace {

// A 1-pixel-wide frame of H rows (or a W x 1 one), every pixel index 1.
GifFile& Strip(GifFile& g, int W, int H) {
  g.Control(1, false, 0, 0);
  return g.Frame(0, 0, W, H, std::vector<uint8_t>(size_t(W) * size_t(H), 1), {}, false, 2);
}

// Sub-blocks of Count bytes of 0x55, as an extension's body or padding.
void Filler(std::vector<uint8_t>& B, size_t Count) {
  for (size_t left = Count; left > 0;) {
    const size_t n = std::min<size_t>(255, left);
    B.push_back(uint8_t(n));
    B.insert(B.end(), n, uint8_t(0x55));
    left -= n;
  }
  B.push_back(0);
}

// A frame of W x H whose data codes only its first pixel: the codec refuses it for its size.
void ShortFrame(GifFile& g, int W, int H) {
  g.Control(1, false, 0, 0);
  g.b.push_back(0x2C);
  g.U16(0), g.U16(0), g.U16(W), g.U16(H);
  g.b.push_back(0);
  TMemoryStream s;
  const uint8_t one = 1;
  GifLzwEncode(&s, 1, 1, false, &one, 2);
  const auto data = BytesOf(s);
  g.b.insert(g.b.end(), data.begin(), data.end());
}
}  // namespace

// Every place a GIF's stated sizes are allocated: the screen, a frame, and the canvas, which is the screen
// grown to any frame past it. Each is bounded by what the coded data of the frames can cover, never by
// other bytes of the file (extensions, padding past the trailer); a file past that is refused with a reason,
// costing little and leaving the picture shown as it was.
TEST(GifFile, StatedSizesCostWhatTheFramesDataCanCover) {
  if (!PeakMemoryIsMeasurable) GTEST_SKIP() << "a sanitizer's allocator keeps freed blocks: peaks say nothing";
  ScopedTempDir d;
  auto padded = [](std::vector<uint8_t> B, size_t Count) {
    B.insert(B.end(), Count, 0);
    return B;
  };
  // Two 1 x 1 frames on a screen of 8192 x 8192, with Comment bytes of comment in front of them.
  auto wideScreen = [](size_t Comment) {
    GifFile g;
    g.Header(8192, 8192, kGlobal);
    if (Comment) {
      g.b.insert(g.b.end(), {0x21, 0xFE});
      Filler(g.b, Comment);
    }
    Strip(g, 1, 1);
    Strip(g, 1, 1);
    return g.Done();
  };
  auto tall = [](bool First) {
    GifFile g;
    g.Header(65535, 1, kGlobal);
    Strip(g, 1, First ? 1024 : 1);
    Strip(g, 1, First ? 1 : 1024);
    return g.Done();
  };
  // A frame of 8192 x 8192 whose data codes its first 4096 pixels, alone or after a 1 x 1 one.
  auto hugeFrame = [](bool Second) {
    GifFile g;
    g.Header(1, 1, kGlobal);
    if (Second) Strip(g, 1, 1);
    g.Control(1, false, 0, 0);
    g.b.push_back(0x2C);
    g.U16(0), g.U16(0), g.U16(8192), g.U16(8192);
    g.b.push_back(0);
    TMemoryStream s;
    GifLzwEncode(&s, 64, 64, false, Ramp(4096, 4).data(), 2);
    const auto data = BytesOf(s);
    g.b.insert(g.b.end(), data.begin(), data.end());
    return g.Done();
  };
  const auto lateHuge = padded(hugeFrame(true), 40000);
  // A frame of 128 x 128 whose data is as long as its pixels are many, then one stating 8192 x 8192 whose
  // own data codes a pixel: the file's data would cover that canvas, the frame's own does not.
  auto shortAfterLong = [] {
    GifFile g;
    g.Header(128, 128, kGlobal);
    std::vector<uint8_t> noise(128 * 128);
    uint32_t r = 12345;
    for (auto& v : noise) v = uint8_t((r = r * 1103515245u + 12345u) >> 24);
    g.Control(1, false, 0, 0).Frame(0, 0, 128, 128, noise, {}, false, 8);
    ShortFrame(g, 8192, 8192);
    Strip(g, 2, 2);
    return g.Done();
  };
  struct Case {
    const char* Name;
    std::vector<uint8_t> File;
    std::vector<int> Wanted;
    const char* Why;
    bool Unsized = false;  // read from a stream that cannot tell its size
  };
  const std::vector<Case> cases = {
      {"a tall first frame widens a one-row screen", tall(true), {0, 1}, "65535 x 1024 pixels is larger than its"},
      {"a tall second frame widens a one-row screen", tall(false), {1}, "65535 x 1024 pixels is larger than its"},
      {"a large screen, zeros past the trailer", padded(wideScreen(0), 40000), {0, 1},
       "8192 x 8192 pixels is larger than its"},
      {"a large screen, a long comment", wideScreen(40000), {1}, "8192 x 8192 pixels is larger than its"},
      {"a large lone frame, zeros past the trailer", padded(hugeFrame(false), 40000), {0}, "8192 x 8192 pixels is larger than its"},
      {"a large second frame, zeros past the trailer", lateHuge, {1}, "8192 x 8192 pixels is larger than its"},
      {"a large lone frame, a stream of unknown size", hugeFrame(false), {0}, "8192 x 8192 pixels is larger than its",
       true},
      {"a large second frame, a stream of unknown size", hugeFrame(true), {1}, "8192 x 8192 pixels is larger than its",
       true},
      {"a large second frame whose own data is short", shortAfterLong(), {1, 2}, "8192 x 8192 pixels is larger than its"},
      {"a large second frame whose own data is short, a stream of unknown size", shortAfterLong(), {1, 2},
       "8192 x 8192 pixels is larger than its", true},
  };
  const auto before = MakeRGB(5, 4);
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = d / ("f" + std::to_string(n++) + ".gif");
    WriteFile(name, c.File);
    for (int wanted : c.Wanted) {
      ExpectPeakGrowthBelow(64, [&] {
        TQuillotIO io;
        io.WorkBitmap()->AssignFrom(before.get());
        io.Params->GifImageIndex = wanted;
        if (c.Unsized) {
          UnsizedStream u;
          u.WriteBuffer(c.File.data(), int64_t(c.File.size()));
          u.SetPosition(0);
          io.LoadFromStream(u);
        } else {
          io.LoadFromFile(name);
        }
        const bool why = io.Params->ReadError.find(c.Why) != std::string::npos;
        if (!why) std::fprintf(stderr, "reason: %s\n", io.Params->ReadError.c_str());
        return io.Aborting && why && RgbOf(*io.WorkBitmap()) == RgbOf(*before);
      }, std::string(c.Name) + ", frame " + std::to_string(wanted));
    }
  }
  // The codec's own road for a lone frame, with and without a mask.
  for (bool noMask : {false, true}) {
    ExpectPeakGrowthBelow(64, [&] {
      TIOParamsVals p;
      ReadResult r = Read(padded(hugeFrame(false), 40000), p, false, noMask);
      return r.aborted && r.bitmap->IsEmpty() && p.ReadError.find("8192 x 8192") != std::string::npos;
    }, noMask ? "codec, no mask" : "codec, mask");
  }
}

namespace {

// A memory stream that counts the reads asked of it (each one stands for a system call on a file) and the
// bytes they deliver.
class TCountingStream : public TMemoryStream {
 public:
  int64_t Reads = 0, Bytes = 0;
  int64_t Read(void* Buffer, int64_t Count) override {
    ++Reads;
    const int64_t got = TMemoryStream::Read(Buffer, Count);
    Bytes += std::max<int64_t>(got, 0);
    return got;
  }
};

// Frames 1 x 1 at one pixel after another of a Side x Side screen, not disposed, each its own colour of
// the global table: frame k paints pixel k mod Side^2.
std::vector<uint8_t> ManyFrames(int Frames, int Side) {
  Table t;
  for (int i = 0; i < 256; ++i) t.push_back(Rgb(uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)));
  GifFile g;
  g.Header(Side, Side, t);
  for (int k = 0; k < Frames; ++k) {
    g.Control(1, false, 1, 0);
    const int at = k % (Side * Side);
    g.Frame(at % Side, at / Side, 1, 1, {uint8_t(k * 13)}, {}, false, 8);
  }
  return g.Done();
}

}  // namespace

// A late frame of an animation of many frames is composed from one walk over the file, read a block at a
// time: the reads asked of the stream grow with the frames, not with frames times the file. Its pixels and
// the frame count are Pillow's reading of the same file.
TEST(GifFile, ALateFrameOfManyIsComposedInOneWalk) {
  ScopedTempDir d;
  const int frames = 5000, side = 64;
  const auto file = ManyFrames(frames, side);
  {
    // The stream road, counted: before it took about frames^2 / 2 walks of a byte a read.
    TCountingStream s;
    s.WriteBuffer(file.data(), int64_t(file.size()));
    s.SetPosition(0);
    TQuillotIO io;
    io.Params->GifImageIndex = 2000;
    io.LoadFromStream(s);
    ASSERT_FALSE(io.Aborting) << io.Params->ReadError;
    EXPECT_LE(s.Reads, 8 * 2001 + 1000);
    // A few walks over the file (its frames counted, the frame looked up, the frames read in turn), not a
    // read-ahead block a frame.
    EXPECT_LE(s.Bytes, 5 * int64_t(file.size()) + 65536) << file.size();
  }
  const std::string name = d / "many.gif";
  WriteFile(name, file);
  EXPECT_EQ(QxGifFileFrameCount(name), frames);
  if (!HavePillow()) GTEST_SKIP() << "Pillow on /usr/bin/python3 is missing";
  ASSERT_EQ(Shell("cd '" + d.Path + "' && /usr/bin/python3 -c \"from PIL import Image\n"
                  "im=Image.open('many.gif')\nopen('n','w').write(str(im.n_frames))\n"
                  "for k in (1234, " + std::to_string(frames - 1) + "):\n"
                  "  im.seek(k)\n  open('f%d.rgb'%k,'wb').write(im.convert('RGB').tobytes())\""),
            0);
  EXPECT_EQ(ReadFile(d / "n"), std::vector<uint8_t>({'5', '0', '0', '0'}));
  for (int k : {1234, frames - 1}) {
    SCOPED_TRACE("frame " + std::to_string(k));
    TQuillotIO io;
    io.Params->GifImageIndex = k;
    io.LoadFromFile(name);
    ASSERT_FALSE(io.Aborting) << io.Params->ReadError;
    ASSERT_EQ(io.WorkBitmap()->Width(), side);
    ASSERT_EQ(io.WorkBitmap()->Height(), side);
    // Pixels no frame reached yet are the screen's background in both readings (index 0 here); compare all.
    const auto want = ReadFile(d / ("f" + std::to_string(k) + ".rgb"));
    EXPECT_EQ(RgbOf(*io.WorkBitmap()), want);
  }
}

namespace {

// The coded data of Pixels pixels of index 1 as a coder that never clears its full table writes it: strings
// of 1, 2, 3... pixels until the table is full, then its longest string over and over, in 12-bit codes.
// This is the most pixels LZW can code per byte.
std::vector<uint8_t> NeverCleared(int64_t Pixels) {
  std::vector<uint8_t> out{2};
  std::vector<uint8_t> bytes;
  uint32_t acc = 0;
  int nb = 0, width = 3, next = 6;
  auto put = [&](int Code) {
    acc |= uint32_t(Code) << nb;
    for (nb += width; nb >= 8; nb -= 8, acc >>= 8) bytes.push_back(uint8_t(acc));
  };
  put(4);
  for (int64_t left = Pixels, longest = 1; left > 0;) {
    const int64_t len = std::min(longest, left);
    put(len == 1 ? 1 : int(len + 4));
    left -= len;
    if (next < 4096) {
      longest = std::max(longest, len + 1);
      if (++next > (1 << width) && width < 12) ++width;
    }
  }
  put(5);
  if (nb) bytes.push_back(uint8_t(acc));
  for (size_t i = 0; i < bytes.size(); i += 255) {
    const size_t n = std::min<size_t>(255, bytes.size() - i);
    out.push_back(uint8_t(n));
    out.insert(out.end(), bytes.begin() + std::ptrdiff_t(i), bytes.begin() + std::ptrdiff_t(i + n));
  }
  out.push_back(0);
  return out;
}

}  // namespace

// A frame coded at the most pixels a byte LZW allows loads whole, alone, after a comment or composed after
// another frame, as do large one-colour files of outside coders; each reads as Pillow reads it.
TEST(GifFile, DataCodedAtLzwsDensestLoads) {
  if (!HavePillow()) GTEST_SKIP() << "Pillow on /usr/bin/python3 is missing";
  ScopedTempDir d;
  const int side = 8192;
  auto denseFile = [&](bool Comment, bool After) {
    GifFile g;
    g.Header(side, side, kGlobal);
    if (Comment) {
      g.b.insert(g.b.end(), {0x21, 0xFE});
      Filler(g.b, 8000);
    }
    if (After) Strip(g, 1, 1);
    g.Control(1, false, 0, 0);
    g.b.push_back(0x2C);
    g.U16(0), g.U16(0), g.U16(side), g.U16(side);
    g.b.push_back(0);
    const auto data = NeverCleared(int64_t(side) * side);
    EXPECT_GT(double(side) * side / double(data.size()), 2400.0);
    g.b.insert(g.b.end(), data.begin(), data.end());
    return g.Done();
  };
  WriteFile(d / "dense.gif", denseFile(false, false));
  WriteFile(d / "comment.gif", denseFile(true, false));
  WriteFile(d / "second.gif", denseFile(false, true));
  std::vector<std::string> names{"dense.gif", "comment.gif", "second.gif"};
  if (Shell("cd '" + d.Path + "' && /usr/bin/python3 -c \"from PIL import Image\n"
            "im=Image.new('P',(8192,8192),1); im.putpalette([0,0,0,200,30,30]+[0]*762); im.save('pillow.gif')\"") == 0)
    names.push_back("pillow.gif");
  if (HaveTool("convert") && Shell("cd '" + d.Path + "' && convert -size 8192x8192 'xc:rgb(200,30,30)' magick.gif") == 0)
    names.push_back("magick.gif");
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // Pillow's reading of the last frame: its size and its one colour.
    ASSERT_EQ(Shell("cd '" + d.Path + "' && /usr/bin/python3 -c \"from PIL import Image\n"
                    "im=Image.open('" + name + "'); im.seek(im.n_frames-1); c=im.convert('RGB').getcolors(1)\n"
                    "open('ref','w').write('%d %d %d %d %d' % ((im.size[0],im.size[1])+c[0][1]))\""),
              0);
    const auto ref = ReadFile(d / "ref");
    std::istringstream in(std::string(ref.begin(), ref.end()));
    int w = 0, h = 0, r = 0, gr = 0, b = 0;
    in >> w >> h >> r >> gr >> b;
    TQuillotIO io;
    io.Params->GifImageIndex = name == "second.gif" ? 1 : 0;
    io.LoadFromFile(d / name);
    ASSERT_FALSE(io.Aborting) << io.Params->ReadError;
    ASSERT_EQ(io.WorkBitmap()->Width(), w);
    ASSERT_EQ(io.WorkBitmap()->Height(), h);
    TQxBitmap rgb;
    rgb.AssignFrom(io.WorkBitmap());
    rgb.SetPixelFormat(TQxPixelFormat::qx24RGB);
    const TQxRGB want = Rgb(uint8_t(r), uint8_t(gr), uint8_t(b));
    int64_t off = 0;
    for (int y = 0; y < h; ++y) {
      const auto* row = reinterpret_cast<const TQxRGB*>(rgb.Scanline(y));
      for (int x = 0; x < w; ++x) off += !(row[x] == want);
    }
    EXPECT_EQ(off, 0);
  }
}

// A canvas refused at a later frame leaves the picture as it was (or empty, as it was) whatever its
// storage: a platform bitmap keeps its rows, not the frames drawn on them before the refusal.
TEST(GifFile, ACanvasRefusedAtALaterFrameLeavesThePictureInEveryStorage) {
  ScopedTempDir d;
  GifFile g;
  g.Header(65535, 1, kGlobal);
  Strip(g, 1, 1);
  Strip(g, 1, 1024);
  const std::string name = d / "late.gif";
  WriteFile(name, g.Done());
  const auto before = MakeRGB(5, 4);
  for (TQxLocation where : {TQxLocation::qxMemory, TQxLocation::qxFile, TQxLocation::qxTBitmap}) {
    for (bool empty : {false, true}) {
      SCOPED_TRACE(std::to_string(int(where)) + (empty ? ", empty" : ", a picture"));
      TQuillotIO io;
      io.WorkBitmap()->SetLocation(where);
      if (!empty) io.WorkBitmap()->AssignFrom(before.get());
      io.Params->GifImageIndex = 1;
      const TQxLocation was = io.WorkBitmap()->Location();
      io.LoadFromFile(name);
      EXPECT_TRUE(io.Aborting);
      EXPECT_NE(io.Params->ReadError.find("65535 x 1024"), std::string::npos) << io.Params->ReadError;
      if (was == TQxLocation::qxTBitmap) {
        EXPECT_EQ(io.WorkBitmap()->Location(), was);
      }
      EXPECT_FALSE(io.WorkBitmap()->HasAlphaChannel());
      if (empty)
        EXPECT_TRUE(io.WorkBitmap()->IsEmpty());
      else
        EXPECT_EQ(RgbOf(*io.WorkBitmap()), RgbOf(*before));
    }
  }
}

// A record of where the next frame starts is only trusted on the stream it was made on, as it still is:
// a stream refilled with another file (whose first frame now starts where the record points), or a record
// carried to another, shorter stream, reads frame 1 as a fresh walk does.
TEST(GifRead, AFrameRecordOfAnotherContentIsNotTrusted) {
  // Comment bytes of comment in front of the frames.
  auto twoFrames = [](int Side0, uint8_t Second, int Comment = 0) {
    GifFile g;
    g.Header(16, 16, kGlobal);
    if (Comment > 0) {
      g.b.insert(g.b.end(), {0x21, 0xFE});
      Filler(g.b, size_t(Comment));
    }
    g.Control(1, false, 0, 0).Frame(0, 0, Side0, Side0, Ramp(Side0 * Side0, 4), {}, false, 2);
    g.Control(1, false, 0, 0).Frame(0, 0, 3, 2, std::vector<uint8_t>(6, Second), {}, false, 2);
    return g.Done();
  };
  auto indexes = [](TStream& S, int Index, TQxGifFrameIndexes& Record, bool& Aborted) {
    TIOParamsVals p;
    p.GifImageIndex = Index;
    TestProgress pr;
    TQxBitmap b;
    int32_t frames = 0;
    S.SetPosition(0);
    ReadGifStreamIndexes(&S, &b, frames, p, pr.Info, Record);
    Aborted = pr.Aborting;
    std::vector<uint8_t> out;
    for (int y = 0; y < b.Height(); ++y) out.insert(out.end(), b.Scanline(y), b.Scanline(y) + b.Width());
    return out;
  };
  const auto first = twoFrames(16, 1);
  // Where frame 1 starts in the first file: the header and global table take 25 bytes, a comment 4 more.
  const int64_t next = 25 + 8 + 10 + int64_t(BytesOf(*[] {
                         auto s = std::make_unique<TMemoryStream>();
                         GifLzwEncode(s.get(), 16, 16, false, Ramp(256, 4).data(), 2);
                         return s;
                       }()).size());
  struct Case {
    const char* Name;
    std::vector<uint8_t> Then;
    bool SameStream;
  };
  const std::vector<Case> cases = {
      {"the stream refilled, its first frame where frame 1 was", twoFrames(6, 2, int(next - 25 - 4)), true},
      {"another, shorter stream", twoFrames(1, 2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TMemoryStream a, other;
    a.WriteBuffer(first.data(), int64_t(first.size()));
    TQxGifFrameIndexes record;
    bool aborted = false;
    indexes(a, 0, record, aborted);
    ASSERT_FALSE(aborted);
    ASSERT_EQ(record.NextFrame, 1);
    ASSERT_EQ(record.NextAt, next);
    TMemoryStream& then = c.SameStream ? a : other;
    then.SetSize(0);
    then.SetPosition(0);
    then.WriteBuffer(c.Then.data(), int64_t(c.Then.size()));
    TQxGifFrameIndexes fresh;
    bool freshAborted = false;
    const auto want = indexes(then, 1, fresh, freshAborted);
    ASSERT_FALSE(freshAborted);
    ASSERT_EQ(want.size(), 6u);
    const auto got = indexes(then, 1, record, aborted);
    EXPECT_FALSE(aborted);
    EXPECT_EQ(got, want);
  }
}

namespace {

// An animation whose every frame reaches a little past the last one: on a Side x Side screen, frame k is
// (Side + k) x (Side + k / 2) pixels at (k % 3, k % 2), index (x + 2y + k) mod 4 of kGlobal (background 3),
// index 0 transparent when Transparent.
struct TGrowing {
  int Frames, Side, Disposal;
  bool Transparent, Interlaced;
  int FrameW(int K) const { return Side + K; }
  int FrameH(int K) const { return Side + K / 2; }
  uint8_t Index(int X, int Y, int K) const { return uint8_t((X + 2 * Y + K) % 4); }
  std::vector<uint8_t> File() const {
    GifFile g;
    g.Header(Side, Side, kGlobal, 3);
    for (int k = 0; k < Frames; ++k) {
      std::vector<uint8_t> idx;
      for (int y = 0; y < FrameH(k); ++y)
        for (int x = 0; x < FrameW(k); ++x) idx.push_back(Index(x, y, k));
      g.Control(Disposal, Transparent, 1, 0).Frame(k % 3, k % 2, FrameW(k), FrameH(k), idx, {}, Interlaced, 2);
    }
    return g.Done();
  }
  // Frames 0..Upto composed here, independently of the reader: the canvas starts as the screen and the first
  // frame, clear; it grows (new pixels the background colour, opaque) to take in each frame; disposal 2 clears
  // a frame's place before the next, 3 gives back what it covered. Red, green, blue, alpha bytes.
  std::vector<uint8_t> Composed(int Upto, int& W, int& H) const {
    const TQxRGB bg = kGlobal[3];
    W = H = 0;
    std::vector<TQxRGB> c, savedC;
    std::vector<uint8_t> a, savedA;
    auto grow = [&](int NW, int NH, uint8_t Alpha) {
      std::vector<TQxRGB> nc(size_t(NW) * NH, bg);
      std::vector<uint8_t> na(size_t(NW) * NH, Alpha);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) nc[size_t(y) * NW + x] = c[size_t(y) * W + x], na[size_t(y) * NW + x] = a[size_t(y) * W + x];
      c.swap(nc), a.swap(na), W = NW, H = NH;
    };
    for (int k = 0; k <= Upto; ++k) {
      if (k > 0 && Disposal == 2) {
        const int px = (k - 1) % 3, py = (k - 1) % 2;
        for (int y = py; y < std::min(H, py + FrameH(k - 1)); ++y)
          for (int x = px; x < std::min(W, px + FrameW(k - 1)); ++x) c[size_t(y) * W + x] = bg, a[size_t(y) * W + x] = 0;
      }
      if (k > 0 && Disposal == 3) c = savedC, a = savedA;
      const int nw = std::max({W, Side, FrameW(k)}), nh = std::max({H, Side, FrameH(k)});
      if (nw > W || nh > H) grow(nw, nh, k == 0 ? 0 : 255);
      savedC = c, savedA = a;
      for (int y = 0; y < FrameH(k); ++y)
        for (int x = 0; x < FrameW(k); ++x) {
          const int cx = k % 3 + x, cy = k % 2 + y;
          const uint8_t i = Index(x, y, k);
          if (cx >= W || cy >= H || (Transparent && i == 0)) continue;
          c[size_t(cy) * W + cx] = kGlobal[i], a[size_t(cy) * W + cx] = 255;
        }
    }
    std::vector<uint8_t> rgba;
    for (size_t i = 0; i < c.size(); ++i) rgba.insert(rgba.end(), {c[i].r, c[i].g, c[i].b, a[i]});
    return rgba;
  }
};

}  // namespace

// An animation whose frames each reach a little past the last costs what its last picture does: the picture
// a load draws into is not made anew (and everything drawn so far copied) at every frame that grows it, in
// any storage. What a progress handler sees of the picture tells: the bytes of every canvas it is shown, all
// told, stay within twice the picture loaded (they were frames / 3 times it). Each frame reads as composed
// independently here, and its part inside the screen as Pillow composes it (but after a frame restored to
// what it covered, which Pillow restores to what came before that frame's predecessor).
TEST(GifFile, AGrowingAnimationCostsWhatItsLastPictureDoes) {
  const bool pillow = HavePillow();
  if (!pillow) std::printf("Pillow on /usr/bin/python3 is missing: frames are not compared with it\n");
  ScopedTempDir d;
  struct Case {
    const char* Name;
    TQxLocation Where;
    TGrowing G;
  };
  const std::vector<Case> cases = {
      {"memory, kept", TQxLocation::qxMemory, {90, 16, 1, false, false}},
      {"memory, cleared, transparent", TQxLocation::qxMemory, {90, 16, 2, true, false}},
      {"file, previous, transparent", TQxLocation::qxFile, {90, 16, 3, true, false}},
      {"file, kept, interlaced", TQxLocation::qxFile, {90, 16, 1, false, true}},
      {"platform bitmap, cleared, interlaced", TQxLocation::qxTBitmap, {90, 16, 2, true, true}},
      {"platform bitmap, previous", TQxLocation::qxTBitmap, {90, 16, 3, false, false}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = d / ("g" + std::to_string(n++) + ".gif");
    WriteFile(name, c.G.File());
    for (int wanted : {c.G.Frames / 2, c.G.Frames - 1}) {
      SCOPED_TRACE("frame " + std::to_string(wanted));
      TQuillotIO io;
      io.WorkBitmap()->SetLocation(c.Where);
      io.WorkBitmap()->MemoryThreshold = 0;  // a file-located picture stays there, however small
      io.Params->GifImageIndex = wanted;
      int lastW = 0, lastH = 0;
      int64_t shown = 0;
      io.OnProgress = [&](TObject*, int32_t) {
        TQxBitmap* b = io.WorkBitmap();
        if (b->Width() == lastW && b->Height() == lastH) return;
        lastW = b->Width(), lastH = b->Height();
        shown += int64_t(lastW) * lastH * 3;
      };
      io.LoadFromFile(name);
      ASSERT_FALSE(io.Aborting) << io.Params->ReadError;
      TQxBitmap* b = io.WorkBitmap();
      int w = 0, h = 0;
      const auto want = c.G.Composed(wanted, w, h);
      ASSERT_EQ(b->Width(), w);
      ASSERT_EQ(b->Height(), h);
      EXPECT_EQ(RgbaMismatches(*b, want), 0);
      EXPECT_LE(shown, 2 * int64_t(w) * h * 3) << "frames: " << c.G.Frames;
      if (!pillow || c.G.Disposal == 3) continue;
      const std::string ref = d / "ref.rgba";
      ASSERT_EQ(Shell("/usr/bin/python3 -c \"from PIL import Image\nim=Image.open('" + name + "'); im.seek(" +
                      std::to_string(wanted) + ")\nopen('" + ref + "','wb').write(im.convert('RGBA').tobytes())\""),
                0);
      const auto pil = ReadFile(ref);
      const int side = c.G.Side;
      ASSERT_EQ(pil.size(), size_t(side) * side * 4);
      const auto rgb = RgbOf(*b), alpha = AlphaOf(*b);
      int bad = 0;
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
          const uint8_t* q = &pil[(size_t(y) * side + x) * 4];
          const size_t at = size_t(y) * w + x;
          // Where Pillow shows a colour it is ours; where it shows nothing, ours is clear too.
          if (q[3] == 255) bad += rgb[3 * at] != q[0] || rgb[3 * at + 1] != q[1] || rgb[3 * at + 2] != q[2];
          else bad += alpha[at] != 0;
        }
      EXPECT_EQ(bad, 0);
    }
  }
  // A last frame larger than all that cannot be read: the frames before it, at their own size.
  const TGrowing g{40, 16, 2, true, false};
  std::vector<uint8_t> cut = g.File();
  cut.pop_back();
  cut.insert(cut.end(), {0x21, 0xF9, 4, 8, 1, 0, 0, 0, 0x2C, 0, 0, 0, 0, 60, 0, 40, 0, 0, 2, 1, 0x3F, 0, 0x3B});
  const std::string name = d / "cut.gif";
  WriteFile(name, cut);
  TQuillotIO io;
  io.Params->GifImageIndex = g.Frames;
  io.LoadFromFile(name);
  EXPECT_TRUE(io.Aborting);
  int w = 0, h = 0;
  const auto want = g.Composed(g.Frames - 1, w, h);
  ASSERT_EQ(io.WorkBitmap()->Width(), w);
  ASSERT_EQ(io.WorkBitmap()->Height(), h);
  EXPECT_EQ(RgbaMismatches(*io.WorkBitmap(), want), 0);
}

namespace {
// Pixels, alpha, size and pixel format of a picture, for telling whether a load left it exactly as it was.
struct TPictureState {
  int W = 0, H = 0;
  TQxPixelFormat Format = TQxPixelFormat::qxInvalid;
  bool Alpha = false;
  std::vector<uint8_t> Rgb, A;
  explicit TPictureState(TQxBitmap& B)
      : W(B.Width()), H(B.Height()), Format(B.PixelFormat()), Alpha(B.HasAlphaChannel()), Rgb(RgbOf(B)), A(AlphaOf(B)) {}
  bool operator==(const TPictureState& O) const {
    return W == O.W && H == O.H && Format == O.Format && Alpha == O.Alpha && Rgb == O.Rgb && A == O.A;
  }
};
}  // namespace

// A load refused at any step (a frame that is not there, an empty one, one larger than its data, a canvas
// past what may be drawn) leaves the caller's picture exactly as it was: its pixels, its alpha channel, its
// size and its pixel format, in every storage, by a file, a stream without a name and the async road.
TEST(GifFile, ARefusedLoadLeavesThePictureWithItsAlphaAndFormat) {
  ScopedTempDir d;
  auto twoFrames = [](bool EmptySecond) {
    GifFile g;
    g.Header(4, 3, kGlobal);
    Strip(g, 2, 2);
    if (EmptySecond) g.Control(1, false, 0, 0).Frame(0, 0, 0, 3, {}, {}, false, 2);
    else Strip(g, 3, 3);
    return g.Done();
  };
  auto late = [] {
    GifFile g;
    g.Header(65535, 1, kGlobal);
    Strip(g, 1, 1);
    Strip(g, 1, 1024);
    return g.Done();
  };
  auto shortSecond = [] {
    GifFile g;
    g.Header(4, 3, kGlobal);
    Strip(g, 3, 3);
    ShortFrame(g, 4000, 4000);
    return g.Done();
  };
  struct Case {
    const char* Name;
    std::vector<uint8_t> File;
    int Wanted;
  };
  auto shortLone = [] {
    GifFile g;
    g.Header(4, 3, kGlobal);
    ShortFrame(g, 4000, 4000);
    return g.Done();
  };
  const std::vector<Case> cases = {
      {"a lone frame larger than its data", shortLone(), 0},
      {"a frame that is not there", twoFrames(false), 5},
      {"an empty wanted frame", twoFrames(true), 1},
      {"a frame larger than its data", shortSecond(), 1},
      {"a canvas past what may be drawn", late(), 1},
  };
  // The caller's pictures: colour with a varied alpha channel, and a palette one without.
  auto withAlpha = MakeRGB(5, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) withAlpha->SetAlpha(x, y, uint8_t(x * 50 + y));
  auto palette = MakeRGB(6, 3);
  palette->SetPixelFormat(TQxPixelFormat::qx8p);
  // Detected: the road of the open dialog's preview and of the thumbnails, which tell the format by the content.
  enum class TRoad { File, Stream, Async, Detected };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = d / ("r" + std::to_string(n++) + ".gif");
    WriteFile(name, c.File);
    for (TQxBitmap* before : {withAlpha.get(), palette.get()}) {
      for (TQxLocation where : {TQxLocation::qxMemory, TQxLocation::qxFile, TQxLocation::qxTBitmap}) {
        for (TRoad road : {TRoad::File, TRoad::Stream, TRoad::Async, TRoad::Detected}) {
          SCOPED_TRACE(std::string(c.Name) + ", " + (before == palette.get() ? "palette" : "alpha") + ", storage " +
                       std::to_string(int(where)) + ", road " + std::to_string(int(road)));
          TQuillotIO io;
          io.WorkBitmap()->SetLocation(where);
          io.WorkBitmap()->MemoryThreshold = 0;
          io.WorkBitmap()->AssignFrom(before);
          const TPictureState was(*io.WorkBitmap());
          io.Params->GifImageIndex = c.Wanted;
          if (road == TRoad::Stream) {
            auto s = StreamOf(c.File);
            io.LoadFromStream(*s);
          } else if (road == TRoad::Detected) {
            io.LoadFromFileDetected(name);
          } else {
            io.AsyncMode = road == TRoad::Async;
            io.LoadFromFile(name);
            io.WaitThreads(false);
          }
          EXPECT_TRUE(io.Aborting);
          EXPECT_TRUE(TPictureState(*io.WorkBitmap()) == was);
        }
      }
    }
  }
  // A load that draws replaces the alpha channel with the file's own (none where it is opaque), whatever
  // picture it lands on.
  auto opaqueLone = [] {
    GifFile g;
    g.Header(4, 3, kGlobal);
    Strip(g, 4, 3);
    return g.Done();
  };
  auto transparentLone = [] {
    GifFile g;
    g.Header(3, 2, kGlobal);
    g.Control(1, true, 0, 2).Frame(0, 0, 3, 2, {0, 2, 1, 2, 3, 1}, {}, false, 2);
    return g.Done();
  };
  const std::vector<Case> loads = {
      {"an opaque lone frame", opaqueLone(), 0},
      {"a transparent lone frame", transparentLone(), 0},
      {"an animation", twoFrames(false), 1},
      {"a lone frame without its trailer", [&] {
         auto f = opaqueLone();
         f.pop_back();
         return f;
       }(), 0},
  };
  for (const Case& c : loads) {
    const std::string name = d / ("l" + std::to_string(n++) + ".gif");
    WriteFile(name, c.File);
    TQuillotIO fresh;
    fresh.Params->GifImageIndex = c.Wanted;
    fresh.LoadFromFile(name);
    const TPictureState want(*fresh.WorkBitmap());
    for (TQxLocation where : {TQxLocation::qxMemory, TQxLocation::qxFile, TQxLocation::qxTBitmap}) {
      SCOPED_TRACE(std::string(c.Name) + ", storage " + std::to_string(int(where)));
      TQuillotIO io;
      io.WorkBitmap()->SetLocation(where);
      io.WorkBitmap()->MemoryThreshold = 0;
      io.WorkBitmap()->AssignFrom(withAlpha.get());
      io.Params->GifImageIndex = c.Wanted;
      io.LoadFromFile(name);
      EXPECT_EQ(io.Aborting, fresh.Aborting) << io.Params->ReadError;
      const TPictureState got(*io.WorkBitmap());
      EXPECT_EQ(got.Alpha, want.Alpha);
      EXPECT_EQ(got.A, want.A);
      EXPECT_EQ(got.Rgb, want.Rgb);
    }
  }
}

// A kept composition goes on only from the file it was read from, as it stood: a file rewritten with
// the same length and its modification time set back, or another put in its place under that time, reads
// its own frames, as an outside decoder shows them.
TEST(GifFile, AKeptCompositionIsNotServedForARewrittenFile) {
  const bool pillow = HavePillow();
  if (!pillow) std::printf("Pillow on /usr/bin/python3 is missing: frames are not compared with it\n");
  ScopedTempDir d;
  // Four frames on 16 x 16; Fill is the first frame's index, so the files differ only there.
  auto file = [](uint8_t Fill) {
    GifFile g;
    g.Header(16, 16, kGlobal);
    g.Control(1, false, 0, 0).Frame(0, 0, 16, 16, std::vector<uint8_t>(256, Fill), {}, false, 2);
    for (int k = 1; k < 4; ++k)
      g.Control(1, true, 0, 0).Frame(4 * k, 4 * k, 4, 4, std::vector<uint8_t>(16, uint8_t(k % 3 + 1)), {}, false, 2);
    return g.Done();
  };
  const auto a = file(1), b = file(2);
  ASSERT_EQ(a.size(), b.size());
  const std::string other = d / "other.gif";
  WriteFile(other, b);
  auto timeOf = [](const std::string& Name) {
    struct stat st {};
    EXPECT_EQ(::stat(Name.c_str(), &st), 0);
    return st;
  };
  auto setTimes = [](const std::string& Name, const struct stat& Was) {
    const struct timespec ts[2] = {Was.st_atim, Was.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, Name.c_str(), ts, 0), 0);
  };
  struct Case {
    const char* Name;
    std::function<void(const std::string&)> Replace;
  };
  const std::vector<Case> cases = {
      {"rewritten in place, its time set back",
       [&](const std::string& Name) {
         const struct stat was = timeOf(Name);
         WriteFile(Name, b);
         setTimes(Name, was);
       }},
      {"replaced by rename, its time set back",
       [&](const std::string& Name) {
         const struct stat was = timeOf(Name);
         const std::string tmp = Name + ".new";
         WriteFile(tmp, b);
         setTimes(tmp, was);
         ASSERT_EQ(std::rename(tmp.c_str(), Name.c_str()), 0);
       }},
  };
  int n = 0;
  // Detected: the thumbnails' road, which tells the format by the content.
  for (const Case& c : cases) {
    for (bool detected : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (detected ? ", format detected" : ""));
      const std::string name = d / ("k" + std::to_string(n++) + ".gif");
      auto load = [&](TQuillotIO& IO) {
        if (detected) IO.LoadFromFileDetected(name);
        else IO.LoadFromFile(name);
      };
      WriteFile(name, a);
      // A file system stamps changes with a clock that moves in ticks: a change within the tick of the file's
      // writing could carry its time. Waits until that tick has passed, as it has for any file a user opens.
      const struct stat written = timeOf(name);
      for (struct timespec now {};;) {
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > written.st_ctim.tv_sec ||
            (now.tv_sec == written.st_ctim.tv_sec && now.tv_nsec > written.st_ctim.tv_nsec))
          break;
        sched_yield();
      }
      TQuillotIO io;
      io.KeepGifComposition = true;
      io.Params->GifImageIndex = 1;
      load(io);
      ASSERT_FALSE(io.Aborting) << io.Params->ReadError;
      c.Replace(name);
      io.Params->GifImageIndex = 2;
      load(io);
      ASSERT_FALSE(io.Aborting) << io.Params->ReadError;
      TQuillotIO fresh;
      fresh.Params->GifImageIndex = 2;
      fresh.LoadFromFile(other);
      EXPECT_EQ(RgbOf(*io.WorkBitmap()), RgbOf(*fresh.WorkBitmap()));
      EXPECT_EQ(AlphaOf(*io.WorkBitmap()), AlphaOf(*fresh.WorkBitmap()));
      if (!pillow) continue;
      const std::string ref = d / "ref.rgba";
      ASSERT_EQ(Shell("/usr/bin/python3 -c \"from PIL import Image\nim=Image.open('" + other +
                      "'); im.seek(2)\nopen('" + ref + "','wb').write(im.convert('RGBA').tobytes())\""),
                0);
      const auto pil = ReadFile(ref);
      const auto rgb = RgbOf(*io.WorkBitmap());
      ASSERT_EQ(pil.size(), size_t(16 * 16 * 4));
      ASSERT_EQ(rgb.size(), size_t(16 * 16 * 3));
      int bad = 0;
      for (size_t i = 0; i < 256; ++i)
        bad += pil[4 * i + 3] == 255 && (rgb[3 * i] != pil[4 * i] || rgb[3 * i + 1] != pil[4 * i + 1] || rgb[3 * i + 2] != pil[4 * i + 2]);
      EXPECT_EQ(bad, 0);
      std::remove(ref.c_str());
    }
  }
}
