// Anti-aliased figures reaching far beyond the bitmap: what cairo is given stays near the bitmap, and
// what shows is what the whole figure draws.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "platform/graphics/antialias.h"
#include "tests/platform/graphics/cairo_reference.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/color.h"
#include "platform/graphics/draw_work.h"

namespace {

using TFigure = std::function<void(TAAGraphics&, float DX, float DY)>;

TAAPen PenOf(float Width, int Dash) {
  TAAPen P;
  P.Color = MakeARGB(255, 200, 20, 20);
  P.Width = Width;
  P.DashStyle = Dash;
  return P;
}
TAABrush BrushOf() {
  TAABrush B;
  B.Color = MakeARGB(200, 20, 40, 220);
  return B;
}

// A path of a rounded box: arcs at the corners joined by lines.
TAAPath RoundBox(float X, float Y, float W, float H, float R) {
  TAAPath P;
  P.AddArc(X, Y, 2 * R, 2 * R, 180, 90);
  P.AddLine(X + R, Y, X + W - R, Y);
  P.AddArc(X + W - 2 * R, Y, 2 * R, 2 * R, 270, 90);
  P.AddLine(X + W, Y + R, X + W, Y + H - R);
  P.AddArc(X + W - 2 * R, Y + H - 2 * R, 2 * R, 2 * R, 0, 90);
  P.AddLine(X + W - R, Y + H, X + R, Y + H);
  P.AddArc(X, Y + H - 2 * R, 2 * R, 2 * R, 90, 90);
  P.CloseFigure();
  return P;
}

// Figures reaching 1,100 to 2,200 pixels past a 100 x 80 bitmap, each across it, moved by (DX, DY).
const std::pair<const char*, TFigure> kModerate[] = {
    {"filled ellipse", [](TAAGraphics& G, float DX, float DY) { G.FillEllipse(BrushOf(), DX - 1200, DY + 20, 2500, 1300); }},
    {"wide outline", [](TAAGraphics& G, float DX, float DY) { G.DrawEllipse(PenOf(3, AADashSolid), DX - 1200, DY + 30, 2500, 1250); }},
    {"dotted ellipse", [](TAAGraphics& G, float DX, float DY) { G.DrawEllipse(PenOf(1, AADashDot), DX - 1200, DY + 25, 2500, 1250); }},
    {"dotted box", [](TAAGraphics& G, float DX, float DY) { G.DrawRectangle(PenOf(1, AADashDot), DX - 1250, DY - 1200, 1300, 1250); }},
    {"dashed box", [](TAAGraphics& G, float DX, float DY) { G.DrawRectangle(PenOf(2, AADashDashDot), DX + 20, DY - 1250, 1250, 1300.5f); }},
    {"filled rounded box", [](TAAGraphics& G, float DX, float DY) { G.FillPath(BrushOf(), RoundBox(DX - 1200, DY + 10, 1270, 1250, 30)); }},
    {"rounded outline", [](TAAGraphics& G, float DX, float DY) { G.DrawPath(PenOf(2, AADashSolid), RoundBox(DX + 30, DY - 1200, 1250, 1240, 25)); }},
    {"arc", [](TAAGraphics& G, float DX, float DY) { G.DrawArc(PenOf(1, AADashSolid), DX - 1200, DY + 20, 2500, 1300, 200, 140); }},
    // Closed dashed outlines whose start corner shows and whose far side is left out.
    {"dashed box from its start", [](TAAGraphics& G, float DX, float DY) { G.DrawRectangle(PenOf(5, AADashDash), DX + 20, DY + 20, 2100, 2113); }},
    {"dotted box from its start", [](TAAGraphics& G, float DX, float DY) { G.DrawRectangle(PenOf(9, AADashDot), DX + 20, DY + 20, 2237, 2250); }},
    {"dash-dot box from its start", [](TAAGraphics& G, float DX, float DY) { G.DrawRectangle(PenOf(3, AADashDashDot), DX + 20, DY + 20, 2100, 2113); }},
};

void Draw(TBitmap& B, const TFigure& F, float DX, float DY) {
  TAAGraphics G(B.Canvas());
  G.SetSmoothingMode(AASmoothingAntiAlias);
  F(G, DX, DY);
}

}  // namespace

TEST(AntiAlias, FiguresPastTheBitmapLookAsWhenDrawnWhole) {
  for (const auto& [Name, F] : kModerate) {
    // Drawn whole on a bitmap that holds it, and on one that shows only its corner.
    TBitmap Whole(2700, 2700, TPixelFormat::pf24bit), Part(100, 80, TPixelFormat::pf24bit);
    Draw(Whole, F, 1300, 1300);
    Draw(Part, F, 0, 0);
    int32_t Drawn = 0;
    for (int32_t Y = 0; Y < 80; ++Y)
      for (int32_t X = 0; X < 100; ++X) {
        ASSERT_EQ(Part.Canvas()->Pixels(X, Y), Whole.Canvas()->Pixels(X + 1300, Y + 1300)) << Name << " " << X << "," << Y;
        Drawn += Part.Canvas()->Pixels(X, Y) != clWhite;
      }
    EXPECT_GT(Drawn, 20) << Name;
  }
}

// Solid outlines with long, shallow edges and joins just past the band that is kept of a far figure: what
// shows on a small bitmap is what the whole figure draws on one that holds it, but for cairo's rounding.
TEST(AntiAlias, CutOutlinesLookAsWhenDrawnWhole) {
  auto Pen = [](float Width, int Join) {
    TAAPen P = PenOf(Width, AADashSolid);
    P.LineJoin = Join;
    return P;
  };
  auto Lines = [](TAAGraphics& G, const TAAPen& P, float DX, float DY, std::initializer_list<TPoint> Pts, bool Closed) {
    std::vector<TPoint> V;
    for (const TPoint& Q : Pts) V.push_back(TPoint(Q.X + int32_t(DX), Q.Y + int32_t(DY)));
    if (Closed) G.DrawPolygon(P, V.data(), int(V.size()));
    else G.DrawLines(P, V.data(), int(V.size()));
  };
  // The band kept about a 100 x 80 bitmap reaches 66 pixels and six pen widths past it.
  const std::pair<const char*, TFigure> Cases[] = {
      {"hairline turning down", [&](TAAGraphics& G, float DX, float DY) {
         Lines(G, Pen(1, AAJoinMiter), DX, DY, {{-1500, 40}, {-92, 45}, {50, 40}, {55, 1500}}, false); }},
      {"first stretch left out", [&](TAAGraphics& G, float DX, float DY) {
         Lines(G, Pen(3, AAJoinMiter), DX, DY, {{-1500, 40}, {-104, 45}, {50, 40}, {55, 1500}}, false); }},
      {"wide pen, round joins", [&](TAAGraphics& G, float DX, float DY) {
         Lines(G, Pen(8, AAJoinRound), DX, DY, {{-1500, 40}, {-174, 45}, {50, 40}, {55, 1500}}, false); }},
      {"zigzag", [&](TAAGraphics& G, float DX, float DY) {
         Lines(G, Pen(1, AAJoinBevel), DX, DY, {{30, 1500}, {40, 10}, {-92, 20}, {30, 30}, {-1500, 70}}, false); }},
      {"closed, its start left out", [&](TAAGraphics& G, float DX, float DY) {
         Lines(G, Pen(3, AAJoinMiter), DX, DY, {{-504, 200}, {-104, 45}, {50, 40}, {60, 1500}, {-1500, 1500}}, true); }},
      {"closed round the bitmap", [&](TAAGraphics& G, float DX, float DY) {
         Lines(G, Pen(3, AAJoinBevel), DX, DY, {{-1500, -1500}, {-100, 30}, {50, 40}, {1500, 1500}, {1500, -1500}}, true); }},
      {"rounded box", [&](TAAGraphics& G, float DX, float DY) {
         G.DrawPath(Pen(1, AAJoinMiter), RoundBox(DX - 1492, DY + 10, 1542, 1400, 60)); }},
      {"turned ellipse", [&](TAAGraphics& G, float DX, float DY) {
         G.TranslateTransform(DX, DY);
         G.RotateTransform(10);
         G.DrawEllipse(Pen(3, AAJoinMiter), -1400, 20, 2800, 1300); }},
  };
  auto Level = [](TColor A, TColor B) {
    int32_t D = 0;
    for (int Sh = 0; Sh < 24; Sh += 8) D = std::max(D, std::abs(int32_t((A >> Sh) & 0xFF) - int32_t((B >> Sh) & 0xFF)));
    return D;
  };
  constexpr int32_t O = 1550;
  TBitmap Whole(2 * O, 2 * O, TPixelFormat::pf24bit);
  for (const auto& [Name, F] : Cases) {
    Whole.Canvas()->Brush()->SetColor(clWhite);
    Whole.Canvas()->FillRect(TRect(O, O, O + 100, O + 80));
    TBitmap Part(100, 80, TPixelFormat::pf24bit);
    Draw(Whole, F, O, O);
    Draw(Part, F, 0, 0);
    int32_t Drawn = 0, Worst = 0;
    for (int32_t Y = 0; Y < 80; ++Y)
      for (int32_t X = 0; X < 100; ++X) {
        Drawn += Part.Canvas()->Pixels(X, Y) != clWhite;
        Worst = std::max(Worst, Level(Part.Canvas()->Pixels(X, Y), Whole.Canvas()->Pixels(X + O, Y + O)));
      }
    EXPECT_GT(Drawn, 100) << Name;
    EXPECT_LE(Worst, 2) << Name;
  }
}

