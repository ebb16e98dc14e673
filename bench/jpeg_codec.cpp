// Decoding and encoding a 6000 x 4000 JPEG: our codec beside djpeg/cjpeg and Pillow on the same files.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "bench/bench_run.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/io/jpeg.h"
#include "imaging/io/params.h"
#include "platform/base/streams.h"

namespace {

// The picture is 6000 x 4000 at three bytes a pixel, 72,000,000 bytes; kJpeg holds the codec's own
// encoding of it and kPpm the same pixels for cjpeg and Pillow.
constexpr int kWidth = 6000, kHeight = 4000;
const std::string kJpeg = qvbench::TempFile("in.jpg");
const std::string kPpm = qvbench::TempFile("in.ppm");

// Builds the test picture on the first call and keeps it for the whole process, so Prepare and the
// encode benchmark read the same pixels.
std::unique_ptr<TQxBitmap>& Source() {
  static std::unique_ptr<TQxBitmap> b;
  if (!b) {
    b = std::make_unique<TQxBitmap>(kWidth, kHeight, TQxPixelFormat::qx24RGB);
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = b->Scanline(y);
      for (int x = 0; x < kWidth; ++x) {
        // A fixed pattern computed from x and y alone, so every run encodes identical data.
        row[3 * x] = uint8_t(x * 7 + y);
        row[3 * x + 1] = uint8_t((x ^ y) >> 2);
        row[3 * x + 2] = uint8_t(y * 255 / kHeight);
      }
    }
  }
  return b;
}

// Writes both input files once per process, before the first benchmark that needs them; later
// calls return at once.
void Prepare() {
  static bool done = false;
  if (done) return;
  done = true;
  TIOParamsVals p;
  // Quality 90 matches cjpeg -quality 90 and Pillow's quality=90 below, so the three encoders make
  // comparable files.
  p.JpegQuality = 90;
  // The abort flag stays false, so the write runs to the end.
  std::atomic<bool> aborting{false};
  TQxProgressInfo progress;
  progress.AbortFlag = &aborting;
  {
    // The braces end the stream before the PPM is written and before any benchmark opens kJpeg.
    TFileStream s(kJpeg, fmCreate);
    WriteJpegStream(&s, Source().get(), p, progress);
  }
  std::ofstream ppm(kPpm, std::ios::binary);
  // Binary P6 header (magic, width, height, maximum sample 255), then raw rows of 6000 x 3 =
  // 18,000 bytes each.
  ppm << "P6\n" << kWidth << " " << kHeight << "\n255\n";
  std::string row(size_t(kWidth) * 3, '\0');
  for (int y = 0; y < kHeight; ++y) {
    const uint8_t* r = Source()->Scanline(y);
    for (int x = 0; x < kWidth; ++x) {
      // Each pixel's three bytes go out in reverse order, so the PPM carries the bitmap's third
      // byte first.
      row[3 * x] = char(r[3 * x + 2]);
      row[3 * x + 1] = char(r[3 * x + 1]);
      row[3 * x + 2] = char(r[3 * x]);
    }
    ppm.write(row.data(), std::streamsize(row.size()));
  }
}

