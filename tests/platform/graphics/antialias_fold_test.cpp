// Dashed outlines that run back and forth over one line many times in a row: what shows is what cairo draws of
// the whole figure, and what cairo is given follows the line's length, not the number of trips.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// Trips between A and B, with a lead from Lead to A before them and a tail from the last trip's end to Tail
// after them where the figure has them (at an angle to the line), open or closed (closed ones are stroked as
// they are, and must draw the same).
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
    {"slant, closed", {9, 7}, {71, 43}, false, false, true, {}, {}},
    // 61 long: with a pen of width 1 the dashes end right at the corners, trip after trip.
    {"level, lead and tail", {10, 30}, {71, 30}, true, true, false, {5, 50}, {75, 5}},
    {"steep, closed with a lead and a tail", {40, 4}, {43, 56}, true, true, true, {70, 50}, {10, 10}},
};

std::vector<TPoint> Points(const TFigure& F, int32_t Trips) {
  std::vector<TPoint> P;
  if (F.HasLead) P.push_back(F.Lead);
  P.push_back(F.A);
  for (int32_t I = 0; I < Trips; ++I) P.push_back(I % 2 ? F.A : F.B);
  if (F.HasTail) P.push_back(F.Tail);
  return P;
}

// The figure through the layer at Zoom, and cairo's own stroke of it whole.
void DrawLayer(TBitmap& B, const TAAPen& Pen, const std::vector<TPoint>& P, bool Closed, float Zoom, bool Smooth) {
  TAAGraphics G(B.Canvas());
  G.SetSmoothingMode(Smooth ? AASmoothingAntiAlias : AASmoothingNone);
  G.ScaleTransform(Zoom, Zoom);
  if (Closed) G.DrawPolygon(Pen, P.data(), int(P.size()));
  else G.DrawLines(Pen, P.data(), int(P.size()));
}
void DrawCairo(TBitmap& B, const TAAPen& Pen, const std::vector<TPoint>& P, bool Closed, float Zoom, bool Smooth) {
  StrokeWhole(B, Pen, Smooth, [&](cairo_t* Cr) {
    cairo_scale(Cr, Zoom, Zoom);
    cairo_move_to(Cr, P[0].X, P[0].Y);
    for (const TPoint& Q : P) cairo_line_to(Cr, Q.X, Q.Y);
    if (Closed) cairo_close_path(Cr);
  });
}

