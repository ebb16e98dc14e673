// TCustomForm, TApplication with the message loop, TScreen.
#include "platform/ui/forms.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/base/threads.h"
#include "platform/ui/actions.h"
#include "platform/ui/busy_input.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/drag.h"
#include "platform/ui/menus.h"
#include "platform/ui/menus_internal.h"
#include "platform/ui/timer.h"
#include "platform/ui/ui_internal.h"

// Set once by gGlobals during static initialization, so it is non-null from before main runs;
// TCustomForm code still checks it because a form can be built or freed while static objects are
// being constructed or destroyed.
TApplication* Application = nullptr;
TScreen* Screen = nullptr;

namespace {
// Creates the two globals at static initialization and installs the hooks that let
// TThread::Synchronize from other threads be served inside this layer's message loop
// (ServeSynchronize in Step).
struct TGlobals {
  TGlobals() {
    Application = new TApplication(nullptr);
    Screen = new TScreen(nullptr);
    // Other threads' Synchronize runs their methods in this layer's message loop.
    TThread::SetSynchronizeHook(&TUiCore::SynchronizeOnGui, [] { TUiCore::ServeSynchronize(); },
                                [](const std::vector<uint64_t>& From) { TUiCore::ServeSynchronizeFrom(From); });
  }
};
TGlobals gGlobals;

// The slot is allocated and never deleted, so it stays usable while other static objects are being
// destroyed, for example a form freed late that asks for the back end.
std::unique_ptr<TUiBackend>& BackendSlot() {
  static auto* p = new std::unique_ptr<TUiBackend>();
  return *p;
}
// What other threads read to wake the GUI thread: the slot itself is set on the GUI thread (the first back
// end is made lazily, possibly after a worker started), so they read this copy of it.
std::atomic<TUiBackend*>& PublishedBackend() {
  static std::atomic<TUiBackend*> p{nullptr};
  return p;
}
// The published copy is stored first with release ordering, pairing with the acquire load in
// CurrentBackend; the move assignment then destroys any previous back end, after readers on other
// threads already see the new one.
void PutBackend(std::unique_ptr<TUiBackend> Backend) {
  PublishedBackend().store(Backend.get(), std::memory_order_release);
  BackendSlot() = std::move(Backend);
}
}  // namespace

// ---- TCustomForm ----------------------------------------------------------------------------

TCustomForm::TCustomForm(TComponent* AOwner) : TWinControl(AOwner) {
  // A form starts hidden: its back-end window is only made when it is shown (SetVisible,
  // EnsureBackendWindow).
  TControl::FVisible = false;
  SetColor(clBtnFace);
  FControlStyle = TControlStyle{csAcceptsControls, csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks};
  TControl::SetBounds(0, 0, 320, 240);
  // Screen->FForms lists every constructed form, while TUiCore::Forms only holds shown ones, in
  // stacking order (SetVisible and Activate maintain it).
  if (Screen) Screen->FForms.push_back(this);
}

