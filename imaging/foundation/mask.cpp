/*
 * Keeps a selection mask of 1 or 8 bits per pixel, stored bottom-up with rows padded to 4 bytes,
 * together with a bounding box X1..Y2 of its set pixels and a Full flag. Pixel, span and polygon
 * fills only widen the box and can only lower Full; SyncBoundingBox and UpdateFull recompute them
 * by scanning every pixel. Translate, CopyBitmap and CopyAlpha work within the box. The drawing
 * part scales the mask into a private buffer with ScaleToBuffer, which DrawSelectionBorder and
 * ShadeUnselected then read. Two helpers hand out zero-filled memory from the heap or from an
 * anonymous mapping.
 */
#include "imaging/foundation/mask.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/utils.h"
#include "imaging/foundation/kernels/dib.h"
#include "platform/base/numeric.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/canvas.h"

namespace {
// Below this the heap's cleared blocks are cheaper than a mapping of their own.
constexpr size_t kPlaneMappingBytes = size_t(1) << 20;
}  // namespace

// Requests under 1 MiB come from calloc, with at least one byte so that size 0 still gets a block.
// Larger ones come from an anonymous private mapping, which the system supplies zero-filled. Null
// on failure.
void* QxZeroedPlaneAlloc(size_t Bytes) {
  if (Bytes < kPlaneMappingBytes) return std::calloc(Bytes ? Bytes : 1, 1);
  void* P = mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return P == MAP_FAILED ? nullptr : P;
}

// Bytes must be the size given to QxZeroedPlaneAlloc, since it alone chooses between free and
// munmap.
void QxZeroedPlaneFree(void* P, size_t Bytes) {
  if (!P) return;
  if (Bytes < kPlaneMappingBytes)
    std::free(P);
  else
    munmap(P, Bytes);
}

TQxMask::TQxMask() = default;
TQxMask::~TQxMask() = default;

// X1 == INT32_MAX is the empty mark that WidenBox tests; with X2 = 0 the box holds no pixel.
void TQxMask::EmptyBox() {
  X1 = INT32_MAX;
  Y1 = INT32_MAX;
  X2 = 0;
  Y2 = 0;
}

// Negative sizes give a 0x0 mask. Rows are padded to whole 32-bit words: width 10 at 1 bit gives
// (10 + 31) / 32 * 4 = 4 bytes. FreeStorage has emptied bits_, so resize makes every byte zero.
void TQxMask::Allocate(int32_t AWidth, int32_t AHeight, int32_t ABitsPerPixel) {
  FreeStorage();
  if (AWidth < 0 || AHeight < 0) AWidth = AHeight = 0;
  width_ = AWidth;
  height_ = AHeight;
  bitsPerPixel_ = ABitsPerPixel;
  rowLength_ = int32_t(((int64_t(AWidth) * ABitsPerPixel + 31) / 32) * 4);
  bits_.resize(size_t(int64_t(rowLength_) * AHeight));  // zero from the allocator
  EmptyBox();
  Full = false;
}

void TQxMask::FreeStorage() {
  bits_.clear();
  bits_.shrink_to_fit();
  buffer_.clear();
  bufferWidth_ = bufferHeight_ = bufferRowLength_ = 0;
  width_ = height_ = bitsPerPixel_ = rowLength_ = 0;
}

// Keeps the depth and copies the overlap of the old and new rows. Rows are stored bottom-up, so
// the copy is indexed from the top and row y stays row y. All other bytes are zero. A non-empty
// box is cut back to the new size; Full is left as it was.
void TQxMask::ChangeSize(int32_t NewWidth, int32_t NewHeight) {
  if (NewWidth < 0 || NewHeight < 0) return;
  const int32_t newRow = int32_t(((int64_t(NewWidth) * bitsPerPixel_ + 31) / 32) * 4);
  decltype(bits_) nb(static_cast<size_t>(int64_t(newRow) * NewHeight));
  const int32_t rows = std::min(height_, NewHeight);
  const size_t len = size_t(std::min(rowLength_, newRow));
  for (int32_t y = 0; y < rows; ++y)
    std::memcpy(nb.data() + int64_t(newRow) * (NewHeight - y - 1), bits_.data() + int64_t(rowLength_) * (height_ - y - 1),
                len);
  bits_ = std::move(nb);
  width_ = NewWidth;
  height_ = NewHeight;
  rowLength_ = newRow;
  if (X1 <= X2) {
    X1 = std::min(X1, width_ - 1);
    X2 = std::min(X2, width_ - 1);
    Y1 = std::min(Y1, height_ - 1);
    Y2 = std::min(Y2, height_ - 1);
  }
}

// Row Y is counted from the top, while storage starts with the bottom row; Y must lie in
// 0..height-1 and is not checked.
uint8_t* TQxMask::Scanline(int32_t Y) {
  if (bits_.empty()) return nullptr;
  return bits_.data() + int64_t(rowLength_) * (height_ - Y - 1);
}

