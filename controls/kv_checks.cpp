/*
 * Implements check boxes and radio buttons on a shared glyph-button base. Paint keeps a cached
 * background in FBackground and rebuilds it only when FRefreshBackground is set or the size
 * changes. It then composes the whole control off-screen: the background first, then DrawGlyph
 * (the subclass's RenderGlyph followed by masking and edge smoothing), then the caption and a
 * focus frame, and finally blits the result in one draw. FMouseOperating tells mouse-driven
 * changes apart from keyboard and focus-driven ones, and FSuppressClicks keeps state writes that
 * come from an action from firing Click. A radio button clears every sibling radio button on the
 * same parent when it is checked.
 */
#include "controls/kv_checks.h"

#include <algorithm>

#include "controls/kv_action_links.h"
#include "controls/kv_text.h"
#include "platform/base/strings.h"
#include "platform/ui/frame_controls.h"
#include "platform/ui/menus.h"
#include "platform/ui/published.h"

namespace {

// The colour key the drawn radio glyph leaves around its circle.
constexpr TColor kRadioKey = 32896;

// Clamps both sides to at least 1, so a zero or negative size still gives a usable 24-bit bitmap;
// for example NewBitmap(0, 13) yields 1x13.
std::unique_ptr<TBitmap> NewBitmap(int32_t W, int32_t H) {
  auto b = std::make_unique<TBitmap>(std::max(W, 1), std::max(H, 1), TPixelFormat::pf24bit);
  return b;
}

// Calls Fn for each control on Self's parent whose dynamic type is T, skipping Self. A control
// without a parent has no siblings, so nothing is called.
template <class T>
void ForEachSibling(TControl* Self, const std::function<void(T*)>& Fn) {
  if (!Self->Parent()) return;
  TWinControl* p = Self->Parent();
  // ControlCount is read again on every pass instead of being cached before the loop.
  for (int32_t i = 0; i < p->ControlCount(); ++i)
    if (auto* s = dynamic_cast<T*>(p->Controls(i)); s && s != Self) Fn(s);
}

}  // namespace

// ---- Glyph button base ------------------------------------------------------------------------------

TKvCustomGlyphButton::TKvCustomGlyphButton(TComponent* AOwner) : TKvCustomButton(AOwner) {
  // Each constructor calls this, but the static flag inside RegisterKvChecksProperties makes the
  // registration happen only once.
  RegisterKvChecksProperties();
  // With top alignment, GlyphRect places the glyph 2 pixels below the top edge.
  FAlignmentVertical = TAlignmentVertical::avTop;
  // A 1x1 placeholder; the first Paint resizes it to the client size and fills it.
  FBackground = NewBitmap(1, 1);
}

TKvCustomGlyphButton::~TKvCustomGlyphButton() = default;

// Each generated setter ignores an unchanged value and otherwise stores it and invalidates.
// TKvRadioButton overrides the ReadOnly setter.
#define KV_GLYPH_SETTER(Name, Type, Field) \
  void TKvCustomGlyphButton::Set##Name(Type v) { \
    if (Field == v) return;                  \
    Field = v;                               \
    Invalidate();                            \
  }

KV_GLYPH_SETTER(Alignment, TLeftRight, FAlignment)
KV_GLYPH_SETTER(FillColor, TColor, FFillColor)
KV_GLYPH_SETTER(FocusColor, TColor, FFocusColor)
KV_GLYPH_SETTER(FrameColor, TColor, FFrameColor)
KV_GLYPH_SETTER(DisabledColor, TColor, FDisabledColor)
KV_GLYPH_SETTER(ReadOnly, bool, FReadOnly)
KV_GLYPH_SETTER(ReadOnlyColor, TColor, FReadOnlyColor)
KV_GLYPH_SETTER(TransparentColor, TColor, FTransparentColor)
KV_GLYPH_SETTER(WinMaskColor, TColor, FWinMaskColor)
KV_GLYPH_SETTER(HotTrackStyle, TKvButtonHotTrackStyle, FHotTrackStyle)

