/*
 * Implements the shared base of the image views: control style and window parameters, resolution
 * setters, a registry of bitmap-change callbacks, load-stamp ordering and thin scroll-bar
 * wrappers. Callbacks are added, removed and listed under FCallbacksLock, and each record's
 * address serves as its handle. NotifyCallbacks and NotifyDestroying copy what they need under
 * that lock and call each callback outside it, so a callback may unregister itself, register
 * another or free the view. TQxPictureWatch records a view's chain of picture sources so a caller
 * can tell afterwards whether any of them was destroyed. The alpha-channel and paint-lock methods
 * throw here and are meant to be overridden.
 */
#include "imaging/foundation/view_base.h"

#include <algorithm>

#include "platform/base/exceptions.h"
#include "platform/ui/messages.h"

// Process-wide fallbacks that the codecs apply when a file gives no resolution, or gives zero.
int32_t QxDefaultDpiX = 300;
int32_t QxDefaultDpiY = 300;

namespace {
// Throws for the base methods each view overrides; being [[noreturn]], it lets the non-void stubs
// below compile without a return statement.
[[noreturn]] void AbstractError() { throw Exception("Abstract Error"); }
}  // namespace

// The style flags are added to the inherited style before the 3D border is switched on. The base
// SetCtl3D is called directly rather than the override, so no window is recreated during
// construction.
TQxView::TQxView(TComponent* AOwner) : TCustomControl(AOwner), FBackground(clBtnFace) {
  TControlStyle style = ControlStyle();
  style.Include(csAcceptsControls);
  style.Include(csOpaque);
  style.Include(csReplicatable);
  style.Include(csNeedsBorderPaint);
  SetControlStyle(style);
  TCustomControl::SetCtl3D(true);
}

// Runs first, while the derived parts and their bitmaps still exist, so each destroy callback
// still sees a usable view.
TQxView::~TQxView() { NotifyDestroying(); }

// A null view leaves FWatched false, so Gone never reports true for it. The walk stops when the
// chain returns to View or repeats a source already watched, so for A -> B -> A only B is watched.
TQxPictureWatch::TQxPictureWatch(TQxView* View) : FWatched(View != nullptr), FView(View) {
  // A chain of links is short; a view linked back to one before it ends the walk.
  for (TQxView* s = View ? View->PictureSource() : nullptr; s && s != View; s = s->PictureSource()) {
    bool seen = false;
    for (const auto& w : FSources) seen = seen || w->Get() == s;
    if (seen) break;
    FSources.push_back(std::make_unique<TControlWatch>(s));
  }
}

// True when the view itself or any watched source has been destroyed since construction.
bool TQxPictureWatch::Gone() const {
  if (!FWatched) return false;
  if (!FView) return true;
  for (const auto& w : FSources)
    if (!*w) return true;
  return false;
}

uint64_t QxNextLoadStamp() {
  // One counter for the whole process; the pre-increment makes the first stamp 1, so the 0 that
  // FShownLoad starts with means no load shown yet.
  static std::atomic<uint64_t> Last{0};
  return ++Last;
}

// Raises FShownLoad to Stamp only if Stamp is larger. On failure compare_exchange_weak reloads
// was, so the loop ends when this store succeeds or another thread has stored a stamp at least as
// large. With 5 shown, stamps 7 and 6 arriving in either order leave 7.
void TQxView::NoteLoadShown(uint64_t Stamp) {
  uint64_t was = FShownLoad.load();
  while (was < Stamp && !FShownLoad.compare_exchange_weak(was, Stamp)) {
  }
}

void TQxView::NotifyDestroying() {
  // Every attached component hears once that the view goes; a callback may unregister itself.
  for (;;) {
    // Each record is taken out under the lock and called outside it, so a callback that removes or
    // adds registrations cannot deadlock. Records added during the walk are also told, because the
    // loop runs until the list is empty. Each record is freed at the end of its iteration, and an
    // exception from one callback does not stop the others.
    std::unique_ptr<CallbackRecord> rec;
    {
      const std::lock_guard<std::mutex> l(FCallbacksLock);
      if (FCallbacks.empty()) return;
      rec = std::move(FCallbacks.front());
      FCallbacks.erase(FCallbacks.begin());
      ++FCallbackGeneration;
    }
    try {
      if (rec->Callback) rec->Callback(rec->Data, this, true);
    } catch (...) {
    }
  }
}

