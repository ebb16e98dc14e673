// The tab control's life, properties and its answers to the mouse, the keyboard and the focus.
#include "controls/kv_tab_control.h"

#include <algorithm>

#include "controls/kv_tab_buttons.h"
#include "controls/kv_utils.h"
#include "platform/ui/forms.h"
#include "platform/ui/menus.h"

namespace {

// WM_TIMER identifier of the hot-track poll. Dispatch tells it apart from kDragScrollTimerId.
constexpr uintptr_t kHotTimerId = 1;

// Assigns only when the value differs and reports whether it did, so setters skip relayout and
// repaint for an unchanged value.
template <class T>
bool Store(T& Field, T Value) {
  if (Field == Value) return false;
  Field = Value;
  return true;
}

}  // namespace

// ---- colour objects ----------------------------------------------------------------------------

void TKvTabColors::Changed() {
  // With no owner, a change is only stored.
  if (FOwner) FOwner->InvalidateTabs();
}
void TKvTabColors::SetHighlightBar(TColor v) {
  if (Store(FHighlightBar, v)) Changed();
}
void TKvTabColors::SetShadow(TColor v) {
  if (Store(FShadow, v)) Changed();
}
void TKvTabColors::SetUnselected(TColor v) {
  if (Store(FUnselected, v)) Changed();
}
// Copies all colours from another TKvTabColors and repaints once. Any other source goes to
// TPersistent::Assign.
void TKvTabColors::Assign(TPersistent* Source) {
  auto* S = dynamic_cast<TKvTabColors*>(Source);
  if (!S) {
    TPersistent::Assign(Source);
    return;
  }
  FHighlightBar = S->FHighlightBar;
  FShadow = S->FShadow;
  FUnselected = S->FUnselected;
  Changed();
}

void TKvTextColors::Changed() {
  if (FOwner) FOwner->InvalidateTabs();
}
void TKvTextColors::SetDisabledHighlight(TColor v) {
  if (Store(FDisabledHighlight, v)) Changed();
}
void TKvTextColors::SetDisabledShadow(TColor v) {
  if (Store(FDisabledShadow, v)) Changed();
}
void TKvTextColors::SetSelected(TColor v) {
  if (Store(FSelected, v)) Changed();
}
void TKvTextColors::SetUnselected(TColor v) {
  if (Store(FUnselected, v)) Changed();
}
void TKvTextColors::Assign(TPersistent* Source) {
  auto* S = dynamic_cast<TKvTextColors*>(Source);
  if (!S) {
    TPersistent::Assign(Source);
    return;
  }
  FDisabledHighlight = S->FDisabledHighlight;
  FDisabledShadow = S->FDisabledShadow;
  FSelected = S->FSelected;
  FUnselected = S->FUnselected;
  Changed();
}

// ---- life --------------------------------------------------------------------------------------

TKvCustomTabControl::TKvCustomTabControl(TComponent* AOwner)
    : TCustomControl(AOwner),
      FTabs(std::make_unique<TKvTabDataList>()),
      FRegionCache(std::make_unique<TKvTabRegionCache>()),
      FTabColors(std::make_unique<TKvTabColors>(this)),
      FTextColors(std::make_unique<TKvTextColors>(this)),
      FTabFont(std::make_unique<TFont>()),
      FBitmap(std::make_unique<TBitmap>()) {
  // Default size 300 by 100. The off-screen bitmap starts at the same size.
  SetBounds(Left(), Top(), 300, 100);
  FControlStyle.Include(csAcceptsControls);
  FControlStyle.Include(csCaptureMouse);
  FControlStyle.Include(csClickEvents);
  FControlStyle.Include(csDoubleClicks);
  SetTabStop(true);
  FBitmap->SetPixelFormat(TPixelFormat::pf32bit);
  FBitmap->SetWidth(300);
  FBitmap->SetHeight(100);
  // The tab font starts as a copy of Font; CM_FONTCHANGED in Dispatch copies it again on every
  // font change.
  FTabFont->Assign(*Font());
  FImageChangeLink.OnChange = [this](TObject*) { InvalidateTabs(); };
  // Marks the layout as needing a rebuild before the first paint.
  SetLayoutDirty(true);
}

