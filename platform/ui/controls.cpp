// TControl, TWinControl, TGraphicControl, TCustomControl: geometry, messages, painting, focus.
#include "platform/ui/controls.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>

#include "platform/base/threads.h"
#include "platform/ui/actions.h"
#include "platform/ui/drag.h"
#include "platform/ui/forms.h"
#include "platform/ui/menus.h"
#include "platform/ui/ui_internal.h"

namespace {

// Controls whose canvas is bound for the paint pass in progress.
std::vector<const TControl*>& PaintingControls() {
  // Used as a stack. Paint code pushes a control before sending it a paint message and pops it
  // afterwards, so nested paints (a child drawing its parent's image) stack up. The vector is a
  // function-local static, built on first use.
  static std::vector<const TControl*> v;
  return v;
}
// A linear search over one entry per paint pass in progress. ControlCanvas uses it to leave a
// canvas that paint code has bound alone, instead of rebinding it.
bool IsPainting(const TControl* C) {
  auto& v = PaintingControls();
  return std::find(v.begin(), v.end(), C) != v.end();
}

// Scratch pixels for a control that is not on a showing form.
struct TScratch {
  // An owned bitmap that a canvas draws into when its control cannot draw into its form's back
  // buffer; it is freed when its map entry is erased.
  std::unique_ptr<TBitmap> Bitmap;
};
// Keyed by canvas address. BindControlCanvas creates an entry on its first fallback, and
// TControl's destructor erases the control's entry on the GUI thread.
std::map<const TControlCanvas*, TScratch>& Scratches() {
  static std::map<const TControlCanvas*, TScratch> m;
  return m;
}

// Climbs to the top of the parent chain and returns that top only if it is a form; any other top
// yields nullptr, which makes ControlWindowRect and Invalidate give up.
TCustomForm* RootForm(const TControl* C) {
  const TControl* c = C;
  while (c->Parent()) c = c->Parent();
  return dynamic_cast<TCustomForm*>(const_cast<TControl*>(c));
}

// Standard UTF-8 encoding of one code point: one byte below 0x80, two below 0x800, three below
// 0x10000, four otherwise. Example: 0xE9 gives 0xC3 (0xC0|3) and 0xA9 (0x80|0x29).
std::string Utf8Of(uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

// Decodes only the first character of s, the inverse of Utf8Of. Returns 0 when s is empty or too
// short for what its lead byte announces. Example: bytes C3 A9 give (3<<6)|0x29 = 0xE9.
uint32_t CodeOf(const std::string& s) {
  if (s.empty()) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  if (p[0] < 0x80) return p[0];
  if ((p[0] & 0xE0) == 0xC0 && s.size() >= 2) return ((p[0] & 0x1F) << 6) | (p[1] & 0x3F);
  if ((p[0] & 0xF0) == 0xE0 && s.size() >= 3) return ((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
  if (s.size() >= 4) return ((p[0] & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  return 0;
}

}  // namespace

// ---- geometry helpers shared with forms and menus --------------------------------------------

bool ControlWindowRect(const TControl* C, TRect& R) {
  // Gives C's outer rectangle in the coordinates of its root form's window, with the origin at the
  // form's outer top-left corner. Fails for null and for a control whose top ancestor is not a
  // form.
  if (!C) return false;
  if (!RootForm(C)) return false;
  int32_t x = C->Left(), y = C->Top();
  // The root form sits at the window origin; its own Left/Top are screen positions and are never
  // added.
  if (!C->Parent()) {
    R = Rect(0, 0, C->Width(), C->Height());
    return true;
  }
  // Each parent adds its non-client insets, and each parent except the root also adds its own
  // Left/Top. Example: a button at (5,5) in a panel at (10,20) with a 2-pixel edge, on a form with
  // insets (0,24,..): x = 5+2+10+0 = 17, y = 5+2+20+24 = 51.
  for (const TWinControl* p = C->Parent(); p; p = p->Parent()) {
    TRect in = p->NonClientInsets();
    x += in.Left;
    y += in.Top;
    if (p->Parent()) {
      x += p->Left();
      y += p->Top();
    }
  }
  R = Bounds(x, y, C->Width(), C->Height());
  return true;
}

// Finds the origin of C's client area in window coordinates: the corner of the window rectangle,
// moved in by C's own insets when C is windowed. A graphic control's client area is its whole
// rectangle.
bool ControlClientOrigin(const TControl* C, TPoint& P) {
  TRect r;
  if (!ControlWindowRect(C, r)) return false;
  P = r.TopLeft();
  if (auto* w = dynamic_cast<const TWinControl*>(C)) {
    TRect in = w->NonClientInsets();
    P.X += in.Left;
    P.Y += in.Top;
  }
  return true;
}

// Visible part of a control's client area in window coordinates (clipped by every parent).
static bool VisibleClientInWindow(const TControl* C, TRect& R) {
  // Starts from C's client rectangle and intersects it with each ancestor's client rectangle in
  // turn. An empty overlap at any level returns false early, so R is only meaningful on a true
  // result.
  TPoint o;
  if (!ControlClientOrigin(C, o)) return false;
  TRect cr = C->ClientRect();
  R = Bounds(o.X, o.Y, cr.Width(), cr.Height());
  for (const TWinControl* p = C->Parent(); p; p = p->Parent()) {
    TPoint po;
    ControlClientOrigin(p, po);
    TRect pr = p->ClientRect();
    if (!IntersectRect(R, R, Bounds(po.X, po.Y, pr.Width(), pr.Height()))) return false;
  }
  return !IsRectEmpty(R);
}

// Points Canvas at the pixels C should draw into. When C's form is showing with a back buffer and
// part of C's client area is visible, the canvas targets the back buffer, with its origin at C's
// client corner and the visible part as clip. Otherwise it gets a private scratch bitmap the size
// of the client area: drawing still works but reaches no screen.
void BindControlCanvas(TControl* C, TControlCanvas* Canvas, bool ForPaint) {
  TCustomForm* f = RootForm(C);
  TRect vis;
  if (f && f->Showing() && f->BackBuffer() && C->Showing() && VisibleClientInWindow(C, vis)) {
    TPoint o;
    ControlClientOrigin(C, o);
    if (Canvas->Bitmap() != f->BackBuffer()) Canvas->SetBitmap(f->BackBuffer());
    // The clip is reset before a new one is built, because IntersectClipRect and ExcludeClipRect
    // only narrow the region that is already selected.
    SelectClipRgn(Canvas, nullptr);
    SetViewportOrgEx(Canvas, o.X, o.Y, nullptr);
    // The visible rectangle is in window coordinates, so the viewport origin is subtracted to
    // express the clip in canvas coordinates.
    IntersectClipRect(Canvas, vis.Left - o.X, vis.Top - o.Y, vis.Right - o.X, vis.Bottom - o.Y);
    // Windowed children paint themselves.
    if (auto* w = dynamic_cast<TWinControl*>(C))
      for (int32_t i = 0; i < w->ControlCount(); ++i) {
        // Only direct windowed children are cut out; graphic children share this canvas area.
        // BoundsRect is in C's client coordinates, which matches the viewport origin set above.
        auto* cw = dynamic_cast<TWinControl*>(w->Controls(i));
        if (cw && cw->Visible()) {
          TRect b = cw->BoundsRect();
          ExcludeClipRect(Canvas, b.Left, b.Top, b.Right, b.Bottom);
        }
      }
    // Drawing outside a paint pass changes the back buffer directly, so the visible area is marked
    // dirty for the form; with ForPaint the caller is painting and no mark is made here.
    if (!ForPaint) f->MarkDirty(vis);
    return;
  }
  // operator[] creates the entry on first use. Sizes are at least 1x1 so a zero-sized control
  // still gets a valid bitmap, and an existing bitmap is resized only when the client size
  // changed.
  auto& sc = Scratches()[Canvas];
  int32_t w = std::max(1, C->ClientWidth()), h = std::max(1, C->ClientHeight());
  if (!sc.Bitmap) sc.Bitmap = std::make_unique<TBitmap>(w, h, TPixelFormat::pf32bit);
  else if (sc.Bitmap->Width() != w || sc.Bitmap->Height() != h) sc.Bitmap->SetSize(w, h);
  if (Canvas->Bitmap() != sc.Bitmap.get()) Canvas->SetBitmap(sc.Bitmap.get());
  SelectClipRgn(Canvas, nullptr);
  SetViewportOrgEx(Canvas, 0, 0, nullptr);
}

// Unlike RootForm, stops at the nearest form, which may itself sit inside another form. Control
// itself counts, and nullptr means no form anywhere up the chain.
TCustomForm* GetParentForm(const TControl* Control) {
  for (const TControl* c = Control; c; c = c->Parent())
    if (auto* f = dynamic_cast<const TCustomForm*>(c)) return const_cast<TCustomForm*>(f);
  return nullptr;
}

// Fixed answers per metric index. Only the screen size reads live data, and it falls back to fixed
// sizes when there is no Screen object; unknown indexes give 0.
int32_t GetSystemMetrics(int32_t Index) {
  switch (Index) {
    case SM_CXSCREEN: return Screen ? Screen->Width() : 1280;
    case SM_CYSCREEN: return Screen ? Screen->Height() : 1024;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVTHUMB:
    case SM_CXHTHUMB: return 17;
    case SM_CYCAPTION: return 19;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return 3;
    case SM_CXFRAME:
    case SM_CYFRAME: return 4;
    case SM_CXEDGE:
    case SM_CYEDGE: return 2;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    case SM_CYMENU: return 20;
    case SM_CXMENUCHECK:
    case SM_CYMENUCHECK: return 13;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK: return 4;
    case SM_SWAPBUTTON: return 0;
    case SM_REMOTESESSION: return 0;
    default: return 0;
  }
}

// A fixed value; nothing here reads a user setting.
uint32_t GetDoubleClickTime() { return 500; }

// ---- TControl -------------------------------------------------------------------------------

TControl::TControl(TComponent* AOwner) : TComponent(AOwner), FFont(std::make_unique<TFont>()) {
  // csCaptureMouse and csClickEvents are what make WMLButtonDown take capture and arm a click;
  // csNoStdEvents is absent, so the OnMouse* events fire.
  FControlStyle = TControlStyle{csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks};
  // Every font change, including one copied from the parent, goes through FontChanged. The lambda
  // captures this; the font is held by FFont, so it goes with the control.
  FFont->OnChange = [this](TGraphicsObject*) { FontChanged(); };
}

namespace {
// Kept for the life of the process: a watch held by a static (a drag running at exit) may go last.
// Locked, as workers make and free controls of their own (views that read a file) and may watch them.
struct TWatchList {
  // Guards List; each watch registers in its constructor and leaves in its destructor.
  std::mutex Lock;
  std::vector<TControlWatch*> List;
};
TWatchList& Watches() {
  // Allocated and never deleted, so a watch destroyed during static destruction still finds a live
  // list and mutex.
  static auto* w = new TWatchList();
  return *w;
}
}  // namespace

// A watch records a control and is cleared by that control's destructor. Code that runs a handler
// which may free the control tests the watch afterwards (if (self)) before touching the control
// again.
TControlWatch::TControlWatch(TControl* C) : FControl(C) {
  TWatchList& w = Watches();
  std::lock_guard<std::mutex> g(w.Lock);
  w.List.push_back(this);
}
TControlWatch::~TControlWatch() {
  // Watches come and go in stack order: the last is nearly always this one.
  TWatchList& w = Watches();
  std::lock_guard<std::mutex> g(w.Lock);
  auto& v = w.List;
  // Searches from the end because the newest watch is the likely one. Erasing through a reverse
  // iterator needs std::next(it).base() to name the same element.
  auto it = std::find(v.rbegin(), v.rend(), this);
  if (it != v.rend()) v.erase(std::next(it).base());
}

TControl::~TControl() {
  // Watches first: the layer's own bookkeeping below reads them.
  {
    TWatchList& w = Watches();
    std::lock_guard<std::mutex> g(w.Lock);
    // Every watch on this control is nulled under the lock, before any cleanup below that may run
    // handlers which test one.
    for (TControlWatch* c : w.List)
      if (c->FControl == this) c->FControl = nullptr;
  }
  // Focus, capture, hover, the drag and the paint scratches are the GUI thread's alone, unlocked: a control
  // freed on a worker was made there and never took part in them, so it leaves them be.
  const bool gui = TThread::IsMainThread();
  if (gui) TUiCore::ControlDestroyed(this);
  // Leaving the parent here keeps the parent's child list and tab list from holding a freed
  // pointer. Derived destructors have already run, which is why RemoveControl finds tab entries by
  // address.
  if (FParent) FParent->RemoveControl(this);
  // The entry is keyed by this control's canvas, so it is erased while FControlCanvas still
  // exists; the canvas itself goes with the members afterwards.
  if (gui && FControlCanvas) Scratches().erase(FControlCanvas.get());
}

void TControl::Show() {
  // Showing it may run handlers (a page control's OnChange) that free it.
  TControlWatch self(this);
  // Ancestors are asked to show this control before its own flag turns on.
  if (FParent) FParent->ShowControl(this);
  if (self) SetVisible(true);
}

// This version ignores which child asked and passes itself to its own parent, so the request
// climbs to the root.
void TWinControl::ShowControl(TControl*) {
  if (FParent) FParent->ShowControl(this);
}

// FFontFromParent is set only while ParentFontChanged copies the parent's font. Any other font
// change means the control now has a font of its own, so ParentFont turns off.
void TControl::FontChanged() {
  if (!FFontFromParent) FParentFont = false;
  Perform(CM_FONTCHANGED, 0, 0);
}

void TControl::SetParent(TWinControl* AParent) {
  if (AParent == FParent) return;
  if (AParent == this) throw EInvalidOperation("A control cannot have itself as its parent");
  // Removing and then inserting keeps the control in exactly one child list. A null AParent simply
  // detaches it.
  if (FParent) FParent->RemoveControl(this);
  if (AParent) AParent->InsertControl(this);
}

// Constraints clamp first (a limit of 0 means none), then negative sizes become 0. Example:
// MinWidth 50 with AWidth 30 gives 50. An unchanged rectangle returns without invalidating,
// resizing or realigning.
void TControl::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  if (FConstraints.MinWidth > 0 && AWidth < FConstraints.MinWidth) AWidth = FConstraints.MinWidth;
  if (FConstraints.MaxWidth > 0 && AWidth > FConstraints.MaxWidth) AWidth = FConstraints.MaxWidth;
  if (FConstraints.MinHeight > 0 && AHeight < FConstraints.MinHeight) AHeight = FConstraints.MinHeight;
  if (FConstraints.MaxHeight > 0 && AHeight > FConstraints.MaxHeight) AHeight = FConstraints.MaxHeight;
  if (AWidth < 0) AWidth = 0;
  if (AHeight < 0) AHeight = 0;
  if (ALeft == FLeft && ATop == FTop && AWidth == FWidth && AHeight == FHeight) return;
  // The old area is invalidated before the fields change and the new one after, so both places
  // repaint.
  if (FParent) Invalidate();  // old place
  bool sized = AWidth != FWidth || AHeight != FHeight;
  FLeft = ALeft;
  FTop = ATop;
  FWidth = AWidth;
  FHeight = AHeight;
  // BoundsChanged runs before any resize notice, so anchored and aligned children of a windowed
  // control are already placed when WM_SIZE or OnResize handlers run.
  BoundsChanged();
  Invalidate();
  bool loading = ComponentState().Contains(csLoading);
  // Only a size change is announced, not a move, and nothing is announced while loading. Windowed
  // controls get WM_SIZE with the client size packed into LParam, which reaches Resize through
  // WMSize.
  if (sized && !loading) {
    if (dynamic_cast<TWinControl*>(this))
      Perform(WM_SIZE, 0, MakeLParam(ClientWidth(), ClientHeight()));
    else
      Resize();
  }
  // A hand-moved aligned control makes its parent realign, which may put it back. FAligning stops
  // this from re-entering while the parent's own pass is calling SetBounds.
  if (FParent && FAlign != TAlign::alNone && !FParent->FAligning) FParent->Realign();
}

// A graphic control has no frame, so its client rectangle is its full size at (0,0); TWinControl
// subtracts its insets.
TRect TControl::ClientRect() const { return Rect(0, 0, FWidth, FHeight); }

// Keeps the frame thickness, which is the width minus the client width. Example: width 100 with
// client width 96, SetClientWidth(200) sets width 204.
void TControl::SetClientWidth(int32_t v) { SetWidth(v + (FWidth - ClientWidth())); }
void TControl::SetClientHeight(int32_t v) { SetHeight(v + (FHeight - ClientHeight())); }
void TControl::SetClientSize(int32_t w, int32_t h) {
  SetBounds(FLeft, FTop, w + (FWidth - ClientWidth()), h + (FHeight - ClientHeight()));
}

TPoint TControl::ClientOrigin() const {
  TPoint o;
  // On a form, the screen position is the window-coordinate origin plus the root form's Left/Top.
  if (ControlClientOrigin(this, o)) {
    TCustomForm* f = RootForm(this);
    return Point(o.X + f->Left(), o.Y + f->Top());
  }
  // Not on a form: the parents' offsets alone.
  int32_t x = FLeft, y = FTop;
  if (auto* w = dynamic_cast<const TWinControl*>(this)) {
    TRect in = w->NonClientInsets();
    x += in.Left;
    y += in.Top;
  }
  for (const TWinControl* p = FParent; p; p = p->Parent()) {
    TRect in = p->NonClientInsets();
    x += p->Left() + in.Left;
    y += p->Top() + in.Top;
  }
  return Point(x, y);
}

TPoint TControl::ClientToScreen(const TPoint& P) const {
  TPoint o = ClientOrigin();
  return Point(P.X + o.X, P.Y + o.Y);
}

TPoint TControl::ScreenToClient(const TPoint& P) const {
  TPoint o = ClientOrigin();
  return Point(P.X - o.X, P.Y - o.Y);
}

// Goes through screen coordinates, so AParent may be any control, not only the direct parent; with
// no parent at all the screen point is returned.
TPoint TControl::ClientToParent(const TPoint& P, TWinControl* AParent) const {
  TPoint s = ClientToScreen(P);
  TWinControl* p = AParent ? AParent : FParent;
  return p ? p->ScreenToClient(s) : s;
}

// With no parent, P is taken to be in screen coordinates already.
TPoint TControl::ParentToClient(const TPoint& P, TWinControl* AParent) const {
  TWinControl* p = AParent ? AParent : FParent;
  TPoint s = p ? p->ClientToScreen(P) : P;
  return ScreenToClient(s);
}

// VisibleChanging runs before anything changes. Invalidate does nothing for a control that is not
// showing, so hiding invalidates before the flag drops and showing invalidates after it rises; the
// area repaints either way.
void TControl::SetVisible(bool Value) {
  if (Value == FVisible) return;
  VisibleChanging();
  if (!Value) Invalidate();
  FVisible = Value;
  Perform(CM_VISIBLECHANGED, Value ? 1 : 0, 0);
  if (Value) Invalidate();
  // Hidden controls drop out of AlignControls, so the parent realigns after every visibility
  // change.
  if (FParent && !FParent->FAligning) FParent->Realign();
}

void TControl::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  // A window disabled under a drag of its own (a box taking the input over, say) takes no drop:
  // the drag is off.
  if (!Value)
    for (TControl* s = DragSource(); s; s = s->Parent())
      if (s == this) {
        // Reached when the drag source is this control or a control inside it.
        CancelDrag();
        break;
      }
  Perform(CM_ENABLEDCHANGED, 0, 0);
}

// A control with no parent is never showing by this test, so the whole chain's answer rests on the
// top ancestor's own Showing.
bool TControl::Showing() const { return FVisible && FParent && FParent->Showing(); }

// Realigns even on a change to alNone, so the remaining aligned siblings close the gap.
void TControl::SetAlign(TAlign Value) {
  if (Value == FAlign) return;
  FAlign = Value;
  if (FParent) FParent->Realign();
}

// Assigning the current color still turns ParentColor off: an explicit assignment means the
// control stops following its parent even when the values match.
void TControl::SetColor(TColor Value) {
  if (Value == FColor) {
    FParentColor = false;
    return;
  }
  FColor = Value;
  FParentColor = false;
  Perform(CM_COLORCHANGED, 0, 0);
}

// Turning it on with a parent pulls the parent's color at once; turning it off keeps the current
// color.
void TControl::SetParentColor(bool Value) {
  if (Value == FParentColor) return;
  FParentColor = Value;
  if (Value && FParent) Perform(CM_PARENTCOLORCHANGED, 0, 0);
}

void TControl::SetFont(const TFont& Value) { FFont->Assign(Value); }

void TControl::SetParentFont(bool Value) {
  if (Value == FParentFont) return;
  FParentFont = Value;
  if (Value && FParent) Perform(CM_PARENTFONTCHANGED, 0, 0);
}

// Copying the parent's font fires FFont's OnChange, and FontChanged would clear FParentFont.
// FFontFromParent makes FontChanged skip that step for the length of the copy.
void TControl::ParentFontChanged() {
  if (!FParentFont || !FParent) return;
  FFontFromParent = true;
  FFont->Assign(*FParent->Font());
  FFontFromParent = false;
  FParentFont = true;
}

// CM_COLORCHANGED is sent only when the color really differs, so a windowed control does not
// notify its children needlessly.
void TControl::ParentColorChanged() {
  if (!FParentColor || !FParent) return;
  if (FColor != FParent->Color()) {
    FColor = FParent->Color();
    Perform(CM_COLORCHANGED, 0, 0);
  }
  FParentColor = true;
}

// Unchanged text sends nothing. A change invalidates and, through Dispatch, notifies the parent.
void TControl::SetText(const std::string& Value) {
  if (Value == FText) return;
  FText = Value;
  Perform(CM_TEXTCHANGED, 0, 0);
}

// Always notifies, even when the value is unchanged, and stops following the parent.
void TControl::SetShowHint(bool Value) {
  FShowHint = Value;
  FParentShowHint = false;
  Perform(CM_SHOWHINTCHANGED, 0, 0);
}

// The control's address goes in WParam and the original message in LParam.
void TControl::NotifyParentOfChange(uint32_t Msg) {
  // A dock site learns this way that a control docked in it changed its text or visibility.
  if (FParent) FParent->Perform(CM_DOCKNOTIFICATION, reinterpret_cast<uintptr_t>(this), static_cast<intptr_t>(Msg));
}

// ParentBiDiMode is cleared even when the value is unchanged, as with SetColor.
void TControl::SetBiDiMode(TBiDiMode Value) {
  FParentBiDiMode = false;
  if (Value == FBiDiMode) return;
  FBiDiMode = Value;
  Perform(CM_BIDIMODECHANGED, 0, 0);
}

void TControl::SetParentBiDiMode(bool Value) {
  if (Value == FParentBiDiMode) return;
  FParentBiDiMode = Value;
  if (Value && FParent && FParent->BiDiMode() != FBiDiMode) {
    FBiDiMode = FParent->BiDiMode();
    Perform(CM_BIDIMODECHANGED, 0, 0);
  }
}

// Copies the parent's current setting once; later parent changes arrive through
// CM_PARENTSHOWHINTCHANGED.
void TControl::SetParentShowHint(bool Value) {
  FParentShowHint = Value;
  if (Value && FParent) FShowHint = FParent->ShowHint();
}

// If the mouse is over this control now, the shown cursor is refreshed at once instead of on the
// next move.
void TControl::SetCursor(TCursor Value) {
  if (Value == FCursor) return;
  FCursor = Value;
  Perform(CM_CURSORCHANGED, 0, 0);
  if (TUiCore::MouseControl == this) TUiCore::UpdateCursor(this);
}

// The old menu's registration is dropped first. The new one's free notification makes Notification
// clear FPopupMenu when the menu is destroyed, so the pointer cannot dangle.
void TControl::SetPopupMenu(TPopupMenu* Value) {
  if (FPopupMenu) FPopupMenu->RemoveFreeNotification(this);
  FPopupMenu = Value;
  if (Value) Value->FreeNotification(this);
}

void TControl::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FPopupMenu) FPopupMenu = nullptr;
}

// InsertControl skips parent-derived color and font while csLoading is set, so they are pulled
// here once loading ends.
void TControl::Loaded() {
  TComponent::Loaded();
  if (FParent) {
    if (FParentColor) ParentColorChanged();
    if (FParentFont) ParentFontChanged();
  }
}

// Hands the whole outer rectangle, in window coordinates, to the root form. Does nothing for a
// control that is not showing or not on a form.
void TControl::Invalidate() {
  if (!Showing()) return;
  TRect r;
  if (!ControlWindowRect(this, r)) return;
  RootForm(this)->InvalidateWindowRect(r);
}

// A graphic control has no paint of its own; updating the parent paints its area.
void TControl::Update() {
  if (FParent) FParent->Update();
}

void TControl::Repaint() {
  Invalidate();
  Update();
}

// The order of FControls is the z-order. PaintControls walks it front to back, so the last entry
// draws on top, and ControlAtPos searches from the end, so that entry is hit first. The control
// must be in its parent's list.
void TControl::BringToFront() {
  if (!FParent) return;
  auto& v = FParent->FControls;
  v.erase(std::find(v.begin(), v.end(), this));
  v.push_back(this);
  Invalidate();
}

void TControl::SendToBack() {
  if (!FParent) return;
  auto& v = FParent->FControls;
  v.erase(std::find(v.begin(), v.end(), this));
  v.insert(v.begin(), this);
  Invalidate();
}

// When WindowProc is set it sees every message first; otherwise the message goes straight to
// WndProc. The return value is whatever the handler wrote into Result.
intptr_t TControl::Perform(uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
  TMessage m;
  m.Msg = Msg;
  m.WParam = WParam;
  m.LParam = LParam;
  if (WindowProc) WindowProc(m);
  else WndProc(m);
  return m.Result;
}

void TControl::WndProc(TMessage& Message) {
  // An automatic drag takes the left press before the control's own handling sees it.
  if ((Message.Msg == WM_LBUTTONDOWN || Message.Msg == WM_LBUTTONDBLCLK) && FDragMode == TDragMode::dmAutomatic &&
      !ComponentState().Contains(csDesigning) && BeginAutoDrag(this, Message))
    return;
  Dispatch(Message);
}

// Messages with no handler end here with Result left as it was.
void TControl::DefaultHandler(TMessage& Message) {}

void TControl::Dispatch(TMessage& M) {
  // TWinControl::Dispatch handles its own set of messages first and falls back to this switch.
  switch (M.Msg) {
    case WM_MOUSEMOVE: WMMouseMove(M); break;
    case WM_LBUTTONDOWN: WMLButtonDown(M); break;
    case WM_LBUTTONUP: WMLButtonUp(M); break;
    case WM_LBUTTONDBLCLK: WMLButtonDblClk(M); break;
    case WM_RBUTTONDOWN: WMRButtonDown(M); break;
    case WM_RBUTTONUP: WMRButtonUp(M); break;
    case WM_RBUTTONDBLCLK: WMRButtonDblClk(M); break;
    case WM_MBUTTONDOWN: WMMButtonDown(M); break;
    case WM_MBUTTONUP: WMMButtonUp(M); break;
    case WM_MBUTTONDBLCLK: WMMButtonDblClk(M); break;
    case WM_MOUSEWHEEL: WMMouseWheel(M); break;
    case WM_CONTEXTMENU: WMContextMenu(M); break;
    case WM_CANCELMODE: WMCancelMode(M); break;
    case WM_SIZE: WMSize(M); break;
    case CM_DRAG: CMDrag(M); break;
    case CM_MOUSEENTER: CMMouseEnter(M); break;
    case CM_MOUSELEAVE: CMMouseLeave(M); break;
    case CM_ENABLEDCHANGED: CMEnabledChanged(M); break;
    case CM_VISIBLECHANGED:
      CMVisibleChanged(M);
      // Visibility and text changes also reach the parent as CM_DOCKNOTIFICATION.
      NotifyParentOfChange(M.Msg);
      break;
    case CM_TEXTCHANGED:
      CMTextChanged(M);
      NotifyParentOfChange(M.Msg);
      break;
    case CM_FONTCHANGED: CMFontChanged(M); break;
    case CM_COLORCHANGED: CMColorChanged(M); break;
    case CM_PARENTCOLORCHANGED: CMParentColorChanged(M); break;
    case CM_PARENTFONTCHANGED: CMParentFontChanged(M); break;
    case CM_PARENTSHOWHINTCHANGED: CMParentShowHintChanged(M); break;
    case CM_BIDIMODECHANGED: Invalidate(); break;
    case CM_PARENTBIDIMODECHANGED:
      // A parent's bidi change reaches a child only if the child follows the parent and the modes
      // differ. It then goes through CM_BIDIMODECHANGED, so the child's own handling runs,
      // including a windowed child passing it on.
      if (FParentBiDiMode && FParent && FParent->BiDiMode() != FBiDiMode) {
        FBiDiMode = FParent->BiDiMode();
        Perform(CM_BIDIMODECHANGED, 0, 0);
      }
      break;
    case CM_HITTEST: CMHitTest(M); break;
    case CM_DESIGNHITTEST: CMDesignHitTest(M); break;
    case CM_DIALOGCHAR: CMDialogChar(M); break;
    case CM_HINTSHOW: CMHintShow(M); break;
    case CM_SYSCOLORCHANGE: CMSysColorChange(M); break;
    default: DefaultHandler(M); break;
  }
}

void TControl::DoMouseDownMsg(TMessage& M, TMouseButton Button, TShiftState Extra) {
  // csNoStdEvents suppresses only the OnMouse* events; the capture and click tracking in the WM
  // handlers still happen. Extra adds ssDouble for double clicks.
  if (FControlStyle.Contains(csNoStdEvents)) return;
  MouseDown(Button, KeysToShiftState(static_cast<uint32_t>(M.WParam)) + Extra, M.XPos(), M.YPos());
}

void TControl::DoMouseUpMsg(TMessage& M, TMouseButton Button) {
  if (FControlStyle.Contains(csNoStdEvents)) return;
  MouseUp(Button, KeysToShiftState(static_cast<uint32_t>(M.WParam)), M.XPos(), M.YPos());
}

void TControl::WMMouseMove(TMessage& M) {
  if (!FControlStyle.Contains(csNoStdEvents))
    MouseMove(KeysToShiftState(static_cast<uint32_t>(M.WParam)), M.XPos(), M.YPos());
}

void TControl::WMLButtonDown(TMessage& M) {
  // The left press takes capture so the release arrives even off the control, and arms csClicked;
  // the release decides whether a click happens.
  if (FControlStyle.Contains(csCaptureMouse)) SetMouseCapture(true);
  if (FControlStyle.Contains(csClickEvents)) FControlState.Include(csClicked);
  FControlState.Include(csLButtonDown);
  DoMouseDownMsg(M, TMouseButton::mbLeft, {});
}

// A double click stands in for the second press: DblClick runs first, then MouseDown with
// ssDouble. It does not arm csClicked, so the release that follows raises no Click.
void TControl::WMLButtonDblClk(TMessage& M) {
  if (FControlStyle.Contains(csCaptureMouse)) SetMouseCapture(true);
  if (FControlStyle.Contains(csClickEvents)) {
    // The OnDblClick handler may free the control.
    TControlWatch self(this);
    DblClick();
    if (!self) return;
  }
  FControlState.Include(csLButtonDown);
  DoMouseDownMsg(M, TMouseButton::mbLeft, TShiftState(ssDouble));
}

void TControl::WMLButtonUp(TMessage& M) {
  // Capture is dropped first. The click fires only if the armed press is released inside the
  // client rectangle; a release outside just disarms it.
  if (FControlStyle.Contains(csCaptureMouse)) SetMouseCapture(false);
  FControlState.Exclude(csLButtonDown);
  if (FControlState.Contains(csClicked)) {
    FControlState.Exclude(csClicked);
    // The OnClick handler may free the control.
    TControlWatch self(this);
    if (PtInRect(ClientRect(), Point(M.XPos(), M.YPos()))) Click();
    if (!self) return;
  }
  DoMouseUpMsg(M, TMouseButton::mbLeft);
}

void TControl::WMRButtonDown(TMessage& M) { DoMouseDownMsg(M, TMouseButton::mbRight, {}); }
void TControl::WMRButtonUp(TMessage& M) { DoMouseUpMsg(M, TMouseButton::mbRight); }
void TControl::WMRButtonDblClk(TMessage& M) { DoMouseDownMsg(M, TMouseButton::mbRight, TShiftState(ssDouble)); }
void TControl::WMMButtonDown(TMessage& M) { DoMouseDownMsg(M, TMouseButton::mbMiddle, {}); }
void TControl::WMMButtonUp(TMessage& M) { DoMouseUpMsg(M, TMouseButton::mbMiddle); }
void TControl::WMMButtonDblClk(TMessage& M) { DoMouseDownMsg(M, TMouseButton::mbMiddle, TShiftState(ssDouble)); }

void TControl::WMMouseWheel(TMessage& M) {
  // The signed wheel delta is the high word of WParam and the key state the low word. Result 1
  // tells the caller the wheel was handled; 0 lets it go on.
  int16_t delta = static_cast<int16_t>(M.WParamHi());
  TShiftState s = KeysToShiftState(M.WParamLo());
  M.Result = DoMouseWheel(s, delta, Point(M.XPos(), M.YPos())) ? 1 : 0;
}

void TControl::WMContextMenu(TMessage& M) {
  // The point is in screen coordinates: OnContextPopup gets it converted to client coordinates,
  // while the menu pops at the screen point. The menu pops only if the handler did not claim the
  // event and the menu has AutoPopup set.
  TPoint p(M.XPos(), M.YPos());
  bool handled = false;
  // The handler may free the control: an unhandled menu then goes on to the parents.
  TControlWatch self(this);
  if (OnContextPopup) OnContextPopup(this, ScreenToClient(p), handled);
  // The handled test comes before the watch test, so a handler that frees the control and claims
  // the event still yields Result 1.
  if (handled) {
    M.Result = 1;
    return;
  }
  if (!self) return;
  if (FPopupMenu && FPopupMenu->AutoPopup()) {
    FPopupMenu->SetPopupComponent(this);
    FPopupMenu->Popup(p.X, p.Y);
    M.Result = 1;
  }
}

void TControl::WMCancelMode(TMessage&) {
  // The press ends here: a release that comes later clicks nothing.
  FControlState.Exclude(csLButtonDown);
  FControlState.Exclude(csClicked);
  SetMouseCapture(false);
}

void TControl::WMSize(TMessage&) {
  if (!ComponentState().Contains(csLoading)) Resize();
}

void TControl::CMMouseEnter(TMessage&) {}
void TControl::CMMouseLeave(TMessage&) {}
void TControl::CMEnabledChanged(TMessage&) { Invalidate(); }
void TControl::CMVisibleChanged(TMessage&) {}
void TControl::CMTextChanged(TMessage&) { Invalidate(); }
void TControl::CMFontChanged(TMessage&) { Invalidate(); }
void TControl::CMColorChanged(TMessage&) { Invalidate(); }
void TControl::CMParentColorChanged(TMessage&) { ParentColorChanged(); }
void TControl::CMParentFontChanged(TMessage&) { ParentFontChanged(); }
void TControl::CMParentShowHintChanged(TMessage&) {
  if (FParentShowHint && FParent) FShowHint = FParent->ShowHint();
}
// By default every point inside the rectangle is a hit; ControlAtPos skips a control that answers
// HTTRANSPARENT.
void TControl::CMHitTest(TMessage& M) { M.Result = HTCLIENT; }
void TControl::CMDesignHitTest(TMessage& M) { M.Result = 0; }
void TControl::CMDialogChar(TMessage& M) { M.Result = 0; }
void TControl::CMHintShow(TMessage& M) { M.Result = 0; }
void TControl::CMSysColorChange(TMessage&) { Invalidate(); }

void TControl::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  if (OnMouseDown) OnMouseDown(this, Button, Shift, X, Y);
}
void TControl::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  if (OnMouseMove) OnMouseMove(this, Shift, X, Y);
}
void TControl::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  if (OnMouseUp) OnMouseUp(this, Button, Shift, X, Y);
}

