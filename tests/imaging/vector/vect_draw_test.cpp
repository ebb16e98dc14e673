// Drawing of objects: shapes against pictures computed here by formula, the composited road (transparency,
// highlight, shadow), zoomed pen widths, and screenshots of the kinds whose look a formula does not give.
#include <cmath>
#include <filesystem>
#include <functional>

#include "imaging/foundation/canvas.h"
#include "imaging/io/quillot_io.h"
#include "vect_fixture.h"

namespace {

using K = TQxVObjectKind;
constexpr TColor kRed = 0x0000FF, kBlue = 0xFF0000, kWhite = 0xFFFFFF;

TColor At(TQxBitmap& B, int X, int Y) {
  const TQxRGB c = B.GetPixel24(X, Y);
  return TColor(c.r | (c.g << 8) | (c.b << 16));
}

// Draws the one object into a white 24-bit picture in bitmap coordinates.
std::unique_ptr<TQxBitmap> Render(TQuillotVect& V, const TQxVObject& O, int W = 80, int H = 60, bool AA = false) {
  V.SetObjAntialias(AA);
  V.ClearAllObjects();
  const int32_t h = V.AddObjectCopy(O);
  auto b = std::make_unique<TQxBitmap>(W, H, TQxPixelFormat::qx24RGB);
  b->Fill(double(kWhite));
  V.DrawObjectsIntoBitmap(b.get(), false, h);
  return b;
}

std::string OutDir() {
  const std::string d = std::string(QV_SOURCE_DIR) + "/build/test-shots/vector";
  std::filesystem::create_directories(d);
  return d;
}

void Shot(TQxBitmap& B, const std::string& Name) {
  TQuillotIO io(&B);
  io.SavePngFile(OutDir() + "/" + Name + ".png");
}

// Pixels that disagree with the reference, not counting those the reference leaves open (-1).
int Mismatches(TQxBitmap& B, const std::function<int(int, int)>& Want) {
  int n = 0;
  for (int y = 0; y < B.Height(); ++y)
    for (int x = 0; x < B.Width(); ++x) {
      const int w = Want(x, y);
      if (w >= 0 && At(B, x, y) != TColor(w)) ++n;
    }
  return n;
}

TQxVObject Shape(K Kind, int X1, int Y1, int X2, int Y2) {
  TQxVObject o;
  o.Kind = Kind;
  o.x1 = X1, o.y1 = Y1, o.x2 = X2, o.y2 = Y2;
  o.PenColor = kRed;
  return o;
}

// A ruler with ticks from (10, 40) to (110, 40).
TQxVObject TickRuler(TQxUnits Unit) {
  TQxVObject r = Shape(K::qvkRuler, 10, 40, 110, 40);
  r.RulerUnit = Unit;
  r.RulerStyle = 0;
  r.Font = TQxLogFont{-10, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "DejaVu Sans"};
  return r;
}

}  // namespace

TEST_F(VectTest, BoxMatchesItsRectangle) {
  TQxVObject o = Shape(K::qvkBox, 10, 12, 50, 40);
  o.BrushColor = kBlue;
  o.BrushStyle = TBrushStyle::bsSolid;
  auto b = Render(*V, o);
  Shot(*b, "box");
  EXPECT_EQ(Mismatches(*b, [](int x, int y) {
              const bool in = x >= 10 && x <= 50 && y >= 12 && y <= 40;
              const bool edge = in && (x == 10 || x == 50 || y == 12 || y == 40);
              return edge ? int(kRed) : in ? int(kBlue) : int(kWhite);
            }),
            0);
}

TEST_F(VectTest, EllipseMatchesItsEquation) {
  TQxVObject o = Shape(K::qvkEllipse, 10, 10, 70, 50);
  o.BrushColor = kBlue;
  o.BrushStyle = TBrushStyle::bsSolid;
  o.PenColor = kBlue;
  auto b = Render(*V, o);
  Shot(*b, "ellipse");
  // Pixel centres well inside are filled, well outside untouched; a band of a pixel along the edge is open.
  const double cx = 40.5, cy = 30.5, rx = 30.5, ry = 20.5;
  EXPECT_EQ(Mismatches(*b, [&](int x, int y) {
              const double d = std::hypot((x + 0.5 - cx) / rx, (y + 0.5 - cy) / ry);
              const double band = 1.2 / std::min(rx, ry);
              return d < 1 - band ? int(kBlue) : d > 1 + band ? int(kWhite) : -1;
            }),
            0);
}

