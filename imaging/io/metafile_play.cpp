// Playback of WMF and EMF records. Geometry is mapped to device pixels here (window and viewport,
// map modes, world transform, and the fit of the picture's frame into the destination); the canvas
// then fills and strokes in device pixels with the platform's rules. Every record is checked against
// its own size and the file before any of its fields is read.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <unordered_set>

#include "imaging/io/metafile.h"
#include "platform/base/codepage.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/region.h"
#include "platform/graphics/shapes.h"

namespace {

// Assembles the value byte by byte in little-endian order, so it reads at any alignment and gives
// the same result on any host byte order.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Reinterprets the 16 bits as two's complement: the bytes FF FF give -1, and 00 80 gives -32768.
int16_t S16(const uint8_t* p) { return static_cast<int16_t>(U16(p)); }
// Little-endian like U16, with each byte widened to 32 bits before it is shifted, so the top byte
// cannot overflow a signed int.
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
int32_t S32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }
// Copies the bit pattern into a float instead of casting a pointer. NaN and infinity become 0, so
// a transform or angle read from a record never carries a non-finite factor into device
// coordinates.
float F32(const uint8_t* p) {
  uint32_t u = U32(p);
  float f;
  std::memcpy(&f, &u, 4);
  return std::isfinite(f) ? f : 0.0f;
}

// A point in doubles: logical units before Poly or Full maps it, device pixels after.
struct TPt {
  double X = 0, Y = 0;
};

// A count from a measure that may be huge or not a number.
int ClampCount(double V, int Lo, int Hi) {
  // Written as !(V >= Lo) so that NaN also falls to Lo. Otherwise the value is truncated toward
  // zero: with Lo 2 and Hi 64, NaN gives 2, 1e300 gives 64 and 7.9 gives 7.
  if (!(V >= Lo)) return Lo;
  return V >= Hi ? Hi : static_cast<int>(V);
}
// Points are in device pixels once Poly has mapped them. Closed makes Stroke join the last point
// back to the first; Fill treats every figure as closed, whatever this flag says.
struct TFigure {
  std::vector<TPt> P;
  bool Closed = false;
};

// Device positions are rounded to pixels within +-2^24 and held there. A figure is cut to this box first:
// an edge to a point beyond it keeps its line, where the point merely held would bend the edge to wherever
// holding put it, across the picture.
constexpr double kHeldReach = 16777215;

// Replaces each non-finite coordinate with 0, so the clipping arithmetic below never works with
// NaN.
TPt FinitePt(TPt P) { return {std::isfinite(P.X) ? P.X : 0, std::isfinite(P.Y) ? P.Y : 0}; }
// The bound is inclusive: a point exactly at +-kHeldReach counts as within.
bool WithinReach(TPt P) { return std::fabs(P.X) <= kHeldReach && std::fabs(P.Y) <= kHeldReach; }

// The stretches of the polyline P within the box, its segments cut where they cross it; Cut tells that a
// part was left out. Each cut end is worked out from the end kept.
std::vector<std::vector<TPt>> RunsWithinReach(const std::vector<TPt>& In, bool& Cut) {
  // Walks the polyline segment by segment. A segment with both ends inside extends the current
  // run. Any other segment is clipped with ClipSegmentToBox, which returns the visible part as the
  // shares t0..t1 of the segment.
  std::vector<std::vector<TPt>> out;
  std::vector<TPt> cur;
  Cut = false;
  // Keeps only runs of two or more points, because a lone point has no segment to stroke.
  auto flush = [&]() {
    if (cur.size() > 1) out.push_back(std::move(cur));
    cur.clear();
  };
  for (size_t i = 0; i < In.size(); ++i) {
    const TPt b = FinitePt(In[i]);
    // The first point has no segment yet: it opens the run only when it lies inside; otherwise
    // only the loss is recorded in Cut.
    if (i == 0) {
      if (WithinReach(b)) cur.push_back(b);
      else Cut = true;
      continue;
    }
    const TPt a = FinitePt(In[i - 1]);
    // After a flush, cur is empty, so the segment's start a is pushed again to open a new run
    // before b is added.
    if (WithinReach(a) && WithinReach(b)) {
      if (cur.empty()) cur.push_back(a);
      cur.push_back(b);
      continue;
    }
    Cut = true;
    const double dx = b.X - a.X, dy = b.Y - a.Y;
    double t0, t1;
    // The segment lies wholly outside the box, so whatever run is open ends here.
    if (!qvgfx::ClipSegmentToBox(a.X, a.Y, dx, dy, -kHeldReach, -kHeldReach, kHeldReach, kHeldReach, t0, t1)) {
      flush();
      continue;
    }
    // t0 > 0 means the segment enters the box partway along. The open run ends and a new one
    // starts at the entry point. For example, a = (-2e7, 0) and b = (0, 0) give dx = 2e7 and t0 ≈
    // 0.161, so the entry point is 0 - 2e7 * 0.839 ≈ -16777215.
    if (t0 > 0 || cur.empty()) {
      flush();
      cur.push_back(t0 > 0 ? TPt{b.X - dx * (1 - t0), b.Y - dy * (1 - t0)} : a);
    }
    // t1 < 1 means the segment leaves the box before b. The exit point, taken from a, closes the
    // run, and a later segment that comes back in starts a new one.
    cur.push_back(t1 < 1 ? TPt{a.X + dx * t1, a.Y + dy * t1} : b);
    if (t1 < 1) flush();
  }
  flush();
  return out;
}

// The closed figure P cut to the box edge by edge (Sutherland-Hodgman): a part beyond an edge becomes a
// stretch along it, which leaves the winding of every point inside the box as it was, so a fill there is
// the figure's own in either fill mode.
std::vector<TPt> PolygonWithinReach(const std::vector<TPt>& In) {
  // Copies the points with non-finite coordinates set to 0. When every point already lies within
  // reach, the copy is returned unchanged and the four clipping passes are skipped.
  std::vector<TPt> p;
  p.reserve(In.size());
  bool within = true;
  for (const TPt& q : In) {
    p.push_back(FinitePt(q));
    within = within && WithinReach(p.back());
  }
  if (within) return p;
  // Makes one pass per side of the box. d gives a point's signed distance to the inside of that
  // side, >= 0 meaning inside. The loop stops early when a pass leaves no points, since the figure
  // then lies wholly beyond that side.
  for (int e = 0; e < 4 && !p.empty(); ++e) {
    auto d = [e](TPt q) {
      switch (e) {
        case 0: return q.X + kHeldReach;
        case 1: return kHeldReach - q.X;
        case 2: return q.Y + kHeldReach;
        default: return kHeldReach - q.Y;
      }
    };
    std::vector<TPt> out;
    for (size_t i = 0; i < p.size(); ++i) {
      const TPt a = p[i], b = p[(i + 1) % p.size()];
      const double da = d(a), db = d(b);
      // Each edge a->b keeps a when a is inside. When a and b lie on different sides, the crossing
      // point is added as well, so an edge that runs outside is replaced by a stretch along the
      // box side.
      if (da >= 0) out.push_back(a);
      if ((da >= 0) == (db >= 0)) continue;
      // From the end inside the edge, and exactly on it.
      TPt c = da >= 0 ? TPt{a.X + (b.X - a.X) * (da / (da - db)), a.Y + (b.Y - a.Y) * (da / (da - db))}
                      : TPt{b.X + (a.X - b.X) * (db / (db - da)), b.Y + (a.Y - b.Y) * (db / (db - da))};
      if (e == 0) c.X = -kHeldReach;
      else if (e == 1) c.X = kHeldReach;
      else if (e == 2) c.Y = -kHeldReach;
      else c.Y = kHeldReach;
      out.push_back(c);
    }
    p = std::move(out);
  }
  return p;
}

// x' = x M11 + y M21 + Dx, y' = x M12 + y M22 + Dy
struct TXform {
  // Row-vector affine transform; the default is the identity.
  double M11 = 1, M12 = 0, M21 = 0, M22 = 1, Dx = 0, Dy = 0;
  TPt Apply(TPt p) const { return {p.X * M11 + p.Y * M21 + Dx, p.X * M12 + p.Y * M22 + Dy}; }
  // this, then B
  TXform Then(const TXform& B) const {
    // Composes so that Then(B).Apply(p) equals B.Apply(Apply(p)). For example, a scale by 2
    // followed by a translation by (5, 0) gives M11 = 2 and Dx = 5, so x = 1 maps to 7.
    return {M11 * B.M11 + M12 * B.M21, M11 * B.M12 + M12 * B.M22, M21 * B.M11 + M22 * B.M21,
            M21 * B.M12 + M22 * B.M22, Dx * B.M11 + Dy * B.M21 + B.Dx, Dx * B.M12 + Dy * B.M22 + B.Dy};
  }
};

// GDI objects as the records describe them (sizes in logical units).
struct TObj {
  // None marks an empty slot: StoreWmf fills the first such slot, a deletion puts it back to None,
  // and Select ignores such an object.
  enum TKind : uint8_t { None, Pen, Brush, Font, Other } Kind = None;
  // Kept as the record gave it, bits above the low nibble included, so PS_GEOMETRIC and the
  // end-cap bits stay readable.
  uint32_t Style = 0;  // pen or brush style
  // In logical units: SetupPen converts it to pixels with Scale when a stroke is made.
  double Width = 0;    // pen
  COLORREF Color = 0;
  uint32_t Hatch = 0;  // brush
  int32_t Height = 0, Escapement = 0, Weight = 400;  // font
  bool Italic = false, Underline = false, StrikeOut = false;
  std::string Face;
  // Filled only for PS_USERSTYLE pens, at most 64 entries, alternating dash and gap lengths
  // starting with a dash.
  std::vector<double> Dashes;  // a pen's own dash and gap lengths
};

constexpr uint32_t PS_NULL = 5, PS_USERSTYLE = 7, PS_STYLE_MASK = 0xF, PS_GEOMETRIC = 0x10000,
                   PS_ENDCAP_MASK = 0xF00, PS_ENDCAP_FLAT = 0x200;
constexpr uint32_t BS_SOLID = 0, BS_NULL = 1, BS_HATCHED = 2;
constexpr int MM_TEXT = 1, MM_LOMETRIC = 2, MM_HIMETRIC = 3, MM_LOENGLISH = 4, MM_HIENGLISH = 5, MM_TWIPS = 6,
              MM_ISOTROPIC = 7, MM_ANISOTROPIC = 8;

// Builds the object for a stock index, as a record names it with its high bit set and as TDC uses
// for its defaults. Index 5 is the null brush and 8 the null pen. The font indexes give height -12
// and no face, so Text falls back to Arial. An index not listed gives Kind None, which Select
// ignores.
TObj StockObject(uint32_t I) {
  TObj o;
  switch (I) {
    case 0: o.Kind = TObj::Brush; o.Color = RGB(255, 255, 255); break;
    case 1: o.Kind = TObj::Brush; o.Color = RGB(192, 192, 192); break;
    case 2: o.Kind = TObj::Brush; o.Color = RGB(128, 128, 128); break;
    case 3: o.Kind = TObj::Brush; o.Color = RGB(64, 64, 64); break;
    case 4: o.Kind = TObj::Brush; o.Color = 0; break;
    case 5: o.Kind = TObj::Brush; o.Style = BS_NULL; break;
    case 6: o.Kind = TObj::Pen; o.Color = RGB(255, 255, 255); break;
    case 7: o.Kind = TObj::Pen; o.Color = 0; break;
    case 8: o.Kind = TObj::Pen; o.Style = PS_NULL; break;
    case 10: case 11: case 12: case 13: case 14: case 16: case 17:
      o.Kind = TObj::Font;
      o.Height = -12;
      break;
    case 18: o.Kind = TObj::Brush; o.Color = RGB(255, 255, 255); break;
    case 19: o.Kind = TObj::Pen; o.Color = 0; break;
    default: break;
  }
  return o;
}

// The drawing state that Save copies and Restore brings back whole. It starts as a black pen (7),
// a white brush (0), the font of index 13, alternate fill, opaque background and copy-pen mixing.
struct TDC {
  int MapMode = MM_TEXT;
  TPt WOrg{0, 0}, WExt{1, 1}, VOrg{0, 0}, VExt{1, 1};
  TXform World;
  TObj Pen = StockObject(7), Brush = StockObject(0), Font = StockObject(13);
  int PolyFill = ALTERNATE, BkMode = OPAQUE, Rop2 = R2_COPYPEN;
  COLORREF BkColor = RGB(255, 255, 255), TextColor = 0;
  uint32_t TextAlign = 0;
  TPt Cur;
  bool Clockwise = false;
  // Shared between saved states: a deep save stack costs no copies of a large clip.
  std::shared_ptr<const TRegion> Clip;
};

// A decoded device-independent bitmap: rows top-down, 0xAARRGGBB.
struct TDib {
  int32_t W = 0, H = 0;
  std::vector<uint32_t> Px;
  bool HasAlpha = false;
};

// Caps a decoded bitmap at 64 Mi pixels, which is 256 MiB of 32-bit pixels, before anything is
// allocated.
constexpr int64_t MaxDibPixels = int64_t(64) << 20;

