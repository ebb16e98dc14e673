/*
 * A bitmap button control that paints its face, frame, picture and caption into an offscreen
 * bitmap and copies it to the screen in one draw. FLook holds the current look (up, disabled,
 * pressed, stay-down), and PictureForLook picks a picture for it, falling back to the up picture.
 * Mouse and key handlers set FPressing and FLook, and FinishPress ends each press. Buttons with a
 * non-zero group index broadcast KV_BMPBTN_GROUP through their parent, and Dispatch makes the
 * other members of that group release their down state. A change to any picture goes through
 * TKvButtonBitmaps::Changed to the button, which refits and repaints.
 */
#include "controls/kv_bmp_button.h"
#include "controls/kv_docking.h"

#include <algorithm>
#include <cctype>

#include "controls/kv_blits.h"
#include "controls/kv_painters.h"
#include "controls/kv_utils.h"
#include "platform/ui/menus.h"
#include "platform/ui/published.h"

namespace {

// Shared by every button. It is created on first use by KvDownPattern and released by the
// destructor when the last button goes.
std::unique_ptr<TBitmap> gDownPattern;
// Counts live buttons. The constructor increments it and the destructor decrements it.
int32_t gButtonCount = 0;

// A null bitmap and an empty bitmap both count as no picture.
bool HasImage(const TBitmap* B) { return B && !B->Empty(); }

}  // namespace

// Builds the pattern lazily as an 8x8 checkerboard. Pixels whose x and y have the same parity are
// white and the rest are the button face colour, so (0,0) is white and (1,0) is face.
TBitmap* KvDownPattern() {
  if (!gDownPattern) {
    gDownPattern = std::make_unique<TBitmap>(8, 8, TPixelFormat::pf24bit);
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 8; ++x)
        gDownPattern->SetPixel(x, y, (x % 2) == (y % 2) ? 0xFFFFFF : static_cast<COLORREF>(ColorToRGB(clBtnFace)));
  }
  return gDownPattern.get();
}

// Lets callers test for the pattern without creating it.
bool KvDownPatternExists() { return gDownPattern != nullptr; }

// Builds an etched copy of Up on a face-coloured background. The three blits below leave the
// mask's set pixels in the shadow colour, with a white copy of them one pixel right and down
// showing through as a highlight.
std::unique_ptr<TBitmap> KvMakeDisabledPicture(const TBitmap& Up) {
  int32_t w = Up.Width(), h = Up.Height();
  // Monochrome: the dark pixels of a colour picture (the copy's black background) are the set bits;
  // of a picture that already is monochrome, its white ones.
  std::unique_ptr<TBitmap> mono = Up.CreateMask(Up.Monochrome() ? clWhite : clBlack);
  auto out = std::make_unique<TBitmap>(w, h, TPixelFormat::pf24bit);
  TCanvas* c = out->Canvas();
  c->Brush()->SetStyle(TBrushStyle::bsSolid);
  c->Brush()->SetColor(clBtnFace);
  c->FillRect(TRect(0, 0, w, h));
  SetBkColor(c, clBlack);
  SetTextColor(c, clWhite);
  BitBlt(c, 1, 1, w, h, mono->Canvas(), 0, 0, MERGEPAINT);
  BitBlt(c, 0, 0, w, h, mono->Canvas(), 0, 0, SRCAND);
  SetBkColor(c, clBtnShadow);
  SetTextColor(c, clBlack);
  BitBlt(c, 0, 0, w, h, mono->Canvas(), 0, 0, SRCPAINT);
  out->Modified();
  return out;
}

// ---- Bitmaps ----------------------------------------------------------------------------------------

TKvButtonBitmaps::TKvButtonBitmaps() {
  // Each of the six pictures forwards its own change to Changed, so editing any of them reaches
  // the owner's OnChange.
  for (auto* p : {&FUp, &FUpAndFocused, &FDisabled, &FDown, &FStayDown, &FHot}) {
    *p = std::make_unique<TBitmap>();
    (*p)->OnChange = [this](TGraphic*) { Changed(); };
  }
}

