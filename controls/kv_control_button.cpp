/*
 * A small graphic button that draws one of three looks: a glyph cell from a strip (cbsNone), a
 * drop-down arrow, or a directional arrow. MouseDown sets FPressed and FTracking, and MouseUp
 * clicks only when the release is inside the control and then resyncs the hover state. With
 * RepeatClicks, a lazily created timer keeps clicking while the press and capture last: first
 * after InitialDelay, then every Delay. Hover drives the flat and themed faces through FMouseOver.
 */
#include "controls/kv_control_button.h"
#include "controls/kv_docking.h"

#include <algorithm>

#include "controls/kv_blits.h"
#include "controls/kv_painters.h"
#include "controls/kv_utils.h"
#include "platform/ui/themes.h"

TKvControlButton::TKvControlButton(TComponent* AOwner)
    : TGraphicControl(AOwner), FGlyph(std::make_unique<TBitmap>()) {
  RegisterKvControlButtonProperties();
  // Capturing the mouse keeps MouseUp and the repeat checks coming while the pointer is outside.
  SetControlStyle(TControlStyle{csCaptureMouse});
  SetBounds(Left(), Top(), 17, 21);
  SetParentColor(false);
  SetColor(clBtnFace);
  // Every change to the glyph recounts its cells and invalidates.
  FGlyph->OnChange = [this](TGraphic*) { GlyphChanged(); };
}

TKvControlButton::~TKvControlButton() = default;

void TKvControlButton::SetFlat(bool Value) {
  if (FFlat == Value) return;
  FFlat = Value;
  Repaint();
}

void TKvControlButton::SetGlyph(const TBitmap* Value) {
  // Null clears the glyph by assigning an empty bitmap into FGlyph rather than replacing it, so
  // the OnChange hook stays attached.
  if (Value)
    FGlyph->Assign(*Value);
  else
    FGlyph->Assign(TBitmap());
}

void TKvControlButton::GlyphChanged() {
  int32_t w = FGlyph->Width(), h = FGlyph->Height();
  // The cell count is inferred only when the width is a whole multiple of the height. 64x16 gives
  // 4 and 80x16 gives 5, which falls back to 1. A 50x16 strip, or a height of 0, leaves the count
  // unchanged.
  if (h != 0 && w % h == 0) {
    int32_t q = w / h;
    // A strip of no width still counts one cell, so that a cell's width never divides by zero.
    FNumGlyphs = q >= 5 || q < 1 ? 1 : q;
  }
  Invalidate();
}

void TKvControlButton::SetNumGlyphs(TNumGlyphs Value) {
  // Values are clamped into 1..4, so 7 becomes 4 and 0 becomes 1.
  Value = std::clamp(Value, 1, 4);
  if (FNumGlyphs == Value) return;
  FNumGlyphs = Value;
  Invalidate();
}

void TKvControlButton::SetStyle(TKvControlButtonStyle Value) {
  if (FStyle == Value) return;
  FStyle = Value;
  Invalidate();
}

// The cell width uses at least one cell, so the division never divides by zero.
TPoint TKvControlButton::GlyphSize() const { return TPoint(FGlyph->Width() / std::max(1, FNumGlyphs), FGlyph->Height()); }

bool TKvControlButton::Active() const {
  // Design time always counts as active, so a flat face shows its frame in the designer.
  return FPressed || (FMouseOver && Enabled()) || ComponentState().Contains(csDesigning);
}

void TKvControlButton::Paint() {
  TRect r = ClientRect();
  switch (FStyle) {
    case cbsNone: {
      PaintFace(r);
      if (FGlyph->Empty()) return;
      InflateRect(r, -1, -1);
      TPoint g = GlyphSize();
      TRect gr = KvCenteredRect(r, g.X, g.Y);
      // The pressed glyph shifts 1 pixel right, and also 1 down unless themes are on.
      if (FPressed) OffsetRect(gr, 1, ThemesEnabled() ? 0 : 1);
      PaintGlyph(gr);
      break;
    }
    case cbsDropDown: PaintDropDownButton(r); break;
    // Every style other than cbsNone and cbsDropDown draws an arrow.
    default: PaintArrowButton(r); break;
  }
}

