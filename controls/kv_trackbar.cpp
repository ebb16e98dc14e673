/*
 * A slider control whose thumb is a bitmap cut from an art strip, or from a three-cell custom
 * bitmap, then recoloured to the system and highlight colours and stretched to ThumbLength. The
 * geometry methods map Position onto a thumb rectangle between two end margins. Painting keeps the
 * track, the ticks and the focus rectangle in a cached background bitmap, so a moving thumb only
 * copies back the strip it uncovered and composes itself from that cache with its mask and image.
 * Setters that change the look only mark that cache stale through LookChanged, and the next paint
 * rebuilds it. Keys, dragging and track paging all end in SetPosition, which clamps the value,
 * lets OnChanging veto it, repaints the thumb and fires OnChange.
 */
#include "controls/kv_trackbar.h"
#include "controls/kv_docking.h"

#include <algorithm>
#include <climits>

#include "controls/kv_art.h"
#include "controls/kv_blits.h"
#include "controls/kv_painters.h"
#include "controls/kv_utils.h"
#include "platform/base/numeric.h"
#include "platform/ui/forms.h"
#include "platform/ui/themes.h"

namespace {

// Cuts cell Index out of Count equal cells laid side by side. The cell width is the strip width
// divided by Count, and a Count below 1 counts as 1. For example, a 56-wide strip with Count 4
// gives 14-wide cells, and cell 2 is copied from x 28. An empty strip gives an empty bitmap and
// nothing is copied.
std::unique_ptr<TBitmap> Cell(TBitmap& Strip, int32_t Index, int32_t Count) {
  int32_t w = Strip.Width() / std::max(1, Count), h = Strip.Height();
  auto b = std::make_unique<TBitmap>(w, h, TPixelFormat::pf24bit);
  if (w > 0 && h > 0) BitBlt(b->Canvas(), 0, 0, w, h, Strip.Canvas(), Index * w, 0, SRCCOPY);
  return b;
}

// Replaces the key colours of a mapped thumb image by the colours they stand for.
void MapColors(TBitmap& B, const COLORREF (&From)[14], const COLORREF (&To)[14]) {
  // Each pixel takes the colour of the first key it matches and then stops. This way a pixel
  // already replaced cannot be matched again by a later key whose colour equals the new one.
  // Pixels matching no key stay as they are.
  for (int32_t y = 0; y < B.Height(); ++y)
    for (int32_t x = 0; x < B.Width(); ++x) {
      COLORREF c = B.GetPixel(x, y);
      for (int i = 0; i < 14; ++i)
        if (c == From[i]) {
          B.SetPixel(x, y, To[i]);
          break;
        }
    }
}

// Fits B to Length along the track: the leading and trailing halves of the edge stay as drawn and the
// middle column of the picture fills the rest, so a frame around the thumb survives the change.
void FitLength(TBitmap& B, int32_t Length, bool Vertical) {
  // Worked example of growing: len 11 and Length 20 give head 5 and tail 6. Columns 0 to 4 copy 0
  // to 4, columns 14 to 19 copy 5 to 10, and columns 5 to 13 repeat column 5. Shrinking 11 to 6
  // gives head 3 and tail 3, so the result is columns 0 to 2 followed by columns 8 to 10.
  int32_t len = Vertical ? B.Height() : B.Width(), thick = Vertical ? B.Width() : B.Height();
  // A Length of 0 means the thumb keeps the length it was drawn with.
  if (Length <= 0 || len <= 0 || Length == len) return;
  TBitmap out(Vertical ? thick : Length, Vertical ? Length : thick, TPixelFormat::pf24bit);
  int32_t head = std::min(len / 2, Length / 2), tail = std::min(len - len / 2, Length - head);
  for (int32_t i = 0; i < Length; ++i) {
    int32_t from = i < head ? i : i >= Length - tail ? len - (Length - i) : len / 2;
    for (int32_t t = 0; t < thick; ++t)
      if (Vertical)
        out.SetPixel(t, i, B.GetPixel(t, from));
      else
        out.SetPixel(i, t, B.GetPixel(from, t));
  }
  B.Assign(out);
}

// Resolves system colour constants to plain RGB and keeps only the low 24 bits, the form that the
// pixel values here use.
COLORREF Rgb(TColor C) { return static_cast<COLORREF>(ColorToRGB(C)) & 0xFFFFFF; }

// Previous minus Next when that is one rectangle; Previous whole when it is not.
TRect Uncovered(const TRect& Prev, const TRect& Next) {
  // Example: Prev (10,0,30,20) and Next (15,0,35,20) overlap in (15,0,30,20). That overlap spans
  // Prev's full height and reaches its right edge, so the result is (10,0,15,20). An overlap in
  // the middle, or one not spanning a full side, leaves two or more pieces, so the whole of Prev
  // is returned and repainted.
  TRect i;
  if (!IntersectRect(i, Prev, Next)) return Prev;
  if (i == Prev) return TRect();
  if (i.Top == Prev.Top && i.Bottom == Prev.Bottom) {
    if (i.Left == Prev.Left) return TRect(i.Right, Prev.Top, Prev.Right, Prev.Bottom);
    if (i.Right == Prev.Right) return TRect(Prev.Left, Prev.Top, i.Left, Prev.Bottom);
  }
  if (i.Left == Prev.Left && i.Right == Prev.Right) {
    if (i.Top == Prev.Top) return TRect(Prev.Left, i.Bottom, Prev.Right, Prev.Bottom);
    if (i.Bottom == Prev.Bottom) return TRect(Prev.Left, Prev.Top, Prev.Right, i.Top);
  }
  return Prev;
}

}  // namespace

