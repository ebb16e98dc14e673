// GIF coding speed: the bare LZW coders against whole-file reads and writes of the same picture; and an
// 8000 x 8000 frame of noise read beside Pillow reading the same file in the same run (counter
// "pillow_over_ours" > 1 means faster than Pillow), into a fresh picture and into the caller's own; and the
// last frame of a 5000-frame animation composed through the I/O component, beside Pillow seeking to it; and
// composed frames beside Pillow composing them: a palette frame and a black-and-white one over a large
// picture, the last frame of an animation whose frames each grow the canvas, and every frame of an animation
// in turn as a thumbnail view shows them.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_run.h"

#include "imaging/codecs/codecs.h"
#include "imaging/codecs/gif.h"
#include "imaging/codecs/lzw.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/mask.h"
#include "imaging/io/params.h"
#include "imaging/io/quillot_io.h"
#include "platform/base/streams.h"

namespace {

constexpr int32_t kW = 1024, kH = 768;

// Soft gradients with some texture: long strings for the coder, 256 colours for the table.
std::unique_ptr<TQxBitmap> Picture() {
  auto b = std::make_unique<TQxBitmap>(kW, kH, TQxPixelFormat::qx8p);
  for (int i = 0; i < 256; ++i) b->SetPaletteColor(i, TQxRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)});
  for (int32_t y = 0; y < kH; ++y) {
    uint8_t* p = b->Scanline(y);
    for (int32_t x = 0; x < kW; ++x) p[x] = uint8_t((x / 4 + y / 3 + ((x * y) % 7 == 0)) & 0xFF);
  }
  return b;
}

std::vector<uint8_t> Indexes(TQxBitmap& b) {
  std::vector<uint8_t> v(size_t(kW) * kH);
  for (int32_t y = 0; y < kH; ++y) std::copy(b.Scanline(y), b.Scanline(y) + kW, v.begin() + long(y) * kW);
  return v;
}

void BM_LzwEncode(benchmark::State& state) {
  auto b = Picture();
  const auto idx = Indexes(*b);
  for (auto _ : state) {
    TMemoryStream s;
    GifLzwEncode(&s, kH, kW, false, idx.data(), 8);
    benchmark::DoNotOptimize(s.Size());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH);
}

