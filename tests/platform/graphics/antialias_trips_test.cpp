// Outlines that run back and forth through the picture many times, each trip turning at a slightly different
// point far beyond it: solid and dashed, open, closed and with curves at the turns. What shows is what cairo
// draws of the whole figure, and what cairo is given follows the few shapes the trips leave near the picture,
// not the number of trips.
#include <cairo.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "platform/graphics/antialias.h"
#include "platform/graphics/antialias_cut.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/draw_work.h"
#include "tests/huge_allocations.h"
#include "tests/platform/graphics/cairo_reference.h"

namespace {

constexpr int32_t W = 80, H = 60;

// Trip I's two far points: each end turns at one of three points, by turns.
struct TTrips {
  const char* Name;
  TPoint A, B, StepA, StepB;
  TPoint From(int32_t I) const { return TPoint(A.X + StepA.X * (I % 3), A.Y + StepA.Y * (I % 3)); }
  TPoint To(int32_t I) const { return TPoint(B.X + StepB.X * (I / 3 % 3), B.Y + StepB.Y * (I / 3 % 3)); }
};
const TTrips kTrips[] = {
    {"slant past the near cut, ends jittered", {40 - 3000, 30 - 2211}, {40 + 3100, 30 + 2285}, {-1, 0}, {0, 1}},
    {"slant near the picture, ends jittered", {40 - 600, 30 - 442}, {40 + 620, 30 + 457}, {-1, 0}, {0, 1}},
    {"slant, ends on its line", {40 - 3000, 30 - 2210}, {40 + 3300, 30 + 2431}, {-300, -221}, {300, 221}},
};

// Split: open, each leg drawn as two lines.
enum TKind { Open, Closed, Curved, Split };
const char* KindName(TKind K) {
  return K == Open ? "open" : K == Closed ? "closed" : K == Curved ? "curved turns" : "legs of two lines";
}

struct TPenCase {
  float Width;
  int Dash;
  uint8_t Alpha;
};
const TPenCase kPens[] = {{1, AADashDash, 255}, {3, AADashDashDot, 150}, {1, AADashSolid, 255}, {20, AADashSolid, 150}};

TAAPen PenOf(const TPenCase& P) {
  TAAPen Pen;
  Pen.Color = MakeARGB(P.Alpha, 200, 20, 20);
  Pen.Width = P.Width;
  Pen.DashStyle = P.Dash;
  return Pen;
}

// A quarter circle of radius 10 round each far turn B, as the curved figure takes it.
constexpr double kTurn = 10;

// The figure through the anti-aliased layer.
void DrawTrips(TBitmap& B, const TTrips& T, TKind Kind, const TAAPen& Pen, int32_t Trips, bool Smooth) {
  TAAGraphics G(B.Canvas());
  G.SetSmoothingMode(Smooth ? AASmoothingAntiAlias : AASmoothingNone);
  if (Kind == Curved) {
    TAAPath Path;
    for (int32_t I = 0; I < Trips; ++I) {
      const TPoint P = T.From(I), Q = T.To(I);
      Path.AddLine(P.X, P.Y, Q.X, Q.Y);
      Path.AddArc(Q.X - kTurn, Q.Y - kTurn, 2 * kTurn, 2 * kTurn, 0, 90);
    }
    G.DrawPath(Pen, Path);
    return;
  }
  std::vector<TPoint> Pts;
  const auto Mid = [](TPoint P, TPoint Q) { return TPoint((P.X + Q.X) / 2, (P.Y + Q.Y) / 2); };
  for (int32_t I = 0; I < Trips; ++I) {
    Pts.push_back(T.From(I));
    if (Kind == Split) Pts.push_back(Mid(T.From(I), T.To(I)));
    Pts.push_back(T.To(I));
    if (Kind == Split && I + 1 < Trips) Pts.push_back(Mid(T.To(I), T.From(I + 1)));
  }
  if (Kind == Closed) G.DrawPolygon(Pen, Pts.data(), int(Pts.size()));
  else G.DrawLines(Pen, Pts.data(), int(Pts.size()));
}

// The same figure as one cairo path.
void TripsPath(cairo_t* Cr, const TTrips& T, TKind Kind, int32_t Trips) {
  for (int32_t I = 0; I < Trips; ++I) {
    const TPoint P = T.From(I), Q = T.To(I);
    if (I == 0) cairo_move_to(Cr, P.X, P.Y);
    else cairo_line_to(Cr, P.X, P.Y);
    cairo_line_to(Cr, Q.X, Q.Y);
    if (Kind == Curved) {
      cairo_save(Cr);
      cairo_translate(Cr, Q.X, Q.Y);
      cairo_scale(Cr, kTurn, kTurn);
      cairo_arc(Cr, 0, 0, 1, 0, M_PI / 2);
      cairo_restore(Cr);
    }
  }
  if (Kind == Closed) cairo_close_path(Cr);
}

}  // namespace

TEST(AntiAliasTrips, TurningAtDifferentFarPointsDrawsAsTheWholeFigure) {
  // A few hundred trips are a long figure here, as many thousands are in use.
  const size_t SavedLong = AALongOutlinePieces();
  SetAALongOutlinePieces(64);
  for (const TTrips& T : kTrips)
    for (const TPenCase& P : kPens)
      for (TKind Kind : {Open, Closed, Curved})
        for (bool Smooth : {true, false}) {
          SCOPED_TRACE(testing::Message() << T.Name << ", " << KindName(Kind) << ", width " << P.Width << " dash " << P.Dash
                                          << " alpha " << int(P.Alpha) << (Smooth ? ", smooth" : ", plain"));
          constexpr int32_t Trips = 300;
          const TAAPen Pen = PenOf(P);
          TBitmap Want(W, H, TPixelFormat::pf24bit), Got(W, H, TPixelFormat::pf24bit);
          StrokeWhole(Want, Pen, Smooth, [&](cairo_t* Cr) { TripsPath(Cr, T, Kind, Trips); });
          DrawTrips(Got, T, Kind, Pen, Trips, Smooth);
          const TRefDiff D = CompareToReference(Want, Got);
          ASSERT_GT(D.Drawn, 40);
          // A solid pen's lines are the whole figure's; cairo rounds the coverage of a few pixels by a few
          // levels otherwise where the drawing area cuts the lines (as it did before they were cut at their far
          // corners), and a pen laid twice would be a hundred levels off. Dashes that fill a stretch in end
          // elsewhere than the whole figure's: a few levels apart, or on the plain road a pixel here and there.
          if (P.Dash == AADashSolid && Smooth) {
            EXPECT_LE(D.Worst, 16);
            EXPECT_LE(D.Differ, D.Drawn / 12);
          }
          else if (P.Dash == AADashSolid) EXPECT_LE(D.Differ, 2);
          else if (Smooth) EXPECT_LE(D.Worst, 6) << D.Differ << " of " << D.Drawn << " differ";
          else EXPECT_LE(D.Differ, D.Drawn / 12);
        }
  SetAALongOutlinePieces(SavedLong);
}

// Ten times the trips give cairo little more to draw: the trips leave the same few stretches near the
// picture (a dashed one again while the starts of its dashes drawn so far leave part of the pattern bare).
TEST(AntiAliasTrips, TurningAtDifferentFarPointsCostsWhatItCovers) {
  // A hundred trips are a long figure here, as thousands are in use.
  const size_t SavedLong = AALongOutlinePieces();
  SetAALongOutlinePieces(64);
  for (const TTrips& T : kTrips)
    for (const TPenCase& P : kPens)
      for (TKind Kind : {Open, Closed, Curved}) {
        SCOPED_TRACE(testing::Message() << T.Name << ", " << KindName(Kind) << ", width " << P.Width << " dash " << P.Dash);
        auto Given = [&](int32_t Trips) {
          TBitmap B(W, H, TPixelFormat::pf24bit);
          QvDrawWork() = {};
          DrawTrips(B, T, Kind, PenOf(P), Trips, true);
          return QvDrawWork();
        };
        const TQvDrawWork Few = Given(200), Many = Given(2000);
        EXPECT_LE(Many.PathLength, 2 * Few.PathLength + 1000) << Few.PathLength;
        // Nor are the trips' stretches held while they are cut, only to be dropped at the end.
        EXPECT_LE(Many.StretchesHeld, 2 * Few.StretchesHeld + 16) << Few.StretchesHeld;
      }
  // Short trips: from inside the picture to a little past how far the layer looks for the pen's reach, and
  // back, no leg reaching across that margin (shorter than twice it); solid pens, legs whole or in two lines.
  for (const TPenCase& P : kPens) {
    if (P.Dash != AADashSolid) continue;
    const int32_t Margin = int32_t(64 + 6 * std::max(1.0f, P.Width) * std::sqrt(2.0) + 2);
    for (const int32_t Past : {10, 40})
      for (TKind Kind : {Open, Closed, Curved, Split}) {
        const TTrips T{"short legs", {W - 10, H / 2}, {W + Margin + Past, H / 2 + 30}, {-1, 0}, {0, 1}};
        SCOPED_TRACE(testing::Message() << "short legs " << Past << " px past, " << KindName(Kind) << ", width " << P.Width
                                        << " dash " << P.Dash);
        auto Given = [&](int32_t Trips) {
          TBitmap B(W, H, TPixelFormat::pf24bit);
          QvDrawWork() = {};
          DrawTrips(B, T, Kind, PenOf(P), Trips, true);
          return QvDrawWork();
        };
        const TQvDrawWork Few = Given(200), Many = Given(2000);
        EXPECT_LE(Many.PathLength, 2 * Few.PathLength + 1000) << Few.PathLength;
        // And with more lines than a figure near the picture is kept whole for.
        if (Kind == Split) {
          EXPECT_LE(Given(20000).PathLength, 2 * Few.PathLength + 1000) << Few.PathLength;
        }
      }
  }
  SetAALongOutlinePieces(SavedLong);
}

