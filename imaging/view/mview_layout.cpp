// Thumbnail view: cell layout, scroll bars, scrolling, hit testing, selection, mouse and keyboard.
#include <algorithm>

#include "imaging/foundation/geometry_helpers.h"
#include "imaging/view/mview.h"
#include "platform/base/numeric.h"
#include "platform/ui/forms.h"

namespace {

// Sets a flag of the view for the duration of a scope and puts the old value back, unless a handler
// freed the view meanwhile.
struct TFlagScope {
  // References to the view's watch and to one of its flags. The flag lives inside the view, so the
  // watch guards every later write.
  const TControlWatch& Self;
  bool& F;
  bool Old;
  // Saves the flag's current value before setting the new one, so nested scopes on the same flag
  // unwind in order.
  TFlagScope(const TControlWatch& ASelf, bool& AF, bool Value) : Self(ASelf), F(AF), Old(AF) { F = Value; }
  // Restores the saved value only while the watch still sees the view. If a handler freed the
  // view, F refers to freed memory and is left alone.
  ~TFlagScope() {
    if (Self) F = Old;
  }
};

}  // namespace

// ============================================================ layout

int32_t TQuillotMView::ViewClientWidth() const {
  // Without a parent window (offscreen use), the control's outer size stands in for the client
  // area.
  if (HasParentWindow()) return ClientWidth();
  return Width();
}

int32_t TQuillotMView::ViewClientHeight() const {
  if (HasParentWindow()) return ClientHeight();
  return Height();
}

int32_t TQuillotMView::ColumnCount() const {
  // FGridWidth -1 fits as many cells as the client width holds after one leading border. With
  // width 500, border 4 and thumb 96: (500-4)/100 = 4 columns. A result of 0 never matches c in
  // ComputeLayout, so every entry lands in one row.
  if (FGridWidth == -1) return (ViewClientWidth() - FHorizBorder) / (FHorizBorder + FThumbWidth);
  return FGridWidth;
}

// Gives each entry its pixel position, row and column on a pitch of thumb plus border. The content
// extent is the largest cell origin plus one pitch. Example: 5 entries, 2 columns, 96x72 thumbs,
// border 4, grid mode. The last column's X is 100+4=104, so the content width is 104+100=204.
void TQuillotMView::ComputeLayout() {
  FContentWidth = 0;
  FContentHeight = 0;
  const int32_t cols = ColumnCount();
  int32_t c = 0, r = 0;
  for (auto& e : FEntries) {
    e->X = c * (FThumbWidth + FHorizBorder);
    e->Y = r * (FThumbHeight + FVertBorder);
    if (FDisplayMode == TQxMDisplayMode::mdGrid) {
      e->X += FHorizBorder;
      e->Y += FVertBorder;
    }
    e->Row = r;
    e->Column = c;
    FContentWidth = std::max(FContentWidth, e->X);
    FContentHeight = std::max(FContentHeight, e->Y);
    if (FDisplayMode == TQxMDisplayMode::mdSingle) {
      c = 0;
      r = 0;
    } else {
      ++c;
      if (c == cols) {
        c = 0;
        ++r;
      }
    }
  }
  FContentWidth += FThumbWidth + FHorizBorder;
  FContentHeight += FThumbHeight + FVertBorder;
}

void TQuillotMView::GetMaxViewPos(int32_t& MaxX, int32_t& MaxY) const {
  // Content smaller than the client gives 0, so positions never go negative.
  MaxX = std::max(FContentWidth - ViewClientWidth(), 0);
  MaxY = std::max(FContentHeight - ViewClientHeight(), 0);
}

void TQuillotMView::UpdateView() { Relayout(true); }

