// TQuillotVect as a component: construction, properties, measurement units and hint, object undo,
// keyboard and focus, and the unit's start and end.
#include <algorithm>
#include <cmath>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/canvas.h"
#include "imaging/foundation/helpers.h"
#include "imaging/foundation/mask.h"
#include "imaging/foundation/services.h"
#include "imaging/foundation/utils.h"
#include "imaging/io/quillot_io.h"
#include "imaging/processing/proc.h"
#include "imaging/vector/vect.h"
#include "platform/base/streams.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/picture.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/timer.h"

// Runs the vector view as a component. At unit start it registers a clipboard format and creates
// an empty custom-object registry. It also builds and tears down views, and its setters recompute
// unit scales and redraw. Other parts measure area and length in a chosen unit, draw a measure
// hint over the window, and keep object undo snapshots. Undo snapshots are whole object lists in
// memory streams: FUndo holds them and drops the oldest to stay within FObjUndoLimit. Keys and
// focus are routed to the text editors and to a selected custom object. Changes are reported
// through DoVectorialChanged, which first commits any pending snapshot.
void QxVectInstallFileHooks();

// Zero until QxVectInit registers the format.
uint32_t QxVectClipboardFormat = 0;

void QxVectInit() {
  QxVectClipboardFormat = RegisterClipboardFormat("QUILLOT VECT");
  QxFillTextShortcuts();
  QxRegisterCustomObjectClass("", nullptr);  // creates the empty registry
}

void QxVectFinal() { QxFreeCustomObjectClasses(); }

namespace {
// Runs during static initialisation: init and final go to the start-up steps, and the file hooks
// are installed before any view exists.
const bool kRegistered = [] {
  QxRegisterStartStep(TQxStartStep::qxsVect, &QxVectInit, &QxVectFinal);
  QxVectInstallFileHooks();
  return true;
}();
}  // namespace

// ---------------------------------------------------------------- life cycle

TQuillotVect::TQuillotVect(TComponent* AOwner) : TQuillotView(AOwner) {
  // File hooks are installed from each constructor as well as at static initialisation.
  QxVectInstallFileHooks();
  // Objects are drawn anti-aliased and translucent through the drawing layer.
  GdiPlusLoad();
  FEditHandle = -1;
  // Edit and memo start hidden; StartTextEdit gives them a parent and shows them.
  FEdit = new TQxEdit(this);
  FEdit->SetVisible(false);
  FMemo = new TQxTextControl(this);
  FMemo->SetVisible(false);
  FGripImage = std::make_unique<TPicture>();
  // EraseMeasureHint treats a width below 2 as nothing saved, so a 1x1 bitmap means nothing to
  // restore.
  FHintBitmap = std::make_unique<TBitmap>(1, 1, TPixelFormat::pf24bit);
  FHintFont.SetColor(clBlack);
  FHintFont.SetStyle({TFontStyle::fsBold});
  FHintBrush.SetColor(TColor(0x60FFFF));
  FHintBrush.SetStyle(TBrushStyle::bsSolid);
  GripPen.SetColor(clBlack);
  GripBrush.SetColor(clWhite);
  GripBrush.SetStyle(TBrushStyle::bsSolid);
  RubberBandPen.SetColor(clBlack);
  // In not mode, drawing the band a second time inverts the pixels back, which erases it.
  RubberBandPen.SetMode(TPenMode::pmNot);
  RubberBandPen.SetWidth(1);
  // Unit scales need the unit and DPI before any measure is shown.
  RecomputeUnitScales();
  InitTemplate();
  // The fast-draw timer is enabled by PaintView during a drag; FastDrawTimerTick turns it off once
  // the button is up.
  FTimer = std::make_unique<TTimer>(nullptr);
  FTimer->SetEnabled(false);
  FTimer->SetInterval(50);
  FTimer->SetOnTimer([this](TObject* S) { FastDrawTimerTick(S); });
  FTimer->SetEnabled(false);
}

