// The page editor on directories with many entries and with repeated data-offset tags: what it reads it
// writes back so that it, the TIFF reader and libtiff read the same strips again, and a directory the
// format cannot hold is refused before anything is written.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <tuple>

#include "imaging/foundation/tiff_tags.h"
#include "tiff_test_util.h"

using namespace qvtiff;

namespace {

// A little-endian file laid out by hand: each piece at a chosen place, as a crafted file has them.
struct Laid {
  std::vector<uint8_t> Bytes{'I', 'I', 42, 0, 8, 0, 0, 0};
  void Put(size_t At, const std::vector<uint8_t>& B) {
    if (Bytes.size() < At + B.size()) Bytes.resize(At + B.size(), 0);
    std::copy(B.begin(), B.end(), Bytes.begin() + long(At));
  }
  void Longs(size_t At, const std::vector<uint32_t>& V) {
    std::vector<uint8_t> b;
    for (uint32_t x : V)
      for (int k = 0; k < 4; ++k) b.push_back(uint8_t(x >> (8 * k)));
    Put(At, b);
  }
  // A directory of {tag, type, count, value} entries in the order given; returns where it ends.
  size_t Dir(size_t At, const std::vector<std::array<uint32_t, 4>>& E, uint32_t Next = 0) {
    std::vector<uint8_t> d;
    auto le = [&d](uint32_t V, int N) {
      for (int k = 0; k < N; ++k) d.push_back(uint8_t(V >> (8 * k)));
    };
    le(uint32_t(E.size()), 2);
    for (const auto& e : E) le(e[0], 2), le(e[1], 2), le(e[2], 4), le(e[3], 4);
    le(Next, 4);
    Put(At, d);
    return At + d.size();
  }
};

std::vector<uint8_t> Pattern(size_t N, uint8_t Seed) {
  std::vector<uint8_t> v(N);
  for (size_t k = 0; k < N; ++k) v[k] = uint8_t(Seed + 13 * k);
  return v;
}

// The blocks of every entry of Tag in page 0, entry after entry.
std::vector<std::vector<uint8_t>> BlocksOf(TQxTIFFHandler& H, uint16_t Tag) {
  std::vector<std::vector<uint8_t>> v;
  for (const auto& e : H.Page(0)->Entries)
    if (e.Tag == Tag) v.insert(v.end(), e.Blocks.begin(), e.Blocks.end());
  return v;
}

int EntriesOf(TQxTIFFHandler& H, uint16_t Tag) {
  int n = 0;
  for (const auto& e : H.Page(0)->Entries) n += e.Tag == Tag;
  return n;
}

// The file the editor writes of Data, empty when it cannot read Data or refuses to write it.
std::vector<uint8_t> Rewrite(const std::vector<uint8_t>& Data) {
  auto s = StreamOf(Data);
  TQxTIFFHandler h;
  if (!h.ReadFromStream(*s)) return {};
  TMemoryStream out;
  if (!h.WriteStream(out, -1)) return {};
  return BytesOf(out);
}

// What libtiff makes of a file: tiffinfo's strip list and status, tiffcp's status (it reads every strip);
// statuses -1 when the tools are missing.
struct Outside {
  std::string Info;
  int InfoStatus = -1, CopyStatus = -1;
};
Outside AskLibtiff(const std::vector<uint8_t>& Data) {
  Outside o;
  if (!HaveTool("tiffinfo") || !HaveTool("tiffcp")) {
    std::cout << "[ SKIPPED  ] libtiff tools missing: the file is not checked by an outside reader\n";
    return o;
  }
  const std::string d = TempDir();
  WriteFile(d + "/f.tif", Data);
  o.InfoStatus = Shell("tiffinfo -s '" + d + "/f.tif' > '" + d + "/info.txt' 2>&1");
  o.CopyStatus = Shell("tiffcp '" + d + "/f.tif' '" + d + "/c.tif'");
  o.Info = ReadText(d + "/info.txt");
  std::error_code ec;
  std::filesystem::remove_all(d, ec);
  return o;
}

}  // namespace

// A directory of thousands of strip entries is read in passes over the directory, not a search of it per
// entry: the entries looked at grow with the directory, not with its square.
TEST(TiffPageEditor, ManyStripEntriesCostPassesNotSearches) {
  auto looked = [](uint32_t Strips) {
    Laid f;
    std::vector<std::array<uint32_t, 4>> e = {{256, 4, 1, 2}, {257, 4, 1, Strips}, {258, 3, 1, 8}, {262, 3, 1, 1}};
    const size_t data = 8 + 2 + 12 * (Strips + 6) + 4;
    for (uint32_t k = 0; k < Strips; ++k) e.push_back({273, 4, 1, uint32_t(data + 2 * k)});
    e.push_back({278, 4, 1, 1});
    e.push_back({279, 4, 1, 2});  // after every strip entry, as a search from the start finds it last
    f.Dir(8, e);
    f.Put(data, Pattern(2 * Strips, 1));
    auto s = StreamOf(f.Bytes);
    TQxTIFFHandler h;
    const uint64_t before = TQxTIFFHandler::EntriesSearched();
    EXPECT_TRUE(h.ReadFromStream(*s));
    const uint64_t cost = TQxTIFFHandler::EntriesSearched() - before;
    EXPECT_EQ(BlocksOf(h, 273).size(), Strips);
    if (h.PageCount() == 1) {
      EXPECT_EQ(BlocksOf(h, 273).back(), std::vector<uint8_t>(f.Bytes.end() - 2, f.Bytes.end()));
    }
    return cost;
  };
  const uint64_t few = looked(500), many = looked(4000);
  EXPECT_LE(many, 16u * 4006) << "entries looked at for 4000 strip entries";
  EXPECT_LE(many, 10 * few) << "8 times the entries cost " << double(many) / double(few) << " times as much";
}

