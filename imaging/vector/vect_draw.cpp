// Drawing of vector objects: on the view's back buffer after the layers, permanently into a bitmap, and
// the rubber bands and grips of mouse work.
#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/canvas.h"
#include "imaging/foundation/geometry_helpers.h"
#include "imaging/foundation/helpers.h"
#include "imaging/foundation/utils.h"
#include "imaging/processing/blur.h"
#include "imaging/foundation/locale.h"
#include "imaging/vector/vect.h"
#include "platform/base/numeric.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/draw_work.h"
#include "platform/graphics/picture.h"

namespace {
constexpr double kPi = 3.14159265358979323846;

// A coordinate worked out in a wider type, held to the 32-bit range: that far out is past any canvas.
int32_t CoordF(double V) {
  if (std::isnan(V)) return 0;
  return V <= double(INT32_MIN) ? INT32_MIN : V >= double(INT32_MAX) ? INT32_MAX : int32_t(V);
}
int32_t CoordI(int64_t V) { return int32_t(std::clamp<int64_t>(V, INT32_MIN, INT32_MAX)); }
// One past a coordinate, for the right and bottom edges that rectangles leave out.
int32_t Past(int32_t V) { return V == INT32_MAX ? V : V + 1; }

void Grow(TRect& E, int64_t X64, int64_t Y64) {
  const int32_t X = CoordI(X64), Y = CoordI(Y64);
  E.Left = std::min(E.Left, X);
  E.Top = std::min(E.Top, Y);
  E.Right = std::max(E.Right, X);
  E.Bottom = std::max(E.Bottom, Y);
}

const TRect kEmptyExtent(2000000000, 2000000000, -2000000000, -2000000000);

bool IsLineKind(TQxVObjectKind K) {
  return K == TQxVObjectKind::qvkLine || K == TQxVObjectKind::qvkRuler || K == TQxVObjectKind::qvkLabelledLine;
}

void SetFontFrom(TFont& F, const TQxLogFont& L, int32_t Height, TColor Color, uint8_t Quality) {
  QxApplyLogFont(L, F);
  F.SetHeight(Height);
  F.SetColor(Color);
  static const TFontQuality kQ[7] = {TFontQuality::fqAntialiased,   TFontQuality::fqClearType,
                                     TFontQuality::fqClearTypeNatural, TFontQuality::fqDefault,
                                     TFontQuality::fqDraft,           TFontQuality::fqNonAntialiased,
                                     TFontQuality::fqProof};
  F.SetQuality(Quality < 7 ? kQ[Quality] : TFontQuality::fqDefault);
}

// Measurements read in Greek on a Greek system: its letters need their own character set.
void SetGreekCharset(TFont& F) {
  if (QxCharsetOfSystemLanguage() == 161) F.SetCharset(161);
}
// The points of a polyline or polygon that make a difference on a W x H destination (see the caller);
// empty when every point does.
// Period: a length every dash pattern the pen may be drawn with repeats after (0 for a solid pen).
std::vector<TPoint> PointsThatShow(const std::vector<TPoint>& P, bool Solid, const TRect& Dest, int64_t Margin, int64_t Period) {
  // Which side of the destination a point is beyond: bit 0 left, 1 right, 2 above, 3 below.
  const auto side = [&](const TPoint& Q) {
    return (Q.X < Dest.Left - Margin ? 1 : 0) | (Q.X >= Dest.Right + Margin ? 2 : 0) |
           (Q.Y < Dest.Top - Margin ? 4 : 0) | (Q.Y >= Dest.Bottom + Margin ? 8 : 0);
  };
  // The points are copied only from the first one left out: a figure that keeps them all (as one with a
  // dashed pen and no repeats does) is walked once and not copied.
  std::vector<TPoint> out;
  bool dropped = false;
  size_t i = 0, walked = 0;
  const auto kept = [&] { return dropped ? out.size() : i; };
  const auto back = [&](size_t k) -> const TPoint& { return dropped ? out[out.size() - 1 - k] : P[i - 1 - k]; };
  const auto drop = [&] {
    if (!dropped) out.assign(P.begin(), P.begin() + std::ptrdiff_t(i));
    dropped = true;
  };
  for (; i < P.size(); ++i) {
    if (kept() > 0 && back(0) == P[i]) {
      drop();
      continue;
    }
    // A point between two that share a side with it: the segments through it stay beyond that side.
    if (Solid && kept() >= 1 && i + 1 < P.size() && (side(back(0)) & side(P[i]) & side(P[i + 1])) != 0 &&
        !(P[i + 1] == P[i])) {
      drop();
      continue;
    }
    // Back and forth between two points (y x y, then x y x): the middle pair retraces a segment both ways,
    // turning at each end as the figure already turns there (with the round joins polylines are drawn
    // with; a miter or bevel turn is drawn a little apart each time on the anti-aliased road), and its two
    // edges cancel in a fill.
    if (Solid && kept() >= 3 && i + 2 < P.size()) {
      const TPoint &x = back(1), &y = back(0);
      if (back(2) == y && P[i] == x && P[i + 1] == y && P[i + 2] == x) {
        drop();
        ++i;
        continue;
      }
    }
    // Trips back and forth along one segment of whole length, dashed: the dashes of a trip depend only on its
    // way and on the length walked before it, so after a whole number of periods the trips repeat what those
    // before drew. The repeats go, all but one round of them; what is left out is a whole number of periods
    // of the pattern walked there and back, so the trips after it, and the figure's end, keep their dashes
    // (and a fill its winding: each pair left out cancels).
    if (!Solid && Period > 0 && i >= walked && kept() >= 2 && back(1) == P[i]) {
      const TPoint x = back(1), y = back(0);
      size_t k = 0;
      while (i + k < P.size() && P[i + k] == (k % 2 ? y : x)) ++k;
      walked = i + k;  // a run that stays is not walked again from each of its points
      const int64_t dx = int64_t(y.X) - x.X, dy = int64_t(y.Y) - x.Y;
      const unsigned __int128 d2 = (unsigned __int128)(dx < 0 ? -dx : dx) * uint64_t(dx < 0 ? -dx : dx) +
                                   (unsigned __int128)(dy < 0 ? -dy : dy) * uint64_t(dy < 0 ? -dy : dy);
      uint64_t len = uint64_t(std::sqrt(double(d2)));
      while ((unsigned __int128)len * len > d2) --len;
      while ((unsigned __int128)(len + 1) * (len + 1) <= d2) ++len;
      if ((unsigned __int128)len * len == d2) {
        // Pairs of trips until the length walked is a whole number of periods.
        const uint64_t pair = uint64_t((2 * (unsigned __int128)len) % uint64_t(Period));
        const uint64_t round = 2 * (pair == 0 ? 1 : uint64_t(Period) / std::gcd(pair, uint64_t(Period)));
        if (k >= 2 * round) {
          const size_t keep = size_t(round + (k - round) % round);
          drop();
          for (size_t t = 0; t < keep; ++t) out.push_back(t % 2 ? y : x);
          i += k - 1;
          continue;
        }
      }
    }
    if (dropped) out.push_back(P[i]);
  }
  if (!dropped) return {};
  return out;
}

}  // namespace

// ---------------------------------------------------------------- free helpers

void QxAndFillRect(TBitmap* Bitmap, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor Color) {
  if (!Bitmap) return;
  QxOrderCorners(X1, Y1, X2, Y2);
  X1 = std::max(0, X1), Y1 = std::max(0, Y1);
  X2 = std::min(Bitmap->Width() - 1, X2), Y2 = std::min(Bitmap->Height() - 1, Y2);
  const TQxRGB c = QxTColorToRGB(Color);
  for (int32_t y = Y1; y <= Y2; ++y) {
    uint8_t* row = static_cast<uint8_t*>(Bitmap->ScanLine(y));
    if (Bitmap->PixelFormat() == TPixelFormat::pf24bit) {
      for (int32_t x = X1; x <= X2; ++x) {
        row[x * 3] &= c.b;
        row[x * 3 + 1] &= c.g;
        row[x * 3 + 2] &= c.r;
      }
    } else if (Bitmap->PixelFormat() == TPixelFormat::pf8bit) {
      for (int32_t x = X1; x <= X2; ++x) row[x] = c.r;
    }
  }
}

void QxDrawBitmapFrame(TQxBitmap* Bitmap, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t Width,
                       TColor Color) {
  if (!Bitmap || Bitmap->Width() <= 0 || Bitmap->Height() <= 0 || Width <= 0) return;
  const TQxRGB c = QxTColorToRGB(Color);
  const bool alpha = Bitmap->HasAlphaChannel();
  // The frame is the band of the rectangle less than Width from its edge (each pass of a shrinking ring
  // takes the pixels at one distance). Corners and width come from files: only the band's pixels inside
  // the bitmap are walked, each once, in 64 bits.
  const int64_t l = X1, t = Y1, r = X2, b = Y2, w = Width, bw = Bitmap->Width(), bh = Bitmap->Height();
  auto put = [&](int64_t From, int64_t To, int64_t Y) {
    From = std::max<int64_t>(From, 0), To = std::min<int64_t>(To, bw - 1);
    for (int64_t x = From; x <= To; ++x) {
      Bitmap->SetPixel24(int32_t(x), int32_t(Y), c);
      if (alpha) Bitmap->SetAlpha(int32_t(x), int32_t(Y), 255);
    }
    QvDrawWork().FramePixels += std::max<int64_t>(0, To - From + 1);
  };
  for (int64_t y = std::max<int64_t>(t, 0), last = std::min<int64_t>(b, bh - 1); y <= last; ++y) {
    if (std::min(y - t, b - y) < w) {
      put(l, r, y);
    } else {
      // The left band, then the right one from where the left stops.
      const int64_t leftEnd = std::min(l + w - 1, r);
      put(l, leftEnd, y);
      put(std::max(r - w + 1, leftEnd + 1), r, y);
    }
  }
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of S; 0 when none starts there. The second
// byte's range rules out overlong forms, surrogates and code points past U+10FFFF.
size_t Utf8SequenceLength(std::string_view S) {
  const auto at = [&](size_t I) { return static_cast<unsigned char>(S[I]); };
  const unsigned char u = at(0);
  if (u < 0x80) return 1;
  const size_t n = u >= 0xC2 && u <= 0xDF ? 2 : u >= 0xE0 && u <= 0xEF ? 3 : u >= 0xF0 && u <= 0xF4 ? 4 : 0;
  if (n == 0 || S.size() < n) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((at(k) & 0xC0) != 0x80) return 0;
  const unsigned char v = at(1);
  if ((u == 0xE0 && v < 0xA0) || (u == 0xED && v > 0x9F) || (u == 0xF0 && v < 0x90) || (u == 0xF4 && v > 0x8F))
    return 0;
  return n;
}

// The character at byte I of a UTF-8 text, as its bytes and code point (a byte that starts no well-formed
// sequence stands as U+FFFD); returns the byte after it.
struct TUtf8Char {
  std::string_view Bytes;
  uint32_t Cp = 0;
};
size_t NextUtf8Char(std::string_view Text, size_t I, TUtf8Char& C) {
  const unsigned char u = static_cast<unsigned char>(Text[I]);
  if (u < 0x80) {
    C = {Text.substr(I, 1), u};
    return I + 1;
  }
  const size_t n = Utf8SequenceLength(Text.substr(I));
  if (n == 0) {
    C = {"\xEF\xBF\xBD", 0xFFFD};
    return I + 1;
  }
  uint32_t cp = u & (0x7Fu >> n);
  for (size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(Text[I + k]) & 0x3F);
  C = {Text.substr(I, n), cp};
  return I + n;
}

// How far a character's ink reaches from its point along a path (its glyph box's width plus height), for
// each turn and character met: measured once each, looked up without a search for the characters met most.
// A path's turns are whole tenths of a degree within one round (or the one set turn), so the ASCII table of
// every turn met is kept for the whole walk: some 3,600 at most, a kilobyte each. Characters beyond ASCII
// are far more, so their tables start over past a number measured, and the ASCII ones stay.
class TPathGlyphReach {
 public:
  static constexpr size_t kWideHeld = 65536;
  struct TWide {
    std::array<std::pair<uint32_t, int64_t>, 256> Slots{};  // code points from 0x80 on; 0 marks a free slot
    std::unordered_map<uint32_t, int64_t> Rest;
  };
  // The table of one turn; stays valid for the whole walk.
  struct TTurn {
    std::array<int64_t, 128> Ascii;
    std::unique_ptr<TWide> Wide;  // made when the turn meets a character beyond ASCII
    TTurn() { Ascii.fill(-1); }
  };
  TTurn& Turn(int32_t Esc) {
    auto& t = FTurns[Esc];
    if (!t) t = std::make_unique<TTurn>();
    return *t;
  }
  // The reach of C at turn T, measured with Measure on the first meeting.
  template <class TMeasure>
  int64_t Get(TTurn& T, const TUtf8Char& C, TMeasure&& Measure) {
    if (C.Cp < 0x80) {
      int64_t& r = T.Ascii[C.Cp];
      if (r < 0) r = Measure(C.Bytes);
      return r;
    }
    if (T.Wide) {
      const auto& slot = T.Wide->Slots[C.Cp % T.Wide->Slots.size()];
      if (slot.first == C.Cp) return slot.second;
    }
    if (FWideMeasured >= kWideHeld) {
      for (auto& [esc, t] : FTurns) t->Wide.reset();
      FWideMeasured = 0;
    }
    if (!T.Wide) T.Wide = std::make_unique<TWide>();
    auto [it, fresh] = T.Wide->Rest.try_emplace(C.Cp, 0);
    if (fresh) it->second = Measure(C.Bytes), ++FWideMeasured;
    T.Wide->Slots[C.Cp % T.Wide->Slots.size()] = {C.Cp, it->second};
    return it->second;
  }

 private:
  std::unordered_map<int32_t, std::unique_ptr<TTurn>> FTurns;
  size_t FWideMeasured = 0;  // characters beyond ASCII held, over every turn
};

}  // namespace