// OnMouseWheel runs first; only if it leaves the event unhandled does the direction handler run. A
// zero delta reaches neither direction handler.
bool TControl::DoMouseWheel(TShiftState Shift, int32_t WheelDelta, TPoint MousePos) {
  bool handled = false;
  // The handler may free the control: an unhandled wheel then goes on to the parents.
  TControlWatch self(this);
  if (OnMouseWheel) OnMouseWheel(this, Shift, WheelDelta, MousePos, handled);
  if (!self) return handled;
  if (!handled) {
    if (WheelDelta < 0) handled = DoMouseWheelDown(Shift, MousePos);
    else if (WheelDelta > 0) handled = DoMouseWheelUp(Shift, MousePos);
  }
  return handled;
}

bool TControl::DoMouseWheelDown(TShiftState Shift, TPoint MousePos) {
  bool handled = false;
  if (OnMouseWheelDown) OnMouseWheelDown(this, Shift, MousePos, handled);
  return handled;
}

bool TControl::DoMouseWheelUp(TShiftState Shift, TPoint MousePos) {
  bool handled = false;
  if (OnMouseWheelUp) OnMouseWheelUp(this, Shift, MousePos, handled);
  return handled;
}

void TControl::Resize() {
  if (OnResize) OnResize(this);
}

