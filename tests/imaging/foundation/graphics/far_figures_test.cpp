// Figures whose coordinates reach far past a small bitmap, on both drawing roads (the canvas, and the
// anti-aliased layer): each costs what the bitmap shows, and draws what the same figure drawn near draws,
// or what its geometry says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "imaging/foundation/canvas.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/draw_work.h"
#include "platform/graphics/region.h"
#include "tests/huge_allocations.h"

namespace {

constexpr int32_t N = 64;

class FarFigures : public testing::Test {
 protected:
  void SetUp() override {
    GdiPlusSetLibraryAvailable(true);
    GdiPlusInitDefaults();
    GdiPlusLoad();
  }
  void TearDown() override { GdiPlusInitDefaults(); }
};

// A white N x N bitmap drawn on through the wrapper with a black pen and a red brush.
struct TPainting {
  TBitmap B{N, N, TPixelFormat::pf24bit};
  void Draw(bool Aa, int32_t Width, TPenStyle Style, int FillMode, const std::function<void(TQxCanvas&)>& Fn) {
    // The anti-aliased pen takes its width from the canvas pen it wraps.
    B.Canvas()->Pen()->SetWidth(Width);
    B.Canvas()->Pen()->SetStyle(Style);
    TQxCanvas C(B.Canvas(), Aa, Aa);
    EXPECT_EQ(C.UseGdiPlus(), Aa);
    C.Brush()->SetColor(clRed);
    SetPolyFillMode(B.Canvas(), FillMode);
    Fn(C);
  }
  TColor At(int32_t X, int32_t Y) const { return TColor(B.GetPixel(X, Y)); }
};

// The peak memory a step grew the process by, in MB; 0 where it cannot be told (a sanitizer build).
int64_t PeakGrowthMB(const std::function<void()>& Fn) {
  const int64_t Before = PeakResidentSinceReset(true);
  Fn();
  const int64_t After = PeakResidentSinceReset(false);
  return Before < 0 || After < 0 ? 0 : (After - Before) >> 20;
}

constexpr int64_t kMostMB = 200;
// The anti-aliased layer draws a figure on a surface round the bitmap: what lies a few hundred pixels off
// cannot show, so a far figure takes no more surface than a near one.
constexpr int64_t kMostSurface = 16 * N * N;

int32_t Held(int64_t V) { return int32_t(std::clamp<int64_t>(V, INT32_MIN, INT32_MAX)); }

TRegion HugeRegion() { return CreateRectRgn(-2000000000, -2000000000, 2000000000, 2000000000); }

const TBrush& RedBrush() {
  static TBrush B;
  B.SetColor(clRed);
  return B;
}

// A point K times the step D away from V0.
TPoint Out(TPoint V0, TPoint D, int64_t K) { return TPoint(Held(V0.X + K * D.X), Held(V0.Y + K * D.Y)); }

// Worst difference of one colour channel between two pixels.
int32_t Level(TColor A, TColor B) {
  int32_t D = 0;
  for (int Sh = 0; Sh < 24; Sh += 8) D = std::max(D, std::abs(int32_t((A >> Sh) & 0xFF) - int32_t((B >> Sh) & 0xFF)));
  return D;
}

}  // namespace

// Figures whose edges leave the bitmap from a vertex inside it and run on K times as far: every visible
// pixel of an edge stepped from (or towards) that vertex is the pixel of the same edge drawn short, so the
// far figure (K in the hundreds of millions) must draw exactly what the near one (K = 1) draws.
TEST_F(FarFigures, FiguresRunningFarFromAVertexDrawAsTheirNearParts) {
  const TPoint V0(20, 30);
  // Two triangles from V0, the second inside the first: overlapping, so that the fill modes differ.
  const TPoint D1(300, -40), D2(-90, 260), D3(250, 60), D4(60, 250);
  struct Case {
    const char* Name;
    bool Aa;
    int32_t Width;
    TPenStyle Style;
    int FillMode;
    int64_t Far;
    std::function<void(TQxCanvas&, int64_t K)> Draw;
  };
  const auto Polygon = [&](TQxCanvas& C, int64_t K) {
    TPoint P[] = {V0, Out(V0, D1, K), Out(V0, D2, K), V0, Out(V0, D3, K), Out(V0, D4, K)};
    C.Polygon(P, 5);
  };
  const auto Triangle = [&](TQxCanvas& C, int64_t K) {
    TPoint P[] = {V0, Out(V0, D1, K), Out(V0, D2, K)};
    C.Polygon(P, 2);
  };
  const auto Polyline = [&](TQxCanvas& C, int64_t K) {
    TPoint P[] = {V0, Out(V0, D3, K), Out(V0, D2, K)};
    C.Polyline(P, 2);
  };
  const auto LineIn = [&](TQxCanvas& C, int64_t K) {
    C.MoveTo(Out(V0, D4, K).X, Out(V0, D4, K).Y);
    C.LineTo(V0.X, V0.Y);
    C.MoveTo(V0.X, V0.Y);
    C.LineTo(Out(V0, D1, K).X, Out(V0, D1, K).Y);
  };
  const auto TwoPoints = [&](TQxCanvas& C, int64_t K) {
    C.DrawLine(Out(V0, D2, K).X, Out(V0, D2, K).Y, V0.X, V0.Y);
  };
  const int64_t Far = 2000000, Farthest = 7000000;  // D1 x Farthest reaches 2.1e9
  const Case Cases[] = {
      {"polygon, alternate", false, 1, TPenStyle::psSolid, ALTERNATE, Far, Polygon},
      {"polygon, winding", false, 1, TPenStyle::psSolid, WINDING, Far, Polygon},
      {"polygon to 2.1e9", false, 1, TPenStyle::psSolid, ALTERNATE, Farthest, Polygon},
      {"polygon, no pen", false, 1, TPenStyle::psClear, WINDING, Far, Polygon},
      {"polygon, wide pen", false, 5, TPenStyle::psSolid, ALTERNATE, Far, Triangle},
      {"polyline", false, 1, TPenStyle::psSolid, ALTERNATE, Far, Polyline},
      {"polyline, dashed", false, 1, TPenStyle::psDash, ALTERNATE, Far, Polyline},
      {"polyline, dotted", false, 1, TPenStyle::psDot, ALTERNATE, Far, Polyline},
      {"polyline, dash-dot", false, 1, TPenStyle::psDashDot, ALTERNATE, Far, Polyline},
      {"polyline, dash-dot-dot", false, 1, TPenStyle::psDashDotDot, ALTERNATE, Farthest, Polyline},
      {"polyline, wide pen", false, 7, TPenStyle::psSolid, ALTERNATE, Far, Polyline},
      {"lines in and out", false, 1, TPenStyle::psSolid, ALTERNATE, Farthest, LineIn},
      {"lines in and out, wide pen", false, 4, TPenStyle::psDash, ALTERNATE, Far, LineIn},
      {"two-point polygon", false, 1, TPenStyle::psSolid, ALTERNATE, Farthest, TwoPoints},
      {"anti-aliased polygon", true, 1, TPenStyle::psSolid, ALTERNATE, Far, Polygon},
      {"anti-aliased polygon to 2.1e9", true, 3, TPenStyle::psSolid, ALTERNATE, Farthest, Triangle},
      {"anti-aliased polyline, dashed", true, 1, TPenStyle::psDash, ALTERNATE, Far, Polyline},
      {"anti-aliased lines", true, 2, TPenStyle::psSolid, ALTERNATE, Farthest, LineIn},
      {"anti-aliased two-point line", true, 1, TPenStyle::psSolid, ALTERNATE, Farthest, TwoPoints},
  };
  for (const Case& C : Cases) {
    TPainting Near, Away;
    Near.Draw(C.Aa, C.Width, C.Style, C.FillMode, [&](TQxCanvas& Q) { C.Draw(Q, 1); });
    QvDrawWork() = {};
    const int64_t Grew = PeakGrowthMB([&] { Away.Draw(C.Aa, C.Width, C.Style, C.FillMode, [&](TQxCanvas& Q) { C.Draw(Q, C.Far); }); });
    EXPECT_LT(Grew, kMostMB) << C.Name;
    EXPECT_LE(QvDrawWork().SurfacePixels, kMostSurface) << C.Name;
    int32_t Drawn = 0, Worst = 0, Differ = 0;
    for (int32_t Y = 0; Y < N; ++Y)
      for (int32_t X = 0; X < N; ++X) {
        Drawn += Near.At(X, Y) != clWhite;
        Worst = std::max(Worst, Level(Near.At(X, Y), Away.At(X, Y)));
        Differ += Near.At(X, Y) != Away.At(X, Y);
      }
    EXPECT_GT(Drawn, 30) << C.Name;
    // The anti-aliased layer works in single precision and cuts far figures to a band round the bitmap:
    // their edges move by a fraction of a pixel.
    if (C.Aa) {
      EXPECT_LE(Worst, 24) << C.Name << " " << Differ;
    } else {
      EXPECT_EQ(Differ, 0) << C.Name;
    }
  }
}

