// EXIF, GPS and metadata blocks written by the TIFF writer and read back by the reader, and the EXIF block
// of the JPEG road through the foundation's routines.
#include <lcms2.h>

#include <array>
#include <cstdio>
#include <tuple>
#include <functional>
#include <cstring>

#include "imaging/codecs/tiff_internal.h"
#include "imaging/foundation/annotations.h"
#include "imaging/foundation/icc.h"
#include "imaging/foundation/metadata.h"
#include "imaging/foundation/qx_streams.h"
#include "imaging/foundation/tiff_tags.h"
#include "imaging/io/jpeg.h"
#include "imaging/io/jpeg_metadata.h"
#include "imaging/io/quillot_io.h"
#include "platform/base/large_blocks.h"
#include "tests/imaging/io/io_test_util.h"
#include "tiff_test_util.h"

#include <sys/wait.h>
#include <unistd.h>

using namespace qvtiff;

namespace {

// The EXIF directory of a tags-only block, and the block read back into fresh parameters.
struct Block {
  std::vector<uint8_t> Data;
  std::unique_ptr<TMemoryStream> S;
  TTIFFDirectory Main, Exif, Gps;
  ReadResult Back;
  explicit Block(TIOParamsVals& P) {
    P.ExifHasData = 1;
    Data = WriteTiff(nullptr, P);
    S = StreamOf(Data);
    int32_t pages = 0;
    const uint32_t first = Data[4] | (Data[5] << 8) | (Data[6] << 16) | (uint32_t(Data[7]) << 24);
    EXPECT_TRUE(TiffWalkIFDs(S.get(), 0, true, first, 0, &Main, pages));
    if (int64_t e = Main.ReadValue(34665, 0)) TiffLoadDirectory(S.get(), 0, true, uint32_t(e), Exif);
    if (int64_t g = Main.ReadValue(34853, 0)) TiffLoadDirectory(S.get(), 0, true, uint32_t(g), Gps);
    Back = ReadTiff(Data, {.ParamsOnly = true});
  }
};

// A picture written as a JPEG of its own; empty when the writer refused it.
std::vector<uint8_t> JpegOf(TQxBitmap& Picture) {
  TMemoryStream js;
  TIOParamsVals jp;
  std::atomic<bool> flag{false};
  TQxProgressInfo pr;
  pr.AbortFlag = &flag;
  WriteJpegStream(&js, &Picture, jp, pr);
  return flag ? std::vector<uint8_t>() : BytesOf(js);
}

}  // namespace

TEST(TiffExif, ExifTagsWrittenAndReadBack) {
  TIOParamsVals p;
  p.SetExifExposureTime(0.004);
  p.SetExifBrightnessValue(-2.5);
  p.SetExifFlash(16);
  p.SetExifSceneType(1);
  p.ExifISOSpeedRatings = {100, 0};
  p.ExifMake = "Maker";
  p.ExifModel = "M1";
  p.ExifXPTitle = "Grüße";
  p.ExifDateTimeOriginal = "2026:12:10 10:00:00";
  p.ExifVersion = "0220";
  p.ExifUserComment = "Hi";
  p.ExifUserCommentCode.assign("UNICODE\0", 8);
  p.ExifXResolution = 300;
  p.ExifYResolution = 300;
  Block b(p);
  EXPECT_FALSE(b.Main.Entry(531));  // YCbCrPositioning absent: not written
  EXPECT_EQ(b.Exif.Entry(34855)->Count, 1u);
  EXPECT_EQ(b.Exif.ReadValue(34855, 0), 100);
  EXPECT_EQ(b.Exif.Entry(37510)->Count, 14u);
  EXPECT_EQ(b.Exif.Entry(41729)->Type, ttUndefined);
  EXPECT_EQ(b.Exif.Entry(36864)->Count, 4u);
  EXPECT_FALSE(b.Main.Entry(34853));  // no GPS version: no GPS directory

  const TIOParamsVals& r = *b.Back.Params;
  EXPECT_EQ(r.ExifHasData, 1);
  EXPECT_NEAR(r.ExifExposureTime, 0.004, 5e-9);
  EXPECT_DOUBLE_EQ(r.ExifBrightnessValue, -2.5);
  EXPECT_EQ(r.ExifFlash, 16);
  EXPECT_EQ(r.ExifSceneType, 1);
  EXPECT_EQ(r.ExifISOSpeedRatings[0], 100);
  EXPECT_EQ(r.ExifMake, "Maker");
  EXPECT_EQ(r.ExifModel, "M1");
  EXPECT_EQ(r.ExifXPTitle, "Grüße");
  EXPECT_EQ(r.ExifDateTimeOriginal, "2026:12:10 10:00:00");
  EXPECT_EQ(r.ExifVersion, "0220");
  EXPECT_EQ(r.ExifUserComment, "Hi");
  EXPECT_EQ(r.ExifUserCommentCode, std::string("UNICODE\0", 8));
  EXPECT_EQ(r.ExifYCbCrPositioning, -1);
  EXPECT_EQ(r.ExifFNumber, -1);
  for (int32_t tag : {0x829A, 0x9203, 0x9209, 0xA301}) EXPECT_NE(std::find(r.ExifTagsPresent.begin(), r.ExifTagsPresent.end(), tag), r.ExifTagsPresent.end()) << tag;

  // Two ISO values go as two SHORTs; an ASCII-coded comment keeps its code.
  TIOParamsVals q;
  q.ExifISOSpeedRatings = {100, 200};
  q.ExifUserComment = "caf\xC3\xA9";
  q.ExifUserCommentCode.assign("ASCII\0\0\0", 8);
  Block c(q);
  EXPECT_EQ(c.Exif.Entry(34855)->Count, 2u);
  EXPECT_EQ(c.Exif.Entry(37510)->Count, 13u);  // 8 code bytes, four code-page bytes, NUL
  EXPECT_EQ(c.Back.Params->ExifUserComment, "caf\xC3\xA9");
  EXPECT_EQ(c.Back.Params->ExifISOSpeedRatings[1], 200);
}

TEST(TiffExif, GpsDirectory) {
  TIOParamsVals p;
  p.ExifGPSVersionID = "2.2.0.0";
  p.ExifGPSLatitudeRef = std::string("N\0", 2);
  p.ExifGPSLatitude = {51, 30, 12.5};
  p.ExifGPSAltitudeRef = "1";
  p.ExifGPSAltitude = 120.25;
  p.ExifGPSMapDatum = "WGS-84";
  Block b(p);
  ASSERT_TRUE(b.Gps.Entry(0));
  EXPECT_EQ(b.Gps.Entry(0)->Count, 4u);
  EXPECT_EQ(std::vector<uint8_t>(b.Gps.Entry(0)->Raw, b.Gps.Entry(0)->Raw + 4), (std::vector<uint8_t>{2, 2, 0, 0}));
  EXPECT_EQ(b.Gps.Entry(1)->Count, 2u);
  const TIOParamsVals& r = *b.Back.Params;
  EXPECT_EQ(r.ExifGPSVersionID, "2.2.0.0");
  EXPECT_EQ(r.ExifGPSLatitudeRef, std::string("N\0", 2));
  EXPECT_EQ(r.ExifGPSLatitude, (std::array<double, 3>{51, 30, 12.5}));
  EXPECT_EQ(r.ExifGPSAltitudeRef, "1");
  EXPECT_DOUBLE_EQ(r.ExifGPSAltitude, 120.25);
  EXPECT_EQ(r.ExifGPSMapDatum, "WGS-84");
}

TEST(TiffExif, PageWithoutExifGivesAbsentValues) {
  TiffBuilder b;
  b.Image(1, 1, 8, 1, 1, {0});
  TIOParamsVals p;
  p.ExifHasData = 0;
  ReadResult r = ReadTiff(b.Build(), {.ParamsOnly = true});
  EXPECT_EQ(r.Params->ExifHasData, 0);
  EXPECT_EQ(r.Params->ExifExposureTime, -1);
  EXPECT_EQ(r.Params->ExifBrightnessValue, -1000);
  EXPECT_EQ(r.Params->ExifGPSVersionID, "");
}