// OnClick takes precedence; when both are set, the action link does not execute from here.
void TControl::Click() {
  if (OnClick)
    OnClick(this);
  else if (FActionLink)
    FActionLink->Execute(this);
}

void TControl::DblClick() {
  if (OnDblClick) OnDblClick(this);
}

// Capture is one global, so at most one control holds it.
bool TControl::MouseCapture() const { return TUiCore::Capture == this; }

// Taking capture replaces any previous holder without telling it. Releasing works only for the
// current holder, so a control that lost capture cannot release another's. The backend and the
// drag code learn of each change.
void TControl::SetMouseCapture(bool Value) {
  if (Value) {
    TUiCore::Capture = this;
    if (Application && Application->Backend()) Application->Backend()->CaptureMouse(true);
    DragCaptureChanged(this);
  } else if (TUiCore::Capture == this) {
    TUiCore::Capture = nullptr;
    if (Application && Application->Backend()) Application->Backend()->CaptureMouse(false);
    DragCaptureChanged(nullptr);
  }
}

TCustomForm* TControl::ParentForm() const { return GetParentForm(this); }

bool TControl::WindowRectInForm(TRect& R) const { return ControlWindowRect(this, R); }

// The canvas is created on first request, hence the const_cast on a const method. Outside a paint
// it is rebound on every call, so it follows the control's current place and visibility; during a
// paint of this control the paint code's binding is left alone.
TControlCanvas* TControl::ControlCanvas() const {
  if (!FControlCanvas) FControlCanvas = std::make_unique<TControlCanvas>(const_cast<TControl*>(this));
  if (!IsPainting(this)) BindControlCanvas(const_cast<TControl*>(this), FControlCanvas.get(), false);
  return FControlCanvas.get();
}

