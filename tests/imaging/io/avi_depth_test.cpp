// An AVI frame keeps what the file says of its depth: a 1-bit source stays a 1-bit picture, and the
// parameters tell each source's bits and samples.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/foundation/bitmap.h"
#include "imaging/io/params.h"
#include "imaging/io/quillot_io.h"
#include "io_test_util.h"

namespace {

void Put32(std::vector<uint8_t>& V, uint32_t X) {
  for (int i = 0; i < 4; ++i) V.push_back(uint8_t(X >> (8 * i)));
}
void Put16(std::vector<uint8_t>& V, uint16_t X) { V.push_back(uint8_t(X)), V.push_back(uint8_t(X >> 8)); }
void Tag(std::vector<uint8_t>& V, const char* T) { V.insert(V.end(), T, T + 4); }
// A chunk: tag, length, body (padded to even).
void Chunk(std::vector<uint8_t>& V, const char* T, const std::vector<uint8_t>& Body) {
  Tag(V, T);
  Put32(V, uint32_t(Body.size()));
  V.insert(V.end(), Body.begin(), Body.end());
  if (Body.size() & 1) V.push_back(0);
}
std::vector<uint8_t> List(const char* Kind, const std::vector<uint8_t>& Body) {
  std::vector<uint8_t> V;
  Tag(V, Kind);
  V.insert(V.end(), Body.begin(), Body.end());
  return V;
}

// An uncompressed AVI of Frames frames of Bits (1 or 4) a pixel, W x H, in vertical bands of the palette's
// colours (0x00RRGGBB) from left to right, written by hand (ffmpeg writes no 1-bit or 4-bit AVI).
std::vector<uint8_t> IndexedAvi(int32_t W, int32_t H, int32_t Frames, int Bits, const std::vector<uint32_t>& Palette) {
  const uint32_t Stride = uint32_t(((W * Bits + 31) / 32) * 4), Size = Stride * uint32_t(H);
  const int32_t PerByte = 8 / Bits, Colours = int32_t(Palette.size());
  std::vector<uint8_t> Frame(Size, 0);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x)
      Frame[size_t(y) * Stride + size_t(x / PerByte)] |=
          uint8_t((x * Colours / W) << (8 - Bits * (x % PerByte + 1)));
  std::vector<uint8_t> Avih;
  for (uint32_t v : {200000u, 0u, 0u, 0x10u, uint32_t(Frames), 0u, 1u, Size, uint32_t(W), uint32_t(H), 0u, 0u, 0u, 0u})
    Put32(Avih, v);
  std::vector<uint8_t> Strh;
  Tag(Strh, "vids");
  Tag(Strh, "DIB ");
  for (uint32_t v : {0u, 0u, 0u, 1u, 5u, 0u, uint32_t(Frames), Size, 0xFFFFFFFFu, 0u}) Put32(Strh, v);
  for (uint16_t v : {uint16_t(0), uint16_t(0), uint16_t(W), uint16_t(H)}) Put16(Strh, v);
  std::vector<uint8_t> Strf;
  Put32(Strf, 40), Put32(Strf, uint32_t(W)), Put32(Strf, uint32_t(H)), Put16(Strf, 1), Put16(Strf, uint16_t(Bits));
  for (uint32_t v : {0u, Size, 2835u, 2835u, uint32_t(Colours), 0u}) Put32(Strf, v);
  for (uint32_t C : Palette) Put32(Strf, C);
  std::vector<uint8_t> Strl;
  Chunk(Strl, "strh", Strh);
  Chunk(Strl, "strf", Strf);
  std::vector<uint8_t> Hdrl;
  Chunk(Hdrl, "avih", Avih);
  Chunk(Hdrl, "LIST", List("strl", Strl));
  std::vector<uint8_t> Movi, Idx;
  for (int32_t f = 0; f < Frames; ++f) {
    Tag(Idx, "00db"), Put32(Idx, 0x10), Put32(Idx, uint32_t(4 + Movi.size())), Put32(Idx, Size);
    Chunk(Movi, "00db", Frame);
  }
  std::vector<uint8_t> Body;
  Chunk(Body, "LIST", List("hdrl", Hdrl));
  Chunk(Body, "LIST", List("movi", Movi));
  Chunk(Body, "idx1", Idx);
  std::vector<uint8_t> File;
  Chunk(File, "RIFF", List("AVI ", Body));
  return File;
}

// Bits 0 on the left half and 1 on the right, in the colours Colour0 and Colour1.
std::vector<uint8_t> OneBitAvi(int32_t W, int32_t H, int32_t Frames, uint32_t Colour0 = 0x000000,
                               uint32_t Colour1 = 0xFFFFFF) {
  return IndexedAvi(W, H, Frames, 1, {Colour0, Colour1});
}

// Sixteen bands of as many colours.
std::vector<uint8_t> NibbleAvi() {
  std::vector<uint32_t> Palette;
  for (uint32_t i = 0; i < 16; ++i) Palette.push_back((i * 16) << 16 | (255 - i * 15) << 8 | (i * 37 % 256));
  return IndexedAvi(64, 48, 3, 4, Palette);
}

}  // namespace

