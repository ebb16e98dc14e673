// Every pixel format the PSD writer takes, read back by ImageMagick and by our own reader, colours exact.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/codecs/psd.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/io/params.h"
#include "tests/imaging/io/io_test_util.h"

using namespace qvio;
using PF = TQxPixelFormat;

namespace {
using Bytes = std::vector<uint8_t>;

uint32_t Be32(const Bytes& B, size_t At) {
  return uint32_t(B.at(At)) << 24 | uint32_t(B.at(At + 1)) << 16 | uint32_t(B.at(At + 2)) << 8 | B.at(At + 3);
}

struct Row {
  const char* Name;
  PF Format;
  int32_t Colours = 0;       // palette entries used, for indexed rows
  bool Transparent = false;  // palette entry 1 is the one clear colour
};

constexpr int32_t kW = 37, kH = 9;

std::unique_ptr<TQxBitmap> Picture(const Row& R) {
  if (R.Format != PF::qx8p) {
    auto b = MakeRGB(kW, kH);
    if (R.Format != PF::qx24RGB) b->SetPixelFormat(R.Format);
    return b;
  }
  auto b = std::make_unique<TQxBitmap>(kW, kH, PF::qx8p);
  // Distinct colours in every entry used; the rest of the table stays black.
  for (int32_t i = 0; i < R.Colours; ++i)
    b->SetPaletteColor(i, TQxRGB{uint8_t(i * 37 + 11), uint8_t(255 - i), uint8_t(i * i + 3)});
  // Every entry used at least once (37 x 9 pixels), the last one included.
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) b->Scanline(y)[x] = uint8_t((y * kW + x) * 7 % R.Colours);
  if (R.Transparent)
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) b->GetAlphaChannel()->Scanline(y)[x] = b->Scanline(y)[x] == 1 ? 0 : 255;
  return b;
}

// ImageMagick's reading of Path as raw bytes in Format ("rgb", "cmyk") at Depth, big-endian; empty when refused.
Bytes Magick(const std::string& Path, const char* Format, int Depth) {
  const std::string out = Path + "." + Format;
  if (Shell("convert '" + Path + "[0]' -depth " + std::to_string(Depth) + " -endian MSB " + Format + ":'" + out +
            "'") != 0)
    return {};
  return ReadFile(out);
}

// What the picture holds in ImageMagick's terms: 16-bit samples where the picture has them, ink amounts for
// CMYK (the picture keeps 255 for no ink, as the file does), 8-bit RGB otherwise.
Bytes Expected(TQxBitmap& B, const char** Format, int* Depth) {
  Bytes out;
  *Format = "rgb";
  *Depth = 8;
  if (B.PixelFormat() == PF::qx16g || B.PixelFormat() == PF::qxRGB48) {
    *Format = B.PixelFormat() == PF::qx16g ? "gray" : "rgb";
    *Depth = 16;
    const int32_t n = B.PixelFormat() == PF::qx16g ? 1 : 3;
    for (int32_t y = 0; y < B.Height(); ++y) {
      const auto* p = reinterpret_cast<const uint16_t*>(B.ScanlineToRead(y));
      for (int32_t i = 0; i < B.Width() * n; ++i) out.insert(out.end(), {uint8_t(p[i] >> 8), uint8_t(p[i])});
    }
    return out;
  }
  if (B.PixelFormat() == PF::qxCMYK) {
    *Format = "cmyk";
    for (int32_t y = 0; y < B.Height(); ++y) {
      const uint8_t* p = B.ScanlineToRead(y);
      for (int32_t i = 0; i < B.Width() * 4; ++i) out.push_back(uint8_t(255 - p[i]));
    }
    return out;
  }
  return RgbOf(B);
}

// A copy of an indexed file that states three channels and carries the index plane three times, so that a
// reader which turns down indexed files of fewer channels still shows what palette and indices say.
Bytes WidenedIndexed(const Bytes& F) {
  const uint32_t h = Be32(F, 14);
  size_t at = 26;
  for (int k = 0; k < 3; ++k) at += 4 + Be32(F, at);  // colour data, resources, layer section
  const size_t table = at + 2, rows = table + 2 * size_t(h);
  Bytes w(F.begin(), F.begin() + std::ptrdiff_t(table));
  w[12] = 0;
  w[13] = 3;
  for (int k = 0; k < 3; ++k) w.insert(w.end(), F.begin() + std::ptrdiff_t(table), F.begin() + std::ptrdiff_t(rows));
  for (int k = 0; k < 3; ++k) w.insert(w.end(), F.begin() + std::ptrdiff_t(rows), F.end());
  return w;
}
}  // namespace

