/*
 * Implements a single-line edit that paints its own non-client frame, recolours itself by state
 * and can host a drop button in the frame. Property setters store a field and then redraw the
 * frame, repaint the non-client area or recreate the window. Focus, hover and enabled changes
 * arrive through Dispatch and the CM handlers, and all of them funnel into UpdateFrameState and
 * UpdateColors. FApplyingColors lets Dispatch tell the control's own colour writes from outside
 * ones, so FNormalColor keeps the idle colour. Drop-button messages go through
 * HandleDropButtonMessage only while the button is shown, and OpenDropDown leaves the mouse
 * capture held until EndDropButtonPress releases it.
 */
#include "controls/kv_edit.h"

#include <algorithm>

#include "controls/kv_painters.h"
#include "platform/base/strings.h"
#include "platform/ui/published.h"
#include "platform/ui/themes.h"

// RegisterKvEditProperties guards itself with a static flag, so calling it from each constructor
// registers the properties only once per process.
TKvCustomEdit::TKvCustomEdit(TComponent* AOwner) : TCustomEdit(AOwner) {
  RegisterKvEditProperties();
  TControlStyle s = ControlStyle();
  s.Exclude(csSetCaption);
  s.Include(csCaptureMouse);
  SetControlStyle(s);
}

// Does the same release as SetFrameController does for an old controller, so the controller keeps
// no registration or free notification for this edit.
TKvCustomEdit::~TKvCustomEdit() {
  if (FFrameController) {
    FFrameController->UnregisterControl(this);
    FFrameController->RemoveFreeNotification(this);
  }
}

// Adds WS_CLIPCHILDREN to whatever style the base asks for.
void TKvCustomEdit::CreateParams(TCreateParams& P) {
  TCustomEdit::CreateParams(P);
  P.Style |= WS_CLIPCHILDREN;
}

// True only when the preference is fpXPThemes and themes are on. WM_NCPAINT, WM_SIZE and
// CM_COLORCHANGED then skip painting the own frame.
bool TKvCustomEdit::ThemedFraming() const { return FFramingPreference == fpXPThemes && ThemesEnabled(); }

// ---- Property writes ------------------------------------------------------------------------------------

void TKvCustomEdit::SetAlignment(TLeftRight Value) {
  // Writing the current value returns early. A change reapplies the text side and then recreates
  // the window.
  if (FAlignment == Value) return;
  FAlignment = Value;
  ApplyTextAlignment();
  RecreateWnd();
}

// The two tests are combined as an exclusive or. taRightJustify in left-to-right mode gives right
// alignment, and so does taLeftJustify under right-to-left alignment; the other two cases give
// left.
void TKvCustomEdit::ApplyTextAlignment() {
  // Right-to-left alignment mirrors the text's side.
  SetRightAligned((FAlignment == TLeftRight::taRightJustify) != UseRightToLeftAlignment());
}

// Each generated setter ignores a write of the current value. Otherwise it stores the value and
// redraws the frame, without recreating the window.
#define KV_EDIT_FRAME(Name, Type, Field)      \
  void TKvCustomEdit::Set##Name(Type Value) { \
    if (Field == Value) return;               \
    Field = Value;                            \
    RedrawFrame();                            \
  }
KV_EDIT_FRAME(FrameColor, TColor, FFrameColor)
KV_EDIT_FRAME(FrameHotColor, TColor, FFrameHotColor)
KV_EDIT_FRAME(FrameHotStyle, TFrameStyle, FFrameHotStyle)
KV_EDIT_FRAME(FrameSides, TSides, FFrameSides)
KV_EDIT_FRAME(FrameStyle, TFrameStyle, FFrameStyle)
#undef KV_EDIT_FRAME

void TKvCustomEdit::SetFrameVisible(bool Value) {
  if (FFrameVisible == Value) return;
  FFrameVisible = Value;
  // Turning the frame on also forces Ctl3D on; turning it off leaves Ctl3D as it was. The window
  // is recreated before the frame is redrawn.
  if (Value) SetCtl3D(true);
  RecreateWnd();
  RedrawFrame();
}

