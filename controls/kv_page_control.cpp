/*
 * Keeps an ordered list of tab sheets, shows one of them at a time and builds the tab strip from
 * the sheets whose tabs are visible. A sheet joins through SetPageControl, which calls InsertPage,
 * and leaves through RemovePage. Every sheet setter calls TabsChanged, which rebuilds the tab data
 * from FPages and moves the tab index back onto the active page. A page is switched by
 * SetActivePage or through DoChanging, which shows the page for the new tab index. Docking gives
 * each docked control a sheet of its own: FNewDockSheet and FUndockingPage mark sheets that are
 * being docked or undocked, and emptied dock sheets are dropped later by a posted
 * kDropEmptyDockSheets message. FLoading holds back the change events during Loaded and during a
 * failed dock.
 */
#include "controls/kv_page_control.h"
#include "controls/kv_docking.h"

#include <algorithm>
#include <cstdio>

#include "controls/kv_utils.h"
#include "platform/base/exceptions.h"
#include "platform/ui/forms.h"
#include "platform/ui/published.h"

// ---- tab sheet ---------------------------------------------------------------------------------

TKvTabSheet::TKvTabSheet(TComponent* AOwner) : TCustomControl(AOwner) {
  // A new sheet starts hidden; only the page control's ShowPage and SetActivePage show it.
  SetShown(false);
  FControlStyle.Include(csAcceptsControls);
  FControlStyle.Include(csOpaque);
  SetAlign(alClient);
  SetParentColor(false);
  // The inherited setter is called because the override would test the page control's coloured-tab
  // setting and notify a page control that is not set yet.
  TCustomControl::SetColor(clBtnFace);
}

TKvTabSheet::~TKvTabSheet() {
  // Leaves the page control's list, so FPages never keeps a pointer to a freed sheet.
  if (FPageControl) FPageControl->RemovePage(this);
}

void TKvTabSheet::SetPageControl(TKvPageControl* v) {
  if (FPageControl == v) return;
  // The sheet leaves the old control first, which clears FPageControl. InsertPage then appends it
  // last and sets the back pointer. Passing null only detaches and unparents the sheet.
  if (FPageControl) FPageControl->RemovePage(this);
  SetParent(v);
  if (v) v->InsertPage(this);
}

void TKvTabSheet::TabsChangedNotify() {
  if (FPageControl) FPageControl->TabsChanged();
}

// A colour that differs from the page control's turns coloured tabs on. The page control's
// CM_COLORCHANGED handler sets each sheet to the control's own colour, so that path never turns
// them on.
void TKvTabSheet::SetColor(TColor Value) {
  if (Value == Color()) return;
  if (FPageControl && !FPageControl->UseColoredTabs() && Value != FPageControl->Color())
    FPageControl->SetUseColoredTabs(true);
  TCustomControl::SetColor(Value);
  TabsChangedNotify();
}

void TKvTabSheet::SetDisabledIndex(int32_t v) {
  if (v == FDisabledIndex) return;
  FDisabledIndex = v;
  TabsChangedNotify();
}

void TKvTabSheet::SetImageIndex(int32_t v) {
  if (v == FImageIndex) return;
  FImageIndex = v;
  TabsChangedNotify();
}

void TKvTabSheet::SetTabEnabled(bool v) {
  if (v == FTabEnabled) return;
  FTabEnabled = v;
  TabsChangedNotify();
}

void TKvTabSheet::SetTabVisible(bool v) {
  if (v == FTabVisible) return;
  FTabVisible = v;
  TabsChangedNotify();
}

// Returns the sheet's position in FPages, counting hidden tabs as well, or -1 when there is no
// page control.
int32_t TKvTabSheet::PageIndex() const {
  if (!FPageControl) return -1;
  const auto& p = FPageControl->FPages;
  auto it = std::find(p.begin(), p.end(), this);
  return it == p.end() ? -1 : static_cast<int32_t>(it - p.begin());
}

void TKvTabSheet::SetPageIndex(int32_t v) {
  if (!FPageControl) return;
  const int32_t count = FPageControl->PageCount();
  // With 3 pages the valid range is 0..2, so 3 throws "between 0 and 2".
  if (v < 0 || v > count - 1) {
    char msg[160];
    std::snprintf(msg, sizeof msg, "%d is an invalid PageIndex value. PageIndex must be between 0 and %d", v,
                  count - 1);
    throw Exception(msg);
  }
  const int32_t old = PageIndex();
  auto& p = FPageControl->FPages;
  // The sheet is erased before it is inserted, so v is its final index. For pages A,B,C, moving A
  // to 2 gives B,C and then B,C,A.
  p.erase(p.begin() + old);
  p.insert(p.begin() + v, this);
  TabsChangedNotify();
  // Runs after the tabs have been rebuilt, so the handler sees the new order.
  FPageControl->DoTabOrderChange(old, v);
}

