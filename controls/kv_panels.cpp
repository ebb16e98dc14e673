/*
 * Lays out and paints bordered panels and group boxes, and lets a panel act as a dock site. The
 * frame-width helpers decide how much each layered border takes, so AdjustClientRect (where
 * children go) and FrameInterior agree with what Paint draws. Each property setter stores its
 * value, then either repaints or realigns. Docked controls are tracked in FDockClients; a dock
 * manager, when present, places them and draws grabbers. DockMessage routes the dock and
 * grabber-mouse messages, keeping undock state between CM_UNDOCKCLIENT and the control leaving or
 * the undock being cancelled. The group box reshapes the client area and painting per GroupStyle,
 * and RegisterKvPanelsProperties registers the published properties once.
 */
#include "controls/kv_panels.h"
#include "controls/kv_docking.h"

#include <algorithm>

#include "controls/kv_text.h"
#include "platform/ui/menus.h"
#include "platform/ui/published.h"

namespace {

// Uses the parent's color when there is a parent, else the control's own; Paint passes it to the
// border painter as the color around the panel.
TColor ParentColorOf(const TControl* C) { return C->Parent() ? C->Parent()->Color() : C->Color(); }

}  // namespace

// Pixel width of one frame layer. For example fsFlat gives 1, fsStatus with BevelWidth 3 gives 3,
// and any style not listed gives 2.
int32_t KvFrameStyleWidth(TFrameStyleEx Style, int32_t BevelWidth) {
  switch (Style) {
    case TFrameStyleEx::fsNone: return 0;
    case TFrameStyleEx::fsFlat: return 1;
    case TFrameStyleEx::fsStatus:
    case TFrameStyleEx::fsPopup: return BevelWidth;
    default: return 2;  // the etched, 3D and button frames, and both bold flat ones
  }
}

// Moves only the sides in Sides inward, each by outer plus inner width. Example: Outer fsFlat (1)
// and Inner fsRaised-like (2) give 3, so 0,0,100,50 with all sides becomes 3,3,97,47.
TRect KvShrinkByFrame(TRect R, TFrameStyleEx Outer, TFrameStyleEx Inner, TSides Sides, int32_t BevelWidth) {
  int32_t w = KvFrameStyleWidth(Outer, BevelWidth) + KvFrameStyleWidth(Inner, BevelWidth);
  if (Sides.Contains(TSide::sdLeft)) R.Left += w;
  if (Sides.Contains(TSide::sdTop)) R.Top += w;
  if (Sides.Contains(TSide::sdRight)) R.Right -= w;
  if (Sides.Contains(TSide::sdBottom)) R.Bottom -= w;
  return R;
}

// ---- Panel --------------------------------------------------------------------------------------------

TKvCustomPanel::TKvCustomPanel(TComponent* AOwner) : TCustomControl(AOwner) {
  // Registration returns at once after its first call, so calling it from every constructor costs
  // nothing.
  RegisterKvPanelsProperties();
  // No caption from the component name, opaque unless Transparent.
  FControlStyle = TControlStyle{csAcceptsControls, csCaptureMouse, csClickEvents, csOpaque, csDoubleClicks,
                                csReplicatable};
  // Default panel size is 185 by 41 pixels.
  SetBounds(0, 0, 185, 41);
  SetColor(clBtnFace);
}

TKvCustomPanel::~TKvCustomPanel() = default;

// Under right-to-left alignment left and right swap and center stays; e.g. taLeftJustify becomes
// taRightJustify. Right-to-left reading adds DT_RTLREADING independently.
uint32_t TKvCustomPanel::CaptionTextFlags() const {
  TAlignment a = FAlignment;
  if (UseRightToLeftAlignment() && a != taCenter)
    a = a == taLeftJustify ? taRightJustify : taLeftJustify;
  return KvAlignmentFlag(a) | (UseRightToLeftReading() ? DT_RTLREADING : 0);
}

// Unchanged value is a no-op; otherwise the manager is created or dropped to match.
void TKvCustomPanel::SetDockSite(bool v) {
  if (v == FDockSite) return;
  FDockSite = v;
  UpdateDockManager();
}

// Same rule as SetDockSite: the manager exists only while both flags are on.
void TKvCustomPanel::SetUseDockManager(bool v) {
  if (v == FUseDockManager) return;
  FUseDockManager = v;
  UpdateDockManager();
}

void TKvCustomPanel::UpdateDockManager() {
  if (FDockSite && FUseDockManager) {
    if (!FDockManager) {
      // The loop below walks a copy of FDockClients, so inserts made by the manager cannot disturb
      // the iteration.
      FDockManager = std::make_unique<TKvPanelDockManager>(this);
      // Controls docked while the panel had no manager (or while it was no dock site) keep their
      // places in the new one, in the order they docked.
      for (TControl* c : std::vector<TControl*>(FDockClients)) FDockManager->InsertControl(c);
    }
  } else {
    // Dropping the manager leaves FDockClients intact, so switching it back on puts every docked
    // control back in.
    FDockManager.reset();
  }
  // The grabbers are painted with the face in one go.
  if (FDockManager) SetDoubleBuffered(true);
  Invalidate();
}