TKvButtonBitmaps::~TKvButtonBitmaps() = default;

// A null source clears the target by assigning an empty bitmap.
void TKvButtonBitmaps::Copy(TBitmap& To, const TBitmap* From) {
  if (From)
    To.Assign(*From);
  else
    To.Assign(TBitmap());
}

// Assigning the same colour again raises no change.
void TKvButtonBitmaps::SetTransparentColor(TColor Value) {
  if (FTransparentColor == Value) return;
  FTransparentColor = Value;
  Changed();
}

// The button's constructor sets OnChange, so every change refits the button if needed and repaints
// it.
void TKvButtonBitmaps::Changed() {
  if (OnChange) OnChange(this);
}

// ---- Button -------------------------------------------------------------------------------------------

TKvBmpButton::TKvBmpButton(TComponent* AOwner) : TCustomControl(AOwner), FBitmaps(std::make_unique<TKvButtonBitmaps>()) {
  // The registration runs only once, guarded by its static flag.
  RegisterKvBmpButtonProperties();
  SetControlStyle(TControlStyle{csCaptureMouse, csOpaque, csDoubleClicks});
  SetBounds(Left(), Top(), 80, 30);
  SetParentFont(true);
  SetTabStop(true);
  // The button is resized to the bitmap only when its size follows the bitmap; otherwise the
  // change just repaints.
  FBitmaps->OnChange = [this](TObject*) {
    if (FButtonSize == bszButtonToBitmap) FitToBitmap();
    Invalidate();
  };
  ++gButtonCount;
}

TKvBmpButton::~TKvBmpButton() {
  // The last button to be destroyed frees the shared down pattern, and the next use builds it
  // again.
  if (--gButtonCount == 0) gDownPattern.reset();
}

bool TKvBmpButton::NewStyle() const {
  // The class library reports new-style controls on every system this runs on.
  return FButtonStyle != TButtonStyle::bsWin31;
}

// A button outside a group (index 0) can never be down. A down button refuses to go up unless
// AllowAllUp is set. Going down broadcasts to the group so that the other members release.
void TKvBmpButton::SetDown(bool Value) {
  if (FGroupIndex == 0) Value = false;
  if (Value == FDown) return;
  // A group's down button is raised only by another member going down.
  if (FDown && !FAllowAllUp) return;
  FDown = Value;
  FLook = Value ? TLook::StayDown : TLook::Up;
  Invalidate();
  if (Value) NotifyGroup();
}

void TKvBmpButton::SetGroupIndex(int32_t Value) {
  if (FGroupIndex == Value) return;
  FGroupIndex = Value;
  // The broadcast carries only the group index and the sender. Receivers in that group copy the
  // sender's AllowAllUp and release if both buttons are down.
  NotifyGroup();
}

void TKvBmpButton::SetAllowAllUp(bool Value) {
  if (FAllowAllUp == Value) return;
  FAllowAllUp = Value;
  NotifyGroup();
}

void TKvBmpButton::SetMargin(int32_t Value) {
  // A margin of -1 means an automatic margin in LayoutGlyphAndCaption, and values below -1 are
  // ignored.
  if (Value < -1 || FMargin == Value) return;
  FMargin = Value;
  Invalidate();
}

// Each generated setter ignores an unchanged value; otherwise it stores the value and repaints.
#define KV_BB_SET(Name, Type, Field)       \
  void TKvBmpButton::Set##Name(Type Value) { \
    if (Field == Value) return;            \
    Field = Value;                         \
    Invalidate();                          \
  }
KV_BB_SET(Layout, TButtonLayout, FLayout)
KV_BB_SET(Spacing, int32_t, FSpacing)
KV_BB_SET(CaptionDownOffset, int32_t, FCaptionDownOffset)
KV_BB_SET(ShowDownPattern, bool, FShowDownPattern)
KV_BB_SET(ShowFocus, bool, FShowFocus)
KV_BB_SET(Color, TColor, FFaceColor)
#undef KV_BB_SET

