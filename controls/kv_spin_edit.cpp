/*
 * A numeric edit box that carries a pair of spin arrows. TKvSpinButtons holds two repeating arrow
 * buttons, lays them out stacked or side by side, and turns their clicks, and the Up and Down
 * keys, into OnUpRightClick and OnDownLeftClick. TKvSpinEdit owns one of these, sets itself as its
 * focus control, and turns each click into a step. Keys, the wheel and the page keys take the same
 * path: Step asks OnChanging, then SetValue clamps the value to the range and writes it back as
 * fixed-decimal text. Read-only, key-edit and blank settings decide which input reaches the text,
 * and the edit's margins keep the text clear of the arrows.
 */
#include "controls/kv_spin_edit.h"

#include <algorithm>
#include <cmath>

#include "controls/kv_fonts.h"
#include "platform/base/numeric.h"
#include "platform/base/strings.h"
#include "platform/ui/published.h"
#include "platform/ui/themes.h"

// ---- Spin buttons -------------------------------------------------------------------------------------

TKvSpinButtons::TKvSpinButtons(TComponent* AOwner) : TWinControl(AOwner) {
  TControlStyle s = ControlStyle();
  s.Exclude(csAcceptsControls);
  s.Exclude(csSetCaption);
  SetControlStyle(s);
  FUpRight = MakeArrowButton();
  FDownLeft = MakeArrowButton();
  FUpRight->SetStyle(cbsUp);
  FDownLeft->SetStyle(cbsDown);
  // Both buttons exist by now; LayoutArrows returns early while either pointer is null, so this
  // first size really places them.
  SetBounds(Left(), Top(), 16, 25);
}

// Repeat clicks keep a held arrow stepping. The glyph handler captures the button itself, so one
// handler serves both arrows and knows which one changed.
TKvControlButton* TKvSpinButtons::MakeArrowButton() {
  auto* b = new TKvControlButton(this);
  b->SetParent(this);
  b->SetVisible(true);
  b->SetEnabled(true);
  b->SetRepeatClicks(true);
  b->SetNumGlyphs(2);
  b->OnClick = [this](TObject* Sender) { ArrowClicked(Sender); };
  b->OnMouseDown = [this](TObject* Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
    ArrowMouseDown(Sender, Button, Shift, X, Y);
  };
  b->Glyph()->OnChange = [this, b](TGraphic*) { ArrowGlyphChanged(b); };
  return b;
}

void TKvSpinButtons::ArrowClicked(TObject* Sender) {
  // Any sender other than the up/right button counts as down/left.
  if (Sender == FUpRight)
    DoUpRightClick();
  else
    DoDownLeftClick();
}

void TKvSpinButtons::ArrowMouseDown(TObject* Sender, TMouseButton Button, TShiftState, int32_t, int32_t) {
  if (Button != TMouseButton::mbLeft) return;
  TWinControl* target = nullptr;
  // Focus goes to the focus control first (the spin edit, when hosted), and to the buttons
  // themselves only when they are a usable tab stop. Nothing moves if the chosen control already
  // has the focus.
  if (FFocusControl && FFocusControl->TabStop() && FFocusControl->CanFocus() && !FFocusControl->Focused())
    target = FFocusControl;
  else if (TabStop() && CanFocus() && !Focused())
    target = this;
  if (!target) return;
  target->SetFocus();
  // A focus change that did not happen (a handler kept the focus elsewhere) ends the click.
  if (!target->Focused())
    if (auto* b = dynamic_cast<TKvControlButton*>(Sender)) b->AbandonPress();
}

// An emptied glyph brings back the built-in arrow for the current direction. A loaded glyph
// switches the button to cbsNone and marks that arrow as custom.
void TKvSpinButtons::ArrowGlyphChanged(TKvControlButton* B) {
  bool upRight = B == FUpRight;
  if (B->Glyph()->Empty()) {
    ResetGlyph(B, upRight);
  } else {
    B->SetStyle(cbsNone);
    (upRight ? FCustomUpRight : FCustomDownLeft) = true;
  }
  B->Invalidate();
}