TEST(AviDepth, FramesKeepTheSourcesDepth) {
  if (!qvio::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed to write the videos";
  const std::string Dir = qvio::TempDir();
  qvio::WriteFile(Dir + "/mono.avi", OneBitAvi(64, 48, 3));
  qvio::WriteFile(Dir + "/nibble.avi", NibbleAvi());
  const std::string Src = "ffmpeg -y -loglevel error -f lavfi -i testsrc=size=64x48:rate=5 -frames:v 3 -c:v rawvideo ";
  struct Case {
    const char* Name;
    const char* PixFmt;  // nullptr: written by hand
    int32_t Bits, Samples;
    TQxPixelFormat Format;
  } Cases[] = {
      {"mono.avi", nullptr, 1, 1, TQxPixelFormat::qx1g},
      {"nibble.avi", nullptr, 4, 1, TQxPixelFormat::qx24RGB},
      {"pal8.avi", "pal8", 8, 1, TQxPixelFormat::qx24RGB},
      {"rgb555.avi", "rgb555le", 5, 3, TQxPixelFormat::qx24RGB},
      {"bgr24.avi", "bgr24", 8, 3, TQxPixelFormat::qx24RGB},
      {"bgra.avi", "bgra", 8, 3, TQxPixelFormat::qx24RGB},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    if (c.PixFmt) {
      ASSERT_EQ(qvio::Shell(Src + "-pix_fmt " + c.PixFmt + " " + Dir + "/" + c.Name), 0);
    }
    TQxBitmap B;
    TQuillotIO IO(&B);
    IO.Params->ImageIndex = 0;
    IO.LoadFromFile(Dir + "/" + c.Name);
    ASSERT_FALSE(IO.Aborting);
    EXPECT_EQ(B.PixelFormat(), c.Format);
    EXPECT_EQ(IO.Params->BitsPerSample, c.Bits);
    EXPECT_EQ(IO.Params->SamplesPerPixel, c.Samples);
    ASSERT_EQ(B.Width(), 64);
    if (c.Format == TQxPixelFormat::qx1g) {
      // The two halves stay apart, one level each.
      auto bit = [&](int32_t x, int32_t y) { return (B.Scanline(y)[x / 8] >> (7 - x % 8)) & 1; };
      for (int32_t y : {0, 20, 47}) {
        for (int32_t x = 0; x < 64; ++x) ASSERT_EQ(bit(x, y), bit(x < 32 ? 0 : 63, y)) << x << "," << y;
        EXPECT_NE(bit(5, y), bit(60, y)) << y;
      }
    }
  }
  qvio::Shell("rm -rf " + Dir);
}

// The colours of a frame are those of the file's palette, as ffmpeg decodes them: black and white either way
// round, two colours that are not black and white, a palette of 16 and one of 256 colours, and frames of
// 32 bits without a palette; the first frame, the last, and the first again after a seek away.
TEST(AviDepth, FramesTakeTheFilesPalette) {
  if (!qvio::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed to decode the videos";
  qvio::ScopedTempDir Dir;
  ASSERT_EQ(qvio::Shell("ffmpeg -y -loglevel error -f lavfi -i testsrc=size=64x48:rate=5 -frames:v 3 -c:v rawvideo "
                        "-pix_fmt pal8 " + (Dir / "pal8.avi")), 0);
  qvio::WriteFile(Dir / "bw.avi", OneBitAvi(64, 48, 3));
  qvio::WriteFile(Dir / "wb.avi", OneBitAvi(64, 48, 3, 0xFFFFFF, 0x000000));
  qvio::WriteFile(Dir / "duo.avi", OneBitAvi(64, 48, 3, 0x203040, 0xE0C080));
  qvio::WriteFile(Dir / "nibble.avi", NibbleAvi());
  ASSERT_EQ(qvio::Shell("ffmpeg -y -loglevel error -f lavfi -i testsrc=size=64x48:rate=5 -frames:v 3 -c:v rawvideo "
                        "-pix_fmt bgra " + (Dir / "bgra.avi")), 0);
  for (const char* Name : {"bw.avi", "wb.avi", "duo.avi", "nibble.avi", "pal8.avi", "bgra.avi"}) {
    SCOPED_TRACE(Name);
    const std::string Want = Dir / "want.rgb";
    ASSERT_EQ(qvio::Shell("ffmpeg -y -loglevel error -i " + (Dir / Name) + " -f rawvideo -pix_fmt rgb24 " + Want), 0);
    const std::vector<uint8_t> Rgb = qvio::ReadFile(Want);
    ASSERT_EQ(Rgb.size(), size_t(64 * 48 * 3 * 3));
    TQxBitmap B;
    TQuillotIO IO(&B);
    ASSERT_GT(IO.OpenAviFile(Dir / Name), 2);
    for (int32_t Index : {0, 2, 0}) {
      SCOPED_TRACE(Index);
      IO.LoadAviFrame(Index);
      ASSERT_FALSE(IO.Aborting);
      int32_t Wrong = 0;
      for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 64; ++x) {
          const TQxRGB C = B.GetPixelRGB(x, y);
          const uint8_t* W = &Rgb[((size_t(Index) * 48 + size_t(y)) * 64 + size_t(x)) * 3];
          Wrong += C.r != W[0] || C.g != W[1] || C.b != W[2];
        }
      EXPECT_EQ(Wrong, 0);
    }
    IO.CloseAviFile();
  }
}
