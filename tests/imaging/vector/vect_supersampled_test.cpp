// Highlighted objects drawn supersampled (twice the size, then reduced) on a long picture: the picture under
// the object is taken into the work bitmap where the object can reach, not along the picture's whole length.
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/canvas.h"
#include "platform/graphics/draw_work.h"
#include "vect_fixture.h"

namespace {

using K = TQxVObjectKind;

constexpr int32_t kW = 61, kH = 3000;

struct TCase {
  K Kind;
  TRect Box;
  bool Shadow;
  bool Near;  // the object's box lies in the picture's first rows, or beside them
};

TQxVObject Make(const TCase& C) {
  TQxVObject o;
  o.Kind = C.Kind, o.x1 = C.Box.Left, o.y1 = C.Box.Top, o.x2 = C.Box.Right, o.y2 = C.Box.Bottom;
  o.PenWidth = 3, o.PenStyle = TPenStyle::psDash, o.PenColor = 0x2050A0;
  o.BrushStyle = TBrushStyle::bsSolid, o.BrushColor = 0x40C0F0, o.Transparency = 200, o.Highlight = true;
  o.SoftShadow.Enabled = C.Shadow, o.SoftShadow.Radius = 2.5, o.SoftShadow.OffsetX = 3, o.SoftShadow.OffsetY = -2;
  o.SoftShadow.Intensity = 70;
  if (C.Kind == K::qvkPolyline) {
    o.Points = {TPoint(0, 0), TPoint(10, 5), TPoint(3, 9), TPoint(9, 1)};
    o.PointBounds = TRect(0, 0, 10, 9);
  }
  if (C.Kind == K::qvkText || C.Kind == K::qvkLabelledLine) o.Text = "label";
  return o;
}

// Stripes of one pixel in both directions: a copy taken from the wrong place, or stretched wrongly, shows.
std::unique_ptr<TQxBitmap> Picture() {
  auto b = std::make_unique<TQxBitmap>(kW, kH, TQxPixelFormat::qx24RGB);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x)
      b->SetPixel24(x, y, TQxRGB{uint8_t(x * 4), uint8_t(y * 7), uint8_t((x + y) % 2 ? 200 : 90)});
  return b;
}

int64_t Differing(TQxBitmap& A, TQxBitmap& B) {
  int64_t n = 0;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) n += !(A.GetPixel24(x, y) == B.GetPixel24(x, y));
  return n;
}

}  // namespace

// Each figure kind, shadowed or not, inside the picture's first rows, reaching far past it, and beside it.
// A fresh view takes the whole picture into its work bitmap for its first object; drawn again, the view
// takes only what the object reaches, and the pictures agree pixel for pixel. That costs a few hundred rows
// of the work bitmap for an object near the top (the picture's whole length before).
TEST(SupersampledHighlight, TakesThePictureWhereTheObjectReaches) {
  Headless::Use();
  SetTestFontMode(true);
  const TRect inside(10, 20, 50, 60), partly(10, 20, 2000000, 6000000), beside(70, 20, 120, 60);
  std::vector<TCase> cases;
  for (const K kind : {K::qvkLine, K::qvkBox, K::qvkEllipse, K::qvkArc, K::qvkPolyline, K::qvkLabelledLine, K::qvkText})
    for (const bool shadow : {false, true})
      for (const auto& [box, near] : {std::pair{inside, true}, std::pair{partly, false}, std::pair{beside, true}})
        cases.push_back({kind, box, shadow, near});
  GdiPlusSetLibraryAvailable(false);
  for (const TCase& C : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(C.Kind) << " box " << C.Box.Left << "," << C.Box.Top << "-"
                                    << C.Box.Right << "," << C.Box.Bottom << (C.Shadow ? " shadowed" : ""));
    TQuillotVect view(nullptr);
    view.OffscreenMode = true;
    view.AddObjectCopy(Make(C));
    const auto whole = Picture(), again = Picture();
    view.DrawObjectsIntoBitmap(whole.get(), true, QxHandleNone);
    QvDrawWork() = {};
    view.DrawObjectsIntoBitmap(again.get(), true, QxHandleNone);
    const int64_t work = QvDrawWork().WorkPixels;
    EXPECT_EQ(Differing(*whole, *again), 0);
    // Twice the width and some 400 rows of the work bitmap, prepared and taken from the picture.
    if (C.Near) {
      EXPECT_LE(work, 2 * (2 * kW * 2 * 400));
    }
  }
  GdiPlusSetLibraryAvailable(true);
  SetTestFontMode(false);
}