void QxGlyphBox(TCanvas* Canvas, std::string_view C, int32_t& Height, int32_t& Width) {
  TSize s(0, 0);
  if (!Canvas || C.empty() || !GetGlyphBlackBox(Canvas, std::string(C), &s)) s = TSize(0, 0);
  Width = s.cx;
  Height = s.cy;
}

// ---------------------------------------------------------------- coordinates and pens

void TQuillotVect::OutputPoint(bool ToScreen, int32_t Scale, int32_t X, int32_t Y, int32_t& OX, int32_t& OY) const {
  OX = CoordI(int64_t(ToScreen ? BitmapToScreenX(X) : X) * Scale);
  OY = CoordI(int64_t(ToScreen ? BitmapToScreenY(Y) : Y) * Scale);
}

int32_t TQuillotVect::ObjPenWidth(const TQxVObject& Rec, double ZX, double ZY) const {
  if (!FZoomObjectsWidth) return Rec.PenWidth;
  return QxRoundUp(std::max(std::min(ZX, ZY) * Rec.PenWidth, 1.0));
}

TRect TQuillotVect::ObjectClientRect(const TQxVObject& Rec) {
  int32_t x1, y1, x2, y2;
  OutputPoint(true, 1, Rec.x1, Rec.y1, x1, y1);
  OutputPoint(true, 1, Rec.x2, Rec.y2, x2, y2);
  if (Rec.Kind == TQxVObjectKind::qvkBitmap) {
    if (ZoomX() != 100) x2 = BitmapToScreenX(Rec.x2 + 1) - 1;
    if (ZoomY() != 100) y2 = BitmapToScreenY(Rec.y2 + 1) - 1;
  }
  return TRect(x1, y1, x2, y2);
}

// ---------------------------------------------------------------- all objects

void TQuillotVect::PaintObjects(TBitmap* BackBuffer) {
  // The drawing handlers may free the view: the caller checks its own watch.
  TControlWatch self(this);
  if (!FOrder.empty()) DrawObjectsTo(false, QxHandleNone, FObjAntialias, BackBuffer);
  if (!self) return;
  TCanvas* c = BackBuffer->Canvas();
  DrawSelectionGripsOn(c);
  if (!self) return;
  if (FObjectInteract.Contains(TQxObjectInteractItems::oiPolylinePoints)) DrawPolylineHandles(c);
}

void TQuillotVect::EnsureWork(int32_t W, int32_t H) {
  if (!FWork) FWork = std::make_unique<TQxBitmap>();
  if (!FWorkTBitmap || FWorkTBitmap->Width() != W || FWorkTBitmap->Height() != H) {
    FWorkTBitmap = std::make_unique<TBitmap>(W, H, TPixelFormat::pf24bit);
    FWorkAlphaTBitmap = std::make_unique<TBitmap>(W, H, TPixelFormat::pf24bit);
    FWork->AttachTBitmap(FWorkTBitmap.get(), false);
    FWork->SetAlphaChannel(std::make_unique<TQxBitmap>(W, H, TQxPixelFormat::qx8g));
    FWorkDirty = TRect(0, 0, W, H);
  }
}

namespace {
TRect Union(const TRect& A, const TRect& B) {
  if (A.Right <= A.Left || A.Bottom <= A.Top) return B;
  if (B.Right <= B.Left || B.Bottom <= B.Top) return A;
  return TRect(std::min(A.Left, B.Left), std::min(A.Top, B.Top), std::max(A.Right, B.Right), std::max(A.Bottom, B.Bottom));
}
TRect ClipTo(const TRect& R, int32_t W, int32_t H) {
  return TRect(std::clamp(R.Left, 0, W), std::clamp(R.Top, 0, H), std::clamp(R.Right, 0, W), std::clamp(R.Bottom, 0, H));
}
// The smallest box within R (inside the plane) holding every nonzero byte of an 8-bit plane; empty when
// there is none. Rows are tested eight bytes at a time: most of a long picture's rows are empty.
TRect AlphaBounds(TQxBitmap& A, const TRect& R) {
  int32_t left = R.Right, right = R.Left - 1, top = R.Bottom, bottom = R.Top - 1;
  const size_t n = size_t(std::max(0, R.Right - R.Left));
  for (int32_t y = R.Top; y < R.Bottom; ++y) {
    const uint8_t* p = A.Scanline(y) + R.Left;
    size_t i = 0;
    for (uint64_t v; i + 8 <= n; i += 8) {
      std::memcpy(&v, p + i, 8);
      if (v) break;
    }
    while (i < n && !p[i]) ++i;
    if (i == n) continue;
    size_t j = n;
    while (!p[j - 1]) --j;
    left = std::min(left, R.Left + int32_t(i));
    right = std::max(right, R.Left + int32_t(j) - 1);
    top = std::min(top, y);
    bottom = y;
  }
  return left <= right ? TRect(left, top, right + 1, bottom + 1) : TRect(R.Left, R.Top, R.Left, R.Top);
}

}  // namespace

struct TQuillotVect::TPassColours {
  TQuillotVect& View;
  TControlWatch Self{&View};
  const TQxVObject* Base = View.FObjects.data();
  TQxVObject* const Rec;
  const bool InStore = Rec >= Base && Rec < Base + View.FObjects.size();
  const size_t Index = InStore ? size_t(Rec - Base) : 0;
  const uint32_t Store = View.FObjectsStore;
  const TColor Gray;
  TPassColours* const Outer = View.FPassColours;
  TColor Pen = 0, Brush = 0, Label = 0, Frame = 0;
  int32_t Transparency = 0;

  TPassColours(TQuillotVect& V, TQxVObject& R, TColor G) : View(V), Rec(&R), Gray(G) {
    ToPass(R);
    View.FPassColours = this;
  }
  ~TPassColours() {
    if (!Self) return;
    View.FPassColours = Outer;
    if (TQxVObject* r = Find()) ToOwn(*r);
  }
  // The record where it lives now: added objects may have moved the storage, a clear or a load freed it.
  TQxVObject* Find() const {
    if (!InStore) return Rec;
    if (View.FObjectsStore != Store || Index >= View.FObjects.size()) return nullptr;
    return &View.FObjects[Index];
  }
  void ToPass(TQxVObject& R) {
    Pen = R.PenColor, Brush = R.BrushColor, Label = R.LabelColor, Frame = R.MemoFrameColor;
    Transparency = R.Transparency;
    R.PenColor = R.BrushColor = R.LabelColor = R.MemoFrameColor = Gray;
    R.Transparency = 255;
  }
  void ToOwn(TQxVObject& R) const {
    R.PenColor = Pen, R.BrushColor = Brush, R.LabelColor = Label, R.MemoFrameColor = Frame;
    R.Transparency = Transparency;
  }
};

// Around a handler called while Rec draws in the alpha pass: the record shows its own colours to the
// handler, and whatever colours it leaves are the record's own from then on.
struct TQuillotVect::TOwnColoursShown {
  TControlWatch Self;
  TPassColours* const Pass;
  TOwnColoursShown(TQuillotVect& V, const TQxVObject& Rec, bool AlphaPass)
      : Self(&V), Pass(AlphaPass && V.FPassColours && V.FPassColours->Find() == &Rec ? V.FPassColours : nullptr) {
    if (Pass) Pass->ToOwn(*Pass->Find());
  }
  ~TOwnColoursShown() {
    if (!Pass || !Self) return;
    if (TQxVObject* r = Pass->Find()) Pass->ToPass(*r);
  }
};

