// Hints, cursors, the wheel and the caret.
#include <gtest/gtest.h>

#include "platform/ui/drag.h"
#include "platform/ui/ui_internal.h"
#include "tests/platform/ui/ui_fixture.h"

namespace {

TEST_F(UiTest, HintShowsAfterThePauseAndGoesOnMoveOrClick) {
  TForm f(nullptr);
  auto* p = new TProbe(&f);
  p->SetParent(&f);
  p->SetBounds(10, 10, 50, 50);
  p->SetHint("Zoom in");
  p->SetShowHint(true);
  auto* q = new TProbe(&f);
  q->SetParent(&f);
  q->SetBounds(100, 10, 50, 50);
  ShowAt(&f, 200, 100);
  Headless::MouseMove(&f, 20, 20);
  Application->ProcessMessages();
  EXPECT_EQ(Application->ShownHint(), "");
  AdvanceUiClock(Application->HintPause());
  Application->ProcessMessages();
  EXPECT_EQ(Application->ShownHint(), "Zoom in");
  ASSERT_NE(HintWindow(), nullptr);
  EXPECT_TRUE(f.Active());  // the hint does not take the activation
  Headless::MouseMove(&f, 110, 20);
  Application->ProcessMessages();
  EXPECT_EQ(HintWindow(), nullptr);
  // Back on p: shown again, then gone on a click.
  Headless::MouseMove(&f, 20, 20);
  Application->ProcessMessages();
  AdvanceUiClock(Application->HintPause());
  Application->ProcessMessages();
  EXPECT_NE(HintWindow(), nullptr);
  Headless::Click(&f, 20, 20);
  Application->ProcessMessages();
  EXPECT_EQ(HintWindow(), nullptr);
}

TEST_F(UiTest, CursorComesFromTheControlTheScreenOverrideOrACustomImage) {
  TForm f(nullptr);
  auto* p = new TProbe(&f);
  p->SetParent(&f);
  p->SetBounds(10, 10, 50, 50);
  p->SetCursor(1785);
  auto img = std::make_shared<TCursorImage>();
  img->Width = img->Height = 2;
  img->Pixels.assign(4, 0xFF000000u);
  Screen->SetCursors(1785, img);
  ShowAt(&f, 200, 100);
  Headless::MouseMove(&f, 20, 20);
  Application->ProcessMessages();
  EXPECT_EQ(Screen->ShownCursor(), 1785);
  EXPECT_EQ(Screen->Cursors(1785), img);
  Headless::MouseMove(&f, 150, 50);
  Application->ProcessMessages();
  EXPECT_EQ(Screen->ShownCursor(), crArrow);
  Screen->SetCursor(crHourGlass);
  Headless::MouseMove(&f, 20, 20);
  Application->ProcessMessages();
  EXPECT_EQ(Screen->ShownCursor(), crHourGlass);
  Screen->SetCursor(crDefault);
  Screen->SetCursors(1785, nullptr);
}

TEST_F(UiTest, WheelGoesToTheControlUnderThePointerThenItsParents) {
  TForm f(nullptr);
  auto* outer = new TProbe(&f);
  outer->SetParent(&f);
  outer->SetBounds(0, 0, 100, 100);
  auto* inner = new TProbe(&f);
  inner->SetParent(outer);
  inner->SetBounds(10, 10, 30, 30);
  std::vector<std::string> got;
  TPoint where;
  outer->OnMouseWheel = [&](TObject*, TShiftState S, int32_t D, TPoint P, bool& H) {
    got.push_back("outer " + std::to_string(D) + (S.Contains(ssCtrl) ? " ctrl" : ""));
    where = P;
    H = true;
  };
  inner->OnMouseWheelDown = [&](TObject*, TShiftState, TPoint, bool& H) {
    got.push_back("inner down");
    H = true;
  };
  ShowAt(&f, 200, 200);
  Headless::Wheel(&f, 20, 20, 1, {ssCtrl});  // away from the user: inner lets it pass
  Headless::Wheel(&f, 20, 20, -1);
  Application->ProcessMessages();
  EXPECT_EQ(got, (std::vector<std::string>{"outer 120 ctrl", "inner down"}));
  EXPECT_EQ(where, Point(120, 120));  // screen coordinates, as the platform gives them
  // A handler that frees its control and lets the wheel pass: the parent still gets it.
  got.clear();
  inner->OnMouseWheelDown = [&inner](TObject*, TShiftState, TPoint, bool&) { delete std::exchange(inner, nullptr); };
  Headless::Wheel(&f, 20, 20, -1);
  Application->ProcessMessages();
  EXPECT_EQ(inner, nullptr);
  EXPECT_EQ(got, (std::vector<std::string>{"outer -120"}));
}

TEST_F(UiTest, CaretInvertsItsRectangleInTheFocusedWindow) {
  TForm f(nullptr);
  auto* p = new TProbe(&f, clWhite);
  p->SetParent(&f);
  p->SetBounds(10, 10, 50, 50);
  ShowAt(&f, 100, 100);
  ASSERT_TRUE(CreateCaret(p->Handle(), 1, 10));
  SetCaretPos(5, 5);
  ShowCaret(p->Handle());
  Application->ProcessMessages();
  EXPECT_EQ(Headless::PixelAt(&f, 15, 15), clBlack);
  EXPECT_EQ(Headless::PixelAt(&f, 16, 15), clWhite);
  HideCaret(p->Handle());
  Application->ProcessMessages();
  EXPECT_EQ(Headless::PixelAt(&f, 15, 15), clWhite);
  DestroyCaret();
}

TEST_F(UiTest, KeyStateFollowsInjectedModifiersAndButtons) {
  TForm f(nullptr);
  ShowAt(&f, 100, 100);
  Headless::MouseDown(&f, 5, 5, TMouseButton::mbLeft, {ssShift});
  Application->ProcessMessages();
  EXPECT_LT(GetKeyState(VK_LBUTTON), 0);
  EXPECT_LT(GetAsyncKeyState(VK_SHIFT), 0);
  Headless::MouseUp(&f, 5, 5);
  Application->ProcessMessages();
  EXPECT_EQ(GetKeyState(VK_LBUTTON), 0);
  EXPECT_EQ(GetKeyState(VK_SHIFT), 0);
}

// Work queued while input is handled runs once every queued input is handled, before painting; the
// input's handlers see it waiting, the work itself does not run as input.
TEST_F(UiTest, WorkAfterInputRunsOnceTheQueuedInputIsHandled) {
  TForm f(nullptr);
  ShowAt(&f, 100, 100);
  f.SetKeyPreview(true);
  std::vector<std::string> Log;
  f.OnKeyDown = [&](TObject*, uint16_t& Key, TShiftState) {
    Log.push_back("key");
    EXPECT_TRUE(Application->HandlingInput());
    if (Log.size() == 1)
      Application->QueueAfterInput([&] {
        EXPECT_FALSE(Application->HandlingInput());
        Log.push_back("work");
      });
  };
  for (int i = 0; i < 3; ++i) Headless::KeyDown(&f, VK_RIGHT);
  EXPECT_FALSE(Application->HandlingInput());
  Application->ProcessMessages();
  EXPECT_EQ(Log, (std::vector<std::string>{"key", "key", "key", "work"}));
  // Without input waiting it runs at the next turn of the loop.
  Application->QueueAfterInput([&] { Log.push_back("later"); });
  Application->ProcessMessages();
  EXPECT_EQ(Log.back(), "later");
}


// A control that takes every drag; its drop handler may throw or free a control.
class TDropSite : public TProbe {
 public:
  using TProbe::TProbe;
  int Drops = 0;
  bool Throw = false;
  TControl* FreeOnDrop = nullptr;
  // Freed as the drag moves over (the source, or the site itself).
  TControl* FreeOnMove = nullptr;

