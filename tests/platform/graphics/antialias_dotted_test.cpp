// Long dashed and dotted polylines whose lines pass the picture and reach far beyond it, at random, in a
// zigzag, or back and forth over one course: what shows is what cairo draws of the whole figure, and what
// cairo is given follows the lines' parts near the picture, not how far they reach.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/graphics/antialias.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/draw_work.h"
#include "tests/platform/graphics/cairo_reference.h"

namespace {

constexpr int32_t W = 300, H = 200;

enum TShape { Random, Zigzag, Retrace, Star };
const char* ShapeName(TShape S) {
  return S == Random ? "random" : S == Zigzag ? "zigzag" : S == Retrace ? "retrace" : "star";
}

// N points: scattered over the picture and Reach pixels round it; by turns in the picture and Reach above
// it; by turns Reach to the left and right of it, on nearly one course; or going round it with sharp
// turns 20 to 60 pixels beside it and Reach above and below, so that mitred corners out of sight reach in.
std::vector<TPoint> Figure(TShape Shape, int32_t Reach, int32_t N) {
  std::vector<TPoint> P;
  uint32_t S = 777;
  auto Rnd = [&](int32_t Lo, int32_t Hi) {
    S = S * 1103515245u + 12345u;
    return Lo + int32_t((S >> 8) % uint32_t(Hi - Lo + 1));
  };
  for (int32_t I = 0; I < N; ++I) {
    if (Shape == Random) P.push_back(TPoint(Rnd(-Reach, W + Reach), Rnd(-Reach, H + Reach)));
    else if (Shape == Zigzag) P.push_back(I % 2 ? TPoint(Rnd(-Reach, W + Reach), -Reach) : TPoint(Rnd(0, W), Rnd(0, H)));
    else if (Shape == Retrace) P.push_back(I % 2 ? TPoint(-Reach, 100 + I % 7) : TPoint(W + Reach, 100 - I % 5));
    else {
      const int32_t K = I % 4, Off = Rnd(20, 60);
      P.push_back(K == 0   ? TPoint(-Off, Rnd(0, H))
                  : K == 1 ? TPoint(Rnd(0, W), -Reach)
                  : K == 2 ? TPoint(W + Off, Rnd(0, H))
                           : TPoint(Rnd(0, W), H + Reach));
    }
  }
  return P;
}

// A zoom and a turn about the picture's centre.
struct TView {
  float Scale = 1, Degrees = 0;
};

// The figure through the anti-aliased layer, into the rows Top to Bottom alone when they are given.
void Draw(TBitmap& B, const std::vector<TPoint>& P, const TAAPen& Pen, bool Closed, int32_t Top = 0, int32_t Bottom = 0,
          TView V = {}) {
  if (Bottom > Top) IntersectClipRect(B.Canvas()->Handle(), 0, Top, W, Bottom);
  TAAGraphics G(B.Canvas());
  G.SetSmoothingMode(AASmoothingAntiAlias);
  G.TranslateTransform(W / 2.0f, H / 2.0f);
  G.RotateTransform(V.Degrees);
  G.ScaleTransform(V.Scale, V.Scale);
  G.TranslateTransform(-W / 2.0f, -H / 2.0f);
  if (Closed) G.DrawPolygon(Pen, P.data(), int(P.size()));
  else G.DrawLines(Pen, P.data(), int(P.size()));
  if (Bottom > Top) SelectClipRgn(B.Canvas()->Handle(), nullptr);
}

struct TPenCase {
  int Dash;
  float Width;
  int Cap, Join;
};
const TPenCase kPens[] = {
    {AADashDot, 1, AACapFlat, AAJoinRound},
    {AADashDash, 1, AACapFlat, AAJoinMiter},
    {AADashDashDot, 3, AACapSquare, AAJoinBevel},
    {AADashDot, 2, AACapFlat, AAJoinBevel},
};

TAAPen PenOf(const TPenCase& C) {
  TAAPen Pen;
  Pen.Color = MakeARGB(180, 30, 40, 200);
  Pen.Width = C.Width;
  Pen.DashStyle = C.Dash;
  Pen.LineCap = C.Cap;
  Pen.LineJoin = C.Join;
  return Pen;
}

class LongOutlines : public testing::Test {
 protected:
  // A few hundred points are a long figure here, as tens of thousands are in use.
  void SetUp() override {
    FSaved = AALongOutlinePieces();
    SetAALongOutlinePieces(64);
  }
  void TearDown() override { SetAALongOutlinePieces(FSaved); }
  size_t FSaved = 0;
};

}  // namespace

