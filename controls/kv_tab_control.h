/*
 * Declares a tab control that lays out, paints and handles input for its own strip of tabs and the
 * card below it, plus two small colour holders and the callback types it raises. The control owns
 * its tab list, region cache, both colour holders, tab font, off-screen bitmap and font stack
 * through unique_ptr, so each goes away with it; the scroller, close and menu buttons are held
 * only as plain pointers that start null. Layout state such as rows, the first shown tab,
 * scrolling and the hot tab sits in private fields and is read through const accessors. Outlines
 * and frames are built as a flat list of integer line commands before being run. Dragging keeps
 * its own state: the tab under the drag, the marker on screen and a scroll timer.
 */
#pragma once
// A windowed control that draws its own strip of tabs and the card below them. All geometry is
// worked out once for tabs on top (x along the strip, y growing towards the card) and mapped to the
// real side at the end.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/kv_blits.h"
#include "controls/kv_fonts.h"
#include "controls/kv_painters.h"
#include "controls/kv_tab_data.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/canvas.h"
#include "platform/ui/controls.h"
#include "platform/ui/drag.h"
#include "platform/ui/imglist.h"

// Declared ahead because the control refers to these only through pointers and accessors.
class TKvCustomTabControl;
class TKvTabScroller;
class TKvTabCloseButton;
class TKvTabMenuButton;

// Colours of the tabs themselves.
class TKvTabColors : public TPersistent {
 public:
  // The owner is held as a plain pointer and is never freed here; Changed reaches the owner's
  // private members because the control names this class a friend.
  explicit TKvTabColors(TKvCustomTabControl* Owner) : FOwner(Owner) {}
  std::string ClassName() const override { return "TKvTabColors"; }
  // Each setter is virtual, so a subclass can intercept a colour change; the getters read the
  // fields directly.
  TColor HighlightBar() const { return FHighlightBar; }
  virtual void SetHighlightBar(TColor v);
  TColor Shadow() const { return FShadow; }
  virtual void SetShadow(TColor v);
  TColor Unselected() const { return FUnselected; }
  virtual void SetUnselected(TColor v);
  void Assign(TPersistent* Source) override;

 private:
  void Changed();
  TKvCustomTabControl* FOwner;
  // Defaults are system colours, so a fresh control follows the desktop scheme until a setter is
  // called.
  TColor FHighlightBar = clHighlight;
  TColor FShadow = clBtnFace;
  TColor FUnselected = clWindow;
};

// Colours of the captions.
class TKvTextColors : public TPersistent {
 public:
  // Same owner arrangement as the tab colours: a plain back pointer, and friend access from the
  // control.
  explicit TKvTextColors(TKvCustomTabControl* Owner) : FOwner(Owner) {}
  std::string ClassName() const override { return "TKvTextColors"; }
  TColor DisabledHighlight() const { return FDisabledHighlight; }
  virtual void SetDisabledHighlight(TColor v);
  TColor DisabledShadow() const { return FDisabledShadow; }
  virtual void SetDisabledShadow(TColor v);
  TColor Selected() const { return FSelected; }
  virtual void SetSelected(TColor v);
  TColor Unselected() const { return FUnselected; }
  virtual void SetUnselected(TColor v);
  void Assign(TPersistent* Source) override;

 private:
  void Changed();
  TKvCustomTabControl* FOwner;
  TColor FDisabledHighlight = clBtnHighlight;
  TColor FDisabledShadow = clBtnShadow;
  // Selected and Unselected both default to clBtnText, so the current caption looks like the
  // others until one of them is set.
  TColor FSelected = clBtnText;
  TColor FUnselected = clBtnText;
};

using TKvTabChangingEvent = std::function<void(TObject* Sender, int32_t NewIndex, bool& AllowChange)>;
using TKvTabCloseEvent = std::function<void(TObject* Sender, bool& AllowClose)>;
using TKvGetTextColorEvent =
    std::function<void(TObject* Sender, int32_t ATabIndex, TKvTextStyle AStyle, TColor& AColor, bool& Handled)>;
