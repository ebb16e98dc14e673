// The reflection pipeline without a window: exact values of the build steps, and end to end on real
// files checked by an independent reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/reflection.h"
#include "imaging/codecs/codecs.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/kernels/quantizer.h"
#include "imaging/io/params.h"
#include "imaging/io/quillot_io.h"
#include "imaging/view/layer.h"
#include "imaging/view/view.h"
#include "platform/base/exceptions.h"
#include "platform/base/parallel.h"
#include "tests/app/saved_files.h"

namespace fs = std::filesystem;

namespace {

// A w x h picture with a recognisable pattern, optionally with an alpha channel.
void FillPicture(TQxBitmap* B, int32_t W, int32_t H, bool WithAlpha, uint8_t AlphaValue = 255) {
  B->Allocate(W, H, TQxPixelFormat::qx24RGB);
  for (int32_t y = 0; y < H; ++y) {
    auto* P = reinterpret_cast<TQxRGB*>(B->Scanline(y));
    for (int32_t x = 0; x < W; ++x) P[x] = TQxRGB{uint8_t(x * 7), uint8_t(y * 11), uint8_t(x + y)};
  }
  if (WithAlpha) {
    TQxBitmap* A = B->GetAlphaChannel();
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) A->SetPixel8(x, y, AlphaValue);
  }
}

struct Pipeline {
  std::unique_ptr<TQuillot> Source = std::make_unique<TQuillot>(nullptr);
  std::unique_ptr<TQuillot> View = std::make_unique<TQuillot>(nullptr);
  int32_t Layer = -1;

  Pipeline(int32_t W, int32_t H, bool WithAlpha = false, uint8_t AlphaValue = 255) {
    FillPicture(Source->CurrentBitmap(), W, H, WithAlpha, AlphaValue);
    Source->UpdateView();
    View->ResetToBlank();
    ResetLayers(View.get());
    Layer = AddReflectionLayer(View.get());
  }
  void Build(const TReflectionSettings& S) { BuildReflection(View.get(), Source.get(), S, Layer); }
  TQxBitmap* Base() { return View->GetLayer(0)->Bitmap; }
  TQxBitmap* Reflection() { return View->GetLayer(Layer)->Bitmap; }
  // Alpha of line i of the reflection (column for left/right, row for top/bottom), sampled at its middle.
  int32_t LineAlpha(int32_t Side, int32_t i) {
    TQxBitmap* R = Reflection();
    TQxBitmap* A = R->GetAlphaChannel();
    if (Side == qxSideLeft || Side == qxSideRight) return A->GetPixel8(i, R->Height() / 2);
    return A->GetPixel8(R->Width() / 2, i);
  }
};

std::string Python() {
  if (!fs::exists("/usr/bin/python3")) return "";
  if (std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") != 0) return "";
  return "/usr/bin/python3";
}

}  // namespace

TEST(Reflection, DefaultBuildOnA100x40Picture) {
  Pipeline P(100, 40);
  P.Build(TReflectionSettings{});
  EXPECT_EQ(P.Base()->Width(), 100);
  EXPECT_EQ(P.Base()->Height(), 80);
  TQxLayer* L = P.View->GetLayer(1);
  EXPECT_EQ(L->PosX, 0);
  EXPECT_EQ(L->PosY, 40);
  EXPECT_EQ(L->Width, 100);
  EXPECT_EQ(L->Height, 40);
  EXPECT_TRUE(L->Locked);
  for (int32_t r = 0; r < 40; ++r)
    EXPECT_EQ(P.LineAlpha(qxSideBottom, r), int32_t(std::nearbyint(255 - r * 6.375))) << "row " << r;
  EXPECT_EQ(P.LineAlpha(qxSideBottom, 39), 6);
  // The reflection is the picture turned upside down; the new canvas area is transparent.
  EXPECT_EQ(P.Reflection()->GetPixel24(3, 0), P.Source->CurrentBitmap()->GetPixel24(3, 39));
  EXPECT_EQ(P.Base()->GetAlphaChannel()->GetPixel8(5, 60), 0);
  EXPECT_EQ(P.Base()->GetAlphaChannel()->GetPixel8(5, 10), 255);
  EXPECT_EQ(P.View->CurrentLayerIndex(), 1);
}

TEST(Reflection, RampOfFourLinesOnEverySide) {
  for (int32_t Side : {qxSideLeft, qxSideTop, qxSideRight, qxSideBottom}) {
    Pipeline P(4, 4);
    TReflectionSettings S;
    S.Side = Side;
    P.Build(S);
    const bool FromFar = Side == qxSideLeft || Side == qxSideTop;
    const int32_t Expected[4] = {255, 191, 128, 64};
    for (int32_t k = 0; k < 4; ++k)
      EXPECT_EQ(P.LineAlpha(Side, FromFar ? 3 - k : k), Expected[k]) << "side " << Side << " step " << k;
  }
}

TEST(Reflection, HalfSizeRampOfTenLines) {
  for (int32_t Side : {qxSideLeft, qxSideTop, qxSideRight, qxSideBottom}) {
    Pipeline P(10, 10);
    TReflectionSettings S;
    S.Side = Side;
    S.SizePercent = 50;
    P.Build(S);
    std::vector<int32_t> Got;
    for (int32_t i = 0; i < 10; ++i) Got.push_back(P.LineAlpha(Side, i));
    const std::vector<int32_t> FarSides = {0, 0, 0, 0, 0, 51, 102, 153, 204, 255};
    const std::vector<int32_t> NearSides = {255, 204, 153, 102, 51, 0, 0, 0, 0, 0};
    EXPECT_EQ(Got, (Side == qxSideLeft || Side == qxSideTop) ? FarSides : NearSides) << "side " << Side;
  }
}

TEST(Reflection, ZeroSizeAndEqualTransparencies) {
  for (int32_t Side : {qxSideLeft, qxSideTop, qxSideRight, qxSideBottom}) {
    Pipeline P(6, 6);
    TReflectionSettings S;
    S.Side = Side;
    S.SizePercent = 0;
    S.TranBegin = 30;  // opacity 178
    P.Build(S);
    const bool FromFar = Side == qxSideLeft || Side == qxSideTop;
    for (int32_t i = 0; i < 6; ++i) {
      const int32_t Want = (!FromFar && i == 0) ? 178 : 0;
      EXPECT_EQ(P.LineAlpha(Side, i), Want) << "side " << Side << " line " << i;
    }
  }
  Pipeline P(8, 8);
  TReflectionSettings S;
  S.TranBegin = 50;
  S.TranEnd = 50;
  P.Build(S);
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(P.LineAlpha(qxSideBottom, i), 128);
}

TEST(Reflection, ExistingAlphaIsOnlyLowered) {
  Pipeline P(4, 4, true, 100);
  P.Build(TReflectionSettings{});
  // 255 - o is taken off the existing 100: 100, 36, 0, 0.
  const int32_t Expected[4] = {100, 36, 0, 0};
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(P.LineAlpha(qxSideBottom, i), Expected[i]);
  EXPECT_EQ(P.Base()->GetAlphaChannel()->GetPixel8(1, 1), 100);
}

TEST(Reflection, TransparencyToOpacity) {
  const std::pair<int32_t, int32_t> Cases[] = {{0, 255}, {10, 230}, {30, 178}, {50, 128}, {100, 0}, {-10, 255}, {110, 0}};
  for (auto [T, O] : Cases) EXPECT_EQ(TransparencyToOpacity(T), O) << T;
}

TEST(Reflection, BlendOntoColor) {
  TQxBitmap B;
  B.Allocate(2, 1, TQxPixelFormat::qx24RGB);
  B.SetPixel24(0, 0, TQxRGB{0, 0, 0});
  B.SetPixel24(1, 0, TQxRGB{100, 100, 100});
  B.GetAlphaChannel()->SetPixel8(0, 0, 128);
  B.GetAlphaChannel()->SetPixel8(1, 0, 255);
  BlendOntoColor(&B, clWhite);
  EXPECT_EQ(B.GetPixel24(0, 0), (TQxRGB{127, 127, 127}));
  BlendOntoColor(&B, clBlack);
  EXPECT_EQ(B.GetPixel24(1, 0), (TQxRGB{99, 99, 99}));
  EXPECT_TRUE(B.HasAlphaChannel());

  TQxBitmap NoAlpha;
  NoAlpha.Allocate(1, 1, TQxPixelFormat::qx24RGB);
  NoAlpha.SetPixel24(0, 0, TQxRGB{9, 9, 9});
  BlendOntoColor(&NoAlpha, clWhite);
  EXPECT_EQ(NoAlpha.GetPixel24(0, 0), (TQxRGB{9, 9, 9}));
}

TEST(Reflection, NegativeSpaces) {
  {
    Pipeline P(20, 10);
    TReflectionSettings S;
    S.Side = qxSideRight;
    S.Space = -20;
    P.Build(S);
    EXPECT_EQ(P.Base()->Width(), 20);
    EXPECT_EQ(P.View->GetLayer(1)->PosX, 0);
  }
  {
    // The canvas would be 0 or negative wide: layer 0 keeps the picture's own size.
    for (int32_t Space : {-400, -40}) {
      Pipeline P(20, 10);
      TReflectionSettings S;
      S.Side = qxSideLeft;
      S.Space = Space;
      P.Build(S);
      EXPECT_EQ(P.Base()->Width(), 20) << Space;
      EXPECT_EQ(P.Base()->Height(), 10) << Space;
    }
  }
  {
    Pipeline P(20, 10);
    TReflectionSettings S;
    S.Side = qxSideLeft;
    S.Space = -5;
    P.Build(S);
    EXPECT_EQ(P.Base()->Width(), 35);
    // Picture aligned right: its first column sits at x = 15.
    EXPECT_EQ(P.Base()->GetPixel24(15, 3), P.Source->CurrentBitmap()->GetPixel24(0, 3));
  }
}

TEST(Reflection, SaveFilterIndexOf) {
  const std::pair<const char*, int32_t> Cases[] = {
      {"photo.JPEG", 3}, {"a.tiff", 1}, {"a.if", 1}, {"a.qxv", 17}, {"noext", 0}, {"a.gif", 2},
      {"a.png", 7},      {"a.pgm", 9},  {"a.eps", 13}, {"a.psd", 16}, {"a.avi", 20}, {"a.xyz", 0},
      {"a.bmp", 5},      {"a.ico", 6},  {"a.wbmp", 10}, {"a.jp2", 11}, {"a.j2c", 12}, {"a.pdf", 14},
      {"name.", 0},      {"dir.d/name", 0},
  };
  for (auto [Name, N] : Cases) EXPECT_EQ(SaveFilterIndexOf(Name), N) << Name;
}

TEST(Reflection, GetAppDirEndsWithDelimiter) {
  const std::string D = GetAppDir();
  ASSERT_FALSE(D.empty());
  EXPECT_EQ(D.back(), '/');
  EXPECT_TRUE(fs::is_directory(D));
}

TEST(Reflection, BlackAndWhiteKeepsItsFadeWhenAlphaIsRemoved) {
  Pipeline P(8, 8);
  TReflectionSettings S;
  S.ColorMode = qxBlackWhite;
  S.RemoveAlpha = true;
  S.Background = clWhite;
  P.Build(S);
  TQxBitmap* R = P.Reflection();
  ASSERT_EQ(R->PixelFormat(), TQxPixelFormat::qx24RGB);
  // Black pixels fade towards white down the ramp: the far rows are lighter than the near ones.
  int32_t NearDark = 0, FarDark = 0;
  for (int32_t x = 0; x < 8; ++x) {
    NearDark += 255 - R->GetPixel24(x, 0).g;
    FarDark += 255 - R->GetPixel24(x, 7).g;
  }
  EXPECT_GT(NearDark, FarDark);
  EXPECT_FALSE(P.View->EnableAlphaChannel());
}

