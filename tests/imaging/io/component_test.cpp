#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <cstring>
#include <thread>

#include "imaging/foundation/view_base.h"
#include "imaging/foundation/kernels/quantizer.h"
#include "imaging/foundation/services.h"
#include "imaging/foundation/temp_storage.h"
#include "imaging/io/cmyk.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/io_init.h"
#include "imaging/io/io_reasons.h"
#include "imaging/io/quillot_io.h"
#include "platform/base/streams.h"
#include "platform/base/threads.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/picture.h"
#include "platform/ui/ext_ctrls.h"
#include "platform/ui/forms.h"
#include "io_test_util.h"

using namespace qvio;

namespace {
bool Exists(const std::string& f) {
  struct stat st;
  return stat(f.c_str(), &st) == 0;
}
}  // namespace

TEST(Component, SaveAndLoadByExtension) {
  std::string d = TempDir();
  auto src = MakeRGB(17, 11);
  TQuillotIO io(src.get());
  int finished = 0;
  std::vector<int32_t> progress;
  io.OnFinishWork = [&](TObject*) { ++finished; };
  io.OnProgress = [&](TObject*, int32_t p) { progress.push_back(p); };
  for (const char* ext : {".png", ".PNG", ".bmp", ".dib", ".ppm", ".ico", ".jpeg", ".ps", ".pdf"}) {
    finished = 0;
    std::string f = d + "/out" + ext;
    io.SaveToFile(f);
    EXPECT_FALSE(io.Aborting) << ext;
    EXPECT_EQ(finished, 1) << ext;
    EXPECT_TRUE(Exists(f)) << ext;
  }
  EXPECT_EQ(progress.back(), 100);
  // An extension nobody writes: Aborting, no file, no event.
  finished = 0;
  io.SaveToFile(d + "/out.xyz");
  EXPECT_TRUE(io.Aborting);
  EXPECT_FALSE(Exists(d + "/out.xyz"));
  EXPECT_EQ(finished, 0);
  // Formats whose codec is not in this library yet report failure.
  io.SaveToFile(d + "/out.tif");
  EXPECT_TRUE(io.Aborting);
  // Loading: by extension, exact pixels for the lossless ones.
  TQuillotIO rd;
  for (const char* ext : {".png", ".bmp", ".ppm"}) {
    rd.LoadFromFile(d + "/out" + ext);
    ASSERT_FALSE(rd.Aborting) << ext;
    EXPECT_EQ(RgbOf(*rd.WorkBitmap()), RgbOf(*src)) << ext;
    EXPECT_EQ(rd.Params->FileName, d + "/out" + ext);
  }
  rd.LoadFromFile(d + "/out.jpeg");
  EXPECT_FALSE(rd.Aborting);
  EXPECT_EQ(rd.Params->FileType, qxffJPEG);
  rd.LoadFromFile(d + "/out.ico");
  EXPECT_FALSE(rd.Aborting);
  EXPECT_EQ(rd.WorkBitmap()->Width(), 64);  // the default icon size
  // Empty names and unknown extensions set Aborting and still finish; a missing file raises.
  finished = 0;
  rd.OnFinishWork = [&](TObject*) { ++finished; };
  rd.LoadFromFile("");
  EXPECT_TRUE(rd.Aborting);
  EXPECT_EQ(finished, 1);
  rd.LoadFromFile(d + "/out.win");
  EXPECT_TRUE(rd.Aborting);
  EXPECT_THROW(rd.LoadFromFile(d + "/missing.png"), EFOpenError);
  EXPECT_TRUE(rd.Aborting);
  // Stream saves by id: a cursor has no writer.
  TMemoryStream ms;
  io.SaveToStream(ms, qxffCUR);
  EXPECT_TRUE(io.Aborting);
  io.SaveToStream(ms, qxffPNG);
  EXPECT_FALSE(io.Aborting);
  ms.SetPosition(0);
  rd.LoadFromStream(ms);
  EXPECT_FALSE(rd.Aborting);
  EXPECT_EQ(rd.Params->FileType, qxffPNG);
  EXPECT_EQ(rd.Params->FileName, "");
}

TEST(Component, NoBitmapIgnoresLoadsAndBuffersAreChecked) {
  TQuillotIO io;
  io.AttachQxBitmap(nullptr);
  EXPECT_EQ(io.WorkBitmap(), nullptr);
  io.Aborting = false;
  io.LoadFromFile("/nonexistent.png");
  EXPECT_FALSE(io.Aborting);
  TQuillotIO b;
  auto before = b.WorkBitmap()->Width();
  b.LoadFromBuffer(nullptr, 0, qxffPNG);
  EXPECT_TRUE(b.Aborting);
  uint8_t one = 1;
  b.Aborting = false;
  b.LoadFromBuffer(&one, 0, qxffPNG);
  EXPECT_TRUE(b.Aborting);
  EXPECT_EQ(b.WorkBitmap()->Width(), before);
  // A buffer load and a parameter read of a real PNG.
  auto src = MakeRGB(5, 3);
  TQuillotIO w(src.get());
  TMemoryStream ms;
  w.SaveToStream(ms, qxffPNG);
  auto bytes = BytesOf(ms);
  b.LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), 0);
  EXPECT_FALSE(b.Aborting);
  EXPECT_EQ(RgbOf(*b.WorkBitmap()), RgbOf(*src));
  TQuillotIO pr;
  pr.ReadParamsFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), 0);
  EXPECT_EQ(pr.Params->FileType, qxffPNG);
  EXPECT_EQ(pr.Params->Width, 5);
  EXPECT_EQ(pr.WorkBitmap()->Width(), 0);  // parameters only
  pr.ReadParamsFromFile("/nonexistent/x.png");
  EXPECT_EQ(pr.Params->FileType, 0);
  bytes.resize(30);
  pr.ReadParamsFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), qxffPNG);
  EXPECT_EQ(pr.Params->FileType, 0);
}

TEST(Component, AsynchronousLoadsRunOnWorkers) {
  std::string d = TempDir();
  auto src = MakeRGB(300, 200);
  TQuillotIO w(src.get());
  w.SaveToFile(d + "/a.png");
  // A private bitmap runs synchronously even in async mode.
  TQuillotIO own;
  own.AsyncMode = true;
  own.LoadFromFile(d + "/a.png");
  EXPECT_EQ(own.WorkBitmap()->Width(), 300);
  // A caller's bitmap: the call returns at once, WaitThreads returns once the picture is there.
  for (int round = 0; round < 3; ++round) {
    TQxBitmap target;
    TQuillotIO io(&target);
    io.AsyncMode = true;
    std::atomic<int> finished{0};
    std::thread::id worker;
    io.OnFinishWork = [&](TObject*) {
      worker = std::this_thread::get_id();
      ++finished;
    };
    io.LoadFromFile(d + "/a.png");
    io.WaitThreads(false);
    EXPECT_EQ(finished, 1);
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_EQ(target.Width(), 300);
    EXPECT_FALSE(io.Aborting);
    // An asynchronous buffer load keeps its own copy of the block alive.
    auto bytes = ReadFile(d + "/a.png");
    TQxBitmap t2;
    io.AttachQxBitmap(&t2);
    io.LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), qxffPNG);
    std::fill(bytes.begin(), bytes.end(), 0);
    bytes.clear();
    bytes.shrink_to_fit();
    io.WaitThreads(false);
    EXPECT_FALSE(io.Aborting);
    EXPECT_EQ(RgbOf(t2), RgbOf(*src));
    // An exception on a worker becomes Aborting; the caller sees nothing thrown.
    io.LoadFromFile(d + "/missing.png");
    io.WaitThreads(false);
    EXPECT_TRUE(io.Aborting);
  }
  TQuillotIO idle;
  idle.WaitThreads(true);
  EXPECT_TRUE(idle.Aborting);
}