TEST(PsdOutside, ImageMagickReadsEveryFormatWeWriteExactly) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick convert is not installed";
  ScopedTempDir d;

  // ImageMagick's own indexed file is the reference for the header of ours; whether it reads that file back
  // tells whether it reads single-channel indexed files at all (some versions turn down every one of them,
  // their own included).
  {
    const std::string hdr = "P6\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n255\n";
    Bytes ppm(hdr.begin(), hdr.end());
    const Bytes rgb = RgbOf(*Picture(Row{"", PF::qx8p, 16}));
    ppm.insert(ppm.end(), rgb.begin(), rgb.end());
    WriteFile(d / "in.ppm", ppm);
  }
  ASSERT_EQ(Shell("convert '" + (d / "in.ppm") + "' -type Palette '" + (d / "ref.psd") + "'"), 0);
  const Bytes ref = ReadFile(d / "ref.psd");
  ASSERT_GE(ref.size(), 30u);
  const bool readsIndexed = !Magick(d / "ref.psd", "rgb", 8).empty();
  if (!readsIndexed)
    std::printf("This ImageMagick turns down its own indexed PSD: indexed rows are read from a widened copy\n");
  // And our reader reads ImageMagick's indexed file with its colours.
  {
    TQxBitmap ours;
    TIOParamsVals p;
    TestProgress pr;
    auto s = StreamOf(ref);
    ReadPsdStream(s.get(), &ours, p, pr.Info, false, nullptr);
    ASSERT_FALSE(pr.Aborting);
    EXPECT_EQ(RgbOf(ours), RgbOf(*Picture(Row{"", PF::qx8p, 16})));
  }

  const Row rows[] = {
      {"indexed 2", PF::qx8p, 2},          {"indexed 16", PF::qx8p, 16},
      {"indexed 256", PF::qx8p, 256},      {"indexed 2, one clear", PF::qx8p, 2, true},
      {"indexed 16, one clear", PF::qx8p, 16, true}, {"indexed 256, one clear", PF::qx8p, 256, true},
      {"bilevel", PF::qx1g},               {"gray 8", PF::qx8g},
      {"gray 16", PF::qx16g},              {"RGB 24", PF::qx24RGB},
      {"RGB 32", PF::qx32RGB},             {"RGB 48", PF::qxRGB48},
      {"CMYK", PF::qxCMYK},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    auto pic = Picture(r);
    TIOParamsVals params;
    TestProgress pr;
    TMemoryStream s;
    WritePsdStream(&s, params, pr.Info, pic.get(), nullptr);
    ASSERT_FALSE(pr.Aborting);
    const Bytes file = BytesOf(s);
    const std::string path = d / "ours.psd";
    if (r.Format == PF::qx8p) {
      // Channels, depth, mode and the length of the colour data as ImageMagick lays them out.
      EXPECT_EQ(Bytes(file.begin() + 12, file.begin() + 14), Bytes(ref.begin() + 12, ref.begin() + 14));
      EXPECT_EQ(Bytes(file.begin() + 22, file.begin() + 30), Bytes(ref.begin() + 22, ref.begin() + 30));
      WriteFile(path, readsIndexed ? file : WidenedIndexed(file));
    } else {
      WriteFile(path, file);
    }
    const char* fmt;
    int depth;
    const Bytes want = Expected(*pic, &fmt, &depth);
    const Bytes seen = Magick(path, fmt, depth);
    EXPECT_FALSE(seen.empty()) << "ImageMagick does not read the file";
    if (!seen.empty()) {
      EXPECT_EQ(seen, want);
    }

    // Our reader: the same pixel format, colours and transparency.
    TQxBitmap back;
    TIOParamsVals p;
    p.NativePixelFormat = true;
    TestProgress pr2;
    auto in = StreamOf(file);
    ReadPsdStream(in.get(), &back, p, pr2.Info, false, nullptr);
    ASSERT_FALSE(pr2.Aborting);
    EXPECT_EQ(back.PixelFormat(), r.Format == PF::qx32RGB ? PF::qx24RGB : r.Format);
    EXPECT_EQ(RgbOf(back), RgbOf(*pic));
    EXPECT_EQ(AlphaOf(back), AlphaOf(*pic));
  }
}
