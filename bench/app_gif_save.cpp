// Saving the reflection of a 5120 x 2880 landscape (a 5120 x 5760 result, flattened onto white) as GIF, as
// the program does it, beside ImageMagick (`convert in.ppm out.gif`) and libvips (`vips copy in.v
// out.gif`) in the same run. The peers read a raw picture and write it; our time is the save alone, from
// the view's layers. Every GIF is read back and compared with the flattened picture: "mean_error" is the
// mean absolute difference per channel in levels, beside each peer's ("x_error_<peer>" is ours over theirs).
// "x_<peer>" is our time over theirs. A peer that is not installed is skipped.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/memory_policy.h"
#include "app/reflection.h"
#include "bench/bench_run.h"
#include "imaging/codecs/codecs.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/io/params.h"
#include "imaging/io/quillot_io.h"
#include "imaging/view/view.h"

namespace {

constexpr int32_t kW = 5120, kH = 2880;
// The pictures of this run; QV_BENCH_KEEP keeps them to look at.
const std::string kOutDir = qvbench::TempFolder();

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point A, Clock::time_point B) { return std::chrono::duration<double>(B - A).count(); }

// Smooth value noise in 0..1 with a few octaves: clouds, rock and grass without a repeating pattern.
double Lattice(int32_t X, int32_t Y) {
  uint32_t h = uint32_t(X) * 374761393u + uint32_t(Y) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return double((h ^ (h >> 16)) & 0xFFFF) / 65535.0;
}
double Noise(double X, double Y) {
  double sum = 0, amp = 0.5;
  for (int o = 0; o < 4; ++o) {
    const int32_t xi = int32_t(std::floor(X)), yi = int32_t(std::floor(Y));
    const double fx = X - xi, fy = Y - yi, sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const double a = Lattice(xi, yi) + (Lattice(xi + 1, yi) - Lattice(xi, yi)) * sx;
    const double b = Lattice(xi, yi + 1) + (Lattice(xi + 1, yi + 1) - Lattice(xi, yi + 1)) * sx;
    sum += amp * (a + (b - a) * sy);
    X *= 2.03, Y *= 2.03, amp *= 0.5;
  }
  return sum / 0.9375;
}

uint8_t Clamp(double V) { return uint8_t(std::lround(std::fmin(255.0, std::fmax(0.0, V)))); }

// A landscape: a blue sky paling to the horizon with clouds, dark grey mountains, a green field with
// texture, a red roof and a yellow field.
void FillLandscape(TQxBitmap* B) {
  B->Allocate(kW, kH, TQxPixelFormat::qx24RGB);
  for (int32_t y = 0; y < kH; ++y) {
    auto* P = reinterpret_cast<TQxRGB*>(B->Scanline(y));
    const double v = double(y) / kH;
    for (int32_t x = 0; x < kW; ++x) {
      const double u = double(x) / kW;
      const double ridge = 0.42 + 0.08 * Noise(u * 6, 3.5) - 0.04;
      double r, g, b;
      if (v < ridge) {
        const double t = v / ridge, c = std::fmax(0.0, Noise(u * 8, v * 16) - 0.45) * 1.6;
        r = 60 + 120 * t, g = 110 + 100 * t, b = 200 + 40 * t;
        r += (235 - r) * c, g += (238 - g) * c, b += (242 - b) * c;
      } else if (v < 0.62) {
        const double n = Noise(u * 200, v * 200);
        r = g = b = 45 + 50 * n;
        r += 4, b += 6;
      } else {
        const double n = Noise(u * 120, v * 120);
        r = 50 + 60 * n, g = 110 + 70 * n, b = 30 + 30 * n;
        if (u > 0.6 && u < 0.75 && v > 0.66 && v < 0.72) r = 190 + 30 * n, g = 40 + 20 * n, b = 35;
        if (u < 0.3 && v > 0.8) r = 220 + 25 * n, g = 190 + 30 * n, b = 40 + 20 * n;
      }
      // The grain of a camera's sensor.
      const double grain = (Lattice(x, y + 7919) - 0.5) * 10;
      P[x] = TQxRGB{Clamp(b + grain), Clamp(g + grain), Clamp(r + grain)};
    }
  }
}

struct TJob {
  std::unique_ptr<TQuillot> Source = std::make_unique<TQuillot>(nullptr);
  std::unique_ptr<TQuillot> View = std::make_unique<TQuillot>(nullptr);
  TReflectionSettings S;
  std::string Flat, Ppm, Vips;  // the flattened result: our reference and the peers' inputs
};

