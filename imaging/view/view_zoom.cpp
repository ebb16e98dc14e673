// TQuillotView: zoom, fitting, view origin, scroll bars, wheel and smooth scrolling.
#include <algorithm>
#include <cfenv>
#include <cmath>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/helpers.h"
#include "imaging/view/view.h"
#include "imaging/view/view_internal.h"
#include "platform/base/numeric.h"
#include "platform/ui/forms.h"

namespace {
// The primary button as the input layer last saw it.
bool PrimaryMouseDown() { return QxPrimaryMouseDown(); }
}  // namespace

// Each zoom change calls this first, so a glide toward an origin picked at the old scale does not
// keep moving the view at the new one.
void TQuillotView::StopSmoothScroll() {
  if (!FSmoothTimer) return;
  // The step that ends the scroll runs inside the timer's own handler: park it, free it later.
  FSmoothTimer->SetEnabled(false);
  // Parked timers are released in SmoothScrollTo, just before it creates the next timer, when none
  // of them can still be running its handler.
  FRetiredTimers.emplace_back(FSmoothTimer);
  FSmoothTimer = nullptr;
}

// ---- zoom ----

void TQuillotView::ApplyZoomAxis(int Axis, double Z) {
  StopSmoothScroll();
  Z = BoundedZoom(Z, Axis);
  if (Z <= 0) return;
  // Axis 0 zooms both axes, 2 only X and 1 only Y. The bitmap pixel under the client centre stays
  // put: with client width 400 (cx 200), origin 300, FImageLeft 0 and zoom 200 (inverse scale
  // 0.5), bx = 250; at zoom 400 (s 4) the new origin is 250*4-200 = 800, before clamping.
  const double s = Z / 100;
  int32_t mx = 0, my = 0;
  if (Axis != 1) {
    const int32_t cx = ViewClientWidth() / 2;
    // FImageLeft is taken off so the anchor is measured from the image's left edge rather than the
    // client's.
    const int64_t bx = Round((cx + FViewOriginX - FImageLeft) * FInvScaleX);
    const int64_t nx = Trunc(bx * s - cx);
    FZoomX = Z;
    FScaleX = s;
    // The reciprocal is kept so that screen-to-bitmap conversions can multiply instead of divide.
    FInvScaleX = 100 / Z;
    if (Axis == 0) {
      const int32_t cy = ViewClientHeight() / 2;
      const int64_t by = Round((cy + FViewOriginY - FImageTop) * FInvScaleY);
      const int64_t ny = Trunc(by * s - cy);
      FZoomY = Z;
      FScaleY = s;
      FInvScaleY = 100 / Z;
      // The limits are read only after both scales are stored, because GetMaxViewOrigin works from
      // FScaleX, FScaleY and whether the two zooms are equal.
      GetMaxViewOrigin(mx, my);
      FViewOriginX = nx > mx ? mx : (nx < 0 ? 0 : int32_t(nx));
      FViewOriginY = ny > my ? my : (ny < 0 ? 0 : int32_t(ny));
      return;
    }
    // For an X-only change the vertical origin is left alone. Only the horizontal origin is
    // clamped against limits taken at the new X scale.
    GetMaxViewOrigin(mx, my);
    FViewOriginX = nx > mx ? mx : (nx < 0 ? 0 : int32_t(nx));
    return;
  }
  const int32_t cy = ViewClientHeight() / 2;
  const int64_t by = Round((cy + FViewOriginY - FImageTop) * FInvScaleY);
  const int64_t ny = Trunc(by * s - cy);
  FZoomY = Z;
  FScaleY = s;
  FInvScaleY = 100 / Z;
  GetMaxViewOrigin(mx, my);
  FViewOriginY = ny > my ? my : (ny < 0 ? 0 : int32_t(ny));
}

// These apply the zoom without notifying, painting or rebuilding tables. ZoomSetterCommon does
// those steps around them.
void TQuillotView::ApplyZoom(double Zoom) { ApplyZoomAxis(0, Zoom); }
void TQuillotView::ApplyZoomX(double Zoom) { ApplyZoomAxis(2, Zoom); }
void TQuillotView::ApplyZoomY(double Zoom) { ApplyZoomAxis(1, Zoom); }

