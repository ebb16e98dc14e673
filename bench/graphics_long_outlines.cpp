// Anti-aliased outlines and fills of many pieces on a 1000 x 800 bitmap: a polyline of a million points
// running back and forth across it, dotted, and long figures that cross themselves everywhere (the
// whole-figure road for them is the case with the threshold raised). Then a random walk inside a 280 x 180
// box on a 300 x 200 bitmap, every pixel crossed many times, as a million-point objects file paints it;
// beside it, at a tenth of the points, the same walk drawn whole and a strip of rows at a time (each
// strip taking the whole outline), the roads it is measured against. Last, dotted polylines whose lines
// reach far past a 300 x 200 bitmap, beside cairo's whole stroke of the same figure.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/graphics/antialias.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/draw_work.h"

namespace {

// N points back and forth across the bitmap, drifting down; or (Crossing) scattered over it; or (Walk)
// each a few pixels from the one before, wandering over it.
enum TShape { Across, Crossing, Walk, WalkInBox };
std::vector<TPoint> Points(int32_t N, TShape Shape) {
  std::vector<TPoint> P;
  uint32_t R = 12345;
  int32_t X = Shape == WalkInBox ? 150 : 500, Y = Shape == WalkInBox ? 100 : 400;
  for (int32_t I = 0; I < N; ++I) {
    R = R * 1103515245u + 12345u;
    if (Shape == Crossing) P.push_back(TPoint(10 + int32_t(R >> 8) % 980, 10 + int32_t(R >> 20) % 780));
    else if (Shape == Across) P.push_back(TPoint(I % 2 ? 990 - int32_t(R >> 28) : 10 + int32_t(R >> 28), 10 + int32_t(int64_t(I) * 780 / N)));
    else if (Shape == WalkInBox) {
      X = std::clamp(X + int32_t(R >> 28) % 9 - 4, 10, 290);
      Y = std::clamp(Y + int32_t(R >> 24) % 9 - 4, 10, 190);
      P.push_back(TPoint(X, Y));
    } else {
      X = std::clamp(X + int32_t(R >> 28) % 9 - 4, 10, 990);
      Y = std::clamp(Y + int32_t(R >> 24) % 9 - 4, 10, 790);
      P.push_back(TPoint(X, Y));
    }
  }
  return P;
}

// Roads for a long outline: in runs of pieces (the default), a strip of rows at a time, or whole.
enum TRoad { Runs, Strips, Whole };

void DrawOn(benchmark::State& State, int32_t N, TShape Shape, int Dash, int Cap, bool Fill, TRoad Road, float Width) {
  const std::vector<TPoint> P = Points(N, Shape);
  TBitmap B(Shape == WalkInBox ? 300 : 1000, Shape == WalkInBox ? 200 : 800, TPixelFormat::pf24bit);
  const size_t Saved = AALongOutlinePieces(), SavedRun = AALongOutlineRun();
  if (Road == Whole) SetAALongOutlinePieces(size_t(-1));
  if (Road == Strips) SetAALongOutlineRun(size_t(-1));
  TAAPen Pen;
  Pen.Color = MakeARGB(255, 200, 20, 20);
  Pen.Width = Width;
  Pen.DashStyle = Dash;
  Pen.LineCap = Cap;
  if (Shape == WalkInBox) Pen.LineJoin = AAJoinRound;  // as the objects' polylines are drawn
  TAABrush Brush;
  Brush.Color = MakeARGB(200, 20, 40, 220);
  for (auto _ : State) {
    TAAGraphics G(B.Canvas());
    G.SetSmoothingMode(AASmoothingAntiAlias);
    if (Fill) G.FillPolygon(Brush, P.data(), int(P.size()), ALTERNATE);
    else G.DrawLines(Pen, P.data(), int(P.size()));
  }
  SetAALongOutlinePieces(Saved);
  SetAALongOutlineRun(SavedRun);
}

void Draw(benchmark::State& State, int32_t N, TShape Shape, int Dash, int Cap, bool Fill, bool Whole) {
  DrawOn(State, N, Shape, Dash, Cap, Fill, Whole ? TRoad::Whole : Runs, 1);
}

// A hundred thousand trips back and forth through an 80 x 60 bitmap, each turning at one of three points
// at either end, 3,000 pixels out: a solid pen, and a dashed one with a quarter circle at every far turn.
void Trips(benchmark::State& State, int Dash, bool Curved) {
  TBitmap B(80, 60, TPixelFormat::pf24bit);
  TAAPen Pen;
  Pen.Color = MakeARGB(150, 200, 20, 20);
  Pen.Width = 3;
  Pen.DashStyle = Dash;
  std::vector<TPoint> P;
  for (int32_t I = 0; I < 100000; ++I) P.insert(P.end(), {TPoint(-2960 - I % 3, -2181), TPoint(3140, 2315 + I / 3 % 3)});
  TAAPath Path;
  for (size_t I = 0; I + 1 < P.size(); I += 2) {
    Path.AddLine(P[I].X, P[I].Y, P[I + 1].X, P[I + 1].Y);
    Path.AddArc(P[I + 1].X - 10, P[I + 1].Y - 10, 20, 20, 0, 90);
  }
  for (auto _ : State) {
    TAAGraphics G(B.Canvas());
    G.SetSmoothingMode(AASmoothingAntiAlias);
    if (Curved) G.DrawPath(Pen, Path);
    else G.DrawLines(Pen, P.data(), int(P.size()));
  }
}

// Ten thousand dashed straight trips through an 80 x 60 bitmap, every one turning at a far point of its own,
// so that no two lines near the picture are alike; beside it the same figure stroked whole by cairo onto a
// surface of the bitmap's size, the road it is measured against.
std::vector<TPoint> SpreadTrips() {
  std::vector<TPoint> P;
  for (int32_t I = 0; I < 10000; ++I) P.insert(P.end(), {TPoint(40 - 3000 - I % 1000, 30 - 2211), TPoint(40 + 3100, 30 + 2285 + I / 7 % 1000)});
  return P;
}
void DashedSpreadTrips(benchmark::State& State, int Dash, float Width) {
  const std::vector<TPoint> P = SpreadTrips();
  TBitmap B(80, 60, TPixelFormat::pf24bit);
  TAAPen Pen;
  Pen.Color = MakeARGB(150, 200, 20, 20);
  Pen.Width = Width;
  Pen.DashStyle = Dash;
  for (auto _ : State) {
    TAAGraphics G(B.Canvas());
    G.SetSmoothingMode(AASmoothingAntiAlias);
    G.DrawLines(Pen, P.data(), int(P.size()));
  }
}
void DashedSpreadTripsCairoWhole(benchmark::State& State, int Dash, float Width) {
  const std::vector<TPoint> P = SpreadTrips();
  std::vector<double> Pattern = Dash == AADashDashDot ? std::vector<double>{3, 1, 1, 1} : std::vector<double>{3, 1};
  for (double& V : Pattern) V *= Width;
  cairo_surface_t* S = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 80, 60);
  for (auto _ : State) {
    cairo_t* Cr = cairo_create(S);
    cairo_translate(Cr, 0.5, 0.5);
    cairo_move_to(Cr, P[0].X, P[0].Y);
    for (const TPoint& Q : P) cairo_line_to(Cr, Q.X, Q.Y);
    cairo_set_line_width(Cr, Width);
    cairo_set_tolerance(Cr, 0.1);
    cairo_set_dash(Cr, Pattern.data(), int(Pattern.size()), 0);
    cairo_set_source_rgba(Cr, 200 / 255.0, 20 / 255.0, 20 / 255.0, 150 / 255.0);
    cairo_stroke(Cr);
    cairo_destroy(Cr);
  }
  cairo_surface_destroy(S);
}

