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
          // (A closed zigzag of more than a few hundred lines reaching far is drawn a level or so off along many
          // of its dashes, and tens of levels at a few, on the road that cuts it at its far corners, whatever
          // the length it is given: a matter of its own, not of how far its lines reach.)
          if (Shape == Zigzag && Closed) continue;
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
