#include "imaging/foundation/kernels/quantizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/kernels/pixel_rows.h"
#include "platform/base/numeric.h"

int32_t QxQuantizerMethod = -1;
int32_t QxQuantizerSampling = -1;

namespace {

uint32_t Key(TQxRGB c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b; }

// Reports the share Done of Total of a reduction's range, each figure once and never going back; false once
// the caller asks to abort.
class TReporter {
 public:
  explicit TReporter(const TQxQuantizerProgress& P) : p_(P), last_(P.From) {}
  bool Step(int64_t Done, int64_t Total) {
    if (!p_.Info) return true;
    if (p_.Info->Assigned() && Total > 0) {
      const int32_t per = p_.From + int32_t(int64_t(p_.To - p_.From) * std::clamp<int64_t>(Done, 0, Total) / Total);
      if (per > last_) p_.Info->Report(last_ = per);
    }
    return !p_.Info->Aborting();
  }

 private:
  TQxQuantizerProgress p_;
  int32_t last_;
};

// Reads the picture row by row as blue, green, red pixels; stops early when the caller aborts.
template <typename F>
void ForEachPixel(TQxBitmap* B, F f, const TQxQuantizerProgress& Progress = {}) {
  const int32_t w = B->Width(), h = B->Height();
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
  TReporter report(Progress);
  for (int32_t y = 0; y < h; ++y) {
    if (!report.Step(y, h)) return;
    std::memcpy(row.data(), B->Scanline(y), row.size());
    for (int32_t x = 0; x < w; ++x) f(TQxRGB{row[3 * size_t(x)], row[3 * size_t(x) + 1], row[3 * size_t(x) + 2]});
  }
}

}  // namespace

// ---------------------------------------------------------------- median cut

struct TQxMedianCutState {
  struct Box {
    double error = 0;
    double mean[3] = {0, 0, 0};
    int32_t count = 0;
    int32_t h[3][32] = {};
    int32_t lo[3] = {0, 0, 0};
    int32_t hi[3] = {32, 32, 32};
  };
  std::vector<int32_t> hist;       // 32768 cells, r*1024 + g*32 + b
  std::vector<Box> boxes;          // one per colour wanted
  std::vector<uint16_t> inverse;   // cell -> box
  int32_t total = 0;
  int32_t wanted = 0;
  int32_t produced = 0;

  static int32_t Cell(int32_t r, int32_t g, int32_t b) { return r * 1024 + g * 32 + b; }

  void Stats(Box& b) const {
    if (b.count == 0) {
      b.error = 0;
      return;
    }
    double err = 0;
    for (int a = 0; a < 3; ++a) {
      double s = 0, s2 = 0;
      for (int32_t j = b.lo[a]; j < b.hi[a]; ++j) {
        s += double(j) * b.h[a][j];
        s2 += double(j) * j * b.h[a][j];
      }
      b.mean[a] = s / b.count;
      err += s2 - b.mean[a] * b.mean[a] * b.count;
    }
    b.error = err / std::max(total, 1);
  }

  // Rebuilds the three 1-D histograms of a box from the 3-D cells inside its bounds.
  void Rebuild(Box& b) const {
    std::memset(b.h, 0, sizeof(b.h));
    b.count = 0;
    for (int32_t r = b.lo[0]; r < b.hi[0]; ++r)
      for (int32_t g = b.lo[1]; g < b.hi[1]; ++g)
        for (int32_t bl = b.lo[2]; bl < b.hi[2]; ++bl) {
          const int32_t v = hist[size_t(Cell(r, g, bl))];
          if (!v) continue;
          b.h[0][r] += v;
          b.h[1][g] += v;
          b.h[2][bl] += v;
          b.count += v;
        }
  }

  static void Shrink(Box& b) {
    for (int a = 0; a < 3; ++a) {
      int32_t first = -1, last = -1;
      for (int32_t j = 0; j < 32; ++j)
        if (b.h[a][j]) {
          if (first < 0) first = j;
          last = j;
        }
      if (first < 0) {
        b.lo[a] = 32;
        b.hi[a] = 1;
      } else {
        b.lo[a] = first;
        b.hi[a] = last + 1;
      }
    }
  }

  bool AxisSplit(const Box& box, int a, Box& lower, Box& upper) const {
    if (box.hi[a] - box.lo[a] <= 1) return false;
    const int32_t lo = box.lo[a], hi = box.hi[a];
    const double mean = box.mean[a];
    int32_t start = int32_t(std::clamp<int64_t>(Round((lo + mean) * 0.5), lo, hi - 1));
    const int32_t end = int32_t(std::clamp<int64_t>(Round((hi + mean) * 0.5), start, hi - 1));
    int64_t running = 0;
    for (int32_t j = lo; j < start; ++j) running += box.h[a][j];
    double t = 0, best = -1;
    int32_t cut = start;
    for (int32_t e = start; e <= end; ++e) {
      running += box.h[a][e];
      if (running == box.count) break;
      t += double(box.h[a][e]) * e / box.count;
      const double score = double(running) / double(box.count - running) * (mean - t) * (mean - t);
      if (score > best) {
        best = score;
        cut = e;
      }
    }
    lower = box;
    upper = box;
    lower.hi[a] = cut + 1;
    upper.lo[a] = cut + 1;
    Rebuild(lower);
    if (lower.count == 0 || lower.count == box.count) return false;
    upper.count = box.count - lower.count;
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 32; ++j) upper.h[k][j] = box.h[k][j] - lower.h[k][j];
    Shrink(lower);
    Shrink(upper);
    Stats(lower);
    Stats(upper);
    return true;
  }
};

