/*
 * Checks region building and clipping: CombineRgn results read back as banded rectangle lists,
 * shaped regions against the figures the canvas fills, clip regions saved and restored around
 * drawing, a viewport origin that shifts both drawing and clip rectangles, raw background colour
 * and mode set through the brush and pen, and shaped regions whose stated height far exceeds any
 * bitmap. Each test builds its own bitmap and compares Art's text picture, where black reads '#',
 * red 'r' and white '.', or single pixels.
 */
#include <gtest/gtest.h>

#include "art.h"
#include "platform/graphics/draw_work.h"

TEST(Regions, CombineGivesBandedRectangles) {
  // A spans 0..4 on both axes and B spans 2..6, so AND is the one square 2..4, a SIMPLEREGION. OR
  // yields three bands: rows 0..2 only A (x 0..4), rows 2..4 both merged to x 0..6, rows 4..6 only
  // B (x 2..6).
  TRegion A = CreateRectRgn(0, 0, 4, 4), B = CreateRectRgn(2, 2, 6, 6), R;
  EXPECT_EQ(CombineRgn(R, A, B, RGN_AND), SIMPLEREGION);
  EXPECT_EQ(R.Rects(), std::vector<TRect>({TRect(2, 2, 4, 4)}));
  EXPECT_EQ(CombineRgn(R, A, B, RGN_OR), COMPLEXREGION);
  EXPECT_EQ(R.Rects(), std::vector<TRect>({TRect(0, 0, 4, 2), TRect(0, 2, 6, 4), TRect(2, 4, 6, 6)}));
  // XOR removes the overlap x 2..4 from the middle band, splitting it into two rectangles in the
  // same band.
  CombineRgn(R, A, B, RGN_XOR);
  EXPECT_EQ(R.Rects(), std::vector<TRect>({TRect(0, 0, 4, 2), TRect(0, 2, 2, 4), TRect(4, 2, 6, 4), TRect(2, 4, 6, 6)}));
  CombineRgn(R, A, B, RGN_DIFF);
  EXPECT_EQ(R.Rects(), std::vector<TRect>({TRect(0, 0, 4, 2), TRect(0, 2, 2, 4)}));
  // A minus itself leaves nothing, reported as NULLREGION; an unknown mode such as 99 gives
  // RGN_ERROR.
  EXPECT_EQ(CombineRgn(R, A, A, RGN_DIFF), NULLREGION);
  EXPECT_EQ(CombineRgn(R, A, B, 99), RGN_ERROR);
  // Touching bands with equal spans merge.
  TRegion T = TRegion::FromRects({TRect(0, 0, 2, 1), TRect(0, 1, 2, 3)});
  EXPECT_EQ(T.Rects(), std::vector<TRect>({TRect(0, 0, 2, 3)}));
  // Right and bottom edges are outside: A's right edge is 4, so column 4 is not in it.
  EXPECT_TRUE(PtInRegion(A, 3, 3));
  EXPECT_FALSE(PtInRegion(A, 4, 3));
  OffsetRgn(A, 10, 0);
  EXPECT_EQ(A.Bounds(), TRect(10, 0, 14, 4));
}

TEST(Regions, ShapesMatchTheFilledFigures) {
  TRegion E = CreateEllipticRgn(1, 1, 8, 8);
  TBitmap B(9, 9);
  B.Canvas()->Ellipse(1, 1, 8, 8);
  for (int Y = 0; Y < 9; ++Y)
    for (int X = 0; X < 9; ++X) {
      // Only black (painted) pixels are checked, so the region may hold more than the drawn
      // outline, but every painted pixel must lie in it.
      bool Painted = B.GetPixel(X, Y) == 0;
      if (Painted) {
        EXPECT_TRUE(E.Contains(X, Y)) << X << "," << Y;
      }
    }
  TPoint Tri[] = {{0, 0}, {4, 0}, {0, 4}};
  // For the triangle (0,0),(4,0),(0,4): (3,0) is inside, the vertex column 4 is excluded, and
  // (3,3) lies beyond the hypotenuse.
  TRegion P = CreatePolygonRgn(Tri, 3, ALTERNATE);
  EXPECT_TRUE(P.Contains(0, 0));
  EXPECT_TRUE(P.Contains(3, 0));
  EXPECT_FALSE(P.Contains(4, 0));
  EXPECT_FALSE(P.Contains(3, 3));
  // Fewer than three points make an empty region.
  EXPECT_TRUE(CreatePolygonRgn(Tri, 2, ALTERNATE).IsEmpty());
  // With 4x4 corners on a 10x10 box the corner pixel (0,0) is cut off, while edge midpoints stay
  // in; column 10 is the excluded right edge.
  TRegion RR = CreateRoundRectRgn(0, 0, 10, 10, 4, 4);
  EXPECT_FALSE(RR.Contains(0, 0));
  EXPECT_TRUE(RR.Contains(5, 0));
  EXPECT_TRUE(RR.Contains(9, 5));
  EXPECT_FALSE(RR.Contains(10, 5));
}

