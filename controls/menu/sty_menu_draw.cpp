/*
 * Measures and paints owner-drawn menu items in the look of the active styler of the item's menu
 * host. The predicates place an item in the menu tree (bar item, top level, first drop-down level,
 * after a column break, first or last visible) and steer both measuring and painting.
 * MeasureStyledItem adds up icon-bar room, image or bitmap size, caption and shortcut text in the
 * font the styler picks, plus side-bar room. DrawStyledItem first paints the popup columns under
 * the item (side bar, icon bar, background and picture), then a separator or the item body, and
 * last the popup frame. Both return at once when the item has no host or no active styler.
 */
#include "controls/menu/sty_menu_draw.h"

#include <algorithm>

#include "controls/menu/sty_main_menu.h"
#include "controls/menu/sty_menu_util.h"
#include "platform/base/system.h"
#include "platform/ui/forms.h"
#include "platform/ui/imglist.h"
#include "platform/ui/mdi.h"
#include "platform/ui/messages.h"

namespace StyMenus {

namespace {

// Shortcut bit that MenuShortCutText shows as a "Win+" prefix and MeasureStyledItem gives extra
// width.
constexpr uint32_t kWinKey = 0x200;
// Width added to every measured popup item and taken off the right of the popup rectangle before
// its columns are painted.
constexpr int32_t kPopupStrip = 17;

// Null when the item has no host or the host has no active styler; the public entry points then do
// nothing.
TCustomStyMenuStyler* StylerOf(const TMenuItem* Item) {
  IStyMenuHost* H = GetMenuHost(Item);
  return H ? H->GetActiveStyler() : nullptr;
}

// Non-null only when the item's parent is the menu's root item, i.e. the item sits directly in the
// menu's own item list.
TMenu* ParentMenuComponent(const TMenuItem* Item) {
  // The root item of a menu stands for the menu itself.
  const TMenuItem* P = Item->Parent();
  return P && !P->Parent() ? P->GetParentMenu() : nullptr;
}

// Includes the item itself when visible; empty for an item without a parent.
std::vector<TMenuItem*> VisibleSiblings(const TMenuItem* Item) {
  std::vector<TMenuItem*> V;
  const TMenuItem* P = Item->Parent();
  if (!P) return V;
  for (int32_t i = 0; i < P->Count(); ++i)
    if (P->Items(i)->Visible()) V.push_back(P->Items(i));
  return V;
}

bool HasVisibleChild(const TMenuItem* Item) {
  for (int32_t i = 0; i < Item->Count(); ++i)
    if (Item->Items(i)->Visible()) return true;
  return false;
}

// Size of a button of the menu bar (the platform has no metric of its own for it).
int32_t MenuButtonSize() { return GetSystemMetrics(SM_CYMENU) - 1; }

const TFont& PlatformMenuFont() { return *Screen->MenuFont(); }

// The monochrome glyph's black pixels in Color; white ones are left alone.
void DrawMonoGlyph(TCanvas* Canvas, int32_t X, int32_t Y, const TBitmap* Glyph, TColor Color) {
  if (!Glyph || Glyph->Empty()) return;
  TBrush B;
  B.SetColor(Color);
  for (int32_t Row = 0; Row < Glyph->Height(); ++Row)
    for (int32_t Col = 0; Col < Glyph->Width(); ++Col)
      if ((Glyph->GetPixel(Col, Row) & 0xFFFFFF) != 0xFFFFFF) ::FillRect(Canvas, TRect(X + Col, Y + Row, X + Col + 1, Y + Row + 1), B);
}

TMenuItem* FirstVisibleChild(const TMenuItem* Item) {
  for (int32_t i = 0; i < Item->Count(); ++i)
    if (Item->Items(i)->Visible()) return Item->Items(i);
  return nullptr;
}

// The union of the rectangles of the item's siblings, in the item's paint coordinates.
TRect PopupItemsRect(const TMenuItem* Item) {
  TRect U(0, 0, 0, 0);
  bool Any = false;
  for (TMenuItem* S : VisibleSiblings(Item)) {
    TRect R;
    if (!S->ItemRect(R)) continue;
    if (!Any) U = R;
    else UnionRect(U, U, R);
    Any = true;
  }
  OffsetRect(U, -U.Left, -U.Top);
  return U;
}

}  // namespace

// ---- predicates ----------------------------------------------------------------------------

bool IsRootItem(const TMenuItem* Item) { return dynamic_cast<TMainMenu*>(ParentMenuComponent(Item)) != nullptr; }

// True for direct items of any menu; IsRootItem narrows this to the items of a main menu bar.
bool IsTopLevelItem(const TMenuItem* Item) { return ParentMenuComponent(Item) != nullptr; }

// A popup menu's direct items, or the items of a drop-down opened from a bar item.
bool IsFirstLevelItem(const TMenuItem* Item) {
  TMenu* M = ParentMenuComponent(Item);
  if (dynamic_cast<TPopupMenu*>(M)) return true;
  return Item->Parent() && IsRootItem(Item->Parent());
}

// In a main menu only the drop-down of the first visible bar item counts; in other menus the
// top-level items do.
bool InFirstVisibleDropDown(const TMenuItem* Item) {
  TMenu* M = Item->GetParentMenu();
  if (!dynamic_cast<TMainMenu*>(M)) return IsTopLevelItem(Item);
  TMenuItem* First = FirstVisibleChild(M->Items());
  return First && Item->Parent() == First;
}

bool IsFirstVisibleItem(const TMenuItem* Item) {
  auto V = VisibleSiblings(Item);
  return !V.empty() && V.front() == Item;
}

// Scans back from the item itself; any visible sibling at or before it with Break set puts it in a
// later column, where no side bar is reserved.
bool IsAfterColumnBreak(const TMenuItem* Item) {
  const TMenuItem* P = Item->Parent();
  if (!P) return false;
  for (int32_t i = P->IndexOf(Item); i >= 0; --i)
    if (P->Items(i)->Visible() && P->Items(i)->Break()) return true;
  return false;
}

bool IsLastBarItem(const TMenuItem* Item) {
  if (!IsRootItem(Item)) return false;
  auto V = VisibleSiblings(Item);
  return !V.empty() && V.back() == Item;
}

// Bar items never show the side bar; the styler's VisibleIn chooses which drop-down items do.
bool SideBarShown(const TMenuItem* Item) {
  TCustomStyMenuStyler* S = StylerOf(Item);
  if (!S || !S->SideBar()->Visible()) return false;
  switch (S->SideBar()->VisibleIn()) {
    case TSideBarVisibleIn::viFirstVisible: return InFirstVisibleDropDown(Item);
    case TSideBarVisibleIn::viFirstLevel: return IsFirstLevelItem(Item);
    case TSideBarVisibleIn::viAnyLevel: return !IsRootItem(Item);
  }
  return false;
}

// Counts ancestors minus one, so direct items of a menu (parent is the root item) are level 0 and
// their children level 1.
int32_t ItemLevel(const TMenuItem* Item) {
  int32_t N = 0;
  for (const TMenuItem* P = Item->Parent(); P; P = P->Parent()) ++N;
  return N - 1;
}

// Room between a popup item's caption and its shortcut, as plain menus leave it.
constexpr int32_t kShortCutGap = 24;

// A shortcut with the kWinKey bit reads as "Win+" followed by the platform's text for it.
std::string MenuShortCutText(TShortCut ShortCut) {
  std::string T = ShortCutToText(ShortCut);
  return (ShortCut & kWinKey) ? "Win+" + T : T;
}

// ---- measuring -----------------------------------------------------------------------------

void MeasureStyledItem(TMenuItem* Item, TCanvas* Canvas, int32_t& Width, int32_t& Height, bool SideBar) {
  TCustomStyMenuStyler* S = StylerOf(Item);
  if (!S) return;
  bool Root = IsRootItem(Item);
  // Bar items start as a square menu button; later steps replace or add to this width.
  if (Root) Width = Height = MenuButtonSize();
  // A separator's height is its line width plus 2; it returns before any text or font work.
  if (Item->IsLine()) {
    Height = S->Separator()->Width() + 2;
    Width = -2;
    return;
  }
  // Popup items start from the icon bar width, whatever the incoming Width was.
  if (!Root) Width = S->IconBar()->Size();
  TImageList* IL = Item->GetImageList();
  // A popup item with any image list, or a bar item with an image index, sizes from the list: bar
  // width becomes the image width, popup height grows to at least the image height.
  if (IL && (Item->ImageIndex() > -1 || !Root)) {
    if (Root) Width = IL->Width();
    else Height = std::max(Height, IL->Height());
  } else if (Item->HasBitmap() && !Item->Bitmap()->Empty()) {
    if (Root) Width = 16;
    else Height = std::max(Height, 16);
  } else {
    // A bar item without glyph starts at -7 so that adding the text width and 7 below leaves just
    // the text width.
    if (Root) Width = -7;
    else Height -= 3;
  }
  // Popup padding: e.g. icon bar 24 gives width 39 before text; height gains 5.
  if (!Root) {
    Width += 15;
    Height += 5;
  }
  std::string Text = Item->Caption();
  if (Item->ShortCut()) Text += MenuShortCutText(Item->ShortCut());
  // The DC and font are saved so measuring leaves the canvas as it was found.
  SaveDC(Canvas);
  TFont Saved;
  Saved.Assign(*Canvas->Font());
  if (IsTopLevelItem(Item)) {
    Canvas->Font()->Assign(S->RootItem()->UseSystemFont() ? PlatformMenuFont() : *S->RootItem()->Font());
  } else if (!S->UseSystemFont()) {
    Canvas->Font()->Assign(*S->Font());
  } else if (!S->SelectedItem()->UseSystemFont()) {
    Canvas->Font()->Assign(*S->SelectedItem()->Font());
  } else {
    Canvas->Font()->Assign(PlatformMenuFont());
  }
  TRect T(0, 0, 0, 0);
  // DT_CALCRECT only fills T with the extent of caption and shortcut together; nothing is drawn.
  DrawText(Canvas, Text, T, DT_CALCRECT | DT_SINGLELINE);
  Width += RectWidth(T) + 7;
  // With the styler's own font the height follows the text (text height plus 6), dropping the
  // image-based height.
  if (!S->UseSystemFont()) Height = RectHeight(T) + 6;
  if (!Root) {
    // The shortcut stands in a column of its own at the right, apart from the caption.
    if (Item->ShortCut()) Width += kShortCutGap;
    if (Item->ShortCut() & kWinKey) Width += Canvas->TextWidth("Win+");
    // Matches DrawStyledItem, which shifts items right by the side bar only outside later columns.
    if (SideBar && !IsAfterColumnBreak(Item)) Width += S->SideBar()->Size() + S->SideBar()->SplitterWidth();
    // Rounds up to an even height: 21 becomes 22, 20 stays 20.
    Height = ((Height + 1) / 2) * 2;
    Width += kPopupStrip;
  }
  Canvas->Font()->Assign(Saved);
  RestoreDC(Canvas, -1);
}

// ---- painting ------------------------------------------------------------------------------

namespace {

// R is the item rectangle after the side-bar shift; K is the square cell on the icon bar and G the
// glyph rectangle inside it, both set by DrawItemBody before DrawCheckGlyph reads them.
struct TBody {
  TMenuItem* Item;
  TCanvas* Canvas;
  TCustomStyMenuStyler& S;
  TOwnerDrawState State;
  TRect R, K, G;
  bool Selected() const { return State.Contains(odSelected); }
  bool Disabled() const { return State.Contains(odDisabled); }
};

// The menu an item belongs to reads right to left.
bool ItemMenuRightToLeft(const TMenuItem* Item) {
  const TMenu* M = Item->GetParentMenu();
  return M && M->IsRightToLeft();
}

void DrawItemText(const TBody& B, const std::string& Text, uint32_t Format, TRect& R) {
  TCanvas* C = B.Canvas;
  if (ItemMenuRightToLeft(B.Item)) Format |= DT_RIGHT | DT_RTLREADING;
  std::string T = Text;
  // Measuring an empty caption or a lone "&" would give no extent, so a space is measured instead.
  if ((Format & DT_CALCRECT) && (T.empty() || T == "&")) T += " ";
  SetBkMode(C, TRANSPARENT);
  C->Brush()->SetStyle(TBrushStyle::bsClear);
  TCustomStyMenuStyler& S = B.S;
  if (IsTopLevelItem(B.Item)) {
    C->Font()->Assign(S.RootItem()->UseSystemFont() ? PlatformMenuFont() : *S.RootItem()->Font());
    if (B.Selected() && S.RootItem()->SelectedTextColor() != clNone)
      C->Font()->SetColor(S.RootItem()->SelectedTextColor());
    else if (B.State.Contains(odHotLight) && S.RootItem()->HoverTextColor() != clNone)
      C->Font()->SetColor(S.RootItem()->HoverTextColor());
  } else if (!B.Selected()) {
    C->Font()->Assign(S.UseSystemFont() ? PlatformMenuFont() : *S.Font());
  } else {
    C->Font()->Assign(S.SelectedItem()->UseSystemFont() ? PlatformMenuFont() : *S.SelectedItem()->Font());
  }
  if (B.Item->Default()) {
    TFontStyles St = C->Font()->Style();
    St.Include(TFontStyle::fsBold);
    C->Font()->SetStyle(St);
  }
  // A disabled unselected item is drawn twice: a highlight copy offset by one pixel, then shadow
  // text over it; a selected one uses shadow, or highlight when the highlight colour equals the
  // shadow colour.
  if (B.Disabled()) {
    if (!B.Selected()) {
      TRect O = R;
      OffsetRect(O, 1, 1);
      SetTextColor(C, clBtnHighlight);
      DrawText(C, T, O, Format);
      C->Font()->SetColor(clBtnShadow);
    } else {
      C->Font()->SetColor(ColorToRGB(clHighlight) == ColorToRGB(clBtnShadow) ? clBtnHighlight : clBtnShadow);
    }
  }
  // DrawText uses the device's text colour, so the chosen font colour is copied there.
  SetTextColor(C, C->Font()->Color());
  DrawText(C, T, R, Format);
}

void DrawCheckGlyph(TBody& B) {
  bool Radio = B.Item->RadioItem();
  const TMarkColors& Sel = Radio ? B.S.SelectedItem()->Radio() : B.S.SelectedItem()->Check();
  const TMarkColors& Bar = Radio ? B.S.IconBar()->Radio() : B.S.IconBar()->Check();
  // Radio or check colours, taken from the selected-item look when selected and from the icon bar
  // otherwise.
  const TMarkColors& M = B.Selected() ? Sel : Bar;
  DrawGradientFrame(B.Canvas, B.K, M.Color[0], M.Color[1], M.Direction, M.Border, !B.Disabled());
  TBitmap Mark;
  Mark.Assign(Radio ? *B.S.Glyphs()->Radio() : *B.S.Glyphs()->Check());
  if (B.Selected()) {
    TBrush F;
    F.SetColor(B.S.SelectedItem()->BorderColor());
    if (B.S.SelectedItem()->BorderColor() != clNone) ::FrameRect(B.Canvas, B.R, F);
  }
  DrawMonoGlyph(B.Canvas, B.G.Left, B.G.Top, &Mark, clBtnText);
}

void DrawSubMenuArrow(TBody& B) {
  const TBitmap* Arrow = B.S.Glyphs()->SubMenu();
  // Centres the arrow near the right edge: for R.Top 0 and R.Bottom 22, Y is 8 and the box runs 8
  // to 14 vertically.
  int32_t Y = (B.R.Top + B.R.Bottom - 5) / 2;
  TRect A = FitRectCentered(TRect(B.R.Right - 8, Y, B.R.Right - 5, Y + 6), Arrow->Width(), Arrow->Height());
  // A right-to-left menu on a right-to-left system opens its sub-menus leftwards, so its arrows
  // point left from the item's left end; no window mirroring does it for us, so the glyph is drawn
  // turned over in the mirrored place.
  const TMenu* M = B.Item->GetParentMenu();
  if (SysLocaleMiddleEast() && M && M->BiDiMode() == TBiDiMode::bdRightToLeft && Arrow && !Arrow->Empty()) {
    // Moves A so its gap from R.Left equals its old gap from R.Right: R 0..100 and A 92..95 shift
    // by -87 to 5..8.
    OffsetRect(A, B.R.Left + B.R.Right - A.Left - A.Right, 0);
    TBitmap Mirrored;
    Mirrored.Assign(*Arrow);
    // Flips the glyph's columns so the arrow points the other way.
    for (int32_t Row = 0; Row < Arrow->Height(); ++Row)
      for (int32_t Col = 0; Col < Arrow->Width(); ++Col)
        Mirrored.SetPixel(Col, Row, Arrow->GetPixel(Arrow->Width() - 1 - Col, Row));
    DrawMonoGlyph(B.Canvas, A.Left, A.Top, &Mirrored, clBlack);
    return;
  }
  DrawMonoGlyph(B.Canvas, A.Left, A.Top, Arrow, clBlack);
}

void DrawItemBody(TBody& B) {
  TMenuItem* It = B.Item;
  TCustomStyMenuStyler& S = B.S;
  TCanvas* C = B.Canvas;
  const TRect& R = B.R;
  bool Root = IsRootItem(It);
  TRootItem* RI = S.RootItem();
  // A highlighted bar item uses the selected or hover look; a clNone third colour picks a
  // two-colour gradient, otherwise a four-colour mirror gradient.
  if (Root && (B.Selected() || B.State.Contains(odHotLight))) {
    const TRootLook& L = B.Selected() ? RI->Selected() : RI->Hover();
    if (L.Color[2] == clNone) DrawGradientFrame(C, R, L.Color[0], L.Color[1], L.Direction, L.BorderColor, true);
    else DrawMirrorGradientFrame(C, R, L.Color[0], L.Color[1], L.Color[2], L.Color[3], L.Direction, L.BorderColor, true);
    // A selected bar item with a visible drop-down gets its bottom row in the popup background
    // colour.
    if (B.Selected() && HasVisibleChild(It) && S.Background()->Color() != clNone) {
      TBrush Line;
      Line.SetColor(S.Background()->Color());
      ::FillRect(C, TRect(R.Left, R.Bottom - 1, R.Right - 1, R.Bottom), Line);
    }
  } else if (Root) {
    // An idle bar item paints its slice of one gradient spanning the form's width, so the bar
    // reads as one band.
    if (RI->Color() != clNone) {
      auto* W = dynamic_cast<TCustomForm*>(It->GetParentMenu()->WindowHandleControl());
      // Without a form owning the menu window, neither image nor text is drawn.
      if (!W) return;
      TRect F(0, R.Top, W->Width(), R.Bottom);
      TRect Part = R;
      // The last bar item also fills the rest of the bar up to the form's right edge.
      if (IsLastBarItem(It)) {
        Part.Right = F.Right;
        TCustomForm* Owner = dynamic_cast<TCustomForm*>(It->GetParentMenu()->Owner());
        if (auto* Frame = dynamic_cast<TMDIForm*>(Owner)) Owner = Frame->ActiveMDIChild();
        if (Owner && FormStyleOf(Owner) == TFormStyle::fsMDIChild && Owner->Parent()) {
          bool Maximized = false;
          // WM_MDIGETACTIVE writes the active child's maximized flag to the pointer passed; when
          // maximized, three menu buttons' width is left unpainted at the right.
          Owner->Parent()->Perform(WM_MDIGETACTIVE, 0, reinterpret_cast<intptr_t>(&Maximized));
          if (Maximized) Part.Right -= 3 * MenuButtonSize();
        }
      }
      FillGradientPart(C, F, Part, RI->Color(), RI->ColorTo(), RI->GradientDirection());
    }
  } else if (B.Selected()) {
    TSelectedItem* SI = S.SelectedItem();
    DrawMirrorGradientFrame(C, R, SI->Color(), SI->ColorTo(), SI->ColorMirror(), SI->ColorMirrorTo(),
                            SI->GradientDirection(), SI->BorderColor(), true);
  }
  uint32_t Align = Root ? DT_CENTER : DT_LEFT;
  // The icon cell is inset one pixel top and bottom; K is the largest square centred in it.
  TRect Cell(R.Left, R.Top + 1, R.Left + S.IconBar()->Size(), R.Bottom - 1);
  int32_t Side = std::min(RectWidth(Cell), RectHeight(Cell));
  B.K = FitRectCentered(Cell, Side, Side);
  TImageList* IL = It->GetImageList();
  TCustomImageList* ActionIL = It->ActionImages();
  bool HasImage = IL && It->ImageIndex() >= 0 && It->ImageIndex() < IL->Count();
  bool HasActionImage = ActionIL && It->ImageIndex() != -1 && It->ImageIndex() < ActionIL->Count();
  // A bitmap counts only when no list image applies, and a check mark is drawn only for popup
  // items with neither.
  bool HasBitmap = It->HasBitmap() && !It->Bitmap()->Empty() && !HasImage;
  bool DrawsMark = It->Checked() && !Root && !HasImage && !HasBitmap;
  if (HasImage || HasActionImage || HasBitmap || DrawsMark) {
    B.G = B.K;
    // An action's own list wins over the menu's.
    TCustomImageList* Images = HasActionImage ? ActionIL : static_cast<TCustomImageList*>(IL);
    // A checked item with its own glyph gets the check frame behind the glyph instead of a mark.
    if (It->Checked() && (HasImage || HasBitmap)) {
      const TMarkColors& M = B.Selected() ? S.SelectedItem()->Check() : S.IconBar()->Check();
      DrawGradientFrame(C, B.K, M.Color[0], M.Color[1], M.Direction, M.Border, !B.Disabled());
    }
    auto AlignOnBar = [&] {
      // On the bar the glyph sits 6 pixels from the item's left instead of centred in the cell.
      if (Root) OffsetRect(B.G, R.Left + 6 - B.G.Left, 0);
    };
    if (HasImage || HasActionImage) {
      B.G = FitRectCentered(B.G, Images->Width(), Images->Height());
      AlignOnBar();
      if (It->ImageIndex() >= 0 && It->ImageIndex() < Images->Count())
        Images->Draw(C, B.G.Left, B.G.Top, It->ImageIndex(), It->Enabled());
    } else {
      B.G = FitRectCentered(B.G, 16, 16);
      AlignOnBar();
      if (DrawsMark) {
        DrawCheckGlyph(B);
      } else {
        TBitmap* Bmp = It->Bitmap();
        // Drawn transparently, with the transparent colour taken from the bitmap itself.
        Bmp->SetTransparentMode(TTransparentMode::tmAuto);
        Bmp->SetTransparent(true);
        C->Draw(B.G.Left, B.G.Top, Bmp);
      }
    }
  }
  if (!Root && HasVisibleChild(It)) DrawSubMenuArrow(B);
  TRect T = R;
  // Popup text starts 8 pixels past the icon bar; bar text starts after the glyph's width.
  if (!Root) T.Left += S.IconBar()->Size() + 8;
  else if (HasImage || HasBitmap) T.Left += RectWidth(B.G);
  uint32_t Format = Align | DT_SINGLELINE | DT_EXPANDTABS;
  TRect Saved = T;
  DrawItemText(B, It->Caption(), Format | DT_CALCRECT | DT_NOCLIP, T);
  // Vertical centring of the measured caption: room 22 high and text 16 high give an offset of 3.
  OffsetRect(T, 0, (RectHeight(Saved) - RectHeight(T)) / 2);
  // A right-to-left popup item reads from the right end of its text room (clear of the sub-menu
  // arrow), its shortcut from the left end.
  const bool Rtl = !Root && ItemMenuRightToLeft(It);
  const int32_t CaptionWidth = RectWidth(T);
  // DT_CENTER or DT_RIGHT needs the full text room back; right-to-left popup text stops 10 pixels
  // short of the right edge, clear of the arrow.
  if (Root || Rtl) {
    T.Left = Saved.Left;
    T.Right = Rtl ? Saved.Right - 10 : Saved.Right;
  }
  DrawItemText(B, It->Caption(), Format, T);
  if (!Root && It->ShortCut()) {
    const std::string Text = MenuShortCutText(It->ShortCut());
    if (Rtl) {
      TRect W = T;
      DrawItemText(B, Text, DT_SINGLELINE | DT_CALCRECT | DT_NOCLIP, W);
      // Shortcut width capped by the room left of the caption: room 30..200, caption 60 and
      // shortcut 40 give a right edge of min(70, 130), 70.
      T.Right = std::min(Saved.Left + RectWidth(W), Saved.Right - 10 - CaptionWidth);
      T.Left = Saved.Left;
    } else {
      // Left to right, the shortcut fills from the caption's end to 10 pixels short of the right
      // edge, right-aligned.
      T.Left = T.Right;
      T.Right = Saved.Right - 10;
    }
    DrawItemText(B, Text, DT_RIGHT, T);
  }
}

void DrawSeparator(TCanvas* Canvas, const TRect& R, TCustomStyMenuStyler& S) {
  TSeparator* Sep = S.Separator();
  int32_t L = R.Left + S.IconBar()->Size();
  int32_t M = R.Top + RectHeight(R) / 2;
  int32_t W = Sep->Width();
  // The band starts past the icon bar and is centred: width 3 at middle 10 spans 9 to 12.
  DrawGradientBand(Canvas, TRect(L, M - W / 2, R.Right, M + (W + 1) / 2), Sep->Color(), Sep->ColorTo(),
                   Sep->GradientDirection(), Sep->GradientType(), Sep->GradientWidth(), Sep->Margin());
}

}  // namespace

void DrawStyledItem(TMenuItem* Item, TCanvas* Canvas, const TRect& Rect, bool SideBar, TOwnerDrawState State) {
  TCustomStyMenuStyler* S = StylerOf(Item);
  if (!S) return;
  // The canvas is the window's: its brush and font go back as they were.
  struct TKeep {
    TCanvas* C;
    TBrush Brush;
    TFont Font;
    explicit TKeep(TCanvas* Canvas) : C(Canvas) {
      Brush.Assign(*C->Brush());
      Font.Assign(*C->Font());
    }
    ~TKeep() {
      C->Brush()->Assign(Brush);
      C->Font()->Assign(Font);
    }
  } Keep(Canvas);
  bool Sb = SideBar && !IsAfterColumnBreak(Item);
  TRect R = Rect;
  TSideBar* SB = S->SideBar();
  if (Sb) R.Left += SB->Size() + SB->SplitterWidth();
  if (!IsRootItem(Item)) {
    // P covers all visible siblings from the origin, so the columns below are painted as parts of
    // the whole popup.
    TRect P = PopupItemsRect(Item);
    P.Right -= kPopupStrip;
    // The side bar is painted once, with the first visible item, over the whole popup height.
    if (Sb && IsFirstVisibleItem(Item)) DrawSideBar(Canvas, P, *S);
    TIconBar* IB = S->IconBar();
    TRect I(R.Left, P.Top, R.Left + IB->Size(), P.Bottom);
    // The icon-bar column is given for the whole popup and the item's rectangle as the part, so
    // the gradient runs on across items.
    FillGradientPart(Canvas, I, R, IB->Color(), IB->ColorTo(), IB->GradientDirection());
    if (IB->SeparatorColor() != clNone) {
      TBrush Line;
      Line.SetColor(IB->SeparatorColor());
      ::FillRect(Canvas, TRect(I.Right - 1, std::max(I.Top, R.Top), I.Right, std::min(I.Bottom, R.Bottom)), Line);
    }
    TBackground* BG = S->Background();
    TRect B = R;
    B.Left = I.Right;
    TRect F(I.Right, P.Top, R.Right, P.Bottom);
    // With margins the background colour fills the item's area first and the gradient is painted
    // inset by the margins.
    if (BG->MarginX() > 0 || BG->MarginY() > 0) {
      if (BG->Color() != clNone) {
        TBrush Fill;
        Fill.SetColor(BG->Color());
        ::FillRect(Canvas, B, Fill);
      }
      B.Left += BG->MarginX();
      B.Right -= BG->MarginX();
      B.Top += BG->MarginY();
      B.Bottom -= BG->MarginY();
    }
    FillGradientPart(Canvas, F, B, BG->Color(), BG->ColorTo(), BG->GradientDirection());
    if (BG->HasPicture()) {
      TBitmap* Work = S->WorkBitmap();
      // The picture is rendered into the styler's work bitmap only when the popup size changes;
      // each item then copies its own slice at the same coordinates.
      if (Work->Width() != RectWidth(P) || Work->Height() != RectHeight(P)) {
        Work->SetSize(RectWidth(P), RectHeight(P));
        PaintMenuBackground(Work->Canvas(), P, *BG, false);
      }
      BitBlt(Canvas, B.Left, B.Top, RectWidth(B), RectHeight(B), Work->Canvas(), B.Left, B.Top, SRCCOPY);
    }
  }
  if (Item->IsLine()) {
    DrawSeparator(Canvas, R, *S);
  } else {
    TBody Body{Item, Canvas, *S, State, R, {}, {}};
    DrawItemBody(Body);
  }
  // Called for separators and items alike, after the body.
  DrawPopupFrame(Item, Canvas);
}

}  // namespace StyMenus