TEST(TiffExif, MetadataBlocksOfAnImagePage) {
  auto bmp = MakeRGB(4, 4);
  for (int32_t len : {4, 5}) {
    TIOParamsVals p;
    p.IPTC = std::make_unique<TQxIPTCInfoList>();
    std::vector<uint8_t> text(size_t(len), 'x');
    p.IPTC->AddRecord(2, 120, len, text.data());
    p.XmpPacket = "<x:xmpmeta>packet</x:xmpmeta>";
    {
      cmsHPROFILE h = cmsCreate_sRGBProfile();
      cmsUInt32Number n = 0;
      cmsSaveProfileToMem(h, nullptr, &n);
      std::vector<uint8_t> raw(n);
      cmsSaveProfileToMem(h, raw.data(), &n);
      cmsCloseProfile(h);
      p.GetInputICC()->LoadFromBuffer(raw.data(), int32_t(n));
    }
    const std::vector<uint8_t> f = WriteTiff(bmp.get(), p);
    auto s = StreamOf(f);
    TTIFFDirectory d;
    TiffLoadDirectory(s.get(), 0, true, f[4] | (f[5] << 8) | (f[6] << 16) | (uint32_t(f[7]) << 24), d);
    // 7 bytes of version record and 5 of header before the text: 16 bytes give 4 LONGs, 17 give 5.
    EXPECT_EQ(d.Entry(33723)->Count, uint32_t(len == 4 ? 4 : 5));
    ReadResult r = ReadTiff(f);
    ASSERT_TRUE(r.Params->IPTC);
    int32_t found = -1;
    for (int32_t i = 0; i < r.Params->IPTC->Count(); ++i)
      if (r.Params->IPTC->RecordNumber(i) == 2 && r.Params->IPTC->DatasetNumber(i) == 120) found = i;
    ASSERT_GE(found, 0);
    EXPECT_EQ(r.Params->IPTC->DataLength(found), len);
    EXPECT_EQ(r.Params->XmpPacket, p.XmpPacket);
    ASSERT_TRUE(r.Params->InputICC);
    EXPECT_TRUE(r.Params->InputICC->IsValid());
    EXPECT_EQ(r.Params->InputICC->RawLength(), p.InputICC->RawLength());
  }
}

TEST(TiffExif, ExifBlockWithThumbnailThroughTheFoundation) {
  RegisterCoders();
  TIOParamsVals p;
  p.ExifHasData = 1;
  p.ExifMake = "Camera";
  p.SetExifOrientation(6);
  p.SetExifFNumber(2.8);
  p.ExifThumbnail = MakeRGB(40, 30);
  std::vector<uint8_t> block;
  ASSERT_TRUE(QxSaveEXIFToBuffer(p, block, true));
  ASSERT_GT(block.size(), 6u);
  EXPECT_EQ(std::memcmp(block.data(), "Exif\0\0", 6), 0);

  TIOParamsVals back;
  ASSERT_TRUE(QxLoadEXIFFromBuffer(block.data(), int32_t(block.size()), back));
  EXPECT_EQ(back.ExifMake, "Camera");
  EXPECT_EQ(back.ExifOrientation, 6);
  EXPECT_NEAR(back.ExifFNumber, 2.8, 1e-8);
  ASSERT_TRUE(back.ExifThumbnail);
  ASSERT_FALSE(back.ExifThumbnail->IsEmpty());
  // The loader turns the thumbnail upright for orientation 6.
  EXPECT_EQ(back.ExifThumbnail->Width() * back.ExifThumbnail->Height(), 40 * 30);
}

// The EXIF block the library writes holds its thumbnail as an old-style JPEG page (the whole JPEG, and a
// strip at its scan inside it): the page editor reads it, and the tag copy takes the tags from it.
TEST(TiffExif, ExifBlockWithThumbnailThroughThePageEditor) {
  RegisterCoders();
  TIOParamsVals p;
  p.ExifHasData = 1;
  p.ExifMake = "Camera";
  p.ExifModel = "C-1";
  p.ExifThumbnail = MakeRGB(40, 30);
  std::vector<uint8_t> block;
  ASSERT_TRUE(QxSaveEXIFToBuffer(p, block, false));
  TQxMemStream bs(block.data(), int64_t(block.size()));
  TQxTIFFHandler h;
  ASSERT_TRUE(h.ReadFromStream(bs));
  ASSERT_EQ(h.PageCount(), 2);
  EXPECT_GE(h.FindTag(0, 271), 0);
  const int32_t j = h.FindTag(1, 513);
  ASSERT_GE(j, 0);
  const auto& jpeg = h.Page(1)->Entries[size_t(j)].Blocks.at(0);
  ASSERT_GT(jpeg.size(), 2u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);

  // A picture saved with the same compression passes through the page editor and decodes the same.
  {
    auto pic = MakeRGB(40, 30);
    TIOParamsVals jp;
    jp.TiffCompression = 6;
    const std::vector<uint8_t> file = WriteTiff(pic.get(), jp);
    TQxMemStream fs(file.data(), int64_t(file.size()));
    TQxTIFFHandler page;
    ASSERT_TRUE(page.ReadFromStream(fs));
    TMemoryStream again;
    page.WriteStream(again, -1);
    ReadResult before = ReadTiff(file), after = ReadTiff(BytesOf(again));
    ASSERT_FALSE(before.Aborted);
    ASSERT_FALSE(after.Aborted);
    EXPECT_EQ(RgbOf(*after.Bitmap), RgbOf(*before.Bitmap));
  }

  // The tags go into a page of another file, which reads them back.
  auto plain = MakeRGB(6, 4);
  TIOParamsVals tp;
  TMemoryStream target;
  const std::vector<uint8_t> t = WriteTiff(plain.get(), tp);
  target.WriteBuffer(t.data(), int64_t(t.size()));
  target.SetPosition(0);
  ASSERT_TRUE(CopyTiffExifTags(&target, &target, std::string(), std::string(), 0, p));
  ReadResult r = ReadTiff(BytesOf(target));
  ASSERT_FALSE(r.Aborted);
  EXPECT_EQ(r.Params->ExifMake, "Camera");
  EXPECT_EQ(r.Params->ExifModel, "C-1");
  EXPECT_EQ(RgbOf(*r.Bitmap), RgbOf(*plain));
}