// Stretches of a figure cut to the picture are dropped as they are cut, when they repeat those kept before:
// the stretches kept are exactly those one pass over all of them at the end keeps, in the same order, for
// open, closed and curved figures, solid and dashed, on a slant and at half scale, and for figures of
// several parts; and the cut then holds a few stretches where the trips made thousands.
TEST(AntiAliasTrips, RepeatsDroppedAsTheyAreCutAreThoseDroppedAtTheEnd) {
  using namespace qvaa;
  struct TFigure {
    const char* Name;
    std::vector<TSubpath> Paths;
  };
  constexpr int32_t Trips = 3000;
  auto Line = [](double AX, double AY, double BX, double BY) { return LinePiece(TPt2{AX, AY}, TPt2{BX, BY}); };
  auto TripsOf = [&](const TTrips& T, TKind Kind, double Scale) {
    TSubpath SP;
    SP.Closed = Kind == Closed;
    for (int32_t I = 0; I < Trips; ++I) {
      const TPoint P = T.From(I), Q = T.To(I), N = T.From(I + 1);
      SP.Pieces.push_back(Line(P.X * Scale, P.Y * Scale, Q.X * Scale, Q.Y * Scale));
      if (Kind != Curved) {
        if (I + 1 < Trips) SP.Pieces.push_back(Line(Q.X * Scale, Q.Y * Scale, N.X * Scale, N.Y * Scale));
        continue;
      }
      // A turn beyond the far point, back to the next trip's start.
      const TPt2 A{Q.X * Scale, Q.Y * Scale}, B{(Q.X + kTurn) * Scale, (Q.Y + kTurn) * Scale};
      SP.Pieces.push_back(TPiece{true, {A, TPt2{B.X, A.Y}, TPt2{B.X, A.Y}, B}});
      if (I + 1 < Trips) SP.Pieces.push_back(Line(B.X, B.Y, N.X * Scale, N.Y * Scale));
    }
    return SP;
  };
  std::vector<TFigure> Figures;
  for (const TTrips& T : kTrips)
    for (TKind Kind : {Open, Closed, Curved})
      for (double Scale : {1.0, 0.5})
        Figures.push_back({"trips", {TripsOf(T, Kind, Scale)}});
  // From inside the picture to far beyond it and back, the same segment every trip; on a slant the trips
  // also differ by a fraction, so dashes start at many points of the pattern.
  for (bool Closed : {false, true})
    for (double Slant : {0.0, 1.0 / 3}) {
      TSubpath SP;
      SP.Closed = Closed;
      for (int32_t I = 0; I < Trips; ++I) {
        SP.Pieces.push_back(Line(40, 30, 40 + 9000, 30 + 9000 * Slant));
        SP.Pieces.push_back(Line(40 + 9000, 30 + 9000 * Slant, 40, 30));
      }
      Figures.push_back({Closed ? "closed segment retraced past the picture" : "segment retraced past the picture", {SP}});
    }
  Figures.push_back({"two parts", {TripsOf(kTrips[0], Open, 1), TripsOf(kTrips[2], Closed, 1)}});
  // A path of many short figures over one place: each a stretch or two, repeating those of the figures before.
  for (bool Closed : {false, true}) {
    TFigure F{Closed ? "closed figures of one segment past the picture" : "figures of one segment past the picture", {}};
    for (int32_t I = 0; I < Trips; ++I)
      F.Paths.push_back(TSubpath{{Line(40, 30, 40 + 9000, 30 + 3000), Line(40 + 9000, 30 + 3000, 40, 30)}, Closed});
    Figures.push_back(std::move(F));
  }
  {
    TFigure F{"figures of a few trips each", {}};
    for (int32_t I = 0; I < Trips / 3; ++I) {
      TSubpath SP;
      for (int32_t J = 0; J < 3; ++J) {
        SP.Pieces.push_back(Line(40 - 3000, 30 - 2211 - J, 40 + 3100 + J, 30 + 2285));
        SP.Pieces.push_back(Line(40 + 3100 + J, 30 + 2285, 40 - 3000, 30 - 2211 - J - 1));
      }
      SP.Closed = I % 2;
      F.Paths.push_back(std::move(SP));
    }
    Figures.push_back(std::move(F));
  }
  const TBox Box{0, 0, W, H};
  for (const TFigure& F : Figures)
    for (const std::vector<double>& Dash : std::vector<std::vector<double>>{{}, {3, 1}, {9, 3, 3, 3}, {1.7, 0.9}})
      for (double Turn : {0.0, 30.0}) {
        SCOPED_TRACE(testing::Message() << F.Name << " (" << &F - Figures.data() << "), dash of " << Dash.size()
                                        << (Dash.empty() ? "" : " first " + std::to_string(Dash[0])) << ", turned " << Turn);
        // The device pixels a user unit covers, turned: a dash pattern in user units placed along device lines.
        cairo_matrix_t Ctm;
        cairo_matrix_init_rotate(&Ctm, Turn * M_PI / 180);
        cairo_matrix_t Inv = Ctm;
        ASSERT_EQ(cairo_matrix_invert(&Inv), CAIRO_STATUS_SUCCESS);
        double Period = 0;
        for (double V : Dash) Period += V;
        const TBox Cull = Box.Grown(kCull + 2), Outer = Box.Grown(kGuard + 2);
        const TRepeatRule Rule{Dash, 1.0 / 256};
        QvDrawWork() = {};
        std::vector<TRun> AtEnd = ClipStroke(F.Paths, Cull, Outer, Inv, !Dash.empty(), Period, kSplitLong);
        const int64_t HeldAll = QvDrawWork().StretchesHeld;
        DropRepeatedRuns(AtEnd, Dash, Rule.Quantum);
        QvDrawWork() = {};
        std::vector<TRun> AsCut = ClipStroke(F.Paths, Cull, Outer, Inv, !Dash.empty(), Period, kSplitLong, &Rule);
        const int64_t Held = QvDrawWork().StretchesHeld;
        DropRepeatedRuns(AsCut, Dash, Rule.Quantum);
        ASSERT_GT(AtEnd.size(), 0u);
        ASSERT_EQ(AsCut.size(), AtEnd.size());
        for (size_t I = 0; I < AtEnd.size(); ++I) {
          const TRun &A = AsCut[I], &E = AtEnd[I];
          ASSERT_EQ(A.Closed, E.Closed) << I;
          ASSERT_EQ(A.Offset, E.Offset) << I;
          ASSERT_EQ(A.Pieces.size(), E.Pieces.size()) << I;
          for (size_t K = 0; K < A.Pieces.size(); ++K)
            for (int J = 0; J < 4; ++J) {
              ASSERT_EQ(A.Pieces[K].P[J].X, E.Pieces[K].P[J].X) << I << " " << K;
              ASSERT_EQ(A.Pieces[K].P[J].Y, E.Pieces[K].P[J].Y) << I << " " << K;
            }
        }
        // The figures make a stretch or more each trip; a few more than those kept are held, however many
        // figures the path has: at most one figure's own (six in the figures of a few trips).
        EXPECT_GE(HeldAll, Trips);
        EXPECT_LE(size_t(Held), AtEnd.size() + 6);
      }
}