// True when the shell exits with status 0, with all output thrown away; TimeCommand probes with
// the full command, so this is also one untimed run of it.
bool Have(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Times a command per iteration; the process start is part of the measurement.
void TimeCommand(benchmark::State& state, const std::string& cmd) {
  Prepare();
  if (!Have(cmd)) {
    state.SkipWithError(("not available: " + cmd).c_str());
    return;
  }
  // A child process's time is not seen by the benchmark's own clocks, so each iteration measures
  // the wall time around system() and reports it as manual time.
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::system((cmd + " >/dev/null 2>&1").c_str());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}

// Pillow timed inside one interpreter, without its start.
void TimePillow(benchmark::State& state, const std::string& work) {
  Prepare();
  const std::string script = "import time; from PIL import Image\nt=time.perf_counter()\n" + work +
                             "\nprint(time.perf_counter()-t)";
  for (auto _ : state) {
    // Python prints only the seconds spent on the work, so the interpreter's start and the Pillow
    // import are left out.
    FILE* f = popen(("/usr/bin/python3 -c '" + script + "' 2>/dev/null").c_str(), "r");
    double seconds = 0;
    // No number on stdout, with stderr discarded, covers a missing python3, a missing Pillow or a
    // failing script alike; the benchmark stops at the first such iteration.
    if (!f || std::fscanf(f, "%lf", &seconds) != 1) {
      if (f) pclose(f);
      state.SkipWithError("Pillow not available");
      return;
    }
    pclose(f);
    state.SetIterationTime(seconds);
  }
}

// A fresh bitmap per decode, as a load makes: the first touch of 72 MB of pixel memory is part of it.
void BM_QuorvelDecode(benchmark::State& state) {
  Prepare();
  for (auto _ : state) {
    TQxBitmap b;
    TIOParamsVals p;
    std::atomic<bool> aborting{false};
    TQxProgressInfo progress;
    progress.AbortFlag = &aborting;
    TFileStream s(kJpeg, fmOpenRead);
    // The arguments match BM_QuorvelDecodeReused, so the two differ only in whether the bitmap is
    // new.
    benchmark::DoNotOptimize(
        ReadJpegStream(&s, nullptr, &b, p, progress, false, false, true, false, true, true, -1, false));
  }
}

// The same bitmap again: the decoding itself.
void BM_QuorvelDecodeReused(benchmark::State& state) {
  Prepare();
  // Declared outside the loop: after the first iteration its pixel memory is already allocated and
  // touched.
  TQxBitmap b;
  for (auto _ : state) {
    TIOParamsVals p;
    std::atomic<bool> aborting{false};
    TQxProgressInfo progress;
    progress.AbortFlag = &aborting;
    TFileStream s(kJpeg, fmOpenRead);
    benchmark::DoNotOptimize(
        ReadJpegStream(&s, nullptr, &b, p, progress, false, false, true, false, true, true, -1, false));
  }
}

// djpeg keeps one row at a time; to a file it hands all pixels over, as a load must.
void BM_DjpegDecode(benchmark::State& state) { TimeCommand(state, "djpeg -outfile /dev/null " + kJpeg); }
void BM_DjpegDecodeToFile(benchmark::State& state) {
  // Writing to a file makes djpeg hand over every row, as the codec must when it fills a bitmap.
  TimeCommand(state, "djpeg -outfile " + qvbench::TempFile("djpeg.ppm") + " " + kJpeg);
}

void BM_PillowDecode(benchmark::State& state) {
  // im.load() forces the decode; Image.open alone reads only the header.
  TimePillow(state, "im = Image.open(\"" + kJpeg + "\"); im.load()");
}

void BM_QuorvelEncode(benchmark::State& state) {
  Prepare();
  for (auto _ : state) {
    TIOParamsVals p;
    p.JpegQuality = 90;
    std::atomic<bool> aborting{false};
    TQxProgressInfo progress;
    progress.AbortFlag = &aborting;
    TFileStream s(qvbench::TempFile("out.jpg"), fmCreate);
    WriteJpegStream(&s, Source().get(), p, progress);
  }
}

void BM_CjpegEncode(benchmark::State& state) {
  TimeCommand(state, "cjpeg -quality 90 -outfile /dev/null " + kPpm);
}

void BM_PillowEncode(benchmark::State& state) {
  // The work sets t again after loading the PPM, so the printed seconds cover only the encode and
  // the save.
  TimePillow(state, "im = Image.open(\"" + kPpm + "\"); im.load(); t=time.perf_counter(); im.save(\"" + qvbench::TempFile("pil.jpg") + "\", quality=90)");
}

}  // namespace

BENCHMARK(BM_QuorvelDecode)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_QuorvelDecodeReused)->Unit(benchmark::kMillisecond)->Iterations(5);
// The outside tools' seconds come from SetIterationTime in TimeCommand and TimePillow, so their
// benchmarks need UseManualTime.
BENCHMARK(BM_DjpegDecode)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(BM_DjpegDecodeToFile)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(BM_PillowDecode)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(BM_QuorvelEncode)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CjpegEncode)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(BM_PillowEncode)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

BENCHMARK_MAIN();