// Counts only the sheets with visible tabs that come before this one. With A (visible), B (hidden)
// and C (visible), C gets 1. A hidden tab gives -1.
int32_t TKvTabSheet::TabIndex() const {
  if (!FTabVisible) return -1;
  if (!FPageControl) return 0;
  int32_t n = 0;
  for (TKvTabSheet* s : FPageControl->FPages) {
    if (s == this) break;
    if (s->FTabVisible) ++n;
  }
  return n;
}

// A page's visibility belongs to the page control, which uses SetShown.
void TKvTabSheet::SetVisible(bool) { throw Exception("You cannot change the Visible property of a page"); }

void TKvTabSheet::CMTextChanged(TMessage& Message) {
  TCustomControl::CMTextChanged(Message);
  TabsChangedNotify();
}

void TKvTabSheet::Paint() {
  TCanvas* C = Canvas();
  const TRect r(0, 0, Width(), Height());
  bool handled = false;
  // The handler can take over the painting by setting handled. Otherwise the sheet's colour fills
  // the whole client area.
  if (OnPaintBackground) OnPaintBackground(this, C, r, handled);
  if (handled) return;
  C->Brush()->SetStyle(TBrushStyle::bsSolid);
  C->Brush()->SetColor(ColorToRGB(Color()));
  C->FillRect(r);
}

void TKvTabSheet::Dispatch(TMessage& Message) {
  // The erase is reported as done because Paint fills every pixel of the sheet.
  if (Message.Msg == WM_ERASEBKGND) {
    Message.Result = 1;
    return;
  }
  // A docked control freed on its sheet leaves the sheet empty: the page control drops it once the
  // freeing is over.
  if (Message.Msg == CM_CONTROLCHANGE && Message.LParam == 0 && FDockSheet && FPageControl &&
      FPageControl->FUndockingPage != this && FPageControl->HandleAllocated() &&
      !FPageControl->ComponentState().Contains(csDestroying))
    PostMessage(FPageControl->Handle(), TKvPageControl::kDropEmptyDockSheets, 0, 0);
  // The docked control's changes go on to the page control it is docked through.
  if (Message.Msg == CM_DOCKNOTIFICATION && FDockSheet && FPageControl) {
    // A dock sheet's notification goes only to the page control and does not reach the inherited
    // dispatch.
    FPageControl->Perform(CM_DOCKNOTIFICATION, Message.WParam, Message.LParam);
    return;
  }
  TCustomControl::Dispatch(Message);
}

// ---- page control ------------------------------------------------------------------------------

TKvPageControl::TKvPageControl(TComponent* AOwner) : TKvCustomTabControl(AOwner) {
  RegisterKvPageControlProperties();
  // Controls go onto the sheets, never onto the page control itself.
  FControlStyle.Exclude(csAcceptsControls);
  FControlStyle.Include(csOpaque);
  SetHeight(150);
  // Starts without coloured tabs, so the sheets follow the control's colour.
  SetUseColoredTabs(false);
}

TKvPageControl::~TKvPageControl() {
  // The pages go later with their owner; they must not call back into this control.
  for (TKvTabSheet* p : FPages) p->FPageControl = nullptr;
  FPages.clear();
  FActivePage = nullptr;
}

TKvTabSheet* TKvPageControl::Pages(int32_t Index) const {
  // Valid indexes are 0..PageCount()-1; any other value throws EListError.
  if (Index < 0 || Index >= PageCount()) throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  return FPages[static_cast<size_t>(Index)];
}

void TKvPageControl::InsertPage(TKvTabSheet* Page) {
  HandleNeeded();
  // Appends the page, so a page that joins always gets the last page index.
  FPages.push_back(Page);
  Page->FPageControl = this;
  TabsChanged();
}

