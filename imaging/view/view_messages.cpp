// TQuillotView: messages, events, cursors, the linked view and the transition hooks.
#include <algorithm>

#include "imaging/foundation/bitmap.h"
#include "imaging/io/media_frames.h"
#include "imaging/io/quillot_io.h"
#include "imaging/processing/transitions.h"
#include "imaging/view/view.h"
#include "imaging/view/view_cursors.h"
#include "imaging/view/view_internal.h"
#include "platform/base/numeric.h"
#include "platform/ui/forms.h"

// ---- messages ----

void TQuillotView::Dispatch(TMessage& Message) {
  switch (Message.Msg) {
    case QX_WM_VIEW_IOUPDATE: HandleIOUpdate(Message); return;
    case QX_WM_VIEW_VIDEOFRAME: HandleVideoFrame(Message); return;
    case QX_WM_VIEW_VIDEOEVENT: HandleVideoEvent(Message); return;
    case QX_WM_VIEW_IOPROGRESS: HandleIOProgress(Message); return;
    case QX_WM_VIEW_IOFINISH: HandleIOFinish(Message); return;
    case QX_WM_VIEW_IMAGECHANGE: DoImageChange(); return;
    default: break;
  }
  TQxView::Dispatch(Message);
}

void TQuillotView::HandleIOUpdate(TMessage&) { UpdateView(); }

void TQuillotView::HandleIOProgress(TMessage& Message) {
  if (!FOnProgress) return;
  // A copy runs: the handler may free the view, and the handler with it.
  const TQxProgressEvent handler = FOnProgress;
  // It runs as a handler of the component that posted it (lParam, its result flag's serial).
  TQxIOResultFlag::RunHandler(uint64_t(Message.LParam), [this, &handler, &Message] {
    handler(this, int32_t(Message.WParam));
  });
}

void TQuillotView::HandleIOFinish(TMessage& Message) {
  if (!FOnFinishWork) return;
  // Loads may have ended since this one posted: the handler reads this one's result.
  // A copy runs: the handler may free the view, and the handler with it.
  const TNotifyEvent handler = FOnFinishWork;
  const uint64_t serial = uint64_t(Message.LParam);
  TQxIOResultFlag::Present(serial, Message.WParam != 0,
                           [this, &handler, serial] { TQxIOResultFlag::RunHandler(serial, [this, &handler] { handler(this); }); });
}

// lParam is the capture object that posted the message; one destroyed since is left alone. Frames that
// arrive while the handler runs are not queued.
void TQuillotView::HandleVideoFrame(TMessage& Message) {
  auto* ds = reinterpret_cast<TQxDirectShow*>(Message.LParam);
  if (!ds || !TQxDirectShow::IsAlive(ds)) return;
  ds->PostFrames = false;
  if (ds->Connected() && OnDShowNewFrame) OnDShowNewFrame(this);
  // The handler may have freed the view, and the capture object with it.
  if (TQxDirectShow::IsAlive(ds)) ds->PostFrames = true;
}

void TQuillotView::HandleVideoEvent(TMessage& Message) {
  auto* ds = reinterpret_cast<TQxDirectShow*>(Message.LParam);
  if (!ds || !TQxDirectShow::IsAlive(ds)) return;
  if (ds->Connected() && OnDShowEvent) OnDShowEvent(this);
}

void TQuillotView::WMSize(TMessage& Message) {
  TQxView::WMSize(Message);
  if (!FInUpdate) StopTransitionAndRelayout();
}

void TQuillotView::StopTransitionAndRelayout() {
  if (FTransition) FTransition->Stop();
  ChangeKind = 4;
  UpdateView();
}

void TQuillotView::WMHScroll(TMessage& Message) {
  TQxView::WMHScroll(Message);
  ApplyScrollMessage(Message, true);
}

void TQuillotView::WMVScroll(TMessage& Message) {
  TQxView::WMVScroll(Message);
  ApplyScrollMessage(Message, false);
}