// Pixels of Got more than Levels from Want in some channel.
int32_t Beyond(TBitmap& Want, TBitmap& Got, int32_t Levels) {
  int32_t N = 0;
  for (int32_t Y = 0; Y < Want.Height(); ++Y)
    for (int32_t X = 0; X < Want.Width(); ++X) {
      const TColor A = Want.Canvas()->Pixels(X, Y), B = Got.Canvas()->Pixels(X, Y);
      bool Far = false;
      for (int Sh = 0; Sh < 24; Sh += 8) Far = Far || std::abs(int32_t((A >> Sh) & 0xFF) - int32_t((B >> Sh) & 0xFF)) > Levels;
      N += Far;
    }
  return N;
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

// The figures here are mostly short enough for cairo to draw whole, as it does by default: the fold is asked
// for (the default's own choice is AntiAliasFoldGate's).
class AntiAliasFold : public testing::Test {
 protected:
  void SetUp() override {
    FSaved = AAFoldPieces();
    SetAAFoldPieces(0);
  }
  void TearDown() override { SetAAFoldPieces(FSaved); }
  size_t FSaved = 0;
};

// Every figure, pattern, cap, join and width, a see-through pen, at zoom 1 and 1.25 (whose points lie on
// cairo's grid of 1/256 pixel, so that its whole stroke walks the very lengths the fold does): the folded
// trips draw what cairo draws of the whole figure, within a few levels on its edges. cairo itself is no
// closer than that to its own drawing of a part its dashes cover whole: stroked solid, its edges on a slant
// differ from the dashes' union by up to 9 levels (it takes rows where edges start or stop a sixteenth of a
// pixel at a time), and the fold's pieces cannot start and stop edges just where the trips' dashes do.
TEST_F(AntiAliasFold, TripsDrawAsTheWholeFigure) {
  int32_t Worst = 0, MostApart = 0;
  for (const TFigure& F : kFigures)
    for (float Zoom : {1.0f, 1.25f}) {
      int32_t RowWorst = 0, RowApart = 0;
      for (int Dash : {AADashDash, AADashDot, AADashDashDot, AADashDashDotDot})
        for (float Width : {1.0f, 3.0f, 12.0f})
          for (int Cap : {AACapFlat, AACapSquare, AACapRound})
            for (int Join : {AAJoinMiter, AAJoinBevel, AAJoinRound}) {
              // Odd and even counts of trips by turns, so that the figure leaves the line from either end.
              const int32_t Trips = Width == 3.0f ? 101 : 100;
              SCOPED_TRACE(testing::Message() << F.Name << ", zoom " << Zoom << ", dash " << Dash << ", width " << Width
                                              << ", cap " << Cap << ", join " << Join << ", trips " << Trips);
              const TAAPen Pen = PenOf(Dash, Width, Cap, Join, 150);
              const std::vector<TPoint> P = Points(F, Trips);
              TBitmap Want(W, H, TPixelFormat::pf24bit), Got(W, H, TPixelFormat::pf24bit);
              DrawCairo(Want, Pen, P, F.Closed, Zoom, true);
              DrawLayer(Got, Pen, P, F.Closed, Zoom, true);
              const TRefDiff D = CompareToReference(Want, Got);
              ASSERT_GT(D.Drawn, 20);
              const int32_t Apart = Beyond(Want, Got, 1);
              EXPECT_LE(D.Worst, 8) << D.Differ << " of " << D.Drawn << " differ";
              EXPECT_LE(Apart, 16) << "worst " << D.Worst;
              RowWorst = std::max(RowWorst, D.Worst), RowApart = std::max(RowApart, Apart);
            }
      std::printf("%s, zoom %.2f: worst %d levels, at most %d pixels more than a level apart\n", F.Name, double(Zoom),
                  int(RowWorst), int(RowApart));
      Worst = std::max(Worst, RowWorst), MostApart = std::max(MostApart, RowApart);
    }
  std::printf("folded trips against cairo: worst %d levels, at most %d pixels more than a level apart\n", int(Worst), int(MostApart));
}

// Corner figures: a lead of Lead pen widths along (DX, DY) into A, trips between A and B (40 long: ten periods
// of a dash of width 1, five of width 2), and a tail as long away from the last trip's end, or a line on past
// the picture (Beyond) from there. Along 24 to 27 widths the lead's pattern ends at each point of a period;
// at 27 its last dash ends right at A, and so do many trips' at their ends. Where cairo strokes a figure of
// level and upright lines with flat caps and mitre joins, it squares such a dash off past the corner on the
// side the next dash heads to, and one that turns right back there too; with other caps and joins it caps or
// joins the dash as usual. A line out 30 and back past the picture is cut, and dashed by the layer where no
// dash turns a corner within about a pen's width of its ends (a pen of 12 and a lead of 27 widths: the lead's
// last dash ends at A, and one turns right back at B, half of it each way).
struct TCorner {
  const char* Name;
  TPoint A, B;
  int32_t DX, DY, Trips;
  bool HasBeyond;
  TPoint Beyond;
};
const TCorner kCorners[] = {
    {"level trips, upright lead and tail", {20, 10}, {60, 10}, 0, 1, 100, false, {}},
    {"upright trips, level lead and tail", {8, 4}, {8, 44}, 1, 0, 101, false, {}},
    {"upright lead, a level line out and back past the picture", {20, 10}, {50, 10}, 0, 1, 1, true, {-5000, 10}},
    {"level lead, an upright line out and back past the picture", {8, 4}, {8, 34}, 1, 0, 1, true, {8, -5000}},
};

std::vector<TPoint> CornerPoints(const TCorner& F, int32_t Lead) {
  std::vector<TPoint> P{TPoint(F.A.X + F.DX * Lead, F.A.Y + F.DY * Lead), F.A};
  for (int32_t I = 0; I < F.Trips; ++I) P.push_back(I % 2 ? F.A : F.B);
  P.push_back(F.HasBeyond ? F.Beyond : TPoint(P.back().X + F.DX * Lead, P.back().Y + F.DY * Lead));
  return P;
}

// Closed, the trips figures fold too: with 100 trips the tail comes back down the lead and the figure turns
// right back at its start; with 101 it closes along a line beside the trips. Where the pattern turns right at
// the start, cairo joins the last dash to the first there (walks of whole pixels are exact, and so is that).
TEST_F(AntiAliasFold, DashesEndingAtCornersDrawAsTheWholeFigure) {
  int32_t Worst = 0;
  for (const TCorner& F : kCorners)
    for (bool Closed : {false, true})
      for (int32_t Along = 24; Along <= 27; ++Along)
        // A pen of 6 has gaps long enough for the fold to cut the figure right after the lead.
        for (float Width : {1.0f, 2.0f, 6.0f, 12.0f}) {
          if (Width == 12 && !F.HasBeyond) continue;
          int32_t RowWorst = 0;
          for (float Zoom : {1.0f, 1.25f})
            for (int Dash : {AADashDash, AADashDashDot})
              for (int Cap : {AACapFlat, AACapSquare, AACapRound})
                for (int Join : {AAJoinMiter, AAJoinBevel, AAJoinRound}) {
                  SCOPED_TRACE(testing::Message() << F.Name << (Closed ? ", closed" : "") << ", lead " << Along << " widths, width "
                                                  << Width << ", zoom " << Zoom << ", dash " << Dash << ", cap " << Cap << ", join " << Join);
                  const TAAPen Pen = PenOf(Dash, Width, Cap, Join, 150);
                  const std::vector<TPoint> P = CornerPoints(F, int32_t(Width) * Along);
                  TBitmap Want(W, H, TPixelFormat::pf24bit), Got(W, H, TPixelFormat::pf24bit);
                  DrawCairo(Want, Pen, P, Closed, Zoom, true);
                  QvDrawWork() = {};
                  DrawLayer(Got, Pen, P, Closed, Zoom, true);
                  // The road these rows are for: flat-capped trips fold (cairo is given a few trips' length).
                  if (!F.HasBeyond && Cap == AACapFlat) {
                    EXPECT_LT(QvDrawWork().PathLength, 2000);
                  }
                  const TRefDiff D = CompareToReference(Want, Got);
                  ASSERT_GT(D.Drawn, 20);
                  EXPECT_LE(D.Worst, 8) << D.Differ << " of " << D.Drawn << " differ";
                  // Closed past the picture, a few levels at many of the dashes' ends are still known.
                  if (!(Closed && F.HasBeyond)) {
                    EXPECT_LE(Beyond(Want, Got, 1), 16) << "worst " << D.Worst;
                  }
                  RowWorst = std::max(RowWorst, D.Worst);
                }
          std::printf("%s%s, lead %d widths, width %.0f: worst %d levels\n", F.Name, Closed ? ", closed" : "", int(Along), double(Width),
                      int(RowWorst));
          Worst = std::max(Worst, RowWorst);
        }
  std::printf("dashes ending at corners against cairo: worst %d levels\n", int(Worst));
}

// A closed rectangle far wider than the picture, its sides drawn in steps of a pixel: the cut keeps its start
// corner and the stretch coming back up to it, joined round the picture by a way whose length brings the
// pattern round, where the last step comes straight in as the stretch's first line runs on. The start
// corner is joined as cairo joins it (it was left capped, up to 139 levels off).
TEST_F(AntiAliasFold, FarClosedFiguresInStepsJoinAtTheirStart) {
  for (int32_t Side : {3000, 3003})
    for (float Width : {1.0f, 3.0f, 12.0f})
      for (float Zoom : {1.0f, 3.7f})
        for (int Dash : {AADashDash, AADashDot})
          for (int Cap : {AACapFlat, AACapSquare, AACapRound}) {
            SCOPED_TRACE(testing::Message() << "side " << Side << ", width " << Width << ", zoom " << Zoom << ", dash " << Dash
                                            << ", cap " << Cap);
            std::vector<TPoint> P;
            for (int32_t I = 0; I <= Side; ++I) P.push_back(TPoint(10 + I, 10));
            for (int32_t I = 1; I <= 40; ++I) P.push_back(TPoint(10 + Side, 10 + I));
            for (int32_t I = 1; I <= Side; ++I) P.push_back(TPoint(10 + Side - I, 50));
            for (int32_t I = 1; I < 40; ++I) P.push_back(TPoint(10, 50 - I));
            const TAAPen Pen = PenOf(Dash, Width, Cap, AAJoinMiter, 150);
            TBitmap Want(W, H, TPixelFormat::pf24bit), Got(W, H, TPixelFormat::pf24bit);
            DrawCairo(Want, Pen, P, true, Zoom, true);
            DrawLayer(Got, Pen, P, true, Zoom, true);
            const TRefDiff D = CompareToReference(Want, Got);
            ASSERT_GT(D.Drawn, 20);
            EXPECT_LE(D.Worst, 8) << D.Differ << " of " << D.Drawn << " differ";
          }
}

// A dash ending right at a corner just inside or outside an edge of the picture, or of a clip rectangle set on
// the canvas, the figure going on past it: far (the layer dashes it itself) or ending 30 px on (given whole to
// cairo on a surface reaching past the clip sideways). cairo squares the dash off at the corner only where it
// keeps the next dash, which it does while that lies within half a pen of its clip. Up to 6 pixels beyond each
// edge and 3 inside, at zooms putting the corner on and off whole pixels; leads of 21 and 27 widths end the
// lead's pattern right at the corner with one pattern or the other.
TEST(AntiAliasCutCorners, DashesEndingAtCornersNearTheEdgesDrawAsTheWholeFigure) {
  int32_t Worst = 0;
  const TRect Inner{12, 9, 71, 53};
  for (bool Clipped : {false, true})
  for (bool Short : {false, true})
  for (float Zoom : {1.0f, 1.25f, 2.0f, 3.7f})
    for (int Side = 0; Side < 4; ++Side)
      for (int32_t Off = -3; Off <= 6; ++Off)
        for (float Width : {2.0f, 6.0f})
          for (int32_t Along : {21, 27})
            for (int Dash : {AADashDash, AADashDashDot})
              for (int Cap : {AACapFlat, AACapSquare}) {
                static const char* const kSides[] = {"bottom", "top", "right", "left"};
                SCOPED_TRACE(testing::Message() << (Clipped ? "clip rectangle, " : "") << (Short ? "ending 30 px on, " : "") << "zoom "
                                                << Zoom << ", " << Off << " px past the " << kSides[Side] << ", width " << Width
                                                << ", lead " << Along << " widths, dash " << Dash << ", cap " << Cap);
                // The corner in device pixels, then in user units; the lead comes to it from inside, the line
                // after it heads straight out of the clip.
                const TRect E = Clipped ? Inner : TRect{0, 0, W, H};
                const double EX = Side == 2 ? E.Right + Off : Side == 3 ? E.Left - Off : (E.Left + E.Right) / 2.0,
                             EY = Side == 0 ? E.Bottom + Off : Side == 1 ? E.Top - Off : (E.Top + E.Bottom) / 2.0;
                const int32_t CX = int32_t(std::lround(EX / Zoom)), CY = int32_t(std::lround(EY / Zoom)), L = int32_t(Width) * Along;
                const int32_t On = Short ? 30 : 6000;
                const std::vector<TPoint> P =
                    Side < 2 ? std::vector<TPoint>{{CX + L, CY}, {CX, CY}, {CX, Side == 0 ? CY + On : CY - On}}
                             : std::vector<TPoint>{{CX, CY + (CY < 30 ? L : -L)}, {CX, CY}, {Side == 2 ? CX + On : CX - On, CY}};
                const TAAPen Pen = PenOf(Dash, Width, Cap, AAJoinMiter, 150);
                TBitmap Want(W, H, TPixelFormat::pf24bit), Got(W, H, TPixelFormat::pf24bit);
                StrokeWhole(Want, Pen, true, [&](cairo_t* Cr) {
                  if (Clipped) {
                    cairo_rectangle(Cr, E.Left - 0.5, E.Top - 0.5, E.Width(), E.Height());
                    cairo_clip(Cr);
                  }
                  cairo_scale(Cr, Zoom, Zoom);
                  cairo_move_to(Cr, P[0].X, P[0].Y);
                  for (const TPoint& Q : P) cairo_line_to(Cr, Q.X, Q.Y);
                });
                if (Clipped) IntersectClipRect(Got.Canvas()->Handle(), E.Left, E.Top, E.Right, E.Bottom);
                DrawLayer(Got, Pen, P, false, Zoom, true);
                if (Clipped) SelectClipRgn(Got.Canvas()->Handle(), nullptr);
                const TRefDiff D = CompareToReference(Want, Got);
                EXPECT_LE(D.Worst, 8) << D.Differ << " of " << D.Drawn << " differ";
                EXPECT_LE(Beyond(Want, Got, 1), 16) << "worst " << D.Worst;
                Worst = std::max(Worst, D.Worst);
              }
  std::printf("dashes ending at corners near the edges against cairo: worst %d levels\n", int(Worst));
}

// Dashes turning right back at a corner of a figure the layer cuts and dashes itself: cairo's boxes put a square
// past the corner, there too. Closed, up a lead into a corner, out far past the picture and back, and down the
// lead to the start, where the last dash turns right back into the first. Open, down a lead into a corner,
// along a line shorter than the gap and far back up past a clip rectangle's side edge, the next dash on that
// line past the corner (the pattern is taken up again where the lead comes into view).
TEST(AntiAliasCutCorners, DashesTurningRightBackDrawAsTheWholeFigure) {
  int32_t Worst = 0, Rows = 0;
  for (bool Upright : {false, true})
    for (int32_t Lead = 20; Lead <= 30; Lead += 2)
      for (float Width : {1.0f, 2.0f, 3.0f, 6.0f, 12.0f})
        for (float Zoom : {1.0f, 1.25f, 3.7f})
          for (int Dash : {AADashDash, AADashDot, AADashDashDot})
            for (int Cap : {AACapFlat, AACapSquare}) {
              SCOPED_TRACE(testing::Message() << (Upright ? "upright" : "level") << " line out and back, closed, lead " << Lead << ", width "
                                              << Width << ", zoom " << Zoom << ", dash " << Dash << ", cap " << Cap);
              auto Pt = [&](int32_t X, int32_t Y) { return Upright ? TPoint(Y, X) : TPoint(X, Y); };
              const std::vector<TPoint> P{Pt(20, 10 + Lead), Pt(20, 10), Pt(-6000, 10), Pt(20, 10), Pt(20, 10 + Lead)};
              const TAAPen Pen = PenOf(Dash, Width, Cap, AAJoinMiter, 150);
              TBitmap Want(W, H, TPixelFormat::pf24bit), Got(W, H, TPixelFormat::pf24bit);
              DrawCairo(Want, Pen, P, true, Zoom, true);
              DrawLayer(Got, Pen, P, true, Zoom, true);
              const TRefDiff D = CompareToReference(Want, Got);
              ASSERT_GT(D.Drawn, 20);
              EXPECT_LE(D.Worst, 8) << D.Differ << " of " << D.Drawn << " differ";
              Worst = std::max(Worst, D.Worst), ++Rows;
            }
  // Scaled unequally, the last dash of some leads ends a hair before the start on cairo's grid: no join there.
  for (int32_t Lead = 20; Lead <= 30; ++Lead)
    for (float Width : {2.0f, 6.0f})
      for (int Dash : {AADashDash, AADashDot, AADashDashDot}) {
        SCOPED_TRACE(testing::Message() << "level line out and back, closed, scaled 1.25 x 3.7, lead " << Lead << ", width " << Width
                                        << ", dash " << Dash);
        const std::vector<TPoint> P{{20, 10 + Lead}, {20, 10}, {-6000, 10}, {20, 10}, {20, 10 + Lead}};
        const TAAPen Pen = PenOf(Dash, Width, AACapFlat, AAJoinMiter, 150);
        TBitmap Want(W + 10, H + 10, TPixelFormat::pf24bit), Got(W + 10, H + 10, TPixelFormat::pf24bit);
        StrokeWhole(Want, Pen, true, [&](cairo_t* Cr) {
          cairo_matrix_t M;
          cairo_matrix_init(&M, 1.25, 0, 0, 3.7, 0, -60);
          cairo_transform(Cr, &M);
          cairo_move_to(Cr, P[0].X, P[0].Y);
          for (const TPoint& Q : P) cairo_line_to(Cr, Q.X, Q.Y);
          cairo_close_path(Cr);
        });
        {
          TAAGraphics G(Got.Canvas());
          G.SetSmoothingMode(AASmoothingAntiAlias);
          G.SetTransform(TAAMatrix{1.25f, 0, 0, 3.7f, 0, -60});
          G.DrawPolygon(Pen, P.data(), int(P.size()));
        }
        const TRefDiff D = CompareToReference(Want, Got);
        ASSERT_GT(D.Drawn, 20);
        EXPECT_LE(D.Worst, 8) << D.Differ << " of " << D.Drawn << " differ";
        Worst = std::max(Worst, D.Worst), ++Rows;
      }
  for (int32_t Short : {4, 6, 8, 11})
    for (int32_t Periods = 2; Periods <= 5; ++Periods)
    for (int32_t Left = 4; Left <= 18; Left += 2)
      for (float Width : {6.0f, 12.0f})
        for (int Dash : {AADashDash, AADashDashDot})
          for (int Cap : {AACapFlat, AACapSquare}) {
            if (Short >= Width) continue;  // shorter than the gap (a pen's width)
            SCOPED_TRACE(testing::Message() << "turn back " << Short << ", lead of " << Periods << " periods, clip from " << Left << ", width " << Width << ", dash " << Dash
                                            << ", cap " << Cap);
            // The lead's last dash ends right at the corner at (18, 31), after whole periods and a dash.
            const int32_t Lead = int32_t(Width) * (Dash == AADashDash ? 4 * Periods + 3 : 6 * Periods + 3);
            const std::vector<TPoint> P{{18, 31 - Lead}, {18, 31}, {18 - Short, 31}, {18 - Short, -5969}};
            const TRect C{Left, 9, 71, 53};
            const TAAPen Pen = PenOf(Dash, Width, Cap, AAJoinMiter, 150);
            TBitmap Want(W + 10, H, TPixelFormat::pf24bit), Got(W + 10, H, TPixelFormat::pf24bit);
            StrokeWhole(Want, Pen, true, [&](cairo_t* Cr) {
              cairo_rectangle(Cr, C.Left - 0.5, C.Top - 0.5, C.Right - C.Left, C.Bottom - C.Top);
              cairo_clip(Cr);
              cairo_move_to(Cr, P[0].X, P[0].Y);
              for (const TPoint& Q : P) cairo_line_to(Cr, Q.X, Q.Y);
            });
            IntersectClipRect(Got.Canvas()->Handle(), C.Left, C.Top, C.Right, C.Bottom);
            DrawLayer(Got, Pen, P, false, 1, true);
            const TRefDiff D = CompareToReference(Want, Got);
            ASSERT_GT(D.Drawn, 20);
            EXPECT_LE(D.Worst, 8) << D.Differ << " of " << D.Drawn << " differ";
            Worst = std::max(Worst, D.Worst), ++Rows;
          }
  std::printf("%d rows of dashes turning right back against cairo: worst %d levels\n", int(Rows), int(Worst));
}

// Closed figures whose last dash ends right at the end of a line. Up a lead of 25 into 100 trips of 40 and
// back down the lead: with a pen of 6 (dashes of 18, gaps of 6) the last dash ends right at the start, where
// cairo joins it to the first (turning right back). With a jog of 2 and back after that, the figure ends in
// the gap after it instead; cairo's boxes then square the dash off on the side the first dash heads to.
// Level and upright; flat-capped ones fold.
TEST_F(AntiAliasFold, ClosedFiguresWhoseLastDashEndsAtACornerDrawAsTheWholeFigure) {
  int32_t Worst = 0;
  for (bool Upright : {false, true})
    for (bool Jog : {false, true}) {
      auto Pt = [&](int32_t X, int32_t Y) { return Upright ? TPoint(Y - 2, X - 12) : TPoint(X, Y); };
      std::vector<TPoint> P{Pt(20, 35), Pt(20, 10)};
      for (int32_t I = 0; I < 100; ++I) P.push_back(I % 2 ? Pt(20, 10) : Pt(60, 10));
      P.push_back(Pt(20, 35));
      if (Jog) P.push_back(Pt(22, 35));
      for (float Zoom : {1.0f, 1.25f})
        for (int Dash : {AADashDash, AADashDashDot})
          for (int Cap : {AACapFlat, AACapSquare, AACapRound})
            for (int Join : {AAJoinMiter, AAJoinBevel, AAJoinRound}) {
              SCOPED_TRACE(testing::Message() << (Upright ? "upright" : "level") << (Jog ? ", jog" : "") << ", zoom " << Zoom << ", dash "
                                              << Dash << ", cap " << Cap << ", join " << Join);
              const TAAPen Pen = PenOf(Dash, 6, Cap, Join, 150);
              TBitmap Want(W, H, TPixelFormat::pf24bit), Got(W, H, TPixelFormat::pf24bit);
              DrawCairo(Want, Pen, P, true, Zoom, true);
              QvDrawWork() = {};
              DrawLayer(Got, Pen, P, true, Zoom, true);
              if (Cap == AACapFlat) {
                EXPECT_LT(QvDrawWork().PathLength, 2000);
              }
              const TRefDiff D = CompareToReference(Want, Got);
              ASSERT_GT(D.Drawn, 20);
              EXPECT_LE(D.Worst, 8) << D.Differ << " of " << D.Drawn << " differ";
              EXPECT_LE(Beyond(Want, Got, 1), 16) << "worst " << D.Worst;
              Worst = std::max(Worst, D.Worst);
            }
    }
  std::printf("closed figures whose last dash ends at a corner against cairo: worst %d levels\n", int(Worst));
}

// Trips shorter than a dash: a dash may turn at both ends of the line and still end in a cap within half a pen
// of an end, reaching past it (square caps, and round ones the join does not round off). Dash-dot at width 6
// (dashes of 18) over trips of 7, 18 and 25, with an upright lead: closed by the closing line or back at the
// lead's start, and open back down the lead or without a lead.
TEST_F(AntiAliasFold, TripsShorterThanTheDashDrawAsTheWholeFigure) {
  int32_t Worst = 0;
  for (int Kind = 0; Kind < 4; ++Kind)
    for (int32_t Trip : {7, 18, 25})
      for (int32_t Trips : {100, 101})
        for (float Zoom : {1.0f, 1.25f})
          for (int Cap : {AACapFlat, AACapSquare, AACapRound})
            for (int Join : {AAJoinMiter, AAJoinBevel, AAJoinRound}) {
              static const char* const kKinds[] = {"closed", "closed back at the lead's start", "open back down the lead",
                                                   "open without a lead"};
              SCOPED_TRACE(testing::Message() << kKinds[Kind] << ", trips of " << Trip << ", " << Trips << " trips, zoom " << Zoom
                                              << ", cap " << Cap << ", join " << Join);
              std::vector<TPoint> P;
              if (Kind != 3) P.push_back({23, 45});
              P.push_back({20, 20});
              for (int32_t I = 0; I < Trips; ++I) P.push_back(I % 2 ? TPoint(20, 20) : TPoint(20 + Trip, 20));
              if (Kind == 1 || Kind == 2) P.push_back({23, 45});
              const bool Closed = Kind < 2;
              const TAAPen Pen = PenOf(AADashDashDot, 6, Cap, Join, 150);
              TBitmap Want(W, H, TPixelFormat::pf24bit), Got(W, H, TPixelFormat::pf24bit);
              DrawCairo(Want, Pen, P, Closed, Zoom, true);
              DrawLayer(Got, Pen, P, Closed, Zoom, true);
              const TRefDiff D = CompareToReference(Want, Got);
              ASSERT_GT(D.Drawn, 20);
              EXPECT_LE(D.Worst, 8) << D.Differ << " of " << D.Drawn << " differ";
              EXPECT_LE(Beyond(Want, Got, 1), 16) << "worst " << D.Worst;
              Worst = std::max(Worst, D.Worst);
            }
  std::printf("trips shorter than the dash against cairo: worst %d levels\n", int(Worst));
}

// The same at the default settings: 5,000 trips of 7, closed, are folded.
TEST(AntiAliasFoldGate, ManyTripsShorterThanTheDashDrawAsTheWholeFigure) {
  std::vector<TPoint> P{{23, 45}, {20, 20}};
  for (int32_t I = 0; I < 5000; ++I) P.push_back(I % 2 ? TPoint(20, 20) : TPoint(27, 20));
  for (int Cap : {AACapSquare, AACapRound}) {
    SCOPED_TRACE(testing::Message() << "cap " << Cap);
    const TAAPen Pen = PenOf(AADashDashDot, 6, Cap, AAJoinMiter, 150);
    TBitmap Want(W, H, TPixelFormat::pf24bit), Got(W, H, TPixelFormat::pf24bit);
    DrawCairo(Want, Pen, P, true, 1, true);
    DrawLayer(Got, Pen, P, true, 1, true);
    const TRefDiff D = CompareToReference(Want, Got);
    EXPECT_LE(D.Worst, 8) << D.Differ << " of " << D.Drawn << " differ";
    EXPECT_LE(Beyond(Want, Got, 1), 16) << "worst " << D.Worst;
  }
}

// Without smoothing a pixel is lit by its centre: the fold lights those cairo lights but where an edge passes
// within a hair of a centre.
TEST_F(AntiAliasFold, PlainTripsLightTheWholeFiguresPixels) {
  int32_t Most = 0;
  for (const TFigure& F : kFigures)
    for (int Dash : {AADashDash, AADashDot})
      for (float Width : {1.0f, 3.0f})
        for (int Cap : {AACapFlat, AACapSquare, AACapRound}) {
          SCOPED_TRACE(testing::Message() << F.Name << ", dash " << Dash << ", width " << Width << ", cap " << Cap);
          const TAAPen Pen = PenOf(Dash, Width, Cap, AAJoinMiter, 255);
          const std::vector<TPoint> P = Points(F, 101);
          TBitmap Want(W, H, TPixelFormat::pf24bit), Got(W, H, TPixelFormat::pf24bit);
          DrawCairo(Want, Pen, P, F.Closed, 1, false);
          DrawLayer(Got, Pen, P, F.Closed, 1, false);
          const TRefDiff D = CompareToReference(Want, Got);
          ASSERT_GT(D.Drawn, 20);
          EXPECT_LE(D.Differ, 2);
          Most = std::max(Most, D.Differ);
        }
  std::printf("folded trips without smoothing: at most %d pixels differ\n", int(Most));
}

// Many trips: still cairo's pixels, and cairo is given about what one trip's line holds, however many trips;
// closed figures too.
TEST_F(AntiAliasFold, ManyTripsCostTheirLine) {
  const struct {
    const TFigure& F;
    int Cap, Dash;
  } kRows[] = {{kFigures[1], AACapFlat, AADashDash}, {kFigures[1], AACapRound, AADashDot},
               {kFigures[4], AACapFlat, AADashDot}, {kFigures[4], AACapSquare, AADashDash},
               {kFigures[2], AACapFlat, AADashDash}, {kFigures[5], AACapRound, AADashDot}};
  for (const auto& [F, Cap, Dash] : kRows) {
    SCOPED_TRACE(testing::Message() << F.Name << ", cap " << Cap << ", dash " << Dash);
    const TAAPen Pen = PenOf(Dash, 2, Cap, AAJoinRound, 150);
    const std::vector<TPoint> P = Points(F, 5001), Long = Points(F, 400001);
    TBitmap Want(W, H, TPixelFormat::pf24bit), Got(W, H, TPixelFormat::pf24bit), GotLong(W, H, TPixelFormat::pf24bit);
    DrawCairo(Want, Pen, P, F.Closed, 1.25f, true);
    QvDrawWork() = {};
    DrawLayer(Got, Pen, P, F.Closed, 1.25f, true);
    const TRefDiff D = CompareToReference(Want, Got);
    EXPECT_LE(D.Worst, 8) << D.Differ << " of " << D.Drawn << " differ";
    EXPECT_LE(Beyond(Want, Got, 1), 16);
    QvDrawWork() = {};
    DrawLayer(GotLong, Pen, Long, F.Closed, 1.25f, true);
    // A trip is about 90 pixels long at this zoom; the lead, the tail and the closing line a few trips.
    EXPECT_LE(QvDrawWork().PathLength, 40 * 90.0);
    EXPECT_LE(QvDrawWork().LongestStroke, 4000);
  }
}

// By default, a run of trips long enough to cost cairo much drawn whole is folded, in a figure of any number
// of pieces; shorter ones are cairo's own whole stroke (within a level of its blending). Judged by what cairo
// is given (the whole figure's length, or a few stretches) and by cairo's own drawing of the whole figure.
TEST(AntiAliasFoldGate, LongTripsFoldAndShortOnesStayWhole) {
  const TFigure Through{"slant through the picture", {-400, -300}, {800, 600}, false, false, false, {}, {}};
  const TFigure ThroughClosed{"slant through the picture, closed", {-400, -300}, {800, 600}, false, false, true, {}, {}};
  const TFigure Short{"short slant, lead and tail", {30, 20}, {38, 26}, true, true, false, {20, 52}, {40, 55}};
  const struct {
    const TFigure& F;
    int32_t Trips;
    int32_t Width, Height;
    float Zoom;
    bool Folds, Compare;
  } kRows[] = {
      // 4,094 pieces of 1,500 pixels: seconds for cairo, open or closed; 511 of 72 and 400,001 of 90 (the
      // long-outline road).
      {Through, 4093, 400, 300, 1, true, false},
      {ThroughClosed, 4093, 400, 300, 1, true, false},
      {kFigures[0], 511, W, H, 1, true, true},
      {kFigures[1], 400001, W, H, 1.25f, true, false},
      // 64 trips of 10 pixels, and 161 of 90: cairo's in milliseconds.
      {Short, 64, W, H, 1, false, true},
      {kFigures[1], 161, W, H, 1.25f, false, true},
  };
  for (const auto& R : kRows)
    for (int Dash : {AADashDot, AADashDashDot}) {
      SCOPED_TRACE(testing::Message() << R.F.Name << ", " << R.Trips << " trips, dash " << Dash);
      const TAAPen Pen = PenOf(Dash, 1, AACapRound, AAJoinRound, 150);
      const std::vector<TPoint> P = Points(R.F, R.Trips);
      double Whole = 0;
      for (size_t I = 1; I < P.size(); ++I) Whole += std::hypot(double(P[I].X - P[I - 1].X), double(P[I].Y - P[I - 1].Y));
      Whole *= R.Zoom;
      TBitmap Got(R.Width, R.Height, TPixelFormat::pf24bit);
      QvDrawWork() = {};
      DrawLayer(Got, Pen, P, R.F.Closed, R.Zoom, true);
      if (R.Folds) EXPECT_LT(QvDrawWork().PathLength, std::min(Whole / 20, 4000.0));
      else EXPECT_NEAR(QvDrawWork().PathLength, Whole, 1);
      if (!R.Compare) continue;
      TBitmap Want(R.Width, R.Height, TPixelFormat::pf24bit);
      DrawCairo(Want, Pen, P, R.F.Closed, R.Zoom, true);
      const TRefDiff D = CompareToReference(Want, Got);
      ASSERT_GT(D.Drawn, 20);
      EXPECT_LE(D.Worst, R.Folds ? 8 : 1) << D.Differ << " of " << D.Drawn << " differ";
      EXPECT_LE(Beyond(Want, Got, 1), R.Folds ? 16 : 0);
    }
  // Many short runs, each far under the length, though together over it (a star of 60 spokes, 64 trips each):
  // cairo's own stroke, which draws them in milliseconds.
  std::vector<TPoint> Star{{40, 30}};
  for (int K = 0; K < 60; ++K) {
    const TPoint End(40 + int32_t(std::lround(6 * std::cos(K * M_PI / 30))), 30 + int32_t(std::lround(6 * std::sin(K * M_PI / 30))));
    for (int I = 0; I < 64; ++I) Star.push_back(I % 2 ? TPoint(40, 30) : End);
  }
  for (int Dash : {AADashDot, AADashDashDot}) {
    SCOPED_TRACE(testing::Message() << "star, dash " << Dash);
    const TAAPen Pen = PenOf(Dash, 3, AACapSquare, AAJoinMiter, 150);
    TBitmap Want(W, H, TPixelFormat::pf24bit), Got(W, H, TPixelFormat::pf24bit);
    DrawCairo(Want, Pen, Star, false, 1.25f, true);
    DrawLayer(Got, Pen, Star, false, 1.25f, true);
    const TRefDiff D = CompareToReference(Want, Got);
    ASSERT_GT(D.Drawn, 20);
    EXPECT_LE(D.Worst, 1) << D.Differ << " of " << D.Drawn << " differ";
  }
}

// Figures of one path as lists of points, open or closed, through the layer and as cairo's own whole stroke.
// The layer is given a path of lines (each joining on with a line of no length, which cairo drops), or a
// single open figure as a polyline.
struct TShape {
  std::vector<TPoint> P;
  bool Closed;
};
void DrawShapes(TBitmap& B, const TAAPen& Pen, const std::vector<TShape>& Shapes, float Zoom, bool AsPath) {
  TAAGraphics G(B.Canvas());
  G.SetSmoothingMode(AASmoothingAntiAlias);
  G.ScaleTransform(Zoom, Zoom);
  if (!AsPath) return G.DrawLines(Pen, Shapes[0].P.data(), int(Shapes[0].P.size()));
  TAAPath Path;
  for (const TShape& S : Shapes) {
    for (size_t I = 1; I < S.P.size(); ++I) Path.AddLine(S.P[I - 1].X, S.P[I - 1].Y, S.P[I].X, S.P[I].Y);
    if (S.Closed) Path.CloseFigure();
  }
  G.DrawPath(Pen, Path);
}
void DrawShapesCairo(TBitmap& B, const TAAPen& Pen, const std::vector<TShape>& Shapes, float Zoom) {
  StrokeWhole(B, Pen, true, [&](cairo_t* Cr) {
    cairo_scale(Cr, Zoom, Zoom);
    for (const TShape& S : Shapes) {
      cairo_move_to(Cr, S.P[0].X, S.P[0].Y);
      for (const TPoint& Q : S.P) cairo_line_to(Cr, Q.X, Q.Y);
      if (S.Closed) cairo_close_path(Cr);
    }
  });
}

// What follows a folded run: a star of 60 spokes of 6 pixels, 62 trips each (each run under the length, so
// stroked as it is), after a run of 16,930 pixels that folds, or half the star on either side of it. The part
// after the fold starts the pattern again on cairo's grid, a hair off where the whole figure's starts, and a
// dash the whole figure ends right at a spoke's tip must not be joined round it (or one it joins be capped).
// Open, closed and as a path; every pattern and cap, mitred and round joins, widths 1 and 3, zooms 1 and 1.25.
TEST(AntiAliasFoldGate, WhatFollowsAFoldedRunDrawsAsTheWholeFigure) {
  constexpr int32_t PW = 160, PH = 60;
  auto Star = [](std::vector<TPoint>& P, int32_t From, int32_t To) {
    P.push_back(TPoint(30, 30));
    for (int32_t S = From; S < To; ++S) {
      const TPoint End(30 + int32_t(std::lround(6 * std::cos(S * M_PI / 30))), 30 + int32_t(std::lround(6 * std::sin(S * M_PI / 30))));
      for (int32_t I = 0; I < 62; ++I) P.push_back(I % 2 ? TPoint(30, 30) : End);
    }
  };
  auto Run = [](std::vector<TPoint>& P, int32_t Trips) {
    P.push_back(TPoint(80, 10));
    for (int32_t I = 0; I < Trips; ++I) P.push_back(I % 2 ? TPoint(80, 10) : TPoint(150, 50));
  };
  enum { Polyline, Path, Polygon };
  int32_t Worst = 0, Rows = 0, Folded = 0;
  for (int Order = 0; Order < 2; ++Order)
    for (int Road : {Polyline, Path, Polygon}) {
      if (Order == 1 && Road != Polyline) continue;
      for (float Zoom : {1.0f, 1.25f}) {
        std::vector<TPoint> P;
        const int32_t Trips = Zoom > 1 ? 170 : 210;
        if (Order == 0) Run(P, Trips), Star(P, 0, 60);
        else Star(P, 0, 30), Run(P, Trips), Star(P, 30, 60);
        double Whole = 0;
        for (size_t I = 1; I < P.size(); ++I) Whole += std::hypot(double(P[I].X - P[I - 1].X), double(P[I].Y - P[I - 1].Y));
        for (int Dash : {AADashDash, AADashDot, AADashDashDot})
          for (float Width : {1.0f, 3.0f})
            for (int Cap : {AACapFlat, AACapSquare, AACapRound})
              for (int Join : {AAJoinMiter, AAJoinRound}) {
                if (Road != Polyline && Dash == AADashDash) continue;
                SCOPED_TRACE(testing::Message() << (Order ? "half star, run, half star" : "run, star") << ", road " << Road << ", zoom "
                                                << Zoom << ", dash " << Dash << ", width " << Width << ", cap " << Cap << ", join " << Join);
                const TAAPen Pen = PenOf(Dash, Width, Cap, Join, 150);
                TBitmap Want(PW, PH, TPixelFormat::pf24bit), Got(PW, PH, TPixelFormat::pf24bit);
                if (Road == Path) {
                  // As the path gives it: each line from its own start, a line of no length where it joins on.
                  StrokeWhole(Want, Pen, true, [&](cairo_t* Cr) {
                    cairo_scale(Cr, Zoom, Zoom);
                    cairo_move_to(Cr, P[0].X, P[0].Y);
                    for (size_t I = 1; I < P.size(); ++I) cairo_line_to(Cr, P[I - 1].X, P[I - 1].Y), cairo_line_to(Cr, P[I].X, P[I].Y);
                  });
                } else {
                  DrawCairo(Want, Pen, P, Road == Polygon, Zoom, true);
                }
                QvDrawWork() = {};
                {
                  TAAGraphics G(Got.Canvas());
                  G.SetSmoothingMode(AASmoothingAntiAlias);
                  G.ScaleTransform(Zoom, Zoom);
                  if (Road == Path) {
                    TAAPath AP;
                    for (size_t I = 1; I < P.size(); ++I) AP.AddLine(P[I - 1].X, P[I - 1].Y, P[I].X, P[I].Y);
                    G.DrawPath(Pen, AP);
                  } else if (Road == Polygon) {
                    G.DrawPolygon(Pen, P.data(), int(P.size()));
                  } else {
                    G.DrawLines(Pen, P.data(), int(P.size()));
                  }
                }
                ++Rows;
                Folded += QvDrawWork().PathLength < Whole * Zoom * 0.75;
                const TRefDiff D = CompareToReference(Want, Got);
                ASSERT_GT(D.Drawn, 200);
                EXPECT_LE(D.Worst, 8) << D.Differ << " of " << D.Drawn << " differ";
                EXPECT_LE(Beyond(Want, Got, 1), 16) << "worst " << D.Worst;
                Worst = std::max(Worst, D.Worst);
              }
      }
    }
  // Most still fold: a part after that would turn otherwise starts a period or a few earlier before the figure
  // is given whole.
  EXPECT_GT(Folded, Rows * 3 / 4);
  std::printf("what follows a folded run against cairo: worst %d levels, %d of %d rows folded\n", int(Worst), int(Folded), int(Rows));
  // A figure of few pieces whose run is long enough that cairo's whole stroke of it costs seconds (a run across
  // a large picture, then a star of many trips) is folded as near as can be where no start agrees, never given
  // whole.
  for (float Zoom : {1.0f, 1.25f})
    for (int Dash : {AADashDot, AADashDashDot})
      for (int Cap : {AACapFlat, AACapRound}) {
        SCOPED_TRACE(testing::Message() << "long run across 1600 x 1000, star, zoom " << Zoom << ", dash " << Dash << ", cap " << Cap);
        std::vector<TPoint> P;
        const TPoint A(int32_t(80 / Zoom), int32_t(10 / Zoom)), B(int32_t(1570 / Zoom), int32_t(990 / Zoom));
        P.push_back(A);
        for (int32_t I = 0; I < 4000 - 3721; ++I) P.push_back(I % 2 ? A : B);
        Star(P, 0, 60);
        double Whole = 0;
        for (size_t I = 1; I < P.size(); ++I) Whole += std::hypot(double(P[I].X - P[I - 1].X), double(P[I].Y - P[I - 1].Y));
        TBitmap Got(1600, 1000, TPixelFormat::pf24bit);
        QvDrawWork() = {};
        {
          TAAGraphics G(Got.Canvas());
          G.SetSmoothingMode(AASmoothingAntiAlias);
          G.ScaleTransform(Zoom, Zoom);
          G.DrawLines(PenOf(Dash, 3.0f, Cap, AAJoinMiter, 150), P.data(), int(P.size()));
        }
        EXPECT_LT(QvDrawWork().PathLength, Whole * Zoom / 4);
      }
  // A run too short to start its part after earlier (64 trips of 2 px) before a long one: the later tries end,
  // and the figure is folded as near as can be, not given whole trip by trip.
  for (int32_t Trips : {100000, 100001})
    for (int Cap : {AACapFlat, AACapRound}) {
      SCOPED_TRACE(testing::Message() << "short run, then " << Trips << " trips, then a star, cap " << Cap);
      std::vector<TPoint> P{TPoint(20, 280)};
      for (int32_t I = 0; I < 64; ++I) P.push_back(I % 2 ? TPoint(20, 280) : TPoint(22, 280));
      P.push_back(TPoint(80, 10));
      for (int32_t I = 0; I < Trips; ++I) P.push_back(I % 2 ? TPoint(80, 10) : TPoint(350, 250));
      Star(P, 0, 60);
      TBitmap Got(400, 300, TPixelFormat::pf24bit);
      QvDrawWork() = {};
      {
        TAAGraphics G(Got.Canvas());
        G.SetSmoothingMode(AASmoothingAntiAlias);
        G.DrawLines(PenOf(AADashDash, 3.0f, Cap, AAJoinMiter, 150), P.data(), int(P.size()));
      }
      EXPECT_LT(QvDrawWork().PathLength, 1e6);
    }
}

// Runs of trips over one line kept apart, each far under the length though together well over it: by a jog
// out and back (along the line, or off it), by other ends on the line, or in figures of their own; runs of
// as few as 8 trips. What cairo
// costs is their sum (seconds at a few hundred thousand pixels), so they fold as one long run does. The star's
// spokes, each its own line, meet only at its centre: they stay cairo's own stroke.
TEST(AntiAliasFoldGate, RunsOverOneLineFoldTogether) {
  // Runs of Trips trips over A-B, Runs of them, each run followed by a jog out by Jog and back where the
  // figure stands (none: the next run goes on from there).
  auto Jogged = [](TPoint A, TPoint B, int32_t Trips, int32_t Runs, TPoint Jog) {
    std::vector<TPoint> P{A};
    for (int32_t R = 0; R < Runs; ++R) {
      const TPoint End = P.back(), Other = End == A ? B : A;
      for (int32_t I = 0; I < Trips; ++I) P.push_back(I % 2 ? End : Other);
      const TPoint Now = P.back();
      P.push_back(TPoint(Now.X + Jog.X, Now.Y + Jog.Y)), P.push_back(Now);
    }
    return std::vector<TShape>{{P, false}};
  };
  // Runs from A to B and from A to M on the line by turns, an even number of trips each, so each ends at A.
  auto OtherEnds = [](TPoint A, TPoint B, TPoint M, int32_t Trips, int32_t Runs) {
    std::vector<TPoint> P{A};
    for (int32_t R = 0; R < Runs; ++R)
      for (int32_t I = 0; I < Trips; ++I) P.push_back(I % 2 ? A : R % 2 ? M : B);
    return std::vector<TShape>{{P, false}};
  };
  // Closed figures of their own, each a run of Trips trips over A-B.
  auto Figures = [](TPoint A, TPoint B, int32_t Trips, int32_t Runs) {
    std::vector<TShape> Shapes;
    for (int32_t R = 0; R < Runs; ++R) {
      std::vector<TPoint> P{A};
      for (int32_t I = 0; I < Trips; ++I) P.push_back(I % 2 ? A : B);
      Shapes.push_back({P, true});
    }
    return Shapes;
  };
  std::vector<TPoint> Star{{40, 30}};
  for (int K = 0; K < 60; ++K) {
    const TPoint End(40 + int32_t(std::lround(6 * std::cos(K * M_PI / 30))), 30 + int32_t(std::lround(6 * std::sin(K * M_PI / 30))));
    for (int I = 0; I < 64; ++I) Star.push_back(I % 2 ? TPoint(40, 30) : End);
  }
  // A slant of 72 pixels and a level line of 61: runs of 64 trips are 4,600 and 3,900 pixels, six of them
  // 27,500 and 23,400 (a few hundred pieces, so the length alone decides).
  const TPoint SA(9, 7), SB(71, 43), SM(40, 25), LA(10, 30), LB(71, 30), LM(40, 30);
  const struct {
    const char* Name;
    std::vector<TShape> Shapes;
    bool AsPath, Folds;
    int32_t Levels = 8;
  } kRows[] = {
      {"slant, jogs of one to the right", Jogged(SA, SB, 64, 6, {1, 0}), false, true},
      {"slant, jogs of two down", Jogged(SA, SB, 64, 6, {0, 2}), false, true},
      {"level, jogs of two along the line", Jogged(LA, LB, 64, 6, {2, 0}), false, true},
      {"level, jogs of one off the line", Jogged(LA, LB, 64, 6, {0, 1}), false, true},
      {"slant, runs of 99 trips and jogs", Jogged(SA, SB, 99, 4, {1, 0}), false, true},
      // Runs of few trips: 16 over the slant and 8 over the level line, 1,150 and 490 pixels each, 18 and 40
      // of them.
      {"slant, runs of 16 trips and jogs", Jogged(SA, SB, 16, 18, {1, 0}), false, true},
      {"level, runs of 8 trips and jogs off the line", Jogged(LA, LB, 8, 40, {0, 1}), false, true},
      {"slant, jogs of one to the right, a path's lines", Jogged(SA, SB, 64, 6, {1, 0}), true, true},
      {"slant, runs to its end and to its middle by turns", OtherEnds(SA, SB, SM, 64, 8), false, true},
      {"level, runs to its end and to its middle by turns", OtherEnds(LA, LB, LM, 64, 8), false, true},
      {"slant, closed figures of one run each, a path's lines", Figures(SA, SB, 64, 6), true, true},
      {"star of 60 spokes", {{Star, false}}, false, false, 1},
      // Its lines joining on begin with lines of no length, past the count at which every run is folded,
      // though cairo holds only the star's. Long (by that count) it goes in strips, within their levels.
      {"star of 60 spokes, a path's lines", {{Star, false}}, true, false, 8},
  };
  int32_t Worst = 0;
  for (const auto& R : kRows)
    for (float Zoom : {1.0f, 1.25f})
      for (int Dash : {AADashDot, AADashDashDot})
        for (int Cap : {AACapFlat, AACapRound}) {
          SCOPED_TRACE(testing::Message() << R.Name << ", zoom " << Zoom << ", dash " << Dash << ", cap " << Cap);
          const TAAPen Pen = PenOf(Dash, R.Folds ? 1 : 3, Cap, R.Folds ? AAJoinRound : AAJoinMiter, 150);
          double Whole = 0;
          for (const TShape& S : R.Shapes)
            for (size_t I = 1; I < S.P.size(); ++I) Whole += std::hypot(double(S.P[I].X - S.P[I - 1].X), double(S.P[I].Y - S.P[I - 1].Y));
          Whole *= Zoom;
          TBitmap Want(W, H, TPixelFormat::pf24bit), Got(W, H, TPixelFormat::pf24bit);
          QvDrawWork() = {};
          DrawShapes(Got, Pen, R.Shapes, Zoom, R.AsPath);
          if (R.Folds) EXPECT_LT(QvDrawWork().PathLength, Whole / 10);
          else EXPECT_NEAR(QvDrawWork().PathLength, Whole, 1);
          DrawShapesCairo(Want, Pen, R.Shapes, Zoom);
          const TRefDiff D = CompareToReference(Want, Got);
          ASSERT_GT(D.Drawn, 20);
          EXPECT_LE(D.Worst, R.Levels) << D.Differ << " of " << D.Drawn << " differ";
          EXPECT_LE(Beyond(Want, Got, 1), R.Levels > 1 ? 16 : 0) << "worst " << D.Worst;
          if (R.Folds) Worst = std::max(Worst, D.Worst);
        }
  std::printf("runs over one line folded together against cairo: worst %d levels\n", int(Worst));
}

// Runs of few trips split by jogs, between a lead and a tail at an angle, as each run folds: the part after a
// run starts its pattern afresh in the run's last trip and draws that dash on round the corner, joined there.
// None of it may stay in the fold as a sliver, whose cap would stand past the corner (square caps under bevel
// or round joins showed 117 levels there at zoom 3.7). Where the fold cannot draw a run so it stays whole. On
// the slant at zoom 3.7 the part after starts on cairo's grid, a hair off where the whole figure's pattern
// starts again, which moves cairo's own stroke of touching round caps by a level or so more than elsewhere.
TEST(AntiAliasFoldGate, ShortRunsBetweenALeadAndATailDrawAsTheWholeFigure) {
  const struct {
    const char* Name;
    TPoint A, B, Lead, Tail, Jog;
    int32_t Levels;
  } kLines[] = {{"level, jogs of one off the line", {10, 30}, {71, 30}, {5, 50}, {75, 5}, {0, 1}, 8},
                {"slant, jogs of one to the right", {9, 7}, {71, 43}, {20, 52}, {40, 55}, {1, 0}, 9}};
  int32_t Worst = 0, Folded = 0, Rows = 0;
  for (const auto& L : kLines)
    for (int32_t Trips : {8, 9, 16, 63})
      for (float Zoom : {1.0f, 1.25f, 3.7f}) {
        // Together the runs retrace about 20,000 pixels, past the length that folds them.
        const double Len = std::hypot(double(L.B.X - L.A.X), double(L.B.Y - L.A.Y)) * Zoom;
        const int32_t Runs = std::max(2, int32_t(std::ceil(20000 / (Len * Trips))));
        std::vector<TPoint> P{L.Lead, L.A};
        for (int32_t R = 0; R < Runs; ++R) {
          const TPoint End = P.back(), Other = End == L.A ? L.B : L.A;
          for (int32_t I = 0; I < Trips; ++I) P.push_back(I % 2 ? End : Other);
          const TPoint Now = P.back();
          if (R + 1 < Runs) P.push_back(TPoint(Now.X + L.Jog.X, Now.Y + L.Jog.Y)), P.push_back(Now);
        }
        P.push_back(L.Tail);
        double Whole = 0;
        for (size_t I = 1; I < P.size(); ++I) Whole += std::hypot(double(P[I].X - P[I - 1].X), double(P[I].Y - P[I - 1].Y));
        Whole *= Zoom;
        const int32_t BW = int32_t(std::ceil(W * Zoom)), BH = int32_t(std::ceil(H * Zoom));
        for (int Cap : {AACapFlat, AACapSquare, AACapRound})
          for (int Join : {AAJoinMiter, AAJoinBevel, AAJoinRound})
            for (float Width : {1.0f, 3.0f}) {
              SCOPED_TRACE(testing::Message() << L.Name << ", " << Runs << " runs of " << Trips << " trips, zoom " << Zoom << ", cap "
                                              << Cap << ", join " << Join << ", width " << Width);
              const TAAPen Pen = PenOf(AADashDashDot, Width, Cap, Join, 150);
              TBitmap Want(BW, BH, TPixelFormat::pf24bit), Got(BW, BH, TPixelFormat::pf24bit);
              QvDrawWork() = {};
              DrawLayer(Got, Pen, P, false, Zoom, true);
              Folded += QvDrawWork().PathLength < Whole / 2, ++Rows;
              DrawCairo(Want, Pen, P, false, Zoom, true);
              const TRefDiff D = CompareToReference(Want, Got);
              ASSERT_GT(D.Drawn, 20);
              EXPECT_LE(D.Worst, L.Levels) << D.Differ << " of " << D.Drawn << " differ";
              EXPECT_LE(Beyond(Want, Got, 1), 16) << "worst " << D.Worst;
              Worst = std::max(Worst, D.Worst);
            }
      }
  std::printf("short runs between a lead and a tail against cairo: worst %d levels, %d of %d rows folded\n", int(Worst), int(Folded),
              int(Rows));
  // Most rows fold (flat caps always can; others where the runs' caps allow).
  EXPECT_GT(2 * Folded, Rows);
}

// Runs that cairo holds as exact trips over one line, though the pieces as given do not show them so: trip
// ends apart by less than its grid of 1/256 pixel, or trips through points along the line, whose halves it
// merges into one line. They cost cairo what the runs they are cost it, so they fold as those do (six runs of
// 64 trips over the 72 pixel slant or the 61 pixel level line, 27,500 and 23,400 pixels, each run followed
// by a jog out and back), as a path's lines, as a polyline, and as closed figures of one run each.
TEST(AntiAliasFoldGate, RunsFoldAsCairoHoldsTheirLines) {
  struct TP {
    double X, Y;
  };
  using TFigures = std::vector<std::pair<std::vector<TP>, bool>>;
  // Runs of 64 trips over A-B: Off moves the ends of every other trip by that much; Through, where the trips
  // pass on their way (none: they do not); Jog, out and back after each run (none: each run is a closed figure
  // of its own).
  auto Runs = [](TP A, TP B, double Off, const std::vector<TP>& Through, TP Jog) {
    TFigures F;
    const bool Closed = Jog.X == 0 && Jog.Y == 0;
    std::vector<TP> P{A};
    for (int32_t R = 0; R < 6; ++R) {
      for (int32_t I = 0; I < 64; ++I) {
        const TP End = I % 2 ? A : B;
        const double O = I / 2 % 2 ? Off : 0;
        if (!Through.empty()) P.push_back(Through[size_t(I) % Through.size()]);
        P.push_back(TP{End.X + O, End.Y});
      }
      if (Closed) {
        F.push_back({P, true});
        P = {A};
      } else {
        P.push_back(TP{A.X + Jog.X, A.Y + Jog.Y}), P.push_back(A);
      }
    }
    if (!Closed) F.push_back({P, false});
    return F;
  };
  const TP SA{9, 7}, SB{71, 43}, SM{40, 25}, SN{24.5, 16}, LA{10, 30}, LB{71, 30}, LM{40, 30};
  const struct {
    const char* Name;
    TFigures F;
    bool AsPath;
  } kRows[] = {
      {"slant, ends of every other trip 1/10,000 apart", Runs(SA, SB, 1e-4, {}, {1, 0}), true},
      {"slant, ends of every other trip 1/1,000 apart", Runs(SA, SB, 1e-3, {}, {1, 0}), true},
      {"slant, trips through its middle", Runs(SA, SB, 0, {SM}, {1, 0}), true},
      {"slant, trips through its middle and its first quarter by turns", Runs(SA, SB, 0, {SM, SN}, {1, 0}), true},
      {"level, trips through its middle, a polyline", Runs(LA, LB, 0, {LM}, {0, 1}), false},
      {"slant, closed figures of one run each through its middle", Runs(SA, SB, 0, {SM}, {0, 0}), true},
      {"slant, closed figures of one run each, ends 1/10,000 apart", Runs(SA, SB, 1e-4, {}, {0, 0}), true},
  };
  int32_t Worst = 0;
  for (const auto& R : kRows)
    for (float Zoom : {1.0f, 1.25f})
      for (int Dash : {AADashDot, AADashDashDot})
        for (int Cap : {AACapFlat, AACapRound}) {
          SCOPED_TRACE(testing::Message() << R.Name << ", zoom " << Zoom << ", dash " << Dash << ", cap " << Cap);
          const TAAPen Pen = PenOf(Dash, 1, Cap, AAJoinRound, 150);
          double Whole = 0;
          for (const auto& [P, Closed] : R.F)
            for (size_t I = 1; I < P.size(); ++I) Whole += std::hypot(P[I].X - P[I - 1].X, P[I].Y - P[I - 1].Y);
          Whole *= Zoom;
          TBitmap Want(W, H, TPixelFormat::pf24bit), Got(W, H, TPixelFormat::pf24bit);
          QvDrawWork() = {};
          {
            TAAGraphics G(Got.Canvas());
            G.SetSmoothingMode(AASmoothingAntiAlias);
            G.ScaleTransform(Zoom, Zoom);
            if (R.AsPath) {
              TAAPath Path;
              for (const auto& [P, Closed] : R.F) {
                for (size_t I = 1; I < P.size(); ++I) Path.AddLine(P[I - 1].X, P[I - 1].Y, P[I].X, P[I].Y);
                if (Closed) Path.CloseFigure();
              }
              G.DrawPath(Pen, Path);
            } else {
              std::vector<TPoint> Q;
              for (const TP& V : R.F[0].first) Q.push_back(TPoint(int32_t(V.X), int32_t(V.Y)));
              G.DrawLines(Pen, Q.data(), int(Q.size()));
            }
          }
          EXPECT_LT(QvDrawWork().PathLength, Whole / 10);
          StrokeWhole(Want, Pen, true, [&](cairo_t* Cr) {
            cairo_scale(Cr, Zoom, Zoom);
            for (const auto& [P, Closed] : R.F) {
              cairo_move_to(Cr, P[0].X, P[0].Y);
              for (const TP& V : P) cairo_line_to(Cr, V.X, V.Y);
              if (Closed) cairo_close_path(Cr);
            }
          });
          const TRefDiff D = CompareToReference(Want, Got);
          ASSERT_GT(D.Drawn, 20);
          EXPECT_LE(D.Worst, 8) << D.Differ << " of " << D.Drawn << " differ";
          EXPECT_LE(Beyond(Want, Got, 1), 16) << "worst " << D.Worst;
          Worst = std::max(Worst, D.Worst);
        }
  std::printf("runs as cairo holds their lines, folded, against cairo: worst %d levels\n", int(Worst));
}

}  // namespace

