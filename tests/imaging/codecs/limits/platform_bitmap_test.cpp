// Readers writing into a picture kept in a platform bitmap (a view's own), which holds 16-bit gray as 8-bit
// gray: they write what it holds, not rows of words past each row's end.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imaging/codecs/codecs.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/quillot_io.h"
#include "imaging/io/raw_pixels.h"
#include "imaging/io/zstreams.h"
#include "tests/imaging/io/io_test_util.h"
#include "tests/imaging/view/view_fixture.h"

using namespace qvio;

// 16-bit gray read natively into a view's picture, from a file or as a layers file's mask layer (always read
// natively) or raw layer, keeps each word's high byte. The PNG, TIFF and HD Photo files come from ImageMagick
// and jxrlib, the reference from the words themselves.
TEST(PlatformBitmap, SixteenBitGrayGoesIntoAViewsPicturesAsItsHighBytes) {
  QxRegisterFurtherCodecs();
  const int32_t W = 37, H = 9;  // an odd width: a row of words is longer than the 8-bit row and its padding
  std::vector<uint16_t> words;
  std::string pgm = "P5 " + std::to_string(W) + " " + std::to_string(H) + " 65535\n";
  TQxBitmap raw;
  raw.SetLocation(TQxLocation::qxMemory);
  ASSERT_TRUE(raw.Allocate(W, H, TQxPixelFormat::qx16g));
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const uint16_t v = uint16_t((x * 1733 + y * 6007 + 311) % 65536);
      words.push_back(v);
      pgm += char(v >> 8);
      pgm += char(v & 0xFF);
      raw.SetPixel16(x, y, v);
    }
  // The view may widen the 8-bit gray to 24-bit when it takes the picture: the gray levels are compared.
  auto expectHighBytes = [&](TQxBitmap* B, const std::string& What) {
    ASSERT_EQ(B->Location(), TQxLocation::qxTBitmap) << What;
    ASSERT_EQ(B->Width(), W) << What;
    ASSERT_EQ(B->Height(), H) << What;
    int wrong = 0;
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        const uint8_t g = uint8_t(words[size_t(y * W + x)] >> 8);
        wrong += B->GetPixelRGB(x, y) != TQxRGB{g, g, g};
      }
    EXPECT_EQ(wrong, 0) << What;
  };
  // A base and a mask layer, each with a copy of the bitmap Data, stored as Compression says.
  auto layersFile = [&](int32_t Compression, const std::vector<uint8_t>& Data) {
    auto src = MakeView(W, H, 60, 40);
    src->AddLayer();
    src->CurrentLayer()->IsMask = true;
    src->SetCurrentLayer(0);
    TMemoryStream s;
    src->SaveLayersToStream(&s, -2);
    // Records without names or user data: the bitmap offsets of the two sit at 74 and 131.
    int64_t at = 0;
    std::memcpy(&at, static_cast<uint8_t*>(s.Memory()) + 74, 8);
    s.SetSize(at);
    s.SetPosition(17);
    s.WriteBuffer(&Compression, 4);
    // Each layer's bitmap has bytes of its own: records sharing one are refused as damage.
    const int64_t second = at + int64_t(Data.size());
    s.SetPosition(131);
    s.WriteBuffer(&second, 8);
    s.SetPosition(at);
    s.WriteBuffer(Data.data(), int64_t(Data.size()));
    s.WriteBuffer(Data.data(), int64_t(Data.size()));
    return BytesOf(s);
  };
  auto rawLayer = [&](bool Deflated) {
    TMemoryStream body;
    if (Deflated) {
      TZCompressionStream z(body, 2);
      raw.SaveRawToStream(&z);
      z.Finish();
    } else {
      raw.SaveRawToStream(&body);
    }
    const int32_t n = int32_t(body.Size());
    std::vector<uint8_t> d(4);
    std::memcpy(d.data(), &n, 4);
    const std::vector<uint8_t> b = BytesOf(body);
    d.insert(d.end(), b.begin(), b.end());
    return d;
  };
  auto loadLayers = [&](const std::vector<uint8_t>& File, const std::string& What) {
    auto dst = MakeView(5, 5, 60, 40);
    auto s = StreamOf(File);
    ASSERT_TRUE(dst->LoadLayersFromStream(s.get())) << What;
    ASSERT_EQ(dst->LayerCount(), 2) << What;
    expectHighBytes(dst->GetLayer(1)->Bitmap, What);
  };

  for (bool deflated : {false, true})
    loadLayers(layersFile(deflated ? -1 : -2, rawLayer(deflated)), deflated ? "deflated raw layer" : "raw layer");

  if (!HaveTool("convert") || !HaveTool("JxrEncApp"))
    GTEST_SKIP() << "ImageMagick or jxrlib's JxrEncApp missing: only raw layers checked";
  const ScopedTempDir dir;
  WriteText(dir / "g.pgm", pgm);
  ASSERT_EQ(Shell("cd '" + dir.Path + "' && convert g.pgm -depth 16 g.png && convert g.pgm -depth 16 g.tif && " +
                  "convert g.pgm -depth 16 -interlace PNG gi.png && JxrEncApp -i g.tif -o g.wdp -q 1"),
            0);
  const struct {
    const char* File;
    int32_t Format;
  } cases[] = {{"g.png", qxffPNG}, {"gi.png", qxffPNG}, {"g.tif", qxffTIFF}, {"g.wdp", qxffHDP}};
  for (const auto& c : cases) {
    const std::vector<uint8_t> data = ReadFile(dir / c.File);
    if (c.Format == qxffPNG) {
      ASSERT_EQ(data.at(24) * 256 + data.at(25), 16 * 256 + 0) << "16-bit gray PNG";
    }
    auto v = MakeView(5, 5, 60, 40);
    v->GetIO()->SetNativePixelFormat(true);
    v->GetIO()->LoadFromFile(dir / c.File);
    EXPECT_FALSE(v->GetIO()->Aborting.load()) << c.File;
    expectHighBytes(v->CurrentBitmap(), c.File);
    loadLayers(layersFile(c.Format, data), std::string("mask layer ") + c.File);
  }
}