TEST_F(VectTest, LinesMatchTheirSegments) {
  struct Case {
    int X1, Y1, X2, Y2, Width;
  } cases[] = {{5, 5, 70, 5, 1}, {5, 5, 5, 50, 1}, {5, 5, 70, 50, 1}, {70, 8, 8, 52, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.X2 * 1000 + c.Y2);
    TQxVObject o = Shape(K::qvkLine, c.X1, c.Y1, c.X2, c.Y2);
    o.PenWidth = c.Width;
    auto b = Render(*V, o);
    const double half = c.Width / 2.0;
    // Distance of a pixel centre to the segment; Inner tells whether it lies beside the segment rather than
    // beyond an end (where the pen's end caps decide).
    bool inner = false;
    auto dist = [&](int x, int y) {
      const double px = x + 0.5, py = y + 0.5, ax = c.X1 + 0.5, ay = c.Y1 + 0.5, bx = c.X2 + 0.5, by = c.Y2 + 0.5;
      const double u = ((px - ax) * (bx - ax) + (py - ay) * (by - ay)) / ((bx - ax) * (bx - ax) + (by - ay) * (by - ay));
      inner = u > 0.05 && u < 0.95;
      const double t = std::clamp(u, 0.0, 1.0);
      return std::hypot(px - (ax + t * (bx - ax)), py - (ay + t * (by - ay)));
    };
    EXPECT_EQ(Mismatches(*b, [&](int x, int y) {
                const double d = dist(x, y);
                return d > half * 1.415 + 0.5 ? int(kWhite) : inner && d < std::max(0.0, half - 0.6) ? int(kRed) : -1;
              }),
              0);
    // The line is there: every column it spans has a pixel of the pen.
    int covered = 0;
    for (int x = std::min(c.X1, c.X2) + 1; x < std::max(c.X1, c.X2); ++x)
      for (int y = 0; y < b->Height(); ++y)
        if (At(*b, x, y) == kRed) {
          ++covered;
          break;
        }
    EXPECT_GE(covered, std::abs(c.X2 - c.X1) - 2);
  }
}

TEST_F(VectTest, TransparentBoxBlendsPenAndBrush) {
  TQxVObject o = Shape(K::qvkBox, 10, 10, 50, 40);
  o.BrushColor = 0x000000;
  o.BrushStyle = TBrushStyle::bsSolid;
  o.Transparency = 128;
  auto b = Render(*V, o);
  const TQxRGB inside = b->GetPixel24(30, 25);
  EXPECT_NEAR(inside.r, 127, 2);
  EXPECT_NEAR(inside.g, 127, 2);
  // A text with transparency goes the composited road; it also ends up half-covered.
  TQxVObject t = Shape(K::qvkText, 5, 5, 75, 55);
  t.Text = "MMMM";
  t.Font = TQxLogFont{0, 0, 0, 0, 700, 0, 0, 0, 0, 0, 0, 0, 0, "DejaVu Sans"};
  t.PenColor = 0;
  t.PenStyle = TPenStyle::psClear;
  t.Transparency = 128;
  auto tb = Render(*V, t);
  Shot(*tb, "text_transparent");
  int darkest = 255;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 80; ++x) darkest = std::min<int>(darkest, tb->GetPixel24(x, y).g);
  EXPECT_NEAR(darkest, 127, 3);
}

TEST_F(VectTest, HighlightBoxAndsThePictureWithItsBrush) {
  TQxVObject o = Shape(K::qvkBox, 10, 10, 50, 40);
  o.Highlight = true;
  o.PenWidth = 4;
  o.BrushColor = 0x00FFFF;  // yellow
  auto b = Render(*V, o);
  Shot(*b, "highlight");
  EXPECT_EQ(At(*b, 30, 25), TColor(0x00FFFF));  // white AND yellow
  EXPECT_EQ(At(*b, 10, 25), kRed);             // a one-pixel outline
  EXPECT_EQ(At(*b, 12, 25), TColor(0x00FFFF));
  EXPECT_EQ(At(*b, 5, 5), kWhite);
}

TEST_F(VectTest, SoftShadowDarkensBesideTheObject) {
  TQxVObject o = Shape(K::qvkBox, 10, 10, 40, 30);
  o.BrushColor = kBlue;
  o.BrushStyle = TBrushStyle::bsSolid;
  o.SoftShadow = TQxVSoftShadow{true, 3.0, 6, 6, 100, TQxRGB{0, 0, 0}};
  auto b = Render(*V, o);
  Shot(*b, "shadow");
  EXPECT_EQ(At(*b, 25, 20), kBlue);
  EXPECT_LT(b->GetPixel24(44, 34).g, 200);  // in the shadow, past the box
  EXPECT_EQ(At(*b, 5, 5), kWhite);          // the other side stays clear
}

TEST_F(VectTest, ZoomedPenWidthFollowsTheZoom) {
  V->SetBounds(0, 0, 300, 300);
  V->OffscreenMode = true;
  MakePicture(*V, 60, 60);
  TQxVObject o = Shape(K::qvkLine, 0, 10, 59, 10);
  V->AddObjectCopy(o);
  for (double zoom : {300.0, 50.0}) {
    SCOPED_TRACE(zoom);
    V->SetZoom(zoom);
    EXPECT_EQ(V->ObjPenWidth(o, zoom / 100, zoom / 100), zoom > 100 ? 3 : 1);
  }
}

