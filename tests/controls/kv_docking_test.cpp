// The page control as a dock site: a control docks into a sheet of its own, is dragged out by its
// tab into a form of its own, docks back, undocks on a double click; what the site answers.
#include "tests/controls/kv_tab_fixture.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "controls/kv_docking.h"
#include "platform/ui/drag.h"

namespace {

class KvDockingTest : public KvTabTest {
 protected:
  void SetUp() override {
    KvTabTest::SetUp();
    SetTestFontMode(false);  // readable pictures; nothing here measures text
    Pc = new TKvPageControl(Form.get());
    Pc->SetParent(Form.get());
    Pc->SetBounds(10, 10, 300, 150);
    Pc->SetDockSite(true);
    for (const char* c : {"Standard", "Additional"}) {
      auto* s = new TKvTabSheet(Form.get());
      s->SetCaption(c);
      s->SetColor(0xF6F1E2);
      s->SetPageControl(Pc);
    }
    Pc->SetActivePage(Pc->Pages(0));
    Layers = new TKvPanel(Form.get());
    Layers->SetParent(Form.get());
    Layers->SetBounds(340, 20, 160, 110);
    Layers->SetCaption("Layers");
    Layers->SetColor(0x99CCFF);
  }
  // Presses at From (form point) and moves in steps to To with the left button held, in the
  // coordinates of form In.
  static void DragIn(TCustomForm* In, TPoint From, TPoint To) {
    Headless::MouseDown(In, From.X, From.Y);
    Application->ProcessMessages();
    for (int i = 1; i <= 4; ++i) {
      Headless::MouseMove(In, From.X + (To.X - From.X) * i / 4, From.Y + (To.Y - From.Y) * i / 4, {ssLeft});
      Application->ProcessMessages();
    }
    Headless::MouseUp(In, To.X, To.Y);
    Application->ProcessMessages();
  }
  static std::vector<std::string> Captions(TKvPageControl* P) {
    std::vector<std::string> v;
    for (int32_t i = 0; i < P->PageCount(); ++i) v.push_back(P->Pages(i)->Caption());
    return v;
  }
  // Floats Layers, then drags it by its form's grab strip to (100, 60) of Site and lets go there; the
  // screen point it was let go at.
  TPoint FloatAndDragOnto(TControl* Site) {
    auto* floating = KvManualFloat(Layers, TRect(600, 300, 760, 410));
    Application->ProcessMessages();
    const TPoint origin = floating->ClientToScreen(TPoint(0, 0));
    const TPoint drop = Form->ClientToScreen(TPoint(Site->Left() + 100, Site->Top() + 60));
    DragIn(floating, TPoint(30, 5), TPoint(drop.X - origin.X, drop.Y - origin.Y));
    Application->ProcessMessages();
    return drop;
  }
  void Save(TCustomForm* F, const std::string& Name) { EXPECT_TRUE(Headless::SaveWindowPng(F, Name + ".png")); }
  TKvPageControl* Pc = nullptr;
  TKvPanel* Layers = nullptr;
};

using Strings = std::vector<std::string>;

const char* StateName(TDragState S) {
  return S == TDragState::dsDragEnter ? "enter" : S == TDragState::dsDragLeave ? "leave" : "move";
}

TEST_F(KvDockingTest, SheetDocksIsDraggedOutToItsOwnFormAndDocksBack) {
  Layers->SetDragKind(TDragKind::dkDock);
  ShowForm();
  KvManualDock(Layers, Pc);
  Application->ProcessMessages();
  // A sheet of its own, named after the control, shown at once; the control fills it.
  ASSERT_EQ(Captions(Pc), (Strings{"Standard", "Additional", "Layers"}));
  TKvTabSheet* sheet = Pc->ActivePage();
  EXPECT_EQ(sheet, Pc->Pages(2));
  EXPECT_EQ(Layers->Parent(), sheet);
  EXPECT_EQ(Layers->Align(), alClient);
  EXPECT_EQ(Pc->PageOfDockClient(Layers), sheet);
  EXPECT_EQ(KvHostDockSite(Layers), Pc);
  TRect t2 = Pc->TabClientRect(2), t0 = Pc->TabClientRect(0);
  EXPECT_EQ(Pc->DockClientAt(TPoint((t2.Left + t2.Right) / 2, (t2.Top + t2.Bottom) / 2)), Layers);
  EXPECT_EQ(Pc->DockClientAt(TPoint((t0.Left + t0.Right) / 2, (t0.Top + t0.Bottom) / 2)), nullptr);
  // The tab follows the control's first line of text and its visibility.
  Layers->SetCaption("Layers\nof the picture");
  EXPECT_EQ(sheet->Caption(), "Layers");
  Layers->SetVisible(false);
  EXPECT_FALSE(sheet->TabVisible());
  Layers->SetVisible(true);
  EXPECT_TRUE(sheet->TabVisible());
  Pc->SetActivePage(sheet);
  Application->ProcessMessages();
  Save(Form.get(), "kv_dock_docked");

  // Dragged out by its tab and let go off every dock site: it floats in a form of its own, and
  // its page goes, the next page showing.
  const TPoint drop(420, 300);
  DragIn(Form.get(), TabCentre(Pc, 2), drop);
  EXPECT_FALSE(Dragging());
  ASSERT_TRUE(KvFloating(Layers));
  auto* floating = dynamic_cast<TKvDockForm*>(Layers->Parent());
  ASSERT_NE(floating, nullptr);
  EXPECT_TRUE(floating->Showing());
  EXPECT_EQ(KvHostDockSite(Layers), floating);
  EXPECT_EQ(Captions(Pc), (Strings{"Standard", "Additional"}));
  EXPECT_EQ(Pc->ActivePage()->Caption(), "Standard");
  EXPECT_EQ(Layers->Align(), alClient);
  Save(Form.get(), "kv_dock_dragged_out");
  Save(floating, "kv_dock_floating");

  // Dragged by the floating form's grab strip back onto the page control: docked again, and the
  // empty floating form goes.
  const TPoint grab(30, 5);
  const TPoint target = Form->ClientToScreen(TabCentre(Pc, 0));
  const TPoint origin = floating->ClientToScreen(TPoint(0, 0));
  DragIn(floating, grab, TPoint(target.X - origin.X, target.Y - origin.Y));
  Application->ProcessMessages();
  EXPECT_FALSE(KvFloating(Layers));
  EXPECT_EQ(KvHostDockSite(Layers), Pc);
  EXPECT_EQ(Captions(Pc), (Strings{"Standard", "Additional", "Layers"}));
  EXPECT_EQ(Pc->ActivePage()->Caption(), "Layers");
  Save(Form.get(), "kv_dock_back");
}

TEST_F(KvDockingTest, DoubleClickOnTheTabUndocksUnlessSwitchedOff) {
  ShowForm();
  KvManualDock(Layers, Pc);
  Application->ProcessMessages();
  const TRect t = Pc->TabClientRect(2);
  const intptr_t at = MakeLParam((t.Left + t.Right) / 2, (t.Top + t.Bottom) / 2);
  Pc->SetDblClickUndocks(false);
  Pc->Perform(WM_LBUTTONDBLCLK, 0, at);
  EXPECT_EQ(KvHostDockSite(Layers), Pc);
  Pc->SetDblClickUndocks(true);
  Pc->Perform(WM_LBUTTONDBLCLK, 0, at);
  EXPECT_TRUE(KvFloating(Layers));
  EXPECT_EQ(Pc->PageCount(), 2);
  // It floats where it was shown.
  EXPECT_EQ(Layers->ClientToScreen(TPoint(0, 0)).X, Pc->Pages(0)->ClientToScreen(TPoint(0, 0)).X);
  Application->ProcessMessages();
}

TEST_F(KvDockingTest, FreedDockedControlTakesItsSheetAlong) {
  ShowForm();
  KvManualDock(Layers, Pc);
  ASSERT_EQ(Pc->PageCount(), 3);
  delete Layers;
  Application->ProcessMessages();
  EXPECT_EQ(Captions(Pc), (Strings{"Standard", "Additional"}));
  EXPECT_EQ(Pc->ActivePage()->Caption(), "Standard");
}

TEST_F(KvDockingTest, FormDocksUnderItsCaptionAndFloatsAsItself) {
  ShowForm();
  auto* tools = new TForm(Form.get());
  tools->SetCaption("Tools");
  tools->SetBounds(400, 300, 180, 120);
  tools->Show();
  Application->ProcessMessages();
  KvManualDock(tools, Pc);
  Application->ProcessMessages();
  EXPECT_EQ(Pc->ActivePage()->Caption(), "Tools");
  EXPECT_EQ(tools->Parent(), Pc->ActivePage());
  EXPECT_FALSE(KvFloating(tools));
  const TRect t = Pc->TabClientRect(2);
  Pc->Perform(WM_LBUTTONDBLCLK, 0, MakeLParam((t.Left + t.Right) / 2, (t.Top + t.Bottom) / 2));
  Application->ProcessMessages();
  EXPECT_EQ(tools->Parent(), nullptr);
  EXPECT_TRUE(KvFloating(tools));
  EXPECT_TRUE(tools->Showing());
  EXPECT_EQ(Pc->PageCount(), 2);
}

TEST_F(KvDockingTest, SiteInfoAndDockOverDecideAndAFailedDockLeavesNoSheet) {
  ShowForm();
  int asked = 0;
  bool veto = true;
  Pc->OnGetSiteInfo = [&](TObject*, TControl* Client, TRect& Influence, const TPoint&, bool& CanDock) {
    ++asked;
    EXPECT_EQ(Client, Layers);
    EXPECT_EQ(Influence.Width(), Pc->Width());
    EXPECT_EQ(CanDock, KvHostDockSite(Client) != Pc);
  };
  Pc->OnDockOver = [&](TObject*, TControl*, int32_t, int32_t, TDragState, bool& Accept) { Accept = !veto; };
  // Layers floats first; dragged onto the site that refuses, it floats again where let go.
  KvManualFloat(Layers, TRect(400, 300, 560, 410));
  auto* floating = dynamic_cast<TKvDockForm*>(Layers->Parent());
  ASSERT_NE(floating, nullptr);
  const TPoint origin = floating->ClientToScreen(TPoint(0, 0));
  const TPoint target = Form->ClientToScreen(TabCentre(Pc, 0));
  DragIn(floating, TPoint(30, 5), TPoint(target.X - origin.X, target.Y - origin.Y));
  EXPECT_GT(asked, 0);
  EXPECT_TRUE(KvFloating(Layers));
  EXPECT_EQ(Pc->PageCount(), 2);
  Application->ProcessMessages();
  // A control already docked here is not offered again.
  veto = false;
  KvManualDock(Layers, Pc);
  ASSERT_EQ(KvHostDockSite(Layers), Pc);
  TDragRec rec;
  rec.Msg = TDragMessage::dmDragMove;
  rec.Source = Layers;
  rec.Dock = true;
  Pc->Perform(CM_DRAG, 0, reinterpret_cast<intptr_t>(&rec));
  EXPECT_FALSE(rec.Accept);
  // A control that holds the site cannot dock into it: the sheet made for it goes again.
  auto* outer = new TKvPanel(Form.get());
  outer->SetParent(Form.get());
  Pc->SetParent(outer);
  EXPECT_THROW(KvManualDock(outer, Pc), EInvalidOperation);
  EXPECT_EQ(Pc->PageCount(), 3);
  EXPECT_EQ(Pc->Parent(), outer);
}


// A site that refuses a control (one that holds the site) leaves the control where it was docked:
// on its sheet, filling it, the old page control none the wiser; freed later, it takes its sheet.
// The same from a floating form.
TEST_F(KvDockingTest, ARefusedDockLeavesEverythingAsItWas) {
  ShowForm();
  auto* inner = new TKvPageControl(Form.get());
  inner->SetParent(Layers);
  inner->SetBounds(5, 5, 100, 60);
  inner->SetDockSite(true);
  KvManualDock(Layers, Pc);
  TWinControl* sheet = Layers->Parent();
  ASSERT_EQ(Pc->PageCount(), 3);
  EXPECT_THROW(KvManualDock(Layers, inner), EInvalidOperation);
  EXPECT_EQ(Layers->Parent(), sheet);
  EXPECT_EQ(Layers->Align(), TAlign::alClient);
  EXPECT_EQ(KvHostDockSite(Layers), Pc);
  EXPECT_EQ(inner->PageCount(), 0);
  // Floating, refused again: still floating, still filling its form.
  TCustomForm* floating = KvManualFloat(Layers, TRect(400, 300, 560, 410));
  Application->ProcessMessages();
  EXPECT_EQ(Pc->PageCount(), 2);
  EXPECT_THROW(KvManualDock(Layers, inner), EInvalidOperation);
  EXPECT_EQ(Layers->Parent(), floating);
  EXPECT_EQ(Layers->Align(), TAlign::alClient);
  Application->ProcessMessages();
  EXPECT_TRUE(floating->Showing());
  // Docked back and freed: its sheet goes with it.
  KvManualDock(Layers, Pc);
  Application->ProcessMessages();
  EXPECT_THROW(KvManualDock(Layers, inner), EInvalidOperation);
  delete Layers;
  Application->ProcessMessages();
  EXPECT_EQ(Captions(Pc), (Strings{"Standard", "Additional"}));
}

// A floating control that is freed takes its floating form along.
TEST_F(KvDockingTest, FreedFloatingControlTakesItsFormAlong) {
  ShowForm();
  const int32_t forms = Screen->FormCount();
  KvManualFloat(Layers, TRect(400, 300, 560, 410));
  Application->ProcessMessages();
  EXPECT_EQ(Screen->FormCount(), forms + 1);
  delete Layers;
  Application->ProcessMessages();
  EXPECT_EQ(Screen->FormCount(), forms);
}


// A float that fails on its way from one floating form to another leaves the control in the first
// form, which stays, and no second form; a later float goes through and the emptied form goes.
TEST_F(KvDockingTest, FloatThatFailsKeepsTheControlInItsForm) {
  ShowForm();
  const int32_t forms = Screen->FormCount();
  TCustomForm* first = KvManualFloat(Layers, TRect(400, 300, 560, 410));
  Application->ProcessMessages();
  TControlWatch firstForm(first);
  bool fail = true;
  Layers->OnResize = [&fail](TObject*) {
    if (!std::exchange(fail, false)) return;
    throw Exception("not now");
  };
  EXPECT_THROW(KvManualFloat(Layers, TRect(100, 100, 200, 150)), Exception);
  Application->ProcessMessages();
  ASSERT_TRUE(firstForm);
  EXPECT_EQ(Layers->Parent(), first);
  EXPECT_EQ(Layers->Align(), TAlign::alClient);
  EXPECT_TRUE(first->Visible());
  EXPECT_EQ(Screen->FormCount(), forms + 1);

  TCustomForm* second = KvManualFloat(Layers, TRect(100, 100, 200, 150));
  Application->ProcessMessages();
  EXPECT_FALSE(firstForm);
  EXPECT_EQ(Layers->Parent(), second);
  EXPECT_EQ(Screen->FormCount(), forms + 1);
}

// A panel that is a dock site takes a control dragged onto it, asking its events; a click on the
// close mark hides the docked control, a drag on its grabber takes it out to float, unless the
// panel's OnUnDock keeps it.
TEST_F(KvDockingTest, PanelSiteTakesDraggedControlsAndLetsThemGo) {
  auto* site = new TKvPanel(Form.get());
  site->SetParent(Form.get());
  site->SetBounds(10, 170, 300, 120);
  site->SetBorderOuter(TFrameStyleEx::fsNone);
  site->SetDockSite(true);
  for (const char* e : {"OnDockDrop", "OnDockOver", "OnGetSiteInfo", "OnUnDock"}) EXPECT_NE(GetPropInfo(site, e), nullptr) << e;
  ShowForm();
  Strings log;
  site->OnGetSiteInfo = [&](TObject* S, TControl* C, TRect&, const TPoint&, bool& Can) {
    EXPECT_EQ(S, site);
    EXPECT_EQ(C, Layers);
    // Not offered to the site it is docked in.
    if (Can && (log.empty() || log.back() != "info")) log.push_back("info");
  };
  site->OnDockOver = [&](TObject*, TControl*, int32_t, int32_t, TDragState, bool& Accept) { EXPECT_TRUE(Accept); };
  site->OnDockDrop = [&](TObject*, TControl* C, int32_t X, int32_t Y) {
    log.push_back("drop " + C->Caption() + " " + std::to_string(X) + "," + std::to_string(Y));
  };
  bool keep = false;
  site->OnUnDock = [&](TObject*, TControl* C, TWinControl* To, bool& Allow) {
    log.push_back(std::string("undock ") + C->Caption() + (To ? " to a site" : " to float"));
    Allow = !keep;
  };
  // From a floating form by its grab strip onto the panel.
  const int32_t forms = Screen->FormCount();
  FloatAndDragOnto(site);
  EXPECT_EQ(log, (Strings{"info", "drop Layers 100,60"}));
  EXPECT_EQ(Layers->Parent(), site);
  EXPECT_EQ(KvHostDockSite(Layers), site);
  EXPECT_EQ(Screen->FormCount(), forms);
  TKvPanelDockManager* dm = site->DockManager();
  EXPECT_EQ(Layers->BoundsRect(), TRect(0, 14, 300, 120));
  Save(Form.get(), "kv_panel_site_docked");
  // The close mark hides it.
  const TRect mark = dm->CloseMarkRect(Layers);
  Click(TPoint(site->Left() + (mark.Left + mark.Right) / 2, site->Top() + (mark.Top + mark.Bottom) / 2));
  EXPECT_FALSE(Layers->Visible());
  EXPECT_EQ(Layers->Parent(), site);
  Layers->Show();
  // A drag on the grabber: kept by OnUnDock, then let go to float.
  const TRect g = dm->GrabberRect(Layers);
  const TPoint from(site->Left() + 40, site->Top() + (g.Top + g.Bottom) / 2);
  keep = true;
  log.clear();
  DragIn(Form.get(), from, TPoint(450, 250));  // over no dock site
  EXPECT_EQ(log, (Strings{"undock Layers to float"}));
  EXPECT_EQ(KvHostDockSite(Layers), site);
  keep = false;
  log.clear();
  DragIn(Form.get(), TPoint(from.X + 60, from.Y), TPoint(450, 250));  // (not a double click)
  EXPECT_EQ(log, (Strings{"undock Layers to float"}));
  EXPECT_TRUE(KvFloating(Layers));
  EXPECT_EQ(dm->DockedCount(), 0);
  Application->ProcessMessages();
}

// A panel site that frees itself from OnGetSiteInfo or OnDockOver, while a control is dragged over
// it from its floating form, takes nothing: the drag goes on, and the control floats where let go.
TEST_F(KvDockingTest, PanelSiteFreedByItsOwnDockEventTakesNothing) {
  ShowForm();
  for (bool inSiteInfo : {true, false}) {
    SCOPED_TRACE(inSiteInfo ? "OnGetSiteInfo" : "OnDockOver");
    auto* site = new TKvPanel(Form.get());
    site->SetParent(Form.get());
    site->SetBounds(10, 170, 300, 120);
    site->SetDockSite(true);
    if (inSiteInfo)
      site->OnGetSiteInfo = [&site](TObject*, TControl*, TRect&, const TPoint&, bool&) { delete std::exchange(site, nullptr); };
    else
      site->OnDockOver = [&site](TObject*, TControl*, int32_t, int32_t, TDragState, bool&) { delete std::exchange(site, nullptr); };
    const TPoint drop = FloatAndDragOnto(site);
    EXPECT_EQ(site, nullptr);
    EXPECT_FALSE(Dragging());
    EXPECT_TRUE(KvFloating(Layers));
    EXPECT_EQ(GetParentForm(Layers)->Left(), drop.X);
  }
}

// The panel's own mouse handlers may free the docked control or the panel itself, on the close mark or
// the grabber, as the button goes down or up: the panel then neither hides nor drags what is gone.
TEST_F(KvDockingTest, PanelSiteOutlivesMouseHandlersThatFreeWhatWasPressed) {
  ShowForm();
  enum TFreed { fDocked, fSite };
  struct Row {
    bool OnDown, OnMark;
    TFreed Freed;
  };
  for (const Row& r : {Row{true, false, fDocked}, Row{false, true, fDocked}, Row{true, true, fDocked},
                       Row{true, false, fSite}, Row{false, true, fSite}}) {
    SCOPED_TRACE(testing::Message() << (r.OnDown ? "down" : "up") << (r.OnMark ? " on mark" : " on grabber")
                                    << (r.Freed == fSite ? ", site freed" : ", docked freed"));
    auto* site = new TKvPanel(Form.get());
    site->SetParent(Form.get());
    site->SetBounds(10, 170, 300, 120);
    site->SetDockSite(true);
    auto* docked = new TKvPanel(Form.get());
    docked->SetCaption("Docked");
    KvManualDock(docked, site);
    Application->ProcessMessages();
    ASSERT_EQ(KvHostDockSite(docked), site);
    TControlWatch siteAlive(site), dockedAlive(docked);
    const TRect area = r.OnMark ? site->DockManager()->CloseMarkRect(docked) : site->DockManager()->GrabberRect(docked);
    const TPoint p = At(site, r.OnMark ? (area.Left + area.Right) / 2 : 40, (area.Top + area.Bottom) / 2);
    TMouseEvent freeIt = [&](TObject*, TMouseButton, TShiftState, int32_t, int32_t) {
      if (r.Freed == fSite) {
        if (siteAlive) delete siteAlive.Get();
      } else if (dockedAlive) {
        delete dockedAlive.Get();
      }
    };
    (r.OnDown ? site->OnMouseDown : site->OnMouseUp) = freeIt;
    Click(p);
    EXPECT_FALSE(Dragging());
    EXPECT_FALSE(r.Freed == fSite ? bool(siteAlive) : bool(dockedAlive));
    if (siteAlive) {
      EXPECT_EQ(site->DockManager()->DockedCount(), 0);
      delete site;
    }
    if (dockedAlive) delete dockedAlive.Get();
    Application->ProcessMessages();
  }
}

}  // namespace