void TKvPageControl::RemovePage(TKvTabSheet* Page) {
  auto it = std::find(FPages.begin(), FPages.end(), Page);
  // A page that is not in the list is ignored, so removing a page twice does nothing.
  if (it == FPages.end()) return;
  // While the form goes, pages leave without announcing anything to handlers that may be gone.
  if (ComponentState().Contains(csDestroying)) {
    FPages.erase(it);
    if (Page == FActivePage) FActivePage = nullptr;
    Page->FPageControl = nullptr;
    return;
  }
  // Deactivation goes through SetActivePage, so the change handlers run. The page is then found
  // again because those handlers may have changed FPages.
  if (Page == FActivePage) SetActivePage(nullptr);
  FPages.erase(std::find(FPages.begin(), FPages.end(), Page));
  TabsChanged();
  // The back pointer is cleared only after TabsChanged, while the sheet is already out of the
  // list.
  Page->FPageControl = nullptr;
}

TKvTabSheet* TKvPageControl::PageForTabIndex(int32_t Index) const {
  // Sheets with hidden tabs have TabIndex -1, so they never match a tab.
  if (Index < 0) return nullptr;
  for (TKvTabSheet* p : FPages)
    if (p->TabIndex() == Index) return p;
  return nullptr;
}

void TKvPageControl::TabsChanged() {
  TKvTabDataList* tabs = Tabs();
  // Rebuilt from scratch, so tab n is the nth sheet with a visible tab, the same count that
  // TabKvTabSheet::TabIndex makes.
  tabs->Clear();
  for (TKvTabSheet* p : FPages) {
    if (!p->TabVisible()) continue;
    auto* t = new TKvTabData;
    t->Caption = p->Caption();
    t->Color = p->Color();
    t->Enabled = p->TabEnabled();
    t->Visible = p->TabVisible();
    t->Hint = p->Hint();
    t->ImageIndex = p->ImageIndex();
    t->DisabledIndex = p->DisabledIndex();
    tabs->Add(t);
  }
  if (FActivePage) {
    // The active page's tab number shifts when tabs before it are hidden or shown. For example, C
    // moves from 2 to 1 when A's tab is hidden.
    const int32_t t = FActivePage->TabIndex();
    if (FActivePage->TabVisible()) {
      if (t != TabIndex()) SetTabIndex(t);
    } else {
      // A hidden active page stays active, but no tab is selected.
      SetTabIndex(-1);
    }
  }
  TKvCustomTabControl::TabsChanged();
}

void TKvPageControl::SetActivePage(TKvTabSheet* Page) {
  // A sheet that belongs to another page control is ignored.
  if (Page && Page->FPageControl != this) return;
  if (Page) Page->SetShown(true);
  // While loading, the page is only recorded; Loaded makes the real switch.
  if (ComponentState().Contains(csLoading) || ComponentState().Contains(csReading)) {
    FActivePage = Page;
    return;
  }
  const int32_t t = Page ? Page->TabIndex() : -1;
  // The OnChange and OnChanging handlers may free the page control, or the page.
  TControlWatch self(this), page(Page);
  // With no page, or a page whose tab is hidden, no tab selection can show it, so it is shown and
  // announced here. The tab index then becomes -1.
  if (t < 0) {
    ShowPage(Page);
    DoPageChange();
    if (!self) return;
  }
  // The switch to a visible tab runs through the tab selection, which can be vetoed.
  SetTabIndex(t);
  if (!self) return;
  // After a veto the page asked for must not show behind the current one.
  if (page && Page != FActivePage) Page->SetShown(false);
}

void TKvPageControl::SetActivePageDefault(TKvTabSheet* Page) {
  if (Page == FActivePageDefault) return;
  // The free notification makes Notification clear the pointer when the default page is freed.
  if (FActivePageDefault) FActivePageDefault->RemoveFreeNotification(this);
  FActivePageDefault = Page;
  if (Page) Page->FreeNotification(this);
}

int32_t TKvPageControl::ActivePageIndex() const { return FActivePage ? FActivePage->PageIndex() : -1; }

void TKvPageControl::SetActivePageIndex(int32_t Index) {
  // An index out of range clears the tab selection instead of throwing.
  if (Index < 0 || Index >= PageCount()) SetTabIndex(-1);
  else SetActivePage(Pages(Index));
}

