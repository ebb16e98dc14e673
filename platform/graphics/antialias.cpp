// Anti-aliased drawing: the figure is drawn by cairo into a copy of the affected part of the bitmap,
// which then goes back pixel by pixel through the canvas's clipping.
#include "platform/graphics/antialias.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <map>
#include <optional>
#include <unordered_set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/graphics/antialias_cut.h"
#include "platform/graphics/antialias_fold.h"
#include "platform/graphics/antialias_keep.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/device.h"
#include "platform/graphics/draw_work.h"
#include "platform/graphics/region.h"
#include "platform/graphics/shapes.h"

TARGB ColorToARGB(TColor Color, uint8_t Alpha) {
  COLORREF C = static_cast<COLORREF>(ColorToRGB(Color));
  return MakeARGB(Alpha, GetRValue(C), GetGValue(C), GetBValue(C));
}

void TAAPath::AddArc(double X, double Y, double W, double H, double Start, double Sweep) {
  FItems.push_back({0, {X, Y, W, H, Start, Sweep}});
}
void TAAPath::AddLine(double X1, double Y1, double X2, double Y2) { FItems.push_back({1, {X1, Y1, X2, Y2, 0, 0}}); }
void TAAPath::CloseFigure() { FItems.push_back({2, {0, 0, 0, 0, 0, 0}}); }

using namespace qvaa;

TAAGraphics::TAAGraphics(TCanvas* Canvas) : FCanvas(Canvas) {}
TAAGraphics::~TAAGraphics() = default;

namespace {

void SetColor(cairo_t* Cr, TARGB C) {
  cairo_set_source_rgba(Cr, ((C >> 16) & 0xFF) / 255.0, ((C >> 8) & 0xFF) / 255.0, (C & 0xFF) / 255.0, (C >> 24) / 255.0);
}

bool HatchBit(int Style, int X, int Y) {
  switch (Style) {
    case AAHatchHorizontal: return Y == 7;
    case AAHatchVertical: return X == 7;
    case AAHatchForwardDiagonal: return X == Y;
    case AAHatchBackwardDiagonal: return X + Y == 7;
    case AAHatchCross: return X == 7 || Y == 7;
    default: return X == Y || X + Y == 7;
  }
}

class TCairoSink : public TPathSink {
 public:
  explicit TCairoSink(cairo_t* Cr) : FCr(Cr) {}
  void MoveTo(double X, double Y) override { cairo_move_to(FCr, X, Y); }
  void LineTo(double X, double Y) override { cairo_line_to(FCr, X, Y); }
  void NewSubPath() override { cairo_new_sub_path(FCr); }
  void ClosePath() override { cairo_close_path(FCr); }
  bool HasCurrentPoint() const override { return cairo_has_current_point(FCr); }
  void Translate(double DX, double DY) override { cairo_translate(FCr, DX, DY); }
  void EllipseArc(double CX, double CY, double A, double B, double T1, double T2) override {
    cairo_save(FCr);
    cairo_translate(FCr, CX, CY);
    cairo_scale(FCr, A, B);
    if (T2 >= T1) cairo_arc(FCr, 0, 0, 1, T1, T2);
    else cairo_arc_negative(FCr, 0, 0, 1, T1, T2);
    cairo_restore(FCr);
  }

 private:
  cairo_t* FCr;
};

// Whether a solid pen's stroke of the path covers the box B (device pixels' edges) fully, by one of its
// lines, a whole ellipse or, with round joins, the disc at a corner between two of them: the union of what the figure
// covers is then the whole box, whatever else it draws. The path is walked as it is built, not kept.
// Half is the pen's half width across its narrowest direction in device pixels; Tolerance how far
// cairo's round joins may fall inside their circle.
class TCoverProbe : public TPathSink {
 public:
  // A dashed pen draws like a solid one within its first dash, SolidFor user units from each figure's start.
  // Stretch and Shrink: the transform's largest and smallest; Uniform: the same in every direction.
  TCoverProbe(const cairo_matrix_t& M, const TBox& B, double Half, double Tolerance, double Stretch, double Shrink,
              bool Uniform, bool RoundJoins, double SolidFor)
      : FM(M), FB(B), FHalf(Half - 1), FDisc(Half - Tolerance - 1), FCurve(Half - 2 * Tolerance - 1), FStretch(Stretch),
        FShrink(Shrink), FSolidFor(SolidFor), FUniform(Uniform), FRound(RoundJoins) {}
  void MoveTo(double X, double Y) override {
    FStart = FCur = Dev(X, Y);
    FStartUser = FCurUser = TPt2{X, Y};
    FHas = true, FLines = 0, FWalked = 0;
  }
  void LineTo(double X, double Y) override {
    if (!FHas) return MoveTo(X, Y);
    Line(Dev(X, Y), TPt2{X, Y});
  }
  void LinesTo(const TPoint* Points, size_t N) override {
    for (size_t I = 0; I < N; ++I) TCoverProbe::LineTo(Points[I].X, Points[I].Y);
  }
  void NewSubPath() override { FHas = false; }
  void ClosePath() override {
    if (FHas && (FCur.X != FStart.X || FCur.Y != FStart.Y)) Line(FStart, FStartUser);
  }
  bool HasCurrentPoint() const override { return FHas; }
  void Translate(double DX, double DY) override { cairo_matrix_translate(&FM, DX, DY); }
  // A whole ellipse is stroked as its flattened outline with the pen drawn round every step, so every
  // point nearer to the curve than the pen's reach (less the flattening and the pen's polygon) is covered —
  // while the pen's reach stays within the curve's least radius of bending: a pen wider than that turns its
  // inner edge inside out, and the stroke leaves a hole at the middle. Other arcs prove nothing (their ends
  // are capped).
  void EllipseArc(double CX, double CY, double A, double B, double T1, double T2) override {
    const double Around = 2 * M_PI * std::max(std::fabs(A), std::fabs(B));  // at least the ellipse's length
    // The least radius of bending the drawn ellipse can have, and the pen's widest reach, in pixels.
    const double Minor = std::min(std::fabs(A), std::fabs(B)) * FShrink, Major = std::max(std::fabs(A), std::fabs(B)) * FStretch;
    const double Bend = Major > 0 ? Minor * Minor / Major : 0;
    const double Reach = (FHalf + 1) * (FShrink > 0 ? FStretch / FShrink : HUGE_VAL);
    // cairo strokes the whole path as one outline: an arc bent tighter than the pen reaches turns its inner
    // edge inside out, and that can cancel what a line or a corner of the same path would cover.
    if (Major > 0 && !(Reach + 1 <= Bend)) FInverts = true;
    if (std::fabs(T2 - T1) >= 2 * M_PI - 1e-9 && FCurve > 0 && !FCovered && !FHas && Around <= FSolidFor &&
        Reach + 1 <= Bend) {
      const TPt2 C = Dev(CX, CY);
      // The farthest the box gets from the curve: for a circle (drawn as one), from the box's nearest
      // and farthest distances to the centre; else through the end of the minor axis.
      double Near = 0, Far = 0;
      for (const TPt2 K : Corners()) Far = std::max(Far, std::hypot(K.X - C.X, K.Y - C.Y));
      Near = std::hypot(std::max({FB.L - C.X, 0.0, C.X - FB.R}), std::max({FB.T - C.Y, 0.0, C.Y - FB.B}));
      const double R = std::fabs(A) * FStretch;
      const double Most = std::fabs(A) == std::fabs(B) && FUniform ? std::max(std::fabs(R - Near), std::fabs(R - Far))
                                                                   : Far + std::min(std::fabs(A), std::fabs(B)) * FStretch;
      FCovered = std::isfinite(Most) && Most <= FCurve;
    }
    const TPt2 E{CX + A * std::cos(T2), CY + B * std::sin(T2)};
    FCur = Dev(E.X, E.Y);
    FCurUser = E;
    if (!FHas) FStart = FCur, FStartUser = E;
    FHas = true, FLines = 0, FWalked = FSolidFor;  // past the first dash, as far as this probe knows
  }
  bool Covered() const { return FCovered && !FInverts; }

 private:
  TPt2 Dev(double X, double Y) const {
    cairo_matrix_transform_point(&FM, &X, &Y);
    return {X, Y};
  }
  void Line(TPt2 P, TPt2 User) {
    const double DX = P.X - FCur.X, DY = P.Y - FCur.Y, Len = std::hypot(DX, DY);
    FWalked += std::hypot(User.X - FCurUser.X, User.Y - FCurUser.Y);
    FCurUser = User;
    if (!(Len >= 1) || !(FWalked <= FSolidFor)) {
      // Too short to count on (cairo may drop it), or past the first dash; the figure goes on from its end.
      FCur = P, FLines = 0;
      return;
    }
    const double UX = DX / Len, UY = DY / Len;
    // A corner drawn round: both lines long enough that their bodies hold the disc's near halves.
    if (FRound && FLines > 0 && FPrevLen >= FHalf + 1 && Len >= FHalf + 1 && FPrevU.X * UX + FPrevU.Y * UY > -0.5 &&
        FDisc > 0) {
      bool In = true;
      for (const TPt2 C : Corners()) In = In && std::hypot(C.X - FCur.X, C.Y - FCur.Y) <= FDisc;
      FCovered = FCovered || In;
    }
    if (FHalf > 0 && !FCovered) {
      bool In = true;
      for (const TPt2 C : Corners()) {
        const double A = (C.X - FCur.X) * UX + (C.Y - FCur.Y) * UY, N = (C.X - FCur.X) * UY - (C.Y - FCur.Y) * UX;
        In = In && A >= 1 && A <= Len - 1 && std::fabs(N) <= FHalf;
      }
      FCovered = In;
    }
    FPrevU = {UX, UY}, FPrevLen = Len, FCur = P, ++FLines;
  }
  std::array<TPt2, 4> Corners() const { return {TPt2{FB.L, FB.T}, TPt2{FB.R, FB.T}, TPt2{FB.L, FB.B}, TPt2{FB.R, FB.B}}; }
  cairo_matrix_t FM;
  TBox FB;
  double FHalf, FDisc, FCurve, FStretch, FShrink, FSolidFor;
  bool FUniform, FRound;
  TPt2 FStart{0, 0}, FCur{0, 0}, FPrevU{0, 0}, FStartUser{0, 0}, FCurUser{0, 0};
  double FPrevLen = 0, FWalked = 0;
  int64_t FLines = 0;
  bool FHas = false, FCovered = false, FInverts = false;
};

// A closed rectangle, as cairo_rectangle makes it.
void RectanglePath(TPathSink& S, double X, double Y, double W, double H) {
  S.MoveTo(X, Y);
  S.LineTo(X + W, Y);
  S.LineTo(X + W, Y + H);
  S.LineTo(X, Y + H);
  S.ClosePath();
}

// Adds an arc of the ellipse in box (X, Y, W, H) between two ray angles, clockwise for a positive sweep.
void ArcPath(TPathSink& S, double X, double Y, double W, double H, double Start, double Sweep) {
  if (W <= 0 || H <= 0) return;
  // Angles from points far out (or coincident) come as NaN or infinity: the arc library aborts on those.
  if (!std::isfinite(X + Y + W + H) || !std::isfinite(Start) || !std::isfinite(Sweep)) return;
  double A = W / 2, B = H / 2, CX = X + A, CY = Y + B;
  auto Param = [&](double Deg) {
    double T = Deg * M_PI / 180.0;
    return std::atan2(A * std::sin(T), B * std::cos(T));
  };
  double T1 = Param(Start), T2;
  if (std::fabs(Sweep) >= 360) {
    T2 = T1 + (Sweep > 0 ? 2 * M_PI : -2 * M_PI);
  } else {
    T2 = Param(Start + Sweep);
    // keep the turn direction and size of the sweep
    double Want = Sweep * M_PI / 180.0;
    while (T2 - T1 - Want > M_PI) T2 -= 2 * M_PI;
    while (T2 - T1 - Want < -M_PI) T2 += 2 * M_PI;
  }
  S.EllipseArc(CX, CY, A, B, T1, T2);
}

// cairo draws a pen as a polygon of about pi * sqrt(radius / (2 x tolerance)) vertices and searches it at
// every join and every flattened step of a curve, so its work grows as the radius does. Past this radius
// (pixels) the tolerance grows with the pen, holding the polygon near 700 vertices: an error of a
// hundred-thousandth of the pen's radius, where the default would be a tenth of a pixel.
constexpr double kPenTolerance = 0.1, kBigPen = 1e4;

// The vertices of cairo's polygon for a pen of radius R at tolerance T.
int64_t PenVertices(double R, double T) {
  if (!(T < R)) return 4;
  const int64_t N = static_cast<int64_t>(std::ceil(2 * M_PI / std::acos(1 - T / R)));
  return std::max<int64_t>(4, N + (N & 1));
}

// The pen's dashes and gaps, in user units.
std::vector<double> DashPattern(const TAAPen& Pen) {
  const double W = std::max(1.0f, Pen.Width);
  std::vector<double> Dash;
  switch (Pen.DashStyle) {
    case AADashDash: Dash = {3, 1}; break;
    case AADashDot: Dash = {1, 1}; break;
    case AADashDashDot: Dash = {3, 1, 1, 1}; break;
    case AADashDashDotDot: Dash = {3, 1, 1, 1, 1, 1}; break;
    default: break;
  }
  for (double& D : Dash) D *= W;
  return Dash;
}

void ApplyPen(cairo_t* Cr, const TAAPen& Pen, double DashOffset = 0) {
  SetColor(Cr, Pen.Color);
  cairo_set_line_width(Cr, Pen.Width);
  // The pen's radius in device pixels (of the width cairo took), along the transform's longer axis.
  const double Half = cairo_get_line_width(Cr) / 2;
  double AX = Half, AY = 0, BX = 0, BY = Half;
  cairo_user_to_device_distance(Cr, &AX, &AY);
  cairo_user_to_device_distance(Cr, &BX, &BY);
  const double Radius = std::max(std::hypot(AX, AY), std::hypot(BX, BY));
  const double Tolerance = Radius > kBigPen ? kPenTolerance * Radius / kBigPen : kPenTolerance;
  cairo_set_tolerance(Cr, Tolerance);
  if (std::isfinite(Radius)) QvDrawWork().PenVertices += PenVertices(Radius, Tolerance);
  switch (Pen.LineCap) {
    case AACapRound: cairo_set_line_cap(Cr, CAIRO_LINE_CAP_ROUND); break;
    case AACapSquare: cairo_set_line_cap(Cr, CAIRO_LINE_CAP_SQUARE); break;
    default: cairo_set_line_cap(Cr, CAIRO_LINE_CAP_BUTT); break;
  }
  switch (Pen.LineJoin) {
    case AAJoinBevel: cairo_set_line_join(Cr, CAIRO_LINE_JOIN_BEVEL); break;
    case AAJoinRound: cairo_set_line_join(Cr, CAIRO_LINE_JOIN_ROUND); break;
    default: cairo_set_line_join(Cr, CAIRO_LINE_JOIN_MITER); break;
  }
  const std::vector<double> Dash = DashPattern(Pen);
  cairo_set_dash(Cr, Dash.empty() ? nullptr : Dash.data(), static_cast<int>(Dash.size()), DashOffset);
}

// ---- keeping far parts of a figure away from cairo

// What is cut, and how, is in antialias_cut.cpp; what follows draws it.
// Pixels of one strip of the drawing area, and the most pixels a side of a cairo image surface may have.
constexpr int64_t kStripPixels = int64_t(1) << 22;
constexpr int32_t kSurfaceMax = 32767;
// Columns drawn on either side of the clip box to find the rows a wide pen settles.
constexpr int32_t kSettleMargin = 4;

void AppendPieces(cairo_t* Cr, const std::vector<TPiece>& Ps, bool Closed) {
  if (Ps.empty()) return;
  cairo_move_to(Cr, Ps.front().Start().X, Ps.front().Start().Y);
  for (const TPiece& P : Ps) {
    if (P.Curve) cairo_curve_to(Cr, P.P[1].X, P.P[1].Y, P.P[2].X, P.P[2].Y, P.P[3].X, P.P[3].Y);
    else cairo_line_to(Cr, P.P[3].X, P.P[3].Y);
  }
  if (Closed) cairo_close_path(Cr);
}

// The path cairo holds, in device coordinates, as pieces; Flat: its curves as the lines cairo's dashes walk
// along them at its tolerance.
std::vector<TSubpath> CairoPieces(cairo_t* Cr, bool Flat = false) {
  std::vector<TSubpath> Out;
  cairo_path_t* Path = Flat ? cairo_copy_path_flat(Cr) : cairo_copy_path(Cr);
  const bool Good = Path && Path->status == CAIRO_STATUS_SUCCESS;
  // Each figure's pieces are counted first: a figure of millions is then filled in place, not regrown.
  std::vector<size_t> Counts;
  for (int I = 0; Good && I < Path->num_data; I += Path->data[I].header.length) {
    const auto Type = Path->data[I].header.type;
    if (Type == CAIRO_PATH_MOVE_TO) Counts.push_back(0);
    else if (!Counts.empty() && (Type == CAIRO_PATH_LINE_TO || Type == CAIRO_PATH_CURVE_TO)) ++Counts.back();
  }
  Out.reserve(Counts.size());
  TPt2 Cur{0, 0}, Start{0, 0};
  bool Has = false;
  for (int I = 0; Path && Path->status == CAIRO_STATUS_SUCCESS && I < Path->num_data; I += Path->data[I].header.length) {
    const cairo_path_data_t* D = &Path->data[I];
    switch (D->header.type) {
      case CAIRO_PATH_MOVE_TO:
        Out.emplace_back();
        Out.back().Pieces.reserve(Counts[Out.size() - 1] + 1);  // and a closing line, where one is added
        Cur = Start = TPt2{D[1].point.x, D[1].point.y};
        Has = true;
        break;
      case CAIRO_PATH_LINE_TO:
        if (!Has) break;
        Out.back().Pieces.push_back(LinePiece(Cur, TPt2{D[1].point.x, D[1].point.y}));
        Cur = Out.back().Pieces.back().End();
        break;
      case CAIRO_PATH_CURVE_TO:
        if (!Has) break;
        Out.back().Pieces.push_back(TPiece{true, {Cur, {D[1].point.x, D[1].point.y}, {D[2].point.x, D[2].point.y}, {D[3].point.x, D[3].point.y}}});
        Cur = Out.back().Pieces.back().End();
        break;
      case CAIRO_PATH_CLOSE_PATH:
        if (Has) Out.back().Closed = true;
        Cur = Start;
        break;
    }
  }
  cairo_path_destroy(Path);
  return Out;
}

// The columns a drawing area needs so that no edge passing its rows (T to B) crosses its sides: it starts
// as L to R and takes in every run of pieces that reaches across either side within those rows, each
// piece widened by Grow.
class TSideSpan {
 public:
  TSideSpan(double T, double B, double Grow) : FT(T - Grow), FB(B + Grow), FGrow(Grow) {}
  void Add(const TPiece& P) {
    double X0, X1;
    if (P.Curve) {
      const TBox H = HullOf(P);
      if (H.B < FT || H.T > FB) return;
      X0 = H.L, X1 = H.R;
    } else {
      const TPt2 A = P.Start(), B = P.End();
      if (std::max(A.Y, B.Y) < FT || std::min(A.Y, B.Y) > FB) return;
      double T0 = 0, T1 = 1;
      if (A.Y != B.Y) {
        T0 = std::clamp((FT - A.Y) / (B.Y - A.Y), 0.0, 1.0);
        T1 = std::clamp((FB - A.Y) / (B.Y - A.Y), 0.0, 1.0);
      }
      X0 = A.X + (B.X - A.X) * T0, X1 = A.X + (B.X - A.X) * T1;
      if (X0 > X1) std::swap(X0, X1);
    }
    FSpans.push_back({X0 - FGrow, X1 + FGrow});
  }
  void AddAll(const std::vector<TPiece>& Ps, bool Closed) {
    for (const TPiece& P : Ps) Add(P);
    if (Closed && !Ps.empty()) Add(LinePiece(Ps.back().End(), Ps.front().Start()));
  }
  void Widen(double& L, double& R) {
    // Runs of overlapping spans, in order; those meeting L..R join it.
    std::sort(FSpans.begin(), FSpans.end());
    const double L0 = L, R0 = R;
    for (size_t I = 0; I < FSpans.size();) {
      double A = FSpans[I].first, B = FSpans[I].second;
      for (++I; I < FSpans.size() && FSpans[I].first <= B; ++I) B = std::max(B, FSpans[I].second);
      if (A <= R0 && B >= L0) L = std::min(L, A), R = std::max(R, B);
    }
  }

