/*
 * Implements the small buttons a tab control hosts: a two-half scroller, a close button and a menu
 * button. TKvTabButtonBase tracks one press. MouseDown lets the subclass record which part was hit
 * through Pressed, then captures the mouse. MouseMove flips FPressedInside as the pointer leaves
 * or re-enters PressedArea. MouseUp releases the capture and calls Clicked only if the pointer is
 * still inside. The scroller adds an auto-repeat timer, and the menu button builds a popup from
 * the tab control's visible tabs. All of them paint their faces with KvPaintButtonFace, using the
 * owning tab control's colours.
 */
#include "controls/kv_tab_buttons.h"

#include <algorithm>

namespace {

// Timer intervals: the wait before a held scroller half first repeats its scroll, then the wait
// between later repeats.
constexpr uint32_t kFirstRepeat = 400;
constexpr uint32_t kRepeat = 100;

// Arrow directions of the glyph painter.
constexpr int kArrowUp = 0, kArrowDown = 1, kArrowLeft = 2, kArrowRight = 3;

}  // namespace

// With gradients, fills the rectangle one pixel in from each side with a horizontal gradient from
// Unselected to Shadow, then draws the frame around it. Without gradients, draws one rectangle
// filled with Unselected, and Pressed has no visible effect.
void KvPaintButtonFace(TCanvas* Canvas, const TRect& R, TKvCustomTabControl* TabControl, TColor FrameColor,
                       bool Pressed) {
  TKvTabColors* colors = TabControl->TabColors();
  if (TabControl->UseGradients()) {
    TRect inner = R;
    InflateRect(inner, -1, -1);
    TColor a = colors->Unselected(), b = colors->Shadow();
    // A pressed face shows the same gradient reversed.
    if (Pressed) std::swap(a, b);
    KvDrawGradient(Canvas, inner, TGradientDirection::gdHorizontalEnd, a, b, 1);
    // A clear brush makes Rectangle draw only the outline, so the gradient painted just before
    // stays visible.
    Canvas->Brush()->SetStyle(TBrushStyle::bsClear);
    Canvas->Pen()->SetColor(FrameColor);
    Canvas->Pen()->SetStyle(TPenStyle::psSolid);
    Canvas->Rectangle(R);
    // Puts the brush back to solid so later drawing on this canvas fills as usual.
    Canvas->Brush()->SetStyle(TBrushStyle::bsSolid);
    return;
  }
  Canvas->Pen()->SetColor(FrameColor);
  Canvas->Pen()->SetStyle(TPenStyle::psSolid);
  Canvas->Brush()->SetStyle(TBrushStyle::bsSolid);
  Canvas->Brush()->SetColor(colors->Unselected());
  Canvas->Rectangle(R);
}

// ---- shared press tracking ---------------------------------------------------------------------

TKvTabButtonBase::TKvTabButtonBase(TComponent* AOwner)
    : TCustomControl(AOwner), FTabControl(dynamic_cast<TKvCustomTabControl*>(AOwner)) {
  FControlStyle.Include(csNoDesignVisible);
  // The buttons act on their own release; the library's click would act a second time.
  FControlStyle.Exclude(csClickEvents);
  // The button paints its whole client area in Paint.
  FControlStyle.Include(csOpaque);
  // The buttons never take the focus through the Tab key.
  SetTabStop(false);
}

void TKvTabButtonBase::SetFrameColor(TColor v) {
  if (FFrameColor == v) return;
  FFrameColor = v;
  Invalidate();
}

// Pressed runs first so the subclass has chosen its part before PressedArea is asked. The press
// starts as inside, and the capture keeps moves and the release outside the button coming here.
void TKvTabButtonBase::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TCustomControl::MouseDown(Button, Shift, X, Y);
  Pressed(X, Y);
  FMouseDown = true;
  FPressedInside = true;
  Invalidate();
  SetMouseCapture(true);
}

// Acts only while a press is in progress, and repaints only when the inside/outside state changes,
// for example when the pointer is dragged off the pressed half.
void TKvTabButtonBase::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  TCustomControl::MouseMove(Shift, X, Y);
  if (!FMouseDown) return;
  const bool inside = PtInRect(PressedArea(), TPoint(X, Y));
  if (inside == FPressedInside) return;
  FPressedInside = inside;
  Invalidate();
}

void TKvTabButtonBase::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  // The OnMouseUp handler, or the click, may free the button with its tab control (a close
  // button's tab control closed by its handler).
  TControlWatch self(this);
  TCustomControl::MouseUp(Button, Shift, X, Y);
  if (!self) return;
  // Stops any auto-repeat before the capture is dropped.
  Released();
  SetMouseCapture(false);
  FMouseDown = false;
  // A release outside the pressed area ends the press with no click.
  if (!FPressedInside) return;
  FPressedInside = false;
  // Clicked may free the button too (the close button's OnClose reaches CloseTab), hence the check
  // before repainting.
  Clicked();
  if (self) Invalidate();
}

// ---- scroller ----------------------------------------------------------------------------------