using TKvPaintBackgroundEvent = std::function<void(TObject* Sender, TCanvas* ACanvas, const TRect& ARect, bool& Handled)>;
using TKvPaintCardBackgroundEvent =
    std::function<void(TObject* Sender, TCanvas* ACanvas, int32_t ARow, const TRect& ARect, bool& Handled)>;
using TKvPaintTabBackgroundEvent =
    std::function<void(TObject* Sender, TCanvas* ACanvas, int32_t ATabIndex, const TRect& ARect, bool& Handled)>;
using TKvTabOrderChangeEvent = std::function<void(TObject* Sender, int32_t OldIndex, int32_t NewIndex)>;

// Base tab control: holds every property and layout field, and leaves closing, moving and bulk
// show or hide to subclasses through empty virtuals.
class TKvCustomTabControl : public TCustomControl {
 public:
  explicit TKvCustomTabControl(TComponent* AOwner);
  ~TKvCustomTabControl() override;
  std::string ClassName() const override { return "TKvCustomTabControl"; }

  // The list stays owned by the control; the returned pointer is only valid while the control
  // lives.
  TKvTabDataList* Tabs() const { return FTabs.get(); }

  // ---- properties ----
  bool AlignTabs() const { return FAlignTabs; }
  virtual void SetAlignTabs(bool v);
  bool AllowTabDragging() const { return FAllowTabDragging; }
  // Unlike most setters here it is not virtual and only stores the flag: no relayout or repaint
  // follows.
  void SetAllowTabDragging(bool v) { FAllowTabDragging = v; }
  TColor BackgroundColor() const { return FBackgroundColor; }
  virtual void SetBackgroundColor(TColor v);
  bool BoldCurrentTab() const { return FBoldCurrentTab; }
  virtual void SetBoldCurrentTab(bool v);
  int32_t CutCornerSize() const { return FCutCornerSize; }
  virtual void SetCutCornerSize(int32_t v);
  TColor FlatColor() const { return FFlatColor; }
  virtual void SetFlatColor(TColor v);
  int32_t FlatColorAdjustment() const { return FFlatColorAdjustment; }
  virtual void SetFlatColorAdjustment(int32_t v);
  bool HotTrack() const { return FHotTrack; }
  virtual void SetHotTrack(bool v);
  TColor HotTrackColor() const { return FHotTrackColor; }
  virtual void SetHotTrackColor(TColor v);
  TKvHotTrackColorType HotTrackColorType() const { return FHotTrackColorType; }
  virtual void SetHotTrackColorType(TKvHotTrackColorType v);
  TKvTabHotTrackStyle HotTrackStyle() const { return FHotTrackStyle; }
  virtual void SetHotTrackStyle(TKvTabHotTrackStyle v);
  TKvHorizontalAlignment ImageAlignment() const { return FImageAlignment; }
  virtual void SetImageAlignment(TKvHorizontalAlignment v);
  TKvVerticalAlignment ImageAlignmentVertical() const { return FImageAlignmentVertical; }
  virtual void SetImageAlignmentVertical(TKvVerticalAlignment v);
  int32_t ImageMargin() const { return FImageMargin; }
  virtual void SetImageMargin(int32_t v);
  TKvImagePosition ImagePosition() const { return FImagePosition; }
  virtual void SetImagePosition(TKvImagePosition v);
  TCustomImageList* Images() const { return FImages; }
  virtual void SetImages(TCustomImageList* v);
  int32_t Margin() const { return FMargin; }
  virtual void SetMargin(int32_t v);
  bool MultiLine() const { return FMultiLine; }
  virtual void SetMultiLine(bool v);
  bool ParentBackgroundColor() const { return FParentBackgroundColor; }
  virtual void SetParentBackgroundColor(bool v);
  int32_t RowIndent() const { return FRowIndent; }
  virtual void SetRowIndent(int32_t v);
  int32_t RowOverlap() const { return FRowOverlap; }
  virtual void SetRowOverlap(int32_t v);
  bool ShowCardFrame() const { return FShowCardFrame; }
  virtual void SetShowCardFrame(bool v);
  bool ShowCloseButton() const { return FShowCloseButton; }
  virtual void SetShowCloseButton(bool v);
  bool ShowMenuButton() const { return FShowMenuButton; }
  virtual void SetShowMenuButton(bool v);
  bool ShowFocusRect() const { return FShowFocusRect; }
  virtual void SetShowFocusRect(bool v);
  bool ShowFullFrame() const { return FShowFullFrame; }
  virtual void SetShowFullFrame(bool v);
  bool ShowShadow() const { return FShowShadow; }
  virtual void SetShowShadow(bool v);
  bool SoftCorners() const { return FSoftCorners; }
  virtual void SetSoftCorners(bool v);
  TKvTabColors* TabColors() const { return FTabColors.get(); }
  virtual void SetTabColors(TKvTabColors* v);
  int32_t TabHeight() const { return FTabHeight; }
  virtual void SetTabHeight(int32_t v);
  bool TabHints() const { return FTabHints; }
  virtual void SetTabHints(bool v);
  int32_t TabIndex() const { return FTabIndex; }
  virtual void SetTabIndex(int32_t v);
  TKvTabOrientation TabOrientation() const { return FTabOrientation; }
  virtual void SetTabOrientation(TKvTabOrientation v);
  int32_t TabOverlap() const { return FTabOverlap; }
  virtual void SetTabOverlap(int32_t v);
  TKvTabSequence TabSequence() const { return FTabSequence; }
  virtual void SetTabSequence(TKvTabSequence v);
  TKvTabStyle TabStyle() const { return FTabStyle; }
  virtual void SetTabStyle(TKvTabStyle v);
  int32_t TabWidth() const { return FTabWidth; }
  virtual void SetTabWidth(int32_t v);
  TKvHorizontalAlignment TextAlignment() const { return FTextAlignment; }
  virtual void SetTextAlignment(TKvHorizontalAlignment v);
  TKvVerticalAlignment TextAlignmentVertical() const { return FTextAlignmentVertical; }
  virtual void SetTextAlignmentVertical(TKvVerticalAlignment v);
  TKvTextColors* TextColors() const { return FTextColors.get(); }
  virtual void SetTextColors(TKvTextColors* v);
  TOrientation TextOrientation() const { return FTextOrientation; }
  virtual void SetTextOrientation(TOrientation v);
  bool Transparent() const { return FTransparent; }
  virtual void SetTransparent(bool v);
  bool UseColoredTabs() const { return FUseColoredTabs; }
  virtual void SetUseColoredTabs(bool v);
  bool UseGradients() const { return FUseGradients; }
  virtual void SetUseGradients(bool v);
  // Thickness of one row of tabs; the layout overwrites it, form files store it.
  int32_t FixedDimension() const { return FFixedDimension; }
  // Stores the value as given with no relayout, so a value read from a form file lasts only until
  // the next layout.
  void SetFixedDimension(int32_t v) { FFixedDimension = v; }
  bool CardVisible() const { return FCardVisible; }
  virtual void SetCardVisible(bool v);
  int32_t RegionCacheCapacity() const { return FRegionCacheCapacity; }
  // Capacity defaults to 1.
  virtual void SetRegionCacheCapacity(int32_t v);