void TQuillotView::WMMouseWheel(TMessage& Message) {
  // OnMouseWheel may free the view.
  TControlWatch self(this);
  TQxView::WMMouseWheel(Message);
  if (!self) return;
  const int32_t delta = int16_t(Message.WParamHi());
  const TPoint screen(Message.XPos(), Message.YPos());
  const TPoint client = ScreenToClient(screen);
  ApplyWheel(delta, client.X, client.Y, (Message.WParamLo() & MK_CONTROL) != 0);
}

void TQuillotView::WMSetFocus(TMessage& Message) {
  TControlWatch self(this);
  TQxView::WMSetFocus(Message);
  if (self) Invalidate();
}

void TQuillotView::WMKillFocus(TMessage& Message) {
  TControlWatch self(this);
  TQxView::WMKillFocus(Message);
  if (self) Invalidate();
}

void TQuillotView::CMWantSpecialKey(TMessage& Message) {
  TQxView::CMWantSpecialKey(Message);
  bool handled = false;
  if (OnSpecialKey) OnSpecialKey(this, uint16_t(Message.WParam), KeyDataToShiftState(Message.LParam), handled);
  if (handled) Message.Result = 1;
}

void TQuillotView::CNKeyDown(TMessage& Message) {
  TQxView::CNKeyDown(Message);
  if (OnVirtualKey) OnVirtualKey(this, uint32_t(Message.WParam), uint32_t(Message.LParam), true);
}

void TQuillotView::CNKeyUp(TMessage& Message) {
  TQxView::CNKeyUp(Message);
  if (OnVirtualKey) OnVirtualKey(this, uint32_t(Message.WParam), uint32_t(Message.LParam), false);
}

void TQuillotView::WMSysKeyDown(TMessage& Message) {
  TQxView::WMSysKeyDown(Message);
  if (OnVirtualKey) OnVirtualKey(this, uint32_t(Message.WParam), uint32_t(Message.LParam), true);
}

void TQuillotView::WMSysKeyUp(TMessage& Message) {
  TQxView::WMSysKeyUp(Message);
  if (OnVirtualKey) OnVirtualKey(this, uint32_t(Message.WParam), uint32_t(Message.LParam), false);
}

// ---- events run with the caller's selection base ----

void TQuillotView::SwapSelectionBase() { std::swap(FSelectionBase, FSavedSelectionBase); }

void TQuillotView::DoZoomIn(double& NewZoom) {
  if (OnZoomIn) RunWithCallerBase([&] { OnZoomIn(this, NewZoom); });
}

void TQuillotView::DoZoomOut(double& NewZoom) {
  if (OnZoomOut) RunWithCallerBase([&] { OnZoomOut(this, NewZoom); });
}

void TQuillotView::DoMouseInResizingGrip(TQxGrip Grip) {
  if (OnMouseInResizingGrip) RunWithCallerBase([&] { OnMouseInResizingGrip(this, Grip); });
}

void TQuillotView::DoMouseInSel() {
  if (OnMouseInSel) RunWithCallerBase([&] { OnMouseInSel(this); });
}

void TQuillotView::DoLayerNotify(int32_t Layer, TQxLayerEvent Event) {
  if (OnLayerNotify) RunWithCallerBase([&] { OnLayerNotify(this, Layer, Event); });
}

// ---- cursors ----

void TQuillotView::LoadViewCursors() {
  if (!Screen) return;
  for (int32_t id = QxFirstViewCursor; id <= QxLastViewCursor; ++id)
    if (HCURSOR img = QxLoadViewCursor(QxViewCursorResourceName(id))) Screen->SetCursors(TCursor(id), img);
}

void TQuillotView::SetViewCursor(TCursor Value) {
  if (OnSetCursor) {
    // The handler may free the view.
    TControlWatch self(this);
    OnSetCursor(this, Value);
    if (!self) return;
  }
  FSavedCursor = Value;
  FViewCursor = Value;
  TQxView::SetCursor(Value);
}

