// TQuillotView: what the mouse and keyboard do in the view: zoom clicks, drag scrolling, rectangle,
// ellipse, polygon, lasso, magic-wand and zoom-rectangle selections, grips, moving a selection, and moving,
// resizing and rotating layers.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/dib_bitmap.h"
#include "imaging/foundation/geometry_helpers.h"
#include "imaging/foundation/mask.h"
#include "imaging/processing/proc.h"
#include "imaging/view/view.h"
#include "imaging/view/view_internal.h"
#include "platform/base/numeric.h"
#include "platform/ui/forms.h"

namespace {

using MI = TQxMouseInteractItems;
using SO = TQxSelectionOptionsItems;


// The elements numbered First..Last.
TQxMouseInteract Range(MI First, MI Last) {
  TQxMouseInteract s;
  // Walks the enumerators' underlying integer values from First to Last, both included, so the
  // result depends on the enumerator order; a First placed after Last gives an empty set.
  for (int i = int(First); i <= int(Last); ++i) s.Include(MI(i));
  return s;
}

// miSelectZoom is not one of these modes, so the hover code treats the zoom-rectangle mode like
// having no selection mode.
bool HasSelectionMode(TQxMouseInteract M) {
  return M.Contains(MI::miSelect) || M.Contains(MI::miSelectPolygon) || M.Contains(MI::miSelectCircle) ||
         M.Contains(MI::miSelectMagicWand) || M.Contains(MI::miSelectLasso);
}

bool HasLayerMode(TQxMouseInteract M) {
  return M.Contains(MI::miMoveLayers) || M.Contains(MI::miResizeLayers) || M.Contains(MI::miRotateLayers);
}

// Grips share cursors in pairs: 1 with 3, 2 with 4, 5 with 6, and 7 with 8. Any other grip value,
// including 0 for no grip, gives cursor 0.
TCursor GripCursor(int32_t Grip) {
  switch (Grip) {
    case 1:
    case 3: return 1786;
    case 2:
    case 4: return 1788;
    case 5:
    case 6: return 1789;
    case 7:
    case 8: return 1787;
    default: return 0;
  }
}

// The zoom steps a click walks below 100 %.
constexpr double kZoomSteps[] = {2, 5, 10, 25, 33, 50, 75, 100};

std::string IntText(int64_t V) { return std::to_string(V); }

// %.15g drops trailing zeros, so 30.0 prints as "30" and 12.5 as "12.5". The suffix appended after
// the number is the same one that ends the rotation hint template in HandleMouseMove.
std::string AngleText(double A) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", A);
  return std::string(buf) + "\xC2\xB0";
}

}  // namespace

// ---- the combination rules ----

void TQuillotView::SetMouseInteract(TQxMouseInteract Value) {
  // Assigning the current value returns here, so a no-op assignment never closes an open polygon.
  if (Value == FMouseInteract) return;
  // Leaving polygon mode with a polygon still open commits the points placed so far, after the
  // trailing point is removed. The mask is cleared first, so the commit replaces the old selection
  // instead of adding to it.
  if (FPolygonOpen && FMouseInteract.Contains(MI::miSelectPolygon)) {
    RemoveTrailingPoint();
    if (FSelectionMask) FSelectionMask->Clear();
    CommitSelection();
    FPolygonOpen = false;
    FLassoActive = false;
    Invalidate();
  }
  // Only items that this assignment turns on drive the rules. Items that were already on, or that
  // are being turned off, never trigger a removal.
  const TQxMouseInteract added = Value - FMouseInteract;
  // The rules are tried in order and the first one whose Item was just added wins. For example, if
  // miScroll and miSelect are added together, the miScroll rule fires and removes miSelect.
  struct Rule {
    MI Item;
    TQxMouseInteract Removes;
  };
  // Every item from miMoveLayers to miRotateLayers in enumerator order.
  const TQxMouseInteract moveToRotate = Range(MI::miMoveLayers, MI::miRotateLayers);
  const Rule rules[] = {
      {MI::miScroll, Range(MI::miSelect, MI::miRotateLayers)},
      {MI::miSelect, TQxMouseInteract{MI::miScroll} + Range(MI::miSelectPolygon, MI::miRotateLayers)},
      {MI::miSelectPolygon, TQxMouseInteract{MI::miZoom, MI::miScroll, MI::miSelect} +
                                Range(MI::miSelectCircle, MI::miRotateLayers)},
      {MI::miSelectCircle, TQxMouseInteract{MI::miScroll, MI::miSelect, MI::miSelectPolygon} +
                               Range(MI::miSelectZoom, MI::miRotateLayers)},
      {MI::miSelectLasso, Range(MI::miScroll, MI::miSelectMagicWand) + moveToRotate},
      {MI::miSelectZoom, Range(MI::miScroll, MI::miSelectCircle) + Range(MI::miSelectMagicWand, MI::miRotateLayers)},
      {MI::miZoom, TQxMouseInteract{MI::miSelectPolygon, MI::miSelectMagicWand} + moveToRotate},
      {MI::miSelectMagicWand, Range(MI::miZoom, MI::miSelectZoom) + Range(MI::miSelectLasso, MI::miRotateLayers)},
  };
  bool ruled = false;
  for (const Rule& r : rules)
    if (added.Contains(r.Item)) {
      Value -= r.Removes;
      ruled = true;
      break;
    }
  // No rule fired, for example because only a layer mode was added or items were only removed, so
  // layer modes take priority. Example: going from {miZoom} to {miZoom, miMoveLayers} removes the
  // whole miZoom..miSelectLasso range and leaves {miMoveLayers}. Rotate and resize exclude each
  // other.
  if (!ruled) {
    const TQxMouseInteract low = Range(MI::miZoom, MI::miSelectLasso);
    if (Value.Contains(MI::miRotateLayers)) {
      Value -= low + TQxMouseInteract{MI::miResizeLayers};
    } else if (Value.Contains(MI::miMoveLayers)) {
      Value -= low;
    } else if (Value.Contains(MI::miResizeLayers)) {
      Value -= low + TQxMouseInteract{MI::miRotateLayers};
    }
  }
  // This runs on every real change, not only when rotate mode toggles. Without rotate mode
  // ApplyLayerRotations(-1) runs; with it, CropLayersToOpaque(-1) runs.
  if (!Value.Contains(MI::miRotateLayers))
    ApplyLayerRotations(-1);
  else
    CropLayersToOpaque(-1);
  FMouseInteract = Value;
}

// ---- helpers ----

void TQuillotView::EnterMouseHandler() {
  // The counter nests handlers. Only the outermost entry saves the caller's selection base and
  // switches to the client area, so a handler re-entered from an event fired inside another keeps
  // the base already in force. Each Enter must be paired with one Leave.
  if (FMouseHandlerDepth++ == 0) {
    FSavedSelectionBase = FSelectionBase;
    FSelectionBase = TQxSelectionBase::qxsbClientArea;
  }
}