TEST_F(VectTest, AngleShowsItsDegreesAndBitmapWithoutPictureIsCrossed) {
  std::string shown;
  V->OnPresentMeasure = [&](TObject*, std::string& Text, double, TQxVValType) { shown = Text; };
  TQxVObject a = Shape(K::qvkAngle, 0, 0, 10, 10);
  a.AnglePoints[0] = {10, 10}, a.AnglePoints[1] = {50, 10}, a.AnglePoints[2] = {50, 50};
  a.Font = TQxLogFont{-10, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "DejaVu Sans"};
  auto b = Render(*V, a);
  Shot(*b, "angle");
  // Both arms, and the degrees written at the vertex ("90.00°" in the screenshot).
  EXPECT_EQ(At(*b, 30, 10), kRed);
  EXPECT_EQ(At(*b, 50, 40), kRed);
  int text = 0;
  for (int y = 11; y < 25; ++y)
    for (int x = 52; x < 80; ++x) text += At(*b, x, y) != kWhite;
  EXPECT_GT(text, 10);
  TQxVObject x = Shape(K::qvkBitmap, 10, 10, 50, 50);
  auto c = Render(*V, x);
  Shot(*c, "bitmap_without_picture");
  EXPECT_EQ(At(*c, 30, 30), kRed);  // the diagonals cross in the middle
  EXPECT_EQ(At(*c, 10, 30), kRed);
  EXPECT_EQ(At(*c, 20, 30), kWhite);
}

TEST_F(VectTest, RulerPresentsItsLengthInItsUnit) {
  V->SetDpiX(254);
  V->SetDpiY(254);
  std::string shown;
  double value = 0;
  V->OnPresentMeasure = [&](TObject*, std::string& Text, double Value, TQxVValType) {
    shown = Text;
    value = Value;
  };
  TQxVObject r = Shape(K::qvkRuler, 10, 30, 110, 30);
  r.RulerUnit = TQxUnits::qxuMILLIMETERS;
  r.RulerStyle = 2;
  r.Font = TQxLogFont{-12, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "DejaVu Sans"};
  auto b = Render(*V, r, 130, 60);
  Shot(*b, "ruler_length");
  EXPECT_NEAR(value, 10.0, 1e-9);  // 100 pixels at 254 dpi
  EXPECT_EQ(shown, "10.00 mm");
  r.RulerStyle = 0;
  r.RulerUnit = TQxUnits::qxuPIXELS;
  r.x2 = 40;
  auto t = Render(*V, r, 130, 60);
  Shot(*t, "ruler_ticks");
  EXPECT_EQ(At(*t, 25, 30), kRed);
}

// The look of the remaining kinds, at 200 % in a view, anti-aliased: written for a person to check.
TEST_F(VectTest, ScreenshotOfEveryKind) {
  V->SetBounds(0, 0, 420, 320);
  V->OffscreenMode = true;
  MakePicture(*V, 210, 160, 0xE0F0FF);
  V->SetZoom(200);
  auto add = [&](K Kind, int X1, int Y1, int X2, int Y2, const std::function<void(TQxVObject&)>& F) {
    TQxVObject o = Shape(Kind, X1, Y1, X2, Y2);
    o.Font = TQxLogFont{-11, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "DejaVu Sans"};
    if (F) F(o);
    return V->AddObjectCopy(o);
  };
  add(K::qvkLine, 5, 5, 60, 30, [](TQxVObject& o) { o.EndShape = 2, o.StartShape = 1, o.PenWidth = 2; });
  add(K::qvkArc, 70, 5, 110, 35, [](TQxVObject& o) { o.StartAngle = 0, o.EndAngle = 3; });
  add(K::qvkText, 120, 5, 200, 25, [](TQxVObject& o) {
    o.Text = "Text";
    o.BrushStyle = TBrushStyle::bsSolid;
    o.BrushColor = 0xCCFFCC;
  });
  add(K::qvkText, 5, 40, 90, 90, [](TQxVObject& o) {
    o.Text = "along a path";
    o.TextPath = {{0, 1}, {0.5, 0}, {1, 1}};
    o.PenStyle = TPenStyle::psClear;
  });
  add(K::qvkText, 100, 40, 200, 70, [](TQxVObject& o) {
    o.Text = "turned";
    o.Font->Escapement = 200;
    o.PenStyle = TPenStyle::psClear;
  });
  add(K::qvkRuler, 10, 100, 100, 130, [](TQxVObject& o) { o.RulerStyle = 2; });
  add(K::qvkPolyline, 110, 80, 200, 120, [](TQxVObject& o) {
    o.Points = {{0, 0}, {10, 8}, {20, 0}, {30, 8}};
    o.PointBounds = TRect(0, 0, 30, 8);
    o.Closed = true;
    o.BrushStyle = TBrushStyle::bsSolid;
    o.BrushColor = 0x80C0FF;
  });
  add(K::qvkMemo, 110, 125, 205, 155, [](TQxVObject& o) {
    o.Text = "memo\nlines";
    o.BrushStyle = TBrushStyle::bsSolid;
    o.BrushColor = 0xFFFFE0;
    o.MemoFrameColor = 0;
  });
  add(K::qvkLabelledLine, 10, 135, 80, 155, [](TQxVObject& o) {
    o.Text = "label";
    o.LabelFrame = 2;
  });
  add(K::qvkEllipse, 150, 60, 200, 78, [](TQxVObject& o) {
    o.BrushStyle = TBrushStyle::bsSolid;
    o.BrushColor = 0x00C000;
    o.Transparency = 140;
    o.SoftShadow = TQxVSoftShadow{true, 3, 4, 4, 80, TQxRGB{40, 0, 0}};
  });
  V->SelectObject(V->DrawingOrder()[6]);
  V->UpdateView();
  V->PaintView();
  TBitmap* bb = V->BackBufferBitmap();
  ASSERT_NE(bb, nullptr);
  TQxBitmap shot;
  shot.AttachTBitmap(bb, false);
  TQxBitmap copy;
  copy.AssignFrom(&shot);
  shot.AttachTBitmap(nullptr, false);
  Shot(copy, "every_kind_200");
  // Something was drawn where each object lies (zoomed 2x).
  for (int32_t h : V->DrawingOrder()) {
    const TQxVObject& o = *V->ObjectRecord(h);
    EXPECT_LT(o.DrawnExtent.Left, o.DrawnExtent.Right) << int(o.Kind);
  }
}