// A long walk far over the picture and round it, every corner rounded by a quarter circle, so dense that
// nearly every pixel lies under several of its lines: the part that is cut and stroked in pieces shows as
// the whole figure does, where a pixel half covered by each of two lines is covered by both together.
TEST(AntiAliasTrips, DenseWalkDrawsAsTheWholeFigure) {
  constexpr int32_t BW = 160, BH = 120;
  uint64_t Seed = 5000;
  auto Next = [&](int32_t Lo, int32_t Hi) {
    Seed = Seed * 6364136223846793005ull + 1442695040888963407ull;
    return Lo + int32_t((Seed >> 33) % uint64_t(Hi - Lo + 1));
  };
  std::vector<TPoint> Pts;
  int32_t X = 80, Y = 60;
  for (int I = 0; I < 5000; ++I) {
    X = std::clamp(X + Next(-900, 900), -2500, 2700);
    Y = std::clamp(Y + Next(-700, 700), -2000, 2100);
    if (I % 5 == 0) X = Next(-20, 180), Y = Next(-20, 140);
    Pts.push_back(TPoint(X, Y));
  }
  struct TCase { bool Arcs; float Width; int Dash; };
  const TCase kCases[] = {{true, 1, AADashDash}, {true, 1, AADashSolid}, {true, 3, AADashDashDot},
                          {false, 1, AADashDash}, {false, 1, AADashSolid}};
  for (const TCase& C : kCases)
    for (bool Smooth : {true, false}) {
      SCOPED_TRACE(testing::Message() << (C.Arcs ? "rounded corners" : "sharp corners") << ", width " << C.Width
                                      << " dash " << C.Dash << (Smooth ? ", smooth" : ", plain"));
      TAAPen Pen = PenOf({C.Width, C.Dash, 255});
      TBitmap Want(BW, BH, TPixelFormat::pf24bit), Got(BW, BH, TPixelFormat::pf24bit);
      StrokeWhole(Want, Pen, Smooth, [&](cairo_t* Cr) {
        for (size_t I = 0; I + 1 < Pts.size(); ++I) {
          if (I == 0) cairo_move_to(Cr, Pts[0].X, Pts[0].Y);
          else cairo_line_to(Cr, Pts[I].X, Pts[I].Y);
          cairo_line_to(Cr, Pts[I + 1].X, Pts[I + 1].Y);
          if (!C.Arcs) continue;
          cairo_save(Cr);
          cairo_translate(Cr, Pts[I + 1].X, Pts[I + 1].Y);
          cairo_scale(Cr, kTurn, kTurn);
          cairo_arc(Cr, 0, 0, 1, 0, M_PI / 2);
          cairo_restore(Cr);
        }
      });
      {
        TAAGraphics G(Got.Canvas());
        G.SetSmoothingMode(Smooth ? AASmoothingAntiAlias : AASmoothingNone);
        TAAPath Path;
        for (size_t I = 0; I + 1 < Pts.size(); ++I) {
          Path.AddLine(Pts[I].X, Pts[I].Y, Pts[I + 1].X, Pts[I + 1].Y);
          if (C.Arcs) Path.AddArc(Pts[I + 1].X - kTurn, Pts[I + 1].Y - kTurn, 2 * kTurn, 2 * kTurn, 0, 90);
        }
        G.DrawPath(Pen, Path);
      }
      const TRefDiff D = CompareToReference(Want, Got);
      ASSERT_GT(D.Drawn, BW * BH / 2);
      // Dash ends placed a 1/256 of a pixel apart from cairo's own: a few levels, on a few pixels in a hundred.
      EXPECT_LE(D.Worst, Smooth ? 8 : 0) << D.Differ << " of " << D.Drawn << " differ";
      EXPECT_LE(D.Differ, D.Drawn / 50);
    }
}

// Dashed trips whose far points all differ leave as many distinct lines near the picture: what cairo is given
// of each is the dashes its pen can bring into the picture, not the line's whole course, and what shows is what
// cairo draws of the whole dashed figure. Also figures whose dashes begin right at a corner or an end near the
// picture, and every cap and join.
TEST(AntiAliasTrips, DashedTripsTurningEverywhereCostTheirDashesNearThePicture) {
  auto Spread = [](int32_t Trips, int32_t Spread) {
    std::vector<TPoint> Pts;
    for (int32_t I = 0; I < Trips; ++I) {
      Pts.push_back(TPoint(40 - 3000 - I % Spread, 30 - 2211));
      Pts.push_back(TPoint(40 + 3100, 30 + 2285 + I / 7 % Spread));
    }
    return Pts;
  };
  // Lines of whole pixels: a 2-pixel period ends its dashes and gaps at the corners (20, 10) and (60, 50), and at
  // the open figure's end (20, 50).
  const std::vector<TPoint> Corners = {TPoint(20, 10 - 4000), TPoint(20, 10), TPoint(60, 10), TPoint(60, 50), TPoint(20, 50)};
  const struct {
    const char* Name;
    std::vector<TPoint> Pts;
    bool Closed;
  } kFigures[] = {
      {"open trips", Spread(400, 1000), false},
      {"closed trips", Spread(400, 1000), true},
      {"corners on dash ends", Corners, false},
  };
  for (const auto& F : kFigures)
    for (int Dash : {AADashDash, AADashDot, AADashDashDot, AADashDashDotDot})
      for (float Width : {1.0f, 2.0f, 3.0f})
        for (int Cap : {AACapFlat, AACapRound, AACapSquare})
          for (int Join : {AAJoinMiter, AAJoinRound, AAJoinBevel}) {
            SCOPED_TRACE(testing::Message() << F.Name << ", dash " << Dash << " width " << Width << " cap " << Cap << " join " << Join);
            TAAPen Pen = PenOf({Width, Dash, 150});
            Pen.LineCap = Cap;
            Pen.LineJoin = Join;
            TBitmap Want(W, H, TPixelFormat::pf24bit), Got(W, H, TPixelFormat::pf24bit);
            StrokeWhole(Want, Pen, true, [&](cairo_t* Cr) {
              cairo_move_to(Cr, F.Pts[0].X, F.Pts[0].Y);
              for (const TPoint& Q : F.Pts) cairo_line_to(Cr, Q.X, Q.Y);
              if (F.Closed) cairo_close_path(Cr);
            });
            QvDrawWork() = {};
            {
              TAAGraphics G(Got.Canvas());
              G.SetSmoothingMode(AASmoothingAntiAlias);
              if (F.Closed) G.DrawPolygon(Pen, F.Pts.data(), int(F.Pts.size()));
              else G.DrawLines(Pen, F.Pts.data(), int(F.Pts.size()));
            }
            const TRefDiff D = CompareToReference(Want, Got);
            ASSERT_GT(D.Drawn, 40);
            // A dash's sides are taken from its own ends where cairo takes them from the line's: a level apart.
            EXPECT_LE(D.Worst, 1) << D.Differ << " of " << D.Drawn << " differ";
            // Each trip's line passes a box of a hundred-odd pixels round the picture; given whole it is 7,500.
            // Round caps are left to cairo's dasher: a round cap drawn solid takes its pen from the dash's own ends.
            if (F.Pts.size() > 100 && Cap != AACapRound) {
              EXPECT_LE(QvDrawWork().PathLength, double(F.Pts.size()) * 200);
            }
          }
}

// A long outline running over one segment inside the picture again and again, dashed, goes to cairo in runs
// of pieces: what shows is what cairo draws of the whole figure, and runs that add nothing to what those
// drawn cover are not stroked again, so four times the trips cost no more.
TEST(AntiAliasTrips, RetracedSegmentInsideDrawsAsTheWholeFigureInAFewRuns) {
  // Put back for the later tests however this one ends.
  struct TRestore {
    size_t Long = AALongOutlinePieces(), Run = AALongOutlineRun(), Fold = AAFoldPieces();
    ~TRestore() {
      SetAALongOutlinePieces(Long);
      SetAALongOutlineRun(Run);
      SetAAFoldPieces(Fold);
    }
  } Restore;
  SetAALongOutlinePieces(64);
  SetAALongOutlineRun(16);
  SetAAFoldPieces(64);
  auto Retrace = [](int32_t Points) {
    std::vector<TPoint> R;
    for (int32_t I = 0; I < Points; ++I) R.push_back(I % 2 ? TPoint(71, 43) : TPoint(9, 7));
    return R;
  };
  const std::vector<TPoint> Short = Retrace(1600), Long = Retrace(6400);
  for (int Dash : {AADashDash, AADashDot, AADashDashDot})
    for (float Width : {1.0f, 2.0f})
      for (int Cap : {AACapFlat, AACapSquare}) {
        SCOPED_TRACE(testing::Message() << "dash " << Dash << " width " << Width << " cap " << Cap);
        TAAPen Pen = PenOf({Width, Dash, 150});
        Pen.LineCap = Cap;
        TBitmap Want(W, H, TPixelFormat::pf24bit), Got(W, H, TPixelFormat::pf24bit), GotLong(W, H, TPixelFormat::pf24bit);
        StrokeWhole(Want, Pen, true, [&](cairo_t* Cr) {
          cairo_move_to(Cr, Short[0].X, Short[0].Y);
          for (const TPoint& Q : Short) cairo_line_to(Cr, Q.X, Q.Y);
        });
        int64_t Held = 0;
        auto Draw = [&](TBitmap& B, const std::vector<TPoint>& Pts) {
          QvDrawWork() = {};
          TAAGraphics G(B.Canvas());
          G.SetSmoothingMode(AASmoothingAntiAlias);
          G.DrawLines(Pen, Pts.data(), int(Pts.size()));
          Held = QvDrawWork().StretchesHeld;
          return QvDrawWork().SurfacePixels;
        };
        const int64_t Cost = Draw(Got, Short), HeldShort = Held, CostLong = Draw(GotLong, Long);
        const TRefDiff D = CompareToReference(Want, Got);
        ASSERT_GT(D.Drawn, 40);
        EXPECT_LE(D.Worst, 1) << D.Differ << " of " << D.Drawn << " differ";
        EXPECT_LE(CostLong, Cost);
        // The trips are folded into what their dashes cover: the pieces held follow the segment's 72 pixels (a
        // few per pixel), not the 400 runs of the longer figure, and hardly more than the shorter one's.
        EXPECT_LE(Held, HeldShort + 8);
        EXPECT_LE(Held, 4 * 72);
        // Each of the 100 runs of the shorter figure stroked would take more than twice this.
        EXPECT_LE(Cost, 300000);
      }
}