TCustomForm::~TCustomForm() {
  // Set before anything else so BeforeDestruction does not run again and DropBackendWindow ends a
  // drag silently instead of telling it the capture was lost.
  FDestroyFired = true;
  Destroying();
  if (TUiCore::MenuLoop && TUiMenuLoop::OwnsWindow(this)) TUiMenuLoop::CloseAll();
  TUiMenuLoop::FormGone(this);
  // A form released earlier and then freed directly must leave the pending list, or
  // ProcessReleases would free it a second time.
  auto& pr = TUiCore::PendingRelease;
  pr.erase(std::remove(pr.begin(), pr.end(), this), pr.end());
  // Owned components go while the form is still whole.
  DestroyComponents();
  if (FActive) Deactivate();
  DropBackendWindow();
  {
    auto& v = TUiCore::Forms();
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  if (Screen) {
    auto& v = Screen->FForms;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  if (Application && Application->FMainForm == this) Application->FMainForm = nullptr;
  // Another form's FDisabledByModal is what its ShowModal re-enables on exit; removing this form
  // keeps that restore from touching a freed form.
  for (TCustomForm* f : TUiCore::Forms())
    if (f != this) {
      auto& d = f->FDisabledByModal;
      d.erase(std::remove(d.begin(), d.end(), this), d.end());
    }
}

// Runs OnDestroy exactly once, before the destructor; the destructor's own Destroying call is
// skipped here through FDestroyFired, and a form freed without this call gets Destroying but no
// OnDestroy.
void TCustomForm::BeforeDestruction() {
  if (FDestroyFired) return;
  FDestroyFired = true;
  Destroying();
  if (OnDestroy) {
    // Nothing may leave a destructor: a failing handler is reported and dropped.
    try {
      OnDestroy(this);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
  }
}

void TCustomForm::DoCreate() {
  // FCreated makes OnCreate fire at most once, however often DoCreate is called.
  if (FCreated) return;
  FCreated = true;
  if (OnCreate) OnCreate(this);
}

void TCustomForm::CreateParams(TCreateParams& P) {
  TWinControl::CreateParams(P);
  // Only an embedded form (one with a Parent) gets the child style; a top-level form is a back-end
  // window of its own.
  P.Style = WS_CLIPCHILDREN | (Parent() ? WS_CHILD : 0);
  P.ExStyle = 0;
}

void TCustomForm::SetBorderStyle(TFormBorderStyle Value) {
  FBorderStyle = Value;
  if (FBackendWindow) {
    // The back end decides resizability at creation: recreate the window.
    bool vis = Visible();
    DropBackendWindow();
    if (vis) EnsureBackendWindow();
  }
}

// Only stores the state; nothing here resizes or minimizes the window.
void TCustomForm::SetWindowState(TWindowState Value) { FWindowState = Value; }

// The free notification lets Notification clear FMenu when the menu is freed first; Realign and
// the synthetic WM_SIZE follow because the bar's height changes the client area, skipped while
// loading since bounds are not final yet.
void TCustomForm::SetMenu(TMainMenu* Value) {
  if (FMenu) FMenu->RemoveFreeNotification(this);
  FMenu = Value;
  if (Value) Value->FreeNotification(this);
  Realign();
  if (!ComponentState().Contains(csLoading)) Perform(WM_SIZE, 0, MakeLParam(ClientWidth(), ClientHeight()));
  Invalidate();
}

// Zero when there is no menu, when the form is embedded, or when no top-level item is visible;
// otherwise the system menu height, so a menu with all items hidden takes no room.
int32_t TCustomForm::MenuBarHeight() const {
  if (!FMenu || Parent()) return 0;
  bool any = false;
  for (int32_t i = 0; i < FMenu->Items()->Count(); ++i) any = any || FMenu->Items()->Items(i)->Visible();
  return any ? GetSystemMetrics(SM_CYMENU) : 0;
}

void TCustomForm::Notification(TComponent* AComponent, TOperation Operation) {
  TWinControl::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == FMenu) {
    FMenu = nullptr;
    if (!ComponentState().Contains(csDestroying)) Realign();
  }
  if (AComponent == FActiveControl) FActiveControl = nullptr;
}

void TCustomForm::SetActiveControl(TWinControl* Control) { FocusControl(Control); }

// Passing the form itself means "no active control", and a control on another form is ignored.
// While the form is hidden or inactive only FActiveControl is recorded; Activate applies it later
// through DoFocusChange.
void TCustomForm::FocusControl(TWinControl* Control) {
  if (Control == this) Control = nullptr;
  if (Control && GetParentForm(Control) != this) return;
  TWinControl* old = FActiveControl;
  // The repeat is only skipped when nothing would change: same control and either the form cannot
  // take focus now or the focus already sits there.
  if (Control == old && (!Showing() || !FActive || TUiCore::Focus == (Control ? Control : this))) return;
  FActiveControl = Control;
  if (!Showing() || !FActive) return;
  DoFocusChange(old, Control);
}

// TUiCore::Focus moves first so every handler sees the new owner; then WM_KILLFOCUS to the old
// one, CM_EXIT only if it was this form's own previous active control, WM_SETFOCUS and CM_ENTER to
// the new one, and last CM_FOCUSCHANGED to the form.
void TCustomForm::DoFocusChange(TWinControl* Old, TWinControl* New) {
  TWinControl* target = New ? New : this;
  TWinControl* prev = TUiCore::Focus;
  if (prev == target) return;
  TUiCore::Focus = target;
  // The handle is taken before any handler runs, since the leaving control may be freed by its
  // exit handler.
  HWND prevH = prev && prev->HandleAllocated() ? prev->Handle() : 0;
  // The exit and enter handlers may free either control or this form: a freed control is told
  // nothing more and is not passed on, a freed form ends the change.
  TControlWatch form(this), leaving(prev), entering(New);
  if (prev) {
    prev->Perform(WM_KILLFOCUS, target->HandleAllocated() ? target->Handle() : 0, 0);
    if (leaving && form && prev == Old && prev != this) prev->Perform(CM_EXIT, 0, 0);
  }
  // A handler that called FocusControl again already ran a full change of its own, so this one
  // stops instead of sending stale messages.
  if (!form || (New && !entering) || TUiCore::Focus != target) return;  // a handler moved the focus on
  target->Perform(WM_SETFOCUS, prevH, 0);
  if (!form) return;
  if (New && entering) New->Perform(CM_ENTER, 0, 0);
  if (!form) return;
  Perform(CM_FOCUSCHANGED, 0, reinterpret_cast<intptr_t>(entering ? New : nullptr));
}

void TCustomForm::SetFocus() {
  if (!Showing()) return;
  Activate();
}

// An embedded form follows its parent chain; a top-level one counts as showing only while it has a
// back-end window.
bool TCustomForm::Showing() const {
  if (Parent()) return TWinControl::Showing();
  return Visible() && FBackendWindow != 0;
}

void TCustomForm::SetVisible(bool Value) {
  if (Parent()) {
    TWinControl::SetVisible(Value);
    return;
  }
  // Visible without a window (for example after SetBackend dropped it) falls through so the window
  // is made again.
  if (Value == Visible() && (!Value || FBackendWindow)) return;
  if (Value) {
    TControl::FVisible = true;
    EnsureBackendWindow();
    // Moving the form to the end makes it the topmost entry in TUiCore::Forms.
    auto& v = TUiCore::Forms();
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    v.push_back(this);
    Realign();
    Perform(CM_VISIBLECHANGED, 1, 0);
    DoShow();
    Invalidate();
    // A disabled form, such as one held down by a modal window, is shown without taking
    // activation.
    if (Enabled()) Activate();
  } else {
    bool wasActive = FActive;
    if (FActive) Deactivate();
    TControl::FVisible = false;
    Perform(CM_VISIBLECHANGED, 0, 0);
    DropBackendWindow();
    auto& v = TUiCore::Forms();
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    DoHide();
    // Activation passes to whatever form is now topmost, so closing the active window leaves focus
    // somewhere.
    if (wasActive)
      if (TCustomForm* top = TUiCore::TopForm()) top->Activate();
  }
}

// Starts at the screen centre for a W by H window and lets CascadeFrom shift it by Index steps.
TPoint CascadePlace(const TRect& Screen, int32_t W, int32_t H, int32_t Index) {
  return CascadeFrom(Screen, Screen.Left + (Screen.Width() - W) / 2, Screen.Top + (Screen.Height() - H) / 2, W, H,
                     Index);
}

// Example: with room for down = 2 steps down-right and up = 3 steps up-left there are 6 places;
// Index 0, 1, 2 give 0, 1, 2 steps down-right, Index 3, 4, 5 give k = -3, -2, -1 steps up-left,
// and Index 6 wraps back to the centre.
TPoint CascadeFrom(const TRect& Screen, int32_t cx, int32_t cy, int32_t W, int32_t H, int32_t Index) {
  // Whole steps that keep the window on the screen, down-right and up-left of the centre; a step's room
  // is kept at the right and bottom for the frame a window manager adds.
  const int32_t down =
      std::max(0, (std::min(Screen.Right - W - cx, Screen.Bottom - H - cy) - CascadeStep) / CascadeStep);
  // No frame room is kept on the left and top, only on the right and bottom.
  const int32_t up = std::max(0, std::min(cx - Screen.Left, cy - Screen.Top) / CascadeStep);
  const int32_t places = down + up + 1;
  // A negative Index is treated as 0, and a window larger than the screen gets down = up = 0, so
  // one place: the centre.
  const int32_t i = std::max(0, Index) % places;
  const int32_t k = i <= down ? i : i - places;
  return Point(cx + k * CascadeStep, cy + k * CascadeStep);
}

void TCustomForm::EnsureBackendWindow() {
  if (FBackendWindow) return;
  TUiBackend* be = Application->Backend();
  // Placement happens only the first time, so hiding and showing the form again keeps where it
  // was.
  if (!FPositioned) {
    FPositioned = true;
    TRect scr = be->ScreenRect();
    switch (FPosition) {
      case TPosition::poScreenCenter:
      case TPosition::poDesktopCenter: {
        const TPoint at = CascadePlace(scr, Width(), Height(), Application->CascadeIndex());
        TControl::FLeft = at.X;
        TControl::FTop = at.Y;
        break;
      }
      case TPosition::poMainFormCenter:
      case TPosition::poOwnerFormCenter: {
        TCustomForm* m = Application->MainForm();
        if (FPosition == TPosition::poOwnerFormCenter)
          if (auto* o = dynamic_cast<TCustomForm*>(Owner())) m = o;
        // Centres on the main or owner form; with none, or when this form is that form, it
        // cascades from the screen centre instead.
        if (m && m != this) {
          TControl::FLeft = m->Left() + (m->Width() - Width()) / 2;
          TControl::FTop = m->Top() + (m->Height() - Height()) / 2;
        } else {
          const TPoint at = CascadePlace(scr, Width(), Height(), Application->CascadeIndex());
          TControl::FLeft = at.X;
          TControl::FTop = at.Y;
        }
        break;
      }
      default: break;
    }
  }
  HandleNeeded();
  // bsNone makes a popup window without frame; only the sizeable styles let the user resize it.
  bool popup = FBorderStyle == TFormBorderStyle::bsNone;
  bool resizable = FBorderStyle == TFormBorderStyle::bsSizeable || FBorderStyle == TFormBorderStyle::bsSizeToolWin;
  FBackendWindow = be->CreateWindow(this, BoundsRect(), popup, resizable);
  TUiCore::RegisterFormWindow(FBackendWindow, this);
  if (!popup) {
    // A modal window stays above the form it was opened over; a dialog box above its owner or the main form.
    TCustomForm* owner = FModal ? FWindowOwner : nullptr;
    if (!owner && (FBorderStyle == TFormBorderStyle::bsDialog || FBorderStyle == TFormBorderStyle::bsToolWindow)) {
      owner = dynamic_cast<TCustomForm*>(Owner());
      if (!owner || !owner->FBackendWindow) owner = Application->MainForm();
    }
    // An owner must already have a window of its own; otherwise the window is made without one.
    if (owner == this || (owner && !owner->FBackendWindow)) owner = nullptr;
    if (FModal || owner) be->SetWindowOwner(FBackendWindow, owner ? owner->FBackendWindow : 0, FModal);
  }
  be->SetWindowTitle(FBackendWindow, Caption());
  if (Constraints().MinWidth > 0 || Constraints().MinHeight > 0)
    be->SetMinimumSize(FBackendWindow, Constraints().MinWidth, Constraints().MinHeight);
  // The back buffer must exist before the first paint, and the whole client area is invalidated so
  // the first PaintAll fills it.
  ResizeBackBuffer();
  be->ShowWindow(FBackendWindow, true);
  InvalidateWindowRect(Rect(0, 0, Width(), Height()));
}

void TCustomForm::DropBackendWindow() {
  if (!FBackendWindow) return;
  // Application or its back end may already be gone while static objects are destroyed; the window
  // is still unregistered and the form's state reset.
  if (Application && Application->Backend()) Application->Backend()->DestroyWindow(FBackendWindow);
  TUiCore::UnregisterFormWindow(FBackendWindow);
  FBackendWindow = 0;
  // Pending invalid and dirty areas are dropped, since there is no window to present them to;
  // EnsureBackendWindow invalidates everything again.
  FHasInvalid = false;
  FHasDirty = false;
  // The pointer and capture cannot stay with a control whose window is gone.
  if (TUiCore::MouseControl && (TUiCore::MouseControl == this || ContainsControl(TUiCore::MouseControl)))
    TUiCore::MouseControl = nullptr;
  if (TUiCore::Capture && (TUiCore::Capture == this || ContainsControl(TUiCore::Capture))) {
    TUiCore::Capture = nullptr;
    // A drag from here is off (a form being freed ends it with its controls, silently).
    if (!FDestroyFired) DragCaptureChanged(nullptr);
  }
}

void TCustomForm::ResizeBackBuffer() {
  if (!FBackendWindow) return;
  // At least 1 by 1, so a zero-sized form still has a bitmap to paint into.
  int32_t w = std::max(1, Width()), h = std::max(1, Height());
  if (!FBackBuffer) FBackBuffer = std::make_unique<TBitmap>(w, h, TPixelFormat::pf32bit);
  else if (FBackBuffer->Width() != w || FBackBuffer->Height() != h) FBackBuffer->SetSize(w, h);
}

void TCustomForm::BoundsChanged() {
  TWinControl::BoundsChanged();
  if (!Parent()) {
    ResizeBackBuffer();
    InvalidateWindowRect(Rect(0, 0, Width(), Height()));
  }
}

void TCustomForm::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  TWinControl::SetBounds(ALeft, ATop, AWidth, AHeight);
  // The back-end window follows every bounds change made in code.
  if (FBackendWindow) Application->Backend()->SetWindowBounds(FBackendWindow, BoundsRect());
}

// An embedded form forwards the area to the form holding it, shifted by its own place in that
// form's window; a top-level form clips to its size and unions with what is pending, so
// (0,0,10,10) then (20,20,30,30) leaves (0,0,30,30) to paint.
void TCustomForm::InvalidateWindowRect(const TRect& R) {
  if (Parent()) {
    if (TCustomForm* f = GetParentForm(Parent())) {
      TRect wr;
      if (ControlWindowRect(this, wr)) {
        TRect r = R;
        OffsetRect(r, wr.Left, wr.Top);
        f->InvalidateWindowRect(r);
      }
    }
    return;
  }
  if (!FBackendWindow) return;
  TRect r;
  if (!IntersectRect(r, R, Rect(0, 0, Width(), Height()))) return;
  if (FHasInvalid) UnionRect(FInvalid, FInvalid, r);
  else FInvalid = r;
  FHasInvalid = true;
}

// Dirty is what has been drawn into the back buffer but not yet presented; it is not clipped here.
void TCustomForm::MarkDirty(const TRect& R) {
  if (!FBackendWindow) return;
  if (FHasDirty) UnionRect(FDirty, FDirty, R);
  else FDirty = R;
  FHasDirty = true;
}

bool TCustomForm::NeedsPaint() const { return FBackendWindow && (FHasInvalid || FHasDirty); }

// The invalid area is painted into the back buffer and becomes dirty, then the dirty area is
// presented. FHasInvalid is cleared before painting, so invalidations made by paint handlers wait
// for the next pass.
void TCustomForm::PaintNow() {
  if (!FBackendWindow || !FBackBuffer) return;
  if (FHasInvalid) {
    TRect u = FInvalid;
    FHasInvalid = false;
    MarkDirty(u);
    // A paint-time handler may close the form for good.
    TControlWatch self(this);
    PaintControlTree(this, u);
    if (!self) return;
    // The menu bar is drawn over the control tree with clipping and origin reset to window
    // coordinates, only when the painted area reaches into it.
    if (MenuBarHeight() > 0 && u.Top < MenuBarHeight()) {
      TCanvas* dc = ControlCanvas();
      SelectClipRgn(dc, nullptr);
      SetViewportOrgEx(dc, 0, 0, nullptr);
      IntersectClipRect(dc, u.Left, u.Top, u.Right, u.Bottom);
      TUiMenuLoop::PaintBar(this, dc);
    }
  }
  if (FHasDirty) {
    FHasDirty = false;
    Application->Backend()->Present(FBackendWindow, *FBackBuffer, FDirty);
  }
}

// Paints only the part of the pending invalid area that lies in R; the invalid flag is cleared
// only when R covered all of it, otherwise the whole area stays pending and is painted again
// later. Everything dirty is presented.
void TCustomForm::PaintNowIn(const TRect& R) {
  if (!FBackendWindow || !FBackBuffer) return;
  TRect u;
  if (FHasInvalid && IntersectRect(u, FInvalid, R)) {
    if (u == FInvalid) FHasInvalid = false;
    MarkDirty(u);
    TControlWatch self(this);
    PaintControlTree(this, u);
    if (!self) return;
  }
  if (FHasDirty) {
    FHasDirty = false;
    Application->Backend()->Present(FBackendWindow, *FBackBuffer, FDirty);
  }
}

// The DC is not used: form painting goes through Paint and OnPaint.
void TCustomForm::PaintWindow(HDC DC) { Paint(); }

void TCustomForm::Paint() {
  if (OnPaint) OnPaint(this);
}

void TCustomForm::Resize() { TWinControl::Resize(); }

void TCustomForm::DoShow() {
  if (OnShow) OnShow(this);
}
void TCustomForm::DoHide() {
  if (OnHide) OnHide(this);
}
void TCustomForm::DoClose(TCloseAction& Action) {
  if (OnClose) OnClose(this, Action);
}

void TCustomForm::Activate() {
  // The flag is consumed on every call, even when the form is not showing; when it was set the
  // window is not raised.
  const bool bySystem = std::exchange(FFocusGivenBySystem, false);
  if (!Showing()) return;
  // Handlers may show or free forms: walk a copy.
  for (TCustomForm* f : std::vector<TCustomForm*>(TUiCore::Forms()))
    if (f != this && f->FActive) f->Deactivate();
  bool activating = !FActive;
  if (activating) {
    FActive = true;
    auto& v = TUiCore::Forms();
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    v.push_back(this);
  }
  if (!bySystem && Application && Application->Backend()) Application->Backend()->RaiseWindow(FBackendWindow);
  // With no usable active control the first tab-stop control takes it; with none at all the form
  // itself gets the focus.
  if (!FActiveControl || !FActiveControl->CanFocus()) {
    TWinControl* first = FindNextControl(nullptr, true, true, false);
    FActiveControl = first;
  }
  TWinControl* target = FActiveControl ? FActiveControl : this;
  if (TUiCore::Focus != target) {
    TWinControl* prev = TUiCore::Focus;
    // Focus held on another form is killed here and Focus cleared, so DoFocusChange sends no
    // second WM_KILLFOCUS, and with Old null no CM_EXIT.
    if (prev && GetParentForm(prev) != this) prev->Perform(WM_KILLFOCUS, 0, 0);
    TUiCore::Focus = nullptr;
    DoFocusChange(nullptr, FActiveControl);
  }
  // The handler sees the form with its focus in place.
  if (activating && OnActivate) OnActivate(this);
}

void TCustomForm::Deactivate() {
  if (!FActive) return;
  FActive = false;
  // Focus is cleared before WM_KILLFOCUS is sent, so the handler already sees no focused control.
  if (TUiCore::Focus && (TUiCore::Focus == this || ContainsControl(TUiCore::Focus))) {
    TWinControl* f = TUiCore::Focus;
    TUiCore::Focus = nullptr;
    f->Perform(WM_KILLFOCUS, 0, 0);
  }
  if (OnDeactivate) OnDeactivate(this);
}

bool TCustomForm::CloseQuery() {
  bool can = true;
  if (OnCloseQuery) OnCloseQuery(this, can);
  return can;
}

// A modal form only asks to close with mrCancel; the ShowModal loop then runs OnCloseQuery and
// OnClose. Closing the main form ends the application whatever action OnClose picked, except
// caNone.
void TCustomForm::Close() {
  if (FModal) {
    FModalResult = mrCancel;
    return;
  }
  if (!CloseQuery()) return;
  TCloseAction action = TCloseAction::caHide;
  DoClose(action);
  if (action == TCloseAction::caNone) return;
  if (Application && Application->MainForm() == this) {
    Application->Terminate();
    return;
  }
  switch (action) {
    case TCloseAction::caHide: Hide(); break;
    case TCloseAction::caMinimize: SetWindowState(TWindowState::wsMinimized); break;
    case TCloseAction::caFree: Release(); break;
    default: break;
  }
}

// The form is hidden now and freed later by ProcessReleases at the start of the next Step; the
// posted WM_NULL wakes a waiting loop so that happens soon. Releasing twice queues it once.
void TCustomForm::Release() {
  Hide();
  auto& pr = TUiCore::PendingRelease;
  if (std::find(pr.begin(), pr.end(), this) == pr.end()) pr.push_back(this);
  TUiCore::Post(0, WM_NULL, 0, 0);
}

TModalResult TCustomForm::ShowModal() {
  // Throws when the form is already visible or already modal.
  if (Visible() || FModal) throw EInvalidOperation("Cannot make a visible window modal");
  // The pointer is the modal window's from now on: a drag running (one whose OnDragOver asked) is
  // off, or the first click in here would drop on the window behind.
  CancelDrag();
  FModal = true;
  FModalResult = mrNone;
  TCustomForm* prevActive = nullptr;
  for (TCustomForm* f : TUiCore::Forms())
    if (f->FActive) prevActive = f;
  FDisabledByModal.clear();
  // Every other shown and enabled form is disabled and recorded, so only those are enabled again
  // at the end, not ones that were disabled already.
  for (TCustomForm* f : std::vector<TCustomForm*>(TUiCore::Forms()))
    if (f != this && f->Showing() && f->Enabled()) {
      f->SetEnabled(false);
      FDisabledByModal.push_back(f);
    }
  // From now on the pointer's events go to this window: a control of a window just disabled loses its
  // hover look now, as on leaving, instead of staying lit after this window closes.
  if (TControl* m = TUiCore::MouseControl) {
    TCustomForm* mf = GetParentForm(m);
    if (mf && mf != this && !mf->Enabled()) {
      TUiCore::MouseControl = nullptr;
      m->Perform(CM_MOUSELEAVE, 0, 0);
    }
  }
  ++Application->FModalLevel;
  TBusyInput::LoopChanged(true);
  // The destructor undoes everything on any exit from ShowModal, including an exception from a
  // handler: levels, enabled forms, hiding, and reactivating the form that was active before.
  struct TRestore {
    TCustomForm* Self;
    TCustomForm* Prev;
    ~TRestore() {
      --Application->FModalLevel;
      TBusyInput::LoopChanged(false);
      Self->FModal = false;
      Self->FModalOver = nullptr;
      for (TCustomForm* f : Self->FDisabledByModal) f->SetEnabled(true);
      Self->FDisabledByModal.clear();
      if (Self->Visible()) Self->Hide();
      if (Prev && Prev->Showing()) Prev->Activate();
    }
  } restore{this, prevActive};
  // FWindowOwner is read only by EnsureBackendWindow during Show, then cleared; without a showing
  // active form, the last showing bordered form in Forms order, the topmost one, is the owner.
  FWindowOwner = prevActive;
  if (!FWindowOwner || !FWindowOwner->Showing()) {
    FWindowOwner = nullptr;
    for (TCustomForm* f : TUiCore::Forms())
      if (f != this && f->Showing() && f->FBorderStyle != TFormBorderStyle::bsNone) FWindowOwner = f;
  }
  FModalOver = FWindowOwner;
  Show();
  FWindowOwner = nullptr;
  while (true) {
    Application->HandleMessage();
    // Termination ends every modal loop with mrCancel, without asking OnCloseQuery.
    if (Application->Terminated()) {
      FModalResult = mrCancel;
      break;
    }
    if (FModalResult != mrNone) {
      // The modal result asks to close; OnCloseQuery and OnClose may refuse.
      TCloseAction action = TCloseAction::caNone;
      if (CloseQuery()) {
        action = TCloseAction::caHide;
        DoClose(action);
      }
      // A refusal resets the result to mrNone, so the loop waits for another request to close.
      if (action == TCloseAction::caNone) {
        FModalResult = mrNone;
        continue;
      }
      break;
    }
  }
  return FModalResult;
}

// OnShortCut sees the key as a synthetic WM_KEYDOWN with Alt in its key data; when it does not
// handle it, the main menu's shortcuts are tried.
bool TCustomForm::IsShortCut(uint16_t Key, TShiftState Shift) {
  if (OnShortCut) {
    TMessage m;
    m.Msg = WM_KEYDOWN;
    m.WParam = Key;
    m.LParam = Shift.Contains(ssAlt) ? KF_ALTDOWN_BIT : 0;
    bool handled = false;
    OnShortCut(m, handled);
    if (handled) return true;
  }
  return FMenu && FMenu->IsShortCut(Key, Shift);
}

void TCustomForm::Dispatch(TMessage& M) {
  switch (M.Msg) {
    case CM_TEXTCHANGED:
      if (FBackendWindow) Application->Backend()->SetWindowTitle(FBackendWindow, Caption());
      TWinControl::Dispatch(M);
      break;
    case CM_DIALOGKEY: CMDialogKey(M); break;
    case WM_CLOSE: Close(); break;
    case CM_RELEASE: Release(); break;
    case WM_SYSCOMMAND:
      // Only the bottom-right corner is sized with the mouse (the status bar's grip asks for it).
      if ((M.WParam & 0xFFF0) == SC_SIZE && (M.WParam & 0xF) == 8 && !Parent()) BeginFormSizing(this);
      break;
    default: TWinControl::Dispatch(M); break;
  }
}

// Tab without Ctrl cycles through the whole form (Shift goes back); arrows move among the active
// control's siblings, Right and Down forward. Arrow keys never reach the inherited handler, even
// with no active control; Ctrl+Tab and anything with Alt do.
void TCustomForm::CMDialogKey(TMessage& M) {
  TShiftState s = KeyDataToShiftState(M.LParam);
  if (!s.Contains(ssAlt)) {
    switch (M.WParam) {
      case VK_TAB:
        if (!s.Contains(ssCtrl)) {
          SelectNext(FActiveControl, !s.Contains(ssShift), true);
          M.Result = 1;
          return;
        }
        break;
      case VK_LEFT:
      case VK_RIGHT:
      case VK_UP:
      case VK_DOWN:
        if (FActiveControl && FActiveControl->Parent()) {
          FActiveControl->Parent()->SelectNext(FActiveControl, M.WParam == VK_RIGHT || M.WParam == VK_DOWN, false);
          M.Result = 1;
        }
        return;
    }
  }
  TWinControl::CMDialogKey(M);
}

// ---- TApplication ---------------------------------------------------------------------------

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {}
TApplication::~TApplication() = default;

// QV_BACKEND picks the back end: "headless", "sdl", or unset with DISPLAY or WAYLAND_DISPLAY
// meaning SDL. An explicit "sdl" is tried even without a display variable; every failure prints
// why and returns false.
bool TApplication::Initialize() {
  const char* want = std::getenv("QV_BACKEND");
  std::string w = want ? want : "";
  if (w == "headless") {
    SetBackend(CreateHeadlessBackend());
    return true;
  }
  bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
  if (w == "sdl" || (w.empty() && display)) {
    std::string err;
    auto be = CreateSdlBackend(err);
    if (!be) {
      std::fprintf(stderr, "No display available for a window: %s\n", err.c_str());
      return false;
    }
    SetBackend(std::move(be));
    return true;
  }
  if (!w.empty()) {
    std::fprintf(stderr, "Unknown QV_BACKEND \"%s\" (use headless or sdl)\n", w.c_str());
    return false;
  }
  std::fprintf(stderr, "No display available: set DISPLAY, or QV_BACKEND=headless to run without a window\n");
  return false;
}

void TApplication::SetBackend(std::unique_ptr<TUiBackend> Backend) {
  // Windows of the old back end cannot move over: hide them first.
  for (TCustomForm* f : std::vector<TCustomForm*>(TUiCore::Forms())) f->DropBackendWindow();
  PutBackend(std::move(Backend));
}

TUiBackend* TApplication::Backend() {
  // Without Initialize, the first use makes a headless back end.
  if (!BackendSlot()) PutBackend(CreateHeadlessBackend());
  return BackendSlot().get();
}

std::string TApplication::BackendName() { return Backend()->Name(); }

// For other threads: it never creates a back end and is null before the first one exists.
TUiBackend* CurrentBackend() { return PublishedBackend().load(std::memory_order_acquire); }

namespace {
// One unit of work in fixed priority, returning true when something was done: releases first so
// freed forms get no events, then synchronize calls, posted messages, input, after-input work,
// timers and last painting. False means idle.
bool Step() {
  TUiCore::ProcessReleases();
  if (TUiCore::ServeSynchronize()) return true;
  if (TUiCore::DispatchPosted()) return true;
  TUiEvent e;
  // What a busy stretch kept came before anything the back end holds now.
  if (TBusyInput::TakeKept(e)) {
    Application->DispatchInput(e);
    return true;
  }
  if (Application->Backend()->NextEvent(e, 0)) {
    if (TBusyInput::Admit(e)) Application->DispatchInput(e);
    return true;
  }
  if (Application->RunAfterInput()) return true;
  if (TUiCore::FireDueTimers()) return true;
  if (TUiCore::PaintAll()) return true;
  return false;
}

// An exception goes to HandleException and still counts as work done, so the loop keeps going.
bool GuardedStep() {
  try {
    return Step();
  } catch (const std::exception& e) {
    Application->HandleException(Application, e);
    return true;
  }
}
}  // namespace

void TApplication::ProcessMessages() {
  // Bounded so that a zero-length timer cannot keep it here forever.
  for (int i = 0; i < 100000 && GuardedStep(); ++i) {
    if (FTerminated) break;
  }
}

// One step; when idle, OnIdle runs (done defaults to true, false asks to be called again without
// waiting), then one more step, then the loop blocks in NextEvent until an event or the next
// timer. A negative delay waits without limit; the delay is capped at 2^30 ms to fit int32.
void TApplication::HandleMessage() {
  if (GuardedStep()) return;
  bool done = true;
  if (OnIdle) {
    try {
      OnIdle(this, done);
    } catch (const std::exception& e) {
      HandleException(this, e);
    }
  }
  if (!done || FTerminated) return;
  if (GuardedStep()) return;
  int64_t delay = TUiCore::NextTimerDelay();
  if (delay > 0 && UiClockIsTest()) {
    // A stopped clock moves on to the next timer instead of waiting for nothing.
    AdvanceUiClock(static_cast<uint64_t>(delay));
    return;
  }
  TUiEvent e;
  bool got = false;
  try {
    got = Backend()->NextEvent(e, delay < 0 ? -1 : static_cast<int32_t>(std::min<int64_t>(delay, 1 << 30)));
  } catch (const std::exception& ex) {
    // The headless back end says so when nothing can ever arrive; a loop must not spin on it.
    FTerminated = FTerminated || FModalLevel == 0;
    throw;
  }
  if (got && TBusyInput::Admit(e)) {
    try {
      DispatchInput(e);
    } catch (const std::exception& ex) {
      HandleException(this, ex);
    }
  }
}

// Shows the main form, then runs until Terminate or until the main form is freed (its destructor
// clears FMainForm).
void TApplication::Run() {
  if (FMainForm && !FMainForm->Visible()) FMainForm->Show();
  while (!FTerminated) {
    HandleMessage();
    if (FMainForm == nullptr) break;
  }
}

void TApplication::Terminate() {
  FTerminated = true;
  // Uses the published pointer so it never creates a back end; Wake makes a blocking NextEvent
  // return, letting the loop see FTerminated.
  if (TUiBackend* be = CurrentBackend()) be->Wake();
}

void TApplication::HandleException(TObject* Sender, const std::exception& E) {
  // EAbort is silent; an OnException handler replaces the default message box.
  if (dynamic_cast<const EAbort*>(&E)) return;
  if (OnException) {
    OnException(Sender, E);
    return;
  }
  ShowException(E);
}

void TApplication::ShowException(const std::exception& E) {
  std::string msg = E.what();
  // "Disk full" is shown as "Disk full."; an empty message stays empty.
  if (!msg.empty() && msg.back() != '.') msg += '.';
  MessageBox(msg, FTitle.empty() ? "Error" : FTitle, MB_OK | MB_ICONSTOP);
}

int32_t TApplication::MessageBox(const std::string& Text, const std::string& Caption, uint32_t Flags) {
  return ::MessageBox(0, Text, Caption, Flags);
}

std::string TApplication::ExeName() const {
  char buf[4096];
  // readlink does not terminate the string, so only n bytes are used; failure gives an empty name,
  // and paths longer than 4095 bytes are cut.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

void TApplication::BringToFront() {
  if (TCustomForm* f = TUiCore::TopForm()) f->Activate();
}

void TApplication::SetHint(const std::string& v) {
  // Setting the same hint again fires nothing.
  if (v == FHint) return;
  FHint = v;
  // Without a handler the hint goes as a hint action to whatever shows it (a status bar).
  if (OnHint)
    OnHint(this);
  else
    DispatchHint(v);
}

void TApplication::CancelHint() {
  if (TUiCore::HintShowing) HideHintWindow();
  TUiCore::HintShowing = false;
  TUiCore::HintText.clear();
  // UINT64_MAX means no hint is due to show.
  TUiCore::HintDue = UINT64_MAX;
}

std::string TApplication::ShownHint() const { return TUiCore::HintShowing ? TUiCore::HintText : std::string(); }

void TApplication::Queue(std::function<void()> Fn) { TUiCore::QueueFn(std::move(Fn)); }
void TApplication::Post(std::function<void()> Fn) { TUiCore::QueueFn(std::move(Fn), false); }
bool TApplication::ServeQueued(const std::vector<uint64_t>& From) { return TUiCore::ServeThreadQueued(From); }
bool TApplication::HasQueued(uint64_t From) { return TUiCore::HasThreadQueued(From); }

void TApplication::QueueAfterInput(std::function<void()> Fn) { FAfterInput.push_back(std::move(Fn)); }

// FInputDepth counts nested dispatches; the guard's destructor decrements it even when HandleEvent
// throws.
void TApplication::DispatchInput(const TUiEvent& Event) {
  struct TDepth {
    int32_t& D;
    explicit TDepth(int32_t& d) : D(d) { ++D; }
    ~TDepth() { --D; }
  } Depth(FInputDepth);
  TUiCore::HandleEvent(Event);
}

// Only the first queued function runs per call, so input arriving meanwhile is handled before the
// next one.
bool TApplication::RunAfterInput() {
  if (FAfterInput.empty()) return false;
  // One at a time: input that arrives meanwhile is handled before the next.
  std::function<void()> Fn = std::move(FAfterInput.front());
  FAfterInput.erase(FAfterInput.begin());
  Fn();
  return true;
}

void DoneApplication() {
  if (!Application) return;
  // Taken out under the list's lock: one freed on another thread meanwhile has left and is not freed again.
  Application->DestroyComponents(true);
  // Clearing the main form afterwards keeps FMainForm from pointing at a freed form.
  Application->SetMainForm(nullptr);
}

// ---- TScreen --------------------------------------------------------------------------------

TScreen::TScreen(TComponent* AOwner)
    : TComponent(AOwner),
      FHintFont(std::make_unique<TFont>()),
      FMenuFont(std::make_unique<TFont>()),
      FIconFont(std::make_unique<TFont>()) {
  FHintFont->SetColor(clInfoText);
  FMenuFont->SetName(kMenuFontName);
  FMenuFont->SetHeight(kMenuFontHeight);
  FMenuFont->SetColor(clMenuText);
}

TScreen::~TScreen() = default;

int32_t TScreen::Width() const { return Application->Backend()->ScreenRect().Width(); }
int32_t TScreen::Height() const { return Application->Backend()->ScreenRect().Height(); }

// At least 1, even when the back end reports no monitors.
int32_t TScreen::MonitorCount() const {
  return std::max<int32_t>(1, static_cast<int32_t>(Application->Backend()->MonitorRects().size()));
}

TRect TScreen::MonitorRect(int32_t Index) const {
  const std::vector<TRect> m = Application->Backend()->MonitorRects();
  // An out-of-range index gives the whole screen, while MonitorWorkArea below gives an empty
  // rectangle.
  if (Index < 0 || Index >= static_cast<int32_t>(m.size())) return Application->Backend()->ScreenRect();
  return m[static_cast<size_t>(Index)];
}

TRect TScreen::MonitorWorkArea(int32_t Index) const {
  const std::vector<TRect> m = Application->Backend()->MonitorWorkAreas();
  if (Index < 0 || Index >= static_cast<int32_t>(m.size())) return Rect(0, 0, 0, 0);
  return m[static_cast<size_t>(Index)];
}

// Picks the monitor with the largest overlap; equal non-zero overlaps keep the first. When nothing
// overlaps, the nearest centre wins: R overlapping monitor 0 by 0 and monitor 1 by 100 pixels
// gives 1. An empty list gives 0.
int32_t TScreen::MonitorOfRect(const TRect& R) const {
  const std::vector<TRect> m = Application->Backend()->MonitorRects();
  int32_t best = 0;
  int64_t bestArea = -1, bestDist = INT64_MAX;
  for (size_t i = 0; i < m.size(); ++i) {
    TRect o;
    const int64_t area = IntersectRect(o, R, m[i]) ? int64_t(o.Width()) * o.Height() : 0;
    // Squared distance between the centres, for a rectangle that no monitor shows.
    const int64_t dx = (int64_t(R.Left) + R.Right - m[i].Left - m[i].Right) / 2;
    const int64_t dy = (int64_t(R.Top) + R.Bottom - m[i].Top - m[i].Bottom) / 2;
    const int64_t dist = dx * dx + dy * dy;
    if (area > bestArea || (area == bestArea && area == 0 && dist < bestDist)) {
      best = static_cast<int32_t>(i);
      bestArea = area;
      bestDist = dist;
    }
  }
  return best;
}

void TScreen::SetCursor(TCursor Value) {
  if (Value == FCursor) return;
  FCursor = Value;
  // The new cursor is applied to the control under the pointer or else to the top form; with
  // neither, only FShownCursor is recorded, with crDefault shown as crArrow.
  TUiCore::UpdateCursor(TUiCore::MouseControl ? TUiCore::MouseControl : TUiCore::TopForm());
  if (!TUiCore::MouseControl && !TUiCore::TopForm()) FShownCursor = Value == crDefault ? crArrow : Value;
}

HCURSOR TScreen::Cursors(TCursor Index) const {
  auto it = FCursors.find(Index);
  return it == FCursors.end() ? nullptr : it->second;
}

void TScreen::SetCursors(TCursor Index, HCURSOR Cursor) {
  // A null cursor removes the entry, so Cursors returns null for it again.
  if (Cursor) FCursors[Index] = std::move(Cursor);
  else FCursors.erase(Index);
}

// Built-in cursors are the ids from crSizeAll up to 0; any other id counts only once registered
// through SetCursors.
bool TScreen::HasCursor(TCursor Index) const { return (Index <= 0 && Index >= crSizeAll) || FCursors.count(Index) != 0; }

// FActive is held by at most one form (Activate deactivates the rest), so the first match is the
// only one.
TCustomForm* TScreen::ActiveForm() const {
  for (TCustomForm* f : TUiCore::Forms())
    if (f->Active()) return f;
  return nullptr;
}

TWinControl* TScreen::ActiveControl() const { return TUiCore::Focus; }
