// A handler on the destination canvas clears the view's objects, or frees the view, while one object draws:
// no kind reads or writes the freed record afterwards. The objects' storage is made large (filler records)
// so that freeing it gives its pages back: a late touch of the record then faults instead of passing.
#include <cstring>
#include <string>
#include <vector>

#include "imaging/foundation/canvas.h"
#include "platform/base/streams.h"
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

class VectCanvasHandler : public VectTest, public ::testing::WithParamInterface<TRow> {};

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

// A memo's text is lent to the drawing: a handler that leaves the memo's record in place (or moves it with
// the others) must find the text back there; one that took the record or its text must not get it back.
// Whatever a handler reads of the memo meanwhile (to save it, copy it, keep it for undo) is the memo as it
// is, and a text it sets stays.
enum class TMemoAct { AddOne, AddUntilMoved, FreeOther, FreeOwn, Clear, Load, SetText, Save, Copy, ClearWithUndo };

struct TMemoRow {
  TMemoAct Act;
  TEvent Event;
};

class VectMemoLent : public ::testing::TestWithParam<TMemoRow> {};

TEST_P(VectMemoLent, TextStaysWithItsRecord) {
  const TMemoRow& row = GetParam();
  Headless::Use();
  auto V = std::make_unique<TQuillotVect>(nullptr);
  MakePicture(*V, 200, 150);
  const TWithoutLayer layer(true);
  V->SetObjAntialias(false);
  V->SetForceAntialias(false);
  TQxVObject other;
  other.Kind = K::qvkBox;
  other.x1 = 100, other.y1 = 100, other.x2 = 110, other.y2 = 110;
  const int32_t ho = V->AddObjectCopy(other);
  TQxVObject memo = MakeObject({"Memo", K::qvkMemo});
  memo.Text = std::string("loaded text");
  const int32_t h = V->AddObjectCopy(memo);
  // The same objects, the memo's text aside, for the handler to load.
  TMemoryStream saved;
  V->SaveObjectsToStream(&saved);
  TQxVObject* r = V->ObjectRecord(h);
  r->Text = std::string("memo text");
  r->MemoLayout.reset();
  // Room for one more: a single add leaves the records where they are.
  while (V->ArrayCapacity() < V->ObjectCount() + 4) V->AddObjectCopy(other);

  TQxBitmap b(120, 90, TQxPixelFormat::qx24RGB);
  b.Fill(double(0xFFFFFF));
  if (row.Act == TMemoAct::ClearWithUndo) V->SetObjUndoLimit(5), V->SetObjAutoUndo(true);
  TMemoryStream during;
  int32_t copy = -1;
  TCanvas* c = b.GetTBitmap()->Canvas();
  int calls = 0;
  auto handler = [&](TCanvas*) {
    if (++calls != 1) return;
    switch (row.Act) {
      case TMemoAct::SetText: V->SetObjText(h, "new text"); break;
      case TMemoAct::Save: V->SaveObjectsToStream(&during); break;
      case TMemoAct::Copy: copy = V->AddObjectCopy(*V->ObjectRecord(h)); break;
      case TMemoAct::ClearWithUndo: V->ClearAllObjects(); break;
      case TMemoAct::AddOne: V->AddObjectCopy(other); break;
      case TMemoAct::AddUntilMoved:
        for (const int32_t cap = V->ArrayCapacity(); V->ArrayCapacity() == cap;) V->AddObjectCopy(other);
        break;
      case TMemoAct::FreeOther: V->FreeObjectData(*V->ObjectRecord(ho)); break;
      case TMemoAct::FreeOwn: V->FreeObjectData(*V->ObjectRecord(h)); break;
      case TMemoAct::Clear: V->ClearAllObjects(); break;
      case TMemoAct::Load:
        saved.SetPosition(0);
        ASSERT_TRUE(V->LoadObjectsFromStream(&saved));
        break;
    }
  };
  (row.Event == TEvent::Changing ? c->OnChanging : c->OnChange) = handler;
  V->DrawObjectsTo(true, h, false, b.GetTBitmap());
  c->OnChanging = nullptr;
  c->OnChange = nullptr;
  ASSERT_GE(calls, 1);

  const TQxVObject* after = V->ObjectRecord(h);
  switch (row.Act) {
    case TMemoAct::AddOne:
    case TMemoAct::AddUntilMoved:
    case TMemoAct::FreeOther:
      EXPECT_EQ(after == r, row.Act != TMemoAct::AddUntilMoved);
      ASSERT_TRUE(after && after->Text);
      EXPECT_EQ(*after->Text, "memo text");
      break;
    case TMemoAct::FreeOwn:
      ASSERT_TRUE(after);
      EXPECT_FALSE(after->Text);
      EXPECT_FALSE(after->CharFormats);
      EXPECT_FALSE(after->MemoLayout);
      break;
    case TMemoAct::Clear: EXPECT_EQ(V->ObjectCount(), 0); break;
    case TMemoAct::Load:
      // The loaded memo keeps its own text.
      ASSERT_TRUE(after && after->Text);
      EXPECT_EQ(*after->Text, "loaded text");
      break;
    case TMemoAct::SetText:
      ASSERT_TRUE(after && after->Text);
      EXPECT_EQ(*after->Text, "new text");
      break;
    case TMemoAct::Save: {
      TQuillotVect w(nullptr);
      during.SetPosition(0);
      ASSERT_TRUE(w.LoadObjectsFromStream(&during));
      const TQxVObject* saved = w.ObjectRecord(h);
      ASSERT_TRUE(saved && saved->Text);
      EXPECT_EQ(*saved->Text, "memo text");
      break;
    }
    case TMemoAct::Copy: {
      const TQxVObject* copied = V->ObjectRecord(copy);
      ASSERT_TRUE(copied && copied->Text);
      EXPECT_EQ(*copied->Text, "memo text");
      ASSERT_TRUE(after && after->Text);
      EXPECT_EQ(*after->Text, "memo text");
      break;
    }
    case TMemoAct::ClearWithUndo: {
      EXPECT_EQ(V->ObjectCount(), 0);
      V->CommitPendingUndo();
      ASSERT_TRUE(V->RestoreObjUndo(V->ObjUndoCount() - 1));
      const TQxVObject* undone = V->ObjectRecord(h);
      ASSERT_TRUE(undone && undone->Text);
      EXPECT_EQ(*undone->Text, "memo text");
      break;
    }
  }
}