// A finish handler on a worker that hands its work to the main thread through Synchronize, as a GUI program
// does: the main thread waiting for the load (WaitThreads, or freeing the component) runs it meanwhile.
TEST(Component, WaitingForALoadRunsWhatItsWorkerSynchronizes) {
  TThread::TSynchronizeHook hook;
  std::function<void()> serve;
  TThread::GetSynchronizeHook(hook, serve);
  ASSERT_TRUE(hook && serve) << "the UI layer's Synchronize is not linked in";
  for (const bool destroy : {false, true}) {
    ExpectReturnsInChild(
        [destroy] {
          ScopedTempDir d;
          TQuillotIO(MakeRGB(40, 30).get()).SaveToFile(d / "a.png");
          TQxBitmap target;
          auto io = std::make_unique<TQuillotIO>(&target);
          io->AsyncMode = true;
          std::atomic<int> ran{0};
          std::atomic<bool> onMain{false};
          io->OnFinishWork = [&](TObject*) {
            TThread::Synchronize([&] {
              onMain = TThread::IsMainThread();
              ++ran;
            });
          };
          io->LoadFromFile(d / "a.png");
          if (!destroy) io->WaitThreads(false);
          io.reset();
          EXPECT_EQ(ran, 1);
          EXPECT_TRUE(onMain);
          EXPECT_EQ(target.Width(), 40);
        },
        destroy ? "freeing the component" : "WaitThreads");
  }
}

// A method the worker hands the main thread while it waits for the component's workers may free the
// component waited on: the wait ends there and touches nothing of it again, whether the caller waited for a
// load or closes a document whose pages are still being added (the component closes it as it goes).
TEST(Component, AMethodRunWhileWaitingMayFreeTheComponent) {
  enum class TWait { Load, ClosePdf, ClosePs };
  for (const TWait way : {TWait::Load, TWait::ClosePdf, TWait::ClosePs}) {
    const char* name = way == TWait::Load ? "load" : way == TWait::ClosePdf ? "PDF close" : "PostScript close";
    ExpectReturnsInChild(
        [way] {
          ScopedTempDir d;
          TQuillotIO(MakeRGB(40, 30).get()).SaveToFile(d / "a.png");
          auto picture = MakeRGB(40, 30);
          TQxBitmap target;
          auto* io = new TQuillotIO(way == TWait::Load ? &target : picture.get());
          io->AsyncMode = true;
          std::atomic<bool> inFinish{false}, release{false}, freed{false};
          // The worker lingers in its finish step until the method it queued has begun, so the wait is still on.
          io->OnFinishWork = [&](TObject*) {
            Application->Queue([&] {
              release = true;
              delete io;
              freed = true;
            });
            inFinish = true;
            EXPECT_TRUE(qvtest::WaitUntil([&] { return release.load(); }));
          };
          const std::string document = d / (way == TWait::ClosePdf ? "a.pdf" : "a.ps");
          if (way == TWait::Load) {
            io->LoadFromFile(d / "a.png");
          } else if (way == TWait::ClosePdf) {
            ASSERT_TRUE(io->OpenPdfDocument(document));
            io->AddPdfPage();
          } else {
            ASSERT_TRUE(io->OpenPsDocument(document));
            io->AddPsPage();
          }
          ASSERT_TRUE(qvtest::WaitUntil([&] { return inFinish.load(); }));
          if (way == TWait::Load)
            io->WaitThreads(false);
          else if (way == TWait::ClosePdf)
            io->ClosePdfDocument();
          else
            io->ClosePsDocument();
          EXPECT_TRUE(freed);
          if (way == TWait::Load) {
            EXPECT_EQ(target.Width(), 40);
          } else {
            // Closed whole by the component as it went: its page and trailer are in the file.
            const std::vector<uint8_t> bytes = ReadFile(document);
            const std::string text(bytes.begin(), bytes.end());
            EXPECT_NE(text.find(way == TWait::ClosePdf ? "%%EOF" : "%%Trailer"), std::string::npos) << text.size();
          }
        },
        std::string("a method that frees the component during a ") + name);
  }
}

// A file that cannot be opened ends its load with one finish event on every road, a registered reader's
// included, on a worker or not: an asynchronous caller waiting for that event is never left waiting.
TEST(Component, AFileThatCannotBeOpenedStillFinishesTheLoad) {
  ScopedTempDir d;
  auto Entry = std::make_unique<TQxFileFormatInfo>();
  Entry->FormatId = 9104;
  Entry->DisplayName = "Registered";
  Entry->ExtensionList = "QNO";
  Entry->ReadRoutine = QxStubReadFormat;
  QxRegisterFileFormat(std::move(Entry));
  const std::string Missing = d / "gone.qno";
  const std::vector<std::pair<std::string, std::function<void(TQuillotIO&)>>> loads = {
      {"registered, as its type", [&](TQuillotIO& io) { io.LoadFromFileAs(Missing, 9104); }},
      {"registered, by extension", [&](TQuillotIO& io) { io.LoadFromFile(Missing); }},
      {"built-in", [&](TQuillotIO& io) { io.LoadFromFile(d / "gone.png"); }},
  };
  for (const bool async : {true, false}) {
    for (const auto& [name, load] : loads) {
      SCOPED_TRACE(name + (async ? ", on a worker" : ", on the caller's thread"));
      TQxBitmap target;
      TQuillotIO io(&target);
      io.AsyncMode = async;
      std::atomic<int> finishes{0};
      io.OnFinishWork = [&](TObject*) { ++finishes; };
      try {
        load(io);
      } catch (...) {
        // On the caller's thread the open's own exception reaches the caller, after the event.
      }
      io.WaitThreads(false);
      EXPECT_EQ(finishes, 1);
      EXPECT_TRUE(io.Aborting);
    }
  }
  QxUnregisterAddedFileFormat(9104);
}

TEST(Component, TextExport) {
  std::string d = TempDir();
  // Character picture: white gives blanks, black gives W.
  TQxBitmap white(3, 2, TQxPixelFormat::qx24RGB), black(2, 1, TQxPixelFormat::qx24RGB);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) white.SetPixel24(x, y, TQxRGB{255, 255, 255});
  black.SetPixel24(0, 0, TQxRGB{0, 0, 0});
  black.SetPixel24(1, 0, TQxRGB{0, 0, 0});
  TQuillotIO wi(&white), bi(&black);
  wi.SaveToText(d + "/w.txt", 0, 3);
  bi.SaveToText(d + "/b.txt", 0, 3);
  auto wt = ReadFile(d + "/w.txt"), bt = ReadFile(d + "/b.txt");
  EXPECT_EQ(std::string(wt.begin(), wt.end()), "   \n   \n");
  EXPECT_EQ(std::string(bt.begin(), bt.end()), "WW\n");
  // Source text of an encoded picture: a const block with size, array and the bytes.
  auto src = MakeRGB(4, 4);
  TQuillotIO io(src.get());
  io.SaveToText(d + "/p.txt", qxffBMP, 0);
  auto t = ReadFile(d + "/p.txt");
  std::string text(t.begin(), t.end());
  EXPECT_EQ(text.rfind("const\n", 0), 0u);
  EXPECT_NE(text.find("_Size = 102;"), std::string::npos);
  EXPECT_NE(text.find("of byte = (\n    $42,$4D,"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 3), ");\n");
  io.SaveToText(d + "/h.txt", qxffBMP, 1);
  t = ReadFile(d + "/h.txt");
  text.assign(t.begin(), t.end());
  EXPECT_EQ(text.rfind("\\\\ Size=102\n0x42,0x4D,", 0), 0u);
  // An empty encoding (no writer) still gives a well-formed constant.
  io.SaveToText(d + "/e.txt", qxffCUR, 0);
  t = ReadFile(d + "/e.txt");
  text.assign(t.begin(), t.end());
  EXPECT_NE(text.find("= 0;"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 7), "    );\n");
}

TEST(Component, AdjustDpiMakesPixelsSquare) {
  struct Case {
    int w, h, dx, dy, ew, eh, edx, edy;
  } cases[] = {{200, 100, 200, 100, 200, 200, 200, 200}, {100, 200, 100, 200, 200, 200, 200, 200},
               {100, 100, 300, 150, 50, 100, 150, 150}};
  for (const Case& c : cases) {
    auto b = MakeRGB(c.w, c.h);
    TQuillotIO io(b.get());
    io.Params->Width = c.w;
    io.Params->Height = c.h;
    io.Params->DpiX = c.dx;
    io.Params->DpiY = c.dy;
    io.AdjustDPI();
    EXPECT_EQ(b->Width(), c.ew);
    EXPECT_EQ(b->Height(), c.eh);
    EXPECT_EQ(io.Params->DpiX, c.edx);
    EXPECT_EQ(io.Params->DpiY, c.edy);
  }
}