// The bitmaps are created in the member list because BuildThumbImages, called below, reads and
// replaces them.
TKvTrackBar::TKvTrackBar(TComponent* AOwner)
    : TCustomControl(AOwner),
      FThumb(std::make_unique<TBitmap>()),
      FHotThumb(std::make_unique<TBitmap>()),
      FMask(std::make_unique<TBitmap>()),
      FDisabledThumb(std::make_unique<TBitmap>()),
      FBackground(std::make_unique<TBitmap>()),
      FCustomThumb(std::make_unique<TBitmap>()) {
  RegisterKvTrackBarProperties();
  SetBounds(Left(), Top(), 200, 35);
  SetTabStop(true);
  // The first repeat of track paging waits 200 ms; RepeatTimerFired shortens later repeats to 100
  // ms.
  FRepeatTimer = std::make_unique<TTimer>(nullptr);
  FRepeatTimer->SetEnabled(false);
  FRepeatTimer->SetInterval(200);
  FRepeatTimer->SetOnTimer([this](TObject*) { RepeatTimerFired(); });
  // Any change to the custom bitmap switches the bar to the custom thumb and rebuilds the images
  // from it.
  FCustomThumb->OnChange = [this](TGraphic*) {
    FThumbStyle = tsCustom;
    BuildThumbImages();
    LookChanged();
  };
  BuildThumbImages();
  if (Screen) {
    // The two thumb cursors belong to the screen and are registered only by the first bar that
    // finds them missing.
    if (!Screen->HasCursor(crKvTrackBarH)) Screen->SetCursors(crKvTrackBarH, KvLoadArtCursor("KVTRKBAR_H_CURSOR", 15, 15));
    if (!Screen->HasCursor(crKvTrackBarV)) Screen->SetCursors(crKvTrackBarV, KvLoadArtCursor("KVTRKBAR_V_CURSOR", 15, 15));
  }
}

TKvTrackBar::~TKvTrackBar() = default;

// ---- Thumb images -------------------------------------------------------------------------------------