// Figures of every other kind far larger than the bitmap, against what their geometry says of each pixel
// clear of their outlines: '#' pen, 'r' brush, '.' untouched, '?' too near an outline to tell.
TEST_F(FarFigures, FarFiguresCoverWhatTheirGeometrySays) {
  struct Case {
    const char* Name;
    bool Aa;
    int32_t Width;
    std::function<void(TQxCanvas&)> Draw;
    std::function<char(double X, double Y)> Expect;  // at the pixel's centre
  };
  const double Pi = std::acos(-1.0);
  const auto All = [](char C) { return [C](double, double) { return C; }; };
  // Rows above Top white, below it red, the outline on it.
  const auto Below = [](double Top) {
    return [Top](double, double Y) { return Y < Top - 2.5 ? '.' : Y > Top + 2.5 ? 'r' : '?'; };
  };
  const auto Gon = [](double Radius) {
    return [Radius](TQxCanvas& C) {
      std::vector<TPoint> P;
      for (int I = 0; I < 12; ++I)
        P.push_back(TPoint(Held(std::llround(32 + Radius * std::cos(I * 0.5236))), Held(std::llround(32 + Radius * std::sin(I * 0.5236)))));
      C.Polygon(P.data(), int32_t(P.size()) - 1);
    };
  };
  const auto Box = [](TQxCanvas& C) {
    TPoint P[] = {{-50000000, -50000000}, {50000000, -50000000}, {50000000, 50000000}, {-50000000, 50000000}};
    C.Polygon(P, 3);
  };
  // The triangle below the diagonal from one end of the 32-bit range to the other.
  const auto Diagonal = [](double X, double Y) { return Y - X > 2 ? 'r' : X - Y > 2 ? '.' : '?'; };
  const auto RangeTriangle = [](TQxCanvas& C) {
    TPoint P[] = {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MAX}};
    C.Polygon(P, 2);
  };
  // A pie round the bitmap's centre from 30 to 200 degrees, its straight edges crossing the bitmap.
  const double A0 = 30 * Pi / 180, A1 = 200 * Pi / 180;
  const auto PieSector = [=](double X, double Y) {
    const double DX = X - 31.5, DY = 31.5 - Y;
    if (std::hypot(DX, DY) < 4) return '?';
    for (double A : {A0, A1})
      if (std::fabs(DX * std::sin(A) - DY * std::cos(A)) < 2.5 && DX * std::cos(A) + DY * std::sin(A) > 0) return '?';
    double T = std::atan2(DY, DX);
    if (T < 0) T += 2 * Pi;
    return T > A0 && T < A1 ? 'r' : '.';
  };
  const int32_t R = 100000000;
  const Case Cases[] = {
      {"box at 5e7", false, 1, Box, All('r')},
      {"anti-aliased box at 5e7", true, 1, Box, All('r')},
      {"12-gon of radius 1e8", false, 1, Gon(1e8), All('r')},
      {"12-gon of radius 3e8", false, 3, Gon(3e8), All('r')},
      {"12-gon of radius 2.1e9", false, 1, Gon(2.1e9), All('r')},
      {"anti-aliased 12-gon of radius 3e8", true, 1, Gon(3e8), All('r')},
      {"triangle across the 32-bit range", false, 1, RangeTriangle, Diagonal},
      {"anti-aliased triangle across the 32-bit range", true, 1, RangeTriangle, Diagonal},
      {"region across the 32-bit range", false, 1,
       [](TQxCanvas& C) {
         TPoint P[] = {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MAX}};
         TRegion Rg = CreatePolygonRgn(P, 3, ALTERNATE);
         TBrush Red;
         Red.SetColor(clRed);
         FillRgn(C.GetHandle(), Rg, Red);
       },
       Diagonal},
      {"filled region of 4e9 x 4e9", false, 1, [](TQxCanvas& C) { FillRgn(C.GetHandle(), HugeRegion(), RedBrush()); },
       All('r')},
      {"inverted region of 4e9 x 4e9", false, 1, [](TQxCanvas& C) { InvertRgn(C.GetHandle(), HugeRegion()); }, All('#')},
      {"framed region of 4e9 x 4e9", false, 1, [](TQxCanvas& C) { FrameRgn(C.GetHandle(), HugeRegion(), RedBrush(), 1, 1); },
       All('.')},
      // The region's top left corner lies in the bitmap, the rest of it a million pixels on.
      {"framed region of 1e6 x 1e6", false, 1,
       [](TQxCanvas& C) {
         FrameRgn(C.GetHandle(), CreateRectRgn(10, 20, 1000000, 1000000), RedBrush(), 2, 3);
       },
       [](double X, double Y) { return X < 10 || Y < 20 ? '.' : X < 12 || Y < 23 ? 'r' : '.'; }},
      {"pattern across the 32-bit range", false, 1,
       [](TQxCanvas& C) {
         C.Canvas()->Brush()->SetColor(clRed);
         PatBlt(C.GetHandle(), -2000000000, -2000000000, INT32_MAX, INT32_MAX, PATCOPY);
       },
       All('r')},
      {"rectangle", false, 1, [](TQxCanvas& C) { C.Rectangle(-50000000, 10, 50000000, 50000000); }, Below(10)},
      {"anti-aliased rectangle", true, 1, [](TQxCanvas& C) { C.Rectangle(-50000000, 10, 50000000, 50000000); }, Below(10)},
      {"ellipse", false, 1, [=](TQxCanvas& C) { C.Ellipse(32 - R, 10, 32 + R, 10 + 2 * R); }, Below(10)},
      {"ellipse, wide pen", false, 5, [=](TQxCanvas& C) { C.Ellipse(32 - R, 10, 32 + R, 10 + 2 * R); }, Below(10)},
      {"anti-aliased ellipse", true, 1, [=](TQxCanvas& C) { C.Ellipse(32 - R, 10, 32 + R, 10 + 2 * R); }, Below(10)},
      {"round rectangle", false, 1, [=](TQxCanvas& C) { C.RoundRect(-R, 10, R, 2 * R, 1000000, 1000000); }, Below(10)},
      {"anti-aliased round rectangle", true, 1, [=](TQxCanvas& C) { C.RoundRect(-R, 10, R, 2 * R, 1000000, 1000000); }, Below(10)},
      {"arc", false, 1, [=](TQxCanvas& C) { C.Arc(32 - R, 10, 32 + R, 10 + 2 * R, 32 + R, 10 + R, 32 - R, 10 + R); },
       [](double, double Y) { return std::fabs(Y - 10) < 2.5 ? '?' : '.'; }},
      {"pie", false, 1,
       [=](TQxCanvas& C) {
         C.Canvas()->Pie(32 - R, 32 - R, 32 + R, 32 + R, 32 + int32_t(1000 * std::cos(A0)), 32 - int32_t(1000 * std::sin(A0)),
                         32 + int32_t(1000 * std::cos(A1)), 32 - int32_t(1000 * std::sin(A1)));
       },
       PieSector},
      {"pie, wide pen", false, 3,
       [=](TQxCanvas& C) {
         C.Canvas()->Pie(32 - R, 32 - R, 32 + R, 32 + R, 32 + int32_t(1000 * std::cos(A0)), 32 - int32_t(1000 * std::sin(A0)),
                         32 + int32_t(1000 * std::cos(A1)), 32 - int32_t(1000 * std::sin(A1)));
       },
       PieSector},
      // A circle of radius 1e8 whose centre lies 7.07e7 down and left: the chord from 0 to 90 degrees is the
      // diagonal x = y, the chord's side of it up and right.
      {"chord", false, 1,
       [](TQxCanvas& C) {
         const int32_t CX = 32 - 50000000, CY = 32 + 50000000, Rc = 100000000;
         C.Canvas()->Chord(CX - Rc, CY - Rc, CX + Rc, CY + Rc, CX + Rc, CY, CX, CY - Rc);
       },
       [](double X, double Y) { return X - Y > 3 ? 'r' : Y - X > 3 ? '.' : '?'; }},
      {"pie of the same circle", false, 1,
       [](TQxCanvas& C) {
         const int32_t CX = 32 - 50000000, CY = 32 + 50000000, Rc = 100000000;
         C.Canvas()->Pie(CX - Rc, CY - Rc, CX + Rc, CY + Rc, CX + Rc, CY, CX, CY - Rc);
       },
       All('r')},
  };
  for (const Case& C : Cases) {
    TPainting P;
    QvDrawWork() = {};
    const int64_t Grew = PeakGrowthMB([&] { P.Draw(C.Aa, C.Width, TPenStyle::psSolid, ALTERNATE, C.Draw); });
    EXPECT_LT(Grew, kMostMB) << C.Name;
    EXPECT_LE(QvDrawWork().SurfacePixels, kMostSurface) << C.Name;
    int32_t Wrong = 0, Checked = 0;
    std::string First;
    for (int32_t Y = 0; Y < N; ++Y)
      for (int32_t X = 0; X < N; ++X) {
        const char E = C.Expect(X, Y);
        if (E == '?') continue;
        ++Checked;
        const TColor Got = P.At(X, Y);
        const bool Ok = E == 'r' ? Got == clRed : E == '.' ? Got == clWhite : Got == clBlack;
        if (!Ok && Wrong++ == 0) First = std::to_string(X) + "," + std::to_string(Y);
      }
    EXPECT_GT(Checked, N * N / 3) << C.Name;
    EXPECT_EQ(Wrong, 0) << C.Name << ": first at " << First;
  }
}

