// Menus: items, the menu bar, popups and the loop that tracks an open menu.
#include "platform/ui/menus.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <set>

#include "platform/base/system.h"
#include "platform/ui/actions.h"
#include "platform/ui/imglist.h"
#include "platform/ui/menus_internal.h"
#include "platform/ui/ui_internal.h"

// ---- shortcuts ------------------------------------------------------------------------------

TShortCut ShortCut(uint16_t Key, TShiftState Shift) {
  // A key with any bit set in its high byte cannot be packed, so it yields 0, the value that means
  // "no shortcut". Otherwise the key stays in the low byte and each modifier ORs in its own flag:
  // 'S' with Ctrl held becomes 'S' | scCtrl.
  if (Key & 0xFF00) return 0;
  TShortCut s = Key;
  if (Shift.Contains(ssShift)) s |= scShift;
  if (Shift.Contains(ssCtrl)) s |= scCtrl;
  if (Shift.Contains(ssAlt)) s |= scAlt;
  return s;
}

// Reverses ShortCut: the low byte becomes Key again. Shift is reset first, so it holds only the
// Shift, Ctrl and Alt flags found in the shortcut.
void ShortCutToKey(TShortCut ShortCut, uint16_t& Key, TShiftState& Shift) {
  Key = ShortCut & 0xFF;
  Shift = {};
  if (ShortCut & scShift) Shift.Include(ssShift);
  if (ShortCut & scCtrl) Shift.Include(ssCtrl);
  if (ShortCut & scAlt) Shift.Include(ssAlt);
}

namespace {
// One entry of the name table, used both to build shortcut text and to parse it back.
struct TKeyName {
  uint16_t Key;
  const char* Name;
};
// Names for the keys that are not letters, digits or F1..F12. Those three groups get their names
// computed in KeyName.
const TKeyName kKeyNames[] = {
    {VK_BACK, "BkSp"},  {VK_TAB, "Tab"},    {VK_RETURN, "Enter"}, {VK_ESCAPE, "Esc"},  {VK_SPACE, "Space"},
    {VK_PRIOR, "PgUp"}, {VK_NEXT, "PgDn"},  {VK_END, "End"},      {VK_HOME, "Home"},   {VK_LEFT, "Left"},
    {VK_UP, "Up"},      {VK_RIGHT, "Right"}, {VK_DOWN, "Down"},   {VK_INSERT, "Ins"},  {VK_DELETE, "Del"},
};

// Tries the groups in order: letters and digits name themselves, F-keys become "F" plus their
// number (VK_F1 + 4 gives "F5"), then the table, then the numpad and OEM keys. An empty result
// means the key has no name, and callers treat such a key as unusable.
std::string KeyName(uint16_t Key) {
  if ((Key >= 'A' && Key <= 'Z') || (Key >= '0' && Key <= '9')) return std::string(1, static_cast<char>(Key));
  if (Key >= VK_F1 && Key <= VK_F12) {
    std::string f(1, 'F');
    f += std::to_string(Key - VK_F1 + 1);
    return f;
  }
  for (auto& k : kKeyNames)
    if (k.Key == Key) return k.Name;
  switch (Key) {
    case VK_ADD: return "Num +";
    case VK_SUBTRACT: return "Num -";
    case VK_MULTIPLY: return "Num *";
    case VK_DIVIDE: return "Num /";
    case VK_OEM_PLUS: return "+";
    case VK_OEM_MINUS: return "-";
  }
  return {};
}

// Case-insensitive only for ASCII letters. The unsigned char cast keeps std::tolower defined for
// bytes above 0x7F.
bool SameTextCI(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}
}  // namespace

// Both 0 and a key without a name give empty text, so such a shortcut shows nothing. Modifiers
// always come in the order Shift, Ctrl, Alt: Ctrl+Shift+S prints as "Shift+Ctrl+S".
std::string ShortCutToText(TShortCut S) {
  if (S == 0) return {};
  std::string name = KeyName(S & 0xFF);
  if (name.empty()) return {};
  std::string t;
  if (S & scShift) t += "Shift+";
  if (S & scCtrl) t += "Ctrl+";
  if (S & scAlt) t += "Alt+";
  return t + name;
}

// Strips modifier prefixes in any order and in any case; a repeated prefix just sets the same flag
// again. The strict ">" length test means a prefix must leave at least one character, so "Ctrl+"
// alone is not stripped and then matches no key. "ctrl+f5" gives scCtrl | VK_F5.
TShortCut TextToShortCut(const std::string& Text) {
  std::string rest = Text;
  TShortCut mods = 0;
  for (;;) {
    if (rest.size() > 6 && SameTextCI(rest.substr(0, 6), "Shift+")) mods |= scShift, rest = rest.substr(6);
    else if (rest.size() > 5 && SameTextCI(rest.substr(0, 5), "Ctrl+")) mods |= scCtrl, rest = rest.substr(5);
    else if (rest.size() > 4 && SameTextCI(rest.substr(0, 4), "Alt+")) mods |= scAlt, rest = rest.substr(4);
    else break;
  }
  // The first code from 1 to 255 whose name matches wins. An unknown name returns 0 even when
  // modifiers were parsed.
  for (uint16_t k = 1; k < 256; ++k) {
    std::string n = KeyName(k);
    if (!n.empty() && SameTextCI(n, rest)) return static_cast<TShortCut>(mods | k);
  }
  return 0;
}

