// TQuillotView: construction, owned components, coordinate maps, UpdateView, locks, bitmap binding.
#include "imaging/view/view.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <iterator>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/mask.h"
#include "imaging/foundation/services.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/quillot_io.h"
#include "imaging/processing/proc.h"
#include "imaging/processing/transitions.h"
#include "imaging/view/layer.h"
#include "imaging/view/psd_layers_io.h"
#include "imaging/view/view_internal.h"
#include "platform/base/numeric.h"
#include "platform/base/streams.h"
#include "platform/base/threads.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/picture.h"
#include "platform/ui/forms.h"

// ---- view unit ----

namespace {

bool HookIsView(TQxView* V) { return dynamic_cast<TQuillotView*>(V) != nullptr; }
void HookIncUpdateLock(TQxView* V) {
  if (auto* q = dynamic_cast<TQuillotView*>(V)) q->IncUpdateLock();
}
void HookDecUpdateLock(TQxView* V) {
  if (auto* q = dynamic_cast<TQuillotView*>(V)) q->DecUpdateLock();
}
void HookUpdateView(TQxView* V) {
  if (auto* q = dynamic_cast<TQuillotView*>(V)) q->UpdateView();
}
bool HookHasParent(TQxView* V) {
  auto* q = dynamic_cast<TQuillotView*>(V);
  return q && q->HasParentWindow();
}
bool HookHearsImageChange(TQxView* V) {
  auto* q = dynamic_cast<TQuillotView*>(V);
  return q && q->OnImageChange;
}
void HookPost(TQxView* V, uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
  QxPostToView(V, Msg, WParam, LParam);
}
TColor HookBackground(TQxView* V) { return V ? V->Background() : clBtnFace; }
bool HookSettleLoads(TQxView* V) {
  auto* q = dynamic_cast<TQuillotView*>(V);
  return !q || q->SettleChainLoads();
}

void InstallHooks() {
  TQxIOViewHooks& h = QxIOViewHooks();
  h.IsQuillotView = HookIsView;
  h.IncUpdateLock = HookIncUpdateLock;
  h.DecUpdateLock = HookDecUpdateLock;
  h.UpdateView = HookUpdateView;
  h.HasParent = HookHasParent;
  h.HearsImageChange = HookHearsImageChange;
  h.PostToView = HookPost;
  h.GetBackground = HookBackground;
  h.SettleLoads = HookSettleLoads;
  QxInstallPsdLayerHooks();
}

// A layers file the component failed to load: it says why and ends its work.
int32_t FailLayersLoad(TQuillotIO& IO, const std::string& Why) {
  IO.Aborting = true;
  IO.Params->ReadError = Why.empty() ? "The layers file is damaged or cut short" : Why;
  IO.DoFinishWork();
  return 0;
}

// A checked layers file into the component's view, on the view's thread. Stamp orders it among the loads
// shown in the view.
int32_t ReadLayersIntoView(TQuillotIO& IO, TQuillotView& V, TStream& Stream, uint64_t Stamp) {
  // A load asked after this one that showed first has the last word: the view stays as it is.
  if (V.ShownLoadStamp() > Stamp) {
    IO.DoFinishWork();
    return 1;
  }
  // Loads asked before this one, through any component, are turned away from here on, as a picture handed
  // over later would cover the file's layers.
  V.NoteLoadShown(Stamp);
  // A callback run as the layers go in may free the view, and with it its own component, maybe this one.
  const TControlWatch view(&V);
  const std::weak_ptr<bool> io = IO.AliveToken();
  auto freed = [&] {
    const std::shared_ptr<bool> p = io.lock();
    if (p && *p) FailLayersLoad(IO, "The view was freed while the layers file went into it");
    return 0;
  };
  try {
    // The file was checked against this component's limit; the view's own component may be another.
    TQxLayersBudget budget(&V, IO.Params->MaxPixels);
    const TQxCallersLoad callers(&V);
    // The reason comes back to this load alone: the view's own component may be busy with a load of its own.
    std::string why;
    // The callbacks hear of the change once this load told its size: a load one asks then goes in after it.
    TQxQuietChanges quiet(&V);
    const bool read = V.ReadLayersFromStream(&Stream, &why);
    // The size of what went in is this load's to tell.
    TQxBitmap* base = read && V.LayerCount() > 0 ? V.GetLayer(0)->Bitmap : nullptr;
    if (base) {
      const TQxPictureHold picture(V);
      IO.Params->Width = IO.Params->OriginalWidth = base->Width();
      IO.Params->Height = IO.Params->OriginalHeight = base->Height();
    }
    if (!quiet.Tell()) return freed();
    if (!read) return FailLayersLoad(IO, why);
  } catch (...) {
    if (!view) return freed();
    // The file was read whole once: what can still raise here (memory) is reported as a failed load.
    return FailLayersLoad(IO, "");
  }
  // The load ends with its event, as a refused or turned-away one does: a caller waiting for it hears of it.
  const std::shared_ptr<bool> p = io.lock();
  if (!p || !*p) return 1;
  IO.Aborting = false;  // what an earlier load of the component left there is not this one's
  IO.DoFinishWork();
  return 1;
}

// The I/O component loads a layers file into its view, or flattens it into its own bitmap when no view
// is attached. A file cut short or refused fails before anything is touched: the view's layers would go
// first and be lost.
int32_t LoadLayersThroughIO(TQuillotIO& IO, TStream& Stream) {
  std::string why;
  if (!QxLayersStreamIsWhole(&Stream, IO.Params->MaxPixels, &why)) return FailLayersLoad(IO, why);
  if (auto* v = dynamic_cast<TQuillotView*>(IO.AttachedQuillot())) {
    // A load on a worker is stamped when it was handed over; one on the calling thread now.
    const uint64_t stamp = IO.CurrentLoadStamp();
    if (TThread::IsMainThread()) return ReadLayersIntoView(IO, *v, Stream, stamp);
    // The layers go into the view on its own thread, where it paints them and its callbacks run, from bytes
    // of this load's own (the caller's stream may be gone by then), once the worker has left.
    auto bytes = std::make_shared<TMemoryStream>();
    const int64_t left = Stream.Size() - Stream.Position();
    if (left > 0) bytes->CopyFrom(&Stream, left);
    bytes->SetPosition(0);
    const std::weak_ptr<bool> viewAlive = v->AliveToken(), ioAlive = IO.AliveToken();
    TQuillotIO* io = &IO;
    const uint64_t attached = IO.AttachSerial();
    auto work = [io, v, bytes, viewAlive, ioAlive, stamp, attached] {
      auto alive = [](const std::weak_ptr<bool>& W) {
        const std::shared_ptr<bool> p = W.lock();
        return p && *p;
      };
      if (!alive(ioAlive)) return;
      if (io->ViewWentAway(attached)) {
        // The view's going stopped this load: the view, being freed, hears nothing of it.
        io->Aborting = true;
        io->Params->ReadError = "The view was gone or detached before the file could go into it";
        return;
      }
      if (!alive(viewAlive) || io->AttachSerial() != attached || io->AttachedQuillot() != v) {
        FailLayersLoad(*io, "The view was gone or detached before the file could go into it");
        return;
      }
      ReadLayersIntoView(*io, *v, *bytes, stamp);
    };
    // With or without a window: the view's thread reads the layers meanwhile.
    if (IO.HandOverAfterWorker(v, work)) return 1;
    return ReadLayersIntoView(IO, *v, *bytes, stamp);
  }
  TQuillotView tmp(nullptr);
  tmp.GetIO()->Params->MaxPixels = IO.Params->MaxPixels;
  try {
    if (!tmp.LoadLayersFromStream(&Stream) || !IO.WorkBitmap()) return FailLayersLoad(IO, "");
  } catch (...) {
    return FailLayersLoad(IO, "");
  }
  // The picture the layers cover at their places may pass the limit that their own pixels kept to.
  try {
    tmp.MergeAllLayers();
  } catch (const std::exception& e) {
    return FailLayersLoad(IO, e.what());
  }
  IO.WorkBitmap()->AssignFrom(tmp.GetLayer(0)->Bitmap);
  IO.DoFinishWork();
  return 1;
}

struct UnitRegistration {
  UnitRegistration() {
    QxRegisterStartStep(TQxStartStep::qxsView, QxViewInit, QxViewFinal);
    InstallHooks();
    QxCodecServices.QxIsLayersStream = &QxIsLayersStream;
    QxIOFormatHandler(qxffLayers).LoadStream = &LoadLayersThroughIO;
  }
};

}  // namespace