TKvCustomTabControl::~TKvCustomTabControl() {
  // Stops the hot-track timer and unregisters from the image list so neither calls into a control
  // being destroyed.
  StopHotTimer();
  if (FImages) FImages->UnRegisterChanges(&FImageChangeLink);
  // The small buttons talk to this control; they go while it is whole.
  DestroyComponents();
}

bool TKvCustomTabControl::Loading() const {
  return ComponentState().Contains(csLoading) || ComponentState().Contains(csReading);
}

void TKvCustomTabControl::CreateParams(TCreateParams& Params) {
  TCustomControl::CreateParams(Params);
  // Drops the whole-window redraw on resize; WM_SIZE in Dispatch marks the layout dirty and
  // repaints instead.
  Params.WindowClassStyle &= ~(CS_HREDRAW | CS_VREDRAW);
}

void TKvCustomTabControl::Notification(TComponent* AComponent, TOperation Operation) {
  TCustomControl::Notification(AComponent, Operation);
  if (Operation != opRemove || AComponent != FImages) return;
  // The list is half gone already: only forget it.
  FImages = nullptr;
  TabsChanged();
}

void TKvCustomTabControl::Loaded() {
  TCustomControl::Loaded();
  // Keeps the control's own hint so hot tracking can restore it after showing tab hints.
  FOwnHint = Hint();
  SetLayoutDirty(true);
  // After loading, the first tab is selected. SetTabIndex turns this into -1 when there are no
  // tabs.
  FTabIndex = 0;
  // With vertical text, a font that is not TrueType is replaced by Verdana.
  if (VerticalText() && !KvFontIsTrueType(*Font())) Font()->SetName("Verdana");
  SetTabIndex(FTabIndex);
}

void TKvCustomTabControl::SetLayoutDirty(bool Flag) {
  // Setting the flag also repaints; clearing it does not.
  FLayoutDirty = Flag;
  if (Flag) InvalidateTabs();
}

void TKvCustomTabControl::TabsChanged() { SetLayoutDirty(true); }

void TKvCustomTabControl::InvalidateTabs() {
  // Clears FHotRepaint, which MouseMove sets after a hot-track repaint of the tab area, then
  // repaints the whole control.
  FHotRepaint = false;
  Invalidate();
}

// ---- events ------------------------------------------------------------------------------------

void TKvCustomTabControl::DoChanging(int32_t NewIndex, bool& AllowChange) {
  if (OnChanging) OnChanging(this, NewIndex, AllowChange);
}
void TKvCustomTabControl::DoGetTextColor(int32_t Index, TKvTextStyle Style, bool& Handled, TColor& Color) {
  if (OnGetTextColor) OnGetTextColor(this, Index, Style, Color, Handled);
}
void TKvCustomTabControl::DoTabClick() {
  if (OnTabClick) OnTabClick(this);
}
void TKvCustomTabControl::DoPaintBackground(TCanvas* ACanvas, const TRect& R, bool& Handled) {
  if (OnPaintBackground) OnPaintBackground(this, ACanvas, R, Handled);
}
void TKvCustomTabControl::DoPaintCardBackground(TCanvas* ACanvas, int32_t Row, bool& Handled, const TRect& R) {
  if (OnPaintCardBackground) OnPaintCardBackground(this, ACanvas, Row, R, Handled);
}
void TKvCustomTabControl::DoPaintTabBackground(TCanvas* ACanvas, int32_t Index, bool& Handled, const TRect& R) {
  if (OnPaintTabBackground) OnPaintTabBackground(this, ACanvas, Index, R, Handled);
}
void TKvCustomTabControl::Change() {
  if (OnChange) OnChange(this);
}
void TKvCustomTabControl::DoTabOrderChange(int32_t OldIndex, int32_t NewIndex) {
  if (OnTabOrderChange) OnTabOrderChange(this, OldIndex, NewIndex);
}
void TKvCustomTabControl::DoPageChange() {
  if (OnPageChange) OnPageChange(this);
}
bool TKvCustomTabControl::CanClose() {
  // Closing is refused unless an OnClose handler sets the flag, so with no handler the close
  // button never closes a tab.
  bool allow = false;
  if (OnClose) OnClose(this, allow);
  return allow;
}

// ---- properties --------------------------------------------------------------------------------

