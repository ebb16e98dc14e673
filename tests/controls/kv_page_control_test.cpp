// Pages of a page control: membership, order, selection, closing, colours, loading and Ctrl+Tab.
#include "tests/controls/kv_tab_fixture.h"

#include "controls/kv_panels.h"

namespace {

// Tests hold a page control and its sheets in Sheets in creation order, so checks stay by sheet
// even after pages are reordered or tabs are hidden.
class KvPageTest : public KvTabTest {
 protected:
  // Each sheet is owned by the form and joins PC through SetPageControl, so with N = 3 the page
  // order is Page0, Page1, Page2. Sheets only grows, so call this once per test.
  TKvPageControl* AddPages(int32_t N) {
    PC = new TKvPageControl(Form.get());
    PC->SetParent(Form.get());
    PC->SetBounds(10, 10, 300, 200);
    for (int32_t i = 0; i < N; ++i) {
      auto* S = new TKvTabSheet(Form.get());
      S->SetCaption("Page" + std::to_string(i));
      S->SetPageControl(PC);
      Sheets.push_back(S);
    }
    return PC;
  }
  // A focusable control on page i.
  TKvCustomTabControl* Inner(int32_t i) {
    // The control is owned by the form but placed on sheet i. Sheets[size_t(i)] is not
    // range-checked, so i must be below the number of sheets added.
    auto* c = new TKvCustomTabControl(Form.get());
    c->SetParent(Sheets[size_t(i)]);
    c->SetBounds(5, 5, 60, 40);
    return c;
  }
  // Expect lists each sheet's Visible in creation order, not page order.
  void Shown(std::vector<bool> Expect) {
    std::vector<bool> v;
    for (auto* s : Sheets) v.push_back(s->Visible());
    EXPECT_EQ(v, Expect);
  }
  TKvPageControl* PC = nullptr;
  std::vector<TKvTabSheet*> Sheets;
};

using Strings = std::vector<std::string>;

TEST_F(KvPageTest, SelectingATabShowsItsPageOnly) {
  AddPages(3);
  PC->SetActivePage(Sheets[0]);
  ShowForm();
  Shown({true, false, false});
  Strings log;
  PC->OnChanging = [&](TObject*, int32_t i, bool&) {
    log.push_back("changing " + std::to_string(i) + " active " + std::to_string(PC->ActivePageIndex()));
  };
  PC->OnChange = [&](TObject*) { log.push_back("change " + std::to_string(PC->ActivePageIndex())); };
  // The tab is picked by mouse at its centre, so this goes through the same path as a user click.
  Click(TabCentre(PC, 2));
  EXPECT_EQ(PC->ActivePage(), Sheets[2]);
  // TabIndex matches the page index here only because no tab is hidden.
  EXPECT_EQ(PC->TabIndex(), 2);
  Shown({false, false, true});
  // The page switches inside the veto question, before the change is announced.
  EXPECT_EQ(log, (Strings{"changing 2 active 0", "change 2"}));
  // The page fills the card inside its frame.
  EXPECT_EQ(Sheets[2]->BoundsRect(), PC->DisplayRect());
}

// Showing a control that sits on a hidden page brings its page forward, through nested
// containers too.
TEST_F(KvPageTest, ShowingAControlOnAHiddenPageBringsThePageForward) {
  AddPages(3);
  PC->SetActivePage(Sheets[0]);
  ShowForm();
  auto* box = new TKvPanel(Form.get());
  box->SetParent(Sheets[2]);
  // This is made on sheet 1 and then moved into the box on sheet 2, so the page brought forward
  // follows the control's current parent chain.
  auto* c = Inner(1);
  c->SetParent(box);
  // The control is hidden first so that Show below is a real change from hidden to shown.
  c->Hide();
  EXPECT_EQ(PC->ActivePage(), Sheets[0]);
  c->Show();
  EXPECT_EQ(PC->ActivePage(), Sheets[2]);
  EXPECT_TRUE(c->Showing());
  Shown({false, false, true});
  // This makes a second control directly on sheet 1; showing it switches the page from 2 to 1.
  Inner(1)->Show();
  EXPECT_EQ(PC->ActivePage(), Sheets[1]);
}

TEST_F(KvPageTest, AVetoedPageStaysHidden) {
  AddPages(2);
  PC->SetActivePage(Sheets[0]);
  // The veto also applies to a change made in code, not only to clicks.
  PC->OnChanging = [](TObject*, int32_t, bool& allow) { allow = false; };
  PC->SetActivePage(Sheets[1]);
  EXPECT_EQ(PC->ActivePage(), Sheets[0]);
  Shown({true, false});
}

TEST_F(KvPageTest, PageIndexMovesPagesAndRefusesBadValues) {
  AddPages(3);
  PC->SetActivePage(Sheets[0]);
  std::vector<std::pair<int32_t, int32_t>> moves;
  PC->OnTabOrderChange = [&](TObject*, int32_t a, int32_t b) { moves.push_back({a, b}); };
  // Moving sheet 0 to index 2 shifts the others down, so the order becomes Page1, Page2, Page0.
  // Moves are reported as (old index, new index).
  Sheets[0]->SetPageIndex(2);
  EXPECT_EQ(PC->Pages(2), Sheets[0]);
  EXPECT_EQ(PC->TabIndex(), 2);  // the current tab follows its page
  EXPECT_EQ(PC->Tabs()->Items(0)->Caption, "Page1");
  Sheets[1]->SetPageIndex(0);  // announced even when nothing moves
  EXPECT_EQ(moves, (std::vector<std::pair<int32_t, int32_t>>{{0, 2}, {0, 0}}));
  // The valid range is 0 to PageCount − 1, which is 0 to 2 here. Both 3 and −1 throw and leave the
  // order as it was.
  for (int32_t bad : {3, -1}) {
    try {
      Sheets[1]->SetPageIndex(bad);
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()),
                std::to_string(bad) + " is an invalid PageIndex value. PageIndex must be between 0 and 2");
    }
  }
  EXPECT_EQ(PC->Pages(0), Sheets[1]);
  try {
    // Sheet 1 is not the active page, and a sheet's visibility belongs to the page control, so
    // setting it directly throws.
    Sheets[1]->SetVisible(true);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "You cannot change the Visible property of a page");
  }
}