// A memo in a zoomed view: its fill, frame and text stay inside its zoomed box and are its 100 % drawing
// scaled, at every zoom (they were once zoomed twice over, spilling far past the box above 100 %).
TEST_F(VectTest, ZoomedMemoStaysInItsBoxAndScalesWithTheZoom) {
  V->SetBounds(0, 0, 420, 380);
  V->OffscreenMode = true;
  V->SetObjAntialias(false);
  MakePicture(*V, 120, 100);
  TQxVObject m = Shape(K::qvkMemo, 10, 10, 90, 70);
  m.Text = "a memo whose words wrap over lines";
  m.Font = TQxLogFont{-11, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "DejaVu Sans"};
  m.PenColor = kBlue;
  m.BrushStyle = TBrushStyle::bsSolid;
  m.BrushColor = 0xC0FFFF;
  m.MemoFrameColor = 0;
  V->AddObjectCopy(m);
  struct Box {
    int L = INT32_MAX, T = INT32_MAX, R = INT32_MIN, B = INT32_MIN;
    void Grow(int X, int Y) { L = std::min(L, X), T = std::min(T, Y), R = std::max(R, X), B = std::max(B, Y); }
  };
  // Relative to the box's zoomed corner: where the memo drew anything, and where its text's ink is.
  struct Drawn {
    Box Memo, Ink;
    int X1, Y1, X2, Y2;  // the box, zoomed
  };
  auto Paint = [&](double Zoom) {
    V->SetZoom(Zoom);
    V->UpdateView();
    V->PaintView();
    TQxBitmap shot;
    shot.AttachTBitmap(V->BackBufferBitmap(), false);
    TQxBitmap b;
    b.AssignFrom(&shot);
    shot.AttachTBitmap(nullptr, false);
    Shot(b, "memo_" + std::to_string(int(Zoom)));
    Drawn d;
    d.X1 = V->BitmapToScreenX(10), d.Y1 = V->BitmapToScreenY(10);
    d.X2 = V->BitmapToScreenX(90), d.Y2 = V->BitmapToScreenY(70);
    const int px0 = V->BitmapToScreenX(0), py0 = V->BitmapToScreenY(0);
    const int px1 = std::min(V->BitmapToScreenX(120), b.Width()), py1 = std::min(V->BitmapToScreenY(100), b.Height());
    for (int y = std::max(py0, 0); y < py1; ++y)
      for (int x = std::max(px0, 0); x < px1; ++x) {
        const TColor c = At(b, x, y);
        if (c == kWhite) continue;
        d.Memo.Grow(x - d.X1, y - d.Y1);
        // Blue text, smoothed into the pale yellow fill: little red, much blue (the black frame has none).
        const TQxRGB p = b.GetPixel24(x, y);
        if (p.r < 0xA0 && p.b >= 0xA0) d.Ink.Grow(x - d.X1, y - d.Y1);
      }
    return d;
  };
  const Drawn base = Paint(100);
  ASSERT_LT(base.Ink.L, base.Ink.R);
  EXPECT_EQ(base.Memo.L, 0);
  EXPECT_EQ(base.Memo.R, 80);
  EXPECT_EQ(base.Memo.B, 60);
  for (double zoom : {50.0, 200.0, 300.0}) {
    SCOPED_TRACE(zoom);
    const double z = zoom / 100;
    const Drawn d = Paint(zoom);
    // Inside the zoomed box, and filling it but for the rounding of its size.
    EXPECT_EQ(d.Memo.L, 0);
    EXPECT_EQ(d.Memo.T, 0);
    EXPECT_LE(d.Memo.R, d.X2 - d.X1);
    EXPECT_LE(d.Memo.B, d.Y2 - d.Y1);
    EXPECT_GE(d.Memo.R, d.X2 - d.X1 - 2 * z - 1);
    EXPECT_GE(d.Memo.B, d.Y2 - d.Y1 - 2 * z - 1);
    // The text as at 100 %, scaled: its ink lies where the scaled ink lies, give or take a glyph's hinting.
    ASSERT_LT(d.Ink.L, d.Ink.R);
    const double slack = 3 * z + 2;
    EXPECT_NEAR(d.Ink.L, base.Ink.L * z, slack);
    EXPECT_NEAR(d.Ink.T, base.Ink.T * z, slack);
    EXPECT_NEAR(d.Ink.R, base.Ink.R * z, slack);
    EXPECT_NEAR(d.Ink.B, base.Ink.B * z, slack);
    EXPECT_LE(d.Ink.R, d.X2 - d.X1);
    EXPECT_LE(d.Ink.B, d.Y2 - d.Y1);
  }
}

