#pragma once
// What a figure recorded in device space keeps of its lines: those its pen or fill can bring to the clip box,
// and, for the others, only what drawing the rest as the whole figure draws needs (used by antialias.cpp).
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/graphics/antialias.h"
#include "platform/graphics/antialias_cut.h"
#include "platform/graphics/draw_work.h"

namespace qvaa {

// Whether the line (or the curve's hull) comes within the box B.
bool Reaches(const TPiece& P, const TBox& B);

// Lines that cannot come near the box Cull are kept only as the first and last of each run of them,
// what lies between becoming one gap of the same length: cutting a stroke to what shows needs no more
// of them, and a figure of millions of lines far from the box costs what its lines near it do.
// A mitre-joined pen's corners, which reach as far as their angle takes them: cairo mitres a corner whose
// mitre stays within Limit half widths of it (its default limit, which the layer keeps), and bevels the others.
struct TMitre {
  cairo_matrix_t Inv;  // device to user: the join is told by the angle in both spaces
  double Half;         // the pen's half width in pixels, along the transform's longest reach or more
  double Limit;
  TBox Box;            // the clip box
};
constexpr double kMitreLimit = 10;

class TLeaveOut {
 public:
  explicit TLeaveOut(const TBox& Cull, const TMitre* Mitre = nullptr) : FCull(Cull) {
    if (Mitre) FMitre.emplace(*Mitre);
  }
  // Adds the line N of user length User to the figure's pieces Ps.
  void Add(std::vector<TPiece>& Ps, const TPiece& N, double User);
  void Break() { FRun = 0, FHasDir = false; }
  bool Left() const { return FLeft; }
  // Whether the line N is kept whatever comes before it.
  bool Kept(const TPiece& N) const { return Reaches(N, FCull); }

 private:
  // Whether the mitre of the corner at V, from the direction In to Out (device), can reach the clip box.
  bool CornerReaches(TPt2 In, TPt2 Out, TPt2 V) const;
  TBox FCull;
  int FRun = 0;
  double FLastUser = 0;
  bool FLeft = false;
  std::optional<TMitre> FMitre;
  TPt2 FDir{0, 0};  // the last line's direction with length (device), while FHasDir
  bool FHasDir = false;
};

// A fill's edges that lie wholly outside the box Band go along its border instead, as their nearest points
// on it: every point inside the band is wound round as often as before, so what the fill covers there is
// the same, and a run of edges outside it keeps only the turns it makes round the band (back and forth
// along one side, or round a corner and back, come to nothing).
class TBandFill {
 public:
  explicit TBandFill(const TBox& Band) : FBand(Band) {}
  // Adds the edge N (a line or a curve) to the figure's pieces Ps.
  void Add(std::vector<TPiece>& Ps, const TPiece& N);
  // The figure ends (or closes): the run outside comes back to where its last edge ended.
  void End(std::vector<TPiece>& Ps);
  // Whether any edge went along the border.
  bool Moved() const { return FMoved; }

