/*
 * A toolbar-style button drawn as a graphic control. It can show an image from an image list, a
 * caption, and an optional drop-down arrow part. FLook holds the button's look (up, pressed,
 * stay-down, menu or disabled). Mouse handlers, KeyPress and the enabled state set it, and Paint,
 * PaintFace, ArrangeImageAndCaption and PaintArrowPart read it. Buttons under one parent with the
 * same nonzero GroupIndex use a broadcast CM_BUTTONPRESSED so only one of them stays down.
 * TKvToolBarPanel lets the keyboard walk and press its visible, enabled buttons through KeyPress.
 */
#include "controls/kv_tool_button.h"
#include "controls/kv_docking.h"

#include <algorithm>

#include "controls/kv_action_links.h"
#include "controls/kv_text.h"
#include "platform/ui/imglist.h"
#include "platform/ui/menus.h"
#include "platform/ui/published.h"
#include "platform/ui/timer.h"

namespace {

// Settings messages a toolbar container answers (none does here).
constexpr uint32_t kToolbarShowCaptionMsg = 46058;
constexpr uint32_t kToolbarLayoutMsg = 46059;
constexpr uint32_t kToolbarSizeMsg = 46060;
constexpr uint32_t kToolbarVisualStyleMsg = 46061;
// A press this soon after the menu closed is the press that closed it.
constexpr uint64_t kMenuReopenGuardMs = 100;

}  // namespace

// Returns the widest top-level caption in the screen menu font, plus a fixed 56. An empty menu
// gives 56.
int32_t KvMenuDropWidth(TPopupMenu* Menu) {
  int32_t widest = 0;
  TMenuItem* items = Menu->Items();
  for (int32_t i = 0; i < items->Count(); ++i)
    widest = std::max(widest, KvTextExtentOf(*Screen->MenuFont(), items->Items(i)->Caption()).cx);
  return widest + 56;
}

// SetBounds runs before FUseToolbarButtonSize is set to true. Because SetBounds clears that flag
// on a size change outside loading, the order matters. A change in the image list refits the
// button and repaints it.
TKvToolButton::TKvToolButton(TComponent* AOwner) : TGraphicControl(AOwner) {
  RegisterKvToolButtonProperties();
  FControlStyle = TControlStyle{csCaptureMouse};
  SetBounds(0, 0, 25, 25);
  FUseToolbarButtonSize = true;
  SetColor(clBtnFace);
  FImageChangeLink.OnChange = [this](TObject*) {
    FitToImages();
    Invalidate();
  };
}

TKvToolButton::~TKvToolButton() {
  if (FImages) FImages->UnRegisterChanges(&FImageChangeLink);
}

// Each generated setter does nothing when the value is unchanged. Otherwise it stores the value
// and runs the After step.
#define KV_TOOL_SETTER(Name, Type, Field, After) \
  void TKvToolButton::Set##Name(Type v) {        \
    if (Field == v) return;                      \
    Field = v;                                   \
    After;                                       \
  }

KV_TOOL_SETTER(HotIndex, int32_t, FHotIndex, Invalidate())
KV_TOOL_SETTER(ImageIndex, int32_t, FImageIndex, Invalidate())
KV_TOOL_SETTER(DownIndex, int32_t, FDownIndex, Invalidate())
KV_TOOL_SETTER(DisabledIndex, int32_t, FDisabledIndex, Invalidate())
KV_TOOL_SETTER(GradientColorStyle, TKvGradientColorStyle, FGradientColorStyle, Invalidate())
KV_TOOL_SETTER(SelectionColorStart, TColor, FSelectionColorStart, Invalidate())
KV_TOOL_SETTER(SelectionColorStop, TColor, FSelectionColorStop, Invalidate())
KV_TOOL_SETTER(SelectionFrameColor, TColor, FSelectionFrameColor, Invalidate())
KV_TOOL_SETTER(Transparent, bool, FTransparent, Invalidate())
KV_TOOL_SETTER(Flat, bool, FFlat, Repaint())
KV_TOOL_SETTER(AllowAllUp, bool, FAllowAllUp, NotifyGroup())
KV_TOOL_SETTER(ShowCaption, bool, FShowCaption, FUseToolbarShowCaption = false; Invalidate())
KV_TOOL_SETTER(VisualStyle, TKvVisualStyle, FVisualStyle, FUseToolbarVisualStyle = false; Invalidate())
KV_TOOL_SETTER(Layout, TButtonLayout, FLayout, FUseToolbarButtonLayout = false; RequestToolbarSettings(); Invalidate())

#undef KV_TOOL_SETTER

#define KV_TOOLBAR_FLAG(Name, Field, Msg)                                                       \
  void TKvToolButton::Set##Name(bool v) {                                                       \
    if (Field == v) return;                                                                     \
    Field = v;                                                                                  \
    if (Parent() && !ComponentState().Contains(csReading)) Perform(Msg, 0, 0);                  \
    Invalidate();                                                                               \
  }

KV_TOOLBAR_FLAG(UseToolbarShowCaption, FUseToolbarShowCaption, kToolbarShowCaptionMsg)
KV_TOOLBAR_FLAG(UseToolbarButtonLayout, FUseToolbarButtonLayout, kToolbarLayoutMsg)
KV_TOOLBAR_FLAG(UseToolbarButtonSize, FUseToolbarButtonSize, kToolbarSizeMsg)
KV_TOOLBAR_FLAG(UseToolbarVisualStyle, FUseToolbarVisualStyle, kToolbarVisualStyleMsg)

