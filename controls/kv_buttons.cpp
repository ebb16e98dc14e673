/*
 * Implements the windowed button base and the push button. Mouse presses and a held Space set
 * FPressShown. When a press ends over the button, ToggleState runs: a grouped button flips Down
 * and then Click runs. Buttons with a nonzero GroupIndex broadcast KV_BUTTON_GROUP_MSG to their
 * parent's controls. Each sibling in the same group drops its own Down when the sender is down and
 * copies the sender's AllowAllUp. Paint draws either the flat hot-track look with gradients or a
 * classic 3D frame, then the stay-down dither, the caption and the focus frame. Property
 * registration runs once and is triggered from the base constructor.
 */
#include "controls/kv_buttons.h"
#include "controls/kv_docking.h"

#include <algorithm>
#include <memory>

#include "controls/kv_text.h"
#include "platform/ui/menus.h"
#include "platform/ui/published.h"

namespace {

// True only when Shift, Ctrl and Alt are all released, so Ctrl+Enter or Alt+Esc does not fire a
// default or cancel button.
bool NoShiftKeys(intptr_t KeyData) {
  TShiftState s = KeyDataToShiftState(KeyData);
  return !s.Contains(ssShift) && !s.Contains(ssCtrl) && !s.Contains(ssAlt);
}

// Sets a solid brush first, because DrawCaptionText may have left the brush style at bsClear.
void Fill(TCanvas* C, const TRect& R, TColor Color) {
  C->Brush()->SetStyle(TBrushStyle::bsSolid);
  C->Brush()->SetColor(Color);
  C->FillRect(R);
}

}  // namespace

// ---- Button base ----------------------------------------------------------------------------------

TKvCustomButton::TKvCustomButton(TComponent* AOwner) : TCustomControl(AOwner) {
  // Safe to call from every constructor: a static flag makes every call after the first return at
  // once.
  RegisterKvButtonsProperties();
  FControlStyle = TControlStyle{csCaptureMouse, csSetCaption, csDoubleClicks, csReplicatable,
                                TControlStyleItem::csReflector};
  SetBounds(0, 0, 115, 17);
  SetTabStop(true);
}

// Each generated setter returns early on an equal value, so no repaint happens. Otherwise it
// stores the value and invalidates. TKvButton's SetHotTrack overrides the generated base setter
// and adds the Transparent coupling.
#define KV_BUTTON_SETTER(Class, Name, Type, Field) \
  void Class::Set##Name(Type v) {                  \
    if (Field == v) return;                        \
    Field = v;                                     \
    Invalidate();                                  \
  }

KV_BUTTON_SETTER(TKvCustomButton, AlignmentVertical, TAlignmentVertical, FAlignmentVertical)
KV_BUTTON_SETTER(TKvCustomButton, HotTrackColor, TColor, FHotTrackColor)
KV_BUTTON_SETTER(TKvCustomButton, HotTrackColorType, TKvHotTrackColorType, FHotTrackColorType)
KV_BUTTON_SETTER(TKvCustomButton, HighlightColor, TColor, FHighlightColor)
KV_BUTTON_SETTER(TKvCustomButton, LightTextStyle, bool, FLightTextStyle)
KV_BUTTON_SETTER(TKvCustomButton, TextStyle, TTextStyle, FTextStyle)
KV_BUTTON_SETTER(TKvCustomButton, TextHighlightColor, TColor, FTextHighlightColor)
KV_BUTTON_SETTER(TKvCustomButton, TextShadowColor, TColor, FTextShadowColor)
KV_BUTTON_SETTER(TKvCustomButton, TextShadowDepth, int32_t, FTextShadowDepth)
KV_BUTTON_SETTER(TKvCustomButton, HotTrack, bool, FHotTrack)
KV_BUTTON_SETTER(TKvCustomButton, ThemeAware, bool, FThemeAware)
KV_BUTTON_SETTER(TKvCustomButton, Transparent, bool, FTransparent)
KV_BUTTON_SETTER(TKvButton, Alignment, TAlignment, FAlignment)
KV_BUTTON_SETTER(TKvButton, FrameColor, TColor, FFrameColor)
KV_BUTTON_SETTER(TKvButton, ShowDownPattern, bool, FShowDownPattern)
KV_BUTTON_SETTER(TKvButton, ShowFocusRect, bool, FShowFocusRect)

