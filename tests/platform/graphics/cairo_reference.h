#pragma once
// What cairo itself draws of a whole outline, set up as the anti-aliased layer sets up its pen: the outside
// reference for figures the layer cuts, splits or merges before cairo sees them.
#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "platform/graphics/antialias.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/color.h"

// The pen's dashes and gaps in user units.
inline std::vector<double> ReferenceDash(const TAAPen& Pen) {
  std::vector<double> Dash;
  if (Pen.DashStyle == AADashDash) Dash = {3, 1};
  if (Pen.DashStyle == AADashDot) Dash = {1, 1};
  if (Pen.DashStyle == AADashDashDot) Dash = {3, 1, 1, 1};
  if (Pen.DashStyle == AADashDashDotDot) Dash = {3, 1, 1, 1, 1, 1};
  for (double& D : Dash) D *= std::max(1.0f, Pen.Width);
  return Dash;
}

// The RGB24 surface S onto Out (as large or larger), and S let go.
inline void SurfaceToBitmap(cairo_surface_t* S, TBitmap& Out) {
  cairo_surface_flush(S);
  const unsigned char* Data = cairo_image_surface_get_data(S);
  for (int32_t Y = 0; Y < cairo_image_surface_get_height(S); ++Y)
    for (int32_t X = 0; X < cairo_image_surface_get_width(S); ++X) {
      const uint32_t V = reinterpret_cast<const uint32_t*>(Data + Y * cairo_image_surface_get_stride(S))[X];
      Out.Canvas()->SetPixels(X, Y, TColor(((V >> 16) & 0xFF) | (V & 0xFF00) | ((V & 0xFF) << 16)));
    }
  cairo_surface_destroy(S);
}

// The whole outline Path makes, stroked once by cairo onto white over all of Out: the pen's width, caps and
// joins, its dashes from the figure's start, pixel centres at halves.
inline void StrokeWhole(TBitmap& Out, const TAAPen& Pen, bool Smooth, const std::function<void(cairo_t*)>& Path) {
  const int32_t W = Out.Width(), H = Out.Height();
  cairo_surface_t* S = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
  cairo_t* Cr = cairo_create(S);
  cairo_set_source_rgb(Cr, 1, 1, 1);
  cairo_paint(Cr);
  cairo_set_antialias(Cr, Smooth ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  cairo_translate(Cr, 0.5, 0.5);
  Path(Cr);
  cairo_set_line_width(Cr, Pen.Width);
  cairo_set_tolerance(Cr, 0.1);
  cairo_set_line_cap(Cr, Pen.LineCap == AACapRound    ? CAIRO_LINE_CAP_ROUND
                         : Pen.LineCap == AACapSquare ? CAIRO_LINE_CAP_SQUARE
                                                      : CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(Cr, Pen.LineJoin == AAJoinRound   ? CAIRO_LINE_JOIN_ROUND
                          : Pen.LineJoin == AAJoinBevel ? CAIRO_LINE_JOIN_BEVEL
                                                        : CAIRO_LINE_JOIN_MITER);
  const std::vector<double> Dash = ReferenceDash(Pen);
  cairo_set_dash(Cr, Dash.data(), int(Dash.size()), 0);
  const TARGB C = Pen.Color;
  cairo_set_source_rgba(Cr, ((C >> 16) & 0xFF) / 255.0, ((C >> 8) & 0xFF) / 255.0, (C & 0xFF) / 255.0, (C >> 24) / 255.0);
  cairo_stroke(Cr);
  cairo_destroy(Cr);
  SurfaceToBitmap(S, Out);
}

// How far Got is from Want: pixels Want draws, pixels that differ, and the most levels a channel differs by.
struct TRefDiff {
  int32_t Drawn = 0, Differ = 0, Worst = 0;
};
inline TRefDiff CompareToReference(TBitmap& Want, TBitmap& Got) {
  TRefDiff R;
  for (int32_t Y = 0; Y < Want.Height(); ++Y)
    for (int32_t X = 0; X < Want.Width(); ++X) {
      const TColor A = Want.Canvas()->Pixels(X, Y), B = Got.Canvas()->Pixels(X, Y);
      R.Drawn += A != clWhite;
      int32_t L = 0;
      for (int Sh = 0; Sh < 24; Sh += 8) L = std::max(L, std::abs(int32_t((A >> Sh) & 0xFF) - int32_t((B >> Sh) & 0xFF)));
      R.Worst = std::max(R.Worst, L);
      R.Differ += L > 0;
    }
  return R;
}
