// The paint pipeline, the tab polygons and their regions, and the outlines of tabs and cards drawn
// through a small list of line commands.
#include <algorithm>

#include "controls/kv_tab_buttons.h"
#include "controls/kv_tab_control.h"
#include "platform/base/exceptions.h"

namespace {

// Command codes for the line-command list. A code below cmFlatColor takes one slot, and cmNothing
// is skipped when run. A code of cmFlatColor or above is followed by its x and y, so it takes
// three slots. RunLineCommands steps through the list by these sizes.
enum : int32_t { cmPenColor = 0, cmNothing = 1, cmFlatColor = 2, cmMove = 3, cmLine = 4, cmShadow30 = 5, cmShadow15 = 6 };

}  // namespace

// Draws everything into the off-screen FBitmap in this order: background, buttons, tabs and cards.
// The finished picture is then copied to the control's canvas in one BitBlt.
void TKvCustomTabControl::Paint() {
  FPaintedOnce = true;
  // Laying out may ask OnChanging, whose handler may free the tab control.
  TControlWatch self(this);
  UpdateLayout();
  // Stops before touching any member if the watched control was freed during layout.
  if (!self) return;
  const TRect cr = ClientRect();
  // Clamps each side to at least 1, so the bitmap keeps a valid size when the client area is
  // empty.
  const int32_t w = std::max(1, cr.Width()), h = std::max(1, cr.Height());
  if (FBitmap->Width() != w || FBitmap->Height() != h) {
    FBitmap->SetWidth(w);
    FBitmap->SetHeight(h);
  }
  TCanvas* C = FBitmap->Canvas();
  C->Brush()->SetColor(clBlack);
  C->Brush()->SetStyle(TBrushStyle::bsSolid);
  const TRect all(0, 0, cr.Width(), cr.Height());
  bool handled = false;
  // A DoPaintBackground handler can set handled to replace the default transparent or solid fill.
  DoPaintBackground(C, all, handled);
  if (!handled) {
    if (FTransparent) {
      KvPaintParentBackground(this, C, false);
    } else {
      C->Brush()->SetColor(ColorToRGB(FBackgroundColor));
      C->FillRect(all);
    }
  }
  PlaceButtons();
  PaintTabsAndCards();
  BitBlt(Canvas(), 0, 0, cr.Width(), cr.Height(), C, 0, 0, SRCCOPY);
}

// Paints back to front. The walk starts just before the first visible row-0 tab and goes backwards
// with wrap-around, visiting each index once. For example, with n = 5 and f = 2, start is 1 and
// the order is 1, 0, 4, 3, 2. The selected tab is left out of the walk and drawn after the back
// cards, and card 0 is drawn last.
void TKvCustomTabControl::PaintTabsAndCards() {
  const int32_t n = FTabs->Count();
  if (n > 0) {
    int32_t f = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (FTabs->Items(i)->Visible && FTabs->Items(i)->Row == 0) {
        f = i;
        break;
      }
    }
    // When f is 0 the walk starts at the last index, so that the first row-0 tab is still visited
    // last.
    const int32_t start = f == 0 ? n - 1 : f - 1;
    int32_t row = FRowCount - 1;
    int32_t i = start;
    do {
      TKvTabData* T = FTabs->Items(i);
      if (T->Visible && TabShown(i) && i >= FFirstShown && i != FTabIndex) {
        // A row's card is painted as soon as a tab of a lower row comes up, so it covers the rows
        // behind it. Card 0 is never painted here.
        if (row > T->Row && row > 0) {
          PaintCard(row);
          row = T->Row;
        }
        PaintTab(i);
      }
      i = i == 0 ? n - 1 : i - 1;
    } while (i != start);
    // If the walk ended on a row-1 tab, no lower row followed it, so card 1 is still unpainted.
    if (row == 1) PaintCard(1);
    if (FTabIndex >= 0 && FTabIndex < n && FTabIndex >= FFirstShown && TabShown(FTabIndex)) PaintTab(FTabIndex);
  }
  // Card 0 is painted even when there are no tabs at all.
  PaintCard(0);
}

