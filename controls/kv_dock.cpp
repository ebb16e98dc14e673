/*
 * Keeps an ordered list of the controls docked into a panel, splits the panel's framed client area
 * evenly among the visible ones, places each behind a grabber strip, and paints those strips.
 * InsertControl and RemoveControl both end in ResetBounds. DockRectOf, GrabberRect and
 * CloseMarkRect all derive from the same share of the area, so hit tests and painting line up with
 * the layout. Outside design time the constructor wraps the site's window procedure to repaint on
 * focus, command and mouse-activate messages, and the destructor puts the saved procedure back.
 */
#include "controls/kv_dock.h"

#include <algorithm>

#include "controls/kv_fonts.h"
#include "controls/kv_painters.h"
#include "controls/kv_panels.h"
#include "platform/ui/forms.h"

TKvPanelDockManager::TKvPanelDockManager(TKvCustomPanel* Site) : FSite(Site) {
  FCaptionFont.SetName("Verdana");
  FCaptionFont.SetSize(8);
  // At design time the site is not hooked, so FHooked stays false and the destructor leaves
  // WindowProc untouched.
  if (FSite->ComponentState().Contains(csDesigning)) return;
  // Focus changes (by click, key or program) and commands repaint the site, so the grabbers show
  // the focus as it moves; the form tells every control of a focus change.
  FOldWndProc = FSite->WindowProc;
  FSite->WindowProc = [this](TMessage& M) {
    if (M.Msg == CM_FOCUSCHANGED || M.Msg == WM_COMMAND || M.Msg == WM_MOUSEACTIVATE) FSite->Invalidate();
    // After the repaint request, every message still reaches the saved handler, or the site's own
    // WndProc when none was saved.
    if (FOldWndProc)
      FOldWndProc(M);
    else
      FSite->WndProc(M);
  };
  FHooked = true;
}

TKvPanelDockManager::~TKvPanelDockManager() {
  if (FHooked) FSite->WindowProc = FOldWndProc;
}

void TKvPanelDockManager::InsertControl(TControl* Control, int32_t Index) {
  if (!Control || Control == FSite) return;
  Control->SetAlign(TAlign::alNone);
  Control->SetParent(FSite);
  // A control that is already held keeps its place and is only reparented and laid out again. An
  // Index out of range, -1 included, appends it.
  if (std::find(FDocked.begin(), FDocked.end(), Control) == FDocked.end()) {
    if (Index >= 0 && static_cast<size_t>(Index) < FDocked.size()) FDocked.insert(FDocked.begin() + Index, Control);
    else FDocked.push_back(Control);
  }
  ResetBounds();
}

void TKvPanelDockManager::RemoveControl(TControl* Control) {
  auto it = std::find(FDocked.begin(), FDocked.end(), Control);
  if (it == FDocked.end()) return;
  FDocked.erase(it);
  ResetBounds();
  FSite->Invalidate();
}

bool TKvPanelDockManager::VerticalGrabbers() const {
  return FSite->Align() == TAlign::alTop || FSite->Align() == TAlign::alBottom;
}

bool TKvPanelDockManager::Holds(const TControl* Control) const {
  return std::find(FDocked.begin(), FDocked.end(), Control) != FDocked.end();
}

std::vector<TControl*> TKvPanelDockManager::Shown() const {
  std::vector<TControl*> v;
  for (TControl* c : FDocked)
    if (c->Visible()) v.push_back(c);
  return v;
}

TRect TKvPanelDockManager::DockRectOf(TControl* Control) const {
  // The site tells the manager when a docked control leaves it, so every entry is a live child;
  // hidden ones give their room to the others.
  const std::vector<TControl*> shown = Shown();
  auto it = std::find(shown.begin(), shown.end(), Control);
  if (it == shown.end()) return TRect();
  // Hidden controls are left out of n and i, so the visible ones share the whole area.
  const int32_t n = static_cast<int32_t>(shown.size()), i = static_cast<int32_t>(it - shown.begin());
  TRect a = FSite->FrameInterior(FSite->ClientRect(), true);
  // Side by side across a top or bottom panel, stacked in any other.
  if (VerticalGrabbers()) {
    const int32_t w = a.Right - a.Left;
    // Example: width 100 with three shown controls gives slices 0–33, 33–66 and 66–100. Because
    // w*n/n is w, the last slice always ends exactly at a.Right.
    return TRect(a.Left + w * i / n, a.Top, a.Left + w * (i + 1) / n, a.Bottom);
  }
  const int32_t h = a.Bottom - a.Top;
  return TRect(a.Left, a.Top + h * i / n, a.Right, a.Top + h * (i + 1) / n);
}

