/*
 * Pins down pixel-exact behaviour of the bitmap and canvas layer: bitmap row layout, resizing and
 * format conversion, lines and pen styles, closed shapes, brushes and hatches, every binary and
 * ternary raster operation, blits that stretch, mirror, convert formats or skip a transparent
 * colour, gradients, and the cost of figures far larger than the bitmap. Most tests draw on a
 * small fresh bitmap and compare Art's text picture ('#' black, '.' white, 'r' red) or single
 * GetPixel values; QvDrawWork counters, reset just before a call, show how much work that call
 * did.
 */
#include <gtest/gtest.h>

#include "art.h"
#include "platform/graphics/draw_work.h"
#include "platform/graphics/shapes.h"
#include <tuple>

#include "platform/base/exceptions.h"

TEST(Bitmap, RowsAreBottomUpAndPaddedToFourBytes) {
  // For 33 pixels: 1 bit needs 5 bytes, padded to 8; 4 bits need 17, padded to 20; 8 bits 33 to
  // 36; 15 and 16 bits 66 to 68; 24 bits 99 to 100; 32 bits 132 exactly.
  struct Case {
    TPixelFormat F;
    int32_t RowBytes;
  } Cases[] = {{TPixelFormat::pf1bit, 8},   {TPixelFormat::pf4bit, 20},  {TPixelFormat::pf8bit, 36},
               {TPixelFormat::pf15bit, 68}, {TPixelFormat::pf16bit, 68}, {TPixelFormat::pf24bit, 100},
               {TPixelFormat::pf32bit, 132}};
  for (const Case& C : Cases) {
    TBitmap B(33, 3, C.F);
    EXPECT_EQ(B.RowBytes(), C.RowBytes) << static_cast<int>(C.F);
    auto* R0 = static_cast<uint8_t*>(B.ScanLine(0));
    // Rows run bottom-up: row 1 starts one row's bytes before row 0, and the last row of three
    // starts at Bits.
    EXPECT_EQ(static_cast<uint8_t*>(B.ScanLine(1)), R0 - C.RowBytes);
    EXPECT_EQ(static_cast<uint8_t*>(B.ScanLine(2)), B.Bits());
  }
}

TEST(Bitmap, RefusesNegativeSizesAndBadRows) {
  TBitmap B(4, 4);
  // A refused size leaves the old width; ScanLine(4) on a four-row bitmap is past the last row and
  // throws.
  EXPECT_THROW(B.SetSize(-1, 4), EInvalidGraphic);
  EXPECT_EQ(B.Width(), 4);
  EXPECT_THROW(B.ScanLine(4), EInvalidGraphicOperation);
  EXPECT_THROW(TBitmap(1, -2), EInvalidGraphic);
}

TEST(Bitmap, ResizeKeepsContentAndNewPixelsAreWhite) {
  TBitmap B(3, 2);
  // Growing keeps (2,1) red; both the new corner (4,2) and the untouched (0,0) read white.
  B.SetPixel(2, 1, clRed);
  B.SetSize(5, 3);
  EXPECT_EQ(B.GetPixel(2, 1), static_cast<COLORREF>(clRed));
  EXPECT_EQ(B.GetPixel(4, 2), 0xFFFFFFu);
  EXPECT_EQ(B.GetPixel(0, 0), 0xFFFFFFu);
}

TEST(Bitmap, FormatChangesConvertPixels) {
  TBitmap B(4, 1, TPixelFormat::pf24bit);
  COLORREF Cs[4] = {0x000000, 0xFFFFFF, 0x0000FF, 0x336699};
  for (int I = 0; I < 4; ++I) B.SetPixel(I, 0, Cs[I]);
  B.SetPixelFormat(TPixelFormat::pf8bit);  // the table holds the 6x6x6 cube, so these survive
  B.SetPixelFormat(TPixelFormat::pf32bit);
  for (int I = 0; I < 4; ++I) EXPECT_EQ(B.GetPixel(I, 0), Cs[I]) << I;
  // Sixteen bits still hold white exactly; at one bit only black and white survive, each colour
  // going to the nearer one.
  B.SetPixelFormat(TPixelFormat::pf16bit);
  EXPECT_EQ(B.GetPixel(1, 0), 0xFFFFFFu);
  B.SetPixelFormat(TPixelFormat::pf1bit);
  EXPECT_EQ(B.GetPixel(0, 0), 0u);
  EXPECT_EQ(B.GetPixel(1, 0), 0xFFFFFFu);
  EXPECT_EQ(B.GetPixel(2, 0), 0u);  // red is nearer to black than to white
}

TEST(Bitmap, MaskMarksTheTransparentColourWhite) {
  TBitmap B(3, 1);
  B.SetPixel(1, 0, clRed);
  // The mask is one-bit: pixels of the given colour become white and all others black, so the red
  // middle reads '.'.
  auto M = B.CreateMask(clRed);
  EXPECT_TRUE(M->Monochrome());
  EXPECT_EQ(Art(*M), "#.#\n");
}

TEST(Lines, LeaveOutTheEndPixel) {
  auto B = WhiteBitmap(6, 4);
  TCanvas* C = B->Canvas();
  // End pixels are left out: 0..4 paints columns 0..3, (5,0)..(5,3) paints rows 0..2, and
  // (0,1)..(2,3) paints (0,1) and (1,2); the pen then rests at the last end point.
  C->MoveTo(0, 0);
  C->LineTo(4, 0);
  C->MoveTo(5, 0);
  C->LineTo(5, 3);
  C->MoveTo(0, 1);
  C->LineTo(2, 3);
  EXPECT_EQ(Art(*B), Join({"####.#", "#....#", ".#...#", "......"}));
  EXPECT_EQ(C->PenPos(), TPoint(2, 3));
}