// The fast-paint countdown is armed only when delayed filtering is on, a filter is chosen and the
// flag is set. ZoomSetterCommon passes whether the zoom before the change was off 100. The outline
// skip count is reset every time.
void TQuillotView::DelayedFilterCountdown(bool AnyAxisNot100) {
  if (FDelayZoomFilter && FZoomFilter != TResampleFilter::rfNone && AnyAxisNot100) FFastPaintsLeft = FastPaintCount;
  FOutlineSkipsLeft = OutlineSkipCount;
}

double TQuillotView::BoundedZoom(double Z, int Axis) const {
  // The negated test also catches NaN. Callers read the returned 0 as a rejected request.
  if (!(Z > 0)) return 0;
  int32_t side = 0;
  // Axis 0 caps by the longer of the two sides, 2 by the width only and 1 by the height only.
  if (Axis != 1) side = std::max(side, FImageWidth);
  if (Axis != 2) side = std::max(side, FImageHeight);
  // One table entry per zoomed pixel: the longest side caps the zoom, and no zoomed size nears 2^31.
  double hi = MaxZoom;
  // For a side of 10000 pixels the cap becomes MaxZoomedSize/100 percent, unless MaxZoom is lower.
  if (side > 0) hi = std::min(hi, MaxZoomedSize * 100.0 / side);
  // The lower bound is min(MinZoom, hi), so it never exceeds hi. For an image so large that hi
  // falls below MinZoom, every request ends up at hi.
  return std::clamp(Z, std::min(MinZoom, hi), hi);
}

// Axis 0 both, 2 horizontal, 1 vertical.
void TQuillotView::ZoomSetterCommon(int Axis, double Z) {
  StopSmoothScroll();
  // The handler hears the zoom that will be used: a request beyond what the picture allows is bounded.
  const double bounded = BoundedZoom(Z, Axis);
  {
    // The handlers may free the view.
    TControlWatch self(this);
    // When the request is rejected (bounded is 0), the handler still hears the raw value, and the
    // method returns just after.
    DoViewChanging(2, bounded > 0 ? bounded : Z);
    if (!self) return;
  }
  Z = bounded;
  if (Z <= 0) return;
  // An unchanged zoom returns here, so there is no repaint and no DoViewChange.
  if (Axis == 0 && Z == FZoomX && Z == FZoomY) return;
  if (Axis == 2 && Z == FZoomX) return;
  if (Axis == 1 && Z == FZoomY) return;
  // This reads the zoom before the change.
  const bool not100 = Axis == 0 ? (FZoomX != 100 || FZoomY != 100) : (Axis == 2 ? FZoomX != 100 : FZoomY != 100);
  DelayedFilterCountdown(not100);
  // Both views are locked, so the updates below do not paint half-finished states. The linked view
  // takes part only in two-axis zooms.
  IncPaintLock();
  TQuillotView* linked = Axis == 0 ? FLinkedView : nullptr;
  if (linked) linked->IncPaintLock();
  if (Axis == 0)
    ApplyZoom(Z);
  else if (Axis == 2)
    ApplyZoomX(Z);
  else
    ApplyZoomY(Z);
  // The first pass may show or hide scroll bars and so change the client size.
  ChangeKind = 2;
  UpdateView();
  ChangeKind = 2;
  UpdateView();
  // Extents and zoom tables are rebuilt only after the second update, once the client size has
  // settled.
  UpdateViewExtents();
  BuildZoomTables();
  DecPaintLock();
  if (linked) linked->DecPaintLock();
  // A paint handler may free the view.
  TControlWatch self(this);
  PaintView();
  // Kind 1 goes out after a zoom change. ViewOriginChanged sends kind 0 after the view moves.
  if (self) DoViewChange(1);
}

void TQuillotView::SetZoom(double Zoom) { ZoomSetterCommon(0, Zoom); }
void TQuillotView::SetZoomX(double Zoom) { ZoomSetterCommon(2, Zoom); }
void TQuillotView::SetZoomY(double Zoom) { ZoomSetterCommon(1, Zoom); }

