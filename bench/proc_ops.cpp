// Flip, gray, wave and a 3x3 convolution of a 6000 x 4000 24-bit picture through the processing component,
// with and without the undo snapshot, beside ImageMagick doing the same from its own pixel cache, and beside
// one plain copy of the pixels. Ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_run.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/processing/filters.h"
#include "imaging/processing/proc.h"

namespace {

// The picture is 6000 x 4000 at three bytes a pixel: 72,000,000 bytes, the size the copy
// benchmarks move.
constexpr int32_t kW = 6000, kH = 4000;

// Builds the shared picture on the first call and keeps it for the life of the process; every Work
// copies from it.
TQxBitmap* Picture() {
  static TQxBitmap* b = [] {
    auto* p = new TQxBitmap(kW, kH, TQxPixelFormat::qx24RGB);
    uint32_t s = 7;
    for (int32_t y = 0; y < kH; ++y) {
      uint8_t* r = p->Scanline(y);
      for (int32_t x = 0; x < kW * 3; ++x) {
        // A linear congruential step seeded with 7 adds noise from bits 16 to 19 of s (0 to 15) to
        // a diagonal gradient, so each run gets the same picture; for pixel 100 of row 60 the
        // gradient is (100 + 60) / 8 = 20, so its bytes lie in 20 to 35, and sums above 255 wrap
        // in the uint8_t cast.
        s = s * 1103515245u + 12345u;
        r[x] = uint8_t((x / 3 + y) / 8 + ((s >> 16) & 15));
      }
    }
    return p;
  }();
  return b;
}

std::string Dir() { return qvbench::TempFolder(); }

// ok is -1 until the first call, then 1 or 0 for the rest of the process, so the check and the
// conversion run at most once.
bool HaveMagick() {
  static int ok = -1;
  if (ok < 0) {
    ok = std::system("convert -version >/dev/null 2>&1") == 0;
    if (ok) {
      const std::string ppm = Dir() + "/in.ppm";
      {
        std::ofstream f(ppm, std::ios::binary);
        f << "P6\n" << kW << " " << kH << "\n255\n";
        std::vector<char> row(size_t(kW) * 3);
        for (int32_t y = 0; y < kH; ++y) {
          const uint8_t* r = Picture()->Scanline(y);
          for (int32_t x = 0; x < kW; ++x) {
            row[x * 3] = char(r[x * 3 + 2]);
            row[x * 3 + 1] = char(r[x * 3 + 1]);
            row[x * 3 + 2] = char(r[x * 3]);
          }
          f.write(row.data(), std::streamsize(row.size()));
        }
      }
      // Converting to in.mpc stores the pixels in ImageMagick's pixel cache format, so each timed
      // convert reads them without decoding; the PPM is only a step on the way and is removed, and
      // a failed conversion leaves ok at 0.
      ok = std::system(("convert " + ppm + " " + Dir() + "/in.mpc").c_str()) == 0;
      std::remove(ppm.c_str());
    }
  }
  return ok == 1;
}

// A working copy per benchmark, so that the operations never change the shared picture.
struct Work {
  TQxBitmap bitmap;
  std::unique_ptr<TQuillotProc> proc;
  // Copies the shared picture, then attaches the copy to a new processing component with automatic
  // undo on or off as asked.
  explicit Work(bool Undo) {
    bitmap.AssignFrom(Picture());
    proc = std::make_unique<TQuillotProc>(nullptr);
    proc->AttachBitmap(&bitmap);
    proc->SetAutoUndo(Undo);
  }
};

// Filters each 8-bit channel with a 1-2-1 low-pass kernel whose nine weights sum to the divisor
// 16, so a flat area keeps its value: 16 x 100 / 16 = 100.
void Convolve24(TQxBitmap* B) {
  // The convolution works on 8-bit planes: split, filter each, merge.
  static const TQxFilterPreset lowPass2 = {{1, 2, 1, 2, 4, 2, 1, 2, 1}, 16};
  const int32_t w = B->Width(), h = B->Height();
  // The planes are allocated once; the timing covers splitting, filtering and merging.
  static TQxBitmap planes[3];
  // Only a plane whose size differs from the picture's is set up again, so after the first call
  // the three 24,000,000-byte planes are reused.
  for (auto& p : planes) {
    if (p.Width() == w && p.Height() == h) continue;
    p.MemoryThreshold = INT64_MAX;
    p.SetLocation(TQxLocation::qxMemory);
    p.Allocate(w, h, TQxPixelFormat::qx8g);
  }
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = B->Scanline(y);
    uint8_t* d0 = planes[0].Scanline(y);
    uint8_t* d1 = planes[1].Scanline(y);
    uint8_t* d2 = planes[2].Scanline(y);
    for (int32_t x = 0; x < w; ++x) {
      // Byte k of each pixel goes to plane k; the merge below puts them back in the same order.
      d0[x] = s[x * 3];
      d1[x] = s[x * 3 + 1];
      d2[x] = s[x * 3 + 2];
    }
  }
  for (auto& p : planes) QxConvolve3x3(&p, lowPass2, 0, 0, w, h);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* d = B->Scanline(y);
    const uint8_t* s0 = planes[0].Scanline(y);
    const uint8_t* s1 = planes[1].Scanline(y);
    const uint8_t* s2 = planes[2].Scanline(y);
    for (int32_t x = 0; x < w; ++x) {
      d[x * 3] = s0[x];
      d[x * 3 + 1] = s1[x];
      d[x * 3 + 2] = s2[x];
    }
  }
}

