#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "imaging/codecs/jpeg2000.h"
#include "imaging/codecs/jpeg2000_lib.h"
#include "imaging/foundation/utils.h"
#include "imaging/foundation/view_base.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/quillot_io.h"
#include "tests/imaging/io/io_test_util.h"

using namespace qvio;

namespace {

struct Registered : ::testing::Environment {
  void SetUp() override { QxRegisterJpeg2000Codec(); }
};
const auto* const GEnv = ::testing::AddGlobalTestEnvironment(new Registered);

std::vector<uint8_t> Encode(TQxBitmap& B, TIOParamsVals& P, int32_t Format, bool* Aborted = nullptr) {
  TMemoryStream s;
  TestProgress pr;
  WriteJpeg2000Stream(&s, &B, P, pr.Info, Format);
  if (Aborted)
    *Aborted = pr.Aborting;
  else
    EXPECT_FALSE(pr.Aborting);
  return BytesOf(s);
}

std::unique_ptr<TQxBitmap> Decode(const std::vector<uint8_t>& Data, TIOParamsVals& P, bool& Aborted,
                                  bool ParamsOnly = false) {
  auto s = StreamOf(Data);
  auto b = std::make_unique<TQxBitmap>(3, 2, TQxPixelFormat::qx24RGB);
  TestProgress pr;
  ReadJpeg2000Stream(s.get(), b.get(), P, pr.Info, ParamsOnly);
  Aborted = pr.Aborting;
  return b;
}

// A picture made straight through the library, for layouts our writer never produces.
std::vector<uint8_t> Craft(TQxJ2kColorSpace Space, std::vector<TQxJ2kComponent> Comps,
                           TQxJ2kContainer Container = TQxJ2kContainer::JP2) {
  TQxJ2kImage img;
  img.Width = Comps[0].Width;
  img.Height = Comps[0].Height;
  img.ColorSpace = Space;
  img.Components = std::move(Comps);
  TMemoryStream s;
  EXPECT_TRUE(QxJ2kEncode(s, img, Container, "rate=1"));
  return BytesOf(s);
}

TQxJ2kComponent Plane(int32_t W, int32_t H, int32_t Precision, int32_t Type, int32_t (*Value)(int32_t, int32_t)) {
  TQxJ2kComponent c;
  c.Width = W;
  c.Height = H;
  c.Precision = Precision;
  c.Type = Type;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) c.Samples.push_back(Value(x, y));
  return c;
}

size_t ComponentCount(const std::vector<uint8_t>& Data) {
  auto s = StreamOf(Data);
  TQxJ2kImage img;
  EXPECT_TRUE(QxJ2kDecode(*s, IsJP2Stream(s.get()) ? TQxJ2kContainer::JP2 : TQxJ2kContainer::Codestream, img));
  return img.Components.size();
}

std::vector<uint8_t> GrayOf(TQxBitmap& B) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < B.Height(); ++y) {
    auto* p = reinterpret_cast<const TQxRGB*>(B.Scanline(y));
    for (int32_t x = 0; x < B.Width(); ++x) out.push_back(QxRGBToGray(p[x]));
  }
  return out;
}

std::vector<uint8_t> BitsOf(TQxBitmap& B) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < B.Height(); ++y)
    for (int32_t x = 0; x < B.Width(); ++x) out.push_back(QxGetRowBit(B.Scanline(y), x) ? 1 : 0);
  return out;
}

std::unique_ptr<TQxBitmap> MakeBilevel(int32_t W, int32_t H) {
  auto b = std::make_unique<TQxBitmap>(W, H, TQxPixelFormat::qx1g);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) QxSetRowBit(b->Scanline(y), x, ((x / 3 + y) % 3) == 0);
  return b;
}

// The coder laid out for a stated number of cores while it lives.
struct ForcedThreads {
  explicit ForcedThreads(int32_t N) { QxJ2kSetThreads(N); }
  ~ForcedThreads() { QxJ2kSetThreads(0); }
};

void Put16(std::vector<uint8_t>& V, uint32_t X) {
  V.push_back(uint8_t(X >> 8));
  V.push_back(uint8_t(X));
}
void Put32(std::vector<uint8_t>& V, uint32_t X) {
  Put16(V, X >> 16);
  Put16(V, X);
}

// A code stream of W x H one-pixel tiles of which only the first has a tile-part, in a JP2 file or bare.
// A W x H picture of one-pixel tiles and Comps components of which only tile 0 is present, the main header
// padded by a comment of Pad bytes.
std::vector<uint8_t> OnePixelTiles(uint32_t W, uint32_t H, TQxJ2kContainer Container, uint16_t Comps = 1,
                                   uint16_t Pad = 0) {
  std::vector<uint8_t> cs = {0xFF, 0x4F, 0xFF, 0x51};
  Put16(cs, uint16_t(38 + 3 * Comps)), Put16(cs, 0), Put32(cs, W), Put32(cs, H), Put32(cs, 0), Put32(cs, 0);
  Put32(cs, 1), Put32(cs, 1), Put32(cs, 0), Put32(cs, 0), Put16(cs, Comps);
  for (int i = 0; i < Comps; ++i) cs.insert(cs.end(), {7, 1, 1});
  // No decomposition, 5-3 wavelet; no quantization.
  cs.insert(cs.end(), {0xFF, 0x52, 0, 12, 0, 0, 0, 1, 0, 0, 4, 4, 0, 1});
  cs.insert(cs.end(), {0xFF, 0x5C, 0, 4, 0x40, 0x40});
  if (Pad > 0) {
    cs.insert(cs.end(), {0xFF, 0x64});
    Put16(cs, uint16_t(Pad + 4)), Put16(cs, 1);
    cs.insert(cs.end(), Pad, uint8_t(' '));
  }
  cs.insert(cs.end(), {0xFF, 0x90, 0, 10, 0, 0, 0, 0, 0, 14, 0, 1, 0xFF, 0x93, 0xFF, 0xD9});
  if (Container == TQxJ2kContainer::Codestream) return cs;
  std::vector<uint8_t> f = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  f.insert(f.end(), {0, 0, 0, 20, 'f', 't', 'y', 'p', 'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '});
  f.insert(f.end(), {0, 0, 0, 45, 'j', 'p', '2', 'h', 0, 0, 0, 22, 'i', 'h', 'd', 'r'});
  Put32(f, H), Put32(f, W);
  f.insert(f.end(), {0, 1, 7, 7, 0, 0, 0, 0, 0, 15, 'c', 'o', 'l', 'r', 1, 0, 0, 0, 0, 0, 17});
  Put32(f, uint32_t(8 + cs.size()));
  f.insert(f.end(), {'j', 'p', '2', 'c'});
  f.insert(f.end(), cs.begin(), cs.end());
  return f;
}

bool MagickHasJp2() {
  return HaveTool("convert") && Shell("convert -list format | grep -q 'JP2.*rw'") == 0;
}

}  // namespace

TEST(Jp2Probe, SignaturesAreSoughtAtTheCurrentPositionOnly) {
  const std::vector<uint8_t> jp2 = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A, 0, 0};
  const std::vector<uint8_t> j2k = {0xFF, 0x4F, 0xFF, 0x51, 0, 0x29};
  struct Case {
    std::vector<uint8_t> Data;
    int64_t Pos;
    bool IsJp2, IsJ2k;
  };
  std::vector<uint8_t> shifted = {7, 7, 7};
  shifted.insert(shifted.end(), jp2.begin(), jp2.end());
  const Case cases[] = {
      {jp2, 0, true, false},
      {jp2, 2, false, false},                                       // signature left behind
      {shifted, 3, true, false},                                    // found where the reader stands
      {shifted, 0, false, false},
      {std::vector<uint8_t>(jp2.begin(), jp2.begin() + 11), 0, false, false},  // one byte short
      {j2k, 0, false, true},
      {{0xFF, 0x4F, 0xFF}, 0, false, false},
      {{0xFF, 0x4F, 0xFF, 0x52}, 0, false, false},                  // SOC without SIZ
      {{}, 0, false, false},
  };
  for (const Case& c : cases) {
    auto s = StreamOf(c.Data);
    s->SetPosition(c.Pos);
    EXPECT_EQ(IsJP2Stream(s.get()), c.IsJp2) << c.Data.size() << "@" << c.Pos;
    EXPECT_EQ(s->Position(), c.Pos);
    EXPECT_EQ(IsJ2KStream(s.get()), c.IsJ2k) << c.Data.size() << "@" << c.Pos;
    EXPECT_EQ(s->Position(), c.Pos);
  }
}

TEST(Jp2Tables, YCbCrOffsetsAtTheTellingEntries) {
  QxJ2kInitYCbCrTables();
  const int32_t expect[3][5] = {{0, -179, -227, 91, 44}, {128, 0, 0, 0, 0}, {255, 178, 225, -91, -44}};
  for (const auto& e : expect) {
    EXPECT_EQ(QxJ2kCrToR[e[0]], e[1]) << e[0];
    EXPECT_EQ(QxJ2kCbToB[e[0]], e[2]) << e[0];
    EXPECT_EQ(QxJ2kCrToG[e[0]], e[3]) << e[0];
    EXPECT_EQ(QxJ2kCbToG[e[0]], e[4]) << e[0];
  }
}