// Outside the mask this gives 0. For 1 bit the result is the masked bit, not 1: X = 1 gives 0x40
// when set.
int32_t TQxMask::GetPixel(int32_t X, int32_t Y) const {
  if (X < 0 || Y < 0 || X >= width_ || Y >= height_ || bits_.empty()) return 0;
  const uint8_t* row = bits_.data() + int64_t(rowLength_) * (height_ - Y - 1);
  if (bitsPerPixel_ == 8) return row[X];
  if (bitsPerPixel_ == 1) return row[X >> 3] & (0x80 >> (X & 7));
  return 0;
}

// The first point after EmptyBox sets the box, and later points extend it; the result is clamped
// to the mask.
void TQxMask::WidenBox(int32_t X, int32_t Y) {
  if (X1 == INT32_MAX) {
    X1 = X2 = X;
    Y1 = Y2 = Y;
  } else {
    X1 = std::min(X1, X);
    Y1 = std::min(Y1, Y);
    X2 = std::max(X2, X);
    Y2 = std::max(Y2, Y);
  }
  X1 = std::clamp(X1, 0, std::max(width_ - 1, 0));
  X2 = std::clamp(X2, 0, std::max(width_ - 1, 0));
  Y1 = std::clamp(Y1, 0, std::max(height_ - 1, 0));
  Y2 = std::clamp(Y2, 0, std::max(height_ - 1, 0));
}

void TQxMask::SetPixel(int32_t X, int32_t Y, int32_t Value) {
  if (X < 0 || Y < 0 || X >= width_ || Y >= height_ || bits_.empty()) return;
  if (bitsPerPixel_ != 1 && bitsPerPixel_ != 8) return;
  // Clearing a pixel never shrinks the box, and Full can only drop here; once false it stays false
  // until Fill or UpdateFull.
  if (Value != 0) WidenBox(X, Y);
  if (Full) Full = bitsPerPixel_ == 8 ? Value == 255 : Value != 0;
  uint8_t* row = Scanline(Y);
  if (bitsPerPixel_ == 8)
    row[X] = uint8_t(Value);
  else
    QxSetRowBit(row, X, Value);
}

// The box is left alone, so Fill(255) marks the mask full without widening it.
void TQxMask::Fill(uint8_t Value) {
  std::fill(bits_.begin(), bits_.end(), Value);
  Full = Value == 255;
}

void TQxMask::Clear() {
  Fill(0);
  EmptyBox();
}

void TQxMask::SyncBoundingBox() {
  EmptyBox();
  for (int32_t y = 0; y < height_; ++y)
    for (int32_t x = 0; x < width_; ++x)
      if (GetPixel(x, y)) WidenBox(x, y);
}

// Depths other than 1 and 8 count as full, and so does a mask with no rows. For 1 bit, whole bytes
// are compared with 255 and the remaining bits are checked one by one, so the row padding does not
// matter.
void TQxMask::UpdateFull() {
  if (bitsPerPixel_ != 1 && bitsPerPixel_ != 8) {
    Full = true;
    return;
  }
  Full = false;
  for (int32_t y = 0; y < height_; ++y) {
    const uint8_t* row = Scanline(y);
    if (bitsPerPixel_ == 8) {
      for (int32_t x = 0; x < width_; ++x)
        if (row[x] != 255) return;
    } else {
      const int32_t whole = width_ / 8;
      for (int32_t i = 0; i < whole; ++i)
        if (row[i] != 255) return;
      for (int32_t x = whole * 8; x < width_; ++x)
        if (!QxGetRowBit(row, x)) return;
    }
  }
  Full = true;
}

// Fills columns AX1..AX2 inclusive of row Y, clipped to the mask, and returns the number of pixels
// written. In a 1-bit mask only Value 1 sets bits and any other value clears them. The box is not
// touched.
int32_t TQxMask::FillSpan(int32_t Value, int32_t AX1, int32_t Y, int32_t AX2) {
  // Rows outside the mask are not touched: a span off the top or bottom writes nothing.
  if (Y < 0 || Y >= height_ || bits_.empty()) return 0;
  AX1 = std::max(AX1, 0);
  AX2 = std::min(AX2, width_ - 1);
  if (AX2 < AX1) return 0;
  if (Full) Full = bitsPerPixel_ == 8 ? Value == 255 : Value == 1;
  uint8_t* row = Scanline(Y);
  if (bitsPerPixel_ == 8) {
    std::memset(row + AX1, uint8_t(Value), size_t(AX2 - AX1 + 1));
  } else if (bitsPerPixel_ == 1) {
    for (int32_t x = AX1; x <= AX2; ++x) QxSetRowBit(row, x, Value == 1);
  } else {
    return 0;
  }
  return AX2 - AX1 + 1;
}