// Text on a path walks characters, not the bytes of their UTF-8: along a straight 120-pixel path each of n
// characters sits at a step of 120 / n from the start, whatever it takes to write it. Screenshots along a
// bend are written for a person to check.
TEST_F(VectTest, TextOnAPathWalksCharacters) {
  struct Case {
    const char* Name;
    std::string Text;
    int Chars;
  } cases[] = {{"ascii", "abc", 3}, {"greek", "\xCE\xB1\xCE\xB2\xCE\xB3", 3}, {"e_acute", "\xC3\xA9", 1},
               {"mixed", "a\xC3\xA9\xE6\x97\xA5z", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TQxVObject o = Shape(K::qvkText, 10, 20, 130, 60);
    o.Text = c.Text;
    o.TextPath = {{0, 0.5}, {1, 0.5}};
    o.CharAngle = 0;
    o.PenStyle = TPenStyle::psClear;
    o.Font = TQxLogFont{-16, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "DejaVu Sans"};
    auto b = Render(*V, o, 150, 80);
    auto inked = [&](int X0, int X1) {
      int n = 0;
      for (int x = std::max(0, X0); x <= std::min(149, X1); ++x)
        for (int y = 0; y < 80; ++y) n += At(*b, x, y) != kWhite;
      return n;
    };
    const int step = 120 / c.Chars;
    for (int k = 0; k < c.Chars; ++k) {
      SCOPED_TRACE(k);
      const int x = 10 + k * step;  // each character is centred on its point
      EXPECT_GT(inked(x - 3, x + 3), 0);
      if (step >= 30) {
        EXPECT_EQ(inked(x + 12, x + step - 12), 0);  // nothing between two characters
      }
    }
    EXPECT_EQ(inked(10 + (c.Chars - 1) * step + 13, 149), 0);  // nothing past the last one
    const TRect e = V->ObjectRecord(V->LastHandle())->DrawnExtent;  // grown around every glyph
    EXPECT_LE(e.Left, 10 - 3);
    EXPECT_GE(e.Right, 10 + (c.Chars - 1) * step + 3);

    o.TextPath = {{0, 1}, {0.5, 0}, {1, 1}};
    o.CharAngle = -10;
    auto bent = Render(*V, o, 150, 80);
    Shot(*bent, std::string("text_on_path_") + c.Name);
  }
}

// Text with broken UTF-8, plain or along a path, is drawn with U+FFFD in place of each broken sequence and
// harms no later text: "abc" in the same face and size inks as before, both ways.
TEST_F(VectTest, BrokenUtf8TextLeavesLaterTextWhole) {
  auto inked = [&](const std::string& Text, bool OnPath) {
    TQxVObject o = Shape(K::qvkText, 10, 20, 130, 60);
    o.Text = Text;
    o.PenStyle = TPenStyle::psClear;
    o.Font = TQxLogFont{-17, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "DejaVu Sans"};
    if (OnPath) {
      o.TextPath = {{0, 0.5}, {1, 0.5}};
      o.CharAngle = 0;
    }
    V->ClearAllObjects();
    auto b = Render(*V, o, 150, 80);
    int n = 0;
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 150; ++x) n += At(*b, x, y) != kWhite;
    return n;
  };
  const int plain = inked("abc", false), path = inked("abc", true);
  ASSERT_GT(plain, 50);
  ASSERT_GT(path, 50);
  const char* bad[] = {"\x80", "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xED\xA0\x80",
                       "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xE2\x82", "\xFF"};
  for (const char* seq : bad) {
    SCOPED_TRACE(testing::PrintToString(std::string(seq)));
    EXPECT_GT(inked(std::string("a") + seq + "b", true), 0);
    EXPECT_GT(inked(std::string("a") + seq + "b", false), 0);
    EXPECT_EQ(inked("abc", false), plain);
    EXPECT_EQ(inked("abc", true), path);
  }
}

// A ruler in millimetres at 254 dpi has a tick every pixel across the line: long ones every 10, middle
// ones halfway, short ones between, each running both ways from the line, and a number by each long one.
TEST_F(VectTest, RulerTicksStepByTenthsOfItsUnit) {
  V->SetDpiX(254);
  V->SetDpiY(254);
  auto b = Render(*V, TickRuler(TQxUnits::qxuMILLIMETERS), 130, 80);
  Shot(*b, "ruler_mm_ticks");
  struct Tick {
    int X, Half;
  };
  for (const Tick& t : {Tick{20, 12}, Tick{15, 8}, Tick{11, 6}, Tick{100, 12}}) {
    SCOPED_TRACE(t.X);
    EXPECT_EQ(At(*b, t.X, 40 - t.Half + 1), kRed);
    EXPECT_EQ(At(*b, t.X, 40 + t.Half - 1), kRed);
    EXPECT_EQ(At(*b, t.X, 40 + t.Half + 2), kWhite);  // the numbers stand on the other side
  }
  // Nothing past the line's end.
  EXPECT_EQ(At(*b, 112, 34), kWhite);
  // Numbers stand beside the long ticks, away from the line.
  int ink = 0;
  for (int y = 0; y < 80; ++y)
    for (int x = 15; x < 26; ++x) ink += y < 27 && At(*b, x, y) != kWhite;
  EXPECT_GT(ink, 0);
}