// Painted whole, and again a strip of rows at a time as a repaint through a clip strip draws it.
TEST_F(LongOutlines, DashesOfFarReachingLinesDrawAsTheWholeStroke) {
  for (const TShape Shape : {Random, Zigzag, Retrace})
    for (const int32_t Reach : {150, 6000})
      for (const TPenCase& C : kPens)
        for (const bool Closed : {false, true}) {
          SCOPED_TRACE(testing::Message() << ShapeName(Shape) << ", reach " << Reach << ", dash " << C.Dash << " width "
                                          << C.Width << " cap " << C.Cap << (Closed ? ", closed" : ", open"));
          const std::vector<TPoint> P = Figure(Shape, Reach, 400);
          const TAAPen Pen = PenOf(C);
          TBitmap Want(W, H, TPixelFormat::pf24bit), Got(W, H, TPixelFormat::pf24bit);
          StrokeWhole(Want, Pen, true, [&](cairo_t* Cr) {
            cairo_move_to(Cr, P[0].X, P[0].Y);
            for (size_t I = 1; I < P.size(); ++I) cairo_line_to(Cr, P[I].X, P[I].Y);
            if (Closed) cairo_close_path(Cr);
          });
          Draw(Got, P, Pen, Closed);
          const TRefDiff D = CompareToReference(Want, Got);
          ASSERT_GT(D.Drawn, 200);
          // Dashes that a cut stretch starts end a few levels from the whole figure's. cairo puts a dash's ends on
          // its grid of 1/256 pixel from the start of the line it is given: lines reaching thousands of pixels
          // past the picture are cut where they come near it, which may put one a step from the whole line's,
          // and on a nearly level line that moves a sixteenth of a row's coverage along the dash. A pen laid
          // twice or a dash lost would be a hundred levels off.
          const int32_t Tolerance = Reach > 1000 ? 16 : 6;
          EXPECT_LE(D.Worst, Tolerance) << D.Differ << " of " << D.Drawn << " differ";
          TBitmap Strips(W, H, TPixelFormat::pf24bit);
          for (int32_t Top = 0; Top < H; Top += 50) Draw(Strips, P, Pen, Closed, Top, Top + 50);
          const TRefDiff S = CompareToReference(Got, Strips);
          // A strip cuts the far-reaching lines where the whole paint does, so their dash ends are the whole
          // paint's: what is left is how cairo cuts edges at a strip's rows.
          EXPECT_LE(S.Worst, Reach > 1000 ? 2 : Tolerance) << S.Differ << " of " << S.Drawn << " differ in strips";
        }
}