// A closed dashed outline running over one segment of an 80 x 60 bitmap again and again, with a corner at its
// start, as a closed polyline of an objects file draws it; beside it, at a quarter of the points, the same figure
// stroked whole by cairo, the road it is measured against (its time grows far faster than the points).
std::vector<TPoint> ClosedRetrace(int32_t N) {
  std::vector<TPoint> P{TPoint(10, 30)};
  for (int32_t I = 0; I + 2 < N; ++I) P.push_back(I % 2 ? TPoint(50, 5) : TPoint(10, 5));
  P.push_back(TPoint(50, 30));
  return P;
}
// The layer's smoothed stroke of a dashed figure on an 80 x 60 bitmap, round joins.
void StrokeWithLayer(benchmark::State& State, const std::vector<TPoint>& P, bool Closed, float Width, int Cap, uint8_t Alpha) {
  TBitmap B(80, 60, TPixelFormat::pf24bit);
  TAAPen Pen;
  Pen.Color = MakeARGB(Alpha, 200, 20, 20);
  Pen.Width = Width;
  Pen.DashStyle = AADashDash;
  Pen.LineCap = Cap;
  Pen.LineJoin = AAJoinRound;
  for (auto _ : State) {
    TAAGraphics G(B.Canvas());
    G.SetSmoothingMode(AASmoothingAntiAlias);
    if (Closed) G.DrawPolygon(Pen, P.data(), int(P.size()));
    else G.DrawLines(Pen, P.data(), int(P.size()));
  }
}
void ClosedDashedRetrace(benchmark::State& State, int32_t N, int Cap) { StrokeWithLayer(State, ClosedRetrace(N), true, 2, Cap, 255); }
// cairo's own stroke of a whole dashed figure on an 80 x 60 surface: the road the layer is measured against.
void StrokeWholeWithCairo(benchmark::State& State, const std::vector<TPoint>& P, bool Closed, double Width,
                          const double (&Pattern)[2], int Cap, double Alpha) {
  cairo_surface_t* S = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 80, 60);
  for (auto _ : State) {
    cairo_t* Cr = cairo_create(S);
    cairo_translate(Cr, 0.5, 0.5);
    cairo_move_to(Cr, P[0].X, P[0].Y);
    for (const TPoint& Q : P) cairo_line_to(Cr, Q.X, Q.Y);
    if (Closed) cairo_close_path(Cr);
    cairo_set_line_width(Cr, Width);
    cairo_set_tolerance(Cr, 0.1);
    cairo_set_line_cap(Cr, Cap == AACapRound ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(Cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_dash(Cr, Pattern, 2, 0);
    cairo_set_source_rgba(Cr, 200 / 255.0, 20 / 255.0, 20 / 255.0, Alpha);
    cairo_stroke(Cr);
    cairo_destroy(Cr);
  }
  cairo_surface_destroy(S);
}
void ClosedDashedRetraceCairoWhole(benchmark::State& State, int32_t N, int Cap) {
  StrokeWholeWithCairo(State, ClosedRetrace(N), true, 2, {6, 2}, Cap, 1);
}

// A closed dashed outline of a million points running over one line again and again, from inside an 80 x 60
// bitmap to 3,000 pixels beyond it, as a long polygon of an objects file draws it: it is cut down to what
// shows, so its cost is the handling of its million pieces (the stretches the cut holds at once are counted).
// Beside it the short closed retrace above drawn whole by cairo, and this one at 20,000 points both ways.
std::vector<TPoint> FarRetrace(int32_t N) {
  std::vector<TPoint> P{TPoint(10, 30)};
  for (int32_t I = 0; I + 1 < N; ++I) P.push_back(I % 2 ? TPoint(10, 30) : TPoint(3000, 40));
  return P;
}
void RetracedFarSegment(benchmark::State& State, int32_t N) {
  const std::vector<TPoint> P = FarRetrace(N);
  TBitmap B(80, 60, TPixelFormat::pf24bit);
  TAAPen Pen;
  Pen.Color = MakeARGB(255, 200, 20, 20);
  Pen.Width = 2;
  Pen.DashStyle = AADashDash;
  for (auto _ : State) {
    TAAGraphics G(B.Canvas());
    G.SetSmoothingMode(AASmoothingAntiAlias);
    QvDrawWork() = {};
    G.DrawPolygon(Pen, P.data(), int(P.size()));
  }
  State.counters["stretches_held"] = double(QvDrawWork().StretchesHeld);
}
void RetracedFarSegmentCairoWhole(benchmark::State& State, int32_t N) {
  const std::vector<TPoint> P = FarRetrace(N);
  const double Pattern[] = {6, 2};
  cairo_surface_t* S = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 80, 60);
  for (auto _ : State) {
    cairo_t* Cr = cairo_create(S);
    cairo_translate(Cr, 0.5, 0.5);
    cairo_move_to(Cr, P[0].X, P[0].Y);
    for (const TPoint& Q : P) cairo_line_to(Cr, Q.X, Q.Y);
    cairo_close_path(Cr);
    cairo_set_line_width(Cr, 2);
    cairo_set_tolerance(Cr, 0.1);
    cairo_set_dash(Cr, Pattern, 2, 0);
    cairo_set_source_rgb(Cr, 200 / 255.0, 20 / 255.0, 20 / 255.0);
    cairo_stroke(Cr);
    cairo_destroy(Cr);
  }
  cairo_surface_destroy(S);
}