TEST(Lines, ClosedPolylineUnderXorTouchesEachPixelOnce) {
  auto B = WhiteBitmap(5, 5);
  TCanvas* C = B->Canvas();
  C->Pen()->SetMode(TPenMode::pmNotXor);  // black pen: XOR that turns white to black
  TPoint P[] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}};
  // Under a NOT-XOR pen a pixel drawn twice would turn back white; the solid border with black
  // corners shows each pixel was touched exactly once.
  C->Polyline(P, 5);
  EXPECT_EQ(Art(*B), Join({"#####", "#...#", "#...#", "#...#", "#####"}));
}

TEST(Lines, WidePensAndStyles) {
  auto B = WhiteBitmap(12, 5);
  TCanvas* C = B->Canvas();
  C->Pen()->SetWidth(3);
  C->MoveTo(2, 2);
  C->LineTo(9, 2);
  // round ends of radius 1.5 around (2, 2) and (9, 2)
  EXPECT_EQ(Art(*B), Join({"............", ".##########.", ".##########.", ".##########.", "............"}));
  // A dotted pen paints three pixels and skips three; a clear pen paints nothing at all.
  auto D = WhiteBitmap(30, 1);
  C = D->Canvas();
  C->Pen()->SetStyle(TPenStyle::psDot);
  C->Brush()->SetStyle(TBrushStyle::bsClear);
  C->MoveTo(0, 0);
  C->LineTo(12, 0);
  // From 0 to 12 the dots cover 0..2 and 6..8, and pixel 12, the end point, is left out.
  EXPECT_EQ(Art(*D).substr(0, 13), "###...###...." );
  C->Pen()->SetStyle(TPenStyle::psClear);
  C->MoveTo(20, 0);
  C->LineTo(29, 0);
  EXPECT_EQ(Art(*D).substr(20, 9), ".........");
}

TEST(Shapes, RectangleExcludesRightAndBottom) {
  auto B = WhiteBitmap(7, 6);
  TCanvas* C = B->Canvas();
  C->Brush()->SetColor(clRed);
  // The outline covers columns 1..5 and rows 1..4, not 6 and 5; the brush fills the inside.
  C->Rectangle(1, 1, 6, 5);
  EXPECT_EQ(Art(*B), Join({".......", ".#####.", ".#rrr#.", ".#rrr#.", ".#####.", "......."}));
  // Reversed corners give the same picture.
  auto B2 = WhiteBitmap(7, 6);
  B2->Canvas()->Brush()->SetColor(clRed);
  B2->Canvas()->Rectangle(6, 5, 1, 1);
  EXPECT_EQ(Art(*B2), Art(*B));
  // Without a pen the fill is one pixel smaller on the right and bottom.
  auto B3 = WhiteBitmap(7, 6);
  B3->Canvas()->Brush()->SetColor(clRed);
  B3->Canvas()->Pen()->SetStyle(TPenStyle::psClear);
  B3->Canvas()->Rectangle(1, 1, 6, 5);
  // With no pen the fill covers columns 1..4 and rows 1..3 only.
  EXPECT_EQ(Art(*B3), Join({".......", ".rrrr..", ".rrrr..", ".rrrr..", ".......", "......."}));
}

TEST(Shapes, FiguresFarLargerThanTheBitmapCostOnlyTheBitmap) {
  // Huge coordinates (a deep zoom) must neither hang nor allocate for the invisible part.
  TBitmap B(8, 6);
  TCanvas* C = B.Canvas();
  C->Brush()->SetColor(clRed);
  // Only the rectangle's top edge at row 2 reaches the bitmap; its other edges lie far outside, so
  // rows 3..5 hold only fill.
  C->Rectangle(-2000000000, 2, 2000000000, 2000000000);
  EXPECT_EQ(Art(B), Join({"........", "........", "########", "rrrrrrrr", "rrrrrrrr", "rrrrrrrr"}));
  C->Ellipse(-1000000000, -1000000000, 1000000000, 1000000000);
  C->MoveTo(-2000000000, -2000000000);
  C->LineTo(2000000000, 2000000000);
  EXPECT_EQ(B.GetPixel(3, 3), 0u);  // the diagonal passes through the bitmap
  C->Pen()->SetWidth(3);
  C->MoveTo(-2000000000, 1);
  C->LineTo(2000000000, 1);
  // A width-3 pen along row 1 blackens the top two rows across the whole width.
  EXPECT_EQ(Art(B).substr(0, 18), "########\n########\n");
  TPoint P[] = {{-2000000000, 0}, {2000000000, 0}, {0, 2000000000}};
  // The huge triangle has no expected picture; it must only return.
  C->Polygon(P, 3);
  // A long dotted line keeps its pattern where it enters the bitmap.
  TBitmap D(12, 1);
  D.Canvas()->Pen()->SetStyle(TPenStyle::psDot);
  D.Canvas()->Brush()->SetStyle(TBrushStyle::bsClear);
  // 600000 is a multiple of the six-pixel dot cycle, so the pattern enters column 0 at its start:
  // three on, three off.
  D.Canvas()->MoveTo(-600000, 0);
  D.Canvas()->LineTo(12, 0);
  EXPECT_EQ(Art(D), "###...###...\n");
  // A picture stretched a million times over: only the visible columns are mapped.
  TBitmap S(2, 1);
  S.SetPixel(1, 0, clRed);
  TBitmap T(4, 1);
  // Destination x from -1e9 over 2e9 columns maps column X to source (1e9 + X) * 2 / 2e9, which is
  // 1 for X 0..3, so every visible pixel is the red one.
  StretchBlt(T.Canvas(), -1000000000, 0, 2000000000, 1, S.Canvas(), 0, 0, 2, 1, SRCCOPY);
  EXPECT_EQ(Art(T), "rrrr\n");
}

