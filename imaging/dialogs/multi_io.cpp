/*
 * Keeps one TIOParamsVals per image of an attached thumbnail view, in the view's order, and shows
 * the save-parameters dialog for a frame. SetAttachedMView registers a bitmap-change callback and
 * a free notification, then pads the list up to the view's image count; ViewChanged replays each
 * insert, delete, move or swap of the view on the list. Unregister, Notification and the
 * destroying branch of ViewChanged each drop the link to the view. Scan handlers run as copies and
 * check the FAlive weak pointer afterwards, calling QxWorkFreed when the handler freed the
 * component. Register fills static hooks through which a view creates, queries and frees its
 * component.
 */
#include "imaging/dialogs/multi_io.h"

#include <algorithm>

#include "controls/kv_buttons.h"
#include "imaging/dialogs/dialog_controls.h"
#include "imaging/dialogs/io_previews.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/finish_report.h"
#include "imaging/io/scanner.h"
#include "imaging/view/mview.h"
#include "platform/base/exceptions.h"
#include "platform/base/numeric.h"
#include "platform/graphics/canvas.h"
#include "platform/ui/forms.h"

TQuillotMIO::TQuillotMIO(TComponent* AOwner)
    : TComponent(AOwner),
      FTWainParams(std::make_unique<TQxTWainParams>(this)),
      FPreviewFont(std::make_unique<TFont>()),
      FPrintPreviewParams(std::make_unique<TIOPrintPreviewParams>()) {}

TQuillotMIO::~TQuillotMIO() {
  // Off the GUI thread it leaves its owner before any of it goes: the GUI may be calling into it from the
  // owner's list until then.
  LeaveOwnerElsewhere();
  // Runs while FAttachedMView still points at the view, because removing the callback goes through
  // that pointer.
  Unregister();
  FAttachedMView = nullptr;
  while (!FFrames.empty()) FFrames.pop_back();
  FTWainParams.reset();
  FWia.reset();
  FPreviewFont.reset();
  FPrintPreviewParams.reset();
}

TQxWia* TQuillotMIO::GetWIAParams() {
  // Made on the first call only, so the progress handler is installed once and later calls return
  // the same scanner object.
  if (!FWia) {
    FWia = std::make_unique<TQxWia>(this);
    // The transfer goes on while WiaProgress returns true, that is, until Aborting is set.
    FWia->OnTransferProgress = [this](int32_t Percent) { return WiaProgress(Percent); };
  }
  return FWia.get();
}

bool TQuillotMIO::WiaProgress(int32_t Percent) {
  if (OnProgress) {
    // A copy runs: the handler may free the component, and the handler with it. The scan then stops there,
    // touching nothing of it again.
    const std::weak_ptr<bool> alive = FAlive;
    const TQxProgressEvent handler = OnProgress;
    handler(this, Percent);
    if (alive.expired()) QxWorkFreed();
  }
  return !Aborting;
}

void TQuillotMIO::SetPreviewFont(const TFont* Value) {
  // A null Value leaves the current font as it is; otherwise Value is assigned into the owned font
  // and the caller keeps Value.
  if (Value) FPreviewFont->Assign(*Value);
}

// Null both when no view is attached and when the attached view is not a TQuillotMView.
TQuillotMView* TQuillotMIO::MView() const { return dynamic_cast<TQuillotMView*>(FAttachedMView); }

void TQuillotMIO::Unregister() {
  if (FAttachedMView && FCallback) FAttachedMView->RemoveBitmapChangeCallback(FCallback);
  FCallback = nullptr;
}

void TQuillotMIO::SetAttachedMView(TQxView* Value) {
  // Any other kind of view is treated like null, so it detaches.
  if (Value && !dynamic_cast<TQuillotMView*>(Value)) Value = nullptr;
  Unregister();
  // The free notification is removed only when moving to a different view; attaching the same view
  // again keeps it.
  if (FAttachedMView && FAttachedMView != Value) FAttachedMView->RemoveFreeNotification(this);
  FAttachedMView = Value;
  if (!Value) return;
  Value->FreeNotification(this);
  // The handle is kept so that Unregister can remove it. The loop below only appends, so a list
  // longer than the view is never cut: with 0 frames and 3 view images it calls
  // InsertFrameParams(0), (1), (2), each an append because the index equals the count.
  FCallback = Value->AddBitmapChangeCallback(&TQuillotMIO::ViewChanged, this);
  while (ImageCount() < MView()->ImageCount()) InsertFrameParams(ImageCount());
}

void TQuillotMIO::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  // Only the removal of the attached view matters; Unregister runs while the view can still take
  // the callback removal.
  if (Operation == opRemove && AComponent == FAttachedMView) {
    Unregister();
    FAttachedMView = nullptr;
  }
}