void TKvTrackBar::BuildThumbImages() {
  // A custom thumb has three cells: image, mask and disabled. The hot thumb is the same image as
  // the normal one, and none of them is recoloured.
  if (FThumbStyle == tsCustom) {
    FThumb = Cell(*FCustomThumb, 0, 3);
    FHotThumb = Cell(*FCustomThumb, 0, 3);
    FMask = Cell(*FCustomThumb, 1, 3);
    FDisabledThumb = Cell(*FCustomThumb, 2, 3);
  } else {
    // Visual styles would draw tsBox and tsPointer as their XP sets; this platform has none.
    TThumbStyle s = FThumbStyle;
    if (ThemesEnabled() && s == tsBox) s = tsXPBox;
    if (ThemesEnabled() && s == tsPointer) s = tsXPPointer;
    // The art name is built from the style and the orientation suffix, V or H.
    std::string o = Vertical() ? "V" : "H", name;
    switch (s) {
      case tsBox: name = "KVTRKBAR_" + o + "_BOX"; break;
      case tsMixer: name = "KVTRKBAR_" + o + "_MIXER"; break;
      case tsFlat: name = "KVTRKBAR_" + o + "_FLAT"; break;
      case tsXPPointer: name = "KVTRKBAR_" + o + "_XPPTR"; break;
      case tsXPBox: name = "KVTRKBAR_" + o + "_XPBOX"; break;
      default:
        // The Win95 pointer has its own art only when horizontal; a vertical bar uses the plain
        // pointer.
        name = !Vertical() && FPointerType == ptWin95 ? std::string("KVTRKBAR_WIN95") : "KVTRKBAR_" + o + "_PTR";
        break;
    }
    // Missing art leaves empty cells, so FThumbLength becomes 0 and PaintThumb draws no thumb.
    std::unique_ptr<TBitmap> strip = KvLoadArt(name);
    if (!strip) strip = std::make_unique<TBitmap>();
    // A standard strip has four cells in this order: normal, hot, disabled and mask. The custom
    // strip orders its cells differently.
    FThumb = Cell(*strip, 0, 4);
    FHotThumb = Cell(*strip, 1, 4);
    FDisabledThumb = Cell(*strip, 2, 4);
    FMask = Cell(*strip, 3, 4);
    // Only the non-XP sets are recoloured, and the mask is never recoloured, so its shape is kept.
    if (s != tsXPPointer && s != tsXPBox) {
      TColor hot1, hot2, hot3;
      // With htctActual the hot colour is used as given, and a lighter shade is mixed from it with
      // white. Otherwise its complement and two darker steps of that complement are used.
      if (FHotTrackColorType == htctActual) {
        hot1 = hot2 = FHotTrackColor;
        hot3 = KvMixColors(0xFFFFFF, FHotTrackColor, 190);
      } else {
        TColor k = KvComplementColor(FHotTrackColor, 140);
        hot1 = KvDarken(k, 15);
        hot2 = KvDarken(k, 30);
        hot3 = k;
      }
      // The art is drawn in these key colours; each one is replaced by the entry at the same index
      // in to.
      const COLORREF from[14] = {0xC0C0C0, 0x808080, 0x008080, 0x00FFFF, 0x008000, 0xFF0000, 0x800000,
                                 0xFFFF00, 0x0000FF, 0x000080, 0xFF00FF, 0x808000, 0x800080, 0x00FF00};
      const COLORREF to[14] = {Rgb(clBtnFace),
                               Rgb(clBtnShadow),
                               Rgb(cl3DDkShadow),
                               Rgb(cl3DLight),
                               Rgb(KvLighten(clBtnShadow, 30)),
                               (Rgb(FHighlightColor) + 1) & 0xFFFFFF,
                               Rgb(KvDarken(FHighlightColor, 30)),
                               Rgb(KvLighten(FHighlightColor, 30)),
                               Rgb(hot1),
                               Rgb(hot2),
                               Rgb(hot3),
                               Rgb(clBtnShadow),
                               Rgb(KvDarken(clBtnShadow, 30)),
                               Rgb(KvLighten(clBtnShadow, 30))};
      for (TBitmap* b : {FThumb.get(), FHotThumb.get(), FDisabledThumb.get()}) MapColors(*b, from, to);
    }
  }
  // The mask is fitted with the images so that all four stay the same size. PaintThumb takes the
  // size for all of them from FThumb.
  for (TBitmap* b : {FThumb.get(), FHotThumb.get(), FMask.get(), FDisabledThumb.get()})
    FitLength(*b, FThumbLengthSetting, Vertical());
  // Length runs along the track and thickness across it. FHalfThumb sets where the track ends and
  // where each tick falls.
  FThumbLength = Vertical() ? FThumb->Height() : FThumb->Width();
  FThumbThickness = Vertical() ? FThumb->Width() : FThumb->Height();
  FHalfThumb = FThumbLength / 2;
}

// SetPosition and PaintThumb see the stale flag, so the invalidated paint rebuilds the cache
// before the thumb uses it.
void TKvTrackBar::LookChanged() {
  FBackgroundStale = true;
  Invalidate();
}

// ---- Properties -------------------------------------------------------------------------------------

void TKvTrackBar::SetMin(int32_t Value) {
  // Keeps Min below Max. For example, with Max 10, SetMin(15) leaves Min 9. If Max is INT32_MIN it
  // is first raised by one so that Max - 1 cannot underflow. A Position below the new Min is
  // pulled up to it.
  if (Value == FMin) return;
  FMin = Value;
  if (FMin >= FMax) {
    if (FMax == INT32_MIN) FMax = INT32_MIN + 1;
    FMin = FMax - 1;
  }
  if (FMin > FPosition) SetPosition(FMin);
  // The ticks follow the scale.
  LookChanged();
}

// Mirrors SetMin: Max stays above Min, INT32_MAX is handled so that Min + 1 cannot overflow, and a
// Position above the new Max is pulled down.
void TKvTrackBar::SetMax(int32_t Value) {
  if (Value == FMax) return;
  FMax = Value;
  if (FMax <= FMin) {
    if (FMin == INT32_MAX) FMin = INT32_MAX - 1;
    FMax = FMin + 1;
  }
  if (FMax < FPosition) SetPosition(FMax);
  LookChanged();
}

void TKvTrackBar::SetPosition(int32_t Value) {
  // Compared as requested: a value beyond the range still asks when the position is at the end.
  if (Value == FPosition) return;
  // OnChanging sees the clamped value, and a veto leaves both the position and the picture as they
  // were.
  int32_t p = std::clamp(Value, FMin, FMax);
  if (!DoChanging(p)) return;
  FPosition = p;
  // While the cache is stale a paint is already pending and will draw the thumb there, so nothing
  // is drawn now.
  if (!FBackgroundStale) PaintThumb(Canvas());
  DoChange();
  KvNotifyDesignerModified(this);
}