void TKvCustomEdit::SetFrameHotTrack(bool Value) {
  if (FFrameHotTrack == Value) return;
  FFrameHotTrack = Value;
  // Hot tracking needs a visible frame, so enabling it shows the frame. Outside form loading it
  // also resets the sides to all four; while loading, the stored FrameSides value is kept.
  if (Value) {
    SetFrameVisible(true);
    if (!ComponentState().Contains(csLoading)) FFrameSides = KvAllSides;
  }
  RedrawFrame();
  Invalidate();
}

void TKvCustomEdit::SetFramingPreference(TFramingPreference Value) {
  if (FFramingPreference == Value) return;
  FFramingPreference = Value;
  // Only a switch to fpCustomFraming redraws here; switching to themed framing causes no redraw in
  // this setter.
  if (Value == fpCustomFraming) RedrawFrame();
}

// These colour setters always store the value but reapply colours only when the matching state is
// showing. A disabled colour set on an enabled edit therefore waits until CM_ENABLEDCHANGED calls
// UpdateColors.
void TKvCustomEdit::SetDisabledColor(TColor Value) {
  FDisabledColor = Value;
  if (!Enabled()) UpdateColors();
}

void TKvCustomEdit::SetFocusColor(TColor Value) {
  FFocusColor = Value;
  if (Focused()) UpdateColors();
}

void TKvCustomEdit::SetReadOnlyColor(TColor Value) {
  FReadOnlyColor = Value;
  if (ReadOnly()) UpdateColors();
}

void TKvCustomEdit::SetReadOnlyColorOnFocus(bool Value) {
  // The flag only matters while the edit is focused and read-only, yet colours are reapplied on
  // every write.
  FReadOnlyColorOnFocus = Value;
  UpdateColors();
}

void TKvCustomEdit::SetFlatButtons(bool Value) {
  if (FFlatButtons == Value) return;
  FFlatButtons = Value;
  RepaintNonClient();
}

void TKvCustomEdit::SetReadOnly(bool Value) {
  // Returns early when the value is unchanged, so BecameReadOnly or BecameEditable fires only on a
  // real switch.
  if (ReadOnly() == Value) return;
  TCustomEdit::SetReadOnly(Value);
  ReadOnlySwitched();
}

void TKvCustomEdit::ReadOnlySwitched() {
  // The hook runs first. Colours are reapplied afterwards because the idle and focus choices in
  // UpdateColors depend on ReadOnly().
  if (ReadOnly())
    BecameReadOnly();
  else
    BecameEditable();
  UpdateColors();
  RepaintNonClient();
}

void TKvCustomEdit::SetFrameController(TKvFrameController* Value) {
  // The old controller is released before the pointer is replaced, so passing the same controller
  // again unregisters it and registers it anew. FreeNotification makes the controller's removal
  // reach Notification, which clears the pointer.
  if (FFrameController) {
    FFrameController->UnregisterControl(this);
    FFrameController->RemoveFreeNotification(this);
  }
  FFrameController = Value;
  if (Value) {
    Value->RegisterControl(this);
    Value->FreeNotification(this);
  }
}

void TKvCustomEdit::Notification(TComponent* AComponent, TOperation Operation) {
  TCustomEdit::Notification(AComponent, Operation);
  // Only the current controller is cleared. Without this, the destructor and the next
  // SetFrameController would call into a removed controller.
  if (Operation == opRemove && AComponent == FFrameController) FFrameController = nullptr;
}

// ---- Colours and frame state ----------------------------------------------------------------------------

void TKvCustomEdit::UpdateColors() {
  // Returns early while loading; Loaded applies the colours once every property has been read.
  if (ComponentState().Contains(csLoading)) return;
  // FApplyingColors marks the SetColor calls below as the control's own, so the CM_COLORCHANGED
  // branch in Dispatch does not take them as a new idle colour. The catch clears the flag again if
  // SetColor throws.
  FApplyingColors = true;
  try {
    // Disabled wins first, then focus, then idle. Example: a focused read-only edit shows
    // FFocusColor when ReadOnlyColorOnFocus is false and FReadOnlyColor when it is true.
    if (!Enabled())
      SetColor(FDisabledColor);
    else if (FHasFocus)
      SetColor(ReadOnly() && FReadOnlyColorOnFocus ? FReadOnlyColor : FFocusColor);
    else
      SetColor(ReadOnly() ? FReadOnlyColor : FNormalColor);
  } catch (...) {
    FApplyingColors = false;
    throw;
  }
  FApplyingColors = false;
}