TQuillotVect::~TQuillotVect() {
  // Workers of any component reading into this view (its own included) end first.
  NotifyDestroying();
  // Set before EndTextEdit, so the text is stored without auto-sizing or refocusing.
  FDestroying = true;
  EndTextEdit();
  FEditHandle = -1;
  FTimer.reset();
  FreeAllObjectRecords();
  FObjects.clear();
  FSelection.clear();
  FBitmaps.clear();
  FUndo.clear();
  // Pairs with GdiPlusLoad in the constructor.
  GdiPlusUnload();
}

void TQuillotVect::InitTemplate() {
  TQxVObject& t = FTemplate;
  t = TQxVObject{};
  t.x1 = 0, t.y1 = 0, t.x2 = 63, t.y2 = 63;
  // The view canvas's font, in face "Arial"; its colour becomes the pen's.
  TFont f;
  f.Assign(*Canvas()->Font());
  f.SetName("Arial");
  t.Font = QxLogFontOf(f);
  t.PenColor = ColorToRGB(f.Color());
  t.RulerUnit = FMUnit;
  SetObjBitmapFromIcon(QxHandleTemplate, 0, 64, 64);
}

// ---------------------------------------------------------------- properties

void TQuillotVect::SetMUnit(TQxUnits Value) {
  // The template follows so that its ruler unit matches; -1000000 tells DrawMeasureHint to keep
  // the last hint position.
  FMUnit = Value;
  FTemplate.RulerUnit = Value;
  RecomputeUnitScales();
  RedrawMeasureHint(-1000000, -1000000);
}

void TQuillotVect::SetFloatDigits(int32_t Value) {
  FFloatDigits = Value;
  RedrawMeasureHint(-1000000, -1000000);
}

void TQuillotVect::SetFloatPrecision(int32_t Value) {
  FFloatPrecision = Value;
  RedrawMeasureHint(-1000000, -1000000);
}

void TQuillotVect::SetZoomObjectsWidth(bool Value) {
  FZoomObjectsWidth = Value;
  UpdateView();
}

void TQuillotVect::SetBitmapResampleFilter(TResampleFilter Value) {
  FBitmapResampleFilter = Value;
  UpdateView();
}

void TQuillotVect::SetObjAntialias(bool Value) {
  if (Value == FObjAntialias) return;
  FObjAntialias = Value;
  UpdateView();
}

void TQuillotVect::SetObjGripImage(TPicture* Value) {
  FGripImage->Assign(Value);
  // GripSize is half the larger side of the image: a 9x13 picture gives 6.
  if (TGraphic* g = FGripImage->Graphic()) GripSize = std::max(g->Width(), g->Height()) / 2;
}

TNotifyEvent TQuillotVect::OnTextEditCursorMoved() const { return FMemo->OnCursorMoved; }
void TQuillotVect::SetOnTextEditCursorMoved(const TNotifyEvent& Value) { FMemo->OnCursorMoved = Value; }

void TQuillotVect::SetPaintDirty() {
  // Nothing is repainted while the view is being destroyed.
  if (FDestroying) return;
  UpdateView();
}

// ---------------------------------------------------------------- units and measures

void TQuillotVect::UnitScale(double& UX, double& UY, TQxUnits Unit) const {
  // The result is units per pixel: f is the unit per inch, divided by DPI. At 96 DPI, centimetres
  // give 2.54/96, about 0.0265 cm per pixel. A DPI of 0 or less counts as 1, and MeasureScale then
  // multiplies every unit, pixels included.
  if (Unit == TQxUnits::qxuPIXELS) {
    UX = UY = 1;
  } else {
    const double dx = DpiX() > 0 ? DpiX() : 1, dy = DpiY() > 0 ? DpiY() : 1;
    double f = 1;
    switch (Unit) {
      case TQxUnits::qxuINCHES: f = 1; break;
      case TQxUnits::qxuKM: f = 2.54 / 100000; break;
      case TQxUnits::qxuMETERS: f = 2.54 / 100; break;
      case TQxUnits::qxuCENTIMETERS: f = 2.54; break;
      case TQxUnits::qxuMILLIMETERS: f = 2.54 * 10; break;
      case TQxUnits::qxuMICRONS: f = 2.54 * 10000; break;
      case TQxUnits::qxuNANOMETERS: f = 2.54 * 10000000; break;
      case TQxUnits::qxuFEET: f = 1.0 / 12; break;
      case TQxUnits::qxuYARDS: f = 1.0 / 36; break;
      case TQxUnits::qxuMILES: f = 1.0 / 63360; break;
      default: break;
    }
    UX = f / dx;
    UY = f / dy;
  }
  UX *= MeasureScale;
  UY *= MeasureScale;
}