  // ---- events ----
  TNotifyEvent OnChange;
  TNotifyEvent OnPageChange;
  // AllowChange and AllowClose come by reference so a handler can answer back by setting them.
  TKvTabChangingEvent OnChanging;
  TKvTabCloseEvent OnClose;
  // The by-reference Color and Handled let a handler supply its own caption colour and report that
  // it did.
  TKvGetTextColorEvent OnGetTextColor;
  // In the three paint events Handled is passed by reference, so a handler can say it has painted
  // the rectangle itself.
  TKvPaintBackgroundEvent OnPaintBackground;
  TKvPaintCardBackgroundEvent OnPaintCardBackground;
  TKvPaintTabBackgroundEvent OnPaintTabBackground;
  TNotifyEvent OnTabClick;
  TKvTabOrderChangeEvent OnTabOrderChange;

  // ---- geometry (client coordinates unless said) ----
  bool LayoutDirty() const { return FLayoutDirty; }
  // The flag starts false; the setter is virtual, so subclasses can react when the layout is
  // marked stale.
  virtual void SetLayoutDirty(bool Flag);
  void UpdateLayout();
  void CalcTabLayout();
  // Starts at 1; the protected SetRowCount stores a new count without any check.
  int32_t RowCount() const { return FRowCount; }
  // Starts at 0, the first tab.
  int32_t FirstShownTab() const { return FFirstShown; }
  bool ScrollingNeeded() const { return FScrolling; }
  // -1 means no tab is hot, which is also the starting value.
  int32_t HotTab() const { return FHotTab; }
  int32_t FirstVisibleTab() const;
  int32_t LastVisibleTab() const;
  TRect TabAreaRect() const;
  int32_t TabAreaLength() const;
  int32_t TabAreaDepth() const;
  TRect CardRect(int32_t Row) const;
  TRect DisplayRect() const;
  // These three are not const, unlike the other geometry queries.
  int32_t ButtonSize();
  int32_t CloseButtonSize();
  int32_t MenuButtonSize();
  int32_t ScrollOrigin() const;
  TPoint LayoutToClient(const TPoint& P) const;
  TRect LayoutRectToClient(const TRect& R) const;
  // A tab's rectangle in layout space: moved by its row's indent, grown when it is the current
  // round-corner tab.
  TRect TabLayoutRect(int32_t Index) const;
  TRect TabClientRect(int32_t Index) const;
  bool TabShown(int32_t Index);
  int32_t TabAtPoint(int32_t X, int32_t Y);
  void Scroll(bool Forward);
  void RotateRows(int32_t Tab);
  // Per-tab overlap, taking T as an argument rather than reading the single FTabOverlap field.
  int32_t TabOverlapFor(int32_t T) const;