void TQuillotMView::Relayout(bool ClearThumbs) {
  // Skipped while painting is locked, while already laying out (a handler called back in) and
  // during destruction.
  if (FPaintLock > 0 || FInRelayout || FDestroying) return;
  const bool windowed = HasParentWindow();
  // Offscreen views lay out only when OffscreenMode is set.
  if (!windowed && !OffscreenMode) return;
  // OnViewChange may free the view: then nothing more of it is touched.
  TControlWatch self(this);
  TFlagScope end(self, FInRelayout, true);
  if (ClearThumbs) ClearDisplayThumbnails();
  {
    std::lock_guard<std::recursive_mutex> l(FLock);
    ComputeLayout();
  }
  // Showing or hiding a bar changes the client size, which changes the maximum view positions. The
  // loop therefore clamps and settles the bars again until the client size stops changing, for at
  // most 9 passes.
  for (int pass = 0; pass < 9; ++pass) {
    const int32_t cw = ViewClientWidth(), ch = ViewClientHeight();
    int32_t mx = 0, my = 0;
    GetMaxViewPos(mx, my);
    bool changed = false;
    if (FViewX > mx) {
      FViewX = mx;
      changed = true;
    }
    if (FViewY > my) {
      FViewY = my;
      changed = true;
    }
    if (changed) DoViewChange(0);
    // DoViewChange may have freed the view.
    if (!self) return;
    // Offscreen views have no scroll bars, so one clamp is enough.
    if (!windowed) break;
    try {
      // Bars always use the fixed range 0..65535, and Factor converts pixels into that range. With
      // Extent 400 and Max 1000, Factor = 1399/65536 ≈ 0.0213, so the page size is about 18738
      // units. SetViewX, SetViewY and HandleScroll reuse the stored factor.
      auto settle = [&](int32_t Bar, int32_t Extent, int32_t Max, int32_t Pos, double& Factor) {
        // Nothing to scroll on this axis, so the bar is hidden and its factor keeps its old value.
        if (Max < 1) {
          QxShowScrollBar(this, Bar, false, FFlatScrollBars);
          return;
        }
        Factor = double(Extent + Max - 1) / 65536.0;
        QxSetScrollBar(this, Bar, 0, 65535, int32_t(Trunc(Extent / Factor)), int32_t(Trunc(Pos / Factor)), true,
                       FFlatScrollBars);
        QxEnableScrollBar(this, Bar, 0, FFlatScrollBars);
        QxShowScrollBar(this, Bar, true, FFlatScrollBars);
      };
      if (FScrollBars == TScrollStyle::ssHorizontal || FScrollBars == TScrollStyle::ssBoth)
        settle(SB_HORZ, cw, mx, FViewX, FHScrollFactor);
      if (FScrollBars == TScrollStyle::ssVertical || FScrollBars == TScrollStyle::ssBoth)
        settle(SB_VERT, ch, my, FViewY, FVScrollFactor);
    } catch (...) {
    }
    if (ViewClientWidth() == cw && ViewClientHeight() == ch) break;
  }
  // Runs after the loop, so it also runs when the bars could not be set.
  NotifyBitmapChange();
  Invalidate();
}

void TQuillotMView::SetScrollBars(TScrollStyle Value) {
  FScrollBars = Value;
  if (HasParentWindow()) {
    // Hides the bars the new style excludes. Relayout then shows the ones it includes that have
    // something to scroll.
    if (Value != TScrollStyle::ssVertical && Value != TScrollStyle::ssBoth)
      QxShowScrollBar(this, SB_VERT, false, FFlatScrollBars);
    if (Value != TScrollStyle::ssHorizontal && Value != TScrollStyle::ssBoth)
      QxShowScrollBar(this, SB_HORZ, false, FFlatScrollBars);
  }
  // False keeps the display thumbnails, since only the bars change.
  Relayout(false);
}

void TQuillotMView::SetFlatScrollBars(bool Value) {
  if (Value == FFlatScrollBars) return;
  FFlatScrollBars = Value;
  // Only switching flat bars on resets them. Switching off just records the flag for the next
  // layout.
  if (Value && HasParentWindow()) {
    // Both bars start from the full range and hidden; the next layout shows what it needs.
    QxSetScrollRange(this, SB_HORZ, 0, 65535, false, false);
    QxSetScrollRange(this, SB_VERT, 0, 65535, false, false);
    QxShowScrollBar(this, SB_HORZ, false, true);
    QxShowScrollBar(this, SB_VERT, false, true);
  }
}

// ============================================================ scrolling