// Skips a tab that lies wholly outside the current clip. The fill and content are clipped to the
// tab's polygon between SaveDC and RestoreDC, so that clip does not stay on the canvas. The
// outline is drawn afterwards and unclipped, whether or not a region was found.
void TKvCustomTabControl::PaintTab(int32_t Index) {
  TCanvas* C = FBitmap->Canvas();
  const TRect r = TabClientRect(Index);
  TRect clip = C->ClipRect(), dummy;
  if (!IntersectRect(dummy, r, clip)) return;
  if (const TRegion* rg = TabRegion(Index, r)) {
    // Throws before the clip is changed, so nothing needs restoring.
    if (SaveDC(C) == 0) throw Exception(SKvErrorSavingDC);
    try {
      SelectClipRgn(C, rg);
      PaintTabBackground(Index, r);
      PaintTabContent(Index, r);
    } catch (...) {
      RestoreDC(C, -1);
      throw;
    }
    RestoreDC(C, -1);
  }
  // Each tab builds a fresh command list, and its first command carries the tab index.
  FLineCommands.clear();
  AddCommand(cmFlatColor, TPoint(0, Index));
  TabOutlineCommands(Index);
  RunLineCommands();
}

void TKvCustomTabControl::PaintCard(int32_t Row) {
  TRect c = CardRect(Row);
  // An all-zero rectangle means the row has no card.
  if (c == TRect(0, 0, 0, 0)) return;
  if (FCardVisible) {
    // When the card is visible, the fill grows by one pixel to the right and bottom.
    c.Right += 1;
    c.Bottom += 1;
  }
  TCanvas* C = FBitmap->Canvas();
  bool handled = false;
  DoPaintCardBackground(C, Row, handled, c);
  if (!handled) {
    // With coloured tabs the card takes the selected tab's colour. Otherwise it takes the control
    // colour.
    TColor fill = FUseColoredTabs && FTabIndex >= 0 ? FTabs->Items(FTabIndex)->Color : Color();
    C->Brush()->SetStyle(TBrushStyle::bsSolid);
    C->Brush()->SetColor(ColorToRGB(fill));
    C->FillRect(c);
  }
  if (!FShowCardFrame) return;
  FLineCommands.clear();
  AddCommand(cmFlatColor, TPoint(1, Row));
  CardFrameCommands(Row);
  RunLineCommands();
}

// ---- shapes and regions ------------------------------------------------------------------------

int32_t TKvCustomTabControl::TabShapePoints(int32_t Index, TPoint (&P)[6]) const {
  // Points are in layout coordinates, counter-clockwise from the bottom-left. Callers convert them
  // to client coordinates. An unknown style adds no points and returns 0.
  const TRect r = TabLayoutRect(Index);
  // For example, tsCutCorner with L=0, Tp=0, R=60, B=20 and K=5 gives (0,20), (0,0), (55,0),
  // (60,5), (60,20).
  const int32_t L = r.Left, Tp = r.Top, R = r.Right, B = r.Bottom, h = B - Tp, K = FCutCornerSize;
  int32_t n = 0;
  auto add = [&](int32_t x, int32_t y) { P[n++] = TPoint(x, y); };
  switch (FTabStyle) {
    case TKvTabStyle::tsSingleSlant:
      add(L, B), add(L, Tp + 2), add(L + 2, Tp);
      // Soft corners replace one slant corner with two points. For example, with h=20 and R=100,
      // (80,0) becomes (76,0) and (82,2).
      if (FSoftCorners) add(R - h - 4, Tp), add(R - h + 2, Tp + 2);
      else add(R - h, Tp);
      add(R, B);
      break;
    case TKvTabStyle::tsDoubleSlant:
      add(L, B);
      if (FSoftCorners) add(L + h - 2, Tp + 2), add(L + h + 4, Tp), add(R - h - 4, Tp), add(R - h + 2, Tp + 2);
      else add(L + h, Tp), add(R - h, Tp);
      add(R, B);
      break;
    case TKvTabStyle::tsCutCorner: add(L, B), add(L, Tp), add(R - K, Tp), add(R, Tp + K), add(R, B); break;
    case TKvTabStyle::tsRoundCorners:
      add(L, B), add(L, Tp + 2), add(L + 2, Tp), add(R - 2, Tp), add(R, Tp + 2), add(R, B);
      break;
    case TKvTabStyle::tsBackSlant:
      add(L, B);
      if (FSoftCorners) add(L + h - 2, Tp + 2), add(L + h + 4, Tp);
      else add(L + h, Tp);
      add(R - 2, Tp), add(R, Tp + 2), add(R, B);
      break;
  }
  return n;
}