void TKvCustomEdit::UpdateFrameState(bool MouseFlag, bool State) {
  (MouseFlag ? FMouseOver : FHasFocus) = State;
  // Leaving the control also clears the over-button flag.
  if (MouseFlag && !State) FOverDropButton = false;
  // A flat or hot-tracked drop button changes its look with the hover and the focus.
  if (FDropShown && (FFlatButtons || FFrameHotTrack || ThemesEnabled()) && !FDropDown)
    RepaintNonClient();
  else if (FFrameHotTrack)
    RedrawFrame();
  // Runs last so the colours follow the flag just written.
  UpdateColors();
}

// The frame is repainted through KvRedrawNonClientFrame with the current client rectangle.
void TKvCustomEdit::RedrawFrame() { KvRedrawNonClientFrame(this, ClientRect()); }

void TKvCustomEdit::RepaintNonClient() {
  // Without a window handle there is nothing to invalidate, so the call does nothing.
  if (HandleAllocated()) InvalidateFrame();
}

void TKvCustomEdit::Loaded() {
  TCustomEdit::Loaded();
  // UpdateColors returned early during loading, so colours are applied here. The frame state
  // starts as not focused.
  UpdateColors();
  UpdateFrameState(false, false);
}

// ---- Input --------------------------------------------------------------------------------------------

void TKvCustomEdit::KeyPress(std::string& Key) {
  // With TabOnEnter set, Enter is swallowed and turned into a posted Tab keydown. The
  // WM_GETDLGCODE case asks for all keys so that Enter reaches this method at all.
  if (FTabOnEnter && Key == "\r") {
    Key.clear();
    // Through the dialog-key path, where Tab moves the focus on.
    PostMessage(Handle(), CN_KEYDOWN, VK_TAB, 0);
    return;
  }
  if (!Key.empty()) {
    // The character as one code point (the key text is one UTF-8 character).
    char32_t ch = static_cast<unsigned char>(Key[0]);
    // A multi-byte character reaches AcceptsChar as 0x80 rather than as its decoded code point, so
    // a deriving control can only accept or refuse non-ASCII input as a whole. A single byte
    // reaches it as its own value.
    if (ch >= 0x80 && Key.size() > 1) ch = 0x80;
    if (!AcceptsChar(ch)) {
      // A refused character is removed from Key, so the base edit inserts nothing.
      Key.clear();
      MessageBeep(0);
      return;
    }
  }
  TCustomEdit::KeyPress(Key);
}

// Always throws, and both paths beep first. A non-empty message from OnValidateError is used; an
// empty one, or no handler, falls through to kKvEditValidateErrorText.
void TKvCustomEdit::ValidateError() {
  if (OnValidateError) {
    std::string msg;
    OnValidateError(this, msg);
    if (!msg.empty()) {
      MessageBeep(0);
      throw EKvEditError(msg);
    }
  }
  // The edit base's own validation error.
  MessageBeep(0);
  throw EKvEditError(kKvEditValidateErrorText);
}

void TKvCustomEdit::ReadObsoleteProperty(const std::string& Name, const std::string& Value) {
  // The name is upper-cased before KvReadObsoleteFrameProperty sees it.
  KvReadObsoleteFrameProperty(this, UpperCase(Name), Value);
}

void TKvCustomEdit::CMMouseEnter(TMessage& M) {
  // At design time neither the base handler, the event nor the hover state runs.
  if (ComponentState().Contains(csDesigning)) return;
  TCustomEdit::CMMouseEnter(M);
  if (OnMouseEnter) OnMouseEnter(this);
  // Runs after OnMouseEnter, so the handler sees the edit before the hover look is applied.
  UpdateFrameState(true, true);
}

void TKvCustomEdit::CMMouseLeave(TMessage& M) {
  if (ComponentState().Contains(csDesigning)) return;
  TCustomEdit::CMMouseLeave(M);
  if (OnMouseLeave) OnMouseLeave(this);
  UpdateFrameState(true, false);
}

