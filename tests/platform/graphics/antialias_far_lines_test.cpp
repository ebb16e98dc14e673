// Long figures only a few of whose lines come near the picture: one point inside and millions run up and down
// just past it, a second small figure in the same path, a wide round pen, a fill. What shows is what cairo
// draws of the whole figure, and what the layer holds follows the lines that can show, not the lines stated.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/graphics/antialias.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/draw_work.h"
#include "tests/platform/graphics/cairo_reference.h"

namespace {

constexpr int32_t W = 40, H = 40;

// A figure's parts in device pixels (even, so that they are whole user units at each zoom).
struct TParts {
  std::vector<std::vector<TPoint>> Parts;
  std::vector<bool> Closed;
};

// Up and down a line just past the right edge, N points, after Before.
std::vector<TPoint> UpAndDown(std::vector<TPoint> Before, int32_t X, int32_t N) {
  for (int32_t I = 0; I < N; ++I) Before.push_back(TPoint(X, I % 2 ? H + 40 : -40));
  return Before;
}

// The same figure through the layer (at zoom Z: user units are device pixels / Z) and through cairo whole.
void Draw(TAAGraphics& G, const TParts& F, double Z, const TAAPen* Pen, const TAABrush* Brush, int Rule) {
  TAAMatrix M;
  M.M11 = M.M22 = float(Z);
  G.SetTransform(M);
  auto User = [&](const std::vector<TPoint>& Ps) {
    std::vector<TPoint> U;
    for (const TPoint& P : Ps) U.push_back(TPoint(int32_t(P.X / Z), int32_t(P.Y / Z)));
    return U;
  };
  if (F.Parts.size() == 1) {
    const std::vector<TPoint> U = User(F.Parts[0]);
    if (Brush) G.FillPolygon(*Brush, U.data(), int(U.size()), Rule);
    else if (F.Closed[0]) G.DrawPolygon(*Pen, U.data(), int(U.size()));
    else G.DrawLines(*Pen, U.data(), int(U.size()));
    return;
  }
  TAAPath Path;
  for (size_t K = 0; K < F.Parts.size(); ++K) {
    const std::vector<TPoint> U = User(F.Parts[K]);
    for (size_t I = 1; I < U.size(); ++I) Path.AddLine(U[I - 1].X, U[I - 1].Y, U[I].X, U[I].Y);
    if (F.Closed[K]) Path.CloseFigure();
  }
  G.DrawPath(*Pen, Path);
}

// Off: where the layer puts its figure's points in user units (fills cover from the pixels' edges).
void WholePath(cairo_t* Cr, const TParts& F, double Z, double Off = 0) {
  cairo_scale(Cr, Z, Z);
  cairo_translate(Cr, Off, Off);
  for (size_t K = 0; K < F.Parts.size(); ++K) {
    for (size_t I = 0; I < F.Parts[K].size(); ++I) {
      const TPoint P = F.Parts[K][I];
      if (I == 0 && K == 0) cairo_move_to(Cr, int32_t(P.X / Z), int32_t(P.Y / Z));
      else cairo_line_to(Cr, int32_t(P.X / Z), int32_t(P.Y / Z));
    }
    if (F.Closed[K]) cairo_close_path(Cr);
  }
}

// cairo's fill of the whole figure onto white, edges at the pixels' edges as the layer's fills take them.
void FillWhole(TBitmap& Out, TARGB C, bool Smooth, int Rule, const TParts& F, double Z) {
  cairo_surface_t* S = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
  cairo_t* Cr = cairo_create(S);
  cairo_set_source_rgb(Cr, 1, 1, 1);
  cairo_paint(Cr);
  cairo_set_antialias(Cr, Smooth ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  cairo_translate(Cr, 0.5, 0.5);
  WholePath(Cr, F, Z, -0.5);
  cairo_set_fill_rule(Cr, Rule == ALTERNATE ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  cairo_set_source_rgba(Cr, ((C >> 16) & 0xFF) / 255.0, ((C >> 8) & 0xFF) / 255.0, (C & 0xFF) / 255.0, (C >> 24) / 255.0);
  cairo_fill(Cr);
  cairo_destroy(Cr);
  SurfaceToBitmap(S, Out);
}

TAAPen PenOf(float Width, int Dash, int Cap, int Join) {
  TAAPen P;
  P.Color = MakeARGB(160, 200, 20, 20);
  P.Width = Width;
  P.DashStyle = Dash;
  P.LineCap = Cap;
  P.LineJoin = Join;
  return P;
}

}  // namespace

TEST(AntiAliasFarLines, FiguresRunningPastThePictureHoldWhatShows) {
  // Figures of N points: what they state grows with N, what comes near the picture does not.
  const struct {
    const char* Name;
    std::function<TParts(int32_t)> Make;
    bool Fill, Closed = false;
  } kFigures[] = {
      {"one point inside, then up and down past the edge", [](int32_t N) { return TParts{{UpAndDown({TPoint(20, 20)}, W + 30, N)}, {false}}; }, false},
      {"the same, closed", [](int32_t N) { return TParts{{UpAndDown({TPoint(20, 20)}, W + 30, N)}, {true}}; }, false, true},
      {"a small figure inside, then up and down past the edge",
       [](int32_t N) {
         return TParts{{{TPoint(10, 10), TPoint(24, 12), TPoint(16, 28)}, UpAndDown({TPoint(W + 30, 0)}, W + 30, N)}, {true, false}};
       },
       false},
      {"back and forth past the corner, across its diagonal",
       [](int32_t N) {
         std::vector<TPoint> Ps{TPoint(20, 20)};
         for (int32_t I = 0; I < N; ++I) Ps.push_back(I % 2 ? TPoint(W + 10, H + 40) : TPoint(W + 40, H + 10));
         return TParts{{Ps}, {false}};
       },
       false},
      {"filled: one point inside, then up and down past the edge",
       [](int32_t N) { return TParts{{UpAndDown({TPoint(20, 20)}, W + 30, N)}, {true}}; }, true},
      {"filled: round a corner and back",
       [](int32_t N) {
         std::vector<TPoint> Ps{TPoint(20, 20), TPoint(W + 30, 10)};
         const TPoint Round[] = {TPoint(W + 30, H + 30), TPoint(10, H + 30), TPoint(W + 30, H + 30), TPoint(W + 30, 10)};
         for (int32_t I = 0; I < N; ++I) Ps.push_back(Round[I % 4]);
         Ps.push_back(Round[0]);
         Ps.push_back(Round[1]);
         return TParts{{Ps}, {true}};
       },
       true},
  };
  const TAAPen kPens[] = {PenOf(1, AADashDash, AACapFlat, AAJoinMiter), PenOf(1, AADashDot, AACapSquare, AAJoinMiterClipped),
                          PenOf(3, AADashDashDot, AACapRound, AAJoinRound), PenOf(2, AADashSolid, AACapSquare, AAJoinBevel),
                          PenOf(1, AADashSolid, AACapFlat, AAJoinMiter)};
  TAABrush Brush;
  Brush.Color = MakeARGB(200, 20, 90, 200);
  for (const auto& F : kFigures)
    for (size_t K = 0; K < (F.Fill ? 2 : std::size(kPens)); ++K)
      for (const double Z : {0.5, 1.0, 2.0})
        for (const bool Smooth : {true, false}) {
          const TAAPen& Pen = kPens[F.Fill ? 0 : K];
          const int Rule = K ? WINDING : ALTERNATE;
          SCOPED_TRACE(testing::Message() << F.Name << ", " << (F.Fill ? (Rule == WINDING ? "winding" : "alternate") : "pen ")
                                          << (F.Fill ? "" : std::to_string(K)) << ", zoom " << Z << (Smooth ? ", smooth" : ", plain"));
          auto Paint = [&](TBitmap& B, const TParts& Fig) {
            QvDrawWork() = {};
            TAAGraphics G(B.Canvas());
            G.SetSmoothingMode(Smooth ? AASmoothingAntiAlias : AASmoothingNone);
            Draw(G, Fig, Z, F.Fill ? nullptr : &Pen, F.Fill ? &Brush : nullptr, Rule);
            return QvDrawWork();
          };
          // More lines than a figure near the picture is kept whole for.
          const TParts Fig = F.Make(70000);
          TBitmap Want(W, H, TPixelFormat::pf24bit), Got(W, H, TPixelFormat::pf24bit), Twice(W, H, TPixelFormat::pf24bit);
          if (F.Fill) FillWhole(Want, Brush.Color, Smooth, Rule, Fig, Z);
          else StrokeWhole(Want, Pen, Smooth, [&](cairo_t* Cr) { WholePath(Cr, Fig, Z); });
          const TQvDrawWork Work = Paint(Got, Fig), More = Paint(Twice, F.Make(140000));
          const TRefDiff D = CompareToReference(Want, Got);
          ASSERT_GT(D.Drawn, 5);
          // As the tables of long figures cut to the picture allow: dashes end where the whole figure's do to a
          // few levels; a solid pen's strips round a few pixels' coverage by a few more.
          // (A closed dashed figure whose start shows is drawn as it always was: a level further at a dash or two.)
          const bool ClosedDashed = F.Closed && Pen.DashStyle != AADashSolid;
          const int32_t Tolerance = ClosedDashed ? 8 : F.Fill || Pen.DashStyle != AADashSolid ? 6 : 16;
          if (Smooth) {
            EXPECT_LE(D.Worst, Tolerance) << D.Differ << " of " << D.Drawn << " differ";
          } else {
            EXPECT_LE(D.Differ, 2) << "worst " << D.Worst;
          }
          // A closed dashed figure whose start shows keeps its lines as far as the cut needs them.
          if (ClosedDashed) continue;
          // Twice the points: the same few pieces held, in the same room, and (where the far lines move no
          // dash) the same pixels.
          EXPECT_LE(Work.PiecesKept, 40);
          EXPECT_LE(More.PiecesKept, Work.PiecesKept + 4);
          EXPECT_LE(More.PieceRoom, 256);
          EXPECT_LE(More.LongestStroke, 256);
          if (F.Fill || Pen.DashStyle == AADashSolid) {
            EXPECT_LE(CompareToReference(Got, Twice).Worst, Smooth ? 1 : 0);
          }
        }
}

// A wide round pen run up and down 40 pixels past the picture reaches 10: nothing is drawn or held.
TEST(AntiAliasFarLines, WideRoundPenBeyondItsReachHoldsNothing) {
  for (const bool Inside : {false, true})
    for (const double Z : {0.5, 1.0}) {
      SCOPED_TRACE(testing::Message() << (Inside ? "one point inside" : "all past the edge") << ", zoom " << Z);
      const TAAPen Pen = PenOf(float(20 / Z), AADashDash, AACapRound, AAJoinRound);
      std::vector<TPoint> Ps = UpAndDown(Inside ? std::vector<TPoint>{TPoint(20, 20)} : std::vector<TPoint>{}, W + 40, 70000);
      TBitmap Got(W, H, TPixelFormat::pf24bit), Want(W, H, TPixelFormat::pf24bit);
      TParts Fig{{Ps}, {false}};
      QvDrawWork() = {};
      TAAGraphics G(Got.Canvas());
      G.SetSmoothingMode(AASmoothingAntiAlias);
      Draw(G, Fig, Z, &Pen, nullptr, ALTERNATE);
      EXPECT_LE(QvDrawWork().PiecesKept, Inside ? 8 : 0);
      EXPECT_LE(QvDrawWork().PieceRoom, Inside ? 64 : 0);
      Fig.Parts[0].resize(Inside ? 41 : 40);
      StrokeWhole(Want, Pen, true, [&](cairo_t* Cr) { WholePath(Cr, Fig, Z); });
      const TRefDiff D = CompareToReference(Want, Got);
      EXPECT_LE(D.Worst, 6) << D.Differ << " of " << D.Drawn << " differ";
    }
}

// Mitre-joined pens (the default join) of 1 to 60 pixels: a few sharp corners just past the edge, whose mitres
// reach into the picture while their lines do not, then the retrace beyond, whose turns back are bevelled and
// reach half the pen. The corners show as cairo draws them; the retrace is not held.
TEST(AntiAliasFarLines, MitredCornersShowAndRetracesBeyondThemAreNotHeld) {
  for (const float Width : {1.0f, 3.0f, 20.0f, 60.0f})
    for (const int Dash : {AADashSolid, AADashDash, AADashDot})
      for (const double Z : {0.5, 1.0})
        for (const bool Smooth : {true, false}) {
          SCOPED_TRACE(testing::Message() << "width " << Width << ", dash " << Dash << ", zoom " << Z << (Smooth ? ", smooth" : ", plain"));
          const TAAPen Pen = PenOf(float(Width / Z), Dash, AACapFlat, Dash == AADashDot ? AAJoinMiterClipped : AAJoinMiter);
          // Tips just past the half pen (plus the 2 pixels of edge), their mitres about 2.5 pens long.
          const int32_t Tip = W + 2 * int32_t(Width / 4 + 3), Back = W + 2 * int32_t(Width / 2 + 4);
          auto Make = [&](int32_t N) {
            std::vector<TPoint> Ps{TPoint(20, 20)};
            for (int32_t K = 0; K < 3; ++K) Ps.insert(Ps.end(), {TPoint(Tip, 8 + 12 * K), TPoint(Tip + 30, 14 + 12 * K)});
            return TParts{{UpAndDown(Ps, Back, N)}, {false}};
          };
          auto Paint = [&](TBitmap& B, const TParts& Fig) {
            QvDrawWork() = {};
            TAAGraphics G(B.Canvas());
            G.SetSmoothingMode(Smooth ? AASmoothingAntiAlias : AASmoothingNone);
            Draw(G, Fig, Z, &Pen, nullptr, ALTERNATE);
            return QvDrawWork();
          };
          const TParts Fig = Make(70000);
          TBitmap Want(W, H, TPixelFormat::pf24bit), Got(W, H, TPixelFormat::pf24bit), Twice(W, H, TPixelFormat::pf24bit);
          StrokeWhole(Want, Pen, Smooth, [&](cairo_t* Cr) { WholePath(Cr, Fig, Z); });
          const TQvDrawWork Work = Paint(Got, Fig), More = Paint(Twice, Make(140000));
          const TRefDiff D = CompareToReference(Want, Got);
          ASSERT_GT(D.Drawn, 5);
          // A dash cut at a sharp mitre is joined by the cut road a few levels (a pixel, plain) off cairo's
          // whole stroke, as when every line is held.
          if (Smooth) {
            EXPECT_LE(D.Worst, Dash == AADashSolid ? 16 : 10) << D.Differ << " of " << D.Drawn << " differ";
          } else {
            EXPECT_LE(D.Differ, Dash == AADashSolid ? 2 : 3) << "worst " << D.Worst;
          }
          EXPECT_LE(Work.PiecesKept, 40);
          EXPECT_LE(More.PiecesKept, Work.PiecesKept + 4);
          EXPECT_LE(More.PieceRoom, 256);
          EXPECT_LE(More.LongestStroke, 256);
        }
}

// A mitred corner outside the picture whose join is told apart from a bevel by a hair: on a view stretched or
// sheared (the angle differs between user and device space) and near the limit at a zoom where the corner's
// points are rounded. Each mitre reaches into the picture and shows as cairo draws it, with the retrace beyond.
TEST(AntiAliasFarLines, MitresOnStretchedViewsAndNearTheLimitShow) {
  struct TCase {
    const char* Name;
    double M11, M21, M22;
    float Width;
    int Worst;  // smooth: levels off cairo's whole stroke
    std::vector<TPoint> Start;
    TPoint Up, Down;
  };
  const TCase Cases[] = {
      {"stretched 1 x 4", 1, 0, 4, 4, 16, {{5, 1}, {200, -10}, {200, 0}, {120, 5}, {60, 8}, {120, 11}}, {300, -50}, {300, 60}},
      // Sheared 15 to 1, a few edge pixels come one level past the others' tolerance.
      {"sheared", 1, 15, 1, 4, 17, {{-10, 1}, {350, -10}, {200, 0}, {-360, 29}, {-420, 32}, {-360, 35}}, {1050, -50}, {-600, 60}},
      {"near the limit, zoom 1/3", 1.0 / 3, 0, 1.0 / 3, 24, 16, {{30, 30}, {600, -30}, {600, 0}, {242, 58}, {200, 60}, {252, 68}},
       {900, -150}, {900, 180}},
  };
  for (const TCase& C : Cases)
    for (const bool Smooth : {true, false}) {
      SCOPED_TRACE(testing::Message() << C.Name << (Smooth ? ", smooth" : ", plain"));
      std::vector<TPoint> P = C.Start;
      for (int32_t I = 0; I < 70000; ++I) P.push_back(I % 2 ? C.Down : C.Up);
      TAAPen Pen;
      Pen.Color = 0xFF000000u;
      Pen.Width = C.Width;
      Pen.LineJoin = AAJoinMiter;
      TBitmap Want(W, H, TPixelFormat::pf24bit), Got(W, H, TPixelFormat::pf24bit);
      StrokeWhole(Want, Pen, Smooth, [&](cairo_t* Cr) {
        cairo_matrix_t Mx;
        cairo_matrix_init(&Mx, C.M11, 0, C.M21, C.M22, 0, 0);
        cairo_transform(Cr, &Mx);
        cairo_move_to(Cr, P[0].X, P[0].Y);
        for (size_t I = 1; I < P.size(); ++I) cairo_line_to(Cr, P[I].X, P[I].Y);
      });
      QvDrawWork() = {};
      {
        TAAGraphics G(Got.Canvas());
        G.SetSmoothingMode(Smooth ? AASmoothingAntiAlias : AASmoothingNone);
        TAAMatrix M;
        M.M11 = float(C.M11), M.M21 = float(C.M21), M.M22 = float(C.M22);
        G.SetTransform(M);
        G.DrawLines(Pen, P.data(), int(P.size()));
      }
      const TRefDiff D = CompareToReference(Want, Got);
      ASSERT_GT(D.Drawn, 5);
      if (Smooth) {
        EXPECT_LE(D.Worst, C.Worst) << D.Differ << " of " << D.Drawn << " differ";
      } else {
        EXPECT_LE(D.Differ, 2) << "worst " << D.Worst;
      }
      EXPECT_LE(QvDrawWork().PiecesKept, 40);
    }
}
