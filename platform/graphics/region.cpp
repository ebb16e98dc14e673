/*
 * Keeps a region as rectangles in horizontal bands, where rectangles of one band share Top and
 * Bottom and bands follow each other down the page. AppendBand adds each band and merges it into
 * the band above when they touch and hold the same spans. Set operations turn both regions into
 * bands, cut the height at every band edge of either region, combine the spans of each slice and
 * append the result. FromRects unites arbitrary rectangles through per-row buckets or a sweep over
 * their edges, while shapes arrive row by row through FromRowSource; the free functions wrap these
 * and return the region's kind.
 */
#include "platform/graphics/region.h"

#include <algorithm>

#include "platform/graphics/shapes.h"

namespace {

using Spans = qvgfx::TSpans;

// One band of a region: the spans that every row from Top to Bottom covers.
struct Band {
  int32_t Top, Bottom;
  Spans S;
};

// Groups consecutive rectangles that share a Top into one band, which relies on each band's
// rectangles being stored next to each other.
std::vector<Band> ToBands(const std::vector<TRect>& Rects) {
  std::vector<Band> B;
  for (const TRect& R : Rects) {
    if (B.empty() || B.back().Top != R.Top) B.push_back({R.Top, R.Bottom, {}});
    B.back().S.push_back({R.Left, R.Right});
  }
  return B;
}

// Binary search finds the last band whose Top is at most Y; a Y in a gap or outside every band
// gets the shared empty list. With bands [0,4) and [6,9), Y = 5 finds the first band and then
// fails its Bottom test.
const Spans* SpansAt(const std::vector<Band>& B, int32_t Y) {
  static const Spans None;
  auto It = std::upper_bound(B.begin(), B.end(), Y, [](int32_t V, const Band& Bd) { return V < Bd.Top; });
  if (It == B.begin()) return &None;
  --It;
  return Y < It->Bottom ? &It->S : &None;
}

// A and B are sorted, disjoint spans; one pass over their edges.
Spans CombineSpans(const Spans& A, const Spans& B, int Mode) {
  // Every span edge of either input, sorted and without repeats, cuts the row into pieces inside
  // which membership in A and in B cannot change.
  std::vector<int32_t> Xs;
  Xs.reserve(2 * (A.size() + B.size()));
  for (auto [L, R] : A) Xs.insert(Xs.end(), {L, R});
  for (auto [L, R] : B) Xs.insert(Xs.end(), {L, R});
  std::sort(Xs.begin(), Xs.end());
  Xs.erase(std::unique(Xs.begin(), Xs.end()), Xs.end());
  size_t Ia = 0, Ib = 0;
  // Whether X lies in S, for X that only grows between calls (I is S's cursor).
  auto In = [](const Spans& S, size_t& I, int32_t X) {
    while (I < S.size() && S[I].second <= X) ++I;
    // The cursor skips spans that end at or before X; since spans are sorted and disjoint, the
    // next one holds X exactly when it starts at or before X.
    return I < S.size() && X >= S[I].first;
  };
  Spans Out;
  // Each piece [Xs[I], Xs[I+1]) is tested at its left edge; any mode other than AND, OR and XOR
  // gives A less B.
  for (size_t I = 0; I + 1 < Xs.size(); ++I) {
    bool a = In(A, Ia, Xs[I]), b = In(B, Ib, Xs[I]);
    bool r = Mode == RGN_AND ? (a && b) : Mode == RGN_OR ? (a || b) : Mode == RGN_XOR ? (a != b) : (a && !b);
    if (!r) continue;
    // A piece that starts where the last output span ends extends that span, so with A = [0,5) and
    // B = [5,8) under OR the result is the single span [0,8).
    if (!Out.empty() && Out.back().second == Xs[I]) Out.back().second = Xs[I + 1];
    else Out.push_back({Xs[I], Xs[I + 1]});
  }
  return Out;
}

// Empty spans or a zero height add nothing, so no empty rectangle ever enters a region.
void AppendBand(std::vector<TRect>& Out, int32_t Top, int32_t Bottom, const Spans& S) {
  if (S.empty() || Bottom <= Top) return;
  // Merge with the band just above when it touches and has the same spans.
  size_t N = S.size();
  // The last N rectangles are a candidate for the band above. They match only if they begin a band
  // (the rectangle before them has another Top), end where this band starts, and hold the same
  // spans in the same order. On a match they are stretched down to Bottom, so repeated rows of a
  // shape collapse into one band.
  if (Out.size() >= N) {
    size_t First = Out.size() - N;
    bool Same = Out[First].Bottom == Top && (First == 0 || Out[First - 1].Top != Out[First].Top);
    for (size_t I = 0; Same && I < N; ++I) {
      const TRect& R = Out[First + I];
      Same = R.Top == Out[First].Top && R.Bottom == Top && R.Left == S[I].first && R.Right == S[I].second;
    }
    if (Same) {
      for (size_t I = 0; I < N; ++I) Out[First + I].Bottom = Bottom;
      return;
    }
  }
  for (auto [L, R] : S) Out.push_back(TRect(L, Top, R, Bottom));
}

}  // namespace