#undef KV_GLYPH_SETTER

void TKvCustomGlyphButton::SetTransparent(bool v) {
  // Marks the cached background stale so that the next Paint rebuilds it for the new mode, copying
  // from the screen or filling with Color.
  if (FTransparent == v) return;
  FRefreshBackground = true;
  TKvCustomButton::SetTransparent(v);
}

void TKvCustomGlyphButton::SetCustomGlyphs(const TBitmap* v) {
  // Allocates the strip on first use so that Assign has a target.
  if (!FCustomGlyphs) FCustomGlyphs = std::make_unique<TBitmap>();
  if (v) FCustomGlyphs->Assign(*v);
  else FCustomGlyphs = std::make_unique<TBitmap>();
  // UseCustomGlyphs is changed only when it differs from whether the strip now has content.
  // Loading a strip turns it on and clearing the strip turns it off; SetUseCustomGlyphs then
  // remeasures.
  FRefreshBackground = true;
  bool has = !FCustomGlyphs->Empty();
  if (has != FUseCustomGlyphs) SetUseCustomGlyphs(has);
  Invalidate();
}

void TKvCustomGlyphButton::SetUseCustomGlyphs(bool v) {
  if (FUseCustomGlyphs == v) return;
  FUseCustomGlyphs = v;
  MeasureGlyph();
  Invalidate();
}

// A custom strip holds FGlyphStates cells side by side: 6 for a radio button and 9 for a check
// box. A 78x13 radio strip gives 13x13 cells, and integer division drops any leftover columns.
// Without custom glyphs the drawn look uses a fixed 13x13 size.
void TKvCustomGlyphButton::MeasureGlyph() {
  if (FUseCustomGlyphs && FCustomGlyphs && !FCustomGlyphs->Empty()) {
    FGlyphWidth = FCustomGlyphs->Width() / FGlyphStates;
    FGlyphHeight = FCustomGlyphs->Height();
  } else {
    FGlyphWidth = 13;
    FGlyphHeight = 13;
  }
}

TAlignment TKvCustomGlyphButton::ControlsAlignment() const {
  if (!UseRightToLeftReading()) return taRightJustify;
  return FAlignment == taRightJustify ? taLeftJustify : taRightJustify;
}

// The glyph starts 2 pixels from the top, is centred, or ends 2 pixels from the bottom. For Height
// 21 and a 13-pixel glyph: top gives y 2, centre gives (21-13)/2 = 4, bottom gives 21-13-2 = 6.
TRect TKvCustomGlyphButton::GlyphRect() const {
  int32_t x = GlyphOnRight() ? Width() - FGlyphWidth : 0;
  int32_t y = 2;
  if (FAlignmentVertical == TAlignmentVertical::avCenter) y = (Height() - FGlyphHeight) / 2;
  else if (FAlignmentVertical == TAlignmentVertical::avBottom) y = Height() - FGlyphHeight - 2;
  return Rect(x, y, x + FGlyphWidth, y + FGlyphHeight);
}

// With the actual colour type, the hot-track colour itself is the dark tone and its mix with white
// (weight 190) is the light one. Otherwise the light tone is the colour's complement (180) and the
// dark tone is that light tone darkened by 30.
void TKvCustomGlyphButton::HotColors(TColor& Dark, TColor& Light) const {
  if (FHotTrackColorType == TKvHotTrackColorType::htctActual) {
    Dark = FHotTrackColor;
    Light = KvMixColors(clWhite, FHotTrackColor, 190);
  } else {
    Light = KvComplementColor(FHotTrackColor, 180);
    Dark = KvDarken(Light, 30);
  }
}

