// Handlers that free their own control, or its form, while the control's message is being handled:
// the message ends there, nothing reads the freed control, and the form goes on working. Run under
// AddressSanitizer to see the reads that are no longer there.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "controls/kv_buttons.h"
#include "controls/kv_checks.h"
#include "controls/kv_docking.h"
#include "controls/kv_edit.h"
#include "controls/kv_page_control.h"
#include "controls/kv_panels.h"
#include "controls/kv_spin_edit.h"
#include "controls/kv_tab_buttons.h"
#include "controls/kv_tab_control.h"
#include "controls/kv_tool_button.h"
#include "controls/kv_trackbar.h"
#include "kv_fixture.h"
#include "platform/ui/drag.h"
#include "platform/ui/menus.h"

namespace {

class KvFreeInHandlerTest;

struct TFreeCase {
  const char* Name;
  // Makes the control, gives it the handler that frees it (through Drop) and returns the input that
  // fires the handler.
  std::function<std::function<void()>(KvFreeInHandlerTest&)> Arm;
  bool FreesForm = false;
  // What the handlers heard: a control that frees itself without handling its context menu
  // leaves the menu to its parent, as one that lives would.
  std::vector<std::string> Heard = {"freed"};
  // Controls left on the form besides the spare button.
  int32_t Others = 0;
};

class KvFreeInHandlerTest : public KvTest, public ::testing::WithParamInterface<TFreeCase> {
 public:
  using KvTest::Add;
  using KvTest::Form;
  using KvTest::ShowForm;

  void SetUp() override {
    KvTest::SetUp();
    Spare = Add<TKvButton>(220, 190, 80, 24);
    Spare->OnClick = [this](TObject*) { Log.push_back("spare click"); };
    Form->OnContextPopup = [this](TObject*, TPoint, bool&) { Log.push_back("form popup"); };
  }
  // Frees C, or the whole form for the cases that close their window.
  void Drop(TControl* C) {
    Log.push_back("freed");
    if (GetParam().FreesForm) Form.reset();
    else delete C;
  }
  void Click(TControl* C, TMouseButton B = TMouseButton::mbLeft) { ClickAt(C, 5, 5, B); }
  // A click at a client point of C, which may sit inside other controls.
  void ClickAt(TControl* C, int32_t X, int32_t Y, TMouseButton B = TMouseButton::mbLeft) {
    TPoint p = C->ClientToParent(TPoint(X, Y), Form.get());
    Headless::Click(Form.get(), p.X, p.Y + Form->MenuBarHeight(), B);
  }
  TKvTrackBar* FocusedBar() {
    auto* b = Add<TKvTrackBar>(10, 10, 150, 30);
    b->SetMax(10);
    ShowForm();
    b->SetFocus();
    return b;
  }