TEST(Jp2Write, OptionsTextFromRateAndProgression) {
  struct Case {
    double Rate;
    uint8_t Progression;
    const char* Text;
  } cases[] = {{1.0, 0, "rate=1 prg=lrcp"}, {0.5, 1, "rate=0.5 prg=rlcp"}, {0.125, 5, "rate=0.125"}};
  for (const Case& c : cases) {
    TIOParamsVals p;
    p.J2000Rate = c.Rate;
    p.J2000Progression = c.Progression;
    EXPECT_EQ(QxJ2kOptionsText(p), c.Text);
  }
}

TEST(Jp2Codec, LosslessRoundTripsThroughTheComponentByExtension) {
  const std::string d = TempDir();
  struct Case {
    const char* Ext;
    TQxFileFormatId Id;
  } cases[] = {{".jp2", qxffJP2}, {".j2k", qxffJ2K}, {".jpc", qxffJ2K}, {".j2c", qxffJ2K}};
  for (auto [w, h] : {std::pair{37, 23}, std::pair{1, 1}, std::pair{1, 9}, std::pair{130, 3}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.Ext) + " " + std::to_string(w) + "x" + std::to_string(h));
      auto src = MakeRGB(w, h);
      TQuillotIO io(src.get());
      const std::string f = d + "/rgb" + c.Ext;
      io.SaveToFile(f);
      ASSERT_FALSE(io.Aborting);
      TQxBitmap back;
      TQuillotIO rd(&back);
      rd.LoadFromFile(f);
      ASSERT_FALSE(rd.Aborting);
      EXPECT_EQ(back.PixelFormat(), TQxPixelFormat::qx24RGB);
      EXPECT_EQ(RgbOf(back), RgbOf(*src));
      EXPECT_EQ(rd.Params->FileType, c.Id);
      EXPECT_EQ(rd.Params->SamplesPerPixel, 3);
      EXPECT_EQ(rd.Params->BitsPerSample, 8);
      EXPECT_EQ(rd.Params->DpiX, QxDefaultDpiX);
    }
  }
}

TEST(Jp2Codec, StreamsWithoutANameAreRecognisedByContent) {
  auto src = MakeRGB(12, 5);
  for (auto [fmt, id] : {std::pair{QxJ2kFormatJP2, qxffJP2}, std::pair{QxJ2kFormatJPC, qxffJ2K}}) {
    TIOParamsVals p;
    auto s = StreamOf(Encode(*src, p, fmt));
    TQxBitmap back;
    TQuillotIO rd(&back);
    rd.LoadFromStream(*s);
    ASSERT_FALSE(rd.Aborting) << fmt;
    EXPECT_EQ(rd.Params->FileType, id);
    EXPECT_EQ(RgbOf(back), RgbOf(*src)) << fmt;
  }
}

TEST(Jp2Codec, GrayAndBilevelRoundTrips) {
  const std::string d = TempDir();
  for (const char* ext : {".jp2", ".j2k"}) {
    SCOPED_TRACE(ext);
    // Gray: one component of the picture's gray levels, read back with equal channels.
    auto src = MakeRGB(29, 17);
    TQuillotIO io(src.get());
    io.Params->J2000ColorSpace = 0;
    io.SaveToFile(d + "/gray" + ext);
    ASSERT_FALSE(io.Aborting);
    TQxBitmap back;
    TQuillotIO rd(&back);
    rd.LoadFromFile(d + "/gray" + ext);
    ASSERT_FALSE(rd.Aborting);
    ASSERT_EQ(back.PixelFormat(), TQxPixelFormat::qx24RGB);
    EXPECT_EQ(rd.Params->SamplesPerPixel, 1);
    std::vector<uint8_t> expect;
    for (uint8_t g : GrayOf(*src)) expect.insert(expect.end(), {g, g, g});
    EXPECT_EQ(RgbOf(back), expect);

    // Bilevel: written with one bit per sample, which the caller's parameters are told, and read as qx1g.
    auto bw = MakeBilevel(21, 5);
    TQuillotIO wio(bw.get());
    wio.Params->BitsPerSample = 8;
    wio.Params->J2000ColorSpace = 1;
    wio.SaveToFile(d + "/bw" + ext);
    ASSERT_FALSE(wio.Aborting);
    EXPECT_EQ(wio.Params->BitsPerSample, 1);
    EXPECT_EQ(wio.Params->J2000ColorSpace, 0);
    rd.LoadFromFile(d + "/bw" + ext);
    ASSERT_FALSE(rd.Aborting);
    ASSERT_EQ(back.PixelFormat(), TQxPixelFormat::qx1g);
    EXPECT_EQ(BitsOf(back), BitsOf(*bw));
  }
}

TEST(Jp2Codec, SixteenBitSamplesComeBackAsTheirHighByte) {
  auto src = MakeRGB(19, 7);
  TIOParamsVals p;
  p.BitsPerSample = 16;
  auto bytes = Encode(*src, p, QxJ2kFormatJP2);
  TIOParamsVals q;
  bool aborted = true;
  auto back = Decode(bytes, q, aborted);
  ASSERT_FALSE(aborted);
  EXPECT_EQ(q.BitsPerSample, 16);
  EXPECT_EQ(RgbOf(*back), RgbOf(*src));
}

TEST(Jp2Codec, LossyRateShrinksTheFileWithinTolerance) {
  // One tile, and several with narrow ones at the edges.
  for (auto [w, h] : {std::pair{96, 64}, std::pair{1100, 530}}) {
  SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
  auto src = std::make_unique<TQxBitmap>(w, h, TQxPixelFormat::qx24RGB);
  for (int32_t y = 0; y < h; ++y) {
    auto* p = reinterpret_cast<TQxRGB*>(src->Scanline(y));
    for (int32_t x = 0; x < w; ++x)
      p[x] = QxMakeRGB(uint8_t(x * 2 + y), uint8_t(y * 3), uint8_t(255 - x * 2 + ((x * 5 + y * 3) % 7)));
  }
  for (int32_t fmt : {QxJ2kFormatJP2, QxJ2kFormatJPC}) {
    for (uint8_t order : {0, 1}) {
      TIOParamsVals p;
      p.J2000Rate = 0.1;
      p.J2000Progression = order;
      auto bytes = Encode(*src, p, fmt);
      EXPECT_LE(bytes.size(), size_t(w) * h * 3 / 10 + 200);
      EXPECT_GE(bytes.size(), size_t(w) * h * 3 / 10 * 8 / 10);
      TIOParamsVals q;
      bool aborted = true;
      auto back = Decode(bytes, q, aborted);
      ASSERT_FALSE(aborted);
      auto a = RgbOf(*src), b = RgbOf(*back);
      ASSERT_EQ(a.size(), b.size());
      double sum = 0;
      int worst = 0;
      for (size_t i = 0; i < a.size(); ++i) {
        const int e = std::abs(int(a[i]) - int(b[i]));
        sum += e;
        worst = std::max(worst, e);
      }
      EXPECT_LT(sum / a.size(), 2.0) << fmt << "/" << int(order);
      EXPECT_LT(worst, 24) << fmt << "/" << int(order);
    }
  }
  }
}

TEST(Jp2Codec, ColourSpaceTwoWritesTheSameRgbFile) {
  auto src = MakeRGB(11, 6);
  TIOParamsVals p1, p2;
  p2.J2000ColorSpace = 2;
  EXPECT_EQ(Encode(*src, p1, QxJ2kFormatJP2), Encode(*src, p2, QxJ2kFormatJP2));
}

TEST(Jp2Codec, OnlyRealTransparencyAddsAnOpacityComponentAndItsColoursReadBack) {
  auto src = MakeRGB(13, 9);
  TQxBitmap* a = src->GetAlphaChannel();
  for (int32_t y = 0; y < 9; ++y) std::memset(a->Scanline(y), 255, 13);
  a->Opaque = true;
  TIOParamsVals p;
  EXPECT_EQ(ComponentCount(Encode(*src, p, QxJ2kFormatJP2)), 3u);

  a->Scanline(4)[6] = 10;
  a->Opaque = false;
  for (int32_t fmt : {QxJ2kFormatJP2, QxJ2kFormatJPC}) {
    auto bytes = Encode(*src, p, fmt);
    EXPECT_EQ(ComponentCount(bytes), 4u);
    TIOParamsVals q;
    bool aborted = true;
    auto back = Decode(bytes, q, aborted);
    ASSERT_FALSE(aborted);
    EXPECT_EQ(q.SamplesPerPixel, 3);
    EXPECT_EQ(RgbOf(*back), RgbOf(*src)) << fmt;
    // Only the JP2 container can say which component is the opacity.
    if (fmt == QxJ2kFormatJP2) {
      ASSERT_TRUE(back->HasAlphaChannel());
      EXPECT_EQ(AlphaOf(*back), AlphaOf(*src));
    }
  }
}