// Starts from the button shadow and highlight colours. The whole bitmap is filled with
// FTransparentColor, so pixels the drawing leaves untouched carry the key that DrawGlyph later
// removes.
uint8_t TKvCustomGlyphButton::PrepareDrawnGlyph(TBitmap* Bitmap, TColor& Dark, TColor& Light) const {
  Dark = clBtnShadow;
  Light = clBtnHighlight;
  uint8_t state = DrawState();
  // Without the flat look the glyph keeps its plain frame and never lights up.
  if (FHotTrack) HotColors(Dark, Light);
  else if (state == kvdsHot) state = kvdsNormal;
  Bitmap->Canvas()->Brush()->SetColor(FTransparentColor);
  Bitmap->Canvas()->FillRect(Rect(0, 0, Bitmap->Width(), Bitmap->Height()));
  return state;
}

// The checks run in priority order: disabled beats pressed, and pressed beats hot.
uint8_t TKvCustomGlyphButton::DrawState() const {
  if (!Enabled()) return kvdsDisabled;
  if (FPressShown) return kvdsPressed;
  if (FMouseOver) return kvdsHot;
  return kvdsNormal;
}

// Cell Index covers strip columns Index*Width up to (Index+1)*Width; for example cell 3 of
// 13-pixel cells spans x 39 to 52.
void TKvCustomGlyphButton::ExtractCustomGlyph(int32_t Index, TBitmap* Target, int32_t Height, int32_t Width,
                                             TBitmap* Strip) {
  Target->SetPixelFormat(TPixelFormat::pf24bit);
  Target->SetWidth(Width);
  Target->SetHeight(Height);
  Target->Canvas()->CopyRect(Rect(0, 0, Width, Height), Strip->Canvas(),
                             Rect(Index * Width, 0, (Index + 1) * Width, Height));
}

// C is Paint's off-screen canvas with the background already drawn. In transparent mode the glyph
// is keyed over what lies under the glyph rectangle; otherwise BrushCopy puts the control colour
// where the key colour was.
void TKvCustomGlyphButton::DrawGlyph(TCanvas* C) {
  TRect gr = GlyphRect();
  int32_t w = FGlyphWidth, h = FGlyphHeight;
  auto g = NewBitmap(w, h);
  RenderGlyph(g.get());
  auto b = NewBitmap(w, h);
  if (FTransparent) {
    b->Canvas()->CopyRect(Rect(0, 0, w, h), C, gr);
    KvBlitTransparent(b->Canvas(), g.get(), Rect(0, 0, w, h), Rect(0, 0, w, h), FTransparentColor);
  } else {
    b->Canvas()->Brush()->SetColor(Color());
    b->Canvas()->BrushCopy(Rect(0, 0, w, h), g.get(), Rect(0, 0, w, h), FTransparentColor);
  }
  auto out = NewBitmap(w, h);
  // Custom glyphs get a second pass that turns FWinMaskColor pixels into clWindow; drawn glyphs
  // are copied unchanged.
  if (FUseCustomGlyphs) {
    out->Canvas()->Brush()->SetColor(clWindow);
    out->Canvas()->BrushCopy(Rect(0, 0, w, h), b.get(), Rect(0, 0, w, h), FWinMaskColor);
  } else {
    out->Canvas()->CopyRect(Rect(0, 0, w, h), b->Canvas(), Rect(0, 0, w, h));
  }
  if (FTransparent) SmoothGlyphEdges(out.get());
  C->Draw(gr.Left, gr.Top, out.get());
}

