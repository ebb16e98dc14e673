// Mouse creation and editing of vector objects.
#include <algorithm>
#include <cmath>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/geometry_helpers.h"
#include "imaging/foundation/utils.h"
#include "imaging/vector/vect.h"
#include "imaging/view/view_cursors.h"
#include "platform/base/numeric.h"

namespace {
using OI = TQxObjectInteractItems;
// Line kinds are edited by their two ends only. They get no side or cross-corner grips, Ctrl snaps
// their ends to 45 degrees, and their ends are not reordered after a resize.
bool IsLineKind(TQxVObjectKind K) {
  return K == TQxVObjectKind::qvkLine || K == TQxVObjectKind::qvkRuler || K == TQxVObjectKind::qvkLabelledLine;
}
}  // namespace

// Both coordinates go through the view's screen-to-bitmap mapping, so the result is in bitmap
// pixels for the current zoom and scroll.
void TQuillotVect::ClientToBitmap(int32_t X, int32_t Y, int32_t& BX, int32_t& BY) const {
  BX = ScreenToBitmapX(X);
  BY = ScreenToBitmapY(Y);
}

namespace {
// Clamps a client point into the displayed picture, with the right and bottom edges inclusive. The
// max(1, ...) keeps the range non-empty when the zoomed size is zero. Example: ImageLeft 10 and
// ZoomedWidth 200 give x in 10..209, so X = 250 becomes 209.
TPoint ClampToPicture(const TQuillotVect& V, int32_t X, int32_t Y) {
  const int32_t l = V.ImageLeft(), t = V.ImageTop();
  const int32_t r = l + std::max(1, V.ZoomedWidth()) - 1, b = t + std::max(1, V.ZoomedHeight()) - 1;
  return TPoint(QxClampInt(X, l, r), QxClampInt(Y, t, b));
}
}  // namespace

// ---------------------------------------------------------------- selection by click

void TQuillotVect::SelectAtPoint(TShiftState Shift, int32_t X, int32_t Y, bool OnMouseDown) {
  double d;
  // The hit test works in bitmap coordinates. A negative handle means nothing is under the
  // pointer, and then a click without Shift empties the selection.
  const int32_t h = FindObjectAt(ScreenToBitmapX(X), ScreenToBitmapY(Y), true, d);
  if (h < 0) {
    if (!Shift.Contains(ssShift)) {
      // Iterates over a copy of FSelection, so anything the deselect notifications do to the
      // selection cannot disturb the loop.
      for (int32_t s : std::vector<int32_t>(FSelection)) DoUserDeselectObject(s);
      UnselectAll();
    }
    return;
  }
  // With select-on-press, pressing an already selected object changes nothing yet, so the whole
  // selection can be dragged. FinishMouseUp sees FDeferred and calls this again on release with
  // OnMouseDown false, which then applies the click.
  FDeferred = IsSelected(h) && FSelectOnMouseDown && OnMouseDown;
  if (FDeferred) return;
  // An unselected hit replaces the selection without Shift and is added to it with Shift. Either
  // way it is announced through DoUserSelectObject.
  if (!IsSelected(h)) {
    if (!Shift.Contains(ssShift)) {
      for (int32_t s : std::vector<int32_t>(FSelection)) DoUserDeselectObject(s);
      UnselectAll();
    }
    SelectObject(h);
    DoUserSelectObject(h);
  } else if (Shift.Contains(ssShift)) {
    // Shift on a selected object toggles it off.
    DoUserDeselectObject(h);
    RemoveFromSelection(h);
  } else {
    // A plain click on a selected object keeps only that object. Only the others are announced as
    // deselected, and no new select event fires for the one that stays selected.
    for (int32_t s : std::vector<int32_t>(FSelection))
      if (s != h) DoUserDeselectObject(s);
    ClearSelection();
    SelectObject(h);
  }
  DrawSelectionGrips();
}

// Returns the position within FSelection (not the object handle) of the first selected object
// whose grip is under the client point, and sets Action. The codes are: 1 first corner, 2 second
// corner, 3 move, 4 and 5 the other corners, 6 and 7 the left and right middles, 8 and 9 the top
// and bottom middles, 10 to 12 the angle points. Later tests override earlier ones, so a side or
// angle grip wins over a corner at the same spot.
int32_t TQuillotVect::GripAtPoint(int32_t X, int32_t Y, int32_t& Action) {
  for (size_t i = 0; i < FSelection.size(); ++i) {
    const int32_t h = FSelection[i];
    TQxVObject& r = FObjects[size_t(h)];
    const TRect o = ObjectClientRect(r);
    // Objects lying wholly outside the displayed picture offer no grips.
    if (!QxRectsOverlap(o.Left, o.Top, o.Right, o.Bottom, ImageLeft(), ImageTop(), ImageLeft() + ZoomedWidth(),
                        ImageTop() + ZoomedHeight()))
      continue;
    const int32_t x1 = o.Left, y1 = o.Top, x2 = o.Right, y2 = o.Bottom;
    const int32_t mx = (x1 + x2) / 2, my = (y1 + y2) / 2;
    int32_t a = 0;
    if (PointInGrip(X, Y, x1, y1))
      a = 1;
    else if (PointInGrip(X, Y, x2, y2))
      a = 2;
    else if (!CenterGrip) {
      // Without a centre grip, a point within MoveHitDistance of the shape itself, measured in
      // bitmap units, counts as the move grip.
      if (ObjectDistance(r, ScreenToBitmapX(X), ScreenToBitmapY(Y)) < MoveHitDistance) a = 3;
    } else {
      int32_t p = x1, q = y1, s = x2, t = y2;
      QxOrderCorners(p, q, s, t);
      // The centre grip sits at the middle of the ordered box. Example: corners (10,10) and
      // (20,30) put it at (15,20).
      if (PointInGrip(X, Y, p + (s - p + 1) / 2, q + (t - q + 1) / 2)) a = 3;
    }
    if (!IsLineKind(r.Kind)) {
      if (PointInGrip(X, Y, x2, y1)) a = 4;
      if (PointInGrip(X, Y, x1, y2)) a = 5;
      if (PointInGrip(X, Y, x1, my)) a = 6;
      if (PointInGrip(X, Y, x2, my)) a = 7;
      if (PointInGrip(X, Y, mx, y1)) a = 8;
      if (PointInGrip(X, Y, mx, y2)) a = 9;
    }
    if (r.Kind == TQxVObjectKind::qvkAngle) {
      for (int k = 0; k < 3; ++k) {
        const TPoint& p = r.AnglePoints[k];
        // Angle points are stored in bitmap coordinates and are converted to screen coordinates
        // for the test. Points that are not yet placed are skipped.
        if (p.X != QxAngleUnset && PointInGrip(X, Y, BitmapToScreenX(p.X), BitmapToScreenY(p.Y))) {
          a = 10 + k;
          break;
        }
      }
    }
    if (r.Kind == TQxVObjectKind::qvkLabelledLine) {
      const int32_t bx = ScreenToBitmapX(X), by = ScreenToBitmapY(Y);
      // A press inside a labelled line's label box, tested in bitmap coordinates, acts as its
      // second-end grip, so dragging the label drags that end.
      if (QxPointInRectAnyOrder(bx, by, r.LabelBox.Left, r.LabelBox.Top, r.LabelBox.Right, r.LabelBox.Bottom)) a = 2;
    }
    // An object that is not sizeable can only be moved, so any grip it offers becomes the move
    // action.
    if (a != 0 && !(r.Flags & qvoSizeable)) a = 3;
    if (a != 0) {
      Action = a;
      return int32_t(i);
    }
  }
  Action = 0;
  return QxHandleNone2;
}

