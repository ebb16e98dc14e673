// Handles, the posted-message queue, timers, the UI clock and input routing.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/base/clock.h"
#include "platform/base/threads.h"
#include "platform/ui/drag.h"
#include "platform/ui/menus.h"
#include "platform/ui/menus_internal.h"
#include "platform/ui/timer.h"
#include "platform/ui/ui_internal.h"

// Input state shared by the routing functions and the queries below. ControlDestroyed clears each
// of these that names a control being destroyed.
TControl* TUiCore::Capture = nullptr;
TControl* TUiCore::MouseControl = nullptr;
TWinControl* TUiCore::Focus = nullptr;
TShiftState TUiCore::Shift;
TPoint TUiCore::CursorScreen;
TUiMenuLoop* TUiCore::MenuLoop = nullptr;
TControl* TUiCore::HintControl = nullptr;
std::string TUiCore::HintText;
bool TUiCore::HintShowing = false;
// HintDue is the tick at which a hint may show; UINT64_MAX means none is pending.
uint64_t TUiCore::HintDue = 0;
// UINT64_MAX means no hide is scheduled.
uint64_t TUiCore::HintHideDue = UINT64_MAX;
// Forms waiting for deletion. ProcessReleases deletes them last-in first.
std::vector<TCustomForm*> TUiCore::PendingRelease;