// The entry count is 16 bits: a directory the rewrite would give more than 65,535 entries is refused, and
// nothing is written (in place, the file is kept as it was); reading adds no count entry per strip entry,
// so a full directory read in stays within it.
TEST(TiffPageEditor, DirectoriesPastTheEntryCountAreRefused) {
  constexpr uint32_t kFull = 65535;
  const std::vector<uint8_t> jpeg = [] {
    std::vector<uint8_t> j = Pattern(40, 7);
    j[0] = 0xFF, j[1] = 0xD8, j[12] = 0xFF, j[13] = 0xDA;
    return j;
  }();
  struct Case {
    const char* Name;
    std::vector<std::array<uint32_t, 4>> Entries;  // the rest of the directory is private tags
    bool Writable;
  };
  // Data after the directory: the JPEG at kData, a strip at kData + 96 cut at the end.
  constexpr uint32_t kData = 8 + 2 + 12 * kFull + 4;
  const Case cases[] = {
      {"an interchange JPEG the rewrite gives a strip and its count",
       {{256, 4, 1, 8}, {257, 4, 1, 8}, {513, 4, 1, kData}, {514, 4, 1, 40}}, false},
      {"two strip entries whose byte counts follow their blocks, one past the end and one cut",
       {{256, 4, 1, 8}, {257, 4, 1, 8}, {273, 4, 1, 0x7FFFFFF0}, {273, 4, 1, kData + 96}, {279, 4, 1, 32}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Laid f;
    std::vector<std::array<uint32_t, 4>> e = c.Entries;
    e.resize(kFull, {65000, 3, 1, 5});
    std::stable_sort(e.begin(), e.end(), [](const auto& A, const auto& B) { return A[0] < B[0]; });
    f.Dir(8, e);
    f.Put(kData, jpeg);
    f.Put(kData + 96, Pattern(20, 9));
    auto s = StreamOf(f.Bytes);
    TQxTIFFHandler h;
    ASSERT_TRUE(h.ReadFromStream(*s));
    ASSERT_EQ(h.PageCount(), 1);
    EXPECT_EQ(h.Page(0)->Entries.size(), kFull);
    TMemoryStream out;
    EXPECT_EQ(h.WriteStream(out, -1), c.Writable);
    if (!c.Writable) {
      EXPECT_EQ(out.Size(), 0) << "a refused file is written all the same";
      // In place: the file is refused as it stands and kept.
      TIOParamsVals p;
      p.ExifHasData = 1;
      p.ExifMake = "Camera";
      auto in = StreamOf(f.Bytes);
      EXPECT_FALSE(CopyTiffExifTags(in.get(), in.get(), std::string(), std::string(), 0, p));
      EXPECT_TRUE(BytesOf(*in) == f.Bytes) << "the file is changed";
      continue;
    }
    TQxTIFFHandler back;
    out.SetPosition(0);
    ASSERT_TRUE(back.ReadFromStream(out)) << "the page editor refuses the file it wrote";
    ASSERT_EQ(back.PageCount(), 1);
    EXPECT_EQ(back.Page(0)->Entries.size(), kFull);
    EXPECT_EQ(BlocksOf(back, 273), (std::vector<std::vector<uint8_t>>{{}, Pattern(20, 9)}));
  }
}

// Repeated tags and an interchange entry without data: each 513 keeps its own length through a rewrite, and
// an entry with no offset is no interchange data for the page's strips to lie in.
TEST(TiffPageEditor, RepeatedAndEmptyInterchangeEntries) {
  const std::vector<uint8_t> jpeg = [] {
    std::vector<uint8_t> j = Pattern(30, 5);
    j[0] = 0xFF, j[1] = 0xD8, j[10] = 0xFF, j[11] = 0xDA;
    return j;
  }();
  const std::vector<uint8_t> strip = Pattern(64, 11);
  struct Case {
    const char* Name;
    std::vector<std::array<uint32_t, 4>> Entries;
    std::vector<std::vector<uint8_t>> Interchange, Strips;  // what page 0 holds, read and read back
  };
  // The directory (at most 8 entries) ends before 110; data from 200 on; the file ends at 1300.
  const Case cases[] = {
      {"a second 513 past the end",
       {{256, 4, 1, 8}, {257, 4, 1, 8}, {259, 3, 1, 6}, {513, 4, 1, 200}, {513, 4, 1, 5000}, {514, 4, 1, 30}},
       {jpeg, {}}, {}},
      {"a 513 of no data on an old-style JPEG page, its strip far out",
       {{256, 4, 1, 8}, {257, 4, 1, 8}, {259, 3, 1, 6}, {273, 4, 1, 1236}, {278, 4, 1, 8}, {279, 4, 1, 64},
        {513, 4, 0, 0}, {514, 4, 1, 1000}},
       {}, {strip}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Laid f;
    f.Dir(8, c.Entries);
    f.Put(200, jpeg);
    f.Put(1236, strip);
    auto check = [&](const std::vector<uint8_t>& File, const char* What) {
      SCOPED_TRACE(What);
      auto s = StreamOf(File);
      TQxTIFFHandler h;
      ASSERT_TRUE(h.ReadFromStream(*s));
      ASSERT_EQ(h.PageCount(), 1);
      EXPECT_EQ(BlocksOf(h, 513), c.Interchange);
      EXPECT_EQ(BlocksOf(h, 273), c.Strips);
    };
    check(f.Bytes, "read");
    const std::vector<uint8_t> once = Rewrite(f.Bytes);
    ASSERT_FALSE(once.empty());
    check(once, "read back");
    EXPECT_TRUE(Rewrite(once) == once) << "written again, the file changes";
    const Outside o = AskLibtiff(once);
    if (o.InfoStatus < 0) continue;
    // The strip the page has, or the one the rewrite gave it at the scan (the made-up JPEG data itself is
    // not for libtiff to decode).
    EXPECT_EQ(o.InfoStatus, 0) << o.Info;
    EXPECT_NE(o.Info.find("1 Strips:"), std::string::npos) << o.Info;
  }
}

// Two StripOffsets entries: each reads its strips with its own byte counts (the counts entries, one after
// the other, give their values in turn), and the rewrite writes one StripByteCounts entry that gives each
// its own again. Read with the first entry's counts, the second entry's strips run over into other data and
// the rewrite is refused as a file larger than itself.
TEST(TiffPageEditor, EachStripEntryKeepsItsOwnByteCounts) {
  // A 4 x 4 gray picture of two strips, described twice, whose second byte count runs past the file's end:
  // each entry's last strip is cut there.
  Laid f;
  const std::vector<uint8_t> a1 = Pattern(8, 1), a2 = Pattern(8, 2), b1 = Pattern(8, 3);
  f.Dir(8, {{256, 3, 1, 4}, {257, 3, 1, 4}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 1}, {273, 4, 2, 122},
            {273, 4, 2, 130}, {278, 3, 1, 2}, {279, 4, 2, 138}});
  f.Longs(122, {146, 154, 162, 178});
  f.Longs(138, {8, 100});
  f.Put(146, a1);
  f.Put(154, a2);
  f.Put(162, b1);
  f.Put(178, {0xB1, 0xB2, 0xB3, 0xB4});
  ASSERT_EQ(f.Bytes.size(), 182u);
  const std::vector<std::vector<uint8_t>> strips = {a1, std::vector<uint8_t>(f.Bytes.begin() + 154, f.Bytes.end()), b1,
                                                    {0xB1, 0xB2, 0xB3, 0xB4}};

  auto fs = StreamOf(f.Bytes);
  TQxTIFFHandler h;
  ASSERT_TRUE(h.ReadFromStream(*fs));
  EXPECT_EQ(BlocksOf(h, 273), strips);
  const std::vector<uint8_t> once = Rewrite(f.Bytes);
  ASSERT_FALSE(once.empty());
  auto bs = StreamOf(once);
  TQxTIFFHandler back;
  ASSERT_TRUE(back.ReadFromStream(*bs)) << "the page editor refuses the file it wrote";
  EXPECT_EQ(BlocksOf(back, 273), strips);
  EXPECT_EQ(EntriesOf(back, 279), 1);
  EXPECT_TRUE(Rewrite(once) == once) << "written again, the file changes";

  // The TIFF reader sees the same picture in both.
  const ReadResult before = ReadTiff(f.Bytes), after = ReadTiff(once);
  ASSERT_FALSE(before.Aborted);
  ASSERT_FALSE(after.Aborted);
  EXPECT_EQ(RgbOf(*after.Bitmap), RgbOf(*before.Bitmap));
  // So does libtiff: one page of the first entry's two 8-byte strips.
  const Outside o = AskLibtiff(once);
  if (o.InfoStatus < 0) return;
  EXPECT_EQ(o.InfoStatus, 0) << o.Info;
  EXPECT_EQ(o.CopyStatus, 0) << o.Info;
  EXPECT_NE(o.Info.find("2 Strips:"), std::string::npos) << o.Info;
  EXPECT_EQ(o.Info.find("TIFF Directory at offset", o.Info.find("TIFF Directory at offset") + 1), std::string::npos)
      << o.Info;
}

namespace {

// The blocks of Tag in a directory, its sub-directories and their chains, in order.
void AllBlocks(const TQxTIFFIFD& D, uint16_t Tag, std::vector<std::vector<uint8_t>>& Out) {
  for (const auto& e : D.Entries) {
    if (e.Tag == Tag)
      for (const auto& b : e.Blocks)
        if (!b.empty()) Out.push_back(b);
    for (const auto& s : e.Subs) {
      AllBlocks(*s, Tag, Out);
      for (const auto& c : s->Chained) AllBlocks(*c, Tag, Out);
    }
  }
}

// The directories chained behind sub-directories, over the whole file.
size_t ChainedDirs(const TQxTIFFIFD& D) {
  size_t n = 0;
  for (const auto& e : D.Entries)
    for (const auto& s : e.Subs) {
      n += s->Chained.size() + ChainedDirs(*s);
      for (const auto& c : s->Chained) n += ChainedDirs(*c);
    }
  return n;
}

bool CopyInPlace(std::vector<uint8_t>& File) {
  RegisterCoders();
  TIOParamsVals p;
  p.ExifHasData = 1;
  p.ExifMake = "Camera";
  auto s = StreamOf(File);
  const bool ok = CopyTiffExifTags(s.get(), s.get(), std::string(), std::string(), 0, p);
  File = BytesOf(*s);
  return ok;
}

}  // namespace

// An old-style JPEG directory whose first 513 or first 514 entry is empty: the strip the rewrite adds into
// the first 513 that has data is known again when read back (the checks pair each 513 with its length as
// the reading does), so the rewrite is read, written again unchanged, and copied into in place twice. Read
// with the first entries, the strip looked like the page's own, the rewrite was refused (in place, a lost
// file), and behind a sub-directory the directory was dropped by the next copy.
TEST(TiffPageEditor, InterchangeAfterEmptyEntriesSurvivesRewrites) {
  std::vector<uint8_t> jpeg = Pattern(120, 7);
  jpeg[0] = 0xFF, jpeg[1] = 0xD8, jpeg[10] = 0xFF, jpeg[11] = 0xDA, jpeg[118] = 0xFF, jpeg[119] = 0xD9;
  const std::vector<std::array<uint32_t, 4>> head = {
      {256, 3, 1, 8}, {257, 3, 1, 8}, {258, 3, 1, 8}, {259, 3, 1, 6}, {262, 3, 1, 6}};
  auto with = [&head](std::vector<std::array<uint32_t, 4>> Tail) {
    std::vector<std::array<uint32_t, 4>> e = head;
    e.insert(e.end(), Tail.begin(), Tail.end());
    return e;
  };
  struct Case {
    const char* Name;
    std::vector<uint8_t> File;
    size_t Chained;
  };
  std::vector<Case> cases;
  {
    Laid f;
    f.Dir(8, with({{513, 4, 0, 0}, {513, 4, 1, 200}, {514, 4, 1, 120}}));
    f.Put(200, jpeg);
    cases.push_back({"a 513 of count 0 before the real one", f.Bytes, 0});
  }
  {
    Laid f;
    f.Dir(8, with({{513, 4, 1, 200}, {514, 4, 0, 0}, {514, 4, 1, 120}}));
    f.Put(200, jpeg);
    cases.push_back({"a 514 of count 0 before the real one", f.Bytes, 0});
  }
  {
    // A plain page whose SubIFD's next-directory field names the JPEG directory.
    Laid f;
    f.Dir(8, {{256, 3, 1, 4}, {257, 3, 1, 4}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 1}, {273, 4, 1, 600},
              {278, 3, 1, 4}, {279, 4, 1, 16}, {330, 4, 1, 130}});
    f.Dir(130, {{256, 3, 1, 2}, {257, 3, 1, 2}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 1}, {273, 4, 1, 616},
                {279, 4, 1, 4}},
          240);
    f.Dir(240, with({{513, 4, 0, 0}, {513, 4, 1, 400}, {514, 4, 1, 120}}));
    f.Put(400, jpeg);
    f.Put(600, Pattern(16, 3));
    f.Put(616, Pattern(4, 9));
    cases.push_back({"the same directory chained behind a SubIFD", f.Bytes, 1});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto check = [&](const std::vector<uint8_t>& File, const char* What) {
      SCOPED_TRACE(What);
      auto s = StreamOf(File);
      TQxTIFFHandler h;
      ASSERT_TRUE(h.ReadFromStream(*s)) << "the page editor refuses the file";
      ASSERT_EQ(h.PageCount(), 1);
      EXPECT_FALSE(h.ReadInPart());
      std::vector<std::vector<uint8_t>> blocks;
      AllBlocks(*h.Page(0), 513, blocks);
      EXPECT_EQ(blocks, std::vector<std::vector<uint8_t>>{jpeg});
      EXPECT_EQ(ChainedDirs(*h.Page(0)), c.Chained);
    };
    check(c.File, "read");
    const std::vector<uint8_t> once = Rewrite(c.File);
    ASSERT_FALSE(once.empty());
    check(once, "read back");
    EXPECT_TRUE(Rewrite(once) == once) << "written again, the file changes";
    std::vector<uint8_t> f = c.File;
    EXPECT_TRUE(CopyInPlace(f));
    check(f, "copied into in place");
    EXPECT_TRUE(CopyInPlace(f));
    check(f, "copied into in place again");
    const Outside o = AskLibtiff(once);
    if (o.InfoStatus < 0) continue;
    // One strip on the first page: the JPEG's scan, or the plain page's own.
    EXPECT_EQ(o.InfoStatus, 0) << o.Info;
    EXPECT_NE(o.Info.find("1 Strips:"), std::string::npos) << o.Info;
  }
}