#undef KV_TOOLBAR_FLAG

void TKvToolButton::SetDown(bool v) {
  // Only grouped buttons can be down. A down button goes up only when AllowAllUp is set. Callers
  // detect a refusal by seeing FDown unchanged.
  if (FGroupIndex == 0) v = false;
  if (v == FDown) return;
  if (!v && !FAllowAllUp) return;
  FDown = v;
  if (v) {
    if (FLook == lookUp) Invalidate();
    FLook = lookStayDown;
    // Going down tells the other group members, so they release.
    NotifyGroup();
  } else {
    FLook = lookUp;
    Repaint();
  }
}

void TKvToolButton::SetGroupIndex(int32_t v) {
  // A drop-down button is always ungrouped.
  if (IsDropDown()) v = 0;
  if (FGroupIndex == v) return;
  FGroupIndex = v;
  NotifyGroup();
}

// A new style resets the group. Outside loading, the width grows by the arrow width for tsDropDown
// and shrinks by it otherwise, for example 25 to 25 + kKvToolArrowWidth. FUseToolbarButtonSize is
// kept around this call because SetBounds would clear it.
void TKvToolButton::SetToolStyle(TKvToolStyle v) {
  if (FToolStyle == v) return;
  FToolStyle = v;
  FGroupIndex = 0;
  if (!ComponentState().Contains(csLoading)) {
    bool keep = FUseToolbarButtonSize;
    SetWidth(Width() + (v == TKvToolStyle::tsDropDown ? kKvToolArrowWidth : -kKvToolArrowWidth));
    FUseToolbarButtonSize = keep;
  }
  Invalidate();
}

void TKvToolButton::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  bool sized = AWidth != Width() || AHeight != Height();
  TGraphicControl::SetBounds(ALeft, ATop, AWidth, AHeight);
  // A size change made outside loading stops the button from following the toolbar's button size.
  if (sized && !ComponentState().Contains(csLoading)) FUseToolbarButtonSize = false;
  Invalidate();
}

// Moves the change link and free notification from the old list to the new one, then grows the
// button to fit the new list's images.
void TKvToolButton::SetImages(TCustomImageList* v) {
  if (FImages == v) return;
  if (FImages) {
    FImages->UnRegisterChanges(&FImageChangeLink);
    FImages->RemoveFreeNotification(this);
  }
  FImages = v;
  if (FImages) {
    FImages->RegisterChanges(&FImageChangeLink);
    FImages->FreeNotification(this);
    FitToImages();
  }
  Invalidate();
}

void TKvToolButton::SetDropDownMenu(TPopupMenu* v) {
  if (FDropDownMenu == v) return;
  if (FDropDownMenu) FDropDownMenu->RemoveFreeNotification(this);
  FDropDownMenu = v;
  if (v) v->FreeNotification(this);
}

// Only ever grows the button. For example, a 25x25 button with 32x16 images becomes 32x25. It goes
// through SetBounds, so outside loading it also clears FUseToolbarButtonSize.
void TKvToolButton::FitToImages() {
  if (!FImages) return;
  int32_t w = std::max(Width(), FImages->Width()), h = std::max(Height(), FImages->Height());
  if (w != Width() || h != Height()) SetBounds(Left(), Top(), w, h);
}

void TKvToolButton::Notification(TComponent* AComponent, TOperation Operation) {
  TGraphicControl::Notification(AComponent, Operation);
  if (Operation != TOperation::opRemove) return;
  // The list is already past its own destructor here: forget it without unregistering.
  if (AComponent == FImages) {
    FImages = nullptr;
    Invalidate();
  }
  if (AComponent == FDropDownMenu) FDropDownMenu = nullptr;
}

// Performs all four toolbar settings messages on the button itself. Dispatch ends each one without
// further action.
void TKvToolButton::RequestToolbarSettings() {
  for (uint32_t m : {kToolbarShowCaptionMsg, kToolbarLayoutMsg, kToolbarSizeMsg, kToolbarVisualStyleMsg})
    Perform(m, 0, 0);
}

void TKvToolButton::SetParent(TWinControl* AParent) {
  TGraphicControl::SetParent(AParent);
  if (AParent) RequestToolbarSettings();
}

void TKvToolButton::Loaded() {
  TGraphicControl::Loaded();
  RequestToolbarSettings();
}

// Broadcasts the group index and a pointer to this button to every control of the parent.
// Ungrouped or parentless buttons send nothing.
void TKvToolButton::NotifyGroup() {
  if (FGroupIndex == 0 || !Parent()) return;
  TMessage m;
  m.Msg = CM_BUTTONPRESSED;
  m.WParam = static_cast<uintptr_t>(FGroupIndex);
  m.LParam = reinterpret_cast<intptr_t>(static_cast<TControl*>(this));
  Parent()->Broadcast(m);
}

TPoint TKvToolButton::ImageSize() const { return FImages ? Point(FImages->Width(), FImages->Height()) : Point(0, 0); }

// Every non-classic style tracks hover, and so does the classic style when flat.
bool TKvToolButton::HotTrackingLook() const {
  return FVisualStyle != TKvVisualStyle::vsClassic || FFlat;
}