void TKvCustomTabControl::SetAlignTabs(bool v) {
  // Tab alignment changes the layout only in multi-line mode.
  if (Store(FAlignTabs, v) && FMultiLine) TabsChanged();
}
void TKvCustomTabControl::SetBackgroundColor(TColor v) {
  if (!Store(FBackgroundColor, v)) return;
  // An explicit background colour stops the control from following its parent's colour.
  FParentBackgroundColor = false;
  InvalidateTabs();
}
void TKvCustomTabControl::SetBoldCurrentTab(bool v) {
  if (Store(FBoldCurrentTab, v)) TabsChanged();
}
void TKvCustomTabControl::SetCutCornerSize(int32_t v) {
  // Negative sizes are ignored. The size changes the layout only for the cut-corner style.
  if (v < 0) return;
  if (Store(FCutCornerSize, v) && FTabStyle == TKvTabStyle::tsCutCorner) TabsChanged();
}
TColor TKvCustomTabControl::ShiftedFlatColor() const { return KvShiftLightness(FFlatColor, FFlatColorAdjustment); }
// The small buttons frame themselves in the flat colour shifted by the adjustment. Each button
// that exists gets the new colour.
void TKvCustomTabControl::PushFrameColor() {
  TColor c = ShiftedFlatColor();
  if (FScroller) FScroller->SetFrameColor(c);
  if (FCloseButton) FCloseButton->SetFrameColor(c);
  if (FMenuButton) FMenuButton->SetFrameColor(c);
}
void TKvCustomTabControl::SetFlatColor(TColor v) {
  if (!Store(FFlatColor, v)) return;
  PushFrameColor();
  InvalidateTabs();
}
void TKvCustomTabControl::SetFlatColorAdjustment(int32_t v) {
  if (!Store(FFlatColorAdjustment, v)) return;
  PushFrameColor();
  InvalidateTabs();
}
void TKvCustomTabControl::SetHotTrack(bool v) {
  // Hot tracking and tab hints share one timer, so it stops only when both are off.
  if (Store(FHotTrack, v) && !v && !FTabHints) StopHotTimer();
}
void TKvCustomTabControl::SetHotTrackColor(TColor v) {
  if (Store(FHotTrackColor, v)) InvalidateTabs();
}
void TKvCustomTabControl::SetHotTrackColorType(TKvHotTrackColorType v) {
  if (Store(FHotTrackColorType, v)) InvalidateTabs();
}
void TKvCustomTabControl::SetHotTrackStyle(TKvTabHotTrackStyle v) {
  if (Store(FHotTrackStyle, v)) InvalidateTabs();
}
void TKvCustomTabControl::SetImageAlignment(TKvHorizontalAlignment v) {
  if (Store(FImageAlignment, v)) TabsChanged();
}
void TKvCustomTabControl::SetImageAlignmentVertical(TKvVerticalAlignment v) {
  if (Store(FImageAlignmentVertical, v)) TabsChanged();
}
void TKvCustomTabControl::SetImageMargin(int32_t v) {
  if (v >= 0 && Store(FImageMargin, v)) TabsChanged();
}
void TKvCustomTabControl::SetImagePosition(TKvImagePosition v) {
  if (Store(FImagePosition, v)) TabsChanged();
}
void TKvCustomTabControl::SetImages(TCustomImageList* v) {
  if (FImages == v) return;
  // Moves the change link and the free notification from the old list to the new one, so
  // Notification can forget a list that is being freed.
  if (FImages) {
    FImages->UnRegisterChanges(&FImageChangeLink);
    FImages->RemoveFreeNotification(this);
  }
  FImages = v;
  if (v) {
    v->RegisterChanges(&FImageChangeLink);
    v->FreeNotification(this);
  }
  TabsChanged();
}
void TKvCustomTabControl::SetMargin(int32_t v) {
  if (v >= 0 && Store(FMargin, v)) TabsChanged();
}
void TKvCustomTabControl::SetMultiLine(bool v) {
  if (Store(FMultiLine, v)) TabsChanged();
}
void TKvCustomTabControl::SetParentBackgroundColor(bool v) {
  if (!Store(FParentBackgroundColor, v)) return;
  // Switching back on takes the parent's colour at once through CM_PARENTCOLORCHANGED.
  if (v && Parent()) Perform(CM_PARENTCOLORCHANGED, 0, 0);
}
void TKvCustomTabControl::SetRowIndent(int32_t v) {
  if (v >= 0 && Store(FRowIndent, v)) TabsChanged();
}
void TKvCustomTabControl::SetRowOverlap(int32_t v) {
  if (v >= 0 && Store(FRowOverlap, v)) TabsChanged();
}
void TKvCustomTabControl::SetShowCardFrame(bool v) {
  if (Store(FShowCardFrame, v)) TabsChanged();
}
void TKvCustomTabControl::SetShowCloseButton(bool v) {
  if (!Store(FShowCloseButton, v)) return;
  // The close button is created on the first change, even when the change hides it.
  // SetShowMenuButton does the same for the menu button.
  EnsureCloseButton();
  FCloseButton->SetVisible(v);
  TabsChanged();
  InvalidateTabs();
}
void TKvCustomTabControl::SetShowMenuButton(bool v) {
  if (!Store(FShowMenuButton, v)) return;
  EnsureMenuButton();
  FMenuButton->SetVisible(v);
  TabsChanged();
  InvalidateTabs();
}
void TKvCustomTabControl::SetShowFocusRect(bool v) {
  if (Store(FShowFocusRect, v)) Invalidate();
}
void TKvCustomTabControl::SetShowFullFrame(bool v) {
  if (!Store(FShowFullFrame, v)) return;
  // A shadow requires the full frame, and the two setters keep this rule both ways.
  // SetShowShadow(true) with the frame off calls SetShowFullFrame(true); that call stores true and
  // does not call back, because only false turns the shadow off.
  if (!v) SetShowShadow(false);
  TabsChanged();
}
void TKvCustomTabControl::SetShowShadow(bool v) {
  if (!Store(FShowShadow, v)) return;
  if (v) SetShowFullFrame(true);
  TabsChanged();
  InvalidateTabs();
}
void TKvCustomTabControl::SetSoftCorners(bool v) {
  if (Store(FSoftCorners, v)) TabsChanged();
}
void TKvCustomTabControl::SetTabColors(TKvTabColors* v) {
  if (v) FTabColors->Assign(v);
}
void TKvCustomTabControl::SetTabHeight(int32_t v) {
  if (v >= 0 && Store(FTabHeight, v)) TabsChanged();
}
void TKvCustomTabControl::SetTabHints(bool v) {
  if (Store(FTabHints, v) && !v && !FHotTrack) StopHotTimer();
}
void TKvCustomTabControl::SetTabOrientation(TKvTabOrientation v) {
  // While loading, the change is only stored; Loaded marks the layout dirty afterwards.
  if (Store(FTabOrientation, v) && !Loading()) TabsChanged();
}
void TKvCustomTabControl::SetTabOverlap(int32_t v) {
  if (Store(FTabOverlap, v)) TabsChanged();
}
void TKvCustomTabControl::SetTabSequence(TKvTabSequence v) {
  if (Store(FTabSequence, v)) TabsChanged();
}
void TKvCustomTabControl::SetTabStyle(TKvTabStyle v) {
  if (Store(FTabStyle, v)) TabsChanged();
}
void TKvCustomTabControl::SetTabWidth(int32_t v) {
  if (v >= 0 && Store(FTabWidth, v)) TabsChanged();
}
void TKvCustomTabControl::SetTextAlignment(TKvHorizontalAlignment v) {
  if (Store(FTextAlignment, v)) TabsChanged();
}
void TKvCustomTabControl::SetTextAlignmentVertical(TKvVerticalAlignment v) {
  if (Store(FTextAlignmentVertical, v)) TabsChanged();
}
void TKvCustomTabControl::SetTextColors(TKvTextColors* v) {
  if (v) FTextColors->Assign(v);
}
void TKvCustomTabControl::SetTextOrientation(TOrientation v) {
  if (!Store(FTextOrientation, v)) return;
  // Outside loading, a font that is not TrueType is replaced by Verdana when the text orientation
  // changes.
  if (!Loading() && !KvFontIsTrueType(*Font())) Font()->SetName("Verdana");
  TabsChanged();
}
void TKvCustomTabControl::SetTransparent(bool v) {
  if (Store(FTransparent, v)) InvalidateTabs();
}
void TKvCustomTabControl::SetUseColoredTabs(bool v) {
  if (Store(FUseColoredTabs, v)) InvalidateTabs();
}
void TKvCustomTabControl::SetUseGradients(bool v) {
  if (Store(FUseGradients, v)) InvalidateTabs();
}
void TKvCustomTabControl::SetCardVisible(bool v) {
  if (Store(FCardVisible, v)) TabsChanged();
}
void TKvCustomTabControl::SetRegionCacheCapacity(int32_t v) {
  // Accepts -1 or a positive capacity. Zero and other negatives are ignored.
  if ((v == -1 || v > 0) && Store(FRegionCacheCapacity, v)) FRegionCache->SetCapacity(v);
}

