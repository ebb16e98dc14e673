// TQuillotView: the layer list, the current layer, hit tests and baking sizes and rotations.
#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "imaging/foundation/bitmap.h"
#include "imaging/processing/geometry.h"
#include "imaging/processing/proc.h"
#include "imaging/foundation/geometry_helpers.h"
#include "imaging/io/quillot_io.h"
#include "imaging/view/view.h"
#include "imaging/view/view_internal.h"
#include "platform/base/exceptions.h"
#include "platform/base/numeric.h"
#include "platform/graphics/bitmap.h"

TQxLayer* TQuillotView::GetLayer(int32_t Index) const {
  if (Index < 0 || Index >= LayerCount()) throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  return FLayers[size_t(Index)];
}

TQxLayer* TQuillotView::CurrentLayer() const {
  if (FCurrentLayerIndex < 0 || FCurrentLayerIndex >= LayerCount()) return nullptr;
  return FLayers[size_t(FCurrentLayerIndex)];
}

std::vector<TQxLayer*> TQuillotView::LayerList() const { return FLayers; }

void TQuillotView::SyncLayers() {
  // A layer that went or came quietly (a layered load's) may have shown another view's bitmap: the loads
  // into it take this view's lock before it is read below, and no longer once it is gone.
  RefreshChainLocksIfHoldingChanged();
  const std::lock_guard<TQxPictureMutex> picture(PictureLock());
  if (FLegacyTBitmap && FCurrentBitmap) {
    // Picks up a size or format changed on the platform bitmap; a bitmap whose storage moved elsewhere
    // keeps its pixels and leaves legacy mode.
    if (FCurrentBitmap->HeldTBitmap() == FLegacyTBitmap)
      FCurrentBitmap->AttachTBitmap(FLegacyTBitmap, false);
    else
      FLegacyTBitmap = nullptr;
  }
  if (TQxLayer* l = CurrentLayer()) l->Bitmap = FCurrentBitmap;
  if (!FLayers.empty() && FLayers[0]->Bitmap) {
    FImageWidth = FLayers[0]->Bitmap->Width();
    FImageHeight = FLayers[0]->Bitmap->Height();
  }
}

void TQuillotView::SetCurrentLayer(int32_t Index) {
  if (Index < 0 || Index >= LayerCount() || Index == FCurrentLayerIndex) return;
  if (FCurrentLayerIndex >= 0 && FCurrentLayerIndex < LayerCount()) {
    FLayers[size_t(FCurrentLayerIndex)]->Bitmap = FCurrentBitmap;
    // The selection keeps its place over the picture while another layer becomes current.
    if (FSelected) PushSelection();
  }
  FCurrentLayerIndex = Index;
  while (!FLayers[size_t(FCurrentLayerIndex)]->Selectable && FCurrentLayerIndex > 0 && RespectSelectable)
    --FCurrentLayerIndex;
  FCurrentBitmap = FLayers[size_t(FCurrentLayerIndex)]->Bitmap;
  // A load into the bitmap now current takes the locks of the other views showing it.
  RefreshChainLocks();
  {
    // A worker may be moving a load's storage into it (a linked view's layer shows the main view's bitmap).
    const TQxPictureHold picture(*this);
    FLegacyTBitmap = FCurrentBitmap->Location() == TQxLocation::qxTBitmap ? FCurrentBitmap->GetTBitmap() : nullptr;
  }
  // The components loading into the view follow the current bitmap before any callback runs: a callback of
  // a linked view, told first, may wait for their loads.
  TQxView::NotifyBitmapWriters();
  // A callback (the linked views' or this view's own) may free the view.
  TControlWatch self(this);
  RelinkLinkedView();
  if (!self) return;
  if (FSelected) PopSelection(true, 2);
  NotifyBitmapChange();
  if (!self) return;
  UpdateView();
}

void TQuillotView::NotifyBitmapChange() {
  if (FNotifyHold > 0) {
    // The components writing the bitmap follow it at once: the one they wrote may be freed before the
    // others are told.
    TQxView::NotifyBitmapWriters();
    FNotifyHeld = true;
    return;
  }
  TQxView::NotifyBitmapChange();
}

TQxQuietChanges::TQxQuietChanges(TQuillotView* View, bool Updates) : FUpdates(Updates) {
  for (TQuillotView* x = View; x; x = x->FLinkedView) {
    FViews.push_back(std::make_unique<TControlWatch>(x));
    if (FUpdates) ++x->FUpdateLock;
    ++x->FNotifyHold;
  }
}