void TKvCustomEdit::Dispatch(TMessage& M) {
  // Every listed case is handled completely here and returns. Other messages go to the drop-button
  // handler while the button is shown, and then to the base.
  switch (M.Msg) {
    case WM_GETDLGCODE:
      TCustomEdit::Dispatch(M);
      // Enter must reach the edit to move on like Tab.
      if (FTabOnEnter) M.Result |= DLGC_WANTALLKEYS;
      return;
    case WM_SETFOCUS:
      // The focus flag is set before the base handler runs on WM_SETFOCUS and cleared only after
      // it on WM_KILLFOCUS, so both base handlers see the edit as focused.
      UpdateFrameState(false, true);
      TCustomEdit::Dispatch(M);
      return;
    case WM_KILLFOCUS:
      TCustomEdit::Dispatch(M);
      UpdateFrameState(false, false);
      // Losing focus ends any press of the drop button and releases the capture that OpenDropDown
      // left.
      if (FDropShown) EndDropButtonPress();
      return;
    case CM_COLORCHANGED:
      // This branch runs only for colours set outside UpdateColors. Example: idle and focus
      // colours are both clWindow and the program sets clYellow, so both become clYellow. Had
      // FocusColor been set to clAqua, it stays clAqua and only the idle colour changes.
      if (!FApplyingColors) {
        // A colour set by the program or a form is the idle colour; the focus colour follows it
        // unless it was set apart.
        if (FFocusColor == FNormalColor) FFocusColor = Color();
        FNormalColor = Color();
      }
      TCustomEdit::Dispatch(M);
      // The frame is painted with Color() as one of its inputs, so a colour change redraws it
      // unless the theme frames the edit.
      if (FFrameVisible && !ThemedFraming()) RedrawFrame();
      return;
    case CM_ENABLEDCHANGED:
      TCustomEdit::Dispatch(M);
      UpdateColors();
      RepaintNonClient();
      return;
    case WM_SIZE:
      TCustomEdit::Dispatch(M);
      // The own frame is redrawn to match the new size.
      if (FFrameVisible && !ThemedFraming()) RedrawFrame();
      return;
    case CM_BIDIMODECHANGED:
      TCustomEdit::Dispatch(M);
      ApplyTextAlignment();
      // The drop button changes sides: lay the frame out again.
      if (FDropShown) {
        RecreateWnd();
        Perform(WM_SIZE, 0, 0);
      }
      // The client area is repainted in every case because the text alignment was reapplied above.
      Invalidate();
      return;
    case WM_NCPAINT: {
      TCustomEdit::Dispatch(M);
      HDC dc = reinterpret_cast<HDC>(M.WParam);
      if (dc && FFrameVisible && !ThemedFraming()) {
        // The hot style and colour apply only with hot tracking on, and then while the mouse is
        // over the control or it has focus.
        bool hot = FFrameHotTrack && (FMouseOver || FHasFocus);
        KvPaintControlFrame(dc, Width(), Height(), hot ? FFrameHotStyle : FFrameStyle, Color(),
                            hot ? FFrameHotColor : FFrameColor, FFrameSides);
        // Result 0 reports the paint as handled after the frame has been drawn over the base's.
        M.Result = 0;
      }
      // The drop button is painted whenever a device context came with the message, whether or not
      // the theme frames the edit.
      if (dc && DropButtonShown()) PaintDropButton(dc);
      return;
    }
    default: break;
  }
  // True from HandleDropButtonMessage means the message was consumed, or was already passed to the
  // base there, so it must not be dispatched again.
  if (FDropShown && HandleDropButtonMessage(M)) return;
  TCustomEdit::Dispatch(M);
}

// ---- Drop button --------------------------------------------------------------------------------------

namespace {
// The button is as wide as a vertical scroll bar, and one pixel narrower while themes are on.
int32_t DropButtonWidth() { return GetSystemMetrics(SM_CXVSCROLL) - (ThemesEnabled() ? 1 : 0); }
}  // namespace

void TKvCustomEdit::SetShowDropButton(bool Value) {
  // Showing or hiding the button changes the non-client insets through AdjustNonClientInsets. That
  // is why the window is recreated and resized.
  if (Value == FDropShown) return;
  FDropShown = Value;
  FOverDropButton = false;
  // The client area changes with the frame: lay the window out again.
  RecreateWnd();
  Perform(WM_SIZE, 0, 0);
  Invalidate();
}