TJob& Job() {
  static TJob* J = [] {
    QxRegisterFurtherCodecs();
    auto* J = new TJob;
    FillLandscape(J->Source->CurrentBitmap());
    J->Source->UpdateView();
    J->View->GetProc()->SetAutoUndo(false);
    ResetLayers(J->View.get());
    const int32_t L = AddReflectionLayer(J->View.get());
    BuildReflection(J->View.get(), J->Source.get(), J->S, L);
    J->Flat = kOutDir + "/flat.bmp";
    J->Ppm = kOutDir + "/flat.ppm";
    J->Vips = kOutDir + "/flat.v";
    SaveReflections(J->View.get(), {J->Flat, J->Ppm}, J->S);
    if (std::system(("vips copy " + J->Ppm + " " + J->Vips + " >/dev/null 2>&1").c_str()) != 0) J->Vips.clear();
    return J;
  }();
  return *J;
}

// Mean absolute difference per channel of a GIF, composed onto white where it is transparent, from the
// flattened picture.
double MeanError(const std::string& Gif) {
  TQuillot A(nullptr), B(nullptr);
  A.GetIO()->LoadFromFile(Job().Flat);
  B.GetIO()->LoadFromFile(Gif);
  TQxBitmap *F = A.CurrentBitmap(), *G = B.CurrentBitmap();
  if (G->Width() != F->Width() || G->Height() != F->Height()) return -1;
  TQxBitmap* Alpha = G->HasAlphaChannel() ? G->GetAlphaChannel() : nullptr;
  std::unique_ptr<TQxBitmap> C;
  if (G->PixelFormat() != TQxPixelFormat::qx24RGB) {
    C = std::make_unique<TQxBitmap>(G->Width(), G->Height(), TQxPixelFormat::qx24RGB);
    C->ConvertFrom(G);
    G = C.get();
  }
  double Sum = 0;
  for (int32_t y = 0; y < F->Height(); ++y) {
    const uint8_t *f = F->Scanline(y), *g = G->Scanline(y), *a = Alpha ? Alpha->Scanline(y) : nullptr;
    for (int32_t x = 0; x < F->Width() * 3; ++x) {
      const int v = a && a[x / 3] == 0 ? 255 : g[x];
      Sum += std::abs(v - int(f[x]));
    }
  }
  return Sum / (3.0 * F->Width() * F->Height());
}

std::map<std::string, double> gSeconds, gError;

bool OnPath(const char* Tool) { return std::system((std::string("command -v ") + Tool + " >/dev/null 2>&1").c_str()) == 0; }

void Peer(benchmark::State& State, const std::string& Name, const std::vector<std::string>& Cmd) {
  const std::string Out = Cmd.back();
  double Total = 0;
  int N = 0;
  for (auto _ : State) {
    const qvbench::TChildRun R = qvbench::RunChild(Cmd);
    const double T = R.Seconds;
    if (!R.Ok) {
      State.SkipWithError((Name + " failed").c_str());
      return;
    }
    State.SetIterationTime(T);
    Total += T, ++N;
  }
  gSeconds[Name] = Total / N;
  gError[Name] = MeanError(Out);
  State.counters["mean_error"] = gError[Name];
}

void BM_GifImageMagick(benchmark::State& State) {
  if (!OnPath("convert")) return State.SkipWithError("ImageMagick is not installed");
  Peer(State, "imagemagick", {"convert", Job().Ppm, kOutDir + "/im.gif"});
}

void BM_GifLibvips(benchmark::State& State) {
  if (!OnPath("vips") || Job().Vips.empty()) return State.SkipWithError("libvips's tools are not installed");
  Peer(State, "libvips", {"vips", "copy", Job().Vips, kOutDir + "/vips.gif"});
}

void BM_GifQuorvel(benchmark::State& State) {
  TJob& J = Job();
  const std::string Out = kOutDir + "/qv.gif";
  double Total = 0;
  int N = 0;
  for (auto _ : State) {
    const auto T0 = Clock::now();
    SaveReflection(J.View.get(), Out, J.S);
    const double T = Seconds(T0, Clock::now());
    State.SetIterationTime(T);
    Total += T, ++N;
  }
  const double Mine = Total / N, Err = MeanError(Out);
  State.counters["mean_error"] = Err;
  double Fastest = 0;
  for (const char* P : {"imagemagick", "libvips"}) {
    if (!gSeconds.count(P)) continue;
    State.counters[std::string("x_") + P] = Mine / gSeconds[P];
    if (gError[P] > 0) State.counters[std::string("x_error_") + P] = Err / gError[P];
    if (Fastest == 0 || gSeconds[P] < Fastest) Fastest = gSeconds[P];
  }
  if (Fastest > 0) State.counters["x_fastest_peer"] = Mine / Fastest;
}

}  // namespace

BENCHMARK(BM_GifImageMagick)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_GifLibvips)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_GifQuorvel)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

int main(int argc, char** argv) {
  KeepFreedBlocksForReuse();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