std::vector<TMemoRow> MemoRows() {
  std::vector<TMemoRow> r;
  for (TMemoAct a : {TMemoAct::AddOne, TMemoAct::AddUntilMoved, TMemoAct::FreeOther, TMemoAct::FreeOwn,
                     TMemoAct::Clear, TMemoAct::Load, TMemoAct::SetText, TMemoAct::Save, TMemoAct::Copy,
                     TMemoAct::ClearWithUndo})
    for (TEvent e : {TEvent::Changing, TEvent::Change}) r.push_back({a, e});
  return r;
}

std::string MemoRowName(const ::testing::TestParamInfo<TMemoRow>& I) {
  static const char* acts[] = {"AddOne", "AddUntilMoved", "FreeOther", "FreeOwn", "Clear",
                               "Load",   "SetText",       "Save",      "Copy",    "ClearWithUndo"};
  return std::string(acts[int(I.param.Act)]) + (I.param.Event == TEvent::Changing ? "Changing" : "Change");
}

INSTANTIATE_TEST_SUITE_P(Acts, VectMemoLent, ::testing::ValuesIn(MemoRows()), MemoRowName);

// The composited roads draw a record's alpha pass in a gray: a drawing handler of that pass sees, saves and
// leaves the record in its own colours, also when it moved the records.
enum class TPassRoad { SoftShadow, Supersampled };
enum class TPassAct { AddOne, AddUntilMoved, Save };

struct TPassRow {
  TPassRoad Road;
  TPassAct Act;
};

class VectAlphaPassColours : public ::testing::TestWithParam<TPassRow> {};