TEST_F(KvPageTest, HiddenTabsAndTheCurrentTab) {
  AddPages(3);
  PC->SetActivePage(Sheets[1]);
  Strings log;
  PC->OnChanging = [&](TObject*, int32_t i, bool&) { log.push_back("changing " + std::to_string(i)); };
  PC->OnChange = [&](TObject*) { log.push_back("change"); };
  PC->OnPageChange = [&](TObject*) { log.push_back("page"); };
  // Hiding a tab before the active page lowers TabIndex but keeps the page.
  Sheets[0]->SetTabVisible(false);
  // Tab indexes count visible tabs only: sheet 1 was tab 1 and becomes tab 0. That shift alone
  // runs the whole changing, change, page sequence.
  EXPECT_EQ(PC->TabIndex(), 0);
  EXPECT_EQ(PC->ActivePage(), Sheets[1]);
  EXPECT_EQ(log, (Strings{"changing 0", "change", "page"}));
  // A sheet with a hidden tab reports −1. PageForTabIndex(1) skips it and lands on sheet 2.
  EXPECT_EQ(Sheets[0]->TabIndex(), -1);
  EXPECT_EQ(PC->PageForTabIndex(1), Sheets[2]);
  // Hiding the active page's own tab leaves the page shown with no current tab.
  Sheets[1]->SetTabVisible(false);
  EXPECT_EQ(PC->TabIndex(), -1);
  EXPECT_EQ(PC->ActivePage(), Sheets[1]);
  EXPECT_TRUE(Sheets[1]->Visible());
  // Out-of-range ActivePageIndex clears the tab and keeps the page.
  Sheets[1]->SetTabVisible(true);
  // 7 is past the last of the three pages.
  PC->SetActivePageIndex(7);
  EXPECT_EQ(PC->TabIndex(), -1);
  EXPECT_EQ(PC->ActivePage(), Sheets[1]);
}