namespace {

// The figure P through the layer (as a polyline, or as a path of its lines) at Zoom: what it gave cairo.
double GivenOf(TBitmap& Got, const TAAPen& Pen, const std::vector<TPoint>& P, float Zoom, bool AsPath) {
  QvDrawWork() = {};
  DrawShapes(Got, Pen, {{P, false}}, Zoom, AsPath);
  return QvDrawWork().PathLength;
}
void DrawShapesCairoAs(TBitmap& Want, const TAAPen& Pen, const std::vector<TPoint>& P, float Zoom, bool AsPath) {
  if (!AsPath) return DrawShapesCairo(Want, Pen, {{P, false}}, Zoom);
  // As the path gives it: each line from its own start, a line of no length where it joins on.
  StrokeWhole(Want, Pen, true, [&](cairo_t* Cr) {
    cairo_scale(Cr, Zoom, Zoom);
    cairo_move_to(Cr, P[0].X, P[0].Y);
    for (size_t I = 1; I < P.size(); ++I) cairo_line_to(Cr, P[I - 1].X, P[I - 1].Y), cairo_line_to(Cr, P[I].X, P[I].Y);
  });
}

}  // namespace

// A pen whose pattern is far longer than the trips (a period of up to 30 trips): the part after the fold
// starts again where the pattern does, and only a few trips earlier than the last start, never periods of
// trips earlier, so what cairo is given stays what the run's last period holds, however the starts fall.
// Widths 6 and 12 over trips of 2 and 3 units, every pattern and cap, both joins, zooms 1, 1.25 and 3.7, as
// a polyline and as a path; each drawn as cairo draws the whole figure.
namespace {

struct TRestartRow {
  float Zoom, Width;
  int32_t Trip;
  int Dash, Cap, Join;
  bool AsPath;
};

std::vector<TRestartRow> RestartRows() {
  std::vector<TRestartRow> Rows;
  for (float Zoom : {1.0f, 1.25f, 3.7f})
    for (float Width : {6.0f, 12.0f})
      for (int32_t Trip : {2, 3})
        for (int Dash : {AADashDash, AADashDot, AADashDashDot})
          for (int Cap : {AACapFlat, AACapSquare, AACapRound})
            for (int Join : {AAJoinMiter, AAJoinRound})
              for (bool AsPath : {false, true}) {
                if (AsPath && (Join == AAJoinRound || Trip == 3)) continue;
                // A run the fold cannot take (it goes whole, on the long road).
                if (Width == 6 && Trip == 3 && Dash == AADashDashDot && Zoom < 2) continue;
                Rows.push_back({Zoom, Width, Trip, Dash, Cap, Join, AsPath});
              }
  return Rows;
}

}  // namespace