TQxMedianCutPtr MedianCutCreate(TQxBitmap* Bitmap, TQxRGB* Palette, int32_t N, const TQxQuantizerProgress& Progress) {
  TQxMedianCutPtr s(new TQxMedianCutState());
  N = std::max(N, 1);
  s->hist.assign(32768, 0);
  s->boxes.assign(size_t(N), {});
  s->inverse.assign(32768, 0);
  s->wanted = N;
  s->total = int32_t(std::min<int64_t>(int64_t(Bitmap->Width()) * Bitmap->Height(), INT32_MAX));
  TQxMedianCutState::Box& root = s->boxes[0];
  ForEachPixel(Bitmap, [&](TQxRGB c) {
    const int32_t r = c.r >> 3, g = c.g >> 3, b = c.b >> 3;
    ++s->hist[size_t(TQxMedianCutState::Cell(r, g, b))];
    ++root.h[0][r];
    ++root.h[1][g];
    ++root.h[2][b];
  }, Progress);
  // The boxes are cut from the histogram alone: quick beside the pass over the pixels.
  root.count = s->total;
  s->Stats(root);
  int32_t i = 1;
  while (i < N) {
    int32_t pick = -1;
    double best = 0;
    for (int32_t k = 0; k < i; ++k)
      if (s->boxes[size_t(k)].error > best) {
        best = s->boxes[size_t(k)].error;
        pick = k;
      }
    if (pick < 0) break;
    TQxMedianCutState::Box bestLower, bestUpper;
    double bestScore = 0;
    bool any = false;
    for (int a = 0; a < 3; ++a) {
      TQxMedianCutState::Box lo, up;
      if (!s->AxisSplit(s->boxes[size_t(pick)], a, lo, up)) continue;
      const double score = lo.error + up.error;
      if (!any || score < bestScore) {
        any = true;
        bestScore = score;
        bestLower = lo;
        bestUpper = up;
      }
    }
    if (!any) {
      s->boxes[size_t(pick)].error = 0;
      continue;
    }
    s->boxes[size_t(pick)] = bestLower;
    s->boxes[size_t(i)] = bestUpper;
    ++i;
  }
  s->produced = (s->total > 0) ? i : 0;
  for (int32_t k = 0; k < s->produced; ++k) {
    const auto& b = s->boxes[size_t(k)];
    Palette[k] = TQxRGB{uint8_t(Round(b.mean[2]) << 3), uint8_t(Round(b.mean[1]) << 3), uint8_t(Round(b.mean[0]) << 3)};
    for (int32_t r = b.lo[0]; r < b.hi[0]; ++r)
      for (int32_t g = b.lo[1]; g < b.hi[1]; ++g)
        for (int32_t bl = b.lo[2]; bl < b.hi[2]; ++bl)
          s->inverse[size_t(TQxMedianCutState::Cell(r, g, bl))] = uint16_t(k);
  }
  return s;
}

int32_t MedianCutMapColor(TQxMedianCutState* State, TQxRGB Color) {
  if (!State) return 0;
  return State->inverse[size_t(TQxMedianCutState::Cell(Color.r >> 3, Color.g >> 3, Color.b >> 3))];
}

int32_t MedianCutColorsProduced(TQxMedianCutState* State) { return State ? State->produced : 0; }

void MedianCutFree(TQxMedianCutPtr& State) { State.reset(); }
void TQxMedianCutDeleter::operator()(TQxMedianCutState* P) const { delete P; }

// ---------------------------------------------------------------- NeuQuant

struct TQxNeuQuantState {
  int32_t n = 0;
  int32_t factor = 1;
  std::vector<std::array<int32_t, 4>> net;  // blue, green, red, palette index
  int32_t netindex[256] = {};
  std::vector<int32_t> bias, freq, radpower;
};