// Finds the first '&' that is not doubled; "&&" is a literal ampersand and is skipped over. The
// bound i + 1 < size ignores a trailing '&'. ASCII hotkeys are lowercased; a byte at or above 0x80
// comes back as it is. "Save &As" gives 'a', and "R&&D" gives 0.
char32_t GetHotkey(const std::string& Caption) {
  for (size_t i = 0; i + 1 < Caption.size(); ++i) {
    if (Caption[i] != '&') continue;
    if (Caption[i + 1] == '&') {
      ++i;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(Caption[i + 1]);
    if (c < 0x80) return static_cast<char32_t>(std::tolower(c));
    return c;
  }
  return 0;
}

// A caption without a hotkey never matches. ASCII key codes are lowercased, so 'A' and 'a' both
// match "&As".
bool IsAccel(uint32_t Key, const std::string& Caption) {
  char32_t h = GetHotkey(Caption);
  if (!h) return false;
  uint32_t k = Key < 0x80 ? static_cast<uint32_t>(std::tolower(static_cast<int>(Key))) : Key;
  return h == k;
}

// A single '&' is dropped, "&&" becomes "&", and a lone trailing '&' is dropped. "R&&&D" becomes
// "R&D".
std::string StripHotkey(const std::string& Caption) {
  std::string s;
  for (size_t i = 0; i < Caption.size(); ++i) {
    if (Caption[i] == '&') {
      if (i + 1 < Caption.size() && Caption[i + 1] == '&') {
        s += '&';
        ++i;
      }
      continue;
    }
    s += Caption[i];
  }
  return s;
}

// ---- the popup window and the tracking loop --------------------------------------------------

namespace {

// Each TMenuItem constructor pre-increments this counter, so the first item gets command 101 and
// later items get increasing numbers.
uint32_t gNextCommand = 100;
// Border in pixels on every side of a popup. Item rectangles start at this offset, and the window
// is this much wider and taller on each side than the items.
constexpr int32_t kFrame = 3;

class TPopupWindow;
// The popup whose Paint is running. Paint sets it and its TPaintEnd guard clears it;
// MenuPopupOfCanvas reads it.
TPopupWindow* gPainting = nullptr;
// Registry of existing popup windows. A callback queued by GeometryChanged checks it so it never
// touches a window that was deleted first. The function-local static is built on first use.
std::set<TPopupWindow*>& LivePopups() {
  static std::set<TPopupWindow*> s;
  return s;
}

// Default handler for the messages a popup sends itself. Only WM_ERASEBKGND does work: it fills
// the canvas clip rectangle with clMenu and returns 1. Every other message returns 0.
intptr_t DefaultPopupProc(TMenuPopupWindow*, uint32_t Msg, uintptr_t WParam, intptr_t) {
  if (Msg != WM_ERASEBKGND) return 0;
  auto* c = reinterpret_cast<TCanvas*>(WParam);
  TRect r = c->ClipRect();
  TBrush b;
  b.SetColor(clMenu);
  FillRect(c, r, b);
  return 1;
}

// Borderless form that shows one level of an open menu. FRects are kept in whole-window
// coordinates. When a region is set, the form covers only FRegion, so form pixels are shifted by
// the region's top-left corner.
class TPopupWindow : public TCustomForm, public TMenuPopupWindow {
 public:
  // Level is the number of levels already open when this one is created.
  TPopupWindow(TMenuItem* Parent, int32_t Level) : TCustomForm(nullptr), FItem(Parent), FLevel(Level) {
    SetBorderStyle(TFormBorderStyle::bsNone);
    SetColor(clMenu);
    MenuWindowProc = DefaultPopupProc;
    LivePopups().insert(this);
  }
  // Leaving the registry here is what makes any pending queued geometry callback skip this window.
  ~TPopupWindow() override { LivePopups().erase(this); }
  std::string ClassName() const override { return "TPopupWindow"; }
  TMenuItem* FItem;
  int32_t FLevel;
  std::vector<TMenuItem*> FItems;  // visible items
  std::vector<TRect> FRects;       // whole-window coordinates
  // -1 means no item is selected.
  int32_t FSelected = -1;
  TRect FWin;                      // the whole window on the screen
  TRect FRegion;                   // the part that shows (window coordinates)
  bool FHasRegion = false;
  bool FInPaint = false, FGeometryPending = false;
  // Viewport origin captured at the start of Paint; PaintWindow reuses it while painting is under
  // way.
  TPoint FBaseOrg;

  // Whole-window coordinates of a pixel of the shown part.
  TPoint ToWindow(const TPoint& P) const {
    // With a region whose Left is 10 and Top is 5, form point (0,0) maps to window point (10,5).
    return FHasRegion ? TPoint(P.X + FRegion.Left, P.Y + FRegion.Top) : P;
  }
  // Hit-tests every item, separators included, and returns an index into FItems and FRects, or -1.
  // Callers check Selectable themselves.
  int32_t ItemAt(const TPoint& FormPt) const {
    TPoint P = ToWindow(FormPt);
    for (size_t i = 0; i < FRects.size(); ++i)
      if (PtInRect(FRects[i], P)) return static_cast<int32_t>(i);
    return -1;
  }
  void Place(const TRect& Win) {
    FWin = Win;
    ApplyGeometry();
  }
  // With a region, only the shown part becomes the form: it is placed at the window's screen
  // origin plus the region offset, at the region's size.
  void ApplyGeometry() {
    if (FHasRegion)
      SetBounds(FWin.Left + FRegion.Left, FWin.Top + FRegion.Top, FRegion.Width(), FRegion.Height());
    else
      SetBounds(FWin.Left, FWin.Top, FWin.Width(), FWin.Height());
  }
  // Outside painting, the new bounds apply at once. During Paint they are deferred through QueueFn
  // so the form does not resize mid-paint. FGeometryPending folds repeated calls into one
  // callback, and the callback first checks that the window still exists.
  void GeometryChanged() {
    if (!FInPaint) {
      ApplyGeometry();
      Invalidate();
      return;
    }
    if (FGeometryPending) return;
    FGeometryPending = true;
    TPopupWindow* self = this;
    TUiCore::QueueFn([self] {
      if (!LivePopups().count(self)) return;
      self->FGeometryPending = false;
      self->ApplyGeometry();
      self->Invalidate();
    });
  }

  // TMenuPopupWindow
  TRect WindowRect() const override { return FWin; }
  // A null Region clears the region, so the whole window shows again.
  void SetWindowRegion(const TRect* Region) override {
    if (Region) FRegion = *Region;
    FHasRegion = Region != nullptr;
    GeometryChanged();
  }
  bool HasWindowRegion() const override { return FHasRegion; }
  // Keeps the window size and moves only its top-left corner to (X, Y).
  void MoveWindow(int32_t X, int32_t Y) override {
    FWin = Rect(X, Y, X + FWin.Width(), Y + FWin.Height());
    GeometryChanged();
  }
  using TCustomForm::PaintWindow;
  // Shifts the viewport so Fn draws in whole-window coordinates even when only a region shows.
  // Inside Paint it uses the origin captured there; otherwise it reads the current origin. SaveDC
  // and RestoreDC put the origin back afterwards.
  void PaintWindow(const std::function<void(TCanvas*)>& Fn) override {
    TCanvas* c = Canvas();
    TPoint base = FInPaint ? FBaseOrg : TPoint(0, 0);
    if (!FInPaint) GetViewportOrgEx(c, &base);
    SaveDC(c);
    TPoint o = ToWindow(Point(0, 0));
    SetViewportOrgEx(c, base.X - o.X, base.Y - o.Y, nullptr);
    Fn(c);
    RestoreDC(c, -1);
  }
  TMenuItem* ParentItem() const override { return FItem; }
  // Sends the message to MenuWindowProc, or returns 0 when there is no handler.
  intptr_t Send(uint32_t Msg, uintptr_t WParam = 0) { return MenuWindowProc ? MenuWindowProc(this, Msg, WParam, 0) : 0; }

 protected:
  // Empty override, so activating a popup runs none of the base class behaviour.
  void Activate() override {}
  // Order of work: capture the origin, mark painting as under way, erase through MenuWindowProc,
  // then draw each item with its state flags. The TPaintEnd guard clears gPainting and FInPaint
  // even if drawing throws.
  void Paint() override {
    TCanvas* c = Canvas();
    GetViewportOrgEx(c, &FBaseOrg);
    FInPaint = true;
    gPainting = this;
    struct TPaintEnd {
      TPopupWindow* W;
      ~TPaintEnd() {
        gPainting = nullptr;
        W->FInPaint = false;
      }
    } end{this};
    PaintWindow([this](TCanvas* w) { Send(WM_ERASEBKGND, reinterpret_cast<uintptr_t>(w)); });
    for (size_t i = 0; i < FItems.size(); ++i) {
      TOwnerDrawState st;
      if (static_cast<int32_t>(i) == FSelected) st.Include(odSelected);
      if (!FItems[i]->Enabled()) st += TOwnerDrawState{odDisabled, odGrayed};
      if (FItems[i]->Checked()) st.Include(odChecked);
      if (FItems[i]->Default()) st.Include(odDefault);
      // The font is reset for every item because an item's drawing may change it.
      c->Font()->Assign(*Screen->MenuFont());
      SaveDC(c);
      TPoint o = ToWindow(Point(0, 0));
      // The viewport is moved so the item draws relative to the inside of the frame. Its rect is
      // shifted to match: a rect of (3,3)-(123,22) becomes (0,0)-(120,19).
      OffsetViewportOrgEx(c, kFrame - o.X, kFrame - o.Y, nullptr);
      TRect r = FRects[i];
      OffsetRect(r, -kFrame, -kFrame);
      FItems[i]->AdvancedDrawItem(c, r, st, false);
      RestoreDC(c, -1);
    }
  }
};

// One open popup. Index 0 in Levels is the drop-down under the bar, or the root of a popup menu.
struct TLevel {
  TPopupWindow* Win = nullptr;
};

// The menu-bar item under the mouse while no menu is open.
struct THot {
  TCustomForm* Form = nullptr;
  int32_t Index = -1;
} gHot;

// Repaints only the strip from the top of the form down to MenuBarHeight. A null form is ignored.
void InvalidateBar(TCustomForm* F) {
  if (F) F->InvalidateWindowRect(Rect(0, 0, F->Width(), F->MenuBarHeight()));
}

}  // namespace

// Returns a popup only while its Paint runs and Canvas is that popup's own canvas; in every other
// case it returns null.
TMenuPopupWindow* MenuPopupOfCanvas(TCanvas* Canvas) {
  return gPainting && Canvas && static_cast<TCanvas*>(gPainting->Canvas()) == Canvas ? gPainting : nullptr;
}

// State of one tracking session. OpenBar, ActivateBar and Popup keep it on their stack, and
// RunLoop publishes it in TUiCore::MenuLoop so the static handlers can reach it. BarForm stays
// null for popup menus. BarIndex and each FSelected index the visible-items lists.
class TUiMenuLoopImpl {
 public:
  TCustomForm* BarForm = nullptr;
  int32_t BarIndex = -1;
  std::vector<TLevel> Levels;
  TMenuItem* Chosen = nullptr;
  bool Active = true;
  // Moved along the bar from an open drop-down onto an item without one: the bar stays dropped, so
  // the next item moved to opens its drop-down.
  bool Dropped = false;
  // The loop that was published before this one; RunLoop restores it.
  TUiMenuLoop* Prev = nullptr;

  // Closes any windows still open, for example when OpenBar returns without running the loop.
  ~TUiMenuLoopImpl() { CloseFrom(0); }

  // Closes the deepest levels first, down to level L; an L at or past the size does nothing. Each
  // window is popped before it is deleted, so Levels never holds a deleted window. Its handler
  // gets WM_SHOWWINDOW 0 and WM_DESTROY first.
  void CloseFrom(size_t L) {
    while (Levels.size() > L) {
      TPopupWindow* w = Levels.back().Win;
      Levels.pop_back();
      w->Hide();
      w->Send(WM_SHOWWINDOW, 0);
      w->Send(WM_DESTROY);
      delete w;
    }
  }

  // Keeps the original order. Every BarIndex and FSelected indexes this filtered list, not Items.
  static std::vector<TMenuItem*> VisibleItems(TMenuItem* Parent) {
    std::vector<TMenuItem*> v;
    for (int32_t i = 0; i < Parent->Count(); ++i)
      if (Parent->Items(i)->Visible()) v.push_back(Parent->Items(i));
    return v;
  }

  // Hidden items and separators can never be selected.
  static bool Selectable(TMenuItem* I) { return I->Visible() && !I->IsLine(); }

  // Whether the menus of Item read right to left on a right-to-left system: their sub-menus open
  // leftwards and the arrow keys that open and close them swap.
  static bool Mirrored(const TMenuItem* Item) {
    // Needs both a right-to-left menu and a Middle East system locale. An item with no parent menu
    // is never mirrored.
    const TMenu* M = Item ? Item->GetParentMenu() : nullptr;
    return M && M->BiDiMode() == TBiDiMode::bdRightToLeft && SysLocaleMiddleEast();
  }

  // Opens the sub-items of Parent as a new level at screen point (X, Y); a sub-menu that does not
  // fit on the right of its parent (whose window starts at LeftEdge) opens on its left. A mirrored
  // sub-menu opens on the left of its parent (whose window ends at X) and on its right only when
  // the left has no room.
  void Open(TMenuItem* Parent, int32_t X, int32_t Y, bool SelectFirst, int32_t LeftEdge = INT32_MIN) {
    Parent->Click();  // the parent hears that its items are about to show
    // Read after Click, so items that its handler adds or hides are taken into account. With none
    // visible, no window opens and Levels is unchanged.
    auto items = VisibleItems(Parent);
    if (items.empty()) return;
    // The new window's level equals the current count of levels.
    auto* w = new TPopupWindow(Parent, static_cast<int32_t>(Levels.size()));
    TCanvas* c = w->Canvas();
    c->Font()->Assign(*Screen->MenuFont());
    // Every item gets the widest item's width, and heights stack down from kFrame. With widths up
    // to 120 and heights 19 and 8, the rects are (3,3)-(123,22) and (3,22)-(123,30), and the
    // window is 126 by 33.
    int32_t width = 0, y = kFrame;
    std::vector<std::pair<int32_t, int32_t>> sizes;
    for (TMenuItem* it : items) {
      int32_t iw = 0, ih = 0;
      it->MeasureItem(c, iw, ih);
      sizes.emplace_back(iw, ih);
      width = std::max(width, iw);
    }
    for (size_t i = 0; i < items.size(); ++i) {
      w->FItems.push_back(items[i]);
      w->FRects.push_back(Rect(kFrame, y, kFrame + width, y + sizes[i].second));
      y += sizes[i].second;
    }
    int32_t W = width + 2 * kFrame, H = y + kFrame;
    TRect scr = Application->Backend()->ScreenRect();
    // For a mirrored sub-menu, X arrives as the parent's right edge minus kFrame. The new window's
    // right edge then overlaps the parent's left edge by kFrame. It falls back to the parent's
    // right side only when the left would go off screen and the right fits.
    if (LeftEdge != INT32_MIN && Mirrored(Parent)) {
      const int32_t rightEdge = X + kFrame;
      X = LeftEdge - W + kFrame;
      if (X < scr.Left && rightEdge - kFrame + W <= scr.Right) X = rightEdge - kFrame;
    } else if (X + W > scr.Right) {
      X = LeftEdge != INT32_MIN ? LeftEdge - W + kFrame : scr.Right - W;
    }
    // Final clamps: never left of the screen. A menu too low moves up to end at the bottom, but
    // never above the screen's top.
    X = std::max(scr.Left, X);
    if (Y + H > scr.Bottom) Y = std::max(scr.Top, scr.Bottom - H);
    w->Place(Rect(X, Y, X + W, Y + H));
    Levels.push_back({w});
    // The first selectable item is selected before Show, so the first paint already shows it
    // highlighted.
    if (SelectFirst) Select(w, Next(w, -1, +1));
    w->Show();
  }

  // Steps in direction Dir with wraparound, skipping items that cannot be selected, and returns -1
  // when none can be. From -1 with Dir +1 tries index 0 first. With n = 4 and From = 0, Dir -1
  // gives (0 - 1 + 4) % 4 = 3.
  int32_t Next(TPopupWindow* w, int32_t From, int32_t Dir) {
    int32_t n = static_cast<int32_t>(w->FItems.size());
    if (n == 0) return -1;
    int32_t i = From;
    for (int32_t k = 0; k < n; ++k) {
      i = (i + Dir + n) % n;
      if (Selectable(w->FItems[static_cast<size_t>(i)])) return i;
    }
    return -1;
  }

  // Index -1 clears the selection. The window repaints only when the selection changes.
  void Select(TPopupWindow* w, int32_t Index) {
    if (w->FSelected == Index) return;
    w->FSelected = Index;
    w->Invalidate();
  }

  // Opens the sub-menu of the selected item of level L.
  void OpenSub(size_t L, bool SelectFirst) {
    TPopupWindow* w = Levels[L].Win;
    if (w->FSelected < 0) return;
    TMenuItem* it = w->FItems[static_cast<size_t>(w->FSelected)];
    CloseFrom(L + 1);
    if (it->Count() == 0 || !it->Enabled()) return;
    TRect r = w->FRects[static_cast<size_t>(w->FSelected)];
    Open(it, w->FWin.Right - kFrame, w->FWin.Top + r.Top - kFrame, SelectFirst, w->FWin.Left);
  }

  // Repaints the bar only when the index changes.
  void SetBarIndex(int32_t Index) {
    if (Index == BarIndex) return;
    BarIndex = Index;
    InvalidateBar(BarForm);
  }

  // Needs BarForm and its Menu to be set.
  int32_t BarCount() const { return static_cast<int32_t>(VisibleItems(BarForm->Menu()->Items()).size()); }

  // Always closes every level and records the index, even an out-of-range one that then opens
  // nothing. A bar item with no sub-items is a command: it is chosen when enabled, and the loop
  // ends. A disabled item with sub-items stays highlighted without a drop-down.
  void OpenBarItem(int32_t Index, bool SelectFirst) {
    Dropped = false;
    CloseFrom(0);
    BarIndex = Index;
    InvalidateBar(BarForm);
    TMenuItem* root = BarForm->Menu()->Items();
    auto items = VisibleItems(root);
    if (Index < 0 || Index >= static_cast<int32_t>(items.size())) return;
    TRect r;
    TUiMenuLoop::BarItemRect(BarForm, Index, r);
    TMenuItem* it = items[static_cast<size_t>(Index)];
    if (it->Count() == 0) {
      Chosen = it->Enabled() ? it : nullptr;
      Active = false;
      return;
    }
    if (!it->Enabled()) return;
    // BarItemRect is in form coordinates, so the form's Left and Top are added to place the
    // drop-down just under the title.
    Open(it, BarForm->Left() + r.Left, BarForm->Top() + r.Bottom, SelectFirst);
  }

  // Moves along the bar while it is dropped: an item with a drop-down opens it; one without is only
  // highlighted, and Enter or a click runs it.
  void MoveToBarItem(int32_t Index, bool SelectFirst) {
    // An index out of range, or an item without sub-items, just closes everything, highlights that
    // title and leaves the bar dropped.
    auto items = VisibleItems(BarForm->Menu()->Items());
    if (Index >= 0 && Index < static_cast<int32_t>(items.size()) && items[static_cast<size_t>(Index)]->Count() > 0) {
      OpenBarItem(Index, SelectFirst);
      return;
    }
    CloseFrom(0);
    BarIndex = Index;
    InvalidateBar(BarForm);
    Dropped = true;
  }

  // Disabled items, separators and items with sub-items are ignored. Otherwise the item is
  // recorded and the loop ends; RunLoop clicks it after every menu has closed.
  void Choose(TMenuItem* It) {
    if (!It->Enabled() || It->IsLine()) return;
    if (It->Count() > 0) return;
    Chosen = It;
    Active = false;
  }

  // Returns -1 for any form that is not a popup of this loop.
  int32_t LevelOf(TCustomForm* F) const {
    for (size_t i = 0; i < Levels.size(); ++i)
      if (Levels[i].Win == F) return static_cast<int32_t>(i);
    return -1;
  }
};

namespace {
// Casts the published loop pointer back to its implementation. The result is null when no menu is
// tracking.
TUiMenuLoopImpl* Loop() { return reinterpret_cast<TUiMenuLoopImpl*>(TUiCore::MenuLoop); }

// A negative index stores a null form, so gHot.Form is set only together with a real item. Both
// the old bar and the new bar are repainted.
void SetHot(TCustomForm* F, int32_t Index) {
  if (gHot.Form == F && gHot.Index == Index) return;
  TCustomForm* old = gHot.Form;
  gHot = {Index >= 0 ? F : nullptr, Index};
  InvalidateBar(old);
  if (F != old) InvalidateBar(F);
}

// Runs a loop until the menu closes, then runs the chosen item.
void RunLoop(TUiMenuLoopImpl& L) {
  // Clears the hover highlight, because from here on the loop's BarIndex decides what the bar
  // shows.
  SetHot(nullptr, -1);
  // Publishing is nested: the previous loop is kept and restored afterwards.
  L.Prev = TUiCore::MenuLoop;
  TUiCore::MenuLoop = reinterpret_cast<TUiMenuLoop*>(&L);
  TMenuItem* chosen = nullptr;
  // Pumps messages until the menu ends or the application terminates. HandleMouse and HandleKey
  // reach this loop through TUiCore::MenuLoop.
  try {
    while (L.Active && !Application->Terminated()) Application->HandleMessage();
  } catch (...) {
    // On an exception the loop is unpublished and its windows closed before rethrowing.
    TUiCore::MenuLoop = L.Prev;
    L.CloseFrom(0);
    throw;
  }
  chosen = L.Chosen;
  // The loop is unpublished and every window closed before the chosen item is clicked. The command
  // therefore runs with no menu open, and can start a new menu, which OpenBar refuses while a loop
  // is published.
  TUiCore::MenuLoop = L.Prev;
  TCustomForm* bar = L.BarForm;
  L.CloseFrom(0);
  InvalidateBar(bar);
  if (chosen) chosen->Click();
}

// P is in form coordinates. Each visible item's rect is tested in turn; -1 means the point is on
// none.
int32_t BarItemAt(TCustomForm* F, const TPoint& P) {
  TMenuItem* root = F->Menu()->Items();
  int32_t n = 0;
  for (int32_t i = 0; i < root->Count(); ++i)
    if (root->Items(i)->Visible()) ++n;
  for (int32_t i = 0; i < n; ++i) {
    TRect r;
    if (TUiMenuLoop::BarItemRect(F, i, r) && PtInRect(r, P)) return i;
  }
  return -1;
}

// Keys while the bar is active and no drop-down shows (after Alt): arrows walk the bar, Down,
// Up, Space, Enter or an accelerator open a drop-down (Enter alone runs a command on the bar), Esc
// and Alt leave.
void BarKey(TUiMenuLoopImpl* L, const TUiEvent& E) {
  int32_t n = L->BarCount();
  if (E.Type == TUiEvent::Kind::Char) {
    // Only the first byte of the typed text is matched against hotkeys.
    uint32_t code = static_cast<unsigned char>(E.Text.empty() ? 0 : E.Text[0]);
    auto items = TUiMenuLoopImpl::VisibleItems(L->BarForm->Menu()->Items());
    // The first enabled item with a matching hotkey opens with its first item selected.
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i]->Enabled() && IsAccel(code, items[i]->Caption())) {
        L->OpenBarItem(static_cast<int32_t>(i), true);
        break;
      }
    return;
  }
  if (E.Type != TUiEvent::Kind::KeyDown) return;
  switch (E.Key) {
    case VK_ESCAPE:
      // Out of a dropped bar first, as out of a drop-down; the next Escape leaves.
      if (L->Dropped) L->Dropped = false;
      else L->Active = false;
      break;
    case VK_MENU:
    case VK_F10: L->Active = false; break;
    case VK_LEFT:
    case VK_RIGHT:
      if (n > 0) {
        // Wraps both ways: with n = 4, Left from index 0 gives (0 - 1 + 4) % 4 = 3.
        const int32_t next = (E.Key == VK_RIGHT ? L->BarIndex + 1 : L->BarIndex - 1 + n) % n;
        if (L->Dropped) L->MoveToBarItem(next, true);
        else L->SetBarIndex(next);
      }
      break;
    case VK_DOWN:
    case VK_UP:
    case VK_SPACE: {
      // These open a drop-down; a command on the bar runs by Enter (or a click) only.
      auto items = TUiMenuLoopImpl::VisibleItems(L->BarForm->Menu()->Items());
      if (L->BarIndex >= 0 && L->BarIndex < static_cast<int32_t>(items.size()) &&
          items[static_cast<size_t>(L->BarIndex)]->Count() > 0)
        L->OpenBarItem(L->BarIndex, true);
      break;
    }
    // Opens the drop-down, or, for an item without sub-items, chooses it and ends the loop inside
    // OpenBarItem.
    case VK_RETURN: L->OpenBarItem(L->BarIndex, true); break;
    default: break;
  }
}
}  // namespace