const TRegion* TKvCustomTabControl::TabRegion(int32_t Index, const TRect& ClientRect) {
  // On a cache hit the region is taken from FRegionCache through Add with no new region. No
  // polygon is built.
  if (FRegionCache->Find(ClientRect)) return FRegionCache->Add(ClientRect, nullptr);
  TPoint P[6];
  const int32_t n = TabShapePoints(Index, P);
  // With fewer than three points there is no region, and PaintTab then skips the fill and content.
  if (n < 3) return nullptr;
  for (int32_t i = 0; i < n; ++i) P[i] = LayoutToClient(P[i]);
  auto rgn = std::make_unique<TRegion>(CreatePolygonRgn(P, n, ALTERNATE));
  return FRegionCache->Add(ClientRect, std::move(rgn));
}

// ---- line commands -----------------------------------------------------------------------------

void TKvCustomTabControl::RunLineCommands() {
  // Runs the command list built by the Commands helpers. Pen position and colour carry from one
  // command to the next.
  TCanvas* C = FBitmap->Canvas();
  const std::vector<int32_t>& L = FLineCommands;
  TColor lineColor = ShiftedFlatColor();
  bool shadows = false;
  // A first pass only checks whether any shadow command is present. It steps by the same one or
  // three slots as the main loop.
  for (size_t i = 0; i < L.size(); i += L[i] >= cmFlatColor ? 3 : 1)
    if (L[i] == cmShadow30 || L[i] == cmShadow15) shadows = true;
  // Shadow pixels mix black into this separate picture of the parent background, not into the
  // canvas. Shading the same pixel twice therefore does not get darker.
  std::unique_ptr<TBitmap> snap;
  if (shadows) {
    snap = std::make_unique<TBitmap>();
    snap->SetPixelFormat(TPixelFormat::pf32bit);
    snap->SetWidth(FBitmap->Width());
    snap->SetHeight(FBitmap->Height());
    KvPaintParentBackground(this, snap->Canvas(), false);
  }
  C->Pen()->SetStyle(TPenStyle::psSolid);
  C->Pen()->SetWidth(1);
  // Shadow pixels stay on the card being framed and inside both pictures.
  TRect clip(0, 0, FBitmap->Width(), FBitmap->Height());
  // FShadowClip counts only when it has width. CardFrameCommands sets it, and it is not cleared
  // here.
  if (FShadowClip.Right > FShadowClip.Left) IntersectRect(clip, clip, FShadowClip);
  size_t i = 0;
  while (i < L.size()) {
    const int32_t code = L[i];
    // cmPenColor gives the pen the current line colour, and cmNothing does nothing. Neither
    // carries operands.
    if (code < cmFlatColor) {
      if (code == cmPenColor) C->Pen()->SetColor(lineColor);
      ++i;
      continue;
    }
    // A command whose operands are cut off ends the run.
    if (i + 2 >= L.size()) break;
    const int32_t x = L[i + 1], y = L[i + 2];
    i += 3;
    switch (code) {
      // cmFlatColor recomputes the line colour. Its operands are not read here.
      case cmFlatColor: lineColor = ShiftedFlatColor(); break;
      case cmMove: C->MoveTo(x, y); break;
      case cmLine: C->LineTo(x, y); break;
      case cmShadow30:
      case cmShadow15: {
        const uint8_t weight = code == cmShadow30 ? 30 : 15;
        const TPoint p = C->PenPos();
        auto shade = [&](int32_t px, int32_t py) {
          if (!PtInRect(clip, TPoint(px, py))) return;
          C->SetPixels(px, py, KvMixColors(clBlack, snap->Canvas()->Pixels(px, py), weight));
        };
        // A shadow command draws a straight line from the pen to the target, inclusive at both
        // ends. If x equals the pen's x the line is vertical. Otherwise it is horizontal along the
        // pen's row, and the target y is ignored. For example, pen (10,5) with target (10,9)
        // shades (10,5) to (10,9).
        if (x == p.X) {
          for (int32_t yy = std::min(p.Y, y); yy <= std::max(p.Y, y); ++yy) shade(x, yy);
        } else {
          for (int32_t xx = std::min(p.X, x); xx <= std::max(p.X, x); ++xx) shade(xx, p.Y);
        }
        // Moves the pen to the target, so the next shadow command continues from there.
        C->MoveTo(x, y);
        break;
      }
      default: break;
    }
  }
}

