// Cutting anti-aliased figures that reach far beyond the clip box down to what can show there.
#include "platform/graphics/antialias_cut.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "platform/graphics/draw_work.h"
#include "platform/graphics/shapes.h"

namespace qvaa {

// The 16 curve points of a split at t = 1/2.
void SplitCurve(const TPiece& C, TPiece& A, TPiece& B) {
  auto Mid = [](TPt2 P, TPt2 Q) { return TPt2{(P.X + Q.X) / 2, (P.Y + Q.Y) / 2}; };
  const TPt2 P01 = Mid(C.P[0], C.P[1]), P12 = Mid(C.P[1], C.P[2]), P23 = Mid(C.P[2], C.P[3]);
  const TPt2 P012 = Mid(P01, P12), P123 = Mid(P12, P23), M = Mid(P012, P123);
  A = TPiece{true, {C.P[0], P01, P012, M}};
  B = TPiece{true, {M, P123, P23, C.P[3]}};
}

// Length of a piece in user space (Inv maps device vectors to user vectors), for the dash pattern's phase.
double UserLength(const TPiece& P, const cairo_matrix_t& Inv) {
  auto Len = [&](TPt2 A, TPt2 B) {
    double DX = B.X - A.X, DY = B.Y - A.Y;
    cairo_matrix_transform_distance(&Inv, &DX, &DY);
    return std::hypot(DX, DY);
  };
  if (!P.Curve) return Len(P.P[0], P.P[3]);
  // Fine polyline through the curve: far closer than a pixel for anything that reaches here.
  double L = 0;
  TPt2 Prev = P.P[0];
  constexpr int N = 64;
  for (int I = 1; I <= N; ++I) {
    const double T = double(I) / N, U = 1 - T;
    const TPt2 Q{U * U * U * P.P[0].X + 3 * U * U * T * P.P[1].X + 3 * U * T * T * P.P[2].X + T * T * T * P.P[3].X,
                 U * U * U * P.P[0].Y + 3 * U * U * T * P.P[1].Y + 3 * U * T * T * P.P[2].Y + T * T * T * P.P[3].Y};
    L += Len(Prev, Q);
    Prev = Q;
  }
  return L;
}

// A filled figure cut to the box Far. Curves clear of Cull become their chords, and the lines are
// clipped to Far edge by edge (Sutherland-Hodgman): each leaves the winding of every point inside Cull as
// it was, so the fill there is the same.
std::vector<TSubpath> ClipFill(const std::vector<TSubpath>& In, const TBox& Cull, const TBox& Far) {
  std::vector<TSubpath> Out;
  for (const TSubpath& SP : In) {
    if (SP.Pieces.empty()) continue;
    std::vector<TPiece> Ps;
    for (const TPiece& P : SP.Pieces)
      SplitFar(P, Cull, Far, [&](const TPiece& Q) {
        if (Q.Curve && !HullOf(Q).Meets(Cull)) Ps.push_back(LinePiece(Q.Start(), Q.End()));
        else Ps.push_back(Q);
      });
    // A fill closes every figure.
    if (Ps.back().End().X != Ps.front().Start().X || Ps.back().End().Y != Ps.front().Start().Y)
      Ps.push_back(LinePiece(Ps.back().End(), Ps.front().Start()));
    for (int Edge = 0; Edge < 4 && !Ps.empty(); ++Edge) {
      // Signed distance inside the edge's half-plane.
      auto D = [&](TPt2 P) {
        switch (Edge) {
          case 0: return P.X - Far.L;
          case 1: return Far.R - P.X;
          case 2: return P.Y - Far.T;
          default: return Far.B - P.Y;
        }
      };
      auto Cross = [&](TPt2 A, TPt2 B) {
        const double DA = D(A), DB = D(B), T = DA / (DA - DB);
        TPt2 I{A.X + (B.X - A.X) * T, A.Y + (B.Y - A.Y) * T};
        // Exactly on the edge, whatever the rounding.
        if (Edge == 0) I.X = Far.L;
        else if (Edge == 1) I.X = Far.R;
        else if (Edge == 2) I.Y = Far.T;
        else I.Y = Far.B;
        return I;
      };
      std::vector<TPiece> Next;
      auto Emit = [&](const TPiece& P) {
        // Where the figure left the half-plane and came back, it runs along the edge.
        if (!Next.empty() && (Next.back().End().X != P.Start().X || Next.back().End().Y != P.Start().Y))
          Next.push_back(LinePiece(Next.back().End(), P.Start()));
        Next.push_back(P);
      };
      for (const TPiece& P : Ps) {
        if (P.Curve) {  // within Far: inside every edge
          Emit(P);
          continue;
        }
        const TPt2 A = P.Start(), B = P.End();
        const bool AIn = D(A) >= 0, BIn = D(B) >= 0;
        if (AIn && BIn) Emit(P);
        else if (AIn) Emit(LinePiece(A, Cross(A, B)));
        else if (BIn) Emit(LinePiece(Cross(A, B), B));
      }
      if (!Next.empty() && (Next.back().End().X != Next.front().Start().X || Next.back().End().Y != Next.front().Start().Y))
        Next.push_back(LinePiece(Next.back().End(), Next.front().Start()));
      Ps = std::move(Next);
    }
    if (!Ps.empty()) Out.push_back(TSubpath{std::move(Ps), true});
  }
  return Out;
}

// The part of a left-out piece next to its start (AtStart) or its end that lies within Far, keeping the
// piece's direction there; nothing when that end is beyond Far. Whole tells that it is the whole piece.
bool NearPart(const TPiece& P, bool AtStart, const TBox& Far, TPiece& Out, bool& Whole) {
  Whole = HullOf(P).Within(Far);
  if (Whole) {
    Out = P;
    return true;
  }
  const TPt2 E = AtStart ? P.Start() : P.End();
  if (!(E.X >= Far.L && E.X <= Far.R && E.Y >= Far.T && E.Y <= Far.B)) return false;
  if (!P.Curve) {
    // From the end inside Far to where the line leaves it.
    const TPt2 O = AtStart ? P.End() : P.Start();
    const double DX = O.X - E.X, DY = O.Y - E.Y;
    double T = 1;
    if (DX > 0) T = std::min(T, (Far.R - E.X) / DX);
    if (DX < 0) T = std::min(T, (Far.L - E.X) / DX);
    if (DY > 0) T = std::min(T, (Far.B - E.Y) / DY);
    if (DY < 0) T = std::min(T, (Far.T - E.Y) / DY);
    const TPt2 Q{E.X + DX * T, E.Y + DY * T};
    Out = AtStart ? LinePiece(E, Q) : LinePiece(Q, E);
    return true;
  }
  // Halves of a curve keep its tangent at the end they share with it.
  TPiece C = P, A, B;
  for (int Depth = 0; Depth < 60 && !HullOf(C).Within(Far); ++Depth) {
    SplitCurve(C, A, B);
    C = AtStart ? A : B;
  }
  if (!HullOf(C).Within(Far)) return false;
  Out = C;
  return true;
}

// A figure's pieces, with the line that closes a closed figure whose ends are apart (Closing).
// A figure may hold millions of pieces: the copy is made once, with room for the closing line.
std::vector<TPiece> PiecesClosed(const TSubpath& SP, bool& Closing) {
  const std::vector<TPiece>& In = SP.Pieces;
  Closing = SP.Closed && !In.empty() &&
            (In.back().End().X != In.front().Start().X || In.back().End().Y != In.front().Start().Y);
  std::vector<TPiece> Ps;
  Ps.reserve(In.size() + Closing);
  Ps.assign(In.begin(), In.end());
  if (Closing) Ps.push_back(LinePiece(Ps.back().End(), Ps.front().Start()));
  return Ps;
}
std::vector<TPiece> PiecesClosed(TSubpath&& SP, bool& Closing) {
  std::vector<TPiece> Ps = std::move(SP.Pieces);
  Closing = SP.Closed && !Ps.empty() &&
            (Ps.back().End().X != Ps.front().Start().X || Ps.back().End().Y != Ps.front().Start().Y);
  if (Closing) Ps.push_back(LinePiece(Ps.back().End(), Ps.front().Start()));
  return Ps;
}

TTripView::TTripView(const std::vector<TPiece>& Ps, const std::vector<TTripCount>* Trips) : FPs(Ps), FTrips(Trips) {
  size_t Pairs = 0;
  if (Trips)
    for (const TTripCount& T : *Trips) {
      FFirst.push_back(T.At + 1 + 2 * Pairs);
      Pairs += T.Pairs;
      FPairs.push_back(Pairs);
    }
  FSize = Ps.size() + 2 * Pairs;
}

const TPiece& TTripView::operator[](size_t I) const {
  const auto It = std::upper_bound(FFirst.begin(), FFirst.end(), I);
  if (It == FFirst.begin()) return FPs[I];
  const size_t K = size_t(It - FFirst.begin()) - 1, Off = I - FFirst[K];
  const TTripCount& T = (*FTrips)[K];
  if (Off < 2 * T.Pairs) return FPs[T.At - 1 + Off % 2];
  return FPs[I - 2 * FPairs[K]];
}

size_t TTripView::TripsEnd(size_t I) const {
  const auto It = std::upper_bound(FFirst.begin(), FFirst.end(), I);
  if (It == FFirst.begin()) return I;
  const size_t K = size_t(It - FFirst.begin()) - 1, End = FFirst[K] + 2 * (*FTrips)[K].Pairs;
  return I < End ? End - 1 : I;
}

void ExpandTrips(std::vector<TPiece>& Ps, std::vector<TTripCount>& Trips) {
  if (Trips.empty()) return;
  const TTripView V(Ps, &Trips);
  std::vector<TPiece> All;
  All.reserve(V.size());
  ++QvDrawWork().PieceRooms;
  QvDrawWork().PieceRoom += static_cast<int64_t>(V.size());
  for (size_t I = 0; I < V.size(); ++I) All.push_back(V[I]);
  Ps = std::move(All);
  Trips.clear();
}
void ExpandTrips(std::vector<TSubpath>& Paths, TFigureTrips& Trips) {
  for (size_t F = 0; F < Paths.size() && F < Trips.size(); ++F) ExpandTrips(Paths[F].Pieces, Trips[F]);
}

std::vector<TSubpath> CairoLines(std::vector<TSubpath> Paths, TFigureTrips* Trips) {
  auto Grid = [](TPt2 P) { return TPt2{std::nearbyint(P.X * 256) / 256, std::nearbyint(P.Y * 256) / 256}; };
  auto Same = [](TPt2 A, TPt2 B) { return A.X == B.X && A.Y == B.Y; };
  for (size_t F = 0; F < Paths.size(); ++F) {
    TSubpath& SP = Paths[F];
    // Counted trips keep their counts: on the grid they still run back and forth (the recorder counts only
    // those whose ends stay apart there), and the pieces round them merge as the whole figure's do. A closed
    // figure's close may merge its last piece away (no other), so trips counted up to its end give their last
    // pair back as pieces first: millions of trips of a closed figure still cost what a few do.
    std::vector<TTripCount>* Counted = Trips && F < Trips->size() && !(*Trips)[F].empty() ? &(*Trips)[F] : nullptr;
    if (Counted && SP.Closed && Counted->back().At + 1 == SP.Pieces.size()) {
      TTripCount& T = Counted->back();
      const TPiece X = SP.Pieces[T.At - 1], Y = SP.Pieces[T.At];
      SP.Pieces.push_back(X);
      SP.Pieces.push_back(Y);
      if (--T.Pairs == 0) Counted->pop_back();
      if (Counted->empty()) Counted = nullptr;
    }
    size_t NextTrip = 0;
    if (SP.Pieces.empty()) continue;
    const TPt2 Start = Grid(SP.Pieces.front().Start());
    std::vector<TPiece>& Ps = SP.Pieces;
    size_t N = 0;  // lines kept, in place
    TPt2 Cur = Start;
    auto Line = [&](TPt2 E) {
      if (N > 0 && Same(E, Cur)) return;
      if (N > 0) {
        const TPt2 P = Ps[N - 1].Start();
        if (Same(P, Cur)) {
          --N;
        } else {
          // On the grid the slopes compare exactly, in whole 1/256ths.
          const int64_t AX = std::llround((Cur.X - P.X) * 256), AY = std::llround((Cur.Y - P.Y) * 256),
                        BX = std::llround((E.X - Cur.X) * 256), BY = std::llround((E.Y - Cur.Y) * 256);
          if (AY * BX == BY * AX && AX * BX + AY * BY >= 0) --N;
        }
      }
      const TPt2 From = N > 0 ? Ps[N - 1].End() : Start;
      Ps[N++] = LinePiece(From, E);
      Cur = E;
    };
    const size_t Count = Ps.size();
    for (size_t I = 0; I < Count; ++I) {
      Line(Grid(Ps[I].End()));
      if (Counted && NextTrip < Counted->size() && (*Counted)[NextTrip].At == I) (*Counted)[NextTrip++].At = N - 1;
    }
    if (SP.Closed) {
      // The close's own line comes and goes: it may merge into the last, and then the last goes with it.
      if (N < Ps.size()) Line(Start);
      else {
        Ps.push_back(TPiece{});
        Line(Start);
      }
      if (N > 0) --N;
    }
    Ps.resize(N);
  }
  return Paths;
}

// cairo's length of a line in user units, its ends on its grid of 1/256 pixel (within its range) as it holds them.
static TPt2 OnGrid(TPt2 Q) {
  return std::fabs(Q.X) < 1e9 && std::fabs(Q.Y) < 1e9 ? TPt2{std::nearbyint(Q.X * 256) / 256, std::nearbyint(Q.Y * 256) / 256} : Q;
}

// A way from A to B (both beyond the box G) that keeps clear of G, round a box just outside it, whose length
// as cairo measures it comes to Want user units round the period: a spur out and back on its way takes up
// what is missing, its length found on cairo's grid to within a hair of what is wanted. False where A or B
// is not beyond G, or the way would run on into the line after B (cairo would merge the two).
static bool WayRound(TPt2 A, TPt2 B, TPt2 AfterB, const TBox& G, const cairo_matrix_t& Inv, double Period, double Want,
                     std::vector<TPiece>& Out) {
  auto Beyond = [&](TPt2 Q) { return Q.X < G.L || Q.X > G.R || Q.Y < G.T || Q.Y > G.B; };
  if (!(Period > 0) || !Beyond(A) || !Beyond(B) || !(std::fabs(G.L) < 1e8 && std::fabs(G.R) < 1e8 && std::fabs(G.T) < 1e8 && std::fabs(G.B) < 1e8))
    return false;
  A = OnGrid(A), B = OnGrid(B);
  const TBox Ring{std::floor(G.L) - 1, std::floor(G.T) - 1, std::ceil(G.R) + 1, std::ceil(G.B) + 1};
  const double RW = Ring.R - Ring.L, RH = Ring.B - Ring.T, Around = 2 * (RW + RH);
  // Onto the ring: straight out along a side Q lies beyond, which keeps clear of G.
  auto Onto = [&](TPt2 Q) {
    TPt2 R{std::clamp(Q.X, Ring.L, Ring.R), std::clamp(Q.Y, Ring.T, Ring.B)};
    if (R.X > Ring.L && R.X < Ring.R && R.Y > Ring.T && R.Y < Ring.B) {
      if (Q.Y < G.T) R.Y = Ring.T;
      else if (Q.Y > G.B) R.Y = Ring.B;
      else if (Q.X < G.L) R.X = Ring.L;
      else R.X = Ring.R;
    }
    return R;
  };
  // Where a point of the ring lies along it, clockwise from its top left corner.
  auto AlongRing = [&](TPt2 Q) {
    if (Q.Y == Ring.T) return Q.X - Ring.L;
    if (Q.X == Ring.R) return RW + (Q.Y - Ring.T);
    if (Q.Y == Ring.B) return RW + RH + (Ring.R - Q.X);
    return 2 * RW + RH + (Ring.B - Q.Y);
  };
  const TPt2 A1 = Onto(A), B1 = Onto(B);
  std::vector<TPt2> Way{A, A1};
  {
    const TPt2 Corners[4] = {{Ring.L, Ring.T}, {Ring.R, Ring.T}, {Ring.R, Ring.B}, {Ring.L, Ring.B}};
    const double CornerAt[4] = {0, RW, RW + RH, 2 * RW + RH};
    const double From = AlongRing(A1), To = AlongRing(B1);
    double Cw = std::fmod(To - From + Around, Around);
    const bool Clockwise = Cw <= Around - Cw;
    // The corners passed, in order.
    std::vector<std::pair<double, int>> Passed;
    for (int K = 0; K < 4; ++K) {
      double D = Clockwise ? std::fmod(CornerAt[K] - From + Around, Around) : std::fmod(From - CornerAt[K] + Around, Around);
      const double Span = Clockwise ? Cw : Around - Cw;
      if (D > 0 && D < Span) Passed.push_back({D, K});
    }
    std::sort(Passed.begin(), Passed.end());
    for (const auto& [D, K] : Passed) Way.push_back(Corners[K]);
  }
  Way.push_back(B1);
  Way.push_back(B);
  // The last leg must not run on the way the line after B does (cairo would merge the two, and place that
  // line's dashes from the leg's start): where it would, it comes in from a pixel along the ring, still
  // clear of G as both its ends lie beyond the same side.
  auto RunsOn = [&] {
    const TPt2 P = Way[Way.size() - 2], N = OnGrid(AfterB);
    const int64_t AX = std::llround((B.X - P.X) * 256), AY = std::llround((B.Y - P.Y) * 256),
                  BX = std::llround((N.X - B.X) * 256), BY = std::llround((N.Y - B.Y) * 256);
    return (AX || AY) && AY * BX == BY * AX && AX * BX + AY * BY >= 0;
  };
  if (RunsOn()) {
    TPt2& P = Way[Way.size() - 2];
    if (P.X == Ring.L || P.X == Ring.R) P.Y += P.Y < (Ring.T + Ring.B) / 2 ? 1 : -1;
    else P.X += P.X < (Ring.L + Ring.R) / 2 ? 1 : -1;
    if (RunsOn()) return false;
  }
  double Base = 0;
  for (size_t I = 1; I < Way.size(); ++I) Base += UserLength(LinePiece(Way[I - 1], Way[I]), Inv);
  // The spur, out from A1 and back, square to the side A1 lies on.
  const TPt2 Normal = A1.Y == Ring.T ? TPt2{0, -1} : A1.X == Ring.R ? TPt2{1, 0} : A1.Y == Ring.B ? TPt2{0, 1} : TPt2{-1, 0};
  const TPt2 Side{-Normal.Y, Normal.X};
  auto UserOf = [&](TPt2 V) {
    cairo_matrix_transform_distance(&Inv, &V.X, &V.Y);
    return V;
  };
  const TPt2 U1 = UserOf(TPt2{Side.X / 256, Side.Y / 256}), U2 = UserOf(TPt2{Normal.X / 256, Normal.Y / 256});
  const double N2 = U2.X * U2.X + U2.Y * U2.Y, N12 = U1.X * U2.X + U1.Y * U2.Y, N1 = U1.X * U1.X + U1.Y * U1.Y;
  if (!(N2 > 0) || !std::isfinite(N2)) return false;
  double Spur = std::fmod(Want - Base, Period);
  if (Spur < 0) Spur += Period;
  // Long enough that many steps of the grid go into it: 64 pixels at least.
  const double Least = 64 * 256 * std::sqrt(N2);
  if (Spur < Least) Spur += std::ceil((Least - Spur) / Period) * Period;
  const double Half = Spur / 2;
  double Best = HUGE_VAL;
  TPt2 Tip = A1;
  for (int64_t K = 0; K < 4096 && Best > 1e-9 * Period; ++K) {
    const double Disc = K * K * (N12 * N12 - N1 * N2) + N2 * Half * Half;
    if (Disc < 0) break;
    const double J = std::nearbyint((-K * N12 + std::sqrt(Disc)) / N2);
    if (J < 1) continue;
    const TPt2 T{A1.X + (K * Side.X + J * Normal.X) / 256, A1.Y + (K * Side.Y + J * Normal.Y) / 256};
    const double L = UserLength(LinePiece(A1, T), Inv);
    if (std::fabs(2 * L - Spur) < Best) Best = std::fabs(2 * L - Spur), Tip = T;
  }
  if (!(Best < 1e-3)) return false;
  Out.clear();
  for (size_t I = 1; I < Way.size(); ++I) {
    if (Way[I].X == Way[I - 1].X && Way[I].Y == Way[I - 1].Y) continue;
    Out.push_back(LinePiece(Way[I - 1], Way[I]));
    if (I == 1) Out.push_back(LinePiece(A1, Tip)), Out.push_back(LinePiece(Tip, A1));
  }
  if (Way[1].X == A.X && Way[1].Y == A.Y) Out.insert(Out.begin(), {LinePiece(A1, Tip), LinePiece(Tip, A1)});
  return true;
}

// An outline cut to what can show within Cull: pieces clear of it are left out, lines are cut to Far,
// and each stretch between gaps starts where the dash pattern has got to. A solid outline keeps the
// pieces on either side of a stretch (within Far), so that its joins there are drawn as in the whole
// figure: cairo draws a long, shallow edge a little differently with a cap in place of a join, tens of
// pen widths away.
std::vector<TRun> ClipStroke(std::vector<TSubpath> In, const TBox& Cull, const TBox& Far,
                             const cairo_matrix_t& Inv, bool Dashed, double Period, size_t SplitPast,
                             const TRepeatRule* Repeats, const TFigureTrips* Trips) {
  std::vector<TRun> Out;
  size_t Held = 0;
  // The pieces of a stretch just dropped, room for the next.
  std::vector<TPiece> Spare;
  // A path of many figures over one place (each of them short) would hold a stretch or two per figure: each
  // figure's stretches, once its end has made them final, are told against all those kept before them.
  std::optional<TRepeats> Across;
  if (Repeats) Across.emplace(Out, Repeats->Dash, Repeats->Quantum);
  for (size_t F = 0; F < In.size(); ++F) {
    TSubpath& SP = In[F];
    // A figure's trips held as counts are read where they stand: put back in full, millions of trips over one
    // line would be held only for all but a few stretches of them to be dropped as repeats.
    const std::vector<TTripCount>* Counted = Trips && F < Trips->size() && !(*Trips)[F].empty() ? &(*Trips)[F] : nullptr;
    bool Closing = false;
    std::vector<TPiece> Ps;
    std::optional<TTripView> View;
    TPiece Close;
    if (Counted) {
      View.emplace(SP.Pieces, Counted);
      const size_t M = View->size();
      Closing = SP.Closed && M > 0 &&
                ((*View)[M - 1].End().X != (*View)[0].Start().X || (*View)[M - 1].End().Y != (*View)[0].Start().Y);
      if (Closing) Close = LinePiece((*View)[M - 1].End(), (*View)[0].Start());
    } else {
      Ps = PiecesClosed(std::move(SP), Closing);
    }
    const size_t Count = Counted ? View->size() + Closing : Ps.size();
    auto PieceAt = [&](size_t I) -> const TPiece& { return !Counted ? Ps[I] : I < View->size() ? (*View)[I] : Close; };
    if (Count == 0) continue;
    const size_t First = Out.size();
    // A figure that runs over one place a million times would make a million stretches to be dropped at the
    // end. Each is told as soon as the next begins, when it cannot change any more: all but the figure's first
    // and its last, which the figure's end may join or take pieces into (so both are still there to count).
    std::optional<TRepeats> Told;
    if (Repeats) Told.emplace(Out, Repeats->Dash, Repeats->Quantum);
    // Where the dash pattern has got to, kept within one period: summed whole along a figure of millions of
    // lines it would lose the fraction that places the dashes.
    double Along = 0;
    auto Move = [&](double Len) {
      Along += Len;
      if (Period > 0 && Along >= Period) Along = std::fmod(Along, Period);
    };
    bool Open = false, Dropped = false, Begun = false, StartKept = false;
    // Solid outlines: whether the open stretch ends in the piece after it, and whether that piece is whole;
    // the last piece left out since a stretch, and the first piece of the figure when it was left out.
    bool Tail = false, TailWhole = false, HaveGap = false, HaveFirstGap = false;
    TPiece Gap, FirstGap;
    auto Keep = [&](const TPiece& P) {
      if (!Begun) StartKept = true;
      Begun = true;
      if (Open && Tail && !TailWhole) Open = false;
      Tail = false;
      if (!Open) {
        if (Told && Out.size() > First + 1 && Told->Repeated(Out.back(), Out.size() - 1)) {
          Spare = std::move(Out.back().Pieces);
          Spare.clear();
          Out.pop_back();
        }
        Out.push_back(TRun{std::move(Spare), false, Along});
        Spare = {};
        // A figure cut at many corners makes many stretches of a piece or two: room for those at once.
        Out.back().Pieces.reserve(2);
        Held = std::max(Held, Out.size());
        Open = true;
        TPiece N;
        bool Whole;
        if (!Dashed && HaveGap && NearPart(Gap, false, Far, N, Whole)) Out.back().Pieces.push_back(N);
      }
      HaveGap = false;
      Out.back().Pieces.push_back(P);
    };
    // A piece left out (Whole: all of one piece of the figure, not a part cut off a line).
    auto Drop = [&](double Len, const TPiece* Whole) {
      if (!Begun && Whole && !Dashed) FirstGap = *Whole, HaveFirstGap = true;
      Begun = true;
      Move(Len);
      Dropped = true;
      HaveGap = Whole && !Dashed;
      if (!HaveGap) {
        Open = Tail = false;
        return;
      }
      Gap = *Whole;
      TPiece N;
      if (Open && !Tail && NearPart(Gap, true, Far, N, TailWhole)) {
        Out.back().Pieces.push_back(N);
        Tail = true;
        return;
      }
      Open = Tail = false;
    };
    bool Gaps = false;
    // A long figure is cut into stretches at its corners that lie beyond the pen's reach of the box, each
    // starting its dashes where the figure has got to: the corner's join cannot show, and stretches that run
    // over one place again and again can then be told apart from one another and drawn once.
    const bool Split = Count > SplitPast;
    auto Outside = [&](TPt2 Q) { return Q.X < Cull.L || Q.X > Cull.R || Q.Y < Cull.T || Q.Y > Cull.B; };
    for (size_t I = 0; I < Count; ++I) {
      const TPiece& P0 = PieceAt(I);
      if (P0.Gap) {
        // Lines left out far from the box: the dash pattern moves on past them.
        Gaps = true;
        Drop(Dashed ? P0.P[1].X : 0, nullptr);
        continue;
      }
      SplitFar(P0, Cull, Far, [&](const TPiece& P) {
        const double Len = Dashed ? UserLength(P, Inv) : 0;
        if (!HullOf(P).Meets(Cull)) return Drop(Len, &P);
        if (Split && Open && Outside(P.Start())) Open = false, Dropped = true;
        if (P.Curve || HullOf(P).Within(Far)) {
          Keep(P);
          Move(Len);
          return;
        }
        // A line passing beyond Far: the part within it.
        const TPt2 A = P.Start(), B = P.End();
        const double DX = B.X - A.X, DY = B.Y - A.Y;
        double T0, T1;
        if (!qvgfx::ClipSegmentToBox(A.X, A.Y, DX, DY, Far.L, Far.T, Far.R, Far.B, T0, T1)) return Drop(Len, nullptr);
        if (T0 > 0) Drop(Len * T0, nullptr);
        Keep(LinePiece(TPt2{A.X + DX * T0, A.Y + DY * T0}, TPt2{A.X + DX * T1, A.Y + DY * T1}));
        Move(Len * (T1 - T0));
        if (T1 < 1) Drop(Len * (1 - T1), nullptr);
      });
    }
    if (!Dropped) {
      // Whole: it stays closed, joined at its start as before.
      if (Out.size() > First) {
        Out.back().Closed = SP.Closed;
        if (Closing) Out.back().Pieces.pop_back();
      }
    } else if (SP.Closed && !Dashed && Out.size() > First) {
      // Round the start of a solid closed outline, as it was drawn whole.
      const bool Through = Open && (!Tail || TailWhole);  // the last stretch reaches the start
      TPiece N;
      bool Whole;
      if (Through && StartKept && Out.size() - First == 1) {
        // Left out only whole pieces next to what shows: the figure goes round, closed.
        Out.back().Closed = true;
        if (Closing) Out.back().Pieces.pop_back();
      } else if (Through && StartKept) {
        // The last stretch runs on into the first, joined at the start as it was.
        TRun& Last = Out.back();
        Last.Pieces.insert(Last.Pieces.end(), Out[First].Pieces.begin(), Out[First].Pieces.end());
        Out.erase(Out.begin() + static_cast<std::ptrdiff_t>(First));
      } else if (StartKept && HaveGap && NearPart(Gap, false, Far, N, Whole)) {
        // The first stretch takes the last piece, left out, before it.
        Out[First].Pieces.insert(Out[First].Pieces.begin(), N);
      } else if (Open && !Tail && !StartKept && HaveFirstGap && NearPart(FirstGap, true, Far, N, Whole)) {
        // The last stretch takes the first piece, left out, after it.
        Out.back().Pieces.push_back(N);
      }
    } else if (SP.Closed && Dashed && !Gaps && Out.size() - First >= 2 && Open && StartKept && [&] {
                 double L = 0;
                 for (size_t I = 0; I < Count && L <= kWholeDashed; ++I) L += PathLength({PieceAt(I)});
                 return L <= kWholeDashed;
               }()) {
      // A dashed one cannot be joined so: its dashes start afresh there. Unless it is very long, it goes
      // whole, so that its start corner shows as it always did.
      Out.resize(First);
      if (Counted)
        for (size_t I = 0; I < View->size(); ++I) Ps.push_back((*View)[I]);
      else if (Closing)
        Ps.pop_back();
      Out.push_back(TRun{std::move(Ps), true, 0});
    } else if (SP.Closed && Dashed && Out.size() - First >= 2 && Open && StartKept) {
      // Its dashes start afresh at the start, where the last dash and the first are joined as one (where
      // both are under way there), not capped: the last stretch and the first go round the start as one
      // closed figure, the two joined far from what shows by a way round the box whose length brings the
      // pattern to where the last stretch starts it.
      TRun& Head = Out[First];
      TRun& Last = Out.back();
      bool Lines = true;
      double Reached = 0;
      for (const TPiece& P : Head.Pieces) {
        Lines = Lines && !P.Curve && !P.Gap;
        Reached += UserLength(LinePiece(OnGrid(P.Start()), OnGrid(P.End())), Inv);
      }
      for (const TPiece& P : Last.Pieces) Lines = Lines && !P.Curve && !P.Gap;
      std::vector<TPiece> Way;
      if (Lines && WayRound(Head.Pieces.back().End(), Last.Pieces.front().Start(), Last.Pieces.front().End(), Cull, Inv,
                            Period, Last.Offset - Reached, Way)) {
        Head.Pieces.insert(Head.Pieces.end(), Way.begin(), Way.end());
        Head.Pieces.insert(Head.Pieces.end(), Last.Pieces.begin(), Last.Pieces.end());
        Head.Closed = true;
        Out.pop_back();
      }
    }
    if (Across) {
      // In the order they stand, so that what it drops the end pass drops too.
      size_t To = First;
      for (size_t I = First; I < Out.size(); ++I)
        if (!Across->Repeated(Out[I], To)) {
          if (To != I) Out[To] = std::move(Out[I]);
          ++To;
        }
      Out.resize(To);
    }
  }
  QvDrawWork().StretchesHeld = std::max<int64_t>(QvDrawWork().StretchesHeld, static_cast<int64_t>(Held));
  return Out;
}

std::vector<TRun> TrimDashed(std::vector<TRun> Runs, const TBox& Keep, const cairo_matrix_t& Inv, double Period) {
  std::vector<TRun> Out;
  auto Inside = [&](TPt2 Q) { return Q.X >= Keep.L && Q.X <= Keep.R && Q.Y >= Keep.T && Q.Y <= Keep.B; };
  for (TRun& R : Runs) {
    bool Plain = !R.Pieces.empty();
    TBox Hull;
    for (const TPiece& P : R.Pieces) {
      Plain = Plain && !P.Curve && !P.Gap;
      Hull.Add(P.Start()), Hull.Add(P.End());
    }
    if (!Plain || Hull.Within(Keep) || (R.Closed && Inside(R.Pieces.front().Start()))) {
      Out.push_back(std::move(R));
      continue;
    }
    // A closed stretch starting beyond Keep: its closing line goes on as an open one, the corner at its
    // start showing nothing.
    if (R.Closed) {
      const TPt2 A = R.Pieces.back().End(), B = R.Pieces.front().Start();
      if (A.X != B.X || A.Y != B.Y) R.Pieces.push_back(LinePiece(A, B));
    }
    double Along = R.Offset;
    bool Open = false;
    for (const TPiece& P : R.Pieces) {
      const double Len = UserLength(P, Inv);
      const TPt2 A = P.Start(), B = P.End();
      const double DX = B.X - A.X, DY = B.Y - A.Y;
      double T0 = 0, T1 = 1;
      if (!qvgfx::ClipSegmentToBox(A.X, A.Y, DX, DY, Keep.L, Keep.T, Keep.R, Keep.B, T0, T1) || T1 <= T0) {
        Open = false;
      } else {
        if (T0 > 0 || !Open) {
          double Phase = Along + Len * T0;
          if (Period > 0 && Phase >= Period) Phase = std::fmod(Phase, Period);
          Out.push_back(TRun{{}, false, Phase, R.Solid, R.Pattern});
          Open = true;
        }
        Out.back().Pieces.push_back(T0 > 0 || T1 < 1 ? LinePiece(TPt2{A.X + DX * T0, A.Y + DY * T0}, TPt2{A.X + DX * T1, A.Y + DY * T1}) : P);
        Open = T1 >= 1;
      }
      Along += Len;
      if (Period > 0 && Along >= Period) Along = std::fmod(Along, Period);
    }
  }
  return Out;
}

TBoxJoins BoxJoinsOf(const std::vector<TSubpath>& Paths, const cairo_matrix_t& Ctm, double Width, cairo_line_cap_t Cap,
                     cairo_line_join_t Join) {
  if (Cap == CAIRO_LINE_CAP_ROUND || Join != CAIRO_LINE_JOIN_MITER || Ctm.xy != 0 || Ctm.yx != 0 || !(Width > 0)) return {};
  auto Straight = [](TPt2 A, TPt2 B) { return A.X == B.X || A.Y == B.Y; };
  for (const TSubpath& SP : Paths) {
    for (const TPiece& P : SP.Pieces)
      if (P.Curve || P.Gap || !Straight(P.Start(), P.End())) return {};
    if (SP.Closed && !SP.Pieces.empty() && !Straight(SP.Pieces.back().End(), SP.Pieces.front().Start())) return {};
  }
  const TBoxJoins J{std::nearbyint(std::fabs(Ctm.xx) * Width / 2 * 256) / 256, std::nearbyint(std::fabs(Ctm.yy) * Width / 2 * 256) / 256,
                    Cap == CAIRO_LINE_CAP_SQUARE};
  return std::isfinite(J.HX) && std::isfinite(J.HY) ? J : TBoxJoins{};
}

TPiece JoinSquare(const TBoxJoins& J, TPt2 V, TPt2 D, TPt2 Next) {
  if (J.Square) {
    const double H = JoinBehind(J, D), L = std::hypot(D.X, D.Y);
    return LinePiece(TPt2{V.X - D.X / L * H, V.Y - D.Y / L * H}, V);
  }
  if (D.Y == 0) return LinePiece(V, TPt2{V.X, V.Y + (Next.Y > 0 ? -J.HY : J.HY)});
  return LinePiece(V, TPt2{V.X + (Next.X > 0 ? -J.HX : J.HX), V.Y});
}

double JoinBehind(const TBoxJoins& J, TPt2 D) { return D.Y == 0 ? J.HX : J.HY; }

bool DashRuns(const std::vector<TRun>& Runs, const std::vector<double>& Dash, const cairo_matrix_t& Inv,
              const TBox& Near, bool CapDots, double ShortLeg, std::vector<TRun>& Out, const TBoxJoins& Joins) {
  double Period = 0;
  for (double V : Dash) {
    if (!(V > 0)) return false;
    Period += V;
  }
  if (Dash.empty() || !(Period > 0) || !std::isfinite(Period)) return false;
  for (const TRun& R : Runs)
    for (const TPiece& P : R.Pieces)
      if (P.Curve || P.Gap) return false;
  cairo_matrix_t Ctm = Inv;
  if (cairo_matrix_invert(&Ctm) != CAIRO_STATUS_SUCCESS) return false;
  // Within cairo's range the points go to its grid as it would put them there.
  bool Gridded = true;
  for (const TRun& R : Runs)
    for (const TPiece& P : R.Pieces)
      for (const TPt2& Q : {P.Start(), P.End()}) Gridded = Gridded && std::fabs(Q.X) < 1e9 && std::fabs(Q.Y) < 1e9;
  auto OnGrid = [&](TPt2 Q) { return Gridded ? TPt2{std::nearbyint(Q.X * 256) / 256, std::nearbyint(Q.Y * 256) / 256} : Q; };
  std::vector<TRun> Dashes;
  TDasher D(Dash);
  auto DevLen = [](TPt2 P, TPt2 Q) { return std::hypot(Q.X - P.X, Q.Y - P.Y); };
  for (const TRun& R : Runs) {
    if (R.Pieces.empty()) continue;
    // A copy only where the stretch needs its closing line.
    std::vector<TPiece> WithClose;
    if (R.Closed && (R.Pieces.back().End().X != R.Pieces.front().Start().X || R.Pieces.back().End().Y != R.Pieces.front().Start().Y)) {
      WithClose.reserve(R.Pieces.size() + 1);
      WithClose.assign(R.Pieces.begin(), R.Pieces.end());
      WithClose.push_back(LinePiece(WithClose.back().End(), WithClose.front().Start()));
    }
    const std::vector<TPiece>& Ps = WithClose.empty() ? R.Pieces : WithClose;
    D.Start(R.Offset);
    const bool StartsOn = D.On();
    // The open dash's pieces; whether one is open (it may have no piece yet, only its start From).
    std::vector<TPiece> Cur;
    bool Open = false;
    TPt2 From{0, 0};
    // A closed stretch whose pattern starts in a dash keeps that dash back: where the stretch ends in a
    // dash, the two are one, joined round the start.
    bool HoldFirst = R.Closed && StartsOn, Holding = false, Whole = true;
    std::vector<TPiece> First;
    auto Finish = [&] {
      if (Open && !Cur.empty()) {
        if (Holding) First = std::move(Cur);
        else Dashes.push_back(TRun{std::move(Cur), false, 0});
      }
      Holding = false;
      Cur.clear();
      Open = false;
    };
    auto Begin = [&](TPt2 P) {
      Finish();
      Open = true, From = P;
    };
    auto Add = [&](TPt2 P) {
      Cur.push_back(LinePiece(Cur.empty() ? From : Cur.back().End(), P));
    };
    // A dash began exactly where the last line ended (Corner).
    bool Corner = false, CheckLeg = false;
    // A dash ended right at the end of a line (at PV, along PD): its square waits for the way the next dash
    // heads. FirstWay: the stretch's first line's.
    bool Pending = false;
    TPt2 PV{0, 0}, PD{0, 0}, FirstWay{0, 0}, LastWay{0, 0};
    auto Square = [&](TPt2 V, TPt2 Way, TPt2 Next) {
      Dashes.push_back(TRun{{JoinSquare(Joins, V, Way, Next)}, false, 0});
      Pending = false;
    };
    for (size_t I = 0; I < Ps.size(); ++I) {
      const TPiece& P = Ps[I];
      // The line as cairo holds it, its ends on its 1/256 grid, and its dashes' ends placed as its dasher
      // places them: from the start, by the user-space direction taken back to the device, onto the grid.
      const TPt2 A = OnGrid(P.Start()), B = OnGrid(P.End());
      const double DX = B.X - A.X, DY = B.Y - A.Y;
      double UX = DX, UY = DY;
      cairo_matrix_transform_distance(&Inv, &UX, &UY);
      double Mag;
      if (UX == 0) Mag = std::fabs(UY), UY = UY > 0 ? 1 : -1;
      else if (UY == 0) Mag = std::fabs(UX), UX = UX > 0 ? 1 : -1;
      else Mag = std::hypot(UX, UY), UX /= Mag, UY /= Mag;
      // cairo leaves out a line that goes nowhere.
      if (!(Mag > 0) || !std::isfinite(Mag) || (DX == 0 && DY == 0)) continue;
      auto At = [&](double U) {
        if (U >= Mag) return B;
        double OX = UX * U, OY = UY * U;
        cairo_matrix_transform_distance(&Ctm, &OX, &OY);
        return Gridded ? TPt2{A.X + std::nearbyint(OX * 256) / 256, A.Y + std::nearbyint(OY * 256) / 256}
                       : TPt2{A.X + OX, A.Y + OY};
      };
      if (FirstWay.X == 0 && FirstWay.Y == 0) FirstWay = TPt2{DX, DY};
      LastWay = TPt2{DX, DY};
      // The next dash begins on this line, or right at its end (cairo heads that one nowhere). cairo puts the
      // square only where it keeps that dash.
      if (Pending) {
        if (!D.On() && D.Remain() < Mag) {
          const double Next = Dash[(D.Index() + 1) % Dash.size()];
          if (Joins.Shows(At(D.Remain()), At(std::min(D.Remain() + Next, Mag)))) Square(PV, PD, TPt2{DX, DY});
          Pending = false;
        } else if (D.On() || D.Remain() - Mag < 1.0 / 512) {
          if (Joins.Shows(D.On() ? A : B, D.On() ? A : B)) Square(PV, PD, TPt2{0, 0});
          Pending = false;
        }
      }
      double T0, T1;
      const bool Meets = qvgfx::ClipSegmentToBox(A.X, A.Y, DX, DY, Near.L, Near.T, Near.R, Near.B, T0, T1);
      if (!Meets || T0 > 0) {
        // The line starts beyond Near: what reached its start ends there, and the pattern moves on to
        // where the line comes in.
        Whole = false;
        Finish();
        HoldFirst = false;
        Corner = false;
        if (!Meets) {
          D.Start(D.Phase() + Mag);
          continue;
        }
      }
      double U = 0;
      if (T0 > 0) {
        U = T0 * Mag;
        D.Start(D.Phase() + U);
        // A dash under way where the line comes in began at most its length back, or at the line's start.
        if (D.On()) Begin(At(std::max(0.0, U - D.Done())));
      } else if (D.On() && Open && !Cur.empty()) {
        // A dash round the corner: its join is cairo's own only where both its sides reach a pen's width on.
        if (DevLen(Cur.back().Start(), A) < ShortLeg) return false;
        CheckLeg = true;
        // Turned right back: no solid stroke puts anything past the corner, where cairo's boxes do.
        const TPt2 Was{A.X - Cur.back().Start().X, A.Y - Cur.back().Start().Y};
        if (Joins.On() && Was.X * DY == Was.Y * DX && Was.X * DX + Was.Y * DY < 0) Square(A, Was, TPt2{DX, DY});
      } else if (D.On() && !Open) {
        // The stretch's start. A dash begun right at a corner near the box is capped and joined there by
        // cairo's dasher as no solid stroke is: such a figure is left to it.
        if (Corner) return false;
        Begin(A);
        if (I == 0 && HoldFirst) Holding = true;
      }
      Corner = false;
      const double Stop = T1 * Mag;
      double Rest = Mag - U;
      while (Rest > 0) {
        // Past where the line leaves Near, only the dash under way is drawn to its end.
        if (U >= Stop && !(Open && D.On())) break;
        const double Step = std::min(D.Remain(), Rest);
        Rest -= Step;
        U = Mag - Rest;
        const TPt2 Q = At(U);
        if (D.On() && Open) Add(Q);
        if (CheckLeg && DevLen(A, Q) < ShortLeg) return false;
        CheckLeg = false;
        if (D.Step(Step)) {
          // At the line's end, but for the rounding a pattern taken up again where the line comes into Near
          // leaves (a few units in the last place, where cairo walks the whole line).
          const bool AtEnd = Rest <= Mag * 1e-12;
          if (D.On()) {
            // One begun right at the line's end starts with the next line, from the corner.
            if (AtEnd) Corner = true;
            else if (U < Stop) Begin(Q);
          } else {
            if (Joins.Flat() && AtEnd && Open && !Cur.empty()) {
              // Behind the corner the square's piece must lie within the dash.
              if (DevLen(Cur.back().Start(), Cur.back().End()) < JoinBehind(Joins, TPt2{DX, DY})) return false;
              Pending = true, PV = B, PD = TPt2{DX, DY};
            }
            Whole = false;
            Finish();
          }
        }
      }
      if (Rest > 0) {
        Whole = false;
        Finish();
        HoldFirst = false;
        D.Start(D.Phase() + Rest);
      }
    }
    if (R.Closed && Open && !Holding && !First.empty()) {
      // Ends in a dash, as it began: the two run on round the start.
      if (!Cur.empty() && (DevLen(Cur.back().Start(), Cur.back().End()) < ShortLeg ||
                           DevLen(First.front().Start(), First.front().End()) < ShortLeg))
        return false;
      // Turned right back at the start, as round any corner: cairo's boxes put a square past it.
      if (!Cur.empty() && Joins.On()) {
        const TPt2 V = First.front().Start(), Was{V.X - Cur.back().Start().X, V.Y - Cur.back().Start().Y},
                   Next{First.front().End().X - V.X, First.front().End().Y - V.Y};
        if (Was.X * Next.Y == Was.Y * Next.X && Was.X * Next.X + Was.Y * Next.Y < 0) Square(V, Was, Next);
      }
      Cur.insert(Cur.end(), First.begin(), First.end());
      First.clear();
    } else if (R.Closed && Open && Holding && Whole) {
      // One dash all the way round: the figure as it is, closed.
      if (!Cur.empty()) Dashes.push_back(TRun{std::move(Cur), true, 0});
      Cur.clear(), Open = false, Holding = false;
    }
    Holding = false;
    Finish();
    // A closed stretch whose last gap ends right at its start, where it turns right back: the first dash
    // begins at that corner, and cairo's boxes put the square past it behind the dash, as for a last dash
    // ending there.
    if (Corner && !First.empty() && R.Closed && StartsOn && !Pending && Joins.Flat()) {
      const TPt2 V = OnGrid(Ps.front().Start()), S = First.front().Start();
      if (S.X == V.X && S.Y == V.Y && LastWay.X * FirstWay.Y == LastWay.Y * FirstWay.X &&
          LastWay.X * FirstWay.X + LastWay.Y * FirstWay.Y < 0)
        Square(V, LastWay, FirstWay);
    }
    if (!First.empty()) Dashes.push_back(TRun{std::move(First), false, 0});
    // The last dash of a closed stretch that starts in a dash heads into the first; of an open one, nowhere.
    if (Pending && R.Closed && StartsOn) Square(PV, PD, FirstWay);
    Pending = false;
    // So is one begun right at the end of an open stretch, which the pen's caps may draw as a dot.
    if (CapDots && !R.Closed && Corner) return false;
  }
  Out = std::move(Dashes);
  return true;
}

// Stretches of one shape (the same pieces, closed and dashed alike) differ only in where their dashes start. Each
// point of the pattern is told to a Quantum of user units (cairo places a dash to 1/256 of a pixel), so one shape has
// at most a period's worth of starts: a stretch whose start is already drawn adds nothing to what one stroke of
// them all covers, and once the dashes of the starts drawn cover the whole period (the shape's stroke is then
// solid under the pen) neither does any further one. An outline that runs over one place again and again, a
// million times and on any slant, goes to cairo a few times there.
TRepeats::TRepeats(const std::vector<TRun>& Kept, const std::vector<double>& Dash, double Quantum, size_t AllStarts)
    : FKept(Kept), FDash(Dash), FQuantum(Quantum), FAllStarts(AllStarts) {
  for (double V : Dash) FPeriod += V;
  if (FPeriod > 0) {
    if (!(FQuantum > 0) || !(FPeriod / FQuantum <= double(int64_t(1) << 40))) FQuantum = FPeriod / double(int64_t(1) << 40);
    FSteps = std::max<int64_t>(1, std::llround(FPeriod / FQuantum));
  }
}

static bool SameShape(const TRun& O, const TRun& R) {
  return O.Closed == R.Closed && O.Solid == R.Solid && O.Pattern == R.Pattern && O.Pieces.size() == R.Pieces.size() &&
         std::equal(O.Pieces.begin(), O.Pieces.end(), R.Pieces.begin(), [](const TPiece& A, const TPiece& B) {
           if (A.Curve != B.Curve || A.Gap != B.Gap) return false;
           for (int I = 0; I < 4; ++I)
             if (A.P[I].X != B.P[I].X || A.P[I].Y != B.P[I].Y) return false;
           return true;
         });
}

void TRepeats::Cover(TShape& S, int64_t A, int64_t B) {
  if (A >= B) return;
  auto It = S.Covered.upper_bound(A);
  if (It != S.Covered.begin() && std::prev(It)->second >= A) --It, A = std::min(A, It->first);
  while (It != S.Covered.end() && It->first <= B) B = std::max(B, It->second), It = S.Covered.erase(It);
  S.Covered.emplace(A, B);
}

bool TRepeats::Repeated(const TRun& R, size_t At) {
  // A stretch with dashes of its own is drawn as it is.
  if (!R.Pattern.empty()) return false;
  auto Mix = [](uint64_t H, double V) {
    uint64_t B;
    std::memcpy(&B, &V, sizeof B);
    return (H ^ B) * 0x100000001B3ull;
  };
  uint64_t H = 0xCBF29CE484222325ull ^ (R.Closed ? 1u : 0u) ^ (R.Solid ? 2u : 0u);
  const bool Dashes = FPeriod > 0 && !R.Solid;
  for (const TPiece& P : R.Pieces)
    for (const TPt2& Q : P.P) H = Mix(Mix(H, Q.X), Q.Y);
  TShape* S = nullptr;
  for (auto [It, End] = FSeen.equal_range(H); It != End && !S; ++It)
    if (SameShape(FKept[FShapes[It->second].Run], R)) S = &FShapes[It->second];
  int64_t Start = 0;
  if (Dashes) {
    double Phase = std::fmod(R.Offset, FPeriod);
    if (Phase < 0) Phase += FPeriod;
    Start = std::llround(Phase / FQuantum) % FSteps;
  }
  // The first few starts of a shape are all drawn, whether or not they cover: a dash end drawn by another
  // stretch's dash can differ from its own by a level, and a few stretches cost little.
  if (S && (S->Starts.count(Start) || (S->Solid && S->Starts.size() >= FAllStarts))) return true;
  if (!S) {
    FSeen.emplace(H, FShapes.size());
    FShapes.push_back(TShape{At, {}, {}, !Dashes});
    S = &FShapes.back();
  }
  S->Starts.insert(Start);
  if (Dashes) {
    // A point S of the stretch is in a dash where Start + S is: the dashes, moved back by Start.
    double From = 0;
    for (size_t K = 0; K < FDash.size(); From += FDash[K], ++K) {
      if (K % 2) continue;
      const int64_t A = std::llround(From / FQuantum) - Start, B = std::llround((From + FDash[K]) / FQuantum) - Start;
      const int64_t A0 = ((A % FSteps) + FSteps) % FSteps, Len = std::min(B - A, FSteps);
      if (A0 + Len <= FSteps) {
        Cover(*S, A0, A0 + Len);
      } else {
        Cover(*S, A0, FSteps);
        Cover(*S, 0, A0 + Len - FSteps);
      }
    }
    S->Solid = S->Covered.size() == 1 && S->Covered.begin()->first <= 0 && S->Covered.begin()->second >= FSteps;
  }
  return false;
}

void DropRepeatedRuns(std::vector<TRun>& Runs, const std::vector<double>& Dash, double Quantum, size_t AllStarts) {
  std::vector<TRun> Out;
  Out.reserve(Runs.size());
  TRepeats Repeats(Out, Dash, Quantum, AllStarts);
  for (TRun& R : Runs)
    if (!Repeats.Repeated(R, Out.size())) Out.push_back(std::move(R));
  Runs = std::move(Out);
}

double PathLength(const std::vector<TPiece>& Ps) {
  double L = 0;
  for (const TPiece& P : Ps) {
    if (P.Gap) {
      L += P.P[1].Y;
      continue;
    }
    for (int I = 0; I < 3; ++I) L += std::hypot(P.P[I + 1].X - P.P[I].X, P.P[I + 1].Y - P.P[I].Y);
  }
  return L;
}

}  // namespace qvaa