int32_t TQuillotVect::PolylinePointAt(int32_t X, int32_t Y) {
  // Vertex picking only works with exactly one selected polyline. It returns the first screen
  // point within 3 pixels on both axes, which is a 7 by 7 square.
  if (FSelection.size() != 1) return -1;
  const TQxVObject& r = FObjects[size_t(FSelection.front())];
  if (r.Kind != TQxVObjectKind::qvkPolyline) return -1;
  for (size_t i = 0; i < r.ScreenPoints.size(); ++i)
    if (std::abs(r.ScreenPoints[i].X - X) <= 3 && std::abs(r.ScreenPoints[i].Y - Y) <= 3) return int32_t(i);
  return -1;
}

int32_t TQuillotVect::PolylineSegmentAt(int32_t X, int32_t Y) {
  if (FSelection.size() != 1) return -1;
  const TQxVObject& r = FObjects[size_t(FSelection.front())];
  if (r.Kind != TQxVObjectKind::qvkPolyline || r.ScreenPoints.size() < 2) return -1;
  const size_t n = r.ScreenPoints.size();
  // Segment i joins point i to point i+1. A closed polyline also tests the segment from the last
  // point back to the first. Example: a closed polyline of 4 points makes segment 3 join point 3
  // to point 0.
  for (size_t i = 0; i + 1 < n || (r.Closed && i < n); ++i) {
    const TPoint& a = r.ScreenPoints[i];
    const TPoint& b = r.ScreenPoints[(i + 1) % n];
    // The hit tolerance is the pen width, but at least 2 pixels.
    if (QxDistanceToSegment(X, Y, a.X, a.Y, b.X, b.Y) <= std::max(2, r.PenWidth)) return int32_t(i);
  }
  return -1;
}

// Tells whether the selection's bounds, shifted by Step in bitmap units, still lie within
// 0..width-1 and 0..height-1 of the bitmap. Without a bitmap, both sizes count as 0.
bool TQuillotVect::SelectionStaysInside(TPoint Step) {
  TRect b;
  SelectionBounds(b);
  TQxBitmap* bmp = GetQxBitmap();
  const int32_t w = bmp ? bmp->Width() : 0, h = bmp ? bmp->Height() : 0;
  return b.Left + Step.X >= 0 && b.Right + Step.X <= w - 1 && b.Top + Step.Y >= 0 && b.Bottom + Step.Y <= h - 1;
}

// Moves the edges named by the grip code (as in GripAtPoint) by Step. Any other code, including 3,
// leaves the object alone. With KeepAspect, the edge opposite the drag is then recomputed from the
// proportions of EditStartRect, the box saved at the press.
void TQuillotVect::ResizeObjectByGrip(int32_t Handle, TPoint Step, int32_t Grip, bool KeepAspect) {
  TQxVObject* r = ObjectRecord(Handle);
  if (!r) return;
  switch (Grip) {
    case 1: r->x1 += Step.X, r->y1 += Step.Y; break;
    case 2: r->x2 += Step.X, r->y2 += Step.Y; break;
    case 4: r->x2 += Step.X, r->y1 += Step.Y; break;
    case 5: r->x1 += Step.X, r->y2 += Step.Y; break;
    case 6: r->x1 += Step.X; break;
    case 7: r->x2 += Step.X; break;
    case 8: r->y1 += Step.Y; break;
    case 9: r->y2 += Step.Y; break;
    default: return;
  }
  if (!KeepAspect) return;
  const double W0 = r->EditStartRect.Right - r->EditStartRect.Left;
  const double H0 = r->EditStartRect.Bottom - r->EditStartRect.Top;
  // For the top and bottom grips the width follows the new height. For all other grips the height
  // follows the new width. Example: a start box of 100x50 dragged by grip 7 to a width of 120 gets
  // H = 60, so y2 = y1 + 60.
  if (Grip == 8 || Grip == 9) {
    // A zero current or starting size would divide by zero or collapse the box, so the aspect step
    // is skipped.
    if (r->y2 - r->y1 == 0 || H0 == 0) return;
    const int32_t W = int32_t(Round((r->y2 - r->y1) * W0 / H0));
    if (Grip == 8) r->x1 = r->x2 - W;
    else r->x2 = r->x1 + W;
  } else {
    if (r->x2 - r->x1 == 0 || W0 == 0) return;
    const int32_t H = int32_t(Round((r->x2 - r->x1) * H0 / W0));
    if (Grip == 1 || Grip == 4) r->y1 = r->y2 - H;
    else r->y2 = r->y1 + H;
  }
}

