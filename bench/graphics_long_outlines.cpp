// Anti-aliased outlines and fills of many pieces on a 1000 x 800 bitmap: a polyline of a million points
// running back and forth across it, dotted, and long figures that cross themselves everywhere (the
// whole-figure road for them is the case with the threshold raised).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/graphics/antialias.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/canvas.h"

namespace {

// N points back and forth across the bitmap, drifting down; or (Crossing) scattered over it; or (Walk)
// each a few pixels from the one before, wandering over it.
enum TShape { Across, Crossing, Walk };
std::vector<TPoint> Points(int32_t N, TShape Shape) {
  std::vector<TPoint> P;
  uint32_t R = 12345;
  int32_t X = 500, Y = 400;
  for (int32_t I = 0; I < N; ++I) {
    R = R * 1103515245u + 12345u;
    if (Shape == Crossing) P.push_back(TPoint(10 + int32_t(R >> 8) % 980, 10 + int32_t(R >> 20) % 780));
    else if (Shape == Across) P.push_back(TPoint(I % 2 ? 990 - int32_t(R >> 28) : 10 + int32_t(R >> 28), 10 + int32_t(int64_t(I) * 780 / N)));
    else {
      X = std::clamp(X + int32_t(R >> 28) % 9 - 4, 10, 990);
      Y = std::clamp(Y + int32_t(R >> 24) % 9 - 4, 10, 790);
      P.push_back(TPoint(X, Y));
    }
  }
  return P;
}

void Draw(benchmark::State& State, int32_t N, TShape Shape, int Dash, int Cap, bool Fill, bool Whole) {
  const std::vector<TPoint> P = Points(N, Shape);
  TBitmap B(1000, 800, TPixelFormat::pf24bit);
  const size_t Saved = AALongOutlinePieces();
  if (Whole) SetAALongOutlinePieces(size_t(-1));
  TAAPen Pen;
  Pen.Color = MakeARGB(255, 200, 20, 20);
  Pen.DashStyle = Dash;
  Pen.LineCap = Cap;
  TAABrush Brush;
  Brush.Color = MakeARGB(200, 20, 40, 220);
  for (auto _ : State) {
    TAAGraphics G(B.Canvas());
    G.SetSmoothingMode(AASmoothingAntiAlias);
    if (Fill) G.FillPolygon(Brush, P.data(), int(P.size()), ALTERNATE);
    else G.DrawLines(Pen, P.data(), int(P.size()));
  }
  SetAALongOutlinePieces(Saved);
}

}  // namespace

BENCHMARK_CAPTURE(Draw, polyline_1M_points_across, 1000000, Across, AADashSolid, AACapFlat, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Draw, polyline_1M_points_walk, 1000000, Walk, AADashSolid, AACapFlat, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Draw, polyline_1M_points_walk_whole, 1000000, Walk, AADashSolid, AACapFlat, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Draw, dotted_1M_points_walk, 1000000, Walk, AADashDot, AACapFlat, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Draw, crossing_20K_square_caps, 20000, Crossing, AADashSolid, AACapSquare, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Draw, crossing_20K_square_caps_whole, 20000, Crossing, AADashSolid, AACapSquare, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Draw, crossing_fill_40K_edges, 40000, Crossing, AADashSolid, AACapFlat, true, false)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