void TKvSpinButtons::ResetGlyph(TKvControlButton* B, bool UpRight) {
  // With sdLeftRight the arrows point right and left; any other direction points them up and down.
  if (UpRight)
    B->SetStyle(FDirection == sdLeftRight ? cbsRight : cbsUp);
  else
    B->SetStyle(FDirection == sdLeftRight ? cbsLeft : cbsDown);
  (UpRight ? FCustomUpRight : FCustomDownLeft) = false;
}

void TKvSpinButtons::SetGlyphUpRight(const TBitmap* Value) { FUpRight->SetGlyph(Value); }
void TKvSpinButtons::SetGlyphDownLeft(const TBitmap* Value) { FDownLeft->SetGlyph(Value); }

void TKvSpinButtons::DoUpRightClick() {
  if (OnUpRightClick) OnUpRightClick(this);
}

void TKvSpinButtons::DoDownLeftClick() {
  if (OnDownLeftClick) OnDownLeftClick(this);
}

void TKvSpinButtons::SetColor(TColor Value) {
  TWinControl::SetColor(Value);
  FUpRight->SetColor(Value);
  FDownLeft->SetColor(Value);
}

void TKvSpinButtons::SetDelay(uint16_t Value) {
  FUpRight->SetDelay(Value);
  FDownLeft->SetDelay(Value);
}

void TKvSpinButtons::SetInitialDelay(uint16_t Value) {
  FUpRight->SetInitialDelay(Value);
  FDownLeft->SetInitialDelay(Value);
}

// Changing direction drops both custom glyphs, so the built-in arrows can follow the new
// direction.
void TKvSpinButtons::SetDirection(TSpinDirection Value) {
  if (FDirection == Value) return;
  FDirection = Value;
  FUpRight->SetGlyph(nullptr);
  FDownLeft->SetGlyph(nullptr);
  ResetGlyph(FUpRight, true);
  ResetGlyph(FDownLeft, false);
  Invalidate();
}

void TKvSpinButtons::SetEnabled(bool Value) {
  // The buttons follow only on a real change; a repeated value leaves them alone.
  if (Value == Enabled()) return;
  TWinControl::SetEnabled(Value);
  FUpRight->SetEnabled(Value);
  FDownLeft->SetEnabled(Value);
}

void TKvSpinButtons::SetFlat(bool Value) {
  if (FFlat == Value) return;
  FFlat = Value;
  FUpRight->SetFlat(Value);
  FDownLeft->SetFlat(Value);
}

void TKvSpinButtons::SetFocusControl(TWinControl* Value) {
  // The free notification lets Notification clear FFocusControl when that control is destroyed, so
  // ArrowMouseDown never focuses a freed control.
  if (FFocusControl) FFocusControl->RemoveFreeNotification(this);
  FFocusControl = Value;
  if (Value) Value->FreeNotification(this);
}

void TKvSpinButtons::Notification(TComponent* AComponent, TOperation Operation) {
  TWinControl::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FFocusControl) FFocusControl = nullptr;
}

void TKvSpinButtons::SetOrientation(TOrientation Value) {
  if (FOrientation == Value) return;
  FOrientation = Value;
  // Vertical stacks the arrows in one column, horizontal puts them side by side, so the width
  // halves or doubles. Example: 32 wide horizontal becomes 16 wide vertical. During loading the
  // stored bounds already fit, so they are left as they are.
  if (!ComponentState().Contains(csLoading))
    SetBounds(Left(), Top(), Value == orVertical ? Width() / 2 : Width() * 2, Height());
  Invalidate();
}

// Without TabStop the buttons refuse focus even when the base would allow it.
bool TKvSpinButtons::CanFocus() const { return TabStop() && TWinControl::CanFocus(); }

