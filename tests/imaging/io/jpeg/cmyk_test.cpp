#include <gtest/gtest.h>
#include <lcms2.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "imaging/foundation/icc.h"
#include "imaging/io/cmyk.h"
#include "imaging/io/params.h"
#include "imaging/io/quillot_io.h"
#include "imaging/foundation/bitmap.h"
#include "tests/imaging/io/io_test_util.h"

TEST(CmykConversion, ArithmeticPixels) {
  QxUseCMYKProfile = false;
  const struct {
    TQxCMYK cmyk;
    TQxRGB rgb;  // b, g, r
  } toRgb[] = {
      {{255, 255, 255, 255}, {255, 255, 255}},  // no ink: white
      {{255, 255, 255, 0}, {0, 0, 0}},          // full black
      {{0, 255, 255, 255}, {255, 255, 0}},      // full cyan: red 0, green and blue 255
  };
  for (const auto& c : toRgb) EXPECT_EQ(QxCMYK2RGB(c.cmyk), c.rgb);
  EXPECT_EQ(QxRGB2CMYK(TQxRGB{255, 255, 255}), (TQxCMYK{255, 255, 255, 255}));
  EXPECT_EQ(QxRGB2CMYK(TQxRGB{0, 0, 0}), (TQxCMYK{0, 0, 0, 1}));
  EXPECT_EQ(QxRGB2CMYK(TQxRGB{0, 0, 255}), (TQxCMYK{255, 0, 0, 255}));
  EXPECT_EQ(QxCMYK2RGB(QxRGB2CMYK(TQxRGB{50, 100, 200})), (TQxRGB{49, 99, 200}));
  QxUseCMYKProfile = true;
}

// A print CMYK JPEG without a profile of its own opens through the installed printer profile: its colours
// match LittleCMS's own transform with that profile (through Pillow), not the plain arithmetic.
TEST(CmykConversion, PrintJpegOpensThroughTheInstalledProfile) {
  const char* Profile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
  if (!qvio::HavePillow() || access(Profile, R_OK) != 0) GTEST_SKIP() << "Pillow and the ghostscript profiles are needed";
  const std::string Dir = qvio::TempDir();
  const std::string Jpg = Dir + "/print.jpg", Ref = Dir + "/ref.rgb";
  // Ink patches: each of the four inks alone, mixed, none and rich black.
  ASSERT_EQ(qvio::Shell("/usr/bin/python3 -c \"\nfrom PIL import Image, ImageCms\n"
                        "inks=[(255,0,0,0),(0,255,0,0),(0,0,255,0),(0,0,0,255),(0,0,0,0),(60,120,30,10),(200,180,40,90),(255,255,255,255)]\n"
                        "im=Image.new('CMYK',(8*8,8))\n"
                        "for i,c in enumerate(inks):\n  im.paste(c,(i*8,0,i*8+8,8))\n"
                        "im.save('" + Jpg + "',quality=100,subsampling=0)\n"
                        "im=Image.open('" + Jpg + "'); im.load()\n"
                        "out=ImageCms.profileToProfile(im,ImageCms.getOpenProfile('" + std::string(Profile) +
                        "'),ImageCms.createProfile('sRGB'),renderingIntent=0,outputMode='RGB')\n"
                        "open('" + Ref + "','wb').write(out.tobytes())\n\""),
            0);
  TQxBitmap B;
  TQuillotIO IO(&B);
  IO.LoadFromFile(Jpg);
  ASSERT_FALSE(IO.Aborting);
  if (B.PixelFormat() != TQxPixelFormat::qx24RGB) B.SetPixelFormat(TQxPixelFormat::qx24RGB);
  const auto Want = qvio::ReadFile(Ref);
  const auto Got = qvio::RgbOf(B);
  ASSERT_EQ(Got.size(), Want.size());
  int Worst = 0, WorstArith = 0;
  for (size_t i = 0; i < Got.size(); ++i) Worst = std::max(Worst, std::abs(int(Got[i]) - int(Want[i])));
  EXPECT_LE(Worst, 3);
  // The arithmetic would be far off: full cyan is not (0, 255, 255) on a press.
  QxUseCMYKProfile = false;
  IO.LoadFromFile(Jpg);
  if (B.PixelFormat() != TQxPixelFormat::qx24RGB) B.SetPixelFormat(TQxPixelFormat::qx24RGB);
  const auto Arith = qvio::RgbOf(B);
  QxUseCMYKProfile = true;
  for (size_t i = 0; i < Arith.size(); ++i) WorstArith = std::max(WorstArith, std::abs(int(Arith[i]) - int(Want[i])));
  EXPECT_GT(WorstArith, 20);
  qvio::Shell("rm -rf " + Dir);
}