// ---------------------------------------------------------------- mouse-down

void TQuillotVect::HandleMouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  // The view's handlers (OnMouseDown, the selection and view events) may free the view.
  TControlWatch self(this);
  // The base handler runs first. If its handlers freed the view, nothing here may touch members.
  TQuillotView::HandleMouseDown(Button, Shift, X, Y);
  if (!self) return;
  const bool dbl = Shift.Contains(ssDouble);
  // The move the system sends after a double click is skipped by HandleMouseMove.
  FSkipNextMove = dbl;
  FSnapshot = false;
  // FRawDown is the unclamped press point, which HandleMouseMove uses to ignore moves that have
  // not left it. FDragStart is the same point clamped into the picture.
  FRawDown = TPoint(X, Y);
  FDragStart = ClampToPicture(*this, X, Y);
  // Only a left press on a non-empty image goes on to create or edit.
  if (Button != TMouseButton::mbLeft || IsImageEmpty()) return;
  FButtonDown = true;
  // Any new left press ends a text edit in progress.
  if (FEditHandle >= 0) {
    EndTextEdit();
    FEditHandle = -1;
    UpdateView();
  }
  FGrabbedSegment = -1;
  // Polylines and angles are built over several presses. The undo snapshot and FChanged are reset
  // only at the first press, so the whole object makes one undo step.
  const bool continuing = FCreating == TQxVObjectKind::qvkPolyline || FCreating == TQxVObjectKind::qvkAngle;
  if (!continuing) {
    FChanged = false;
    SaveUndoBeforeEdit();
  }
  TPoint pt(X, Y);
  // The first matching interaction flag, in this order, decides what the press creates or edits.
  const TQxObjectInteract oi = FObjectInteract;
  FMeasuring = false;
  if (oi.Contains(OI::oiLine)) FCreating = TQxVObjectKind::qvkLine;
  else if (oi.Contains(OI::oiLabelledLine)) FCreating = TQxVObjectKind::qvkLabelledLine;
  else if (oi.Contains(OI::oiRuler)) FCreating = TQxVObjectKind::qvkRuler;
  else if (oi.Contains(OI::oiBox)) FCreating = TQxVObjectKind::qvkBox;
  else if (oi.Contains(OI::oiEllipse)) FCreating = TQxVObjectKind::qvkEllipse;
  else if (oi.Contains(OI::oiBitmap)) FCreating = TQxVObjectKind::qvkBitmap;
  else if (oi.Contains(OI::oiText)) FCreating = TQxVObjectKind::qvkText;
  else if (oi.Contains(OI::oiMemo)) FCreating = TQxVObjectKind::qvkMemo;
  else if (oi.Contains(OI::oiDragLength)) {
    // Drag-length measuring draws a line but creates nothing. FinishMouseCreate reports the length
    // through OnDragLenEnd instead.
    FCreating = TQxVObjectKind::qvkLine;
    FMeasuring = true;
    FHintShown = true;
  } else if (oi.Contains(OI::oiCustom)) FCreating = TQxVObjectKind::qvkCustom;
  else if (oi.Contains(OI::oiAngle)) {
    // Each single click places the next of the three angle points, and a double click adds none.
    if (!dbl) {
      int32_t bx, by;
      ClientToBitmap(X, Y, bx, by);
      if (FCreating != TQxVObjectKind::qvkAngle) {
        FChanged = true;
        FCreating = TQxVObjectKind::qvkAngle;
        FTemplate.Kind = TQxVObjectKind::qvkAngle;
        FTemplate.AnglePoints[0] = TPoint(bx, by);
        FTemplate.AnglePoints[1] = FTemplate.AnglePoints[2] = TPoint(QxAngleUnset, QxAngleUnset);
        // The box starts inverted and gets its real value from QxAngleBox once the third point is
        // set.
        FTemplate.x1 = FTemplate.y1 = 1000000;
        FTemplate.x2 = FTemplate.y2 = -1000000;
        // The angle is added to the objects at the first click, so it is drawn while it is being
        // built.
        FAngleHandle = AddObjectCopy(FTemplate);
        UnselectAll();
      } else if (TQxVObject* r = ObjectRecord(FAngleHandle)) {
        if (r->AnglePoints[1].X == QxAngleUnset) {
          // With Ctrl, the second point snaps to 45 degrees around the first.
          if (Shift.Contains(ssCtrl)) QxSnapTo45(r->AnglePoints[0].X, r->AnglePoints[0].Y, bx, by);
          r->AnglePoints[1] = TPoint(bx, by);
          // The drag start moves to the vertex, so the feedback and Ctrl snapping during the next
          // moves run from it.
          FDragStart = TPoint(BitmapToScreenX(bx), BitmapToScreenY(by));
        } else {
          if (Shift.Contains(ssCtrl)) QxSnapTo45(r->AnglePoints[1].X, r->AnglePoints[1].Y, bx, by);
          r->AnglePoints[2] = TPoint(bx, by);
          TRect box;
          QxAngleBox(r->AnglePoints, box);
          r->x1 = box.Left, r->y1 = box.Top, r->x2 = box.Right, r->y2 = box.Bottom;
          FTemplate.x1 = box.Left, FTemplate.y1 = box.Top, FTemplate.x2 = box.Right, FTemplate.y2 = box.Bottom;
          // After the third point the object gets its box, is selected and announced, and the
          // angle build ends.
          SelectObject(QxHandleLast);
          DoVectorialChanged();
          DoNewObject(FAngleHandle);
          FCreating = TQxVObjectKind::qvkNone;
          FAngleHandle = -1;
        }
      }
      UpdateView();
    }
  } else if (oi.Contains(OI::oiPolyline)) {
    // Unless FreePoints is set, polyline points are clamped into the picture.
    if (!FreePoints) pt = ClampToPicture(*this, X, Y);
    if (FCreating == TQxVObjectKind::qvkPolyline && FPolyHandle >= 0) {
      // With Ctrl, the new vertex snaps to 45 degrees from the last one.
      if (Shift.Contains(ssCtrl)) {
        QxSnapTo45(FLastPolyPoint.X, FLastPolyPoint.Y, pt.X, pt.Y);
        FDragStart = pt;
      }
      FLastPolyPoint = pt;
      AddPolylinePoint(FPolyHandle, ScreenToBitmapX(pt.X), ScreenToBitmapY(pt.Y));
      // With PolylineFinish at 0, a double click ends the polyline. The point of that press is
      // added first.
      if (dbl && PolylineFinish == 0) {
        TQxVObject* r = ObjectRecord(FPolyHandle);
        // The template takes the finished polyline's box, which is used as the size for later
        // placements.
        FTemplate.x1 = r->x1, FTemplate.y1 = r->y1, FTemplate.x2 = r->x2, FTemplate.y2 = r->y2;
        SelectObject(FPolyHandle);
        DoVectorialChanged();
        FChanged = false;
        DoNewObject(FPolyHandle);
        FCreating = TQxVObjectKind::qvkNone;
        FPolyHandle = -1;
        // The length of the segment in progress goes with it.
        if (FHintShown) EraseMeasureHint(), FHintShown = false;
      }
    } else {
      // The first press starts a new polyline. It is added at once with its first point and drawn
      // as it grows.
      FCreating = TQxVObjectKind::qvkPolyline;
      ClearPolylinePoints(FTemplate);
      FTemplate.Kind = TQxVObjectKind::qvkPolyline;
      FTemplate.x1 = FTemplate.y1 = 1000000;
      FTemplate.x2 = FTemplate.y2 = -1000000;
      FChanged = true;
      FPolyHandle = AddObjectCopy(FTemplate);
      AddPolylinePoint(FPolyHandle, ScreenToBitmapX(pt.X), ScreenToBitmapY(pt.Y));
      FLastPolyPoint = pt;
      UnselectAll();
    }
    UpdateView();
  } else if (oi.Contains(OI::oiPolylinePoints)) {
    if (!FreePoints) pt = ClampToPicture(*this, X, Y);
    // A vertex under the pointer is grabbed for dragging. Otherwise a segment under it is
    // remembered, and FinishMouseUp inserts a point there.
    FGrabbedPoint = PolylinePointAt(pt.X, pt.Y);
    if (FGrabbedPoint < 0) FGrabbedSegment = PolylineSegmentAt(pt.X, pt.Y);
  } else if (oi.Contains(OI::oiEdit)) {
    if (!dbl) {
      int32_t action = 0;
      GripAtPoint(X, Y, action);
      // When no grip is hit, or only the shape-hit move without a centre grip, select-on-press
      // selects under the pointer first. The grips are then looked up again, because the selection
      // decides which grips exist.
      if ((action == 0 || (action == 3 && !CenterGrip)) && FSelectOnMouseDown) {
        SelectAtPoint(Shift, X, Y, true);
        GripAtPoint(X, Y, action);
      }
      FAction = action;
      if (action != 0)
        for (int32_t h : FSelection) {
          TQxVObject& r = FObjects[size_t(h)];
          // Each selected object's box at the press is kept, so aspect-keeping resizes work from
          // the original proportions.
          r.EditStartRect = TRect(r.x1, r.y1, r.x2, r.y2);
        }
    } else {
      double d;
      const int32_t h = FindObjectAt(ScreenToBitmapX(X), ScreenToBitmapY(Y), true, d);
      if (h >= 0) {
        DoObjectDblClick(h);
        const TQxVObject& r = FObjects[size_t(h)];
        // A double click straight on a text or memo object (distance 0) makes it the only
        // selection and starts in-place editing.
        if ((r.Kind == TQxVObjectKind::qvkText || r.Kind == TQxVObjectKind::qvkMemo) && d == 0) {
          for (int32_t s : std::vector<int32_t>(FSelection))
            if (s != h) DoUserDeselectObject(s);
          const bool was = IsSelected(h);
          UnselectAll();
          SelectObject(h);
          if (!was) DoUserSelectObject(h);
          FEditHandle = h;
          StartTextEdit();
          UpdateView();
        }
      }
    }
    double d;
    const int32_t h = ObjectAtClient(X, Y, d);
    // Custom objects hit exactly at the press get the press forwarded. This only happens in edit
    // mode.
    if (h >= 0 && d == 0 && FObjects[size_t(h)].Kind == TQxVObjectKind::qvkCustom && FObjects[size_t(h)].Custom)
      FObjects[size_t(h)].Custom->MouseDown(Button, Shift, X, Y);
  }
  // If neither clamping nor snapping moved the press point, the clamped drag start is used. For
  // every kind except polylines and angles, the current point starts at the drag start, so a new
  // shape starts with zero size.
  FCurrent = pt.X == X && pt.Y == Y && FCreating != TQxVObjectKind::qvkPolyline ? FDragStart : pt;
  if (FCreating != TQxVObjectKind::qvkNone && FCreating != TQxVObjectKind::qvkPolyline &&
      FCreating != TQxVObjectKind::qvkAngle)
    FCurrent = FDragStart;
  // FStepSum is the bitmap offset already applied in this drag. Moves apply only the difference
  // from it.
  FStepSum = TPoint(0, 0);
  FMoved = false;
}

