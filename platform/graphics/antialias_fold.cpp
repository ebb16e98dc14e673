#include "platform/graphics/antialias_fold.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <numeric>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/graphics/antialias.h"
#include "platform/graphics/shapes.h"

namespace qvaa {
namespace {

bool Same(TPt2 A, TPt2 B) { return A.X == B.X && A.Y == B.Y; }
bool IsLine(const TPiece& P) { return !P.Curve && !P.Gap; }
TPt2 OnGrid(TPt2 Q) { return TPt2{std::nearbyint(Q.X * 256) / 256, std::nearbyint(Q.Y * 256) / 256}; }

// One past the last piece of the trips back and forth over one line that start at piece I. Trips held as
// counts are taken at once.
size_t RunEnd(const TTripView& Ps, size_t I) {
  if (!IsLine(Ps[I]) || Same(Ps[I].Start(), Ps[I].End())) return I + 1;
  size_t J = I;
  while (J + 1 < Ps.size() && IsLine(Ps[J + 1]) && Same(Ps[J + 1].Start(), Ps[J].End()) && Same(Ps[J + 1].End(), Ps[J].Start()))
    J = Ps.TripsEnd(J + 1);
  return J + 1;
}

// The device length of Trips trips over A-B.
double RunLength(TPt2 A, TPt2 B, size_t Trips) { return std::hypot(B.X - A.X, B.Y - A.Y) * double(Trips); }

// Runs that lie over overlapping parts of one line, in any figure of the path, and the length they retrace
// together: cairo's whole stroke unites all their dashes at once, so what it costs is their sum, however many
// jogs or other ends keep them apart as runs. Lines are told exactly on cairo's 1/256 grid; runs that only
// touch end to end (a star's spokes through its centre) are apart. Grouped by hashing each line, then sorting
// the few runs of each along it.
class TRetraceGroups {
 public:
  // As RunEnd, passing over lines of no length between trips (a path's lines that join on each begin with
  // one), which cairo drops: Trips, the trips of the run.
  static size_t RunThrough(const TTripView& Ps, size_t I, size_t& Trips) {
    Trips = 1;
    if (!IsLine(Ps[I]) || Same(Ps[I].Start(), Ps[I].End())) return I + 1;
    size_t J = I;
    for (;;) {
      size_t K = J + 1;
      while (K < Ps.size() && IsLine(Ps[K]) && Same(Ps[K].Start(), Ps[J].End()) && Same(Ps[K].End(), Ps[J].End())) ++K;
      if (!(K < Ps.size() && IsLine(Ps[K]) && Same(Ps[K].Start(), Ps[J].End()) && Same(Ps[K].End(), Ps[J].Start()))) break;
      J = Ps.TripsEnd(K);
      Trips += J - K + 1;
    }
    return J + 1;
  }
  TRetraceGroups(const std::vector<TSubpath>& Paths, const TFigureTrips& Trips) {
    for (size_t F = 0; F < Paths.size(); ++F) {
      const TTripView Ps(Paths[F].Pieces, F < Trips.size() ? &Trips[F] : nullptr);
      // Counted trips have their ends apart.
      FLines += Ps.size() - size_t(std::count_if(Paths[F].Pieces.begin(), Paths[F].Pieces.end(),
                                                 [](const TPiece& P) { return IsLine(P) && Same(P.Start(), P.End()); }));
      for (size_t I = 0; I < Ps.size();) {
        size_t Trips = 0;
        const size_t J = RunThrough(Ps, I, Trips);
        // A closed figure's close (held apart, as cairo holds it) may be the run's last trip.
        if (J == Ps.size() && Paths[F].Closed && Trips > 0 && Same(Ps[0].Start(), Ps[J - 1].Start()) &&
            !Same(Ps[J - 1].Start(), Ps[J - 1].End()))
          ++Trips;
        FAnyLong = FAnyLong || Trips >= kFoldTrips;
        if (Trips >= kGroupTrips) Add(Ps[I].Start(), Ps[I].End(), Trips);
        I = J;
      }
    }
    for (auto& [Key, Spans] : FByLine) {
      std::sort(Spans.begin(), Spans.end(), [](const TSpan& P, const TSpan& Q) { return P.Lo < Q.Lo; });
      // Merged in place: the first span of each group takes its reach and summed length.
      size_t Out = 0;
      for (size_t K = 1; K < Spans.size(); ++K) {
        if (Spans[K].Lo < Spans[Out].Hi) {
          TSpan& G = Spans[Out];
          G.Hi = std::max(G.Hi, Spans[K].Hi), G.Length += Spans[K].Length, G.Runs += Spans[K].Runs, G.Long = G.Long || Spans[K].Long;
        } else {
          Spans[++Out] = Spans[K];
        }
      }
      if (!Spans.empty()) Spans.resize(Out + 1);
      for (const TSpan& S : Spans)
        if (Counts(S)) FLongest = std::max(FLongest, S.Length);
    }
  }
  double Longest() const { return FLongest; }
  size_t Lines() const { return FLines; }
  bool AnyLong() const { return FAnyLong; }
  // The length retraced together by the group the run of Trips trips over A-B lies in; its own if none. A
  // run of fewer than kFoldTrips trips counts only with others.
  double Length(TPt2 A, TPt2 B, size_t Trips) const {
    const double Own = Trips >= kFoldTrips ? RunLength(A, B, Trips) : 0;
    TKey Key;
    TSpan Span;
    if (!Place(A, B, Own, false, Key, Span)) return Own;
    const auto It = FByLine.find(Key);
    if (It == FByLine.end()) return Own;
    const std::vector<TSpan>& Spans = It->second;
    auto G = std::upper_bound(Spans.begin(), Spans.end(), Span.Lo, [](int64_t Lo, const TSpan& S) { return Lo < S.Lo; });
    if (G == Spans.begin() || !(Span.Lo < std::prev(G)->Hi) || !Counts(*std::prev(G))) return Own;
    return std::max(Own, std::prev(G)->Length);
  }