// Returns false only when no menu is tracking; otherwise it consumes every mouse event of every
// form. There are three zones: an open popup level, the bar strip of the bar form, and everywhere
// else.
bool TUiMenuLoop::HandleMouse(TCustomForm* F, const TUiEvent& E) {
  TUiMenuLoopImpl* L = Loop();
  if (!L) return false;
  int32_t lv = L->LevelOf(F);
  TPoint p(E.X, E.Y);
  if (lv >= 0) {
    TPopupWindow* w = L->Levels[static_cast<size_t>(lv)].Win;
    int32_t i = w->ItemAt(p);
    // Hovering or pressing on a different selectable item selects it, closes deeper levels and
    // opens its sub-menu without preselecting. Passing over a separator or empty space keeps the
    // current selection.
    if (E.Type == TUiEvent::Kind::MouseMove || E.Type == TUiEvent::Kind::MouseDown) {
      if (i >= 0 && TUiMenuLoopImpl::Selectable(w->FItems[static_cast<size_t>(i)])) {
        if (w->FSelected != i) {
          L->Select(w, i);
          L->CloseFrom(static_cast<size_t>(lv) + 1);
          if (w->FItems[static_cast<size_t>(i)]->Count() > 0) L->OpenSub(static_cast<size_t>(lv), false);
        }
      }
    } else if (E.Type == TUiEvent::Kind::MouseUp && i >= 0) {
      // Releasing over any item tries to choose it; Choose ignores separators, disabled items and
      // items with sub-items.
      L->Choose(w->FItems[static_cast<size_t>(i)]);
    }
    return true;
  }
  if (F == L->BarForm && E.Y >= 0 && E.Y < F->MenuBarHeight()) {
    int32_t b = BarItemAt(F, p);
    // While nothing is dropped, hovering only highlights. Once a drop-down is open, or the bar is
    // dropped, hovering opens the other title's drop-down.
    if (E.Type == TUiEvent::Kind::MouseMove && b >= 0 && b != L->BarIndex) {
      if (L->Levels.empty() && !L->Dropped) L->SetBarIndex(b);
      else L->MoveToBarItem(b, false);
    }
    if (E.Type == TUiEvent::Kind::MouseDown) {
      // A press outside every title, or on the title whose drop-down is already open, ends the
      // menu; a press on any other title opens it.
      if (b < 0 || (b == L->BarIndex && !L->Levels.empty())) L->Active = false;
      else L->OpenBarItem(b, false);
    }
    return true;
  }
  // A press anywhere else closes the menu; other events there are swallowed.
  if (E.Type == TUiEvent::Kind::MouseDown) L->Active = false;
  return true;
}