  // ---- shapes and regions ----
  // Up to six layout points; the first and the last lie on the card side.
  int32_t TabShapePoints(int32_t Index, TPoint (&Points)[6]) const;
  // The clip region of a tab (nil when its shape has fewer than 3 points); owned by the cache.
  const TRegion* TabRegion(int32_t Index, const TRect& ClientRect);
  // The cache stays owned by the control; regions handed out by TabRegion belong to it as well.
  TKvTabRegionCache* RegionCache() const { return FRegionCache.get(); }
  // The line commands of the last outline or frame (code, then x and y for codes 2 and up).
  const std::vector<int32_t>& LineCommands() const { return FLineCommands; }
  // TabOutlineCommands and CardFrameCommands fill FLineCommands, which LineCommands then exposes
  // for reading.
  void TabOutlineCommands(int32_t Index);
  void CardFrameCommands(int32_t Row);
  void RunLineCommands();
  bool HotRepaint() const { return FHotRepaint; }
  // The off-screen picture of the last paint.
  TBitmap* OffscreenBitmap() const { return FBitmap.get(); }

  // ---- text ----
  void SelectRotatedFont();
  void RestoreFont();
  // Static, so it uses no control state; it writes its result into the caller's vector.
  static void SplitCaption(const std::string& Text, std::vector<std::string>& Lines);
  // Horizontal picks the reading direction, so the same line can be measured upright or turned.
  TSize MeasureLine(const std::string& Line, bool Horizontal);
  TSize TextExtent(const std::string& Caption, bool Horizontal);
  TFont* TabFont() const { return FTabFont.get(); }

