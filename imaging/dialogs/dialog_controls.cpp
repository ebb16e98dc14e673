/*
 * Implements owner-drawn controls for the image dialogs: a combo box that shows its chosen item
 * and opens a TDropDownList popup, a page control whose tab sheets add themselves to its page
 * list, an up-down that keeps its number only in an edit's text, and painted panel, colour field,
 * progress bar and speed button. Every control paints itself with the two local helpers Fill and
 * DrawCaption, and after each state change it calls Invalidate. TQxTabSheet and TQxPageControl
 * share FPages and FActive as friends. A sheet's SetPageControl and SetTabVisible edit that list
 * and the active page, and Reshow then shows only the active visible sheet. In the combo box, only
 * user choices made through Choose fire OnChange; SetItemIndex fires nothing.
 */
#include "imaging/dialogs/dialog_controls.h"

#include <algorithm>
#include <exception>
#include <string>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/canvas.h"
#include "platform/ui/forms.h"
#include "platform/ui/item_list.h"

namespace {
// Paints R with a solid brush of Color; every Paint here uses it for backgrounds and bars.
void Fill(TCanvas* C, const TRect& R, TColor Color) {
  TBrush b;
  b.SetColor(Color);
  FillRect(C, R, b);
}
// Draws single-line text on a transparent background; DT_NOPREFIX keeps an '&' in an item or
// caption as a literal character instead of an underline.
void DrawCaption(TCanvas* C, const std::string& S, TRect R, TColor Color, uint32_t Fmt) {
  SetBkMode(C, TRANSPARENT);
  SetTextColor(C, Color);
  DrawText(C, S, R, Fmt | DT_SINGLELINE | DT_NOPREFIX);
}
}  // namespace

// ---- TQxComboBox ----

namespace {
// Width of the arrow button; WidthForItems and Paint both use it, so the measured width matches
// the painted layout.
constexpr int32_t kArrowWidth = 16;
}  // namespace

TQxComboBox::TQxComboBox(TComponent* AOwner) : TCustomControl(AOwner) {
  SetTabStop(true);
  SetColor(clWindow);
  SetBounds(0, 0, 121, 21);
}

// Values is resized to one 0 per item, so it stays as long as Items after every SetItems. An index
// that no longer fits becomes -1 (index 5 with three new items), while index 1 is kept even though
// its text may now differ. No OnChange fires.
void TQxComboBox::SetItems(std::vector<std::string> Items) {
  FItems = std::move(Items);
  FValues.assign(FItems.size(), 0);
  if (FItemIndex >= static_cast<int32_t>(FItems.size())) FItemIndex = -1;
  Invalidate();
}

// Measures on an offscreen bitmap's canvas, so it works before the control has a window of its
// own. The control's font is copied so the widths match what Paint draws. Example: a longest item
// of 60 px gives 2+3+60+2+16+2 = 85.
int32_t TQxComboBox::WidthForItems() {
  TBitmap measure;
  TCanvas* c = measure.Canvas();
  c->Font()->Assign(*Font());
  int32_t w = 0;
  for (const std::string& s : FItems) w = std::max(w, c->TextWidth(s));
  // The sunken edge on both sides, the text's indent and a pixel's room after it, the arrow button.
  return 2 + 3 + w + 2 + kArrowWidth + 2;
}

void TQxComboBox::SetItemIndex(int32_t Index) {
  // Any out-of-range index, including one below -1, clears the choice to -1 instead of being
  // refused; nothing is fired.
  if (Index < -1 || Index >= static_cast<int32_t>(FItems.size())) Index = -1;
  if (Index == FItemIndex) return;
  FItemIndex = Index;
  Invalidate();
}

std::string TQxComboBox::Text() const {
  return FItemIndex >= 0 ? FItems[static_cast<size_t>(FItemIndex)] : std::string();
}

