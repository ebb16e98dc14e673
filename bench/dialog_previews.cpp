// The open dialog's preview of a 5120 x 5760 JPEG 2000 file: the reduced resolution level it decodes for
// its pane ("fit") beside the whole picture that opening it decodes ("x_full" is the fit's time over it).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "imaging/codecs/codecs.h"
#include "imaging/codecs/jpeg2000.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/io/params.h"
#include "platform/base/streams.h"

namespace {

constexpr int32_t kW = 5120, kH = 5760;
// The full read's mean time is stored here for the fit benchmark to divide by. It is registered
// first so that it runs first; when the fit runs without it, gFull stays 0 and no x_full is given.
double gFull = 0;

// The file is encoded once, at rate 0.1, from gradients with a pattern of x XOR y, and is kept for
// the whole run.
TMemoryStream& File() {
  static TMemoryStream* S = [] {
    auto* S = new TMemoryStream;
    TQxBitmap B(kW, kH, TQxPixelFormat::qx24RGB);
    for (int32_t y = 0; y < kH; ++y) {
      auto* P = reinterpret_cast<TQxRGB*>(B.Scanline(y));
      for (int32_t x = 0; x < kW; ++x) P[x] = TQxRGB{uint8_t(x / 21), uint8_t(y / 23), uint8_t((x ^ y) & 63)};
    }
    TIOParamsVals P;
    P.J2000Rate = 0.1;
    std::atomic<bool> Abort{false};
    TQxProgressInfo Pr;
    Pr.AbortFlag = &Abort;
    WriteJpeg2000Stream(S, &B, P, Pr, QxJ2kFormatJP2);
    return S;
  }();
  return *S;
}

void Read(benchmark::State& State, bool Fit) {
  TMemoryStream& S = File();
  double Total = 0;
  int N = 0;
  for (auto _ : State) {
    TIOParamsVals P;
    // With these settings the read asks for a 233 x 217 pane rather than the whole picture.
    if (Fit) P.JpegScale = 0, P.Width = 233, P.Height = 217;
    TQxBitmap B;
    std::atomic<bool> Abort{false};
    TQxProgressInfo Pr;
    Pr.AbortFlag = &Abort;
    S.SetPosition(0);
    const auto T0 = std::chrono::steady_clock::now();
    ReadJpeg2000Stream(&S, &B, P, Pr, false);
    // Only the decode itself is timed; building the settings and rewinding the stream are left out
    // of each iteration.
    const double T = std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
    State.SetIterationTime(T);
    Total += T, ++N;
    // The width shows which resolution level the read produced.
    State.counters["width"] = B.Width();
  }
  if (!Fit) gFull = Total / N;
  else if (gFull > 0) State.counters["x_full"] = Total / N / gFull;
}

}  // namespace

BENCHMARK_CAPTURE(Read, full, false)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK_CAPTURE(Read, fit, true)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK_MAIN();