#define KV_BB_FIT(Name, Type, Field)       \
  void TKvBmpButton::Set##Name(Type Value) { \
    if (Field == Value) return;            \
    Field = Value;                         \
    FitToBitmap();                         \
    Invalidate();                          \
  }
KV_BB_FIT(ButtonStyle, TButtonStyle, FButtonStyle)
KV_BB_FIT(ButtonBorder, TButtonBorder, FButtonBorder)
KV_BB_FIT(ButtonSize, TBtnSize, FButtonSize)
#undef KV_BB_FIT

void TKvBmpButton::NotifyGroup() {
  // The broadcast also reaches the sender, and Dispatch skips it there. Without a group or a
  // parent, the look is simply reset to up.
  if (FGroupIndex != 0 && Parent()) {
    TMessage m;
    m.Msg = KV_BMPBTN_GROUP;
    m.WParam = static_cast<uintptr_t>(FGroupIndex);
    m.LParam = reinterpret_cast<intptr_t>(this);
    Parent()->Broadcast(m);
  } else {
    FLook = TLook::Up;
  }
}

void TKvBmpButton::FitToBitmap() {
  // Stops while a fit is already running, while loading, when size mode is Neither, or when there
  // is no up picture. Loaded repeats the fit after loading.
  if (FFitting || ComponentState().Contains(csLoading) || FButtonSize == bszNeither || !HasImage(FBitmaps->Up()))
    return;
  if (FButtonSize == bszButtonToBitmap) {
    // This is the border width on each side: none 0, single 1, button 2 in new style or 3
    // otherwise. A 32x24 picture with a new-style button border gives a 36x28 button.
    int32_t a = FButtonBorder == bbNone ? 0 : FButtonBorder == bbSingle ? 1 : NewStyle() ? 2 : 3;
    // SetBounds can re-enter through WMSize, and the flag stops the nested fit.
    FFitting = true;
    SetBounds(Left(), Top(), FBitmaps->Up()->Width() + 2 * a, FBitmaps->Up()->Height() + 2 * a);
    FFitting = false;
  }
  Invalidate();
}

void TKvBmpButton::Loaded() {
  TCustomControl::Loaded();
  FitToBitmap();
}

void TKvBmpButton::WMSize(TMessage&) {
  // Replaces the base handling: the size follows the bitmap.
  FitToBitmap();
}

void TKvBmpButton::Click() {
  // The modal result reaches the owning form before the base click handlers run.
  if (auto* f = dynamic_cast<TCustomForm*>(GetParentForm(this))) f->SetModalResult(FModalResult);
  TCustomControl::Click();
}

// ---- Layout and painting ----------------------------------------------------------------------------