void TQuillotView::LeaveMouseHandler() {
  // The caller's base comes back only when the outermost handler leaves.
  if (--FMouseHandlerDepth == 0) FSelectionBase = FSavedSelectionBase;
}

namespace {
// The mouse code's selection base for the length of a handler. Any event the handler fires may free the
// view: the scope then reads false, and the caller leaves at once without touching the view again.
class TMouseHandlerScope {
 public:
  // Enter runs at once. Leave is stored and runs from the destructor, but only if the watched view
  // still exists, so a handler whose events freed the view never touches it again.
  TMouseHandlerScope(TControl* View, std::function<void()> Enter, std::function<void()> Leave)
      : FSelf(View), FLeave(std::move(Leave)) {
    Enter();
  }
  ~TMouseHandlerScope() {
    if (FSelf) FLeave();
  }
  TMouseHandlerScope(const TMouseHandlerScope&) = delete;
  TMouseHandlerScope& operator=(const TMouseHandlerScope&) = delete;
  explicit operator bool() const { return bool(FSelf); }

 private:
  TControlWatch FSelf;
  std::function<void()> FLeave;
};
}  // namespace

// SwapSelectionBase is called once before the handler and once after it. The handler therefore
// runs under the swapped base, and the mouse code's base is back in place afterwards.
bool TQuillotView::RunWithCallerBase(const std::function<void()>& Handler) {
  TControlWatch self(this);
  SwapSelectionBase();
  try {
    Handler();
  } catch (...) {
    // On an exception the base is swapped back only if the view survived, and the exception is
    // rethrown.
    if (self) SwapSelectionBase();
    throw;
  }
  // A false result means the view was freed during the handler; the second swap is skipped.
  if (!self) return false;
  SwapSelectionBase();
  return true;
}

void TQuillotView::FireSelectionEvent(const TNotifyEvent& Event) {
  // An empty event skips both swaps. Callers do not use the result; they check their scope after
  // each call instead.
  if (Event) RunWithCallerBase([&] { Event(this); });
}

// Without a current layer the point is left unchanged. Example: DrawnRect from 10 to 110 and X =
// 150 gives X = 110.
void TQuillotView::ClampToCurrentLayer(int32_t& X, int32_t& Y) {
  TQxLayer* l = CurrentLayer();
  if (!l) return;
  const TRect& r = l->DrawnRect;
  // std::max keeps the upper bound at or above the lower one, which std::clamp requires. An
  // inverted rect (Right < Left) makes every X collapse to Left.
  X = std::clamp(X, r.Left, std::max(r.Left, r.Right));
  Y = std::clamp(Y, r.Top, std::max(r.Top, r.Bottom));
}

void TQuillotView::ApplyPendingRotations() {
  // One ApplyLayerRotations(-1) call is made as soon as any layer has a nonzero angle; if all
  // angles are zero nothing is called.
  for (TQxLayer* l : FLayers)
    if (l->RotationAngle != 0) {
      ApplyLayerRotations(-1);
      return;
    }
}

void TQuillotView::ResetDragStates() {
  // Ends every kind of drag at once. -1 means no layer and no selection move, and 0 means no grip.
  FRectDragging = FEllipseDragging = false;
  FSelGripDragged = 0;
  FSelectionMoveState = -1;
  FMovingLayer = FRotatingLayer = FRotationCenterLayer = -1;
  FLayerGripDragged = 0;
  FLayerResizeStarted = false;
  FLayerResizeByMouse = false;
  FLayerUndoSaved = false;
}

void TQuillotView::SnapToLastPoint(int32_t& X, int32_t& Y) {
  TQxLayer* l = CurrentLayer();
  // Nothing is snapped if there are no points yet or the last entry is a polygon separator.
  if (!l || FPolySelPoints.empty() || QxIsPolygonSeparator(FPolySelPoints.back())) return;
  const TPoint& p = FPolySelPoints.back();
  // Polygon points are stored in layer coordinates, so the last point is converted to client
  // coordinates before the 45° snap adjusts X and Y.
  QxSnapTo45(l->LayerToClientX(p.X), l->LayerToClientY(p.Y), X, Y);
}

int32_t TQuillotView::InsideSelectionForMove(int32_t X, int32_t Y, TShiftState Shift) {
  // Returns 0 when a drag should move the selection and -1 otherwise. Shift, an empty mask, or any
  // rectangle, polygon or ellipse still being drawn rules a move out. Callers store the result in
  // FSelectionMoveState and later hand it to MoveSelection.
  if (Shift.Contains(ssShift) || !FSelectionMask || FSelectionMask->IsEmpty() || FRectDragging || FPolygonOpen ||
      FEllipseDragging)
    return -1;
  TQxLayer* l = CurrentLayer();
  if (!l) return -1;
  const int32_t lx = l->ClientToLayerX(X), ly = l->ClientToLayerY(Y);
  // The bounds check comes before IsSelected, so points outside the mask never index it.
  if (lx < 0 || ly < 0 || lx >= FSelectionMask->Width() || ly >= FSelectionMask->Height()) return -1;
  if (!FSelectionMask->IsSelected(lx, ly)) return -1;
  // Even a point inside the selection only allows a move when qxsoMoveable is set.
  return FSelectionOptions.Contains(SO::qxsoMoveable) ? 0 : -1;
}

// Scrolls in steps for as long as the cursor lies outside the image area. Each step is the
// distance past the nearest edge: with the image's left edge at 20 and the cursor at x 5, dx is
// -15. Returns whether any scroll happened.
bool TQuillotView::AutoScrollWhileDragging() {
  bool scrolled = false;
  FAutoScrolling = true;
  for (;;) {
    // The cursor and the image bounds are read again on each pass, so the loop ends once the image
    // area reaches the cursor.
    const TPoint p = ScreenToClient(GetCursorPos());
    const int32_t l = FImageLeft, t = FImageTop, r = FImageLeft + FDestWidth, b = FImageTop + FDestHeight;
    const int32_t dx = p.X < l ? p.X - l : (p.X > r ? p.X - r : 0);
    const int32_t dy = p.Y < t ? p.Y - t : (p.Y > b ? p.Y - b : 0);
    if (dx == 0 && dy == 0) break;
    const int32_t ox = FViewOriginX, oy = FViewOriginY;
    SetViewOrigin(ox + dx, oy + dy);
    // The origin did not change, for example at the end of the scroll range. Stopping here keeps
    // the loop from spinning forever.
    if (FViewOriginX == ox && FViewOriginY == oy) break;
    scrolled = true;
    // The drag anchors move by the change in origin that actually happened, so they keep marking
    // the same image pixel.
    FDragStartX += ox - FViewOriginX;
    FDragStartY += oy - FViewOriginY;
    FImageDragStartX += ox - FViewOriginX;
    FImageDragStartY += oy - FViewOriginY;
    ShiftDragOrigin(dx, dy);
  }
  FAutoScrolling = false;
  return scrolled;
}