// Throws SKvBadTabShape when the shape's point count does not match what its style produces,
// because the stroke plans below index fixed point positions.
void TKvCustomTabControl::TabOutlineCommands(int32_t Index) {
  TPoint P[6];
  const int32_t n = TabShapePoints(Index, P);
  int32_t expected = 0;
  switch (FTabStyle) {
    case TKvTabStyle::tsSingleSlant:
    case TKvTabStyle::tsBackSlant: expected = FSoftCorners ? 6 : 5; break;
    case TKvTabStyle::tsDoubleSlant: expected = FSoftCorners ? 6 : 4; break;
    case TKvTabStyle::tsCutCorner: expected = 5; break;
    case TKvTabStyle::tsRoundCorners: expected = 6; break;
  }
  if (n != expected) throw Exception(SKvBadTabShape);
  AddCommand(cmPenColor);
  TPoint Q[6];
  for (int32_t i = 0; i < n; ++i) Q[i] = LayoutToClient(P[i]);
  // Every style except round corners is drawn as one polyline through the points in order.
  if (FTabStyle != TKvTabStyle::tsRoundCorners) {
    AddCommand(cmMove, Q[0]);
    for (int32_t i = 1; i < n; ++i) AddCommand(cmLine, Q[i]);
  } else if (FTabOrientation == TKvTabOrientation::toLeft) {
    AddCommand(cmMove, Q[1]), AddCommand(cmLine, Q[0]);
    AddCommand(cmMove, Q[1]), AddCommand(cmLine, Q[2]);
    AddCommand(cmMove, Q[2]), AddCommand(cmLine, Q[3]), AddCommand(cmLine, Q[4]), AddCommand(cmLine, Q[5]);
  } else {
    AddCommand(cmMove, Q[4]), AddCommand(cmLine, Q[5]);
    AddCommand(cmMove, Q[4]), AddCommand(cmLine, Q[3]);
    AddCommand(cmMove, Q[3]), AddCommand(cmLine, Q[2]), AddCommand(cmLine, Q[1]), AddCommand(cmLine, Q[0]);
  }
}