// A curve whose control points lie hundreds of millions of pixels away and which crosses the bitmap as
// the parabola y = 32 + (x - 32)^2: its pen stays on the parabola and follows it all the way down.
TEST_F(FarFigures, FarBezierCurvesFollowTheirCurve) {
  const int32_t L = 10000, H = 100000000;
  // x = 32 + L (2t - 1), y = 32 + H (2t - 1)^2
  const TPoint P[] = {{32 - L, 32 + H}, {32 - L / 3, 32 - H / 3}, {32 + L / 3, 32 - H / 3}, {32 + L, 32 + H}};
  const auto Distance = [](double X, double Y) {
    double Best = 1e9;
    for (double U = 20; U <= 44; U += 0.01) Best = std::min(Best, std::hypot(X - U, Y - (32 + (U - 32) * (U - 32))));
    return Best;
  };
  for (int32_t Width : {1, 5}) {
    TPainting Pt;
    const int64_t Grew = PeakGrowthMB([&] {
      Pt.Draw(false, Width, TPenStyle::psSolid, ALTERNATE, [&](TQxCanvas& C) { C.Canvas()->PolyBezier(P, 4); });
    });
    EXPECT_LT(Grew, kMostMB) << Width;
    const double Reach = Width / 2.0 + 1.5;
    int32_t Stray = 0;
    for (int32_t Y = 0; Y < N; ++Y)
      for (int32_t X = 0; X < N; ++X)
        if (Pt.At(X, Y) == clBlack && Distance(X, Y) > Reach) ++Stray;
    EXPECT_EQ(Stray, 0) << Width;
    // Every row the curve crosses has its pen on both branches.
    for (int32_t Y = 33; Y < N; ++Y)
      for (double Side : {-1.0, 1.0}) {
        const double X = 32 + Side * std::sqrt(Y - 32.0);
        bool Found = false;
        for (int32_t Dx = -1; Dx <= 1; ++Dx) Found |= Pt.At(int32_t(std::lround(X)) + Dx, Y) == clBlack;
        EXPECT_TRUE(Found) << Width << ": row " << Y << " side " << Side;
      }
  }
}

// Polygons of a million edges and regions reaching the ends of the coordinate range: the scan works out
// each edge only on the rows it crosses, rows only near the bitmap (or within a region's reach), and
// a one-pixel pen keeps no more than the rows it shows; whatever the edges, the picture is what the
// geometry says.
TEST_F(FarFigures, ManyEdgesAndFarRegionsCostTheRowsTheyCross) {
  // A scribble of M nearly level strokes back and forth across the bitmap, a row further down each time
  // (and back to the top every 60 rows): every stroke crosses the whole bitmap in a row or two.
  const auto Scribble = [](int32_t M) {
    std::vector<TPoint> P;
    for (int32_t K = 0; K < M / 2; ++K) {
      P.push_back(TPoint(-16, K % 60));
      P.push_back(TPoint(80, K % 60 + 2));
    }
    return P;
  };
  // A polygon of M vertices on a circle of radius R round the bitmap's centre.
  const auto Circle = [](int32_t M, double R) {
    std::vector<TPoint> P;
    for (int32_t I = 0; I < M; ++I)
      P.push_back(TPoint(Held(std::llround(32 + R * std::cos(2 * M_PI * I / M))), Held(std::llround(32 + R * std::sin(2 * M_PI * I / M)))));
    return P;
  };
  const std::vector<TPoint> Many = Scribble(1000000), Round = Circle(500, 1.5e9);
  const TPoint Square[] = {{-2000000000, -2000000000}, {2000000000, -2000000000}, {2000000000, 2000000000}, {-2000000000, 2000000000}};
  const auto FillRegion = [](TQxCanvas& C, const TRegion& R) { FillRgn(C.GetHandle(), R, RedBrush()); };
  struct Case {
    const char* Name;
    int32_t Width;  // 0: no pen
    int FillMode;
    int64_t MostEdgeRows;
    int64_t MostMB;
    std::function<void(TQxCanvas&)> Draw;
    std::function<char(int32_t X, int32_t Y)> Expect;  // 'r' red, 'a' anything
  };
  const auto AllRed = [](int32_t, int32_t) { return 'r'; };
  const auto Any = [](int32_t, int32_t) { return 'a'; };
  const int64_t Reach = int64_t(2) << 20;  // the rows a region holds
  const int64_t ManyRows = 4 * int64_t(Many.size());
  const Case Cases[] = {
      {"1M-edge polygon, 1-pixel pen, alternate", 1, ALTERNATE, ManyRows, 64,
       [&](TQxCanvas& C) { C.Polygon(Many.data(), int32_t(Many.size()) - 1); }, Any},
      {"1M-edge polygon, 1-pixel pen, winding", 1, WINDING, ManyRows, 64,
       [&](TQxCanvas& C) { C.Polygon(Many.data(), int32_t(Many.size()) - 1); }, Any},
      {"1M-edge polygon, 3-pixel pen", 3, ALTERNATE, ManyRows, 64,
       [&](TQxCanvas& C) { C.Polygon(Many.data(), int32_t(Many.size()) - 1); }, Any},
      {"1M-edge polygon, no pen", 0, WINDING, ManyRows, 64,
       [&](TQxCanvas& C) { C.Polygon(Many.data(), int32_t(Many.size()) - 1); }, Any},
      {"1M-edge region", 0, ALTERNATE, ManyRows, 64,
       [&](TQxCanvas& C) { FillRegion(C, CreatePolygonRgn(Many.data(), int32_t(Many.size()), ALTERNATE)); }, Any},
      {"500-gon of radius 1.5e9, 1-pixel pen", 1, ALTERNATE, 4 * N + 500, kMostMB,
       [&](TQxCanvas& C) { C.Polygon(Round.data(), int32_t(Round.size()) - 1); }, AllRed},
      {"region of a 500-gon of radius 1.5e9, alternate", 0, ALTERNATE, 2 * Reach + 500, 48,
       [&](TQxCanvas& C) { FillRegion(C, CreatePolygonRgn(Round.data(), int32_t(Round.size()), ALTERNATE)); }, AllRed},
      {"region of a 500-gon of radius 1.5e9, winding", 0, WINDING, 2 * Reach + 500, 48,
       [&](TQxCanvas& C) { FillRegion(C, CreatePolygonRgn(Round.data(), int32_t(Round.size()), WINDING)); }, AllRed},
      {"region of two far polygons", 0, WINDING, 6 * Reach + 1000, 48,
       [&](TQxCanvas& C) {
         std::vector<TPoint> P(Round);
         P.insert(P.end(), std::begin(Square), std::end(Square));
         const int Counts[] = {int(Round.size()), 4};
         FillRegion(C, CreatePolyPolygonRgn(P.data(), Counts, 2, ALTERNATE));
       },
       [](int32_t, int32_t) { return 'w'; }},
      {"square region of 4e9 as a polygon", 0, ALTERNATE, 2 * Reach, 48,
       [&](TQxCanvas& C) { FillRegion(C, CreatePolygonRgn(Square, 4, ALTERNATE)); }, AllRed},
      {"elliptic region of 4e9", 0, ALTERNATE, 0, 48,
       [&](TQxCanvas& C) { FillRegion(C, CreateEllipticRgn(-2000000000, -2000000000, 2000000000, 2000000000)); }, AllRed},
      {"round-rectangle region of 4e9", 0, ALTERNATE, 0, 48,
       [&](TQxCanvas& C) { FillRegion(C, CreateRoundRectRgn(-2000000000, -2000000000, 2000000000, 2000000000, 100, 100)); },
       AllRed},
  };
  for (const Case& C : Cases) {
    TPainting P;
    QvDrawWork() = {};
    const int64_t Grew = PeakGrowthMB([&] {
      P.Draw(false, std::max(1, C.Width), C.Width ? TPenStyle::psSolid : TPenStyle::psClear, C.FillMode, C.Draw);
    });
    EXPECT_LT(Grew, C.MostMB) << C.Name;
    EXPECT_LE(QvDrawWork().PolygonEdgeRows, C.MostEdgeRows) << C.Name;
    int32_t Wrong = 0;
    for (int32_t Y = 0; Y < N; ++Y)
      for (int32_t X = 0; X < N; ++X) {
        const char E = C.Expect(X, Y);
        Wrong += (E == 'r' && P.At(X, Y) != clRed) || (E == 'w' && P.At(X, Y) != clWhite);
      }
    EXPECT_EQ(Wrong, 0) << C.Name;
  }
}

