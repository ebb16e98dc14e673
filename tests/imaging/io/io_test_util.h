#pragma once
// Shared helpers of the I/O tests: test pictures, temporary files and the outside tools.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "imaging/foundation/bitmap.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/params.h"
#include "platform/base/streams.h"
#include "platform/base/threads.h"
#include "tests/huge_allocations.h"
#include "tests/wait_until.h"

namespace qvio {

inline bool HaveTool(const std::string& Tool) {
  return std::system(("command -v " + Tool + " >/dev/null 2>&1").c_str()) == 0;
}
inline bool HavePillow() {
  return std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
}
inline int Shell(const std::string& Cmd) { return std::system(("( " + Cmd + " ) >/dev/null 2>&1").c_str()); }

// A fresh directory for one test.
inline std::string TempDir() {
  std::string tmplPath = (std::filesystem::temp_directory_path() / "qvio_XXXXXX").string();
  char* tmpl = tmplPath.data();
  char* d = mkdtemp(tmpl);
  return d ? std::string(d) : std::string("/tmp");
}

// A TempDir removed with everything in it when it goes out of scope (the fallback of a failed TempDir is
// not its own to remove).
struct ScopedTempDir {
  std::string Path = TempDir();
  ~ScopedTempDir() {
    if (std::filesystem::path(Path).filename().string().rfind("qvio_", 0) != 0) return;
    std::error_code E;
    std::filesystem::remove_all(Path, E);
  }
  std::string operator/(const std::string& Name) const { return Path + "/" + Name; }
};

// Kept beside the other helpers for the tests that name it here.
using ::PeakResidentSinceReset;

inline std::vector<uint8_t> ReadFile(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
inline void WriteFile(const std::string& Path, const std::vector<uint8_t>& Data) {
  std::ofstream f(Path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
}
inline void WriteText(const std::string& Path, const std::string& Text) {
  std::ofstream f(Path, std::ios::binary);
  f << Text;
}

// A 24-bit picture with gradients and a few hard edges.
inline std::unique_ptr<TQxBitmap> MakeRGB(int32_t W, int32_t H) {
  auto b = std::make_unique<TQxBitmap>(W, H, TQxPixelFormat::qx24RGB);
  for (int32_t y = 0; y < H; ++y) {
    auto* p = reinterpret_cast<TQxRGB*>(b->Scanline(y));
    for (int32_t x = 0; x < W; ++x)
      p[x] = TQxRGB{uint8_t((x * 7 + y * 3) & 0xFF), uint8_t((y * 11) & 0xFF), uint8_t(((x ^ y) * 5) & 0xFF)};
  }
  return b;
}

// Top-down red, green, blue bytes of any bitmap (converted on a copy when needed).
inline std::vector<uint8_t> RgbOf(TQxBitmap& B) {
  TQxBitmap c;
  c.AssignFrom(&B);
  if (c.PixelFormat() != TQxPixelFormat::qx24RGB) c.SetPixelFormat(TQxPixelFormat::qx24RGB);
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(c.Width()) * c.Height() * 3);
  for (int32_t y = 0; y < c.Height(); ++y) {
    auto* p = reinterpret_cast<const TQxRGB*>(c.Scanline(y));
    for (int32_t x = 0; x < c.Width(); ++x) {
      out.push_back(p[x].r);
      out.push_back(p[x].g);
      out.push_back(p[x].b);
    }
  }
  return out;
}

// The alpha plane, top-down; 255 everywhere without an alpha channel.
inline std::vector<uint8_t> AlphaOf(TQxBitmap& B) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < B.Height(); ++y)
    for (int32_t x = 0; x < B.Width(); ++x) out.push_back(B.HasAlphaChannel() ? B.GetAlpha(x, y) : 255);
  return out;
}

// Pixels of B that differ from RGBA bytes (colour or alpha); -1 when the sizes differ.
inline int RgbaMismatches(TQxBitmap& B, const std::vector<uint8_t>& Rgba) {
  const std::vector<uint8_t> rgb = RgbOf(B), alpha = AlphaOf(B);
  if (alpha.size() * 4 != Rgba.size()) return -1;
  int bad = 0;
  for (size_t i = 0; i < alpha.size(); ++i)
    bad += rgb[3 * i] != Rgba[4 * i] || rgb[3 * i + 1] != Rgba[4 * i + 1] || rgb[3 * i + 2] != Rgba[4 * i + 2] ||
           alpha[i] != Rgba[4 * i + 3];
  return bad;
}