// ---- the small buttons -------------------------------------------------------------------------

void TKvCustomTabControl::EnsureScroller() {
  // Created on demand as a child owned by this control, so DestroyComponents in the destructor
  // frees it. The scroller's halves are wired to the scroll methods below.
  if (FScroller) return;
  FScroller = new TKvTabScroller(this);
  FScroller->SetParent(this);
  FScroller->SetFrameColor(ShiftedFlatColor());
  FScroller->OnDownLeftClick = [this](TObject*) { ScrollDownLeft(); };
  FScroller->OnUpRightClick = [this](TObject*) { ScrollUpRight(); };
}

void TKvCustomTabControl::EnsureCloseButton() {
  if (FCloseButton) return;
  FCloseButton = new TKvTabCloseButton(this);
  FCloseButton->SetParent(this);
  FCloseButton->SetFrameColor(ShiftedFlatColor());
  FCloseButton->OnClose = [this](TObject*) { CloseTab(); };
}

void TKvCustomTabControl::EnsureMenuButton() {
  if (FMenuButton) return;
  FMenuButton = new TKvTabMenuButton(this);
  FMenuButton->SetParent(this);
  FMenuButton->SetFrameColor(ShiftedFlatColor());
}

void TKvCustomTabControl::ScrollUpRight() {
  // Up/right scrolls forward except for right-side tabs, where it scrolls back. Reverse flips the
  // direction, and ScrollDownLeft below is the mirror case.
  bool forward = FTabOrientation != TKvTabOrientation::toRight;
  Scroll(Reverse() ? !forward : forward);
}