namespace {

bool IsPrime(int64_t V) {
  if (V < 2) return false;
  for (int64_t d = 2; d * d <= V; ++d)
    if (V % d == 0) return false;
  return true;
}

int32_t Contest(TQxNeuQuantState& s, int32_t b, int32_t g, int32_t r) {
  int32_t bestd = INT32_MAX, bestbiasd = INT32_MAX, bestpos = -1, bestbiaspos = -1;
  for (int32_t i = 0; i < s.n; ++i) {
    const auto& p = s.net[size_t(i)];
    const int32_t dist = std::abs(p[0] - b) + std::abs(p[1] - g) + std::abs(p[2] - r);
    if (dist < bestd) {
      bestd = dist;
      bestpos = i;
    }
    const int32_t biasdist = dist - Sar(s.bias[size_t(i)], 12);
    if (biasdist < bestbiasd) {
      bestbiasd = biasdist;
      bestbiaspos = i;
    }
    const int32_t betafreq = s.freq[size_t(i)] >> 10;
    s.freq[size_t(i)] -= betafreq;
    s.bias[size_t(i)] += betafreq << 10;
  }
  s.freq[size_t(bestpos)] += 64;
  s.bias[size_t(bestpos)] -= 65536;
  return bestbiaspos;
}

void ComputeRadpower(TQxNeuQuantState& s, int32_t rad, int32_t alpha) {
  s.radpower.assign(size_t(std::max(rad, 1)), 0);
  for (int32_t k = 0; k < rad; ++k)
    s.radpower[size_t(k)] = int32_t(int64_t(alpha) * (((int64_t(rad) * rad - int64_t(k) * k) * 256) / (int64_t(rad) * rad)));
}

// The side of the cells of a grid over the picture that a walk of so many samples meets about four times each.
int64_t CellSide(int64_t Pixels, int64_t Samples) {
  return std::max<int64_t>(1, int64_t(std::sqrt(double(Pixels) * 4 / double(std::max<int64_t>(Samples, 1)))));
}

// What a sampling walk of the given step and length leaves unseen: the longest run of the picture's rows
// it never visits, the longest run of its columns, and the cells of a grid over the picture (about four
// samples a cell) it never visits. A walk that creeps along the first columns of a picture of few rows, or
// down the top of a one-column picture, leaves a long run of columns or rows; one that visits only every
// tenth row of a wide, short picture leaves runs of nine rows between; a step of k rows and one pixel
// visits every row and every column but only a few diagonal stripes, which only the grid sees.
struct TQxWalkGaps {
  int64_t rows = 0, columns = 0, cells = 0, allCells = 1;
  // A walk that never sees a tenth of the picture retraces a few stripes of it: spots of colour off them
  // are lost.
  bool Striped() const { return cells * 10 > allCells; }
};

TQxWalkGaps WalkGaps(int64_t Pixels, int32_t W, int32_t H, int64_t Step, int64_t Samples) {
  std::vector<uint8_t> rowSeen(static_cast<size_t>(H), 0), columnSeen(static_cast<size_t>(W), 0);
  const int64_t side = CellSide(Pixels, Samples);
  const int64_t gx = (W + side - 1) / side, gy = (H + side - 1) / side;
  std::vector<uint8_t> cellSeen(static_cast<size_t>(gx * gy), 0);
  int64_t pix = 0;
  for (int64_t i = 0; i < Samples; ++i) {
    const int64_t y = pix / W, x = pix % W;
    rowSeen[size_t(y)] = 1;
    columnSeen[size_t(x)] = 1;
    cellSeen[size_t((y / side) * gx + x / side)] = 1;
    pix = (pix + Step) % Pixels;
  }
  auto longestRun = [](const std::vector<uint8_t>& Seen) {
    int64_t best = 0, run = 0;
    for (uint8_t v : Seen) best = std::max(best, run = v ? 0 : run + 1);
    return best;
  };
  return {longestRun(rowSeen), longestRun(columnSeen), int64_t(std::count(cellSeen.begin(), cellSeen.end(), 0)),
          gx * gy};
}

// How evenly a walk of the given step spreads its samples over the picture, at every length from one
// learning cycle to the whole walk: the closest two samples come (in pixels, across the picture as it is,
// so a sample at a row's end and the next row's start are close) against the spacing the same number of
// samples would have if spread evenly. The worst of those lengths counts. Gives up, returning 0, once the
// walk is no better than Floor.
double WalkSpread(int32_t W, int32_t H, int64_t Step, int64_t Samples, int64_t Cycle, double Floor) {
  const int64_t pixels = int64_t(W) * H;
  const int64_t sx = Step % W, sy = Step / W;
  int64_t dx = 0, dy = 0;  // where sample d lies from sample 0, as a pixel offset split in row and column
  double closest = 1e300, worst = 1e300;
  int64_t check = Cycle;
  for (int64_t d = 1; d < Samples; ++d) {
    if (d == check || d == Samples - 1) {
      worst = std::min(worst, std::sqrt(closest * double(d) / double(pixels)));
      if (worst <= Floor) return 0;
      check = std::min(check * 4, Samples - 1);
    }
    dx += sx, dy += sy;
    if (dx >= W) dx -= W, ++dy;
    if (dy >= H) dy -= H;
    // Forward and backward, each with the column taken either way round a row's end.
    const int64_t bx = (dx == 0 ? 0 : W - dx), by = H - 1 - dy + (dx == 0 ? 1 : 0);
    const double f1 = double(dx) * double(dx) + double(dy) * double(dy),
                 f2 = double(dx - W) * double(dx - W) + double(dy + 1) * double(dy + 1),
                 b1 = double(bx) * double(bx) + double(by) * double(by),
                 b2 = double(bx - W) * double(bx - W) + double(by + 1) * double(by + 1);
    closest = std::min({closest, f1, f2, b1, b2});
  }
  return worst == 1e300 ? 1 : worst;
}

// A step for the walk that makes every learning cycle a sample of the whole picture, spread in both
// directions, and the whole walk too: of a few steps whose advance per sample is a badly approximable
// fraction of the picture's height and of a row (the plastic and golden ratios), and some spread over the
// picture, the one that spreads best. Every step is prime and does not divide the pixel count, so the walk
// meets no pixel twice before it has met all.
int64_t SpreadStep(int32_t W, int32_t H, int64_t Samples, int64_t Cycle, int64_t Usual) {
  const int64_t pixels = int64_t(W) * H;
  auto primeFrom = [pixels](int64_t v) {
    v = std::max<int64_t>(v, 2);
    while (!IsPrime(v) || pixels % v == 0) ++v;
    return v;
  };
  std::vector<int64_t> steps;
  steps.reserve(48);
  steps.push_back(Usual);
  const double fractions[][2] = {{0.7548776662, 0.5698402910}, {0.5698402910, 0.7548776662},
                                 {0.2451223338, 0.5698402910}, {0.7548776662, 0.4301597090},
                                 {0.6180339887, 0.3819660113}, {0.3819660113, 0.6180339887}};
  for (const auto& f : fractions) {
    const int64_t column = std::llround(f[1] * W) % W;
    const int64_t row = std::clamp<int64_t>(std::llround(f[0] * H - f[1]), 0, H - 1);
    steps.push_back(primeFrom(row * W + column));
  }
  uint64_t z = 0x9E3779B97F4A7C15ull ^ uint64_t(pixels);
  for (int k = 0; k < 40; ++k) {
    z = z * 6364136223846793005ull + 1442695040888963407ull;
    steps.push_back(primeFrom(int64_t((z >> 11) % uint64_t(pixels))));
  }
  int64_t best = Usual;
  double bestSpread = 0;
  for (int64_t step : steps) {
    if (step >= pixels) continue;
    const double spread = WalkSpread(W, H, step, Samples, Cycle, bestSpread);
    if (spread > bestSpread) best = step, bestSpread = spread;
  }
  return best;
}
// The network as it starts: greys from black to white, none favoured.
void StartNetwork(TQxNeuQuantState& s) {
  const int32_t N = s.n;
  s.net.resize(size_t(N));
  s.bias.assign(size_t(N), 0);
  s.freq.assign(size_t(N), 65536 / N);
  for (int32_t i = 0; i < N; ++i) {
    const int32_t v = int32_t(int64_t(i) * 4096 / N);
    s.net[size_t(i)] = {v, v, v, 0};
  }
}

// One learning of the network, from its start, walking the gathered pixels with the given step. False
// when the caller aborted.
bool Learn(TQxNeuQuantState& s, const uint8_t* data, int64_t pixels, int64_t samples, int64_t step,
           const TQxQuantizerProgress& Progress) {
  StartNetwork(s);
  const int32_t N = s.n;
  const int32_t alphadec = 30 + (s.factor - 1) / 3;
  const int64_t delta = std::max<int64_t>(samples / 100, 1);
  int32_t alpha = 1024;
  int32_t radius = (N / 8) * 64;
  int32_t rad = radius > 127 ? radius >> 6 : 0;
  ComputeRadpower(s, rad, alpha);
  int64_t pix = 0;
  // The learning takes the time: it reports as its samples go by.
  TReporter report(Progress);
  for (int64_t i = 0; i < samples;) {
    const uint8_t* p = data + pix * 3;
    const int32_t b = p[0] << 4, g = p[1] << 4, r = p[2] << 4;
    const int32_t j = Contest(s, b, g, r);
    auto& nj = s.net[size_t(j)];
    nj[0] -= (nj[0] - b) * alpha / 1024;
    nj[1] -= (nj[1] - g) * alpha / 1024;
    nj[2] -= (nj[2] - r) * alpha / 1024;
    if (rad > 0) {
      for (int32_t k = 1; k < rad; ++k) {
        const int32_t a = s.radpower[size_t(k)];
        for (int32_t jj : {j + k, j - k}) {
          if (jj < 0 || jj >= N) continue;
          auto& q = s.net[size_t(jj)];
          q[0] -= int32_t(int64_t(q[0] - b) * a / 262144);
          q[1] -= int32_t(int64_t(q[1] - g) * a / 262144);
          q[2] -= int32_t(int64_t(q[2] - r) * a / 262144);
        }
      }
    }
    // Wrapping by modulo keeps the walk inside pictures smaller than the step.
    pix = (pix + step) % pixels;
    ++i;
    if (i % delta == 0) {
      alpha -= alpha / alphadec;
      radius -= radius / 30;
      rad = radius >> 6;
      if (rad <= 1) rad = 0;
      ComputeRadpower(s, rad, alpha);
      if (!report.Step(i, samples)) return false;
    }
  }
  // The samples after the last whole cycle count too: the range ends where the learning does.
  return report.Step(samples, samples);
}

// The picture's colours gathered in cells of 8 levels a channel (the cell's pixel count and mean colour),
// to weigh what a network's palette loses of them.
class TQxPictureColours {
 public:
  // Gathers every pixel, reporting as it goes; false when the caller aborted.
  bool Gather(const uint8_t* Data, int64_t Pixels, const TQxQuantizerProgress& Progress) {
    std::vector<TCell> cells(32768);
    TReporter report(Progress);
    constexpr int64_t kChunk = 1 << 20;
    for (int64_t from = 0; from < Pixels; from += kChunk) {
      if (!report.Step(from, Pixels)) return false;
      const uint8_t* p = Data + from * 3;
      for (int64_t i = from, end = std::min(Pixels, from + kChunk); i < end; ++i, p += 3) {
        TCell& c = cells[size_t((p[0] >> 3) << 10 | (p[1] >> 3) << 5 | p[2] >> 3)];
        ++c.count;
        c.sum[0] += p[0], c.sum[1] += p[1], c.sum[2] += p[2];
      }
    }
    for (const TCell& c : cells)
      if (c.count) occupied_.push_back({c.count, {int32_t((c.sum[0] + c.count / 2) / c.count),
                                                  int32_t((c.sum[1] + c.count / 2) / c.count),
                                                  int32_t((c.sum[2] + c.count / 2) / c.count)}});
    return report.Step(Pixels, Pixels);
  }

