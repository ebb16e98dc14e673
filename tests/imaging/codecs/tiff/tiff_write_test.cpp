// The TIFF writer: layouts, strips, insertion, round trips through the I/O component, and the probes.
#include <cstring>

#include "imaging/codecs/tiff_internal.h"
#include "imaging/io/io_init.h"
#include "imaging/io/quillot_io.h"
#include "tests/imaging/io/io_test_util.h"
#include "tiff_test_util.h"

using namespace qvtiff;

namespace {

// Directory 0 of a written file, for looking at its entries.
struct Dir {
  std::unique_ptr<TMemoryStream> S;
  TTIFFDirectory D;
  explicit Dir(const std::vector<uint8_t>& Data, int32_t Page = 0) : S(StreamOf(Data)) {
    int32_t pages = 0;
    // Bytes 4 to 7 of a TIFF header hold the first directory's offset; they are read little-endian
    // here, so Dir only reads files that start with "II". TiffWalkIFDs then steps to directory
    // Page and fills D.
    const uint32_t first = Data[4] | (Data[5] << 8) | (Data[6] << 16) | (uint32_t(Data[7]) << 24);
    EXPECT_TRUE(TiffWalkIFDs(S.get(), 0, true, first, Page, &D, pages));
  }
  // Gives -1 when the tag is absent, so a test can tell a missing entry from a stored 0.
  int64_t V(uint16_t Tag) const { return D.ReadValue(Tag, -1); }
  bool Has(uint16_t Tag) const { return D.FindTag(Tag) >= 0; }
};

std::unique_ptr<TQxBitmap> WithAlpha(int32_t W, int32_t H) {
  auto b = MakeRGB(W, H);
  TQxBitmap* a = b->GetAlphaChannel();
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) a->Scanline(y)[x] = uint8_t((x * 13 + y) & 0xFF);
  return b;
}

std::vector<uint8_t> AlphaOf(TQxBitmap& B) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < B.Height(); ++y)
    for (int32_t x = 0; x < B.Width(); ++x) out.push_back(B.HasAlphaChannel() ? B.GetAlpha(x, y) : 255);
  return out;
}

std::unique_ptr<TQxBitmap> MakeBW(int32_t W, int32_t H) {
  auto b = std::make_unique<TQxBitmap>(W, H, TQxPixelFormat::qx1g);
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* r = b->Scanline(y);
    for (int32_t x = 0; x < W; ++x) {
      // A checker of 3-by-5 cells, plus a white block in the top right, gives runs of varied
      // length for the run-length and fax coders.
      const bool white = ((x / 3 + y / 5) % 2 == 0) || (x > W / 2 && y < H / 3);
      // Pixels are packed most significant bit first: x = 10 sets bit 0x80 >> 2 = 0x20 of byte 1.
      if (white) r[x >> 3] = uint8_t(r[x >> 3] | (0x80 >> (x & 7)));
      else r[x >> 3] = uint8_t(r[x >> 3] & ~(0x80 >> (x & 7)));
    }
  }
  return b;
}

// Saves through the I/O component and loads the file back.
struct RoundTrip {
  std::unique_ptr<TQxBitmap> Back = std::make_unique<TQxBitmap>();
  // Both flags start true and are overwritten from the I/O objects after each call.
  bool SaveAborted = true, LoadAborted = true;
  // The compression the loader reports, compared with the one asked for at save time.
  int32_t Compression = -1;
};
RoundTrip SaveAndLoad(TQxBitmap* B, int32_t Bits, int32_t Samples, int32_t Compression, bool Native = false) {
  // The coders are registered before any TQuillotIO is built.
  RegisterCoders();
  RoundTrip r;
  const std::string path = TempDir() + "/t.tif";
  TQuillotIO out(B);
  out.Params->BitsPerSample = Bits;
  out.Params->SamplesPerPixel = Samples;
  out.Params->TiffCompression = uint8_t(Compression);
  out.SaveToFile(path);
  r.SaveAborted = out.Aborting;
  TQuillotIO in(r.Back.get());
  // With the flag set, the loaded bitmap keeps the file's own pixel format, and the test asserts
  // that format.
  in.Params->NativePixelFormat = Native ? 1 : 0;
  in.LoadFromFile(path);
  r.LoadAborted = in.Aborting;
  r.Compression = in.Params->TiffCompression;
  return r;
}

}  // namespace