// ---- TWinControl ----------------------------------------------------------------------------

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner), FBrush(std::make_unique<TBrush>()) {
  // The brush starts with the control's color; CMColorChanged and WMEraseBkgnd keep it in step.
  FBrush->SetColor(Color());
}

TWinControl::~TWinControl() {
  // Children go with their parent, last first.
  while (!FControls.empty()) {
    TControl* c = FControls.back();
    RemoveControl(c);
    c->BeforeDestruction();
    delete c;
  }
  // The handle is released only after all children are gone.
  DestroyHandle();
}

void TWinControl::InsertControl(TControl* AControl) {
  // Inserting into the current parent does nothing; a control coming from another parent is moved.
  if (!AControl || AControl->FParent == this) return;
  if (AControl->FParent) AControl->FParent->RemoveControl(AControl);
  FControls.push_back(AControl);
  AControl->FParent = this;
  if (auto* w = dynamic_cast<TWinControl*>(AControl)) {
    // The tab position comes from FTabOrderHint, the order asked for while the control had no
    // parent; a negative or out-of-range hint appends. Example: hint 1 with tab list [A,B] gives
    // [A,X,B].
    int32_t at = w->FTabOrderHint;
    if (at >= 0 && at < static_cast<int32_t>(FTabList.size())) FTabList.insert(FTabList.begin() + at, w);
    else FTabList.push_back(w);
    w->FTabOrderHint = -1;
    // If this control already has a handle the child gets one at once; otherwise CreateHandle
    // later walks FTabList.
    if (HandleAllocated()) w->HandleNeeded();
  }
  // While the child is loading, parent-derived values wait for its Loaded.
  if (!AControl->ComponentState().Contains(csLoading)) {
    if (AControl->FParentColor) AControl->ParentColorChanged();
    if (AControl->FParentFont) AControl->ParentFontChanged();
    if (AControl->FParentShowHint) AControl->FShowHint = ShowHint();
    if (AControl->FParentBiDiMode && AControl->FBiDiMode != FBiDiMode) AControl->Perform(CM_PARENTBIDIMODECHANGED, 0, 0);
  }
  // WParam is the child and LParam is 1 for an insert; RemoveControl sends 0.
  Perform(CM_CONTROLCHANGE, reinterpret_cast<uintptr_t>(AControl), 1);
  if (AControl->Align() != TAlign::alNone) Realign();
  AControl->Invalidate();
}

void TWinControl::RemoveControl(TControl* AControl) {
  // A control that is not a child is ignored. Otherwise it is invalidated first, while it still
  // has a parent and a window rectangle to invalidate.
  auto it = std::find(FControls.begin(), FControls.end(), AControl);
  if (it == FControls.end()) return;
  AControl->Invalidate();
  // Focus inside the control moves back to its form.
  if (TCustomForm* f = GetParentForm(this)) {
    // Walks up from the form's active control. If the removed control is that control or one of
    // its ancestors, the form loses its active control, and global focus inside the removed
    // subtree moves to the form if the form is showing, or to nothing.
    for (TWinControl* a = f->FActiveControl; a; a = a->Parent())
      if (a == AControl) {
        f->FActiveControl = nullptr;
        // A control that is being destroyed is only a TControl by now: no children of its own are asked.
        auto* w = dynamic_cast<TWinControl*>(AControl);
        if (TUiCore::Focus && (TUiCore::Focus == AControl || (w && w->ContainsControl(TUiCore::Focus))))
          TUiCore::Focus = f->Showing() ? f : nullptr;
        break;
      }
  }
  FControls.erase(it);
  // Found by address: a windowed control being freed is no longer one to dynamic_cast by the time
  // its last destructor takes it from here, and must not stay in the tab order.
  auto t = std::find_if(FTabList.begin(), FTabList.end(), [&](TWinControl* w) { return static_cast<TControl*>(w) == AControl; });
  if (t != FTabList.end()) FTabList.erase(t);
  AControl->FParent = nullptr;
  Perform(CM_CONTROLCHANGE, reinterpret_cast<uintptr_t>(AControl), 0);
  if (AControl->Align() != TAlign::alNone) Realign();
}

bool TWinControl::ContainsControl(const TControl* Control) const {
  // Also true when Control is this control itself.
  for (const TControl* c = Control; c; c = c->Parent())
    if (c == this) return true;
  return false;
}

TControl* TWinControl::ControlAtPos(const TPoint& Pos, bool AllowDisabled, bool AllowWinControls) const {
  // Pos is in this control's client coordinates. Children are tried from the topmost (end of
  // FControls), and the first one that is visible, enabled (unless AllowDisabled is set), contains
  // Pos and does not answer HTTRANSPARENT wins.
  for (auto it = FControls.rbegin(); it != FControls.rend(); ++it) {
    TControl* c = *it;
    bool win = dynamic_cast<TWinControl*>(c) != nullptr;
    if (win && !AllowWinControls) continue;
    if (!c->Visible() || (!AllowDisabled && !c->Enabled())) continue;
    // Converted to the child's own coordinates for both the bounds test and the hit-test message.
    TPoint p(Pos.X - c->Left(), Pos.Y - c->Top());
    if (!PtInRect(Rect(0, 0, c->Width(), c->Height()), p)) continue;
    if (c->Perform(CM_HITTEST, 0, MakeLParam(p.X, p.Y)) == HTTRANSPARENT) continue;
    return c;
  }
  // Graphic controls lie under windowed siblings: a second pass only when windowed were skipped.
  return nullptr;
}

HWND TWinControl::Handle() {
  // Creates the handle on first use.
  HandleNeeded();
  return FHandle;
}

void TWinControl::HandleNeeded() {
  if (FHandle == 0) CreateHandle();
}

const TCreateParams& TWinControl::Params() const {
  // Params is cached. The first call runs CreateParams and marks the scroll bars that the style
  // asks for as visible; it only ever turns bars on. CreateHandle, Loaded and RecreateWnd drop the
  // cache so new styles take effect.
  if (!FParamsValid) {
    auto* self = const_cast<TWinControl*>(this);
    TCreateParams p;
    self->CreateParams(p);
    self->FParams = p;
    self->FParamsValid = true;
    if (p.Style & WS_HSCROLL) self->FScroll[SB_HORZ].Visible = true;
    if (p.Style & WS_VSCROLL) self->FScroll[SB_VERT].Visible = true;
  }
  return FParams;
}

void TWinControl::CreateParams(TCreateParams& P) {
  P.Caption = Text();
  // A child window that clips its siblings, or a popup when parentless. Visibility, enabled state
  // and tab stop mirror the properties at the time of the call.
  P.Style = WS_CHILD | WS_CLIPSIBLINGS;
  if (Parent() == nullptr) P.Style = WS_POPUP;
  if (Visible()) P.Style |= WS_VISIBLE;
  if (!Enabled()) P.Style |= WS_DISABLED;
  if (FTabStop) P.Style |= WS_TABSTOP;
  P.X = Left();
  P.Y = Top();
  P.Width = Width();
  P.Height = Height();
  P.WindowClassStyle = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
}

void TWinControl::CreateHandle() {
  if (FHandle) return;
  // Styles are read again now that the whole object exists; a changed frame resizes the client.
  TRect before = NonClientInsets();
  FParamsValid = false;
  Params();
  FHandle = TUiCore::NewHandle(this, nullptr);
  // FCreateCount counts handle creations over the control's life.
  ++FCreateCount;
  CreateWnd();
  // If the frame thickness changed, children are realigned and WM_SIZE is sent, except while
  // loading.
  if (!(NonClientInsets() == before) && !ComponentState().Contains(csLoading)) {
    AlignAll();
    Perform(WM_SIZE, 0, MakeLParam(ClientWidth(), ClientHeight()));
  }
  // Children get their handles after this one, in tab order.
  for (TWinControl* w : FTabList) w->HandleNeeded();
}

void TWinControl::Loaded() {
  // Styles read while loading may be stale, so the cache is dropped. The client size is recorded
  // as the baseline for anchor deltas, so growth during loading does not move anchored children,
  // and then the first alignment runs.
  TControl::Loaded();
  FParamsValid = false;
  FLastClientW = ClientWidth();
  FLastClientH = ClientHeight();
  AlignAll();
}

void TWinControl::CreateWnd() { Perform(WM_CREATE, 0, 0); }

void TWinControl::DestroyWnd() {}

void TWinControl::DestroyHandle() {
  // DestroyWnd runs while the handle still exists; without a handle nothing happens.
  if (!FHandle) return;
  DestroyWnd();
  TUiCore::FreeHandle(FHandle);
  FHandle = 0;
}

void TWinControl::RecreateWnd() {
  // Without a handle only the cache is dropped, and the next Params call reads the new styles.
  // Either way, a change in frame thickness realigns and resizes the client.
  TRect before = NonClientInsets();
  if (FHandle) {
    DestroyHandle();
    CreateHandle();
  } else {
    FParamsValid = false;
  }
  TRect after = NonClientInsets();
  Invalidate();
  if (!(before == after) && !ComponentState().Contains(csLoading)) {
    AlignAll();
    Perform(WM_SIZE, 0, MakeLParam(ClientWidth(), ClientHeight()));
  }
}

bool TWinControl::Showing() const { return Visible() && Parent() && Parent()->Showing(); }

bool TWinControl::CanFocus() const {
  // Every control from this one up to, but not including, the parent form must be visible and
  // enabled; the form's own state is not checked here. A control with no parent form cannot take
  // focus.
  TCustomForm* f = GetParentForm(this);
  if (!f) return false;
  for (const TControl* c = this; c && c != f; c = c->Parent())
    if (!c->Visible() || !c->Enabled()) return false;
  return true;
}

void TWinControl::SetFocus() {
  // Focus is routed through the parent form; without a form the call does nothing.
  TCustomForm* f = GetParentForm(this);
  if (f) f->FocusControl(this);
}

bool TWinControl::Focused() const { return TUiCore::Focus == this; }

int32_t TWinControl::TabOrder() const {
  // Returns the index in the parent's tab list, or -1 if missing. Without a parent it returns the
  // stored hint, which InsertControl applies and then resets to -1.
  if (!Parent()) return FTabOrderHint;
  auto& v = Parent()->FTabList;
  auto it = std::find(v.begin(), v.end(), this);
  return it == v.end() ? -1 : static_cast<int32_t>(it - v.begin());
}

void TWinControl::SetTabOrder(int32_t Value) {
  if (!Parent()) {
    FTabOrderHint = Value;
    return;
  }
  // Negative or out-of-range values go to the end. Example: with [A,B,C], B.SetTabOrder(0) gives
  // [B,A,C], and B.SetTabOrder(9) gives [A,C,B].
  auto& v = Parent()->FTabList;
  auto it = std::find(v.begin(), v.end(), this);
  if (it != v.end()) v.erase(it);
  if (Value < 0 || Value > static_cast<int32_t>(v.size())) Value = static_cast<int32_t>(v.size());
  v.insert(v.begin() + Value, this);
}

void TWinControl::GetTabOrderList(std::vector<TWinControl*>& List) const {
  // Depth-first: each child is followed by its own descendants, so a container's children come
  // right after it in tab order.
  for (TWinControl* w : FTabList) {
    List.push_back(w);
    w->GetTabOrderList(List);
  }
}