// The framed background styles use fixed margins. The other styles use the border width, which is
// zero without a border.
void TQuillotView::GetFrameMargins(int32_t& MX, int32_t& MY) {
  const TQxViewUnitValues& v = QxViewValues();
  switch (FBackgroundStyle) {
    case TQxBackgroundStyle::qxbsCropped:
      MX = v.CxEdge;
      MY = v.CyEdge;
      return;
    case TQxBackgroundStyle::qxbsCropShadow:
      MX = MY = 5;
      return;
    case TQxBackgroundStyle::qxbsSoftShadow:
      MX = MY = 9;
      return;
    default:
      break;
  }
  if (BorderStyle() == TBorderStyle::bsNone) {
    MX = MY = 0;
  } else if (Ctl3D()) {
    MX = v.CxEdge;
    MY = v.CyEdge;
  } else {
    MX = v.CxBorder;
    MY = v.CyBorder;
  }
}

double TQuillotView::GetFitZoom() {
  int32_t mx = 0, my = 0;
  GetFrameMargins(mx, my);
  // Margins come off both sides of the control's outer size. With Width 820, margin 10 and an
  // image 400 wide, zx = 800/4 = 200. A zero image size divides by zero here, and ChooseAutoZoom
  // checks for that with isfinite.
  const double zx = (Width() - 2.0 * mx) / (FImageWidth / 100.0);
  const double zy = (Height() - 2.0 * my) / (FImageHeight / 100.0);
  return std::min(zx, zy);
}

void TQuillotView::HideHorzScrollBar() {
  if (FHorzBarShown) {
    // Cleared first: hiding resizes the client, and the update that runs then may show the bar again.
    FHorzBarShown = false;
    QxShowScrollBar(this, SB_HORZ, false, FFlatScrollBars);
  }
}

void TQuillotView::HideVertScrollBar() {
  if (FVertBarShown) {
    // Cleared first: hiding resizes the client, and the update that runs then may show the bar again.
    FVertBarShown = false;
    QxShowScrollBar(this, SB_VERT, false, FFlatScrollBars);
  }
}

void TQuillotView::ZoomToFit() {
  if (FImageWidth == 0 || FImageHeight == 0) return;
  // Hiding the bars first lets the zoom update that follows decide afresh whether they are needed
  // at the fitted size.
  HideHorzScrollBar();
  HideVertScrollBar();
  SetZoom(GetFitZoom());
}

double TQuillotView::ChooseAutoZoom(int32_t W, int32_t H, bool Shrink, bool Stretch, int32_t AW, int32_t AH) {
  // Any zero size, of the image or of the area, keeps the zoom at 100.
  if (W == 0 || H == 0 || AW == 0 || AH == 0) return 100;
  const double z = GetFitZoom();
  if (!std::isfinite(z)) return 100;
  // The axis that overflows more, relative to the area, decides. For 800x600 into 400x400, 2 >
  // 1.5, so width governs; 800 > 400, so Shrink gives the fit zoom and otherwise 100. The returned
  // zoom comes from GetFitZoom, not from AW and AH.
  if (double(W) / AW > double(H) / AH) {
    if (W > AW) return Shrink ? z : 100;
    return Stretch ? z : 100;
  }
  if (H > AH) return Shrink ? z : 100;
  return Stretch ? z : 100;
}

void TQuillotView::AutoZoom() {
  // The zoom fields are set directly rather than through SetZoom. Nothing is painted here, and the
  // zoom is not kept around any point.
  if (!(FAutoFit || FAutoStretch || FAutoShrink) || FImageWidth == 0 || FImageHeight == 0) return;
  TControlWatch self(this);
  DoViewChanging(2, FZoomX);
  if (!self) return;
  int32_t mx = 0, my = 0;
  switch (FBackgroundStyle) {
    case TQxBackgroundStyle::qxbsCropped:
    case TQxBackgroundStyle::qxbsCropShadow:
    case TQxBackgroundStyle::qxbsSoftShadow:
      GetFrameMargins(mx, my);
      break;
    default:
      // Half the gap between the outer and client sizes stands for the border and scroll bars on
      // each side.
      mx = (Width() - ViewClientWidth()) / 2;
      my = (Height() - ViewClientHeight()) / 2;
      break;
  }
  // A 1x1 image is always shown at 100.
  if (FImageWidth > 1 || FImageHeight > 1) {
    FZoomX = ChooseAutoZoom(FImageWidth, FImageHeight, FAutoShrink || FAutoFit, FAutoStretch || FAutoFit,
                            ViewClientWidth() - 2 * mx, ViewClientHeight() - 2 * my);
    FZoomY = FZoomX;
  } else {
    FZoomX = FZoomY = 100;
  }
  // A floor of 1 comes before BoundedZoom, which can still pull a zoom below 1 for very large
  // images.
  if (FZoomX < 1) FZoomX = 1;
  if (FZoomY < 1) FZoomY = 1;
  FZoomX = BoundedZoom(FZoomX, 2);
  FZoomY = BoundedZoom(FZoomY, 1);
  RecomputeScales();
  UpdateViewExtents();
  BuildZoomTables();
  DoViewChange(1);
  if (!self) return;
  // Both countdowns are cleared, so the next paint is a full, filtered one.
  FFastPaintsLeft = 0;
  FOutlineSkipsLeft = 0;
}