TEST_F(KvPageTest, NextPageWrapsOverVisibleTabs) {
  AddPages(4);
  Sheets[2]->SetTabVisible(false);
  // With sheet 2's tab hidden, forward from sheet 3 wraps to sheet 0 and backward from sheet 0
  // wraps to sheet 3. The third argument true skips hidden tabs, so 1 goes to 3, while false gives
  // 2. A null start gives the first or last page.
  EXPECT_EQ(PC->FindNextPage(Sheets[3], true, true), Sheets[0]);
  EXPECT_EQ(PC->FindNextPage(Sheets[0], false, true), Sheets[3]);
  EXPECT_EQ(PC->FindNextPage(Sheets[1], true, true), Sheets[3]);
  EXPECT_EQ(PC->FindNextPage(Sheets[1], true, false), Sheets[2]);
  EXPECT_EQ(PC->FindNextPage(nullptr, true, true), Sheets[0]);
  EXPECT_EQ(PC->FindNextPage(nullptr, false, true), Sheets[3]);
}

TEST_F(KvPageTest, CtrlTabSwitchesOnlyThePageControlHoldingTheFocus) {
  AddPages(3);
  PC->SetActivePage(Sheets[2]);
  auto* Outside = AddTabs({"X"});
  Outside->SetBounds(320, 10, 100, 60);
  std::vector<TKvCustomTabControl*> inner;
  for (int i = 0; i < 3; ++i) inner.push_back(Inner(i));
  ShowForm();
  // Ctrl is added to any extra shift state. The lambda returns the page index after the key has
  // been handled.
  auto ctrlTab = [&](TShiftState extra) {
    TShiftState s = extra;
    s.Include(ssCtrl);
    Headless::Key(Form.get(), VK_TAB, s);
    Application->ProcessMessages();
    return PC->ActivePageIndex();
  };
  Outside->SetFocus();
  EXPECT_EQ(ctrlTab({}), 2);  // the focus is elsewhere on the form
  inner[2]->SetFocus();
  EXPECT_EQ(ctrlTab({}), 0);  // from the last page to the first
  EXPECT_TRUE(inner[0]->Focused());  // the focus moves onto the new page
  // Shift+Ctrl+Tab goes backward, wrapping from page 0 to page 2.
  EXPECT_EQ(ctrlTab(TShiftState(ssShift)), 2);
  // Focus on the page control itself also counts as holding the focus.
  PC->SetFocus();
  EXPECT_EQ(ctrlTab({}), 0);
}

TEST_F(KvPageTest, ClosingTheActivePageSelectsItsNeighbour) {
  AddPages(3);
  PC->SetActivePage(Sheets[1]);
  PC->CloseTab();  // no OnClose handler: nothing closes
  EXPECT_EQ(PC->PageCount(), 3);
  PC->OnClose = [](TObject*, bool& allow) { allow = true; };
  // Closing the middle page selects the one before it.
  PC->CloseTab();
  EXPECT_EQ(PC->PageCount(), 2);
  EXPECT_EQ(PC->ActivePage(), Sheets[0]);
  EXPECT_TRUE(Sheets[0]->Visible());
  PC->CloseTab();  // the first page: the new first page follows
  // Sheets[2] is now the first page, so its tab is 0.
  EXPECT_EQ(PC->ActivePage(), Sheets[2]);
  EXPECT_EQ(PC->TabIndex(), 0);
}

