// Dragging a themed control onto another with the mouse: the automatic drag of a button, what the
// target answers, the pointer it shows, Escape, the published drag members, and handlers that free
// what the drag holds.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "controls/kv_buttons.h"
#include "controls/kv_bmp_button.h"
#include "controls/kv_control_button.h"
#include "controls/kv_page_control.h"
#include "controls/kv_panels.h"
#include "controls/kv_status.h"
#include "controls/kv_tool_button.h"
#include "controls/kv_trackbar.h"
#include "platform/ui/drag.h"
#include "platform/ui/published.h"
#include "platform/ui/timer.h"
#include "platform/ui/ui_internal.h"
#include "tests/controls/kv_fixture.h"

namespace {

using Strings = std::vector<std::string>;

const char* StateName(TDragState S) {
  return S == TDragState::dsDragEnter ? "enter" : S == TDragState::dsDragLeave ? "leave" : "move";
}

// A button that drags by itself and a panel to drop it on, each logging what it hears.
class KvDragTest : public KvTest {
 protected:
  void SetUp() override {
    KvTest::SetUp();
    Button = Add<TKvButton>(10, 10, 75, 25);
    Button->SetCaption("Drag me");
    Button->SetDragMode(TDragMode::dmAutomatic);
    Button->OnClick = [this](TObject*) { Log.push_back("click"); };
    Button->OnStartDrag = [this](TObject* S) { Log.push_back(S == Button ? "start" : "start from?"); };
    Button->OnEndDrag = [this](TObject*, TObject* T, int32_t X, int32_t Y) {
      Log.push_back("end " + std::string(!T ? "nil" : T == Panel ? "panel" : "?") + " " + std::to_string(X) + "," +
                    std::to_string(Y));
    };
    Panel = Add<TKvPanel>(150, 80, 120, 80);
    Panel->SetCaption("Drop here");
    Panel->OnDragDrop = [this](TObject*, TObject* Source, int32_t X, int32_t Y) {
      Log.push_back(std::string(Source == Button ? "drop " : "drop of? ") + std::to_string(X) + "," + std::to_string(Y));
    };
  }
  // The panel answers with Accepting, logging the state (not every move, only the first of a row).
  void PanelAnswers() {
    Panel->OnDragOver = [this](TObject* S, TObject* Source, int32_t, int32_t, TDragState State, bool& Accept) {
      EXPECT_EQ(S, Panel);
      EXPECT_EQ(Source, Button);
      // Preset to take it.
      EXPECT_TRUE(Accept);
      const std::string e = std::string("over ") + StateName(State);
      if (Log.empty() || Log.back() != e) Log.push_back(e);
      Accept = Accepting;
    };
  }
  void Down(int32_t X, int32_t Y) {
    Headless::MouseDown(Form.get(), X, Y);
    Application->ProcessMessages();
  }
  void Move(int32_t X, int32_t Y) {
    Headless::MouseMove(Form.get(), X, Y, {ssLeft});
    Application->ProcessMessages();
  }
  void Up(int32_t X, int32_t Y) {
    Headless::MouseUp(Form.get(), X, Y);
    Application->ProcessMessages();
  }
  static TCursor Shown() { return Screen->ShownCursor(); }

