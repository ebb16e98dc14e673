// TQuillotView: the selection: rectangles, ellipses, polygons and the magic wand built into the polygon and
// the mask, moving and resizing it, the selection stream and stack, and the steps of the mouse's drags.
#include <algorithm>
#include <cmath>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/canvas.h"
#include "imaging/foundation/geometry_helpers.h"
#include "imaging/foundation/mask.h"
#include "imaging/foundation/utils.h"
#include "imaging/processing/filters.h"
#include "imaging/view/view.h"
#include "imaging/view/view_internal.h"
#include "platform/base/clock.h"
#include "platform/base/numeric.h"
#include "platform/base/streams.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/canvas.h"

// ---- selection ----

namespace {



// A short read leaves the value as it was.
template <typename T>
void Get(TStream* S, T& V) {
  T v;
  if (S->Read(&v, sizeof(T)) == int64_t(sizeof(T))) V = v;
}

}  // namespace

// Copies the animated and sizeable flags onto the outline object when one exists, so a visible
// outline follows the options at once; ChangeKind is then set to the same 3 that Deselect and
// ClosePolygon use before UpdateView.
void TQuillotView::SetSelectionOptions(TQxSelectionOptions Value) {
  FSelectionOptions = Value;
  if (FSelOutline) {
    FSelOutline->Animated = Value.Contains(TQxSelectionOptionsItems::qxsoAnimated);
    FSelOutline->Sizeable = Value.Contains(TQxSelectionOptionsItems::qxsoSizeable);
  }
  ChangeKind = 3;
  UpdateView();
}

// Converts client-area coordinates to the current layer's, in place; with any other selection
// base, or with no current layer, X and Y stay unchanged.
void TQuillotView::MapToLayer(int32_t& X, int32_t& Y) {
  if (FSelectionBase != TQxSelectionBase::qxsbClientArea) return;
  // The layer's size is its bitmap's, which a worker may be resizing.
  const TQxPictureHold picture(*this);
  if (TQxLayer* l = CurrentLayer()) {
    X = l->ClientToLayerX(X);
    Y = l->ClientToLayerY(Y);
  }
}

// Keeps FPolyX1..FPolyY2 as the bounding box of the points: the second point seeds it from both
// points (when the first is no separator), and each later real point widens it. Separators are
// stored but never enter the box. Example: (10,5) then (3,8) give X1 3, X2 10, Y1 5, Y2 8.
void TQuillotView::AppendSelectionPoint(TPoint P) {
  FPolySelPoints.push_back(P);
  if (QxIsPolygonSeparator(P)) return;
  if (FPolySelPoints.size() == 2 && !QxIsPolygonSeparator(FPolySelPoints[0])) {
    FPolyX1 = std::min(FPolySelPoints[0].X, P.X);
    FPolyX2 = std::max(FPolySelPoints[0].X, P.X);
    FPolyY1 = std::min(FPolySelPoints[0].Y, P.Y);
    FPolyY2 = std::max(FPolySelPoints[0].Y, P.Y);
  } else if (FPolySelPoints.size() > 2) {
    FPolyX1 = std::min(FPolyX1, P.X);
    FPolyX2 = std::max(FPolyX2, P.X);
    FPolyY1 = std::min(FPolyY1, P.Y);
    FPolyY2 = std::max(FPolyY2, P.Y);
  }
}