// A micron ruler at 300 dpi has a tenth of a micron every 0.0012 pixels: only ticks with a free pixel
// between them are drawn (every 200 microns here, 2.4 pixels apart), so the long marks stand ten drawn
// ticks apart (about 24 pixels, 8 across the line) instead of filling every column; nanometres likewise.
TEST_F(VectTest, FineRulerUnitsDrawOnlyTicksThatStandApart) {
  V->SetDpiX(300);
  V->SetDpiY(300);
  for (TQxUnits u : {TQxUnits::qxuMICRONS, TQxUnits::qxuNANOMETERS}) {
    SCOPED_TRACE(int(u));
    TQxVObject r = Shape(K::qvkRuler, 10, 40, 190, 40);
    r.RulerUnit = u;
    r.RulerStyle = 0;
    auto b = Render(*V, r, 200, 80);
    if (u == TQxUnits::qxuMICRONS) Shot(*b, "ruler_micron_ticks");
    // Below the line only the long ticks reach 10 pixels (the numbers stand above it).
    std::vector<int> cols;
    for (int x = 0; x < 200; ++x)
      if (At(*b, x, 50) != kWhite) cols.push_back(x);
    ASSERT_GE(cols.size(), 2u);
    EXPECT_LE(cols.size(), 20u);
    for (size_t i = 1; i < cols.size(); ++i) EXPECT_GE(cols[i] - cols[i - 1], 10) << cols[i];
    // Where every tick reaches, no two stand in neighbouring columns.
    int ticks = 0;
    for (int x = 11; x < 190; ++x) {
      const bool ink = At(*b, x, 36) != kWhite;
      ticks += ink;
      if (ink) {
        EXPECT_EQ(At(*b, x + 1, 36), kWhite) << x;
      }
    }
    EXPECT_GE(ticks, 40);
  }
}

// A ruler in pixels at 100 % has a tenth of a pixel per tick: every 20th tenth is drawn (2 pixels apart,
// the first spacing that leaves a free pixel), long ticks stand 20 pixels apart on whole pixel values, and
// nothing passes the line's end.
TEST_F(VectTest, PixelRulerThinsItsTenthPixelTicks) {
  auto b = Render(*V, TickRuler(TQxUnits::qxuPIXELS), 130, 80);
  Shot(*b, "ruler_pixel_ticks");
  // Below the line (the numbers stand above it): every drawn tick reaches row 45, the middle ones row 47,
  // the long ones row 51.
  struct Row {
    int Y, Every;
  };
  for (const Row& row : {Row{45, 2}, Row{47, 10}, Row{51, 20}}) {
    SCOPED_TRACE(row.Y);
    for (int x = 0; x < 130; ++x) {
      const bool tick = x >= 10 && x < 110 && (x - 10) % row.Every == 0;
      EXPECT_EQ(At(*b, x, row.Y) != kWhite, tick) << x;
    }
  }
  EXPECT_EQ(At(*b, 110, 44), kWhite);  // the end of the line is 100 tenths' worth of ticks away: none there
}

// A measure scale so large that no spacing of tenths parts the ticks (a file gave 1e40) draws the tick at
// the start alone; the tick index once ran out of the 64-bit range there.
TEST_F(VectTest, RulerWhoseTicksCannotStandApartDrawsOnlyItsFirst) {
  for (double scale : {1e40, 1e17}) {
    SCOPED_TRACE(scale);
    V->SetMeasureScale(scale);
    auto b = Render(*V, TickRuler(TQxUnits::qxuPIXELS), 130, 80);
    for (int x = 0; x < 130; ++x) EXPECT_EQ(At(*b, x, 45) != kWhite, x == 10) << x;
  }
}

// A wide line ends in round caps; a thin one stops at its end.
TEST_F(VectTest, WideLinesHaveRoundEnds) {
  TQxVObject o = Shape(K::qvkLine, 20, 30, 60, 30);
  o.PenWidth = 9;
  auto wide = Render(*V, o, 80, 60, true);
  EXPECT_NE(At(*wide, 62, 30), kWhite);  // within the cap's half width beyond the end
  EXPECT_EQ(At(*wide, 64, 26), kWhite);  // the corner a square end would fill
  EXPECT_EQ(At(*wide, 67, 30), kWhite);
  o.PenWidth = 1;
  auto thin = Render(*V, o, 80, 60, true);
  EXPECT_EQ(At(*thin, 62, 30), kWhite);
}