// CopyTiffExifTags returns false only with the file as it was: a file read with no page, one in the other
// byte order, and one read only in part (an entry as large as the file ends its directory before the strips;
// a chained directory past what the file's size allows; sub-directories not followed; pixels without byte
// counts) are not written. Each was rewritten before: to a header alone, to a shorter copy, or, reported as
// a success, without the entries, directories or pixels not read.
TEST(TiffPageEditor, ACopyThatCannotBeWholeLeavesTheFile) {
  struct Case {
    const char* Name;
    std::vector<uint8_t> File;
    int Pages;
    bool InPart;
    bool Readable = false;  // an outside reader takes the file's pixels as they stand
  };
  std::vector<Case> cases;
  {
    Laid f;
    f.Dir(8, {{256, 4, 1, 8}, {257, 4, 1, 8}, {273, 4, 1, 100}, {279, 4, 1, 64}});
    f.Put(100, Pattern(64, 1));
    f.Longs(4, {0x7FFFFFF0});
    cases.push_back({"the first directory past the end", f.Bytes, 0, false});
  }
  {
    std::vector<uint8_t> b = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 4};
    const uint32_t e[4][4] = {{256, 3, 1, 8}, {257, 3, 1, 8}, {273, 4, 1, 200}, {279, 4, 1, 64}};
    for (const auto& x : e) {
      for (int k : {8, 0}) b.push_back(uint8_t(x[0] >> k));
      for (int k : {8, 0}) b.push_back(uint8_t(x[1] >> k));
      for (int k : {24, 16, 8, 0}) b.push_back(uint8_t(x[2] >> k));
      const uint32_t v = x[1] == 3 ? x[3] << 16 : x[3];
      for (int k : {24, 16, 8, 0}) b.push_back(uint8_t(v >> k));
    }
    b.resize(200, 0xEE);  // bytes no entry names: a rewrite drops them
    const auto strip = Pattern(64, 2);
    b.insert(b.end(), strip.begin(), strip.end());
    cases.push_back({"a big-endian file", b, 1, false});
  }
  {
    Laid f;
    f.Dir(8, {{256, 4, 1, 8}, {257, 4, 1, 8}, {270, 2, 100000, 200}, {273, 4, 1, 200}, {279, 4, 1, 64}});
    f.Put(200, Pattern(64, 3));
    cases.push_back({"a description as large as the file before the strips", f.Bytes, 1, true});
  }
  {
    // The chained directory's three 150-byte texts (the same bytes) pass what a 348-byte file can hold.
    Laid f;
    f.Dir(8, {{256, 4, 1, 8}, {257, 4, 1, 8}, {273, 4, 1, 190}, {279, 4, 1, 8}, {330, 4, 1, 80}});
    f.Dir(80, {{256, 4, 1, 2}}, 100);
    f.Dir(100, {{270, 2, 150, 198}, {305, 2, 150, 198}, {315, 2, 150, 198}});
    f.Put(190, Pattern(8, 4));
    f.Put(198, std::vector<uint8_t>(150, 'a'));
    cases.push_back({"a directory chained behind a SubIFD past the file's size", f.Bytes, 1, true});
  }
  // Sub-directories the editor does not read: one named by two pages (EXIF, GPS, SubIFD, and an interop
  // directory named by both pages' EXIF directories), one nested five deep, pointers of a type no offset has.
  // Written back without them, a page would lose its exposure and ISO, its position or its full picture.
  const std::vector<std::array<uint32_t, 4>> strip1 = {{256, 4, 1, 8}, {257, 4, 1, 8}, {273, 4, 1, 300}, {279, 4, 1, 64}};
  auto withStrip = [&](std::vector<std::array<uint32_t, 4>> Extra, uint32_t Strip = 300) {
    auto e = strip1;
    e[2][3] = Strip;
    e.insert(e.end(), Extra.begin(), Extra.end());
    return e;
  };
  for (uint32_t tag : {34665u, 34853u, 330u}) {
    Laid f;
    f.Dir(8, withStrip({{tag, 4, 1, 200}}), 100);
    f.Dir(100, withStrip({{tag, 4, 1, 200}}, 400));
    f.Dir(200, {{34855, 3, 1, 400}});
    f.Put(300, Pattern(64, 5));
    f.Put(400, Pattern(64, 6));
    cases.push_back({tag == 34665 ? "an EXIF directory shared by two pages"
                     : tag == 34853 ? "a GPS directory shared by two pages"
                                    : "a SubIFD shared by two pages",
                     f.Bytes, 2, true});
  }
  {
    Laid f;
    f.Dir(8, withStrip({{34665, 4, 1, 200}}), 100);
    f.Dir(100, withStrip({{34665, 4, 1, 240}}, 400));
    f.Dir(200, {{34855, 3, 1, 400}, {40965, 4, 1, 280}});
    f.Dir(240, {{34855, 3, 1, 800}, {40965, 4, 1, 280}});
    f.Dir(280, {{1, 2, 4, 0x00383952}});
    f.Put(300, Pattern(64, 7));
    f.Put(400, Pattern(64, 8));
    cases.push_back({"an interop directory shared by two EXIF directories", f.Bytes, 2, true});
  }
  {
    Laid f;
    f.Dir(8, withStrip({{330, 4, 1, 100}}));
    for (uint32_t at = 100; at < 220; at += 30) f.Dir(at, {{330, 4, 1, at + 30}});
    f.Dir(220, {{256, 4, 1, 2}});
    f.Put(300, Pattern(64, 9));
    cases.push_back({"SubIFDs nested five deep", f.Bytes, 1, true});
  }
  for (uint32_t type : {1u, 5u}) {
    Laid f;
    f.Dir(8, withStrip({{34665, type, type == 1 ? 4u : 1u, 200}}));
    f.Dir(200, {{34855, 3, 1, 400}});
    f.Put(300, Pattern(64, 10));
    cases.push_back({type == 1 ? "an EXIF pointer of type BYTE" : "an EXIF pointer of type RATIONAL", f.Bytes, 1, true});
  }
  // Strips and tiles no byte count stands for: the editor would hold them as no bytes, and a rewrite would
  // carry the page without its pixels.
  const std::vector<std::array<uint32_t, 4>> gray = {{258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 1}, {277, 3, 1, 1}};
  {
    Laid f;
    auto e = gray;
    e.insert(e.end(), {{256, 4, 1, 8}, {257, 4, 1, 8}, {273, 4, 1, 300}, {278, 4, 1, 8}});
    f.Dir(8, e);
    f.Put(300, Pattern(64, 11));
    cases.push_back({"strips without StripByteCounts", f.Bytes, 1, true});
  }
  {
    Laid f;
    auto e = gray;
    e.insert(e.end(), {{256, 4, 1, 8}, {257, 4, 1, 8}, {273, 4, 2, 200}, {278, 4, 1, 4}, {279, 4, 1, 32}});
    f.Dir(8, e);
    f.Longs(200, {300, 332});
    f.Put(300, Pattern(64, 12));
    cases.push_back({"a second strip past its StripByteCounts", f.Bytes, 1, true});
  }
  {
    Laid f;
    auto e = gray;
    e.insert(e.end(), {{256, 4, 1, 16}, {257, 4, 1, 16}, {322, 4, 1, 16}, {323, 4, 1, 16}, {324, 4, 1, 300}});
    f.Dir(8, e);
    f.Put(300, Pattern(256, 13));
    cases.push_back({"tiles without TileByteCounts", f.Bytes, 1, true});
  }
  // Byte counts stated as none, or as fewer bytes than the uncompressed rows or tile take: readers take
  // the rows whole, and the copy kept only the bytes stated.
  // (An outside reader sizes an only strip stated empty by its rows; a short tile it refuses.)
  for (const auto& [name, tag, first, second] : {std::tuple{"an only strip stated as empty", 273u, 0u, 0u},
                                                 std::tuple{"a strip stated shorter than its rows", 273u, 10u, 32u},
                                                 std::tuple{"the last strip stated shorter than its rows", 273u, 32u, 31u},
                                                 std::tuple{"a tile stated shorter than its rows", 324u, 100u, 0u}}) {
    Laid f;
    auto e = gray;
    if (tag == 324) {
      e.insert(e.end(), {{256, 4, 1, 16}, {257, 4, 1, 16}, {322, 4, 1, 16}, {323, 4, 1, 16}, {324, 4, 1, 300},
                         {325, 4, 1, first}});
      f.Put(300, Pattern(256, 15));
    } else if (second == 0) {
      e.insert(e.end(), {{256, 4, 1, 8}, {257, 4, 1, 8}, {273, 4, 1, 300}, {278, 4, 1, 8}, {279, 4, 1, first}});
      f.Put(300, Pattern(64, 14));
    } else {
      // 8 x 8 in strips of 4 rows: 32 bytes each.
      e.insert(e.end(), {{256, 4, 1, 8}, {257, 4, 1, 8}, {273, 4, 2, 200}, {278, 4, 1, 4}, {279, 4, 2, 208}});
      f.Longs(200, {300, 332});
      f.Longs(208, {first, second});
      f.Put(300, Pattern(64, 14));
    }
    f.Dir(8, e);
    cases.push_back({name, f.Bytes, 1, true, tag == 273});
  }
  {
    // Cut at the file's end: written back, its count would say the rows are short, and the copy not whole.
    Laid f;
    auto e = gray;
    e.insert(e.end(), {{256, 4, 1, 8}, {257, 4, 1, 8}, {273, 4, 1, 300}, {278, 4, 1, 8}, {279, 4, 1, 64}});
    f.Dir(8, e);
    f.Put(300, Pattern(40, 16));
    cases.push_back({"a strip cut at the file's end", f.Bytes, 1, true});
  }
  {
    // Each page's SubIFD chains on to one directory: read once, it would be written behind one page only.
    auto page = [&gray](uint32_t Strip, std::vector<std::array<uint32_t, 4>> Extra = {}) {
      auto e = gray;
      e.insert(e.end(), {{256, 4, 1, 8}, {257, 4, 1, 8}, {273, 4, 1, Strip}, {278, 4, 1, 8}, {279, 4, 1, 64}});
      e.insert(e.end(), Extra.begin(), Extra.end());
      std::sort(e.begin(), e.end());
      return e;
    };
    Laid f;
    f.Dir(8, page(3000, {{330, 4, 1, 400}}), 200);
    f.Dir(200, page(3100, {{330, 4, 1, 600}}));
    f.Dir(400, page(3200), 1000);
    f.Dir(600, page(3300), 1000);
    f.Dir(1000, page(3400));
    for (uint32_t k = 0; k < 5; ++k) f.Put(3000 + 100 * k, Pattern(64, uint8_t(16 + k)));
    cases.push_back({"a directory chained behind two SubIFDs", f.Bytes, 2, true, true});
  }
  {
    // Interchange data with no length: held as no bytes, the copy carried the page without its picture.
    Laid f;
    f.Dir(8, {{256, 3, 1, 8}, {257, 3, 1, 8}, {258, 3, 1, 8}, {259, 3, 1, 6}, {262, 3, 1, 6}, {513, 4, 1, 200}});
    std::vector<uint8_t> jpeg = Pattern(120, 7);
    jpeg[0] = 0xFF, jpeg[1] = 0xD8, jpeg[118] = 0xFF, jpeg[119] = 0xD9;
    f.Put(200, jpeg);
    cases.push_back({"interchange data without its length", f.Bytes, 1, true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto s = StreamOf(c.File);
    TQxTIFFHandler h;
    ASSERT_TRUE(h.ReadFromStream(*s));
    EXPECT_EQ(h.PageCount(), c.Pages);
    EXPECT_EQ(h.ReadInPart(), c.InPart);
    if (c.Pages == 0) {
      TMemoryStream out;
      EXPECT_FALSE(h.WriteStream(out, -1));
      EXPECT_EQ(out.Size(), 0) << "a file of no page is written";
    }
    std::vector<uint8_t> f = c.File;
    EXPECT_FALSE(CopyInPlace(f));
    EXPECT_TRUE(f == c.File) << "the file is changed: " << c.File.size() << " bytes to " << f.size();
    if (!c.Readable) continue;
    if (!HaveTool("tiff2rgba")) {
      std::cout << "[ SKIPPED  ] tiff2rgba missing: the pixels at stake are not checked by an outside reader\n";
      continue;
    }
    const std::string d = TempDir();
    WriteFile(d + "/f.tif", c.File);
    EXPECT_EQ(Shell("tiff2rgba '" + d + "/f.tif' '" + d + "/o.tif' 2>/dev/null"), 0) << "an outside reader refuses the file";
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
  }
}

namespace {

// A two-page file of 100 x 100 gray pictures whose pages have EXIF directories of their own (ISO 100, and
// ISO 400 with an exposure of 1/250 s), or one directory named by both pages.
std::vector<uint8_t> TwoPagesWithExif(bool Shared) {
  Laid f;
  const uint32_t px = 100 * 100;
  auto page = [&](uint32_t Strip, uint32_t Exif) {
    return std::vector<std::array<uint32_t, 4>>{{256, 4, 1, 100}, {257, 4, 1, 100}, {258, 3, 1, 8},
                                                {259, 3, 1, 1},   {262, 3, 1, 1},   {273, 4, 1, Strip},
                                                {277, 3, 1, 1},   {278, 4, 1, 100}, {279, 4, 1, px},
                                                {34665, 4, 1, Exif}};
  };
  f.Dir(8, page(1000, 400), 200);
  f.Dir(200, page(1000 + px, Shared ? 400 : 500));
  f.Dir(400, {{34855, 3, 1, 100}});
  f.Dir(500, {{33434, 5, 1, 600}, {34855, 3, 1, 400}});
  f.Longs(600, {1, 250});
  f.Put(1000, Pattern(px, 21));
  f.Put(1000 + px, Pattern(px, 22));
  return f.Bytes;
}

// CopyTiffExifTags through file names in a child process whose files may not grow past Limit bytes (a full
// disk): 0 copied, 1 refused, 2 raised, 9 the child did not finish.
int CopyByNameUnderLimit(const std::string& In, const std::string& Out, rlim_t Limit) {
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit r{Limit, Limit};
    setrlimit(RLIMIT_FSIZE, &r);
    RegisterCoders();
    TIOParamsVals p;
    p.ExifHasData = 1;
    p.ExifMake = "Camera";
    int code = 9;
    try {
      code = CopyTiffExifTags(nullptr, nullptr, In, Out, 0, p) ? 0 : 1;
    } catch (const std::exception&) {
      code = 2;
    }
    _exit(code);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 9;
  return WEXITSTATUS(status);
}

// Pillow's view of each page: a digest of its pixels, Make, and the EXIF exposure and ISO.
std::string PillowPages(const std::string& File) {
  const std::string script = File + ".py", out = File + ".txt";
  std::ofstream(script) << "import sys, hashlib\nfrom PIL import Image\n"
                           "im = Image.open(sys.argv[1])\n"
                           "for i in range(im.n_frames):\n"
                           "    im.seek(i); e = im.getexif(); x = e.get_ifd(0x8769)\n"
                           "    t = x.get(33434)\n"
                           "    print(i, hashlib.md5(im.tobytes()).hexdigest(), e.get(271),\n"
                           "          None if t is None else round(float(t), 6), x.get(34855))\n";
  const int rc = Shell("/usr/bin/python3 '" + script + "' '" + File + "' > '" + out + "' 2>&1");
  const std::string t = ReadText(out);
  std::remove(script.c_str());
  std::remove(out.c_str());
  return rc == 0 ? t : "failed: " + t;
}

}  // namespace

// Tags copied through file names, in place or to another file: the result keeps the second page's EXIF
// directory and both pages' pixels, as an outside reader sees them; a file whose sub-directory is named by
// two pages is refused rather than written without it; and a write that runs out of room midway leaves the
// file it was to replace byte for byte, with nothing beside it.
TEST(TiffPageEditor, CopyThroughFileNamesKeepsWhatTheFileHeld) {
  const bool pillow = Shell("/usr/bin/python3 -c 'import PIL'") == 0;
  if (!pillow) std::cout << "[ SKIPPED  ] Pillow missing: the results are not checked by an outside reader\n";
  struct Case {
    const char* Name;
    bool Shared, InPlace;
    rlim_t Limit;
    int Status;
  };
  const Case cases[] = {
      {"in place", false, true, RLIM_INFINITY, 0},
      {"to another file", false, false, RLIM_INFINITY, 0},
      {"in place, an EXIF directory shared by two pages", true, true, RLIM_INFINITY, 1},
      {"to another file, an EXIF directory shared by two pages", true, false, RLIM_INFINITY, 1},
      {"in place, the disk full midway", false, true, 12288, 2},
      {"to another file, the disk full midway", false, false, 12288, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string d = TempDir(), in = d + "/in.tif", out = c.InPlace ? in : d + "/out.tif";
    const std::vector<uint8_t> source = TwoPagesWithExif(c.Shared);
    ASSERT_GT(source.size(), 12288u);  // past the limit of the full-disk rows
    WriteFile(in, source);
    const std::string before = pillow ? PillowPages(in) : std::string();
    EXPECT_EQ(CopyByNameUnderLimit(in, out, c.Limit), c.Status);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(d)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    if (c.Status != 0) {
      // Nothing written: the file as it was, and nothing else left in its folder.
      EXPECT_TRUE(ReadFile(in) == source) << ReadFile(in).size() << " bytes of " << source.size();
      EXPECT_EQ(names, std::vector<std::string>{"in.tif"});
    } else {
      if (!c.InPlace) {
        EXPECT_TRUE(ReadFile(in) == source);
      }
      const std::vector<std::string> expected = c.InPlace ? std::vector<std::string>{"in.tif"}
                                                          : std::vector<std::string>{"in.tif", "out.tif"};
      EXPECT_EQ(names, expected);
      if (pillow) {
        // Page 0 takes the copied Make (and the copied EXIF directory in place of its own); page 1 keeps its
        // exposure and ISO; the pixels are the source's.
        const std::string after = PillowPages(out);
        std::istringstream b(before), a(after);
        std::string lb, la;
        for (int page = 0; page < 2; ++page) {
          ASSERT_TRUE(std::getline(b, lb) && std::getline(a, la)) << before << "\n" << after;
          EXPECT_EQ(la.substr(0, la.find(' ', 2)), lb.substr(0, lb.find(' ', 2))) << "pixels of page " << page;
        }
        EXPECT_NE(after.find(" Camera None None\n1 "), std::string::npos) << after;
        EXPECT_NE(after.find(" None 0.004 400"), std::string::npos) << after;
      }
    }
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
  }
}