TEST(Component, CommittedFixturesAgree) {
  // Files written by ImageMagick, Pillow and netpbm from one picture: every reader sees the same pixels.
  const std::string dir = QV_TEST_DATA_DIR;
  TQuillotIO ref;
  ref.LoadFromFile(dir + "/c.ppm");
  ASSERT_FALSE(ref.Aborting);
  const auto expect = RgbOf(*ref.WorkBitmap());
  for (const char* f : {"b24.bmp", "os2.bmp"}) {
    TQuillotIO io;
    io.LoadFromFile(dir + "/" + f);
    ASSERT_FALSE(io.Aborting) << f;
    EXPECT_EQ(RgbOf(*io.WorkBitmap()), expect) << f;
  }
  TQuillotIO png;
  png.LoadFromFile(dir + "/rgbi.png");
  ASSERT_FALSE(png.Aborting);
  EXPECT_EQ(png.Params->PngInterlaced, 1);
  EXPECT_EQ(png.WorkBitmap()->Width(), 12);
  TQuillotIO ico;
  ico.LoadFromFileDetected(dir + "/ia.ico");
  ASSERT_FALSE(ico.Aborting);
  EXPECT_EQ(ico.Params->FileType, qxffICO);
  EXPECT_TRUE(ico.WorkBitmap()->HasAlphaChannel());
}

