// The TIFF reader on hand-made files: page selection, tags, layouts, compressions, alpha and bad input.
#include <zlib.h>

#include <cstring>
#include <functional>

#include "imaging/io/cmyk.h"
#include "imaging/codecs/lzw.h"
#include "imaging/io/quillot_io.h"
#include "imaging/foundation/tiff_tags.h"
#include "imaging/foundation/view_base.h"
#include "tiff_test_util.h"

using namespace qvtiff;

namespace {

std::vector<uint8_t> Gray(TQxBitmap& B) {
  std::vector<uint8_t> rgb = RgbOf(B), g;
  for (size_t i = 0; i < rgb.size(); i += 3) g.push_back(rgb[i]);
  return g;
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& In) {
  uLongf n = compressBound(uLong(In.size()));
  std::vector<uint8_t> out(n);
  compress(out.data(), &n, In.data(), uLong(In.size()));
  out.resize(n);
  return out;
}

std::vector<uint8_t> Lzw(const std::vector<uint8_t>& In) {
  RegisterCoders();
  TMemoryStream s;
  void* st = nullptr;
  TiffLzwEncode(In.data(), int32_t(In.size()), &s, st);
  TiffLzwEncode(nullptr, 0, &s, st);
  return BytesOf(s);
}

}  // namespace