TEST(Reflection, FailedLoadsClearTheSource) {
  auto Source = std::make_unique<TQuillot>(nullptr);
  FillPicture(Source->CurrentBitmap(), 5, 5, false);
  const fs::path Dir = fs::temp_directory_path() / ("qv_reflection_" + std::to_string(::getpid()));
  fs::create_directories(Dir);
  const std::string Garbage = (Dir / "garbage.png").string();
  {
    FILE* F = std::fopen(Garbage.c_str(), "wb");
    std::fputs("this is not a picture at all", F);
    std::fclose(F);
  }
  const std::string Unknown = (Dir / "picture.unknownext").string();
  fs::copy_file(Garbage, Unknown, fs::copy_options::overwrite_existing);
  for (const std::string& Name : {(Dir / "missing.png").string(), Garbage, Unknown}) {
    FillPicture(Source->CurrentBitmap(), 5, 5, false);
    EXPECT_FALSE(LoadSourceImage(Source.get(), Name)) << Name;
    EXPECT_TRUE(Source->CurrentBitmap()->IsEmpty()) << Name;
  }
  fs::remove_all(Dir);
}

// A file whose extension names another type opens by its content, as the open dialog's preview reads it:
// a PNG called .jpg and a JPEG called .tif, both written by Pillow.
TEST(Reflection, WrongExtensionOpensByContent) {
  if (std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") != 0) GTEST_SKIP() << "Pillow is not installed";
  const fs::path Dir = fs::temp_directory_path() / ("qv_reflection_ext_" + std::to_string(::getpid()));
  fs::create_directories(Dir);
  const std::string Png = (Dir / "png.jpg").string(), Jpeg = (Dir / "jpeg.tif").string();
  const std::string Script = "from PIL import Image\n"
                             "Image.new('RGB',(12,7),(200,30,90)).save('" + Png + "',format='PNG')\n"
                             "Image.new('RGB',(9,5),(20,160,240)).save('" + Jpeg + "',format='JPEG',quality=95)\n";
  ASSERT_EQ(std::system(("/usr/bin/python3 -c \"" + Script + "\"").c_str()), 0);
  struct TCase {
    std::string Name;
    int32_t W, H;
    uint8_t R, G, B;
  };
  for (const TCase& C : {TCase{Png, 12, 7, 200, 30, 90}, TCase{Jpeg, 9, 5, 20, 160, 240}}) {
    auto Source = std::make_unique<TQuillot>(nullptr);
    ASSERT_TRUE(LoadSourceImage(Source.get(), C.Name)) << C.Name;
    TQxBitmap* B = Source->CurrentBitmap();
    EXPECT_EQ(B->Width(), C.W) << C.Name;
    EXPECT_EQ(B->Height(), C.H) << C.Name;
    const TQxRGB P = B->GetPixelRGB(2, 2);
    EXPECT_NEAR(P.r, C.R, 3) << C.Name;
    EXPECT_NEAR(P.g, C.G, 3) << C.Name;
    EXPECT_NEAR(P.b, C.B, 3) << C.Name;
  }
  fs::remove_all(Dir);
}

TEST(Reflection, SavingToAnExtensionWithoutWriterFails) {
  Pipeline P(6, 4);
  P.Build(TReflectionSettings{});
  const fs::path Dir = fs::temp_directory_path() / ("qv_reflection_save_" + std::to_string(::getpid()));
  fs::create_directories(Dir);
  for (const char* Name : {"out.nowriter", "out"}) {
    try {
      SaveReflection(P.View.get(), (Dir / Name).string(), TReflectionSettings{});
      ADD_FAILURE() << "saved " << Name;
    } catch (const Exception& E) {
      // The reason is said: the type is unknown, or there is none.
      const std::string Text = E.what();
      EXPECT_NE(Text.find(fs::path(Name).has_extension() ? "\".nowriter\" is unknown" : "no extension"),
                std::string::npos) << Text;
    }
    EXPECT_FALSE(fs::exists(Dir / Name));
  }
  fs::remove_all(Dir);
}

// A folder that cannot be written: the message names the file the user chose and why, never the scratch
// file the save writes first.
TEST(Reflection, FailedSaveNamesTheChosenFileAndWhy) {
  Pipeline P(6, 4);
  P.Build(TReflectionSettings{});
  const std::string Name =
      (fs::temp_directory_path() / ("qv_reflection_gone_" + std::to_string(::getpid())) / "out.png").string();
  try {
    SaveReflection(P.View.get(), Name, TReflectionSettings{});
    ADD_FAILURE() << "saved into a folder that does not exist";
  } catch (const Exception& E) {
    const std::string Text = E.what();
    EXPECT_NE(Text.find("\"" + Name + "\""), std::string::npos) << Text;
    EXPECT_NE(Text.find(std::strerror(ENOENT)), std::string::npos) << Text;
    EXPECT_EQ(Text.find(".saving"), std::string::npos) << Text;
  }
}

// A save whose writer fails after the file was opened leaves the old file as it was, and nothing beside it.
TEST(Reflection, FailedSaveKeepsTheOldFile) {
  QxRegisterFurtherCodecs();
  // Reflected to the right, the canvas is 66000 pixels wide: more than a PCX file can hold.
  Pipeline P(33000, 1);
  TReflectionSettings S;
  S.Side = qxSideRight;
  P.Build(S);
  const fs::path Dir = fs::temp_directory_path() / ("qv_reflection_keep_" + std::to_string(::getpid()));
  fs::create_directories(Dir);
  const fs::path Old = Dir / "picture.pcx";
  {
    FILE* F = std::fopen(Old.string().c_str(), "wb");
    std::fputs("the user's earlier picture", F);
    std::fclose(F);
  }
  EXPECT_THROW(SaveReflection(P.View.get(), Old.string(), S), Exception);
  EXPECT_EQ(ReadWholeFile(Old), "the user's earlier picture");
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 1);
  fs::remove_all(Dir);
}

// A save replaces what a link points at and keeps the link, keeps the file's mode and owner, and in a
// folder that takes no new files writes a writable file in place once the output is complete (the same
// file, nothing left beside it), while a writer that fails there still leaves the old file whole. Running
// as the superuser, for whom every folder is writable, the folder's answer comes through the save's own
// question.
TEST(Reflection, SavingKeepsLinksModesOwnersAndFilesOfClosedFolders) {
  QxRegisterFurtherCodecs();
  const fs::path Dir = fs::temp_directory_path() / ("qv_reflection_modes_" + std::to_string(::getpid()));
  fs::create_directories(Dir);
  auto Entries = [&] { return std::distance(fs::directory_iterator(Dir), fs::directory_iterator()); };
  auto Earlier = [](const fs::path& F) {
    FILE* H = std::fopen(F.string().c_str(), "wb");
    std::fputs("the user's earlier picture", H);
    std::fclose(H);
  };
  Pipeline P(6, 4);
  P.Build(TReflectionSettings{});
  const fs::path Real = Dir / "real.png", Link = Dir / "link.png";
  struct Case {
    bool FolderOpen, ThroughLink;
  };
  auto* const Asked = QvFolderTakesNewFiles;
  for (const Case& C : {Case{true, false}, Case{true, true}, Case{false, false}, Case{false, true}}) {
    SCOPED_TRACE(std::string(C.FolderOpen ? "open" : "closed") + (C.ThroughLink ? " link" : ""));
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    Earlier(Real);
    ::chmod(Real.string().c_str(), 0640);
    const bool Root = ::geteuid() == 0;
    if (Root) {
      ASSERT_EQ(::chown(Real.string().c_str(), 4321, 4322), 0);
    }
    if (C.ThroughLink) fs::create_symlink("real.png", Link);
    struct stat Before {};
    ::stat(Real.string().c_str(), &Before);
    if (!C.FolderOpen) QvFolderTakesNewFiles = [](const std::string&) { return false; };
    SaveReflection(P.View.get(), (C.ThroughLink ? Link : Real).string(), TReflectionSettings{});
    QvFolderTakesNewFiles = Asked;
    EXPECT_EQ(ReadWholeFile(Real).substr(1, 3), "PNG");
    EXPECT_EQ(fs::is_symlink(Link), C.ThroughLink);
    struct stat After {};
    ::stat(Real.string().c_str(), &After);
    EXPECT_EQ(After.st_mode & 07777, 0640u);
    if (Root) {
      EXPECT_EQ(After.st_uid, 4321u);
      EXPECT_EQ(After.st_gid, 4322u);
    }
    EXPECT_EQ(After.st_ino == Before.st_ino, !C.FolderOpen);  // in place only where it must be
    EXPECT_EQ(Entries(), C.ThroughLink ? 2 : 1);
  }
  // A writer that fails in a closed folder: the old file as it was, nothing left in the temporary folder.
  Pipeline Wide(33000, 1);
  TReflectionSettings S;
  S.Side = qxSideRight;
  Wide.Build(S);
  const fs::path Pcx = Dir / "picture.pcx";
  Earlier(Pcx);
  const fs::path Tmp = Dir / "tmp";
  fs::create_directories(Tmp);
  const char* Was = std::getenv("TMPDIR");
  const std::string Kept = Was ? Was : "";
  ::setenv("TMPDIR", Tmp.string().c_str(), 1);
  QvFolderTakesNewFiles = [](const std::string&) { return false; };
  EXPECT_THROW(SaveReflection(Wide.View.get(), Pcx.string(), S), Exception);
  QvFolderTakesNewFiles = Asked;
  if (Was) ::setenv("TMPDIR", Kept.c_str(), 1);
  else ::unsetenv("TMPDIR");
  EXPECT_EQ(ReadWholeFile(Pcx), "the user's earlier picture");
  EXPECT_TRUE(fs::is_empty(Tmp));
  fs::remove_all(Dir);
}