TEST(AntiAlias, FiguresReachingToTheEndsOfTheRangeCostWhatTheBitmapShows) {
  const float E = 2147483648.0f;  // 2^31
  struct Case {
    const char* Name;
    TFigure F;
    bool Above, Below;  // drawn at (32, 10), at (32, 40)
  } Cases[] = {
      {"circle round the bitmap", [&](TAAGraphics& G, float, float) { G.FillEllipse(BrushOf(), -E, -E, 2 * E, 2 * E); }, true, true},
      // A circle of radius 2^31 whose top runs through y = 20.
      {"circle below 20", [&](TAAGraphics& G, float, float) { G.FillEllipse(BrushOf(), -E, 20, 2 * E, 2 * E); }, false, true},
      {"ellipse from -1e8", [&](TAAGraphics& G, float, float) { G.FillEllipse(BrushOf(), -1e8f, -1e8f, 1e8f + 10, 1e8f + 10); }, false, false},
      {"ellipse to the corner", [&](TAAGraphics& G, float, float) { G.FillEllipse(BrushOf(), -E, -E, E + 10, E + 10); }, false, false},
      {"dotted box", [&](TAAGraphics& G, float, float) { G.DrawRectangle(PenOf(1, AADashDot), -5e6f, -5e6f, 5e6f + 20, 5e6f + 30.5f); }, false, false},
      {"dotted circle", [&](TAAGraphics& G, float, float) { G.DrawEllipse(PenOf(1, AADashDot), -E, 20, 2 * E, 2 * E); }, false, false},
      {"wide outline", [&](TAAGraphics& G, float, float) { G.DrawEllipse(PenOf(4, AADashSolid), -1e9f, 20, 2e9f, 2e9f); }, false, false},
      {"filled rounded box", [&](TAAGraphics& G, float, float) { G.FillPath(BrushOf(), RoundBox(-E, -E, 2 * E, 2 * E, 1e8f)); }, true, true},
  };
  for (const Case& C : Cases) {
    TBitmap B(64, 48, TPixelFormat::pf24bit);
    QvDrawWork() = {};
    Draw(B, C.F, 0, 0);
    // What went to cairo is of the bitmap's size, not the figure's.
    EXPECT_LT(QvDrawWork().PathLength, 2e6) << C.Name;
    EXPECT_EQ(B.Canvas()->Pixels(32, 10) != clWhite, C.Above) << C.Name;
    EXPECT_EQ(B.Canvas()->Pixels(32, 40) != clWhite, C.Below) << C.Name;
  }
  // The outlines through y = 20 are there.
  for (int K = 5; K <= 6; ++K) {
    TBitmap B(64, 48, TPixelFormat::pf24bit);
    Draw(B, Cases[K].F, 0, 0);
    int32_t Drawn = 0;
    for (int32_t X = 0; X < 64; ++X) Drawn += B.Canvas()->Pixels(X, 20) != clWhite;
    EXPECT_GT(Drawn, K == 5 ? 10 : 60) << Cases[K].Name;
  }
}

// Under a world transform a figure draws where the transform puts it: as the same figure with the
// transform applied to its coordinates by hand.
TEST(AntiAlias, TransformedFiguresDrawAsTheirTransformedCoordinates) {
  using TWorld = std::function<void(TAAGraphics&)>;
  // A circle of 30 at (10, 10) given in world coordinates, and the same circle in device coordinates.
  struct Case {
    const char* Name;
    TWorld World;
    float X, Y, Size, Scale;
    float FillX, FillY;  // fills lose half a pixel of world units at the start, outlines do not
    bool SameStart;  // the box's first corner stays its first corner (its dashes begin there)
  } Cases[] = {
      {"none", [](TAAGraphics&) {}, 10, 10, 30, 1, 10, 10, true},
      {"translate", [](TAAGraphics& G) { G.TranslateTransform(100, 100); }, 110, 110, 30, 1, 110, 110, true},
      {"scale", [](TAAGraphics& G) { G.ScaleTransform(3, 3); }, 30, 30, 90, 3, 29, 29, true},
      {"rotate about (150, 0)", [](TAAGraphics& G) { G.TranslateTransform(150, 0); G.RotateTransform(90); }, 110, 10, 30, 1, 111, 10, false},
  };
  const std::pair<const char*, std::function<void(TAAGraphics&, float, float, float, float)>> Figures[] = {
      {"outline", [](TAAGraphics& G, float X, float Y, float S, float K) { G.DrawEllipse(PenOf(2 * K, AADashSolid), X, Y, S, S); }},
      {"filled", [](TAAGraphics& G, float X, float Y, float S, float) { G.FillEllipse(BrushOf(), X, Y, S, S); }},
      {"dashed box", [](TAAGraphics& G, float X, float Y, float S, float K) { G.DrawRectangle(PenOf(K, AADashDash), X, Y, S, S); }},
  };
  auto Level = [](TColor A, TColor B) {
    int32_t D = 0;
    for (int Sh = 0; Sh < 24; Sh += 8) D = std::max(D, std::abs(int32_t((A >> Sh) & 0xFF) - int32_t((B >> Sh) & 0xFF)));
    return D;
  };
  for (const Case& C : Cases)
    for (const auto& [Figure, F] : Figures) {
      if (!C.SameStart && std::string(Figure) == "dashed box") continue;
      SCOPED_TRACE(std::string(C.Name) + " " + Figure);
      TBitmap T(200, 200, TPixelFormat::pf24bit), H(200, 200, TPixelFormat::pf24bit);
      {
        TAAGraphics G(T.Canvas());
        G.SetSmoothingMode(AASmoothingAntiAlias);
        C.World(G);
        F(G, 10, 10, 30, 1);
      }
      {
        TAAGraphics G(H.Canvas());
        G.SetSmoothingMode(AASmoothingAntiAlias);
        const bool Fill = std::string(Figure) == "filled";
        F(G, Fill ? C.FillX : C.X, Fill ? C.FillY : C.Y, C.Size, C.Scale);
      }
      int32_t Drawn = 0, Worst = 0;
      for (int32_t Y = 0; Y < 200; ++Y)
        for (int32_t X = 0; X < 200; ++X) {
          Drawn += H.Canvas()->Pixels(X, Y) != clWhite;
          Worst = std::max(Worst, Level(T.Canvas()->Pixels(X, Y), H.Canvas()->Pixels(X, Y)));
        }
      EXPECT_GT(Drawn, 50);
      // Only rounding may differ (the rotation's sine and cosine are not exact in floats).
      EXPECT_LE(Worst, 2);
    }
}

// A pen millions of pixels wide round a small bitmap: cairo's polygon for the pen (searched at every join
// and every step of a curve) keeps the same size whatever the width, and the pen still covers the bitmap.
TEST(AntiAlias, HugePensCostWhatTheBitmapShows) {
  for (float Width : {3.2e5f, 3211267.0f, 3.2e7f})
    for (int Join : {AAJoinMiter, AAJoinRound})
      for (int Dash : {AADashSolid, AADashDash}) {
        TBitmap B(61, 51, TPixelFormat::pf24bit);
        TAAPen P = PenOf(Width, Dash);
        P.LineJoin = Join;
        QvDrawWork() = {};
        // A circle whose inner edge closes at (10, 20).
        Draw(B, [&](TAAGraphics& G, float, float) { G.DrawEllipse(P, 10 - Width / 2, 20 - Width / 2, Width, Width); }, 0, 0);
        EXPECT_LT(QvDrawWork().PenVertices, 4000) << Width << " " << Join << " " << Dash;
        if (Join == AAJoinRound && Dash == AADashSolid) {
          EXPECT_EQ(B.Canvas()->Pixels(40, 40), TColor(0x1414C8)) << Width;
        }
      }
}