// Each generated setter returns early on an equal value, else stores it and runs After.
#define KV_PANEL_SETTER(Name, Type, Field, After) \
  void TKvCustomPanel::Set##Name(Type v) {        \
    if (Field == v) return;                       \
    Field = v;                                    \
    After;                                        \
  }

// Width, style and side changes alter the client area and go through FrameChanged; color and text
// settings only repaint; gradient settings also reach transparent children.
KV_PANEL_SETTER(Alignment, TAlignment, FAlignment, Invalidate())
KV_PANEL_SETTER(AlignmentVertical, TAlignmentVertical, FAlignmentVertical, Invalidate())
KV_PANEL_SETTER(BevelWidth, int32_t, FBevelWidth, FrameChanged())
KV_PANEL_SETTER(BorderWidth, int32_t, FPanelBorderWidth, FrameChanged())
KV_PANEL_SETTER(BorderInner, TFrameStyleEx, FBorderInner, FrameChanged())
KV_PANEL_SETTER(BorderOuter, TFrameStyleEx, FBorderOuter, FrameChanged())
KV_PANEL_SETTER(BorderSides, TSides, FBorderSides, FrameChanged())
KV_PANEL_SETTER(BorderColor, TColor, FBorderColor, Invalidate())
KV_PANEL_SETTER(BorderHighlight, TColor, FBorderHighlight, Invalidate())
KV_PANEL_SETTER(BorderShadow, TColor, FBorderShadow, Invalidate())
KV_PANEL_SETTER(FlatColor, TColor, FFlatColor, Invalidate())
KV_PANEL_SETTER(FlatColorAdjustment, int32_t, FFlatColorAdjustment, Invalidate())
KV_PANEL_SETTER(GradientColorStyle, TKvGradientColorStyle, FGradientColorStyle, Invalidate())
KV_PANEL_SETTER(GradientColorStart, TColor, FGradientColorStart, GradientChanged())
KV_PANEL_SETTER(GradientColorStop, TColor, FGradientColorStop, GradientChanged())
KV_PANEL_SETTER(GradientDirection, TGradientDirection, FGradientDirection, GradientChanged())
KV_PANEL_SETTER(GridColor, TColor, FGridColor, Invalidate())
KV_PANEL_SETTER(GridStyle, TKvGridStyle, FGridStyle, Invalidate())
KV_PANEL_SETTER(GridXSize, uint16_t, FGridXSize, Invalidate())
KV_PANEL_SETTER(GridYSize, uint16_t, FGridYSize, Invalidate())
KV_PANEL_SETTER(ShowGrid, bool, FShowGrid, Invalidate())
KV_PANEL_SETTER(TextMargin, int32_t, FTextMargin, Invalidate())
KV_PANEL_SETTER(VisualStyle, TKvVisualStyle, FVisualStyle, Invalidate())
KV_PANEL_SETTER(WordWrap, bool, FWordWrap, Invalidate())

#undef KV_PANEL_SETTER

void TKvCustomPanel::SetTransparent(bool v) {
  // Transparency is the csOpaque flag: off while transparent, so the parent shows through.
  if (FTransparent == v) return;
  FTransparent = v;
  if (v) FControlStyle.Exclude(csOpaque);
  else FControlStyle.Include(csOpaque);
  Invalidate();
  // Children are repainted too, since what lies behind them has changed.
  for (int32_t i = 0; i < ControlCount(); ++i) Controls(i)->Invalidate();
}

void TKvCustomPanel::FrameChanged() {
  // Realign comes first so children are placed inside the new frame from AdjustClientRect.
  Realign();
  Invalidate();
}

void TKvCustomPanel::GradientChanged() {
  // The client area does not change here, so no Realign is needed.
  Invalidate();
  KvInvalidateTransparentChildren(this);
}

TRect TKvCustomPanel::FrameInterior(TRect R, bool WithBorderWidth) const {
  // Example: BorderWidth 2, outer fsFlat, inner fsNone, all sides: 0,0,100,50 becomes 2,2,98,48,
  // then 3,3,97,47.
  if (WithBorderWidth) InflateRect(R, -FPanelBorderWidth, -FPanelBorderWidth);
  return KvShrinkByFrame(R, FBorderOuter, FBorderInner, FBorderSides, FBevelWidth);
}

void TKvCustomPanel::AdjustClientRect(TRect& Rect) {
  // Equivalent to FrameInterior(Rect, true): children sit inside both the border width and all
  // frame layers.
  InflateRect(Rect, -FPanelBorderWidth, -FPanelBorderWidth);
  Rect = FrameInterior(Rect, false);
}

void TKvCustomPanel::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  // Keeps the far edge still for bottom or right aligned panels: alBottom with Height 41 set to 60
  // moves Top up by 19.
  if (Align() == alBottom && AHeight != Height()) ATop -= AHeight - Height();
  if (Align() == alRight && AWidth != Width()) ALeft -= AWidth - Width();
  TCustomControl::SetBounds(ALeft, ATop, AWidth, AHeight);
  // Grabber positions depend on the size, so the manager recomputes them after every bounds
  // change.
  if (FDockManager) FDockManager->ResetBounds();
}