// Even-odd scan-line fill. Each non-horizontal edge covers lines yhigh..ylow-1, and each pair of
// active edges bounds a span from the left x to the right x - 1. The box is widened first, with
// right and bottom exclusive (largest vertex coordinate minus 1), and restored if nothing was
// written. Full can only be lowered here, by FillSpan.
void TQxMask::FillPolygon(int32_t Value, const TPoint* Points, int32_t Count) {
  if (!Points || Count < 1) return;
  const int32_t ox1 = X1, oy1 = Y1, ox2 = X2, oy2 = Y2;
  if (Value != 0) {
    if (X1 == INT32_MAX) {
      // An empty box starts at the first vertex so that the exclusive edges do not keep 0.
      X2 = INT32_MIN;
      Y2 = INT32_MIN;
    }
    for (int32_t i = 0; i < Count; ++i) {
      X1 = std::min(X1, Points[i].X);
      Y1 = std::min(Y1, Points[i].Y);
      if (Points[i].X > X2) X2 = Points[i].X - 1;
      if (Points[i].Y > Y2) Y2 = Points[i].Y - 1;
    }
    X1 = std::clamp(X1, 0, std::max(width_ - 1, 0));
    X2 = std::clamp(X2, 0, std::max(width_ - 1, 0));
    Y1 = std::clamp(Y1, 0, std::max(height_ - 1, 0));
    Y2 = std::clamp(Y2, 0, std::max(height_ - 1, 0));
  }
  struct Edge {
    int64_t x, yhigh, ylow, dx, dy, err;
    // One scan line further down.
    void Step() {
      if (dx == 0) return;
      const int64_t q = dx / dy;
      err += 2 * dx - 2 * q * dy;
      x += q;
      if (err > dy || err < -dy) {
        if (dx > 0) {
          x += 1;
          err -= 2 * dy;
        } else {
          x -= 1;
          err += 2 * dy;
        }
      }
    }
    // K scan lines further down at once: the error stays within (-dy, dy] (dx > 0) or [-dy, dy) (dx < 0),
    // which fixes how many extra steps the K steps took.
    void Skip(int64_t K) {
      if (dx == 0 || K <= 0) return;
      const int64_t q = dx / dy;
      const __int128 total = __int128(err) + __int128(2) * (dx - q * dy) * K;
      const __int128 d2 = __int128(2) * dy;
      __int128 m;
      if (dx > 0) {
        const __int128 n = total - dy;  // extra steps: the least m with total - m*2dy <= dy
        m = n <= 0 ? 0 : (n + d2 - 1) / d2;
      } else {
        const __int128 n = -total - dy;
        m = n <= 0 ? 0 : (n + d2 - 1) / d2;
        m = -m;
      }
      // Same result as K calls of Step: dx = 3, dy = 2, err 0, K = 2 gives q = 1, total = 4, n =
      // 2, m = 1, so x advances 3 and err returns to 0.
      x = int64_t(__int128(x) + __int128(q) * K + m);
      err = int64_t(total - m * d2);
    }
  };
  std::vector<Edge> edges;
  edges.reserve(size_t(Count));
  int64_t ymin = Points[0].Y, ymax = Points[0].Y;
  for (int32_t i = 0; i < Count; ++i) {
    // Edge i joins vertex i to the next, and the last closes back to the first. Horizontal edges
    // are dropped, but their vertices still count for ymin and ymax. Each kept edge starts at its
    // upper end, with dy > 0 and err 0.
    TPoint a = Points[i], b = Points[(i + 1) % Count];
    ymin = std::min<int64_t>(ymin, a.Y);
    ymax = std::max<int64_t>(ymax, a.Y);
    if (a.Y == b.Y) continue;
    if (a.Y > b.Y) std::swap(a, b);
    edges.push_back({a.X, a.Y, b.Y, int64_t(b.X) - a.X, int64_t(b.Y) - a.Y, 0});
  }
  // Edges enter by their upper end, in vertex order within one scan line.
  std::stable_sort(edges.begin(), edges.end(), [](const Edge& A, const Edge& B) { return A.yhigh < B.yhigh; });
  std::vector<Edge> active;
  size_t next = 0;
  int64_t y = ymin;  // the scan line active edges stand at
  // Brings the active edges to line Row and drops those whose lower end is at or above Row. Single
  // steps one line; otherwise Skip jumps Row - y lines. Edges starting at Row are added afterwards
  // by enter, at their own top x.
  auto moveTo = [&](int64_t Row, bool Single) {
    std::vector<Edge> kept;
    for (Edge e : active) {
      if (e.ylow <= Row) continue;
      if (Single)
        e.Step();
      else
        e.Skip(Row - y);
      kept.push_back(e);
    }
    active = std::move(kept);
    y = Row;
  };
  // An entering edge goes before the first active edge that is not left of it (by x, then by slope), the
  // active list keeping the order edges had where they entered. The first such place never moves left as
  // the entering edge moves right, so the edges entering on one line are sorted and merged in one pass
  // (equal ones newest first, as inserting them one by one would place them), not searched for one by one:
  // a comb of many teeth enters all at once.
  auto before = [](const Edge& A, const Edge& B) {
    // Slopes are compared by cross-multiplying, which holds because both dy are positive; 128 bits
    // keep the products from overflowing.
    return A.x < B.x || (A.x == B.x && __int128(A.dx) * B.dy < __int128(B.dx) * A.dy);
  };
  std::vector<size_t> entering;
  std::vector<Edge> merged;
  auto enter = [&]() {
    entering.clear();
    for (; next < edges.size() && edges[next].yhigh == y; ++next) entering.push_back(next);
    if (entering.empty()) return;
    std::sort(entering.begin(), entering.end(), [&](size_t A, size_t B) {
      if (before(edges[A], edges[B])) return true;
      if (before(edges[B], edges[A])) return false;
      // Equal edges: the later vertex goes first.
      return A > B;
    });
    merged.clear();
    merged.reserve(active.size() + entering.size());
    size_t at = 0;
    for (size_t i : entering) {
      while (at < active.size() && before(active[at], edges[i])) merged.push_back(active[at++]);
      merged.push_back(edges[i]);
    }
    merged.insert(merged.end(), active.begin() + std::ptrdiff_t(at), active.end());
    active.swap(merged);
  };
  // Above the mask only the lines where edges enter matter: there the active order is settled.
  const int64_t top = std::max<int64_t>(ymin, 0), bottom = std::min<int64_t>(ymax, int64_t(height_) - 1);
  // Edges that start above the mask: the active list jumps straight to each starting line by Skip,
  // never line by line.
  while (next < edges.size() && edges[next].yhigh < top) {
    moveTo(edges[next].yhigh, false);
    enter();
  }
  int64_t written = 0;
  if (top <= bottom) {
    if (y < top) moveTo(top, false);
    // For each line, new edges are merged in, spans are filled between active edges 0-1, 2-3, ...,
    // and then every edge steps one line. No edge is active on line ymax, since all edges end
    // before it.
    for (;; moveTo(y + 1, true)) {
      enter();
      for (size_t k = 0; k + 1 < active.size(); k += 2) {
        const int64_t xa = active[k].x, xb = active[k + 1].x - 1;
        if (xb >= xa)
          written += FillSpan(Value, int32_t(std::clamp<int64_t>(xa, INT32_MIN, INT32_MAX)), int32_t(y),
                              int32_t(std::clamp<int64_t>(xb, INT32_MIN, INT32_MAX)));
      }
      if (y >= bottom) break;
    }
  }
  if (written == 0 && Value != 0) {
    // A polygon that sets no pixel leaves the selection as it was.
    X1 = ox1;
    Y1 = oy1;
    X2 = ox2;
    Y2 = oy2;
  }
}