  TKvButton* Spare = nullptr;
  std::vector<std::string> Log;
};

// A control of type T whose OnClick frees it, clicked by the mouse.
template <class T>
std::function<void()> ArmClick(KvFreeInHandlerTest& Test) {
  auto* c = Test.Add<T>(10, 10, 80, 24);
  c->OnClick = [&Test, c](TObject*) { Test.Drop(c); };
  return [&Test, c] { Test.Click(c); };
}

// A control of type T whose OnMouseDown (or OnMouseUp) frees it, clicked by the mouse.
template <class T, bool Up>
std::function<void()> ArmMouseButton(KvFreeInHandlerTest& Test) {
  auto* c = Test.Add<T>(10, 10, 150, 30);
  auto drop = [&Test, c](TObject*, TMouseButton, TShiftState, int32_t, int32_t) { Test.Drop(c); };
  if (Up) c->OnMouseUp = drop;
  else c->OnMouseDown = drop;
  return [&Test, c] { Test.Click(c); };
}

// A focused control of type T whose OnClick frees it, clicked by the space bar.
template <class T>
std::function<void()> ArmSpace(KvFreeInHandlerTest& Test) {
  auto* c = Test.Add<T>(10, 10, 80, 24);
  Test.ShowForm();
  c->SetFocus();
  c->OnClick = [&Test, c](TObject*) { Test.Drop(c); };
  return [&Test] { Headless::Key(Test.Form.get(), VK_SPACE); };
}

std::function<void()> ArmKeyDown(KvFreeInHandlerTest& T) {
  auto* b = T.FocusedBar();
  b->OnKeyDown = [&T, b](TObject*, uint16_t&, TShiftState) { T.Drop(b); };
  return [&T] { Headless::Key(T.Form.get(), VK_RIGHT); };
}

// A click on the spin edit's up arrow, with the handler set by Hook.
std::function<void()> ArmSpin(KvFreeInHandlerTest& T, const std::function<void(TKvSpinEdit*)>& Hook) {
  auto* e = T.Add<TKvSpinEdit>(10, 10, 100, 22);
  e->SetMax(10);
  e->OnButtonClick = [&T](TObject*, TSpinButtonType) { T.Log.push_back("button click"); };
  Hook(e);
  return [&T, e] {
    TKvControlButton* up = e->ButtonOf(sbUp);
    T.ClickAt(up, up->Width() / 2, up->Height() / 2);
  };
}

std::function<void()> ArmExit(KvFreeInHandlerTest& T) {
  auto* e = T.Add<TKvCustomEdit>(10, 10, 100, 22);
  auto* other = T.Add<TKvCustomEdit>(10, 50, 100, 22);
  T.ShowForm();
  e->SetFocus();
  e->OnExit = [&T, e](TObject*) { T.Drop(e); };
  return [&T, other] { T.Click(other); };
}


// A focused edit of type T whose handler, set by Hook, frees it.
template <class T>
T* FocusedEdit(KvFreeInHandlerTest& Test) {
  auto* e = Test.Add<T>(10, 10, 100, 22);
  Test.ShowForm();
  e->SetFocus();
  return e;
}

std::function<void()> ArmEditKeyDown(KvFreeInHandlerTest& T) {
  auto* e = FocusedEdit<TKvCustomEdit>(T);
  e->SetText("text");
  e->OnKeyDown = [&T, e](TObject*, uint16_t&, TShiftState) { T.Drop(e); };
  return [&T] { Headless::Key(T.Form.get(), VK_LEFT); };
}

std::function<void()> ArmEditKeyPress(KvFreeInHandlerTest& T) {
  auto* e = FocusedEdit<TKvCustomEdit>(T);
  e->OnKeyPress = [&T, e](TObject*, std::string&) { T.Drop(e); };
  return [&T] { Headless::Type(T.Form.get(), "a"); };
}

// An edit with a drop button whose OnDropDown frees it, opened by Fire.
std::function<void()> ArmEditDropDown(KvFreeInHandlerTest& T, bool ByKey) {
  auto* e = FocusedEdit<TKvCustomEdit>(T);
  e->SetShowDropButton(true);
  e->OnDropDown = [&T, e](TObject*) { T.Drop(e); };
  if (ByKey) return std::function<void()>([&T] { Headless::Key(T.Form.get(), VK_DOWN, {ssAlt}); });
  return std::function<void()>([&T, e] {
    TRect r = e->DropButtonRect();
    T.ClickAt(e, (r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
  });
}

// A tab control with two tabs, the first selected.
TKvCustomTabControl* TwoTabs(KvFreeInHandlerTest& T) {
  auto* t = T.Add<TKvCustomTabControl>(10, 10, 300, 100);
  for (const char* c : {"A", "B"}) {
    auto* d = new TKvTabData;
    d->Caption = c;
    t->Tabs()->Add(d);
  }
  t->TabsChanged();
  t->SetTabIndex(0);
  return t;
}

// A page control of two sheets, A and B.
TKvPageControl* TwoPages(KvFreeInHandlerTest& T) {
  auto* pc = T.Add<TKvPageControl>(10, 10, 300, 100);
  for (const char* c : {"A", "B"}) {
    auto* sheet = new TKvTabSheet(pc);
    sheet->SetCaption(c);
    sheet->SetPageControl(pc);
  }
  return pc;
}

// A click on the second tab of T.
void ClickSecondTab(KvFreeInHandlerTest& T, TKvCustomTabControl* Tabs) {
  TRect r = Tabs->LayoutRectToClient(Tabs->TabLayoutRect(1));
  T.ClickAt(Tabs, (r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
}

// Two tabs, the first current and focused; Fire disables the first while the layout waits and then
// gives Input, so the layout asks OnChanging to move off it and the handler frees the tab control.
std::function<void()> ArmLeaveDisabled(KvFreeInHandlerTest& T,
                                       const std::function<void(TKvCustomTabControl*)>& Input) {
  auto* t = TwoTabs(T);
  T.ShowForm();
  t->SetFocus();
  t->OnChanging = [&T, t](TObject*, int32_t, bool&) { T.Drop(t); };
  return [t, Input] {
    t->Tabs()->Items(0)->Enabled = false;
    t->TabsChanged();
    Input(t);
  };
}

// A panel docked into a dock site whose OnUnDock frees the site while letting it go, then floated
// or docked into another site.
std::function<void()> ArmUnDock(KvFreeInHandlerTest& T, bool ToOtherSite) {
  auto* site = T.Add<TKvPanel>(10, 10, 150, 100);
  site->SetDockSite(true);
  auto* other = ToOtherSite ? T.Add<TKvPanel>(170, 10, 150, 100) : nullptr;
  if (other) other->SetDockSite(true);
  auto* c = T.Add<TKvPanel>(10, 120, 60, 40);
  KvManualDock(c, site);
  site->OnUnDock = [&T, site](TObject*, TControl*, TWinControl*, bool& Allow) {
    Allow = true;
    T.Drop(site);
  };
  return [&T, c, other] {
    if (other) {
      TControlWatch watch(c);
      KvManualDock(c, other);
      T.Log.push_back(watch ? "docked" : "gone");
      return;
    }
    T.Log.push_back(KvManualFloat(c, TRect(400, 300, 460, 340)) ? "floated" : "gone");
  };
}

// A dock site that says when a control it let go stays after all.
class TTellingPanel : public TKvPanel {
 public:
  using TKvPanel::TKvPanel;
  std::function<void()> OnKept;
  void UndockCancelled(TControl* Client) override {
    TKvPanel::UndockCancelled(Client);
    if (OnKept) OnKept();
  }
};

// A panel docked into site A is dropped on site B (which has an OnDockDrop handler); A's OnUnDock
// frees A (and the docked panel with it) or B.
std::function<void()> ArmDockDrop(KvFreeInHandlerTest& T, bool FreeNewSite) {
  auto* a = T.Add<TTellingPanel>(10, 10, 150, 100);
  a->SetDockSite(true);
  auto* b = T.Add<TKvPanel>(170, 10, 150, 100);
  b->SetDockSite(true);
  b->OnDockDrop = [&T](TObject*, TControl*, int32_t, int32_t) { T.Log.push_back("dropped"); };
  auto* c = T.Add<TKvPanel>(10, 120, 60, 40);
  KvManualDock(c, a);
  a->OnUnDock = [&T, a, b, FreeNewSite](TObject*, TControl*, TWinControl*, bool& Allow) {
    Allow = true;
    T.Drop(FreeNewSite ? static_cast<TControl*>(b) : a);
  };
  a->OnKept = [&T] { T.Log.push_back("kept"); };
  return [&T, a, b, c, FreeNewSite] {
    TDragRec r;
    r.Msg = TDragMessage::dmDragDrop;
    r.Source = c;
    r.Target = b;
    r.Pos = TPoint(20, 20);
    r.Dock = true;
    b->Perform(CM_DRAG, 0, reinterpret_cast<intptr_t>(&r));
    if (FreeNewSite) T.Log.push_back(KvHostDockSite(c) == a && a->DockManager()->Docked(0) == c ? "docked" : "lost");
  };
}

// A focused spin edit holding a value above its maximum, whose OnChange frees it: leaving the field
// writes the value again, within the limit, while the focus is being taken from it.
std::function<void()> ArmSpinLeft(KvFreeInHandlerTest& T) {
  auto* e = FocusedEdit<TKvSpinEdit>(T);
  auto* other = T.Add<TKvCustomEdit>(10, 50, 100, 22);
  e->SetMax(10);
  e->SetText("99");
  e->OnChange = [&T, e](TObject*) { T.Drop(e); };
  return [&T, other] { T.Click(other); };
}

// A page control of two sheets (the first shown) that takes docked controls, and a panel C to dock.
TKvPageControl* DockIntoPages(KvFreeInHandlerTest& T, TKvPanel*& C) {
  auto* pc = TwoPages(T);
  pc->SetActivePage(pc->Pages(0));
  pc->SetDockSite(true);
  C = T.Add<TKvPanel>(10, 150, 40, 30);
  return pc;
}

// Docks C into Pc; a refused dock says whether the control went back on the form, on its own.
std::function<void()> DockInto(KvFreeInHandlerTest& T, TKvPanel* C, TKvPageControl* Pc) {
  return [&T, C, Pc] {
    TControlWatch c(C);
    try {
      KvManualDock(C, Pc);
    } catch (const Exception&) {
      T.Log.push_back(!c ? "refused" : C->Parent() == T.Form.get() && !KvHostDockSite(C) ? "back" : "misplaced");
    }
  };
}

// A panel floating in a form of its own docks into a page control whose OnChange frees the page
// control, or the new sheet (and the panel with either): the floating form, left empty, goes too.
std::function<void()> ArmFloatedDock(KvFreeInHandlerTest& T, bool FreeSheet) {
  TKvPanel* c = nullptr;
  TKvPageControl* pc = DockIntoPages(T, c);
  TCustomForm* floating = KvManualFloat(c, TRect(400, 300, 460, 340));
  pc->OnChange = [&T, pc, FreeSheet, once = true](TObject*) mutable {
    if (std::exchange(once, false)) T.Drop(FreeSheet ? static_cast<TControl*>(pc->ActivePage()) : pc);
  };
  return [&T, c, pc, floating] {
    TControlWatch form(floating);
    KvManualDock(c, pc);
    Application->ProcessMessages();
    T.Log.push_back(form ? "form left" : "form gone");
  };
}

const TFreeCase kCases[] = {
    {"ContextPopup",
     [](KvFreeInHandlerTest& T) {
       auto* p = T.Add<TKvPanel>(10, 10, 100, 60);
       p->OnContextPopup = [&T, p](TObject*, TPoint, bool&) { T.Drop(p); };
       return [&T, p] { T.Click(p, TMouseButton::mbRight); };
     },
     false,
     {"freed", "form popup"}},
    {"ContextPopupHandled",
     [](KvFreeInHandlerTest& T) {
       auto* p = T.Add<TKvPanel>(10, 10, 100, 60);
       p->OnContextPopup = [&T, p](TObject*, TPoint, bool& Handled) {
         Handled = true;
         T.Drop(p);
       };
       return [&T, p] { T.Click(p, TMouseButton::mbRight); };
     }},
    {"Click", ArmClick<TKvButton>},
    {"ClickFreesForm", ArmClick<TKvButton>, true},
    {"MouseDown", ArmMouseButton<TKvTrackBar, false>},
    {"MouseUp", ArmMouseButton<TKvButton, true>},
    {"KeyDown", ArmKeyDown},
    {"KeyDownClosesForm", ArmKeyDown, true},
    {"ChangeByKey",
     [](KvFreeInHandlerTest& T) {
       auto* b = T.FocusedBar();
       b->OnChange = [&T, b](TObject*) { T.Drop(b); };
       return [&T] { Headless::Key(T.Form.get(), VK_RIGHT); };
     }},
    {"ChangeByMouse",
     [](KvFreeInHandlerTest& T) {
       auto* b = T.Add<TKvTrackBar>(10, 10, 150, 30);
       b->SetMax(10);
       b->OnChange = [&T, b](TObject*) { T.Drop(b); };
       // A press on the track right of the thumb pages up at once.
       return [&T, b] {
         TRect r = b->TrackRect();
         Headless::Click(T.Form.get(), b->Left() + r.Right - 5, b->Top() + (r.Top + r.Bottom) / 2);
       };
     }},
    {"Enter",
     [](KvFreeInHandlerTest& T) {
       auto* e = T.Add<TKvCustomEdit>(10, 10, 100, 22);
       e->OnEnter = [&T, e](TObject*) { T.Drop(e); };
       return [&T, e] { T.Click(e); };
     }},
    {"ButtonSpace", ArmSpace<TKvButton>},
    {"CheckBoxSpace", ArmSpace<TKvCheckBox>},
    {"CheckBoxClick", ArmClick<TKvCheckBox>},
    {"TrackBarMouseUp", ArmMouseButton<TKvTrackBar, true>},
    {"ToolButtonDropDown",
     [](KvFreeInHandlerTest& T) {
       auto* menu = new TPopupMenu(T.Form.get());
       auto* item = new TMenuItem(T.Form.get());
       item->SetCaption("Recent");
       menu->Items()->Add(item);
       auto* b = T.Add<TKvToolButton>(10, 10, 40, 24);
       b->SetToolStyle(TKvToolStyle::tsDropDown);
       b->SetDropDownMenu(menu);
       b->OnDropDown = [&T, b](TObject*) { T.Drop(b); };
       return [&T, b] { T.ClickAt(b, b->Width() - 5, 12); };
     }},
    {"PanelClick", ArmClick<TKvPanel>},
    {"ToolButtonClick", ArmClick<TKvToolButton>},
    {"SpinArrowChanging",
     [](KvFreeInHandlerTest& T) {
       return ArmSpin(T, [&T](TKvSpinEdit* e) {
         e->OnChanging = [&T, e](TObject*, long double, bool&) { T.Drop(e); };
       });
     }},
    {"SpinArrowChange",
     [](KvFreeInHandlerTest& T) {
       return ArmSpin(T, [&T](TKvSpinEdit* e) { e->OnChange = [&T, e](TObject*) { T.Drop(e); }; });
     }},
    {"SpinArrowChangeFreesForm",
     [](KvFreeInHandlerTest& T) {
       return ArmSpin(T, [&T](TKvSpinEdit* e) { e->OnChange = [&T, e](TObject*) { T.Drop(e); }; });
     },
     true},
    // The tab control's close button asks OnClose, whose handler frees the tab control (and with it
    // the button), whether or not it lets the tab close.
    {"TabClose",
     [](KvFreeInHandlerTest& T) {
       auto* t = TwoTabs(T);
       t->SetShowCloseButton(true);
       t->OnClose = [&T, t](TObject*, bool& Allow) {
         Allow = true;
         T.Drop(t);
       };
       return [&T, t] {
         TKvTabCloseButton* b = t->CloseButton();
         T.ClickAt(b, 3, 3);
       };
     }},
    {"EditKeyDown", ArmEditKeyDown},
    {"EditKeyDownFreesForm", ArmEditKeyDown, true},
    {"EditKeyPress", ArmEditKeyPress},
    {"EditKeyPressFreesForm", ArmEditKeyPress, true},
    {"SpinEditKeyUp",
     [](KvFreeInHandlerTest& T) {
       auto* e = FocusedEdit<TKvSpinEdit>(T);
       e->SetMax(10);
       e->OnKeyDown = [&T, e](TObject*, uint16_t& Key, TShiftState) {
         if (Key == VK_UP) T.Drop(e);
       };
       return [&T] { Headless::Key(T.Form.get(), VK_UP); };
     }},
    {"SpinButtonsKeyDown",
     [](KvFreeInHandlerTest& T) {
       auto* b = T.Add<TKvSpinButtons>(10, 10, 20, 30);
       b->SetTabStop(true);
       T.ShowForm();
       b->SetFocus();
       b->OnUpRightClick = [&T, b](TObject*) { T.Drop(b); };
       return [&T] { Headless::Key(T.Form.get(), VK_UP); };
     }},
    {"SpinEditWheel",
     [](KvFreeInHandlerTest& T) {
       auto* e = T.Add<TKvSpinEdit>(10, 10, 100, 22);
       e->SetMax(10);
       e->OnMouseWheel = [&T, e](TObject*, TShiftState, int32_t, TPoint, bool&) { T.Drop(e); };
       return [&T, e] { Headless::Wheel(T.Form.get(), e->Left() + 10, e->Top() + 10 + T.Form->MenuBarHeight(), 1); };
     }},
    {"EditDropDownClick", [](KvFreeInHandlerTest& T) { return ArmEditDropDown(T, false); }},
    {"EditDropDownKey", [](KvFreeInHandlerTest& T) { return ArmEditDropDown(T, true); }},
    {"CheckBoxAccelerator",
     [](KvFreeInHandlerTest& T) {
       auto* c = T.Add<TKvCheckBox>(10, 10, 80, 24);
       c->SetCaption("&Grid");
       c->OnClick = [&T, c](TObject*) { T.Drop(c); };
       return [&T] { Headless::Key(T.Form.get(), 'G', {ssAlt}); };
     }},
    {"TabMouseDown",
     [](KvFreeInHandlerTest& T) {
       auto* t = TwoTabs(T);
       t->OnMouseDown = [&T, t](TObject*, TMouseButton, TShiftState, int32_t, int32_t) { T.Drop(t); };
       return [&T, t] { ClickSecondTab(T, t); };
     }},
    {"TabChange",
     [](KvFreeInHandlerTest& T) {
       auto* t = TwoTabs(T);
       t->OnChange = [&T, t](TObject*) { T.Drop(t); };
       return [&T, t] { ClickSecondTab(T, t); };
     }},
    {"TabChanging",
     [](KvFreeInHandlerTest& T) {
       auto* t = TwoTabs(T);
       t->OnChanging = [&T, t](TObject*, int32_t, bool&) { T.Drop(t); };
       return [&T, t] { ClickSecondTab(T, t); };
     }},
    {"PageChanging",
     [](KvFreeInHandlerTest& T) {
       auto* pc = TwoPages(T);
       pc->OnChanging = [&T, pc](TObject*, int32_t, bool&) { T.Drop(pc); };
       return [&T, pc] { ClickSecondTab(T, pc); };
     }},
    {"PageCtrlTab",
     [](KvFreeInHandlerTest& T) {
       auto* pc = TwoPages(T);
       T.ShowForm();
       pc->SetFocus();
       pc->OnChanging = [&T, pc](TObject*, int32_t, bool&) { T.Drop(pc); };
       return [&T] { Headless::Key(T.Form.get(), VK_TAB, TShiftState(ssCtrl)); };
     }},
    {"TabKeyDown",
     [](KvFreeInHandlerTest& T) {
       auto* t = TwoTabs(T);
       T.ShowForm();
       t->SetFocus();
       t->OnKeyDown = [&T, t](TObject*, uint16_t&, TShiftState) { T.Drop(t); };
       return [&T] { Headless::Key(T.Form.get(), VK_RIGHT); };
     }},
    {"TabLayoutByKey",
     [](KvFreeInHandlerTest& T) {
       return ArmLeaveDisabled(T, [&T](TKvCustomTabControl*) { Headless::Key(T.Form.get(), VK_RIGHT); });
     }},
    {"TabLayoutByMouse",
     [](KvFreeInHandlerTest& T) {
       return ArmLeaveDisabled(T, [&T](TKvCustomTabControl* t) { ClickSecondTab(T, t); });
     }},
    {"TabButtonMouseUp",
     [](KvFreeInHandlerTest& T) {
       auto* t = TwoTabs(T);
       t->SetShowCloseButton(true);
       TKvTabCloseButton* b = t->CloseButton();
       b->OnMouseUp = [&T, t](TObject*, TMouseButton, TShiftState, int32_t, int32_t) { T.Drop(t); };
       return [&T, b] { T.ClickAt(b, 3, 3); };
     }},
    // Painting lays the tabs out again, which asks OnChanging to move off the disabled tab.
    {"TabLayoutByPaint",
     [](KvFreeInHandlerTest& T) {
       return ArmLeaveDisabled(T, [&T](TKvCustomTabControl* t) {
         t->Invalidate();
         T.Form->Update();
       });
     }},
    {"PageShowControl",
     [](KvFreeInHandlerTest& T) {
       auto* pc = TwoPages(T);
       pc->OnChange = [&T, pc](TObject*) { T.Drop(pc); };
       return [pc] { pc->ShowControl(pc->Pages(1)); };
     }},
    // The old site goes with the dropped control; the new site hears of no drop.
    {"DockDropFreesOldSite", [](KvFreeInHandlerTest& T) { return ArmDockDrop(T, false); }, false, {"freed"}, 1},
    // The new site goes: the control stays docked in the old one, at its place, and the old site
    // is told so.
    {"DockDropFreesNewSite", [](KvFreeInHandlerTest& T) { return ArmDockDrop(T, true); }, false,
     {"freed", "kept", "docked"}, 1},
    // The site goes, and the docked control with it.
    {"UnDockToFloat", [](KvFreeInHandlerTest& T) { return ArmUnDock(T, false); }, false, {"freed", "gone"}},
    {"UnDockToSite", [](KvFreeInHandlerTest& T) { return ArmUnDock(T, true); }, false, {"freed", "gone"}, 1},
    // Showing a sheet, or a control on a sheet, whose page control's OnChange frees the page
    // control or that sheet.
    {"SheetShowFreesPageControl",
     [](KvFreeInHandlerTest& T) {
       auto* pc = TwoPages(T);
       pc->OnChange = [&T, pc](TObject*) { T.Drop(pc); };
       return [pc] { pc->Pages(1)->Show(); };
     }},
    {"ChildShowFreesItsSheet",
     [](KvFreeInHandlerTest& T) {
       auto* pc = TwoPages(T);
       pc->SetActivePage(pc->Pages(0));
       TKvTabSheet* sheet = pc->Pages(1);
       auto* b = T.Add<TKvPanel>(5, 5, 20, 20, sheet);
       pc->OnChange = [&T, sheet, once = true](TObject*) mutable {
         if (std::exchange(once, false)) T.Drop(sheet);
       };
       return [b] { b->Show(); };
     },
     false, {"freed"}, 1},
    // Docking into a page control whose OnChange frees the docked control, or its new sheet.
    {"DockChangeFreesControl",
     [](KvFreeInHandlerTest& T) {
       TKvPanel* c = nullptr;
       TKvPageControl* pc = DockIntoPages(T, c);
       pc->OnChange = [&T, c, once = true](TObject*) mutable {
         if (std::exchange(once, false)) T.Drop(c);
       };
       return DockInto(T, c, pc);
     },
     false, {"freed"}, 1},
    {"DockChangeFreesItsSheet",
     [](KvFreeInHandlerTest& T) {
       TKvPanel* c = nullptr;
       TKvPageControl* pc = DockIntoPages(T, c);
       pc->OnChange = [&T, pc, once = true](TObject*) mutable {
         if (std::exchange(once, false)) T.Drop(pc->ActivePage());
       };
       return DockInto(T, c, pc);
     },
     false, {"freed"}, 1},
    // The handler frees and then throws: the dock is undone around what is gone.
    {"DockChangeFreesControlAndThrows",
     [](KvFreeInHandlerTest& T) {
       TKvPanel* c = nullptr;
       TKvPageControl* pc = DockIntoPages(T, c);
       pc->OnChange = [&T, c, once = true](TObject*) mutable {
         if (!std::exchange(once, false)) return;
         T.Drop(c);
         throw Exception("no change now");
       };
       return DockInto(T, c, pc);
     },
     false, {"freed", "refused"}, 1},
    {"DockChangingFreesShownPageAndThrows",
     [](KvFreeInHandlerTest& T) {
       TKvPanel* c = nullptr;
       TKvPageControl* pc = DockIntoPages(T, c);
       TKvTabSheet* shown = pc->Pages(0);
       pc->OnChanging = [&T, shown, once = true](TObject*, int32_t, bool&) mutable {
         if (!std::exchange(once, false)) return;
         T.Drop(shown);
         throw Exception("no change now");
       };
       return DockInto(T, c, pc);
     },
     false, {"freed", "back"}, 2},
    // The control leaves a page control of its own for one whose OnChange frees it: the old page
    // control keeps no empty tab.
    {"DockChangeFreesControlFromPages",
     [](KvFreeInHandlerTest& T) {
       TKvPanel* c = nullptr;
       TKvPageControl* pc = DockIntoPages(T, c);
       auto* from = T.Add<TKvPageControl>(10, 120, 150, 60);
       from->SetDockSite(true);
       KvManualDock(c, from);
       pc->OnChange = [&T, c, once = true](TObject*) mutable {
         if (std::exchange(once, false)) T.Drop(c);
       };
       return [&T, c, pc, from] {
         KvManualDock(c, pc);
         Application->ProcessMessages();
         T.Log.push_back(from->PageCount() == 0 ? "old tab gone" : "old tab left");
       };
     },
     false, {"freed", "old tab gone"}, 2},
    {"FloatedDockChangeFreesPageControl", [](KvFreeInHandlerTest& T) { return ArmFloatedDock(T, false); }, false,
     {"freed", "form gone"}},
    {"FloatedDockChangeFreesItsSheet", [](KvFreeInHandlerTest& T) { return ArmFloatedDock(T, true); }, false,
     {"freed", "form gone"}, 1},
    {"Exit", ArmExit, false, {"freed"}, 1},
    {"SpinEditLeft", ArmSpinLeft, false, {"freed"}, 1},
    {"SpinEditLeftFreesForm", ArmSpinLeft, true},
    {"ExitFreesForm", ArmExit, true},
};

TEST_P(KvFreeInHandlerTest, MessageEndsWithItsControl) {
  std::function<void()> fire = GetParam().Arm(*this);
  ShowForm();
  fire();
  Application->ProcessMessages();
  EXPECT_EQ(Log, GetParam().Heard);
  if (GetParam().FreesForm) {
    EXPECT_EQ(Form, nullptr);
    return;
  }
  // The form still takes input.
  EXPECT_EQ(Form->ControlCount(), 1 + GetParam().Others);
  Click(Spare);
  Application->ProcessMessages();
  std::vector<std::string> heard = GetParam().Heard;
  heard.push_back("spare click");
  EXPECT_EQ(Log, heard);
}

INSTANTIATE_TEST_SUITE_P(Handlers, KvFreeInHandlerTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TFreeCase>& I) { return std::string(I.param.Name); });

}  // namespace