// Each stored layout against the colours it must give.
TEST(TiffRead, LayoutsDecodeToTheirColours) {
  // The exact arithmetic CMYK conversion, not the printer profile.
  struct Arithmetic {
    Arithmetic() { QxUseCMYKProfile = false; }
    ~Arithmetic() { QxUseCMYKProfile = true; }
  } arithmetic;
  struct Case {
    const char* Name;
    std::function<void(TiffBuilder&)> Make;
    std::vector<uint8_t> Rgb;
  };
  const std::vector<Case> cases = {
      {"rgb8", [](TiffBuilder& b) { b.Image(2, 1, 8, 3, 2, {10, 20, 30, 40, 50, 60}); }, {10, 20, 30, 40, 50, 60}},
      {"gray8", [](TiffBuilder& b) { b.Image(2, 1, 8, 1, 1, {0, 200}); }, {0, 0, 0, 200, 200, 200}},
      {"white-is-zero", [](TiffBuilder& b) { b.Image(2, 1, 8, 1, 0, {0, 200}); }, {255, 255, 255, 55, 55, 55}},
      {"gray4",
       [](TiffBuilder& b) { b.Image(4, 1, 4, 1, 1, {0x01, 0xEF}); },
       {0, 0, 0, 17, 17, 17, 238, 238, 238, 255, 255, 255}},
      {"gray2",
       [](TiffBuilder& b) { b.Image(4, 1, 2, 1, 1, {0x1B}); },
       {0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255}},
      {"rgb16-big-endian",
       [](TiffBuilder& b) { b.BE = true, b.Image(1, 1, 16, 3, 2, {0x12, 0x34, 0xAB, 0xCD, 0xFF, 0x00}); },
       {0x12, 0xAB, 0xFF}},
      {"rgb15",
       [](TiffBuilder& b) { b.Image(1, 1, 16, 1, 2, {uint8_t((1 << 10 | 2 << 5 | 3) & 0xFF), uint8_t((1 << 10 | 2 << 5 | 3) >> 8)}); },
       {8, 16, 24}},
      {"cmyk",
       [](TiffBuilder& b) { b.Image(2, 1, 8, 4, 5, {0, 0, 0, 0, 255, 0, 0, 0}); },
       {255, 255, 255, 0, 255, 255}},
      {"palette4",
       [](TiffBuilder& b) {
         b.Image(2, 1, 4, 1, 3, {0x1F});
         std::vector<uint32_t> map(48, 0);
         map[1] = 0xFF00;          // red of entry 1
         map[16 + 15] = 0x8000;    // green of entry 15
         b.Short(320, map);
       },
       {255, 0, 0, 0, 128, 0}},
      {"bilevel-tagged-rgb",
       [](TiffBuilder& b) { b.Image(8, 1, 1, 1, 2, {0x0F}); },
       {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"cielab-white", [](TiffBuilder& b) { b.Image(1, 1, 8, 3, 8, {255, 0, 0}); }, {255, 255, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TiffBuilder b;
    c.Make(b);
    ReadResult r = ReadTiff(b.Build());
    ASSERT_FALSE(r.Aborted);
    std::vector<uint8_t> got = RgbOf(*r.Bitmap);
    if (std::string(c.Name) == "cielab-white") {
      ASSERT_EQ(got.size(), 3u);
      for (uint8_t v : got) EXPECT_GE(v, 250);
    } else {
      EXPECT_EQ(got, c.Rgb);
    }
  }
}

TEST(TiffRead, NativeFormatsKeepTheirSamples) {
  {
    TiffBuilder b;
    b.Image(2, 1, 8, 1, 0, {0, 200});
    ReadResult r = ReadTiff(b.Build(), {.Native = true});
    ASSERT_EQ(r.Bitmap->PixelFormat(), TQxPixelFormat::qx8g);
    EXPECT_EQ(r.Bitmap->GetPixel8(0, 0), 255);
    EXPECT_EQ(r.Bitmap->GetPixel8(1, 0), 55);
  }
  {
    TiffBuilder b(true);
    b.Image(1, 1, 16, 3, 2, {0x12, 0x34, 0xAB, 0xCD, 0xFF, 0x00});
    ReadResult r = ReadTiff(b.Build(), {.Native = true});
    ASSERT_EQ(r.Bitmap->PixelFormat(), TQxPixelFormat::qxRGB48);
    EXPECT_EQ(r.Bitmap->GetPixel48(0, 0), (TQxRGB48{0x1234, 0xABCD, 0xFF00}));
  }
  {
    TiffBuilder b;
    b.Image(1, 1, 8, 4, 5, {10, 20, 30, 40});
    ReadResult r = ReadTiff(b.Build(), {.Native = true});
    ASSERT_EQ(r.Bitmap->PixelFormat(), TQxPixelFormat::qxCMYK);
    EXPECT_EQ(r.Bitmap->GetPixelCMYK(0, 0), (TQxCMYK{245, 235, 225, 215}));
  }
  {
    TiffBuilder b;
    b.Image(2, 1, 8, 1, 3, {1, 0});
    std::vector<uint32_t> map(768, 0);
    map[1] = 0xFFFF;
    b.Short(320, map);
    ReadResult r = ReadTiff(b.Build(), {.Native = true});
    ASSERT_EQ(r.Bitmap->PixelFormat(), TQxPixelFormat::qx8p);
    EXPECT_EQ(r.Bitmap->GetPixel8(0, 0), 1);
    EXPECT_EQ(r.Bitmap->PaletteColor(1), (TQxRGB{0, 0, 255}));
    EXPECT_EQ(r.Params->ColorMapCount, 256);
  }
}

TEST(TiffRead, PagesAndTheDirectoryChain) {
  TiffBuilder b;
  b.Image(1, 1, 8, 1, 1, {10});
  b.NewPage();
  b.Image(1, 1, 8, 1, 1, {20});
  const std::vector<uint8_t> two = b.Build();
  ReadResult p1 = ReadTiff(two, {.Page = 1});
  EXPECT_FALSE(p1.Aborted);
  EXPECT_EQ(p1.Pages, 2);
  EXPECT_EQ(Gray(*p1.Bitmap), std::vector<uint8_t>{20});
  EXPECT_EQ(p1.Params->ImageCount, 2);

  // A page past the chain is counted, and its load fails.
  ReadResult p2 = ReadTiff(two, {.Page = 2});
  EXPECT_TRUE(p2.Aborted);
  EXPECT_EQ(p2.Pages, 2);
  EXPECT_TRUE(p2.Bitmap->IsEmpty());

  auto s = StreamOf(two);
  EXPECT_EQ(TiffPageCount(s.get()), 2);

  // Next offsets pointing at the directory itself, back at the first one, or past the end end the chain.
  const size_t ifd1 = two[4] | (two[5] << 8) | (two[6] << 16) | (size_t(two[7]) << 24);
  const size_t count = two[ifd1] | (two[ifd1 + 1] << 8);
  const size_t link1 = ifd1 + 2 + 12 * count;
  const size_t ifd2 = two[link1] | (two[link1 + 1] << 8) | (two[link1 + 2] << 16) | (size_t(two[link1 + 3]) << 24);
  const size_t link2 = ifd2 + 2 + 12 * (two[ifd2] | (two[ifd2 + 1] << 8));
  for (uint32_t next : {uint32_t(ifd2), uint32_t(ifd1), 0x7FFFFFF0u}) {
    std::vector<uint8_t> v = two;
    for (int i = 0; i < 4; ++i) v[link2 + i] = uint8_t(next >> (8 * i));
    auto st = StreamOf(v);
    EXPECT_EQ(TiffPageCount(st.get()), 2) << next;
  }
  std::vector<uint8_t> self = two;
  for (int i = 0; i < 4; ++i) self[link1 + i] = uint8_t(ifd1 >> (8 * i));
  auto st = StreamOf(self);
  EXPECT_EQ(TiffPageCount(st.get()), 1);
}

namespace {
// A test's folder, removed with what it holds when the test ends.
struct TRemovedAtEnd {
  std::filesystem::path P;
  ~TRemovedAtEnd() {
    std::error_code ec;
    std::filesystem::remove_all(P, ec);
  }
};
}  // namespace

// Files that hold no page to load, through the I/O component's stream and file roads over a picture loaded
// before: the load fails with a reason and leaves that picture whole (pixels, alpha channel, EXIF tags, file
// name); reading the parameters of the missing page fails too; counting the pages still works.
TEST(TiffRead, FilesWithoutThePageFailToLoadOverAnEarlierPicture) {
  RegisterCoders();
  TiffBuilder b;
  b.Image(2, 1, 8, 2, 1, {10, 200, 20, 100});  // gray and alpha
  b.Ascii(271, "Camera");
  const std::vector<uint8_t> good = b.Build();
  auto withFirst = [&](uint32_t First, size_t Size) {
    std::vector<uint8_t> v = good;
    v.resize(Size);
    for (int i = 0; i < 4; ++i) v[4 + i] = uint8_t(First >> (8 * i));
    return v;
  };
  std::vector<uint8_t> empty = good;  // the directory's entry count made 0
  const size_t ifd = good[4] | (good[5] << 8) | (good[6] << 16) | (size_t(good[7]) << 24);
  empty[ifd] = empty[ifd + 1] = 0;
  b.Long(330, {0x10000});  // a sub-image past the end
  const std::vector<uint8_t> lostSub = b.Build();
  struct Case {
    const char* Name;
    std::vector<uint8_t> Data;
    int32_t Page;
    int32_t Pages;  // as counted
    int32_t Sub = -1;
  };
  const Case cases[] = {
      {"no directory", withFirst(0, 8), 0, 0},
      {"empty directory", empty, 0, 0},
      {"directory past the end", withFirst(0x10000, good.size()), 0, 0},
      {"page past the chain", good, 3, 1},
      {"sub-image past the end", lostSub, 0, 1, 0},
  };
  const std::filesystem::path dir = TempDir();
  const TRemovedAtEnd gone{dir};
  const std::string goodPath = (dir / "good.tif").string(), badPath = (dir / "bad.tif").string();
  WriteFile(goodPath, good);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(badPath, c.Data);
    for (bool file : {false, true}) {
      SCOPED_TRACE(file ? "file" : "stream");
      TQxBitmap bmp;
      TQuillotIO io(&bmp);
      auto first = StreamOf(good);
      if (file)
        io.LoadTiffFile(goodPath);
      else
        io.LoadTiffStream(*first);
      ASSERT_FALSE(io.Aborting);
      ASSERT_EQ(bmp.Width(), 2);
      ASSERT_TRUE(bmp.HasAlphaChannel());
      const std::vector<uint8_t> pixels = RgbOf(bmp), alpha = RgbOf(*bmp.GetAlphaChannel());
      ASSERT_EQ(io.Params->ExifMake, "Camera");
      const std::string name = io.Params->FileName;

      io.Params->TiffImageIndex = c.Page;
      io.Params->TiffSubImageIndex = c.Sub;
      auto s = StreamOf(c.Data);
      if (file)
        io.LoadTiffFile(badPath);
      else
        io.LoadTiffStream(*s);
      EXPECT_TRUE(io.Aborting);
      EXPECT_NE(io.Params->ReadError.find(c.Sub < 0 ? "TIFF file has no" : "TIFF page has no sub-image"),
                std::string::npos) << io.Params->ReadError;
      ASSERT_EQ(bmp.Width(), 2);
      EXPECT_EQ(RgbOf(bmp), pixels);
      EXPECT_TRUE(bmp.HasAlphaChannel());
      if (bmp.HasAlphaChannel()) {
        EXPECT_EQ(RgbOf(*bmp.GetAlphaChannel()), alpha);
      }
      EXPECT_EQ(io.Params->ExifMake, "Camera");
      EXPECT_EQ(io.Params->FileName, name);
    }
    auto again = StreamOf(c.Data);
    EXPECT_EQ(TiffPageCount(again.get()), c.Pages);
    // The parameters of a page the file does not have are no parameters either.
    ReadResult params = ReadTiff(c.Data, {.Page = c.Page, .ParamsOnly = true, .SubIndex = c.Sub});
    EXPECT_TRUE(params.Aborted);
    EXPECT_FALSE(params.Params->ReadError.empty());
    EXPECT_EQ(params.Pages, c.Pages);
    TQuillotIO io;
    io.ReadParamsFromFileAs(goodPath, qxffTIFF);
    ASSERT_EQ(io.Params->FileType, qxffTIFF);
    io.Params->TiffImageIndex = c.Page;
    io.Params->TiffSubImageIndex = c.Sub;
    io.ReadParamsFromFileAs(badPath, qxffTIFF);
    EXPECT_EQ(io.Params->FileType, 0);
    EXPECT_TRUE(io.Aborting);
  }
}

// A load whose format cannot be told says so, and no reason of an earlier failed load lingers.
TEST(TiffRead, AFailedDetectionGivesItsOwnReason) {
  RegisterCoders();
  TiffBuilder b;
  b.Image(2, 1, 8, 1, 1, {10, 20});
  const std::vector<uint8_t> good = b.Build();
  std::vector<uint8_t> noDirectory(good.begin(), good.begin() + 8);
  noDirectory[4] = noDirectory[5] = noDirectory[6] = noDirectory[7] = 0;
  std::vector<uint8_t> junk(100);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = uint8_t(i * 37 + 11);
  const std::filesystem::path dir = TempDir();
  const TRemovedAtEnd gone{dir};
  const std::string junkPath = (dir / "junk.bin").string();
  WriteFile(junkPath, junk);
  TQxBitmap bmp;
  TQuillotIO io(&bmp);
  io.Params->TiffImageIndex = 5;
  auto s = StreamOf(good);
  io.LoadTiffStream(*s);
  ASSERT_TRUE(io.Aborting);
  const std::string tiffReason = io.Params->ReadError;
  ASSERT_FALSE(tiffReason.empty());
  io.Params->TiffImageIndex = 0;
  struct Road {
    const char* Name;
    std::function<void()> Load;
  };
  const Road roads[] = {
      {"junk through LoadFromBuffer", [&] { io.LoadFromBuffer(junk.data(), int32_t(junk.size()), 0); }},
      {"junk through LoadFromStream", [&] { auto j = StreamOf(junk); io.LoadFromStream(*j); }},
      {"no directory through LoadFromStream", [&] { auto n = StreamOf(noDirectory); io.LoadFromStream(*n); }},
      {"no directory through LoadFromBuffer",
       [&] { io.LoadFromBuffer(noDirectory.data(), int32_t(noDirectory.size()), 0); }},
      {"junk through ReadParamsFromStream", [&] { auto j = StreamOf(junk); io.ReadParamsFromStream(*j); }},
      {"junk through ReadParamsFromFile", [&] { io.ReadParamsFromFile(junkPath); }},
  };
  for (const Road& r : roads) {
    SCOPED_TRACE(r.Name);
    io.Params->ReadError = tiffReason;
    r.Load();
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(io.Params->ReadError, "Unknown or unsupported file format");
  }
}

TEST(TiffRead, TagValuesAndTheirDefaults) {
  TiffBuilder b(true);
  b.Image(1, 1, 8, 1, 1, {0});
  b.Short(297, {1, 3});
  b.Rational(282, {{72, 1}});
  b.Rational(283, {{0, 0}});
  b.Short(296, {3});
  b.Raw(269, 2, 3, {'a', 'b', 0});
  b.Ascii(270, "abcdef");
  b.Rational(286, {{5, 2}});
  ReadResult r = ReadTiff(b.Build());
  ASSERT_FALSE(r.Aborted);
  const TIOParamsVals& p = *r.Params;
  EXPECT_EQ(p.TiffPageNumber, 1);
  EXPECT_EQ(p.TiffPageCount, 3);
  EXPECT_EQ(p.DpiX, 183);
  EXPECT_NEAR(p.ExifXResolution, 182.88, 1e-9);
  EXPECT_EQ(p.DpiY, QxDefaultDpiY);
  EXPECT_EQ(p.TiffDocumentName, std::string("ab\0", 3));
  EXPECT_EQ(p.TiffImageDescription, "abcdef");
  EXPECT_EQ(p.TiffXPos, 6);  // 2.5 x 2.54 truncated
  EXPECT_EQ(p.TiffLittleEndian, 0);
  EXPECT_EQ(p.TiffCompression, 0);
  EXPECT_EQ(p.TiffPhotometric, 1);
}

TEST(TiffRead, StripsWithoutByteCountsAndAShortLastStrip) {
  TiffBuilder b;
  const std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};  // 2 x 5 gray
  b.Long(256, {2});
  b.Long(257, {5});
  b.Short(258, {8});
  b.Short(262, {1});
  b.Long(278, {2});
  const uint32_t at = b.Blob(pixels);
  b.Long(273, {at, at + 4, at + 8});
  ReadResult r = ReadTiff(b.Build());
  ASSERT_FALSE(r.Aborted);
  EXPECT_EQ(Gray(*r.Bitmap), pixels);
}

TEST(TiffRead, TilesWholeAndOneByIndex) {
  // 20 x 20 gray in 16 x 16 tiles: four tiles, each filled with its index + 1 times 10.
  TiffBuilder b;
  b.Long(256, {20});
  b.Long(257, {20});
  b.Short(258, {8});
  b.Short(262, {1});
  b.Short(322, {16});
  b.Short(323, {16});
  std::vector<uint32_t> offs, counts;
  for (int t = 0; t < 4; ++t) {
    offs.push_back(b.Blob(std::vector<uint8_t>(256, uint8_t(10 * (t + 1)))));
    counts.push_back(256);
  }
  b.Long(324, offs);
  b.Long(325, counts);
  const std::vector<uint8_t> f = b.Build();
  ReadResult all = ReadTiff(f);
  ASSERT_FALSE(all.Aborted);
  ASSERT_EQ(all.Bitmap->Width(), 20);
  EXPECT_EQ(all.Bitmap->GetPixelRGB(0, 0).r, 10);
  EXPECT_EQ(all.Bitmap->GetPixelRGB(19, 0).r, 20);
  EXPECT_EQ(all.Bitmap->GetPixelRGB(0, 19).r, 30);
  EXPECT_EQ(all.Bitmap->GetPixelRGB(19, 19).r, 40);

  // The same with the picture's rows kept in a temporary file.
  {
    const int64_t keep = QxMemoryThresholdOverride;
    QxMemoryThresholdOverride = 16;
    ReadResult file = ReadTiff(f);
    QxMemoryThresholdOverride = keep;
    ASSERT_FALSE(file.Aborted);
    EXPECT_EQ(file.Bitmap->Location(), TQxLocation::qxFile);
    EXPECT_EQ(RgbOf(*file.Bitmap), RgbOf(*all.Bitmap));
  }

  ReadResult one = ReadTiff(f, {.TileIndex = 3});
  ASSERT_FALSE(one.Aborted);
  EXPECT_EQ(one.Bitmap->Width(), 16);
  EXPECT_EQ(one.Bitmap->Height(), 16);
  EXPECT_EQ(one.Bitmap->GetPixelRGB(15, 15).r, 40);

  // A tile the page does not have is refused, not handed back blank.
  for (int32_t index : {4, 100, -2}) EXPECT_TRUE(ReadTiff(f, {.TileIndex = index}).Aborted) << index;
}

TEST(TiffRead, PackBitsRunsStopAtTheRowEnd) {
  // Row 1: a run of 5 (one too many) cut at 4 bytes; row 2 starts with the next control byte.
  TiffBuilder b;
  b.Image(4, 2, 8, 1, 1, {uint8_t(-4), 7, 1, 9, 8}, 32773);
  ReadResult r = ReadTiff(b.Build());
  ASSERT_FALSE(r.Aborted);
  EXPECT_EQ(Gray(*r.Bitmap), (std::vector<uint8_t>{7, 7, 7, 7, 9, 8, 0, 0}));
}

TEST(TiffRead, DeflateAndLzwWithThePredictor) {
  // 3 x 2 RGB, differenced.
  const std::vector<uint8_t> rows = {10, 20, 30, 1, 1, 1, 2, 2, 2, 50, 60, 70, 255, 0, 1, 0, 0, 0};
  const std::vector<uint8_t> expect = {10, 20, 30, 11, 21, 31, 13, 23, 33, 50, 60, 70, 49, 60, 71, 49, 60, 71};
  for (uint32_t comp : {8u, 32946u, 5u}) {
    SCOPED_TRACE(comp);
    TiffBuilder b;
    b.Image(3, 2, 8, 3, 2, comp == 5 ? Lzw(rows) : Deflate(rows), comp);
    b.Short(317, {2});
    ReadResult r = ReadTiff(b.Build());
    ASSERT_FALSE(r.Aborted);
    EXPECT_EQ(RgbOf(*r.Bitmap), expect);
  }
  // Big-endian 16-bit gray with the predictor through LZW gives back the exact words.
  TiffBuilder b(true);
  const std::vector<uint8_t> be = {0x10, 0x00, 0x00, 0x01, 0xFF, 0xFF};  // 4096, +1, -1
  b.Image(3, 1, 16, 1, 1, Lzw(be), 5);
  b.Short(317, {2});
  ReadResult r = ReadTiff(b.Build(), {.Native = true});
  ASSERT_FALSE(r.Aborted);
  ASSERT_EQ(r.Bitmap->PixelFormat(), TQxPixelFormat::qx16g);
  EXPECT_EQ(r.Bitmap->GetPixel16(0, 0), 4096);
  EXPECT_EQ(r.Bitmap->GetPixel16(1, 0), 4097);
  EXPECT_EQ(r.Bitmap->GetPixel16(2, 0), 4096);
}

TEST(TiffRead, SixteenBitGrayScalingFollowsTheSoftware) {
  for (const char* sw : {"Look@Molli v1.1 extra", "Other"}) {
    TiffBuilder b;
    b.Image(2, 1, 16, 1, 1, {0xFF, 0x0F, 0xFF, 0xFF});
    b.Ascii(305, sw);
    ReadResult r = ReadTiff(b.Build());
    const bool molli = sw[0] == 'L';
    EXPECT_EQ(r.Bitmap->GetPixelRGB(0, 0).r, molli ? 255 : 15) << sw;
    EXPECT_EQ(r.Bitmap->GetPixelRGB(1, 0).r, 255) << sw;
  }
}

TEST(TiffRead, AlphaSamplesFillTheMask) {
  {
    TiffBuilder b;
    b.Image(2, 1, 8, 4, 2, {1, 2, 3, 100, 4, 5, 6, 200});
    b.Short(338, {2});
    const std::vector<uint8_t> f = b.Build();
    ReadResult r = ReadTiff(f);
    ASSERT_TRUE(r.Mask);
    EXPECT_EQ(MaskOf(*r.Mask), (std::vector<uint8_t>{100, 200}));
    EXPECT_EQ(RgbOf(*r.Bitmap), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    ReadResult n = ReadTiff(f, {.IgnoreAlpha = true});
    EXPECT_FALSE(n.Mask);
    EXPECT_EQ(RgbOf(*n.Bitmap), RgbOf(*r.Bitmap));
  }
  // Five samples: associated alpha divides the colours, unassociated does not.
  for (uint32_t kind : {1u, 2u}) {
    TiffBuilder b;
    b.Image(1, 1, 8, 5, 2, {64, 32, 16, 128, 7});
    b.Short(338, {kind, 0});
    ReadResult r = ReadTiff(b.Build());
    ASSERT_TRUE(r.Mask) << kind;
    EXPECT_EQ(MaskOf(*r.Mask), std::vector<uint8_t>{128});
    EXPECT_EQ(RgbOf(*r.Bitmap), kind == 1 ? (std::vector<uint8_t>{127, 63, 31}) : (std::vector<uint8_t>{64, 32, 16}));
  }
  // A palette index with its alpha.
  TiffBuilder b;
  b.Image(1, 1, 8, 2, 3, {5, 0});
  std::vector<uint32_t> map(768, 0);
  map[256 + 5] = 0xFFFF;
  b.Short(320, map);
  ReadResult r = ReadTiff(b.Build());
  ASSERT_TRUE(r.Mask);
  EXPECT_EQ(MaskOf(*r.Mask), std::vector<uint8_t>{0});
  EXPECT_EQ(RgbOf(*r.Bitmap), (std::vector<uint8_t>{0, 255, 0}));
}

TEST(TiffRead, TiledAlphaLandsUnderItsOwnPixels) {
  TiffBuilder b;
  b.Long(256, {20});
  b.Long(257, {16});
  b.Short(258, {8, 8, 8, 8});
  b.Short(262, {2});
  b.Short(277, {4});
  b.Short(338, {2});
  b.Short(322, {16});
  b.Short(323, {16});
  std::vector<uint32_t> offs;
  for (int t = 0; t < 2; ++t) {
    std::vector<uint8_t> tile(16 * 16 * 4, 0);
    for (size_t i = 3; i < tile.size(); i += 4) tile[i] = uint8_t(t ? 99 : 11);
    offs.push_back(b.Blob(tile));
  }
  b.Long(324, offs);
  b.Long(325, {1024, 1024});
  ReadResult r = ReadTiff(b.Build());
  ASSERT_TRUE(r.Mask);
  EXPECT_EQ(r.Mask->Scanline(5)[15], 11);
  EXPECT_EQ(r.Mask->Scanline(5)[16], 99);
  EXPECT_EQ(r.Mask->Scanline(15)[19], 99);
}

TEST(TiffRead, PlanarRgb) {
  TiffBuilder b;
  b.Long(256, {2});
  b.Long(257, {1});
  b.Short(258, {8, 8, 8});
  b.Short(262, {2});
  b.Short(277, {3});
  b.Short(284, {2});
  b.Long(273, {b.Blob({1, 2}), b.Blob({3, 4}), b.Blob({5, 6})});
  b.Long(279, {2, 2, 2});
  ReadResult r = ReadTiff(b.Build());
  ASSERT_FALSE(r.Aborted);
  EXPECT_EQ(RgbOf(*r.Bitmap), (std::vector<uint8_t>{1, 3, 5, 2, 4, 6}));
}

// Layouts of plain sample arithmetic decode; the others are refused with the reason, never loaded black.
TEST(TiffRead, NarrowGraySixteenBitPaletteAndRefusedLayouts) {
  {
    // 3-bit gray 0..7: the levels repeat their bits, 7 gives 255.
    TiffBuilder b;
    b.Image(8, 1, 3, 1, 1, {0x05, 0x39, 0x77});
    ReadResult r = ReadTiff(b.Build());
    ASSERT_FALSE(r.Aborted);
    EXPECT_EQ(Gray(*r.Bitmap), (std::vector<uint8_t>{0, 36, 73, 109, 146, 182, 219, 255}));
  }
  {
    // A 16-bit index into a colour map of 65536 entries.
    TiffBuilder b;
    b.Image(2, 1, 16, 1, 3, {0x00, 0x00, 0x34, 0x12});
    std::vector<uint32_t> map(3 * 65536, 0);
    map[0x1234] = 0xFF00;                  // red of entry 0x1234
    map[2 * 65536 + 0] = 0x8000;           // blue of entry 0
    b.Short(320, map);
    ReadResult r = ReadTiff(b.Build());
    ASSERT_FALSE(r.Aborted);
    EXPECT_EQ(RgbOf(*r.Bitmap), (std::vector<uint8_t>{0, 0, 128, 255, 0, 0}));
  }
  struct Case {
    const char* Name;
    std::function<void(TiffBuilder&)> Make;
  };
  const std::vector<Case> refused = {
      {"ICC Lab", [](TiffBuilder& b) { b.Image(1, 1, 8, 3, 9, {1, 2, 3}); }},
      {"ITU Lab", [](TiffBuilder& b) { b.Image(1, 1, 8, 3, 10, {1, 2, 3}); }},
      {"32-bit integer gray", [](TiffBuilder& b) { b.Image(1, 1, 32, 1, 1, {1, 2, 3, 4}); }},
      {"planar gray with alpha",
       [](TiffBuilder& b) {
         b.Long(256, {1});
         b.Long(257, {1});
         b.Short(258, {8, 8});
         b.Short(262, {1});
         b.Short(277, {2});
         b.Short(284, {2});
         b.Long(273, {b.Blob({1}), b.Blob({2})});
         b.Long(279, {1, 1});
       }},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.Name);
    TiffBuilder b;
    c.Make(b);
    ReadResult r = ReadTiff(b.Build());
    EXPECT_TRUE(r.Aborted);
    EXPECT_NE(r.Params->ReadError.find("not supported"), std::string::npos) << r.Params->ReadError;
  }
}

TEST(TiffRead, BadInputIsRefused) {
  auto good = [] {
    TiffBuilder b;
    b.Image(2, 2, 8, 1, 1, {1, 2, 3, 4});
    return b;
  };
  struct Case {
    const char* Name;
    std::vector<uint8_t> Data;
  };
  std::vector<Case> cases;
  {
    std::vector<uint8_t> v = good().Build();
    v[0] = v[1] = 'X';
    cases.push_back({"byte order", v});
  }
  {
    TiffBuilder b = good();
    b.Short(258, {8, 16, 8});
    cases.push_back({"unequal bits", b.Build()});
  }
  {
    TiffBuilder b;
    b.Long(256, {0});
    b.Long(257, {2});
    b.Long(273, {8});
    cases.push_back({"zero width", b.Build()});
  }
  {
    TiffBuilder b;
    b.Long(256, {2});
    b.Long(257, {2});
    cases.push_back({"no strips", b.Build()});
  }
  {
    // Pixels that no 200-byte file can hold, uncompressed or deflated.
    for (uint32_t comp : {1u, 8u}) {
      TiffBuilder b;
      b.Long(256, {100000});
      b.Long(257, {100000});
      b.Short(258, {8, 8, 8});
      b.Short(277, {3});
      b.Short(259, {comp});
      b.Long(273, {8});
      cases.push_back({comp == 1 ? "huge raw" : "huge deflate", b.Build()});
    }
  }
  {
    TiffBuilder b;
    b.Image(4, 4, 8, 1, 1, {0x78, 0x9C, 0x01, 0x02, 0x03}, 8);
    cases.push_back({"broken deflate", b.Build()});
  }
  for (const auto& c : cases) {
    ReadResult r = ReadTiff(c.Data);
    EXPECT_TRUE(r.Aborted) << c.Name;
    // A refusal says why.
    EXPECT_FALSE(r.Params->ReadError.empty()) << c.Name;
  }
  // Every truncation of a good file ends cleanly.
  const std::vector<uint8_t> f = good().Build();
  for (size_t n = 0; n < f.size(); ++n) {
    std::vector<uint8_t> cut(f.begin(), f.begin() + long(n));
    ReadTiff(cut);
  }
}

TEST(TiffRead, SubImageFromSubIfds) {
  // The main page points at a second directory, appended after it, through a LONG SubIFDs of count 1.
  TiffBuilder b;
  b.Image(1, 1, 8, 1, 1, {10});
  b.Long(330, {0});
  std::vector<uint8_t> f = b.Build();
  if (f.size() & 1) f.push_back(0);
  const uint32_t strip = uint32_t(f.size());
  f.insert(f.end(), {77, 88});
  const uint32_t ifd = uint32_t(f.size());
  auto put16 = [&](uint32_t v) { f.push_back(uint8_t(v)), f.push_back(uint8_t(v >> 8)); };
  auto put32 = [&](uint32_t v) { for (int k = 0; k < 4; ++k) f.push_back(uint8_t(v >> (8 * k))); };
  const uint32_t entries[][3] = {{256, 4, 2}, {257, 4, 1}, {258, 3, 8}, {262, 3, 1}, {273, 4, strip}, {279, 4, 2}};
  put16(6);
  for (const auto& e : entries) {
    put16(e[0]);
    put16(e[1]);
    put32(1);
    put32(e[2]);
  }
  put32(0);
  // Patch the SubIFDs value of the main directory.
  const uint32_t main = f[4] | (f[5] << 8) | (f[6] << 16) | (uint32_t(f[7]) << 24);
  const uint32_t n = f[main] | (f[main + 1] << 8);
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* e = &f[main + 2 + 12 * i];
    if ((e[0] | (e[1] << 8)) == 330)
      for (int k = 0; k < 4; ++k) e[8 + k] = uint8_t(ifd >> (8 * k));
  }
  ReadResult r = ReadTiff(f, {.SubIndex = 0});
  ASSERT_FALSE(r.Aborted);
  EXPECT_EQ(Gray(*r.Bitmap), (std::vector<uint8_t>{77, 88}));
  EXPECT_EQ(r.Pages, 1);
  ReadResult top = ReadTiff(f);
  EXPECT_EQ(Gray(*top.Bitmap), std::vector<uint8_t>{10});
}