TEST_P(VectAlphaPassColours, RecordKeepsItsOwn) {
  const TPassRow& row = GetParam();
  Headless::Use();
  auto V = std::make_unique<TQuillotVect>(nullptr);
  MakePicture(*V, 200, 150);
  const TWithoutLayer layer(true);
  V->SetObjAntialias(false);
  V->SetForceAntialias(row.Road == TPassRoad::Supersampled);
  TQxVObject o;
  o.Kind = K::qvkBox;
  o.x1 = 10, o.y1 = 10, o.x2 = 80, o.y2 = 60;
  o.PenColor = 0x0000FF;
  o.BrushColor = 0x00FF00;
  o.Transparency = 200;
  if (row.Road == TPassRoad::SoftShadow) o.SoftShadow.Enabled = true, o.SoftShadow.Radius = 3;
  const int32_t h = V->AddObjectCopy(o);
  TQxVObject filler;
  filler.Kind = K::qvkBox;
  // Room for one more: a single add leaves the records where they are.
  while (V->ArrayCapacity() < V->ObjectCount() + 4) V->AddObjectCopy(filler);
  TMemoryStream during;
  int alphaCalls = 0;
  V->OnBeforeDrawObject = [&](TObject*, int32_t, TBitmap*, const TRect&, bool AlphaPass, bool&) {
    if (!AlphaPass || ++alphaCalls != 1) return;
    switch (row.Act) {
      case TPassAct::AddOne: V->AddObjectCopy(filler); break;
      case TPassAct::AddUntilMoved:
        for (const int32_t cap = V->ArrayCapacity(); V->ArrayCapacity() == cap;) V->AddObjectCopy(filler);
        break;
      case TPassAct::Save: V->SaveObjectsToStream(&during); break;
    }
  };
  TQxBitmap b(200, 150, TQxPixelFormat::qx24RGB);
  b.Fill(double(0xFFFFFF));
  V->DrawObjectsTo(true, h, true, b.GetTBitmap());
  V->OnBeforeDrawObject = nullptr;
  ASSERT_GE(alphaCalls, 1);
  auto own = [](const TQxVObject* r) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->PenColor, TColor(0x0000FF));
    EXPECT_EQ(r->BrushColor, TColor(0x00FF00));
    EXPECT_EQ(r->Transparency, 200);
  };
  own(V->ObjectRecord(h));
  if (row.Act == TPassAct::Save) {
    TQuillotVect w(nullptr);
    during.SetPosition(0);
    ASSERT_TRUE(w.LoadObjectsFromStream(&during));
    own(w.ObjectRecord(h));
  }
}

std::string PassRowName(const ::testing::TestParamInfo<TPassRow>& I) {
  static const char* acts[] = {"AddOne", "AddUntilMoved", "Save"};
  return std::string(I.param.Road == TPassRoad::SoftShadow ? "SoftShadow" : "Supersampled") + acts[int(I.param.Act)];
}

INSTANTIATE_TEST_SUITE_P(
    Roads, VectAlphaPassColours,
    ::testing::Values(TPassRow{TPassRoad::SoftShadow, TPassAct::AddOne}, TPassRow{TPassRoad::SoftShadow, TPassAct::AddUntilMoved},
                      TPassRow{TPassRoad::SoftShadow, TPassAct::Save}, TPassRow{TPassRoad::Supersampled, TPassAct::AddOne},
                      TPassRow{TPassRoad::Supersampled, TPassAct::AddUntilMoved},
                      TPassRow{TPassRoad::Supersampled, TPassAct::Save}),
    PassRowName);

// A handler on the destination's canvas frees the view while its background (and wallpaper) is painted:
// nothing of the view, the wallpaper included, is read afterwards. Each style at each of its first calls.
enum class TBackdrop { SolidNormal, SolidTiled, ChessStretched, PhotoLikeTiled };

class VectBackgroundFreesView : public ::testing::TestWithParam<TBackdrop> {};