void TKvSpinButtons::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  // The arrows are placed for the new size before the base applies it.
  LayoutArrows(AWidth, AHeight);
  TWinControl::SetBounds(ALeft, ATop, AWidth, AHeight);
}

void TKvSpinButtons::LayoutArrows(int32_t W, int32_t H) {
  if (!FUpRight || !FDownLeft || ComponentState().Contains(csLoading)) return;
  // The bottom row stays uncovered.
  if (FOrientation == orVertical) {
    // Example, vertical at height 25: up gets rows 0–11 (12 high), down starts at 12 with height
    // 25-12-1 = 12, leaving row 24 free. Horizontal at width 32: down/left takes x 0–15, up/right
    // x 16–31, both H-1 high.
    int32_t half = H / 2;
    FUpRight->SetBounds(0, 0, W, half);
    FDownLeft->SetBounds(0, half, W, H - half - 1);
  } else {
    int32_t half = W / 2;
    FUpRight->SetBounds(half, 0, W - half, H - 1);
    FDownLeft->SetBounds(0, 0, half, H - 1);
  }
}

void TKvSpinButtons::Loaded() {
  TWinControl::Loaded();
  // LayoutArrows does nothing while loading, so the layout is done once the stored size is known.
  LayoutArrows(Width(), Height());
}

void TKvSpinButtons::KeyDown(uint16_t& Key, TShiftState Shift) {
  // A click handler may free these buttons.
  TControlWatch self(this);
  // Only Up and Down are mapped, whatever the direction; Left and Right go straight to the base.
  if (Key == VK_UP) FUpRight->Click();
  else if (Key == VK_DOWN) FDownLeft->Click();
  if (!self) return;
  TWinControl::KeyDown(Key, Shift);
}

void TKvSpinButtons::Dispatch(TMessage& M) {
  if (M.Msg == WM_GETDLGCODE) {
    // Asking for arrow keys keeps dialog navigation from taking Up and Down away from KeyDown.
    M.Result = DLGC_WANTARROWS;
    return;
  }
  if (M.Msg == WM_SIZE) {
    // The arrows are resized here and the message stops, so the base never sees WM_SIZE.
    LayoutArrows(Width(), Height());
    M.Result = 0;
    return;
  }
  TWinControl::Dispatch(M);
}

// ---- Spin edit ----------------------------------------------------------------------------------------

TKvSpinEdit::TKvSpinEdit(TComponent* AOwner) : TKvCustomEdit(AOwner) {
  // Registration runs once however many edits are built.
  RegisterKvSpinEditProperties();
  FButtons = new TKvSpinButtons(this);
  FButtons->SetBounds(0, 0, 17, 17);
  FButtons->SetVisible(true);
  // With the edit as focus control, pressing an arrow gives the edit the focus instead of the
  // buttons.
  FButtons->SetFocusControl(this);
  FButtons->OnUpRightClick = [this](TObject* S) { UpButtonClicked(S); };
  FButtons->OnDownLeftClick = [this](TObject* S) { DownButtonClicked(S); };
  FButtons->SetParent(this);
  TControlStyle s = ControlStyle();
  s.Exclude(csSetCaption);
  SetControlStyle(s);
  SetWidth(47);
  SetAlignment(TLeftRight::taRightJustify);
  SetValue(0);
  ArrangeButtons();
}

TKvSpinEdit::~TKvSpinEdit() = default;

// sbUp picks the up/right arrow; every other value picks down/left.
TKvControlButton* TKvSpinEdit::ButtonOf(TSpinButtonType Button) const {
  return Button == sbUp ? FButtons->UpRightButton() : FButtons->DownLeftButton();
}

// Text that does not parse gives FMin but is left as typed. Empty text gives FBlankValue when
// blanks are allowed; otherwise FMin is written into the text and read back.
long double TKvSpinEdit::Value() {
  std::string t = Text();
  long double v = 0;
  if (!t.empty()) return TextToFloat(t, v) ? v : FMin;
  if (FAllowBlank) return FBlankValue;
  SetText(FloatToStr(FMin));
  return TextToFloat(Text(), v) ? v : FMin;
}