  // What mapping the picture to a network's colours loses, worst first. A colour is lost where the entry
  // the mapping gives it (the nearest by the sum over the channels) lies more than kFar levels from it in
  // some channel. First the lost colours, each weighing its pixels up to SpotPixels, so that a small spot
  // of saturated colour weighs as much as a wide stretch of sky and a stray pixel of grain or edge little;
  // then all the pixels mapped that far; then the squared distances of all pixels to their entries. A sum
  // of squares alone is decided by the background of a large picture, and kept networks that had no entry
  // for a few small spots of strong colour.
  struct TLoss {
    int64_t colours = 0, pixels = 0;
    double squared = 0;
    bool operator<(const TLoss& O) const {
      if (colours != O.colours) return colours < O.colours;
      if (pixels != O.pixels) return pixels < O.pixels;
      return squared < O.squared;
    }
  };
  static constexpr int32_t kFar = 48;
  TLoss Loss(const TQxNeuQuantState& s, int64_t SpotPixels) const {
    std::vector<std::array<int32_t, 3>> entries(s.net.size());
    for (size_t i = 0; i < s.net.size(); ++i)
      for (int c = 0; c < 3; ++c) entries[i][size_t(c)] = std::clamp((s.net[i][size_t(c)] + 8) >> 4, 0, 255);
    TLoss loss;
    for (const TOccupied& o : occupied_) {
      int32_t nearest = INT32_MAX, squared = 0, worst = 0;
      for (const auto& e : entries) {
        const int32_t d0 = std::abs(e[0] - o.mean[0]), d1 = std::abs(e[1] - o.mean[1]), d2 = std::abs(e[2] - o.mean[2]);
        if (d0 + d1 + d2 < nearest)
          nearest = d0 + d1 + d2, squared = d0 * d0 + d1 * d1 + d2 * d2, worst = std::max({d0, d1, d2});
      }
      if (worst > kFar) {
        loss.colours += std::min(o.count, SpotPixels);
        loss.pixels += o.count;
      }
      loss.squared += double(squared) * double(o.count);
    }
    return loss;
  }

