#include "platform/ui/drag.h"

#include <cstdlib>
#include <functional>
#include <memory>

#include "platform/ui/controls.h"
#include "platform/ui/forms.h"
#include "platform/ui/ui_internal.h"

// The drag's own events on its source (protected members of the control).
struct TDragEvents {
  static void Start(TControl* C, bool Dock) {
    if (Dock) C->DoStartDock();
    else C->DoStartDrag();
  }
  static void End(TControl* C, bool Dock, TObject* Target, int32_t X, int32_t Y) {
    if (Dock) C->DoEndDock(Target, X, Y);
    else C->DoEndDrag(Target, X, Y);
  }
};

namespace {

struct TDragObject {
  TControlWatch Source;
  std::function<void(TMessage&)> SavedProc;
  TPoint Start;  // screen
  int32_t Threshold = kDefaultDragThreshold;
  bool Started = false;
  TControlWatch Target;
  bool Accepted = false;
  bool Dock = false;
  // Its end is being delivered: nothing moves it any more, nothing ends it twice.
  bool Ending = false;
  std::function<void(bool, const TPoint&)> OnEnd;
  // The left press an automatic drag held back, handed to the source when no drag came of it.
  bool HeldPress = false;
  TMessage Press;
};
using TDragRef = std::shared_ptr<TDragObject>;

// The drag running, or nil. Every call that runs handlers for a drag holds the object too, so a
// handler that ends the drag (frees its source, say) never frees it under the caller.
TDragRef gDrag;
TDockDragStarter gDockStarter = nullptr;
// A held press is being handed back to its control: there it is a press, not a drag's start.
bool gHandingPress = false;
// The source lets go of the mouse and takes it back at the drag's start: that is no loss of it.
bool gRecapturing = false;

// Whether D is still the drag running and may go on: no handler ended it.
bool Running(const TDragObject& D) { return gDrag.get() == &D && !D.Ending; }

// The deepest enabled, visible control of form F under a screen point, or nil outside F.
TControl* DeepestAt(TCustomForm* F, const TPoint& Screen) {
  if (!F || !PtInRect(F->ClientRect(), F->ScreenToClient(Screen))) return nullptr;
  TControl* result = F;
  TWinControl* w = F;
  while (w) {
    TControl* c = w->ControlAtPos(w->ScreenToClient(Screen), false, true);
    if (!c) break;
    result = c;
    w = dynamic_cast<TWinControl*>(c);
  }
  return result;
}

// Asks Target about the drag (CM_DRAG): its answer, false once the handler freed the target or the
// drag's source.
bool SendDrag(TDragObject& D, TControl* Target, TDragMessage Msg, const TPoint& Screen) {
  if (!Target || !D.Source) return false;
  TControlWatch target(Target);
  TDragRec rec;
  rec.Msg = Msg;
  rec.Source = D.Source.Get();
  rec.Target = Target;
  rec.Pos = Target->ScreenToClient(Screen);
  rec.Dock = D.Dock;
  Target->Perform(CM_DRAG, static_cast<uintptr_t>(Msg), reinterpret_cast<intptr_t>(&rec));
  return rec.Accept && target && D.Source;
}

bool InsideSource(const TDragObject& D, const TControl* C) {
  for (const TControl* p = C; p; p = p->Parent())
    if (p == D.Source.Get()) return true;
  return false;
}

// The control of the source's form under the pointer; for a dock drag, the first control on the
// topmost form under the pointer, walking up to that form, that accepts the dock.
TControl* FindDragTarget(TDragObject& D, const TPoint& Screen) {
  if (!D.Dock) return DeepestAt(GetParentForm(D.Source.Get()), Screen);
  const auto& forms = TUiCore::Forms();
  for (auto it = forms.rbegin(); it != forms.rend(); ++it) {
    TCustomForm* f = *it;
    if (!f->Showing() || InsideSource(D, f)) continue;
    TControl* c = DeepestAt(f, Screen);
    if (!c) continue;
    // The walk stops once the drag is over; a control a handler freed is passed by. Only asked
    // which site it is: the site found hears the drag move over it afterwards.
    return AskUpParents(c, [&](TControl* p) {
      if (InsideSource(D, p)) return false;
      return SendDrag(D, p, TDragMessage::dmDragFindSite, Screen) || !Running(D);
    });
  }
  return nullptr;
}

// Once a drag is over, the pointer shows what the control under it asks for again.
void RestorePointer(const TPoint& Screen) {
  if (Dragging()) return;
  const auto& forms = TUiCore::Forms();
  for (auto it = forms.rbegin(); it != forms.rend(); ++it) {
    if (!(*it)->Showing()) continue;
    if (TControl* c = DeepestAt(*it, Screen)) {
      TUiCore::UpdateCursor(c);
      return;
    }
  }
  TUiCore::ShowCursor(crArrow);
}

void ShowDragCursor() {
  int16_t c = crDefault;
  if (DragCursorShown(c)) TUiCore::ShowCursor(c);
}

void EndDrag(TDragRef D, bool Drop, const TPoint& Screen) {
  if (D->Ending) return;
  D->Ending = true;
  // While the drop is delivered the drag is still the current one; whatever a handler does (throw
  // included), it is over afterwards.
  struct TOver {
    const TDragRef& D;
    ~TOver() {
      if (gDrag == D) gDrag.reset();
    }
  } over{D};
  TControl* src = D->Source.Get();
  // Restore the source before anything runs that may start another drag.
  if (src) src->WindowProc = D->SavedProc;
  if (!D->Started) gDrag.reset();
  if (src && src->MouseCapture()) src->SetMouseCapture(false);
  // Called off before it began (Escape, the release gone elsewhere, the capture lost): a source
  // that saw its press lets go of it, as the release it will not see would have made it.
  if (!D->Started && !Drop && src && !D->HeldPress) {
    src->Perform(WM_CANCELMODE, 0, 0);
  }
  // Not begun, or its source freed meanwhile: nobody is told.
  if (!D->Started || gDrag != D) return;
  // Whatever ends it, a plain drag gives the pointer back.
  struct TPointerBack {
    bool Plain;
    const TPoint& Screen;
    ~TPointerBack() {
      if (!Plain) return;
      try {
        RestorePointer(Screen);
      } catch (...) {
      }
    }
  } pointerBack{!D->Dock, Screen};
  const bool dropped = Drop && D->Accepted && D->Target;
  // What took the drop: a dock site answers whether the control docked there.
  bool taken = dropped;
  if (TControl* t = D->Target.Get()) {
    const bool answer = SendDrag(*D, t, dropped ? TDragMessage::dmDragDrop : TDragMessage::dmDragLeave, Screen);
    if (dropped && D->Dock) taken = answer;
  }
  if (gDrag == D) gDrag.reset();
  src = D->Source.Get();
  if (!src) return;
  // The source hears that its drag is over, whatever became of it.
  TDragRec rec;
  rec.Msg = TDragMessage::dmDragEnd;
  rec.Source = src;
  rec.Target = D->Target.Get();
  rec.Pos = src->ScreenToClient(Screen);
  rec.Accept = taken;
  rec.Dock = D->Dock;
  src->Perform(CM_DRAG, static_cast<uintptr_t>(rec.Msg), reinterpret_cast<intptr_t>(&rec));
  // A drag let go (not cancelled) hears where.
  if (Drop && D->OnEnd && D->Source) D->OnEnd(dropped, Screen);
  // Last, the source hears where it ended: the control (the dock site) that took it, or nothing.
  if (TControl* s = D->Source.Get()) {
    TControl* t = taken ? D->Target.Get() : nullptr;
    const TPoint p = t ? t->ScreenToClient(Screen) : TPoint(0, 0);
    TDragEvents::End(s, D->Dock, t, p.X, p.Y);
  }
}

// A source that saw the press its drag began with (a drag started from its mouse-down) lets go of
// that press, as it would of a press the system cancelled: from here on the mouse is the drag's.
void CancelSourcePress(TDragObject& D) {
  TControl* s = D.Source.Get();
  if (!s || D.HeldPress) return;
  TMessage m;
  m.Msg = WM_CANCELMODE;
  struct TFlag {
    TFlag() { gRecapturing = true; }
    ~TFlag() { gRecapturing = false; }
  } recapturing;
  if (D.SavedProc)
    D.SavedProc(m);
  else
    s->WndProc(m);
  if (TControl* still = D.Source.Get(); still && Running(D)) still->SetMouseCapture(true);
}

// Every handler called here may free the source (which ends the drag), the target or the control
// asked: each call is followed by a look at what is left.
void DragMoveTo(TDragRef D, const TPoint& Screen) {
  if (!D->Started) {
    if (std::abs(Screen.X - D->Start.X) < D->Threshold && std::abs(Screen.Y - D->Start.Y) < D->Threshold) return;
    D->Started = true;
    // The source's own handling and the handler may end the drag or free its source.
    CancelSourcePress(*D);
    if (!Running(*D)) return;
    if (TControl* s = D->Source.Get()) TDragEvents::Start(s, D->Dock);
    if (!Running(*D)) return;
  }
  TControlWatch t(FindDragTarget(*D, Screen));
  if (!Running(*D)) return;
  if (t.Get() != D->Target.Get()) {
    if (TControl* old = D->Target.Get()) {
      SendDrag(*D, old, TDragMessage::dmDragLeave, Screen);
      if (!Running(*D)) return;
    }
    D->Target.Set(t.Get());
    D->Accepted = false;
    if (t) {
      D->Accepted = SendDrag(*D, t.Get(), TDragMessage::dmDragEnter, Screen);
      if (!Running(*D)) return;
    }
  }
  if (TControl* cur = D->Target.Get()) D->Accepted = SendDrag(*D, cur, TDragMessage::dmDragMove, Screen);
  if (Running(*D)) ShowDragCursor();
}

void DragWindowProc(TMessage& M) {
  TDragRef d = gDrag;
  if (!d) return;
  TControlWatch src(d->Source.Get());
  auto screenOf = [&] {
    return src.Get()->ClientToScreen(TPoint(int16_t(M.LParam & 0xFFFF), int16_t((M.LParam >> 16) & 0xFFFF)));
  };
  switch (M.Msg) {
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
      // The drag lives while the left button is held since its press: a move without it, or a new
      // press, means the release went elsewhere (another window had the mouse), and the drag is off.
      if (M.Msg != WM_MOUSEMOVE || !(M.WParam & MK_LBUTTON)) {
        EndDrag(d, false, GetCursorPos());
        return;
      }
      DragMoveTo(d, screenOf());
      return;
    case WM_LBUTTONUP: {
      const bool started = d->Started;
      const TPoint sp = screenOf();
      EndDrag(d, true, sp);
      // A press that never became a drag is an ordinary click: the control sees its press (when
      // the drag held it back) and its release.
      if (!started && src) {
        auto deliver = [&](TMessage& Msg) {
          if (d->SavedProc)
            d->SavedProc(Msg);
          else
            src.Get()->WndProc(Msg);
        };
        if (d->HeldPress) {
          TMessage press = d->Press;
          struct TFlag {
            TFlag() { gHandingPress = true; }
            ~TFlag() { gHandingPress = false; }
          } handing;
          deliver(press);
        }
        if (src) deliver(M);
      }
      return;
    }
    case WM_KEYDOWN:
      if (M.WParam == VK_ESCAPE) {
        EndDrag(d, false, GetCursorPos());
        return;
      }
      break;
    case WM_CANCELMODE:
      // A drag that had not begun hands the source its cancel itself.
      EndDrag(d, false, GetCursorPos());
      if (!d->Started) return;
      break;
    default: break;
  }
  if (!src) return;
  if (d->SavedProc)
    d->SavedProc(M);
  else
    src.Get()->WndProc(M);
}

}  // namespace