// Copies and stretches whose boxes reach the ends of the 32-bit range, on every road that stretches:
// a 4 x 4 source of distinct colours spread over 2^31 or 2^32 pixels puts one source pixel over the whole
// bitmap, the one whose share of the box the bitmap lies in, mirrored where an extent is negative.
TEST_F(FarFigures, StretchesAcrossTheWholeRangeDrawWhatTheirBoxesSay) {
  TBitmap Src(4, 4, TPixelFormat::pf24bit);
  const auto ColourAt = [](int32_t X, int32_t Y) { return TColor(RGB(40 + 50 * X, 40 + 50 * Y, 7)); };
  for (int32_t Y = 0; Y < 4; ++Y)
    for (int32_t X = 0; X < 4; ++X) Src.Canvas()->SetPixels(X, Y, ColourAt(X, Y));
  TBitmap Mask(4, 4, TPixelFormat::pf24bit);  // black: draw the source everywhere
  Mask.Canvas()->Brush()->SetColor(clBlack);
  Mask.Canvas()->FillRect(TRect(0, 0, 4, 4));
  constexpr int32_t Lo = INT32_MIN, Hi = INT32_MAX;
  const TRect Whole(Lo, Lo, Hi, Hi);
  struct Case {
    const char* Name;
    std::function<void(TBitmap& D)> Draw;
    int32_t SX, SY;  // the source pixel expected over the bitmap; -1: the bitmap left white, -2: red
  };
  const Case Cases[] = {
      // The bitmap lies just past the middle of the box from INT_MIN to INT_MAX: the third column and row.
      {"StretchDraw over the whole range", [&](TBitmap& D) { D.Canvas()->StretchDraw(Whole, &Src); }, 2, 2},
      {"StretchDraw of a transparent bitmap", [&](TBitmap& D) {
         TBitmap T;
         T.Assign(Src);
         T.SetTransparentColor(ColourAt(0, 0));
         T.SetTransparent(true);
         D.Canvas()->StretchDraw(Whole, &T);
       }, 2, 2},
      {"BrushCopy over the whole range", [&](TBitmap& D) { D.Canvas()->BrushCopy(Whole, &Src, TRect(0, 0, 4, 4), clBlack); }, 2, 2},
      // Its masked colour takes the brush.
      {"BrushCopy over the whole range, masked", [&](TBitmap& D) {
         D.Canvas()->Brush()->SetColor(clRed);
         D.Canvas()->BrushCopy(Whole, &Src, TRect(0, 0, 4, 4), ColourAt(2, 2));
       }, -2, -2},
      // The source box's corner is 2^31 pixels before the source: white.
      {"BrushCopy from a source box of 2^32", [&](TBitmap& D) { D.Canvas()->BrushCopy(TRect(0, 0, N, N), &Src, Whole, clRed); }, -1, -1},
      {"CopyRect over the whole range", [&](TBitmap& D) { D.Canvas()->CopyRect(Whole, Src.Canvas(), TRect(0, 0, 4, 4)); }, 2, 2},
      // A box from INT_MAX back by INT_MIN runs from -1 on, mirrored: the bitmap at its start takes the last pixel.
      {"StretchBlt mirrored by INT_MIN", [&](TBitmap& D) { StretchBlt(D.Canvas(), Hi, Hi, Lo, Lo, Src.Canvas(), 0, 0, 4, 4, SRCCOPY); }, 3, 3},
      {"StretchBlt, source mirrored", [&](TBitmap& D) { StretchBlt(D.Canvas(), -1, -1, Hi, Hi, Src.Canvas(), 4, 4, -4, -4, SRCCOPY); }, 3, 3},
      {"StretchBlt mirrored both ways", [&](TBitmap& D) { StretchBlt(D.Canvas(), Hi, Hi, Lo, Lo, Src.Canvas(), 4, 4, -4, -4, SRCCOPY); }, 0, 0},
      // AND with the white bitmap leaves the source.
      {"StretchBlt with a raster operation", [&](TBitmap& D) { StretchBlt(D.Canvas(), Hi, Hi, Lo, Lo, Src.Canvas(), 0, 0, 4, 4, SRCAND); }, 3, 3},
      // Source boxes that leave the coordinate range hold no pixel of the source.
      {"StretchBlt from a source box past INT_MIN", [&](TBitmap& D) { StretchBlt(D.Canvas(), 0, 0, 64, 64, Src.Canvas(), Lo, Lo, Lo, Lo, SRCCOPY); }, -1, -1},
      {"BitBlt from a source at INT_MAX", [&](TBitmap& D) { BitBlt(D.Canvas(), -2, -2, Hi, Hi, Src.Canvas(), Hi - 1, Hi - 1, SRCCOPY); }, -1, -1},
      {"PatBlt mirrored by INT_MIN", [&](TBitmap& D) {
         D.Canvas()->Brush()->SetColor(clRed);
         PatBlt(D.Canvas(), Hi, Hi, Lo, Lo, PATCOPY);
       }, -2, -2},
      {"TransparentStretchBlt, mask at INT_MAX", [&](TBitmap& D) {
         TransparentStretchBlt(D.Canvas(), 0, 0, 64, 64, Src.Canvas(), 0, 0, 4, 4, Mask.Canvas(), Hi, Hi);
       }, -1, -1},
      {"TransparentStretchBlt over 2^31", [&](TBitmap& D) {
         TransparentStretchBlt(D.Canvas(), -1, -1, Hi, Hi, Src.Canvas(), 0, 0, 4, 4, Mask.Canvas(), 0, 0);
       }, 0, 0},
  };
  for (const Case& C : Cases) {
    TBitmap D(N, N, TPixelFormat::pf24bit);
    C.Draw(D);
    const TColor Want = C.SX == -1 ? clWhite : C.SX == -2 ? clRed : ColourAt(C.SX, C.SY);
    int32_t Wrong = 0;
    for (int32_t Y = 0; Y < N; ++Y)
      for (int32_t X = 0; X < N; ++X) Wrong += TColor(D.GetPixel(X, Y)) != Want;
    EXPECT_EQ(Wrong, 0) << C.Name << ": " << std::hex << D.GetPixel(0, 0) << " " << D.GetPixel(N - 1, N - 1);
  }
}

// A masked copy reads its source as it stood before the copy began, through the source canvas's origin:
// within one bitmap, boxes overlapping either way, it draws what a copy from a separate twin draws; from a
// canvas whose window origin is moved, what a plain copy from that canvas into a bitmap of its own shows.
namespace {
// A 24-bit square whose every pixel has its own colour.
constexpr int32_t kPatternSide = 12;
void Pattern(TBitmap& B) {
  B.SetPixelFormat(TPixelFormat::pf24bit);
  B.SetSize(kPatternSide, kPatternSide);
  for (int32_t Y = 0; Y < kPatternSide; ++Y)
    for (int32_t X = 0; X < kPatternSide; ++X)
      B.Canvas()->SetPixels(X, Y, TColor(RGB(X * 20, Y * 20, (X * 7 + Y * 13) & 0xFF)));
}
}  // namespace