void TKvCustomTabControl::ScrollDownLeft() {
  bool forward = FTabOrientation == TKvTabOrientation::toRight;
  Scroll(Reverse() ? !forward : forward);
}

void TKvCustomTabControl::AlignControls(TControl* AControl, TRect& Rect) {
  // Positions the small buttons before the library aligns the other child controls.
  PlaceButtons();
  TCustomControl::AlignControls(AControl, Rect);
}

// ---- selecting ---------------------------------------------------------------------------------

bool TKvCustomTabControl::CanSelectTab(int32_t Index) {
  // Rejects an out-of-range, hidden or disabled tab (disabled ones are allowed in the designer).
  // The current tab is accepted without asking; any other tab is allowed only if OnChanging lets
  // it.
  if (FTabs->Count() == 0 || Index < 0 || Index >= FTabs->Count()) return false;
  TKvTabData* T = FTabs->Items(Index);
  if (!T->Visible) return false;
  if (!T->Enabled && !ComponentState().Contains(csDesigning)) return false;
  if (Index == FTabIndex) return true;
  bool allow = true;
  DoChanging(Index, allow);
  return allow;
}

void TKvCustomTabControl::SetTabIndex(int32_t v) {
  // While loading, only the index is stored; Loaded applies the selection afterwards.
  if (Loading()) {
    FTabIndex = v;
    return;
  }
  auto repaintButtons = [this] {
    if (FCloseButton && FShowCloseButton) FCloseButton->Invalidate();
    if (FMenuButton && FShowMenuButton) FMenuButton->Invalidate();
  };
  // Any out-of-range index means no selection (-1).
  if (v < 0 || v >= FTabs->Count()) {
    FTabIndex = -1;
    InvalidateTabs();
    repaintButtons();
    return;
  }
  const int32_t old = FTabIndex;
  // The OnChanging and OnChange handlers may free the tab control.
  TControlWatch self(this);
  // An unchanged index or an internal change (SelectWithoutAsking) skips OnChanging.
  const bool allowed = v == FTabIndex || FInternalChange || CanSelectTab(v);
  if (!self) return;
  if (allowed) {
    bool moved = false;
    FTabIndex = v;
    // In scrolling mode, selecting before the first shown tab scrolls back to it. Otherwise the
    // strip advances one tab at a time until the selection is shown, and never past the last tab.
    // With tabs 0..4 shown and tab 7 selected, FFirstShown rises until TabShown(7) holds.
    if (FScrolling) {
      if (v < FFirstShown) {
        FFirstShown = v;
        InvalidateTabs();
      } else {
        while (FTabIndex > FFirstShown && FFirstShown < FTabs->Count() - 1 && !TabShown(FTabIndex)) {
          ++FFirstShown;
          moved = true;
        }
      }
    } else {
      // Without scrolling, the rows are rearranged for the selected tab.
      RotateRows(FTabIndex);
    }
    if (moved || FTabIndex != old) {
      InvalidateTabs();
      if (FScroller) FScroller->Invalidate();
    }
    if (FTabIndex != old) {
      Change();
      if (!self) return;
      DoPageChange();
      if (!self) return;
      // Tells the designer of the change only after the control has painted once.
      if (ComponentState().Contains(csDesigning) && FPaintedOnce) KvNotifyDesignerModified(this);
    }
  }
  repaintButtons();
}