#undef KV_BUTTON_SETTER

void TKvCustomButton::DrawCaptionText(TCanvas* C, TRect R, uint32_t Flags) {
  if (UseRightToLeftAlignment()) Flags |= DT_RTLREADING;
  C->Brush()->SetStyle(TBrushStyle::bsClear);
  C->Font()->Assign(*Font());
  TRect m = R;
  // Measures the word-wrapped caption height into the copy m, so R still spans the full area.
  // Example: R.Top 5, R.Bottom 45 and h 16 give avCenter Top (5+45-16)/2 = 17 and Bottom 33.
  int32_t h = DrawText(C, Caption(), m, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_CENTER);
  switch (FAlignmentVertical) {
    case TAlignmentVertical::avTop: R.Bottom = R.Top + h; break;
    case TAlignmentVertical::avCenter:
      R.Top = (R.Top + R.Bottom - h) / 2;
      R.Bottom = R.Top + h;
      break;
    case TAlignmentVertical::avBottom: R.Top = R.Bottom - h - 1; break;
  }
  // Draws the whole caption shifted by dx, dy in one colour. The offset layers are drawn first, so
  // the final text at (0, 0) lands on top.
  auto at = [&](int32_t dx, int32_t dy, TColor color) {
    TRect r = R;
    OffsetRect(r, dx, dy);
    KvDrawTextColored(C, Caption(), r, Flags, color);
  };
  if (Enabled()) {
    // Raised puts the highlight at (-1,-1) and the shadow at (1,1); recessed swaps the two
    // colours. With LightTextStyle only the layer in the highlight colour is drawn: raised keeps
    // the upper-left one, recessed the lower-right one.
    if (FTextStyle == TTextStyle::tsRaised || FTextStyle == TTextStyle::tsRecessed) {
      bool raised = FTextStyle == TTextStyle::tsRaised;
      TColor ul = raised ? FTextHighlightColor : FTextShadowColor;
      TColor lr = raised ? FTextShadowColor : FTextHighlightColor;
      if (!raised || !FLightTextStyle) at(1, 1, lr);
      if (raised || !FLightTextStyle) at(-1, -1, ul);
    } else if (FTextStyle == TTextStyle::tsShadow) {
      // For right-aligned text the shadow gets no horizontal shift. Instead the main text is moved
      // left by the depth below. With depth 2 the shadow still sits 2 px right of the text, but it
      // stays inside the right edge.
      at((Flags & DT_RIGHT) ? 0 : FTextShadowDepth, FTextShadowDepth, FTextShadowColor);
    }
    if (Flags & DT_RIGHT) OffsetRect(R, -FTextShadowDepth, 0);
    at(0, 0, Font()->Color());
  } else {
    // Disabled text ignores TextStyle and is always embossed: a highlight copy at (1,1) under the
    // text in shadow colour.
    at(1, 1, clBtnHighlight);
    at(0, 0, clBtnShadow);
  }
  C->Brush()->SetStyle(TBrushStyle::bsSolid);
}

void TKvCustomButton::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  // The OnMouseDown handler may free the button.
  TControlWatch self(this);
  TCustomControl::MouseDown(Button, Shift, X, Y);
  if (!self) return;
  if (Button != TMouseButton::mbLeft || !Enabled()) return;
  // If the focus cannot be taken or stays elsewhere, no press starts. FTracking then stays false,
  // and MouseUp does nothing.
  if (CanFocus()) SetFocus();
  if (!Focused()) return;
  FPressShown = true;
  StateChanged();
  FTracking = true;
}