TEST_F(FarFigures, BrushCopyReadsItsSourceAsItStood) {
  constexpr int32_t N = kPatternSide;
  struct Case {
    const char* Name;
    TRect Dest, From;
  };
  const Case Cases[] = {
      {"one bitmap, one pixel right", TRect(1, 0, 9, 3), TRect(0, 0, 8, 3)},
      {"one bitmap, one pixel left", TRect(0, 2, 8, 5), TRect(1, 2, 9, 5)},
      {"one bitmap, down and stretched", TRect(2, 3, 12, 12), TRect(0, 0, 6, 6)},
      {"one bitmap, up and shrunk", TRect(0, 0, 4, 4), TRect(2, 2, 10, 10)},
  };
  for (const Case& C : Cases) {
    TBitmap B, Twin, Want;
    Pattern(B), Pattern(Twin), Pattern(Want);
    B.Canvas()->BrushCopy(C.Dest, &B, C.From, clFuchsia);
    Want.Canvas()->BrushCopy(C.Dest, &Twin, C.From, clFuchsia);
    int Wrong = 0;
    for (int32_t Y = 0; Y < N; ++Y)
      for (int32_t X = 0; X < N; ++X) Wrong += B.GetPixel(X, Y) != Want.GetPixel(X, Y);
    EXPECT_EQ(Wrong, 0) << C.Name;
  }
  TBitmap Src, Part, Got, Want;
  Pattern(Src), Pattern(Got), Pattern(Want);
  SetWindowOrgEx(Src.Canvas(), -3, 2, nullptr);
  Part.SetPixelFormat(TPixelFormat::pf24bit);
  Part.SetSize(5, 5);
  BitBlt(Part.Canvas(), 0, 0, 5, 5, Src.Canvas(), 1, 1, SRCCOPY);
  Got.Canvas()->BrushCopy(TRect(4, 4, 9, 9), &Src, TRect(1, 1, 6, 6), clFuchsia);
  Want.Canvas()->BrushCopy(TRect(4, 4, 9, 9), &Part, TRect(0, 0, 5, 5), clFuchsia);
  int Wrong = 0;
  for (int32_t Y = 0; Y < N; ++Y)
    for (int32_t X = 0; X < N; ++X) Wrong += Got.GetPixel(X, Y) != Want.GetPixel(X, Y);
  EXPECT_EQ(Wrong, 0) << "through the source's window origin";
}

// Copies that skip pixels read their source as it stood before the copy began, within one bitmap too, and
// a stretched copy whose box reaches past its source leaves the destination where no source pixel is.
TEST_F(FarFigures, MaskedAndStretchedCopiesLeaveWhatHasNoSource) {
  constexpr int32_t N = kPatternSide;
  TBitmap Mask;
  Mask.SetPixelFormat(TPixelFormat::pf24bit);
  Mask.SetSize(N, N);
  for (int32_t Y = 0; Y < N; ++Y)
    for (int32_t X = 0; X < N; ++X) Mask.Canvas()->SetPixels(X, Y, (X + Y) % 3 ? clBlack : clWhite);
  struct Case {
    const char* Name;
    int32_t X, Y, W, H, XS, YS, WS, HS;
  };
  const Case Cases[] = {
      {"one pixel right", 1, 0, 8, 3, 0, 0, 8, 3},
      {"one pixel down", 0, 1, 6, 8, 0, 0, 6, 8},
      {"down and stretched", 2, 3, 10, 9, 0, 0, 6, 6},
      {"up and shrunk", 0, 0, 4, 4, 2, 2, 8, 8},
      {"in place, doubled", 0, 0, 12, 12, 0, 0, 6, 6},
      {"up and enlarged", 0, 0, 12, 12, 0, 2, 12, 6},
  };
  // The transparent colour is the pattern's pixel (3, 1): some pixels are skipped.
  const COLORREF Key = RGB(60, 20, (3 * 7 + 13) & 0xFF);
  const char* Roads[] = {"colour key", "mask", "mask drawn on", "stretch", "stretch, inverting", "mirrored stretch"};
  // Each format holds the values kept for the copy at its own width.
  const TPixelFormat Formats[] = {TPixelFormat::pf24bit, TPixelFormat::pf1bit, TPixelFormat::pf4bit, TPixelFormat::pf8bit,
                                  TPixelFormat::pf16bit, TPixelFormat::pf32bit};
  for (const TPixelFormat Format : Formats)
    for (const Case& C : Cases)
      for (int Road = 0; Road < 6; ++Road) {
        TBitmap B, Twin, Want, MaskTwin;
        Pattern(B), Pattern(Twin), Pattern(Want), Pattern(MaskTwin);
        for (TBitmap* T : {&B, &Twin, &Want, &MaskTwin}) T->SetPixelFormat(Format);
        switch (Road) {
          case 0:
            TransparentBlt(B.Canvas(), C.X, C.Y, C.W, C.H, B.Canvas(), C.XS, C.YS, C.WS, C.HS, Key);
            TransparentBlt(Want.Canvas(), C.X, C.Y, C.W, C.H, Twin.Canvas(), C.XS, C.YS, C.WS, C.HS, Key);
            break;
          case 1:
            TransparentStretchBlt(B.Canvas(), C.X, C.Y, C.W, C.H, B.Canvas(), C.XS, C.YS, C.WS, C.HS, Mask.Canvas(), 0, 0);
            TransparentStretchBlt(Want.Canvas(), C.X, C.Y, C.W, C.H, Twin.Canvas(), C.XS, C.YS, C.WS, C.HS, Mask.Canvas(), 0, 0);
            break;
          case 2:  // the mask is the black-and-white bitmap drawn on, the pattern the source
            for (TBitmap* T : {&B, &Want, &MaskTwin}) BitBlt(T->Canvas(), 0, 0, N, N, Mask.Canvas(), 0, 0, SRCCOPY);
            TransparentStretchBlt(B.Canvas(), C.X, C.Y, C.W, C.H, Twin.Canvas(), C.XS, C.YS, C.WS, C.HS, B.Canvas(), 1, 0);
            TransparentStretchBlt(Want.Canvas(), C.X, C.Y, C.W, C.H, Twin.Canvas(), C.XS, C.YS, C.WS, C.HS, MaskTwin.Canvas(), 1, 0);
            break;
          case 3:
            StretchBlt(B.Canvas(), C.X, C.Y, C.W, C.H, B.Canvas(), C.XS, C.YS, C.WS, C.HS, SRCCOPY);
            StretchBlt(Want.Canvas(), C.X, C.Y, C.W, C.H, Twin.Canvas(), C.XS, C.YS, C.WS, C.HS, SRCCOPY);
            break;
          case 4:
            StretchBlt(B.Canvas(), C.X, C.Y, C.W, C.H, B.Canvas(), C.XS, C.YS, C.WS, C.HS, SRCINVERT);
            StretchBlt(Want.Canvas(), C.X, C.Y, C.W, C.H, Twin.Canvas(), C.XS, C.YS, C.WS, C.HS, SRCINVERT);
            break;
          default:
            StretchBlt(B.Canvas(), C.X, C.Y + C.H, C.W, -C.H, B.Canvas(), C.XS, C.YS, C.WS, C.HS, SRCCOPY);
            StretchBlt(Want.Canvas(), C.X, C.Y + C.H, C.W, -C.H, Twin.Canvas(), C.XS, C.YS, C.WS, C.HS, SRCCOPY);
            break;
        }
        int Wrong = 0;
        for (int32_t Y = 0; Y < N; ++Y)
          for (int32_t X = 0; X < N; ++X) Wrong += B.GetPixel(X, Y) != Want.GetPixel(X, Y);
        EXPECT_EQ(Wrong, 0) << C.Name << " (" << Roads[Road] << ") format " << int(Format);
      }

  // A stretch doubling the rows whose source box runs 3 columns past the source's right edge: the rows that
  // repeat the row above copy it only where a source pixel is; each destination column past it keeps its
  // own colour, row by row.
  for (const bool Mirrored : {false, true}) {
    TBitmap Src, D;
    Pattern(Src);
    D.SetPixelFormat(TPixelFormat::pf24bit);
    D.SetSize(N, N);
    for (int32_t Y = 0; Y < N; ++Y)
      for (int32_t X = 0; X < N; ++X) D.Canvas()->SetPixels(X, Y, TColor(RGB(255, Y * 20, 255 - X)));
    if (Mirrored)
      StretchBlt(D.Canvas(), 11, 0, -11, 10, Src.Canvas(), 4, 2, 11, 5, SRCCOPY);
    else
      StretchBlt(D.Canvas(), 0, 0, 11, 10, Src.Canvas(), 4, 2, 11, 5, SRCCOPY);
    for (int32_t Y = 0; Y < 10; ++Y)
      for (int32_t X = 0; X < 11; ++X) {
        const int32_t K = Mirrored ? 10 - X : X;  // step along the source box
        const COLORREF Got = D.GetPixel(X, Y);
        if (4 + K < N)
          EXPECT_EQ(Got, Src.GetPixel(4 + K, 2 + Y / 2)) << X << "," << Y << (Mirrored ? " mirrored" : "");
        else
          EXPECT_EQ(Got, COLORREF(RGB(255, Y * 20, 255 - X))) << X << "," << Y << (Mirrored ? " mirrored" : "");
      }
  }
  // The same doubling under a clip that starts on the second row of a pair: the row above the clip is not
  // drawn, so the first row inside is drawn from its source, not copied from above.
  for (const int32_t Size : {N, 640}) {
    TBitmap Src, D;
    Src.SetPixelFormat(TPixelFormat::pf24bit);
    Src.SetSize(Size, Size);
    for (int32_t Y = 0; Y < Size; ++Y)
      for (int32_t X = 0; X < Size; X += Size / N) Src.Canvas()->SetPixels(X, Y, TColor(RGB(X & 0xFF, Y & 0xFF, 7)));
    D.SetPixelFormat(TPixelFormat::pf24bit);
    D.SetSize(Size, Size);
    IntersectClipRect(D.Canvas(), 0, 3, Size, Size);
    StretchBlt(D.Canvas(), 0, 0, Size - 1, Size, Src.Canvas(), 0, 0, Size - 1, Size / 2, SRCCOPY);
    int Wrong = 0;
    for (int32_t Y = 0; Y < Size; ++Y)
      for (int32_t X = 0; X < Size - 1; X += Size / N)
        Wrong += D.GetPixel(X, Y) != (Y < 3 ? 0xFFFFFFu : Src.GetPixel(X, Y / 2));
    EXPECT_EQ(Wrong, 0) << "clip from row 3, " << Size << " px";
  }
}