// An open dashed polyline running back and forth over one slanted segment inside an 80 x 60 bitmap, its length
// no whole number of dash periods (so no trip repeats another's dashes exactly), as an objects file repeating a
// pair of points draws it: what it covers is one segment's pixels. Beside it, at 5,000 trips, cairo's own
// stroke of the whole figure.
std::vector<TPoint> SlantRetrace(int32_t N) {
  std::vector<TPoint> P;
  for (int32_t I = 0; I < N; ++I) P.push_back(I % 2 ? TPoint(71, 43) : TPoint(9, 7));
  return P;
}
void RetracedDashedSegment(benchmark::State& State, int32_t N, int Cap) { StrokeWithLayer(State, SlantRetrace(N), false, 1, Cap, 150); }
void RetracedDashedSegmentCairoWhole(benchmark::State& State, int32_t N) {
  StrokeWholeWithCairo(State, SlantRetrace(N), false, 1, {3, 1}, AACapFlat, 150 / 255.0);
}

// The slant above retraced in runs of 64 trips, each run followed by a jog of one pixel out and back (4,092
// pieces, under the count at which every run folds): no run is long, but together they retrace 284,000
// pixels of one line, and they fold together. Beside it cairo's own stroke of the same figure.
std::vector<TPoint> JoggedSlantRetrace() {
  std::vector<TPoint> P{TPoint(9, 7)};
  while (P.size() + 64 + 2 <= 4093) {
    const TPoint End = P.back(), Other = End.X == 9 ? TPoint(71, 43) : TPoint(9, 7);
    for (int32_t I = 0; I < 64; ++I) P.push_back(I % 2 ? End : Other);
    const TPoint Now = P.back();
    P.push_back(TPoint(Now.X + 1, Now.Y)), P.push_back(Now);
  }
  return P;
}
void JoggedRetrace(benchmark::State& State, int Cap) { StrokeWithLayer(State, JoggedSlantRetrace(), false, 1, Cap, 150); }
void JoggedRetraceCairoWhole(benchmark::State& State) {
  StrokeWholeWithCairo(State, JoggedSlantRetrace(), false, 1, {3, 1}, AACapFlat, 150 / 255.0);
}