// 16-bit gray that reaches a platform bitmap other than through a file reader: a memory picture moved there
// (by itself, by asking for its platform bitmap, or by a view turning to its platform-bitmap mode), and
// headerless words read into a platform bitmap allocated as 16-bit gray. Each keeps the words' high bytes.
TEST(PlatformBitmap, SixteenBitGrayMovedOrReadRawIntoAPlatformBitmapKeepsItsHighBytes) {
  const int32_t W = 37, H = 9;  // an odd width: a row of words is longer than the 8-bit row and its padding
  std::vector<uint16_t> words;
  for (int32_t i = 0; i < W * H; ++i) words.push_back(uint16_t((i * 2731 + 977) % 65536));
  auto fill16 = [&](TQxBitmap* B) {
    ASSERT_TRUE(B->Allocate(W, H, TQxPixelFormat::qx16g));
    ASSERT_EQ(B->PixelFormat(), TQxPixelFormat::qx16g);
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) B->SetPixel16(x, y, words[size_t(y * W + x)]);
  };
  // Headerless little-endian words, each row padded to Align bits with bytes that are no pixel's.
  auto rawWords = [&](int32_t Align) {
    std::vector<uint8_t> d;
    for (int32_t y = 0; y < H; ++y) {
      for (int32_t x = 0; x < W; ++x) {
        const uint16_t v = words[size_t(y * W + x)];
        d.push_back(uint8_t(v & 0xFF));
        d.push_back(uint8_t(v >> 8));
      }
      while (d.size() % size_t(Align / 8)) d.push_back(0xEE);
    }
    return d;
  };
  auto rawText = [&] {
    std::string t;
    for (uint16_t v : words) t += std::to_string(v) + (t.size() % 7 ? ", " : "\n");
    return std::vector<uint8_t>(t.begin(), t.end());
  };
  auto readRaw = [&](TQxBitmap* B, const std::vector<uint8_t>& Data, int32_t Align, uint8_t Encoding) {
    B->SetLocation(TQxLocation::qxTBitmap);
    ASSERT_TRUE(B->Allocate(W, H, TQxPixelFormat::qx16g));
    TIOParamsVals p;
    p.RawBitmapRowAlign = Align;
    p.RawBitmapEncoding = Encoding;
    auto s = StreamOf(Data);
    TQxProgressInfo pr;
    ReadRawPixelStream(*s, *B, p, pr);
  };

  const struct {
    const char* What;
    std::function<TQxBitmap*(TQxBitmap&, std::unique_ptr<TQuillotView>&)> Make;
  } cases[] = {
      {"memory picture moved to a platform bitmap",
       [&](TQxBitmap& B, auto&) {
         B.SetLocation(TQxLocation::qxMemory);
         fill16(&B);
         B.SetLocation(TQxLocation::qxTBitmap);
         return &B;
       }},
      {"memory picture asked for its platform bitmap",
       [&](TQxBitmap& B, auto&) {
         B.SetLocation(TQxLocation::qxMemory);
         fill16(&B);
         EXPECT_NE(B.GetTBitmap(), nullptr);
         return &B;
       }},
      {"view turning to its platform bitmap",
       [&](TQxBitmap&, std::unique_ptr<TQuillotView>& V) {
         V = MakeView(5, 5, 60, 40);
         V->SetLegacyBitmap(false);
         fill16(V->CurrentBitmap());
         V->SetLegacyBitmap(true);
         return V->CurrentBitmap();
       }},
      {"raw words, rows read whole",
       [&](TQxBitmap& B, auto&) {
         readRaw(&B, rawWords(8), 8, 0);
         return &B;
       }},
      {"raw words, rows padded past a 16-bit row",
       [&](TQxBitmap& B, auto&) {
         readRaw(&B, rawWords(128), 128, 0);
         return &B;
       }},
      {"raw words as decimal text",
       [&](TQxBitmap& B, auto&) {
         readRaw(&B, rawText(), 8, 1);
         return &B;
       }},
      {"raw words read by the I/O component",
       [&](TQxBitmap& B, auto&) {
         B.SetLocation(TQxLocation::qxTBitmap);
         EXPECT_TRUE(B.Allocate(W, H, TQxPixelFormat::qx16g));
         TQuillotIO io(&B);
         io.Params->RawBitmapRowAlign = 32;
         auto s = StreamOf(rawWords(32));
         io.LoadRawBitmapStream(*s);
         EXPECT_FALSE(io.Aborting.load());
         return &B;
       }},
      {"raw words read into a view's picture",
       [&](TQxBitmap&, std::unique_ptr<TQuillotView>& V) {
         V = MakeView(5, 5, 60, 40);
         EXPECT_TRUE(V->LegacyBitmap());
         EXPECT_TRUE(V->CurrentBitmap()->Allocate(W, H, TQxPixelFormat::qx16g));
         V->GetIO()->Params->RawBitmapRowAlign = 32;
         auto s = StreamOf(rawWords(32));
         V->GetIO()->LoadRawBitmapStream(*s);
         EXPECT_FALSE(V->GetIO()->Aborting.load());
         return V->CurrentBitmap();
       }},
  };
  for (const auto& c : cases) {
    TQxBitmap b;
    b.MemoryThreshold = INT64_MAX;
    std::unique_ptr<TQuillotView> v;
    TQxBitmap* B = c.Make(b, v);
    ASSERT_EQ(B->Location(), TQxLocation::qxTBitmap) << c.What;
    ASSERT_EQ(B->Width(), W) << c.What;
    ASSERT_EQ(B->Height(), H) << c.What;
    int wrong = 0;
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        const uint8_t g = uint8_t(words[size_t(y * W + x)] >> 8);
        wrong += B->GetPixelRGB(x, y) != TQxRGB{g, g, g};
      }
    EXPECT_EQ(wrong, 0) << c.What;
  }
}

