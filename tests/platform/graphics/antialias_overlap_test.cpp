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

namespace {

constexpr int32_t W = 80, H = 60;

std::vector<double> DashOf(const TAAPen& Pen) {
  std::vector<double> Dash;
  if (Pen.DashStyle == AADashDash) Dash = {3, 1};
  if (Pen.DashStyle == AADashDot) Dash = {1, 1};
  if (Pen.DashStyle == AADashDashDot) Dash = {3, 1, 1, 1};
  for (double& D : Dash) D *= Pen.Width;
  return Dash;
}

// What cairo draws of the whole outline on white, as the anti-aliased layer sets a pen up: flat caps, miter
// joins, the dashes from the figure's start, pixel centres at halves.
void StrokeWhole(TBitmap& Out, const TAAPen& Pen, bool Smooth, const std::function<void(cairo_t*)>& Path) {
  cairo_surface_t* S = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
  cairo_t* Cr = cairo_create(S);
  cairo_set_source_rgb(Cr, 1, 1, 1);
  cairo_paint(Cr);
  cairo_set_antialias(Cr, Smooth ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  cairo_translate(Cr, 0.5, 0.5);
  Path(Cr);
  cairo_set_line_width(Cr, Pen.Width);
  cairo_set_tolerance(Cr, 0.1);
  cairo_set_line_cap(Cr, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(Cr, CAIRO_LINE_JOIN_MITER);
  const std::vector<double> Dash = DashOf(Pen);
  cairo_set_dash(Cr, Dash.data(), int(Dash.size()), 0);
  const TARGB C = Pen.Color;
  cairo_set_source_rgba(Cr, ((C >> 16) & 0xFF) / 255.0, ((C >> 8) & 0xFF) / 255.0, (C & 0xFF) / 255.0, (C >> 24) / 255.0);
  cairo_stroke(Cr);
  cairo_destroy(Cr);
  cairo_surface_flush(S);
  const unsigned char* Data = cairo_image_surface_get_data(S);
  for (int32_t Y = 0; Y < H; ++Y)
    for (int32_t X = 0; X < W; ++X) {
      const uint32_t V = reinterpret_cast<const uint32_t*>(Data + Y * cairo_image_surface_get_stride(S))[X];
      Out.Canvas()->SetPixels(X, Y, TColor(((V >> 16) & 0xFF) | (V & 0xFF00) | ((V & 0xFF) << 16)));
    }
  cairo_surface_destroy(S);
}

struct TDiff {
  int32_t Drawn = 0, Differ = 0, Worst = 0;
};
TDiff Compare(TBitmap& Want, TBitmap& Got) {
  TDiff R;
  for (int32_t Y = 0; Y < H; ++Y)
    for (int32_t X = 0; X < W; ++X) {
      const TColor A = Want.Canvas()->Pixels(X, Y), B = Got.Canvas()->Pixels(X, Y);
      R.Drawn += A != clWhite;
      int32_t L = 0;
      for (int Sh = 0; Sh < 24; Sh += 8) L = std::max(L, std::abs(int32_t((A >> Sh) & 0xFF) - int32_t((B >> Sh) & 0xFF)));
      R.Worst = std::max(R.Worst, L);
      R.Differ += L > 0;
    }
  return R;
}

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
        const TDiff D = Compare(Want, Got);
        ASSERT_GT(D.Drawn, 200);
        EXPECT_LE(D.Worst, 1) << D.Differ << " of " << D.Drawn << " pixels differ";
      }
}