// Builds a four-point rectangle polygon in layer coordinates without touching the mask's pixels;
// callers commit it. A zero width or height returns before any state changes.
void TQuillotView::SelectRectEx(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, uint8_t Op, bool Square,
                                bool KeepInside) {
  if (X1 == X2 || Y1 == Y2) return;
  int32_t w = 0, h = 0;
  {
    // Read under the picture lock: a worker may be putting a picture into this bitmap (a platform bitmap
    // rebuilds its rows on the read), also through the other view of a linked pair.
    const TQxPictureHold picture(*this);
    MapToLayer(X1, Y1);
    MapToLayer(X2, Y2);
    if (FCurrentBitmap) w = FCurrentBitmap->Width();
    if (FCurrentBitmap) h = FCurrentBitmap->Height();
  }
  FSelected = true;
  // With Op 1 and points already present, a separator is added so the rectangle becomes one more
  // polygon; otherwise the outline is replaced.
  if (Op == 1 && !FPolySelPoints.empty())
    BeginNewPolygon();
  else
    ClearPolygon();
  // Op 0 also empties the mask, so the next commit replaces the selection rather than adding to
  // it.
  if (Op == 0 && FSelectionMask) FSelectionMask->Clear();
  const double ratio = FSelectionAspectRatio;
  // Ratio -1 with Square makes height equal width. A positive ratio sets height to width times
  // ratio, and if that runs past the top or bottom, X2 is recomputed so the height just fits.
  // Example: h 100, Y1 90, X1 10, X2 50, ratio 0.5: Y2 110, so X2 = Round(14/0.5) = 28.
  if (Square && ratio == -1) {
    Y2 = Y1 + (X2 - X1);
  } else if (ratio > 0) {
    Y2 = Y1 + int32_t(Round((X2 - X1) * ratio));
    if (Y2 >= h)
      X2 = int32_t(Round((h - Y1 - 1 + X1 * ratio) / ratio));
    else if (Y2 < 0)
      X2 = int32_t(Round((X1 * ratio - Y1) / ratio));
  }
  // Slides the box, keeping its size dw by dh, so its left and top lie in 0..w-1-dw and 0..h-1-dh;
  // the flip flags keep the start corner where it was. Example: w 100, X1 90, X2 120: dw 30, left
  // 69, so X1 69, X2 99.
  if (KeepInside) {
    const int32_t dw = std::abs(X2 - X1), dh = std::abs(Y2 - Y1);
    int32_t left = std::min(X1, X2), top = std::min(Y1, Y2);
    left = std::clamp(left, 0, std::max(w - 1 - dw, 0));
    top = std::clamp(top, 0, std::max(h - 1 - dh, 0));
    const bool flipX = X1 > X2, flipY = Y1 > Y2;
    X1 = flipX ? left + dw : left;
    X2 = flipX ? left : left + dw;
    Y1 = flipY ? top + dh : top;
    Y2 = flipY ? top : top + dh;
  }
  // The near corner is clamped to the last pixel, but the far corner may equal w or h, so the
  // polygon's edge can lie on the picture's right or bottom border.
  if (X1 > X2) std::swap(X1, X2);
  if (Y1 > Y2) std::swap(Y1, Y2);
  X1 = std::clamp(X1, 0, std::max(w - 1, 0));
  Y1 = std::clamp(Y1, 0, std::max(h - 1, 0));
  X2 = std::clamp(X2, 0, w);
  Y2 = std::clamp(Y2, 0, h);
  // Corners go top-left, top-right, bottom-right, bottom-left; MoveSelection and
  // ResizeSelectionByGrip index p[0] to p[3] in this order.
  AppendSelectionPoint({X1, Y1});
  AppendSelectionPoint({X2, Y1});
  AppendSelectionPoint({X2, Y2});
  AppendSelectionPoint({X1, Y2});
  FOutlineVisible = true;
}

void TQuillotView::SelectRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, uint8_t Op) {
  // In a linked view painting is locked while the polygon is built and the mask filled; the
  // outline is then drawn, the view painted and the outline drawn again, stopping as soon as the
  // watch reports the view gone.
  if (FIsLinkedView) IncPaintLock();
  SelectRectEx(X1, Y1, X2, Y2, Op, false, false);
  if (Op == 0 && FSelectionMask) FSelectionMask->Clear();
  CommitSelection();
  if (!FIsLinkedView) {
    FBufferDirty = true;
    PaintView();
  } else {
    DecPaintLock();
    // OnDrawPolygon and the paint's handlers may free the view.
    TControlWatch self(this);
    PaintSelection(this, true);
    if (!self) return;
    PaintView();
    if (!self) return;
    PaintSelection(this, true);
  }
}

// Adds one vertex of a free polygon; in client-area base it is mapped to the layer and clamped to
// 0..width and 0..height inclusive. FPolygonOpen is what CloseOpenPolygon tests.
void TQuillotView::AddSelectionPoint(int32_t X, int32_t Y) {
  if (FSelectionBase == TQxSelectionBase::qxsbClientArea && FCurrentBitmap) {
    const TQxPictureHold picture(*this);
    MapToLayer(X, Y);
    X = std::clamp(X, 0, FCurrentBitmap->Width());
    Y = std::clamp(Y, 0, FCurrentBitmap->Height());
  }
  AppendSelectionPoint({X, Y});
  FSelected = true;
  FPolygonOpen = true;
  FOutlineVisible = true;
  // OnDrawPolygon may free the view.
  TControlWatch self(this);
  PaintSelection(this, true);
  if (self) Invalidate();
}

// A separator goes in only after a real point, so the list never starts with one or holds two in a
// row.
void TQuillotView::BeginNewPolygon() {
  if (!FPolySelPoints.empty() && !QxIsPolygonSeparator(FPolySelPoints.back()))
    AppendSelectionPoint({TQxMask::PolygonSeparator, TQxMask::PolygonSeparator});
}

// Fills every polygon into the mask with SelectionMaskValue on top of what the mask holds; if the
// mask is still empty afterwards, the selection and its outline are dropped. Without a mask
// nothing changes.
void TQuillotView::CommitSelection() {
  if (!FSelectionMask) return;
  if (!FPolySelPoints.empty())
    FSelectionMask->FillPolygons(SelectionMaskValue, FPolySelPoints.data(), int32_t(FPolySelPoints.size()));
  if (FSelectionMask->IsEmpty()) {
    FSelected = false;
    ClearPolygon();
  }
}