// Each row strokes its reference through cairo whole, which is slow for a retraced dashed figure: a row of
// its own per case keeps each test short and lets them run side by side.
class AntiAliasFoldRestart : public ::testing::TestWithParam<TRestartRow> {};

TEST_P(AntiAliasFoldRestart, ThePartAfterAFoldStartsAgainNearTheRunsEnd) {
  constexpr int32_t PW = 200, PH = 150;
  const auto [Zoom, Width, Trip, Dash, Cap, Join, AsPath] = GetParam();
  SCOPED_TRACE(testing::Message() << "zoom " << Zoom << ", width " << Width << ", trip " << Trip << ", dash " << Dash
                                  << ", cap " << Cap << ", join " << Join << (AsPath ? ", path" : ", polyline"));
  // A slanted run of some 30,000 device pixels, more than twice the fold length and 4,096 pieces,
  // then a short line off it.
  const TPoint A(int32_t(std::lround(90 / Zoom)), int32_t(std::lround(70 / Zoom)));
  const TPoint B(A.X + Trip, A.Y + Trip - 1);
  const double Mag = std::hypot(double(B.X - A.X), double(B.Y - A.Y)) * Zoom;
  const int32_t Trips = 4200 + int32_t(30000 / Mag);
  std::vector<TPoint> P{A};
  for (int32_t I = 0; I < Trips; ++I) P.push_back(I % 2 ? A : B);
  P.push_back(TPoint(int32_t(std::lround(40 / Zoom)), int32_t(std::lround(120 / Zoom))));
  const TAAPen Pen = PenOf(Dash, Width, Cap, Join, 150);
  TBitmap Want(PW, PH, TPixelFormat::pf24bit), Got(PW, PH, TPixelFormat::pf24bit);
  const double Given = GivenOf(Got, Pen, P, Zoom, AsPath);
  // The pattern's period in device pixels.
  const double Period = (Dash == AADashDash ? 4 : Dash == AADashDot ? 2 : 6) * Width * Zoom;
  // The run's last period, a few trips more, the line after, and what the fold covers.
  EXPECT_LT(Given, Period + 10 * Mag + 200 * Zoom + 600) << "of " << Mag * Trips;
  DrawShapesCairoAs(Want, Pen, P, Zoom, AsPath);
  const TRefDiff D = CompareToReference(Want, Got);
  EXPECT_LE(D.Worst, 8) << D.Differ << " of " << D.Drawn << " differ";
}

