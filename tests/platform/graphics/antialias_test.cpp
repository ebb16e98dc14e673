// Anti-aliased figures reaching far beyond the bitmap: what cairo is given stays near the bitmap, and
// what shows is what the whole figure draws.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "platform/graphics/antialias.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/canvas.h"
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

// Figures reaching 1,100 to 1,300 pixels past a 100 x 80 bitmap, each across it, moved by (DX, DY).
const std::pair<const char*, TFigure> kModerate[] = {
    {"filled ellipse", [](TAAGraphics& G, float DX, float DY) { G.FillEllipse(BrushOf(), DX - 1200, DY + 20, 2500, 1300); }},
    {"wide outline", [](TAAGraphics& G, float DX, float DY) { G.DrawEllipse(PenOf(3, AADashSolid), DX - 1200, DY + 30, 2500, 1250); }},
    {"dotted ellipse", [](TAAGraphics& G, float DX, float DY) { G.DrawEllipse(PenOf(1, AADashDot), DX - 1200, DY + 25, 2500, 1250); }},
    {"dotted box", [](TAAGraphics& G, float DX, float DY) { G.DrawRectangle(PenOf(1, AADashDot), DX - 1250, DY - 1200, 1300, 1250); }},
    {"dashed box", [](TAAGraphics& G, float DX, float DY) { G.DrawRectangle(PenOf(2, AADashDashDot), DX + 20, DY - 1250, 1250, 1300.5f); }},
    {"filled rounded box", [](TAAGraphics& G, float DX, float DY) { G.FillPath(BrushOf(), RoundBox(DX - 1200, DY + 10, 1270, 1250, 30)); }},
    {"rounded outline", [](TAAGraphics& G, float DX, float DY) { G.DrawPath(PenOf(2, AADashSolid), RoundBox(DX + 30, DY - 1200, 1250, 1240, 25)); }},
    {"arc", [](TAAGraphics& G, float DX, float DY) { G.DrawArc(PenOf(1, AADashSolid), DX - 1200, DY + 20, 2500, 1300, 200, 140); }},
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