void TQuillotVect::DrawComposited(TQxVObject& Rec, int32_t Handle, TBitmap* const* Dests, size_t Count, bool ToScreen,
                                  int32_t Scale) {
  if (Count == 0) return;
  TBitmap* Dest = Dests[0];
  if (Rec.Highlight && Count > 1) {
    // A highlight works on the picture under it: each destination has its own.
    TControlWatch self(this);
    const uint32_t change = FObjectsChange;
    for (size_t i = 0; i < Count && self && FObjectsChange == change; ++i)
      DrawComposited(Rec, Handle, Dests + i, 1, ToScreen, Scale);
    return;
  }
  const int32_t W = Dest->Width() * Scale, H = Dest->Height() * Scale;
  if (W <= 0 || H <= 0) return;
  EnsureWork(W, H);
  if (FWorkDirty.Right > W || FWorkDirty.Bottom > H) FWorkDirty = TRect(0, 0, W, H);
  // Only the part the object can reach is prepared: the object's output box with room for its pen, end
  // shapes, captions and shadow. When the drawing turns out larger, the whole work bitmap is used.
  // FWorkDirty holds where an earlier object may have left its alpha: outside it the work alpha is 0.
  TRect est, prep;
  {
    int32_t x1, y1, x2, y2;
    OutputPoint(ToScreen, Scale, Rec.x1, Rec.y1, x1, y1);
    OutputPoint(ToScreen, Scale, Rec.x2, Rec.y2, x2, y2);
    QxOrderCorners(x1, y1, x2, y2);
    const double z = (ToScreen ? std::max(ZoomX(), ZoomY()) / 100.0 : 1.0) * Scale;
    // Widths, end shapes and shadows come from files: the margin is worked out wide and held.
    double gd = (double(Rec.PenWidth) + 4 + std::max(double(Rec.EndShapeWidth), double(Rec.EndShapeLength))) * z + 4;
    const auto k = Rec.Kind;
    if (k == TQxVObjectKind::qvkRuler || k == TQxVObjectKind::qvkAngle || k == TQxVObjectKind::qvkLabelledLine ||
        k == TQxVObjectKind::qvkText || k == TQxVObjectKind::qvkCustom)
      gd += 240 * z;
    if (k == TQxVObjectKind::qvkAngle)
      for (const TPoint& p : Rec.AnglePoints)
        if (p.X != QxAngleUnset) {
          int32_t ax, ay;
          OutputPoint(ToScreen, Scale, p.X, p.Y, ax, ay);
          x1 = std::min(x1, ax), y1 = std::min(y1, ay), x2 = std::max(x2, ax), y2 = std::max(y2, ay);
        }
    if (Rec.SoftShadow.Enabled)
      gd += (double(Rec.SoftShadow.Radius) * 3 + std::fabs(double(Rec.SoftShadow.OffsetX)) +
             std::fabs(double(Rec.SoftShadow.OffsetY))) * Scale + 8;
    const int64_t g = CoordF(gd);
    est = ClipTo(TRect(CoordI(x1 - g), CoordI(y1 - g), CoordI(x2 + g + 1), CoordI(y2 + g + 1)), W, H);
    // What the object's work can reach once drawn within est: its shadow's margin around it (blurred,
    // moved and laid there), and two pixels more for the reduction of a supersampled drawing.
    int64_t reach = 2;
    if (Rec.SoftShadow.Enabled)
      reach += QxObjectSoftShadow(nullptr, CoordI(int64_t(Rec.SoftShadow.OffsetX) * Scale),
                                  CoordI(int64_t(Rec.SoftShadow.OffsetY) * Scale), Rec.SoftShadow.Radius * Scale, 0, 0,
                                  0, 0, 0, 0);
    prep = ClipTo(TRect(CoordI(est.Left - reach), CoordI(est.Top - reach), CoordI(est.Right + reach),
                        CoordI(est.Bottom + reach)), W, H);
  }
  TQxBitmap* alpha = FWork->GetAlphaChannel();
  // The drawing handlers may free the view, the object and the work bitmaps with it, or change the
  // objects under the record: the caller checks its own watch and the change count.
  TControlWatch self(this);
  const uint32_t change = FObjectsChange;
  auto gone = [&] { return !self || FObjectsChange != change; };
  const bool bitmapObject = Rec.Kind == TQxVObjectKind::qvkBitmap && SharedBitmap(Rec.BitmapIndex);
  auto drawInto = [&](const TRect& Area) -> bool {
    QvDrawWork().WorkPixels += int64_t(Area.Right - Area.Left) * (Area.Bottom - Area.Top);
    TCanvas* wc = FWorkTBitmap->Canvas();
    wc->Brush()->SetStyle(TBrushStyle::bsSolid);
    wc->Brush()->SetColor(Rec.PenColor);
    wc->FillRect(Area);
    for (int32_t y = Area.Top; y < Area.Bottom; ++y) std::memset(alpha->Scanline(y) + Area.Left, 0, size_t(Area.Right - Area.Left));
    if (Rec.Highlight) {
      // The picture under the object, so that the highlight works on it.
      if (Scale == 1)
        BitBlt(wc, Area.Left, Area.Top, Area.Right - Area.Left, Area.Bottom - Area.Top, Dest->Canvas(), Area.Left,
               Area.Top, SRCCOPY);
      else {
        // The destination pixels under the area, each taken twice each way (W and H are even).
        const int32_t l = Area.Left & ~1, t = Area.Top & ~1;
        const int32_t r = std::min(W, (Area.Right + 1) & ~1), b = std::min(H, (Area.Bottom + 1) & ~1);
        QvDrawWork().WorkPixels += int64_t(r - l) * (b - t);
        StretchBlt(wc, l, t, r - l, b - t, Dest->Canvas(), l / 2, t / 2, (r - l) / 2, (b - t) / 2, SRCCOPY);
      }
    }
    FWork->SyncFromTBitmap();
    if (!DrawObject(Rec, Handle, false, Scale, FWork.get(), ToScreen, false, FWorkTBitmap.get())) return false;
    if (gone()) return false;
    if (!bitmapObject) {
      TCanvas* ac = FWorkAlphaTBitmap->Canvas();
      ac->Brush()->SetStyle(TBrushStyle::bsSolid);
      ac->Brush()->SetColor(clBlack);
      ac->FillRect(Area);
      // The alpha pass draws the shape in the gray of its opacity.
      // Held to the range the pens take: a file may state any opacity.
      const TColor gray = TColor(std::clamp(Rec.Transparency, 0, 255) * 0x010101);
      const TRect extent = Rec.DrawnExtent;
      {
        // The record's own colours go back whenever it outlived the handlers, wherever added objects moved
        // it: it must not be kept (and saved) in the gray of this pass.
        const TPassColours pass(*this, Rec, gray);
        DrawObject(Rec, Handle, true, Scale, nullptr, ToScreen, false, FWorkAlphaTBitmap.get());
      }
      if (gone()) return false;
      Rec.DrawnExtent = Union(extent, Rec.DrawnExtent);
      for (int32_t y = Area.Top; y < Area.Bottom; ++y) {
        const uint8_t* s = static_cast<const uint8_t*>(FWorkAlphaTBitmap->ScanLine(y));
        uint8_t* d = alpha->Scanline(y);
        for (int32_t x = Area.Left; x < Area.Right; ++x) d[x] = s[x * 3 + 2];
      }
    } else {
      for (int32_t y = Area.Top; y < Area.Bottom; ++y) std::memset(alpha->Scanline(y) + Area.Left, 0, size_t(Area.Right - Area.Left));
      DrawObject(Rec, Handle, false, Scale, FWork.get(), ToScreen, false, FWorkTBitmap.get());
      if (gone()) return false;
    }
    return true;
  };
  // What an earlier object left in the work bitmap is cleared with the new area. Everything the object's
  // drawing, alpha and shadow read and write lies within prep, so once drawn within est the rest of the
  // area is clean again: the next object clears only what this one reached, not all an earlier one did.
  TRect area = ClipTo(Union(prep, FWorkDirty), W, H);
  if (!drawInto(area)) {
    if (self) FWorkDirty = gone() ? area : prep;
    return;
  }
  const int64_t m = int64_t(Rec.DrawnMargin) + 1;
  const TRect drawn(CoordI(Rec.DrawnExtent.Left - m), CoordI(Rec.DrawnExtent.Top - m), CoordI(Rec.DrawnExtent.Right + m),
                    CoordI(Rec.DrawnExtent.Bottom + m));
  const TRect need = ClipTo(drawn, W, H);
  if (need.Left < est.Left || need.Top < est.Top || need.Right > est.Right || need.Bottom > est.Bottom) {
    area = TRect(0, 0, W, H);
    drawInto(area);
    if (gone()) return;
  } else {
    area = prep;
  }
  FWorkDirty = area;
  FWork->SyncFromTBitmap();
  TRect r = Rec.DrawnExtent;
  const int64_t dm = Rec.DrawnMargin;
  r = TRect(CoordI(r.Left - dm), CoordI(r.Top - dm), CoordI(r.Right + dm), CoordI(r.Bottom + dm));
  r.Left = QxClampInt(r.Left, 0, W - 1), r.Right = QxClampInt(r.Right, 0, W - 1);
  r.Top = QxClampInt(r.Top, 0, H - 1), r.Bottom = QxClampInt(r.Bottom, 0, H - 1);
  QxOrderCorners(r.Left, r.Top, r.Right, r.Bottom);
  int32_t rw = std::min(W, r.Right - r.Left + 1), rh = std::min(H, r.Bottom - r.Top + 1);
  if (Rec.SoftShadow.Enabled) {
    const TQxRGB sc = Rec.SoftShadow.ShadowColor;
    const uint32_t colour = (uint32_t(sc.r) << 16) | (uint32_t(sc.g) << 8) | sc.b;
    const int64_t m = QxObjectSoftShadow(FWork.get(), CoordI(int64_t(Rec.SoftShadow.OffsetX) * Scale),
                                         CoordI(int64_t(Rec.SoftShadow.OffsetY) * Scale),
                                         Rec.SoftShadow.Radius * Scale, Rec.SoftShadow.Intensity, colour,
                                         r.Left, r.Top, r.Left + rw - 1, r.Top + rh - 1);
    rw = int32_t(std::min<int64_t>(W, rw + 2 * m));
    rh = int32_t(std::min<int64_t>(H, rh + 2 * m));
    r.Left = int32_t(std::max<int64_t>(0, r.Left - m));
    r.Top = int32_t(std::max<int64_t>(0, r.Top - m));
    rw = std::min(rw, W - r.Left);
    rh = std::min(rh, H - r.Top);
    FWorkDirty = Union(FWorkDirty, TRect(r.Left, r.Top, r.Left + rw, r.Top + rh));
  }
  if (Scale == 2) {
    r.Left = std::max(0, r.Left - 2), r.Top = std::max(0, r.Top - 2);
    rw = std::min(W - r.Left, rw + 4), rh = std::min(H - r.Top, rh + 4);
  }
  TQxBitmap* workAlpha = FWork->GetAlphaChannel();
  if (Scale == 1 && rw > 0 && rh > 0 && workAlpha && !workAlpha->Opaque) {
    // A pixel of no alpha leaves the destination as it is: only the box round what has alpha is laid. An
    // object whose box or shadow room spans a long picture often leaves alpha in a small part of it.
    const TRect ink = AlphaBounds(*workAlpha, TRect(r.Left, r.Top, r.Left + rw, r.Top + rh));
    r.Left = ink.Left, r.Top = ink.Top, rw = ink.Right - ink.Left, rh = ink.Bottom - ink.Top;
  }
  if (rw <= 0 || rh <= 0) return;
  QvDrawWork().LaidPixels += int64_t(rw) * rh * int64_t(Count);
  // The object and its shadow, worked out once, go onto each destination.
  for (size_t i = 0; i < Count; ++i) {
    std::vector<uint8_t*> rows;
    std::vector<int32_t> xt, yt;
    TQxBitmap dest;
    dest.AttachTBitmap(Dests[i], false);
    if (Scale == 1)
      FWork->DrawScaledEx(&dest, rows, xt, yt, nullptr, r.Left, r.Top, rw, rh, r.Left, r.Top, rw, rh, true, false, 255,
                          TResampleFilter::rfNone, true, Rec.BlendOperation);
    else
      FWork->DrawScaledEx(&dest, rows, xt, yt, nullptr, r.Left / 2, r.Top / 2, rw / 2, rh / 2, r.Left, r.Top, rw, rh,
                          true, false, 255, TResampleFilter::rfTriangle, true, Rec.BlendOperation);
    dest.AttachTBitmap(nullptr, false);
  }
}

void TQuillotVect::DrawObjectsTo(bool BitmapCoords, int32_t Handle, bool Supersample, TBitmap* Dest) {
  if (Dest) DrawObjectsTo(BitmapCoords, Handle, Supersample, &Dest, 1);
}

// Several destinations of one size take the objects in one walk: what an object drawn on its own works
// out (its drawing, alpha and shadow) does not depend on what lies under it, so it is worked out once.
void TQuillotVect::DrawObjectsTo(bool BitmapCoords, int32_t Handle, bool Supersample, TBitmap* const* Dests,
                                 size_t Count) {
  if (LockObjectDrawing || Count == 0) return;
  std::vector<int32_t> order;
  if (Handle == QxHandleNone)
    order = FOrder;
  else if (ObjectRecord(Handle) && Handle >= 0)
    order.push_back(Handle);
  const bool toScreen = !BitmapCoords;
  // The supersampled road stands in for the anti-aliased drawing layer; with the layer there, each object
  // is drawn on its own road.
  const bool super = FForceAntialias && !order.empty() && !GdiPlusEnabled();
  const int32_t scale = super && Supersample ? 2 : 1;
  // The drawing handlers may free the view, or add, free or replace objects (the order and the records
  // taken here go stale then): the walk ends there, and the caller checks its own watch.
  TControlWatch self(this);
  const uint32_t change = FObjectsChange;
  for (int32_t h : order) {
    if (!self || FObjectsChange != change) return;
    TQxVObject& r = FObjects[size_t(h)];
    if (!(r.Flags & qvoVisible)) continue;
    const bool textual = r.Kind == TQxVObjectKind::qvkText || r.Kind == TQxVObjectKind::qvkMemo;
    const bool composite = r.SoftShadow.Enabled || r.Highlight || r.BlendOperation != 0 ||
                           (textual && r.Transparency < 255);
    if (super) {
      DrawComposited(r, h, Dests, Count, toScreen, scale);
    } else if (composite && !FFastDrawing) {
      DrawComposited(r, h, Dests, Count, toScreen, 1);
    } else {
      for (size_t i = 0; i < Count && self && FObjectsChange == change; ++i)
        DrawObject(r, h, false, 1, nullptr, toScreen, toScreen, Dests[i]);
    }
  }
}