// A figure run over and over just past the picture, beyond its pen's reach but within the margin the cut keeps
// round the clip box, draws nothing: it is let go after one walk for its bounds, none of its lines held, however
// many it states. Outlines (dashed and solid, lines, a closed polygon, arcs) and fills alike.
TEST(AntiAliasTrips, RetracedJustPastThePictureHoldsNone) {
  constexpr int32_t Trips = 20000;
  std::vector<TPoint> Retrace, Zigzag;
  for (int32_t I = 0; I < Trips; ++I) {
    Retrace.push_back(I % 2 ? TPoint(W + 30, -20) : TPoint(W + 30, H + 3000));
    Zigzag.push_back(TPoint(W + 25 + I % 7, I % 2 ? -10 : H + 10));
  }
  TAAPath Arcs;
  for (int32_t I = 0; I < Trips / 20; ++I) Arcs.AddArc(W + 20, -30, 20, H + 60, 0, 360);
  TAAPen Dashed = PenOf({1, AADashDashDot, 255}), Solid = PenOf({2, AADashSolid, 200});
  TAABrush Brush;
  Brush.Color = MakeARGB(255, 20, 90, 200);
  const struct {
    const char* Name;
    std::function<void(TAAGraphics&)> Draw;
  } kFigures[] = {
      {"dashed segment retraced", [&](TAAGraphics& G) { G.DrawLines(Dashed, Retrace.data(), Trips); }},
      {"solid zigzag", [&](TAAGraphics& G) { G.DrawLines(Solid, Zigzag.data(), Trips); }},
      {"closed dashed zigzag", [&](TAAGraphics& G) { G.DrawPolygon(Dashed, Zigzag.data(), Trips); }},
      {"ellipses gone round", [&](TAAGraphics& G) { G.DrawPath(Dashed, Arcs); }},
      {"filled zigzag", [&](TAAGraphics& G) { G.FillPolygon(Brush, Zigzag.data(), Trips, WINDING); }},
  };
  for (const auto& F : kFigures)
    for (const bool Smooth : {true, false}) {
      SCOPED_TRACE(testing::Message() << F.Name << (Smooth ? ", smooth" : ", plain"));
      TBitmap Got(W, H, TPixelFormat::pf24bit);
      QvDrawWork() = {};
      TAAGraphics G(Got.Canvas());
      G.SetSmoothingMode(Smooth ? AASmoothingAntiAlias : AASmoothingNone);
      F.Draw(G);
      EXPECT_EQ(QvDrawWork().PiecesKept, 0);
      EXPECT_EQ(QvDrawWork().PieceRoom, 0);
      EXPECT_EQ(QvDrawWork().SurfacePixels, 0);
      int32_t Changed = 0;
      for (int32_t Y = 0; Y < H; ++Y)
        for (int32_t X = 0; X < W; ++X) Changed += Got.Canvas()->Pixels(X, Y) != clWhite;
      EXPECT_EQ(Changed, 0);
    }
}

// A closed dashed outline running over one segment again and again: its pattern starts over at its start,
// where the last dash and the first are one dash turning with the pen's join, if the dash is on at both.
// Drawn in runs, what shows is what cairo draws of the whole figure, for every cap and join and wherever the
// pattern ends: in a gap, inside a dash, or right at a dash's end or a gap's end. No stroke given to cairo
// holds more than a few runs' pieces, and four times the trips cost hardly more.
TEST(AntiAliasTrips, ClosedDashedRetraceDrawsAsTheWholeFigureInRuns) {
  struct TRestore {
    size_t Long = AALongOutlinePieces(), Run = AALongOutlineRun(), Fold = AAFoldPieces();
    double FoldLength = AAFoldLength();
    ~TRestore() {
      SetAALongOutlinePieces(Long);
      SetAALongOutlineRun(Run);
      SetAAFoldPieces(Fold);
      SetAAFoldLength(FoldLength);
    }
  } Restore;
  SetAALongOutlinePieces(64);
  SetAALongOutlineRun(16);
  // The runs' road: these figures would fold.
  SetAAFoldPieces(SIZE_MAX);
  SetAAFoldLength(HUGE_VAL);
  // Up H from (20, 10 + H) to (20, 10), over (20, 10)-(60, 10) and back Trips times, down to (60, 10 + H) and
  // closed along the bottom: a corner at the start, the length 2H + 80 Trips.
  auto Corner = [](int32_t H, int32_t Trips) {
    std::vector<TPoint> R{TPoint(20, 10 + H)};
    for (int32_t I = 0; I < 2 * Trips; ++I) R.push_back(I % 2 ? TPoint(60, 10) : TPoint(20, 10));
    R.push_back(TPoint(60, 10 + H));
    return R;
  };
  // On a slant, turning right round at the start; the pattern ends anywhere.
  auto Slant = [](int32_t, int32_t Trips) {
    std::vector<TPoint> R;
    for (int32_t I = 0; I < 2 * Trips; ++I) R.push_back(I % 2 ? TPoint(71, 43) : TPoint(9, 7));
    return R;
  };
  // With width 2 the dash pattern is 6 on, 2 off: the closing line reaches the start in a gap's end (H 24),
  // 2 or 4 into a dash (25, 26), or right at its end (27); DashDot's dots and dashes fall elsewhere.
  const struct {
    const char* Name;
    std::vector<TPoint> (*Make)(int32_t, int32_t);
    int32_t H;
  } kFigures[] = {{"corner, H 24", +Corner, 24}, {"corner, H 25", +Corner, 25}, {"corner, H 26", +Corner, 26},
                  {"corner, H 27", +Corner, 27}, {"slant", +Slant, 0}};
  for (const auto& F : kFigures)
    for (int Dash : {AADashDash, AADashDashDot})
      for (float Width : {1.0f, 2.0f})
        for (int Cap : {AACapFlat, AACapSquare, AACapRound})
          for (int Join : {AAJoinMiter, AAJoinBevel, AAJoinRound}) {
            SCOPED_TRACE(testing::Message() << F.Name << ", dash " << Dash << " width " << Width << " cap " << Cap << " join " << Join);
            TAAPen Pen = PenOf({Width, Dash, 150});
            Pen.LineCap = Cap;
            Pen.LineJoin = Join;
            const std::vector<TPoint> Short = F.Make(F.H, 800), Long = F.Make(F.H, 3200);
            TBitmap Want(W, H, TPixelFormat::pf24bit), Got(W, H, TPixelFormat::pf24bit), GotLong(W, H, TPixelFormat::pf24bit);
            StrokeWhole(Want, Pen, true, [&](cairo_t* Cr) {
              cairo_move_to(Cr, Short[0].X, Short[0].Y);
              for (const TPoint& Q : Short) cairo_line_to(Cr, Q.X, Q.Y);
              cairo_close_path(Cr);
            });
            int64_t Longest = 0;
            auto Draw = [&](TBitmap& B, const std::vector<TPoint>& Pts) {
              QvDrawWork() = {};
              TAAGraphics G(B.Canvas());
              G.SetSmoothingMode(AASmoothingAntiAlias);
              G.DrawPolygon(Pen, Pts.data(), int(Pts.size()));
              Longest = std::max(Longest, QvDrawWork().LongestStroke);
              return QvDrawWork().SurfacePixels;
            };
            const int64_t Cost = Draw(Got, Short), CostLong = Draw(GotLong, Long);
            const TRefDiff D = CompareToReference(Want, Got);
            ASSERT_GT(D.Drawn, 40);
            // Whole pixels along the corner figure: each dash where cairo puts it. On the slant, dash ends a
            // hair from cairo's own after hundreds of lines of no whole length: a few levels at most.
            EXPECT_LE(D.Worst, F.H ? 1 : 6) << D.Differ << " of " << D.Drawn << " differ";
            EXPECT_LE(CostLong, Cost + Cost / 8);
            // Runs of 16 pieces and where they meet; the whole figure is 1,600 and more.
            EXPECT_LE(Longest, 48);
          }
}