void TKvCustomButton::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  TCustomControl::MouseMove(Shift, X, Y);
  if (!FTracking) return;
  // Repaints only when the pointer crosses the client edge, so dragging in and out toggles the
  // pressed look.
  bool inside = X >= 0 && X < ClientWidth() && Y >= 0 && Y < ClientHeight();
  if (inside == FPressShown) return;
  FPressShown = inside;
  StateChanged();
}

void TKvCustomButton::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  // The OnMouseUp and OnClick handlers may free the button.
  TControlWatch self(this);
  TCustomControl::MouseUp(Button, Shift, X, Y);
  if (!self || !FTracking) return;
  FTracking = false;
  FPressShown = false;
  // Only a release inside the client area counts as a click. ToggleState can run OnClick, which
  // may free the button, hence the second self check.
  if (PtInRect(ClientRect(), TPoint(X, Y))) ToggleState();
  if (self) StateChanged();
}

void TKvCustomButton::WMCancelMode(TMessage& Message) {
  TCustomControl::WMCancelMode(Message);
  // A cancel without a press in progress changes nothing.
  if (!FTracking) return;
  FTracking = false;
  FPressShown = false;
  StateChanged();
}

void TKvCustomButton::CMMouseEnter(TMessage& Message) {
  // At design time hover is ignored, so neither the events nor the hot look appear in the
  // designer.
  if (ComponentState().Contains(csDesigning)) return;
  FMouseOver = true;
  TCustomControl::CMMouseEnter(Message);
  if (OnMouseEnter) OnMouseEnter(this);
  // Invalidates without erasing, and only when hover changes the look (hot tracking or themed).
  // HotTrackArea lets a subclass narrow the repainted part.
  if (FHotTrack || ThemedLook()) InvalidateRect(HotTrackArea(), false);
}

void TKvCustomButton::CMMouseLeave(TMessage& Message) {
  if (ComponentState().Contains(csDesigning)) return;
  FMouseOver = false;
  TCustomControl::CMMouseLeave(Message);
  if (OnMouseLeave) OnMouseLeave(this);
  if (FHotTrack || ThemedLook()) InvalidateRect(HotTrackArea(), false);
}

void TKvCustomButton::CMEnabledChanged(TMessage& Message) {
  // The windowed base hands the focus back to the form when the button is disabled.
  TCustomControl::CMEnabledChanged(Message);
  Invalidate();
}

void TKvCustomButton::CMTextChanged(TMessage& Message) {
  TCustomControl::CMTextChanged(Message);
  // RepaintNow paints at once rather than waiting for the next paint cycle, so caption and focus
  // changes show immediately.
  RepaintNow();
}

void TKvCustomButton::WMSetFocus(TMessage& Message) {
  TCustomControl::WMSetFocus(Message);
  RepaintNow();
}

void TKvCustomButton::WMKillFocus(TMessage& Message) {
  TCustomControl::WMKillFocus(Message);
  RepaintNow();
}

void TKvCustomButton::WMEraseBkgnd(TMessage& Message) {
  // When transparent, the parent's background is painted into the DC passed in WParam. A result of
  // 1 marks the background as erased.
  if (!FTransparent) {
    TCustomControl::WMEraseBkgnd(Message);
    return;
  }
  KvPaintParentBackground(this, reinterpret_cast<HDC>(Message.WParam), false);
  Message.Result = 1;
}

// ---- Push button ----------------------------------------------------------------------------------

TKvButton::TKvButton(TComponent* AOwner) : TKvCustomButton(AOwner) {
  // Replaces the 115 x 17 size set by the base constructor.
  SetBounds(0, 0, 75, 25);
  SetColor(clBtnFace);
}

void TKvButton::CreateWnd() {
  TKvCustomButton::CreateWnd();
  // Each new window starts with FActive equal to Default, because no focus change has been seen
  // yet.
  FActive = FDefault;
}

void TKvButton::SetHotTrack(bool v) {
  if (FHotTrack == v) return;
  TKvCustomButton::SetHotTrack(v);
  // Hot tracking switches Transparent on and off with it, so the flat look is drawn over the
  // parent's background.
  SetTransparent(v);
  Invalidate();
}