// The only path that fires OnChange. Invalid and unchanged indexes are ignored, so pressing Up on
// the first item raises no event. Unlike SetItemIndex, an invalid index leaves the current choice
// as it is.
void TQxComboBox::Choose(int32_t Index) {
  if (Index < 0 || Index >= static_cast<int32_t>(FItems.size()) || Index == FItemIndex) return;
  FItemIndex = Index;
  Invalidate();
  if (OnChange) OnChange(this);
}

TQxComboBox::~TQxComboBox() {
  if (FList) {
    // Cleared before CloseUp so the close callback, which writes FDropped and invalidates this
    // control, does not run on a control being destroyed.
    FList->OnCloseUp = nullptr;
    FList->CloseUp();
    delete FList;
  }
}

void TQxComboBox::SetDroppedDown(bool Value) {
  // Opening is refused with no items or while the control is not showing, and a request for the
  // state it already has does nothing.
  if (Value == FDropped || (Value && (FItems.empty() || !Showing()))) return;
  FDropped = Value;
  if (Value) {
    // The list is made on the first open and reused after that. Its picks go through Choose so
    // they fire OnChange, and OnCloseUp resets FDropped when the list closes by itself.
    if (!FList) {
      FList = new TDropDownList();
      FList->OnPick = [this](int32_t I) { Choose(I); };
      FList->OnCloseUp = [this] {
        FDropped = false;
        Invalidate();
      };
    }
    FList->Open(this, FItems, FItemIndex);
  } else if (FList) {
    FList->CloseUp();
  }
  Invalidate();
}