 private:
  struct TCell {
    int64_t count = 0, sum[3] = {0, 0, 0};
  };
  struct TOccupied {
    int64_t count;
    std::array<int32_t, 3> mean;
  };
  std::vector<TOccupied> occupied_;
};

}  // namespace

TQxNeuQuantPtr NeuQuantCreate(TQxBitmap* Bitmap, TQxRGB* Palette, int32_t Sampling, int32_t N, TQxNeuQuantWalk Walk,
                              const TQxQuantizerProgress& Whole) {
  TQxNeuQuantPtr s(new TQxNeuQuantState());
  N = std::max(N, 1);
  s->n = N;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  const int64_t pixels = int64_t(w) * h;
  if (Sampling == -1)
    s->factor = pixels < 2000 ? 1 : int32_t(std::clamp<int64_t>(Round(13.0 * double(pixels - 2000) / 148000.0 + 2), 1, 30));
  else
    s->factor = int32_t(Trunc((100.0 - std::clamp(Sampling, 0, 100)) / 100.0 * 29)) + 1;
  StartNetwork(*s);
  if (pixels > 0) {
    // The pixels as blue, green, red bytes, one read per row. Gathering a large picture takes a good part
    // of the time: it reports the first third of the range, the learning the rest.
    const int32_t gathered = Whole.From + (Whole.To - Whole.From) / 3;
    // Not cleared first: every byte is gathered before it is read, and clearing a large picture's worth
    // would hold up the first report.
    const std::unique_ptr<uint8_t[]> gatheredBytes(new uint8_t[static_cast<size_t>(pixels) * 3]);
    const std::span<uint8_t> data(gatheredBytes.get(), static_cast<size_t>(pixels) * 3);
    TReporter gathering({Whole.Info, Whole.From, gathered});
    for (int32_t y = 0; y < h; ++y) {
      if (!gathering.Step(y, h)) return s;
      std::memcpy(data.data() + int64_t(y) * w * 3, Bitmap->Scanline(y), size_t(w) * 3);
    }
    const TQxQuantizerProgress Progress{Whole.Info, gathered, Whole.To};
    const int64_t samples = (pixels * 3) / (3 * int64_t(s->factor));
    const int64_t delta = std::max<int64_t>(samples / 100, 1);
    const int64_t bytes = pixels * 3;
    int64_t usual = 499;
    if (bytes % 499 == 0) {
      usual = 491;
      if (bytes % 491 == 0) {
        usual = 487;
        if (bytes % 487 == 0) usual = 503;
      }
    }
    int64_t step = usual;
    // At coarse sampling a step of 499 pixels walks the picture once in several learning cycles, so each
    // cycle learns one band of rows and the last bands seen (the bottom of the picture) take the network.
    // A longer prime step, not dividing the pixel count, lets every cycle see the whole picture. But with
    // few samples a cycle it visits as many fixed bands that move only a few pixels a sample, and most
    // parts of the picture are never seen: it is taken only where the rows and the columns its walk leaves
    // unseen come in runs no longer than those the usual walk leaves, and where it leaves no more cells of
    // the picture unseen. Where a cycle holds a thousand samples or more, the prime of the next few that
    // leaves the fewest cells unseen is taken; with fewer a cycle, only the first is tried.
    const bool coarse = pixels / delta > usual;
    // Where the usual walk never sees a tenth of the picture, a step that spreads every cycle, and the
    // whole walk, over the whole picture is taken instead, unless it leaves longer runs of rows or columns
    // unseen than the step taken so far.
    if (Walk == TQxNeuQuantWalk::Chosen && (coarse || samples < pixels)) {
      const TQxWalkGaps usualGaps = WalkGaps(pixels, w, h, usual, samples);
      TQxWalkGaps taken = usualGaps;
      if (coarse) {
        int64_t longer = pixels / delta;
        const int triesAllowed = delta >= 1000 ? 16 : 1;
        for (int tries = 0; tries < triesAllowed && (step == usual || taken.cells > 0); ++tries, ++longer) {
          while (!IsPrime(longer) || pixels % longer == 0) ++longer;
          const TQxWalkGaps wide = WalkGaps(pixels, w, h, longer, samples);
          if (wide.rows <= usualGaps.rows && wide.columns <= usualGaps.columns && wide.cells <= usualGaps.cells &&
              (step == usual || wide.cells < taken.cells))
            step = longer, taken = wide;
        }
      }
      if (samples < pixels && usualGaps.Striped()) {
        const int64_t spread = SpreadStep(w, h, samples, delta, step);
        const TQxWalkGaps wide = WalkGaps(pixels, w, h, spread, samples);
        if (wide.rows <= taken.rows && wide.columns <= taken.columns && wide.cells <= taken.cells) step = spread;
      }
    }
    if (step == usual) {
      Learn(*s, data.data(), pixels, samples, step, Progress);
    } else {
      // Which walk learns a picture best depends on where its colours lie as well as on how the walk covers
      // it: the network learns with both and keeps what the one whose mapping loses least of the picture learnt.
      // The first learning takes two fifths of the range, the look at the picture's colours a tenth.
      const int32_t first = Progress.From + (Progress.To - Progress.From) * 2 / 5;
      const int32_t half = Progress.From + (Progress.To - Progress.From) / 2;
      if (Learn(*s, data.data(), pixels, samples, usual, {Progress.Info, Progress.From, first})) {
        const auto usualNet = s->net;
        TQxPictureColours colours;
        // A spot the walk meets a few times weighs in full; a colour of fewer pixels weighs what it has.
        const int64_t spot = 4 * int64_t(s->factor);
        if (colours.Gather(data.data(), pixels, {Progress.Info, first, half})) {
          const auto usualLoss = colours.Loss(*s, spot);
          if (!Learn(*s, data.data(), pixels, samples, step, {Progress.Info, half, Progress.To}) ||
              usualLoss < colours.Loss(*s, spot))
            s->net = usualNet;
        }
      }
    }
  }
  for (int32_t i = 0; i < N; ++i) {
    auto& q = s->net[size_t(i)];
    for (int c = 0; c < 3; ++c) q[size_t(c)] = std::min((q[size_t(c)] + 8) >> 4, 255);
    q[3] = i;
    Palette[i] = TQxRGB{uint8_t(std::max(q[0], 0)), uint8_t(std::max(q[1], 0)), uint8_t(std::max(q[2], 0))};
  }
  // Sort by green and index the green values.
  int32_t previouscol = 0, startpos = 0;
  for (int32_t i = 0; i < N; ++i) {
    int32_t smallpos = i, smallval = s->net[size_t(i)][1];
    for (int32_t j = i + 1; j < N; ++j)
      if (s->net[size_t(j)][1] < smallval) {
        smallpos = j;
        smallval = s->net[size_t(j)][1];
      }
    if (smallpos != i) std::swap(s->net[size_t(i)], s->net[size_t(smallpos)]);
    smallval = std::clamp(smallval, 0, 255);
    if (smallval != previouscol) {
      s->netindex[previouscol] = (startpos + i) >> 1;
      for (int32_t j = previouscol + 1; j < smallval; ++j) s->netindex[j] = i;
      previouscol = smallval;
      startpos = i;
    }
  }
  s->netindex[previouscol] = (startpos + N - 1) >> 1;
  for (int32_t j = previouscol + 1; j < 256; ++j) s->netindex[j] = N - 1;
  return s;
}