// The share of a segment inside a box, as long figures are cut to the part near the bitmap.
TEST(Shapes, SegmentsClipToABox) {
  struct Case {
    double X, Y, DX, DY;
    bool In;
    double T0, T1;
  } Cases[] = {
      {-5, 5, 20, 0, true, 0.25, 0.75},  // through, both ends outside
      {2, 2, 3, 3, true, 0, 1},          // wholly inside
      {10, 0, 0, 10, true, 0, 1},        // along the right edge
      {12, 0, 0, 10, false, 0, 0},       // beside the box, parallel to it
      {8, -4, 6, 6, false, 0, 0},        // past a corner
      {3, 3, 0, 0, true, 0, 1},          // a point inside
      {11, 3, 0, 0, false, 0, 0},        // a point outside
  };
  for (const Case& C : Cases) {
    double T0 = -1, T1 = -1;
    // T0 and T1 are fractions along (DX, DY) where the segment is inside the box 0..10; from
    // (-5,5) by 20 it enters at x 0 (t 5/20 = 0.25) and leaves at x 10 (t 15/20 = 0.75).
    const bool In = qvgfx::ClipSegmentToBox(C.X, C.Y, C.DX, C.DY, 0, 0, 10, 10, T0, T1);
    EXPECT_EQ(In, C.In) << C.X << "," << C.Y << " by " << C.DX << "," << C.DY;
    if (In && C.In) {
      EXPECT_DOUBLE_EQ(T0, C.T0) << C.X << "," << C.Y;
      EXPECT_DOUBLE_EQ(T1, C.T1) << C.X << "," << C.Y;
    }
  }
}

TEST(Shapes, RoundRectCornersFarLargerThanTheBitmapCostOnlyItsRows) {
  // Corners of a million pixels (as a metafile may state them): only the rows the bitmap shows are built.
  TBitmap B(8, 6);
  TCanvas* C = B.Canvas();
  C->Brush()->SetColor(clRed);
  QvDrawWork() = {};
  // Corners 1<<20 wide on a box 16 wide and two million tall; under 100 EllipseRows shows only
  // rows near the six visible ones were built.
  C->RoundRect(-4, -1000000, 12, 1000000, 1 << 20, 1 << 20);
  EXPECT_LT(QvDrawWork().EllipseRows, 100);
  // The corners take the box's whole width; these middle rows of it fill the bitmap.
  EXPECT_EQ(Art(B), Join({"rrrrrrrr", "rrrrrrrr", "rrrrrrrr", "rrrrrrrr", "rrrrrrrr", "rrrrrrrr"}));
  // Corners at the ends of the range in a box as wide as it.
  B.Canvas()->RoundRect(INT32_MIN, 2, INT32_MAX, 4, INT32_MAX, INT32_MAX);
  EXPECT_LT(QvDrawWork().EllipseRows, 200);
}

TEST(Shapes, FillRectFrameRectAndFocusRect) {
  auto B = WhiteBitmap(6, 5);
  TCanvas* C = B->Canvas();
  C->Brush()->SetColor(clRed);
  C->FillRect(TRect(0, 0, 2, 2));
  // Right below left makes an empty rectangle, which draws nothing.
  C->FillRect(TRect(3, 3, 2, 2));  // empty: nothing
  C->Brush()->SetColor(clBlack);
  C->FrameRect(TRect(2, 1, 6, 5));
  EXPECT_EQ(Art(*B), Join({"rr....", "rr####", "..#..#", "..#..#", "..####"}));
  std::string Before = Art(*B);
  // Drawing the same focus rectangle twice must leave the bitmap as it was.
  C->DrawFocusRect(TRect(0, 0, 6, 5));
  EXPECT_NE(Art(*B), Before);
  C->DrawFocusRect(TRect(0, 0, 6, 5));
  EXPECT_EQ(Art(*B), Before);
}