bool TQuillotVect::DrawObject(TQxVObject& Rec, int32_t Handle, bool AlphaPass, int32_t Scale, TQxBitmap* Work,
                              bool ToScreen, bool Clip, TBitmap* Dest) {
  if (LockObjectDrawing || !Dest) return false;
  if (Rec.Highlight) Rec.PenWidth = 1;
  int32_t x1, y1, x2, y2;
  OutputPoint(ToScreen, Scale, Rec.x1, Rec.y1, x1, y1);
  OutputPoint(ToScreen, Scale, Rec.x2, Rec.y2, x2, y2);
  const double zx = (ToScreen ? ZoomX() / 100.0 : 1.0) * Scale, zy = (ToScreen ? ZoomY() / 100.0 : 1.0) * Scale;
  const int32_t penW = ObjPenWidth(Rec, zx, zy);
  if (Rec.Kind == TQxVObjectKind::qvkBitmap) {
    int32_t d;
    if (zx != 1) OutputPoint(ToScreen, Scale, Past(Rec.x2), Rec.y2, x2, d), x2 = CoordI(int64_t(x2) - 1);
    if (zy != 1) OutputPoint(ToScreen, Scale, Rec.x2, Past(Rec.y2), d, y2), y2 = CoordI(int64_t(y2) - 1);
  }
  TQxCanvas q(Dest->Canvas(), FObjAntialias && !FFastDrawing, true);
  q.Pen()->SetStyle(Rec.PenStyle);
  q.Pen()->SetWidth(float(penW));
  q.Pen()->SetMode(TPenMode::pmCopy);
  q.Pen()->SetColor(Rec.PenColor);
  q.Pen()->SetTransparency(Rec.Transparency);
  q.Brush()->SetTransparency(Rec.Transparency);
  Rec.DrawnExtent = kEmptyExtent;
  Rec.DrawnMargin = penW;
  if (!(Rec.Flags & qvoVisible)) return false;
  if (Clip) {
    const int32_t l = ImageLeft() * Scale, t = ImageTop() * Scale;
    const int32_t r = (ImageLeft() + ZoomedWidth()) * Scale, b = (ImageTop() + ZoomedHeight()) * Scale;
    if (!QxRectsOverlap(x1, y1, x2, y2, l, t, r, b)) return false;
  }
  bool handled = false;
  const TRect dr(x1, y1, x2, y2);
  // The handlers (and a custom object's painting) may free the view, or the objects with the record:
  // the callers check their own watch and the change count.
  TControlWatch self(this);
  const uint32_t change = FObjectsChange;
  auto gone = [&] { return !self || FObjectsChange != change; };
  if (OnBeforeDrawObject) {
    {
      const TOwnColoursShown own(*this, Rec, AlphaPass);
      OnBeforeDrawObject(this, Handle, Dest, dr, AlphaPass, handled);
    }
    if (gone()) return false;
    Grow(Rec.DrawnExtent, x1, y1), Grow(Rec.DrawnExtent, x2, y2);
  }
  if (!handled) DrawKind(Rec, Handle, q, Dest, Work, AlphaPass, Scale, ToScreen, zx, zy, x1, y1, x2, y2, penW);
  if (gone()) return false;
  if (OnAfterDrawObject) {
    bool h2 = false;
    {
      const TOwnColoursShown own(*this, Rec, AlphaPass);
      OnAfterDrawObject(this, Handle, Dest, dr, AlphaPass, h2);
    }
    if (gone()) return false;
    Grow(Rec.DrawnExtent, x1, y1), Grow(Rec.DrawnExtent, x2, y2);
  }
  return true;
}

void TQuillotVect::DrawKind(TQxVObject& Rec, int32_t Handle, TQxCanvas& Q, TBitmap* Dest, TQxBitmap* Work,
                            bool AlphaPass, int32_t Scale, bool ToScreen, double ZX, double ZY, int32_t X1,
                            int32_t Y1, int32_t X2, int32_t Y2, int32_t PenW) {
  // The canvas's handlers may free the view, or the objects with the record (a view clearing its objects
  // mid-draw): the extent grows in a local, and after each canvas call the record is touched only while both
  // are as they were; the drawing ends there otherwise.
  const TDrawWatch watch(this);
  const auto live = [&watch] { return watch.Live(); };
  TRect ext = Rec.DrawnExtent;
  Grow(ext, X1, Y1), Grow(ext, X2, Y2);
  auto brush = [&] {
    Q.Brush()->SetColor(Rec.BrushColor);
    Q.Brush()->SetStyle(Rec.BrushStyle);
  };
  switch (Rec.Kind) {
    case TQxVObjectKind::qvkLine:
    case TQxVObjectKind::qvkLabelledLine: {
      // A wide line is a solid pen with rounded ends and joins.
      const bool wide = PenW > 1;
      if (wide) Q.Pen()->SetStyle(TPenStyle::psSolid), Q.Pen()->SetLineCap(1);
      Q.Pen()->SetLineJoin(2);
      Q.DrawLine(X1, Y1, X2, Y2);
      Q.Pen()->SetLineCap(0);
      if (!live()) break;
      const int32_t w = CoordF(std::trunc(Rec.EndShapeWidth * ZX)), l = CoordF(std::trunc(Rec.EndShapeLength * ZY));
      brush();
      Q.Pen()->SetLineJoin(0);
      DrawLineEnd(Q, ext, X1, Y1, X2, Y2, Rec.StartShape, w, l);
      if (!live()) break;
      DrawLineEnd(Q, ext, X2, Y2, X1, Y1, Rec.EndShape, w, l);
      if (!live()) break;
      if (Rec.Kind == TQxVObjectKind::qvkLabelledLine)
        DrawLineLabel(Q, Rec, watch, ext, X1, Y1, X2, Y2, ZY, Scale, ToScreen);
      break;
    }
    case TQxVObjectKind::qvkBox:
      brush();
      Q.Pen()->SetLineJoin(0);
      if (Rec.Highlight) {
        if (AlphaPass) {
          // The alpha pass covers the whole box in the gray of its opacity.
          Dest->Canvas()->Brush()->SetStyle(TBrushStyle::bsSolid);
          Dest->Canvas()->Brush()->SetColor(Rec.BrushColor);
          Dest->Canvas()->FillRect(TRect(std::min(X1, X2), std::min(Y1, Y2), Past(std::max(X1, X2)), Past(std::max(Y1, Y2))));
        } else {
          QxAndFillRect(Dest, X1, Y1, X2, Y2, Rec.BrushColor);
        }
        Q.Brush()->SetStyle(TBrushStyle::bsClear);
        Q.Rectangle(X1, Y1, Past(X2), Past(Y2));
      } else {
        Q.Rectangle(X1, Y1, Past(X2), Past(Y2));
      }
      break;
    case TQxVObjectKind::qvkEllipse:
      brush();
      Q.Ellipse(X1, Y1, Past(X2), Past(Y2));
      break;
    case TQxVObjectKind::qvkArc: {
      const double rx = (double(X2) - X1) / 2.0, ry = (double(Y2) - Y1) / 2.0;
      const int32_t sx = CoordF(X1 + std::trunc(rx + std::cos(Rec.StartAngle) * rx));
      const int32_t sy = CoordF(Y1 + std::trunc(ry + std::sin(Rec.StartAngle) * ry));
      const int32_t ex = CoordF(X1 + std::trunc(rx + std::cos(Rec.EndAngle) * rx));
      const int32_t ey = CoordF(Y1 + std::trunc(ry + std::sin(Rec.EndAngle) * ry));
      Q.Brush()->SetStyle(TBrushStyle::bsClear);
      Q.Arc(X1, Y1, Past(X2), Past(Y2), sx, sy, ex, ey);
      break;
    }
    case TQxVObjectKind::qvkBitmap:
      brush();
      DrawBitmapObject(Q, Rec, Dest, Work, X1, Y1, X2, Y2, PenW);
      break;
    case TQxVObjectKind::qvkText:
    case TQxVObjectKind::qvkMemo:
      Q.Pen()->SetLineJoin(0);
      brush();
      if (Rec.Kind == TQxVObjectKind::qvkMemo && Rec.MemoBitmap && !AlphaPass) {
        DrawBitmapObject(Q, Rec, Dest, Work, X1, Y1, X2, Y2, PenW);
        if (!live()) break;
      }
      DrawTextObject(Q, Rec, watch, ext, Handle, X1, Y1, X2, Y2, ZX, ZY, AlphaPass);
      break;
    case TQxVObjectKind::qvkRuler: {
      Q.Pen()->SetLineJoin(0);
      brush();
      double ux, uy;
      UnitScale(ux, uy, Rec.RulerUnit);
      // The stored points may lie at the two ends of the coordinate range: measured in double.
      const double dx = std::abs(double(Rec.x2) - Rec.x1) * ux, dy = std::abs(double(Rec.y2) - Rec.y1) * uy;
      DrawRuler(Q, X1, Y1, X2, Y2, Rec.Font.value_or(TQxLogFont{}), &ext, 1.0 / ZY, 1.0 / ZX, Rec.RulerStyle,
                Rec.PenWidth, Rec.PenColor, Rec.RulerUnit, std::sqrt(dx * dx + dy * dy));
      break;
    }
    case TQxVObjectKind::qvkPolyline: {
      brush();
      Q.Pen()->SetLineJoin(2);
      if (Rec.Points.empty()) break;
      double sx, sy;
      PolylineScale(Rec, sx, sy);
      // Each point is written once, in room made once: a figure may state millions of them.
      std::vector<TPoint>& sp = Rec.ScreenPoints;
      const size_t n = Rec.Points.size();
      // Taken whole first (one block copy), then each point written over where it lands.
      sp.assign(Rec.Points.begin(), Rec.Points.end());
      const TPoint* in = Rec.Points.data();
      TPoint* out = sp.data();
      for (size_t i = 0; i < n; ++i) {
        // A point repeating the one before, or the one before that (trips back and forth), lands where it did.
        if (i > 0 && in[i] == in[i - 1]) {
          out[i] = out[i - 1];
          continue;
        }
        if (i > 1 && in[i] == in[i - 2]) {
          out[i] = out[i - 2];
          continue;
        }
        const int32_t bx = CoordF(Rec.x1 + Round((double(in[i].X) - Rec.PointBounds.Left) * sx));
        const int32_t by = CoordF(Rec.y1 + Round((double(in[i].Y) - Rec.PointBounds.Top) * sy));
        OutputPoint(ToScreen, Scale, bx, by, out[i].X, out[i].Y);
        Grow(ext, out[i].X, out[i].Y);
      }
      // The cached points stay whole (handles and hit tests index them); the canvas gets only what can
      // show. A point repeating the one before adds a segment of no length; with a solid pen, the points
      // inside a run that stays beyond one side of the destination (with room for the pen) add segments
      // and corners that never reach it, and so does the figure's outline and fill there.
      // Every pattern a pen of this width is dashed with (in its own units, or the plain pixel patterns) repeats
      // after 24 widths.
      const std::vector<TPoint> drawn = PointsThatShow(Rec.ScreenPoints, Rec.PenStyle == TPenStyle::psSolid,
                                                       TRect(0, 0, Dest->Width(), Dest->Height()), int64_t(PenW) + 4,
                                                       24 * int64_t(std::max(1, PenW)));
      const std::vector<TPoint>& pts = drawn.empty() ? Rec.ScreenPoints : drawn;
      const int32_t high = int32_t(pts.size()) - 1;
      if (Rec.Closed)
        Q.Polygon(pts.data(), high);
      else
        Q.Polyline(pts.data(), high);
      if (!live()) break;
      if (Scale > 1)
        for (auto& p : Rec.ScreenPoints) p.X /= Scale, p.Y /= Scale;
      break;
    }
    case TQxVObjectKind::qvkAngle: {
      Q.Pen()->SetLineJoin(0);
      brush();
      TPoint out[3];
      for (int i = 0; i < 3; ++i) {
        if (Rec.AnglePoints[i].X == QxAngleUnset)
          out[i] = Rec.AnglePoints[i];
        else
          OutputPoint(ToScreen, Scale, Rec.AnglePoints[i].X, Rec.AnglePoints[i].Y, out[i].X, out[i].Y);
      }
      // The angle is measured on the stored points, not on the zoomed ones.
      DrawAngle(Q, out, Rec.Font.value_or(TQxLogFont{}), 1.0 / ZY, 1.0 / ZX, Scale, ToScreen, &ext, Rec.PenWidth,
                Rec.PenColor);
      break;
    }
    case TQxVObjectKind::qvkCustom:
      brush();
      if (Rec.Custom) {
        const TOwnColoursShown own(*this, Rec, AlphaPass);
        Rec.Custom->Paint(Dest, X1, Y1, X2, Y2, ZX, ZY, AlphaPass);
      }
      break;
    default:
      break;
  }
  if (live()) Rec.DrawnExtent = ext;
}

// ---------------------------------------------------------------- pieces