// A window origin at the far end of the coordinate range (a view scrolled there) maps logical positions
// near it onto the bitmap like any other origin: every road draws what an origin of 0 draws nearer by.
TEST_F(FarFigures, AWindowOriginAtTheEndOfTheRangeDrawsWhereItMaps) {
  constexpr int32_t S = 40;
  // Device position D is logical D - 3 + INT32_MIN with the viewport at (3, 2): device columns from 3 and
  // rows from 2 have a logical position.
  auto L = [](int32_t D, int32_t V) { return static_cast<int32_t>(int64_t(D) - V + INT32_MIN); };
  TBitmap Source(S, S, TPixelFormat::pf24bit);
  for (int32_t Y = 0; Y < S; ++Y)
    for (int32_t X = 0; X < S; ++X) Source.Canvas()->SetPixels(X, Y, TColor(RGB(X * 6, Y * 6, 90)));
  struct Case {
    const char* Name;
    std::function<void(TCanvas*, std::function<int32_t(int32_t)>, std::function<int32_t(int32_t)>)> Draw;
  };
  const Case Cases[] = {
      {"rectangle", [](TCanvas* C, auto X, auto Y) { C->Rectangle(X(5), Y(6), X(30), Y(20)); }},
      {"hatched fill", [](TCanvas* C, auto X, auto Y) {
         C->Brush()->SetStyle(TBrushStyle::bsDiagCross);
         C->FillRect(TRect(X(4), Y(4), X(36), Y(36)));
       }},
      {"pattern fill", [](TCanvas* C, auto X, auto Y) {
         TBitmap Pat(3, 3, TPixelFormat::pf24bit);
         for (int32_t I = 0; I < 9; ++I) Pat.Canvas()->SetPixels(I % 3, I / 3, TColor(RGB(I * 25, 200 - I * 20, 9)));
         C->Brush()->SetBitmap(&Pat);
         C->FillRect(TRect(X(4), Y(4), X(36), Y(36)));
         C->Brush()->SetBitmap(nullptr);
       }},
      {"polygon", [](TCanvas* C, auto X, auto Y) {
         const TPoint P[] = {{X(5), Y(5)}, {X(35), Y(12)}, {X(12), Y(33)}};
         C->Polygon(P, 3);
       }},
      {"line", [](TCanvas* C, auto X, auto Y) {
         C->MoveTo(X(3), Y(37));
         C->LineTo(X(37), Y(3));
       }},
      {"ellipse", [](TCanvas* C, auto X, auto Y) { C->Ellipse(X(6), Y(8), X(34), Y(30)); }},
      {"pixel", [](TCanvas* C, auto X, auto Y) { C->SetPixels(X(9), Y(9), clBlue); }},
      {"text", [](TCanvas* C, auto X, auto Y) { C->TextOut(X(4), Y(10), "Far"); }},
      {"anti-aliased polygon", [](TCanvas* C, auto X, auto Y) {
         TQxCanvas Q(C, true, true);
         Q.Brush()->SetColor(clRed);
         const TPoint P[] = {{X(5), Y(5)}, {X(35), Y(12)}, {X(12), Y(33)}};
         Q.Polygon(P, 2);
       }},
      // The anti-aliased layer takes positions as doubles: a float would move these by hundreds of pixels.
      {"anti-aliased line", [](TCanvas* C, auto X, auto Y) {
         C->Pen()->SetWidth(2);
         TQxCanvas Q(C, true, true);
         Q.MoveTo(X(3), Y(30));
         Q.LineTo(X(37), Y(7));
       }},
      {"anti-aliased rectangle", [](TCanvas* C, auto X, auto Y) {
         TQxCanvas Q(C, true, true);
         Q.Brush()->SetColor(clRed);
         Q.Rectangle(X(5), Y(6), X(30), Y(20));
       }},
      {"anti-aliased box", [](TCanvas* C, auto X, auto Y) {
         TQxCanvas Q(C, true, true);
         Q.Brush()->SetColor(clRed);
         Q.FillRect(TRect(X(7), Y(9), X(33), Y(25)));
       }},
      {"anti-aliased ellipse", [](TCanvas* C, auto X, auto Y) {
         TQxCanvas Q(C, true, true);
         Q.Brush()->SetColor(clRed);
         Q.Ellipse(X(6), Y(8), X(34), Y(30));
       }},
      {"anti-aliased round rectangle", [](TCanvas* C, auto X, auto Y) {
         TQxCanvas Q(C, true, true);
         Q.Brush()->SetColor(clRed);
         Q.RoundRect(X(5), Y(6), X(35), Y(31), 12, 9);
       }},
      {"anti-aliased arc", [](TCanvas* C, auto X, auto Y) {
         TQxCanvas Q(C, true, true);
         Q.Arc(X(6), Y(8), X(34), Y(30), X(34), Y(8), X(6), Y(30));
       }},
      {"copy into", [&](TCanvas* C, auto X, auto Y) { BitBlt(C, X(3), Y(5), 20, 18, Source.Canvas(), 2, 1, SRCCOPY); }},
      {"stretch into", [&](TCanvas* C, auto X, auto Y) {
         StretchBlt(C, X(3), Y(5), 30, 24, Source.Canvas(), 2, 1, 15, 12, SRCCOPY);
       }},
      {"colour-keyed copy into", [&](TCanvas* C, auto X, auto Y) {
         TransparentBlt(C, X(3), Y(5), 30, 24, Source.Canvas(), 2, 1, 15, 12, RGB(12, 6, 90));
       }},
  };
  for (const Case& C : Cases) {
    TBitmap Far(S, S, TPixelFormat::pf24bit), Near(S, S, TPixelFormat::pf24bit);
    SetWindowOrgEx(Far.Canvas(), INT32_MIN, INT32_MIN, nullptr);
    SetViewportOrgEx(Far.Canvas(), 3, 2, nullptr);
    SetBrushOrgEx(Far.Canvas(), INT32_MIN, INT32_MIN, nullptr);
    for (TBitmap* B : {&Far, &Near}) B->Canvas()->Brush()->SetColor(clRed);
    C.Draw(Far.Canvas(), [&](int32_t D) { return L(D, 3); }, [&](int32_t D) { return L(D, 2); });
    // INT32_MIN is -8 modulo 24: the hatch's 8 and the pattern's 3 fall in the same phase.
    SetBrushOrgEx(Near.Canvas(), -8, -8, nullptr);
    C.Draw(Near.Canvas(), [](int32_t D) { return D; }, [](int32_t D) { return D; });
    int Wrong = 0, Drawn = 0;
    for (int32_t Y = 0; Y < S; ++Y)
      for (int32_t X = 0; X < S; ++X) {
        Wrong += Far.GetPixel(X, Y) != Near.GetPixel(X, Y);
        Drawn += Near.GetPixel(X, Y) != 0xFFFFFFu;
      }
    EXPECT_GT(Drawn, 0) << C.Name;
    EXPECT_EQ(Wrong, 0) << C.Name;
  }
}