void TKvCustomEdit::AdjustNonClientInsets(TRect& Insets) const {
  // Adds the button width to a single inset, and only while the button is shown.
  if (!FDropShown) return;
  // The button sits on the right, on the left for right-to-left reading.
  (UseRightToLeftReading() ? Insets.Left : Insets.Right) += DropButtonWidth();
}

TRect TKvCustomEdit::DropButtonRect() const {
  if (!FDropShown) return TRect();
  TRect in = NonClientInsets();
  const int32_t w = DropButtonWidth();
  if (UseRightToLeftReading()) return TRect(in.Left - w, in.Top, in.Left, Height() - in.Bottom);
  // NonClientInsets already include the button width, so adding it back gives the inner edge of
  // the right frame. Example: Width 100, a 17-pixel button and a right inset of 2 + 17 give right
  // = 100 - 19 + 17 = 98, so the button spans 81 to 98. In right-to-left mode the button instead
  // ends at the left inset.
  int32_t right = Width() - in.Right + w;
  return TRect(right - w, in.Top, right, Height() - in.Bottom);
}

bool TKvCustomEdit::PointOnDropButton(const TPoint& P) const {
  TRect in = NonClientInsets();
  // DropButtonRect is measured from the outer top-left while P is a client point, so the insets
  // are added to P first.
  return PtInRect(DropButtonRect(), TPoint(P.X + in.Left, P.Y + in.Top));
}

bool TKvCustomEdit::HandleDropButtonMessage(TMessage& M) {
  // LParam carries signed 16-bit coordinates, so points left of or above the origin stay negative
  // while the mouse is captured.
  auto clientPt = [&] { return TPoint(int16_t(M.LParam & 0xFFFF), int16_t((M.LParam >> 16) & 0xFFFF)); };
  switch (M.Msg) {
    case WM_NCHITTEST: {
      TCustomEdit::Dispatch(M);
      TPoint sp(int16_t(M.LParam & 0xFFFF), int16_t((M.LParam >> 16) & 0xFFFF));
      // The base hit test runs first. Over the button its result is replaced with HTCLIENT, so
      // clicks there arrive as client mouse messages that the cases below test against the button.
      FOverDropButton = PointOnDropButton(ScreenToClient(sp));
      if (FOverDropButton) M.Result = HTCLIENT;
      return true;
    }
    case WM_MOUSEMOVE: {
      // The platform asks for the hit test on every move; the layer leaves that to the control.
      TPoint sp = ClientToScreen(clientPt());
      Perform(WM_NCHITTEST, 0, MakeLParam(sp.X, sp.Y));
      // While a press is held the move is consumed and never reaches the base edit; otherwise it
      // passes on.
      if (FDropPressing) return true;
      return false;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      // Clicks off the button fall through to the base edit unchanged.
      if (!PointOnDropButton(clientPt())) return false;
      FOverDropButton = true;
      // Focus is taken before the drop-down opens. If focusing frees the edit, the message counts
      // as handled and nothing else touches the object.
      if (CanFocus() && !Focused()) {
        // The OnEnter handler may free the edit.
        TControlWatch self(this);
        SetFocus();
        if (!self) return true;
      }
      OpenDropDown();
      return true;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
      // Right clicks on the button are consumed; elsewhere they pass to the base edit.
      return PointOnDropButton(clientPt());
    case WM_LBUTTONUP:
      // Only a release that ends a press held by the drop button is consumed.
      if (!FDropPressing) return false;
      EndDropButtonPress();
      return true;
    case WM_SETCURSOR:
      if (!FOverDropButton) return false;
      // Over the button the default cursor replaces the edit's text cursor; Result 1 reports that
      // the cursor was set.
      SetCursorShape(crDefault);
      M.Result = 1;
      return true;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      // Only Alt+Down opens the drop-down, with Alt read from KF_ALTDOWN_BIT in LParam. Every
      // other key falls through to the base edit.
      if (M.WParam != VK_DOWN || !(M.LParam & KF_ALTDOWN_BIT)) return false;
      // The drop-down handlers may free the edit.
      TControlWatch self(this);
      // No mouse release ends a press made from the keyboard: end it here, also when a handler
      // throws, or the capture would eat the user's next click elsewhere.
      try {
        OpenDropDown();
      } catch (...) {
        if (self) EndDropButtonPress();
        throw;
      }
      if (!self) return true;
      EndDropButtonPress();
      return true;
    }
    default: return false;
  }
}