void TQxView::SetBackground(TColor Value) { FBackground = Value; }

// The border is applied in CreateParams, so a change takes effect only through RecreateWnd; an
// unchanged value returns early and avoids recreating the window.
void TQxView::SetBorderStyle(TBorderStyle Value) {
  if (Value == FBorderStyle) return;
  FBorderStyle = Value;
  RecreateWnd();
}

void TQxView::SetCtl3D(bool Value) {
  // Compared before the base setter runs, because that setter changes what Ctl3D() returns.
  const bool changed = Value != Ctl3D();
  TCustomControl::SetCtl3D(Value);
  if (changed) RecreateWnd();
}

void TQxView::SetDpiX(int32_t Value) {
  // Zero is ignored and the previous resolution kept; negative values are stored.
  if (Value != 0) FDpiX = Value;
}
void TQxView::SetDpiY(int32_t Value) {
  if (Value != 0) FDpiY = Value;
}
void TQxView::SetDpi(int32_t X, int32_t Y) {
  SetDpiX(X);
  SetDpiY(Y);
}

TQxBitmap* TQxView::GetAlphaChannel() { AbstractError(); }
bool TQxView::HasAlphaChannel() { AbstractError(); }
void TQxView::RemoveAlphaChannel(bool) { AbstractError(); }
void TQxView::IncPaintLock() { AbstractError(); }
int32_t TQxView::DecPaintLockAndUpdate() { AbstractError(); }
int32_t TQxView::DecPaintLock() { AbstractError(); }

// The handle is the record's heap address. unique_ptr keeps that address fixed while the vector
// grows, and registering the same callback twice yields two records with two handles.
void* TQxView::AddBitmapChangeCallback(TQxViewChangeCallback Callback, void* Data) {
  const std::lock_guard<std::mutex> l(FCallbacksLock);
  FCallbacks.push_back(std::make_unique<CallbackRecord>(CallbackRecord{std::move(Callback), Data, nullptr}));
  ++FCallbackGeneration;
  return FCallbacks.back().get();
}

void TQxView::RemoveBitmapChangeCallback(void* Handle) {
  if (!Handle) return;
  // Declared before the lock guard, so it is destroyed after the guard has released the mutex.
  std::unique_ptr<CallbackRecord> gone;  // freed outside the lock: what it holds may be large
  const std::lock_guard<std::mutex> l(FCallbacksLock);
  auto it = std::find_if(FCallbacks.begin(), FCallbacks.end(),
                         [Handle](const std::unique_ptr<CallbackRecord>& r) { return r.get() == Handle; });
  if (it == FCallbacks.end()) return;
  gone = std::move(*it);
  FCallbacks.erase(it);
  ++FCallbackGeneration;
}

int32_t TQxView::BitmapChangeCallbackCount() const {
  const std::lock_guard<std::mutex> l(FCallbacksLock);
  return static_cast<int32_t>(FCallbacks.size());
}

// Compares addresses only and reads FCallbacks without locking, so callers must already hold
// FCallbacksLock.
bool TQxView::Registered(const CallbackRecord* Record) const {
  return std::any_of(FCallbacks.begin(), FCallbacks.end(),
                     [Record](const std::unique_ptr<CallbackRecord>& r) { return r.get() == Record; });
}

void TQxView::SetBitmapWriterWait(void* Handle, std::function<bool(bool)> Wait) {
  const std::lock_guard<std::mutex> l(FCallbacksLock);
  // Every record matching the handle is updated; an unknown handle changes nothing.
  for (auto& r : FCallbacks)
    if (r.get() == Handle) r->WriterWait = std::move(Wait);
}

// Returns copies of the waits, so the caller can run them without the lock while they add or
// remove registrations.
std::vector<std::pair<void*, std::function<bool(bool)>>> TQxView::BitmapWriterWaits() const {
  const std::lock_guard<std::mutex> l(FCallbacksLock);
  std::vector<std::pair<void*, std::function<bool(bool)>>> waits;
  for (auto& r : FCallbacks)
    if (r->WriterWait) waits.emplace_back(r.get(), r->WriterWait);
  return waits;
}