void BeginDockDrag(TControl* Source, int32_t Threshold, std::function<void(bool, const TPoint&)> OnEnd) {
  BeginDrag(Source, false, Threshold);
  if (!gDrag || gDrag->Source.Get() != Source) return;
  gDrag->Dock = true;
  gDrag->OnEnd = std::move(OnEnd);
}

void BeginDrag(TControl* Source, bool Immediate, int32_t Threshold) {
  if (!Source || gDrag) return;
  TDragRef d = std::make_shared<TDragObject>();
  d->Source.Set(Source);
  d->SavedProc = Source->WindowProc;
  d->Start = GetCursorPos();
  d->Threshold = Threshold < 0 ? kDefaultDragThreshold : Threshold;
  gDrag = d;
  Source->WindowProc = DragWindowProc;
  Source->SetMouseCapture(true);
  if (Immediate && Running(*d)) {
    d->Threshold = 0;
    DragMoveTo(d, d->Start);
  }
}

bool BeginAutoDrag(TControl* Source, const TMessage& Press) {
  if (!Source || gDrag || gHandingPress) return false;
  if (Source->DragKind() == TDragKind::dkDock) {
    if (gDockStarter) gDockStarter(Source, -1);
    else BeginDockDrag(Source, -1, nullptr);
  } else {
    BeginDrag(Source, false);
  }
  if (!gDrag || gDrag->Source.Get() != Source) return false;
  if (!gDrag->Started) {
    gDrag->HeldPress = true;
    gDrag->Press = Press;
  }
  return true;
}