// A strip whose LZW codes clear the table and end, then go on: once crashed the reader on the next row.
TEST(TiffRead, LzwClearThenEndInAStripLoadsWithoutCrashing) {
  TiffBuilder b;
  b.Image(64, 5, 8, 1, 1, {0x10, 0x06, 0x24, 0x30, 0x28, 0x04, 0x04, 0x28}, 5);
  ReadResult r = ReadTiff(b.Build());
  if (!r.Aborted) {
    ASSERT_TRUE(r.Bitmap);
    EXPECT_EQ(r.Bitmap->Width(), 64);
    EXPECT_EQ(r.Bitmap->Height(), 5);
  }
}

namespace {
// A one-strip page whose strip lies at the end of the file, with only Have of its bytes there.
std::vector<uint8_t> StripAtTheEnd(uint32_t W, uint32_t H, uint32_t Bits, uint32_t Compression,
                                   uint32_t RowsPerStrip, const std::vector<uint8_t>& Strip, size_t Have) {
  TiffBuilder b;
  b.Long(256, {W});
  b.Long(257, {H});
  b.Short(258, {Bits});
  b.Short(259, {Compression});
  b.Short(262, {Bits == 1 ? 0u : 1u});
  b.Long(278, {RowsPerStrip});
  b.Long(273, {0xA1B2C3D4});
  b.Long(279, {uint32_t(Strip.size())});
  std::vector<uint8_t> f = b.Build();
  for (size_t i = 0; i + 4 <= f.size(); ++i)
    if (f[i] == 0xD4 && f[i + 1] == 0xC3 && f[i + 2] == 0xB2 && f[i + 3] == 0xA1) {
      const uint32_t at = uint32_t(f.size());
      for (int k = 0; k < 4; ++k) f[i + size_t(k)] = uint8_t(at >> (8 * k));
    }
  f.insert(f.end(), Strip.begin(), Strip.begin() + long(Have));
  return f;
}
}  // namespace