void TKvToolButton::SelectionColors(TColor& Frame, TColor& Start, TColor& Stop) const {
  if (FGradientColorStyle == TKvGradientColorStyle::gcsCustom) {
    Frame = FSelectionFrameColor;
    Start = FSelectionColorStart;
    Stop = FSelectionColorStop;
  } else {
    KvSelectionColors(FGradientColorStyle, Frame, Start, Stop);
  }
}

// Keeps FLook in step with Enabled. A disabled button always gets the disabled look. On
// re-enabling, it goes back to stay-down if it is grouped and down, or to up otherwise.
void TKvToolButton::Paint() {
  if (!Enabled()) {
    FLook = lookDisabled;
    FPressing = false;
  } else if (FLook == lookDisabled) {
    FLook = FDown && FGroupIndex != 0 ? lookStayDown : lookUp;
  }
  TCanvas* C = Canvas();
  TRect r = ClientRect();
  PaintFace(r);
  // The fill covers r as PaintFace left it, which is inside any frame it drew.
  if (!FTransparent) {
    C->Brush()->SetStyle(TBrushStyle::bsSolid);
    C->Brush()->SetColor(Color());
    C->FillRect(r);
  }
  bool classicLike = FVisualStyle == TKvVisualStyle::vsClassic || (FVisualStyle == TKvVisualStyle::vsWinXP && !Themed());
  // A classic stay-down button gets an 8x8 checkerboard, alternating per pixel where x + y is odd.
  // A flat button under the pointer does not.
  if (FLook == lookStayDown && classicLike && !(FFlat && FMouseInControl)) {
    TColor a = FTransparent ? clBtnFace : Color();
    TColor b = FTransparent ? clBtnHighlight : KvLighten(Color(), 20);
    TBitmap pattern(8, 8, TPixelFormat::pf24bit);
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 8; ++x) pattern.Canvas()->SetPixels(x, y, (x + y) % 2 ? b : a);
    C->Brush()->SetBitmap(&pattern);
    C->FillRect(r);
    C->Brush()->SetBitmap(nullptr);
  }
  if (IsDropDown()) PaintArrowPart();
  TRect ir, tr;
  ArrangeImageAndCaption(ir, tr);
  PaintImage(ir);
  PaintCaption(tr);
  if (FFocusMarked && Enabled()) {
    TRect f = ClientRect();
    InflateRect(f, -2, -2);
    C->Brush()->SetStyle(TBrushStyle::bsSolid);
    C->Font()->SetColor(clBlack);
    C->DrawFocusRect(f);
  }
}

void TKvToolButton::SetFocusMarked(bool v) {
  if (FFocusMarked == v) return;
  FFocusMarked = v;
  Invalidate();
}

// Abandons a key press without clicking, and gives back the look for the button's down state.
void TKvToolButton::KeyPressCancel() {
  if (!FPressing) return;
  FPressing = false;
  FLook = FDown ? lookStayDown : lookUp;
  Repaint();
}

// A press starts on the key going down, and repeats are ignored. The release does the work: a
// grouped button toggles Down. If SetDown refuses, nothing is clicked. Otherwise the button
// clicks, or a drop-down button whose DropDownClicks is false opens its menu.
void TKvToolButton::KeyPress(bool Pressed) {
  if (!Enabled()) {
    FPressing = false;
    return;
  }
  if (Pressed) {
    if (FPressing) return;  // the key repeats
    FPressing = true;
    if (!FDown) {
      FLook = lookPressed;
      Repaint();
    }
    return;
  }
  if (!FPressing) return;
  FPressing = false;
  bool refused = false;
  if (FGroupIndex != 0) {
    bool was = FDown;
    SetDown(!FDown);
    refused = FDown == was;
  }
  FLook = FDown ? lookStayDown : lookUp;
  Repaint();
  if (refused) return;
  if (!IsDropDown() || DropDownClicks()) Click();
  else ShowDropDownMenu();
}

// R comes back shrunk to the area inside the frame that was drawn. A hot-tracking look that is
// idle (not down, not hovered, not showing its menu, not designing) draws nothing and leaves R
// unchanged. The classic non-flat look always draws a raised or lowered frame.
void TKvToolButton::PaintFace(TRect& R) {
  TCanvas* C = Canvas();
  bool designing = ComponentState().Contains(csDesigning);
  bool downLook = FLook == lookPressed || FLook == lookStayDown;
  if (HotTrackingLook()) {
    if (!downLook && !(FMouseInControl && FLook != lookDisabled) && FLook != lookMenu && !designing) return;
    if (FVisualStyle == TKvVisualStyle::vsGradient) {
      TColor frame, start, stop;
      SelectionColors(frame, start, stop);
      // At design time the gradient style only marks the corners, so an idle button stays visible.
      if (designing) {
        InflateRect(R, -1, -1);
        KvPaintCornerMarks(C, R, frame, 4);
        return;
      }
      R = KvPaintRectOutline(C, R, frame);
      TColor top = start, bottom = stop;
      // Pressed and menu looks reverse the gradient. A hovered stay-down button reverses it only
      // while Down is set. An unhovered stay-down button starts from a darkened stop colour.
      if (FLook == lookPressed || FLook == lookMenu) {
        top = stop;
        bottom = start;
      } else if (FLook == lookStayDown && FMouseInControl) {
        if (FDown) {
          top = stop;
          bottom = start;
        }
      } else if (FLook == lookStayDown) {
        top = KvDarken(stop, 40);
        bottom = start;
      }
      KvDrawGradient(C, R, TGradientDirection::gdHorizontalEnd, top, bottom, 1);
    } else {
      R = KvPaintStyledFrame(C, R, downLook ? TFrameStyleEx::fsStatus : TFrameStyleEx::fsPopup);
    }
  } else {
    R = KvPaintStyledFrame(C, R, downLook ? TFrameStyleEx::fsLowered : TFrameStyleEx::fsButtonUp);
  }
}