namespace {

void WriteBytes(const fs::path& F, const std::string& Bytes) {
  FILE* H = std::fopen(F.string().c_str(), "wb");
  std::fwrite(Bytes.data(), 1, Bytes.size(), H);
  std::fclose(H);
}

// Puts a save's replaceable calls back whatever a test did with them.
struct TSaveCallsBack {
  decltype(QvFolderTakesNewFiles) Folder = QvFolderTakesNewFiles;
  decltype(QvReserveFileSpace) Reserve = QvReserveFileSpace;
  decltype(QvWriteFile) Write = QvWriteFile;
  ~TSaveCallsBack() {
    QvFolderTakesNewFiles = Folder;
    QvReserveFileSpace = Reserve;
    QvWriteFile = Write;
  }
};

// TMPDIR pointed at Dir for the life of the object.
struct TTempFolderAt {
  std::string Was;
  bool Had;
  explicit TTempFolderAt(const fs::path& Dir) {
    const char* W = std::getenv("TMPDIR");
    Had = W != nullptr;
    if (Had) Was = W;
    ::setenv("TMPDIR", Dir.string().c_str(), 1);
  }
  ~TTempFolderAt() {
    if (Had) ::setenv("TMPDIR", Was.c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
};

// The file a stood-in write call treats as the one being saved.
ino_t GTargetInode = 0;
ino_t InodeOf(const fs::path& F) {
  struct stat St {};
  return ::stat(F.c_str(), &St) == 0 ? St.st_ino : 0;
}

// Every regular file under Dir, its name with its content.
std::map<std::string, std::string> FilesUnder(const fs::path& Dir) {
  std::map<std::string, std::string> Files;
  for (const auto& E : fs::recursive_directory_iterator(Dir))
    if (E.is_regular_file() && !E.is_symlink()) Files[E.path().string()] = ReadWholeFile(E.path());
  return Files;
}

// A file system mounted at D for a test, taken away when the test leaves, however it leaves.
struct TUnmount {
  const fs::path& D;
  bool On;
  ~TUnmount() {
    if (On) ::umount2(D.c_str(), MNT_DETACH);
  }
};

// Nothing of a save's own is left anywhere under Dir.
void ExpectNoScratchLeft(const fs::path& Dir) {
  for (const auto& E : fs::recursive_directory_iterator(Dir))
    EXPECT_EQ(E.path().string().find(".saving-"), std::string::npos) << E.path();
}

}  // namespace

// Saved through a link whose target is named otherwise, the file is written in the format of the name
// the user chose: the bytes go where the link leads, and the link stays a link.
TEST(Reflection, TheChosenNameTellsTheFormatThroughALink) {
  const fs::path Dir = fs::temp_directory_path() / ("qv_reflection_linkext_" + std::to_string(::getpid()));
  Pipeline P(6, 4);
  P.Build(TReflectionSettings{});
  TSaveCallsBack Back;
  TTempFolderAt At(Dir / "tmp");
  const std::string Py = Python();
  struct Case {
    const char *Link, *Target;
  };
  for (const Case& C : {Case{"out.png", "real.jpg"}, Case{"pic.png", "blob"}}) {
    for (bool FolderOpen : {true, false}) {
      SCOPED_TRACE(std::string(C.Link) + " -> " + C.Target + (FolderOpen ? "" : ", closed folder"));
      fs::remove_all(Dir);
      fs::create_directories(Dir / "tmp");
      const fs::path Link = Dir / C.Link, Target = Dir / C.Target;
      WriteBytes(Target, "the user's earlier picture");
      fs::create_symlink(C.Target, Link);
      QvFolderTakesNewFiles = FolderOpen ? Back.Folder : [](const std::string&) { return false; };
      EXPECT_NO_THROW(SaveReflection(P.View.get(), Link.string(), TReflectionSettings{}));
      EXPECT_TRUE(fs::is_symlink(Link));
      EXPECT_EQ(ReadWholeFile(Target).substr(0, 8), "\x89PNG\r\n\x1a\n");
      if (!Py.empty()) {
        const std::string Cmd = Py + " -c \"from PIL import Image; import sys; im = Image.open(sys.argv[1]); "
                                     "im.load(); sys.exit(0 if im.format == 'PNG' else 1)\" '" +
                                Target.string() + "'";
        EXPECT_EQ(std::system(Cmd.c_str()), 0) << "Pillow does not read a PNG";
      }
      ExpectNoScratchLeft(Dir);
    }
  }
  fs::remove_all(Dir);
}

// A file nobody may write is refused with the system's reason and stays as it was, whichever road the
// save would take, also for the superuser, whom the system itself would let replace it.
TEST(Reflection, ReadOnlyFilesAreRefused) {
  const fs::path Dir = fs::temp_directory_path() / ("qv_reflection_ro_" + std::to_string(::getpid()));
  const fs::path Tmp = Dir / "tmp", File = Dir / "kept.png";
  Pipeline P(6, 4);
  P.Build(TReflectionSettings{});
  TSaveCallsBack Back;
  TTempFolderAt At(Tmp);
  for (bool FolderOpen : {true, false}) {
    SCOPED_TRACE(FolderOpen ? "open folder" : "closed folder");
    fs::remove_all(Dir);
    fs::create_directories(Tmp);
    WriteBytes(File, "the user's kept picture");
    ::chmod(File.string().c_str(), 0444);
    struct stat Before {};
    ::stat(File.string().c_str(), &Before);
    QvFolderTakesNewFiles = FolderOpen ? Back.Folder : [](const std::string&) { return false; };
    try {
      SaveReflection(P.View.get(), File.string(), TReflectionSettings{});
      ADD_FAILURE() << "replaced a read-only file";
    } catch (const Exception& E) {
      const std::string Text = E.what();
      EXPECT_NE(Text.find("\"" + File.string() + "\": " + std::strerror(EACCES)), std::string::npos) << Text;
    }
    struct stat After {};
    ::stat(File.string().c_str(), &After);
    EXPECT_EQ(ReadWholeFile(File), "the user's kept picture");
    EXPECT_EQ(After.st_ino, Before.st_ino);
    EXPECT_EQ(After.st_mode & 07777, 0444u);
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 2);
    EXPECT_TRUE(fs::is_empty(Tmp));
  }
  fs::remove_all(Dir);
}

// A file with a second name is rewritten in place, so both names show the new picture; its mode stays.
TEST(Reflection, EveryNameOfAHardLinkedFileSeesTheSave) {
  const fs::path Dir = fs::temp_directory_path() / ("qv_reflection_links_" + std::to_string(::getpid()));
  fs::create_directories(Dir);
  // On a file system of its own where the test may mount one, the free space is the save's alone to change.
  const bool Mounted = ::mount("tmpfs", Dir.c_str(), "tmpfs", 0, "size=4m,mode=0755") == 0;
  TUnmount Unmount{Dir, Mounted};
  const fs::path Name = Dir / "picture.png", Other = Dir / "same picture.png";
  WriteBytes(Name, "the user's earlier picture");
  ::chmod(Name.string().c_str(), 0640);
  fs::create_hard_link(Name, Other);
  Pipeline P(6, 4);
  P.Build(TReflectionSettings{});
  SaveReflection(P.View.get(), Name.string(), TReflectionSettings{});
  EXPECT_EQ(ReadWholeFile(Other).substr(1, 3), "PNG");
  EXPECT_EQ(ReadWholeFile(Other), ReadWholeFile(Name));
  EXPECT_EQ(fs::hard_link_count(Name), 2u);
  EXPECT_EQ(fs::status(Other).permissions(), fs::perms(0640));
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 2);
  // Where no copy of the old content can be kept (every write but the file's own fails), the save is
  // refused, says why, and leaves nothing behind.
  const std::string First = ReadWholeFile(Name);
  TSaveCallsBack Back;
  GTargetInode = InodeOf(Name);
  QvWriteFile = [](int Fd, const void* Data, size_t Size) -> ssize_t {
    struct stat St {};
    if (::fstat(Fd, &St) == 0 && St.st_ino == GTargetInode) return ::write(Fd, Data, Size);
    errno = ENOSPC;
    return -1;
  };
  TReflectionSettings Right;
  Right.Side = qxSideRight;
  // Larger than the old file by many blocks, so room reserved for it and kept would show.
  Pipeline Large(300, 200);
  Large.Build(Right);
  struct stat Before {};
  struct statvfs FreeBefore {};
  ::stat(Name.c_str(), &Before);
  ::statvfs(Dir.c_str(), &FreeBefore);
  try {
    SaveReflection(Large.View.get(), Name.string(), Right);
    ADD_FAILURE() << "rewrote the file with no copy of it kept";
  } catch (const Exception& E) {
    const std::string Text = E.what();
    EXPECT_NE(Text.find("no copy of the file could be kept"), std::string::npos) << Text;
    EXPECT_NE(Text.find(std::strerror(ENOSPC)), std::string::npos) << Text;
  }
  EXPECT_EQ(ReadWholeFile(Other), First);
  // The room reserved for the refused picture is given back.
  struct stat After {};
  struct statvfs FreeAfter {};
  ::stat(Name.c_str(), &After);
  ::statvfs(Dir.c_str(), &FreeAfter);
  EXPECT_EQ(After.st_blocks, Before.st_blocks);
  if (Mounted) {
    EXPECT_EQ(FreeAfter.f_bfree, FreeBefore.f_bfree);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 2);
  if (Mounted) ::umount2(Dir.c_str(), MNT_DETACH);
  Unmount.On = false;
  fs::remove_all(Dir);
}

// The scratch file a save writes first, beside the file or in the temporary folder, is readable by the
// user alone while it is written and is never a name planted in advance (a link there to another file
// leaves that file alone); a new file still gets the permissions of any file the user creates.
TEST(Reflection, ScratchFilesArePrivate) {
  const fs::path Dir = fs::temp_directory_path() / ("qv_reflection_scratch_" + std::to_string(::getpid()));
  const fs::path Tmp = Dir / "tmp", Victim = Dir / "victim.txt";
  Pipeline P(300, 200);
  P.Build(TReflectionSettings{});
  TSaveCallsBack Back;
  TTempFolderAt At(Tmp);
  const mode_t Mask = ::umask(022);
  ::umask(Mask);
  for (bool Existing : {false, true}) {
    SCOPED_TRACE(Existing ? "in place, scratch in the temporary folder" : "new file, scratch beside it");
    fs::remove_all(Dir);
    fs::create_directories(Tmp);
    const fs::path File = Dir / "real.png";
    if (Existing) WriteBytes(File, "the user's earlier picture");
    WriteBytes(Victim, "someone else's file");
    const fs::path Scratch = Existing ? Tmp : Dir;
    // The name an earlier version of the save used, planted as a link.
    fs::create_symlink(Victim, Scratch / (".real.saving-" + std::to_string(::getpid()) + ".png"));
    QvFolderTakesNewFiles = Existing ? [](const std::string&) { return false; } : Back.Folder;
    // The save's own folder is the user's alone, and so is every file in it.
    std::vector<std::pair<bool, unsigned>> Modes;
    SaveReflection(P.View.get(), File.string(), TReflectionSettings{}, [&](int32_t) {
      for (const auto& E : fs::recursive_directory_iterator(Scratch)) {
        struct stat St {};
        if (!fs::is_symlink(E.path()) && E.path().string().find(".saving-") != std::string::npos &&
            ::lstat(E.path().c_str(), &St) == 0)
          Modes.emplace_back(S_ISDIR(St.st_mode), St.st_mode & 07777);
      }
    });
    ASSERT_FALSE(Modes.empty());
    for (auto [IsDir, M] : Modes) EXPECT_EQ(M, IsDir ? 0700u : 0600u);
    EXPECT_EQ(ReadWholeFile(Victim), "someone else's file");
    EXPECT_EQ(ReadWholeFile(File).substr(1, 3), "PNG");
    if (!Existing) {
      EXPECT_EQ(fs::status(File).permissions(), fs::perms(0666 & ~Mask));
    }
  }
  fs::remove_all(Dir);
}

// A file rewritten in place on a full disk, where the new picture is larger than the old one: the old file
// stays byte for byte, whether the room for the new one is reserved first or, where the file system cannot
// reserve, a copy of the old content is kept and put back; a smaller picture is still saved there. Once on
// a small file system of its own where the test may mount one, and always with the disk's calls stood in.
TEST(Reflection, FullDiskLeavesTheFileWhole) {
  QxRegisterFurtherCodecs();
  const fs::path Root = fs::temp_directory_path() / ("qv_reflection_full_" + std::to_string(::getpid()));
  const fs::path Dir = Root / "disk", Tmp = Root / "tmp", File = Dir / "picture.bmp";
  std::string Earlier(100000, '\0');
  uint32_t Seed = 12345;
  for (char& C : Earlier) C = char((Seed = Seed * 1103515245u + 12345u) >> 24);
  Pipeline Large(200, 200), Small(20, 20);
  Large.Build(TReflectionSettings{});
  Small.Build(TReflectionSettings{});
  // The disk holds 102,400 bytes: the old file's own blocks and a little more.
  static constexpr off_t kRoom = 102400;
  TSaveCallsBack Back;
  TTempFolderAt At(Tmp);
  struct Case {
    const char* Name;
    bool CanReserve, Fits;
  };
  const Case Cases[] = {{"room reserved first", true, false},
                        {"old content kept and put back", false, false},
                        {"smaller picture", true, true},
                        {"smaller picture, no reservation", false, true}};
  for (bool Mounted : {true, false}) {
    fs::remove_all(Root);
    fs::create_directories(Dir);
    fs::create_directories(Tmp);
    if (Mounted && ::mount("tmpfs", Dir.c_str(), "tmpfs", 0, "size=128k,mode=0755") != 0) {
      std::printf("no small file system of its own (mount: %s); the disk's calls are stood in only\n",
                  std::strerror(errno));
      continue;
    }
    TUnmount Unmount{Dir, Mounted};
    for (const Case& C : Cases) {
      SCOPED_TRACE(std::string(Mounted ? "full file system: " : "stood-in disk: ") + C.Name);
      fs::remove(File);
      fs::remove(Dir / "filler");
      WriteBytes(File, Earlier);
      if (Mounted) {
        // Everything else the file system holds goes to a filler file.
        FILE* F = std::fopen((Dir / "filler").c_str(), "wb");
        std::setvbuf(F, nullptr, _IONBF, 0);
        const std::string Block(512, 'f');
        while (std::fwrite(Block.data(), 1, Block.size(), F) == Block.size()) {
        }
        std::fclose(F);
      } else {
        QvWriteFile = [](int Fd, const void* Data, size_t Size) -> ssize_t {
          const off_t At = ::lseek(Fd, 0, SEEK_CUR);
          if (At >= kRoom) {
            errno = ENOSPC;
            return -1;
          }
          return ::write(Fd, Data, std::min(Size, size_t(kRoom - At)));
        };
      }
      if (!C.CanReserve) QvReserveFileSpace = [](int, int64_t) { return int(EOPNOTSUPP); };
      else if (!Mounted) QvReserveFileSpace = [](int, int64_t Length) { return Length > kRoom ? int(ENOSPC) : 0; };
      else QvReserveFileSpace = Back.Reserve;
      QvFolderTakesNewFiles = [](const std::string&) { return false; };
      struct stat Before {};
      ::stat(File.c_str(), &Before);
      Pipeline& P = C.Fits ? Small : Large;
      if (C.Fits) {
        SaveReflection(P.View.get(), File.string(), TReflectionSettings{});
        const std::string Saved = ReadWholeFile(File);
        EXPECT_EQ(Saved.substr(0, 2), "BM");
        EXPECT_EQ(Saved.size(), 54u + 20 * 40 * 3);
      } else {
        try {
          SaveReflection(P.View.get(), File.string(), TReflectionSettings{});
          ADD_FAILURE() << "saved onto a full disk";
        } catch (const Exception& E) {
          const std::string Text = E.what();
          EXPECT_NE(Text.find(std::strerror(ENOSPC)), std::string::npos) << Text;
          EXPECT_NE(Text.find("left as it was"), std::string::npos) << Text;
        }
        EXPECT_TRUE(ReadWholeFile(File) == Earlier) << "the old file changed; size now " << fs::file_size(File);
      }
      struct stat After {};
      ::stat(File.c_str(), &After);
      EXPECT_EQ(After.st_ino, Before.st_ino);
      EXPECT_TRUE(fs::is_empty(Tmp));
      QvWriteFile = Back.Write;
    }
  }
  fs::remove_all(Root);
}