void TKvCustomTabControl::SelectWithoutAsking(int32_t Index) {
  // Raising FInternalChange makes SetTabIndex skip OnChanging. The flag is cleared on both the
  // normal and the exception path, provided the control still exists.
  FInternalChange = true;
  // The OnChange handler may free the tab control.
  TControlWatch self(this);
  try {
    SetTabIndex(Index);
  } catch (...) {
    if (self) FInternalChange = false;
    throw;
  }
  if (self) FInternalChange = false;
}

void TKvCustomTabControl::CloseTab() {
  // With no selected tab there is nothing to close, and OnClose is not asked.
  if (FTabIndex == -1) return;
  // The OnClose handler may free the tab control.
  TControlWatch self(this);
  if (CanClose() && self) CloseActiveTab();
}

int32_t TKvCustomTabControl::TabAtPoint(int32_t X, int32_t Y) {
  // Laying out may ask OnChanging, whose handler may free the tab control: then no tab is there.
  TControlWatch self(this);
  UpdateLayout();
  if (!self) return -1;
  const int32_t n = FTabs->Count();
  // No tabs, or no first shown tab, means no hit; this check also keeps the wrap-round loop below
  // from starting at -1.
  if (n == 0 || FFirstShown < 0) return -1;
  auto hit = [&](int32_t i) {
    if (!TabShown(i)) return false;
    TRect r = TabClientRect(i);
    if (!PtInRect(r, TPoint(X, Y))) return false;
    const TRegion* rg = TabRegion(i, r);
    // A hit needs both the tab's bounding rectangle and its exact region, so cut corners and
    // slants do not count.
    return rg && rg->Contains(X, Y);
  };
  // The selected tab is tested first, since it can cover its neighbours where tabs overlap. The
  // others are tried from the first shown tab, wrapping round once through all tabs.
  if (FTabIndex >= 0 && FTabIndex < n && hit(FTabIndex)) return FTabIndex;
  int32_t i = FFirstShown;
  do {
    if (i != FTabIndex && hit(i)) return i;
    i = (i + 1) % n;
  } while (i != FFirstShown);
  return -1;
}

// ---- mouse -------------------------------------------------------------------------------------

void TKvCustomTabControl::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  // The OnMouseDown, OnEnter, OnChanging and OnChange handlers may free the tab control.
  TControlWatch self(this);
  TCustomControl::MouseDown(Button, Shift, X, Y);
  // Only the left button selects. A disabled control ignores it except in the designer.
  if (!self || Button != TMouseButton::mbLeft) return;
  const bool designing = ComponentState().Contains(csDesigning);
  if (!Enabled() && !designing) return;
  const int32_t i = TabAtPoint(X, Y);
  if (!self) return;
  // Remembers the pressed tab, even -1, for MouseMove's drag start.
  FMouseDownTab = i;
  if (i < 0 || !FTabs->Items(i)->Enabled) return;
  // Pressing the current tab only takes the focus; if the focus is refused, nothing more happens.
  if (i == FTabIndex && TabStop() && !designing) {
    if (CanFocus()) SetFocus();
    if (!self || !Focused()) return;
  }
  SetTabIndex(i);
  // OnTabClick fires only if the selection really moved to the pressed tab.
  if (self && FTabIndex == i) DoTabClick();
}

void TKvCustomTabControl::WMCancelMode(TMessage& Message) {
  TCustomControl::WMCancelMode(Message);
  // A cancelled press leaves no tab to start a drag from.
  FMouseDownTab = -1;
}