TEST(TiffWrite, RoundTripsOfEveryDepthAndCompression) {
  struct Case {
    const char* Name;
    std::function<std::unique_ptr<TQxBitmap>()> Make;
    int32_t Bits, Samples;
    std::vector<int32_t> Compressions;
    bool Native;
  };
  const std::vector<Case> cases = {
      {"rgb", [] { return MakeRGB(37, 23); }, 8, 3, {0, 5, 8, 9}, false},
      {"rgb-alpha", [] { return WithAlpha(37, 23); }, 8, 3, {0, 5, 8, 9}, false},
      {"gray", [] {
         auto b = std::make_unique<TQxBitmap>(19, 7, TQxPixelFormat::qx8g);
         for (int32_t y = 0; y < 7; ++y)
           for (int32_t x = 0; x < 19; ++x) b->SetPixel8(x, y, uint8_t(x * 13 + y * 7));
         return b;
       }, 8, 1, {0, 5, 8, 9}, true},
      {"gray16", [] {
         auto b = std::make_unique<TQxBitmap>(9, 5, TQxPixelFormat::qx16g);
         for (int32_t y = 0; y < 5; ++y)
           for (int32_t x = 0; x < 9; ++x) b->SetPixel16(x, y, uint16_t(x * 7001 + y * 3));
         return b;
       }, 16, 1, {0, 5, 9}, true},
      {"palette", [] {
         auto b = std::make_unique<TQxBitmap>(9, 5, TQxPixelFormat::qx8p);
         for (int32_t i = 0; i < 256; ++i) b->SetPaletteColor(i, TQxRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)});
         for (int32_t y = 0; y < 5; ++y)
           for (int32_t x = 0; x < 9; ++x) b->SetPixel8(x, y, uint8_t(x * 29 + y));
         return b;
       }, 8, 1, {0, 8}, true},
      {"bilevel", [] { return MakeBW(61, 17); }, 1, 1, {0, 1, 2, 3, 4, 5, 8, 9}, false},
      {"rgb48", [] {
         auto b = std::make_unique<TQxBitmap>(5, 3, TQxPixelFormat::qxRGB48);
         for (int32_t y = 0; y < 3; ++y)
           for (int32_t x = 0; x < 5; ++x) b->SetPixel48(x, y, TQxRGB48{uint16_t(x * 999), uint16_t(y * 12345), 7});
         return b;
       }, 16, 3, {0, 5, 9}, true},
      {"cmyk", [] {
         auto b = std::make_unique<TQxBitmap>(5, 3, TQxPixelFormat::qxCMYK);
         for (int32_t y = 0; y < 3; ++y)
           for (int32_t x = 0; x < 5; ++x) b->SetPixelCMYK(x, y, TQxCMYK{uint8_t(x * 40), uint8_t(y * 70), 9, 200});
         return b;
       }, 8, 4, {0, 8}, true},
  };
  for (const auto& c : cases) {
    for (int32_t comp : c.Compressions) {
      SCOPED_TRACE(std::string(c.Name) + " compression " + std::to_string(comp));
      auto src = c.Make();
      RoundTrip r = SaveAndLoad(src.get(), c.Bits, c.Samples, comp, c.Native);
      ASSERT_FALSE(r.SaveAborted);
      ASSERT_FALSE(r.LoadAborted);
      // The compression read back must equal the one requested, so a writer that quietly fell back
      // to another coder fails here.
      EXPECT_EQ(r.Compression, comp);
      ASSERT_EQ(r.Back->PixelFormat(), src->PixelFormat());
      ASSERT_EQ(r.Back->Width(), src->Width());
      ASSERT_EQ(r.Back->Height(), src->Height());
      // Bytes a row needs: for "rgb", 37 pixels at 24 bits give (888 + 7) / 8 = 111.
      const int64_t rowBytes = (int64_t(src->Width()) * src->BitCount() + 7) / 8;
      for (int32_t y = 0; y < src->Height(); ++y) {
        // Whole bytes of the row; the bits past the width of a 1-bit row are not compared.
        const int64_t full = src->BitCount() == 1 ? src->Width() / 8 : rowBytes;
        ASSERT_EQ(std::memcmp(r.Back->Scanline(y), src->Scanline(y), size_t(full)), 0) << "row " << y;
        if (src->BitCount() == 1 && src->Width() % 8) {
          // For the 61-pixel bilevel rows, full = 7 and 61 % 8 = 5, so keep = 0xF8 compares only
          // the 5 real pixels of byte 7.
          const uint8_t keep = uint8_t(0xFF << (8 - src->Width() % 8));
          EXPECT_EQ(r.Back->Scanline(y)[full] & keep, src->Scanline(y)[full] & keep) << "row " << y;
        }
      }
      // Alpha and RGB are compared too, which covers formats whose scanlines alone would not show
      // a channel swap.
      EXPECT_EQ(AlphaOf(*r.Back), AlphaOf(*src));
      EXPECT_EQ(RgbOf(*r.Back), RgbOf(*src));
    }
  }
}