TKvTabSheet* TKvPageControl::FindNextPage(TKvTabSheet* Current, bool GoForward, bool CheckTabVisible) const {
  const int32_t n = PageCount();
  if (n == 0) return nullptr;
  auto it = std::find(FPages.begin(), FPages.end(), Current);
  // When Current is not in the list, the search starts from the end going forward and from 0 going
  // back. For n=3 the first page checked is then 0 forward, or 2 backward.
  int32_t i = it != FPages.end() ? static_cast<int32_t>(it - FPages.begin()) : (GoForward ? n - 1 : 0);
  for (int32_t k = 0; k < n; ++k) {
    // Wraps around and visits each page once. Current itself can be returned when it is the only
    // page that qualifies; null comes back when none does.
    i = GoForward ? (i + 1) % n : (i + n - 1) % n;
    TKvTabSheet* p = FPages[static_cast<size_t>(i)];
    if (!CheckTabVisible || p->TabVisible()) return p;
  }
  return nullptr;
}

void TKvPageControl::SelectNextPage(bool GoForward) {
  // Does nothing when no page has a visible tab.
  if (TKvTabSheet* p = FindNextPage(FActivePage, GoForward, true)) SetActivePage(p);
}

void TKvPageControl::ShowPage(TKvTabSheet* Page) {
  if (Page == FActivePage) return;
  TKvTabSheet* old = FActivePage;
  TCustomForm* f = GetParentForm(this);
  // Found before anything changes, since hiding the old page would lose this answer.
  const bool focusInOld = f && old && f->ActiveControl() && old->ContainsControl(f->ActiveControl());
  if (Page) {
    Page->BringToFront();
    Page->SetShown(true);
    Page->HandleNeeded();
  }
  // The focus leaves the page that goes, for the new page when it can take it.
  bool focusToNew = false;
  // The focus moves before the old page is hidden. When the new page cannot take it, the page
  // control itself takes it.
  if (focusInOld) {
    if (Page && Page->CanFocus()) {
      f->SetActiveControl(Page);
      focusToNew = true;
    } else if (CanFocus()) {
      f->SetActiveControl(this);
    }
  }
  if (old) {
    old->SetShown(false);
    // With SaveResources on, an inactive page gives up its window, except at design time.
    if (FSaveResources && !ComponentState().Contains(csDesigning)) old->ReleaseWindow();
  }
  FActivePage = Page;
  // Moves the focus from the sheet itself to its first tab-stop control.
  if (focusToNew && f->ActiveControl() == Page) Page->SelectNext(nullptr, true, true);
}

void TKvPageControl::DoChanging(int32_t NewIndex, bool& AllowChange) {
  // The OnChanging handler may free the page control.
  TControlWatch self(this);
  // While loading, OnChanging is not asked, so AllowChange keeps the value it came with.
  if (!FLoading) TKvCustomTabControl::DoChanging(NewIndex, AllowChange);
  // The page is shown during the change request, before the tab index takes its new value.
  if (AllowChange && self) ShowPage(PageForTabIndex(NewIndex));
}

void TKvPageControl::Change() {
  // Change events are held back while FLoading is set.
  if (!FLoading) TKvCustomTabControl::Change();
}

void TKvPageControl::DoPageChange() {
  if (!FLoading) TKvCustomTabControl::DoPageChange();
}

void TKvPageControl::DoPaintCardBackground(TCanvas* ACanvas, int32_t Row, bool& Handled, const TRect& R) {
  TKvCustomTabControl::DoPaintCardBackground(ACanvas, Row, Handled, R);
  // Only row 0 is painted, and only when no handler painted it and a tab is selected; it gets the
  // active page's colour.
  if (Handled || Row != 0 || TabIndex() < 0 || !FActivePage) return;
  ACanvas->Brush()->SetStyle(TBrushStyle::bsSolid);
  ACanvas->Brush()->SetColor(ColorToRGB(FActivePage->Color()));
  ACanvas->FillRect(R);
  Handled = true;
}

void TKvPageControl::CloseActiveTab() {
  if (!FActivePage) return;
  const int32_t t = TabIndex();
  // The sheet's destructor removes it, which also clears FActivePage.
  delete FActivePage;
  // The tab before the closed one is selected, or tab 0. Closing tab 2 selects tab 1; closing tab
  // 0 selects the new tab 0.
  SetTabIndex(t > 0 ? t - 1 : 0);
}

void TKvPageControl::MoveActiveTab(int32_t Index) {
  // Index is a page index and throws when out of range.
  if (FActivePage) FActivePage->SetPageIndex(Index);
}

void TKvPageControl::SetSaveResources(bool v) {
  if (v == FSaveResources) return;
  FSaveResources = v;
  // Switching it on releases the windows of every inactive page now; switching it off releases
  // nothing.
  if (!v || ComponentState().Contains(csDesigning)) return;
  for (TKvTabSheet* p : FPages)
    if (p != FActivePage) p->ReleaseWindow();
}