 private:
  // A line: its way in lowest terms (pointing right, or down), and where it crosses across that way.
  struct TKey {
    int64_t DX, DY, Across;
    bool operator==(const TKey& O) const { return DX == O.DX && DY == O.DY && Across == O.Across; }
  };
  struct THash {
    size_t operator()(const TKey& K) const {
      uint64_t H = uint64_t(K.DX) * 0x9E3779B97F4A7C15ull;
      H = (H ^ (H >> 29) ^ uint64_t(K.DY)) * 0xBF58476D1CE4E5B9ull;
      return size_t((H ^ (H >> 31) ^ uint64_t(K.Across)) * 0x94D049BB133111EBull);
    }
  };
  // A run's reach along its line, in grid steps of the line's way; a group's, its summed length, its runs
  // and whether one of them has kFoldTrips trips or more.
  struct TSpan {
    int64_t Lo, Hi;
    double Length;
    size_t Runs;
    bool Long;
  };
  // A group of one run of few trips is as it always was: the run is not split.
  static bool Counts(const TSpan& S) { return S.Long || S.Runs >= 2; }
  static bool Place(TPt2 A, TPt2 B, double Length, bool Long, TKey& Key, TSpan& Span) {
    // Far past cairo's fixed-point range (where no fold is tried) the products below could overflow.
    constexpr double kReach = double(int64_t(1) << 30);
    const double Q[4] = {std::nearbyint(A.X * 256), std::nearbyint(A.Y * 256), std::nearbyint(B.X * 256), std::nearbyint(B.Y * 256)};
    for (double V : Q)
      if (!(std::fabs(V) < kReach)) return false;
    const int64_t AX = int64_t(Q[0]), AY = int64_t(Q[1]), BX = int64_t(Q[2]), BY = int64_t(Q[3]);
    int64_t DX = BX - AX, DY = BY - AY;
    if (DX == 0 && DY == 0) return false;
    const int64_t G = std::gcd(DX < 0 ? -DX : DX, DY < 0 ? -DY : DY);
    DX /= G, DY /= G;
    if (DX < 0 || (DX == 0 && DY < 0)) DX = -DX, DY = -DY;
    Key = TKey{DX, DY, DY * AX - DX * AY};
    const int64_t TA = DX * AX + DY * AY, TB = DX * BX + DY * BY;
    Span = TSpan{std::min(TA, TB), std::max(TA, TB), Length, 1, Long};
    return true;
  }
  void Add(TPt2 A, TPt2 B, size_t Trips) {
    const double Own = RunLength(A, B, Trips);
    const bool Long = Trips >= kFoldTrips;
    TKey Key;
    TSpan Span;
    if (Place(A, B, Own, Long, Key, Span)) FByLine[Key].push_back(Span);
    else if (Long) FLongest = std::max(FLongest, Own);
  }
  std::unordered_map<TKey, std::vector<TSpan>, THash> FByLine;
  double FLongest = 0;
  size_t FLines = 0;
  bool FAnyLong = false;
};

// A device line's length in user units, as cairo's dasher measures it.
double UserMag(TPt2 A, TPt2 B, const cairo_matrix_t& Inv) {
  double UX = B.X - A.X, UY = B.Y - A.Y;
  cairo_matrix_transform_distance(&Inv, &UX, &UY);
  if (UX == 0) return std::fabs(UY);
  if (UY == 0) return std::fabs(UX);
  return std::hypot(UX, UY);
}

// The dash pattern stepped as cairo's dasher steps it: a dash or gap ends once less than 1/512 of it is
// left, and what is left over goes to the next, so no length is lost.
class TPattern {
 public:
  explicit TPattern(const std::vector<double>& Dash) : FDash(Dash), FAt(Dash) {}
  void Start(double Phase) {
    FAt.Start(Phase);
    FCorner = false;
  }
  double Phase() const { return FAt.Phase(); }
  // Walks Len on; Fn(U, On) where the pattern turns, U from the walk's start. Corner(): it turned right at
  // the walk's end.
  template <typename F>
  void Walk(double Len, F&& Fn) {
    double Rest = Len;
    FCorner = false;
    while (Rest > 0) {
      const double Step = std::min(FAt.Remain(), Rest);
      Rest -= Step;
      ++FSteps;
      if (FAt.Step(Step)) {
        FCorner = Rest <= 0;
        Fn(Len - Rest, FAt.On());
      }
    }
  }
  void Walk(double Len) {
    Walk(Len, [](double, bool) {});
  }
  bool On() const { return FAt.On(); }
  bool Corner() const { return FCorner; }
  // How far the pattern stands from the last and next ends of its dash or gap.
  double FromTurn() const { return std::min(FAt.Done(), FAt.Remain()); }
  double Period() const { return FAt.Period(); }
  int64_t Steps() const { return FSteps; }
  // Where the pattern stands, exactly: two walks from equal states step alike.
  std::pair<uint64_t, uint64_t> State() const {
    uint64_t Bits;
    const double Remain = FAt.Remain();
    std::memcpy(&Bits, &Remain, sizeof Bits);
    return {Bits, uint64_t(FAt.Index()) * 2 + (FAt.On() ? 1 : 0)};
  }
  // How far Phase lies from the nearest end of a dash or gap.
  double FromEnds(double Phase) const {
    double At = 0, Near = std::fabs(Phase);
    for (double V : FDash) At += V, Near = std::min(Near, std::fabs(Phase - At));
    return Near;
  }