TEST(TiffWrite, PalettesAndGrayFromColourPictures) {
  // Few colours: an exact palette; gray pictures: BlackIsZero; 4 bits packed.
  auto pal = std::make_unique<TQxBitmap>(9, 4, TQxPixelFormat::qx24RGB);
  const TQxRGB colours[3] = {{0, 0, 255}, {0, 200, 0}, {40, 50, 60}};
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 9; ++x) pal->SetPixel24(x, y, colours[(x + y) % 3]);
  for (int32_t bits : {8, 4}) {
    TIOParamsVals p;
    p.BitsPerSample = bits;
    p.SamplesPerPixel = 1;
    // The writer changes p in place; the checks below read back the compression and photometric it
    // settled on.
    p.TiffCompression = 7;  // JPEG cannot take a palette: stored uncompressed
    const std::vector<uint8_t> f = WriteTiff(pal.get(), p);
    EXPECT_EQ(p.TiffCompression, 0);
    EXPECT_EQ(p.TiffPhotometric, 3);
    Dir d(f);
    // TIFF tag 262 is PhotometricInterpretation; 3 means a palette picture.
    EXPECT_EQ(d.V(262), 3);
    EXPECT_EQ(d.V(258), bits);
    // The ColorMap (tag 320) holds three tables of 2^bits entries: 768 values at 8 bits, 48 at 4
    // bits.
    EXPECT_EQ(d.D.Entry(320)->Count, uint32_t(3 << bits));
    ReadResult r = ReadTiff(f);
    ASSERT_FALSE(r.Aborted);
    EXPECT_EQ(RgbOf(*r.Bitmap), RgbOf(*pal)) << bits;
  }
  auto gray = MakeRGB(8, 8);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) gray->SetPixel24(x, y, TQxRGB{uint8_t(x * 30), uint8_t(x * 30), uint8_t(x * 30)});
  TIOParamsVals p;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 1;
  const std::vector<uint8_t> f = WriteTiff(gray.get(), p);
  // A picture whose three channels are equal is stored as gray, BlackIsZero (1), with no ColorMap.
  EXPECT_EQ(Dir(f).V(262), 1);
  EXPECT_FALSE(Dir(f).Has(320));
  EXPECT_EQ(RgbOf(*ReadTiff(f).Bitmap), RgbOf(*gray));
}