void TQuillotView::ShiftDragOrigin(int32_t DX, int32_t DY) {
  // Scrolling the origin by +DX moves the content DX pixels to the left in client space, so each
  // stored point is moved left by the same amount.
  FRubberX -= DX;
  FRubberY -= DY;
  FLastClampedX -= DX;
  FLastClampedY -= DY;
  FLastMouseX -= DX;
  FLastMouseY -= DY;
}

// ---- the control's mouse and key methods ----

void TQuillotView::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  // The control's overrides only forward to the Handle* methods below.
  HandleMouseDown(Button, Shift, X, Y);
}
void TQuillotView::MouseMove(TShiftState Shift, int32_t X, int32_t Y) { HandleMouseMove(Shift, X, Y); }
void TQuillotView::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  HandleMouseUp(Button, Shift, X, Y);
}
void TQuillotView::KeyDown(uint16_t& Key, TShiftState Shift) { HandleKeyDown(Key, Shift); }
void TQuillotView::KeyUp(uint16_t& Key, TShiftState Shift) { HandleKeyUp(Key, Shift); }
void TQuillotView::KeyPress(std::string& Key) { HandleKeyPress(Key); }

void TQuillotView::WMLButtonDblClk(TMessage& Message) {
  // OnDblClick may free the view.
  TControlWatch self(this);
  TQxView::WMLButtonDblClk(Message);
  if (!self) return;
  // A double click closes an open polygon. The Shift state is taken from the MK_SHIFT bit of the
  // message's WParam.
  CloseOpenPolygon((Message.WParam & MK_SHIFT) != 0);
}

// Arrows come to the view as keys; Tab and Shift+Tab, which the view has no use for, move the focus on.
void TQuillotView::WMGetDlgCode(TMessage& Message) { Message.Result = DLGC_WANTARROWS; }

bool TQuillotView::HandlePaletteChanged() {
  TCustomForm* main = Application ? Application->MainForm() : nullptr;
  TCanvas* c = main ? main->Canvas() : nullptr;
  if (c) {
    // Repaints only when realizing the palette against the main form's canvas returns a positive
    // value. Without a canvas it always repaints. The method always returns true.
    if (QxDrawDibRealize(FDrawDib, c, false) > 0) Invalidate();
  } else {
    Invalidate();
  }
  return true;
}

// ---- mouse down ----