void TQxComboBox::Paint() {
  TCanvas* c = Canvas();
  c->Font()->Assign(*Font());
  TRect box = Rect(0, 0, Width(), Height());
  Fill(c, box, Enabled() ? clWindow : clBtnFace);
  TRect e = box;
  // BF_ADJUST shrinks e to the area inside the sunken edge, and the button and text area are laid
  // out inside it.
  DrawEdge(c, e, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  // The arrow button at the right.
  TRect btn = Rect(e.Right - kArrowWidth, e.Top, e.Right, e.Bottom);
  Fill(c, btn, clBtnFace);
  TRect be = btn;
  // The button looks pressed while the list is open.
  DrawEdge(c, be, FDropped ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
  int32_t cx = (btn.Left + btn.Right) / 2, cy = (btn.Top + btn.Bottom) / 2 - 1;
  c->Pen()->SetColor(Enabled() ? clBtnText : clGrayText);
  // Four rows, each one pixel shorter at both ends than the row above, form a downward-pointing
  // triangle centred one pixel above the button's middle.
  for (int32_t i = 0; i < 4; ++i) {
    c->MoveTo(cx - 3 + i, cy + i);
    c->LineTo(cx + 4 - i, cy + i);
  }
  TRect tr = Rect(e.Left, e.Top, btn.Left, e.Bottom);
  // The highlight shows only while the control is focused and closed, so focus and an open list
  // are never marked at the same time.
  bool focus = Focused() && !FDropped;
  if (focus) {
    TRect hr = tr;
    InflateRect(hr, -1, -1);
    Fill(c, hr, clHighlight);
  }
  TRect txt = tr;
  txt.Left += 3;
  DrawCaption(c, Text(), txt, !Enabled() ? clGrayText : focus ? clHighlightText : clWindowText, DT_LEFT | DT_VCENTER);
}

void TQxComboBox::KeyDown(uint16_t& Key, TShiftState Shift) {
  TCustomControl::KeyDown(Key, Shift);
  int32_t n = static_cast<int32_t>(FItems.size());
  // A key the base handler already zeroed is left alone. With no items nothing is handled.
  if (n == 0 || Key == 0) return;
  if ((Key == VK_DOWN && Shift.Contains(ssAlt)) || Key == VK_F4) {
    SetDroppedDown(true);
    Key = 0;
    return;
  }
  int32_t i = FItemIndex;
  switch (Key) {
    case VK_UP:
    // From -1 (no choice), Up gives max(0, -2) = 0 and Down gives min(n-1, 0) = 0, so either picks
    // the first item.
    case VK_LEFT: i = std::max(0, i - 1); break;
    case VK_DOWN:
    case VK_RIGHT: i = std::min(n - 1, i + 1); break;
    case VK_HOME: i = 0; break;
    case VK_END: i = n - 1; break;
    default: return;
  }
  // The key is consumed even when Choose changes nothing, such as Down on the last item, so an
  // arrow never moves on to another control.
  Key = 0;
  Choose(i);
}

void TQxComboBox::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TCustomControl::MouseDown(Button, Shift, X, Y);
  // Focus is taken first; the left button then toggles the list.
  if (CanFocus() && !Focused()) SetFocus();
  if (Button == TMouseButton::mbLeft) SetDroppedDown(!FDropped);
}

void TQxComboBox::Dispatch(TMessage& M) {
  switch (M.Msg) {
    // Arrows are always wanted; while the list is open all keys are wanted, so Enter, Escape and
    // Tab reach the list instead of the dialog.
    case WM_GETDLGCODE: M.Result = DLGC_WANTARROWS | (FDropped ? DLGC_WANTALLKEYS : 0); return;
    case CN_KEYDOWN:
    case CN_SYSKEYDOWN:
      // An open list takes its keys before the form sees them: Escape closes the list, not the dialog.
      if (FDropped && FList) {
        uint16_t key = static_cast<uint16_t>(M.WParam);
        // Alt+Up, Alt+Down and F4 become Escape, so each of them closes the open list. A key the
        // list handles gets Result 1 and skips the base dispatch.
        if ((key == VK_UP || key == VK_DOWN) && M.Msg == CN_SYSKEYDOWN) key = VK_ESCAPE;
        if (key == VK_F4) key = VK_ESCAPE;
        if (FList->HandleKey(key)) {
          M.Result = 1;
          return;
        }
      }
      break;
    case WM_KILLFOCUS:
      // Losing focus closes the list.
      SetDroppedDown(false);
      Invalidate();
      break;
    case WM_SETFOCUS: Invalidate(); break;
    case CM_ENABLEDCHANGED:
    case CM_VISIBLECHANGED:
      // A hidden or disabled control closes its list.
      if (!Enabled() || !Visible()) SetDroppedDown(false);
      Invalidate();
      break;
  }
  TCustomControl::Dispatch(M);
}

// ---- pages ----

TQxTabSheet::TQxTabSheet(TComponent* AOwner) : TCustomControl(AOwner) {
  // A sheet starts hidden; only its page control's Reshow makes it visible.
  SetVisible(false);
  SetColor(clBtnFace);
}

void TQxTabSheet::SetPageControl(TQxPageControl* Value) {
  if (Value == FPageControl) return;
  // Leaving the old control removes the sheet from its list and clears its active page if that was
  // this sheet. No other page is chosen there.
  if (FPageControl) {
    auto& p = FPageControl->FPages;
    p.erase(std::remove(p.begin(), p.end(), this), p.end());
    if (FPageControl->FActive == this) FPageControl->FActive = nullptr;
  }
  FPageControl = Value;
  if (!Value) {
    SetParent(nullptr);
    return;
  }
  Value->FPages.push_back(this);
  SetParent(Value);
  Value->Place(this);
  // The sheet is hidden first. If the next line makes it active, SetActivePage's Reshow shows it.
  SetVisible(false);
  if (!Value->FActive && FTabVisible) Value->SetActivePage(this);
  Value->Invalidate();
}

void TQxTabSheet::SetTabVisible(bool Value) {
  if (Value == FTabVisible) return;
  FTabVisible = Value;
  if (FPageControl) {
    // Hiding the active tab hands activation to the first tab still visible, or to none. Showing a
    // tab while none is active makes it active. Neither path fires OnChanging or OnChange.
    if (!Value && FPageControl->FActive == this) {
      FPageControl->FActive = nullptr;
      auto tabs = FPageControl->VisibleTabs();
      if (!tabs.empty()) FPageControl->FActive = tabs.front();
    } else if (Value && !FPageControl->FActive) {
      FPageControl->FActive = this;
    }
    FPageControl->Reshow();
  }
}

TQxPageControl::TQxPageControl(TComponent* AOwner) : TCustomControl(AOwner) {
  SetTabStop(true);
  SetColor(clBtnFace);
}

// The sheet fills the body below the 24 px tab strip with a 4 px margin, and the size never goes
// below 0. Example: a 417x217 control gives (4, 24, 409, 189).
void TQxPageControl::Place(TQxTabSheet* Page) { Page->SetBounds(4, 24, std::max(0, Width() - 8), std::max(0, Height() - 28)); }

void TQxPageControl::Resize() {
  TCustomControl::Resize();
  for (auto* p : FPages) Place(p);
}

void TQxPageControl::Reshow() {
  // Every sheet other than the active, tab-visible one is hidden.
  for (auto* p : FPages) p->SetVisible(p == FActive && p->FTabVisible);
  Invalidate();
}

std::vector<TQxTabSheet*> TQxPageControl::VisibleTabs() const {
  std::vector<TQxTabSheet*> v;
  for (auto* p : FPages)
    if (p->FTabVisible) v.push_back(p);
  return v;
}

void TQxPageControl::SetActivePage(TQxTabSheet* Page) {
  // Null is allowed and leaves no page. A page of another control, or one whose tab is hidden, is
  // silently refused. No events fire.
  if (Page && (Page->FPageControl != this || !Page->FTabVisible)) return;
  FActive = Page;
  Reshow();
}

bool TQxPageControl::SelectByUser(TQxTabSheet* Page) {
  // Returns false for null, the current page, a foreign page, a hidden tab or a veto. OnChanging
  // receives allow = true and may clear it. OnChange fires only after the switch, and true means
  // the page really changed.
  if (!Page || Page == FActive || Page->FPageControl != this || !Page->FTabVisible) return false;
  bool allow = true;
  if (OnChanging) OnChanging(this, allow);
  if (!allow) return false;
  SetActivePage(Page);
  if (OnChange) OnChange(this);
  return true;
}

// Tabs run left to right from x = 2, each as wide as its caption plus 16, in the row y 2..22. All
// earlier widths are measured again on each call. Example: captions of 30 and 40 px give tab 0 at
// 2..48 and tab 1 at 48..104. An index with no tab gets an empty rect, which no point hits.
TRect TQxPageControl::TabRect(int32_t VisibleIndex) {
  auto tabs = VisibleTabs();
  TCanvas* c = Canvas();
  c->Font()->Assign(*Font());
  int32_t x = 2;
  for (int32_t i = 0; i < static_cast<int32_t>(tabs.size()); ++i) {
    int32_t w = c->TextWidth(tabs[static_cast<size_t>(i)]->Caption()) + 16;
    if (i == VisibleIndex) return Rect(x, 2, x + w, 22);
    x += w;
  }
  return Rect(0, 0, 0, 0);
}

void TQxPageControl::Paint() {
  TCanvas* c = Canvas();
  Fill(c, ClientRect(), clBtnFace);
  TRect body = Rect(0, 22, Width(), Height());
  TRect be = body;
  DrawEdge(c, be, EDGE_RAISED, BF_RECT);
  auto tabs = VisibleTabs();
  c->Font()->Assign(*Font());
  for (int32_t i = 0; i < static_cast<int32_t>(tabs.size()); ++i) {
    TRect r = TabRect(i);
    bool active = tabs[static_cast<size_t>(i)] == FActive;
    // The active tab grows 2 px on every side, less one at the bottom: (2,2,48,22) becomes
    // (0,0,50,23). Its fill reaches one pixel lower still, covering the body's top edge beneath
    // it.
    if (active) InflateRect(r, 2, 2), r.Bottom -= 1;
    Fill(c, Rect(r.Left, r.Top, r.Right, r.Bottom + (active ? 1 : 0)), clBtnFace);
    TRect e = r;
    DrawEdge(c, e, EDGE_RAISED, BF_LEFT | BF_TOP | BF_RIGHT);
    const bool hot = HotTrack && i == FHotTab && !active;
    DrawCaption(c, tabs[static_cast<size_t>(i)]->Caption(), r, hot ? clHotLight : clBtnText, DT_CENTER | DT_VCENTER);
    if (active && Focused()) {
      TRect f = r;
      InflateRect(f, -3, -3);
      DrawFocusRect(c, f);
    }
  }
}

void TQxPageControl::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TCustomControl::MouseDown(Button, Shift, X, Y);
  auto tabs = VisibleTabs();
  for (int32_t i = 0; i < static_cast<int32_t>(tabs.size()); ++i)
    if (PtInRect(TabRect(i), Point(X, Y))) {
      if (CanFocus()) SetFocus();
      SelectByUser(tabs[static_cast<size_t>(i)]);
      return;
    }
}