// A file that ends inside an uncompressed strip keeps the rows it holds and says the load is not whole, as
// a cut JPEG file does; the whole file loads without complaint.
TEST(TiffRead, CutUncompressedStripKeepsItsRowsAndIsFlagged) {
  std::vector<uint8_t> pixels(6 * 5);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(10 + 7 * i);
  // Rows per strip equal to the height takes the row-by-row road; fewer, the strip-by-strip one.
  for (uint32_t rowsPerStrip : {5u, 4u}) {
    SCOPED_TRACE(rowsPerStrip);
    ReadResult whole = ReadTiff(StripAtTheEnd(6, 5, 8, 1, 5, pixels, pixels.size()));
    ASSERT_FALSE(whole.Aborted);
    EXPECT_EQ(Gray(*whole.Bitmap), pixels);
    ReadResult cut = ReadTiff(StripAtTheEnd(6, 5, 8, 1, rowsPerStrip, pixels, 15));
    EXPECT_TRUE(cut.Aborted);
    ASSERT_EQ(cut.Bitmap->Height(), 5);
    const std::vector<uint8_t> got = Gray(*cut.Bitmap);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 12), std::vector<uint8_t>(pixels.begin(), pixels.begin() + 12));
  }
}

// A few bytes claiming sixteen million rows: only the rows the strip's data can hold are decoded, and the
// load says the page is not whole.
TEST(TiffRead, RowsBeyondWhatTheStripsHoldAreNotDecoded) {
  struct Case {
    const char* Name;
    uint32_t Bits, Compression;
    std::vector<uint8_t> Strip;
  };
  const Case cases[] = {
      {"group 4 fax", 1, 4, std::vector<uint8_t>(16, 0x80)},  // every bit a "same as above" row
      {"packbits", 1, 32773, std::vector<uint8_t>(400, 0)},
      {"uncompressed", 1, 1, std::vector<uint8_t>(400, 0x40)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const uint32_t rows = 16u << 20;
    ReadResult r = ReadTiff(StripAtTheEnd(3, rows, c.Bits, c.Compression, rows, c.Strip, c.Strip.size()));
    EXPECT_TRUE(r.Aborted);
  }
}

// Uncompressed rows are the file's own bytes. A few bytes claiming one row of three and a half million pixels
// (found by fuzzing) are refused before any picture is made, not filled and converted as a row of filler; a
// wide page cut after its first row still keeps that row.
TEST(TiffRead, UncompressedRowLongerThanTheFileIsRefusedUnallocated) {
  struct Case {
    const char* Name;
    uint32_t W, H;
    size_t Have;
    bool Refused;
  };
  const Case cases[] = {
      {"one row of 3.5 million pixels in 100 bytes", 3538946, 1, 100, true},
      {"one row longer than the file", 4000, 3, 3000, true},
      {"cut after its first whole row", 4000, 3, 4100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> strip(size_t(c.W) * c.H);
    for (size_t i = 0; i < strip.size(); ++i) strip[i] = uint8_t(i * 13 + 5);
    ReadResult r = ReadTiff(StripAtTheEnd(c.W, c.H, 8, 1, c.H, strip, c.Have));
    EXPECT_TRUE(r.Aborted);
    if (c.Refused) {
      EXPECT_TRUE(r.Bitmap->IsEmpty()) << "a picture of " << r.Bitmap->Width() << " x " << r.Bitmap->Height();
      EXPECT_NE(r.Params->ReadError.find("longer than the file"), std::string::npos) << r.Params->ReadError;
    } else {
      ASSERT_EQ(r.Bitmap->Height(), int32_t(c.H));
      const std::vector<uint8_t> got = Gray(*r.Bitmap);
      EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + c.W), std::vector<uint8_t>(strip.begin(), strip.begin() + c.W));
    }
  }
}