void TQuillotMView::SetViewX(int32_t X) {
  // Compares the unclamped request, so an out-of-range request equal to nothing still clamps and
  // repaints.
  if (X == FViewX) return;
  int32_t mx = 0, my = 0;
  GetMaxViewPos(mx, my);
  FViewX = std::clamp(X, 0, mx);
  Invalidate();
  if ((FScrollBars == TScrollStyle::ssHorizontal || FScrollBars == TScrollStyle::ssBoth) && HasParentWindow())
    QxSetScrollPos(this, SB_HORZ, int32_t(Trunc(FViewX / FHScrollFactor)), true, FFlatScrollBars);
}

void TQuillotMView::SetViewY(int32_t Y) {
  if (Y == FViewY) return;
  int32_t mx = 0, my = 0;
  GetMaxViewPos(mx, my);
  FViewY = std::clamp(Y, 0, my);
  Invalidate();
  if ((FScrollBars == TScrollStyle::ssVertical || FScrollBars == TScrollStyle::ssBoth) && HasParentWindow())
    QxSetScrollPos(this, SB_VERT, int32_t(Trunc(FViewY / FVScrollFactor)), true, FFlatScrollBars);
}

void TQuillotMView::SetViewXY(int32_t X, int32_t Y) {
  if (X == FViewX && Y == FViewY) return;
  int32_t mx = 0, my = 0;
  GetMaxViewPos(mx, my);
  FViewX = std::clamp(X, 0, mx);
  FViewY = std::clamp(Y, 0, my);
  Invalidate();
  if (!HasParentWindow()) return;
  if (FScrollBars == TScrollStyle::ssHorizontal || FScrollBars == TScrollStyle::ssBoth)
    QxSetScrollPos(this, SB_HORZ, int32_t(Trunc(FViewX / FHScrollFactor)), true, FFlatScrollBars);
  if (FScrollBars == TScrollStyle::ssVertical || FScrollBars == TScrollStyle::ssBoth)
    QxSetScrollPos(this, SB_VERT, int32_t(Trunc(FViewY / FVScrollFactor)), true, FFlatScrollBars);
}

void TQuillotMView::HandleScroll(TMessage& Message, bool Horizontal) {
  TControlWatch self(this);
  TFlagScope user(self, FInUserAction, true);
  // Each axis has its own parameters. A LineAmount of -1 means one cell pitch, and a PageAmount of
  // -1 means the client extent on that axis.
  TQxScrollBarParams* p = Horizontal ? FHorzScrollParams.get() : FVertScrollParams.get();
  const int32_t pos = Horizontal ? FViewX : FViewY;
  const int32_t line = p->LineAmount == -1 ? (Horizontal ? FThumbWidth + FHorizBorder : FThumbHeight + FVertBorder)
                                           : p->LineAmount;
  const int32_t page = p->PageAmount == -1 ? (Horizontal ? ViewClientWidth() : ViewClientHeight()) : p->PageAmount;
  const double factor = Horizontal ? FHScrollFactor : FVScrollFactor;
  int32_t mx = 0, my = 0;
  GetMaxViewPos(mx, my);
  // The high word carries the thumb position in the 0..65535 bar range. Multiplying by the factor
  // gives pixels: with factor 0.0213, thumb 32768 gives 697.
  const int32_t thumb = int32_t(Message.WParamHi());
  int32_t v = pos;
  switch (int(Message.WParamLo())) {
    case SB_LINEUP: v = pos - line; break;
    case SB_LINEDOWN: v = pos + line; break;
    case SB_PAGEUP: v = pos - page; break;
    case SB_PAGEDOWN: v = pos + page; break;
    case SB_THUMBPOSITION: v = int32_t(Trunc(thumb * factor)); break;
    case SB_THUMBTRACK:
      // Dragging the thumb moves the view only with LiveTracking on. Otherwise it returns before
      // any change or notification.
      if (!p->LiveTracking) return;
      v = int32_t(Trunc(thumb * factor));
      break;
    case SB_TOP: v = 0; break;
    case SB_BOTTOM: v = Horizontal ? mx : my; break;
    // Other codes keep the current position, but OnViewChange still fires below.
    default: break;
  }
  if (Horizontal)
    SetViewX(v);
  else
    SetViewY(v);
  // Fires only because the scope above marks this as a user action.
  DoViewChange(0);
}