TEST(CmykConversion, RowsByLayoutPair) {
  const uint8_t bgr[6] = {10, 20, 30, 255, 0, 128};
  uint8_t out[12];
  std::memset(out, 0xAA, sizeof(out));
  QxConvertColorRow(bgr, TQxColorLayout::qxclBGR, out, TQxColorLayout::qxclGray, 2, nullptr);
  EXPECT_EQ(out[0], (30 * 21 + 20 * 71 + 10 * 8) / 100);
  EXPECT_EQ(out[1], (128 * 21 + 0 * 71 + 255 * 8) / 100);

  const uint8_t rgb[3] = {1, 2, 3};
  QxConvertColorRow(rgb, TQxColorLayout::qxclRGB, out, TQxColorLayout::qxclBGR, 1, nullptr);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[2], 1);

  const uint8_t rgb48[6] = {0x11, 0xA0, 0x22, 0xB0, 0x33, 0xC0};  // little-endian words
  QxConvertColorRow(rgb48, TQxColorLayout::qxclRGB48, out, TQxColorLayout::qxclBGR, 1, nullptr);
  EXPECT_EQ(out[2], 0xA0);
  EXPECT_EQ(out[0], 0xC0);
  QxConvertColorRow(rgb48, TQxColorLayout::qxclRGB48Swapped, out, TQxColorLayout::qxclBGR, 1, nullptr);
  EXPECT_EQ(out[2], 0x11);
  EXPECT_EQ(out[0], 0x33);

  // Inks counted upwards (0 = none) read as a complemented CMYK pixel; the source stays as it was.
  const uint8_t wide[6] = {0, 0, 0, 0, 9, 9};
  QxConvertColorRow(wide, TQxColorLayout::qxclCMYKWide, out, TQxColorLayout::qxclBGR, 1, nullptr);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(wide[0], 0);

  const uint8_t ycc[3] = {128, 128, 128};
  QxConvertColorRow(ycc, TQxColorLayout::qxclYCbCr, out, TQxColorLayout::qxclBGR, 1, nullptr);
  EXPECT_EQ(out[0], 128);

  // Gray has no conversion of its own: the destination is left alone.
  std::memset(out, 0xAA, sizeof(out));
  QxConvertColorRow(bgr, TQxColorLayout::qxclGray, out, TQxColorLayout::qxclBGR, 2, nullptr);
  EXPECT_EQ(out[0], 0xAA);
}

TEST(CmykConversion, ProfilesAreUsedOnlyWhenSwitchedOnAndNotYetApplied) {
  TIOParamsVals p;
  // An input profile that swaps nothing but exists: the default road and the managed road agree on gray.
  p.GetInputICC()->LoadSRGB();
  const uint8_t bgr[3] = {0, 0, 255};
  uint8_t out[4] = {};
  QxColorManagement = false;
  QxConvertColorRow(bgr, TQxColorLayout::qxclBGR, out, TQxColorLayout::qxclCMYK, 1, &p);
  EXPECT_EQ(out[0], 255);  // arithmetic
  QxColorManagement = true;
  QxConvertColorRow(bgr, TQxColorLayout::qxclBGR, out, TQxColorLayout::qxclBGR, 1, &p);
  EXPECT_NEAR(out[2], 255, 1);
  EXPECT_TRUE(p.InputICC->IsTransformReady());
  p.InputICC->FreeTransform();
  EXPECT_TRUE(p.InputICC->Applied());
  QxConvertColorRow(bgr, TQxColorLayout::qxclBGR, out, TQxColorLayout::qxclBGR, 1, &p);
  EXPECT_FALSE(p.InputICC->IsTransformReady());  // the table, not the profile
  QxColorManagement = false;
}