TRect TKvBmpButton::LayoutGlyphAndCaption(TRect& R, const TBitmap* Picture) {
  // A 1x1 scratch canvas, given the control's font, serves only to measure the caption.
  TBitmap scratch(1, 1, TPixelFormat::pf32bit);
  TCanvas* c = scratch.Canvas();
  c->Font()->Assign(*Font());
  int32_t aw = R.Width(), ah = R.Height();
  int32_t gw = 0, gh = 0;
  // The picture gets its own area only in size mode Neither. Other modes draw over the whole inner
  // rectangle, so the glyph size stays 0 and the caption is laid out alone.
  if (HasImage(Picture) && FButtonSize == bszNeither) gw = Picture->Width(), gh = Picture->Height();
  TRect text(0, 0, 0, 0);
  if (!Caption().empty()) {
    text = TRect(0, 0, aw, 0);
    DrawText(c, Caption(), text, DT_CALCRECT | DT_SINGLELINE);
  }
  int32_t tw = text.Width(), th = text.Height();
  // The glyph goes left or right (across), or top or bottom. The cross axis centres both glyph and
  // text.
  bool across = FLayout == blGlyphLeft || FLayout == blGlyphRight;
  int32_t gx = 0, gy = 0, tx = 0, ty = 0;
  if (across) {
    gy = ah / 2 - gh / 2;
    ty = ah / 2 - th / 2;
  } else {
    gx = aw / 2 - gw / 2;
    tx = aw / 2 - tw / 2;
  }
  int32_t s = FSpacing, m = FMargin;
  // Spacing drops to 0 when either the text or the glyph is missing.
  if (tw == 0 || gw == 0) s = 0;
  int32_t a = across ? aw : ah, g = across ? gw : gh, t = across ? tw : th;
  // With a=80, g=16 and t=40: both values -1 give m=s=(80-56)/3=8. Margin -1 with spacing 4 gives
  // m=40-30=10. Spacing -1 with margin 4 gives s=(80-20)/2-20=10, which centres the text in the
  // space after the glyph.
  if (m == -1) {
    if (s == -1) {
      m = (a - (g + t)) / 3;
      s = m;
    } else {
      m = a / 2 - (g + s + t) / 2;
    }
  } else if (s == -1) {
    s = (a - (m + g)) / 2 - t / 2;
  }
  switch (FLayout) {
    case blGlyphLeft:
      gx = m;
      tx = m + gw + s;
      break;
    case blGlyphRight:
      gx = aw - m - gw;
      tx = gx - s - tw;
      break;
    case blGlyphTop:
      gy = m;
      ty = m + gh + s;
      break;
    case blGlyphBottom:
      gy = ah - m - gh;
      ty = gy - s - th;
      break;
  }
  // The measured text rectangle is moved to R's corner plus its offset. R becomes the glyph
  // rectangle only when there is a glyph; otherwise R keeps the whole area.
  OffsetRect(text, R.Left + tx - text.Left, R.Top + ty - text.Top);
  if (gw != 0 || gh != 0) R = TRect(R.Left + gx, R.Top + gy, R.Left + gx + gw, R.Top + gy + gh);
  return text;
}

// A generated disabled picture is stored in Generated, which the caller owns, and it must outlive
// the returned pointer. Hot wins over focused, which wins over up. Pressed falls back to up, and
// stay-down falls back to down and then up.
const TBitmap* TKvBmpButton::PictureForLook(std::unique_ptr<TBitmap>& Generated) const {
  const TKvButtonBitmaps& b = *FBitmaps;
  switch (FLook) {
    case TLook::Up:
      if (FMouseOver && HasImage(b.Hot())) return b.Hot();
      if (FFocused && FShowFocus && HasImage(b.UpAndFocused())) return b.UpAndFocused();
      return b.Up();
    case TLook::Disabled:
      if (HasImage(b.Disabled())) return b.Disabled();
      if (!HasImage(b.Up())) return nullptr;
      Generated = KvMakeDisabledPicture(*b.Up());
      return Generated.get();
    case TLook::Pressed: return HasImage(b.Down()) ? b.Down() : b.Up();
    case TLook::StayDown:
      if (HasImage(b.StayDown())) return b.StayDown();
      return HasImage(b.Down()) ? b.Down() : b.Up();
  }
  return b.Up();
}

