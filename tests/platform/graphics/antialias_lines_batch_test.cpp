// A figure's lines handed to the recorder in one call keep, count and bound what the same lines handed one by
// one do: trips run over and over (held as counts, or walked for the bounds only), runs broken and resumed, a
// point repeated, runs split between calls, and lines the leave-out drops far from the box.
#include <cairo.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics/antialias_keep.h"

namespace {

using qvaa::TBox;
using qvaa::TPiece;
using qvaa::TRecorder;

struct TFigure {
  const char* Name;
  std::vector<TPoint> Points;
  size_t SplitAt;  // the points go in two calls, split here (0: one call)
};

std::vector<TPoint> Trips(TPoint A, TPoint B, size_t N) {
  std::vector<TPoint> P;
  for (size_t I = 0; I < N; ++I) P.push_back(I % 2 ? B : A);
  return P;
}
std::vector<TPoint> Join(std::vector<TPoint> A, const std::vector<TPoint>& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

const TPoint kA(5, 5), kB(70, 40), kFar(50, 900000), kFar2(-400000, 30), kC(20, 50);

std::vector<TFigure> Figures() {
  return {
      {"even run of trips", Trips(kA, kB, 400), 0},
      {"odd run of trips", Trips(kA, kB, 401), 0},
      {"trips after a lead-in", Join({kC, TPoint(9, 9), kA}, Trips(kB, kA, 300)), 0},
      {"run broken by one point, then resumed", Join(Join(Trips(kA, kB, 50), {kC}), Trips(kB, kA, 51)), 0},
      {"run broken back onto its own far end", Join(Join(Trips(kA, kB, 50), {kB, kA}), Trips(kB, kA, 40)), 0},
      {"two runs sharing an end", Join(Trips(kA, kB, 60), Trips(kC, kB, 61)), 0},
      {"three points by turns", {kA, kB, kA, kC, kA, kB, kA, kC, kA, kB, kA, kC, kA, kB}, 0},
      {"one point repeated", Join({kC}, std::vector<TPoint>(50, kA)), 0},
      {"run split between calls, odd", Trips(kA, kB, 301), 151},
      {"run split between calls, even", Trips(kA, kB, 300), 7},
      {"trips reaching far past the box", Trips(kA, kFar, 500), 0},
      {"trips wholly far from the box", Trips(kFar2, kFar, 500), 0},
      {"far trips, then near ones", Join(Trips(kFar2, kFar, 100), Trips(kA, kB, 101)), 33},
  };
}

// Everything the recorder tells about what it was given.
std::string Summary(TRecorder& R) {
  std::string S = "count " + std::to_string(R.Count()) + " finite " + std::to_string(R.Finite()) + " left out " +
                  std::to_string(R.LeftOut());
  const TBox B = R.Bounds();
  for (double V : {B.L, B.T, B.R, B.B}) S += " " + std::to_string(std::bit_cast<uint64_t>(V));
  const auto& Paths = R.Paths();
  const auto& Counts = R.Trips();
  for (size_t F = 0; F < Paths.size(); ++F) {
    S += "\nfigure closed " + std::to_string(Paths[F].Closed) + ":";
    for (const TPiece& P : Paths[F].Pieces) {
      S += P.Curve ? " c" : P.Gap ? " g" : " l";
      for (const auto& Q : P.P) S += " " + std::to_string(std::bit_cast<uint64_t>(Q.X)) + "," + std::to_string(std::bit_cast<uint64_t>(Q.Y));
    }
    S += "\ntrips:";
    for (const auto& T : Counts[F]) S += " " + std::to_string(T.At) + "x" + std::to_string(T.Pairs);
  }
  return S;
}

struct TRoad {
  const char* Name;
  bool Keep;
  bool Cull;
  TRecorder::TTripMode Mode;
};

TEST(AntialiasLinesBatch, OneCallRecordsWhatLineByLineDoes) {
  cairo_matrix_t M;
  cairo_matrix_init(&M, 1.25, 0, 0, 0.75, 3.5, -2.5);
  const TBox Box{0, 0, 80, 60};
  const TBox Cull = Box.Grown(70);
  const TRoad kRoads[] = {
      {"kept, trips counted", true, false, TRecorder::TTripMode::Keep},
      {"kept, trips let go", true, false, TRecorder::TTripMode::Drop},
      {"kept, trips as lines", true, false, TRecorder::TTripMode::Off},
      {"kept near the box, trips counted", true, true, TRecorder::TTripMode::Keep},
      {"kept near the box, trips let go", true, true, TRecorder::TTripMode::Drop},
      {"walked for the bounds", false, false, TRecorder::TTripMode::Off},
  };
  for (const TRoad& Road : kRoads)
    for (const TFigure& F : Figures())
      for (bool Closed : {false, true}) {
        SCOPED_TRACE(std::string(Road.Name) + ", " + F.Name + (Closed ? ", closed" : ", open"));
        auto Record = [&](bool Batch) {
          TRecorder R(M, Road.Cull ? &Cull : nullptr, Road.Keep);
          R.CountTrips(Road.Mode);
          R.Expect(F.Points.size());
          R.MoveTo(-1, -1);
          const size_t Split = F.SplitAt ? F.SplitAt : F.Points.size();
          for (auto [From, To] : {std::pair<size_t, size_t>{0, Split}, {Split, F.Points.size()}}) {
            if (From == To) continue;
            if (Batch) {
              R.LinesTo(F.Points.data() + From, To - From);
            } else {
              for (size_t I = From; I < To; ++I) R.LineTo(F.Points[I].X, F.Points[I].Y);
            }
          }
          if (Closed) R.ClosePath();
          // Drawing on after the figure: the counts must stand as they are.
          R.LineTo(kC.X, kC.Y);
          R.Finish();
          return Summary(R);
        };
        EXPECT_EQ(Record(true), Record(false));
      }
}

}  // namespace