// The save's scratch file swapped for a link to another file while the picture is written: that file is
// left alone on every road the save takes, and the picture's name stays a file of its own, old or new.
TEST(Reflection, ScratchFileSwappedForALinkLeavesOtherFilesAlone) {
  QxRegisterFurtherCodecs();
  const fs::path Dir = fs::temp_directory_path() / ("qv_reflection_swap_" + std::to_string(::getpid()));
  const fs::path Tmp = Dir / "tmp", File = Dir / "picture.bmp", Other = Dir / "same picture.bmp",
                 Victim = Dir / "victim.txt";
  Pipeline P(300, 200);
  P.Build(TReflectionSettings{});
  TSaveCallsBack Back;
  TTempFolderAt At(Tmp);
  struct Case {
    const char* Name;
    bool FolderOpen, HardLinked;
  };
  for (const Case& C : {Case{"replaced from beside it", true, false}, Case{"rewritten in place", false, false},
                        Case{"hard-linked, rewritten in place", true, true}}) {
    SCOPED_TRACE(C.Name);
    fs::remove_all(Dir);
    fs::create_directories(Tmp);
    WriteBytes(File, "the user's earlier picture");
    ::chmod(File.c_str(), 0644);
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(File.c_str(), 4321, 4322), 0);
    }
    if (C.HardLinked) fs::create_hard_link(File, Other);
    WriteBytes(Victim, "someone else's file");
    ::chmod(Victim.c_str(), 0600);
    struct stat Before {};
    ::stat(Victim.c_str(), &Before);
    QvFolderTakesNewFiles = C.FolderOpen ? Back.Folder : [](const std::string&) { return false; };
    bool Swapped = false;
    auto Swap = [&](int32_t) {
      for (const auto& E : fs::recursive_directory_iterator(Dir)) {
        if (Swapped || !E.is_regular_file() || E.is_symlink() ||
            E.path().string().find(".saving-") == std::string::npos)
          continue;
        const fs::path Scratch = E.path();
        fs::remove(Scratch);
        fs::create_symlink(Victim, Scratch);
        Swapped = true;
        return;
      }
    };
    try {
      SaveReflection(P.View.get(), File.string(), TReflectionSettings{}, Swap);
    } catch (const Exception& E) {
      EXPECT_NE(std::string(E.what()).find("\"" + File.string() + "\""), std::string::npos) << E.what();
    }
    EXPECT_TRUE(Swapped);
    struct stat After {};
    ::stat(Victim.c_str(), &After);
    EXPECT_EQ(ReadWholeFile(Victim), "someone else's file");
    EXPECT_EQ(After.st_mode & 07777, 0600u);
    EXPECT_EQ(After.st_uid, Before.st_uid);
    EXPECT_EQ(After.st_ino, Before.st_ino);
    EXPECT_FALSE(fs::is_symlink(File));
    const std::string Now = ReadWholeFile(File);
    EXPECT_TRUE(Now == "the user's earlier picture" || (Now.substr(0, 2) == "BM" && Now.size() == 54u + 300 * 400 * 3))
        << Now.substr(0, 40);
    if (C.HardLinked) {
      EXPECT_EQ(ReadWholeFile(Other), Now);
    }
    ExpectNoScratchLeft(Dir);
  }
  fs::remove_all(Dir);
}

// The process dies halfway through rewriting a file in place: a whole, private copy of the old content is
// there to be found, beside the file where its folder takes one (a file with two names), else in the
// temporary folder, whether or not room could be reserved first. The dying save runs in a fresh run of this
// test binary: a fork of this threaded process could inherit a lock another thread held at that moment.
TEST(Reflection, CrashDuringARewriteInPlaceLeavesAWholeCopy) {
  QxRegisterFurtherCodecs();
  struct Case {
    const char* Name;
    bool CanReserve, HardLinked;
  };
  static const Case Cases[] = {{"room reserved, folder closed", true, false},
                               {"no room reserved, folder closed", false, false},
                               {"room reserved, two names", true, true}};
  const char* ChildRoot = std::getenv("QV_REWRITE_CRASH_ROOT");
  const char* ChildCase = std::getenv("QV_REWRITE_CRASH_CASE");
  const fs::path Root = ChildRoot ? fs::path(ChildRoot)
                                  : fs::temp_directory_path() / ("qv_reflection_crash_" + std::to_string(::getpid()));
  const fs::path Dir = Root / "pictures", Tmp = Root / "tmp", File = Dir / "picture.bmp",
                 Other = Dir / "same picture.bmp";
  Pipeline P(200, 200);
  P.Build(TReflectionSettings{});
  TTempFolderAt At(Tmp);
  if (ChildRoot && ChildCase) {
    const Case& C = Cases[std::atoi(ChildCase) % 3];
    GTargetInode = InodeOf(File);
    if (!C.HardLinked) QvFolderTakesNewFiles = [](const std::string&) { return false; };
    if (C.CanReserve) QvReserveFileSpace = [](int, int64_t) { return 0; };
    else QvReserveFileSpace = [](int, int64_t) { return int(EOPNOTSUPP); };
    // Dies with half of the first write into the file done.
    QvWriteFile = [](int Fd, const void* Data, size_t Size) -> ssize_t {
      struct stat St {};
      if (::fstat(Fd, &St) == 0 && St.st_ino == GTargetInode) {
        (void)!::write(Fd, Data, Size / 2);
        ::_exit(0);
      }
      return ::write(Fd, Data, Size);
    };
    try {
      SaveReflection(P.View.get(), File.string(), TReflectionSettings{});
    } catch (...) {
    }
    ::_exit(1);
  }
  std::string Earlier(100000, '\0');
  uint32_t Seed = 777;
  for (char& C : Earlier) C = char((Seed = Seed * 1103515245u + 12345u) >> 24);
  for (int I = 0; I < 3; ++I) {
    const Case& C = Cases[I];
    SCOPED_TRACE(C.Name);
    fs::remove_all(Root);
    fs::create_directories(Dir);
    fs::create_directories(Tmp);
    WriteBytes(File, Earlier);
    if (C.HardLinked) fs::create_hard_link(File, Other);
    // Everything the child needs is made before the fork: between fork and exec only async-signal-safe calls.
    const std::string RootVar = "QV_REWRITE_CRASH_ROOT=" + Root.string(), CaseVar = "QV_REWRITE_CRASH_CASE=" +
                                                                                    std::to_string(I);
    std::vector<std::string> Env;
    for (char** E = environ; *E; ++E)
      if (std::strncmp(*E, "QV_REWRITE_CRASH_", 17) != 0) Env.emplace_back(*E);
    Env.push_back(RootVar);
    Env.push_back(CaseVar);
    std::vector<char*> EnvP;
    for (auto& E : Env) EnvP.push_back(E.data());
    EnvP.push_back(nullptr);
    std::string Self = "/proc/self/exe", Filter = "--gtest_filter=Reflection.CrashDuringARewriteInPlaceLeavesAWholeCopy";
    char* Argv[] = {Self.data(), Filter.data(), nullptr};
    std::fflush(nullptr);
    const pid_t Child = ::fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      const int Null = ::open("/dev/null", O_WRONLY);
      if (Null >= 0) ::dup2(Null, 1);
      ::execve(Argv[0], Argv, EnvP.data());
      ::_exit(127);
    }
    int Status = 0;
    ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
    ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "the save never wrote into the file";
    EXPECT_NE(ReadWholeFile(File), Earlier);
    int Copies = 0;
    for (const auto& [Name, Content] : FilesUnder(C.HardLinked ? Dir : Tmp)) {
      if (Name == File.string() || Name == Other.string() || Content != Earlier) continue;
      ++Copies;
      EXPECT_EQ(fs::status(Name).permissions(), fs::perms(0600)) << Name;
    }
    EXPECT_EQ(Copies, 1);
  }
  fs::remove_all(Root);
}

// A write failing partway through rewriting a file in place after its room was reserved (a failing
// device): the old content is put back, and the save says it failed and why.
TEST(Reflection, FailedWriteInPlacePutsTheOldContentBack) {
  QxRegisterFurtherCodecs();
  const fs::path Dir = fs::temp_directory_path() / ("qv_reflection_eio_" + std::to_string(::getpid()));
  const fs::path Tmp = Dir / "tmp", File = Dir / "picture.bmp";
  fs::remove_all(Dir);
  fs::create_directories(Tmp);
  std::string Earlier(100000, 'e');
  WriteBytes(File, Earlier);
  Pipeline P(200, 200);
  P.Build(TReflectionSettings{});
  TSaveCallsBack Back;
  TTempFolderAt At(Tmp);
  static int TargetWrites;
  TargetWrites = 0;
  GTargetInode = InodeOf(File);
  QvFolderTakesNewFiles = [](const std::string&) { return false; };
  QvReserveFileSpace = [](int, int64_t) { return 0; };
  // Into the file: half of the first write lands, the second fails; later writes go through.
  QvWriteFile = [](int Fd, const void* Data, size_t Size) -> ssize_t {
    struct stat St {};
    if (::fstat(Fd, &St) == 0 && St.st_ino == GTargetInode && ++TargetWrites <= 2) {
      if (TargetWrites == 1) return ::write(Fd, Data, Size / 2);
      errno = EIO;
      return -1;
    }
    return ::write(Fd, Data, Size);
  };
  try {
    SaveReflection(P.View.get(), File.string(), TReflectionSettings{});
    ADD_FAILURE() << "saved through a failing write";
  } catch (const Exception& E) {
    const std::string Text = E.what();
    EXPECT_NE(Text.find("\"" + File.string() + "\": " + std::strerror(EIO)), std::string::npos) << Text;
    EXPECT_NE(Text.find("left as it was"), std::string::npos) << Text;
  }
  EXPECT_GE(TargetWrites, 2);
  EXPECT_TRUE(ReadWholeFile(File) == Earlier) << "size now " << fs::file_size(File);
  EXPECT_EQ(InodeOf(File), GTargetInode);
  EXPECT_TRUE(fs::is_empty(Tmp));
  fs::remove_all(Dir);
}

