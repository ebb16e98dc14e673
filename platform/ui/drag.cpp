#include "platform/ui/drag.h"

#include <cstdlib>
#include <functional>

#include "platform/ui/controls.h"
#include "platform/ui/forms.h"
#include "platform/ui/ui_internal.h"

namespace {

struct TDragObject {
  TControl* Source = nullptr;
  std::function<void(TMessage&)> SavedProc;
  TPoint Start;  // screen
  int32_t Threshold = kDefaultDragThreshold;
  bool Started = false;
  TControl* Target = nullptr;
  bool Accepted = false;
  bool Dock = false;
  std::function<void(bool, const TPoint&)> OnEnd;
};

TDragObject* gDrag = nullptr;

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

bool SendDrag(TControl* Target, TDragMessage Msg, const TPoint& Screen);

bool InsideSource(const TControl* C) {
  for (const TControl* p = C; p; p = p->Parent())
    if (p == gDrag->Source) return true;
  return false;
}

// The control of the source's form under the pointer; for a dock drag, the first control on the
// topmost form under the pointer, walking up to that form, that accepts the dock.
TControl* FindDragTarget(const TPoint& Screen) {
  if (!gDrag->Dock) return DeepestAt(GetParentForm(gDrag->Source), Screen);
  const auto& forms = TUiCore::Forms();
  for (auto it = forms.rbegin(); it != forms.rend(); ++it) {
    TCustomForm* f = *it;
    if (!f->Showing() || InsideSource(f)) continue;
    TControl* c = DeepestAt(f, Screen);
    if (!c) continue;
    for (; c; c = c->Parent())
      if (!InsideSource(c) && SendDrag(c, TDragMessage::dmDragMove, Screen)) return c;
    return nullptr;
  }
  return nullptr;
}

bool SendDrag(TControl* Target, TDragMessage Msg, const TPoint& Screen) {
  if (!Target || !gDrag->Source) return false;
  TDragRec rec;
  rec.Msg = Msg;
  rec.Source = gDrag->Source;
  rec.Target = Target;
  rec.Pos = Target->ScreenToClient(Screen);
  rec.Dock = gDrag->Dock;
  Target->Perform(CM_DRAG, static_cast<uintptr_t>(Msg), reinterpret_cast<intptr_t>(&rec));
  return rec.Accept;
}

// The drag whose end is being delivered (its object lives on EndDrag's stack meanwhile).
TDragObject* gEnding = nullptr;

void EndDrag(bool Drop, const TPoint& Screen) {
  TDragObject d = std::move(*gDrag);
  // Restore the source before anything runs that may start another drag.
  d.Source->WindowProc = d.SavedProc;
  delete gDrag;
  gDrag = nullptr;
  if (d.Source->MouseCapture()) d.Source->SetMouseCapture(false);
  if (!d.Started) return;
  // While the drop is delivered the drag is still the current one; whatever a handler does (throw
  // included), it is over afterwards, and a control a handler frees is cleared from it.
  struct TOver {
    ~TOver() { gDrag = gEnding = nullptr; }
  } over;
  gDrag = gEnding = &d;
  const bool dropped = Drop && d.Accepted && d.Target;
  if (dropped)
    SendDrag(d.Target, TDragMessage::dmDragDrop, Screen);
  else if (d.Target)
    SendDrag(d.Target, TDragMessage::dmDragLeave, Screen);
  gDrag = nullptr;
  if (!d.Source) return;
  // The source hears that its drag is over, whatever became of it.
  TDragRec rec;
  rec.Msg = TDragMessage::dmDragEnd;
  rec.Source = d.Source;
  rec.Target = d.Target;
  rec.Pos = d.Source->ScreenToClient(Screen);
  rec.Accept = dropped;
  rec.Dock = d.Dock;
  d.Source->Perform(CM_DRAG, static_cast<uintptr_t>(rec.Msg), reinterpret_cast<intptr_t>(&rec));
  if (d.OnEnd && d.Source) d.OnEnd(dropped, Screen);
}

void DragMoveTo(const TPoint& Screen) {
  if (!gDrag->Started) {
    if (std::abs(Screen.X - gDrag->Start.X) < gDrag->Threshold && std::abs(Screen.Y - gDrag->Start.Y) < gDrag->Threshold)
      return;
    gDrag->Started = true;
  }
  TControl* t = FindDragTarget(Screen);
  if (t != gDrag->Target) {
    if (gDrag->Target) SendDrag(gDrag->Target, TDragMessage::dmDragLeave, Screen);
    gDrag->Target = t;
    gDrag->Accepted = false;
    if (t) gDrag->Accepted = SendDrag(t, TDragMessage::dmDragEnter, Screen);
  }
  if (gDrag->Target) gDrag->Accepted = SendDrag(gDrag->Target, TDragMessage::dmDragMove, Screen);
}

void DragWindowProc(TMessage& M) {
  if (!gDrag) return;
  TControl* src = gDrag->Source;
  auto screenOf = [&] {
    return src->ClientToScreen(TPoint(int16_t(M.LParam & 0xFFFF), int16_t((M.LParam >> 16) & 0xFFFF)));
  };
  switch (M.Msg) {
    case WM_MOUSEMOVE: DragMoveTo(screenOf()); return;
    case WM_LBUTTONUP: {
      bool started = gDrag->Started;
      TPoint sp = screenOf();
      auto saved = gDrag->SavedProc;
      EndDrag(true, sp);
      // A press that never became a drag is an ordinary click: the control sees its release.
      if (!started) {
        if (saved)
          saved(M);
        else
          src->WndProc(M);
      }
      return;
    }
    case WM_KEYDOWN:
      if (M.WParam == VK_ESCAPE) {
        EndDrag(false, GetCursorPos());
        return;
      }
      break;
    case WM_CANCELMODE: EndDrag(false, GetCursorPos()); break;
    default: break;
  }
  if (gDrag && gDrag->SavedProc)
    gDrag->SavedProc(M);
  else
    src->WndProc(M);
}

}  // namespace

void BeginDockDrag(TControl* Source, int32_t Threshold, std::function<void(bool, const TPoint&)> OnEnd) {
  BeginDrag(Source, false, Threshold);
  if (!gDrag || gDrag->Source != Source) return;
  gDrag->Dock = true;
  gDrag->OnEnd = std::move(OnEnd);
}

void BeginDrag(TControl* Source, bool Immediate, int32_t Threshold) {
  if (!Source || gDrag) return;
  gDrag = new TDragObject;
  gDrag->Source = Source;
  gDrag->SavedProc = Source->WindowProc;
  gDrag->Start = GetCursorPos();
  gDrag->Threshold = Threshold < 0 ? kDefaultDragThreshold : Threshold;
  Source->WindowProc = DragWindowProc;
  Source->SetMouseCapture(true);
  if (Immediate) {
    gDrag->Started = true;
    DragMoveTo(gDrag->Start);
  }
}

bool Dragging() { return gDrag && gDrag->Started; }

TControl* DragSource() { return gDrag ? gDrag->Source : nullptr; }

void CancelDrag() {
  if (gDrag) EndDrag(false, GetCursorPos());
}

void DragControlDestroyed(TControl* C) {
  for (TDragObject* d : {gEnding, gDrag}) {
    if (!d) continue;
    if (d->Target == C) {
      d->Target = nullptr;
      d->Accepted = false;
    }
    if (d->Source == C) d->Source = nullptr;
  }
  // A source freed mid-drag ends it: there is nobody left to hear how it ended.
  if (gDrag && gDrag != gEnding && !gDrag->Source) {
    delete gDrag;
    gDrag = nullptr;
  }
}