INSTANTIATE_TEST_SUITE_P(Rows, AntiAliasFoldRestart, ::testing::ValuesIn(RestartRows()));

// A run no earlier pattern start agrees for is folded near: its part after starts where the run's last period
// does, not at the start that looked best aligned, so a star of short spokes after a run of one-pixel trips draws
// as cairo's whole stroke (thin dash-dot, round and square caps).
TEST(AntiAliasFoldGate, AFigureFoldedNearStartsItsPartAfterAtTheRunsLastPeriod) {
  for (int Cap : {AACapRound, AACapSquare}) {
    SCOPED_TRACE(testing::Message() << "cap " << Cap);
    const TPoint A(120, 80), B(121, 81), C(40, 40);
    std::vector<TPoint> P{A};
    for (int32_t I = 0; I < 4300; ++I) P.push_back(I % 2 ? A : B);
    P.push_back(C);
    for (int32_t S = 0; S < 60; ++S) {
      const TPoint End(C.X + int32_t(std::lround(6 * std::cos(S * M_PI / 30))), C.Y + int32_t(std::lround(6 * std::sin(S * M_PI / 30))));
      for (int32_t I = 0; I < 62; ++I) P.push_back(I % 2 ? C : End);
    }
    const TAAPen Pen = PenOf(AADashDashDot, 1, Cap, AAJoinMiter, 150);
    TBitmap Want(200, 150, TPixelFormat::pf24bit), Got(200, 150, TPixelFormat::pf24bit);
    GivenOf(Got, Pen, P, 1, false);
    DrawShapesCairoAs(Want, Pen, P, 1, false);
    const TRefDiff D = CompareToReference(Want, Got);
    EXPECT_LE(D.Worst, 8) << D.Differ << " of " << D.Drawn << " differ";
  }
}