// A platform bitmap once asked for 16-bit gray and then made 8-bit gray again reads 8-bit files as bytes.
TEST(PlatformBitmap, AskedForEightBitGrayAgainReadsBytes) {
  const int32_t W = 37, H = 9;
  std::vector<uint8_t> bytes;
  for (int32_t i = 0; i < W * H; ++i) bytes.push_back(uint8_t((i * 37 + 11) % 256));
  const struct {
    const char* What;
    std::function<void(TQxBitmap&)> Remake;
  } cases[] = {
      {"allocated again at the same size", [&](TQxBitmap& B) { ASSERT_TRUE(B.Allocate(W, H, TQxPixelFormat::qx8g)); }},
      {"converted to 8-bit gray", [&](TQxBitmap& B) { B.SetPixelFormat(TQxPixelFormat::qx8g); }},
  };
  for (const auto& c : cases) {
    TQxBitmap B;
    B.MemoryThreshold = INT64_MAX;
    B.SetLocation(TQxLocation::qxTBitmap);
    ASSERT_TRUE(B.Allocate(W, H, TQxPixelFormat::qx16g));
    c.Remake(B);
    EXPECT_EQ(B.AllocatedFormat(), TQxPixelFormat::qx8g) << c.What;
    TIOParamsVals p;
    p.RawBitmapRowAlign = 8;
    p.RawBitmapEncoding = 0;
    auto s = StreamOf(bytes);
    TQxProgressInfo pr;
    ReadRawPixelStream(*s, B, p, pr);
    int wrong = 0;
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        const uint8_t g = bytes[size_t(y * W + x)];
        wrong += B.GetPixelRGB(x, y) != TQxRGB{g, g, g};
      }
    EXPECT_EQ(wrong, 0) << c.What;
  }
}