void QxPostToView(TQxView* V, uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
  if (!V) return;
  // The view's window may be made, destroyed or made again before the message is handled, and a message
  // posted to a window made again is lost: the message goes to the view itself, in its turn among posted
  // messages, unless the view is freed by then.
  if (auto* q = dynamic_cast<TQuillotView*>(V); q && Application) {
    Application->Post([V, alive = q->AliveToken(), Msg, WParam, LParam] {
      if (!alive.expired()) V->Perform(Msg, WParam, LParam);
    });
    return;
  }
  // The window is made on the GUI thread; a message posted before it exists would be lost.
  if (TThread::IsMainThread()) {
    if (!V->HandleAllocated() && V->Parent()) V->HandleNeeded();
    if (V->HandleAllocated()) PostMessage(V->Handle(), Msg, WParam, LParam);
    return;
  }
  // The GUI thread may be making or destroying the window meanwhile: its handle is read once.
  if (const HWND wnd = V->AllocatedHandle()) {
    PostMessage(wnd, Msg, WParam, LParam);
    return;
  }
  if (Application)
    Application->Queue([V, Msg, WParam, LParam] {
      if (!V->HandleAllocated() && V->Parent()) V->HandleNeeded();
      if (V->HandleAllocated()) PostMessage(V->Handle(), Msg, WParam, LParam);
    });
}

TQxViewUnitValues& QxViewValues() {
  static TQxViewUnitValues v;
  return v;
}

void QxViewInit() {
  TQxViewUnitValues& v = QxViewValues();
  v.ScreenBitsPerPixel = Screen ? Screen->BitsPerPixel() : 32;
  v.RemoteSession = false;
  v.ScreenDpiX = v.ScreenDpiY = Screen ? Screen->PixelsPerInch() : 96;
  QxDefaultDpiX = 300;
  QxDefaultDpiY = 300;
  v.HasMMX = true;
  v.CxEdge = GetSystemMetrics(SM_CXEDGE);
  v.CyEdge = GetSystemMetrics(SM_CYEDGE);
  v.CxBorder = GetSystemMetrics(SM_CXBORDER);
  v.CyBorder = GetSystemMetrics(SM_CYBORDER);
  v.CyHScroll = GetSystemMetrics(SM_CYHSCROLL);
  v.CxVScroll = GetSystemMetrics(SM_CXVSCROLL);
  v.GridMinZoom = 400;
  v.Initialized = true;
  InstallHooks();
}

void QxViewFinal() { QxViewValues().Initialized = false; }

void QxViewEnsureUnit() {
  static UnitRegistration reg;
  if (!QxViewValues().Initialized) QxViewInit();
}

// ---- construction ----

namespace {

// The views alive: a view given another's bitmap to show, without a link, is found by it, and the loads
// writing that bitmap take its picture lock too. Read and changed on the GUI thread, where views live; a view
// freed elsewhere (by a static destructor at exit) leaves it there.
struct TLiveView {
  TQuillotView* View;
};
// Guards the list of views and the holders of each bitmap below. Only the views' own threads take it, each for
// a short span in which it waits for nothing: no picture lock is taken or waited for under it, and no worker
// takes it, so it never stands in a cycle with the picture locks.
std::mutex& LiveViewsLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
// Never freed: a view freed by a static destructor at exit still leaves it.
std::vector<TLiveView>& LiveViews() {
  static auto* views = new std::vector<TLiveView>;
  return *views;
}
// The live views holding each bitmap in a layer or as their current one, as each told at its last refresh
// (TQuillotView::FHeldCount), in the order they came. Never freed, as the list above.
std::unordered_map<const TQxBitmap*, std::vector<TQuillotView*>>& BitmapHolders() {
  static auto* holders = new std::unordered_map<const TQxBitmap*, std::vector<TQuillotView*>>;
  return *holders;
}

bool IsLiveView(const TQuillotView* View) {
  const auto& views = LiveViews();
  return std::any_of(views.begin(), views.end(), [View](const TLiveView& V) { return V.View == View; });
}

}  // namespace

TQuillotView::TQuillotView(TComponent* AOwner) : TQxView(AOwner) {
  QxViewEnsureUnit();
  FUpdateLock = 1;
  // Legacy mode: the pixels of the main bitmap live in a platform bitmap the view exposes.
  auto tb = std::make_unique<TBitmap>();
  tb->SetPixelFormat(TPixelFormat::pf24bit);
  auto main = std::make_unique<TQxBitmap>();
  main->AttachTBitmap(tb.get(), true);
  FLegacyTBitmap = tb.get();
  FCurrentBitmap = main.get();
  FImageWidth = FCurrentBitmap->Width();
  FImageHeight = FCurrentBitmap->Height();

  auto* layer0 = new TQxLayer(this, main.release(), true);
  layer0->OwnedTBitmap = tb.release();
  layer0->ShowBox = false;
  layer0->Locked = true;
  FLayers.push_back(layer0);
  FCurrentLayerIndex = 0;

  SetBounds(Left(), Top(), 105, 105);
  SetDpi(QxDefaultDpiX, QxDefaultDpiY);

  if (!ComponentState().Contains(csDesigning)) {
    FBackBufferTBitmap = std::make_unique<TBitmap>(10, 10, TPixelFormat::pf24bit);
    FBackBuffer = std::make_unique<TQxBitmap>();
    FBackBuffer->AttachTBitmap(FBackBufferTBitmap.get(), true);
  }
  LoadViewCursors();
  TControl::SetCursor(FViewCursor);

  FVertScrollParams = std::make_unique<TQxScrollBarParams>();
  FHorzScrollParams = std::make_unique<TQxScrollBarParams>();
  FWheelParams = std::make_unique<TQxMouseWheelParams>();
  FSelectionMask = std::make_unique<TQxMask>();
  FSelectionMask->Allocate(std::max(FImageWidth, 0), std::max(FImageHeight, 0), 1);
  FWallPaper = std::make_unique<TPicture>();

  FHasOwner = AOwner != nullptr;
  FSelOutline = CreateOutlineRecord(clBlack, clWhite, true, true);
  SmoothDivisor = 8;
  DecUpdateLockAndUpdate();
  // Last: a view whose construction failed is never found. It holds its own bitmap from the start, so a view
  // given that bitmap later finds it among the holders.
  const std::lock_guard<std::mutex> l(LiveViewsLock());
  LiveViews().push_back({this});
  std::vector<const TQxBitmap*> came, gone;
  TakeHoldings(false, came, gone);
  for (const TQxBitmap* b : came) BitmapHolders()[b].push_back(this);
}