// Invalidate runs only after the picture hold is released, and only when the held part reports
// that the point fell on the bitmap.
void TQuillotView::MagicWandSelect(int32_t X, int32_t Y, bool Add) {
  if (!FCurrentBitmap || !FSelectionMask) return;
  {
    // The wand reads the picture's pixels, which a worker may be putting in; no handler runs in here.
    const TQxPictureHold picture(*this);
    if (!MagicWandSelectHeld(X, Y, Add)) return;
  }
  Invalidate();
}

// Returns false only when the point, once mapped to the layer, lies outside the bitmap; otherwise
// true, even when mode 0 finds no outline. The caller holds the picture.
bool TQuillotView::MagicWandSelectHeld(int32_t X, int32_t Y, bool Add) {
  MapToLayer(X, Y);
  const int32_t w = FCurrentBitmap->Width(), h = FCurrentBitmap->Height();
  if (X < 0 || Y < 0 || X >= w || Y >= h) return false;
  // Mode 0 traces an outline polygon and fills it through CommitSelection; mode 1 fills the mask
  // directly from the seed; any other mode marks similar colours. Without Add, the mask modes
  // leave the polygon empty.
  if (MagicWandMode == 0) {
    int32_t count = 0;
    const std::vector<TPoint> outline =
        QxMagicWandPolygon(FCurrentBitmap, X, Y, count, MagicWandTolerance, MagicWandMaxFilter);
    if (count > 0) {
      FSelected = true;
      if (Add && !FPolySelPoints.empty()) {
        BeginNewPolygon();
      } else {
        ClearPolygon();
        FSelectionMask->Clear();
      }
      // Only the first count points are used, capped by the vector's length, each clamped to 0..w
      // and 0..h.
      for (int32_t i = 0; i < count && i < int32_t(outline.size()); ++i)
        AppendSelectionPoint({std::clamp(outline[size_t(i)].X, 0, w), std::clamp(outline[size_t(i)].Y, 0, h)});
      if (!Add) FSelectionMask->Clear();
      CommitSelection();
      FOutlineVisible = true;
    }
  } else {
    if (!Add) {
      ClearPolygon();
      FSelectionMask->Clear();
    }
    if (MagicWandMode == 1)
      QxMagicWandMask(FCurrentBitmap, X, Y, SelectionMaskValue, FSelectionMask.get(), MagicWandTolerance,
                      MagicWandMaxFilter);
    else
      QxSelectSimilarColors(FCurrentBitmap, X, Y, SelectionMaskValue, FSelectionMask.get(), MagicWandTolerance);
    FSelected = !FSelectionMask->IsEmpty();
    FOutlineVisible = true;
  }
  return true;
}

// The mask keeps its pixels only when both Add and AddWithShift are set; otherwise the polygons
// replace it. DropLastPoint removes the final point and any separators left at the end.
// OnSelectionChange fires after the polygon is marked closed.
void TQuillotView::ClosePolygon(bool Add, bool DropLastPoint) {
  if (DropLastPoint) RemoveTrailingPoint();
  if (!(Add && AddWithShift) && FSelectionMask) FSelectionMask->Clear();
  CommitSelection();
  ChangeKind = 3;
  UpdateView();
  FPolygonOpen = false;
  if (OnSelectionChange) OnSelectionChange(this);
}