// Exact trips between (2,5988) and (2,2) through a 40 x 30 bitmap, as an objects file of a few hundred bytes
// states four million points: solid, dotted, and dotted with a pen wider than the picture many times over (a
// pattern longer than hundreds of trips). Beside it, at 20,000 points, cairo's own stroke of the whole dotted
// figure.
std::vector<TPoint> FarTrips(int32_t N) {
  std::vector<TPoint> P(size_t(N), TPoint(2, 2));
  for (int32_t I = 0; I < N; I += 2) P[size_t(I)] = TPoint(2, 5988);
  return P;
}
void ExactFarTrips(benchmark::State& State, int32_t N, int Dash, float Width) {
  const std::vector<TPoint> P = FarTrips(N);
  TBitmap B(40, 30, TPixelFormat::pf24bit);
  TAAPen Pen;
  Pen.Color = MakeARGB(255, 200, 20, 20);
  Pen.Width = Width;
  Pen.DashStyle = Dash;
  for (auto _ : State) {
    TAAGraphics G(B.Canvas());
    G.SetSmoothingMode(AASmoothingAntiAlias);
    QvDrawWork() = {};
    G.DrawLines(Pen, P.data(), int(P.size()));
  }
  State.counters["pieces_kept"] = double(QvDrawWork().PiecesKept);
  State.counters["piece_room"] = double(QvDrawWork().PieceRoom);
}
void ExactFarTripsCairoWhole(benchmark::State& State, int32_t N) {
  const std::vector<TPoint> P = FarTrips(N);
  const double Pattern[] = {1, 1};
  cairo_surface_t* S = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 40, 30);
  for (auto _ : State) {
    cairo_t* Cr = cairo_create(S);
    cairo_translate(Cr, 0.5, 0.5);
    cairo_move_to(Cr, P[0].X, P[0].Y);
    for (const TPoint& Q : P) cairo_line_to(Cr, Q.X, Q.Y);
    cairo_set_line_width(Cr, 1);
    cairo_set_tolerance(Cr, 0.1);
    cairo_set_dash(Cr, Pattern, 2, 0);
    cairo_set_source_rgb(Cr, 200 / 255.0, 20 / 255.0, 20 / 255.0);
    cairo_stroke(Cr);
    cairo_destroy(Cr);
  }
  cairo_surface_destroy(S);
}