void TQuillotView::HandleMouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  {
    // OnMouseDown may free the view.
    TControlWatch self(this);
    TQxView::MouseDown(Button, Shift, X, Y);
    if (!self) return;
  }
  // The scope starts after the inherited MouseDown, so OnMouseDown runs with the caller's
  // selection base and not the client-area one.
  TMouseHandlerScope scope(this, [this] { EnterMouseHandler(); }, [this] { LeaveMouseHandler(); });
  // Focus is taken only while the parent form is visible. Focus changes can fire events that free
  // the view, hence the check that follows.
  if (TCustomForm* f = ParentForm(); f && f->Visible() && CanFocus() && !Focused()) SetFocus();
  if (!scope) return;
  // The current filter is saved here and restored at the end of HandleMouseUp. Between the two, a
  // delayed filter becomes rfNone unless the view is in scroll mode.
  FRequestedZoomFilter = FZoomFilter;
  const bool left = Button == TMouseButton::mbLeft;
  // A right press while the left button is held is ignored.
  if (Button == TMouseButton::mbRight && Shift.Contains(ssLeft)) return;
  FLayerMoved = false;
  const bool rightLayers = Button == TMouseButton::mbRight && FSelectionOptions.Contains(SO::qxsoRightButtonSelectLayers);
  // Buttons other than left go on only in zoom mode, or as a right press that selects layers.
  if (!left && !FMouseInteract.Contains(MI::miZoom) && !rightLayers) return;
  if (!FMouseInteract.Contains(MI::miScroll) && FDelayZoomFilter) FZoomFilter = TResampleFilter::rfNone;

  // Raw X and Y drive scrolling and layer dragging. The point clamped to the current layer drives
  // the selection shapes.
  int32_t cx = X, cy = Y;
  ClampToCurrentLayer(cx, cy);
  FMouseDownX = FLastMouseX = X;
  FMouseDownY = FLastMouseY = Y;
  FDragStartX = FLastClampedX = FRubberX = cx;
  FDragStartY = FLastClampedY = FRubberY = cy;
  // The drag start is clamped to the image area; std::max keeps the upper bound valid when the
  // destination size is negative.
  FImageDragStartX = std::clamp(X, FImageLeft, FImageLeft + std::max(FDestWidth, 0));
  FImageDragStartY = std::clamp(Y, FImageTop, FImageTop + std::max(FDestHeight, 0));
  FOriginAtDownX = FViewOriginX;
  FOriginAtDownY = FViewOriginY;
  FPointCountAtDown = PolySelCount();
  // ForceConstrain acts like a permanently held Alt.
  const bool alt = Shift.Contains(ssAlt) || ForceConstrain;
  const bool addShift = Shift.Contains(ssShift) && AddWithShift;

  // Becomes true for any left press in a selection mode. A right press leaves it false, so
  // right-button layer selection still reaches the layer code below.
  bool selectionMode = false;
  if (left) {
    selectionMode = true;
    if (FMouseInteract.Contains(MI::miSelectPolygon) || FMouseInteract.Contains(MI::miSelectLasso)) {
      ApplyPendingRotations();
      FireSelectionEvent(OnBeforeSelectionChange);
      if (!scope) return;
      // Each press either starts moving the selection (state 0) or places a point.
      FSelectionMoveState = InsideSelectionForMove(cx, cy, Shift);
      if (FSelectionMoveState == -1) {
        int32_t px = cx, py = cy;
        if (alt) SnapToLastPoint(px, py);
        // With no polygon open, the press starts afresh: Shift with AddWithShift begins an extra
        // polygon beside the existing ones, otherwise the old selection is dropped.
        if (!FPolygonOpen) {
          if (addShift)
            BeginNewPolygon();
          else
            Deselect();
          if (!scope) return;
        }
        // In lasso mode points are appended on every held move. In polygon mode a rubber segment
        // follows the pointer between clicks instead.
        FLassoActive = FMouseInteract.Contains(MI::miSelectLasso);
        AddSelectionPoint(px, py);
        if (!scope) return;
        // Set after the first point is added, so later presses append to the same polygon.
        FPolygonOpen = true;
        FRubberX = px;
        FRubberY = py;
        FireSelectionEvent(OnSelectionChanging);
        if (!scope) return;
      }
    } else if (FMouseInteract.Contains(MI::miSelect)) {
      ApplyPendingRotations();
      FireSelectionEvent(OnBeforeSelectionChange);
      if (!scope) return;
      // A grip is looked up first; only when there is none is the press tested for a selection
      // move.
      FSelGripDragged = uint8_t(SelectionGripAtUnlessShift(X, Y, Shift));
      if (FSelGripDragged == 0) FSelectionMoveState = InsideSelectionForMove(cx, cy, Shift);
      if (FSelGripDragged != 0) {
        // The rectangle's corners are saved as they were at the press, before the grip drag
        // changes them.
        FGripX1 = FPolyX1;
        FGripY1 = FPolyY1;
        FGripX2 = FPolyX2;
        FGripY2 = FPolyY2;
      } else if (FSelectionMoveState == -1) {
        FRectDragging = true;
        // Only free-ratio rectangles get an initial SelectRectDrag at the press point.
        if (FSelectionAspectRatio == 0) SelectRectDrag(cx, cy, Shift);
        if (!scope) return;
        FireSelectionEvent(OnSelectionChanging);
        if (!scope) return;
      }
    } else if (FMouseInteract.Contains(MI::miSelectZoom)) {
      FRectDragging = true;
      FireSelectionEvent(OnSelectionChanging);
      if (!scope) return;
      // The current selection is saved here, and PopSelection in HandleMouseUp puts it back after
      // the zoom rectangle has been used.
      PushSelection();
    } else if (FMouseInteract.Contains(MI::miSelectCircle)) {
      ApplyPendingRotations();
      FireSelectionEvent(OnBeforeSelectionChange);
      if (!scope) return;
      FSelectionMoveState = InsideSelectionForMove(cx, cy, Shift);
      if (FSelectionMoveState == -1) {
        FEllipseDragging = true;
        FOutlineVisible = true;
        if (FSelectionAspectRatio == 0) SelectEllipseDrag(cx, cy, Shift);
        if (!scope) return;
        FireSelectionEvent(OnSelectionChanging);
        if (!scope) return;
      }
    } else if (FMouseInteract.Contains(MI::miSelectMagicWand)) {
      ApplyPendingRotations();
      FireSelectionEvent(OnBeforeSelectionChange);
      if (!scope) return;
      // The wand only decides here between moving and selecting; the fill itself runs on mouse up.
      FSelectionMoveState = InsideSelectionForMove(cx, cy, Shift);
    } else {
      selectionMode = false;
    }
  }
  // Layers react to a left press outside the selection modes, or to a right press when
  // qxsoRightButtonSelectLayers is set.
  if (!selectionMode && (left || rightLayers) && HasLayerMode(FMouseInteract)) {
    FLayerUndoSaved = false;
    // Layer grips are looked up only in resize mode.
    if (FMouseInteract.Contains(MI::miResizeLayers)) FLayerGripDragged = uint8_t(LayerGripAt(X, Y));
    TQxLayer* cur = CurrentLayer();
    if (FLayerGripDragged != 0 && cur) {
      ApplyPendingRotations();
      // The layer is fetched again after pending rotations are applied instead of reusing the
      // earlier pointer.
      cur = CurrentLayer();
      // ResizeLayerByGrip measures from this rect as it was at the press, not from the rect as it
      // changes during the drag.
      FDrawnRectAtDown = cur->DrawnRect;
      std::copy(cur->Outline, cur->Outline + 4, FOutlineAtDown);
      FLayerResizeStarted = false;
      DoLayerNotify(FCurrentLayerIndex, TQxLayerEvent::qxlBeginResizing);
      if (!scope) return;
    } else if (FMouseInteract.Contains(MI::miMoveLayers) || FMouseInteract.Contains(MI::miRotateLayers)) {
      FLayerGripDragged = 0;
      const bool rotate = FMouseInteract.Contains(MI::miRotateLayers);
      // The rotation-center grip wins first. A press outside the current layer starts rotating it.
      // Otherwise the layer under the pointer is moved, and LayerAt may return -1 when there is
      // none.
      if (rotate && cur && LayerGripAt(X, Y) == int32_t(TQxGrip::qxRotationCenter)) {
        FRotationCenterLayer = FCurrentLayerIndex;
      } else if (rotate && cur && !IsPointInLayer(X, Y, FCurrentLayerIndex)) {
        FRotatingLayer = FCurrentLayerIndex;
        FDragRotationAngle = cur->RotationAngle;
      } else {
        FMovingLayer = LayerAt(X, Y, true);
        if (FMovingLayer >= 0) {
          SetCurrentLayer(FMovingLayer);
          if (!scope) return;
          DoLayerNotify(FMovingLayer, TQxLayerEvent::qxlSelected);
          if (!scope) return;
          DoLayerNotify(FMovingLayer, TQxLayerEvent::qxlBeginMoving);
          if (!scope) return;
          // Locked layers are still selected, but they get no move cursor.
          if (!FLayers[size_t(FMovingLayer)]->Locked) SetInteractionCursor(1790);
          if (!scope) return;
        }
      }
    }
  }
  if (left && FMouseInteract.Contains(MI::miScroll) && IsScrollable()) SetInteractionCursor(1782);
}

// ---- mouse move ----

void TQuillotView::ShowHoverCursor(TShiftState Shift, int32_t X, int32_t Y) {
  int32_t cx = X, cy = Y;
  ClampToCurrentLayer(cx, cy);
  TQxLayer* cur = CurrentLayer();
  if (HasSelectionMode(FMouseInteract)) {
    // DoMouseInResizingGrip fires an event that may free the view, hence the watch.
    const int32_t grip = SelectionGripAtUnlessShift(X, Y, Shift);
    TControlWatch self(this);
    DoMouseInResizingGrip(TQxGrip(grip));
    if (!self) return;
    if (grip != 0)
      SetInteractionCursor(GripCursor(grip));
    else if (InsideSelectionForMove(cx, cy, Shift) == 0)
      SetInteractionCursor(1790);
    else if (Shift.Contains(ssShift) && AddWithShift && (FSavedCursor == 1785 || FSavedCursor == 1793))
      SetInteractionCursor(FSavedCursor == 1785 ? 1791 : 1794);
    else
      RestoreCursor();
  } else if (FMouseInteract.Contains(MI::miRotateLayers)) {
    if (!cur) return;
    // Over the layer the normal cursor is shown. Outside it, one of four cursors is picked by the
    // quadrant relative to the rotation center, for example 1814 for a pointer left of and above
    // the center.
    if (IsPointInLayer(X, Y, FCurrentLayerIndex)) {
      RestoreCursor();
      return;
    }
    int32_t rx = 0, ry = 0;
    {
      // The layer's bitmap may be the one a worker is putting a picture into.
      const TQxPictureHold picture(*this);
      // The center is stored as a fraction of the bitmap size: a width of 200 and RotationCenterX
      // of 0.5 give layer x 100, which is then converted to client coordinates.
      rx = cur->LayerToClientX(int32_t(Trunc(cur->Bitmap->Width() * cur->RotationCenterX)));
      ry = cur->LayerToClientY(int32_t(Trunc(cur->Bitmap->Height() * cur->RotationCenterY)));
    }
    // On the center's row or column the cursor is left unchanged.
    if (X == rx || Y == ry) return;
    if (X < rx)
      SetInteractionCursor(Y < ry ? 1814 : 1811);
    else
      SetInteractionCursor(Y < ry ? 1812 : 1813);
  } else if (FMouseInteract.Contains(MI::miResizeLayers) || FMouseInteract.Contains(MI::miMoveLayers)) {
    // Grips count only in resize mode and on an unlocked layer. Values outside 1..8 fall through
    // to the layer hit test.
    const int32_t grip =
        FMouseInteract.Contains(MI::miResizeLayers) && cur && !cur->Locked ? LayerGripAt(X, Y) : 0;
    if (grip >= 1 && grip <= 8) {
      SetInteractionCursor(GripCursor(grip));
      return;
    }
    const int32_t hit = LayerAt(X, Y, true);
    if (FMouseInteract.Contains(MI::miMoveLayers) && hit >= 0 && !FLayers[size_t(hit)]->Locked)
      SetInteractionCursor(1790);
    else
      RestoreCursor();
  }
}