TWinControl* TWinControl::FindNextControl(TWinControl* CurControl, bool GoForward, bool CheckTabStop,
                                          bool CheckParent) const {
  // Walks the flattened tab list in a cycle. If CurControl is not in it, the start is chosen so
  // the first step lands on the first entry going forward or the last going backward. Example:
  // n=3, forward, not found: start 2, the first step gives 0.
  std::vector<TWinControl*> list;
  GetTabOrderList(list);
  if (list.empty()) return nullptr;
  int32_t n = static_cast<int32_t>(list.size());
  auto it = std::find(list.begin(), list.end(), CurControl);
  int32_t start = it == list.end() ? (GoForward ? n - 1 : 0) : static_cast<int32_t>(it - list.begin());
  int32_t i = start;
  do {
    if (GoForward) {
      if (++i == n) i = 0;
    } else {
      if (i == 0) i = n;
      --i;
    }
    TWinControl* c = list[static_cast<size_t>(i)];
    // The lap ends back at the start, so CurControl itself is the last candidate and is returned
    // when nothing else qualifies. nullptr means no entry qualified.
    if (c->CanFocus() && (!CheckTabStop || c->TabStop()) && (!CheckParent || c->Parent() == this)) return c;
  } while (i != start);
  return nullptr;
}

void TWinControl::SelectNext(TWinControl* CurControl, bool GoForward, bool CheckTabStop) {
  // When tab stops are not checked, the search keeps to direct children, since CheckParent is the
  // negation of CheckTabStop.
  TWinControl* c = FindNextControl(CurControl, GoForward, CheckTabStop, !CheckTabStop);
  if (c) c->SetFocus();
}

void TWinControl::SetCtl3D(bool Value) {
  if (Value == FCtl3D) return;
  FCtl3D = Value;
  FParentCtl3D = false;
  Perform(CM_CTL3DCHANGED, 0, 0);
}

void TWinControl::SetParentBackground(bool v) {
  // Always invalidates, even when the value is unchanged.
  if (v) FControlStyle.Include(csParentBackground);
  else FControlStyle.Exclude(csParentBackground);
  Invalidate();
}

void TWinControl::SetBorderWidth(int32_t v) {
  // The border width changes the frame, so the window is recreated to remeasure insets, realign
  // and resize the client.
  if (v == FBorderWidth) return;
  FBorderWidth = v;
  RecreateWnd();
}

void TWinControl::SetColor(TColor Value) { TControl::SetColor(Value); }

TRect TWinControl::NonClientInsets() const {
  // Each edge style and FBorderWidth adds to all four sides; visible bars add to the right and
  // bottom, and a parentless form's menu bar adds to the top. The result then passes through
  // AdjustNonClientInsets. Example: WS_EX_CLIENTEDGE (2) plus BorderWidth 3 with a vertical bar
  // gives (5,5,22,5).
  const TCreateParams& p = Params();
  int32_t b = 0;
  if (p.ExStyle & WS_EX_CLIENTEDGE) b += GetSystemMetrics(SM_CXEDGE);
  if (p.ExStyle & WS_EX_STATICEDGE) b += GetSystemMetrics(SM_CXBORDER);
  if (p.Style & WS_BORDER) b += GetSystemMetrics(SM_CXBORDER);
  b += FBorderWidth;
  TRect r(b, b, b, b);
  if (FScroll[SB_VERT].Visible) r.Right += GetSystemMetrics(SM_CXVSCROLL);
  if (FScroll[SB_HORZ].Visible) r.Bottom += GetSystemMetrics(SM_CYHSCROLL);
  if (!Parent())
    if (auto* f = dynamic_cast<const TCustomForm*>(this)) r.Top += f->MenuBarHeight();
  AdjustNonClientInsets(r);
  return r;
}

TRect TWinControl::ClientRect() const {
  TRect in = NonClientInsets();
  // Clamped so the client size never goes negative.
  return Rect(0, 0, std::max(0, Width() - in.Left - in.Right), std::max(0, Height() - in.Top - in.Bottom));
}

void TWinControl::Invalidate() { TControl::Invalidate(); }

void TWinControl::InvalidateRect(const TRect& R, bool) {
  // R is in client coordinates; it is moved to window coordinates and clipped to the client area
  // before the form is told. The erase flag is ignored.
  if (!Showing()) return;
  TPoint o;
  if (!ControlClientOrigin(this, o)) return;
  TRect r = R;
  OffsetRect(r, o.X, o.Y);
  TRect cr = ClientRect();
  OffsetRect(cr, o.X, o.Y);
  if (IntersectRect(r, r, cr)) GetParentForm(this)->InvalidateWindowRect(r);
}

// A frame change invalidates the whole outer rectangle, not only the client part.
void TWinControl::InvalidateFrame() { TControl::Invalidate(); }

void TWinControl::Update() {
  // A root form paints everything pending. Any other control paints only its own visible client
  // part of the form's pending area, and only if the form needs painting at all.
  TCustomForm* f = dynamic_cast<TCustomForm*>(this);
  if (f && !Parent()) {
    if (f->Showing() && f->NeedsPaint()) f->PaintNow();
    return;
  }
  TControl* c = this;
  while (c->Parent()) c = c->Parent();
  f = dynamic_cast<TCustomForm*>(c);
  if (!f || !f->Showing() || !f->NeedsPaint()) return;
  // Like a window's own update: only this control's area is painted now, never a sibling that happens
  // to be invalid too (a view halfway through a rebuild, say).
  TRect vis;
  if (VisibleClientInWindow(this, vis)) f->PaintNowIn(vis);
}

void TWinControl::Repaint() {
  Invalidate();
  Update();
}

void TWinControl::RedrawWindow(const TRect* R, uint32_t Flags) {
  // With RDW_FRAME or no rectangle the whole control is invalidated, otherwise only R;
  // RDW_UPDATENOW or RDW_ERASENOW also forces an update.
  if (Flags & (RDW_INVALIDATE | RDW_FRAME)) {
    if (R && !(Flags & RDW_FRAME)) InvalidateRect(*R);
    else TControl::Invalidate();
  }
  if (Flags & (RDW_UPDATENOW | RDW_ERASENOW)) Update();
}

void TWinControl::ScrollBy(int32_t DeltaX, int32_t DeltaY) {
  // Children are moved by writing their fields directly, not through SetBounds, so no constraints,
  // resize notices, anchors or realignment run; one invalidate covers everything.
  for (TControl* c : FControls) {
    c->FLeft += DeltaX;
    c->FTop += DeltaY;
  }
  Invalidate();
}

// ---- scroll bars ----------------------------------------------------------------------------

namespace {
// The highest position the thumb may reach. The page covers Page positions, so the last start is
// Max - (Page - 1), never below Min. Example: Min 0, Max 99, Page 10 gives 90; a page larger than
// the range gives Min.
int32_t MaxPos(int32_t Min, int32_t Max, uint32_t Page) {
  int32_t m = Max - (Page > 0 ? static_cast<int32_t>(Page) - 1 : 0);
  return std::max(Min, m);
}
}  // namespace

int32_t TWinControl::SetScrollInfo(int32_t Bar, const TScrollInfo& Info, bool Redraw) {
  // Only the fields named in fMask change, but the position is clamped again on every call, even
  // when only the range or page changed. The page is clamped to the size of the range. Example:
  // range 0..99 with nPage 150 stores 100, and Pos becomes 0.
  if (Bar != SB_HORZ && Bar != SB_VERT) return 0;
  // Params is called first so bars requested by the window style are marked before the visibility
  // decision below.
  Params();
  TScrollBarState& s = FScroll[Bar];
  if (Info.fMask & SIF_RANGE) {
    s.Min = Info.nMin;
    s.Max = Info.nMax;
  }
  if (Info.fMask & SIF_PAGE) {
    int64_t range = int64_t(s.Max) - s.Min + 1;
    s.Page = static_cast<uint32_t>(std::clamp<int64_t>(Info.nPage, 0, std::max<int64_t>(range, 0)));
  }
  if (Info.fMask & SIF_POS) s.Pos = Info.nPos;
  s.Pos = std::clamp(s.Pos, s.Min, MaxPos(s.Min, s.Max, s.Page));
  if (Info.fMask & (SIF_RANGE | SIF_PAGE)) {
    // A range the page covers needs no bar.
    bool needed = s.Max > s.Min && (s.Page == 0 || int64_t(s.Page) <= int64_t(s.Max) - s.Min);
    // With SIF_DISABLENOSCROLL the bar stays shown and is disabled instead of hidden when it is
    // not needed.
    if (Info.fMask & SIF_DISABLENOSCROLL) {
      if (!needed) s.Disabled = ESB_DISABLE_BOTH;
      else s.Disabled = ESB_ENABLE_BOTH;
      if (!s.Visible) ShowScrollBar(Bar, true);
    } else if (needed != s.Visible) {
      ShowScrollBar(Bar, needed);
    }
  }
  // The bars are non-client, so the frame is invalidated; the return value is the clamped
  // position.
  if (Redraw) InvalidateFrame();
  return s.Pos;
}

bool TWinControl::GetScrollInfo(int32_t Bar, TScrollInfo& Info) const {
  // Copies only what fMask asks for; other fields of Info are left untouched.
  if (Bar != SB_HORZ && Bar != SB_VERT) return false;
  const TScrollBarState& s = FScroll[Bar];
  if (Info.fMask & SIF_RANGE) {
    Info.nMin = s.Min;
    Info.nMax = s.Max;
  }
  if (Info.fMask & SIF_PAGE) Info.nPage = s.Page;
  if (Info.fMask & SIF_POS) Info.nPos = s.Pos;
  if (Info.fMask & SIF_TRACKPOS) Info.nTrackPos = s.TrackPos;
  return true;
}

int32_t TWinControl::SetScrollPos(int32_t Bar, int32_t Pos, bool Redraw) {
  if (Bar != SB_HORZ && Bar != SB_VERT) return 0;
  int32_t old = FScroll[Bar].Pos;
  TScrollInfo si;
  si.fMask = SIF_POS;
  si.nPos = Pos;
  SetScrollInfo(Bar, si, Redraw);
  // Returns the position before the change, not the clamped new one.
  return old;
}

int32_t TWinControl::GetScrollPos(int32_t Bar) const {
  if (Bar != SB_HORZ && Bar != SB_VERT) return 0;
  return FScroll[Bar].Pos;
}

bool TWinControl::SetScrollRange(int32_t Bar, int32_t Min, int32_t Max, bool Redraw) {
  TScrollInfo si;
  si.fMask = SIF_RANGE;
  si.nMin = Min;
  si.nMax = Max;
  SetScrollInfo(Bar, si, Redraw);
  // Returns true even for an invalid bar index.
  return true;
}

bool TWinControl::ShowScrollBar(int32_t Bar, bool Show) {
  // Bar is SB_HORZ, SB_VERT or SB_BOTH, which the loop maps onto indexes 0 and 1. A change in
  // visibility changes the insets, so the client grows or shrinks; children realign and WM_SIZE
  // follows.
  Params();
  bool changed = false;
  for (int b = 0; b < 2; ++b) {
    if (Bar != b && Bar != SB_BOTH) continue;
    if (FScroll[b].Visible != Show) {
      FScroll[b].Visible = Show;
      changed = true;
    }
  }
  if (changed) {
    Invalidate();
    // The client area changed size, as when the platform adds or removes a bar.
    if (!ComponentState().Contains(csLoading)) {
      AlignAll();
      Perform(WM_SIZE, 0, MakeLParam(ClientWidth(), ClientHeight()));
    }
  }
  return true;
}

bool TWinControl::EnableScrollBar(int32_t Bar, uint32_t Arrows) {
  for (int b = 0; b < 2; ++b)
    if (Bar == b || Bar == SB_BOTH) FScroll[b].Disabled = Arrows;
  InvalidateFrame();
  return true;
}

bool TWinControl::ScrollBarVisible(int32_t Bar) const {
  // Params is called first so that bars requested by the style count.
  Params();
  return (Bar == SB_HORZ || Bar == SB_VERT) && FScroll[Bar].Visible;
}