void TKvButton::SetDefault(bool v) {
  FDefault = v;
  TCustomForm* f = GetParentForm(this);
  // With a form and a window, the form is asked to redo focus handling for its current active
  // control, so FActive is worked out in CMFocusChanged. Otherwise FActive simply follows Default.
  if (f && HandleAllocated()) f->Perform(CM_FOCUSCHANGED, 0, reinterpret_cast<intptr_t>(f->ActiveControl()));
  else FActive = v;
  Invalidate();
}

void TKvButton::SetDown(bool v) {
  // Only grouped buttons can be down: for an ungrouped one, true becomes false. Going up is
  // refused unless AllowAllUp is set, so such a group keeps its down button until another goes
  // down. FLook is 3 for stay-down and 0 for up.
  if (!InGroup()) v = false;
  if (v == FDown) return;
  if (!v && !FAllowAllUp) return;
  FDown = v;
  FLook = v ? 3 : 0;
  Invalidate();
  if (v) NotifyGroup();
}

void TKvButton::SetGroupIndex(int32_t v) {
  if (FGroupIndex == v) return;
  FGroupIndex = v;
  // Broadcasts even when this button is up, so the new group's members still take its AllowAllUp.
  NotifyGroup();
}

void TKvButton::SetAllowAllUp(bool v) {
  if (FAllowAllUp == v) return;
  FAllowAllUp = v;
  NotifyGroup();
}

void TKvButton::NotifyGroup() {
  // LParam holds the button as a TControl pointer, so receivers can dynamic_cast it back to
  // TKvButton.
  if (FGroupIndex == 0 || !Parent()) return;
  TMessage m;
  m.Msg = KV_BUTTON_GROUP_MSG;
  m.WParam = static_cast<uintptr_t>(FGroupIndex);
  m.LParam = reinterpret_cast<intptr_t>(static_cast<TControl*>(this));
  Parent()->Broadcast(m);
}

void TKvButton::Click() {
  // The parent form's ModalResult is set before the base Click runs the OnClick handler.
  if (TCustomForm* f = GetParentForm(this)) f->SetModalResult(FModalResult);
  TKvCustomButton::Click();
}

void TKvButton::ToggleState() {
  // For a grouped button, SetDown may refuse to bring it up when AllowAllUp is false; Click still
  // runs.
  if (InGroup()) SetDown(!FDown);
  else StateChanged();
  // FClicking lets Paint draw the dark outer frame during the click. The TClear destructor clears
  // it when Click returns or throws, but only if the button still exists.
  FClicking = true;
  // The OnClick handler may free the button: the flag is put back only while it exists.
  TControlWatch self(this);
  struct TClear {
    const TControlWatch& Self;
    bool& Flag;
    ~TClear() {
      if (Self) Flag = false;
    }
  } clear{self, FClicking};
  Click();
}

void TKvButton::KeyDown(uint16_t& Key, TShiftState Shift) {
  // FKeyPress records that the press began with Space on this button, so KeyUp toggles only after
  // such a KeyDown. Alt+Space is left to the base.
  if (Key == VK_SPACE && !Shift.Contains(ssAlt)) {
    FKeyPress = true;
    FPressShown = true;
    StateChanged();
  }
  TKvCustomButton::KeyDown(Key, Shift);
}

void TKvButton::KeyUp(uint16_t& Key, TShiftState Shift) {
  if (Key == VK_SPACE) {
    FPressShown = false;
    TControlWatch self(this);
    if (FKeyPress) ToggleState();
    if (!self) return;
    StateChanged();
  }
  TKvCustomButton::KeyUp(Key, Shift);
}

void TKvButton::WMKillFocus(TMessage& Message) {
  TKvCustomButton::WMKillFocus(Message);
  // Losing focus forgets a held Space, so releasing it later does not click.
  FKeyPress = false;
  FPressShown = false;
  StateChanged();
}