// Mouse position in this panel's client coordinates.
TPoint TKvCustomPanel::CursorPosition() const { return ScreenToClient(GetCursorPos()); }

void TKvCustomPanel::GradientColors(TColor& Start, TColor& Stop) const {
  // gcsCustom uses the panel's own start and stop colors; any other style takes a fixed pair from
  // KvPanelGradientColors.
  if (FGradientColorStyle == TKvGradientColorStyle::gcsCustom) {
    Start = FGradientColorStart;
    Stop = FGradientColorStop;
  } else {
    KvPanelGradientColors(FGradientColorStyle, Start, Stop);
  }
}

void TKvCustomPanel::Paint() {
  TCanvas* C = Canvas();
  // The border painter returns the interior left after the frame, and the fill, grid and caption
  // all use that rectangle.
  TRect r = KvPaintLayeredBorders(C, PaintBounds(), FBorderOuter, FBorderInner, FPanelBorderWidth, FBorderSides,
                                  FBevelWidth, FBorderColor, FBorderHighlight, FBorderShadow, FFlatColor,
                                  FFlatColorAdjustment, Color(), ParentColorOf(this), FTransparent);
  // A transparent panel fills nothing, leaving the background painted in WMEraseBkgnd.
  if (!FTransparent) {
    if (FVisualStyle == TKvVisualStyle::vsGradient) {
      TColor start, stop;
      GradientColors(start, stop);
      KvDrawGradient(C, r, FGradientDirection, start, stop, 1);
    } else {
      C->Brush()->SetStyle(TBrushStyle::bsSolid);
      C->Brush()->SetColor(Color());
      C->FillRect(r);
    }
  }
  if (FShowGrid) DrawGrid(r);
  // A clear brush keeps the caption from painting a box behind the text; solid is restored
  // afterwards.
  C->Brush()->SetStyle(TBrushStyle::bsClear);
  DrawCaption(r);
  C->Brush()->SetStyle(TBrushStyle::bsSolid);
  // Grabbers are drawn over the face and caption, and OnPaint runs last so user drawing lands on
  // top.
  if (FDockManager) FDockManager->PaintSite(Canvas());
  if (OnPaint) OnPaint(this);
}

void TKvCustomPanel::DrawGrid(TRect R) {
  TCanvas* C = Canvas();
  // A zero cell size gives zero columns or rows instead of dividing by zero. Example: width 20 and
  // size 8 give 2 columns.
  int32_t cols = FGridXSize ? R.Width() / FGridXSize : 0;
  int32_t rows = FGridYSize ? R.Height() / FGridYSize : 0;
  C->Pen()->SetColor(FGridColor);
  C->Pen()->SetStyle(TPenStyle::psSolid);
  // Dots style sets one pixel at each crossing; lines sit at i times size minus one, so with Left
  // 2 and size 8 they fall at x 9 and 17.
  if (FGridStyle == TKvGridStyle::gsDots) {
    for (int32_t i = 1; i <= cols; ++i)
      for (int32_t j = 1; j <= rows; ++j)
        C->SetPixels(R.Left + i * FGridXSize - 1, R.Top + j * FGridYSize - 1, FGridColor);
    return;
  }
  bool dotted = FGridStyle == TKvGridStyle::gsDottedLines;
  auto line = [&](int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (!dotted) {
      C->MoveTo(x1, y1);
      C->LineTo(x2, y2);
      return;
    }
    // Dotted lines set every second pixel from one past the start to before the end; equal x
    // values mean a vertical line.
    if (x1 == x2)
      for (int32_t y = y1 + 1; y < y2; y += 2) C->SetPixels(x1, y, FGridColor);
    else
      for (int32_t x = x1 + 1; x < x2; x += 2) C->SetPixels(x, y1, FGridColor);
  };
  for (int32_t i = 1; i <= cols; ++i) line(R.Left + i * FGridXSize - 1, R.Top, R.Left + i * FGridXSize - 1, R.Bottom);
  for (int32_t j = 1; j <= rows; ++j) line(R.Left, R.Top + j * FGridYSize - 1, R.Right, R.Top + j * FGridYSize - 1);
}

void TKvCustomPanel::DrawCaption(TRect R) {
  // An empty caption draws nothing at all.
  if (Caption().empty()) return;
  TCanvas* C = Canvas();
  C->Font()->Assign(*Font());
  InflateRect(R, -FTextMargin, -FTextMargin);
  uint32_t flags = (FWordWrap ? DT_WORDBREAK : 0) | CaptionTextFlags() | DT_EXPANDTABS | DT_VCENTER;
  TRect calc = R;
  // DT_CALCRECT measures on a copy, so R itself stays unchanged; only the height h is used.
  int32_t h = DrawText(C, Caption(), calc, flags | DT_CALCRECT);
  // Example for avCenter: Top 0, Bottom 41, h 13 give Top 14 and Bottom 27. avBottom leaves one
  // pixel below the text; Bottom is clamped so text never extends past R.
  switch (FAlignmentVertical) {
    case TAlignmentVertical::avTop: R.Bottom = std::min(R.Bottom, R.Top + h); break;
    case TAlignmentVertical::avCenter:
      R.Top = (R.Top + R.Bottom - h) / 2;
      R.Bottom = std::min(R.Bottom, R.Top + h);
      break;
    case TAlignmentVertical::avBottom: R.Top = std::max(R.Top, R.Bottom - h - 1); break;
  }
  // A disabled caption is embossed: a highlight copy one pixel down-right, then the shadow text
  // over it.
  if (!Enabled()) {
    TRect r1 = R;
    OffsetRect(r1, 1, 1);
    KvDrawTextColored(C, Caption(), r1, flags, clBtnHighlight);
    KvDrawTextColored(C, Caption(), R, flags, clBtnShadow);
  } else {
    KvDrawTextColored(C, Caption(), R, flags, Font()->Color());
  }
}