void TQuillotMView::WMHScroll(TMessage& Message) {
  TControlWatch self(this);
  // The base handler may run user handlers that free the view.
  TQxView::WMHScroll(Message);
  if (self) HandleScroll(Message, true);
}

void TQuillotMView::WMVScroll(TMessage& Message) {
  TControlWatch self(this);
  TQxView::WMVScroll(Message);
  if (self) HandleScroll(Message, false);
}

void TQuillotMView::WMMouseWheel(TMessage& Message) {
  // OnMouseWheel may free the view.
  TControlWatch self(this);
  TQxView::WMMouseWheel(Message);
  if (!self) return;
  TFlagScope user(self, FInUserAction, true);
  // The wheel delta is a signed 16-bit value. Any positive delta moves up exactly one row, and any
  // other delta moves down one row, whatever its size.
  const int32_t delta = int16_t(Message.WParamHi());
  const int32_t row = FThumbHeight + FVertBorder;
  SetViewY(delta > 0 ? FViewY - row : FViewY + row);
  DoViewChange(0);
}

// ============================================================ hit testing

int32_t TQuillotMView::EntryAt(int32_t Row, int32_t Column) const { return Column + Row * ColumnCount(); }

int32_t TQuillotMView::ImageAt(int32_t X, int32_t Y) const {
  // In single mode every point hits the entry being played.
  if (FDisplayMode == TQxMDisplayMode::mdSingle) return FPlayIndex;
  // Converts the point to content coordinates and divides by the cell pitch. Example: with 4
  // columns, row 1 and column 2 give entry 6.
  const int32_t row = (Y + FViewY) / (FVertBorder + FThumbHeight);
  const int32_t col = (X + FViewX) / (FHorizBorder + FThumbWidth);
  const int32_t idx = EntryAt(row, col);
  // Points past the last entry miss.
  if (idx >= ImageCount()) return -1;
  if (idx < 0) return idx;
  const TQxMViewEntry* e = FEntries[size_t(idx)].get();
  const int32_t x = e->X - FViewX, y = e->Y - FViewY;
  // A column beyond the column count wraps into the next row's index, and border gaps map to a
  // cell too. This inclusive rectangle test against the entry's real position rejects both.
  if (X >= x && X <= x + FThumbWidth && Y >= y && Y <= y + FThumbHeight) return idx;
  return -1;
}

// Returns 0 for an unknown index. Otherwise it returns how the cell relates to the client
// rectangle, where MoveSelection treats 2 as needing no scrolling.
int32_t TQuillotMView::EntryVisibility(int32_t Index) const {
  const TQxMViewEntry* e = Entry(Index);
  if (!e) return 0;
  const int32_t x = e->X - FViewX, y = e->Y - FViewY;
  return QxRectRelation(0, 0, ViewClientWidth() - 1, ViewClientHeight() - 1, x, y, x + FThumbWidth - 1,
                        y + FThumbHeight - 1);
}

bool TQuillotMView::IsEntryVisible(int32_t Index) const {
  const TQxMViewEntry* e = Entry(Index);
  if (!e) return false;
  const int32_t x = e->X - FViewX, y = e->Y - FViewY;
  // Tests against the control's full Width and Height, not the client extent that EntryVisibility
  // uses.
  return QxRectsOverlap(x, y, x + FThumbWidth - 1, y + FThumbHeight - 1, 0, 0, Width() - 1, Height() - 1);
}

// ============================================================ selection

void TQuillotMView::DoViewChange(int32_t Change) {
  // Handlers fire only inside a user action (mouse, keyboard, scroll). Changes made in code stay
  // silent.
  if (OnViewChange && FInUserAction) OnViewChange(this, Change);
}

void TQuillotMView::DoImageSelect(int32_t Index) {
  if (OnImageSelect && FInUserAction) OnImageSelect(this, Index);
}

void TQuillotMView::DoImageDeselect(int32_t Index) {
  // Also silent while the view is being destroyed.
  if (OnImageDeselect && FInUserAction && !FDestroying) OnImageDeselect(this, Index);
}