namespace {

// A closed figure given as points in floats, under a transform about the middle of a 120 x 90 bitmap.
struct TXform {
  const char* Name;
  double Scale, SX, SY, Rotate;
};
using TFloatPts = std::vector<std::pair<double, double>>;

// A rectangle from (20, 20), W x H, each side in Sub lines of no whole length; closed, once round.
TFloatPts FineRect(double W, double H, int Sub) {
  const double XS[] = {20, 20 + W, 20 + W, 20}, YS[] = {20, 20, 20 + H, 20 + H};
  TFloatPts R;
  for (int S = 0; S < 4; ++S)
    for (int K = 0; K < Sub; ++K)
      R.push_back({XS[S] + (XS[(S + 1) % 4] - XS[S]) * K / Sub, YS[S] + (YS[(S + 1) % 4] - YS[S]) * K / Sub});
  return R;
}
// Points scattered over the bitmap, each line crossing many others.
TFloatPts Zigzag(int N) {
  TFloatPts R;
  uint32_t S = 12345;
  for (int I = 0; I < N; ++I) {
    S = S * 1103515245u + 12345u;
    const int X = 10 + int((S >> 8) % 100);
    S = S * 1103515245u + 12345u;
    R.push_back({double(X), double(8 + int((S >> 8) % 74))});
  }
  return R;
}
// A five-pointed star gone round Trips times.
TFloatPts Star(int Trips) {
  TFloatPts R;
  for (int I = 0; I < 5 * Trips; ++I) {
    const double A = -M_PI / 2 + (I % 5) * 4 * M_PI / 5;
    R.push_back({double(std::lround(60 + 35 * std::cos(A))), double(std::lround(45 + 35 * std::sin(A)))});
  }
  return R;
}
// A rectangle gone round Trips times.
TFloatPts Retraced(int Trips) {
  TFloatPts R;
  for (int I = 0; I < Trips; ++I) R.insert(R.end(), {{20, 20}, {100, 20}, {100, 70}, {20, 70}});
  return R;
}

}  // namespace

// Long figures drawn in runs, against cairo's own stroke of the whole figure under the same transform: where
// runs cross (each covering part of a pixel), where a figure runs over itself, and, for closed dashed figures,
// where the pattern ends at the start point on a boundary (the length a whole number of periods, from points
// of no whole length) or a little into a gap at a corner, the first dash and the last within the pen's reach
// of each other.
TEST(AntiAliasTrips, LongFiguresInRunsDrawAsOneStroke) {
  struct TRestore {
    size_t Long = AALongOutlinePieces(), Run = AALongOutlineRun();
    ~TRestore() {
      SetAALongOutlinePieces(Long);
      SetAALongOutlineRun(Run);
    }
  } Restore;
  SetAALongOutlinePieces(64);
  constexpr int32_t BW = 120, BH = 90;
  // Trips round a rectangle from (20, 20), W x H, each side in 40 lines of no whole length.
  auto Round = [](double W, double H, int Trips) {
    const TFloatPts Once = FineRect(W, H, 40);
    TFloatPts R;
    for (int I = 0; I < Trips; ++I) R.insert(R.end(), Once.begin(), Once.end());
    return R;
  };
  // Trips round an 80 x H rectangle from (20, 20), a line a side.
  auto Corners = [](double H, int Trips) {
    TFloatPts R;
    for (int I = 0; I < Trips; ++I) R.insert(R.end(), {{20, 20}, {100, 20}, {100, 20 + H}, {20, 20 + H}});
    return R;
  };
  // Once round (20, 20), (100, 20), (100, 20 + H), (20 + D, 20 + H), each side in 40 lines: the slanted side
  // back to the start makes the length 249 and a hair (points on cairo's 1/256 grid).
  auto Slanted = [](double H, double D) {
    const double XS[] = {20, 100, 100, 20 + D}, YS[] = {20, 20, 20 + H, 20 + H};
    TFloatPts R;
    for (int S = 0; S < 4; ++S)
      for (int K = 0; K < 40; ++K) R.push_back({XS[S] + (XS[(S + 1) % 4] - XS[S]) * K / 40, YS[S] + (YS[(S + 1) % 4] - YS[S]) * K / 40});
    return R;
  };
  struct TPenRow {
    int Dash;
    float Width;
  };
  const std::vector<TPenRow> kPens = {{AADashDash, 9}, {AADashDashDot, 3}, {AADashSolid, 5}};
  // Pens with a dash ending 249 along.
  const std::vector<TPenRow> kEnds = {{AADashDash, 3}, {AADashDashDot, 3}, {AADashDot, 3}};
  const struct {
    const char* Name;
    TFloatPts Pts;
    bool Closed, CappedDashes;  // whether dashed pens are checked, and with caps
    size_t Run;                 // pieces a run
    std::vector<TPenRow> Pens = {};  // none: all of kPens
    unsigned Xforms = 15;            // of kXforms, a bit each
  } kFigures[] = {
      // A few runs cross at each crossing, as at user sizes.
      {"crossing zigzag, open", Zigzag(300), false, false, 64},
      {"star gone round 50 times", Star(50), true, true, 16},
      {"rectangle gone round 60 times", Retraced(60), true, false, 16},
      // 216 a trip: 6 periods of the wide dash, 12 of the dash-dot.
      {"80 x 28 in lines of no whole length, 8 times", Round(80, 28, 8), true, true, 16},
      // 2,440 long: 1 into the gap after the last dash (wide dash), or after the last dash's first dot.
      {"80 x 42, 10 times, ending in a gap at a corner", Round(80, 42, 10), true, true, 16},
      // The pattern ends in a gap the start point closes (1 into it; 3 into it), the first dash's cap facing
      // along the first side as in the whole figure.
      {"80 x 41 in 4 lines, 35 times, ending 1 into a gap", Corners(41, 35), true, true, 16, {{AADashDash, 3}}, 1 | 4},
      {"80 x 40 in 4 lines, 35 times, ending 3 into a gap", Corners(40, 35), true, true, 16, {{AADashDot, 9}}, 1},
      // The length 249, where a dash ends (of each pen in kEnds), or a hair past or short of it, under 1/256 of
      // a pixel or more: the start corner is drawn as cairo draws it on either side of the boundary.
      {"slanted, 249", Slanted(44.5, 0), true, true, 16, kEnds, 1},
      {"slanted, 1/1024 past 249", Slanted(32.7109375, -18.640625), true, true, 16, kEnds, 1},
      {"slanted, 1/1024 short of 249", Slanted(30.53515625, -21.2578125), true, true, 16, kEnds, 1},
      {"slanted, 1/64 past 249", Slanted(44.5078125, 0), true, true, 16, kEnds, 1},
      {"slanted, 1/64 short of 249", Slanted(32.5390625, -18.84375), true, true, 16, kEnds, 1},
  };
  const TXform kXforms[] = {{"id", 1, 1, 1, 0}, {"50 %", 0.5, 1, 1, 0}, {"rotated 30", 1, 1, 1, 30}, {"1.5 x 0.7", 1, 1.5, 0.7, 0}};
  for (const auto& F : kFigures)
    for (size_t XI = 0; XI < std::size(kXforms); ++XI)
      for (const TPenRow& P : F.Pens.empty() ? kPens : F.Pens)
        for (int Cap : {AACapFlat, AACapSquare, AACapRound})
          for (int Join : {AAJoinMiter, AAJoinBevel, AAJoinRound}) {
            // Not here: dashed runs that cross still show the larger of their parts of a pixel, and capped dashes
            // of a rectangle run over itself show a cap at some corners.
            if (P.Dash != AADashSolid && (!F.Closed || (!F.CappedDashes && Cap != AACapFlat))) continue;
            if (!(F.Xforms >> XI & 1)) continue;
            const TXform& X = kXforms[XI];
            SCOPED_TRACE(testing::Message() << F.Name << ", " << X.Name << ", dash " << P.Dash << " width " << P.Width << " cap " << Cap
                                            << " join " << Join);
            SetAALongOutlineRun(F.Run);
            TAAPen Pen = PenOf({P.Width, P.Dash, 150});
            Pen.LineCap = Cap;
            Pen.LineJoin = Join;
            TBitmap Want(BW, BH, TPixelFormat::pf24bit), Got(BW, BH, TPixelFormat::pf24bit);
            StrokeWhole(Want, Pen, true, [&](cairo_t* Cr) {
              cairo_translate(Cr, 60, 45);
              cairo_rotate(Cr, X.Rotate * M_PI / 180);
              cairo_scale(Cr, float(X.Scale * X.SX), float(X.Scale * X.SY));  // as the layer takes them
              cairo_translate(Cr, -60, -45);
              cairo_move_to(Cr, F.Pts[0].first, F.Pts[0].second);
              for (const auto& Q : F.Pts) cairo_line_to(Cr, Q.first, Q.second);
              if (F.Closed) cairo_close_path(Cr);
            });
            {
              TAAGraphics G(Got.Canvas());
              G.SetSmoothingMode(AASmoothingAntiAlias);
              G.TranslateTransform(60, 45);
              G.RotateTransform(float(X.Rotate));
              G.ScaleTransform(float(X.Scale * X.SX), float(X.Scale * X.SY));
              G.TranslateTransform(-60, -45);
              TAAPath Path;
              for (size_t I = 0; I + 1 < F.Pts.size(); ++I)
                Path.AddLine(F.Pts[I].first, F.Pts[I].second, F.Pts[I + 1].first, F.Pts[I + 1].second);
              if (F.Closed) Path.CloseFigure();
              G.DrawPath(Pen, Path);
            }
            int Worst = 0, Off = 0, Drawn = 0;
            for (int32_t Y = 0; Y < BH; ++Y)
              for (int32_t XX = 0; XX < BW; ++XX) {
                const TColor A = Want.Canvas()->Pixels(XX, Y), B = Got.Canvas()->Pixels(XX, Y);
                Drawn += A != clWhite;
                int L = 0;
                for (int Sh = 0; Sh < 24; Sh += 8) L = std::max(L, std::abs(int((A >> Sh) & 0xFF) - int((B >> Sh) & 0xFF)));
                Worst = std::max(Worst, L);
                Off += L > 12;
              }
            ASSERT_GT(Drawn, 100);
            // cairo rounds a few levels otherwise where a run's surface cuts its lines.
            EXPECT_LE(Worst, 10) << Off << " pixels more than 12 levels off";
            EXPECT_EQ(Off, 0) << "worst " << Worst;
          }
}