// One setter per look property: an equal value does nothing. Rebuild is true where the thumb
// images depend on the value (the colours mapped into them, the orientation and the pointer type).
#define KV_TB_LOOK(Name, Type, Field, Rebuild) \
  void TKvTrackBar::Set##Name(Type Value) {    \
    if (Field == Value) return;                \
    Field = Value;                             \
    if (Rebuild) BuildThumbImages();           \
    LookChanged();                             \
  }
KV_TB_LOOK(HighlightColor, TColor, FHighlightColor, true)
KV_TB_LOOK(HotTrackColor, TColor, FHotTrackColor, true)
KV_TB_LOOK(HotTrackColorType, TKvHotTrackColorType, FHotTrackColorType, true)
KV_TB_LOOK(Orientation, TOrientation, FOrientation, true)
KV_TB_LOOK(PointerType, TPointerType, FPointerType, true)
KV_TB_LOOK(ShowTicks, bool, FShowTicks, false)
KV_TB_LOOK(TickColor, TColor, FTickColor, false)
KV_TB_LOOK(TickStyle, TTickStyle, FTickStyle, false)
KV_TB_LOOK(TrackColor, TColor, FTrackColor, false)
KV_TB_LOOK(TrackOffset, uint16_t, FTrackOffset, false)
KV_TB_LOOK(TrackFrame, TFrameStyle, FTrackFrame, false)
KV_TB_LOOK(TrackFrameColor, TColor, FTrackFrameColor, false)
KV_TB_LOOK(Transparent, bool, FTransparent, false)
#undef KV_TB_LOOK

void TKvTrackBar::SetTickStep(TPositiveInteger Value) {
  // A step below 1 would draw no tick or divide by zero: 1 is the least step.
  Value = std::max(1, Value);
  if (FTickStep == Value) return;
  FTickStep = Value;
  LookChanged();
}

void TKvTrackBar::SetTrackWidth(uint16_t Value) {
  // The track is at least 4 pixels wide.
  Value = std::max<uint16_t>(Value, 4);
  if (FTrackWidth == Value) return;
  FTrackWidth = Value;
  LookChanged();
}

void TKvTrackBar::SetThumbStyle(TThumbStyle Value) {
  if (FThumbStyle == Value) return;
  FThumbStyle = Value;
  // Picking a style sets the track width that goes with it: 6 for mixer and flat, 8 for the rest.
  // While loading, the track width is left as it is.
  if (!ComponentState().Contains(csLoading)) FTrackWidth = (Value == tsMixer || Value == tsFlat) ? 6 : 8;
  BuildThumbImages();
  LookChanged();
}

void TKvTrackBar::SetThumbLength(int32_t Value) {
  // Negative lengths count as 0, which keeps the drawn length of the art.
  Value = std::max(0, Value);
  if (FThumbLengthSetting == Value) return;
  FThumbLengthSetting = Value;
  BuildThumbImages();
  LookChanged();
}

void TKvTrackBar::SetCustomThumb(const TBitmap* Value) {
  // The copy's change notice switches to the custom thumb.
  if (Value)
    FCustomThumb->Assign(*Value);
  else
    FCustomThumb->Assign(TBitmap());
}

// ---- Geometry ---------------------------------------------------------------------------------------

int32_t TKvTrackBar::Travel() const { return (Vertical() ? Height() : Width()) - FThumbLength - 2 * FEndMargin; }

// Each end of the track lies half a thumb inside the end margin, so the thumb's centre sits on the
// track end at Min and at Max.
TRect TKvTrackBar::TrackRect() const {
  int32_t a = FHalfThumb + FEndMargin;
  if (Vertical()) return TRect(FTrackOffset, a, FTrackOffset + FTrackWidth, Height() - FEndMargin - FHalfThumb);
  return TRect(a, FTrackOffset, Width() - FEndMargin - FHalfThumb, FTrackOffset + FTrackWidth);
}

// The offset is computed in 64 bits so that a range near the full int32 span does not overflow.
// Example: Travel 180, Min 0, Max 100 and Position 50 give d 90, so a horizontal thumb's left edge
// is FEndMargin + 90. A vertical bar measures from the bottom, putting Max at the top. Across the
// track the thumb is centred on it, and pointer thumbs are lifted 2 pixels.
TRect TKvTrackBar::ComputeThumbRect() const {
  int64_t range = int64_t(FMax) - FMin;
  int64_t d = range > 0 ? int64_t(Travel()) * (int64_t(FPosition) - FMin) / range : 0;
  bool pointer = FThumbStyle == tsPointer || FThumbStyle == tsXPPointer;
  int32_t lift = pointer && (Vertical() || FPointerType == ptStandard) ? 2 : 0;
  int32_t k = (int32_t(FTrackWidth) - FThumbThickness) / 2 + FTrackOffset - lift;
  if (Vertical()) {
    int32_t bottom = static_cast<int32_t>(Height() - d - FEndMargin);
    return TRect(k, bottom - FThumbLength, k + FThumbThickness, bottom);
  }
  int32_t left = static_cast<int32_t>(FEndMargin + d);
  return TRect(left, k, left + FThumbLength, k + FThumbThickness);
}