void TQxView::NotifyBitmapChange() { NotifyCallbacks(false); }

void TQxView::NotifyBitmapWriters() { NotifyCallbacks(true); }

// WritersOnly limits the walk to records that have a writer wait; NotifyBitmapWriters uses this
// and NotifyBitmapChange does not.
void TQxView::NotifyCallbacks(bool WritersOnly) {
  // Walk a snapshot of the handles; a record removed meanwhile (by an earlier callback, or on another thread)
  // is skipped, never called after it was freed: the callback is copied while the record is known to be there.
  std::vector<CallbackRecord*> handles;
  {
    const std::lock_guard<std::mutex> l(FCallbacksLock);
    handles.reserve(FCallbacks.size());
    for (auto& r : FCallbacks)
      if (!WritersOnly || r->WriterWait) handles.push_back(r.get());
  }
  for (CallbackRecord* h : handles) {
    TQxViewChangeCallback cb;
    void* data = nullptr;
    {
      const std::lock_guard<std::mutex> l(FCallbacksLock);
      // Each handle is checked again under the lock, because an earlier callback or another thread
      // may have removed it after the snapshot.
      if (!Registered(h)) continue;
      cb = h->Callback;
      data = h->Data;
    }
    // A callback may free the view: the rest are not told, and nothing of it is read again.
    const TControlWatch self(this);
    if (cb) cb(data, this, false);
    if (!self) return;
  }
}

// A single border becomes a sunken client edge with Ctl3D on and a plain border with it off.
// Clearing CS_HREDRAW and CS_VREDRAW keeps the whole window from being invalidated on every
// resize.
void TQxView::CreateParams(TCreateParams& Params) {
  TCustomControl::CreateParams(Params);
  if (FBorderStyle == TBorderStyle::bsSingle) {
    if (Ctl3D())
      Params.ExStyle |= WS_EX_CLIENTEDGE;
    else
      Params.Style |= WS_BORDER;
  }
  Params.WindowClassStyle &= ~(CS_HREDRAW | CS_VREDRAW);
}

void TQxView::Dispatch(TMessage& Message) {
  // The base class handles the message first; the enter and leave events fire only after that.
  TCustomControl::Dispatch(Message);
  if (Message.Msg == CM_MOUSEENTER) {
    if (OnMouseEnter) OnMouseEnter(this);
  } else if (Message.Msg == CM_MOUSELEAVE) {
    if (OnMouseLeave) OnMouseLeave(this);
  }
}

// The Flat argument is unnamed and unused, and a null window is ignored.
void QxSetScrollBar(TWinControl* Window, int32_t Bar, int32_t Min, int32_t Max, int32_t Page, int32_t Position,
                    bool Redraw, bool) {
  if (!Window) return;
  TScrollInfo info;
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  info.nMin = Min;
  info.nMax = Max;
  // nPage is unsigned, so a negative page is clamped to 0 first: -5 becomes 0 instead of wrapping
  // to a large value.
  info.nPage = uint32_t(std::max(Page, 0));
  info.nPos = Position;
  Window->SetScrollInfo(Bar, info, Redraw);
}

void QxSetScrollRange(TWinControl* Window, int32_t Bar, int32_t Min, int32_t Max, bool Redraw, bool) {
  // Like the wrappers below, does nothing for a null window and ignores Flat.
  if (Window) Window->SetScrollRange(Bar, Min, Max, Redraw);
}

void QxSetScrollPos(TWinControl* Window, int32_t Bar, int32_t Position, bool Redraw, bool) {
  if (Window) Window->SetScrollPos(Bar, Position, Redraw);
}

void QxEnableScrollBar(TWinControl* Window, int32_t Bar, uint32_t Arrows, bool) {
  if (Window) Window->EnableScrollBar(Bar, Arrows);
}

void QxShowScrollBar(TWinControl* Window, int32_t Bar, bool Show, bool) {
  if (Window) Window->ShowScrollBar(Bar, Show);
}