bool TQuillotView::HoldingsMoved() const {
  if (FHeldSlots.size() != FLayers.size() + 1 || FHeldSlots[0] != FCurrentBitmap) return true;
  for (size_t i = 0; i < FLayers.size(); ++i)
    if (FHeldSlots[i + 1] != FLayers[i]->Bitmap) return true;
  return false;
}

void TQuillotView::TakeHoldings(bool Leaving, std::vector<const TQxBitmap*>& Came,
                                std::vector<const TQxBitmap*>& Gone) {
  const size_t now = Leaving ? 0 : FLayers.size() + 1, was = FHeldSlots.size();
  // The net change of each bitmap's count: a layer moved to another index leaves its bitmap held.
  std::map<const TQxBitmap*, int32_t> delta;
  FHeldSlots.resize(std::max(now, was), nullptr);
  for (size_t i = 0; i < FHeldSlots.size(); ++i) {
    const TQxBitmap* b = i >= now ? nullptr : i == 0 ? FCurrentBitmap : FLayers[i - 1]->Bitmap;
    if (FHeldSlots[i] == b) continue;
    if (FHeldSlots[i]) --delta[FHeldSlots[i]];
    if (b) ++delta[b];
    FHeldSlots[i] = b;
  }
  FHeldSlots.resize(now);
  for (const auto& [b, d] : delta) {
    if (d == 0) continue;
    const auto it = FHeldCount.find(b);
    const int32_t before = it == FHeldCount.end() ? 0 : it->second, after = before + d;
    if (after <= 0) {
      if (it != FHeldCount.end()) FHeldCount.erase(it);
      if (before > 0) Gone.push_back(b);
    } else if (it == FHeldCount.end()) {
      FHeldCount.emplace(b, after);
      Came.push_back(b);
    } else {
      it->second = after;
    }
  }
}

void TQuillotView::RefreshChainLocks(bool Leaving) {
  // The lists are read by workers under each view's own lock; only the GUI thread changes who shows what. A view
  // leaving on another thread still takes itself out of the holders, which nothing may read once it is gone.
  const bool listsFollow = TThread::IsMainThread();
  if (!listsFollow && !Leaving) return;
  // The views of a chain of linked views, from its head; none for a view with no links.
  const auto chainOf = [](TQuillotView* V) {
    std::vector<TQuillotView*> chain;
    if (!V->FLinkSource && !V->FLinkedView) return chain;
    for (TQuillotView* s = V->FLinkSource; s; s = s->FLinkSource) chain.push_back(s);
    std::reverse(chain.begin(), chain.end());
    for (TQuillotView* r = V; r; r = r->FLinkedView) chain.push_back(r);
    return chain;
  };
  std::vector<std::pair<TQuillotView*, TChainLocks>> lists;
  {
    const std::lock_guard<std::mutex> l(LiveViewsLock());
    auto& holders = BitmapHolders();
    // The views whose links or layers may have changed: this one's chain, and the chains each of them was in at
    // its last refresh (a view just unlinked is in no chain of this view's any more).
    std::vector<TQuillotView*> touched;
    std::unordered_set<TQuillotView*> known;
    const auto touch = [&](TQuillotView* V) {
      if (V && (V != this || !Leaving) && known.insert(V).second && IsLiveView(V)) touched.push_back(V);
    };
    if (Leaving) {
      auto& views = LiveViews();
      views.erase(std::remove_if(views.begin(), views.end(), [this](const TLiveView& V) { return V.View == this; }),
                  views.end());
      known.insert(this);
      // Off the GUI thread the other views' links and layers may be changing under it: this one only leaves
      // the holders; the others' lists follow at their next refresh there.
      if (listsFollow)
        for (TQuillotView* w : FChainSeen) touch(w);
    } else {
      touch(this);
    }
    for (size_t i = 0; i < touched.size(); ++i) {
      for (TQuillotView* w : chainOf(touched[i])) touch(w);
      for (TQuillotView* w : touched[i]->FChainSeen) touch(w);
    }
    // Their holdings as they are now; the bitmaps whose holders changed.
    std::unordered_set<const TQxBitmap*> moved;
    const auto follow = [&](TQuillotView* V, bool Gone) {
      std::vector<const TQxBitmap*> gone, came;
      V->TakeHoldings(Gone, came, gone);
      for (const TQxBitmap* b : gone) {
        moved.insert(b);
        const auto it = holders.find(b);
        if (it == holders.end()) continue;
        it->second.erase(std::remove(it->second.begin(), it->second.end(), V), it->second.end());
        if (it->second.empty()) holders.erase(it);
      }
      for (const TQxBitmap* b : came) {
        moved.insert(b);
        holders[b].push_back(V);
      }
    };
    if (Leaving) {
      follow(this, true);
      FChainSeen.clear();
    }
    for (TQuillotView* v : touched) follow(v, false);
    if (!listsFollow) return;
    // The views whose lists follow: those, and every view whose current bitmap is one whose holders changed.
    std::vector<TQuillotView*> affected = touched;
    for (const TQxBitmap* b : moved)
      if (const auto it = holders.find(b); it != holders.end())
        for (TQuillotView* w : it->second)
          if (w->FCurrentBitmap == b && known.insert(w).second) affected.push_back(w);
    // A view with no links shares one list with every other holder of its current bitmap: the locks of them all.
    std::unordered_map<const TQxBitmap*, TChainLocks> shared;
    const auto holdersOf = [&](TQuillotView* V) -> const std::vector<TQuillotView*>* {
      const auto it = V->FCurrentBitmap ? holders.find(V->FCurrentBitmap) : holders.end();
      if (it == holders.end() || (it->second.size() == 1 && it->second[0] == V)) return nullptr;
      return &it->second;
    };
    // Lists compared once for each pair of lists, not once for each view sharing them.
    std::map<std::pair<const TLockList*, const TLockList*>, bool> same;
    for (TQuillotView* v : affected) {
      std::vector<TQuillotView*> chain = chainOf(v);
      const std::vector<TQuillotView*>* others = holdersOf(v);
      TChainLocks list;
      if (chain.empty()) {
        if (others) {
          TChainLocks& s = shared[v->FCurrentBitmap];
          if (!s) {
            auto locks = std::make_shared<TLockList>();
            locks->reserve(others->size() + 1);
            // Holders are listed once each; the view itself holds its current bitmap, so it is among them.
            locks->push_back(v->PictureLockShared());
            for (TQuillotView* w : *others)
              if (w != v) locks->push_back(w->PictureLockShared());
            s = std::move(locks);
          }
          list = s;
        }
      } else {
        // A chain of linked views: those whose bitmap this view shows, from the chain's head, this view, and those
        // showing its bitmap, directly or through others; then any other view holding its current bitmap in a
        // layer, which reads or re-lays it under its own lock (its paint, its layer sync, its zoom).
        auto locks = std::make_shared<TLockList>();
        std::unordered_set<const TQxPictureMutex*> in;
        const auto add = [&](const TQxView* W) {
          std::shared_ptr<TQxPictureMutex> lock = W->PictureLockShared();
          if (in.insert(lock.get()).second) locks->push_back(std::move(lock));
        };
        for (TQuillotView* w : chain) add(w);
        if (others) {
          add(v);
          for (TQuillotView* w : *others) add(w);
        }
        list = std::move(locks);
      }
      v->FChainSeen = std::move(chain);
      const TChainLocks& old = v->ChainLocks();
      const TLockList* a = list && !list->empty() ? list.get() : nullptr;
      const TLockList* b = old && !old->empty() ? old.get() : nullptr;
      if (a == b) continue;
      if (a && b) {
        const auto key = std::make_pair(a, b);
        auto it = same.find(key);
        if (it == same.end()) it = same.emplace(key, *a == *b).first;
        if (it->second) continue;
      }
      lists.emplace_back(v, std::move(list));
    }
  }
  // Outside the registry's lock: setting a list waits for a worker holding that view's lock with the old set.
  for (auto& [v, list] : lists) {
    const TQxPictureHold picture(*v);
    v->SetChainLocks(std::move(list));
  }
}