// Supersampling stands in for the anti-aliased drawing layer: with the layer there, the switch leaves the
// objects' pixels as they were; without it, the switch smooths them.
TEST_F(VectTest, SupersamplingOnlyWithoutTheDrawingLayer) {
  const TQxVObject e = Shape(K::qvkEllipse, 5, 5, 50, 40);
  auto draw = [&](TQuillotVect& W, bool Super) {
    W.ClearAllObjects();
    const int32_t h = W.AddObjectCopy(e);
    auto b = std::make_unique<TQxBitmap>(60, 50, TQxPixelFormat::qx24RGB);
    b->Fill(double(kWhite));
    W.DrawObjectsIntoBitmap(b.get(), Super, h);
    return b;
  };
  auto differing = [](TQxBitmap& A, TQxBitmap& B) {
    int n = 0;
    for (int y = 0; y < A.Height(); ++y)
      for (int x = 0; x < A.Width(); ++x) n += At(A, x, y) != At(B, x, y);
    return n;
  };
  ASSERT_TRUE(GdiPlusEnabled());
  auto a = draw(*V, true), b = draw(*V, false);
  EXPECT_EQ(differing(*a, *b), 0);
  // The last user gone, the layer is not loaded again while it is missing.
  V.reset();
  GdiPlusSetLibraryAvailable(false);
  struct Back {
    ~Back() { GdiPlusSetLibraryAvailable(true); }
  } back;
  TQuillotVect W(nullptr);
  MakePicture(W, 200, 150);
  ASSERT_FALSE(GdiPlusEnabled());
  W.SetObjAntialias(false);
  auto c = draw(W, true), d = draw(W, false);
  EXPECT_GT(differing(*c, *d), 50);
}