// A name that is a folder, a pipe or a device is not a file to save over: refused with the reason, and it
// stays what it was, nothing left beside it.
TEST(Reflection, NamesThatAreNotFilesAreRefused) {
  const fs::path Dir = fs::temp_directory_path() / ("qv_reflection_special_" + std::to_string(::getpid()));
  fs::remove_all(Dir);
  fs::create_directories(Dir);
  Pipeline P(6, 4);
  P.Build(TReflectionSettings{});
  struct Case {
    const char* Name;
    mode_t Type;
    std::string Reason;
  };
  for (const Case& C : {Case{"folder.png", S_IFDIR, std::strerror(EISDIR)}, Case{"pipe.png", S_IFIFO, "pipe"},
                        Case{"device.png", S_IFCHR, "device"}}) {
    SCOPED_TRACE(C.Name);
    const fs::path Name = Dir / C.Name;
    const int Made = C.Type == S_IFDIR ? ::mkdir(Name.c_str(), 0755) : ::mknod(Name.c_str(), C.Type | 0644, makedev(1, 3));
    if (Made != 0) {
      std::printf("no %s made here (%s); not tried\n", C.Name, std::strerror(errno));
      continue;
    }
    try {
      SaveReflection(P.View.get(), Name.string(), TReflectionSettings{});
      ADD_FAILURE() << "saved over " << C.Name;
    } catch (const Exception& E) {
      const std::string Text = E.what();
      EXPECT_NE(Text.find("\"" + Name.string() + "\": "), std::string::npos) << Text;
      EXPECT_NE(Text.find(C.Reason), std::string::npos) << Text;
    }
    struct stat St {};
    ASSERT_EQ(::lstat(Name.c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & S_IFMT, C.Type);
  }
  ExpectNoScratchLeft(Dir);
  fs::remove_all(Dir);
}

// With the file's folder closed and the temporary folder full, the save names the system's reason and
// leaves the file as it was. On a small file system of its own where the test may mount one.
TEST(Reflection, FullTemporaryFolderIsNamedAsTheReason) {
  QxRegisterFurtherCodecs();
  const fs::path Root = fs::temp_directory_path() / ("qv_reflection_fulltmp_" + std::to_string(::getpid()));
  const fs::path Tmp = Root / "tmp", File = Root / "picture.bmp";
  fs::remove_all(Root);
  fs::create_directories(Tmp);
  if (::mount("tmpfs", Tmp.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
    const int Err = errno;
    fs::remove_all(Root);
    GTEST_SKIP() << "no small file system of its own (mount: " << std::strerror(Err) << ")";
  }
  WriteBytes(File, "the user's earlier picture");
  Pipeline P(200, 200);  // a 240 kB file, which the 64 kB temporary folder cannot hold
  P.Build(TReflectionSettings{});
  TSaveCallsBack Back;
  TTempFolderAt At(Tmp);
  QvFolderTakesNewFiles = [](const std::string&) { return false; };
  try {
    SaveReflection(P.View.get(), File.string(), TReflectionSettings{});
    ADD_FAILURE() << "saved through a full temporary folder";
  } catch (const Exception& E) {
    const std::string Text = E.what();
    EXPECT_NE(Text.find("\"" + File.string() + "\": "), std::string::npos) << Text;
    EXPECT_NE(Text.find(std::strerror(ENOSPC)), std::string::npos) << Text;
  }
  EXPECT_EQ(ReadWholeFile(File), "the user's earlier picture");
  EXPECT_TRUE(fs::is_empty(Tmp));
  ::umount2(Tmp.c_str(), MNT_DETACH);
  fs::remove_all(Root);
}

namespace {

// A photo-like picture: a wide sky of smooth blues with pale clouds on the left, and a small kite of
// saturated red, yellow, green and violet stripes (about 0.6 % of the picture).
void PaintSkyWithKite(TQxBitmap* B, int32_t W, int32_t H) {
  B->Allocate(W, H, TQxPixelFormat::qx24RGB);
  const TQxRGB stripes[] = {{20, 20, 230}, {0, 210, 250}, {60, 170, 20}, {170, 40, 120}, {200, 90, 30}};
  const int32_t kx = W * 5 / 8, ky = H * 3 / 10, ks = std::max(W, H) / 14;
  for (int32_t y = 0; y < H; ++y) {
    auto* P = reinterpret_cast<TQxRGB*>(B->Scanline(y));
    for (int32_t x = 0; x < W; ++x) {
      const double fx = double(x) / W, fy = double(y) / H;
      const double swirl = 12 * std::sin(fx * 9 + fy * 4) + 8 * std::sin(fy * 13 - fx * 5);
      double r = 25 + 30 * fy + swirl * 0.5, g = 70 + 50 * fy + swirl, b = 160 + 40 * fy + swirl;
      // Clouds: white that thins out away from the left edge.
      const double cloud = std::clamp(1.2 - fx * 5 + 0.3 * std::sin(fy * 20 + fx * 30), 0.0, 1.0);
      r += (245 - r) * cloud, g += (248 - g) * cloud, b += (252 - b) * cloud;
      P[x] = TQxRGB{uint8_t(std::clamp(b, 0.0, 255.0)), uint8_t(std::clamp(g, 0.0, 255.0)), uint8_t(std::clamp(r, 0.0, 255.0))};
      // The kite: a triangle below the point (kx, ky), striped across.
      const int32_t dx = x - kx, dy = y - ky;
      if (dy >= 0 && dy < ks && std::abs(dx) <= ks - dy) P[x] = stripes[(dx + ks) * 5 / (2 * ks + 1)];
    }
  }
}

// The pixels of a file as ImageMagick reads them, RGB bytes; empty when it cannot.
std::string MagickRgb(const fs::path& File) {
  const fs::path Out = File.string() + ".rgb";
  if (std::system(("convert '" + File.string() + "[0]' -depth 8 rgb:'" + Out.string() + "' >/dev/null 2>&1").c_str()) != 0)
    return {};
  std::string V = ReadWholeFile(Out);
  fs::remove(Out);
  return V;
}

// Pixels of which some channel is more than 100 away from the same pixel of the reference.
int64_t PixelsFarOff(const std::string& Got, const std::string& Ref) {
  if (Got.size() != Ref.size()) return -1;
  int64_t N = 0;
  for (size_t i = 0; i + 2 < Ref.size(); i += 3) {
    bool Far = false;
    for (size_t c = i; c < i + 3; ++c) Far |= std::abs(int(uint8_t(Got[c])) - int(uint8_t(Ref[c]))) > 100;
    N += Far;
  }
  return N;
}

}  // namespace

// A photo with a small saturated subject, opened with the default settings and saved as GIF and as a
// 256-colour BMP. Both saves lose exactly what the colour network loses on the merged picture at the
// automatic sampling: the save road adds no loss of its own. That loss is the network's sampling, not the
// walk we choose: the usual 499-pixel walk at the same sampling loses at least as many pixels. The network
// fed every pixel and ImageMagick's 256-colour reduction are printed for reference.
TEST(Reflection, PaletteSavesLoseOfASmallSubjectOnlyWhatTheColourNetworkDoes) {
  if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick missing";
  QxRegisterFurtherCodecs();
  const fs::path Dir = fs::temp_directory_path() / ("qv_reflection_kite_" + std::to_string(::getpid()));
  fs::create_directories(Dir);
  Pipeline P(4, 4);
  PaintSkyWithKite(P.Source->CurrentBitmap(), 320, 200);
  P.Source->UpdateView();
  const TReflectionSettings S;
  P.Build(S);
  // The merged picture on its background, as the palette formats get it.
  SaveReflection(P.View.get(), (Dir / "flat.ppm").string(), S);
  SaveReflection(P.View.get(), (Dir / "kite.gif").string(), S);
  P.View->GetIO()->Params->BitsPerSample = 8;
  P.View->GetIO()->Params->SamplesPerPixel = 1;
  SaveReflection(P.View.get(), (Dir / "kite.bmp").string(), S);
  ASSERT_EQ(std::system(("convert '" + (Dir / "flat.ppm").string() + "' -colors 256 '" + (Dir / "magick.png").string() +
                         "' >/dev/null 2>&1").c_str()),
            0);
  const std::string Ref = MagickRgb(Dir / "flat.ppm");
  ASSERT_EQ(Ref.size(), size_t(320) * 400 * 3);
  const int64_t Magick = PixelsFarOff(MagickRgb(Dir / "magick.png"), Ref);
  ASSERT_GE(Magick, 0);
  // The network on the merged picture, at the automatic sampling and fed every pixel.
  TQxBitmap Flat(320, 400, TQxPixelFormat::qx24RGB);
  for (int32_t y = 0; y < 400; ++y)
    for (int32_t x = 0; x < 320; ++x) {
      const size_t i = (size_t(y) * 320 + size_t(x)) * 3;
      Flat.SetPixel24(x, y, TQxRGB{uint8_t(Ref[i + 2]), uint8_t(Ref[i + 1]), uint8_t(Ref[i])});
    }
  auto NetworkLoss = [&](int32_t Sampling, TQxNeuQuantWalk Walk) {
    std::vector<TQxRGB> Pal(256);
    auto Net = NeuQuantCreate(&Flat, Pal.data(), Sampling, 256, Walk);
    std::string Got(Ref.size(), '\0');
    for (int32_t y = 0; y < 400; ++y)
      for (int32_t x = 0; x < 320; ++x) {
        const TQxRGB C = Pal[size_t(NeuQuantMapColor(Net.get(), Flat.GetPixel24(x, y)))];
        const size_t i = (size_t(y) * 320 + size_t(x)) * 3;
        Got[i] = char(C.r), Got[i + 1] = char(C.g), Got[i + 2] = char(C.b);
      }
    return PixelsFarOff(Got, Ref);
  };
  const int64_t Automatic = NetworkLoss(-1, TQxNeuQuantWalk::Chosen);
  const int64_t Usual = NetworkLoss(-1, TQxNeuQuantWalk::Usual);
  const int64_t Every = NetworkLoss(100, TQxNeuQuantWalk::Chosen);
  for (const char* F : {"kite.gif", "kite.bmp"}) EXPECT_EQ(PixelsFarOff(MagickRgb(Dir / F), Ref), Automatic) << F;
  EXPECT_LE(Automatic, Usual) << "the chosen walk loses " << Automatic << " pixels, the usual walk " << Usual;
  std::printf("pixels more than 100 off: network at the automatic sampling %lld (usual walk %lld), fed every pixel "
              "%lld; ImageMagick %lld\n",
              static_cast<long long>(Automatic), static_cast<long long>(Usual), static_cast<long long>(Every),
              static_cast<long long>(Magick));
  fs::remove_all(Dir);
}

namespace {

// A photo-like sky with 55 disks of saturated colours in 5 rows of 11, each colour in one spot only.
struct TDisk {
  int32_t X, Y;
  TQxRGB C;
};
std::vector<TDisk> PaintSkyWithDisks(TQxBitmap* B, int32_t W, int32_t H) {
  PaintSkyWithKite(B, W, H);
  std::vector<TDisk> Disks;
  const int32_t R = std::max(3, std::min(W, H) / 40);
  for (int32_t row = 0; row < 5; ++row)
    for (int32_t col = 0; col < 11; ++col) {
      // Hues round the wheel; rows from full to darker and paler.
      const double h = col * 6.0 / 11, f = h - std::floor(h), v = 1.0 - row * 0.12, lo = row * 0.08;
      double rgb[3];
      const double q = v * (1 - f * (1 - lo)), t = v * (1 - (1 - f) * (1 - lo)), p = v * lo;
      switch (int(h)) {
        case 0: rgb[0] = v, rgb[1] = t, rgb[2] = p; break;
        case 1: rgb[0] = q, rgb[1] = v, rgb[2] = p; break;
        case 2: rgb[0] = p, rgb[1] = v, rgb[2] = t; break;
        case 3: rgb[0] = p, rgb[1] = q, rgb[2] = v; break;
        case 4: rgb[0] = t, rgb[1] = p, rgb[2] = v; break;
        default: rgb[0] = v, rgb[1] = p, rgb[2] = q; break;
      }
      const TDisk D{W * (2 * col + 1) / 22, H * (2 * row + 1) / 10,
                    TQxRGB{uint8_t(rgb[2] * 255), uint8_t(rgb[1] * 255), uint8_t(rgb[0] * 255)}};
      for (int32_t y = D.Y - R; y <= D.Y + R; ++y)
        for (int32_t x = D.X - R; x <= D.X + R; ++x)
          if ((x - D.X) * (x - D.X) + (y - D.Y) * (y - D.Y) <= R * R) B->SetPixel24(x, y, D.C);
      Disks.push_back(D);
    }
  return Disks;
}

}  // namespace

// Photos with 55 small disks of colour, opened with the default settings and saved as GIF: every disk whose
// colour the colour network keeps with its plain 499-pixel walk keeps its colour in our file. Pictures of
// whole bands of rows or columns cannot show a walk that retraces a few diagonal stripes; spots can.
// ImageMagick's 256-colour reduction of the same picture is counted beside, as what can be kept.
TEST(Reflection, GifSaveKeepsTheColourOfEverySmallSpot) {
  if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick missing";
  QxRegisterFurtherCodecs();
  const fs::path Dir = fs::temp_directory_path() / ("qv_reflection_disks_" + std::to_string(::getpid()));
  fs::create_directories(Dir);
  const int32_t Sizes[][2] = {{1000, 750}, {300, 300}, {3000, 1000}};
  for (const auto& Sz : Sizes) {
    const int32_t W = Sz[0], H = Sz[1];
    SCOPED_TRACE(std::to_string(W) + " x " + std::to_string(H));
    Pipeline P(4, 4);
    const std::vector<TDisk> Disks = PaintSkyWithDisks(P.Source->CurrentBitmap(), W, H);
    P.Source->UpdateView();
    const TReflectionSettings S;
    P.Build(S);
    SaveReflection(P.View.get(), (Dir / "flat.ppm").string(), S);
    SaveReflection(P.View.get(), (Dir / "disks.gif").string(), S);
    ASSERT_EQ(std::system(("convert '" + (Dir / "flat.ppm").string() + "' -colors 256 '" +
                           (Dir / "magick.png").string() + "' >/dev/null 2>&1").c_str()),
              0);
    const std::string Ref = MagickRgb(Dir / "flat.ppm"), Ours = MagickRgb(Dir / "disks.gif"),
                      Magick = MagickRgb(Dir / "magick.png");
    const int32_t MW = W, MH = int32_t(Ref.size() / 3 / size_t(W));
    ASSERT_EQ(Ref.size(), size_t(MW) * size_t(MH) * 3);
    ASSERT_EQ(Ours.size(), Ref.size());
    ASSERT_EQ(Magick.size(), Ref.size());
    // The network's plain walk on the same merged picture, for comparison; the reflection fades out, so the
    // GIF keeps one index for its transparency.
    TQxBitmap Flat(MW, MH, TQxPixelFormat::qx24RGB);
    for (int32_t y = 0; y < MH; ++y)
      for (int32_t x = 0; x < MW; ++x) {
        const size_t i = (size_t(y) * size_t(MW) + size_t(x)) * 3;
        Flat.SetPixel24(x, y, TQxRGB{uint8_t(Ref[i + 2]), uint8_t(Ref[i + 1]), uint8_t(Ref[i])});
      }
    std::vector<TQxRGB> Pal(256);
    auto Net = NeuQuantCreate(&Flat, Pal.data(), -1, 255, TQxNeuQuantWalk::Usual);
    auto Kept = [&](const TDisk& D, TQxRGB Got) {
      return std::abs(Got.r - D.C.r) <= 40 && std::abs(Got.g - D.C.g) <= 40 && std::abs(Got.b - D.C.b) <= 40;
    };
    auto At = [&](const std::string& Rgb, const TDisk& D) {
      const size_t i = (size_t(D.Y) * size_t(MW) + size_t(D.X)) * 3;
      return TQxRGB{uint8_t(Rgb[i + 2]), uint8_t(Rgb[i + 1]), uint8_t(Rgb[i])};
    };
    int KeptOurs = 0, KeptMagick = 0, KeptUsual = 0;
    for (const TDisk& D : Disks) {
      ASSERT_TRUE(Kept(D, At(Ref, D)));  // the disk is in the merged picture where we put it
      const bool Ours_ = Kept(D, At(Ours, D)), Magick_ = Kept(D, At(Magick, D)),
                 Usual_ = Kept(D, Pal[size_t(NeuQuantMapColor(Net.get(), D.C))]);
      KeptOurs += Ours_, KeptMagick += Magick_, KeptUsual += Usual_;
      EXPECT_TRUE(Ours_ || !Usual_)
          << "disk at " << D.X << ", " << D.Y << " (" << int(D.C.r) << ", " << int(D.C.g) << ", " << int(D.C.b)
          << ") comes out (" << int(At(Ours, D).r) << ", " << int(At(Ours, D).g) << ", " << int(At(Ours, D).b)
          << ")";
    }
    std::printf("%d x %d: disks kept of %zu: our GIF %d, ImageMagick %d, the 499-pixel walk %d\n", W, H,
                Disks.size(), KeptOurs, KeptMagick, KeptUsual);
  }
  fs::remove_all(Dir);
}

// Several files from one merge are the files that one save each writes.
TEST(Reflection, OneMergeForSeveralFiles) {
  QxRegisterFurtherCodecs();
  const fs::path Dir = fs::temp_directory_path() / ("qv_reflection_many_" + std::to_string(::getpid()));
  fs::create_directories(Dir);
  for (bool RemoveAlpha : {false, true}) {
    Pipeline P(40, 30, true, 180);
    TReflectionSettings S;
    S.TranEnd = 70;
    S.RemoveAlpha = RemoveAlpha;
    S.Background = TColor(0x3366CC);
    P.Build(S);
    const char* Exts[] = {"gif", "png", "jpg", "tif", "bmp", "ico", "psd"};
    std::vector<std::string> Together;
    for (const char* E : Exts) {
      SaveReflection(P.View.get(), (Dir / (std::string("one.") + E)).string(), S);
      Together.push_back((Dir / (std::string("all.") + E)).string());
    }
    SaveReflections(P.View.get(), Together, S);
    for (const char* E : Exts)
      EXPECT_EQ(ReadWholeFile(Dir / (std::string("one.") + E)), ReadWholeFile(Dir / (std::string("all.") + E)))
          << E << " remove alpha " << RemoveAlpha;
  }
  fs::remove_all(Dir);
}


// A save's percentage moves while the layers are merged, blended onto the background and given their
// transparent colour, before the writer has made a file (a second or more on a large picture), and never
// goes down over the whole save, several files included; it ends at 100. Formats written from the layers
// a band at a time have no such stage: their writer merges as it goes.
TEST(Reflection, SaveProgressMovesBeforeTheWriterAndNeverGoesDown) {
  QxRegisterFurtherCodecs();
  const fs::path Dir = fs::temp_directory_path() / ("qv_reflection_stages_" + std::to_string(::getpid()));
  struct TCase {
    std::vector<std::string> Names;
    int32_t Layers;
    size_t BeforeFile;  // in-between figures heard before any file is there, at least
  } Cases[] = {
      {{"fade.gif"}, 2, 3},
      {{"fade.bmp"}, 3, 3},
      {{"fade.psd"}, 3, 3},
      {{"fade.png", "fade.gif", "fade.jpg"}, 2, 3},
      {{"fade.png"}, 2, 0},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(::testing::PrintToString(C.Names) + " of " + std::to_string(C.Layers) + " layers");
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    Pipeline P(300, 200);
    P.Build(TReflectionSettings{});
    if (C.Layers == 3) {
      const int32_t L = AddReflectionLayer(P.View.get());
      P.View->GetLayer(L)->Bitmap->AssignFrom(P.Reflection());
    }
    ASSERT_EQ(P.View->LayerCount(), C.Layers);
    std::vector<std::string> Files;
    for (const std::string& N : C.Names) Files.push_back((Dir / N).string());
    std::vector<int32_t> Heard;
    std::vector<int32_t> BeforeFile;
    SaveReflections(P.View.get(), Files, TReflectionSettings{}, [&](int32_t Per) {
      Heard.push_back(Per);
      if (fs::is_empty(Dir) && Per > 0 && Per < 100 &&
          (BeforeFile.empty() || BeforeFile.back() != Per))
        BeforeFile.push_back(Per);
    });
    for (const std::string& F : Files) EXPECT_TRUE(fs::exists(F)) << F;
    EXPECT_GE(BeforeFile.size(), C.BeforeFile) << ::testing::PrintToString(Heard);
    EXPECT_TRUE(std::is_sorted(Heard.begin(), Heard.end())) << ::testing::PrintToString(Heard);
    EXPECT_EQ(std::adjacent_find(Heard.begin(), Heard.end()), Heard.end())
        << "a figure told twice: " << ::testing::PrintToString(Heard);
    ASSERT_FALSE(Heard.empty());
    EXPECT_EQ(Heard.back(), 100);
  }
  fs::remove_all(Dir);
}

// Every format of the save dialog, saved from the layers merged band by band as the writer goes, is
// byte for byte the file saved from one merge of the whole picture: every side, a picture with and without
// alpha channel, the alpha kept and removed, and a black-and-white (1-bit) reflection. The pictures are tall
// enough for many bands.
TEST(Reflection, SavedFromBandsAsFromTheWholeMerge) {
  QxRegisterFurtherCodecs();
  const fs::path Dir = fs::temp_directory_path() / ("qv_reflection_bands_" + std::to_string(::getpid()));
  fs::create_directories(Dir);
  const char* Exts[] = {"tif", "gif", "jpg", "pcx", "bmp", "ico", "png", "tga", "ppm",
                        "wbmp", "jp2", "j2k", "eps", "pdf", "dcx", "psd"};
  int32_t Wrong = 0;
  for (int32_t Side : {qxSideLeft, qxSideTop, qxSideRight, qxSideBottom}) {
    for (int Kind = 0; Kind < 4; ++Kind) {
      const bool SourceAlpha = Kind == 1 || Kind == 3, RemoveAlpha = Kind >= 2;
      Pipeline P(Side == qxSideTop ? 37 : 41, 150, SourceAlpha, 170);
      TReflectionSettings S;
      S.Side = Side;
      S.Space = 5;
      S.SizePercent = 70;
      S.TranBegin = 15;
      S.RemoveAlpha = RemoveAlpha;
      S.ColorMode = Side == qxSideRight ? qxBlackWhite : qxColorful;
      S.WaveOn = Side == qxSideTop;
      S.Background = TColor(0x3366CC);
      P.Build(S);
      for (const char* E : Exts) {
        const fs::path Bands = Dir / (std::string("bands.") + E), Whole = Dir / (std::string("whole.") + E);
        SaveReflection(P.View.get(), Bands.string(), S);
        SaveReflectionsFromWholeMerge(P.View.get(), {Whole.string()}, S);
        const std::string B = ReadWholeFile(Bands), W = ReadWholeFile(Whole);
        EXPECT_FALSE(W.empty()) << E;
        if (WithoutDates(B) != WithoutDates(W)) {
          ++Wrong;
          ADD_FAILURE() << E << " side " << Side << " source alpha " << SourceAlpha << " remove alpha " << RemoveAlpha;
        }
      }
    }
  }
  EXPECT_EQ(Wrong, 0);
  fs::remove_all(Dir);
}

// A picture large enough for PNG's banded road, whose rows the merge makes straight into the writer's
// bands: the file is the one the whole merge gives, on every side, with the picture's alpha and without.
TEST(Reflection, LargePngSavedFromBandsAsFromTheWholeMerge) {
  QxRegisterFurtherCodecs();
  const fs::path Dir = fs::temp_directory_path() / ("qv_reflection_large_" + std::to_string(::getpid()));
  fs::create_directories(Dir);
  for (int32_t Side : {qxSideBottom, qxSideLeft}) {
    for (bool SourceAlpha : {false, true}) {
      Pipeline P(640, 560, SourceAlpha, 180);
      TReflectionSettings S;
      S.Side = Side;
      S.Space = 7;
      S.SizePercent = 60;
      P.Build(S);
      const fs::path Bands = Dir / "bands.png", Whole = Dir / "whole.png";
      SaveReflection(P.View.get(), Bands.string(), S);
      SaveReflectionsFromWholeMerge(P.View.get(), {Whole.string()}, S);
      const std::string B = ReadWholeFile(Bands);
      EXPECT_GT(B.size(), 1000u);
      EXPECT_TRUE(B == ReadWholeFile(Whole)) << "side " << Side << " source alpha " << SourceAlpha;
    }
  }
  fs::remove_all(Dir);
}

// The same with the writers' options of the save dialog: interlaced and palette PNG, compressed and
// JPEG-compressed TIFF, 8-bit RLE and 4-bit BMP, progressive, gray and CMYK JPEG, uncompressed TGA and PCX.
TEST(Reflection, SavedFromBandsWithWriterOptions) {
  QxRegisterFurtherCodecs();
  const fs::path Dir = fs::temp_directory_path() / ("qv_reflection_options_" + std::to_string(::getpid()));
  fs::create_directories(Dir);
  struct Variant {
    const char* Name;
    const char* Ext;
    void (*Set)(TIOParamsVals&);
  };
  const Variant Variants[] = {
      {"interlaced", "png", [](TIOParamsVals& P) { P.PngInterlaced = 1; }},
      {"palette", "png", [](TIOParamsVals& P) { P.SamplesPerPixel = 1; P.BitsPerSample = 8; }},
      {"two colours", "png", [](TIOParamsVals& P) { P.SamplesPerPixel = 1; P.BitsPerSample = 1; }},
      {"lzw", "tif", [](TIOParamsVals& P) { P.TiffCompression = 5; }},
      {"packbits", "tif", [](TIOParamsVals& P) { P.TiffCompression = 8; }},
      {"deflate", "tif", [](TIOParamsVals& P) { P.TiffCompression = 9; }},
      {"jpeg in tiff", "tif", [](TIOParamsVals& P) { P.TiffCompression = 7; }},
      {"8-bit rle", "bmp", [](TIOParamsVals& P) { P.SamplesPerPixel = 1; P.BmpCompression = 1; }},
      {"4-bit core", "bmp", [](TIOParamsVals& P) { P.SamplesPerPixel = 1; P.BitsPerSample = 4; P.BmpVersion = 2; }},
      {"progressive", "jpg", [](TIOParamsVals& P) { P.JpegProgressive = 1; P.JpegOptimalHuffman = 1; }},
      {"gray", "jpg", [](TIOParamsVals& P) { P.JpegColorSpace = 1; }},
      {"cmyk", "jpg", [](TIOParamsVals& P) { P.JpegColorSpace = 3; }},
      {"raw tga", "tga", [](TIOParamsVals& P) { P.TgaCompressed = 0; }},
      {"raw pcx", "pcx", [](TIOParamsVals& P) { P.PcxCompression = 0; }},
  };
  for (bool RemoveAlpha : {false, true}) {
    Pipeline P(45, 140, true, 200);
    TReflectionSettings S;
    S.SizePercent = 80;
    S.RemoveAlpha = RemoveAlpha;
    S.Background = TColor(0x2040E0);
    P.Build(S);
    std::map<std::string, std::string> Plain;  // each format with the default options
    for (const Variant& V : Variants) {
      const fs::path F = Dir / (std::string("plain.") + V.Ext);
      SaveReflection(P.View.get(), F.string(), S);
      Plain[V.Ext] = ReadWholeFile(F);
    }
    for (const Variant& V : Variants) {
      TIOParamsVals& Params = *P.View->GetIO()->Params;
      V.Set(Params);
      const fs::path Bands = Dir / (std::string("bands.") + V.Ext), Whole = Dir / (std::string("whole.") + V.Ext);
      SaveReflection(P.View.get(), Bands.string(), S);
      SaveReflectionsFromWholeMerge(P.View.get(), {Whole.string()}, S);
      const std::string B = ReadWholeFile(Bands);
      EXPECT_FALSE(B.empty()) << V.Name;
      EXPECT_TRUE(B == ReadWholeFile(Whole)) << V.Name << " remove alpha " << RemoveAlpha;
      EXPECT_NE(B, Plain[V.Ext]) << V.Name << ": the option did not reach the writer";
      // The next variant starts from the defaults again.
      TQuillot Fresh(nullptr);
      Params.AssignParams(*Fresh.GetIO()->Params);
    }
  }
  fs::remove_all(Dir);
}

// End to end: real files in, saved files checked by Pillow against a reference computed in Python from
// the source file alone.
class ReflectionFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    QxRegisterFurtherCodecs();
    Py = Python();
    if (Py.empty()) GTEST_SKIP() << "python3 with PIL is not installed";
    Dir = fs::temp_directory_path() / ("qv_reflection_e2e_" + std::to_string(::getpid()));
    fs::create_directories(Dir);
    Script = std::string(QV_SOURCE_DIR) + "/tests/app/reflection_check.py";
    ASSERT_EQ(Run("make", (Dir / "src.png").string() + " " + (Dir / "src.jpg").string()), 0);
  }
  void TearDown() override {
    if (!Dir.empty() && !std::getenv("QV_KEEP")) fs::remove_all(Dir);
  }
  int Run(const std::string& Verb, const std::string& Args) {
    const std::string Cmd = Py + " " + Script + " " + Verb + " " + Args;
    return std::system(Cmd.c_str());
  }
  // The picture in File reflected with S as the open road builds it; null when it does not load.
  static std::unique_ptr<TQuillot> Reflect(const std::string& File, const TReflectionSettings& S, bool Native = false) {
    auto Source = std::make_unique<TQuillot>(nullptr);
    Source->GetIO()->SetNativePixelFormat(Native);
    if (!LoadSourceImage(Source.get(), File)) return nullptr;
    auto View = std::make_unique<TQuillot>(nullptr);
    View->ResetToBlank();
    ResetLayers(View.get());
    BuildReflection(View.get(), Source.get(), S, AddReflectionLayer(View.get()));
    return View;
  }
  std::string Py, Script;
  fs::path Dir;
};