void TQuillotVect::DrawLineEnd(TQxCanvas& Q, TRect& Ext, int32_t EX, int32_t EY, int32_t OX, int32_t OY,
                               uint8_t Shape, int32_t W, int32_t L) {
  if (Shape != 1 && Shape != 2) return;
  double a;
  if (EX == OX)
    a = OY > EY ? kPi / 2 : -kPi / 2;
  else
    a = std::atan2(double(OY) - EY, double(OX) - EX);
  const double bx = EX + std::cos(a) * L, by = EY + std::sin(a) * L;
  const double px = -std::sin(a) * W / 2.0, py = std::cos(a) * W / 2.0;
  TPoint p[3];
  if (Shape == 1) {
    p[0] = TPoint(CoordF(EX + std::trunc(px)), CoordF(EY + std::trunc(py)));
    p[1] = TPoint(CoordF(EX - std::trunc(px)), CoordF(EY - std::trunc(py)));
    p[2] = TPoint(CoordF(std::trunc(bx)), CoordF(std::trunc(by)));
  } else {
    p[0] = TPoint(CoordF(std::trunc(bx + px)), CoordF(std::trunc(by + py)));
    p[1] = TPoint(CoordF(std::trunc(bx - px)), CoordF(std::trunc(by - py)));
    p[2] = TPoint(EX, EY);
  }
  Q.Polygon(p, 2);
  for (auto& pt : p) Grow(Ext, pt.X, pt.Y);
}

void TQuillotVect::DrawRuler(TQxCanvas& Q, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, const TQxLogFont& Font,
                             TRect* Extent, double InvZY, double InvZX, uint8_t Style, int32_t PenWidth,
                             TColor Color, TQxUnits Unit, double Length) {
  if (X1 == X2 && Y1 == Y2) return;
  const double zx = 1.0 / InvZX, zy = 1.0 / InvZY;
  Q.Pen()->SetMode(TPenMode::pmCopy);
  Q.Pen()->SetWidth(float(PenWidth));
  Q.Pen()->SetStyle(TPenStyle::psSolid);
  Q.Pen()->SetColor(Color);
  Q.Brush()->SetStyle(TBrushStyle::bsClear);
  TFont* f = Q.GetFont();
  SetFontFrom(*f, Font, std::max(3, QxZoomedFontHeight(std::abs(double(Font.Height)), zy)), Color, 0);
  SetGreekCharset(*f);
  f->SetOrientation(0);
  // The perpendicular r, from the line's angle with the horizontal through its end.
  const bool together = (X2 > X1 && Y2 > Y1) || (X2 < X1 && Y2 < Y1);
  double a;
  if (X1 == X2) a = Y1 < Y2 ? -kPi / 2 : kPi / 2;
  else a = double(QxAngleBetweenSegments(X1, Y1, X2, Y2, X1, Y2));
  const double r = together ? 2 * kPi - a + kPi / 2 : a + kPi / 2;
  // The canvas's handlers (and the measure's) may free the view: what follows them reads it only while it lives.
  // The unit scale is the view's, so it is taken before the first line.
  double ux, uy;
  UnitScale(ux, uy, Unit);
  TControlWatch self(this);
  Q.DrawLine(X1, Y1, X2, Y2);
  if (!self) return;
  const double B = std::hypot(double(X2) - X1, double(Y2) - Y1);
  auto grow = [&](int64_t x, int64_t y) {
    if (Extent) Grow(*Extent, x, y);
  };
  if (Style == 0) {
    // Horizontal lines take their ticks straight up.
    const double cr = Y1 == Y2 ? 0.0 : std::cos(r), sr = Y1 == Y2 ? -1.0 : std::sin(r);
    const int32_t minor = int32_t(std::trunc(6 * zy)), middle = int32_t(std::trunc(8 * zy)),
                  major = int32_t(std::trunc(12 * zy));
    // One tenth of a unit in output pixels, along x and along y.
    if (ux == 0 || uy == 0) return;
    const double stepX = 1.0 / (ux * InvZX * 10), stepY = 1.0 / (uy * InvZY * 10);
    if (!std::isfinite(stepX) || !std::isfinite(stepY)) return;
    const double dirX = (double(X2) - X1) / B, dirY = (double(Y2) - Y1) / B;
    const int32_t bx1 = std::min(X1, X2), bx2 = std::max(X1, X2), by1 = std::min(Y1, Y2), by2 = std::max(Y1, Y2);
    // Ticks less than a pixel apart fall on one another (a micron ruler has thousands per pixel): then
    // only every Every-th tenth is drawn, Every the smallest of 1, 2 or 5 times a power of ten that leaves
    // a free pixel between two ticks, so that the marks stay apart and fall on round values.
    const double gap = std::hypot(stepX * dirX, stepY * dirY);
    int64_t every = 1;
    // Ticks so dense that no spacing this side of 10^17 tenths parts them (a huge measure scale): only the
    // tick at the start is drawn, and the tick index never leaves the 64-bit range.
    int64_t lastTick = 1000000 - 1;
    if (gap < 1) {
      const double minGap = std::max(2, PenWidth + 1);
      bool parted = false;
      for (int64_t decade = 1; decade <= int64_t(100000000000000000) && !parted; decade *= 10) {
        for (int64_t m : {1, 2, 5}) {
          every = m * decade;
          if (gap * double(every) >= minGap) {
            parted = true;
            break;
          }
        }
      }
      lastTick = parted ? std::min<int64_t>(lastTick, INT64_MAX / every) : 0;
    }
    // Only the ticks near the canvas are visited: a long ruler mostly off it would otherwise walk up to a
    // million ticks for a few pixels. The margin holds the longest tick and the widest number beside it.
    int64_t firstTick = 0;
    const TRect clip = Q.Canvas() ? Q.Canvas()->ClipRect() : TRect();
    if (clip.Right > clip.Left && clip.Bottom > clip.Top) {
      const double margin = major + 3.0 * Q.TextHeight("0") + Q.TextWidth("-0000000000000000000") + 40;
      double lo = 0, hi = double(lastTick);  // in tick indexes
      auto near = [&](double Start, double Step, double Low, double High) {
        if (Step == 0) {
          if (Start < Low || Start > High) hi = -1;
          return;
        }
        double a = (Low - Start) / Step / double(every), b = (High - Start) / Step / double(every);
        if (a > b) std::swap(a, b);
        lo = std::max(lo, std::floor(a) - 1), hi = std::min(hi, std::ceil(b) + 1);
      };
      near(X1, stepX * dirX, clip.Left - margin, clip.Right + margin);
      near(Y1, stepY * dirY, clip.Top - margin, clip.Bottom + margin);
      if (!(lo <= hi)) return;
      firstTick = int64_t(lo), lastTick = int64_t(hi);
    }
    for (int64_t j = firstTick; j <= lastTick; ++j) {
      const int64_t k = j * every;
      const double ox = double(k) * stepX * dirX, oy = double(k) * stepY * dirY;
      if (std::sqrt(ox * ox + oy * oy) >= B) break;
      const double px = X1 + ox, py = Y1 + oy;
      if (px < bx1 - 0.5 || px > bx2 + 0.5 || py < by1 - 0.5 || py > by2 + 0.5) continue;
      const int32_t hl = j % 10 == 0 ? major : j % 5 == 0 ? middle : minor;
      const int32_t tx = CoordF(std::trunc(px + cr * hl)), ty = CoordF(std::trunc(py + sr * hl));
      const int32_t ex = CoordF(std::trunc(px - cr * hl)), ey = CoordF(std::trunc(py - sr * hl));
      Q.DrawLine(tx, ty, ex, ey);
      grow(tx, ty), grow(ex, ey);
      if (j % 10 != 0) continue;
      const std::string num = std::to_string(k / 10);
      const double hw = Q.TextWidth(num) / 2, hh = 2.0 * Q.TextHeight(num) + 1;
      int32_t nx, ny;
      if (!together) {
        nx = CoordF(std::trunc(hh * cr + tx + hw * sr));
        ny = CoordF(std::trunc(hh * sr + ty + hw * cr) + 20);
      } else {
        nx = CoordF(std::trunc(hh * cr + tx - 2 * hw * cr + hw * sr));
        ny = CoordF(std::trunc(hh * sr + ty - hw * cr) + 20);
      }
      Q.TextOut(nx, ny, num);
      grow(int64_t(nx) - 15, int64_t(ny) - 15), grow(int64_t(nx) + 15, int64_t(ny) + 15);
    }
    return;
  }
  // End bars across both ends.
  const int32_t ox = int32_t(std::trunc(9 * zx * std::cos(r))), oy = int32_t(std::trunc(9 * zy * std::sin(r)));
  const auto at = [](int32_t A, int32_t D) { return CoordI(int64_t(A) + D); };
  Q.DrawLine(at(X1, ox), at(Y1, oy), at(X1, -ox), at(Y1, -oy));
  Q.DrawLine(at(X2, ox), at(Y2, oy), at(X2, -ox), at(Y2, -oy));
  grow(int64_t(X1) - ox, int64_t(Y1) - oy), grow(int64_t(X1) + ox, int64_t(Y1) + oy);
  grow(int64_t(X2) - ox, int64_t(Y2) - oy), grow(int64_t(X2) + ox, int64_t(Y2) + oy);
  if (!self) return;
  double value = Length;
  if (Length == -1) {
    const double dx = std::abs(double(X2) - X1) * InvZX * ux, dy = std::abs(double(Y2) - Y1) * InvZY * uy;
    value = std::sqrt(dx * dx + dy * dy);
  }
  std::string text = QxFloatToTextF(value, TQxFloatFormat::ffFixed, FFloatPrecision, FFloatDigits) + " " +
                     QxUnitName(Unit);
  if (OnPresentMeasure) {
    OnPresentMeasure(this, text, value, TQxVValType::qxvtLENGTH);
    if (!self) return;
  }
  // The text runs along the line; upright text is turned half a circle instead of reading upside down.
  const double slope = double(QxPointAngle(X1, Y1, X2, Y2));
  double t = 2 * kPi - slope;
  if (RulerTextUpright && t > kPi / 2 && t <= 3 * kPi / 2) t -= kPi;
  const bool turned = RulerTextUpright && slope >= kPi / 2 - 0.000001 && slope <= 3 * kPi / 2;
  f->SetOrientation(int32_t(std::trunc(-t * 180 / kPi * 10)));
  if (Style == 1) text = " " + text;
  if (Style == 3) text += " ";
  const int32_t W = Q.TextWidth(text), H = Q.TextHeight(text);
  const double ct = std::cos(t), st = std::sin(t);
  int32_t sx = X1, sy = Y1;
  switch (Style) {
    case 1:
      if (turned) sx = X2, sy = Y2;
      break;
    case 2:
      if (!turned) {
        sx = CoordF(X1 + std::trunc(ct * (B - W) / 2)), sy = CoordF(Y1 + std::trunc(st * (B - W) / 2));
      } else {
        sx = CoordF(X1 - std::trunc(ct * (W + B) / 2)), sy = CoordF(Y1 - std::trunc(st * (W + B) / 2));
      }
      break;
    default: {
      const int32_t fx = turned ? X2 : X1, fy = turned ? Y2 : Y1;
      sx = CoordF(fx + std::trunc(ct * (B - W))), sy = CoordF(fy + std::trunc(st * (B - W)));
      break;
    }
  }
  Q.TextOut(sx, sy, text);
  // The anchor and the text's far corner.
  grow(int64_t(sx) - 15, int64_t(sy) - 15), grow(int64_t(sx) + 15, int64_t(sy) + 15);
  const int64_t fx = CoordF(std::trunc(sx + ct * W - st * H)), fy = CoordF(std::trunc(sy + st * W + ct * H));
  grow(fx - 15, fy - 15), grow(fx + 15, fy + 15);
  f->SetOrientation(0);
}