void TKvToolButton::ArrangeImageAndCaption(TRect& ImageRect, TRect& TextRect) {
  TRect a = ClientRect();
  // The arrow part is taken off the left side in right-to-left layouts and off the right side
  // otherwise.
  if (IsDropDown() && UseRightToLeftAlignment()) a.Left += kKvToolArrowWidth;
  else if (IsDropDown()) a.Right -= kKvToolArrowWidth;
  InflateRect(a, -2, -2);
  TPoint i = ImageSize();
  constexpr int32_t G = 4;
  // The text area gives up the image's size on the layout side before the wrapped caption is
  // measured.
  if (FShowCaption && !Caption().empty()) {
    TRect t = a;
    switch (FLayout) {
      case TButtonLayout::blGlyphLeft: t.Left += i.X; break;
      case TButtonLayout::blGlyphRight: t.Right -= i.X; break;
      case TButtonLayout::blGlyphTop: t.Top += i.Y; break;
      case TButtonLayout::blGlyphBottom: t.Bottom -= i.Y; break;
    }
    KvCalcTextRect(*Font(), Caption(), t, DT_WORDBREAK | DT_EXPANDTABS | DT_CENTER);
    int32_t sw = t.Width(), sh = t.Height();
    int32_t ix = 0, iy = 0, tx = 0, ty = 0;
    // Image and caption one after the other along the layout's axis, centred as a pair.
    auto along = [](int32_t Start, int32_t End, int32_t Image, int32_t Text, bool ImageFirst, int32_t& I, int32_t& T) {
      // Centres the image, a 4-pixel gap and the text together. For example, with a span from 2 to
      // 62, a 16-pixel image and 20-pixel text, q=10, so the image starts at 12 and the text at
      // 32. With the image last, the positions are mirrored from End.
      int32_t q = (End - Start - (Image + G + Text)) / 2;
      I = ImageFirst ? Start + q : End - Image - q;
      T = ImageFirst ? I + Image + G : I - Text - G;
    };
    if (FLayout == TButtonLayout::blGlyphLeft || FLayout == TButtonLayout::blGlyphRight) {
      along(a.Left, a.Right, i.X, sw, FLayout == TButtonLayout::blGlyphLeft, ix, tx);
      iy = a.Top + (a.Height() - i.Y) / 2;
      ty = a.Top + (a.Height() - sh) / 2;
    } else {
      along(a.Top, a.Bottom, i.Y, sh, FLayout == TButtonLayout::blGlyphTop, iy, ty);
      ix = a.Left + (a.Width() - i.X) / 2;
      tx = a.Left + (a.Width() - sw) / 2;
    }
    ImageRect = Bounds(ix, iy, i.X, i.Y);
    TextRect = Bounds(tx, ty, sw, sh);
  } else {
    ImageRect = KvCenteredRect(a, i.X, i.Y);
    TextRect = TRect();
  }
  bool shifted = FLook == lookPressed || FLook == lookStayDown || (FLook == lookMenu && !DropDownClicks());
  // Pressed looks shift the contents by (1,1), or by (1,0) when themed. The gradient style never
  // shifts them.
  if (shifted && FVisualStyle != TKvVisualStyle::vsGradient) {
    int32_t dy = Themed() ? 0 : 1;
    OffsetRect(ImageRect, 1, dy);
    OffsetRect(TextRect, 1, dy);
  }
}

// A down look uses DownIndex when it has one. Without a DisabledIndex, the list draws the hot or
// normal image in its disabled form whenever the button is disabled. With a DisabledIndex, that
// image is drawn normally. An index outside the list draws nothing.
void TKvToolButton::PaintImage(const TRect& R) {
  if (!FImages || FImageIndex == -1) return;
  bool downLook = FLook == lookPressed || FLook == lookStayDown || (FLook == lookMenu && IsDropDown() && !DropDownClicks());
  bool hot = FHotIndex != -1 && FMouseInControl && Enabled();
  int32_t index = FImageIndex;
  bool enabled = true;
  if (downLook && FDownIndex != -1) {
    index = FDownIndex;
  } else if (FDisabledIndex == -1) {
    index = hot ? FHotIndex : FImageIndex;
    enabled = Enabled();
  } else {
    index = !Enabled() ? FDisabledIndex : hot ? FHotIndex : FImageIndex;
  }
  if (index < 0 || index >= FImages->Count()) return;
  FImages->Draw(Canvas(), R.Left, R.Top, index, enabled);
}

void TKvToolButton::PaintCaption(const TRect& R) {
  if (!FShowCaption) return;
  TCanvas* C = Canvas();
  C->Brush()->SetStyle(TBrushStyle::bsClear);
  C->Font()->Assign(*Font());
  TColor color = Font()->Color();
  // A disabled caption takes the shadow colour, which overrides the pressed highlight colour.
  if (FLook == lookPressed && FVisualStyle != TKvVisualStyle::vsGradient) color = clHighlightText;
  if (!Enabled()) color = clBtnShadow;
  KvDrawTextColored(C, Caption(), R,
                    DT_CENTER | DT_VCENTER | DT_WORDBREAK | DT_EXPANDTABS | (UseRightToLeftAlignment() ? DT_RTLREADING : 0),
                    color);
  C->Brush()->SetStyle(TBrushStyle::bsSolid);
}

