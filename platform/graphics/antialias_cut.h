#pragma once
// The anti-aliased layer's figures in device space, and the cutting of those that reach far beyond the clip
// box down to what can show there (used by antialias.cpp only).
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qvaa {

struct TPt2 {
  double X, Y;
};

// One piece of a path in device space: a line from P[0] to P[3], or a cubic curve through P[0..3]; or a
// stretch of lines left out (Gap), far from what shows, that only moves the dash pattern on: P[1].X is its
// length in user units, P[1].Y in device pixels.
struct TPiece {
  bool Curve = false;
  TPt2 P[4];
  bool Gap = false;
  TPt2 Start() const { return P[0]; }
  TPt2 End() const { return P[3]; }
};
inline TPiece LinePiece(TPt2 A, TPt2 B) { return TPiece{false, {A, A, B, B}}; }

struct TSubpath {
  std::vector<TPiece> Pieces;
  bool Closed = false;
};

// Trips back and forth over one line that a figure's pieces hold only as a count: after its piece At come
// Pairs more pairs of trips, each the piece before At and then At itself (the one the other reversed).
struct TTripCount {
  size_t At = 0, Pairs = 0;
};
using TFigureTrips = std::vector<std::vector<TTripCount>>;  // by figure, in the order of their At

// A figure's pieces with its trips held as counts, read as the pieces the whole figure has.
class TTripView {
 public:
  TTripView(const std::vector<TPiece>& Ps, const std::vector<TTripCount>* Trips);
  size_t size() const { return FSize; }
  const TPiece& operator[](size_t I) const;
  // The last piece of the counted trips I lies among, or I: every piece up to it runs back over the one before.
  size_t TripsEnd(size_t I) const;

 private:
  const std::vector<TPiece>& FPs;
  const std::vector<TTripCount>* FTrips;
  std::vector<size_t> FFirst, FPairs;  // each count's first piece, and the pairs counted up to and with it
  size_t FSize = 0;
};
// The figures' pieces (or one figure's) with their counted trips put back in full, the counts let go.
void ExpandTrips(std::vector<TSubpath>& Paths, TFigureTrips& Trips);
void ExpandTrips(std::vector<TPiece>& Ps, std::vector<TTripCount>& Trips);

// A figure's pieces as the runs of a long outline read them, its trips held as counts read through the view
// and the line closing a closed figure after them: a figure stating millions of trips is not copied whole.
class TFigurePieces {
 public:
  TFigurePieces(const TTripView& V, bool Closed) : FV(V) {
    const size_t N = V.size();
    FClosing = Closed && N > 0 && (V[N - 1].End().X != V[0].Start().X || V[N - 1].End().Y != V[0].Start().Y);
    if (FClosing) FClose = LinePiece(V[N - 1].End(), V[0].Start());
  }
  size_t size() const { return FV.size() + FClosing; }
  bool empty() const { return size() == 0; }
  bool Closing() const { return FClosing; }
  const TPiece& operator[](size_t I) const { return I < FV.size() ? FV[I] : FClose; }

 private:
  const TTripView& FV;
  bool FClosing = false;
  TPiece FClose;
};

// Pieces [From, To) of a figure's, the first and the last cut where given.
class TPieceStretch {
 public:
  TPieceStretch(const TFigurePieces& Ps, size_t From, size_t To) : FPs(Ps), FFrom(From), FN(To > From ? To - From : 0) {}
  void CutFirst(const TPiece& P) { FFirst = P, FHasFirst = true; }
  void CutLast(const TPiece& P) { FLast = P, FHasLast = true; }
  size_t size() const { return FN; }
  bool empty() const { return FN == 0; }
  const TPiece& operator[](size_t I) const {
    if (I == 0 && FHasFirst) return FFirst;
    if (I + 1 == FN && FHasLast) return FLast;
    return FPs[FFrom + I];
  }

 private:
  const TFigurePieces& FPs;
  size_t FFrom, FN;
  TPiece FFirst, FLast;
  bool FHasFirst = false, FHasLast = false;
};

template <typename S>
void AppendPieces(std::vector<TPiece>& To, const S& Ps, size_t From, size_t End) {
  for (size_t I = From; I < End; ++I) To.push_back(Ps[I]);
}
inline void AppendPieces(std::vector<TPiece>& To, const std::vector<TPiece>& Ps, size_t From, size_t End) {
  To.insert(To.end(), Ps.begin() + std::ptrdiff_t(From), Ps.begin() + std::ptrdiff_t(End));
}

struct TBox {
  double L = 1e300, T = 1e300, R = -1e300, B = -1e300;
  void Add(TPt2 P) {
    L = std::min(L, P.X), T = std::min(T, P.Y), R = std::max(R, P.X), B = std::max(B, P.Y);
  }
  bool Empty() const { return !(L <= R && T <= B); }
  TBox Grown(double D) const { return TBox{L - D, T - D, R + D, B + D}; }
  bool Meets(const TBox& O) const { return !(R < O.L || O.R < L || B < O.T || O.B < T); }
  bool Within(const TBox& O) const { return L >= O.L && R <= O.R && T >= O.T && B <= O.B; }
};
inline TBox HullOf(const TPiece& P) {
  TBox B;
  for (const TPt2& Q : P.P) B.Add(Q);
  return B;
}


// cairo's work grows with the size of a path and of the surface it fills, and its coordinates wrap past
// about 2^23: a figure reaching far beyond the clip box is cut down to what can show there. Pieces that
// stay clear of the clip box by kCull pixels (plus the pen's reach) cannot touch a pixel inside it. A
// figure within kNear of the box goes to cairo whole; one within kFar is cut or split only where it passes
// kFar pixels from it, so that it keeps cairo's own geometry near the box. One reaching further is cut to
// the guard box kGuard pixels round the clip box (plus the pen's reach): it costs a surface hardly larger
// than the clip box, whatever its size, and its lines keep their course through the clip box.
constexpr double kNear = 1024, kCull = 64, kGuard = 4 * kCull, kFar = 65536;
// Pixels beyond the pen's reach of the box within which the dashes of a cut stretch are kept.
constexpr double kDashNear = 4;
// The longest closed dashed outline drawn whole when its start shows and it is cut elsewhere.
constexpr double kWholeDashed = 4 * kFar;
// Pieces past which an outline is cut at its corners beyond the pen's reach of the box.
constexpr size_t kSplitLong = 256;

// The 16 curve points of a split at t = 1/2.
void SplitCurve(const TPiece& C, TPiece& A, TPiece& B);
// Length of a piece in user space (Inv maps device vectors to user vectors), for the dash pattern's phase.
double UserLength(const TPiece& P, const cairo_matrix_t& Inv);
// Device pixels of outline (lines and control polygons; a gap's length) of the pieces.
double PathLength(const std::vector<TPiece>& Ps);

// Curves reaching past Far are split until each piece lies within Far or clear of Cull; Fn gets the pieces.
template <typename F>
void SplitFar(const TPiece& P, const TBox& Cull, const TBox& Far, F&& Fn, int Depth = 0) {
  const TBox H = HullOf(P);
  if (!P.Curve || H.Within(Far) || !H.Meets(Cull) || Depth > 60) return Fn(P);
  TPiece A, B;
  SplitCurve(P, A, B);
  SplitFar(A, Cull, Far, Fn, Depth + 1);
  SplitFar(B, Cull, Far, Fn, Depth + 1);
}

// A filled figure cut to the box Far, filling every point inside Cull as the whole figure does.
std::vector<TSubpath> ClipFill(const std::vector<TSubpath>& In, const TBox& Cull, const TBox& Far);

// One stretch of an outline that goes to cairo, with the dash phase at its start.
struct TRun {
  std::vector<TPiece> Pieces;
  bool Closed = false;
  double Offset = 0;
  bool Solid = false;           // stroked without the pen's dashes
  std::vector<double> Pattern;  // or with these in their place
};

// A figure's pieces, with the line that closes a closed figure whose ends are apart (Closing).
std::vector<TPiece> PiecesClosed(const TSubpath& SP, bool& Closing);
std::vector<TPiece> PiecesClosed(TSubpath&& SP, bool& Closing);  // taking SP's pieces
// A path of lines (no curves) as cairo holds it once given: its points on cairo's grid of 1/256 pixel, a line
// of no length left out (but a figure's first), a line running on the way the one before runs merged into it,
// and a closed figure's last line dropped where it comes back to the start (its close draws it).
// Trips held as counts stay so, their At following the pieces; a closed figure's are put back first.
std::vector<TSubpath> CairoLines(std::vector<TSubpath> Paths, TFigureTrips* Trips = nullptr);
struct TRepeatRule;
// An outline cut to what can show within Cull, in stretches that each start where the dash pattern has got to.
// With Repeats, a stretch DropRepeatedRuns(Repeats) would leave out is dropped as it is cut, never held.
// Trips: the figures' trips held as counts, read where they stand.
std::vector<TRun> ClipStroke(std::vector<TSubpath> In, const TBox& Cull, const TBox& Far,
                             const cairo_matrix_t& Inv, bool Dashed, double Period, size_t SplitPast,
                             const TRepeatRule* Repeats = nullptr, const TFigureTrips* Trips = nullptr);
// cairo strokes a dashed figure of level and upright lines alone, under a transform that only scales, with
// flat or square caps and mitre joins, as boxes. With flat caps a dash that runs to the end of a line, round
// the corner or ending right there, gets a square of half the pen past that end, on the side the next dash in
// the figure picks: above a level line or left of an upright one where that dash heads down or right, else
// below or right (a figure's last dash gets none, nor the last of a closed one that starts in a gap). With
// square caps a dash's every leg runs on half a pen past its ends. Where a dash turns right back, a solid
// stroke puts neither past the corner. HX, HY: half the pen along the device's axes, 0 where the figure is
// not stroked so.
struct TBoxJoins {
  double HX = 0, HY = 0;
  bool Square = false;
  // The box cairo strokes within (its clip, device pixels). It leaves out a dash lying more than half a pen
  // beyond it, and with it the square the dash before puts at the corner.
  TBox Clip{-1e300, -1e300, 1e300, 1e300};
  bool On() const { return HX > 0 && HY > 0; }
  bool Flat() const { return On() && !Square; }
  // Whether cairo keeps a level or upright dash from P to Q (touching the grown box counts).
  bool Shows(TPt2 P, TPt2 Q) const {
    return std::min(P.X, Q.X) <= Clip.R + HX && std::max(P.X, Q.X) >= Clip.L - HX && std::min(P.Y, Q.Y) <= Clip.B + HY &&
           std::max(P.Y, Q.Y) >= Clip.T - HY;
  }
};
// Paths: the whole figure's lines as cairo holds them (device space); Ctm its transform, Width the pen's.
TBoxJoins BoxJoinsOf(const std::vector<TSubpath>& Paths, const cairo_matrix_t& Ctm, double Width, cairo_line_cap_t Cap,
                     cairo_line_join_t Join);
// The piece that adds that square to a dash ending at V along D (a level or upright device vector), Next the
// way the next dash heads (none: one begun right at a line's end): out from V half a pen across the line.
// Stroked with flat caps, solid or as its pattern's first dash, it covers the square and, behind V, only
// what a dash whose last leg is at least JoinBehind(D) long covers itself. With square caps, the piece whose
// stroke runs the dash on past V, and behind it covers no more than twice JoinBehind(D).
TPiece JoinSquare(const TBoxJoins& J, TPt2 V, TPt2 D, TPt2 Next);
double JoinBehind(const TBoxJoins& J, TPt2 D);

// The dashes of straight stretches that come within Near, each a stretch of its own to be stroked solid, as
// cairo's dasher places them from each stretch's Offset (Inv: device to user vectors). False where a stretch
// has curves, the pattern has an empty dash or no length, a dash begins right at a corner near the box (or
// at an open stretch's end, with CapDots: caps that draw a dash of no length), or one turns a corner within
// ShortLeg pixels of its end: cairo's dasher caps and joins those as no solid stroke does, and the stretches
// are then dashed by cairo. Joins: the whole figure's squares at dash ends (each a stretch of its own).
bool DashRuns(const std::vector<TRun>& Runs, const std::vector<double>& Dash, const cairo_matrix_t& Inv,
              const TBox& Near, bool CapDots, double ShortLeg, std::vector<TRun>& Out, const TBoxJoins& Joins = {});
// Dashed stretches of lines cut down to their parts within Keep, each starting where the pattern has got to
// there: cairo's dasher then walks only the dashes near what shows, not those of every line passing it. Keep
// must lie beyond the pen's reach (caps, mitres) of what shows, as the corners and dash ends cut there do. A
// stretch with curves or gaps, and a closed one whose start lies within Keep, stays as it is.
std::vector<TRun> TrimDashed(std::vector<TRun> Runs, const TBox& Keep, const cairo_matrix_t& Inv, double Period);
// Leaves out the stretches that add nothing to what one stroke of them all covers.
// The first AllStarts starts of a shape are all drawn, whether or not they cover.
void DropRepeatedRuns(std::vector<TRun>& Runs, const std::vector<double>& Dash, double Quantum, size_t AllStarts = 32);

// The same, one stretch at a time, against those taken before it, which stay in Kept at the place given.
// A stretch it finds repeated is one DropRepeatedRuns leaves out of any list holding these stretches in
// this order: what it is measured against only grows, and a stretch left out changes nothing.
class TRepeats {
 public:
  TRepeats(const std::vector<TRun>& Kept, const std::vector<double>& Dash, double Quantum, size_t AllStarts = 32);
  // True when R adds nothing; otherwise R is taken, to stay at Kept[At].
  bool Repeated(const TRun& R, size_t At);

 private:
  struct TShape {
    size_t Run;                           // the first stretch of the shape, in Kept
    std::unordered_set<int64_t> Starts;   // the starts drawn
    std::map<int64_t, int64_t> Covered;   // what their dashes cover of the period, from a stretch's start
    bool Solid = false;
  };
  // Marks [A, B) of the period (in steps, taken round it) as covered.
  static void Cover(TShape& S, int64_t A, int64_t B);
  const std::vector<TRun>& FKept;
  std::vector<double> FDash;
  double FPeriod = 0, FQuantum;
  int64_t FSteps = 1;
  size_t FAllStarts;
  std::unordered_multimap<uint64_t, size_t> FSeen;
  std::vector<TShape> FShapes;
};
// What ClipStroke's stretches are later told repeats by (DropRepeatedRuns' arguments).
struct TRepeatRule {
  std::vector<double> Dash;
  double Quantum = 0;
};

// Where a dash pattern has got to, stepped as cairo's dasher steps it: a dash ends once less than half its
// fixed-point unit of it is left, and what is left over goes to the next, so no length is lost.
class TDasher {
 public:
  explicit TDasher(const std::vector<double>& Dash) : FDash(Dash) {
    for (double V : Dash) FPeriod += V;
  }
  // The pattern from Phase user units on (taken round the period), as a stroke starting there begins it.
  void Start(double Phase) {
    Phase = std::fmod(Phase, FPeriod);
    if (!(Phase >= 0)) Phase = Phase < 0 ? Phase + FPeriod : 0;
    FIndex = 0, FOn = true;
    while (Phase > 0 && Phase >= FDash[FIndex]) {
      Phase -= FDash[FIndex];
      FOn = !FOn;
      if (++FIndex == FDash.size()) FIndex = 0;
    }
    FRemain = FDash[FIndex] - Phase;
  }
  // Where the pattern stands, in user units from its start.
  double Phase() const {
    double At = 0;
    for (size_t K = 0; K < FIndex; ++K) At += FDash[K];
    return At + FDash[FIndex] - FRemain;
  }
  // Walks Len on; true when a dash or gap ended there.
  bool Step(double Len) {
    FRemain -= Len;
    if (!(FRemain < 1.0 / 512)) return false;
    if (++FIndex == FDash.size()) FIndex = 0;
    FOn = !FOn;
    FRemain += FDash[FIndex];
    return true;
  }
  bool On() const { return FOn; }
  double Period() const { return FPeriod; }
  double Remain() const { return FRemain; }
  double Done() const { return FDash[FIndex] - FRemain; }  // of the dash or gap it is in
  size_t Index() const { return FIndex; }

 private:
  const std::vector<double>& FDash;
  double FPeriod = 0;
  size_t FIndex = 0;
  bool FOn = true;
  double FRemain = 0;
};

}  // namespace qvaa