void TQxQuietChanges::LetGo() {
  if (!FHeld) return;
  FHeld = false;
  for (auto& w : FViews)
    if (auto* x = static_cast<TQuillotView*>(w->Get())) {
      if (FUpdates) --x->FUpdateLock;
      --x->FNotifyHold;
    }
}

bool TQxQuietChanges::Tell() {
  LetGo();
  // The components loading into the view learn of its new bitmap before any callback waits.
  for (auto& w : FViews) {
    auto* x = static_cast<TQuillotView*>(w->Get());
    if (!x || !x->FNotifyHeld || x->FNotifyHold > 0) continue;
    x->FNotifyHeld = false;
    x->NotifyBitmapChange();
    if (!FViews.front()->Get()) return false;
  }
  return FViews.front()->Get() != nullptr;
}

int32_t TQuillotView::AddLayer() { return AppendLayer(true); }

bool TQuillotView::AddLayerForLoad(TQxLayerId& Id) {
  TControlWatch self(this);
  AppendLayer(true, &Id);
  return bool(self);
}

bool TQuillotView::AddLayersForLoad(int32_t Count, std::vector<TQxLayerId>& Ids) {
  TControlWatch self(this);
  Ids.assign(size_t(std::max(Count, 0)), TQxLayerId{});
  if (Count > 0) AppendLayer(true, Ids.data(), Count);
  return bool(self);
}

int32_t TQuillotView::AppendLayer(bool Sized, TQxLayerId* Added, int32_t Count) {
  SyncLayers();
  {
    // Made after the current bitmap, which another component's worker may be handing its picture over
    // into meanwhile; no handler runs here.
    const TQxPictureHold picture(*this);
    for (int32_t i = 0; i < Count; ++i) {
      auto* layer = new TQxLayer(this, Sized ? FCurrentBitmap : nullptr, false);
      if (!Sized) {
        // No rows yet, in the current bitmap's kind of storage: a platform bitmap of no size for a legacy one.
        if (FCurrentBitmap->Location() == TQxLocation::qxTBitmap) {
          auto tb = std::make_unique<TBitmap>();
          layer->Bitmap->AttachTBitmap(tb.get(), true);
          layer->OwnedTBitmap = tb.release();
        } else {
          layer->Bitmap->SetLocation(FCurrentBitmap->Location());
        }
      }
      // Cleared while it is still the view's alone: once current, a bitmap-change callback may make another
      // layer current, remove this one or put a picture in it, and a load that follows the current bitmap may
      // land in it. Clearing whatever is current after them would wipe a picture someone kept.
      TQxBitmap* fresh = layer->Bitmap;
      if (fresh->Width() > 0 && fresh->Height() > 0) fresh->Fill(Background());
      fresh->RemoveAlphaChannel(false, Background());
      FLayers.push_back(layer);
      // Read now: a callback may free the layer.
      if (Added) Added[i] = layer->LayerId;
    }
  }
  const int32_t index = LayerCount() - 1;
  // Makes it current and shows it; a bitmap-change callback may free the view meanwhile.
  SetCurrentLayer(index);
  return index;
}

bool TQuillotView::SettleBeforeLayersGo() {
  // Under a hold of the picture the workers could not end: they need it. Whoever holds it has seen to them.
  if (PictureLock().HeldBy(std::this_thread::get_id())) return true;
  return SettleLoads();
}