// Runs between points whose X is PolygonSeparator are filled as separate polygons, each under its
// own even-odd rule, so overlapping polygons do not cancel. Empty runs are skipped, and Full is
// recomputed once at the end.
void TQxMask::FillPolygons(int32_t Value, const TPoint* Points, int32_t Count) {
  if (!Points || Count < 1) return;
  int32_t start = 0;
  for (int32_t i = 0; i <= Count; ++i) {
    if (i == Count || Points[i].X == PolygonSeparator) {
      if (i > start) FillPolygon(Value, Points + start, i - start);
      start = i + 1;
    }
  }
  UpdateFull();
}

// Moves the selected pixels by DX, DY, first rebuilding an empty box from the pixels. With Clip,
// the box is cut to what stays inside: X1 = 2, DX = -5 gives X1 = 5, which lands at 0. Without it,
// DX and DY shrink so the box fits, and the caller gets them back: X1 = 2, DX = -5 gives DX = -2.
// Pixels outside the box are cleared, not moved.
void TQxMask::Translate(int32_t& DX, int32_t& DY, bool Clip) {
  if (IsEmpty()) SyncBoundingBox();
  if (IsEmpty()) return;
  // In 64 bits: an offset far outside the mask must not wrap around.
  if (Clip) {
    if (int64_t(DX) + X1 < 0) X1 = int32_t(std::clamp<int64_t>(-int64_t(DX), INT32_MIN, INT32_MAX));
    if (int64_t(DY) + Y1 < 0) Y1 = int32_t(std::clamp<int64_t>(-int64_t(DY), INT32_MIN, INT32_MAX));
    if (int64_t(DX) + X2 >= width_) X2 = int32_t(std::clamp<int64_t>(int64_t(width_) - 1 - DX, INT32_MIN, INT32_MAX));
    if (int64_t(DY) + Y2 >= height_) Y2 = int32_t(std::clamp<int64_t>(int64_t(height_) - 1 - DY, INT32_MIN, INT32_MAX));
  } else {
    if (int64_t(DX) + X1 < 0) DX = -X1;
    if (int64_t(DX) + X2 >= width_) DX = width_ - 1 - X2;
    if (int64_t(DY) + Y1 < 0) DY = -Y1;
    if (int64_t(DY) + Y2 >= height_) DY = height_ - 1 - Y2;
  }
  if (DX == 0 && DY == 0) return;
  // A box clipped to nothing clears the whole mask.
  if (X2 < X1 || Y2 < Y1) {
    std::fill(bits_.begin(), bits_.end(), 0);
  } else {
    // The old bits are copied first, so the pixels are moved from the copy into a cleared mask and
    // the old and new areas may overlap.
    std::vector<uint8_t> copy(bits_.begin(), bits_.end());
    std::fill(bits_.begin(), bits_.end(), 0);
    for (int32_t y = Y1; y <= Y2; ++y) {
      const int64_t ty = int64_t(y) + DY;
      if (ty < 0 || ty >= height_ || y < 0 || y >= height_) continue;
      const uint8_t* s = copy.data() + int64_t(rowLength_) * (height_ - y - 1);
      uint8_t* d = Scanline(int32_t(ty));
      for (int32_t x = X1; x <= X2; ++x) {
        const int64_t tx = int64_t(x) + DX;
        if (tx < 0 || tx >= width_ || x < 0 || x >= width_) continue;
        if (bitsPerPixel_ == 8)
          d[tx] = s[x];
        else if (bitsPerPixel_ == 1)
          QxSetRowBit(d, int32_t(tx), QxGetRowBit(s, x));
      }
    }
  }
  // The box moves with the pixels and is clamped to the mask.
  X1 = int32_t(std::clamp<int64_t>(int64_t(X1) + DX, 0, std::max(width_ - 1, 0)));
  X2 = int32_t(std::clamp<int64_t>(int64_t(X2) + DX, 0, std::max(width_ - 1, 0)));
  Y1 = int32_t(std::clamp<int64_t>(int64_t(Y1) + DY, 0, std::max(height_ - 1, 0)));
  Y2 = int32_t(std::clamp<int64_t>(int64_t(Y2) + DY, 0, std::max(height_ - 1, 0)));
}