// ---------------------------------------------------------------- mouse-move

void TQuillotVect::HandleMouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  // The first move after a double click is not one.
  if (FSkipNextMove) {
    FSkipNextMove = false;
    return;
  }
  // The measure hint is erased before the base handler can repaint or scroll.
  EraseMeasureHint();
  TControlWatch self(this);
  TQuillotView::HandleMouseMove(Shift, X, Y);
  if (!self) return;
  FRawPoint = TPoint(X, Y);
  // The view's constrain setting acts as a held Alt.
  const bool alt = Shift.Contains(ssAlt) || ForceConstrain;
  if (FButtonDown) {
    // A move that is still exactly at the press point is not a drag, so a plain click never counts
    // as moved.
    if (X == FRawDown.X && Y == FRawDown.Y) return;
    // The band of the last step comes off before the view may scroll under it. Its repaint, the scroll and
    // the feedback below run handlers that may free the view.
    HideBand();
    if (!self) return;
    // Auto-scroll runs only when something is being created, dragged or band-selected.
    if (FCreating != TQxVObjectKind::qvkNone || FAction != 0 || FGrabbedPoint >= 0 ||
        FObjectInteract.Contains(OI::oiEdit))
      AutoScrollWhileDragging();
    if (!self) return;
    TPoint pt = ClampToPicture(*this, X, Y);
    if (FCreating != TQxVObjectKind::qvkNone) {
      FMoved = true;
      const bool sized = (FTemplate.Flags & qvoSizeable) != 0;
      // A template that is not sizeable follows the pointer at its own size. Keeping the drag
      // start equal to the current point makes FinishMouseCreate place it like a click.
      if (!sized && FCreating != TQxVObjectKind::qvkPolyline && FCreating != TQxVObjectKind::qvkAngle) {
        // Placed at the pointer with the template's size.
        FDragStart = FCurrent = pt;
        return;
      }
      switch (FCreating) {
        case TQxVObjectKind::qvkLine:
        case TQxVObjectKind::qvkLabelledLine:
          // Measuring uses the raw pointer, so a length can run past the picture.
          if (FMeasuring) pt = TPoint(X, Y);
          if (Shift.Contains(ssCtrl)) QxSnapTo45(FDragStart.X, FDragStart.Y, pt.X, pt.Y);
          FCurrent = pt;
          DrawLineFeedback(false);
          break;
        case TQxVObjectKind::qvkBox:
        case TQxVObjectKind::qvkCustom:
        case TQxVObjectKind::qvkEllipse:
          // Ctrl makes a square. The signed component with the larger magnitude is used on both
          // axes. Example: dx = 30 and dy = -10 give d = 30, so the corner goes to the start plus
          // (30,30).
          if (Shift.Contains(ssCtrl)) {
            const int32_t dx = pt.X - FDragStart.X, dy = pt.Y - FDragStart.Y;
            const int32_t d = std::abs(dy) < std::abs(dx) ? dx : dy;
            FCurrent = TPoint(FDragStart.X + d, FDragStart.Y + d);
          } else {
            FCurrent = pt;
          }
          if (FCreating == TQxVObjectKind::qvkEllipse) DrawEllipseFeedback(false);
          else DrawBoxFeedback(false);
          break;
        case TQxVObjectKind::qvkBitmap: {
          FCurrent = pt;
          TQxBitmap* b = SharedBitmap(FTemplate.BitmapIndex);
          // With Alt, the constrain setting or the template's KeepAspect, the height follows the
          // shared bitmap's ratio, truncated. Example: a 200x100 bitmap dragged 50 pixels right
          // gives a height of 25.
          if ((alt || FTemplate.KeepAspect) && b && b->Width() > 0)
            FCurrent.Y = FDragStart.Y + int32_t(std::trunc(double(b->Height()) / b->Width() * (FCurrent.X - FDragStart.X)));
          DrawBoxFeedback(false);
          break;
        }
        case TQxVObjectKind::qvkText:
        case TQxVObjectKind::qvkMemo:
          FCurrent = pt;
          DrawBoxFeedback(false);
          break;
        case TQxVObjectKind::qvkRuler:
          if (Shift.Contains(ssCtrl)) QxSnapTo45(FDragStart.X, FDragStart.Y, pt.X, pt.Y);
          FCurrent = pt;
          DrawShapeFeedback();
          break;
        case TQxVObjectKind::qvkPolyline:
          // A polyline dragged with the button held is drawn freehand, one point per move.
          if (FreePoints) pt = TPoint(X, Y);
          AddPolylinePoint(FPolyHandle, ScreenToBitmapX(pt.X), ScreenToBitmapY(pt.Y));
          FLastPolyPoint = pt;
          UpdateView();
          break;
        case TQxVObjectKind::qvkAngle:
          FCurrent = pt;
          DrawPointsFeedback();
          break;
        default:
          break;
      }
    } else if (FAction != 0) {
      // The handlers of a move may free the view, or end the move or remove the objects under it.
      DoBeforeVectorialChanged();
      if (!self || FAction == 0) return;
      FMoved = true;
      FDraggingObjects = true;
      TPoint p = pt;
      // While an end of the first selected line is dragged with Ctrl, the pointer snaps to 45
      // degrees around the other end in screen coordinates.
      if (Shift.Contains(ssCtrl) && !FSelection.empty() && (FAction == 1 || FAction == 2)) {
        TQxVObject& r = FObjects[size_t(FSelection.front())];
        if (IsLineKind(r.Kind)) {
          const int32_t ox = FAction == 1 ? r.x2 : r.x1, oy = FAction == 1 ? r.y2 : r.y1;
          QxSnapTo45(BitmapToScreenX(ox), BitmapToScreenY(oy), p.X, p.Y);
        }
      }
      // The offset is the whole pointer travel since the press, in bitmap units and truncated.
      // Only its change since the last move is applied, so fractions are not lost step by step.
      // Example: InvScaleX = 0.5 and a 5 pixel travel give offset 2. At 7 pixels the offset is 3
      // and the step is 1.
      const TPoint offset(int32_t(std::trunc((p.X - FDragStart.X) * InvScaleX())),
                          int32_t(std::trunc((p.Y - FDragStart.Y) * InvScaleY())));
      TPoint step(offset.X - FStepSum.X, offset.Y - FStepSum.Y);
      FStepSum = offset;
      // This is the handle of the line whose end is being snapped, or -1 when there is none.
      const int32_t snapped = Shift.Contains(ssCtrl) && (FAction == 1 || FAction == 2) && !FSelection.empty() &&
                                      IsLineKind(FObjects[size_t(FSelection.front())].Kind)
                                  ? FSelection.front()
                                  : -1;
      // DoObjectMoveResize may free the view, clear FAction to stop the drag, or remove the
      // object, so each is checked before the record is used again.
      for (int32_t h : std::vector<int32_t>(FSelection)) {
        TQxVObject* r = ObjectRecord(h);
        if (!r) continue;
        const bool keep = alt || r->KeepAspect;
        DoObjectMoveResize(h, FAction, step.X, step.Y);
        if (!self) return;
        if (FAction == 0) break;
        r = ObjectRecord(h);
        if (!r) continue;
        if ((r->Flags & qvoSizeable) && ((FAction >= 1 && FAction <= 2) || (FAction >= 4 && FAction <= 9))) {
          ResizeObjectByGrip(h, step, FAction, keep);
          // The stored end lies on the 45-degree line too, wherever in its grip the drag began.
          if (h == snapped) {
            if (FAction == 1) QxSnapTo45(r->x2, r->y2, r->x1, r->y1);
            else QxSnapTo45(r->x1, r->y1, r->x2, r->y2);
          }
        } else if ((r->Flags & qvoSizeable) && FAction >= 10 && FAction <= 12) {
          TPoint& ap = r->AnglePoints[FAction - 10];
          // Only a placed angle point moves, and the box is rebuilt from all three points.
          if (ap.X != QxAngleUnset) ap.X += step.X, ap.Y += step.Y;
          TRect box;
          QxAngleBox(r->AnglePoints, box);
          r->x1 = box.Left, r->y1 = box.Top, r->x2 = box.Right, r->y2 = box.Bottom;
        } else if ((r->Flags & qvoMovable) && FAction == 3 && (AllowMoveOutside || SelectionStaysInside(step))) {
          MoveObject(h, step.X, step.Y);
        }
      }
      UpdateView();
    } else if (FObjectInteract.Contains(OI::oiPolylinePoints) && FGrabbedPoint >= 0 && FSelection.size() == 1) {
      FMoved = true;
      TQxVObject& r = FObjects[size_t(FSelection.front())];
      const TPoint offset(int32_t(std::trunc((pt.X - FDragStart.X) * InvScaleX())),
                          int32_t(std::trunc((pt.Y - FDragStart.Y) * InvScaleY())));
      const TPoint step(offset.X - FStepSum.X, offset.Y - FStepSum.Y);
      FStepSum = offset;
      if (FGrabbedPoint < int32_t(r.Points.size())) {
        // Only the polyline's area before and after the step is drawn again, with a margin for its pen.
        auto area = [this](const TQxVObject& o) {
          int32_t a, b, c, d;
          OutputPoint(true, 1, o.x1 - 8, o.y1 - 8, a, b);
          OutputPoint(true, 1, o.x2 + 8, o.y2 + 8, c, d);
          QxOrderCorners(a, b, c, d);
          return TRect(a, b, c + 1, d + 1);
        };
        const TRect before = area(r);
        double sx, sy;
        PolylineScale(r, sx, sy);
        // Vertices are stored in the polyline's own units and scaled into its box, so the bitmap
        // step is divided by that scale. A zero scale counts as 1.
        r.Points[size_t(FGrabbedPoint)].X += int32_t(Round(step.X / (sx != 0 ? sx : 1)));
        r.Points[size_t(FGrabbedPoint)].Y += int32_t(Round(step.Y / (sy != 0 ? sy : 1)));
        RefreshPolylineBounds(r);
        TRect changed;
        UnionRect(changed, before, area(r));
        InvalidateRectNoErase(changed);
      }
    } else if (FObjectInteract.Contains(OI::oiEdit) && !FObjectInteract.Contains(OI::oiPolylinePoints) &&
               RubberBandSelect) {
      FCurrent = pt;
      // The band rebuilds the selection on every move. Without Shift it replaces the selection,
      // and with Shift it adds to the selection present at this move.
      const std::vector<int32_t> before = FSelection;
      // Clearing the selection and OnSelectObject tell handlers that may free the view.
      if (!Shift.Contains(ssShift)) ClearSelection();
      if (!self) return;
      int32_t a = ScreenToBitmapX(FDragStart.X), b = ScreenToBitmapY(FDragStart.Y);
      int32_t c = ScreenToBitmapX(pt.X), d = ScreenToBitmapY(pt.Y);
      QxOrderCorners(a, b, c, d);
      SelectObjectsInRect(QxHandleNone, a, b, c, d);
      if (!self) return;
      if (OnSelectObject) OnSelectObject(this);
      if (!self) return;
      FMoved = true;
      // Grips are part of the composed frame: only a changed selection needs a new one.
      if (FSelection != before) DrawSelectionGrips();
      DrawBoxFeedback(false);
    }
    if (!self) return;
    EraseMeasureHint();
    // The hint is drawn at the raw pointer, not the clamped one.
    DrawMeasureHint(FRawPoint.X, FRawPoint.Y);
    return;
  }
  // No button held.
  if (FCreating == TQxVObjectKind::qvkPolyline && FPolyHandle >= 0) {
    TPoint pt(X, Y);
    if (Shift.Contains(ssCtrl)) QxSnapTo45(FLastPolyPoint.X, FLastPolyPoint.Y, pt.X, pt.Y);
    // The segment runs from the last point; its length is measured from there.
    FDragStart = FLastPolyPoint;
    FCurrent = pt;
    DrawLineFeedback(false);
    if (FObjectInteract.Contains(OI::oiDragLength)) FHintShown = true;
  } else if (FCreating == TQxVObjectKind::qvkAngle) {
    TPoint pt(X, Y);
    // While an angle is built, the rubber line runs from the last placed point, which mouse-down
    // stores as the drag start.
    if (Shift.Contains(ssCtrl)) QxSnapTo45(FDragStart.X, FDragStart.Y, pt.X, pt.Y);
    FCurrent = pt;
    DrawPointsFeedback();
  } else if (OnObjectOver) {
    double d;
    // Hover reporting only runs when an OnObjectOver handler is set.
    const int32_t h = FindObjectAt(ScreenToBitmapX(X), ScreenToBitmapY(Y), false, d);
    if (h >= 0) DoObjectOver(h);
  }
  if (FObjectInteract.Contains(OI::oiPolylinePoints)) {
    // The cursor shows whether a vertex, with Ctrl for deleting it, or a segment is under the
    // pointer.
    if (PolylinePointAt(X, Y) >= 0)
      SetInteractionCursor(Shift.Contains(ssCtrl) ? 1792 : 1790);
    else if (PolylineSegmentAt(X, Y) >= 0)
      SetInteractionCursor(1791);
    else
      RestoreCursor();
  } else if (FObjectInteract.Contains(OI::oiEdit)) {
    int32_t a = 0;
    GripAtPoint(X, Y, a);
    // The table is indexed by GripAtPoint's action code, 0 to 12. Code 0 restores the normal
    // cursor.
    static const TCursor kCursor[13] = {0, 1786, 1786, 1790, 1788, 1788, 1789, 1789, 1787, 1787, 1788, 1788, 1788};
    if (a == 0) RestoreCursor();
    else SetInteractionCursor(kCursor[a]);
  }
  DrawMeasureHint(X, Y);
  if (!self) return;
  // FCustomHover is the custom object last under the pointer at distance 0. A change fires leave
  // on the old object and enter on the new one, and each move is then forwarded to the current
  // one.
  if (FCreating == TQxVObjectKind::qvkNone) {
    double d;
    int32_t h = ObjectAtClient(X, Y, d);
    if (d != 0) h = -1;
    if (h != FCustomHover) {
      if (TQxVObject* p = ObjectRecord(FCustomHover); p && FCustomHover >= 0 && p->Custom) p->Custom->MouseLeave();
      if (TQxVObject* n = ObjectRecord(h); n && h >= 0 && n->Custom) n->Custom->MouseEnter();
      FCustomHover = h;
    }
    if (TQxVObject* c = ObjectRecord(FCustomHover); c && FCustomHover >= 0 && c->Custom)
      c->Custom->MouseMove(Shift, X, Y);
  }
}