void TQuillotView::RemoveLayer(int32_t Index) {
  if (LayerCount() < 2 || Index < 0 || Index >= LayerCount()) return;
  // A load into the current layer ends there before it goes (see SettleBeforeLayersGo); what ran meanwhile
  // may have changed the layers.
  const auto removes = [this, Index] {
    const int32_t last = Index + 1 < LayerCount() && FLayers[size_t(Index + 1)]->IsMask ? Index + 1 : Index;
    return FCurrentLayerIndex >= Index && FCurrentLayerIndex <= last;
  };
  // A load asked from here on goes in after the layer went, into the layer made current.
  const TQxLoadRoad road(*this);
  if (removes()) {
    if (!SettleBeforeLayersGo()) return;
    if (LayerCount() < 2 || Index >= LayerCount()) return;
  }
  SyncLayers();
  const int32_t current = FCurrentLayerIndex;
  int32_t removed = 1;
  // Freed once the components loading into the view point at the new current bitmap (see ClearLayers).
  std::vector<std::unique_ptr<TQxLayer>> gone;
  if (Index + 1 < LayerCount() && FLayers[size_t(Index + 1)]->IsMask) {
    gone.emplace_back(FLayers[size_t(Index + 1)]);
    FLayers.erase(FLayers.begin() + Index + 1);
    removed = 2;
  }
  gone.emplace_back(FLayers[size_t(Index)]);
  FLayers.erase(FLayers.begin() + Index);
  if (LayerCount() == 0) {
    // Both layers of a last pair went; a view always keeps one.
    auto* l = new TQxLayer(this, nullptr, false);
    FLayers.push_back(l);
  }
  int32_t next;
  if (current >= Index && current < Index + removed)
    next = std::min(Index, LayerCount() - 1);
  else if (current >= Index + removed)
    next = current - removed;
  else
    next = current;
  FCurrentLayerIndex = -1;
  FCurrentBitmap = nullptr;
  SetCurrentLayer(next);
}

void TQuillotView::ClearLayers() {
  // Loads under way end in the layer they were asked into before it goes or is blanked; one asked from here
  // on goes in after, over the blank.
  const TQxLoadRoad road(*this);
  if (!SettleBeforeLayersGo()) return;
  ClearLayersForLoad();
}

void TQuillotView::ClearLayersForLoad() {
  SyncLayers();
  // The layers go once the components loading into the view point at the new current bitmap: a worker may
  // be putting its picture into the old one until then, and a callback of a linked view, told first, may
  // wait for it.
  std::vector<std::unique_ptr<TQxLayer>> gone;
  while (LayerCount() > 1) {
    gone.emplace_back(FLayers.back());
    FLayers.pop_back();
  }
  // The kept layer is blanked before it becomes current: a callback told of the switch may load into it at
  // once, and that picture is then the one shown.
  if (TQxBitmap* kept = FLayers[0]->Bitmap) {
    const TQxPictureHold picture(*this);
    if (kept->Width() > 0 && kept->Height() > 0) kept->Fill(Background());
    kept->RemoveAlphaChannel(false, Background());
  }
  FCurrentLayerIndex = -1;
  TControlWatch self(this);
  SetCurrentLayer(0);
  if (!self) return;
  TQxLayer* l0 = FLayers[0];
  l0->ResetProperties();
  l0->ShowBox = false;
  l0->Locked = true;
  UpdateView();
}

namespace {

// All of a layer that a user can change: its bitmap (the object, and its write count, which moves with its
// pixels, palette, size, format and storage), its alpha channel (written through a bitmap of its own) and
// its settings. What painting notes of it (where it was drawn, its outline, the mask cache) is no change.
struct TLayerState {
  const TQxBitmap* Bitmap = nullptr;
  uint64_t Writes = 0;
  const TQxBitmap* Alpha = nullptr;
  uint64_t AlphaWrites = 0;
  int32_t Width = 0, Height = 0, Opacity = 0, PosX = 0, PosY = 0, UserDataLen = 0;
  uint64_t Rotation = 0, CentreX = 0, CentreY = 0, AuxRate = 0;  // the doubles' bits: NaN equals itself
  bool Visible = false, ShowBox = false, ClipToBase = false, Locked = false, Selectable = false,
       OwnsBitmap = false, UseResampleFilter = false, IsMask = false, DimOutside = false;
  uint8_t AuxFlag = 0, AuxStyle = 0, AuxSource = 0;
  TQxBlendOperation Blend = 0;
  TResampleFilter Filter = TResampleFilter::rfNone;
  const void* UserData = nullptr;
  std::vector<unsigned char> UserDataBytes;  // the layer's own user data: a handler may write into it in place
  std::string Name;
  bool operator==(const TLayerState&) const = default;
};

TLayerState StateOf(const TQxLayer* L) {
  TLayerState s;
  if (TQxBitmap* b = L->Bitmap) {
    s.Bitmap = b;
    s.Writes = b->WriteCount();
    if (b->HasAlphaChannel()) {
      s.Alpha = b->GetAlphaChannel();
      s.AlphaWrites = s.Alpha->WriteCount();
    }
  }
  s.Width = L->Width, s.Height = L->Height, s.Opacity = L->Opacity, s.PosX = L->PosX, s.PosY = L->PosY;
  s.UserDataLen = L->UserDataLen;
  s.Rotation = std::bit_cast<uint64_t>(L->RotationAngle);
  s.CentreX = std::bit_cast<uint64_t>(L->RotationCenterX);
  s.CentreY = std::bit_cast<uint64_t>(L->RotationCenterY);
  s.AuxRate = std::bit_cast<uint64_t>(L->Aux.Rate);
  s.Visible = L->Visible, s.ShowBox = L->ShowBox, s.ClipToBase = L->ClipToBase, s.Locked = L->Locked;
  s.Selectable = L->Selectable, s.OwnsBitmap = L->OwnsBitmap, s.UseResampleFilter = L->UseResampleFilter;
  s.IsMask = L->IsMask, s.DimOutside = L->DimOutside;
  s.AuxFlag = L->Aux.Flag, s.AuxStyle = L->Aux.Style, s.AuxSource = L->Aux.Source;
  s.Blend = L->BlendOperation, s.Filter = L->ResampleFilter, s.UserData = L->UserData, s.Name = L->Name;
  if (L->UserDataLen > 0 && L->UserData) {
    const auto* p = static_cast<const unsigned char*>(L->UserData);
    s.UserDataBytes.assign(p, p + L->UserDataLen);
  }
  return s;
}

}  // namespace