void TKvToolButton::PaintArrowPart() {
  TCanvas* C = Canvas();
  const bool rtl = UseRightToLeftAlignment();
  // x is the edge between the face and the arrow part, kKvToolArrowWidth in from the button's left
  // or right side.
  int32_t x = rtl ? kKvToolArrowWidth : Width() - kKvToolArrowWidth;
  bool gradient = FVisualStyle == TKvVisualStyle::vsGradient;
  bool clicks = DropDownClicks();
  TColor frame, start, stop;
  KvSelectionColors(FGradientColorStyle, frame, start, stop);
  C->Pen()->SetWidth(1);
  if (FLook == lookMenu) {
    // The arrow part widened by one towards the face, or the whole button.
    TRect part = !clicks ? ClientRect() : rtl ? Rect(0, 0, x + 1, Height()) : Rect(x - 1, 0, Width(), Height());
    if (gradient) {
      TRect in = KvPaintRectOutline(C, part, frame);
      KvDrawGradient(C, in, TGradientDirection::gdHorizontalEnd, stop, start, 1);
    } else {
      KvPaintStyledFrame(C, !clicks ? ClientRect() : rtl ? Rect(0, 0, x, Height()) : Rect(x, 0, Width(), Height()),
                         TFrameStyleEx::fsStatus);
    }
  } else if ((HotTrackingLook() && FMouseInControl && Enabled()) || (!HotTrackingLook() && Enabled())) {
    // With click-enabled drop-downs a divider is drawn. The non-gradient style draws it as a
    // highlight and shadow pair, leaves it out while pressed, and shifts x right by one when
    // pressed.
    if (FLook == lookPressed && !gradient) ++x;
    if (clicks) {
      if (gradient) {
        C->Pen()->SetColor(frame);
        KvLine(C, x - 1, 0, x - 1, Height());
      } else if (FLook != lookPressed) {
        C->Pen()->SetColor(clBtnHighlight);
        KvLine(C, x, 0, x, Height());
        C->Pen()->SetColor(clBtnShadow);
        KvLine(C, x - 1, 0, x - 1, Height());
      }
    }
  }
  // The arrow is a small downward triangle with its point at (cx, cy) and its base two pixels
  // higher. Pressed and menu looks move it by (1,1) outside the gradient style.
  int32_t cx = rtl ? 6 : Width() - 8, cy = Height() / 2 + 2;
  if ((FLook == lookPressed || FLook == lookMenu) && !gradient) {
    ++cx;
    ++cy;
  }
  TColor arrow = Enabled() ? clWindowText : clBtnShadow;
  C->Pen()->SetColor(arrow);
  C->Brush()->SetStyle(TBrushStyle::bsSolid);
  C->Brush()->SetColor(arrow);
  TPoint tri[] = {Point(cx, cy), Point(cx - 2, cy - 2), Point(cx + 2, cy - 2)};
  C->Polygon(tri, 3);
}

void TKvToolButton::DoDropDown() {
  if (OnDropDown) OnDropDown(FDropDownMenu);
}

void TKvToolButton::ShowDropDownMenu() {
  // While the menu shows, CMMouseLeave keeps the hover state. TClear clears the flag on every way
  // out, but only if the button still exists.
  FMenuShowing = true;
  // The OnDropDown handler, or a command of the menu, may free the button.
  TControlWatch self(this);
  struct TClear {
    const TControlWatch& Self;
    bool& Flag;
    ~TClear() {
      if (Self) Flag = false;
    }
  } clear{self, FMenuShowing};
  DoDropDown();
  if (!self || !FDropDownMenu) return;
  const bool rtl = UseRightToLeftAlignment();
  // The menu starts at the button's bottom-left corner, or its bottom-right corner in
  // right-to-left layouts.
  TPoint p = ClientToScreen(Point(rtl ? Width() : 0, Height()));
  int32_t menuWidth = KvMenuDropWidth(FDropDownMenu);
  TKvMonitor monitor = KvMonitorAtPoint(p);
  if (rtl) {
    // From the bottom-right corner the menu opens leftwards (its right edge there), unless that
    // leaves the work area: then it opens from the bottom-left corner.
    const int32_t left = monitor != KvNoMonitor ? KvWorkAreaOfMonitor(monitor).Left : 0;
    p.X -= menuWidth;
    if (p.X < left) p.X += menuWidth - Width();
  } else {
    int32_t right = monitor != KvNoMonitor ? KvWorkAreaOfMonitor(monitor).Right
                                           : (Parent() ? KvWorkAreaWidthOfWindow(Parent()) : Screen->Width());
    // If the menu would pass the work area's right edge, it is moved to end at the button's right
    // edge. For example, with p.X=900, width 100, menu 200 and right edge 1000, p.X becomes 800.
    if (right < p.X + menuWidth) p.X += Width() - menuWidth;
  }
  FDropDownMenu->SetPopupComponent(this);
  FDropDownMenu->Popup(p.X, p.Y);
}