// The caller's cancel reaches a page of one JPEG strip: decoding stops at the next progress report.
TEST(TiffRead, CancelReachesAOneStripJpegPage) {
  RegisterCoders();
  auto b = std::make_unique<TQxBitmap>(64, 480, TQxPixelFormat::qx24RGB);
  for (int32_t y = 0; y < 480; ++y)
    for (int32_t x = 0; x < 64; ++x) b->SetPixel24(x, y, TQxRGB{uint8_t(x * 4), uint8_t(y / 2), 90});
  TIOParamsVals wp;
  wp.TiffCompression = 7;
  wp.TiffJpegQuality = 90;
  bool aborted = true;
  const std::vector<uint8_t> f = WriteTiff(b.get(), wp, &aborted);
  ASSERT_FALSE(aborted);
  auto s = StreamOf(f);
  TIOParamsVals p;
  std::atomic<bool> flag{false};
  int reports = 0;
  TQxProgressInfo pr;
  pr.AbortFlag = &flag;
  pr.OnProgress = [&](TObject*, int32_t) {
    ++reports;
    flag = true;
  };
  TQxBitmap out;
  TQxMask* mask = nullptr;
  int32_t pages = 0;
  ReadTiffStream(&out, s.get(), pages, p, pr, false, mask, true, false, false);
  delete mask;
  EXPECT_TRUE(flag);
  EXPECT_LE(reports, 3);
}