// Decodes a packed DIB (header, colour table, bits). False for what is damaged or not supported.
bool DecodeDib(const uint8_t* Bmi, uint64_t BmiLen, const uint8_t* Bits, uint64_t BitsLen, TDib& Out) {
  // Twelve bytes hold the smallest header, the core one; anything shorter has no width or height
  // to read.
  if (!Bmi || BmiLen < 12) return false;
  const uint32_t hs = U32(Bmi);
  int32_t w, h;
  uint32_t bpp, comp = 0, used = 0;
  bool core = false;
  // A 12-byte header is the core form: 16-bit width and height, no compression and no colour
  // count. The header size read here selects the layout of everything that follows.
  if (hs == 12) {
    core = true;
    w = U16(Bmi + 4);
    h = S16(Bmi + 6);
    bpp = U16(Bmi + 10);
  } else {
    // Larger headers must be at least 40 bytes and fit inside the header block, because fields up
    // to offset 36 and the masks beyond it are read from it.
    if (hs < 40 || hs > BmiLen) return false;
    w = S32(Bmi + 4);
    h = S32(Bmi + 8);
    bpp = U16(Bmi + 14);
    comp = U32(Bmi + 16);
    used = U32(Bmi + 32);
  }
  // Rejects an empty or negative width, a zero height, and INT32_MIN, whose std::abs would
  // overflow.
  if (w <= 0 || h == 0 || h == INT32_MIN) return false;
  const bool topDown = h < 0;
  h = std::abs(h);
  // The product is taken in 64 bits, so a width and height near 2^31 cannot wrap around before the
  // limit check.
  if (static_cast<int64_t>(w) * h > MaxDibPixels) return false;
  if (comp != 0 && comp != 3) return false;  // run-length and embedded JPEG/PNG pictures are not drawn
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  // Colour table (or the three masks of BI_BITFIELDS).
  std::vector<uint32_t> pal;
  // Default masks for uncompressed pixels: 5-5-5 for 16-bit and 8-8-8 for 32-bit; BI_BITFIELDS
  // replaces them below.
  uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
  if (bpp == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  uint64_t off = hs;
  if (bpp <= 8) {
    // Uses the header's colour count or 2^bpp entries, whichever is smaller; a count of 0 means
    // the full 2^bpp. Core entries are 3 bytes, others 4. A table cut short by the header block is
    // read as far as it goes, and the resize below pads it with opaque black. For example, 8 bpp
    // with room for only 100 entries leaves entries 100..255 black, so any index byte still finds
    // a colour.
    uint64_t n = used ? std::min<uint64_t>(used, 1u << bpp) : (1u << bpp);
    const uint64_t es = core ? 3 : 4;
    if (off + n * es > BmiLen) n = (BmiLen - off) / es;
    for (uint64_t i = 0; i < n; ++i) {
      const uint8_t* e = Bmi + off + i * es;
      pal.push_back(0xFF000000u | (e[2] << 16) | (e[1] << 8) | e[0]);
    }
    pal.resize(1u << bpp, 0xFF000000u);
  } else if (comp == 3) {
    // With a 40-byte header the three masks follow it directly and must fit in the block. Headers
    // of 52 bytes or more carry the masks inside themselves. Sizes in between keep the defaults.
    if (hs == 40) {
      if (off + 12 > BmiLen) return false;
      for (int i = 0; i < 3; ++i) masks[i] = U32(Bmi + off + 4 * i);
    } else if (hs >= 52) {
      for (int i = 0; i < 3; ++i) masks[i] = U32(Bmi + 40 + 4 * i);
    }
  }
  // Row stride rounded up to whole 32-bit words. For example, 3 pixels at 24 bpp are 72 bits,
  // which is 3 words or 12 bytes.
  const uint64_t row = ((static_cast<uint64_t>(w) * bpp + 31) / 32) * 4;
  // Checking row * h against the bits' length is what keeps every row read below within Bits.
  // Neither factor can overflow 64 bits after the pixel cap above.
  if (!Bits || row * h > BitsLen) return false;
  // Extracts the channel under mask m and scales it to 0..255. For a 5-bit mask, 0x1F gives 255
  // and 0x10 gives 16 * 255 / 31 = 131. A zero mask gives 0.
  auto field = [](uint32_t v, uint32_t m) -> uint32_t {
    if (!m) return 0;
    int sh = std::countr_zero(m);
    uint32_t x = (v & m) >> sh, top = m >> sh;
    return top ? x * 255 / top : 0;
  };
  Out.W = w;
  Out.H = h;
  Out.Px.assign(static_cast<size_t>(w) * h, 0);
  Out.HasAlpha = false;
  bool anyAlpha = false;
  for (int32_t y = 0; y < h; ++y) {
    // Bottom-up sources are read from their last stored row first, so Out is always top-down.
    const uint8_t* r = Bits + row * (topDown ? y : h - 1 - y);
    uint32_t* o = Out.Px.data() + static_cast<size_t>(y) * w;
    for (int32_t x = 0; x < w; ++x) {
      uint32_t c = 0xFF000000u;
      switch (bpp) {
        // One-bit pixels are packed most significant bit first: x = 0 is bit 7 of byte 0.
        case 1: c = pal[(r[x >> 3] >> (7 - (x & 7))) & 1]; break;
        case 4: c = pal[(r[x >> 1] >> ((x & 1) ? 0 : 4)) & 15]; break;
        case 8: c = pal[r[x]]; break;
        case 16: {
          uint32_t v = U16(r + 2 * x);
          c = 0xFF000000u | (field(v, masks[0]) << 16) | (field(v, masks[1]) << 8) | field(v, masks[2]);
          break;
        }
        // Stored in blue, green, red byte order.
        case 24: c = 0xFF000000u | (r[3 * x + 2] << 16) | (r[3 * x + 1] << 8) | r[3 * x]; break;
        case 32: {
          uint32_t v = U32(r + 4 * x);
          // The top byte is kept as alpha whatever the masks say. The pass after the loop decides
          // whether the image has any alpha at all.
          c = (field(v, masks[0]) << 16) | (field(v, masks[1]) << 8) | field(v, masks[2]) | (v & 0xFF000000u);
          if (v & 0xFF000000u) anyAlpha = true;
          break;
        }
      }
      o[x] = c;
    }
  }
  if (bpp == 32) {
    // 32-bit rows with no alpha at all are opaque.
    Out.HasAlpha = anyAlpha;
    if (!anyAlpha)
      for (uint32_t& c : Out.Px) c |= 0xFF000000u;
  }
  return true;
}

// Bytes of a packed DIB's header and colour table, for records that store the bits right behind them.
uint64_t DibHeaderBytes(const uint8_t* Bmi, uint64_t Len) {
  // Finds where the bits start in records that store them right behind the header, computed the
  // way DecodeDib reads the header. Core headers take 3 bytes per entry at up to 8 bpp. Others
  // take 4 per entry, and at more than 8 bpp they still count the header's colour count. A 40-byte
  // BI_BITFIELDS header adds its three masks. Entries are capped at 65536, so the sum stays
  // bounded. For example, a 40-byte header at 8 bpp with count 0 gives 40 + 1024 = 1064. A result
  // of 0 means the header is unusable.
  if (Len < 12) return 0;
  const uint32_t hs = U32(Bmi);
  if (hs == 12) {
    const uint32_t bpp = U16(Bmi + 10);
    return 12 + (bpp <= 8 ? 3u * (1u << bpp) : 0);
  }
  if (hs < 40 || Len < 40) return 0;
  const uint32_t bpp = U16(Bmi + 14), comp = U32(Bmi + 16), used = U32(Bmi + 32);
  uint64_t n = bpp <= 8 ? (used ? std::min<uint64_t>(used, 1u << bpp) : (1u << bpp)) : used;
  if (comp == 3 && hs == 40) n += 3;
  return hs + 4 * std::min<uint64_t>(n, 1u << 16);
}

// Plays one metafile onto one canvas. It keeps references to the caller's data and parsed header,
// so it must not outlive them. Records update S and the object table; shape records map their
// points to device pixels and fill or stroke at once, or collect them into Path between path
// records.
class TPlayer {
 public:
  // Win is the bitmap grown by 2 pixels on each side; fills, regions and dash cutting all stay
  // inside it. The dash area budget grows to 16 times the bitmap's area. For EMF, PX and PY scale
  // the header's frame onto Dest, with 1 for an empty frame, and the object table is sized from
  // the 16-bit count at byte 56. For WMF, the window starts as the header's box, with a zero
  // extent made 1 so the page mapping never divides by zero.
  TPlayer(TCanvas& C, const std::vector<uint8_t>& Data, const TQxMetafile::THeader& H, bool Emf, const TRect& Dest)
      : C(C), D(Data), H(H), Emf(Emf), Dest(Dest) {
    TBitmap* b = C.Bitmap();
    const int32_t bw = b ? b->Width() : 0, bh = b ? b->Height() : 0;
    Win = TRect(-2, -2, bw + 2, bh + 2);
    FDashArea = std::max<int64_t>(FDashArea, 16 * int64_t(bw) * bh);
    if (Emf) {
      const double fw = H.FrameRight - H.FrameLeft, fh = H.FrameBottom - H.FrameTop;
      PX = fw != 0 ? Dest.Width() / fw : 1;
      PY = fh != 0 ? Dest.Height() / fh : 1;
      if (D.size() >= 60) Objects.resize(U16(D.data() + 56));
    } else {
      S.MapMode = MM_ANISOTROPIC;
      S.WOrg = {double(H.BoxLeft), double(H.BoxTop)};
      S.WExt = {double(H.BoxRight - H.BoxLeft), double(H.BoxBottom - H.BoxTop)};
      if (S.WExt.X == 0) S.WExt.X = 1;
      if (S.WExt.Y == 0) S.WExt.Y = 1;
      Objects.resize(H.Objects);
    }
  }

  // Saves the canvas state first and restores it afterwards, so the clip, pen, raster op and text
  // settings the records set do not outlast the playback, even when a malformed record stops it
  // early with false.
  bool Run() {
    SaveDC(&C);
    const bool ok = Emf ? RunEmf() : RunWmf();
    RestoreDC(&C, -1);
    return ok;
  }

 private:
  TCanvas& C;
  const std::vector<uint8_t>& D;
  const TQxMetafile::THeader& H;
  bool Emf;
  TRect Dest, Win;
  // Device pixels per unit of the EMF frame, as worked out in the constructor.
  double PX = 1, PY = 1;
  // S is the live drawing state. Saved is the stack behind the save and restore records, each
  // entry a full copy of S.
  TDC S;
  std::vector<TDC> Saved;
  std::vector<TObj> Objects;
  bool InPath = false;
  // Figures in device pixels, collected while InPath is set and handed out by TakePath.
  std::vector<TFigure> Path;
  // Dashes one playback may cut, and the pixels of the bitmap their pens may cover (each dash is stroked
  // on its own, so a pen wider than the bitmap costs the whole bitmap per dash); past either, figures are
  // stroked solid.
  size_t FDashBudget = size_t(1) << 21;
  // The pieces one stroke has drawn, by their pixel positions, and whether drawing one again changes nothing.
  std::unordered_set<std::string> FDrawn;
  // Set at the start of each Stroke from OnceIsAll; FirstTime only remembers pieces while it is
  // true.
  bool FOnceIsAll = false;
  int64_t FDashArea = int64_t(1) << 20;
  // The canvas clip is set lazily: a change to S.Clip only marks it dirty, and ApplyClip pushes it
  // to the canvas just before something is drawn.
  bool ClipDirty = true;

  // ---- coordinates

  // Page space to device pixels, as a transform of the page point.
  TXform PageToDevice() const {
    // Fixed map modes scale by their logical unit in millimetres times device pixels per
    // millimetre, with y negated because y runs upward in them. For example, with 4 pixels per mm,
    // MM_LOMETRIC gives sx = 0.4 and sy = -0.4. For WMF the switch always takes the anisotropic
    // branch, so only the EMF header's resolution matters here.
    double sx = 1, sy = 1;
    auto fixed = [&](double mm) {
      sx = mm * (Emf ? H.DevPerMmX : 96 / 25.4);
      sy = -mm * (Emf ? H.DevPerMmY : 96 / 25.4);
    };
    switch (Emf ? S.MapMode : MM_ANISOTROPIC) {
      case MM_LOMETRIC: fixed(0.1); break;
      case MM_HIMETRIC: fixed(0.01); break;
      case MM_LOENGLISH: fixed(0.254); break;
      case MM_HIENGLISH: fixed(0.0254); break;
      case MM_TWIPS: fixed(25.4 / 1440); break;
      case MM_ISOTROPIC:
      case MM_ANISOTROPIC: {
        sx = S.WExt.X != 0 ? S.VExt.X / S.WExt.X : 1;
        sy = S.WExt.Y != 0 ? S.VExt.Y / S.WExt.Y : 1;
        // Isotropic mode gives both axes the smaller magnitude and keeps each axis's sign: sx = 2
        // and sy = -0.5 become 0.5 and -0.5.
        if (S.MapMode == MM_ISOTROPIC && Emf) {
          const double m = std::min(std::fabs(sx), std::fabs(sy));
          sx = std::copysign(m, sx);
          sy = std::copysign(m, sy);
        }
        break;
      }
      default: break;
    }
    TXform t;
    if (Emf) {
      // The window origin lands on the viewport origin. The fit then carries the result from the
      // frame's space onto Dest, and Then applies the page step first.
      t = {sx, 0, 0, sy, S.VOrg.X - S.WOrg.X * sx, S.VOrg.Y - S.WOrg.Y * sy};
      // Reference device pixels to the destination.
      TXform fit{PX, 0, 0, PY, Dest.Left - H.FrameLeft * PX, Dest.Top - H.FrameTop * PY};
      return t.Then(fit);
    }
    // Metafiles of the old kind map their window onto the destination.
    sx = S.WExt.X != 0 ? Dest.Width() / S.WExt.X : 1;
    sy = S.WExt.Y != 0 ? Dest.Height() / S.WExt.Y : 1;
    return {sx, 0, 0, sy, Dest.Left - S.WOrg.X * sx, Dest.Top - S.WOrg.Y * sy};
  }
  // The world transform is applied first, then the page mapping; every logical point drawn goes
  // through this.
  TXform Full() const { return S.World.Then(PageToDevice()); }
  TPt Dev(double X, double Y) const { return Full().Apply({X, Y}); }
  // The square root of the determinant's magnitude is the mean scale of an area. Pen widths, dash
  // lengths and curve resolution are scaled by it: sx = 2 and sy = -0.5 give 1.
  double Scale() const {
    const TXform f = Full();
    return std::sqrt(std::fabs(f.M11 * f.M22 - f.M12 * f.M21));
  }
  // Clamps to +-2^24 before rounding and sends NaN and infinity to 0, so the conversion to int32
  // cannot overflow and canvas calls never receive coordinates from a degenerate transform.
  static int32_t Px(double V) {
    if (!std::isfinite(V)) return 0;
    return static_cast<int32_t>(std::lround(std::clamp(V, -16777216.0, 16777216.0)));
  }

  // ---- drawing

  void ApplyClip() {
    // Does nothing until S.Clip changes, so a long run of shapes sets the canvas clip once; a null
    // Clip is passed through as it stands.
    if (!ClipDirty) return;
    ClipDirty = false;
    SelectClipRgn(&C, S.Clip.get());
  }

  // Resets the bitmap and style on every call, because the canvas brush may be reused. Hatch
  // indexes 0..5 map to the six hatch styles; any other index gives a solid brush.
  static void MakeBrush(TBrush& br, const TObj& B) {
    br.SetColor(static_cast<TColor>(B.Color & 0xFFFFFF));
    br.SetBitmap(nullptr);
    br.SetStyle(TBrushStyle::bsSolid);
    if (B.Style == BS_HATCHED) {
      static const TBrushStyle hs[] = {TBrushStyle::bsHorizontal, TBrushStyle::bsVertical, TBrushStyle::bsFDiagonal,
                                       TBrushStyle::bsBDiagonal, TBrushStyle::bsCross, TBrushStyle::bsDiagCross};
      br.SetStyle(B.Hatch < 6 ? hs[B.Hatch] : TBrushStyle::bsSolid);
    }
  }

  // Does nothing for a null brush or a non-brush selection. Each figure is cut to the held reach,
  // and then all figures are rasterised as one shape under S.PolyFill, so a hole that one figure
  // cuts in another follows the fill rule. PolygonShape limits the rows to Win, and an empty
  // region draws nothing.
  void Fill(const std::vector<TFigure>& Figs) {
    if (S.Brush.Style == BS_NULL || S.Brush.Kind != TObj::Brush) return;
    std::vector<TPoint> pts;
    std::vector<int> counts;
    for (const TFigure& f : Figs) {
      if (f.P.size() < 2) continue;
      const std::vector<TPt> cut = PolygonWithinReach(f.P);
      if (cut.size() < 2) continue;
      for (const TPt& p : cut) pts.push_back(TPoint(Px(p.X), Px(p.Y)));
      counts.push_back(static_cast<int>(cut.size()));
    }
    if (counts.empty()) return;
    qvgfx::TShape sh =
        qvgfx::PolygonShape(pts.data(), counts.data(), static_cast<int>(counts.size()), S.PolyFill, Win);
    TRegion rgn = TRegion::FromRows(sh.Top, sh.Rows);
    if (rgn.IsEmpty()) return;
    ApplyClip();
    SetROP2(&C, S.Rop2);
    TBrush br;
    MakeBrush(br, S.Brush);
    FillRgn(&C, rgn, br);
  }

  // The canvas pen for the selected pen; false when it draws nothing.
  bool SetupPen(int32_t& W) {
    // Cosmetic EMF pens, those not geometric and at most 1 wide, stay 1 pixel at any scale. Other
    // pens with a positive width are scaled by Scale and kept at least 1: a geometric width of 3
    // at Scale 2 gives 6 pixels. Widths are capped at 65536.
    const TObj& p = S.Pen;
    W = 1;
    if (p.Kind != TObj::Pen || (p.Style & PS_STYLE_MASK) == PS_NULL) return false;
    TPen* pen = C.Pen();
    pen->SetColor(static_cast<TColor>(p.Color & 0xFFFFFF));
    if (p.Width > 0 && (p.Style & PS_GEOMETRIC || !Emf || p.Width > 1)) W = std::max(1, Px(p.Width * Scale()));
    W = std::min<int32_t>(W, 1 << 16);
    pen->SetWidth(W);
    static const TPenStyle st[] = {TPenStyle::psSolid, TPenStyle::psDash, TPenStyle::psDot, TPenStyle::psDashDot,
                                   TPenStyle::psDashDotDot, TPenStyle::psClear, TPenStyle::psInsideFrame};
    const uint32_t s = p.Style & PS_STYLE_MASK;
    // Style values above 6, among them PS_USERSTYLE, are given to the canvas as solid; Stroke cuts
    // those dashes itself.
    pen->SetStyle(s < 7 ? st[s] : TPenStyle::psSolid);
    SetROP2(&C, S.Rop2);
    SetBkMode(&C, S.BkMode);
    SetBkColor(&C, static_cast<TColor>(S.BkColor & 0xFFFFFF));
    return true;
  }

  // Dash and gap lengths in device pixels of a pen wider than one pixel; empty for a solid one.
  // One-pixel pens are dashed by the canvas itself.
  std::vector<double> DashPattern(int32_t W) const {
    // User styles scale the pen's own lengths by Scale. Standard styles are built only for pens
    // wider than a pixel, as multiples of the width: a 4-pixel dash pen gives {12, 4}. A pattern
    // with fewer than two entries, or whose total is below 1 pixel or not finite, is dropped, so
    // Dashed never walks a period of zero.
    const TObj& p = S.Pen;
    const uint32_t st = p.Style & PS_STYLE_MASK;
    std::vector<double> d;
    if (st == PS_USERSTYLE) {
      const double sc = Scale();
      for (double e : p.Dashes) d.push_back(std::max(0.0, e * sc));
    } else if (W > 1) {
      const double w = W;
      switch (st) {
        case 1: d = {3 * w, w}; break;
        case 2: d = {w, w}; break;
        case 3: d = {3 * w, w, w, w}; break;
        case 4: d = {3 * w, w, w, w, w, w}; break;
        default: break;
      }
    }
    double total = 0;
    for (double e : d) total += e;
    if (d.size() < 2 || !(total >= 1) || !std::isfinite(total)) d.clear();
    return d;
  }

  // The pieces of a polyline that a dash pattern draws. Only the parts near the bitmap are cut into
  // dashes (the pattern's phase runs on over the rest), and one playback cuts a bounded number of them.
  std::vector<std::vector<TPt>> Dashed(const std::vector<TPt>& P, const std::vector<double>& D, double Margin,
                                       int32_t PenWidth) {
    // Walks the pattern with k as the current entry, left as what remains of it and on as whether
    // it draws. Even entries draw, and the walk starts in entry 0. The walk carries on across
    // segments, so the pattern flows around corners.
    std::vector<std::vector<TPt>> out;
    double period = 0;
    for (double e : D) period += e;
    size_t k = 0;
    double left = D[0];
    bool on = true;
    std::vector<TPt> cur;
    // Keeps a piece only when it is in a drawing entry, has at least two points and, while repeats
    // are being suppressed, has not been drawn before; each kept piece is charged to the budgets.
    auto flush = [&]() {
      if (on && cur.size() > 1 && FirstTime(AsDrawn(cur, PenWidth))) {
        ChargeDash(cur, PenWidth);
        out.push_back(std::move(cur));
      }
      cur.clear();
    };
    auto next = [&]() {
      on = !on;
      k = (k + 1) % D.size();
      left = D[k];
    };
    // Moves the pattern on by Len without drawing.
    auto skip = [&](double Len) {
      // Whole periods are taken out with fmod first, so the stepping loop covers less than one
      // period. The guard of 2 * D.size() + 1 steps bounds it against rounding. With D = {12, 4}
      // (period 16), a skip of 1000 becomes 8.
      if (Len <= 0) return;
      flush();
      if (Len > period) Len = std::fmod(Len, period);
      for (size_t guard = 0; Len > 0 && guard <= 2 * D.size(); ++guard) {
        const double step = std::min(Len, left);
        Len -= step;
        left -= step;
        if (left <= 1e-9) next();
      }
    };
    // Grows the box by the pen's width plus 2, so dashes just outside the bitmap, whose pen still
    // reaches into it, are still cut.
    const double x0 = Win.Left - Margin, y0 = Win.Top - Margin, x1 = Win.Right + Margin, y1 = Win.Bottom + Margin;
    for (size_t i = 1; i < P.size(); ++i) {
      const TPt a = P[i - 1], b = P[i];
      const double len = std::hypot(b.X - a.X, b.Y - a.Y);
      if (!(len > 0) || !std::isfinite(len)) continue;
      // The part of the segment inside the grown bitmap, as a share [t0, t1] of it.
      double t0, t1;
      const double dx = b.X - a.X, dy = b.Y - a.Y;
      const bool inside = qvgfx::ClipSegmentToBox(a.X, a.Y, dx, dy, x0, y0, x1, y1, t0, t1);
      // Segments outside the grown box, and all segments once the budget is spent, only advance
      // the phase. The dashes after them then stay where an unbroken pattern would put them.
      if (!inside || FDashBudget == 0) {
        skip(len);
        continue;
      }
      // Moves the phase up to the box entry, then starts a drawing piece there when the current
      // entry draws.
      skip(t0 * len);
      TPt at{a.X + dx * t0, a.Y + dy * t0};
      double seg = (t1 - t0) * len;
      if (on && cur.empty()) cur.push_back(at);
      // Each pass uses one unit of the budget and moves to whichever comes first, the end of the
      // current entry or the end of the visible part.
      while (seg > 0 && FDashBudget > 0) {
        --FDashBudget;
        const double step = std::min(seg, left);
        at = {at.X + dx / len * step, at.Y + dy / len * step};
        if (on) cur.push_back(at);
        seg -= step;
        left -= step;
        // The 1e-9 tolerance absorbs floating-point remainders, so an entry used up exactly does
        // not leave a zero-length step for the next pass. A new drawing entry starts its piece
        // where the last one ended.
        if (left <= 1e-9) {
          flush();
          next();
          if (on) cur.push_back(at);
        }
      }
      // The part of the segment beyond the box still advances the phase for the segments after it.
      if (t1 < 1) skip((1 - t1) * len);
    }
    flush();
    return out;
  }

  // Whether a stroke with the canvas's pen as set leaves a pixel as it is when it goes over the pixel again,
  // whatever was drawn in between.
  bool OnceIsAll() const {
    // These mixes give the same pixel when applied twice, and no figure in between can change
    // that. A merge is an OR, for example, so a second pass adds nothing. An XOR is not among
    // them, since a second pass would undo the first.
    switch (S.Rop2) {
      case R2_BLACK: case R2_MASKPEN: case R2_NOP: case R2_MERGEPEN: case R2_WHITE:
        return true;
      case R2_COPYPEN: case R2_NOTCOPYPEN: {
        // Only while the stroke lays one colour: a styled pen on an opaque background lays the background's
        // in its gaps, and a figure drawn between two drawings of one line must stay under the second.
        const TPenStyle st = C.Pen()->Style();
        const bool Styled = st == TPenStyle::psDash || st == TPenStyle::psDot || st == TPenStyle::psDashDot ||
                            st == TPenStyle::psDashDotDot;
        return !Styled || S.BkMode == TRANSPARENT;
      }
      default:
        return false;
    }
  }
  // False for a piece of one stroke that lands on the same pixel positions as one before it, where drawing it
  // again changes nothing: a path run back and forth many times draws (and is charged for) each of its
  // distinct pieces once. Only short pieces are remembered, and a bounded number of them.
  bool FirstTime(const std::vector<TPoint>& Piece) {
    // The key is the raw bytes of the points, so only pieces with the same points in the same
    // order match. Pieces of more than 16 points are always drawn. After 65536 keys, new pieces
    // are drawn without being remembered.
    if (!FOnceIsAll || Piece.empty() || Piece.size() > 16) return true;
    std::string Key(reinterpret_cast<const char*>(Piece.data()), Piece.size() * sizeof(TPoint));
    if (FDrawn.count(Key)) return false;
    if (FDrawn.size() < (size_t(1) << 16)) FDrawn.insert(std::move(Key));
    return true;
  }

  // The pixel positions Stroke draws a dash through (empty when its ends, cut back, leave nothing).
  std::vector<TPoint> AsDrawn(std::vector<TPt> Dash, int32_t PenWidth) const {
    // Applies the same flat-cap trim that Stroke applies before drawing, so the key matches the
    // pixels the dash will really cover.
    std::vector<TPoint> ip;
    if ((S.Pen.Style & PS_ENDCAP_MASK) == PS_ENDCAP_FLAT && PenWidth > 1 && !Trim(Dash, PenWidth / 2.0)) return ip;
    for (const TPt& q : Dash) ip.push_back(TPoint(Px(q.X), Px(q.Y)));
    return ip;
  }

  // Takes what stroking a dash costs from the playback's budget: the pixels its pen may cover in the
  // bitmap (at least a few hundred, for the work of a stroke of its own). Past the budget no more dashes
  // are cut.
  void ChargeDash(const std::vector<TPt>& Dash, int32_t PenWidth) {
    // Takes the dash's bounding box, grown by half the pen width plus 1 and cut to Win. The cost
    // is the smaller of that box's area and length times width, with a floor of 256. For example,
    // a straight dash 100 pixels long with a 9-pixel pen costs min(box, 110 * 10 = 1100). When the
    // cost exceeds what is left, including a NaN cost, both budgets go to zero and Stroke strokes
    // the rest solid.
    double x0 = Dash[0].X, y0 = Dash[0].Y, x1 = x0, y1 = y0, len = 0;
    for (size_t i = 1; i < Dash.size(); ++i) {
      x0 = std::min(x0, Dash[i].X), x1 = std::max(x1, Dash[i].X);
      y0 = std::min(y0, Dash[i].Y), y1 = std::max(y1, Dash[i].Y);
      len += std::hypot(Dash[i].X - Dash[i - 1].X, Dash[i].Y - Dash[i - 1].Y);
    }
    const double reach = PenWidth / 2.0 + 1;
    const double w = std::max(0.0, std::min<double>(x1 + reach, Win.Right) - std::max<double>(x0 - reach, Win.Left));
    const double h = std::max(0.0, std::min<double>(y1 + reach, Win.Bottom) - std::max<double>(y0 - reach, Win.Top));
    const double cost = std::max(256.0, std::min(w * h, (len + PenWidth + 1) * (PenWidth + 1)));
    if (!(cost <= double(FDashArea))) {
      FDashArea = 0;
      FDashBudget = 0;
    } else {
      FDashArea -= int64_t(cost);
    }
  }

  // Shortens a polyline by D at both ends; false when nothing is left.
  static bool Trim(std::vector<TPt>& P, double D) {
    // Removes length D from the front: segments shorter than what remains are dropped whole, and
    // the first point of the next one moves along it. Cutting 2 from a segment 10 long moves its
    // start 20% along. The second cut runs on the reversed list, so P ends up in reverse order,
    // which makes no difference to a polyline.
    auto cut = [&](std::vector<TPt>& L) {
      double left = D;
      while (L.size() >= 2) {
        const double len = std::hypot(L[1].X - L[0].X, L[1].Y - L[0].Y);
        if (len > left) {
          const double t = left / len;
          L[0] = {L[0].X + (L[1].X - L[0].X) * t, L[0].Y + (L[1].Y - L[0].Y) * t};
          return true;
        }
        left -= len;
        L.erase(L.begin());
      }
      return false;
    };
    if (!cut(P)) return false;
    std::reverse(P.begin(), P.end());
    return cut(P);
  }

  // FDrawn is cleared before and after, so repeated pieces are only left out within one stroke,
  // never across strokes. A dashed stroke sets the canvas pen solid, because the dashes are cut
  // here rather than by the canvas.
  void Stroke(const std::vector<TFigure>& Figs) {
    int32_t w = 1;
    ApplyClip();
    if (!SetupPen(w)) return;
    FDrawn.clear();
    const std::vector<double> dash = FDashBudget ? DashPattern(w) : std::vector<double>();
    if (!dash.empty()) C.Pen()->SetStyle(TPenStyle::psSolid);
    FOnceIsAll = OnceIsAll();
    for (const TFigure& f : Figs) {
      if (f.P.empty()) continue;
      // Dashed figures repeat their first point when closed, so the pattern runs along the closing
      // edge too.
      if (!dash.empty() && FDashBudget) {
        std::vector<TPt> pts = f.P;
        if (f.Closed && pts.size() > 1) pts.push_back(pts.front());
        std::vector<std::vector<TPt>> pieces = Dashed(pts, dash, w + 2.0, w);
        // A figure whose dashes ran past the budget is stroked solid instead.
        if (FDashBudget) {
          for (std::vector<TPt>& piece : pieces) {
            // The canvas caps wide lines round; flat caps end where the dash ends.
            if ((S.Pen.Style & PS_ENDCAP_MASK) == PS_ENDCAP_FLAT && w > 1 && !Trim(piece, w / 2.0)) continue;
            std::vector<TPoint> ip;
            for (const TPt& q : piece) ip.push_back(TPoint(Px(q.X), Px(q.Y)));
            C.Polyline(ip);
          }
          continue;
        }
      }
      // A single point is doubled so that it reaches the dot case. RunsWithinReach keeps every
      // coordinate where Px can round it without holding.
      std::vector<TPt> all = f.P;
      if (f.Closed && all.size() > 1) all.push_back(all.front());
      if (all.size() == 1) all.push_back(all.front());
      bool cut = false;
      for (const std::vector<TPt>& run : RunsWithinReach(all, cut)) {
        std::vector<TPoint> pts;
        pts.reserve(run.size());
        for (const TPt& q : run) pts.push_back(TPoint(Px(q.X), Px(q.Y)));
        // Only uncut runs count as a dot; a wider pen draws nothing for a zero-length run.
        if (!cut && pts.size() == 2 && pts[0] == pts[1]) {
          // A dot: one pixel.
          if (w <= 1) C.Polyline({pts[0], TPoint(pts[0].X + 1, pts[0].Y)});
          continue;
        }
        if (FirstTime(pts)) C.Polyline(pts);
      }
    }
    FDrawn.clear();
  }

  // A shape: added to the open path, or filled and outlined at once.
  void Draw(std::vector<TFigure> Figs, bool Filled) {
    // Inside a path, shapes add their figures without being filled or stroked. The path records
    // decide later what happens to them.
    if (InPath) {
      for (TFigure& f : Figs) Path.push_back(std::move(f));
      return;
    }
    if (Filled) Fill(Figs);
    Stroke(Figs);
  }

  // ---- figures in logical space

  TFigure Poly(const std::vector<TPt>& L, bool Closed) const {
    // Maps through Full at the time of the call, so a path keeps the transform that was in force
    // when each figure was added.
    TFigure f;
    f.Closed = Closed;
    const TXform t = Full();
    f.P.reserve(L.size());
    for (const TPt& p : L) f.P.push_back(t.Apply(p));
    return f;
  }

  // Cubic Bézier from P0 through control points to P3, appended without its first point.
  void Bezier(std::vector<TPt>& Out, TPt P0, TPt P1, TPt P2, TPt P3) const {
    // The number of steps comes from the length of the device-space control polygon divided by 3,
    // between 2 and 64: a 30-pixel polygon gives 10 steps, and 300 pixels gives 64. Points are
    // worked out in logical space and mapped later by Poly.
    const TXform t = Full();
    const TPt a = t.Apply(P0), b = t.Apply(P1), c = t.Apply(P2), d = t.Apply(P3);
    const double len = std::hypot(b.X - a.X, b.Y - a.Y) + std::hypot(c.X - b.X, c.Y - b.Y) +
                       std::hypot(d.X - c.X, d.Y - c.Y);
    const int n = ClampCount(len / 3, 2, 64);
    for (int i = 1; i <= n; ++i) {
      const double u = static_cast<double>(i) / n, v = 1 - u;
      Out.push_back({v * v * v * P0.X + 3 * v * v * u * P1.X + 3 * v * u * u * P2.X + u * u * u * P3.X,
                     v * v * v * P0.Y + 3 * v * v * u * P1.Y + 3 * v * u * u * P2.Y + u * u * u * P3.Y});
    }
  }

  int Segments(double Rx, double Ry) const {
    // Takes the larger radius in pixels times pi, between 8 and 1024 segments per full turn: a
    // radius of 10 pixels gives 31.
    const double r = std::max(std::fabs(Rx), std::fabs(Ry)) * Scale();
    return ClampCount(r * std::numbers::pi, 8, 1024);
  }

  // Points of the ellipse in the box from angle A0 sweeping Sweep (radians, counter-clockwise on the
  // screen for positive values).
  void ArcPoints(std::vector<TPt>& Out, double L, double T, double R, double B, double A0, double Sweep) const {
    // Negates y because device y grows downward. The n + 1 points include both ends of the sweep.
    // A quarter sweep with Segments 40 gives n = 10, so 11 points.
    const double cx = (L + R) / 2, cy = (T + B) / 2, rx = (R - L) / 2, ry = (B - T) / 2;
    // A sweep of many turns draws the same ellipse again: a few turns are enough.
    const int n = ClampCount(Segments(rx, ry) * std::fabs(Sweep) / (2 * std::numbers::pi), 1, 4096);
    for (int i = 0; i <= n; ++i) {
      const double a = A0 + Sweep * i / n;
      Out.push_back({cx + rx * std::cos(a), cy - ry * std::sin(a)});
    }
  }
  double AngleOf(double L, double T, double R, double B, double X, double Y) const {
    const double cx = (L + R) / 2, cy = (T + B) / 2, rx = (R - L) / 2, ry = (B - T) / 2;
    // Divides by the radii so that the angle is the ellipse's own parameter rather than the
    // direction of the point. A zero radius is taken as 1.
    return std::atan2(-(Y - cy) / (ry != 0 ? ry : 1), (X - cx) / (rx != 0 ? rx : 1));
  }
  // The arc of an Arc/Chord/Pie call from the start ray to the end ray in the current direction.
  std::vector<TPt> ArcOf(double L, double T, double R, double B, double XS, double YS, double XE, double YE) const {
    // Puts the box in order first, so the centre and radii are the same whichever corner the
    // record named first.
    if (L > R) std::swap(L, R);
    if (T > B) std::swap(T, B);
    const double a0 = AngleOf(L, T, R, B, XS, YS), a1 = AngleOf(L, T, R, B, XE, YE);
    double sweep = a1 - a0;
    // Clockwise sweeps are made negative and counter-clockwise ones positive. Equal start and end
    // angles give a full turn: a0 = a1 gives a sweep of 2pi counter-clockwise.
    if (S.Clockwise) {
      if (sweep >= 0) sweep -= 2 * std::numbers::pi;
    } else if (sweep <= 0) {
      sweep += 2 * std::numbers::pi;
    }
    std::vector<TPt> pts;
    ArcPoints(pts, L, T, R, B, a0, sweep);
    return pts;
  }

  // Rectangles and ellipses keep the canvas's own pixels (right and bottom edges left out) when the
  // mapping neither turns nor shears them.
  bool CanvasShape(int Kind, double L, double T, double R, double B, double W = 0, double Hh = 0) {
    // Returns false inside a path and under any rotation or shear, so the caller builds a polygon
    // instead. With a null pen the outline is switched off and only the brush is drawn.
    const TXform t = Full();
    if (InPath || t.M12 != 0 || t.M21 != 0) return false;
    const TPt a = t.Apply({L, T}), b = t.Apply({R, B});
    ApplyClip();
    int32_t w = 1;
    if (!SetupPen(w)) C.Pen()->SetStyle(TPenStyle::psClear);
    TBrush* br = C.Brush();
    if (S.Brush.Kind == TObj::Brush && S.Brush.Style != BS_NULL) {
      MakeBrush(*br, S.Brush);
    } else {
      br->SetStyle(TBrushStyle::bsClear);
    }
    SetROP2(&C, S.Rop2);
    const int32_t x1 = Px(std::min(a.X, b.X)), y1 = Px(std::min(a.Y, b.Y)), x2 = Px(std::max(a.X, b.X)),
                  y2 = Px(std::max(a.Y, b.Y));
    // The corner sizes of a round rectangle are scaled by each axis's own factor of the mapping.
    if (Kind == 0) C.Rectangle(x1, y1, x2, y2);
    else if (Kind == 1) C.Ellipse(x1, y1, x2, y2);
    else C.RoundRect(x1, y1, x2, y2, Px(std::fabs(W * t.M11)), Px(std::fabs(Hh * t.M22)));
    return true;
  }
  void Rect(double L, double T, double R, double B) {
    if (CanvasShape(0, L, T, R, B)) return;
    Draw({Poly({{L, T}, {R, T}, {R, B}, {L, B}}, true)}, true);
  }
  void Ellipse(double L, double T, double R, double B) {
    if (CanvasShape(1, L, T, R, B)) return;
    std::vector<TPt> pts;
    ArcPoints(pts, L, T, R, B, 0, 2 * std::numbers::pi);
    // Drops the last point, which lies at 2pi on top of the first, because the figure is closed
    // anyway.
    pts.pop_back();
    Draw({Poly(pts, true)}, true);
  }
  void RoundRect(double L, double T, double R, double B, double W, double Hh) {
    if (CanvasShape(2, L, T, R, B, W, Hh)) return;
    // Orders the box and limits the corner ellipse to it, then joins four quarter arcs
    // counter-clockwise from the top right, so the edges come from the gaps between them.
    if (L > R) std::swap(L, R);
    if (T > B) std::swap(T, B);
    W = std::min(std::fabs(W), R - L);
    Hh = std::min(std::fabs(Hh), B - T);
    std::vector<TPt> pts;
    const double pi = std::numbers::pi;
    ArcPoints(pts, R - W, T, R, T + Hh, 0, pi / 2);
    ArcPoints(pts, L, T, L + W, T + Hh, pi / 2, pi / 2);
    ArcPoints(pts, L, B - Hh, L + W, B, pi, pi / 2);
    ArcPoints(pts, R - W, B - Hh, R, B, 3 * pi / 2, pi / 2);
    Draw({Poly(pts, true)}, true);
  }
  // Kind 0 arc, 1 chord, 2 pie, 3 arc-to (joined to the current position, which moves to its end).
  void ArcKind(int Kind, double L, double T, double R, double B, double XS, double YS, double XE, double YE) {
    std::vector<TPt> pts = ArcOf(L, T, R, B, XS, YS, XE, YE);
    // A pie adds the centre, so closing the figure draws both radii; a chord closes straight
    // between the arc's ends.
    if (Kind == 2) pts.push_back({(L + R) / 2, (T + B) / 2});
    if (Kind == 3) {
      // The current position goes in front, so a line joins it to the arc's start, and afterwards
      // the position moves to the arc's end.
      pts.insert(pts.begin(), S.Cur);
      S.Cur = pts.back();
      LineToPath(pts, false);
      return;
    }
    Draw({Poly(pts, Kind != 0)}, Kind != 0);
  }

  // Lines that continue from the current position: inside a path they extend the open figure.
  void LineToPath(const std::vector<TPt>& Pts, bool SkipFirst) {
    // With SkipFirst false, Pts[0] is taken as the point the open figure already ends on and is
    // not added again. With it true, every point is added, and outside a path S.Cur is put in
    // front. A closed or missing last figure makes a new figure start at Pts[0].
    if (InPath) {
      if (Path.empty() || Path.back().Closed) {
        TFigure f;
        f.P.push_back(Dev(Pts.front().X, Pts.front().Y));
        Path.push_back(std::move(f));
      }
      const TXform t = Full();
      for (size_t i = SkipFirst ? 0 : 1; i < Pts.size(); ++i) Path.back().P.push_back(t.Apply(Pts[i]));
      return;
    }
    std::vector<TPt> all = Pts;
    if (SkipFirst) all.insert(all.begin(), S.Cur);
    Stroke({Poly(all, false)});
  }
  // Inside a path this starts a one-point figure. The figure before it stays open, and TakePath
  // still hands it out.
  void MoveTo(TPt P) {
    S.Cur = P;
    if (InPath) {
      TFigure f;
      f.P.push_back(Dev(P.X, P.Y));
      Path.push_back(std::move(f));
    }
  }
  void LineTo(TPt P) {
    std::vector<TPt> pts{S.Cur, P};
    LineToPath(pts, false);
    S.Cur = P;
  }
  // Adds an empty figure marked closed, so the next line opens a figure of its own at its start
  // point. TakePath drops the empty ones.
  void CloseFigure() {
    if (InPath && !Path.empty() && !Path.back().Closed) {
      Path.back().Closed = true;
      // The next line starts a figure of its own.
      TFigure f;
      f.Closed = true;
      Path.push_back(std::move(f));
    }
  }
  std::vector<TFigure> TakePath() {
    std::vector<TFigure> figs;
    for (TFigure& f : Path)
      if (!f.P.empty()) figs.push_back(std::move(f));
    Path.clear();
    return figs;
  }
  // The fill gets closed copies of the figures. The stroke gets them as recorded, so an open
  // figure is not closed in the outline.
  void PathOp(bool DoFill, bool DoStroke) {
    InPath = false;
    std::vector<TFigure> figs = TakePath();
    if (DoFill) {
      // A filled path closes its figures.
      std::vector<TFigure> closed = figs;
      for (TFigure& f : closed) f.Closed = true;
      Fill(closed);
    }
    if (DoStroke) Stroke(figs);
  }

  // ---- clipping (regions in device pixels)

  void CombineClip(const TRegion& R, int Mode) {
    // Without a clip, the base is all of Win, so AND and DIFF combine with the whole picture. Each
    // change allocates a new region and never edits one that saved states still share. Unknown
    // modes leave the clip as it was.
    TRegion base = S.Clip ? *S.Clip : TRegion(Win);
    switch (Mode) {
      case RGN_COPY: S.Clip = std::make_shared<const TRegion>(R); break;
      case RGN_AND: case RGN_OR: case RGN_XOR: case RGN_DIFF:
        S.Clip = std::make_shared<const TRegion>(TRegion::Combine(base, R, Mode));
        break;
      default: return;
    }
    ClipDirty = true;
  }
  // Figures with fewer than three points have no area and are skipped before rasterising.
  TRegion RegionOf(const std::vector<TFigure>& Figs, int FillMode) const {
    std::vector<TPoint> pts;
    std::vector<int> counts;
    for (const TFigure& f : Figs) {
      if (f.P.size() < 3) continue;
      const std::vector<TPt> cut = PolygonWithinReach(f.P);
      if (cut.size() < 3) continue;
      for (const TPt& p : cut) pts.push_back(TPoint(Px(p.X), Px(p.Y)));
      counts.push_back(static_cast<int>(cut.size()));
    }
    if (counts.empty()) return TRegion();
    qvgfx::TShape sh = qvgfx::PolygonShape(pts.data(), counts.data(), static_cast<int>(counts.size()), FillMode, Win);
    return TRegion::FromRows(sh.Top, sh.Rows);
  }
  // Built as a polygon, so a rotated or sheared transform gives a rotated or sheared clip.
  TRegion LogicalRect(double L, double T, double R, double B) const {
    return RegionOf({Poly({{L, T}, {R, T}, {R, B}, {L, B}}, true)}, ALTERNATE);
  }

  // ---- bitmaps

  // Draws the source rectangle of Dib into the logical rectangle (nearest pixel, mirrored for negative
  // extents). Alpha blends with ConstAlpha when Blend is set.
  void DrawDib(const TDib& Dib, double XD, double YD, double WD, double HD, double XS, double YS, double WS,
               double HS, uint32_t Rop, bool Blend = false, uint8_t ConstAlpha = 255, int64_t Transparent = -1) {
    if (InPath || Dib.W <= 0 || Dib.H <= 0 || WS == 0 || HS == 0) return;
    const TPt a = Dev(XD, YD), b = Dev(XD + WD, YD + HD);
    double x0 = a.X, x1 = b.X, y0 = a.Y, y1 = b.Y;
    if (!(std::isfinite(x0) && std::isfinite(x1) && std::isfinite(y0) && std::isfinite(y1))) return;
    // Mirrors an axis when the destination and source extents have opposite signs; two negatives
    // cancel out.
    const bool mx = (x1 < x0) != (WS < 0), my = (y1 < y0) != (HS < 0);
    if (x1 < x0) std::swap(x0, x1);
    if (y1 < y0) std::swap(y0, y1);
    if (WS < 0) XS += WS, WS = -WS;
    if (HS < 0) YS += HS, HS = -HS;
    const int32_t dl = Px(x0), dt = Px(y0), dr = Px(x1), db = Px(y1);
    TBitmap* target = C.Bitmap();
    if (!target) return;
    // Clipped to the bitmap itself rather than to Win, because the pixels are written directly.
    const int32_t cl = std::max(dl, 0), ct = std::max(dt, 0), cr = std::min(dr, target->Width()),
                  cb = std::min(db, target->Height());
    if (cl >= cr || ct >= cb) return;
    // Maps each destination pixel's centre to a source pixel, nearest neighbour, clamped to the
    // image. A destination 100 pixels wide from a source 50 wide takes x = 10 from u = 0.105,
    // which gives floor(5.25) = 5.
    auto sample = [&](int32_t X, int32_t Y) -> uint32_t {
      double u = (X + 0.5 - (x0)) / (x1 - x0), v = (Y + 0.5 - (y0)) / (y1 - y0);
      u = std::clamp(u, 0.0, 1.0);
      v = std::clamp(v, 0.0, 1.0);
      if (mx) u = 1 - u;
      if (my) v = 1 - v;
      int64_t sx = static_cast<int64_t>(std::floor(XS + u * WS)), sy = static_cast<int64_t>(std::floor(YS + v * HS));
      sx = std::clamp<int64_t>(sx, 0, Dib.W - 1);
      sy = std::clamp<int64_t>(sy, 0, Dib.H - 1);
      return Dib.Px[static_cast<size_t>(sy) * Dib.W + sx];
    };
    ApplyClip();
    // This per-pixel path checks S.Clip itself, since SetPixel on the bitmap bypasses the canvas
    // clip.
    if (Blend || Transparent >= 0) {
      for (int32_t y = ct; y < cb; ++y)
        for (int32_t x = cl; x < cr; ++x) {
          if (S.Clip && !S.Clip->Contains(x, y)) continue;
          const uint32_t s = sample(x, y);
          // Pixels of exactly the key colour are left out; all others are copied opaque.
          if (Transparent >= 0) {
            if (RGB((s >> 16) & 255, (s >> 8) & 255, s & 255) != static_cast<COLORREF>(Transparent))
              target->SetPixel(x, y, RGB((s >> 16) & 255, (s >> 8) & 255, s & 255));
            continue;
          }
          // For example, an opaque source of 200 over 100 with ConstAlpha 128 gives 200 * 128 /
          // 255 = 100, plus 100 * 127 / 255 = 49, for 149.
          const uint32_t al = (Dib.HasAlpha ? (s >> 24) : 255) * ConstAlpha / 255;
          const COLORREF d = target->GetPixel(x, y);
          auto mix = [&](uint32_t sc, uint32_t dc) {
            // Source pixels with their own alpha are premultiplied.
            const uint32_t src = Dib.HasAlpha ? sc * ConstAlpha / 255 : sc * al / 255;
            return std::min<uint32_t>(255, src + dc * (255 - al) / 255);
          };
          target->SetPixel(x, y, RGB(mix((s >> 16) & 255, GetRValue(d)), mix((s >> 8) & 255, GetGValue(d)),
                                     mix(s & 255, GetBValue(d))));
        }
      return;
    }
    // Copies the clipped part into a 24-bit bitmap and hands it to BitBlt, so the raster op and
    // the canvas clip are applied by the canvas.
    TBitmap part(cr - cl, cb - ct, TPixelFormat::pf24bit);
    for (int32_t y = ct; y < cb; ++y) {
      uint8_t* row = static_cast<uint8_t*>(part.ScanLine(y - ct));
      for (int32_t x = cl; x < cr; ++x) {
        const uint32_t s = sample(x, y);
        row[3 * (x - cl)] = s & 255;
        row[3 * (x - cl) + 1] = (s >> 8) & 255;
        row[3 * (x - cl) + 2] = (s >> 16) & 255;
      }
    }
    BitBlt(&C, cl, ct, cr - cl, cb - ct, part.Canvas(), 0, 0, Rop);
  }

  // A blit without a source: the brush (or a fixed colour) over the logical rectangle.
  void PatternBlt(double X, double Y, double W, double Hh, uint32_t Rop) {
    // Uses the selected brush, or the stock white brush when none is usable. The area is clipped
    // to Win. The canvas brush is saved and put back, so the blit does not leave it changed.
    if (InPath) return;
    const TPt a = Dev(X, Y), b = Dev(X + W, Y + Hh);
    const int32_t l = Px(std::min(a.X, b.X)), t = Px(std::min(a.Y, b.Y)), r = Px(std::max(a.X, b.X)),
                  bt = Px(std::max(a.Y, b.Y));
    if (l >= r || t >= bt) return;
    ApplyClip();
    TBrush saved;
    saved.Assign(*C.Brush());
    TBrush br;
    MakeBrush(br, S.Brush.Kind == TObj::Brush && S.Brush.Style != BS_NULL ? S.Brush : StockObject(0));
    C.SetBrush(br);
    PatBlt(&C, std::max(l, Win.Left), std::max(t, Win.Top), std::min(r, Win.Right) - std::max(l, Win.Left),
           std::min(bt, Win.Bottom) - std::max(t, Win.Top), Rop);
    C.SetBrush(saved);
  }

  // ---- text

  void Text(double X, double Y, const std::string& Utf8, uint32_t Options, const TRect* Clip) {
    // With TA_UPDATECP the text starts at the current position and moves it. The height is mapped
    // with M22 and keeps the record's sign; a height of 0 gives 12 pixels.
    if (InPath || Utf8.empty()) return;
    const TObj& f = S.Font;
    const bool upd = (S.TextAlign & TA_UPDATECP) != 0;
    const TPt ref = upd ? Dev(S.Cur.X, S.Cur.Y) : Dev(X, Y);
    TFont* font = C.Font();
    font->SetName(f.Face.empty() ? "Arial" : f.Face);
    const double hs = std::fabs(f.Height * Full().M22);
    int32_t h = std::clamp(Px(hs), 1, 4096);
    if (f.Height == 0) h = 12;
    font->SetHeight(f.Height > 0 ? h : -h);
    TFontStyles st;
    if (f.Weight >= 600) st.Include(TFontStyle::fsBold);
    if (f.Italic) st.Include(TFontStyle::fsItalic);
    if (f.Underline) st.Include(TFontStyle::fsUnderline);
    if (f.StrikeOut) st.Include(TFontStyle::fsStrikeOut);
    font->SetStyle(st);
    font->SetOrientation(f.Escapement);
    font->SetColor(static_cast<TColor>(S.TextColor & 0xFFFFFF));
    // Brings the canvas's font handle up to date before the text settings are applied to it
    // directly.
    C.RequiredState();
    ApplyClip();
    // The update flag is removed, because this code keeps the current position itself.
    SetTextAlign(&C, S.TextAlign & ~TA_UPDATECP);
    SetTextColor(&C, static_cast<TColor>(S.TextColor & 0xFFFFFF));
    SetBkColor(&C, static_cast<TColor>(S.BkColor & 0xFFFFFF));
    SetBkMode(&C, S.BkMode);
    TRect rc;
    if (Clip) rc = *Clip;
    ExtTextOut(&C, Px(ref.X), Px(ref.Y), Options & (ETO_OPAQUE | ETO_CLIPPED), Clip ? &rc : nullptr, Utf8);
    // Moves the current position on by the text's width, converted back to logical units with M11.
    // When M11 is 0 the position stays.
    if (upd) {
      TSize sz;
      GetTextExtentPoint32(&C, Utf8, &sz);
      const double sc = Full().M11;
      if (sc != 0) S.Cur.X += sz.cx / sc;
    }
  }
  TRect DeviceRect(double L, double T, double R, double B) const {
    const TPt a = Dev(L, T), b = Dev(R, B);
    return TRect(Px(std::min(a.X, b.X)), Px(std::min(a.Y, b.Y)), Px(std::max(a.X, b.X)), Px(std::max(a.Y, b.Y)));
  }

  // ---- objects and state

  void Select(const TObj& O) {
    switch (O.Kind) {
      case TObj::Pen: S.Pen = O; break;
      case TObj::Brush: S.Brush = O; break;
      case TObj::Font: S.Font = O; break;
      default: break;
    }
  }
  // Capped at 4096 levels; saves past that are dropped, and restores count from the stack as it
  // stands.
  void Save() {
    if (Saved.size() < 4096) Saved.push_back(S);
  }
  void Restore(int32_t N) {
    // Negative: that many levels back; positive: the level itself (1 is the first save).
    int64_t target = N < 0 ? static_cast<int64_t>(Saved.size()) + N : static_cast<int64_t>(N) - 1;
    if (target < 0 || target >= static_cast<int64_t>(Saved.size())) return;
    S = Saved[static_cast<size_t>(target)];
    Saved.resize(static_cast<size_t>(target));
    ClipDirty = true;
  }

  // Reads at most Chars UTF-16 units and stops at the first NUL.
  static std::string FaceName16(const uint8_t* P, size_t Chars) {
    std::u16string s;
    for (size_t i = 0; i < Chars; ++i) {
      const char16_t c = static_cast<char16_t>(U16(P + 2 * i));
      if (!c) break;
      s.push_back(c);
    }
    return Utf16ToUtf8(s);
  }

  // ================= EMF =================

  bool RunEmf() {
    // The loop is bounded by both the data size and the header's record count, at least 1. A size
    // below 8, not a multiple of 4 or past the end makes playback fail, as does any record that
    // EmfRecord rejects.
    const uint8_t* d = D.data();
    const uint64_t n = D.size();
    uint64_t p = 0;
    for (uint32_t k = 0; p < n && k < std::max<uint32_t>(H.Records, 1); ++k) {
      if (p + 8 > n) return false;
      const uint32_t type = U32(d + p), size = U32(d + p + 4);
      if (size < 8 || (size & 3) != 0 || size > n - p) return false;
      if (type == 14) return true;  // end of file
      if (!EmfRecord(type, d + p, size)) return false;
      p += size;
    }
    return true;
  }

  // Points of a poly record: 32-bit or 16-bit pairs at Off, Count of them, all inside the record.
  static bool ReadPoints(const uint8_t* R, uint32_t Size, uint64_t Off, uint64_t Count, bool Short,
                         std::vector<TPt>& Out) {
    // Compares by division, so a huge Count cannot overflow Count * es. For example, Size 100 and
    // Off 28 with 8-byte points allow at most 9 points.
    const uint64_t es = Short ? 4 : 8;
    if (Off > Size || Count > (Size - Off) / es) return false;
    Out.resize(static_cast<size_t>(Count));
    for (uint64_t i = 0; i < Count; ++i) {
      const uint8_t* q = R + Off + i * es;
      Out[i] = Short ? TPt{double(S16(q)), double(S16(q + 2))} : TPt{double(S32(q)), double(S32(q + 4))};
    }
    return true;
  }

  bool EmfRecord(uint32_t Type, const uint8_t* R, uint32_t Size) {
    auto need = [&](uint32_t Bytes) { return Size >= Bytes; };
    auto i32 = [&](uint32_t Off) { return S32(R + Off); };
    switch (Type) {
      case 1: return true;  // header
      // ---- poly records
      case 2: case 3: case 4: case 5: case 6:
      case 85: case 86: case 87: case 88: case 89: {
        if (!need(28)) return false;
        const bool sh = Type >= 85;
        // Subtracting 83 maps the 16-bit types 85..89 onto the kinds 2..6 of their 32-bit
        // counterparts.
        const uint32_t kind = sh ? Type - 83 : Type;  // 2 bezier, 3 polygon, 4 polyline, 5 bezier-to, 6 polyline-to
        std::vector<TPt> pts;
        if (!ReadPoints(R, Size, 28, U32(R + 24), sh, pts)) return false;
        PolyKind(kind, pts);
        return true;
      }
      case 7: case 8: case 90: case 91: {
        if (!need(32)) return false;
        const bool sh = Type >= 90;
        const uint64_t polys = U32(R + 24), total = U32(R + 28);
        // The per-figure counts must fit in the record before the points that follow them are
        // read.
        if (polys > (Size - 32) / 4) return false;
        const uint64_t off = 32 + polys * 4;
        std::vector<TPt> pts;
        if (!ReadPoints(R, Size, off, total, sh, pts)) return false;
        std::vector<TFigure> figs;
        uint64_t at = 0;
        const bool polygon = Type == 8 || Type == 91;
        for (uint64_t i = 0; i < polys; ++i) {
          const uint64_t c = U32(R + 32 + 4 * i);
          // Comparing with total - at cannot overflow, since at never exceeds total, and a count
          // larger than the points left makes the record fail.
          if (c > total - at) return false;
          figs.push_back(Poly(std::vector<TPt>(pts.begin() + at, pts.begin() + at + c), polygon));
          at += c;
        }
        Draw(std::move(figs), polygon);
        return true;
      }
      case 56: {  // POLYDRAW
        if (!need(28)) return false;
        const uint64_t c = U32(R + 24);
        std::vector<TPt> pts;
        if (!ReadPoints(R, Size, 28, c, false, pts)) return false;
        // The type bytes, one per point, must fit after the points before PolyDraw reads them.
        if (28 + c * 8 + c > Size) return false;
        PolyDraw(pts, R + 28 + c * 8);
        return true;
      }
      case 92: {  // POLYDRAW16
        if (!need(28)) return false;
        const uint64_t c = U32(R + 24);
        std::vector<TPt> pts;
        if (!ReadPoints(R, Size, 28, c, true, pts)) return false;
        if (28 + c * 4 + c > Size) return false;
        PolyDraw(pts, R + 28 + c * 4);
        return true;
      }
      // ---- window, viewport, map mode
      case 9: if (!need(16)) return false; S.WExt = {double(i32(8)), double(i32(12))}; return true;
      case 10: if (!need(16)) return false; S.WOrg = {double(i32(8)), double(i32(12))}; return true;
      case 11: if (!need(16)) return false; S.VExt = {double(i32(8)), double(i32(12))}; return true;
      case 12: if (!need(16)) return false; S.VOrg = {double(i32(8)), double(i32(12))}; return true;
      case 31: case 32: {
        if (!need(24)) return false;
        const double xn = i32(8), xd = i32(12), yn = i32(16), yd = i32(20);
        // A zero divisor leaves the extent as it was. An extent of 100 scaled by 3/2 becomes 150.
        if (xd == 0 || yd == 0) return true;
        TPt& e = Type == 31 ? S.VExt : S.WExt;
        e.X = e.X * xn / xd;
        e.Y = e.Y * yn / yd;
        return true;
      }
      case 17: if (!need(12)) return false; S.MapMode = i32(8); return true;
      case 35: case 36: {
        if (!need(Type == 35 ? 32 : 36)) return false;
        // Type 35 has no mode field and always replaces the transform. For the other: mode 1
        // resets it, 2 applies the new transform before the current one, 3 after it, and 4
        // replaces it; other modes change nothing.
        TXform x{F32(R + 8), F32(R + 12), F32(R + 16), F32(R + 20), F32(R + 24), F32(R + 28)};
        const uint32_t mode = Type == 35 ? 4 : U32(R + 32);
        if (mode == 1) S.World = TXform();
        else if (mode == 2) S.World = x.Then(S.World);
        else if (mode == 3) S.World = S.World.Then(x);
        else if (mode == 4) S.World = x;
        return true;
      }
      // ---- simple state
      case 18: if (!need(12)) return false; S.BkMode = i32(8); return true;
      case 19: if (!need(12)) return false; S.PolyFill = i32(8) == WINDING ? WINDING : ALTERNATE; return true;
      // Mix modes are held to 1..16, so any value reaches SetROP2 inside the range.
      case 20: if (!need(12)) return false; S.Rop2 = std::clamp(i32(8), 1, 16); return true;
      case 22: if (!need(12)) return false; S.TextAlign = U32(R + 8); return true;
      case 24: if (!need(12)) return false; S.TextColor = U32(R + 8) & 0xFFFFFF; return true;
      case 25: if (!need(12)) return false; S.BkColor = U32(R + 8) & 0xFFFFFF; return true;
      // Only the value 2 means clockwise; anything else means counter-clockwise.
      case 57: if (!need(12)) return false; S.Clockwise = i32(8) == 2; return true;
      case 27: if (!need(16)) return false; MoveTo({double(i32(8)), double(i32(12))}); return true;
      case 54: if (!need(16)) return false; LineTo({double(i32(8)), double(i32(12))}); return true;
      case 33: Save(); return true;
      case 34: if (!need(12)) return false; Restore(i32(8)); return true;
      // ---- objects
      case 37: {
        if (!need(12)) return false;
        const uint32_t i = U32(R + 8);
        // A handle with the high bit set names a stock object. Others index the table, and an
        // index out of range selects nothing.
        if (i & 0x80000000u) Select(StockObject(i & 0x7FFFFFFF));
        else if (i < Objects.size()) Select(Objects[i]);
        return true;
      }
      case 40: {
        if (!need(12)) return false;
        const uint32_t i = U32(R + 8);
        // The deleted slot goes back to None, while S keeps any copy of it that was selected.
        if (i < Objects.size()) Objects[i] = TObj();
        return true;
      }
      case 38: {  // CREATEPEN
        if (!need(28)) return false;
        TObj o;
        o.Kind = TObj::Pen;
        o.Style = U32(R + 12);
        o.Width = i32(16);
        o.Color = U32(R + 24) & 0xFFFFFF;
        Store(U32(R + 8), o);
        return true;
      }
      case 95: {  // EXTCREATEPEN
        if (!need(44)) return false;
        TObj o;
        o.Kind = TObj::Pen;
        o.Style = U32(R + 28);
        o.Width = U32(R + 32);
        // A pen whose brush style is null draws nothing.
        if (U32(R + 36) == BS_NULL) o.Style = (o.Style & ~PS_STYLE_MASK) | PS_NULL;
        o.Color = U32(R + 40) & 0xFFFFFF;
        const uint64_t entries = U32(R + 48);
        // User dash lengths are read only when all the entries fit in the record, and at most 64
        // are kept.
        if ((o.Style & PS_STYLE_MASK) == PS_USERSTYLE && entries <= (Size - 52) / 4)
          for (uint64_t i = 0; i < std::min<uint64_t>(entries, 64); ++i) o.Dashes.push_back(U32(R + 52 + 4 * i));
        Store(U32(R + 8), o);
        return true;
      }
      case 39: {  // CREATEBRUSHINDIRECT
        if (!need(24)) return false;
        TObj o;
        o.Kind = TObj::Brush;
        o.Style = U32(R + 12);
        o.Color = U32(R + 16) & 0xFFFFFF;
        o.Hatch = U32(R + 20);
        // Styles other than null and hatched are drawn solid.
        if (o.Style != BS_NULL && o.Style != BS_HATCHED) o.Style = BS_SOLID;
        Store(U32(R + 8), o);
        return true;
      }
      case 93: case 94: {  // pattern brushes: drawn in the pattern's average colour
        if (!need(32)) return false;
        TObj o;
        o.Kind = TObj::Brush;
        // The pattern's bitmap is decoded only to average its colour; one that does not decode
        // gives black.
        o.Color = AverageOf(R, Size, U32(R + 16), U32(R + 20), U32(R + 24), U32(R + 28));
        Store(U32(R + 8), o);
        return true;
      }
      case 82: {  // EXTCREATEFONTINDIRECTW
        // The font's 92 bytes follow the 12 bytes of record type, size and slot.
        if (!need(12 + 92)) return false;
        TObj o;
        o.Kind = TObj::Font;
        const uint8_t* lf = R + 12;
        o.Height = S32(lf);
        o.Escapement = S32(lf + 8);
        o.Weight = S32(lf + 16);
        o.Italic = lf[20] != 0;
        o.Underline = lf[21] != 0;
        o.StrikeOut = lf[22] != 0;
        // The face name is 32 UTF-16 units at byte 28 of the font data.
        o.Face = FaceName16(lf + 28, 32);
        Store(U32(R + 8), o);
        return true;
      }
      // Storing a placeholder keeps later slot numbers in line; its Kind Other makes selecting it
      // change nothing.
      case 49: case 121: case 122: {  // palettes and colour spaces take a slot
        if (!need(12)) return false;
        TObj o;
        o.Kind = TObj::Other;
        Store(U32(R + 8), o);
        return true;
      }
      // ---- shapes
      case 42: case 43: {
        if (!need(24)) return false;
        if (Type == 42) Ellipse(i32(8), i32(12), i32(16), i32(20));
        else Rect(i32(8), i32(12), i32(16), i32(20));
        return true;
      }
      case 44: if (!need(32)) return false; RoundRect(i32(8), i32(12), i32(16), i32(20), i32(24), i32(28)); return true;
      case 45: case 46: case 47: case 55: {
        if (!need(40)) return false;
        const int kind = Type == 45 ? 0 : Type == 46 ? 1 : Type == 47 ? 2 : 3;
        ArcKind(kind, i32(8), i32(12), i32(16), i32(20), i32(24), i32(28), i32(32), i32(36));
        return true;
      }
      case 41: {  // ANGLEARC
        if (!need(28)) return false;
        // The radius is read unsigned and the angles in degrees. A line runs from the current
        // position to the arc's start, and the position ends at the arc's end.
        const double cx = i32(8), cy = i32(12), r = U32(R + 16);
        const double a0 = F32(R + 20) * std::numbers::pi / 180, sw = F32(R + 24) * std::numbers::pi / 180;
        std::vector<TPt> pts{S.Cur};
        ArcPoints(pts, cx - r, cy - r, cx + r, cy + r, a0, sw);
        S.Cur = pts.back();
        LineToPath(pts, false);
        return true;
      }
      case 15: {  // SETPIXELV
        if (!need(20)) return false;
        // Skipped inside a path, where a pixel has no figure to join.
        if (!InPath) {
          const TPt q = Dev(i32(8), i32(12));
          ApplyClip();
          SetPixel(&C, Px(q.X), Px(q.Y), static_cast<TColor>(U32(R + 16) & 0xFFFFFF));
        }
        return true;
      }
      // ---- paths
      case 59: InPath = true; Path.clear(); return true;
      // Closing the path keeps its figures for the fill, stroke or clip record that follows; the
      // record at 68 discards them instead.
      case 60: InPath = false; return true;
      case 61: CloseFigure(); return true;
      case 68: InPath = false; Path.clear(); return true;
      case 62: PathOp(true, false); return true;
      case 63: PathOp(true, true); return true;
      case 64: PathOp(false, true); return true;
      case 65: case 66: return true;  // flattened already; widening is left to the stroke
      case 67: {  // SELECTCLIPPATH
        if (!need(12)) return false;
        InPath = false;
        std::vector<TFigure> figs = TakePath();
        // Uses the figures collected so far under the current fill mode and empties the path.
        CombineClip(RegionOf(figs, S.PolyFill), i32(8));
        return true;
      }
      // ---- clipping
      case 30: case 29: {
        if (!need(24)) return false;
        // Type 30 intersects the clip with the rectangle, and type 29 cuts the rectangle out of
        // it.
        CombineClip(LogicalRect(i32(8), i32(12), i32(16), i32(20)), Type == 30 ? RGN_AND : RGN_DIFF);
        return true;
      }
      case 26: {  // OFFSETCLIPRGN
        if (!need(16)) return false;
        if (S.Clip) {
          const TXform t = Full();
          auto moved = std::make_shared<TRegion>(*S.Clip);
          // The offset is scaled by each axis's own factor of the mapping; rotation plays no part.
          // Without a clip there is nothing to move.
          moved->Offset(Px(i32(8) * t.M11), Px(i32(12) * t.M22));
          S.Clip = moved;
          ClipDirty = true;
        }
        return true;
      }
      case 75: {  // EXTSELECTCLIPRGN
        if (!need(16)) return false;
        const uint32_t cb = U32(R + 8), mode = U32(R + 12);
        if (cb > Size - 16) return false;
        // Copying an empty region removes the clip.
        if (mode == RGN_COPY && cb == 0) {
          S.Clip.reset();
          ClipDirty = true;
          return true;
        }
        // These rectangles are in the reference device's pixels, so only the frame fit maps them.
        std::optional<TRegion> rgn = RgnData(R + 16, cb, true);
        if (!rgn) return false;
        CombineClip(*rgn, static_cast<int>(mode));
        return true;
      }
      case 71: case 74: {  // FILLRGN (with its brush), PAINTRGN (with the selected one)
        // One record type carries a brush slot at byte 28, so its region data starts 4 bytes
        // later.
        const uint32_t dataOff = Type == 71 ? 32 : 28;
        if (!need(dataOff)) return false;
        const uint32_t len = U32(R + 24);
        if (len > Size - dataOff) return false;
        std::optional<TRegion> rgn = RgnData(R + dataOff, len, false);
        if (!rgn) return false;
        TObj b = S.Brush;
        if (Type == 71) {
          const uint32_t i = U32(R + 28);
          if (i & 0x80000000u) b = StockObject(i & 0x7FFFFFFF);
          else if (i < Objects.size()) b = Objects[i];
        }
        if (!InPath && b.Kind == TObj::Brush && b.Style != BS_NULL) {
          ApplyClip();
          SetROP2(&C, S.Rop2);
          TBrush br;
          MakeBrush(br, b);
          FillRgn(&C, *rgn, br);
        }
        return true;
      }
      // ---- bitmaps
      case 81: {  // STRETCHDIBITS
        if (!need(80)) return false;
        TDib dib;
        // A bitmap that does not decode is skipped, and the record still succeeds.
        if (DibAt(R, Size, U32(R + 48), U32(R + 52), U32(R + 56), U32(R + 60), dib))
          DrawDib(dib, i32(24), i32(28), i32(72), i32(76), i32(32), BottomUpY(dib, i32(36), i32(44)), i32(40),
                  i32(44), U32(R + 68));
        return true;
      }
      case 80: {  // SETDIBITSTODEVICE
        if (!need(76)) return false;
        TDib dib;
        if (DibAt(R, Size, U32(R + 48), U32(R + 52), U32(R + 56), U32(R + 60), dib))
          DrawDib(dib, i32(24), i32(28), i32(40), i32(44), i32(32), BottomUpY(dib, i32(36), i32(44)), i32(40),
                  i32(44), SRCCOPY);
        return true;
      }
      case 76: case 77: case 114: case 116: {  // BITBLT, STRETCHBLT, ALPHABLEND, TRANSPARENTBLT
        if (!need(100)) return false;
        const int32_t xd = i32(24), yd = i32(28), wd = i32(32), hd = i32(36);
        const uint32_t rop = U32(R + 40);
        const int32_t xs = i32(44), ys = i32(48);
        const uint32_t offBmi = U32(R + 84), cbBmi = U32(R + 88), offBits = U32(R + 92), cbBits = U32(R + 96);
        int32_t ws = wd, hs = hd;
        // Only the stretching types carry their own source size; type 76 uses the destination's.
        if (Type != 76) {
          if (!need(108)) return false;
          ws = i32(100);
          hs = i32(104);
        }
        // Without a bitmap the blit paints the brush. The alpha and transparent types then use
        // PATCOPY, because their rop field holds something else.
        if (cbBmi == 0) {
          PatternBlt(xd, yd, wd, hd, Type == 76 || Type == 77 ? rop : PATCOPY);
          return true;
        }
        TDib dib;
        if (DibAt(R, Size, offBmi, cbBmi, offBits, cbBits, dib)) {
          if (Type == 114) {
            // Constant alpha comes from the third byte of the rop field.
            DrawDib(dib, xd, yd, wd, hd, xs, ys, ws, hs, SRCCOPY, true, static_cast<uint8_t>((rop >> 16) & 255));
          } else {
            // The transparent type takes its key colour from the low 24 bits of the same field and
            // copies the rest.
            DrawDib(dib, xd, yd, wd, hd, xs, ys, ws, hs, Type == 116 ? SRCCOPY : rop, false, 255,
                    Type == 116 ? static_cast<int64_t>(rop & 0xFFFFFF) : -1);
          }
        }
        return true;
      }
      case 118: {  // GRADIENTFILL
        if (!need(36)) return false;
        const uint64_t nv = U32(R + 24), nt = U32(R + 28);
        const uint32_t mode = U32(R + 32);
        // Vertices are 16 bytes each. Triangles (mode 2) take three 4-byte indexes, rectangles
        // two.
        const uint64_t each = mode == 2 ? 12 : 8;
        // Vertices are checked first, then the mesh entries in the bytes after them. A 100-byte
        // record allows at most 4 vertices.
        if (nv > (Size - 36) / 16 || nt > (Size - 36 - nv * 16) / each) return false;
        if (InPath) return true;
        std::vector<TRIVERTEX> v(static_cast<size_t>(nv));
        // Triangles are filled from their corners where they map: the fill cuts them to the reach of device
        // pixels along their edges, where corners held there one by one would bend the edges.
        std::vector<TPt> at(static_cast<size_t>(nv));
        const TXform t = Full();
        for (uint64_t i = 0; i < nv; ++i) {
          const uint8_t* q = R + 36 + 16 * i;
          const TPt d = t.Apply({double(S32(q)), double(S32(q + 4))});
          at[i] = d;
          v[i].x = Px(d.X);
          v[i].y = Px(d.Y);
          v[i].Red = U16(q + 8), v[i].Green = U16(q + 10), v[i].Blue = U16(q + 12), v[i].Alpha = U16(q + 14);
        }
        const uint8_t* m = R + 36 + 16 * nv;
        ApplyClip();
        if (mode == 2) {
          // Triangles take the mean of their corners' colours.
          for (uint64_t i = 0; i < nt; ++i) {
            const uint32_t a = U32(m + 12 * i), b = U32(m + 12 * i + 4), c = U32(m + 12 * i + 8);
            if (a >= nv || b >= nv || c >= nv) continue;
            TObj br;
            br.Kind = TObj::Brush;
            // Channels are 16-bit, and the mean is shifted down to 8 bits: 0xFF00, 0 and 0 give
            // 0x5500, which is 0x55.
            br.Color = RGB(static_cast<uint8_t>((v[a].Red + v[b].Red + v[c].Red) / 3 >> 8),
                           static_cast<uint8_t>((v[a].Green + v[b].Green + v[c].Green) / 3 >> 8),
                           static_cast<uint8_t>((v[a].Blue + v[b].Blue + v[c].Blue) / 3 >> 8));
            // The triangle's brush stands in for the selected one only for this fill, and the
            // selected one comes back right after.
            const TObj keep = S.Brush;
            S.Brush = br;
            TFigure f;
            f.Closed = true;
            for (uint32_t k : {a, b, c}) f.P.push_back(at[k]);
            Fill({f});
            S.Brush = keep;
          }
        } else if (mode <= 1) {
          std::vector<GRADIENT_RECT> r;
          for (uint64_t i = 0; i < nt; ++i) {
            const uint32_t a = U32(m + 8 * i), b = U32(m + 8 * i + 4);
            if (a < nv && b < nv) r.push_back({a, b});
          }
          if (!r.empty())
            GradientFill(&C, v.data(), static_cast<uint32_t>(v.size()), r.data(), static_cast<uint32_t>(r.size()), mode);
        }
        return true;
      }
      // ---- text
      case 83: case 84: {
        if (!need(76)) return false;
        const int32_t x = i32(36), y = i32(40);
        const uint64_t chars = U32(R + 44), off = U32(R + 48);
        const uint32_t opts = U32(R + 52);
        // Type 84 holds 2 bytes per character, so both the bounds check and the decoding use this
        // byte count.
        const uint64_t bytes = chars * (Type == 84 ? 2 : 1);
        if (off > Size || bytes > Size - off) return false;
        std::string s = Type == 84 ? Utf16BytesToUtf8(R + off, static_cast<size_t>(bytes))
                                   : CodePageToUtf8(std::string_view(reinterpret_cast<const char*>(R + off), bytes));
        // The rectangle is passed only when the options ask for an opaque or clipped background.
        TRect rc = DeviceRect(i32(56), i32(60), i32(64), i32(68));
        Text(x, y, s, opts, (opts & (ETO_OPAQUE | ETO_CLIPPED)) ? &rc : nullptr);
        return true;
      }
      default: return true;  // records that change nothing drawn here (comments, colour matching, ...)
    }
  }

  // For example, H 100, Y 10 and height 20 give 70, the top row of that rectangle counted from the
  // top.
  static int32_t BottomUpY(const TDib& Dib, int32_t Y, int32_t Hs) {
    // Source rectangles of bottom-up DIBs are measured from the lower-left corner.
    return Dib.H - Y - std::abs(Hs);
  }

  // An index out of range drops the object, leaving the table as it was.
  void Store(uint32_t Index, const TObj& O) {
    if (Index < Objects.size()) Objects[Index] = O;
  }

  bool DibAt(const uint8_t* R, uint32_t Size, uint32_t OffBmi, uint32_t CbBmi, uint32_t OffBits, uint32_t CbBits,
             TDib& Out) const {
    // Each offset and length pair is checked against the record's size, in a form that cannot
    // overflow, before DecodeDib reads it.
    if (OffBmi > Size || CbBmi > Size - OffBmi || OffBits > Size || CbBits > Size - OffBits) return false;
    return DecodeDib(R + OffBmi, CbBmi, R + OffBits, CbBits, Out);
  }

  COLORREF AverageOf(const uint8_t* R, uint32_t Size, uint32_t OffBmi, uint32_t CbBmi, uint32_t OffBits,
                     uint32_t CbBits) const {
    TDib dib;
    // Returns black when the bitmap does not decode.
    if (!DibAt(R, Size, OffBmi, CbBmi, OffBits, CbBits, dib) || dib.Px.empty()) return 0;
    uint64_t r = 0, g = 0, b = 0;
    for (uint32_t c : dib.Px) r += (c >> 16) & 255, g += (c >> 8) & 255, b += c & 255;
    const uint64_t n = dib.Px.size();
    return RGB(static_cast<uint8_t>(r / n), static_cast<uint8_t>(g / n), static_cast<uint8_t>(b / n));
  }

  // RGNDATA: rectangles in device units of the reference device (Device) or logical units.
  std::optional<TRegion> RgnData(const uint8_t* P, uint32_t Len, bool Device) const {
    // The data is a 32-byte header with the rectangle count at byte 8, then 16-byte rectangles.
    // Device rectangles in WMF use the identity; logical ones go through Dev. Each rectangle is
    // cut to Win, and those left empty are dropped.
    if (Len < 32) return std::nullopt;
    const uint64_t count = U32(P + 8);
    if (count > (Len - 32) / 16) return std::nullopt;
    std::vector<TRect> rects;
    rects.reserve(static_cast<size_t>(count));
    const TXform fit{PX, 0, 0, PY, Dest.Left - H.FrameLeft * PX, Dest.Top - H.FrameTop * PY};
    for (uint64_t i = 0; i < count; ++i) {
      const uint8_t* q = P + 32 + 16 * i;
      const double l = S32(q), t = S32(q + 4), r = S32(q + 8), b = S32(q + 12);
      TPt a, c;
      if (Device) {
        const TXform& f = Emf ? fit : TXform();
        a = f.Apply({l, t});
        c = f.Apply({r, b});
      } else {
        a = Dev(l, t);
        c = Dev(r, b);
      }
      const TRect rc(std::max(Px(std::min(a.X, c.X)), Win.Left), std::max(Px(std::min(a.Y, c.Y)), Win.Top),
                     std::min(Px(std::max(a.X, c.X)), Win.Right), std::min(Px(std::max(a.Y, c.Y)), Win.Bottom));
      if (rc.Left < rc.Right && rc.Top < rc.Bottom) rects.push_back(rc);
    }
    return TRegion::FromRects(rects);
  }

  // 2 bezier, 3 polygon, 4 polyline, 5 bezier-to, 6 polyline-to
  void PolyKind(uint32_t Kind, const std::vector<TPt>& Pts) {
    // After the first point, each group of three adds one curve, and leftover points are ignored:
    // seven points make two curves.
    switch (Kind) {
      case 2: {
        if (Pts.empty()) return;
        std::vector<TPt> out{Pts[0]};
        for (size_t i = 1; i + 2 < Pts.size(); i += 3) Bezier(out, Pts[i - 1], Pts[i], Pts[i + 1], Pts[i + 2]);
        Draw({Poly(out, false)}, false);
        return;
      }
      case 3: Draw({Poly(Pts, true)}, true); return;
      case 4: Draw({Poly(Pts, false)}, false); return;
      case 5: {
        std::vector<TPt> out{S.Cur};
        TPt cur = S.Cur;
        // Each curve starts where the last one ended, beginning at the current position, which
        // ends on the last curve's end point.
        for (size_t i = 0; i + 2 < Pts.size(); i += 3) {
          Bezier(out, cur, Pts[i], Pts[i + 1], Pts[i + 2]);
          cur = Pts[i + 2];
        }
        S.Cur = cur;
        LineToPath(out, false);
        return;
      }
      case 6: {
        if (Pts.empty()) return;
        std::vector<TPt> out{S.Cur};
        out.insert(out.end(), Pts.begin(), Pts.end());
        S.Cur = Pts.back();
        LineToPath(out, false);
        return;
      }
    }
  }

  void PolyDraw(const std::vector<TPt>& Pts, const uint8_t* Types) {
    // Types holds one byte per point, checked by the caller. A curve flag without two more points
    // after it draws nothing. The close flag is read from the last point used, so after a curve it
    // is the flag of the curve's end point.
    constexpr uint8_t PT_CLOSEFIGURE = 1, PT_LINETO = 2, PT_BEZIERTO = 4, PT_MOVETO = 6;
    for (size_t i = 0; i < Pts.size(); ++i) {
      const uint8_t t = Types[i] & ~PT_CLOSEFIGURE;
      if (t == PT_MOVETO) {
        MoveTo(Pts[i]);
      } else if (t == PT_LINETO) {
        LineTo(Pts[i]);
      } else if (t == PT_BEZIERTO && i + 2 < Pts.size()) {
        PolyKind(5, {Pts[i], Pts[i + 1], Pts[i + 2]});
        i += 2;
      }
      if (Types[std::min(i, Pts.size() - 1)] & PT_CLOSEFIGURE) CloseFigure();
    }
  }

  // ================= WMF =================

  bool RunWmf() {
    // Record sizes are counted in 16-bit words: a size of 5 is 10 bytes, 4 of them parameters
    // after the 6-byte head. The function 0 ends playback. Records start where the parsed header
    // says.
    const uint8_t* d = D.data();
    const uint64_t n = D.size();
    uint64_t p = H.RecordStart;
    while (p < n) {
      if (p + 6 > n) return false;
      const uint64_t size = static_cast<uint64_t>(U32(d + p)) * 2;
      const uint16_t fn = U16(d + p + 4);
      if (fn == 0) return true;  // end of file
      if (size < 6 || size > n - p) return false;
      if (!WmfRecord(fn, d + p + 6, static_cast<uint32_t>(size - 6))) return false;
      p += size;
    }
    return true;
  }

  // Objects here have no slot number of their own; each takes the first free slot, the way the
  // records' later select and delete indexes count them. With no free slot the object is dropped.
  int StoreWmf(const TObj& O) {
    for (size_t i = 0; i < Objects.size(); ++i)
      if (Objects[i].Kind == TObj::None) {
        Objects[i] = O;
        return static_cast<int>(i);
      }
    return -1;
  }

  bool WmfRecord(uint16_t Fn, const uint8_t* P, uint32_t Len) {
    auto need = [&](uint32_t Bytes) { return Len >= Bytes; };
    // Parameters are read from the end backward, so the handlers take y before x, as in {s(1),
    // s(0)} for a point.
    auto s = [&](uint32_t I) { return double(S16(P + 2 * I)); };
    switch (Fn) {
      case 0x020B: if (!need(4)) return false; S.WOrg = {s(1), s(0)}; return true;
      case 0x020C: if (!need(4)) return false; S.WExt = {s(1), s(0)}; return true;
      case 0x020F: if (!need(4)) return false; S.WOrg.X += s(1); S.WOrg.Y += s(0); return true;
      // Scales the window extent: x by s(3)/s(2) and y by s(1)/s(0), only when both divisors are
      // nonzero.
      case 0x0410: {
        if (!need(8)) return false;
        if (s(2) != 0 && s(0) != 0) {
          S.WExt.X = S.WExt.X * s(3) / s(2);
          S.WExt.Y = S.WExt.Y * s(1) / s(0);
        }
        return true;
      }
      case 0x020D: case 0x020E: case 0x0211: case 0x0412: case 0x0103: case 0x0105: case 0x0107: case 0x0108:
      case 0x020A: case 0x0231: case 0x0626: case 0x0234: case 0x0035: case 0x0037: case 0x0436: case 0x0139:
        return true;  // viewport (the destination decides it), map mode, escapes, palettes
      case 0x0102: if (!need(2)) return false; S.BkMode = S16(P); return true;
      case 0x0104: if (!need(2)) return false; S.Rop2 = std::clamp<int>(S16(P), 1, 16); return true;
      case 0x0106: if (!need(2)) return false; S.PolyFill = S16(P) == WINDING ? WINDING : ALTERNATE; return true;
      case 0x012E: if (!need(2)) return false; S.TextAlign = U16(P); return true;
      case 0x0201: if (!need(4)) return false; S.BkColor = U32(P) & 0xFFFFFF; return true;
      case 0x0209: if (!need(4)) return false; S.TextColor = U32(P) & 0xFFFFFF; return true;
      case 0x001E: Save(); return true;
      case 0x0127: if (!need(2)) return false; Restore(S16(P)); return true;
      // Moves the current position without starting a path figure.
      case 0x0214: if (!need(4)) return false; S.Cur = {s(1), s(0)}; return true;
      case 0x0213: if (!need(4)) return false; LineTo({s(1), s(0)}); return true;
      case 0x041B: if (!need(8)) return false; Rect(s(3), s(2), s(1), s(0)); return true;
      case 0x0418: if (!need(8)) return false; Ellipse(s(3), s(2), s(1), s(0)); return true;
      case 0x061C: if (!need(12)) return false; RoundRect(s(5), s(4), s(3), s(2), s(1), s(0)); return true;
      case 0x0817: case 0x0830: case 0x081A: {
        if (!need(16)) return false;
        ArcKind(Fn == 0x0817 ? 0 : Fn == 0x0830 ? 1 : 2, s(7), s(6), s(5), s(4), s(3), s(2), s(1), s(0));
        return true;
      }
      case 0x041F: {  // SETPIXEL
        if (!need(8)) return false;
        if (!InPath) {
          const TPt q = Dev(s(3), s(2));
          ApplyClip();
          SetPixel(&C, Px(q.X), Px(q.Y), static_cast<TColor>(U32(P) & 0xFFFFFF));
        }
        return true;
      }
      case 0x0324: case 0x0325: {
        if (!need(2)) return false;
        const uint32_t c = U16(P);
        std::vector<TPt> pts;
        if (!WmfPoints(P, Len, 2, c, pts)) return false;
        if (Fn == 0x0324) Draw({Poly(pts, true)}, true);
        else Draw({Poly(pts, false)}, false);
        return true;
      }
      case 0x0538: {  // POLYPOLYGON
        if (!need(2)) return false;
        const uint32_t polys = U16(P);
        // The counts array must fit before the points are summed and read.
        if (2 + 2ull * polys > Len) return false;
        uint64_t total = 0;
        for (uint32_t i = 0; i < polys; ++i) total += U16(P + 2 + 2 * i);
        std::vector<TPt> pts;
        if (!WmfPoints(P, Len, 2 + 2 * polys, total, pts)) return false;
        std::vector<TFigure> figs;
        uint64_t at = 0;
        for (uint32_t i = 0; i < polys; ++i) {
          const uint32_t c = U16(P + 2 + 2 * i);
          // WmfPoints has already checked the sum of the counts, so every slice lies inside pts.
          figs.push_back(Poly(std::vector<TPt>(pts.begin() + at, pts.begin() + at + c), true));
          at += c;
        }
        Draw(std::move(figs), true);
        return true;
      }
      case 0x012D: {
        if (!need(2)) return false;
        const uint32_t i = U16(P);
        if (i < Objects.size()) Select(Objects[i]);
        return true;
      }
      case 0x01F0: {
        if (!need(2)) return false;
        const uint32_t i = U16(P);
        if (i < Objects.size()) Objects[i] = TObj();
        return true;
      }
      case 0x02FA: {
        if (!need(10)) return false;
        TObj o;
        o.Kind = TObj::Pen;
        o.Style = U16(P);
        o.Width = S16(P + 2);
        o.Color = U32(P + 6) & 0xFFFFFF;
        StoreWmf(o);
        return true;
      }
      case 0x02FC: {
        if (!need(6)) return false;
        TObj o;
        o.Kind = TObj::Brush;
        o.Style = U16(P);
        o.Color = U32(P + 2) & 0xFFFFFF;
        // The hatch word is optional, and 0 when the record is short.
        o.Hatch = Len >= 8 ? U16(P + 6) : 0;
        if (o.Style != BS_NULL && o.Style != BS_HATCHED) o.Style = BS_SOLID;
        StoreWmf(o);
        return true;
      }
      case 0x0142: case 0x01F9: {  // pattern brushes: their average colour
        TObj o;
        o.Kind = TObj::Brush;
        // Only one of the two types carries a bitmap, after 4 bytes; the other, and a bitmap that
        // does not decode, give black.
        if (Fn == 0x0142 && Len >= 4) {
          TDib dib;
          const uint64_t hb = DibHeaderBytes(P + 4, Len - 4);
          if (hb && hb <= Len - 4 && DecodeDib(P + 4, hb, P + 4 + hb, Len - 4 - hb, dib) && !dib.Px.empty()) {
            uint64_t r = 0, g = 0, b = 0;
            for (uint32_t c : dib.Px) r += (c >> 16) & 255, g += (c >> 8) & 255, b += c & 255;
            const uint64_t n = dib.Px.size();
            o.Color = RGB(static_cast<uint8_t>(r / n), static_cast<uint8_t>(g / n), static_cast<uint8_t>(b / n));
          }
        }
        StoreWmf(o);
        return true;
      }
      case 0x02FB: {  // CREATEFONTINDIRECT
        if (!need(18)) return false;
        TObj o;
        o.Kind = TObj::Font;
        o.Height = S16(P);
        o.Escapement = S16(P + 4);
        o.Weight = S16(P + 8);
        o.Italic = P[10] != 0;
        o.Underline = P[11] != 0;
        o.StrikeOut = P[12] != 0;
        std::string face;
        // The face name is read from byte 18, at most 32 bytes, up to the first NUL.
        for (uint32_t i = 18; i < Len && i < 50 && P[i]; ++i) face.push_back(static_cast<char>(P[i]));
        o.Face = CodePageToUtf8(face);
        StoreWmf(o);
        return true;
      }
      case 0x00F7: case 0x06FF: {
        TObj o;
        o.Kind = TObj::Other;
        StoreWmf(o);
        return true;
      }
      case 0x0416: case 0x0415: {
        if (!need(8)) return false;
        CombineClip(LogicalRect(s(3), s(2), s(1), s(0)), Fn == 0x0416 ? RGN_AND : RGN_DIFF);
        return true;
      }
      case 0x0220: {
        if (!need(4)) return false;
        if (S.Clip) {
          const TXform t = Full();
          auto moved = std::make_shared<TRegion>(*S.Clip);
          moved->Offset(Px(s(1) * t.M11), Px(s(0) * t.M22));
          S.Clip = moved;
          ClipDirty = true;
        }
        return true;
      }
      case 0x012C: {  // SELECTCLIPREGION: only "no clip" is understood
        if (!need(2)) return false;
        S.Clip.reset();
        ClipDirty = true;
        return true;
      }
      case 0x061D: {  // PATBLT
        if (!need(12)) return false;
        PatternBlt(s(5), s(4), s(3), s(2), U32(P));
        return true;
      }
      case 0x0521: {  // TEXTOUT
        if (!need(2)) return false;
        const uint32_t c = U16(P);
        // The string is padded to an even length, with y and then x after it: 5 characters put
        // them at byte 8.
        const uint32_t sp = 2 + ((c + 1) & ~1u);
        if (sp + 4 > Len) return false;
        Text(S16(P + sp + 2), S16(P + sp), CodePageToUtf8(std::string_view(reinterpret_cast<const char*>(P + 2), c)), 0,
             nullptr);
        return true;
      }
      case 0x0A32: {  // EXTTEXTOUT
        if (!need(8)) return false;
        // Y comes first, then x, the count and the options; an opaque or clipped background adds
        // an 8-byte rectangle before the string.
        const uint32_t c = U16(P + 4), opts = U16(P + 6);
        uint32_t sp = 8;
        TRect rc;
        const bool hasRect = (opts & (ETO_OPAQUE | ETO_CLIPPED)) != 0;
        if (hasRect) {
          if (!need(16)) return false;
          rc = DeviceRect(S16(P + 8), S16(P + 10), S16(P + 12), S16(P + 14));
          sp = 16;
        }
        if (sp + c > Len) return false;
        Text(S16(P + 2), S16(P), CodePageToUtf8(std::string_view(reinterpret_cast<const char*>(P + sp), c)), opts,
             hasRect ? &rc : nullptr);
        return true;
      }
      case 0x0F43: {  // STRETCHDIB
        if (!need(22)) return false;
        const uint32_t rop = U32(P);
        TDib dib;
        // The bitmap follows 22 bytes of fixed parameters.
        if (WmfDib(P + 22, Len - 22, dib))
          DrawDib(dib, s(10), s(9), s(8), s(7), s(6), BottomUpY(dib, S16(P + 10), S16(P + 6)), s(4), s(3), rop);
        return true;
      }
      case 0x0B41: case 0x0940: {  // DIBSTRETCHBLT, DIBBITBLT
        const bool stretch = Fn == 0x0B41;
        const uint32_t fixed = stretch ? 20 : 16;
        if (!need(fixed)) return false;
        const uint32_t rop = U32(P);
        if (Len == fixed + 2) {
          // No bitmap: a pattern blit over the destination.
          if (stretch) PatternBlt(s(10), s(9), s(8), s(7), rop);
          else PatternBlt(s(8), s(7), s(6), s(5), rop);
          return true;
        }
        TDib dib;
        // A bitmap that does not decode is skipped, and the record still succeeds.
        if (!WmfDib(P + fixed, Len - fixed, dib)) return true;
        if (stretch) DrawDib(dib, s(9), s(8), s(7), s(6), s(5), s(4), s(3), s(2), rop);
        else DrawDib(dib, s(7), s(6), s(5), s(4), s(3), s(2), s(5), s(4), rop);
        return true;
      }
      case 0x0D33: {  // SETDIBTODEV
        if (!need(18)) return false;
        TDib dib;
        if (WmfDib(P + 18, Len - 18, dib))
          DrawDib(dib, s(8), s(7), s(6), s(5), s(4), BottomUpY(dib, S16(P + 6), S16(P + 10)), s(6), s(5), SRCCOPY);
        return true;
      }
      default: return true;
    }
  }

  static bool WmfPoints(const uint8_t* P, uint32_t Len, uint64_t Off, uint64_t Count, std::vector<TPt>& Out) {
    // Pairs are 16-bit x then y; the division form keeps Count * 4 from overflowing.
    if (Off > Len || Count > (Len - Off) / 4) return false;
    Out.resize(static_cast<size_t>(Count));
    for (uint64_t i = 0; i < Count; ++i) Out[i] = {double(S16(P + Off + 4 * i)), double(S16(P + Off + 4 * i + 2))};
    return true;
  }
  static bool WmfDib(const uint8_t* P, uint32_t Len, TDib& Out) {
    // Everything after the header and colour table is taken as the bits.
    const uint64_t hb = DibHeaderBytes(P, Len);
    if (!hb || hb > Len) return false;
    return DecodeDib(P, hb, P + hb, Len - hb, Out);
  }
};

}  // namespace

// Fails without drawing when there is no data or the canvas has no bitmap; the player needs the
// bitmap's size for Win and its pixels for bitmap drawing.
bool TQxMetafile::Play(TCanvas& Canvas, const TRect& Dest) {
  if (FData.empty()) return false;
  if (!Canvas.Bitmap()) return false;
  TPlayer player(Canvas, FData, FHeader, FEnhanced, Dest);
  return player.Run();
}