 private:
  double FT, FB, FGrow;
  std::vector<std::pair<double, double>> FSpans;
};

// ---- long outlines

// A figure of many pieces costs cairo far more than its pieces one by one where they cross and overlap:
// past this many it goes to cairo a strip of rows at a time, and cairo leaves out of each strip what cannot
// reach it. Shorter ones go whole, as they always did.
size_t GLongOutline = 4096;
// Pieces past which retraced dashed trips are folded, however short they are.
size_t GFoldPieces = 4096;
// Device pixels of retraced dashed trips over one line past which they are folded in a figure of fewer pieces.
// cairo's whole stroke of them is exact where the fold's seams may be a few levels off on an edge pixel or two,
// but it walks every trip's dashes and unites all that overlap: its time grows faster than their length (a
// few milliseconds up to this length, seconds at twenty times it). Runs over one line count together, however
// jogs or other ends split them; runs over lines apart overlap little.
double GFoldLength = 16384;
// Whether an outline's exact trips back and forth over one line are held as counts (TRecorder::CountTrips).
bool GCountTrips = true;
// The most lines of an outline near the clip box that are kept whole though some lie past the cull.
constexpr size_t kKeepNearWhole = size_t(1) << 16;
// How many times over its pen must cover its own bounds before such an outline is taken as running over
// itself, and cut so that its repeats go once.
constexpr double kRetraced = 8;
// Pixels round the clip box within which a long fill keeps its edges as they are.
constexpr double kFillBand = 4;

}  // namespace

size_t AALongOutlinePieces() { return GLongOutline; }
void SetAALongOutlinePieces(size_t Pieces) { GLongOutline = Pieces; }
size_t AAFoldPieces() { return GFoldPieces; }
void SetAAFoldPieces(size_t Pieces) { GFoldPieces = Pieces; }
double AAFoldLength() { return GFoldLength; }
void SetAAFoldLength(double Pixels) { GFoldLength = Pixels; }
bool AACountTrips() { return GCountTrips; }
void SetAACountTrips(bool Count) { GCountTrips = Count; }