// The slant above closed, with a lead from (20, 52) to its start, as a closed polyline repeating a pair of
// points draws it: its trips fold as an open figure's do (square caps where it ends in a dash stay cairo's
// whole stroke). Beside it cairo's own stroke of the whole figure at 4,098 points.
std::vector<TPoint> ClosedSlantRetrace(int32_t N) {
  std::vector<TPoint> P{TPoint(20, 52)};
  for (int32_t I = 0; I + 1 < N; ++I) P.push_back(I % 2 ? TPoint(71, 43) : TPoint(9, 7));
  return P;
}
void ClosedRetracedSlant(benchmark::State& State, int32_t N, int Cap) { StrokeWithLayer(State, ClosedSlantRetrace(N), true, 1, Cap, 150); }
void ClosedRetracedSlantCairoWhole(benchmark::State& State, int32_t N) {
  StrokeWholeWithCairo(State, ClosedSlantRetrace(N), true, 1, {3, 1}, AACapFlat, 150 / 255.0);
}

// A dotted polyline on a 300 x 200 bitmap whose lines reach far past it: its points scattered over the picture
// and 1,000 pixels round it, or by turns in the picture and 30,000 pixels above it. Beside it, at smaller
// counts, the same figure stroked whole by cairo onto a surface of the bitmap's size.
std::vector<TPoint> FarDotted(int32_t N, bool Zigzag) {
  std::vector<TPoint> P;
  uint32_t S = 777;
  auto Rnd = [&](int32_t Lo, int32_t Hi) {
    S = S * 1103515245u + 12345u;
    return Lo + int32_t((S >> 8) % uint32_t(Hi - Lo + 1));
  };
  for (int32_t I = 0; I < N; ++I) {
    if (!Zigzag) P.push_back(TPoint(Rnd(-1000, 1300), Rnd(-1000, 1200)));
    else P.push_back(I % 2 ? TPoint(Rnd(-30000, 30300), -30000) : TPoint(Rnd(0, 300), Rnd(0, 200)));
  }
  return P;
}
void FarDottedLines(benchmark::State& State, int32_t N, bool Zigzag) {
  const std::vector<TPoint> P = FarDotted(N, Zigzag);
  TBitmap B(300, 200, TPixelFormat::pf24bit);
  TAAPen Pen;
  Pen.Color = MakeARGB(255, 200, 20, 20);
  Pen.DashStyle = AADashDot;
  Pen.LineJoin = AAJoinRound;
  for (auto _ : State) {
    TAAGraphics G(B.Canvas());
    G.SetSmoothingMode(AASmoothingAntiAlias);
    G.DrawLines(Pen, P.data(), int(P.size()));
  }
}
void FarDottedLinesCairoWhole(benchmark::State& State, int32_t N, bool Zigzag) {
  const std::vector<TPoint> P = FarDotted(N, Zigzag);
  const double Pattern[] = {1, 1};
  cairo_surface_t* S = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 300, 200);
  for (auto _ : State) {
    cairo_t* Cr = cairo_create(S);
    cairo_translate(Cr, 0.5, 0.5);
    cairo_move_to(Cr, P[0].X, P[0].Y);
    for (const TPoint& Q : P) cairo_line_to(Cr, Q.X, Q.Y);
    cairo_set_line_width(Cr, 1);
    cairo_set_line_join(Cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_tolerance(Cr, 0.1);
    cairo_set_dash(Cr, Pattern, 2, 0);
    cairo_set_source_rgb(Cr, 200 / 255.0, 20 / 255.0, 20 / 255.0);
    cairo_stroke(Cr);
    cairo_destroy(Cr);
  }
  cairo_surface_destroy(S);
}

}  // namespace