// ---- Dock site -------------------------------------------------------------------------------------

bool TKvCustomPanel::IsDockClient(const TControl* Control) const {
  // Linear search; the list holds only the controls docked here.
  return std::find(FDockClients.begin(), FDockClients.end(), Control) != FDockClients.end();
}

void TKvCustomPanel::DoAddDockClient(TControl* Client, const TRect& ARect) {
  auto* w = dynamic_cast<TWinControl*>(Client);
  // Refuses to dock the panel into itself or into a control that contains it, by throwing
  // EInvalidOperation.
  if (Client == this || (w && w->ContainsControl(this))) throw EInvalidOperation("A control cannot be docked into itself");
  if (FDockManager) {
    FDockManager->InsertControl(Client);
  } else {
    // Without a manager it stays where it was dropped.
    Client->SetAlign(TAlign::alNone);
    Client->SetParent(this);
    // An empty drop rectangle keeps the control where it is; otherwise its top-left moves to the
    // drop point converted to client coordinates.
    if (!IsRectEmpty(ARect)) {
      const TPoint p = ScreenToClient(TPoint(ARect.Left, ARect.Top));
      Client->SetBounds(p.X, p.Y, Client->Width(), Client->Height());
    }
  }
  // Docking the same control twice leaves a single entry.
  if (!IsDockClient(Client)) FDockClients.push_back(Client);
  Client->SetVisible(true);
  Invalidate();
}

void TKvCustomPanel::DoRemoveDockClient(TControl* Client) {
  std::erase(FDockClients, Client);
  // Clears a pending close-mark press on this control, so a later button-up cannot hide a control
  // that has left.
  if (FCloseMarkPressed.Get() == Client) FCloseMarkPressed.Set(nullptr);
  if (FDockManager) FDockManager->RemoveControl(Client);
}

void TKvCustomPanel::UndockCancelled(TControl* Client) {
  // The control may have left for the other site before that failed: it is put back at its place.
  const bool undocking = FUndocking.Get() == Client;
  FUndocking.Set(nullptr);
  if (!undocking || Client->Parent() != this || IsDockClient(Client)) return;
  // The saved index is clamped to the list size: saved 3 with two entries left appends at 2.
  const size_t at = std::min(FUndockingIndex, FDockClients.size());
  FDockClients.insert(FDockClients.begin() + static_cast<std::ptrdiff_t>(at), Client);
  if (FDockManager) FDockManager->InsertControl(Client, static_cast<int32_t>(at));
  Invalidate();
}

// The dock messages and the grabbers' mouse; true when M was handled here.
bool TKvCustomPanel::DockMessage(TMessage& M) {
  switch (M.Msg) {
    case CM_DRAG: {
      auto* r = reinterpret_cast<TDragRec*>(M.LParam);
      // Only dock drags, not their end, and only while DockSite is on are handled; anything else
      // goes to the base dispatch.
      if (!r->Dock || r->Msg == TDragMessage::dmDragEnd || !FDockSite) return false;
      KvDockSiteDrag(this, *r, OnGetSiteInfo, OnDockOver, OnDockDrop);
      return true;
    }
    case CM_DOCKCLIENT: {
      // A null LParam gives an empty rectangle, so the control keeps its bounds.
      const TRect r = M.LParam ? *reinterpret_cast<const TRect*>(M.LParam) : TRect();
      DoAddDockClient(reinterpret_cast<TControl*>(M.WParam), r);
      M.Result = 0;
      return true;
    }
    case CM_UNDOCKCLIENT: {
      auto* c = reinterpret_cast<TControl*>(M.WParam);
      bool allow = true;
      // A control not docked here is allowed to go (Result 0) without firing OnUnDock.
      if (!IsDockClient(c)) {
        M.Result = 0;
        return true;
      }
      // The handler may free the panel.
      TControlWatch self(this);
      if (OnUnDock) OnUnDock(this, c, reinterpret_cast<TWinControl*>(M.LParam), allow);
      // If the handler freed the panel, no field may be touched.
      if (!self) return true;
      if (allow) {
        // Kept until the control has left or the dock is given up, to put it back at its place.
        FUndocking.Set(c);
        FUndockingIndex = static_cast<size_t>(std::find(FDockClients.begin(), FDockClients.end(), c) - FDockClients.begin());
      }
      // Result 1 refuses the undock; 0 lets it proceed.
      M.Result = allow ? 0 : 1;
      return true;
    }
    case CM_DOCKNOTIFICATION:
      // A docked control shown, hidden or renamed: the grabbers follow.
      if (IsDockClient(reinterpret_cast<TControl*>(M.WParam))) {
        if (FDockManager) FDockManager->ResetBounds();
        Invalidate();
      }
      // Returns false so the base dispatch still handles the notification.
      return false;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP: {
      if (!FDockManager) return false;
      // Coordinates are the signed low and high words of LParam, so points left of or above the
      // panel stay negative.
      const TPoint p(int16_t(M.LParam & 0xFFFF), int16_t((M.LParam >> 16) & 0xFFFF));
      // The user's mouse handlers run in between: they may free the panel or the docked controls.
      TControlWatch self(this), mark(FDockManager->CloseMarkAt(p)), grab(FDockManager->GrabberAt(p));
      if (M.Msg == WM_LBUTTONDOWN) {
        // The base dispatch, with the user's mouse-down handler, runs before the press is
        // recorded.
        TCustomControl::Dispatch(M);
        if (!self) return true;
        FCloseMarkPressed.Set(mark.Get());
        // A press on a grabber, not on its close mark, of a docked control starts dragging that
        // control.
        if (!mark && grab && IsDockClient(grab.Get())) KvBeginDockDrag(grab.Get());
        return true;
      }
      TControlWatch pressed(FCloseMarkPressed.Get());
      // The press is cleared before the user's mouse-up handler runs, so it is spent either way.
      FCloseMarkPressed.Set(nullptr);
      TCustomControl::Dispatch(M);
      // Acts like a click: the control is hidden only when press and release fell on the same
      // close mark.
      if (pressed && pressed.Get() == mark.Get()) pressed.Get()->SetVisible(false);
      return true;
    }
    default: return false;
  }
}