void TQxPageControl::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  TCustomControl::MouseMove(Shift, X, Y);
  if (!HotTrack) return;
  int32_t hot = -1;
  const int32_t n = static_cast<int32_t>(VisibleTabs().size());
  for (int32_t i = 0; i < n && hot < 0; ++i)
    if (PtInRect(TabRect(i), Point(X, Y))) hot = i;
  // The control repaints only when the hot tab changes, not on every move.
  if (hot == FHotTab) return;
  FHotTab = hot;
  Invalidate();
}

void TQxPageControl::CMMouseLeave(TMessage& Message) {
  TCustomControl::CMMouseLeave(Message);
  if (FHotTab < 0) return;
  FHotTab = -1;
  Invalidate();
}

void TQxPageControl::KeyDown(uint16_t& Key, TShiftState Shift) {
  TCustomControl::KeyDown(Key, Shift);
  auto tabs = VisibleTabs();
  if (tabs.empty() || (Key != VK_LEFT && Key != VK_RIGHT)) return;
  auto it = std::find(tabs.begin(), tabs.end(), FActive);
  // If the active page is not among the visible tabs, the step starts from index 0, so Right picks
  // the second visible tab. At either end the clamp returns the same page, SelectByUser refuses
  // it, and the key is still consumed.
  int32_t i = it == tabs.end() ? 0 : static_cast<int32_t>(it - tabs.begin());
  i = std::clamp(i + (Key == VK_RIGHT ? 1 : -1), 0, static_cast<int32_t>(tabs.size()) - 1);
  SelectByUser(tabs[static_cast<size_t>(i)]);
  Key = 0;
}

