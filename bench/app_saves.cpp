// The saves a user of the reflection program waits for, on a 5120 x 5760 result (a 5120 x 2880 photo with
// its whole reflection below), each beside its reference measured in the same run:
// - JPEG 2000 (.jp2, lossless, as the program saves it by default) beside ImageMagick (/usr/bin/convert) and
//   libvips (`vips jp2ksave --lossless`) writing the same flattened pixels from a file each reads fastest
//   (a PPM for ImageMagick, libvips's own .v): "x_faster_peer". All three code alike: reversible 5-3 wavelet
//   and colour transform, one quality layer, layer-resolution-component-position order, 64 x 64 blocks.
//   They differ where the peers allow no choice: ImageMagick codes one tile and five wavelet levels, libvips
//   512-pixel tiles and as many levels as the picture's size gives (six here), we 512-pixel tiles and five.
// - PSD with the alpha channel kept (the layered file) beside our PNG save of the same view: "x_png".
// Our saves run in this process through the program's own save road (merging, flattening, writing); the
// peers run as processes of their own, their start-up counted. A peer that is not installed is skipped
// (`make bench` installs them).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/reflection.h"
#include "bench/bench_photo.h"
#include "bench/bench_run.h"
#include "imaging/codecs/codecs.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/io/quillot_io.h"
#include "imaging/view/view.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kW = 5120, kH = 2880;

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point A, Clock::time_point B) { return std::chrono::duration<double>(B - A).count(); }

std::map<std::string, double> gReference;  // seconds per run of each reference

// The files of this run, apart from those of another run at the same time; removed at exit.
struct TOutDir {
  std::string Dir = (fs::temp_directory_path() / ("qv_bench_saves." + std::to_string(::getpid()))).string();
  TOutDir() { fs::create_directories(Dir); }
  ~TOutDir() {
    std::error_code Ec;
    fs::remove_all(Dir, Ec);
  }
};
TOutDir& Out() {
  static TOutDir D;
  return D;
}

void FillPhoto(TQxBitmap* B) { FillBenchPhoto(B, kW, kH); }

struct Scene {
  std::unique_ptr<TQuillot> Source = std::make_unique<TQuillot>(nullptr);
  std::unique_ptr<TQuillot> View = std::make_unique<TQuillot>(nullptr);
  TReflectionSettings S;
  std::string Flat;  // the flattened result as a PPM, for the peers
  Scene() {
    QxRegisterFurtherCodecs();
    Source->SetLegacyBitmap(false);
    FillPhoto(Source->CurrentBitmap());
    Source->UpdateView();
    View->OffscreenMode = true;
    View->SetBounds(0, 0, 468, 376);
    ResetLayers(View.get());
    const int32_t Layer = AddReflectionLayer(View.get());
    BuildReflection(View.get(), Source.get(), S, Layer);
    Flat = Out().Dir + "/flat.ppm";
    SaveReflection(View.get(), Flat, S);
  }
};

Scene& TheScene() {
  static Scene S;
  return S;
}

void Peer(benchmark::State& State, const std::string& Key, const std::vector<std::string>& Prepare,
          const std::function<std::vector<std::string>()>& Command) {
  TheScene();
  if (!Prepare.empty() && !qvbench::RunChild(Prepare, qvbench::TChildOutput::Silent).Ok) {
    State.SkipWithError((Key + " is not installed").c_str());
    for (auto _ : State) {
    }
    return;
  }
  double Total = 0;
  for (auto _ : State) {
    const qvbench::TChildRun R = qvbench::RunChild(Command(), qvbench::TChildOutput::Silent);
    if (!R.Ok) {
      State.SkipWithError((Key + " failed").c_str());
      break;
    }
    Total += R.Seconds;
    State.SetIterationTime(R.Seconds);
  }
  if (State.iterations() > 0) gReference[Key] = Total / double(State.iterations());
}

void BM_Jp2ImageMagick(benchmark::State& State) {
  if (!fs::exists("/usr/bin/convert")) {
    State.SkipWithError("ImageMagick is not installed");
    for (auto _ : State) {
    }
    return;
  }
  // Quality 100 is ImageMagick's lossless JPEG 2000.
  Peer(State, "jp2.imagemagick", {}, [] {
    return std::vector<std::string>{"/usr/bin/convert", TheScene().Flat, "-quality", "100", Out().Dir + "/im.jp2"};
  });
}

void BM_Jp2Libvips(benchmark::State& State) {
  const std::string V = Out().Dir + "/flat.v";
  Peer(State, "jp2.libvips", {"vips", "copy", TheScene().Flat, V}, [V] {
    return std::vector<std::string>{"vips", "jp2ksave", V, Out().Dir + "/vips.jp2", "--lossless"};
  });
}

// Our save of FileName's type through the program's save road; Reference names the ratio's reference.
void OurSave(benchmark::State& State, const char* Ext, const std::string& Key) {
  Scene& Sc = TheScene();
  const std::string File = Out().Dir + "/ours." + Ext;
  double Total = 0;
  for (auto _ : State) {
    const auto T0 = Clock::now();
    SaveReflection(Sc.View.get(), File, Sc.S);
    Total += Seconds(T0, Clock::now());
  }
  const double PerRun = Total / double(State.iterations());
  gReference[Key] = PerRun;
  State.counters["MB_file"] = double(fs::file_size(File)) / 1e6;
}

void BM_Jp2Quorvel(benchmark::State& State) {
  OurSave(State, "jp2", "jp2.quorvel");
  double Faster = 0;
  for (const char* P : {"jp2.imagemagick", "jp2.libvips"}) {
    auto It = gReference.find(P);
    if (It != gReference.end() && (Faster == 0 || It->second < Faster)) Faster = It->second;
  }
  if (Faster > 0) State.counters["x_faster_peer"] = gReference["jp2.quorvel"] / Faster;
}

void BM_PngQuorvel(benchmark::State& State) { OurSave(State, "png", "png.quorvel"); }

void BM_PsdQuorvel(benchmark::State& State) {
  OurSave(State, "psd", "psd.quorvel");
  if (gReference["png.quorvel"] > 0) State.counters["x_png"] = gReference["psd.quorvel"] / gReference["png.quorvel"];
}

}  // namespace

BENCHMARK(BM_Jp2ImageMagick)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_Jp2Libvips)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_Jp2Quorvel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_PngQuorvel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PsdQuorvel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