void TKvPageControl::DragOver(TObject* Source, int32_t X, int32_t Y, TDragState State, bool& Accept) {
  auto* from = dynamic_cast<TKvPageControl*>(Source);
  // The OnDragOver handler may free this page control or the other.
  TControlWatch alive(this), other(from);
  TKvCustomTabControl::DragOver(Source, X, Y, State, Accept);
  if (!alive || !from || from == this) return;
  // A drag from another page control is accepted only on the same form, while that control has an
  // active page and the drag is not leaving. A drag from this control keeps the inherited answer.
  Accept = other && State != TDragState::dsDragLeave && from->ActivePage() && GetParentForm(from) == GetParentForm(this);
}

void TKvPageControl::DragDrop(TObject* Source, int32_t X, int32_t Y) {
  auto* from = dynamic_cast<TKvPageControl*>(Source);
  TKvTabSheet* sheet = from && from != this ? from->ActivePage() : nullptr;
  if (!sheet) {
    TKvCustomTabControl::DragDrop(Source, X, Y);
    return;
  }
  // The sheet goes before the tab it was dropped on, or last.
  // Laying out may ask OnChanging, whose handler may free this page control.
  TControlWatch self(this);
  const int32_t t = TabAtPoint(X, Y);
  if (!self) return;
  TKvTabSheet* at = t >= 0 ? PageForTabIndex(t) : nullptr;
  // Found before the move, while the sheet is still in the source list.
  TKvTabSheet* next = from->FindNextPage(sheet, true, true);
  sheet->SetPageControl(this);
  // The sheet was appended, so it is moved to the index of the tab it was dropped on. For A,B,C
  // dropped on B, appending gives A,B,C,S and SetPageIndex(1) then gives A,S,B,C.
  if (at) sheet->SetPageIndex(at->PageIndex());
  SetActivePage(sheet);
  // The source shows its next page unless the moved sheet was the only one that qualified.
  if (next && next != sheet) from->SetActivePage(next);
  // The inherited drop runs last, so OnDragDrop sees the sheet already moved.
  if (self) TKvCustomTabControl::DragDrop(Source, X, Y);
}

void TKvPageControl::HideAllTabs() {
  // Works on a copy of the list, because each change runs TabsChanged and its handlers.
  for (TKvTabSheet* p : std::vector<TKvTabSheet*>(FPages)) p->SetTabVisible(false);
}

void TKvPageControl::ShowAllTabs() {
  for (TKvTabSheet* p : std::vector<TKvTabSheet*>(FPages)) p->SetTabVisible(true);
}

void TKvPageControl::SetUseColoredTabs(bool v) {
  if (v == UseColoredTabs()) return;
  TKvCustomTabControl::SetUseColoredTabs(v);
  // Turning coloured tabs off sends CM_COLORCHANGED, whose handler gives every sheet the control's
  // colour; this happens only when the control has a parent.
  if (Parent() && !UseColoredTabs()) Perform(CM_COLORCHANGED, 0, 0);
}

void TKvPageControl::Loaded() {
  // The inherited loading already tells the tabs about fonts and colours; none of it is a change.
  FLoading = true;
  try {
    TKvCustomTabControl::Loaded();
    CalcTabLayout();
    // The tab index and FActivePage are cleared so that SetActivePage makes a full switch. A
    // default page replaces the stored active page, which is hidden again.
    SetTabIndex(-1);
    TKvTabSheet* page = FActivePage;
    if (FActivePageDefault && FActivePageDefault != page) {
      if (page) page->SetShown(false);
      page = FActivePageDefault;
    }
    FActivePage = nullptr;
    TabsChanged();
    SetActivePage(page);
  } catch (...) {
    // FLoading is reset on failure as well, or events would stay held back.
    FLoading = false;
    throw;
  }
  FLoading = false;
}

void TKvPageControl::Notification(TComponent* AComponent, TOperation Operation) {
  TKvCustomTabControl::Notification(AComponent, Operation);
  // Clears the default page when it is freed.
  if (Operation == opRemove && AComponent == FActivePageDefault) FActivePageDefault = nullptr;
}

// ---- docking -----------------------------------------------------------------------------------

TKvTabSheet* TKvPageControl::PageOfDockClient(const TControl* Client) const {
  // Returns the holding sheet only for a control whose host dock site is this page control.
  if (!Client || KvHostDockSite(Client) != this) return nullptr;
  return dynamic_cast<TKvTabSheet*>(Client->Parent());
}