void TQxPageControl::Dispatch(TMessage& M) {
  if (M.Msg == WM_GETDLGCODE) {
    // Asks for arrows so Left and Right reach KeyDown instead of moving focus; focus changes
    // repaint the focus rectangle.
    M.Result = DLGC_WANTARROWS;
    return;
  }
  if (M.Msg == WM_SETFOCUS || M.Msg == WM_KILLFOCUS) Invalidate();
  TCustomControl::Dispatch(M);
}

// ---- up-down ----

TQxUpDown::TQxUpDown(TComponent* AOwner) : TCustomControl(AOwner) {
  SetBounds(0, 0, 15, 21);
  SetTabStop(false);
}

void TQxUpDown::SetAssociate(TWinControl* Edit) {
  FAssociate = Edit;
  if (!Edit) return;
  // The up-down joins the edit's parent, the edit shrinks by the up-down's width but never below
  // 8, and the arrows sit at its new right edge. Example: a 40 px edit beside a 15 px up-down
  // becomes 25 px, with the arrows at the edit's left + 25. A null edit only clears the
  // association.
  SetParent(Edit->Parent());
  // The edit gives up the room the arrows take.
  Edit->SetWidth(std::max(8, Edit->Width() - Width()));
  SetBounds(Edit->Left() + Edit->Width(), Edit->Top(), Width(), Edit->Height());
}