bool TQuillotMView::IsImageSelected(int32_t Index) const {
  // Covers both the single current image and the multi-selection list.
  if (Index == FSelectedImage) return true;
  return std::find(FMultiSelection.begin(), FMultiSelection.end(), Index) != FMultiSelection.end();
}

void TQuillotMView::ChangeSelection(int32_t Index) {
  // Reset first, so callers see false when nothing was changed.
  FSelectionChanged = false;
  if (FPlaying || Index < 0 || Index >= ImageCount()) return;
  // Hands the cached bitmap of the previous selection back to the image store under the lock.
  if (FSelectedImage >= 0 && FSelectedBitmap) {
    std::lock_guard<std::recursive_mutex> l(FLock);
    FImageStore->ReleaseBitmap(FSelectedBitmap, true);
  }
  // The select and deselect handlers may free the view: the caller checks its own watch.
  TControlWatch self(this);
  if (FEnableMultiSelect) {
    auto it = std::find(FMultiSelection.begin(), FMultiSelection.end(), Index);
    // A plain selection first clears the whole multi-selection through the deselect handlers.
    // False from DeselectEach means the view is gone.
    if (!FAddingToSelection) {
      if (!DeselectEach()) return;
    } else if (it != FMultiSelection.end() &&
               (!MultiSelectionOptions.Contains(TQxMultiSelectionOptionsItems::qxmoLeaveOneSelected) ||
                FMultiSelection.size() > 1)) {
      DoImageDeselect(Index);
      if (!self) return;
      // Searched again because the deselect handler may have changed the list.
      it = std::find(FMultiSelection.begin(), FMultiSelection.end(), Index);
      if (it != FMultiSelection.end()) FMultiSelection.erase(it);
      // Without FKeepToggled the toggle just removes the image and leaves no current image. With
      // it, the image falls through and is selected again as current.
      if (!FKeepToggled) {
        FSelectedImage = -1;
        FSelectedBitmap = nullptr;
        FSelectionChanged = true;
        return;
      }
    }
    // Moves the index to the end, so the list holds no duplicates and its last item is the most
    // recent.
    it = std::find(FMultiSelection.begin(), FMultiSelection.end(), Index);
    if (it != FMultiSelection.end()) FMultiSelection.erase(it);
    FMultiSelection.push_back(Index);
  }
  FSelectedImage = Index;
  FSelectionChanged = true;
  FSelectedBitmap = nullptr;
  NotifyBitmapChange();
  // Called last: the handler may free the view.
  DoImageSelect(Index);
}

void TQuillotMView::SelectImage(int32_t Index) {
  if (FPlaying || Index < 0 || Index >= ImageCount()) return;
  // Reselecting the current image does nothing, except in add mode where it toggles.
  if (Index == FSelectedImage && !FAddingToSelection) return;
  TControlWatch self(this);
  ChangeSelection(Index);
  if (self) Relayout(false);
}

void TQuillotMView::DeselectAll() {
  // Returns the current entry's store bitmap before the selection is dropped.
  if (FSelectedImage >= 0) {
    std::lock_guard<std::recursive_mutex> l(FLock);
    if (TQxMViewEntry* e = Entry(FSelectedImage); e && e->StoreImage)
      FImageStore->ReleaseRecordBitmap(e->StoreImage, true);
  }
  if (FEnableMultiSelect) {
    if (!DeselectEach()) return;
  } else {
    TControlWatch self(this);
    DoImageDeselect(FSelectedImage);
    if (!self) return;
  }
  FSelectedImage = -1;
  FSelectedBitmap = nullptr;
}

bool TQuillotMView::DeselectEach() {
  // Walked by copy: a handler may change the selection, or free the view.
  TControlWatch self(this);
  // Each handler sees the list unchanged. The list is cleared only after every handler ran and the
  // view survived.
  const std::vector<int32_t> selected = FMultiSelection;
  for (int32_t i : selected) {
    DoImageDeselect(i);
    if (!self) return false;
  }
  FMultiSelection.clear();
  return true;
}

void TQuillotMView::DeselectAllAndUpdate() {
  TControlWatch self(this);
  DeselectAll();
  if (self) Relayout(false);
}