// What a replacing load is to replace: the layers above the first, and which layer was current. They stay in
// the list meanwhile, so a handler run by the change sees, counts, saves, merges, clears or removes them as
// ever, and what it did stands whether the load goes in or not. The first layer (its bitmap object, and a
// platform bitmap holding its rows, are what components, linked views and callers point at) is made current,
// and blanked only as the file's picture goes in.
class TQuillotView::TLoadAside : public TQxLayersAside {
 public:
  TLoadAside(TQuillotView* View, uint64_t Stamp) : FView(View), FWatch(View), FStamp(Stamp) {}
  ~TLoadAside() override {
    try {
      PutBack();
    } catch (...) {
    }
  }
  TLoadAside(const TLoadAside&) = delete;
  TLoadAside& operator=(const TLoadAside&) = delete;
  // False when a callback told of the first layer becoming current freed the view.
  bool SetAside() {
    TQuillotView* v = FView;
    v->SyncLayers();
    if (TQxLayer* c = v->CurrentLayer()) FCurrent = c->LayerId;
    FFirst = v->FLayers[0]->LayerId;
    for (size_t i = 1; i < v->FLayers.size(); ++i) {
      const TQxLayer* l = v->FLayers[i];
      FAbove.push_back({l->LayerId, StateOf(l)});
    }
    // Told even when the first layer was current already: the load's change begins here.
    v->FCurrentLayerIndex = -1;
    v->FCurrentBitmap = nullptr;
    v->SetCurrentLayer(0);
    return bool(FWatch);
  }
  void Take() override {
    if (FTaken || !FWatch) return;
    FTaken = true;
    TQuillotView* v = FView;
    v->SyncLayers();
    {
      const TQxPictureHold picture(*v);
      Remove(true);
      TQxLayer* l0 = v->FLayers[0];
      if (TQxBitmap* kept = l0->Bitmap) {
        if (kept->Width() > 0 && kept->Height() > 0) kept->Fill(v->Background());
        kept->RemoveAlphaChannel(false, v->Background());
      }
      l0->ResetProperties();
      l0->ShowBox = false;
      l0->Locked = true;
    }
    // A layer dropped here may have shown another view's bitmap: the loads into that one stop taking this
    // view's lock now rather than at its next layer sync (on a worker, that sync catches it).
    v->RefreshChainLocksIfHoldingChanged();
  }
  bool Taken() const override { return FTaken; }