// Returns State unchanged on every path. A rectangle with width (p[0] to p[1]) and height (p[0] to
// p[3]) has its mask emptied and flagged for redraw on release; any other shape has its mask
// pixels translated.
int32_t TQuillotView::MoveSelection(int32_t State, int32_t DX, int32_t DY, bool Clip) {
  if (!FSelectionMask || !FCurrentBitmap) return State;
  const auto& p = FPolySelPoints;
  // A rectangle with area is drawn into the mask again from its polygon when the move ends.
  if (SelectionIsRectangle() && p[0].X != p[1].X && p[0].Y != p[3].Y) {
    FSelectionMask->Clear();
    FRenderMaskOnRelease = true;
  } else {
    FSelectionMask->Translate(DX, DY, Clip);
  }
  // A zero move stops after the mask step, with no repaint.
  if (DX == 0 && DY == 0) return State;
  int32_t w = 0, h = 0;
  {
    const TQxPictureHold picture(*this);
    w = FCurrentBitmap->Width();
    h = FCurrentBitmap->Height();
  }
  if (!p.empty()) {
    // With Clip the box may hang partly off the picture; DX shrinks only when the near edge would
    // pass the far border. Example: w 200, FPolyX1 150, DX 80 gives DX 50. Without Clip the whole
    // box stays in 0..w: FPolyX2 180, DX 40 gives DX 20.
    if (Clip) {
      // Shortened only when the box would leave the picture entirely.
      if (FPolyX1 + DX > w) DX = w - FPolyX1;
      if (FPolyX2 + DX < 0) DX = -FPolyX2;
      if (FPolyY1 + DY > h) DY = h - FPolyY1;
      if (FPolyY2 + DY < 0) DY = -FPolyY2;
    } else {
      if (FPolyX1 + DX < 0) DX = -FPolyX1;
      if (FPolyX2 + DX > w) DX = w - FPolyX2;
      if (FPolyY1 + DY < 0) DY = -FPolyY1;
      if (FPolyY2 + DY > h) DY = h - FPolyY2;
    }
    FPolyX1 += DX;
    FPolyX2 += DX;
    FPolyY1 += DY;
    FPolyY2 += DY;
    // Each vertex is clamped to 0..w and 0..h after the shift, so points pushed past the border
    // collect on it while the box fields take the full move.
    for (TPoint& q : FPolySelPoints) {
      if (QxIsPolygonSeparator(q)) continue;
      q.X = std::clamp(q.X + DX, 0, w);
      q.Y = std::clamp(q.Y + DY, 0, h);
    }
  }
  // OnDrawPolygon and the paint's handlers may free the view: the caller checks its own watch.
  TControlWatch self(this);
  PaintSelection(this, true);
  if (!self) return State;
  if (FIsLinkedView) {
    PaintView();
    if (!self) return State;
    PaintSelection(this, true);
  }
  return State;
}

void TQuillotView::MoveSelectionBy(int32_t DX, int32_t DY) {
  TControlWatch self(this);
  // Clip follows the cut-borders option; the commit runs only if the view survived the paint, and
  // fills the polygons back into the mask.
  MoveSelection(0, DX, DY, FSelectionOptions.Contains(TQxSelectionOptionsItems::qxsoCutBorders));
  if (self) CommitSelection();
}

// Resets every drag flag, the grip and the move state along with the selection, so no half-done
// drag outlives it.
void TQuillotView::Deselect() {
  FOutlineVisible = false;
  ClearPolygon();
  if (FSelectionMask) FSelectionMask->Clear();
  FSelected = false;
  FPolygonOpen = false;
  FLassoActive = false;
  FRectDragging = FEllipseDragging = false;
  FSelGripDragged = 0;
  FSelectionMoveState = -1;
  FRenderMaskOnRelease = false;
  RestoreCursor();
  ChangeKind = 3;
  UpdateView();
}

// The zeroed box is what the box getters return during a drag with points.
void TQuillotView::ClearPolygon() {
  FPolySelPoints.clear();
  FPolyX1 = FPolyY1 = FPolyX2 = FPolyY2 = 0;
}

// Pops points back to and including the last separator; if that empties the list the box is reset,
// otherwise the box fields are left as they were.
void TQuillotView::RemoveLastPolygon() {
  while (!FPolySelPoints.empty() && !QxIsPolygonSeparator(FPolySelPoints.back())) FPolySelPoints.pop_back();
  if (!FPolySelPoints.empty()) FPolySelPoints.pop_back();  // the separator
  if (FPolySelPoints.empty()) ClearPolygon();
}

// Drops the last entry, then any separators now at the end, so the list never ends on a separator.
void TQuillotView::RemoveTrailingPoint() {
  if (!FPolySelPoints.empty()) FPolySelPoints.pop_back();
  while (!FPolySelPoints.empty() && QxIsPolygonSeparator(FPolySelPoints.back())) FPolySelPoints.pop_back();
}

// While the mouse draws, resizes or moves a selection, the box of its outline; otherwise the mask's.
int32_t TQuillotView::SelectionBoxLeft() {
  if (AnyDragInProgress() && !FPolySelPoints.empty()) return FPolyX1;
  return FSelectionMask && !FSelectionMask->IsEmpty() ? FSelectionMask->X1 : -1;
}
int32_t TQuillotView::SelectionBoxTop() {
  if (AnyDragInProgress() && !FPolySelPoints.empty()) return FPolyY1;
  return FSelectionMask && !FSelectionMask->IsEmpty() ? FSelectionMask->Y1 : -1;
}
int32_t TQuillotView::SelectionBoxRight() {
  // The outline box's right and bottom are one past the last pixel (a clamped corner can equal w
  // or h), so one is subtracted; -1 means nothing is selected.
  if (AnyDragInProgress() && !FPolySelPoints.empty()) return FPolyX2 - 1;
  return FSelectionMask && !FSelectionMask->IsEmpty() ? FSelectionMask->X2 : -1;
}
int32_t TQuillotView::SelectionBoxBottom() {
  if (AnyDragInProgress() && !FPolySelPoints.empty()) return FPolyY2 - 1;
  return FSelectionMask && !FSelectionMask->IsEmpty() ? FSelectionMask->Y2 : -1;
}