// The glyph box is the ink of the character, not its cell: compared with the box an independent rasteriser
// (FreeType through Pillow) gives for the same font file and size.
TEST(VectGlyphBox, InkBoxesMatchAnIndependentRasteriser) {
  if (std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") != 0) GTEST_SKIP() << "Pillow is not installed";
  const std::string file = MatchFontFile("Arial", {});
  ASSERT_FALSE(file.empty());
  TBitmap bmp(8, 8);
  TCanvas* c = bmp.Canvas();
  c->Font()->SetName("Arial");
  c->Font()->SetHeight(-40);
  // Characters beyond ASCII are whole code points (e acute, alpha), not their bytes.
  const std::vector<std::string> chars = {".", "M", "g", "T", "|", "\xC3\xA9", "\xCE\xB1"};
  // Pillow draws each character and the pixels it inked are measured.
  std::string cmd = "/usr/bin/python3 -c \"from PIL import Image,ImageDraw,ImageFont\nf=ImageFont.truetype('" +
                    file + "',40)\nfor ch in '.MgT|\\u00e9\\u03b1"
                    "':\n im=Image.new('L',(200,200))\n ImageDraw.Draw(im).text((50,150),ch,font=f,fill=255,"
                    "anchor='ls')\n l,t,r,b=im.getbbox()\n print(r-l,b-t)\"";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  for (const std::string& ch : chars) {
    int pw = 0, ph = 0;
    ASSERT_EQ(fscanf(p, "%d %d", &pw, &ph), 2);
    int32_t h = 0, w = 0;
    QxGlyphBox(c, ch, h, w);
    EXPECT_NEAR(w, pw, 1) << ch;
    EXPECT_NEAR(h, ph, 1) << ch;
  }
  pclose(p);
  // A dot is far lower than the cell of the font; a turned font turns the box.
  int32_t h = 0, w = 0;
  QxGlyphBox(c, ".", h, w);
  EXPECT_LT(h, c->TextHeight(".") / 4);
  int32_t mh = 0, mw = 0, th = 0, tw = 0;
  QxGlyphBox(c, "|", mh, mw);
  c->Font()->SetOrientation(900);
  QxGlyphBox(c, "|", th, tw);
  EXPECT_NEAR(tw, mh, 1);
  EXPECT_NEAR(th, mw, 1);
}

// Coordinates at the ends of the 32-bit range (a file may hold any): every kind draws without its arithmetic
// leaving the range, in picture coordinates and zoomed on screen, and a ruler still measures its full length.
TEST_F(VectTest, ObjectsAtTheEndsOfTheCoordinateRangeDraw) {
  constexpr int32_t lo = INT32_MIN, hi = INT32_MAX;
  const int32_t spans[][4] = {{lo, 5, 100, 5}, {lo, lo, hi, hi}, {hi, 10, -5, lo}, {5, hi, 5, lo}, {hi, hi, hi, hi}};
  auto pic = std::make_unique<TQxBitmap>(6, 4, TQxPixelFormat::qx24RGB);
  for (K kind : {K::qvkLine, K::qvkLabelledLine, K::qvkBox, K::qvkEllipse, K::qvkArc, K::qvkBitmap, K::qvkText,
                 K::qvkMemo, K::qvkRuler, K::qvkPolyline, K::qvkAngle}) {
    for (uint8_t style : {uint8_t(0), uint8_t(1)}) {
      if (style == 1 && kind != K::qvkRuler) continue;
      for (auto& s : spans) {
        SCOPED_TRACE(testing::Message() << "kind " << int(kind) << " style " << int(style) << " span " << s[0] << ","
                                        << s[1] << " " << s[2] << "," << s[3]);
        TQxVObject o = Shape(kind, s[0], s[1], s[2], s[3]);
        o.RulerStyle = style;
        o.Text = "ab";
        o.StartShape = 1, o.EndShape = 2, o.EndShapeWidth = 7, o.EndShapeLength = 9;
        o.StartAngle = 0.25, o.EndAngle = 2.5;
        o.Points = {{lo, lo}, {hi, 0}, {0, hi}};
        o.PointBounds = TRect(lo, lo, hi, hi);
        o.AnglePoints[0] = {s[0], s[1]}, o.AnglePoints[1] = {s[2], s[3]}, o.AnglePoints[2] = {s[2], s[1]};
        o.Font = TQxLogFont{-10, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "DejaVu Sans"};
        V->ClearAllObjects();
        const int32_t h = V->AddObjectCopy(o);
        if (kind == K::qvkBitmap || kind == K::qvkMemo) V->SetObjBitmap(h, pic.get());
        TQxBitmap b(120, 60, TQxPixelFormat::qx24RGB);
        b.Fill(double(kWhite));
        V->DrawObjectsIntoBitmap(&b, false, h);
        for (double zoom : {100.0, 250.0}) {
          V->SetZoom(zoom);
          V->DrawObjectsTo(false, h, false, b.GetTBitmap());
        }
        V->SetZoom(100);
      }
    }
  }
  // The ruler from the far left measures the whole distance and shows the part of it on the picture.
  std::string shown;
  double measured = 0;
  V->OnPresentMeasure = [&](TObject*, std::string& Text, double Value, TQxVValType) { shown = Text, measured = Value; };
  TQxVObject r = Shape(K::qvkRuler, lo, 5, 100, 5);
  r.RulerStyle = 1;
  auto b = Render(*V, r, 120, 20);
  EXPECT_DOUBLE_EQ(measured, 100.0 - double(lo));
  EXPECT_NE(At(*b, 50, 5), kWhite);
}

// Pen widths, end shapes, shadows and font heights at the ends of their range, as a file may state them:
// drawn directly, composited with a shadow or a highlight, at two zooms and into the picture, they draw
// and leave the objects after them drawn as ever.
TEST_F(VectTest, FieldsAtTheEndsOfTheirRangeDraw) {
  constexpr int32_t lo = INT32_MIN, hi = INT32_MAX;
  struct Case {
    const char* Name;
    K Kind;
    std::function<void(TQxVObject&)> Set;
  } cases[] = {
      {"wide line with long ends", K::qvkLine, [](TQxVObject& o) { o.PenWidth = hi, o.EndShapeWidth = hi, o.EndShapeLength = lo; }},
      {"end shapes at the bottom", K::qvkLine, [](TQxVObject& o) { o.EndShapeWidth = lo, o.EndShapeLength = hi, o.StartShape = 1, o.EndShape = 2; }},
      {"shadow far away", K::qvkBox, [](TQxVObject& o) { o.SoftShadow = TQxVSoftShadow{true, 1e300, lo, hi, hi, TQxRGB{0, 0, 0}}; }},
      {"shadow offsets at the bottom", K::qvkEllipse, [](TQxVObject& o) { o.SoftShadow = TQxVSoftShadow{true, -1e300, lo, lo, lo, TQxRGB{9, 9, 9}}; }},
      {"highlight of a wide pen", K::qvkBox, [](TQxVObject& o) { o.PenWidth = lo, o.Highlight = true; }},
      {"text of the tallest font", K::qvkText, [](TQxVObject& o) { o.Font->Height = lo, o.Transparency = 100; }},
      {"text see-through past the bottom", K::qvkText, [](TQxVObject& o) { o.Transparency = -65336; }},
      {"highlight see-through past the top", K::qvkBox, [](TQxVObject& o) { o.Transparency = hi, o.Highlight = true; }},
      {"memo of the tallest font", K::qvkMemo, [](TQxVObject& o) { o.Font->Height = lo, o.SoftShadow.Enabled = true; }},
      {"label of the tallest font", K::qvkLabelledLine, [](TQxVObject& o) { o.Font->Height = hi, o.LabelFrame = 3; }},
  };
  for (const Case& c : cases) {
    for (bool smooth : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.Name << (smooth ? " smoothed" : ""));
      V->SetObjAntialias(smooth);
      V->ClearAllObjects();
      TQxVObject o = Shape(c.Kind, 10, 10, 60, 40);
      o.Text = "ab";
      o.Font = TQxLogFont{-10, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "DejaVu Sans"};
      c.Set(o);
      V->AddObjectCopy(o);
      // An ordinary box after it.
      TQxVObject box = Shape(K::qvkBox, 80, 20, 100, 40);
      box.BrushStyle = TBrushStyle::bsSolid;
      box.BrushColor = 0x0000FF;
      V->AddObjectCopy(box);
      TQxBitmap b(120, 60, TQxPixelFormat::qx24RGB);
      b.Fill(double(kWhite));
      V->DrawObjectsIntoBitmap(&b, false, -3);
      EXPECT_EQ(b.GetPixel24(90, 30).r, 0xFF);
      for (double zoom : {100.0, 250.0}) {
        V->SetZoom(zoom);
        V->DrawObjectsTo(false, QxHandleNone, false, b.GetTBitmap());
      }
      V->SetZoom(100);
    }
  }
  V->SetObjAntialias(true);
}