// ---------------------------------------------------------------- mouse-up

void TQuillotVect::FinishMouseCreate(TShiftState) {
  TQxVObject& t = FTemplate;
  const TQxVObjectKind kind = FCreating;
  // A polyline already has its points and box, so only the other kinds take their box from the
  // press and current points.
  if (kind != TQxVObjectKind::qvkPolyline) {
    // A click without a drag keeps the template's size, with its top-left at the point or centred
    // on it. Example: a 40x20 template clicked at bitmap (100,50) with PlaceCentered gives
    // (80,40)-(120,60).
    if (FCurrent.X == FDragStart.X && FCurrent.Y == FDragStart.Y) {
      const int32_t w = t.x2 - t.x1, h = t.y2 - t.y1;
      int32_t bx = ScreenToBitmapX(FDragStart.X), by = ScreenToBitmapY(FDragStart.Y);
      if (PlaceCentered) bx -= w / 2, by -= h / 2;
      t.x1 = bx, t.y1 = by, t.x2 = bx + w, t.y2 = by + h;
    } else {
      t.x1 = ScreenToBitmapX(FDragStart.X), t.y1 = ScreenToBitmapY(FDragStart.Y);
      t.x2 = ScreenToBitmapX(FCurrent.X), t.y2 = ScreenToBitmapY(FCurrent.Y);
    }
  }
  t.Kind = kind;
  // A measurement ends here. Nothing is added, and the last measured length goes to OnDragLenEnd.
  if (FMeasuring) {
    EraseMeasureHint();
    FHintShown = false;
    if (OnDragLenEnd) OnDragLenEnd(this, FLastMeasure);
    return;
  }
  // The handlers may free the view.
  TControlWatch self(this);
  DoBeforeVectorialChanged();
  if (!self) return;
  // The polyline is already among the objects. Every other kind is added now as a copy of the
  // template.
  int32_t h = FPolyHandle;
  if (kind != TQxVObjectKind::qvkPolyline) h = AddObjectCopy(t);
  if (kind == TQxVObjectKind::qvkCustom && !FTemplate.Custom) {
    // A custom object without an instance draws nothing; it still exists for the program to fill.
  }
  UnselectAll();
  if (!self) return;
  DoNewObject(h);
  if (!self) return;
  SelectObject(h);
  FChanged = true;
  // With EditNewText, a new text or memo object goes straight into in-place editing instead of
  // being announced as changed.
  if (EditNewText && (kind == TQxVObjectKind::qvkText || kind == TQxVObjectKind::qvkMemo)) {
    FEditHandle = h;
    StartTextEdit();
  } else {
    DoVectorialChanged();
  }
}