void TQuillotView::ZoomAroundPoint(int32_t X, int32_t Y, double Zoom, bool Centre) {
  TQuillotView* linked = FLinkedView;
  if (linked) linked->IncPaintLock();
  // The handlers may free this view; the linked view, which may outlive it, gets its paint lock back.
  TControlWatch self(this), linkedAlive(linked);
  auto gone = [&] {
    if (self) return false;
    if (linked && linkedAlive) linked->DecPaintLock();
    return true;
  };
  // Both changing notifications use kind 2 but carry the point's coordinates rather than a zoom.
  DoViewChanging(2, X);
  if (gone()) return;
  DoViewChanging(2, Y);
  if (gone()) return;
  IncPaintLock();
  // The bitmap pixel under the point is read at the old zoom, before SetZoom moves the view.
  const int32_t bx = ScreenToBitmapX(X), by = ScreenToBitmapY(Y);
  SetZoom(Zoom);
  if (gone()) return;
  const double s = FZoomX / 100;
  // With Centre, the pixel is moved to the client centre. Otherwise it stays under the point, plus
  // one zoomed pixel: bx 50 at zoom 400 with X 100 gives origin 200-100+4 = 104.
  if (Centre)
    SetViewOrigin(int32_t(Trunc(bx * s - ViewClientWidth() / 2)), int32_t(Trunc(by * s - ViewClientHeight() / 2)));
  else
    SetViewOrigin(int32_t(Trunc(bx * s - X + s)), int32_t(Trunc(by * s - Y + s)));
  if (gone()) return;
  // This balances the IncPaintLock taken before SetZoom.
  DecPaintLockAndUpdate();
  if (gone()) return;
  UpdateViewExtents();
  BuildZoomTables();
  if (linked) {
    if (linkedAlive) linked->DecPaintLock();
    // The linked view is synchronised only after its lock is released.
    SyncLinkedView();
  }
}

void TQuillotView::FitZoomToSelection(bool Uniform, bool Notify) {
  if (!FSelected) return;
  const int32_t l = SelectionBoxLeft(), t = SelectionBoxTop(), r = SelectionBoxRight(), b = SelectionBoxBottom();
  // Nothing happens unless the selection box starts at or beyond 0 and is at least 2x2 pixels.
  if (l < 0 || t < 0) return;
  const int32_t w = r - l + 1, h = b - t + 1;
  if (w < 2 || h < 2) return;
  TControlWatch self(this);
  Deselect();
  if (!self) return;
  // The tighter axis wins. For a 200x100 selection in an 800x600 control, 800/2 = 400 and 600/1 =
  // 600, so z = 400.
  double z = std::min(Height() / (h / 100.0), Width() / (w / 100.0));
  if (Notify) DoZoomIn(z);
  if (!self) return;
  if (Uniform) {
    SetZoom(z);
  } else {
    SetZoomX(Width() / (w / 100.0));
    if (!self) return;
    SetZoomY(Height() / (h / 100.0));
  }
  if (!self) return;
  const double sx = FZoomX / 100, sy = FZoomY / 100;
  // The selection is centred by subtracting half the spare client space from its zoomed left and
  // top. With l 100, sx 4, w 200 and client 780, the origin is 400 - (780-800)/2 = 410.
  SetViewOrigin(int32_t(Trunc(l * sx) - (ViewClientWidth() - Trunc(w * sx)) / 2),
                int32_t(Trunc(t * sy) - (ViewClientHeight() - Trunc(h * sy)) / 2));
}

