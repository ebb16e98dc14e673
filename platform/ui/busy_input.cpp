#include "platform/ui/busy_input.h"

#include <set>
#include <vector>

#include "platform/base/threads.h"
#include "platform/ui/backend.h"
#include "platform/ui/forms.h"
#include "platform/ui/ui_internal.h"

namespace {

using K = TUiEvent::Kind;

// What the GUI thread knows of the keys and buttons, and the events kept from busy stretches. Touched on
// the GUI thread only.
struct TInputState {
  // Down from a press that was handed out: its release is the user's and always goes out.
  std::set<uint16_t> KeysDown;
  uint32_t ButtonsDown = 0;
  // Down from a press that was dropped: the release (and a key's auto-repeat) goes with it.
  std::set<uint16_t> KeysDropped;
  uint32_t ButtonsDropped = 0;
  // The last key press was dropped: the characters it types go too.
  bool DropChars = false;
  // Events kept from busy stretches, handed out from Next on, for the modal loop KeptLoop.
  std::vector<TUiEvent> Kept;
  size_t Next = 0;
  uint64_t KeptLoop = 0;
  uint64_t Loop = 0;
  // The modal level each busy stretch running now began at, innermost last (one may start inside another).
  std::vector<int32_t> StretchLevels;
};

TInputState& State() {
  static TInputState S;
  return S;
}

uint32_t ButtonBit(TMouseButton B) { return 1u << static_cast<uint32_t>(B); }

// Whether the window itself changed rather than the user acted: such an event stays true whichever loop
// handles it, and leaving it out would leave a form out of step with its window.
bool WindowChange(K Type) {
  return Type == K::Resized || Type == K::Moved || Type == K::Expose || Type == K::FocusGained ||
         Type == K::FocusLost || Type == K::MouseLeftWindow;
}

// Whether an event is handed out. Busy: it came before a busy stretch ended, so presses of every kind go;
// else only what belongs to a dropped press goes.
bool Judge(TInputState& S, const TUiEvent& E, bool Busy) {
  switch (E.Type) {
    case K::KeyDown:
      if (Busy) {
        // An auto-repeat of a key held since before the work keeps the key's release.
        if (!S.KeysDown.count(E.Key)) S.KeysDropped.insert(E.Key);
        S.DropChars = true;
        return false;
      }
      if (S.KeysDropped.count(E.Key)) {
        S.DropChars = true;  // the auto-repeat of a press that was dropped
        return false;
      }
      S.KeysDown.insert(E.Key);
      S.DropChars = false;
      return true;
    case K::Char:
      if (Busy) return false;
      return !(S.DropChars && !S.KeysDropped.empty());
    case K::MouseWheel: return !Busy;
    case K::MouseDown: {
      const uint32_t Bit = ButtonBit(E.Button);
      if (Busy) {
        if (!(S.ButtonsDown & Bit)) S.ButtonsDropped |= Bit;
        return false;
      }
      // A button has no auto-repeat: a press while its dropped one is remembered means that release was
      // never seen.
      S.ButtonsDropped &= ~Bit;
      S.ButtonsDown |= Bit;
      return true;
    }
    case K::KeyUp: {
      const bool Dropped = S.KeysDropped.erase(E.Key) != 0;
      S.KeysDown.erase(E.Key);
      return !Dropped;
    }
    case K::MouseUp: {
      const uint32_t Bit = ButtonBit(E.Button);
      const bool Dropped = (S.ButtonsDropped & Bit) != 0;
      S.ButtonsDropped &= ~Bit;
      S.ButtonsDown &= ~Bit;
      return !Dropped;
    }
    case K::Wake: return false;
    default: return true;
  }
}

// Kept events of a loop that is no longer running: only the window changes among them stay.
void ForgetOtherLoops(TInputState& S) {
  if (S.KeptLoop == S.Loop) return;
  std::vector<TUiEvent> Left;
  for (size_t i = S.Next; i < S.Kept.size(); ++i)
    if (WindowChange(S.Kept[i].Type)) Left.push_back(std::move(S.Kept[i]));
  S.Kept = std::move(Left);
  S.Next = 0;
  S.KeptLoop = S.Loop;
}

// Takes what the back end holds now as input made while busy: presses go, the rest is kept for the loop
// that runs now.
void DrainAsBusy() {
  if (!Application) return;
  std::vector<TUiEvent> Got;
  Application->Backend()->TakeQueued(Got);
  TInputState& S = State();
  ForgetOtherLoops(S);
  // What was handed out already goes; the rest keeps its place before the new events.
  S.Kept.erase(S.Kept.begin(), S.Kept.begin() + static_cast<std::ptrdiff_t>(S.Next));
  S.Next = 0;
  bool KeysLeftOut = false;
  for (TUiEvent& E : Got) {
    if (Judge(S, E, true))
      S.Kept.push_back(std::move(E));
    else if (E.Type == K::KeyDown || E.Type == K::Char)
      KeysLeftOut = true;
  }
  // The character a handled key still owed came now and was left out, or a later press that would have
  // settled it was: either way the next character typed is the user's, not the old key's.
  if (KeysLeftOut) TUiCore::ForgetOwedChar();
}

}  // namespace

void TUiBackend::TakeQueued(std::vector<TUiEvent>& Out) {
  // A back end that cannot mark the end of its queue: a wake-up reads as none and may stand before
  // input, so none twice in a row is the end; bounded should events keep coming.
  TUiEvent E;
  for (int i = 0, None = 0; i < 65536 && None < 2; ++i) {
    if (!NextEvent(E, 0)) {
      ++None;
      continue;
    }
    None = 0;
    Out.push_back(E);
  }
}

TBusyInput::TBusyInput() {
  if (!TThread::IsMainThread()) return;
  FActive = true;
  State().StretchLevels.push_back(Application ? Application->ModalLevel() : 0);
  if (!Screen) return;
  FHadScreen = true;
  FCursor = Screen->Cursor();
  Screen->SetCursor(crHourGlass);
}

TBusyInput::~TBusyInput() {
  if (!FActive) return;
  if (!State().StretchLevels.empty()) State().StretchLevels.pop_back();
  // Runs while an exception may be unwinding: nothing leaves here.
  try {
    DrainAsBusy();
  } catch (...) {
  }
  try {
    if (FHadScreen && Screen) Screen->SetCursor(FCursor);
  } catch (...) {
  }
}

bool TBusyInput::Admit(const TUiEvent& Event) { return Judge(State(), Event, false); }

bool TBusyInput::TakeKept(TUiEvent& Event) {
  TInputState& S = State();
  if (S.Kept.empty()) return false;
  ForgetOtherLoops(S);
  if (S.Next >= S.Kept.size()) {
    S.Kept.clear();
    S.Next = 0;
    return false;
  }
  Event = std::move(S.Kept[S.Next++]);
  if (S.Next == S.Kept.size()) {
    S.Kept.clear();
    S.Next = 0;
  }
  return true;
}

void TBusyInput::LoopChanged(bool Opened) {
  // A box the work itself opens (one level above the stretch's): what was typed before it showed was made
  // while busy, and answers nothing in it. A box opened from that box is the user's to type into, and what
  // the user typed ahead when it closes is for the work's box it returns to.
  const TInputState& S = State();
  if (Opened && Application && !S.StretchLevels.empty() && Application->ModalLevel() == S.StretchLevels.back() + 1)
    DrainAsBusy();
  ++State().Loop;
}