void BM_LzwDecode(benchmark::State& state) {
  auto b = Picture();
  const auto idx = Indexes(*b);
  TMemoryStream s;
  GifLzwEncode(&s, kH, kW, false, idx.data(), 8);
  std::vector<uint8_t> out(idx.size());
  for (auto _ : state) {
    s.SetPosition(0);
    GifLzwDecode(&s, kH, kW, false, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH);
}

void BM_ReadGif(benchmark::State& state) {
  QxRegisterGifCodec();
  auto b = Picture();
  TMemoryStream s;
  {
    TIOParamsVals p;
    TQxProgressInfo pr;
    WriteGifStream(&s, b.get(), p, pr);
  }
  for (auto _ : state) {
    s.SetPosition(0);
    TIOParamsVals p;
    p.NativePixelFormat = uint8_t(state.range(0));
    TQxProgressInfo pr;
    TQxBitmap out;
    TQxMask* m = nullptr;
    int32_t frames = 0;
    ReadGifStream(&s, &out, frames, p, pr, false, m, true);
    benchmark::DoNotOptimize(out.Scanline(0));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH);
}

constexpr int32_t kNoise = 8000;

// A frame of 256 colours in noise with short runs: codes of every width, a table that fills and clears
// all the time, as a dithered photo gives. Kept in memory and as a file for Pillow.
const std::vector<uint8_t>& NoisyGif() {
  static std::vector<uint8_t> bytes;
  if (!bytes.empty()) return bytes;
  QxRegisterGifCodec();
  TQxBitmap b(kNoise, kNoise, TQxPixelFormat::qx8p);
  for (int i = 0; i < 256; ++i) b.SetPaletteColor(i, TQxRGB{uint8_t(i * 7), uint8_t(i), uint8_t(255 - i)});
  uint32_t seed = 2024;
  for (int32_t y = 0; y < kNoise; ++y) {
    uint8_t* p = b.Scanline(y);
    for (int32_t x = 0; x < kNoise; ++x) {
      seed = seed * 1664525u + 1013904223u;
      p[x] = (seed >> 28) < 5 && x > 0 ? p[x - 1] : uint8_t(seed >> 24);
    }
  }
  TMemoryStream s;
  TIOParamsVals p;
  TQxProgressInfo pr;
  WriteGifStream(&s, &b, p, pr);
  bytes.assign(static_cast<const uint8_t*>(s.Memory()), static_cast<const uint8_t*>(s.Memory()) + s.Size());
  std::ofstream(qvbench::TempFile("noise.gif"), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bytes;
}

// Seconds for Pillow to read the noise file (Mode "P": its indexes; "RGB": converted too), the best of a
// few runs timed inside Python; 0 when Pillow cannot be run.
double PillowSeconds(const std::string& Mode) {
  static std::map<std::string, double> cache;
  if (auto it = cache.find(Mode); it != cache.end()) return it->second;
  NoisyGif();
  const std::string path = qvbench::TempFile("noise.gif"), out = qvbench::TempFile("pillow.time");
  const std::string cmd = "/usr/bin/python3 -c \"import time\nfrom PIL import Image\nbest = 1e9\n"
                          "for i in range(3):\n t = time.perf_counter()\n im = Image.open('" + path +
                          "'); im.load()\n if '" + Mode + "' == 'RGB': im = im.convert('RGB')\n"
                          " best = min(best, time.perf_counter() - t)\nopen('" + out +
                          "', 'w').write(str(best))\" >/dev/null 2>&1";
  double secs = 0;
  if (std::system(cmd.c_str()) == 0) std::ifstream(out) >> secs;
  return cache[Mode] = secs;
}

// Arg 0: read as 24-bit colour into a fresh picture, 1: palette indexes into a fresh picture, 2: 24-bit
// colour into the caller's picture of the frame's size, as a view reading the next frame does.
void BM_ReadNoisyGif(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = NoisyGif();
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  const bool native = state.range(0) == 1, reuse = state.range(0) == 2;
  TQxBitmap mine;
  if (reuse) mine.Allocate(kNoise, kNoise, TQxPixelFormat::qx24RGB);
  double total = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    s.SetPosition(0);
    TIOParamsVals p;
    p.NativePixelFormat = native;
    std::atomic<bool> failed{false};
    TQxProgressInfo pr;
    pr.AbortFlag = &failed;
    TQxBitmap fresh;
    TQxMask* m = nullptr;
    int32_t frames = 0;
    ReadGifStream(&s, reuse ? &mine : &fresh, frames, p, pr, false, m, true);
    if (pr.Aborting() || frames != 1) state.SkipWithError("read failed");
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++n;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kNoise * kNoise);
  const double pillow = PillowSeconds(native ? "P" : "RGB");
  if (pillow > 0 && n > 0) state.counters["pillow_over_ours"] = pillow / (total / double(n));
}

constexpr int32_t kManyFrames = 5000;

// 1 x 1 frames, not disposed, each at the next pixel of a 64 x 64 screen in a colour of its own; written
// as a file for the component and for Pillow.
const std::string& ManyFramesFile() {
  static std::string path;
  if (!path.empty()) return path;
  std::vector<uint8_t> b = {'G', 'I', 'F', '8', '9', 'a', 64, 0, 64, 0, 0xF7, 0, 0};
  for (int i = 0; i < 256; ++i) b.insert(b.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
  for (int k = 0; k < kManyFrames; ++k) {
    const int at = k % 4096;
    b.insert(b.end(), {0x21, 0xF9, 4, 4, 1, 0, 0, 0, 0x2C, uint8_t(at % 64), 0, uint8_t(at / 64), 0, 1, 0, 1, 0, 0});
    const uint8_t idx = uint8_t(k * 13);
    TMemoryStream s;
    GifLzwEncode(&s, 1, 1, false, &idx, 8);
    const auto* p = static_cast<const uint8_t*>(s.Memory());
    b.insert(b.end(), p, p + s.Size());
  }
  b.push_back(0x3B);
  path = qvbench::TempFile("many.gif");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  return path;
}

// Seconds for Pillow to open the file and compose its last frame, the best of a few runs; 0 without Pillow.
double PillowLastFrameSeconds() {
  static double secs = -1;
  if (secs >= 0) return secs;
  const std::string out = qvbench::TempFile("pillow_many.time");
  const std::string cmd = "/usr/bin/python3 -c \"import time\nfrom PIL import Image\nbest = 1e9\n"
                          "for i in range(3):\n t = time.perf_counter()\n im = Image.open('" + ManyFramesFile() +
                          "'); im.seek(" + std::to_string(kManyFrames - 1) + "); im.convert('RGB')\n"
                          " best = min(best, time.perf_counter() - t)\nopen('" + out +
                          "', 'w').write(str(best))\" >/dev/null 2>&1";
  secs = 0;
  if (std::system(cmd.c_str()) == 0) std::ifstream(out) >> secs;
  return secs;
}

void BM_LastOfManyFrames(benchmark::State& state) {
  QxRegisterGifCodec();
  const std::string& path = ManyFramesFile();
  double total = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    TQuillotIO io;
    io.Params->GifImageIndex = kManyFrames - 1;
    io.LoadFromFile(path);
    if (io.Aborting || io.WorkBitmap()->Width() != 64) state.SkipWithError("load failed");
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++n;
  }
  const double pillow = PillowLastFrameSeconds();
  if (pillow > 0 && n > 0) state.counters["pillow_over_ours"] = pillow / (total / double(n));
}

// A GIF built here: a header with a global table of Colours (2 or 256) and frames (x, y, w, h, disposal,
// indexes from a hash of the pixel and the frame).
struct TBenchFrame {
  int32_t X, Y, W, H, Disposal;
};
std::string BenchAnimation(const std::string& Name, int32_t SW, int32_t SH, int32_t Colours,
                           const std::vector<TBenchFrame>& Frames) {
  const int bits = Colours == 2 ? 1 : 8;
  std::vector<uint8_t> b = {'G', 'I', 'F', '8', '9', 'a', uint8_t(SW), uint8_t(SW >> 8), uint8_t(SH), uint8_t(SH >> 8),
                            uint8_t(0xF0 | (bits - 1)), 0, 0};
  for (int i = 0; i < Colours; ++i)
    b.insert(b.end(), Colours == 2 ? std::initializer_list<uint8_t>{uint8_t(255 * i), uint8_t(255 * i), uint8_t(255 * i)}
                                   : std::initializer_list<uint8_t>{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
  for (size_t k = 0; k < Frames.size(); ++k) {
    const TBenchFrame& f = Frames[k];
    b.insert(b.end(), {0x21, 0xF9, 4, uint8_t(f.Disposal << 2), 1, 0, 0, 0, 0x2C, uint8_t(f.X), uint8_t(f.X >> 8),
                       uint8_t(f.Y), uint8_t(f.Y >> 8), uint8_t(f.W), uint8_t(f.W >> 8), uint8_t(f.H), uint8_t(f.H >> 8), 0});
    std::vector<uint8_t> idx(size_t(f.W) * f.H);
    for (int32_t y = 0; y < f.H; ++y)
      for (int32_t x = 0; x < f.W; ++x)
        idx[size_t(y) * f.W + x] = uint8_t(((x / 8 + y / 8 + int32_t(k)) * 37 + (x * y) % 5) % Colours);
    TMemoryStream s;
    GifLzwEncode(&s, f.H, f.W, false, idx.data(), std::max(bits, 2));
    const auto* p = static_cast<const uint8_t*>(s.Memory());
    b.insert(b.end(), p, p + s.Size());
  }
  b.push_back(0x3B);
  const std::string path = qvbench::TempFile(Name);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  return path;
}

// Arg 0: frame 1 of a 2048 x 2048 palette animation read natively (a palette picture), 1: the same of a
// black-and-white one, 2: the last of 600 frames that each grow the canvas (1024 x 64 up to 1623 x 213),
// 3: every one of 300 frames in turn, as a thumbnail view shows them.
struct TComposeCase {
  std::string Path;
  int32_t Wanted, Frames;
  bool Native, InTurn;
  std::string Pillow;  // what Pillow runs on im, timed
};
const TComposeCase& ComposeCase(int64_t Arg) {
  static std::map<int64_t, TComposeCase> cases;
  if (auto it = cases.find(Arg); it != cases.end()) return it->second;
  TComposeCase c;
  if (Arg <= 1) {
    c.Path = BenchAnimation(Arg == 0 ? "palette.gif" : "bw.gif", 2048, 2048, Arg == 0 ? 256 : 2,
                            {{0, 0, 2048, 2048, 1}, {100, 100, 64, 64, 1}});
    c.Wanted = 1, c.Frames = 2, c.Native = true, c.InTurn = false;
    c.Pillow = "im.seek(1); im.load()";
  } else if (Arg == 2) {
    std::vector<TBenchFrame> f;
    for (int32_t k = 0; k < 600; ++k) f.push_back({0, 0, 1024 + k, 64 + k / 4, 1});
    c.Path = BenchAnimation("growing.gif", 1024, 64, 256, f);
    c.Wanted = 599, c.Frames = 600, c.Native = false, c.InTurn = false;
    c.Pillow = "im.seek(599); im.convert('RGB')";
  } else {
    std::vector<TBenchFrame> f;
    for (int32_t k = 0; k < 300; ++k) f.push_back({(k * 7) % 200, (k * 3) % 150, 40, 30, k % 3});
    c.Path = BenchAnimation("inturn.gif", 240, 180, 256, f);
    c.Wanted = 299, c.Frames = 300, c.Native = false, c.InTurn = true;
    c.Pillow = "[(im.seek(k), im.convert('RGB')) for k in range(300)]";
  }
  return cases[Arg] = c;
}

// Seconds for Pillow to open the case's file and run its step, the best of a few runs; 0 without Pillow.
double PillowComposeSeconds(int64_t Arg) {
  static std::map<int64_t, double> cache;
  if (auto it = cache.find(Arg); it != cache.end()) return it->second;
  const TComposeCase& c = ComposeCase(Arg);
  const std::string out = qvbench::TempFile("pillow_compose.time");
  const std::string cmd = "/usr/bin/python3 -c \"import time\nfrom PIL import Image\nbest = 1e9\n"
                          "for i in range(3):\n t = time.perf_counter()\n im = Image.open('" + c.Path + "'); " +
                          c.Pillow + "\n best = min(best, time.perf_counter() - t)\nopen('" + out +
                          "', 'w').write(str(best))\" >/dev/null 2>&1";
  double secs = 0;
  if (std::system(cmd.c_str()) == 0) std::ifstream(out) >> secs;
  return cache[Arg] = secs;
}

void BM_ComposedFrames(benchmark::State& state) {
  QxRegisterGifCodec();
  const TComposeCase& c = ComposeCase(state.range(0));
  double total = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    TQuillotIO io;
    io.Params->NativePixelFormat = c.Native;
    io.KeepGifComposition = c.InTurn;
    for (int32_t k = c.InTurn ? 0 : c.Wanted; k <= c.Wanted; ++k) {
      io.Params->SetAllImageIndexes(k);
      io.LoadFromFile(c.Path);
      if (io.Aborting) state.SkipWithError("load failed");
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++n;
  }
  const double pillow = PillowComposeSeconds(state.range(0));
  if (pillow > 0 && n > 0) state.counters["pillow_over_ours"] = pillow / (total / double(n));
}

void BM_TiffLzwDecode(benchmark::State& state) {
  auto b = Picture();
  const auto idx = Indexes(*b);
  TMemoryStream s;
  void* enc = nullptr;
  TiffLzwEncode(idx.data(), int32_t(idx.size()), &s, enc);
  TiffLzwEncode(nullptr, 0, &s, enc);
  const auto* strip = static_cast<const uint8_t*>(s.Memory());
  for (auto _ : state) {
    void* dec = nullptr;
    for (int32_t y = 0; y < kH; ++y) benchmark::DoNotOptimize(TiffLzwDecode(strip, kW, dec, 1, s.Size()));
    TiffLzwDecode(nullptr, 0, dec, 1, 0);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH);
}

}  // namespace

BENCHMARK(BM_LzwEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzwDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadGif)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffLzwDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadNoisyGif)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LastOfManyFrames)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ComposedFrames)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