TEST(Jp2Read, ComponentLayoutsAndPrecisions) {
  auto ramp = [](int32_t x, int32_t y) { return x + 16 * y; };
  struct Case {
    const char* Name;
    std::vector<uint8_t> Data;
    TQxPixelFormat Format;
    int32_t Bits, Samples;
    std::vector<uint8_t> Expect;  // RgbOf, or BitsOf for qx1g
  };
  std::vector<Case> cases;
  {
    auto bits = [](int32_t x, int32_t y) { return (x + y) & 1; };
    std::vector<uint8_t> e;
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 16; ++x) e.push_back(uint8_t((x + y) & 1));
    cases.push_back({"1-bit gray", Craft(TQxJ2kColorSpace::Gray, {Plane(16, 3, 1, 0, bits)}),
                     TQxPixelFormat::qx1g, 1, 1, e});
  }
  auto grayExpect = [](int32_t (*V)(int32_t, int32_t), int Shift) {
    std::vector<uint8_t> e;
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 16; ++x) {
        const uint8_t g = uint8_t(Shift >= 0 ? V(x, y) >> Shift : V(x, y) << -Shift);
        e.insert(e.end(), {g, g, g});
      }
    return e;
  };
  cases.push_back({"4-bit gray", Craft(TQxJ2kColorSpace::Gray, {Plane(16, 3, 4, 0, [](int32_t x, int32_t) { return x; })}),
                   TQxPixelFormat::qx24RGB, 4, 1, grayExpect([](int32_t x, int32_t) { return x; }, -4)});
  cases.push_back({"8-bit gray", Craft(TQxJ2kColorSpace::Gray, {Plane(16, 3, 8, 0, ramp)}), TQxPixelFormat::qx24RGB, 8,
                   1, grayExpect(ramp, 0)});
  auto wide = [](int32_t x, int32_t y) { return x * 4000 + y * 77; };
  cases.push_back({"16-bit gray", Craft(TQxJ2kColorSpace::Gray, {Plane(16, 3, 16, 0, wide)}), TQxPixelFormat::qx24RGB,
                   16, 1, grayExpect(wide, 8)});
  cases.push_back({"gray and opacity",
                   Craft(TQxJ2kColorSpace::Gray, {Plane(16, 3, 8, 0, ramp), Plane(16, 3, 8, QxJ2kTypeOpacity, ramp)}),
                   TQxPixelFormat::qx24RGB, 8, 1, grayExpect(ramp, 0)});
  cases.push_back({"code stream gray", Craft(TQxJ2kColorSpace::Unknown, {Plane(16, 3, 8, 0, ramp)}, TQxJ2kContainer::Codestream),
                   TQxPixelFormat::qx24RGB, 8, 1, grayExpect(ramp, 0)});
  {
    // Y, Cb, Cr planes through the tables; the far ends of the chroma clamp.
    auto Y = [](int32_t x, int32_t) { return 40 + x * 10; };
    auto Cb = [](int32_t x, int32_t y) { return y == 0 ? 128 : (y == 1 ? 0 : 255); };
    auto Cr = [](int32_t x, int32_t y) { return y == 0 ? 128 : (y == 1 ? 255 : 10); };
    QxJ2kInitYCbCrTables();
    std::vector<uint8_t> e;
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 16; ++x) {
        const int32_t l = Y(x, y), cb = Cb(x, y), cr = Cr(x, y);
        e.push_back(QxClampByte(l + QxJ2kCrToR[cr]));
        e.push_back(QxClampByte(l + QxJ2kCbToG[cb] + QxJ2kCrToG[cr]));
        e.push_back(QxClampByte(l + QxJ2kCbToB[cb]));
      }
    EXPECT_EQ(e[0], 40);  // neutral chroma keeps the luma
    cases.push_back({"YCbCr", Craft(TQxJ2kColorSpace::YCbCr, {Plane(16, 3, 8, 0, Y), Plane(16, 3, 8, 1, Cb), Plane(16, 3, 8, 2, Cr)}),
                     TQxPixelFormat::qx24RGB, 8, 3, e});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TIOParamsVals q;
    bool aborted = true;
    auto back = Decode(c.Data, q, aborted);
    ASSERT_FALSE(aborted);
    EXPECT_EQ(back->PixelFormat(), c.Format);
    EXPECT_EQ(back->Width(), 16);
    EXPECT_EQ(back->Height(), 3);
    EXPECT_EQ(q.BitsPerSample, c.Bits);
    EXPECT_EQ(q.SamplesPerPixel, c.Samples);
    EXPECT_EQ(c.Format == TQxPixelFormat::qx1g ? BitsOf(*back) : RgbOf(*back), c.Expect);
  }
}

// A caller that shows the picture within a size (scale 0, as for JPEG previews) gets the smallest
// resolution level that covers it, and the picture's own size among the facts; others get every pixel.
TEST(Jp2Read, FitDecodesAReducedLevelThatCoversTheSize) {
  struct Case {
    int32_t Scale, FitW, FitH, W, H;
  };
  struct Picture {
    int32_t W, H;
    std::vector<Case> Cases;
  } pictures[] = {
      // One tile.
      {1000, 750, {{0, 100, 80, 125, 94}, {0, 126, 10, 250, 188}, {0, 2000, 2000, 1000, 750}, {1, 100, 80, 1000, 750}}},
      // Tiles across, the last one narrow.
      {2100, 750, {{0, 100, 80, 263, 94}, {0, 126, 10, 132, 47}, {1, 100, 80, 2100, 750}}},
  };
  for (const Picture& pic : pictures) {
    TQxBitmap src(pic.W, pic.H, TQxPixelFormat::qx24RGB);
    for (int32_t y = 0; y < pic.H; ++y)
      for (int32_t x = 0; x < pic.W; ++x) src.SetPixel24(x, y, TQxRGB{uint8_t(x * 250 / pic.W), uint8_t(y / 3), 90});
    TIOParamsVals w;
    const auto data = Encode(src, w, QxJ2kFormatJP2);
    for (const Case& c : pic.Cases) {
      SCOPED_TRACE(std::to_string(pic.W) + " fit " + std::to_string(c.FitW));
      TIOParamsVals p;
      p.JpegScale = c.Scale, p.Width = c.FitW, p.Height = c.FitH;
      bool aborted = false;
      auto b = Decode(data, p, aborted);
      ASSERT_FALSE(aborted);
      EXPECT_EQ(b->Width(), c.W);
      EXPECT_EQ(b->Height(), c.H);
      EXPECT_EQ(p.OriginalWidth, pic.W);
      EXPECT_EQ(p.OriginalHeight, pic.H);
      // The middle of the reduced picture is the middle of the picture.
      const TQxRGB m = b->GetPixelRGB(c.W / 2, c.H / 2);
      EXPECT_NEAR(m.b, 125, 4);
      EXPECT_NEAR(m.g, 125, 4);
      EXPECT_NEAR(m.r, 90, 2);
    }
  }
}

// A few bytes stating thousands of tiles are refused before the library builds its state for every tile, at
// a cost that does not grow with the cores, in both containers and as a preview would read them.
// So are tiles the data could hold whose header costs grow with a great many components.
TEST(Jp2Read, MoreTilesThanTheDataCanHoldAreRefusedCheaply) {
  struct Case {
    uint32_t Side;
    uint16_t Comps, Pad;
  };
  // 64 x 64 tiles need 56 KB, which the padding gives; their 256 components cost the library some 800 MB.
  for (const Case c : {Case{128, 1, 0}, Case{64, 256, 57400}})
  for (auto container : {TQxJ2kContainer::Codestream, TQxJ2kContainer::JP2}) {
    const std::vector<uint8_t> bytes = OnePixelTiles(c.Side, c.Side, container, c.Comps, c.Pad);
    ASSERT_LT(bytes.size(), c.Pad + 2000u);
    for (int32_t cores : {1, 16}) {
      for (bool preview : {false, true}) {
        const std::string what = std::to_string(c.Comps) + " components, " +
                                 (container == TQxJ2kContainer::JP2 ? "JP2" : "code stream") + " on " +
                                 std::to_string(cores) + " cores" + (preview ? " as a preview" : "");
        ExpectPeakGrowthBelow(64, [&] {
          ForcedThreads forced(cores);
          TIOParamsVals p;
          if (preview) p.JpegScale = 0, p.Width = 37, p.Height = 37;
          bool aborted = false;
          Decode(bytes, p, aborted);
          return aborted;
        }, what);
      }
    }
  }
}