void TKvCustomPanel::Dispatch(TMessage& M) {
  // A child that leaves loses its saved enabled state and its dock entry before anything else sees
  // the message.
  if (M.Msg == CM_CONTROLCHANGE && M.LParam == 0) {
    // A child that leaves (freed or moved elsewhere) is forgotten: neither its saved enabled
    // state nor its dock place may outlive it.
    auto* c = reinterpret_cast<TControl*>(M.WParam);
    std::erase_if(FSavedEnabled, [c](const auto& e) { return e.first == c; });
    DoRemoveDockClient(c);
  }
  // A message handled by DockMessage never reaches the base dispatch.
  if (DockMessage(M)) return;
  TCustomControl::Dispatch(M);
  // A desktop scheme change shows at the next repaint.
  if (M.Msg == WM_THEMECHANGED) KvXPColorScheme = KvDetectXPColorScheme();
}

void TKvCustomPanel::CMMouseEnter(TMessage& Message) {
  TCustomControl::CMMouseEnter(Message);
  // OnMouseEnter is suppressed at design time; OnMouseLeave below fires in both modes.
  if (!ComponentState().Contains(csDesigning) && OnMouseEnter) OnMouseEnter(this);
}

void TKvCustomPanel::CMMouseLeave(TMessage& Message) {
  TCustomControl::CMMouseLeave(Message);
  if (OnMouseLeave) OnMouseLeave(this);
}

void TKvCustomPanel::CMEnabledChanged(TMessage& Message) {
  TCustomControl::CMEnabledChanged(Message);
  Repaint();
  // Disabling first snapshots each child's enabled state, then disables all of them.
  if (!Enabled()) {
    FSavedEnabled.clear();
    for (int32_t i = 0; i < ControlCount(); ++i) FSavedEnabled.emplace_back(Controls(i), Controls(i)->Enabled());
    for (int32_t i = 0; i < ControlCount(); ++i) Controls(i)->SetEnabled(false);
  } else {
    for (int32_t i = 0; i < ControlCount(); ++i) {
      TControl* c = Controls(i);
      auto it = std::find_if(FSavedEnabled.begin(), FSavedEnabled.end(), [c](auto& e) { return e.first == c; });
      // On re-enabling, a child disabled beforehand stays disabled, and a child missing from the
      // snapshot becomes enabled.
      c->SetEnabled(it == FSavedEnabled.end() || it->second);
    }
  }
}

void TKvCustomPanel::WMEraseBkgnd(TMessage& Message) {
  // Opaque panels erase with their own color through the base class.
  if (!FTransparent) {
    TCustomControl::WMEraseBkgnd(Message);
    return;
  }
  // A transparent panel paints the parent's background only with FullRepaint; Result 1 reports the
  // background handled either way.
  if (FFullRepaint) KvPaintParentBackground(this, reinterpret_cast<HDC>(Message.WParam), true);
  Message.Result = 1;
}

// ---- Group box ---------------------------------------------------------------------------------------

TKvCustomGroupBox::TKvCustomGroupBox(TComponent* AOwner) : TKvCustomPanel(AOwner) {
  // A group box takes its caption from the component name, has no frame layers by default, puts
  // the caption top-left, and is 105 pixels tall.
  FControlStyle.Include(csSetCaption);
  FControlStyle.Include(csDoubleClicks);
  FBorderOuter = TFrameStyleEx::fsNone;
  FBorderInner = TFrameStyleEx::fsNone;
  FAlignment = taLeftJustify;
  FAlignmentVertical = TAlignmentVertical::avTop;
  SetHeight(105);
}