TEST_P(VectBackgroundFreesView, NothingReadAfter) {
  Headless::Use();
  const TBackdrop row = GetParam();
  auto compose = [&](int At, TEvent Event) {
    auto V = std::make_unique<TQuillotVect>(nullptr);
    V->SetBounds(0, 0, 200, 150);
    MakePicture(*V, 40, 30);
    {
      TBitmap tile(64, 64, TPixelFormat::pf24bit);
      TPicture wall;
      wall.SetGraphic(&tile);
      V->SetWallPaper(&wall);
    }
    const bool tiled = row == TBackdrop::SolidTiled || row == TBackdrop::PhotoLikeTiled;
    V->SetWallPaperStyle(tiled ? TQxWallPaperStyle::qxwoTile
                         : row == TBackdrop::ChessStretched ? TQxWallPaperStyle::qxwoStretch
                                                            : TQxWallPaperStyle::qxwoNormal);
    V->SetBackgroundStyle(row == TBackdrop::ChessStretched   ? TQxBackgroundStyle::qxbsChessboard
                          : row == TBackdrop::PhotoLikeTiled ? TQxBackgroundStyle::qxbsPhotoLike
                                                             : TQxBackgroundStyle::qxbsSolid);
    // A hatched board is filled cell by cell through the canvas.
    V->SetChessboardStyle(50, TBrushStyle::bsCross);
    TQxBitmap b(200, 150, TQxPixelFormat::qx24RGB);
    b.Fill(double(0xFFFFFF));
    TCanvas* c = b.GetTBitmap()->Canvas();
    int calls = 0;
    (Event == TEvent::Changing ? c->OnChanging : c->OnChange) = [&](TCanvas*) {
      if (++calls == At) V.reset();
    };
    V->ComposeLayersTo(&b, nullptr, nullptr, true, true);
    c->OnChanging = nullptr;
    c->OnChange = nullptr;
    if (At > 0 && calls >= At) {
      EXPECT_EQ(V, nullptr) << "at call " << At;
    }
    return calls;
  };
  for (TEvent e : {TEvent::Changing, TEvent::Change}) {
    const int n = compose(0, e);
    // The background, then the wallpaper.
    ASSERT_GE(n, 2);
    for (int at = 1; at <= n; ++at) compose(at, e);
  }
}

std::string BackdropName(const ::testing::TestParamInfo<TBackdrop>& I) {
  static const char* names[] = {"SolidNormal", "SolidTiled", "ChessStretched", "PhotoLikeTiled"};
  return names[int(I.param)];
}

INSTANTIATE_TEST_SUITE_P(Styles, VectBackgroundFreesView,
                         ::testing::Values(TBackdrop::SolidNormal, TBackdrop::SolidTiled, TBackdrop::ChessStretched,
                                           TBackdrop::PhotoLikeTiled),
                         BackdropName);

// A drawing handler frees the view while the objects are drawn into a picture: the view's own, or the
// caller's. Nothing of the view is touched afterwards.
struct TFreesView : TQxVCustomObject {
  std::unique_ptr<TQuillotVect>* Holder = nullptr;
  std::unique_ptr<TQxVCustomObject> Clone() override {
    auto c = std::make_unique<TFreesView>();
    c->Holder = Holder;
    return c;
  }
  // Frees the view, and this object with it: nothing of it is touched after.
  void Paint(TBitmap*, int32_t, int32_t, int32_t, int32_t, double, double, bool) override { Holder->reset(); }
};

enum class TFreer { CustomPaint, BeforeDrawObject };
enum class TInto { CallersBitmap, OwnPicture };

struct TIntoRow {
  TFreer Freer;
  TInto Into;
};

class VectDrawIntoFreesView : public ::testing::TestWithParam<TIntoRow> {};