TKvTabScroller::TKvTabScroller(TComponent* AOwner) : TKvTabButtonBase(AOwner) {}

TKvTabScroller::~TKvTabScroller() { delete FTimer; }

void TKvTabScroller::SetOrientation(TOrientation v) {
  if (FOrientation == v) return;
  FOrientation = v;
  Invalidate();
}

void TKvTabScroller::Pressed(int32_t X, int32_t Y) {
  // Horizontal: the right half is any X at or past the middle; with width 30, X = 15 counts as
  // right. Vertical: the upper half is any Y at or above the middle.
  FUpRight = FOrientation == TOrientation::orHorizontal ? X >= Width() / 2 : Y <= Height() / 2;
}

TRect TKvTabScroller::PressedArea() const {
  const int32_t w = Width(), h = Height();
  if (FOrientation == TOrientation::orHorizontal)
    return FUpRight ? TRect(w / 2, 0, w, h) : TRect(0, 0, w / 2, h);
  // The vertical upper rectangle reaches h/2 + 1 (exclusive), so it holds every Y that Pressed
  // counts as upper. With h = 20 it covers Y 0 to 10.
  return FUpRight ? TRect(0, 0, w, h / 2 + 1) : TRect(0, h / 2 + 1, w, h);
}

void TKvTabScroller::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TKvTabButtonBase::MouseDown(Button, Shift, X, Y);
  // The timer is made on the first press, has no owner, and is deleted in the destructor. Each
  // press restarts it at the longer first interval.
  if (!FTimer) {
    FTimer = new TTimer(nullptr);
    FTimer->SetEnabled(false);
    FTimer->SetOnTimer([this](TObject*) { RepeatTick(); });
  }
  FTimer->SetInterval(kFirstRepeat);
  FTimer->SetEnabled(true);
}

void TKvTabScroller::Released() {
  if (FTimer) FTimer->SetEnabled(false);
}

void TKvTabScroller::Clicked() {
  if (FUpRight) UpRightClick();
  else DownLeftClick();
}

void TKvTabScroller::DownLeftClick() {
  if (OnDownLeftClick) OnDownLeftClick(this);
}

void TKvTabScroller::UpRightClick() {
  if (OnUpRightClick) OnUpRightClick(this);
}

void TKvTabScroller::RepeatTick() {
  // After the first tick the timer switches to the shorter interval. While the pointer is outside
  // the pressed half it keeps running but clicks nothing, so moving back resumes the repeats.
  FTimer->SetInterval(kRepeat);
  if (!FPressedInside || !MouseCapture()) return;
  try {
    Clicked();
  } catch (...) {
    FTimer->SetEnabled(false);
    throw;
  }
}

void TKvTabScroller::Paint() {
  TCanvas* C = Canvas();
  TKvCustomTabControl* tc = FTabControl;
  if (!tc) return;
  const int32_t w = Width(), h = Height();
  const bool horizontal = FOrientation == TOrientation::orHorizontal;
  const bool std = tc->TabSequence() == TKvTabSequence::tsStandard;
  // Does the down/left half scroll back?
  bool downLeftBack;
  // Works out which half scrolls back. Horizontal with the standard sequence: left goes back.
  // Vertical: down goes back for left-side tabs in the standard sequence, or for right-side tabs
  // in the other sequence.
  if (horizontal) downLeftBack = std;
  else {
    const bool left = tc->TabOrientation() == TKvTabOrientation::toLeft;
    const bool right = tc->TabOrientation() == TKvTabOrientation::toRight;
    downLeftBack = (left && std) || (right && !std);
  }
  // Going back is pointless at the first tab, and going forward is pointless once the last visible
  // tab is already shown. Each disabled direction greys its arrow.
  const bool backDisabled = tc->FirstShownTab() == 0;
  const bool forwardDisabled = tc->TabShown(tc->LastVisibleTab());
  const bool downLeftEnabled = !(downLeftBack ? backDisabled : forwardDisabled);
  const bool upRightEnabled = !(downLeftBack ? forwardDisabled : backDisabled);
  TRect downLeft, upRight;
  if (horizontal) {
    // The halves overlap in the middle so their frames meet. With w = 30, the left half spans
    // 0..16 and the right half spans 14..30.
    downLeft = TRect(0, 0, w / 2 + 1, h);
    upRight = TRect(w - w / 2 - 1, 0, w, h);
  } else {
    downLeft = TRect(0, h - h / 2 - 1, w, h);
    upRight = TRect(0, 0, w, h / 2 + 1);
  }
  // Only the half the press began in looks pressed, and only while the pointer stays inside it.
  const bool dlPressed = FPressedInside && !FUpRight, urPressed = FPressedInside && FUpRight;
  KvPaintButtonFace(C, downLeft, tc, FFrameColor, dlPressed);
  KvPaintArrowGlyph(C, downLeft, 0, horizontal ? kArrowLeft : kArrowDown, dlPressed, downLeftEnabled);
  KvPaintButtonFace(C, upRight, tc, FFrameColor, urPressed);
  KvPaintArrowGlyph(C, upRight, 0, horizontal ? kArrowRight : kArrowUp, urPressed, upRightEnabled);
}

