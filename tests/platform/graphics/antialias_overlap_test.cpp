// Long dashed outlines reaching far past the bitmap, drawn from their pieces near it in several strokes: where
// the strokes overlap, the pen's colour goes on once, as when cairo strokes the whole figure.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "platform/graphics/antialias.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/color.h"
#include "tests/platform/graphics/cairo_reference.h"

namespace {

constexpr int32_t W = 80, H = 60;

// A fan of lines through the picture, each reaching 900 pixels out: no two alike, all crossing near its middle.
std::vector<TPoint> Fan(int32_t Lines) {
  std::vector<TPoint> Pts;
  for (int32_t I = 0; I < Lines; ++I) {
    const double A = I * (M_PI + 0.0007);
    Pts.push_back(TPoint(40 + int32_t(std::lround(900 * std::cos(A))), 30 + int32_t(std::lround(900 * std::sin(A)))));
  }
  return Pts;
}

// Back and forth on a slant through the picture, turning at Points far points at each end in turn.
std::vector<TPoint> Turning(int32_t Points, int32_t Pieces) {
  std::vector<TPoint> Pts;
  for (int32_t I = 0; I < Pieces; ++I) {
    const int32_t J = (I / 2) % Points;
    Pts.push_back(I % 2 ? TPoint(40 + 600 + 3 * J, 30 + 442 + 2 * J) : TPoint(40 - 600 - 6 * J, 30 - 442 - 4 * J));
  }
  return Pts;
}

}  // namespace

// Outlines of thousands of pieces that turn mostly outside the pen's reach of the bitmap: what is left of them
// goes to cairo in several strokes. A see-through pen darkens nothing twice, and an opaque one's smooth edges
// are not laid again where the strokes overlap.
TEST(AntiAliasOverlap, ManyStrokesOfOneOutlineLayTheColourOnce) {
  const struct {
    const char* Name;
    std::vector<TPoint> Pts;
    float Width;
    int Dash;
  } kFigures[] = {
      {"fan of 5,000 lines", Fan(5000), 2, AADashDash},
      {"fan of 9,000 lines", Fan(9000), 2, AADashDash},
      {"back and forth turning at 40 far points", Turning(40, 6000), 3, AADashDashDot},
      {"back and forth turning at 120 far points", Turning(120, 6000), 3, AADashDashDot},
  };
  for (const auto& F : kFigures)
    for (uint8_t Alpha : {uint8_t(100), uint8_t(255)})
      for (bool Smooth : {true, false}) {
        SCOPED_TRACE(testing::Message() << F.Name << ", alpha " << int(Alpha) << (Smooth ? ", smooth" : ", plain"));
        TAAPen Pen;
        Pen.Color = MakeARGB(Alpha, 200, 20, 20);
        Pen.Width = F.Width;
        Pen.DashStyle = F.Dash;
        TBitmap Want(W, H, TPixelFormat::pf24bit), Got(W, H, TPixelFormat::pf24bit);
        StrokeWhole(Want, Pen, Smooth, [&](cairo_t* Cr) {
          cairo_move_to(Cr, F.Pts[0].X, F.Pts[0].Y);
          for (const TPoint& Q : F.Pts) cairo_line_to(Cr, Q.X, Q.Y);
        });
        Got.Canvas()->Brush()->SetColor(clWhite);
        Got.Canvas()->FillRect(TRect(0, 0, W, H));
        {
          TAAGraphics G(Got.Canvas());
          G.SetSmoothingMode(Smooth ? AASmoothingAntiAlias : AASmoothingNone);
          G.DrawLines(Pen, F.Pts.data(), int(F.Pts.size()));
        }
        const TRefDiff D = CompareToReference(Want, Got);
        ASSERT_GT(D.Drawn, 200);
        EXPECT_LE(D.Worst, 1) << D.Differ << " of " << D.Drawn << " pixels differ";
      }
}