// Writes, in order: mask width and height, point count, each point's X and Y, the outline box, the
// selected byte, the layer position, mask depth, mask box, full byte and then Height times
// RowLength raw mask bytes. With no mask the header reads 0 by 0, depth 1, box INT32_MAX/0.
void TQuillotView::SaveSelectionToStream(TStream* Stream) {
  TQxMask* m = FSelectionMask.get();
  QxViewPut<int32_t>(Stream, m ? m->Width() : 0);
  QxViewPut<int32_t>(Stream, m ? m->Height() : 0);
  QxViewPut<int32_t>(Stream, int32_t(FPolySelPoints.size()));
  for (const TPoint& q : FPolySelPoints) {
    QxViewPut<int32_t>(Stream, q.X);
    QxViewPut<int32_t>(Stream, q.Y);
  }
  QxViewPut<int32_t>(Stream, FPolyX1);
  QxViewPut<int32_t>(Stream, FPolyY1);
  QxViewPut<int32_t>(Stream, FPolyX2);
  QxViewPut<int32_t>(Stream, FPolyY2);
  QxViewPut<uint8_t>(Stream, FSelected ? 1 : 0);
  TQxLayer* l = CurrentLayer();
  QxViewPut<int32_t>(Stream, l ? l->PosX : 0);
  QxViewPut<int32_t>(Stream, l ? l->PosY : 0);
  QxViewPut<int32_t>(Stream, m ? m->BitsPerPixel() : 1);
  QxViewPut<int32_t>(Stream, m ? m->X1 : INT32_MAX);
  QxViewPut<int32_t>(Stream, m ? m->Y1 : INT32_MAX);
  QxViewPut<int32_t>(Stream, m ? m->X2 : 0);
  QxViewPut<int32_t>(Stream, m ? m->Y2 : 0);
  QxViewPut<uint8_t>(Stream, m && m->Full ? 1 : 0);
  if (m && m->Bits()) Stream->WriteBuffer(m->Bits(), int64_t(m->Height()) * m->RowLength());
}

