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

bool TLeaveOut::CornerReaches(TPt2 In, TPt2 Out, TPt2 V) const {
  const TBox& B2 = FMitre->Box;
  auto Within = [&](double Tip) {
    return V.X >= B2.L - Tip && V.X <= B2.R + Tip && V.Y >= B2.T - Tip && V.Y <= B2.B + Tip;
  };
  const double Limit2 = FMitre->Limit * FMitre->Limit;
  // The mitre's tip lies 1 / sin(half the corner's angle) half widths from the corner: squared,
  // 2 / (1 + cos of the turn).
  auto Ratio2 = [](TPt2 A, TPt2 B) {
    const double La = std::hypot(A.X, A.Y), Lb = std::hypot(B.X, B.Y);
    const double Turn = 1 + (A.X * B.X + A.Y * B.Y) / (La * Lb);
    return Turn > 0 ? 2 / Turn : HUGE_VAL;
  };
  auto User = [&](TPt2 D) {
    cairo_matrix_transform_distance(&FMitre->Inv, &D.X, &D.Y);
    return D;
  };
  // Whether the join is mitred is told from points rounded to a fraction of a pixel, and a stretched view
  // turns the angle apart in user and device space: a corner counts as bevelled only when it is clearly
  // past the limit both ways, with arms long enough that the rounding cannot bring it back.
  const double Shorter = std::min(std::hypot(In.X, In.Y), std::hypot(Out.X, Out.Y));
  const double Rd = Ratio2(In, Out), Ru = Ratio2(User(In), User(Out));
  if (Shorter >= 2 && std::min(Rd, Ru) > Limit2 * 1.1) return false;  // bevelled: within the pen's half width
  const double Tip = FMitre->Half * std::sqrt(Shorter >= 2 ? std::min(std::max(Rd, Ru) * 1.1, Limit2) : Limit2) + 2;
  return Within(Tip);
}

void TLeaveOut::Add(std::vector<TPiece>& Ps, const TPiece& N, double User) {
  bool Near = Reaches(N, FCull);
  if (FMitre) {
    // A line is kept when its corner with the line before can reach the box: that one is then the last
    // piece held, whole, and the corner is drawn as cairo draws it.
    const TPt2 A = N.Start(), D{N.End().X - A.X, N.End().Y - A.Y};
    if (D.X == 0 && D.Y == 0) {
      // No direction of its own: the corner is turned across it, so it stays where any mitre could reach.
      const double Tip = FMitre->Half * FMitre->Limit + 2;
      const TBox& B = FMitre->Box;
      Near = Near || (A.X >= B.L - Tip && A.X <= B.R + Tip && A.Y >= B.T - Tip && A.Y <= B.B + Tip);
    } else {
      if (!Near && FHasDir) Near = CornerReaches(FDir, D, A);
      FDir = D, FHasDir = std::isfinite(D.X) && std::isfinite(D.Y);
    }
  }
  if (Near) {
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

double PenReach(const TAAPen* Pen, const cairo_matrix_t& Base, double Reach) {
  if (!Pen) return Reach;
  const double Stretch = std::sqrt(Base.xx * Base.xx + Base.yx * Base.yx + Base.xy * Base.xy + Base.yy * Base.yy);
  const bool Mitred = Pen->LineJoin == AAJoinMiter || Pen->LineJoin == AAJoinMiterClipped;
  cairo_matrix_t Inv = Base;
  if (Mitred && cairo_matrix_invert(&Inv) != CAIRO_STATUS_SUCCESS) return Reach;
  return std::min(Reach, std::max(1.0f, Pen->Width) / 2 * (Pen->LineCap == AACapSquare ? 1.5 : 1) * Stretch + 2);
}

}  // namespace qvaa