// An old-style JPEG page from an old scanner: tiled, with its one tile's offset pointing at the scan inside
// the interchange stream that 513 and 514 give. libtiff, ImageMagick and Pillow read it; so do we, with the
// pixels djpeg gives for the stream itself, and the page editor takes it and writes a file that reads the same.
TEST(TiffRead, TiledOldJpegPageWhoseTileLiesInsideTheStream) {
  if (!HaveTool("cjpeg") || !HaveTool("djpeg")) GTEST_SKIP() << "cjpeg and djpeg are needed";
  const std::string dir = TempDir();
  struct Cleanup {
    std::string D;
    ~Cleanup() { std::filesystem::remove_all(D); }
  } cleanup{dir};
  constexpr uint32_t W = 48, H = 32;
  std::string ppm = "P6 " + std::to_string(W) + " " + std::to_string(H) + " 255\n";
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) {
      ppm += char(x * 5);
      ppm += char(y * 7);
      ppm += char(x * y);
    }
  WriteFile(dir + "/in.ppm", std::vector<uint8_t>(ppm.begin(), ppm.end()));
  ASSERT_EQ(Shell("cd '" + dir + "' && cjpeg -quality 90 -outfile s.jpg in.ppm && djpeg -outfile ref.ppm s.jpg"), 0);
  const std::vector<uint8_t> jpg = ReadFile(dir + "/s.jpg");
  const std::vector<uint8_t> ref = ReadFile(dir + "/ref.ppm");
  ASSERT_GT(ref.size(), size_t(W) * H * 3);
  const std::vector<uint8_t> want(ref.end() - ptrdiff_t(W * H * 3), ref.end());
  size_t sos = 0;
  while (sos + 1 < jpg.size() && !(jpg[sos] == 0xFF && jpg[sos + 1] == 0xDA)) ++sos;
  ASSERT_LT(sos + 1, jpg.size());

  for (const bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "MM" : "II");
    TiffBuilder t(bigEndian);
    const uint32_t at = t.Blob(jpg);
    t.Long(256, {W});
    t.Long(257, {H});
    t.Short(258, {8, 8, 8});
    t.Short(259, {6});
    t.Short(262, {6});
    t.Short(277, {3});
    t.Short(322, {W});
    t.Short(323, {H});
    t.Long(324, {at + uint32_t(sos)});
    t.Long(325, {uint32_t(jpg.size() - sos)});
    t.Long(513, {at});
    t.Long(514, {uint32_t(jpg.size())});
    const std::vector<uint8_t> file = t.Build();
    if (HaveTool("tiffinfo")) {
      WriteFile(dir + "/p.tif", file);
      EXPECT_EQ(Shell("tiffinfo '" + dir + "/p.tif'"), 0);
    }
    ReadResult r = ReadTiff(file);
    EXPECT_FALSE(r.Aborted) << r.Params->ReadError;
    ASSERT_EQ(r.Bitmap->Width(), int32_t(W));
    ASSERT_EQ(r.Bitmap->Height(), int32_t(H));
    const std::vector<uint8_t> got = RgbOf(*r.Bitmap);
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
    EXPECT_LE(worst, 2);

    TQxTIFFHandler editor;
    auto in = StreamOf(file);
    ASSERT_TRUE(editor.ReadFromStream(*in));
    ASSERT_EQ(editor.PageCount(), 1);
    TMemoryStream out;
    editor.WriteStream(out, -1);
    const std::vector<uint8_t> rewritten = BytesOf(out);
    ReadResult again = ReadTiff(rewritten);
    EXPECT_FALSE(again.Aborted) << again.Params->ReadError;
    EXPECT_EQ(RgbOf(*again.Bitmap), got);
    // Read through libtiff by Pillow, the rewritten page gives what the page as found gives.
    if (Shell("/usr/bin/python3 -c 'import PIL'") == 0) {
      WriteFile(dir + "/p.tif", file);
      WriteFile(dir + "/q.tif", rewritten);
      EXPECT_EQ(Shell("cd '" + dir + "' && /usr/bin/python3 -c \"from PIL import Image; "
                      "a = Image.open('p.tif').convert('RGB').tobytes(); b = Image.open('q.tif').convert('RGB').tobytes(); "
                      "exit(0 if a == b and len(a) == " + std::to_string(W * H * 3) + " else 1)\""),
                0);
    }
    TQxTIFFHandler twice;
    auto back = StreamOf(rewritten);
    EXPECT_TRUE(twice.ReadFromStream(*back)) << "the editor refuses its own file";
  }
}