  // ---- interaction ----
  bool CanSelectTab(int32_t Index);
  void CloseTab();
  void ScrollUpRight();
  void ScrollDownLeft();
  TKvTabScroller* Scroller() const { return FScroller; }
  TKvTabCloseButton* CloseButton() const { return FCloseButton; }
  TKvTabMenuButton* MenuButton() const { return FMenuButton; }

  virtual void TabsChanged();
  virtual void InvalidateTabs();
  // These four virtuals do nothing in this class; a subclass that holds pages overrides them.
  virtual void HideAllTabs() {}
  virtual void ShowAllTabs() {}

 protected:
  virtual void DoChanging(int32_t NewIndex, bool& AllowChange);
  virtual void DoGetTextColor(int32_t Index, TKvTextStyle Style, bool& Handled, TColor& Color);
  virtual void DoTabClick();
  virtual void DoPaintBackground(TCanvas* ACanvas, const TRect& R, bool& Handled);
  virtual void DoPaintCardBackground(TCanvas* ACanvas, int32_t Row, bool& Handled, const TRect& R);
  virtual void DoPaintTabBackground(TCanvas* ACanvas, int32_t Index, bool& Handled, const TRect& R);
  virtual void CloseActiveTab() {}
  virtual void MoveActiveTab(int32_t Index) {}
  virtual void Change();
  virtual void DoTabOrderChange(int32_t OldIndex, int32_t NewIndex);
  virtual void DoPageChange();
  virtual bool CanClose();
  // Protected, so only subclasses can force a row count past the layout.
  void SetRowCount(int32_t n) { FRowCount = n; }

  void CreateParams(TCreateParams& Params) override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void Loaded() override;
  void Paint() override;
  void AlignControls(TControl* AControl, TRect& Rect) override;
  void AdjustClientRect(TRect& Rect) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseMove(TShiftState Shift, int32_t X, int32_t Y) override;
  // The press is taken away (a drag begun from it): a later move with the button held drags no tab.
  void WMCancelMode(TMessage& Message) override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void Dispatch(TMessage& Message) override;
  // Overridden to answer false, so clicking a tab does not, by this route, pull keyboard focus
  // onto the control.
  bool FocusOnClick() const override { return false; }

  // Dragging a tab: the drag runs with this control as its source; DragOver shows the marker
  // where the tab would go, DragDrop moves it there.
  // Both after (DragDrop: before) the library's handling, which asks OnDragOver and tells OnDragDrop.
  void DragOver(TObject* Source, int32_t X, int32_t Y, TDragState State, bool& Accept) override;
  void DragDrop(TObject* Source, int32_t X, int32_t Y) override;
  // Draws the marker inverted onto the window: a second call with R erases it.
  void DrawDragMarker(const TRect& R);
  void EraseDragMarker();
  void DragScrollTick();
  void StopDragTimer();
  // Fixed timer id for drag scrolling; FDragTimer records whether that timer is running.
  static constexpr uintptr_t kDragScrollTimerId = 2;

  // Painting steps.
  void PaintTabsAndCards();
  void PaintTab(int32_t Index);
  void PaintCard(int32_t Row);
  void PaintTabBackground(int32_t Index, const TRect& R);
  void PaintTabContent(int32_t Index, const TRect& R);
  void PlaceButtons();

  // Protected flags, so subclasses can set them around their own changes; both start false.
  bool FInternalChange = false;
  bool FLoadingFlagForTabs = false;