void TKvControlButton::PaintFace(TRect& R) {
  TCanvas* c = Canvas();
  c->Brush()->SetStyle(TBrushStyle::bsSolid);
  if (FFlat) {
    // A flat face shows a frame only while active: status while pressed, popup while hovered. R
    // shrinks to the interior before the fill.
    if (Active()) R = KvPaintStyledFrame(c, R, FPressed ? fsStatus : fsPopup);
    c->Brush()->SetColor(Color());
  } else {
    // Non-flat: a thin shadow outline while pressed, otherwise a raised frame.
    R = FPressed ? KvPaintRectOutline(c, R, clBtnShadow) : KvPaintStyledFrame(c, R, fsRaised);
    c->Brush()->SetColor(clBtnFace);
  }
  c->FillRect(R);
}

namespace {
uint8_t ArrowDirection(TKvControlButtonStyle S) {
  switch (S) {
    case cbsUp: return 0;
    case cbsDown: return 1;
    case cbsLeft: return 2;
    // Any style not listed maps to 3.
    default: return 3;
  }
}
}  // namespace

// The frame of an arrow or drop-down face, then its fill; R becomes the rectangle inside.
void TKvControlButton::PaintArrowFace(TRect& R, TColor Fill) {
  TCanvas* c = Canvas();
  if (!FFlat)
    R = FPressed ? KvPaintRectOutline(c, R, clBtnShadow) : KvPaintStyledFrame(c, R, fsButtonUp);
  else if (Active())
    R = KvPaintStyledFrame(c, R, FPressed ? fsStatus : fsPopup);
  c->Brush()->SetStyle(TBrushStyle::bsSolid);
  c->Brush()->SetColor(Fill);
  c->FillRect(R);
}

void TKvControlButton::PaintArrowButton(TRect& R) {
  PaintArrowFace(R, Color());
  KvPaintArrowGlyph(Canvas(), R, 0, ArrowDirection(FStyle), FPressed, Enabled());
}

void TKvControlButton::PaintDropDownButton(TRect& R) {
  // A non-flat drop-down face always uses clBtnFace, while arrow buttons use Color.
  PaintArrowFace(R, FFlat ? Color() : clBtnFace);
  KvPaintDropDownArrow(Canvas(), R, 0, FPressed, Enabled());
}

void TKvControlButton::PaintGlyph(const TRect& R) {
  int32_t w = R.Width(), h = R.Height();
  if (w <= 0 || h <= 0) return;
  TRect cell(0, 0, w, h);
  // The second cell is used only when disabled and the strip has at least two cells. Otherwise
  // cell 0 is used.
  if (FNumGlyphs >= 2 && !Enabled()) cell = TRect(w, 0, 2 * w, h);
  // Never read past the strip, whatever its cells claim.
  cell.Right = std::min(cell.Right, FGlyph->Width());
  cell.Bottom = std::min(cell.Bottom, FGlyph->Height());
  if (cell.Width() <= 0 || cell.Height() <= 0) return;
  // The canvas under R is copied into the buffer so the glyph's keyed pixels show the face beneath
  // it.
  TBitmap off(w, h, TPixelFormat::pf32bit);
  BitBlt(off.Canvas(), 0, 0, w, h, Canvas(), R.Left, R.Top, SRCCOPY);
  KvBlitTransparent(off.Canvas(), FGlyph.get(), TRect(0, 0, cell.Width(), cell.Height()), cell,
                    FGlyph->TransparentColor());
  Canvas()->Draw(R.Left, R.Top, &off);
}

void TKvControlButton::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  FPressAbandoned = false;
  TGraphicControl::MouseDown(Button, Shift, X, Y);
  // If the flag is set while the base handler runs, the press is dropped: no pressed look,
  // tracking or repeat timer.
  if (FPressAbandoned) {
    FPressAbandoned = false;
    return;
  }
  if (Button == TMouseButton::mbLeft && Enabled()) {
    if (!FPressed) {
      FPressed = true;
      Invalidate();
    }
    FTracking = true;
  }
  if (FRepeatClicks) {
    if (!FRepeatTimer) {
      FRepeatTimer = std::make_unique<TTimer>(nullptr);
      FRepeatTimer->SetEnabled(false);
      FRepeatTimer->SetOnTimer([this](TObject*) { RepeatTimerFired(); });
    }
    // Each press restarts the timer at the initial delay; RepeatTimerFired then switches it to
    // Delay.
    FRepeatTimer->SetInterval(FInitialDelay);
    FRepeatTimer->SetEnabled(true);
  }
}