// Blank pictures cut into many small tiles are small files with large headers, and still real ones.
TEST(Jp2Outside, BlankPicturesInManySmallTilesDecode) {
  if (!HaveTool("opj_compress") || !HaveTool("opj_decompress") || !HaveTool("convert"))
    GTEST_SKIP() << "OpenJPEG tools or ImageMagick missing";
  struct Case {
    int32_t Side, Channels;
    const char* Options;
  };
  const ScopedTempDir d;
  for (const Case c : {Case{1024, 3, "-t 16,16 -n 1"}, Case{2048, 3, "-t 32,32"}, Case{2048, 3, "-t 16,16 -n 1"},
                       Case{2048, 1, "-t 16,16 -n 1"}}) {
    const std::string what = std::to_string(c.Side) + " px, " + std::to_string(c.Channels) + " channels, " + c.Options;
    std::string pnm = std::string(c.Channels == 3 ? "P6" : "P5") + "\n" + std::to_string(c.Side) + " " +
                      std::to_string(c.Side) + "\n255\n";
    pnm.append(size_t(c.Side) * c.Side * c.Channels, char(255));
    const std::string in = c.Channels == 3 ? "pic.ppm" : "pic.pgm";
    WriteText(d / in, pnm);
    ASSERT_EQ(Shell("cd '" + d.Path + "' && opj_compress -i " + in + " -o pic.j2k " + c.Options +
                    " >/dev/null && opj_decompress -i pic.j2k -o back.ppm >/dev/null"), 0) << what;
    const std::vector<uint8_t> expect = MagickPixels(d / "back.ppm", "RGB");
    ASSERT_EQ(expect.size(), size_t(c.Side) * c.Side * 3) << what;
    const std::vector<uint8_t> bytes = ReadFile(d / "pic.j2k");
    for (int32_t cores : {1, 16}) {
      ForcedThreads forced(cores);
      TIOParamsVals p;
      bool aborted = true;
      auto b = Decode(bytes, p, aborted);
      ASSERT_FALSE(aborted) << what << " on " << cores << " cores";
      EXPECT_EQ(RgbOf(*b), expect) << what << " on " << cores << " cores";
    }
  }
}

// Edge tiles that shrink to no row or column at a reduced level are read as OpenJPEG reads them.
TEST(Jp2Outside, EdgeTilesEmptyAtAReducedLevel) {
  if (!HaveTool("opj_compress") || !HaveTool("opj_decompress") || !HaveTool("convert"))
    GTEST_SKIP() << "OpenJPEG tools or ImageMagick missing";
  const ScopedTempDir d;
  auto src = MakeRGB(302, 302);
  const std::vector<uint8_t> rgb = RgbOf(*src);
  std::string ppm = "P6\n302 302\n255\n";
  ppm.append(rgb.begin(), rgb.end());
  WriteText(d / "pic.ppm", ppm);
  ASSERT_EQ(Shell("cd '" + d.Path + "' && opj_compress -i pic.ppm -o pic.jp2 -t 100,100 && "
                  "opj_decompress -i pic.jp2 -o small.ppm -r 3"), 0);
  const std::vector<uint8_t> expect = MagickPixels(d / "small.ppm", "RGB");
  ASSERT_EQ(expect.size(), size_t(38 * 38 * 3));
  for (int32_t cores : {1, 16}) {
    ForcedThreads forced(cores);
    TIOParamsVals p;
    p.JpegScale = 0, p.Width = 37, p.Height = 37;
    bool aborted = true;
    auto b = Decode(ReadFile(d / "pic.jp2"), p, aborted);
    ASSERT_FALSE(aborted) << cores << " cores";
    ASSERT_EQ(b->Width(), 38);
    ASSERT_EQ(b->Height(), 38);
    EXPECT_EQ(RgbOf(*b), expect) << cores << " cores";
  }
}

// Tiled samples of 8 bits held one byte each read as the same values, signed ones included, as the raw
// samples opj_compress was given, on one band and on several.
TEST(Jp2Outside, NarrowTiledSamplesKeepTheirValuesAndSign) {
  if (!HaveTool("opj_compress")) GTEST_SKIP() << "OpenJPEG tools missing";
  const ScopedTempDir d;
  constexpr int32_t W = 300, H = 200;
  std::string raw;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) raw.push_back(char((x * 7 + y * 13) & 0xFF));
  for (const char* sign : {"s", "u"}) {
    WriteText(d / "pic.raw", raw);
    ASSERT_EQ(Shell("cd '" + d.Path + "' && opj_compress -i pic.raw -o pic.j2k -F 300,200,1,8," + sign +
                    " -t 64,64 >/dev/null"), 0) << sign;
    const std::vector<uint8_t> bytes = ReadFile(d / "pic.j2k");
    for (int32_t cores : {1, 16})
      for (bool narrow : {false, true}) {
        ForcedThreads forced(cores);
        auto s = StreamOf(bytes);
        TQxJ2kImage img;
        ASSERT_TRUE(QxJ2kDecode(*s, TQxJ2kContainer::Codestream, img, INT64_MAX, 0, 0, narrow));
        ASSERT_EQ(img.Components.size(), 1u);
        const TQxJ2kComponent& c = img.Components[0];
        ASSERT_EQ(c.Width, W);
        ASSERT_EQ(c.Height, H);
        EXPECT_EQ(c.External8 != nullptr, narrow);
        std::vector<int32_t> scratch(W), got, expect;
        for (int32_t y = 0; y < H; ++y) {
          const int32_t* r = c.Row(y, scratch.data());
          got.insert(got.end(), r, r + W);
          for (int32_t x = 0; x < W; ++x) {
            const uint8_t v = uint8_t(raw[size_t(y) * W + x]);
            expect.push_back(*sign == 's' ? int32_t(int8_t(v)) : int32_t(v));
          }
        }
        EXPECT_EQ(got, expect) << sign << (narrow ? " narrow" : " wide") << " on " << cores << " cores";
      }
  }
}

TEST(Jp2Read, ParamsOnlyFillsTheParametersAndLeavesTheBitmap) {
  auto src = MakeRGB(40, 30);
  TIOParamsVals p;
  auto bytes = Encode(*src, p, QxJ2kFormatJP2);
  TIOParamsVals q;
  q.SetDpiX(72);
  q.SetColorMap(nullptr, 4);
  bool aborted = true;
  auto back = Decode(bytes, q, aborted, true);
  ASSERT_FALSE(aborted);
  EXPECT_EQ(back->Width(), 3);
  EXPECT_EQ(back->Height(), 2);
  EXPECT_EQ(q.Width, 40);
  EXPECT_EQ(q.Height, 30);
  EXPECT_EQ(q.OriginalWidth, 40);
  EXPECT_EQ(q.OriginalHeight, 30);
  EXPECT_EQ(q.BitsPerSample, 8);
  EXPECT_EQ(q.SamplesPerPixel, 3);
  EXPECT_EQ(q.DpiX, QxDefaultDpiX);
  EXPECT_EQ(q.DpiY, QxDefaultDpiY);
  EXPECT_EQ(q.ColorMapCount, 0);
  EXPECT_EQ(q.ImageCount, 1);
}

namespace {
// A stream that cannot say how long it is, like a decompressing one.
class TSizelessStream : public TStream {
 public:
  explicit TSizelessStream(const std::vector<uint8_t>& Data) : FInner(StreamOf(Data)) {}
  int64_t Read(void* Buffer, int64_t Count) override { return FInner->Read(Buffer, Count); }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return FInner->Seek(Offset, Origin); }
  bool SizeKnown() override { return false; }

 private:
  std::unique_ptr<TMemoryStream> FInner;
};
}  // namespace

TEST(Jp2Read, DecodesWhereTheStreamStandsAndFromSizelessStreams) {
  auto src = MakeRGB(24, 10);
  for (int32_t fmt : {QxJ2kFormatJP2, QxJ2kFormatJPC}) {
    TIOParamsVals p;
    auto bytes = Encode(*src, p, fmt);
    std::vector<uint8_t> framed = {1, 2, 3, 4, 5};
    framed.insert(framed.end(), bytes.begin(), bytes.end());
    framed.insert(framed.end(), {9, 9, 9});  // whatever follows the picture
    auto s = StreamOf(framed);
    s->SetPosition(5);
    TQxBitmap b;
    TIOParamsVals q;
    TestProgress pr;
    ReadJpeg2000Stream(s.get(), &b, q, pr.Info, false);
    ASSERT_FALSE(pr.Aborting) << fmt;
    EXPECT_EQ(RgbOf(b), RgbOf(*src)) << fmt;

    TSizelessStream z(bytes);
    TQxBitmap c;
    TestProgress pz;
    ReadJpeg2000Stream(&z, &c, q, pz.Info, false);
    ASSERT_FALSE(pz.Aborting) << fmt;
    EXPECT_EQ(RgbOf(c), RgbOf(*src)) << fmt;
  }
  // A code-stream box stated longer than the file holds what the file has.
  auto big = MakeRGB(700, 600);
  TIOParamsVals p;
  auto bytes = Encode(*big, p, QxJ2kFormatJP2);
  size_t at = 0;
  while (at + 8 <= bytes.size() && std::memcmp(&bytes[at + 4], "jp2c", 4) != 0)
    at += size_t(bytes[at]) << 24 | size_t(bytes[at + 1]) << 16 | size_t(bytes[at + 2]) << 8 | bytes[at + 3];
  ASSERT_LE(at + 8, bytes.size());
  const uint32_t stated = uint32_t(bytes.size() - at) + 1000;
  for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(stated >> (24 - 8 * i));
  TIOParamsVals q;
  bool aborted = true;
  auto back = Decode(bytes, q, aborted);
  ASSERT_FALSE(aborted);
  EXPECT_EQ(RgbOf(*back), RgbOf(*big));
}