// Data is the component given at registration.
void TQuillotMIO::ViewChanged(void* Data, TQxView* View, bool Destroying) {
  auto* self = static_cast<TQuillotMIO*>(Data);
  if (Destroying) {
    // The view frees the registration itself.
    self->FCallback = nullptr;
    self->FAttachedMView = nullptr;
    return;
  }
  auto* mv = dynamic_cast<TQuillotMView*>(View);
  if (!mv) return;
  // Kind 1 inserts, 2 deletes, 3 moves LastChangeIndex to LastChangeCount, 4 swaps those two; any
  // other kind leaves the list alone.
  switch (mv->LastChangeKind) {
    case 1: self->InsertFrameParams(mv->LastChangeIndex); break;
    case 2: self->DeleteFrameParams(mv->LastChangeIndex); break;
    case 3: self->MoveFrameParams(mv->LastChangeIndex, mv->LastChangeCount); break;
    case 4: self->SwapFrameParams(mv->LastChangeIndex, mv->LastChangeCount); break;
    default: break;
  }
}

TIOParamsVals* TQuillotMIO::FrameParams(int32_t Index) const {
  if (Index < 0 || Index >= ImageCount()) return nullptr;
  return FFrames[size_t(Index)].get();
}

// The new object takes its compression settings from the frame now at Index, or from the last
// frame when Index is outside the list; in an empty list it keeps defaults. With frames [A,B],
// Insert(1) copies B and lands between A and B; Insert(5) or Insert(-1) copies B and appends.
void TQuillotMIO::InsertFrameParams(int32_t Index) {
  auto p = std::make_unique<TIOParamsVals>();
  if (!FFrames.empty()) {
    const int32_t from = (Index >= 0 && Index < ImageCount()) ? Index : ImageCount() - 1;
    p->AssignCompression(*FFrames[size_t(from)]);
  }
  if (Index >= 0 && Index < ImageCount())
    FFrames.insert(FFrames.begin() + Index, std::move(p));
  else
    FFrames.push_back(std::move(p));
}

void TQuillotMIO::DeleteFrameParams(int32_t Index) {
  // An index outside the list is ignored.
  if (Index >= 0 && Index < ImageCount()) FFrames.erase(FFrames.begin() + Index);
}

// NewIndex counts in the list after removal: with [A,B,C,D], Move(0,2) gives [B,C,A,D]; a NewIndex
// at or past the old count appends, and a negative one does nothing.
void TQuillotMIO::MoveFrameParams(int32_t Index, int32_t NewIndex) {
  const int32_t count = ImageCount();
  if (Index < 0 || Index >= count || NewIndex < 0 || Index == NewIndex) return;
  auto p = std::move(FFrames[size_t(Index)]);
  FFrames.erase(FFrames.begin() + Index);
  if (NewIndex < count)
    FFrames.insert(FFrames.begin() + NewIndex, std::move(p));
  else
    FFrames.push_back(std::move(p));
}

void TQuillotMIO::SwapFrameParams(int32_t A, int32_t B) {
  // Unlike the other list operations, a bad index raises here instead of being ignored.
  if (A < 0 || A >= ImageCount()) throw EListError("List index out of bounds (" + std::to_string(A) + ")");
  if (B < 0 || B >= ImageCount()) throw EListError("List index out of bounds (" + std::to_string(B) + ")");
  std::swap(FFrames[size_t(A)], FFrames[size_t(B)]);
}