void TQuillotView::RefreshChainLocksIfHoldingChanged() {
  if (TThread::IsMainThread() && HoldingsMoved()) RefreshChainLocks();
}

TQuillotView::~TQuillotView() {
  // From here until the view is gone, loads into it or into the views showing its bitmap are refused: a
  // finish handler run while the loads under way stop may ask for one.
  HoldLoadsStopped(true);
  // Components loading into the view (its own or another's) end their work before anything goes.
  NotifyDestroying();
  FAlive.reset();
  QxDrawDibClose(FDrawDib);
  StopSmoothScroll();
  SyncLayers();
  FTransition.reset();
  // Loads through the linked views' components into this view's bitmap stop with it, as those attached here
  // do: none of them goes in.
  StopLinkedLoads();
  if (FLinkedView) SetLinkedView(nullptr, 0);
  // Freed on another thread meanwhile, it is not freed again here.
  if (OwnIO()) delete FIO;
  FIO = nullptr;
  delete FProc;
  FProc = nullptr;
  delete FOutlineTimer;
  FOutlineTimer = nullptr;
  FBackBuffer.reset();
  FBackBufferTBitmap.reset();
  FVertScrollParams.reset();
  FHorzScrollParams.reset();
  FWheelParams.reset();
  FSelectionMask.reset();
  // Found until now: the loads into the bitmaps its layers show (another view's among them) wait for its
  // layer sync above. From here nothing of it reads them.
  RefreshChainLocks(true);
  for (auto it = FLayers.rbegin(); it != FLayers.rend(); ++it) delete *it;
  FLayers.clear();
  FCurrentBitmap = nullptr;
  FLegacyTBitmap = nullptr;
  FWallPaper.reset();
  FLinkBuffer.reset();
  FLinkBufferTBitmap.reset();
}

bool TQuillotView::LoadsStopped() const {
  if (TQxView::LoadsStopped()) return true;
  // Showing the bitmap of a view that goes (directly or through others); one given back a bitmap of its own
  // loads again.
  return FLinkedBitmap && FLinkSource && FLinkSource->LoadsStopped();
}

TQuillot::TQuillot(TComponent* AOwner) : TQuillotView(AOwner) {
  GetIO();
  GetProc();
}

// ---- owned components ----

TQuillotIO* TQuillotView::OwnIO() const {
  // The token first: while it lives the address is the component's own, never a later one's.
  return FIO && !FIOAlive.expired() && Owns(FIO) ? FIO : nullptr;
}

bool TQuillotView::WithOwnIO(const std::function<void(TQuillotIO&)>& Fn) const {
  TQuillotIO* io = nullptr;
  TQuillotIO::TGuiHold hold;
  if (!TThread::IsMainThread()) {
    // On a worker (the component's own, loading into the view) it is not freed elsewhere meanwhile.
    io = OwnIO();
  } else if (FIO && !FIOAlive.expired()) {
    // Taken while the view's list still has it, so a free begun elsewhere waits for the hold.
    WhileOwned(FIO, [&] {
      if (hold.Take(*FIO)) io = FIO;
    });
  }
  if (!io) return false;
  Fn(*io);
  return true;
}

TQuillotIO* TQuillotView::GetIO() {
  // One freed on another thread is replaced at once; the view hears of it later.
  if (!OwnIO()) {
    FIO = new TQuillotIO(this);
    FIOAlive = FIO->AliveToken();
    FIO->SetAttachedQuillot(this);
    FIO->OnProgress = FOnProgress;
    FIO->OnFinishWork = FOnFinishWork;
  }
  return FIO;
}

TQuillotProc* TQuillotView::GetProc() {
  if (!FProc) {
    FProc = new TQuillotProc(this);
    FProc->SetAttachedQuillot(this);
    FProc->OnProgress = FOnProgress;
    FProc->OnFinishWork = FOnFinishWork;
    FProc->OnSaveUndo = FOnSaveUndo;
  }
  return FProc;
}

void TQuillotView::SetOnProgress(const TQxProgressEvent& Value) {
  FOnProgress = Value;
  if (TQuillotIO* io = OwnIO()) io->OnProgress = Value;
  if (FProc) FProc->OnProgress = Value;
}

void TQuillotView::SetOnFinishWork(const TNotifyEvent& Value) {
  FOnFinishWork = Value;
  if (TQuillotIO* io = OwnIO()) io->OnFinishWork = Value;
  if (FProc) FProc->OnFinishWork = Value;
}

void TQuillotView::SetOnSaveUndo(const TQxSaveUndoEvent& Value) {
  FOnSaveUndo = Value;
  if (FProc) FProc->OnSaveUndo = Value;
}

void TQuillotView::Notification(TComponent* AComponent, TOperation Operation) {
  TQxView::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == FIO) FIO = nullptr;
  if (AComponent == FProc) FProc = nullptr;
  if (AComponent == FSmoothTimer) FSmoothTimer = nullptr;
  if (AComponent == FOutlineTimer) FOutlineTimer = nullptr;
  if (AComponent == FLinkedView) {
    {
      const TQxPictureHold picture(*this);
      FLinkedView = nullptr;
    }
    RefreshChainLocks();
  }
}

// ---- properties ----

void TQuillotView::SetZoomFilter(TResampleFilter Value) {
  FRequestedZoomFilter = Value;
  if (Value != FZoomFilter) {
    FZoomFilter = Value;
    UpdateView();
  }
}

void TQuillotView::SetScrollBars(TScrollStyle Value) {
  FScrollBars = Value;
  const bool vert = Value == TScrollStyle::ssVertical || Value == TScrollStyle::ssBoth;
  const bool horz = Value == TScrollStyle::ssHorizontal || Value == TScrollStyle::ssBoth;
  if (!vert) {
    QxShowScrollBar(this, SB_VERT, false, FFlatScrollBars);
    FVertBarShown = false;
  }
  if (!horz) {
    QxShowScrollBar(this, SB_HORZ, false, FFlatScrollBars);
    FHorzBarShown = false;
  }
  ChangeKind = 4;
  UpdateView();
}

void TQuillotView::SetCenter(bool Value) {
  if (Value == FCenter) return;
  FCenter = Value;
  ChangeKind = 1;
  UpdateView();
}

void TQuillotView::SetEnableAlphaChannel(bool Value) {
  FEnableAlphaChannel = Value;
  UpdateView();
}

void TQuillotView::SetFlatScrollBars(bool Value) {
  if (Value == FFlatScrollBars) return;
  FFlatScrollBars = Value;
  if (Value) {
    QxSetScrollRange(this, SB_HORZ, 0, 65535, false, true);
    QxSetScrollRange(this, SB_VERT, 0, 65535, false, true);
    QxShowScrollBar(this, SB_HORZ, false, true);
    QxShowScrollBar(this, SB_VERT, false, true);
  }
}

// ---- client size ----

bool TQuillotView::HasParentWindow() const {
  const TWinControl* p = Parent();
  if (!p) return false;
  return GetParentForm(this) != nullptr || p->HandleAllocated();
}

int32_t TQuillotView::ViewClientWidth() const {
  if (OffscreenMode) return Width();
  if (HasParentWindow()) return ClientWidth();
  return 50;
}

int32_t TQuillotView::ViewClientHeight() const {
  if (OffscreenMode) return Height();
  if (HasParentWindow()) return ClientHeight();
  return 50;
}

// ---- coordinates ----