TEST(Jp2Read, ProgressRunsPerRowAndAnAbortStopsTheRows) {
  auto src = MakeRGB(8, 50);
  TIOParamsVals p;
  auto bytes = Encode(*src, p, QxJ2kFormatJP2);
  auto s = StreamOf(bytes);
  TQxBitmap b;
  TestProgress pr;
  std::vector<int32_t> seen;
  pr.Info.OnProgress = [&](TObject*, int32_t per) {
    seen.push_back(per);
    if (seen.size() == 10) pr.Aborting = true;
  };
  ReadJpeg2000Stream(s.get(), &b, p, pr.Info, false);
  EXPECT_TRUE(pr.Aborting);
  ASSERT_EQ(seen.size(), 10u);
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 18);  // row 9 of 50
}

TEST(Jp2Read, BadInputSetsTheAbortFlagAndLeavesTheBitmap) {
  auto src = MakeRGB(33, 21);
  TIOParamsVals p;
  const auto jp2 = Encode(*src, p, QxJ2kFormatJP2);
  const auto j2k = Encode(*src, p, QxJ2kFormatJPC);
  std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
      {"empty", {}},
      {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'}},
      {"signature only", std::vector<uint8_t>(jp2.begin(), jp2.begin() + 12)},
      {"SOC and SIZ only", std::vector<uint8_t>(j2k.begin(), j2k.begin() + 4)},
  };
  for (const auto* full : {&jp2, &j2k})
    for (size_t cut : {full->size() / 8, full->size() / 2, full->size() - 40, full->size() - 2})
      cases.push_back({(full == &jp2 ? "jp2 cut at " : "j2k cut at ") + std::to_string(cut),
                       std::vector<uint8_t>(full->begin(), full->begin() + cut)});
  {
    // A header that promises 50000 x 50000 pixels (and one tile of that size) from a file of a few hundred
    // bytes: refused before anything of that size is allocated.
    std::vector<uint8_t> huge = j2k;
    auto put32 = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) huge[at + i] = uint8_t(v >> (24 - 8 * i));
    };
    // SIZ: marker(2) length(2) Rsiz(2) Xsiz Ysiz XOsiz YOsiz XTsiz YTsiz ...
    put32(8, 50000);
    put32(12, 50000);
    put32(24, 50000);
    put32(28, 50000);
    cases.push_back({"huge", huge});
    // The largest picture of one-pixel tiles: their count does not fit a signed 64-bit number.
    put32(8, 0xFFFFFFFF);
    put32(12, 0xFFFFFFFF);
    put32(24, 1);
    put32(28, 1);
    cases.push_back({"largest, one-pixel tiles", huge});
  }
  for (const auto& [name, data] : cases) {
    TIOParamsVals q;
    bool aborted = false;
    auto back = Decode(data, q, aborted);
    EXPECT_TRUE(aborted) << name;
    EXPECT_EQ(back->Width(), 3) << name;
    EXPECT_EQ(back->Height(), 2) << name;
  }
}

TEST(Jp2Read, DamagedBytesNeverReadOutOfBounds) {
  // Each byte of a small file flipped in turn: the reader either refuses or gives a picture of the
  // promised size. The sanitizer builds watch the memory.
  auto src = MakeRGB(9, 7);
  TIOParamsVals p;
  for (int32_t fmt : {QxJ2kFormatJP2, QxJ2kFormatJPC}) {
    const auto good = Encode(*src, p, fmt);
    for (size_t i = 0; i < good.size(); ++i) {
      auto bad = good;
      bad[i] ^= 0xA5;
      TIOParamsVals q;
      bool aborted = false;
      auto back = Decode(bad, q, aborted);
      if (!aborted) {
        EXPECT_EQ(back->Width(), q.Width) << i;
        EXPECT_EQ(back->Height(), q.Height) << i;
      }
    }
  }
}

namespace {
class TFullDiskStream : public TMemoryStream {
 public:
  int64_t Write(const void*, int64_t) override { return 0; }
};
}  // namespace

TEST(Jp2Write, WhatCannotBeWrittenIsReportedAndLeavesNothing) {
  auto rgb = MakeRGB(6, 4);
  TQxBitmap empty;
  TQxBitmap gray8(6, 4, TQxPixelFormat::qx8g);
  struct Case {
    const char* Name;
    TQxBitmap* Bitmap;
    uint8_t ColorSpace;
    int32_t Format;
  } cases[] = {
      {"unknown colour model", rgb.get(), 7, QxJ2kFormatJP2},
      {"unknown format code", rgb.get(), 1, 2},
      {"empty bitmap", &empty, 1, QxJ2kFormatJP2},
      {"pixel format left unconverted", &gray8, 1, QxJ2kFormatJPC},
  };
  for (const Case& c : cases) {
    TIOParamsVals p;
    p.J2000ColorSpace = c.ColorSpace;
    bool aborted = false;
    auto bytes = Encode(*c.Bitmap, p, c.Format, &aborted);
    EXPECT_TRUE(aborted) << c.Name;
    EXPECT_TRUE(bytes.empty()) << c.Name;
  }
  TFullDiskStream full;
  TIOParamsVals p;
  TestProgress pr;
  WriteJpeg2000Stream(&full, rgb.get(), p, pr.Info, QxJ2kFormatJP2);
  EXPECT_TRUE(pr.Aborting);
}

// Progress follows the tiles being coded, up to the last row. After an abort the rows not yet handed to the
// coder are coded as 0: the first band of tiles is whole, the last one blank, on a machine of any size. An
// abort raised before the writing began leaves every band after the first blank.
TEST(Jp2Write, ProgressRunsToTheLastRowAndAnAbortBlanksTheRowsAfterIt) {
  // More bands than the coder keeps in hand on 16 cores.
  const int32_t W = 8, H = QxJ2kTileSize * 70 + 3;
  auto src = MakeRGB(W, H);
  const std::vector<uint8_t> a = RgbOf(*src);
  const size_t band = size_t(QxJ2kTileSize) * W * 3;
  for (int32_t cores : {1, 2, 16}) {
    SCOPED_TRACE(std::to_string(cores) + " cores");
    ForcedThreads forced(cores);
    TIOParamsVals p;
    {
      TMemoryStream s;
      TestProgress pr;
      std::vector<int32_t> seen;
      pr.Info.OnProgress = [&](TObject*, int32_t per) { seen.push_back(per); };
      WriteJpeg2000Stream(&s, src.get(), p, pr.Info, QxJ2kFormatJP2);
      ASSERT_FALSE(pr.Aborting);
      ASSERT_EQ(seen.size(), size_t(H));
      EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
      EXPECT_EQ(seen.back(), 99);
    }
    for (bool early : {false, true}) {
      TMemoryStream s;
      TestProgress pr;
      pr.Aborting = early;
      pr.Info.OnProgress = [&](TObject*, int32_t) { pr.Aborting = true; };
      WriteJpeg2000Stream(&s, src.get(), p, pr.Info, QxJ2kFormatJP2);
      TIOParamsVals q;
      bool aborted = true;
      auto back = Decode(BytesOf(s), q, aborted);
      ASSERT_FALSE(aborted);
      const std::vector<uint8_t> b = RgbOf(*back);
      ASSERT_EQ(a.size(), b.size());
      EXPECT_TRUE(std::equal(a.begin(), a.begin() + band, b.begin())) << early;
      const auto blank = early ? b.begin() + band : b.end() - band;
      EXPECT_TRUE(std::all_of(blank, b.end(), [](uint8_t v) { return v == 0; })) << early;
    }
  }
}