void TKvButton::CMDialogKey(TMessage& Message) {
  // Enter clicks only the active button and Escape only a Cancel button. A result of 1 marks the
  // key as handled.
  bool enter = Message.WParam == VK_RETURN && FActive;
  bool escape = Message.WParam == VK_ESCAPE && FCancel;
  if ((enter || escape) && NoShiftKeys(Message.LParam) && CanFocus()) {
    Click();
    Message.Result = 1;
    return;
  }
  TKvCustomButton::CMDialogKey(Message);
}

void TKvButton::CMFocusChanged(TMessage& Message) {
  auto* focused = reinterpret_cast<TControl*>(Message.LParam);
  // When focus moves to any TKvButton, only that button is active. Otherwise the Default button
  // is. Example: Default A and plain B: focus on B makes B active and A inactive; focus on an edit
  // makes A active again.
  bool active = dynamic_cast<TKvButton*>(focused) ? focused == this : FDefault;
  if (active != FActive) {
    FActive = active;
    RepaintNow();
  }
  TKvCustomButton::CMFocusChanged(Message);
}

void TKvButton::Dispatch(TMessage& M) {
  switch (M.Msg) {
    case CM_DIALOGCHAR:
      // A character matching the caption's accelerator clicks the button if it can take focus.
      if (IsAccel(static_cast<uint32_t>(M.WParam), Caption()) && CanFocus()) {
        Click();
        M.Result = 1;
        return;
      }
      break;
    case KV_BUTTON_GROUP_MSG: {
      auto* sender = dynamic_cast<TKvButton*>(reinterpret_cast<TControl*>(M.LParam));
      // Only other buttons of the same group react. A sibling's Down is cleared directly,
      // bypassing SetDown's AllowAllUp check and sending no further broadcast. The group message
      // never reaches the base Dispatch.
      if (sender && sender != this && static_cast<int32_t>(M.WParam) == FGroupIndex) {
        if (sender->FDown && FDown) {
          FDown = false;
          FLook = 0;
          Invalidate();
        }
        FAllowAllUp = sender->FAllowAllUp;
      }
      return;
    }
  }
  TKvCustomButton::Dispatch(M);
}

TRect TKvButton::CaptionRect() {
  TRect r = ClientRect();
  // The caption area is inset 5 px. In the classic look it shifts 1 px down-right while sunk (a
  // grouped button stay-down or pressed, an ungrouped button pressed).
  InflateRect(r, -5, -5);
  bool classic = !ThemedLook() && !FHotTrack;
  if (classic && ((InGroup() && (StayDownLook() || FPressShown)) || (!InGroup() && FPressShown))) OffsetRect(r, 1, 1);
  return r;
}

void TKvButton::PaintCaption() {
  uint32_t flags = DT_WORDBREAK | DT_EXPANDTABS;
  TAlignment a = FAlignment;
  // Right-to-left alignment mirrors the caption's side.
  if (UseRightToLeftAlignment() && a != taCenter) a = a == taLeftJustify ? taRightJustify : taLeftJustify;
  if (a == taRightJustify) flags |= DT_RIGHT;
  else if (a == taCenter) flags |= DT_CENTER;
  DrawCaptionText(Canvas(), CaptionRect(), flags);
}

void TKvButton::MakeDownPattern(TBitmap* Bitmap) {
  Bitmap->SetPixelFormat(TPixelFormat::pf24bit);
  Bitmap->SetWidth(8);
  Bitmap->SetHeight(8);
  // If the face resolves to 0xC0C0C0 the dots use 0x808080, otherwise 0xC0C0C0, so dots and face
  // differ. Pixels whose x and y share parity get a dot: 32 of the 64.
  TColor dots = ColorToRGB(Color()) == 0xC0C0C0 ? TColor(0x808080) : TColor(0xC0C0C0);
  TCanvas* c = Bitmap->Canvas();
  Fill(c, Rect(0, 0, 8, 8), Color());
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x)
      if ((x % 2) == (y % 2)) c->SetPixels(x, y, dots);
}

