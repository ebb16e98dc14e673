// The I/O component's PSD members reach the view's layers through these hooks: the component sits below
// the view and knows its layers only as a list.
#include "imaging/view/psd_layers_io.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "imaging/foundation/bitmap.h"
#include "imaging/io/quillot_io.h"
#include "imaging/view/layer.h"
#include "imaging/view/view.h"
#include "platform/base/threads.h"
#include "platform/ui/forms.h"

namespace {

std::unique_ptr<TQxLayersAside> SetViewLayersAside(TQxView* View, uint64_t Stamp) {
  if (auto* v = dynamic_cast<TQuillotView*>(View)) return v->SetLayersAsideForLoad(Stamp);
  return nullptr;
}

// A single layer's alpha, placed where the layer lies on the picture and cut to the picture's size. Only the
// part over the picture is copied: the position is the file's word, and may lie far outside.
void TakeSingleLayerAlpha(TQxLayer* Layer, TQxBitmap* Bitmap) {
  if (!Layer->Bitmap || !Layer->Bitmap->HasAlphaChannel() || Bitmap->IsEmpty()) return;
  TQxBitmap* from = Layer->Bitmap->GetAlphaChannel();
  if (Layer->PosX == 0 && Layer->PosY == 0 && from->Width() == Bitmap->Width() && from->Height() == Bitmap->Height()) {
    Bitmap->GetAlphaChannel()->AssignFrom(from);
    return;
  }
  TQxBitmap* to = Bitmap->GetAlphaChannel();
  to->Fill(0);
  from->CopyRectTo(to, 0, 0, Layer->PosX, Layer->PosY, from->Width(), from->Height());
  to->UpdateOpaqueFlag();
}

// The layer of the view with this id, or nullptr: a callback may have removed the layer added for a record,
// and another may have been made where it was.
TQxLayer* Find(const std::vector<TQxLayer*>& Layers, const std::optional<TQxLayerId>& Id) {
  if (!Id) return nullptr;
  for (TQxLayer* l : Layers)
    if (l->LayerId == *Id) return l;
  return nullptr;
}

// Whether a layer added for a record still holds only the blank it was made with (of no size in an empty view).
bool StillBlank(TQxBitmap* B, TColor Background) {
  if (!B) return false;
  if (B->IsEmpty()) return !B->HasAlphaChannel();
  if (B->HasAlphaChannel()) return false;
  TQxBitmap row(B->Width(), 1, B->PixelFormat());
  row.Fill(Background);
  const size_t bytes = (size_t(B->Width()) * size_t(B->BitCount()) + 7) / 8;
  const auto* want = static_cast<const uint8_t*>(row.Scanline(0));
  for (int32_t y = 0; y < B->Height(); ++y)
    if (!std::equal(want, want + bytes, static_cast<const uint8_t*>(B->Scanline(y)))) return false;
  return true;
}

// The records into layers of the view: the layers are added first, all at once (the view's bitmap-change
// callbacks run after, and may add, remove or load into layers, or free the view; what they add lands above
// the file's, never between a layer and its mask), then every picture goes into the layer added for it
// under one hold of the picture lock, which no worker's load gets past.
void PutPsdLayers(TQuillotView* View, TList& Records, const TQxPsdLayerTake& How) {
  const int32_t n = Records.Count();
  auto record = [&](int32_t i) { return static_cast<TQxLayer*>(Records[i]); };
  const TControlWatch view(View);
  const TColor blank = View->Background();
  // A first layer off the origin lies over a transparent base of the picture's size.
  const bool offOrigin = record(0)->PosX != 0 || record(0)->PosY != 0;
  std::vector<TQxLayerId> slots;
  if (How.Replace) slots.push_back(View->GetLayer(0)->LayerId);
  std::vector<TQxLayerId> added;
  // The layers made for the file and left blank would hide what the view shows instead: they go. Each
  // removal runs the callbacks, which may free the view; false then.
  auto removeAdded = [&] {
    for (auto id = added.rbegin(); id != added.rend(); ++id) {
      const std::vector<TQxLayer*> layers = View->LayerList();
      const auto at = std::find_if(layers.begin(), layers.end(), [&](TQxLayer* l) { return l->LayerId == *id; });
      if (at == layers.end() || !StillBlank((*at)->Bitmap, blank)) continue;
      View->RemoveLayer(int32_t(at - layers.begin()));
      if (!view) return false;
    }
    return true;
  };
  try {
    if (!View->AddLayersForLoad(n + (offOrigin ? 1 : 0) - int32_t(slots.size()), added)) return;
  } catch (...) {
    // A handler raised as they were added: the load goes no further.
    try {
      // The layer the load made current goes with the others; the current layer then falls to the first, as
      // the load left it, so the refusal gives the user back the layer they had, not the one it fell to.
      const TQxLayer* was = view ? View->CurrentLayer() : nullptr;
      const std::optional<TQxLayerId> wasId = was ? std::optional(was->LayerId) : std::nullopt;
      const bool ours = wasId && std::find(added.begin(), added.end(), *wasId) != added.end();
      if (view && removeAdded() && ours && How.Aside && View->CurrentLayerIndex() != 0 &&
          !Find(View->LayerList(), wasId))
        View->SetCurrentLayer(0);
    } catch (...) {
    }
    throw;
  }
  slots.insert(slots.end(), added.begin(), added.end());
  const std::optional<TQxLayerId> base = offOrigin ? std::optional(slots[0]) : std::nullopt;
  const size_t from = offOrigin ? 1 : 0;
  bool dropped = false;
  {
    const TQxPictureHold picture(*View);
    // A load asked later that showed its picture meanwhile (from a callback, or a worker) has the last word.
    dropped = View->ShownLoadStamp() > How.Stamp;
    if (!dropped) {
      // The view's own layers, noted as the load began, go: the first is blanked for the file's.
      if (How.Aside) How.Aside->Take();
      const std::vector<TQxLayer*> layers = View->LayerList();
      if (TQxLayer* b = Find(layers, base)) {
        b->ResetProperties();
        b->Locked = true;
        if (b->Bitmap->Allocate(How.Width, How.Height, TQxPixelFormat::qx24RGB)) b->Bitmap->GetAlphaChannel()->Fill(0);
      }
      for (int32_t i = 0; i < n; ++i)
        if (TQxLayer* l = Find(layers, slots[from + size_t(i)])) l->CopyPropertiesFrom(record(i));
      View->PictureLock().NoteChange();
      View->NoteLoadShown(How.Stamp);
      if (How.In) *How.In = true;
    }
  }
  if (dropped) {
    if (removeAdded()) View->UpdateView();
    return;
  }
  if (View->CurrentLayerIndex() != 0)
    View->SetCurrentLayer(0);
  else
    View->UpdateView();
}

void TakePsdLayers(TQxView* View, TList& Records, TQxBitmap* Bitmap, const TQxPsdLayerTake& How) {
  const int32_t n = Records.Count();
  auto record = [&](int32_t i) { return static_cast<TQxLayer*>(Records[i]); };
  // The records go however the view's callbacks end the hand-over.
  struct TFree {
    TList& Records;
    ~TFree() {
      for (int32_t i = 0; i < Records.Count(); ++i) delete static_cast<TQxLayer*>(Records[i]);
      Records.Clear();
    }
  } gone{Records};
  auto* view = dynamic_cast<TQuillotView*>(View);
  if (How.LoadLayers && view && n > 0)
    PutPsdLayers(view, Records, How);
  else if (n == 1 && !How.UseExifThumbnail && Bitmap)
    TakeSingleLayerAlpha(record(0), Bitmap);
}

// What a load into a bare bitmap needs, with no view in the process: a lone layer's transparency, and the
// records freed.
void TakePsdLayersWithoutView(TQxView*, TList& Records, TQxBitmap* Bitmap, const TQxPsdLayerTake& How) {
  TakePsdLayers(nullptr, Records, Bitmap, How);
}

bool PsdSaveLayers(TQxView* View, TQxBitmap& Merged, TList& Layers, bool Copies) {
  auto* view = dynamic_cast<TQuillotView*>(View);
  if (!view) return false;
  // One picture: the merged image and the layers beside it are read under one hold of the picture lock,
  // which no load gets past and during which no handler runs.
  const TQxPictureHold picture(*view);
  TQxBitmap* base = view->GetLayer(0)->Bitmap;
  if (!Merged.Allocate(base->Width(), base->Height(), TQxPixelFormat::qx24RGB)) return false;
  Merged.Fill(view->Background());
  view->DrawLayersTo(&Merged);
  Merged.SetLocation(TQxLocation::qxMemory);
  const TQxPixelFormat format = base->PixelFormat();
  if (Merged.PixelFormat() != format) Merged.SetPixelFormat(format);
  for (TQxLayer* l : view->LayerList()) {
    if (!Copies) {
      Layers.Add(l);
      continue;
    }
    auto* c = new TQxLayer(nullptr, nullptr, false);
    c->CopyPropertiesFrom(l);
    Layers.Add(c);
  }
  return true;
}

bool RunOnViewThread(TQxView* View, std::function<void()>& Work) {
  if (TThread::IsMainThread() || !Application || !View || !View->Parent()) return false;
  // The worker waits for it: its load ends only once the view holds what it read, so a caller who waits for
  // the workers finds it there, and nothing the caller does afterwards is overwritten by it.
  const std::function<void()> Run = std::move(Work);
  TThread::Synchronize(Run);
  return true;
}

}  // namespace

void QxInstallPsdLayerHooks() {
  TQxIOViewHooks& h = QxIOViewHooks();
  h.SetLayersAside = SetViewLayersAside;
  h.TakePsdLayers = TakePsdLayers;
  h.PsdSaveLayers = PsdSaveLayers;
  h.RunOnViewThread = RunOnViewThread;
}

void QxInstallPsdLoneLayerHook() {
  // A view's own hooks, once made, stay: they do this and more.
  TQxIOViewHooks& h = QxIOViewHooks();
  if (!h.TakePsdLayers) h.TakePsdLayers = TakePsdLayersWithoutView;
}