// Figures of many pieces are drawn a strip of rows at a time: each shows the pixels the whole figure
// draws, where it crosses and overlaps itself, at its closing corner and its ends, dashed or not.
TEST(AntiAlias, LongFiguresDrawAsWhenStrokedWhole) {
  using TPoints = std::vector<TPoint>;
  auto Hatch = [] {  // long lines back and forth, crossing one another and the strips
    TPoints P;
    for (int I = 0; I < 40; ++I) P.push_back(TPoint(I % 2 ? 190 : 12, 8 + (I * 37) % 130));
    return P;
  };
  auto Spiral = [] {
    TPoints P;
    for (int I = 0; I < 160; ++I) {
      const double A = I * 0.35, R = 6 + I * 0.42;
      P.push_back(TPoint(100 + int32_t(R * std::cos(A)), 75 + int32_t(R * std::sin(A))));
    }
    return P;
  };
  auto Zigzag = [] {  // runs back over itself
    TPoints P;
    for (int I = 0; I < 60; ++I) P.push_back(TPoint(20 + (I % 12) * 14, I % 2 ? 30 + (I / 12) * 3 : 120 - (I / 12) * 5));
    return P;
  };
  auto FarLeft = [] {  // reaches beyond the bitmap's left side
    TPoints P;
    for (int I = 0; I < 50; ++I) P.push_back(TPoint(I % 2 ? -400 : 150, 5 + I * 3));
    return P;
  };
  const std::pair<const char*, TPoints> Figures[] = {
      {"hatch", Hatch()}, {"spiral", Spiral()}, {"zigzag", Zigzag()}, {"past the left side", FarLeft()}};
  auto Level = [](TColor A, TColor B) {
    int32_t D = 0;
    for (int Sh = 0; Sh < 24; Sh += 8) D = std::max(D, std::abs(int32_t((A >> Sh) & 0xFF) - int32_t((B >> Sh) & 0xFF)));
    return D;
  };
  enum TKind { Open, Closed, Filled, Turned };
  const size_t Saved = AALongOutlinePieces();
  auto Paint = [&](TBitmap& B, const TPoints& P, TKind Kind, const TAAPen& Pen, size_t Threshold) {
    SetAALongOutlinePieces(Threshold);
    TAAGraphics G(B.Canvas());
    G.SetSmoothingMode(AASmoothingAntiAlias);
    TAABrush Br = BrushOf();
    if (Kind == Turned) {
      G.TranslateTransform(100, 20);
      G.RotateTransform(17);
      G.ScaleTransform(0.8f, 1.3f);
      G.TranslateTransform(-100, -20);
    }
    if (Kind == Filled) G.FillPolygon(Br, P.data(), int(P.size()), WINDING);
    else if (Kind == Closed) G.DrawPolygon(Pen, P.data(), int(P.size()));
    else G.DrawLines(Pen, P.data(), int(P.size()));
  };
  for (const auto& [Name, P] : Figures)
    for (TKind Kind : {Open, Closed, Filled, Turned})
      for (float Width : {1.0f, 9.0f})
        for (int Dash : {AADashSolid, AADashDash, AADashDot})
          for (int Cap : {AACapFlat, AACapSquare, AACapRound})
            for (int Join : {AAJoinMiter, AAJoinRound, AAJoinBevel}) {
              if (Width == 1 && Cap != Join % 3) continue;  // a hairline's caps and joins hardly differ
              if (Kind == Filled && (Width > 1 || Dash || Cap || Join)) continue;
              TAAPen Pen = PenOf(Width, Dash);
              Pen.Color = MakeARGB(150, 200, 20, 20);  // see-through: a piece drawn twice would show
              Pen.LineCap = Cap;
              Pen.LineJoin = Join;
              TBitmap Whole(200, 150, TPixelFormat::pf24bit), Strips(200, 150, TPixelFormat::pf24bit);
              Paint(Whole, P, Kind, Pen, size_t(-1));
              Paint(Strips, P, Kind, Pen, 8);
              int32_t Drawn = 0, Worst = 0, Differ = 0;
              for (int32_t Y = 0; Y < 150; ++Y)
                for (int32_t X = 0; X < 200; ++X) {
                  Drawn += Whole.Canvas()->Pixels(X, Y) != clWhite;
                  Worst = std::max(Worst, Level(Strips.Canvas()->Pixels(X, Y), Whole.Canvas()->Pixels(X, Y)));
                  Differ += Strips.Canvas()->Pixels(X, Y) != Whole.Canvas()->Pixels(X, Y);
                }
              ASSERT_GT(Drawn, 300) << Name;
              // cairo tidies each outline of a solid stroke as a whole, and leaves out of a strip what cannot
              // reach it: a point of an outline may round the other way, a level at a pixel or two.
              EXPECT_LE(Worst, 1) << Name << " kind " << Kind << " width " << Width << " dash " << Dash << " cap " << Cap
                                  << " join " << Join;
              EXPECT_LE(Differ, 16) << Name << " kind " << Kind << " width " << Width << " dash " << Dash;
            }
  SetAALongOutlinePieces(Saved);
}

// A long closed figure crossing itself everywhere, filled or stroked with square caps: what bounds its
// drawing is worked out from its points, not by cairo tessellating it whole (minutes for these).
TEST(AntiAlias, LongCrossingFiguresDrawInTheTimeOfTheirStrips) {
  std::vector<TPoint> P;
  uint32_t R = 12345;
  for (int I = 0; I < 20000; ++I) {
    R = R * 1103515245u + 12345u;
    P.push_back(TPoint(int32_t(R >> 8) % 100, int32_t(R >> 20) % 80));
  }
  TAAPen Pen = PenOf(2, AADashSolid);
  Pen.LineCap = AACapSquare;
  TBitmap Filled(100, 80, TPixelFormat::pf24bit), Stroked(100, 80, TPixelFormat::pf24bit);
  Draw(Filled, [&](TAAGraphics& G, float, float) { G.FillPolygon(BrushOf(), P.data(), int(P.size()), ALTERNATE); }, 0, 0);
  Draw(Stroked, [&](TAAGraphics& G, float, float) { G.DrawPolygon(Pen, P.data(), int(P.size())); }, 0, 0);
  int32_t Drawn = 0;
  for (int32_t Y = 0; Y < 80; ++Y)
    for (int32_t X = 0; X < 100; ++X) Drawn += (Filled.Canvas()->Pixels(X, Y) != clWhite) + (Stroked.Canvas()->Pixels(X, Y) != clWhite);
  EXPECT_GT(Drawn, 8000);
}