// Solid fills of 24-bit bitmaps, by FillRect and by a pattern copy, inside, across the edges, one pixel
// wide, empty, and within a clip: each pixel of the rectangle (and the clip) takes the brush's colour,
// every other stays, and the rows are laid whole rather than a pixel at a time.
TEST(Shapes, SolidFillsOfTwentyFourBitRowsSetTheirPixels) {
  // W 37 gives 111-byte rows of three-byte pixels; cases cover the whole bitmap, inside, across
  // each edge, one pixel, zero width, a clip, and PATCOPY fills.
  constexpr int32_t W = 37, H = 9;
  const struct {
    TRect R;
    bool Pattern, Clip;
  } kCases[] = {
      {TRect(0, 0, W, H), false, false},  {TRect(3, 2, 20, 7), false, false}, {TRect(-5, -3, 50, 4), false, false},
      {TRect(36, 0, 40, 9), false, false}, {TRect(5, 5, 6, 6), false, false}, {TRect(8, 3, 8, 9), false, false},
      {TRect(3, 2, 30, 8), false, true},  {TRect(3, 2, 30, 8), true, false},  {TRect(-2, 1, 60, 3), true, false},
      {TRect(0, 0, W, H), true, true},
  };
  const TRect clip(10, 1, 25, 6);
  for (const auto& C : kCases) {
    SCOPED_TRACE(testing::Message() << C.R.Left << "," << C.R.Top << "-" << C.R.Right << "," << C.R.Bottom
                                    << (C.Pattern ? " pattern" : "") << (C.Clip ? " clipped" : ""));
    TBitmap B(W, H, TPixelFormat::pf24bit);
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) B.SetPixel(x, y, COLORREF(x * 0x030507 + y * 0x110000));
    TBitmap Before;
    Before.Assign(B);
    TCanvas* Cv = B.Canvas();
    if (C.Clip) IntersectClipRect(Cv, clip.Left, clip.Top, clip.Right, clip.Bottom);
    Cv->Brush()->SetStyle(TBrushStyle::bsSolid);
    Cv->Brush()->SetColor(TColor(0x3366CC));
    QvDrawWork() = {};
    if (C.Pattern)
      PatBlt(Cv, C.R.Left, C.R.Top, C.R.Right - C.R.Left, C.R.Bottom - C.R.Top, PATCOPY);
    else
      Cv->FillRect(C.R);
    // No pixels went through the raster-operation path: the fill laid whole rows.
    EXPECT_EQ(QvDrawWork().RopPixels, 0);
    int32_t wrong = 0;
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        // A pixel should be the brush colour only inside the rectangle and, when clipped, inside
        // clip (10,1)-(25,6); all others must match Before.
        const bool in = x >= C.R.Left && x < C.R.Right && y >= C.R.Top && y < C.R.Bottom &&
                        (!C.Clip || (x >= clip.Left && x < clip.Right && y >= clip.Top && y < clip.Bottom));
        wrong += B.GetPixel(x, y) != (in ? COLORREF(0x3366CC) : Before.GetPixel(x, y));
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(Shapes, EllipsesAreSymmetricAndFillTheirBox) {
  // Each ellipse is drawn in a box with a one-pixel margin; every row must read the same reversed,
  // and row Y must equal row H + 1 - Y, giving both left-right and top-bottom symmetry.
  for (auto [W, H] : {std::pair{1, 1}, {2, 2}, {3, 5}, {7, 7}, {10, 6}, {11, 20}, {40, 13}}) {
    TBitmap B(W + 2, H + 2);
    B.Canvas()->Ellipse(1, 1, W + 1, H + 1);
    std::string A = Art(B);
    std::vector<std::string> Rows;
    // Splits Art's text at newlines into one string per row.
    for (size_t P = 0; P < A.size(); P = A.find('\n', P) + 1) Rows.push_back(A.substr(P, A.find('\n', P) - P));
    for (int Y = 0; Y < H + 2; ++Y) {
      std::string R = Rows[static_cast<size_t>(Y)];
      EXPECT_EQ(R, std::string(R.rbegin(), R.rend())) << W << "x" << H << " row " << Y;
      EXPECT_EQ(R, Rows[static_cast<size_t>(H + 1 - Y)]) << W << "x" << H << " row " << Y;
    }
    // touches all four sides of the box, nothing outside it
    EXPECT_NE(Rows[1].find('#'), std::string::npos);
    EXPECT_NE(Rows[static_cast<size_t>(H)].find('#'), std::string::npos);
    EXPECT_EQ(Rows[0].find('#'), std::string::npos);
    EXPECT_EQ(Rows[static_cast<size_t>(H + 1)].find('#'), std::string::npos);
    bool Left = false, Right = false;
    for (const auto& R : Rows) {
      // Some row must reach column 1 and some column W, while column 0 stays white in every row.
      Left |= R[1] == '#';
      Right |= R[static_cast<size_t>(W)] == '#';
      EXPECT_EQ(R[0], '.');
    }
    EXPECT_TRUE(Left && Right) << W << "x" << H;
  }
  TBitmap B(9, 9);
  B.Canvas()->Brush()->SetColor(clRed);
  B.Canvas()->Ellipse(1, 1, 8, 8);
  // A 7x7 ellipse: black outline, red brush inside.
  EXPECT_EQ(Art(B), Join({".........", "...###...", "..#rrr#..", ".#rrrrr#.", ".#rrrrr#.", ".#rrrrr#.",
                          "..#rrr#..", "...###...", "........."}));
}

TEST(Shapes, DottedEllipseAlternatesAlongTheCurve) {
  TBitmap B(30, 30);
  TCanvas* C = B.Canvas();
  C->Pen()->SetStyle(TPenStyle::psDot);
  C->Brush()->SetStyle(TBrushStyle::bsClear);
  C->Ellipse(2, 2, 28, 28);
  TBitmap Solid(30, 30);
  Solid.Canvas()->Brush()->SetStyle(TBrushStyle::bsClear);
  Solid.Canvas()->Ellipse(2, 2, 28, 28);
  int Dots = 0, Outline = 0;
  for (int Y = 0; Y < 30; ++Y)
    for (int X = 0; X < 30; ++X) {
      bool S = Solid.GetPixel(X, Y) == 0, D = B.GetPixel(X, Y) == 0;
      Outline += S;
      Dots += D;
      EXPECT_TRUE(S || !D) << "dot off the outline at " << X << "," << Y;
    }
  // Every dot lies on the solid outline, and dots make 40 to 60 percent of it, as alternating on
  // and off along the curve gives.
  EXPECT_GT(Dots, Outline * 4 / 10);
  EXPECT_LT(Dots, Outline * 6 / 10);
}

TEST(Shapes, AlternateAndWindingFill) {
  // A square wound twice: the inner square is covered twice.
  TPoint P[] = {{0, 0}, {8, 0}, {8, 8}, {0, 8}, {0, 0}, {2, 2}, {6, 2}, {6, 6}, {2, 6}, {2, 2}};
  for (int Mode : {ALTERNATE, WINDING}) {
    TBitmap B(9, 9);
    TCanvas* C = B.Canvas();
    C->Pen()->SetStyle(TPenStyle::psClear);
    C->Brush()->SetColor(clBlack);
    SetPolyFillMode(C, Mode);
    C->Polygon(P, 10);
    EXPECT_EQ(B.GetPixel(1, 1), 0u);
    EXPECT_EQ(B.GetPixel(4, 4), Mode == WINDING ? 0u : 0xFFFFFFu) << Mode;
    EXPECT_EQ(B.GetPixel(8, 4), 0xFFFFFFu);  // right edge excluded
  }
}

TEST(Shapes, PolygonOutlineIncludesTheLastVertex) {
  TBitmap B(5, 5);
  B.Canvas()->Brush()->SetColor(clRed);
  TPoint P[] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  // Unlike Rectangle, the outline closes from (0,4) back to (0,0) and includes column 4 and row 4.
  B.Canvas()->Polygon(P, 4);
  EXPECT_EQ(Art(B), Join({"#####", "#rrr#", "#rrr#", "#rrr#", "#####"}));
}

TEST(Shapes, RoundRectArcPieAndChord) {
  TBitmap B(10, 8);
  // 4x4 corners leave (0,0) white, start the top row at column 1, and reach the left side by row
  // 3.
  B.Canvas()->RoundRect(0, 0, 10, 8, 4, 4);
  EXPECT_EQ(Art(B).substr(0, 11), ".########.\n");
  EXPECT_EQ(B.GetPixel(0, 0), 0xFFFFFFu);
  EXPECT_EQ(B.GetPixel(0, 3), 0u);
  // A quarter pie on the upper right: its fill stays in that quarter.
  TBitmap P(21, 21);
  P.Canvas()->Brush()->SetColor(clRed);
  // The pie runs from the radial through (20,10) to the one through (10,0), the upper-right
  // quarter: (14,6) is filled, (6,6) and (14,14) lie in other quarters, and the outline passes
  // (20,10).
  P.Canvas()->Pie(0, 0, 21, 21, 20, 10, 10, 0);
  EXPECT_EQ(P.GetPixel(14, 6), static_cast<COLORREF>(clRed));
  EXPECT_EQ(P.GetPixel(6, 6), 0xFFFFFFu);
  EXPECT_EQ(P.GetPixel(14, 14), 0xFFFFFFu);
  EXPECT_EQ(P.GetPixel(20, 10), 0u);
  TBitmap A(21, 21);
  // An arc draws only curve: the top point (10,0) is black, while the left point and centre stay
  // white.
  A.Canvas()->Arc(0, 0, 21, 21, 20, 10, 10, 0);
  EXPECT_EQ(A.GetPixel(10, 0), 0u);
  EXPECT_EQ(A.GetPixel(0, 10), 0xFFFFFFu);
  EXPECT_EQ(A.GetPixel(10, 10), 0xFFFFFFu);
  TBitmap Ch(21, 21);
  Ch.Canvas()->Brush()->SetColor(clRed);
  // The chord's straight side joins (20,10) to (10,0), the line x - y = 10: (16,4) with 12 lies on
  // the arc's side and is filled, (12,8) with 4 lies on the centre's side.
  Ch.Canvas()->Chord(0, 0, 21, 21, 20, 10, 10, 0);
  EXPECT_EQ(Ch.GetPixel(16, 4), static_cast<COLORREF>(clRed)) << Art(Ch);
  EXPECT_EQ(Ch.GetPixel(12, 8), 0xFFFFFFu);  // beyond the chord
}

TEST(Brushes, HatchAndPatternFollowTheBrushOrigin) {
  TBitmap B(8, 8);
  TCanvas* C = B.Canvas();
  // With a transparent background and origin (0,0), the horizontal hatch puts one line in this 8x8
  // cell, on row 7.
  C->Brush()->SetStyle(TBrushStyle::bsHorizontal);
  C->Brush()->SetColor(clBlack);
  SetBkMode(C, TRANSPARENT);
  B.Canvas()->Brush()->SetColor(clBlack);
  C->Brush()->SetStyle(TBrushStyle::bsHorizontal);
  C->FillRect(TRect(0, 0, 8, 8));
  std::string A = Art(B);
  EXPECT_EQ(A, Join({"........", "........", "........", "........", "........", "........", "........", "########"}));
  TBitmap Pat(2, 2, TPixelFormat::pf1bit);
  Pat.SetPixel(0, 0, 0);
  Pat.SetPixel(1, 1, 0);
  TBitmap D(4, 2);
  D.Canvas()->Brush()->SetBitmap(&Pat);
  D.Canvas()->Font()->SetColor(clRed);  // mono pattern: 0 takes the text colour
  D.Canvas()->FillRect(TRect(0, 0, 4, 2));
  EXPECT_EQ(Art(D), "r.r.\n.r.r\n");
  // Moving the brush origin one column right shifts the 2x2 checker, swapping which pixels are
  // red.
  SetBrushOrgEx(D.Canvas(), 1, 0, nullptr);
  D.Canvas()->FillRect(TRect(0, 0, 4, 2));
  EXPECT_EQ(Art(D), ".r.r\nr.r.\n");
}

TEST(PenModes, EveryBinaryRasterOperation) {
  // Pen bit P over destination bit D on a monochrome bitmap: columns (P, D) = (0,0) (0,1) (1,0) (1,1).
  for (int Rop = R2_BLACK; Rop <= R2_WHITE; ++Rop) {
    TBitmap B(4, 1, TPixelFormat::pf1bit);
    B.SetPixel(0, 0, 0);
    B.SetPixel(2, 0, 0);
    TCanvas* C = B.Canvas();
    C->Pen()->SetColor(clBlack);
    SetROP2(C, Rop);
    C->MoveTo(0, 0);
    C->LineTo(2, 0);
    C->Pen()->SetColor(clWhite);
    SetROP2(C, Rop);
    C->MoveTo(2, 0);
    C->LineTo(4, 0);
    int Table = Rop - 1;
    for (int I = 0; I < 4; ++I) {
      int P = I >> 1, D = I & 1;
      int Want = (Table >> (P << 1 | D)) & 1;
      EXPECT_EQ(B.GetPixel(I, 0), Want ? 0xFFFFFFu : 0u) << "R2 " << Rop << " P" << P << " D" << D;
    }
  }
  EXPECT_EQ(PenModeToROP2(TPenMode::pmNot), R2_NOT);
  EXPECT_EQ(PenModeToROP2(TPenMode::pmXor), R2_XORPEN);
}

TEST(RasterOps, EveryTernaryOperationFollowsItsTruthTable) {
  // Eight columns hold every (P, S, D) combination; each of the 256 operations must give its bits.
  TBitmap Src(8, 1, TPixelFormat::pf1bit), Pat(8, 1, TPixelFormat::pf1bit);
  for (int I = 0; I < 8; ++I) {
    Src.SetPixel(I, 0, (I >> 1) & 1 ? 0xFFFFFF : 0);
    Pat.SetPixel(I, 0, (I >> 2) & 1 ? 0xFFFFFF : 0);
  }
  for (int Op = 0; Op < 256; ++Op) {
    TBitmap Dst(8, 1, TPixelFormat::pf1bit);
    for (int I = 0; I < 8; ++I) Dst.SetPixel(I, 0, I & 1 ? 0xFFFFFF : 0);
    TCanvas* C = Dst.Canvas();
    C->Brush()->SetBitmap(&Pat);
    // Black text colour and white brush colour make a 0 pattern bit draw black and a 1 draw white,
    // so pattern bits pass through unchanged.
    C->Font()->SetColor(clBlack);
    C->Brush()->SetColor(clWhite);
    BitBlt(C, 0, 0, 8, 1, Src.Canvas(), 0, 0, static_cast<uint32_t>(Op) << 16);
    for (int I = 0; I < 8; ++I)
      ASSERT_EQ(Dst.GetPixel(I, 0), (Op >> I) & 1 ? 0xFFFFFFu : 0u) << "op " << Op << " column " << I;
  }
  struct Named {
    uint32_t Rop;
    uint8_t Index;
  } Names[] = {{SRCCOPY, 0xCC}, {SRCPAINT, 0xEE}, {SRCAND, 0x88}, {SRCINVERT, 0x66}, {SRCERASE, 0x44},
               {NOTSRCCOPY, 0x33}, {NOTSRCERASE, 0x11}, {MERGECOPY, 0xC0}, {MERGEPAINT, 0xBB}, {PATCOPY, 0xF0},
               {PATPAINT, 0xFB}, {PATINVERT, 0x5A}, {DSTINVERT, 0x55}, {BLACKNESS, 0x00}, {WHITENESS, 0xFF}};
  // Each name's third byte is its truth table: SRCCOPY 0xCC has bits set at columns 2, 3, 6 and 7,
  // exactly where S is 1.
  for (const Named& N : Names) EXPECT_EQ(N.Rop >> 16, N.Index);
}

TEST(RasterOps, ColourBlitsOnTrueColour) {
  TBitmap S(2, 1), D(2, 1);
  S.SetPixel(0, 0, 0x00F0F0);
  S.SetPixel(1, 0, 0x0F0F0F);
  D.SetPixel(0, 0, 0x0FFF00);
  D.SetPixel(1, 0, 0xFF0F00);
  TBitmap A;
  A.Assign(D);
  // SRCAND: 0x00F0F0 & 0x0FFF00 = 0x00F000; SRCPAINT ORs to 0x0FFFF0; MERGEPAINT gives ~0x00F0F0 |
  // 0x0FFF00 = 0xFFFF0F in the low 24 bits.
  BitBlt(A.Canvas(), 0, 0, 2, 1, S.Canvas(), 0, 0, SRCAND);
  EXPECT_EQ(A.GetPixel(0, 0), 0x00F000u);
  EXPECT_EQ(A.GetPixel(1, 0), 0x0F0F00u);
  // A is reset from D before each blit so every operation starts from the same destination.
  A.Assign(D);
  BitBlt(A.Canvas(), 0, 0, 2, 1, S.Canvas(), 0, 0, SRCPAINT);
  EXPECT_EQ(A.GetPixel(0, 0), 0x0FFFF0u);
  A.Assign(D);
  BitBlt(A.Canvas(), 0, 0, 2, 1, S.Canvas(), 0, 0, MERGEPAINT);  // NOT source OR dest
  EXPECT_EQ(A.GetPixel(0, 0), 0xFFFF0Fu);
}

TEST(Blits, MonochromeConversionsUseTheDeviceColours) {
  TBitmap Colour(3, 1);
  Colour.SetPixel(1, 0, clRed);
  TBitmap Mono(3, 1, TPixelFormat::pf1bit);
  SetBkColor(Colour.Canvas(), clRed);  // the source background colour becomes 1 (white)
  // Source pixels equal to its background colour (red) become 1, all others 0, so the red middle
  // reads '.' and the white ends '#'.
  BitBlt(Mono.Canvas(), 0, 0, 3, 1, Colour.Canvas(), 0, 0, SRCCOPY);
  EXPECT_EQ(Art(Mono), "#.#\n");
  TBitmap Back(3, 1);
  SetTextColor(Back.Canvas(), clRed);    // 0 bits
  SetBkColor(Back.Canvas(), clBlack);    // 1 bits
  // Mono to colour: 0 bits take the text colour (red), 1 bits the background (black), so "#.#"
  // becomes "r#r".
  BitBlt(Back.Canvas(), 0, 0, 3, 1, Mono.Canvas(), 0, 0, SRCCOPY);
  EXPECT_EQ(Art(Back), "r#r\n");
}

TEST(Blits, StretchScalesMirrorsAndSkipsTheTransparentColour) {
  TBitmap S(2, 1);
  S.SetPixel(0, 0, clBlack);
  S.SetPixel(1, 0, clRed);
  TBitmap D(4, 2);
  // 2x1 onto 4x2 doubles every pixel; the negative width starting at x 4 mirrors row 0.
  StretchBlt(D.Canvas(), 0, 0, 4, 2, S.Canvas(), 0, 0, 2, 1, SRCCOPY);
  EXPECT_EQ(Art(D), "##rr\n##rr\n");
  StretchBlt(D.Canvas(), 4, 0, -4, 1, S.Canvas(), 0, 0, 2, 1, SRCCOPY);
  EXPECT_EQ(Art(D), "rr##\n##rr\n");
  TBitmap T(4, 1);
  // Source pixels of colour 0x000000 are skipped, leaving the destination's white under the black
  // half.
  TransparentBlt(T.Canvas(), 0, 0, 4, 1, S.Canvas(), 0, 0, 2, 1, 0x000000);
  EXPECT_EQ(Art(T), "..rr\n");
  // Overlapping copy inside one bitmap.
  TBitmap O(4, 1);
  O.SetPixel(0, 0, clBlack);
  O.SetPixel(1, 0, clRed);
  // Copying columns 0..2 to 1..3 inside one bitmap gives black, black, red, white: each source
  // pixel is read before it is overwritten.
  BitBlt(O.Canvas(), 1, 0, 3, 1, O.Canvas(), 0, 0, SRCCOPY);
  EXPECT_EQ(Art(O), "##r.\n");
}

TEST(Blits, StretchedRowsMatchNearestNeighbourSampling) {
  // Wide enough for the block-copy runs, in every format that takes the row path.
  for (TPixelFormat F : {TPixelFormat::pf32bit, TPixelFormat::pf24bit, TPixelFormat::pf8bit}) {
    TBitmap S(100, 3, F);
    for (int Y = 0; Y < 3; ++Y)
      for (int X = 0; X < 100; ++X) S.SetPixel(X, Y, RGB(static_cast<uint8_t>(X * 51 % 256), static_cast<uint8_t>(Y * 102), 0));
    for (auto [W, H, Flip] : {std::tuple{157, 5, false}, {64, 3, false}, {101, 7, false}, {130, 3, true}}) {
      TBitmap D(W, H, F);
      int32_t X0 = Flip ? W : 0, DW = Flip ? -W : W;
      StretchBlt(D.Canvas(), X0, 0, DW, H, S.Canvas(), 0, 0, 100, 3, SRCCOPY);
      for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X) {
          // Nearest neighbour: SX = X * 100 / W, SY = Y * 3 / H; at W 157 column 156 reads source
          // 99. A flip mirrors SX to 99 - SX.
          int SX = static_cast<int>(static_cast<int64_t>(X) * 100 / W), SY = Y * 3 / H;
          if (Flip) SX = 99 - SX;
          ASSERT_EQ(D.GetPixel(X, Y), S.GetPixel(SX, SY)) << W << "x" << H << " at " << X << "," << Y;
        }
    }
  }
}