void TQuillotMView::SelectRangeTo(int32_t b, int32_t idx) {
  TControlWatch self(this);
  // Skips both endpoints (the caller selects the target itself), indexes out of range and images
  // already selected. It stops once the view is freed.
  auto add = [&](int32_t i) {
    if (self && i != b && i != idx && i >= 0 && i < ImageCount() &&
        std::find(FMultiSelection.begin(), FMultiSelection.end(), i) == FMultiSelection.end())
      ChangeSelection(i);
  };
  // Region mode selects the rectangle of rows and columns between the two images. With 4 columns,
  // b=1 (row 0, column 1) and idx=10 (row 2, column 2) cover 1, 2, 5, 6, 9 and 10, so 2, 5, 6 and
  // 9 are added here.
  if (MultiSelectionOptions.Contains(TQxMultiSelectionOptionsItems::qxmoRegion)) {
    const int32_t r1 = std::min(ImageRow(b), ImageRow(idx)), r2 = std::max(ImageRow(b), ImageRow(idx));
    const int32_t c1 = std::min(ImageColumn(b), ImageColumn(idx)), c2 = std::max(ImageColumn(b), ImageColumn(idx));
    for (int32_t r = r1; r <= r2 && self; ++r)
      for (int32_t c = c1; c <= c2 && self; ++c) add(EntryAt(r, c));
  } else if (b < idx) {
    for (int32_t i = b + 1; i < idx && self; ++i) add(i);
  } else {
    for (int32_t i = b - 1; i > idx && self; --i) add(i);
  }
}

void TQuillotMView::SelectAt(int32_t X, int32_t Y, TShiftState Shift) {
  TControlWatch self(this);
  // Ctrl or Shift turns on add mode for this call only.
  TFlagScope adding(self, FAddingToSelection, FAddingToSelection || Shift.Contains(ssCtrl) || Shift.Contains(ssShift));
  const int32_t idx = ImageAt(X, Y);
  if (idx < 0) return;
  // Shift extends from the current image to the hit one before the hit one itself becomes current.
  if (FEnableMultiSelect && (idx != FSelectedImage || FAddingToSelection) && Shift.Contains(ssShift))
    SelectRangeTo(FSelectedImage, idx);
  if (!self) return;
  ChangeSelection(idx);
  if (!self) return;
  if (FVisibleSelection) Relayout(false);
  if (self) NotifyBitmapChange();
}

// ============================================================ mouse

void TQuillotMView::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  // OnMouseDown, the focus change and the selection handlers may free the view: the press ends there.
  TControlWatch self(this);
  TQxView::MouseDown(Button, Shift, X, Y);
  if (!self) return;
  TFlagScope user(self, FInUserAction, true);
  // The press that follows a double click is swallowed.
  if (FDoubleClicked) {
    FDoubleClicked = false;
    return;
  }
  if (CanFocus() && HasParentWindow()) SetFocus();
  if (!self) return;
  // The press position and view origin drive drag scrolling in MouseMove and MouseUp.
  FPressX = X;
  FPressY = Y;
  FPressViewX = FViewX;
  FPressViewY = FViewY;
  FPressIndex = FHoverIndex = ImageAt(X, Y);
  FRangeSelected = false;
  FMouseDownPending = true;
  // Cleared so MouseUp can tell whether this press already changed the selection.
  FSelectionChanged = false;
  // Only a left press with mmiSelect selects here. With qxmoSelectOnMouseUp, selection waits for
  // MouseUp.
  if (Button != TMouseButton::mbLeft || !FMouseInteract.Contains(TQxMMouseInteractItems::mmiSelect) ||
      MultiSelectionOptions.Contains(TQxMultiSelectionOptionsItems::qxmoSelectOnMouseUp))
    return;
  const int32_t idx = ImageAt(X, Y);
  // A Shift press rebuilds the selection from the anchor (or image 0) to the point. Add mode is
  // off while the anchor is selected, so the list restarts with it. FRangeSelected keeps MouseUp
  // from selecting again.
  if (Shift.Contains(ssShift) && FEnableMultiSelect) {
    TFlagScope keep(self, FKeepToggled, true);
    {
      TFlagScope adding(self, FAddingToSelection, false);
      DeselectAll();
      if (!self) return;
      ChangeSelection(FShiftAnchor < 0 ? 0 : FShiftAnchor);
      if (!self) return;
    }
    SelectAt(X, Y, TShiftState{ssShift});
    if (!self) return;
    FRangeSelected = true;
  } else if (idx >= 0 && IsImageSelected(idx)) {
    FShiftAnchor = idx;
  } else {
    FShiftAnchor = idx;
    SelectAt(X, Y, Shift);
  }
}