// Pixels as an outside reader sees them: "RGB" or "RGBA" bytes through Pillow; empty when it fails.
inline std::vector<uint8_t> PillowPixels(const std::string& Path, const std::string& Mode, int* W = nullptr,
                                         int* H = nullptr) {
  std::string out = Path + ".pil";
  std::string cmd = "/usr/bin/python3 -c \"from PIL import Image; im=Image.open('" + Path + "'); im.load(); "
                    "im=im.convert('" + Mode + "'); open('" + out + "','wb').write(im.tobytes()); "
                    "open('" + out + ".size','w').write('%d %d' % im.size)\"";
  if (Shell(cmd) != 0) return {};
  if (W && H) {
    std::ifstream s(out + ".size");
    s >> *W >> *H;
  }
  return ReadFile(out);
}

// ImageMagick's reading: raw RGB (or RGBA) bytes.
inline std::vector<uint8_t> MagickPixels(const std::string& Path, const std::string& Mode) {
  std::string out = Path + ".im";
  std::string fmt = Mode == "RGBA" ? "rgba" : "rgb";
  if (Shell("convert '" + Path + "[0]' -depth 8 " + fmt + ":'" + out + "'") != 0) return {};
  return ReadFile(out);
}

// A memory stream over a copy of Data.
inline std::unique_ptr<TMemoryStream> StreamOf(const std::vector<uint8_t>& Data) {
  auto s = std::make_unique<TMemoryStream>();
  if (!Data.empty()) s->WriteBuffer(Data.data(), static_cast<int64_t>(Data.size()));
  s->SetPosition(0);
  return s;
}
inline std::vector<uint8_t> BytesOf(TMemoryStream& S) {
  const auto* p = static_cast<const uint8_t*>(S.Memory());
  return std::vector<uint8_t>(p, p + S.Size());
}

// Runs Fn in a fresh process (the test binary run again for this test alone) and expects it to return true
// with the process's peak resident memory grown by less than LimitMB while it ran: a measure that earlier
// tests of the same run cannot blur. Where peaks say nothing (a sanitizer build) only the result counts.
inline void ExpectPeakGrowthBelow(int64_t LimitMB, const std::function<bool()>& Fn, const std::string& What) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [&] {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const bool ok = Fn();
    getrusage(RUSAGE_SELF, &after);
    const long grownKB = after.ru_maxrss - before.ru_maxrss;
    std::fprintf(stderr, "%s: %s, peak grew by %ld KB\n", What.c_str(), ok ? "as expected" : "WRONG RESULT", grownKB);
    std::_Exit(ok && (!PeakMemoryIsMeasurable || grownKB < LimitMB * 1024) ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "")
      << What;
}

// Text straight to stderr, past the C library's stream lock (a thread that died holding it would stop a child
// that tells why it hangs).
inline void WriteStderr(const std::string& Text) {
  for (size_t done = 0; done < Text.size();) {
    const ssize_t n = ::write(STDERR_FILENO, Text.data() + done, Text.size() - done);
    if (n <= 0) return;
    done += size_t(n);
  }
}

// The failures of the running test on stderr, where a parent process waiting for it as a death test shows
// them.
inline void TellFailuresOnStderr() {
  const ::testing::TestResult* r = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  for (int i = 0; i < r->total_part_count(); ++i) {
    const ::testing::TestPartResult& p = r->GetTestPartResult(i);
    if (p.failed())
      WriteStderr(std::string(p.file_name() ? p.file_name() : "?") + ":" + std::to_string(p.line_number()) + ": " +
                  p.message() + "\n");
  }
}

// A child test process ends with _Exit, which skips the removal of its scratch folder (tests/test_env.cpp):
// it removes the folder itself, when the folder is its own.
inline void RemoveOwnScratch() {
  const char* d = std::getenv("TEST_TMPDIR");
  if (!d) return;
  const std::filesystem::path p(d);
  if (p.filename() != "scratch-" + std::to_string(::getpid())) return;
  std::error_code E;
  std::filesystem::remove_all(p, E);
}