TEST(TiffWrite, StripLayout) {
  {
    auto b = MakeRGB(640, 480);
    TIOParamsVals p;
    Dir d(WriteTiff(b.get(), p));
    // An uncompressed 640x480 RGB page goes into a single strip of 640 * 480 * 3 = 921600 bytes
    // (tag 279).
    EXPECT_EQ(d.V(278), 480);
    EXPECT_EQ(d.D.Entry(273)->Count, 1u);
    EXPECT_EQ(d.V(279), 921600);
    EXPECT_FALSE(d.Has(317));
  }
  {
    auto b = MakeRGB(2000, 2000);
    TIOParamsVals p;
    p.TiffCompression = 5;
    const std::vector<uint8_t> f = WriteTiff(b.get(), p);
    Dir d(f);
    // With compression, rows per strip (278) drop to 90: rows of 2000 * 3 = 6000 bytes give
    // 540000-byte strips, and 2000 / 90 rounded up gives 23 strip offsets (273).
    EXPECT_EQ(d.V(278), 90);
    EXPECT_EQ(d.D.Entry(273)->Count, 23u);
    // Tag 317 is the predictor; 2 is horizontal differencing, written with this compression but
    // absent from the uncompressed page above.
    EXPECT_EQ(d.V(317), 2);
    EXPECT_EQ(RgbOf(*ReadTiff(f).Bitmap), RgbOf(*b));
  }
}

TEST(TiffWrite, FaxAndItsFallbacks) {
  auto bw = MakeBW(40, 10);
  TIOParamsVals p;
  p.BitsPerSample = 1;
  p.SamplesPerPixel = 1;
  p.TiffCompression = 4;
  Dir d(WriteTiff(bw.get(), p));
  // Tag 259 equals 4, the TIFF code for CCITT T.6; the bilevel page is stored WhiteIsZero (262 =
  // 0) with fill order 1 and chunky planes (284 = 1).
  EXPECT_EQ(d.V(259), 4);
  EXPECT_EQ(d.V(262), 0);
  EXPECT_EQ(d.V(292), 0);
  EXPECT_EQ(d.V(293), 0);
  EXPECT_EQ(d.V(266), 1);
  EXPECT_EQ(d.V(284), 1);
  EXPECT_EQ(d.V(327), 0);

  // A colour picture cannot be faxed: plain RGB.
  auto rgb = MakeRGB(10, 4);
  TIOParamsVals q;
  q.TiffCompression = 4;
  const std::vector<uint8_t> f = WriteTiff(rgb.get(), q);
  Dir e(f);
  EXPECT_EQ(e.V(259), 1);
  EXPECT_EQ(e.V(262), 2);
  EXPECT_EQ(e.V(277), 3);
  // A fax coder cannot take three samples, so the writer stores the page uncompressed (259 = 1)
  // and resets the parameter to 0.
  EXPECT_EQ(q.TiffCompression, 0);
  EXPECT_EQ(RgbOf(*ReadTiff(f).Bitmap), RgbOf(*rgb));
}

TEST(TiffWrite, InsertingBeforeTheFirstPage) {
  auto a = MakeRGB(3, 3), b = MakeRGB(4, 4), c = MakeRGB(5, 5);
  TIOParamsVals p;
  TMemoryStream s;
  std::atomic<bool> flag{false};
  TQxProgressInfo pr;
  pr.AbortFlag = &flag;
  // WriteTiffStream returns the page count after the write; the stream is rewound before each call
  // so the next call starts from the header.
  EXPECT_EQ(WriteTiffStream(&s, 0, a.get(), p, pr), 1);
  s.SetPosition(0);
  p.TiffImageIndex = 1;
  // With TiffImageIndex 1, b goes after a; the next call with index 0 puts c first, giving widths
  // 5, 3, 4.
  EXPECT_EQ(WriteTiffStream(&s, 1, b.get(), p, pr), 2);
  s.SetPosition(0);
  p.TiffImageIndex = 0;
  EXPECT_EQ(WriteTiffStream(&s, 1, c.get(), p, pr), 3);
  ASSERT_FALSE(flag);
  const std::vector<uint8_t> f = BytesOf(s);
  const int32_t widths[3] = {5, 3, 4};
  for (int32_t i = 0; i < 3; ++i) {
    ReadResult r = ReadTiff(f, {.Page = i});
    EXPECT_EQ(r.Pages, 3);
    EXPECT_EQ(r.Bitmap->Width(), widths[i]);
  }
  // A stream that is no little-endian TIFF is refused.
  TMemoryStream bad;
  // A big-endian header: inserting into it returns 0 and raises the abort flag.
  bad.WriteBuffer("MM\0*", 4);
  bad.SetPosition(0);
  std::atomic<bool> f2{false};
  pr.AbortFlag = &f2;
  EXPECT_EQ(WriteTiffStream(&bad, 1, a.get(), p, pr), 0);
  EXPECT_TRUE(f2);
}