 private:
  friend class TKvTabColors;
  friend class TKvTextColors;
  // Left and right orientations count as vertical; top and bottom count as horizontal.
  bool Vertical() const {
    return FTabOrientation == TKvTabOrientation::toLeft || FTabOrientation == TKvTabOrientation::toRight;
  }
  bool VerticalText() const { return FTextOrientation == TOrientation::orVertical; }
  // Only tsReverse counts as reverse; tsStandard and any other sequence do not.
  bool Reverse() const { return FTabSequence == TKvTabSequence::tsReverse; }
  bool Loading() const;
  TRect ClientBounds() const;
  TSize MinTabContentSize(const TFont& Font);
  TSize TabContentSize(int32_t Index);
  TSize TabSizeFromContent(int32_t cw, int32_t ch) const;
  // Tab lengths are worked out first and passed as one vector to CountRows and PlaceTabs, so both
  // see the same lengths.
  int32_t TabLength(int32_t Index, TSize MaxContent);
  int32_t CountRows(const std::vector<int32_t>& Lengths);
  void PlaceTabs(const std::vector<int32_t>& Lengths);
  void JustifyRows();
  void DecideScrolling();
  int32_t AvailableForScrolling();
  void CheckDisplayRect();
  void EndHotTrack();
  // A tab change whose veto was asked already.
  void SelectWithoutAsking(int32_t Index);
  void InvalidateTabArea();
  void StopHotTimer();
  TColor ShiftedFlatColor() const;
  void PushFrameColor();
  void EnsureScroller();
  void EnsureCloseButton();
  void EnsureMenuButton();
  // A command is a flat run in FLineCommands: the code alone, or the code followed by X and Y. For
  // example, AddCommand(2, {10, 4}) appends 2, 10, 4. A reader finds the stride only from the
  // code, so a code of 2 or more has to go through the point overload.
  void AddCommand(int32_t Code) { FLineCommands.push_back(Code); }
  void AddCommand(int32_t Code, const TPoint& P) {
    FLineCommands.push_back(Code);
    FLineCommands.push_back(P.X);
    FLineCommands.push_back(P.Y);
  }
  // Takes three points, one shadow outline running through K1, K2 and K3.
  void AddShadowCommands(const TPoint& K1, const TPoint& K2, const TPoint& K3);
  // Content, text and image rectangles of a tab (9.135 rules 2, 3, 7).
  TRect ContentRect(int32_t Index, const TRect& R) const;
  void TextAndImageRects(int32_t Index, const TRect& Content, TRect& Text, TRect& Image) const;
  TRect AlignTextBlock(int32_t Index, TRect Text);
  void DrawCaptionLines(int32_t Index, const TRect& TextRect, TColor Color, int32_t Offset);
  void DrawAccelText(int32_t X, int32_t Y, TColor Color, bool Horizontal, TCanvas* C, const std::string& Line);
  void DrawTabBar(int32_t Index, bool Hot);
  TColor TextColorFor(int32_t Index, TKvTextStyle Style, TColor Default);
  // Reads FHotTimer, the flag StopHotTimer is named for.
  bool HotTimerRunning() const { return FHotTimer; }

  // Everything held by unique_ptr is freed with the control, so no raw pointer to these may
  // outlive it.
  std::unique_ptr<TKvTabDataList> FTabs;
  std::unique_ptr<TKvTabRegionCache> FRegionCache;
  std::unique_ptr<TKvTabColors> FTabColors;
  std::unique_ptr<TKvTextColors> FTextColors;
  std::unique_ptr<TFont> FTabFont;
  std::unique_ptr<TBitmap> FBitmap;
  std::vector<int32_t> FLineCommands;
  // Each font on this stack is owned by its entry and freed when the entry is removed or the
  // vector is destroyed.
  std::vector<std::unique_ptr<TFont>> FFontStack;