// Copies Source pixels under the selection into a distinct Dest of the same format. With
// DestRelative or SourceRelative, that bitmap's (0, 0) stands for the box corner (X1, Y1). A 1-bit
// mask copies whole pixels of byte-sized formats, or bits of qx1g. An 8-bit mask blends 24-bit and
// 8-bit pixels by m / 256 and copies qx1g bits. Other formats are not written.
void TQxMask::CopyBitmap(TQxBitmap* Dest, TQxBitmap* Source, bool DestRelative, bool SourceRelative,
                         bool ACopyAlpha) {
  if (!Dest || !Source || IsEmpty() || Dest == Source) return;
  const TQxPixelFormat f = Source->PixelFormat();
  if (f != Dest->PixelFormat()) return;
  // The box limited to the mask, and every addressed pixel kept inside both bitmaps.
  const int32_t bx1 = std::max(X1, 0), by1 = std::max(Y1, 0);
  const int32_t bx2 = std::min(X2, width_ - 1), by2 = std::min(Y2, height_ - 1);
  const int32_t sw = Source->Width(), sh = Source->Height(), dw = Dest->Width(), dh = Dest->Height();
  std::vector<uint8_t> srow(static_cast<size_t>(Source->RowLen()));
  for (int32_t y = by1; y <= by2; ++y) {
    const int32_t sy = SourceRelative ? y - Y1 : y, dy = DestRelative ? y - Y1 : y;
    if (sy < 0 || sy >= sh || dy < 0 || dy >= dh) continue;
    std::memcpy(srow.data(), Source->Scanline(sy), srow.size());
    uint8_t* d = Dest->Scanline(dy);
    for (int32_t x = bx1; x <= bx2; ++x) {
      const int32_t m = GetPixel(x, y);
      if (!m) continue;
      const int32_t sx = SourceRelative ? x - X1 : x, dx = DestRelative ? x - X1 : x;
      if (sx < 0 || sx >= sw || dx < 0 || dx >= dw) continue;
      const uint8_t* s = srow.data();
      if (bitsPerPixel_ == 1) {
        const int32_t bits = QxPixelFormatBits[static_cast<int>(f)];
        if (f == TQxPixelFormat::qx1g)
          QxSetRowBit(d, dx, QxGetRowBit(s, sx));
        else if (bits % 8 == 0)
          std::memcpy(d + int64_t(dx) * (bits / 8), s + int64_t(sx) * (bits / 8), size_t(bits / 8));
      } else {
        if (f == TQxPixelFormat::qx24RGB) {
          for (int c = 0; c < 3; ++c) {
            const int32_t dv = d[3 * int64_t(dx) + c], sv = s[3 * int64_t(sx) + c];
            // dv + ((sv - dv) * m >> 8) with an arithmetic shift: sv = 255, dv = 0, m = 255 gives
            // 254.
            d[3 * int64_t(dx) + c] = uint8_t(dv + Sar((sv - dv) * m, 8));
          }
        } else if (f == TQxPixelFormat::qx8g || f == TQxPixelFormat::qx8p) {
          d[dx] = uint8_t(d[dx] + Sar((s[sx] - d[dx]) * m, 8));
        } else if (f == TQxPixelFormat::qx1g) {
          QxSetRowBit(d, dx, QxGetRowBit(s, sx));
        }
      }
    }
  }
  if (ACopyAlpha) CopyAlpha(Dest, Source, DestRelative, SourceRelative);
}