// Long outlines go to cairo in runs of a few pieces (here 7, so that small figures have many). Where runs
// meet, the union shows what the whole figure draws: the corners there, the dash pattern going on across
// them, caps only at the figure's ends, a closed figure's closing corner, and a see-through pen laid once.
// A figure crossing itself everywhere comes out as close as coverage masks allow. The reference is the
// whole figure stroked by cairo with a mark beside the picture that puts a corner in every row: cairo then
// works out every row exactly, as it does wherever a figure is dense (elsewhere it may take a short cut
// for a row, which turns on every edge in it).
TEST(AntiAlias, LongOutlinesInRunsDrawAsWhenStrokedWhole) {
  using TPoints = std::vector<TPoint>;
  auto Spiral = [] {  // rings far enough apart that only neighbouring pieces meet
    TPoints P;
    for (int I = 0; I < 50; ++I) {
      const double A = I * 0.7, R = 8 + I * 2.2;
      P.push_back(TPoint(100 + int32_t(R * 0.8 * std::cos(A)), 75 + int32_t(R * 0.7 * std::sin(A))));
    }
    return P;
  };
  auto Serpentine = [] {  // short pieces back and forth in rows, sharp turns at the ends
    TPoints P;
    for (int Row = 0; Row < 6; ++Row)
      for (int I = 0; I <= 12; ++I) P.push_back(TPoint(Row % 2 ? 180 - I * 14 : 20 + I * 14, 15 + Row * 22 + (I % 2) * 5));
    return P;
  };
  auto Ring = [](int Short = 0) {  // a toothed ring (short of a few teeth, open): miters at every tooth
    TPoints P;
    for (int I = 0; I < 64 - Short; ++I) {
      const double A = I * 2 * M_PI / 64, R = I % 2 ? 61 : 48;
      P.push_back(TPoint(100 + int32_t(R * std::cos(A)), 75 + int32_t(R * std::sin(A))));
    }
    return P;
  };
  auto Walk = [] {  // crosses itself everywhere: runs cover parts of the same pixels
    TPoints P;
    uint32_t R = 12345;
    int32_t X = 100, Y = 75;
    for (int I = 0; I < 400; ++I) {
      R = R * 1103515245u + 12345u;
      X = std::clamp(X + int32_t(R >> 28) % 9 - 4, 10, 190);
      Y = std::clamp(Y + int32_t(R >> 24) % 9 - 4, 10, 140);
      P.push_back(TPoint(X, Y));
    }
    return P;
  };
  auto Hatch = [] {  // long lines back and forth, crossing one another
    TPoints P;
    for (int I = 0; I < 40; ++I) P.push_back(TPoint(I % 2 ? 190 : 12, 8 + (I * 37) % 130));
    return P;
  };
  auto Zigzag = [] {  // runs back over itself
    TPoints P;
    for (int I = 0; I < 60; ++I) P.push_back(TPoint(20 + (I % 12) * 14, I % 2 ? 30 + (I / 12) * 3 : 120 - (I / 12) * 5));
    return P;
  };
  enum TKind { Open, Closed, Turned };
  const struct {
    const char* Name;
    TPoints P;
    TKind Kind;
    bool Crossing = false;
  } Figures[] = {{"spiral", Spiral(), Open},  {"serpentine", Serpentine(), Open}, {"ring", Ring(), Closed},
                 {"open ring", Ring(6), Open},
                 {"turned serpentine", Serpentine(), Turned}, {"walk", Walk(), Open, true},
                 {"hatch", Hatch(), Open, true}, {"zigzag", Zigzag(), Closed, true}};
  constexpr int32_t W = 200, H = 150, Margin = 40;
  auto Turn = [](auto Translate, auto Rotate, auto Scale) {
    Translate(100, 20);
    Rotate(17);
    Scale(0.8f, 1.2f);
    Translate(-100, -20);
  };
  auto Reference = [&](const TPoints& P, TKind Kind, const TAAPen& Pen, TBitmap& Out) {
    cairo_surface_t* S = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W + Margin, H);
    cairo_t* Cr = cairo_create(S);
    cairo_set_source_rgb(Cr, 1, 1, 1);
    cairo_paint(Cr);
    cairo_move_to(Cr, Margin / 2, -1);
    for (int32_t Y = 0; Y <= H; ++Y) cairo_line_to(Cr, Margin / 2 + Y % 2, Y + 0.5);
    cairo_translate(Cr, Margin + 0.5, 0.5);
    if (Kind == Turned)
      Turn([&](float X, float Y) { cairo_translate(Cr, X, Y); }, [&](float D) { cairo_rotate(Cr, D * M_PI / 180); },
           [&](float X, float Y) { cairo_scale(Cr, X, Y); });
    cairo_move_to(Cr, P[0].X, P[0].Y);
    for (const TPoint& Q : P) cairo_line_to(Cr, Q.X, Q.Y);
    if (Kind == Closed) cairo_close_path(Cr);
    cairo_set_line_width(Cr, Pen.Width);
    cairo_set_tolerance(Cr, 0.1);
    cairo_set_line_cap(Cr, Pen.LineCap == AACapRound ? CAIRO_LINE_CAP_ROUND : Pen.LineCap == AACapSquare ? CAIRO_LINE_CAP_SQUARE : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(Cr, Pen.LineJoin == AAJoinRound ? CAIRO_LINE_JOIN_ROUND : Pen.LineJoin == AAJoinBevel ? CAIRO_LINE_JOIN_BEVEL : CAIRO_LINE_JOIN_MITER);
    const double D = Pen.DashStyle == AADashDash ? 3 : 1, Dashes[] = {D * Pen.Width, Pen.Width};
    if (Pen.DashStyle != AADashSolid) cairo_set_dash(Cr, Dashes, 2, 0);
    cairo_set_source_rgba(Cr, 200 / 255.0, 20 / 255.0, 20 / 255.0, 150 / 255.0);
    cairo_stroke(Cr);
    cairo_destroy(Cr);
    cairo_surface_flush(S);
    const unsigned char* Data = cairo_image_surface_get_data(S);
    for (int32_t Y = 0; Y < H; ++Y)
      for (int32_t X = 0; X < W; ++X) {
        const uint32_t V = reinterpret_cast<const uint32_t*>(Data + Y * cairo_image_surface_get_stride(S))[X + Margin];
        Out.Canvas()->SetPixels(X, Y, TColor(((V >> 16) & 0xFF) | (V & 0xFF00) | ((V & 0xFF) << 16)));
      }
    cairo_surface_destroy(S);
  };
  auto Level = [](TColor A, TColor B) {
    int32_t D = 0;
    for (int Sh = 0; Sh < 24; Sh += 8) D = std::max(D, std::abs(int32_t((A >> Sh) & 0xFF) - int32_t((B >> Sh) & 0xFF)));
    return D;
  };
  const size_t SavedLong = AALongOutlinePieces(), SavedRun = AALongOutlineRun();
  SetAALongOutlinePieces(8);
  SetAALongOutlineRun(7);
  for (const auto& F : Figures)
    for (TPixelFormat Format : {TPixelFormat::pf24bit, TPixelFormat::pf32bit, TPixelFormat::pf8bit})
      for (float Width : {1.0f, 9.0f})
        for (int Dash : {AADashSolid, AADashDash, AADashDot})
          for (int Cap : {AACapFlat, AACapSquare, AACapRound})
            for (int Join : {AAJoinMiter, AAJoinRound, AAJoinBevel}) {
              if (Width == 1 && Cap != Join % 3) continue;  // a hairline's caps and joins hardly differ
              if (Format != TPixelFormat::pf24bit && (Dash != AADashDash || Cap != AACapSquare)) continue;
              TAAPen Pen = PenOf(Width, Dash);
              Pen.Color = MakeARGB(150, 200, 20, 20);  // see-through: a piece drawn twice would show
              Pen.LineCap = Cap;
              Pen.LineJoin = Join;
              TBitmap Whole(W, H, Format), Runs(W, H, Format);
              Reference(F.P, F.Kind, Pen, Whole);
              {
                TAAGraphics G(Runs.Canvas());
                G.SetSmoothingMode(AASmoothingAntiAlias);
                if (F.Kind == Turned)
                  Turn([&](float X, float Y) { G.TranslateTransform(X, Y); }, [&](float D) { G.RotateTransform(D); },
                       [&](float X, float Y) { G.ScaleTransform(X, Y); });
                if (F.Kind == Closed) G.DrawPolygon(Pen, F.P.data(), int(F.P.size()));
                else G.DrawLines(Pen, F.P.data(), int(F.P.size()));
              }
              int32_t Drawn = 0, Worst = 0, Differ = 0, Darker = 0;
              int64_t Sum = 0;
              for (int32_t Y = 0; Y < H; ++Y)
                for (int32_t X = 0; X < W; ++X) {
                  Drawn += Whole.Canvas()->Pixels(X, Y) != clWhite;
                  const int32_t L = Level(Runs.Canvas()->Pixels(X, Y), Whole.Canvas()->Pixels(X, Y));
                  Worst = std::max(Worst, L);
                  Differ += L > 2;
                  Sum += L;
                  // More of the red pen shows as less green.
                  const auto Green = [&](TBitmap& B) { return int32_t((B.Canvas()->Pixels(X, Y) >> 8) & 0xFF); };
                  Darker += Green(Whole) - Green(Runs) > 12;
                }
              // A palette rounds a level now and then to another entry.
              const bool Palette = Format == TPixelFormat::pf8bit;
              if (F.Crossing) {
                // Where runs cover different parts of a pixel, it shows the larger part: lighter, never darker.
                EXPECT_EQ(Palette ? 0 : Darker, 0) << F.Name << " width " << Width << " dash " << Dash << " cap " << Cap;
                EXPECT_LE(double(Sum) / Drawn, 8) << F.Name << " width " << Width << " dash " << Dash << " cap " << Cap;
                continue;
              }
              // Otherwise only rounding may differ.
              ASSERT_GT(Drawn, 1000) << F.Name;
              EXPECT_LE(Palette ? 0 : Worst, 12) << F.Name << " width " << Width << " dash " << Dash << " cap " << Cap
                                                  << " join " << Join;
              EXPECT_LE(Differ, Drawn / 50) << F.Name << " " << int(Format) << " width " << Width << " dash " << Dash
                                            << " cap " << Cap << " join " << Join;
            }
  SetAALongOutlinePieces(SavedLong);
  SetAALongOutlineRun(SavedRun);
}