void TKvCustomTabControl::StopHotTimer() {
  if (!FHotTimer) return;
  FHotTimer = false;
  if (HandleAllocated()) KillTimer(Handle(), kHotTimerId);
}

void TKvCustomTabControl::InvalidateTabArea() {
  TRect a = TabAreaRect();
  // Widened by one pixel right and bottom so the strip's last row and column repaint. The false
  // argument asks for no background erase.
  InvalidateRect(TRect(a.Left, a.Top, a.Right + 1, a.Bottom + 1), false);
}

void TKvCustomTabControl::EndHotTrack() {
  StopHotTimer();
  FHotTab = -1;
  InvalidateTabArea();
  SetHint(FOwnHint);
}

void TKvCustomTabControl::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  // The OnMouseMove and OnChanging handlers may free the tab control.
  TControlWatch self(this);
  TCustomControl::MouseMove(Shift, X, Y);
  if (!self) return;
  // A drag starts when the left button is held on an enabled pressed tab and no drag is already
  // running.
  if (FAllowTabDragging && Shift.Contains(ssLeft) && FMouseDownTab >= 0 && FMouseDownTab < FTabs->Count() &&
      FTabs->Items(FMouseDownTab)->Enabled && !DragSource())
    ::BeginDrag(this, false);
  if (ComponentState().Contains(csDesigning) || (!FHotTrack && !FTabHints)) return;
  const int32_t i = TabAtPoint(X, Y);
  if (!self) return;
  // Over a new tab: it becomes the hot tab, the strip repaints, and with tab hints the tab's own
  // hint (if any) replaces the control's. A polling timer, interval 60, then ends hot tracking
  // once the cursor is off every tab.
  if (i >= 0) {
    if (i == FHotTab) return;
    FHotTab = i;
    if (FHotTrack) {
      InvalidateTabArea();
      FHotRepaint = true;
    }
    if (FTabHints) {
      if (Application) Application->CancelHint();
      if (!FTabs->Items(i)->Hint.empty()) SetHint(FTabs->Items(i)->Hint);
    }
    if (!FHotTimer) {
      FHotTimer = true;
      SetTimer(Handle(), kHotTimerId, 60);
    }
    return;
  }
  // Off the tabs, hot tracking ends. Over the empty part of the strip, FOwnHint is cleared so
  // EndHotTrack sets an empty hint, then it is restored for later.
  const bool inside = PtInRect(TabAreaRect(), TPoint(X, Y));
  const std::string own = FOwnHint;
  if (FTabHints) {
    if ((FHotTab >= 0 || inside) && Application) Application->CancelHint();
    // The empty part of the strip shows no hint.
    if (inside) FOwnHint.clear();
  }
  EndHotTrack();
  if (FTabHints && inside) FOwnHint = own;
}

// ---- keyboard ----------------------------------------------------------------------------------

void TKvCustomTabControl::KeyDown(uint16_t& Key, TShiftState Shift) {
  // The OnKeyDown, OnChanging and OnChange handlers may free the tab control.
  TControlWatch self(this);
  TCustomControl::KeyDown(Key, Shift);
  if (!self) return;
  const int32_t n = FTabs->Count();
  if (n == 0) return;
  UpdateLayout();
  if (!self) return;
  int32_t t = FTabIndex;
  const bool left = FTabOrientation == TKvTabOrientation::toLeft;
  // Home and End pick the first or last selectable tab in display order. The order flips for
  // left-side tabs and again for Reverse; for left tabs without Reverse, Home searches from the
  // last tab.
  if (Key == VK_HOME || Key == VK_END) {
    const bool reversed = left != Reverse();
    const bool upwards = (Key == VK_HOME) != reversed;
    for (int32_t k = 0; k < n; ++k) {
      const int32_t i = upwards ? k : n - 1 - k;
      // Reaching the current tab counts as found, so Home on the first selectable tab changes
      // nothing.
      if (i == FTabIndex || CanSelectTab(i)) {
        t = i;
        break;
      }
      if (!self) return;
    }
  } else if (Key == VK_LEFT || Key == VK_RIGHT || Key == VK_UP || Key == VK_DOWN) {
    // Arrows step to the next or previous selectable tab, wrapping at the ends. For left-side
    // tabs, Left and Up mean next; Reverse flips this. The search stops after one full circle.
    bool next = left ? (Key == VK_LEFT || Key == VK_UP) : (Key == VK_RIGHT || Key == VK_DOWN);
    if (Reverse()) next = !next;
    int32_t i = FTabIndex;
    for (int32_t k = 0; k < n; ++k) {
      if (next) i = i + 1 >= n ? 0 : i + 1;
      else i = i <= 0 ? n - 1 : i - 1;
      if (i == FTabIndex) break;
      if (CanSelectTab(i)) {
        t = i;
        break;
      }
      if (!self) return;
    }
  } else {
    return;
  }
  if (!self || t == FTabIndex) return;
  // CanSelectTab has already asked OnChanging, so the selection is made without asking again.
  SelectWithoutAsking(t);
  if (self) DoTabClick();
}