int32_t TQuillotView::SnapZoomedX(int32_t V) const {
  V = std::max(V, 0);
  if (V < FZoomedWidth && !FColumnOfX.empty() && FScreenColumns > 0 && V < int32_t(FColumnOfX.size())) {
    int32_t c = FColumnOfX[size_t(V)];
    if (c >= 0 && c < int32_t(FXOfColumn.size())) return FXOfColumn[size_t(c)];
  }
  return V;
}

int32_t TQuillotView::SnapZoomedY(int32_t V) const {
  V = std::max(V, 0);
  if (V < FZoomedHeight && !FRowOfY.empty() && FScreenRows > 0 && V < int32_t(FRowOfY.size())) {
    int32_t r = FRowOfY[size_t(V)];
    if (r >= 0 && r < int32_t(FYOfRow.size())) return FYOfRow[size_t(r)];
  }
  return V;
}

namespace {
// A mapped coordinate of a point far off the picture, held to the 32-bit range instead of wrapping round.
int32_t Saturated(int64_t V) { return int32_t(std::clamp<int64_t>(V, INT32_MIN, INT32_MAX)); }
}  // namespace

int32_t TQuillotView::ScreenToBitmapX(int32_t X) const {
  const int64_t d = int64_t(X) - FImageLeft;
  if (d >= 0 && d < FScreenColumns && size_t(FColumnCursor + d) < FColumnOfX.size())
    return FColumnOfX[size_t(FColumnCursor + d)];
  return Saturated(Trunc(d * FInvScaleX + FSourceLeft));
}

int32_t TQuillotView::ScreenToBitmapY(int32_t Y) const {
  const int64_t d = int64_t(Y) - FImageTop;
  if (d >= 0 && d < FScreenRows && size_t(FRowCursor + d) < FRowOfY.size()) return FRowOfY[size_t(FRowCursor + d)];
  return Saturated(Trunc(d * FInvScaleY + FSourceTop));
}

int32_t TQuillotView::BitmapToScreenX(int32_t X) const {
  const int64_t d = int64_t(X) - FSourceLeft;
  if (d >= 0 && d < FMappedColumns && size_t(FXCursor + d) < FXOfColumn.size())
    return FXOfColumn[size_t(FXCursor + d)] + FImageLeft;
  return Saturated(Round((X + Round(-SnapZoomedX(FViewOriginX) * FInvScaleX)) * FScaleX + FImageLeft));
}

int32_t TQuillotView::BitmapToScreenY(int32_t Y) const {
  const int64_t d = int64_t(Y) - FSourceTop;
  if (d >= 0 && d < FMappedRows && size_t(FYCursor + d) < FYOfRow.size())
    return FYOfRow[size_t(FYCursor + d)] + FImageTop;
  return Saturated(Round((Y + Round(-SnapZoomedY(FViewOriginY) * FInvScaleY)) * FScaleY + FImageTop));
}

// ---- layout ----

void TQuillotView::RecomputeScales() {
  FScaleX = FZoomX / 100;
  FInvScaleX = 100 / FZoomX;
  FScaleY = FZoomY / 100;
  FInvScaleY = 100 / FZoomY;
}

void TQuillotView::LowerZoomForImage() {
  // A zoom set for a smaller picture may be too large for this one: it is lowered, announced like any
  // other zoom change.
  // A uniform zoom stays uniform, bounded by the longer side.
  const bool uniform = FZoomX == FZoomY;
  const double zx = BoundedZoom(FZoomX, uniform ? 0 : 2), zy = BoundedZoom(FZoomY, uniform ? 0 : 1);
  const bool lowerX = zx > 0 && zx != FZoomX, lowerY = zy > 0 && zy != FZoomY;
  if (!lowerX && !lowerY) return;
  TControlWatch self(this);
  DoViewChanging(2, lowerX ? zx : zy);
  if (!self) return;
  if (lowerX) FZoomX = zx;
  if (lowerY) FZoomY = zy;
  RecomputeScales();
  UpdateViewExtents();
  BuildZoomTables();
  DoViewChange(1);
}

void TQuillotView::ComputeImageOffset() {
  TControlWatch self(this);
  LowerZoomForImage();
  if (!self) return;
  FZoomedWidth = int32_t(Round(FImageWidth * FScaleX));
  FZoomedHeight = int32_t(Round(FImageHeight * FScaleY));
  // A thin picture fitted into a view (10 x 10000 at 4 %) would round a side to nothing and vanish.
  if (FImageWidth > 0) FZoomedWidth = std::max(FZoomedWidth, 1);
  if (FImageHeight > 0) FZoomedHeight = std::max(FZoomedHeight, 1);
  FImageLeft = FImageTop = 0;
  if (ComponentState().Contains(csDesigning)) {
    FVisibleWidth = std::min(FZoomedWidth, Width());
    FVisibleHeight = std::min(FZoomedHeight, Height());
    return;
  }
  const int32_t cw = ViewClientWidth(), ch = ViewClientHeight();
  FVisibleWidth = std::min(FZoomedWidth, cw);
  FVisibleHeight = std::min(FZoomedHeight, ch);
  if (FCenter) {
    if (FVisibleWidth < cw) FImageLeft = (cw - FVisibleWidth) / 2;
    if (FVisibleHeight < ch) FImageTop = (ch - FVisibleHeight) / 2;
  }
}

void TQuillotView::UpdateViewExtents() { ComputeVisibleRects(); }

void TQuillotView::ComputeVisibleRects() {
  FSourceLeft = FSourceTop = FSourceWidth = FSourceHeight = 0;
  if (FZoomedWidth != 0) {
    const double r = double(FImageWidth) / FZoomedWidth;
    FSourceLeft = int32_t(Round(SnapZoomedX(FViewOriginX) * r));
    FSourceWidth = int32_t(Round(FVisibleWidth * r));
    if (FSourceLeft + FSourceWidth > FImageWidth) --FSourceWidth;
  }
  if (FZoomedHeight != 0) {
    const double r = double(FImageHeight) / FZoomedHeight;
    FSourceTop = int32_t(Round(SnapZoomedY(FViewOriginY) * r));
    FSourceHeight = int32_t(Round(FVisibleHeight * r));
    if (FSourceTop + FSourceHeight > FImageHeight) --FSourceHeight;
  }
  if (FZoomX > 100) {
    FDestWidth = int32_t(Trunc(FSourceWidth * FScaleX));
    if (FDestWidth < FVisibleWidth && FSourceLeft + FSourceWidth + 1 <= FImageWidth) {
      ++FSourceWidth;
      FDestWidth = int32_t(Trunc(FSourceWidth * FScaleX));
    }
  } else {
    FDestWidth = FVisibleWidth;
  }
  if (FZoomY > 100) {
    FDestHeight = int32_t(Trunc(FSourceHeight * FScaleY));
    if (FDestHeight < FVisibleHeight && FSourceTop + FSourceHeight + 1 <= FImageHeight) {
      ++FSourceHeight;
      FDestHeight = int32_t(Trunc(FSourceHeight * FScaleY));
    }
  } else {
    FDestHeight = FVisibleHeight;
  }
}

