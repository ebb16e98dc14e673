#pragma once
// Waiting for input on the X connection without SDL's own wait. While SDL waits it names its newest
// window as the target of a wake-up message, and sends that message, on a second connection, whenever an
// event arrives or another thread queues one. When that window is a menu or dialog the event closes, the
// message can reach the server after the window is gone, and the server answers with an error. Our own
// wait sends nothing to any window. Kept apart from the back end: Xlib's macros clash with our names.
#include <string>
#include <vector>

struct SDL_Window;
union SDL_Event;

class TQvX11Wait {
 public:
  TQvX11Wait();
  ~TQvX11Wait();
  TQvX11Wait(const TQvX11Wait&) = delete;
  TQvX11Wait& operator=(const TQvX11Wait&) = delete;

  // Takes the X connection SDL reads events from, through one of its windows; false for other drivers.
  bool Attach(SDL_Window* Window);
  bool Attached() const { return FDisplay != nullptr; }
  // Returns once the connection has input, Wake was called, or TimeoutMs passed (negative: no limit).
  void Wait(int TimeoutMs);
  // Ends a Wait from any thread.
  void Wake();

  // Test hook, on only while QV_TEST_PING is set: a test sets the property _QV_TEST_PING on one of our
  // windows after its input; the program sets _QV_TEST_PONG to the same value once it has handled all
  // that came before and has nothing left to do. Pings are noted as SDL takes events in, through an event
  // filter chained to the program's own, and no window-system event reaches the queue unless the program
  // asked for them; AnswerPings answers those noted, called when the
  // program is about to wait, idle.
  void AnswerPings();

 private:
  static int FilterPings(void* Self, SDL_Event* Event);
  // Notes a ping; true for a ping (dropped), false for the rest.
  bool TakePing(const SDL_Event& Event);
  struct TPing {
    unsigned long Window;
    unsigned long Type;
    int Format;
    std::string Value;
  };
  void* FDisplay = nullptr;
  int FWakeFd = -1;
  unsigned long FPingAtom = 0, FPongAtom = 0;
  std::vector<TPing> FPings;
  // The filter the program had set before the hook came, and whether it had window-system events on.
  int (*FCallerFilter)(void*, SDL_Event*) = nullptr;
  void* FCallerData = nullptr;
  bool FCallerWantsSysWm = false;
};