void TQuillotView::SetInteractionCursor(TCursor Value) {
  if (OnSetCursor) {
    TControlWatch self(this);
    OnSetCursor(this, Value);
    if (!self) return;
  }
  if (!FHasOwner) return;
  FViewCursor = Value;
  TQxView::SetCursor(Value);
}

void TQuillotView::RestoreCursor() { SetInteractionCursor(FSavedCursor); }

// ---- linked view ----

namespace {
// A view updates the view it links: a link from From to V that leads back to From, straight or through
// others, would update round the ring without end.
bool ClosesRing(const TQuillotView* From, TQuillotView* V) {
  for (TQuillotView* w = V; w; w = w->LinkedView())
    if (w == From) return true;
  return false;
}
}  // namespace

void TQuillotView::SetLinkedView(TQuillotView* V, uint8_t Options) {
  // A ring is refused and the links stay as they were.
  if (ClosesRing(this, V)) return;
  // The callbacks run below (bitmap changes of the views) may free either view, or link views anew.
  TControlWatch self(this), linking(V);
  if (FLinkedView) {
    TQuillotView* old = FLinkedView;
    // The old view is let go of whole before its callbacks run: one that links views anew finds this view
    // linking nothing, and nothing is left pointing at this view should it be freed. Its chain's locks
    // stay until it shows a bitmap of its own again.
    {
      const TQxPictureHold picture(*this);
      FLinkedView = nullptr;
    }
    old->OnSelectionChanging = nullptr;
    old->OnMouseWheel = nullptr;
    old->FIsLinkedView = false;
    if (old->FLinkSource == this) old->FLinkSource = nullptr;
    old->RemoveFreeNotification(this);
    TControlWatch oldAlive(old);
    old->LinkBitmap(nullptr);
    if (oldAlive) old->RefreshChainLocks();
    if (!self) return;
    RefreshChainLocks();
    // What the callbacks did stands: a link they made, a view they freed, a ring the link would now close.
    if (FLinkedView || (V && !linking) || ClosesRing(this, V)) return;
  }
  if (!V) return;
  {
    const TQxPictureHold picture(*this);
    FLinkedView = V;
  }
  V->FLinkSource = this;
  // Freed, the linked view is let go of here.
  V->FreeNotification(this);
  // Before the linked view shows this view's bitmap: a worker putting a picture into any view of the chain
  // takes every view's lock.
  RefreshChainLocks();
  V->FIsLinkedView = true;
  V->FEnableAlphaChannel = FEnableAlphaChannel;
  V->FAutoFit = true;
  V->SetMouseInteract(TQxMouseInteract{TQxMouseInteractItems::miSelect});
  if (!self || !linking || FLinkedView != V) return;
  V->FSelectionBase = TQxSelectionBase::qxsbBitmap;
  V->SetSelectionOptions(
      TQxSelectionOptions{TQxSelectionOptionsItems::qxsoMoveable, TQxSelectionOptionsItems::qxsoCanScroll});
  if (!self || !linking || FLinkedView != V) return;
  V->LinkBitmap(FCurrentBitmap, this);
  if (!self || !linking || FLinkedView != V) return;
  V->OnSelectionChanging = [this](TObject* Sender) { FollowLinkedSelection(Sender); };
  V->FLinkOptions = Options;
  if (Options & 1)
    V->OnMouseWheel = [this](TObject* Sender, TShiftState Shift, int32_t WheelDelta, TPoint MousePos, bool& Handled) {
      ZoomFromLinkedWheel(Sender, Shift, WheelDelta, MousePos, Handled);
    };
  SyncLinkedView();
}