void TQuillotVect::RecomputeUnitScales() { UnitScale(FUnitX, FUnitY, FMUnit); }

void TQuillotVect::SetMeasureScale(double Value) {
  MeasureScale = Value;
  RecomputeUnitScales();
}

void TQuillotVect::SetDpiX(int32_t Value) {
  TQuillotView::SetDpiX(Value);
  RecomputeUnitScales();
  RedrawMeasureHint(-1000000, -1000000);
  UpdateView();
}

void TQuillotVect::SetDpiY(int32_t Value) {
  TQuillotView::SetDpiY(Value);
  RecomputeUnitScales();
  RedrawMeasureHint(-1000000, -1000000);
  UpdateView();
}

// With more than two polygon points, sums shoelace terms per ring; a point whose X is 0xFFFFF ends
// a ring, and each ring closes on its first point. The square (0,0),(10,0),(10,10),(0,10) sums to
// 200, which halves to 100 square pixels. Signed sums add before abs, so a ring wound the other
// way subtracts. Otherwise the set pixels of the selection mask are counted.
double TQuillotVect::SelectionArea() {
  const TPoint* pts = PolySelPoints();
  const int32_t n = PolySelCount();
  if (pts && n > 2) {
    double sum = 0;
    int32_t first = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (pts[i].X == 0xFFFFF) {
        first = i + 1;
        continue;
      }
      const bool last = i + 1 >= n || pts[i + 1].X == 0xFFFFF;
      const TPoint& a = pts[i];
      const TPoint& b = last ? pts[first] : pts[i + 1];
      sum += double(a.X - b.X) * double(b.Y + a.Y);
    }
    return std::abs(sum * FUnitX * FUnitY / 2);
  }
  TQxMask* m = SelectionMask();
  if (!m || m->IsEmpty()) return 0;
  // Only a 1-bit mask is counted; any other depth reports no area.
  if (m->BitsPerPixel() != 1) return 0;
  int64_t count = 0;
  for (int32_t y = m->Y1; y <= m->Y2; ++y)
    for (int32_t x = m->X1; x <= m->X2; ++x)
      if (m->GetPixel(x, y)) ++count;
  return double(count) * FUnitX * FUnitY;
}

// Sums segment lengths in units, closing each ring back on its first point at a separator.
double TQuillotVect::PolygonLength() {
  const TPoint* pts = PolySelPoints();
  const int32_t n = PolySelCount();
  if (!pts || n <= 0) return 0;
  double len = 0;
  auto seg = [&](const TPoint& a, const TPoint& b) {
    const double dx = std::abs(b.X - a.X) * FUnitX, dy = (b.Y - a.Y) * FUnitY;
    len += std::sqrt(dx * dx + dy * dy);
  };
  int32_t first = 0;
  for (int32_t i = 0; i + 1 < n; ++i) {
    if (pts[i].X == 0xFFFFF) {
      first = i + 1;
      continue;
    }
    if (pts[i + 1].X == 0xFFFFF)
      seg(pts[i], pts[first]);
    else
      seg(pts[i], pts[i + 1]);
  }
  // A trailing separator means the last ring was already closed in the loop.
  if (pts[n - 1].X == 0xFFFFF) return len;
  if (!PolygonOpen()) {
    // With two points, a closing segment would retrace the only segment and double the length, so
    // it is skipped.
    if (n > 2) seg(pts[n - 1], pts[first]);
  } else if (PolygonLengthToCursor) {
    // Still being drawn: the open segment runs to the pointer.
    seg(pts[n - 1], TPoint(ScreenToBitmapX(RubberX()), ScreenToBitmapY(RubberY())));
  }
  return len;
}

// What the window shows: hints and rubber bands go over the frame already sent there, never into the
// back buffer that repaints take their pixels from.
TCanvas* TQuillotVect::ViewCanvas() {
  // Null means there is nowhere to draw; the hint code then skips drawing or erasing.
  if (!HasParentWindow() || ViewClientWidth() <= 0 || ViewClientHeight() <= 0) return nullptr;
  return Canvas();
}