void TKvCustomGlyphButton::Paint() {
  TCanvas* screen = Canvas();
  int32_t w = Width(), h = Height();
  // An empty control draws nothing and no bitmaps are resized.
  if (w <= 0 || h <= 0) return;
  // In transparent mode the cache takes whatever the screen canvas shows under the control at this
  // moment. Later paints reuse it until erase, resize, an enabled or parent-colour change, a
  // transparency toggle or a new strip sets the flag again.
  if (FRefreshBackground || FBackground->Width() != w || FBackground->Height() != h) {
    FBackground->SetWidth(w);
    FBackground->SetHeight(h);
    if (FTransparent) {
      FBackground->Canvas()->CopyRect(Rect(0, 0, w, h), screen, Rect(0, 0, w, h));
    } else {
      FBackground->Canvas()->Brush()->SetColor(Color());
      FBackground->Canvas()->FillRect(Rect(0, 0, w, h));
    }
    FRefreshBackground = false;
  }
  // Everything is composed here and reaches the screen in the single draw at the end, so partial
  // frames are never shown.
  auto bmp = NewBitmap(w, h);
  TCanvas* c = bmp->Canvas();
  c->Font()->Assign(*Font());
  c->Brush()->SetColor(Color());
  c->Draw(0, 0, FBackground.get());
  DrawGlyph(c);
  // The caption rectangle is inset by 1 and loses the glyph width plus a 4-pixel gap on the
  // glyph's side. With width 100 and a 13-pixel glyph on the left, the rectangle runs from 18 to
  // 99.
  TRect tr = ClientRect();
  InflateRect(tr, -1, -1);
  if (GlyphOnRight()) tr.Right -= FGlyphWidth + 4;
  else tr.Left += FGlyphWidth + 4;
  const bool rtl = UseRightToLeftReading();
  DrawCaptionText(c, tr, DT_WORDBREAK | DT_EXPANDTABS | (rtl ? DT_RIGHT : 0));
  if (Focused() && !Caption().empty()) {
    // Undoes the 1-pixel inset so that the frame reaches the outer edge.
    InflateRect(tr, 1, 1);
    c->Font()->Assign(*Font());
    // The frame hugs the caption from the side it is read from.
    const int32_t w = std::min(tr.Width(), c->TextWidth(Trim(Caption())) + 3);
    if (rtl) tr.Left = tr.Right - w;
    else tr.Right = tr.Left + w;
    KvPaintDottedFocusFrame(c, tr);
  }
  screen->Draw(0, 0, bmp.get());
}

void TKvCustomGlyphButton::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  // Set before the base handler runs, so anything it triggers, such as a focus change, sees the
  // press as mouse-driven.
  FMouseOperating = true;
  TKvCustomButton::MouseDown(Button, Shift, X, Y);
}

void TKvCustomGlyphButton::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  // The click handler may free the button.
  TControlWatch self(this);
  TKvCustomButton::MouseUp(Button, Shift, X, Y);
  // The flag is cleared only if the button still exists after the click.
  if (self) FMouseOperating = false;
}

void TKvCustomGlyphButton::WMCancelMode(TMessage& Message) {
  TKvCustomButton::WMCancelMode(Message);
  FMouseOperating = false;
}

void TKvCustomGlyphButton::KeyPress(std::string& Key) {
  // Enter is cleared so the base never sees it. Focus moves forward to the next control, and with
  // no parent form Enter is still swallowed.
  if (FTabOnEnter && Key == "\r") {
    Key.clear();
    if (TCustomForm* f = GetParentForm(this)) f->SelectNext(this, true, true);
    return;
  }
  TKvCustomButton::KeyPress(Key);
}

void TKvCustomGlyphButton::WMEraseBkgnd(TMessage& Message) {
  TKvCustomButton::WMEraseBkgnd(Message);
  // The cached background is marked stale so the next Paint recaptures or refills it.
  FRefreshBackground = true;
}

void TKvCustomGlyphButton::WMSize(TMessage& Message) {
  TKvCustomButton::WMSize(Message);
  // A new size also makes the cache stale; Paint would catch the size mismatch anyway, but not a
  // same-size re-layout.
  FRefreshBackground = true;
}

void TKvCustomGlyphButton::CMEnabledChanged(TMessage& Message) {
  TKvCustomButton::CMEnabledChanged(Message);
  FRefreshBackground = true;
  // Repaints at once, because the glyph's disabled look and the background both change.
  Repaint();
}