// Outlines the runs leave whole: a path of many figures that cross one another, and dashed curves. Each draws
// as it does with runs turned off.
TEST(AntiAlias, ManyFiguresAndDashedCurvesStayWhole) {
  const struct {
    const char* Name;
    int Dash;
    bool Rings;
  } Cases[] = {{"overlapping rings", AADashSolid, true}, {"dashed arcs", AADashDash, false}, {"dotted arcs", AADashDot, false}};
  const size_t SavedLong = AALongOutlinePieces(), SavedRun = AALongOutlineRun();
  for (const auto& C : Cases) {
    auto Paint = [&](size_t Run) {
      SetAALongOutlinePieces(64);
      SetAALongOutlineRun(Run);
      auto B = std::make_unique<TBitmap>(300, 220, TPixelFormat::pf24bit);
      B->Canvas()->Brush()->SetColor(clWhite);
      B->Canvas()->FillRect(TRect(0, 0, 300, 220));
      {
        TAAGraphics G(B->Canvas());
        G.SetSmoothingMode(AASmoothingAntiAlias);
        TAAPen Pen;
        Pen.Color = MakeARGB(255, 0, 0, 0);
        Pen.Width = 1;
        Pen.DashStyle = C.Dash;
        TAAPath Path;
        uint32_t R = 3;
        for (int I = 0; I < 300; ++I) {
          if (C.Rings) {
            R = R * 1103515245u + 12345u;
            Path.AddArc(float((R >> 8) % 260), float((R >> 20) % 180), 30, 30, 0, 360);
            Path.CloseFigure();
          } else {
            const int Row = I / 20, Col = I % 20;
            Path.AddArc(10.0f + Col * 13, 10.0f + Row * 13, 12, 10, Row % 2 ? 180.0f : 0.0f, Row % 2 ? -180.0f : 180.0f);
          }
        }
        G.DrawPath(Pen, Path);
      }
      SetAALongOutlineRun(SavedRun);
      SetAALongOutlinePieces(SavedLong);
      return B;
    };
    const auto Whole = Paint(size_t(1) << 40), Runs = Paint(7);
    int32_t Differ = 0, Drawn = 0;
    for (int32_t Y = 0; Y < 220; ++Y)
      for (int32_t X = 0; X < 300; ++X) {
        Differ += Whole->Canvas()->Pixels(X, Y) != Runs->Canvas()->Pixels(X, Y);
        Drawn += Whole->Canvas()->Pixels(X, Y) != clWhite;
      }
    EXPECT_EQ(Differ, 0) << C.Name;
    EXPECT_GT(Drawn, 1000) << C.Name;
  }
}

// A pen whose stroke covers the whole bitmap, by a line within its first dash or by a whole circle, lays
// its colour over the bitmap once, as cairo lays a stroke of full coverage, and gives cairo nothing; a
// circle whose hole shows is drawn as before.
TEST(AntiAlias, PenCoveringTheBitmapLaysItsColourOnce) {
  // The pen's colour over white at full coverage, from cairo itself.
  auto Laid = [](TARGB C) {
    cairo_surface_t* S = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 4);
    cairo_t* Cr = cairo_create(S);
    cairo_set_source_rgb(Cr, 1, 1, 1);
    cairo_paint(Cr);
    cairo_set_source_rgba(Cr, ((C >> 16) & 0xFF) / 255.0, ((C >> 8) & 0xFF) / 255.0, (C & 0xFF) / 255.0, (C >> 24) / 255.0);
    cairo_rectangle(Cr, 0, 0, 4, 4);
    cairo_set_line_width(Cr, 20);
    cairo_stroke(Cr);
    cairo_surface_flush(S);
    const uint32_t P = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(S))[cairo_image_surface_get_stride(S) / 4 + 1];
    cairo_destroy(Cr);
    cairo_surface_destroy(S);
    return TColor(PixelToColorRef(P & 0xFFFFFF));
  };
  const struct {
    const char* Name;
    float Width;
    int Dash;
    std::function<void(TAAGraphics&, const TAAPen&)> F;
    bool Covers;
    bool LaidOnce = Covers;  // the colour laid over the box without drawing the figure
  } kCases[] = {
      {"dashed line within its first dash", 118, AADashDash, [](TAAGraphics& G, const TAAPen& P) { G.DrawLine(P, -150, 15, 190, 15); }, true},
      {"dotted line past its first dot", 118, AADashDot, [](TAAGraphics& G, const TAAPen& P) { G.DrawLine(P, -150, 15, 190, 15); }, false},
      {"circle through the bitmap", 300, AADashSolid, [](TAAGraphics& G, const TAAPen& P) { G.DrawEllipse(P, -1980, -985, 2000, 2000); }, true},
      {"dashed circle within its first dash, the pen wider than the circle", 300, AADashDash,
       [](TAAGraphics& G, const TAAPen& P) { G.DrawEllipse(P, -120, -125, 280, 280); }, true, false},
      {"circle round the bitmap, its hole showing", 200, AADashSolid, [](TAAGraphics& G, const TAAPen& P) { G.DrawEllipse(P, -120, -125, 280, 280); }, false},
      // The pen reaches past the centre: the stroke's inner edge turns inside out and leaves a hole there.
      {"circle under a pen wider than it, its hole showing", 300, AADashSolid,
       [](TAAGraphics& G, const TAAPen& P) { G.DrawEllipse(P, -120, -125, 280, 280); }, false},
      {"ellipse under a pen wider than it, its hole showing", 300, AADashSolid,
       [](TAAGraphics& G, const TAAPen& P) { G.DrawEllipse(P, -90, -85, 220, 200); }, false},
  };
  for (const auto& C : kCases)
    for (const uint8_t Alpha : {uint8_t(255), uint8_t(128)}) {
      SCOPED_TRACE(testing::Message() << C.Name << ", opacity " << int(Alpha));
      TAAPen P = PenOf(C.Width, C.Dash);
      P.Color = MakeARGB(Alpha, 200, 20, 20);
      TBitmap B(40, 30, TPixelFormat::pf24bit);
      B.Canvas()->Brush()->SetColor(clWhite);
      B.Canvas()->FillRect(TRect(0, 0, 40, 30));
      QvDrawWork() = {};
      Draw(B, [&](TAAGraphics& G, float, float) { C.F(G, P); }, 0, 0);
      int32_t Laid_ = 0;
      const TColor Want = Laid(P.Color);
      for (int32_t Y = 0; Y < 30; ++Y)
        for (int32_t X = 0; X < 40; ++X) Laid_ += B.Canvas()->Pixels(X, Y) == Want;
      if (C.Covers) {
        EXPECT_EQ(Laid_, 40 * 30);
      } else {
        EXPECT_LT(Laid_, 40 * 30);
      }
      if (C.LaidOnce) {
        EXPECT_EQ(QvDrawWork().PathLength, 0);
      } else {
        EXPECT_GT(QvDrawWork().PathLength, 0);
      }
    }
}