namespace {

// Fills one axis's pair of tables; entries hit several times keep the smallest value.
void BuildAxis(double Zoom, double Scale, double InvScale, int32_t Zoomed, int32_t Dest, int32_t Image,
               std::vector<int32_t>& OfZoomed, std::vector<int32_t>& OfBitmap) {
  const int64_t n = int64_t(Zoomed) + Dest;
  const int64_t k = Trunc((n + 1) * InvScale);
  OfZoomed.assign(size_t(std::max<int64_t>(n + 2, 0)), 0);
  OfBitmap.assign(size_t(std::max<int64_t>(k + 2, 0)), 0);
  const int32_t last = std::max(Image - 1, 0);
  if (Zoom > 100) {
    for (int64_t z = n; z >= 0; --z) {
      int64_t c = Trunc(z * InvScale);
      if (c >= 0 && size_t(c) < OfBitmap.size()) OfBitmap[size_t(c)] = int32_t(z);
      OfZoomed[size_t(z)] = int32_t(std::min<int64_t>(c, last));
    }
  } else {
    for (int64_t c = k; c >= 0; --c) {
      int64_t z = Trunc(c * Scale);
      OfBitmap[size_t(c)] = int32_t(z);
      if (z >= 0 && size_t(z) < OfZoomed.size()) OfZoomed[size_t(z)] = int32_t(std::min<int64_t>(c, last));
    }
  }
}

}  // namespace

void TQuillotView::BuildZoomTables() {
  const std::lock_guard<TQxPictureMutex> picture(PictureLock());
  if (FZoomX != FCacheZoomX || FZoomY != FCacheZoomY || FDestWidth != FCacheDestWidth ||
      FDestHeight != FCacheDestHeight || FImageWidth != FCacheImageWidth || FImageHeight != FCacheImageHeight) {
    FColumnOfX.clear();
    FRowOfY.clear();
    FXOfColumn.clear();
    FYOfRow.clear();
    FColumnCursor = FRowCursor = FXCursor = FYCursor = 0;
    FScreenColumns = FScreenRows = FMappedColumns = FMappedRows = 0;
    if (FDestWidth == 0 || FDestHeight == 0 || !FCurrentBitmap || FCurrentBitmap->Width() == 0 ||
        FCurrentBitmap->Height() == 0)
      return;
    BuildAxis(FZoomX, FScaleX, FInvScaleX, FZoomedWidth, FDestWidth, FImageWidth, FColumnOfX, FXOfColumn);
    BuildAxis(FZoomY, FScaleY, FInvScaleY, FZoomedHeight, FDestHeight, FImageHeight, FRowOfY, FYOfRow);
    FCacheZoomX = FZoomX;
    FCacheZoomY = FZoomY;
    FCacheDestWidth = FDestWidth;
    FCacheDestHeight = FDestHeight;
    FCacheImageWidth = FImageWidth;
    FCacheImageHeight = FImageHeight;
  }
  FScreenColumns = FDestWidth;
  FScreenRows = FDestHeight;
  FMappedColumns = int32_t(Trunc(FDestWidth * FInvScaleX));
  FMappedRows = int32_t(Trunc(FDestHeight * FInvScaleY));
  if (FScreenColumns > 0 && !FColumnOfX.empty()) {
    const int32_t a = std::min(SnapZoomedX(FViewOriginX), int32_t(FColumnOfX.size()) - 1);
    const int32_t b = std::min(SnapZoomedY(FViewOriginY), int32_t(FRowOfY.size()) - 1);
    FColumnCursor = a;
    FRowCursor = b;
    FXCursor = std::min(std::max(0, FColumnOfX[size_t(a)] - FSourceLeft), int32_t(FXOfColumn.size()) - 1);
    FYCursor = std::min(std::max(0, FRowOfY[size_t(b)] - FSourceTop), int32_t(FYOfRow.size()) - 1);
  }
}

// ---- update ----

void TQuillotView::FreeMaskCaches() {
  if (FNotedLayer < 0) {
    for (TQxLayer* l : FLayers) l->FreeMaskCache();
  } else if (FNotedLayer < LayerCount()) {
    FLayers[size_t(FNotedLayer)]->FreeMaskCache();
  }
  FNotedLayer = -1;
}

void TQuillotView::UpdateView() {
  const TComponentState state = ComponentState();
  if (FUpdateLock > 0 || state.Contains(csDesigning) || !(state - TComponentState(TComponentStateItem::csFreeNotification)).Empty()) {
    ChangeKind = 0;
    return;
  }
  // The view-change handlers may free the view: then nothing more is read or written.
  struct Finally {
    explicit Finally(TQuillotView* V) : self(V), v(V) {}
    ~Finally() {
      if (!self) return;
      v->ChangeKind = 0;
      v->FInUpdate = false;
    }
    TControlWatch self;
    TQuillotView* v;
  } finally(this);
  FInUpdate = true;
  // Only an update of any kind may have changed the layers' pixels. Centring, zoom, selection and layout
  // (scroll bars, background, size) leave them as they are; what they change is part of the caches' keys.
  if (ChangeKind == 0) ++FContentGeneration;
  FreeMaskCaches();
  SyncLayers();
  AutoZoom();
  if (!finally.self) return;
  LowerZoomForImage();
  if (!finally.self) return;

  std::unique_lock<TQxPictureMutex> picture(PictureLock());
  if (FCurrentBitmap && (FCurrentBitmap->Width() != FLastBitmapWidth || FCurrentBitmap->Height() != FLastBitmapHeight)) {
    FLastBitmapWidth = FCurrentBitmap->Width();
    FLastBitmapHeight = FCurrentBitmap->Height();
    if (FSelectionMask->Width() != FLastBitmapWidth || FSelectionMask->Height() != FLastBitmapHeight) {
      if (FSelected) {
        FSelectionMask->ChangeSize(FLastBitmapWidth, FLastBitmapHeight);
        FSelectionMask->UpdateFull();
        FSelectionMask->SyncBoundingBox();
      } else {
        FSelectionMask->Allocate(FLastBitmapWidth, FLastBitmapHeight, FSelectionMask->BitsPerPixel() == 8 ? 8 : 1);
      }
    }
    if (FCurrentBitmap->HasAlphaChannel()) {
      TQxBitmap* a = FCurrentBitmap->GetAlphaChannel();
      if (a->Width() != FLastBitmapWidth || a->Height() != FLastBitmapHeight) {
        a->Allocate(FLastBitmapWidth, FLastBitmapHeight, TQxPixelFormat::qx8g);
        a->Fill(255);
      }
    }
  }
  picture.unlock();

  // A view without a window lays out against its fallback client size; only the window steps wait.
  if (!state.Contains(csDesigning) && HasParentWindow()) {
    const int32_t cw = ViewClientWidth(), ch = ViewClientHeight();
    int32_t mx = 0, my = 0;
    GetMaxViewOrigin(mx, my);
    bool moved = false;
    const TControlWatch& self = finally.self;
    if (mx < FViewOriginX) {
      DoViewChanging(0, mx);
      if (!self) return;
      FViewOriginX = mx;
      moved = true;
    }
    if (my < FViewOriginY) {
      DoViewChanging(1, my);
      if (!self) return;
      FViewOriginY = my;
      moved = true;
    }
    if (moved) DoViewChange(0);
    if (!self) return;
    ScrollBarsUpdate();
    if ((cw != ViewClientWidth() || ch != ViewClientHeight()) && !FUpdateRepeat) {
      const uint8_t kind = ChangeKind;
      FUpdateRepeat = true;
      ChangeKind = kind;
      UpdateView();
      if (!self) return;
      FUpdateRepeat = false;
      FInUpdate = true;
      ChangeKind = kind;
    }
  }
  ComputeImageOffset();
  if (!finally.self) return;
  FBufferDirty = true;
  FRepaintAll = true;
  if (HasParentWindow() && !NoAutoInvalidate && FAutoInvalidate) Invalidate();
  if (FLinkedView && FLinkedView->FPaintLock == 0) {
    // The linked view's handlers may free this view.
    if (ChangeKind == 0) FLinkedView->UpdateView();
    if (!finally.self) return;
    SyncLinkedView();
  }
}