namespace {

// A handle leads either to a control, whose WindowProc or WndProc gets the message, or to a bare
// procedure given to AllocateHWnd.
struct THandleEntry {
  TWinControl* Control = nullptr;
  std::function<void(TMessage&)> Proc;
};

// Guards the handle table and the handle counter. Post consults the table through IsWindow from
// any thread.
std::mutex& HandleMutex() {
  static std::mutex m;
  return m;
}
std::unordered_map<HWND, THandleEntry>& HandleTable() {
  static std::unordered_map<HWND, THandleEntry> t;
  return t;
}
// Handles count upward and are never reused, so 0 is never issued and means "no window". The first
// handle given out is 0x1001.
HWND gNextHandle = 0x1000;

// Each entry carries either a function (Fn set) or a message for Wnd. Wnd 0 with no Fn is a thread
// message.
struct TPosted {
  HWND Wnd = 0;
  TMessage Msg;
  std::function<void()> Fn;
  uint64_t From = 0;  // the thread that queued Fn (TThread::CurrentSerial), 0 for the GUI thread
};
std::mutex& QueueMutex() {
  static std::mutex m;
  return m;
}
std::deque<TPosted>& Queue() {
  static std::deque<TPosted> q;
  return q;
}

// Due is the absolute UI-clock tick of the next firing; Elapse is the period used to reschedule.
struct TTimerEntry {
  HWND Wnd;
  uintptr_t Id;
  uint32_t Elapse;
  uint64_t Due;
};
// The timer list is used without a lock, unlike the queue and the handle table.
std::vector<TTimerEntry>& Timers() {
  static std::vector<TTimerEntry> t;
  return t;
}

// Present only between UseTestUiClock(true) and UseTestUiClock(false); UiClockIsTest reports
// whether it exists.
std::unique_ptr<TTestClock> gTestClock;

std::map<uintptr_t, TCustomForm*>& WindowForms() {
  static std::map<uintptr_t, TCustomForm*> m;
  return m;
}

// Double-click detection.
struct TClickMemory {
  // The control and button of the last press that could begin a double-click.
  TControl* Target = nullptr;
  TMouseButton Button = TMouseButton::mbLeft;
  uint64_t Time = 0;
  TPoint Pos;
  // Cleared after a double-click, so a third press starts a new pair instead of making another
  // double-click.
  bool Valid = false;
} gLastClick;

// Scroll-bar drag in progress (window control, bar).
TWinControl* gScrollControl = nullptr;
// A key press handled before it reached the control types no character.
bool gSuppressChar = false;
// True while Alt is down and nothing else has happened since. Releasing Alt in that state opens
// the menu bar.
bool gAltTap = false;

// Packs the shift state into MK_ flags for mouse wParams; KeysToShiftState does the reverse.
uint32_t MouseKeys(TShiftState S) {
  uint32_t k = 0;
  if (S.Contains(ssLeft)) k |= MK_LBUTTON;
  if (S.Contains(ssRight)) k |= MK_RBUTTON;
  if (S.Contains(ssMiddle)) k |= MK_MBUTTON;
  if (S.Contains(ssShift)) k |= MK_SHIFT;
  if (S.Contains(ssCtrl)) k |= MK_CONTROL;
  if (S.Contains(ssAlt)) k |= MK_ALT;
  return k;
}

// The held-button bit for a button: presses add it and releases remove it.
TShiftState ButtonBit(TMouseButton B) {
  switch (B) {
    case TMouseButton::mbLeft: return TShiftState(ssLeft);
    case TMouseButton::mbRight: return TShiftState(ssRight);
    case TMouseButton::mbMiddle: return TShiftState(ssMiddle);
  }
  return {};
}

// Finds the deepest control at a window point, descending into windowed children while the point
// lies in their client area. It returns the form when no child is hit, and nullptr outside the
// form's client area, for example on the menu bar.
TControl* ControlAtWindowPoint(TCustomForm* F, const TPoint& P) {
  TPoint origin;
  if (!ControlClientOrigin(F, origin)) return nullptr;
  TPoint cp(P.X - origin.X, P.Y - origin.Y);
  if (!PtInRect(F->ClientRect(), cp)) return nullptr;
  TControl* c = F->ControlAtPos(cp, true, true);
  // Descend through windowed children.
  TControl* result = c ? c : F;
  while (auto* w = dynamic_cast<TWinControl*>(c)) {
    TPoint wo;
    if (!ControlClientOrigin(w, wo)) break;
    TPoint wp(P.X - wo.X, P.Y - wo.Y);
    if (!PtInRect(w->ClientRect(), wp)) break;  // on its frame or scroll bars
    TControl* inner = w->ControlAtPos(wp, true, true);
    if (!inner) break;
    result = inner;
    c = inner;
  }
  return result;
}

// A control counts as enabled only if it and every parent are enabled.
bool EffectivelyEnabled(const TControl* C) {
  for (const TControl* p = C; p; p = p->Parent())
    if (!p->Enabled()) return false;
  return true;
}

// Turns a window point into C's client coordinates, packed as an lParam.
intptr_t PointLParam(const TControl* C, const TPoint& WindowPt) {
  TPoint o;
  ControlClientOrigin(C, o);
  return MakeLParam(WindowPt.X - o.X, WindowPt.Y - o.Y);
}

uint32_t DownMsg(TMouseButton B, bool Dbl) {
  switch (B) {
    case TMouseButton::mbLeft: return Dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN;
    case TMouseButton::mbRight: return Dbl ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN;
    case TMouseButton::mbMiddle: return Dbl ? WM_MBUTTONDBLCLK : WM_MBUTTONDOWN;
  }
  return WM_LBUTTONDOWN;
}
uint32_t UpMsg(TMouseButton B) {
  switch (B) {
    case TMouseButton::mbLeft: return WM_LBUTTONUP;
    case TMouseButton::mbRight: return WM_RBUTTONUP;
    case TMouseButton::mbMiddle: return WM_MBUTTONUP;
  }
  return WM_LBUTTONUP;
}

// The low bits are set to 1 for every message. The Alt bit and the key-up bits are added from the
// state.
intptr_t KeyData(TShiftState S, bool Up) {
  intptr_t d = 1;
  if (S.Contains(ssAlt)) d |= KF_ALTDOWN_BIT;
  if (Up) d |= intptr_t(0xC0000000u);
  return d;
}

// MouseControl is updated before any handler runs, so the handlers see the new value. The old
// control gets a leave, the new one an enter, and the hint restarts after HintPause (500 ms
// without an Application).
void SetMouseControl(TControl* C) {
  if (C == TUiCore::MouseControl) return;
  TControl* old = TUiCore::MouseControl;
  TUiCore::MouseControl = C;
  // Watched so that C becomes null if the leave handler frees it.
  TControlWatch next(C);
  if (old) old->Perform(CM_MOUSELEAVE, 0, 0);
  // The leave handler may have freed C.
  C = next.Get();
  if (C) C->Perform(CM_MOUSEENTER, 0, 0);
  C = next.Get();
  // A new control under the pointer restarts the hint.
  if (TUiCore::HintShowing) HideHintWindow();
  TUiCore::HintShowing = false;
  TUiCore::HintText.clear();
  TUiCore::HintControl = C;
  TUiCore::HintDue = UiTickCount() + (Application ? Application->HintPause() : 500);
}

// A form being resized from its bottom-right corner, with the pointer and size where it began.
struct TFormSizing {
  // The form being sized, the pointer position relative to the form when sizing began, and the
  // size at that moment.
  TCustomForm* Form = nullptr;
  TPoint Start;
  int32_t Width = 0, Height = 0;
};
TFormSizing gSizing;

// The order is: a form being sized, an open menu, a disabled form, the menu bar, a scroll-bar
// drag, and only then the controls.
void RouteMouse(TCustomForm* F, const TUiEvent& E) {
  TPoint wp(E.X, E.Y);
  TUiCore::CursorScreen = Point(F->Left() + E.X, F->Top() + E.Y);
  TUiCore::Shift = E.Shift;
  if (gSizing.Form == F && (E.Type == TUiEvent::Kind::MouseMove || E.Type == TUiEvent::Kind::MouseUp)) {
    // The new size is the start size plus the pointer's movement. Example: started at 200x100 with
    // the pointer at (190, 90); the pointer now at (210, 95) gives 220x105.
    F->SetBounds(F->Left(), F->Top(), gSizing.Width + E.X - gSizing.Start.X, gSizing.Height + E.Y - gSizing.Start.Y);
    if (E.Type == TUiEvent::Kind::MouseUp) gSizing.Form = nullptr;
    return;
  }
  // An open menu sees the mouse before anything else.
  if (TUiCore::MenuLoop && TUiMenuLoop::HandleMouse(F, E)) return;
  if (!F->Enabled()) return;
  // A mouse press counts as doing something while Alt is held, so releasing Alt then opens no
  // menu.
  if (E.Type == TUiEvent::Kind::MouseDown) gAltTap = false;
  if (E.Type == TUiEvent::Kind::MouseMove && F->Menu()) TUiMenuLoop::BarMouseMove(F, wp);

  // Menu bar.
  if (E.Type == TUiEvent::Kind::MouseDown && F->Menu() && E.Y >= 0 && E.Y < F->MenuBarHeight() && !TUiCore::Capture) {
    // A press in the top MenuBarHeight pixels goes to the bar, unless the mouse is captured.
    TUiMenuLoop::BarMouseDown(F, wp);
    return;
  }

  // Scroll-bar drag keeps the bar's control.
  if (gScrollControl) {
    // During a scroll-bar drag, moves and the release go to that control's bar in window-rect
    // coordinates. Other events fall through to normal routing.
    TWinControl* w = gScrollControl;
    uint32_t msg = E.Type == TUiEvent::Kind::MouseUp ? WM_LBUTTONUP : WM_MOUSEMOVE;
    if (E.Type == TUiEvent::Kind::MouseMove || E.Type == TUiEvent::Kind::MouseUp) {
      TRect wr;
      ControlWindowRect(w, wr);
      w->ScrollBarMouse(msg, Point(wp.X - wr.Left, wp.Y - wr.Top));
      // The release ends the drag.
      if (msg == WM_LBUTTONUP) gScrollControl = nullptr;
      return;
    }
  }

  // Any handler below may free the form, the target or the control under the pointer: each is
  // looked at again after one ran.
  TControlWatch form(F);
  // A capturing control receives everything; otherwise the control under the pointer does.
  TControl* under = ControlAtWindowPoint(F, wp);
  TControlWatch alive(TUiCore::Capture ? TUiCore::Capture : under);
  if (!alive) return;
  // Hover follows the pointer only while nothing holds the capture.
  if (!TUiCore::Capture) SetMouseControl(under);
  if (!alive || !form) return;
  TControl* target = alive.Get();

  // A disabled control, or one with a disabled parent, gets no mouse input except the wheel,
  // unless it holds the capture.
  if (E.Type != TUiEvent::Kind::MouseWheel && !TUiCore::Capture && !EffectivelyEnabled(target)) return;

  // Scroll bars of a windowed control are in its frame.
  if (!TUiCore::Capture && E.Type == TUiEvent::Kind::MouseDown && E.Button == TMouseButton::mbLeft) {
    // A left press on a windowed control's scroll bar starts a scroll drag and is not delivered as
    // a click.
    if (auto* w = dynamic_cast<TWinControl*>(target)) {
      TRect wr;
      if (ControlWindowRect(w, wr) && w->ScrollBarMouse(WM_LBUTTONDOWN, Point(wp.X - wr.Left, wp.Y - wr.Top))) {
        gScrollControl = w;
        return;
      }
    }
  }

  switch (E.Type) {
    case TUiEvent::Kind::MouseMove: {
      // After the move is delivered, the pointer is looked up again, because the handler may have
      // changed the layout under it.
      target->Perform(WM_MOUSEMOVE, MouseKeys(E.Shift), PointLParam(target, wp));
      if (!form) break;
      under = ControlAtWindowPoint(F, wp);
      TUiCore::UpdateCursor(under ? under : alive.Get());
      break;
    }
    case TUiEvent::Kind::MouseDown: {
      if (TUiCore::HintShowing) Application->CancelHint();
      // The pressed button is added to the shift state.
      TShiftState s = E.Shift + ButtonBit(E.Button);
      TUiCore::Shift = s;
      uint64_t now = UiTickCount();
      // A double-click needs the same control and button, a press within the double-click time, a
      // position within half the double-click box in each direction, and csDoubleClicks. Example:
      // SM_CXDOUBLECLK 4 allows 2 pixels of movement.
      bool dbl = gLastClick.Valid && gLastClick.Target == target && gLastClick.Button == E.Button &&
                 now - gLastClick.Time <= GetDoubleClickTime() &&
                 std::abs(gLastClick.Pos.X - wp.X) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
                 std::abs(gLastClick.Pos.Y - wp.Y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2 &&
                 target->ControlStyle().Contains(csDoubleClicks);
      // Valid becomes !dbl, so the press after a double-click starts over.
      gLastClick = {target, E.Button, now, wp, !dbl};
      // Clicking a windowed control that can take the focus gives it the focus; a windowless
      // control (a tool button, a label) leaves the focus where it is.
      TWinControl* focusTarget = dynamic_cast<TWinControl*>(target);
      if (focusTarget && focusTarget != F && focusTarget->FocusOnClick() && focusTarget->CanFocus() &&
          !focusTarget->Focused() &&
          E.Button == TMouseButton::mbLeft)
        focusTarget->SetFocus();
      // Setting the focus may run handlers that free the target, so the watch is checked again
      // before delivery.
      if (alive) target->Perform(DownMsg(E.Button, dbl), MouseKeys(s), PointLParam(target, wp));
      break;
    }
    case TUiEvent::Kind::MouseUp: {
      // The released button is removed from the shift state.
      TShiftState s = E.Shift - ButtonBit(E.Button);
      TUiCore::Shift = s;
      target->Perform(UpMsg(E.Button), MouseKeys(s), PointLParam(target, wp));
      // The context menu is offered only after the release was delivered, and only while the form
      // still exists.
      if (E.Button == TMouseButton::mbRight && form) {
        // The context menu asks the control under the pointer, then its parents.
        TPoint sp = TUiCore::CursorScreen;
        AskUpParents(ControlAtWindowPoint(F, wp),
                     [&](TControl* c) { return c->Perform(WM_CONTEXTMENU, 0, MakeLParam(sp.X, sp.Y)) != 0; });
      }
      break;
    }
    case TUiEvent::Kind::MouseWheel: {
      TPoint sp = TUiCore::CursorScreen;
      // The wheel delta goes into the high word, next to the key flags.
      uintptr_t wparam = MakeWParam(static_cast<int>(MouseKeys(E.Shift)), E.WheelDelta);
      uint32_t msg = E.Horizontal ? WM_MOUSEHWHEEL : WM_MOUSEWHEEL;
      // The wheel is offered to the target and then each parent, until an effectively enabled one
      // returns nonzero.
      AskUpParents(target, [&](TControl* c) {
        return EffectivelyEnabled(c) && c->Perform(msg, wparam, MakeLParam(sp.X, sp.Y)) != 0;
      });
      break;
    }
    default: break;
  }
}

// Key routing, in order: ending a drag, the Alt-tap, an open menu, a disabled form, then the
// active control, falling back to the form.
void RouteKey(TCustomForm* F, const TUiEvent& E) {
  TUiCore::Shift = E.Shift;
  // Each key press clears the suppression, so its own character is decided afresh.
  if (E.Type == TUiEvent::Kind::KeyDown) gSuppressChar = false;
  // Escape ends a drag wherever the focus is: the dragged control holds the mouse, not the keys.
  if (E.Type == TUiEvent::Kind::KeyDown && E.Key == VK_ESCAPE && DragSource()) {
    gSuppressChar = true;
    CancelDrag();
    return;
  }
  // Alt pressed and let go with nothing between activates the menu bar.
  if (E.Type == TUiEvent::Kind::KeyDown) gAltTap = E.Key == VK_MENU && !TUiCore::MenuLoop;
  // Alt with a character counts as using Alt, so letting go of Alt then opens no menu.
  if (E.Type == TUiEvent::Kind::Char && E.Shift.Contains(ssAlt)) gAltTap = false;
  if (E.Type == TUiEvent::Kind::KeyUp && E.Key == VK_MENU && gAltTap) {
    gAltTap = false;
    if (F->Menu() && F->Enabled() && !TUiCore::MenuLoop) {
      TUiMenuLoop::ActivateBar(F);
      return;
    }
  }
  if (TUiCore::MenuLoop && TUiMenuLoop::HandleKey(F, E)) {
    // The menu took the key, so its character is owed to nobody; once the menu took the character
    // (an item chosen by its letter), the next one typed, wherever it goes, is the user's.
    if (E.Type == TUiEvent::Kind::KeyDown) gSuppressChar = true;
    if (E.Type == TUiEvent::Kind::Char) gSuppressChar = false;
    return;
  }
  // A disabled form gets no keys.
  if (!F->Enabled()) return;
  TWinControl* target = F->ActiveControl();
  // The form itself takes the key when there is no active control, or when it is hidden or
  // disabled.
  if (!target || !target->Showing() || !EffectivelyEnabled(target)) target = F;
  bool alt = E.Shift.Contains(ssAlt);
  switch (E.Type) {
    case TUiEvent::Kind::KeyDown: {
      if (TUiCore::HintShowing) Application->CancelHint();
      // Set before CN_KEYDOWN so that, if the control consumes the key, the Char that follows is
      // dropped. It is cleared only when the key goes on as WM_KEYDOWN.
      gSuppressChar = true;
      // F10 selects the menu bar, as a lone Alt does; Down, Enter or a letter then opens an item.
      if (E.Key == VK_F10 && !alt && F->Menu()) {
        TUiMenuLoop::ActivateBar(F);
        return;
      }
      uint32_t cn = alt ? CN_SYSKEYDOWN : CN_KEYDOWN;
      // CN_KEYDOWN lets the control consume the key before the normal key message is sent.
      if (target->Perform(cn, E.Key, KeyData(E.Shift, false)) != 0) return;
      gSuppressChar = false;
      target->Perform(alt ? WM_SYSKEYDOWN : WM_KEYDOWN, E.Key, KeyData(E.Shift, false));
      break;
    }
    case TUiEvent::Kind::KeyUp: {
      // Key-up follows the same two steps, without touching the suppression.
      if (target->Perform(CN_KEYUP, E.Key, KeyData(E.Shift, true)) != 0) return;
      target->Perform(alt ? WM_SYSKEYUP : WM_KEYUP, E.Key, KeyData(E.Shift, true));
      break;
    }
    case TUiEvent::Kind::Char: {
      // A suppressed character is dropped once, and the flag resets.
      if (gSuppressChar) {
        gSuppressChar = false;
        return;
      }
      if (E.Text.empty()) return;
      // Character code: the first byte for ASCII, else the code point.
      uint32_t code = static_cast<unsigned char>(E.Text[0]);
      // Example: "é" is 0xC3 0xA9, giving 0xE9. Text too short for its lead byte keeps the first
      // byte's value.
      if (code >= 0x80) {
        const unsigned char* s = reinterpret_cast<const unsigned char*>(E.Text.data());
        if ((s[0] & 0xE0) == 0xC0 && E.Text.size() >= 2) code = ((s[0] & 0x1F) << 6) | (s[1] & 0x3F);
        else if ((s[0] & 0xF0) == 0xE0 && E.Text.size() >= 3)
          code = ((s[0] & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
        else if (E.Text.size() >= 4)
          code = ((s[0] & 0x07) << 18) | ((s[1] & 0x3F) << 12) | ((s[2] & 0x3F) << 6) | (s[3] & 0x3F);
      }
      if (alt) {
        // Alt + character: the menu bar's titles first, as desktops do, so that a control whose letter
        // matches a title's cannot make that menu unreachable; then the controls' accelerators.
        if (F->Menu() && TUiMenuLoop::BarAccelerator(F, code)) return;
        F->Perform(CM_DIALOGCHAR, code, KeyData(E.Shift, false));
        return;
      }
      // CharText holds the whole UTF-8 text for handlers that need more than one code.
      TUiCore::CharText() = E.Text;
      if (target->Perform(CN_CHAR, code, KeyData(E.Shift, false)) != 0) return;
      target->Perform(WM_CHAR, code, KeyData(E.Shift, false));
      break;
    }
    default: break;
  }
}

}  // namespace

// A function-local static, so it is built on first use.
std::string& TUiCore::CharText() {
  static std::string s;
  return s;
}

// ---- handles --------------------------------------------------------------------------------

HWND TUiCore::NewHandle(TWinControl* Control, std::function<void(TMessage&)> Proc) {
  // Issuing the handle and storing its entry happen under one lock, so callers on different
  // threads get distinct handles.
  std::lock_guard<std::mutex> l(HandleMutex());
  HWND h = ++gNextHandle;
  HandleTable()[h] = {Control, std::move(Proc)};
  return h;
}

// The handle's timers are dropped too. Posted messages still queued for it remain, but Deliver
// finds no entry and drops them.
void TUiCore::FreeHandle(HWND Wnd) {
  {
    std::lock_guard<std::mutex> l(HandleMutex());
    HandleTable().erase(Wnd);
  }
  KillTimersOf(Wnd);
}

// The entry is copied under the lock and called without it, so a handler may create or free
// handles, its own included. A control's WindowProc, when set, is preferred to WndProc.
bool TUiCore::Deliver(HWND Wnd, TMessage& M) {
  THandleEntry e;
  {
    std::lock_guard<std::mutex> l(HandleMutex());
    auto it = HandleTable().find(Wnd);
    if (it == HandleTable().end()) return false;
    e = it->second;
  }
  if (e.Control) {
    if (e.Control->WindowProc) e.Control->WindowProc(M);
    else e.Control->WndProc(M);
  } else if (e.Proc) {
    e.Proc(M);
  }
  return true;
}

// Also returns null for handles made by AllocateHWnd, since they have no control.
TWinControl* FindControl(HWND Handle) {
  std::lock_guard<std::mutex> l(HandleMutex());
  auto it = HandleTable().find(Handle);
  return it == HandleTable().end() ? nullptr : it->second.Control;
}

bool IsWindow(HWND Wnd) {
  std::lock_guard<std::mutex> l(HandleMutex());
  return HandleTable().count(Wnd) != 0;
}

HWND AllocateHWnd(std::function<void(TMessage&)> WndProc) { return TUiCore::NewHandle(nullptr, std::move(WndProc)); }
void DeallocateHWnd(HWND Wnd) { TUiCore::FreeHandle(Wnd); }

// Delivery is synchronous. An unknown handle returns 0.
intptr_t SendMessage(HWND Wnd, uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
  TMessage m;
  m.Msg = Msg;
  m.WParam = WParam;
  m.LParam = LParam;
  if (!TUiCore::Deliver(Wnd, m)) return 0;
  return m.Result;
}

bool PostMessage(HWND Wnd, uint32_t Msg, uintptr_t WParam, intptr_t LParam) { return TUiCore::Post(Wnd, Msg, WParam, LParam); }

// ---- posted messages ------------------------------------------------------------------------

bool TUiCore::Post(HWND Wnd, uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
  // Wnd 0 is allowed and posts a thread message. An unknown handle is refused without queueing.
  if (Wnd != 0 && !IsWindow(Wnd)) return false;
  {
    std::lock_guard<std::mutex> l(QueueMutex());
    TPosted p;
    p.Wnd = Wnd;
    p.Msg.Msg = Msg;
    p.Msg.WParam = WParam;
    p.Msg.LParam = LParam;
    Queue().push_back(std::move(p));
  }
  // Wakes the backend so a waiting loop sees the new entry.
  if (TUiBackend* be = CurrentBackend()) be->Wake();
  return true;
}

// From records the worker's serial so that ServeThreadQueued can run just that thread's functions.
// Entries from the GUI thread, or with FromThread false, keep 0.
void TUiCore::QueueFn(std::function<void()> Fn, bool FromThread) {
  {
    std::lock_guard<std::mutex> l(QueueMutex());
    TPosted p;
    p.Fn = std::move(Fn);
    if (FromThread && !TThread::IsMainThread()) p.From = TThread::CurrentSerial();
    Queue().push_back(std::move(p));
  }
  if (TUiBackend* be = CurrentBackend()) be->Wake();
}

bool TUiCore::ServeThreadQueued(const std::vector<uint64_t>& From) {
  // Runs, in queue order, every function queued by the listed threads and leaves all other entries
  // in place. It works only on the main thread and returns whether anything ran; each search
  // starts again at the front.
  if (!TThread::IsMainThread() || From.empty()) return false;
  bool ran = false;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> l(QueueMutex());
      auto& q = Queue();
      const auto it = std::find_if(q.begin(), q.end(), [&From](const TPosted& p) {
        return p.From != 0 && p.Fn && std::find(From.begin(), From.end(), p.From) != From.end();
      });
      if (it == q.end()) return ran;
      fn = std::move(it->Fn);
      q.erase(it);
    }
    // Taken off before it runs: what it runs may serve the queue again.
    fn();
    ran = true;
  }
}

bool TUiCore::HasThreadQueued(uint64_t From) {
  std::lock_guard<std::mutex> l(QueueMutex());
  const auto& q = Queue();
  // Only function entries count, not messages.
  return std::any_of(q.begin(), q.end(), [From](const TPosted& p) { return p.From == From && p.Fn; });
}

// Takes one entry per call, first in first out, and returns false when the queue is empty. Of the
// thread messages, only WM_QUIT has an effect.
bool TUiCore::DispatchPosted() {
  TPosted p;
  {
    std::lock_guard<std::mutex> l(QueueMutex());
    if (Queue().empty()) return false;
    p = std::move(Queue().front());
    Queue().pop_front();
  }
  if (p.Fn) {
    p.Fn();
    return true;
  }
  if (p.Wnd == 0) {
    if (p.Msg.Msg == WM_QUIT && Application) Application->Terminate();
    return true;
  }
  Deliver(p.Wnd, p.Msg);
  return true;
}

// ---- methods run for other threads (TThread::Synchronize) -----------------------------------

namespace {
// The task lives on the waiting thread's stack, and Method points to that thread's function. Both
// stay valid because that thread blocks until Done is set.
struct TSyncTask {
  const std::function<void()>* Method;
  uint64_t From = 0;  // the thread waiting
  bool Done = false;
  std::exception_ptr Error;
};
struct TSyncQueue {
  std::mutex Lock;
  std::condition_variable Done;
  std::deque<TSyncTask*> Tasks;
};
TSyncQueue& SyncQueue() {
  static auto* q = new TSyncQueue;  // never freed: threads may synchronize while the program ends
  return *q;
}
}  // namespace

// Blocks the calling thread until a GUI-side serve has run Method. An exception from Method is
// raised again here.
void TUiCore::SynchronizeOnGui(const std::function<void()>& Method) {
  TSyncQueue& q = SyncQueue();
  TSyncTask t{&Method, TThread::CurrentSerial()};
  {
    std::lock_guard<std::mutex> l(q.Lock);
    q.Tasks.push_back(&t);
  }
  if (TUiBackend* be = CurrentBackend()) be->Wake();
  std::unique_lock<std::mutex> l(q.Lock);
  // Done is set under the same lock, so the wakeup cannot be missed.
  q.Done.wait(l, [&] { return t.Done; });
  if (t.Error) std::rethrow_exception(t.Error);
}

// An empty list means tasks from any thread.
bool TUiCore::ServeSynchronize() { return ServeSynchronizeFrom({}); }

bool TUiCore::ServeSynchronizeFrom(const std::vector<uint64_t>& From) {
  TSyncQueue& q = SyncQueue();
  bool ran = false;
  std::unique_lock<std::mutex> l(q.Lock);
  for (;;) {
    // With no list, the oldest task is taken; otherwise the first task from one of the listed
    // threads.
    const auto it = From.empty() ? q.Tasks.begin() : std::find_if(q.Tasks.begin(), q.Tasks.end(), [&From](TSyncTask* t) {
      return std::find(From.begin(), From.end(), t->From) != From.end();
    });
    if (it == q.Tasks.end()) break;
    TSyncTask* t = *it;
    q.Tasks.erase(it);
    // The lock is released while the method runs, so other threads can queue work and the method
    // may serve or synchronize in turn.
    l.unlock();
    std::exception_ptr error;
    try {
      // A TServing for the asking thread's serial is held while the method runs.
      const TThread::TServing serving(t->From);
      (*t->Method)();
    } catch (...) {
      error = std::current_exception();  // raised again in the thread that asked
    }
    l.lock();
    // Error and Done are written under the lock before the notify, so the waiter sees both
    // together.
    t->Error = error;
    t->Done = true;
    q.Done.notify_all();
    ran = true;
  }
  return ran;
}

// ---- clock and timers -----------------------------------------------------------------------

uint64_t UiTickCount() { return GetTickCount64(); }

void UseTestUiClock(bool On) {
  // The test clock starts at the current real tick. Turning it on again keeps the existing clock;
  // turning it off discards it.
  if (On && !gTestClock) gTestClock = std::make_unique<TTestClock>(GetTickCount64());
  if (!On) gTestClock.reset();
}

void AdvanceUiClock(uint64_t Milliseconds) {
  // Does nothing while no test clock exists.
  if (gTestClock) gTestClock->Advance(Milliseconds);
}

void StepUiClockOnEachRead(uint64_t Milliseconds) {
  if (gTestClock) gTestClock->StepOnEachRead(Milliseconds);
}

bool UiClockIsTest() { return gTestClock != nullptr; }

uintptr_t TUiCore::SetTimer(HWND Wnd, uintptr_t Id, uint32_t Elapse) {
  // An interval of 0 becomes 1 ms. An existing Wnd and Id pair is rescheduled rather than
  // duplicated, and Id is returned either way.
  if (Elapse == 0) Elapse = 1;
  uint64_t due = UiTickCount() + Elapse;
  for (auto& t : Timers())
    if (t.Wnd == Wnd && t.Id == Id) {
      t.Elapse = Elapse;
      t.Due = due;
      return Id;
    }
  Timers().push_back({Wnd, Id, Elapse, due});
  return Id;
}

bool TUiCore::KillTimer(HWND Wnd, uintptr_t Id) {
  auto& v = Timers();
  auto it = std::find_if(v.begin(), v.end(), [&](const TTimerEntry& t) { return t.Wnd == Wnd && t.Id == Id; });
  if (it == v.end()) return false;
  v.erase(it);
  return true;
}

void TUiCore::KillTimersOf(HWND Wnd) {
  auto& v = Timers();
  // Removes every timer of the window in one pass.
  v.erase(std::remove_if(v.begin(), v.end(), [&](const TTimerEntry& t) { return t.Wnd == Wnd; }), v.end());
}

bool TUiCore::FireDueTimers() {
  // Returns whether any timer fired; hints do not count toward the result.
  uint64_t now = UiTickCount();
  // Collect first: handlers may add or kill timers.
  std::vector<std::pair<HWND, uintptr_t>> due;
  for (auto& t : Timers())
    if (t.Due <= now) {
      due.emplace_back(t.Wnd, t.Id);
      // A late timer fires once, not once per missed interval.
      t.Due = now + t.Elapse;
    }
  for (const auto& d : due) {
    HWND w = d.first;
    uintptr_t id = d.second;
    // A handler earlier in this pass may have killed this timer, so it is checked again before
    // sending.
    bool alive = std::any_of(Timers().begin(), Timers().end(),
                             [&](const TTimerEntry& t) { return t.Wnd == w && t.Id == id; });
    if (!alive) continue;
    SendMessage(w, WM_TIMER, id, 0);
  }
  // Hints become due on the same clock.
  if (HintControl && !HintShowing && now >= HintDue && Application && Application->ShowHint()) {
    TControl* c = HintControl;
    bool show = c->ShowHint();
    if (!c->Hint().empty() && show) {
      TMessage m;
      m.Msg = CM_HINTSHOW;
      c->WndProc(m);
      if (m.Result == 0) {
        HintShowing = true;
        HintText = c->Hint();
        Application->SetHint(c->Hint());
        ShowHintWindow(HintText, CursorScreen);
        HintHideDue = now + Application->HintHidePause();
      }
    }
    if (!HintShowing) HintDue = UINT64_MAX;
  } else if (HintShowing && now >= HintHideDue) {
    // Shown long enough: it goes and stays away until the pointer moves to another control.
    HideHintWindow();
    HintShowing = false;
    HintDue = UINT64_MAX;
    HintHideDue = UINT64_MAX;
  }
  return !due.empty();
}

// Milliseconds until the earliest timer or hint event: 0 if one is overdue, -1 if nothing is
// scheduled.
int64_t TUiCore::NextTimerDelay() {
  uint64_t now = UiTickCount();
  int64_t best = -1;
  for (auto& t : Timers()) {
    int64_t d = t.Due <= now ? 0 : static_cast<int64_t>(t.Due - now);
    if (best < 0 || d < best) best = d;
  }
  if (HintControl && !HintShowing && HintDue != UINT64_MAX) {
    int64_t d = HintDue <= now ? 0 : static_cast<int64_t>(HintDue - now);
    if (best < 0 || d < best) best = d;
  }
  if (HintShowing && HintHideDue != UINT64_MAX) {
    int64_t d = HintHideDue <= now ? 0 : static_cast<int64_t>(HintHideDue - now);
    if (best < 0 || d < best) best = d;
  }
  return best;
}

uintptr_t SetTimer(HWND Wnd, uintptr_t IDEvent, uint32_t Elapse) {
  // The public SetTimer refuses unknown windows and returns 0.
  if (!IsWindow(Wnd)) return 0;
  return TUiCore::SetTimer(Wnd, IDEvent, Elapse);
}
bool KillTimer(HWND Wnd, uintptr_t IDEvent) { return TUiCore::KillTimer(Wnd, IDEvent); }

// ---- input ----------------------------------------------------------------------------------

TCustomForm* TUiCore::FormOfWindow(uintptr_t BackendWindow) {
  auto it = WindowForms().find(BackendWindow);
  return it == WindowForms().end() ? nullptr : it->second;
}
void TUiCore::RegisterFormWindow(uintptr_t BackendWindow, TCustomForm* Form) { WindowForms()[BackendWindow] = Form; }
void TUiCore::UnregisterFormWindow(uintptr_t BackendWindow) { WindowForms().erase(BackendWindow); }

// The last listed form that is showing, enabled and not the hint window.
TCustomForm* TUiCore::TopForm() {
  auto& v = Forms();
  for (auto it = v.rbegin(); it != v.rend(); ++it)
    if ((*it)->Showing() && (*it)->Enabled() && *it != HintWindow()) return *it;
  return nullptr;
}

void TUiCore::ForgetOwedChar() { gSuppressChar = false; }

void TUiCore::HandleEvent(const TUiEvent& E) {
  // An event with no window goes to the top form.
  TCustomForm* F = E.Window ? FormOfWindow(E.Window) : TopForm();
  if (!F) {
    // The character of a key handled elsewhere is used up even when nobody gets it.
    if (E.Type == TUiEvent::Kind::Char || E.Type == TUiEvent::Kind::KeyDown) gSuppressChar = false;
    return;
  }
  switch (E.Type) {
    case TUiEvent::Kind::MouseMove:
    case TUiEvent::Kind::MouseDown:
    case TUiEvent::Kind::MouseUp:
    case TUiEvent::Kind::MouseWheel:
      // A press on a disabled form, while no menu is open, brings the top form forward instead.
      if (E.Type == TUiEvent::Kind::MouseDown && !F->Enabled() && !TUiCore::MenuLoop)
        if (TCustomForm* top = TopForm(); top && top != F) top->Activate();
      // An open drop-down may take the press.
      if (E.Type == TUiEvent::Kind::MouseDown && DropDownTakesMouseDown(F, Point(E.X, E.Y))) break;
      RouteMouse(F, E);
      break;
    case TUiEvent::Kind::KeyDown:
    case TUiEvent::Kind::KeyUp:
    case TUiEvent::Kind::Char: RouteKey(F, E); break;
    case TUiEvent::Kind::CloseRequest:
      if (TUiCore::MenuLoop) TUiMenuLoop::CloseAll();
      if (F->Enabled()) F->Close();
      break;
    case TUiEvent::Kind::Resized:
      // Only nonzero sizes that differ from the form's are applied.
      if (E.Width > 0 && E.Height > 0 && (E.Width != F->Width() || E.Height != F->Height())) {
        // Calls the TWinControl version of SetBounds directly.
        F->TWinControl::SetBounds(F->Left(), F->Top(), E.Width, E.Height);
        // A window made smaller than the form's constraints allow (no window manager enforcing them)
        // is given back the size the form kept, so nothing of the form is cut off.
        if (F->Width() != E.Width || F->Height() != E.Height)
          if (TUiBackend* Be = Application ? Application->Backend() : nullptr) Be->SetWindowBounds(F->FBackendWindow, F->BoundsRect());
      }
      F->Invalidate();
      break;
    // A move only records the position and sends nothing back to the backend.
    case TUiEvent::Kind::Moved: F->FLeft = E.X; F->FTop = E.Y; break;
    case TUiEvent::Kind::FocusGained:
      // A window that takes no input while a modal one is up hands the focus on to that one.
      if (!F->Enabled()) {
        if (TCustomForm* top = TopForm(); top && top != F) top->Activate();
        break;
      }
      TCustomForm::FFocusGivenBySystem = true;
      F->Activate();
      break;
    case TUiEvent::Kind::FocusLost:
      // The release that would end a drag may go to another program now: the drag is off.
      CancelDrag();
      DropDownOwnerLostFocus(F);
      if (TUiCore::MenuLoop && !TUiMenuLoop::OwnsWindow(F)) TUiMenuLoop::CloseAll();
      break;
    case TUiEvent::Kind::MouseLeftWindow:
      // Leaving the window ends the hover unless the mouse is captured; the menu bar is given a
      // point outside the window.
      if (!Capture) SetMouseControl(nullptr);
      if (F->Menu()) TUiMenuLoop::BarMouseMove(F, Point(-1, -1));
      break;
    case TUiEvent::Kind::Expose: F->Invalidate(); break;
    default: break;
  }
}

// The pointer shape is chosen in this order: the drag's cursor, then Screen->Cursor when set, then
// an answer to WM_SETCURSOR, then the first non-default cursor of the control or its parents, and
// finally the arrow.
void TUiCore::UpdateCursor(TControl* Over) {
  if (!Screen) return;
  // While a control is dragged, the drag decides the pointer.
  if (int16_t dc = crDefault; DragCursorShown(dc)) {
    ShowCursor(dc);
    return;
  }
  if (!Over) return;
  TCursor c = Screen->Cursor();
  if (c == crDefault) {
    // The windowed control may answer WM_SETCURSOR itself.
    TWinControl* w = dynamic_cast<TWinControl*>(Over);
    if (!w) w = Over->Parent();
    TControlWatch over(Over);
    if (w && w->Perform(WM_SETCURSOR, w->HandleAllocated() ? w->Handle() : 0, HTCLIENT) != 0) return;
    if (!over) return;  // freed by the handler: the next move sets the pointer
    c = Over->Cursor();
    // Example: a label with crDefault inside a panel with crHandPoint shows the hand.
    for (TControl* p = Over; c == crDefault && p; p = p->Parent()) c = p->Cursor();
  }
  if (c == crDefault) c = crArrow;
  Screen->FShownCursor = c;
  if (Application && Application->Backend()) Application->Backend()->SetCursor(c, Screen->Cursors(c));
}

void TUiCore::ShowCursor(TCursor C) {
  Screen->FShownCursor = C;
  if (Application && Application->Backend()) Application->Backend()->SetCursor(C, Screen->Cursors(C));
}

// Clears every global that points at C, so nothing later reaches a freed control. Losing the
// capture is also passed on to the backend.
void TUiCore::ControlDestroyed(TControl* C) {
  if (gSizing.Form == C) gSizing.Form = nullptr;
  if (Capture == C) {
    Capture = nullptr;
    if (Application && Application->Backend()) Application->Backend()->CaptureMouse(false);
  }
  if (MouseControl == C) MouseControl = nullptr;
  if (Focus == C) Focus = nullptr;
  if (HintControl == C) {
    HintControl = nullptr;
    if (HintShowing) HideHintWindow();
    HintShowing = false;
  }
  if (gLastClick.Target == C) gLastClick.Valid = false, gLastClick.Target = nullptr;
  if (gScrollControl == C) gScrollControl = nullptr;
  DragControlDestroyed(C);
}

// Asks C and then each parent until Ask returns true. The parent is watched before Ask runs, so if
// Ask frees the control the walk carries on from that parent, if it still exists.
TControl* AskUpParents(TControl* C, const std::function<bool(TControl*)>& Ask) {
  TControlWatch at(C), up;
  while (at) {
    up.Set(at.Get()->Parent());
    TControl* c = at.Get();
    if (Ask(c)) return at.Get();
    at.Set(at ? c->Parent() : up.Get());
  }
  return nullptr;
}

std::vector<TCustomForm*>& TUiCore::Forms() {
  static std::vector<TCustomForm*> v;
  return v;
}

bool TUiCore::PaintAll() {
  bool any = false;
  // Iterates a copy of the list, since painting may change it. Returns whether any form was
  // painted.
  auto forms = Forms();
  for (TCustomForm* f : forms)
    // A paint handler may free a form: only those still listed are painted.
    if (std::find(Forms().begin(), Forms().end(), f) != Forms().end() && f->NeedsPaint()) {
      f->PaintNow();
      any = true;
    }
  return any;
}

void TUiCore::ProcessReleases() {
  while (!PendingRelease.empty()) {
    TCustomForm* f = PendingRelease.back();
    PendingRelease.pop_back();
    // Each pending form is deleted after BeforeDestruction, last-in first.
    f->BeforeDestruction();
    delete f;
  }
}

// ---- input state queries --------------------------------------------------------------------

HWND GetFocus() { return TUiCore::Focus && TUiCore::Focus->HandleAllocated() ? TUiCore::Focus->Handle() : 0; }

HWND GetCapture() {
  if (!TUiCore::Capture) return 0;
  // A windowless capturing control reports its parent's handle.
  auto* w = dynamic_cast<TWinControl*>(TUiCore::Capture);
  if (!w) w = TUiCore::Capture->Parent();
  return w && w->HandleAllocated() ? w->Handle() : 0;
}

HWND SetCapture(HWND Wnd) {
  // Returns the previous capture handle. An unknown Wnd changes nothing.
  HWND old = GetCapture();
  TWinControl* w = FindControl(Wnd);
  if (w) w->SetMouseCapture(true);
  return old;
}

bool ReleaseCapture() {
  if (TUiCore::Capture) TUiCore::Capture->SetMouseCapture(false);
  return true;
}

TPoint GetCursorPos() { return TUiCore::CursorScreen; }

void SetControlUnderPointer(TControl* C) {
  // Already the one under the pointer, but it lost its hover look meanwhile: it is entered again.
  if (C && C == TUiCore::MouseControl) C->Perform(CM_MOUSEENTER, 0, 0);
  else SetMouseControl(C);
}

TShiftState GetShiftState() { return TUiCore::Shift; }

bool GetKeyDown(uint16_t VirtualKey) {
  // Only the modifier keys and mouse buttons are known; every other key reads as up.
  TShiftState s = TUiCore::Shift;
  switch (VirtualKey) {
    case VK_SHIFT: return s.Contains(ssShift);
    case VK_CONTROL: return s.Contains(ssCtrl);
    case VK_MENU: return s.Contains(ssAlt);
    case VK_LBUTTON: return s.Contains(ssLeft);
    case VK_RBUTTON: return s.Contains(ssRight);
    case VK_MBUTTON: return s.Contains(ssMiddle);
    default: return false;
  }
}

int16_t GetKeyState(int32_t VirtualKey) {
  // Down sets the high bit of the result. No toggle state is reported.
  return GetKeyDown(static_cast<uint16_t>(VirtualKey)) ? static_cast<int16_t>(0x8000) : 0;
}
// Reads the same last-event state as GetKeyState.
int16_t GetAsyncKeyState(int32_t VirtualKey) { return GetKeyState(VirtualKey); }

TShiftState KeysToShiftState(uint32_t Keys) {
  TShiftState s;
  if (Keys & MK_SHIFT) s.Include(ssShift);
  if (Keys & MK_CONTROL) s.Include(ssCtrl);
  if (Keys & MK_LBUTTON) s.Include(ssLeft);
  if (Keys & MK_RBUTTON) s.Include(ssRight);
  if (Keys & MK_MBUTTON) s.Include(ssMiddle);
  if (Keys & MK_ALT) s.Include(ssAlt);
  else if (TUiCore::Shift.Contains(ssAlt)) s.Include(ssAlt);
  return s;
}

TShiftState KeyDataToShiftState(intptr_t KeyData) {
  // Shift and Ctrl come from the current state; Alt comes from the key data.
  TShiftState s;
  if (TUiCore::Shift.Contains(ssShift)) s.Include(ssShift);
  if (TUiCore::Shift.Contains(ssCtrl)) s.Include(ssCtrl);
  if (KeyData & KF_ALTDOWN_BIT) s.Include(ssAlt);
  return s;
}

// ---- caret ----------------------------------------------------------------------------------

namespace {
struct TCaretState {
  HWND Wnd = 0;
  int32_t W = 0, H = 0, X = 0, Y = 0;
  // One caret for the whole program. HideCount starts at 1, so a new caret is hidden until
  // ShowCaret.
  int32_t HideCount = 1;
} gCaret;
}  // namespace

bool CreateCaret(HWND Wnd, int32_t Width, int32_t Height) {
  // Replaces any earlier caret, with position reset and hidden.
  gCaret = {Wnd, Width, Height, 0, 0, 1};
  return true;
}
bool DestroyCaret() {
  // The old window repaints so that it loses the caret.
  if (TWinControl* w = FindControl(gCaret.Wnd)) w->Invalidate();
  gCaret = {};
  return true;
}
bool SetCaretPos(int32_t X, int32_t Y) {
  if (!gCaret.Wnd) return false;
  gCaret.X = X;
  gCaret.Y = Y;
  if (TWinControl* w = FindControl(gCaret.Wnd)) w->Invalidate();
  return true;
}
bool ShowCaret(HWND Wnd) {
  // Wnd 0 means the current caret. The count stops at 0: after create and one Hide, two Shows are
  // needed to show it.
  if (!gCaret.Wnd || (Wnd && Wnd != gCaret.Wnd)) return false;
  if (gCaret.HideCount > 0) --gCaret.HideCount;
  if (TWinControl* w = FindControl(gCaret.Wnd)) w->Invalidate();
  return true;
}
bool HideCaret(HWND Wnd) {
  if (!gCaret.Wnd || (Wnd && Wnd != gCaret.Wnd)) return false;
  ++gCaret.HideCount;
  if (TWinControl* w = FindControl(gCaret.Wnd)) w->Invalidate();
  return true;
}

bool CaretRect(HWND Wnd, TRect& R) {
  // Returns a rectangle only for the caret's own window while it is visible, with a width of at
  // least 1.
  if (!gCaret.Wnd || gCaret.Wnd != Wnd || gCaret.HideCount > 0) return false;
  R = Bounds(gCaret.X, gCaret.Y, std::max(1, gCaret.W), gCaret.H);
  return true;
}

void BeginFormSizing(TCustomForm* F) {
  TPoint p = TUiCore::CursorScreen;
  gSizing.Form = F;
  // Start is relative to the form, matching the event coordinates that RouteMouse compares it
  // with.
  gSizing.Start = Point(p.X - F->Left(), p.Y - F->Top());
  gSizing.Width = F->Width();
  gSizing.Height = F->Height();
}

void SetCursorShape(TCursor Cursor) {
  // Does nothing while Screen does not exist.
  if (!Screen) return;
  TUiCore::ShowCursor(Cursor);
}
