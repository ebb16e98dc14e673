#pragma once
// What a figure recorded in device space keeps of its lines: those its pen or fill can bring to the clip box,
// and, for the others, only what drawing the rest as the whole figure draws needs (used by antialias.cpp).
#include <vector>

#include "platform/graphics/antialias_cut.h"

namespace qvaa {

// Whether the line (or the curve's hull) comes within the box B.
bool Reaches(const TPiece& P, const TBox& B);

// Lines that cannot come near the box Cull are kept only as the first and last of each run of them,
// what lies between becoming one gap of the same length: cutting a stroke to what shows needs no more
// of them, and a figure of millions of lines far from the box costs what its lines near it do.
class TLeaveOut {
 public:
  explicit TLeaveOut(const TBox& Cull) : FCull(Cull) {}
  // Adds the line N of user length User to the figure's pieces Ps.
  void Add(std::vector<TPiece>& Ps, const TPiece& N, double User);
  void Break() { FRun = 0; }
  bool Left() const { return FLeft; }

 private:
  TBox FCull;
  int FRun = 0;
  double FLastUser = 0;
  bool FLeft = false;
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

}  // namespace qvaa