// Always recomputed from Position rather than read from FThumbRect, which holds the last painted
// place.
TRect TKvTrackBar::ThumbRect() const { return ComputeThumbRect(); }

// ---- Painting -----------------------------------------------------------------------------------------

void TKvTrackBar::PaintTrack(TCanvas* C) {
  TRect r = TrackRect();
  C->Brush()->SetStyle(TBrushStyle::bsSolid);
  C->Brush()->SetColor(Enabled() ? FTrackColor : clBtnFace);
  C->FillRect(r);
  if (FTrackFrame == fsFlat)
    KvPaintSideLines(C, r, FTrackFrameColor, FTrackFrameColor, KvAllSides);
  else
    KvPaintStyledFrame(C, r, FTrackFrame);
}

void TKvTrackBar::PaintTicks(TCanvas* C) {
  C->Pen()->SetStyle(TPenStyle::psSolid);
  C->Pen()->SetWidth(1);
  C->Pen()->SetColor(FTickColor);
  const int32_t M = FEndMargin;
  // SetMin and SetMax keep Max - Min at least 1, so this division never divides by zero.
  double scale = double(Travel()) / (double(FMax) - FMin);
  bool pointer = FThumbStyle == tsPointer || FThumbStyle == tsXPPointer;
  int64_t first = FMin;
  // The first multiple of the step at or above Min.
  int64_t rem = first % FTickStep;
  // C++ % keeps the sign of the dividend. Min -7 with step 5 gives rem -2, so first becomes -5.
  // Min 7 gives rem 2, so first becomes 10. The counter is 64-bit so that stepping past INT32_MAX
  // ends the loop instead of wrapping.
  if (rem != 0) first += rem < 0 ? -rem : FTickStep - rem;
  for (int64_t i = first; i <= FMax; i += FTickStep) {
    int32_t d = static_cast<int32_t>(Trunc((i - FMin) * scale));
    if (!Vertical()) {
      // The x is the thumb centre for this value, so each tick lines up with where the thumb sits.
      int32_t x = d + M + FHalfThumb;
      if (FTickStyle == tkOwnerDraw) {
        DoDrawTick(C, TPoint(x, 0), int32_t(i));
      } else if (FThumbStyle == tsPointer && FPointerType == ptWin95) {
        C->MoveTo(x, Height() - 10);
        C->LineTo(x, Height() - M);
      } else {
        C->MoveTo(x, M);
        C->LineTo(x, 10);
        if (!pointer) {
          C->MoveTo(x, Height() - 10);
          C->LineTo(x, Height() - M);
        }
      }
    } else {
      // Measured from the bottom like the thumb, so y is the thumb's centre when Position equals
      // i.
      int32_t y = Height() - FThumbLength - d - M + FHalfThumb;
      if (FTickStyle == tkOwnerDraw) {
        DoDrawTick(C, TPoint(0, y), int32_t(i));
      } else {
        C->MoveTo(M, y);
        C->LineTo(10, y);
        if (!pointer) {
          C->MoveTo(Width() - 10, y);
          C->LineTo(Width() - M, y);
        }
      }
    }
  }
}

// The cache is at least 1 by 1 and is reallocated only when the size or pixel format changes.
void TKvTrackBar::RebuildBackground() {
  int32_t w = std::max(1, Width()), h = std::max(1, Height());
  if (FBackground->Width() != w || FBackground->Height() != h || FBackground->PixelFormat() != TPixelFormat::pf32bit)
    FBackground = std::make_unique<TBitmap>(w, h, TPixelFormat::pf32bit);
  TCanvas* b = FBackground->Canvas();
  if (FTransparent) {
    // A transparent bar uses the pixels now on its own canvas as the base, instead of filling with
    // Color.
    BitBlt(b, 0, 0, w, h, Canvas(), 0, 0, SRCCOPY);
  } else {
    b->Brush()->SetStyle(TBrushStyle::bsSolid);
    b->Brush()->SetColor(Color());
    b->FillRect(TRect(0, 0, w, h));
  }
  PaintTrack(b);
  if (FShowTicks) PaintTicks(b);
  if (Focused() && FShowFocusRect) b->DrawFocusRect(TRect(0, 0, w, h));
  FBackgroundStale = false;
}