bool TUiMenuLoop::HandleKey(TCustomForm*, const TUiEvent& E) {
  TUiMenuLoopImpl* L = Loop();
  if (!L) return false;
  // Key-ups are swallowed so they reach no form while a menu tracks.
  if (E.Type == TUiEvent::Kind::KeyUp) return true;
  // With no drop-down open, bar mode goes to BarKey. Otherwise only Escape acts, and it ends the
  // menu.
  if (L->Levels.empty()) {
    if (L->BarForm && L->BarIndex >= 0) BarKey(L, E);
    else if (E.Type == TUiEvent::Kind::KeyDown && E.Key == VK_ESCAPE) L->Active = false;
    return true;
  }
  size_t last = L->Levels.size() - 1;
  TPopupWindow* w = L->Levels[last].Win;
  if (E.Type == TUiEvent::Kind::Char) {
    // Accelerators act in the deepest level only. The first selectable match is selected, then it
    // either opens its sub-menu with its first item selected or is chosen.
    uint32_t code = static_cast<unsigned char>(E.Text.empty() ? 0 : E.Text[0]);
    for (size_t i = 0; i < w->FItems.size(); ++i) {
      TMenuItem* it = w->FItems[i];
      if (TUiMenuLoopImpl::Selectable(it) && IsAccel(code, it->Caption())) {
        L->Select(w, static_cast<int32_t>(i));
        if (it->Count() > 0) L->OpenSub(last, true);
        else L->Choose(it);
        break;
      }
    }
    return true;
  }
  if (E.Type != TUiEvent::Kind::KeyDown) return true;
  switch (E.Key) {
    case VK_ESCAPE:
      if (last > 0) {
        L->CloseFrom(last);
      } else if (L->BarForm && L->BarIndex >= 0) {
        // The drop-down closes and its title stays selected: the keyboard is still in the bar, where
        // Left and Right walk and Down opens again; a second Escape leaves it.
        L->CloseFrom(0);
        InvalidateBar(L->BarForm);
        if (Application && Application->Backend()) Application->Backend()->RaiseWindow(L->BarForm->BackendWindow());
      } else {
        L->Active = false;
      }
      break;
    case VK_MENU: L->Active = false; break;
    // With nothing selected, Up starts from 0, so the first step wraps to the last selectable
    // item. Down from -1 lands on the first.
    case VK_UP: L->Select(w, L->Next(w, w->FSelected < 0 ? 0 : w->FSelected, -1)); break;
    case VK_DOWN: L->Select(w, L->Next(w, w->FSelected, +1)); break;
    case VK_RIGHT:
    case VK_LEFT: {
      // In a mirrored menu Left opens a sub-menu and Right closes it.
      const bool opens = (E.Key == VK_RIGHT) != (!w->FItems.empty() && TUiMenuLoopImpl::Mirrored(w->FItems[0]));
      // A closing arrow in a sub-menu closes that level. In a top-level drop-down it moves to the
      // neighbouring bar title. In a popup menu without a bar it does nothing.
      if (!opens) {
        if (last > 0) {
          L->CloseFrom(last);
        } else if (L->BarForm) {
          int32_t n = L->BarCount();
          if (n > 0) L->MoveToBarItem((E.Key == VK_RIGHT ? L->BarIndex + 1 : L->BarIndex - 1 + n) % n, true);
        }
        break;
      }
      // An opening arrow on an item without a sub-menu moves along the bar instead.
      if (w->FSelected >= 0 && w->FItems[static_cast<size_t>(w->FSelected)]->Count() > 0) {
        L->OpenSub(last, true);
      } else if (L->BarForm) {
        int32_t n = L->BarCount();
        if (n > 0) L->MoveToBarItem((E.Key == VK_RIGHT ? L->BarIndex + 1 : L->BarIndex - 1 + n) % n, true);
      }
      break;
    }
    case VK_RETURN:
    case VK_SPACE:
      // With nothing selected, Enter and Space do nothing.
      if (w->FSelected >= 0) {
        TMenuItem* it = w->FItems[static_cast<size_t>(w->FSelected)];
        if (it->Count() > 0) L->OpenSub(last, true);
        else L->Choose(it);
      }
      break;
    default: break;
  }
  return true;
}