// A 40 x 40 picture and 2,000,000 points run up and down a line 30 pixels past its right edge: after one point
// inside it; after a small figure inside; with a round pen 20 wide, 40 pixels past; filled with one vertex
// inside. Each draws only the few lines that come into the picture.
enum TPast { OnePointInside, SmallFigureFirst, WideRoundPen, FilledOneInside, WideMitrePen, WideSolidMitrePen };
void UpAndDownPastTheEdge(benchmark::State& State, TPast Kind) {
  constexpr int32_t N = 2000000, Side = 40;
  const bool Wide = Kind == WideRoundPen || Kind == WideMitrePen || Kind == WideSolidMitrePen;
  const int32_t X = Wide ? Side + 40 : Side + 30;
  std::vector<TPoint> P;
  if (Kind != SmallFigureFirst) P.push_back(TPoint(20, 20));
  for (int32_t I = 0; I < N; ++I) P.push_back(TPoint(X, I % 2 ? Side + 20 : -20));
  TAAPath Path;
  if (Kind == SmallFigureFirst) {
    Path.AddLine(10, 10, 20, 12);
    Path.AddLine(20, 12, 14, 25);
    Path.CloseFigure();
    for (size_t I = 1; I < P.size(); ++I) Path.AddLine(P[I - 1].X, P[I - 1].Y, P[I].X, P[I].Y);
  }
  TBitmap B(Side, Side, TPixelFormat::pf24bit);
  TAAPen Pen;
  Pen.Color = MakeARGB(255, 200, 20, 20);
  Pen.DashStyle = AADashDash;
  if (Kind == WideRoundPen) Pen.Width = 20, Pen.LineCap = AACapRound, Pen.LineJoin = AAJoinRound;
  if (Kind == WideMitrePen || Kind == WideSolidMitrePen) Pen.Width = 20;
  if (Kind == WideSolidMitrePen) Pen.DashStyle = AADashSolid;
  TAABrush Brush;
  Brush.Color = MakeARGB(200, 20, 90, 200);
  for (auto _ : State) {
    TAAGraphics G(B.Canvas());
    G.SetSmoothingMode(AASmoothingAntiAlias);
    QvDrawWork() = {};
    if (Kind == SmallFigureFirst) G.DrawPath(Pen, Path);
    else if (Kind == FilledOneInside) G.FillPolygon(Brush, P.data(), int(P.size()), WINDING);
    else G.DrawLines(Pen, P.data(), int(P.size()));
  }
  State.counters["pieces_kept"] = double(QvDrawWork().PiecesKept);
  State.counters["piece_room"] = double(QvDrawWork().PieceRoom);
}