TControl* TKvPageControl::DockClientAt(const TPoint& P) const {
  if (!FDockSite) return nullptr;
  const int32_t t = const_cast<TKvPageControl*>(this)->TabAtPoint(P.X, P.Y);
  if (t == -1) return nullptr;
  TKvTabSheet* page = nullptr;
  // Steps t+1 times from null through the visible tabs to reach tab t. For t=0, one step gives the
  // first sheet with a visible tab.
  for (int32_t i = 0; i <= t; ++i) page = FindNextPage(page, true, true);
  if (!page || page->ControlCount() == 0) return nullptr;
  TControl* c = page->Controls(0);
  // Only the sheet's first control counts, and only when it is docked through this control.
  return KvHostDockSite(c) == this ? c : nullptr;
}

void TKvPageControl::DoAddDockClient(TControl* Client, const TRect&) {
  auto* w = dynamic_cast<TWinControl*>(Client);
  // Refuses to dock a control that contains this page control.
  if (w && w->ContainsControl(this)) throw EInvalidOperation("A control cannot be docked into itself");
  // During CM_DOCKCLIENT the control goes onto the new sheet; otherwise it goes onto the page
  // control.
  Client->SetParent(FNewDockSheet ? static_cast<TWinControl*>(FNewDockSheet) : this);
}

void TKvPageControl::DoRemoveDockClient(TControl*) {
  // Acts only on a sheet that CM_UNDOCKCLIENT marked, and not while the control is being
  // destroyed.
  if (!FUndockingPage || ComponentState().Contains(csDestroying)) return;
  TKvTabSheet* page = FUndockingPage;
  // The mark is cleared before the next page is selected and the sheet is deleted.
  FUndockingPage = nullptr;
  SelectNextPage(true);
  delete page;
}

void TKvPageControl::ShowControl(TControl* AControl) {
  // The OnChange handler may free the page control, and the control to show with it.
  TControlWatch self(this);
  // A sheet of this control is made active before the inherited code shows the control.
  if (auto* sheet = dynamic_cast<TKvTabSheet*>(AControl); sheet && sheet->PageControl() == this) SetActivePage(sheet);
  if (!self) return;
  TKvCustomTabControl::ShowControl(AControl);
}

void TKvPageControl::UndockCancelled(TControl* Client) {
  TKvTabSheet* page = PageOfDockClient(Client);
  // Only the sheet being undocked is restored: its mark is cleared and the control fills the sheet
  // again.
  if (!page || page != FUndockingPage) return;
  FUndockingPage = nullptr;
  Client->SetAlign(TAlign::alClient);
}