int32_t TQxUpDown::Position() const {
  if (!FAssociate) return Min;
  std::string t = FAssociate->Text();
  // Commas are removed so text with thousands separators parses: "1,250" reads as 1250 and is
  // clamped to Min..Max. Text std::stol cannot parse makes it throw, and then Min is returned.
  t.erase(std::remove(t.begin(), t.end(), ','), t.end());
  try {
    return std::clamp(static_cast<int32_t>(std::stol(t)), Min, Max);
  } catch (const std::exception&) {
    return Min;
  }
}

void TQxUpDown::SetPosition(int32_t Value) {
  Value = std::clamp(Value, Min, Max);
  if (!FAssociate) return;
  std::string t = std::to_string(Value);
  if (Thousands)
    for (int i = static_cast<int>(t.size()) - 3; i > (t[0] == '-' ? 1 : 0); i -= 3) t.insert(static_cast<size_t>(i), ",");
  FAssociate->SetText(t);
}

void TQxUpDown::Step(bool Up) {
  const int32_t before = Position();
  // OnClick fires even at a limit, where the clamp leaves the value unchanged.
  SetPosition(before + (Up ? Increment : -Increment));
  if (OnClick) OnClick(this);
}

void TQxUpDown::Paint() {
  TCanvas* c = Canvas();
  const int32_t h = Height() / 2;
  for (int half = 0; half < 2; ++half) {
    // The two halves split at Height/2: a height of 21 gives 0..10 and 10..21.
    TRect r = Rect(0, half * h, Width(), half ? Height() : h);
    Fill(c, r, clBtnFace);
    TRect e = r;
    DrawEdge(c, e, EDGE_RAISED, BF_RECT);
    // A small triangle pointing the way the arrow steps.
    const int32_t cx = Width() / 2, cy = (r.Top + r.Bottom) / 2;
    const TColor col = Enabled() ? clBtnText : clGrayText;
    for (int k = 0; k < 3; ++k) {
      // Rows 5, 3 and 1 px wide. In the top half the widest row is lowest, so the tip points up;
      // in the bottom half it points down.
      const int32_t y = half ? cy - 1 + k : cy + 1 - k;
      for (int32_t x = cx - 2 + k; x <= cx + 2 - k; ++x) c->SetPixels(x, y, col);
    }
  }
}

void TQxUpDown::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TCustomControl::MouseDown(Button, Shift, X, Y);
  // A press in the top half steps up.
  if (Button == TMouseButton::mbLeft && Enabled()) Step(Y < Height() / 2);
}

// ---- panel, colour field and progress bar ----

TQxPanel::TQxPanel(TComponent* AOwner) : TCustomControl(AOwner) {
  SetColor(clBtnFace);
  // Lets the panel hold child controls.
  SetControlStyle(ControlStyle() + TControlStyle{csAcceptsControls});
}

void TQxPanel::Paint() { Fill(Canvas(), ClientRect(), Color()); }

TQxColorField::TQxColorField(TComponent* AOwner) : TCustomControl(AOwner) { SetBounds(0, 0, 34, 17); }