// After a load the parameter object's image count is the file's, as QxImageCount says, for files of outside
// tools with one image and with several.
TEST(Component, ImageCountOfLoadedFilesMatchesTheFile) {
  if (!HaveTool("convert") || !HaveTool("pnmtopng")) GTEST_SKIP() << "ImageMagick or netpbm not installed";
  const std::string d = TempDir();
  ASSERT_EQ(Shell("cd '" + d + "' && convert -size 32x32 gradient:red-blue src.png && "
                  "convert src.png \\( +clone -resize 16x16 \\) \\( +clone -resize 24x24 \\) three.ico && "
                  "convert src.png -resize 16x16 one.cur && "
                  "convert src.png -depth 8 a.ppm && pngtopnm src.png | pnmtopnm -plain > plain.ppm && "
                  "convert src.png -monochrome a.wbmp"),
            0);
  struct Case {
    const char* Name;
    int32_t Count;
  } cases[] = {{"three.ico", 3}, {"one.cur", 1}, {"a.ppm", 1}, {"plain.ppm", 1}, {"a.wbmp", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string f = d + "/" + c.Name;
    TQxBitmap b;
    TQuillotIO io(&b);
    io.Params->ImageCount = -7;
    io.LoadFromFile(f);
    ASSERT_FALSE(io.Aborting);
    EXPECT_EQ(QxImageCount(f), c.Count);
    EXPECT_EQ(io.Params->ImageCount, c.Count);
  }
}

// A vector-objects or layers-and-objects stream with no reader linked (this suite leaves out the vector
// library, which brings them) is a failed load that says why, never a success with nothing loaded; the
// vector library's own tests load both through this component.
TEST(Component, StreamLoadWithoutAReaderFails) {
  for (int32_t format : {qxffVect, qxffLayersAndObjects}) {
    SCOPED_TRACE(format);
    auto b = MakeRGB(5, 4);
    const auto before = RgbOf(*b);
    TQuillotIO io(b.get());
    TMemoryStream s;
    const char data[] = "QXVECT data the program cannot read";
    s.WriteBuffer(data, sizeof data);
    s.SetPosition(0);
    io.LoadFromStreamAs(s, format);
    EXPECT_TRUE(io.Aborting);
    EXPECT_FALSE(io.Params->ReadError.empty());
    EXPECT_EQ(RgbOf(*b), before);
    // Reading its parameters alone says the same.
    const std::string why = io.Params->ReadError;
    io.Aborting = false;
    s.SetPosition(0);
    io.ReadParamsFromStreamAs(s, format);
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(io.Params->ReadError, why);
  }
}

// This suite links none of the further codecs: a load, a parameter-only read or a save through one its caller
// never registered fails and says why, from a file and from a stream, with the one text for that cause, rather
// than leave the reason empty as if the file had been unreadable without one.
TEST(Component, UnregisteredCodecFailsWithAReason) {
  ASSERT_EQ(QxCodecServices.ReadTiffStream, nullptr) << "this suite must not link the TIFF codec";
  const std::string kNoCodec = "No codec is registered for this file format";
  qvio::ScopedTempDir dir;
  const struct {
    int32_t Format;
    const char* Ext;
    std::string Head;
    bool Saves;  // whether the format has a writer to miss
  } kCases[] = {{qxffTIFF, ".tif", std::string("II*\0\x08\0\0\0", 8), true},
                {qxffGIF, ".gif", "GIF89a", true},
                {qxffPCX, ".pcx", std::string("\x0a\x05\x01\x08", 4), true},
                {qxffTGA, ".tga", std::string(18, '\0'), true},
                {qxffPSD, ".psd", "8BPS", true},
                {qxffJP2, ".jp2", std::string("\0\0\0\x0cjP  \r\n\x87\n", 12), true},
                {qxffJ2K, ".j2k", std::string("\xff\x4f\xff\x51", 4), true},
                {qxffDCX, ".dcx", std::string("\xb1\x68\xde\x3a", 4), true},
                {qxffRAW, ".nef", std::string("II*\0\x08\0\0\0", 8), false},
                {qxffDICOM, ".dcm", std::string(128, '\0') + "DICM", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Ext);
    const std::string data = c.Head + std::string(64, '\0');
    const std::string path = dir.Path + "/p" + c.Ext;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    auto b = MakeRGB(5, 4);
    TQuillotIO io(b.get());
    auto fails = [&io, &kNoCodec](const char* Road) {
      SCOPED_TRACE(Road);
      EXPECT_TRUE(io.Aborting);
      EXPECT_EQ(io.Params->ReadError, kNoCodec);
      io.Aborting = false;
      io.Params->ReadError = "stale";
    };
    io.LoadFromFile(path);
    fails("LoadFromFile");
    TMemoryStream s;
    s.WriteBuffer(data.data(), int64_t(data.size()));
    s.SetPosition(0);
    io.LoadFromStreamAs(s, c.Format);
    fails("LoadFromStreamAs");
    io.ReadParamsFromFileAs(path, c.Format);
    fails("ReadParamsFromFileAs");
    s.SetPosition(0);
    io.ReadParamsFromStreamAs(s, c.Format);
    fails("ReadParamsFromStreamAs");
    io.ReadParamsFromBuffer(data.data(), int32_t(data.size()), c.Format);
    fails("ReadParamsFromBuffer");

    if (!c.Saves) continue;
    TMemoryStream out;
    io.SaveToStream(out, c.Format);
    EXPECT_TRUE(io.Aborting);
    EXPECT_FALSE(io.Params->WriteError.empty());
    io.Aborting = false;
    io.SaveToFile(dir.Path + "/saved" + c.Ext);
    EXPECT_TRUE(io.Aborting);
    EXPECT_FALSE(io.Params->WriteError.empty());
  }
}

// A stream written with headers whose header names another format is refused with a reason, not an empty one.
TEST(Component, StreamHeaderOfAnotherFormatFailsWithAReason) {
  for (int32_t format : {qxffTIFF, qxffPCX, qxffJPEG}) {
    SCOPED_TRACE(format);
    auto b = MakeRGB(5, 4);
    TQuillotIO io(b.get());
    io.StreamHeaders = true;
    const std::string data = "JUNK" + std::string(60, '\0');
    TMemoryStream s;
    s.WriteBuffer(data.data(), int64_t(data.size()));
    s.SetPosition(0);
    io.Params->ReadError = "stale";
    io.LoadFromStreamAs(s, format);
    EXPECT_TRUE(io.Aborting);
    EXPECT_NE(io.Params->ReadError, "stale");
    EXPECT_FALSE(io.Params->ReadError.empty());
    // The header is looked at before the (here unregistered) TIFF codec.
    if (format == qxffTIFF) {
      EXPECT_EQ(io.Params->ReadError, "The stream header does not name this file format");
    }
  }
}

// An image control's picture is loaded into and saved from in place; its going away leaves nothing behind.
TEST(Component, ImageControlAttachmentAndServiceObjects) {
  const std::string Dir = qvio::TempDir();
  auto Src = qvio::MakeRGB(30, 20);
  {
    TQuillotIO W(Src.get());
    W.SaveToFile(Dir + "/src.png");
    ASSERT_FALSE(W.Aborting);
  }
  TQuillotIO IO;
  {
    TImage Image(nullptr);
    Image.Picture()->Bitmap()->SetPixelFormat(TPixelFormat::pf24bit);
    Image.Picture()->Bitmap()->SetSize(4, 4);
    IO.SetAttachedTImage(&Image);
    EXPECT_EQ(IO.AttachedTImage(), &Image);
    EXPECT_EQ(IO.AttachedQuillot(), nullptr);
    IO.LoadFromFile(Dir + "/src.png");
    ASSERT_FALSE(IO.Aborting);
    // The control's own bitmap took the picture.
    EXPECT_EQ(Image.Picture()->Bitmap()->Width(), 30);
    EXPECT_EQ(Image.Picture()->Bitmap()->Height(), 20);
    IO.SaveToFile(Dir + "/again.png");
    TQxBitmap Back;
    TQuillotIO R(&Back);
    R.LoadFromFile(Dir + "/again.png");
    EXPECT_EQ(qvio::RgbOf(Back), qvio::RgbOf(*Src));
  }
  EXPECT_EQ(IO.AttachedTImage(), nullptr);
  IO.LoadFromFile(Dir + "/src.png");  // into a bitmap of its own again
  EXPECT_FALSE(IO.Aborting);
  EXPECT_EQ(IO.WorkBitmap()->Width(), 30);
  // Print-preview settings with their defaults; no plug-ins.
  const TIOPrintPreviewParams* P = IO.PrintPreviewParams();
  ASSERT_NE(P, nullptr);
  EXPECT_EQ((std::array<double, 4>{P->MarginTop, P->MarginLeft, P->MarginRight, P->MarginBottom}),
            (std::array<double, 4>{1, 1, 1, 1}));
  EXPECT_EQ(P->Position, 4);
  EXPECT_EQ(P->Size, 1);
  EXPECT_EQ(P->Width, -1);
  EXPECT_EQ(P->Gamma, 1);
  QxIOPlugins().push_back({"libextra.so", "Extra", "EXT"});
  QxFreeIOPlugins();
  EXPECT_TRUE(QxIOPlugins().empty());
  qvio::Shell("rm -rf " + Dir);
}

// Pages added to an open PostScript or PDF document arrive in order, and freeing the component closes
// the document so that other programs read every page.
TEST(Component, OpenDocumentsTakePagesAndCloseWhenTheComponentIsFreed) {
  if (!HaveTool("gs") || !HaveTool("pdftoppm") || !HaveTool("qpdf") || !HavePillow())
    GTEST_SKIP() << "Ghostscript, pdftoppm, qpdf and Pillow are needed to read the documents";
  ScopedTempDir d;
  const uint8_t shades[] = {230, 40, 150};
  auto paint = [](TQxBitmap& b, uint8_t v) {
    for (int32_t y = 0; y < 20; ++y)
      for (int32_t x = 0; x < 40; ++x) reinterpret_cast<TQxRGB*>(b.Scanline(y))[x] = TQxRGB{v, v, v};
  };
  for (const bool pdf : {false, true}) {
    SCOPED_TRACE(pdf ? "PDF" : "PostScript");
    const std::string file = d / (pdf ? "doc.pdf" : "doc.ps");
    {
      TQxBitmap picture(40, 20, TQxPixelFormat::qx24RGB);
      TQuillotIO io(&picture);
      io.Params->PsPaperWidth = io.Params->PdfPaperWidth = 40;
      io.Params->PsPaperHeight = io.Params->PdfPaperHeight = 20;
      ASSERT_TRUE(pdf ? io.OpenPdfDocument(file) : io.OpenPsDocument(file));
      for (uint8_t v : shades) {
        paint(picture, v);
        pdf ? io.AddPdfPage() : io.AddPsPage();
        EXPECT_FALSE(io.Aborting);
      }
    }  // freed with the document open
    if (pdf) {
      EXPECT_EQ(Shell("qpdf --check '" + file + "'"), 0);
    }
    const std::string render = pdf ? "pdftoppm -r 72 -png '" + file + "' '" + d.Path + "/pdfpage'"
                                   : "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r72 -dDEVICEWIDTHPOINTS=40 -dDEVICEHEIGHTPOINTS=20 -dFIXEDMEDIA -o '" + d.Path +
                                         "/pspage-%d.png' '" + file + "'";
    ASSERT_EQ(Shell(render), 0);
    for (int i = 0; i < 3; ++i) {
      const std::string png = pdf ? d / ("pdfpage-" + std::to_string(i + 1) + ".png")
                                  : d / ("pspage-" + std::to_string(i + 1) + ".png");
      int w = 0, h = 0;
      const auto px = PillowPixels(png, "L", &w, &h);
      ASSERT_EQ(px.size(), size_t(w) * h) << "page " << i + 1 << " missing";
      EXPECT_NEAR(px[size_t(h / 2) * w + w / 2], shades[i], 3) << "page " << i + 1;
    }
    EXPECT_FALSE(Exists(pdf ? d / "pdfpage-4.png" : d / "pspage-4.png")) << "a page too many";
  }
}

// Pages added on workers are written whole, one after another, and closing the document waits for them:
// every page is in the file before its trailer.
TEST(Component, AsynchronousPagesAreWholeAndPrecedeTheTrailer) {
  ScopedTempDir d;
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  constexpr int Pages = 6;
  for (int round = 0; round < 10; ++round)
    for (const bool pdf : {false, true}) {
      SCOPED_TRACE(testing::Message() << (pdf ? "PDF" : "PostScript") << " round " << round);
      const std::string file = d / (pdf ? "async.pdf" : "async.ps");
      TQxBitmap picture(64, 48, TQxPixelFormat::qx24RGB);
      TQuillotIO io(&picture);
      io.AsyncMode = true;
      ASSERT_TRUE(pdf ? io.OpenPdfDocument(file) : io.OpenPsDocument(file));
      for (int i = 0; i < Pages; ++i) pdf ? io.AddPdfPage() : io.AddPsPage();
      pdf ? io.ClosePdfDocument() : io.ClosePsDocument();
      const auto bytes = ReadFile(file);
      const std::string text(bytes.begin(), bytes.end());
      if (pdf) {
        EXPECT_NE(text.find("/Count 6"), std::string::npos);
        if (HaveTool("qpdf")) {
          EXPECT_EQ(Shell("qpdf --check '" + file + "'"), 0);
        }
      } else {
        EXPECT_EQ(count(text, "%%Page: "), size_t(Pages));
        EXPECT_NE(text.find("%%Pages: 6"), std::string::npos);
        // The trailer comes after the last page.
        EXPECT_GT(text.rfind("%%Trailer"), text.rfind("%%Page: "));
      }
    }
}

// A palette picture must become 24-bit before a page is written. Two pages added at once on workers share
// the work bitmap: the second must not convert it while the first is writing it (a race: several rounds,
// and the sanitizer builds see any read of freed rows).
TEST(Component, AsynchronousPagesOfAPalettePictureConvertItOnce) {
  ScopedTempDir d;
  for (int round = 0; round < 6; ++round)
  for (const bool pdf : {false, true}) {
    SCOPED_TRACE(testing::Message() << (pdf ? "PDF" : "PostScript") << " round " << round);
    const std::string file = d / (pdf ? "palette.pdf" : "palette.ps");
    TQxBitmap picture(2000, 2000, TQxPixelFormat::qx8p);
    for (int32_t y = 0; y < picture.Height(); ++y) std::memset(picture.Scanline(y), y & 0xFF, 2000);
    TQuillotIO io(&picture);
    io.AsyncMode = true;
    ASSERT_TRUE(pdf ? io.OpenPdfDocument(file) : io.OpenPsDocument(file));
    pdf ? io.AddPdfPage() : io.AddPsPage();
    pdf ? io.AddPdfPage() : io.AddPsPage();
    pdf ? io.ClosePdfDocument() : io.ClosePsDocument();
    EXPECT_EQ(picture.PixelFormat(), TQxPixelFormat::qx24RGB);
    const auto bytes = ReadFile(file);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find(pdf ? "/Count 2" : "%%Pages: 2"), std::string::npos);
  }
}