void TKvTrackBar::PaintThumb(TCanvas* C) {
  // The new rectangle is stored first, so the next move knows what this paint covered.
  TRect prev = FThumbRect;
  TRect next = ComputeThumbRect();
  FThumbRect = next;
  if (FBackgroundStale) RebuildBackground();
  // Only the part of the old thumb that the new one leaves bare is restored from the cache. A move
  // of a few pixels copies a thin strip instead of the whole old thumb.
  TRect gone = Uncovered(prev, next);
  if (gone.Width() > 0 && gone.Height() > 0)
    BitBlt(C, gone.Left, gone.Top, gone.Width(), gone.Height(), FBackground->Canvas(), gone.Left, gone.Top, SRCCOPY);
  // The disabled look wins over the hot look, and the hot look is never shown in the designer.
  const TBitmap* image = !Enabled()                                                        ? FDisabledThumb.get()
                         : FMouseOverThumb && !ComponentState().Contains(csDesigning) ? FHotThumb.get()
                                                                                      : FThumb.get();
  int32_t w = FThumb->Width(), h = FThumb->Height();
  if (w <= 0 || h <= 0) return;
  // Composed off-screen from the cached background, the mask and the image: no flicker.
  TBitmap tmp(w, h, TPixelFormat::pf32bit);
  BitBlt(tmp.Canvas(), 0, 0, w, h, FBackground->Canvas(), next.Left, next.Top, SRCCOPY);
  // ANDing with the mask clears the pixels the thumb image will fill and keeps the background
  // elsewhere. The OR that follows then adds the image onto those cleared pixels.
  BitBlt(tmp.Canvas(), 0, 0, w, h, FMask->Canvas(), 0, 0, SRCAND);
  BitBlt(tmp.Canvas(), 0, 0, w, h, const_cast<TBitmap*>(image)->Canvas(), 0, 0, SRCPAINT);
  BitBlt(C, next.Left, next.Top, w, h, tmp.Canvas(), 0, 0, SRCCOPY);
}

// Draws straight to the canvas in the same order as the cache. PaintThumb then rebuilds a stale
// cache before placing the thumb.
void TKvTrackBar::Paint() {
  TCanvas* c = Canvas();
  PaintTrack(c);
  if (FShowTicks) PaintTicks(c);
  // Drawn in the order of the cached background, which the thumb's moves copy from.
  if (Focused() && FShowFocusRect) c->DrawFocusRect(ClientRect());
  PaintThumb(c);
}

// ---- Events -----------------------------------------------------------------------------------------

void TKvTrackBar::DoChange() {
  if (OnChange) OnChange(this);
}

bool TKvTrackBar::DoChanging(int32_t NewPosition) {
  bool allow = true;
  if (OnChanging) OnChanging(this, NewPosition, allow);
  return allow;
}

void TKvTrackBar::DoDrawTick(TCanvas* C, TPoint Location, int32_t Index) {
  if (OnDrawTick) OnDrawTick(this, C, Location, Index);
}

// ---- Keyboard ----------------------------------------------------------------------------------------

void TKvTrackBar::KeyDown(uint16_t& Key, TShiftState Shift) {
  // The OnKeyDown handler may free the bar.
  TControlWatch self(this);
  // The base call runs OnKeyDown first, and the watch tells whether that handler freed the bar.
  TCustomControl::KeyDown(Key, Shift);
  if (!self) return;
  int32_t p = FPosition, v = p;
  switch (Key) {
    // Page Up adds PageSize and Page Down subtracts it, both in 64 bits and held within the int32
    // range. SetPosition then clamps the result to Min..Max.
    case VK_PRIOR: v = static_cast<int32_t>(std::min<int64_t>(int64_t(p) + FPageSize, INT32_MAX)); break;
    case VK_NEXT: v = static_cast<int32_t>(std::max<int64_t>(int64_t(p) - FPageSize, INT32_MIN)); break;
    // On a vertical bar Max is at the top, so Home and End swap ends there.
    case VK_END: v = Vertical() ? FMin : FMax; break;
    case VK_HOME: v = Vertical() ? FMax : FMin; break;
    case VK_LEFT:
    case VK_DOWN:
    case VK_SUBTRACT: v = p > FMin ? p - 1 : p; break;
    case VK_UP:
    case VK_RIGHT:
    case VK_ADD: v = p < FMax ? p + 1 : p; break;
    default: break;
  }
  // A key that leaves v unchanged ends in SetPosition's early return, with no events fired.
  if (PositionAllowed(v)) SetPosition(v);
}

void TKvTrackBar::KeyPress(std::string& Key) {
  // Enter is swallowed and turned into a Tab keydown when TabOnEnter is set.
  if (FTabOnEnter && Key == "\r") {
    Key.clear();
    // Through the dialog-key path, where Tab moves the focus on.
    PostMessage(Handle(), CN_KEYDOWN, VK_TAB, 0);
    return;
  }
  TCustomControl::KeyPress(Key);
}

// ---- Mouse ----------------------------------------------------------------------------------------------