// Chained old-style JPEG pages whose 513 entry holds no offset (count 0) and whose one tile covers the whole
// file: no interchange block is read for them, so their tiles earn no credit, and the editor's work stays
// bounded by the file instead of growing with the number of pages. With an offset and a block that covers
// the file, the block's bytes are charged as well, and the same holds.
TEST(TiffRead, PagesWhoseTilesLieInNoInterchangeBlockAreCharged) {
  constexpr uint32_t S = 32768, IfdSize = 2 + 12 * 5 + 4;
  for (const uint32_t jpegCount : {0u, 1u}) {
    SCOPED_TRACE("513 count " + std::to_string(jpegCount));
    std::vector<uint8_t> file(S, 0);
    auto put16 = [&](size_t at, uint16_t v) { file[at] = uint8_t(v), file[at + 1] = uint8_t(v >> 8); };
    auto put32 = [&](size_t at, uint32_t v) { put16(at, uint16_t(v)), put16(at + 2, uint16_t(v >> 16)); };
    file[0] = file[1] = 'I';
    put16(2, 42);
    put32(4, 8);
    const uint32_t n = (S - 8) / IfdSize;
    const uint32_t entries[5][4] = {{259, 3, 1, 6}, {324, 4, 1, 0}, {325, 4, 1, S}, {513, 4, jpegCount, 0}, {514, 4, 1, S}};
    for (uint32_t i = 0; i < n; ++i) {
      const size_t at = 8 + size_t(i) * IfdSize;
      put16(at, 5);
      for (size_t e = 0; e < 5; ++e) {
        put16(at + 2 + 12 * e, uint16_t(entries[e][0]));
        put16(at + 4 + 12 * e, uint16_t(entries[e][1]));
        put32(at + 6 + 12 * e, entries[e][2]);
        put32(at + 10 + 12 * e, entries[e][3]);
      }
      put32(at + 2 + 60, i + 1 < n ? uint32_t(at + IfdSize) : 0);
    }
    ASSERT_GT(n, 400u);
    TQxTIFFHandler editor;
    auto in = StreamOf(file);
    const bool read = editor.ReadFromStream(*in);
    // Each page read holds a copy of the whole file: two of them are all the file can pay for.
    EXPECT_TRUE(!read || editor.PageCount() <= 2) << editor.PageCount() << " pages of " << n << " taken";
  }
}