TEST(Clipping, RegionsRectanglesAndSavedStates) {
  TBitmap B(6, 4);
  TCanvas* C = B.Canvas();
  C->Brush()->SetColor(clBlack);
  TRegion R = CreateRectRgn(1, 1, 3, 3);
  int Saved = SaveDC(C);
  // One rectangle selected as clip reports SIMPLEREGION; the full-bitmap fill then lands only in
  // columns and rows 1..2.
  EXPECT_EQ(SelectClipRgn(C, &R), SIMPLEREGION);
  C->FillRect(TRect(0, 0, 6, 4));
  EXPECT_EQ(Art(B), Join({"......", ".##...", ".##...", "......"}));
  EXPECT_EQ(C->ClipRect(), TRect(1, 1, 3, 3));
  // RestoreDC with the SaveDC index brings back the whole-bitmap clip.
  RestoreDC(C, Saved);
  EXPECT_EQ(C->ClipRect(), TRect(0, 0, 6, 4));
  // Excluding columns 0..4 leaves only column 5, so the red fill touches that column alone.
  ExcludeClipRect(C, 0, 0, 5, 4);
  C->Brush()->SetColor(clRed);
  C->FillRect(TRect(0, 0, 6, 4));
  EXPECT_EQ(Art(B), Join({".....r", ".##..r", ".##..r", ".....r"}));
  SelectClipRgn(C, nullptr);
  // Lines, ellipses and text all stop at the clip too.
  IntersectClipRect(C, 0, 0, 2, 4);
  C->MoveTo(0, 3);
  C->LineTo(6, 3);
  EXPECT_EQ(Art(B).substr(3 * 7), "##...r\n");
}

TEST(Clipping, ViewportOriginMovesDrawingAndClipRectangles) {
  TBitmap B(6, 4);
  TCanvas* C = B.Canvas();
  // Origin (3, 1) maps logical (0, 0) to device (3, 1), so the 2x2 fill lands at columns 3..4,
  // rows 1..2.
  SetViewportOrgEx(C, 3, 1, nullptr);
  C->Brush()->SetColor(clBlack);
  C->FillRect(TRect(0, 0, 2, 2));
  EXPECT_EQ(Art(B), Join({"......", "...##.", "...##.", "......"}));
  IntersectClipRect(C, 0, 0, 1, 1);  // logical: device (3, 1)..(4, 2)
  C->Brush()->SetColor(clRed);
  C->FillRect(TRect(-3, -1, 3, 3));
  EXPECT_EQ(Art(B), Join({"......", "...r#.", "...##.", "......"}));
  // ClipRect and Pixels answer in logical coordinates: Pixels(0, 0) reads device (3, 1), the one
  // red pixel.
  EXPECT_EQ(C->ClipRect(), TRect(0, 0, 1, 1));
  EXPECT_EQ(C->Pixels(0, 0), clRed);
}

TEST(CanvasState, RawColoursStickUntilTheBrushOrFontChanges) {
  TBitmap B(1, 1);
  TCanvas* C = B.Canvas();
  C->Brush()->SetColor(clRed);
  C->RequiredState();
  EXPECT_EQ(GetBkColor(C), static_cast<COLORREF>(clRed));
  SetBkColor(C, clBlack);
  C->FillRect(TRect(0, 0, 0, 0));  // a drawing call does not undo it
  EXPECT_EQ(GetBkColor(C), 0u);
  C->Brush()->SetColor(clLime);
  EXPECT_EQ(GetBkColor(C), static_cast<COLORREF>(clLime));
  C->Brush()->SetStyle(TBrushStyle::bsClear);
  EXPECT_EQ(GetBkMode(C), TRANSPARENT);
  C->Pen()->SetMode(TPenMode::pmXor);
  EXPECT_EQ(GetROP2(C), R2_XORPEN);
}

// Shaped regions millions of rows tall build only the rows that bitmaps can have, not the rows they state.
TEST(Regions, ShapesFarTallerThanAnyBitmapCostOnlyTheRowsTheyCanClip) {
  // Edge is 1,048,576, Top ten rows above it, Bottom 8,388,608 rows below Top; the bounds stop at
  // Edge, so only about ten rows are built and EllipseRows stays under 100.
  constexpr int32_t Edge = 1 << 20, Top = Edge - 10, Bottom = Top + (1 << 23);
  const std::pair<const char*, TRegion (*)()> Cases[] = {
      {"ellipse", [] { return CreateEllipticRgn(0, Top, 1 << 24, Bottom); }},
      {"rounded box", [] { return CreateRoundRectRgn(0, Top, 1 << 24, Bottom, 1 << 24, Bottom - Top); }},
  };
  for (const auto& [Name, Make] : Cases) {
    // The work counters are reset so each shape's EllipseRows counts only its own build.
    QvDrawWork() = {};
    const TRegion R = Make();
    EXPECT_LT(QvDrawWork().EllipseRows, 100) << Name;
    EXPECT_FALSE(R.IsEmpty()) << Name;
    EXPECT_EQ(R.Bounds().Bottom, Edge) << Name;
  }
  // Within reach the shape is as it was: the corner and the side of a box reaching far down.
  const TRegion Box = CreateRoundRectRgn(0, Top, 100, 1 << 30, 20, 20);
  EXPECT_EQ(Box.Bounds(), TRect(0, Top, 100, Edge));
  // A box 100 wide with 20x20 corners: (0, Top) falls in the rounded corner, (10, Top) on the top
  // edge, and (0, Edge - 1) on the straight left side far below the corner.
  EXPECT_FALSE(Box.Contains(0, Top));
  EXPECT_TRUE(Box.Contains(10, Top));
  EXPECT_TRUE(Box.Contains(0, Edge - 1));
}