void TKvButton::Paint() {
  TCanvas* C = Canvas();
  TRect f = ClientRect();
  // The focus frame is inset 3 px in the hot-track look and 4 px in the classic one. For a sunk
  // grouped button it follows the caption's 1 px shift.
  int32_t inset = FHotTrack ? 3 : 4;
  InflateRect(f, -inset, -inset);
  if (InGroup() && (StayDownLook() || FPressShown)) OffsetRect(f, 1, 1);
  TRect r = ClientRect();
  C->Pen()->SetWidth(1);
  C->Pen()->SetStyle(TPenStyle::psSolid);
  // Hot-track look: a two-tone outer line with single-pixel corners, then a one-pixel ring in
  // FrameColor (a derived shade when disabled), then the face inside.
  if (FHotTrack) {
    TColor dark = KvDarken(clBtnFace, 20), light = KvLighten(clBtnFace, 20);
    C->Pen()->SetColor(dark);
    KvLine(C, r.Left, r.Top + 2, r.Left, r.Bottom - 2);
    KvLine(C, r.Left + 2, r.Top, r.Right - 2, r.Top);
    C->Pen()->SetColor(light);
    KvLine(C, r.Right - 1, r.Top + 2, r.Right - 1, r.Bottom - 2);
    KvLine(C, r.Left + 2, r.Bottom - 1, r.Right - 2, r.Bottom - 1);
    C->SetPixels(r.Left + 1, r.Top + 1, dark);
    C->SetPixels(r.Right - 2, r.Top + 1, dark);
    C->SetPixels(r.Left + 1, r.Bottom - 2, dark);
    C->SetPixels(r.Right - 2, r.Bottom - 2, light);
    InflateRect(r, -1, -1);
    TColor frame = FFrameColor;
    if (!Enabled()) frame = Color() == clBtnFace ? KvLighten(clBtnShadow, 30) : KvDarken(Color(), 80);
    C->Pen()->SetColor(frame);
    KvLine(C, r.Left, r.Top + 1, r.Left, r.Bottom - 1);
    KvLine(C, r.Left + 1, r.Top, r.Right - 1, r.Top);
    KvLine(C, r.Right - 1, r.Top + 1, r.Right - 1, r.Bottom - 1);
    KvLine(C, r.Left + 1, r.Bottom - 1, r.Right - 1, r.Bottom - 1);
    InflateRect(r, -1, -1);
    // Face: two darkened lines along the bottom, with a gradient above on full-colour displays and
    // a plain fill otherwise.
    auto face = [&] {
      C->Pen()->SetColor(KvDarken(Color(), 20));
      KvLine(C, r.Left, r.Bottom - 2, r.Right, r.Bottom - 2);
      C->Pen()->SetColor(KvDarken(Color(), 30));
      KvLine(C, r.Left, r.Bottom - 1, r.Right, r.Bottom - 1);
      TRect g = r;
      g.Bottom -= 2;
      if (KvFullColorDisplay)
        KvDrawGradient(C, g, TGradientDirection::gdHorizontalEnd, KvLighten(Color(), 30), KvDarken(Color(), 10), 1);
      else
        Fill(C, g, Color());
    };
    // The first matching case wins: disabled, sunk, hovered, plain (grouped, or neither active nor
    // focused), and finally the active or focused ring in the highlight colour.
    if (!Enabled()) {
      Fill(C, r, Color());
    } else if (StayDownLook() || FPressShown) {
      Fill(C, r, KvDarken(Color(), 10));
    } else if (FMouseOver) {
      face();
      if (FHotTrackColorType == TKvHotTrackColorType::htctActual) {
        KvPaintGradientRing(C, r, TGradientDirection::gdHorizontalEnd, KvMixColors(0xFFFFFF, FHotTrackColor, 190),
                            FHotTrackColor);
      } else {
        TColor k = KvComplementColor(FHotTrackColor, 180);
        KvPaintGradientRing(C, r, TGradientDirection::gdHorizontalEnd, k, KvDarken(k, 30));
      }
    } else if (InGroup() || (!FActive && !Focused())) {
      face();
    } else {
      face();
      TColor back = KvLighten(Color(), 30);
      // If the highlight colour is too close to clBtnFace, a darker shade is used so the ring
      // stays visible.
      TColor fore = KvColorsTooSimilar(FHighlightColor, clBtnFace) ? KvDarken(FHighlightColor, 30) : FHighlightColor;
      KvPaintGradientRing(C, r, TGradientDirection::gdHorizontalEnd, KvMixColors(fore, back, 60),
                          KvMixColors(fore, back, 160));
    }
  } else {
    // Classic look: an outer line in clWindowFrame marks an ungrouped active or focused button
    // that is not pressed, and any button while its click runs.
    if ((!InGroup() && (FActive || Focused()) && !FPressShown) || FClicking)
      r = KvPaintSideLines(C, r, clWindowFrame, clWindowFrame, KvAllSides);
    bool sunk = StayDownLook() || FPressShown;
    // For the system face colour, system frames are used; for other colours, frames tinted from
    // Color(). Ungrouped frames sink only while pressed; grouped ones sink while stay-down too.
    if (Color() == clBtnFace) {
      if (!InGroup()) r = KvPaintButtonFrame(C, r, FPressShown);
      else r = KvPaintStyledFrame(C, r, sunk ? TFrameStyleEx::fsLowered : TFrameStyleEx::fsButtonUp);
    } else if (!InGroup()) {
      r = KvPaintColorButtonFrame(C, r, Color(), FPressShown);
    } else {
      r = sunk ? KvPaintColoredFrame(C, r, Color(), TFrameStyleEx::fsLowered) : KvPaintColorButtonFrame(C, r, Color(), false);
    }
  }
  // The dither fills the face area inside the frame before the caption is drawn, so the text stays
  // on top. The brush drops the local bitmap before it is destroyed.
  if (InGroup() && StayDownLook() && FShowDownPattern) {
    TBitmap pattern;
    MakeDownPattern(&pattern);
    C->Brush()->SetBitmap(&pattern);
    C->FillRect(r);
    C->Brush()->SetBitmap(nullptr);
  }
  C->Font()->Assign(*Font());
  C->Brush()->SetColor(Color());
  PaintCaption();
  if (Focused() && FShowFocusRect) KvPaintDottedFocusFrame(C, f);
}