void TKvCustomGlyphButton::CMParentColorChanged(TMessage& Message) {
  TKvCustomButton::CMParentColorChanged(Message);
  FRefreshBackground = true;
  Repaint();
}

// ---- Radio button -----------------------------------------------------------------------------------

TKvRadioButton::TKvRadioButton(TComponent* AOwner) : TKvCustomGlyphButton(AOwner) {
  // Six cells: unchecked and checked pairs for the normal, pressed and disabled looks (see
  // RenderGlyph).
  FGlyphStates = 6;
  // SetChecked ties TabStop to the checked state, so within a group only the checked button is a
  // tab stop.
  SetTabStop(false);
}

void TKvRadioButton::SetChecked(bool v) {
  if (FChecked == v) return;
  FChecked = v;
  SetTabStop(v);
  RepaintNow();
  if (!v) return;
  // Unchecking fires no click and stops here. Checking clears each sibling; the recursion ends
  // because SetChecked(false) returns before any sibling walk. Click then fires unless the action
  // link is writing the state.
  ForEachSibling<TKvRadioButton>(this, [](TKvRadioButton* s) { s->SetChecked(false); });
  if (!FSuppressClicks) Click();
}

void TKvRadioButton::SetReadOnly(bool v) {
  if (FReadOnly == v) return;
  FReadOnly = v;
  RepaintNow();
  // ReadOnly spreads to the whole group. The recursion stops because siblings that already hold v
  // return at the equality check.
  ForEachSibling<TKvRadioButton>(this, [v](TKvRadioButton* s) { s->SetReadOnly(v); });
}

void TKvRadioButton::ToggleState() {
  // Toggling only ever checks. A checked or read-only radio button is left as it is.
  if (!FChecked && !FReadOnly) SetChecked(true);
}

void TKvRadioButton::WMSetFocus(TMessage& Message) {
  TKvCustomGlyphButton::WMSetFocus(Message);
  // Tabbing or an arrow key into a group selects; a click checks on release instead.
  if (!FMouseOperating && !FReadOnly) SetChecked(true);
}

void TKvRadioButton::CMDialogKey(TMessage& Message) {
  // Down with no Shift, Ctrl or Alt on a focusable button is consumed (Result 1) and fires Click
  // instead of dialog navigation. Every other key goes to the base.
  if (Message.WParam == VK_DOWN && !KeyDataToShiftState(Message.LParam).Contains(ssShift) &&
      !KeyDataToShiftState(Message.LParam).Contains(ssCtrl) && !KeyDataToShiftState(Message.LParam).Contains(ssAlt) &&
      CanFocus()) {
    if (!FSuppressClicks) Click();
    Message.Result = 1;
    return;
  }
  TKvCustomGlyphButton::CMDialogKey(Message);
}

void TKvRadioButton::Dispatch(TMessage& M) {
  // A matching accelerator only focuses the button. With no mouse press under way, WMSetFocus then
  // checks it unless it is read-only.
  if (M.Msg == CM_DIALOGCHAR && IsAccel(static_cast<uint32_t>(M.WParam), Caption()) && CanFocus()) {
    SetFocus();
    M.Result = 1;
    return;
  }
  TKvCustomGlyphButton::Dispatch(M);
}