void TKvCustomEdit::OpenDropDown() {
  // FDroppedDown stays true until the handlers return, and the TClear guard also clears it when a
  // handler throws. FDropPressing and the capture stay set afterwards: the button release, losing
  // focus or the keyboard path ends them through EndDropButtonPress.
  FDroppedDown = true;
  // The OnDropDown and OnCloseUp handlers may free the edit: the flag is put back only while it exists.
  TControlWatch self(this);
  struct TClear {
    const TControlWatch& Self;
    bool& Flag;
    ~TClear() {
      if (Self) Flag = false;
    }
  } clear{self, FDroppedDown};
  SetMouseCapture(true);
  FDropPressing = true;
  // FDropDown draws the button pushed while OnDropDown and OnCloseUp run. It is cleared after both
  // return, provided the edit still exists.
  FDropDown = true;
  RepaintNonClient();
  DoDropDown();
  if (!self) return;
  DoCloseUp();
  if (!self) return;
  FDropDown = false;
  RepaintNonClient();
}

void TKvCustomEdit::EndDropButtonPress() {
  // The capture is released only when a press of the drop button is in progress and the control
  // still holds the capture.
  if (FDropPressing && MouseCapture()) SetMouseCapture(false);
  FDropPressing = false;
  if (FDropDown) {
    FDropDown = false;
    RepaintNonClient();
  }
}

void TKvCustomEdit::DoDropDown() {
  if (OnDropDown) OnDropDown(this);
}

void TKvCustomEdit::DoCloseUp() {
  if (OnCloseUp) OnCloseUp(this);
}

void TKvCustomEdit::PaintDropButton(TCanvas* C) {
  TRect R = DropButtonRect();
  // An empty rectangle, such as the one returned while the button is hidden, draws nothing.
  if (R.Right <= R.Left || R.Bottom <= R.Top) return;
  bool down = FDropDown, enabled = Enabled();
  // Hot means the pointer is over the control or the control has focus, not only that the pointer
  // is over the button.
  bool hot = FMouseOver || FHasFocus;
  TBrush face;
  if (!FFlatButtons) {
    // The classic combo-box button: raised, flat and pushed while down.
    if (down) {
      face.SetColor(clBtnShadow);
      FrameRect(C, R, face);
      TRect in = R;
      InflateRect(in, -1, -1);
      face.SetColor(clBtnFace);
      FillRect(C, in, face);
    } else {
      TRect in = KvPaintButtonFrame(C, R, false);
      face.SetColor(clBtnFace);
      FillRect(C, in, face);
    }
    KvPaintDropDownArrow(C, R, 0, down, enabled);
    return;
  }
  TRect in = R;
  if (hot) {
    // With the button-face colour, a one-pixel bevel is drawn by hand: light on the left and top,
    // dark on the right and bottom, swapped while down. Any other colour uses KvPaintColoredFrame,
    // lowered or raised.
    if (FFlatButtonColor == clBtnFace) {
      // One band of bevel, exchanged while down.
      TColor light = down ? clBtnShadow : clBtnHighlight, dark = down ? clBtnHighlight : clBtnShadow;
      C->Pen()->SetColor(light);
      C->MoveTo(R.Left, R.Bottom - 1);
      C->LineTo(R.Left, R.Top);
      C->LineTo(R.Right - 1, R.Top);
      C->Pen()->SetColor(dark);
      C->LineTo(R.Right - 1, R.Bottom - 1);
      C->LineTo(R.Left - 1, R.Bottom - 1);
      InflateRect(in, -1, -1);
    } else
      in = KvPaintColoredFrame(C, R, FFlatButtonColor, down ? fsLowered : fsRaised);
    face.SetColor(FFlatButtonColor);
  } else {
    // A flat button that is not hot takes the edit's own colour, so only the arrow stands out.
    face.SetColor(Color());
  }
  FillRect(C, in, face);
  KvPaintDropDownArrow(C, R, 0, down, enabled);
}