void TQuillotVect::DrawMeasureHint(int32_t X, int32_t Y) {
  if (!FHintShown) return;
  // -1000000 on either axis reuses the last position, as redraws after property changes pass it.
  if (X == -1000000) X = FHintLastX;
  if (Y == -1000000) Y = FHintLastY;
  X = std::max(0, X);
  Y = std::max(0, Y);
  double value = 0;
  std::string text;
  const TQxVValType kind = FObjectInteract.Contains(TQxObjectInteractItems::oiArea) ? TQxVValType::qxvtAREA
                                                                                     : TQxVValType::qxvtLENGTH;
  if (FObjectInteract.Contains(TQxObjectInteractItems::oiArea)) {
    value = SelectionArea();
  } else if (FObjectInteract.Contains(TQxObjectInteractItems::oiPerimeter)) {
    value = PolygonLength();
  } else if (FObjectInteract.Contains(TQxObjectInteractItems::oiDragLength)) {
    // The +1 counts both end pixels: a drag from 10 to 19 spans 10 pixels before unit and zoom
    // scaling.
    const double dx = (X - FDragStart.X + 1) * FUnitX * InvScaleX();
    const double dy = (Y - FDragStart.Y + 1) * FUnitY * InvScaleY();
    value = std::sqrt(dx * dx + dy * dy);
  }
  // A zero keeps the last non-zero measure on show instead of dropping to 0.
  if (value == 0) value = FLastMeasure;
  FLastMeasure = value;
  text = QxFloatToTextF(value, TQxFloatFormat::ffFixed, FFloatPrecision, FFloatDigits) + " " + QxUnitName(FMUnit);
  if (kind == TQxVValType::qxvtAREA) text += "\xC2\xB2";
  // Either handler may free the view: the hint is then drawn nowhere.
  TControlWatch self(this);
  if (OnMeasureHint) OnMeasureHint(this, text, value);
  if (!self) return;
  if (OnPresentMeasure) OnPresentMeasure(this, text, value, kind);
  if (!self) return;
  if (TCanvas* c = ViewCanvas()) {
    int32_t x = X, y = Y;
    // FHintBitmap receives the pixels under the box; EraseMeasureHint copies them back to the
    // saved position.
    QxDrawTextBox(c, x, y, TColor(8421504), TColor(0xFFFFFF), ViewClientHeight(), ViewClientWidth(),
                  FHintBitmap.get(), &FHintBrush, &FHintFont, text);
    // The box was moved inside the client; its saved pixels belong where it went.
    FHintSavedX = x;
    FHintSavedY = y;
  }
  FHintLastX = X;
  FHintLastY = Y;
}

void TQuillotVect::EraseMeasureHint() {
  // The saved pixels are restored, and the bitmap is then cut to width 1, so a second erase
  // restores nothing.
  if (FHintShown && FHintBitmap->Width() >= 2) {
    if (TCanvas* c = ViewCanvas()) {
      BitBlt(c, FHintSavedX, FHintSavedY, FHintBitmap->Width(), FHintBitmap->Height(), FHintBitmap->Canvas(), 0, 0,
             SRCCOPY);
    }
  }
  FHintBitmap->SetSize(1, FHintBitmap->Height() > 0 ? FHintBitmap->Height() : 1);
}

void TQuillotVect::RedrawMeasureHint(int32_t X, int32_t Y) {
  EraseMeasureHint();
  DrawMeasureHint(X, Y);
}

// ---------------------------------------------------------------- object undo

void TQuillotVect::SaveUndoBeforeEdit() {
  FSnapshot = FObjAutoUndo;
  if (!FObjAutoUndo) return;
  // In the other mode, the snapshot goes into the processing component's undo list, marked as an
  // object change.
  if (FObjUndoMode == TQxVUndoMode::qxumSeparated) {
    // Held back until something changes: a press that changes nothing must not push an older snapshot
    // out of a full list.
    if (FObjUndoLimit <= 0) return;
    FPendingUndo = std::make_unique<TMemoryStream>();
    SaveObjectsAsIs(FPendingUndo.get());
  } else {
    GetProc()->SaveUndo(TQxUndoSource::qxuObject);
  }
}