// Figures that cross themselves all over a large picture, in runs of the default size: every crossing of two
// runs shows what one stroke covers, however far into the picture it lies.
TEST(AntiAliasTrips, CrossingsAllOverALargePictureDrawAsOneStroke) {
  struct TRestore {
    size_t Long = AALongOutlinePieces(), Run = AALongOutlineRun();
    ~TRestore() {
      SetAALongOutlinePieces(Long);
      SetAALongOutlineRun(Run);
    }
  } Restore;
  // A wavy line across and back, and a Lissajous figure: 3 and 10 runs.
  auto ForthBack = [](int W, int H, int N) {
    TFloatPts P;
    for (int I = 0; I < N / 2; ++I) {
      const double X = 5 + (W - 10) * double(I) / (N / 2);
      P.push_back({X, H / 2.0 + 6 * std::sin(X / 4)});
    }
    for (int I = N / 2; I >= 0; --I) {
      const double X = 5 + (W - 10) * double(I) / (N / 2);
      P.push_back({X, H / 2.0 + 6 * std::cos(X / 4)});
    }
    return P;
  };
  auto Lissajous = [](int W, int H, int N) {
    TFloatPts P;
    for (int I = 0; I < N; ++I) {
      const double T = 2 * M_PI * I / N;
      P.push_back({W / 2.0 + (W / 2.0 - 10) * std::sin(3 * T + 0.3), H / 2.0 + (H / 2.0 - 10) * std::sin(4 * T)});
    }
    return P;
  };
  const struct {
    const char* Name;
    int32_t W, H;
    TFloatPts Pts;
  } kFigures[] = {{"across and back", 800, 400, ForthBack(800, 400, 6000)}, {"Lissajous", 1000, 800, Lissajous(1000, 800, 20000)}};
  const struct {
    float Width;
    int Cap, Join;
  } kPens[] = {{1, AACapFlat, AAJoinBevel}, {3, AACapFlat, AAJoinMiter}, {5, AACapFlat, AAJoinRound}, {9, AACapFlat, AAJoinBevel}};
  for (const auto& F : kFigures)
    for (const auto& P : kPens) {
      SCOPED_TRACE(testing::Message() << F.Name << ", width " << P.Width);
      SetAALongOutlinePieces(Restore.Long);
      SetAALongOutlineRun(Restore.Run);
      TAAPen Pen = PenOf({P.Width, AADashSolid, 150});
      Pen.LineCap = P.Cap;
      Pen.LineJoin = P.Join;
      TBitmap Want(F.W, F.H, TPixelFormat::pf24bit), Got(F.W, F.H, TPixelFormat::pf24bit);
      StrokeWhole(Want, Pen, true, [&](cairo_t* Cr) {
        cairo_move_to(Cr, F.Pts[0].first, F.Pts[0].second);
        for (const auto& Q : F.Pts) cairo_line_to(Cr, Q.first, Q.second);
      });
      {
        TAAGraphics G(Got.Canvas());
        G.SetSmoothingMode(AASmoothingAntiAlias);
        TAAPath Path;
        for (size_t I = 0; I + 1 < F.Pts.size(); ++I)
          Path.AddLine(F.Pts[I].first, F.Pts[I].second, F.Pts[I + 1].first, F.Pts[I + 1].second);
        G.DrawPath(Pen, Path);
      }
      int Worst = 0, Off = 0;
      for (int32_t Y = 0; Y < F.H; ++Y)
        for (int32_t X = 0; X < F.W; ++X) {
          const TColor A = Want.Canvas()->Pixels(X, Y), B = Got.Canvas()->Pixels(X, Y);
          int L = 0;
          for (int Sh = 0; Sh < 24; Sh += 8) L = std::max(L, std::abs(int((A >> Sh) & 0xFF) - int((B >> Sh) & 0xFF)));
          Worst = std::max(Worst, L);
          Off += L > 12;
        }
      EXPECT_LE(Worst, 10) << Off << " pixels more than 12 levels off";
      EXPECT_EQ(Off, 0) << "worst " << Worst;
    }
}

namespace {

// Pixels of Got against cairo's Want: the worst channel difference, how many are more than 12 levels off,
// and the mean difference over the pixels either draws.
struct TLevels {
  int Worst = 0, Off = 0;
  double Mean = 0;
};
TLevels LevelsOff(TBitmap& Want, TBitmap& Got) {
  TLevels R;
  int64_t Sum = 0, Drawn = 0;
  for (int32_t Y = 0; Y < Want.Height(); ++Y)
    for (int32_t X = 0; X < Want.Width(); ++X) {
      const TColor A = Want.Canvas()->Pixels(X, Y), B = Got.Canvas()->Pixels(X, Y);
      int L = 0;
      for (int Sh = 0; Sh < 24; Sh += 8) L = std::max(L, std::abs(int((A >> Sh) & 0xFF) - int((B >> Sh) & 0xFF)));
      R.Worst = std::max(R.Worst, L);
      R.Off += L > 12;
      Sum += L, Drawn += A != clWhite || B != clWhite;
    }
  R.Mean = Drawn ? double(Sum) / double(Drawn) : 0;
  return R;
}

}  // namespace

// An even hatch drawn in runs of a line each, several runs crossing every tile of the picture: where
// neighbouring lines each cover part of a pixel, every pixel shows what one stroke covers, with no tile left
// lighter than the next. (Where more than eight runs cross a tile it keeps the larger part.)
TEST(AntiAliasTrips, EvenHatchesInManyRunsDrawAsOneStroke) {
  struct TRestore {
    size_t Long = AALongOutlinePieces(), Run = AALongOutlineRun();
    ~TRestore() {
      SetAALongOutlinePieces(Long);
      SetAALongOutlineRun(Run);
    }
  } Restore;
  SetAALongOutlinePieces(8);
  SetAALongOutlineRun(2);
  // Lines slanting down, Space apart, each joined to the next at alternate ends.
  auto Hatch = [](int Lines, double Space) {
    TFloatPts P;
    for (int I = 0; I < Lines; ++I) {
      const double X = 10 + I * Space;
      if (I % 2 == 0) P.insert(P.end(), {{X, 10}, {X + 17, 80}});
      else P.insert(P.end(), {{X + 17, 80}, {X, 10}});
    }
    return P;
  };
  for (const int Lines : {9})
    for (const float Width : {1.0f, 3.0f, 9.0f})
      for (const double Apart : {0.7, 1.9})  // the clear space between neighbouring strokes, or less
        for (const double Zoom : {1.0, 0.5, 1.5})
          for (const int Cap : {AACapFlat, AACapRound}) {
            const double Space = 0.9 * Width + Apart;
            SCOPED_TRACE(testing::Message() << Lines << " lines " << Space << " apart, width " << Width << ", zoom " << Zoom
                                            << ", cap " << Cap);
            const TFloatPts Pts = Hatch(Lines, Space);
            const int32_t BW = int32_t((Lines * Space + 40) * Zoom) + 2, BH = int32_t(92 * Zoom) + 2;
            TAAPen Pen = PenOf({Width, AADashSolid, 150});
            Pen.LineCap = Cap;
            Pen.LineJoin = AAJoinBevel;
            TBitmap Want(BW, BH, TPixelFormat::pf24bit), Got(BW, BH, TPixelFormat::pf24bit);
            StrokeWhole(Want, Pen, true, [&](cairo_t* Cr) {
              cairo_scale(Cr, float(Zoom), float(Zoom));
              cairo_move_to(Cr, Pts[0].first, Pts[0].second);
              for (const auto& Q : Pts) cairo_line_to(Cr, Q.first, Q.second);
            });
            {
              TAAGraphics G(Got.Canvas());
              G.SetSmoothingMode(AASmoothingAntiAlias);
              G.ScaleTransform(float(Zoom), float(Zoom));
              TAAPath Path;
              for (size_t I = 0; I + 1 < Pts.size(); ++I)
                Path.AddLine(Pts[I].first, Pts[I].second, Pts[I + 1].first, Pts[I + 1].second);
              G.DrawPath(Pen, Path);
            }
            const TLevels L = LevelsOff(Want, Got);
            EXPECT_LE(L.Worst, 10) << L.Off << " pixels more than 12 levels off, mean " << L.Mean;
            EXPECT_EQ(L.Off, 0) << "worst " << L.Worst << ", mean " << L.Mean;
          }
}