// The linked view shows this view's current bitmap object itself: whenever another bitmap becomes current
// (a layer removed, replaced or freed), the linked view follows before anything reads the old one.
void TQuillotView::RelinkLinkedView() {
  if (FLinkedView && FCurrentBitmap && FLinkedView->FLinkedBitmap != FCurrentBitmap)
    FLinkedView->LinkBitmap(FCurrentBitmap, this);
}

// On a linked view: the layer that shows the main view's bitmap is the one re-pointed, or given a bitmap
// of its own again for nil, whichever layer is current by now (the linked view may have added layers).
void TQuillotView::LinkBitmap(TQxBitmap* Bitmap, TQuillotView* Source) {
  const TQxLoadRoad road(*this);
  if (!SettleLoads()) return;
  // Two main views may link this one: a load into it takes the locks of the one whose bitmap it is about to
  // show, whichever linked it last, before it shows it.
  if (Bitmap && Source && FLinkSource != Source) {
    FLinkSource = Source;
    RefreshChainLocks();
  }
  // The bitmap shown may already be freed by the main view: it is compared, never read.
  int32_t index = FLinkedBitmap ? -1 : FCurrentLayerIndex;
  for (int32_t i = 0; FLinkedBitmap && i < LayerCount(); ++i)
    if ((i == FCurrentLayerIndex ? FCurrentBitmap : FLayers[size_t(i)]->Bitmap) == FLinkedBitmap &&
        !FLayers[size_t(i)]->OwnsBitmap) {
      index = i;
      break;
    }
  // The layer that held it was removed: a new link goes to the current layer, an unlink has nothing to
  // give back.
  if (index < 0 && Bitmap) index = FCurrentLayerIndex;
  FLinkedBitmap = Bitmap;
  if (index < 0) return;
  if (index == FCurrentLayerIndex) {
    AttachExternalBitmap(Bitmap);
    return;
  }
  TQxLayer* layer = FLayers[size_t(index)];
  if (layer->OwnsBitmap) {
    delete layer->Bitmap;
    TBitmapChangesHeld::Dispose(layer->OwnedTBitmap);
  }
  layer->OwnedTBitmap = nullptr;
  layer->OwnsBitmap = !Bitmap;
  layer->Bitmap = Bitmap ? Bitmap : new TQxBitmap();
  // The loads into the main view's bitmap take this view's lock while a layer of it shows that bitmap.
  RefreshChainLocks();
  layer->FreeMaskCache();
  UpdateView();
}

void TQuillotView::SyncLinkedView() {
  if (FSyncGuard || FPaintLock > 0 || !FLinkedView) return;
  FSyncGuard = true;
  // A paint handler may free the view: then its flag is gone with it.
  TControlWatch self(this);
  struct Guard {
    const TControlWatch& Self;
    bool& g;
    ~Guard() {
      if (Self) g = false;
    }
  } guard{self, FSyncGuard};
  PaintView();
  // A paint handler may free this view or the linked one.
  if (!self || !FLinkedView) return;
  const int32_t l = ScreenToBitmapX(FImageLeft), t = ScreenToBitmapY(FImageTop);
  const int32_t r = ScreenToBitmapX(FImageLeft + FVisibleWidth), b = ScreenToBitmapY(FImageTop + FVisibleHeight);
  FLinkedView->SelectionFixedWidth = r - l;
  FLinkedView->SelectionFixedHeight = b - t;
  // The linked view's update runs its handlers, which may free either view.
  FLinkedView->SetSelectionRatio(0);
  if (!self || !FLinkedView) return;
  FLinkedView->SelectRect(l, t, r, b, 0);
}

void TQuillotView::FollowLinkedSelection(TObject*) {
  if (FSyncGuard || !FLinkedView) return;
  FSyncGuard = true;
  // A view-changing handler may free the view: then its flag is gone with it.
  TControlWatch self(this);
  struct Guard {
    const TControlWatch& Self;
    bool& g;
    ~Guard() {
      if (Self) g = false;
    }
  } guard{self, FSyncGuard};
  const int32_t x1 = FLinkedView->SelectionBoxLeft(), y1 = FLinkedView->SelectionBoxTop();
  // Each axis scales by its own zoom.
  SetViewOrigin(int32_t(Round(x1 * FZoomX / 100)), int32_t(Round(y1 * FZoomY / 100)));
}