// 24-bit stretches move pixels four bytes at a time: through a clip of narrow stripes, every pixel
// between the stripes and right of the last keeps its colour, and the source's last column is read.
TEST(Blits, StretchedTwentyFourBitRowsStayInsideTheirClip) {
  TBitmap S(37, 2, TPixelFormat::pf24bit);
  for (int Y = 0; Y < 2; ++Y)
    for (int X = 0; X < 37; ++X) S.SetPixel(X, Y, RGB(static_cast<uint8_t>(X * 7), static_cast<uint8_t>(Y * 90 + 1), static_cast<uint8_t>(255 - X)));
  TRegion Stripes;
  // Stripes start every 5 columns with width 2 + X % 3: at 0 width 2, at 5 width 4, at 10 width 3,
  // unioned by OR.
  for (int X = 0; X < 80; X += 5) CombineRgn(Stripes, Stripes, CreateRectRgn(X, 0, X + 2 + X % 3, 4), RGN_OR);
  for (auto [W, Flip] : {std::pair{80, false}, {80, true}, {23, false}, {23, true}, {37, true}}) {
    TBitmap D(80, 4, TPixelFormat::pf24bit);
    D.Canvas()->Brush()->SetColor(static_cast<TColor>(0x5A5A5A));
    // A grey fill first, so any pixel the stretch should not touch is recognisable.
    D.Canvas()->FillRect(TRect(0, 0, 80, 4));
    SelectClipRgn(D.Canvas()->Handle(), &Stripes);
    StretchBlt(D.Canvas(), Flip ? W : 0, 0, Flip ? -W : W, 4, S.Canvas(), 0, 0, 37, 2, SRCCOPY);
    for (int Y = 0; Y < 4; ++Y)
      for (int X = 0; X < 80; ++X) {
        int SX = static_cast<int>(static_cast<int64_t>(X) * 37 / W);
        if (Flip) SX = 36 - SX;
        // Inside the stretched width and a stripe the pixel comes from source (SX, Y / 2), two
        // source rows spread over four; everywhere else it stays grey.
        TColor Want = X < W && Stripes.Contains(X, Y) ? S.GetPixel(SX, Y / 2) : static_cast<TColor>(0x5A5A5A);
        ASSERT_EQ(D.GetPixel(X, Y), Want) << W << (Flip ? " mirrored" : "") << " at " << X << "," << Y;
      }
  }
}