// Reads the layout SaveSelectionToStream writes; fields cut off by the stream's end keep their
// defaults, since Get skips short reads. Returns true on every path.
bool TQuillotView::LoadSelectionFromStream(TStream* Stream, int32_t Mode) {
  if (!FSelectionMask) FSelectionMask = std::make_unique<TQxMask>();
  TQxMask* m = FSelectionMask.get();
  int32_t w = 0, h = 0, n = 0;
  Get(Stream, w);
  Get(Stream, h);
  Get(Stream, n);
  // Counts come from outside: never more points or pixels than the stream can hold.
  const int64_t left = Stream->Size() - Stream->Position();
  // Each point takes two int32 values, eight bytes. Example: 40 bytes left and n 1000 gives 5
  // points.
  n = int32_t(std::clamp<int64_t>(n, 0, std::max<int64_t>(left / 8, 0)));
  FPolySelPoints.assign(size_t(n), TPoint());
  for (TPoint& q : FPolySelPoints) {
    Get(Stream, q.X);
    Get(Stream, q.Y);
  }
  Get(Stream, FPolyX1);
  Get(Stream, FPolyY1);
  Get(Stream, FPolyX2);
  Get(Stream, FPolyY2);
  uint8_t selected = FSelected ? 1 : 0;
  Get(Stream, selected);
  FSelected = selected != 0;
  int32_t sx = 0, sy = 0, depth = 1;
  Get(Stream, sx);
  Get(Stream, sy);
  Get(Stream, depth);
  // Any depth but 8 counts as 1. Rows are padded to four bytes: 8-bit width 10 gives 12 bytes,
  // 1-bit width 10 gives 4, width 33 gives 8.
  if (depth != 8) depth = 1;
  const int64_t rowBytes = depth == 8 ? (int64_t(std::max(w, 0)) + 3) / 4 * 4 : (int64_t(std::max(w, 0)) + 31) / 32 * 4;
  // The 17 bytes are the four int32 box values and the full byte that come before the pixels; if h
  // rows won't fit in what is left, the mask is allocated 0 by 0.
  const int64_t room = Stream->Size() - Stream->Position() - 17;  // after the box and the full flag
  if (w <= 0 || h <= 0 || int64_t(h) * rowBytes > std::max<int64_t>(room, 0)) w = h = 0;
  m->Allocate(w, h, depth);
  Get(Stream, m->X1);
  Get(Stream, m->Y1);
  Get(Stream, m->X2);
  Get(Stream, m->Y2);
  uint8_t full = 0;
  Get(Stream, full);
  m->Full = full != 0;
  if (m->Bits() && h > 0) Stream->Read(m->Bits(), int64_t(h) * m->RowLength());
  // The stored box and flag are the writer's word; the pixels are what counts.
  m->SyncBoundingBox();
  m->UpdateFull();
  // Updates stay locked while the mask is reshaped; DecUpdateLockAndUpdate releases the lock.
  IncUpdateLock();
  int32_t cw = 0, ch = 0;
  if (FCurrentBitmap) {
    const TQxPictureHold picture(*this);
    cw = FCurrentBitmap->Width();
    ch = FCurrentBitmap->Height();
  }
  if (Mode == 2) {
    // Re-based onto the current layer: each stored pixel moves by the old layer's position less the new
    // one's; what falls outside the current bitmap is cut.
    ClearPolygon();
    TQxLayer* l = CurrentLayer();
    const int64_t dx = int64_t(sx) - (l ? l->PosX : 0), dy = int64_t(sy) - (l ? l->PosY : 0);
    auto moved = std::make_unique<TQxMask>();
    moved->Allocate(cw, ch, depth);
    if (!m->IsEmpty())
      for (int32_t y = std::max(m->Y1, 0); y <= std::min(m->Y2, h - 1); ++y)
        for (int32_t x = std::max(m->X1, 0); x <= std::min(m->X2, w - 1); ++x) {
          const int32_t v = m->GetPixel(x, y);
          const int64_t nx = x + dx, ny = y + dy;
          if (v != 0 && nx >= 0 && ny >= 0 && nx < cw && ny < ch) moved->SetPixel(int32_t(nx), int32_t(ny), v);
        }
    FSelectionMask = std::move(moved);
    m = FSelectionMask.get();
    m->UpdateFull();
    m->SyncBoundingBox();
  } else if (cw != w || ch != h) {
    if (m->IsEmpty()) {
      m->ChangeSize(cw, ch);
    } else {
      if (Mode == 1) {
        int32_t dx = m->X2 >= cw ? cw - 1 - m->X2 : 0, dy = m->Y2 >= ch ? ch - 1 - m->Y2 : 0;
        if (dx != 0 || dy != 0) m->Translate(dx, dy, true);
      }
      m->ChangeSize(cw, ch);
    }
    m->UpdateFull();
    m->SyncBoundingBox();
  }
  // The stored selected flag is overridden by the pixels: an empty mask deselects, clearing the
  // polygon too, and any pixel selects.
  if (m->IsEmpty()) {
    Deselect();
  } else {
    FSelected = true;
  }
  FOutlineVisible = FSelected;
  DecUpdateLockAndUpdate();
  UpdateView();
  return true;
}

// Snapshots the selection into a memory stream on the stack; PopSelection restores the newest one.
void TQuillotView::PushSelection() {
  auto s = std::make_unique<TMemoryStream>();
  SaveSelectionToStream(s.get());
  FSelectionStack.push_back(std::move(s));
}

// Returns false only on an empty stack; with Drop false the snapshot stays for another restore.
bool TQuillotView::PopSelection(bool Drop, uint8_t Mode) {
  if (FSelectionStack.empty()) return false;
  TMemoryStream* s = FSelectionStack.back().get();
  s->SetPosition(0);
  LoadSelectionFromStream(s, Mode);
  if (Drop) FSelectionStack.pop_back();
  return true;
}

// Null for an empty list; the count includes separators.
const TPoint* TQuillotView::PolySelPoints() const { return FPolySelPoints.empty() ? nullptr : FPolySelPoints.data(); }
int32_t TQuillotView::PolySelCount() const { return int32_t(FPolySelPoints.size()); }

// ---- drags of the mouse ----

void TQuillotView::SelectRectDrag(int32_t X, int32_t Y, TShiftState Shift) {
  AutoScrollWhileDragging();
  int32_t sx = FDragStartX, sy = FDragStartY;
  // Example: fixed size 40 by 20 at scale 2 gives fw 80, fh 40; the mouse at (100,100) gives a box
  // from (60,80) to (140,120) in client coordinates.
  if (FSelectionAspectRatio == 0) {
    // A fixed-size rectangle centred on the mouse, exactly the fixed size at any zoom.
    const int32_t fw = int32_t(Round(SelectionFixedWidth * FScaleX)), fh = int32_t(Round(SelectionFixedHeight * FScaleY));
    sx = X - fw / 2;
    sy = Y - fh / 2;
    X = sx + fw;
    Y = sy + fh;
  }
  uint8_t op = 0;
  // With Shift and AddWithShift, the rectangle this drag added on its last move is removed (the
  // count differs from the one at mouse down), so each move replaces it while op 1 keeps the
  // earlier polygons.
  if (Shift.Contains(ssShift) && AddWithShift) {
    if (PolySelCount() != FPointCountAtDown) RemoveLastPolygon();
    op = 1;
  }
  // Alt or ForceConstrain asks for a square; the box is kept inside the picture when the sizeable
  // option is off.
  SelectRectEx(sx, sy, X, Y, op, Shift.Contains(ssAlt) || ForceConstrain,
               !FSelectionOptions.Contains(TQxSelectionOptionsItems::qxsoSizeable));
  // A paint handler may free the view.
  TControlWatch self(this);
  PaintView();
  if (self) FireSelectionEvent(OnSelectionChanging);
}