// ---- messages ----------------------------------------------------------------------------------

void TKvCustomTabControl::Dispatch(TMessage& M) {
  switch (M.Msg) {
    // Reports the background as erased; painting covers it.
    case WM_ERASEBKGND: M.Result = 1; return;
    // Keeps the arrow keys for KeyDown instead of dialog navigation.
    case WM_GETDLGCODE: M.Result = DLGC_WANTARROWS; return;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // Focus changes repaint the tabs, since the focus rectangle depends on them.
      InvalidateTabs();
      break;
    case CM_DRAG: {
      auto* r = reinterpret_cast<TDragRec*>(M.LParam);
      if (r->Msg == TDragMessage::dmDragEnd) {
        // This control's own drag is over, dropped anywhere or cancelled.
        if (r->Source == this) {
          StopDragTimer();
          EraseDragMarker();
          FDragOverTab = -1;
        }
        return;
      }
      // The rest reaches DragOver and DragDrop through the library's handling.
      break;
    }
    case WM_TIMER:
      if (M.WParam == kDragScrollTimerId) {
        DragScrollTick();
        return;
      }
      // A hot-track tick ends hot tracking once the cursor is over no tab, unless the check freed
      // the control.
      if (M.WParam == kHotTimerId && FHotTimer) {
        TPoint p = ScreenToClient(GetCursorPos());
        TControlWatch self(this);
        if (TabAtPoint(p.X, p.Y) < 0 && self) EndHotTrack();
        return;
      }
      break;
    case WM_SIZE:
      // The library handles the size first; then the layout is rebuilt for the new size.
      TCustomControl::Dispatch(M);
      TabsChanged();
      return;
    case CM_FONTCHANGED:
      // Keeps the tab font a copy of Font; the message still reaches the library below.
      FTabFont->Assign(*Font());
      TabsChanged();
      break;
    case CM_PARENTCOLORCHANGED:
      TCustomControl::Dispatch(M);
      // Follows the parent's colour only while ParentBackgroundColor is on, and repaints only on a
      // real change.
      if (FParentBackgroundColor && Parent() && FBackgroundColor != Parent()->Color()) {
        FBackgroundColor = Parent()->Color();
        InvalidateTabs();
      }
      return;
    case CM_COLORCHANGED:
      // With coloured tabs, a colour change is only passed to the child controls and the library
      // does not see it.
      if (FUseColoredTabs) {
        NotifyControls(CM_PARENTCOLORCHANGED);
      } else {
        TCustomControl::Dispatch(M);
        InvalidateTabs();
      }
      return;
    case CM_DESIGNHITTEST: {
      const int32_t i = TabAtPoint(M.XPos(), M.YPos());
      // Answers 1 for a tab other than the selected one, so a designer click there reaches the
      // control and switches tabs.
      M.Result = i >= 0 && i != FTabIndex ? 1 : 0;
      return;
    }
    case CM_DIALOGCHAR:
      if (CanFocus()) {
        for (int32_t i = 0; i < FTabs->Count(); ++i) {
          TKvTabData* T = FTabs->Items(i);
          // Looks for an enabled, visible tab whose caption has this accelerator. Result 1 marks
          // the key as used even if the focus is then refused.
          if (!T->Enabled || !T->Visible || !IsAccel(static_cast<uint32_t>(M.WParam), T->Caption)) continue;
          M.Result = 1;
          TControlWatch self(this);
          SetFocus();
          if (self && Focused()) {
            SetTabIndex(i);
            if (self && FTabIndex == i) DoTabClick();
          }
          return;
        }
      }
      break;
  }
  TCustomControl::Dispatch(M);
}