void TQuillotMView::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  TControlWatch self(this);
  TQxView::MouseMove(Shift, X, Y);
  if (!self) return;
  // Acts only while a press seen by MouseDown is still held.
  if (!FMouseDownPending || !(Shift.Contains(ssLeft) || Shift.Contains(ssRight) || Shift.Contains(ssMiddle)))
    return;
  TFlagScope user(self, FInUserAction, true);
  if (FMouseInteract.Contains(TQxMMouseInteractItems::mmiSelect) && FEnableMultiSelect) {
    const int32_t idx = ImageAt(X, Y);
    // Dragging onto another image rebuilds the range from the pressed image. Gaps (-1) keep the
    // last range.
    if (idx != FHoverIndex && idx != -1) {
      FHoverIndex = idx;
      TFlagScope keep(self, FKeepToggled, true);
      {
        TFlagScope adding(self, FAddingToSelection, false);
        DeselectAll();
        if (!self) return;
        ChangeSelection(FPressIndex < 0 ? 0 : FPressIndex);
        if (!self) return;
      }
      SelectAt(X, Y, TShiftState{ssShift});
      if (!self) return;
      FRangeSelected = true;
    }
  }
  if (FMouseInteract.Contains(TQxMMouseInteractItems::mmiScroll) && (X != FPressX || Y != FPressY)) {
    // Drag scrolling moves the view against the pointer. Press at Y 100 with view 50, pointer now
    // at 80: the view goes to 70.
    SetViewXY(FPressViewX + FPressX - X, FPressViewY + FPressY - Y);
    DoViewChange(0);
  }
}

void TQuillotMView::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TControlWatch self(this);
  TQxView::MouseUp(Button, Shift, X, Y);
  if (!self) return;
  TFlagScope user(self, FInUserAction, true);
  // Ignored unless this view saw the press.
  if (!FMouseDownPending) return;
  FMouseDownPending = false;
  if (FPlaying || Button != TMouseButton::mbLeft) return;
  const bool select = FMouseInteract.Contains(TQxMMouseInteractItems::mmiSelect);
  // With select-on-mouse-up, a range already built by dragging is kept. Otherwise the release
  // selects only when the press changed nothing.
  if (MultiSelectionOptions.Contains(TQxMultiSelectionOptionsItems::qxmoSelectOnMouseUp)) {
    if (!FRangeSelected && select) SelectAt(X, Y, Shift);
  } else if (!FSelectionChanged && select) {
    SelectAt(X, Y, Shift);
  }
  if (!self) return;
  // Sets the final drag-scroll position for this release.
  if (FMouseInteract.Contains(TQxMMouseInteractItems::mmiScroll))
    SetViewXY(FPressViewX + FPressX - X, FPressViewY + FPressY - Y);
}

// ============================================================ keyboard