void TKvBmpButton::Paint() {
  bool designing = ComponentState().Contains(csDesigning);
  // A disabled control shows the disabled look and cancels a press, except at design time.
  // Enabling it again returns it to up.
  if (!Enabled() && !designing) {
    FLook = TLook::Disabled;
    FPressing = false;
  } else if (Enabled() && FLook == TLook::Disabled) {
    FLook = TLook::Up;
  }
  int32_t w = std::max(1, Width()), h = std::max(1, Height());
  TBitmap off(w, h, TPixelFormat::pf32bit);
  TCanvas* c = off.Canvas();
  TRect r = ClientRect();
  c->Brush()->SetStyle(TBrushStyle::bsSolid);
  c->Brush()->SetColor(FFaceColor);
  // This is the frame inset. New style uses 1 with side bands, and the old style uses 2 with the
  // coloured button frame.
  int32_t b = NewStyle() ? 1 : 2;
  bool down = FLook == TLook::Pressed || FLook == TLook::StayDown;
  switch (FButtonBorder) {
    case bbNone:
      c->FillRect(r);
      // With no border, the parent's background is painted over the face fill, and design time
      // adds a dotted frame to show the bounds.
      KvPaintParentBackground(this, c, false);
      if (designing) KvPaintDottedFocusFrame(c, r);
      break;
    case bbSingle:
      c->FillRect(r);
      r = KvPaintRectOutline(c, r, clBlack);
      break;
    case bbButton: {
      c->FillRect(r);
      if (FFocused && FShowFocus) r = KvPaintRectOutline(c, r, clBlack);
      if (b == 2)
        r = KvPaintColorButtonFrame(c, r, FFaceColor, down);
      else
        r = KvPaintSideBands(c, r, down ? clBtnShadow : clBtnHighlight, down ? clBtnShadow : cl3DDkShadow, 1,
                             KvAllSides);
      InflateRect(r, -1, -1);
      break;
    }
  }
  // The checker pattern appears only on a stay-down button that has a border. The area shrinks at
  // the right and bottom, then grows by the frame inset on every side.
  if (FLook == TLook::StayDown && FShowDownPattern && FButtonBorder != bbNone) {
    TRect p = r;
    p.Right -= NewStyle() ? 2 : 1;
    p.Bottom -= NewStyle() ? 2 : 1;
    InflateRect(p, b, b);
    c->Brush()->SetBitmap(KvDownPattern());
    c->FillRect(p);
    c->Brush()->SetBitmap(nullptr);
  }
  std::unique_ptr<TBitmap> generated;
  const TBitmap* pic = nullptr;
  // pic stays null unless there is an up picture, or a disabled picture in the disabled look. With
  // no picture the caption is centred alone.
  if (HasImage(FBitmaps->Up()) || (HasImage(FBitmaps->Disabled()) && FLook == TLook::Disabled))
    pic = PictureForLook(generated);
  TRect glyph = r;
  TRect text = LayoutGlyphAndCaption(glyph, pic);
  if (HasImage(pic)) {
    auto* p = const_cast<TBitmap*>(pic);
    TColor key = FBitmaps->TransparentColor();
    switch (FButtonSize) {
      // Neither draws at the laid-out glyph rectangle. The other modes draw over the inner
      // rectangle r, scaled, tiled or unscaled.
      case bszNeither: KvBlitTransparentMasked(c, p, glyph, TRect(0, 0, p->Width(), p->Height()), key); break;
      case bszButtonToBitmap: KvBlitTransparent(c, p, r, TRect(0, 0, p->Width(), p->Height()), key); break;
      case bszStretchToButton: KvStretchTransparent(c, p, r, key); break;
      case bszTileToButton: KvTileTransparent(c, p, r, key); break;
    }
  }
  if (!Caption().empty()) {
    c->Font()->Assign(*Font());
    c->Brush()->SetStyle(TBrushStyle::bsClear);
    SetBkMode(c, TRANSPARENT);
    uint32_t flags = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
    // A disabled caption is drawn twice, white offset by one pixel under grey, for an etched look.
    if (FLook == TLook::Disabled) {
      TRect t1 = text;
      OffsetRect(t1, 1, 1);
      SetTextColor(c, clWhite);
      DrawText(c, Caption(), t1, flags);
      TRect t2 = text;
      SetTextColor(c, 0x808080);
      DrawText(c, Caption(), t2, flags);
    } else {
      TRect t = text;
      if (down) OffsetRect(t, FCaptionDownOffset, FCaptionDownOffset);
      SetTextColor(c, Font()->Color());
      DrawText(c, Caption(), t, flags);
    }
    // The focus rectangle surrounds the caption, 2 pixels larger, so a button without a caption
    // shows none.
    if (FFocused && FShowFocus) {
      TRect f = text;
      InflateRect(f, 2, 2);
      c->Brush()->SetStyle(TBrushStyle::bsSolid);
      c->Brush()->SetColor(clBtnFace);
      c->DrawFocusRect(f);
    }
  }
  Canvas()->Draw(0, 0, &off);
}