// A finish handler of a page added on a worker may close the document: the pages still waiting find it
// closed and do nothing, so the document holds the one page that was in when it closed.
TEST(Component, AsynchronousPagesAfterTheCloseDoNothing) {
  ScopedTempDir d;
  for (const bool pdf : {false, true}) {
    SCOPED_TRACE(pdf ? "PDF" : "PostScript");
    const std::string file = d / (pdf ? "closed.pdf" : "closed.ps");
    TQxBitmap picture(256, 256, TQxPixelFormat::qx24RGB);
    TQuillotIO io(&picture);
    io.AsyncMode = true;
    std::atomic<int> finishes{0};
    io.OnFinishWork = [&](TObject*) {
      if (finishes++ == 0) pdf ? io.ClosePdfDocument() : io.ClosePsDocument();
    };
    ASSERT_TRUE(pdf ? io.OpenPdfDocument(file) : io.OpenPsDocument(file));
    for (int i = 0; i < 8; ++i) pdf ? io.AddPdfPage() : io.AddPsPage();
    io.WaitThreads(false);
    EXPECT_EQ(finishes, 1);
    const auto bytes = ReadFile(file);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find(pdf ? "/Count 1" : "%%Pages: 1"), std::string::npos);
  }
}

// Each page added on a worker finishes with its own result: while its finish handler runs, no other page
// clears Aborting or the error text (every page here is stopped by its progress handler).
TEST(Component, AsynchronousPagesFinishWithTheirOwnResult) {
  ScopedTempDir d;
  for (const bool pdf : {false, true}) {
    SCOPED_TRACE(pdf ? "PDF" : "PostScript");
    TQxBitmap picture(256, 256, TQxPixelFormat::qx24RGB);
    TQuillotIO io(&picture);
    io.AsyncMode = true;
    io.OnProgress = [&](TObject*, int32_t per) {
      if (per > 0 && per < 100) io.Aborting = true;
    };
    std::atomic<int> finishes{0}, wrong{0};
    io.OnFinishWork = [&](TObject*) {
      ++finishes;
      const std::string why = io.Params->WriteError;
      std::this_thread::yield();  // room for another page to start, were it let
      if (!io.Aborting || why.empty() || io.Params->WriteError != why) ++wrong;
    };
    ASSERT_TRUE(pdf ? io.OpenPdfDocument(d / "stopped.pdf") : io.OpenPsDocument(d / "stopped.ps"));
    for (int i = 0; i < 8; ++i) pdf ? io.AddPdfPage() : io.AddPsPage();
    io.WaitThreads(false);
    EXPECT_EQ(finishes, 8);
    EXPECT_EQ(wrong, 0);
    pdf ? io.ClosePdfDocument() : io.ClosePsDocument();
  }
}

// The save-parameters dialog is shown a picture that exists, made 24-bit unless it is 24-bit or 1-bit,
// whoever shows the dialog; without a picture it is not shown.
TEST(Component, PreviewsShowAConsistentTwentyFourBitPicture) {
  static int Calls;
  static TQxPixelFormat SeenFormat;
  auto* Saved = QxPreviewsDialogHook;
  QxPreviewsDialogHook = [](TQuillotIO& IO, uint16_t) {
    ++Calls;
    SeenFormat = IO.WorkBitmap() ? IO.WorkBitmap()->PixelFormat() : TQxPixelFormat::qxInvalid;
    return true;
  };
  struct Case {
    TQxPixelFormat Format, Shown;
  } cases[] = {{TQxPixelFormat::qx8p, TQxPixelFormat::qx24RGB},
               {TQxPixelFormat::qx8g, TQxPixelFormat::qx24RGB},
               {TQxPixelFormat::qx1g, TQxPixelFormat::qx1g},
               {TQxPixelFormat::qx24RGB, TQxPixelFormat::qx24RGB}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.Format));
    TQxBitmap Picture(6, 5, c.Format);
    TQuillotIO IO(&Picture);
    Calls = 0;
    EXPECT_TRUE(IO.DoPreviews(0xFFFF));
    EXPECT_EQ(Calls, 1);
    EXPECT_EQ(SeenFormat, c.Shown);
  }
  TQuillotIO None;
  None.AttachQxBitmap(nullptr);
  Calls = 0;
  EXPECT_FALSE(None.DoPreviews(0xFFFF));
  EXPECT_EQ(Calls, 0);
  QxPreviewsDialogHook = Saved;
}