void TQxColorField::Paint() {
  TCanvas* c = Canvas();
  TRect r = ClientRect();
  DrawEdge(c, r, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
  // BF_ADJUST leaves r inside the edge; a disabled field shows the button face instead of its
  // colour.
  Fill(c, r, Enabled() ? Color() : clBtnFace);
}

TQxProgressBar::TQxProgressBar(TComponent* AOwner) : TGraphicControl(AOwner) { SetBounds(0, 0, 150, 16); }

void TQxProgressBar::SetPosition(int32_t Value) {
  Value = std::clamp(Value, 0, FMax);
  if (Value == FPosition) return;
  FPosition = Value;
  Invalidate();
  // The work a bar follows runs on this thread and leaves no time for painting: the bar shows its new
  // position at once, as the system's own progress bar does. Only the bar: a view beside it may be
  // halfway through the very work the bar follows.
  TControl* top = this;
  while (top->Parent()) top = top->Parent();
  // The bar walks up to its top-most parent and paints at once only when that is a showing form
  // with painting pending and the bar's rect in the form is known.
  auto* f = dynamic_cast<TCustomForm*>(top);
  TRect r;
  if (f && f->Showing() && f->NeedsPaint() && WindowRectInForm(r)) f->PaintNowIn(r);
}

void TQxProgressBar::Paint() {
  TCanvas* c = Canvas();
  TRect r = ClientRect();
  DrawEdge(c, r, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
  Fill(c, r, clBtnFace);
  TRect done = r;
  // The product is taken in 64 bits so a large width times position cannot overflow; SetMax keeps
  // FMax at least 1. Example: an inner width of 148 at 50 of 100 fills 74 px.
  done.Right = r.Left + static_cast<int32_t>(int64_t(r.Right - r.Left) * FPosition / FMax);
  Fill(c, done, clHighlight);
}

// ---- speed button ----

TQxSpeedButton::TQxSpeedButton(TComponent* AOwner) : TCustomControl(AOwner) {
  SetBounds(0, 0, 23, 22);
  SetColor(clBtnFace);
}

void TQxSpeedButton::SetDown(bool Value) {
  if (Value == FDown) return;
  FDown = Value;
  Invalidate();
}

void TQxSpeedButton::Click() {
  // Only a button with a nonzero GroupIndex toggles FDown on a click; all others just repaint.
  if (GroupIndex != 0) FDown = !FDown;
  Invalidate();
  TCustomControl::Click();
}

void TQxSpeedButton::Paint() {
  TCanvas* c = Canvas();
  TRect r = ClientRect();
  Fill(c, r, clBtnFace);
  if (FDown || FPressed) DrawEdge(c, r, BDR_SUNKENOUTER, BF_RECT);
  TColor ink = Enabled() ? clBtnText : clGrayText;
  // The 16x16 glyph is centred and moves one pixel right and down while the button is down or
  // pressed.
  int32_t ox = (Width() - 16) / 2 + (FDown || FPressed ? 1 : 0), oy = (Height() - 16) / 2 + (FDown || FPressed ? 1 : 0);
  c->Pen()->SetColor(ink);
  c->Brush()->SetColor(ink);
  if (Glyph == TQxGlyphKind::gkPlay) {
    TPoint tri[3] = {Point(ox + 5, oy + 3), Point(ox + 12, oy + 8), Point(ox + 5, oy + 13)};
    c->Polygon(tri, 3);
  } else {
    // A magnifier: a ring and its handle.
    c->Brush()->SetStyle(TBrushStyle::bsClear);
    c->Ellipse(ox + 2, oy + 2, ox + 11, oy + 11);
    c->Pen()->SetWidth(2);
    c->MoveTo(ox + 10, oy + 10);
    c->LineTo(ox + 14, oy + 14);
    c->Pen()->SetWidth(1);
    c->Brush()->SetStyle(TBrushStyle::bsSolid);
  }
}

void TQxSpeedButton::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TCustomControl::MouseDown(Button, Shift, X, Y);
  if (Button != TMouseButton::mbLeft || !Enabled()) return;
  // FPressed only changes the look while the button is held; MouseUp clears it.
  FPressed = true;
  Invalidate();
}

void TQxSpeedButton::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TCustomControl::MouseUp(Button, Shift, X, Y);
  if (!FPressed) return;
  FPressed = false;
  Invalidate();
}

void TQxSpeedButton::Dispatch(TMessage& M) {
  // Repaints so the glyph switches between button text and grey ink.
  if (M.Msg == CM_ENABLEDCHANGED) Invalidate();
  TCustomControl::Dispatch(M);
}