// The tag copy says when it could copy nothing, rather than report tags it did not write.
TEST(TiffExif, TagCopyThatCopiesNothingSaysSo) {
  RegisterCoders();
  TIOParamsVals p;
  p.ExifHasData = 1;
  p.ExifMake = "Camera";
  TiffBuilder little, big(true);
  little.Image(2, 1, 8, 1, 1, {10, 20});
  big.Image(2, 1, 8, 1, 1, {10, 20});
  std::vector<uint8_t> junk(64, 0x5A);
  struct Case {
    const char* Name;
    std::vector<uint8_t> File;
    int32_t Page;
    bool Copied;
  };
  const Case cases[] = {
      {"same byte order", little.Build(), 0, true},
      {"other byte order", big.Build(), 0, false},
      {"no such page", little.Build(), 3, false},
      {"no TIFF", junk, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto s = StreamOf(c.File);
    EXPECT_EQ(CopyTiffExifTags(s.get(), s.get(), std::string(), std::string(), c.Page, p), c.Copied);
    ReadResult r = ReadTiff(BytesOf(*s));
    EXPECT_EQ(r.Params->ExifMake, c.Copied ? "Camera" : "");
  }
}

// An old-style JPEG page whose interchange data holds the tables only, with the scan in a strip of its own
// (with and without the interchange length): the page editor keeps the strip, and the page comes back the
// same.
TEST(TiffExif, OldJpegPageWithItsScanOutsideTheInterchangeDataKeepsIt) {
  RegisterCoders();
  const std::vector<uint8_t> jpeg = JpegOf(*MakeRGB(40, 30));
  ASSERT_FALSE(jpeg.empty());
  size_t sos = 2;  // marker segments up to the scan
  while (sos + 4 <= jpeg.size() && jpeg[sos] == 0xFF && jpeg[sos + 1] != 0xDA)
    sos += 2 + (size_t(jpeg[sos + 2]) << 8 | jpeg[sos + 3]);
  ASSERT_LT(sos + 1, jpeg.size());
  ASSERT_EQ(jpeg[sos + 1], 0xDA);
  const std::vector<uint8_t> tables(jpeg.begin(), jpeg.begin() + long(sos)), scan(jpeg.begin() + long(sos), jpeg.end());
  for (bool withLength : {true, false}) {
    SCOPED_TRACE(withLength ? "with the interchange length" : "without it");
    TiffBuilder b;
    b.Long(256, {40});
    b.Long(257, {30});
    b.Short(258, {8, 8, 8});
    b.Short(259, {6});
    b.Short(262, {2});
    b.Short(277, {3});
    b.Long(278, {30});
    b.Long(273, {b.Blob(scan)});
    b.Long(279, {uint32_t(scan.size())});
    b.Long(513, {b.Blob(tables)});
    if (withLength) b.Long(514, {uint32_t(tables.size())});
    const std::vector<uint8_t> file = b.Build();
    auto fs = StreamOf(file);
    TQxTIFFHandler page;
    ASSERT_TRUE(page.ReadFromStream(*fs));
    const int32_t strip = page.FindTag(0, 273);
    ASSERT_GE(strip, 0);
    ASSERT_EQ(page.Page(0)->Entries[size_t(strip)].Blocks.size(), 1u);
    EXPECT_EQ(page.Page(0)->Entries[size_t(strip)].Blocks[0], scan);
    TMemoryStream again;
    page.WriteStream(again, -1);
    const std::vector<uint8_t> back = BytesOf(again);
    // Interchange data without its length is no block to carry; the scan is.
    EXPECT_GE(back.size(), scan.size() + (withLength ? tables.size() : 0));
    ReadResult before = ReadTiff(file), after = ReadTiff(back);
    EXPECT_EQ(after.Aborted, before.Aborted);
    if (withLength) {
      ASSERT_FALSE(before.Aborted);
      EXPECT_EQ(before.Bitmap->Width(), 40);
    }
    if (!before.Aborted && !after.Aborted) {
      EXPECT_EQ(RgbOf(*after.Bitmap), RgbOf(*before.Bitmap));
    }
    if (HaveTool("tiffinfo")) {
      const std::string d = TempDir();
      WriteFile(d + "/a.tif", file);
      WriteFile(d + "/b.tif", back);
      // The strip as the outside tool lists it: same byte count in both files.
      auto counts = [&](const std::string& F) {
        Shell("tiffinfo -s '" + d + "/" + F + "' > '" + d + "/" + F + ".txt' 2>&1");
        const std::string t = ReadText(d + "/" + F + ".txt");
        const size_t at = t.find("1 Strips:");
        return at == std::string::npos ? std::string() : t.substr(at, t.find('\n', t.find('\n', at) + 1) - at);
      };
      const std::string a = counts("a.tif"), c = counts("b.tif");
      EXPECT_FALSE(a.empty());
      EXPECT_NE(c.find(std::to_string(scan.size())), std::string::npos) << c;
      std::error_code ec;
      std::filesystem::remove_all(d, ec);
    }
  }
}

// An old-style JPEG page whose strip is the whole interchange data, with the strip offsets gone but byte
// counts of old strips left behind: the rewritten page gets a strip at the scan with the byte count of
// that strip, so that the page editor and outside readers take the file it wrote.
TEST(TiffExif, OldJpegPageWithStaleStripByteCountsIsRewrittenReadable) {
  RegisterCoders();
  const std::vector<uint8_t> jpeg = JpegOf(*MakeRGB(40, 30));
  ASSERT_FALSE(jpeg.empty());
  size_t sos = 2;
  while (sos + 4 <= jpeg.size() && jpeg[sos] == 0xFF && jpeg[sos + 1] != 0xDA)
    sos += 2 + (size_t(jpeg[sos + 2]) << 8 | jpeg[sos + 3]);
  ASSERT_EQ(jpeg.at(sos + 1), 0xDA);
  const uint32_t len = uint32_t(jpeg.size());
  struct Case {
    const char* Name;
    std::vector<uint32_t> StaleCounts;
  };
  const Case cases[] = {{"one count past the data", {len * 4}},
                        {"three counts", {len, len, len}},
                        {"a count of the whole data", {len}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TiffBuilder b;
    b.Long(256, {40});
    b.Long(257, {30});
    b.Short(258, {8, 8, 8});
    b.Short(259, {6});
    b.Short(262, {2});
    b.Short(277, {3});
    b.Long(278, {30});
    b.Long(279, c.StaleCounts);
    const uint32_t at = b.Blob(jpeg);
    b.Long(513, {at});
    b.Long(514, {len});
    const std::vector<uint8_t> file = b.Build();
    auto fs = StreamOf(file);
    TQxTIFFHandler page;
    ASSERT_TRUE(page.ReadFromStream(*fs));
    TMemoryStream again;
    page.WriteStream(again, -1);
    const std::vector<uint8_t> back = BytesOf(again);
    auto bs = StreamOf(back);
    TQxTIFFHandler reread;
    ASSERT_TRUE(reread.ReadFromStream(*bs)) << "the page editor refuses the file it wrote";
    ASSERT_EQ(reread.PageCount(), 1);
    const int32_t j = reread.FindTag(0, 513);
    ASSERT_GE(j, 0);
    EXPECT_EQ(reread.Page(0)->Entries[size_t(j)].Blocks.at(0), jpeg);
    // The editor's model is unchanged by writing: it can be written again the same.
    TMemoryStream twice;
    page.WriteStream(twice, -1);
    EXPECT_EQ(BytesOf(twice), back);
    if (!HaveTool("tiffdump")) {
      std::cout << "[ SKIPPED  ] tiffdump missing: the written strip is not checked by an outside reader\n";
      continue;
    }
    const std::string d = TempDir();
    WriteFile(d + "/b.tif", back);
    Shell("tiffdump '" + d + "/b.tif' > '" + d + "/b.txt' 2>&1");
    const std::string t = ReadText(d + "/b.txt");
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
    // "StripOffsets (273) LONG (4) 1<1234>": the single value of a tag as the outside tool reads it.
    auto value = [&](const std::string& Name) -> int64_t {
      const size_t k = t.find(Name);
      if (k == std::string::npos) return -1;
      const size_t open = t.find("1<", k), end = t.find('\n', k);
      if (open == std::string::npos || open > end) return -1;
      return std::stoll(t.substr(open + 2));
    };
    const int64_t strip = value("StripOffsets (273)"), count = value("StripByteCounts (279)");
    const int64_t data = value("JPEGInterchangeFormat (513)");
    ASSERT_GE(data, 0) << t;
    EXPECT_EQ(strip, data + int64_t(sos)) << t;
    EXPECT_EQ(count, int64_t(len - sos)) << t;
  }
}

// Pages whose strip the rewrite places at the scan of their interchange data, whatever their compression:
// the page editor reads back the file it wrote and writes it again the same, the one strip has the byte
// count of the rest of that data, and RowsPerStrip says the strip holds every row.
TEST(TiffExif, PagesGivenAStripInTheirInterchangeDataAreRewrittenReadable) {
  RegisterCoders();
  const std::vector<uint8_t> jpeg = JpegOf(*MakeRGB(40, 30));
  ASSERT_FALSE(jpeg.empty());
  size_t sos = 2;
  while (sos + 4 <= jpeg.size() && jpeg[sos] == 0xFF && jpeg[sos + 1] != 0xDA)
    sos += 2 + (size_t(jpeg[sos + 2]) << 8 | jpeg[sos + 3]);
  ASSERT_EQ(jpeg.at(sos + 1), 0xDA);
  const uint32_t len = uint32_t(jpeg.size());
  struct Case {
    const char* Name;
    int Compression;  // 0: no tag
    std::vector<uint32_t> Counts;
    std::vector<uint32_t> StripsFromScan;  // strip offsets as distances from the scan; empty: no 273
    uint32_t RowsPerStrip;                  // 0: no tag
  };
  const uint32_t scan = len - uint32_t(sos);
  const Case cases[] = {
      {"new-style JPEG with a stale count", 7, {len}, {}, 0},
      {"no compression tag, a stale count", 0, {len}, {}, 30},
      {"new-style JPEG without counts", 7, {}, {}, 0},
      {"old-style JPEG, three strips inside its data", 6, {10, 10, scan - 20}, {0, 10, 20}, 10},
      {"old-style JPEG, no strips, two stale counts", 6, {20, scan - 20}, {}, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TiffBuilder b;
    b.Long(256, {40});
    b.Long(257, {30});
    b.Short(258, {8, 8, 8});
    if (c.Compression) b.Short(259, {uint32_t(c.Compression)});
    b.Short(262, {6});
    b.Short(277, {3});
    if (c.RowsPerStrip) b.Short(278, {c.RowsPerStrip});
    if (!c.Counts.empty()) b.Long(279, c.Counts);
    const uint32_t at = b.Blob(jpeg);
    b.Long(513, {at});
    b.Long(514, {len});
    if (!c.StripsFromScan.empty()) {
      std::vector<uint32_t> offsets;
      for (uint32_t d : c.StripsFromScan) offsets.push_back(at + uint32_t(sos) + d);
      b.Long(273, offsets);
    }
    const std::vector<uint8_t> file = b.Build();
    auto fs = StreamOf(file);
    TQxTIFFHandler page;
    ASSERT_TRUE(page.ReadFromStream(*fs));
    TMemoryStream again;
    page.WriteStream(again, -1);
    const std::vector<uint8_t> back = BytesOf(again);
    auto bs = StreamOf(back);
    TQxTIFFHandler reread;
    if (reread.ReadFromStream(*bs) && reread.PageCount() == 1 && reread.FindTag(0, 513) >= 0) {
      EXPECT_EQ(reread.Page(0)->Entries[size_t(reread.FindTag(0, 513))].Blocks.at(0), jpeg);
      TMemoryStream twice;
      reread.WriteStream(twice, -1);
      EXPECT_EQ(BytesOf(twice), back) << "read back and written again, the file changes";
    } else {
      ADD_FAILURE() << "the page editor refuses the file it wrote";
    }
    if (!HaveTool("tiffdump") || !HaveTool("tiffinfo")) {
      std::cout << "[ SKIPPED  ] tiffdump or tiffinfo missing: the written page is not checked by an outside reader\n";
      continue;
    }
    const std::string d = TempDir();
    WriteFile(d + "/b.tif", back);
    Shell("tiffdump '" + d + "/b.tif' > '" + d + "/dump.txt' 2>&1");
    Shell("tiffinfo '" + d + "/b.tif' > '" + d + "/info.txt' 2>&1");
    const std::string t = ReadText(d + "/dump.txt"), info = ReadText(d + "/info.txt");
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
    auto value = [&](const std::string& Name) -> int64_t {
      const size_t k = t.find(Name);
      if (k == std::string::npos) return -1;
      const size_t open = t.find("1<", k), end = t.find('\n', k);
      if (open == std::string::npos || open > end) return -1;
      return std::stoll(t.substr(open + 2));
    };
    const int64_t data = value("JPEGInterchangeFormat (513)");
    ASSERT_GE(data, 0) << t;
    EXPECT_EQ(value("StripOffsets (273)"), data + int64_t(sos)) << t;
    EXPECT_EQ(value("StripByteCounts (279)"), int64_t(scan)) << t;
    if (c.RowsPerStrip) {
      EXPECT_EQ(value("RowsPerStrip (278)"), 30) << t;
    }
    EXPECT_EQ(info.find("Incorrect count"), std::string::npos) << info;
  }
}

// A page with two StripByteCounts entries, whose strips lie past the file's end: the counts follow the
// empty strips, and none of the old counts is left behind to be read first from the rewritten file.
TEST(TiffExif, DuplicateByteCountsAreNotLeftBehindByARewrite) {
  TiffBuilder b;
  b.Short(256, {40});
  b.Short(257, {30});
  b.Short(259, {1});
  b.Short(278, {10});
  b.Long(273, {1u << 20, 1u << 21, 1u << 22});
  b.Long(279, {10, 10, 109});
  b.Page().push_back({279, 3, 1, {3, 0, 0, 0}});
  const std::vector<uint8_t> jpeg(406, 0x5A);
  b.Long(513, {b.Blob(jpeg)});
  b.Long(514, {406});
  auto fs = StreamOf(b.Build());
  TQxTIFFHandler page;
  ASSERT_TRUE(page.ReadFromStream(*fs));
  TMemoryStream again;
  page.WriteStream(again, -1);
  const std::vector<uint8_t> back = BytesOf(again);
  auto bs = StreamOf(back);
  TQxTIFFHandler reread;
  ASSERT_TRUE(reread.ReadFromStream(*bs)) << "the page editor refuses the file it wrote";
  int counts = 0;
  for (const auto& e : reread.Page(0)->Entries) counts += e.Tag == 279;
  EXPECT_EQ(counts, 1);
  EXPECT_EQ(reread.GetTagValue(*reread.Page(0), 279, 2), 0);
}

// A directory pointer that leads to no directory (past the file's end) is not written back as it stood: in
// the rewritten file it would point into other data, which could read as a directory too long for the file
// and get the editor's own file refused (as with the fuzzer's find, kept among its seeds).
TEST(TiffExif, PointersToNoDirectoryAreNotRewrittenIntoOtherData) {
  TiffBuilder b;
  b.Image(2, 2, 8, 1, 1, {1, 2, 3, 4});
  b.Long(34665, {0x7FFF0000u});
  auto fs = StreamOf(b.Build());
  TQxTIFFHandler page;
  ASSERT_TRUE(page.ReadFromStream(*fs));
  TMemoryStream again;
  page.WriteStream(again, -1);
  const std::vector<uint8_t> back = BytesOf(again);
  auto bs = StreamOf(back);
  TQxTIFFHandler reread;
  ASSERT_TRUE(reread.ReadFromStream(*bs));
  EXPECT_EQ(reread.FindTag(0, 34665), -1);
  EXPECT_EQ(reread.GetTagValue(*reread.Page(0), 256, 0), 2);

  const std::vector<uint8_t> found = ReadFile(QV_SOURCE_DIR "/fuzz/corpus/tiff_page_editor/subdirectory_pointer_past_the_end");
  ASSERT_FALSE(found.empty());
  auto ffs = StreamOf(found);
  TQxTIFFHandler odd;
  ASSERT_TRUE(odd.ReadFromStream(*ffs));
  TMemoryStream rewritten;
  odd.WriteStream(rewritten, -1);
  auto rs = StreamOf(BytesOf(rewritten));
  TQxTIFFHandler readBack;
  EXPECT_TRUE(readBack.ReadFromStream(*rs)) << "the page editor refuses the file it wrote";
}

namespace {

// An 8 x 8 gray picture whose EXIF maker note of NoteSize bytes has 256 entries, each pointing at nearly
// all of the note (the first eight at one place, the rest a byte or more further on).
std::vector<uint8_t> TiffWithGreedyMakerNote(uint32_t NoteSize) {
  std::vector<uint8_t> f;
  auto put16 = [&](uint32_t V) { f.push_back(uint8_t(V)), f.push_back(uint8_t(V >> 8)); };
  auto put32 = [&](uint32_t V) { put16(V & 0xFFFF), put16(V >> 16); };
  auto entry = [&](uint16_t Tag, uint16_t Type, uint32_t Count, uint32_t Value) {
    put16(Tag), put16(Type), put32(Count);
    if (Type == 3 && Count == 1) put16(Value), put16(0);
    else put32(Value);
  };
  constexpr uint32_t kPixels = 8 + 2 + 10 * 12 + 4, kExif = kPixels + 64, kNote = kExif + 2 + 12 + 4;
  f = {'I', 'I', 42, 0, 8, 0, 0, 0};
  put16(10);
  entry(256, 3, 1, 8), entry(257, 3, 1, 8), entry(258, 3, 1, 8), entry(259, 3, 1, 1), entry(262, 3, 1, 1);
  entry(273, 4, 1, kPixels), entry(277, 3, 1, 1), entry(278, 3, 1, 8), entry(279, 4, 1, 64);
  entry(34665, 4, 1, kExif);
  put32(0);
  for (int i = 0; i < 64; ++i) f.push_back(uint8_t(i * 4));
  put16(1);
  entry(37500, 7, NoteSize, kNote);
  put32(0);
  const uint32_t data = 2 + 256 * 12 + 4 + 8, bytes = NoteSize - data - 8;
  put16(256);
  for (uint32_t i = 0; i < 256; ++i) entry(uint16_t(1 + i), 7, bytes, kNote + data + (i < 8 ? 0 : i % 8));
  put32(0);
  f.resize(kNote + NoteSize, 0x5A);
  return f;
}

struct ChildLoad {
  int64_t Growth = -2;  // -2: the child died; -1: its peak memory cannot be measured
  bool Aborting = true;
  int32_t Width = 0, NoteEntries = 0;
  char Why[160] = {};  // the load's ReadError, cut to fit
  uint8_t Gray[64] = {};  // the first 64 pixels' red, top-down
};

// Loads the file through the I/O component in a child process, which reports how far its peak memory rose.
ChildLoad LoadInChild(const std::string& Path) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    ChildLoad r;
    TQxBitmap b;
    TQuillotIO io(&b);
    ReleaseCachedLargeBlocks();
    const int64_t before = qvio::PeakResidentSinceReset(true);
    io.LoadFromFile(Path);
    const int64_t after = qvio::PeakResidentSinceReset(false);
    r.Growth = before < 0 || after < 0 ? -1 : after - before;
    r.Aborting = io.Aborting;
    std::snprintf(r.Why, sizeof r.Why, "%s", io.Params->ReadError.c_str());
    if (!b.IsEmpty()) {
      const std::vector<uint8_t> rgb = RgbOf(b);
      for (size_t i = 0; i < sizeof r.Gray && 3 * i < rgb.size(); ++i) r.Gray[i] = rgb[3 * i];
    }
    r.Width = b.Width();
    r.NoteEntries = io.Params->ExifMakerNote ? io.Params->ExifMakerNote->EntryCount() : -1;
    _exit(write(fds[1], &r, sizeof r) == ssize_t(sizeof r) ? 0 : 1);
  }
  close(fds[1]);
  ChildLoad r;
  if (pid < 0 || read(fds[0], &r, sizeof r) != ssize_t(sizeof r)) r = ChildLoad{};
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return r;
}

}  // namespace

// A maker note whose entries all point at one region costs what the note holds, not a copy per entry. The
// load goes through the I/O component, which reaches the TIFF reader only once it is registered (a test run
// on its own registers nothing before).
TEST(TiffExif, MakerNoteEntriesSharingTheirDataCostTheNoteOnce) {
  RegisterCoders();
  constexpr uint32_t kNote = 1 << 20;
  const std::string d = TempDir();
  WriteFile(d + "/note.tif", TiffWithGreedyMakerNote(kNote));
  const ChildLoad r = LoadInChild(d + "/note.tif");
  std::error_code ec;
  std::filesystem::remove_all(d, ec);
  ASSERT_NE(r.Growth, -2) << "the loading process died";
  EXPECT_FALSE(r.Aborting) << "refused: " << r.Why;
  EXPECT_EQ(r.Width, 8);
  EXPECT_EQ(r.NoteEntries, 256);
  if (r.Growth == -1) GTEST_SKIP() << "the peak memory of a process cannot be measured here";
  EXPECT_LT(r.Growth, int64_t(24) << 20) << "peak memory grew by " << (r.Growth >> 20) << " MB";
}

// A damaged maker note costs the note, never the picture: each case still opens with its pixels.
TEST(TiffExif, DamagedMakerNoteStillOpens) {
  constexpr uint32_t kNote = 1 << 14;
  const std::vector<uint8_t> sound = TiffWithGreedyMakerNote(kNote);
  // Where the EXIF block's maker-note entry and the note's own directory lie in the fixture.
  constexpr size_t kNoteEntry = 134 + 64 + 2, kNoteAt = kNoteEntry + 12 + 4;
  auto put32 = [](std::vector<uint8_t>& F, size_t At, uint32_t V) {
    for (int i = 0; i < 4; ++i) F[At + size_t(i)] = uint8_t(V >> (8 * i));
  };
  const struct {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Damage;
  } kCases[] = {
      {"note runs past the end", [&](auto& F) { put32(F, kNoteEntry + 4, 0xFFFFFFF0u); }},
      {"note lies past the end", [&](auto& F) { put32(F, kNoteEntry + 8, 0xFFFFFF00u); }},
      {"note cut short", [&](auto& F) { F.resize(kNoteAt + kNote / 2); }},
      {"directory count too large", [&](auto& F) { F[kNoteAt] = F[kNoteAt + 1] = 0xFF; }},
      {"entries point outside", [&](auto& F) {
         for (size_t i = 0; i < 256; ++i) put32(F, kNoteAt + 2 + 12 * i + 8, 0xFFFFFFF0u - uint32_t(i));
       }},
      {"entries claim more than the note", [&](auto& F) {
         for (size_t i = 0; i < 256; ++i) put32(F, kNoteAt + 2 + 12 * i + 4, 0x7FFFFFFFu);
       }},
  };
  const ReadResult good = ReadTiff(sound);
  ASSERT_FALSE(good.Aborted);
  const std::vector<uint8_t> pixels = RgbOf(*good.Bitmap);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> f = sound;
    c.Damage(f);
    const ReadResult r = ReadTiff(f);
    ASSERT_FALSE(r.Aborted) << r.Params->ReadError;
    EXPECT_EQ(RgbOf(*r.Bitmap), pixels);
  }
}