// Threads that decode print CMYK JPEGs while the printer profile is still being prepared wait for it: every
// thread's picture equals the one read alone, not the arithmetic's colours.
TEST(CmykConversion, ThreadsWaitForThePrinterProfile) {
  const char* Profile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
  if (access(Profile, R_OK) != 0) GTEST_SKIP() << "the ghostscript profiles are needed";
  auto Src = qvio::MakeRGB(256, 64);
  TQuillotIO Writer(Src.get());
  Writer.Params->JpegColorSpace = 3;  // CMYK
  Writer.Params->JpegQuality = 95;
  TMemoryStream Jpeg;
  Writer.SaveJpegStream(Jpeg);
  const std::vector<uint8_t> Bytes = qvio::BytesOf(Jpeg);
  auto Read = [&](TQxBitmap& B) {
    TQuillotIO IO(&B);
    IO.LoadFromBuffer(Bytes.data(), int32_t(Bytes.size()), qxffJPEG);
    return !IO.Aborting;
  };
  TQxBitmap Alone;
  ASSERT_TRUE(Read(Alone));
  const std::vector<uint8_t> Want = qvio::RgbOf(Alone);
  for (int Round = 0; Round < 20; ++Round) {
    QxFreeCMYKProfiles();  // the next conversion prepares the profile afresh
    constexpr int N = 4;
    TQxBitmap Got[N];
    std::atomic<int> Ready{0};
    std::vector<std::thread> Threads;
    for (int t = 0; t < N; ++t)
      Threads.emplace_back([&, t] {
        ++Ready;
        while (Ready < N) std::this_thread::yield();
        Read(Got[t]);
      });
    for (auto& t : Threads) t.join();
    for (int t = 0; t < N; ++t) ASSERT_EQ(qvio::RgbOf(Got[t]), Want) << "round " << Round << " thread " << t;
  }
}