void TKvCustomGroupBox::SetGroupStyle(TKvGroupBoxStyle v) {
  if (FGroupStyle == v) return;
  FGroupStyle = v;
  // The style changes the space reserved for the caption, hence Realign.
  Realign();
  Invalidate();
}

void TKvCustomGroupBox::AdjustClientRect(TRect& Rect) {
  TKvCustomPanel::AdjustClientRect(Rect);
  // Caption height comes from the text "Yy" in the control's font.
  int32_t h = KvTextExtentOf(*Font(), "Yy").cy;
  switch (FGroupStyle) {
    case TKvGroupBoxStyle::gsStandard:
    case TKvGroupBoxStyle::gsFlat: {
      // The frame line runs through the caption's middle at h/2-1. Example: h 13, BorderWidth 0
      // gives a 5, not below 0, so Top moves by 13; BorderWidth 10 moves it by 5.
      int32_t a = h / 2 - 1;
      Rect.Top += a < FPanelBorderWidth ? a : h - FPanelBorderWidth;
      // Then an inset for the frame line: 2 pixels for the standard groove, 1 for the flat line.
      int32_t d = FGroupStyle == TKvGroupBoxStyle::gsStandard ? 2 : 1;
      InflateRect(Rect, -d, -d);
      break;
    }
    case TKvGroupBoxStyle::gsCustom:
      // gsCustom reserves caption space only when there is a caption.
      if (!Caption().empty()) Rect.Top += h;
      InflateRect(Rect, -2, -2);
      break;
    case TKvGroupBoxStyle::gsTopLine: Rect.Top += h; break;
    case TKvGroupBoxStyle::gsBanner: Rect.Top += h + 8; break;
    case TKvGroupBoxStyle::gsUnderline: Rect.Top += h + 4; break;
  }
}

TRect TKvCustomGroupBox::CaptionRect() {
  // No caption, or gsCustom (painted as a panel), gives an empty rectangle that the painting code
  // skips.
  if (Caption().empty() || FGroupStyle == TKvGroupBoxStyle::gsCustom) return TRect();
  // Accelerator marks are stripped so they are not measured as text.
  TSize s = KvTextExtentOf(*Font(), KvStripAccelerators(Caption()));
  switch (FGroupStyle) {
    case TKvGroupBoxStyle::gsTopLine:
      // gsTopLine puts the text 4 pixels wider than itself at the left edge, or at the right under
      // right-to-left reading.
      return UseRightToLeftReading() ? Rect(Width() - s.cx - 4, 0, Width() - 4, s.cy) : Rect(0, 0, s.cx + 4, s.cy);
    case TKvGroupBoxStyle::gsBanner: return Rect(0, 0, Width(), s.cy + 6);
    case TKvGroupBoxStyle::gsUnderline: return Rect(0, 0, Width(), s.cy + 2);
    default:
      // Standard and flat styles indent the caption 8 pixels from the edge.
      return UseRightToLeftReading() ? Rect(Width() - s.cx - 8, 0, Width() - 8, s.cy) : Rect(8, 0, 8 + s.cx, s.cy);
  }
}