// Wide pens, zoomed in and out and turned, whose mitred corners lie just out of sight: what is cut away of
// the lines must be beyond the reach of the pen's corners and ends, or a corner's point or a dash end
// reaching in is lost.
TEST_F(LongOutlines, WidePensOfFarReachingDashedLinesKeepTheCornersThatReachIn) {
  struct TCase {
    TShape Shape;
    TPenCase Pen;
    TView View;
  };
  const TCase kCases[] = {
      {Star, {AADashDash, 20, AACapFlat, AAJoinMiter}, {1, 30}},    {Star, {AADashDot, 8, AACapFlat, AAJoinMiter}, {1, 30}},
      {Star, {AADashDash, 20, AACapSquare, AAJoinMiter}, {0.5, 0}}, {Star, {AADashDot, 8, AACapFlat, AAJoinMiter}, {0.5, 0}},
      {Zigzag, {AADashDash, 20, AACapFlat, AAJoinMiter}, {2, 0}},   {Zigzag, {AADashDot, 8, AACapFlat, AAJoinMiter}, {2, 0}},
      {Zigzag, {AADashDash, 8, AACapFlat, AAJoinMiter}, {0.5, 0}},  {Zigzag, {AADashDashDot, 3, AACapSquare, AAJoinMiter}, {2, 0}},
  };
  for (const TCase& C : kCases) {
    SCOPED_TRACE(testing::Message() << ShapeName(C.Shape) << ", dash " << C.Pen.Dash << " width " << C.Pen.Width << " cap "
                                    << C.Pen.Cap << ", zoom " << C.View.Scale << " turned " << C.View.Degrees);
    const std::vector<TPoint> P = Figure(C.Shape, 6000, 400);
    const TAAPen Pen = PenOf(C.Pen);
    TBitmap Want(W, H, TPixelFormat::pf24bit), Got(W, H, TPixelFormat::pf24bit);
    StrokeWhole(Want, Pen, true, [&](cairo_t* Cr) {
      cairo_translate(Cr, W / 2.0, H / 2.0);
      cairo_rotate(Cr, C.View.Degrees * M_PI / 180);
      cairo_scale(Cr, C.View.Scale, C.View.Scale);
      cairo_translate(Cr, -W / 2.0, -H / 2.0);
      cairo_move_to(Cr, P[0].X, P[0].Y);
      for (size_t I = 1; I < P.size(); ++I) cairo_line_to(Cr, P[I].X, P[I].Y);
    });
    Draw(Got, P, Pen, false, 0, 0, C.View);
    const TRefDiff D = CompareToReference(Want, Got);
    ASSERT_GT(D.Drawn, 200);
    // As above: a cut dash end is a few levels off; a corner or dash end lost is a hundred and more.
    EXPECT_LE(D.Worst, 16) << D.Differ << " of " << D.Drawn << " differ";
    TBitmap Strips(W, H, TPixelFormat::pf24bit);
    for (int32_t Top = 0; Top < H; Top += 50) Draw(Strips, P, Pen, false, Top, Top + 50, C.View);
    const TRefDiff S = CompareToReference(Got, Strips);
    EXPECT_LE(S.Worst, 2) << S.Differ << " of " << S.Drawn << " differ in strips";
  }
}

// The lines' parts near the picture are what cairo is given, however far past it the lines reach: a hundred
// times the reach gives it about as much to dash.
TEST_F(LongOutlines, DashesOfFarReachingLinesCostWhatIsNearThePicture) {
  for (const TShape Shape : {Random, Zigzag, Retrace})
    for (const TPenCase& C : kPens) {
      SCOPED_TRACE(testing::Message() << ShapeName(Shape) << ", dash " << C.Dash << " width " << C.Width << " cap " << C.Cap);
      constexpr int32_t N = 800;
      TBitmap B(W, H, TPixelFormat::pf24bit);
      QvDrawWork() = {};
      Draw(B, Figure(Shape, 30000, N), PenOf(C), false);
      // No line gives more than its course across the picture and the pen's reach round it (its whole
      // length would be tens of thousands of pixels).
      EXPECT_LE(QvDrawWork().PathLength, N * double(W + H + 200));
    }
}