 protected:
  void Dispatch(TMessage& M) override {
    if (M.Msg == CM_DRAG) {
      auto* rec = reinterpret_cast<TDragRec*>(M.LParam);
      rec->Accept = true;
      if (rec->Msg == TDragMessage::dmDragMove && FreeOnMove) {
        delete std::exchange(FreeOnMove, nullptr);  // may be this site: nothing of it is touched after
        return;
      }
      if (rec->Msg == TDragMessage::dmDragDrop) {
        ++Drops;
        if (FreeOnDrop) delete std::exchange(FreeOnDrop, nullptr);
        if (Throw) throw Exception("drop refused");
      }
      return;
    }
    TProbe::Dispatch(M);
  }
};

// The drag layer is left clean however a drag ends: a drop handler that throws, a source or a
// target freed on the way.
TEST_F(UiTest, DragsEndCleanlyWhenHandlersThrowOrControlsGo) {
  TForm F(nullptr);
  ShowAt(&F, 300, 100);
  std::vector<std::string> errors;
  Application->OnException = [&](TObject*, const std::exception& E) { errors.push_back(E.what()); };
  auto* site = new TDropSite(&F);
  site->SetParent(&F);
  site->SetBounds(200, 0, 50, 50);
  auto make = [&] {
    auto* c = new TProbe(&F);
    c->SetParent(&F);
    c->SetBounds(0, 0, 50, 50);
    return c;
  };
  // Drags the control from (10, 10) to the site and lets go there.
  auto drag = [&](TControl* Source, bool Release = true) {
    Headless::MouseMove(&F, 10, 10);
    Application->ProcessMessages();
    BeginDrag(Source, true);
    Headless::MouseMove(&F, 220, 10, {ssLeft});
    if (Release) Headless::MouseUp(&F, 220, 10);
    Application->ProcessMessages();
  };
  TProbe* source = make();
  site->Throw = true;
  drag(source);
  EXPECT_EQ(errors, std::vector<std::string>{"drop refused"});
  EXPECT_FALSE(Dragging());
  EXPECT_EQ(DragSource(), nullptr);
  // The next drag runs as ever.
  site->Throw = false;
  drag(source);
  EXPECT_EQ(site->Drops, 2);
  EXPECT_FALSE(Dragging());
  // A drop handler that frees the source: the source hears nothing more, the drag is over.
  site->FreeOnDrop = source;
  drag(source);
  EXPECT_EQ(site->Drops, 3);
  EXPECT_FALSE(Dragging());
  // A source freed mid-drag ends the drag.
  source = make();
  drag(source, false);
  ASSERT_TRUE(Dragging());
  delete source;
  EXPECT_FALSE(Dragging());
  EXPECT_EQ(DragSource(), nullptr);
  // A target freed mid-drag is no longer the target: the release drops nothing on it.
  source = make();
  drag(source, false);
  ASSERT_TRUE(Dragging());
  delete site;
  Headless::MouseUp(&F, 220, 10);
  Application->ProcessMessages();
  EXPECT_FALSE(Dragging());
  drag(source);  // nothing under the pointer takes it now; no drag is left hanging
  EXPECT_FALSE(Dragging());
  delete source;

  // A drag-over handler frees the source or the site itself, in a drag inside the form or a dock
  // drag onto a second form: the drag lives through it (or ends with its source), the pointer's
  // move is handled to its end, and the next drag runs as ever.
  TForm G(nullptr);
  G.SetBounds(500, 100, 200, 100);
  G.Show();
  Application->ProcessMessages();
  struct TCase {
    const char* Name;
    bool Dock;
    bool FreeSource;
  };
  for (const TCase& c : {TCase{"drag, source freed", false, true}, TCase{"drag, site frees itself", false, false},
                         TCase{"dock drag, source freed", true, true}, TCase{"dock drag, site frees itself", true, false}}) {
    SCOPED_TRACE(c.Name);
    TCustomForm* on = c.Dock ? static_cast<TCustomForm*>(&G) : &F;
    auto* victim = new TDropSite(on);
    victim->SetParent(on);
    victim->SetBounds(c.Dock ? 20 : 200, 0, 50, 50);
    // The site's point in the source form's coordinates.
    const TPoint over = F.ScreenToClient(victim->ClientToScreen(TPoint(20, 10)));
    source = make();
    victim->FreeOnMove = c.FreeSource ? static_cast<TControl*>(source) : victim;
    Headless::MouseMove(&F, 10, 10);
    Application->ProcessMessages();
    if (c.Dock)
      BeginDockDrag(source, 0, nullptr);
    else
      BeginDrag(source, true);
    Headless::MouseMove(&F, over.X, over.Y, {ssLeft});
    Application->ProcessMessages();
    EXPECT_EQ(Dragging(), !c.FreeSource);
    Headless::MouseMove(&F, over.X + 1, over.Y, {ssLeft});
    Headless::MouseUp(&F, over.X + 1, over.Y);
    Application->ProcessMessages();
    EXPECT_FALSE(Dragging());
    EXPECT_EQ(DragSource(), nullptr);
    if (c.FreeSource)
      delete victim;
    else
      delete source;
    // Nothing of the old drag is left over: a new one drops on a new site.
    auto* next = new TDropSite(&F);
    next->SetParent(&F);
    next->SetBounds(200, 0, 50, 50);
    source = make();
    drag(source);
    EXPECT_EQ(next->Drops, 1);
    EXPECT_FALSE(Dragging());
    delete next;
    delete source;
  }
  Application->OnException = nullptr;
}

}  // namespace