void TQuillotView::ZoomFromLinkedWheel(TObject*, TShiftState, int32_t WheelDelta, TPoint MousePos, bool& Handled) {
  if (!FLinkedView) return;
  // A copy: the zoom handlers may free the linked view that holds them.
  const TQxMouseWheelParams p = *FLinkedView->FWheelParams;
  int32_t dir = WheelDelta > 0 ? -1 : 1;
  if (p.ReverseDirection) dir = -dir;
  double z = QxWheelZoomTarget(p.StepKind, p.StepSize, FZoomX, dir);
  TControlWatch self(this);
  if (z > FZoomX)
    DoZoomIn(z);
  else if (z < FZoomX)
    DoZoomOut(z);
  if (!self) return;
  if (p.ZoomAtCursor)
    ZoomAroundPoint(MousePos.X, MousePos.Y, z, false);
  else
    SetZoom(z);
  Handled = true;
}

void TQuillotView::SetSelectionRatio(double Ratio) {
  if (Ratio == FSelectionAspectRatio) return;
  FSelectionAspectRatio = Ratio;
  TQxSelectionOptions o = FSelectionOptions;
  if (Ratio != 0)
    o.Include(TQxSelectionOptionsItems::qxsoSizeable);
  else
    o.Exclude(TQxSelectionOptionsItems::qxsoSizeable);
  SetSelectionOptions(o);
}

void TQuillotView::SetSelectionColor1(TColor Color) {
  FSelectionColor1 = Color;
  if (FSelOutline) FSelOutline->Color1 = Color;
}
void TQuillotView::SetSelectionColor2(TColor Color) {
  FSelectionColor2 = Color;
  if (FSelOutline) FSelOutline->Color2 = Color;
}

// ---- transitions ----

namespace {
// Pan-zoom frames that leave the picture are cleared with the image view's own background.
[[maybe_unused]] const bool kTransitionBackgroundHooked = (QxPaintViewBackgroundHook = [](TQxView* View, TCanvas* Canvas) {
  if (auto* V = dynamic_cast<TQuillotView*>(View)) {
    V->PaintBackgroundTo(Canvas);
    return;
  }
  Canvas->Brush()->SetStyle(TBrushStyle::bsSolid);
  Canvas->Brush()->SetColor(View->Background());
  Canvas->FillRect(Canvas->ClipRect());
}, true);
}  // namespace

TNotifyEvent TQuillotView::OnTransitionStop() const { return FTransition ? FTransition->OnTransitionStop : nullptr; }
void TQuillotView::SetOnTransitionStop(const TNotifyEvent& Value) {
  if (!FTransition) FTransition = std::make_unique<TQxTransitionEffects>(this);
  FTransition->OnTransitionStop = Value;
}
TQxTransitionStepEvent TQuillotView::OnTransitionStep() const {
  return FTransition ? FTransition->OnTransitionStep : nullptr;
}
void TQuillotView::SetOnTransitionStep(const TQxTransitionStepEvent& Value) {
  if (!FTransition) FTransition = std::make_unique<TQxTransitionEffects>(this);
  FTransition->OnTransitionStep = Value;
}
TQxOnTransitionPaint TQuillotView::OnTransitionPaint() const {
  return FTransition ? FTransition->OnTransitionPaint : nullptr;
}
void TQuillotView::SetOnTransitionPaint(const TQxOnTransitionPaint& Value) {
  if (!FTransition) FTransition = std::make_unique<TQxTransitionEffects>(this);
  FTransition->AssignPaintHandler(Value);
}