  bool FAlignTabs = false;
  bool FAllowTabDragging = false;
  TColor FBackgroundColor = clBtnFace;
  bool FBoldCurrentTab = false;
  int32_t FCutCornerSize = 6;
  TColor FFlatColor = clBtnShadow;
  int32_t FFlatColorAdjustment = 0;
  bool FHotTrack = true;
  TColor FHotTrackColor = 1350640;
  TKvHotTrackColorType FHotTrackColorType = TKvHotTrackColorType::htctActual;
  TKvTabHotTrackStyle FHotTrackStyle = TKvTabHotTrackStyle::htsTab;
  TKvHorizontalAlignment FImageAlignment = TKvHorizontalAlignment::haCenter;
  TKvVerticalAlignment FImageAlignmentVertical = TKvVerticalAlignment::vaCenter;
  int32_t FImageMargin = 2;
  TKvImagePosition FImagePosition = TKvImagePosition::ipLeft;
  // Held as a plain pointer next to its change link; the control overrides Notification, the
  // library's hook for hearing that a component is going away.
  TCustomImageList* FImages = nullptr;
  TChangeLink FImageChangeLink;
  int32_t FMargin = 0;
  bool FMultiLine = false;
  // Starts true, so by default the background colour follows the parent.
  bool FParentBackgroundColor = true;
  int32_t FRowIndent = 5;
  int32_t FRowOverlap = 5;
  bool FShowCardFrame = true;
  bool FShowCloseButton = false;
  bool FShowMenuButton = false;
  bool FShowFocusRect = true;
  bool FShowFullFrame = true;
  bool FShowShadow = true;
  bool FSoftCorners = false;
  int32_t FTabHeight = 0;
  bool FTabHints = false;
  // -1 means no current tab, which is where a new control starts.
  int32_t FTabIndex = -1;
  TKvTabOrientation FTabOrientation = TKvTabOrientation::toTop;
  // Defaults to -1, while the row settings below default to 5.
  int32_t FTabOverlap = -1;
  TKvTabSequence FTabSequence = TKvTabSequence::tsStandard;
  TKvTabStyle FTabStyle = TKvTabStyle::tsSingleSlant;
  int32_t FTabWidth = 0;
  TKvHorizontalAlignment FTextAlignment = TKvHorizontalAlignment::haCenter;
  TKvVerticalAlignment FTextAlignmentVertical = TKvVerticalAlignment::vaCenter;
  TOrientation FTextOrientation = TOrientation::orHorizontal;
  bool FTransparent = false;
  bool FUseColoredTabs = false;
  bool FUseGradients = true;
  int32_t FFixedDimension = 0;

  bool FLayoutDirty = false;
  bool FCardVisible = true;
  // Starts at one row even with no tabs.
  int32_t FRowCount = 1;
  int32_t FFirstShown = 0;
  bool FScrolling = false;
  int32_t FHotTab = -1;
  std::string FOwnHint;
  // Starts at -1 on every side rather than as an empty rectangle.
  TRect FLastDisplayRect{-1, -1, -1, -1};
  int32_t FRegionCacheCapacity = 1;
  bool FPaintedOnce = false;
  bool FHotRepaint = false;
  bool FHotTimer = false;
  // -1 when no press on a tab is being tracked.
  int32_t FMouseDownTab = -1;
  int32_t FDragOverTab = -1;
  // Has to match what is on the window: the marker is drawn by inversion, so drawing it while it
  // is already shown would erase it, and FMarkerRect keeps the place to invert again.
  bool FMarkerShown = false;
  TRect FMarkerRect;
  bool FDragTimer = false;

 public:
  // The tab the drag was last over (-1 at rest) and the marker shown, for callers and tests.
  int32_t DragOverTab() const { return FDragOverTab; }
  bool DragMarkerShown() const { return FMarkerShown; }
  bool DragScrollTimerRunning() const { return FDragTimer; }
  TRect DragMarker() const { return FMarkerRect; }
  // The marker's rectangle at tab Index (client coordinates).
  TRect DragMarkerRect(int32_t Index) const;

 private:
  TRect FShadowClip;
  // All three start null, so Scroller, CloseButton and MenuButton can return null before the
  // matching Ensure method has run.
  TKvTabScroller* FScroller = nullptr;
  TKvTabCloseButton* FCloseButton = nullptr;
  TKvTabMenuButton* FMenuButton = nullptr;
};