void TQuillotView::HandleMouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  {
    // OnMouseMove may free the view.
    TControlWatch self(this);
    TQxView::MouseMove(Shift, X, Y);
    if (!self) return;
  }
  TMouseHandlerScope scope(this, [this] { EnterMouseHandler(); }, [this] { LeaveMouseHandler(); });
  int32_t cx = X, cy = Y;
  ClampToCurrentLayer(cx, cy);
  const bool alt = Shift.Contains(ssAlt) || ForceConstrain;
  // The drag continues while the mouse is captured or any button is down.
  const bool held = MouseCapture() || Shift.Contains(ssLeft) || Shift.Contains(ssRight) || Shift.Contains(ssMiddle);
  TQxLayer* cur = CurrentLayer();
  if (held) {
    if (FMouseInteract.Contains(MI::miScroll)) {
      // The origin is computed from where it was at the press, not added up per event, so
      // truncation errors do not build up. Example: with a rate of 2, dragging 10 pixels right
      // puts the origin 20 less than it was at the press.
      SetViewOrigin(FOriginAtDownX - int32_t(Trunc((X - FMouseDownX) * MouseScrollRate)),
                    FOriginAtDownY - int32_t(Trunc((Y - FMouseDownY) * MouseScrollRate)));
    } else if (FSelGripDragged != 0) {
      AutoScrollWhileDragging();
      if (!scope) return;
      // The grip that ResizeSelectionByGrip returns replaces the one being dragged. The ratio is
      // kept when Alt is held or a fixed aspect ratio is set.
      FSelGripDragged = uint8_t(
          ResizeSelectionByGrip(FSelGripDragged, cx, cy, alt || FSelectionAspectRatio > 0));
      PaintView();
      if (!scope) return;
      FireSelectionEvent(OnSelectionChanging);
    } else if (FSelectionMoveState == -1) {
      if (FRectDragging) {
        SelectRectDrag(cx, cy, Shift);
      } else if (FPolygonOpen) {
        AutoScrollWhileDragging();
        if (!scope) return;
        PaintView();
        if (!scope) return;
        FRubberX = cx;
        FRubberY = cy;
        DrawRubberSegment();
        if (cur) {
          AppendSelectionPoint({cur->ClientToLayerX(cx), cur->ClientToLayerY(cy)});
          FSelected = true;
        }
        PaintSelection(this, true);
        if (!scope) return;
        FireSelectionEvent(OnSelectionChanging);
      } else if (FEllipseDragging) {
        SelectEllipseDrag(cx, cy, Shift);
      } else if (FMovingLayer >= 0 && FMovingLayer < LayerCount() && !FLayers[size_t(FMovingLayer)]->Locked) {
        TQxLayer* l = FLayers[size_t(FMovingLayer)];
        // Undo is saved once per drag; FLayerUndoSaved is cleared at the press and in
        // ResetDragStates.
        if (LayerUndo && !FLayerUndoSaved) {
          GetProc()->SaveUndo(TQxUndoSource::qxuLayer);
          FLayerUndoSaved = true;
          if (!scope) return;
        }
        AutoScrollWhileDragging();
        if (!scope) return;
        // The position moves by the bitmap-space distance between this event and the last one.
        // Example: pointer at bitmap x 40 then 45 with PosX 100 gives 105. FLayerMoved lets mouse
        // up send qxlMoved only after a real move.
        const int32_t nx = ScreenToBitmapX(X) + l->PosX - ScreenToBitmapX(FLastMouseX);
        const int32_t ny = ScreenToBitmapY(Y) + l->PosY - ScreenToBitmapY(FLastMouseY);
        if (nx != l->PosX || ny != l->PosY) FLayerMoved = true;
        l->PosX = nx;
        l->PosY = ny;
        SetInteractionHint("X=" + IntText(nx) + " Y=" + IntText(ny), X, Y, "X=000 Y=000");
        // The position changed, so the layer's mask cache is dropped.
        l->FreeMaskCache();
        UpdateView();
        if (!scope) return;
        DoLayerNotify(FMovingLayer, TQxLayerEvent::qxlMoving);
      } else if (FRotationCenterLayer >= 0 && FRotationCenterLayer < LayerCount()) {
        TQxLayer* l = FLayers[size_t(FRotationCenterLayer)];
        int32_t dw = 0, dh = 0;
        {
          const TQxPictureHold picture(*this);
          // std::max avoids a division by zero on an empty bitmap. Example: pointer at layer x 50
          // on a width of 200 gives a center of 0.25. Dragging the center saves no undo and sends
          // no layer notification.
          const int32_t bw = std::max(l->Bitmap->Width(), 1), bh = std::max(l->Bitmap->Height(), 1);
          l->RotationCenterX = double(l->ClientToLayerX(X)) / bw;
          l->RotationCenterY = double(l->ClientToLayerY(Y)) / bh;
          dw = l->DisplayWidth();
          dh = l->DisplayHeight();
        }
        SetInteractionHint("X=" + IntText(Trunc(dw * l->RotationCenterX)) +
                               " Y=" + IntText(Trunc(dh * l->RotationCenterY)),
                           X, Y, "X=000 Y=000");
        UpdateView();
      } else if (FRotatingLayer >= 0 && FRotatingLayer < LayerCount() && !FLayers[size_t(FRotatingLayer)]->Locked) {
        TQxLayer* l = FLayers[size_t(FRotatingLayer)];
        if (LayerUndo && !FLayerUndoSaved) {
          GetProc()->SaveUndo(TQxUndoSource::qxuFullLayer);
          FLayerUndoSaved = true;
          if (!scope) return;
        }
        // The angle changes by a quarter of the bitmap-space movement on each axis. The signs flip
        // with the pointer's side of the center.
        double dx = (ScreenToBitmapX(X) - ScreenToBitmapX(FLastMouseX)) / 4.0;
        double dy = (ScreenToBitmapY(Y) - ScreenToBitmapY(FLastMouseY)) / 4.0;
        int32_t rx = 0, ry = 0;
        {
          const TQxPictureHold picture(*this);
          rx = l->LayerToClientX(int32_t(Trunc(l->Bitmap->Width() * l->RotationCenterX)));
          ry = l->LayerToClientY(int32_t(Trunc(l->Bitmap->Height() * l->RotationCenterY)));
        }
        // Example: with the pointer right of and below the center, moving 8 pixels down gives dy
        // 2, which flips to -2, so the angle drops by 2.
        if (rx < X) dy = -dy;
        if (ry > Y) dx = -dx;
        // The unsnapped angle builds up in FDragRotationAngle, so snapping never loses the
        // movement made between steps.
        FDragRotationAngle += dx + dy;
        double angle = FDragRotationAngle;
        if (Shift.Contains(ssShift) && LayerRotationStep != 0)
          angle = double(Trunc(angle / LayerRotationStep) * LayerRotationStep);
        l->SetRotationAngle(angle);
        SetInteractionHint(AngleText(l->RotationAngle), X, Y, "0000\xC2\xB0");
        UpdateView();
        if (!scope) return;
        DoLayerNotify(FRotatingLayer, TQxLayerEvent::qxlRotating);
      } else if (FLayerGripDragged != 0 && cur && !cur->Locked) {
        if (LayerUndo && !FLayerUndoSaved) {
          GetProc()->SaveUndo(TQxUndoSource::qxuLayer);
          FLayerUndoSaved = true;
          if (!scope) return;
        }
        if (!FLayerResizeStarted) {
          // The height-to-width ratio is taken at the first move event, for example 200 wide by
          // 100 high gives 0.5. A zero width is treated as 1.
          FLayerResizeRatio = double(cur->DisplayHeight()) / std::max(cur->DisplayWidth(), 1);
          FLayerResizeStarted = true;
        }
        AutoScrollWhileDragging();
        if (!scope) return;
        FLayerResizeByMouse = true;
        ResizeLayerByGrip(X, Y, alt);
        SetInteractionHint(IntText(cur->DisplayWidth()) + " x " + IntText(cur->DisplayHeight()), X, Y,
                           "0000 x 0000");
        UpdateView();
        if (!scope) return;
        DoLayerNotify(FCurrentLayerIndex, TQxLayerEvent::qxlResizing);
      }
    } else if (FSelectionMoveState == 0 && cur) {
      if (FSelectionOptions.Contains(SO::qxsoCanScroll)) AutoScrollWhileDragging();
      if (!scope) return;
      // The move step is the layer-space difference between this clamped point and the last one.
      const int32_t dx = cur->ClientToLayerX(cx) - cur->ClientToLayerX(FLastClampedX);
      const int32_t dy = cur->ClientToLayerY(cy) - cur->ClientToLayerY(FLastClampedY);
      MoveSelection(FSelectionMoveState, dx, dy, FSelectionOptions.Contains(SO::qxsoCutBorders));
      if (!scope) return;
      // The shading is part of the composed picture; a moving rectangle's outline is drawn here.
      if (FSelectionOptions.Contains(SO::qxsoFilled) || FSelectionOptions.Contains(SO::qxsoMarkOuter))
        FBufferDirty = true;
      PaintView();
      if (!scope) return;
      if (SelectionIsRectangle()) PaintSelection(this, true);
      if (!scope) return;
      FireSelectionEvent(OnSelectionChanging);
    }
    if (!scope) return;
    // Every held branch ends here, so the next move event measures its step from this one.
    FLastClampedX = cx;
    FLastClampedY = cy;
    FLastMouseX = X;
    FLastMouseY = Y;
    return;
  }

  // A rubber segment is shown only for an open polygon outside lasso mode.
  const bool rubber = FPolygonOpen && !FLassoActive;
  if (!rubber) {
    ShowHoverCursor(Shift, X, Y);
  } else {
    // DrawRubberSegment is called once before FRubberX and FRubberY change and once after, so both
    // the old end point and the new one get a call.
    DrawRubberSegment();
    int32_t px = cx, py = cy;
    if (alt) SnapToLastPoint(px, py);
    FRubberX = px;
    FRubberY = py;
    DrawRubberSegment();
    FireSelectionEvent(OnSelectionChanging);
  }
  if (!scope) return;
  // The pointer's fraction across the client area is mapped onto the largest origin, shifted by
  // 0.02 and scaled by 1.05 so both ends can be reached. Example: width 500, X 250, mx 1000 gives
  // (0.5 - 0.02) * 1.05 * 1000 = 504.
  if (FMouseInteract.Contains(MI::miMovingScroll) && (X != FLastMouseX || Y != FLastMouseY)) {
    int32_t mx = 0, my = 0;
    GetMaxViewOrigin(mx, my);
    const int32_t w = std::max(ViewClientWidth(), 1), h = std::max(ViewClientHeight(), 1);
    SmoothScrollTo(int32_t(Trunc((double(std::clamp(X, 0, w - 1)) / w - 0.02) * 1.05 * mx)),
                   int32_t(Trunc((double(std::clamp(Y, 0, h - 1)) / h - 0.02) * 1.05 * my)));
    if (!scope) return;
  }
  if (cur && FSelectionMask && !FSelectionMask->IsEmpty()) {
    const int32_t lx = cur->ClientToLayerX(cx), ly = cur->ClientToLayerY(cy);
    if (lx >= 0 && ly >= 0 && lx < FSelectionMask->Width() && ly < FSelectionMask->Height() &&
        FSelectionMask->IsSelected(lx, ly))
      DoMouseInSel();
    if (!scope) return;
  }
  // Outside rubber mode the rubber end follows the pointer, so the next polygon point starts from
  // the current position.
  if (!rubber) {
    FRubberX = cx;
    FRubberY = cy;
  }
  FLastClampedX = cx;
  FLastClampedY = cy;
  FLastMouseX = X;
  FLastMouseY = Y;
}