int32_t TKvSpinEdit::IntValue() {
  // Clamping to the int32 range first keeps the cast defined. Example: 3e9 becomes INT32_MAX.
  long double v = std::clamp<long double>(Value(), INT32_MIN, INT32_MAX);
  return static_cast<int32_t>(Round(v));
}

long double TKvSpinEdit::ClampValue(long double V) const {
  // With Min equal to Max and CheckRange off there is no limit, so the default of both zero is
  // unbounded. min/max keep the clamp valid even if the bounds were crossed.
  if (FMin != FMax || FCheckRange) V = std::clamp(V, std::min(FMin, FMax), std::max(FMin, FMax));
  return V;
}

void TKvSpinEdit::SetValue(long double V) {
  bool parented = Parent() != nullptr;
  int32_t selStart = SelStart(), selLength = SelLength(), len = GetTextLen();
  V = ClampValue(V);
  // -0 compares equal to 0, so this stores +0 and the text never shows a minus sign.
  if (V == 0) V = 0;  // no "-0"
  // The OnChange handler may free the edit.
  TControlWatch self(this);
  SetText(FloatToStrF(V, TFloatFormat::ffFixed, 18, FDecimals));
  // Only when nothing was selected does the caret keep its place, moving one step with the length
  // change. Example: "9" with the caret at 1 becomes "10", and the caret goes to 2.
  if (self && parented && selLength == 0) {
    int32_t n = GetTextLen();
    SetSelStart(selStart + (n > len ? 1 : n < len ? -1 : 0));
  }
}

void TKvSpinEdit::SetMin(long double V) {
  if (V == FMin) return;
  FMin = V;
  // Max rises to meet a larger Min, and the current value is clamped again into the new range.
  if (FMin > FMax) FMax = FMin;
  SetValue(Value());
  Invalidate();
}

void TKvSpinEdit::SetMax(long double V) {
  if (V == FMax) return;
  FMax = V;
  // Min falls to meet a smaller Max, and the current value is clamped again.
  if (FMax < FMin) FMin = FMax;
  SetValue(Value());
  Invalidate();
}

void TKvSpinEdit::SetCheckRange(bool V) {
  if (FCheckRange == V) return;
  FCheckRange = V;
  // Rewriting the value applies the new clamping rule at once.
  SetValue(Value());
}

void TKvSpinEdit::SetDecimals(uint8_t V) {
  if (FDecimals == V) return;
  FDecimals = V;
  // Rewriting reformats the text with the new number of decimals.
  SetValue(Value());
}

void TKvSpinEdit::SetIntegersOnly(bool V) {
  if (FIntegersOnly == V) return;
  FIntegersOnly = V;
  // Only switching on acts: it forces zero decimals and rounds. Switching off leaves FDecimals at
  // 0.
  if (V) {
    FDecimals = 0;
    SetValue(static_cast<long double>(Round(Value())));
  }
}

void TKvSpinEdit::SetButtonWidth(int32_t V) {
  // Negative widths become 0. Horizontal arrows sit side by side, so the strip is twice as wide.
  V = std::max(0, V);
  if (FButtonWidth == V) return;
  FButtonWidth = V;
  FButtons->SetWidth(Orientation() == orVertical ? V : 2 * V);
  ArrangeButtons();
  Invalidate();
}

void TKvSpinEdit::SetOrientation(TOrientation V) {
  FButtons->SetOrientation(V);
  ArrangeButtons();
  Invalidate();
}

void TKvSpinEdit::SetFlatButtons(bool V) {
  TKvCustomEdit::SetFlatButtons(V);
  FButtons->SetFlat(V);
  ArrangeButtons();
  ApplyFlatButtonColors();
}

void TKvSpinEdit::SetFrameStyle(TFrameStyle V) {
  TKvCustomEdit::SetFrameStyle(V);
  ArrangeButtons();
}