// A press on a drop-down button that is not a menu press only arms the click if it was not armed
// yet. Otherwise it starts a normal press.
void TKvToolButton::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  // The OnMouseDown handler, or the drop-down menu's, may free the button.
  TControlWatch self(this);
  TGraphicControl::MouseDown(Button, Shift, X, Y);
  if (!self) return;
  bool left = Button == TMouseButton::mbLeft;
  if (!IsDropDown()) {
    if (left && Enabled()) {
      // A down button whose look is not stay-down keeps its look.
      if (!(FDown && FLook != lookStayDown)) {
        FLook = lookPressed;
        Invalidate();
      }
      FPressing = true;
    }
    return;
  }
  // The menu opens only for a left press with no other button or modifier held, and only on the
  // arrow part unless the whole button opens the menu.
  bool onlyLeft = Shift.Contains(ssLeft) && !Shift.Contains(ssShift) && !Shift.Contains(ssCtrl) &&
                  !Shift.Contains(ssAlt) && !Shift.Contains(ssRight) && !Shift.Contains(ssMiddle);
  bool menuPress = FDropDownMenu && onlyLeft && (InArrowPart(X) || !DropDownClicks());
  if (!menuPress) {
    if (!FClickArmed) {
      FClickArmed = true;
    } else if (left && Enabled()) {
      if (!FDown) FLook = lookPressed;
      FPressing = true;
      Invalidate();
    }
    return;
  }
  if (FDropDownMenu->Items()->Count() == 0) return;
  uint64_t now = UiTickCount();
  // A press within kMenuReopenGuardMs of the last drop-down counts as the press that closed it.
  // That press arms a click, resets the timer and releases capture instead of reopening the menu.
  // The time is taken after ShowDropDownMenu returns.
  if (FLastDropDownTime != 0 && now - FLastDropDownTime < kMenuReopenGuardMs) {
    FClickArmed = true;
    FLastDropDownTime = 0;
    ReleaseCapture();
  } else {
    FLook = lookMenu;
    Repaint();
    ShowDropDownMenu();
    if (!self) return;
    FClickArmed = false;
    FLastDropDownTime = UiTickCount();
  }
  // Finishes the press through MouseUp, which resets the look and hover.
  MouseUp(Button, Shift, X, Y);
}

void TKvToolButton::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  TGraphicControl::MouseMove(Shift, X, Y);
  if (FPressing) {
    bool inside = X >= 0 && X < ClientWidth() && Y >= 0 && Y < ClientHeight();
    // While pressing, a down button keeps stay-down. Otherwise the look follows whether the
    // pointer is inside the client area.
    uint8_t look = FDown ? lookStayDown : inside ? lookPressed : lookUp;
    if (look != FLook) {
      FLook = look;
      Invalidate();
    }
  } else if (!FMouseInControl) {
    SyncHover();
  }
}

// Ends a press. An ungrouped button drops its hover state, and SyncHover sets it again if the
// pointer is still over it. A grouped button toggles only when released inside. A toggle refused
// by SetDown, or a release outside, does not click.
void TKvToolButton::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  // The OnMouseUp and OnClick handlers may free the button.
  TControlWatch self(this);
  TGraphicControl::MouseUp(Button, Shift, X, Y);
  if (!self) return;
  if (FPressing) {
    FPressing = false;
    bool inside = X >= 0 && X < ClientWidth() && Y >= 0 && Y < ClientHeight();
    bool refused = false;
    if (FGroupIndex == 0) {
      FLook = lookUp;
      FMouseInControl = false;
      if (inside) Repaint();
    } else if (inside) {
      bool was = FDown;
      SetDown(!FDown);
      refused = FDown == was;
      if (FDown) {
        FLook = lookStayDown;
        Repaint();
      }
    } else {
      if (FDown) FLook = lookStayDown;
      Repaint();
    }
    if (inside && !refused) Click();
    if (!self) return;
    SyncHover();
  }
  if (IsDropDown()) {
    // A release with the pointer off the button arms the next click.
    if (!PtInRect(ClientRect(), ScreenToClient(GetCursorPos()))) FClickArmed = true;
    FLook = FDown ? lookStayDown : lookUp;
    Repaint();
    SyncHover();
  }
}

void TKvToolButton::WMCancelMode(TMessage& Message) {
  TGraphicControl::WMCancelMode(Message);
  KeyPressCancel();
}

// Makes the hover state match the control actually under the pointer. This only applies to
// hot-tracking, enabled, parented buttons that are not being destroyed.
void TKvToolButton::SyncHover() {
  if (!HotTrackingLook() || !Enabled() || !Parent() || ComponentState().Contains(csDestroying)) return;
  TPoint p = Parent()->ScreenToClient(GetCursorPos());
  bool under = Parent()->ControlAtPos(p, true) == this;
  if (under == FMouseInControl) return;
  // Through the input layer, which then tells the button when the pointer moves off it: after a box
  // closed by a key, no pointer event has made the button the one under the pointer.
  if (under) SetControlUnderPointer(this);
  else Perform(CM_MOUSELEAVE, 0, 0);
}

void TKvToolButton::Click() {
  // A drop-down button clicks only when armed. MouseDown disarms it after showing the menu.
  if (IsDropDown() && !FClickArmed) return;
  TGraphicControl::Click();
}