void TQuillotMView::KeyDown(uint16_t& Key, TShiftState Shift) {
  // OnKeyDown and the selection and view handlers may free the view: the key ends there.
  TControlWatch self(this);
  TQxView::KeyDown(Key, Shift);
  if (!self) return;
  TFlagScope user(self, FInUserAction, true);
  if (FPlaying || !FKeyInteract.Contains(TQxMKeyInteractItems::mkiMoveSelected)) return;
  int32_t move;
  // Each key picks a move for MoveSelection: 0 previous, 1 next, 2 row up, 3 row down, 4 first, 5
  // last, 6 page forward, 7 page back.
  switch (Key) {
    case 33: move = 7; break;
    case 34: move = 6; break;
    case 35: move = 5; break;
    case 36: move = 4; break;
    case 37: move = 0; break;
    case 38: move = 2; break;
    case 39: move = 1; break;
    case 40: move = 3; break;
    default: return;
  }
  const bool modifier = Shift.Contains(ssCtrl) || Shift.Contains(ssShift);
  {
    // Ctrl or Shift with multi-select adds to the selection and keeps toggled images. Otherwise
    // both flags stay as they were.
    const bool multi = FEnableMultiSelect && modifier;
    TFlagScope adding(self, FAddingToSelection, multi ? true : FAddingToSelection);
    TFlagScope keep(self, FKeepToggled, multi ? true : FKeepToggled);
    MoveSelection(move);
    if (!self) return;
    DoViewChange(0);
    if (!self) return;
  }
  // A plain move resets the Shift anchor to the new current image.
  if (FEnableMultiSelect && !modifier) FShiftAnchor = FSelectedImage;
  Relayout(false);
}

void TQuillotMView::MoveSelection(TQxMSelectionMove Move) {
  const int32_t count = ImageCount();
  if (count == 0) return;
  const int32_t cols = ColumnCount();
  // Counts only the rows that fully fit. With height 300, border 4 and thumb 72: (300-4)/76 = 3
  // rows. With 4 columns a page is 12 images.
  const int32_t rows = (ViewClientHeight() - FVertBorder) / (FVertBorder + FThumbHeight);
  const int32_t page = cols * rows;
  const int32_t sel = FSelectedImage;
  int32_t target = -1;
  // Kind selects how the view scrolls to the new image afterwards.
  int kind = 0;  // 0 none, 1 previous, 2 next, 3 top, 4 bottom, 5 origin
  switch (Move) {
    case 0:
      // From image 0, previous gives -1: nothing is selected, but the view may still scroll to the
      // current image.
      if (sel < 0) return;
      target = sel - 1;
      kind = 1;
      break;
    case 1:
      target = sel < 0 ? 0 : sel + 1;
      kind = 2;
      break;
    case 2:
      if (sel < 0) return;
      // FGridWidth 0 puts all entries in one row, so up and down step by one image.
      if (FGridWidth == 0) {
        target = sel - 1;
      } else if (sel - cols >= 0) {
        target = sel - cols;
      }
      kind = 3;
      break;
    case 3:
      if (FGridWidth == 0) {
        target = sel + 1;
      } else if (sel + cols < count) {
        target = sel + cols;
      }
      kind = 4;
      break;
    case 4: target = 0; kind = 5; break;
    case 5: target = count - 1; kind = 4; break;
    // With no selection, sel is -1, so a page forward lands on image page-1.
    case 6: target = std::min(sel + page, count - 1); kind = 4; break;
    case 7:
      if (sel < 0) return;
      target = std::max(sel - page, 0);
      kind = 3;
      break;
    default: return;
  }
  TControlWatch self(this);
  if (target >= 0) SelectImage(target);
  // Returns when the view was freed, nothing is selected or the image is already fully shown.
  if (!self || FSelectedImage < 0 || EntryVisibility(FSelectedImage) == 2) return;
  const TQxMViewEntry* e = Entry(FSelectedImage);
  const int32_t cw = ViewClientWidth(), ch = ViewClientHeight();
  switch (kind) {
    // Aligns the image to the top-left (previous) or bottom-right (next) of the client area,
    // keeping one border of margin.
    case 1: SetViewXY(e->X - FHorizBorder, e->Y - FVertBorder); break;
    case 2:
      SetViewXY(e->X + FThumbWidth + FHorizBorder - cw, e->Y + FThumbHeight + FVertBorder - ch);
      break;
    case 3:
      SetViewY(e->Y - FVertBorder);
      // Scrolls vertically first and horizontally only if the image is still not fully shown.
      if (EntryVisibility(FSelectedImage) != 2) SetViewX(e->X - FHorizBorder);
      break;
    case 4:
      SetViewY(e->Y + FThumbHeight + FVertBorder - ch);
      if (EntryVisibility(FSelectedImage) != 2) SetViewX(e->X + FThumbWidth + FHorizBorder - cw);
      break;
    case 5: SetViewXY(0, 0); break;
    default: break;
  }
}