// Pictures larger than a tile, with narrow tiles at the right and bottom edges, read back exactly by
// OpenJPEG's own decoder, by ImageMagick and by us, in both containers, with and without opacity; and tiled
// pictures of other writers read back exactly by us.
TEST(Jp2Outside, TiledPicturesReadBackExactlyEverywhere) {
  if (!HaveTool("opj_decompress") || !MagickHasJp2()) GTEST_SKIP() << "OpenJPEG tools or ImageMagick missing";
  const ScopedTempDir d;
  struct Case {
    int32_t W, H;
    bool Alpha;
    int32_t Format;
    const char* Tiles;
  } cases[] = {{2100, 1030, false, QxJ2kFormatJP2, "tw=5, th=3"},
               {2100, 1030, true, QxJ2kFormatJP2, "tw=5, th=3"},
               {1025, 2, false, QxJ2kFormatJPC, "tw=3, th=1"},
               {7, 3000, true, QxJ2kFormatJPC, "tw=1, th=6"}};
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.W) + "x" + std::to_string(c.H) + (c.Alpha ? "a" : "");
    SCOPED_TRACE(name);
    auto src = MakeRGB(c.W, c.H);
    if (c.Alpha) {
      src->GetAlphaChannel()->Opaque = false;
      for (int32_t y = 0; y < c.H; ++y)
        for (int32_t x = 0; x < c.W; ++x) src->GetAlphaChannel()->Scanline(y)[x] = uint8_t(x * 3 + y);
    }
    TIOParamsVals p;
    const std::string f = d.Path + "/" + name + (c.Format == QxJ2kFormatJP2 ? ".jp2" : ".j2k");
    WriteFile(f, Encode(*src, p, c.Format));
    ASSERT_EQ(Shell("opj_dump -i '" + f + "' | grep -q '" + c.Tiles + "'"), 0);
    ASSERT_EQ(Shell("opj_decompress -i '" + f + "' -o '" + f + ".png'"), 0);
    std::vector<uint8_t> expect = RgbOf(*src);
    if (c.Alpha) {
      EXPECT_EQ(RgbaMismatches(*src, MagickPixels(f + ".png", "RGBA")), 0);
    } else {
      EXPECT_EQ(MagickPixels(f + ".png", "RGB"), expect);
      EXPECT_EQ(MagickPixels(f, "RGB"), expect);
    }
    TQxBitmap back;
    TQuillotIO rd(&back);
    rd.LoadFromFile(f);
    ASSERT_FALSE(rd.Aborting);
    EXPECT_EQ(RgbOf(back), expect);
  }
  // More than 8 bits a sample: our reading gives the high byte, which is the byte that was written.
  auto src = MakeRGB(1500, 600);
  TIOParamsVals p;
  p.BitsPerSample = 12;
  WriteFile(d.Path + "/deep.jp2", Encode(*src, p, QxJ2kFormatJP2));
  TQxBitmap back;
  TQuillotIO rd(&back);
  rd.LoadFromFile(d.Path + "/deep.jp2");
  ASSERT_FALSE(rd.Aborting);
  EXPECT_EQ(rd.Params->BitsPerSample, 12);
  EXPECT_EQ(RgbOf(back), RgbOf(*src));

  // libvips codes its own tiles; they read back exactly too.
  if (!HaveTool("vips")) GTEST_SKIP() << "libvips missing";
  auto pic = MakeRGB(1300, 1100);
  const std::vector<uint8_t> rgb = RgbOf(*pic);
  std::string ppm = "P6\n1300 1100\n255\n";
  ppm.append(rgb.begin(), rgb.end());
  WriteText(d.Path + "/pic.ppm", ppm);
  ASSERT_EQ(Shell("cd '" + d.Path + "' && vips jp2ksave pic.ppm vips.jp2 --lossless && vips jp2ksave pic.ppm vips.j2k --lossless"), 0);
  for (const char* f : {"/vips.jp2", "/vips.j2k"}) {
    rd.LoadFromFile(d.Path + f);
    ASSERT_FALSE(rd.Aborting) << f;
    EXPECT_EQ(RgbOf(back), rgb) << f;
  }
}

TEST(Jp2Outside, ImageMagickReadsOurFiles) {
  if (!MagickHasJp2()) GTEST_SKIP() << "ImageMagick with JPEG 2000 is not installed";
  const std::string d = TempDir();
  auto src = MakeRGB(31, 17);
  for (int32_t fmt : {QxJ2kFormatJP2, QxJ2kFormatJPC}) {
    TIOParamsVals p;
    const std::string f = d + (fmt == QxJ2kFormatJP2 ? "/ours.jp2" : "/ours.j2k");
    WriteFile(f, Encode(*src, p, fmt));
    EXPECT_EQ(MagickPixels(f, "RGB"), RgbOf(*src)) << f;
  }
  // Gray, read as gray levels.
  TIOParamsVals g;
  g.J2000ColorSpace = 0;
  WriteFile(d + "/gray.jp2", Encode(*src, g, QxJ2kFormatJP2));
  std::vector<uint8_t> expect;
  for (uint8_t v : GrayOf(*src)) expect.insert(expect.end(), {v, v, v});
  EXPECT_EQ(MagickPixels(d + "/gray.jp2", "RGB"), expect);
}

TEST(Jp2Outside, WeReadImageMagickFiles) {
  if (!MagickHasJp2()) GTEST_SKIP() << "ImageMagick with JPEG 2000 is not installed";
  const std::string d = TempDir();
  auto src = MakeRGB(27, 14);
  auto rgb = RgbOf(*src);
  std::string ppm = "P6\n27 14\n255\n";
  ppm.append(rgb.begin(), rgb.end());
  WriteText(d + "/src.ppm", ppm);
  std::string pgm = "P5\n27 14\n255\n";
  for (uint8_t v : GrayOf(*src)) pgm.push_back(char(v));
  WriteText(d + "/src.pgm", pgm);
  for (const char* ext : {"jp2", "j2k"}) {
    SCOPED_TRACE(ext);
    const std::string f = d + "/magick." + ext, fg = d + "/magick_gray." + ext;
    ASSERT_EQ(Shell("convert '" + d + "/src.ppm' -quality 0 '" + f + "'"), 0);
    ASSERT_EQ(Shell("convert '" + d + "/src.pgm' -quality 0 '" + fg + "'"), 0);
    TQxBitmap back;
    TQuillotIO rd(&back);
    rd.LoadFromFile(f);
    ASSERT_FALSE(rd.Aborting);
    EXPECT_EQ(RgbOf(back), MagickPixels(f, "RGB"));
    EXPECT_EQ(RgbOf(back), rgb);
    rd.LoadFromFile(fg);
    ASSERT_FALSE(rd.Aborting);
    EXPECT_EQ(RgbOf(back), MagickPixels(fg, "RGB"));
  }
}

// opj_compress writes an RGBA picture as four components with a channel definition box marking the fourth as
// opacity: it becomes the alpha channel.
TEST(Jp2Outside, OpacityComponentOfOpjCompressIsTheAlphaChannel) {
  if (!HaveTool("opj_compress") || !HaveTool("convert")) GTEST_SKIP() << "OpenJPEG tools or ImageMagick missing";
  const std::string d = TempDir();
  ASSERT_EQ(Shell("cd '" + d + "' && convert -size 48x40 gradient:'#ff0000ff'-'#0030c020' -swirl 50 -depth 8 "
                  "rgba.png && opj_compress -i rgba.png -o rgba.jp2 && opj_decompress -i rgba.jp2 -o back.png"),
            0);
  const std::vector<uint8_t> file = ReadFile(d + "/rgba.jp2");
  ASSERT_NE(std::search(file.begin(), file.end(), std::begin("cdef"), std::begin("cdef") + 4), file.end());
  // OpenJPEG's own decoder is the reference.
  const std::vector<uint8_t> expect = MagickPixels(d + "/back.png", "RGBA");
  TQxBitmap back;
  TQuillotIO rd(&back);
  rd.LoadFromFile(d + "/rgba.jp2");
  ASSERT_FALSE(rd.Aborting);
  ASSERT_TRUE(back.HasAlphaChannel());
  EXPECT_EQ(RgbaMismatches(back, expect), 0);
}

// A bare code stream has no channel definition: the component after the colour ones is still the opacity,
// as OpenJPEG's own decoder takes it.
TEST(Jp2Outside, CodeStreamsOfColourAndOpacityKeepTheirAlpha) {
  if (!HaveTool("opj_compress") || !HaveTool("convert")) GTEST_SKIP() << "OpenJPEG tools or ImageMagick missing";
  const ScopedTempDir d;
  ASSERT_EQ(Shell("cd '" + d.Path + "' && convert -size 48x40 gradient:'#ff0000ff'-'#0030c020' -swirl 50 -depth 8 "
                  "rgba.png && convert rgba.png -colorspace gray -type GrayscaleAlpha graya.png"),
            0);
  for (const char* name : {"rgba", "graya"}) {
    SCOPED_TRACE(name);
    const std::string n = name;
    ASSERT_EQ(Shell("cd '" + d.Path + "' && opj_compress -i " + n + ".png -o " + n + ".j2k && opj_decompress -i " +
                    n + ".j2k -o " + n + "_back.png"),
              0);
    const std::vector<uint8_t> expect = MagickPixels(d / (n + "_back.png"), "RGBA");
    ASSERT_EQ(expect.size(), 48u * 40 * 4);
    TQxBitmap back;
    TQuillotIO rd(&back);
    rd.LoadFromFile(d / (n + ".j2k"));
    ASSERT_FALSE(rd.Aborting);
    ASSERT_TRUE(back.HasAlphaChannel());
    EXPECT_EQ(RgbaMismatches(back, expect), 0);
  }
}