void TKvPanelDockManager::ResetBounds() {
  for (TControl* c : Shown()) {
    TRect r = DockRectOf(c);
    // The grabber strip is cut off the slice before the control is sized, so the control never
    // covers the strip that GrabberRect reports.
    AdjustDockRect(c, r);
    c->SetBoundsRect(r);
  }
}

void TKvPanelDockManager::AdjustDockRect(TControl*, TRect& ARect) const {
  if (VerticalGrabbers())
    ARect.Left += kGrabberSize;
  else
    ARect.Top += kGrabberSize;
}

TRect TKvPanelDockManager::GrabberRect(TControl* Control) const {
  TRect r = DockRectOf(Control);
  // An empty rectangle means the control is hidden or not held, and every caller skips it.
  if (IsRectEmpty(r)) return r;
  if (VerticalGrabbers()) return TRect(r.Left, r.Top, r.Left + kGrabberSize, r.Bottom);
  return TRect(r.Left, r.Top, r.Right, r.Top + kGrabberSize);
}

TRect TKvPanelDockManager::CloseMarkRect(TControl* Control) const {
  TRect g = GrabberRect(Control);
  if (IsRectEmpty(g)) return g;
  // The mark is an 11-pixel square at the top of a vertical strip. On a horizontal strip it sits
  // at the right end: with g.Right 200 it spans 185–198.
  if (VerticalGrabbers()) return TRect(g.Left + 1, g.Top + 1, g.Left + 12, g.Top + 12);
  return TRect(g.Right - 15, g.Top + 1, g.Right - 2, g.Top + 12);
}

TControl* TKvPanelDockManager::GrabberAt(const TPoint& P) const {
  for (TControl* c : Shown())
    if (PtInRect(GrabberRect(c), P)) return c;
  return nullptr;
}

TControl* TKvPanelDockManager::CloseMarkAt(const TPoint& P) const {
  // Without captions no close mark is painted, so none can be hit.
  if (!FSite->ShowDockClientCaptions()) return nullptr;
  for (TControl* c : Shown())
    if (PtInRect(CloseMarkRect(c), P)) return c;
  return nullptr;
}

void TKvPanelDockManager::PaintSite(TCanvas* Canvas) {
  for (TControl* c : Shown()) PaintGrabber(Canvas, c);
}

void TKvPanelDockManager::PaintGrabber(TCanvas* C, TControl* Control) {
  const TRect g = GrabberRect(Control);
  if (IsRectEmpty(g)) return;
  if (!FSite->ShowDockClientCaptions()) {
    // The plain grabber: two raised ridges along the strip.
    for (int32_t k = 0; k < 2; ++k) {
      TRect ridge = VerticalGrabbers() ? TRect(g.Left + 3 + 4 * k, g.Top + 2, g.Left + 6 + 4 * k, g.Bottom - 2)
                                       : TRect(g.Left + 2, g.Top + 3 + 4 * k, g.Right - 2, g.Top + 6 + 4 * k);
      KvPaintButtonFrame(C, ridge, false);
    }
    return;
  }
  auto* w = dynamic_cast<TWinControl*>(Control);
  TWinControl* focus = Screen ? Screen->ActiveControl() : nullptr;
  // A control that is not windowed always paints as active. A windowed one is active when it or a
  // control inside it has the screen's focus.
  const bool active = !w || w->Focused() || (focus && w->ContainsControl(focus));
  C->Brush()->SetColor(active ? clActiveCaption : clInactiveCaption);
  C->FillRect(g);
  C->Font()->Assign(FCaptionFont);
  C->Font()->SetColor(active ? clCaptionText : clInactiveCaptionText);
  C->Brush()->SetStyle(TBrushStyle::bsClear);
  if (VerticalGrabbers()) {
    std::unique_ptr<TFont> turned = KvCreateRotatedFont(FCaptionFont, 90);
    turned->SetColor(C->Font()->Color());
    C->Font()->Assign(*turned);
    // The rotated text is anchored by its baseline near the strip's bottom right corner. The
    // previous alignment is restored afterwards.
    uint32_t old = SetTextAlign(C, TA_BASELINE);
    C->TextOut(g.Right - 2, g.Bottom - 3, Control->Caption());
    SetTextAlign(C, old);
  } else {
    C->TextOut(g.Left + 2, g.Top, Control->Caption());
  }
  // The brush goes back to solid so later fills on this canvas are not drawn transparent.
  C->Brush()->SetStyle(TBrushStyle::bsSolid);
  // The close mark: the cross of the caption buttons, in the caption's text colour.
  KvPaintCloseGlyph(C, CloseMarkRect(Control), 0, false, true);
}