 private:
  TPt2 Nearest(TPt2 P) const;
  void Border(std::vector<TPiece>& Ps, TPt2 Q);
  TBox FBand;
  bool FOut = false, FMoved = false;
  TPt2 FLast{0, 0};
  size_t FOnBorder = 0;  // pieces at the end of Ps that run along the border
};

// Where a figure's path goes: straight into cairo, or into a recorder that keeps it in device space.
class TPathSink {
 public:
  virtual ~TPathSink() = default;
  virtual void MoveTo(double X, double Y) = 0;
  virtual void LineTo(double X, double Y) = 0;
  // LineTo for each of N points in turn: one call for a figure of millions, which a sink walks in its own loop.
  virtual void LinesTo(const TPoint* Points, size_t N) {
    for (size_t I = 0; I < N; ++I) LineTo(Points[I].X, Points[I].Y);
  }
  virtual void NewSubPath() = 0;
  virtual void ClosePath() = 0;
  // The figure begun next has about this many lines: a sink that keeps them makes room once.
  virtual void Expect(size_t /*Lines*/) {}
  virtual bool HasCurrentPoint() const = 0;
  virtual void Translate(double DX, double DY) = 0;
  // The arc of the ellipse centred at (CX, CY) with semi-axes A and B, from parameter T1 to T2.
  virtual void EllipseArc(double CX, double CY, double A, double B, double T1, double T2) = 0;
};

// Keeps the path in device coordinates (doubles), arcs as cubic curves close enough for any size; with
// lines far from Cull left out when asked, or a fill's edges outside Band taken along its border. Bounds and
// Count tell the whole path's. With Keep false it only walks the path for its bounds and counts, holding none
// of its pieces.
// An outline's trips back and forth over one line, each exactly the last one reversed, can be held as a
// count (CountTrips): a run keeps three of its pieces and counts the pairs of trips after them, so millions
// of trips cost what three do. Drawn solid they cover what those three do (the same caps, the same joins at
// both turns, and the figure ends where it did), so a solid pen's are let go (Drop); a dashed pen's are read
// by the fold, and put back (Expand) for every other road.
class TRecorder : public TPathSink {
 public:
  enum class TTripMode { Off, Keep, Drop };
  explicit TRecorder(const cairo_matrix_t& M, const TBox* Cull = nullptr, bool Keep = true, const TBox* Band = nullptr,
                     const TMitre* Mitre = nullptr)
      : FM(M), FKeep(Keep) {
    if (Cull) FLeave.emplace(*Cull, Mitre);
    if (Band && Keep) FBand.emplace(*Band);
  }
  void Expect(size_t Lines) override { FExpect = Lines; }
  void CountTrips(TTripMode Mode) { FTripMode = FKeep && !FBand ? Mode : TTripMode::Off; }
  void MoveTo(double X, double Y) override {
    EndFigure();
    // Walking for the bounds alone, one figure at a time stands for all.
    if (FKeep || FPaths.empty()) FPaths.emplace_back();
    else FPaths.back().Closed = false;
    // Room for a million at most: of a longer figure fewer may stay. Of one whose far lines are left out,
    // what stays may be a few pieces: its room grows with what is kept (Room).
    if (!FLeave && !FBand && FKeep) Reserve(FPaths.back().Pieces, std::min<size_t>(FExpect, size_t(1) << 20) + 1);
    FStated = FExpect;
    FExpect = 0;
    FSeen = 0;
    FCountedRun = 0;
    FStart = FCur = Dev(X, Y);
    FStartUser = FCurUser = TPt2{X, Y};
    FHas = true;
    if (FLeave) FLeave->Break();
  }
  void LineTo(double X, double Y) override {
    if (!FHas) return MoveTo(X, Y);
    OpenIfClosed();
    const TPt2 P = Dev(X, Y);
    // A line of no length after another piece of the figure is one cairo leaves out of its path (only one
    // right after the figure's start stays, a dot for the caps): so that the trips around it still count.
    if (FSeen > 0 && P.X == FCur.X && P.Y == FCur.Y) return;
    if (FKeep) {
      Push(LinePiece(FCur, P), TPt2{X - FCurUser.X, Y - FCurUser.Y});
    } else {
      // Walking for the bounds alone: the line's ends are noted, no piece made (a figure may state millions).
      NoteLine(FCur, P);
      ++FCount;
      ++FSeen;
    }
    FCur = P;
    FCurUser = TPt2{X, Y};
  }
  // Points repeating the two before them make the lines those made, and nothing else changes between: in a
  // run of trips already held as a count each further pair adds one to it, and a walk for the bounds only
  // counts them. What is kept, counted and bounded is what line by line gives.
  void LinesTo(const TPoint* Points, size_t N) override {
    size_t I = 0;
    while (I < N) {
      if (I >= 3 && I + 1 < N && FKeep && FCountedRun >= 4 && !FPending && !(Points[I] == Points[I - 1]) &&
          Points[I] == Points[I - 2] &&
          Points[I + 1] == Points[I - 1] && Points[I - 1] == Points[I - 3]) {
        size_t Pairs = 0;
        for (; I + 1 < N && Points[I] == Points[I - 2] && Points[I + 1] == Points[I - 1]; I += 2) ++Pairs;
        FTrips.back().back().Pairs += Pairs;
        FCount += 2 * Pairs;
        FSeen += 2 * Pairs;
        continue;
      }
      if (I >= 2 && !FKeep && FHas && Points[I] == Points[I - 2] && !(Points[I] == Points[I - 1])) {
        // The line back to the point before the last: both its ends are noted already.
        for (; I < N && Points[I] == Points[I - 2] && !(Points[I] == Points[I - 1]); ++I) {
          std::swap(FCur, FBefore);
          std::swap(FCurUser, FBeforeUser);
          FLastNoted = FCur;
          ++FCount;
          ++FSeen;
        }
        continue;
      }
      FBefore = FCur, FBeforeUser = FCurUser;
      TRecorder::LineTo(Points[I].X, Points[I].Y);
      ++I;
    }
  }
  void NewSubPath() override { FHas = false; }
  void ClosePath() override {
    if (!FHas || FPaths.empty()) return;
    EndFigure();
    if (!FPaths.back().Closed) ++FCount;
    FPaths.back().Closed = true;
    FCur = FStart;
    FCurUser = FStartUser;
  }
  bool HasCurrentPoint() const override { return FHas; }
  void Translate(double DX, double DY) override {
    cairo_matrix_translate(&FM, DX, DY);
    FCountedRun = 0;
  }
  void EllipseArc(double CX, double CY, double A, double B, double T1, double T2) override {
    auto At = [&](double T) { return TPt2{CX + A * std::cos(T), CY + B * std::sin(T)}; };
    const TPt2 S = At(T1);
    if (FHas) LineTo(S.X, S.Y);
    else MoveTo(S.X, S.Y);
    // Segments short enough that the curve keeps within a tenth of a pixel of the ellipse: the error of
    // one is about r x angle^6 / 27648.
    const double Norm = std::sqrt(FM.xx * FM.xx + FM.yx * FM.yx + FM.xy * FM.xy + FM.yy * FM.yy);
    const double R = std::max(std::fabs(A), std::fabs(B)) * Norm;
    const double MaxAngle = R > 0 ? std::min(M_PI / 2, std::pow(2764.8 / R, 1.0 / 6)) : M_PI / 2;
    const int N = static_cast<int>(std::clamp(std::ceil(std::fabs(T2 - T1) / MaxAngle), 1.0, 4096.0));
    const double Step = (T2 - T1) / N, H = 4.0 / 3.0 * std::tan(Step / 4);
    for (int I = 0; I < N; ++I) {
      const double Ta = T1 + Step * I, Tb = Ta + Step;
      const TPt2 P0 = At(Ta), P3 = At(Tb);
      const TPt2 P1{P0.X - H * A * std::sin(Ta), P0.Y + H * B * std::cos(Ta)};
      const TPt2 P2{P3.X + H * A * std::sin(Tb), P3.Y - H * B * std::cos(Tb)};
      OpenIfClosed();
      FCurves = true;
      const TPt2 End = Dev(P3.X, P3.Y);
      Push(TPiece{true, {FCur, Dev(P1.X, P1.Y), Dev(P2.X, P2.Y), End}}, TPt2{0, 0});
      FCur = End;
    }
    FCurUser = At(T2);
  }
  std::vector<TSubpath>& Paths() {
    Settle();
    return FPaths;
  }
  // The trips held as counts, by figure (as many as Paths); those of a solid pen are gone for good.
  TFigureTrips& Trips() {
    Settle();
    FTrips.resize(FPaths.size());
    return FTrips;
  }
  bool TripsDropped() const { return FTripMode == TTripMode::Drop; }
  // The counted trips of a dashed pen back in the figures' pieces.
  void Expand() {
    if (FTripMode == TTripMode::Keep) ExpandTrips(Paths(), Trips());
  }
  // Fn(Piece, Times) for each piece the counted trips stand for, but the pieces they are counted after.
  template <typename F>
  void EachCounted(F&& Fn) {
    const TFigureTrips& T = Trips();
    for (size_t I = 0; I < T.size(); ++I)
      for (const TTripCount& R : T[I]) {
        Fn(FPaths[I].Pieces[R.At - 1], R.Pairs);
        Fn(FPaths[I].Pieces[R.At], R.Pairs);
      }
  }
  const cairo_matrix_t& Matrix() const { return FM; }
  const TBox& Bounds() const { return FBounds; }
  bool Curves() const { return FCurves; }
  // Pieces of the whole path, a closed figure's closing line among them.
  size_t Count() const { return FCount; }
  bool LeftOut() const { return (FLeave && FLeave->Left()) || (FBand && FBand->Moved()); }
  // The path is built: a fill's last run outside its band comes back.
  void Finish() { EndFigure(); }
  // Whether every point is a number: cairo stands one in for NaN, which a box of the points does not see.
  bool Finite() const { return FFinite; }