void TKvTrackBar::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  // The OnMouseDown handler may free the bar.
  TControlWatch self(this);
  TCustomControl::MouseDown(Button, Shift, X, Y);
  if (!self) return;
  // A click focuses the bar outside the designer before anything else. The focus handler may free
  // it, which is why the watch is checked again.
  if (!ComponentState().Contains(csDesigning) && CanFocus() && !Focused()) SetFocus();
  if (!self || Button != TMouseButton::mbLeft) return;
  TPoint pt(X, Y);
  TRect thumb = ComputeThumbRect();
  // A press on the thumb starts a drag. Any paging still running is ended first, and the mouse is
  // captured so moves outside the bar still arrive.
  if (PtInRect(thumb, pt)) {
    if (FPaging) MouseUp(Button, Shift, X, Y);
    if (!self) return;
    SetMouseCapture(true);
    FSliding = true;
    // The grab offset from the thumb centre keeps the thumb from jumping under the pointer as the
    // drag begins.
    FGrabX = X - thumb.Left - thumb.Width() / 2;
    FGrabY = Y - thumb.Top - thumb.Height() / 2;
    return;
  }
  if (!PtInRect(TrackRect(), pt)) return;
  // A press on the track pages toward the pointer. The timer repeats this call with the point
  // stored in FLastX and FLastY.
  FRepeatTimer->SetEnabled(true);
  FLastX = X;
  FLastY = Y;
  double scale = double(Travel()) / (double(FMax) - FMin);
  bool up;
  if (!Vertical()) {
    int64_t edge = Trunc((double(FPosition) - FMin) * scale) + FEndMargin;
    // up means the pointer lies at or beyond the thumb's leading edge, measured in pixels from the
    // position. On a vertical bar it means above the thumb's top.
    up = X >= edge;
  } else {
    int64_t edge = Trunc((double(FMax) - FPosition) * scale) + FEndMargin;
    up = Y < edge;
  }
  // The direction is fixed by the first press, so timer repeats keep paging the same way.
  if (!FPaging) {
    FPaging = true;
    FPagingUp = up;
  }
  if (up == FPagingUp) {
    int64_t v = int64_t(FPosition) + (up ? int64_t(FPageSize) : -int64_t(FPageSize));
    int32_t req = static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    if (PositionAllowed(req)) SetPosition(req);
  } else {
    // The thumb has passed the pointer: the paging ends.
    MouseUp(Button, Shift, X, Y);
  }
}

void TKvTrackBar::RepeatTimerFired() {
  // Every repeat after the first comes at 100 ms.
  FRepeatTimer->SetInterval(100);
  if (!MouseCapture()) return;
  try {
    MouseDown(TMouseButton::mbLeft, TShiftState(), FLastX, FLastY);
  } catch (...) {
    FRepeatTimer->SetEnabled(false);
    FRepeatTimer->SetInterval(200);
    // The timer is stopped and reset before the exception leaves, so a failing handler is not
    // called again every 100 ms.
    throw;
  }
}

void TKvTrackBar::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  TCustomControl::MouseMove(Shift, X, Y);
  if (FSliding) {
    TRect t = TrackRect();
    int64_t length = Vertical() ? int64_t(t.Bottom) - t.Top : int64_t(t.Right) - t.Left;
    // A track with no length has no scale to map the pointer on.
    if (length <= 0) return;
    // The pointer's distance along the track from its start, corrected by the grab offset; a
    // vertical bar measures from the bottom. Example: track left 10, length 180, Min 0, Max 100, X
    // 100 and grab 0 give v 90, which maps to position 50.
    int64_t v = Vertical() ? int64_t(t.Bottom) + FGrabY - Y : int64_t(X) - t.Left - FGrabX;
    int64_t req = Round(double(v) / double(length) * (double(FMax) - FMin) + FMin);
    int32_t p = static_cast<int32_t>(std::clamp<int64_t>(req, FMin, FMax));
    if (PositionAllowed(p)) SetPosition(p);
    return;
  }
  // Without a drag, only the hot look follows the pointer, and the thumb is repainted to show it.
  FMouseOverThumb = PtInRect(ComputeThumbRect(), ScreenToClient(GetCursorPos()));
  PaintThumb(Canvas());
}

void TKvTrackBar::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  // The OnMouseUp handler may free the bar.
  TControlWatch self(this);
  TCustomControl::MouseUp(Button, Shift, X, Y);
  if (!self) return;
  // The base handler may free the bar, hence the check before EndPress.
  EndPress(Button == TMouseButton::mbLeft);
}

// Paging always ends here, but a drag ends only when LetGoThumb is set. A right-button release
// therefore does not drop a left-button drag.
void TKvTrackBar::EndPress(bool LetGoThumb) {
  FRepeatTimer->SetEnabled(false);
  FRepeatTimer->SetInterval(200);
  FPaging = false;
  if (FSliding && LetGoThumb) {
    FSliding = false;
    SetMouseCapture(false);
    FMouseOverThumb = false;
    PaintThumb(Canvas());
  }
}

void TKvTrackBar::WMCancelMode(TMessage& Message) {
  TCustomControl::WMCancelMode(Message);
  EndPress(true);
}

// ---- Messages ---------------------------------------------------------------------------------------