// ---- origin ----

void TQuillotView::GetMaxViewOrigin(int32_t& MaxX, int32_t& MaxY) {
  const int32_t cw = ViewClientWidth(), ch = ViewClientHeight();
  int64_t W = Trunc(FImageWidth * FScaleX);
  int64_t H = Trunc(FImageHeight * FScaleY);
  // When the zoomed size passes the client by more than 10 pixels, one extra image pixel is
  // counted, so the last pixel can be scrolled fully into view. With equal zooms this applies only
  // when scroll bars are enabled.
  if (FZoomX != FZoomY) {
    if (W > cw + 10) W = Trunc((FImageWidth + 1) * FScaleX);
    if (H > ch + 10) H = Trunc((FImageHeight + 1) * FScaleY);
  } else if ((W > cw + 10 || H > ch + 10) && FScrollBars != TScrollStyle::ssNone) {
    W = Trunc((FImageWidth + 1) * FScaleX);
    H = Trunc((FImageHeight + 1) * FScaleY);
  }
  MaxX = MaxY = 0;
  if (W < 1 || H < 1) return;
  MaxX = int32_t(W - cw);
  MaxY = int32_t(H - ch);
  // A range smaller than one bitmap pixel maps back to 0 and counts as no scrolling.
  if (MaxX < 0 || ScreenToBitmapX(MaxX) == 0) MaxX = 0;
  if (MaxY < 0 || ScreenToBitmapY(MaxY) == 0) MaxY = 0;
  // With equal zooms both limits are dropped once the image fits the whole control. With unequal
  // zooms each axis is tested on its own. The test uses the outer size, not the client.
  if (FZoomX == FZoomY) {
    if (W <= Width() && H <= Height()) MaxX = MaxY = 0;
  } else {
    if (W <= Width()) MaxX = 0;
    if (H <= Height()) MaxY = 0;
  }
}

bool TQuillotView::ViewOriginChanged() {
  // Returns false when a handler freed the view. Callers then stop touching members.
  DelayedFilterCountdown(FZoomX != 100 || FZoomY != 100);
  // Composed at the new origin; the shown frame is moved instead where no layer was written since.
  FBufferDirty = true;
  FRepaintAll = true;
  TControlWatch self(this);
  PaintView();
  if (!self) return false;
  DoViewChange(0);
  if (!self) return false;
  if (FSelected) PaintSelection(this, false);
  return true;
}

void TQuillotView::SetViewOrigin(int32_t X, int32_t Y) {
  {
    // The handlers may free the view.
    TControlWatch self(this);
    DoViewChanging(0, X);
    if (!self) return;
    DoViewChanging(1, Y);
    if (!self) return;
  }
  // This compares the raw request. The second comparison, after clamping, also catches requests
  // that clamp back to the current origin.
  if (X == FViewOriginX && Y == FViewOriginY) return;
  int32_t mx = 0, my = 0;
  GetMaxViewOrigin(mx, my);
  const int32_t ox = FViewOriginX, oy = FViewOriginY;
  FViewOriginX = X > mx ? mx : (X < 0 ? 0 : X);
  FViewOriginY = Y > my ? my : (Y < 0 ? 0 : Y);
  if (ox == FViewOriginX && oy == FViewOriginY) return;
  if (!ViewOriginChanged()) return;
  // Positions are sent in the 0..65535 units that UpdateScrollBar set up through FScrollRatioX.
  if (FScrollBars == TScrollStyle::ssHorizontal || FScrollBars == TScrollStyle::ssBoth)
    QxSetScrollPos(this, SB_HORZ, int32_t(Trunc(FViewOriginX / FScrollRatioX)), true, FFlatScrollBars);
  if (FScrollBars == TScrollStyle::ssVertical || FScrollBars == TScrollStyle::ssBoth)
    QxSetScrollPos(this, SB_VERT, int32_t(Trunc(FViewOriginY / FScrollRatioY)), true, FFlatScrollBars);
}