// One line retraced by a path of one AddLine per trip, each starting where the last ended (a line of no
// length cairo leaves out): held as counted trips, as the polyline road holds them. Beside it cairo's own
// stroke of the same calls at 1,000 trips.
void PathTrips(benchmark::State& State, int32_t N, int Dash) {
  TAAPath Path;
  for (int32_t I = 0; I < N; ++I) {
    if (I % 2) Path.AddLine(70, 50, 5, 5);
    else Path.AddLine(5, 5, 70, 50);
  }
  TBitmap B(80, 60, TPixelFormat::pf24bit);
  TAAPen Pen;
  Pen.Color = MakeARGB(255, 200, 20, 20);
  Pen.DashStyle = Dash;
  Pen.LineJoin = AAJoinRound;
  for (auto _ : State) {
    TAAGraphics G(B.Canvas());
    G.SetSmoothingMode(AASmoothingAntiAlias);
    QvDrawWork() = {};
    G.DrawPath(Pen, Path);
  }
  State.counters["pieces_kept"] = double(QvDrawWork().PiecesKept);
  State.counters["piece_room"] = double(QvDrawWork().PieceRoom);
}
void PathTripsCairoWhole(benchmark::State& State, int32_t N) {
  const double Pattern[] = {1, 1};
  cairo_surface_t* S = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 80, 60);
  for (auto _ : State) {
    cairo_t* Cr = cairo_create(S);
    cairo_translate(Cr, 0.5, 0.5);
    cairo_move_to(Cr, 5, 5);
    for (int32_t I = 0; I < N; ++I) {
      const double X1 = I % 2 ? 70 : 5, Y1 = I % 2 ? 50 : 5;
      cairo_line_to(Cr, X1, Y1);
      cairo_line_to(Cr, 75 - X1, 55 - Y1);
    }
    cairo_set_line_width(Cr, 1);
    cairo_set_tolerance(Cr, 0.1);
    cairo_set_line_join(Cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_dash(Cr, Pattern, 2, 0);
    cairo_set_source_rgb(Cr, 200 / 255.0, 20 / 255.0, 20 / 255.0);
    cairo_stroke(Cr);
    cairo_destroy(Cr);
  }
  cairo_surface_destroy(S);
}