// ---- close button ------------------------------------------------------------------------------

void TKvTabCloseButton::Click() {
  // OnClose is the tab control's CloseTab, set when the tab control creates this button.
  if (OnClose) OnClose(this);
}

void TKvTabCloseButton::Paint() {
  if (!FTabControl) return;
  TCanvas* C = Canvas();
  KvPaintButtonFace(C, ClientRect(), FTabControl, FFrameColor, FPressedInside);
  KvPaintCloseGlyph(C, ClientRect(), 0, FPressedInside, true);
}

// ---- menu button -------------------------------------------------------------------------------

TKvTabMenuButton::TKvTabMenuButton(TComponent* AOwner) : TKvTabButtonBase(AOwner), FMenu(new TPopupMenu(this)) {}

TKvTabMenuButton::~TKvTabMenuButton() {
  // The menu items have the tab control's owner as their component owner (see BuildMenu), so they
  // are deleted here with the button.
  TMenuItem* root = FMenu->Items();
  while (root->Count() > 0) delete root->Items(root->Count() - 1);
}

namespace {

// The arrow points from the tab strip toward the card: tabs on top point down, tabs on the left
// point right.
int ArrowTowardsCard(TKvTabOrientation O) {
  switch (O) {
    case TKvTabOrientation::toTop: return kArrowDown;
    case TKvTabOrientation::toBottom: return kArrowUp;
    case TKvTabOrientation::toLeft: return kArrowRight;
    case TKvTabOrientation::toRight: return kArrowLeft;
  }
  return kArrowDown;
}

}  // namespace

void TKvTabMenuButton::Paint() {
  if (!FTabControl) return;
  TCanvas* C = Canvas();
  KvPaintButtonFace(C, ClientRect(), FTabControl, FFrameColor, FPressedInside);
  KvPaintArrowGlyph(C, ClientRect(), 0, ArrowTowardsCard(FTabControl->TabOrientation()), FPressedInside, true);
}

// Rebuilt before every popup. Hidden tabs get no item, but each item's Tag keeps the tab's index
// in the full list, so picking an item selects the right tab even when hidden tabs come before it.
// A disabled tab shows its DisabledIndex image when one is set.
void TKvTabMenuButton::BuildMenu() {
  TMenuItem* root = FMenu->Items();
  while (root->Count() > 0) delete root->Items(root->Count() - 1);
  if (!FTabControl) return;
  FMenu->SetImages(dynamic_cast<TImageList*>(FTabControl->Images()));
  TKvTabDataList* tabs = FTabControl->Tabs();
  for (int32_t i = 0; i < tabs->Count(); ++i) {
    TKvTabData* T = tabs->Items(i);
    if (!T->Visible) continue;
    auto* item = new TMenuItem(FTabControl->Owner());
    item->SetCaption(T->Caption);
    item->SetEnabled(T->Enabled);
    item->SetChecked(i == FTabControl->TabIndex());
    item->SetImageIndex(!T->Enabled && T->DisabledIndex != -1 ? T->DisabledIndex : T->ImageIndex);
    item->SetTag(i);
    item->OnClick = [this](TObject* Sender) { MenuItemClick(Sender); };
    root->Add(item);
  }
}

// Anchors the popup at the button corner nearest the tabs' run, in client coordinates turned into
// screen ones. For top tabs in the standard sequence, the menu is placed at the bottom-right
// corner with right alignment.
void TKvTabMenuButton::DisplayMenu() {
  BuildMenu();
  if (!FTabControl) return;
  const bool std = FTabControl->TabSequence() == TKvTabSequence::tsStandard;
  TPoint p;
  TPopupAlignment a = TPopupAlignment::paLeft;
  switch (FTabControl->TabOrientation()) {
    case TKvTabOrientation::toTop:
      p = std ? TPoint(Width(), Height()) : TPoint(0, Height());
      a = std ? TPopupAlignment::paRight : TPopupAlignment::paLeft;
      break;
    case TKvTabOrientation::toLeft:
      p = TPoint(Width(), 0);
      a = TPopupAlignment::paLeft;
      break;
    case TKvTabOrientation::toBottom:
      p = std ? TPoint(Width(), 0) : TPoint(0, 0);
      a = std ? TPopupAlignment::paRight : TPopupAlignment::paLeft;
      break;
    case TKvTabOrientation::toRight:
      p = TPoint(0, 0);
      a = TPopupAlignment::paRight;
      break;
  }
  p = ClientToScreen(p);
  FMenu->SetAlignment(a);
  FMenu->Popup(p.X, p.Y);
}

void TKvTabMenuButton::MenuItemClick(TObject* Sender) {
  auto* item = dynamic_cast<TMenuItem*>(Sender);
  // The Tag is the tab's index. SetTabIndex still asks OnChanging before the selection moves.
  if (item && FTabControl) FTabControl->SetTabIndex(item->Tag());
}