// Rows and single pixels through the profile agree with LittleCMS's own transform of the same profile,
// built here straight from the file; a row equals its pixels converted alone.
TEST(CmykConversion, RowsAgreeWithSinglePixels) {
  const char* Path = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
  if (access(Path, R_OK) != 0 || !QxInitCMYKProfiles()) GTEST_SKIP() << "no CMYK printer profile is installed";
  std::vector<uint8_t> Cmyk;
  uint32_t Seed = 7;
  for (int i = 0; i < 4000 * 4; ++i) {
    Seed = Seed * 1664525u + 1013904223u;
    Cmyk.push_back(uint8_t(i < 256 * 4 ? (i % 4 == 3 ? 255 : i / 4) : Seed >> 24));  // a ramp of each ink first
  }
  const int32_t Count = int32_t(Cmyk.size() / 4);
  // The reference: stored bytes are complemented inks, blue-green-red out.
  cmsHPROFILE Printer = cmsOpenProfileFromFile(Path, "r");
  ASSERT_NE(Printer, nullptr);
  cmsHPROFILE Srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM T = cmsCreateTransform(Printer, TYPE_CMYK_8_REV, Srgb, TYPE_BGR_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
  cmsCloseProfile(Printer);
  cmsCloseProfile(Srgb);
  ASSERT_NE(T, nullptr);
  std::vector<uint8_t> Ref(size_t(Count) * 3);
  cmsDoTransform(T, Cmyk.data(), Ref.data(), cmsUInt32Number(Count));
  cmsDeleteTransform(T);

  std::vector<uint8_t> Row(size_t(Count) * 3);
  QxConvertColorRow(Cmyk.data(), TQxColorLayout::qxclCMYK, Row.data(), TQxColorLayout::qxclBGR, Count, nullptr);
  std::vector<uint8_t> Single(Row.size());
  for (int32_t i = 0; i < Count; ++i) {
    const TQxRGB p = QxCMYK2RGB(TQxCMYK{Cmyk[4 * i], Cmyk[4 * i + 1], Cmyk[4 * i + 2], Cmyk[4 * i + 3]});
    Single[3 * size_t(i)] = p.b, Single[3 * size_t(i) + 1] = p.g, Single[3 * size_t(i) + 2] = p.r;
  }
  EXPECT_EQ(Single, Row);
  for (const auto* Got : {&Row, &Single}) {
    int Worst = 0;
    double Sum = 0;
    for (size_t i = 0; i < Ref.size(); ++i) {
      Worst = std::max(Worst, std::abs(int((*Got)[i]) - int(Ref[i])));
      Sum += std::abs(int((*Got)[i]) - int(Ref[i]));
    }
    EXPECT_LE(Sum / double(Ref.size()), 0.6);
    EXPECT_LE(Worst, 12);  // random inks land anywhere in the grid's cells
  }
  // Inks counted upwards, six bytes apart, read the same once complemented.
  std::vector<uint8_t> Wide(size_t(Count) * 6, 0x5A), WideRow(size_t(Count) * 3);
  for (int32_t i = 0; i < Count; ++i)
    for (int k = 0; k < 4; ++k) Wide[6 * size_t(i) + k] = uint8_t(255 - Cmyk[4 * i + k]);
  QxConvertColorRow(Wide.data(), TQxColorLayout::qxclCMYKWide, WideRow.data(), TQxColorLayout::qxclBGR, Count, nullptr);
  EXPECT_EQ(WideRow, Row);
}

// A replaced profile is freed, but not while a conversion on another thread reads it: rows converted
// during the replacements are each wholly of one profile (the sanitizer builds see any read of freed
// tables), and afterwards only the current profile is held.
TEST(CmykConversion, ReplacedProfilesAreFreedOnceNoConversionReadsThem) {
  const std::vector<uint8_t> Bytes = qvio::ReadFile("/usr/share/color/icc/ghostscript/default_cmyk.icc");
  if (Bytes.empty()) GTEST_SKIP() << "the ghostscript profiles are needed";
  ASSERT_TRUE(QxSetCMYKProfile(Bytes.data(), int32_t(Bytes.size())));
  std::vector<uint8_t> Cmyk(64 * 1024 * 4);
  for (size_t i = 0; i < Cmyk.size(); ++i) Cmyk[i] = uint8_t(i * 37 >> 3);
  std::vector<uint8_t> Want(Cmyk.size() / 4 * 3);
  QxConvertColorRow(Cmyk.data(), TQxColorLayout::qxclCMYK, Want.data(), TQxColorLayout::qxclBGR, int32_t(Cmyk.size() / 4), nullptr);
  std::atomic<bool> Stop{false};
  std::atomic<int> Rows{0}, Wrong{0};
  std::thread Reader([&] {
    std::vector<uint8_t> Got(Want.size());
    while (!Stop || Rows == 0) {
      QxConvertColorRow(Cmyk.data(), TQxColorLayout::qxclCMYK, Got.data(), TQxColorLayout::qxclBGR, int32_t(Cmyk.size() / 4), nullptr);
      const TQxRGB p = QxCMYK2RGB(TQxCMYK{Cmyk[4], Cmyk[5], Cmyk[6], Cmyk[7]});
      if (Got != Want || p.b != Want[3] || p.g != Want[4] || p.r != Want[5]) ++Wrong;
      ++Rows;
    }
  });
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(QxSetCMYKProfile(Bytes.data(), int32_t(Bytes.size())));
  Stop = true;
  Reader.join();
  EXPECT_EQ(Wrong, 0);
  ASSERT_TRUE(QxSetCMYKProfile(Bytes.data(), int32_t(Bytes.size())));  // no conversion runs now
  EXPECT_EQ(QxCMYKProfilesKept(), 1);
  QxFreeCMYKProfiles();
  EXPECT_EQ(QxCMYKProfilesKept(), 0);
}

// The one moment that matters: the profile is replaced after a conversion read it as the current one but
// before the conversion claimed it. The conversion must take the new one, not read the freed one (the
// sanitizer builds see such a read).
TEST(CmykConversion, AProfileReplacedJustBeforeItIsClaimedIsNotRead) {
  static std::vector<uint8_t> Bytes;
  Bytes = qvio::ReadFile("/usr/share/color/icc/ghostscript/default_cmyk.icc");
  if (Bytes.empty()) GTEST_SKIP() << "the ghostscript profiles are needed";
  ASSERT_TRUE(QxSetCMYKProfile(Bytes.data(), int32_t(Bytes.size())));
  std::vector<uint8_t> Cmyk(4096 * 4);
  for (size_t i = 0; i < Cmyk.size(); ++i) Cmyk[i] = uint8_t(i * 37 >> 3);
  std::vector<uint8_t> Want(Cmyk.size() / 4 * 3), Got(Want.size());
  QxConvertColorRow(Cmyk.data(), TQxColorLayout::qxclCMYK, Want.data(), TQxColorLayout::qxclBGR, int32_t(Cmyk.size() / 4), nullptr);
  static int Replaced;
  Replaced = 0;
  QxCMYKBeforeClaimHook = [] {
    QxCMYKBeforeClaimHook = nullptr;
    ++Replaced;
    QxSetCMYKProfile(Bytes.data(), int32_t(Bytes.size()));
  };
  QxConvertColorRow(Cmyk.data(), TQxColorLayout::qxclCMYK, Got.data(), TQxColorLayout::qxclBGR, int32_t(Cmyk.size() / 4), nullptr);
  QxCMYKBeforeClaimHook = nullptr;
  EXPECT_EQ(Replaced, 1);
  EXPECT_EQ(Got, Want);
  EXPECT_EQ(QxCMYKProfilesKept(), 1);  // the replaced one was claimed by no one and is gone
  QxFreeCMYKProfiles();
}
