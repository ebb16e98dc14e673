/*
 * Tests TQxCanvas, a wrapper that draws a figure either through the anti-aliased layer or through
 * the plain canvas underneath it; it also tests the layer's load count and the preset images. The
 * fixture starts each test with the layer available, at its defaults and loaded once. Most tests
 * draw the same figure two ways and compare the pictures that Pixels makes of them. Other tests
 * check single pixels whose colour follows from the figure's geometry.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "imaging/foundation/canvas.h"
#include "platform/base/exceptions.h"

namespace {

// Every test starts from the start-up defaults with the layer present and loaded once.
class QxCanvasTest : public testing::Test {
 protected:
  // Load runs after availability and defaults are set, so it loads the layer; the use count starts
  // each test at 1, which the first test counts up from.
  void SetUp() override {
    GdiPlusSetLibraryAvailable(true);
    GdiPlusInitDefaults();
    GdiPlusLoad();
  }
  // Availability is restored because some tests switch the layer off.
  void TearDown() override {
    GdiPlusSetLibraryAvailable(true);
    GdiPlusInitDefaults();
  }
};

// Gives one character per pixel and one line per row, so a failed comparison prints both pictures.
// Any colour outside the three named ones, such as an anti-aliased grey, becomes 'o'; a partly
// covered pixel therefore still shows as a difference.
std::string Pixels(const TBitmap& B) {
  std::string S;
  for (int32_t Y = 0; Y < B.Height(); ++Y) {
    for (int32_t X = 0; X < B.Width(); ++X) {
      COLORREF C = B.GetPixel(X, Y);
      S += C == 0xFFFFFF ? '.' : C == 0 ? '#' : C == 0x0000FF ? 'r' : 'o';
    }
    S += '\n';
  }
  return S;
}

}  // namespace

// SetUp's load plus this one makes 2. The first Unload only drops the count, and the second
// unloads the layer and disables it as well.
TEST_F(QxCanvasTest, UseCountKeepsTheLayerLoadedUntilTheLastUser) {
  EXPECT_TRUE(GdiPlusEnabled());
  GdiPlusLoad();
  EXPECT_EQ(GdiPlusUseCount(), 2);
  GdiPlusUnload();
  EXPECT_TRUE(GdiPlusLoaded());
  GdiPlusUnload();
  EXPECT_FALSE(GdiPlusLoaded());
  EXPECT_FALSE(GdiPlusEnabled());
}

// The defaults come first and unavailability after them, so this Load leaves the layer unloaded. A
// is drawn through the wrapper and B straight on its canvas; the two must match pixel for pixel.
TEST_F(QxCanvasTest, WithoutTheLayerEverythingGoesThroughTheCanvas) {
  GdiPlusInitDefaults();
  GdiPlusSetLibraryAvailable(false);
  GdiPlusLoad();
  EXPECT_FALSE(GdiPlusLoaded());
  TBitmap A(12, 12), B(12, 12);
  TQxCanvas C(A.Canvas(), true, true);
  EXPECT_FALSE(C.UseGdiPlus());
  EXPECT_EQ(C.Graphics(), nullptr);
  C.SetSmoothingMode(5);  // does nothing
  EXPECT_EQ(C.Pen()->GdiPlusPen(), nullptr);
  C.Brush()->SetColor(clRed);
  C.Rectangle(1, 1, 10, 9);
  C.DrawLine(0, 11, 5, 11);  // a two-point polygon: both ends drawn
  B.Canvas()->Brush()->SetColor(clRed);
  B.Canvas()->Rectangle(1, 1, 10, 9);
  // Columns 0 to 5 inclusive, to match the two-point polygon that draws both of its ends.
  for (int X = 0; X <= 5; ++X) B.SetPixel(X, 11, 0);
  EXPECT_EQ(Pixels(A), Pixels(B));
}

// The plain canvas calls its OnChanging handler before it draws, and the handler may free what the caller's
// points live in (a view clearing its objects mid-draw): the figure is drawn whole all the same, open or closed.
// The points take 64 MB, so that freeing them gives their pages back and a late read faults.
TEST_F(QxCanvasTest, AHandlerFreeingThePointsBeforeTheyAreDrawnLeavesTheFigureWhole) {
  // 8 << 20 points of 8 bytes each make 64 MB. Even indices are (3, 4) and odd ones (9, 4), so the
  // figure runs back and forth on row 4. The last point (3, 10) makes the final edge run down
  // column 3.
  for (bool Closed : {false, true}) {
    SCOPED_TRACE(Closed ? "polygon" : "polyline");
    auto Figure = [](std::vector<TPoint>& P) {
      P.resize(size_t(8) << 20);
      for (size_t I = 0; I < P.size(); ++I) P[I] = I % 2 ? TPoint(9, 4) : TPoint(3, 4);
      P.back() = TPoint(3, 10);
    };
    TBitmap Want(14, 14), Got(14, 14);
    std::vector<TPoint> Kept;
    Figure(Kept);
    {
      TQxCanvas C(Want.Canvas(), false, false);
      // The second argument is the last index, not a count. Kept stays alive, so Want is the
      // figure drawn without interference.
      Closed ? C.Polygon(Kept.data(), int32_t(Kept.size()) - 1) : C.Polyline(Kept.data(), int32_t(Kept.size()) - 1);
    }
    auto Points = std::make_unique<std::vector<TPoint>>();
    Figure(*Points);
    int Calls = 0;
    // The handler frees Points, so P dangles after the first OnChanging call.
    Got.Canvas()->OnChanging = [&](TCanvas*) { ++Calls, Points.reset(); };
    TQxCanvas C(Got.Canvas(), false, false);
    ASSERT_FALSE(C.UseGdiPlus());
    const TPoint* P = Points->data();
    const int32_t High = int32_t(Points->size()) - 1;
    Closed ? C.Polygon(P, High) : C.Polyline(P, High);
    Got.Canvas()->OnChanging = nullptr;
    EXPECT_GE(Calls, 1);
    EXPECT_EQ(Pixels(Got), Pixels(Want));
    // (3, 8) lies only on the final edge, from (3, 4) to (3, 10). It is black only if the tail of
    // the points was read whole after the handler ran.
    EXPECT_EQ(Got.GetPixel(3, 8), 0u);
  }
}

// Corners given in reverse must draw the same as corners in order.
TEST_F(QxCanvasTest, RectangleOrdersCornersAndIsOnePixelSmallerInside) {
  TBitmap A(14, 14), B(14, 14);
  for (TBitmap* Bm : {&A, &B}) {
    TQxCanvas C(Bm->Canvas(), false, true);
    ASSERT_TRUE(C.UseGdiPlus());
    C.Brush()->SetColor(clRed);
    if (Bm == &A) C.Rectangle(10, 10, 0, 0);
    else C.Rectangle(0, 0, 10, 10);
  }
  EXPECT_EQ(Pixels(A), Pixels(B));
  // A 9 x 9 rectangle at (0, 0): outline on 0 and 9, the fill inside it.
  EXPECT_EQ(A.GetPixel(0, 0), 0u);
  EXPECT_EQ(A.GetPixel(9, 9), 0u);
  EXPECT_EQ(A.GetPixel(9, 4), 0u);
  EXPECT_EQ(A.GetPixel(4, 4), static_cast<COLORREF>(clRed));
  EXPECT_EQ(A.GetPixel(10, 10), 0xFFFFFFu);
  EXPECT_EQ(A.GetPixel(10, 4), 0xFFFFFFu);
}

// With the pen and the brush both clear, no call marks the bitmap; it must stay identical to a
// fresh white one.
TEST_F(QxCanvasTest, ClearPenAndBrushDrawNothingAndThePenComesBack) {
  TBitmap A(12, 12);
  TQxCanvas C(A.Canvas(), true, true);
  C.Pen()->SetStyle(TPenStyle::psClear);
  C.Brush()->SetStyle(TBrushStyle::bsClear);
  C.Rectangle(1, 1, 10, 10);
  C.Ellipse(1, 1, 10, 10);
  C.DrawLine(0, 0, 11, 11);
  EXPECT_EQ(Pixels(A), Pixels(TBitmap(12, 12)));
  // While the pen is clear, the anti-aliased pen holds a zero alpha.
  EXPECT_EQ(C.Pen()->GdiPlusColor() >> 24, 0u);
  // Leaving psClear shows the pen again without another colour write.
  C.Pen()->SetStyle(TPenStyle::psSolid);
  EXPECT_EQ(C.Pen()->GdiPlusPen()->Color >> 24, 255u);
  C.DrawLine(0, 5, 11, 5);
  EXPECT_EQ(A.GetPixel(5, 5), 0u);
}

// The fractional width reaches the anti-aliased pen unchanged; the canvas pen only takes the
// integer 2.
TEST_F(QxCanvasTest, FractionalWidthReachesTheAntiAliasedPen) {
  TBitmap A(20, 12);
  TQxCanvas C(A.Canvas(), false, true);
  C.Pen()->SetWidth(2.5f);
  EXPECT_FLOAT_EQ(C.Pen()->GdiPlusPen()->Width, 2.5f);
  EXPECT_EQ(A.Canvas()->Pen()->Width(), 2);
  C.Pen()->SetWidth(3);
  C.DrawLine(2, 5, 17, 5);
  int Rows = 0;
  // Counts the pure black pixels in column 10. A width of 3 centred on row 5 should cover rows 4
  // to 6 fully.
  for (int Y = 0; Y < 12; ++Y) Rows += A.GetPixel(10, Y) == 0;
  EXPECT_EQ(Rows, 3);
}

// Radii of 100 must behave as 18 and 12, the rectangle's own width and height.
TEST_F(QxCanvasTest, RoundRectCornersAreLimitedToTheRectangle) {
  TBitmap A(24, 16), B(24, 16);
  TQxCanvas CA(A.Canvas(), false, true), CB(B.Canvas(), false, true);
  CA.RoundRect(2, 2, 20, 14, 100, 100);
  CB.RoundRect(2, 2, 20, 14, 18, 12);
  EXPECT_EQ(Pixels(A), Pixels(B));
  EXPECT_NE(Pixels(A), Pixels(TBitmap(24, 16)));
}

TEST_F(QxCanvasTest, TinyEllipsesWithWidePensStayVisible) {
  TBitmap A(20, 20);
  TQxCanvas C(A.Canvas(), false, true);
  C.Pen()->SetWidth(4);
  C.Ellipse(10, 10, 11, 11);
  EXPECT_NE(Pixels(A), Pixels(TBitmap(20, 20)));
}

// Counts inked pixels inside the upper-right quarter and outside it; a few stray pixels near the
// ray ends are allowed.
TEST_F(QxCanvasTest, ArcRunsBetweenTheRays) {
  TBitmap A(40, 40);
  TQxCanvas C(A.Canvas(), false, true);
  // From the ray to the right round to the ray upwards: the upper-right quarter.
  C.Arc(0, 0, 39, 39, 39, 19, 19, 0);
  int UpperRight = 0, Others = 0;
  for (int Y = 0; Y < 40; ++Y)
    for (int X = 0; X < 40; ++X)
      if (A.GetPixel(X, Y) != 0xFFFFFF) (X > 21 && Y < 17 ? UpperRight : Others)++;
  EXPECT_GT(UpperRight, 20);
  EXPECT_LT(Others, 6);
}

TEST_F(QxCanvasTest, TransparencyBlendsAndHatchesFill) {
  TBitmap A(16, 16);
  TQxCanvas C(A.Canvas(), false, true);
  C.Pen()->SetStyle(TPenStyle::psClear);
  C.Brush()->SetColor(clBlack);
  C.Brush()->SetTransparency(128);
  C.FillRect(TRect(0, 0, 9, 9));
  // Transparency 128 of black over white gives 255 × (1 − 128/255) = 127 in each channel.
  EXPECT_EQ(A.GetPixel(3, 3), RGB(127, 127, 127));
  C.Brush()->SetTransparency(255);
  C.Brush()->SetStyle(TBrushStyle::bsCross);
  C.Brush()->SetHatchBackground(clRed);
  C.Brush()->SetHatchBackgroundTransparency(255);
  C.FillRect(TRect(0, 0, 16, 16));
  EXPECT_EQ(A.GetPixel(7, 3), 0u);
  EXPECT_EQ(A.GetPixel(3, 3), static_cast<COLORREF>(clRed));
}

// A canvas with no bitmap makes creating the anti-aliased surface fail, so the constructor throws
// with this message.
TEST_F(QxCanvasTest, AFailingSurfaceRaises) {
  TCanvas NoBitmap;
  try {
    TQxCanvas C(&NoBitmap, true, true);
    FAIL() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "Cannot create TQxCanvas. GdipCreateFromHDC failed.");
  }
  TQxCanvas Fallback(&NoBitmap, true, false);  // the plain road needs no surface up front
  EXPECT_FALSE(Fallback.UseGdiPlus());
}

// Clipped text starts at X, except right-to-left text on a right-to-left surface, which starts past its own
// width and one pixel more; the clip rectangle holds either way.
TEST_F(QxCanvasTest, ClippedTextOutPlacesRightToLeftTextOnARightToLeftSurface) {
  SetTestFontMode(true);
  struct Case {
    uint32_t Flags;
    TCanvasOrientation Orientation;
    int32_t Shift;  // of the first inked column, past X
  };
  const Case cases[] = {
      {0, TCanvasOrientation::coLeftToRight, 0},
      {ETO_RTLREADING, TCanvasOrientation::coLeftToRight, 0},
      {0, TCanvasOrientation::coRightToLeft, 0},
      {ETO_RTLREADING, TCanvasOrientation::coRightToLeft, 13},  // two 6-pixel cells, and one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Flags) + (c.Orientation == TCanvasOrientation::coRightToLeft ? " rtl" : " ltr"));
    TBitmap B(40, 12);
    B.Canvas()->Brush()->SetColor(clWhite);
    B.Canvas()->FillRect(TRect(0, 0, 40, 12));
    B.Canvas()->Font()->SetHeight(-10);
    B.Canvas()->Font()->SetColor(clBlack);
    B.Canvas()->SetTextFlags(c.Flags);
    B.Canvas()->SetCanvasOrientation(c.Orientation);
    TQxCanvas C(B.Canvas(), true, true);
    // The text is placed at X = 3 and clipped at 34. The expected first column is 3 plus the
    // case's Shift.
    C.ClippedTextOut(TRect(0, 0, 34, 12), 3, 1, "ab");
    int32_t first = -1, last = -1;
    // Columns form the outer loop, so first is the leftmost inked column and last the rightmost.
    for (int32_t X = 0; X < 40; ++X)
      for (int32_t Y = 0; Y < 12; ++Y)
        if (B.GetPixel(X, Y) != 0xFFFFFF) {
          if (first < 0) first = X;
          last = X;
        }
    EXPECT_EQ(first, 3 + c.Shift);
    EXPECT_LT(last, 34);
  }
  SetTestFontMode(false);
}

// Free comes first so the list is empty whatever earlier tests did. The second Init must not add
// duplicates.
TEST(PresetImages, FourPngImagesWithTheirRectangles) {
  PresetImagesFree();
  EXPECT_TRUE(PresetImages().empty());
  PresetImagesInit();
  PresetImagesInit();
  ASSERT_EQ(PresetImages().size(), 4u);
  struct Want {
    int32_t Size, W, H, ColourType;
    TRect R;
  } Wants[] = {{9376, 162, 159, 6, TRect(18, 29, 140, 119)},
               {1055, 112, 100, 2, TRect(13, 1, 95, 98)},
               {1252, 163, 108, 3, TRect(30, 14, 147, 92)},
               {3329, 150, 150, 3, TRect(17, 17, 131, 131)}};
  for (size_t I = 0; I < 4; ++I) {
    const TQxPresetImage& P = *PresetImages()[I];
    EXPECT_EQ(P.DataSize, Wants[I].Size);
    EXPECT_EQ(P.Rect, Wants[I].R);
    EXPECT_EQ(P.FileFormat, 8);
    ASSERT_EQ(std::memcmp(P.Data, "\x89PNG\r\n\x1a\n", 8), 0);
    // Reads a big-endian 32-bit value. Per the PNG format, offsets 16 and 20 hold the header's
    // width and height, and byte 25 holds the colour type.
    auto BE = [&](int Off) { return (P.Data[Off] << 24) | (P.Data[Off + 1] << 16) | (P.Data[Off + 2] << 8) | P.Data[Off + 3]; };
    EXPECT_EQ(BE(16), Wants[I].W);
    EXPECT_EQ(BE(20), Wants[I].H);
    EXPECT_EQ(P.Data[25], Wants[I].ColourType);
  }
  PresetImagesFree();
  EXPECT_TRUE(PresetImages().empty());
}