void TKvSpinEdit::SetFrameVisible(bool V) {
  TKvCustomEdit::SetFrameVisible(V);
  ArrangeButtons();
}

// Heights below one font line are raised first; the resize comes back through WM_SIZE. The arrows
// sit at the left for right-to-left reading, otherwise 4 px in from the right edge with a frame or
// 3D look and 1 px without.
void TKvSpinEdit::ArrangeButtons() {
  if (!FButtons || ComponentState().Contains(csLoading)) return;
  int32_t least = KvFontLineHeight(*Font());
  if (Height() < least) {
    // The resize comes back here.
    SetHeight(least);
    return;
  }
  int32_t w = FButtons->Width();
  if (UseRightToLeftReading())
    FButtons->SetBounds(0, 0, w, Height() - 3);
  else if (FrameVisible() || Ctl3D())
    FButtons->SetBounds(Width() - w - 4, 0, w, Height() - 3);
  else
    FButtons->SetBounds(Width() - w - 1, 1, w, Height() - 3);
  ApplyEditMargins();
}

void TKvSpinEdit::ApplyEditMargins() {
  // Read-only hides the arrows, so the text takes the full width. This test comes before the
  // loading check so it holds even then.
  if (ReadOnly()) {
    SetMargins(0, 0);
    return;
  }
  if (ComponentState().Contains(csLoading) || !FButtons) return;
  // The margin on the buttons' side.
  if (UseRightToLeftReading())
    SetMargins(FButtons->Width() + 2, 0);
  else
    SetMargins(0, FButtons->Width() + 2);
}

// Same 2 px gap as ApplyEditMargins, on the arrows' side.
TRect TKvSpinEdit::EditAreaRect() const {
  TRect r = ClientRect();
  if (ReadOnly() || !FButtons) return r;
  if (UseRightToLeftReading())
    r.Left += FButtons->Width() + 2;
  else
    r.Right -= FButtons->Width() + 2;
  return r;
}

void TKvSpinEdit::UpButtonClicked(TObject*) { StepUp(FIncrement); }
void TKvSpinEdit::DownButtonClicked(TObject*) { StepDown(FIncrement); }

bool TKvSpinEdit::DoChanging(long double NewValue) {
  // OnChanging vetoes by clearing allow.
  bool allow = true;
  if (OnChanging) OnChanging(this, NewValue, allow);
  return allow;
}

void TKvSpinEdit::DoButtonClick(TSpinButtonType Button) {
  if (OnButtonClick) OnButtonClick(this, Button);
}

void TKvSpinEdit::Step(long double Amount, TSpinButtonType Button) {
  if (ReadOnly()) {
    MessageBeep(0);
    return;
  }
  // OnChanging sees the raw sum, before clamping. Example: value 9, Max 10, step 5: the handler
  // gets 14 and SetValue writes 10.
  long double next = Value() + Amount;
  // The OnChanging and OnChange handlers may free the edit.
  TControlWatch self(this);
  if (!DoChanging(next) || !self) return;
  SetValue(next);
  // OnButtonClick fires only after the new value is written, and only if the edit still exists.
  if (self) DoButtonClick(Button);
}

void TKvSpinEdit::StepUp(long double Amount) { Step(Amount, sbUp); }
// A down step is an up step with the amount negated.
void TKvSpinEdit::StepDown(long double Amount) { Step(-Amount, sbDown); }

bool TKvSpinEdit::AcceptsChar(char32_t Ch) {
  // Without key edit, printable characters and backspace are refused. Other control characters
  // pass, except Enter.
  if (!FAllowKeyEdit && (Ch >= 32 || Ch == 8)) return false;
  if (Ch < 32) return Ch != 13;
  std::string t = Text();
  if (Ch >= '0' && Ch <= '9') return true;
  if (!FIntegersOnly && Ch == static_cast<unsigned char>(DecimalSeparator)) {
    size_t at = t.find(DecimalSeparator);
    // A second separator is refused unless the selection holds the existing one, which typing will
    // replace.
    return at == std::string::npos || SelText().find(DecimalSeparator) != std::string::npos;
  }
  if (Ch == '+' || Ch == '-') {
    bool signed_ = t.find_first_of("+-") != std::string::npos;
    // A sign goes only at the very start of unsigned text, or over a selection of the whole text.
    return (SelStart() == 0 && !signed_) || SelLength() == GetTextLen();
  }
  return false;
}