// ---- Published properties ---------------------------------------------------------------------------

void RegisterKvButtonsProperties() {
  // The static flag makes later calls return at once, so each registration happens only once.
  static bool done = false;
  if (done) return;
  done = true;
  KvRegisterDragMembers<TKvButton>();
  RegisterIntegerProperty<TKvButton>("ModalResult", [](TKvButton* c, int64_t v) { c->SetModalResult(int32_t(v)); },
                                     [](const TKvButton* c) { return int64_t(c->ModalResult()); });
  RegisterIntegerProperty<TKvButton>("GroupIndex", [](TKvButton* c, int64_t v) { c->SetGroupIndex(int32_t(v)); },
                                     [](const TKvButton* c) { return int64_t(c->GroupIndex()); });
  RegisterIntegerProperty<TKvCustomButton>(
      "TextShadowDepth", [](TKvCustomButton* c, int64_t v) { c->SetTextShadowDepth(int32_t(v)); },
      [](const TKvCustomButton* c) { return int64_t(c->TextShadowDepth()); });
  // These names are all registered with the enumeration kind; booleans included.
  for (const char* n : {"Default", "Cancel", "AllowAllUp", "Down", "Alignment", "ShowDownPattern", "ShowFocusRect",
                        "DropDownOnEnter"})
    RegisterOtherProperty<TKvButton>(n, TTypeKind::tkEnumeration);
  for (const char* n : {"AlignmentVertical", "HotTrack", "HotTrackColorType", "LightTextStyle", "TextStyle",
                        "ThemeAware"})
    RegisterOtherProperty<TKvCustomButton>(n, TTypeKind::tkEnumeration);
  // Older forms called HotTrack "FrameFlat".
  KvRegisterObsoleteProperty<TKvButton>(
      "FrameFlat", [](TKvButton* c, const std::string& v) { c->SetHotTrack(KvTextIsTrue(v)); });
}