void TKvCustomGroupBox::Paint() {
  // gsCustom draws exactly like a panel.
  if (FGroupStyle == TKvGroupBoxStyle::gsCustom) {
    TKvCustomPanel::Paint();
    return;
  }
  TCanvas* C = Canvas();
  C->Font()->Assign(*Font());
  int32_t h = C->TextHeight("Pp");
  TRect cr = CaptionRect();
  // The frame starts at h/2-1 so its top line crosses the caption's middle.
  TRect f = Rect(0, h / 2 - 1, Width(), Height());
  // The DC is saved so the clip exclusion below is undone at RestoreDC.
  int saved = SaveDC(C);
  if (!FTransparent) {
    C->Brush()->SetStyle(TBrushStyle::bsSolid);
    C->Brush()->SetColor(Color());
    C->FillRect(Rect(0, 0, Width(), Height()));
  } else if (FGroupStyle != TKvGroupBoxStyle::gsBanner && !IsRectEmpty(cr)) {
    ExcludeClipRect(C, cr.Left, cr.Top, cr.Right, cr.Bottom);
  }
  // Flat lines and outlines use the flat color shifted by the adjustment.
  TColor k = KvShiftLightness(FFlatColor, FFlatColorAdjustment);
  C->Pen()->SetStyle(TPenStyle::psSolid);
  C->Pen()->SetWidth(1);
  auto line = [&](int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    C->MoveTo(x1, y1);
    C->LineTo(x2, y2);
  };
  switch (FGroupStyle) {
    case TKvGroupBoxStyle::gsStandard:
      switch (FBorderOuter) {
        // With no outer style the standard box falls back to a groove on all sides.
        case TFrameStyleEx::fsNone: KvPaintStyledFrameSides(C, f, TFrameStyleEx::fsGroove, KvAllSides); break;
        case TFrameStyleEx::fsFlat: KvPaintRectOutline(C, f, k); break;
        case TFrameStyleEx::fsFlatBold: KvPaintSideBands(C, f, k, k, 2, KvAllSides); break;
        default: KvPaintStyledFrameSides(C, f, FBorderOuter, KvAllSides); break;
      }
      break;
    case TKvGroupBoxStyle::gsTopLine:
      switch (FBorderOuter) {
        case TFrameStyleEx::fsNone: KvPaintStyledFrameSides(C, f, TFrameStyleEx::fsGroove, TSides{TSide::sdTop}); break;
        case TFrameStyleEx::fsFlat:
        case TFrameStyleEx::fsFlatBold:
          C->Pen()->SetColor(k);
          line(f.Left + 2, f.Top, f.Right - 2, f.Top);
          if (FBorderOuter == TFrameStyleEx::fsFlatBold) line(f.Left + 2, f.Top + 1, f.Right - 2, f.Top + 1);
          break;
        default: KvPaintStyledFrameSides(C, f, FBorderOuter, TSides{TSide::sdTop}); break;
      }
      break;
    case TKvGroupBoxStyle::gsFlat:
      C->Pen()->SetColor(k);
      // Lines stop two pixels short and a diagonal pixel joins them, giving rounded corners.
      line(f.Left, f.Top + 2, f.Left, f.Bottom - 2);
      line(f.Left + 2, f.Top, f.Right - 2, f.Top);
      line(f.Right - 1, f.Top + 2, f.Right - 1, f.Bottom - 2);
      line(f.Left + 2, f.Bottom - 1, f.Right - 2, f.Bottom - 1);
      C->SetPixels(f.Left + 1, f.Top + 1, k);
      C->SetPixels(f.Right - 2, f.Top + 1, k);
      C->SetPixels(f.Right - 2, f.Bottom - 2, k);
      C->SetPixels(f.Left + 1, f.Bottom - 2, k);
      break;
    case TKvGroupBoxStyle::gsBanner:
      // The banner draws nothing without a caption rectangle.
      if (!IsRectEmpty(cr)) {
        TColor start, stop, outline;
        if (FGradientColorStyle == TKvGradientColorStyle::gcsCustom) {
          start = FGradientColorStart;
          stop = FGradientColorStop;
          outline = k;
        } else {
          KvBarGradientColors(FGradientColorStyle, stop, start, outline);
        }
        C->Pen()->SetColor(outline);
        line(cr.Left, cr.Top + 1, cr.Left, cr.Bottom - 1);
        line(cr.Left + 1, cr.Top, cr.Right - 1, cr.Top);
        line(cr.Right - 1, cr.Top + 1, cr.Right - 1, cr.Bottom - 1);
        line(cr.Left + 1, cr.Bottom - 1, cr.Right - 1, cr.Bottom - 1);
        TRect g = cr;
        InflateRect(g, -1, -1);
        KvDrawGradient(C, g, TGradientDirection::gdHorizontalEnd, start, stop, 1);
      }
      break;
    case TKvGroupBoxStyle::gsUnderline:
      C->Pen()->SetColor(k);
      line(cr.Left, cr.Bottom, cr.Right, cr.Bottom);
      break;
    case TKvGroupBoxStyle::gsCustom: break;
  }
  RestoreDC(C, saved);
  // The frame is drawn even without a caption; only the text steps need one.
  if (Caption().empty()) return;
  // An opaque box refills the caption area to erase the frame line beneath the text.
  if (!FTransparent && FGroupStyle != TKvGroupBoxStyle::gsBanner) {
    C->Brush()->SetStyle(TBrushStyle::bsSolid);
    C->Brush()->SetColor(Color());
    C->FillRect(cr);
  }
  if (FGroupStyle == TKvGroupBoxStyle::gsBanner) {
    // Banner text is inset 4 pixels sideways and 1 vertically, inside its outline.
    cr.Left += 4;
    cr.Right -= 4;
    cr.Top += 1;
    cr.Bottom -= 1;
  }
  C->Brush()->SetStyle(TBrushStyle::bsClear);
  uint32_t flags = CaptionTextFlags() | DT_SINGLELINE;
  TColor color = Font()->Color();
  // Disabled text is embossed like the panel caption.
  if (!Enabled()) {
    TRect r1 = cr;
    OffsetRect(r1, 1, 1);
    KvDrawTextColored(C, Caption(), r1, flags, clBtnHighlight);
    color = clBtnShadow;
  }
  KvDrawTextColored(C, Caption(), cr, flags, color);
  C->Brush()->SetStyle(TBrushStyle::bsSolid);
}

void TKvCustomGroupBox::WMEraseBkgnd(TMessage& Message) {
  if (!FTransparent) {
    TKvCustomPanel::WMEraseBkgnd(Message);
    return;
  }
  // Unlike the panel, a transparent group box always paints the parent background, regardless of
  // FullRepaint.
  KvPaintParentBackground(this, reinterpret_cast<HDC>(Message.WParam), true);
  Message.Result = 1;
}