TRect TWinControl::ScrollBarRect(int32_t Bar) const {
  // The result is in the control's outer coordinates, origin at the outer top-left, and is empty
  // for a hidden bar. The vertical bar stops short of the horizontal one, leaving the corner
  // square to PaintNonClient.
  TRect in = NonClientInsets();
  int32_t b = in.Left;  // border thickness (same on every side)
  int32_t cx = GetSystemMetrics(SM_CXVSCROLL), cy = GetSystemMetrics(SM_CYHSCROLL);
  int32_t top = b;
  if (!Parent())
    if (auto* f = dynamic_cast<const TCustomForm*>(this)) top += f->MenuBarHeight();
  if (Bar == SB_VERT) {
    if (!FScroll[SB_VERT].Visible) return {};
    return Rect(Width() - b - cx, top, Width() - b, Height() - b - (FScroll[SB_HORZ].Visible ? cy : 0));
  }
  if (!FScroll[SB_HORZ].Visible) return {};
  return Rect(b, Height() - b - cy, Width() - b - (FScroll[SB_VERT].Visible ? cx : 0), Height() - b);
}

namespace {
struct TBarGeometry {
  // Lengths along the bar in pixels, measured from its start: arrow button length, thumb offset
  // and thumb length.
  int32_t Length = 0, Arrow = 0, ThumbStart = 0, ThumbLen = 0;
};
// Arrows are as long as the bar is thick, halved when the bar is too short for two. The thumb is
// track*Page/range long (Thickness without a page), at least 8 pixels or the whole track; its
// start scales the position over the free span. Example: length 200, thickness 17, 0..99, page 10,
// pos 45 gives track 166, thumb 16, start 17+150*45/90 = 92.
TBarGeometry BarGeometry(int32_t Length, int32_t Thickness, int32_t Min, int32_t Max, uint32_t Page, int32_t Pos) {
  TBarGeometry g;
  g.Length = Length;
  g.Arrow = std::min(Thickness, Length / 2);
  int32_t track = Length - 2 * g.Arrow;
  int64_t range = int64_t(Max) - Min + 1;
  // With no room or an empty range, ThumbLen stays 0 and PaintScrollBar draws no thumb.
  if (track <= 0 || range <= 0) return g;
  int64_t len = Page > 0 ? track * int64_t(Page) / range : Thickness;
  len = std::clamp<int64_t>(len, std::min(8, track), track);
  g.ThumbLen = static_cast<int32_t>(len);
  int64_t maxPos = MaxPos(Min, Max, Page);
  int64_t span = maxPos - Min;
  g.ThumbStart = g.Arrow + (span > 0 ? static_cast<int32_t>((track - len) * (int64_t(Pos) - Min) / span) : 0);
  return g;
}
}  // namespace

void TWinControl::PaintScrollBar(HDC DC, int32_t Bar, const TRect& R) {
  // Paints the track, the two arrow buttons, their glyphs and then the thumb. A fully disabled bar
  // gets grey glyphs and no thumb. part() maps offsets along the bar to a rectangle for either
  // orientation.
  const TScrollBarState& s = FScroll[Bar];
  bool vert = Bar == SB_VERT;
  int32_t len = vert ? R.Height() : R.Width();
  int32_t thick = vert ? R.Width() : R.Height();
  TBrush track;
  track.SetColor(clScrollBar);
  FillRect(DC, R, track);
  TBarGeometry g = BarGeometry(len, thick, s.Min, s.Max, s.Page, s.Pos);
  auto part = [&](int32_t a, int32_t b) {
    return vert ? Rect(R.Left, R.Top + a, R.Right, R.Top + b) : Rect(R.Left + a, R.Top, R.Left + b, R.Bottom);
  };
  bool disabled = s.Disabled == ESB_DISABLE_BOTH;
  TRect a1 = part(0, g.Arrow), a2 = part(len - g.Arrow, len);
  DrawButtonFace(DC, a1, false, !disabled && !(s.Disabled & ESB_DISABLE_LTUP));
  DrawButtonFace(DC, a2, false, !disabled && !(s.Disabled & ESB_DISABLE_RTDN));
  // Arrow glyphs: small triangles.
  TBrush glyph;
  glyph.SetColor(disabled ? clGrayText : clBtnText);
  for (int k = 0; k < 2; ++k) {
    TRect a = k == 0 ? a1 : a2;
    int32_t cx = (a.Left + a.Right) / 2, cy = (a.Top + a.Bottom) / 2;
    for (int i = 0; i < 4; ++i) {
      // Four rows with half-widths 0 to 3, so the first arrow's rows are 1, 3, 5 and 7 pixels
      // wide, pointing up or left; the second runs the other way.
      int32_t w = k == 0 ? i : 3 - i;
      TRect line = vert ? Rect(cx - w, cy - 2 + i, cx + w + 1, cy - 1 + i) : Rect(cx - 2 + i, cy - w, cx - 1 + i, cy + w + 1);
      FillRect(DC, line, glyph);
    }
  }
  if (!disabled && g.ThumbLen > 0) DrawButtonFace(DC, part(g.ThumbStart, g.ThumbStart + g.ThumbLen), false, true);
}

bool TWinControl::ScrollBarMouse(uint32_t Msg, const TPoint& P) {
  // P is in the outer coordinates used by ScrollBarRect, and true means the event belonged to a
  // bar. A press on the thumb starts a drag: moves send SB_THUMBTRACK, and the release sends
  // SB_THUMBPOSITION then SB_ENDSCROLL. A press on an arrow or the track sends one line or page
  // code and records it, so its release sends SB_ENDSCROLL.
  for (int32_t bar = 0; bar < 2; ++bar) {
    TScrollBarState& s = FScroll[bar];
    if (!s.Visible) continue;
    TRect r = ScrollBarRect(bar);
    bool vert = bar == SB_VERT;
    uint32_t sm = vert ? WM_VSCROLL : WM_HSCROLL;
    if (FScrollDrag == bar) {
      int32_t len = vert ? r.Height() : r.Width();
      TBarGeometry g = BarGeometry(len, vert ? r.Width() : r.Height(), s.Min, s.Max, s.Page, s.Pos);
      // The thumb start implied by the pointer, keeping the grip offset recorded at the press.
      int32_t at = (vert ? P.Y - r.Top : P.X - r.Left) - FScrollDragOffset;
      int32_t track = len - 2 * g.Arrow - g.ThumbLen;
      int32_t maxPos = MaxPos(s.Min, s.Max, s.Page);
      // The thumb offset is mapped back to a position over the free track. Example: free track
      // 150, arrow 17, maxPos 90, at 92 gives 0 + 75*90/150 = 45.
      int32_t pos = track > 0 ? s.Min + static_cast<int32_t>(int64_t(at - g.Arrow) * (maxPos - s.Min) / track) : s.Min;
      pos = std::clamp(pos, s.Min, maxPos);
      // Only TrackPos is updated; Pos itself is left to the WM_HSCROLL or WM_VSCROLL handler.
      s.TrackPos = pos;
      if (Msg == WM_MOUSEMOVE) {
        Perform(sm, MakeWParam(SB_THUMBTRACK, pos), 0);
      } else if (Msg == WM_LBUTTONUP) {
        FScrollDrag = -1;
        Perform(sm, MakeWParam(SB_THUMBPOSITION, pos), 0);
        Perform(sm, MakeWParam(SB_ENDSCROLL, 0), 0);
      }
      return true;
    }
    if (Msg == WM_LBUTTONUP && FScrollRepeatCode >= 0) {
      FScrollRepeatCode = -1;
      Perform(sm, MakeWParam(SB_ENDSCROLL, 0), 0);
      return true;
    }
    if (Msg != WM_LBUTTONDOWN || !PtInRect(r, P)) continue;
    // A fully disabled bar swallows the press without acting.
    if (s.Disabled == ESB_DISABLE_BOTH) return true;
    int32_t len = vert ? r.Height() : r.Width();
    int32_t at = vert ? P.Y - r.Top : P.X - r.Left;
    TBarGeometry g = BarGeometry(len, vert ? r.Width() : r.Height(), s.Min, s.Max, s.Page, s.Pos);
    int32_t code;
    if (at < g.Arrow) code = SB_LINEUP;
    else if (at >= len - g.Arrow) code = SB_LINEDOWN;
    else if (at < g.ThumbStart) code = SB_PAGEUP;
    else if (at >= g.ThumbStart + g.ThumbLen) code = SB_PAGEDOWN;
    else {
      FScrollDrag = bar;
      FScrollDragOffset = at - g.ThumbStart;
      s.TrackPos = s.Pos;
      return true;
    }
    FScrollRepeatCode = code;
    Perform(sm, MakeWParam(code, 0), 0);
    return true;
  }
  return false;
}