// Runs Fn on the main thread of a fresh process (the test binary run again for this test alone) and fails
// when Fn has not returned by a deadline only a hang reaches: a deadlock fails the test instead of stopping
// the run. Fn's own failed expectations fail it too.
inline void ExpectReturnsInChild(const std::function<void()>& Fn, const std::string& What) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [&] {
    std::thread([What] {
      std::this_thread::sleep_for(qvtest::kHangDeadline);
      std::fprintf(stderr, "hang: %s\n", What.c_str());
      std::_Exit(2);
    }).detach();
    Fn();
    TellFailuresOnStderr();
    RemoveOwnScratch();
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "") << What;
}

// Whether the stream's next four bytes are Magic; the stream is left where it was. Formats a test registers
// know their files by it.
inline bool NextBytesAre(TStream& S, const char* Magic) {
  char b[4] = {};
  const int64_t p = S.Position();
  S.Read(b, 4);
  S.SetPosition(p);
  return std::string(b, 4) == std::string(Magic, 4);
}

// A format a test registers for as long as this lives.
struct TRegisteredFormat {
  TQxFileFormatId Id;
  TRegisteredFormat(TQxFileFormatId AId, const char* Ext, TQxProbeRoutine Probe, TQxReadRoutine Read) : Id(AId) {
    auto f = std::make_unique<TQxFileFormatInfo>();
    f->FormatId = AId;
    f->DisplayName = Ext;
    f->ExtensionList = Ext;
    f->ProbeRoutine = Probe;
    f->ReadRoutine = Read;
    QxRegisterFileFormat(std::move(f));
  }
  ~TRegisteredFormat() { QxUnregisterAddedFileFormat(Id); }
  TRegisteredFormat(const TRegisteredFormat&) = delete;
  TRegisteredFormat& operator=(const TRegisteredFormat&) = delete;
};

// A memory stream holding Data whose reads stop before they pass byte Hold, until Released: a load through
// it, on any road, is held part way (Reached tells it got there). A stream never released lets go at the
// hang deadline.
class THeldStream : public TMemoryStream {
 public:
  THeldStream(const std::vector<uint8_t>& Data, int64_t Hold) : FHold(Hold) {
    WriteBuffer(Data.data(), int64_t(Data.size()));
    SetPosition(0);
  }
  int64_t Read(void* Buffer, int64_t Count) override {
    if (Position() + Count > FHold && !Released) {
      Reached = true;
      qvtest::WaitUntil([this] {
        if (ReleaseWhenServed.exchange(false)) TThread::Synchronize([this] { Released = true; });
        return Released.load();
      });
    }
    return TMemoryStream::Read(Buffer, Count);
  }
  // ReleaseWhenServed: the reading thread lets itself go through Synchronize, once the main thread serves it.
  std::atomic<bool> Reached{false}, Released{false}, ReleaseWhenServed{false};

 private:
  int64_t FHold;
};

// A progress record with its own abort flag.
struct TestProgress {
  std::atomic<bool> Aborting{false};
  TQxProgressInfo Info;
  TestProgress() { Info.AbortFlag = &Aborting; }
};

// Takes writes without keeping them; the write that crosses offset At moves the position on by Leap more, as
// if that many bytes had gone there: a part of the file passes 4 GiB in a test.
class TLeapStream : public TStream {
 public:
  // With no leap, a stream that takes every write and keeps none of it.
  explicit TLeapStream(int64_t At = -1, int64_t Leap = 0) : FAt(At), FLeap(Leap) {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t Count) override {
    const bool cross = !FLeapt && FPos <= FAt && FPos + Count > FAt;
    FPos += Count + (cross ? FLeap : 0);
    FLeapt = FLeapt || cross;
    FSize = std::max(FSize, FPos);
    return Count;
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    FPos = Origin == TSeekOrigin::soBeginning ? Offset : Origin == TSeekOrigin::soCurrent ? FPos + Offset : FSize + Offset;
    return FPos;
  }
  int64_t Size() override { return FSize; }
  void SetSize(int64_t NewSize) override { FSize = NewSize; }
  bool Leapt() const { return FLeapt; }

 private:
  int64_t FAt, FLeap, FPos = 0, FSize = 0;
  bool FLeapt = false;
};

}  // namespace qvio