// The corners are put in order first, so a rectangle given right to left or bottom to top makes
// the same region; an empty one makes an empty region.
TRegion::TRegion(const TRect& R) {
  TRect N(std::min(R.Left, R.Right), std::min(R.Top, R.Bottom), std::max(R.Left, R.Right),
          std::max(R.Top, R.Bottom));
  if (!IsRectEmpty(N)) FRects.push_back(N);
  Normalize();
}

int TRegion::Kind() const {
  if (FRects.empty()) return NULLREGION;
  return FRects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// Rectangles lie in band order, so the scan stops at the first one that starts below Y.
bool TRegion::Contains(int32_t X, int32_t Y) const {
  for (const TRect& R : FRects) {
    if (R.Top > Y) break;
    if (PtInRect(R, TPoint(X, Y))) return true;
  }
  return false;
}

bool TRegion::Overlaps(const TRect& R) const {
  TRect T;
  for (const TRect& Q : FRects)
    if (IntersectRect(T, Q, R)) return true;
  return false;
}

void TRegion::Offset(int32_t DX, int32_t DY) {
  for (TRect& R : FRects) OffsetRect(R, DX, DY);
  Normalize();
}

// FBounds is rebuilt from nothing as the union of all rectangles, so it must follow every change
// to FRects.
void TRegion::Normalize() {
  FBounds = TRect();
  for (const TRect& R : FRects) UnionRect(FBounds, FBounds, R);
}

// Each entry of Rows is one row, counted down from Top, and is added as a band one pixel high;
// AppendBand merges runs of equal rows.
TRegion TRegion::FromRows(int32_t Top, const std::vector<std::vector<std::pair<int32_t, int32_t>>>& Rows) {
  TRegion G;
  for (size_t I = 0; I < Rows.size(); ++I) {
    int32_t Y = Top + static_cast<int32_t>(I);
    AppendBand(G.FRects, Y, Y + 1, Rows[I]);
  }
  G.Normalize();
  return G;
}

// Each row the source gives becomes a band one pixel high, in the order given, so rows must arrive
// from the top down for the bands to stay sorted.
TRegion TRegion::FromRowSource(const std::function<void(const TRowSink& Sink)>& Source) {
  TRegion G;
  Source([&G](int32_t Y, const Spans& S) { AppendBand(G.FRects, Y, Y + 1, S); });
  G.Normalize();
  return G;
}

TRegion TRegion::FromRects(const std::vector<TRect>& Rects) {
  // Rectangles a row or a few high (the bands of many polygons) go into one bucket per row: no sort over
  // all their edges. The sweep below serves tall rectangles, whose rows would be too many to list.
  int64_t Cover = 0, NonEmpty = 0;
  int32_t Top = 0, Bottom = 0;
  for (const TRect& R : Rects)
    if (!IsRectEmpty(R)) {
      Top = NonEmpty ? std::min(Top, R.Top) : R.Top;
      Bottom = NonEmpty ? std::max(Bottom, R.Bottom) : R.Bottom;
      Cover += int64_t(R.Bottom) - R.Top;
      ++NonEmpty;
    }
  if (NonEmpty == 0) return TRegion();
  const int64_t Limit = 4 * NonEmpty + 65536, H = int64_t(Bottom) - Top;
  if (Cover <= Limit && H <= Limit) {
    // Start counts spans per row, and the prefix sum turns these counts into each row's first slot
    // in Flat; At is each row's write cursor.
    std::vector<uint32_t> Start(static_cast<size_t>(H) + 1, 0);
    for (const TRect& R : Rects)
      if (!IsRectEmpty(R))
        for (int32_t Y = R.Top; Y < R.Bottom; ++Y) ++Start[static_cast<size_t>(Y - Top) + 1];
    for (size_t I = 1; I < Start.size(); ++I) Start[I] += Start[I - 1];
    std::vector<uint32_t> At(Start.begin(), Start.end() - 1);
    Spans Flat(static_cast<size_t>(Cover));
    for (const TRect& R : Rects)
      if (!IsRectEmpty(R))
        for (int32_t Y = R.Top; Y < R.Bottom; ++Y) Flat[At[static_cast<size_t>(Y - Top)]++] = {R.Left, R.Right};
    TRegion G;
    Spans S;
    for (int64_t I = 0; I < H; ++I) {
      auto First = Flat.begin() + Start[static_cast<size_t>(I)], Last = Flat.begin() + Start[static_cast<size_t>(I) + 1];
      // Rectangles may overlap, so each row's spans are sorted and overlapping or touching ones
      // merged: [0,4) with [3,9), or [0,4) with [4,9), both give [0,9).
      std::sort(First, Last);
      S.clear();
      for (auto It = First; It != Last; ++It) {
        if (!S.empty() && It->first <= S.back().second) S.back().second = std::max(S.back().second, It->second);
        else S.push_back(*It);
      }
      AppendBand(G.FRects, Top + static_cast<int32_t>(I), Top + static_cast<int32_t>(I) + 1, S);
    }
    G.Normalize();
    return G;
  }
  // A sweep from the top: each band unites the spans of the rectangles that cross it.
  std::vector<const TRect*> Live;
  Live.reserve(Rects.size());
  std::vector<int32_t> Ys;
  Ys.reserve(2 * Rects.size());
  for (const TRect& R : Rects)
    if (!IsRectEmpty(R)) {
      Live.push_back(&R);
      Ys.insert(Ys.end(), {R.Top, R.Bottom});
    }
  std::sort(Ys.begin(), Ys.end());
  Ys.erase(std::unique(Ys.begin(), Ys.end()), Ys.end());
  // Rectangles sorted by Top join Active as the sweep reaches them and leave once their Bottom is
  // at or above the current cut.
  std::sort(Live.begin(), Live.end(), [](const TRect* A, const TRect* B) { return A->Top < B->Top; });
  TRegion G;
  std::vector<const TRect*> Active;
  Spans Raw, S;
  size_t Next = 0;
  for (size_t I = 0; I + 1 < Ys.size(); ++I) {
    const int32_t Y = Ys[I];
    while (Next < Live.size() && Live[Next]->Top <= Y) Active.push_back(Live[Next++]);
    Active.erase(std::remove_if(Active.begin(), Active.end(), [Y](const TRect* R) { return R->Bottom <= Y; }),
                 Active.end());
    Raw.clear();
    for (const TRect* R : Active) Raw.push_back({R->Left, R->Right});
    std::sort(Raw.begin(), Raw.end());
    S.clear();
    for (auto [L, R] : Raw) {
      if (!S.empty() && L <= S.back().second) S.back().second = std::max(S.back().second, R);
      else S.push_back({L, R});
    }
    AppendBand(G.FRects, Y, Ys[I + 1], S);
  }
  G.Normalize();
  return G;
}

// RGN_COPY returns A unchanged. Otherwise each slice between two consecutive cuts lies wholly
// inside one band or gap of each region, so its spans are read at the slice's top; a slice empty
// in the result adds nothing.
TRegion TRegion::Combine(const TRegion& A, const TRegion& B, int Mode) {
  if (Mode == RGN_COPY) return A;
  std::vector<Band> BA = ToBands(A.FRects), BB = ToBands(B.FRects);
  std::vector<int32_t> Ys;
  for (const Band& Bd : BA) Ys.insert(Ys.end(), {Bd.Top, Bd.Bottom});
  for (const Band& Bd : BB) Ys.insert(Ys.end(), {Bd.Top, Bd.Bottom});
  std::sort(Ys.begin(), Ys.end());
  Ys.erase(std::unique(Ys.begin(), Ys.end()), Ys.end());
  TRegion G;
  for (size_t I = 0; I + 1 < Ys.size(); ++I)
    AppendBand(G.FRects, Ys[I], Ys[I + 1], CombineSpans(*SpansAt(BA, Ys[I]), *SpansAt(BB, Ys[I]), Mode));
  G.Normalize();
  return G;
}

namespace {

// Shapes are made into regions one row at a time, so their rows are taken only within the reach of the
// bitmaps they clip (a million rows either side of the origin), whatever height is asked for.
constexpr int32_t kRegionReach = 1 << 20;
// Every column is taken, but only rows from -kRegionReach up to kRegionReach.
constexpr TRect kRegionRows(INT32_MIN, -kRegionReach, INT32_MAX, kRegionReach);

// A shape made a slice of rows at a time (Make takes the slice's window), so that a tall one is never held
// whole beside the region it becomes.
template <typename F>
TRegion SlicedShape(F&& Make) {
  // Slices of 16384 rows cover the reach in 128 calls to Make, and each slice's rows go to the
  // sink before the next slice starts.
  constexpr int32_t kSlice = 1 << 14;
  return TRegion::FromRowSource([&](const TRegion::TRowSink& Sink) {
    for (int32_t Top = kRegionRows.Top; Top < kRegionRows.Bottom; Top += kSlice) {
      const qvgfx::TShape S = Make(TRect(INT32_MIN, Top, INT32_MAX, Top + kSlice));
      for (size_t I = 0; I < S.Rows.size(); ++I) Sink(S.Top + static_cast<int32_t>(I), S.Rows[I]);
    }
  });
}

// The polygon scan sends its rows straight into the region, cut to the same row reach.
TRegion PolygonRegion(const TPoint* Points, const int* Counts, int Polygons, int FillMode) {
  return TRegion::FromRowSource([&](const TRegion::TRowSink& Sink) {
    qvgfx::PolygonRows(Points, Counts, Polygons, FillMode, kRegionRows, Sink);
  });
}

}  // namespace

TRegion CreateRectRgn(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) { return TRegion(TRect(X1, Y1, X2, Y2)); }
TRegion CreateRectRgnIndirect(const TRect& R) { return TRegion(R); }
TRegion CreateEllipticRgn(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  return SlicedShape([&](const TRect& Slice) { return qvgfx::EllipseShape(X1, Y1, X2, Y2, Slice); });
}
TRegion CreateEllipticRgnIndirect(const TRect& R) { return CreateEllipticRgn(R.Left, R.Top, R.Right, R.Bottom); }
TRegion CreateRoundRectRgn(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t W, int32_t H) {
  return SlicedShape([&](const TRect& Slice) { return qvgfx::RoundRectShape(X1, Y1, X2, Y2, W, H, Slice); });
}
// Fewer than three points enclose no area, so the result is empty; the single count is passed as a
// one-element count array.
TRegion CreatePolygonRgn(const TPoint* Points, int Count, int FillMode) {
  if (!Points || Count < 3) return TRegion();
  return PolygonRegion(Points, &Count, 1, FillMode);
}
// A single polygon of fewer than two points empties the whole result, not just that polygon.
TRegion CreatePolyPolygonRgn(const TPoint* Points, const int* Counts, int Polygons, int FillMode) {
  if (!Points || !Counts || Polygons <= 0) return TRegion();
  for (int I = 0; I < Polygons; ++I)
    if (Counts[I] < 2) return TRegion();
  return PolygonRegion(Points, Counts, Polygons, FillMode);
}

// A mode outside RGN_AND to RGN_COPY returns RGN_ERROR and leaves Dest as it was.
int CombineRgn(TRegion& Dest, const TRegion& Src1, const TRegion& Src2, int Mode) {
  if (Mode < RGN_AND || Mode > RGN_COPY) return RGN_ERROR;
  Dest = TRegion::Combine(Src1, Src2, Mode);
  return Dest.Kind();
}

int OffsetRgn(TRegion& Rgn, int32_t DX, int32_t DY) {
  Rgn.Offset(DX, DY);
  return Rgn.Kind();
}
bool PtInRegion(const TRegion& Rgn, int32_t X, int32_t Y) { return Rgn.Contains(X, Y); }
bool RectInRegion(const TRegion& Rgn, const TRect& R) { return Rgn.Overlaps(R); }
int GetRgnBox(const TRegion& Rgn, TRect& Box) {
  Box = Rgn.Bounds();
  return Rgn.Kind();
}
bool EqualRgn(const TRegion& A, const TRegion& B) { return A == B; }
// The region is rebuilt as a new rectangle region, so reversed corners are put in order here as
// well.
void SetRectRgn(TRegion& Rgn, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) { Rgn = CreateRectRgn(X1, Y1, X2, Y2); }
