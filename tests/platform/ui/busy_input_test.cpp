// Input made while the GUI thread is busy: what is left out at the stretch's end and what goes on.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/ui/busy_input.h"
#include "platform/ui/dialogs.h"
#include "tests/platform/ui/ui_fixture.h"

namespace {

// A probe that also logs releases and wheel turns.
class TInputProbe : public TProbe {
 public:
  using TProbe::TProbe;

 protected:
  void KeyUp(uint16_t& Key, TShiftState Shift) override {
    Note("keyup " + std::to_string(Key));
    TProbe::KeyUp(Key, Shift);
  }
  bool DoMouseWheel(TShiftState Shift, int32_t WheelDelta, TPoint MousePos) override {
    Note("wheel");
    return true;
  }
};

class BusyInputTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    F = std::make_unique<TForm>(nullptr);
    P = new TInputProbe(F.get());
    P->SetParent(F.get());
    P->SetBounds(0, 0, 100, 100);
    P->Log = &Log;
    P->OnMouseMove = [this](TObject*, TShiftState, int32_t X, int32_t Y) {
      Log.push_back(":move " + std::to_string(X) + "," + std::to_string(Y));
    };
    ShowAt(F.get(), 100, 100);
    P->SetFocus();
    Headless::MouseMove(F.get(), 50, 50);
    Application->ProcessMessages();
    Log.clear();
  }
  void TearDown() override {
    F.reset();
    UiTest::TearDown();
  }
  std::unique_ptr<TForm> F;
  TInputProbe* P = nullptr;
  std::vector<std::string> Log;
};

// The input a log shows (focus, paint and hover left out).
std::vector<std::string> InputOf(const std::vector<std::string>& Log) {
  std::vector<std::string> Out;
  for (const std::string& S : Log)
    for (const char* Word : {"key", "char", "ldown", "lup", "ldbl", "wheel", "move"})
      if (S.find(Word) != std::string::npos) {
        Out.push_back(S);
        break;
      }
  return Out;
}