// The oldest snapshots are erased until the list is below FObjUndoLimit before the pending one is
// pushed. With a limit of 3 and 3 held, the first is dropped.
void TQuillotVect::CommitPendingUndo() {
  if (!FPendingUndo) return;
  while (!FUndo.empty() && int32_t(FUndo.size()) >= FObjUndoLimit) FUndo.erase(FUndo.begin());
  FUndo.push_back(std::move(FPendingUndo));
  if (OnSaveUndo()) OnSaveUndo()(this, TQxUndoSource::qxuObject);
}

void TQuillotVect::SaveObjUndo() {
  // A limit of 0 or less keeps no object undo.
  if (FObjUndoLimit <= 0) return;
  auto s = std::make_unique<TMemoryStream>();
  SaveObjectsAsIs(s.get());
  while (!FUndo.empty() && int32_t(FUndo.size()) >= FObjUndoLimit) FUndo.erase(FUndo.begin());
  FUndo.push_back(std::move(s));
  if (OnSaveUndo()) OnSaveUndo()(this, TQxUndoSource::qxuObject);
}

void TQuillotVect::DropLastObjUndo() {
  if (!FUndo.empty()) FUndo.pop_back();
}

void TQuillotVect::ClearObjUndo() { FUndo.clear(); }

TMemoryStream* TQuillotVect::ObjUndoSnapshot(int32_t Index) const {
  // An index out of range gives null, which RestoreObjUndo reports as false.
  return Index >= 0 && Index < int32_t(FUndo.size()) ? FUndo[size_t(Index)].get() : nullptr;
}

bool TQuillotVect::RestoreObjUndo(int32_t Index) {
  TMemoryStream* s = ObjUndoSnapshot(Index);
  if (!s) return false;
  // The snapshot is rewound, since an earlier restore may have left it at its end.
  s->SetPosition(0);
  return LoadObjectsAsIs(s);
}

void TQuillotVect::ClearAllObjects() {
  CancelInteraction();
  const bool autoUndo = FObjAutoUndo;
  // The snapshot is taken while the records still exist; DoVectorialChanged at the end commits it
  // in separated mode.
  SaveUndoBeforeEdit();
  (void)autoUndo;
  FreeAllObjectRecords();
  FObjects.clear();
  FObjects.shrink_to_fit();
  ++FObjectsChange;
  ++FObjectsStore;
  FOrder.shrink_to_fit();
  FSelection.clear();
  // The template keeps its bitmap; every other shared bitmap goes.
  std::unique_ptr<TQxBitmap> keep;
  // The kept bitmap becomes the only entry, so the template's index is 0.
  if (FTemplate.BitmapIndex >= 0 && FTemplate.BitmapIndex < int32_t(FBitmaps.size()))
    keep = std::move(FBitmaps[size_t(FTemplate.BitmapIndex)].Bitmap);
  FBitmaps.clear();
  FTemplate.BitmapIndex = -1;
  if (keep) {
    FBitmaps.push_back({std::move(keep), 1});
    FTemplate.BitmapIndex = 0;
  }
  DoVectorialChanged();
  UpdateView();
}

// ---------------------------------------------------------------- interaction state

void TQuillotVect::CancelInteraction() {
  HideBand();
  FHoverHandle = -1;
  FCreating = TQxVObjectKind::qvkNone;
  FMeasuring = false;
  FAction = 0;
  // EndTextEdit leaves FEditHandle alone, so it is cleared here, and the view repaints only when
  // an edit was open.
  const bool was = FEditHandle >= 0;
  EndTextEdit();
  if (was) {
    FEditHandle = -1;
    if (!FDestroying) UpdateView();
  }
}

void TQuillotVect::FastDrawTimerTick(TObject*) {
  // While a button is down, the timer keeps running and fast drawing stays on; the first tick
  // after release turns both off and redraws.
  if (QxPrimaryMouseDown() || FButtonDown) return;
  FTimer->SetEnabled(false);
  FFastDrawing = false;
  UpdateView();
}