TEST(TiffWrite, TagsOnlyDirectory) {
  TIOParamsVals p;
  p.TiffImageDescription = "hello there";
  p.DpiX = 150;
  p.DpiY = 75;
  // With no bitmap only the tags are written: description, both resolutions and the unit (296 = 2,
  // inches), four entries in all.
  Dir d(WriteTiff(nullptr, p));
  ASSERT_EQ(d.D.Entries.size(), 4u);
  EXPECT_EQ(d.D.ReadAscii(270, true), "hello there");
  EXPECT_EQ(d.D.ReadRational(282, 0), 150);
  EXPECT_EQ(d.D.ReadRational(283, 0), 75);
  EXPECT_EQ(d.V(296), 2);
}

TEST(TiffWrite, PackBitsCoding) {
  struct Case {
    std::vector<uint8_t> In, Out;
  };
  const std::vector<Case> cases = {
      {{1, 1, 1, 1, 1, 2, 3}, {0xFC, 1, 1, 2, 3}},
      {{5, 5, 5, 6}, {3, 5, 5, 5, 6}},  // runs of three stay literal
      {{}, {}},
  };
  for (const auto& c : cases) {
    // The output gets 8 bytes of slack and is then cut to the length the encoder returns.
    std::vector<uint8_t> out(c.In.size() + 8);
    out.resize(size_t(TiffPackBitsEncode(c.In.data(), int32_t(c.In.size()), out.data())));
    EXPECT_EQ(out, c.Out);
  }
  // Long literals are cut at 128 bytes, long runs at 128.
  std::vector<uint8_t> in;
  for (int i = 0; i < 200; ++i) in.push_back(uint8_t(i));
  in.insert(in.end(), 300, 9);
  std::vector<uint8_t> out(in.size() * 2);
  out.resize(size_t(TiffPackBitsEncode(in.data(), int32_t(in.size()), out.data())));
  // 127 starts a literal of 128 bytes (0 to 127), filling out[0..128]; 71 at out[129] starts the
  // last 72 literals (128 to 199).
  EXPECT_EQ(out[0], 127);
  EXPECT_EQ(out[129], 71);
  // After 129 + 73 bytes the 300 nines begin: -127 repeats the next byte 128 times, the longest
  // run allowed.
  EXPECT_EQ(out[129 + 73], uint8_t(-127));
}