void TQuillotVect::HandleMouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TControlWatch self(this);
  TQuillotView::HandleMouseUp(Button, Shift, X, Y);
  if (!self) return;
  // As on mouse-down, the move that follows a double click is skipped.
  FSkipNextMove = Shift.Contains(ssDouble);
  const bool wasDown = FButtonDown;
  if (Button == TMouseButton::mbLeft) FButtonDown = false;
  FDraggingObjects = false;
  // Only a left release that ends a left press this control saw does any work.
  if (Button != TMouseButton::mbLeft || !wasDown) return;
  // An angle or a clicked polyline goes on being built: only the closing steps below run for it.
  const bool building = FCreating == TQxVObjectKind::qvkAngle ||
                        (FCreating == TQxVObjectKind::qvkPolyline && PolylineFinish != 2);
  if (!building) {
    HideBand();
    FinishMouseUp(Button, Shift, X, Y);
    // When in-place text editing has started, the undo closing in CloseMouseUp does not run.
    if (!self || FEditHandle >= 0) return;
  }
  CloseMouseUp(Button, Shift, X, Y);
}

void TQuillotVect::FinishMouseUp(TMouseButton, TShiftState Shift, int32_t X, int32_t Y) {
  // notMoved means that the clamped release point is the press point.
  const bool notMoved = ClampToPicture(*this, X, Y).X == FDragStart.X && ClampToPicture(*this, X, Y).Y == FDragStart.Y;
  // While an object is edited in place, the handling ends here.
  if (FEditHandle >= 0) return;
  // The object and change handlers may free the view.
  TControlWatch self(this);
  // In drag-only mode, a click without a drag creates nothing, unless edit, perimeter or area
  // interaction is also on. The state is just reset.
  const bool skip = notMoved && FObjectInteract.Contains(OI::oiDragOnly) && !FObjectInteract.Contains(OI::oiEdit) &&
                    !FObjectInteract.Contains(OI::oiPerimeter) && !FObjectInteract.Contains(OI::oiArea);
  if (!skip) {
    if (FCreating != TQxVObjectKind::qvkNone) {
      FinishMouseCreate(Shift);
      if (!self) return;
      if (FCreating == TQxVObjectKind::qvkPolyline) FPolyHandle = -1;
    } else {
      // A grip drag, a resize, any movement, or any mode other than edit and point editing goes
      // here. A plain click in edit mode instead falls to the deferred or release-time selection.
      if ((FAction != 0 && (FMoved || FAction != 3)) ||
          (!FObjectInteract.Contains(OI::oiEdit) && !FObjectInteract.Contains(OI::oiPolylinePoints)) || FMoved) {
        if (FAction != 0) {
          for (int32_t h : FSelection) {
            TQxVObject& r = FObjects[size_t(h)];
            // Box-like objects get x1 <= x2 and y1 <= y2 again after a grip may have crossed the
            // opposite edge. Lines and polylines keep their end order.
            if (!IsLineKind(r.Kind) && r.Kind != TQxVObjectKind::qvkPolyline) QxOrderCorners(r.x1, r.y1, r.x2, r.y2);
          }
          DoVectorialChanged();
        } else if (FMoved && FGrabbedPoint >= 0) {
          DoVectorialChanged();
        }
      } else if (!FSelectOnMouseDown || FDeferred) {
        SelectAtPoint(Shift, X, Y, false);
      }
      if (!self) return;
    }
    // Point editing of the one selected polyline.
    if (FSelection.size() == 1 && FObjects[size_t(FSelection.front())].Kind == TQxVObjectKind::qvkPolyline) {
      TQxVObject& r = FObjects[size_t(FSelection.front())];
      // A Ctrl release on a grabbed vertex deletes it, but a polyline never drops below two
      // points.
      if (FGrabbedPoint >= 0 && Shift.Contains(ssCtrl) && r.Points.size() > 2 &&
          FGrabbedPoint < int32_t(r.Points.size())) {
        r.Points.erase(r.Points.begin() + FGrabbedPoint);
        RefreshPolylineBounds(r);
        DoVectorialChanged();
      } else if (FGrabbedSegment >= 0 && FGrabbedSegment < int32_t(r.Points.size())) {
        double sx, sy;
        PolylineScale(r, sx, sy);
        if (sx == 0) sx = 1;
        if (sy == 0) sy = 1;
        const int32_t bx = ScreenToBitmapX(X), by = ScreenToBitmapY(Y);
        // The release point is converted into the polyline's point units by inverting the box
        // mapping. Example: x1 = 100, PointBounds.Left = 0, sx = 2 and a release at bx = 140 give
        // px = 20. The new point goes after the segment's first end.
        const int32_t px = int32_t(Round((bx + r.PointBounds.Left * sx - r.x1) / sx));
        const int32_t py = int32_t(Round((by + r.PointBounds.Top * sy - r.y1) / sy));
        r.Points.insert(r.Points.begin() + FGrabbedSegment + 1, TPoint(px, py));
        RefreshPolylineBounds(r);
        FGrabbedSegment = -1;
        DoVectorialChanged();
      }
    }
    FGrabbedPoint = -1;
    UpdateView();
    // The creation, measuring and action state is reset for the next press.
    FCreating = TQxVObjectKind::qvkNone;
    FMeasuring = false;
    FAction = 0;
    if (FMoved) {
      FMoved = false;
      // After a drag, the whole view is repainted.
      Invalidate();
    }
    if (FObjectInteract.Contains(OI::oiEdit)) {
      double d;
      const int32_t h = ObjectAtClient(X, Y, d);
      // In edit mode, the object under the release point gets a click event.
      if (h >= 0) DoObjectClick(h);
    }
  } else {
    FCreating = TQxVObjectKind::qvkNone;
    FAction = 0;
  }
}