void TKvControlButton::RepeatTimerFired() {
  FRepeatTimer->SetInterval(FDelay);
  // Clicks only while still pressed and holding capture. A throwing Click stops the timer and
  // rethrows.
  if (FPressed && MouseCapture()) {
    try {
      Click();
    } catch (...) {
      FRepeatTimer->SetEnabled(false);
      throw;
    }
  }
}

void TKvControlButton::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TGraphicControl::MouseUp(Button, Shift, X, Y);
  if (FTracking) {
    FTracking = false;
    // The hover flag is cleared for the repaint. After the click it is recomputed from the real
    // cursor position.
    bool inside = X >= 0 && X < ClientWidth() && Y >= 0 && Y < ClientHeight();
    FPressed = false;
    FMouseOver = false;
    Repaint();
    // The click may free the button (with the control it belongs to).
    TControlWatch self(this);
    if (inside) Click();
    if (!self) return;
    SyncHover();
  }
  if (FRepeatTimer) FRepeatTimer->SetEnabled(false);
}

void TKvControlButton::WMCancelMode(TMessage& Message) {
  TGraphicControl::WMCancelMode(Message);
  if (FRepeatTimer) FRepeatTimer->SetEnabled(false);
  // A cancelled press stops repeating and drops the pressed look without a click.
  if (!FTracking) return;
  FTracking = false;
  FPressed = false;
  Repaint();
}

void TKvControlButton::SyncHover() {
  // Only flat or themed faces react to hover. The control under the cursor decides whether an
  // enter or a leave is sent.
  if (!(FFlat || ThemesEnabled()) || !Enabled() || !Parent()) return;
  TControl* under = Parent()->ControlAtPos(Parent()->ScreenToClient(GetCursorPos()), true);
  Perform(under == this ? CM_MOUSEENTER : CM_MOUSELEAVE, 0, 0);
}

void TKvControlButton::CMMouseEnter(TMessage& M) {
  // Enter is ignored at design time, where Active already holds.
  if (ComponentState().Contains(csDesigning)) return;
  FMouseOver = true;
  TGraphicControl::CMMouseEnter(M);
  if (OnMouseEnter) OnMouseEnter(this);
  if (FFlat || ThemesEnabled()) Repaint();
}

void TKvControlButton::CMMouseLeave(TMessage& M) {
  FMouseOver = false;
  TGraphicControl::CMMouseLeave(M);
  if (OnMouseLeave) OnMouseLeave(this);
  if (FFlat || ThemesEnabled()) Repaint();
}

void RegisterKvControlButtonProperties() {
  static bool done = false;
  if (done) return;
  done = true;
  KvRegisterDragMembers<TKvControlButton>();
  KvRegisterOrdProperty<TKvControlButton>(
      "Flat", TTypeKind::tkEnumeration, [](TKvControlButton* c, int64_t v) { c->SetFlat(v != 0); },
      [](const TKvControlButton* c) { return int64_t(c->Flat()); });
  KvRegisterOrdProperty<TKvControlButton>(
      "NumGlyphs", TTypeKind::tkInteger, [](TKvControlButton* c, int64_t v) { c->SetNumGlyphs(int32_t(v)); },
      [](const TKvControlButton* c) { return int64_t(c->NumGlyphs()); });
  KvRegisterOrdProperty<TKvControlButton>(
      "RepeatClicks", TTypeKind::tkEnumeration, [](TKvControlButton* c, int64_t v) { c->SetRepeatClicks(v != 0); },
      [](const TKvControlButton* c) { return int64_t(c->RepeatClicks()); });
  KvRegisterOrdProperty<TKvControlButton>(
      "InitialDelay", TTypeKind::tkInteger, [](TKvControlButton* c, int64_t v) { c->SetInitialDelay(uint16_t(v)); },
      [](const TKvControlButton* c) { return int64_t(c->InitialDelay()); });
  KvRegisterOrdProperty<TKvControlButton>(
      "Delay", TTypeKind::tkInteger, [](TKvControlButton* c, int64_t v) { c->SetDelay(uint16_t(v)); },
      [](const TKvControlButton* c) { return int64_t(c->Delay()); });
  KvRegisterOrdProperty<TKvControlButton>(
      "Style", TTypeKind::tkEnumeration,
      [](TKvControlButton* c, int64_t v) { c->SetStyle(static_cast<TKvControlButtonStyle>(std::clamp<int64_t>(v, 0, 5))); },
      [](const TKvControlButton* c) { return int64_t(c->Style()); });
}