// Starts a loop only when the press is on a title. OpenBar ignores the request while a loop is
// already tracking.
void TUiMenuLoop::BarMouseDown(TCustomForm* F, const TPoint& P) {
  int32_t b = BarItemAt(F, P);
  if (b < 0) return;
  OpenBar(F, b, false);
}

void TUiMenuLoop::BarMouseMove(TCustomForm* F, const TPoint& P) {
  // Hover tracking runs only while no menu is open. Leaving the bar strip clears the hover.
  if (TUiCore::MenuLoop) return;
  bool onBar = F && F->Menu() && P.Y >= 0 && P.Y < F->MenuBarHeight();
  SetHot(F, onBar ? BarItemAt(F, P) : -1);
}

// The local loop lives for the whole modal session. Keyboard selects the drop-down's first item.
void TUiMenuLoop::OpenBar(TCustomForm* F, int32_t Index, bool Keyboard) {
  if (!F->Menu() || TUiCore::MenuLoop) return;
  TUiMenuLoopImpl L;
  L.BarForm = F;
  L.OpenBarItem(Index, Keyboard);
  // The loop already ended inside OpenBarItem only for a bar item without sub-items. Chosen is
  // null when that item is disabled.
  if (!L.Active) {
    // A bar item without sub-items is a command of its own.
    TMenuItem* c = L.Chosen;
    L.BarIndex = -1;
    InvalidateBar(F);
    if (c) c->Click();
    return;
  }
  RunLoop(L);
}

// Enters keyboard mode on the bar: the first visible title is highlighted, with no drop-down. A
// bar without visible items starts nothing.
void TUiMenuLoop::ActivateBar(TCustomForm* F) {
  if (!F->Menu() || TUiCore::MenuLoop) return;
  TUiMenuLoopImpl L;
  L.BarForm = F;
  if (L.BarCount() == 0) return;
  L.SetBarIndex(0);
  RunLoop(L);
}

// The first enabled title with a matching hotkey wins. The result is true whenever a title
// matched, whether or not OpenBar started a loop.
bool TUiMenuLoop::BarAccelerator(TCustomForm* F, uint32_t Code) {
  auto items = TUiMenuLoopImpl::VisibleItems(F->Menu()->Items());
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i]->Enabled() && IsAccel(Code, items[i]->Caption())) {
      OpenBar(F, static_cast<int32_t>(i), true);
      return true;
    }
  return false;
}

// Only flags the loop. Its windows close when RunLoop's message pump sees Active false and
// returns. Clearing Chosen means no item is clicked.
void TUiMenuLoop::CloseAll() {
  if (TUiMenuLoopImpl* L = Loop()) {
    L->Active = false;
    L->Chosen = nullptr;
  }
}

bool TUiMenuLoop::OwnsWindow(TCustomForm* F) {
  TUiMenuLoopImpl* L = Loop();
  return L && (L->LevelOf(F) >= 0 || L->BarForm == F);
}