  TKvButton* Button = nullptr;
  TKvPanel* Panel = nullptr;
  bool Accepting = true;
  Strings Log;
};

TEST_F(KvDragTest, AutomaticDragFromButtonDropsOnPanelThatTakesIt) {
  PanelAnswers();
  Button->SetDragCursor(crHandPoint);
  ShowForm();
  // A press that moves less than the threshold is still a click, and no drag.
  Down(20, 20);
  Move(23, 22);
  EXPECT_FALSE(Dragging());
  Up(23, 22);
  EXPECT_EQ(Log, Strings{"click"});
  Log.clear();

  // Past the threshold the drag begins; over the button itself (it takes nothing) the pointer says no.
  Down(20, 20);
  Move(26, 20);
  EXPECT_TRUE(Dragging());
  EXPECT_EQ(DragSource(), Button);
  EXPECT_EQ(Log, Strings{"start"});
  EXPECT_EQ(Shown(), crNoDrop);
  // Over the panel, which takes it: the button's drag cursor.
  Move(160, 100);
  Move(170, 110);
  EXPECT_EQ(Shown(), crHandPoint);
  Up(170, 110);
  EXPECT_FALSE(Dragging());
  // Dropped at (20, 30) of the panel; the button hears where, and clicks no more.
  EXPECT_EQ(Log, (Strings{"start", "over enter", "over move", "drop 20,30", "end panel 20,30"}));
  EXPECT_EQ(Shown(), crArrow);
  EXPECT_FALSE(Button->Down());
  EXPECT_EQ(GetCapture(), HWND(0));
}

// A target that refuses, a control without OnDragOver and the bare form take nothing: the pointer
// says no over them, nothing is dropped, and the button hears that its drag ended nowhere.
TEST_F(KvDragTest, RefusedDragDropsNothingAndEndsWithNoTarget) {
  struct TCase {
    const char* Name;
    bool Handler;  // the panel has an OnDragOver that refuses
    TPoint At;     // where the drag goes and is let go (form point)
    Strings Expected;
  };
  for (const TCase& c : {TCase{"refused by OnDragOver", true, TPoint(170, 110),
                               Strings{"start", "over enter", "over move", "over leave", "end nil 0,0"}},
                         TCase{"no OnDragOver", false, TPoint(170, 110), Strings{"start", "end nil 0,0"}},
                         TCase{"over the bare form", true, TPoint(120, 200), Strings{"start", "end nil 0,0"}}}) {
    SCOPED_TRACE(c.Name);
    Log.clear();
    Panel->OnDragOver = nullptr;
    Accepting = false;
    if (c.Handler) PanelAnswers();
    if (!Form->Showing()) ShowForm();
    Down(20, 20);
    Move(40, 30);
    Move(c.At.X, c.At.Y);
    Move(c.At.X + 2, c.At.Y);
    EXPECT_EQ(Shown(), crNoDrop);
    if (c.Handler && c.At.X == 170) {
      const std::string png = Screenshot("kv_drag_refused");
      // The layer reports the pointer it shows; the picture shows the drag over the panel.
      EXPECT_EQ(Shown(), crNoDrop) << png;
    }
    Up(c.At.X + 2, c.At.Y);
    EXPECT_FALSE(Dragging());
    EXPECT_EQ(Log, c.Expected);
    EXPECT_NE(Shown(), crNoDrop);
  }
}

TEST_F(KvDragTest, EscapeCancelsTheDragAndTheReleaseAfterItDoesNothing) {
  PanelAnswers();
  ShowForm();
  Down(20, 20);
  Move(160, 100);
  Move(165, 100);
  ASSERT_TRUE(Dragging());
  EXPECT_EQ(Shown(), crDrag);
  Headless::KeyDown(Form.get(), VK_ESCAPE);
  Application->ProcessMessages();
  EXPECT_FALSE(Dragging());
  EXPECT_EQ(Log, (Strings{"start", "over enter", "over move", "over leave", "end nil 0,0"}));
  EXPECT_EQ(Shown(), crArrow);
  // The button let go of the mouse: the release falls on the panel and drops nothing there.
  Up(165, 100);
  EXPECT_EQ(Log.size(), 5u);
  EXPECT_EQ(GetCapture(), HWND(0));
  // The next drag runs as ever.
  Log.clear();
  Down(20, 20);
  Move(160, 100);
  Up(160, 100);
  EXPECT_EQ(Log, (Strings{"start", "over enter", "over move", "drop 10,20", "end panel 10,20"}));
}

// A manual button drags only when asked; a dock-kind control dragged over a plain target that
// takes drags is not offered to it.
TEST_F(KvDragTest, ManualModeDragsOnlyWhenAskedAndDockDragsPassPlainTargets) {
  PanelAnswers();
  Button->SetDragMode(TDragMode::dmManual);
  ShowForm();
  Down(20, 20);
  Move(160, 100);
  Up(160, 100);
  EXPECT_FALSE(Dragging());
  EXPECT_EQ(Log, Strings{});
  Button->OnMouseDown = [this](TObject*, TMouseButton, TShiftState, int32_t, int32_t) { Button->BeginDrag(false); };
  Down(20, 20);
  Move(160, 100);
  Up(160, 100);
  EXPECT_EQ(Log, (Strings{"start", "over enter", "over move", "drop 10,20", "end panel 10,20"}));
  // The drag took the press from the button: back over it, the button is up and a stray release
  // clicks nothing.
  Log.clear();
  Headless::MouseMove(Form.get(), 20, 20);
  Up(20, 20);
  EXPECT_EQ(Log, Strings{});
  Button->SetDragKind(TDragKind::dkDock);
  Button->OnStartDock = [this](TObject*) { Log.push_back("start dock"); };
  Button->OnEndDock = [this](TObject*, TObject* T, int32_t, int32_t) { Log.push_back(T ? "end dock?" : "end dock nil"); };
  Down(20, 20);
  Move(160, 100);
  Up(160, 100);
  // Let go over no dock site, it floats in a form of its own.
  EXPECT_EQ(Log, (Strings{"start dock", "end dock nil"}));
  Application->ProcessMessages();
}

TEST(KvDragMembers, PublishedWhereTheControlsSayWithTheLibraryDefaults) {
  Headless::Use();
  TForm f(nullptr);
  const char* all[] = {"DragCursor", "DragKind", "DragMode", "OnDragDrop", "OnDragOver",
                       "OnEndDock",  "OnEndDrag", "OnStartDock", "OnStartDrag"};
  struct TCase {
    const char* Name;
    TControl* Control;
    bool Everything;  // else OnDragDrop and OnDragOver alone
  };
  for (const TCase& c : {TCase{"button", new TKvButton(&f), true}, TCase{"bitmap button", new TKvBmpButton(&f), true},
                         TCase{"control button", new TKvControlButton(&f), true},
                         TCase{"tool button", new TKvToolButton(&f), true}, TCase{"track bar", new TKvTrackBar(&f), true},
                         TCase{"panel", new TKvPanel(&f), true}, TCase{"group box", new TKvGroupBox(&f), true},
                         TCase{"page control", new TKvPageControl(&f), true},
                         TCase{"tab sheet", new TKvTabSheet(&f), false}}) {
    SCOPED_TRACE(c.Name);
    for (const char* n : all) {
      const bool expected = c.Everything || std::string(n) == "OnDragDrop" || std::string(n) == "OnDragOver";
      EXPECT_EQ(GetPropInfo(c.Control, n) != nullptr, expected) << n;
    }
    EXPECT_EQ(c.Control->DragCursor(), crDrag);
    EXPECT_EQ(c.Control->DragKind(), TDragKind::dkDrag);
    EXPECT_EQ(c.Control->DragMode(), TDragMode::dmManual);
    if (!c.Everything) continue;
    // A language file sets the cursor by number; the enumerations are read and written by value.
    EXPECT_TRUE(SetPropertyFromText(c.Control, "DragCursor", "-21"));
    EXPECT_EQ(c.Control->DragCursor(), crHandPoint);
    const TPropInfo* mode = GetPropInfo(c.Control, "DragMode");
    mode->SetOrd(c.Control, 1);
    EXPECT_EQ(c.Control->DragMode(), TDragMode::dmAutomatic);
    EXPECT_EQ(GetPropInfo(c.Control, "DragKind")->Kind, TTypeKind::tkEnumeration);
  }
  // The page control also publishes its dock events; the status bar, a panel too, no drag members.
  TKvPageControl pc(&f);
  for (const char* n : {"OnDockDrop", "OnDockOver", "OnGetSiteInfo", "OnUnDock"}) EXPECT_NE(GetPropInfo(&pc, n), nullptr) << n;
  TKvStatusBar sb(&f);
  EXPECT_EQ(GetPropInfo(&sb, "DragMode"), nullptr);
}

// A handler that frees the dragged button, the panel or the whole form leaves no drag behind and
// nothing that points at what went.
TEST_F(KvDragTest, HandlersThatFreeWhatTheDragHoldsLeaveNothingBehind) {
  enum class TWhat { SourceAtStart, SourceOver, TargetAtDrop, FormAtEnd };
  struct TCase {
    const char* Name;
    TWhat What;
  };
  for (const TCase& c : {TCase{"OnStartDrag frees the button", TWhat::SourceAtStart},
                         TCase{"OnDragOver frees the button", TWhat::SourceOver},
                         TCase{"OnDragDrop frees the panel", TWhat::TargetAtDrop},
                         TCase{"OnEndDrag frees the form", TWhat::FormAtEnd}}) {
    SCOPED_TRACE(c.Name);
    TearDown();
    Log.clear();
    SetUp();
    PanelAnswers();
    switch (c.What) {
      case TWhat::SourceAtStart: Button->OnStartDrag = [this](TObject*) { delete std::exchange(Button, nullptr); }; break;
      case TWhat::SourceOver:
        Panel->OnDragOver = [this](TObject*, TObject*, int32_t, int32_t, TDragState, bool&) {
          delete std::exchange(Button, nullptr);
        };
        break;
      case TWhat::TargetAtDrop:
        Panel->OnDragDrop = [this](TObject*, TObject*, int32_t, int32_t) { delete std::exchange(Panel, nullptr); };
        break;
      case TWhat::FormAtEnd:
        Button->OnEndDrag = [this](TObject*, TObject* T, int32_t, int32_t) {
          Log.push_back(T == Panel ? "end panel" : "end?");
          delete Form.release();
        };
        break;
    }
    ShowForm();
    TCustomForm* f = Form.get();
    Headless::MouseDown(f, 20, 20);
    Headless::MouseMove(f, 160, 100, {ssLeft});
    Headless::MouseMove(f, 165, 100, {ssLeft});
    Headless::MouseUp(f, 165, 100);
    Application->ProcessMessages();
    EXPECT_FALSE(Dragging());
    EXPECT_EQ(DragSource(), nullptr);
    EXPECT_EQ(GetCapture(), HWND(0));
    if (c.What == TWhat::TargetAtDrop) {
      EXPECT_EQ(Log, (Strings{"start", "over enter", "over move", "end nil 0,0"}));
    } else if (c.What == TWhat::FormAtEnd) {
      EXPECT_EQ(Log, (Strings{"start", "over enter", "over move", "drop 15,20", "end panel"}));
    }
  }
}

// The drag loses the mouse: the window loses the focus (the release goes to another program), the
// pointer comes back with no button held, a press comes, the source's window is hidden, a box takes
// the input. Each cancels the drag as Escape does, and later clicks are what they are.
TEST_F(KvDragTest, DragThatLosesTheMouseIsCancelled) {
  struct TCase {
    const char* Name;
    std::function<void()> Lose;
  };
  auto focus = [this](TUiEvent::Kind K) {
    TUiEvent e;
    e.Type = K;
    e.Window = Form->BackendWindow();
    TUiCore::HandleEvent(e);
    Application->ProcessMessages();
  };
  const TCase cases[] = {
      {"focus lost and back",
       [&] {
         focus(TUiEvent::Kind::FocusLost);
         focus(TUiEvent::Kind::FocusGained);
         Headless::MouseMove(Form.get(), 200, 120);
         Application->ProcessMessages();
       }},
      {"move with no button held",
       [this] {
         Headless::MouseMove(Form.get(), 200, 120);
         Application->ProcessMessages();
       }},
      {"right press",
       [this] {
         Headless::MouseDown(Form.get(), 200, 120, TMouseButton::mbRight);
         Headless::MouseUp(Form.get(), 200, 120, TMouseButton::mbRight);
         Application->ProcessMessages();
       }},
      {"another control takes the mouse", [this] { Panel->SetMouseCapture(true), Panel->SetMouseCapture(false); }},
      {"the form is disabled", [this] { Form->SetEnabled(false), Form->SetEnabled(true); }},
      {"the form is hidden and shown",
       [this] {
         Form->Hide();
         Application->ProcessMessages();
         ShowForm();
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TearDown();
    Log.clear();
    SetUp();
    PanelAnswers();
    ShowForm();
    Down(20, 20);
    Move(160, 100);
    Move(165, 100);
    ASSERT_TRUE(Dragging());
    c.Lose();
    EXPECT_FALSE(Dragging());
    EXPECT_EQ(DragSource(), nullptr);
    EXPECT_EQ(GetCapture(), HWND(0));
    EXPECT_EQ(Log, (Strings{"start", "over enter", "over move", "over leave", "end nil 0,0"}));
    EXPECT_NE(Shown(), crNoDrop);
    // A click on the panel drops nothing; one on the button clicks it.
    Log.clear();
    Headless::Click(Form.get(), 200, 120);
    Headless::Click(Form.get(), 20, 20);
    Application->ProcessMessages();
    EXPECT_EQ(Log, Strings{"click"});
  }
}

// A box shown modally from OnDragOver: the drag is off before it shows, and the box's first click
// is its own, not a drop on the window behind.
TEST_F(KvDragTest, ModalBoxFromDragOverCancelsTheDrag) {
  TForm* box = nullptr;
  Panel->OnDragOver = [this, &box](TObject*, TObject*, int32_t, int32_t, TDragState State, bool&) {
    Log.push_back(std::string("over ") + StateName(State));
    if (box) return;
    TForm b(nullptr);
    box = &b;
    b.SetBounds(100, 100, 200, 100);
    auto* ok = new TKvButton(&b);
    ok->SetParent(&b);
    ok->SetBounds(50, 30, 75, 25);
    ok->OnClick = [this, &b](TObject*) {
      Log.push_back("ok");
      b.SetModalResult(mrOk);
    };
    auto saved = Application->OnIdle;
    int idle = 0;
    Application->OnIdle = [&](TObject*, bool&) {
      // Closed by the click, or at the next idle when the click went elsewhere.
      if (++idle > 1) return b.SetModalResult(mrCancel);
      Log.push_back(std::string("dragging ") + (Dragging() ? "yes" : "no"));
      Headless::MouseMove(&b, 60, 40);
      Headless::Click(&b, 60, 40);
    };
    b.ShowModal();
    Application->OnIdle = saved;
  };
  ShowForm();
  Down(20, 20);
  Move(160, 100);
  Up(160, 100);
  EXPECT_FALSE(Dragging());
  EXPECT_EQ(GetCapture(), HWND(0));
  EXPECT_EQ(Log, (Strings{"start", "over enter", "over leave", "end nil 0,0", "dragging no", "ok"}));
}

}  // namespace