// An old-style JPEG page with many filler entries ahead of its data tags and many empty tiles (or strips):
// each block's byte count is looked up in the counts entry found once, so the entries searched grow with
// the entries plus the blocks, not with their product.
TEST(TiffRead, ManyBlocksBehindManyEntriesAreReadInBoundedWork) {
  constexpr uint32_t Fillers = 20000, Blocks = 100000, JpegLen = 16;
  for (const auto& tags : {std::pair<uint16_t, uint16_t>{324, 325}, {273, 279}}) {
    SCOPED_TRACE("data tag " + std::to_string(tags.first));
    const uint32_t entries = Fillers + 5, ifdEnd = 8 + 2 + 12 * entries + 4;
    const uint32_t offsets = ifdEnd, counts = offsets + 4 * Blocks, jpeg = counts + 4 * Blocks;
    std::vector<uint8_t> file(jpeg + JpegLen, 0);
    auto put16 = [&](size_t at, uint16_t v) { file[at] = uint8_t(v), file[at + 1] = uint8_t(v >> 8); };
    auto put32 = [&](size_t at, uint32_t v) { put16(at, uint16_t(v)), put16(at + 2, uint16_t(v >> 16)); };
    file[0] = file[1] = 'I';
    put16(2, 42);
    put32(4, 8);
    put16(8, uint16_t(entries));
    auto entry = [&](uint32_t i, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
      const size_t at = 10 + size_t(i) * 12;
      put16(at, tag), put16(at + 2, type), put32(at + 4, count), put32(at + 8, value);
    };
    for (uint32_t i = 0; i < Fillers; ++i) entry(i, uint16_t(0x9000 + i % 1000), 1, 1, 0);
    entry(Fillers, 259, 3, 1, 6);
    entry(Fillers + 1, 513, 4, 1, jpeg);
    entry(Fillers + 2, 514, 4, 1, JpegLen);
    entry(Fillers + 3, tags.first, 4, Blocks, offsets);
    entry(Fillers + 4, tags.second, 4, Blocks, counts);
    for (uint32_t k = 0; k < Blocks; ++k) put32(offsets + 4 * k, jpeg);  // every block empty, at the scan
    std::fill(file.begin() + jpeg, file.end(), 0xFF);

    TQxTIFFHandler editor;
    auto in = StreamOf(file);
    const uint64_t before = TQxTIFFHandler::EntriesSearched();
    ASSERT_TRUE(editor.ReadFromStream(*in));
    const uint64_t searched = TQxTIFFHandler::EntriesSearched() - before;
    EXPECT_LT(searched, 100ull * (entries + Blocks)) << searched << " entries searched";
    ASSERT_EQ(editor.PageCount(), 1);
    EXPECT_GE(editor.FindTag(0, 513), 0);
  }
}