// Drops the hover reference to a form that is going away, so later repaints do not touch it.
void TUiMenuLoop::FormGone(TCustomForm* F) {
  if (gHot.Form == F) gHot = {};
}

// Measures with the form's back-buffer canvas, or a 1x1 scratch bitmap when there is none. Titles
// lie left to right from x = 0, each the full bar height, and Index counts visible items only.
// Widths 40 and 55 put index 1 at (40,0)-(95,h). Returns false with no menu or an index out of
// range.
bool TUiMenuLoop::BarItemRect(TCustomForm* F, int32_t Index, TRect& R) {
  if (!F->Menu()) return false;
  TCanvas* c = F->BackBuffer() ? F->BackBuffer()->Canvas() : nullptr;
  TBitmap scratch(1, 1, TPixelFormat::pf32bit);
  if (!c) c = scratch.Canvas();
  c->Font()->Assign(*Screen->MenuFont());
  int32_t h = F->MenuBarHeight(), x = 0, k = 0;
  TMenuItem* root = F->Menu()->Items();
  for (int32_t i = 0; i < root->Count(); ++i) {
    TMenuItem* it = root->Items(i);
    if (!it->Visible()) continue;
    int32_t w = 0, ih = h;
    it->MeasureItem(c, w, ih);
    if (k == Index) {
      R = Rect(x, 0, x + w, h);
      return true;
    }
    x += w;
    ++k;
  }
  return false;
}

void TUiMenuLoop::PaintBar(TCustomForm* F, HDC DC) {
  TMenuItem* root = F->Menu()->Items();
  int32_t h = F->MenuBarHeight();
  // Owner-drawn bars paint their own background. Right of the last item the bar colour goes down
  // only while that item is plain: a lit or open last item leaves what its plain look painted.
  TBrush b;
  b.SetColor(clMenuBar);
  if (!F->Menu()->OwnerDraw()) FillRect(DC, Rect(0, 0, F->Width(), h), b);
  TUiMenuLoopImpl* L = Loop();
  int32_t k = 0;
  for (int32_t i = 0; i < root->Count(); ++i) {
    TMenuItem* it = root->Items(i);
    if (!it->Visible()) continue;
    TRect r;
    if (!BarItemRect(F, k, r)) break;
    TOwnerDrawState st;
    // When a loop owns this bar, its BarIndex shows as hot-light in keyboard mode and as selected
    // while a drop-down is open. Otherwise the hover state from gHot shows.
    bool looping = L && L->BarForm == F;
    if (looping && L->BarIndex == k) st.Include(L->Levels.empty() ? odHotLight : odSelected);
    if (!looping && gHot.Form == F && gHot.Index == k) st.Include(odHotLight);
    if (!it->Enabled()) st += TOwnerDrawState{odDisabled, odGrayed};
    bool last = true;
    // True when no visible item follows this one.
    for (int32_t j = i + 1; j < root->Count(); ++j) last = last && !root->Items(j)->Visible();
    if (F->Menu()->OwnerDraw() && last && !st.Contains(odSelected) && !st.Contains(odHotLight))
      FillRect(DC, Rect(r.Right, 0, F->Width(), h), b);
    DC->Font()->Assign(*Screen->MenuFont());
    SaveDC(DC);
    it->AdvancedDrawItem(DC, r, st, true);
    RestoreDC(DC, -1);
    ++k;
  }
}

// ---- TMenuItem ------------------------------------------------------------------------------

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner), FCommand(++gNextCommand) {}

// Children are detached before deletion, so their destructors do not call Remove on this item.
// Then this item unlinks itself from its own parent.
TMenuItem::~TMenuItem() {
  while (!FItems.empty()) {
    TMenuItem* c = FItems.back();
    FItems.pop_back();
    c->FParent = nullptr;
    delete c;
  }
  if (FParent) FParent->Remove(this);
}

// Setting an equal value returns early and reports nothing. Changes that affect size pass Rebuild
// true; changes of state pass false.
void TMenuItem::SetCaption(const std::string& Value) {
  if (Value == FCaption) return;
  FCaption = Value;
  MenuChanged(true);
}

// Checking a radio item unchecks the others of its group; unchecking an item leaves the siblings
// alone.
void TMenuItem::SetChecked(bool Value) {
  if (Value == FChecked) return;
  FChecked = Value;
  if (Value && FRadioItem) TurnSiblingsOff();
  MenuChanged(false);
}

// Siblings are the items of the same parent that are radio items in the same group. Their field is
// written directly, which avoids running the turn-off logic again, and each changed sibling
// reports itself.
void TMenuItem::TurnSiblingsOff() {
  if (!FParent) return;
  for (TMenuItem* s : FParent->FItems)
    if (s != this && s->FRadioItem && s->FGroupIndex == FGroupIndex && s->FChecked) {
      s->FChecked = false;
      s->MenuChanged(false);
    }
}

void TMenuItem::SetRadioItem(bool Value) {
  if (Value == FRadioItem) return;
  FRadioItem = Value;
  if (FChecked && Value) TurnSiblingsOff();
  MenuChanged(false);
}

// Reports no change for this item itself; only siblings that get unchecked report.
void TMenuItem::SetGroupIndex(uint8_t Value) {
  if (Value == FGroupIndex) return;
  FGroupIndex = Value;
  if (FChecked && FRadioItem) TurnSiblingsOff();
}

// No equality check here, so every call reports a change.
void TMenuItem::SetShortCut(TShortCut Value) {
  FShortCut = Value;
  MenuChanged(true);
}

void TMenuItem::SetImageIndex(int32_t Value) {
  if (Value == FImageIndex) return;
  FImageIndex = Value;
  MenuChanged(true);
}

// Created on first access, so the result is never null.
TBitmap* TMenuItem::Bitmap() {
  if (!FBitmap) FBitmap = std::make_unique<TBitmap>();
  return FBitmap.get();
}

void TMenuItem::SetVisible(bool Value) {
  if (Value == FVisible) return;
  FVisible = Value;
  MenuChanged(true);
}

void TMenuItem::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  MenuChanged(false);
}

void TMenuItem::SetBreak(bool Value) {
  FBreak = Value;
  MenuChanged(true);
}

void TMenuItem::SetDefault(bool Value) {
  FDefault = Value;
  MenuChanged(false);
}

// The free notification lets Notification clear this pointer when the list is destroyed.
void TMenuItem::SetSubMenuImages(TImageList* v) {
  if (FSubMenuImages) FSubMenuImages->RemoveFreeNotification(this);
  FSubMenuImages = v;
  if (v) v->FreeNotification(this);
  MenuChanged(true);
}

void TMenuItem::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FSubMenuImages) FSubMenuImages = nullptr;
}

int32_t TMenuItem::MenuIndex() const { return FParent ? FParent->IndexOf(this) : -1; }

// The new position is clamped: with 3 items, moving to 10 puts the item last. An item without a
// parent is left as it is.
void TMenuItem::SetMenuIndex(int32_t Value) {
  if (!FParent) return;
  TMenuItem* p = FParent;
  auto& v = p->FItems;
  v.erase(std::find(v.begin(), v.end(), this));
  Value = std::clamp<int32_t>(Value, 0, static_cast<int32_t>(v.size()));
  v.insert(v.begin() + Value, this);
  MenuChanged(true);
}

void TMenuItem::Add(TMenuItem* Item) { Insert(Count(), Item); }

// Null is ignored, an item that already has a parent throws, and the index is clamped. A checked
// radio item unchecks its new siblings. MenuChanged runs after FParent is set so the change
// reaches the owning menu.
void TMenuItem::Insert(int32_t Index, TMenuItem* Item) {
  if (!Item) return;
  if (Item->FParent) throw EInvalidOperation("Menu inserted twice");
  Index = std::clamp<int32_t>(Index, 0, Count());
  FItems.insert(FItems.begin() + Index, Item);
  Item->FParent = this;
  if (Item->FChecked && Item->FRadioItem) Item->TurnSiblingsOff();
  MenuChanged(true);
}

// Only unlinks the item; the caller then owns it. An index out of range throws.
void TMenuItem::Delete(int32_t Index) {
  if (Index < 0 || Index >= Count()) throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  TMenuItem* it = FItems[static_cast<size_t>(Index)];
  FItems.erase(FItems.begin() + Index);
  it->FParent = nullptr;
  MenuChanged(true);
}