void TKvPageControl::Dispatch(TMessage& M) {
  switch (M.Msg) {
    case kDropEmptyDockSheets:
      // Works on a copy, since each delete removes the sheet from FPages. Sheets that are being
      // docked or undocked are skipped while they are empty.
      for (TKvTabSheet* p : std::vector<TKvTabSheet*>(FPages))
        if (p->DockSheet() && p->ControlCount() == 0 && p != FUndockingPage && p != FNewDockSheet) {
          if (p == FActivePage) SelectNextPage(true);
          delete p;
        }
      return;
    case CM_DRAG: {
      auto* r = reinterpret_cast<TDragRec*>(M.LParam);
      // Dock drags other than the drag end stop here and reach the dock-site logic only when
      // DockSite is on. The drag end and plain drags go on to the inherited dispatch.
      if (r->Dock && r->Msg != TDragMessage::dmDragEnd) {
        if (FDockSite) KvDockSiteDrag(this, *r, OnGetSiteInfo, OnDockOver, OnDockDrop);
        return;
      }
      break;
    }
    case CM_DOCKCLIENT: {
      // WParam is the control; LParam is an optional rectangle.
      auto* c = reinterpret_cast<TControl*>(M.WParam);
      auto* sheet = new TKvTabSheet(this);
      sheet->FDockSheet = true;
      // Marked so that DoAddDockClient parents the control into this sheet and the empty-sheet
      // sweep leaves it alone.
      FNewDockSheet = sheet;
      TKvTabSheet* before = FActivePage;
      // The OnChanging and OnChange handlers may free the page control, the control, the sheet
      // shown before or the new one, or throw.
      TControlWatch self(this), newSheet(sheet), client(c), shownBefore(before);
      try {
        // A form gives its caption; another control its first line of text.
        const std::string& t = c->Caption();
        // For "Name\r\nmore" the tab shows "Name"; text with no line break is kept whole.
        sheet->SetCaption(dynamic_cast<TCustomForm*>(c) ? t : t.substr(0, t.find_first_of("\r\n")));
        sheet->SetPageControl(this);
        const TRect r = M.LParam ? *reinterpret_cast<const TRect*>(M.LParam) : TRect();
        DoAddDockClient(c, r);
        FNewDockSheet = nullptr;
        // The tab is visible only when the control is, and only a visible control is made active.
        sheet->SetTabVisible(c->Visible());
        if (c->Visible()) SetActivePage(sheet);
      } catch (...) {
        if (self) {
          // Nothing of the dock stays: the control leaves the new sheet (the caller puts it back
          // where it came from), the page shown before shows again and the sheet goes, all
          // without asking the handlers again.
          FNewDockSheet = nullptr;
          const bool loading = FLoading;
          FLoading = true;
          try {
            // The control is taken out only if it is still on the new sheet.
            if (newSheet && client && c->Parent() == sheet) c->SetParent(nullptr);
            // The page shown before returns only if it is gone (null) or still belongs here.
            if (FActivePage != before && (!before || (shownBefore && before->PageControl() == this)))
              SetActivePage(before);
            if (newSheet) delete sheet;
          } catch (...) {
          }
          FLoading = loading;
        }
        throw;
      }
      // When the page control or the control has been freed, the alignment is skipped.
      if (!self || !client) return;
      c->SetAlign(TAlign::alClient);
      M.Result = 0;
      return;
    }
    case CM_UNDOCKCLIENT: {
      auto* c = reinterpret_cast<TControl*>(M.WParam);
      // Result 1 tells the caller that OnUnDock refused. LParam is the target it passes on.
      M.Result = 0;
      TKvTabSheet* page = PageOfDockClient(c);
      if (!page) return;
      if (OnUnDock) {
        bool allow = true;
        // The handler may free the page control, the sheet or the control.
        TControlWatch self(this), client(c);
        OnUnDock(this, c, reinterpret_cast<TWinControl*>(M.LParam), allow);
        if (!self || !client) return;
        if (!allow) {
          M.Result = 1;
          return;
        }
        // Looked up again because the handler may have moved the control.
        page = PageOfDockClient(c);
        if (!page) return;
      }
      // The mark lets DoRemoveDockClient delete the sheet later, or lets UndockCancelled restore
      // it.
      FUndockingPage = page;
      c->SetAlign(TAlign::alNone);
      return;
    }
    case CM_DOCKNOTIFICATION: {
      auto* c = reinterpret_cast<TControl*>(M.WParam);
      // Notifications forwarded by the dock sheets keep each tab's caption and visibility in step
      // with its docked control.
      if (TKvTabSheet* page = PageOfDockClient(c)) {
        if (M.LParam == CM_TEXTCHANGED) {
          // The tab shows the first line of the docked control's text.
          const std::string& t = c->Caption();
          page->SetCaption(t.substr(0, t.find_first_of("\r\n")));
        } else if (M.LParam == CM_VISIBLECHANGED) {
          page->SetTabVisible(c->Visible());
        }
      }
      return;
    }
    case WM_LBUTTONDOWN: {
      // The mouse and OnChanging handlers may free the page control.
      TControlWatch self(this);
      TKvCustomTabControl::Dispatch(M);
      if (!self) return;
      // A docked control is dragged out by its tab: its own drag, a dock drag by its DragKind. The
      // press is the control's from here on: the page control lets go of its tab, which a later move
      // with the button held would drag otherwise.
      const TPoint p(int16_t(M.LParam & 0xFFFF), int16_t((M.LParam >> 16) & 0xFFFF));
      // The control starts its own drag; the page control's mouse capture is cancelled only once
      // the control is the drag source.
      if (TControl* c = DockClientAt(p)) {
        c->BeginDrag(false);
        if (DragSource() == c) Perform(WM_CANCELMODE, 0, 0);
      }
      return;
    }
    case WM_LBUTTONDBLCLK: {
      TControlWatch self(this);
      TKvCustomTabControl::Dispatch(M);
      if (!self) return;
      // X is the low word and Y the high word, read as signed, so 0xFFFF gives -1.
      const TPoint p(int16_t(M.LParam & 0xFFFF), int16_t((M.LParam >> 16) & 0xFFFF));
      // Checked after the inherited dispatch, so the double click is handled there in any case.
      if (!FDblClickUndocks) return;
      if (TControl* c = DockClientAt(p)) {
        // Undocked to float where it is shown now.
        const TPoint tl = c->ClientToScreen(TPoint(0, 0));
        KvManualFloat(c, Rect(tl.X, tl.Y, tl.X + c->Width(), tl.Y + c->Height()));
      }
      return;
    }
    case CM_DIALOGKEY: {
      TKvCustomTabControl::Dispatch(M);
      if (M.Result != 0 || M.WParam != VK_TAB) return;
      const TShiftState s = KeyDataToShiftState(M.LParam);
      TCustomForm* f = GetParentForm(this);
      // Only the page control that holds the focus switches pages.
      if (!s.Contains(ssCtrl) || !f || !f->ActiveControl() || !ContainsControl(f->ActiveControl())) return;
      // Ctrl+Tab goes forward and Ctrl+Shift+Tab goes back; Result 1 marks the key as used.
      SelectNextPage(!s.Contains(ssShift));
      M.Result = 1;
      return;
    }
    case CM_COLORCHANGED:
      // With coloured tabs off, every sheet takes the control's colour before the inherited
      // handling.
      if (!UseColoredTabs())
        for (TKvTabSheet* p : FPages) p->SetColor(Color());
      break;
    case WM_SETFOCUS:
      TKvCustomTabControl::Dispatch(M);
      // When the active page has no visible tab, the focus goes to its first windowed child that
      // can take it.
      if (FActivePage && !FActivePage->TabVisible()) {
        for (int32_t i = 0; i < FActivePage->ControlCount(); ++i) {
          auto* w = dynamic_cast<TWinControl*>(FActivePage->Controls(i));
          if (w && w->CanFocus()) {
            w->SetFocus();
            break;
          }
        }
      }
      return;
  }
  TKvCustomTabControl::Dispatch(M);
}

