// The common base of the library's image views: what attached processing and I/O components reach
// through (the displayed bitmap, a paint lock, resolution, bitmap-change callbacks), and the scroll-bar
// and mouse-wheel settings the views own.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/graphics/change_defer.h"
#include "platform/graphics/color.h"
#include "platform/ui/controls.h"

class TQxBitmap;
class TBitmap;
class TCanvas;
class TQxView;

// Library-wide default resolution, given to pictures whose file carries none.
extern int32_t QxDefaultDpiX;
extern int32_t QxDefaultDpiY;

// Called with Destroying False when the view's bitmap may have changed, and once with True when the view
// goes away (the view then frees the registration itself).
using TQxViewChangeCallback = std::function<void(void* Data, TQxView* View, bool Destroying)>;

// A view's picture lock: recursive, and it tells which thread holds it. Its holders never run a handler
// under it (the view's thread lets it go around each one), so a worker putting a picture in waits only
// for short spans. It counts the pictures put in under it, so a paint that let it go can tell whether the
// picture changed meanwhile.
class TQxPictureMutex {
 public:
  void lock() {
    FMutex.lock();
    if (FDepth++ == 0) FOwner.store(std::this_thread::get_id());
  }
  bool try_lock() {
    if (!FMutex.try_lock()) {
      ++FRefusals;
      return false;
    }
    if (FDepth++ == 0) FOwner.store(std::this_thread::get_id());
    return true;
  }
  void unlock() {
    if (--FDepth == 0) FOwner.store(std::thread::id());
    FMutex.unlock();
  }
  bool HeldBy(std::thread::id Thread) const { return FOwner.load() == Thread; }
  // Called by whoever changes the picture, while holding the lock.
  void NoteChange() { ++FChanges; }
  uint64_t Changes() const { return FChanges.load(); }
  // How many tries were refused: another thread waits on the lock when the count moves.
  uint64_t Refusals() const { return FRefusals.load(); }
  // The start of the innermost road under way on the view or on a view sharing its picture: loads into the
  // view asked from it on wait for that road's end. UINT64_MAX with none. Set on the view's thread.
  std::atomic<uint64_t>& RoadFrom() { return FRoadFrom; }
  // How deep in waits for workers the view's thread was when that road began; kInPlaceRoad for a load
  // running in place, which writes the picture without the lock. Set with RoadFrom.
  static constexpr int32_t kInPlaceRoad = INT32_MIN;
  // A load in place still waiting for the loads asked before it: nothing of it is written yet, so a load a
  // handler run by that wait asks for goes in, and the later one has the last word.
  static constexpr int32_t kInPlaceSettling = INT32_MAX;
  std::atomic<int32_t>& RoadDepth() { return FRoadDepth; }
  // Lets go of every hold the calling thread has and says how many; Retake takes them back.
  int32_t ReleaseHeld() {
    if (!HeldBy(std::this_thread::get_id())) return 0;
    const int32_t held = FDepth;
    for (int32_t i = 0; i < held; ++i) unlock();
    return held;
  }
  void Retake(int32_t Held) {
    for (int32_t i = 0; i < Held; ++i) lock();
  }

 private:
  std::recursive_mutex FMutex;
  std::atomic<std::thread::id> FOwner{};
  int32_t FDepth = 0;  // under FMutex
  std::atomic<uint64_t> FChanges{0};
  std::atomic<uint64_t> FRefusals{0};
  std::atomic<uint64_t> FRoadFrom{UINT64_MAX};
  std::atomic<int32_t> FRoadDepth{0};
};

class TQxView : public TCustomControl {
 public:
  explicit TQxView(TComponent* AOwner);
  ~TQxView() override;
  std::string ClassName() const override { return "TQxView"; }

  TColor Background() const { return FBackground; }
  virtual void SetBackground(TColor Value);
  // Stores the colour without the virtual setter.
  void StoreBackground(TColor Value) { FBackground = Value; }

  TBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TBorderStyle Value);
  void SetCtl3D(bool Value) override;

  int32_t DpiX() const { return FDpiX; }
  int32_t DpiY() const { return FDpiY; }
  virtual void SetDpiX(int32_t Value);
  virtual void SetDpiY(int32_t Value);
  virtual void SetDpi(int32_t X, int32_t Y);

  virtual TBitmap* GetTBitmap() { return nullptr; }
  virtual TQxBitmap* GetQxBitmap() { return nullptr; }
  // Left to the views; the base raises an abstract-method error.
  virtual TQxBitmap* GetAlphaChannel();
  virtual bool HasAlphaChannel();
  virtual void RemoveAlphaChannel(bool Merge);
  virtual void IncPaintLock();
  virtual int32_t DecPaintLockAndUpdate();
  virtual int32_t DecPaintLock();

  virtual void DoImageChange() {}
  virtual void NotifyBitmapChange();

  // Returns a handle for RemoveBitmapChangeCallback. The same callback may be registered twice.
  void* AddBitmapChangeCallback(TQxViewChangeCallback Callback, void* Data);
  // A null handle or one not registered here is ignored.
  void RemoveBitmapChangeCallback(void* Handle);
  int32_t BitmapChangeCallbackCount() const;
  // A registration whose owner's workers write the view's bitmap (a component attached to the view, its
  // owner or not) gives the view a way to wait for them, on the view's thread: the view waits for every one
  // before it replaces the bitmap they write; Stop: the bitmap goes, and work under way is stopped. The
  // wait says whether it found work to wait for (a worker, or what one left for the view's thread). A
  // handle not registered here is ignored.
  void SetBitmapWriterWait(void* Handle, std::function<bool(bool Stop)> Wait);
  // The registrations with a wait, at this moment: a wait may run handlers that change the list.
  std::vector<std::pair<void*, std::function<bool(bool Stop)>>> BitmapWriterWaits() const;
  // Tells only the registrations with a wait of a bitmap change: they point their workers at the new bitmap
  // and run no handler, so this may be called while the view's thread holds the picture lock.
  void NotifyBitmapWriters();
  // Tells every registered callback once that the view goes and empties the list. A view calls it first
  // thing in its destructor, while its bitmaps still exist; later calls find nobody.
  void NotifyDestroying();

  // Loads into the view are stamped in the order they are asked for, whichever component runs them
  // (QxNextLoadStamp); the view keeps the latest stamp whose picture reached it, so a picture handed
  // over late never covers one that a later load showed first.
  uint64_t ShownLoadStamp() const { return FShownLoad.load(); }
  void NoteLoadShown(uint64_t Stamp);
  // Held while this view is being freed: a load asked into it meanwhile, by a finish handler run while the
  // loads under way stop, is refused, for its picture would show nowhere. So is one into a view showing its
  // bitmap, for as long as it shows it.
  void HoldLoadsStopped(bool Hold) { FLoadsStopped.fetch_add(Hold ? 1 : -1); }
  virtual bool LoadsStopped() const { return FLoadsStopped.load() > 0; }
  // The view whose bitmap this one shows (a linked view shows its main view's), or nil.
  virtual TQxView* PictureSource() const { return nullptr; }

  // Held for short spans by the view's own thread where it reads or resizes its bitmap (layer sync,
  // composition, zoom tables) and by a worker while it puts a finished load into that bitmap, so neither
  // sees the other's half-written picture. Never held while waiting for a worker or running a handler.
  TQxPictureMutex& PictureLock() { return *FPictureLock; }
  // The same lock, kept alive by its holder: for spans in which a handler may free the view.
  std::shared_ptr<TQxPictureMutex> PictureLockShared() const { return FPictureLock; }
  // Linked views show one bitmap in each view of a chain, each reading or rewriting it under its own lock.
  // The chain's locks: those of the views whose bitmap this view shows, from the chain's head, then this
  // view's own, then those of the views showing its bitmap, directly or through others. A worker touching
  // the shared bitmap holds them all, taken in that one order. Empty for a view with no links. Set and read
  // under this view's picture lock. A list is never changed once set, only replaced: views sharing one set of
  // locks share one list, and a holder of a list tells a change by its address. Null or empty for none.
  using TLockList = std::vector<std::shared_ptr<TQxPictureMutex>>;
  using TChainLocks = std::shared_ptr<const TLockList>;
  void SetChainLocks(TChainLocks Locks) { FChainLocks = std::move(Locks); }
  const TChainLocks& ChainLocks() const { return FChainLocks; }

  TCanvas* GetPaintCanvas() { return Canvas(); }

  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;

 protected:
  void CreateParams(TCreateParams& Params) override;
  void Dispatch(TMessage& Message) override;

  TColor FBackground;
  TBorderStyle FBorderStyle = TBorderStyle::bsSingle;
  int32_t FDpiX = 0;
  int32_t FDpiY = 0;

 private:
  struct CallbackRecord {
    TQxViewChangeCallback Callback;
    void* Data;
    std::function<bool(bool)> WriterWait;
  };
  void NotifyCallbacks(bool WritersOnly);
  bool Registered(const CallbackRecord* Record) const;
  // A component freed on another thread (a handler on its worker) takes its registration away there while
  // this view's thread may walk the list: the list is read and changed under the lock, and no callback runs
  // under it (a callback may remove itself or register another).
  mutable std::mutex FCallbacksLock;
  std::vector<std::unique_ptr<CallbackRecord>> FCallbacks;
  // Bumped whenever the list changes, so a walk notices removals made by a callback.
  uint64_t FCallbackGeneration = 0;
  std::atomic<uint64_t> FShownLoad{0};
  std::atomic<int32_t> FLoadsStopped{0};
  std::shared_ptr<TQxPictureMutex> FPictureLock = std::make_shared<TQxPictureMutex>();
  TChainLocks FChainLocks;
};