void TQuillotVect::DrawAngle(TQxCanvas& Q, const TPoint P[3], const TQxLogFont& Font, double InvZY, double InvZX,
                             int32_t Scale, bool ToScreen, TRect* Extent, int32_t PenWidth, TColor Color) {
  if (P[0].X == QxAngleUnset) return;
  (void)InvZX;
  const double zy = 1.0 / InvZY;
  Q.Pen()->SetMode(TPenMode::pmCopy);
  Q.Pen()->SetWidth(float(PenWidth));
  Q.Pen()->SetStyle(TPenStyle::psSolid);
  Q.Pen()->SetColor(Color);
  Q.Brush()->SetStyle(TBrushStyle::bsClear);
  TFont* f = Q.GetFont();
  SetFontFrom(*f, Font, std::max(3, QxZoomedFontHeight(std::abs(double(Font.Height)), zy)), Color, 0);
  SetGreekCharset(*f);
  f->SetOrientation(0);
  auto grow = [&](int64_t x, int64_t y) {
    if (Extent) Grow(*Extent, x, y);
  };
  // The canvas's handlers may free the view: what follows them reads it only while it lives.
  TControlWatch self(this);
  int32_t n = 1;
  grow(P[0].X, P[0].Y);
  for (int i = 1; i < 3 && P[i].X != QxAngleUnset; ++i, ++n) {
    Q.DrawLine(P[i - 1].X, P[i - 1].Y, P[i].X, P[i].Y);
    grow(P[i].X, P[i].Y);
  }
  if (n < 3 || !self) return;
  // The angle is measured on bitmap coordinates.
  auto back = [&](const TPoint& p) {
    return ToScreen ? TPoint(ScreenToBitmapX(p.X / Scale), ScreenToBitmapY(p.Y / Scale)) : TPoint(p.X / Scale, p.Y / Scale);
  };
  const TPoint a = back(P[0]), v = back(P[1]), c = back(P[2]);
  const double d = double(QxAngleAtVertex(a.X, a.Y, v.X, v.Y, c.X, c.Y)) * 180 / kPi;
  const bool below = AngleBelow180 && d >= 180;
  const double shown = below ? 360 - d : d;
  const std::string text = QxFloatToTextF(shown, TQxFloatFormat::ffFixed, FFloatPrecision, FFloatDigits) + "\xC2\xB0";
  Q.TextOut(P[1].X, P[1].Y, text);
  grow(int64_t(P[1].X) + Q.TextWidth(text), int64_t(P[1].Y) + Q.TextHeight(text));
  // Arms reaching across the whole coordinate range are longer than an int32 holds.
  const int64_t R = int64_t(std::min(std::hypot(double(P[2].X) - P[1].X, double(P[2].Y) - P[1].Y),
                                     std::hypot(double(P[0].X) - P[1].X, double(P[0].Y) - P[1].Y)) / 4);
  if (R <= 0) return;
  TPoint s = P[0], e = P[2];
  if (below) std::swap(s, e);
  Q.Arc(CoordI(P[1].X - R), CoordI(P[1].Y - R), CoordI(P[1].X + R), CoordI(P[1].Y + R), s.X, s.Y, e.X, e.Y);
  grow(P[1].X - R, P[1].Y - R), grow(P[1].X + R, P[1].Y + R);
}

void TQuillotVect::DrawLineLabel(TQxCanvas& Q, TQxVObject& Rec, const TDrawWatch& Watch, TRect& Ext, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                                 double ZY, int32_t Scale, bool ToScreen) {
  if (!Rec.Text || Rec.Text->empty()) return;
  const bool atEnd = Rec.LabelAtEnd == 1;
  const TPoint A = atEnd ? TPoint(X2, Y2) : TPoint(X1, Y1), O = atEnd ? TPoint(X1, Y1) : TPoint(X2, Y2);
  const TQxLogFont lf = Rec.Font.value_or(TQxLogFont{});
  TFont* f = Q.GetFont();
  SetFontFrom(*f, lf, QxZoomedFontHeight(lf.Height ? lf.Height : -12, ZY), Rec.PenColor, Rec.TextQuality);
  const double q = lf.Escapement / 10.0 * kPi / 180;
  const int32_t W = Q.TextWidth(*Rec.Text), H = Q.TextHeight(*Rec.Text);
  const int32_t left = A.X < O.X ? CoordI(int64_t(A.X) - W) : A.X, top = A.Y < O.Y ? CoordI(int64_t(A.Y) - H) : A.Y;
  const int32_t right = CoordI(int64_t(left) + W), bottom = CoordI(int64_t(top) + H);
  const int32_t v = int32_t(std::trunc(std::sin(q) * W + (double(bottom) - top - std::cos(q) * H))) / 2;
  int32_t h = 0;
  switch (Rec.TextAlign) {
    case 0: h = std::abs(int32_t(std::trunc(std::sin(q) * H))); break;
    case 1: h = int32_t(std::trunc(double(right) - left - std::cos(q) * W)); break;
    case 2:
    case 3: h = int32_t(std::trunc(double(right) - left - std::cos(q) * W - std::sin(q) * H)) / 2; break;
    default: break;
  }
  Q.Brush()->SetColor(Rec.LabelColor);
  Q.Brush()->SetStyle(Rec.LabelBrushStyle);
  Q.Pen()->SetStyle(Rec.LabelFrame != 0 ? TPenStyle::psSolid : TPenStyle::psClear);
  Q.Pen()->SetColor(Rec.PenColor);
  const int32_t frameTop = Rec.LabelFrame == 3 ? CoordI(int64_t(top) - H) : top;
  const int32_t frameBottom = Past(Rec.LabelFrame == 3 ? CoordI(int64_t(bottom) + H) : bottom);
  if (Rec.LabelFrame == 2)
    Q.RoundRect(left, top, right, bottom, 10, 10);
  else
    (Rec.LabelFrame == 3 ? Q.Ellipse(left, frameTop, Past(right), frameBottom)
                         : Q.Rectangle(left, top, Past(right), frameBottom));
  Grow(Ext, left, frameTop);
  Grow(Ext, Past(right), frameBottom);
  Q.Brush()->SetStyle(TBrushStyle::bsClear);
  Q.Canvas()->Brush()->SetStyle(TBrushStyle::bsClear);
  if (!Watch.Live()) return;
  Q.TextRect(TRect(left, top, right, bottom), CoordI(int64_t(left) + h), CoordI(int64_t(top) + v), *Rec.Text);
  if (!Watch.Live()) return;
  auto back = [&](int32_t x, int32_t y) {
    return ToScreen ? TPoint(ScreenToBitmapX(x / Scale), ScreenToBitmapY(y / Scale)) : TPoint(x / Scale, y / Scale);
  };
  const TPoint a = back(left, top), b = back(right, bottom);
  Rec.LabelBox = TRect(a.X, a.Y, b.X, b.Y);
}