BENCHMARK_CAPTURE(UpAndDownPastTheEdge, dashed_2M_past_edge_one_point_inside, OnePointInside)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(UpAndDownPastTheEdge, dashed_2M_past_edge_small_figure_first, SmallFigureFirst)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(UpAndDownPastTheEdge, round_pen_20_wide_2M_40_past_edge, WideRoundPen)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(UpAndDownPastTheEdge, fill_2M_past_edge_one_vertex_inside, FilledOneInside)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(UpAndDownPastTheEdge, dashed_mitre_pen_20_wide_2M_40_past_edge, WideMitrePen)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(UpAndDownPastTheEdge, solid_mitre_pen_20_wide_2M_40_past_edge, WideSolidMitrePen)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RetracedFarSegment, dashed_retrace_far_1M, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RetracedFarSegment, dashed_retrace_far_20K, 20000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RetracedFarSegmentCairoWhole, dashed_retrace_far_20K_cairo_whole, 20000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ClosedDashedRetrace, closed_dashed_retrace_1M, 1000000, AACapFlat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ExactFarTrips, solid_exact_far_trips_4M, 4000000, AADashSolid, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ExactFarTrips, dotted_exact_far_trips_4M, 4000000, AADashDot, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ExactFarTrips, dotted_exact_far_trips_4M_pen_1114112_wide, 4000000, AADashDot, 1114112)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ExactFarTrips, dotted_exact_far_trips_20K, 20000, AADashDot, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ExactFarTripsCairoWhole, dotted_exact_far_trips_20K_cairo_whole, 20000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RetracedDashedSegment, dashed_segment_retraced_2M, 2000000, AACapFlat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RetracedDashedSegment, dashed_segment_retraced_2M_round_caps, 2000000, AACapRound)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RetracedDashedSegment, dashed_segment_retraced_5K, 5000, AACapFlat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ClosedRetracedSlant, closed_slant_retraced_4K, 4098, AACapFlat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ClosedRetracedSlant, closed_slant_retraced_8K, 8194, AACapFlat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ClosedRetracedSlant, closed_slant_retraced_400K, 400000, AACapFlat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ClosedRetracedSlant, closed_slant_retraced_4K_round_caps, 4098, AACapRound)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ClosedRetracedSlant, closed_slant_retraced_4K_square_caps, 4098, AACapSquare)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ClosedRetracedSlantCairoWhole, closed_slant_retraced_4K_cairo_whole, 4098)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RetracedDashedSegmentCairoWhole, dashed_segment_retraced_5K_cairo_whole, 5000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(JoggedRetrace, dashed_runs_split_by_jogs_4K, AACapFlat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(JoggedRetrace, dashed_runs_split_by_jogs_4K_round_caps, AACapRound)->Unit(benchmark::kMillisecond);
BENCHMARK(JoggedRetraceCairoWhole)->Name("JoggedRetraceCairoWhole/dashed_runs_split_by_jogs_4K_cairo_whole")->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_CAPTURE(Trips, solid_100K_trips_turning_apart, AADashSolid, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Trips, dashed_100K_trips_curved_turns, AADashDashDot, true)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(DashedSpreadTrips, dashed_10K_trips_spread, AADashDash, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DashedSpreadTripsCairoWhole, dashed_10K_trips_spread_cairo_whole, AADashDash, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DashedSpreadTrips, dash_dot_10K_trips_spread_width_3, AADashDashDot, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DashedSpreadTripsCairoWhole, dash_dot_10K_trips_spread_width_3_cairo_whole, AADashDashDot, 3)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(ClosedDashedRetrace, closed_dashed_retrace_20K, 20000, AACapFlat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ClosedDashedRetrace, closed_dashed_retrace_20K_round_caps, 20000, AACapRound)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ClosedDashedRetrace, closed_dashed_retrace_5K, 5000, AACapFlat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ClosedDashedRetraceCairoWhole, closed_dashed_retrace_5K_cairo_whole, 5000, AACapFlat)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(Draw, polyline_1M_points_across, 1000000, Across, AADashSolid, AACapFlat, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Draw, polyline_1M_points_walk, 1000000, Walk, AADashSolid, AACapFlat, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Draw, polyline_1M_points_walk_whole, 1000000, Walk, AADashSolid, AACapFlat, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Draw, dotted_1M_points_walk, 1000000, Walk, AADashDot, AACapFlat, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Draw, crossing_20K_square_caps, 20000, Crossing, AADashSolid, AACapSquare, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Draw, crossing_20K_square_caps_whole, 20000, Crossing, AADashSolid, AACapSquare, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Draw, crossing_fill_40K_edges, 40000, Crossing, AADashSolid, AACapFlat, true, false)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(DrawOn, walk_in_box_1M_points, 1000000, WalkInBox, AADashSolid, AACapFlat, false, Runs, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DrawOn, walk_in_box_1M_points_width_9, 1000000, WalkInBox, AADashSolid, AACapFlat, false, Runs, 9)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DrawOn, walk_in_box_1M_points_dotted, 1000000, WalkInBox, AADashDot, AACapFlat, false, Runs, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DrawOn, walk_in_box_100K_points, 100000, WalkInBox, AADashSolid, AACapFlat, false, Runs, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DrawOn, walk_in_box_100K_points_whole, 100000, WalkInBox, AADashSolid, AACapFlat, false, Whole, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DrawOn, walk_in_box_100K_points_strips, 100000, WalkInBox, AADashSolid, AACapFlat, false, Strips, 1)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(FarDottedLines, dotted_65K_points_spread_round, 65000, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FarDottedLines, dotted_65K_points_zigzag_far, 65000, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FarDottedLines, dotted_4K_points_spread_round, 4000, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FarDottedLinesCairoWhole, dotted_4K_points_spread_round_cairo_whole, 4000, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FarDottedLines, dotted_500_points_zigzag_far, 500, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FarDottedLinesCairoWhole, dotted_500_points_zigzag_far_cairo_whole, 500, true)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_CAPTURE(PathTrips, path_line_per_trip_solid_2M, 2000000, AADashSolid)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PathTrips, path_line_per_trip_dotted_2M, 2000000, AADashDot)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PathTrips, path_line_per_trip_dotted_1K, 1000, AADashDot)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PathTripsCairoWhole, path_line_per_trip_dotted_1K_cairo_whole, 1000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
