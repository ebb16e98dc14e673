// Colour reduction to a palette keeps small spots of saturated colour: the quantizer as paletted writers use
// it, and a GIF saved and read back, against the network's usual walk and ImageMagick's reduction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/codecs/codecs.h"
#include "imaging/foundation/kernels/quantizer.h"
#include "imaging/foundation/qx_streams.h"
#include "imaging/io/quillot_io.h"
#include "tests/imaging/io/io_test_util.h"

using namespace qvio;

namespace {

struct Registered {
  Registered() { QxRegisterGifCodec(); }
} registered;

TQxRGB Rgb(uint8_t r, uint8_t g, uint8_t b) { return TQxRGB{b, g, r}; }

}  // namespace

namespace {

// Small disks of saturated colour for the colour reduction to keep, on a textured ground. Made from integer
// hashes, row by row, so that the largest pictures are quick to build and the same on every run.
struct TSpots {
  struct TDisk {
    int32_t X, Y;
  };
  std::unique_ptr<TQxBitmap> Picture;
  std::vector<TDisk> Disks;

  static uint32_t Hash(uint32_t A, uint32_t B, uint32_t Seed) {
    uint32_t h = A * 374761393u + B * 668265263u + Seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
  }

  // A sky: blue paling towards the horizon, soft clouds and the grain of a sensor, with sixty disks of the
  // twelve hues of the colour wheel (five each) on a jittered grid. Otherwise a dark textured ground with
  // Count disks of radius 4 thrown at random, each a saturated colour of its own around the wheel.
  TSpots(int32_t W, int32_t H, uint32_t Seed, bool Sky, int32_t Count = 0)
      : Picture(std::make_unique<TQxBitmap>(W, H, TQxPixelFormat::qx24RGB)) {
    // Clouds: value noise on a lattice of 1/8 of the picture's shorter side, bilinear between its points.
    const int32_t cell = std::max(8, std::min(W, H) / 8);
    auto lattice = [&](int32_t X, int32_t Y) { return int32_t(Hash(uint32_t(X), uint32_t(Y), Seed) & 0xFF); };
    for (int32_t y = 0; y < H; ++y) {
      auto* row = reinterpret_cast<TQxRGB*>(Picture->Scanline(y));
      const int32_t ly = y / cell, fy = (y % cell) * 256 / cell, v = y * 256 / H;
      for (int32_t x = 0; x < W; ++x) {
        const int32_t lx = x / cell, fx = (x % cell) * 256 / cell;
        const int32_t top = lattice(lx, ly) * (256 - fx) + lattice(lx + 1, ly) * fx;
        const int32_t low = lattice(lx, ly + 1) * (256 - fx) + lattice(lx + 1, ly + 1) * fx;
        const int32_t noise = (top * (256 - fy) + low * fy) / 65536;
        const int32_t grain = int32_t(Hash(uint32_t(x), uint32_t(y), Seed + 1) % 17) - 8;
        int32_t r, g, b;
        if (Sky) {
          const int32_t cloud = std::max(0, noise - 140);  // 0..115
          r = 70 + v * 110 / 256 + cloud + grain, g = 120 + v * 90 / 256 + cloud * 3 / 4 + grain,
          b = 210 + v * 30 / 256 + cloud / 4 + grain;
        } else {
          r = 20 + noise / 3 + grain, g = 30 + noise / 3 + grain, b = 25 + noise / 6 + grain;
        }
        row[x] = TQxRGB{uint8_t(std::clamp(b, 0, 255)), uint8_t(std::clamp(g, 0, 255)), uint8_t(std::clamp(r, 0, 255))};
      }
    }
    auto disk = [&](int32_t X, int32_t Y, int32_t R, TQxRGB C) {
      for (int32_t y = std::max(Y - R, 0); y <= std::min(Y + R, H - 1); ++y) {
        auto* row = reinterpret_cast<TQxRGB*>(Picture->Scanline(y));
        for (int32_t x = std::max(X - R, 0); x <= std::min(X + R, W - 1); ++x)
          if ((x - X) * (x - X) + (y - Y) * (y - Y) <= R * R) row[x] = C;
      }
      Disks.push_back({X, Y});
    };
    if (Sky) {
      // Red, orange, yellow, ... rose.
      const TQxRGB hues[12] = {Rgb(255, 0, 0),   Rgb(255, 128, 0), Rgb(255, 255, 0), Rgb(128, 255, 0),
                               Rgb(0, 255, 0),   Rgb(0, 255, 128), Rgb(0, 255, 255), Rgb(0, 128, 255),
                               Rgb(0, 0, 255),   Rgb(128, 0, 255), Rgb(255, 0, 255), Rgb(255, 0, 128)};
      const int32_t R = std::max(4, std::min(W, H) / 80);
      for (int32_t j = 0; j < 6; ++j)
        for (int32_t i = 0; i < 10; ++i) {
          const uint32_t n = Hash(uint32_t(i), uint32_t(j), Seed + 2);
          disk(int32_t((i * 4 + 1 + int64_t(n & 0xFF) * 2 / 256) * W / 40),
               int32_t((j * 4 + 1 + int64_t((n >> 8) & 0xFF) * 2 / 256) * H / 24), R, hues[(j * 10 + i + Seed) % 12]);
        }
    } else {
      std::mt19937 rng(Seed * 977 + 3);
      for (int32_t k = 0; k < Count; ++k) {
        const int32_t X = int32_t(rng() % uint32_t(W)), Y = int32_t(rng() % uint32_t(H));
        const double hue = 6.0 * k / Count;
        const int32_t f = int32_t((hue - int32_t(hue)) * 255);
        const int32_t wheel[6][3] = {{255, f, 0}, {255 - f, 255, 0}, {0, 255, f}, {0, 255 - f, 255}, {f, 0, 255}, {255, 0, 255 - f}};
        const int32_t* c = wheel[int32_t(hue) % 6];
        disk(X, Y, 4, Rgb(uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2])));
      }
    }
  }

  // The disks a reduction lost: a disk is kept where at least half the pixels of the 3 x 3 at its centre
  // come out within 48 levels of their colour in each channel. ColourAt gives the reduced picture's pixel.
  template <typename F>
  int Lost(F ColourAt) const {
    int lost = 0;
    for (const TDisk& d : Disks) {
      int near = 0, seen = 0;
      for (int32_t y = d.Y - 1; y <= d.Y + 1; ++y)
        for (int32_t x = d.X - 1; x <= d.X + 1; ++x) {
          if (x < 0 || y < 0 || x >= Picture->Width() || y >= Picture->Height()) continue;
          const TQxRGB c = ColourAt(x, y), o = reinterpret_cast<const TQxRGB*>(Picture->Scanline(y))[x];
          ++seen;
          near += std::abs(c.r - o.r) <= 48 && std::abs(c.g - o.g) <= 48 && std::abs(c.b - o.b) <= 48;
        }
      lost += 2 * near < seen;
    }
    return lost;
  }
};

}  // namespace

