// Damaged files through the I/O component, one table: each is refused (no picture), flagged (the rows it
// holds, and the abort flag that says the load is not whole) or, for a recoverable fault, loaded whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/codecs/codecs.h"
#include "imaging/io/quillot_io.h"
#include "tests/imaging/codecs/tiff/tiff_test_util.h"
#include "tests/imaging/io/io_test_util.h"

namespace {

enum class Outcome { Whole, Flagged, Refused };

// A one-strip gray page whose strip starts at the file's end, with Have of its bytes there.
std::vector<uint8_t> TiffStripAtTheEnd(uint32_t W, uint32_t H, uint32_t Bits, uint32_t Compression,
                                       const std::vector<uint8_t>& Strip) {
  qvtiff::TiffBuilder b;
  b.Long(256, {W});
  b.Long(257, {H});
  b.Short(258, {Bits});
  b.Short(259, {Compression});
  b.Short(262, {Bits == 1 ? 0u : 1u});
  b.Long(278, {H});
  b.Long(279, {uint32_t(W * H * Bits / 8)});
  b.Long(273, {0xA1B2C3D4});
  std::vector<uint8_t> f = b.Build();
  for (size_t i = 0; i + 4 <= f.size(); ++i)
    if (f[i] == 0xD4 && f[i + 1] == 0xC3 && f[i + 2] == 0xB2 && f[i + 3] == 0xA1)
      for (int k = 0; k < 4; ++k) f[i + size_t(k)] = uint8_t(f.size() >> (8 * k));
  f.insert(f.end(), Strip.begin(), Strip.end());
  return f;
}

}  // namespace

TEST(DamagedFiles, RefusedFlaggedOrWholeThroughTheComponent) {
  QxRegisterFurtherCodecs();
  if (!qvio::HaveTool("cjpeg")) GTEST_SKIP() << "cjpeg is missing";
  const qvio::ScopedTempDir d;
  auto path = [&](const std::string& N) { return d.Path + "/" + N; };
  // A JPEG with restarts: whole, with stray bytes before a restart marker, and cut inside its scan.
  {
    std::string ppm = "P6\n48 40\n255\n";
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 48; ++x) ppm += {char(x * 5), char(y * 6), char((x + y) * 2)};
    qvio::WriteText(path("src.ppm"), ppm);
  }
  ASSERT_EQ(qvio::Shell("cd '" + d.Path + "' && cjpeg -restart 1 -outfile r.jpg src.ppm"), 0);
  std::vector<uint8_t> j = qvio::ReadFile(path("r.jpg"));
  size_t rst = 0;
  for (size_t i = 2; i + 1 < j.size() && !rst; ++i)
    if (j[i] == 0xFF && j[i + 1] == 0xD0) rst = i;
  ASSERT_NE(rst, 0u);
  std::vector<uint8_t> stray = j;
  stray.insert(stray.begin() + long(rst), {0x11, 0x22, 0x33, 0x44, 0x55});
  qvio::WriteFile(path("stray.jpg"), stray);
  qvio::WriteFile(path("cut.jpg"), std::vector<uint8_t>(j.begin(), j.begin() + long(rst + 40)));
  // DICOM without pixel data.
  {
    std::vector<uint8_t> dcm(128, 0);
    for (char c : std::string("DICM")) dcm.push_back(uint8_t(c));
    const uint8_t ts[] = {2, 0, 0x10, 0, 'U', 'I', 20, 0};
    dcm.insert(dcm.end(), ts, ts + 8);
    for (char c : std::string("1.2.840.10008.1.2.1")) dcm.push_back(uint8_t(c));
    dcm.push_back(0);
    const uint8_t modality[] = {8, 0, 0x60, 0, 'C', 'S', 2, 0, 'S', 'R'};
    dcm.insert(dcm.end(), modality, modality + 10);
    qvio::WriteFile(path("report.dcm"), dcm);
  }
  // TIFF: four 16 x 16 tiles; a strip cut after 3 of its 5 rows; a 3 x 16M-row fax page of 16 bytes.
  {
    qvtiff::TiffBuilder b;
    b.Long(256, {32});
    b.Long(257, {32});
    b.Short(258, {8});
    b.Short(262, {1});
    b.Short(322, {16});
    b.Short(323, {16});
    std::vector<uint32_t> offs;
    for (int t = 0; t < 4; ++t) offs.push_back(b.Blob(std::vector<uint8_t>(256, uint8_t(40 * (t + 1)))));
    b.Long(324, offs);
    b.Long(325, {256, 256, 256, 256});
    qvio::WriteFile(path("tiles.tif"), b.Build());
  }
  qvio::WriteFile(path("cut.tif"), TiffStripAtTheEnd(6, 5, 8, 1, std::vector<uint8_t>(18, 200)));
  qvio::WriteFile(path("tall.tif"), TiffStripAtTheEnd(3, 16u << 20, 1, 4, std::vector<uint8_t>(16, 0x80)));

  struct Case {
    const char* File;
    Outcome Want;
    int32_t Width = 0, Height = 0;  // of a whole or flagged picture
    int32_t TileIndex = -1;
  };
  const std::string hdp = std::string(QV_SOURCE_DIR) + "/tests/imaging/codecs/hdp/data/damaged_coefficients.wdp";
  const Case cases[] = {
      {"r.jpg", Outcome::Whole, 48, 40},
      {"stray.jpg", Outcome::Whole, 48, 40},
      {"cut.jpg", Outcome::Flagged, 48, 40},
      {"report.dcm", Outcome::Refused},
      {"tiles.tif", Outcome::Whole, 16, 16, 3},
      {"tiles.tif", Outcome::Refused, 0, 0, 4},
      {"cut.tif", Outcome::Flagged, 6, 5},
      {"tall.tif", Outcome::Flagged, 3, 16 << 20},
      {"hdp", Outcome::Refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.File) + " tile " + std::to_string(c.TileIndex));
    // Every load goes over an earlier picture, which a refused load must not pass off as its own.
    TQxBitmap target;
    ASSERT_TRUE(target.Allocate(7, 7, TQxPixelFormat::qx24RGB));
    TQuillotIO io(&target);
    io.Params->TiffTileIndex = c.TileIndex;
    try {
      io.LoadFromFile(std::string(c.File) == "hdp" ? hdp : path(c.File));
    } catch (const std::exception&) {
      io.Aborting = true;
    }
    EXPECT_EQ(io.Aborting.load(), c.Want != Outcome::Whole);
    if (c.Want != Outcome::Refused) {
      EXPECT_EQ(target.Width(), c.Width);
      EXPECT_EQ(target.Height(), c.Height);
    }
  }
}