// A plug-in record as a library caller adds it: its format is registered and its library loaded; freeing
// the plug-ins unregisters the format and unloads the library.
TEST(Component, FreeingPluginsUnregistersTheirFormatsAndUnloadsTheirLibraries) {
  const std::string Lib = std::string(QV_SLOW_SCANNER_DIR) + "/libsane-qvslow.so.1";
  const bool LoadedBefore = dlopen(Lib.c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr;
  void* Handle = dlopen(Lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(Handle, nullptr) << dlerror();
  if (LoadedBefore) dlclose(Handle);  // the probe above took a reference of its own
  auto Entry = std::make_unique<TQxFileFormatInfo>();
  Entry->FormatId = 9001;
  Entry->DisplayName = "Plug-in pictures";
  Entry->ExtensionList = "QVP";
  QxRegisterFileFormat(std::move(Entry));
  TQxIOPlugin P{"libsane-qvslow.so.1", "Plug-in pictures", "QVP"};
  P.FormatId = 9001;
  P.Library = Handle;
  P.Lock = std::make_unique<std::mutex>();
  QxIOPlugins().push_back(std::move(P));
  ASSERT_NE(QxFileFormatByType(9001), nullptr);
  ASSERT_NE(QxFileFormatByExtension("QVP"), nullptr);
  QxFreeIOPlugins();
  EXPECT_TRUE(QxIOPlugins().empty());
  EXPECT_EQ(QxFileFormatByType(9001), nullptr);
  EXPECT_EQ(QxFileFormatByExtension("QVP"), nullptr);
  EXPECT_NE(QxFileFormatByType(qxffPNG), nullptr);  // the built-in formats stay
  if (!LoadedBefore) {
    EXPECT_EQ(dlopen(Lib.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library is still loaded";
  }
}

// A plug-in whose format shares a built-in id: freeing it removes its own entry, never the built-in one,
// whose probe then still runs in detection (the plug-in's would point into an unloaded library).
TEST(Component, FreeingAPluginWithABuiltInIdKeepsTheBuiltInFormat) {
  static int PluginProbes;
  PluginProbes = 0;
  auto Entry = std::make_unique<TQxFileFormatInfo>();
  Entry->FormatId = qxffPNG;
  Entry->DisplayName = "Plug-in PNG";
  Entry->ExtensionList = "QPN";
  Entry->ProbeRoutine = [](TStream&, int32_t) {
    ++PluginProbes;
    return false;
  };
  QxRegisterFileFormat(std::move(Entry));
  TQxIOPlugin P{"libpng-plugin.so", "Plug-in PNG", "QPN"};
  P.FormatId = qxffPNG;
  QxIOPlugins().push_back(std::move(P));
  QxFreeIOPlugins();
  int32_t Entries = 0;
  for (int32_t i = 0; i < QxFileFormatCount(); ++i) Entries += QxFileFormatAt(i)->FormatId == qxffPNG;
  EXPECT_EQ(Entries, 1);
  ASSERT_NE(QxFileFormatByType(qxffPNG), nullptr);
  EXPECT_EQ(QxFileFormatByType(qxffPNG)->IsBuiltIn, 1);
  EXPECT_EQ(QxFileFormatByExtension("QPN"), nullptr);
  TMemoryStream Unknown;
  Unknown.WriteBuffer("no picture at all, only words", 29);
  Unknown.SetPosition(0);
  EXPECT_EQ(QxFindStreamFormat(Unknown), 0);
  EXPECT_EQ(PluginProbes, 0);
  auto Png = MakeRGB(3, 2);
  TMemoryStream Stream;
  TQuillotIO(Png.get()).SaveToStream(Stream, qxffPNG);
  Stream.SetPosition(0);
  EXPECT_EQ(QxFindStreamFormat(Stream), qxffPNG);
}

// The unit's start-up puts every library-wide setting back to its start value.
TEST(Component, IOInitializeResetsTheLibraryWideSettings) {
  auto OtherConverter = [](const void*, TQxColorLayout, void*, TQxColorLayout, int32_t, TIOParamsVals*) {};
  QxUseFileExists = true;
  QxTempFolder = "/nowhere";
  QxTwainLogFile = "twain.log";
  QxAviInitialized = true;
  QxColorRowConverter = OtherConverter;
  QxColorManagement = true;
  QxQuantizerMethod = 3;
  QxQuantizerSampling = 4;
  QxBufferedReadRelative = true;
  QxUseCMYKProfile = false;
  QxMetafileMaxSize = 12;
  QxIOPlugins().push_back({"libgone.so", "Gone", "GON"});
  // A plug-in left loaded is unloaded, and a prepared CMYK profile freed.
  const std::string Lib = std::string(QV_SLOW_SCANNER_DIR) + "/libsane-qvslow.so.1";
  const bool LoadedBefore = dlopen(Lib.c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr;
  void* Handle = dlopen(Lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(Handle, nullptr) << dlerror();
  if (LoadedBefore) dlclose(Handle);  // the probe above took a reference of its own
  TQxIOPlugin Loaded{"libsane-qvslow.so.1", "Slow", "QVS"};
  Loaded.Library = Handle;
  QxIOPlugins().push_back(std::move(Loaded));
  const std::vector<uint8_t> Profile = ReadFile("/usr/share/color/icc/ghostscript/default_cmyk.icc");
  if (!Profile.empty()) {
    ASSERT_TRUE(QxSetCMYKProfile(Profile.data(), int32_t(Profile.size())));
  }
  QxUnregisterFileFormat(qxffPNG);
  QxIOInitialize();
  if (!LoadedBefore) {
    EXPECT_EQ(dlopen(Lib.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the plug-in's library is still loaded";
  }
  EXPECT_EQ(QxCMYKProfilesKept(), 0);
  EXPECT_FALSE(QxUseFileExists);
  EXPECT_EQ(QxTempFolder, "");
  EXPECT_EQ(QxTwainLogFile, "");
  EXPECT_FALSE(QxAviInitialized);
  EXPECT_EQ(QxColorRowConverter, &QxConvertColorRow);
  EXPECT_FALSE(QxColorManagement);
  EXPECT_EQ(QxQuantizerMethod, -1);
  EXPECT_EQ(QxQuantizerSampling, -1);
  EXPECT_FALSE(QxBufferedReadRelative);
  EXPECT_TRUE(QxUseCMYKProfile);
  EXPECT_EQ(QxMetafileMaxSize, 8000);
  EXPECT_TRUE(QxIOPlugins().empty());
  EXPECT_NE(QxFileFormatByType(qxffPNG), nullptr);  // the registry is built anew
}

namespace {

// What a save did in a child process whose files may not grow past Limit bytes (the writes past it fail
// as on a full disk).
struct TLimitedSave {
  bool Aborting = false, Threw = false, Ran = false;
  char Error[600] = {};
};
TLimitedSave SaveUnderLimit(TQxBitmap& Picture, int64_t Limit, const std::function<void(TQuillotIO&)>& Save) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    signal(SIGXFSZ, SIG_IGN);
    rlimit r{rlim_t(Limit), rlim_t(Limit)};
    setrlimit(RLIMIT_FSIZE, &r);
    TLimitedSave out;
    TQuillotIO io;
    io.WorkBitmap()->AssignFrom(&Picture);
    try {
      Save(io);
    } catch (const std::exception& E) {
      out.Threw = true;
      std::snprintf(out.Error, sizeof out.Error, "%s", E.what());
    }
    out.Aborting = io.Aborting;
    out.Ran = true;
    if (!out.Threw) std::snprintf(out.Error, sizeof out.Error, "%s", io.Params->WriteError.c_str());
    const bool sent = write(fds[1], &out, sizeof out) == ssize_t(sizeof out);
    _exit(sent ? 0 : 1);
  }
  close(fds[1]);
  TLimitedSave out;
  if (pid > 0 && read(fds[0], &out, sizeof out) != ssize_t(sizeof out)) out = {};
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return out;
}

}  // namespace

// A save that runs out of room (the process's file size limit stands in for a full disk) fails and leaves
// the file it was to replace byte for byte, in every format, with no scratch file left beside it and the
// reason given; a save to a stream says how far it got.
TEST(Component, ASaveThatRunsOutOfRoomLeavesTheOldFile) {
  ScopedTempDir d;
  // Noise: no writer packs it below the limit.
  TQxBitmap noise(400, 400, TQxPixelFormat::qx24RGB);
  std::mt19937 rng(7);
  for (int32_t y = 0; y < noise.Height(); ++y)
    for (int32_t x = 0; x < noise.RowLen(); ++x) noise.Scanline(y)[x] = uint8_t(rng());
  const int64_t limit = 65536;
  std::vector<uint8_t> earlier(40000);
  for (auto& b : earlier) b = uint8_t(rng());
  for (const char* ext : {".bmp", ".png", ".jpg", ".ppm", ".tga", ".ps", ".pdf"}) {
    SCOPED_TRACE(ext);
    const std::string path = d / (std::string("picture") + ext);
    WriteFile(path, earlier);
    const TLimitedSave r = SaveUnderLimit(noise, limit, [&](TQuillotIO& io) { io.SaveToFile(path); });
    ASSERT_TRUE(r.Ran) << "the save did not come back";
    EXPECT_TRUE(r.Aborting || r.Threw);
    EXPECT_TRUE(ReadFile(path) == earlier) << "the file was changed: " << ReadFile(path).size() << " bytes";
    EXPECT_FALSE(std::string(r.Error).empty());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.Path), std::filesystem::directory_iterator()), 1);
    std::filesystem::remove(path);
  }
  const std::string streamed = d / "stream.bmp";
  const TLimitedSave r = SaveUnderLimit(noise, limit, [&](TQuillotIO& io) {
    TFileStream f(streamed, fmCreate);
    io.SaveToStream(f, qxffBMP);
  });
  ASSERT_TRUE(r.Ran);
  EXPECT_TRUE(r.Aborting);
  EXPECT_NE(std::string(r.Error).find("after " + std::to_string(limit) + " bytes"), std::string::npos) << r.Error;
}

// A multi-page document replaces its file only when its close writes it whole: pages that run out of room,
// or a process that ends with the document open, leave the old file byte for byte and nothing beside it. A
// document that closes well takes the old file's mode and reads in other programs.
TEST(Component, DocumentsReplaceTheirFileOnlyWhenWrittenWhole) {
  ScopedTempDir d;
  TQxBitmap noise(400, 400, TQxPixelFormat::qx24RGB);
  std::mt19937 rng(11);
  for (int32_t y = 0; y < noise.Height(); ++y)
    for (int32_t x = 0; x < noise.RowLen(); ++x) noise.Scanline(y)[x] = uint8_t(rng());
  std::vector<uint8_t> earlier(40000);
  for (auto& b : earlier) b = uint8_t(rng());
  auto entries = [&] {
    return std::distance(std::filesystem::directory_iterator(d.Path), std::filesystem::directory_iterator());
  };
  for (const bool pdf : {false, true}) {
    SCOPED_TRACE(pdf ? "PDF" : "PostScript");
    const std::string path = d / (pdf ? "doc.pdf" : "doc.ps");
    auto open = [&](TQuillotIO& io) { return pdf ? io.OpenPdfDocument(path) : io.OpenPsDocument(path); };
    auto add = [&](TQuillotIO& io) { pdf ? io.AddPdfPage() : io.AddPsPage(); };
    auto close = [&](TQuillotIO& io) { pdf ? io.ClosePdfDocument() : io.ClosePsDocument(); };

    WriteFile(path, earlier);
    const TLimitedSave full = SaveUnderLimit(noise, 65536, [&](TQuillotIO& io) {
      if (!open(io)) throw std::runtime_error("not opened");
      add(io);
      add(io);
      close(io);
    });
    ASSERT_TRUE(full.Ran) << "the document did not come back";
    EXPECT_TRUE(full.Aborting || full.Threw);
    EXPECT_FALSE(std::string(full.Error).empty());
    EXPECT_TRUE(ReadFile(path) == earlier) << "out of room: " << ReadFile(path).size() << " bytes";
    EXPECT_EQ(entries(), 1);

    // The process ends with the document open, one page in.
    SaveUnderLimit(noise, int64_t(1) << 40, [&](TQuillotIO& io) {
      if (open(io)) add(io);
      _exit(0);
    });
    EXPECT_TRUE(ReadFile(path) == earlier) << "abandoned: " << ReadFile(path).size() << " bytes";
    EXPECT_EQ(entries(), 1);

    ::chmod(path.c_str(), 0640);
    {
      TQxBitmap small(40, 20, TQxPixelFormat::qx24RGB);
      TQuillotIO io(&small);
      ASSERT_TRUE(open(io));
      add(io);
      add(io);
      EXPECT_TRUE(ReadFile(path) == earlier) << "replaced before the close";
      close(io);
      EXPECT_FALSE(io.Aborting) << io.Params->WriteError;
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(), 1);
    if (pdf && HaveTool("qpdf")) {
      EXPECT_EQ(Shell("qpdf --check '" + path + "' >/dev/null"), 0);
    }
    if (pdf && HaveTool("pdfinfo")) {
      EXPECT_EQ(Shell("pdfinfo '" + path + "' | grep -q '^Pages: *2$'"), 0);
    }
    if (!pdf && HaveTool("gs")) {
      EXPECT_EQ(Shell("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage '" + path + "'"), 0);
    }
    std::filesystem::remove(path);

    // A name that can never be written is refused at the open, as before.
    TQuillotIO io;
    EXPECT_FALSE(pdf ? io.OpenPdfDocument(d.Path + "/no-such-folder/x.pdf") : io.OpenPsDocument(d.Path));
  }
}

// A page cut short by a cancel is left out, in PDF as in PostScript: with no other page the document does not
// replace its file, and with a page whole before it the document is written. A document with no page whole
// (every page refused as an empty picture, or none added) is never written, and a close that replaces the
// file says so through its result, Aborting and WriteError whatever a page said before.
TEST(Component, ADocumentCloseTellsWhatItDid) {
  ScopedTempDir d;
  TQxBitmap noise(300, 300, TQxPixelFormat::qx24RGB);
  std::mt19937 rng(5);
  for (int32_t y = 0; y < noise.Height(); ++y)
    for (int32_t x = 0; x < noise.RowLen(); ++x) noise.Scanline(y)[x] = uint8_t(rng());
  const std::vector<uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  struct Case {
    bool Pdf;
    int32_t Compression;
  };
  for (const Case c : {Case{false, 0}, Case{true, 0}, Case{true, 4}}) {
    SCOPED_TRACE(std::string(c.Pdf ? "PDF, compression " : "PostScript, compression ") + std::to_string(c.Compression));
    const std::string path = d / (c.Pdf ? "doc.pdf" : "doc.ps");
    auto open = [&](TQuillotIO& io) { return c.Pdf ? io.OpenPdfDocument(path) : io.OpenPsDocument(path); };
    auto add = [&](TQuillotIO& io) { c.Pdf ? io.AddPdfPage() : io.AddPsPage(); };
    auto close = [&](TQuillotIO& io) { return c.Pdf ? io.ClosePdfDocument() : io.ClosePsDocument(); };
    // The message says the file is left as it was only where the file found at the open is still there.
    enum class Before { Earlier, Nothing, ReplacedMeanwhile };
    for (const Before b : {Before::Earlier, Before::Nothing, Before::ReplacedMeanwhile}) {
      SCOPED_TRACE(int(b));
      std::filesystem::remove(path);
      if (b != Before::Nothing) WriteFile(path, earlier);
      const std::vector<uint8_t> other = {'o', 't', 'h', 'e', 'r', '!'};
      TQuillotIO io(&noise);
      io.Params->PdfCompression = c.Compression;
      ASSERT_TRUE(open(io));
      if (b == Before::ReplacedMeanwhile) {
        std::filesystem::remove(path);
        WriteFile(path, other);
      }
      io.OnProgress = [&](TObject*, int32_t Percent) {
        if (Percent >= 50) io.Aborting = true;
      };
      add(io);
      EXPECT_TRUE(io.Aborting);
      io.OnProgress = nullptr;
      close(io);
      EXPECT_TRUE(io.Aborting);
      const std::string& said = io.Params->WriteError;
      EXPECT_NE(said.find("left out"), std::string::npos) << said;
      EXPECT_EQ(said.find("left as it was") != std::string::npos, b == Before::Earlier) << said;
      if (b == Before::Nothing)
        EXPECT_FALSE(std::filesystem::exists(path)) << "a cancelled page made the file";
      else
        EXPECT_TRUE(ReadFile(path) == (b == Before::Earlier ? earlier : other))
            << "a cancelled page replaced the file: " << ReadFile(path).size();
    }
    {
      // With a page whole before it, the document is written without the cancelled page.
      WriteFile(path, earlier);
      TQuillotIO io(&noise);
      io.Params->PdfCompression = c.Compression;
      ASSERT_TRUE(open(io));
      add(io);
      io.OnProgress = [&](TObject*, int32_t Percent) {
        if (Percent >= 50) io.Aborting = true;
      };
      add(io);
      EXPECT_TRUE(io.Aborting);
      EXPECT_NE(io.Params->WriteError.find("left out"), std::string::npos) << io.Params->WriteError;
      io.OnProgress = nullptr;
      EXPECT_TRUE(close(io));
      EXPECT_FALSE(io.Aborting) << io.Params->WriteError;
      EXPECT_EQ(io.DocumentCloseError(), "");
      const std::vector<uint8_t> written = ReadFile(path);
      const std::string text(written.begin(), written.end());
      EXPECT_NE(text.find(c.Pdf ? "/Count 1" : "%%Pages: 1 "), std::string::npos) << "not the one whole page";
    }
    // Pages refused or none asked: the file found at the open stays byte for byte, and none is made where
    // there was none.
    for (const int refused : {0, 1, 2})
      for (const bool fileBefore : {true, false}) {
        SCOPED_TRACE(std::to_string(refused) + " pages refused, " + (fileBefore ? "a file there" : "no file there"));
        if (fileBefore)
          WriteFile(path, earlier);
        else
          std::filesystem::remove(path);
        TQxBitmap empty;
        TQuillotIO io(&empty);
        ASSERT_TRUE(open(io));
        for (int n = 0; n < refused; ++n) {
          add(io);
          EXPECT_TRUE(io.Aborting) << "an empty picture makes no page";
        }
        EXPECT_FALSE(close(io)) << "a close that wrote nothing reported success";
        EXPECT_TRUE(io.Aborting);
        const std::string said = io.Params->WriteError;
        EXPECT_NE(said.find("nothing to write"), std::string::npos) << said;
        EXPECT_EQ(said.find("left as it was") != std::string::npos, fileBefore) << said;
        EXPECT_EQ(io.DocumentCloseError(), said);
        if (fileBefore)
          EXPECT_TRUE(ReadFile(path) == earlier) << "a document of no page replaced the file";
        else
          EXPECT_FALSE(std::filesystem::exists(path)) << "a document of no page was made";
        // Nothing is left open to write later, when the component goes.
        EXPECT_TRUE(close(io));
      }
    std::filesystem::remove(path);
  }
}

// A document closes on a disk that has room for the old file and the new one, as a plain save of the same
// content does: its pages gather in the file that is put in place, not in a copy of it. On a small file
// system of its own where the test may mount one. The mount is made by a child in a mount namespace of its
// own, so it goes with the child however the child ends (killed by a time-out as well).
TEST(Component, ADocumentClosesWhereTheOldAndNewFileFit) {
  ScopedTempDir d;
  const std::string dir = d / "small";
  std::filesystem::create_directory(dir);
  const std::string path = dir + "/doc.ps";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    std::string said;
    auto finish = [&](int Code, const std::string& Text) {
      said = Text;
      (void)!write(fds[1], said.data(), said.size());
      _exit(Code);
    };
    if (unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0)
      finish(77, std::string("no small file system of its own (mount: ") + std::strerror(errno) + ")");
    TQxBitmap noise(200, 200, TQxPixelFormat::qx24RGB);
    std::mt19937 rng(3);
    for (int32_t y = 0; y < noise.Height(); ++y)
      for (int32_t x = 0; x < noise.RowLen(); ++x) noise.Scanline(y)[x] = uint8_t(rng());
    WriteFile(path, std::vector<uint8_t>(100000, 'x'));
    TQuillotIO io(&noise);
    if (!io.OpenPsDocument(path)) finish(1, "the document did not open");
    for (int i = 0; i < 3; ++i) {
      io.AddPsPage();
      if (io.Aborting) finish(1, "page " + std::to_string(i) + ": " + io.Params->WriteError);
    }
    io.ClosePsDocument();
    if (io.Aborting) finish(1, "the close failed: " + io.Params->WriteError);
    const std::vector<uint8_t> now = ReadFile(path);
    if (now.size() <= size_t(3 * 200 * 200 * 2))
      finish(1, "three pages of hex do not fit in " + std::to_string(now.size()));
    if (std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()) != 1)
      finish(1, "more than the document is left in the folder");
    if (HaveTool("gs") && Shell("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage '" + path + "'") != 0)
      finish(1, "gs does not read the document");
    finish(0, "");
  }
  close(fds[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) said.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died: " << said;
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << said;
  EXPECT_EQ(WEXITSTATUS(status), 0) << said;
}

// A save goes where a link leads and keeps the link, the file's mode and every other name of the file.
// Saves a user makes of files that are not theirs, or of names that lead nowhere: the file keeps its owner and
// takes the picture, a loop of links is refused, and no reason of an earlier save is left behind.
TEST(Component, SavesOfAnotherOwnersFileAndOfALoopOfLinks) {
  ScopedTempDir d;
  auto pic = MakeRGB(20, 10);
  const std::string loop = d / "a.bmp";
  std::filesystem::create_symlink("b.bmp", loop);
  std::filesystem::create_symlink("a.bmp", d / "b.bmp");
  {
    TQuillotIO io;
    io.WorkBitmap()->AssignFrom(pic.get());
    bool Refused = false;
    try {
      io.SaveToFile(loop);
      Refused = io.Aborting;
    } catch (const std::exception&) {
      Refused = true;
    }
    EXPECT_TRUE(Refused);
    EXPECT_TRUE(std::filesystem::is_symlink(loop));
    io.Aborting = false;
    io.Params->WriteError = "an earlier reason";
    io.SaveToFile(d / "x.unknownext");
    // The earlier reason is gone; this save gives its own.
    EXPECT_EQ(io.Params->WriteError, kQxUnknownFormatText);
  }
  if (::geteuid() != 0) GTEST_SKIP() << "another owner's file needs root to set up";
  // A shared folder (sticky, as /tmp) holding a file of another user that anyone may write.
  const std::string shared = d / "shared";
  std::filesystem::create_directory(shared);
  ASSERT_EQ(chmod(d.Path.c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string theirs = shared + "/theirs.bmp";
  WriteText(theirs, "earlier");
  ASSERT_EQ(chown(theirs.c_str(), 1234, 1234), 0);
  ASSERT_EQ(chmod(theirs.c_str(), 0666), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    TQuillotIO io;
    io.WorkBitmap()->AssignFrom(pic.get());
    try {
      io.SaveToFile(theirs);
    } catch (...) {
      _exit(2);
    }
    _exit(io.Aborting ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save of a writable file in a shared folder was refused";
  struct stat st {};
  ASSERT_EQ(stat(theirs.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 1234u);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_EQ(ReadFile(theirs).size(), 54u + 60u * 10u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(shared), std::filesystem::directory_iterator()), 1);
}

TEST(Component, ASaveKeepsLinksAndMode) {
  ScopedTempDir d;
  auto pic = MakeRGB(20, 10);
  const std::string real = d / "real.bmp", link = d / "link.bmp", other = d / "other.bmp";
  struct Case {
    const char* Through;
    bool HardLink;
  };
  for (const Case& c : {Case{"link.bmp", false}, Case{"real.bmp", true}}) {
    SCOPED_TRACE(c.Through);
    std::filesystem::remove_all(d.Path);
    std::filesystem::create_directories(d.Path);
    WriteText(real, "earlier");
    chmod(real.c_str(), 0640);
    std::filesystem::create_symlink("real.bmp", link);
    if (c.HardLink) std::filesystem::create_hard_link(real, other);
    TQuillotIO io;
    io.WorkBitmap()->AssignFrom(pic.get());
    io.SaveToFile(d / c.Through);
    ASSERT_FALSE(io.Aborting) << io.Params->WriteError;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFile(real).size(), 54u + 60u * 10u);
    if (c.HardLink) {
      EXPECT_TRUE(ReadFile(other) == ReadFile(real));
    }
    struct stat st {};
    stat(real.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.Path), std::filesystem::directory_iterator()),
              c.HardLink ? 3 : 2);
  }
}

// A save or load that cannot reach a writer or reader still says why, by file, by stream and through a
// registered entry; a stale reason from an earlier call is never what the caller reads.
TEST(Component, SavesAndLoadsWithoutCodecGiveReasons) {
  ScopedTempDir td;
  const std::string d = td.Path;
  auto src = MakeRGB(4, 3);
  TQuillotIO io(src.get());
  auto ReadOnly = std::make_unique<TQxFileFormatInfo>();
  ReadOnly->FormatId = 9101;
  ReadOnly->DisplayName = "Read only";
  ReadOnly->ExtensionList = "QRO";
  ReadOnly->ReadRoutine = QxStubReadFormat;
  QxRegisterFileFormat(std::move(ReadOnly));
  auto Quiet = std::make_unique<TQxFileFormatInfo>();
  Quiet->FormatId = 9102;
  Quiet->DisplayName = "Gives up";
  Quiet->ExtensionList = "QGU";
  Quiet->WriteRoutine = [](TStream& S, TQxBitmap&, TIOParamsVals&, TQxProgressInfo& P) {
    S.WriteBuffer("abc", 3);
    P.Abort();
  };
  QxRegisterFileFormat(std::move(Quiet));
  struct Case {
    const char* name;
    std::function<void()> save;
    std::string want;  // empty: any reason
  };
  TMemoryStream ms;
  const std::vector<Case> cases = {
      {"stream, cursor", [&] { io.SaveToStream(ms, qxffCUR); }, kQxNoWriterText},
      {"stream, layers", [&] { io.SaveToStream(ms, qxffLayers); }, kQxNoWriterText},
      {"stream, registered reader only", [&] { io.SaveToStream(ms, 9101); }, kQxNoWriterText},
      {"stream, unknown id", [&] { io.SaveToStream(ms, 9999); }, kQxUnknownFormatText},
      {"stream, writer gives up", [&] { io.SaveToStream(ms, 9102); }, "Writing to the stream stopped after 3 bytes"},
      {"file, cursor", [&] { io.SaveToFile(d + "/n.cur"); }, kQxNoWriterText},
      {"file, layers", [&] { io.SaveToFile(d + "/n.lyr"); }, kQxNoWriterText},
      {"file, registered reader only", [&] { io.SaveToFile(d + "/n.qro"); }, kQxNoWriterText},
      {"file, unknown extension", [&] { io.SaveToFile(d + "/n.xyz"); }, kQxUnknownFormatText},
      {"file, writer gives up", [&] { io.SaveToFile(d + "/n.qgu"); }, ""},
  };
  for (const Case& c : cases) {
    io.Params->WriteError = "stale";
    io.Aborting = false;
    c.save();
    EXPECT_TRUE(io.Aborting) << c.name;
    EXPECT_NE(io.Params->WriteError, "stale") << c.name;
    EXPECT_FALSE(io.Params->WriteError.empty()) << c.name;
    if (!c.want.empty()) {
      EXPECT_EQ(io.Params->WriteError, c.want) << c.name;
    }
  }
  for (const char* f : {"/n.cur", "/n.lyr", "/n.qro", "/n.xyz", "/n.qgu"}) EXPECT_FALSE(Exists(d + f)) << f;
  // Loads from a stream whose format has no stream reader here, and through a registered reader that gives
  // up without saying why.
  auto GivesUp = std::make_unique<TQxFileFormatInfo>();
  GivesUp->FormatId = 9103;
  GivesUp->DisplayName = "Reader gives up";
  GivesUp->ExtensionList = "QQR";
  GivesUp->ReadRoutine = [](TStream&, TQxBitmap&, TIOParamsVals&, TQxProgressInfo& P, bool) { P.Abort(); };
  QxRegisterFileFormat(std::move(GivesUp));
  WriteFile(d + "/q.qqr", std::vector<uint8_t>(30, 1));
  const std::vector<std::pair<std::string, std::function<void()>>> loads = {
      {"stream as AVI", [&] { io.LoadFromStreamAs(ms, qxffAVI); }},
      {"stream as writer only", [&] { io.LoadFromStreamAs(ms, 9102); }},
      {"stream as unknown id", [&] { io.LoadFromStreamAs(ms, 9999); }},
      {"stream, reader gives up", [&] { io.LoadFromStreamAs(ms, 9103); }},
      {"file as, reader gives up", [&] { io.LoadFromFileAs(d + "/q.qqr", 9103); }},
      {"file, reader gives up", [&] { io.LoadFromFile(d + "/q.qqr"); }},
  };
  for (const auto& [name, load] : loads) {
    io.Params->ReadError.clear();
    io.Aborting = false;
    ms.SetPosition(0);
    load();
    EXPECT_TRUE(io.Aborting) << name;
    EXPECT_FALSE(io.Params->ReadError.empty()) << name;
  }
  QxUnregisterAddedFileFormat(9101);
  QxUnregisterAddedFileFormat(9102);
  QxUnregisterAddedFileFormat(9103);
}