// ---- Input ----------------------------------------------------------------------------------------------

void TKvBmpButton::SetLook(TLook Value, bool Now) {
  if (FLook == Value) return;
  FLook = Value;
  // When Now is true the button repaints at once, so the press shows during the mouse or key
  // event; otherwise it only invalidates.
  if (Now)
    Repaint();
  else
    Invalidate();
}

void TKvBmpButton::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TCustomControl::MouseDown(Button, Shift, X, Y);
  // The click takes focus first, and a press starts only if focus was actually gained. A down
  // button keeps its stay-down look while pressed.
  if (Enabled() && !Focused() && Showing() && CanFocus()) SetFocus();
  if (Button == TMouseButton::mbLeft && Enabled() && Focused()) {
    if (!FDown) SetLook(TLook::Pressed, true);
    FPressing = true;
  }
}

void TKvBmpButton::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  TCustomControl::MouseMove(Shift, X, Y);
  // While a press lasts, the look follows the pointer: pressed inside the client area and up
  // outside. A down button stays down.
  if (!FPressing) return;
  bool inside = X >= 0 && X < ClientWidth() && Y >= 0 && Y < ClientHeight();
  SetLook(FDown ? TLook::StayDown : inside ? TLook::Pressed : TLook::Up, true);
}

void TKvBmpButton::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TCustomControl::MouseUp(Button, Shift, X, Y);
  // Releasing inside the client area counts as a click; releasing outside only restores the
  // resting look.
  if (!FPressing) return;
  FPressing = false;
  NotifyGroup();
  bool inside = X >= 0 && X < ClientWidth() && Y >= 0 && Y < ClientHeight();
  FinishPress(inside);
}

void TKvBmpButton::WMCancelMode(TMessage& Message) {
  TCustomControl::WMCancelMode(Message);
  // A cancelled mode ends the press without a click.
  if (!FPressing) return;
  FPressing = false;
  SetLook(FDown ? TLook::StayDown : TLook::Up, true);
}

void TKvBmpButton::KeyDown(uint16_t& Key, TShiftState Shift) {
  TCustomControl::KeyDown(Key, Shift);
  // Enter clicks at once. Space starts a press, and the next key release of any key completes it
  // as a click.
  if (Key == VK_RETURN) {
    Click();
  } else if (Key == VK_SPACE && Enabled()) {
    if (!FDown) SetLook(TLook::Pressed, true);
    FPressing = true;
  }
}

void TKvBmpButton::KeyUp(uint16_t& Key, TShiftState Shift) {
  TCustomControl::KeyUp(Key, Shift);
  if (!FPressing) return;
  FPressing = false;
  FLook = FDown ? TLook::StayDown : TLook::Up;
  FinishPress(true);
}

void TKvBmpButton::FinishPress(bool Clicked) {
  // A button outside a group just returns to up. In a group, a click toggles Down, which SetDown
  // may refuse, and then the resting look is shown. Click fires only for a release inside.
  if (FGroupIndex == 0) {
    FLook = TLook::Up;
    Repaint();
  } else {
    if (Clicked) SetDown(!FDown);
    // A down button that stays down, or a press that ended outside, shows its resting look.
    SetLook(FDown ? TLook::StayDown : TLook::Up, true);
  }
  if (Clicked) Click();
}

void TKvBmpButton::WMLButtonDblClk(TMessage& M) {
  TCustomControl::WMLButtonDblClk(M);
  // The double-click event fires only while the button is down.
  if (FDown) DblClick();
}

void TKvBmpButton::CMDialogChar(TMessage& M) {
  // A matching accelerator in the caption clicks the button and marks the message handled; any
  // other character goes to the base handling.
  if (Enabled() && IsAccel(static_cast<uint32_t>(M.WParam), Caption())) {
    Click();
    M.Result = 1;
    return;
  }
  TCustomControl::Dispatch(M);
}