TEST(TiffWrite, Probes) {
  auto b = MakeRGB(3, 3);
  TIOParamsVals p;
  const std::vector<uint8_t> f = WriteTiff(b.get(), p);
  auto s = StreamOf(f);
  s->SetPosition(0);
  EXPECT_TRUE(IsTiffStream(s.get()));
  // The probe rewinds the stream to where it found it.
  EXPECT_EQ(s->Position(), 0);
  EXPECT_FALSE(IsTiffRawStream(s.get()));
  EXPECT_FALSE(IsHDPStream(s.get()));

  TiffBuilder mm(true);
  mm.Image(1, 1, 8, 1, 1, {0});
  std::vector<uint8_t> m = mm.Build();
  EXPECT_TRUE(IsTiffStream(StreamOf(m).get()));
  // Changing one byte of the big-endian file turns the probe's answer to false.
  m[8] = 0xBA;
  EXPECT_FALSE(IsTiffStream(StreamOf(m).get()));

  TiffBuilder dng;
  dng.Image(1, 1, 8, 1, 1, {0});
  // Tag 50706 is the DNG version tag; its presence makes the raw probe accept the file.
  dng.Raw(50706, 1, 4, {1, 4, 0, 0});
  EXPECT_TRUE(IsTiffRawStream(StreamOf(dng.Build()).get()));

  TiffBuilder hdp;
  for (uint16_t t : {48256, 48257, 48129, 48320, 48321}) hdp.Long(t, {1});
  EXPECT_TRUE(IsHDPStream(StreamOf(hdp.Build()).get()));
  // A four-byte header with no directory is rejected.
  EXPECT_FALSE(IsTiffStream(StreamOf(std::vector<uint8_t>{'I', 'I', 42, 0}).get()));
}

TEST(TiffWrite, JpegPagesNewAndOldStyle) {
  // Smooth colours, so that the loss of the coding stays small and a channel mix-up would show.
  auto b = std::make_unique<TQxBitmap>(40, 24, TQxPixelFormat::qx24RGB);
  for (int32_t y = 0; y < 24; ++y)
    for (int32_t x = 0; x < 40; ++x) b->SetPixel24(x, y, TQxRGB{uint8_t(40 + x * 4), uint8_t(200 - y * 5), uint8_t(230)});
  // Both JPEG codings, 7 and 6, must be written and read back.
  for (int32_t comp : {7, 6}) {
    SCOPED_TRACE(comp);
    TIOParamsVals p;
    p.TiffCompression = uint8_t(comp);
    p.TiffJpegQuality = 95;
    p.TiffJpegColorSpace = 2;
    bool aborted = true;
    const std::vector<uint8_t> f = WriteTiff(b.get(), p, &aborted);
    ASSERT_FALSE(aborted);
    EXPECT_EQ(Dir(f).V(259), comp);
    ReadResult r = ReadTiff(f);
    ASSERT_FALSE(r.Aborted);
    const std::vector<uint8_t> got = RgbOf(*r.Bitmap), want = RgbOf(*b);
    ASSERT_EQ(got.size(), want.size());
    double err = 0;
    for (size_t i = 0; i < got.size(); ++i) err += std::abs(int(got[i]) - int(want[i]));
    // Mean absolute error per byte, over 40 * 24 * 3 = 2880 bytes, must stay under 3.
    EXPECT_LT(err / double(got.size()), 3.0);
  }
}