void TQuillotVect::DrawTextObject(TQxCanvas& Q, TQxVObject& Rec, const TDrawWatch& Watch, TRect& Ext, int32_t Handle, int32_t X1, int32_t Y1, int32_t X2,
                                  int32_t Y2, double ZX, double ZY, bool AlphaPass) {
  const bool memo = Rec.Kind == TQxVObjectKind::qvkMemo;
  if (Handle == FEditHandle && Handle >= 0) {
    // The editor shows the text; the object keeps only its frame.
    Q.Brush()->SetStyle(TBrushStyle::bsClear);
    Q.Rectangle(CoordI(int64_t(X1) - 1), CoordI(int64_t(Y1) - 1), Past(X2), Past(Y2));
    return;
  }
  const TQxLogFont lf = Rec.Font.value_or(TQxLogFont{});
  if (memo) {
    TQxTextControl tc(nullptr);
    // Before anything that sizes the caches: a drawing-only control sizes them to the lines it lays out.
    tc.DrawOnly = true;
    // The text, formats and indexes are lent to the control, not copied (a memo may hold tens of millions of
    // characters), and come back however the drawing ends: a memo never loses them to a failed paint, nor to
    // a handler that added objects (which may move the records: the memo is found again by its place) or
    // freed another's data. Only a handler that freed the view, cleared or loaded the objects, or freed or
    // replaced this record's own text took the record's text with it: nothing goes back then.
    // A canvas with handlers gets copies instead: whatever the handlers read of the record (to save it, copy
    // it, or keep it for undo) is the memo as it is, and whatever they write to it stays.
    const TCanvas* dc = Q.Canvas();
    const bool copied = dc && (dc->OnChanging || dc->OnChange);
    struct TLent {
      TQuillotVect& View;
      TQxVObject& Rec;
      TQxTextControl& Tc;
      const TDrawWatch& Watch;
      const bool Copied;
      const TQxVObject* Base = View.FObjects.data();
      const bool InStore = &Rec >= Base && &Rec < Base + View.FObjects.size();
      const size_t Index = InStore ? size_t(&Rec - Base) : 0;
      const uint32_t Store = View.FObjectsStore;
      const uint32_t Frees = Rec.TextFrees;
      ~TLent() {
        if (Copied || !Watch.Self) return;
        TQxVObject* r = &Rec;
        if (InStore) {
          if (View.FObjectsStore != Store || Index >= View.FObjects.size()) return;
          r = &View.FObjects[Index];
        }
        if (r->TextFrees != Frees) return;
        if (r->Text) *r->Text = std::move(Tc.TextBuffer);
        // The control may have grown the lists (a first format for a text without any).
        if (r->CharFormats || !Tc.CharFormats.empty()) r->CharFormats = std::move(Tc.CharFormats);
        if (r->CharFormatIndexes || !Tc.CharFormatIndexes.empty()) r->CharFormatIndexes = std::move(Tc.CharFormatIndexes);
        r->MemoLayout = std::move(Tc.LayoutMemory);
      }
    } lent{*this, Rec, tc, Watch, copied};
    if (copied) {
      // The record keeps its kept layout too: that one is for its own text, not for these copies.
      if (Rec.Text) tc.TextBuffer = *Rec.Text;
      if (Rec.CharFormats) tc.CharFormats = *Rec.CharFormats;
      if (Rec.CharFormatIndexes) tc.CharFormatIndexes = *Rec.CharFormatIndexes;
    } else {
      tc.LayoutMemory = std::move(Rec.MemoLayout);
      if (Rec.Text) tc.TextBuffer = std::move(*Rec.Text);
      if (Rec.CharFormats) tc.CharFormats = std::move(*Rec.CharFormats);
      if (Rec.CharFormatIndexes) tc.CharFormatIndexes = std::move(*Rec.CharFormatIndexes);
    }
    tc.TextLength = int32_t(tc.TextBuffer.size());
    tc.Zoom = ZY;
    std::copy(Rec.MemoMargins, Rec.MemoMargins + 4, tc.Margins);
    QxApplyLogFont(lf, tc.DefaultFont);
    tc.DefaultFont.SetOrientation(0);
    tc.DefaultFont.SetColor(Rec.PenColor);
    tc.DefaultBrush.SetColor(Rec.BrushColor);
    tc.DefaultBrush.SetStyle(Rec.CharBackStyle);
    tc.Alignment = Rec.TextAlign;
    tc.FillBrush.SetColor(Rec.BrushColor);
    tc.FillBrush.SetStyle(Rec.BrushStyle);
    tc.KeepColors = AlphaPass;
    tc.SetUniformFormat(Rec.UniformFormat);
    tc.AutoHeight = Rec.AutoSize;
    tc.LineSpacing = Rec.LineSpacing;
    tc.FramePen.SetColor(Rec.MemoFrameColor);
    tc.FramePen.SetStyle(Rec.MemoFrameStyle);
    tc.FixedCharHeight = Rec.FixedCharHeight;
    tc.BackgroundBitmap = nullptr;
    // The layout works in int32 from the box's corner: a box reaching far past the canvas is laid out in one
    // held to 2^29 pixels either way, which looks the same on any canvas and leaves the layout room to count.
    static constexpr int64_t kReach = int64_t(1) << 29;
    const auto held = [](int32_t V) { return std::clamp<int64_t>(V, -kReach, kReach); };
    const int64_t mx1 = held(X1), my1 = held(Y1), mx2 = held(X2), my2 = held(Y2);
    // The box is given in output pixels, the layout takes it unzoomed and zooms it back, as the editor's
    // own paint does: the memo stays inside its zoomed box.
    const auto unzoomed = [ZY](int64_t Span) {
      const double w = ZY > 0 ? std::trunc(double(Span) / ZY) : double(Span);
      return int32_t(std::min(w, double(2 * kReach)));
    };
    // Begins the edit and lays out in one call: the text's end (its first NUL) is found in the pass that
    // digests it for the kept layout.
    tc.DrawLent(&Q, int32_t(mx1), int32_t(my1), unzoomed(std::abs(mx2 - mx1) + 1), unzoomed(std::abs(my2 - my1) + 1));
    return;
  }
  if (!Rec.Text) return;
  const std::string& text = *Rec.Text;
  TFont* f = Q.GetFont();
  const int32_t boxH = CoordI(int64_t(Y2) - Y1);
  // A stored height of 0 takes the box's height, as a cell height like any positive one.
  SetFontFrom(*f, lf, QxZoomedFontHeight(lf.Height != 0 ? lf.Height : boxH, lf.Height != 0 ? ZY : 1.0), Rec.PenColor,
              Rec.TextQuality);
  const double q = lf.Escapement / 10.0 * kPi / 180;
  if (Rec.TextPath.empty()) {
    const int32_t W = Q.TextWidth(text), H = Q.TextHeight(text);
    const int32_t boxW = CoordI(int64_t(X2) - X1);
    const int32_t v = CoordF(std::trunc(std::sin(q) * W + (boxH - std::cos(q) * H))) / 2;
    const int32_t pad = Rec.PenStyle != TPenStyle::psClear ? int32_t(Round(ZX * (Rec.PenWidth + 1))) : 0;
    int32_t h = 0;
    switch (Rec.TextAlign) {
      case 0: h = CoordI(std::abs(int64_t(std::trunc(std::sin(q) * H))) + pad); break;
      case 1: h = CoordF(std::trunc(boxW - std::cos(q) * W) - pad); break;
      case 2:
      case 3: h = CoordF(std::trunc(boxW - std::cos(q) * W - std::sin(q) * H)) / 2; break;
      default: break;
    }
    Q.Rectangle(X1, Y1, Past(X2), Past(Y2));
    Q.Canvas()->Brush()->SetStyle(TBrushStyle::bsClear);
    if (!Watch.Live()) return;
    Q.TextRect(TRect(X1, Y1, Past(X2), Past(Y2)), CoordI(int64_t(X1) + h), CoordI(int64_t(Y1) + v), text);
    return;
  }
  // Text along a path: characters spaced evenly along its length, each turned with the path. The text is
  // UTF-8: a character is a code point, however many bytes it takes.
  const std::string_view all(text);
  size_t count = 0;
  for (size_t at = 0; at < all.size(); ++count) {
    const unsigned char u = static_cast<unsigned char>(all[at]);
    at += u < 0x80 ? 1 : std::max<size_t>(1, Utf8SequenceLength(all.substr(at)));
  }
  const double bw = double(X2) - X1, bh = double(Y2) - Y1;
  double L = 0;
  for (size_t i = 1; i < Rec.TextPath.size(); ++i) {
    const double dx = std::abs(Rec.TextPath[i].X - Rec.TextPath[i - 1].X) * bw;
    const double dy = std::abs(Rec.TextPath[i].Y - Rec.TextPath[i - 1].Y) * bh;
    L += std::sqrt(dx * dx + dy * dy);
  }
  if (count == 0) return;
  const double s = std::trunc(L / double(count));
  // A path whose length overflows (points stored at or near the ends of the number range) spaces its
  // characters beyond any picture, and its steps have no direction to turn them by.
  if (!(s > 0) || !std::isfinite(s)) return;
  TCanvas* c = Q.Canvas();
  const uint32_t oldAlign = SetTextAlign(c, TA_BASELINE | TA_CENTER);
  const int32_t oldOrient = f->Orientation();
  // A long text puts most of its characters where nothing shows: those are left undrawn. Each character's
  // place is worked out in turn (each step goes on from the last), but its reach is looked up by character
  // and turn, and the extent is grown once a segment of the path from what its characters cover.
  const TRect shown = c->ClipRect();
  // How far from its point a glyph's ink can lie besides its own size: the cell the font renders.
  TTextMetric cellMetric;
  const int64_t cell = GetTextMetrics(c->Handle(), &cellMetric) ? std::abs(int64_t(cellMetric.tmHeight)) : 0;
  TPathGlyphReach reaches;
  const auto measure = [&](int32_t Esc) {
    return [&, Esc](std::string_view Ch) {
      if (f->Orientation() != Esc) f->SetOrientation(Esc);
      int32_t gh = 0, gw = 0;
      QxGlyphBox(c, Ch, gh, gw);
      return int64_t(gw) + gh;
    };
  };
  // The turn of a step: the same for every step of a straight segment but for rounding, so the last one
  // worked out is kept while the step's slope stays close enough to it that rounding cannot change it.
  const int32_t charAngle = Rec.CharAngle;
  int32_t esc = 0;
  bool turnKnown = false;
  double slope = 0, slack = -1;
  bool backwards = false;
  const auto turnOf = [&](double dx, double dy) {
    if (charAngle != -10) return charAngle;
    if (std::abs(dx) < 0.01) return dy > 0 ? 2700 : 900;
    const double q = -dy / dx;
    if (turnKnown && (dx < 0) == backwards && std::abs(q - slope) < slack) return esc;
    double a = std::atan(q);
    if (dx < 0) a += kPi;
    const double v = a * 1800 / kPi + 0.5;
    // The slope may move the angle by no more than the gap to the next whole tenth of a degree, less a
    // margin for the rounding of this sum.
    const double gap = std::min(v - std::floor(v), std::ceil(v) - v);
    slope = q, backwards = dx < 0, slack = gap > 1e-6 ? (gap - 1e-7) * kPi / 1800 : -1;
    turnKnown = true;
    esc = int32_t(std::trunc(v));
    return esc;
  };
  TPathGlyphReach::TTurn* table = nullptr;
  int32_t tableEsc = 0;
  size_t at = 0, left = count;
  double cx = Rec.TextPath[0].X * bw, cy = Rec.TextPath[0].Y * bh, remainder = 0;
  bool live = true;
  for (size_t i = 1; live && i < Rec.TextPath.size() && left; ++i) {
    const double ex = Rec.TextPath[i].X * bw, ey = Rec.TextPath[i].Y * bh;
    remainder += std::sqrt((ex - cx) * (ex - cx) + (ey - cy) * (ey - cy));
    int64_t loX = INT64_MAX, loY = INT64_MAX, hiX = INT64_MIN, hiY = INT64_MIN;
    while (remainder >= s && left) {
      const double frac = s / remainder;
      const double nx = cx + (ex - cx) * frac, ny = cy + (ey - cy) * frac;
      const int32_t e = turnOf(nx - cx, ny - cy);
      if (!table || e != tableEsc) table = &reaches.Turn(e), tableEsc = e;
      TUtf8Char ch;
      at = NextUtf8Char(all, at, ch);
      const int64_t r = reaches.Get(*table, ch, measure(e));
      const int32_t tx = CoordF(X1 + std::trunc(cx)), ty = CoordF(Y1 + std::trunc(cy));
      // A glyph turned about its point stays within its size and its font's cell of it.
      const int64_t reach = r + cell + 2;
      if (tx + reach >= shown.Left && tx - reach < shown.Right && ty + reach >= shown.Top && ty - reach < shown.Bottom) {
        if (f->Orientation() != e) f->SetOrientation(e);
        Q.TextOut(tx, ty, std::string(ch.Bytes));
        // The path and the text go with the record.
        if (!(live = Watch.Live())) break;
      }
      loX = std::min(loX, tx - r), hiX = std::max(hiX, tx + r);
      loY = std::min(loY, ty - r), hiY = std::max(hiY, ty + r);
      --left;
      cx = nx, cy = ny;
      remainder -= s;
    }
    if (loX <= hiX) Grow(Ext, loX, loY), Grow(Ext, hiX, hiY);
    cx = ex, cy = ey;
  }
  SetTextAlign(c, oldAlign);
  f->SetOrientation(oldOrient);
}

void TQuillotVect::DrawBitmapObject(TQxCanvas& Q, TQxVObject& Rec, TBitmap* Dest, TQxBitmap* Work, int32_t X1,
                                    int32_t Y1, int32_t X2, int32_t Y2, int32_t PenW) {
  TQxBitmap* b = SharedBitmap(Rec.BitmapIndex);
  if (!b || b->Width() <= 0 || b->Height() <= 0) {
    TCanvas* c = Dest->Canvas();
    c->Pen()->SetColor(Rec.PenColor);
    c->Pen()->SetStyle(TPenStyle::psSolid);
    c->Brush()->SetStyle(TBrushStyle::bsClear);
    c->MoveTo(X1, Y1), c->LineTo(X2, Y2);
    c->MoveTo(X2, Y1), c->LineTo(X1, Y2);
    c->Rectangle(X1, Y1, Past(X2), Past(Y2));
    return;
  }
  QxOrderCorners(X1, Y1, X2, Y2);
  // A picture stretched wider than the coordinate range holds is past any canvas's reach anyway: its far
  // edge is held where its width still fits.
  X2 = CoordI(std::min<int64_t>(X2, int64_t(X1) + INT32_MAX - 1));
  Y2 = CoordI(std::min<int64_t>(Y2, int64_t(Y1) + INT32_MAX - 1));
  const TResampleFilter filter = FDraggingObjects ? TResampleFilter::rfNone : FBitmapResampleFilter;
  if (Work) {
    if (Rec.BitmapFrame) QxDrawBitmapFrame(Work, X1, Y1, X2, Y2, PenW, Rec.PenColor);
    b->StretchCopyRect(Work, X1, Y1, X2 - X1 + 1, Y2 - Y1 + 1, 0, 0, b->Width(), b->Height(), filter,
                       Rec.Transparency);
    if (TBitmap* tb = Work->GetTBitmap()) (void)tb;
    return;
  }
  TQxBitmap dest;
  dest.AttachTBitmap(Dest, false);
  if (Rec.BitmapFrame) QxDrawBitmapFrame(&dest, X1, Y1, X2, Y2, PenW, Rec.PenColor);
  std::vector<uint8_t*> rows;
  std::vector<int32_t> xt, yt;
  b->DrawScaledEx(&dest, rows, xt, yt, nullptr, X1, Y1, X2 - X1 + 1, Y2 - Y1 + 1, 0, 0, b->Width(), b->Height(), true,
                  false, Rec.Transparency, filter, true, Rec.BlendOperation);
  dest.AttachTBitmap(nullptr, false);
  (void)Q;
}

// ---------------------------------------------------------------- into the picture

void TQuillotVect::DrawObjectsIntoImage(bool Antialias) {
  const TControlWatch self(this);
  DrawObjectsIntoBitmap(GetQxBitmap(), Antialias, QxHandleNone);
  if (!self) return;
  UpdateView();
  DoImageChange();
}

void TQuillotVect::DrawObjectsIntoBitmap(TQxBitmap* Bitmap, bool Antialias, int32_t Handle) {
  if (!Bitmap || Bitmap->Width() <= 0 || Bitmap->Height() <= 0) return;
  const bool savedForce = FForceAntialias, savedFast = FFastDrawing;
  FForceAntialias = Antialias;
  FFastDrawing = false;
  TQxBitmap tmp;
  tmp.AssignFrom(Bitmap);
  const TQxPixelFormat fmt = tmp.PixelFormat();
  if (fmt != TQxPixelFormat::qx24RGB) tmp.SetPixelFormat(TQxPixelFormat::qx24RGB);
  // The alpha channel stays aside: objects drawn on the colours only.
  std::unique_ptr<TQxBitmap> alpha;
  if (tmp.HasAlphaChannel()) alpha = tmp.SetAlphaChannel(nullptr);
  const int32_t w = tmp.Width(), h = tmp.Height();
  // Where the picture has alpha, the objects are also drawn over black and over white, which gives what
  // they cover; the three take them in one walk.
  std::unique_ptr<TBitmap> black, white;
  if (alpha && alpha->Width() == w && alpha->Height() == h) {
    black = std::make_unique<TBitmap>(w, h, TPixelFormat::pf24bit);
    white = std::make_unique<TBitmap>(w, h, TPixelFormat::pf24bit);
    black->Canvas()->Brush()->SetColor(clBlack);
    black->Canvas()->FillRect(TRect(0, 0, w, h));
    white->Canvas()->Brush()->SetColor(clWhite);
    white->Canvas()->FillRect(TRect(0, 0, w, h));
  }
  TBitmap* dests[3];
  size_t n = 0;
  TBitmap* tb = tmp.GetTBitmap();
  if (tb) dests[n++] = tb;
  if (black) dests[n++] = black.get(), dests[n++] = white.get();
  // A drawing handler (a custom object's paint, OnBeforeDrawObject) may free the view, and the picture with
  // it when that is the view's own: nothing is written back then.
  const TControlWatch self(this);
  DrawObjectsTo(true, Handle, true, dests, n);
  if (!self) return;
  if (tb) tmp.SyncFromTBitmap();
  tmp.SetLocation(TQxLocation::qxMemory);
  if (black) CoverAlpha(tmp, *alpha, *black, *white);
  if (fmt != TQxPixelFormat::qx24RGB) tmp.SetPixelFormat(fmt);
  if (alpha) tmp.SetAlphaChannel(std::move(alpha));
  Bitmap->AssignFrom(&tmp);
  FForceAntialias = savedForce;
  FFastDrawing = savedFast;
}