void TKvRadioButton::RenderGlyph(TBitmap* Bitmap) {
  if (FUseCustomGlyphs && FCustomGlyphs && !FCustomGlyphs->Empty()) {
    // Disabled outranks pressed. The cell is 0, 2 or 4 plus 1 when checked, so a pressed, checked
    // button uses cell 3.
    int32_t index = !Enabled() ? 4 : FPressShown ? 2 : 0;
    ExtractCustomGlyph(index + (FChecked ? 1 : 0), Bitmap, FGlyphHeight, FGlyphWidth, FCustomGlyphs.get());
    return;
  }
  TColor dark, light;
  uint8_t state = PrepareDrawnGlyph(Bitmap, dark, light);
  // Without HotTrack the system frame control draws at the glyph size. With HotTrack,
  // KvPaintRadioGlyph draws at a fixed 13x13.
  if (!FHotTrack) {
    uint32_t st = DFCS_BUTTONRADIO | DFCS_TRANSPARENT | (FChecked ? DFCS_CHECKED : 0);
    if (state == kvdsPressed) st |= DFCS_PUSHED;
    if (state == kvdsDisabled) st |= DFCS_INACTIVE;
    DrawFrameControl(Bitmap->Canvas(), Rect(0, 0, FGlyphWidth, FGlyphHeight), DFC_BUTTON, st);
    return;
  }
  KvPaintRadioGlyph(Bitmap->Canvas(), Rect(0, 0, 13, 13), FChecked, state, Focused(), FHotTrackStyle, FFrameColor,
                    FHighlightColor, FFillColor, FFocusColor, FDisabledColor, light, dark,
                    Color(), FTransparent, kRadioKey, FReadOnly, FReadOnlyColorOnFocus, FReadOnlyColor);
}

void TKvRadioButton::SmoothGlyphEdges(TBitmap* Bitmap) {
  // All points lie within 0..12, so they address a 13x13 glyph. Heavy points take the frame colour
  // at weight 128 and light points at weight 40. This runs only in transparent mode (see
  // DrawGlyph).
  static const TPoint heavy[] = {{4, 0}, {8, 0}, {2, 1}, {10, 1}, {1, 2}, {11, 2}, {0, 4}, {12, 4},
                                 {0, 8}, {12, 8}, {1, 10}, {11, 10}, {2, 11}, {10, 11}, {4, 12}, {8, 12}};
  static const TPoint light[] = {{3, 0}, {9, 0}, {0, 3}, {12, 3}, {0, 9}, {12, 9}, {3, 12}, {9, 12}};
  TCanvas* c = Bitmap->Canvas();
  for (const TPoint& p : heavy) c->SetPixels(p.X, p.Y, KvMixColors(FFrameColor, c->Pixels(p.X, p.Y), 128));
  for (const TPoint& p : light) c->SetPixels(p.X, p.Y, KvMixColors(FFrameColor, c->Pixels(p.X, p.Y), 40));
}

// ---- Check box --------------------------------------------------------------------------------------

TKvCustomCheckBox::TKvCustomCheckBox(TComponent* AOwner) : TKvCustomGlyphButton(AOwner) { FGlyphStates = 9; }

// False always gives unchecked, including from the grayed state.
void TKvCustomCheckBox::SetChecked(bool v) { SetState(v ? TCheckBoxState::cbChecked : TCheckBoxState::cbUnchecked); }

void TKvCustomCheckBox::SetState(TCheckBoxState v) {
  if (FState == v) return;
  FState = v;
  RepaintNow();
  // Every real state change fires Click unless the action link is writing the state.
  if (!FSuppressClicks) Click();
}

void TKvCustomCheckBox::ToggleState() {
  // A read-only box ignores mouse toggles; the keyboard paths check ReadOnly themselves. The cycle
  // is unchecked to grayed (when AllowGrayed) to checked to unchecked; without AllowGrayed it
  // simply alternates.
  if (FMouseOperating && FReadOnly) return;
  switch (FState) {
    case TCheckBoxState::cbUnchecked:
      SetState(FAllowGrayed ? TCheckBoxState::cbGrayed : TCheckBoxState::cbChecked);
      break;
    case TCheckBoxState::cbChecked: SetState(TCheckBoxState::cbUnchecked); break;
    case TCheckBoxState::cbGrayed: SetState(TCheckBoxState::cbChecked); break;
  }
}

void TKvCustomCheckBox::KeyDown(uint16_t& Key, TShiftState Shift) {
  // Space shows the pressed look and arms a toggle. Escape clears both, so releasing Space after
  // Escape does not toggle.
  if (!FReadOnly && (Key == VK_SPACE || Key == VK_ESCAPE)) {
    FKeyToggle = Key == VK_SPACE;
    FPressShown = Key == VK_SPACE;
    RepaintNow();
  }
  TKvCustomGlyphButton::KeyDown(Key, Shift);
}