void TKvToolButton::CMMouseEnter(TMessage& Message) {
  if (ComponentState().Contains(csDesigning)) return;
  FMouseInControl = true;
  TGraphicControl::CMMouseEnter(Message);
  if (OnMouseEnter) OnMouseEnter(this);
  if (HotTrackingLook()) Repaint();
}

void TKvToolButton::CMMouseLeave(TMessage& Message) {
  if (ComponentState().Contains(csDesigning)) return;
  // The hover state survives a leave while the drop-down menu is showing.
  if (!FMenuShowing) FMouseInControl = false;
  TGraphicControl::CMMouseLeave(Message);
  if (OnMouseLeave) OnMouseLeave(this);
  if (HotTrackingLook()) Repaint();
}

void TKvToolButton::CMTextChanged(TMessage& Message) {
  TGraphicControl::CMTextChanged(Message);
  // A caption change asks for the toolbar settings again.
  if (Parent()) RequestToolbarSettings();
  Invalidate();
}

void TKvToolButton::Dispatch(TMessage& M) {
  switch (M.Msg) {
    case CM_DIALOGCHAR:
      // An accelerator clicks the button, or opens its menu, only when the button and its parent
      // are usable. Result 1 marks the character as handled.
      if (IsAccel(static_cast<uint32_t>(M.WParam), Caption()) && Enabled() && Visible() && Parent() &&
          Parent()->Showing()) {
        if (!IsDropDown() || DropDownClicks()) Click();
        else ShowDropDownMenu();
        M.Result = 1;
        return;
      }
      break;
    case CM_BUTTONPRESSED: {
      auto* sender = dynamic_cast<TKvToolButton*>(reinterpret_cast<TControl*>(M.LParam));
      // A message from another tool button of the same group releases this button if both are
      // down. It also copies the sender's AllowAllUp, so the group shares one setting. The message
      // is consumed either way.
      if (sender && sender != this && static_cast<int32_t>(M.WParam) == FGroupIndex) {
        if (sender->FDown && FDown) {
          FDown = false;
          FLook = lookUp;
          Invalidate();
        }
        FAllowAllUp = sender->FAllowAllUp;
      }
      return;
    }
    case kToolbarShowCaptionMsg:
    case kToolbarLayoutMsg:
    case kToolbarSizeMsg:
    case kToolbarVisualStyleMsg:
      // Only a toolbar container would hand settings down; no parent here is one.
      return;
  }
  TGraphicControl::Dispatch(M);
}

// ---- Tool-bar panel -----------------------------------------------------------------------------------

TKvToolBarPanel::TKvToolBarPanel(TComponent* AOwner) : TKvPanel(AOwner) { SetTabStop(true); }

// Lists the visible, enabled tool buttons in reading order. Buttons whose vertical extents do not
// overlap are ordered by Top, and the rest by Left. stable_sort keeps control order where the
// comparison cannot tell them apart.
std::vector<TKvToolButton*> TKvToolBarPanel::Pressable() const {
  std::vector<TKvToolButton*> v;
  for (int32_t i = 0; i < ControlCount(); ++i)
    if (auto* b = dynamic_cast<TKvToolButton*>(Controls(i)); b && b->Visible() && b->Enabled()) v.push_back(b);
  std::stable_sort(v.begin(), v.end(), [](TKvToolButton* a, TKvToolButton* b) {
    return a->Top() != b->Top() && (a->Top() + a->Height() <= b->Top() || b->Top() + b->Height() <= a->Top())
               ? a->Top() < b->Top()
               : a->Left() < b->Left();
  });
  return v;
}

TKvToolButton* TKvToolBarPanel::Current() const {
  auto v = Pressable();
  if (v.empty()) return nullptr;
  // Compared only, never followed: the remembered button may be gone.
  return std::find(v.begin(), v.end(), FCurrent) != v.end() ? FCurrent : v.front();
}

bool TKvToolBarPanel::CanFocus() const { return TKvPanel::CanFocus() && !Pressable().empty(); }

// Marks only B, and only while the panel has focus. All other buttons are unmarked. A null B
// leaves the remembered button as it was.
void TKvToolBarPanel::Mark(TKvToolButton* B) {
  for (int32_t i = 0; i < ControlCount(); ++i)
    if (auto* b = dynamic_cast<TKvToolButton*>(Controls(i))) b->SetFocusMarked(FFocused && b == B);
  if (B) FCurrent = B;
}

void TKvToolBarPanel::KeyDown(uint16_t& Key, TShiftState Shift) {
  TKvPanel::KeyDown(Key, Shift);
  auto v = Pressable();
  TKvToolButton* cur = Current();
  if (v.empty() || !cur) return;
  const auto at = std::find(v.begin(), v.end(), cur) - v.begin();
  const auto n = static_cast<ptrdiff_t>(v.size());
  switch (Key) {
    case VK_LEFT:
    // Moves with wrap-around. For example, Left from position 0 of 4 goes to (0 + 3) % 4 = 3.
    case VK_UP: Mark(v[static_cast<size_t>((at + n - 1) % n)]); break;
    case VK_RIGHT:
    case VK_DOWN: Mark(v[static_cast<size_t>((at + 1) % n)]); break;
    case VK_HOME: Mark(v.front()); break;
    case VK_END: Mark(v.back()); break;
    // Space presses the button and waits for KeyUp to release it. Enter presses and releases at
    // once.
    case VK_SPACE:
      Mark(cur);
      FPressed = cur;
      cur->KeyPress(true);
      break;
    case VK_RETURN:
      Mark(cur);
      cur->KeyPress(true);
      cur->KeyPress(false);
      break;
    default: return;
  }
  // Handled keys are zeroed so no other handler acts on them.
  Key = 0;
}