// Skipped during a hot repaint. Adds a strong shadow line one pixel inside the right and bottom
// edges, then a weaker one on those edges. For example, K1=(100,0), K2=(100,50), K3=(0,50) give
// strong shading on column 99 for rows 1–49 and on row 49 for columns 0–99. The weak shading falls
// on column 100 and row 50.
void TKvCustomTabControl::AddShadowCommands(const TPoint& K1, const TPoint& K2, const TPoint& K3) {
  if (FHotRepaint) return;
  AddCommand(cmMove, TPoint(K1.X - 1, K1.Y + 1));
  AddCommand(cmShadow30, TPoint(K2.X - 1, K2.Y - 1));
  AddCommand(cmShadow30, TPoint(K3.X, K3.Y - 1));
  AddCommand(cmMove, TPoint(K1.X - 1, K1.Y));
  AddCommand(cmShadow15, K1);
  AddCommand(cmShadow15, K2);
  AddCommand(cmShadow15, K3);
  AddCommand(cmShadow15, TPoint(K3.X, K3.Y - 1));
}

void TKvCustomTabControl::CardFrameCommands(int32_t Row) {
  const TRect c = CardRect(Row);
  // Shadow pixels may reach one pixel past the card's right and bottom edges, and no further.
  FShadowClip = TRect(c.Left, c.Top, c.Right + 1, c.Bottom + 1);
  const TPoint K0(c.Left, c.Top), K1(c.Right, c.Top), K2(c.Right, c.Bottom), K3(c.Left, c.Bottom);
  // With the standard top shadow, the frame's right and bottom lines are pulled in two pixels to
  // leave room for AddShadowCommands.
  const bool topStdShadow = FTabOrientation == TKvTabOrientation::toTop && !Reverse() && FShowShadow;
  auto mv = [&](TPoint p) { AddCommand(cmMove, p); };
  auto ln = [&](TPoint p) { AddCommand(cmLine, p); };
  auto pt = [](int32_t x, int32_t y) { return TPoint(x, y); };
  AddCommand(cmPenColor);
  // No gap is needed when nothing is selected, the card is a back row, or the selected tab is
  // hidden. The frame is then closed, or just its top edge.
  const bool plain = FTabIndex < 0 || Row > 0 || !TabShown(FTabIndex);
  if (plain) {
    if (topStdShadow) {
      mv(K0), ln(pt(K1.X - 2, K1.Y)), ln(pt(K2.X - 2, K2.Y - 2)), ln(pt(K3.X, K3.Y - 2)), ln(K0);
      AddShadowCommands(K1, K2, K3);
    } else {
      mv(K0), ln(K1);
      if (FShowFullFrame) ln(K2), ln(K3), ln(K0);
    }
    return;
  }
  TPoint P[6];
  const int32_t n = TabShapePoints(FTabIndex, P);
  // G1 and G2 are the selected tab's two base corners in client coordinates, with G1 one pixel
  // inwards. The frame leaves out the span between them, so the tab joins the card.
  const TPoint G1 = LayoutToClient(TPoint(P[0].X + 1, P[0].Y)), G2 = LayoutToClient(P[n - 1]);
  const bool full = FShowFullFrame;
  if (FTabStyle != TKvTabStyle::tsRoundCorners) {
    switch (FTabOrientation) {
      case TKvTabOrientation::toTop:
        if (topStdShadow && full) {
          mv(K0), ln(G1), mv(G2), ln(pt(K1.X - 2, K1.Y)), ln(pt(K2.X - 2, K2.Y - 2)), ln(pt(K3.X, K3.Y - 2)),
              ln(pt(K0.X, K0.Y - 1));
          AddShadowCommands(K1, K2, K3);
        } else if (topStdShadow) {
          mv(K0), ln(G1), mv(G2), ln(pt(K1.X - 2, K1.Y));
          AddShadowCommands(K1, K2, K3);
        } else if (full) {
          mv(K0), ln(G1), mv(G2), ln(K1), ln(K2), ln(K3), ln(K0);
        } else {
          // Without a full frame only the edge next to the tabs is drawn, with its gap. It runs
          // one pixel past K1.
          mv(K0), ln(G1), mv(G2), ln(pt(K1.X + 1, K1.Y));
        }
        break;
      case TKvTabOrientation::toLeft:
        if (full) mv(K0), ln(K1), ln(K2), ln(K3), ln(G1), mv(G2), ln(K0);
        else mv(pt(K3.X - 1, K3.Y)), ln(pt(G1.X - 1, G1.Y)), mv(pt(G2.X - 1, G2.Y)), ln(pt(K0.X - 1, K0.Y));
        break;
      case TKvTabOrientation::toBottom:
        if (full) mv(K0), ln(K1), ln(K2), ln(pt(G2.X - 1, G2.Y)), mv(pt(G1.X - 1, G1.Y)), ln(K3), ln(K0);
        else
          mv(pt(K2.X, K2.Y + 1)), ln(pt(G2.X - 1, G2.Y + 1)), mv(pt(G1.X - 1, G2.Y + 1)), ln(pt(K3.X, K3.Y + 1));
        break;
      case TKvTabOrientation::toRight:
        if (full) mv(K0), ln(K1), ln(G1), mv(G2), ln(K2), ln(K3), ln(K0);
        else mv(pt(K1.X + 1, K1.Y)), ln(pt(G1.X + 1, G1.Y)), mv(pt(G2.X + 1, G2.Y)), ln(pt(K2.X + 1, K2.Y + 1));
        break;
    }
    return;
  }
  // Draws a short stroke starting at p and going one pixel to the right, over the round tab's base
  // corner at G2.
  auto dot = [&](TPoint p) { mv(p), ln(p), ln(pt(p.X + 1, p.Y)); };
  switch (FTabOrientation) {
    case TKvTabOrientation::toTop:
      if (topStdShadow) {
        mv(pt(K3.X, K3.Y - 2)), ln(K0), ln(G1), mv(G2), ln(pt(K1.X - 2, K1.Y)), ln(pt(K2.X - 2, K2.Y - 2)),
            ln(pt(K3.X - 1, K3.Y - 2));
        AddShadowCommands(K1, K2, K3);
        // Issues the line colour again before the dot that follows the shadow strokes.
        AddCommand(cmPenColor);
        dot(G2);
      } else if (full) {
        mv(K3), ln(K0), ln(G1), mv(G2), ln(K1), ln(K2), ln(pt(K3.X - 1, K3.Y));
        dot(G2);
      } else {
        mv(K0), ln(G1), mv(G2), ln(pt(K1.X + 1, K1.Y));
        dot(G2);
      }
      break;
    case TKvTabOrientation::toLeft:
      if (full) mv(K3), ln(G1), mv(G2), ln(K0), ln(K1), ln(K2), ln(pt(K3.X - 1, K3.Y));
      else mv(pt(K3.X - 1, K3.Y)), ln(pt(G1.X - 1, G1.Y)), mv(pt(G2.X - 1, G2.Y)), ln(pt(K0.X - 1, K0.Y));
      break;
    case TKvTabOrientation::toBottom:
      if (full) mv(K3), ln(K0), ln(K1), ln(K2), ln(pt(G2.X - 1, G2.Y)), mv(pt(G1.X - 1, G1.Y)), ln(K3);
      else
        mv(pt(K2.X, K2.Y + 1)), ln(pt(G2.X - 1, G2.Y + 1)), mv(pt(G1.X - 1, G2.Y + 1)),
            ln(pt(K3.X - 1, K3.Y + 1));
      break;
    case TKvTabOrientation::toRight:
      if (full) mv(K3), ln(K0), ln(pt(K1.X + 1, K1.Y)), mv(K1), ln(G1), mv(G2), ln(K2), ln(pt(K3.X - 1, K3.Y));
      else mv(pt(K1.X + 1, K1.Y)), ln(pt(G1.X + 1, G1.Y)), mv(pt(G2.X + 1, G2.Y)), ln(pt(K2.X + 1, K2.Y + 1));
      break;
  }
}