// Blocks of hatch one under another as one figure, in runs of a line each, dense enough that more than eight
// runs cross most tiles. The same figure drawn scrolled, by whole tiles or not, wholly in view or partly out of
// it, shows the same pixels where the two views overlap; and painting it holds a few bytes a pixel, not a list
// for every run and tile row.
namespace {
void StackedHatch(TBitmap& B, int32_t Lines, int32_t Blocks, double OX, double OY, const TRect& Clip = TRect()) {
  if (!IsRectEmpty(Clip)) IntersectClipRect(B.Canvas()->Handle(), Clip.Left, Clip.Top, Clip.Right, Clip.Bottom);
  TAAGraphics G(B.Canvas());
  G.SetSmoothingMode(AASmoothingAntiAlias);
  G.TranslateTransform(float(OX), float(OY));
  TAAPen Pen = PenOf({3, AADashSolid, 150});
  Pen.LineCap = AACapFlat;
  Pen.LineJoin = AAJoinBevel;
  TAAPath Path;
  TFloatPts P;
  for (int32_t K = 0; K < Blocks; ++K)
    for (int32_t I = 0; I < Lines; ++I) {
      const double X = 10 + I * 3.4, Y0 = K * 80.0;
      if (I % 2 == 0) P.insert(P.end(), {{X, Y0 + 10}, {X + 17, Y0 + 80}});
      else P.insert(P.end(), {{X + 17, Y0 + 80}, {X, Y0 + 10}});
    }
  for (size_t I = 0; I + 1 < P.size(); ++I) Path.AddLine(P[I].first, P[I].second, P[I + 1].first, P[I + 1].second);
  G.DrawPath(Pen, Path);
}
struct TRunsOfOneLine {
  size_t Long = AALongOutlinePieces(), Run = AALongOutlineRun();
  TRunsOfOneLine() {
    SetAALongOutlinePieces(8);
    SetAALongOutlineRun(2);
  }
  ~TRunsOfOneLine() {
    SetAALongOutlinePieces(Long);
    SetAALongOutlineRun(Run);
  }
};
}  // namespace

TEST(AntiAliasTrips, DenseHatchScrolledKeepsItsPixels) {
  TRunsOfOneLine Runs;
  // The figure painted at (0, 0) on a view W x H, against it painted scrolled by (X, Y), or painted again
  // through a clip (the strip a scroll exposes, a rectangle made invalid), where both show.
  const struct {
    const char* Road;
    int32_t W, H, Blocks, X, Y;
    TRect Clip;
  } kCases[] = {
      // A view as large as the figure, scrolled by a fraction of a tile, by whole tiles and by a tile and a bit,
      // down, across and back; some take part of the figure out of the view, a few rows or whole blocks of it.
      {"scrolled", 612, 2040, 25, 8, 0},
      {"scrolled", 612, 2040, 25, 32, 0},
      {"scrolled", 612, 2040, 25, 64, 0},
      {"scrolled", 612, 2040, 25, 0, 16},
      {"scrolled", 612, 2040, 25, 24, 7},
      {"scrolled", 612, 2040, 25, 0, 160},
      {"scrolled", 612, 2040, 25, 5, 160},
      {"scrolled", 612, 2040, 25, 0, 400},
      {"scrolled", 612, 2040, 25, 37, 165},
      {"scrolled", 612, 2040, 25, -40, -170},
      // A view smaller than the figure, most of the figure a few hundred pixels past it at one offset and
      // not at the next.
      {"view smaller than the figure", 612, 400, 14, 0, -160},
      {"view smaller than the figure", 612, 400, 14, 0, -320},
      {"view smaller than the figure", 612, 400, 14, -37, -165},
      {"view smaller than the figure", 300, 300, 10, -64, -144},
      // A repaint through a clip: a tile row, a scroll's strip of rows, a band of columns, a box.
      {"repaint through a clip", 612, 2040, 25, 0, 0, TRect(0, 1000, 612, 1016)},
      {"repaint through a clip", 612, 2040, 25, 0, 0, TRect(0, 1000, 612, 1160)},
      {"repaint through a clip", 612, 2040, 25, 0, 0, TRect(300, 0, 340, 2040)},
      {"repaint through a clip", 612, 1400, 16, 0, 0, TRect(100, 500, 400, 700)},
  };
  for (const auto& C : kCases) {
    SCOPED_TRACE(testing::Message() << C.Road << " " << C.W << " x " << C.H << ", by " << C.X << ", " << C.Y << ", clip "
                                    << C.Clip.Left << "," << C.Clip.Top << "-" << C.Clip.Right << "," << C.Clip.Bottom);
    TBitmap Still(C.W, C.H, TPixelFormat::pf24bit), Moved(C.W, C.H, TPixelFormat::pf24bit);
    StackedHatch(Still, 158, C.Blocks, 0, 0);
    StackedHatch(Moved, 158, C.Blocks, C.X, C.Y, C.Clip);
    const TRect Seen = IsRectEmpty(C.Clip) ? TRect(0, 0, C.W, C.H) : C.Clip;
    int64_t Differ = 0, Worst = 0, Drawn = 0;
    for (int32_t Y = std::max(Seen.Top, Seen.Top - C.Y); Y < std::min(Seen.Bottom, Seen.Bottom - C.Y); ++Y)
      for (int32_t X = std::max(Seen.Left, Seen.Left - C.X); X < std::min(Seen.Right, Seen.Right - C.X); ++X) {
        const TColor A = Still.Canvas()->Pixels(X, Y), B = Moved.Canvas()->Pixels(X + C.X, Y + C.Y);
        Drawn += A != clWhite;
        if (A == B) continue;
        ++Differ;
        for (int Sh = 0; Sh < 24; Sh += 8)
          Worst = std::max<int64_t>(Worst, std::abs(int((A >> Sh) & 0xFF) - int((B >> Sh) & 0xFF)));
      }
    // A tile that unites its runs in one view and keeps the larger part in the other is 20 to 40 levels off.
    EXPECT_LE(Worst, 4) << Differ << " pixels differ";
    EXPECT_LE(Differ, 16) << "worst " << Worst << " levels";
    EXPECT_GT(Drawn, 2000);
  }
}

// A hatch of some 9,000 lines on a view smaller than it, most of it a few hundred pixels past the view, at
// offsets that take different parts of it past the cull. An undashed pen shows the pixels it shows wholly in
// view; a dashed one shows cairo's dashes, each where one stroke of the whole figure lays it.
TEST(AntiAliasTrips, DenseOutlinesPartlyPastTheViewKeepTheirLook) {
  TFloatPts P;
  for (int32_t K = 0; K < 14; ++K)
    for (int32_t I = 0; I < 160; ++I) {
      const double X = 10 + I * 3, Y0 = K * 80.0;
      if (I % 2 == 0) P.insert(P.end(), {{X, Y0 + 10}, {X + 17, Y0 + 80}});
      else P.insert(P.end(), {{X + 17, Y0 + 80}, {X, Y0 + 10}});
    }
  const auto Paint = [&](TBitmap& B, const TAAPen& Pen, int32_t OX, int32_t OY) {
    TAAGraphics G(B.Canvas());
    G.SetSmoothingMode(AASmoothingAntiAlias);
    G.TranslateTransform(float(OX), float(OY));
    TAAPath Path;
    for (size_t I = 0; I + 1 < P.size(); ++I) Path.AddLine(P[I].first, P[I].second, P[I + 1].first, P[I + 1].second);
    G.DrawPath(Pen, Path);
  };
  const struct {
    const char* Name;
    TPenCase Pen;
    int Cap, Join;
  } kPens[] = {
      {"dashed, mitre", {1, AADashDash, 255}, AACapFlat, AAJoinMiter},
      {"dash-dot, square caps", {3, AADashDashDot, 150}, AACapSquare, AAJoinBevel},
      {"solid, round", {1, AADashSolid, 255}, AACapRound, AAJoinRound},
      {"solid, wide mitre", {9, AADashSolid, 150}, AACapSquare, AAJoinMiter},
  };
  constexpr int32_t VW = 400, VH = 700, kWhole = 20;
  for (const auto& K : kPens) {
    TAAPen Pen = PenOf(K.Pen);
    Pen.LineCap = K.Cap;
    Pen.LineJoin = K.Join;
    const bool Dashed = K.Pen.Dash != AADashSolid;
    TBitmap Whole(1400, 1800, TPixelFormat::pf24bit);
    if (!Dashed) Paint(Whole, Pen, kWhole, kWhole);
    for (const auto& O : {std::pair{0, 0}, std::pair{60, 90}, std::pair{-100, -200}, std::pair{0, -160}, std::pair{150, 200}, std::pair{100, 300}}) {
      SCOPED_TRACE(testing::Message() << K.Name << ", at " << O.first << ", " << O.second);
      TBitmap Got(VW, VH, TPixelFormat::pf24bit);
      Paint(Got, Pen, O.first, O.second);
      if (Dashed) {
        TBitmap Want(VW, VH, TPixelFormat::pf24bit);
        StrokeWhole(Want, Pen, true, [&](cairo_t* Cr) {
          cairo_translate(Cr, O.first, O.second);
          cairo_move_to(Cr, P[0].first, P[0].second);
          for (const auto& Q : P) cairo_line_to(Cr, Q.first, Q.second);
        });
        // A dash the view's runs lay from where each run starts, not united with its neighbour's, leaves a
        // partly lit gap 50 to 100 levels off.
        const TLevels L = LevelsOff(Want, Got);
        EXPECT_EQ(L.Off, 0) << "worst " << L.Worst << ", mean " << L.Mean;
        continue;
      }
      int64_t Differ = 0, Worst = 0;
      for (int32_t Y = std::max(0, O.second - kWhole); Y < VH; ++Y)
        for (int32_t X = std::max(0, O.first - kWhole); X < VW; ++X) {
          const TColor A = Got.Canvas()->Pixels(X, Y), B = Whole.Canvas()->Pixels(X - O.first + kWhole, Y - O.second + kWhole);
          if (A == B) continue;
          ++Differ;
          for (int Sh = 0; Sh < 24; Sh += 8)
            Worst = std::max<int64_t>(Worst, std::abs(int((A >> Sh) & 0xFF) - int((B >> Sh) & 0xFF)));
        }
      EXPECT_LE(Worst, 4) << Differ << " pixels differ";
      EXPECT_LE(Differ, 16) << "worst " << Worst << " levels";
    }
  }
}