namespace {
// Rows of one strip of a long figure, and the most pieces (times strips) cairo is given for one figure.
constexpr int32_t kLongStripRows = 32;
constexpr int64_t kWholeFigureBudget = int64_t(1) << 24;
constexpr int32_t kLongPad = 2;
// Tiles of a band (rows, columns) whose runs are united where they each cover part of a pixel.
constexpr int32_t kClashRows = 16, kClashColumns = 32;
// The most runs stroked again as one on a tile: where more cross, the figure is dense there and the larger
// part is most of what shows.
constexpr size_t kUniteRuns = 8;
// Device pixels of dashed outline past which a figure cut to the box is left to cairo's dasher only where
// its lines come near the box.
constexpr double kDashWalk = double(1 << 20);

// cairo's time for one stroke grows far faster than its pieces where the figure crosses itself (its scan
// keeps every edge crossing a row in order, and a self-crossing figure has many), so a long outline goes to
// cairo a run of pieces at a time, each onto a coverage mask of its own. The masks are united by their
// larger value and the pen's colour is laid through the union once, so a see-through pen does not darken
// where runs overlap. Neighbouring runs overlap so that the whole figure's geometry is drawn: with flat
// ends they share pieces, so the corner at either end of them is drawn by one of them; with capped ends
// they meet inside a line long enough that each run's capped end stays within the other's stroke. Each
// run starts the dash pattern where the figure has got to, and caps show only at the figure's own ends.
size_t GLongChunk = 2048;

TPt2 Along(const TPiece& P, double T) {
  return TPt2{P.P[0].X + (P.P[3].X - P.P[0].X) * T, P.P[0].Y + (P.P[3].Y - P.P[0].Y) * T};
}
double DeviceLength(const TPiece& P) { return std::hypot(P.End().X - P.Start().X, P.End().Y - P.Start().Y); }

// The runs of a long outline (Half: the pen's half width in device pixels, along its longer axis; Inv:
// device to user vectors). False where the figure cannot be cut so: a capped pen and no line long enough
// to meet in. A run Told finds repeating those before it is left out as it is made, so that a figure run
// over one place a million times holds a few runs, not one per trip; Made counts the runs made. Trips, when
// given, holds the figures' trips as counts: they are read where they stand, never put back in full.
bool ChunkOutline(const std::vector<TSubpath>& In, const TFigureTrips* Trips, const TAAPen& Pen, const cairo_matrix_t& Inv,
                  double Half, size_t K, std::vector<TRun>& Out, TRepeats& Told, size_t& Made) {
  // The pieces of a run just left out, room for the next.
  std::vector<TPiece> Spare;
  auto Take = [&](TRun&& R) {
    ++Made;
    if (!Told.Repeated(R, Out.size())) return Out.push_back(std::move(R));
    Spare = std::move(R.Pieces);
    Spare.clear();
  };
  const bool Dashed = Pen.DashStyle != AADashSolid, Flat = Pen.LineCap == AACapFlat;
  // cairo drops a line whose ends meet on its fixed-point grid; corners are drawn between the lines it keeps.
  auto Kept = [](const TPiece& P) { return P.Curve || DeviceLength(P) >= 1.0 / 64; };
  K = std::max<size_t>(K, 2);
  // A path of several figures stays whole: runs of different figures would each cover part of the pixels
  // where the figures cross, and only the larger part would show. So does a dashed curve: its dashes
  // follow cairo's own flattening, where a run would have to start its pattern.
  size_t Figures = 0;
  for (const TSubpath& SP : In) {
    Figures += !SP.Pieces.empty();
    if (Dashed)
      for (const TPiece& P : SP.Pieces)
        if (P.Curve) return false;
  }
  if (Figures > 1) return false;
  // The runs of one figure's pieces Ps (Closing: the last one closes a closed figure), its dash pattern
  // walked Base at its start; Solid: stroked without the pen's dashes; Pattern: with these in their place.
  auto Cut = [&](const auto& Ps, bool Closed, bool Closing, bool Solid, double Base,
                 const std::vector<double>& Pattern = {}) {
    const bool DashedHere = Dashed && !Solid, Walk = DashedHere;
    // Each run's capped end lies half a pen inside the line, and with dashes the stretch both runs draw holds
    // a whole gap and the caps on either side of it (square caps meet across a gap as wide as the pen).
    const double MinMeet = (Walk ? 4 : 2) * Half + 3;
    auto Cuttable = [&](const TPiece& P) { return Flat ? Kept(P) : !P.Curve && DeviceLength(P) >= MinMeet; };
    const size_t N = Ps.size();
    if (N <= K) {
      TRun R{std::exchange(Spare, {}), Closed, Base, Solid, Pattern};
      AppendPieces(R.Pieces, Ps, 0, N - (Closing ? 1 : 0));
      Take(std::move(R));
      return true;
    }
    // The dash pattern's length walked at the start of each piece.
    std::vector<double> Walked(N + 1, Base);
    for (size_t I = 0; I < N; ++I) Walked[I + 1] = Walked[I] + (Walk ? UserLength(Ps[I], Inv) : 0);
    // Where neighbouring runs meet, K or more pieces apart: pieces I to J that both draw. With flat ends
    // they share whole pieces, as many as make a few pen widths, so that what only one of them draws
    // stays clear of what only the other draws (a pixel partly covered by each would show the larger
    // part only). A run of many more kept pieces than K is as costly as the whole figure.
    struct TMeet {
      size_t I, J;
    };
    std::vector<TMeet> Cuts;
    size_t Since = 0;
    for (size_t I = 1; I + 1 < N; ++I) {
      Since += Kept(Ps[I]);
      if (Since >= K && Cuttable(Ps[I])) {
        size_t J = I;
        for (double Len = DeviceLength(Ps[I]); Flat && Len < 4 * Half + 4 && J + 2 < N && J - I < K / 2;)
          Len += DeviceLength(Ps[++J]);
        Cuts.push_back(TMeet{I, J});
        Since = 0;
        I = J;
      } else if (Since > 8 * K) {
        return false;
      }
    }
    if (Since > 8 * K || Cuts.empty()) return false;
    // The part of a shared piece that a run ending (or beginning) in it takes.
    auto EndPart = [&](size_t I) {
      return Flat ? Ps[I] : LinePiece(Ps[I].Start(), Along(Ps[I], (DeviceLength(Ps[I]) - Half - 0.5) / DeviceLength(Ps[I])));
    };
    auto StartPart = [&](size_t I, double& Offset) {
      const double T = Flat ? 0 : (Half + 0.5) / DeviceLength(Ps[I]);
      Offset = Walked[I] + T * (Walked[I + 1] - Walked[I]);
      return Flat ? Ps[I] : LinePiece(Along(Ps[I], T), Ps[I].End());
    };
    const TMeet First = Cuts.front(), Last = Cuts.back();
    // A run from where it meets the one before (or the start) to where it meets the next (or the end).
    auto Run = [&](const TMeet* From, const TMeet* To) {
      TRun R{std::exchange(Spare, {}), false, Base, Solid};
      size_t Next = 0;
      if (From) R.Pieces.push_back(StartPart(From->I, R.Offset)), Next = From->I + 1;
      const size_t End = To ? To->J : N;
      AppendPieces(R.Pieces, Ps, Next, End);
      if (To) R.Pieces.push_back(EndPart(To->J));
      R.Pattern = Pattern;
      Take(std::move(R));
    };
    for (size_t C = 0; C + 1 < Cuts.size(); ++C) Run(&Cuts[C], &Cuts[C + 1]);
    if (Closed) {
      // Round the start: the last run goes on into the first, with the corner there.
      TRun R{std::exchange(Spare, {}), false, Base, Solid};
      R.Pieces.push_back(StartPart(Last.I, R.Offset));
      AppendPieces(R.Pieces, Ps, Last.I + 1, N);
      AppendPieces(R.Pieces, Ps, 0, First.J);
      R.Pieces.push_back(EndPart(First.J));
      R.Pattern = Pattern;
      Take(std::move(R));
      return true;
    }
    Run(nullptr, &First);
    Run(&Last, nullptr);
    return true;
  };
  const std::vector<double> Dash = DashPattern(Pen);
  double Period = 0;
  for (double V : Dash) Period += V;
  for (size_t F = 0; F < In.size(); ++F) {
    const TSubpath& SP = In[F];
    // A figure is cut from its own pieces, not a copy; a closed one's gain the line that closes it.
    const TTripView View(SP.Pieces, Trips && F < Trips->size() ? &(*Trips)[F] : nullptr);
    const TFigurePieces Ps(View, SP.Closed);
    const bool Closing = Ps.Closing();
    if (Ps.empty()) continue;
    if (!SP.Closed || !Dashed || Ps.size() <= K || !(Period > 0)) {
      if (!Cut(Ps, SP.Closed, Closing, false, 0)) return false;
      continue;
    }
    // A closed dashed figure starts its pattern over at its start, with a dash. Where the dash is also on
    // as the closing line reaches the start, or turns on right there (cairo then begins a dash of no length,
    // its cap at the start), the last dash and the first are one, turning there with the pen's join. The
    // figure is then drawn open from the end of the first dash to the end of the dash before the last gap,
    // and a stretch round the start, from that dash to the end of the second dash, with the dashes and gaps
    // it has there: the runs draw the dashes either side of the gaps where they meet alike, so that a pixel
    // two caps share across a gap is covered as by the whole figure. Where the pattern ends in a gap, the
    // stretch round the start goes from the dash before the last one, over the gap at the start, to the end
    // of the second dash: the last dash and the first stay in one stroke, as they cap across that gap.
    const size_t N = Ps.size();
    const size_t Count = Dash.size();
    std::vector<double> Walked(N + 1, 0);
    for (size_t I = 0; I < N; ++I) Walked[I + 1] = Walked[I] + UserLength(Ps[I], Inv);
    const double Length = Walked[N];
    if (!std::isfinite(Length)) return false;
    // Within its first dash all round: a solid closed figure.
    if (Length <= Dash[0]) {
      if (!Cut(Ps, true, Closing, true, 0)) return false;
      continue;
    }
    // Where the pattern has got to at the end (a dash or gap reached exactly is the next one, as cairo
    // starts a pattern): in a dash (or at its start), or at the end of one, which then reaches the start;
    // or in a gap, At into it.
    double At = std::fmod(Length, Period);
    size_t E = 0;
    while (At >= Dash[E]) At -= Dash[E], E = (E + 1) % Count;
    double Back;  // how long the last dash has been on at the start
    size_t Last;  // its place in the pattern
    const bool InGap = E % 2 == 1 && At != 0;
    // The stretch round the start turns the first dash on at the end of the closing line when the gap ends
    // right at the start, so a cap there would face the closing line where the whole figure's faces its first
    // side: with a capped pen the figure is drawn open, its caps at the start as the whole figure's are.
    if (InGap && !Flat) {
      if (!Cut(Ps, false, false, false, 0)) return false;
      continue;
    }
    if (E % 2 == 0) Back = At, Last = E;
    else Last = (E + Count - 1) % Count, Back = InGap ? 0 : Dash[Last];
    // Ending in a gap, the last dash ends At before the start, its cap and the first dash's within reach of
    // each other where the gap is short: the stretch round the start holds both, with that gap between.
    const double Before = Dash[(Last + Count - 2) % Count], Gap = Dash[(Last + Count - 1) % Count];
    const double Tail = InGap ? At + Dash[Last] : Back;  // from the last dash's start to the start point
    const double From = Length - Tail - Gap - Before, To = Dash[0] + Dash[1] + Dash[2 % Count];
    if (!(From > To)) return false;
    const std::vector<double> Round =
        InGap ? std::vector<double>{Before, Gap, Dash[Last], At, Dash[0], Dash[1], Dash[2 % Count], Length}
              : std::vector<double>{Before, Gap, Back + Dash[0], Dash[1], Dash[2 % Count], Length};
    // The pieces up to arc length S (the last that reaches it, of some length) and the point there.
    auto Split = [&](double S, size_t& I, TPt2& Pt) {
      I = size_t(std::lower_bound(Walked.begin() + 1, Walked.end(), S) - Walked.begin()) - 1;
      I = std::min(I, N - 1);
      const double Len = Walked[I + 1] - Walked[I];
      Pt = Len > 0 ? Along(Ps[I], std::clamp((S - Walked[I]) / Len, 0.0, 1.0)) : Ps[I].End();
    };
    // Part of a piece cut at a dash's end; none where the cut is at the piece's own end.
    auto Part = [](std::vector<TPiece>& To, TPt2 P, TPt2 Q) {
      if (P.X != Q.X || P.Y != Q.Y) To.push_back(LinePiece(P, Q));
    };
    // Arc lengths S0 to S1 (S0 < S1, within the figure) as pieces, read where they stand.
    auto Stretch = [&](double S0, double S1) {
      size_t I0, I1;
      TPt2 A, B;
      Split(S0, I0, A);
      Split(S1, I1, B);
      if (I0 == I1) {
        std::vector<TPiece> One;
        Part(One, A, B);
        TPieceStretch Out(Ps, I0, I0 + One.size());
        if (!One.empty()) Out.CutFirst(One.front());
        return Out;
      }
      // A part of no length at either end is left out.
      const bool Head = A.X != Ps[I0].End().X || A.Y != Ps[I0].End().Y, Tail = Ps[I1].Start().X != B.X || Ps[I1].Start().Y != B.Y;
      TPieceStretch Out(Ps, Head ? I0 : I0 + 1, Tail ? I1 + 1 : I1);
      if (Head) Out.CutFirst(LinePiece(A, Ps[I0].End()));
      if (Tail) Out.CutLast(LinePiece(Ps[I1].Start(), B));
      return Out;
    };
    const TPieceStretch Middle = Stretch(Dash[0], Length - Tail - Gap), Around = Stretch(From, Length), Head = Stretch(0, To);
    // The stretch round the start is a few dashes long: held as pieces of its own.
    std::vector<TPiece> Join;
    AppendPieces(Join, Around, 0, Around.size());
    AppendPieces(Join, Head, 0, Head.size());
    if (Middle.empty() || Join.empty()) return false;
    if (!Cut(Middle, false, false, false, Dash[0]) || !Cut(Join, false, false, false, 0, Round)) return false;
  }
  return true;
}

cairo_pattern_t* BrushPattern(const TAABrush& Brush) {
  if (!Brush.Hatched) {
    TARGB C = Brush.Color;
    return cairo_pattern_create_rgba(((C >> 16) & 0xFF) / 255.0, ((C >> 8) & 0xFF) / 255.0, (C & 0xFF) / 255.0, (C >> 24) / 255.0);
  }
  cairo_surface_t* S = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
  cairo_surface_flush(S);
  auto* Data = cairo_image_surface_get_data(S);
  int Stride = cairo_image_surface_get_stride(S);
  auto Premul = [](TARGB C) {
    uint32_t A = C >> 24;
    auto P = [A](uint32_t V) { return (V * A + 127) / 255; };
    return (A << 24) | (P((C >> 16) & 0xFF) << 16) | (P((C >> 8) & 0xFF) << 8) | P(C & 0xFF);
  };
  for (int Y = 0; Y < 8; ++Y)
    for (int X = 0; X < 8; ++X)
      reinterpret_cast<uint32_t*>(Data + Y * Stride)[X] = Premul(HatchBit(Brush.HatchStyle, X, Y) ? Brush.Color : Brush.HatchBack);
  cairo_surface_mark_dirty(S);
  cairo_pattern_t* P = cairo_pattern_create_for_surface(S);
  cairo_pattern_set_extend(P, CAIRO_EXTEND_REPEAT);
  cairo_pattern_set_filter(P, CAIRO_FILTER_NEAREST);
  cairo_surface_destroy(S);
  return P;
}

}  // namespace

size_t AALongOutlineRun() { return GLongChunk; }
void SetAALongOutlineRun(size_t Pieces) { GLongChunk = std::max<size_t>(Pieces, 2); }

namespace {
// The colour laid over the clip box's visible pixels as cairo lays a figure covering them fully, in
// surfaces a cairo image can hold.
void LayOver(qvgfx::TDevice& D, const TRect& ClipBox, TARGB Color) {
  const int32_t W = std::min(ClipBox.Width(), kSurfaceMax);
  const int32_t Rows = static_cast<int32_t>(std::clamp<int64_t>(kStripPixels / W, 1, kSurfaceMax));
  const bool Keep32 = D.S.Bpp == 32;
  for (int32_t T = ClipBox.Top; T < ClipBox.Bottom; T += Rows)
    for (int32_t L = ClipBox.Left; L < ClipBox.Right; L += kSurfaceMax) {
      const int32_t SW = std::min(kSurfaceMax, ClipBox.Right - L), SH = std::min(Rows, ClipBox.Bottom - T);
      QvDrawWork().SurfacePixels += int64_t(SW) * SH;
      cairo_surface_t* Surf = cairo_image_surface_create(CAIRO_FORMAT_RGB24, SW, SH);
      if (cairo_surface_status(Surf) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(Surf);
        return;
      }
      cairo_surface_flush(Surf);
      unsigned char* Data = cairo_image_surface_get_data(Surf);
      const int Stride = cairo_image_surface_get_stride(Surf);
      for (int32_t J = 0; J < SH; ++J) {
        auto* Row = reinterpret_cast<uint32_t*>(Data + int64_t(J) * Stride);
        for (int32_t X = 0; X < SW; ++X) Row[X] = ColorRefToPixel(D.Color(D.S.Get(L + X, T + J)));
      }
      cairo_surface_mark_dirty(Surf);
      cairo_t* Cr = cairo_create(Surf);
      SetColor(Cr, Color);
      cairo_paint(Cr);
      cairo_destroy(Cr);
      cairo_surface_flush(Surf);
      for (int32_t J = 0; J < SH; ++J) {
        const auto* Row = reinterpret_cast<const uint32_t*>(Data + int64_t(J) * Stride);
        for (int32_t X = 0; X < SW; ++X) {
          if (!D.Visible(L + X, T + J)) continue;
          const uint32_t Old = D.S.Get(L + X, T + J);
          const COLORREF C = PixelToColorRef(Row[X] & 0xFFFFFF);
          if (C == D.Color(Old)) continue;
          uint32_t V = D.Native(C);
          if (Keep32) V |= Old & 0xFF000000u;
          D.S.Set(L + X, T + J, V);
        }
      }
      cairo_surface_destroy(Surf);
    }
}
}  // namespace