void TKvTrackBar::Dispatch(TMessage& M) {
  switch (M.Msg) {
    // Asks the dialog to pass arrow keys to the bar instead of moving the focus.
    case WM_GETDLGCODE: M.Result = DLGC_WANTARROWS; return;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      TCustomControl::Dispatch(M);
      // The cached background carries the focus rectangle, so that a moving thumb leaves it whole.
      FBackgroundStale = true;
      Repaint();
      return;
    case WM_ERASEBKGND:
      if (FTransparent) {
        KvPaintParentBackgroundDC(this, reinterpret_cast<HDC>(M.WParam), true);
        M.Result = 1;
        return;
      }
      break;
    case WM_SETCURSOR: {
      // Setting the cursor can send WM_SETCURSOR again, and this flag stops that recursion.
      if (FSettingCursor) break;
      FSettingCursor = true;
      bool over = PtInRect(ComputeThumbRect(), ScreenToClient(GetCursorPos()));
      TCursor want = over ? (Vertical() ? crKvTrackBarV : crKvTrackBarH) : crDefault;
      // The default cursor is restored only when one of the thumb cursors is showing, so a Cursor
      // set by the user on the bar stays in place.
      if (over || Cursor() == crKvTrackBarH || Cursor() == crKvTrackBarV) SetCursor(want);
      FSettingCursor = false;
      break;
    }
    default: break;
  }
  TCustomControl::Dispatch(M);
}

void TKvTrackBar::WMSize(TMessage& M) {
  TCustomControl::WMSize(M);
  // The orientation follows the shape: a bar taller than it is wide turns vertical. SetOrientation
  // rebuilds the thumbs only when this changes the orientation.
  SetOrientation(Height() > Width() ? orVertical : orHorizontal);
  FBackgroundStale = true;
}

void TKvTrackBar::CMMouseEnter(TMessage& M) {
  if (ComponentState().Contains(csDesigning)) return;
  TCustomControl::CMMouseEnter(M);
  if (OnMouseEnter) OnMouseEnter(this);
}

void TKvTrackBar::CMMouseLeave(TMessage& M) {
  TCustomControl::CMMouseLeave(M);
  if (OnMouseLeave) OnMouseLeave(this);
  // During a drag the thumb keeps its look even while the pointer is outside the bar.
  if (!FSliding) {
    FMouseOverThumb = false;
    PaintThumb(Canvas());
  }
}

void TKvTrackBar::CMEnabledChanged(TMessage& M) {
  TCustomControl::CMEnabledChanged(M);
  LookChanged();
}

void TKvTrackBar::CMParentColorChanged(TMessage& M) {
  TCustomControl::CMParentColorChanged(M);
  LookChanged();
}

void TKvTrackBar::CMDesignHitTest(TMessage& M) {
  // In the designer, mouse input goes to the bar over the thumb or during a drag, so the thumb can
  // be dragged there. Elsewhere the designer gets the mouse.
  M.Result = FSliding || PtInRect(ComputeThumbRect(), ScreenToClient(GetCursorPos())) ? 1 : 0;
}

void RegisterKvTrackBarProperties() {
  // Registers the properties once per process; later calls from other constructors return at once.
  static bool done = false;
  if (done) return;
  done = true;
  KvRegisterDragMembers<TKvTrackBar>();
  using T = TKvTrackBar;
  RegisterIntegerProperty<T>("Position", [](T* c, int64_t v) { c->SetPosition(int32_t(v)); },
                             [](const T* c) { return int64_t(c->Position()); });
  RegisterIntegerProperty<T>("Min", [](T* c, int64_t v) { c->SetMin(int32_t(v)); },
                             [](const T* c) { return int64_t(c->Min()); });
  RegisterIntegerProperty<T>("Max", [](T* c, int64_t v) { c->SetMax(int32_t(v)); },
                             [](const T* c) { return int64_t(c->Max()); });
  RegisterIntegerProperty<T>("PageSize", [](T* c, int64_t v) { c->SetPageSize(uint16_t(v)); },
                             [](const T* c) { return int64_t(c->PageSize()); });
  RegisterIntegerProperty<T>("TickStep", [](T* c, int64_t v) { c->SetTickStep(int32_t(v)); },
                             [](const T* c) { return int64_t(c->TickStep()); });
  RegisterIntegerProperty<T>("TrackOffset", [](T* c, int64_t v) { c->SetTrackOffset(uint16_t(v)); },
                             [](const T* c) { return int64_t(c->TrackOffset()); });
  RegisterIntegerProperty<T>("TrackWidth", [](T* c, int64_t v) { c->SetTrackWidth(uint16_t(v)); },
                             [](const T* c) { return int64_t(c->TrackWidth()); });
  KvRegisterTransparentProperty<T>();
  KvRegisterOrdProperty<T>("ShowTicks", TTypeKind::tkEnumeration, [](T* c, int64_t v) { c->SetShowTicks(v != 0); },
                           [](const T* c) { return int64_t(c->ShowTicks()); });
}