void RegisterKvEditProperties() {
  // Runs once per process; later calls return at once.
  static bool done = false;
  if (done) return;
  done = true;
  using T = TKvCustomEdit;
  // Each ordinal property below is registered as enumeration kind, with its value carried in an
  // int64_t by a setter and getter pair on the edit.
  auto ord = [](const char* Name, std::function<void(T*, int64_t)> Set, std::function<int64_t(const T*)> Get) {
    KvRegisterOrdProperty<T>(Name, TTypeKind::tkEnumeration, std::move(Set), std::move(Get));
  };
  ord("Color", [](T* c, int64_t v) { c->SetColor(TColor(v)); }, [](const T* c) { return int64_t(c->Color()); });
  ord("ParentColor", [](T* c, int64_t v) { c->SetParentColor(v != 0); },
      [](const T* c) { return int64_t(c->ParentColor()); });
  ord("FocusColor", [](T* c, int64_t v) { c->SetFocusColor(TColor(v)); },
      [](const T* c) { return int64_t(c->FocusColor()); });
  ord("DisabledColor", [](T* c, int64_t v) { c->SetDisabledColor(TColor(v)); },
      [](const T* c) { return int64_t(c->DisabledColor()); });
  ord("ReadOnlyColor", [](T* c, int64_t v) { c->SetReadOnlyColor(TColor(v)); },
      [](const T* c) { return int64_t(c->ReadOnlyColor()); });
  ord("ReadOnlyColorOnFocus", [](T* c, int64_t v) { c->SetReadOnlyColorOnFocus(v != 0); },
      [](const T* c) { return int64_t(c->ReadOnlyColorOnFocus()); });
  ord("FlatButtonColor", [](T* c, int64_t v) { c->SetFlatButtonColor(TColor(v)); },
      [](const T* c) { return int64_t(c->FlatButtonColor()); });
  ord("FlatButtons", [](T* c, int64_t v) { c->SetFlatButtons(v != 0); },
      [](const T* c) { return int64_t(c->FlatButtons()); });
  ord("FrameColor", [](T* c, int64_t v) { c->SetFrameColor(TColor(v)); },
      [](const T* c) { return int64_t(c->FrameColor()); });
  ord("FrameHotColor", [](T* c, int64_t v) { c->SetFrameHotColor(TColor(v)); },
      [](const T* c) { return int64_t(c->FrameHotColor()); });
  ord("FrameHotTrack", [](T* c, int64_t v) { c->SetFrameHotTrack(v != 0); },
      [](const T* c) { return int64_t(c->FrameHotTrack()); });
  // A stored style is clamped to 0..10 before the cast, so out-of-range numbers become the nearest
  // end.
  ord("FrameHotStyle", [](T* c, int64_t v) { c->SetFrameHotStyle(TFrameStyle(std::clamp<int64_t>(v, 0, 10))); },
      [](const T* c) { return int64_t(c->FrameHotStyle()); });
  // Only the low four bits of the stored value are kept as sides.
  ord("FrameSides", [](T* c, int64_t v) { c->SetFrameSides(TSides::FromBits(uint64_t(v) & 15)); },
      [](const T* c) { return int64_t(c->FrameSides().bits()); });
  ord("FrameStyle", [](T* c, int64_t v) { c->SetFrameStyle(TFrameStyle(std::clamp<int64_t>(v, 0, 10))); },
      [](const T* c) { return int64_t(c->FrameStyle()); });
  ord("FrameVisible", [](T* c, int64_t v) { c->SetFrameVisible(v != 0); },
      [](const T* c) { return int64_t(c->FrameVisible()); });
  // Zero gives the first preference value and any other number gives the second.
  ord("FramingPreference", [](T* c, int64_t v) { c->SetFramingPreference(TFramingPreference(v != 0)); },
      [](const T* c) { return int64_t(c->FramingPreference()); });
  ord("FrameControllerNotifications",
      [](T* c, int64_t v) { c->SetFrameControllerNotifications(TKvFrameControllerNotifications::FromBits(uint64_t(v))); },
      [](const T* c) { return int64_t(c->FrameControllerNotifications().bits()); });
  // Older forms: accepted from text, never written.
  for (const char* old : {"FrameFlat", "FrameFocusStyle", "FrameFlatStyle"}) {
    std::string name = old;
    // Each obsolete name gets a reader that only passes the name and the stored text to
    // ReadObsoleteProperty; nothing is registered for writing.
    KvRegisterObsoleteProperty<T>(old, [name](T* c, const std::string& v) { c->ReadObsoleteProperty(name, v); });
  }
}