void SetDockDragStarter(TDockDragStarter Starter) { gDockStarter = Starter; }

TDockDragStarter DockDragStarter() { return gDockStarter; }

bool DragCursorShown(int16_t& Cursor) {
  const TDragObject* d = gDrag.get();
  if (!d || !d->Started || d->Dock || d->Ending || !d->Source) return false;
  Cursor = d->Accepted && d->Target ? d->Source.Get()->DragCursor() : crNoDrop;
  if (Cursor == crDefault) Cursor = crArrow;
  return true;
}

bool Dragging() { return gDrag && gDrag->Started; }

TControl* DragSource() { return gDrag ? gDrag->Source.Get() : nullptr; }

void CancelDrag() {
  if (gDrag) EndDrag(gDrag, false, GetCursorPos());
}

void DragCaptureChanged(TControl* Capture) {
  TDragRef d = gDrag;
  if (!d || d->Ending || gRecapturing || (Capture && Capture == d->Source.Get())) return;
  EndDrag(d, false, GetCursorPos());
}

void DragControlDestroyed(TControl* C) {
  // A source freed mid-drag ends it without a word: nobody is left to hear how it ended. (A freed
  // target has left the drag by its watch already.)
  if (gDrag && (!gDrag->Source || gDrag->Source.Get() == C)) gDrag.reset();
}