void TWinControl::PaintNonClient(HDC DC, const TRect& W) {
  // Only W's size is used; drawing is in outer coordinates. Each frame layer draws and then
  // shrinks r (BF_ADJUST, InflateRect), so the next layer sits inside it, in the same order
  // NonClientInsets adds them.
  const TCreateParams& p = Params();
  TRect r = Rect(0, 0, W.Width(), W.Height());
  if (!Parent())
    if (auto* f = dynamic_cast<TCustomForm*>(this)) r.Top += f->MenuBarHeight();
  if (p.ExStyle & WS_EX_CLIENTEDGE) DrawEdge(DC, r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  if (p.ExStyle & WS_EX_STATICEDGE) DrawEdge(DC, r, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
  if (p.Style & WS_BORDER) {
    TBrush b;
    b.SetColor(clWindowFrame);
    FrameRect(DC, r, b);
    InflateRect(r, -1, -1);
  }
  if (FBorderWidth > 0) {
    TRect inner = r;
    InflateRect(inner, -FBorderWidth, -FBorderWidth);
    // Cutting out the inner part leaves only the border-width ring to fill with the control's
    // brush; SaveDC/RestoreDC put the previous clip back.
    SaveDC(DC);
    ExcludeClipRect(DC, inner.Left, inner.Top, inner.Right, inner.Bottom);
    FillRect(DC, r, *FBrush);
    RestoreDC(DC, -1);
  }
  for (int32_t bar = 0; bar < 2; ++bar)
    if (FScroll[bar].Visible) PaintScrollBar(DC, bar, ScrollBarRect(bar));
  // The corner square between the two bars gets the button face.
  if (FScroll[0].Visible && FScroll[1].Visible) {
    TRect v = ScrollBarRect(SB_VERT), h = ScrollBarRect(SB_HORZ);
    TBrush face;
    face.SetColor(clBtnFace);
    FillRect(DC, Rect(v.Left, h.Top, v.Right, h.Bottom), face);
  }
}

// ---- alignment ------------------------------------------------------------------------------

void TWinControl::EnableAlign() {
  // Pairs with a call that raises FAlignLevel: the last enable realigns once. Extra calls at level
  // 0 do nothing.
  if (FAlignLevel > 0 && --FAlignLevel == 0) Realign();
}

void TWinControl::Realign() { AlignAll(); }

void TWinControl::AlignAll() {
  // Skips while alignment is disabled, already running or the control is loading. AdjustClientRect
  // may shrink the area first. FAligning is held for the pass so children's SetBounds calls do not
  // start nested realigns.
  if (FAlignLevel > 0 || FAligning || ComponentState().Contains(csLoading)) return;
  TRect r = ClientRect();
  AdjustClientRect(r);
  FAligning = true;
  AlignControls(nullptr, r);
  FAligning = false;
}

void TWinControl::AlignControls(TControl*, TRect& R) {
  // The client rectangle is handed out top, bottom, left, right, and then alClient takes what is
  // left. Within a group, current position orders the children so the one nearest its edge goes
  // first. Example: client (0,0,300,200), top bar 30 high, left panel 80 wide: top (0,0,300,30),
  // left (0,30,80,200), client (80,30,300,200).
  auto take = [&](TAlign a) {
    std::vector<TControl*> v;
    for (TControl* c : FControls)
      if (c->Align() == a && c->Visible()) v.push_back(c);
    std::stable_sort(v.begin(), v.end(), [a](TControl* x, TControl* y) {
      switch (a) {
        case TAlign::alTop: return x->Top() < y->Top();
        case TAlign::alBottom: return x->Top() + x->Height() > y->Top() + y->Height();
        case TAlign::alLeft: return x->Left() < y->Left();
        case TAlign::alRight: return x->Left() + x->Width() > y->Left() + y->Width();
        default: return false;
      }
    });
    return v;
  };
  for (TControl* c : take(TAlign::alTop)) {
    c->SetBounds(R.Left, R.Top, R.Width(), c->Height());
    // The height after SetBounds, which constraints may have changed, is what gets taken from the
    // rectangle.
    R.Top += c->Height();
  }
  for (TControl* c : take(TAlign::alBottom)) {
    c->SetBounds(R.Left, R.Bottom - c->Height(), R.Width(), c->Height());
    R.Bottom -= c->Height();
  }
  for (TControl* c : take(TAlign::alLeft)) {
    c->SetBounds(R.Left, R.Top, c->Width(), R.Height());
    R.Left += c->Width();
  }
  for (TControl* c : take(TAlign::alRight)) {
    c->SetBounds(R.Right - c->Width(), R.Top, c->Width(), R.Height());
    R.Right -= c->Width();
  }
  // Several alClient children all receive the same remaining rectangle.
  for (TControl* c : take(TAlign::alClient)) c->SetBounds(R.Left, R.Top, std::max(0, R.Width()), std::max(0, R.Height()));
}

void TWinControl::BoundsChanged() {
  // Applies the change in client size since the last call to unaligned children: an akRight child
  // with akLeft stretches and without it moves, and the same goes for bottom and top. Example:
  // client 400 to 450 wide, a 100-wide left+right child becomes 150, a right-only child moves 50.
  // A negative FLastClientW means no baseline yet, so that call only records.
  int32_t cw = ClientWidth(), ch = ClientHeight();
  if (FLastClientW >= 0 && !ComponentState().Contains(csLoading)) {
    int32_t dw = cw - FLastClientW, dh = ch - FLastClientH;
    if (dw || dh) {
      // Stops each child's SetBounds from realigning this parent mid-loop; a single AlignAll
      // follows.
      FAligning = true;
      for (TControl* c : FControls) {
        if (c->Align() != TAlign::alNone) continue;
        TAnchors a = c->Anchors();
        int32_t l = c->Left(), t = c->Top(), w = c->Width(), h = c->Height();
        if (a.Contains(akRight)) {
          if (a.Contains(akLeft)) w += dw;
          else l += dw;
        }
        if (a.Contains(akBottom)) {
          if (a.Contains(akTop)) h += dh;
          else t += dh;
        }
        c->SetBounds(l, t, w, h);
      }
      FAligning = false;
    }
  }
  FLastClientW = cw;
  FLastClientH = ch;
  AlignAll();
}

void TWinControl::Broadcast(TMessage& Message) {
  // Each child is checked for membership when its turn comes, since handlers may remove siblings.
  // The same TMessage is passed to each and the walk stops at the first nonzero Result, so
  // CM_DIALOGKEY ends at the first child that claims the key.
  std::vector<TControl*> copy = FControls;
  for (TControl* c : copy) {
    if (std::find(FControls.begin(), FControls.end(), c) == FControls.end()) continue;
    if (c->WindowProc) c->WindowProc(Message);
    else c->WndProc(Message);
    if (Message.Result != 0) return;
  }
}

void TWinControl::NotifyControls(uint32_t Msg) {
  // Broadcasts a message with only Msg set.
  TMessage m;
  m.Msg = Msg;
  Broadcast(m);
}

// ---- painting -------------------------------------------------------------------------------

void TWinControl::PaintHandler(TMessage& Message) {
  // WParam carries the canvas to draw on; when it is absent, the control's own canvas is used.
  HDC dc = reinterpret_cast<HDC>(Message.WParam);
  if (!dc) dc = ControlCanvas();
  if (dc != FControlCanvas.get()) {
    // A paint message that brings another device context (a child drawing its parent's image
    // under itself) paints there: the control's own canvas is pointed at it for the while.
    if (!FControlCanvas) FControlCanvas = std::make_unique<TControlCanvas>(this);
    TControlCanvas* c = FControlCanvas.get();
    // The canvas's bitmap, origin and clip are saved, and TRestore puts them back on every exit,
    // including an exception from PaintWindow.
    TBitmap* oldBitmap = c->Bitmap();
    TPoint oldOrg, org;
    GetViewportOrgEx(c, &oldOrg);
    TRegion oldClip, clip;
    bool hadClip = GetClipRgn(c, oldClip) == 1;
    c->SetBitmap(dc->Bitmap());
    GetViewportOrgEx(dc, &org);
    SetViewportOrgEx(c, org.X, org.Y, nullptr);
    if (GetClipRgn(dc, clip) == 1) SelectClipRgn(c, &clip);
    // If this control is already on the painting stack it is not pushed again, and only a pushed
    // entry is popped.
    bool pushed = !IsPainting(this);
    if (pushed) PaintingControls().push_back(this);
    struct TRestore {
      TControlCanvas* C;
      TBitmap* B;
      TPoint O;
      TRegion* R;
      bool Pop;
      ~TRestore() {
        if (Pop) PaintingControls().pop_back();
        if (!C) return;  // the control went while it painted
        C->SetBitmap(B);
        SetViewportOrgEx(C, O.X, O.Y, nullptr);
        SelectClipRgn(C, R);
      }
    } restore{c, oldBitmap, oldOrg, hadClip ? &oldClip : nullptr, pushed};
    // A paint-time handler may free the control, and its canvas with it.
    TControlWatch self(this);
    try {
      PaintWindow(dc);
    } catch (...) {
      if (!self) restore.C = nullptr;
      throw;
    }
    if (!self) {
      restore.C = nullptr;
      return;
    }
    // Graphic children are painted after the control's own paint, so they appear on top of it.
    PaintControls(dc, nullptr);
    if (!self) restore.C = nullptr;
    return;
  }
  // On the control's own canvas, the binding made by the caller is used as it is.
  TControlWatch self(this);
  PaintWindow(dc);
  if (self) PaintControls(dc, nullptr);
}

void TWinControl::PaintControls(HDC DC, TControl* First) {
  // Paints graphic children in list order on DC, starting at First if one is given. Each child's
  // canvas points at the same bitmap, with its origin at the child's top-left and a clip of the
  // part of DC's clip box it covers, minus windowed siblings. Windowed children are skipped;
  // PaintControlTree paints them.
  TRect clip;
  GetClipBox(DC, &clip);
  TPoint vo;
  GetViewportOrgEx(DC, &vo);
  OffsetRect(clip, vo.X, vo.Y);  // window coordinates
  bool started = First == nullptr;
  // A child's paint handler may free the child, or this control with it: the list is walked by
  // copy and the walk ends when this control is gone.
  TControlWatch self(this);
  const std::vector<TControl*> children = FControls;
  for (TControl* c : children) {
    if (!self) return;
    if (std::find(FControls.begin(), FControls.end(), c) == FControls.end()) continue;
    if (!started) {
      if (c != First) continue;
      started = true;
    }
    // A control already painting (drawing its parent's image under itself) is not painted again.
    if (dynamic_cast<TWinControl*>(c) || !c->Visible() || IsPainting(c)) continue;
    // BoundsRect is in parent client coordinates; adding DC's origin puts it in the same
    // coordinates as clip.
    TRect r = c->BoundsRect();
    OffsetRect(r, vo.X, vo.Y);
    TRect vis;
    if (!IntersectRect(vis, r, clip)) continue;
    auto* canvas = c->FControlCanvas ? c->FControlCanvas.get() : nullptr;
    if (!canvas) {
      c->FControlCanvas = std::make_unique<TControlCanvas>(c);
      canvas = c->FControlCanvas.get();
    }
    if (canvas->Bitmap() != DC->Bitmap()) canvas->SetBitmap(DC->Bitmap());
    SelectClipRgn(canvas, nullptr);
    SetViewportOrgEx(canvas, r.Left, r.Top, nullptr);
    IntersectClipRect(canvas, vis.Left - r.Left, vis.Top - r.Top, vis.Right - r.Left, vis.Bottom - r.Top);
    for (TControl* s : FControls) {
      auto* w = dynamic_cast<TWinControl*>(s);
      if (w && w->Visible()) {
        TRect b = w->BoundsRect();
        // Sibling rectangles are shifted into the child's own coordinates.
        ExcludeClipRect(canvas, b.Left - c->Left(), b.Top - c->Top(), b.Right - c->Left(), b.Bottom - c->Top());
      }
    }
    // While the child paints it sits on the painting stack, so ControlCanvas leaves this binding
    // alone; it is popped on an exception too.
    PaintingControls().push_back(c);
    try {
      c->Perform(WM_PAINT, reinterpret_cast<uintptr_t>(static_cast<TCanvas*>(canvas)), 0);
    } catch (...) {
      PaintingControls().pop_back();
      throw;
    }
    PaintingControls().pop_back();
  }
}

// Paints W (frame, background, client, graphic children) and then its windowed children,
// each clipped to U (window coordinates) and to its parents' client areas.
void PaintControlTree(TWinControl* W, const TRect& U) {
  // U is in window coordinates. Paints the frame when there are insets, then the client area
  // clipped to U with windowed children cut out (erase, paint, caret), then recurses into visible
  // windowed children with the painted client part as their new limit. The target is the outermost
  // form's back buffer.
  TRect outer;
  if (!ControlWindowRect(W, outer)) return;
  TRect vis;
  if (!IntersectRect(vis, outer, U)) return;
  TControlCanvas* dc = W->ControlCanvas();
  TCustomForm* f = GetParentForm(W);
  while (f && f->Parent()) f = GetParentForm(f->Parent());
  if (!f || !f->BackBuffer()) return;
  auto& painting = PaintingControls();
  // W stays on the painting stack until return, since TPop pops on every exit, so ControlCanvas
  // calls from its handlers keep this binding.
  painting.push_back(W);
  struct TPop {
    ~TPop() { PaintingControls().pop_back(); }
  } pop;
  if (dc->Bitmap() != f->BackBuffer()) dc->SetBitmap(f->BackBuffer());
  TRect in = W->NonClientInsets();
  // A control without a frame skips WM_NCPAINT entirely.
  if (in.Left || in.Top || in.Right || in.Bottom) {
    SelectClipRgn(dc, nullptr);
    SetViewportOrgEx(dc, outer.Left, outer.Top, nullptr);
    IntersectClipRect(dc, vis.Left - outer.Left, vis.Top - outer.Top, vis.Right - outer.Left, vis.Bottom - outer.Top);
    W->Perform(WM_NCPAINT, reinterpret_cast<uintptr_t>(static_cast<TCanvas*>(dc)), 0);
  }
  TPoint co(outer.Left + in.Left, outer.Top + in.Top);
  TRect cr = W->ClientRect();
  TRect clientW = Bounds(co.X, co.Y, cr.Width(), cr.Height());
  TRect paintR;
  if (!IntersectRect(paintR, clientW, vis)) return;
  SelectClipRgn(dc, nullptr);
  SetViewportOrgEx(dc, co.X, co.Y, nullptr);
  IntersectClipRect(dc, paintR.Left - co.X, paintR.Top - co.Y, paintR.Right - co.X, paintR.Bottom - co.Y);
  for (int32_t i = 0; i < W->ControlCount(); ++i) {
    auto* cw = dynamic_cast<TWinControl*>(W->Controls(i));
    if (cw && cw->Visible()) {
      TRect b = cw->BoundsRect();
      ExcludeClipRect(dc, b.Left, b.Top, b.Right, b.Bottom);
    }
  }
  // Paint-time handlers may free W (and its canvas): what is left of it is not painted.
  TControlWatch self(W);
  W->Perform(WM_ERASEBKGND, reinterpret_cast<uintptr_t>(static_cast<TCanvas*>(dc)), 0);
  if (!self) return;
  W->Perform(WM_PAINT, reinterpret_cast<uintptr_t>(static_cast<TCanvas*>(dc)), 0);
  if (!self) return;
  TRect caret;
  // The caret is inverted after the client paint so it shows on top. Origin and clip are set again
  // so the inversion stays within this paint area whatever the handlers left on the canvas.
  if (W->HandleAllocated() && CaretRect(W->Handle(), caret)) {
    SelectClipRgn(dc, nullptr);
    SetViewportOrgEx(dc, co.X, co.Y, nullptr);
    IntersectClipRect(dc, paintR.Left - co.X, paintR.Top - co.Y, paintR.Right - co.X, paintR.Bottom - co.Y);
    InvertRect(dc, caret);
  }
  // A snapshot of the children. Each one is checked again for membership before the recursion,
  // because paint handlers may remove children.
  const std::vector<TControl*> children = [W] {
    std::vector<TControl*> v;
    for (int32_t i = 0; i < W->ControlCount(); ++i) v.push_back(W->Controls(i));
    return v;
  }();
  for (TControl* child : children) {
    if (!self) return;
    bool still = false;
    for (int32_t i = 0; i < W->ControlCount() && !still; ++i) still = W->Controls(i) == child;
    auto* cw = still ? dynamic_cast<TWinControl*>(child) : nullptr;
    if (cw && cw->Visible()) PaintControlTree(cw, paintR);
  }
}

void TWinControl::WMPaint(TMessage& Message) { PaintHandler(Message); }

void TWinControl::WMEraseBkgnd(TMessage& Message) {
  // Fills the client area with the current color, syncing the brush first; Result 1 marks the
  // background as erased.
  HDC dc = reinterpret_cast<HDC>(Message.WParam);
  if (!dc) return;
  FBrush->SetColor(Color());
  FillRect(dc, ClientRect(), *FBrush);
  Message.Result = 1;
}

void TWinControl::WMNCPaint(TMessage& Message) {
  HDC dc = reinterpret_cast<HDC>(Message.WParam);
  if (!dc) return;
  TRect outer;
  // PaintNonClient draws from (0,0) of the canvas, whose origin PaintControlTree set to the outer
  // corner; only the rectangle's size matters.
  if (ControlWindowRect(this, outer)) PaintNonClient(dc, outer);
}

void TWinControl::WMNCHitTest(TMessage& Message) { Message.Result = HTCLIENT; }

// ---- keyboard and focus ---------------------------------------------------------------------

void TWinControl::Dispatch(TMessage& M) {
  // Windowed controls add paint, keyboard, focus and scroll messages; everything else falls back
  // to TControl::Dispatch. Font, show-hint and bidi changes pass on to the children after the
  // control's own handling.
  switch (M.Msg) {
    case WM_PAINT: WMPaint(M); break;
    case WM_ERASEBKGND: WMEraseBkgnd(M); break;
    case WM_NCPAINT: WMNCPaint(M); break;
    case WM_NCHITTEST: WMNCHitTest(M); break;
    case WM_SETFOCUS: WMSetFocus(M); break;
    case WM_KILLFOCUS: WMKillFocus(M); break;
    case WM_KEYDOWN: WMKeyDown(M); break;
    case WM_KEYUP: WMKeyUp(M); break;
    case WM_CHAR: WMChar(M); break;
    case WM_SYSKEYDOWN: WMSysKeyDown(M); break;
    case WM_SYSKEYUP: WMSysKeyUp(M); break;
    case WM_SYSCHAR: WMSysChar(M); break;
    case WM_GETDLGCODE: WMGetDlgCode(M); break;
    case WM_HSCROLL: WMHScroll(M); break;
    case WM_VSCROLL: WMVScroll(M); break;
    case WM_TIMER: WMTimer(M); break;
    case WM_SETCURSOR: WMSetCursor(M); break;
    case CN_KEYDOWN:
    case CN_SYSKEYDOWN: CNKeyDown(M); break;
    case CN_KEYUP: CNKeyUp(M); break;
    case CN_CHAR:
    case CN_SYSCHAR: CNChar(M); break;
    case CM_WANTSPECIALKEY: CMWantSpecialKey(M); break;
    case CM_DIALOGKEY: CMDialogKey(M); break;
    // Offered to each child until one claims it with a nonzero Result.
    case CM_DIALOGCHAR: Broadcast(M); break;
    case CM_ENTER: CMEnter(M); break;
    case CM_EXIT: CMExit(M); break;
    case CM_FOCUSCHANGED: CMFocusChanged(M); break;
    case CM_COLORCHANGED: CMColorChanged(M); break;
    case CM_VISIBLECHANGED:
      CMVisibleChanged(M);
      NotifyParentOfChange(M.Msg);
      break;
    case CM_ENABLEDCHANGED: CMEnabledChanged(M); break;
    case CM_FONTCHANGED:
      TControl::Dispatch(M);
      NotifyControls(CM_PARENTFONTCHANGED);
      break;
    case CM_SHOWHINTCHANGED: NotifyControls(CM_PARENTSHOWHINTCHANGED); break;
    case CM_BIDIMODECHANGED:
      TControl::Dispatch(M);
      Realign();
      NotifyControls(CM_PARENTBIDIMODECHANGED);
      break;
    default: TControl::Dispatch(M); break;
  }
}

void TWinControl::WMSetFocus(TMessage&) {}
void TWinControl::WMKillFocus(TMessage&) {}

bool TWinControl::DoKeyDown(TMessage& M) {
  // With KeyPreview, the parent form sees the key first and can consume it. The handler may change
  // Key; the result is written back to WParam for the steps that follow, and 0 consumes it. true
  // means consumed.
  TCustomForm* f = GetParentForm(this);
  if (f && f != this && f->KeyPreview() && static_cast<TWinControl*>(f)->DoKeyDown(M)) return true;
  uint16_t key = static_cast<uint16_t>(M.WParam);
  if (!FControlStyle.Contains(csNoStdEvents)) {
    KeyDown(key, KeyDataToShiftState(M.LParam));
    M.WParam = key;
    if (key == 0) return true;
  }
  return false;
}

bool TWinControl::DoKeyUp(TMessage& M) {
  TCustomForm* f = GetParentForm(this);
  if (f && f != this && f->KeyPreview() && static_cast<TWinControl*>(f)->DoKeyUp(M)) return true;
  uint16_t key = static_cast<uint16_t>(M.WParam);
  if (!FControlStyle.Contains(csNoStdEvents)) {
    KeyUp(key, KeyDataToShiftState(M.LParam));
    M.WParam = key;
    if (key == 0) return true;
  }
  return false;
}

bool TWinControl::DoKeyPress(TMessage& M) {
  // The character code becomes a UTF-8 string for OnKeyPress, and the handler's result is decoded
  // back into WParam; an emptied string consumes the key. Example: WParam 0xE9 becomes C3 A9, and
  // a handler that sets "A" leaves WParam 0x41.
  TCustomForm* f = GetParentForm(this);
  if (f && f != this && f->KeyPreview() && static_cast<TWinControl*>(f)->DoKeyPress(M)) return true;
  if (!FControlStyle.Contains(csNoStdEvents)) {
    std::string key = Utf8Of(static_cast<uint32_t>(M.WParam));
    KeyPress(key);
    M.WParam = CodeOf(key);
    if (key.empty()) return true;
  }
  return false;
}

void TWinControl::WMKeyDown(TMessage& M) {
  if (DoKeyDown(M)) M.Result = 1;
}
void TWinControl::WMKeyUp(TMessage& M) {
  if (DoKeyUp(M)) M.Result = 1;
}
void TWinControl::WMChar(TMessage& M) {
  if (DoKeyPress(M)) M.Result = 1;
}
void TWinControl::WMSysKeyDown(TMessage& M) {
  if (DoKeyDown(M)) M.Result = 1;
}
void TWinControl::WMSysKeyUp(TMessage& M) {
  if (DoKeyUp(M)) M.Result = 1;
}
void TWinControl::WMSysChar(TMessage& M) { M.Result = 0; }
void TWinControl::WMGetDlgCode(TMessage& M) { M.Result = 0; }
void TWinControl::WMHScroll(TMessage&) {}
void TWinControl::WMVScroll(TMessage&) {}
void TWinControl::WMTimer(TMessage&) {}
void TWinControl::WMSetCursor(TMessage& M) { M.Result = 0; }

void TWinControl::CNKeyDown(TMessage& M) {
  // Result 1 means the key was handled here. The form's shortcuts come first. Then, for Tab, the
  // arrows, Return, Escape and Cancel, the key goes to the form as CM_DIALOGKEY only if the
  // control wants neither the special key nor, per WM_GETDLGCODE, that class of key. Design mode
  // skips this.
  M.Result = 1;
  uint16_t key = static_cast<uint16_t>(M.WParam);
  TShiftState shift = KeyDataToShiftState(M.LParam);
  TCustomForm* f = GetParentForm(this);
  if (f && f->IsShortCut(key, shift)) return;
  if (!ComponentState().Contains(csDesigning)) {
    intptr_t mask = 0;
    switch (key) {
      case VK_TAB: mask = DLGC_WANTTAB; break;
      case VK_LEFT:
      case VK_RIGHT:
      case VK_UP:
      case VK_DOWN: mask = DLGC_WANTARROWS; break;
      case VK_RETURN:
      case VK_ESCAPE:
      case VK_CANCEL: mask = DLGC_WANTALLKEYS; break;
    }
    // Example: Tab in a control whose dialog code lacks DLGC_WANTTAB goes to the form, and a
    // nonzero answer keeps Result 1; otherwise Result 0 lets the key go on as a normal key down.
    if (mask != 0 && Perform(CM_WANTSPECIALKEY, key, M.LParam) == 0 && (Perform(WM_GETDLGCODE, 0, 0) & mask) == 0 &&
        f && f->Perform(CM_DIALOGKEY, key, M.LParam) != 0)
      return;
  }
  M.Result = 0;
}

void TWinControl::CNKeyUp(TMessage& M) { M.Result = 0; }
void TWinControl::CNChar(TMessage& M) { M.Result = 0; }
void TWinControl::CMWantSpecialKey(TMessage& M) { M.Result = 0; }
void TWinControl::CMDialogKey(TMessage& M) { Broadcast(M); }
void TWinControl::CMEnter(TMessage&) { DoEnter(); }
void TWinControl::CMExit(TMessage&) { DoExit(); }
void TWinControl::CMFocusChanged(TMessage& M) { Broadcast(M); }

void TWinControl::CMColorChanged(TMessage& M) {
  // The brush is updated first, then the control is invalidated, then children that follow the
  // parent color update themselves.
  FBrush->SetColor(Color());
  TControl::CMColorChanged(M);
  NotifyControls(CM_PARENTCOLORCHANGED);
}

void TWinControl::CMVisibleChanged(TMessage& M) {
  TControl::CMVisibleChanged(M);
  // Hiding a control with focus somewhere inside it makes its form drop focus; the form itself
  // does not do this.
  if (!Visible()) {
    TCustomForm* f = GetParentForm(this);
    if (f && f != this && TUiCore::Focus && ContainsControl(TUiCore::Focus)) f->FocusControl(nullptr);
  }
}

void TWinControl::CMEnabledChanged(TMessage& M) {
  TControl::CMEnabledChanged(M);
  // As with hiding: disabling a control with focus inside it makes its form drop focus.
  if (!Enabled()) {
    TCustomForm* f = GetParentForm(this);
    if (f && f != this && TUiCore::Focus && ContainsControl(TUiCore::Focus)) f->FocusControl(nullptr);
  }
}

// Key is passed by reference so a handler can change it, or zero it to consume it.
void TWinControl::KeyDown(uint16_t& Key, TShiftState Shift) {
  if (OnKeyDown) OnKeyDown(this, Key, Shift);
}
void TWinControl::KeyUp(uint16_t& Key, TShiftState Shift) {
  if (OnKeyUp) OnKeyUp(this, Key, Shift);
}
void TWinControl::KeyPress(std::string& Key) {
  if (OnKeyPress) OnKeyPress(this, Key);
}
void TWinControl::DoEnter() {
  if (OnEnter) OnEnter(this);
}
void TWinControl::DoExit() {
  if (OnExit) OnExit(this);
}

// ---- TGraphicControl, TCustomControl --------------------------------------------------------

TGraphicControl::TGraphicControl(TComponent* AOwner) : TControl(AOwner) {}
TGraphicControl::~TGraphicControl() = default;

// Goes through ControlCanvas, so outside a paint the canvas is rebound to the control's current
// place on each access.
TCanvas* TGraphicControl::Canvas() const { return ControlCanvas(); }

void TGraphicControl::Dispatch(TMessage& Message) {
  // The canvas was bound by PaintControls before this message. It is locked for the paint and
  // unlocked afterwards unless the control, and its canvas with it, was freed.
  if (Message.Msg == WM_PAINT) {
    TCanvas* c = ControlCanvas();
    c->Lock();
    // OnPaint may free the control, and its canvas with it.
    TControlWatch self(this);
    try {
      Paint();
    } catch (...) {
      if (self) c->Unlock();
      throw;
    }
    if (self) c->Unlock();
    return;
  }
  TControl::Dispatch(Message);
}

TCustomControl::TCustomControl(TComponent* AOwner) : TWinControl(AOwner) {}
TCustomControl::~TCustomControl() = default;

TCanvas* TCustomControl::Canvas() const { return ControlCanvas(); }

// DC is not used. Paint draws on the control's canvas, which PaintHandler points at DC's bitmap
// when a different DC came with the message.
void TCustomControl::PaintWindow(HDC) {
  TCanvas* c = ControlCanvas();
  c->Lock();
  // A paint-time handler may free the control, and its canvas with it.
  TControlWatch self(this);
  try {
    Paint();
  } catch (...) {
    if (self) c->Unlock();
    throw;
  }
  if (self) c->Unlock();
}

// A fill with the button face color and then a raised or sunken edge, drawn on a copy of R.
void DrawButtonFace(HDC DC, const TRect& R, bool Down, bool Enabled) {
  TBrush face;
  face.SetColor(clBtnFace);
  FillRect(DC, R, face);
  TRect e = R;
  DrawEdge(DC, e, Down ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
  (void)Enabled;
}

namespace {
// Counts beeps; no sound is made here.
uint32_t gBeeps = 0;
}  // namespace

// The beep type is ignored; each call only raises the count that MessageBeepCount reports.
void MessageBeep(uint32_t) { ++gBeeps; }
uint32_t MessageBeepCount() { return gBeeps; }