// ---- mouse up ----

void TQuillotView::HandleMouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  {
    // OnMouseUp may free the view.
    TControlWatch self(this);
    TQxView::MouseUp(Button, Shift, X, Y);
    if (!self) return;
  }
  TMouseHandlerScope scope(this, [this] { EnterMouseHandler(); }, [this] { LeaveMouseHandler(); });
  SetInteractionHint("", X, Y, "");
  int32_t cx = X, cy = Y;
  ClampToCurrentLayer(cx, cy);
  // moved compares the clamped point with the drag start, which AutoScrollWhileDragging shifts.
  // mouseMoved, further down, compares raw positions with the press.
  const bool moved = cx != FDragStartX || cy != FDragStartY;
  const bool left = Button == TMouseButton::mbLeft;
  const bool addShift = Shift.Contains(ssShift) && AddWithShift;
  bool changed = false;
  auto updateSelection = [this] {
    // Every selection change at release sets ChangeKind to 3 before UpdateView.
    ChangeKind = 3;
    UpdateView();
  };
  // A click with the zoom tool zooms only when there was no drag and the image is not empty.
  if (FMouseInteract.Contains(MI::miZoom) && !moved && !IsImageEmpty() &&
      (left || Button == TMouseButton::mbRight)) {
    const double z = FZoomX;
    double nz = z;
    if (left) {
      if (FMouseInteract.Contains(MI::miScroll)) RestoreCursor();
      if (!scope) return;
      // Zoom in adds 100 from 100 % upward, so 150 becomes 250. Below 100 it takes the first
      // larger step, so 30 becomes 33 and 80 becomes 100.
      if (z >= 100) {
        nz = z + 100;
      } else {
        for (double s : kZoomSteps)
          if (s > z) {
            nz = s;
            break;
          }
      }
      DoZoomIn(nz);
    } else {
      // Zoom out subtracts 100 from 200 % upward. Below that it takes the largest smaller step, so
      // 150 becomes 100 and 33 becomes 25. At 2 or less it stays at 2.
      if (z >= 200) {
        nz = z - 100;
      } else {
        nz = 2;
        for (double s : kZoomSteps)
          if (s < z) nz = s;
      }
      DoZoomOut(nz);
    }
    if (!scope) return;
    // ZoomAroundPoint runs only if either axis still differs from the target zoom.
    if (nz != FZoomX || nz != FZoomY) ZoomAroundPoint(X, Y, nz, false);
    if (!scope) return;
    FPolygonOpen = false;
  } else if (left) {
    if (FMouseInteract.Contains(MI::miScroll) && IsScrollable()) {
      // The final scroll position uses the same formula as the held move.
      SetViewOrigin(FOriginAtDownX - int32_t(Trunc((X - FMouseDownX) * MouseScrollRate)),
                    FOriginAtDownY - int32_t(Trunc((Y - FMouseDownY) * MouseScrollRate)));
      if (!scope) return;
      RestoreCursor();
      if (!scope) return;
    }
    if (FMouseInteract.Contains(MI::miSelectZoom) && FRectDragging) {
      if (FSelectionMask) FSelectionMask->Clear();
      // The rectangle is committed and zoomed to; PopSelection then brings back the selection
      // saved at the press.
      CommitSelection();
      if (!scope) return;
      FitZoomToSelection(ZoomSelectionUniform, true);
      if (!scope) return;
      FRectDragging = false;
      PopSelection(true, 1);
      if (!scope) return;
    }
    if (FMouseInteract.Contains(MI::miSelect)) {
      // A click (no drag) clears the selection, except where a click makes a fixed-size rectangle.
      if (!moved && FSelGripDragged == 0 && FSelectionMoveState != 0 && FSelectionAspectRatio != 0) {
        // Deselect runs only when there is a selection or there are points to drop.
        if (FSelected || !FPolySelPoints.empty()) Deselect();
      } else if (FRectDragging || FSelGripDragged != 0) {
        // Shift with AddWithShift keeps the mask, so the new shape is added to it; otherwise the
        // mask is cleared before the commit.
        if (FSelectionMask && !addShift) FSelectionMask->Clear();
        CommitSelection();
      }
      if (!scope) return;
      changed = true;
      FRectDragging = false;
      FSelGripDragged = 0;
      // A linked view only invalidates, without setting ChangeKind.
      if (FIsLinkedView)
        Invalidate();
      else
        updateSelection();
      if (!scope) return;
    }
    if (FMouseInteract.Contains(MI::miSelectCircle)) {
      if (!moved && FSelectionMoveState != 0 && FSelectionAspectRatio != 0) {
        if (FSelected || !FPolySelPoints.empty()) Deselect();
      } else if (FEllipseDragging) {
        if (FSelectionMask && !addShift) FSelectionMask->Clear();
        CommitSelection();
      }
      if (!scope) return;
      changed = true;
      FEllipseDragging = false;
      updateSelection();
      if (!scope) return;
    }
    if (FMouseInteract.Contains(MI::miSelectLasso)) {
      // A lasso click without movement drops the selection and closes the lasso.
      if (!moved && FSelectionMoveState != 0) {
        FPolygonOpen = FLassoActive = false;
        Deselect();
      } else if (FLassoActive) {
        if (FSelectionMask && !addShift) FSelectionMask->Clear();
        CommitSelection();
      }
      if (!scope) return;
      FLassoActive = false;
      FPolygonOpen = false;
      changed = true;
      updateSelection();
      if (!scope) return;
    }
    if (FMouseInteract.Contains(MI::miSelectPolygon)) {
      // Releasing the button never closes a polygon. It counts as a change only when a selection
      // move ended.
      if (FSelectionMoveState == 0) changed = true;
      updateSelection();
      if (!scope) return;
    }
    if (FMouseInteract.Contains(MI::miSelectMagicWand)) {
      if (FSelectionMoveState != 0) {
        // The wand fills at the clamped release point, with the hourglass cursor shown while it
        // runs.
        SetInteractionCursor(crHourGlass);
        if (!scope) return;
        MagicWandSelect(cx, cy, addShift);
        if (!scope) return;
        RestoreCursor();
        if (!scope) return;
      }
      changed = true;
      updateSelection();
      if (!scope) return;
    }
  }
  // Ends of drags, whichever button drove them.
  if (FRenderMaskOnRelease && left) {
    FRenderMaskOnRelease = false;
    if (FSelectionMask) FSelectionMask->Clear();
    CommitSelection();
    if (!scope) return;
    updateSelection();
    if (!scope) return;
  }
  const bool mouseMoved = X != FMouseDownX || Y != FMouseDownY;
  // Layer-drag notifications are sent whichever button started the drag.
  if (FMovingLayer >= 0) {
    RestoreCursor();
    if (!scope) return;
    if (FLayerMoved) DoLayerNotify(FCurrentLayerIndex, TQxLayerEvent::qxlMoved);
    if (!scope) return;
    FLayerMoved = false;
    Invalidate();
  }
  if (FRotatingLayer >= 0) {
    if (mouseMoved) DoLayerNotify(FRotatingLayer, TQxLayerEvent::qxlRotated);
    if (!scope) return;
    Invalidate();
  }
  // A press outside the current layer starts a rotation rather than selecting, so a click without
  // movement selects the layer under the pointer here.
  if (left && FMouseInteract.Contains(MI::miRotateLayers) && !mouseMoved && FRotationCenterLayer < 0) {
    const int32_t hit = LayerAt(X, Y, true);
    if (hit >= 0) {
      SetCurrentLayer(hit);
      if (!scope) return;
      DoLayerNotify(hit, TQxLayerEvent::qxlSelected);
      if (!scope) return;
    }
  }
  if (FLayerGripDragged != 0) {
    FLayerResizeByMouse = false;
    if (mouseMoved) DoLayerNotify(FCurrentLayerIndex, TQxLayerEvent::qxlResized);
    if (!scope) return;
    UpdateView();
    if (!scope) return;
  }
  // Drag state is cleared before OnSelectionChange, so its handler sees the view idle.
  ResetDragStates();
  if (changed && OnSelectionChange) OnSelectionChange(this);
  if (!scope) return;
  // With qxsoRightButtonTerminatePolySelect, a right release closes an open polygon.
  if (Button == TMouseButton::mbRight && FSelectionOptions.Contains(SO::qxsoRightButtonTerminatePolySelect) &&
      FPolygonOpen)
    ClosePolygon(Shift.Contains(ssShift), false);
  FZoomFilter = FRequestedZoomFilter;
}