 private:
  const std::vector<double>& FDash;
  TDasher FAt;
  bool FCorner = false;
  int64_t FSteps = 0;
};

// What one dash draws within one trip: [S, E] along the line, in user units from its end A; TA, TB: the
// dash runs on round that end of the line (a turn, joined by the pen), else it ends there in a cap.
struct TFrag {
  double S, E;
  bool TA, TB;
};
// What the dashes of many trips cover together: [Lo, Hi], turning at A and B if any of them does; L and R
// the parts whose caps reach furthest towards A and B.
struct TCover {
  double Lo, Hi;
  bool TA, TB, HasL, HasR;
  TFrag L, R;
};
TCover CoverOf(const TFrag& F) { return TCover{F.S, F.E, F.TA, F.TB, !F.TA, !F.TB, F, F}; }
void Unite(TCover& C, const TCover& D) {
  C.Lo = std::min(C.Lo, D.Lo), C.Hi = std::max(C.Hi, D.Hi);
  C.TA = C.TA || D.TA, C.TB = C.TB || D.TB;
  if (D.HasL && (!C.HasL || D.L.S < C.L.S)) C.L = D.L, C.HasL = true;
  if (D.HasR && (!C.HasR || D.R.E > C.R.E)) C.R = D.R, C.HasR = true;
}

// Steps of the dash pattern a fold may walk before it gives the figure back to be stroked as it is.
constexpr int64_t kFoldSteps = int64_t(1) << 25;
// How far back, in trips and in device pixels, the part after a fold may start again where the pattern does.
constexpr double kRestartTrips = 16, kRestartReach = 2048;
// Distinct starts of a trip (in 1/256 pixel of the pattern, or trips) past which a fold is not tried.
constexpr int64_t kFoldStarts = int64_t(1) << 24;

class TFolder {
 public:
  TFolder(const TFoldPen& Pen, const cairo_matrix_t& Inv, const TBox& Show, double Length, bool EveryRun, const TRetraceGroups& Groups)
      : FPen(Pen), FInv(Inv), FShow(Show), FLength(Length), FEveryRun(EveryRun), FGroups(Groups) {}
  // Folds the figure Ps (Closed: its last piece closes it) into Out, the part after each fold starting Shift
  // periods of the pattern earlier than it can. 1 when it folded some run, 0 when it has none to fold, -1 when
  // it cannot be folded, -2 when a part after a fold would not turn as the whole figure does (another Shift may).
  int Figure(const TTripView& Ps, bool Closed, std::vector<TSubpath>& Out, int Shift = 0, bool Near = false);