void TQuillotVect::PaintView() {
  // Fast drawing starts on the first paint with a button down, when fast drag drawing is enabled
  // and the timer is not already running.
  if (!FTimer->Enabled() && !(FFastDrawing && FastDragDrawing) && FButtonDown && FastDragDrawing) {
    FFastDrawing = true;
    FTimer->SetEnabled(true);
  }
  // The paint handlers may free the view.
  TControlWatch self(this);
  TQuillotView::PaintView();
  if (!self) return;
  // The fresh paint covered the old hint box, so its saved pixels are dropped instead of being
  // restored over the new frame.
  FHintBitmap->SetSize(1, 1);
  // The paint put the bare frame back under the band.
  if (FBand != TBand::None) RedrawBand();
  if (self && !InZoomDelay()) DrawMeasureHint(-1000000, -1000000);
}

void TQuillotVect::UpdateView() {
  TQuillotView::UpdateView();
  // Keeps an open editor over its object after zoom or scroll.
  if (FEditHandle >= 0) PlaceTextEditor();
}

void TQuillotVect::DoViewChange(int32_t Change) {
  TQuillotView::DoViewChange(Change);
  if (FEditHandle >= 0) PlaceTextEditor();
}

void TQuillotVect::ShiftDragOrigin(int32_t DX, int32_t DY) {
  TQuillotView::ShiftDragOrigin(DX, DY);
  // FCurrent moves with the drag origin so it stays in the same frame.
  FCurrent.X += DX;
  FCurrent.Y += DY;
}

void TQuillotVect::SetMouseInteract(TQxMouseInteract Value) {
  TQuillotView::SetMouseInteract(Value);
  // A non-empty base-view interaction switches off the object interactions from oiLine to
  // oiPolylinePoints and oiCustom.
  if (!Value.Empty()) {
    for (int b = int(TQxObjectInteractItems::oiLine); b <= int(TQxObjectInteractItems::oiPolylinePoints); ++b)
      FObjectInteract.Exclude(TQxObjectInteractItems(b));
    FObjectInteract.Exclude(TQxObjectInteractItems::oiCustom);
  }
  CancelInteraction();
}

void TQuillotVect::AssignFrom(TQuillotView* Source) {
  if (Source == this) return;  // a view is already its own copy; clearing first would empty it
  TQuillotView::AssignFrom(Source);
  auto* vect = dynamic_cast<TQuillotVect*>(Source);
  // A source that is a plain view copies only the base state and keeps the objects; a null source
  // clears them.
  if (Source && !vect) return;
  CancelInteraction();
  ClearAllObjects();
  if (!vect) return;
  vect->CopyAllObjectsTo(this);
  // The measure scale is copied through its setter so the unit scales are recomputed.
  SetMeasureScale(vect->MeasureScale);
  DoVectorialChanged();
  UpdateView();
}

void TQuillotVect::ComposeLayersTo(TQxBitmap* Dest, std::vector<uint8_t*>* DestRows, const TRect* UpdateRect,
                                   bool DrawBackground, bool DrawOverlays) {
  // The drawing handlers may free the view: the caller checks its own watch.
  TControlWatch self(this);
  TQuillotView::ComposeLayersTo(Dest, DestRows, UpdateRect, DrawBackground, DrawOverlays);
  if (!self) return;
  // Objects go on screen pictures only; a merge into a layer's bitmap (no background, no overlays) must
  // not get them in screen coordinates.
  if (HideObjects || FOrder.empty() || !Dest || !(DrawBackground || DrawOverlays)) return;
  if (TBitmap* tb = Dest->GetTBitmap()) {
    PaintObjects(tb);
    if (self) BackBufferDrawnOver(Dest);
  }
}

// ---------------------------------------------------------------- events

void TQuillotVect::DoVectorialChanged() {
  // FBeforeFired is cleared, so the next change fires OnBeforeVectorialChanged again.
  CommitPendingUndo();
  FChanged = true;
  FBeforeFired = false;
  if (OnVectorialChanged) OnVectorialChanged(this);
}

void TQuillotVect::DoBeforeVectorialChanged() {
  CommitPendingUndo();
  // The before-change handler fires once per change until DoVectorialChanged resets FBeforeFired.
  if (!FBeforeFired && OnBeforeVectorialChanged) {
    // The handler may free the view.
    TControlWatch self(this);
    OnBeforeVectorialChanged(this);
    if (!self) return;
  }
  FBeforeFired = true;
}

