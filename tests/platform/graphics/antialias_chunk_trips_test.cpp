// Dashed outlines of many exact trips back and forth over one line that go to cairo in runs of pieces (a
// long figure near the picture, or one a pen far wider than the picture brings near it) or are cut to the
// picture (a far one): both read the trips where they are counted. What shows is what the trips drawn one by one show, and the room the figure
// is given follows the pieces that differ, not the trips (a small objects file states millions of them).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/graphics/antialias.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/draw_work.h"

namespace {

constexpr int32_t W = 40, H = 30;

enum TRoad { Polygon, Polyline, Path };

struct TChunkCase {
  const char* Name;
  TPoint A, B;  // the trips run A, B, A, B, ...
  float Width;
  int Dash;
  TRoad Road;
  float Scale;  // the world transform's
  int32_t Trips;
};

// A pen far wider than the picture, the far turn millions of pixels away (beyond the fold's reach), as a
// fuzzed objects file states it; and ordinary pens turning just past the picture, kept off the fold.
const TChunkCase kCases[] = {
    {"wide dotted polygon, far turn", {52, 605}, {6553602, 2}, 1114113, AADashDot, Polygon, 1, 20000},
    {"wide dotted polyline, far turn", {52, 605}, {6553602, 2}, 1114113, AADashDot, Polyline, 1, 20000},
    {"wide dashed polyline at a quarter, far turn", {208, 2420}, {6000008, 8}, 1114113, AADashDash, Polyline, 0.25f, 20000},
    {"dashed polyline near", {-50, 10}, {120, 50}, 3, AADashDash, Polyline, 1, 20000},
    {"dash-dot polygon near", {-50, 10}, {120, 50}, 3, AADashDashDot, Polygon, 1, 20000},
    {"dotted path near", {-50, 10}, {120, 50}, 2, AADashDot, Path, 1, 3000},
    {"dotted polygon near at twice", {-25, 5}, {60, 25}, 2, AADashDot, Polygon, 2, 20000},
    // Cut to the picture: the pen's reach falls short of the far turn.
    {"wide dashed polygon at a quarter, farther turn", {208, 2420}, {26214408, 8}, 1114113, AADashDash, Polygon, 0.25f, 20000},
    {"dotted polyline, far turn", {20, 15}, {300000, 100000}, 3, AADashDot, Polyline, 1, 20000},
    {"dash-dot polygon, far turn", {20, 15}, {300000, 100000}, 3, AADashDashDot, Polygon, 1, 20000},
};

void Draw(TBitmap& B, const TChunkCase& C) {
  B.Canvas()->Brush()->SetColor(clWhite);
  B.Canvas()->FillRect(TRect(0, 0, W, H));
  TAAGraphics G(B.Canvas());
  G.SetSmoothingMode(AASmoothingAntiAlias);
  if (C.Scale != 1) G.ScaleTransform(C.Scale, C.Scale);
  TAAPen Pen;
  Pen.Color = MakeARGB(255, 30, 60, 200);
  Pen.Width = C.Width;
  Pen.DashStyle = C.Dash;
  Pen.LineJoin = AAJoinRound;
  std::vector<TPoint> Pts;
  for (int32_t I = 0; I < C.Trips; ++I) Pts.push_back(C.A), Pts.push_back(C.B);
  switch (C.Road) {
    case Polygon: G.DrawPolygon(Pen, Pts.data(), int(Pts.size())); break;
    case Polyline: G.DrawLines(Pen, Pts.data(), int(Pts.size())); break;
    case Path: {
      TAAPath P;
      for (size_t I = 1; I < Pts.size(); ++I) P.AddLine(Pts[I - 1].X, Pts[I - 1].Y, Pts[I].X, Pts[I].Y);
      G.DrawPath(Pen, P);
      break;
    }
  }
}

}  // namespace

TEST(AntiAliasChunkTrips, TripsReadWhereCountedDrawAsOneByOne) {
  // Off the fold, so that the runs and the cut take these figures.
  const size_t SavedFold = AAFoldPieces();
  const double SavedLength = AAFoldLength();
  SetAAFoldPieces(size_t(1) << 30);
  SetAAFoldLength(1e300);
  for (const TChunkCase& C : kCases) {
    SCOPED_TRACE(C.Name);
    TBitmap Counted, OneByOne;
    for (TBitmap* B : {&Counted, &OneByOne}) {
      B->SetPixelFormat(TPixelFormat::pf24bit);
      B->SetSize(W, H);
    }
    SetAACountTrips(false);
    Draw(OneByOne, C);
    SetAACountTrips(true);
    QvDrawWork() = {};
    Draw(Counted, C);
    const TQvDrawWork Work = QvDrawWork();
    // The roads under test: runs of pieces or stretches cut to the picture, not the strips' whole stroke.
    EXPECT_GT(Work.StretchesHeld, 0);
    // The trips are never put back in full.
    EXPECT_LT(Work.PieceRoom, C.Trips) << Work.PieceRooms << " rooms";
    int64_t Differ = 0, Drawn = 0;
    for (int32_t Y = 0; Y < H; ++Y)
      for (int32_t X = 0; X < W; ++X) {
        Drawn += OneByOne.Canvas()->Pixels(X, Y) != clWhite;
        Differ += Counted.Canvas()->Pixels(X, Y) != OneByOne.Canvas()->Pixels(X, Y);
      }
    EXPECT_GT(Drawn, 0);
    EXPECT_EQ(Differ, 0) << "of " << Drawn << " drawn";
  }
  SetAAFoldPieces(SavedFold);
  SetAAFoldLength(SavedLength);
}