void TKvCustomCheckBox::KeyUp(uint16_t& Key, TShiftState Shift) {
  if (!FReadOnly && Key == VK_SPACE) {
    FPressShown = false;
    if (FKeyToggle) {
      FKeyToggle = false;
      // The click handler may free the box.
      TControlWatch self(this);
      ToggleState();
      // Stops if the click handler destroyed the box, before any member is touched.
      if (!self) return;
    }
    RepaintNow();
  }
  TKvCustomGlyphButton::KeyUp(Key, Shift);
}

void TKvCustomCheckBox::DoExit() {
  // Losing focus drops the pressed look so the box does not stay drawn pressed.
  FPressShown = false;
  TKvCustomGlyphButton::DoExit();
}

void TKvCustomCheckBox::Dispatch(TMessage& M) {
  if (M.Msg == CM_DIALOGCHAR && IsAccel(static_cast<uint32_t>(M.WParam), Caption()) && CanFocus()) {
    // The OnEnter and OnClick handlers may free the box.
    TControlWatch self(this);
    SetFocus();
    // The box toggles only if focus actually landed on it, since an OnEnter handler may move focus
    // elsewhere.
    if (self && Focused()) {
      ToggleState();
      if (self) RepaintNow();
    }
    M.Result = 1;
    return;
  }
  TKvCustomGlyphButton::Dispatch(M);
}

void TKvCustomCheckBox::RenderGlyph(TBitmap* Bitmap) {
  // Relies on the enum order unchecked, checked, grayed. The cell is the state row plus 3 when
  // pressed or 6 when disabled, so a pressed grayed box uses cell 5.
  int32_t row = static_cast<int32_t>(FState);
  if (FUseCustomGlyphs && FCustomGlyphs && !FCustomGlyphs->Empty()) {
    int32_t index = row + (!Enabled() ? 6 : FPressShown ? 3 : 0);
    ExtractCustomGlyph(index, Bitmap, FGlyphHeight, FGlyphWidth, FCustomGlyphs.get());
    return;
  }
  TColor dark, light;
  uint8_t state = PrepareDrawnGlyph(Bitmap, dark, light);
  if (!FHotTrack) {
    // Grayed maps to three-state plus checked, checked maps to checked only, and unchecked maps to
    // no flag.
    uint32_t st = FState == cbGrayed ? DFCS_BUTTON3STATE | DFCS_CHECKED : FState == cbChecked ? DFCS_CHECKED : 0;
    if (state == kvdsPressed) st |= DFCS_PUSHED;
    if (state == kvdsDisabled) st |= DFCS_INACTIVE;
    DrawFrameControl(Bitmap->Canvas(), Rect(0, 0, FGlyphWidth, FGlyphHeight), DFC_BUTTON, DFCS_BUTTONCHECK | st);
    return;
  }
  KvPaintCheckGlyph(Bitmap->Canvas(), Rect(0, 0, 13, 13), FState, state, Focused(), FHotTrackStyle, FFrameColor,
                    FHighlightColor, FFillColor, FFocusColor, FDisabledColor, light, dark,
                    FReadOnly, FReadOnlyColorOnFocus, FReadOnlyColor);
}

// ---- Published properties ---------------------------------------------------------------------------