void TKvToolBarPanel::KeyUp(uint16_t& Key, TShiftState Shift) {
  TKvPanel::KeyUp(Key, Shift);
  // Releases only a button that is still pressable. FPressed is cleared first in any case.
  if (Key != VK_SPACE || !FPressed) return;
  auto v = Pressable();
  TKvToolButton* b = FPressed;
  FPressed = nullptr;
  if (std::find(v.begin(), v.end(), b) != v.end()) b->KeyPress(false);
}

void TKvToolBarPanel::Dispatch(TMessage& M) {
  switch (M.Msg) {
    case WM_GETDLGCODE:
      // The arrows walk the bar's buttons instead of leaving it.
      M.Result = DLGC_WANTARROWS;
      return;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      TKvPanel::Dispatch(M);
      FFocused = M.Msg == WM_SETFOCUS;
      // A Space held while the focus leaves presses nothing.
      if (!FFocused && FPressed) {
        auto v = Pressable();
        if (std::find(v.begin(), v.end(), FPressed) != v.end()) FPressed->KeyPressCancel();
        FPressed = nullptr;
      }
      // Focus changes redraw the marks, so only a focused panel shows one.
      Mark(Current());
      return;
    default: break;
  }
  TKvPanel::Dispatch(M);
}

// ---- Published properties ---------------------------------------------------------------------------

void RegisterKvToolButtonProperties() {
  // Registration runs only once, however many buttons are constructed.
  static bool done = false;
  if (done) return;
  done = true;
  KvRegisterDragMembers<TKvToolButton>();
  RegisterIntegerProperty<TKvToolButton>("ImageIndex", [](TKvToolButton* c, int64_t v) { c->SetImageIndex(int32_t(v)); },
                                         [](const TKvToolButton* c) { return int64_t(c->ImageIndex()); });
  RegisterIntegerProperty<TKvToolButton>("GroupIndex", [](TKvToolButton* c, int64_t v) { c->SetGroupIndex(int32_t(v)); },
                                         [](const TKvToolButton* c) { return int64_t(c->GroupIndex()); });
  RegisterIntegerProperty<TKvToolButton>(
      "DisabledIndex", [](TKvToolButton* c, int64_t v) { c->SetDisabledIndex(int32_t(v)); },
      [](const TKvToolButton* c) { return int64_t(c->DisabledIndex()); });
  for (const char* n : {"AllowAllUp", "Down", "Flat", "Layout", "ToolStyle", "ShowCaption",
                        "VisualStyle", "GradientColorStyle", "UseToolbarButtonLayout", "UseToolbarButtonSize",
                        "UseToolbarShowCaption", "UseToolbarVisualStyle"})
    RegisterOtherProperty<TKvToolButton>(n, TTypeKind::tkEnumeration);
  KvRegisterTransparentProperty<TKvToolButton>();
  // Older forms: the gradient colours had other names, UseGradients meant the gradient look.
  using T = TKvToolButton;
  // These old names are read and ignored.
  for (const char* old : {"GradientColorDefault", "ThemeAware"})
    KvRegisterObsoleteProperty<T>(old, [](T*, const std::string&) {});
  // An old colour name is applied only when its text parses as a colour.
  auto colour = [](const char* Old, void (T::*Set)(TColor)) {
    KvRegisterObsoleteProperty<T>(Old, [Set](T* c, const std::string& v) {
      TColor col;
      if (KvStringToColor(v, col)) (c->*Set)(col);
    });
  };
  colour("GradientColorStart", &T::SetSelectionColorStart);
  colour("GradientColorStop", &T::SetSelectionColorStop);
  colour("FrameColor", &T::SetSelectionFrameColor);
  // A true UseGradients selects the gradient look. A false value changes nothing.
  KvRegisterObsoleteProperty<T>("UseGradients", [](T* c, const std::string& v) {
    if (KvTextIsTrue(v)) c->SetVisualStyle(TKvVisualStyle::vsGradient);
  });
}

std::unique_ptr<TControlActionLink> TKvToolButton::CreateActionLink() {
  return std::make_unique<TKvToolButtonActionLink>(this);
}

void TKvToolButton::ActionChange(TObject* Sender, bool CheckDefaults) {
  TGraphicControl::ActionChange(Sender, CheckDefaults);
  auto* a = dynamic_cast<TCustomAction*>(Sender);
  if (!a) return;
  // With CheckDefaults, a button that is already down, or already has an image index, keeps its
  // own value.
  if (!CheckDefaults || !Down()) SetDown(a->Checked());
  if (!CheckDefaults || ImageIndex() == -1) SetImageIndex(a->ImageIndex());
}

void TKvToolButton::AssignTo(TPersistent* Dest) {
  // Copies the button's caption, state, hint and image index into an action. Any other destination
  // goes to the base class.
  if (auto* a = dynamic_cast<TCustomAction*>(Dest)) {
    a->SetCaption(Caption());
    a->SetEnabled(Enabled());
    a->SetHint(Hint());
    a->SetVisible(Visible());
    a->SetChecked(Down());
    a->SetImageIndex(ImageIndex());
    return;
  }
  TGraphicControl::AssignTo(Dest);
}