void TQuillotView::SetViewOriginX(int32_t X) {
  {
    TControlWatch self(this);
    DoViewChanging(0, X);
    if (!self) return;
  }
  if (X == FViewOriginX) return;
  int32_t mx = 0, my = 0;
  GetMaxViewOrigin(mx, my);
  const int32_t ox = FViewOriginX;
  FViewOriginX = X > mx ? mx : (X < 0 ? 0 : X);
  if (ox == FViewOriginX) return;
  if (!ViewOriginChanged()) return;
  if (FScrollBars == TScrollStyle::ssHorizontal || FScrollBars == TScrollStyle::ssBoth)
    QxSetScrollPos(this, SB_HORZ, int32_t(Trunc(FViewOriginX / FScrollRatioX)), true, FFlatScrollBars);
}

void TQuillotView::SetViewOriginY(int32_t Y) {
  {
    TControlWatch self(this);
    DoViewChanging(1, Y);
    if (!self) return;
  }
  if (Y == FViewOriginY) return;
  int32_t mx = 0, my = 0;
  GetMaxViewOrigin(mx, my);
  const int32_t oy = FViewOriginY;
  FViewOriginY = Y > my ? my : (Y < 0 ? 0 : Y);
  if (oy == FViewOriginY) return;
  if (!ViewOriginChanged()) return;
  if (FScrollBars == TScrollStyle::ssVertical || FScrollBars == TScrollStyle::ssBoth)
    QxSetScrollPos(this, SB_VERT, int32_t(Trunc(FViewOriginY / FScrollRatioY)), true, FFlatScrollBars);
}

bool TQuillotView::IsScrollable() {
  int32_t mx = 0, my = 0;
  GetMaxViewOrigin(mx, my);
  return mx > 0 || my > 0;
}

// ---- scroll bars ----

void TQuillotView::UpdateScrollBar(bool Horizontal, int32_t Max) {
  const int Bar = Horizontal ? SB_HORZ : SB_VERT;
  bool& shown = Horizontal ? FHorzBarShown : FVertBarShown;
  // Without a range, KeepScrollBars leaves the bar shown but disabled. Otherwise a shown bar is
  // hidden.
  if (Max < 1) {
    if (KeepScrollBars) {
      shown = true;
      QxEnableScrollBar(this, Bar, ESB_DISABLE_BOTH, FFlatScrollBars);
      QxShowScrollBar(this, Bar, true, FFlatScrollBars);
    } else if (shown) {
      shown = false;
      QxShowScrollBar(this, Bar, false, FFlatScrollBars);
    }
    return;
  }
  shown = true;
  const int32_t client = Horizontal ? ViewClientWidth() : ViewClientHeight();
  const int32_t origin = Horizontal ? FViewOriginX : FViewOriginY;
  double& ratio = Horizontal ? FScrollRatioX : FScrollRatioY;
  // This maps client plus range onto 16 bits. With client 500 and Max 1500, ratio = 2000/65536,
  // the page is 16384 units and the position is origin/ratio.
  ratio = (client + double(Max)) / 65536;
  QxSetScrollBar(this, Bar, 0, 65535, int32_t(Trunc(client / ratio)), int32_t(Trunc(origin / ratio)), true,
                 FFlatScrollBars);
  QxEnableScrollBar(this, Bar, ESB_ENABLE_BOTH, FFlatScrollBars);
  QxShowScrollBar(this, Bar, true, FFlatScrollBars);
}

void TQuillotView::ScrollBarsUpdate() {
  // Any exception from the update is caught and dropped here, so it does not leave this method.
  try {
    int32_t mx = 0, my = 0;
    GetMaxViewOrigin(mx, my);
    if (FScrollBars == TScrollStyle::ssHorizontal || FScrollBars == TScrollStyle::ssBoth) UpdateScrollBar(true, mx);
    if (FScrollBars == TScrollStyle::ssVertical || FScrollBars == TScrollStyle::ssBoth) UpdateScrollBar(false, my);
  } catch (...) {
  }
}

