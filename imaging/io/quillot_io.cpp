#include "imaging/io/quillot_io.h"
#include "imaging/io/ps_pdf.h"

#include <dlfcn.h>

#include <algorithm>
#include <exception>
#include <chrono>
#include <cstring>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/bitmap_watch.h"
#include "imaging/foundation/helpers.h"
#include "imaging/foundation/mask.h"
#include "imaging/foundation/qx_streams.h"
#include "imaging/foundation/resample.h"
#include "imaging/foundation/view_base.h"
#include "imaging/io/media_frames.h"
#include "imaging/io/bmp_codec.h"
#include "imaging/io/gif_composition.h"
#include "imaging/io/io_init.h"
#include "imaging/io/jpeg.h"
#include "imaging/io/png_codec.h"
#include "imaging/io/pnm_codec.h"
#include "imaging/io/raw_pixels.h"
#include "imaging/io/scanner.h"
#include "platform/base/numeric.h"
#include "platform/base/replace_file.h"
#include "platform/base/streams.h"
#include "platform/base/threads.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/picture.h"
#include "platform/ui/ext_ctrls.h"
#include "platform/ui/forms.h"

TQxIOViewHooks& QxIOViewHooks() {
  static TQxIOViewHooks hooks;
  return hooks;
}

TQxIOFormatHandler& QxIOFormatHandler(TQxFileFormatId FormatId) {
  static TQxIOFormatHandler handlers[32];
  // Each thread gets its own empty entry for an id out of range, so clearing it races with no one.
  thread_local TQxIOFormatHandler none;
  if (FormatId < 0 || FormatId >= 32) {
    none = TQxIOFormatHandler{};
    return none;
  }
  return handlers[FormatId];
}

namespace {
// The stamp of the work a worker thread of a component runs, given when the work was handed over.
thread_local uint64_t tlWorkerStamp = 0;
// The ticket of the work this worker thread runs.
thread_local uint64_t tlWorkerTicket = 0;
// The component whose work on this worker put a hand-over aside for its view (HandOverAfterWorker): what that
// work ends with follows it there.
thread_local const TQuillotIO* tlHandedOver = nullptr;
// The works of components running on this thread and the progress or finish handlers of theirs running now,
// innermost last: a call such a handler makes on its component leaves the result of the work around it alone,
// while a work the handler began has a result of its own. Each is told by its result flag's serial, which a
// component made later at a freed one's address does not share.
struct TRunMark {
  uint64_t Serial;
  bool Handler;
};
thread_local std::vector<TRunMark> tlRunning;
void PushRunMark(uint64_t Serial, bool Handler) { tlRunning.push_back({Serial, Handler}); }
void PopRunMark(uint64_t Serial, bool Handler) {
  // Marks end in the order they began; the search only guards against a mark outliving its place.
  for (auto it = tlRunning.rbegin(); it != tlRunning.rend(); ++it)
    if (it->Serial == Serial && it->Handler == Handler) {
      tlRunning.erase(std::next(it).base());
      return;
    }
}
struct THandlerMark {
  explicit THandlerMark(uint64_t Serial) : FSerial(Serial) { PushRunMark(Serial, true); }
  ~THandlerMark() { PopRunMark(FSerial, true); }
  THandlerMark(const THandlerMark&) = delete;
  THandlerMark& operator=(const THandlerMark&) = delete;

 private:
  uint64_t FSerial;
};
// Set once the view refused the picture of the load on this worker: what the load left for the view's thread
// to set on the view (the file's resolution) is dropped with it.
thread_local std::shared_ptr<std::atomic<bool>> tlViewRefused;
// The component whose worker this is: the flag is that component's load's alone.
thread_local const TQuillotIO* tlViewRefusedOwner = nullptr;
// The component a handler on this worker freed: the worker touches nothing of it once its work unwinds.
thread_local const TQuillotIO* tlFreedHere = nullptr;
// What RunForView holds back on this worker to go with a hand-over still to come (TForViewHeld).
thread_local TQuillotIO::TForViewHeld* tlForViewHeld = nullptr;
// What the view's thread found of the attached view when this worker's work was asked for (its parent is read
// on that thread only).
struct TViewPlace {
  const TQuillotIO* Owner = nullptr;
  bool HasWindow = false;
  bool HearsImageChange = false;
};
thread_local TViewPlace tlViewPlace;
// The bitmap a load on this worker reads into instead of the attached view's, and its write mark when it
// last went into the view.
struct TLoadTarget {
  const TQuillotIO* Owner = nullptr;
  TQxBitmap* Bitmap = nullptr;
  uint64_t Handed = 0;
  uint64_t Attached = 0;  // the component's attachment serial when the load began
  bool Final = false;     // the load is at its end: its storage may go into the view whole
  bool Saving = false;    // a save's copy: never goes into the view
};
thread_local TLoadTarget tlTarget;
// The converted copy a save on this worker writes from.
thread_local std::unique_ptr<TQxBitmap> tlSaveCopy;
// Pixels and alpha written since: a load that wrote nothing leaves the view's picture alone.
uint64_t WriteMark(TQxBitmap* Bitmap) {
  return Bitmap->WriteCount() + (Bitmap->HasAlphaChannel() ? Bitmap->GetAlphaChannel()->WriteCount() + 1 : 0);
}

void ForgetTicket(std::deque<std::pair<uint64_t, uint64_t>>& Stamps, uint64_t Ticket) {
  const auto it = std::find_if(Stamps.begin(), Stamps.end(), [Ticket](const auto& t) { return t.first == Ticket; });
  if (it != Stamps.end()) Stamps.erase(it);
}

}  // namespace

namespace {
// On the view's thread: how many waits for workers are under way (a wait runs the handlers of the loads that
// end), and the count each road under way began at, innermost last.
int32_t WaitDepth = 0;
std::vector<int32_t> RoadWaitDepths;
// Waits on this thread that stopped short of a worker whose Synchronize call the thread was running, by the
// depth they were asked at: a step that waits reads those of its own waits, never those of a handler one of
// them ran (which may have waited for another component's worker).
std::vector<uint64_t> WaitsCutAt;
void NoteWaitCut() {
  if (WaitsCutAt.size() <= size_t(WaitDepth)) WaitsCutAt.resize(size_t(WaitDepth) + 1, 0);
  ++WaitsCutAt[size_t(WaitDepth)];
}
}  // namespace

TQxLoadRoad::TQxLoadRoad(TQxView& View, bool InPlace) : FOn(TThread::IsMainThread()) {
  if (!FOn) return;
  // A road begun by a handler that a wait of another road runs has a start of its own: it waits for the loads
  // asked into its views before it, which end where they were asked into. A road that is a step of another
  // (a relink, a bitmap put in, a wait) keeps that road's start on the views it marked.
  const bool own = RoadWaitDepths.empty() || WaitDepth > RoadWaitDepths.back();
  FIndex = RoadWaitDepths.size();
  RoadWaitDepths.push_back(WaitDepth);
  // Every view sharing the picture: a load through any of their components writes the bitmaps the road
  // changes. The chain is set on this thread, so it is read here without the lock.
  std::vector<std::shared_ptr<TQxPictureMutex>> locks{View.PictureLockShared()};
  if (const TQxView::TChainLocks& chain = View.ChainLocks())
    for (const auto& lock : *chain)
      if (lock != locks.front()) locks.push_back(lock);
  // Run under a hold of the picture, the road is a step of the one that took it, which has waited for what
  // it must: a worker let through now would wait for the hold while this road waits for it.
  for (const auto& lock : locks)
    if (lock->HeldBy(std::this_thread::get_id())) return;
  const uint64_t from = QxNextLoadStamp();
  const int32_t depth = InPlace ? TQxPictureMutex::kInPlaceRoad : WaitDepth;
  for (const auto& lock : locks)
    if (own || lock->RoadFrom().load() == UINT64_MAX)
      FMarked.push_back({lock, lock->RoadFrom().exchange(from), lock->RoadDepth().exchange(depth)});
  if (!FMarked.empty()) FFrom = from;
}

TQxLoadRoad::~TQxLoadRoad() {
  if (!FOn) return;
  RoadWaitDepths.pop_back();
  // Roads nest on one thread: each puts back what it found.
  for (auto it = FMarked.rbegin(); it != FMarked.rend(); ++it) {
    it->Lock->RoadDepth() = it->Depth;
    it->Lock->RoadFrom() = it->From;
  }
}

uint64_t TQxLoadRoad::AskedFrom(TQxView* View) { return View ? View->PictureLock().RoadFrom().load() : UINT64_MAX; }

bool TQxLoadRoad::Innermost() const { return FOn && RoadWaitDepths.size() == FIndex + 1; }

void TQxLoadRoad::MarkDepth(int32_t Depth) {
  for (const auto& m : FMarked) m.Lock->RoadDepth() = Depth;
}

bool TQxLoadRoad::AskedWithin(TQxView* View) {
  if (!View || !TThread::IsMainThread() || AskedFrom(View) == UINT64_MAX) return false;
  // Asked by a handler that a wait of the road runs, before the road changes the picture; one asked once the
  // picture changed (by a bitmap-change callback) stands. Inside a load running in place, anything.
  return WaitDepth > View->PictureLock().RoadDepth().load();
}

bool TQxLoadRoad::InPlaceUnderWay(TQxView* View) {
  if (!View || AskedFrom(View) == UINT64_MAX) return false;
  const int32_t depth = View->PictureLock().RoadDepth().load();
  return depth == TQxPictureMutex::kInPlaceRoad || depth == TQxPictureMutex::kInPlaceSettling;
}

// ============================================================ construction and attachment

TQuillotIO::TQuillotIO(TComponent* AOwner) : TComponent(AOwner) {
  FWorkBitmap = new TQxBitmap();
  FOwnsBitmap = true;
  Params = std::make_unique<TIOParamsVals>(this);
  FTWainParams = std::make_unique<TQxTWainParams>(this);
  FPrintPreviewParams = std::make_unique<TIOPrintPreviewParams>();
  FPreviewFont = std::make_unique<TFont>();
}

std::vector<TQxIOPlugin>& QxIOPlugins() {
  static std::vector<TQxIOPlugin> plugins;
  return plugins;
}

void QxFreeIOPlugins() {
  for (TQxIOPlugin& p : QxIOPlugins()) {
    // Only the plug-in's own entry goes: a plug-in may share a built-in format's id.
    if (p.FormatId != 0) QxUnregisterAddedFileFormat(p.FormatId);
    p.Lock.reset();
    if (p.Library) dlclose(p.Library);
    p.Library = nullptr;
  }
  QxIOPlugins().clear();
}

TQuillotIO::TQuillotIO(TQxBitmap* Bitmap) : TQuillotIO(static_cast<TComponent*>(nullptr)) { AttachQxBitmap(Bitmap); }

