#include "platform/ui/backends/sdl/x11_wait.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// A ping may name a window the program destroyed while it handled the input before it: the property
// read and the answer then fail with BadWindow, which is the test's business, not an error of the program.
// Only that error, of that request on a pinged window, is kept quiet; any other goes on to the handler
// there was, such as an error of the program's own request that comes in while the ping is answered.
XErrorHandler PreviousHandler = nullptr;
unsigned char QuietRequest = 0;
std::vector<unsigned long> QuietWindows;

int QuietOnGoneWindow(Display* D, XErrorEvent* E) {
  if (E->error_code == BadWindow && E->request_code == QuietRequest &&
      std::find(QuietWindows.begin(), QuietWindows.end(), E->resourceid) != QuietWindows.end())
    return 0;
  return PreviousHandler ? PreviousHandler(D, E) : 0;
}

struct TQuietGoneWindow {
  TQuietGoneWindow(unsigned char Request, std::vector<unsigned long> Windows) {
    QuietRequest = Request;
    QuietWindows = std::move(Windows);
    PreviousHandler = XSetErrorHandler(&QuietOnGoneWindow);
  }
  ~TQuietGoneWindow() {
    XSetErrorHandler(PreviousHandler);
    QuietRequest = 0;
    QuietWindows.clear();
  }
};

// SDL empties its queue when a filter is set; what was queued (a wake-up, input) is put back as it was,
// without going through the new filter, since the filter there was has already passed it.
void SetFilterKeepingQueue(SDL_EventFilter Filter, void* UserData) {
  std::vector<SDL_Event> Held(size_t(std::max(0, SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT,
                                                                  SDL_LASTEVENT))));
  // Taken in one call: a window-system event's message stays valid only until the next take.
  if (!Held.empty()) {
    const int Got = SDL_PeepEvents(Held.data(), int(Held.size()), SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
    Held.resize(size_t(std::max(0, Got)));
  }
  SDL_SetEventFilter(Filter, UserData);
  if (!Held.empty()) SDL_PeepEvents(Held.data(), int(Held.size()), SDL_ADDEVENT, 0, 0);
}

}  // namespace

TQvX11Wait::TQvX11Wait() : FWakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

TQvX11Wait::~TQvX11Wait() {
  // The filter there was comes back, unless someone has set another since.
  SDL_EventFilter Now = nullptr;
  void* NowData = nullptr;
  if (FPingAtom && SDL_GetEventFilter(&Now, &NowData) && Now == &TQvX11Wait::FilterPings && NowData == this)
    SetFilterKeepingQueue(FCallerFilter, FCallerData);
  if (FWakeFd >= 0) close(FWakeFd);
}

bool TQvX11Wait::Attach(SDL_Window* W) {
  if (FDisplay) return true;
  if (FWakeFd < 0 || !W) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(W, &info) || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display) return false;
  FDisplay = info.info.x11.display;
  if (std::getenv("QV_TEST_PING")) {
    auto* D = static_cast<Display*>(FDisplay);
    FPingAtom = XInternAtom(D, "_QV_TEST_PING", False);
    FPongAtom = XInternAtom(D, "_QV_TEST_PONG", False);
    // Pings are taken as SDL reads them in and never reach the queue: a window-system event between two
    // moves would keep the moves from being merged, and the program must handle input as it does untested.
    // A filter the program set goes on seeing the rest, and window-system events reach it only when the
    // program had asked for them itself.
    SDL_EventFilter Caller = nullptr;
    void* CallerData = nullptr;
    if (SDL_GetEventFilter(&Caller, &CallerData)) {
      FCallerFilter = Caller;
      FCallerData = CallerData;
    }
    FCallerWantsSysWm = SDL_EventState(SDL_SYSWMEVENT, SDL_QUERY) == SDL_ENABLE;
    SetFilterKeepingQueue(&TQvX11Wait::FilterPings, this);
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  }
  return true;
}

int TQvX11Wait::FilterPings(void* Self, SDL_Event* E) {
  auto* W = static_cast<TQvX11Wait*>(Self);
  if (W->TakePing(*E)) return 0;
  if (E->type == SDL_SYSWMEVENT && !W->FCallerWantsSysWm) return 0;
  return W->FCallerFilter ? W->FCallerFilter(W->FCallerData, E) : 1;
}

bool TQvX11Wait::TakePing(const SDL_Event& E) {
  if (!FPingAtom || E.type != SDL_SYSWMEVENT || !E.syswm.msg || E.syswm.msg->subsystem != SDL_SYSWM_X11)
    return false;
  const XEvent& X = E.syswm.msg->msg.x11.event;
  if (X.type != PropertyNotify || X.xproperty.atom != FPingAtom || X.xproperty.state != PropertyNewValue)
    return false;
  Atom Type = 0;
  int Format = 0;
  unsigned long Count = 0, After = 0;
  unsigned char* Data = nullptr;
  // The reply is awaited, so its error comes in while this lives.
  TQuietGoneWindow Quiet(X_GetProperty, {X.xproperty.window});
  if (XGetWindowProperty(static_cast<Display*>(FDisplay), X.xproperty.window, FPingAtom, 0, 64, False,
                         AnyPropertyType, &Type, &Format, &Count, &After, &Data) == Success &&
      Data && Format == 8)
    FPings.push_back({X.xproperty.window, Type, Format, std::string(reinterpret_cast<char*>(Data), Count)});
  if (Data) XFree(Data);
  return true;
}

void TQvX11Wait::AnswerPings() {
  if (FPings.empty()) return;
  auto* D = static_cast<Display*>(FDisplay);
  std::vector<unsigned long> Pinged;
  for (const TPing& P : FPings) Pinged.push_back(P.Window);
  TQuietGoneWindow Quiet(X_ChangeProperty, std::move(Pinged));
  for (const TPing& P : FPings)
    XChangeProperty(D, P.Window, FPongAtom, P.Type, P.Format, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(P.Value.data()), int(P.Value.size()));
  FPings.clear();
  XSync(D, False);  // errors of the answers arrive while the quiet handler is in place
}

void TQvX11Wait::Wait(int TimeoutMs) {
  auto* D = static_cast<Display*>(FDisplay);
  // Sends what is buffered and takes in what has already arrived: events read while waiting for a reply
  // sit in Xlib's queue and would never wake the poll below.
  if (XEventsQueued(D, QueuedAfterFlush) > 0) return;
  pollfd fds[2] = {{ConnectionNumber(D), POLLIN, 0}, {FWakeFd, POLLIN, 0}};
  while (poll(fds, 2, TimeoutMs) < 0 && errno == EINTR) {
  }
  if (fds[1].revents & POLLIN) {
    uint64_t n = 0;
    [[maybe_unused]] ssize_t r = read(FWakeFd, &n, sizeof n);
  }
}

void TQvX11Wait::Wake() {
  if (FWakeFd < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t r = write(FWakeFd, &one, sizeof one);
}
