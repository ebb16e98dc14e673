#include "platform/graphics/antialias_keep.h"

#include <algorithm>
#include <cmath>

#include "platform/graphics/shapes.h"

namespace qvaa {

bool Reaches(const TPiece& P, const TBox& B) {
  if (!HullOf(P).Meets(B)) return false;
  if (P.Curve) return true;
  const TPt2 A = P.Start(), E = P.End();
  auto In = [&](TPt2 Q) { return Q.X >= B.L && Q.X <= B.R && Q.Y >= B.T && Q.Y <= B.B; };
  if (In(A) || In(E)) return true;
  double T0, T1;
  return qvgfx::ClipSegmentToBox(A.X, A.Y, E.X - A.X, E.Y - A.Y, B.L, B.T, B.R, B.B, T0, T1);
}

void TLeaveOut::Add(std::vector<TPiece>& Ps, const TPiece& N, double User) {
  if (Reaches(N, FCull)) {
    Ps.push_back(N);
    FRun = 0;
    return;
  }
  if (FRun >= 2) {
    // The last far line joins the gap before it (made now, after the first two).
    const TPiece Last = Ps.back();
    Ps.pop_back();
    const double Dev = std::hypot(Last.End().X - Last.Start().X, Last.End().Y - Last.Start().Y);
    if (FRun == 2) {
      TPiece G = LinePiece(Last.Start(), Last.Start());
      G.Gap = true;
      G.P[1] = TPt2{0, 0};
      Ps.push_back(G);
    }
    Ps.back().P[1].X += FLastUser, Ps.back().P[1].Y += Dev;
    Ps.back().P[3] = Ps.back().P[2] = Last.End();
    FLeft = true;
  }
  Ps.push_back(N);
  FLastUser = User;
  ++FRun;
}

TPt2 TBandFill::Nearest(TPt2 P) const {
  TPt2 Q{std::clamp(P.X, FBand.L, FBand.R), std::clamp(P.Y, FBand.T, FBand.B)};
  // A point of an edge outside the band lies on its border or beyond; one a rounding put inside goes to
  // the nearest side.
  if (Q.X > FBand.L && Q.X < FBand.R && Q.Y > FBand.T && Q.Y < FBand.B) {
    const double D[4] = {Q.X - FBand.L, FBand.R - Q.X, Q.Y - FBand.T, FBand.B - Q.Y};
    const int I = static_cast<int>(std::min_element(D, D + 4) - D);
    if (I == 0) Q.X = FBand.L;
    else if (I == 1) Q.X = FBand.R;
    else if (I == 2) Q.Y = FBand.T;
    else Q.Y = FBand.B;
  }
  return Q;
}

void TBandFill::Border(std::vector<TPiece>& Ps, TPt2 Q) {
  const TPt2 E = Ps.back().End();
  if (E.X == Q.X && E.Y == Q.Y) return;
  Ps.push_back(LinePiece(E, Q));
  ++FOnBorder;
  // Three points in a row on one side: the path between the outer two stays on that side whichever way it
  // goes, and winds round nothing.
  auto Side = [&](TPt2 A, TPt2 B, TPt2 C) {
    return (A.X == FBand.L && B.X == FBand.L && C.X == FBand.L) || (A.X == FBand.R && B.X == FBand.R && C.X == FBand.R) ||
           (A.Y == FBand.T && B.Y == FBand.T && C.Y == FBand.T) || (A.Y == FBand.B && B.Y == FBand.B && C.Y == FBand.B);
  };
  while (FOnBorder >= 2) {
    const TPiece Second = Ps.back();
    TPiece& First = Ps[Ps.size() - 2];
    if (!Side(First.Start(), First.End(), Second.End())) break;
    Ps.pop_back();
    --FOnBorder;
    const TPt2 A = First.Start(), C = Second.End();
    if (A.X == C.X && A.Y == C.Y) {
      Ps.pop_back();
      --FOnBorder;
    } else {
      First = LinePiece(A, C);
    }
  }
}

void TBandFill::Add(std::vector<TPiece>& Ps, const TPiece& N) {
  if (Reaches(N, FBand)) {
    End(Ps);
    Ps.push_back(N);
    return;
  }
  // Wholly outside: a curve there lies on one side of the band with its chord, and goes as the chord.
  const TPt2 A = N.Start(), B = N.End();
  FMoved = true;
  if (!FOut) {
    Ps.push_back(LinePiece(A, Nearest(A)));
    FOut = true;
    FOnBorder = 0;
  }
  // Cut where it crosses the lines of the band's sides: between those cuts each part's nearest points on the
  // band are the line between its ends' nearest points.
  const double DX = B.X - A.X, DY = B.Y - A.Y;
  double Ts[5];
  int K = 0;
  for (const double X : {FBand.L, FBand.R})
    if (DX != 0) {
      const double T = (X - A.X) / DX;
      if (T > 0 && T < 1) Ts[K++] = T;
    }
  for (const double Y : {FBand.T, FBand.B})
    if (DY != 0) {
      const double T = (Y - A.Y) / DY;
      if (T > 0 && T < 1) Ts[K++] = T;
    }
  std::sort(Ts, Ts + K);
  for (int I = 0; I < K; ++I) Border(Ps, Nearest(TPt2{A.X + DX * Ts[I], A.Y + DY * Ts[I]}));
  Border(Ps, Nearest(B));
  FLast = B;
}

void TBandFill::End(std::vector<TPiece>& Ps) {
  if (!FOut) return;
  FOut = false;
  FOnBorder = 0;
  Ps.push_back(LinePiece(Ps.back().End(), FLast));
}

}  // namespace qvaa
