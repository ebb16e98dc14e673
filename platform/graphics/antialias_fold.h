#pragma once
// Dashed outlines that run back and forth over one line many times in a row (used by antialias.cpp only).
#include <cairo.h>

#include <cstddef>
#include <vector>

#include "platform/graphics/antialias_cut.h"

namespace qvaa {

// Trips in a row over one line past which a dashed outline's trips are folded into what they cover.
constexpr size_t kFoldTrips = 64;

// The device length retraced by the longest group of runs of trips of Paths (lines, with the trips Trips holds
// as counts) back and forth over one line kFoldTrips times or more in a row, runs over overlapping parts of
// one line (in any figure) summed: what cairo's dasher walks and unites there, stroked whole. 0 where there is
// none. Lines: the lines of Paths that have a length (cairo drops those that have none).
double LongestRetrace(const std::vector<TSubpath>& Paths, const TFigureTrips& Trips, size_t* Lines = nullptr);

// A dashed pen as cairo strokes it: Dash in user units (a dash first, a gap last), cairo's caps and joins.
struct TFoldPen {
  std::vector<double> Dash;
  int Cap = 0, Join = 0;  // AACap*, AAJoin*
  double Half = 0;        // half the pen's width, user units
  TBoxJoins Joins;        // the squares cairo's boxes put at dash ends, where it strokes the figure so
};

// Paths (device space, lines on cairo's 1/256 grid, each figure's dashes starting at its start, as cairo's)
// with each run of kFoldTrips or more trips over one line replaced by what the dashes of its trips cover
// together: the figure is cut where its pattern is in its last gap (before the run) and where it starts
// again (at the run's end), seams no stroke shows, and what lies between goes as short pieces, each within
// the pattern's first dash, so that one dashed stroke of all the figures draws what the whole figure does.
// Inv maps device vectors to user vectors; pieces that cannot reach Show (device space) are left out. Runs
// whose group (as LongestRetrace sums them) retraces MinRun device pixels or fewer stay as they are. False where no figure was folded; a figure that cannot be
// folded so is left as it was, its counted trips (Trips) put back in full.
bool FoldRetraced(std::vector<TSubpath>& Paths, TFigureTrips& Trips, const TFoldPen& Pen, const cairo_matrix_t& Inv,
                  const TBox& Show, double MinRun = 0);

}  // namespace qvaa