namespace {

struct PgxPlane {
  bool Signed = false;
  int32_t Precision = 0, Width = 0, Height = 0;
  std::vector<int32_t> Samples;
};

// A component as opj_decompress writes it to PGX: a text header of byte order, sign, depth and size, then
// the samples in the fewest whole bytes the depth needs.
bool ReadPgx(const std::string& Path, PgxPlane& P) {
  const std::vector<uint8_t> f = ReadFile(Path);
  const auto nl = std::find(f.begin(), f.end(), uint8_t('\n'));
  if (nl == f.end()) return false;
  std::istringstream head(std::string(f.begin(), nl));
  std::string magic, order, sign;
  head >> magic >> order >> sign >> P.Precision >> P.Width >> P.Height;
  if (!head || magic != "PG" || (order != "ML" && order != "LM") || (sign != "+" && sign != "-")) return false;
  P.Signed = sign == "-";
  const size_t bytes = P.Precision <= 8 ? 1 : P.Precision <= 16 ? 2 : 4;
  const size_t at = size_t(nl - f.begin()) + 1, count = size_t(P.Width) * size_t(P.Height);
  if (f.size() - at != count * bytes) return false;
  for (size_t i = 0; i < count; ++i) {
    uint32_t v = 0;
    for (size_t b = 0; b < bytes; ++b) {
      const size_t k = order == "ML" ? b : bytes - 1 - b;
      v = v << 8 | f[at + i * bytes + k];
    }
    const int shift = 32 - int(bytes) * 8;
    P.Samples.push_back(P.Signed ? int32_t(v << shift) >> shift : int32_t(v));
  }
  return true;
}

}  // namespace

// Components of unequal depth and sign are coded losslessly: what our reader (whole and tile by tile) and
// OpenJPEG's own decoder give back is what was coded, sample for sample. The colour transform between the
// first three components joins only components of one depth and sign. Without OpenJPEG's tools only our
// own reading is checked.
TEST(Jp2Outside, ComponentsOfMixedDepthAndSignReadBackExactly) {
  const bool outside = HaveTool("opj_decompress") && HaveTool("opj_dump");
  if (!outside) std::fprintf(stderr, "OpenJPEG tools missing: their reading is not checked\n");
  const ScopedTempDir d;
  struct Comp {
    int32_t Precision;
    bool Signed;
    int32_t Type;
  };
  const int32_t A = QxJ2kTypeOpacity;
  struct Case {
    const char* Name;
    TQxJ2kColorSpace Space;
    std::vector<Comp> Comps;
    bool Transform;  // whether the first three are coded through the colour transform
  } cases[] = {
      {"3,12,1", TQxJ2kColorSpace::RGB, {{3, false, 0}, {12, false, 1}, {1, false, 2}}, false},
      {"16,8,8", TQxJ2kColorSpace::RGB, {{16, false, 0}, {8, false, 1}, {8, false, 2}}, false},
      {"8,8,8 signed", TQxJ2kColorSpace::RGB, {{8, true, 0}, {8, true, 1}, {8, true, 2}}, true},
      {"12 signed,12,12 signed", TQxJ2kColorSpace::RGB, {{12, true, 0}, {12, false, 1}, {12, true, 2}}, false},
      {"10,10,10 + 1-bit opacity", TQxJ2kColorSpace::RGB,
       {{10, false, 0}, {10, false, 1}, {10, false, 2}, {1, false, A}}, true},
      {"5,6,5 + 16 signed opacity", TQxJ2kColorSpace::RGB,
       {{5, false, 0}, {6, false, 1}, {5, false, 2}, {16, true, A}}, false},
      {"gray 7 signed + opacity 2", TQxJ2kColorSpace::Gray, {{7, true, 0}, {2, false, A}}, false},
  };
  // A small picture is decoded whole; one wider than a tile is coded tile by tile on every core and decoded so.
  const int32_t sizes[][2] = {{37, 21}, {QxJ2kTileSize + 70, 24}};
  for (const Case& c : cases)
    for (const auto& size : sizes)
      for (TQxJ2kContainer container : {TQxJ2kContainer::JP2, TQxJ2kContainer::Codestream}) {
        const int32_t W = size[0], H = size[1];
        const bool jp2 = container == TQxJ2kContainer::JP2;
        const std::string name = std::string(c.Name) + " " + std::to_string(W) + "x" + std::to_string(H) +
                                 (jp2 ? " jp2" : " j2k");
        SCOPED_TRACE(name);
        TQxJ2kImage img;
        img.Width = W, img.Height = H, img.ColorSpace = c.Space;
        for (size_t i = 0; i < c.Comps.size(); ++i) {
          const Comp& k = c.Comps[i];
          TQxJ2kComponent p;
          p.Width = W, p.Height = H, p.Precision = k.Precision, p.Signed = k.Signed, p.Type = k.Type;
          const uint32_t range = 1u << k.Precision;
          // Values over the whole depth, its two ends included, in an order no transform predicts.
          for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
              const uint32_t v = (uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u ^ uint32_t(i) * 97u) % range;
              p.Samples.push_back(k.Signed ? int32_t(v) - int32_t(range / 2) : int32_t(v));
            }
          p.Samples[0] = k.Signed ? -int32_t(range / 2) : 0;
          p.Samples[1] = k.Signed ? int32_t(range / 2) - 1 : int32_t(range - 1);
          img.Components.push_back(std::move(p));
        }
        TMemoryStream s;
        ASSERT_TRUE(QxJ2kEncode(s, img, container, "rate=1"));
        const std::vector<uint8_t> bytes = BytesOf(s);

        for (bool narrow : {false, true}) {
          auto in = StreamOf(bytes);
          TQxJ2kImage back;
          ASSERT_TRUE(QxJ2kDecode(*in, container, back, INT64_MAX, 0, 0, narrow));
          ASSERT_EQ(back.Components.size(), img.Components.size());
          for (size_t i = 0; i < img.Components.size(); ++i) {
            const TQxJ2kComponent& e = img.Components[i];
            const TQxJ2kComponent& g = back.Components[i];
            EXPECT_EQ(g.Precision, e.Precision) << i;
            EXPECT_EQ(g.Signed, e.Signed) << i;
            ASSERT_EQ(g.Width, W);
            ASSERT_EQ(g.Height, H);
            std::vector<int32_t> scratch(static_cast<size_t>(W)), got;
            for (int32_t y = 0; y < H; ++y) {
              const int32_t* r = g.Row(y, scratch.data());
              got.insert(got.end(), r, r + W);
            }
            EXPECT_EQ(got, e.Samples) << "component " << i << (narrow ? " narrow" : "");
          }
        }

        if (!outside) continue;
        const std::string f = d / (jp2 ? "pic.jp2" : "pic.j2k");
        WriteFile(f, bytes);
        EXPECT_EQ(Shell("opj_dump -i '" + f + "' | grep -q 'mct=1'") == 0, c.Transform);
        ASSERT_EQ(Shell("cd '" + d.Path + "' && rm -f out*.pgx && opj_decompress -i '" + f + "' -o out.pgx"), 0);
        for (size_t i = 0; i < img.Components.size(); ++i) {
          PgxPlane p;
          ASSERT_TRUE(ReadPgx(d / ("out_" + std::to_string(i) + ".pgx"), p)) << i;
          EXPECT_EQ(p.Precision, img.Components[i].Precision) << i;
          EXPECT_EQ(p.Signed, img.Components[i].Signed) << i;
          ASSERT_EQ(p.Width, W);
          ASSERT_EQ(p.Height, H);
          EXPECT_EQ(p.Samples, img.Components[i].Samples) << "component " << i;
        }
      }

  // Components of other sizes than the picture's are not taken: nothing is written.
  TQxJ2kImage sub;
  sub.Width = 8, sub.Height = 6, sub.ColorSpace = TQxJ2kColorSpace::YCbCr;
  sub.Components = {Plane(8, 6, 8, 0, [](int32_t x, int32_t) { return x; }),
                    Plane(4, 3, 8, 1, [](int32_t x, int32_t) { return x; }),
                    Plane(4, 3, 8, 2, [](int32_t x, int32_t) { return x; })};
  TMemoryStream s;
  EXPECT_FALSE(QxJ2kEncode(s, sub, TQxJ2kContainer::JP2, "rate=1"));
  EXPECT_EQ(s.Size(), 0);
}