void TQuillotView::Update() {
  UpdateView();
  TQxView::Update();
}

void TQuillotView::IncUpdateLock() { ++FUpdateLock; }

void TQuillotView::DecUpdateLockAndUpdate() {
  if (FUpdateLock > 0) --FUpdateLock;
  if (FUpdateLock == 0) UpdateView();
}

void TQuillotView::DecUpdateLock() {
  if (FUpdateLock > 0) --FUpdateLock;
}

void TQuillotView::IncPaintLock() { ++FPaintLock; }

int32_t TQuillotView::DecPaintLockAndUpdate() {
  if (FPaintLock > 0) --FPaintLock;
  if (FPaintLock == 0) UpdateView();
  return FPaintLock;
}

int32_t TQuillotView::DecPaintLock() {
  if (FPaintLock > 0) --FPaintLock;
  return FPaintLock;
}

void TQuillotView::DoViewChange(int32_t Change) {
  if (OnViewChange) {
    // The handler may free the view (closing the window that holds it).
    TControlWatch self(this);
    OnViewChange(this, Change);
    if (!self) return;
  }
  if (FLinkedView) SyncLinkedView();
}

void TQuillotView::DoViewChanging(int32_t Change, double NewValue) {
  if (OnViewChanging) OnViewChanging(this, Change, NewValue);
}

// ---- content ----

TBitmap* TQuillotView::GetTBitmap() {
  // Handed out to draw on: the picture may change from now on.
  if (FLegacyBitmap && FLegacyTBitmap && FCurrentBitmap) FCurrentBitmap->NoteWrite();
  return FLegacyBitmap ? FLegacyTBitmap : nullptr;
}

TQxBitmap* TQuillotView::GetQxBitmap() { return FCurrentBitmap; }

TQxBitmap* TQuillotView::GetAlphaChannel() {
  // Made here when missing: a write into the picture a worker may be handing a load over into.
  const TQxGuiPictureHold picture(this);
  return FCurrentBitmap->GetAlphaChannel();
}

bool TQuillotView::HasAlphaChannel() {
  const TQxGuiPictureHold picture(this);
  return FCurrentBitmap->HasAlphaChannel();
}

void TQuillotView::RemoveAlphaChannel(bool Merge) {
  // A worker may be putting a picture into the current bitmap.
  const TQxPictureHold picture(*this);
  FCurrentBitmap->RemoveAlphaChannel(Merge, Background());
}

void TQuillotView::ClearImage() {
  {
    // A worker may be putting a picture into the current bitmap (one just made current by a new layer too).
    const TQxPictureHold picture(*this);
    if (FCurrentBitmap->Width() > 0 && FCurrentBitmap->Height() > 0) FCurrentBitmap->Fill(Background());
    RemoveAlphaChannel(false);
  }
  UpdateView();
}

void TQuillotView::ResetToBlank() {
  if (FTransition) FTransition->Stop();
  {
    const TQxPictureHold picture(*this);
    if (FCurrentBitmap->PixelFormat() == TQxPixelFormat::qxInvalid || FCurrentBitmap->IsEmpty()) {
      FCurrentBitmap->Allocate(1, 1, TQxPixelFormat::qx24RGB);
    } else {
      FCurrentBitmap->ChangeWidth(1);
      FCurrentBitmap->ChangeHeight(1);
    }
  }
  ClearImage();
}

bool TQuillotView::IsImageEmpty() {
  // A platform bitmap's size read lays its rows out again: not while a worker hands a load over into it.
  const TQxGuiPictureHold picture(this);
  return FCurrentBitmap->Width() < 2 && FCurrentBitmap->Height() < 2;
}

void TQuillotView::AssignFrom(TPersistent* Source) {
  if (!Source) {
    AssignFrom(static_cast<TQuillotView*>(nullptr));
    return;
  }
  if (auto* v = dynamic_cast<TQuillotView*>(Source)) AssignFrom(v);
}

void TQuillotView::AssignFrom(TQuillotView* Source) {
  if (Source == this) return;
  if (!Source) {
    ClearImage();
    return;
  }
  {
    // A worker may be putting a picture into either view's bitmap.
    const TQxPictureHold picture(*this), source(*Source);
    FCurrentBitmap->AssignFrom(Source->FCurrentBitmap);
  }
  StoreBackground(Source->Background());
  SetDpi(Source->DpiX(), Source->DpiY());
  UpdateView();
  DoImageChange();
}

void TQuillotView::AssignFrom(TBitmap* Source) {
  if (!Source) {
    ClearImage();
    return;
  }
  {
    // A worker may be putting a picture into the current bitmap.
    const TQxPictureHold picture(*this);
    FCurrentBitmap->CopyFromTBitmap(Source);
    if (FCurrentBitmap->PixelFormat() != TQxPixelFormat::qx1g &&
        FCurrentBitmap->PixelFormat() != TQxPixelFormat::qx24RGB)
      FCurrentBitmap->SetPixelFormat(TQxPixelFormat::qx24RGB);
  }
  UpdateView();
  DoImageChange();
}

void TQuillotView::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  SetViewBounds(ALeft, ATop, AWidth, AHeight);
}

void TQuillotView::SetViewBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  const bool sizeChanged = AWidth != Width() || AHeight != Height();
  TQxView::SetBounds(ALeft, ATop, AWidth, AHeight);
  const TComponentState s = ComponentState();
  if (FCurrentBitmap && (s.Contains(csLoading) || s.Contains(csReading) || s.Contains(csDesigning))) {
    {
      const TQxPictureHold picture(*this);
      FCurrentBitmap->Allocate(std::max(Width(), 1), std::max(Height(), 1), TQxPixelFormat::qx24RGB);
    }
    ClearImage();
  }
  // A parentless view gets no size message; its layout follows its bounds here.
  if (sizeChanged && FCurrentBitmap && !HasParentWindow() && OffscreenMode && !FInUpdate) {
    ChangeKind = 4;
    UpdateView();
  }
}

void TQuillotView::DoImageChange() {
  // An I/O worker may report a finished load; the event belongs to the GUI thread.
  if (!TThread::IsMainThread()) {
    // Queued for the GUI thread, not posted to the window: a window made again meanwhile would take the
    // message with it. It runs unless the view is gone by then.
    if (Application) {
      std::weak_ptr<bool> alive = FAlive;
      Application->Queue([this, alive] {
        if (alive.lock()) DoImageChange();
      });
    }
    return;
  }
  TQxView::DoImageChange();
  if (OnImageChange) OnImageChange(this);
}