void RegisterKvChecksProperties() {
  // The static flag makes the registration run once per process.
  static bool done = false;
  if (done) return;
  done = true;
  KvRegisterFrameLinkProperty<TKvCustomGlyphButton>();
  // These names are registered with the enumeration kind on the base class.
  for (const char* n : {"Checked", "Alignment", "UseCustomGlyphs", "ReadOnly", "ReadOnlyColorOnFocus", "TabOnEnter",
                        "HotTrack", "HotTrackStyle", "TextStyle"})
    RegisterOtherProperty<TKvCustomGlyphButton>(n, TTypeKind::tkEnumeration);
  KvRegisterTransparentProperty<TKvCustomGlyphButton>();
  // Older forms called HotTrack "Flat".
  KvRegisterObsoleteProperty<TKvCustomGlyphButton>(
      "Flat", [](TKvCustomGlyphButton* c, const std::string& v) { c->SetHotTrack(KvTextIsTrue(v)); });
  // State and AllowGrayed exist only on check boxes, so they are registered on TKvCustomCheckBox.
  RegisterOtherProperty<TKvCustomGlyphButton>("CustomGlyphs", TTypeKind::tkClass);
  RegisterOtherProperty<TKvCustomCheckBox>("State", TTypeKind::tkEnumeration);
  RegisterOtherProperty<TKvCustomCheckBox>("AllowGrayed", TTypeKind::tkEnumeration);
}

// ---- Frame controller -------------------------------------------------------------------------------

void TKvCustomGlyphButton::Notification(TComponent* AComponent, TOperation Operation) {
  TKvCustomButton::Notification(AComponent, Operation);
  // Lets the frame link drop a controller component that is being removed.
  if (Operation == TOperation::opRemove) FFrameLink.Removed(AComponent);
}

void TKvCustomGlyphButton::ApplyFrameController() {
  using P = TKvFrameControllerProperty;
  TKvFrameController* c = FFrameLink.Controller();
  // Does nothing without a controller or while its frame is hidden. Otherwise HotTrack is forced
  // on and only the properties the link takes are copied.
  if (!c || !c->FrameVisible()) return;
  FHotTrack = true;
  if (FFrameLink.Takes(P::fcpColor)) FFillColor = c->Color();
  if (FFrameLink.Takes(P::fcpFrameColor)) FFrameColor = c->FrameColor();
  if (FFrameLink.Takes(P::fcpFocusColor)) FFocusColor = c->FocusColor();
  if (FFrameLink.Takes(P::fcpDisabledColor)) FDisabledColor = c->DisabledColor();
  if (FFrameLink.Takes(P::fcpReadOnlyColor)) FReadOnlyColor = c->ReadOnlyColor();
  if (FFrameLink.Takes(P::fcpReadOnlyColorOnFocus)) FReadOnlyColorOnFocus = c->ReadOnlyColorOnFocus();
  if (FFrameLink.Takes(P::fcpFrameHotTrack))
    FHotTrackStyle = c->FrameHotTrack() ? TKvButtonHotTrackStyle::htsFrame : TKvButtonHotTrackStyle::htsInterior;
  // The hot colour is copied only for the frame hot-track style.
  if (FFrameLink.Takes(P::fcpFrameHotColor) && FHotTrackStyle == TKvButtonHotTrackStyle::htsFrame)
    FHotTrackColor = c->FrameHotColor();
  // Fields are written directly, so a single invalidate replaces one per setter.
  Invalidate();
}

std::unique_ptr<TControlActionLink> TKvCustomGlyphButton::CreateActionLink() {
  return std::make_unique<TKvCheckedActionLink>(this);
}

void TKvCustomGlyphButton::ActionChange(TObject* Sender, bool CheckDefaults) {
  TKvCustomButton::ActionChange(Sender, CheckDefaults);
  auto* a = dynamic_cast<TCustomAction*>(Sender);
  if (!a) return;
  // During a defaults pass, a control that is already checked keeps its state.
  if (CheckDefaults && Checked()) return;
  // A change that comes from the action must not run the action again.
  bool was = FSuppressClicks;
  FSuppressClicks = true;
  // The destructor puts back the earlier flag even if SetChecked throws, which keeps any outer
  // suppression intact.
  struct TRestore {
    bool& Flag;
    bool Was;
    ~TRestore() { Flag = Was; }
  } restore{FSuppressClicks, was};
  SetChecked(a->Checked());
}