// ---- the control's side ----------------------------------------------------------------------

void TControl::BeginDrag(bool Immediate, int32_t Threshold) {
  if (FDragKind == TDragKind::dkDrag) {
    ::BeginDrag(this, Immediate, Threshold);
  } else if (TDockDragStarter s = DockDragStarter()) {
    s(this, Threshold);
  } else {
    BeginDockDrag(this, Threshold, nullptr);
  }
}

void TControl::CMDrag(TMessage& M) {
  auto* r = reinterpret_cast<TDragRec*>(M.LParam);
  // Dock drags are answered by dock sites; the end is told to the source by the drag itself.
  if (!r || r->Dock) return;
  switch (r->Msg) {
    case TDragMessage::dmDragEnter:
    case TDragMessage::dmDragMove:
    case TDragMessage::dmDragLeave:
      r->Accept = false;
      DragOver(r->Source, r->Pos.X, r->Pos.Y, DragStateOf(r->Msg), r->Accept);
      M.Result = r->Accept ? 1 : 0;
      break;
    case TDragMessage::dmDragDrop: DragDrop(r->Source, r->Pos.X, r->Pos.Y); break;
    default: break;
  }
}

void TControl::DragOver(TObject* Source, int32_t X, int32_t Y, TDragState State, bool& Accept) {
  Accept = false;
  if (!OnDragOver) return;
  Accept = true;
  OnDragOver(this, Source, X, Y, State, Accept);
}

void TControl::DragDrop(TObject* Source, int32_t X, int32_t Y) {
  if (OnDragDrop) OnDragDrop(this, Source, X, Y);
}

void TControl::DoStartDrag() {
  if (OnStartDrag) OnStartDrag(this);
}

void TControl::DoEndDrag(TObject* Target, int32_t X, int32_t Y) {
  if (OnEndDrag) OnEndDrag(this, Target, X, Y);
}

void TControl::DoStartDock() {
  if (OnStartDock) OnStartDock(this);
}

void TControl::DoEndDock(TObject* Target, int32_t X, int32_t Y) {
  if (OnEndDock) OnEndDock(this, Target, X, Y);
}