 private:
  // The noted layers still above the first leave the list (one a handler made the first stays: a view keeps
  // one). Under the picture lock, no handler may run: when the current layer goes, the first becomes current
  // quietly, the components loading into the view following it at once; the layers are freed as this goes.
  // True when the current layer went.
  bool Remove(bool Quietly) {
    TQuillotView* v = FView;
    const TQxLayer* current = v->CurrentLayer();
    bool currentGoes = false;
    int32_t below = 0;  // removed below the current layer
    for (size_t i = v->FLayers.size(); i-- > 1;) {
      TQxLayer* l = v->FLayers[i];
      const auto noted =
          std::find_if(FAbove.begin(), FAbove.end(), [l](const TNoted& N) { return N.Id == l->LayerId; });
      if (noted == FAbove.end()) continue;
      // Refused, a layer that a later load or a handler changed in any way is theirs now, not the load's to
      // drop.
      if (!Quietly && (!l->Bitmap || !(StateOf(l) == noted->State))) continue;
      if (l == current) currentGoes = true;
      if (int32_t(i) < v->FCurrentLayerIndex) ++below;
      FGone.emplace_back(l);
      v->FLayers.erase(v->FLayers.begin() + ptrdiff_t(i));
    }
    FAbove.clear();
    if (currentGoes) {
      v->FCurrentLayerIndex = Quietly ? 0 : -1;
      v->FCurrentBitmap = Quietly ? v->FLayers[0]->Bitmap : nullptr;
      v->FLegacyTBitmap = v->FCurrentBitmap && v->FCurrentBitmap->Location() == TQxLocation::qxTBitmap
                              ? v->FCurrentBitmap->GetTBitmap()
                              : nullptr;
      if (Quietly) v->TQxView::NotifyBitmapWriters();
    } else {
      v->FCurrentLayerIndex -= below;
    }
    return currentGoes;
  }
  // Refused: the layer that was current is again, unless a handler made another current meanwhile. A later
  // load that showed its picture left the view as it should stay: the noted layers over it would hide it.
  void PutBack() {
    if (FTaken || !FWatch) return;
    TQuillotView* v = FView;
    v->SyncLayers();
    if (v->ShownLoadStamp() > FStamp) {
      bool currentWent;
      {
        const TQxPictureHold picture(*v);
        currentWent = Remove(false);
      }
      if (currentWent)
        v->SetCurrentLayer(0);
      else
        v->UpdateView();
      FGone.clear();
      return;
    }
    const TQxLayer* now = v->CurrentLayer();
    if (!now || now->LayerId != FFirst) return;
    for (int32_t i = 0; i < v->LayerCount(); ++i)
      if (v->FLayers[size_t(i)]->LayerId == FCurrent) return v->SetCurrentLayer(i);
  }
  TQuillotView* FView;
  TControlWatch FWatch;
  struct TNoted {
    TQxLayerId Id;
    TLayerState State;
  };
  std::vector<TNoted> FAbove;
  std::vector<std::unique_ptr<TQxLayer>> FGone;
  TQxLayerId FCurrent{}, FFirst{};
  uint64_t FStamp;
  bool FTaken = false;
};

std::unique_ptr<TQxLayersAside> TQuillotView::SetLayersAsideForLoad(uint64_t Stamp) {
  auto aside = std::make_unique<TLoadAside>(this, Stamp);
  if (!aside->SetAside()) return nullptr;
  return aside;
}

void TQuillotView::AdoptLayers(std::vector<TQxLayer*>& Layers, bool Replace) {
  if (Layers.empty()) return;
  // The layers handed over are the view's from here on, also when a handler run by the wait frees it.
  std::vector<std::unique_ptr<TQxLayer>> taken;
  for (TQxLayer* l : Layers) taken.emplace_back(l);
  Layers.clear();
  const TQxLoadRoad road(*this);
  if (Replace && !SettleBeforeLayersGo()) return;
  for (auto& l : taken) Layers.push_back(l.release());
  SyncLayers();
  for (TQxLayer* l : Layers) l->View = this;
  // Freed once the components loading into the view point at the new current bitmap (see ClearLayers).
  std::vector<std::unique_ptr<TQxLayer>> gone;
  if (Replace) {
    for (TQxLayer* l : FLayers) gone.emplace_back(l);
    FLayers.clear();
  }
  FLayers.insert(FLayers.end(), Layers.begin(), Layers.end());
  Layers.clear();
  FCurrentLayerIndex = -1;
  FCurrentBitmap = nullptr;
  SetCurrentLayer(0);
}

int32_t TQuillotView::LayerAt(int32_t X, int32_t Y, bool HonourSelectable) {
  // The layers' bitmaps are read: a worker may be handing a load over into one.
  const TQxGuiPictureHold picture(this);
  for (int32_t i = LayerCount() - 1; i >= 0; --i) {
    TQxLayer* l = FLayers[size_t(i)];
    if (!l->Selectable && RespectSelectable && HonourSelectable) continue;
    if (!l->Visible) continue;
    const TRect& r = l->DrawnRect;
    if (X < r.Left || X > r.Right || Y < r.Top || Y > r.Bottom) continue;
    TQxBitmap* b = l->Bitmap;
    if (!b->HasAlphaChannel() || FSelectionOptions.Contains(TQxSelectionOptionsItems::qxsoSelectTranspLayers)) return i;
    if (b->Width() <= 0 || b->Height() <= 0) continue;
    const int32_t lx = std::clamp(l->ClientToLayerX(X), 0, b->Width() - 1);
    const int32_t ly = std::clamp(l->ClientToLayerY(Y), 0, b->Height() - 1);
    if (b->GetAlpha(lx, ly) > 0) return i;
  }
  return -1;
}