// Writes Dest's alpha under the selection, taking Source's alpha, or 255 where Source has no alpha
// channel or the pixel lies outside it. An 8-bit mask caps the value at the mask level; a 1-bit
// mask copies it as is. Nothing happens when Dest yields no alpha channel.
void TQxMask::CopyAlpha(TQxBitmap* Dest, TQxBitmap* Source, bool DestRelative, bool SourceRelative) {
  if (!Dest || !Source || IsEmpty()) return;
  TQxBitmap* da = Dest->GetAlphaChannel();
  if (!da) return;
  TQxBitmap* sa = Source->HasAlphaChannel() ? Source->GetAlphaChannel() : nullptr;
  const int32_t bx1 = std::max(X1, 0), by1 = std::max(Y1, 0);
  const int32_t bx2 = std::min(X2, width_ - 1), by2 = std::min(Y2, height_ - 1);
  const int32_t sw = Source->Width(), sh = Source->Height(), dw = da->Width(), dh = da->Height();
  for (int32_t y = by1; y <= by2; ++y) {
    const int32_t sy = SourceRelative ? y - Y1 : y, dy = DestRelative ? y - Y1 : y;
    if (dy < 0 || dy >= dh) continue;
    std::vector<uint8_t> arow;
    if (sa && sy >= 0 && sy < sh) {
      const uint8_t* p = sa->Scanline(sy);
      // The alpha row is read as one byte per pixel.
      arow.assign(p, p + sa->Width());
    }
    uint8_t* d = da->Scanline(dy);
    for (int32_t x = bx1; x <= bx2; ++x) {
      const int32_t sx = SourceRelative ? x - X1 : x, dx = DestRelative ? x - X1 : x;
      if (dx < 0 || dx >= dw) continue;
      const int32_t m = GetPixel(x, y);
      // Unselected pixels of the box are outside the work: their alpha stays as it was.
      if (!m) continue;
      const int32_t src = (!arow.empty() && sx >= 0 && sx < sw) ? arow[size_t(sx)] : 255;
      d[dx] = bitsPerPixel_ == 1 ? uint8_t(src) : uint8_t(std::min(src, m));
    }
  }
  da->Opaque = false;
}

// ---------------------------------------------------------------- drawing

uint8_t* TQxMask::BufferRow(int32_t Y) {
  // Same bottom-up layout as the mask bits.
  return buffer_.data() + int64_t(bufferRowLength_) * (bufferHeight_ - Y - 1);
}

// Anything outside the buffer counts as unselected, so the buffer's edges read as selection
// borders.
bool TQxMask::BufferPixel(int32_t X, int32_t Y) {
  if (X < 0 || Y < 0 || X >= bufferWidth_ || Y >= bufferHeight_) return false;
  const uint8_t* row = BufferRow(Y);
  return bitsPerPixel_ == 8 ? row[X] != 0 : QxGetRowBit(row, X) != 0;
}

// Nearest-neighbour copy of the source rectangle into a WDst x HDst buffer. Buffer pixel dx reads
// column XSrc + (dx * xstep >> 14), where xstep is WSrc / WDst in 14-bit fixed point: WSrc 100
// over WDst 50 gives 32768, so dx = 3 reads XSrc + 6. Only rows and columns covering the box are
// visited. The buffer is reallocated only when its size changes.
void TQxMask::ScaleToBuffer(int32_t WDst, int32_t HDst, int32_t XSrc, int32_t YSrc, int32_t WSrc, int32_t HSrc) {
  if (WDst != bufferWidth_ || HDst != bufferHeight_) {
    bufferWidth_ = WDst;
    bufferHeight_ = HDst;
    // The max gives a row length even for a mask whose depth is 0 after FreeStorage.
    bufferRowLength_ = int32_t(((int64_t(WDst) * std::max(bitsPerPixel_, 1) + 31) / 32) * 4);
    buffer_.assign(size_t(int64_t(bufferRowLength_) * HDst), 0);
  } else {
    std::fill(buffer_.begin(), buffer_.end(), 0);
  }
  if (WSrc < 1 || HSrc < 1 || IsEmpty()) return;
  const int64_t xstep = Trunc(double(WSrc) / WDst * 16384), ystep = Trunc(double(HSrc) / HDst * 16384);
  const int32_t r0 = int32_t(std::max<int64_t>(Trunc(double(Y1 - YSrc) * HDst / HSrc), 0));
  const int32_t r1 = int32_t(std::min<int64_t>(Trunc(double(Y2 - YSrc + 1) * HDst / HSrc), HDst - 1));
  const int32_t c0 = int32_t(std::max<int64_t>(Trunc(double(X1 - XSrc) * WDst / WSrc), 0));
  const int32_t c1 = int32_t(std::min<int64_t>(Trunc(double(X2 - XSrc + 1) * WDst / WSrc), WDst - 1));
  for (int32_t dy = r0; dy <= r1; ++dy) {
    const int64_t sy = std::min<int64_t>(height_ - 1, YSrc + ((dy * ystep) >> 14));
    if (sy < 0) continue;
    uint8_t* row = BufferRow(dy);
    for (int32_t dx = c0; dx <= c1; ++dx) {
      const int64_t sx = XSrc + ((dx * xstep) >> 14);
      if (sx < 0 || sx >= width_) continue;
      if (!GetPixel(int32_t(sx), int32_t(sy))) continue;
      if (bitsPerPixel_ == 8)
        row[dx] = 255;
      else
        QxSetRowBit(row, dx, 1);
    }
  }
}