TEST_F(ReflectionFiles, EverySideModeAndFormat) {
  struct Mode {
    int32_t ColorMode;
    bool Wave;
    bool RemoveAlpha;
  };
  const Mode Modes[] = {{qxColorful, false, false}, {qxColorful, false, true}, {qxGray, false, false},
                        {qxBlackWhite, false, true}, {qxColorful, true, false}};
  // The JPEG is compared with the BMP of the same build, encoded by Pillow at the same quality.
  const char* Formats[] = {"png", "tif", "bmp", "ppm", "tga", "pcx", "jpg"};
  int Case = 0;
  std::string Manifest;
  for (const char* Src : {"src.png", "src.jpg"}) {
    for (int32_t Side : {qxSideLeft, qxSideTop, qxSideRight, qxSideBottom}) {
      for (const Mode& M : Modes) {
        TReflectionSettings S;
        S.Side = Side;
        S.Space = 3;
        S.SizePercent = 80;
        S.TranBegin = 10;
        S.TranEnd = 90;
        S.ColorMode = M.ColorMode;
        S.WaveOn = M.Wave;
        S.RemoveAlpha = M.RemoveAlpha;
        S.Background = TColor(0x3080C0);
        auto View = Reflect((Dir / Src).string(), S);
        ASSERT_TRUE(View);
        std::string Twin;
        for (const char* Fmt : Formats) {
          const std::string Out = (Dir / ("out" + std::to_string(Case++) + "." + Fmt)).string();
          if (std::string(Fmt) == "bmp") Twin = Out;
          SaveReflection(View.get(), Out, S);
          const std::string Args = (Dir / Src).string() + " " + Out + " " + std::to_string(Side) + " " +
                                   std::to_string(S.Space) + " " + std::to_string(S.SizePercent) + " " +
                                   std::to_string(S.StartOpacity()) + " " + std::to_string(S.EndOpacity()) + " " +
                                   std::to_string(M.ColorMode) + " " + (M.Wave ? "1" : "0") + " " +
                                   (M.RemoveAlpha ? "1" : "0") + " " + std::to_string(S.Background) +
                                   (std::string(Fmt) == "jpg" ? " " + Twin : "");
          Manifest += Args + "\n";
        }
      }
    }
  }
  // One interpreter for every check; it names each failing case.
  const std::string ManifestFile = (Dir / "checks.txt").string();
  FILE* F = std::fopen(ManifestFile.c_str(), "w");
  ASSERT_NE(F, nullptr);
  std::fputs(Manifest.c_str(), F);
  std::fclose(F);
  EXPECT_EQ(Run("checkall", ManifestFile), 0);
}