void TQuillotView::SelectEllipseDrag(int32_t X, int32_t Y, TShiftState Shift) {
  AutoScrollWhileDragging();
  if (!FCurrentBitmap) return;
  // The ellipse is centred on the drag start, with radii from the mouse's distance; with ratio 0
  // it is centred on the mouse with half the fixed size in client pixels.
  int32_t sx = FDragStartX, sy = FDragStartY;
  const double ratio = FSelectionAspectRatio;
  if (ratio == 0) {
    sx = X;
    sy = Y;
    X += int32_t(Round(SelectionFixedWidth * FScaleX)) / 2;
    Y += int32_t(Round(SelectionFixedHeight * FScaleY)) / 2;
  }
  if (Shift.Contains(ssShift) && AddWithShift) {
    if (PolySelCount() != FPointCountAtDown) RemoveLastPolygon();
    BeginNewPolygon();
  } else {
    ClearPolygon();
  }
  const int32_t ax = std::abs(sx - X), ay = std::abs(sy - Y);
  double rx = ax, ry = ay;
  // Ratio -1 when constrained gives a circle of the larger distance; a positive ratio takes the
  // larger distance as rx and rx times ratio as ry.
  if ((Shift.Contains(ssAlt) || ForceConstrain) && ratio == -1) {
    rx = ry = std::max(ax, ay);
  } else if (ratio > 0) {
    rx = std::max(ax, ay);
    ry = double(Round(rx * ratio));
  }
  // Radii go to picture pixels through the inverse scales, truncated; the centre is mapped to the
  // layer.
  const int32_t e = int32_t(Trunc(rx * FInvScaleX)), f = int32_t(Trunc(ry * FInvScaleY));
  int32_t cx = sx, cy = sy, w = 0, h = 0;
  {
    const TQxPictureHold picture(*this);
    MapToLayer(cx, cy);
    w = FCurrentBitmap->Width();
    h = FCurrentBitmap->Height();
  }
  const double twoPi = 2 * 3.14159265358979323846;
  // About 2π times the smaller radius points, at least 50: e 100, f 40 gives 251. Points are
  // clamped to 0..w and 0..h, so parts outside lie along the border.
  const int32_t n = std::max<int32_t>(int32_t(Trunc(std::min(e, f) * twoPi)), 50);
  for (int32_t k = 0; k < n; ++k) {
    const double a = twoPi * k / n;
    AppendSelectionPoint({std::clamp(int32_t(Round(cx + std::cos(a) * e)), 0, w),
                          std::clamp(int32_t(Round(cy + std::sin(a) * f)), 0, h)});
  }
  FSelected = true;
  FOutlineVisible = true;
  // A paint handler may free the view.
  TControlWatch self(this);
  PaintView();
  if (self) FireSelectionEvent(OnSelectionChanging);
}