template <typename F>
void TAAGraphics::Paint(F&& Build, const TAAPen* Pen, const TAABrush* Brush, int FillMode) {
  if (!FCanvas) return;
  FCanvas->RequiredState();
  qvgfx::TDevice D(FCanvas);
  if (!D.Valid()) return;
  if (Pen && (Pen->Color >> 24) == 0) Pen = nullptr;
  if (Brush && (Brush->Color >> 24) == 0 && (!Brush->Hatched || (Brush->HatchBack >> 24) == 0)) Brush = nullptr;
  if (!Pen && !Brush) return;
  cairo_matrix_t M, Base;
  cairo_matrix_init(&M, FMatrix.M11, FMatrix.M12, FMatrix.M21, FMatrix.M22, FMatrix.DX, FMatrix.DY);
  cairo_matrix_init_translate(&Base, D.OrgX + 0.5, D.OrgY + 0.5);
  cairo_matrix_multiply(&Base, &M, &Base);
  TRect ClipBox;
  for (const TRect& R : D.Clip) UnionRect(ClipBox, ClipBox, R);
  if (IsRectEmpty(ClipBox)) return;

  // A pen one of whose lines (or round corners, or whole ellipses), drawn solid, covers the whole clip box
  // covers it all, once: its colour goes over the box as a stroke of full coverage lays it, whatever else
  // the figure draws, and the figure is neither kept nor cut up.
  if (Pen && !Brush && Pen->Width > 0) {
    // The transform's smallest and largest stretch (singular values).
    const cairo_matrix_t& Dev = Base;
    const double A2 = Dev.xx * Dev.xx + Dev.yx * Dev.yx + Dev.xy * Dev.xy + Dev.yy * Dev.yy;
    const double Det = std::fabs(Dev.xx * Dev.yy - Dev.xy * Dev.yx);
    const double Root = std::sqrt(std::max(0.0, A2 * A2 - 4 * Det * Det));
    const double SMin = std::sqrt(std::max(0.0, (A2 - Root) / 2)), SMax = std::sqrt((A2 + Root) / 2);
    const double Radius = Pen->Width / 2.0 * SMax;
    const double Tolerance = Radius > kBigPen ? kPenTolerance * Radius / kBigPen : kPenTolerance;
    const TBox Whole{double(ClipBox.Left), double(ClipBox.Top), double(ClipBox.Right), double(ClipBox.Bottom)};
    const std::vector<double> Dash = DashPattern(*Pen);
    const bool Uniform = std::fabs(Dev.xx - Dev.yy) < 1e-12 && std::fabs(Dev.xy + Dev.yx) < 1e-12;
    TCoverProbe Probe(Base, Whole, Pen->Width / 2.0 * SMin, Tolerance, SMax, SMin, Uniform, Pen->LineJoin == AAJoinRound,
                      Dash.empty() ? HUGE_VAL : Dash[0]);
    Build(static_cast<TPathSink&>(Probe));
    if (Probe.Covered()) return LayOver(D, ClipBox, Pen->Color);
  }

  // How far the pen's outline reaches from the path: half its width, a mitre up to five widths, in pixels
  // (the figure's own moves leave the transform's stretch as it is).
  const double Reach =
      Pen ? std::max(1.0f, Pen->Width) * 6 * std::sqrt(Base.xx * Base.xx + Base.yx * Base.yx + Base.xy * Base.xy + Base.yy * Base.yy) + 2
          : 2;
  const TBox Box{double(ClipBox.Left), double(ClipBox.Top), double(ClipBox.Right), double(ClipBox.Bottom)};
  if (!(Reach < 1e15)) return;
  // The figure in device space first: where it stays near the clip box it goes to cairo as it is. Of an
  // outline too long to go whole, only the lines its pen can bring near the box are kept (with what cutting
  // it needs of the others); a fill needs every edge, and a short figure is kept whole as it always was.
  const TBox Near = Box.Grown(kCull + Reach);
  // How far the pen's outline really reaches, bar a mitred corner's tip: lines farther than that from the
  // box draw nothing there (the corners are judged one by one where lines are left out).
  const double LineReach = PenReach(Pen, Base, Reach);
  std::optional<TMitre> Mitre;
  double BoundsReach = LineReach;
  if (Pen && (Pen->LineJoin == AAJoinMiter || Pen->LineJoin == AAJoinMiterClipped) && LineReach < Reach) {
    const double Half =
        std::max(1.0f, Pen->Width) / 2 * std::sqrt(Base.xx * Base.xx + Base.yx * Base.yx + Base.xy * Base.xy + Base.yy * Base.yy);
    Mitre.emplace(TMitre{Base, Half, kMitreLimit, Box});
    cairo_matrix_invert(&Mitre->Inv);
    BoundsReach = std::min(Reach, std::max(LineReach, Half * kMitreLimit + 2));
  }
  // A figure none of whose lines its pen (or fill) can bring to the clip box draws nothing there. Its bounds
  // are walked first, keeping nothing: a figure of millions of lines run over and over just past the box's
  // margin would otherwise hold every one of them only to be let go.
  size_t Stated = 0;
  {
    TRecorder Span(Base, nullptr, false);
    Build(static_cast<TPathSink&>(Span));
    if (Span.Bounds().Empty() || !Span.Bounds().Grown(BoundsReach).Meets(Box)) return;
    Stated = Span.Count();
  }
  // Of a figure of more lines than one near the box is kept whole for, only the lines that can show are
  // held: a stroke's lines its pen cannot bring to the box are left out (all but those next to ones that
  // show), and a fill's edges outside a band round the box go along its border, so that millions of lines
  // run over and over near the picture cost what the few that show do. One of fewer keeps the lines within
  // the cull margin, and its road, as it always did.
  const bool Many = Stated > kKeepNearWhole;
  const TBox Reached = Many ? Box.Grown(LineReach) : Near, Band = Box.Grown(kFillBand);
  std::optional<TRecorder> Rec;
  // An outline's exact trips back and forth over one line are held as counts: a solid pen's let go, a dashed
  // pen's for the fold to read, put back for the other roads.
  const TRecorder::TTripMode Trips = !GCountTrips || !Pen || Brush ? TRecorder::TTripMode::Off
                                     : Pen->DashStyle == AADashSolid ? TRecorder::TTripMode::Drop
                                                                     : TRecorder::TTripMode::Keep;
  Rec.emplace(Base, Pen && !Brush ? &Reached : nullptr, true, Brush && Many ? &Band : nullptr, Many && Mitre ? &*Mitre : nullptr);
  Rec->CountTrips(Trips);
  Build(static_cast<TPathSink&>(*Rec));
  Rec->Finish();
  // A closed dashed figure joins its last dash to its first at its start, where a stretch after a gap would
  // be capped: one whose start can show keeps its lines as far as the cut needs them.
  if (Pen && !Brush && Pen->DashStyle != AADashSolid && Rec->LeftOut() &&
      std::any_of(Rec->Paths().begin(), Rec->Paths().end(), [&](const TSubpath& SP) {
        return SP.Closed && !SP.Pieces.empty() && Reaches(LinePiece(SP.Pieces.front().Start(), SP.Pieces.front().Start()), Reached) &&
               std::any_of(SP.Pieces.begin(), SP.Pieces.end(), [](const TPiece& P) { return P.Gap; });
      })) {
    Rec.emplace(Base, &Near);
    Rec->CountTrips(Trips);
    Build(static_cast<TPathSink&>(*Rec));
  }
  // So is an undashed one of up to kKeepNearWhole lines that all stay within kNear of the box, and its road is
  // then chosen on the figure alone (below): wholly in view it would be kept whole, and a scroll or a repaint of
  // a strip must not draw it by another road, which unites its crossings otherwise. Millions of lines near the
  // box still cost what the kept ones do. A dashed one keeps the cut road: runs lay their dashes each from where
  // the figure has got to, and do not unite them where they meet.
  const bool KeepWhole = Pen && !Brush && Pen->DashStyle == AADashSolid && Rec->Count() <= kKeepNearWhole &&
                         Rec->Bounds().Within(Box.Grown(kNear + Reach));
  if (Rec->LeftOut() && (Rec->Count() <= GLongOutline || KeepWhole)) {
    Rec.emplace(Base);
    Rec->CountTrips(Trips);
    Build(static_cast<TPathSink&>(*Rec));
  }
  QvDrawWork().PiecesKept += static_cast<int64_t>([&] {
    size_t N = 0;
    for (const TSubpath& SP : Rec->Paths()) N += SP.Pieces.size();
    return N;
  }());
  const TBox Bounds = Rec->Bounds();
  const bool Curves = Rec->Curves();
  if (Bounds.Empty()) return;
  const cairo_matrix_t& Ctm = Rec->Matrix();
  if (!Bounds.Grown(Reach).Meets(Box)) return;
  // The dash phase after a left-out curve is cairo's own only to within a hair, so dashed curves are cut
  // only when they reach so far that cairo could not draw them whole anyway.
  const bool DashedCurves = Curves && Pen && Pen->DashStyle != AADashSolid;
  const size_t PieceCount = Rec->Count();
  const bool InRange = Bounds.Within(TBox{-(1 << 21), -(1 << 21), 1 << 21, 1 << 21});
  // The path as cairo holds it (device coordinates), or (Flat) as the lines its dashes walk along.
  auto CairoPath = [&](bool Flat) {
    cairo_surface_t* Probe = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* PC = cairo_create(Probe);
    cairo_set_matrix(PC, &Base);
    TCairoSink PS(PC);
    Build(static_cast<TPathSink&>(PS));
    if (Flat) ApplyPen(PC, *Pen);  // its tolerance
    cairo_identity_matrix(PC);
    std::vector<TSubpath> Out = CairoPieces(PC, Flat);
    cairo_destroy(PC);
    cairo_surface_destroy(Probe);
    return Out;
  };
  // A long dashed outline with curves is taken as the lines cairo dashes them along: its dash phase past a
  // left-out curve is then cairo's own, and it can be cut as lines are.
  std::vector<TSubpath> FlatPaths;
  const bool Flattened = DashedCurves && !Brush && PieceCount > GLongOutline && InRange;
  if (Flattened) FlatPaths = CairoPath(true);
  // A long outline that turns mostly beyond its pen's reach of the box (a path run back and forth past the
  // picture) is cut there too: its stretches can then be told apart, and those that repeat drawn
  // once, where strips or runs of it would stroke every trip. Of a figure kept whole this is judged on the
  // figure, so that a scroll does not change it: it does not lie wholly within the cull margin, and either
  // most of its length is in lines that reach across that margin, or its pen laid along it would cover its
  // bounds many times over (short trips to just past the margin and back, which no single line shows).
  // Whether its pen laid along the given length would cover the figure's bounds many times over. A hatch,
  // even a crossed one, covers them a few times at most; trips over the same ground, hundreds.
  const auto Retraced = [&](double Length) {
    const double PenWidth = Pen->Width * std::sqrt((Base.xx * Base.xx + Base.yx * Base.yx + Base.xy * Base.xy + Base.yy * Base.yy) / 2);
    const TBox Covered = Bounds.Grown(PenWidth / 2 + 1);
    return Length * (PenWidth + 1) > kRetraced * (Covered.R - Covered.L) * (Covered.B - Covered.T);
  };
  bool TurnsAway = false;
  if (Pen && !Brush && (!DashedCurves || Flattened) && PieceCount > GLongOutline && !KeepWhole) {
    size_t Away = 0, Pieces = 0;
    auto Out = [&](const TPiece& P) {
      const TPt2 Q = P.Start();
      return Q.X < Near.L || Q.X > Near.R || Q.Y < Near.T || Q.Y > Near.B;
    };
    for (const TSubpath& SP : Flattened ? FlatPaths : Rec->Paths()) {
      Pieces += SP.Pieces.size();
      for (size_t I = 1; I < SP.Pieces.size(); ++I) Away += Out(SP.Pieces[I]);
    }
    // Trips held as counts turn where the trips they stand for do.
    if (!Flattened) Rec->EachCounted([&](const TPiece& P, size_t Times) { Away += Out(P) * Times; });
    TurnsAway = 2 * Away >= (Flattened ? Pieces : PieceCount);
    // So is a solid one too long to be kept whole that runs over itself with most of its turns near the box,
    // reaching past the cull margin: one wholly within it is drawn whole in runs, repeats and all.
    if (!TurnsAway && Pen->DashStyle == AADashSolid && !Rec->LeftOut() && !Bounds.Within(Near)) {
      double Length = 0;
      for (const TSubpath& SP : Rec->Paths())
        for (const TPiece& P : SP.Pieces) Length += DeviceLength(P);
      Rec->EachCounted([&](const TPiece& P, size_t Times) { Length += DeviceLength(P) * double(Times); });
      TurnsAway = Retraced(Length);
    }
  } else if (Pen && !Brush && PieceCount > GLongOutline && KeepWhole && !Bounds.Within(Near)) {
    double Across = 0, Length = 0;
    auto Add = [&](const TPiece& P, size_t Times) {
      const double L = DeviceLength(P) * double(Times);
      Length += L;
      Across += DeviceLength(P) > 2 * (kCull + Reach) ? L : 0;
    };
    for (const TSubpath& SP : Rec->Paths())
      for (const TPiece& P : SP.Pieces) Add(P, 1);
    Rec->EachCounted(Add);
    TurnsAway = 2 * Across >= Length || Retraced(Length);
  }
  // A dashed figure running back and forth over one line many times in a row is cut too, and its trips folded
  // into what their dashes cover together: stroked trip by trip, it costs its trips, not its pixels.
  // The lines are taken as cairo holds them; where nothing folds they go back as such (cairo puts them so anyway).
  std::optional<std::vector<TSubpath>> Folded;
  // Where cairo would stroke the whole figure as boxes, the squares it puts at dash ends, for what stands in
  // for its dasher.
  TBoxJoins Joins;
  auto JoinsOf = [&](const std::vector<TSubpath>& Lines) {
    if (!Pen) return TBoxJoins{};
    // As ApplyPen sets them.
    const cairo_line_cap_t Cap = Pen->LineCap == AACapRound    ? CAIRO_LINE_CAP_ROUND
                                 : Pen->LineCap == AACapSquare ? CAIRO_LINE_CAP_SQUARE
                                                               : CAIRO_LINE_CAP_BUTT;
    const cairo_line_join_t Join = Pen->LineJoin == AAJoinBevel   ? CAIRO_LINE_JOIN_BEVEL
                                   : Pen->LineJoin == AAJoinRound ? CAIRO_LINE_JOIN_ROUND
                                                                  : CAIRO_LINE_JOIN_MITER;
    TBoxJoins J = BoxJoinsOf(Lines, Ctm, Pen->Width, Cap, Join);
    J.Clip = Box;
    return J;
  };
  // Runs are found on the lines as cairo holds them, as they are folded: ends within its grid of each other
  // meet, and a trip through points along its line is one line (the raw pieces hide such runs, which cost
  // cairo seconds all the same).
  const bool MayFold = Pen && !Brush && Pen->DashStyle != AADashSolid && !Curves && !Rec->LeftOut() && InRange &&
                       Rec->Finite() && PieceCount >= kGroupTrips;
  // (The counts are taken before the paths: the recorder sizes them to the paths it holds.)
  TFigureTrips* Counts = MayFold ? &Rec->Trips() : nullptr;
  std::vector<TSubpath> Lines;
  if (MayFold) Lines = CairoLines(std::move(Rec->Paths()), Counts);
  const TRetrace Retrace = MayFold ? RetraceOf(Lines, *Counts) : TRetrace{};
  const bool ManyPieces = Retrace.Lines > GFoldPieces;
  if (!((ManyPieces && Retrace.Long) || Retrace.Longest > GFoldLength)) {
    if (MayFold) Rec->Paths() = std::move(Lines);
  } else {
    Joins = JoinsOf(Lines);
    cairo_matrix_t Inv = Ctm;
    // Where a part after a fold would turn a dash otherwise than the whole figure, a figure of few pieces whose
    // retrace is still short goes whole to cairo; past twice the length cairo's stroke of it costs what the
    // fold is there to save (seconds at twenty times it), and it is folded as near as can be.
    const bool WholeExact = PieceCount <= GLongOutline && Retrace.Longest <= 2 * GFoldLength;
    if (cairo_matrix_invert(&Inv) == CAIRO_STATUS_SUCCESS &&
        FoldRetraced(Lines, *Counts, TFoldPen{DashPattern(*Pen), Pen->LineCap, Pen->LineJoin, Pen->Width / 2.0, Joins}, Inv,
                     Box.Grown(kCull + Reach), GFoldLength, ManyPieces, WholeExact))
      Folded = std::move(Lines);
    else
      Rec->Paths() = std::move(Lines);
  }
  const bool Fold = Folded.has_value();
  // A figure with lines left out is cut, as one reaching far is.
  const bool Far = !Bounds.Within(Box.Grown((DashedCurves ? kFar : kNear) + Reach)) || Rec->LeftOut() || TurnsAway || Fold;
  // A long figure near the clip box is drawn in strips of rows; cairo's own extents of it would cost what
  // its tessellation does, so the path's bounds grown by the pen's reach stand in for them.
  const bool Long = !Far && PieceCount > GLongOutline;
  // An outline longer than a run may go to cairo in runs of pieces (below), which read its trips where they
  // are counted: put back in full, a figure of millions of trips over one line would hold every one of them
  // only for the runs to find all but a few repeating. Every other road takes the trips one by one.
  const bool MayChunk = Long && Pen && PieceCount > GLongChunk && ClipBox.Width() < kSurfaceMax / 2;
  // So does the cut of a far figure's outline to the box (lines, the figure's own: a flattened one is cairo's).
  const bool CutReads = Far && !Fold && !Flattened && Pen && !Brush;
  if (!Fold && !MayChunk && !CutReads) Rec->Expand();

  std::vector<TSubpath> FillPaths;
  std::vector<TRun> Runs;
  // The runs are the dashes of a dashed pen, to be stroked solid.
  bool SolidDashes = false;
  // An outline longer than a run goes to cairo in runs of pieces (below), where it can be cut so; strips
  // of rows then draw only its fill, if any.
  std::vector<TRun> PenRuns;
  const TAAPen* StripPen = Pen;
  if (MayChunk) {
    cairo_matrix_t Inv = Ctm;
    const double Half = Pen->Width / 2 * std::sqrt(Ctm.xx * Ctm.xx + Ctm.yx * Ctm.yx + Ctm.xy * Ctm.xy + Ctm.yy * Ctm.yy);
    // Runs of one shape differ only in where their dashes start: one that adds nothing to what those drawn
    // cover (the same start, or any once they cover the whole pattern) is not stroked again, so an outline
    // that runs over one place again and again costs a few runs there, not one per trip. Each run's
    // coverage is united with the others' by the larger value, not added, so the first starts are all
    // drawn until they hold a few hundred pieces: fewer lose part of a pixel two dashes share.
    const double Stretch = std::sqrt(Ctm.xx * Ctm.xx + Ctm.yx * Ctm.yx + Ctm.xy * Ctm.xy + Ctm.yy * Ctm.yy);
    TRepeats Told(PenRuns, DashPattern(*Pen), 1 / (256 * Stretch), std::max<size_t>(4, (512 + GLongChunk - 1) / GLongChunk));
    size_t Cut = 0;
    if (cairo_matrix_invert(&Inv) == CAIRO_STATUS_SUCCESS && std::isfinite(Half) &&
        ChunkOutline(Rec->Paths(), Rec->TripsDropped() ? nullptr : &Rec->Trips(), *Pen, Inv, Half, GLongChunk, PenRuns,
                     Told, Cut)) {
      StripPen = nullptr;
      QvDrawWork().StretchesHeld = std::max<int64_t>(QvDrawWork().StretchesHeld, static_cast<int64_t>(PenRuns.size()));
      // A closed dashed figure goes in runs only where it runs over itself (some run repeats another), which
      // is where cairo's whole stroke costs far more than its pieces; at its start point the runs' own dash
      // junction can differ from cairo's by a pixel, so one that does not repeat is stroked whole, exactly.
      const bool ClosedDashed = Pen->DashStyle != AADashSolid &&
                                std::any_of(Rec->Paths().begin(), Rec->Paths().end(), [](const TSubpath& SP) { return SP.Closed; });
      if (ClosedDashed && PenRuns.size() == Cut) {
        PenRuns.clear();
        StripPen = Pen;
      }
    } else
      PenRuns.clear();
    // The strips take the trips one by one, as every other road does.
    if (StripPen) Rec->Expand();
  }
  TBox Drawn;  // device extents of what will be drawn
  if (Long) {
    for (const TSubpath& SP : Rec->Paths()) QvDrawWork().PathLength += PathLength(SP.Pieces);
    // Trips the runs read as counts are lines given all the same.
    if (!Rec->TripsDropped())
      Rec->EachCounted([](const TPiece& P, size_t Times) { QvDrawWork().PathLength += PathLength({P}) * double(Times); });
    Drawn = Bounds.Grown(Reach);
  } else if (!Far) {
    for (const TSubpath& SP : Rec->Paths()) QvDrawWork().PathLength += PathLength(SP.Pieces);
    // Device extents of what will be drawn.
    cairo_surface_t* Probe = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* PC = cairo_create(Probe);
    cairo_set_matrix(PC, &Base);
    TCairoSink PS(PC);
    Build(static_cast<TPathSink&>(PS));
    double X1, Y1, X2, Y2;
    if (Pen) {
      ApplyPen(PC, *Pen);
      cairo_stroke_extents(PC, &X1, &Y1, &X2, &Y2);
    } else {
      cairo_fill_extents(PC, &X1, &Y1, &X2, &Y2);
    }
    // The extents are in user space: their corners, taken to the device, bound what is drawn there.
    TBox Dev;
    for (const TPt2 C : {TPt2{X1, Y1}, TPt2{X2, Y1}, TPt2{X1, Y2}, TPt2{X2, Y2}}) {
      TPt2 Q = C;
      cairo_user_to_device(PC, &Q.X, &Q.Y);
      Dev.Add(Q);
    }
    cairo_destroy(PC);
    cairo_surface_destroy(Probe);
    Drawn = Dev;
  } else {
    std::vector<TSubpath> Paths;
    // The trips the cut reads as counts (taken before the paths: the recorder sizes them to the paths it holds).
    TFigureTrips* Counted = CutReads && !Rec->TripsDropped() ? &Rec->Trips() : nullptr;
    if (Fold) {
      Paths = std::move(*Folded);
    } else if (Flattened) {
      Paths = std::move(FlatPaths);
    } else if (!Rec->LeftOut() && InRange) {
      // Within cairo's fixed-point range: its own curves, so that what shows is what it always drew; lines
      // alone are taken as cairo holds them without building its path, a pass over them all spared.
      if (Curves || !Rec->Finite()) {
        Paths = CairoPath(false);
        Counted = nullptr;
      } else {
        Paths = CairoLines(std::move(Rec->Paths()), Counted);
      }
      Joins = JoinsOf(Paths);
    } else {
      Paths = std::move(Rec->Paths());
    }
    const double Cut = Bounds.Within(Box.Grown(kFar + Reach)) ? kFar : kGuard;
    const TBox Cull = Box.Grown(kCull + Reach), Outer = Box.Grown(Cut + Reach);
    TBox Kept;
    if (Brush) {
      FillPaths = ClipFill(Paths, Box.Grown(kCull), Box.Grown(Cut));
      for (const TSubpath& SP : FillPaths) {
        QvDrawWork().PathLength += PathLength(SP.Pieces);
        for (const TPiece& P : SP.Pieces)
          for (const TPt2& Q : P.P) Kept.Add(Q);
      }
    }
    if (Pen) {
      cairo_matrix_t Inv = Ctm;
      if (cairo_matrix_invert(&Inv) != CAIRO_STATUS_SUCCESS) return;
      const std::vector<double> Dash = DashPattern(*Pen);
      double Period = 0;
      for (double V : Dash) Period += V;
      // Past a few hundred pieces a dashed figure is cut at its far corners: cairo's time for a stroke grows
      // far faster than its pieces where they overlap.
      // A user unit's longest reach in device pixels: a 1/256 of a pixel in user units.
      const double Stretch = std::sqrt(Ctm.xx * Ctm.xx + Ctm.yx * Ctm.yx + Ctm.xy * Ctm.xy + Ctm.yy * Ctm.yy);
      const TRepeatRule Repeats{Dash, 1 / (256 * Stretch)};
      Runs = ClipStroke(std::move(Paths), Cull, Outer, Inv, Pen->DashStyle != AADashSolid, Period, kSplitLong, &Repeats,
                        Counted);
      DropRepeatedRuns(Runs, Repeats.Dash, Repeats.Quantum);
      // Straight dashed stretches are dashed here, and only the dashes the pen can bring into the box go to
      // cairo, stroked solid in one stroke: cairo's own dasher walks every dash of every line it is given.
      // Only on the smooth road, and with flat or square caps: the plain one lights a pixel by its centre,
      // and a dash stroked solid takes its sides (and a round cap its pen) from its own ends, a 1/256 of a
      // pixel off the line's now and then. A short leg of a dash round a corner is
      // joined differently.
      const bool Smooth = FSmoothing == AASmoothingAntiAlias || FSmoothing == AASmoothingHighQuality;
      const double ShortLeg = Pen->Width * Stretch + 1;
      std::vector<TRun> Dashes;
      if (!Dash.empty() && Smooth && Pen->LineCap != AACapRound &&
          DashRuns(Runs, Dash, Inv, Box.Grown(Reach + kDashNear), Pen->LineCap != AACapFlat, ShortLeg, Dashes, Joins)) {
        Runs = std::move(Dashes);
        DropRepeatedRuns(Runs, {}, 0);
        SolidDashes = true;
      } else if (!Dash.empty() && Period > 0 && Smooth && Pen->LineCap != AACapRound) {
        // Left to cairo's dasher, which makes and strokes every dash of what it is given: past a budget, the
        // stretches keep only their lines' parts near what shows, so that lines reaching far past the box do
        // not hold millions of dashes. Cut there, a dash may end a 1/256 pixel from where the whole line puts
        // it, a level or a few on the smooth road, so figures within the budget keep their lines whole; the
        // plain one lights a pixel by its centre, and a pixel would turn. Round caps stay whole: the dasher
        // turns a cap's pen by the line it is given, and a cut line turns it a hair, a few levels.
        double Walk = 0;
        for (const TRun& R : Runs) Walk += PathLength(R.Pieces);
        if (Walk > kDashWalk) {
          // Cut near the whole bitmap, not the clip box: a repaint through a strip of it then cuts the lines
          // where the whole paint does, and its dashes end where the whole paint's do, with no seam.
          const TBox Surface{double(D.Bounds.Left), double(D.Bounds.Top), double(D.Bounds.Right), double(D.Bounds.Bottom)};
          Runs = TrimDashed(std::move(Runs), Surface.Grown(Reach + kDashNear), Inv, Period);
          DropRepeatedRuns(Runs, Repeats.Dash, Repeats.Quantum);
        }
      }
      for (const TRun& R : Runs) {
        QvDrawWork().PathLength += PathLength(R.Pieces);
        for (const TPiece& P : R.Pieces)
          for (const TPt2& Q : P.P) Kept.Add(Q);
      }
      Kept = Kept.Grown(Reach);
    }
    if (Kept.Empty()) return;
    Drawn = Kept;
  }
  // cairo cuts every edge that leaves its surface sideways, and the cut moves a long, shallow edge by up
  // to a sixteenth of coverage all along it; cutting at the top and bottom changes nothing. So the
  // drawing area takes the clip box's rows and as many columns as the edges crossing those rows reach
  // (within what a surface can hold), drawn a strip of rows at a time under a budget of pixels.
  if (Drawn.Empty()) return;
  const double Side = std::max(0.0, std::floor((kSurfaceMax - ClipBox.Width()) / 2.0) - 4);
  const int32_t Top = static_cast<int32_t>(std::clamp(std::floor(Drawn.T) - 1, Box.T, Box.B)),
                Bottom = static_cast<int32_t>(std::clamp(std::ceil(Drawn.B) + 2, Box.T, Box.B));
  const double Left0 = std::clamp(std::floor(Drawn.L) - 1, Box.L, Box.R), Right0 = std::clamp(std::ceil(Drawn.R) + 2, Box.L, Box.R);
  if (Top >= Bottom || Left0 >= Right0) return;
  // The columns rows T to B need.
  // Rows drawn above and below each area of a long figure and not written back: cairo takes its short cut
  // for a row by the edges that start and stop in it, and a surface's edge would start them.
  int32_t Pad = 0;
  auto SpanOf = [&](int32_t T, int32_t B) {
    double L = Left0, R = Right0;
    TSideSpan Sides(T - Pad, B + Pad, (StripPen ? Reach : 0) + 2);
    if (!Far) {
      for (const TSubpath& SP : Rec->Paths()) Sides.AddAll(SP.Pieces, SP.Closed || !StripPen);
    } else {
      for (const TSubpath& SP : FillPaths) Sides.AddAll(SP.Pieces, true);
      for (const TRun& R : Runs) Sides.AddAll(R.Pieces, R.Closed);
    }
    Sides.Widen(L, R);
    return TRect(static_cast<int32_t>(std::clamp(std::floor(L), Box.L - Side, Box.R)), T,
                 static_cast<int32_t>(std::clamp(std::ceil(R), Box.L, Box.R + Side)), B);
  };
  // The cut stretches go in one stroke, so that where they cross or meet the pixels take the union of their
  // coverage once, as the whole figure's. A dashed stretch that starts within the pattern is led in, from
  // where the pattern starts, along the line it starts with: its start lies beyond what shows and the line
  // leads away from the box. One that cannot be so (starting with a curve, or led in from too far) is
  // stroked on its own. The led-in stretches all go in one stroke however many: strokes merged by the
  // larger coverage leave a pixel that two of them half cover half covered, and a dense figure is made of
  // such pixels.
  struct TStroke {
    bool Own = false;
    std::vector<std::pair<size_t, TPt2>> Runs;  // each run and where its stroke starts
    size_t Pieces = 0;
    TBox Box;  // device extents of what the stroke covers
  };
  std::vector<TStroke> Strokes;
  if (Far && Pen) {
    const std::vector<double> Dash = DashPattern(*Pen);
    double Period = 0;
    for (double V : Dash) Period += V;
    cairo_matrix_t ToUser = Ctm;
    const bool Invertible = cairo_matrix_invert(&ToUser) == CAIRO_STATUS_SUCCESS;
    TStroke Shared;
    auto Add = [&](TStroke& S, size_t I, TPt2 From) {
      S.Runs.push_back({I, From});
      S.Pieces += Runs[I].Pieces.size() + 1;
      S.Box.Add(From);
      for (const TPiece& P : Runs[I].Pieces)
        for (const TPt2& Q : P.P) S.Box.Add(Q);
    };
    auto Close = [&](TStroke& S) {
      if (S.Runs.empty()) return;
      S.Box = S.Box.Grown(Reach);
      Strokes.push_back(std::move(S));
      S = TStroke{};
    };
    for (size_t I = 0; I < Runs.size(); ++I) {
      const TRun& R = Runs[I];
      if (R.Pieces.empty()) continue;
      const double Phase = Period > 0 ? std::fmod(R.Offset, Period) : 0;
      TPt2 From = R.Pieces.front().Start();
      bool Joined = Phase == 0;
      if (!Joined && Invertible && !R.Closed && !R.Pieces.front().Curve) {
        const TPiece& First = R.Pieces.front();
        double UX = First.End().X - First.Start().X, UY = First.End().Y - First.Start().Y;
        const double Len = std::hypot(UX, UY);
        if (Len > 0) {
          UX /= Len, UY /= Len;
          double VX = UX, VY = UY;
          cairo_matrix_transform_distance(&ToUser, &VX, &VY);
          const double Lead = Phase / std::hypot(VX, VY);
          if (std::isfinite(Lead) && Lead <= kFar) From = TPt2{From.X - UX * Lead, From.Y - UY * Lead}, Joined = true;
        }
      }
      if (Joined) {
        Add(Shared, I, From);
        continue;
      }
      TStroke Own;
      Own.Own = true;
      Add(Own, I, From);
      Close(Own);
    }
    Close(Shared);
  }
  // A dashed outline drawn whole that cairo strokes as boxes: it culls the dashes by its clip.
  const bool CullByClip = !Far && StripPen && StripPen->DashStyle != AADashSolid && JoinsOf(Rec->Paths()).On();
  // The figure onto a surface over Area, as PaintArea lays it; Coverage: the pen opaque, for its coverage alone.
  auto DrawOn = [&](cairo_t* Cr, const TRect& Area, bool Coverage) {
    cairo_set_antialias(Cr, FSmoothing == AASmoothingAntiAlias || FSmoothing == AASmoothingHighQuality
                                ? CAIRO_ANTIALIAS_DEFAULT
                                : CAIRO_ANTIALIAS_NONE);
    cairo_matrix_t Shift, Final;
    cairo_matrix_init_translate(&Shift, -Area.Left, -Area.Top);
    if (!Far) {
      // Stroking a figure as boxes, cairo leaves out the dashes (and the squares at the corners before them) that
      // lie more than half a pen beyond its clip; the surface reaches past the clip box sideways, so the clip box
      // is set as its clip, and the dashes kept are those cairo keeps drawing the figure whole with that clip.
      if (!Coverage && CullByClip) {
        cairo_rectangle(Cr, ClipBox.Left - Area.Left, ClipBox.Top - Area.Top, ClipBox.Width(), ClipBox.Height());
        cairo_clip(Cr);
      }
      cairo_translate(Cr, D.OrgX + 0.5 - Area.Left, D.OrgY + 0.5 - Area.Top);
      cairo_transform(Cr, &M);
      TCairoSink CS(Cr);
      Build(static_cast<TPathSink&>(CS));
    } else {
      // The pieces are in device space; the pen and the hatch take the figure's own transform.
      cairo_set_matrix(Cr, &Shift);
      for (const TSubpath& SP : FillPaths) AppendPieces(Cr, SP.Pieces, true);
      cairo_matrix_multiply(&Final, &Ctm, &Shift);
      cairo_set_matrix(Cr, &Final);
    }
    if (Brush) {
      cairo_pattern_t* P = BrushPattern(*Brush);
      // Hatches line up with the device pixels, whatever the transform.
      cairo_matrix_t CtmNow, ToDevice;
      cairo_get_matrix(Cr, &CtmNow);
      cairo_matrix_init_translate(&Shift, Area.Left, Area.Top);
      cairo_matrix_multiply(&ToDevice, &CtmNow, &Shift);
      cairo_pattern_set_matrix(P, &ToDevice);
      cairo_set_source(Cr, P);
      cairo_set_fill_rule(Cr, FillMode == WINDING ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
      if (StripPen && !Far) cairo_fill_preserve(Cr);
      else cairo_fill(Cr);
      cairo_pattern_destroy(P);
    }
    if (StripPen && !Far) {
      ApplyPen(Cr, *StripPen);
      if (Coverage) cairo_set_source_rgba(Cr, 0, 0, 0, 1);
      cairo_stroke(Cr);
    } else if (Pen && !Strokes.empty()) {
      const bool Smooth = FSmoothing == AASmoothingAntiAlias || FSmoothing == AASmoothingHighQuality;
      // Stroke S onto Onto, whose pixel (0, 0) is the device's (X, Y).
      auto StrokeOn = [&](cairo_t* Onto, const TStroke& S, int32_t X, int32_t Y, bool Opaque) {
        cairo_matrix_t To, ToFinal;
        cairo_matrix_init_translate(&To, -X, -Y);
        cairo_new_path(Onto);
        cairo_set_matrix(Onto, &To);
        if (S.Own) {
          const TRun& R = Runs[S.Runs.front().first];
          AppendPieces(Onto, R.Pieces, R.Closed);
        } else {
          for (const auto& [I, From] : S.Runs) {
            const TRun& R = Runs[I];
            cairo_move_to(Onto, From.X, From.Y);
            if (From.X != R.Pieces.front().Start().X || From.Y != R.Pieces.front().Start().Y)
              cairo_line_to(Onto, R.Pieces.front().Start().X, R.Pieces.front().Start().Y);
            for (const TPiece& P : R.Pieces) {
              if (P.Curve) cairo_curve_to(Onto, P.P[1].X, P.P[1].Y, P.P[2].X, P.P[2].Y, P.P[3].X, P.P[3].Y);
              else cairo_line_to(Onto, P.P[3].X, P.P[3].Y);
            }
            if (R.Closed) cairo_close_path(Onto);
          }
        }
        cairo_matrix_multiply(&ToFinal, &Ctm, &To);
        cairo_set_matrix(Onto, &ToFinal);
        ApplyPen(Onto, *Pen, S.Own ? Runs[S.Runs.front().first].Offset : 0);
        if (SolidDashes) cairo_set_dash(Onto, nullptr, 0, 0);
        if (Opaque) cairo_set_source_rgba(Onto, 0, 0, 0, 1);
        cairo_stroke(Onto);
      };
      if (Strokes.size() == 1) {
        StrokeOn(Cr, Strokes.front(), Area.Left, Area.Top, Coverage);
        return;
      }
      // Several strokes: each one's coverage onto a mask of its own extents within the area (cut at the
      // area's sides as the area cuts it), united by the larger value; then the colour goes through the
      // united mask once, so that where strokes overlap a see-through pen does not darken twice and smooth
      // edges are not laid again.
      const int32_t AW = Area.Width(), AH = Area.Height();
      cairo_surface_t* Acc = cairo_image_surface_create(CAIRO_FORMAT_A8, AW, AH);
      if (cairo_surface_status(Acc) != CAIRO_STATUS_SUCCESS) return cairo_surface_destroy(Acc);
      QvDrawWork().SurfacePixels += int64_t(AW) * AH;
      cairo_surface_flush(Acc);
      unsigned char* AData = cairo_image_surface_get_data(Acc);
      const int AStride = cairo_image_surface_get_stride(Acc);
      for (const TStroke& S : Strokes) {
        const int32_t SL = static_cast<int32_t>(std::clamp(std::floor(S.Box.L) - 2, double(Area.Left), double(Area.Right))),
                      ST = static_cast<int32_t>(std::clamp(std::floor(S.Box.T) - 2, double(Area.Top), double(Area.Bottom))),
                      SR = static_cast<int32_t>(std::clamp(std::ceil(S.Box.R) + 3, double(Area.Left), double(Area.Right))),
                      SB = static_cast<int32_t>(std::clamp(std::ceil(S.Box.B) + 3, double(Area.Top), double(Area.Bottom)));
        if (SL >= SR || ST >= SB) continue;
        QvDrawWork().SurfacePixels += int64_t(SR - SL) * (SB - ST);
        cairo_surface_t* One = cairo_image_surface_create(CAIRO_FORMAT_A8, SR - SL, SB - ST);
        if (cairo_surface_status(One) != CAIRO_STATUS_SUCCESS) {
          cairo_surface_destroy(One);
          continue;
        }
        cairo_t* OC = cairo_create(One);
        cairo_set_antialias(OC, Smooth ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
        StrokeOn(OC, S, SL, ST, true);
        cairo_destroy(OC);
        cairo_surface_flush(One);
        const unsigned char* OData = cairo_image_surface_get_data(One);
        const int OStride = cairo_image_surface_get_stride(One);
        for (int32_t Y = ST; Y < SB; ++Y) {
          const unsigned char* From = OData + int64_t(Y - ST) * OStride;
          unsigned char* To = AData + int64_t(Y - Area.Top) * AStride + (SL - Area.Left);
          for (int32_t X = 0; X < SR - SL; ++X) To[X] = std::max(To[X], From[X]);
        }
        cairo_surface_destroy(One);
      }
      cairo_surface_mark_dirty(Acc);
      cairo_new_path(Cr);
      cairo_identity_matrix(Cr);
      if (Coverage) cairo_set_source_rgba(Cr, 0, 0, 0, 1);
      else SetColor(Cr, Pen->Color);
      cairo_mask_surface(Cr, Acc, 0, 0);
      cairo_surface_destroy(Acc);
    }
  };
  auto PaintArea = [&](const TRect& Written) {
    // Only the columns of the clip box (and the rows asked for) are read and written back; the rest of the
    // surface is drawn on for the figure's geometry alone.
    const TRect Area(Written.Left, Written.Top - Pad, Written.Right, Written.Bottom + Pad);
    const int32_t W = Area.Width(), H = Area.Height();
    const int32_t CL = std::max(Area.Left, ClipBox.Left), CR = std::min(Area.Right, ClipBox.Right);
    if (CL >= CR) return;
    QvDrawWork().SurfacePixels += int64_t(W) * H;
    cairo_surface_t* Surf = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
    if (cairo_surface_status(Surf) != CAIRO_STATUS_SUCCESS) return cairo_surface_destroy(Surf);
    cairo_surface_flush(Surf);
    unsigned char* Data = cairo_image_surface_get_data(Surf);
    int Stride = cairo_image_surface_get_stride(Surf);
    for (int32_t J = Pad; J < H - Pad; ++J) {
      auto* Row = reinterpret_cast<uint32_t*>(Data + static_cast<int64_t>(J) * Stride);
      for (int32_t X = CL; X < CR; ++X) Row[X - Area.Left] = ColorRefToPixel(D.Color(D.S.Get(X, Area.Top + J)));
    }
    cairo_surface_mark_dirty(Surf);
    cairo_t* Cr = cairo_create(Surf);
    DrawOn(Cr, Area, false);
    cairo_destroy(Cr);
    cairo_surface_flush(Surf);
    bool Keep32 = D.S.Bpp == 32;
    for (int32_t J = Pad; J < H - Pad; ++J) {
      const auto* Row = reinterpret_cast<const uint32_t*>(Data + static_cast<int64_t>(J) * Stride);
      for (int32_t X = CL; X < CR; ++X) {
        const int32_t Y = Area.Top + J;
        if (!D.Visible(X, Y)) continue;
        uint32_t Old = D.S.Get(X, Y);
        COLORREF C = PixelToColorRef(Row[X - Area.Left] & 0xFFFFFF);
        if (C == D.Color(Old)) continue;
        uint32_t V = D.Native(C);
        if (Keep32) V |= Old & 0xFF000000u;
        D.S.Set(X, Y, V);
      }
    }
    cairo_surface_destroy(Surf);
  };
  // Rows are drawn in strips, each as wide as its own edges need (so that a shallow edge widens only the
  // rows it crosses), halved until a strip keeps within the budget of pixels; a clip box wider than a
  // surface can be is drawn in columns side by side.
  auto Given = [](size_t Pieces) {
    QvDrawWork().LongestStroke = std::max(QvDrawWork().LongestStroke, static_cast<int64_t>(Pieces));
  };
  if (StripPen || Brush) {
    size_t Pieces = Far ? 0 : PieceCount;
    for (const TSubpath& SP : FillPaths) Pieces += SP.Pieces.size();
    for (const TRun& R : Runs) Pieces += R.Pieces.size();
    Given(Pieces);
  }
  auto PaintRows = [&](int32_t Top, int32_t Bottom) {
    std::vector<std::pair<int32_t, int32_t>> Strips{{Top, Bottom}};
    while (!Strips.empty()) {
      const auto [T, B] = Strips.back();
      Strips.pop_back();
      const TRect Span = SpanOf(T, B);
      if (int64_t(Span.Width()) * Span.Height() > kStripPixels && B - T > 1) {
        const int32_t M = T + (B - T) / 2;
        Strips.push_back({M, B});
        Strips.push_back({T, M});
        continue;
      }
      for (int32_t L = Span.Left; L < Span.Right; L += kSurfaceMax)
        PaintArea(TRect(L, T, Span.Right - L > kSurfaceMax ? L + kSurfaceMax : Span.Right, B));
    }
  };
  if (!Long) {
    // A wide pen's figure may reach across all the rows while its stroke's edges pass only a few of them
    // (a ring whose hole shows, a wide dashed arc): its coverage over the clip box's columns alone (and a
    // few more) tells which rows the stroke covers fully, or not at all, far enough from every edge that
    // the cut at the narrow surface's sides cannot change them. Those rows take the pen's colour as a
    // stroke of full coverage lays it, or nothing; only the others are drawn with the edges' columns.
    const TRect All = SpanOf(Top, Bottom);
    const int32_t NL = static_cast<int32_t>(Left0) - kSettleMargin, NR = static_cast<int32_t>(Right0) + kSettleMargin;
    if (Pen && !Brush && int64_t(All.Width()) > 4 * int64_t(NR - NL) &&
        int64_t(All.Width()) * (Bottom - Top) > kStripPixels) {
      // Each row's coverage over the clip columns and two beside them: 0 none, 1 full, 2 partial.
      std::vector<uint8_t> State(size_t(Bottom - Top) + 2, 2);
      const int32_t NW = NR - NL, Rows = static_cast<int32_t>(std::clamp<int64_t>(kStripPixels / NW, 1, kSurfaceMax - 8));
      const int32_t CL = static_cast<int32_t>(Left0) - 2, CR = static_cast<int32_t>(Right0) + 2;
      for (int32_t T = Top - 1; T < Bottom + 1; T += Rows) {
        const int32_t B = std::min(Bottom + 1, T + Rows);
        // Rows above and below as well, so that the surface's top and bottom stay clear of those read.
        const TRect Area(NL, T - 2, NR, B + 2);
        QvDrawWork().SurfacePixels += int64_t(Area.Width()) * Area.Height();
        cairo_surface_t* Mask = cairo_image_surface_create(CAIRO_FORMAT_A8, Area.Width(), Area.Height());
        if (cairo_surface_status(Mask) != CAIRO_STATUS_SUCCESS) {
          cairo_surface_destroy(Mask);
          return PaintRows(Top, Bottom);
        }
        cairo_t* Cr = cairo_create(Mask);
        DrawOn(Cr, Area, true);
        cairo_destroy(Cr);
        cairo_surface_flush(Mask);
        const unsigned char* MData = cairo_image_surface_get_data(Mask);
        const int MStride = cairo_image_surface_get_stride(Mask);
        for (int32_t Y = T; Y < B; ++Y) {
          const unsigned char* Row = MData + int64_t(Y - Area.Top) * MStride + (CL - Area.Left);
          bool None = true, Full = true;
          for (int32_t X = 0; X < CR - CL; ++X) None = None && Row[X] == 0, Full = Full && Row[X] == 255;
          State[size_t(Y - (Top - 1))] = None ? 0 : Full ? 1 : 2;
        }
        cairo_surface_destroy(Mask);
      }
      // A row is settled when it and the rows next to it are alike.
      auto Settled = [&](int32_t Y) {
        const size_t I = size_t(Y - (Top - 1));
        return State[I] != 2 && State[I - 1] == State[I] && State[I + 1] == State[I] ? int(State[I]) : 2;
      };
      for (int32_t Y = Top; Y < Bottom;) {
        const int Kind = Settled(Y);
        int32_t E = Y + 1;
        while (E < Bottom && Settled(E) == Kind) ++E;
        if (Kind == 1) LayOver(D, TRect(static_cast<int32_t>(Left0), Y, static_cast<int32_t>(Right0), E), Pen->Color);
        else if (Kind == 2) PaintRows(Y, E);
        Y = E;
      }
      return;
    }
    return PaintRows(Top, Bottom);
  }
  // Strips of a long figure: each takes the whole figure (so that overlaps unite, dashes keep their phase
  // and closed figures their closing join as when drawn whole) and cairo leaves out what cannot reach the
  // strip's surface; as many strips of at least kLongStripRows as keep the pieces given within a budget.
  const int32_t Rows = int32_t(std::max<int64_t>(
      kLongStripRows, (int64_t(Bottom - Top) * int64_t(PieceCount) + kWholeFigureBudget - 1) / kWholeFigureBudget));
  const int32_t Count = (Bottom - Top + Rows - 1) / Rows;
  Pad = kLongPad;
  if (StripPen || Brush)
    for (int32_t S = 0; S < Count; ++S) PaintRows(Top + S * Rows, std::min(Bottom, Top + (S + 1) * Rows));
  if (PenRuns.empty()) return;

  // The outline in runs: each run's coverage onto a mask of its own extents (two rows above and below it
  // not taken, as for strips), united into the mask of a band of the clip box's rows by the larger value;
  // then the pen's colour goes through the band's mask once.
  std::vector<TBox> RunBoxes;
  RunBoxes.reserve(PenRuns.size());
  for (const TRun& R : PenRuns) {
    TBox H;
    for (const TPiece& P : R.Pieces)
      for (const TPt2& Q : P.P) H.Add(Q);
    RunBoxes.push_back(H.Grown(Reach));
  }
  const bool Dashed = Pen->DashStyle != AADashSolid;
  const bool Unite = !Dashed && (FSmoothing == AASmoothingAntiAlias || FSmoothing == AASmoothingHighQuality);
  // The tiles where runs are united lie on a grid fixed on the figure (its drawn top left), not on the clip
  // box, and the masks take the tiles the box cuts whole: which runs a tile unites then follows the figure
  // wherever the view is scrolled over it. Only the box's own pixels are written.
  const int32_t GridColumns = Unite ? kClashColumns : 1, GridRows = Unite ? kClashRows : 1;
  auto OnGrid = [](double At, double Figure, int32_t Step) {
    return static_cast<int32_t>(At - std::fmod(At - std::max(-1e9, Figure), double(Step)));
  };
  // Where the box does not cut the figure's right or bottom, nothing is drawn past them to judge.
  const bool CutRight = std::ceil(Drawn.R) + 2 > Box.R, CutBottom = std::ceil(Drawn.B) + 2 > Box.B;
  const int32_t AL = OnGrid(Left0, std::floor(Drawn.L) - 1, GridColumns),
                AR = CutRight ? AL + static_cast<int32_t>(std::ceil((Right0 - AL) / GridColumns)) * GridColumns
                              : static_cast<int32_t>(Right0),
                AW = AR - AL;
  const int32_t GridTop = OnGrid(Top, std::floor(Drawn.T) - 1, GridRows),
                GridBottom = CutBottom ? GridTop + (Bottom - GridTop + GridRows - 1) / GridRows * GridRows : Bottom;
  const int32_t WL = static_cast<int32_t>(Left0), WR = static_cast<int32_t>(Right0);
  // Bands of whole tiles.
  const int32_t BandRows = static_cast<int32_t>(
      std::clamp<int64_t>(4 * kStripPixels / AW / GridRows, 1, (kSurfaceMax - 2 * kLongPad - 4) / GridRows)) * GridRows;
  const TARGB PenColor = Pen->Color;
  const std::vector<double> Dash = DashPattern(*Pen);
  cairo_matrix_t Inv = Ctm;
  cairo_matrix_invert(&Inv);
  const double Half = Pen->Width / 2 * std::sqrt(Ctm.xx * Ctm.xx + Ctm.yx * Ctm.yx + Ctm.xy * Ctm.xy + Ctm.yy * Ctm.yy);
  // Runs Which stroked again as one onto the tile TL..TR x TT..TB, their pieces near it only: where each covers
  // part of a pixel, the mask takes what one stroke of all of them covers. Only an undashed pen's: each run
  // starts its dashes where the figure has got to, which one stroke cannot, and dashes placed here end a hair
  // from cairo's own now and then where they meet at corners.
  // How far from its pieces a stretch stroked again can cover a tile's pixels: a mitre may reach several pen
  // widths, a bevel or round join and any cap little more than half of one. Counting the pieces of a wide
  // pen a mitre away would spend the budget on pieces that cannot touch the tile.
  const double UniteReach = (Pen->LineJoin == AAJoinMiter ? Reach : std::min(Reach, 1.5 * Half + 2)) + kDashNear;
  // NearPieces: for each run of Which, the places (ascending) of its pieces that come near the tile.
  auto UniteRuns = [&](const std::vector<uint32_t>& Which, const std::vector<std::vector<uint32_t>>& NearPieces,
                       int32_t TT, int32_t TB, int32_t TL, int32_t TR, int32_t BT, unsigned char* MData, int MStride,
                       const uint8_t* Parts) {
    std::vector<std::vector<TPiece>> Strokes;  // open, but for a closed run wholly near
    std::vector<bool> ClosedStroke;
    for (size_t W = 0; W < Which.size(); ++W) {
      const TRun& Run = PenRuns[Which[W]];
      const std::vector<uint32_t>& Near = NearPieces[W];
      // The stretches of pieces that come near the rows; a closed run wholly near stays closed.
      const size_t N = Run.Pieces.size();
      if (Near.empty()) continue;
      if (Near.size() == N) {
        Strokes.push_back(Run.Pieces), ClosedStroke.push_back(Run.Closed);
        continue;
      }
      const size_t First = Strokes.size();
      std::vector<TPiece> Cur;
      for (size_t K = 0; K < Near.size(); ++K) {
        if (K > 0 && Near[K] != Near[K - 1] + 1) {
          Strokes.push_back(std::move(Cur)), ClosedStroke.push_back(false);
          Cur.clear();
        }
        Cur.push_back(Run.Pieces[Near[K]]);
      }
      // A closed run near at both ends goes on round its start: the last stretch into the first.
      if (Run.Closed && Near.front() == 0 && Near.back() + 1 == N && Strokes.size() > First) {
        Cur.insert(Cur.end(), Strokes[First].begin(), Strokes[First].end());
        Strokes[First] = std::move(Cur);
      } else {
        Strokes.push_back(std::move(Cur)), ClosedStroke.push_back(false);
      }
    }
    if (Strokes.empty()) return;
    // As wide as the pieces given reach, as a run's own surface is: cairo moves an edge it cuts at a side.
    TBox Over;
    for (const std::vector<TPiece>& Ps : Strokes)
      for (const TPiece& P : Ps)
        for (const TPt2& Q : P.P) Over.Add(Q);
    Over = Over.Grown(Reach);
    int32_t RL = static_cast<int32_t>(std::clamp(std::floor(Over.L) - 1, Box.L - Side, Box.R + Side));
    const int32_t RR = static_cast<int32_t>(std::clamp(std::ceil(Over.R) + 2, Box.L - Side, Box.R + Side));
    const int32_t CL = std::max({RL, AL, TL}), CR = std::min({RR, AR, TR});
    if (CL >= CR) return;
    const int32_t Marks = static_cast<int32_t>(std::min(4096.0, std::ceil(3 * Half) + 6));
    const bool Marked = RR - (RL - Marks) <= kSurfaceMax;
    if (Marked) RL -= Marks;
    const int32_t SW = RR - RL, SH = TB - TT + 2 * kLongPad;
    QvDrawWork().SurfacePixels += int64_t(SW) * SH;
    cairo_surface_t* Surf = cairo_image_surface_create(CAIRO_FORMAT_A8, SW, SH);
    if (cairo_surface_status(Surf) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(Surf);
      return;
    }
    cairo_t* Cr = cairo_create(Surf);
    cairo_matrix_t Back, Final;
    cairo_matrix_init_translate(&Back, -RL, -(TT - kLongPad));
    cairo_set_matrix(Cr, &Back);
    size_t Total = 0;
    for (size_t K = 0; K < Strokes.size(); ++K) AppendPieces(Cr, Strokes[K], ClosedStroke[K]), Total += Strokes[K].size();
    Given(Total);
    // Marks down the left columns, as for a run stroked alone, so that each row is scanned the same.
    for (int32_t Y = 0; Marked && Y < SH; ++Y)
      for (const double Within : {0.3, 0.7}) {
        const double MY = TT - kLongPad + Y + Within, MX = RL + Marks / 2.0;
        cairo_move_to(Cr, MX, MY);
        cairo_line_to(Cr, MX + 0.5, MY);
      }
    cairo_matrix_multiply(&Final, &Ctm, &Back);
    cairo_set_matrix(Cr, &Final);
    ApplyPen(Cr, *Pen, 0);
    cairo_set_dash(Cr, nullptr, 0, 0);
    cairo_set_source_rgba(Cr, 0, 0, 0, 1);
    cairo_stroke(Cr);
    cairo_destroy(Cr);
    cairo_surface_flush(Surf);
    const unsigned char* SData = cairo_image_surface_get_data(Surf);
    const int SStride = cairo_image_surface_get_stride(Surf);
    for (int32_t Y = TT; Y < TB; ++Y) {
      const unsigned char* From = SData + int64_t(Y - TT + kLongPad) * SStride + (CL - RL);
      unsigned char* To = MData + int64_t(Y - BT) * MStride + (CL - AL);
      const uint8_t* Part = Parts + size_t(Y - BT) * size_t(AW) + size_t(CL - AL);
      for (int32_t X = 0; X < CR - CL; ++X)
        if (Part[X] > 1) To[X] = std::max(To[X], From[X]);
    }
    cairo_surface_destroy(Surf);
  };
  for (int32_t BT = GridTop; BT < GridBottom; BT += BandRows) {
    const int32_t BB = std::min(GridBottom, BT + BandRows), BH = BB - BT;
    const int32_t WT = std::max(BT, Top), WB = std::min(BB, Bottom);
    cairo_surface_t* Mask = cairo_image_surface_create(CAIRO_FORMAT_A8, AW, BH);
    if (cairo_surface_status(Mask) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(Mask);
      return;
    }
    QvDrawWork().SurfacePixels += int64_t(AW) * BH;
    cairo_surface_flush(Mask);
    unsigned char* MData = cairo_image_surface_get_data(Mask);
    const int MStride = cairo_image_surface_get_stride(Mask);
    // How many runs cover part of each pixel (up to 2), and the runs that cover part of any pixel of each
    // tile: where two runs each cover part of a pixel, the larger part is less than what one stroke of both
    // covers, and those runs are stroked again there as one.
    std::vector<uint8_t> Parts(Unite ? size_t(AW) * size_t(BH) : 0, 0);
    const size_t TileColumns = Unite ? size_t((AW + kClashColumns - 1) / kClashColumns) : 0;
    std::vector<std::vector<uint32_t>> PartRuns(size_t((BH + kClashRows - 1) / kClashRows) * TileColumns);
    for (size_t I = 0; I < PenRuns.size(); ++I) {
      const TBox& H = RunBoxes[I];
      const int32_t RT = static_cast<int32_t>(std::clamp(std::floor(H.T) - 1, double(BT), double(BB))),
                    RB = static_cast<int32_t>(std::clamp(std::ceil(H.B) + 2, double(BT), double(BB)));
      int32_t RL = static_cast<int32_t>(std::clamp(std::floor(H.L) - 1, Box.L - Side, Box.R + Side));
      const int32_t RR = static_cast<int32_t>(std::clamp(std::ceil(H.R) + 2, Box.L - Side, Box.R + Side));
      const int32_t CL = std::max(RL, AL), CR = std::min(RR, AR);
      if (RT >= RB || CL >= CR) continue;
      // Columns to the left, not taken, for the marks that keep cairo's scan exact in every row.
      const int32_t Marks = static_cast<int32_t>(std::min(4096.0, std::ceil(3 * Half) + 6));
      const bool Marked = RR - (RL - Marks) <= kSurfaceMax;
      if (Marked) RL -= Marks;
      const int32_t SW = RR - RL, SH = RB - RT + 2 * kLongPad;
      QvDrawWork().SurfacePixels += int64_t(SW) * SH;
      cairo_surface_t* Surf = cairo_image_surface_create(CAIRO_FORMAT_A8, SW, SH);
      if (cairo_surface_status(Surf) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(Surf);
        continue;
      }
      cairo_t* Cr = cairo_create(Surf);
      cairo_set_antialias(Cr, FSmoothing == AASmoothingAntiAlias || FSmoothing == AASmoothingHighQuality
                                  ? CAIRO_ANTIALIAS_DEFAULT
                                  : CAIRO_ANTIALIAS_NONE);
      cairo_matrix_t Back, Final;
      cairo_matrix_init_translate(&Back, -RL, -(RT - kLongPad));
      cairo_set_matrix(Cr, &Back);
      const TRun& Run = PenRuns[I];
      AppendPieces(Cr, Run.Pieces, Run.Closed);
      Given(Run.Pieces.size());
      // Marks down the left columns, not taken, in every row: cairo takes a short cut for a row that no
      // edge starts or ends in, and the run's pixels there would turn on how sparse it is. Each mark is a
      // short line across, led in through the gap the run starts in, so that its end shows whatever the
      // dashes: its sides start and end within the rows.
      double Lead = 0, Show = 0.5;  // in user units
      const std::vector<double>& Pattern = Run.Pattern.empty() ? Dash : Run.Pattern;
      if (Dashed && !Run.Solid) {
        double Period = 0;
        for (double V : Pattern) Period += V;
        double At = std::fmod(Run.Offset, Period);
        if (At < 0) At += Period;
        size_t E = 0;
        while (At >= Pattern[E]) At -= Pattern[E], E = (E + 1) % Pattern.size();
        if (E % 2) Lead = Pattern[E] - At, E = (E + 1) % Pattern.size(), At = 0;
        Show = std::min(0.5, (Pattern[E] - At) / 2);
      }
      double UX = 1, UY = 0;
      cairo_matrix_transform_distance(&Inv, &UX, &UY);
      const double PerUser = 1 / std::max(1e-9, std::hypot(UX, UY));  // device pixels of a user unit across
      const double MX = RL + Marks / 2.0;
      for (int32_t Y = 0; Marked && Y < SH; ++Y)
        for (const double Within : {0.3, 0.7}) {  // one of the two keeps its sides off the rows' bounds
          const double MY = RT - kLongPad + Y + Within;
          cairo_move_to(Cr, MX - Lead * PerUser, MY);
          cairo_line_to(Cr, MX + Show * PerUser, MY);
        }
      cairo_matrix_multiply(&Final, &Ctm, &Back);
      cairo_set_matrix(Cr, &Final);
      ApplyPen(Cr, *Pen, Run.Offset);
      if (Run.Solid) cairo_set_dash(Cr, nullptr, 0, 0);
      else if (!Run.Pattern.empty()) cairo_set_dash(Cr, Run.Pattern.data(), int(Run.Pattern.size()), Run.Offset);
      cairo_set_source_rgba(Cr, 0, 0, 0, 1);
      cairo_stroke(Cr);
      cairo_destroy(Cr);
      cairo_surface_flush(Surf);
      const unsigned char* SData = cairo_image_surface_get_data(Surf);
      const int SStride = cairo_image_surface_get_stride(Surf);
      for (int32_t Y = RT; Y < RB; ++Y) {
        const unsigned char* From = SData + int64_t(Y - RT + kLongPad) * SStride + (CL - RL);
        unsigned char* To = MData + int64_t(Y - BT) * MStride + (CL - AL);
        if (!Unite) {
          for (int32_t X = 0; X < CR - CL; ++X) To[X] = std::max(To[X], From[X]);
          continue;
        }
        uint8_t* Part = Parts.data() + size_t(Y - BT) * size_t(AW) + size_t(CL - AL);
        const size_t Row = size_t((Y - BT) / kClashRows) * TileColumns;
        for (int32_t X = 0; X < CR - CL; ++X) {
          const unsigned char V = From[X];
          if (V != 0 && V != 255) {
            Part[X] = uint8_t(std::min(2, Part[X] + 1));
            std::vector<uint32_t>& Tile = PartRuns[Row + size_t((X + CL - AL) / kClashColumns)];
            if (Tile.empty() || Tile.back() != I) Tile.push_back(uint32_t(I));
          }
          To[X] = std::max(To[X], V);
        }
      }
      cairo_surface_destroy(Surf);
    }
    // Within a few times what the runs cost: past that, a tile keeps the larger part. A tile is charged the
    // pieces it strokes again (those near it) and a share of those it looks over (its tile row's).
    int64_t Budget = int64_t(1) << 16;
    for (size_t I = 0; Unite && I < PenRuns.size(); ++I)
      if (RunBoxes[I].T < BB + 2 && RunBoxes[I].B > BT - 2) Budget += 4 * int64_t(PenRuns[I].Pieces.size());
    // Each run's pieces by the tile rows they come near, made for a run when a tile first needs it: only the
    // rows from its first to its last near one, so that a tall band of short runs holds no more than its pieces.
    const size_t TileRows = TileColumns ? PartRuns.size() / TileColumns : 0;
    struct TRowPieces {
      size_t First = 0;
      bool Made = false;
      std::vector<std::vector<uint32_t>> Rows;
    };
    std::vector<TRowPieces> RowPieces(TileRows ? PenRuns.size() : 0);
    static const std::vector<uint32_t> kNone;
    auto RowOf = [&](uint32_t I, size_t Row) -> const std::vector<uint32_t>& {
      TRowPieces& R = RowPieces[I];
      if (!R.Made) {
        R.Made = true;
        const std::vector<TPiece>& Ps = PenRuns[I].Pieces;
        Budget -= int64_t(Ps.size()) / 8;
        std::vector<std::pair<size_t, size_t>> Span(Ps.size(), {1, 0});
        size_t Lo = TileRows, Hi = 0;
        for (size_t K = 0; K < Ps.size(); ++K) {
          const TBox H = HullOf(Ps[K]).Grown(UniteReach);
          if (!(H.B >= BT && H.T <= BB)) continue;
          const size_t R0 = size_t(std::clamp(std::floor((H.T - BT) / kClashRows), 0.0, double(TileRows - 1)));
          const size_t R1 = size_t(std::clamp(std::floor((H.B - BT) / kClashRows), 0.0, double(TileRows - 1)));
          Span[K] = {R0, R1}, Lo = std::min(Lo, R0), Hi = std::max(Hi, R1);
        }
        if (Lo <= Hi) {
          R.First = Lo;
          R.Rows.resize(Hi - Lo + 1);
          for (size_t K = 0; K < Ps.size(); ++K)
            for (size_t Q = Span[K].first; Q <= Span[K].second; ++Q) R.Rows[Q - Lo].push_back(uint32_t(K));
        }
      }
      return Row >= R.First && Row - R.First < R.Rows.size() ? R.Rows[Row - R.First] : kNone;
    };
    std::vector<std::vector<uint32_t>> NearPieces;
    for (size_t T = 0; T < PartRuns.size(); ++T) {
      if (PartRuns[T].size() < 2 || PartRuns[T].size() > kUniteRuns || Budget <= 0) continue;
      const int32_t TT = BT + int32_t(T / TileColumns) * kClashRows, TB = std::min(BB, TT + kClashRows);
      const int32_t TL = AL + int32_t(T % TileColumns) * kClashColumns, TR = std::min(AR, TL + kClashColumns);
      bool Clash = false;
      for (int32_t Y = TT; Y < TB && !Clash; ++Y) {
        const unsigned char* To = MData + int64_t(Y - BT) * MStride;
        const uint8_t* Part = Parts.data() + size_t(Y - BT) * size_t(AW);
        for (int32_t X = TL - AL; X < TR - AL && !Clash; ++X) Clash = Part[X] > 1 && To[X] != 255;
      }
      if (!Clash) continue;
      const TBox Near = TBox{double(TL), double(TT), double(TR), double(TB)}.Grown(UniteReach);
      int64_t Walk = 0, Looked = 0;
      NearPieces.assign(PartRuns[T].size(), {});
      for (size_t W = 0; W < PartRuns[T].size(); ++W) {
        const uint32_t I = PartRuns[T][W];
        const std::vector<uint32_t>& Row = RowOf(I, T / TileColumns);
        for (uint32_t K : Row)
          if (HullOf(PenRuns[I].Pieces[K]).Meets(Near)) NearPieces[W].push_back(K);
        Walk += int64_t(NearPieces[W].size()), Looked += int64_t(Row.size());
      }
      Budget -= Looked / 8;
      if (Walk > Budget) continue;
      Budget -= Walk;
      UniteRuns(PartRuns[T], NearPieces, TT, TB, TL, TR, BT, MData, MStride, Parts.data());
    }
    cairo_surface_mark_dirty(Mask);
    // The colour through the mask, as cairo lays a stroke's coverage.
    QvDrawWork().SurfacePixels += int64_t(AW) * BH;
    cairo_surface_t* Surf = cairo_image_surface_create(CAIRO_FORMAT_RGB24, AW, BH);
    if (cairo_surface_status(Surf) == CAIRO_STATUS_SUCCESS) {
      cairo_surface_flush(Surf);
      unsigned char* Data = cairo_image_surface_get_data(Surf);
      const int Stride = cairo_image_surface_get_stride(Surf);
      for (int32_t Y = WT; Y < WB; ++Y) {
        auto* Row = reinterpret_cast<uint32_t*>(Data + int64_t(Y - BT) * Stride);
        for (int32_t X = WL; X < WR; ++X) Row[X - AL] = ColorRefToPixel(D.Color(D.S.Get(X, Y)));
      }
      cairo_surface_mark_dirty(Surf);
      cairo_t* Cr = cairo_create(Surf);
      SetColor(Cr, PenColor);
      cairo_mask_surface(Cr, Mask, 0, 0);
      cairo_destroy(Cr);
      cairo_surface_flush(Surf);
      const bool Keep32 = D.S.Bpp == 32;
      for (int32_t Y = WT; Y < WB; ++Y) {
        const auto* Row = reinterpret_cast<const uint32_t*>(Data + int64_t(Y - BT) * Stride);
        const unsigned char* M = MData + int64_t(Y - BT) * MStride;
        for (int32_t X = WL; X < WR; ++X) {
          if (!M[X - AL] || !D.Visible(X, Y)) continue;
          const uint32_t Old = D.S.Get(X, Y);
          const COLORREF C = PixelToColorRef(Row[X - AL] & 0xFFFFFF);
          if (C == D.Color(Old)) continue;
          uint32_t V = D.Native(C);
          if (Keep32) V |= Old & 0xFF000000u;
          D.S.Set(X, Y, V);
        }
      }
    }
    cairo_surface_destroy(Surf);
    cairo_surface_destroy(Mask);
  }
}

void TAAGraphics::DrawLine(const TAAPen& Pen, double X1, double Y1, double X2, double Y2) {
  Paint([&](TPathSink& Cr) {
    Cr.MoveTo(X1, Y1);
    Cr.LineTo(X2, Y2);
  }, &Pen, nullptr, ALTERNATE);
}

void TAAGraphics::DrawLines(const TAAPen& Pen, const TPoint* Points, int Count) {
  if (!Points || Count < 2) return;
  Paint([&](TPathSink& Cr) {
    Cr.Expect(size_t(Count));
    Cr.MoveTo(Points[0].X, Points[0].Y);
    Cr.LinesTo(Points + 1, size_t(Count - 1));
  }, &Pen, nullptr, ALTERNATE);
}

void TAAGraphics::DrawRectangle(const TAAPen& Pen, double X, double Y, double W, double H) {
  Paint([&](TPathSink& Cr) { RectanglePath(Cr, X, Y, W, H); }, &Pen, nullptr, ALTERNATE);
}

void TAAGraphics::FillRectangle(const TAABrush& Brush, double X, double Y, double W, double H) {
  // Fills cover the area between pixel edges, so they are drawn without the half-pixel offset.
  Paint([&](TPathSink& Cr) { RectanglePath(Cr, X - 0.5, Y - 0.5, W, H); }, nullptr, &Brush, ALTERNATE);
}

void TAAGraphics::DrawEllipse(const TAAPen& Pen, double X, double Y, double W, double H) {
  Paint([&](TPathSink& Cr) {
    Cr.NewSubPath();
    ArcPath(Cr, X, Y, W, H, 0, 360);
    Cr.ClosePath();
  }, &Pen, nullptr, ALTERNATE);
}

void TAAGraphics::FillEllipse(const TAABrush& Brush, double X, double Y, double W, double H) {
  Paint([&](TPathSink& Cr) {
    Cr.NewSubPath();
    ArcPath(Cr, X - 0.5, Y - 0.5, W, H, 0, 360);
    Cr.ClosePath();
  }, nullptr, &Brush, ALTERNATE);
}

void TAAGraphics::DrawPolygon(const TAAPen& Pen, const TPoint* Points, int Count) {
  if (!Points || Count < 2) return;
  Paint([&](TPathSink& Cr) {
    Cr.Expect(size_t(Count));
    Cr.MoveTo(Points[0].X, Points[0].Y);
    Cr.LinesTo(Points + 1, size_t(Count - 1));
    Cr.ClosePath();
  }, &Pen, nullptr, ALTERNATE);
}

void TAAGraphics::FillPolygon(const TAABrush& Brush, const TPoint* Points, int Count, int FillMode) {
  if (!Points || Count < 3) return;
  Paint([&](TPathSink& Cr) {
    Cr.Expect(size_t(Count));
    Cr.MoveTo(Points[0].X - 0.5, Points[0].Y - 0.5);
    for (int I = 1; I < Count; ++I) Cr.LineTo(Points[I].X - 0.5, Points[I].Y - 0.5);
    Cr.ClosePath();
  }, nullptr, &Brush, FillMode);
}

void TAAGraphics::DrawArc(const TAAPen& Pen, double X, double Y, double W, double H, double Start, double Sweep) {
  Paint([&](TPathSink& Cr) {
    Cr.NewSubPath();
    ArcPath(Cr, X, Y, W, H, Start, Sweep);
  }, &Pen, nullptr, ALTERNATE);
}


void TAAGraphics::DrawPath(const TAAPen& Pen, const TAAPath& Path) {
  Paint([&](TPathSink& Cr) {
    for (const auto& It : Path.FItems) {
      if (It.Kind == 0) {
        ArcPath(Cr, It.A[0], It.A[1], It.A[2], It.A[3], It.A[4], It.A[5]);
      } else if (It.Kind == 1) {
        if (Cr.HasCurrentPoint()) Cr.LineTo(It.A[0], It.A[1]);
        else Cr.MoveTo(It.A[0], It.A[1]);
        Cr.LineTo(It.A[2], It.A[3]);
      } else {
        Cr.ClosePath();
      }
    }
  }, &Pen, nullptr, ALTERNATE);
}

void TAAGraphics::FillPath(const TAABrush& Brush, const TAAPath& Path) {
  Paint([&](TPathSink& Cr) {
    Cr.Translate(-0.5, -0.5);
    for (const auto& It : Path.FItems) {
      if (It.Kind == 0) {
        ArcPath(Cr, It.A[0], It.A[1], It.A[2], It.A[3], It.A[4], It.A[5]);
      } else if (It.Kind == 1) {
        if (Cr.HasCurrentPoint()) Cr.LineTo(It.A[0], It.A[1]);
        else Cr.MoveTo(It.A[0], It.A[1]);
        Cr.LineTo(It.A[2], It.A[3]);
      } else {
        Cr.ClosePath();
      }
    }
    Cr.ClosePath();
  }, nullptr, &Brush, ALTERNATE);
}

// Puts R before the world transform W (R applies first, to the figure's own coordinates).
static void Prepend(TAAMatrix& W, const cairo_matrix_t& R) {
  cairo_matrix_t M, Out;
  cairo_matrix_init(&M, W.M11, W.M12, W.M21, W.M22, W.DX, W.DY);
  cairo_matrix_multiply(&Out, &R, &M);
  W = {static_cast<float>(Out.xx), static_cast<float>(Out.yx), static_cast<float>(Out.xy),
       static_cast<float>(Out.yy), static_cast<float>(Out.x0), static_cast<float>(Out.y0)};
}

void TAAGraphics::RotateTransform(float Degrees) {
  cairo_matrix_t R;
  cairo_matrix_init_rotate(&R, Degrees * M_PI / 180.0);
  Prepend(FMatrix, R);
}

void TAAGraphics::TranslateTransform(float DX, float DY) {
  cairo_matrix_t R;
  cairo_matrix_init_translate(&R, DX, DY);
  Prepend(FMatrix, R);
}

void TAAGraphics::ScaleTransform(float SX, float SY) {
  cairo_matrix_t R;
  cairo_matrix_init_scale(&R, SX, SY);
  Prepend(FMatrix, R);
}
