// Outlines that run back and forth over one line, each trip exactly the last reversed: the layer holds such
// trips as counts while it records the figure. What shows is what it drew holding every trip, and what cairo
// draws of the whole figure; what is held follows the distinct pieces, not the trips.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/graphics/antialias.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/draw_work.h"
#include "tests/platform/graphics/cairo_reference.h"

namespace {

constexpr int32_t W = 80, H = 60;

// Trips between A and B, led in from Lead and out to Tail (at an angle to the line) where the figure has them.
struct TFigure {
  const char* Name;
  TPoint A, B;
  bool HasLead, HasTail, Closed;
  TPoint Lead, Tail;
};
const TFigure kFigures[] = {
    {"slant", {9, 7}, {71, 43}, false, false, false, {}, {}},
    {"slant, lead and tail", {9, 7}, {71, 43}, true, true, false, {20, 52}, {40, 55}},
    {"slant, closed with a lead", {9, 7}, {71, 43}, true, false, true, {12, 50}, {}},
    {"level, closed", {10, 30}, {71, 30}, false, false, true, {}, {}},
    {"steep, closed with a lead and a tail", {40, 4}, {43, 56}, true, true, true, {70, 50}, {10, 10}},
    // Far past the bitmap at one end, as a polyline of a file may run.
    {"far down, lead and tail", {2, 2}, {2, 5988}, true, true, false, {30, 20}, {60, 50}},
    // After an odd number of trips the tail runs straight on past the line's end: cairo holds the last trip
    // and the tail as one line.
    {"level, on past its end", {10, 30}, {50, 30}, false, true, false, {}, {70, 30}},
    {"slant, on past its end", {9, 7}, {41, 23}, false, true, false, {}, {73, 39}},
};

std::vector<TPoint> Points(const TFigure& F, int32_t Trips) {
  std::vector<TPoint> P;
  if (F.HasLead) P.push_back(F.Lead);
  P.push_back(F.A);
  for (int32_t I = 0; I < Trips; ++I) P.push_back(I % 2 ? F.A : F.B);
  if (F.HasTail) P.push_back(F.Tail);
  return P;
}

void DrawLayer(TBitmap& B, const TAAPen& Pen, const std::vector<TPoint>& P, bool Closed) {
  TAAGraphics G(B.Canvas());
  G.SetSmoothingMode(AASmoothingAntiAlias);
  if (Closed) G.DrawPolygon(Pen, P.data(), int(P.size()));
  else G.DrawLines(Pen, P.data(), int(P.size()));
}

TAAPen PenOf(int Dash, float Width, int Cap, int Join, uint8_t Alpha) {
  TAAPen Pen;
  Pen.Color = MakeARGB(Alpha, 200, 20, 20);
  Pen.Width = Width;
  Pen.DashStyle = Dash;
  Pen.LineCap = Cap;
  Pen.LineJoin = Join;
  return Pen;
}

// Pixels of A and B that differ at all.
int32_t Differ(TBitmap& A, TBitmap& B) {
  int32_t N = 0;
  for (int32_t Y = 0; Y < A.Height(); ++Y)
    for (int32_t X = 0; X < A.Width(); ++X) N += A.Canvas()->Pixels(X, Y) != B.Canvas()->Pixels(X, Y);
  return N;
}

class AntiAliasRetraceRecord : public testing::Test {
 protected:
  void SetUp() override {
    FLong = AALongOutlinePieces(), FFold = AAFoldPieces();
    FCount = AACountTrips();
  }
  void TearDown() override {
    SetAALongOutlinePieces(FLong), SetAAFoldPieces(FFold);
    SetAACountTrips(FCount);
  }
  size_t FLong = 0, FFold = 0;
  bool FCount = true;
};

// Every figure, solid and dashed, widths 1, 3 and 12, each cap and join, a see-through pen, odd and even trip
// counts, by each road the layer takes such a figure: whole (as by default at these counts), folded or cut into
// runs (a dashed pen, the fold asked for), and cut or in strips (a solid one, long outlines asked for). Holding
// the trips as counts draws the very pixels that holding each trip draws, and those are cairo's own whole
// stroke's within the few levels the cut roads keep to.
TEST_F(AntiAliasRetraceRecord, CountedTripsDrawAsEveryTrip) {
  int32_t Worst = 0, Rows = 0;
  for (const TFigure& F : kFigures)
    for (int Road = 0; Road < 2; ++Road)
      for (int Dash : {AADashSolid, AADashDash, AADashDot})
        for (float Width : {1.0f, 3.0f, 12.0f})
          for (int Cap : {AACapFlat, AACapSquare, AACapRound})
            for (int Join : {AAJoinMiter, AAJoinBevel, AAJoinRound}) {
              // Only a few joins with each cap: the turns are where caps and joins meet.
              if ((Cap + Join) % 3 != (Width == 3.0f ? 1 : 0) && Width != 1.0f) continue;
              const int32_t Trips = (Cap + Join + int(Width)) % 2 ? 1001 : 100;
              SCOPED_TRACE(testing::Message() << F.Name << ", road " << Road << ", dash " << Dash << ", width " << Width
                                              << ", cap " << Cap << ", join " << Join << ", trips " << Trips);
              SetAALongOutlinePieces(Road ? 64 : FLong);
              SetAAFoldPieces(Road ? 0 : FFold);
              const TAAPen Pen = PenOf(Dash, Width, Cap, Join, 150);
              const std::vector<TPoint> P = Points(F, Trips);
              TBitmap Every(W, H, TPixelFormat::pf24bit), Counted(W, H, TPixelFormat::pf24bit), Want(W, H, TPixelFormat::pf24bit);
              SetAACountTrips(false);
              DrawLayer(Every, Pen, P, F.Closed);
              SetAACountTrips(true);
              QvDrawWork() = {};
              DrawLayer(Counted, Pen, P, F.Closed);
              EXPECT_EQ(Differ(Every, Counted), 0);
              StrokeWhole(Want, Pen, true, [&](cairo_t* Cr) {
                cairo_move_to(Cr, P[0].X, P[0].Y);
                for (const TPoint& Q : P) cairo_line_to(Cr, Q.X, Q.Y);
                if (F.Closed) cairo_close_path(Cr);
              });
              const TRefDiff D = CompareToReference(Want, Counted);
              ASSERT_GT(D.Drawn, 20);
              EXPECT_LE(D.Worst, 8) << D.Differ << " of " << D.Drawn << " differ";
              Worst = std::max(Worst, D.Worst), ++Rows;
            }
  std::printf("%d rows; counted trips against cairo's whole stroke: worst %d levels\n", int(Rows), int(Worst));
}

// Pens far wider than the picture, whose dash pattern is far longer than a trip: a trip lies wholly in a dash
// or a gap but for a few, and the fold (asked for) draws what cairo draws of the whole figure, and what it drew
// holding every trip. At width 40,000 the pattern has more places to start a trip than the fold walks, but the
// 1,001 trips can start at no more than 1,001.
TEST_F(AntiAliasRetraceRecord, WidePensFoldTheirTrips) {
  SetAAFoldPieces(0);
  for (const TFigure& F : {kFigures[0], kFigures[5]})
    for (float Width : {700.0f, 40000.0f})
      for (int Dash : {AADashDash, AADashDot})
        for (int Cap : {AACapFlat, AACapRound, AACapSquare}) {
          SCOPED_TRACE(testing::Message() << F.Name << ", width " << Width << ", dash " << Dash << ", cap " << Cap);
          const TAAPen Pen = PenOf(Dash, Width, Cap, AAJoinRound, 150);
          const std::vector<TPoint> P = Points(F, 1001);
          TBitmap Every(W, H, TPixelFormat::pf24bit), Counted(W, H, TPixelFormat::pf24bit), Want(W, H, TPixelFormat::pf24bit);
          SetAACountTrips(false);
          DrawLayer(Every, Pen, P, false);
          SetAACountTrips(true);
          DrawLayer(Counted, Pen, P, false);
          EXPECT_EQ(Differ(Every, Counted), 0);
          StrokeWhole(Want, Pen, true, [&](cairo_t* Cr) {
            cairo_move_to(Cr, P[0].X, P[0].Y);
            for (const TPoint& Q : P) cairo_line_to(Cr, Q.X, Q.Y);
          });
          const TRefDiff D = CompareToReference(Want, Counted);
          EXPECT_LE(D.Worst, 8) << D.Differ << " of " << D.Drawn << " differ";
        }
}

// Four million points back and forth between (2,5988) and (2,2) on a 40 x 30 bitmap, as an objects file of a
// few hundred bytes states them: what the layer holds follows the figure's few distinct pieces, for a solid
// pen and dashed ones alike (the dashed ones folded, never given back every trip), and the solid one draws
// what a figure of far fewer trips does.
TEST_F(AntiAliasRetraceRecord, MillionsOfTripsHoldTheirDistinctPieces) {
  auto Trips = [](int32_t N) {
    std::vector<TPoint> P(size_t(N), TPoint{2, 2});
    for (int32_t I = 0; I < N; I += 2) P[size_t(I)] = TPoint{2, 5988};
    return P;
  };
  const std::vector<TPoint> Many = Trips(4000000), Few = Trips(200000);
  // Width 1,114,112 (a dot pattern of 2,228,224 pixels) as a file may state it: its trips are folded too.
  const struct {
    int Dash;
    float Width;
  } kPens[] = {{AADashSolid, 1}, {AADashDash, 1}, {AADashDot, 1}, {AADashDot, 1114112}};
  for (const auto& [Dash, Width] : kPens) {
    SCOPED_TRACE(testing::Message() << "dash " << Dash << ", width " << Width);
    const TAAPen Pen = PenOf(Dash, Width, AACapFlat, AAJoinMiter, 255);
    TBitmap Got(40, 30, TPixelFormat::pf24bit);
    SetAACountTrips(true);
    QvDrawWork() = {};
    DrawLayer(Got, Pen, Many, false);
    EXPECT_LE(QvDrawWork().PiecesKept, 16);
    EXPECT_LE(QvDrawWork().PieceRoom, 64);
    int32_t Drawn = 0;
    for (int32_t Y = 0; Y < 30; ++Y)
      for (int32_t X = 0; X < 40; ++X) Drawn += Got.Canvas()->Pixels(X, Y) != clWhite;
    EXPECT_GT(Drawn, 10);
    if (Dash == AADashSolid) {
      TBitmap Want(40, 30, TPixelFormat::pf24bit);
      SetAACountTrips(false);
      DrawLayer(Want, Pen, Few, false);
      EXPECT_EQ(Differ(Want, Got), 0);
    }
  }
}

// The same trips stated other ways: a path of one line per trip (each line after the first starts where the
// last ended, a line of no length to cairo), a path's trips with dots between them, closed, or led in and
// closed, and a polyline or polygon repeating each point. Those lines of no length are not drawn by cairo,
// and break no count: a few hundred thousand trips keep a few pieces. What shows is cairo's whole stroke of
// the same calls (small counts), and a figure of a lone line of no length still draws its dot.
enum class TStated { PathTrips, PathDotsBetween, PathClosed, PathLeadClosed, PointsTwice, PolygonPointsTwice };

struct TStatedFigure {
  TStated How;
  TPoint A, B, Lead;
};

// The figure's calls, to the layer or to cairo: Line(x1, y1, x2, y2) as TAAPath::AddLine, Close() as
// CloseFigure; the polyline kinds give their points.
template <typename L, typename C>
void Walk(const TStatedFigure& F, int32_t Trips, L&& Line, C&& Close) {
  const TPoint A = F.A, B = F.B;
  if (F.How == TStated::PathLeadClosed) Line(F.Lead.X, F.Lead.Y, A.X, A.Y);
  for (int32_t I = 0; I < Trips; ++I) {
    const TPoint P = I % 2 ? B : A, Q = I % 2 ? A : B;
    Line(P.X, P.Y, Q.X, Q.Y);
    if (F.How == TStated::PathDotsBetween) Line(Q.X, Q.Y, Q.X, Q.Y);
  }
  if (F.How == TStated::PathClosed || F.How == TStated::PathLeadClosed) Close();
}

bool Polyline(TStated How) { return How == TStated::PointsTwice || How == TStated::PolygonPointsTwice; }

void DrawStated(TBitmap& Bm, const TAAPen& Pen, const TStatedFigure& F, int32_t Trips) {
  TAAGraphics G(Bm.Canvas());
  G.SetSmoothingMode(AASmoothingAntiAlias);
  if (Polyline(F.How)) {
    std::vector<TPoint> P;
    Walk(F, Trips, [&](double X1, double Y1, double X2, double Y2) {
      P.push_back(TPoint{int32_t(X1), int32_t(Y1)}), P.push_back(TPoint{int32_t(X2), int32_t(Y2)});
    }, [] {});
    if (F.How == TStated::PolygonPointsTwice) G.DrawPolygon(Pen, P.data(), int(P.size()));
    else G.DrawLines(Pen, P.data(), int(P.size()));
    return;
  }
  TAAPath Path;
  Walk(F, Trips, [&](double X1, double Y1, double X2, double Y2) { Path.AddLine(X1, Y1, X2, Y2); },
       [&] { Path.CloseFigure(); });
  G.DrawPath(Pen, Path);
}

void StrokeStated(TBitmap& Bm, const TAAPen& Pen, const TStatedFigure& F, int32_t Trips) {
  StrokeWhole(Bm, Pen, true, [&](cairo_t* Cr) {
    Walk(F, Trips, [&](double X1, double Y1, double X2, double Y2) {
      if (cairo_has_current_point(Cr)) cairo_line_to(Cr, X1, Y1);
      else cairo_move_to(Cr, X1, Y1);
      cairo_line_to(Cr, X2, Y2);
    }, [&] { cairo_close_path(Cr); });
    if (F.How == TStated::PolygonPointsTwice) cairo_close_path(Cr);
  });
}

TEST_F(AntiAliasRetraceRecord, TripsStatedAsLinesOfNoLengthBetweenCount) {
  const TStatedFigure kStated[] = {
      {TStated::PathTrips, {9, 7}, {71, 43}, {}},
      {TStated::PathTrips, {10, 30}, {71, 30}, {}},
      {TStated::PathDotsBetween, {9, 7}, {71, 43}, {}},
      {TStated::PathClosed, {40, 4}, {43, 56}, {}},
      {TStated::PathLeadClosed, {9, 7}, {71, 43}, {12, 50}},
      {TStated::PointsTwice, {9, 7}, {71, 43}, {}},
      {TStated::PolygonPointsTwice, {10, 30}, {71, 30}, {}},
  };
  SetAACountTrips(true);
  for (const TStatedFigure& F : kStated) {
    for (int Dash : {AADashSolid, AADashDash, AADashDot})
      for (float Width : {1.0f, 3.0f, 12.0f})
        for (int Cap : {AACapFlat, AACapSquare, AACapRound}) {
          const int Join = Cap == AACapRound ? AAJoinRound : AAJoinMiter;
          const int32_t Trips = Cap == AACapSquare ? 101 : 100;
          SCOPED_TRACE(testing::Message() << "stated " << int(F.How) << ", A " << F.A.X << "," << F.A.Y << ", dash "
                                          << Dash << ", width " << Width << ", cap " << Cap);
          const TAAPen Pen = PenOf(Dash, Width, Cap, Join, 150);
          TBitmap Got(W, H, TPixelFormat::pf24bit), Want(W, H, TPixelFormat::pf24bit);
          DrawStated(Got, Pen, F, Trips);
          StrokeStated(Want, Pen, F, Trips);
          const TRefDiff D = CompareToReference(Want, Got);
          ASSERT_GT(D.Drawn, 20);
          EXPECT_LE(D.Worst, 8) << D.Differ << " of " << D.Drawn << " differ";
        }
    for (int Dash : {AADashSolid, AADashDot}) {
      SCOPED_TRACE(testing::Message() << "stated " << int(F.How) << ", dash " << Dash << ", 200,000 trips");
      TBitmap Got(W, H, TPixelFormat::pf24bit);
      QvDrawWork() = {};
      DrawStated(Got, PenOf(Dash, 1, AACapFlat, AAJoinRound, 255), F, 200000);
      EXPECT_LE(QvDrawWork().PiecesKept, 16);
      EXPECT_LE(QvDrawWork().PieceRoom, 64);
    }
  }
  // A lone line of no length is a dot for round caps; one that starts a figure (or follows its close) draws as
  // cairo draws the same calls.
  for (int Then : {0, 1, 2}) {
      const int Cap = AACapRound;
      SCOPED_TRACE(testing::Message() << "dot, then " << Then);
      const TAAPen Pen = PenOf(AADashSolid, 6, Cap, AAJoinMiter, 150);
      TBitmap Got(W, H, TPixelFormat::pf24bit), Want(W, H, TPixelFormat::pf24bit);
      {
        TAAPath Path;
        Path.AddLine(30, 20, 30, 20);
        if (Then == 1) Path.AddLine(30, 20, 60, 40);
        if (Then == 2) Path.CloseFigure(), Path.AddLine(50, 40, 60, 40);
        TAAGraphics G(Got.Canvas());
        G.SetSmoothingMode(AASmoothingAntiAlias);
        G.DrawPath(Pen, Path);
      }
      StrokeWhole(Want, Pen, true, [&](cairo_t* Cr) {
        cairo_move_to(Cr, 30, 20);
        cairo_line_to(Cr, 30, 20);
        if (Then == 1) cairo_line_to(Cr, 30, 20), cairo_line_to(Cr, 60, 40);
        if (Then == 2) cairo_close_path(Cr), cairo_line_to(Cr, 50, 40), cairo_line_to(Cr, 60, 40);
      });
      const TRefDiff D = CompareToReference(Want, Got);
      EXPECT_GT(D.Drawn, 20);
      EXPECT_LE(D.Worst, 8) << D.Differ << " of " << D.Drawn << " differ";
    }
}

}  // namespace
