// Dragging a themed control onto another with the mouse: the automatic drag of a button, what the
// target answers, the pointer it shows, Escape, the published drag members, and handlers that free
// what the drag holds.
#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "controls/kv_buttons.h"
#include "controls/kv_bmp_button.h"
#include "controls/kv_checks.h"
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
      const std::string png = ScreenshotWithPointer("kv_drag_refused");
      // The layer reports the pointer it shows; the picture draws it over the panel.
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

namespace {

// Every kind of control that can be dragged, pressed where its own press does something, dragged
// by hand (BeginDrag from OnMouseDown) and by itself (DragMode automatic), onto a panel that takes
// it, onto one that refuses it, and cancelled with Escape; or called off before it began (Escape, the
// release gone elsewhere, the capture taken). Once the drag is over the control holds no press: no
// capture, no timer that goes on clicking or paging, no position taken from a later move without a
// button, the keyboard works it as before, and it looks as a twin of it that was never pressed.
class KvDragSourceTest : public KvDragTest {
 protected:
  enum class TKind {
    PushButton, ToolButton, BmpButton, ControlButton, TrackThumb, TrackOff, Panel, PageTab, CheckBox, RadioButton
  };
  // How the drag ends: after it began, or before (the pointer moved less than the threshold).
  enum class TEnd { Dropped, Refused, Escape, EarlyEscape, EarlyReleaseElsewhere, EarlyCaptureLost };
  static const char* KindName(TKind K) {
    static const char* names[] = {"push button", "tool button",      "bitmap button", "control button",
                                  "track bar thumb", "track bar track", "panel",        "page control tab",
                                  "check box",   "radio button"};
    return names[static_cast<int>(K)];
  }
  static const char* EndName(TEnd E) {
    static const char* names[] = {"dropped", "refused", "Escape", "Escape before the threshold",
                                  "released elsewhere before the threshold", "capture lost before the threshold"};
    return names[static_cast<int>(E)];
  }
  static bool Early(TEnd E) { return E >= TEnd::EarlyEscape; }
  // A control of kind K at (L, T) of the form; Changes counts its changes when Counted.
  TControl* Make(TKind K, int32_t L, int32_t T, bool Counted) {
    switch (K) {
      case TKind::PushButton: {
        auto* b = Add<TKvButton>(L, T, 75, 25);
        b->SetCaption("Push");
        return b;
      }
      case TKind::ToolButton: {
        auto* b = Add<TKvToolButton>(L, T, 60, 25);
        b->SetCaption("Tool");
        b->SetShowCaption(true);
        return b;
      }
      case TKind::BmpButton: {
        auto* b = Add<TKvBmpButton>(L, T, 80, 30);
        b->SetCaption("Bitmap");
        return b;
      }
      case TKind::ControlButton: {
        auto* b = Add<TKvControlButton>(L, T, 20, 20);
        b->SetStyle(cbsUp);
        b->SetRepeatClicks(true);
        return b;
      }
      case TKind::TrackThumb:
      case TKind::TrackOff: {
        auto* t = Add<TKvTrackBar>(L, T, 130, 35);
        t->SetMax(100);
        t->SetPageSize(10);
        if (Counted) t->OnChange = [this](TObject*) { ++Changes; };
        return t;
      }
      case TKind::Panel: {
        auto* p = Add<TKvPanel>(L, T, 80, 40);
        p->SetCaption("Panel");
        return p;
      }
      case TKind::PageTab: {
        auto* pc = Add<TKvPageControl>(L, T, 130, 70);
        pc->SetAllowTabDragging(true);
        for (const char* c : {"One", "Two"}) {
          auto* s = new TKvTabSheet(Form.get());
          s->SetCaption(c);
          s->SetPageControl(pc);
        }
        pc->SetActivePage(pc->Pages(0));
        if (Counted) pc->OnChange = [this](TObject*) { ++Changes; };
        return pc;
      }
      case TKind::CheckBox: {
        auto* b = Add<TKvCheckBox>(L, T, 90, 20);
        b->SetCaption("&Check");
        return b;
      }
      case TKind::RadioButton: {
        auto* b = Add<TKvRadioButton>(L, T, 90, 20);
        b->SetCaption("&Radio");
        return b;
      }
    }
    return nullptr;
  }
  // Where a control of kind K, shown, is pressed (form point): a track bar on its thumb or on its
  // track beside it, a page control on its first tab, the others in the middle.
  static TPoint PressPoint(TKind K, TControl* C) {
    TRect r = C->ClientRect();
    if (K == TKind::TrackThumb) r = static_cast<TKvTrackBar*>(C)->ThumbRect();
    if (K == TKind::TrackOff) {
      r = static_cast<TKvTrackBar*>(C)->TrackRect();
      r.Left = r.Right - 20;
    }
    if (K == TKind::PageTab) r = static_cast<TKvPageControl*>(C)->TabClientRect(0);
    return TPoint(C->Left() + (r.Left + r.Right) / 2, C->Top() + (r.Top + r.Bottom) / 2);
  }
  // What the user sees change: a track bar's position, a page control's page, a mark.
  static int32_t Value(TControl* C) {
    if (auto* t = dynamic_cast<TKvTrackBar*>(C)) return t->Position();
    if (auto* pc = dynamic_cast<TKvPageControl*>(C)) return pc->TabIndex();
    if (auto* g = dynamic_cast<TKvCustomGlyphButton*>(C)) return g->Checked();
    return 0;
  }
  static void SetValue(TControl* C, int32_t V) {
    if (auto* t = dynamic_cast<TKvTrackBar*>(C)) t->SetPosition(V);
    if (auto* pc = dynamic_cast<TKvPageControl*>(C)) pc->SetTabIndex(V);
    if (auto* g = dynamic_cast<TKvCustomGlyphButton*>(C)) g->SetChecked(V != 0);
  }
  // What the keyboard does to a check box (read-only: only the mouse is kept from it) or a radio
  // button (focus selects it), from a focus elsewhere: whether it ends up marked.
  static bool MarkedByKeyboard(TControl* C, TKvButton* Elsewhere) {
    Elsewhere->SetFocus();
    Application->ProcessMessages();
    if (auto* cb = dynamic_cast<TKvCheckBox*>(C)) {
      cb->SetReadOnly(true);
      cb->Perform(CM_DIALOGCHAR, 'c', 0);
    } else {
      static_cast<TWinControl*>(C)->SetFocus();
    }
    Application->ProcessMessages();
    return Value(C) != 0;
  }
  // How many pixels of A's area differ from the same place of B's.
  int32_t PixelsApart(TControl* A, TControl* B) {
    Application->ProcessMessages();
    TBitmap shot;
    EXPECT_TRUE(Headless::Snapshot(Form.get(), shot));
    int32_t n = 0;
    for (int32_t y = 0; y < A->Height(); ++y)
      for (int32_t x = 0; x < A->Width(); ++x)
        if (shot.GetPixel(A->Left() + x, A->Top() + y) != shot.GetPixel(B->Left() + x, B->Top() + y)) ++n;
    return n;
  }
  int Changes = 0;
  int Clicks = 0;
};

TEST_F(KvDragSourceTest, EveryDragSourceLetsGoOfItsPressHoweverTheDragEnds) {
  const TKind kinds[] = {TKind::PushButton, TKind::ToolButton, TKind::BmpButton, TKind::ControlButton,
                         TKind::TrackThumb, TKind::TrackOff,   TKind::Panel,     TKind::PageTab,
                         TKind::CheckBox,   TKind::RadioButton};
  for (TKind kind : kinds) {
    for (bool automatic : {false, true}) {
      for (TEnd end : {TEnd::Dropped, TEnd::Refused, TEnd::Escape, TEnd::EarlyEscape, TEnd::EarlyReleaseElsewhere,
                       TEnd::EarlyCaptureLost}) {
        SCOPED_TRACE(testing::Message() << KindName(kind) << (automatic ? ", automatic, " : ", by hand, ")
                                        << EndName(end));
        TearDown();
        Log.clear();
        SetUp();
        Changes = Clicks = 0;
        delete std::exchange(Button, nullptr);
        Form->SetBounds(50, 50, 480, 300);
        Panel->SetBounds(330, 100, 120, 80);
        Panel->OnDragOver = [end](TObject*, TObject*, int32_t, int32_t, TDragState, bool& Accept) {
          Accept = end == TEnd::Dropped;
        };
        Panel->OnDragDrop = [this](TObject*, TObject*, int32_t, int32_t) { Log.push_back("drop"); };
        TControl* source = Make(kind, 20, 30, true);
        TControl* twin = Make(kind, 20, 160, false);
        auto* neutral = Add<TKvButton>(200, 250, 60, 25);
        source->OnClick = [this](TObject*) { ++Clicks; };
        source->OnStartDrag = [this](TObject*) { Log.push_back("start"); };
        source->OnEndDrag = [this](TObject*, TObject* T, int32_t, int32_t) { Log.push_back(T ? "end on panel" : "end nil"); };
        if (automatic)
          source->SetDragMode(TDragMode::dmAutomatic);
        else
          source->OnMouseDown = [source](TObject*, TMouseButton B, TShiftState, int32_t, int32_t) {
            if (B == TMouseButton::mbLeft) source->BeginDrag(false);
          };
        ShowForm();
        if (kind == TKind::RadioButton) {
          // Focused beforehand (a focus given by the press would select it), and unmarked again.
          static_cast<TWinControl*>(source)->SetFocus();
          SetValue(source, 0);
          Clicks = 0;
        }
        const TPoint at = PressPoint(kind, source);
        const TPoint over(Panel->Left() + 40, Panel->Top() + 40);
        Down(at.X, at.Y);
        // What the press did by itself (by hand the control has it; an automatic drag holds it back).
        const int32_t pressed = Value(source);
        const int changes = Changes;
        if (automatic) {
          EXPECT_EQ(changes, 0);
        }
        if (Early(end)) {
          Move(at.X + 3, at.Y);
          EXPECT_FALSE(Dragging());
          if (end == TEnd::EarlyEscape) {
            Headless::KeyDown(Form.get(), VK_ESCAPE);
            Application->ProcessMessages();
          } else if (end == TEnd::EarlyReleaseElsewhere) {
            Headless::MouseMove(Form.get(), at.X + 3, at.Y + 1);
            Application->ProcessMessages();
          } else {
            Panel->SetMouseCapture(true);
            Panel->SetMouseCapture(false);
          }
          // Still held, the button is let go away from the control.
          if (end != TEnd::EarlyReleaseElsewhere) {
            Move(300, 60);
            Up(300, 60);
          }
          EXPECT_FALSE(Dragging());
          EXPECT_EQ(GetCapture(), HWND(0));
          EXPECT_EQ(Log, Strings{});
        } else {
          Move(at.X + 8, at.Y);
          ASSERT_TRUE(Dragging());
          Move(over.X, over.Y);
          Move(over.X + 2, over.Y);
          // Held there a while: nothing repeats meanwhile.
          for (int i = 0; i < 20; ++i) Wait(100);
          EXPECT_EQ(Value(source), pressed);
          EXPECT_EQ(Changes, changes);
          EXPECT_EQ(Clicks, 0);
          if (end == TEnd::Refused && !automatic) {
            std::string file = std::string("kv_drag_refused_") + KindName(kind);
            std::replace(file.begin(), file.end(), ' ', '_');
            const std::string png = ScreenshotWithPointer(file);
            EXPECT_EQ(Shown(), crNoDrop) << png;
          }
          if (end == TEnd::Escape) {
            Headless::KeyDown(Form.get(), VK_ESCAPE);
            Application->ProcessMessages();
          }
          Up(over.X + 2, over.Y);
          EXPECT_FALSE(Dragging());
          EXPECT_EQ(GetCapture(), HWND(0));
          EXPECT_EQ(Log, end == TEnd::Dropped ? (Strings{"start", "drop", "end on panel"}) : (Strings{"start", "end nil"}));
        }
        // Time passes, the pointer moves on with no button held: drawn as the twin that was never
        // pressed, showing what the source shows.
        Wait(2000);
        Headless::MouseMove(Form.get(), over.X + 10, over.Y);
        Application->ProcessMessages();
        SetValue(twin, Value(source));
        if (neutral->CanFocus()) neutral->SetFocus();
        EXPECT_EQ(PixelsApart(source, twin), 0);
        // The pointer crosses the control and goes, with no button held, then with the left one held
        // since a press elsewhere: nothing moves, drags, clicks or shows pressed.
        for (TShiftState held : {TShiftState{}, TShiftState{ssLeft}}) {
          Headless::MouseMove(Form.get(), at.X, at.Y, held);
          Headless::MouseMove(Form.get(), at.X + 3, at.Y + 2, held);
          Headless::MouseMove(Form.get(), at.X + 9, at.Y + 2, held);
          Application->ProcessMessages();
          EXPECT_FALSE(Dragging());
          Headless::MouseMove(Form.get(), 300, 60, held);
          Application->ProcessMessages();
        }
        Up(300, 60);
        Wait(500);
        EXPECT_EQ(Value(source), pressed);
        EXPECT_EQ(Changes, changes);
        EXPECT_EQ(Clicks, 0);
        EXPECT_EQ(GetCapture(), HWND(0));
        if (auto* cb = dynamic_cast<TKvControlButton*>(source)) {
          EXPECT_FALSE(cb->Pressed());
        }
        if (auto* t = dynamic_cast<TKvTrackBar*>(source)) {
          EXPECT_FALSE(t->Sliding() || t->Paging());
        }
        EXPECT_EQ(PixelsApart(source, twin), 0);
        if (kind == TKind::CheckBox || kind == TKind::RadioButton) {
          const bool twinMarked = MarkedByKeyboard(twin, neutral);
          EXPECT_EQ(MarkedByKeyboard(source, neutral), twinMarked);
        }
      }
    }
  }
}


// A handler that frees the control being dragged, as the drag begins, while it is over a target or
// as it ends: the drag is over, nothing holds the mouse, and nothing of the control runs later.
TEST_F(KvDragSourceTest, EveryDragSourceMayBeFreedByAHandlerDuringItsDrag) {
  enum class TWhen { Start, Over, End };
  const TKind kinds[] = {TKind::PushButton, TKind::ToolButton,  TKind::BmpButton, TKind::ControlButton,
                         TKind::TrackThumb, TKind::TrackOff,    TKind::Panel,     TKind::PageTab};
  for (TKind kind : kinds) {
    for (TWhen when : {TWhen::Start, TWhen::Over, TWhen::End}) {
      SCOPED_TRACE(testing::Message() << KindName(kind)
                                      << (when == TWhen::Start ? ", OnStartDrag" : when == TWhen::Over ? ", OnDragOver" : ", OnEndDrag"));
      TearDown();
      SetUp();
      Changes = 0;
      delete std::exchange(Button, nullptr);
      TControl* source = Make(kind, 20, 30, true);
      TControlWatch alive(source);
      auto freeIt = [&alive] {
        if (alive) delete alive.Get();
      };
      source->OnMouseDown = [source](TObject*, TMouseButton, TShiftState, int32_t, int32_t) { source->BeginDrag(false); };
      if (when == TWhen::Start) source->OnStartDrag = [&](TObject*) { freeIt(); };
      if (when == TWhen::End) source->OnEndDrag = [&](TObject*, TObject*, int32_t, int32_t) { freeIt(); };
      Panel->OnDragOver = [&](TObject*, TObject*, int32_t, int32_t, TDragState, bool&) {
        if (when == TWhen::Over) freeIt();
      };
      ShowForm();
      const TPoint at = PressPoint(kind, source);
      Down(at.X, at.Y);
      Move(at.X + 8, at.Y);
      Move(170, 110);
      Wait(1000);
      Up(170, 110);
      Wait(1000);
      Headless::MouseMove(Form.get(), at.X, at.Y);
      Application->ProcessMessages();
      EXPECT_FALSE(alive);
      EXPECT_FALSE(Dragging());
      EXPECT_EQ(DragSource(), nullptr);
      EXPECT_EQ(GetCapture(), HWND(0));
      EXPECT_EQ(Changes, kind == TKind::TrackOff ? 1 : 0);
    }
  }
}

}  // namespace
