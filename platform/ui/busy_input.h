#pragma once
// Input made while the GUI thread works long and cannot answer it.

#include <cstdint>

#include "platform/ui/controls.h"

struct TUiEvent;

// While alive, the pointer shows the hourglass. At its end, the key presses, typed characters, mouse
// presses and wheel turns queued so far (during the work, or typed ahead of it) are dropped: they were
// aimed at what the screen showed before and would act, unseen, on what it shows after. A dropped press's
// release goes with it (a view acts on the release); a key or button that was already down when the work
// began keeps its release. Everything else (releases, moves, window changes) is kept for the message loop,
// but only for the modal loop that runs now: a dialog that closes meanwhile takes its share with it.
class TBusyInput {
 public:
  TBusyInput();
  ~TBusyInput();
  TBusyInput(const TBusyInput&) = delete;
  TBusyInput& operator=(const TBusyInput&) = delete;

  // For the message loop: whether an event fresh from the back end is handed out (false: dropped, as the
  // press of a dropped key's auto-repeat or the release of a dropped press).
  static bool Admit(const TUiEvent& Event);
  // For the message loop: the next event kept from a busy stretch (false when none).
  static bool TakeKept(TUiEvent& Event);
  // For the modal loops: one starts (Opened) or ends, so what was kept for the loop before is no one's any
  // more.
  static void LoopChanged(bool Opened);

 private:
  TCursor FCursor = crDefault;
  bool FHadScreen = false;
  // Made on the GUI thread: a worker's work holds up no input, and the GUI thread's queue is not its own.
  bool FActive = false;
};
