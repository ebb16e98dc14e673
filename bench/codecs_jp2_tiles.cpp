// A blank 4096 x 4096 RGB JPEG 2000 page cut by opj_compress into 128-, 64- and 32-pixel tiles, read whole by
// our decoder and by opj_decompress in the same run, each with its peak memory ("peak_MB"; ours is taken in a
// child of its own that reads the file once). "x_opj" is our time over opj_decompress's for the same file.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_run.h"
#include "imaging/codecs/jpeg2000.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/io/params.h"
#include "platform/base/streams.h"

namespace {

std::map<int64_t, double> gOpj;

// The page at the given tile size, made once; empty when opj_compress is missing.
std::string Page(int64_t Tile) {
  const std::string out = qvbench::TempFile("tiles" + std::to_string(Tile) + ".j2k");
  if (std::ifstream(out).good()) return out;
  const std::string ppm = qvbench::TempFile("white.ppm");
  if (!std::ifstream(ppm).good()) {
    std::ofstream f(ppm, std::ios::binary);
    f << "P6\n4096 4096\n255\n" << std::string(size_t(4096) * 4096 * 3, char(255));
  }
  const std::string t = std::to_string(Tile) + "," + std::to_string(Tile);
  if (!qvbench::RunChild({"opj_compress", "-i", ppm, "-o", out, "-t", t}, qvbench::TChildOutput::Silent).Ok) return {};
  return out;
}

bool ReadOnce(TMemoryStream& S) {
  TIOParamsVals P;
  TQxBitmap B;
  std::atomic<bool> Abort{false};
  TQxProgressInfo Pr;
  Pr.AbortFlag = &Abort;
  S.SetPosition(0);
  ReadJpeg2000Stream(&S, &B, P, Pr, false);
  return !Abort && B.Width() == 4096;
}

void BM_Opj(benchmark::State& State) {
  const std::string file = Page(State.range(0));
  double peak = 0, total = 0;
  int n = 0;
  for (auto _ : State) {
    const qvbench::TChildRun r =
        qvbench::RunChild({"opj_decompress", "-i", file, "-o", qvbench::TempFile("opj.ppm")}, qvbench::TChildOutput::Silent);
    if (file.empty() || !r.Ok) {
      State.SkipWithError("OpenJPEG tools not available");
      return;
    }
    State.SetIterationTime(r.Seconds);
    peak = std::max(peak, r.PeakBytes), total += r.Seconds, ++n;
  }
  gOpj[State.range(0)] = total / n;
  State.counters["peak_MB"] = peak / (1 << 20);
}

void BM_Ours(benchmark::State& State) {
  const std::string file = Page(State.range(0));
  if (file.empty()) {
    State.SkipWithError("opj_compress not available");
    return;
  }
  TMemoryStream S;
  S.LoadFromFile(file);
  double total = 0;
  int n = 0;
  for (auto _ : State) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = ReadOnce(S);
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    State.SetIterationTime(t);
    total += t, ++n;
    if (!ok) {
      State.SkipWithError("read failed");
      return;
    }
  }
  if (gOpj.count(State.range(0))) State.counters["x_opj"] = total / n / gOpj[State.range(0)];
  const qvbench::TChildRun r = qvbench::RunChild({"/proc/self/exe", "--read-once", file});
  if (r.Ok) State.counters["peak_MB"] = r.PeakBytes / (1 << 20);
}

}  // namespace

BENCHMARK(BM_Opj)->Arg(128)->Arg(64)->Arg(32)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_Ours)->Arg(128)->Arg(64)->Arg(32)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

int main(int argc, char** argv) {
  // The child that measures our peak: a fresh process that reads the file once.
  if (argc == 3 && std::string(argv[1]) == "--read-once") {
    TMemoryStream S;
    S.LoadFromFile(argv[2]);
    return ReadOnce(S) ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