void TQuillotVect::CloseMouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  // A press that changed nothing leaves no undo step behind.
  if (FSnapshot && FObjAutoUndo && !FChanged) {
    if (FObjUndoMode == TQxVUndoMode::qxumSeparated) {
      FPendingUndo.reset();
    } else if (TQuillotProc* p = GetProc()) {
      // Entries are indexed from the oldest; discarding counts from the newest.
      const int32_t n = p->UndoCount();
      // This finds the newest entry from object edits. Example: with 5 entries and the newest
      // object entry at index 3, DiscardUndo(1) is called.
      for (int32_t i = n - 1; i >= 0; --i)
        if (p->UndoSourceOf(i) == TQxUndoSource::qxuObject) {
          p->DiscardUndo(n - 1 - i);
          break;
        }
    }
  }
  FSnapshot = false;
  // A press that changed something commits its pending undo. The pending entry is cleared either
  // way.
  if (FChanged) CommitPendingUndo();
  FPendingUndo.reset();
  double d;
  const int32_t h = ObjectAtClient(X, Y, d);
  // A custom object hit exactly at the release point gets the release forwarded.
  if (h >= 0 && d == 0 && FObjects[size_t(h)].Kind == TQxVObjectKind::qvkCustom && FObjects[size_t(h)].Custom)
    FObjects[size_t(h)].Custom->MouseUp(Button, Shift, X, Y);
  DrawMeasureHint(X, Y);
}