void RegisterKvPageControlProperties() {
  // The static flag makes repeated calls from the constructors register only once.
  static bool done = false;
  if (done) return;
  done = true;
  KvRegisterDragMembers<TKvPageControl>();
  for (const char* n : {"OnDockDrop", "OnDockOver", "OnGetSiteInfo", "OnUnDock"})
    RegisterOtherProperty<TKvPageControl>(n, TTypeKind::tkMethod);
  KvRegisterDragMembers<TKvTabSheet>(true);
  RegisterIntegerProperty<TKvPageControl>(
      "TabIndex", [](TKvPageControl* c, int64_t v) { c->SetTabIndex(int32_t(v)); },
      [](const TKvPageControl* c) { return int64_t(c->TabIndex()); });
  RegisterIntegerProperty<TKvPageControl>(
      "FixedDimension", [](TKvPageControl* c, int64_t v) { c->SetFixedDimension(int32_t(v)); },
      [](const TKvPageControl* c) { return int64_t(c->FixedDimension()); });
  RegisterIntegerProperty<TKvPageControl>(
      "ActivePageIndex", [](TKvPageControl* c, int64_t v) { c->SetActivePageIndex(int32_t(v)); },
      [](const TKvPageControl* c) { return int64_t(c->ActivePageIndex()); });
  // Stored as an enumeration; any nonzero value sets true.
  KvRegisterOrdProperty<TKvPageControl>("DockSite", TTypeKind::tkEnumeration,
                                        [](TKvPageControl* c, int64_t v) { c->SetDockSite(v != 0); },
                                        [](const TKvPageControl* c) { return int64_t(c->DockSite()); });
  KvRegisterOrdProperty<TKvPageControl>("DblClickUndocks", TTypeKind::tkEnumeration,
                                        [](TKvPageControl* c, int64_t v) { c->SetDblClickUndocks(v != 0); },
                                        [](const TKvPageControl* c) { return int64_t(c->DblClickUndocks()); });
  RegisterIntegerProperty<TKvTabSheet>(
      "PageIndex", [](TKvTabSheet* c, int64_t v) { c->SetPageIndex(int32_t(v)); },
      [](const TKvTabSheet* c) { return int64_t(c->PageIndex()); });
  RegisterIntegerProperty<TKvTabSheet>(
      "ImageIndex", [](TKvTabSheet* c, int64_t v) { c->SetImageIndex(int32_t(v)); },
      [](const TKvTabSheet* c) { return int64_t(c->ImageIndex()); });
}