void TKvSpinEdit::KeyDown(uint16_t& Key, TShiftState Shift) {
  bool ctrl = Shift.Contains(ssCtrl), shift = Shift.Contains(ssShift);
  // Paste and cut reach the text only when keys may edit it.
  bool pasteOrCut = (ctrl && (Key == 'V' || Key == 'X')) || (shift && (Key == VK_INSERT || Key == VK_DELETE));
  // Paste and cut are dropped without a beep; Delete alone beeps below.
  if (pasteOrCut && (!FAllowKeyEdit || ReadOnly())) {
    Key = 0;
    return;
  }
  // Refused before the edit deletes anything.
  if (Key == VK_DELETE && !FAllowKeyEdit) {
    MessageBeep(0);
    Key = 0;
    return;
  }
  // The OnKeyDown handler may free the edit.
  TControlWatch self(this);
  // The base handler, and with it OnKeyDown, runs before any step.
  TKvCustomEdit::KeyDown(Key, Shift);
  if (!self) return;
  switch (Key) {
    case VK_PRIOR: StepUp(FPageSize); break;
    case VK_NEXT: StepDown(FPageSize); break;
    case VK_UP: StepUp(FIncrement); break;
    case VK_DOWN: StepDown(FIncrement); break;
    default: return;
  }
  // Handled keys are zeroed so the base edit does not also move the caret.
  Key = 0;
}

void TKvSpinEdit::KeyPress(std::string& Key) {
  // These characters are dropped under the same rule as the paste and cut keys in KeyDown.
  if ((Key == "\x16" || Key == "\x18") && (!FAllowKeyEdit || ReadOnly())) {
    Key.clear();
    return;
  }
  TKvCustomEdit::KeyPress(Key);
}

bool TKvSpinEdit::DoMouseWheel(TShiftState Shift, int32_t WheelDelta, TPoint MousePos) {
  // The wheel handlers may free the edit.
  TControlWatch self(this);
  TKvCustomEdit::DoMouseWheel(Shift, WheelDelta, MousePos);
  if (!self) return true;
  // Ctrl turns a wheel notch into a page step. The event is reported as handled in every case.
  long double amount = Shift.Contains(ssCtrl) ? FPageSize : FIncrement;
  if (WheelDelta > 0)
    StepUp(amount);
  else if (WheelDelta < 0)
    StepDown(amount);
  return true;
}

void TKvSpinEdit::ApplyFlatButtonColors() {
  if (!FlatButtons()) return;
  // Hovered or focused, the flat arrows take FlatButtonColor; otherwise the edit's own color.
  bool active = MouseInControl() || HasFocusFlag();
  FButtons->SetColor(active ? FlatButtonColor() : Color());
}

void TKvSpinEdit::UpdateFrameState(bool MouseFlag, bool State) {
  TKvCustomEdit::UpdateFrameState(MouseFlag, State);
  ApplyFlatButtonColors();
}

void TKvSpinEdit::BecameReadOnly() {
  // Hiding the arrows before ArrangeButtons lets ApplyEditMargins drop the margins to zero.
  FButtons->SetVisible(false);
  ArrangeButtons();
}

void TKvSpinEdit::BecameEditable() {
  FButtons->SetVisible(true);
  ArrangeButtons();
}

void TKvSpinEdit::Loaded() {
  TKvCustomEdit::Loaded();
  ArrangeButtons();
}