void TQuillotVect::DoObjectMoveResize(int32_t hobj, int32_t Grip, int32_t& DX, int32_t& DY) {
  // Only the low seven bits of Grip reach the handler.
  if (OnObjectMoveResize) OnObjectMoveResize(this, hobj, Grip & 0x7F, DX, DY);
}
void TQuillotVect::DoObjectClick(int32_t hobj) {
  if (OnObjectClick) OnObjectClick(this, hobj);
}
void TQuillotVect::DoObjectDblClick(int32_t hobj) {
  if (OnObjectDblClick) OnObjectDblClick(this, hobj);
}
void TQuillotVect::DoObjectOver(int32_t hobj) {
  if (OnObjectOver) OnObjectOver(this, hobj);
}
void TQuillotVect::SetForceAntialias(bool Value) {
  FForceAntialias = Value;
  UpdateView();
}
void TQuillotVect::DoNewObject(int32_t hobj) {
  if (OnNewObject) OnNewObject(this, hobj);
}
void TQuillotVect::DoUserSelectObject(int32_t hobj) {
  if (OnUserSelectObject) OnUserSelectObject(this, hobj);
}
void TQuillotVect::DoUserDeselectObject(int32_t hobj) {
  if (OnUserDeselectObject) OnUserDeselectObject(this, hobj);
}

// ---------------------------------------------------------------- keyboard and focus

void TQuillotVect::HandleKeyDown(uint16_t& Key, TShiftState Shift) {
  // Escape ends a text edit and keeps what was typed.
  if (Key == 27) {
    EndTextEdit();
    FEditHandle = -1;
  } else if (Key == 113 && !FSelection.empty()) {
    const TQxVObject& r = FObjects[size_t(FSelection.front())];
    if (r.Kind == TQxVObjectKind::qvkText || r.Kind == TQxVObjectKind::qvkMemo) {
      FEditHandle = FSelection.front();
      StartTextEdit();
    }
  }
  // The base view handles the key in every case.
  TQuillotView::HandleKeyDown(Key, Shift);
}

void TQuillotVect::Dispatch(TMessage& Message) {
  if (Message.Msg == WM_GETDLGCODE) {
    // The base view never sees this message; the fixed code is returned directly.
    Message.Result = 129;
    return;
  }
  TQuillotView::Dispatch(Message);
  // The key goes to a custom object only when exactly one object is selected, after the base view
  // has handled the message.
  if (Message.Msg == WM_KEYDOWN && FSelection.size() == 1) {
    TQxVObject& r = FObjects[size_t(FSelection.front())];
    if (r.Kind == TQxVObjectKind::qvkCustom && r.Custom) {
      TShiftState s;
      if (GetKeyState(VK_SHIFT) < 0) s.Include(ssShift);
      if (GetKeyState(VK_CONTROL) < 0) s.Include(ssCtrl);
      // Alt comes from bit 29 of LParam, the context code of WM_KEYDOWN.
      if (Message.LParam & (1 << 29)) s.Include(ssAlt);
      r.Custom->KeyDown(uint16_t(Message.WParam), s);
    }
  }
}

void TQuillotVect::WMSize(TMessage& Message) {
  TQuillotView::WMSize(Message);
  // A resize ends any band, creation or text edit in progress.
  CancelInteraction();
  UpdateView();
}

void TQuillotVect::WMKillFocus(TMessage& Message) {
  TQuillotView::WMKillFocus(Message);
  Invalidate();
}

void TQuillotVect::WMSetFocus(TMessage& Message) {
  TQuillotView::WMSetFocus(Message);
  // Focus given to the view is passed on to the open editor of the object's kind.
  if (FEditHandle >= 0) {
    if (TQxVObject* r = ObjectRecord(FEditHandle)) {
      if (r->Kind == TQxVObjectKind::qvkMemo && FMemo->CanFocus() && FMemo->Visible())
        FMemo->SetFocus();
      else if (r->Kind == TQxVObjectKind::qvkText && FEdit->CanFocus() && FEdit->Visible())
        FEdit->SetFocus();
    }
  }
  Invalidate();
}