// 1-bit masks only. The source rectangle is drawn into a 1-bit bitmap, selected pixels white, and
// stretched onto the canvas in XOR mode. Selected pixels are inverted, and drawing the same again
// restores them. The canvas's copy mode is put back afterwards.
void TQxMask::DrawXor(TCanvas* Canvas, int32_t XDst, int32_t YDst, int32_t WDst, int32_t HDst, int32_t XSrc,
                      int32_t YSrc, int32_t WSrc, int32_t HSrc) {
  if (!Canvas || bitsPerPixel_ != 1 || IsEmpty() || WSrc < 1 || HSrc < 1) return;
  TBitmap bmp;
  bmp.SetPixelFormat(TPixelFormat::pf1bit);
  bmp.SetSize(WSrc, HSrc);
  bmp.SetColorTable({TRGBQuad{0, 0, 0, 0}, TRGBQuad{255, 255, 255, 0}});
  for (int32_t y = 0; y < HSrc; ++y) {
    uint8_t* d = static_cast<uint8_t*>(bmp.ScanLine(y));
    std::memset(d, 0, size_t(bmp.RowBytes()));
    for (int32_t x = 0; x < WSrc; ++x)
      if (GetPixel(XSrc + x, YSrc + y)) QxSetRowBit(d, x, 1);
  }
  const TCopyMode old = Canvas->CopyMode();
  Canvas->SetCopyMode(cmSrcInvert);
  Canvas->CopyRect(TRect{XDst, YDst, XDst + WDst, YDst + HDst}, bmp.Canvas(), TRect{0, 0, WSrc, HSrc});
  Canvas->SetCopyMode(old);
}

// Draws the selection outline, scaled into the destination rectangle, as marching ants; Rect, when
// given, receives the scanned area inset by one pixel.
void TQxMask::DrawSelectionBorder(TCanvas* Canvas, int32_t XDst, int32_t YDst, int32_t WDst, int32_t HDst,
                                  int32_t XSrc, int32_t YSrc, int32_t WSrc, int32_t HSrc, int32_t Phase, TColor ColorA,
                                  TColor ColorB, TRect* Rect) {
  if (!Canvas || WDst < 1 || HDst < 1 || IsEmpty() || WSrc < 1 || HSrc < 1) return;
  const TColor ca = ColorToRGB(ColorA), cb = ColorToRGB(ColorB);
  ScaleToBuffer(WDst, HDst, XSrc, YSrc, WSrc, HSrc);
  // Steps of at least 1 keep the divisions below from dividing by zero. r0..r1 and c0..c1 are the
  // box in buffer coordinates, with one extra line at the far ends.
  const int64_t xstep = std::max<int64_t>(Trunc(double(WSrc) / WDst * 16384), 1);
  const int64_t ystep = std::max<int64_t>(Trunc(double(HSrc) / HDst * 16384), 1);
  const int32_t r0 = int32_t(std::max<int64_t>((int64_t(Y1 - YSrc) << 14) / ystep, 0));
  const int32_t r1 = int32_t(std::min<int64_t>((int64_t(Y2 - YSrc + 1) << 14) / ystep + 1, HDst - 1));
  const int32_t c0 = int32_t(std::max<int64_t>((int64_t(X1 - XSrc) << 14) / xstep, 0));
  const int32_t c1 = int32_t(std::min<int64_t>((int64_t(X2 - XSrc + 1) << 14) / xstep + 1, WDst - 1));
  if (Rect) *Rect = TRect{XDst + c0 + 1, YDst + r0 + 1, XDst + c1 - 1, YDst + r1 - 1};
  Canvas->Pen()->SetStyle(TPenStyle::psSolid);
  Canvas->Pen()->SetMode(TPenMode::pmCopy);
  for (int32_t row = r0; row <= r1; ++row) {
    for (int32_t col = c0; col <= c1; ++col) {
      if (!BufferPixel(col, row)) continue;
      const int64_t scol = XSrc + ((col * xstep) >> 14), srow = YSrc + ((row * ystep) >> 14);
      bool border;
      // On the range's first or last column or row, a pixel is border only where it samples the
      // box's edge, or on the far side where the view spans the mask's whole width or height. A
      // corner is judged by its column alone. Inner pixels are border when any of their eight
      // neighbours is unselected.
      if (col == c0)
        border = scol <= X1;
      else if (col == c1)
        border = scol >= X2 || WSrc == width_;
      else if (row == r0)
        border = srow <= Y1;
      else if (row == r1)
        border = srow >= Y2 || HSrc == height_;
      else {
        border = false;
        for (int32_t yy = std::max(row - 1, 0); yy <= std::min(row + 1, HDst - 1) && !border; ++yy)
          for (int32_t xx = col - 1; xx <= col + 1; ++xx)
            if (!BufferPixel(xx, yy)) {
              border = true;
              break;
            }
      }
      if (!border) continue;
      const int32_t X = XDst + col, Y = YDst + row;
      // Along each diagonal, four pixels of ColorB alternate with four of ColorA. The double
      // modulo keeps negative sums in 0..7, and a change of Phase shifts the stripes.
      Canvas->SetPixels(X, Y, (((X + Y + Phase) % 8 + 8) % 8) < 4 ? cb : ca);
    }
  }
}