void TKvSpinEdit::Dispatch(TMessage& M) {
  switch (M.Msg) {
    case WM_PASTE:
    case WM_CUT:
      // Paste and cut messages are swallowed here as well, so menu or programmatic edits obey the
      // same rule as keys.
      if (!FAllowKeyEdit || ReadOnly()) return;
      break;
    case WM_SETFOCUS:
      TKvCustomEdit::Dispatch(M);
      ApplyEditMargins();
      // Not while a button is held: the click that gave the focus (on the text or an arrow) goes on.
      if (AutoSelect() && (GetKeyState(VK_LBUTTON) & 0x8000) == 0) SelectAll();
      return;
    case WM_KILLFOCUS:
      TKvCustomEdit::Dispatch(M);
      ApplyEditMargins();
      // A typed value is limited and written again as the field is left.
      if (!(FAllowBlank && Text().empty())) SetValue(Value());
      return;
    case WM_SIZE:
    case CM_BIDIMODECHANGED:
      TKvCustomEdit::Dispatch(M);
      ArrangeButtons();
      return;
    case CM_COLORCHANGED:
      TKvCustomEdit::Dispatch(M);
      FButtons->SetColor(Color());
      ApplyFlatButtonColors();
      return;
    case CM_ENABLEDCHANGED:
      TKvCustomEdit::Dispatch(M);
      ApplyEditMargins();
      FButtons->SetEnabled(Enabled());
      if (FlatButtons()) FButtons->SetColor(Color());
      return;
    case CM_FONTCHANGED:
      TKvCustomEdit::Dispatch(M);
      // Margins need a window handle; before one exists they are set later, on focus or resize.
      if (HandleAllocated()) ApplyEditMargins();
      FButtons->SetEnabled(Enabled());
      return;
    default: break;
  }
  TKvCustomEdit::Dispatch(M);
}

void RegisterKvSpinEditProperties() {
  // The static flag makes every call after the first return at once.
  static bool done = false;
  if (done) return;
  done = true;
  using T = TKvSpinEdit;
  // Value, Min and Max are stored as integers, so fractions are rounded. Example: Min 2.4 is
  // stored as 2. IntValue is non-const because Value can rewrite the text, hence the const_cast.
  RegisterIntegerProperty<T>("Value", [](T* c, int64_t v) { c->SetValue(static_cast<long double>(v)); },
                             [](const T* c) { return int64_t(const_cast<T*>(c)->IntValue()); });
  RegisterIntegerProperty<T>("Min", [](T* c, int64_t v) { c->SetMin(static_cast<long double>(v)); },
                             [](const T* c) { return int64_t(Round(c->Min())); });
  RegisterIntegerProperty<T>("Max", [](T* c, int64_t v) { c->SetMax(static_cast<long double>(v)); },
                             [](const T* c) { return int64_t(Round(c->Max())); });
  RegisterIntegerProperty<T>("ButtonWidth", [](T* c, int64_t v) { c->SetButtonWidth(int32_t(v)); },
                             [](const T* c) { return int64_t(c->ButtonWidth()); });
  KvRegisterOrdProperty<T>("AllowBlank", TTypeKind::tkEnumeration, [](T* c, int64_t v) { c->SetAllowBlank(v != 0); },
                           [](const T* c) { return int64_t(c->AllowBlank()); });
  KvRegisterOrdProperty<T>("AllowKeyEdit", TTypeKind::tkEnumeration,
                           [](T* c, int64_t v) { c->SetAllowKeyEdit(v != 0); },
                           [](const T* c) { return int64_t(c->AllowKeyEdit()); });
  // Older forms stored this; it is read and dropped.
  TPropInfo p;
  p.Name = "FlatButtonParentColor";
  p.Kind = TTypeKind::tkLString;
  p.AppliesTo = [](const TComponent* c) { return dynamic_cast<const T*>(c) != nullptr; };
  // The setter ignores the text it is given, so forms that still hold this property load without
  // error.
  p.SetStr = [](TComponent*, const std::string&) {};
  RegisterPropInfo(std::move(p));
}