void TQuillotView::ScrollVertical(uint8_t Kind, int32_t Position) {
  // Kinds: 0 absolute, 1 end, 2 start, 3 and 4 line forward and back, 5 and 6 page forward and
  // back. A line is one zoomed pixel (at least 1) times LineAmount. An amount of -1 means one step
  // for a line and a full client height for a page.
  const int32_t step = std::max(int32_t(Trunc(FScaleY)), 1);
  const TQxScrollBarParams& p = *FVertScrollParams;
  int32_t mx = 0, my = 0;
  int64_t v = FViewOriginY;
  switch (Kind) {
    case 0: v = Position; break;
    case 1: GetMaxViewOrigin(mx, my); v = my; break;
    case 2: v = 0; break;
    case 3: v = FViewOriginY + int64_t(step) * (p.LineAmount == -1 ? 1 : p.LineAmount); break;
    case 4: v = FViewOriginY - int64_t(step) * (p.LineAmount == -1 ? 1 : p.LineAmount); break;
    case 5: v = FViewOriginY + (p.PageAmount == -1 ? ViewClientHeight() : int64_t(step) * p.PageAmount); break;
    case 6: v = FViewOriginY - (p.PageAmount == -1 ? ViewClientHeight() : int64_t(step) * p.PageAmount); break;
    default: return;
  }
  // The sum is worked in 64 bits and brought into int32 range. SetViewOriginY then clamps it to
  // the real limits.
  SetViewOriginY(int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)));
}

void TQuillotView::ScrollHorizontal(uint8_t Kind, int32_t Position) {
  const int32_t step = std::max(int32_t(Trunc(FScaleX)), 1);
  const TQxScrollBarParams& p = *FHorzScrollParams;
  int32_t mx = 0, my = 0;
  int64_t v = FViewOriginX;
  switch (Kind) {
    case 0: v = Position; break;
    case 1: GetMaxViewOrigin(mx, my); v = mx; break;
    case 2: v = 0; break;
    case 3: v = FViewOriginX + int64_t(step) * (p.LineAmount == -1 ? 1 : p.LineAmount); break;
    case 4: v = FViewOriginX - int64_t(step) * (p.LineAmount == -1 ? 1 : p.LineAmount); break;
    case 5: v = FViewOriginX + (p.PageAmount == -1 ? ViewClientWidth() : int64_t(step) * p.PageAmount); break;
    case 6: v = FViewOriginX - (p.PageAmount == -1 ? ViewClientWidth() : int64_t(step) * p.PageAmount); break;
    default: return;
  }
  SetViewOriginX(int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)));
}

void TQuillotView::ApplyScrollMessage(TMessage& Message, bool Horizontal) {
  // The low word holds the scroll code and the high word the 16-bit thumb position, which is
  // scaled back to pixels with the bar's ratio.
  const int code = int(Message.WParam & 0xFFFF);
  const int32_t pos = int32_t((Message.WParam >> 16) & 0xFFFF);
  const double ratio = Horizontal ? FScrollRatioX : FScrollRatioY;
  const TQxScrollBarParams& p = Horizontal ? *FHorzScrollParams : *FVertScrollParams;
  auto scroll = [&](uint8_t kind, int32_t position) {
    if (Horizontal)
      ScrollHorizontal(kind, position);
    else
      ScrollVertical(kind, position);
  };
  switch (code) {
    case SB_LINEUP: scroll(4, 0); break;
    case SB_LINEDOWN: scroll(3, 0); break;
    case SB_PAGEUP: scroll(6, 0); break;
    case SB_PAGEDOWN: scroll(5, 0); break;
    case SB_TOP: scroll(2, 0); break;
    case SB_BOTTOM: scroll(1, 0); break;
    case SB_THUMBPOSITION: scroll(0, int32_t(Round(pos * ratio))); break;
    // Dragging moves the view only when LiveTracking is set. The final SB_THUMBPOSITION still
    // moves it.
    case SB_THUMBTRACK:
      if (p.LiveTracking) scroll(0, int32_t(Round(pos * ratio)));
      break;
    // Other codes resend the current origin, which only notifies the changing handler, because
    // SetViewOrigin returns once the value is unchanged.
    default: scroll(0, Horizontal ? FViewOriginX : FViewOriginY); break;
  }
}

// ---- wheel ----