// Pictures that are not 24-bit: a 16-bit gray DICOM file, a 48-bit PNG (each also as DCMTK and ImageMagick
// write them), a palette GIF and a CMYK JPEG written by Pillow, each reflected with the alpha channel kept
// and removed, read back by Pillow and compared with the reflection of what the file shows, worked out in
// Python.
TEST_F(ReflectionFiles, PicturesThatAreNot24Bit) {
  ASSERT_EQ(Run("makewide", Dir.string()), 0);
  struct Source {
    const char* Name;
    int32_t Tolerance;  // CMYK through the printer profile: its tables are sampled unlike Pillow's, a few dark pixels lie further apart
  };
  // The DICOM file written by DCMTK is compared with DCMTK's own rendering, one step of rounding apart.
  const Source Sources[] = {{"gray16.dcm", 0},       {"rgb48.png", 0},    {"pal.gif", 0},
                            {"cmyk.jpg", 16},         {"gray16_dcmtk.dcm", 1}, {"rgb48_im.png", 0}};
  std::string Manifest;
  int Case = 0;
  for (const Source& Src : Sources) {
    // Files of other programs are there only when those programs are installed.
    if (!fs::exists(Dir / Src.Name)) continue;
    // Loaded as 24-bit, and in the file's own format (the GIF stays 8-bit palette), which every step and
    // the merge must then take. The JPEG reader does not yet keep CMYK as it stands.
    for (bool Native : {false, true}) {
    if (Native && std::string(Src.Name) == "cmyk.jpg") continue;
    for (int32_t Side : {qxSideLeft, qxSideBottom}) {
      for (bool RemoveAlpha : {false, true}) {
        TReflectionSettings S;
        S.Side = Side;
        S.Space = 2;
        S.SizePercent = 70;
        S.TranBegin = 20;
        S.TranEnd = 90;
        S.RemoveAlpha = RemoveAlpha;
        S.Background = TColor(0x40A0E0);
        auto View = Reflect((Dir / Src.Name).string(), S, Native);
        ASSERT_TRUE(View) << Src.Name;
        for (const char* Fmt : {"png", "bmp"}) {
          const std::string Out = (Dir / ("wide" + std::to_string(Case++) + "." + Fmt)).string();
          SaveReflection(View.get(), Out, S);
          Manifest += (Dir / (std::string(Src.Name) + ".ref.png")).string() + " " + Out + " " + std::to_string(Side) +
                      " " + std::to_string(S.Space) + " " + std::to_string(S.SizePercent) + " " +
                      std::to_string(S.StartOpacity()) + " " + std::to_string(S.EndOpacity()) + " 0 0 " +
                      (RemoveAlpha ? "1" : "0") + " " + std::to_string(S.Background) + " tol=" +
                      std::to_string(Src.Tolerance) + "\n";
        }
      }
    }
    }
  }
  const std::string ManifestFile = (Dir / "wide.txt").string();
  FILE* F = std::fopen(ManifestFile.c_str(), "w");
  ASSERT_NE(F, nullptr);
  std::fputs(Manifest.c_str(), F);
  std::fclose(F);
  EXPECT_EQ(Run("checkall", ManifestFile), 0);
}

// PSD with the alpha channel kept: the picture and its reflection as layers, and their merged picture as the
// composite, which Pillow reads as the PNG of the same build.
TEST_F(ReflectionFiles, LayeredPsd) {
  TReflectionSettings S;
  S.Space = 4;
  S.TranEnd = 80;
  auto View = Reflect((Dir / "src.png").string(), S);
  ASSERT_TRUE(View);
  const std::string Psd = (Dir / "layers.psd").string(), Png = (Dir / "layers.png").string();
  SaveReflections(View.get(), {Psd, Png}, S);
  EXPECT_EQ(Run("psdlayers", Psd + " " + Png + " 2 0 " + std::to_string(23 + 4)), 0);
}