bool TQuillotView::SettleLoads(bool OwnersOnly) {
  TControlWatch self(this);
  // Each wait is for the loads asked before the road the caller holds began (TQxLoadRoad): those a finish
  // handler asks for meanwhile go in once the road has ended, so a handler that asks for the next load each
  // time cannot keep the road waiting. The views showing this view's bitmap, directly or through others; each
  // link is read after the wait before it, for a handler may change it.
  const TQxLoadRoad road(*this);
  // Waits for the loads into V: through its own component, then (unless Owners) through every component
  // attached to it. False when V went meanwhile.
  const auto settle = [](TQuillotView* v, bool Owners, const TControlWatch& Self) {
    TControlWatch alive(v);
    {
      // Its worker's handler may free it during the wait: kept whole till the wait has left it.
      // Taken while the view's list still has it, so a free begun elsewhere waits for the hold.
      TQuillotIO::TGuiHold hold;
      TQuillotIO* io = nullptr;
      if (v->FIO && !v->FIOAlive.expired())
        v->WhileOwned(v->FIO, [&] {
          if (hold.Take(*v->FIO)) io = v->FIO;
        });
      if (io && !io->IsInsideIOThread() && io->HasWork()) io->WaitThreadsAskedSoFar();
    }
    if (!Self || !alive) return false;
    if (Owners) return true;
    // Every component attached to the view, its own or a caller's; the list is read again after each
    // wait, for what ran meanwhile may have attached, detached or freed one.
    std::vector<void*> waited;
    for (;;) {
      const auto waits = v->BitmapWriterWaits();
      const auto next = std::find_if(waits.begin(), waits.end(), [&waited](const auto& w) {
        return std::find(waited.begin(), waited.end(), w.first) == waited.end();
      });
      if (next == waits.end()) break;
      waited.push_back(next->first);
      next->second(false);
      if (!Self || !alive) return false;
    }
    return true;
  };
  std::vector<TQuillotView*> chain;
  for (TQuillotView* v = this; v; v = v->FLinkedView) {
    chain.push_back(v);
    const bool stayed = settle(v, v == this && OwnersOnly, self);
    if (!self) return false;
    if (!stayed) break;
  }
  // The views given this view's own bitmap without a link, as their current one: their components' loads
  // write it too. Those linked with this one keep the waits links have; a view showing another's bitmap
  // waits for its owner's loads no more than a linked view waits for its main view's.
  for (TQuillotView* s = FLinkSource; s && std::find(chain.begin(), chain.end(), s) == chain.end(); s = s->FLinkSource)
    chain.push_back(s);
  std::vector<std::unique_ptr<TControlWatch>> sharers;
  if (FCurrentBitmap && CurrentLayer() && CurrentLayer()->OwnsBitmap) {
    const std::lock_guard<std::mutex> l(LiveViewsLock());
    for (const TLiveView& lv : LiveViews())
      if (lv.View->FCurrentBitmap == FCurrentBitmap && std::find(chain.begin(), chain.end(), lv.View) == chain.end())
        sharers.push_back(std::make_unique<TControlWatch>(lv.View));
  }
  for (const auto& w : sharers) {
    auto* v = static_cast<TQuillotView*>(w->Get());
    if (!v) continue;
    settle(v, false, self);
    if (!self) return false;
  }
  return true;
}

bool TQuillotView::SettleChainLoads() {
  TControlWatch self(this);
  // The views whose bitmap this one shows: their components' loads write the same picture.
  TQuillotView* head = this;
  while (head->FLinkSource) head = head->FLinkSource;
  // The head's walk takes in the views down to this one; what it ran may have freed the head or this view.
  if (head != this) head->SettleLoads();
  return self && SettleLoads();
}

void TQuillotView::StopLinkedLoads() {
  // The views showing this view's bitmap, as SettleLoads walks them; a handler run by a wait may free one.
  for (TQuillotView* v = FLinkedView; v; v = v->FLinkedView) {
    TControlWatch alive(v);
    std::vector<void*> stopped;
    for (;;) {
      const auto waits = v->BitmapWriterWaits();
      const auto next = std::find_if(waits.begin(), waits.end(), [&stopped](const auto& w) {
        return std::find(stopped.begin(), stopped.end(), w.first) == stopped.end();
      });
      if (next == waits.end()) break;
      stopped.push_back(next->first);
      next->second(true);
      if (!alive) break;
    }
    if (!alive) break;
  }
}

void TQuillotView::AttachExternalBitmap(TQxBitmap* Bitmap) {
  if (FCurrentLayerIndex < 0) return;
  // Only the loads asked so far: one a handler asks for meanwhile goes into the bitmap put in.
  const TQxLoadRoad road(*this);
  if (!SettleLoads() || FCurrentLayerIndex < 0) return;
  TQxLayer* layer = FLayers[size_t(FCurrentLayerIndex)];
  // Freed only once every component and the linked view point at the new bitmap: another component's
  // worker may still be handing its picture over into the old one until then.
  std::unique_ptr<TQxBitmap> oldBitmap;
  std::unique_ptr<TBitmap, TBitmapDispose> oldTBitmap;
  if (layer->OwnsBitmap) {
    oldBitmap.reset(layer->Bitmap);
    oldTBitmap.reset(layer->OwnedTBitmap);
  }
  layer->OwnedTBitmap = nullptr;
  if (!Bitmap) {
    layer->OwnsBitmap = true;
    FCurrentBitmap = new TQxBitmap();
    layer->Bitmap = FCurrentBitmap;
    FLegacyTBitmap = nullptr;
  } else {
    layer->Bitmap = Bitmap;
    layer->OwnsBitmap = false;
    FCurrentBitmap = Bitmap;
    // Read under the picture locks the loads writing the bitmap hold: a linked view's bitmap is the main
    // view's, whose loads' workers may be moving their storage into it, holding every lock of the chain,
    // this view's own among them; another view's, given without a link, is written by loads that take this
    // view's lock from here on (the refresh waits for one holding the old set).
    RefreshChainLocks();
    const TQxPictureHold picture(*this);
    FLegacyTBitmap = Bitmap->Location() == TQxLocation::qxTBitmap ? Bitmap->GetTBitmap() : nullptr;
  }
  // A bitmap of its own again: the loads into the one it showed no longer wait for this view.
  if (!Bitmap) RefreshChainLocks();
  // The linked views' callbacks and this view's own may free this view: then nothing more is touched.
  TControlWatch self(this);
  RelinkLinkedView();
  if (!self) return;
  NotifyBitmapChange();
  if (!self || !Bitmap) return;
  oldTBitmap.reset();
  oldBitmap.reset();
  UpdateView();
}

void TQuillotView::SetLegacyBitmap(bool Value) {
  if (Value == FLegacyBitmap) return;
  TQxLayer* layer = CurrentLayer();
  {
    // A worker may be putting a picture into the bitmap whose storage moves; no handler runs in here.
    const TQxPictureHold picture(*this);
    if (!Value) {
      FCurrentBitmap->SetLocation(TQxLocation::qxFile);
      FLegacyTBitmap = nullptr;
      if (layer && layer->OwnedTBitmap) {
        TBitmapChangesHeld::Dispose(layer->OwnedTBitmap);
        layer->OwnedTBitmap = nullptr;
      }
    } else {
      FCurrentBitmap->SetLocation(TQxLocation::qxTBitmap);
      FLegacyTBitmap = FCurrentBitmap->GetTBitmap();
    }
  }
  FLegacyBitmap = Value;
  // A bitmap-change callback may free the view.
  TControlWatch self(this);
  NotifyBitmapChange();
  if (self) UpdateView();
}

// ---- TQxProcViewHost ----

TQxBitmap* TQuillotView::ProcLayerBitmap(int32_t Index) {
  if (Index < 0 || Index >= LayerCount()) return nullptr;
  return Index == FCurrentLayerIndex ? FCurrentBitmap : FLayers[size_t(Index)]->Bitmap;
}

void TQuillotView::ProcLayerId(int32_t Index, uint8_t Id[16]) {
  if (Index < 0 || Index >= LayerCount()) return;
  std::copy(FLayers[size_t(Index)]->LayerId.begin(), FLayers[size_t(Index)]->LayerId.end(), Id);
}

void TQuillotView::ProcWriteLayer(int32_t Index, TStream* Stream, bool WithBitmap) {
  if (Index < 0 || Index >= LayerCount()) return;
  SyncLayers();
  FLayers[size_t(Index)]->WriteToStream(Stream, WithBitmap);
}

void TQuillotView::ProcReadLayer(int32_t Index, TStream* Stream) {
  if (Index < 0 || Index >= LayerCount()) return;
  SyncLayers();
  FLayers[size_t(Index)]->ReadFromStream(Stream);
}
