// The test ping's hook in the X11 wait, driven directly on SDL's own connection:
// - an answer to a ping on a window that is gone raises no error, whether the window went before the ping
//   was read or before it was answered;
// - an error of another request of the program, on another window, still reaches the handler there was,
//   even when it comes in while a ping is answered;
// - a filter the program set before the first window keeps seeing every event that is not a ping, events
//   queued before the hook came are kept, and the program's filter is back once the hook goes.
// Exit codes: 0 pass, 1 fail, 2 no display.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ui/backends/sdl/x11_wait.h"

namespace {

struct TSeen {
  unsigned long Window;
  int Request;
};
std::vector<TSeen> Errors;

int Record(Display*, XErrorEvent* E) {
  if (E->error_code == BadWindow) Errors.push_back({E->resourceid, E->request_code});
  return 0;
}

int Failures = 0;
void Check(bool Ok, const char* What) {
  if (!Ok) {
    std::printf("FAIL: %s\n", What);
    ++Failures;
  }
}

// What the caller's own filter saw, and the one kind it drops.
Uint32 Dropped = 0, Kept = 0;
std::vector<Uint32> Filtered;
int CallerFilter(void*, SDL_Event* E) {
  if (E->type == Dropped || E->type == Kept) Filtered.push_back(E->type);
  return E->type == Dropped ? 0 : 1;
}

bool Queued(Uint32 Type) { return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, Type, Type) > 0; }

void Push(Uint32 Type) {
  SDL_Event E{};
  E.type = Type;
  SDL_PushEvent(&E);
}

// The PropertyNotify the X server sends when a test sets the ping, handed to SDL's filters as SDL would.
void DeliverPing(Display* D, Window W) {
  SDL_SysWMmsg M{};
  SDL_VERSION(&M.version);
  M.subsystem = SDL_SYSWM_X11;
  M.msg.x11.event.xproperty.type = PropertyNotify;
  M.msg.x11.event.xproperty.display = D;
  M.msg.x11.event.xproperty.window = W;
  M.msg.x11.event.xproperty.atom = XInternAtom(D, "_QV_TEST_PING", False);
  M.msg.x11.event.xproperty.state = PropertyNewValue;
  SDL_Event E{};
  E.type = SDL_SYSWMEVENT;
  E.syswm.msg = &M;
  SDL_PushEvent(&E);
}

Window PingedWindow(Display* D, const char* Value) {
  Window W = XCreateSimpleWindow(D, DefaultRootWindow(D), 0, 0, 10, 10, 0, 0, 0);
  XChangeProperty(D, W, XInternAtom(D, "_QV_TEST_PING", False), XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(Value), int(std::string(Value).size()));
  XSync(D, False);
  return W;
}

std::string Pong(Display* D, Window W) {
  Atom Type = 0;
  int Format = 0;
  unsigned long Count = 0, After = 0;
  unsigned char* Data = nullptr;
  std::string S;
  if (XGetWindowProperty(D, W, XInternAtom(D, "_QV_TEST_PONG", False), 0, 64, False, AnyPropertyType, &Type,
                         &Format, &Count, &After, &Data) == Success && Data)
    S.assign(reinterpret_cast<char*>(Data), Count);
  if (Data) XFree(Data);
  return S;
}

}  // namespace

int main() {
  setenv("QV_TEST_PING", "1", 1);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::printf("no display: %s\n", SDL_GetError());
    return 2;
  }
  const char* Driver = SDL_GetCurrentVideoDriver();
  if (!Driver || std::string(Driver) != "x11") {
    std::printf("not an X11 display: skipped\n");
    SDL_Quit();
    return 77;
  }
  Dropped = SDL_RegisterEvents(2);
  Kept = Dropped + 1;
  SDL_SetEventFilter(&CallerFilter, nullptr);
  Push(Kept);  // waiting in the queue when the first window comes

  SDL_Window* Win = SDL_CreateWindow("x11 wait check", 0, 0, 50, 50, SDL_WINDOW_HIDDEN);
  SDL_SysWMinfo Info;
  SDL_VERSION(&Info.version);
  if (!Win || !SDL_GetWindowWMInfo(Win, &Info) || Info.subsystem != SDL_SYSWM_X11) {
    std::printf("FAIL: no X11 window: %s\n", SDL_GetError());
    return 1;
  }
  Display* D = Info.info.x11.display;

  {
    TQvX11Wait Wait;
    Check(Wait.Attach(Win), "the hook did not attach to the X11 window");

    // The caller's filter and its queue.
    Check(Queued(Kept), "an event queued before the first window was lost");
    SDL_FlushEvent(Kept);
    Filtered.clear();
    Push(Dropped);
    Push(Kept);
    Check(Filtered == std::vector<Uint32>({Dropped, Kept}), "the caller's filter no longer sees the events");
    Check(!Queued(Dropped), "an event the caller's filter drops reached the queue");
    Check(Queued(Kept), "an event the caller's filter keeps did not reach the queue");
    SDL_FlushEvent(Kept);

    XSetErrorHandler(&Record);

    // A window that went before its ping was read: the read fails, quietly.
    Window Early = PingedWindow(D, "early");
    XDestroyWindow(D, Early);
    XSync(D, False);
    Filtered.clear();
    DeliverPing(D, Early);
    Check(Filtered.empty(), "a ping reached the caller's filter");
    Wait.AnswerPings();
    XSync(D, False);
    Check(Errors.empty(), "reading a ping on a window gone raised an error");
    Errors.clear();

    // A window that went after its ping was read, before the answer: the answer fails, quietly.
    Window Late = PingedWindow(D, "late");
    DeliverPing(D, Late);
    XDestroyWindow(D, Late);
    Wait.AnswerPings();
    XSync(D, False);
    Check(Errors.empty(), "answering a ping on a window gone raised an error");
    Errors.clear();

    // The program's own request on a window gone, sent before the answer and failing while it is made:
    // reported, and the live window's ping answered.
    Window Live = PingedWindow(D, "live");
    Window Other = XCreateSimpleWindow(D, DefaultRootWindow(D), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(D, Other);
    XSync(D, False);
    DeliverPing(D, Live);
    const unsigned char Byte = 1;
    XChangeProperty(D, Other, XInternAtom(D, "_QV_OWN", False), XA_STRING, 8, PropModeReplace, &Byte, 1);
    Wait.AnswerPings();
    XSync(D, False);
    Check(Errors.size() == 1 && Errors[0].Window == Other && Errors[0].Request == X_ChangeProperty,
          "the program's own error on another window was not reported");
    Check(Pong(D, Live) == "live", "the live window's ping was not answered");
    XDestroyWindow(D, Live);
    XSync(D, False);
  }
  SDL_EventFilter F = nullptr;
  void* U = nullptr;
  Check(SDL_GetEventFilter(&F, &U) && F == &CallerFilter, "the caller's filter is not back after the hook went");

  SDL_DestroyWindow(Win);
  SDL_Quit();
  if (Failures) return 1;
  std::printf("the ping hook passed its checks\n");
  return 0;
}