int32_t NeuQuantMapColor(TQxNeuQuantState* State, TQxRGB Color) {
  if (!State) return -1;
  const int32_t b = Color.b, g = Color.g, r = Color.r, n = State->n;
  int32_t bestd = 1000, best = -1;
  int32_t i = State->netindex[g], j = i - 1;
  while (i < n || j >= 0) {
    if (i < n) {
      const auto& p = State->net[size_t(i)];
      int32_t dist = p[1] - g;
      if (dist >= bestd) {
        i = n;
      } else {
        ++i;
        dist = std::abs(dist) + std::abs(p[0] - b);
        if (dist < bestd) {
          dist += std::abs(p[2] - r);
          if (dist < bestd) {
            bestd = dist;
            best = p[3];
          }
        }
      }
    }
    if (j >= 0) {
      const auto& p = State->net[size_t(j)];
      int32_t dist = g - p[1];
      if (dist >= bestd) {
        j = -1;
      } else {
        --j;
        dist = std::abs(dist) + std::abs(p[0] - b);
        if (dist < bestd) {
          dist += std::abs(p[2] - r);
          if (dist < bestd) {
            bestd = dist;
            best = p[3];
          }
        }
      }
    }
  }
  return best;
}

void NeuQuantFree(TQxNeuQuantPtr& State) { State.reset(); }
void TQxNeuQuantDeleter::operator()(TQxNeuQuantState* P) const { delete P; }

