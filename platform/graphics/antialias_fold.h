#pragma once
// Dashed outlines that run back and forth over one line many times in a row (used by antialias.cpp only).
#include <cairo.h>

#include <cstddef>
#include <vector>

#include "platform/graphics/antialias_cut.h"

namespace qvaa {

// Trips in a row over one line past which a dashed outline's trips are folded into what they cover, where
// the figure has many pieces.
constexpr size_t kFoldTrips = 64;
// Trips in a row over one line past which a run counts with the others over that line (in any figure, over
// overlapping parts of it), and is folded with them where together they retrace a long way. Alone, a run
// folds only from kFoldTrips.
constexpr size_t kGroupTrips = 8;

// Runs of trips of Paths (lines, with the trips Trips holds as counts) back and forth over one line.
struct TRetrace {
  // The device length retraced by the longest group of runs of kGroupTrips or more over one line (two or
  // more of them, or one of kFoldTrips or more): what cairo's dasher walks and unites there, stroked whole.
  // 0 where there is none.
  double Longest = 0;
  // Whether some run has kFoldTrips or more trips.
  bool Long = false;
  // The lines of Paths that have a length (cairo drops those that have none).
  size_t Lines = 0;
};
TRetrace RetraceOf(const std::vector<TSubpath>& Paths, const TFigureTrips& Trips);

// A dashed pen as cairo strokes it: Dash in user units (a dash first, a gap last), cairo's caps and joins.
struct TFoldPen {
  std::vector<double> Dash;
  int Cap = 0, Join = 0;  // AACap*, AAJoin*
  double Half = 0;        // half the pen's width, user units
  TBoxJoins Joins;        // the squares cairo's boxes put at dash ends, where it strokes the figure so
};

// Paths (device space, lines on cairo's 1/256 grid, each figure's dashes starting at its start, as cairo's)
// with runs of trips over one line replaced by what the dashes of their trips cover together: the figure is
// cut where its pattern is in its last gap (before the run) and where it starts again (at the run's end),
// seams no stroke shows, and what lies between goes as short pieces, each within the pattern's first dash,
// so that one dashed stroke of all the figures draws what the whole figure does. Inv maps device vectors to
// user vectors; pieces that cannot reach Show (device space) are left out. A run of kGroupTrips or more trips
// folds where its group (as RetraceOf sums them) retraces more than Length device pixels, and one of
// kFoldTrips or more where EveryRun; others stay as they are. False where no figure was folded; a figure that
// cannot be folded so is left as it was, its counted trips (Trips) put back in full. The part after a fold
// starts the pattern again a hair off where the whole figure's does; where that would turn a dash otherwise
// at some corner the figure is left whole if WholeExact (it then goes to cairo as it is), else folded as
// near as can be.
bool FoldRetraced(std::vector<TSubpath>& Paths, TFigureTrips& Trips, const TFoldPen& Pen, const cairo_matrix_t& Inv,
                  const TBox& Show, double Length, bool EveryRun, bool WholeExact = true);

}  // namespace qvaa