int32_t TQuillotView::ResizeSelectionByGrip(int32_t Grip, int32_t X, int32_t Y, bool KeepRatio) {
  // Works only on a rectangle selection, starting from the box held in the FGrip fields. Returns
  // the grip for the next move, which changes when the drag crosses the opposite edge or KeepRatio
  // turns a side grip into a corner.
  if (!SelectionIsRectangle() || !FCurrentBitmap) return Grip;
  int32_t w = 0, h = 0;
  {
    const TQxPictureHold picture(*this);
    MapToLayer(X, Y);
    w = FCurrentBitmap->Width();
    h = FCurrentBitmap->Height();
  }
  const int32_t X1 = FGripX1, Y1 = FGripY1, X2 = FGripX2, Y2 = FGripY2;
  double r = 1;
  // r is width over height, from the aspect ratio or the grip box itself. Example: box 0..99 by
  // 0..49 gives r 100/50 = 2.
  if (KeepRatio) {
    if (FSelectionAspectRatio > 0) {
      r = 1 / FSelectionAspectRatio;
    } else {
      const int32_t hh = Y2 - Y1 + 1;
      if (hh == 0) return Grip;
      r = double(X2 - X1 + 1) / hh;
    }
    if (r == 0) return Grip;
    // The free coordinate follows the dragged one; a pixel at a time inward until it fits.
    const int32_t limit = std::max(w, h) + std::abs(X) + std::abs(Y) + 2;
    switch (Grip) {
      case 1:
      case 5:
        // Grips 1 and 5 derive Y from X and act as 1, 3 and 6 act as 3, 7 derives X from Y and
        // acts as 1, 8 acts as 3. Example for grip 3: X1 0, Y1 0, r 2, X 79 gives Y = Round(40 -
        // 1) = 39.
        Y = int32_t(Round(Y2 + 1 + (X - X2 - 1) / r));
        for (int32_t i = 0; Y < 0 && i < limit; ++i) Y = int32_t(Round(Y2 + 1 + (++X - X2 - 1) / r));
        Grip = 1;
        break;
      case 2:
        Y = int32_t(Round(Y2 + (X1 - X - 1) / r));
        for (int32_t i = 0; Y < 0 && i < limit; ++i) Y = int32_t(Round(Y2 + (X1 - --X - 1) / r));
        break;
      case 3:
      case 6:
        Y = int32_t(Round(Y1 + (X - X1 + 1) / r - 1));
        Grip = 3;
        break;
      case 4:
        Y = int32_t(Round(Y1 + 1 + (X2 - X + 1) / r));
        for (int32_t i = 0; Y > h && i < limit; ++i) Y = int32_t(Round(Y1 + 1 + (X2 - ++X + 1) / r));
        break;
      case 7:
        X = int32_t(Round(X2 + 1 + (Y - Y2 - 1) * r));
        for (int32_t i = 0; X < 0 && i < limit; ++i) X = int32_t(Round(X2 + 1 + (++Y - Y2 - 1) * r));
        Grip = 1;
        break;
      case 8:
        X = int32_t(Round(X1 - 1 + (Y - Y1 + 1) * r));
        for (int32_t i = 0; X > w && i < limit; ++i) X = int32_t(Round(X1 - 1 + (--Y - Y1 + 1) * r));
        Grip = 3;
        break;
      default: break;
    }
  }
  // Right and bottom edges go one past the mouse, matching the exclusive far edge of the polygon.
  if (Grip == 2 || Grip == 3 || Grip == 6) ++X;
  if (Grip == 3 || Grip == 4 || Grip == 8) ++Y;
  int32_t L = FPolySelPoints[0].X, T = FPolySelPoints[0].Y, R = FPolySelPoints[2].X, B = FPolySelPoints[2].Y;
  // Each grip sets only its own edges; an edge landing on the opposite one is pushed one pixel
  // away, so width and height never reach zero.
  if (Grip == 2 || Grip == 3 || Grip == 6) R = X == L ? L + 1 : X;
  if (Grip == 1 || Grip == 4 || Grip == 5) L = X == R ? R - 1 : X;
  if (Grip == 1 || Grip == 2 || Grip == 7) T = Y == B ? B - 1 : Y;
  if (Grip == 3 || Grip == 4 || Grip == 8) B = Y == T ? T + 1 : Y;
  // After crossing, the grip is exchanged from the table for its partner on the other side, so the
  // drag goes on with the grip now under the mouse.
  if (L > R) {
    static const int32_t swapX[9] = {0, 2, 1, 4, 3, 6, 5, 7, 8};
    Grip = swapX[std::clamp(Grip, 0, 8)];
  }
  if (T > B) {
    static const int32_t swapY[9] = {0, 4, 3, 2, 1, 5, 6, 8, 7};
    Grip = swapY[std::clamp(Grip, 0, 8)];
  }
  ClearPolygon();
  QxOrderCorners(L, T, R, B);
  // c is height over width; the edge that passes the picture is pulled back and the matching side
  // recomputed. Example: L 0, T 60, h 100, c 0.5 with B past h gives R = Round(39/0.5) = 78.
  if (KeepRatio) {
    const double c = 1 / r;
    if (B >= h)
      R = int32_t(Round((c * L + h - T - 1) / c));
    else if (T < 0)
      L = int32_t(Round((c * R - B) / c));
    else if (R >= w)
      B = int32_t(Round(c * (w - L - 1) + T));
    else if (L < 0)
      T = int32_t(Round(B - c * R));
  }
  // Final clamp to 0..w and 0..h, then the corners are written in SelectRectEx's order.
  L = std::clamp(L, 0, w);
  R = std::clamp(R, 0, w);
  T = std::clamp(T, 0, h);
  B = std::clamp(B, 0, h);
  QxOrderCorners(L, T, R, B);
  AppendSelectionPoint({L, T});
  AppendSelectionPoint({R, T});
  AppendSelectionPoint({R, B});
  AppendSelectionPoint({L, B});
  FSelected = true;
  FOutlineVisible = true;
  return Grip;
}

// Closes only an open polygon outside lasso mode, dropping its last point.
void TQuillotView::CloseOpenPolygon(bool Add) {
  if (FPolygonOpen && !FLassoActive) ClosePolygon(Add, true);
}