// With a viewport and a window origin at opposite ends of the range, no logical position maps onto the
// bitmap: figures over the whole logical range draw nothing, and the clip box is told in logical units.
TEST_F(FarFigures, OriginsAtOppositeEndsOfTheRangeDrawNothingAndTellTheClipBox) {
  constexpr int32_t S = 40;
  struct Case {
    const char* Name;
    std::function<void(TCanvas*)> Draw;
  };
  const TRect All(0, 0, INT32_MAX, INT32_MAX);
  const Case Cases[] = {
      {"fill", [&](TCanvas* C) { C->FillRect(All); }},
      {"edge with its middle", [&](TCanvas* C) {
         TRect R = All;
         DrawEdge(C, R, EDGE_RAISED, BF_RECT | BF_MIDDLE);
       }},
      {"opaque text box", [&](TCanvas* C) { ExtTextOut(C, 0, 0, ETO_OPAQUE, &All, "x"); }},
      {"focus rectangle", [&](TCanvas* C) { DrawFocusRect(C, All); }},
      {"gradient", [&](TCanvas* C) {
         TRIVERTEX V[2] = {{0, 0, 0xFF00, 0, 0, 0}, {INT32_MAX, INT32_MAX, 0, 0xFF00, 0, 0}};
         GRADIENT_RECT G{0, 1};
         GradientFill(C, V, 2, &G, 1, GRADIENT_FILL_RECT_H);
       }},
  };
  for (const Case& C : Cases) {
    TBitmap B(S, S, TPixelFormat::pf24bit);
    SetViewportOrgEx(B.Canvas(), 0, INT32_MIN, nullptr);
    SetWindowOrgEx(B.Canvas(), 0, INT32_MAX, nullptr);
    B.Canvas()->Brush()->SetColor(clRed);
    C.Draw(B.Canvas());
    int Drawn = 0;
    for (int32_t Y = 0; Y < S; ++Y)
      for (int32_t X = 0; X < S; ++X) Drawn += B.GetPixel(X, Y) != 0xFFFFFFu;
    EXPECT_EQ(Drawn, 0) << C.Name;
  }
  // The clip box of a bitmap whose window origin is INT32_MIN, and a clip set in logical units there.
  TBitmap B(S, S, TPixelFormat::pf24bit);
  SetWindowOrgEx(B.Canvas(), INT32_MIN, INT32_MIN, nullptr);
  SetViewportOrgEx(B.Canvas(), -3, -2, nullptr);
  TRect Box;
  GetClipBox(B.Canvas(), &Box);
  EXPECT_EQ(Box, TRect(INT32_MIN + 3, INT32_MIN + 2, INT32_MIN + 3 + S, INT32_MIN + 2 + S));
  IntersectClipRect(B.Canvas(), INT32_MIN + 13, INT32_MIN + 12, INT32_MIN + 23, INT32_MAX);
  ExcludeClipRect(B.Canvas(), INT32_MIN + 13, INT32_MIN + 12, INT32_MIN + 15, INT32_MIN + 14);
  B.Canvas()->Brush()->SetColor(clRed);
  B.Canvas()->FillRect(TRect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX));
  int Wrong = 0;
  for (int32_t Y = 0; Y < S; ++Y)
    for (int32_t X = 0; X < S; ++X) {
      const bool In = X >= 10 && X < 20 && Y >= 10 && !(X < 12 && Y < 12);
      Wrong += (B.GetPixel(X, Y) != 0xFFFFFFu) != In;
    }
  EXPECT_EQ(Wrong, 0) << "clip set in logical units";
}

// A slanted edge to a vertex whose device position lies past the 32-bit range (a window or viewport origin
// far along it, and a vertex at the other end) keeps its line where it crosses the bitmap, on every road
// that takes vertices: it draws exactly what the same figure draws with that vertex replaced by a point of
// the same line a million pixels out, well inside the range. The edges run along lattice directions with an
// odd major step, so that the line's pixels are the same whichever of its points it is drawn between.
namespace {
struct TWide {
  int64_t X, Y;
};
TWide Along(TWide P, TWide D, int64_t K) { return {P.X + K * D.X, P.Y + K * D.Y}; }
}  // namespace