 private:
  // The trips from U1 to U2 along a run of trips over A-B (each Mag long) whose pattern stood at Phi0 at its
  // start: what their dashes cover, as short pieces into Out. False past the budget.
  bool Between(TPt2 A, TPt2 B, double Mag, double Phi0, double U1, double U2, std::vector<TSubpath>& Out);
  const TFoldPen& FPen;
  const cairo_matrix_t& FInv;
  const TBox FShow;
  // Runs fold where their group retraces more than FLength; those of kFoldTrips trips or more, all where
  // FEveryRun.
  const double FLength;
  const bool FEveryRun;
  const TRetraceGroups& FGroups;
  int64_t FSteps = 0;
};

bool TFolder::Between(TPt2 A, TPt2 B, double Mag, double Phi0, double U1, double U2, std::vector<TSubpath>& Out) {
  const std::vector<double>& Dash = FPen.Dash;
  TPattern F(Dash);
  const double Period = F.Period(), D0 = Dash.front();
  // A 1/256 pixel along the line, in user units.
  const double Quantum = Mag / std::hypot(B.X - A.X, B.Y - A.Y) / 256;
  const int64_t Starts = std::llround(Period / Quantum);
  // The trips can start at no more places than there are trips.
  if (!(Quantum > 0) || !(std::min(Period / Quantum, std::floor(U2 / Mag) - std::floor(U1 / Mag)) < double(kFoldStarts))) return false;
  const double Near = std::max(4 * Quantum, 4.0 / 512);
  const int64_t K1 = int64_t(std::floor(U1 / Mag)), K2 = int64_t(std::floor(U2 / Mag));
  const double P1 = U1 - double(K1) * Mag, P2 = U2 - double(K2) * Mag;
  auto SOf = [&](int64_t K, double P) { return K % 2 == 0 ? P : Mag - P; };
  // What the dashes cover so far, by where each part starts: a part's dashes are united into it as they come.
  std::map<double, TCover> Covered;
  auto Cover = [&](const TCover& C) {
    auto It = Covered.upper_bound(C.Lo);
    TCover* Into = nullptr;
    if (It != Covered.begin() && std::prev(It)->second.Hi + Quantum >= C.Lo) {
      Into = &std::prev(It)->second;
      Unite(*Into, C);
    } else {
      It = Covered.emplace_hint(It, C.Lo, C);
      Into = &It->second;
      ++It;
    }
    while (It != Covered.end() && It->second.Lo <= Into->Hi + Quantum) {
      Unite(*Into, It->second);
      It = Covered.erase(It);
    }
  };
  // One dash's part in trip K from P to Q (along the trip), turning at the trip's start or end.
  auto Add = [&](int64_t K, double P, bool TurnStart, double Q, bool TurnEnd) {
    if (!(Q > P)) return;
    const bool Even = K % 2 == 0;
    const double S1 = SOf(K, P), S2 = SOf(K, Q);
    Cover(CoverOf(TFrag{std::min(S1, S2), std::max(S1, S2), Even ? TurnStart : TurnEnd, Even ? TurnEnd : TurnStart}));
  };
  // Trips of either way (even: towards B) with a dash ending right at their end; Short: one of those ends
  // within half a pen of where its dash began.
  bool EndsAt[2] = {false, false}, Short = false;
  const double PerUser = std::hypot(B.X - A.X, B.Y - A.Y) / Mag;
  // Walks trip K from P to Q; Last: the walk ends at U2, where the pattern starts again.
  bool PrevCorner = false;
  auto Trip = [&](int64_t K, double P, double Q, bool Last) {
    double From = P;
    // A dash under way at the trip's start runs on round the corner. One begun right at the corner is joined
    // there too (cairo takes the line before's end as its start, capped inwards, and joins it to this line).
    bool Open = F.On(), TurnStart = Open && P == 0;
    F.Walk(Q - P, [&](double U, bool On) {
      const double At = P + U;
      if (On) {
        if (At < Q) From = At, TurnStart = false, Open = true;
      } else if (Open) {
        Add(K, From, TurnStart, At, false);
        Open = false;
        if (At >= Mag) {
          EndsAt[K % 2] = true;
          const TPt2 Way{B.X - A.X, B.Y - A.Y};
          Short = Short || (At - From) * PerUser < JoinBehind(FPen.Joins, Way);
        }
      }
    });
    // At U2 the pattern starts its first dash, which the part after draws, joined round the corner beyond:
    // the walk's sums may start it a hair early, and that sliver would cap it here, facing the corner.
    const bool Sliver = Last && Open && !TurnStart && Q - From < Near;
    if (Open && F.On() && !(F.Corner()) && !Sliver) Add(K, From, TurnStart, Q, !Last && Q == Mag);
    PrevCorner = F.Corner() && F.On();
  };
  F.Start(std::fmod(Phi0 + U1, Period));
  Trip(K1, P1, K2 == K1 ? P2 : Mag, K2 == K1);
  std::unordered_set<uint64_t> Seen, SeenNear;
  // Where the pattern stood at the start of each trip since the last one that drew something new. A trip
  // that starts exactly as one of those did (the same way along the line) begins a cycle of trips that only
  // repeat what is drawn, each starting as the one a cycle before did: the cycles up to the run's end are
  // passed over at once.
  struct TStateHash {
    size_t operator()(const std::pair<uint64_t, uint64_t>& S) const { return std::hash<uint64_t>()(S.first * 31 + S.second); }
  };
  std::unordered_map<std::pair<uint64_t, uint64_t>, int64_t, TStateHash> States;
  int64_t LastNew = K1;
  bool Whole = false;
  for (int64_t K = K1 + 1; K < K2; ++K) {
    if (FSteps + F.Steps() > kFoldSteps) return false;
    std::pair<uint64_t, uint64_t> S = F.State();
    S.second = S.second * 4 + uint64_t(K % 2) * 2 + (PrevCorner ? 1 : 0);
    const auto It = States.find(S);
    if (It != States.end() && It->second > LastNew) {
      const int64_t Cycle = K - It->second;
      K += (K2 - K) / Cycle * Cycle;
      States.clear();
      LastNew = K;
      if (K >= K2) break;
    } else if (It != States.end()) {
      It->second = K;
    } else if (States.size() < (size_t(1) << 16)) {
      States.emplace(S, K);
    }
    const double Phase = F.Phase(), End = std::fmod(Phase + Mag, Period);
    // A trip's dashes follow from where the pattern stands at its start and the way it runs: one that starts
    // where another did (to a 1/256 pixel) adds nothing. One whose dashes end close to its ends may turn
    // there or stop short, so those are told apart far more finely.
    const bool Close = PrevCorner || F.FromEnds(Phase) < Near || F.FromEnds(End) < Near;
    const uint64_t Key = uint64_t(Close ? std::llround(Phase / Quantum * 4096) : std::llround(Phase / Quantum) % Starts) * 4 +
                         uint64_t(K % 2) * 2 + (PrevCorner ? 1 : 0);
    if (!(Close ? SeenNear : Seen).insert(Key).second) {
      // Nothing new: the pattern is stepped on as the trip would step it.
      if (Close) {
        F.Walk(Mag);
        PrevCorner = F.Corner() && F.On();
      } else {
        F.Start(Phase + Mag);
        PrevCorner = false;
      }
      continue;
    }
    Trip(K, 0, Mag, false);
    LastNew = K;
    // The whole line covered, turning at both ends: with flat caps, or round ones with round joins, what is
    // drawn follows from that alone, and no trip can add to it (a pattern far longer than a trip does so soon).
    if (Covered.size() == 1) {
      const TCover& C = Covered.begin()->second;
      if (C.Lo <= 0 && C.Hi >= Mag && C.TA && C.TB &&
          (FPen.Cap == AACapFlat || (FPen.Cap == AACapRound && FPen.Join == AAJoinRound))) {
        Whole = true;
        break;
      }
    }
  }
  if (K2 > K1 && !Whole) Trip(K2, 0, P2, true);
  FSteps += F.Steps();
  // cairo's boxes square off a trip's dash that ends right at the line's end; the next dash lies along the
  // line, so the square lies below or right of it.
  if (FPen.Joins.Flat()) {
    if (Short) return false;
    if (EndsAt[0]) Out.push_back(TSubpath{{JoinSquare(FPen.Joins, B, TPt2{B.X - A.X, B.Y - A.Y}, TPt2{0, 0})}, false});
    if (EndsAt[1]) Out.push_back(TSubpath{{JoinSquare(FPen.Joins, A, TPt2{A.X - B.X, A.Y - B.Y}, TPt2{0, 0})}, false});
  }
  std::vector<TCover> Covers;
  Covers.reserve(Covered.size());
  for (const auto& KV : Covered) Covers.push_back(KV.second);
  // The covers as pieces each shorter than the pattern's first dash, so that a stroke dashing each from its
  // start draws it whole. Pieces overlap inside what both cover: a cap where one ends lies within the other.
  // cairo takes a row in which edges start or stop a sixteenth of a pixel at a time, and a row that edges only
  // cross by their exact area, a few levels apart on a slant; the trips' dash ends start and stop edges in
  // every row the line crosses, and so do short pieces between the points of cairo's 1/256 grid that lie on
  // the line (a piece between other points leans off it, and a square cap leaning so reaches past the line's
  // sides). Where such points lie too far apart, the pieces are as long as the dash allows.
  const int64_t GX = std::llround((B.X - A.X) * 256), GY = std::llround((B.Y - A.Y) * 256);
  const bool XMajor = std::llabs(GX) >= std::llabs(GY);
  const int64_t Maj = XMajor ? GX : GY, Mnr = XMajor ? GY : GX, AM = std::max<int64_t>(1, std::llabs(Maj));
  const double StepS = Mag / double(AM), HalfPixel = 128 * Quantum, MaxStraight = 0.9 * D0, MaxLeg = 0.45 * D0;
  // Whether the grid point M steps from A along the line's longer axis lies within 1/32 of a step of the line.
  auto OnLine = [&](int64_t M) {
    const int64_t R = ((Mnr * M) % AM + AM) % AM;
    return 32 * std::min(R, AM - R) <= AM;
  };
  auto PointAt = [&](int64_t M) {
    const int64_t Num = Mnr * M;
    int64_t Q = Num / AM;
    if (2 * std::llabs(Num - Q * AM) >= AM) Q += Num < 0 ? -1 : 1;
    const double DMaj = double(Maj > 0 ? M : -M) / 256, DMin = double(Q) / 256;
    return XMajor ? TPt2{A.X + DMaj, A.Y + DMin} : TPt2{A.X + DMin, A.Y + DMaj};
  };
  // The first such point at or past S along the line (Dir 1) or at or before it (Dir -1), within a few
  // hundred steps; -1 if there is none.
  auto Find = [&](double S, int Dir) -> int64_t {
    int64_t M = Dir > 0 ? int64_t(std::ceil(S / StepS - 1e-9)) : int64_t(std::floor(S / StepS + 1e-9));
    for (int K = 0; K < 512; ++K, M += Dir) {
      if (M < 0 || M > AM) return -1;
      if (OnLine(M)) return M;
    }
    return -1;
  };
  // The part of the line that can show, in user units along it.
  double VS = 0, VE = Mag;
  {
    double T0, T1;
    if (qvgfx::ClipSegmentToBox(A.X, A.Y, B.X - A.X, B.Y - A.Y, FShow.L, FShow.T, FShow.R, FShow.B, T0, T1))
      VS = T0 * Mag, VE = T1 * Mag;
    else
      VS = 1, VE = 0;
  }
  auto Shows = [&](double S, double E) { return E >= VS - MaxStraight && S <= VE + MaxStraight; };
  auto Dev = [&](double S) { return OnGrid(TPt2{A.X + (B.X - A.X) * (S / Mag), A.Y + (B.Y - A.Y) * (S / Mag)}); };
  auto Piece = [&](TPt2 P, TPt2 Q) { Out.push_back(TSubpath{{LinePiece(P, Q)}, false}); };
  auto Line = [&](double S, double E) {
    const int64_t N = std::max<int64_t>(1, int64_t(std::ceil((E - S) / MaxStraight)));
    const double Len = (E - S) / double(N);
    const int64_t I0 = std::max<int64_t>(0, int64_t(std::floor((VS - S) / Len)) - 1),
                  I1 = std::min<int64_t>(N - 1, int64_t(std::ceil((VE - S) / Len)) + 1);
    for (int64_t I = I0; I <= I1; ++I) Piece(Dev(S + Len * double(I)), Dev(I + 1 == N ? E : S + Len * double(I + 1)));
    // Short pieces between grid points on the line, where it can show.
    for (int64_t M = Find(std::max(S, VS - MaxStraight), 1); M >= 0;) {
      const int64_t M2 = Find(double(M) * StepS + HalfPixel, 1);
      if (M2 < 0 || double(M2) * StepS > std::min(E, VE + MaxStraight)) break;
      Piece(PointAt(M), PointAt(M2));
      M = M2;
    }
  };
  // Out from P to the end V of the line and back, turning there with the pen's join.
  auto Turn = [&](double V, TPt2 P) {
    const TPt2 T = V == 0 ? A : B;
    Out.push_back(TSubpath{{LinePiece(P, T), LinePiece(T, P)}, false});
  };
  // A cap reaches half the pen's width past a piece's end (flat ones do not): where the covered part turns at
  // an end of the line (flat there with a mitre or bevel join), straight pieces start no nearer to it than
  // the cap furthest out there, or than half a pen; round caps are within a round join's half disc. Nearer,
  // pieces go out to the end and back, turning with the pen's join, their caps all facing away from it.
  const bool Flat = FPen.Cap == AACapFlat, Round = FPen.Cap == AACapRound && FPen.Join == AAJoinRound;
  auto Part = [&](const TCover& C) {
    // Turning at both ends of a short line, the trips draw it out and back, unless a dash's cap reaches past
    // an end (flat ones do not, and round ones stay within a round join's disc there).
    const bool CapsWithin = Flat || Round || ((!C.HasL || C.L.S >= FPen.Half) && (!C.HasR || C.R.E <= Mag - FPen.Half));
    if (C.TA && C.TB && Mag <= MaxLeg && CapsWithin) {
      Out.push_back(TSubpath{{LinePiece(A, B), LinePiece(B, A)}, true});
      return true;
    }
    const double X0 = !C.TA ? C.Lo : Flat || Round ? 0 : C.HasL ? C.L.S : FPen.Half;
    const double X1 = !C.TB ? C.Hi : Flat || Round ? Mag : C.HasR ? C.R.E : Mag - FPen.Half;
    if (!(X0 <= X1)) return false;
    if (C.TA && Shows(0, MaxLeg)) {
      // Turns at grid points on the line, the furthest at or past X0, then every half pixel towards A.
      const int64_t K = Find(std::max(X0, 1e-9), 1);
      if (K > 0 && double(K) * StepS <= std::min(MaxLeg, X1)) {
        for (int64_t M = K; M > 0; M = Find(double(M) * StepS - HalfPixel, -1)) Turn(0, PointAt(M));
      } else {
        const double Last = std::max(X0, std::min(MaxLeg, X1));
        if (Last > MaxLeg || Last > X1 || !(Last > 0)) return false;
        Turn(0, Dev(Last));
      }
    }
    if (C.TB && Shows(Mag - MaxLeg, Mag)) {
      const int64_t K = Find(std::min(X1, Mag - 1e-9), -1);
      if (K >= 0 && K < AM && double(K) * StepS >= std::max(Mag - MaxLeg, X0)) {
        for (int64_t M = K; M >= 0 && M < AM; M = Find(double(M) * StepS + HalfPixel, 1)) Turn(Mag, PointAt(M));
      } else {
        const double First = std::min(X1, std::max(Mag - MaxLeg, X0));
        if (Mag - First > MaxLeg || First < X0 || !(First < Mag)) return false;
        Turn(Mag, Dev(First));
      }
    }
    if (X1 > X0 && Shows(X0, X1)) Line(X0, X1);
    return true;
  };
  for (const TCover& C : Covers)
    if (!Part(C)) return false;
  return true;
}

int TFolder::Figure(const TTripView& Ps, bool Closed, std::vector<TSubpath>& Out, int Shift, bool Near) {
  const std::vector<double>& Dash = FPen.Dash;
  TPattern W(Dash);
  const double Period = W.Period(), Gap = Dash.back();
  W.Start(0);
  const size_t Made = Out.size();
  auto GiveUp = [&] {
    Out.resize(Made);
    return -1;
  };
  // Near: folded however the parts after turn.
  auto Retry = [&] {
    Out.resize(Made);
    return -2;
  };
  const bool Check = !Near;
  // The piece where the part after the last fold starts, begun inside it.
  TPiece BeginPiece;
  bool Begun = false;
  // The pieces from Begin to End, as the figure has them but for where the part after the last fold starts.
  auto Copy = [&](size_t Begin, size_t End, std::vector<TPiece>& To) {
    To.reserve(To.size() + (End - Begin) + 1);
    for (size_t K = Begin; K < End; ++K) To.push_back(Begun && K == Begin ? BeginPiece : Ps[K]);
  };
  const TPiece First = Ps[0];
  size_t Begin = 0, I = 0;
  bool Folded = false;
  // The last dash to end in the part before a run: whether it ends right at the end of a line (at V, the
  // line heading Way), and its leg there in pixels. cairo's boxes square such an end off on the side the
  // next dash heads to, which the part's own stroke, ending in the gap after it, cannot tell.
  struct TEnd {
    bool Right = false;
    TPt2 V{0, 0}, Way{0, 0};
    double Leg = 0;
  };
  TEnd Last;
  // Whether every length the pattern is walked by is a whole number of 2^-16 user units, well within a
  // double's reach: then cairo's dasher and this walk step by the very same sums, no rounding anywhere, and
  // where the pattern turns right at a closed figure's end is known to the last bit.
  bool Exact = true;
  auto Note = [&](double Len) {
    Exact = Exact && Len >= 0 && Len < double(int64_t(1) << 30) && std::ldexp(Len, 16) == std::nearbyint(std::ldexp(Len, 16));
  };
  for (double V : Dash) Note(V);
  auto Track = [&](TPattern& Pat, TPt2 S, TPt2 E, double Len, TEnd& End) {
    double From = 0;
    const double PerUser = std::hypot(E.X - S.X, E.Y - S.Y) / Len;
    size_t Turns = 0;
    Pat.Walk(Len, [&](double U, bool On) {
      ++Turns;
      if (On) From = U;
      else End = TEnd{U >= Len, E, TPt2{E.X - S.X, E.Y - S.Y}, (U - From) * PerUser};
    });
    return Turns;
  };
  // The part after a fold is stroked from its start on the grid, a hair off where the whole figure's pattern
  // starts again: Drawn walks it as its stroke does, beside W's walk of the whole figure. The two must turn
  // alike in every line (as often, ending in a dash or not, right at its end or not), or a dash the whole
  // figure ends right at a corner would be joined round it, or one it joins be capped; the dashes then only
  // lie a hair apart along the lines.
  TPattern Drawn(Dash);
  bool Tracking = false;
  auto Alike = [&](size_t TurnsW, size_t TurnsD) {
    return TurnsW == TurnsD && W.On() == Drawn.On() && W.Corner() == Drawn.Corner();
  };
  bool Apart = false;
  auto Walk = [&](const TPiece& P) {
    const double Len = UserMag(P.Start(), P.End(), FInv);
    Note(Len);
    if (!(Len > 0)) return;
    const size_t Turns = Track(W, P.Start(), P.End(), Len, Last);
    if (!Tracking) return;
    size_t TurnsD = 0;
    Drawn.Walk(Len, [&](double, bool) { ++TurnsD; });
    Apart = Apart || !Alike(Turns, TurnsD);
  };
  // The part before the trips over A-B (its pattern at Phi0 where they start), cut at U1 along them: where
  // its last dash ends right at the end of a line, the square that heads as the first dash past the cut.
  auto HeadSquare = [&](TPt2 A, TPt2 B, double Mag, double Phi0, double U1) {
    TEnd End = Last;
    TPattern H(Dash);
    H.Start(Phi0);
    const size_t K1 = size_t(std::floor(U1 / Mag));
    const double P1 = U1 - double(K1) * Mag;
    auto From = [&](size_t K) { return K % 2 == 0 ? A : B; };
    auto To = [&](size_t K) { return K % 2 == 0 ? B : A; };
    for (size_t K = 0; K < K1; ++K) Track(H, From(K), To(K), Mag, End);
    if (P1 > 0) {
      const TPt2 S = From(K1), E = To(K1);
      Track(H, S, TPt2{S.X + (E.X - S.X) * (P1 / Mag), S.Y + (E.Y - S.Y) * (P1 / Mag)}, P1, End);
    }
    if (!End.Right) return true;
    if (End.Leg < JoinBehind(FPen.Joins, End.Way)) return false;
    for (size_t K = K1; K < K1 + 64; ++K) {
      const double Len = K == K1 ? Mag - P1 : Mag;
      const TPt2 Way{To(K).X - From(K).X, To(K).Y - From(K).Y};
      bool Found = false;
      TPt2 Next{0, 0};
      H.Walk(Len, [&](double U, bool On) {
        // One begun right at a trip's end heads nowhere.
        if (On && !Found) Found = true, Next = U >= Len ? TPt2{0, 0} : Way;
      });
      if (Found) {
        Out.push_back(TSubpath{{JoinSquare(FPen.Joins, End.V, End.Way, Next)}, false});
        return true;
      }
    }
    return false;
  };
  while (I < Ps.size()) {
    const size_t J = RunEnd(Ps, I);
    const TPt2 A = Ps[I].Start(), B = Ps[I].End();
    const bool Folds = (FEveryRun && J - I >= kFoldTrips) || (J - I >= kGroupTrips && FGroups.Length(A, B, J - I) > FLength);
    const double Mag = Folds ? UserMag(A, B, FInv) : 0;
    const double Total = Mag * double(J - I), Phi0 = W.Phase();
    // Where a piece may be cut: a couple of pixels from its ends, as the cut end goes to cairo's grid and a
    // short piece would lean off the line (its dashes and the join at its other end with it).
    const double Margin = std::min(2 * Mag / std::hypot(B.X - A.X, B.Y - A.Y), Mag / 4);
    auto Cuttable = [&](double U) {
      const double P = U - std::floor(U / Mag) * Mag;
      return U > 0 && U < Total && P >= Margin && P <= Mag - Margin;
    };
    // The run is cut in its pattern's last gap after its start, and where the pattern last starts again
    // before its end: the stroke of the part before ends in a gap and the part after starts the pattern
    // afresh, as the whole figure has it there.
    double U1 = std::fmod(Period - Gap / 2 - std::fmod(Phi0, Period) + 2 * Period, Period);
    double U2 = Total - std::fmod(Phi0 + Total, Period);
    for (int K = 0; K < 8 && !Cuttable(U1); ++K) U1 += Period;
    for (int K = 0; K < 8 && !(Cuttable(U2) && U2 < Total - Margin); ++K) U2 -= Period;
    auto At = [&](size_t K, double U) {
      const double P = U - double(K) * Mag, S = K % 2 == 0 ? P : Mag - P;
      return OnGrid(TPt2{A.X + (B.X - A.X) * (S / Mag), A.Y + (B.Y - A.Y) * (S / Mag)});
    };
    // The part after may start where the pattern starts again a period or a few earlier: the start whose grid
    // point leaves its pattern least behind the whole figure's (within cairo's 1/512 of a dash, which lets a
    // dash that far from its end end there, as the whole figure's), else least apart, then the others in turn.
    // Each earlier start gives cairo the trips back to it as well, so only a few trips' and pixels' worth
    // back are taken: a pattern whose period spans many trips has its one start, as it had before.
    if (Mag > 0 && std::isfinite(Total)) {
      std::pair<double, double> Starts[8];
      int N = 0;
      const double Back = std::min(kRestartTrips * Mag, kRestartReach * Mag / std::hypot(B.X - A.X, B.Y - A.Y));
      for (double V = U2; N < 8 && Cuttable(V) && V < Total - Margin && V - U1 >= 2 * Mag && (N == 0 || U2 - V <= Back);
           V -= Period) {
        const size_t K = size_t(std::floor(V / Mag));
        const double Behind = double(K + 1) * Mag - V - UserMag(At(K, V), Ps[I + K].End(), FInv);
        Starts[N++] = {Behind >= 0 && Behind < 1.0 / 1024 ? Behind - 1 : std::fabs(Behind), V};
      }
      std::sort(Starts, Starts + N);
      // Folded near (no start agreed), the part after starts where the run's last period does, as it did before.
      if (N > 0 && !Near) U2 = Starts[std::min(Shift, N - 1)].second;
      if (Shift >= N && Shift > 0) return GiveUp();
    }
    if (!(Mag > 0) || !std::isfinite(Total) || !Cuttable(U1) || !Cuttable(U2) || !(U2 - U1 >= 2 * Mag)) {
      for (size_t K = I; K < J; ++K) Walk(Ps[K]);
      if (W.Steps() + Drawn.Steps() + FSteps > kFoldSteps) return GiveUp();
      if (Apart && Check) return Retry();
      I = J;
      continue;
    }
    const size_t K1 = size_t(std::floor(U1 / Mag)), K2 = size_t(std::floor(U2 / Mag));
    // The part before this fold, from the last one's, is stroked on to the cut in the gap at U1: its trips
    // up to there turn alike in both walks too.
    const bool WasTracking = Tracking;
    if (Tracking && Check) {
      TPattern Whole = W, Stroked = Drawn;
      const double P1 = U1 - double(K1) * Mag;
      for (size_t K = 0; K <= K1; ++K) {
        const double Len = K < K1 ? Mag : P1;
        size_t TW = 0, TD = 0;
        Whole.Walk(Len, [&](double, bool) { ++TW; });
        Stroked.Walk(Len, [&](double, bool) { ++TD; });
        if (TW != TD || Whole.On() != Stroked.On() || (K < K1 && Whole.Corner() != Stroked.Corner())) return Retry();
      }
      Tracking = false;
    }
    const size_t Kept = Out.size();
    TSubpath Head;
    Copy(Begin, I + K1, Head.Pieces);
    Head.Pieces.push_back(LinePiece(Ps[I + K1].Start(), At(K1, U1)));
    Out.push_back(std::move(Head));
    if ((FPen.Joins.Flat() && !HeadSquare(A, B, Mag, Phi0, U1)) || !Between(A, B, Mag, Phi0, U1, U2, Out)) {
      // This run cannot be folded: it alone is stroked as it is, trip by trip, within the part it lies in,
      // and the figure's other runs still fold.
      Out.resize(Kept);
      Tracking = WasTracking;
      for (size_t K = I; K < J; ++K) Walk(Ps[K]);
      if (W.Steps() + Drawn.Steps() + FSteps > kFoldSteps) return GiveUp();
      if (Apart && Check) return Retry();
      I = J;
      continue;
    }
    Begin = I + K2;
    BeginPiece = LinePiece(At(K2, U2), Ps[Begin].End());
    Begun = true;
    Note(Mag), Note(Total), Note(U2);
    W.Start(0);
    Last = TEnd{};
    I = Begin;
    Folded = true;
    // The part after starts the pattern afresh inside a trip, its start on cairo's grid; it is walked by the
    // rest of the trip, as the whole figure's walk goes through it.
    {
      const double Rest = double(K2 + 1) * Mag - U2;
      const size_t Turns = Rest > 0 ? Track(W, BeginPiece.Start(), BeginPiece.End(), Rest, Last) : 0;
      const double Own = UserMag(BeginPiece.Start(), BeginPiece.End(), FInv);
      size_t TurnsD = 0;
      Drawn.Start(0);
      if (Own > 0) Drawn.Walk(Own, [&](double, bool) { ++TurnsD; });
      Tracking = true;
      if (!Alike(Turns, TurnsD) && Check) return Retry();
    }
    ++I;
  }
  if (!Folded) return 0;
  if (Apart && Check) return Retry();
  TSubpath Tail;
  Copy(Begin, Ps.size(), Tail.Pieces);
  // A closed figure whose pattern turns at its end, or within a hair of it: whether cairo joins the dashes
  // there or caps them turns on its rounding; it is left whole, unless the walk is exact.
  if (Closed && !Exact && (W.Corner() || W.FromTurn() < 1.0 / 64)) return GiveUp();
  // cairo joins a closed figure's last dash to its first at its start where the figure ends in a dash, or
  // where its last dash (or gap, a dash of no length then starting) ends right there.
  const bool EndsOn = W.On(), EndsAtTurn = W.Corner() && !W.On();
  const TPt2 S = First.Start(), E = First.End();
  // A closed figure ending in a gap: its last dash heads, for cairo's boxes, into its first, which starts
  // along its first line.
  if (Closed && !EndsOn && !EndsAtTurn && FPen.Joins.Flat() && Last.Right) {
    if (Last.Leg < JoinBehind(FPen.Joins, Last.Way)) return GiveUp();
    Out.push_back(TSubpath{{JoinSquare(FPen.Joins, Last.V, Last.Way, TPt2{E.X - S.X, E.Y - S.Y})}, false});
  }
  if (Closed && (EndsOn || EndsAtTurn)) {
    // The part after the last fold runs on a little into the first dash, turning there with the pen's join
    // (a gap ending right at the start: cairo caps the dash of no length there and joins it on, as this
    // part's own stroke does). The first part's cap at the start lies within that join only for flat caps,
    // or round ones with round joins.
    const bool Covered = FPen.Cap == AACapFlat || (FPen.Cap == AACapRound && FPen.Join == AAJoinRound);
    const double Mag0 = UserMag(S, E, FInv);
    if (!Covered || !(Mag0 > 0)) return GiveUp();
    const double T = std::min(0.25 * Dash.front(), 0.5 * Mag0) / Mag0;
    const TPt2 Into = OnGrid(TPt2{S.X + (E.X - S.X) * T, S.Y + (E.Y - S.Y) * T});
    const TPiece L = Begun && Begin + 1 == Ps.size() ? BeginPiece : Ps[Ps.size() - 1];
    if (EndsOn && !W.Corner()) {
      Tail.Pieces.push_back(LinePiece(S, Into));
    } else if (EndsOn) {
      // A gap ends right at the start (this part's own stroke may end it a hair either side): a dash of no
      // length there, capped and joined on to the first dash.
      const double MagL = UserMag(L.Start(), L.End(), FInv), Dev = std::hypot(S.X - L.Start().X, S.Y - L.Start().Y);
      if (!(MagL > 0) || !(Dev > 1)) return GiveUp();
      const TPt2 P = OnGrid(TPt2{S.X + (L.Start().X - S.X) / Dev / 256, S.Y + (L.Start().Y - S.Y) / Dev / 256});
      if (Same(P, S)) return GiveUp();
      Out.push_back(TSubpath{{LinePiece(P, S), LinePiece(S, Into)}, false});
    } else {
      // Its last dash ends right at the start, and this part's own stroke ends it there: a short piece of
      // it, joined to one of the first dash, each within its dash (a round cap too, behind its end).
      const double MagL = UserMag(L.Start(), L.End(), FInv), PerUser = std::hypot(S.X - L.Start().X, S.Y - L.Start().Y) / MagL;
      if (!Last.Right || !Same(Last.V, S) || !(MagL > 0)) return GiveUp();
      const double Back = std::min(0.25 * Dash.front(), 0.5 * MagL);
      if ((Back + (FPen.Cap == AACapRound ? FPen.Half : 0)) * PerUser > Last.Leg) return GiveUp();
      const TPt2 P = OnGrid(TPt2{S.X + (L.Start().X - S.X) * (Back / MagL), S.Y + (L.Start().Y - S.Y) * (Back / MagL)});
      Out.push_back(TSubpath{{LinePiece(P, S), LinePiece(S, Into)}, false});
    }
  }
  Out.push_back(std::move(Tail));
  return 1;
}

}  // namespace

TRetrace RetraceOf(const std::vector<TSubpath>& Paths, const TFigureTrips& Trips) {
  const TRetraceGroups Groups(Paths, Trips);
  return TRetrace{Groups.Longest(), Groups.AnyLong(), Groups.Lines()};
}

bool FoldRetraced(std::vector<TSubpath>& Paths, TFigureTrips& Trips, const TFoldPen& Pen, const cairo_matrix_t& Inv,
                  const TBox& Show, double Length, bool EveryRun, bool WholeExact) {
  Trips.resize(Paths.size());
  bool Pattern = Pen.Dash.size() >= 2 && Pen.Dash.size() % 2 == 0;
  for (double V : Pen.Dash) Pattern = Pattern && V > 0 && std::isfinite(V);
  const TRetraceGroups Groups(Paths, Trips);
  TFolder Folder(Pen, Inv, Show, Length, EveryRun, Groups);
  std::vector<TSubpath> Out;
  bool Any = false;
  for (size_t F = 0; F < Paths.size(); ++F) {
    TSubpath& SP = Paths[F];
    // A closed figure's close counts among its pieces.
    const bool Lines = Pattern && TTripView(SP.Pieces, &Trips[F]).size() + (SP.Closed ? 1 : 0) >= kGroupTrips &&
                       std::all_of(SP.Pieces.begin(), SP.Pieces.end(), IsLine);
    if (Lines) {
      bool Closing;
      std::vector<TPiece> Ps = PiecesClosed(std::move(SP), Closing);
      // A part after a fold that would turn otherwise than the whole figure starts a period or a few earlier.
      int Folded = -2;
      for (int Shift = 0; Shift < 4 && Folded == -2; ++Shift) {
        const int Tried = Folder.Figure(TTripView(Ps, &Trips[F]), SP.Closed, Out, Shift);
        // A run with no earlier start to take ends the shifted tries, not the fold: it is folded as near as can be.
        if (Tried == -1 && Shift > 0) break;
        Folded = Tried;
      }
      if (Folded == -2 && !WholeExact) Folded = Folder.Figure(TTripView(Ps, &Trips[F]), SP.Closed, Out, 0, true);
      if (Folded > 0) {
        Any = true;
        continue;
      }
      if (Closing) Ps.pop_back();
      SP.Pieces = std::move(Ps);
    }
    // Stroked as it is: trip by trip.
    ExpandTrips(SP.Pieces, Trips[F]);
    Out.push_back(std::move(SP));
  }
  Paths = std::move(Out);
  Trips.clear();
  return Any;
}

}  // namespace qvaa
