// The test hook that tells a real-window run when the program has taken its input (QV_TEST_PING) must not
// change how the program handles input, nor make it raise X errors:
// - moves that queued up while the program was busy are still merged into one;
// - a ping set on a window the program destroys before reading it is dropped quietly, and a later ping on
//   the main window is still answered. ctest fails the run on "X error" in its output.
// Exit codes: 0 pass, 1 fail, 2 no display, 77 no xdotool or xprop.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/ui/forms.h"
#include "platform/ui/timer.h"
#include "tests/wait_until.h"

namespace {

std::string Run(const std::string& Cmd) {
  std::string Out;
  if (FILE* P = popen(Cmd.c_str(), "r")) {
    char Buf[512];
    while (std::fgets(Buf, sizeof Buf, P)) Out += Buf;
    pclose(P);
  }
  return Out;
}

std::string WindowNamed(const std::string& Title) {
  std::string W = Run("xdotool search --onlyvisible --name '^" + Title + "$' 2>/dev/null | head -1");
  while (!W.empty() && (W.back() == '\n' || W.back() == ' ')) W.pop_back();
  return W;
}

void SetPing(const std::string& W, const std::string& Value) {
  std::system(("xprop -id " + W + " -f _QV_TEST_PING 8s -set _QV_TEST_PING " + Value).c_str());
}

bool Ponged(const std::string& W, const std::string& Value) {
  return Run("xprop -id " + W + " _QV_TEST_PONG 2>/dev/null").find('"' + Value + '"') != std::string::npos;
}

}  // namespace

int main() {
  if (std::system("command -v xdotool >/dev/null 2>&1 && command -v xprop >/dev/null 2>&1") != 0) {
    std::printf("xdotool or xprop is missing: skipped\n");
    return 77;
  }
  setenv("QV_TEST_PING", "1", 1);
  if (!Application->Initialize()) return 2;
  auto* Main = new TForm(Application);
  Application->SetMainForm(Main);
  Main->SetCaption("Quorvel ping check");
  Main->SetBounds(20, 20, 300, 200);
  int Moves = 0;
  Main->OnMouseMove = [&](TObject*, TShiftState, int32_t, int32_t) { ++Moves; };
  TForm* Other = nullptr;
  Main->Show();

  int Result = 1;
  std::string W, O;
  int Step = 0;
  bool Merged = false;
  auto Until = std::chrono::steady_clock::now() + qvtest::kHangDeadline;
  auto Next = [&] {
    ++Step;
    Until = std::chrono::steady_clock::now() + qvtest::kHangDeadline;
  };
  TTimer Tick(nullptr);
  Tick.SetInterval(20);
  std::function<void()> Body = [&] {
    if (std::chrono::steady_clock::now() >= Until) {
      std::printf("FAIL: step %d did not finish before the deadline\n", Step);
      return Main->Close();
    }
    switch (Step) {
      case 0:  // the window mapped
        W = WindowNamed("Quorvel ping check");
        if (!W.empty()) {
          SetPing(W, "shown");
          Next();
        }
        return;
      case 1:
        if (Ponged(W, "shown")) {
          // Thirty moves sent while the program is busy (this call blocks its loop): all are queued by
          // the time it reads events again.
          std::string Cmd = "xdotool";
          for (int i = 0; i < 30; ++i) Cmd += " mousemove --window " + W + " " + std::to_string(20 + i * 5) + " 50";
          Moves = 0;
          std::system(Cmd.c_str());
          SetPing(W, "moved");
          Next();
        }
        return;
      case 2:
        if (Ponged(W, "moved")) {
          std::printf("moves handled for 30 queued: %d\n", Moves);
          Merged = Moves >= 1 && Moves <= 3;
          if (!Merged) std::printf("FAIL: queued moves were not merged\n");
          Other = new TForm(nullptr);
          Other->SetCaption("Quorvel ping other");
          Other->SetBounds(400, 20, 200, 150);
          Other->Show();
          Next();
        }
        return;
      case 3:
        O = WindowNamed("Quorvel ping other");
        if (!O.empty()) {
          // A ping on a window that goes before the program reads the ping.
          SetPing(O, "gone");
          delete Other;
          Other = nullptr;
          SetPing(W, "after");
          Next();
        }
        return;
      case 4:
        if (Ponged(W, "after")) {
          std::printf("the main window's ping was answered after the other window went\n");
          Result = Merged ? 0 : 1;
          Main->Close();
        }
        return;
    }
  };
  Tick.SetOnTimer([&](TObject*) {
    Body();
    // Counted again from the end of this tick: the program must get to wait between ticks, or it never
    // answers a ping, however long xprop takes on a busy machine.
    Tick.SetEnabled(false);
    Tick.SetEnabled(true);
  });
  Application->Run();
  DoneApplication();
  return Result;
}