// ---- keys ----

void TQuillotView::HandleKeyDown(uint16_t& Key, TShiftState Shift) {
  TControlWatch self(this);
  TQxView::KeyDown(Key, Shift);
  if (!self) return;
  // Pressing Shift with AddWithShift swaps each of the two view cursors for its paired add cursor.
  if (Shift.Contains(ssShift) && AddWithShift) {
    if (FViewCursor == 1785)
      SetInteractionCursor(1791);
    else if (FViewCursor == 1793)
      SetInteractionCursor(1794);
  }
}

void TQuillotView::HandleKeyUp(uint16_t& Key, TShiftState Shift) {
  TControlWatch self(this);
  TQxView::KeyUp(Key, Shift);
  if (!self) return;
  // Any key released without Shift restores the cursor.
  if (!Shift.Contains(ssShift) && AddWithShift) RestoreCursor();
}

void TQuillotView::HandleKeyPress(std::string& Key) { TQxView::KeyPress(Key); }

// ---- layers by grip ----

void TQuillotView::ResizeLayerByGrip(int32_t X, int32_t Y, bool KeepRatio) {
  TQxLayer* l = CurrentLayer();
  if (!l) return;
  int32_t grip = FLayerGripDragged;
  // f and g are the pointer position in bitmap coordinates. Grips 1 to 4 move the corners
  // (top-left, top-right, bottom-right, bottom-left), and 5 to 8 move the left, right, top and
  // bottom edges.
  int32_t f = ScreenToBitmapX(X), g = ScreenToBitmapY(Y);
  const int32_t L = FDrawnRectAtDown.Left, T = FDrawnRectAtDown.Top, R = FDrawnRectAtDown.Right,
                B = FDrawnRectAtDown.Bottom;
  const int32_t w = l->DisplayWidth(), h = l->DisplayHeight();
  // Keep-ratio mode 1 applies only while KeepRatio (Alt) is true, mode 2 always applies, and mode
  // 3 applies only on corner grips.
  const bool keep = (LayerResizeKeepRatio == 1 && KeepRatio) || LayerResizeKeepRatio == 2 ||
                    (LayerResizeKeepRatio == 3 && grip >= 1 && grip <= 4);
  // With the ratio kept, one coordinate is derived from the other through the ratio, and edge
  // grips become corner grips: 5 becomes 4, 6 becomes 3, 7 becomes 1 and 8 becomes 3. Example:
  // grip 3 with L 100, r 0.5 and X 300 puts g at client y T + 100.
  if (keep) {
    const double r = FLayerResizeRatio;
    switch (grip) {
      case 1:
      case 3: g = ScreenToBitmapY(T + int32_t(Trunc((X - L) * r))); break;
      case 2: g = ScreenToBitmapY(T + int32_t(Trunc(r * (R - X)))); break;
      case 4:
      case 5:
        g = ScreenToBitmapY(B + int32_t(Trunc(r * (L - X))));
        grip = 4;
        break;
      case 6:
        g = ScreenToBitmapY(T + int32_t(Trunc((X - L) * r)));
        grip = 3;
        break;
      case 7:
      case 8:
        // The r != 0 test avoids a division by zero; with r of 0, f keeps the pointer's own x.
        if (r != 0) f = ScreenToBitmapX(L + int32_t(Trunc((Y - T) / r)));
        grip = grip == 7 ? 1 : 3;
        break;
      default: break;
    }
  }
  auto leftEdge = [&] {
    // The right edge stays fixed at PosX + w and the width shrinks to meet f, with a minimum of 1.
    // Example: PosX 100, w 50, f 120 gives width 30 and PosX 120. At width 1 the position stays
    // put, so a collapsed layer does not slide.
    l->Width = std::max(1, l->PosX + w - f);
    if (l->Width > 1) l->PosX = f;
  };
  auto topEdge = [&] {
    l->Height = std::max(1, l->PosY + h - g);
    if (l->Height > 1) l->PosY = g;
  };
  // These measure from the rect saved at the press, converted to bitmap coordinates.
  auto rightFromStart = [&] { l->Width = std::max(1, f - ScreenToBitmapX(L)); };
  auto bottomFromStart = [&] { l->Height = std::max(1, g - ScreenToBitmapY(T)); };
  switch (grip) {
    case 1:
      leftEdge();
      topEdge();
      break;
    case 2:
      l->Width = std::max(1, f - l->PosX);
      topEdge();
      break;
    case 3:
      rightFromStart();
      bottomFromStart();
      break;
    case 4:
      leftEdge();
      bottomFromStart();
      break;
    case 5: {
      // The left edge moves by the step since the last event, not by the distance from the press.
      const int32_t lastX = ScreenToBitmapX(FLastMouseX);
      l->Width = std::max(1, w + lastX - f);
      if (l->Width > 1) l->PosX += f - lastX;
      break;
    }
    case 6: rightFromStart(); break;
    case 7: topEdge(); break;
    // Like grip 5, the bottom edge grows by the step since the last event.
    case 8: l->Height = std::max(1, h + g - ScreenToBitmapY(FLastMouseY)); break;
    // An unknown grip changes nothing, not even the stored ratio.
    default: return;
  }
  // Without a kept ratio, the stored ratio follows the current shape, so a later keep-ratio step
  // starts from it.
  if (!keep) FLayerResizeRatio = double(l->DisplayHeight()) / std::max(l->DisplayWidth(), 1);
}