// A run that cannot be folded (on level lines, a pattern whose dashes end at the lines' ends in ways the fold
// does not draw) is stroked as it is, trip by trip, and the figure's other runs still fold: what cairo is given
// is that run's pixels, not every trip of the figure. 150 trips over a level line of 300 pixels, then 64 over
// each of two more (each over the fold length), or the short ones first; every pattern and cap, both joins,
// zooms 1, 1.25 and 3.7, widths 1 and 3, as a polyline and as a path; each drawn as cairo draws the whole
// figure. With the long run first it folds as it does alone, and the figure costs no more than it alone does
// and the short runs whole.
TEST(AntiAliasFoldGate, ARunThatCannotFoldCostsItsOwnTrips) {
  constexpr int32_t PW = 400, PH = 300;
  int32_t Worst = 0, Cheaper = 0;
  for (float Zoom : {1.0f, 1.25f, 3.7f})
    for (float Width : {1.0f, 3.0f})
      for (int Dash : {AADashDash, AADashDot, AADashDashDot})
        for (int Cap : {AACapFlat, AACapSquare, AACapRound})
          for (int Join : {AAJoinMiter, AAJoinRound})
            for (int Order = 0; Order < 2; ++Order)
              for (bool AsPath : {false, true}) {
                if (AsPath && (Order == 1 || Join == AAJoinRound)) continue;
                SCOPED_TRACE(testing::Message() << "zoom " << Zoom << ", width " << Width << ", dash " << Dash << ", cap " << Cap << ", join "
                                                << Join << ", order " << Order << (AsPath ? ", path" : ", polyline"));
                auto U = [&](double X, double Y) { return TPoint(int32_t(std::lround(X / Zoom)), int32_t(std::lround(Y / Zoom))); };
                std::vector<TPoint> P;
                auto Run = [&](double Y, int32_t Trips) {
                  const TPoint A = U(50, Y), B = U(350, Y);
                  P.push_back(A);
                  for (int32_t I = 0; I < Trips; ++I) P.push_back(I % 2 ? A : B);
                };
                const TAAPen Pen = PenOf(Dash, Width, Cap, Join, 150);
                TBitmap Want(PW, PH, TPixelFormat::pf24bit), Got(PW, PH, TPixelFormat::pf24bit);
                double Alone = 0;
                int32_t AloneWorst = 0;
                if (Order == 0) {
                  Run(240, 150);
                  TBitmap Scratch(PW, PH, TPixelFormat::pf24bit), Ref(PW, PH, TPixelFormat::pf24bit);
                  Alone = GivenOf(Scratch, Pen, P, Zoom, AsPath);
                  DrawShapesCairoAs(Ref, Pen, P, Zoom, AsPath);
                  AloneWorst = CompareToReference(Ref, Scratch).Worst;
                  Run(60, 64), Run(150, 64);
                } else {
                  Run(60, 64), Run(150, 64), Run(240, 150);
                }
                const double Given = GivenOf(Got, Pen, P, Zoom, AsPath);
                if (Order == 0) {
                  // The short runs whole and the lines between them.
                  EXPECT_LE(Given, Alone + (2 * 64 * 300.0 + 400) * 1.01) << "the long run alone " << Alone;
                  Cheaper += Given < 150 * 300.0;
                }
                DrawShapesCairoAs(Want, Pen, P, Zoom, AsPath);
                const TRefDiff D = CompareToReference(Want, Got);
                ASSERT_GT(D.Drawn, 1000);
                // No further from cairo than the long run folded alone, or than the fold's usual few levels (at
                // zoom 3.7 a level more, where a thin dotted run stroked as it is follows a folded one).
                EXPECT_LE(D.Worst, std::max(Zoom > 2 ? 9 : 8, AloneWorst)) << D.Differ << " of " << D.Drawn << " differ";
                Worst = std::max(Worst, D.Worst);
              }
  std::printf("a run that cannot fold against cairo: worst %d levels, %d rows cheaper than the long run's trips\n", int(Worst), int(Cheaper));
}