// An item that is not a child is ignored.
void TMenuItem::Remove(TMenuItem* Item) {
  int32_t i = IndexOf(Item);
  if (i >= 0) Delete(i);
}

// Deletes the children too, unlike Delete.
void TMenuItem::Clear() {
  while (!FItems.empty()) {
    TMenuItem* c = FItems.back();
    FItems.pop_back();
    c->FParent = nullptr;
    delete c;
  }
  MenuChanged(true);
}

int32_t TMenuItem::IndexOf(const TMenuItem* Item) const {
  auto it = std::find(FItems.begin(), FItems.end(), Item);
  return it == FItems.end() ? -1 : static_cast<int32_t>(it - FItems.begin());
}

// Compares captions without hotkey markers and ignores ASCII case. Only direct children are
// searched, and the first match wins.
TMenuItem* TMenuItem::Find(const std::string& ACaption) const {
  std::string want = StripHotkey(ACaption);
  for (TMenuItem* i : FItems)
    if (SameTextCI(StripHotkey(i->FCaption), want)) return i;
  return nullptr;
}

// Walks to the root and returns the root's FMenu.
TMenu* TMenuItem::GetParentMenu() const {
  const TMenuItem* i = this;
  while (i->FParent) i = i->FParent;
  return i->FMenu;
}

// The nearest ancestor with SubMenuImages wins, then the menu's Images. An item's own
// FSubMenuImages is for its children, not for itself.
TImageList* TMenuItem::GetImageList() const {
  for (const TMenuItem* p = FParent; p; p = p->FParent)
    if (p->FSubMenuImages) return p->FSubMenuImages;
  TMenu* m = GetParentMenu();
  return m ? m->Images() : nullptr;
}

// A bar title gets its rect in form coordinates, from its index among visible siblings. Any other
// item has a rect only while it shows in an open level, in that popup's whole-window coordinates;
// otherwise the result is false.
bool TMenuItem::ItemRect(TRect& R) const {
  TUiMenuLoopImpl* L = Loop();
  if (FParent && FParent->FMenu && dynamic_cast<TMainMenu*>(FParent->FMenu)) {
    TWinControl* w = FParent->FMenu->WindowHandleControl();
    auto* f = dynamic_cast<TCustomForm*>(w);
    if (!f) return false;
    int32_t k = 0;
    for (TMenuItem* s : FParent->FItems) {
      if (!s->Visible()) continue;
      if (s == this) return TUiMenuLoop::BarItemRect(f, k, R);
      ++k;
    }
    return false;
  }
  if (!L) return false;
  for (auto& lv : L->Levels)
    for (size_t i = 0; i < lv.Win->FItems.size(); ++i)
      if (lv.Win->FItems[i] == this) {
        R = lv.Win->FRects[i];
        return true;
      }
  return false;
}

// Finds the open popup whose parent item is this one. BoundsRect is the form's bounds, which is
// only the shown part when a region is set.
bool TMenuItem::PopupWindowRect(TRect& R) const {
  TUiMenuLoopImpl* L = Loop();
  if (!L) return false;
  for (auto& lv : L->Levels)
    if (lv.Win->FItem == this) {
      R = lv.Win->BoundsRect();
      return true;
    }
  return false;
}

bool TMenuItem::ScreenRect(TRect& R) const {
  if (!ItemRect(R)) return false;
  if (FParent && FParent->FMenu && dynamic_cast<TMainMenu*>(FParent->FMenu)) {
    auto* f = dynamic_cast<TCustomForm*>(FParent->FMenu->WindowHandleControl());
    if (!f) return false;
    OffsetRect(R, f->Left(), f->Top());
    return true;
  }
  // Reached only after ItemRect succeeded for a non-bar item, which needs a running loop, so
  // Loop() is set here.
  for (auto& lv : Loop()->Levels)
    if (std::find(lv.Win->FItems.begin(), lv.Win->FItems.end(), this) != lv.Win->FItems.end()) {
      OffsetRect(R, lv.Win->FWin.Left, lv.Win->FWin.Top);
      return true;
    }
  return false;
}

// AutoCheck acts only on items without sub-items: a radio item becomes checked and others toggle.
// This happens before OnClick, so the handler sees the new state. OnClick takes precedence over
// the action link.
void TMenuItem::Click() {
  if (FAutoCheck && FItems.empty()) SetChecked(FRadioItem ? true : !FChecked);
  if (OnClick)
    OnClick(this);
  else if (FActionLink)
    FActionLink->Execute(this);
}

// An item outside any menu tree reports nothing.
void TMenuItem::MenuChanged(bool Rebuild) {
  TMenu* m = GetParentMenu();
  if (m) m->MenuChanged(this, this, Rebuild);
}

namespace {
// True when the item's parent is the root item of a TMainMenu.
bool IsBarItem(const TMenuItem* I) {
  return I->Parent() && I->Parent()->GetParentMenu() && I->Parent()->Parent() == nullptr &&
         dynamic_cast<TMainMenu*>(I->Parent()->GetParentMenu());
}
}  // namespace

// Owner-drawn menus start from default sizes that OnMeasureItem may change; without a handler,
// normal measuring overwrites them. Bar titles are text width plus 12 at the system menu height,
// and separators are 8 high. A plain item with no images, 60-pixel text and a 40-pixel shortcut is
// 22 + 60 + 64 + 24 = 170 wide.
void TMenuItem::MeasureItem(TCanvas* ACanvas, int32_t& Width, int32_t& Height) {
  bool bar = IsBarItem(this);
  TMenu* m = GetParentMenu();
  TImageList* il = GetImageList();
  if (m && m->OwnerDraw()) {
    if (bar) {
      Width = 19;
      Height = GetSystemMetrics(SM_CYMENU);
    } else {
      Width = 0;
      Height = il ? il->Height() + 3 : (FBitmap && !FBitmap->Empty() ? 16 + 3 : 16 + 3);
    }
    if (OnMeasureItem) {
      OnMeasureItem(this, ACanvas, Width, Height);
      return;
    }
  }
  std::string text = StripHotkey(FCaption);
  if (bar) {
    Width = ACanvas->TextWidth(text) + 12;
    Height = GetSystemMetrics(SM_CYMENU);
    return;
  }
  if (IsLine()) {
    Width = 0;
    Height = 8;
    return;
  }
  // Empty text is measured as "W" so the item still gets a text-sized height.
  int32_t th = ACanvas->TextHeight(text.empty() ? std::string("W") : text);
  Height = std::max(th + 6, 19);
  if (il) Height = std::max(Height, il->Height() + 3);
  int32_t sc = FShortCut ? ACanvas->TextWidth(ShortCutToText(FShortCut)) + 24 : 0;
  int32_t imgW = il ? il->Width() + 6 : 22;
  Width = imgW + ACanvas->TextWidth(text) + sc + 24;
}

