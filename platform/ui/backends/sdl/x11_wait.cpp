#include "platform/ui/backends/sdl/x11_wait.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace {

// A ping may name a window the program destroyed while it handled the input before it: the property
// read and the answer then fail with BadWindow, which is the test's business, not an error of the program.
// Only that error of that request is kept quiet; any other goes on to the handler there was.
XErrorHandler PreviousHandler = nullptr;
unsigned char QuietRequest = 0;

int QuietOnGoneWindow(Display* D, XErrorEvent* E) {
  if (E->error_code == BadWindow && E->request_code == QuietRequest) return 0;
  return PreviousHandler ? PreviousHandler(D, E) : 0;
}

struct TQuietGoneWindow {
  explicit TQuietGoneWindow(unsigned char Request) {
    QuietRequest = Request;
    PreviousHandler = XSetErrorHandler(&QuietOnGoneWindow);
  }
  ~TQuietGoneWindow() {
    XSetErrorHandler(PreviousHandler);
    QuietRequest = 0;
  }
};

}  // namespace

TQvX11Wait::TQvX11Wait() : FWakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

TQvX11Wait::~TQvX11Wait() {
  if (FPingAtom) SDL_SetEventFilter(nullptr, nullptr);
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
    SDL_SetEventFilter(&TQvX11Wait::FilterPings, this);
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  }
  return true;
}

int TQvX11Wait::FilterPings(void* Self, SDL_Event* E) {
  return static_cast<TQvX11Wait*>(Self)->TakePing(*E) ? 0 : 1;
}

bool TQvX11Wait::TakePing(const SDL_Event& E) {
  if (!FPingAtom || E.type != SDL_SYSWMEVENT || !E.syswm.msg || E.syswm.msg->subsystem != SDL_SYSWM_X11)
    return false;
  const XEvent& X = E.syswm.msg->msg.x11.event;
  if (X.type != PropertyNotify || X.xproperty.atom != FPingAtom || X.xproperty.state != PropertyNewValue)
    return E.type == SDL_SYSWMEVENT;
  Atom Type = 0;
  int Format = 0;
  unsigned long Count = 0, After = 0;
  unsigned char* Data = nullptr;
  TQuietGoneWindow Quiet(X_GetProperty);  // the reply is awaited, so its error comes in while this lives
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
  TQuietGoneWindow Quiet(X_ChangeProperty);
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