// PSD with the alpha channel removed: one layer, the picture and its reflection blended onto the background,
// which is also the composite; Pillow and ImageMagick read the layer as the PNG saved beside it.
TEST_F(ReflectionFiles, FlatPsdHoldsOneLayer) {
  TReflectionSettings S;
  S.Space = 4;
  S.TranEnd = 80;
  S.RemoveAlpha = true;
  S.Background = TColor(0x2080E0);
  auto View = Reflect((Dir / "src.png").string(), S);
  ASSERT_TRUE(View);
  const std::string Psd = (Dir / "flat.psd").string(), Png = (Dir / "flat.png").string();
  SaveReflections(View.get(), {Psd, Png}, S);
  EXPECT_EQ(Run("psdlayers", Psd + " " + Png + " 1 0 0"), 0);
  if (std::system("identify -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick is not installed";
  // ImageMagick lists the composite and then the layer, and finds no pixel of the layer apart from the PNG.
  EXPECT_EQ(std::system(("test \"$(identify -format '%n ' " + Psd + " | cut -d' ' -f1)\" = 2").c_str()), 0);
  EXPECT_EQ(std::system(("compare -metric AE '" + Psd + "[1]' " + Png + " null: 2>/dev/null").c_str()), 0);
}

namespace {

bool SameBitmap(TQxBitmap* A, TQxBitmap* B) {
  if (A->Width() != B->Width() || A->Height() != B->Height() || A->PixelFormat() != B->PixelFormat()) return false;
  const int32_t Bytes = (A->Width() * A->BitCount() + 7) / 8;
  for (int32_t y = 0; y < A->Height(); ++y)
    if (std::memcmp(A->Scanline(y), B->Scanline(y), size_t(Bytes)) != 0) return false;
  if (A->HasAlphaChannel() != B->HasAlphaChannel()) return false;
  return !A->HasAlphaChannel() || SameBitmap(A->GetAlphaChannel(), B->GetAlphaChannel());
}

}  // namespace

// Each handler's partial rebuild leaves exactly what a whole build with the new settings gives.
TEST(Reflection, PartialRebuildsEqualAWholeBuild) {
  using Redo = void (*)(TQuillotView*, TQuillotView*, const TReflectionSettings&, int32_t);
  struct Case {
    const char* Name;
    Redo Routine;
    void (*Change)(TReflectionSettings&);
  };
  const Case Cases[] = {
      {"transparency", RedoReflectionLayer, [](TReflectionSettings& S) { S.TranBegin = 40; S.TranEnd = 70; }},
      {"size", RedoReflectionLayer, [](TReflectionSettings& S) { S.SizePercent = 30; }},
      {"colour mode", RedoReflectionLayer, [](TReflectionSettings& S) { S.ColorMode = qxGray; }},
      {"wave", RedoReflectionLayer, [](TReflectionSettings& S) { S.WaveOn = true; }},
      {"space", RedoBaseLayer, [](TReflectionSettings& S) { S.Space = 7; }},
      {"remove alpha", RedoBothLayers, [](TReflectionSettings& S) { S.RemoveAlpha = true; }},
      {"background", RedoBothLayers, [](TReflectionSettings& S) { S.RemoveAlpha = true; S.Background = clRed; }},
  };
  for (const Case& C : Cases) {
    for (int32_t Side : {qxSideLeft, qxSideBottom}) {
      TReflectionSettings S;
      S.Side = Side;
      Pipeline Partial(12, 9, true, 200);
      Partial.Build(S);
      TReflectionSettings Changed = S;
      C.Change(Changed);
      C.Routine(Partial.View.get(), Partial.Source.get(), Changed, Partial.Layer);
      Pipeline Whole(12, 9, true, 200);
      Whole.Build(Changed);
      EXPECT_TRUE(SameBitmap(Partial.Base(), Whole.Base())) << C.Name << " side " << Side;
      EXPECT_TRUE(SameBitmap(Partial.Reflection(), Whole.Reflection())) << C.Name << " side " << Side;
      EXPECT_EQ(Partial.View->GetLayer(1)->PosX, Whole.View->GetLayer(1)->PosX) << C.Name;
      EXPECT_EQ(Partial.View->GetLayer(1)->PosY, Whole.View->GetLayer(1)->PosY) << C.Name;
      EXPECT_EQ(Partial.View->EnableAlphaChannel(), Whole.View->EnableAlphaChannel()) << C.Name;
    }
  }
}

// A run of changes, each through its handler's partial rebuild over what the last one left (the colours
// and the fade are redone apart), gives at every step exactly what a whole build gives, flags included.
TEST(Reflection, ChainedPartialRebuildsEqualAWholeBuild) {
  using Redo = void (*)(TQuillotView*, TQuillotView*, const TReflectionSettings&, int32_t);
  struct Step {
    const char* Name;
    Redo Routine;
    void (*Change)(TReflectionSettings&);
  };
  const Step Steps[] = {
      {"size", RedoReflectionLayer, [](TReflectionSettings& S) { S.SizePercent = 60; }},
      {"start", RedoReflectionLayer, [](TReflectionSettings& S) { S.TranBegin = 30; }},
      {"same again", RedoReflectionLayer, [](TReflectionSettings&) {}},
      {"gray", RedoReflectionLayer, [](TReflectionSettings& S) { S.ColorMode = qxGray; }},
      {"end", RedoReflectionLayer, [](TReflectionSettings& S) { S.TranEnd = 70; }},
      {"space", RedoBaseLayer, [](TReflectionSettings& S) { S.Space = 3; }},
      {"wave", RedoReflectionLayer, [](TReflectionSettings& S) { S.WaveOn = true; }},
      {"colourful", RedoReflectionLayer, [](TReflectionSettings& S) { S.ColorMode = qxColorful; }},
      {"amplitude", RedoReflectionLayer, [](TReflectionSettings& S) { S.Amplitude = 2; }},
      {"black and white, waved", RedoReflectionLayer, [](TReflectionSettings& S) { S.ColorMode = qxBlackWhite; }},
      {"wave off", RedoReflectionLayer, [](TReflectionSettings& S) { S.WaveOn = false; S.SizePercent = 90; }},
      {"size 0", RedoReflectionLayer, [](TReflectionSettings& S) { S.SizePercent = 0; }},
      {"colourful again", RedoReflectionLayer, [](TReflectionSettings& S) { S.ColorMode = qxColorful; }},
      {"black and white", RedoReflectionLayer, [](TReflectionSettings& S) { S.ColorMode = qxBlackWhite; }},
      {"gray from black and white", RedoReflectionLayer, [](TReflectionSettings& S) { S.ColorMode = qxGray; }},
      {"size 75", RedoReflectionLayer, [](TReflectionSettings& S) { S.SizePercent = 75; }},
      {"remove alpha", RedoBothLayers, [](TReflectionSettings& S) { S.RemoveAlpha = true; }},
      {"size, alpha removed", RedoReflectionLayer, [](TReflectionSettings& S) { S.SizePercent = 45; }},
      {"background", RedoBothLayers, [](TReflectionSettings& S) { S.Background = clRed; }},
      {"keep alpha", RedoBothLayers, [](TReflectionSettings& S) { S.RemoveAlpha = false; }},
      {"start after", RedoReflectionLayer, [](TReflectionSettings& S) { S.TranBegin = 10; }},
  };
  auto Same = [](TQxBitmap* A, TQxBitmap* B) {
    if (!SameBitmap(A, B) || A->Opaque != B->Opaque) return false;
    return !A->HasAlphaChannel() || A->GetAlphaChannel()->Opaque == B->GetAlphaChannel()->Opaque;
  };
  for (bool WithAlpha : {false, true}) {
    for (int32_t Side : {qxSideLeft, qxSideTop, qxSideRight, qxSideBottom}) {
      TReflectionSettings S;
      S.Side = Side;
      S.Amplitude = 3;
      S.WaveLength = 5;
      Pipeline Partial(14, 11, WithAlpha, 170);
      Partial.Build(S);
      for (const Step& St : Steps) {
        St.Change(S);
        St.Routine(Partial.View.get(), Partial.Source.get(), S, Partial.Layer);
        Pipeline Whole(14, 11, WithAlpha, 170);
        Whole.Build(S);
        const std::string Case =
            std::string(St.Name) + " side " + std::to_string(Side) + " alpha " + std::to_string(WithAlpha);
        EXPECT_TRUE(Same(Partial.Base(), Whole.Base())) << Case;
        EXPECT_TRUE(Same(Partial.Reflection(), Whole.Reflection())) << Case;
      }
    }
  }
}

// A black-and-white reflection turned colourful is taken anew and must get its fade back, also when its
// new alpha channel lands where the old one was (likely for a picture of this size).
TEST(Reflection, BlackAndWhiteTurnedColourfulGetsItsFadeBack) {
  for (bool WithAlpha : {false, true}) {
    TReflectionSettings S;
    S.ColorMode = qxBlackWhite;
    S.SizePercent = 60;
    Pipeline Partial(700, 520, WithAlpha, 190);
    Partial.Build(S);
    S.ColorMode = qxColorful;
    RedoReflectionLayer(Partial.View.get(), Partial.Source.get(), S, Partial.Layer);
    Pipeline Whole(700, 520, WithAlpha, 190);
    Whole.Build(S);
    EXPECT_TRUE(SameBitmap(Partial.Reflection(), Whole.Reflection())) << "alpha " << WithAlpha;
  }
}

// A build copies the picture straight onto its enlarged canvas, reuses the canvas and the reflection's
// storage of the last build, and waves the mirror without copying it first; the result is exactly that of
// the steps run one by one, on a fresh view, for every side, space and wave and with and without alpha.
TEST(Reflection, BuildEqualsTheStepsOneByOne) {
  for (bool WithAlpha : {false, true}) {
    for (int32_t Side : {qxSideLeft, qxSideTop, qxSideRight, qxSideBottom}) {
      for (int32_t Space : {0, 6, -4, -13, -15}) {
        for (int32_t Wave = 0; Wave < 8; ++Wave) {
          TReflectionSettings S;
          // A gray one is mirrored and made gray in one pass; without the alpha channel the base layer is
          // blended onto the background as it is copied.
          S.ColorMode = Wave & 2 ? qxGray : qxColorful;
          S.RemoveAlpha = (Wave & 4) != 0;
          S.Background = 0x3080C0;
          S.Side = Side;
          S.Space = Space;
          S.SizePercent = 70;
          S.WaveOn = Wave % 2 == 1;
          S.Amplitude = 3;
          S.WaveLength = 5;
          S.Phase = 40;
          // Built after a build of other settings, so that the layers hold an older picture.
          Pipeline Built(13, 10, WithAlpha, 180);
          TReflectionSettings Before = S;
          Before.Side = Side == qxSideLeft ? qxSideTop : qxSideLeft;
          Before.Space = 2;
          Built.Build(Before);
          Built.Build(S);

          Pipeline Steps(13, 10, WithAlpha, 180);
          TQuillotView* V = Steps.View.get();
          RestoreBaseLayer(V, Steps.Source.get());
          EnlargeCanvas(V, Steps.Source.get(), Side, Space);
          PlaceReflectionLayer(V, Steps.Source.get(), Side, Space, Steps.Layer);
          MirrorIntoLayer(V, Steps.Source.get(), Side, Steps.Layer);
          ApplyColorMode(V, S.ColorMode, Steps.Layer);
          ApplyWave(V, S.Amplitude, S.WaveLength, S.WaveOn, Steps.Layer, S.Phase);
          RampLayer(V, S.StartOpacity(), S.EndOpacity(), Steps.Layer, S.SizePercent, Side);
          FlattenBaseLayers(V, S.Background, Steps.Layer, !S.RemoveAlpha);
          FlattenReflectionLayer(V, S.Background, Steps.Layer, !S.RemoveAlpha);

          const std::string Case = "alpha " + std::to_string(WithAlpha) + " side " + std::to_string(Side) +
                                   " space " + std::to_string(Space) + " wave, gray, alpha removed " +
                                   std::to_string(Wave);
          EXPECT_TRUE(SameBitmap(Built.Base(), Steps.Base())) << Case;
          EXPECT_TRUE(SameBitmap(Built.Reflection(), Steps.Reflection())) << Case;
          EXPECT_EQ(Built.Base()->GetAlphaChannel()->Opaque, Steps.Base()->GetAlphaChannel()->Opaque) << Case;
          EXPECT_EQ(Built.View->Background(), Steps.View->Background()) << Case;
        }
      }
    }
  }
}
