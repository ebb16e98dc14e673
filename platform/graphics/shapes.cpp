#include "platform/graphics/shapes.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "platform/graphics/draw_work.h"
#include "platform/graphics/region.h"

namespace qvgfx {

bool TShape::Empty() const {
  for (const auto& R : Rows)
    if (!R.empty()) return false;
  return true;
}

bool TShape::Contains(int32_t X, int32_t Y) const {
  if (Y < Top || Y >= Top + static_cast<int32_t>(Rows.size())) return false;
  for (auto [A, B] : Rows[Y - Top])
    if (X >= A && X < B) return true;
  return false;
}

static void Order(int32_t& A, int32_t& B) {
  if (B < A) std::swap(A, B);
}

// Row range [Top, Bottom) cut to the window.
static bool RowRange(int64_t& Top, int64_t& Bottom, const TRect& Window) {
  Top = std::max<int64_t>(Top, Window.Top);
  Bottom = std::min<int64_t>(Bottom, Window.Bottom);
  return Top < Bottom;
}

static void AddSpan(TSpans& Row, int64_t A, int64_t B, const TRect& Window) {
  A = std::max<int64_t>(A, Window.Left);
  B = std::min<int64_t>(B, Window.Right);
  if (A < B) Row.push_back({static_cast<int32_t>(A), static_cast<int32_t>(B)});
}

TShape RectShape(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, const TRect& Window) {
  TShape S;
  int64_t T = Y1, B = Y2;
  if (X2 <= X1 || Y2 <= Y1 || !RowRange(T, B, Window)) return S;
  TSpans Row;
  AddSpan(Row, X1, X2, Window);
  if (Row.empty()) return S;
  S.Top = static_cast<int32_t>(T);
  S.Rows.assign(static_cast<size_t>(B - T), Row);
  return S;
}

// Rows of the ellipse in the box, symmetric about both axes. The outline runs through pixel centres on
// the ellipse of semi-axes (W - 1) / 2 and (H - 1) / 2; a pixel is inside when it lies within the
// ellipse a quarter pixel larger. In quarter-pixel units u = 4x - 2(X1 + X2 - 1), A = 2W - 1:
// u²B² + v²A² <= A²B².
TShape EllipseShape(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, const TRect& Window) {
  Order(X1, X2);
  Order(Y1, Y2);
  TShape S;
  int64_t W = static_cast<int64_t>(X2) - X1, H = static_cast<int64_t>(Y2) - Y1;
  int64_t T = Y1, Bt = Y2;
  if (W <= 0 || H <= 0 || !RowRange(T, Bt, Window)) return S;
  S.Top = static_cast<int32_t>(T);
  S.Rows.resize(static_cast<size_t>(Bt - T));
  QvDrawWork().EllipseRows += Bt - T;
  int64_t A = 2 * W - 1, B = 2 * H - 1;
  int64_t SumX = static_cast<int64_t>(X1) + X2 - 1;
  for (int64_t Y = T; Y < Bt; ++Y) {
    int64_t R = Y - Y1;
    int64_t V = 2 * (2 * R - (H - 1));
    if (std::llabs(V) > B) continue;
    int64_t U;
    if (A < (int64_t(1) << 28) && B < (int64_t(1) << 28)) {
      // largest half-pixel offset U (same parity as W - 1) with (2U)² B² <= A² (B² - V²), exactly
      __int128 Rhs = static_cast<__int128>(A) * A * (static_cast<__int128>(B) * B - static_cast<__int128>(V) * V);
      long double Est = std::sqrt(static_cast<long double>(Rhs)) / static_cast<long double>(B) / 2;
      U = static_cast<int64_t>(Est) + 1;
      while (U >= 0 && static_cast<__int128>(2 * U) * (2 * U) * B * B > Rhs) --U;
    } else {
      // figures of hundreds of millions of pixels: the nearest pixel is close enough
      long double Q = static_cast<long double>(V) / B;
      U = static_cast<int64_t>(std::floor(static_cast<long double>(A) * std::sqrt(std::max(0.0L, 1 - Q * Q)) / 2));
    }
    if ((U & 1) != ((W - 1) & 1)) --U;
    if (U < 0) continue;
    AddSpan(S.Rows[static_cast<size_t>(Y - T)], (SumX - U) / 2, (SumX + U) / 2 + 1, Window);
  }
  return S;
}

TShape RoundRectShape(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t W, int32_t H, const TRect& Window) {
  Order(X1, X2);
  Order(Y1, Y2);
  int64_t BW = static_cast<int64_t>(X2) - X1, BH = static_cast<int64_t>(Y2) - Y1;
  // A corner ellipse fits the 32-bit range: one as wide as a box of the whole range has straight sides.
  int64_t CW = std::min<int64_t>({std::abs(static_cast<int64_t>(W)), BW, INT32_MAX});
  int64_t CH = std::min<int64_t>({std::abs(static_cast<int64_t>(H)), BH, INT32_MAX});
  if (CW <= 0 || CH <= 0) return RectShape(X1, Y1, X2, Y2, Window);
  TShape S;
  int64_t T = Y1, Bt = Y2;
  if (BW <= 0 || BH <= 0 || !RowRange(T, Bt, Window)) return S;
  // Only the corner rows that can be seen are taken from the corner ellipse, one at a time.
  auto CornerRow = [&](int64_t R, int64_t& Inset) {
    const TShape E = EllipseShape(0, 0, static_cast<int32_t>(CW), static_cast<int32_t>(CH),
                                  TRect(0, static_cast<int32_t>(R), static_cast<int32_t>(CW), static_cast<int32_t>(R + 1)));
    if (E.Rows.empty() || E.Rows.front().empty()) return false;
    Inset = E.Rows.front().front().first;
    return true;
  };
  S.Top = static_cast<int32_t>(T);
  S.Rows.resize(static_cast<size_t>(Bt - T));
  int64_t Half = (CH + 1) / 2;
  for (int64_t Y = T; Y < Bt; ++Y) {
    int64_t R = Y - Y1, FromBottom = BH - 1 - R;
    int64_t Inset = 0;
    if (R < Half) {
      if (!CornerRow(R, Inset)) continue;
    } else if (FromBottom < Half) {
      if (!CornerRow(CH - 1 - FromBottom, Inset)) continue;
    }
    if (X1 + Inset < X2 - Inset) AddSpan(S.Rows[static_cast<size_t>(Y - T)], X1 + Inset, X2 - Inset, Window);
  }
  return S;
}

// Products of two 33-bit extents need more than 64 bits; the quotient fits again.
static int64_t CeilDiv(__int128 N, int64_t D) {
  __int128 Dd = D;
  if (Dd < 0) {
    N = -N;
    Dd = -Dd;
  }
  return static_cast<int64_t>(N >= 0 ? (N + Dd - 1) / Dd : -((-N) / Dd));
}

void PolygonRows(const TPoint* Points, const int* Counts, int Polygons, int FillMode, const TRect& Window,
                 const std::function<void(int32_t Y, const TSpans& Row)>& Row, int64_t OffX, int64_t OffY) {
  // Kept small: a polygon may have millions of edges. The ends stay unmoved; rows are moved ones.
  struct Edge {
    int32_t XA, YA, XB, YB;
    int64_t Lo() const { return std::min(YA, YB); }
    int64_t Hi() const { return std::max(YA, YB); }
  };
  std::vector<Edge> Edges;
  int64_t MinY = INT64_MAX, MaxY = INT64_MIN;
  const TPoint* P = Points;
  for (int Poly = 0; Poly < Polygons; ++Poly) {
    int N = Counts[Poly];
    for (int I = 0; I < N; ++I) {
      TPoint A = P[I], B = P[(I + 1) % N];
      MinY = std::min<int64_t>(MinY, A.Y + OffY);
      MaxY = std::max<int64_t>(MaxY, A.Y + OffY);
      if (A.Y == B.Y || std::max(A.Y, B.Y) + OffY <= Window.Top || std::min(A.Y, B.Y) + OffY >= Window.Bottom) continue;
      Edges.push_back({A.X, A.Y, B.X, B.Y});
    }
    P += N;
  }
  if (Edges.empty() || MaxY <= MinY || !RowRange(MinY, MaxY, Window)) return;
  // Edges enter the active list by their top row and leave it below their bottom one, so that each row
  // works out only the edges crossing it.
  std::sort(Edges.begin(), Edges.end(), [](const Edge& A, const Edge& B) { return A.Lo() < B.Lo(); });
  std::vector<Edge> Active;
  size_t Next = 0;
  std::vector<std::pair<int64_t, int>> X;
  TSpans Spans;
  auto Add = [&Spans, &Window](int64_t A, int64_t B) {
    A = std::max<int64_t>(A, Window.Left);
    B = std::min<int64_t>(B, Window.Right);
    if (B <= A) return;
    if (!Spans.empty() && Spans.back().second >= A) Spans.back().second = static_cast<int32_t>(std::max<int64_t>(B, Spans.back().second));
    else Spans.push_back({static_cast<int32_t>(A), static_cast<int32_t>(B)});
  };
  for (int64_t Y = MinY; Y < MaxY; ++Y) {
    // The row unmoved, as the edges are.
    const int64_t U = Y - OffY;
    Active.erase(std::remove_if(Active.begin(), Active.end(), [U](const Edge& E) { return E.Hi() <= U; }), Active.end());
    for (; Next < Edges.size() && Edges[Next].Lo() <= U; ++Next)
      if (Edges[Next].Hi() > U) Active.push_back(Edges[Next]);
    if (Active.empty()) {
      // No edge until the next one's top row: those rows are empty.
      if (Next == Edges.size()) break;
      Y = std::max(Y, Edges[Next].Lo() + OffY - 1);
      continue;
    }
    QvDrawWork().PolygonEdgeRows += static_cast<int64_t>(Active.size());
    X.clear();
    for (const Edge& E : Active) {
      // the first pixel at or right of the crossing
      int64_t Cx = E.XA + OffX + CeilDiv(static_cast<__int128>(U - E.YA) * (int64_t(E.XB) - E.XA), int64_t(E.YB) - E.YA);
      X.push_back({Cx, E.YB > E.YA ? 1 : -1});
    }
    std::sort(X.begin(), X.end());
    Spans.clear();
    if (FillMode == WINDING) {
      int Wind = 0;
      for (size_t I = 0; I + 1 < X.size(); ++I) {
        Wind += X[I].second;
        if (Wind != 0) Add(X[I].first, X[I + 1].first);
      }
    } else {
      for (size_t I = 0; I + 1 < X.size(); I += 2) Add(X[I].first, X[I + 1].first);
    }
    if (!Spans.empty()) Row(static_cast<int32_t>(Y), Spans);
  }
}

TShape PolygonShape(const TPoint* Points, const int* Counts, int Polygons, int FillMode, const TRect& Window,
                    int64_t OffX, int64_t OffY) {
  int64_t MinY = INT64_MAX, MaxY = INT64_MIN;
  bool Sloped = false;
  const TPoint* P = Points;
  for (int Poly = 0; Poly < Polygons; ++Poly) {
    for (int I = 0; I < Counts[Poly]; ++I) {
      MinY = std::min<int64_t>(MinY, P[I].Y + OffY);
      MaxY = std::max<int64_t>(MaxY, P[I].Y + OffY);
      Sloped = Sloped || P[I].Y != P[(I + 1) % Counts[Poly]].Y;
    }
    P += Counts[Poly];
  }
  TShape S;
  if (!Sloped || MaxY <= MinY || !RowRange(MinY, MaxY, Window)) return S;
  S.Top = static_cast<int32_t>(MinY);
  S.Rows.resize(static_cast<size_t>(MaxY - MinY));
  PolygonRows(
      Points, Counts, Polygons, FillMode, Window,
      [&S](int32_t Y, const TSpans& Row) { S.Rows[static_cast<size_t>(int64_t(Y) - S.Top)] = Row; }, OffX, OffY);
  return S;
}

TSpans SpanAnd(const TSpans& A, const TSpans& B) {
  TSpans R;
  size_t I = 0, J = 0;
  while (I < A.size() && J < B.size()) {
    int32_t L = std::max(A[I].first, B[J].first), H = std::min(A[I].second, B[J].second);
    if (L < H) R.push_back({L, H});
    if (A[I].second < B[J].second) ++I;
    else ++J;
  }
  return R;
}

TSpans SpanDiff(const TSpans& A, const TSpans& B) {
  TSpans R;
  size_t J = 0;
  for (auto [L, H] : A) {
    int32_t Cur = L;
    while (J < B.size() && B[J].second <= Cur) ++J;
    size_t K = J;
    while (K < B.size() && B[K].first < H) {
      if (B[K].first > Cur) R.push_back({Cur, B[K].first});
      Cur = std::max(Cur, B[K].second);
      if (B[K].second >= H) break;
      ++K;
    }
    if (Cur < H) R.push_back({Cur, H});
  }
  return R;
}

static const TSpans& RowOf(const TShape& S, int64_t Y) {
  static const TSpans None;
  if (Y < S.Top || Y >= S.Top + static_cast<int64_t>(S.Rows.size())) return None;
  return S.Rows[static_cast<size_t>(Y - S.Top)];
}

TShape BoundaryOf(const TShape& S) {
  TShape R;
  R.Top = S.Top;
  R.Rows.resize(S.Rows.size());
  for (size_t I = 0; I < S.Rows.size(); ++I) {
    const TSpans& Row = S.Rows[I];
    // Inside: the pixel and its four neighbours all belong to the shape.
    TSpans Narrow;
    for (auto [L, H] : Row)
      if (L + 1 < H - 1) Narrow.push_back({L + 1, H - 1});
    int64_t Y = S.Top + static_cast<int64_t>(I);
    TSpans Inside = SpanAnd(SpanAnd(Narrow, RowOf(S, Y - 1)), RowOf(S, Y + 1));
    R.Rows[I] = SpanDiff(Row, Inside);
  }
  return R;
}

TShape Subtract(const TShape& A, const TShape& B) {
  TShape R;
  R.Top = A.Top;
  R.Rows.resize(A.Rows.size());
  for (size_t I = 0; I < A.Rows.size(); ++I) R.Rows[I] = SpanDiff(A.Rows[I], RowOf(B, A.Top + static_cast<int64_t>(I)));
  return R;
}

bool ClipSegmentToBox(double X, double Y, double DX, double DY, double L, double T, double R, double B, double& T0,
                      double& T1) {
  T0 = 0, T1 = 1;
  auto Edge = [&](double P, double Q) {
    if (P == 0) return Q >= 0;
    const double Share = Q / P;
    if (P < 0) T0 = std::max(T0, Share);
    else T1 = std::min(T1, Share);
    return true;
  };
  return Edge(-DX, X - L) && Edge(DX, R - X) && Edge(-DY, Y - T) && Edge(DY, B - Y) && T0 < T1;
}

}  // namespace qvgfx