TEST(Blits, TwentyFourAndThirtyTwoBitRowsConvert) {
  TBitmap S24(40, 2, TPixelFormat::pf24bit), S32(40, 2, TPixelFormat::pf32bit);
  for (int X = 0; X < 40; ++X) {
    S24.SetPixel(X, 1, RGB(static_cast<uint8_t>(X), 7, 200));
    S32.SetPixel(X, 1, RGB(9, static_cast<uint8_t>(X * 3), 1));
  }
  for (bool Stretch : {false, true}) {
    TBitmap D32(40, 2, TPixelFormat::pf32bit), D24(40, 2, TPixelFormat::pf24bit);
    // Stretching takes 20 source columns onto 40, so destination X reads source X / 2.
    StretchBlt(D32.Canvas(), 0, 0, 40, 2, S24.Canvas(), 0, 0, Stretch ? 20 : 40, 2, SRCCOPY);
    StretchBlt(D24.Canvas(), 0, 0, 40, 2, S32.Canvas(), 0, 0, Stretch ? 20 : 40, 2, SRCCOPY);
    for (int X = 0; X < 40; ++X) {
      int SX = Stretch ? X / 2 : X;
      ASSERT_EQ(D32.GetPixel(X, 1), S24.GetPixel(SX, 1)) << X;
      ASSERT_EQ(D24.GetPixel(X, 1), S32.GetPixel(SX, 1)) << X;
      ASSERT_EQ(static_cast<uint8_t*>(D32.ScanLine(1))[4 * X + 3], 0);  // no alpha from 24-bit rows
    }
  }
}