TQuillotIO::~TQuillotIO() {
  // Off the GUI thread the owner lets go of it at once: the owner's own free (a form closed meanwhile) then
  // passes it over, and nothing waits for the GUI thread to hear of it.
  LeaveOwnerElsewhere();
  // What the workers put aside runs once, here; a load a handler asks for meanwhile is refused.
  FGoing = true;
  if (IsInsideIOThread()) LeaveOwnWorker();
  else if (TThread::IsMainThread()) LeaveServedWorkers();
  WaitAll(false);
  // Freed on its own worker, the component was marked gone under the serve's gate already: a second mark
  // outside it would race with the view's thread reading it there.
  if (!TThread::IsMainThread()) {
    // Off the view's thread the view may be walking its registrations meanwhile: the component leaves them
    // once the calls in progress have ended, so none runs into what is freed below.
    LeaveView();
    {
      const std::lock_guard<std::recursive_mutex> gate(*FServeGate);
      if (!FFreedOnWorker) *FAlive = false;
    }
    LetGuiWaitsLeave();
  } else if (!FFreedOnWorker) {
    *FAlive = false;
  }
  CloseMediaFile();
  CloseAviFile();
  ClosePsDocument();
  ClosePdfDocument();
  DetachView();
  Params.reset();
  FTWainParams.reset();
  if (FAttachedTImage) FAttachedTImage->RemoveFreeNotification(this);
  if (FOwnsBitmap) delete FWorkBitmap;
  FWorkBitmap = nullptr;
  FWia.reset();
  FDShow.reset();
}

void TQuillotIO::LeaveOwnWorker() {
  // A handler on one of the component's workers frees it: that worker cannot be waited for, for it is the one
  // waiting. It leaves the bookkeeping now, as it would once its work had ended; the work then unwinds
  // touching nothing of the component. The calls queued behind it end without running or telling anything:
  // no one is left to hear them. What workers put aside for the view's thread would need the component
  // there, and goes with it.
  {
    std::lock_guard<std::mutex> l(FThreadLock);
    tlFreedHere = this;
    FFreedOnWorker = true;
    FCancelBelow = FNextTicket;
    LeaveWorkers(tlWorkerTicket);
  }
  // The view's thread may be in a callback to the component right now: once that has returned the component
  // leaves the view, which never calls it again. The wait holds no lock: the callback may serve what takes
  // the gate. It comes first, so no callback reads the mark below while it is written. The component's own
  // closing steps meanwhile have no view to follow: the workers still queued behind this one end without
  // working.
  LeaveView();
  // What earlier workers queued for the view's thread may be running there now: the component goes only
  // once it has ended, and what runs there later finds it gone. That serve takes the thread lock while it
  // holds the gate (and may wait there for the workers), so the gate is taken with the thread lock free.
  const std::lock_guard<std::recursive_mutex> gate(*FServeGate);
  *FAlive = false;
}

bool TQuillotIO::TGuiHold::Take(TQuillotIO& IO) {
  if (FWaits || !TThread::IsMainThread()) return false;
  const std::lock_guard<std::mutex> g(IO.FGuiWaits->Lock);
  if (IO.FGuiWaits->Freeing) return false;
  ++IO.FGuiWaits->Count;
  FWaits = IO.FGuiWaits;
  return true;
}

TQuillotIO::TGuiHold::~TGuiHold() {
  if (!FWaits) return;
  const std::lock_guard<std::mutex> g(FWaits->Lock);
  if (--FWaits->Count == 0) FWaits->Left.notify_all();
}

void TQuillotIO::LetGuiWaitsLeave() {
  {
    const std::lock_guard<std::mutex> g(FGuiWaits->Lock);
    FGuiWaits->Freeing = true;
  }
  {
    const std::lock_guard<std::mutex> l(FThreadLock);
    FThreadsDone.notify_all();
  }
  std::unique_lock<std::mutex> g(FGuiWaits->Lock);
  FGuiWaits->Left.wait(g, [this] { return FGuiWaits->Count == 0; });
}

void TQuillotIO::LeaveView() {
  if (FLeftView) return;
  DetachView();
  FLeftView = true;
}

void TQuillotIO::LeaveServedWorkers() {
  // Freed from a call one of the component's workers waits for on this thread: that worker cannot be waited
  // for, and leaves now, as one freeing the component on its own thread does; once its call returns it unwinds
  // touching nothing of the component. The calls queued behind it end unheard.
  {
    std::lock_guard<std::mutex> l(FThreadLock);
    const uint64_t served = ServedTicketLocked();
    if (served == UINT64_MAX) return;
    FFreedOnWorker = true;
    FServedLeft = true;
    FCancelBelow = FNextTicket;
    LeaveWorkers(served);
  }
  const std::lock_guard<std::recursive_mutex> gate(*FServeGate);
  *FAlive = false;
}

uint64_t TQuillotIO::ServedTicketLocked() const {
  if (!TThread::IsMainThread()) return UINT64_MAX;
  const std::vector<uint64_t> serving = TThread::ServingFor();
  uint64_t first = UINT64_MAX;
  for (const auto& [ticket, serial] : FThreadSerials)
    if (ticket < first && std::find(serving.begin(), serving.end(), serial) != serving.end()) first = ticket;
  return first;
}

void TQuillotIO::DetachView() {
  if (FLeftView) return;
  // Kept here until the end: the registration freed below holds the tie too.
  const std::shared_ptr<TViewTie> tie = std::move(FViewTie);
  if (tie) {
    tie->Detached = true;
    // Off the view's thread a call may be running there now: it ends before anything it reads goes.
    if (!TThread::IsMainThread())
      for (int32_t n = tie->InCall.load(); n != 0; n = tie->InCall.load()) tie->InCall.wait(n);
  }
  // A player showing in the view no longer follows it, so it stops posting to it.
  if (FAttachedQuillot && FDShow && FDShow->NotifyWindow() == FAttachedQuillot)
    FDShow->SetNotifyWindow(nullptr, QX_DSHOW_NEWFRAME, QX_DSHOW_EVENT);
  bool viewWent = false;
  {
    // The view may be going on its thread right now: one of the two takes the links away, never both. The
    // free notifications go first, so a view that no longer finds the registration finds nothing to call.
    std::unique_lock<std::mutex> pair;
    if (tie) pair = std::unique_lock<std::mutex>(tie->Lock);
    if (tie && tie->Unlinked) {
      viewWent = true;
    } else {
      if (FAttachedQuillot) FAttachedQuillot->RemoveFreeNotification(this);
      if (FAttachedQuillot && FChangeHandle) FAttachedQuillot->RemoveBitmapChangeCallback(FChangeHandle);
      if (tie) tie->Unlinked = true;
    }
  }
  FChangeHandle = nullptr;
  // The view went first without reaching the component (it was leaving): nothing of the view is kept.
  if (viewWent && FAttachedQuillot) {
    FAttachedQuillot = nullptr;
    if (!FOwnsBitmap) {
      FWorkBitmap = new TQxBitmap();
      FOwnsBitmap = true;
    }
    FVclBitmap = nullptr;
  }
}

void TQuillotIO::ViewLeavesTie(TViewTie& Tie, TQxView* View, TComponent* Component) {
  const std::lock_guard<std::mutex> pair(Tie.Lock);
  // The component left first (it may be gone by now): nothing is left to take away.
  if (Tie.Unlinked) return;
  Tie.Unlinked = true;
  // Neither side tells the other from its destructor any more: the component heard the view go already, or
  // is leaving on its own thread and would be reached there half freed.
  View->RemoveFreeNotification(Component);
}

void TQuillotIO::SetWorkBitmap(TQxBitmap* Bitmap) {
  FVclBitmap = nullptr;
  if (FOwnsBitmap && FWorkBitmap != Bitmap) delete FWorkBitmap;
  FOwnsBitmap = false;
  FWorkBitmap = Bitmap;
}

TQxBitmap* TQuillotIO::WorkTarget() const {
  return tlTarget.Owner == this && tlTarget.Bitmap ? tlTarget.Bitmap : FWorkBitmap;
}

void TQuillotIO::TakeSaveCopy() {
  if (FOwnsBitmap || !FAttachedQuillot || !OnWorker() || (tlTarget.Owner == this && tlTarget.Bitmap)) return;
  // A load running in place writes the picture without the locks: the copy is taken once it has ended.
  if (TQxLoadRoad::InPlaceUnderWay(FAttachedQuillot)) AwaitRoad();
  auto copy = std::make_unique<TQxBitmap>();
  {
    // Which bitmap is the view's is read under the locks too: the view's thread changes it under them.
    TPictureLocks picture;
    if (LockPicture(picture, FAttachSerial.load()) == TPictureLock::Moved || !FWorkBitmap) return;
    copy->AssignFrom(FWorkBitmap);
  }
  // Storage of its own, whatever the picture's (a platform bitmap's is shared).
  copy->SetLocation(TQxLocation::qxMemory);
  tlSaveCopy = std::move(copy);
  tlTarget = {this, tlSaveCopy.get(), WriteMark(tlSaveCopy.get()), FAttachSerial.load(), false, true};
}