TEST_F(KvPageTest, ARemovedActivePageIsHiddenAndLeavesNoTab) {
  AddPages(2);
  PC->SetActivePage(Sheets[1]);
  int pageChanges = 0;
  PC->OnPageChange = [&](TObject*) { ++pageChanges; };
  // Detaching the active sheet leaves no active page, hides the sheet and fires OnPageChange once.
  Sheets[1]->SetPageControl(nullptr);
  EXPECT_EQ(PC->ActivePage(), nullptr);
  EXPECT_FALSE(Sheets[1]->Visible());
  EXPECT_EQ(PC->TabIndex(), -1);
  EXPECT_EQ(PC->PageCount(), 1);
  EXPECT_EQ(pageChanges, 1);
  // A page of another page control cannot be made active here.
  auto* Other = new TKvPageControl(Form.get());
  Other->SetParent(Form.get());
  Sheets[1]->SetPageControl(Other);
  // Sheets[1] now belongs to Other, so this call leaves PC with no active page.
  PC->SetActivePage(Sheets[1]);
  EXPECT_EQ(PC->ActivePage(), nullptr);
  delete Sheets[1];
}

TEST_F(KvPageTest, ASheetColourTurnsColouredTabsOnAndBack) {
  AddPages(2);
  PC->SetColor(0xE0E0E0);
  PC->SetActivePage(Sheets[0]);
  // Both sheets still share the control's colour, so coloured tabs stay off.
  EXPECT_FALSE(PC->UseColoredTabs());
  // Giving one sheet its own colour turns coloured tabs on and copies that colour to its tab.
  Sheets[1]->SetColor(0x80FF80);
  EXPECT_TRUE(PC->UseColoredTabs());
  EXPECT_EQ(PC->Tabs()->Items(1)->Color, 0x80FF80);
  // Turning coloured tabs off resets every sheet to the page control's colour.
  PC->SetUseColoredTabs(false);
  EXPECT_EQ(Sheets[0]->Color(), 0xE0E0E0);
  EXPECT_EQ(Sheets[1]->Color(), 0xE0E0E0);
  // The front card shows the current page's colour.
  Sheets[0]->SetColor(0xE0E0E0);
  ShowForm();
  TRect c = PC->CardRect(0);
  // The pixel is read from the offscreen bitmap, 10 pixels inside card 0.
  EXPECT_EQ(PC->OffscreenBitmap()->Canvas()->Pixels(c.Left + 10, c.Top + 10), 0xE0E0E0);
}

TEST_F(KvPageTest, LoadingActivatesTheDefaultPageSilently) {
  PC = new TKvPageControl(Form.get());
  // Loading starts before the handlers, parent and sheets are set, so none of these steps fire
  // events.
  PC->BeginLoading();
  Strings log;
  PC->OnChanging = [&](TObject*, int32_t, bool&) { log.push_back("changing"); };
  PC->OnChange = [&](TObject*) { log.push_back("change"); };
  PC->OnPageChange = [&](TObject*) { log.push_back("page"); };
  PC->SetParent(Form.get());
  PC->SetBounds(10, 10, 300, 200);
  for (int i = 0; i < 3; ++i) {
    auto* S = new TKvTabSheet(Form.get());
    S->SetPageControl(PC);
    Sheets.push_back(S);
  }
  // At EndLoading the default page replaces this choice, and no change events are raised.
  PC->SetActivePage(Sheets[0]);
  PC->SetActivePageDefault(Sheets[2]);
  PC->EndLoading();
  EXPECT_EQ(PC->ActivePage(), Sheets[2]);
  EXPECT_EQ(PC->TabIndex(), 2);
  Shown({false, false, true});
  EXPECT_EQ(log, Strings{});
  // Deleting the default sheet clears ActivePageDefault.
  delete Sheets[2];
  EXPECT_EQ(PC->ActivePageDefault(), nullptr);
}

}  // namespace