 private:
  TPt2 Dev(double X, double Y) const {
    cairo_matrix_transform_point(&FM, &X, &Y);
    return {X, Y};
  }
  // Drawing on after a close starts a new figure at the closed one's start.
  void OpenIfClosed() {
    if (FPaths.back().Closed) {
      if (FKeep) FPaths.emplace_back();
      else FPaths.back().Closed = false;
      FCur = FStart;
      FCurUser = FStartUser;
      FSeen = 0;
      if (FLeave) FLeave->Break();
    }
  }
  static void Reserve(std::vector<TPiece>& Ps, size_t N) {
    if (N <= Ps.capacity()) return;
    Ps.reserve(N);
    ++QvDrawWork().PieceRooms;
    QvDrawWork().PieceRoom += static_cast<int64_t>(N);
  }
  // Room for one more piece, grown with what is kept: eight times as much while the figure keeps most of its
  // lines (never past what it states), else twice. A figure whose lines turn far after a near stretch then
  // holds room for a few times its kept pieces, not for every line it states.
  void Room(std::vector<TPiece>& Ps, size_t More = 1) {
    if (Ps.size() + More <= Ps.capacity()) return;
    size_t N = std::max<size_t>(2 * Ps.size(), 16);
    if (2 * Ps.size() >= FSeen) N = std::max(N, std::min(8 * Ps.size(), std::min<size_t>(FStated, size_t(1) << 20) + 1));
    Reserve(Ps, N);
  }
  void EndFigure() {
    Settle();
    if (FBand && !FPaths.empty()) FBand->End(FPaths.back().Pieces);
  }
  // A trip held back, waiting for the one that would pair it, goes in as any piece.
  void Settle() {
    if (!FPending) return;
    FPending = false;
    FCountedRun = 0;
    std::vector<TPiece>& Ps = FPaths.back().Pieces;
    Keep(Ps, LinePiece(Ps.back().End(), Ps.back().Start()), FPendingUser);
  }
  // Whether N (a line) runs back over the last trip of three or more kept back and forth over one line,
  // and is held as a count, or held back to pair the next.
  bool Counted(std::vector<TPiece>& Ps, const TPiece& N, TPt2 User) {
    const size_t S = Ps.size();
    if (N.Curve || S < 3) return false;
    auto Same = [](const TPiece& A, const TPiece& B) {
      return !A.Curve && !A.Gap && !B.Curve && !B.Gap && A.Start().X == B.Start().X && A.Start().Y == B.Start().Y &&
             A.End().X == B.End().X && A.End().Y == B.End().Y;
    };
    const TPiece &Y = Ps[S - 1], &X = Ps[S - 2];
    if (FPending) {
      if (!Same(N, Y)) return false;
      FPending = false;
      FTrips.resize(FPaths.size());
      std::vector<TTripCount>& T = FTrips.back();
      if (T.empty() || T.back().At != S - 1) T.push_back(TTripCount{S - 1, 0});
      ++T.back().Pairs;
      return true;
    }
    if (!Same(N, X) || !Same(Ps[S - 3], Y) || !(X.Start().X == Y.End().X && X.Start().Y == Y.End().Y) ||
        !(X.End().X == Y.Start().X && X.End().Y == Y.Start().Y))
      return false;
    // Its ends apart on cairo's grid (which keeps such trips as they are), and kept by the leave-out on its
    // own, as the line it runs back over is: a straight turn's mitre reaches no further than its pen.
    auto Grid = [](double V) { return std::nearbyint(V * 256); };
    const TPt2 A = X.Start(), B = X.End();
    if (!(std::isfinite(A.X) && std::isfinite(A.Y) && std::isfinite(B.X) && std::isfinite(B.Y))) return false;
    if (Grid(A.X) == Grid(B.X) && Grid(A.Y) == Grid(B.Y)) return false;
    // Trips in a row run back over the same pair, judged once.
    if (FLeave && !(FKeptPair && SameBits(X, FKeptX) && SameBits(Y, FKeptY))) {
      if (!(FLeave->Kept(X) && FLeave->Kept(Y))) return false;
      FKeptX = X, FKeptY = Y, FKeptPair = true;
    }
    FPending = true;
    FPendingUser = User;
    return true;
  }
  void Note(const TPt2& Q) {
    FBounds.Add(Q);
    FFinite = FFinite && std::isfinite(Q.X) && std::isfinite(Q.Y);
  }
  // A line starting where the one before ended: that point is in already.
  void NoteLine(const TPt2& A, const TPt2& B) {
    if (!FNoted || !SameBits(A, FLastNoted)) Note(A);
    Note(B);
    FLastNoted = B;
    FNoted = true;
  }
  // User: the line's user vector, its length taken only where the leave-out needs it.
  void Push(const TPiece& N, TPt2 User) {
    // A line's inner points are its ends.
    if (N.Curve) {
      for (const TPt2& Q : N.P) Note(Q);
    } else {
      NoteLine(N.P[0], N.P[3]);
    }
    ++FCount;
    ++FSeen;
    if (!FKeep) return;
    std::vector<TPiece>& Ps = FPaths.back().Pieces;
    if (FTripMode != TTripMode::Off && Counted(Ps, N, User)) {
      ++FCountedRun;
      return;
    }
    FCountedRun = 0;
    Settle();
    Uncount();
    Keep(Ps, N, User);
  }
  // A line after counted trips may run straight on from the last of them, and cairo joins such lines into
  // one: the last pair goes back in as pieces, so that no line is joined to a piece a count repeats.
  void Uncount() {
    if (FTrips.size() != FPaths.size() || FTrips.empty() || FTrips.back().empty()) return;
    std::vector<TPiece>& Ps = FPaths.back().Pieces;
    TTripCount& T = FTrips.back().back();
    if (T.At + 1 != Ps.size()) return;
    const TPiece X = Ps[T.At - 1], Y = Ps[T.At];
    if (--T.Pairs == 0) FTrips.back().pop_back();
    // Both were kept by the leave-out on their own when counted.
    Keep(Ps, X, TPt2{0, 0});
    Keep(Ps, Y, TPt2{0, 0});
  }
  void Keep(std::vector<TPiece>& Ps, const TPiece& N, TPt2 User) {
    // The leave-out keeps at most one piece more than there was; the band an edge and the border's corners.
    Room(Ps, FBand ? 8 : 1);
    if (FBand) return FBand->Add(Ps, N);
    if (FLeave && !N.Curve) return FLeave->Add(Ps, N, std::hypot(User.X, User.Y));
    if (FLeave) FLeave->Break();
    Ps.push_back(N);
  }
  cairo_matrix_t FM;
  std::vector<TSubpath> FPaths;
  TPt2 FStart{0, 0}, FCur{0, 0}, FStartUser{0, 0}, FCurUser{0, 0};
  bool FHas = false, FCurves = false;
  TBox FBounds;
  size_t FCount = 0, FExpect = 0, FStated = 0, FSeen = 0;
  bool FFinite = true;
  bool FKeep;
  std::optional<TLeaveOut> FLeave;
  std::optional<TBandFill> FBand;
  TTripMode FTripMode = TTripMode::Off;
  TFigureTrips FTrips;
  bool FPending = false;
  TPt2 FPendingUser{0, 0};
  TPt2 FLastNoted{0, 0};
  // Pieces in a row held as trips, the last of them a count's; the point before the current one.
  size_t FCountedRun = 0;
  TPt2 FBefore{0, 0}, FBeforeUser{0, 0};
  bool FNoted = false;
  // The last pair of lines the leave-out kept as a trip.
  // Compared bit for bit: a point noted or judged once gives the same again.
  static bool SameBits(const TPt2& A, const TPt2& B) {
    return std::bit_cast<uint64_t>(A.X) == std::bit_cast<uint64_t>(B.X) &&
           std::bit_cast<uint64_t>(A.Y) == std::bit_cast<uint64_t>(B.Y);
  }
  static bool SameBits(const TPiece& A, const TPiece& B) {
    return SameBits(A.P[0], B.P[0]) && SameBits(A.P[1], B.P[1]) && SameBits(A.P[2], B.P[2]) && SameBits(A.P[3], B.P[3]);
  }
  bool FKeptPair = false;
  TPiece FKeptX, FKeptY;
};

// How far the pen's outline reaches from its lines, in device pixels, under the transform Base: half its
// width, or a square cap's corner, plus 2; Reach (the widest a mitre may go) when the transform cannot be
// undone. A mitred corner reaching farther is kept by the leave-out (TLeaveOut's joins).
double PenReach(const TAAPen* Pen, const cairo_matrix_t& Base, double Reach);

}  // namespace qvaa