bool TQuillotIO::AwaitRoad() {
  // Polled as the picture locks are. The view's thread waits meanwhile only for the loads asked before the
  // road, or for every load (a whole wait: the component going or moving, or its work stopped); a view going
  // lets it go too.
  for (;;) {
    // The whole wait is read before the road: one that began once the road had ended finds it ended here,
    // and the load goes in; only a whole wait while the road is still under way lets the load go.
    const bool waitedForWhole = FWaitsForAll.load() > 0;
    if (tlWorkerStamp < TQxLoadRoad::AskedFrom(FAttachedQuillot) || FAttachSerial.load() != tlTarget.Attached)
      return true;
    if (waitedForWhole) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool TQuillotIO::HandOver() {
  if (tlTarget.Owner != this || !tlTarget.Bitmap || tlTarget.Saving || !FAttachedQuillot) return true;
  TQxBitmap* own = tlTarget.Bitmap;
  const uint64_t mark = WriteMark(own);
  if (mark == tlTarget.Handed) return true;
  if (!AwaitRoad()) {
    Aborting = true;
    if (Params) Params->ReadError = "The view's picture was being replaced when the load ended";
    if (tlViewRefused) *tlViewRefused = true;
    return false;
  }
  const uint64_t stamp = CurrentLoadStamp();
  {
    TPictureLocks picture;
    // The view's thread holds them only for short spans, never while it waits for this worker.
    if (LockPicture(picture, tlTarget.Attached) == TPictureLock::Moved) return true;
    auto noteChange = [&] { picture.NoteChange(); };
    // A load asked later (through another component on the view) that showed its picture meanwhile has the
    // last word, as on the layer and vector roads.
    if (FAttachedQuillot->ShownLoadStamp() > stamp) return true;
    if (FWorkBitmap) {
      // At the load's end its storage goes in whole where both live in memory; a platform bitmap's
      // storage is its own, and gets a copy.
      if (tlTarget.Final && own->Location() == TQxLocation::qxMemory &&
          FWorkBitmap->Location() == TQxLocation::qxMemory) {
        own->MoveStorageTo(FWorkBitmap);
        noteChange();
        // What the load still reads of its picture is the view's now.
        tlTarget.Bitmap = nullptr;
        return true;
      }
      FWorkBitmap->AssignFrom(own);
      noteChange();
    }
  }
  tlTarget.Handed = mark;
  return true;
}

void TQuillotIO::TPictureLocks::NoteChange() const {
  for (const auto& held : Held)
    if (held.owns_lock()) held.mutex()->NoteChange();
}

TQuillotIO::TPictureLock TQuillotIO::LockPicture(TPictureLocks& Locks, uint64_t Attached) {
  TQxView* view = FAttachedQuillot;
  Locks.Own = view->PictureLockShared();
  // Every lock is only tried, and all are let go before the next round: a worker never waits holding one,
  // so neither another worker nor the view's thread, whatever order it takes them in, waits on it for good.
  // Workers take them in one order (a chain's from its head), so one of them always gets through.
  for (bool first = true;; first = false) {
    if (!first) {
      Locks.Held.clear();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A view that starts to go meanwhile changes the attachment: the picture then stays with this worker.
    if (FAttachSerial.load() != Attached) return TPictureLock::Moved;
    {
      // Who shares the picture is read under the view's own lock, and read again once all are held.
      std::unique_lock<TQxPictureMutex> own(*Locks.Own, std::try_to_lock);
      if (!own.owns_lock()) continue;
      Locks.Chain = view->ChainLocks();
      if (!Locks.Chain || Locks.Chain->empty()) {
        Locks.Held.push_back(std::move(own));
        return TPictureLock::Locked;
      }
    }
    bool all = true;
    for (const auto& lock : *Locks.Chain) {
      std::unique_lock<TQxPictureMutex> held(*lock, std::try_to_lock);
      if (!held.owns_lock()) {
        all = false;
        break;
      }
      Locks.Held.push_back(std::move(held));
    }
    // The chain holds the view's own lock: it is read again under it.
    if (!all || view->ChainLocks() != Locks.Chain) continue;
    return TPictureLock::Locked;
  }
}

bool TQuillotIO::SettleBeforeAttach() {
  if (IsInsideIOThread()) return true;
  // A worker waiting for this thread (its handler asked for the change here) goes on with the attachment it
  // began with once the call returns: it stays.
  if (ServingOwnWorker()) return false;
  return WaitThreadsKept(false);
}

void TQuillotIO::SetAttachedQuillot(TQxView* View) {
  if (!SettleBeforeAttach()) return;
  ++FAttachSerial;
  const bool playerFollows = FAttachedQuillot && FDShow && FDShow->NotifyWindow() == FAttachedQuillot;
  DetachView();
  if (FAttachedTImage) FAttachedTImage->RemoveFreeNotification(this);
  FAttachedTImage = nullptr;
  FAttachedQuillot = View;
  if (!View) {
    if (FOwnsBitmap) delete FWorkBitmap;
    FWorkBitmap = new TQxBitmap();
    FOwnsBitmap = true;
    FVclBitmap = nullptr;
    return;
  }
  if (FOwnsBitmap) delete FWorkBitmap;
  FOwnsBitmap = false;
  FWorkBitmap = nullptr;
  FVclBitmap = View->GetTBitmap();
  if (TQxBitmap* b = View->GetQxBitmap()) {
    FWorkBitmap = b;
    FVclBitmap = nullptr;
  } else if (FVclBitmap) {
    FWorkBitmap = new TQxBitmap();
    FOwnsBitmap = true;
    FWorkBitmap->AttachTBitmap(FVclBitmap, true);
  }
  View->FreeNotification(this);
  // The view calls back on its own thread, where the component may be freed on another (a handler on its
  // worker): each call counts itself in, and finds the component gone once it has left.
  FViewTie = std::make_shared<TViewTie>();
  const auto tie = FViewTie;
  FChangeHandle = View->AddBitmapChangeCallback(
      [tie](void* Data, TQxView* V, bool Destroying) {
        {
          const TViewCall call(*tie);
          if (call) HandleViewChange(Data, V, Destroying);
        }
        if (Destroying) ViewLeavesTie(*tie, V, static_cast<TQuillotIO*>(Data));
      },
      this);
  // The view lets this component's loads end in its bitmap before it replaces it, whoever owns the component.
  // Stopped, only work still under way is: a load that has ended keeps the result it reported.
  View->SetBitmapWriterWait(FChangeHandle, [this, tie](bool Stop) {
    const TViewCall call(*tie);
    if (!call || IsInsideIOThread() || !HasWork()) return false;
    // Stopped from a call one of its workers waits for (the view going from that worker's handler), the wait
    // goes up to that worker, which finds the work stopped once the call returns.
    if (Stop && WorkersRunning() > 0) WaitThreads(true);
    else WaitThreadsAskedSoFar();
    return true;
  });
  if (playerFollows) FDShow->SetNotifyWindow(View, QX_DSHOW_NEWFRAME, QX_DSHOW_EVENT);
}

void TQuillotIO::HandleViewChange(void* Data, TQxView* View, bool Destroying) {
  auto* self = static_cast<TQuillotIO*>(Data);
  if (Destroying) {
    // A worker still reading into the view's bitmap stops and ends before the view frees anything; a player
    // or capture showing in the view goes on without it, and posts nothing to it from here on. What it would
    // still hand to the view's thread finds the attachment gone.
    // Noted before the serial changes: a worker that reads the new serial finds the going noted too.
    uint64_t serial = self->FAttachSerial.load();
    do self->FGoneAt = serial + 1;
    while (!self->FAttachSerial.compare_exchange_weak(serial, serial + 1));
    // Only work still under way is stopped: a load that has ended keeps the result it reported.
    // A worker waiting for this thread (a handler of it frees the view here) cannot end first: it and those
    // after it are stopped and find the view gone once the call returns (they read into bitmaps of their own).
    const bool inside = self->IsInsideIOThread();
    uint64_t served = UINT64_MAX;
    if (!inside) {
      std::lock_guard<std::mutex> l(self->FThreadLock);
      served = self->ServedTicketLocked();
    }
    if (served != UINT64_MAX) {
      const std::weak_ptr<bool> alive = self->FAlive;
      const bool going = !*self->FAlive;
      self->WaitWorkers(true, served);
      if (!going && !StillAlive(alive)) return;
    } else if (!inside && !self->WaitThreadsKept(self->WorkersRunning() > 0)) {
      return;
    }
    if (self->FDShow && self->FDShow->NotifyWindow() == View) self->FDShow->SetNotifyWindow(nullptr, QX_DSHOW_NEWFRAME, QX_DSHOW_EVENT);
    // What ran meanwhile may have attached the component elsewhere: that attachment stays.
    if (self->FAttachedQuillot != View) return;
    // The view frees the registration; never touch its bitmap again. Nor does either tell the other from its
    // destructor: the component may be freed on another thread while the view goes on going here.
    View->RemoveFreeNotification(self);
    self->FChangeHandle = nullptr;
    self->FAttachedQuillot = nullptr;
    if (!self->FOwnsBitmap) {
      self->FWorkBitmap = new TQxBitmap();
      self->FOwnsBitmap = true;
    }
    self->FVclBitmap = nullptr;
    return;
  }
  if (!self->FAttachedQuillot) return;
  // A worker handing its picture over reads which bitmap is the view's under the same lock.
  const std::lock_guard<TQxPictureMutex> picture(View->PictureLock());
  if (self->FWorkBitmap && !self->FOwnsBitmap) {
    self->FWorkBitmap = View->GetQxBitmap();
    self->FVclBitmap = nullptr;
  } else if (self->FVclBitmap) {
    self->FVclBitmap = View->GetTBitmap();
    if (self->FOwnsBitmap && self->FWorkBitmap) self->FWorkBitmap->AttachTBitmap(self->FVclBitmap, true);
  }
  // A load under way takes the resolution from its file and gives it to the view at its end: the view's is
  // not written into the parameters the worker reads meanwhile.
  // Nor is it while what a load that has ended put aside is still to run: that gives the view the file's.
  if (self->WorkersRunning() > 0 || self->HasPutAside()) return;
  self->Params->SetDpiX(View->DpiX());
  self->Params->SetDpiY(View->DpiY());
}

void TQuillotIO::AttachQxBitmap(TQxBitmap* Bitmap) {
  if (!Bitmap && (FAttachedQuillot || FAttachedTImage)) return;
  if (!SettleBeforeAttach()) return;
  ++FAttachSerial;
  DetachView();
  SetWorkBitmap(Bitmap);
  FAttachedQuillot = nullptr;
  if (FAttachedTImage) FAttachedTImage->RemoveFreeNotification(this);
  FAttachedTImage = nullptr;
}

void TQuillotIO::SetAttachedTImage(TImage* Image) {
  if (!SettleBeforeAttach()) return;
  ++FAttachSerial;
  DetachView();
  FAttachedQuillot = nullptr;
  if (FAttachedTImage && FAttachedTImage != Image) FAttachedTImage->RemoveFreeNotification(this);
  FAttachedTImage = Image;
  if (Image) {
    // The wrapper is ours; the picture's bitmap stays the image's.
    SetWorkBitmap(nullptr);
    FWorkBitmap = new TQxBitmap();
    FOwnsBitmap = true;
    FVclBitmap = Image->Picture()->Bitmap();
    FWorkBitmap->AttachTBitmap(FVclBitmap, true);
    Image->FreeNotification(this);
  } else {
    FVclBitmap = nullptr;
    if (!FOwnsBitmap) {
      FWorkBitmap = new TQxBitmap();
      FOwnsBitmap = true;
    }
    FWorkBitmap->FreeImage(true);
  }
}

void TQuillotIO::SetBitmapNoAttach(TQxBitmap* Bitmap) {
  if (!SettleBeforeAttach()) return;
  ++FAttachSerial;
  SetWorkBitmap(Bitmap);
}

void TQuillotIO::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && FAttachedQuillot && AComponent == FAttachedQuillot) {
    FChangeHandle = nullptr;
    FAttachedQuillot = nullptr;
    if (!FOwnsBitmap) {
      FWorkBitmap = new TQxBitmap();
      FOwnsBitmap = true;
    }
    FVclBitmap = nullptr;
  }
  if (Operation == opRemove && FAttachedTImage && AComponent == FAttachedTImage) {
    // The image's bitmap goes with it: the wrapper lets go of it.
    FAttachedTImage = nullptr;
    FVclBitmap = nullptr;
    if (FOwnsBitmap) FWorkBitmap->FreeImage(true);
  }
}

TColor TQuillotIO::Background() const {
  if (FAttachedQuillot) {
    if (QxIOViewHooks().GetBackground) return QxIOViewHooks().GetBackground(FAttachedQuillot);
    return FAttachedQuillot->Background();
  }
  return FOwnBackground;
}

void TQuillotIO::SetBackground(TColor Value) {
  if (!FAttachedQuillot) FOwnBackground = Value;
}

bool TQuillotIO::NativePixelFormat() const { return Params ? Params->NativePixelFormat != 0 : false; }
void TQuillotIO::SetNativePixelFormat(bool Value) {
  if (Params) Params->NativePixelFormat = Value ? 1 : 0;
}

TBitmap* TQuillotIO::GetTBitmap() {
  if (FWorkBitmap && FWorkBitmap->Location() == TQxLocation::qxTBitmap) return FWorkBitmap->GetTBitmap();
  return FVclBitmap;
}

void TQuillotIO::SetBilevelConversion(uint8_t Value) {
  if (FWorkBitmap) FWorkBitmap->BWConversion = Value;
  BilevelMode = Value;
}

// ============================================================ workers

bool TQuillotIO::IsInsideIOThread() {
  std::lock_guard<std::mutex> l(FThreadLock);
  return std::find(FThreadList.begin(), FThreadList.end(), std::this_thread::get_id()) != FThreadList.end();
}

bool TQuillotIO::OnWorker() { return IsInsideIOThread(); }

TQuillotIO::TInPlaceLoad::~TInPlaceLoad() {
  FRoad.reset();
  if (!FIO || !StillAlive(FAlive)) return;
  FIO->FInPlaceStamp = FOuterStamp;
  --FIO->FInPlaceDepth;
  if (FIO->FInPlaceLoad == this) FIO->FInPlaceLoad = FOuter;
}

void TQuillotIO::EndInPlaceWrites() {
  // Only while no road begun inside it is still under way: roads end in the order they began.
  if (FInPlaceLoad && FInPlaceLoad->FRoad && FInPlaceLoad->FRoad->Innermost()) FInPlaceLoad->FRoad.reset();
}

bool TQuillotIO::BeginInPlace(TInPlaceLoad& Load) {
  TQxView* view = FAttachedQuillot;
  // A member that a load running in place calls is part of it.
  // (Unless it is still waiting for the loads asked before it: one asked then is a load of its own.)
  if (!view || !TThread::IsMainThread() || (FInPlaceDepth > 0 && !(FInPlaceLoad && FInPlaceLoad->FSettling)))
    return false;
  // A road still to replace the picture would blank what this load writes, or a load running in place would
  // write over it: a load that cannot wait is refused.
  if (TQxLoadRoad::AskedWithin(view)) {
    Aborting = true;
    if (Params) Params->ReadError = "The view's picture was being replaced when the load was asked";
    return true;
  }
  Load.FIO = this;
  Load.FAlive = FAlive;
  Load.FOuter = FInPlaceLoad;
  Load.FOuterStamp = FInPlaceStamp;
  ++FInPlaceDepth;
  FInPlaceLoad = &Load;
  Load.FRoad = std::make_unique<TQxLoadRoad>(*view, true);
  // Under a hold of the picture (the road marked nothing) the holder has seen to the workers, which need it.
  if (!Load.FRoad->From()) return false;
  FInPlaceStamp = Load.FRoad->From();
  const uint64_t attached = FAttachSerial.load();
  const auto& h = QxIOViewHooks();
  // The loads asked before this one into the picture, through any component, end where they were asked: a
  // worker's hand-over would race with the writes made here. Nothing is written yet meanwhile: a load in
  // place that a handler run by the wait asks for goes in.
  Load.FSettling = true;
  Load.FRoad->MarkDepth(TQxPictureMutex::kInPlaceSettling);
  const uint64_t cut = WaitsCutForServed();
  const bool viewStays = !h.SettleLoads || h.SettleLoads(view);
  if (!StillAlive(Load.FAlive)) return true;
  Load.FSettling = false;
  Load.FRoad->MarkDepth(TQxPictureMutex::kInPlaceRoad);
  if (!viewStays || FAttachSerial.load() != attached || FAttachedQuillot != view) {
    Aborting = true;
    if (Params) Params->ReadError = "The view changed while the load waited for the loads asked before it";
    return true;
  }
  // A load into the picture whose worker waits for this thread (a handler of it, run here through Synchronize,
  // asked for this one) ends only after this call returns: this one can neither wait for it nor go in before
  // it, whose hand-over would then replace what this one showed.
  if (WaitsCutForServed() != cut) {
    RefuseForServedWorker();
    return true;
  }
  // Asked later, that load has the last word: this one would write over the picture it showed.
  if (view->ShownLoadStamp() > FInPlaceStamp) {
    Aborting = true;
    if (Params) Params->ReadError = "A load asked later went in while the load waited for the loads asked before it";
    return true;
  }
  return false;
}

bool TQuillotIO::RunAsync(std::function<void()> Work, bool Load, TInPlaceLoad* InPlace) {
  return HandToWorker(std::move(Work), Load, InPlace);
}

TQuillotIO::TWorkRun::TWorkRun(TQuillotIO& IO) : FIO(IO), FAlive(IO.FAlive), FMark(IO.Aborting.Serial()) {
  // Calls a worker waits for run on the main thread, which alone counts these.
  if (!TThread::IsMainThread()) return;
  // Only the outermost work asked from the worker's call keeps its result: the ones inside it write theirs.
  if (IO.FServedWorks == 0 && !IO.ServingOwnWorker()) return;
  IO.KeepResultForServedWorker();
  ++IO.FServedWorks;
  FServed = true;
}

TQuillotIO::TWorkRun::~TWorkRun() {
  // A handler the work ran may have freed the component.
  if (!FServed || !StillAlive(FAlive)) return;
  if (--FIO.FServedWorks == 0) FIO.HandBackResultToServedWorker();
}

bool TQuillotIO::HandToWorker(std::function<void()> Work, bool Load, TInPlaceLoad* InPlace) {
  // A worker's own calls run in place; only then is the caller's mode left unread there.
  if (IsInsideIOThread()) return false;
  if (Load && FAttachedQuillot && FAttachedQuillot->LoadsStopped()) {
    Aborting = true;
    if (Params) Params->ReadError = "The load was stopped before it began";
    return true;
  }
  if (FOwnsBitmap || !AsyncMode) {
    // A save run here comes after what the component's workers still do (they write the same result fields)
    // and after the hand-overs they left for this thread: the picture saved is the one the loads asked before
    // it leave, not the one they are about to replace.
    if (!Load) return !SettleBeforeSave();
    return Load && InPlace ? BeginInPlace(*InPlace) : false;
  }
  // A save on a worker reads the view's picture as it stands when it begins: with none of this component's own
  // work before it, the loads asked before it into the view through other components (their hand-overs to
  // this thread too) end first, or it would write the picture they are about to replace. Queued behind work
  // of its own, it keeps its turn and the caller is not held.
  if (!Load && !FGoing && !HasWork() && !SettleBeforeSave(false)) return true;
  if (FGoing) {
    Aborting = true;
    // A save's caller reads its reason where every save leaves it.
    if (Params)
      (Load ? Params->ReadError : Params->WriteError) = "The component was going when the work was asked for";
    return true;
  }
  // The result left by an earlier load or save (its failure and its reason) must not be read as this one's while
  // its worker has yet to begin: it reads as before any work, until the worker says otherwise. With earlier
  // work still running, that one writes the result first and this one clears it as it begins.
  if (Params && WorkersRunning() == 0 && FInPlaceDepth == 0) {
    std::string& reason = Load ? Params->ReadError : Params->WriteError;
    if (!reason.empty()) reason.clear();
    Aborting = false;
  }
  TViewPlace place{this};
  if (FAttachedQuillot) {
    const auto& h = QxIOViewHooks();
    place.HasWindow = h.HasParent && h.HasParent(FAttachedQuillot);
    place.HearsImageChange = h.HearsImageChange && h.HearsImageChange(FAttachedQuillot);
  }
  uint64_t ticket, stamp;
  {
    std::lock_guard<std::mutex> l(FThreadLock);
    ++FPendingThreads;
    ticket = FNextTicket++;
    stamp = QxNextLoadStamp();
    FTicketStamps.emplace_back(ticket, stamp);
  }
  try {
    std::thread([this, stamp, ticket, Load, place, Work = std::move(Work)]() mutable {
      tlWorkerStamp = stamp;
      tlWorkerTicket = ticket;
      tlViewRefused = std::make_shared<std::atomic<bool>>(false);
      tlViewRefusedOwner = this;
      tlViewPlace = place;
      const auto gone = std::make_shared<std::atomic<bool>>(false);
      bool cancelled, unheard;
      {
        std::unique_lock<std::mutex> l(FThreadLock);
        FThreadList.push_back(std::this_thread::get_id());
        FThreadSerials.emplace_back(ticket, TThread::CurrentSerial());
        FWorkerMarks.push_back({ticket, std::this_thread::get_id(), gone});
        FTurnChanged.wait(l, [&] {
          return FTurn == ticket && (ticket < FCancelBelow || (!EarlierPutAside(ticket) &&
                                                               (FAfterWorkersRunning == 0 || FWaitsInAfterWorkers > 0)));
        });
        cancelled = ticket < FCancelBelow;
        unheard = FFreedOnWorker;
      }
      // The view stays attached while the workers run (attaching elsewhere waits for them), but which of its
      // bitmaps is the target changes on the view's thread when its layers change, also while a load a
      // handler asked for meanwhile runs: that is read under the picture locks only.
      std::unique_ptr<TQxBitmap> own;
      const uint64_t attached = FAttachSerial.load();
      if (Load && !cancelled && FAttachedQuillot && !FOwnsBitmap) {
        // The load reads into a bitmap of its own, which replaces the view's picture when the load shows it;
        // the shown picture is not copied for it (a load that writes nothing leaves the view alone).
        own = std::make_unique<TQxBitmap>();
        TPictureLocks picture;
        const TPictureLock lock = LockPicture(picture, attached);
        if (lock == TPictureLock::Locked && !FWorkBitmap)
          own.reset();
        else if (lock == TPictureLock::Locked)
          own->BWConversion = FWorkBitmap->BWConversion;
        // A view going meanwhile never gets the picture: the load still reads into a bitmap of its own.
        if (own) tlTarget = {this, own.get(), WriteMark(own.get()), attached, false};
      }
      try {
        if (cancelled) {
          Aborting = true;
          if (!unheard) DoFinishWork();
        } else {
          Work();
        }
      } catch (...) {
        if (tlFreedHere != this && !gone->load()) Aborting = true;
      }
      tlTarget = {};
      own.reset();
      tlSaveCopy.reset();
      Work = nullptr;  // what the call held goes before the component may
      if (tlFreedHere == this || gone->load()) {
        // A handler freed the component (here, or on the view's thread while this worker waited for it), which
        // left the bookkeeping for this worker as it went.
        tlFreedHere = nullptr;
        tlViewRefused.reset();
        tlViewRefusedOwner = nullptr;
        tlViewPlace = {};
        return;
      }
      std::weak_ptr<bool> alive;
      std::shared_ptr<std::recursive_mutex> gate;
      {
        std::lock_guard<std::mutex> l(FThreadLock);
        if (Application) {
          // Those whose calls the message loop ran meanwhile are let go here: the list stays short.
          std::erase_if(FLeftSerials, [](const auto& s) { return !Application->HasQueued(s.second); });
          if (Application->HasQueued(TThread::CurrentSerial()))
            FLeftSerials.emplace_back(ticket, TThread::CurrentSerial());
        }
        // Read before leaving: once left, a wait for the workers may return and the component go.
        if (!FAfterWorkers.empty()) {
          alive = FAlive;
          gate = FServeGate;
        }
        LeaveWorkers(ticket);
      }
      // The component may be gone from here on: only what was read above is used. What this worker put
      // aside runs in the message loop, unless a wait for the workers ran it first.
      if (!alive.expired() && Application) {
        TQuillotIO* self = this;
        Application->Queue([self, alive, gate] {
          const std::lock_guard<std::recursive_mutex> g(*gate);
          if (StillAlive(alive)) self->ServeAfterWorkers();
        });
      }
    }).detach();
  } catch (...) {
    std::lock_guard<std::mutex> l(FThreadLock);
    // No worker holds the ticket: its turn is passed over.
    ForgetTicket(FTicketStamps, ticket);
    FLostTickets.push_back(ticket);
    if (FTurn == ticket) PassTurn();
    if (--FPendingThreads == 0) FThreadsDone.notify_all();
    throw;
  }
  return true;
}

void TQuillotIO::LeaveWorkers(uint64_t Ticket) {
  const auto mark =
      std::find_if(FWorkerMarks.begin(), FWorkerMarks.end(), [Ticket](const TWorkerMark& m) { return m.Ticket == Ticket; });
  std::thread::id id = std::this_thread::get_id();
  if (mark != FWorkerMarks.end()) {
    id = mark->Id;
    // Left for it by another thread: the worker finds the component gone.
    if (id != std::this_thread::get_id()) mark->Gone->store(true);
    FWorkerMarks.erase(mark);
  }
  FThreadList.erase(std::find(FThreadList.begin(), FThreadList.end(), id));
  const auto serial = std::find_if(FThreadSerials.begin(), FThreadSerials.end(),
                                   [Ticket](const auto& s) { return s.first == Ticket; });
  if (serial != FThreadSerials.end()) FThreadSerials.erase(serial);
  ForgetTicket(FTicketStamps, Ticket);
  PassTurn();
  if (--FPendingThreads == 0) FThreadsDone.notify_all();
}

bool TQuillotIO::ServingOwnWorker() {
  const std::vector<uint64_t> serving = TThread::ServingFor();
  if (serving.empty()) return false;
  std::lock_guard<std::mutex> l(FThreadLock);
  return std::any_of(FThreadSerials.begin(), FThreadSerials.end(), [&serving](const auto& s) {
    return std::find(serving.begin(), serving.end(), s.second) != serving.end();
  });
}

void TQuillotIO::PassTurn() {
  ++FTurn;
  for (auto lost = std::find(FLostTickets.begin(), FLostTickets.end(), FTurn); lost != FLostTickets.end();
       lost = std::find(FLostTickets.begin(), FLostTickets.end(), FTurn)) {
    FLostTickets.erase(lost);
    ++FTurn;
  }
  FTurnChanged.notify_all();
}

bool TQuillotIO::ViewHasWindow(TQxView* View) const {
  if (tlViewPlace.Owner == this && View == FAttachedQuillot) return tlViewPlace.HasWindow;
  const auto& h = QxIOViewHooks();
  return h.HasParent && h.HasParent(View);
}

bool TQuillotIO::RunAfterWorker(TQxView* View, std::function<void()> Work) {
  if (!View || !Application || !OnWorker()) return false;
  // No message loop serves a view on no window on its own: the load is not over for a caller who polls.
  const bool counted = !ViewHasWindow(View);
  std::lock_guard<std::mutex> l(FThreadLock);
  FAfterWorkers.push_back({tlWorkerTicket, std::move(Work), counted});
  if (counted) ++FHandOversLeft;
  return true;
}

bool TQuillotIO::HandOverAfterWorker(TQxView* View, std::function<void()> Work) {
  if (!View || !Application || !OnWorker()) return false;
  // No message loop serves a view on no window on its own: the load is not over for a caller who polls.
  const bool counted = !ViewHasWindow(View);
  {
    std::lock_guard<std::mutex> l(FThreadLock);
    FAfterWorkers.push_back({tlWorkerTicket, std::move(Work), counted});
    if (counted) ++FHandOversLeft;
  }
  tlHandedOver = this;
  return true;
}

void TQuillotIO::RunForView(std::function<void()> Work) {
  TQxView* view = FAttachedQuillot;
  if (!view) return;
  if (!OnWorker()) {
    // Held to go with the picture: a handler run by the load meanwhile may free the view or move the
    // component on, and then it is not this view's.
    const uint64_t attached = FAttachSerial.load();
    for (TForViewHeld* held = tlForViewHeld; held; held = held->Outer)
      if (held->On && &held->IO == this) {
        held->Works.push_back([this, view, attached, Work = std::move(Work)] {
          if (FAttachSerial.load() != attached || FAttachedQuillot != view) return;
          Work();
        });
        return;
      }
    Work();
    return;
  }
  const uint64_t attached = FAttachSerial.load(), stamp = tlWorkerStamp;
  std::shared_ptr<std::atomic<bool>> refused = tlViewRefusedOwner == this ? tlViewRefused : nullptr;
  std::function<void()> run = [this, view, attached, stamp, refused, Work = std::move(Work)] {
    if (FAttachSerial.load() != attached || FAttachedQuillot != view) return;
    // The view shows a later load's picture, or kept its own: this one's state is not its.
    if (view->ShownLoadStamp() > stamp || (refused && *refused)) return;
    Work();
  };
  for (TForViewHeld* held = tlForViewHeld; held; held = held->Outer)
    if (held->On && &held->IO == this) {
      held->Works.push_back(std::move(run));
      return;
    }
  std::lock_guard<std::mutex> l(FThreadLock);
  FAfterWorkers.push_back({tlWorkerTicket, std::move(run)});
}

TQuillotIO::TForViewHeld::TForViewHeld(TQuillotIO& AIO)
    : IO(AIO), Alive(AIO.AliveToken()), Unwinding(std::uncaught_exceptions()) {
  Linked = On = true;
  Outer = tlForViewHeld;
  tlForViewHeld = this;
}

TQuillotIO::TForViewHeld::~TForViewHeld() {
  if (!Linked) return;
  tlForViewHeld = Outer;
  // Left by an exception (the component may be gone, freed by a handler) or by a load that failed and left
  // the picture as it was: the view's state stays as it was too.
  if (std::uncaught_exceptions() > Unwinding) return;
  const std::shared_ptr<bool> alive = Alive.lock();
  if (!alive || !*alive || (IO.Aborting && !Shown)) return;
  Release();
}

void TQuillotIO::TForViewHeld::Release() {
  if (Works.empty()) return;
  auto works = std::move(Works);
  Works.clear();
  // The scope of a larger load through the same component holds them on, to go with its picture.
  for (TForViewHeld* held = Outer; held; held = held->Outer)
    if (held->On && &held->IO == &IO) {
      for (auto& w : works) held->Works.push_back(std::move(w));
      return;
    }
  if (IO.OnWorker()) {
    std::lock_guard<std::mutex> l(IO.FThreadLock);
    for (auto& w : works) IO.FAfterWorkers.push_back({tlWorkerTicket, std::move(w)});
    return;
  }
  for (auto& w : works) w();
}

std::shared_ptr<TQuillotIO::TForViewHeld::TWork> TQuillotIO::TForViewHeld::Take() {
  auto work = std::make_shared<TWork>();
  work->Works = std::move(Works);
  Works.clear();
  work->Refused = tlViewRefusedOwner == &IO ? tlViewRefused : nullptr;
  // What the load leaves for the view from here on follows the hand-over in the queue, as before.
  On = false;
  return work;
}

void TQuillotIO::TForViewHeld::TWork::Run() {
  if (Refused) *Refused = false;
  auto works = std::move(Works);
  Works.clear();
  for (auto& w : works) w();
}

void TQuillotIO::TForViewHeld::TWork::Refuse() const {
  if (Refused) *Refused = true;
}

bool TQuillotIO::EarlierPutAside(uint64_t Ticket) const {
  return !FAfterWorkers.empty() && FAfterWorkers.front().Ticket < Ticket;
}

bool TQuillotIO::HasPutAside() {
  std::lock_guard<std::mutex> l(FThreadLock);
  return !FAfterWorkers.empty() || FAfterWorkersRunning > 0;
}

bool TQuillotIO::ServeAfterWorkers(uint64_t Below) {
  if (!TThread::IsMainThread()) return true;
  const std::weak_ptr<bool> alive = FAlive;
  const bool going = !*FAlive;
  for (;;) {
    std::function<void()> run;
    bool counted = false;
    {
      std::lock_guard<std::mutex> l(FThreadLock);
      // Taken off before it runs: what it runs may serve the rest, or free the component and the queue.
      if (FAfterWorkers.empty() || FAfterWorkers.front().Ticket >= std::min(FTurn, Below)) return true;
      run = std::move(FAfterWorkers.front().Run);
      counted = FAfterWorkers.front().Counted;
      FAfterWorkers.pop_front();
      ++FAfterWorkersRunning;
    }
    {
      // Counted down also when what runs frees the component (its lock and counts with it).
      struct TDone {
        TQuillotIO* Self;
        const std::weak_ptr<bool>& Alive;
        bool Going, Counted;
        ~TDone() {
          if (!Going && !StillAlive(Alive)) return;
          std::lock_guard<std::mutex> l(Self->FThreadLock);
          --Self->FAfterWorkersRunning;
          if (Counted) --Self->FHandOversLeft;
          Self->FTurnChanged.notify_all();
        }
      } done{this, alive, going, counted};
      run();
    }
    if (!going && !StillAlive(alive)) return false;
  }
}

namespace {
// This thread holds the picture of View (or of a view sharing it): the workers writing it wait for that hold,
// and whoever took it has seen to them.
bool PictureHeldHere(TQxView* View) {
  const auto me = std::this_thread::get_id();
  if (View->PictureLock().HeldBy(me)) return true;
  if (const TQxView::TChainLocks& chain = View->ChainLocks())
    for (const auto& lock : *chain)
      if (lock->HeldBy(me)) return true;
  return false;
}
}  // namespace

bool TQuillotIO::SettleBeforeSave(bool OwnWork) {
  // A worker of this component waiting for this very call ends only after it: nothing can be waited for.
  if (IsInsideIOThread() || ServingOwnWorker()) return true;
  const std::weak_ptr<bool> alive = FAlive;
  const uint64_t attached = FAttachSerial.load();
  const auto changed = [&] {
    // A handler the wait ran may have freed the component: nothing is left to save.
    if (!StillAlive(alive)) return true;
    // Or freed or changed the view it shows in: what stands now is not the picture the save was asked for.
    if (FAttachSerial.load() == attached) return false;
    Aborting = true;
    if (Params) Params->WriteError = "The view changed while the save waited for the loads asked before it";
    return true;
  };
  // Every component loading into the view writes the picture saved, this one's or another's: their loads
  // asked before the save (their hand-overs to this thread included) end first.
  const auto& h = QxIOViewHooks();
  if (FAttachedQuillot && h.SettleLoads && TThread::IsMainThread() && !PictureHeldHere(FAttachedQuillot)) {
    const bool viewStays = h.SettleLoads(FAttachedQuillot);
    if (changed()) return false;
    if (!viewStays) {
      Aborting = true;
      if (Params) Params->WriteError = "The view changed while the save waited for the loads asked before it";
      return false;
    }
  }
  // This component's own workers, its saves among them, which write the same result fields.
  if (OwnWork && HasWork()) {
    WaitThreads(false);
    if (changed()) return false;
  }
  return true;
}

bool TQuillotIO::HasWork() {
  // What a wait on the GUI thread would wait for or run; never what it leaves (put aside behind a turn that
  // is still running, when called from inside it), or callers that wait until there is none never end.
  std::lock_guard<std::mutex> l(FThreadLock);
  if (FPendingThreads > 0) return true;
  return TThread::IsMainThread() && !FAfterWorkers.empty() && FAfterWorkers.front().Ticket < FTurn;
}

int32_t TQuillotIO::PendingWorkers() {
  // Read on the view's thread only, where its handler is set.
  const auto& h = QxIOViewHooks();
  const bool hears = TThread::IsMainThread() && FAttachedQuillot && h.HearsImageChange && h.HearsImageChange(FAttachedQuillot);
  std::lock_guard<std::mutex> l(FThreadLock);
  int32_t n = FPendingThreads + FHandOversLeft;
  if (hears)
    n += int32_t(std::count_if(FAfterWorkers.begin(), FAfterWorkers.end(), [](const TAfterWorker& w) { return w.Change; }));
  return n;
}

int32_t TQuillotIO::WorkersRunning() {
  std::lock_guard<std::mutex> l(FThreadLock);
  return FPendingThreads;
}

bool TQuillotIO::StillAlive(const std::weak_ptr<bool>& Alive) {
  const std::shared_ptr<bool> p = Alive.lock();
  return p && *p;
}

bool TQuillotIO::WaitThreadsKept(bool Abort) {
  const std::weak_ptr<bool> alive = FAlive;
  // The component's own closing steps wait too, when it is already going: it is still there for them.
  if (!*FAlive) {
    WaitAll(Abort);
    return true;
  }
  WaitAll(Abort);
  return StillAlive(alive);
}

void TQuillotIO::WaitThreads(bool Abort) {
  // What a road under way holds back could end only by going in now, where the road then replaces it.
  if (!Abort && !FGoing && TThread::IsMainThread() && TQxLoadRoad::AskedFrom(FAttachedQuillot) != UINT64_MAX) {
    WaitThreadsAskedSoFar();
    return;
  }
  // Asked from a call one of the workers waits for on this thread: that worker and those after it end only
  // after the call returns; the wait goes up to it.
  uint64_t served;
  {
    std::lock_guard<std::mutex> l(FThreadLock);
    served = ServedTicketLocked();
  }
  if (served != UINT64_MAX) {
    NoteWaitCut();
    WaitWorkers(Abort, served);
    return;
  }
  WaitAll(Abort);
}

void TQuillotIO::WaitAll(bool Abort) { WaitWorkers(Abort, UINT64_MAX); }

bool TQuillotIO::WaitThreadsAskedSoFar() {
  uint64_t before;
  bool cut = false;
  {
    std::lock_guard<std::mutex> l(FThreadLock);
    before = FNextTicket;
    // Inside a road, so far is up to the road's start: the loads asked since wait for its end.
    const uint64_t from = TQxLoadRoad::AskedFrom(FAttachedQuillot);
    for (const auto& t : FTicketStamps)
      if (t.second >= from) {
        before = t.first;
        break;
      }
    // A worker whose Synchronize call this thread is running cannot end before the call returns, nor can those
    // whose turn comes after it: the wait goes up to it (what the workers before it put aside still runs).
    if (const uint64_t served = ServedTicketLocked(); served < before) {
      before = served;
      cut = true;
    }
  }
  if (cut) NoteWaitCut();
  WaitWorkers(false, before);
  return !cut;
}

uint64_t TQuillotIO::WaitsCutForServed() {
  if (!TThread::IsMainThread()) return 0;
  return size_t(WaitDepth) < WaitsCutAt.size() ? WaitsCutAt[size_t(WaitDepth)] : 0;
}

void TQuillotIO::RefuseForServedWorker(bool Write, const char* Reason) {
  const bool own = ServingOwnWorker();
  if (own) KeepResultForServedWorker();
  Aborting = true;
  if (Params) (Write ? Params->WriteError : Params->ReadError) = Reason;
  if (own) HandBackResultToServedWorker();
}

void TQuillotIO::KeepResultForServedWorker() {
  TServedResult* const own = FServedResult.load();
  // Inside a work asked from the call, what is written is that work's: its start kept the worker's result.
  if (!own || FServedWorks > 0) return;
  if (std::exchange(own->Kept, true)) {
    // A stop the handler asked since the last call handed the result back is the worker's own.
    if (Aborting.Stores() != FRefusalStore) own->Aborting = Aborting;
    return;
  }
  if (Params) {
    own->ReadError = Params->ReadError;
    own->WriteError = Params->WriteError;
  }
  // A stop the caller asked before (in the same handler) stays asked.
  own->Aborting = Aborting;
}

void TQuillotIO::HandBackResultToServedWorker() {
  if (FServedWorks > 0) return;
  // The worker reads the flag as its own: it is blocked until the call returns, and gets its result back then.
  FRefusalStore = Aborting.Stores();
  ++FServedRefusals;
}

// Before: only the work of tickets below it is waited for (the workers take their turns in ticket order, so
// the turn reaching it means they have all left); UINT64_MAX waits for every worker.
void TQuillotIO::WaitWorkers(bool Abort, uint64_t Before) {
  // On the GUI thread the wait is counted in: a free on another thread meanwhile waits for it to leave, so
  // nothing of the component goes while it is read here.
  struct TGuiWait {
    std::shared_ptr<TGuiWaits> Waits;
    ~TGuiWait() {
      if (!Waits) return;
      const std::lock_guard<std::mutex> g(Waits->Lock);
      if (--Waits->Count == 0) Waits->Left.notify_all();
    }
  } guiWait;
  if (TThread::IsMainThread()) {
    std::shared_ptr<TGuiWaits> waits = FGuiWaits;
    const std::lock_guard<std::mutex> g(waits->Lock);
    // Being freed on another thread, its workers ended: nothing is left to wait for.
    if (waits->Freeing) return;
    ++waits->Count;
    guiWait.Waits = std::move(waits);
  }
  TGuiWaits* const gui = guiWait.Waits.get();
  // Waited for whole, the loads a road holds back go in now: the wait would not end otherwise.
  struct TForAll {
    TQuillotIO* Self;
    std::weak_ptr<bool> Alive;
    bool On;
    ~TForAll() {
      if (On && !Alive.expired()) --Self->FWaitsForAll;
    }
  } forAll{this, FAlive, Before == UINT64_MAX};
  if (forAll.On) ++FWaitsForAll;
  // Handlers run by the wait begin roads of their own (see TQxLoadRoad).
  struct TWaiting {
    bool On = TThread::IsMainThread();
    TWaiting() {
      if (On) ++WaitDepth;
    }
    ~TWaiting() {
      if (On) --WaitDepth;
    }
  } waiting;
  std::unique_lock<std::mutex> l(FThreadLock);
  if (Abort) {
    Aborting = true;
    FCancelBelow = FNextTicket;
  }
  auto done = [this, Before] { return Before == UINT64_MAX ? FPendingThreads == 0 : FTurn >= Before; };
  if (!TThread::IsMainThread()) {
    // The turn passing is told on another condition: a bounded wait looks again now and then.
    while (!done()) FThreadsDone.wait_for(l, std::chrono::milliseconds(5), done);
    return;
  }
  // A worker's handler may wait in Synchronize for this thread, or for a call it queued for it: what it waits
  // for runs here meanwhile.
  // What runs may free this component, which waits for its workers as it goes: then nothing of it is
  // touched again. (The token is read, not only its presence: a queued hand-over may hold it.)
  // What workers that have left put aside for this thread runs here too, so the loads have ended, finish
  // events and all, when the wait returns.
  const std::weak_ptr<bool> alive = FAlive;
  const bool going = !*FAlive;
  auto ready = [this, Before] {
    return !FAfterWorkers.empty() && FAfterWorkers.front().Ticket < std::min(FTurn, Before);
  };
  // Waited for from inside what a worker put aside: the workers after it go on meanwhile.
  struct TInside {
    TQuillotIO* Self;
    std::unique_lock<std::mutex>& L;
    bool On;
    ~TInside() {
      if (!On || !L.owns_lock()) return;
      --Self->FWaitsInAfterWorkers;
    }
  } inside{this, l, FAfterWorkersRunning > 0};
  if (inside.On) {
    ++FWaitsInAfterWorkers;
    FTurnChanged.notify_all();
  }
  // Only the calls the workers waited for queued: what other threads queued (other components' events) runs
  // in the message loop, never inside this wait or a destructor that waits here.
  // Nor does a Synchronize of another thread run here. A worker's calls run before what it put aside (its
  // image change and finish event): only the workers that had left when their calls were served have theirs
  // run in a pass.
  std::vector<uint64_t> waitedFor, left;
  while (!done() || ready()) {
    waitedFor.clear();
    left.clear();
    for (const auto& [ticket, serial] : FThreadSerials)
      if (ticket < Before) waitedFor.push_back(serial);
    for (const auto& [ticket, serial] : FLeftSerials)
      if (ticket < Before) left.push_back(serial);
    waitedFor.insert(waitedFor.end(), left.begin(), left.end());
    const uint64_t leftBelow = std::min(FTurn, Before);
    l.unlock();
    TThread::CheckSynchronize(waitedFor);
    if (Application && (going || StillAlive(alive))) {
      Application->ServeQueued(waitedFor);
      if (!going && !StillAlive(alive)) {
        l.release();
        return;
      }
      if (!left.empty()) {
        // Nothing more comes from a worker that has left.
        std::lock_guard<std::mutex> g(FThreadLock);
        std::erase_if(FLeftSerials, [&left](const auto& s) {
          return std::find(left.begin(), left.end(), s.second) != left.end();
        });
      }
    }
    if ((!going && !StillAlive(alive)) || !ServeAfterWorkers(leftBelow)) {
      l.release();
      return;
    }
    l.lock();
    FThreadsDone.wait_for(l, std::chrono::milliseconds(5), [&] { return done() || ready() || gui->Freeing; });
    // Freed on another thread now: it waits for this wait to leave.
    if (gui->Freeing) return;
  }
}

// ============================================================ services

TQxProgressInfo TQuillotIO::MakeProgress(bool WithCallback) {
  TQxProgressInfo p;
  if (WithCallback) {
    // The handler may free this component, or the view whose picture the work writes: the work then stops
    // at once and unwinds, touching neither again (nor the flag below, which goes with the component).
    auto lost = std::make_shared<std::atomic<int>>(qxlNone);
    p.Lost = lost;
    // What the work writes may go while the view and this component stay: the bitmap itself (its layer
    // removed, cleared, replaced or merged away) or the image control whose picture it is.
    std::shared_ptr<TQxBitmapWatch> target;
    const TQxBitmap* written = nullptr;
    TImage* image = nullptr;
    // Watched wherever the handler runs on the thread that writes the target: the GUI thread, or a worker
    // whose handler is called on it (a caller's bitmap, a view on no window). A handler posted to the
    // view's thread cannot reach what a worker writes. The image control, a GUI object, is watched on the
    // GUI thread; elsewhere (a caller running the work on a thread of its own) its going is told by the
    // component letting go of it, which frees the rows the work writes as well: the picture was freed, not
    // changed, on every thread.
    const bool gui = TThread::IsMainThread();
    if (gui || !PostsProgress()) {
      written = WorkTarget();
      target = std::make_shared<TQxBitmapWatch>(written);
    }
    image = FAttachedTImage;
    p.OnProgress = [this, alive = std::weak_ptr<bool>(FAlive), lost, target, written, image, gui](TObject* Sender,
                                                                                                 int32_t per) {
      if (lost->load()) QxWorkLost(lost->load());
      if (!OnProgress) return;  // no handler to free anything
      const bool going = !*FAlive;  // the component's own closing steps still have it
      // The view whose picture is written: a linked view's is its main view's.
      const TQxPictureWatch picture(TThread::IsMainThread() ? FAttachedQuillot : nullptr);
      // An image control let go of since the work began took its bitmap with it.
      const TControlWatch shown(gui && image && FAttachedTImage == image ? image : nullptr);
      // Rows the handler reallocates, resizes or moves (an undo, a nested work, a new size or format) leave
      // the reader or writer with pointers into storage that is gone.
      const TQxBitmapWatch rows(target && !target->Gone() ? written : nullptr, true);
      auto what = [&]() -> int {
        if (!(going || StillAlive(alive)) || picture.Gone()) return qxlOwner;
        if ((target && target->Gone()) || (image && ((gui && !shown) || FAttachedTImage != image))) return qxlPicture;
        if (rows.Changed()) return qxlPictureChanged;
        return qxlNone;
      };
      auto stop = [&](int What) {
        lost->store(What);
        QxWorkLost(What);
      };
      try {
        DoProgress(Sender, per);
      } catch (...) {
        // A handler that freed them and then raised, its own error or a nested work's: whoever catches
        // it must not take the component for alive, and those that swallow a reader's errors pass this on.
        const int w = what();
        if (w == qxlNone) throw;
        stop(w);
      }
      if (const int w = what()) stop(w);
    };
    p.Sender = this;
  }
  p.AbortFlag = &Aborting;
  return p;
}

bool TQuillotIO::MakeConsistentBitmap(TQxPixelFormatSet Allowed) {
  TQxBitmap* work = WorkTarget();
  if (!work) return false;
  // A load's own bitmap has nothing to pick up from the view's, which may change meanwhile.
  if (!(tlTarget.Owner == this && tlTarget.Bitmap) && FVclBitmap && work == FWorkBitmap)
    work->AttachTBitmap(FVclBitmap, false);
  if (Allowed.Empty()) return true;
  return Allowed.Contains(work->PixelFormat());
}

bool TQuillotIO::PostsProgress() {
  return FAttachedQuillot && QxIOViewHooks().PostToView && OnWorker() && ViewHasWindow(FAttachedQuillot);
}

void TQuillotIO::DoProgress(TObject* Sender, int32_t per) {
  if (!OnProgress) return;
  if (PostsProgress()) {
    // The view's handler runs as this component's: it is told which by the result flag's serial.
    QxIOViewHooks().PostToView(FAttachedQuillot, QX_WM_IOPROGRESS, static_cast<uintptr_t>(per),
                               static_cast<intptr_t>(Aborting.Serial()));
    return;
  }
  // A copy runs: the handler may free the component, and the handler with it.
  const TQxProgressEvent handler = OnProgress;
  const THandlerMark inHandler(Aborting.Serial());
  if (TThread::IsMainThread()) {
    handler(Sender, per);
    return;
  }
  RunWorkerHandler([&] { handler(Sender, per); });
}

void TQuillotIO::RunWorkerHandler(const std::function<void()>& Handler) {
  // Calls the handler made on the view's thread that this worker waits for (a load in place refused there
  // for it would have waited for this worker, a document's close, a work of its own) wrote the result this
  // work goes on or ends with: this work's own is put back (unless written since), however many such calls
  // the handler made.
  const std::weak_ptr<bool> alive = FAlive;
  const uint64_t refusals = FServedRefusals.load();
  TServedResult own;
  struct TServing {
    TQuillotIO* Self;
    const std::weak_ptr<bool>& Alive;
    TServedResult* Outer;
    ~TServing() {
      if (StillAlive(Alive)) Self->FServedResult.store(Outer);
    }
  } serving{this, alive, FServedResult.exchange(&own)};
  Handler();
  if (!StillAlive(alive) || !own.Kept || FServedRefusals.load() == refusals || Aborting.Stores() != FRefusalStore)
    return;
  Aborting = own.Aborting;
  if (Params) {
    Params->ReadError = own.ReadError;
    Params->WriteError = own.WriteError;
  }
}

namespace {
std::atomic<uint64_t> ResultFlagsMade{0};
// The result a finish event running on this thread reads for the flag of serial Serial (0: none).
struct TPresented {
  uint64_t Serial;
  bool Value;
};
thread_local TPresented Presented{0, false};
}  // namespace

TQxIOResultFlag::TQxIOResultFlag() : std::atomic<bool>(false), FSerial(++ResultFlagsMade) {}

bool TQxIOResultFlag::load(std::memory_order Order) const noexcept {
  if (Presented.Serial == FSerial) return Presented.Value;
  return std::atomic<bool>::load(Order);
}

void TQxIOResultFlag::store(bool Value, std::memory_order Order) noexcept {
  // A load or save of this thread's own: from here on it reads what it wrote.
  if (Presented.Serial == FSerial) Presented.Serial = 0;
  std::atomic<bool>::store(Value, Order);
  ++FStores;
}

void TQxIOResultFlag::Present(uint64_t Serial, bool Value, const std::function<void()>& Fn) {
  struct TRestore {
    TPresented Outer;
    ~TRestore() { Presented = Outer; }
  } restore{Presented};
  if (Serial) Presented = {Serial, Value};
  Fn();
}

void TQuillotIO::DoFinishWork() {
  // A load in place has written its picture: what its handlers ask for goes in from here on.
  if (FInPlaceLoad && TThread::IsMainThread()) EndInPlaceWrites();
  {
    // The progress handler may free the component: its finish event goes with it.
    const std::weak_ptr<bool> alive = FAlive;
    const bool going = !*FAlive;
    DoProgress(this, 100);
    if (!going && !StillAlive(alive)) return;
  }
  if (!OnFinishWork || QuietFinishes > 0) return;
  if (FAttachedQuillot && OnWorker()) {
    // The event runs on the view's thread once this worker has left, maybe after another load: it carries
    // this one's result. A view gone or left meanwhile gets none, nor does one whose going stopped this load
    // (it is being freed, maybe by a finish handler of its own).
    TQxView* view = FAttachedQuillot;
    const uint64_t attached = FAttachSerial.load(), serial = Aborting.Serial();
    if (ViewWentAway(attached)) return;
    const bool failed = Aborting;
    // The hand-over this worker put aside runs before the event and may yet fail (its view gone or left).
    const bool handedOver = tlHandedOver == this;
    // A view that goes changes the attachment first, so the serial tells a freed one too. A component moved
    // on meanwhile (from its worker) still gets its event. A view with a window, or one a hand-over went into,
    // reports it through its own finish event; into a view on no window the component reports it itself.
    const bool throughView = handedOver || ViewHasWindow(view);
    if (RunAfterWorker(view, [this, view, attached, serial, failedThen = failed, handedOver, throughView] {
          const bool failed = failedThen || (handedOver && Aborting);
          if (throughView && FAttachSerial.load() == attached && FAttachedQuillot == view)
            view->Perform(QX_WM_IOFINISH, failed ? 1 : 0, static_cast<intptr_t>(serial));
          else if (!ViewWentAway(attached) && OnFinishWork) {
            const TNotifyEvent handler = OnFinishWork;
            TQxIOResultFlag::Present(serial, failed, [this, &handler, serial] {
              const THandlerMark inHandler(serial);
              handler(this);
            });
          }
        }))
      return;
  }
  // A copy runs: the handler may free the component, and the handler with it.
  const TNotifyEvent handler = OnFinishWork;
  const THandlerMark inHandler(Aborting.Serial());
  if (TThread::IsMainThread()) {
    handler(this);
    return;
  }
  // The work is over, and what its caller reads afterwards is its result, not what calls its handler made on
  // the view's thread said.
  RunWorkerHandler([&] { handler(this); });
}

void TQxIOResultFlag::RunHandler(uint64_t Serial, const std::function<void()>& Fn) {
  const THandlerMark inHandler(Serial);
  Fn();
}

bool TQxIOResultFlag::InHandler(uint64_t Serial) {
  for (auto it = tlRunning.rbegin(); it != tlRunning.rend(); ++it)
    if (it->Serial == Serial) return it->Handler;
  return false;
}

TQxWorkMark::TQxWorkMark(uint64_t Serial) : FSerial(Serial) { PushRunMark(Serial, false); }
TQxWorkMark::~TQxWorkMark() { PopRunMark(FSerial, false); }

bool TQuillotIO::InOwnHandler() const { return TQxIOResultFlag::InHandler(Aborting.Serial()); }

uint64_t TQuillotIO::CurrentLoadStamp() {
  if (OnWorker()) return tlWorkerStamp;
  // A load running in place is stamped at its start: loads asked meanwhile, held until its end, come after.
  return FInPlaceStamp ? FInPlaceStamp : QxNextLoadStamp();
}

void TQuillotIO::UpdateView() { ShowView(true); }

void TQuillotIO::UpdateViewAfterLoad(uint64_t WritesBefore) {
  if (tlTarget.Owner == this) tlTarget.Final = true;
  ShowView(!Aborting || !WorkTarget() || WorkTarget()->WriteCount() != WritesBefore);
}

void TQuillotIO::ShowView(bool Shown) {
  if (Shown && !HandOver()) Shown = false;
  // A part of a larger load (a layer of a layers file) is not a load of its own: the larger one notes itself.
  if (Shown && FAttachedQuillot && QuietFinishes == 0) FAttachedQuillot->NoteLoadShown(CurrentLoadStamp());
  // The view's state read with the picture goes in first, so that its handlers find the two together.
  if (Shown)
    for (TForViewHeld* held = tlForViewHeld; held; held = held->Outer)
      if (&held->IO == this) {
        held->Shown = true;
        if (held->On) held->Release();
      }
  // A load that failed and left the picture as it was changed nothing its view or image control shows: the
  // picture keeps its transparency too.
  if (!Shown) return;
  if (FAttachedQuillot && OnWorker()) {
    // The view's bitmap, and which one it is, change on the view's thread under its picture locks.
    TPictureLocks picture;
    if (LockPicture(picture, FAttachSerial.load()) == TPictureLock::Locked && FVclBitmap && FWorkBitmap)
      FWorkBitmap->RemoveAlphaChannel(false, 0xFFFFFF);
  } else if (FVclBitmap && FWorkBitmap) {
    FWorkBitmap->RemoveAlphaChannel(false, 0xFFFFFF);
  }
  if (FAttachedQuillot) {
    auto& h = QxIOViewHooks();
    const bool windowless = !ViewHasWindow(FAttachedQuillot);
    if (!OnWorker()) {
      if (h.UpdateView) h.UpdateView(FAttachedQuillot);
      FAttachedQuillot->DoImageChange();
      return;
    }
    // The view hears of it on its own thread once this worker has left, before the finish event, whether or
    // not it has a window: what is posted to a window goes with it when the window is made again, and a
    // wait for the workers serves this queue, not the window's. A view on no window counts it while a
    // handler hears it (a caller who polls has a load that is not over until the handler ran); one no
    // handler heard when the load began counts from when one does (PendingWorkers), so that a caller who
    // polls without pumping, and has no handler, is not kept waiting.
    TQxView* view = FAttachedQuillot;
    const uint64_t attached = FAttachSerial.load();
    std::function<void()> change = [this, view, attached, windowless] {
      // Only while the view is still the one attached: one left meanwhile may be gone.
      if (FAttachSerial.load() != attached || FAttachedQuillot != view) return;
      const auto& hooks = QxIOViewHooks();
      if (!windowless && hooks.UpdateView) hooks.UpdateView(view);
      view->DoImageChange();
    };
    if (!Application) {
      view->DoImageChange();
      return;
    }
    const bool counted = windowless && (tlViewPlace.Owner != this || tlViewPlace.HearsImageChange);
    std::lock_guard<std::mutex> l(FThreadLock);
    FAfterWorkers.push_back({tlWorkerTicket, std::move(change), counted, windowless && !counted});
    if (counted) ++FHandOversLeft;
  } else if (FVclBitmap) {
    FVclBitmap->Modified();
  }
}

void TQuillotIO::UpdateViewDPI() {
  auto& h = QxIOViewHooks();
  if (FAttachedQuillot && h.IsQuillotView && h.IsQuillotView(FAttachedQuillot)) {
    TQxView* view = FAttachedQuillot;
    const int32_t x = Params->DpiX, y = Params->DpiY;
    // The view's own state changes on its own thread, where it paints: a worker leaves it for that thread,
    // where it runs once the worker has left (its handlers may wait for the workers).
    RunForView([&h, view, x, y] {
      if (h.IncUpdateLock) h.IncUpdateLock(view);
      view->SetDpi(x, y);
      if (h.DecUpdateLock) h.DecUpdateLock(view);
    });
  }
}

void TQuillotIO::ApplyDefaultDpi() {
  if (Params->DpiX < 2) Params->SetDpiX(QxDefaultDpiX);
  if (Params->DpiY < 2) Params->SetDpiY(QxDefaultDpiY);
}

namespace {

// Nearest-neighbour stretch of any format into Dest (already allocated).
void StretchNearest(TQxBitmap* Src, TQxBitmap* Dest) {
  const int32_t sw = Src->Width(), sh = Src->Height(), dw = Dest->Width(), dh = Dest->Height();
  const int32_t bpp = Src->BitCount();
  for (int32_t y = 0; y < dh; ++y) {
    const uint8_t* s = Src->Scanline(static_cast<int32_t>(static_cast<int64_t>(y) * sh / dh));
    uint8_t* d = Dest->Scanline(y);
    for (int32_t x = 0; x < dw; ++x) {
      const int32_t sx = static_cast<int32_t>(static_cast<int64_t>(x) * sw / dw);
      if (bpp == 1) {
        bool bit = (s[sx >> 3] & (0x80 >> (sx & 7))) != 0;
        if (bit)
          d[x >> 3] = uint8_t(d[x >> 3] | (0x80 >> (x & 7)));
        else
          d[x >> 3] = uint8_t(d[x >> 3] & ~(0x80 >> (x & 7)));
      } else {
        const int32_t b = bpp / 8;
        std::memcpy(d + static_cast<size_t>(x) * b, s + static_cast<size_t>(sx) * b, static_cast<size_t>(b));
      }
    }
  }
}

}  // namespace

void TQuillotIO::AdjustDPI() {
  if (MakeConsistentBitmap({})) AdjustDPIOf(WorkTarget());
}

void TQuillotIO::AdjustDPIOf(TQxBitmap* Bitmap) {
  TIOParamsVals& P = *Params;
  if (P.DpiX == P.DpiY || P.DpiX <= 0 || P.DpiY <= 0 || Bitmap->Width() == 0 || Bitmap->Height() == 0 ||
      P.Width <= 0 || P.Height <= 0)
    return;
  if (P.Height < P.Width) {
    P.Height = static_cast<int32_t>(Trunc(static_cast<double>(P.Height) / P.DpiY * P.DpiX));
    P.DpiY = P.DpiX;
  } else {
    P.Width = static_cast<int32_t>(Trunc(static_cast<double>(P.Width) / P.DpiX * P.DpiY));
    P.DpiX = P.DpiY;
  }
  if (P.Width <= 0 || P.Height <= 0) return;
  std::unique_ptr<TQxBitmap> alpha;
  if (Bitmap->HasAlphaChannel()) {
    alpha = std::make_unique<TQxBitmap>();
    alpha->AssignFrom(Bitmap->GetAlphaChannel());
  }
  TQxBitmap nb;
  if (FilteredAdjustDPI) {
    Bitmap->SetPixelFormat(TQxPixelFormat::qx24RGB);
    nb.Allocate(P.Width, P.Height, TQxPixelFormat::qx24RGB);
    QxResample(Bitmap, &nb, TResampleFilter::rfFastLinear);
  } else {
    nb.Allocate(P.Width, P.Height, Bitmap->PixelFormat());
    Bitmap->CopyPaletteTo(&nb);
    StretchNearest(Bitmap, &nb);
  }
  Bitmap->AssignFrom(&nb);
  if (alpha) StretchNearest(alpha.get(), Bitmap->GetAlphaChannel());
}

TQxBitmap* QxAdjustDPI(TQxBitmap* Bitmap, TIOParamsVals& Params, bool Filtered) {
  if (!Bitmap || Params.DpiX == Params.DpiY || Params.DpiX <= 0 || Params.DpiY <= 0 || Bitmap->Width() == 0 ||
      Bitmap->Height() == 0)
    return Bitmap;
  int32_t w = Params.Width, h = Params.Height;
  if (h < w) {
    h = static_cast<int32_t>(Trunc(static_cast<double>(h) / Params.DpiY * Params.DpiX));
    Params.SetDpiY(Params.DpiX);
  } else {
    w = static_cast<int32_t>(Trunc(static_cast<double>(w) / Params.DpiX * Params.DpiY));
    Params.SetDpiX(Params.DpiY);
  }
  Params.Width = w;
  Params.Height = h;
  if (w <= 0 || h <= 0) return Bitmap;
  auto* nb = new TQxBitmap();
  if (Filtered) {
    TQxBitmap src;
    src.AssignFrom(Bitmap);
    src.SetPixelFormat(TQxPixelFormat::qx24RGB);
    nb->Allocate(w, h, TQxPixelFormat::qx24RGB);
    QxResample(&src, nb, TResampleFilter::rfFastLinear);
  } else {
    nb->Allocate(w, h, Bitmap->PixelFormat());
    Bitmap->CopyPaletteTo(nb);
    StretchNearest(Bitmap, nb);
  }
  return nb;
}

void TQuillotIO::AcquireBitmapEvent(TQxBitmap* ABitmap, bool& Handled) {
  if (!OnAcquireBitmap) return;
  // A copy runs: the handler may free the component, and the handler with it. The scan then stops there,
  // touching nothing of it again, as a load's does.
  const std::weak_ptr<bool> alive = FAlive;
  const TQxAcquireBitmapEvent handler = OnAcquireBitmap;
  handler(this, ABitmap, Handled);
  if (!StillAlive(alive)) QxWorkFreed();
}

void TQuillotIO::DoAcquireBitmap(TQxBitmap* ABitmap, TIOParamsVals*& OutParams) {
  if (!MakeConsistentBitmap({})) return;
  bool handled = false;
  AcquireBitmapEvent(ABitmap, handled);
  if (handled) return;
  OutParams = Params.get();
  WorkTarget()->AssignFrom(ABitmap);
  if (AutoAdjustDPI) AdjustDPI();
  // The view's image-change handler may free the view and this component with it.
  const std::weak_ptr<bool> alive = FAlive;
  UpdateView();
  if (!StillAlive(alive)) QxWorkFreed();
}

void TQuillotIO::SetPreviewFont(const TFont* Value) {
  if (Value) FPreviewFont->Assign(*Value);
}

bool (*QxPreviewsDialogHook)(TQuillotIO& IO, uint16_t PageSet) = nullptr;

bool TQuillotIO::DoPreviews(uint16_t PageSet) {
  bool handled = false;
  if (OnDoPreviews) {
    // A handler that freed the component leaves nothing to show.
    const std::weak_ptr<bool> alive = FAlive;
    const TQxDoPreviewsEvent handler = OnDoPreviews;
    handler(this, handled);
    if (handled) return true;
    if (!StillAlive(alive)) return false;
  }
  // The picture shown is the attached bitmap as it is now.
  if (!MakeConsistentBitmap({})) return false;
  // The parameters dialog belongs to the dialogs library; without it there is nothing to show.
  if (!QxPreviewsDialogHook) return false;
  const TQxPixelFormat f = FWorkBitmap->PixelFormat();
  if (!FWorkBitmap->IsEmpty() && f != TQxPixelFormat::qx24RGB && f != TQxPixelFormat::qx1g)
    FWorkBitmap->SetPixelFormat(TQxPixelFormat::qx24RGB);
  const bool ok = QxPreviewsDialogHook(*this, PageSet);
  // The dialog may have changed the picture (its Apply button works on it): the view shows it again.
  UpdateView();
  return ok;
}