// Small spots of saturated colour on a textured ground, at sizes from a thumbnail to six million pixels and
// at several shapes: the reduction to 256 colours, both as the quantizer maps the picture and as a saved
// GIF reads back, loses no more spots on any picture than the network's usual 499-pixel walk alone does.
// ImageMagick's 256-colour reduction of the small pictures is reported beside ours.
TEST(GifWrite, SpotsOfSaturatedColourSurviveTheColourReduction) {
  const bool magick = HaveTool("convert");
  if (!magick) std::printf("ImageMagick missing: its reduction is not reported\n");
  const ScopedTempDir dir;
  struct TRow {
    int32_t W, H;
    uint32_t Seed;
    int32_t Count;  // 0: the sky; else as many disks, each its own colour, on a dark ground
  };
  const TRow rows[] = {{320, 240, 1, 0},   {640, 480, 7, 0},   {1920, 1080, 2, 0},   {3000, 2000, 1, 0},
                       {2000, 3000, 2, 0}, {3000, 1000, 5, 0}, {1920, 1080, 3, 120}, {3000, 2000, 2, 120}};
  int sumOurs = 0, sumGif = 0, sumUsual = 0;
  for (const TRow& row : rows) {
    const int32_t W = row.W, H = row.H;
    SCOPED_TRACE(std::to_string(W) + " x " + std::to_string(H) + ", picture " + std::to_string(row.Seed) +
                 (row.Count ? ", " + std::to_string(row.Count) + " colours" : ", sky"));
    const TSpots spots(W, H, row.Seed, row.Count == 0, row.Count);
    TQxBitmap* pic = spots.Picture.get();
    auto pixel = [pic](int32_t X, int32_t Y) { return reinterpret_cast<const TQxRGB*>(pic->Scanline(Y))[X]; };
    // ImageMagick's reduction runs beside ours.
    const bool theirsToo = magick && int64_t(W) * H <= 640 * 480;
    const std::string in = dir / "in.ppm", out = dir / "out.ppm";
    std::future<int> theirsDone;
    if (theirsToo) {
      std::ofstream f(in, std::ios::binary);
      f << "P6\n" << W << " " << H << "\n255\n";
      std::vector<char> line(size_t(W) * 3);
      for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
          const TQxRGB c = pixel(x, y);
          line[size_t(x) * 3] = char(c.r), line[size_t(x) * 3 + 1] = char(c.g), line[size_t(x) * 3 + 2] = char(c.b);
        }
        f.write(line.data(), std::streamsize(line.size()));
      }
      f.close();
      theirsDone = std::async(std::launch::async,
                              [in, out] { return Shell("convert '" + in + "' -colors 256 '" + out + "'"); });
    }
    // The usual walk alone, and the quantizer as every paletted writer uses it.
    std::vector<TQxRGB> usualPal(256), oursPal(256);
    auto usualNet = NeuQuantCreate(pic, usualPal.data(), -1, 256, TQxNeuQuantWalk::Usual);
    const int usual = spots.Lost([&](int32_t X, int32_t Y) {
      return usualPal[size_t(std::max(0, NeuQuantMapColor(usualNet.get(), pixel(X, Y))))];
    });
    TQxQuantizer q(pic, oursPal.data(), 256);
    const int ours =
        spots.Lost([&](int32_t X, int32_t Y) { return oursPal[size_t(std::max(0, q.RGBIndex(pixel(X, Y))))]; });
    // The save road: a GIF written by the component and read back.
    TMemoryStream gifBytes;
    {
      TQuillotIO io(pic);
      io.Params->BitsPerSample = 8;
      io.SaveToStream(gifBytes, qxffGIF);
      ASSERT_FALSE(io.Aborting);
    }
    TQuillotIO back;
    gifBytes.SetPosition(0);
    back.LoadFromStream(gifBytes);
    ASSERT_FALSE(back.Aborting);
    TQxBitmap read;
    read.AssignFrom(back.WorkBitmap());
    read.SetPixelFormat(TQxPixelFormat::qx24RGB);
    ASSERT_EQ(read.Width(), W);
    ASSERT_EQ(read.Height(), H);
    const int gif =
        spots.Lost([&](int32_t X, int32_t Y) { return reinterpret_cast<const TQxRGB*>(read.Scanline(Y))[X]; });
    int theirs = -1;
    if (theirsToo) {
      ASSERT_TRUE(theirsDone.valid());
      ASSERT_EQ(theirsDone.get(), 0);
      const std::vector<uint8_t> file = ReadFile(out);
      ASSERT_GT(file.size(), size_t(W) * H * 3);
      const size_t start = file.size() - size_t(W) * H * 3;  // past the P6 header
      theirs = spots.Lost([&](int32_t X, int32_t Y) {
        const uint8_t* p = file.data() + start + (size_t(Y) * size_t(W) + size_t(X)) * 3;
        return Rgb(p[0], p[1], p[2]);
      });
    }
    std::printf("%d x %d picture %u: spots lost of %zu: quantizer %d, GIF %d, 499-pixel walk %d, ImageMagick %d\n", W, H,
                row.Seed, spots.Disks.size(), ours, gif, usual, theirs);
    EXPECT_LE(ours, usual);
    EXPECT_LE(gif, usual);
    sumOurs += ours, sumGif += gif, sumUsual += usual;
  }
  std::printf("spots lost over all pictures: quantizer %d, GIF %d, 499-pixel walk %d\n", sumOurs, sumGif, sumUsual);
}