TEST_F(BusyInputTest, PressesOfAStretchGoWithTheirReleasesTheRestIsHandled) {
  TForm* f = F.get();
  const auto None = [] {};
  const struct {
    const char* Name;
    std::function<void()> Before, During, After;
    std::vector<std::string> Seen;
  } Cases[] = {
      {"a click during the work", None,
       [&] {
         Headless::MouseDown(f, 10, 10);
         Headless::MouseUp(f, 10, 10);
       },
       None, {}},
      // A view acts on the release: the release of a dropped press must not come after the work.
      {"a press during, its release after", None, [&] { Headless::MouseDown(f, 10, 10); },
       [&] { Headless::MouseUp(f, 10, 10); }, {}},
      {"keys, characters and the wheel during", None,
       [&] {
         Headless::Type(f, "ab");
         Headless::Key(f, VK_RETURN);
         Headless::Wheel(f, 10, 10, 1);
       },
       None, {}},
      {"typed ahead of the work", [&] { Headless::Type(f, "q"); }, None, None, {}},
      // A key pressed during the work and held on after it: its auto-repeats and release go too.
      {"a key pressed during, repeating and released after", None, [&] { Headless::KeyDown(f, 'A'); },
       [&] {
         Headless::KeyDown(f, 'A');
         Headless::KeyUp(f, 'A');
         Headless::Key(f, 'B');
       },
       {":keydown 66", ":char 98", ":keyup 66"}},
      // A key held down through the work keeps its release (else it would stay down for good).
      {"a key held through the work", [&] { Headless::KeyDown(f, VK_SHIFT); Application->ProcessMessages(); },
       [&] { Headless::KeyDown(f, VK_SHIFT); }, [&] { Headless::KeyUp(f, VK_SHIFT); },
       {":keydown 16", ":keyup 16"}},
      {"a key held through and released during the work",
       [&] { Headless::KeyDown(f, VK_SHIFT); Application->ProcessMessages(); },
       [&] { Headless::KeyUp(f, VK_SHIFT); }, None, {":keydown 16", ":keyup 16"}},
      // Released and pressed again during the work: the new press is dropped with its release.
      {"a held key released and pressed again during",
       [&] { Headless::KeyDown(f, 'C'); Application->ProcessMessages(); },
       [&] {
         Headless::KeyUp(f, 'C');
         Headless::KeyDown(f, 'C');
       },
       [&] { Headless::KeyUp(f, 'C'); }, {":keydown 67", ":keyup 67"}},
      // The press that started the work (its release comes during it) keeps its release.
      {"the click that started the work", [&] { Headless::MouseDown(f, 10, 10); Application->ProcessMessages(); },
       [&] { Headless::MouseUp(f, 10, 10); }, None, {":ldown", ":lup"}},
      // Nested: each stretch drops what came during it; the outer end keeps what the inner one set aside.
      {"nested stretches", [&] { Headless::KeyDown(f, VK_SHIFT); Application->ProcessMessages(); },
       [&] {
         Headless::Key(f, 'D');
         {
           TBusyInput Inner;
           Headless::MouseDown(f, 10, 10);
           Headless::KeyUp(f, VK_SHIFT);
         }
         Headless::Key(f, 'E');
       },
       [&] { Headless::MouseUp(f, 10, 10); }, {":keydown 16", ":keyup 16"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Log.clear();
    C.Before();
    {
      TBusyInput Busy;
      C.During();
    }
    C.After();
    Application->ProcessMessages();
    EXPECT_EQ(InputOf(Log), C.Seen);
    // Input made after all that is handled again (far enough apart for no double click).
    AdvanceUiClock(5000);
    Log.clear();
    Headless::Key(f, 'Z');
    Headless::MouseDown(f, 20, 20);
    Headless::MouseUp(f, 20, 20);
    Application->ProcessMessages();
    EXPECT_EQ(InputOf(Log), (std::vector<std::string>{":keydown 90", ":char 122", ":keyup 90", ":ldown", ":lup"}));
  }
}

TEST_F(BusyInputTest, MovesKeepTheirPlaceAndTheHourglassGoesWhicheverWayTheWorkEnds) {
  Screen->SetCursor(crCross);
  for (const bool Throws : {false, true}) {
    SCOPED_TRACE(Throws ? "ends by an exception" : "ends");
    Log.clear();
    Headless::MouseMove(F.get(), 70, 70);
    Application->ProcessMessages();
    Log.clear();
    try {
      TBusyInput Busy;
      EXPECT_EQ(Screen->Cursor(), crHourGlass);
      {
        TBusyInput Inner;
        EXPECT_EQ(Screen->Cursor(), crHourGlass);
      }
      EXPECT_EQ(Screen->Cursor(), crHourGlass);
      Headless::MouseMove(F.get(), 10, 10);
      Headless::Key(F.get(), VK_RETURN);
      if (Throws) throw std::runtime_error("failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(Screen->Cursor(), crCross);
    Application->ProcessMessages();
    EXPECT_EQ(InputOf(Log), std::vector<std::string>{":move 10,10"});
  }
  Screen->SetCursor(crDefault);
}

TEST_F(BusyInputTest, InputOfTheWorkNeverAnswersABoxOpenedAfterIt) {
  // Enter would take OK; the box must wait for the Escape pressed once it shows.
  const struct {
    const char* Name;
    bool Ahead;
  } Cases[] = {{"typed ahead of the work", true}, {"typed during the work", false}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    if (C.Ahead) Headless::KeyToTop(VK_RETURN);
    {
      TBusyInput Busy;
      if (!C.Ahead) Headless::KeyToTop(VK_RETURN);
    }
    Application->Queue([] { Headless::KeyToTop(VK_ESCAPE); });
    EXPECT_EQ(MessageBox(0, "Go on?", "Q", MB_OKCANCEL), IDCANCEL);
    Application->ProcessMessages();
  }
}

TEST_F(BusyInputTest, TheWorkNeitherLeavesACharacterOwedNorLetsItsInputAnswerABoxItOpens) {
  // Enter answers a box (a dialog key: its character is owed to nobody); the work that follows leaves that
  // character out. The next character typed, also one whose key has no code of its own, is typed.
  Application->Queue([] { Headless::KeyToTop(VK_RETURN); });
  EXPECT_EQ(MessageBox(0, "Save?", "Q", MB_OKCANCEL), IDOK);
  { TBusyInput Busy; }
  Application->ProcessMessages();
  Log.clear();
  Headless::Type(F.get(), "/x");
  Application->ProcessMessages();
  std::vector<std::string> Chars;
  for (const std::string& S : InputOf(Log))
    if (S.find("char") != std::string::npos) Chars.push_back(S);
  EXPECT_EQ(Chars, (std::vector<std::string>{":char 47", ":char 120"}));

  // A box the work opens (an error told, a caller's callback) waits for what is pressed once it shows.
  int Answer = 0;
  {
    TBusyInput Busy;
    Headless::KeyToTop(VK_RETURN);
    Application->Queue([] { Headless::KeyToTop(VK_ESCAPE); });
    Answer = MessageBox(0, "Go on?", "Q", MB_OKCANCEL);
  }
  EXPECT_EQ(Answer, IDCANCEL);
  Application->ProcessMessages();

  // So does a second box the work opens after the first closed; but a box the user opens from the work's
  // box takes what the user typed there.
  int First = 0, Second = 0, Inner = 0;
  {
    TBusyInput Busy;
    Application->Queue([&] {
      Headless::KeyToTop(VK_RETURN);  // typed in the work's box, before the box it opens shows
      Application->Queue([] { Headless::KeyToTop(VK_ESCAPE); });
      Inner = MessageBox(0, "Sure?", "Q", MB_OKCANCEL);
      Application->Queue([] { Headless::KeyToTop(VK_ESCAPE); });
    });
    First = MessageBox(0, "Go on?", "Q", MB_OKCANCEL);
    Headless::KeyToTop(VK_RETURN);  // typed during the work, between its boxes
    Application->Queue([] { Headless::KeyToTop(VK_ESCAPE); });
    Second = MessageBox(0, "And then?", "Q", MB_OKCANCEL);
  }
  EXPECT_EQ(Inner, IDOK);
  EXPECT_EQ(First, IDCANCEL);
  EXPECT_EQ(Second, IDCANCEL);
  Application->ProcessMessages();
}

// What the user types ahead as a box they opened from the work's box closes is for the work's box, as it is
// with no work running; and a busy stretch on a worker holds up none of the GUI thread's input.
TEST_F(BusyInputTest, TypeAheadOfTheUsersBoxesIsNotTakenForTheWorks) {
  // The user opens "Sure?" from the work's "Go on?", presses Escape and at once Enter, both before the
  // program has handled the Escape.
  const auto Nested = [](bool Busy) {
    std::pair<int, int> Answers;
    std::unique_ptr<TBusyInput> B;
    if (Busy) B = std::make_unique<TBusyInput>();
    Application->Queue([&] {
      Application->Queue([] {
        Headless::KeyToTop(VK_ESCAPE);
        Headless::KeyToTop(VK_RETURN);
      });
      Answers.second = MessageBox(0, "Sure?", "Q", MB_OKCANCEL);
      Application->Queue([] { Headless::KeyToTop(VK_ESCAPE); });  // ends "Go on?" should the Enter be lost
    });
    Answers.first = MessageBox(0, "Go on?", "Q", MB_OKCANCEL);
    B.reset();
    Application->ProcessMessages();
    return Answers;
  };
  EXPECT_EQ(Nested(false), std::make_pair(IDOK, IDCANCEL));
  EXPECT_EQ(Nested(true), std::make_pair(IDOK, IDCANCEL));

  int Answer = 0;
  Application->Queue([] {
    Headless::KeyToTop(VK_RETURN);  // the user's Enter in the box, then a worker's stretch
    std::thread T([] { TBusyInput Busy; });
    T.join();
    Application->Queue([] { Headless::KeyToTop(VK_ESCAPE); });
  });
  Answer = MessageBox(0, "Go on?", "Q", MB_OKCANCEL);
  Application->ProcessMessages();
  EXPECT_EQ(Answer, IDOK);
}

TEST_F(BusyInputTest, WhatADialogsStretchKeptGoesWhenTheDialogCloses) {
  // A key pressed in a dialog before its work, released during it: the release is kept for the dialog
  // and must reach neither the main window nor the next box at the same level once the dialog has closed.
  std::vector<std::string> DialogLog;
  const auto Dialog = [&](const char* Tag, bool Works) {
    TForm D(nullptr);
    auto* Q = new TInputProbe(&D);
    Q->SetParent(&D);
    Q->SetBounds(0, 0, 50, 50);
    Q->Log = &DialogLog;
    Q->Tag = Tag;
    D.SetBounds(120, 120, 50, 50);
    D.SetActiveControl(Q);
    Application->Queue([&] {
      if (Works) {
        Headless::KeyDown(nullptr, 'K');
        Application->ProcessMessages();
        TBusyInput Busy;
        Headless::KeyUp(nullptr, 'K');
        Headless::MouseUp(nullptr, 5, 5);
      } else {
        Application->ProcessMessages();
      }
      D.SetModalResult(mrOk);
    });
    D.ShowModal();
  };
  Dialog("first", true);
  Dialog("next", false);
  Application->ProcessMessages();
  EXPECT_EQ(InputOf(DialogLog), std::vector<std::string>{"first:keydown 75"});
  EXPECT_EQ(InputOf(Log), std::vector<std::string>{});
  // The key is up again: it types in the main window as usual.
  Headless::Key(F.get(), 'K');
  Application->ProcessMessages();
  EXPECT_EQ(InputOf(Log), (std::vector<std::string>{":keydown 75", ":char 107", ":keyup 75"}));
}

}  // namespace