// ---------------------------------------------------------------- exact table

TQxColourIndex::TQxColourIndex(size_t Count) {
  size_t n = 16;
  while (n < Count * 2 + 2) n <<= 1;
  keys_.assign(n, kEmpty);
  values_.assign(n, -1);
  mask_ = n - 1;
}

bool TQxColourIndex::Put(uint32_t Key, int32_t Value) {
  if ((count_ + 1) * 2 > keys_.size()) {
    // Grown to keep the probes short.
    TQxColourIndex bigger(count_ + 1);
    for (size_t i = 0; i < keys_.size(); ++i)
      if (keys_[i] != kEmpty) bigger.Put(keys_[i], values_[i]);
    *this = std::move(bigger);
  }
  const size_t i = Slot(Key);
  if (keys_[i] == Key) return false;
  keys_[i] = Key;
  values_[i] = Value;
  ++count_;
  return true;
}

std::vector<TQxRGB> QxExactColorTable(TQxBitmap* Bitmap, int32_t N, TQxRGB* Palette,
                                      const TQxQuantizerProgress& Progress) {
  if (!Bitmap || Bitmap->PixelFormat() != TQxPixelFormat::qx24RGB) return {};
  std::vector<TQxRGB> table;
  TQxColourIndex seen(size_t(std::clamp(N, 1, 4096)));
  bool overflow = false;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
  TReporter report(Progress);
  uint32_t last = 0xFFFFFFFFu;  // a run of one colour is looked up once
  for (int32_t y = 0; y < h && !overflow; ++y) {
    if (!report.Step(y, h)) return {};
    std::memcpy(row.data(), Bitmap->Scanline(y), row.size());
    const int32_t n = QxRow24Uniform(row.data(), w) ? std::min(w, 1) : w;
    for (int32_t x = 0; x < n; ++x) {
      const TQxRGB c{row[3 * size_t(x)], row[3 * size_t(x) + 1], row[3 * size_t(x) + 2]};
      const uint32_t k = Key(c);
      if (k == last) continue;
      last = k;
      if (seen.Find(k) >= 0) continue;
      if (int32_t(table.size()) >= N) {
        overflow = true;
        break;
      }
      seen.Put(k, int32_t(table.size()));
      table.push_back(c);
    }
  }
  if (overflow || table.empty()) return {};
  if (Palette) std::copy(table.begin(), table.end(), Palette);
  return table;
}