void TKvCustomGroupBox::Dispatch(TMessage& M) {
  switch (M.Msg) {
    case CM_FONTCHANGED:
      TKvCustomPanel::Dispatch(M);
      // A font change alters caption height, so the client area is recomputed after the base
      // handles the message.
      Realign();
      Invalidate();
      return;
    case CM_DIALOGCHAR:
      // A caption accelerator calls SelectNext with no current control, then Result 1 marks the
      // key consumed.
      if (IsAccel(static_cast<uint32_t>(M.WParam), Caption()) && CanFocus()) {
        SelectNext(nullptr, true, true);
        M.Result = 1;
        return;
      }
      break;
  }
  TKvCustomPanel::Dispatch(M);
}

// ---- Published properties ---------------------------------------------------------------------------

void RegisterKvPanelsProperties() {
  // A static flag runs registration only once per process.
  static bool done = false;
  if (done) return;
  done = true;
  KvRegisterDragMembers<TKvPanel>();
  KvRegisterDragMembers<TKvGroupBox>();
  KvRegisterFrameLinkProperty<TKvCustomPanel>();
  // Integer properties pass through int64 and are narrowed to the setter's int32.
  RegisterIntegerProperty<TKvCustomPanel>("BevelWidth", [](TKvCustomPanel* c, int64_t v) { c->SetBevelWidth(int32_t(v)); },
                                          [](const TKvCustomPanel* c) { return int64_t(c->BevelWidth()); });
  RegisterIntegerProperty<TKvCustomPanel>("BorderWidth", [](TKvCustomPanel* c, int64_t v) { c->SetBorderWidth(int32_t(v)); },
                                          [](const TKvCustomPanel* c) { return int64_t(c->BorderWidth()); });
  RegisterIntegerProperty<TKvCustomPanel>("TextMargin", [](TKvCustomPanel* c, int64_t v) { c->SetTextMargin(int32_t(v)); },
                                          [](const TKvCustomPanel* c) { return int64_t(c->TextMargin()); });
  RegisterIntegerProperty<TKvCustomPanel>(
      "FlatColorAdjustment", [](TKvCustomPanel* c, int64_t v) { c->SetFlatColorAdjustment(int32_t(v)); },
      [](const TKvCustomPanel* c) { return int64_t(c->FlatColorAdjustment()); });
  // These are registered by kind only, with no accessors given here.
  for (const char* n : {"Alignment", "AlignmentVertical", "BorderInner", "BorderOuter", "GradientColorStyle",
                        "GradientDirection", "GridStyle", "VisualStyle", "ShowGrid", "WordWrap",
                        "FullRepaint", "Locked", "ShowDockClientCaptions"})
    RegisterOtherProperty<TKvCustomPanel>(n, TTypeKind::tkEnumeration);
  KvRegisterTransparentProperty<TKvCustomPanel>();
  // Any nonzero stored value turns DockSite on.
  KvRegisterOrdProperty<TKvCustomPanel>("DockSite", TTypeKind::tkEnumeration,
                                        [](TKvCustomPanel* c, int64_t v) { c->SetDockSite(v != 0); },
                                        [](const TKvCustomPanel* c) { return int64_t(c->DockSite()); });
  KvRegisterOrdProperty<TKvCustomPanel>("UseDockManager", TTypeKind::tkEnumeration,
                                        [](TKvCustomPanel* c, int64_t v) { c->SetUseDockManager(v != 0); },
                                        [](const TKvCustomPanel* c) { return int64_t(c->UseDockManager()); });
  // Older forms: FrameSides and ThemeAware are dropped; UseGradients True means the gradient look.
  for (const char* old : {"FrameSides", "ThemeAware"})
    KvRegisterObsoleteProperty<TKvCustomPanel>(old, [](TKvCustomPanel*, const std::string&) {});
  // A false UseGradients value changes nothing and keeps the current style.
  KvRegisterObsoleteProperty<TKvCustomPanel>("UseGradients", [](TKvCustomPanel* c, const std::string& v) {
    if (KvTextIsTrue(v)) c->SetVisualStyle(TKvVisualStyle::vsGradient);
  });
  RegisterOtherProperty<TKvCustomPanel>("BorderSides", TTypeKind::tkSet);
  // The dock events are published for TKvPanel only.
  for (const char* n : {"OnDockDrop", "OnDockOver", "OnGetSiteInfo", "OnUnDock"})
    RegisterOtherProperty<TKvPanel>(n, TTypeKind::tkMethod);
  RegisterOtherProperty<TKvCustomGroupBox>("GroupStyle", TTypeKind::tkEnumeration);
}

// ---- Frame controller -------------------------------------------------------------------------------

void TKvCustomPanel::Notification(TComponent* AComponent, TOperation Operation) {
  TCustomControl::Notification(AComponent, Operation);
  // On removal the frame link is told, so it can drop a reference to the component being freed.
  if (Operation == TOperation::opRemove) FFrameLink.Removed(AComponent);
}

void TKvCustomPanel::ApplyFrameController() {
  // A group box follows the controller only when it draws as a panel.
  if (auto* g = dynamic_cast<TKvCustomGroupBox*>(this); g && g->GroupStyle() != TKvGroupBoxStyle::gsCustom) return;
  KvApplyLayeredBorderSettings(this, FFrameLink,
                               {FBorderOuter, FBorderSides, FFlatColor, FFlatColorAdjustment, FBorderHighlight,
                                FBorderShadow});
}