// In owner-drawn menus, OnAdvancedDrawItem wins over OnDrawItem, and either one replaces all
// default drawing. By default: the background, then a title centred on the bar, or an etched line
// for a separator, or image or check mark, caption, shortcut and sub-menu arrow.
void TMenuItem::AdvancedDrawItem(TCanvas* C, const TRect& R, TOwnerDrawState State, bool TopLevel) {
  TMenu* m = GetParentMenu();
  if (m && m->OwnerDraw()) {
    if (OnAdvancedDrawItem) {
      OnAdvancedDrawItem(this, C, R, State);
      return;
    }
    if (OnDrawItem) {
      OnDrawItem(this, C, R, State.Contains(odSelected));
      return;
    }
  }
  bool sel = State.Contains(odSelected);
  TBrush b;
  b.SetColor(sel ? clHighlight : (TopLevel ? clMenuBar : clMenu));
  FillRect(C, R, b);
  TColor text = !FEnabled ? clGrayText : sel ? clHighlightText : clMenuText;
  SetBkMode(C, TRANSPARENT);
  SetTextColor(C, text);
  std::string caption = StripHotkey(FCaption);
  if (TopLevel) {
    TRect r = R;
    DrawText(C, caption, r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    return;
  }
  if (IsLine()) {
    int32_t y = (R.Top + R.Bottom) / 2 - 1;
    TRect line = Rect(R.Left + 2, y, R.Right - 2, y + 2);
    DrawEdge(C, line, EDGE_ETCHED, BF_TOP);
    return;
  }
  TImageList* il = GetImageList();
  int32_t imgW = il ? il->Width() + 6 : 22;
  // The image shows only for a valid index. A checked item without one gets a radio dot or tick
  // centred in the image column.
  if (il && FImageIndex >= 0 && FImageIndex < il->Count()) {
    il->Draw(C, R.Left + 3, R.Top + (R.Height() - il->Height()) / 2, FImageIndex, FEnabled);
  } else if (FChecked) {
    TBrush mark;
    mark.SetColor(text);
    int32_t cx = R.Left + imgW / 2, cy = (R.Top + R.Bottom) / 2;
    if (FRadioItem) {
      // Two overlapping rects make a 6x6 square with its corners cut.
      TRect dot = Rect(cx - 3, cy - 3, cx + 3, cy + 3);
      FillRect(C, Rect(dot.Left + 1, dot.Top, dot.Right - 1, dot.Bottom), mark);
      FillRect(C, Rect(dot.Left, dot.Top + 1, dot.Right, dot.Bottom - 1), mark);
    } else {
      // Seven columns, one pixel wide and 3 high, whose tops step down from cy-1 to cy+1 and back
      // up to cy-2, drawing a tick.
      for (int i = 0; i < 7; ++i) {
        int32_t y = i < 3 ? cy - 1 + i : cy + 1 - (i - 3);
        FillRect(C, Rect(cx - 3 + i, y, cx - 2 + i, y + 3), mark);
      }
    }
  }
  // The caption sits after the image column with 16 pixels kept free on the right; the shortcut is
  // right-aligned in the same rect.
  TRect tr = Rect(R.Left + imgW, R.Top, R.Right - 16, R.Bottom);
  DrawText(C, caption, tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  if (FShortCut) {
    TRect sr = tr;
    DrawText(C, ShortCutToText(FShortCut), sr, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
  }
  if (!FItems.empty()) {
    TBrush a;
    a.SetColor(text);
    int32_t x = R.Right - 10, cy = (R.Top + R.Bottom) / 2;
    // Column i spans cy-3+i to cy+4-i, giving heights 7, 5, 3 and 1: a triangle pointing right.
    for (int i = 0; i < 4; ++i) FillRect(C, Rect(x + i, cy - 3 + i, x + i + 1, cy + 4 - i), a);
  }
}

// ---- TMenu, TMainMenu, TPopupMenu ------------------------------------------------------------

TMenu::TMenu(TComponent* AOwner) : TComponent(AOwner), FItems(std::make_unique<TMenuItem>(nullptr)) {
  // GetParentMenu finds the menu through this link on the root item.
  FItems->FMenu = this;
}

TMenu::~TMenu() {
  // Asks a running loop to end before the items are freed.
  if (TUiCore::MenuLoop) TUiMenuLoop::CloseAll();
  FItems.reset();
}

void TMenu::SetImages(TImageList* Value) {
  if (FImages) FImages->RemoveFreeNotification(this);
  FImages = Value;
  if (Value) Value->FreeNotification(this);
  MenuChanged(this, nullptr, true);
}

void TMenu::SetOwnerDraw(bool Value) {
  if (Value == FOwnerDraw) return;
  FOwnerDraw = Value;
  MenuChanged(this, nullptr, true);
}

void TMenu::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FImages) FImages = nullptr;
}

namespace {
// Depth-first search in tree order. Hidden or disabled items are skipped together with everything
// under them. Only an item without sub-items can match, and the first match is clicked.
bool RunShortCut(TMenuItem* Parent, TShortCut S) {
  for (int32_t i = 0; i < Parent->Count(); ++i) {
    TMenuItem* it = Parent->Items(i);
    if (!it->Visible() || !it->Enabled()) continue;
    if (it->ShortCut() == S && it->Count() == 0) {
      it->Click();
      return true;
    }
    if (it->Count() > 0 && RunShortCut(it, S)) return true;
  }
  return false;
}
// Depth-first search that includes hidden and disabled items; the root itself is not checked.
TMenuItem* FindCommand(TMenuItem* Parent, uint32_t Command) {
  for (int32_t i = 0; i < Parent->Count(); ++i) {
    TMenuItem* it = Parent->Items(i);
    if (it->Command() == Command) return it;
    if (TMenuItem* f = FindCommand(it, Command)) return f;
  }
  return nullptr;
}
}  // namespace

bool TMenu::IsShortCut(uint16_t Key, TShiftState Shift) {
  TShortCut s = ShortCut(Key, Shift);
  // A key that cannot form a shortcut runs nothing.
  if (s == 0) return false;
  return RunShortCut(FItems.get(), s);
}

TMenuItem* TMenu::FindItem(uint32_t Command) const { return FindCommand(FItems.get(), Command); }

// Realigns and repaints the owning form, and repaints open popups. Their item rects stay as they
// were measured when they opened.
void TMenu::MenuChanged(TObject* Sender, TMenuItem* Source, bool Rebuild) {
  if (TWinControl* w = WindowHandleControl()) {
    if (auto* f = dynamic_cast<TCustomForm*>(w)) {
      // The bar may have appeared or gone: the client area follows.
      f->Realign();
      f->Invalidate();
    }
  }
  if (TUiMenuLoopImpl* L = Loop())
    for (auto& lv : L->Levels) lv.Win->Invalidate();
  if (OnChange) OnChange(this);
}

TMainMenu::TMainMenu(TComponent* AOwner) : TMenu(AOwner) {}

// Prefers the owner form when it shows this menu, then searches every form. Null means no form
// shows this menu.
TWinControl* TMainMenu::WindowHandleControl() const {
  auto* f = dynamic_cast<TCustomForm*>(Owner());
  if (f && f->Menu() == this) return f;
  for (TCustomForm* g : TUiCore::Forms())
    if (g->Menu() == this) return g;
  return nullptr;
}

void TMainMenu::OpenBarItem(int32_t Index) {
  if (auto* f = dynamic_cast<TCustomForm*>(WindowHandleControl())) TUiMenuLoop::OpenBar(f, Index, true);
}

TPopupMenu::TPopupMenu(TComponent* AOwner) : TMenu(AOwner) {}
TPopupMenu::~TPopupMenu() = default;

TBiDiMode TMenu::BiDiMode() const {
  // With ParentBiDiMode and a control as owner, the owner's mode applies; otherwise the menu's
  // own.
  if (FParentBiDiMode)
    if (auto* c = dynamic_cast<TControl*>(Owner())) return c->BiDiMode();
  return FBiDiMode;
}

void TPopupMenu::Popup(int32_t X, int32_t Y) {
  if (TUiCore::MenuLoop) return;
  // OnPopup runs before the visibility check, so its handler can show or hide items.
  if (OnPopup) OnPopup(this);
  TUiMenuLoopImpl L;
  auto items = TUiMenuLoopImpl::VisibleItems(Items());
  if (items.empty()) return;
  // The root item of a popup menu is not clicked when it opens.
  auto saved = Items()->OnClick;
  // Open clicks its parent, so the root's handler is taken out for that call and put back after.
  Items()->OnClick = nullptr;
  // X and Y are screen coordinates. With no LeftEdge, a popup that overflows shifts back onto the
  // screen instead of flipping.
  L.Open(Items(), X, Y, false);
  Items()->OnClick = saved;
  RunLoop(L);
}

bool MenuIsTracking() { return TUiCore::MenuLoop != nullptr; }

// Lists the open popup windows from the outermost level to the deepest; the list is empty when no
// menu tracks.
std::vector<TCustomForm*> MenuPopupForms() {
  std::vector<TCustomForm*> v;
  if (TUiMenuLoopImpl* L = Loop())
    for (auto& lv : L->Levels) v.push_back(lv.Win);
  return v;
}

void CloseMenus() { TUiMenuLoop::CloseAll(); }