// Shades the unselected pixels of a 24-bit bitmap within the scaled view: Opacity -1 paints every
// other pixel gray 97, and any other Opacity blends Color in by Opacity / 255. A negative
// destination origin moves to 0 and advances the source origin in proportion: YDst = -10 with HSrc
// / HDst = 0.5 adds 5 to YSrc. Areas beyond the mask or the bitmap are skipped.
void TQxMask::ShadeUnselected(TBitmap* Bitmap, int32_t XDst, int32_t YDst, int32_t WDst, int32_t HDst, int32_t XSrc,
                              int32_t YSrc, int32_t WSrc, int32_t HSrc, int32_t Opacity, TColor Color) {
  if (!Bitmap || WDst < 1 || HDst < 1 || IsEmpty() || WSrc < 1 || HSrc < 1) return;
  if (Bitmap->PixelFormat() != TPixelFormat::pf24bit) return;
  if (YDst < 0) {
    YSrc += int32_t(Round(double(-YDst) * HSrc / HDst));
    YDst = 0;
  }
  if (XDst < 0) {
    XSrc += int32_t(Round(double(-XDst) * WSrc / WDst));
    XDst = 0;
  }
  ScaleToBuffer(WDst, HDst, XSrc, YSrc, WSrc, HSrc);
  const int64_t xstep = std::max<int64_t>(Trunc(double(WSrc) / WDst * 16384), 1);
  const int64_t ystep = std::max<int64_t>(Trunc(double(HSrc) / HDst * 16384), 1);
  const int32_t r0 = int32_t(std::max<int64_t>(-int64_t(YSrc) * 16384 / ystep, 0));
  const int32_t r1 = int32_t(std::min<int64_t>({(int64_t(height_ - YSrc) << 14) / ystep + 1, HDst - 1,
                                                int64_t(Bitmap->Height()) - 1 - YDst}));
  const int32_t c0 = int32_t(std::max<int64_t>(-int64_t(XSrc) * 16384 / xstep, 0));
  const int32_t c1 = int32_t(std::min<int64_t>({(int64_t(width_ - XSrc) << 14) / xstep + 1, WDst - 1,
                                                int64_t(Bitmap->Width()) - 1 - XDst}));
  const TColor c = ColorToRGB(Color);
  // TColor holds red in its low byte, while the bitmap stores blue first.
  const int32_t cr = c & 255, cg = (c >> 8) & 255, cbl = (c >> 16) & 255;
  const double w = Opacity / 255.0;
  for (int32_t row = r0; row <= r1; ++row) {
    uint8_t* d = static_cast<uint8_t*>(Bitmap->ScanLine(YDst + row));
    for (int32_t col = c0; col <= c1; ++col) {
      if (BufferPixel(col, row)) continue;
      uint8_t* p = d + 3 * int64_t(XDst + col);
      if (Opacity == -1) {
        if (((col + row) & 1) == 0) std::memset(p, 97, 3);
      } else {
        p[0] = uint8_t(Trunc(w * cbl + (1 - w) * p[0]));
        p[1] = uint8_t(Trunc(w * cg + (1 - w) * p[1]));
        p[2] = uint8_t(Trunc(w * cr + (1 - w) * p[2]));
      }
    }
  }
  Bitmap->Modified();
}

// qx1g and qx8g pictures become masks of the same depth, copied row by row, with Full taken from
// Opaque. qx24RGB becomes an 8-bit mask of QxRGBToGray shifted right by two. Any other format
// leaves Mask as it was.
void QxMaskFromBitmap(TQxBitmap* Bitmap, TQxMask* Mask) {
  if (!Bitmap || !Mask) return;
  const TQxPixelFormat f = Bitmap->PixelFormat();
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  if (f == TQxPixelFormat::qx1g || f == TQxPixelFormat::qx8g) {
    Mask->Allocate(w, h, f == TQxPixelFormat::qx1g ? 1 : 8);
    // Only the shorter of the two row lengths is copied.
    const size_t len = size_t(std::min(Mask->RowLength(), Bitmap->RowLen()));
    for (int32_t y = 0; y < h; ++y) std::memcpy(Mask->Scanline(y), Bitmap->Scanline(y), len);
    Mask->Full = Bitmap->Opaque;
  } else if (f == TQxPixelFormat::qx24RGB) {
    Mask->Allocate(w, h, 8);
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* s = Bitmap->Scanline(y);
      uint8_t* d = Mask->Scanline(y);
      for (int32_t x = 0; x < w; ++x, s += 3) d[x] = uint8_t(QxRGBToGray(TQxRGB{s[0], s[1], s[2]}) >> 2);
    }
  }
}