// A window-sized copy from 24 to 32 bits is spread over the cores and widened many pixels a step;
// every width leaves a different tail.
TEST(Blits, LargeTwentyFourToThirtyTwoBitCopiesKeepEveryPixel) {
  // Widths around 16 and beyond leave tails of different lengths after the many-pixel steps, and H
  // 131 makes uneven shares.
  for (int W : {16, 17, 18, 34, 517, 1024, 1281}) {
    const int H = 131;
    TBitmap S24(W, H, TPixelFormat::pf24bit), D32(W, H, TPixelFormat::pf32bit);
    for (int Y = 0; Y < H; ++Y) {
      uint8_t* Row = static_cast<uint8_t*>(S24.ScanLine(Y));
      for (int I = 0; I < 3 * W; ++I) Row[I] = static_cast<uint8_t>(I * 31 + Y * 7 + 1);
    }
    BitBlt(D32.Canvas(), 0, 0, W, H, S24.Canvas(), 0, 0, SRCCOPY);
    for (int Y = 0; Y < H; ++Y) {
      const uint8_t* In = static_cast<uint8_t*>(S24.ScanLine(Y));
      const uint8_t* Out = static_cast<uint8_t*>(D32.ScanLine(Y));
      for (int X = 0; X < W; ++X) {
        // Each three-byte source pixel lands in the first three bytes of a four-byte one, the
        // fourth zero.
        ASSERT_EQ(Out[4 * X], In[3 * X]) << W << " at " << X << "," << Y;
        ASSERT_EQ(Out[4 * X + 1], In[3 * X + 1]) << W << " at " << X << "," << Y;
        ASSERT_EQ(Out[4 * X + 2], In[3 * X + 2]) << W << " at " << X << "," << Y;
        ASSERT_EQ(Out[4 * X + 3], 0) << W << " at " << X << "," << Y;
      }
    }
  }
}

