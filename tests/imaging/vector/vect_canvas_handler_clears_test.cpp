// A handler on the destination canvas clears the view's objects, or frees the view, while one object draws:
// no kind reads or writes the freed record afterwards. The objects' storage is made large (filler records)
// so that freeing it gives its pages back: a late touch of the record then faults instead of passing.
#include <cstring>
#include <string>
#include <vector>

#include "imaging/foundation/canvas.h"
#include "vect_fixture.h"

namespace {

using K = TQxVObjectKind;

enum class TRoad { Plain, Antialiased };
enum class TEvent { Changing, Change };
// What the handler does: nothing (it only watches), clear the objects, or free the view.
enum class TAct { Watch, Clear, Free };

struct TKindCase {
  const char* Name;
  K Kind;
  int RulerStyle = 0;
  // The anti-aliased road sends this kind's text (or everything but its text) through the plain canvas.
  bool FiresWhenAntialiased = false;
};

const TKindCase kKinds[] = {
    {"Line", K::qvkLine},
    {"LabelledLine", K::qvkLabelledLine, 0, true},
    {"Ruler0", K::qvkRuler, 0, true},
    {"Ruler1", K::qvkRuler, 1, true},
    {"Ruler2", K::qvkRuler, 2, true},
    {"Ruler3", K::qvkRuler, 3, true},
    {"Angle", K::qvkAngle, 0, true},
    {"Text", K::qvkText, 0, true},
    {"PathText", K::qvkText, -1, true},
    {"Memo", K::qvkMemo},
    {"Polyline", K::qvkPolyline},
    {"Polygon", K::qvkPolyline, -1},
};

TQxVObject MakeObject(const TKindCase& C) {
  TQxVObject o;
  o.Kind = C.Kind;
  o.x1 = 10, o.y1 = 10, o.x2 = 80, o.y2 = 60;
  o.PenColor = 0x2040C0;
  o.BrushStyle = TBrushStyle::bsClear;
  switch (C.Kind) {
    case K::qvkLine:
    case K::qvkLabelledLine:
      o.StartShape = 1, o.EndShape = 2, o.EndShapeWidth = 7, o.EndShapeLength = 9;
      if (C.Kind == K::qvkLabelledLine) o.Text = std::string("label");
      break;
    case K::qvkRuler:
      o.RulerStyle = uint8_t(C.RulerStyle);
      break;
    case K::qvkAngle:
      o.AnglePoints[0] = TPoint(10, 10), o.AnglePoints[1] = TPoint(60, 10), o.AnglePoints[2] = TPoint(60, 60);
      break;
    case K::qvkText:
      o.Text = std::string("some text along");
      if (C.RulerStyle == -1) o.TextPath = {{0, 0}, {1, 0}, {1, 1}};
      break;
    case K::qvkMemo:
      o.Text = std::string("memo text");
      break;
    case K::qvkPolyline:
      o.Points = {{10, 10}, {60, 40}, {10, 40}, {60, 10}};
      o.PointBounds = TRect(10, 10, 60, 40);
      o.Closed = C.RulerStyle == -1;
      break;
    default:
      break;
  }
  return o;
}

// The plain road is the one without the anti-aliased drawing layer: it is unloaded for the row's length.
struct TWithoutLayer {
  int Unloads = 0;
  explicit TWithoutLayer(bool Unload) {
    while (Unload && GdiPlusEnabled() && Unloads < 100) GdiPlusUnload(), ++Unloads;
  }
  ~TWithoutLayer() {
    while (Unloads-- > 0) GdiPlusLoad();
  }
};

struct TRow {
  TKindCase Kind;
  TRoad Road;
  TEvent Event;
  TAct Act;
};

std::vector<TRow> Rows() {
  std::vector<TRow> r;
  for (const auto& k : kKinds)
    for (TRoad road : {TRoad::Plain, TRoad::Antialiased})
      for (TEvent e : {TEvent::Changing, TEvent::Change})
        for (TAct a : {TAct::Watch, TAct::Clear, TAct::Free}) r.push_back({k, road, e, a});
  return r;
}

class VectCanvasHandler : public ::testing::TestWithParam<TRow> {
 protected:
  void SetUp() override {
    Headless::Use();
    V = std::make_unique<TQuillotVect>(nullptr);
    MakePicture(*V, 200, 150);
  }
  std::unique_ptr<TQuillotVect> V;
};

std::vector<uint8_t> Pixels(TQxBitmap& B) {
  std::vector<uint8_t> p;
  for (int32_t y = 0; y < B.Height(); ++y) {
    const uint8_t* s = B.Scanline(y);
    p.insert(p.end(), s, s + size_t(B.Width()) * 3);
  }
  return p;
}

TEST_P(VectCanvasHandler, NoKindTouchesTheFreedRecord) {
  const TRow& row = GetParam();
  const TWithoutLayer layer(row.Road == TRoad::Plain);
  V->SetObjAntialias(row.Road == TRoad::Antialiased);
  V->SetForceAntialias(false);
  if (row.Act != TAct::Watch) {
    // 64 MB of invisible records: freed, their storage goes back to the system.
    TQxVObject f;
    f.Kind = K::qvkBox;
    f.Flags = 0;
    for (size_t i = 0, n = (size_t(64) << 20) / sizeof(TQxVObject) + 1; i < n; ++i) V->AddObjectCopy(f);
  }
  const int32_t h = V->AddObjectCopy(MakeObject(row.Kind));
  auto draw = [&](TQxBitmap& B) {
    V->DrawObjectsTo(true, h, false, B.GetTBitmap());
    B.SyncFromTBitmap();
  };
  TQxBitmap alone(120, 90, TQxPixelFormat::qx24RGB), b(120, 90, TQxPixelFormat::qx24RGB);
  alone.Fill(double(0xFFFFFF));
  b.Fill(double(0xFFFFFF));
  TRect extent;
  if (row.Act == TAct::Watch) {
    draw(alone);
    extent = V->ObjectRecord(h)->DrawnExtent;
  }

  TCanvas* c = b.GetTBitmap()->Canvas();
  int calls = 0;
  auto handler = [&](TCanvas*) {
    if (++calls != 1) return;
    if (row.Act == TAct::Clear) V->ClearAllObjects();
    if (row.Act == TAct::Free) V.reset();
  };
  (row.Event == TEvent::Changing ? c->OnChanging : c->OnChange) = handler;
  draw(b);
  c->OnChanging = nullptr;
  c->OnChange = nullptr;

  if (row.Road == TRoad::Plain || row.Kind.FiresWhenAntialiased) {
    EXPECT_GE(calls, 1);
  }
  switch (row.Act) {
    case TAct::Watch:
      // A handler that changes nothing changes nothing drawn, nor the extent kept.
      EXPECT_TRUE(Pixels(b) == Pixels(alone));
      EXPECT_EQ(V->ObjectRecord(h)->DrawnExtent, extent);
      break;
    case TAct::Clear:
      if (calls > 0) {
        EXPECT_EQ(V->ObjectCount(), 0);
      }
      break;
    case TAct::Free:
      if (calls > 0) {
        EXPECT_EQ(V, nullptr);
      }
      break;
  }
}

std::string RowName(const ::testing::TestParamInfo<TRow>& I) {
  const TRow& r = I.param;
  static const char* acts[] = {"Watch", "Clear", "Free"};
  return std::string(r.Kind.Name) + (r.Road == TRoad::Plain ? "Plain" : "Antialiased") +
         (r.Event == TEvent::Changing ? "Changing" : "Change") + acts[int(r.Act)];
}

INSTANTIATE_TEST_SUITE_P(Kinds, VectCanvasHandler, ::testing::ValuesIn(Rows()), RowName);

}  // namespace