// Figures whose pen covers a small bitmap by one of their lines show there what they show on a bitmap
// that holds them whole: where an arc of the figure bends tighter than the pen reaches, cairo's outline
// turns inside out and may leave a hole over the line, so the colour is not simply laid over the box.
TEST(AntiAlias, AFigureCoveringTheBitmapShowsWhatItShowsWhole) {
  constexpr int32_t W = 40, H = 30, Off = 600;
  auto Joined = [](int Join) {
    TAAPen P = PenOf(300, AADashSolid);
    P.LineJoin = Join;
    return P;
  };
  const struct {
    const char* Name;
    TFigure F;
    bool LaidOnce;  // the colour laid over the box without drawing the figure
  } kCases[] = {
      {"rounded box, corners bent tighter than the pen", [&](TAAGraphics& G, float DX, float DY) { G.DrawPath(Joined(AAJoinMiter), RoundBox(DX - 80, DY - 85, 200, 200, 30)); }, false},
      {"rounded box of small corners, round joins", [&](TAAGraphics& G, float DX, float DY) { G.DrawPath(Joined(AAJoinRound), RoundBox(DX - 80, DY - 85, 200, 200, 5)); }, false},
      {"pie-like figure", [&](TAAGraphics& G, float DX, float DY) {
         TAAPath P;
         P.AddArc(DX - 80, DY - 85, 200, 200, 0, 270);
         P.AddLine(DX + 20, DY - 85, DX + 20, DY + 15);
         P.AddLine(DX + 20, DY + 15, DX + 120, DY + 15);
         P.CloseFigure();
         G.DrawPath(Joined(AAJoinMiter), P); }, false},
      {"rounded box, corners wider than the pen", [&](TAAGraphics& G, float DX, float DY) {
         TAAPen P = PenOf(100, AADashSolid);
         G.DrawPath(P, RoundBox(DX - 700, DY + 15, 1400, 1400, 200)); }, true},
      {"square, mitred", [&](TAAGraphics& G, float DX, float DY) { G.DrawRectangle(Joined(AAJoinMiter), DX - 80, DY - 85, 200, 200); }, true},
      {"square, round joins", [&](TAAGraphics& G, float DX, float DY) { G.DrawRectangle(Joined(AAJoinRound), DX - 80, DY - 85, 200, 200); }, true},
  };
  for (const auto& C : kCases) {
    SCOPED_TRACE(C.Name);
    TBitmap Small(W, H, TPixelFormat::pf24bit), Large(2 * Off, 2 * Off, TPixelFormat::pf24bit);
    for (TBitmap* B : {&Small, &Large}) {
      B->Canvas()->Brush()->SetColor(clWhite);
      B->Canvas()->FillRect(TRect(0, 0, B->Width(), B->Height()));
    }
    QvDrawWork() = {};
    Draw(Small, C.F, 0, 0);
    const int64_t Path = QvDrawWork().PathLength;
    Draw(Large, C.F, Off, Off);
    int32_t Differ = 0, Laid = 0;
    for (int32_t Y = 0; Y < H; ++Y)
      for (int32_t X = 0; X < W; ++X) {
        Differ += Small.Canvas()->Pixels(X, Y) != Large.Canvas()->Pixels(X + Off, Y + Off);
        Laid += Large.Canvas()->Pixels(X + Off, Y + Off) != clWhite;
      }
    EXPECT_EQ(Differ, 0);
    if (C.LaidOnce) {
      EXPECT_EQ(Laid, W * H);
      EXPECT_EQ(Path, 0);
    }
  }
}