// What the objects cover becomes opaque. Drawn once over black and once over white, a pixel the objects
// cover by a shows a*C and a*C + (1 - a)*255, which gives its coverage a and its own colour C; the
// coverage goes over the picture's alpha, and where the picture was fully transparent the pixel takes
// the objects' colour (the colour under it was never meant to be seen).
void TQuillotVect::CoverAlpha(TQxBitmap& Colors, TQxBitmap& Alpha, TBitmap& Black, TBitmap& White) {
  const int32_t w = Colors.Width(), h = Colors.Height();
  if (Alpha.Width() != w || Alpha.Height() != h || Black.Width() != w || Black.Height() != h) return;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* b = static_cast<const uint8_t*>(Black.ScanLine(y));
    const uint8_t* wr = static_cast<const uint8_t*>(White.ScanLine(y));
    uint8_t* c = Colors.Scanline(y);
    uint8_t* a = Alpha.Scanline(y);
    for (int32_t x = 0; x < w; ++x, b += 3, wr += 3, c += 3) {
      int cover = 0;
      for (int k = 0; k < 3; ++k) cover = std::max(cover, 255 - (int(wr[k]) - int(b[k])));
      cover = std::clamp(cover, 0, 255);
      if (cover == 0) continue;
      if (a[x] == 0)
        for (int k = 0; k < 3; ++k) c[k] = uint8_t(std::min(255, (int(b[k]) * 255 + cover / 2) / cover));
      a[x] = uint8_t(cover + (a[x] * (255 - cover) + 127) / 255);
    }
  }
}

// ---------------------------------------------------------------- grips

void TQuillotVect::DrawGrip(TQxCanvas& Q, int32_t X, int32_t Y, bool CenterKind) {
  if (TGraphic* g = FGripImage->Graphic(); g && !g->Empty()) {
    GripSize = std::max(g->Width(), g->Height()) / 2;
    Q.Canvas()->Draw(X - g->Width() / 2, Y - g->Height() / 2, g);
    return;
  }
  const int32_t s = GripSize;
  Q.Pen()->SetWidth(float(GripPen.Width()));
  Q.Pen()->SetColor(GripPen.Color());
  Q.Pen()->SetStyle(GripPen.Style());
  Q.Pen()->SetMode(GripPen.Mode());
  Q.Brush()->SetColor(GripBrush.Color());
  Q.Brush()->SetStyle(GripBrush.Style());
  Q.Pen()->SetTransparency(180);
  Q.Brush()->SetTransparency(180);
  if (CenterKind) {
    Q.Pen()->SetWidth(1);
    TPoint p[4] = {{X, Y - s}, {X + s, Y}, {X, Y + s}, {X - s, Y}};
    Q.Polygon(p, 3);
  } else if (GripShape == 0) {
    Q.Rectangle(X - s, Y - s, X + s, Y + s);
  } else {
    Q.Ellipse(X - s, Y - s, X + s, Y + s);
  }
}

bool TQuillotVect::PointInGrip(int32_t PX, int32_t PY, int32_t X, int32_t Y) const {
  const int32_t s = GripSize;
  return PX >= X - s && PX < X + s && PY >= Y - s && PY < Y + s;
}

void TQuillotVect::DrawObjectGrips(TQxCanvas& Q, int32_t Handle) {
  TQxVObject* r = ObjectRecord(Handle);
  if (!r || !(r->Flags & qvoSelectable)) return;
  TRect o = ObjectClientRect(*r);
  if (!QxRectsOverlap(o.Left, o.Top, o.Right, o.Bottom, ImageLeft(), ImageTop(), ImageLeft() + ZoomedWidth(),
                      ImageTop() + ZoomedHeight()))
    return;
  // The grips are placed before the first is drawn: the canvas's handlers may free the view or the objects
  // with the record, and the drawing ends there.
  TPoint at[9];
  int n = 0;
  bool center = false;
  if (r->Kind == TQxVObjectKind::qvkAngle) {
    for (const auto& p : r->AnglePoints)
      if (p.X != QxAngleUnset) at[n++] = TPoint(BitmapToScreenX(p.X), BitmapToScreenY(p.Y));
  } else {
    const int32_t x1 = o.Left, y1 = o.Top, x2 = o.Right, y2 = o.Bottom;
    at[n++] = TPoint(x1, y1), at[n++] = TPoint(x2, y2);
    if (!IsLineKind(r->Kind)) {
      const int32_t mx = (x1 + x2) / 2, my = (y1 + y2) / 2;
      at[n++] = TPoint(x2, y1), at[n++] = TPoint(x1, y2);
      at[n++] = TPoint(x1, my), at[n++] = TPoint(x2, my);
      at[n++] = TPoint(mx, y1), at[n++] = TPoint(mx, y2);
    }
    if (CenterGrip) {
      int32_t a = x1, b = y1, c = x2, d = y2;
      QxOrderCorners(a, b, c, d);
      at[n++] = TPoint(a + (c - a + 1) / 2, b + (d - b + 1) / 2);
      center = true;
    }
  }
  const TDrawWatch watch(this);
  for (int i = 0; i < n && watch.Live(); ++i) DrawGrip(Q, at[i].X, at[i].Y, center && i == n - 1);
}

void TQuillotVect::DrawSelectionGripsOn(TCanvas* Canvas) {
  if (FSelection.empty() || !Canvas) return;
  TQxCanvas q(Canvas, true, true);
  // The canvas's handlers may free the view, or change the objects or the selection, between two objects.
  const TDrawWatch watch(this);
  for (size_t i = 0; watch.Live() && i < FSelection.size(); ++i) DrawObjectGrips(q, FSelection[i]);
}

void TQuillotVect::DrawSelectionGrips() {
  // Grips are part of every composed picture: a change of the selection only needs a new one.
  if (!FDestroying) UpdateView();
}

void TQuillotVect::DrawPolylineHandles(TCanvas* Canvas) {
  if (FSelection.size() != 1) return;
  const TQxVObject& r = FObjects[size_t(FSelection.front())];
  if (r.Kind != TQxVObjectKind::qvkPolyline) return;
  Canvas->Brush()->SetColor(clRed);
  Canvas->Brush()->SetStyle(TBrushStyle::bsSolid);
  Canvas->Pen()->SetColor(clBlack);
  Canvas->Pen()->SetStyle(TPenStyle::psSolid);
  Canvas->Pen()->SetMode(TPenMode::pmCopy);
  Canvas->Pen()->SetWidth(1);
  // The canvas's handlers may free the view or the objects with the record: the points are read only while
  // both are as they were.
  const TDrawWatch watch(this);
  for (size_t i = 0; watch.Live() && i < r.ScreenPoints.size(); ++i) {
    const TPoint p = r.ScreenPoints[i];
    Canvas->Ellipse(p.X - 3, p.Y - 3, p.X + 3, p.Y + 3);
  }
}

// ---------------------------------------------------------------- rubber bands

// Bands go over the frame the window already shows and are taken off by sending that frame's pixels
// again: a drag step costs a copy of the band's box, not a new composition of every layer.
void TQuillotVect::DrawLineFeedback(bool Erase) {
  if (Erase) return HideBand();
  // A polyline being built stretches its open segment from its last point.
  const bool open = FCreating == TQxVObjectKind::qvkPolyline && !FButtonDown;
  ShowBand(TBand::Line, open ? FLastPolyPoint : FDragStart, FCurrent);
}
void TQuillotVect::DrawBoxFeedback(bool Erase) {
  if (Erase) return HideBand();
  ShowBand(TBand::Box, FDragStart, FCurrent);
}
void TQuillotVect::DrawEllipseFeedback(bool Erase) {
  if (Erase) return HideBand();
  ShowBand(TBand::Ellipse, FDragStart, FCurrent);
}
void TQuillotVect::DrawShapeFeedback() { ShowBand(TBand::Ruler, FDragStart, FCurrent); }
void TQuillotVect::DrawPointsFeedback() { ShowBand(TBand::Angle, FDragStart, FCurrent); }

bool TQuillotVect::InZoomDelay() const { return DelayZoomTicks() > 0; }

TRect TQuillotVect::BandRect() const {
  // Rulers and angles write texts and ticks around their points: the whole client.
  if (FBand == TBand::Ruler || FBand == TBand::Angle) return TRect(0, 0, ViewClientWidth(), ViewClientHeight());
  int32_t a = FBandA.X, b = FBandA.Y, c = FBandB.X, d = FBandB.Y;
  QxOrderCorners(a, b, c, d);
  const int32_t grow = std::max(1, RubberBandPen.Width());
  return TRect(a - grow, b - grow, c + 1 + grow, d + 1 + grow);
}

void TQuillotVect::ShowBand(TBand Kind, TPoint A, TPoint B) {
  HideBand();
  TCanvas* c = ViewCanvas();
  if (!c) return;
  FBand = Kind;
  FBandA = A;
  FBandB = B;
  DrawBand(c);
}

void TQuillotVect::HideBand() {
  if (FBand == TBand::None) return;
  const TRect r = BandRect();
  FBand = TBand::None;
  if (ViewCanvas()) PaintClientRect(r);
}

void TQuillotVect::RedrawBand() {
  TCanvas* c = ViewCanvas();
  // A band outlives nothing it stood for: the creation or the held button.
  if (!c || (FCreating == TQxVObjectKind::qvkNone && !FButtonDown)) {
    FBand = TBand::None;
    return;
  }
  // Under a paint's clip the band may be only partly gone: its box gets the bare frame first.
  const TRect r = BandRect();
  const TBand kind = FBand;
  FBand = TBand::None;
  // The paint handlers may free the view.
  TControlWatch self(this);
  PaintClientRect(r);
  if (!self) return;
  FBand = kind;
  DrawBand(c);
}

void TQuillotVect::DrawBand(TCanvas* c) {
  // The ruler's measure handler may free the view.
  TControlWatch self(this);
  const int32_t sx = FBandA.X, sy = FBandA.Y, cx = FBandB.X, cy = FBandB.Y;
  c->SetPen(RubberBandPen);
  c->Brush()->SetStyle(TBrushStyle::bsClear);
  switch (FBand) {
    case TBand::Line:
      c->MoveTo(sx, sy);
      c->LineTo(cx, cy);
      break;
    case TBand::Box: {
      TPoint p[5] = {{sx, sy}, {cx, sy}, {cx, cy}, {sx, cy}, {sx, sy}};
      c->Polyline(p, 5);
      break;
    }
    case TBand::Ellipse: {
      int32_t a = sx, b = sy, d = cx, e = cy;
      QxOrderCorners(a, b, d, e);
      c->Ellipse(a, b, d + 1, e + 1);
      break;
    }
    case TBand::Ruler: {
      TQxCanvas q(c, false, true);
      DrawRuler(q, sx, sy, cx, cy, FTemplate.Font.value_or(TQxLogFont{}), nullptr, 100.0 / ZoomY(), 100.0 / ZoomX(),
                FTemplate.RulerStyle, FTemplate.PenWidth, FTemplate.PenColor, FTemplate.RulerUnit, -1);
      break;
    }
    case TBand::Angle:
      if (TQxVObject* r = ObjectRecord(FAngleHandle)) {
        TPoint pts[3] = {r->AnglePoints[0], r->AnglePoints[1], r->AnglePoints[2]};
        const int32_t n = AnglePointCount(pts);
        if (n < 3 && n > 0) {
          pts[n] = TPoint(ScreenToBitmapX(cx), ScreenToBitmapY(cy));
          TPoint out[3];
          for (int i = 0; i < 3; ++i)
            if (pts[i].X != QxAngleUnset) OutputPoint(true, 1, pts[i].X, pts[i].Y, out[i].X, out[i].Y);
            else out[i] = pts[i];
          TQxCanvas q(c, false, true);
          DrawAngle(q, out, r->Font.value_or(TQxLogFont{}), 100.0 / ZoomY(), 100.0 / ZoomX(), 1, true, nullptr,
                    r->PenWidth, r->PenColor);
        }
      }
      break;
    case TBand::None:
      break;
  }
  if (!self) return;
  c->Pen()->SetMode(TPenMode::pmCopy);
}