// Large stretched copies run in bands; a row that repeats the source row above it must still be right
// at the first row of every band.
TEST(Blits, LargeStretchedCopiesMatchTheNearestSourcePixel) {
  for (TPixelFormat F : {TPixelFormat::pf32bit, TPixelFormat::pf24bit}) {
    // 301 to 640 and 150 to 457 are not whole ratios, so repeated rows fall irregularly; every row
    // is checked, sampled every seventh column, against X * SW / DW, Y * SH / DH.
    const int SW = 301, SH = 150, DW = 640, DH = 457;
    TBitmap S(SW, SH, F), D(DW, DH, F);
    for (int Y = 0; Y < SH; ++Y)
      for (int X = 0; X < SW; ++X) S.SetPixel(X, Y, RGB(static_cast<uint8_t>(X), static_cast<uint8_t>(Y), static_cast<uint8_t>(X ^ Y)));
    StretchBlt(D.Canvas(), 0, 0, DW, DH, S.Canvas(), 0, 0, SW, SH, SRCCOPY);
    for (int Y = 0; Y < DH; ++Y)
      for (int X = 0; X < DW; X += 7)
        ASSERT_EQ(D.GetPixel(X, Y), S.GetPixel(X * SW / DW, Y * SH / DH)) << X << "," << Y;
  }
}

TEST(Blits, DrawHonoursTransparency) {
  TBitmap S(2, 2);
  S.SetPixel(0, 0, clRed);
  S.SetTransparent(true);  // auto mode: the bottom-left colour (white) is transparent
  TBitmap D(2, 2);
  D.Canvas()->Brush()->SetColor(clBlack);
  D.Canvas()->FillRect(TRect(0, 0, 2, 2));
  // White (transparent) source pixels leave the black below; only the red one shows.
  D.Canvas()->Draw(0, 0, &S);
  EXPECT_EQ(Art(D), "r#\n##\n");
}

TEST(Blits, GradientFillInterpolates) {
  TBitmap B(3, 1);
  // Colours have 16 bits per channel, 0 to 0xFF00 over x 0..3; pixel X gets 0xFF * X / 3, so 0x55
  // and 0xAA.
  TRIVERTEX V[2] = {{0, 0, 0, 0, 0, 0}, {3, 1, 0xFF00, 0xFF00, 0xFF00, 0}};
  GRADIENT_RECT R{0, 1};
  GradientFill(B.Canvas(), V, 2, &R, 1, GRADIENT_FILL_RECT_H);
  EXPECT_EQ(B.GetPixel(0, 0), 0u);
  EXPECT_EQ(B.GetPixel(1, 0), 0x555555u);
  EXPECT_EQ(B.GetPixel(2, 0), 0xAAAAAAu);
}

TEST(Bitmap, GrowToRefusesWhatDoesNotFit) {
  TBitmap b(4, 2, TPixelFormat::pf24bit);
  const uint8_t fill[3] = {1, 2, 3};
  // GrowTo refuses a smaller size, an old picture that would cross the new edge (3 + 4 > 6), and
  // one-bit bitmaps; each refusal leaves width 4.
  EXPECT_THROW(b.GrowTo(3, 2, 0, 0, fill), EInvalidGraphicOperation);  // smaller
  EXPECT_THROW(b.GrowTo(6, 2, 3, 0, fill), EInvalidGraphicOperation);  // old picture past the edge
  TBitmap mono(4, 2, TPixelFormat::pf1bit);
  EXPECT_THROW(mono.GrowTo(8, 2, 0, 0, fill), EInvalidGraphicOperation);
  EXPECT_EQ(b.Width(), 4);
  // Grown to 5x3 with the old picture at (1,1): the new top row takes the fill bytes, and row 1's
  // bytes 3..5 hold old pixel (0,0).
  b.GrowTo(5, 3, 1, 1, fill);
  EXPECT_EQ(static_cast<uint8_t*>(b.ScanLine(0))[0], 1);
  EXPECT_EQ(static_cast<uint8_t*>(b.ScanLine(1))[3], 0xFF);  // white from the start
}