int32_t QxFindRGB(const std::vector<TQxRGB>& Table, TQxRGB Color) {
  for (size_t i = 0; i < Table.size(); ++i)
    if (Table[i] == Color) return int32_t(i);
  return -1;
}

// ---------------------------------------------------------------- quantizer

TQxQuantizer::TQxQuantizer(TQxBitmap* Bitmap, TQxRGB* Palette, int32_t N, const TQxQuantizerProgress& Progress)
    : count_(std::max(N, 1)), bitmap_(Bitmap) {
  if (!Bitmap) return;
  gray_ = Bitmap->IsGrayScale();
  const TQxPixelFormat f = Bitmap->PixelFormat();
  if (f == TQxPixelFormat::qx24RGB && !gray_) {
    // The search reports over the first third as it scans the picture, leaving the rest to the learning:
    // a picture whose many colours sit only in its last rows is scanned almost whole before the learning
    // starts, and that learning is the long part. The learning goes on from wherever the search stopped.
    const int32_t third = Progress.From + (Progress.To - Progress.From) / 3;
    int32_t reached = Progress.From;
    TQxProgressInfo searching;
    if (Progress.Info) {
      searching = *Progress.Info;
      searching.OnProgress = [&reached, Info = Progress.Info](TObject* Sender, int32_t Per) {
        reached = Per;
        // A handler may stop listening while it hears a figure.
        if (Info->OnProgress) Info->OnProgress(Sender, Per);
      };
      if (!Progress.Info->Assigned()) searching.OnProgress = nullptr;
    }
    exact_ = QxExactColorTable(Bitmap, count_, Palette, {Progress.Info ? &searching : nullptr, Progress.From, third});
    if (Progress.Info && Progress.Info->Aborting()) return;
    if (!exact_.empty()) {
      exactIndex_ = TQxColourIndex(exact_.size());
      for (size_t i = 0; i < exact_.size(); ++i) exactIndex_.Put(Key(exact_[i]), int32_t(i));
      return;
    }
    const TQxQuantizerProgress rest{Progress.Info, reached, Progress.To};
    const bool median = QxQuantizerMethod == 1 || (QxQuantizerMethod == -1 && count_ < 128);
    if (median) {
      method_ = 1;
      medianCut_ = MedianCutCreate(Bitmap, Palette, count_, rest);
    } else {
      method_ = 0;
      neuQuant_ = NeuQuantCreate(Bitmap, Palette, QxQuantizerSampling, count_, TQxNeuQuantWalk::Chosen, rest);
    }
  } else if (f == TQxPixelFormat::qx8p) {
    const int32_t len = Bitmap->PaletteLength();
    for (int32_t i = 0; i < count_; ++i) Palette[i] = i < len ? Bitmap->PaletteColor(i) : TQxRGB{0, 0, 0};
  } else if (gray_) {
    for (int32_t i = 0; i < count_; ++i) {
      const uint8_t v = uint8_t(std::min<int64_t>(Trunc(256.0 / count_ * i), 255));
      Palette[i] = TQxRGB{v, v, v};
    }
  }
}

TQxQuantizer::~TQxQuantizer() = default;

int32_t TQxQuantizer::RGBIndex(TQxRGB Color) {
  if (!exact_.empty()) return exactIndex_.Find(Key(Color));
  if (gray_) return int32_t(int64_t(Color.r) * count_ / 256);
  if (medianCut_) return MedianCutMapColor(medianCut_.get(), Color);
  if (neuQuant_) {
    if (mappedKeys_.empty()) {
      mappedKeys_.assign(size_t(1) << 14, 0);
      mappedIndexes_.assign(mappedKeys_.size(), 0);
    }
    const uint32_t k = Key(Color) | uint32_t(1) << 24;
    const size_t at = size_t((k * 2654435761u) >> 18) & (mappedKeys_.size() - 1);
    if (mappedKeys_[at] == k) return mappedIndexes_[at];
    const int32_t i = NeuQuantMapColor(neuQuant_.get(), Color);
    mappedKeys_[at] = k;
    mappedIndexes_[at] = int16_t(i);
    return i;
  }
  if (bitmap_ && bitmap_->PixelFormat() == TQxPixelFormat::qx8p) {
    const int32_t len = bitmap_->PaletteLength();
    for (int32_t i = 0; i < len; ++i)
      if (bitmap_->PaletteColor(i) == Color) return i;
    return len;
  }
  return 0;
}