// Closed figures and the other roads that cut a long outline at its far corners, each against cairo's whole
// stroke and repainted a strip of rows at a time: a closed dashed figure starts its dashes afresh at its
// start, where cairo joins the dash that ends there to the one that begins there (both under way).
TEST_F(LongOutlines, ClosedAndCutFiguresDrawAsTheWholeStroke) {
  enum TRoad { Polygon, Path, Paths, Polyline, Plain };
  const char* RoadName[] = {"polygon", "path of a closed figure", "path of two closed figures", "polyline", "polygon, plain"};
  struct TCase {
    TShape Shape;
    TPenCase Pen;
    float Scale;
    TRoad Road;
    int32_t Points;
  };
  const TCase kCases[] = {
      // Dotted, dashed and dash-dot; each join and cap; zoomed out, at 1 and in.
      {Zigzag, {AADashDot, 1, AACapFlat, AAJoinRound}, 1, Polygon, 400},
      {Zigzag, {AADashDot, 1, AACapFlat, AAJoinRound}, 1, Polygon, 257},
      {Zigzag, {AADashDash, 1, AACapFlat, AAJoinMiter}, 0.5, Polygon, 400},
      {Zigzag, {AADashDashDot, 3, AACapSquare, AAJoinBevel}, 1, Polygon, 400},
      {Zigzag, {AADashDashDot, 3, AACapSquare, AAJoinBevel}, 0.5, Polygon, 257},
      {Zigzag, {AADashDash, 3, AACapSquare, AAJoinRound}, 1, Polygon, 400},
      {Zigzag, {AADashDot, 3, AACapSquare, AAJoinRound}, 0.5, Polygon, 400},
      {Zigzag, {AADashDot, 2, AACapFlat, AAJoinBevel}, 2, Polygon, 400},
      {Zigzag, {AADashDot, 3, AACapRound, AAJoinRound}, 1, Polygon, 400},
      {Zigzag, {AADashDashDot, 8, AACapFlat, AAJoinMiter}, 1, Polygon, 400},
      {Zigzag, {AADashSolid, 3, AACapFlat, AAJoinMiter}, 1, Polygon, 400},
      {Zigzag, {AADashSolid, 1, AACapSquare, AAJoinRound}, 2, Polygon, 400},
      {Star, {AADashDash, 20, AACapFlat, AAJoinBevel}, 0.5, Polygon, 400},
      {Star, {AADashDot, 8, AACapFlat, AAJoinMiter}, 0.5, Polygon, 400},
      {Random, {AADashDashDot, 3, AACapSquare, AAJoinBevel}, 1, Polygon, 400},
      {Random, {AADashDot, 2, AACapFlat, AAJoinRound}, 2, Polygon, 400},
      // A path of closed figures; a polyline; the plain road.
      {Zigzag, {AADashDot, 1, AACapFlat, AAJoinRound}, 1, Path, 400},
      {Zigzag, {AADashDash, 3, AACapSquare, AAJoinRound}, 1, Path, 300},
      {Zigzag, {AADashDot, 1, AACapFlat, AAJoinRound}, 1, Paths, 400},
      {Zigzag, {AADashDashDot, 3, AACapSquare, AAJoinBevel}, 2, Paths, 400},
      {Zigzag, {AADashDash, 8, AACapFlat, AAJoinMiter}, 0.5, Paths, 400},
      {Zigzag, {AADashSolid, 3, AACapFlat, AAJoinBevel}, 1, Paths, 400},
      {Random, {AADashDash, 2, AACapFlat, AAJoinBevel}, 1, Paths, 400},
      {Star, {AADashDot, 60, AACapFlat, AAJoinBevel}, 1, Polyline, 400},
      {Zigzag, {AADashDot, 1, AACapFlat, AAJoinRound}, 1, Plain, 400},
      {Zigzag, {AADashDashDot, 3, AACapSquare, AAJoinBevel}, 1, Plain, 400},
  };
  for (const TCase& C : kCases) {
    SCOPED_TRACE(testing::Message() << ShapeName(C.Shape) << " of " << C.Points << " points, " << RoadName[C.Road] << ", dash "
                                    << C.Pen.Dash << " width " << C.Pen.Width << " cap " << C.Pen.Cap << " join " << C.Pen.Join
                                    << ", zoom " << C.Scale);
    const std::vector<TPoint> P = Figure(C.Shape, 6000, C.Points);
    // The second figure of a path: the same kind of figure, elsewhere.
    std::vector<TPoint> Q = Figure(C.Shape, 6000, 300);
    for (TPoint& T : Q) T.X += 37, T.Y += 11;
    const TAAPen Pen = PenOf(C.Pen);
    const bool Smooth = C.Road != Plain;
    TBitmap Want(W, H, TPixelFormat::pf24bit);
    StrokeWhole(Want, Pen, Smooth, [&](cairo_t* Cr) {
      cairo_translate(Cr, W / 2.0, H / 2.0);
      cairo_scale(Cr, C.Scale, C.Scale);
      cairo_translate(Cr, -W / 2.0, -H / 2.0);
      cairo_move_to(Cr, P[0].X, P[0].Y);
      for (size_t I = 1; I < P.size(); ++I) cairo_line_to(Cr, P[I].X, P[I].Y);
      if (C.Road == Polyline) return;
      cairo_close_path(Cr);
      if (C.Road != Paths) return;
      // The path's next line goes on from where the closed figure leaves the pen, as cairo's does.
      for (size_t I = 0; I < Q.size(); ++I) cairo_line_to(Cr, Q[I].X, Q[I].Y);
      cairo_close_path(Cr);
    });
    auto Paint = [&](TBitmap& B, int32_t Top, int32_t Bottom) {
      if (Bottom > Top) IntersectClipRect(B.Canvas()->Handle(), 0, Top, W, Bottom);
      TAAGraphics G(B.Canvas());
      G.SetSmoothingMode(Smooth ? AASmoothingAntiAlias : AASmoothingNone);
      G.TranslateTransform(W / 2.0f, H / 2.0f);
      G.ScaleTransform(C.Scale, C.Scale);
      G.TranslateTransform(-W / 2.0f, -H / 2.0f);
      if (C.Road == Polyline) {
        G.DrawLines(Pen, P.data(), int(P.size()));
      } else if (C.Road == Path || C.Road == Paths) {
        TAAPath AP;
        for (size_t I = 1; I < P.size(); ++I) AP.AddLine(P[I - 1].X, P[I - 1].Y, P[I].X, P[I].Y);
        AP.CloseFigure();
        for (size_t I = 1; C.Road == Paths && I < Q.size(); ++I) AP.AddLine(Q[I - 1].X, Q[I - 1].Y, Q[I].X, Q[I].Y);
        if (C.Road == Paths) AP.CloseFigure();
        G.DrawPath(Pen, AP);
      } else {
        G.DrawPolygon(Pen, P.data(), int(P.size()));
      }
      if (Bottom > Top) SelectClipRgn(B.Canvas()->Handle(), nullptr);
    };
    TBitmap Got(W, H, TPixelFormat::pf24bit), Strips(W, H, TPixelFormat::pf24bit);
    Paint(Got, 0, 0);
    for (int32_t Top = 0; Top < H; Top += 50) Paint(Strips, Top, Top + 50);
    const TRefDiff D = CompareToReference(Want, Got), S = CompareToReference(Got, Strips);
    ASSERT_GT(D.Drawn, 200);
    if (Smooth) {
      // As above: a dash end a cut line starts is a few levels from the whole line's; a join or cap where
      // the whole figure has none, or a corner lost, is a hundred and more. A strip cuts where the whole
      // paint does, but cairo cuts a thin pen's edges at the strip's rows a few levels otherwise.
      EXPECT_LE(D.Worst, 16) << D.Differ << " of " << D.Drawn << " differ";
      EXPECT_LE(S.Worst, 8) << S.Differ << " of " << S.Drawn << " differ in strips";
    } else {
      // The plain road lights a pixel by its centre: a dash end a step away turns a pixel here and there.
      EXPECT_LE(D.Differ, D.Drawn / 100) << D.Worst;
      EXPECT_LE(S.Differ, S.Drawn / 1000) << S.Worst;
    }
  }
}