// A handler that sets handled replaces the dialog. Otherwise a view with a picture and frame
// parameters is needed; Index -1 edits frame 0.
bool TQuillotMIO::DoPreviews(int32_t Index, TQxPreviewPages Pages) {
  bool handled = false;
  if (OnDoPreviews) {
    // A handler that freed the component leaves nothing to show.
    const std::weak_ptr<bool> alive = FAlive;
    const TQxDoPreviewsEvent handler = OnDoPreviews;
    handler(this, handled);
    if (handled) return true;
    if (alive.expired()) return false;
  }
  TQuillotMView* mv = MView();
  if (!mv) return false;
  // Selects the first image when none is selected, so that GetQxBitmap has a picture.
  if (mv->ImageCount() > 0 && mv->SelectedImage() < 0) mv->SelectImage(0);
  TQxBitmap* picture = mv->GetQxBitmap();
  if (!picture || !FrameParams(Index < 0 ? 0 : Index)) return false;
  bool result = false;
  {
    auto* f = new TfIOPreviews(this);
    // TFree deletes the form when the block ends, also when a step inside it raises.
    struct TFree {
      TfIOPreviews* F;
      ~TFree() { delete F; }
    } release{f};
    f->LockPreviewDefault = PreviewsParams.Contains(TIOPreviewsParamsItems::ioppDefaultLockPreview);
    f->Button4->SetVisible(PreviewsParams.Contains(TIOPreviewsParamsItems::ioppApplyButton));
    f->SimplifiedPages = SimplifiedParamsDialogs;
    if (SimplifiedParamsDialogs) {
      // Both heights scale with the screen's pixels per inch, taken as 96 when there is no Screen.
      const int32_t ppi = Screen ? Screen->PixelsPerInch() : 96;
      f->PageControl1->SetHeight(int32_t(Trunc(ppi * 1.2708333333333333)));
      f->SetHeight(int32_t(Trunc(ppi * 3.4375)));
    }
    f->BilevelMode = BilevelMode;
    // The dialog works on the frame's own object in FFrames, so its edits stay in the list.
    f->Params = FrameParams(Index < 0 ? 0 : Index);
    f->UpdateLanguage(MsgLanguage);
    f->Font()->Assign(*FPreviewFont);
    f->Quillot1->CurrentBitmap()->CopyFrom(picture);
    f->Quillot1->UpdateView();
    // When SelectPages fails the dialog is not shown and the result stays false.
    if (f->SelectPages(Pages)) result = f->ShowModal() == mrOk;
  }
  // Runs whether or not the dialog was confirmed: frame 0's compression settings are copied to
  // every other frame.
  if (Index < 0 && ImageCount() > 0) {
    TIOParamsVals first;
    first.AssignParams(*FFrames[0]);
    for (int32_t i = 1; i < ImageCount(); ++i) FFrames[size_t(i)]->AssignCompression(first);
  }
  UpdateAttachedView();
  return result;
}

// Each acquired bitmap is inserted into the view at AcquireIndex clamped to 0..ImageCount; with
// AcquireIndex 7 and 3 images it goes in at 3.
void TQuillotMIO::DoAcquireBitmap(TQxBitmap* Bitmap, TIOParamsVals*& Params) {
  // The handlers run as copies: one may free the component, and itself with it. The scan then stops there
  // by raising, touching nothing of the component again.
  const std::weak_ptr<bool> alive = FAlive;
  bool handled = false;
  if (OnAcquireBitmap) {
    const TQxAcquireBitmapEvent handler = OnAcquireBitmap;
    handler(this, Bitmap, handled);
    if (alive.expired()) QxWorkFreed();
  }
  TQuillotMView* mv = MView();
  // When a handler set handled, there is no view or Bitmap is null, nothing is inserted, Params is
  // left alone and AcquireIndex does not advance.
  if (handled || !mv || !Bitmap) return;
  const int32_t index = std::clamp(AcquireIndex, 0, mv->ImageCount());
  mv->InsertImage(index);
  // Null when the list has no object at that index.
  Params = FrameParams(index);
  TQxBitmap* pic = Bitmap;
  std::unique_ptr<TQxBitmap> made;
  if (AutoAdjustDPI && Params) {
    pic = QxAdjustDPI(Bitmap, *Params, FilteredAdjustDPI);
    // Only a bitmap that QxAdjustDPI newly made is owned by made, which frees it when the method
    // returns.
    if (pic != Bitmap) made.reset(pic);
  }
  mv->SetImageBitmap(index, pic);
  mv->SetFrameDelay(index, 100);
  if (OnAfterAcquireBitmap) {
    const TQxAfterAcquireBitmapEvent handler = OnAfterAcquireBitmap;
    handler(this, index);
    if (alive.expired()) QxWorkFreed();
  }
  // The next acquired image goes right after this one.
  ++AcquireIndex;
}

void TQuillotMIO::DoFinishWork() { QxReportFinish(this, FAlive, OnProgress, OnFinishWork); }

void TQuillotMIO::UpdateAttachedView() {
  if (TQuillotMView* mv = MView()) {
    mv->UpdateView();
    mv->DoImageChange();
  }
}

void TQuillotMIO::Register() {
  TQxMViewHooks& h = QxMViewHooks();
  // The view owns the new component, which attaches at once, so its list is padded to the view's
  // images.
  h.CreateMIO = [](TQuillotMView* View) -> TQuillotMIO* {
    auto* m = new TQuillotMIO(View);
    m->SetAttachedMView(View);
    return m;
  };
  h.FrameParams = [](TQuillotMIO* M, int32_t Index) { return M->FrameParams(Index); };
  h.AutoAdjustDPI = [](TQuillotMIO* M) { return M->AutoAdjustDPI; };
  h.SetEvents = [](TQuillotMIO* M, const TQxProgressEvent& P, const TNotifyEvent& F) {
    M->OnProgress = P;
    M->OnFinishWork = F;
  };
  // The destructor removes the callback and the free notification before the list goes.
  h.FreeMIO = [](TQuillotMIO* M) { delete M; };
}