TEST_P(VectDrawIntoFreesView, NothingTouchedAfter) {
  const TIntoRow& row = GetParam();
  Headless::Use();
  auto V = std::make_unique<TQuillotVect>(nullptr);
  MakePicture(*V, 200, 150);
  TQxVObject o;
  o.x1 = 10, o.y1 = 10, o.x2 = 80, o.y2 = 60;
  if (row.Freer == TFreer::CustomPaint) {
    o.Kind = K::qvkCustom;
    auto custom = std::make_unique<TFreesView>();
    custom->Holder = &V;
    o.Custom = std::move(custom);
  } else {
    o.Kind = K::qvkBox;
    V->OnBeforeDrawObject = [&V](TObject*, int32_t, TBitmap*, const TRect&, bool, bool&) { V.reset(); };
  }
  V->AddObjectCopy(o);
  TQxBitmap b(120, 90, TQxPixelFormat::qx24RGB);
  b.Fill(double(0xFFFFFF));
  if (row.Into == TInto::CallersBitmap)
    V->DrawObjectsIntoBitmap(&b, true, QxHandleNone);
  else
    V->DrawObjectsIntoImage(true);
  EXPECT_EQ(V, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, VectDrawIntoFreesView,
    ::testing::Values(TIntoRow{TFreer::CustomPaint, TInto::CallersBitmap}, TIntoRow{TFreer::CustomPaint, TInto::OwnPicture},
                      TIntoRow{TFreer::BeforeDrawObject, TInto::CallersBitmap},
                      TIntoRow{TFreer::BeforeDrawObject, TInto::OwnPicture}),
    [](const ::testing::TestParamInfo<TIntoRow>& I) {
      return std::string(I.param.Freer == TFreer::CustomPaint ? "CustomPaint" : "BeforeDrawObject") +
             (I.param.Into == TInto::CallersBitmap ? "CallersBitmap" : "OwnPicture");
    });

// A handler on the back buffer's canvas clears the objects or frees the view at any one call of the objects'
// paint, the selection grips and the polyline handles included: nothing of the view is touched after.
enum class TGripsSetup { TwoSelected, PolylineHandles };

struct TGripsRow {
  TGripsSetup Setup;
  TAct Act;
};

class VectGripsHandler : public ::testing::TestWithParam<TGripsRow> {};

TEST_P(VectGripsHandler, EveryCallOfThePaint) {
  const TGripsRow& row = GetParam();
  Headless::Use();
  auto paint = [&](int At) {
    auto V = std::make_unique<TQuillotVect>(nullptr);
    V->SetBounds(0, 0, 200, 150);
    MakePicture(*V, 200, 150);
    const TWithoutLayer layer(true);
    V->SetObjAntialias(false);
    V->SetForceAntialias(false);
    TQxVObject box = MakeObject({"Box", K::qvkBox});
    if (row.Setup == TGripsSetup::TwoSelected) {
      V->SelectObject(V->AddObjectCopy(MakeObject({"Angle", K::qvkAngle})));
      V->AddToSelection(V->AddObjectCopy(box));
    } else {
      V->AddObjectCopy(box);
      V->SelectObject(V->AddObjectCopy(MakeObject({"Polyline", K::qvkPolyline})));
      V->SetObjectInteract(TQxObjectInteract{TQxObjectInteractItems::oiEdit, TQxObjectInteractItems::oiPolylinePoints});
    }
    TBitmap back(200, 150, TPixelFormat::pf24bit);
    int calls = 0;
    back.Canvas()->OnChanging = [&](TCanvas*) {
      if (++calls != At) return;
      if (row.Act == TAct::Clear) V->ClearAllObjects();
      if (row.Act == TAct::Free) V.reset();
    };
    V->PaintObjects(&back);
    back.Canvas()->OnChanging = nullptr;
    if (At > 0 && calls >= At) {
      if (row.Act == TAct::Clear) {
        EXPECT_EQ(V->ObjectCount(), 0) << "at call " << At;
      } else {
        EXPECT_EQ(V, nullptr) << "at call " << At;
      }
    }
    return calls;
  };
  const int n = paint(0);
  // The grips come last: the paint reaches them.
  ASSERT_GT(n, row.Setup == TGripsSetup::TwoSelected ? 3 + 8 : 4);
  for (int at = 1; at <= n; ++at) paint(at);
}

INSTANTIATE_TEST_SUITE_P(
    Setups, VectGripsHandler,
    ::testing::Values(TGripsRow{TGripsSetup::TwoSelected, TAct::Clear}, TGripsRow{TGripsSetup::TwoSelected, TAct::Free},
                      TGripsRow{TGripsSetup::PolylineHandles, TAct::Clear},
                      TGripsRow{TGripsSetup::PolylineHandles, TAct::Free}),
    [](const ::testing::TestParamInfo<TGripsRow>& I) {
      return std::string(I.param.Setup == TGripsSetup::TwoSelected ? "TwoSelected" : "PolylineHandles") +
             (I.param.Act == TAct::Clear ? "Clear" : "Free");
    });

}  // namespace