void TKvBmpButton::CMMouseEnter(TMessage& M) {
  // Hovering is ignored at design time. The button repaints only if a hot picture exists to show.
  if (ComponentState().Contains(csDesigning)) return;
  FMouseOver = true;
  TCustomControl::CMMouseEnter(M);
  if (OnMouseEnter) OnMouseEnter(this);
  if (HasImage(FBitmaps->Hot())) Invalidate();
}

void TKvBmpButton::CMMouseLeave(TMessage& M) {
  // Unlike mouse enter, leaving is not skipped at design time, so FMouseOver is always cleared.
  FMouseOver = false;
  TCustomControl::CMMouseLeave(M);
  if (OnMouseLeave) OnMouseLeave(this);
  if (HasImage(FBitmaps->Hot())) Invalidate();
}

void TKvBmpButton::Dispatch(TMessage& M) {
  switch (M.Msg) {
    case KV_BMPBTN_GROUP: {
      auto* sender = reinterpret_cast<TKvBmpButton*>(M.LParam);
      // Only other buttons of the same non-zero group react: they release if both are down and
      // adopt the sender's AllowAllUp.
      if (sender != this && static_cast<int32_t>(M.WParam) == FGroupIndex && FGroupIndex != 0) {
        if (sender->FDown && FDown) {
          FDown = false;
          FLook = TLook::Up;
          Invalidate();
        }
        FAllowAllUp = sender->FAllowAllUp;
      }
      M.Result = 0;
      return;
    }
    case CM_DIALOGCHAR: CMDialogChar(M); return;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      TCustomControl::Dispatch(M);
      // The flag is set after the base handling, and the repaint shows or hides the focus frames.
      FFocused = M.Msg == WM_SETFOCUS;
      Invalidate();
      return;
    // These changes affect the look or the caption, so they only trigger a repaint.
    case CM_ENABLEDCHANGED:
    case CM_FONTCHANGED:
    case CM_TEXTCHANGED:
    case CM_SYSCOLORCHANGE:
      TCustomControl::Dispatch(M);
      Invalidate();
      return;
    default: break;
  }
  TCustomControl::Dispatch(M);
}

void RegisterKvBmpButtonProperties() {
  // Properties are registered once per process. Each setter goes through the button's own method,
  // so its checks still apply, for example Down on a button outside a group stays false and a
  // Margin below -1 is ignored.
  static bool done = false;
  if (done) return;
  done = true;
  KvRegisterDragMembers<TKvBmpButton>();
  using T = TKvBmpButton;
  KvRegisterOrdProperty<T>("Down", TTypeKind::tkEnumeration, [](T* c, int64_t v) { c->SetDown(v != 0); },
                           [](const T* c) { return int64_t(c->Down()); });
  KvRegisterOrdProperty<T>("AllowAllUp", TTypeKind::tkEnumeration, [](T* c, int64_t v) { c->SetAllowAllUp(v != 0); },
                           [](const T* c) { return int64_t(c->AllowAllUp()); });
  RegisterIntegerProperty<T>("GroupIndex", [](T* c, int64_t v) { c->SetGroupIndex(int32_t(v)); },
                             [](const T* c) { return int64_t(c->GroupIndex()); });
  RegisterIntegerProperty<T>("Spacing", [](T* c, int64_t v) { c->SetSpacing(int32_t(v)); },
                             [](const T* c) { return int64_t(c->Spacing()); });
  RegisterIntegerProperty<T>("Margin", [](T* c, int64_t v) { c->SetMargin(int32_t(v)); },
                             [](const T* c) { return int64_t(c->Margin()); });
  RegisterIntegerProperty<T>("ModalResult", [](T* c, int64_t v) { c->SetModalResult(int32_t(v)); },
                             [](const T* c) { return int64_t(c->ModalResult()); });
}