TEST_F(FarFigures, EdgesToVerticesPastTheRangeKeepTheirLine) {
  struct Origin {
    const char* Name;
    TPoint Window, Viewport;
    int Sign;  // the side the far vertices lie on
  };
  const Origin Origins[] = {
      {"window origin at the low end", {INT32_MIN + 1000, INT32_MIN + 2000}, {0, 0}, 1},
      {"viewport origin at the low end", {0, 0}, {INT32_MIN + 100, INT32_MIN + 100}, -1},
      {"viewport origin at 2^30, vertices at the high end", {0, 0}, {1 << 30, 1 << 30}, 1},
  };
  // Logical points of one figure: V0 in the bitmap, F and G far out along their edges from it (past the
  // range, or the near stand-ins), W and X a million pixels out; a pie's box, its far ray point and its
  // other one.
  struct TFig {
    TPoint V0, F, G, W, X, Box1, Box2, Ray, Ray2;
  };
  struct Case {
    const char* Name;
    bool Aa;
    int32_t Width;
    TPenStyle Style;
    int FillMode;
    std::function<void(TQxCanvas&, const TFig&)> Draw;
  };
  // Two triangles from V0 that overlap, turning the same way: the fill modes differ where they do.
  const auto Polygon = [](TQxCanvas& C, const TFig& P) {
    const TPoint Pts[] = {P.V0, P.F, P.W, P.V0, P.G, P.X};
    C.Polygon(Pts, 5);
  };
  const auto Triangle = [](TQxCanvas& C, const TFig& P) {
    const TPoint Pts[] = {P.V0, P.F, P.W};
    C.Polygon(Pts, 2);
  };
  const auto Polyline = [](TQxCanvas& C, const TFig& P) {
    const TPoint Pts[] = {P.V0, P.F, P.W};
    C.Polyline(Pts, 2);
  };
  const auto LineOut = [](TQxCanvas& C, const TFig& P) {
    C.MoveTo(P.V0.X, P.V0.Y);
    C.LineTo(P.F.X, P.F.Y);
  };
  const auto LineIn = [](TQxCanvas& C, const TFig& P) {
    C.MoveTo(P.F.X, P.F.Y);
    C.LineTo(P.V0.X, P.V0.Y);
  };
  const Case Cases[] = {
      {"line out", false, 1, TPenStyle::psSolid, ALTERNATE, LineOut},
      {"line in", false, 1, TPenStyle::psSolid, ALTERNATE, LineIn},
      {"line out, dashed", false, 1, TPenStyle::psDash, ALTERNATE, LineOut},
      {"line out, wide pen", false, 5, TPenStyle::psSolid, ALTERNATE, LineOut},
      {"polyline", false, 1, TPenStyle::psSolid, ALTERNATE, Polyline},
      {"polyline, wide pen", false, 4, TPenStyle::psSolid, ALTERNATE, Polyline},
      {"polygon, alternate", false, 1, TPenStyle::psSolid, ALTERNATE, Polygon},
      {"polygon, winding", false, 1, TPenStyle::psSolid, WINDING, Polygon},
      {"polygon, no pen", false, 1, TPenStyle::psClear, WINDING, Polygon},
      {"polygon, wide pen", false, 3, TPenStyle::psSolid, ALTERNATE, Triangle},
      {"two-point polygon", false, 1, TPenStyle::psSolid, ALTERNATE,
       [](TQxCanvas& C, const TFig& P) { C.DrawLine(P.F.X, P.F.Y, P.V0.X, P.V0.Y); }},
      // A curve whose control points all lie on a line through V0 is that line: along the diagonal, and
      // along the shallower edge to F, whose slope a vertex held to the range would change.
      {"Bezier curve along a line", false, 1, TPenStyle::psSolid, ALTERNATE,
       [](TQxCanvas& C, const TFig& P) {
         const TPoint Pts[] = {P.V0, {P.V0.X + (P.G.X > P.V0.X ? 1 : -1), P.V0.Y + (P.G.Y > P.V0.Y ? 1 : -1)}, P.G, P.G};
         C.Canvas()->PolyBezier(Pts, 4);
       }},
      {"Bezier curve along a shallow line", false, 1, TPenStyle::psSolid, ALTERNATE,
       [](TQxCanvas& C, const TFig& P) {
         const TPoint Pts[] = {P.V0, {P.V0.X + (P.F.X > P.V0.X ? 3 : -3), P.V0.Y + (P.F.Y > P.V0.Y ? 1 : -1)}, P.F, P.F};
         C.Canvas()->PolyBezier(Pts, 4);
       }},
      {"pie", false, 1, TPenStyle::psSolid, ALTERNATE,
       [](TQxCanvas& C, const TFig& P) {
         C.Canvas()->Pie(P.Box1.X, P.Box1.Y, P.Box2.X, P.Box2.Y, P.Ray.X, P.Ray.Y, P.Ray2.X, P.Ray2.Y);
       }},
      {"pie, wide pen", false, 3, TPenStyle::psSolid, ALTERNATE,
       [](TQxCanvas& C, const TFig& P) {
         C.Canvas()->Pie(P.Box1.X, P.Box1.Y, P.Box2.X, P.Box2.Y, P.Ray.X, P.Ray.Y, P.Ray2.X, P.Ray2.Y);
       }},
      {"anti-aliased line out", true, 1, TPenStyle::psSolid, ALTERNATE, LineOut},
      {"anti-aliased line in", true, 2, TPenStyle::psSolid, ALTERNATE, LineIn},
      {"anti-aliased two-point line", true, 1, TPenStyle::psSolid, ALTERNATE,
       [](TQxCanvas& C, const TFig& P) { C.DrawLine(P.F.X, P.F.Y, P.V0.X, P.V0.Y); }},
      {"anti-aliased polygon", true, 1, TPenStyle::psSolid, ALTERNATE, Polygon},
  };
  for (const Origin& O : Origins) {
    const TWide Org{int64_t(O.Viewport.X) - O.Window.X, int64_t(O.Viewport.Y) - O.Window.Y};
    const int64_t S = O.Sign;
    auto Logical = [&](TWide P) {
      EXPECT_TRUE(P.X - Org.X >= INT32_MIN && P.X - Org.X <= INT32_MAX && P.Y - Org.Y >= INT32_MIN && P.Y - Org.Y <= INT32_MAX);
      return TPoint(Held(P.X - Org.X), Held(P.Y - Org.Y));
    };
    // The farthest step K along D from P whose logical position the range still holds.
    auto Farthest = [&](TWide P, TWide D) {
      int64_t K = INT64_MAX;
      for (auto [V, Dv] : {std::pair{P.X - Org.X, D.X}, std::pair{P.Y - Org.Y, D.Y}})
        K = std::min(K, Dv > 0 ? (INT32_MAX - V) / Dv : (V - INT32_MIN) / -Dv);
      return K;
    };
    const TWide V0 = S > 0 ? TWide{6, 9} : TWide{N - 7, N - 10};
    const TWide DF{3 * S, S}, DG{S, S}, DW{S, 3 * S}, DX{S, 5 * S}, Centre{32, 32};
    const TWide F = Along(V0, DF, Farthest(V0, DF)), G = Along(V0, DG, Farthest(V0, DG));
    const TWide Ray = Along(Centre, DF, Farthest(Centre, DF));
    EXPECT_TRUE(std::max(std::llabs(F.X), std::llabs(F.Y)) > int64_t(INT32_MAX) + (int64_t(1) << 29)) << O.Name;
    const TFig Far{Logical(V0), Logical(F), Logical(G), Logical(Along(V0, DW, 1000000)), Logical(Along(V0, DX, 1000000)),
                   Logical({12, 12}), Logical({53, 53}), Logical(Ray), Logical(Along(Centre, {-2 * S, -5 * S}, 1))};
    TFig Near = Far;
    Near.F = Logical(Along(V0, DF, 300000));
    Near.G = Logical(Along(V0, DG, 1000000));
    Near.Ray = Logical(Along(Centre, DF, 1));
    for (const Case& C : Cases) {
      auto Paint = [&](TBitmap& B, const TFig& P) {
        B.Canvas()->Pen()->SetWidth(C.Width);
        B.Canvas()->Pen()->SetStyle(C.Style);
        SetWindowOrgEx(B.Canvas(), O.Window.X, O.Window.Y, nullptr);
        SetViewportOrgEx(B.Canvas(), O.Viewport.X, O.Viewport.Y, nullptr);
        SetPolyFillMode(B.Canvas(), C.FillMode);
        TQxCanvas Q(B.Canvas(), C.Aa, C.Aa);
        Q.Brush()->SetColor(clRed);
        C.Draw(Q, P);
      };
      TBitmap Want(N, N, TPixelFormat::pf24bit), Got(N, N, TPixelFormat::pf24bit);
      Paint(Want, Near);
      QvDrawWork() = {};
      Paint(Got, Far);
      // What the far figure cost follows the bitmap, not the length of its edges.
      EXPECT_LE(QvDrawWork().PolygonEdgeRows + QvDrawWork().StrokeRows, 16 * N) << O.Name << ", " << C.Name;
      EXPECT_LE(QvDrawWork().SurfacePixels, kMostSurface) << O.Name << ", " << C.Name;
      int32_t Drawn = 0, Differ = 0, Worst = 0;
      std::string First;
      for (int32_t Y = 0; Y < N; ++Y)
        for (int32_t X = 0; X < N; ++X) {
          const TColor A = TColor(Want.GetPixel(X, Y)), B = TColor(Got.GetPixel(X, Y));
          Drawn += A != clWhite;
          if (A != B && Differ++ == 0) First = std::to_string(X) + "," + std::to_string(Y);
          Worst = std::max(Worst, Level(A, B));
        }
      EXPECT_GT(Drawn, 20) << O.Name << ", " << C.Name;
      EXPECT_EQ(Differ, 0) << O.Name << ", " << C.Name << ": " << Differ << " pixels, first at " << First << ", by up to " << Worst;
    }
  }
}

// Figures whose box spans the whole coordinate range, with no pen (drawn a pixel smaller) and with ray
// points at opposite ends of it: each covers the bitmap with its brush where it lies inside, and nothing
// it works out overflows on the way (the sanitized builds stop at any that does).
TEST_F(FarFigures, FiguresSpanningTheWholeRangeDrawWhatLiesInside) {
  constexpr int32_t N = 64;
  const struct {
    const char* Name;
    std::function<void(TCanvas*)> Draw;
    bool CoversAll;
  } Cases[] = {
      {"ellipse", [](TCanvas* C) { C->Ellipse(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX); }, true},
      {"rounded rectangle", [](TCanvas* C) { C->RoundRect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 40, 40); }, true},
      {"rectangle", [](TCanvas* C) { C->Rectangle(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX); }, true},
      // A dashed outline of a box shrunk to the low end of the range: nothing of it shows.
      {"dashed rectangle at the low end",
       [](TCanvas* C) {
         C->Pen()->SetStyle(TPenStyle::psDash);
         C->Rectangle(INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN);
         C->Rectangle(INT32_MIN, INT32_MIN, INT32_MIN + 1, INT32_MIN + 1);
         C->Rectangle(0, 0, N, N);
       },
       false},
      // The chord's ray points lie far apart on the box's edge: the bitmap, near the centre, is inside it.
      {"chord", [](TCanvas* C) { C->Chord(-100, -100, 200, 200, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN); }, false},
      {"pie", [](TCanvas* C) { C->Pie(-100, -100, 200, 200, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN); }, false},
  };
  for (const auto& C : Cases)
    for (const bool Pen : {false, true}) {
      TBitmap B(N, N, TPixelFormat::pf24bit);
      B.Canvas()->Brush()->SetColor(clRed);
      B.Canvas()->Pen()->SetStyle(Pen ? TPenStyle::psSolid : TPenStyle::psClear);
      C.Draw(B.Canvas());
      int32_t Red = 0;
      for (int32_t Y = 0; Y < N; ++Y)
        for (int32_t X = 0; X < N; ++X) Red += B.GetPixel(X, Y) == 0x0000FFu;
      if (C.CoversAll)
        EXPECT_EQ(Red, N * N) << C.Name << (Pen ? ", pen" : ", no pen");
      else
        EXPECT_GT(Red, 0) << C.Name << (Pen ? ", pen" : ", no pen");
    }
}