// A size limit is a fraction of the picture's true uncompressed size, whatever the depth of each component:
// the file stays within it and, where the coder can aim at it, does not fall far below. OpenJPEG's decoder
// reads back what ours does, and the components keep their picture. A limited size goes where it lowers the
// squared error most, counted in sample steps, so a one-bit component beside 16-bit ones gets nothing
// until they are near lossless (Lost). The coder cannot aim above as many bits a pixel as the components
// would take at the first one's depth (Reach false): the file is held below the limit then.
TEST(Jp2Write, SizeLimitOfComponentsOfMixedDepthIsAFractionOfTheirTrueSize) {
  const bool outside = HaveTool("opj_decompress");
  if (!outside) std::fprintf(stderr, "opj_decompress missing: OpenJPEG's own reading is not checked\n");
  const ScopedTempDir d;
  struct Case {
    std::vector<int32_t> Depths;  // a negative depth is a signed component
    double Rate;
    int32_t Width, Height;
    bool Reach;
    uint32_t Lost;  // components (a bit each) whose samples are not held
  } cases[] = {
      {{16, 16, 1}, 0.15, 96, 64, true, 4},   {{16, 16, 1}, 0.05, 96, 64, true, 4},
      {{1, 16, 16}, 0.08, 96, 64, true, 1},   {{4, 12, 12}, 0.2, 96, 64, true, 0},
      {{8, 12, 4}, 0.2, 96, 64, true, 0},     {{12, -8, 3, 1}, 0.2, 96, 64, true, 0},
      {{8, 8, 8, 16}, 0.3, 96, 64, true, 0},  {{16, 16, 1}, 0.15, 600, 80, true, 4},
      {{1, 16, 16}, 0.25, 96, 64, false, 1},
  };
  for (const Case& c : cases) {
    std::string name;
    for (int32_t depth : c.Depths) name += std::to_string(depth) + " ";
    name += "at " + std::to_string(c.Rate) + ", " + std::to_string(c.Width) + "x" + std::to_string(c.Height);
    SCOPED_TRACE(name);
    const int32_t W = c.Width, H = c.Height;
    TQxJ2kImage img;
    img.Width = W, img.Height = H, img.ColorSpace = TQxJ2kColorSpace::RGB;
    double bits = 0;
    for (size_t i = 0; i < c.Depths.size(); ++i) {
      TQxJ2kComponent p;
      p.Width = W, p.Height = H, p.Precision = std::abs(c.Depths[i]), p.Signed = c.Depths[i] < 0;
      p.Type = i == 3 ? QxJ2kTypeOpacity : int32_t(i);
      const int32_t top = (1 << p.Precision) - 1, low = p.Signed ? -(1 << (p.Precision - 1)) : 0;
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
          // Broad blocks at one bit, smooth waves running each its own way above.
          const double t = p.Precision == 1 ? double((x / 12 + y / 8 + int32_t(i)) & 1)
                                           : 0.5 + 0.5 * std::sin(x * 0.05 * double(i + 1) + y * 0.07);
          p.Samples.push_back(low + int32_t(std::lround(t * top)));
        }
      bits += double(p.Precision) * W * H;
      img.Components.push_back(std::move(p));
    }
    TMemoryStream s;
    ASSERT_TRUE(QxJ2kEncode(s, img, TQxJ2kContainer::JP2, "rate=" + std::to_string(c.Rate)));
    // The library leaves a few bytes of the container and the end marker out of its count.
    const double asked = c.Rate * bits / 8, size = double(s.Size());
    EXPECT_LE(size, asked + 32);
    if (c.Reach) {
      EXPECT_GE(size, asked * 0.8);
    }
    const std::vector<uint8_t> bytes = BytesOf(s);

    auto in = StreamOf(bytes);
    TQxJ2kImage back;
    ASSERT_TRUE(QxJ2kDecode(*in, TQxJ2kContainer::JP2, back));
    ASSERT_EQ(back.Components.size(), img.Components.size());
    const std::string f = d / "limited.jp2";
    WriteFile(f, bytes);
    if (outside) {
      ASSERT_EQ(Shell("cd '" + d.Path + "' && rm -f out*.pgx && opj_decompress -i '" + f + "' -o out.pgx"), 0);
    }
    for (size_t i = 0; i < img.Components.size(); ++i) {
      const TQxJ2kComponent& e = img.Components[i];
      const TQxJ2kComponent& g = back.Components[i];
      ASSERT_EQ(g.Precision, e.Precision);
      ASSERT_EQ(g.Signed, e.Signed);
      const std::vector<int32_t> got(g.Data(), g.Data() + e.Samples.size());
      if (outside) {
        PgxPlane p;
        ASSERT_TRUE(ReadPgx(d / ("out_" + std::to_string(i) + ".pgx"), p)) << i;
        EXPECT_EQ(p.Samples, got) << "component " << i;
      }
      if (c.Lost >> i & 1) continue;
      double sum = 0;
      for (size_t k = 0; k < got.size(); ++k) sum += std::abs(got[k] - e.Samples[k]);
      EXPECT_LT(sum / double(got.size()) / double((1 << e.Precision) - 1), 0.03) << "component " << i;
    }
  }
}

// A sample its component cannot hold is refused, not clipped or wrapped into another value: a whole picture
// before anything is coded, a picture in bands at the band that holds it, and nothing is written either way.
TEST(Jp2Write, SamplesOutsideTheirComponentsRangeAreRefused) {
  struct Case {
    const char* Name;
    int32_t Precision;
    bool Signed;
    int32_t Value;
    bool Fits;
  } cases[] = {
      {"signed given its unsigned range", 8, true, 200, false},
      {"signed 5-bit -1 given as its own bits", 5, true, 0x1F, false},
      {"signed 12-bit -1 given as its own bits", 12, true, 0xFFF, false},
      {"signed 7-bit below its range", 7, true, -65, false},
      {"unsigned 3-bit past its depth", 3, false, 8, false},
      {"unsigned 8-bit past its depth", 8, false, 256, false},
      {"unsigned 16-bit past its depth", 16, false, 65536, false},
      {"unsigned negative", 10, false, -1, false},
      {"signed 5-bit at its low end", 5, true, -16, true},
      {"signed 12-bit -1", 12, true, -1, true},
      {"unsigned 3-bit at its top", 3, false, 7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const int32_t W = 20, H = 10;
    TQxJ2kImage img;
    img.Width = W, img.Height = H, img.ColorSpace = TQxJ2kColorSpace::Gray;
    img.Components = {Plane(W, H, c.Precision, 0, [](int32_t x, int32_t y) { return (x + y) & 1; })};
    img.Components[0].Signed = c.Signed;
    img.Components[0].Samples[size_t(W) * H - 1] = c.Value;
    TMemoryStream s;
    EXPECT_EQ(QxJ2kEncode(s, img, TQxJ2kContainer::Codestream, "rate=1"), c.Fits);
    if (!c.Fits) {
      EXPECT_EQ(s.Size(), 0);
      continue;
    }
    auto in = StreamOf(BytesOf(s));
    TQxJ2kImage back;
    ASSERT_TRUE(QxJ2kDecode(*in, TQxJ2kContainer::Codestream, back));
    EXPECT_EQ(back.Components[0].Data()[size_t(W) * H - 1], c.Value);
  }

  // In bands, signed samples come sign-extended to the byte or word. The odd sample lies in the last band of
  // a picture coded in one piece, tile by tile at once (lossless) and tile by tile in turn (limited size).
  struct BandCase {
    const char* Name;
    int32_t Precision;
    bool Signed;
    uint16_t Bits;  // as handed over
    int32_t Value;  // as read back, when it fits
    bool Fits;
  } bandCases[] = {
      {"signed 5-bit -1 sign-extended", 5, true, 0xFF, -1, true},
      {"signed 5-bit -1 as its own bits", 5, true, 0x1F, 0, false},
      {"signed 5-bit past its top", 5, true, 0x10, 0, false},
      {"signed 12-bit -2048 sign-extended", 12, true, 0xF800, -2048, true},
      {"signed 12-bit -1 as its own bits", 12, true, 0x0FFF, 0, false},
      {"unsigned 5-bit past its depth", 5, false, 0x20, 0, false},
      {"unsigned 12-bit past its depth", 12, false, 0x1000, 0, false},
      {"unsigned 12-bit at its top", 12, false, 0x0FFF, 4095, true},
  };
  const struct {
    int32_t W, H;
    const char* Options;
  } shapes[] = {{20, 10, "rate=1"}, {30, QxJ2kTileSize + 40, "rate=1"}, {30, QxJ2kTileSize + 40, "rate=0.5"}};
  for (const BandCase& c : bandCases)
    for (const auto& shape : shapes) {
      const int32_t W = shape.W, H = shape.H;
      const char* const options = shape.Options;
      SCOPED_TRACE(std::string(c.Name) + " " + std::to_string(W) + "x" + std::to_string(H) + " " + options);
      TQxJ2kEncodeSource src;
      src.Width = W, src.Height = H, src.ColorSpace = TQxJ2kColorSpace::Gray;
      src.Components = {{c.Precision, 0, c.Signed}};
      int32_t filled = 0;
      src.Fill = [&](int32_t Y, int32_t Rows, uint8_t* const* Planes) {
        const size_t count = size_t(Rows) * size_t(W);
        if (c.Precision <= 8)
          std::memset(Planes[0], 0, count);
        else
          std::memset(Planes[0], 0, count * 2);
        if (Y + Rows == H) {
          if (c.Precision <= 8)
            Planes[0][count - 1] = uint8_t(c.Bits);
          else
            reinterpret_cast<uint16_t*>(Planes[0])[count - 1] = c.Bits;
        }
        filled += Rows;
      };
      TMemoryStream s;
      EXPECT_EQ(QxJ2kEncode(s, src, TQxJ2kContainer::JP2, options), c.Fits);
      EXPECT_EQ(filled, H);
      if (!c.Fits) {
        EXPECT_EQ(s.Size(), 0);
        continue;
      }
      if (std::string(options) != "rate=1") continue;
      auto in = StreamOf(BytesOf(s));
      TQxJ2kImage back;
      ASSERT_TRUE(QxJ2kDecode(*in, TQxJ2kContainer::JP2, back));
      EXPECT_EQ(back.Components[0].Data()[size_t(W) * H - 1], c.Value);
    }
}