// Watches a view and every view whose bitmap it shows, across a handler that may free them: work writing
// the view's picture writes theirs. GUI thread only.
class TQxPictureWatch {
 public:
  explicit TQxPictureWatch(TQxView* View);
  // True once any of them is gone.
  bool Gone() const;

 private:
  bool FWatched;
  TControlWatch FView;
  std::vector<std::unique_ptr<TControlWatch>> FSources;
};

// Holds a view's picture lock for a span in which a handler may free the view. A platform bitmap changed
// meanwhile tells its change handler once the lock is let go.
class TQxPictureHold {
 public:
  explicit TQxPictureHold(const TQxView& View) : FLock(View.PictureLockShared()) { FLock->lock(); }
  ~TQxPictureHold() noexcept(false) { FLock->unlock(); }
  TQxPictureHold(const TQxPictureHold&) = delete;
  TQxPictureHold& operator=(const TQxPictureHold&) = delete;

 private:
  TBitmapChangesHeld FChanges;
  std::shared_ptr<TQxPictureMutex> FLock;
};

// Around a handler called while the calling thread may hold a view's picture lock: the lock is let go
// for the handler's span (a worker may put its picture in meanwhile) and taken back after it. TakeBack
// says whether a picture went in meanwhile: what the holder read of it before is stale then. It keeps
// the lock alive, for a handler may free the view.
class TQxPictureLetGo {
 public:
  explicit TQxPictureLetGo(const TQxView& View) : FLock(View.PictureLockShared()) {
    // Read while still held: a picture put in once it is let go counts.
    FChanges = FLock->Changes();
    FHeld = FLock->ReleaseHeld();
  }
  ~TQxPictureLetGo() {
    if (!FTaken) FLock->Retake(FHeld);
  }
  TQxPictureLetGo(const TQxPictureLetGo&) = delete;
  TQxPictureLetGo& operator=(const TQxPictureLetGo&) = delete;
  // Takes the holds back; true when a picture went in while they were let go (only a hold let go can
  // have seen one).
  bool TakeBack() {
    if (!FTaken) FLock->Retake(FHeld);
    FTaken = true;
    return FHeld > 0 && FLock->Changes() != FChanges;
  }

 private:
  std::shared_ptr<TQxPictureMutex> FLock;
  int32_t FHeld = 0;
  uint64_t FChanges = 0;
  bool FTaken = false;
};

// A new load stamp, later than every one given before in the process.
uint64_t QxNextLoadStamp();

class TQxScrollBarParams {
 public:
  int32_t LineAmount = -1;  // -1: the view's default line amount
  int32_t PageAmount = -1;  // -1: a whole page
  bool LiveTracking = true;
};

class TQxMouseWheelParams {
 public:
  uint8_t ReverseDirection = 0;
  uint8_t WheelAction = 2;  // 0 nothing, 1 scroll, 2 zoom
  uint8_t StepKind = 1;     // 0 absolute step, 1 percentage
  int32_t StepSize = 8;
  uint8_t ZoomAtCursor = 0;
};

// The platform scroll-bar calls; Flat selects the flat-scroll-bar variants (drawn the same here).
void QxSetScrollBar(TWinControl* Window, int32_t Bar, int32_t Min, int32_t Max, int32_t Page, int32_t Position,
                    bool Redraw, bool Flat);
void QxSetScrollRange(TWinControl* Window, int32_t Bar, int32_t Min, int32_t Max, bool Redraw, bool Flat);
void QxSetScrollPos(TWinControl* Window, int32_t Bar, int32_t Position, bool Redraw, bool Flat);
void QxEnableScrollBar(TWinControl* Window, int32_t Bar, uint32_t Arrows, bool Flat);
void QxShowScrollBar(TWinControl* Window, int32_t Bar, bool Show, bool Flat);
