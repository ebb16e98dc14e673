// Input made while the GUI thread is busy, in a real window:
// - a worker keeps waking the loop (tens of thousands of wake-ups) through the busy stretch and its end:
//   the end takes everything queued before it, drops the presses among it, keeps the moves, and every
//   function the worker queued still runs;
// - a worker keeps the event queue full, so that the end cannot mark where it is: the end still returns,
//   and the loop goes on.
// Exit codes: 0 pass, 1 fail, 2 no display.
#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/ui/backend.h"
#include "platform/ui/busy_input.h"
#include "platform/ui/forms.h"
#include "tests/wait_until.h"

namespace {

int Failures = 0;
void Check(bool Ok, const char* What) {
  if (!Ok) {
    std::printf("FAIL: %s\n", What);
    ++Failures;
  }
}

void Push(uint32_t Type, uint32_t Window, SDL_Keycode Key = 0) {
  SDL_Event E;
  std::memset(&E, 0, sizeof(E));
  E.type = Type;
  if (Type == SDL_KEYDOWN || Type == SDL_KEYUP) {
    E.key.windowID = Window;
    E.key.state = Type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    E.key.keysym.sym = Key;
  } else if (Type == SDL_MOUSEBUTTONDOWN || Type == SDL_MOUSEBUTTONUP) {
    E.button.windowID = Window;
    E.button.button = SDL_BUTTON_LEFT;
    E.button.state = Type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    E.button.x = E.button.y = 40;
  } else if (Type == SDL_MOUSEMOTION) {
    E.motion.windowID = Window;
    E.motion.x = E.motion.y = 60;
  }
  if (SDL_PushEvent(&E) != 1) {
    std::printf("FAIL: an event could not be queued\n");
    ++Failures;
  }
}

}  // namespace

int main() {
  if (!Application->Initialize()) return 2;
  auto* Main = new TForm(Application);
  Application->SetMainForm(Main);
  Main->SetCaption("Quorvel busy input check");
  Main->SetBounds(20, 20, 300, 200);
  int Keys = 0, Presses = 0, Releases = 0, Moves = 0;
  Main->OnKeyDown = [&](TObject*, uint16_t&, TShiftState) { ++Keys; };
  Main->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int32_t, int32_t) { ++Presses; };
  Main->OnMouseUp = [&](TObject*, TMouseButton, TShiftState, int32_t, int32_t) { ++Releases; };
  Main->OnMouseMove = [&](TObject*, TShiftState, int32_t, int32_t) { ++Moves; };
  Main->Show();
  const auto Pump = [] { Application->ProcessMessages(); };
  if (!qvtest::WaitUntil([&] { return Main->BackendWindow() != 0; }, Pump)) {
    std::printf("FAIL: the window did not show\n");
    return 1;
  }
  Pump();
  const uint32_t Window = static_cast<uint32_t>(Main->BackendWindow());
  std::atomic<int> Ran{0};

  // Many wake-ups, before and while the stretch ends.
  {
    constexpr int Before = 32000, During = 20000, Every = 1000;
    std::atomic<int> Sent{0};
    std::thread Worker;
    Keys = Presses = Releases = Moves = 0;
    {
      TBusyInput Busy;
      Worker = std::thread([&] {
        for (int i = 1; i <= Before + During; ++i) {
          if (i % Every == 0)
            Application->Queue([&] { ++Ran; });
          else
            Application->Backend()->Wake();
          Sent = i;
        }
      });
      if (!qvtest::WaitUntil([&] { return Sent.load() >= Before; })) Check(false, "the worker did not start");
      Push(SDL_KEYDOWN, Window, SDLK_a);
      Push(SDL_KEYUP, Window, SDLK_a);
      Push(SDL_MOUSEBUTTONDOWN, Window);
      Push(SDL_MOUSEBUTTONUP, Window);
      Push(SDL_MOUSEMOTION, Window);
    }
    Worker.join();
    const int Queued = (Before + During) / Every;
    Check(qvtest::WaitUntil([&] { return Ran.load() == Queued; }, Pump), "a queued function was lost");
    Pump();
    std::printf("after the wake-ups: keys %d, presses %d, releases %d, moves %d, functions %d of %d\n", Keys,
                Presses, Releases, Moves, Ran.load(), Queued);
    Check(Keys == 0 && Presses == 0 && Releases == 0, "a press or its release made during the work was handled");
    Check(Moves >= 1, "the move made during the work was lost");
  }

  // A queue kept full to the end of the stretch.
  {
    std::atomic<bool> Full{false}, Stop{false};
    std::thread Worker;
    {
      TBusyInput Busy;
      Worker = std::thread([&] {
        SDL_Event E;
        std::memset(&E, 0, sizeof(E));
        E.type = SDL_USEREVENT;
        while (!Stop) {
          if (SDL_PushEvent(&E) != 1) Full = true;
        }
      });
      if (!qvtest::WaitUntil([&] { return Full.load(); })) Check(false, "the queue did not fill");
    }
    Stop = true;
    Worker.join();
    std::printf("the stretch ended with the queue full\n");
    // The worker's filler means nothing to the program; gone at once, it leaves the loop no backlog.
    SDL_FlushEvent(SDL_USEREVENT);
    const int Was = Ran.load();
    Application->Queue([&] { ++Ran; });
    Check(qvtest::WaitUntil([&] { return Ran.load() == Was + 1; }, Pump), "the loop did not go on");
    Keys = 0;
    Push(SDL_KEYDOWN, Window, SDLK_b);
    Push(SDL_KEYUP, Window, SDLK_b);
    Check(qvtest::WaitUntil([&] { return Keys == 1; }, Pump), "a key pressed after the work was not handled");
  }

  Main->Close();
  Pump();
  DoneApplication();
  std::printf(Failures ? "busy input check failed\n" : "busy input check passed\n");
  return Failures ? 1 : 0;
}