void TQuillotView::ApplyWheel(int32_t Delta, int32_t X, int32_t Y, bool Ctrl) {
  const TQxMouseWheelParams& p = *FWheelParams;
  // The wheel does nothing when its action is 0 or when AutoFit holds the zoom.
  if (p.WheelAction == 0 || FAutoFit) return;
  // A positive delta gives -1: scrolling toward the start, or zooming out through
  // QxWheelZoomTarget.
  int32_t dir = Delta > 0 ? -1 : 1;
  if (p.ReverseDirection) dir = -dir;
  if (p.WheelAction == 1) {
    int32_t mx = 0, my = 0;
    GetMaxViewOrigin(mx, my);
    // Ctrl forces horizontal scrolling, as does a view that can scroll only sideways.
    const bool horz = Ctrl || (mx > 0 && my == 0);
    const double scale = horz ? FScaleX : FScaleY;
    const int32_t client = horz ? ViewClientWidth() : ViewClientHeight();
    int32_t step;
    // StepKind 0 counts StepSize zoomed pixels. Kind 1 takes StepSize percent of the client, at
    // least 1. Any other kind does nothing.
    if (p.StepKind == 0)
      step = p.StepSize * std::max(int32_t(Trunc(scale)), 1);
    else if (p.StepKind == 1)
      step = std::max(int32_t(Round(client * double(p.StepSize) / 100)), 1);
    else
      return;
    if (horz)
      SetViewOriginX(FViewOriginX + dir * step);
    else
      SetViewOriginY(FViewOriginY + dir * step);
  } else if (p.WheelAction == 2) {
    // With StepKind 1, StepSize 10, zoom 250 and dir 1, the target is 275. SetZoom later bounds
    // it.
    double z = QxWheelZoomTarget(p.StepKind, p.StepSize, FZoomX, dir);
    TControlWatch self(this);
    if (z > FZoomX)
      DoZoomIn(z);
    else if (z < FZoomX)
      DoZoomOut(z);
    if (!self) return;
    // ZoomAtCursor 0 zooms around the client centre, as ApplyZoomAxis does. Otherwise the pixel
    // under the cursor is kept.
    if (p.ZoomAtCursor == 0)
      SetZoom(z);
    else
      ZoomAroundPoint(X, Y, z, false);
  }
}

// ---- smooth scroll ----

void TQuillotView::SmoothScrollTo(int32_t X, int32_t Y) {
  // A divisor of 0 turns off gliding and jumps straight to the target.
  if (SmoothDivisor == 0) {
    SetViewOrigin(X, Y);
    return;
  }
  FSmoothTargetX = X;
  FSmoothTargetY = Y;
  // While a glide runs, only the target changes, and the next tick heads for it.
  if (FSmoothTimer) return;
  FRetiredTimers.clear();
  FSmoothTimer = new TTimer(nullptr);
  FSmoothTimer->SetInterval(30);
  FSmoothTimer->SetOnTimer([this](TObject*) { SmoothScrollStep(); });
  FSmoothTimer->SetEnabled(true);
  // The first step runs at once, without waiting a timer interval.
  SmoothScrollStep();
}

void TQuillotView::SmoothScrollStep() {
  if (!FSmoothTimer) return;
  const int32_t x0 = FViewOriginX, y0 = FViewOriginY;
  const double d = SmoothDivisor;
  // Each step covers 1/d of the remaining distance. From 0 toward 100 with d 4 the origin goes to
  // 25, then 44. The glide stops once rounding leaves the origin unchanged, which can happen a few
  // pixels short of the target. It also stops when the primary button is down.
  SetViewOrigin(int32_t(Round(x0 - (x0 - FSmoothTargetX) / d)), int32_t(Round(y0 - (y0 - FSmoothTargetY) / d)));
  if ((FViewOriginX == x0 && FViewOriginY == y0) || PrimaryMouseDown()) StopSmoothScroll();
}

// StepKind 0 adds a fixed StepSize. Kind 1 adds StepSize percent of the current zoom, at least 1.
// Any other kind keeps the zoom. No bound is applied here.
double QxWheelZoomTarget(uint8_t StepKind, int32_t StepSize, double Zoom, int32_t Dir) {
  if (StepKind == 0) return Zoom + Dir * StepSize;
  if (StepKind == 1) return Zoom + Dir * std::max<int64_t>(Round(StepSize * Zoom / 100), 1);
  return Zoom;
}