TEST(TiffWrite, StreamWithHeaderBehindOtherData) {
  RegisterCoders();
  auto b = WithAlpha(7, 5);
  // Offsets of a TIFF written behind other data count from the stream's start, as the header road reads them.
  for (bool headers : {true}) {
    SCOPED_TRACE(headers);
    TMemoryStream s;
    s.WriteBuffer("junk!", 5);
    TQuillotIO out(b.get());
    out.StreamHeaders = headers;
    out.SaveToStream(s, 1);
    ASSERT_FALSE(out.Aborting);
    // After a load with headers the stream must end where the save ended, so data after it can
    // still be read.
    const int64_t end = s.Position();
    s.SetPosition(5);
    TQxBitmap back;
    TQuillotIO in(&back);
    in.StreamHeaders = headers;
    in.LoadFromStreamAs(s, 1);
    ASSERT_FALSE(in.Aborting);
    EXPECT_EQ(RgbOf(back), RgbOf(*b));
    EXPECT_EQ(AlphaOf(back), AlphaOf(*b));
    if (headers) {
      EXPECT_EQ(s.Position(), end);
    }
  }
  // Read through the relative buffered road, the offsets of a TIFF behind its header count from its own start.
  struct TRelative {
    // Saves the global and restores it on scope exit, so later tests see the old value.
    bool Saved = QxBufferedReadRelative;
    TRelative() { QxBufferedReadRelative = true; }
    ~TRelative() { QxBufferedReadRelative = Saved; }
  } relative;
  for (bool bigEndian : {false, true}) {
    TiffBuilder t(bigEndian);
    t.Image(2, 1, 8, 1, 1, {10, 20});
    t.NewPage();
    t.Image(2, 1, 8, 1, 1, {30, 40});
    const std::vector<uint8_t> tiff = t.Build();
    for (int32_t page : {0, 1}) {
      SCOPED_TRACE(std::string(bigEndian ? "big" : "little") + " endian, page " + std::to_string(page));
      TMemoryStream s;
      s.WriteBuffer("junk!", 5);
      uint8_t h[12] = {'T', 'I', 'F', 'F'};
      // The 12-byte block starts with "TIFF" and holds the TIFF's length, little-endian, in bytes
      // 8 to 11.
      for (int i = 0; i < 4; ++i) h[8 + i] = uint8_t(tiff.size() >> (8 * i));
      s.WriteBuffer(h, 12);
      s.WriteBuffer(tiff.data(), int64_t(tiff.size()));
      s.SetPosition(5);
      TQxBitmap back;
      TQuillotIO in(&back);
      in.StreamHeaders = true;
      in.Params->TiffImageIndex = page;
      in.LoadFromStreamAs(s, qxffTIFF);
      ASSERT_FALSE(in.Aborting) << in.Params->ReadError;
      // Each one-sample gray pixel comes back as an RGB triple: page 0 gives 10,10,10 then
      // 20,20,20.
      const uint8_t a = page ? 30 : 10, z = page ? 40 : 20;
      EXPECT_EQ(RgbOf(back), (std::vector<uint8_t>{a, a, a, z, z, z}));
    }
  }
}

namespace {

// Takes writes without keeping them, so that a file can reach past 4 GiB in a test.
using TDiscardStream = qvio::TLeapStream;

}  // namespace

// Offsets and byte counts have 32 bits: a page that would lie past 4 GiB is refused, never cut to 32 bits.
TEST(TiffWrite, OffsetsPastFourGigabytesAreRefused) {
  RegisterCoders();
  auto b = MakeRGB(64, 48);
  // One start just below 4 GiB, where the page would end past it, and one already past it.
  for (int64_t at : {int64_t(UINT32_MAX) - 100, int64_t(UINT32_MAX) + 100}) {
    for (uint8_t compression : {uint8_t(1), uint8_t(5), uint8_t(7)}) {
      SCOPED_TRACE(std::to_string(at) + " compression " + std::to_string(compression));
      TDiscardStream s;
      // Growing the stream and seeking to its end makes the writer append the page at that offset.
      s.SetSize(at);
      s.SetPosition(at);
      TIOParamsVals p;
      p.TiffCompression = compression;
      std::atomic<bool> aborting{false};
      TQxProgressInfo pr;
      pr.AbortFlag = &aborting;
      try {
        WriteTiffStream(&s, 0, b.get(), p, pr);
        FAIL() << "written past 4 GiB";
      } catch (const EWriteError& e) {
        // The refusal throws EWriteError, whose message names the 4 GB limit, and raises the abort
        // flag.
        EXPECT_NE(std::string(e.Message()).find("4 GB"), std::string::npos);
      }
      EXPECT_TRUE(aborting);
    }
  }
  // Just below the limit the same page is written.
  TDiscardStream s;
  // A 64x48 RGB page of 9216 bytes, written 200000 bytes below the limit, fits with room to spare.
  s.SetSize(int64_t(UINT32_MAX) - 200000);
  s.SetPosition(s.Size());
  TIOParamsVals p;
  std::atomic<bool> aborting{false};
  TQxProgressInfo pr;
  pr.AbortFlag = &aborting;
  WriteTiffStream(&s, 0, b.get(), p, pr);
  EXPECT_FALSE(aborting);
}