// Wide pens whose figures reach across every row of a tall bitmap while their edges pass a few of them: a
// ring whose hole shows, dashed or dotted, an arc. What shows is what cairo draws of the whole figure on
// a surface that holds it; the rows the stroke covers fully (or misses) cost no surface as wide as the
// figure's reach.
TEST(AntiAlias, WidePensDrawWideOnlyTheRowsTheirEdgesPass) {
  constexpr int32_t W = 61, H = 1500, Off = 1400;  // the whole drawing's surface holds the figure moved by Off
  const struct {
    const char* Name;
    float Width;
    int Dash, Cap, Join;
    uint8_t Alpha;
    bool Smooth;
    bool Ring;  // a ring round (10, 20); else an arc from above the bitmap down through it
  } kCases[] = {
      {"ring", 1200, AADashSolid, AACapFlat, AAJoinMiter, 255, true, true},
      {"dashed ring", 1200, AADashDash, AACapFlat, AAJoinRound, 255, true, true},
      {"dotted ring, round caps, see-through", 1200, AADashDot, AACapRound, AAJoinRound, 128, true, true},
      {"dash-dot ring, square caps, not smoothed", 1000, AADashDashDot, AACapSquare, AAJoinBevel, 255, false, true},
      {"dotted arc", 700, AADashDot, AACapFlat, AAJoinMiter, 200, true, false},
  };
  for (const auto& C : kCases) {
    SCOPED_TRACE(C.Name);
    TAAPen P = PenOf(C.Width, C.Dash);
    P.Color = MakeARGB(C.Alpha, 200, 20, 20);
    P.LineCap = C.Cap;
    P.LineJoin = C.Join;
    const double R = C.Width / 2 + 0.3;
    auto Figure = [&](TAAGraphics& G, double DX, double DY) {
      if (C.Ring) G.DrawEllipse(P, DX + 10 - R, DY + 20 - R, 2 * R, 2 * R);
      else G.DrawArc(P, DX - 1250, DY - 900, 1300, 1300, 250, 160);
    };
    TBitmap B(W, H, TPixelFormat::pf24bit);
    B.Canvas()->Brush()->SetColor(clWhite);
    B.Canvas()->FillRect(TRect(0, 0, W, H));
    QvDrawWork() = {};
    {
      TAAGraphics G(B.Canvas());
      G.SetSmoothingMode(C.Smooth ? AASmoothingAntiAlias : AASmoothingNone);
      Figure(G, 0, 0);
    }
    const int64_t Cost = QvDrawWork().SurfacePixels;
    // cairo's own drawing of the whole figure, with the pen as the layer sets it up.
    cairo_surface_t* S = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 2 * Off, Off + H + 1400);
    cairo_t* Cr = cairo_create(S);
    cairo_set_source_rgb(Cr, 1, 1, 1);
    cairo_paint(Cr);
    cairo_set_antialias(Cr, C.Smooth ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    cairo_translate(Cr, Off + 0.5, Off + 0.5);
    cairo_new_sub_path(Cr);
    cairo_save(Cr);
    if (C.Ring) {
      cairo_translate(Cr, 10, 20);
      cairo_scale(Cr, R, R);
      cairo_arc(Cr, 0, 0, 1, 0, 2 * M_PI);
    } else {
      cairo_translate(Cr, -1250 + 650, -900 + 650);
      cairo_scale(Cr, 650, 650);
      cairo_arc(Cr, 0, 0, 1, 250 * M_PI / 180, 410 * M_PI / 180);
    }
    cairo_restore(Cr);
    if (C.Ring) cairo_close_path(Cr);
    cairo_set_source_rgba(Cr, 200 / 255.0, 20 / 255.0, 20 / 255.0, C.Alpha / 255.0);
    cairo_set_line_width(Cr, C.Width);
    cairo_set_tolerance(Cr, 0.1);
    cairo_set_line_cap(Cr, C.Cap == AACapRound ? CAIRO_LINE_CAP_ROUND : C.Cap == AACapSquare ? CAIRO_LINE_CAP_SQUARE : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(Cr, C.Join == AAJoinRound ? CAIRO_LINE_JOIN_ROUND : C.Join == AAJoinBevel ? CAIRO_LINE_JOIN_BEVEL : CAIRO_LINE_JOIN_MITER);
    const double U = C.Width;
    std::vector<double> Dash;
    if (C.Dash == AADashDash) Dash = {3 * U, U};
    if (C.Dash == AADashDot) Dash = {U, U};
    if (C.Dash == AADashDashDot) Dash = {3 * U, U, U, U};
    cairo_set_dash(Cr, Dash.data(), int(Dash.size()), 0);
    cairo_stroke(Cr);
    cairo_surface_flush(S);
    const unsigned char* Data = cairo_image_surface_get_data(S);
    const int Stride = cairo_image_surface_get_stride(S);
    int32_t Differ = 0, Drawn = 0, Clear = 0;
    for (int32_t Y = 0; Y < H; ++Y)
      for (int32_t X = 0; X < W; ++X) {
        const uint32_t Px = reinterpret_cast<const uint32_t*>(Data + int64_t(Y + Off) * Stride)[X + Off];
        const TColor Want = TColor(PixelToColorRef(Px & 0xFFFFFF));
        Differ += B.Canvas()->Pixels(X, Y) != Want;
        Drawn += Want != clWhite;
        Clear += Want == clWhite;
      }
    cairo_destroy(Cr);
    cairo_surface_destroy(S);
    EXPECT_EQ(Differ, 0);
    EXPECT_GT(Drawn, 1000);
    EXPECT_GT(Clear, 5);
    // The figure's reach is some thousands of columns: drawn so over every row, it would cost millions.
    EXPECT_LT(Cost, 60 * W * H / 10 + 200 * 16000) << Cost;
  }
}

// A long outline whose pen crosses the bitmap a few times and spends a million lines running up and down
// well beside it: what shows is what the whole figure draws when it runs there twice (on a bitmap that
// holds it, all of it given to cairo), with its corners by the bitmap, crossing itself (a see-through pen
// laid once where its stretches cross), dashed (the far run's length a whole number of dash periods),
// closed; and only the lines near the bitmap are kept.
TEST(AntiAlias, LongOutlinesKeepOnlyTheLinesTheirPenBringsNear) {
  const struct {
    const char* Name;
    int Dash, Cap, Join;
    uint8_t Alpha;
    bool Closed;
  } kCases[] = {
      {"mitred", AADashSolid, AACapFlat, AAJoinMiter, 255, false},
      {"round, see-through", AADashSolid, AACapRound, AAJoinRound, 128, false},
      {"bevelled, square caps, closed", AADashSolid, AACapSquare, AAJoinBevel, 255, true},
      {"see-through, closed", AADashSolid, AACapFlat, AAJoinMiter, 100, true},
      {"dashed", AADashDash, AACapFlat, AAJoinMiter, 255, false},
      {"dotted, round, see-through", AADashDot, AACapRound, AAJoinRound, 160, false},
      {"dash-dot, closed", AADashDashDot, AACapSquare, AAJoinBevel, 255, true},
  };
  auto Points = [](int32_t Runs, int32_t DX, int32_t DY) {
    std::vector<TPoint> P{{-300, 10}, {50, 40}, {400, 20}};
    for (int32_t I = 0; I < Runs; ++I) P.insert(P.end(), {TPoint(700, -200), TPoint(700, 600)});
    P.insert(P.end(), {TPoint(400, 70), TPoint(60, 15), TPoint(-300, 75)});
    for (TPoint& Q : P) Q = TPoint(Q.X + DX, Q.Y + DY);
    return P;
  };
  constexpr int32_t OX = 400, OY = 300;
  const std::vector<TPoint> Short = Points(2, OX, OY), Long = Points(500000, 0, 0);
  for (const auto& C : kCases) {
    SCOPED_TRACE(C.Name);
    TAAPen P = PenOf(20, C.Dash);
    P.Color = MakeARGB(C.Alpha, 200, 20, 20);
    P.LineCap = C.Cap;
    P.LineJoin = C.Join;
    auto Stroke = [&](TBitmap& B, const std::vector<TPoint>& Pts) {
      B.Canvas()->Brush()->SetColor(clWhite);
      B.Canvas()->FillRect(TRect(0, 0, B.Width(), B.Height()));
      TAAGraphics G(B.Canvas());
      G.SetSmoothingMode(AASmoothingAntiAlias);
      if (C.Closed) G.DrawPolygon(P, Pts.data(), int(Pts.size()));
      else G.DrawLines(P, Pts.data(), int(Pts.size()));
    };
    TBitmap Whole(1400, 1000, TPixelFormat::pf24bit), Part(100, 80, TPixelFormat::pf24bit);
    Stroke(Whole, Short);
    QvDrawWork() = {};
    Stroke(Part, Long);
    int32_t Differ = 0, Drawn = 0, Worst = 0;
    for (int32_t Y = 0; Y < 80; ++Y)
      for (int32_t X = 0; X < 100; ++X) {
        const TColor A = Part.Canvas()->Pixels(X, Y), B = Whole.Canvas()->Pixels(X + OX, Y + OY);
        for (int Sh = 0; Sh < 24; Sh += 8) Worst = std::max(Worst, std::abs(int32_t((A >> Sh) & 0xFF) - int32_t((B >> Sh) & 0xFF)));
        Differ += Part.Canvas()->Pixels(X, Y) != Whole.Canvas()->Pixels(X + OX, Y + OY);
        Drawn += Part.Canvas()->Pixels(X, Y) != clWhite;
      }
    if (C.Dash == AADashSolid) {
      EXPECT_EQ(Differ, 0);
    } else {
      // Each stretch near the bitmap starts its dashes where the figure has got to; cairo rounds the
      // shallow sides of a dash cut so a few levels apart from the whole figure's.
      EXPECT_LT(Differ, 80);
      EXPECT_LE(Worst, 12);
    }
    EXPECT_GT(Drawn, 1000);
    EXPECT_LT(QvDrawWork().PiecesKept, 100);
  }
}

// An outline that runs back and forth between two points past the bitmap, many times, on a slant whose
// length is no whole number of dash periods: each way round starts its dashes elsewhere, and after a few
// trips they fill the stretch in. What shows is what cairo draws of the whole figure, and the work given to
// cairo stays that of the pixels covered, however many trips the figure makes.
TEST(AntiAlias, BackAndForthOnASlantDrawsAsTheWholeFigure) {
  constexpr int32_t W = 80, H = 60;
  // Cut: the levels a few trips may differ by. A figure reaching past 1,024 pixels is drawn from its pieces
  // near the bitmap, and a slanted line cut there moves by a level here and there, as a see-through pen's
  // crossing dashes may.
  const struct {
    const char* Name;
    TPoint A, B;
    int32_t Cut;
  } kStretches[] = {
      {"slant, ends within reach of the far cut", TPoint(40 - 3000, 30 - 2211), TPoint(40 + 3100, 30 + 2285), 1},
      {"slant, ends past the far cut", TPoint(40 - 70000, 30 - 51590), TPoint(40 + 71000, 30 + 52327), 2},
      {"steep slant from inside", TPoint(41, 30), TPoint(41 - 9013, 30 - 71023), 2},
      {"row", TPoint(-90001, 27), TPoint(90007, 27), 0},
      {"column", TPoint(33, -4001), TPoint(33, 4003), 0},
      {"slant, ends near the picture", TPoint(40 - 600, 30 - 442), TPoint(40 + 620, 30 + 457), 0},
  };
  // A thousand trips are a long figure here, as a hundred thousand are in use, and their dashed trips are
  // folded as theirs are.
  const size_t SavedLong = AALongOutlinePieces(), SavedFold = AAFoldPieces();
  SetAALongOutlinePieces(64);
  SetAAFoldPieces(64);
  enum TKind { Open, Closed };
  const struct {
    float Width;
    int Dash;
    uint8_t Alpha;
  } kPens[] = {{1, AADashDash, 255}, {3, AADashDashDot, 150}, {2, AADashDot, 255}};
  for (const auto& S : kStretches)
    for (const auto& P : kPens)
      for (TKind Kind : {Open, Closed})
        for (bool Smooth : {true, false})
          for (int32_t Trips : {1, 2, 17, 1000}) {
            SCOPED_TRACE(testing::Message() << S.Name << ", width " << P.Width << " dash " << P.Dash << " alpha " << int(P.Alpha)
                                            << (Kind == Closed ? ", closed" : "") << (Smooth ? ", smooth" : ", plain")
                                            << ", " << Trips << " trips");
            TAAPen Pen = PenOf(P.Width, P.Dash);
            Pen.Color = MakeARGB(P.Alpha, 200, 20, 20);
            std::vector<TPoint> Pts;
            for (int32_t I = 0; I < 2 * Trips; ++I) Pts.push_back(I % 2 ? S.B : S.A);
            TBitmap Want(W, H, TPixelFormat::pf24bit), Got(W, H, TPixelFormat::pf24bit);
            StrokeWhole(Want, Pen, Smooth, [&](cairo_t* Cr) {
              cairo_move_to(Cr, Pts[0].X, Pts[0].Y);
              for (const TPoint& Q : Pts) cairo_line_to(Cr, Q.X, Q.Y);
              if (Kind == Closed) cairo_close_path(Cr);
            });
            {
              TAAGraphics G(Got.Canvas());
              G.SetSmoothingMode(Smooth ? AASmoothingAntiAlias : AASmoothingNone);
              if (Kind == Closed) G.DrawPolygon(Pen, Pts.data(), int(Pts.size()));
              else G.DrawLines(Pen, Pts.data(), int(Pts.size()));
            }
            int32_t Drawn = 0, Worst = 0, Differ = 0;
            for (int32_t Y = 0; Y < H; ++Y)
              for (int32_t X = 0; X < W; ++X) {
                const TColor A = Want.Canvas()->Pixels(X, Y), B = Got.Canvas()->Pixels(X, Y);
                Drawn += A != clWhite;
                int32_t L = 0;
                for (int Sh = 0; Sh < 24; Sh += 8) L = std::max(L, std::abs(int32_t((A >> Sh) & 0xFF) - int32_t((B >> Sh) & 0xFF)));
                Worst = std::max(Worst, L);
                Differ += L > 0;
              }
            ASSERT_GT(Drawn, 20);
            // A few trips draw each of their stretches (on the plain road a figure near the picture may set one
            // pixel apart where its drawing area cuts an edge, however few its trips). Many draw those that
            // fill the stretch in, whose dash ends fall elsewhere than the whole figure's: a few levels apart,
            // or on the plain road a pixel here and there.
            if (Trips <= 17 && Smooth) EXPECT_LE(Worst, S.Cut);
            else if (Trips <= 17) EXPECT_LE(Differ, 1);
            else if (Smooth) EXPECT_LE(Worst, 6);
            else EXPECT_LE(Differ, Drawn / 12);
          }
  SetAALongOutlinePieces(SavedLong);
  SetAAFoldPieces(SavedFold);
}

// The same figures a hundred thousand times round: cairo is given what the few trips that fill the stretch in
// give it, not a stretch for every trip.
TEST(AntiAlias, BackAndForthOnASlantCostsWhatItCovers) {
  constexpr int32_t W = 80, H = 60;
  const struct {
    const char* Name;
    TPoint A, B;
  } kStretches[] = {
      {"slant, ends within reach of the far cut", TPoint(40 - 3000, 30 - 2211), TPoint(40 + 3100, 30 + 2285)},
      {"slant, ends past the far cut", TPoint(40 - 70000, 30 - 51590), TPoint(40 + 71000, 30 + 52327)},
      {"row", TPoint(-90001, 27), TPoint(90007, 27)},
      {"slant, ends near the picture", TPoint(40 - 600, 30 - 442), TPoint(40 + 620, 30 + 457)},
  };
  for (const auto& S : kStretches)
    for (bool Closed : {false, true})
      for (bool Smooth : {true, false}) {
        SCOPED_TRACE(testing::Message() << S.Name << (Closed ? ", closed" : "") << (Smooth ? ", smooth" : ", plain"));
        auto Paint = [&](int32_t Trips) {
          TAAPen Pen = PenOf(3, AADashDashDot);
          Pen.Color = MakeARGB(150, 200, 20, 20);
          std::vector<TPoint> Pts;
          for (int32_t I = 0; I < 2 * Trips; ++I) Pts.push_back(I % 2 ? S.B : S.A);
          TBitmap B(W, H, TPixelFormat::pf24bit);
          TAAGraphics G(B.Canvas());
          G.SetSmoothingMode(Smooth ? AASmoothingAntiAlias : AASmoothingNone);
          QvDrawWork() = {};
          if (Closed) G.DrawPolygon(Pen, Pts.data(), int(Pts.size()));
          else G.DrawLines(Pen, Pts.data(), int(Pts.size()));
          return QvDrawWork().PathLength;
        };
        // Both long enough to be cut at their far corners.
        const double Few = Paint(10000), Many = Paint(100000);
        EXPECT_LE(Many, 1.5 * Few + 1000);
      }
}

// A point that is not a number, or infinite, among lines: cairo stands the device origin in for it (a NaN in
// either coordinate spoils both as the transform is applied), and the figure draws as the figure with that point in its place would, the lines either side of it kept. Stroked and
// filled, the odd point at the start, in the middle and at the end of a figure reaching far past the bitmap.
TEST(AntiAlias, PointsThatAreNoNumberDrawAsTheOriginInTheirPlace) {
  const double NaN = std::nan("");
  const struct {
    const char* Name;
    double X, Y;
  } kOdd[] = {{"NaN x", NaN, 30}, {"NaN y", 30, NaN}, {"NaN both", NaN, NaN}};
  const std::vector<std::pair<double, double>> kFigure{{10, 10}, {5000, 20}, {60, 30}, {40, 50}, {-3000, 45}};
  constexpr int32_t W = 80, H = 60;
  auto Draw = [&](TBitmap& B, const std::vector<std::pair<double, double>>& F, bool Fill) {
    B.Canvas()->Brush()->SetColor(clWhite);
    B.Canvas()->FillRect(TRect(0, 0, W, H));
    TAAPath P;
    for (size_t I = 1; I < F.size(); ++I) P.AddLine(F[I - 1].first, F[I - 1].second, F[I].first, F[I].second);
    if (Fill) P.CloseFigure();
    TAAGraphics G(B.Canvas());
    G.SetSmoothingMode(AASmoothingAntiAlias);
    if (Fill) G.FillPath(BrushOf(), P);
    else G.DrawPath(PenOf(2, AADashSolid), P);
  };
  for (const auto& O : kOdd)
    for (size_t At : {size_t(0), size_t(2), kFigure.size() - 1})
      for (bool Fill : {false, true}) {
        SCOPED_TRACE(testing::Message() << O.Name << " at " << At << (Fill ? ", filled" : ", stroked"));
        std::vector<std::pair<double, double>> Odd = kFigure, StandIn = kFigure;
        Odd[At] = {O.X, O.Y};
        // Device 0 is user -0.5: pixel centres lie at halves.
        StandIn[At] = {-0.5, -0.5};
        TBitmap Want(W, H, TPixelFormat::pf24bit), Got(W, H, TPixelFormat::pf24bit);
        Draw(Want, StandIn, Fill);
        Draw(Got, Odd, Fill);
        const TRefDiff D = CompareToReference(Want, Got);
        EXPECT_GT(D.Drawn, 40);
        // A fill is cut to the bitmap on its own road, which rounds its far edges a few dozen levels apart; a
        // lost or made-up edge is a hundred and more.
        if (Fill) EXPECT_LE(D.Worst, 64) << D.Differ << " of " << D.Drawn << " differ";
        else EXPECT_EQ(D.Differ, 0) << "worst " << D.Worst << " of " << D.Drawn;
      }
}

// A long polyline keeps room for its pieces as it keeps them: in a few large steps where most lines are kept,
// a few pieces where they are far from the bitmap and left out, and a few times what it kept where a near
// stretch is followed by a million far lines.
TEST(AntiAlias, LongPolylinesMakeRoomForWhatTheyKeep) {
  const struct {
    const char* Name;
    int32_t N, OX, NearFirst;
    int64_t MostRooms, MostRoom;
  } kCases[] = {
      {"kept, 250,000 points", 250000, 0, 0, 10, 2 * 250000},
      {"kept, 2,000,000 points (past the room made at once)", 2000000, 0, 0, 11, 5000000},
      {"far, 1,000,000 points", 1000000, 100000, 0, 4, 200},
      {"5,000 near points, then 1,000,000 far", 1005000, 100000, 5000, 6, 50000},
      {"20,000 near points, then 1,000,000 far", 1020000, 100000, 20000, 7, 200000},
  };
  for (const auto& C : kCases)
    for (bool Closed : {false, true}) {
      SCOPED_TRACE(testing::Message() << C.Name << (Closed ? ", polygon" : ", polyline"));
      std::vector<TPoint> P;
      P.reserve(size_t(C.N));
      for (int32_t I = 0; I < C.N; ++I) P.push_back(TPoint((I < C.NearFirst ? 0 : C.OX) - 200 + (I * 37) % 500, -100 + (I * 11) % 300));
      TBitmap B(300, 200, TPixelFormat::pf24bit);
      TAAGraphics G(B.Canvas());
      G.SetSmoothingMode(AASmoothingAntiAlias);
      QvDrawWork() = {};
      if (Closed) G.DrawPolygon(PenOf(1, AADashSolid), P.data(), int(P.size()));
      else G.DrawLines(PenOf(1, AADashSolid), P.data(), int(P.size()));
      EXPECT_LE(QvDrawWork().PieceRooms, C.MostRooms);
      EXPECT_LE(QvDrawWork().PieceRoom, C.MostRoom);
      // A figure wholly beyond its pen's reach of the bitmap is let go once its bounds are walked: it keeps none.
      if (C.NearFirst == 0 && C.OX != 0) EXPECT_EQ(QvDrawWork().PiecesKept, 0);
      else EXPECT_GT(QvDrawWork().PiecesKept, C.NearFirst / 2);
    }
}
