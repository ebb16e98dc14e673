/*
 * Tests the PNG reader and writer in two ways: round trips through WritePngStream and
 * ReadPngStream on memory streams, and files made by Pillow, ImageMagick and netpbm that the
 * reader must decode as those tools do. ReadPng and WritePng wrap the stream calls with a
 * TestProgress, whose Aborting flag is the failure signal. Chunk builds raw chunks with a correct
 * CRC, so tests can splice crafted IHDR, tEXt and IDAT chunks into real files. Each test that
 * needs an outside tool skips itself when the tool is missing.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

#include "imaging/foundation/mask.h"
#include "imaging/io/png_codec.h"
#include "imaging/io/quillot_io.h"
#include "io_test_util.h"

using namespace qvio;

namespace {

// Reads the whole vector as a PNG into a fresh bitmap and copies the progress object's Aborting
// flag into Aborted. The bitmap is returned even after an abort, so tests can inspect the rows a
// failed read kept.
std::unique_ptr<TQxBitmap> ReadPng(const std::vector<uint8_t>& Data, TIOParamsVals& P, bool& Aborted) {
  auto s = StreamOf(Data);
  auto b = std::make_unique<TQxBitmap>();
  TestProgress pr;
  ReadPngStream(*s, *b, P, pr.Info, false);
  Aborted = pr.Aborting;
  return b;
}

// Writes B into a memory stream and returns its bytes, passing Mask on when one is given. An abort
// during the write fails the calling test through EXPECT_FALSE but does not stop it.
std::vector<uint8_t> WritePng(TQxBitmap& B, TIOParamsVals& P, TQxMask* Mask = nullptr) {
  TMemoryStream s;
  TestProgress pr;
  WritePngStream(s, B, P, pr.Info, Mask);
  EXPECT_FALSE(pr.Aborting);
  return BytesOf(s);
}

// A chunk with its length and CRC, so that libpng reads what a test put there.
std::vector<uint8_t> Chunk(const std::string& Type, const std::vector<uint8_t>& Data, uint32_t Length) {
  // Length is given apart from Data, so a test can declare a length the bytes do not have. It is
  // stored big-endian, so 13 becomes 00 00 00 0D.
  std::vector<uint8_t> c{uint8_t(Length >> 24), uint8_t(Length >> 16), uint8_t(Length >> 8), uint8_t(Length)};
  c.insert(c.end(), Type.begin(), Type.end());
  c.insert(c.end(), Data.begin(), Data.end());
  // The CRC covers the type and the data but not the length field, hence the skip of 4 bytes.
  const uint32_t crc = uint32_t(crc32(0, c.data() + 4, uInt(c.size() - 4)));
  // The CRC is appended most significant byte first, like the length.
  for (int i = 3; i >= 0; --i) c.push_back(uint8_t(crc >> (8 * i)));
  return c;
}

}  // namespace

// Two interlace settings times four filter values give eight round trips.
TEST(Png, RoundTripTrueColourWithOptions) {
  // Interlace, filters, resolution and text chunks survive; pixels are exact.
  for (int interlaced = 0; interlaced <= 1; ++interlaced) {
    for (int filter : {0, 1, 2, 5}) {
      auto src = MakeRGB(37, 23);
      TIOParamsVals p;
      p.PngInterlaced = uint8_t(interlaced);
      p.PngFilter = uint8_t(filter);
      p.SetDpiX(96);
      p.SetDpiY(150);
      // There are three keys but only two values; the read below gives back just the two keys that
      // had a value.
      p.PngTextKeys = {"Title", "Author", "Orphan"};
      p.PngTextValues = {"Reflection", "Quorvel"};
      auto bytes = WritePng(*src, p);
      TIOParamsVals q;
      // Starts true, so the assertion fails unless the read itself clears it.
      bool aborted = true;
      auto back = ReadPng(bytes, q, aborted);
      ASSERT_FALSE(aborted);
      EXPECT_EQ(back->PixelFormat(), TQxPixelFormat::qx24RGB);
      EXPECT_EQ(RgbOf(*back), RgbOf(*src));
      EXPECT_EQ(q.PngInterlaced, interlaced);
      EXPECT_EQ(q.DpiX, 96);
      EXPECT_EQ(q.DpiY, 150);
      EXPECT_EQ(q.PngTextKeys, (TQxTextList{"Title", "Author"}));
      EXPECT_EQ(q.PngTextValues, (TQxTextList{"Reflection", "Quorvel"}));
    }
  }
}

TEST(Png, RoundTripAlphaAndGrayAndBilevel) {
  // The alpha ramp x * 12 runs from 0 at x = 0 to 228 at x = 19, so every column has a different
  // opacity.
  auto src = MakeRGB(20, 10);
  TQxBitmap* a = src->GetAlphaChannel();
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 20; ++x) a->Scanline(y)[x] = uint8_t(x * 12);
  TQxMask mask;
  QxMaskFromBitmap(a, &mask);
  mask.UpdateFull();
  TIOParamsVals p;
  auto bytes = WritePng(*src, p, &mask);
  TIOParamsVals q;
  bool aborted = true;
  auto back = ReadPng(bytes, q, aborted);
  ASSERT_FALSE(aborted);
  // Four samples per pixel on reading means the alpha from the mask reached the file.
  EXPECT_EQ(q.SamplesPerPixel, 4);
  EXPECT_EQ(RgbOf(*back), RgbOf(*src));
  EXPECT_EQ(AlphaOf(*back), AlphaOf(*src));

  // 8-bit gray: one sample per pixel of a gray picture writes a gray file.
  TQxBitmap gray(16, 4, TQxPixelFormat::qx8g);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 16; ++x) gray.Scanline(y)[x] = uint8_t(x * 16 + y);
  TIOParamsVals g;
  g.SamplesPerPixel = 1;
  g.BitsPerSample = 8;
  bytes = WritePng(gray, g);
  TIOParamsVals gq;
  // Without NativePixelFormat the reader widens gray to qx24RGB, as the 16-bit test further down
  // shows.
  gq.NativePixelFormat = 1;
  back = ReadPng(bytes, gq, aborted);
  EXPECT_EQ(back->PixelFormat(), TQxPixelFormat::qx8g);
  for (int32_t x = 0; x < 16; ++x) EXPECT_EQ(back->Scanline(3)[x], gray.Scanline(3)[x]);

  // 1-bit: a qx1g picture with one sample of one bit comes back as qx1g.
  TQxBitmap bw(13, 3, TQxPixelFormat::qx1g);
  // Sets every even column of row 1. Column x lives in byte x >> 3 under the mask 0x80 >> (x & 7);
  // for example x = 10 sets 0x20 in byte 1.
  for (int32_t x = 0; x < 13; x += 2) bw.Scanline(1)[x >> 3] |= uint8_t(0x80 >> (x & 7));
  TIOParamsVals b1;
  b1.SamplesPerPixel = 1;
  b1.BitsPerSample = 1;
  bytes = WritePng(bw, b1);
  TIOParamsVals bq;
  // No NativePixelFormat is set here, yet the 1-bit file must still come back as qx1g.
  back = ReadPng(bytes, bq, aborted);
  EXPECT_EQ(back->PixelFormat(), TQxPixelFormat::qx1g);
  EXPECT_EQ(RgbOf(*back), RgbOf(bw));
}

// An RGB picture is asked for as one 4-bit sample per pixel. The writer rewrites p.BitsPerSample
// to 8, and p is then reused with a mask whose single transparent pixel must survive.
TEST(Png, OddDepthForcesEightBitsAndPaletteWithTransparencyKeepsEntryZero) {
  auto src = MakeRGB(8, 8);
  TIOParamsVals p;
  p.SamplesPerPixel = 1;
  p.BitsPerSample = 4;
  WritePng(*src, p);
  EXPECT_EQ(p.BitsPerSample, 8);

  TQxMask mask;
  mask.Allocate(8, 8, 8);
  mask.Fill(255);
  mask.Scanline(0)[0] = 0;
  // Full is set by hand here, unlike the UpdateFull calls in the other tests.
  mask.Full = false;
  auto bytes = WritePng(*src, p, &mask);
  TIOParamsVals q;
  bool aborted = true;
  auto back = ReadPng(bytes, q, aborted);
  ASSERT_FALSE(aborted);
  EXPECT_LE(q.ColorMapCount, 256);
  EXPECT_EQ(back->GetAlpha(0, 0), 0);
  EXPECT_EQ(back->GetAlpha(1, 0), 255);
}

// Pillow's palette holds one colour, (10, 20, 30), but the data also uses index 1.
TEST(Png, OnePaletteEntryOneBitStaysInBounds) {
  // A 1-bit palette file whose PLTE has a single entry, with set bits in the data.
  if (!HavePillow()) GTEST_SKIP() << "Pillow not available";
  std::string d = TempDir();
  std::string f = d + "/one.png";
  ASSERT_EQ(Shell("/usr/bin/python3 -c \"from PIL import Image; im=Image.new('P',(9,2)); "
                "im.putpalette([10,20,30]); im.putdata([0,1,1,0,1,0,1,1,1]*2); im.save('" + f + "', bits=1)\""),
            0);
  TIOParamsVals q;
  bool aborted = false;
  auto back = ReadPng(ReadFile(f), q, aborted);
  // Whatever libpng decides about the missing entry, no read leaves the palette.
  if (!aborted) {
    EXPECT_EQ(back->PixelFormat(), TQxPixelFormat::qx24RGB);
    // TQxRGB lists blue first: Pillow's (10, 20, 30) reads as {30, 20, 10}.
    EXPECT_EQ(back->GetPixel24(0, 0), (TQxRGB{30, 20, 10}));
  }
}

TEST(Png, BadDataAbortsAndProbeKeepsPosition) {
  auto src = MakeRGB(10, 10);
  TIOParamsVals p;
  auto bytes = WritePng(*src, p);
  // Each cut must make the read abort. 5 falls inside the 8-byte signature, and 40 falls after the
  // 33 bytes of signature and IHDR. bytes.size() - 13 drops the 12-byte IEND chunk and one byte
  // more.
  for (size_t cut : {size_t(5), size_t(40), bytes.size() / 2, bytes.size() - 13}) {
    std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    TIOParamsVals q;
    bool aborted = false;
    ReadPng(part, q, aborted);
    EXPECT_TRUE(aborted) << cut;
  }
  // The stream is only three bytes long and sits at position 1; the probe must fail and leave the
  // position at 1.
  auto s = StreamOf({0x89, 'P', 'N'});
  s->SetPosition(1);
  EXPECT_FALSE(IsPngStream(*s));
  EXPECT_EQ(s->Position(), 1);
  // A real PNG is recognised, and the probe rewinds to where it started.
  auto full = StreamOf(bytes);
  EXPECT_TRUE(IsPngStream(*full));
  EXPECT_EQ(full->Position(), 0);
}

TEST(Png, RefusesSizesItsDataCannotHoldAndChunksPastTheLimits) {
  if (!HavePillow()) GTEST_SKIP() << "Pillow not available";
  const std::string f = TempDir() + "/small.png";
  ASSERT_EQ(Shell("/usr/bin/python3 -c \"from PIL import Image; Image.new('RGB',(4,4),(9,8,7)).save('" + f + "')\""), 0);
  const auto valid = ReadFile(f);
  // 33 bytes are the 8-byte signature plus the IHDR chunk: 4 length, 4 type, 13 data and 4 CRC.
  ASSERT_GT(valid.size(), 33u);
  // Bytes 16 to 28 are the IHDR data, which begins with width and height.
  const std::vector<uint8_t> ihdrData(valid.begin() + 16, valid.begin() + 29);
  // Returns the signature plus an IHDR with W and H stored big-endian in its first eight bytes.
  // Depth, colour type and the other fields are kept from the valid file.
  auto withIhdr = [&](uint32_t W, uint32_t H) {
    auto d = ihdrData;
    for (int i = 0; i < 4; ++i) {
      d[size_t(i)] = uint8_t(W >> (24 - 8 * i));
      d[size_t(4 + i)] = uint8_t(H >> (24 - 8 * i));
    }
    auto out = std::vector<uint8_t>(valid.begin(), valid.begin() + 8);
    const auto c = Chunk("IHDR", d, 13);
    out.insert(out.end(), c.begin(), c.end());
    return out;
  };
  // Adds extra chunks, then everything after the valid IHDR: the 4 x 4 picture's own data. A
  // larger declared size therefore has far less data than it needs.
  auto rest = [&](std::vector<uint8_t> head, const std::vector<uint8_t>& extra) {
    head.insert(head.end(), extra.begin(), extra.end());
    head.insert(head.end(), valid.begin() + 33, valid.end());
    return head;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    int64_t maxPixels;
    bool loads;
  };
  std::vector<uint8_t> manyTexts, fewTexts;
  // 1100 identical tEXt chunks with key k and value v, each 15 bytes long; the first ten also go
  // into fewTexts.
  for (int i = 0; i < 1100; ++i) {
    const auto t = Chunk("tEXt", {'k', 0, 'v'}, 3);
    manyTexts.insert(manyTexts.end(), t.begin(), t.end());
    if (i < 10) fewTexts.insert(fewTexts.end(), t.begin(), t.end());
  }
  // The picture is 4 x 4 = 16 pixels, so a MaxPixels of 15 must refuse it and 16 must accept it.
  // 65535 x 65535 is about 4.3 billion pixels, and 0x60000000 is 1,610,612,736 bytes declared with
  // none present.
  const std::vector<Case> cases = {
      {"as written", valid, QxDefaultMaxPixels, true},
      {"65535 x 65535 from a few hundred bytes", rest(withIhdr(65535, 65535), {}), QxDefaultMaxPixels, false},
      {"more pixels than the caller allows", valid, 15, false},
      {"exactly what the caller allows", valid, 16, true},
      {"a text chunk declaring 1.5 GB", rest(withIhdr(4, 4), Chunk("tEXt", {}, 0x60000000u)), QxDefaultMaxPixels, false},
      {"ten text chunks", rest(withIhdr(4, 4), fewTexts), QxDefaultMaxPixels, true},
      {"more text chunks than the cache holds", rest(withIhdr(4, 4), manyTexts), QxDefaultMaxPixels, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TIOParamsVals q;
    q.MaxPixels = c.maxPixels;
    bool aborted = false;
    auto b = ReadPng(c.data, q, aborted);
    EXPECT_EQ(aborted, !c.loads);
    if (c.loads) {
      // Pillow filled the picture with (9, 8, 7), which reads as {7, 8, 9} in the blue-first
      // order.
      EXPECT_EQ(b->GetPixel24(3, 3), (TQxRGB{7, 8, 9}));
    }
  }
}

// Each file is compared, pixel by pixel, with Pillow's own RGBA decoding of it.
TEST(Png, ReadsEveryColourTypeAndDepthFromPillow) {
  if (!HavePillow()) GTEST_SKIP() << "Pillow not available";
  std::string d = TempDir();
  // One Python run writes every case and Pillow's own decoding of it (RGBA bytes).
  // Gray 1/2/4/8, palette 1/2/4/8, RGB, gray+alpha, RGBA, interlaced, tRNS on palette and RGB.
  WriteText(d + "/mk.py", R"PY(
import sys
from PIL import Image
d = sys.argv[1]
src = Image.new('RGB', (23, 11))
src.putdata([((x*11) % 256, (y*23) % 256, ((x+y)*7) % 256) for y in range(11) for x in range(23)])
cases = [('1', {}), ('L', {}), ('L', {'bits': 2}), ('L', {'bits': 4}), ('P', {}), ('P', {'bits': 1}),
         ('P', {'bits': 2}), ('P', {'bits': 4}), ('RGB', {}), ('LA', {}), ('RGBA', {}),
         ('RGB', {'interlace': 1}), ('P', {'transparency': 3}), ('RGB', {'transparency': (0, 0, 0)})]
for i, (m, kw) in enumerate(cases):
    if m == 'P':
        im = src.quantize(2 if kw.get('bits') == 1 else 16)
    elif m == 'LA':
        im = src.convert('L').convert('LA')
        im.putalpha(Image.linear_gradient('L').resize((23, 11)))
    elif m == 'RGBA':
        im = src.convert('RGBA')
        im.putalpha(Image.linear_gradient('L').resize((23, 11)).transpose(Image.ROTATE_180))
    else:
        im = src.convert(m)
    f = '%s/c%d.png' % (d, i)
    im.save(f, **kw)
    back = Image.open(f)
    back.load()
    open(f + '.rgba', 'wb').write(back.convert('RGBA').tobytes())
print(len(cases))
)PY");
  // The script writes c0.png to c13.png, one per entry of its case list, each with a .rgba file of
  // Pillow's decoding.
  ASSERT_EQ(Shell("/usr/bin/python3 " + d + "/mk.py " + d), 0);
  // Pillow writes no Adam7 files: ImageMagick interlaces the RGB and RGBA cases (14, 15), Pillow decodes them.
  int cases = 14;
  // c8 is the plain RGB case and c10 the RGBA case of the script's list; their interlaced copies
  // become cases 14 and 15.
  if (HaveTool("convert")) {
    ASSERT_EQ(Shell("cd '" + d + "' && convert c8.png -interlace PNG c14.png && convert c10.png -interlace PNG c15.png && "
                    "/usr/bin/python3 -c \"from PIL import Image\nfor n in (14, 15):\n    f='c%d.png' % n; "
                    "open(f + '.rgba', 'wb').write(Image.open(f).convert('RGBA').tobytes())\""),
              0);
    cases = 16;
  }
  for (int i = 0; i < cases; ++i) {
    std::string f = d + "/c" + std::to_string(i) + ".png";
    TIOParamsVals q;
    bool aborted = true;
    auto back = ReadPng(ReadFile(f), q, aborted);
    ASSERT_FALSE(aborted) << f;
    auto expect = ReadFile(f + ".rgba");
    auto rgb = RgbOf(*back);
    auto alpha = AlphaOf(*back);
    // Ours has 3 bytes per pixel and Pillow's has 4, so the pixel counts are compared.
    ASSERT_EQ(rgb.size() / 3, expect.size() / 4) << f;
    int mismatches = 0;
    // One mismatch is counted per pixel that differs in any of R, G, B or alpha.
    for (size_t k = 0; k < alpha.size(); ++k)
      if (rgb[k * 3] != expect[k * 4] || rgb[k * 3 + 1] != expect[k * 4 + 1] || rgb[k * 3 + 2] != expect[k * 4 + 2] ||
          alpha[k] != expect[k * 4 + 3])
        ++mismatches;
    EXPECT_EQ(mismatches, 0) << "case " << i;
    // Only the two copies made by ImageMagick are checked for the interlace flag.
    if (i >= 14) {
      EXPECT_EQ(q.PngInterlaced, 1);
    }
  }
}

TEST(Png, NativeFormatsAndResolution) {
  if (!HavePillow()) GTEST_SKIP() << "Pillow not available";
  std::string d = TempDir();
  std::string f16 = d + "/g16.png", fp = d + "/p8.png", fd = d + "/dpi.png";
  // Pillow writes a 16-bit gray file here; the loop over putdata covers both rows.
  ASSERT_EQ(Shell("/usr/bin/python3 -c \"from PIL import Image; im=Image.new('I;16',(4,2)); "
                "im.putdata([0,1000,40000,65535]*2); im.save('" + f16 + "')\""), 0);
  // Three colours plus 759 filler bytes give 768 bytes, a full 256-entry palette.
  ASSERT_EQ(Shell("/usr/bin/python3 -c \"from PIL import Image; im=Image.new('P',(4,1)); "
                "im.putpalette([255,0,0, 0,255,0, 0,0,255]+[7]*759); im.putdata([0,1,2,1]); im.save('" + fp + "', bits=8)\""), 0);
  ASSERT_EQ(Shell("/usr/bin/python3 -c \"from PIL import Image; Image.new('RGB',(2,2)).save('" + fd + "', dpi=(96,96))\""), 0);
  TIOParamsVals q;
  q.NativePixelFormat = 1;
  bool aborted = true;
  auto b = ReadPng(ReadFile(f16), q, aborted);
  ASSERT_FALSE(aborted);
  EXPECT_EQ(b->PixelFormat(), TQxPixelFormat::qx16g);
  // With NativePixelFormat the 16-bit samples are kept whole.
  EXPECT_EQ(b->GetPixel16(2, 0), 40000);
  EXPECT_EQ(b->GetPixel16(3, 1), 65535);
  TIOParamsVals q8;
  b = ReadPng(ReadFile(f16), q8, aborted);
  EXPECT_EQ(b->PixelFormat(), TQxPixelFormat::qx24RGB);
  // Without it, each sample keeps its high byte in all three channels: 40000 >> 8 = 156.
  EXPECT_EQ(b->GetPixel24(2, 0), (TQxRGB{40000 >> 8, 40000 >> 8, 40000 >> 8}));
  TIOParamsVals qp;
  qp.NativePixelFormat = 1;
  b = ReadPng(ReadFile(fp), qp, aborted);
  EXPECT_EQ(b->PixelFormat(), TQxPixelFormat::qx8p);
  // Pixel 2 holds index 2, Pillow's (0, 0, 255), which reads as {255, 0, 0} in the blue-first
  // order.
  EXPECT_EQ(b->Scanline(0)[2], 2);
  EXPECT_EQ(b->PaletteColor(2), (TQxRGB{255, 0, 0}));
  TIOParamsVals qd;
  // The dpi Pillow stored must reach DpiX.
  ReadPng(ReadFile(fd), qd, aborted);
  EXPECT_EQ(qd.DpiX, 96);
}

TEST(Png, OurFilesPassOutsideReaders) {
  std::string d = TempDir();
  auto src = MakeRGB(31, 17);
  TQxBitmap* a = src->GetAlphaChannel();
  for (int32_t y = 0; y < 17; ++y)
    for (int32_t x = 0; x < 31; ++x) a->Scanline(y)[x] = uint8_t(255 - x * 8);
  TQxMask mask;
  QxMaskFromBitmap(a, &mask);
  mask.UpdateFull();
  struct Case {
    const char* name;
    int spp, bps, interlace;
    bool alpha;
  } cases[] = {{"rgb", 3, 8, 0, false}, {"rgba", 3, 8, 1, true}, {"pal", 1, 8, 0, false}, {"bw", 1, 1, 0, false}};
  for (const Case& c : cases) {
    TIOParamsVals p;
    p.SamplesPerPixel = c.spp;
    p.BitsPerSample = c.bps;
    p.PngInterlaced = uint8_t(c.interlace);
    p.PngBackground = TQxRGB{10, 20, 30};
    std::string f = d + "/" + c.name + ".png";
    WriteFile(f, WritePng(*src, p, c.alpha ? &mask : nullptr));
    if (HaveTool("pngcheck")) {
      // pngcheck -q exits with 0 only for a file it accepts.
      EXPECT_EQ(Shell("pngcheck -q '" + f + "'"), 0) << c.name;
    }
    TIOParamsVals q;
    bool aborted = true;
    auto ours = ReadPng(ReadFile(f), q, aborted);
    ASSERT_FALSE(aborted);
    auto rgb = RgbOf(*ours);
    if (HavePillow()) {
      auto pil = PillowPixels(f, "RGB");
      // Our decoding of our own file must match Pillow's, and below it ImageMagick's, byte for
      // byte.
      EXPECT_EQ(pil, rgb) << c.name;
    }
    if (HaveTool("convert")) {
      auto im = MagickPixels(f, "RGB");
      EXPECT_EQ(im, rgb) << c.name;
    }
  }
}

TEST(Png, ComponentBackgroundComesFromTheFile) {
  std::string d = TempDir();
  auto src = MakeRGB(4, 4);
  TIOParamsVals p;
  p.PngBackground = TQxRGB{0x33, 0x22, 0x11};
  WriteFile(d + "/bg.png", WritePng(*src, p));
  TQuillotIO io;
  io.LoadFromFile(d + "/bg.png");
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(io.Params->PngBackground, (TQxRGB{0x33, 0x22, 0x11}));
  // TColor puts the last TQxRGB field in the low byte: 0x11 | 0x2200 | 0x330000 = 0x332211.
  EXPECT_EQ(io.Background(), TColor(0x11 | (0x22 << 8) | (0x33 << 16)));
}

// netpbm writes a two-colour picture as a 1-bit palette with a tRNS chunk; its transparent entry stays transparent.
TEST(Png, OneBitPaletteWithTransparencyFromNetpbm) {
  if (!HaveTool("pnmtopng") || !HaveTool("convert")) GTEST_SKIP() << "netpbm or ImageMagick not installed";
  const std::string d = TempDir();
  // An 11 x 5 picture in the background colour with a 5 x 3 rectangle at the top left (corners
  // inclusive); pnmtopng makes the background colour transparent.
  ASSERT_EQ(Shell("cd '" + d + "' && convert -size 11x5 xc:'#3060c0' -fill '#f0e020' -draw 'rectangle 0,0 4,2' "
                  "-depth 8 two.ppm && pnmtopng -transparent '#3060c0' two.ppm > t.png"),
            0);
  const auto file = ReadFile(d + "/t.png");
  ASSERT_GT(file.size(), 26u);
  // Byte 24 is the IHDR bit depth: 8 signature bytes, 8 of chunk head, 4 of width and 4 of height
  // come before it.
  ASSERT_EQ(file[24], 1);  // bit depth 1
  ASSERT_EQ(file[25], 3);  // palette
  TIOParamsVals q;
  bool aborted = true;
  auto back = ReadPng(file, q, aborted);
  ASSERT_FALSE(aborted);
  EXPECT_EQ(RgbOf(*back), MagickPixels(d + "/two.ppm", "RGB"));
  ASSERT_TRUE(back->HasAlphaChannel());
  const auto alpha = AlphaOf(*back);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 11; ++x)
      EXPECT_EQ(alpha[static_cast<size_t>(y) * 11 + x], x <= 4 && y <= 2 ? 255 : 0) << x << "," << y;
}

// A one-bit gray picture with a transparent gray key (netpbm writes bitmaps so): the key's pixels are
// transparent, as ImageMagick reads them.
TEST(Png, OneBitGrayWithTransparentKey) {
  if (!HaveTool("pnmtopng") || !HaveTool("convert")) GTEST_SKIP() << "netpbm or ImageMagick not installed";
  const ScopedTempDir d;
  // A 7 x 3 bitmap; the loop writes it twice, once with black and once with white as the
  // transparent key.
  WriteText(d / "b.pbm", "P1\n7 3\n1 0 0 1 1 0 1\n0 1 0 0 1 1 0\n1 1 1 0 0 0 0\n");
  for (const char* key : {"black", "white"}) {
    SCOPED_TRACE(key);
    ASSERT_EQ(Shell("pnmtopng -transparent " + std::string(key) + " '" + (d / "b.pbm") + "' > '" + (d / "k.png") + "'"), 0);
    const auto file = ReadFile(d / "k.png");
    ASSERT_GT(file.size(), 26u);
    ASSERT_EQ(file[24], 1);  // bit depth 1
    ASSERT_EQ(file[25], 0);  // gray
    TIOParamsVals q;
    bool aborted = true;
    auto back = ReadPng(file, q, aborted);
    ASSERT_FALSE(aborted);
    ASSERT_TRUE(back->HasAlphaChannel());
    const auto expect = MagickPixels(d / "k.png", "RGBA");
    // 7 x 3 pixels times 4 RGBA bytes gives 84.
    ASSERT_EQ(expect.size(), 7u * 3 * 4);
    EXPECT_EQ(RgbaMismatches(*back, expect), 0);
  }
}

namespace {

// Where the first IDAT chunk of a PNG starts (its length field); npos when there is none.
size_t FirstIdat(const std::vector<uint8_t>& File) {
  const char* tag = "IDAT";
  auto it = std::search(File.begin(), File.end(), tag, tag + 4);
  // The length field sits four bytes before the type, so a match within the first four bytes has
  // none and counts as absent.
  return it == File.end() || it - File.begin() < 4 ? std::string::npos : size_t(it - File.begin()) - 4;
}

}  // namespace

// A PNG of which not one row can be decoded gives no picture (an all-black one would pass for a cut file
// with rows); one cut inside its rows keeps the rows before the cut.
TEST(Png, NoDecodableRowLeavesNoPicture) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick not installed";
  const ScopedTempDir d;
  // Compression level 0 stores the rows almost as they are, so a byte offset into the file maps
  // onto rows.
  ASSERT_EQ(Shell("convert -size 64x64 gradient:'rgb(200,13,9)'-'rgb(9,13,200)' -strip -depth 8 -define png:color-type=2 "
                  "-define png:compression-level=0 '" + (d / "full.png") + "'"),
            0);
  const auto full = ReadFile(d / "full.png");
  const size_t idat = FirstIdat(full);
  ASSERT_NE(idat, std::string::npos);
  const std::vector<uint8_t> head(full.begin(), full.begin() + std::ptrdiff_t(idat));
  // Copies the first IDAT's data: from 8 bytes past its start, over its big-endian length.
  const std::vector<uint8_t> idatData(full.begin() + std::ptrdiff_t(idat + 8),
                                      full.begin() + std::ptrdiff_t(idat + 8 + ((uint32_t(full[idat]) << 24) |
                                                                                (uint32_t(full[idat + 1]) << 16) |
                                                                                (uint32_t(full[idat + 2]) << 8) |
                                                                                uint32_t(full[idat + 3]))));
  // Builds the file's chunks up to the first IDAT, then one IDAT holding Data, then IEND.
  auto withIdat = [&](std::vector<uint8_t> Data) {
    auto out = head;
    for (const auto& c : {Chunk("IDAT", Data, uint32_t(Data.size())), Chunk("IEND", {}, 0)})
      out.insert(out.end(), c.begin(), c.end());
    return out;
  };
  auto badHeader = idatData;
  badHeader[1] = 0x00;  // fails the zlib header check
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
  };
  // idat + 8 ends right after the IDAT type, and idat + 10 after the two zlib header bytes. 0x7801
  // = 30721 = 31 x 991 passes the zlib check; the stored block then promises 256 bytes (LEN 00 01
  // little-endian, NLEN FEFF) and none follow, so no row of 193 bytes ever completes.
  const std::vector<Case> cases = {
      {"cut after the IDAT chunk header", std::vector<uint8_t>(full.begin(), full.begin() + std::ptrdiff_t(idat + 8))},
      {"cut after the zlib header", std::vector<uint8_t>(full.begin(), full.begin() + std::ptrdiff_t(idat + 10))},
      {"IDAT of a zlib and stored-block header only", withIdat({0x78, 0x01, 0x00, 0x00, 0x01, 0xFF, 0xFE})},
      {"corrupt zlib header", withIdat(badHeader)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TIOParamsVals q;
    bool aborted = false;
    auto b = ReadPng(c.data, q, aborted);
    EXPECT_TRUE(aborted);
    // The bitmap is empty and has no alpha channel.
    EXPECT_TRUE(b->IsEmpty());
    EXPECT_FALSE(b->HasAlphaChannel());
  }

  // Cut halfway: the upper rows as ImageMagick reads them, the bitmap kept at its full size.
  const auto expect = MagickPixels(d / "full.png", "RGB");
  ASSERT_EQ(expect.size(), 64u * 64 * 3);
  TIOParamsVals q;
  bool aborted = false;
  // At half the file the read aborts, yet the bitmap keeps all 64 rows. Only the first 20 rows are
  // compared, well inside the half that was read.
  auto b = ReadPng(std::vector<uint8_t>(full.begin(), full.begin() + std::ptrdiff_t(full.size() / 2)), q, aborted);
  EXPECT_TRUE(aborted);
  ASSERT_FALSE(b->IsEmpty());
  ASSERT_EQ(b->Height(), 64);
  const auto rgb = RgbOf(*b);
  EXPECT_TRUE(std::equal(rgb.begin(), rgb.begin() + 20 * 64 * 3, expect.begin()));
}

// Interlaced files give the pixels of the same picture stored plainly, along every row path of the
// reader; a file cut in its last pass shows every row: the rows the pass reached as they are, the others
// as the row above them (which the earlier passes completed), never black stripes.
TEST(Png, InterlacedFilesMatchPlainOnesAndACutOneKeepsItsPasses) {
  if (!HaveTool("convert") || !HavePillow()) GTEST_SKIP() << "ImageMagick or Pillow not installed";
  const ScopedTempDir d;
  // Every row and column differ, so a row shown in another's place is seen.
  ASSERT_EQ(Shell("/usr/bin/python3 -c \"from PIL import Image\nim = Image.new('RGBA', (37, 29))\n"
                  "im.putdata([(x * 6, y * 8, (x * y) % 256, (x * 5 + y * 3) % 256) for y in range(29) for x in range(37)])\n"
                  "im.save('" + (d / "src.png") + "')\""),
            0);
  struct Case {
    const char* what;
    std::string options;
    int depth, colorType;
    bool native;
  };
  const std::vector<Case> cases = {
      {"rgb", "-alpha off -define png:color-type=2", 8, 2, false},
      {"rgba", "-define png:color-type=6", 8, 6, false},
      {"gray 1 bit", "-alpha off -threshold 50% -define png:color-type=0 -define png:bit-depth=1", 1, 0, false},
      {"palette 1 bit", "-alpha off -threshold 50% -define png:color-type=3 -define png:bit-depth=1", 1, 3, false},
      {"gray 16 bits, native", "-alpha off -colorspace gray -depth 16 -define png:color-type=0 -define png:bit-depth=16",
       16, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<TQxBitmap> got[2];
    for (int interlaced = 0; interlaced < 2; ++interlaced) {
      const std::string f = d / (std::to_string(interlaced) + ".png");
      ASSERT_EQ(Shell("convert '" + (d / "src.png") + "' " + c.options + (interlaced ? " -interlace PNG" : "") +
                      " '" + f + "'"),
                0);
      const auto file = ReadFile(f);
      ASSERT_GT(file.size(), 29u);
      // Bytes 24, 25 and 28 of the file are the IHDR bit depth, colour type and interlace method.
      ASSERT_EQ((std::vector<int>{file[24], file[25], file[28]}), (std::vector<int>{c.depth, c.colorType, interlaced}));
      TIOParamsVals q;
      // Only the 16-bit gray case is read in native form, so it stays qx16g.
      q.NativePixelFormat = c.native;
      bool aborted = true;
      got[interlaced] = ReadPng(file, q, aborted);
      ASSERT_FALSE(aborted);
    }
    EXPECT_EQ(got[1]->PixelFormat(), got[0]->PixelFormat());
    EXPECT_EQ(RgbOf(*got[1]), RgbOf(*got[0]));
    EXPECT_EQ(AlphaOf(*got[1]), AlphaOf(*got[0]));
  }

  for (const char* mode : {"RGB", "RGBA"}) {
    SCOPED_TRACE(mode);
    const std::string f = d / "cut.png";
    // Level 0 compression makes the data size track the rows, so nine tenths of the file falls
    // inside the last Adam7 pass.
    ASSERT_EQ(Shell("convert '" + (d / "src.png") + "' " + (mode == std::string("RGB") ? "-alpha off " : "") +
                    "-interlace PNG -define png:compression-level=0 '" + f + "'"),
              0);
    const auto file = ReadFile(f);
    ASSERT_EQ(file[28], 1);
    const auto expect = PillowPixels(f, "RGBA");
    ASSERT_EQ(expect.size(), 37u * 29 * 4);
    // The last pass (the odd rows) is the second half of the data: nine tenths is inside it.
    TIOParamsVals q;
    bool aborted = false;
    auto b = ReadPng(std::vector<uint8_t>(file.begin(), file.begin() + std::ptrdiff_t(file.size() * 9 / 10)), q, aborted);
    EXPECT_TRUE(aborted);
    ASSERT_EQ(b->Width(), 37);
    ASSERT_EQ(b->Height(), 29);
    const auto rgb = RgbOf(*b), alpha = AlphaOf(*b);
    // Tells whether row y of our bitmap equals row from of Pillow's full decoding, alpha included.
    auto rowIs = [&](int32_t y, int32_t from) {
      for (int32_t x = 0; x < 37; ++x) {
        const size_t i = size_t(y) * 37 + x, j = size_t(from) * 37 + x;
        if (rgb[3 * i] != expect[4 * j] || rgb[3 * i + 1] != expect[4 * j + 1] || rgb[3 * i + 2] != expect[4 * j + 2] ||
            alpha[i] != expect[4 * j + 3])
          return false;
      }
      return true;
    };
    int32_t filled = 0;
    for (int32_t y = 0; y < 29; ++y) {
      // The even rows were finished by the earlier passes and must be exact.
      if (y % 2 == 0) {
        EXPECT_TRUE(rowIs(y, y)) << "row " << y;
      } else {
        // An odd row is either its own or a copy of the even row above it.
        EXPECT_TRUE(rowIs(y, y) || rowIs(y, y - 1)) << "row " << y;
        filled += !rowIs(y, y);
      }
    }
    // Row 1 shows the last pass had begun, and row 27, still a copy of row 26, shows it had not
    // ended.
    EXPECT_TRUE(rowIs(1, 1));     // the pass began
    EXPECT_TRUE(rowIs(27, 26));   // and did not end
    EXPECT_GT(filled, 0);
  }
}