TEST(AntiAliasTrips, TallDenseHatchHoldsLittleMoreThanItsPixels) {
  // A child process of its own, so that what earlier tests held does not hide this one's peak.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr int32_t BW = 180, BH = 12020;
  // The mask and its coverage counts are 4 MB, the figure's kept pieces some 20 MB more; a list per run and tile
  // row for every run took 58 MB and more.
  constexpr long kLimitKB = 40 * 1024;
  const auto Child = [&] {
    TRunsOfOneLine Runs;
    TBitmap B(BW, BH, TPixelFormat::pf24bit);
    rusage Before{}, After{};
    getrusage(RUSAGE_SELF, &Before);
    StackedHatch(B, 40, 150, 0, 0);
    getrusage(RUSAGE_SELF, &After);
    int64_t Drawn = 0;
    for (int32_t Y = 0; Y < BH; Y += 7)
      for (int32_t X = 0; X < BW; ++X) Drawn += B.Canvas()->Pixels(X, Y) != clWhite;
    const long Grown = After.ru_maxrss - Before.ru_maxrss;
    std::fprintf(stderr, "peak grew by %ld KB, %lld pixels drawn of those looked at\n", Grown, (long long)Drawn);
    std::_Exit(Drawn > 50000 && (!PeakMemoryIsMeasurable || Grown < kLimitKB) ? 0 : 1);
  };
  EXPECT_EXIT(Child(), ::testing::ExitedWithCode(0), "");
}

// The lines of a figure as the cut road takes them from the figure itself: exactly the lines cairo holds of
// it, read back from cairo, for retraces, runs of lines on one course, repeated points, closes that come back
// to the start or run on along the last line, points between cairo's grid steps and far out, several figures
// and lines drawn on after a close; on a slant, scaled and moved by a fraction.
TEST(AntiAliasTrips, FigureLinesAreThoseCairoHolds) {
  using namespace qvaa;
  struct TFig {
    std::vector<TPt2> Points;
    bool Closed;
    bool DrawOn;  // a line drawn on after the close, to the last point again
  };
  struct TCase {
    const char* Name;
    std::vector<TFig> Figs;
  };
  std::vector<TPt2> Retrace, Walk;
  for (int I = 0; I < 6; ++I) Retrace.push_back(I % 2 ? TPt2{9000, 3000} : TPt2{40, 30});
  uint32_t R = 7;
  TPt2 At{40, 30};
  for (int I = 0; I < 400; ++I) {
    R = R * 1103515245 + 12345;
    const int Dir = (R >> 16) % 5;
    At = Dir == 4 ? At : TPt2{At.X + (Dir == 0 ? 3 : Dir == 1 ? -3 : 0) * int((R >> 8) % 3), At.Y + (Dir == 2 ? 2 : Dir == 3 ? -2 : 0) * int((R >> 10) % 3)};
    Walk.push_back(At);
  }
  const std::vector<TCase> Cases = {
      {"retrace", {{Retrace, false, false}, {Retrace, true, false}}},
      {"lines on one course", {{{{0, 0}, {10, 0}, {20, 0}, {20, 10}, {20, 30}, {20, 20}, {40, 40}, {60, 60}}, false, false}}},
      {"repeated points", {{{{0, 0}, {0, 0}, {5, 5}, {5, 5}, {5, 5}, {9, 1}, {9, 1}}, false, false},
                           {{{3, 3}, {3, 3}}, false, false}, {{{3, 3}, {3, 3}, {3, 3}}, true, false}}},
      {"closes", {{{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, true, false},
                  {{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 5}}, true, false},
                  {{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, -5}}, true, false},
                  {{{0, 0}, {10, 0}, {20, 0}}, true, false},
                  {{{5, 5}, {5, 5}}, true, false},
                  {{{0, 0}, {10, 0}, {10, 10}}, true, true}}},
      {"between grid steps", {{{{0.5 / 256, 1.5 / 256}, {2.5 / 256, 0.7 / 256}, {0.1 / 256, 0.2 / 256}, {10.00001, 5.3},
                                {10.00002, 5.3}, {20.00003, 5.3}, {1e6 + 0.5 / 256, -1e6}, {-1e6, 1e6 + 1.5 / 256}}, false, false}}},
      {"walk", {{Walk, false, false}, {Walk, true, true}}},
  };
  cairo_surface_t* S = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  for (int T = 0; T < 3; ++T) {
    cairo_matrix_t M;
    if (T == 0) cairo_matrix_init_identity(&M);
    if (T == 1) cairo_matrix_init_rotate(&M, 30 * M_PI / 180);
    if (T == 2) cairo_matrix_init(&M, 0.5, 0, 0, 0.5, 0.3, -0.7);
    for (const TCase& C : Cases) {
      SCOPED_TRACE(testing::Message() << C.Name << ", transform " << T);
      cairo_t* Cr = cairo_create(S);
      cairo_set_matrix(Cr, &M);
      std::vector<TSubpath> Mine;
      auto Dev = [&](TPt2 P) {
        cairo_matrix_transform_point(&M, &P.X, &P.Y);
        return P;
      };
      for (const TFig& F : C.Figs) {
        cairo_move_to(Cr, F.Points[0].X, F.Points[0].Y);
        Mine.push_back({{}, F.Closed});
        for (size_t I = 1; I < F.Points.size(); ++I) {
          cairo_line_to(Cr, F.Points[I].X, F.Points[I].Y);
          Mine.back().Pieces.push_back(LinePiece(Dev(F.Points[I - 1]), Dev(F.Points[I])));
        }
        if (F.Closed) cairo_close_path(Cr);
        if (F.DrawOn) {
          cairo_line_to(Cr, F.Points.back().X, F.Points.back().Y);
          Mine.push_back({{LinePiece(Dev(F.Points[0]), Dev(F.Points.back()))}, false});
        }
      }
      cairo_identity_matrix(Cr);
      std::vector<TSubpath> Held;
      cairo_path_t* P = cairo_copy_path(Cr);
      ASSERT_EQ(P->status, CAIRO_STATUS_SUCCESS);
      TPt2 Cur{0, 0};
      for (int I = 0; I < P->num_data; I += P->data[I].header.length) {
        const cairo_path_data_t* D = &P->data[I];
        const TPt2 Q{D[1].point.x, D[1].point.y};
        if (D->header.type == CAIRO_PATH_MOVE_TO) Held.push_back({}), Cur = Q;
        if (D->header.type == CAIRO_PATH_LINE_TO) Held.back().Pieces.push_back(LinePiece(Cur, Q)), Cur = Q;
        if (D->header.type == CAIRO_PATH_CLOSE_PATH) Held.back().Closed = true;
      }
      cairo_path_destroy(P);
      cairo_destroy(Cr);
      // Figures of no lines draw nothing either way.
      auto Drawn = [](std::vector<TSubpath> V) {
        V.erase(std::remove_if(V.begin(), V.end(), [](const TSubpath& SP) { return SP.Pieces.empty() && !SP.Closed; }), V.end());
        return V;
      };
      const std::vector<TSubpath> A = Drawn(CairoLines(Mine)), E = Drawn(Held);
      ASSERT_EQ(A.size(), E.size());
      for (size_t I = 0; I < A.size(); ++I) {
        ASSERT_EQ(A[I].Closed, E[I].Closed) << I;
        ASSERT_EQ(A[I].Pieces.size(), E[I].Pieces.size()) << I;
        for (size_t K = 0; K < A[I].Pieces.size(); ++K)
          for (int J : {0, 3}) {
            ASSERT_EQ(A[I].Pieces[K].P[J].X, E[I].Pieces[K].P[J].X) << I << " " << K << " " << J;
            ASSERT_EQ(A[I].Pieces[K].P[J].Y, E[I].Pieces[K].P[J].Y) << I << " " << K << " " << J;
          }
      }
    }
  }
  cairo_surface_destroy(S);
}