bool TQuillotView::IsPointInLayer(int32_t X, int32_t Y, int32_t Index) {
  if (Index < 0 || Index >= LayerCount()) return false;
  TQxLayer* l = FLayers[size_t(Index)];
  if (!l->Visible) return false;
  if (l->RotationAngle != 0) return QxPointInPolygon(X, Y, l->Outline, 3);
  const TRect& r = l->DrawnRect;
  return X >= r.Left && X <= r.Right && Y >= r.Top && Y <= r.Bottom;
}

void TQuillotView::ApplyLayerSizes(int32_t Index) {
  SyncLayers();
  const int32_t before = FCurrentLayerIndex;
  for (int32_t i = 0; i < LayerCount(); ++i) {
    if (Index >= 0 && i != Index) continue;
    TQxLayer* l = FLayers[size_t(i)];
    if (l->Width == 0 && l->Height == 0) continue;
    // A bitmap-change callback may free the view.
    TControlWatch self(this);
    SetCurrentLayer(i);
    if (!self) return;
    {
      // A worker may be putting a picture into this bitmap; no handler runs in here.
      const TQxPictureHold picture(*this);
      auto proc = TQuillotProc::CreateForBitmap(l->Bitmap);
      proc->Resample(l->DisplayWidth(), l->DisplayHeight(), l->UseResampleFilter ? l->ResampleFilter : FZoomFilter);
    }
    l->Width = 0;
    l->Height = 0;
  }
  SetCurrentLayer(before);
}

void TQuillotView::CropLayersToOpaque(int32_t Index) {
  SyncLayers();
  {
    // A worker may be putting a picture into the current layer's bitmap; no handler runs in here.
    const TQxPictureHold picture(*this);
    for (int32_t i = 0; i < LayerCount(); ++i) {
      if (Index >= 0 && i != Index) continue;
      auto proc = TQuillotProc::CreateForBitmap(FLayers[size_t(i)]->Bitmap);
      proc->CropToOpaque();
    }
  }
  UpdateView();
}

void TQuillotView::ApplyLayerRotations(int32_t Index) {
  SyncLayers();
  const int32_t before = FCurrentLayerIndex;
  for (int32_t i = 0; i < LayerCount(); ++i) {
    if (Index >= 0 && i != Index) continue;
    TQxLayer* l = FLayers[size_t(i)];
    if (l->RotationAngle == 0) continue;
    TControlWatch self(this);
    ApplyLayerSizes(i);
    if (!self) return;
    SetCurrentLayer(i);
    if (!self) return;
    // A worker may be putting a picture into this bitmap; no handler runs in here.
    const TQxPictureHold picture(*this);
    const int32_t w = l->DisplayWidth(), h = l->DisplayHeight();
    TPoint corners[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    const int32_t px = l->PosX, py = l->PosY;
    l->Bitmap->GetAlphaChannel();
    auto proc = TQuillotProc::CreateForBitmap(l->Bitmap);
    proc->SetBackground(Background());
    proc->Rotate(l->RotationAngle, LayerRotateAntialias ? 1 : 0, LayerRotateQuality, -1);
    QxRotatePoints(corners, 3, int32_t(Trunc(w * l->RotationCenterX)), int32_t(Trunc(h * l->RotationCenterY)),
                  l->RotationAngle);
    int32_t minX = corners[0].X, minY = corners[0].Y;
    for (const TPoint& p : corners) {
      minX = std::min(minX, p.X);
      minY = std::min(minY, p.Y);
    }
    l->PosX = px + minX;
    l->PosY = py + minY;
    l->Width = l->Height = 0;
    l->SetRotationAngle(0);
    TRect r;
    QxOpaqueBounds(l->Bitmap, r);
    proc->CropToRect(r);
    l->PosX += r.Left;
    l->PosY += r.Top;
  }
  SetCurrentLayer(before);
  UpdateView();
}