// The order must match kOps and kMagickArgs, which main indexes with the same i.
enum Op { kFlip, kGray, kWave, kConvolve };

// With undo on, Flip, ConvertToGray and Wave rely on the component's automatic undo; the
// convolution runs outside the component, so it saves the undo step itself before the pixels
// change.
void Step(Work& w, Op op, bool undo) {
    switch (op) {
      case kFlip:
        w.proc->Flip(1);
        break;
      case kGray:
        w.proc->ConvertToGray();
        break;
      case kWave:
        w.proc->Wave(10, 30, 0, false);
        break;
      case kConvolve:
        if (undo) w.proc->SaveUndoCaptioned("Convolve");
        Convolve24(&w.bitmap);
        break;
    }
}

// The working copy is made once, so each timed step works on the previous step's result: Flip(1)
// turns the picture back and forth, and gray and wave act on pixels already changed.
void Run(benchmark::State& state, Op op, bool undo) {
  Work w(undo);
  Step(w, op, undo);  // untimed: first touch of the scratch memory
  for (auto _ : state) {
    Step(w, op, undo);
    benchmark::ClobberMemory();
  }
}

void Magick(benchmark::State& state, const char* Args) {
  if (!HaveMagick()) {
    state.SkipWithError("ImageMagick convert is missing");
    return;
  }
  // null: discards the result, so each iteration times a process start, reading the cache and the
  // operation.
  const std::string cmd = "convert " + Dir() + "/in.mpc " + Args + " null: 2>/dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("convert failed");
}

void Copy(benchmark::State& state) {
  const size_t n = size_t(kW) * 3 * kH;
  // Both buffers are filled before the loop, so their pages are already touched and only the
  // 72,000,000-byte copy is timed.
  std::vector<uint8_t> a(n, 1), b(n, 2);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), n);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
}

// A copy into freshly allocated memory, page faults included: what any new copy of the picture costs.
void FreshCopy(benchmark::State& state) {
  const size_t n = size_t(kW) * 3 * kH;
  // The source is static and filled once, so only the destination is new in each iteration.
  static std::vector<uint8_t> src(n, 1);
  for (auto _ : state) {
    std::unique_ptr<uint8_t[]> d(new uint8_t[n]);
    std::memcpy(d.get(), src.data(), n);
    benchmark::DoNotOptimize(d.get());
    benchmark::ClobberMemory();
  }
}

// The two arrays are parallel: entry i names Op(i) and gives convert its arguments, for example
// -flip for Flip.
const char* kOps[] = {"Flip", "ConvertToGray", "Wave", "Convolve3x3"};
const char* kMagickArgs[] = {"-flip", "-colorspace Gray", "-wave 10x30", "-convolve 1,2,1,2,4,2,1,2,1"};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> times;
  // Run here is the reporter's result type, not the Run function above; runs with errors stay out
  // of the table, so main prints no ratio for them.
  void ReportRuns(const std::vector<Run>& reports) override {
    for (const Run& r : reports)
      if (!r.error_occurred) {
        // Names carry suffixes such as /real_time; the table is keyed by the part before them.
        std::string name = r.benchmark_name();
        // For example ours/Flip/real_time becomes ours/Flip, the name main looks up.
        for (const char* cut : {"/iterations", "/real_time"}) {
          const size_t at = name.find(cut);
          if (at != std::string::npos) name.resize(at);
        }
        // Adjusted real time is per iteration and in the benchmark's unit, milliseconds for all of
        // them here, so the ratios have no unit.
        times[name] = r.GetAdjustedRealTime();
      }
    ConsoleReporter::ReportRuns(reports);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Four operations, one per kOps entry, each registered three ways: ours, ours+undo and magick.
  for (int i = 0; i < 4; ++i) {
    const Op op = Op(i);
    benchmark::RegisterBenchmark((std::string("ours/") + kOps[i]).c_str(), [op](benchmark::State& s) { Run(s, op, false); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("ours+undo/") + kOps[i]).c_str(), [op](benchmark::State& s) { Run(s, op, true); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    const char* args = kMagickArgs[i];
    // Only three iterations, since each one starts a convert process on the 72 MB picture.
    benchmark::RegisterBenchmark((std::string("magick/") + kOps[i]).c_str(), [args](benchmark::State& s) { Magick(s, args); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
  }
  benchmark::RegisterBenchmark("copy/72MB", Copy)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("copy/fresh memory", FreshCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = reporter.times;
  std::printf("\nratios (higher is better for us):\n");
  for (const char* op : kOps) {
    const std::string o = std::string("ours/") + op, u = std::string("ours+undo/") + op,
                      m = std::string("magick/") + op;
    // For example 300 ms for magick and 50 ms for ours prints 6.0x.
    if (t.count(o) && t.count(m)) std::printf("  %-14s ImageMagick / ours = %.1fx\n", op, t[m] / t[o]);
    // The undo cost is ours+undo minus ours, in units of one copy: 40 ms, 25 ms and a 10 ms memcpy
    // print 1.50.
    if (t.count(o) && t.count(u) && t.count("copy/72MB") && t.count("copy/fresh memory"))
      std::printf("  %-14s undo snapshot adds %.2f memcpy of the pixels, %.2f copies into fresh memory\n", op,
                  (t[u] - t[o]) / t["copy/72MB"], (t[u] - t[o]) / t["copy/fresh memory"]);
  }
  benchmark::Shutdown();
  return 0;
}