// The same kind of file as the outside tools make it: libtiff's raw2tiff writes an 8 x 8 gray picture,
// exiftool places a 1 MB maker note of an unknown maker in its EXIF block, and the note's 256 entries are then
// pointed (with offsets from the TIFF header, as such notes count them) at nearly all of it. tiffinfo reads
// the picture; ours opens it with the note's entries at the cost of the note, and the same pixels.
TEST(TiffExif, GreedyMakerNotePlacedByExiftoolOpens) {
  for (const char* tool : {"raw2tiff", "tiffcp", "exiftool", "tiffinfo"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is missing";
  RegisterCoders();
  const std::string d = TempDir();
  struct TRemove {
    std::string Dir;
    ~TRemove() {
      std::error_code ec;
      std::filesystem::remove_all(Dir, ec);
    }
  } remove{d};
  std::vector<uint8_t> gray(64);
  for (size_t i = 0; i < gray.size(); ++i) gray[i] = uint8_t(i * 4);
  WriteFile(d + "/g.raw", gray);
  constexpr uint32_t kNote = 1 << 20;
  const std::string marker = "QVNOTE";
  std::vector<uint8_t> placeholder(kNote, 0x5A);
  std::copy(marker.begin(), marker.end(), placeholder.begin());
  WriteFile(d + "/note.bin", placeholder);
  ASSERT_EQ(Shell("cd '" + d + "' && raw2tiff -c none -w 8 -l 8 -d byte -p minisblack g.raw raw.tif && "
                  "tiffcp -f msb2lsb raw.tif w.tif && exiftool -q -overwrite_original -Make=Quorvel "
                  "'-MakerNotes<=note.bin' w.tif"),
            0);
  std::vector<uint8_t> f = ReadFile(d + "/w.tif");
  ASSERT_EQ(std::string(f.begin(), f.begin() + 2), "II") << "raw2tiff wrote the other byte order";
  const auto found = std::search(f.begin(), f.end(), marker.begin(), marker.end());
  ASSERT_NE(found, f.end()) << "exiftool did not keep the note";
  const uint32_t at = uint32_t(found - f.begin());
  ASSERT_LE(uint64_t(at) + kNote, f.size());
  // The directory written over the placeholder where exiftool put it.
  size_t w = at;
  auto put16 = [&](uint32_t V) { f[w] = uint8_t(V), f[w + 1] = uint8_t(V >> 8), w += 2; };
  auto put32 = [&](uint32_t V) { put16(V & 0xFFFF), put16(V >> 16); };
  const uint32_t data = 2 + 256 * 12 + 4 + 8, bytes = kNote - data - 8;
  put16(256);
  for (uint32_t i = 0; i < 256; ++i) put16(1 + i), put16(7), put32(bytes), put32(at + data + (i < 8 ? 0 : i % 8));
  put32(0);
  WriteFile(d + "/w.tif", f);
  ASSERT_EQ(Shell("tiffinfo '" + d + "/w.tif'"), 0) << "tiffinfo refuses the file";

  const ChildLoad r = LoadInChild(d + "/w.tif");
  ASSERT_NE(r.Growth, -2) << "the loading process died";
  ASSERT_FALSE(r.Aborting) << "refused: " << r.Why;
  EXPECT_EQ(r.Width, 8);
  EXPECT_EQ(r.NoteEntries, 256);
  EXPECT_EQ(std::vector<uint8_t>(r.Gray, r.Gray + 64), gray);
  if (r.Growth == -1) GTEST_SKIP() << "the peak memory of a process cannot be measured here";
  EXPECT_LT(r.Growth, int64_t(24) << 20) << "peak memory grew by " << (r.Growth >> 20) << " MB";
}

// A camera's thumbnail directory: only the interchange-format pointer and length, no size tags.
TEST(TiffExif, ThumbnailOfInterchangeFormatOnly) {
  RegisterCoders();
  const std::vector<uint8_t> js = JpegOf(*MakeRGB(32, 24));
  ASSERT_FALSE(js.empty());
  TiffBuilder b;
  b.Ascii(271, "Cam");
  b.NewPage();
  b.Short(259, {6});
  b.Long(513, {b.Blob(js)});
  b.Long(514, {uint32_t(js.size())});
  const std::vector<uint8_t> f = b.Build();
  auto s = StreamOf(f);
  TIOParamsVals p;
  p.TiffImageIndex = 1;
  TQxBitmap bmp;
  std::atomic<bool> flag{false};
  TQxProgressInfo pr;
  pr.AbortFlag = &flag;
  TQxMask* mask = nullptr;
  int32_t pages = 0;
  ReadTiffStream(&bmp, s.get(), pages, p, pr, false, mask, true, true, true);
  delete mask;
  EXPECT_FALSE(flag);
  EXPECT_EQ(pages, 2);
  EXPECT_EQ(bmp.Width(), 32);
  EXPECT_EQ(bmp.Height(), 24);
}

// Annotation marks ride in tag 32932 through a save and a load; a file without them clears old ones.
TEST(TiffExif, AnnotationsSurviveAndDoNotLinger) {
  auto bmp = MakeRGB(4, 4);
  TIOParamsVals p;
  TQxImagingObject& line = p.GetImagingAnnot()->AddObject();
  const int32_t type = 3;
  std::memcpy(line.Attributes.data(), &type, 4);
  line.Points = {{1, 1}, {3, 2}};
  const std::vector<uint8_t> f = WriteTiff(bmp.get(), p);
  ReadResult r = ReadTiff(f);
  TQxImagingAnnot* a = r.Params->GetImagingAnnot();
  ASSERT_EQ(a->ObjectsCount(), 1);
  ASSERT_EQ(a->Objects(0).Points.size(), 2u);
  EXPECT_EQ(a->Objects(0).Points[1].X, 3);

  TIOParamsVals plain;
  const std::vector<uint8_t> g = WriteTiff(bmp.get(), plain);
  ReadResult again = ReadTiff(g);
  EXPECT_EQ(again.Params->GetImagingAnnot()->ObjectsCount(), 0);
}

// A camera maker note whose data offsets count from the TIFF header (written by exiftool, in both byte
// orders) is placed anew on a save: exiftool reads every one of its tags from our JPEG and TIFF files as it
// read them from its own.
TEST(TiffExif, MakerNoteOfExiftoolSurvivesLoadAndSave) {
  if (!HaveTool("exiftool") || !HaveTool("convert")) GTEST_SKIP() << "exiftool or ImageMagick missing";
  RegisterCoders();
  const std::string d = TempDir();
  // A Canon-style directory in the EXIF block's byte order: the owner name lies outside the entries; exiftool's
  // -F sets its offset right.
  auto note = [](bool Le) {
    std::vector<uint8_t> mn;
    auto put = [&](uint32_t V, int Bytes) {
      for (int i = 0; i < Bytes; ++i) mn.push_back(uint8_t(V >> (8 * (Le ? i : Bytes - 1 - i))));
    };
    put(3, 2);
    const uint32_t entries[3][4] = {{0x0009, 2, 14, 42}, {0x0010, 4, 1, 0x80001234}, {0x0015, 4, 1, 0x90000000}};
    for (const auto& e : entries) {
      put(e[0], 2);
      put(e[1], 2);
      put(e[2], 4);
      put(e[3], 4);
    }
    put(0, 4);
    const std::string owner = "Tester Owner";
    mn.insert(mn.end(), owner.begin(), owner.end());
    mn.insert(mn.end(), 2, 0);
    return mn;
  };
  WriteFile(d + "/II.bin", note(true));
  WriteFile(d + "/MM.bin", note(false));
  for (const char* order : {"II", "MM"}) {
    SCOPED_TRACE(order);
    const std::string src = d + "/" + order + ".jpg";
    ASSERT_EQ(Shell("cd '" + d + "' && convert -size 32x24 gradient:red-blue " + src + " && exiftool -q -overwrite_original "
                    "-ExifByteOrder=" + order + " -Make=Canon '-Model=Canon EOS 40D' '-MakerNotes<=" + order + ".bin' " + src +
                    " && exiftool -q -F -overwrite_original '-Canon:OwnerName=Tester Owner' " + src),
              0);
    auto tags = [&](const std::string& File) {
      const std::string out = File + ".mn";
      Shell("exiftool -a -s -G1 -MakerNotes:all '" + File + "' > '" + out + "'");
      const std::vector<uint8_t> t = ReadFile(out);
      return std::string(t.begin(), t.end());
    };
    const std::string before = tags(src);
    ASSERT_NE(before.find("Tester Owner"), std::string::npos) << before;
    TQxBitmap b;
    TQuillotIO io(&b);
    io.LoadFromFile(src);
    ASSERT_FALSE(io.Aborting);
    for (const char* ext : {".jpg", ".tif"}) {
      const std::string out = d + "/out_" + order + ext;
      io.SaveToFile(out);
      ASSERT_FALSE(io.Aborting) << ext;
      EXPECT_EQ(tags(out), before) << ext;
      // A second load and save of our own file keeps it too.
      TQxBitmap b2;
      TQuillotIO again(&b2);
      again.LoadFromFile(out);
      ASSERT_FALSE(again.Aborting);
      again.SaveToFile(out + ext);
      EXPECT_EQ(tags(out + ext), before) << ext;
    }
  }
}

// A camera file whose first page is a preview and whose full pictures sit in directories reached through
// SubIFDs (330, here two of them) and the maker's raw-data pointer (33424): a rewrite carries those
// directories with their strips, and every pointer it writes leads to a directory an outside reader reads.
TEST(TiffExif, SubIFDPicturesAreCarriedByARewrite) {
  TiffBuilder b;
  // One gray picture of W x H in a directory of its own, placed in the file; returns its offset.
  auto subPicture = [&](uint32_t W, uint32_t H, uint8_t Seed) {
    std::vector<uint8_t> pixels(size_t(W) * H);
    for (size_t k = 0; k < pixels.size(); ++k) pixels[k] = uint8_t(Seed + k * 7);
    const uint32_t strip = b.Blob(pixels);
    std::vector<uint8_t> d;
    const std::vector<std::array<uint32_t, 4>> entries = {
        {254, 4, 1, 0}, {256, 4, 1, W}, {257, 4, 1, H}, {258, 3, 1, 8}, {259, 3, 1, 1},
        {262, 3, 1, 1}, {273, 4, 1, strip}, {277, 3, 1, 1}, {278, 4, 1, H}, {279, 4, 1, W * H}};
    b.Put16(d, uint32_t(entries.size()));
    for (const auto& e : entries) {
      b.Put16(d, e[0]), b.Put16(d, e[1]), b.Put32(d, e[2]);
      if (e[1] == 3) b.Put16(d, e[3]), b.Put16(d, 0);
      else b.Put32(d, e[3]);
    }
    b.Put32(d, 0);
    return std::make_pair(b.Blob(d), pixels);
  };
  b.Image(2, 2, 8, 1, 1, {1, 2, 3, 4});
  const auto [full, fullPixels] = subPicture(16, 8, 10);
  const auto [half, halfPixels] = subPicture(8, 4, 90);
  const auto [raw, rawPixels] = subPicture(6, 5, 200);
  b.Long(330, {full, half});
  b.Long(33424, {raw});
  const std::vector<uint8_t> file = b.Build();
  auto fs = StreamOf(file);
  TQxTIFFHandler page;
  ASSERT_TRUE(page.ReadFromStream(*fs));
  TMemoryStream again;
  page.WriteStream(again, -1);
  const std::vector<uint8_t> back = BytesOf(again);
  auto bs = StreamOf(back);
  TQxTIFFHandler reread;
  ASSERT_TRUE(reread.ReadFromStream(*bs));
  ASSERT_EQ(reread.PageCount(), 1);
  // Each pointer of the rewritten file leads to its own picture, strip and all.
  const std::vector<std::tuple<uint16_t, uint32_t, uint32_t, std::vector<uint8_t>>> want = {
      {330, 0, 16, fullPixels}, {330, 1, 8, halfPixels}, {33424, 0, 6, rawPixels}};
  auto stripAt = [&](int64_t At) {
    TQxTIFFHandler probe;
    std::vector<uint8_t> one = back;
    // The directory at At made the file's first page: what a reader following the pointer finds.
    if (At <= 0 || At + 2 > int64_t(one.size())) return std::make_pair(int64_t(-1), std::vector<uint8_t>());
    for (int k = 0; k < 4; ++k) one[4 + k] = uint8_t(uint32_t(At) >> (8 * k));
    auto os = StreamOf(one);
    if (!probe.ReadFromStream(*os) || probe.PageCount() < 1) return std::make_pair(int64_t(-1), std::vector<uint8_t>());
    const int32_t s = probe.FindTag(0, 273);
    std::vector<uint8_t> bytes = s >= 0 && !probe.Page(0)->Entries[size_t(s)].Blocks.empty()
                                     ? probe.Page(0)->Entries[size_t(s)].Blocks[0]
                                     : std::vector<uint8_t>();
    return std::make_pair(probe.GetTagValue(*probe.Page(0), 256, 0), bytes);
  };
  std::vector<int64_t> offsets;
  for (const auto& [tag, k, width, pixels] : want) {
    const int64_t at = reread.GetTagValue(*reread.Page(0), tag, k);
    offsets.push_back(at);
    const auto [w, bytes] = stripAt(at);
    EXPECT_EQ(w, width) << tag << " #" << k;
    EXPECT_EQ(bytes, pixels) << tag << " #" << k;
  }
  if (!HaveTool("tiffinfo")) {
    std::cout << "[ SKIPPED  ] tiffinfo missing: the carried directories are not read by an outside reader\n";
    return;
  }
  const std::string d = TempDir();
  WriteFile(d + "/b.tif", back);
  for (size_t k = 0; k < offsets.size(); ++k) {
    const std::string txt = d + "/sub" + std::to_string(k) + ".txt";
    Shell("tiffinfo -D -o " + std::to_string(offsets[k]) + " '" + d + "/b.tif' > '" + txt + "' 2>&1");
    const std::string t = ReadText(txt);
    EXPECT_NE(t.find("Image Width: " + std::to_string(std::get<2>(want[k]))), std::string::npos) << t;
    EXPECT_EQ(t.find("rror"), std::string::npos) << t;
  }
  std::error_code ec;
  std::filesystem::remove_all(d, ec);
}

namespace {
// A memory stream that counts how often its size is asked (on a file, each asking costs seeks).
class TSizeCountingStream : public TMemoryStream {
 public:
  int64_t Size() override {
    ++Asked;
    return TMemoryStream::Size();
  }
  int64_t Asked = 0;
};
}  // namespace

// Reading a page asks the stream's size a fixed number of times, however many strips it copies.
TEST(TiffExif, ThePageEditorAsksTheSizeOnceNotPerBlock) {
  auto asked = [](uint32_t Strips) {
    TiffBuilder b;
    std::vector<uint32_t> offsets, counts;
    for (uint32_t k = 0; k < Strips; ++k) offsets.push_back(b.Blob({uint8_t(k), uint8_t(k + 1)})), counts.push_back(2);
    b.Long(256, {2});
    b.Long(257, {Strips});
    b.Short(258, {8});
    b.Short(259, {1});
    b.Short(262, {1});
    b.Long(278, {1});
    b.Long(273, offsets);
    b.Long(279, counts);
    const std::vector<uint8_t> file = b.Build();
    TSizeCountingStream s;
    s.WriteBuffer(file.data(), int64_t(file.size()));
    s.SetPosition(0);
    s.Asked = 0;
    TQxTIFFHandler editor;
    EXPECT_TRUE(editor.ReadFromStream(s));
    const int32_t strips = editor.FindTag(0, 273);
    EXPECT_EQ(strips >= 0 ? editor.Page(0)->Entries[size_t(strips)].Blocks.size() : 0u, Strips);
    return s.Asked;
  };
  const int64_t few = asked(4), many = asked(400);
  EXPECT_EQ(many, few);
  EXPECT_LE(few, 2);
}

namespace {
// A hand-laid little-endian file: directories and data put at chosen places, as a crafted file has them.
struct LaidFile {
  std::vector<uint8_t> Bytes{'I', 'I', 42, 0, 8, 0, 0, 0};
  void Put(size_t At, const std::vector<uint8_t>& B) {
    if (Bytes.size() < At + B.size()) Bytes.resize(At + B.size(), 0);
    std::copy(B.begin(), B.end(), Bytes.begin() + long(At));
  }
  // A directory of {tag, type, count, value} entries (values inline) and its next-directory field.
  void Dir(size_t At, std::vector<std::array<uint32_t, 4>> E, uint32_t Next = 0) {
    std::sort(E.begin(), E.end());
    std::vector<uint8_t> d;
    auto le = [&d](uint32_t V, int N) {
      for (int k = 0; k < N; ++k) d.push_back(uint8_t(V >> (8 * k)));
    };
    le(uint32_t(E.size()), 2);
    for (const auto& e : E) le(e[0], 2), le(e[1], 2), le(e[2], 4), le(e[3], 4);
    le(Next, 4);
    Put(At, d);
  }
  // A gray W x H picture of one strip at Strip, plus Extra entries.
  void Picture(size_t At, uint32_t W, uint32_t H, uint32_t Strip, std::vector<std::array<uint32_t, 4>> Extra = {},
               uint32_t Next = 0) {
    std::vector<uint8_t> px(size_t(W) * H);
    for (size_t k = 0; k < px.size(); ++k) px[k] = uint8_t(Strip + 3 * k);
    Put(Strip, px);
    std::vector<std::array<uint32_t, 4>> e = {{256, 4, 1, W}, {257, 4, 1, H}, {258, 3, 1, 8}, {259, 3, 1, 1},
                                              {262, 3, 1, 1}, {273, 4, 1, Strip}, {277, 3, 1, 1}, {278, 4, 1, H},
                                              {279, 4, 1, W * H}};
    e.insert(e.end(), Extra.begin(), Extra.end());
    Dir(At, e, Next);
  }
};

// Width and strip bytes of a directory the editor holds.
std::pair<int64_t, std::vector<uint8_t>> WidthAndStrip(TQxTIFFHandler& H, TQxTIFFIFD& D) {
  const int32_t s = TQxTIFFHandler::FindTagInIFD(D, 273);
  std::vector<uint8_t> strip;
  if (s >= 0 && !D.Entries[size_t(s)].Blocks.empty()) strip = D.Entries[size_t(s)].Blocks[0];
  return {H.GetTagValue(D, 256, 0), strip};
}

// What a reader finds at a directory of a little-endian file: its width and strip, and its next field.
struct FoundDir {
  int64_t Width = -1;
  std::vector<uint8_t> Strip;
  uint32_t Next = 0;
};
FoundDir DirAt(const std::vector<uint8_t>& File, int64_t At) {
  FoundDir r;
  if (At < 8 || At + 2 > int64_t(File.size())) return r;
  const size_t n = File[size_t(At)] | File[size_t(At) + 1] << 8, next = size_t(At) + 2 + 12 * n;
  if (next + 4 > File.size()) return r;
  for (int k = 0; k < 4; ++k) r.Next |= uint32_t(File[next + size_t(k)]) << (8 * k);
  // The directory made the file's first page.
  std::vector<uint8_t> one = File;
  for (int k = 0; k < 4; ++k) one[4 + size_t(k)] = uint8_t(uint32_t(At) >> (8 * k));
  auto os = StreamOf(one);
  TQxTIFFHandler h;
  if (h.ReadFromStream(*os) && h.PageCount() > 0) std::tie(r.Width, r.Strip) = WidthAndStrip(h, *h.Page(0));
  return r;
}
}  // namespace

// A SubIFD pointer names the first directory of a chain; the rest follow through next-directory fields. A
// rewrite carries the whole chain, its pointer typed as it was read (LONG or IFD).
TEST(TiffExif, SubIFDChainsAreCarriedByARewrite) {
  for (uint32_t type : {4u, 13u}) {
    SCOPED_TRACE(type);
    LaidFile f;
    f.Picture(8, 4, 4, 200, {{330, type, 1, 400}});
    f.Picture(400, 2, 2, 220, {}, 600);
    f.Picture(600, 1, 1, 230);
    auto fs = StreamOf(f.Bytes);
    TQxTIFFHandler h;
    ASSERT_TRUE(h.ReadFromStream(*fs));
    TMemoryStream out;
    h.WriteStream(out, -1);
    const std::vector<uint8_t> back = BytesOf(out);
    auto bs = StreamOf(back);
    TQxTIFFHandler r;
    ASSERT_TRUE(r.ReadFromStream(*bs));
    ASSERT_EQ(r.PageCount(), 1);
    const int32_t sub = r.FindTag(0, 330);
    ASSERT_GE(sub, 0);
    EXPECT_EQ(r.Page(0)->Entries[size_t(sub)].Type, type);
    EXPECT_EQ(r.Page(0)->Entries[size_t(sub)].Count, 1u);
    const FoundDir first = DirAt(back, r.GetValue(*r.Page(0), sub, 0));
    EXPECT_EQ(first.Width, 2);
    EXPECT_EQ(first.Strip, (std::vector<uint8_t>{220, 223, 226, 229}));
    const FoundDir second = DirAt(back, first.Next);
    EXPECT_EQ(second.Width, 1);
    EXPECT_EQ(second.Strip, std::vector<uint8_t>{230});
    EXPECT_EQ(second.Next, 0u);
    if (!HaveTool("tiffinfo")) {
      std::cout << "[ SKIPPED  ] tiffinfo missing: the chain is not read by an outside reader\n";
      continue;
    }
    const std::string d = TempDir();
    WriteFile(d + "/c.tif", back);
    Shell("tiffinfo '" + d + "/c.tif' > '" + d + "/c.txt' 2>&1");
    const std::string t = ReadText(d + "/c.txt");
    EXPECT_NE(t.find("SubIFD 1 of chain 0"), std::string::npos) << t;
    EXPECT_NE(t.find("Image Width: 1 Image Length: 1"), std::string::npos) << t;
    EXPECT_EQ(t.find("rror"), std::string::npos) << t;
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
  }
}

// A sub-directory pointer (SubIFDs or EXIF) that names a page of the main chain: the page stays a page, and
// every page after it stays too; the pointer goes.
TEST(TiffExif, ASubDirectoryPointerNeverTakesAPage) {
  for (uint32_t tag : {330u, 34665u}) {
    SCOPED_TRACE(tag);
    LaidFile f;
    f.Picture(8, 4, 4, 300, {{tag, 4, 1, 150}}, 150);
    f.Picture(150, 2, 2, 320, {}, 500);
    f.Picture(500, 1, 1, 340);
    auto fs = StreamOf(f.Bytes);
    TQxTIFFHandler h;
    ASSERT_TRUE(h.ReadFromStream(*fs));
    ASSERT_EQ(h.PageCount(), 3);
    EXPECT_LT(h.FindTag(0, uint16_t(tag)), 0);
    TMemoryStream out;
    h.WriteStream(out, -1);
    const std::vector<uint8_t> back = BytesOf(out);
    auto bs = StreamOf(back);
    TQxTIFFHandler r;
    ASSERT_TRUE(r.ReadFromStream(*bs));
    ASSERT_EQ(r.PageCount(), 3);
    EXPECT_EQ(WidthAndStrip(r, *r.Page(1)), std::make_pair(int64_t(2), std::vector<uint8_t>{64, 67, 70, 73}));
    EXPECT_EQ(WidthAndStrip(r, *r.Page(2)), std::make_pair(int64_t(1), std::vector<uint8_t>{84}));
    if (!HaveTool("tiffinfo")) continue;
    const std::string d = TempDir();
    WriteFile(d + "/p.tif", back);
    Shell("tiffinfo '" + d + "/p.tif' > '" + d + "/p.txt' 2>&1");
    const std::string t = ReadText(d + "/p.txt");
    EXPECT_NE(t.find("TIFF directory 2"), std::string::npos) << t;
    EXPECT_EQ(t.find("rror"), std::string::npos) << t;
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
  }
}

// Chains meet the other pointers of their page: a SubIFD list whose first member chains to the second, an
// EXIF directory that a SubIFD chain also reaches, a stale chain link into pixel data. Every directory keeps
// the pointer that names it, and a bad link only ends its chain.
TEST(TiffExif, ChainsKeepTheirSiblingsAndABadLinkEndsOnlyTheChain) {
  struct Case {
    const char* Name;
    std::function<void(LaidFile&)> Lay;
    uint16_t Tag;
    std::vector<int64_t> Widths;  // of the directories the tag names in the rewrite
    int32_t Page = 0, Pages = 1;
  } cases[] = {
      {"list whose first chains to the second",
       [](LaidFile& f) {
         f.Picture(8, 4, 4, 200, {{330, 4, 2, 800}});
         f.Put(800, {144, 1, 0, 0, 88, 2, 0, 0});  // 400, 600
         f.Picture(400, 2, 2, 220, {}, 600);
         f.Picture(600, 1, 1, 230);
       },
       330, {2, 1}},
      {"EXIF directory a chain reaches",
       [](LaidFile& f) {
         f.Picture(8, 4, 4, 200, {{330, 4, 1, 400}, {34665, 4, 1, 600}});
         f.Picture(400, 2, 2, 220, {}, 600);
         f.Dir(600, {{33434, 4, 1, 7}});
       },
       34665, {0}},  // a directory there, with no width of its own
      {"chain link into the page's pixels",
       [](LaidFile& f) {
         f.Picture(8, 4, 4, 200, {{330, 4, 1, 400}});
         f.Picture(400, 2, 2, 220, {}, 200);
       },
       330, {2}},
      {"chain of a deeper sub-directory into the page's EXIF directory",
       [](LaidFile& f) {
         f.Picture(8, 4, 4, 200, {{330, 4, 1, 400}, {34665, 4, 1, 700}});
         f.Picture(400, 2, 2, 220, {{330, 4, 1, 1000}});
         f.Picture(1000, 1, 1, 230, {}, 700);
         f.Dir(700, {{33434, 4, 1, 7}});
       },
       34665, {0}},
      {"chain on the first page into the second page's EXIF directory",
       [](LaidFile& f) {
         f.Picture(8, 4, 4, 200, {{330, 4, 1, 400}}, 1200);
         f.Picture(400, 2, 2, 220, {}, 700);
         f.Dir(700, {{33434, 4, 1, 7}});
         f.Picture(1200, 4, 4, 260, {{34665, 4, 1, 700}});
       },
       34665, {0}, 1, 2},
      {"chain link to entries claiming more than the file can give",
       [](LaidFile& f) {
         f.Picture(8, 4, 4, 200, {{330, 4, 1, 400}});
         f.Picture(400, 2, 2, 220, {}, 600);
         f.Dir(600, {{1000, 4, 150, 0}, {1001, 4, 150, 0}, {1002, 4, 150, 0}});
         f.Put(999, {0});
       },
       330, {2}},
  };
  for (const Case& c : cases) [&] {
    SCOPED_TRACE(c.Name);
    LaidFile f;
    c.Lay(f);
    auto fs = StreamOf(f.Bytes);
    TQxTIFFHandler h;
    ASSERT_TRUE(h.ReadFromStream(*fs));
    ASSERT_EQ(h.PageCount(), c.Pages);
    TMemoryStream out;
    h.WriteStream(out, -1);
    const std::vector<uint8_t> back = BytesOf(out);
    auto bs = StreamOf(back);
    TQxTIFFHandler r;
    ASSERT_TRUE(r.ReadFromStream(*bs));
    const int32_t at = r.FindTag(c.Page, c.Tag);
    ASSERT_GE(at, 0);
    ASSERT_EQ(r.Page(c.Page)->Entries[size_t(at)].Count, c.Widths.size());
    for (size_t k = 0; k < c.Widths.size(); ++k)
      EXPECT_EQ(DirAt(back, r.GetValue(*r.Page(c.Page), at, uint32_t(k))).Width, c.Widths[k]) << k;
  }();
}