namespace {

// Docking into a page control whose OnChange throws as the new sheet becomes current: nothing of the
// dock stays, whether the control came from another page control or from a panel.
TEST_F(KvDockingTest, DockThatFailsPartWayIsUndoneWhole) {
  ShowForm();
  // The old site: Layers docked into a page control of its own.
  auto* from = new TKvPageControl(Form.get());
  from->SetParent(Form.get());
  from->SetBounds(10, 170, 300, 120);
  from->SetDockSite(true);
  KvManualDock(Layers, from);
  Application->ProcessMessages();
  ASSERT_EQ(KvHostDockSite(Layers), from);
  TWinControl* oldSheet = Layers->Parent();
  // The old site that is a panel: two docked controls, the first moves.
  auto* panel = new TKvPanel(Form.get());
  panel->SetParent(Form.get());
  panel->SetBounds(320, 170, 150, 120);
  panel->SetDockSite(true);
  auto* first = new TKvPanel(Form.get());
  auto* second = new TKvPanel(Form.get());
  for (TKvPanel* p : {first, second}) {
    p->SetParent(Form.get());
    KvManualDock(p, panel);
  }
  const TRect firstBounds = first->BoundsRect();

  Pc->OnChange = [](TObject*) { throw Exception("no change now"); };
  const std::vector<std::string> pages = Captions(Pc);
  TKvTabSheet* active = Pc->ActivePage();
  EXPECT_THROW(KvManualDock(Layers, Pc), Exception);
  EXPECT_THROW(KvManualDock(first, Pc), Exception);
  Application->ProcessMessages();

  EXPECT_EQ(Captions(Pc), pages);
  EXPECT_EQ(Pc->ActivePage(), active);
  EXPECT_EQ(Pc->TabIndex(), active->TabIndex());
  // Back where each was, as it was.
  EXPECT_EQ(Layers->Parent(), oldSheet);
  EXPECT_EQ(KvHostDockSite(Layers), from);
  EXPECT_EQ(Layers->Align(), TAlign::alClient);
  EXPECT_EQ(from->PageCount(), 1);
  EXPECT_EQ(KvHostDockSite(first), panel);
  ASSERT_EQ(panel->DockManager()->DockedCount(), 2);
  EXPECT_EQ(panel->DockManager()->Docked(0), first);
  EXPECT_EQ(first->BoundsRect(), firstBounds);

  // Once the handler lets it, the dock goes through and the old page control keeps no empty tab.
  Pc->OnChange = nullptr;
  KvManualDock(Layers, Pc);
  Application->ProcessMessages();
  EXPECT_EQ(KvHostDockSite(Layers), Pc);
  EXPECT_EQ(from->PageCount(), 0);
}

// Switching a panel's DockSite (or UseDockManager) off and on keeps the controls docked into it, in
// their order.
TEST_F(KvDockingTest, PanelKeepsItsDockedControlsWhenDockSiteGoesOffAndOn) {
  auto* site = new TKvPanel(Form.get());
  site->SetParent(Form.get());
  site->SetBounds(10, 170, 300, 120);
  site->SetDockSite(true);
  auto* second = new TKvPanel(Form.get());
  second->SetParent(Form.get());
  KvManualDock(Layers, site);
  KvManualDock(second, site);
  ShowForm();
  const TRect bounds = Layers->BoundsRect();
  for (bool dockSite : {true, false}) {
    SCOPED_TRACE(dockSite ? "DockSite" : "UseDockManager");
    if (dockSite) site->SetDockSite(false);
    else site->SetUseDockManager(false);
    EXPECT_EQ(site->DockManager(), nullptr);
    if (dockSite) site->SetDockSite(true);
    else site->SetUseDockManager(true);
    ASSERT_NE(site->DockManager(), nullptr);
    ASSERT_EQ(site->DockManager()->DockedCount(), 2);
    EXPECT_EQ(site->DockManager()->Docked(0), Layers);
    EXPECT_EQ(site->DockManager()->Docked(1), second);
    EXPECT_EQ(KvHostDockSite(Layers), site);
    EXPECT_EQ(Layers->BoundsRect(), bounds);
  }
}

// A control that docks by itself (DragKind dkDock, DragMode dmAutomatic) dragged between a panel
// site and the page control: each site it goes over hears the drag enter, move and leave (or the
// drop), the site it leaves asks OnUnDock, and the control hears where it docked: nowhere when its
// old site kept it or Escape cancelled the drag.
TEST_F(KvDockingTest, DockEventsComeInOrderOnBothSitesAndTheControl) {
  UseTestUiClock(true);
  auto* site = new TKvPanel(Form.get());
  site->SetParent(Form.get());
  site->SetBounds(10, 170, 300, 120);
  site->SetCaption("Site");
  site->SetDockSite(true);
  Pc->SetCaption("Pc");
  Layers->SetDragKind(TDragKind::dkDock);
  Layers->SetDragMode(TDragMode::dmAutomatic);
  Strings log;
  auto name = [&](TObject* O) { return O ? static_cast<TControl*>(O)->Caption() : std::string("nil"); };
  // The dock over a site moves with the pointer: a run of moves is logged once.
  auto add = [&](const std::string& E) {
    if (log.empty() || log.back() != E) log.push_back(E);
  };
  Layers->OnStartDock = [&](TObject*) { add("start dock"); };
  Layers->OnEndDock = [&](TObject*, TObject* T, int32_t, int32_t) { add("end dock " + name(T)); };
  TControl* keeping = nullptr;  // the site whose OnUnDock keeps the control
  for (TControl* s : std::initializer_list<TControl*>{site, Pc}) {
    // Asked at every move whether it is the site: logged once a drag, before it is entered.
    TKvGetSiteInfoEvent info = [&, s](TObject* S, TControl* C, TRect&, const TPoint&, bool&) {
      EXPECT_EQ(S, s);
      EXPECT_EQ(C, Layers);
      if (std::find(log.begin(), log.end(), name(S) + " info") == log.end()) add(name(S) + " info");
    };
    TKvDockOverEvent over = [&](TObject* S, TControl*, int32_t, int32_t, TDragState State, bool&) {
      add(name(S) + " over " + StateName(State));
    };
    TKvDockDropEvent drop = [&](TObject* S, TControl* C, int32_t, int32_t) { add(name(S) + " drop " + C->Caption()); };
    TKvUnDockEvent undock = [&, s](TObject* S, TControl*, TWinControl* To, bool& Allow) {
      add(name(S) + " undock to " + name(To));
      Allow = keeping != s;
    };
    if (s == site) {
      site->OnGetSiteInfo = info, site->OnDockOver = over, site->OnDockDrop = drop, site->OnUnDock = undock;
    } else {
      Pc->OnGetSiteInfo = info, Pc->OnDockOver = over, Pc->OnDockDrop = drop, Pc->OnUnDock = undock;
    }
  }
  ShowForm();
  // Presses at From, moves to each of Via, then to To and a pixel on, and lets go (or presses
  // Escape first).
  auto drag = [&](TPoint From, std::vector<TPoint> Via, TPoint To, bool Escape = false) {
    log.clear();
    AdvanceUiClock(2000);  // no press makes a double click with the one before
    Headless::MouseDown(Form.get(), From.X, From.Y);
    Via.push_back(To);
    Via.push_back(TPoint(To.X + 1, To.Y));
    for (TPoint p : Via) Headless::MouseMove(Form.get(), p.X, p.Y, {ssLeft});
    if (Escape) Headless::KeyDown(Form.get(), VK_ESCAPE);
    Headless::MouseUp(Form.get(), To.X + 1, To.Y);
    Application->ProcessMessages();
    EXPECT_FALSE(Dragging());
  };
  const TPoint onSite(160, 230), onLayers(160, 240), onSheet(160, 100), nowhere(560, 300);
  // From the form onto the panel site.
  drag(TPoint(420, 75), {}, onSite);
  EXPECT_EQ(log, (Strings{"start dock", "Site info", "Site over enter", "Site over move", "Site drop Layers",
                          "end dock Site"}));
  EXPECT_EQ(KvHostDockSite(Layers), site);
  // Over the page control and on over no site: the page control hears it leave; kept by the panel's
  // OnUnDock, it does not float.
  keeping = site;
  drag(onLayers, {onSheet, TPoint(onSheet.X + 1, onSheet.Y)}, nowhere);
  EXPECT_EQ(log, (Strings{"start dock", "Pc info", "Pc over enter", "Pc over move", "Pc over leave",
                          "Site undock to nil", "end dock nil"}));
  EXPECT_EQ(KvHostDockSite(Layers), site);
  // Onto the page control's sheet: kept by the panel, then let go.
  drag(onLayers, {}, onSheet);
  EXPECT_EQ(log, (Strings{"start dock", "Pc info", "Pc over enter", "Pc over move", "Site undock to Pc",
                          "end dock nil"}));
  EXPECT_EQ(KvHostDockSite(Layers), site);
  keeping = nullptr;
  drag(onLayers, {}, onSheet);
  EXPECT_EQ(log, (Strings{"start dock", "Pc info", "Pc over enter", "Pc over move", "Site undock to Pc",
                          "Pc drop Layers", "end dock Pc"}));
  EXPECT_EQ(KvHostDockSite(Layers), Pc);
  // Out by its tab back onto the panel: kept by the page control's OnUnDock, then let go.
  keeping = Pc;
  drag(TabCentre(Pc, 2), {}, onSite);
  EXPECT_EQ(log, (Strings{"start dock", "Site info", "Site over enter", "Site over move", "Pc undock to Site",
                          "end dock nil"}));
  EXPECT_EQ(KvHostDockSite(Layers), Pc);
  keeping = nullptr;
  drag(TabCentre(Pc, 2), {}, onSite);
  EXPECT_EQ(log, (Strings{"start dock", "Site info", "Site over enter", "Site over move", "Pc undock to Site",
                          "Site drop Layers", "end dock Site"}));
  EXPECT_EQ(KvHostDockSite(Layers), site);
  EXPECT_EQ(Captions(Pc), (Strings{"Standard", "Additional"}));
  // Escape over the page control: it hears the drag leave; no dock, no float, it stays in the panel.
  drag(onLayers, {}, onSheet, true);
  EXPECT_EQ(log, (Strings{"start dock", "Pc info", "Pc over enter", "Pc over move", "Pc over leave", "end dock nil"}));
  EXPECT_EQ(KvHostDockSite(Layers), site);
  EXPECT_FALSE(KvFloating(Layers));
}

// A docked control dragged out by its tab starts its own drag: a dock drag when its DragKind says
// so (it floats where let go), otherwise a plain drag that a target may take (it stays docked).
TEST_F(KvDockingTest, TabStartsTheDockedControlsOwnKindOfDrag) {
  for (TDragKind kind : {TDragKind::dkDrag, TDragKind::dkDock}) {
    SCOPED_TRACE(kind == TDragKind::dkDock ? "dkDock" : "dkDrag");
    TearDown();
    SetUp();
    Strings log;
    Layers->SetDragKind(kind);
    Layers->OnStartDrag = [&](TObject*) { log.push_back("start drag"); };
    Layers->OnEndDrag = [&](TObject*, TObject* T, int32_t, int32_t) { log.push_back(T ? "end drag on target" : "end drag nil"); };
    Layers->OnStartDock = [&](TObject*) { log.push_back("start dock"); };
    Layers->OnEndDock = [&](TObject*, TObject* T, int32_t, int32_t) { log.push_back(T ? "end dock?" : "end dock nil"); };
    auto* target = new TKvPanel(Form.get());
    target->SetParent(Form.get());
    target->SetBounds(10, 200, 200, 100);
    target->OnDragOver = [](TObject*, TObject*, int32_t, int32_t, TDragState, bool& Accept) { Accept = true; };
    target->OnDragDrop = [&](TObject*, TObject* Source, int32_t, int32_t) { log.push_back(Source == Layers ? "dropped" : "?"); };
    ShowForm();
    KvManualDock(Layers, Pc);
    Application->ProcessMessages();
    DragIn(Form.get(), TabCentre(Pc, 2), TPoint(100, 250));
    EXPECT_FALSE(Dragging());
    if (kind == TDragKind::dkDrag) {
      EXPECT_EQ(log, (Strings{"start drag", "dropped", "end drag on target"}));
      EXPECT_EQ(KvHostDockSite(Layers), Pc);
    } else {
      EXPECT_EQ(log, (Strings{"start dock", "end dock nil"}));
      EXPECT_TRUE(KvFloating(Layers));
    }
    Application->ProcessMessages();
  }
}

// The press on the tab goes with the docked control's drag: however that drag ends (Escape with the
// button still held, let go before it began, let go after), a later move with the button held over
// the page control drags none of its tabs.
TEST_F(KvDockingTest, TabPressGoesWithTheDockedControlsDrag) {
  enum class TEnd { EscapeHeld, LetGoEarly, LetGo };
  for (TEnd end : {TEnd::EscapeHeld, TEnd::LetGoEarly, TEnd::LetGo}) {
    SCOPED_TRACE(end == TEnd::EscapeHeld ? "Escape, still held" : end == TEnd::LetGoEarly ? "let go before" : "let go");
    TearDown();
    SetUp();
    Pc->SetAllowTabDragging(true);
    Layers->SetDragKind(TDragKind::dkDrag);
    ShowForm();
    KvManualDock(Layers, Pc);
    Application->ProcessMessages();
    const Strings pages = Captions(Pc);
    const TPoint at = TabCentre(Pc, 2);
    Headless::MouseDown(Form.get(), at.X, at.Y);
    Application->ProcessMessages();
    Headless::MouseMove(Form.get(), at.X + (end == TEnd::LetGoEarly ? 2 : 10), at.Y, {ssLeft});
    Application->ProcessMessages();
    EXPECT_EQ(DragSource(), Layers);
    if (end == TEnd::EscapeHeld) {
      Headless::KeyDown(Form.get(), VK_ESCAPE);
    } else {
      Headless::MouseUp(Form.get(), at.X + 10, at.Y);
    }
    Application->ProcessMessages();
    EXPECT_FALSE(Dragging());
    // Held on (or held again since a press in another window): across the tabs and the page.
    for (const TPoint p : {TPoint(at.X + 12, at.Y), TPoint(at.X - 30, at.Y), TPoint(at.X + 30, at.Y + 40)}) {
      Headless::MouseMove(Form.get(), p.X, p.Y, {ssLeft});
      Application->ProcessMessages();
      EXPECT_FALSE(Dragging());
      EXPECT_EQ(DragSource(), nullptr);
    }
    Headless::MouseUp(Form.get(), at.X + 30, at.Y + 40);
    Application->ProcessMessages();
    EXPECT_EQ(Captions(Pc), pages);
    EXPECT_EQ(KvHostDockSite(Layers), Pc);
  }
}

}  // namespace
