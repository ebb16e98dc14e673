// Handlers that free the image view or the vector view (or close their window) while the view paints:
// the paint ends there, nothing reads the freed view, and the form goes on taking input. Handlers that
// change what is being drawn (an outline's points, the objects) end the drawing of it. Run under
// AddressSanitizer to see the reads that are no longer there.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/foundation/bitmap.h"
#include "imaging/processing/transitions.h"
#include "imaging/vector/vect.h"
#include "imaging/view/view.h"
#include "platform/ui/backends/headless/headless.h"
#include "platform/ui/forms.h"
#include "platform/ui/timer.h"
#include "tests/imaging/view/free_in_handler.h"

namespace {

using MI = TQxMouseInteractItems;

class ViewHandlerFixture;

struct TPaintFreeCase {
  const char* Name;
  // Gives the view the handler that frees it (through Drop), and whatever it needs to be called.
  std::function<void(ViewHandlerFixture&)> Arm;
  bool Vector = false;
  bool FreesForm = false;
  // What makes the view run the handler; a full repaint when empty.
  std::function<void(ViewHandlerFixture&)> Act = nullptr;
};

class ViewHandlerFixture : public ::testing::Test {
 public:
  void Make(bool Vector, bool AFreesForm) {
    FreesForm = AFreesForm;
    Headless::Use();
    UseTestUiClock(true);
    Form = std::make_unique<TForm>(nullptr);
    Form->SetBounds(100, 100, 600, 500);
    Form->OnMouseDown = [this](TObject*, TMouseButton, TShiftState, int32_t, int32_t) { Log.push_back("form"); };
    View = Vector ? new TQuillotVect(Form.get()) : new TQuillotView(Form.get());
    View->SetBorderStyle(TBorderStyle::bsNone);
    View->SetCenter(false);
    View->SetParent(Form.get());
    View->SetBounds(0, 0, 400, 300);
    View->CurrentBitmap()->Allocate(200, 150, TQxPixelFormat::qx24RGB);
    View->CurrentBitmap()->Fill(0);
    View->UpdateView();
    Form->Show();
    Application->ProcessMessages();
  }
  void TearDown() override {
    Form.reset();
    Application->ProcessMessages();
    UseTestUiClock(false);
  }
  TQuillotVect* Vect() { return static_cast<TQuillotVect*>(View); }
  // Frees the view, or the whole form for the cases that close their window.
  void Drop() {
    Log.push_back("freed");
    if (FreesForm) Form.reset();
    else delete View;
    View = nullptr;
  }
  // A handler of any shape that frees the view the first time it runs.
  template <class... A>
  std::function<void(A...)> Dropper() {
    return [this](A...) {
      if (View) Drop();
    };
  }
  // A 50 x 40 layer over a quarter-transparent mask layer.
  void AddLayer(bool Masked) {
    TQxLayer* l = View->GetLayer(View->AddLayer());
    l->Bitmap->Allocate(50, 40, TQxPixelFormat::qx24RGB);
    l->Bitmap->Fill(clRed);
    l->PosX = l->PosY = 30;
    if (Masked) {
      TQxLayer* m = View->GetLayer(View->AddLayer());
      m->IsMask = true;
      m->Bitmap->Allocate(50, 40, TQxPixelFormat::qx8g);
      m->Bitmap->Fill(192);
      m->PosX = m->PosY = 30;
      View->SetCurrentLayer(1);
    }
    View->UpdateView();
  }
  // An object of Kind across the picture.
  void AddObject(TQxVObjectKind Kind) {
    TQxVObject o;
    o.Kind = Kind;
    o.x1 = 10, o.y1 = 20, o.x2 = 150, o.y2 = 100;
    o.PenColor = clRed;
    Vect()->AddObjectCopy(o);
  }

  std::unique_ptr<TForm> Form;
  TQuillotView* View = nullptr;
  std::vector<std::string> Log;
  bool FreesForm = false;
};

class ViewPaintFreeInHandler : public ViewHandlerFixture, public ::testing::WithParamInterface<TPaintFreeCase> {
 public:
  void SetUp() override { Make(GetParam().Vector, GetParam().FreesForm); }
};

using T = ViewHandlerFixture;

void ArmBackground(T& t) { t.View->OnDrawBackground = t.Dropper<TObject*, TCanvas*, const TRect&, bool&>(); }
void ArmPaint(T& t) { t.View->OnPaint = t.Dropper<TObject*>(); }
void ArmDrawPolygon(T& t) { t.View->OnDrawPolygon = t.Dropper<TObject*, int32_t, int32_t, TCanvas*, int32_t, int32_t>(); }
void Nothing(T&) {}
// A running cross-dissolve, painted once, and a view whose next paint frees it.
void ArmRunningTransition(T& t) {
  t.View->SetOnTransitionPaint([](TObject*, TBitmap*, TQxTransitionEffects*, int32_t) {});
  TBitmap from(200, 150, TPixelFormat::pf24bit), to(200, 150, TPixelFormat::pf24bit);
  t.View->Transition()->Start(TQxTransitionType::qxttCrossDissolve, from, to, 1000);
  AdvanceUiClock(50);
  Application->ProcessMessages();
  ArmPaint(t);
  t.View->Invalidate();
}
void ArmBeforeDrawObject(T& t) {
  t.AddObject(TQxVObjectKind::qvkBox);
  t.Vect()->OnBeforeDrawObject = t.Dropper<TObject*, int32_t, TBitmap*, const TRect&, bool, bool&>();
}

const TPaintFreeCase kCases[] = {
    {"DrawBackground", ArmBackground},
    {"DrawBackgroundClosesForm", ArmBackground, false, true},
    // The margins beside an opaque picture are painted strip by strip.
    {"DrawBackgroundStrips",
     [](T& t) {
       t.View->SetCenter(true);
       ArmBackground(t);
     }},
    {"DrawBackgroundUnderMaskedLayer",
     [](T& t) {
       t.AddLayer(true);
       ArmBackground(t);
     }},
    {"DrawBackBuffer", [](T& t) { t.View->OnDrawBackBuffer = t.Dropper<TObject*>(); }},
    {"DrawCanvas", [](T& t) { t.View->OnDrawCanvas = t.Dropper<TObject*, TCanvas*, const TRect&>(); }},
    {"Paint", ArmPaint},
    {"PaintClosesForm", ArmPaint, false, true},
    {"DrawPolygon",
     [](T& t) {
       TQxSelectionOutline* o = t.View->CreateOutlineRecord(clRed, clBlue, false, false);
       o->Points = {{10, 10}, {60, 10}, {60, 40}, {10, 40}};
       o->Visible = true;
       t.View->OnDrawPolygon = t.Dropper<TObject*, int32_t, int32_t, TCanvas*, int32_t, int32_t>();
     }},
    {"DrawLayerBox",
     [](T& t) {
       t.AddLayer(false);
       t.View->SetMouseInteract({MI::miMoveLayers});
       t.View->OnDrawLayerBox = t.Dropper<TObject*, TBitmap*, int32_t>();
     }},
    {"DrawLayerGripOverMaskedLayer",
     [](T& t) {
       t.AddLayer(true);
       t.View->SetCurrentLayer(1);
       t.View->SetMouseInteract({MI::miResizeLayers});
       t.View->OnDrawLayerBox = [](TObject*, TBitmap*, int32_t) {};
       t.View->OnDrawLayerGrip = t.Dropper<TObject*, TBitmap*, int32_t, int32_t, const TRect&>();
     }},
    {"TransitionPaint",
     [](T& t) {
       t.View->SetOnTransitionPaint(t.Dropper<TObject*, TBitmap*, TQxTransitionEffects*, int32_t>());
       TBitmap from(200, 150, TPixelFormat::pf24bit), to(200, 150, TPixelFormat::pf24bit);
       t.View->Transition()->Start(TQxTransitionType::qxttCrossDissolve, from, to, 1000);
     }},
    {"BeforeDrawObject", ArmBeforeDrawObject, true},
    {"BeforeDrawObjectClosesForm", ArmBeforeDrawObject, true, true},
    {"BeforeDrawShadowedObject",
     [](T& t) {
       ArmBeforeDrawObject(t);
       t.Vect()->ObjectRecord(0)->SoftShadow.Enabled = true;
     },
     true},
    {"AfterDrawObject",
     [](T& t) {
       t.AddObject(TQxVObjectKind::qvkBox);
       t.Vect()->OnAfterDrawObject = t.Dropper<TObject*, int32_t, TBitmap*, const TRect&, bool, bool&>();
     },
     true},
    {"PresentMeasure",
     [](T& t) {
       t.AddObject(TQxVObjectKind::qvkRuler);
       t.Vect()->OnPresentMeasure = t.Dropper<TObject*, std::string&, double, TQxVValType>();
     },
     true},
    {"BackgroundUnderObjects",
     [](T& t) {
       t.AddObject(TQxVObjectKind::qvkBox);
       ArmBackground(t);
     },
     true},
    // Roads other than a repaint that draw the outline or paint the view.
    {"DrawPolygonOnAddedPoint", ArmDrawPolygon, false, false,
     [](T& t) {
       for (const TPoint p : {TPoint(10, 10), TPoint(60, 10), TPoint(60, 60)})
         if (t.View) t.View->AddSelectionPoint(p.X, p.Y);
     }},
    {"DrawPolygonOnMoveSelectionBy",
     [](T& t) {
       t.View->SelectRect(10, 10, 60, 60, 0);
       Application->ProcessMessages();
       ArmDrawPolygon(t);
     },
     false, false, [](T& t) { t.View->MoveSelectionBy(5, 5); }},
    {"DrawPolygonOnSelectionMovedByMouse", Nothing, false, false,
     [](T& t) {
       t.View->SetMouseInteract({MI::miSelect});
       t.View->SelectRect(20, 20, 60, 40, 0);
       Application->ProcessMessages();
       AdvanceUiClock(1000);
       Headless::MouseMove(t.Form.get(), 40, 30);
       Headless::MouseDown(t.Form.get(), 40, 30);
       ArmDrawPolygon(t);
       Headless::MouseMove(t.Form.get(), 50, 35);
       Headless::MouseUp(t.Form.get(), 50, 35);
     }},
    {"PaintOnTransitionRestart", ArmRunningTransition, false, false,
     [](T& t) {
       TBitmap from(200, 150, TPixelFormat::pf24bit), to(200, 150, TPixelFormat::pf24bit);
       t.View->Transition()->Start(TQxTransitionType::qxttCrossDissolve, from, to, 1000);
     }},
    {"PaintOnPanZoomRestart", ArmRunningTransition, false, false,
     [](T& t) {
       TQxBitmap source;
       source.Allocate(64, 48, TQxPixelFormat::qx24RGB);
       t.View->Transition()->StartPanZoom(&source, TRect(0, 0, 32, 24), TRect(16, 12, 48, 36), 32, 24, 1000);
     }},
    {"PresentMeasureOnRulerDrawnWithMouse", Nothing, true, false,
     [](T& t) {
       t.Vect()->SetObjectInteract({TQxObjectInteractItems::oiRuler});
       AdvanceUiClock(1000);
       Headless::MouseMove(t.Form.get(), 20, 20);
       Headless::MouseDown(t.Form.get(), 20, 20);
       t.Vect()->OnPresentMeasure = t.Dropper<TObject*, std::string&, double, TQxVValType>();
       for (const TPoint p : {TPoint(60, 50), TPoint(80, 60)})
         if (t.View) Headless::MouseMove(t.Form.get(), p.X, p.Y);
       Headless::MouseUp(t.Form.get(), 80, 60);
     }},
};

TEST_P(ViewPaintFreeInHandler, PaintEndsWithItsView) {
  GetParam().Arm(*this);
  // A full repaint of changed content unless the case has its own road, then the timers' turn (a
  // transition paints from its timer).
  if (GetParam().Act) {
    if (View) GetParam().Act(*this);
    Application->ProcessMessages();
  } else if (View) {
    View->UpdateView();
    Application->ProcessMessages();
  }
  for (int i = 0; i < 5 && View; ++i) {
    AdvanceUiClock(50);
    Application->ProcessMessages();
  }
  ExpectTheFormGoesOnWithoutItsView(Form, Log, GetParam().FreesForm);
}

INSTANTIATE_TEST_SUITE_P(Handlers, ViewPaintFreeInHandler, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TPaintFreeCase>& I) { return std::string(I.param.Name); });

using ViewHandlerChangesDrawing = ViewHandlerFixture;

// An outline record whose points OnDrawPolygon replaces with fewer (a new, smaller buffer) is drawn no
// further in that paint; the next paint draws the new points.
TEST_F(ViewHandlerChangesDrawing, OutlinePointsReplacedByDrawPolygon) {
  Make(false, false);
  TQxSelectionOutline* o = View->CreateOutlineRecord(clRed, clBlue, false, false);
  o->Points = {{10, 10}, {60, 10}, {70, 40}, {10, 40}, {5, 30}};
  o->Visible = true;
  std::vector<int32_t> edges;
  View->OnDrawPolygon = [&](TObject*, int32_t Index, int32_t Edge, TCanvas*, int32_t, int32_t) {
    if (Index != 1) return;
    edges.push_back(Edge);
    if (edges.size() == 1) o->Points = std::vector<TPoint>{{5, 5}, {20, 5}, {20, 30}};
  };
  View->Invalidate();
  Application->ProcessMessages();
  ASSERT_EQ(edges, std::vector<int32_t>{0});
  View->Invalidate();
  Application->ProcessMessages();
  EXPECT_EQ(edges, (std::vector<int32_t>{0, 0, 1, 2}));
}

// OnDrawPolygon removing or replacing the layer the outlines are placed through: nothing more is drawn
// through the old layer in that paint (under AddressSanitizer: no read of the freed one).
TEST_F(ViewHandlerChangesDrawing, CurrentLayerRemovedByDrawPolygon) {
  struct Case {
    const char* Name;
    std::function<void(TQuillotView*)> Change;
    std::vector<TPoint> Points;
  };
  const std::vector<TPoint> rect{{10, 10}, {60, 10}, {60, 40}, {10, 40}};
  const std::vector<TPoint> poly{{10, 10}, {60, 10}, {70, 40}, {10, 40}, {5, 30}};
  const Case cases[] = {
      {"ClearLayersRect", [](TQuillotView* V) { V->ClearLayers(); }, rect},
      {"ClearLayersPolygon", [](TQuillotView* V) { V->ClearLayers(); }, poly},
      {"RemoveLayerPolygon", [](TQuillotView* V) { V->RemoveLayer(V->CurrentLayerIndex()); }, poly},
      {"AddLayerRect", [](TQuillotView* V) { V->AddLayer(); }, rect},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    Make(false, false);
    AddLayer(false);
    View->SetCurrentLayer(View->LayerCount() - 1);
    ASSERT_EQ(View->CurrentLayerIndex(), 1);
    View->CurrentLayer()->PosX = 30;
    // Two records, so the next one would be placed through the gone layer too.
    for (int r = 0; r < 2; ++r) {
      TQxSelectionOutline* o = View->CreateOutlineRecord(clRed, clBlue, false, false);
      o->Points = k.Points;
      o->Visible = true;
    }
    // The edges drawn in each paint (the change makes the view paint again, through the new layer).
    std::vector<int32_t> edges;
    View->OnDrawCanvas = [&](TObject*, TCanvas*, const TRect&) { edges.push_back(0); };
    View->OnDrawPolygon = [&](TObject*, int32_t, int32_t, TCanvas*, int32_t, int32_t) {
      ASSERT_FALSE(edges.empty());
      if (++edges.back() == 1 && edges.size() == 1) k.Change(View);
    };
    View->Invalidate();
    Application->ProcessMessages();
    ASSERT_FALSE(edges.empty());
    EXPECT_EQ(edges[0], 1);
    View->OnDrawPolygon = nullptr;
    TearDown();
  }
}

// OnBeforeDrawObject clearing the objects, or adding past the room the array keeps (it moves): the
// walk over the old objects ends, and the next paint draws what there is now.
TEST_F(ViewHandlerChangesDrawing, ObjectsChangedByBeforeDrawObject) {
  struct Case {
    const char* Name;
    bool Shadowed;
    std::function<void(TQuillotVect*)> Change;
    int32_t Left;
  } cases[] = {
      {"cleared", false, [](TQuillotVect* v) { v->ClearAllObjects(); }, 0},
      {"cleared, shadowed", true, [](TQuillotVect* v) { v->ClearAllObjects(); }, 0},
      {"grown past capacity", false,
       [](TQuillotVect* v) {
         TQxVObject o;
         o.Kind = TQxVObjectKind::qvkBox;
         o.x1 = 20, o.y1 = 30, o.x2 = 90, o.y2 = 60;
         for (int32_t cap = v->ArrayCapacity(); v->ArrayCapacity() == cap;) v->AddObjectCopy(o);
       },
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Make(true, false);
    for (int i = 0; i < 3; ++i) AddObject(TQxVObjectKind::qvkBox);
    if (c.Shadowed)
      for (int i = 0; i < 3; ++i) Vect()->ObjectRecord(i)->SoftShadow.Enabled = true;
    Application->ProcessMessages();
    int calls = 0;
    Vect()->OnBeforeDrawObject = [&](TObject*, int32_t, TBitmap*, const TRect&, bool, bool&) {
      if (calls++ == 0) c.Change(Vect());
    };
    View->UpdateView();
    Application->ProcessMessages();
    EXPECT_GE(calls, 1);
    if (c.Left >= 0) EXPECT_EQ(Vect()->ObjectCount(), c.Left);
    else EXPECT_GT(Vect()->ObjectCount(), 3);
    TearDown();
  }
}

// An object added by OnBeforeDrawObject while a see-through, shadowed object is drawn in its alpha pass
// leaves that object where it was: it keeps its own colours and opacity, not the gray of the pass.
TEST_F(ViewHandlerChangesDrawing, AnObjectAddedInTheAlphaPassLeavesTheDrawnOneItsColours) {
  Make(true, false);
  TQxVObject o;
  o.Kind = TQxVObjectKind::qvkBox;
  o.x1 = 20, o.y1 = 20, o.x2 = 90, o.y2 = 80;
  o.PenColor = TColor(0x0000FF), o.BrushColor = TColor(0x00FF00), o.Transparency = 200;
  o.SoftShadow.Enabled = true;
  o.Flags |= qvoVisible;
  const int32_t h = Vect()->AddObjectCopy(o);
  Application->ProcessMessages();
  bool added = false;
  Vect()->OnBeforeDrawObject = [&](TObject*, int32_t, TBitmap*, const TRect&, bool AlphaPass, bool&) {
    if (!AlphaPass || added) return;
    added = true;
    TQxVObject n;
    n.Kind = TQxVObjectKind::qvkLine;
    n.x1 = 0, n.y1 = 0, n.x2 = 5, n.y2 = 5;
    Vect()->AddObjectCopy(n);
  };
  View->UpdateView();
  Application->ProcessMessages();
  ASSERT_TRUE(added);
  const TQxVObject* r = Vect()->ObjectRecord(h);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->PenColor, TColor(0x0000FF));
  EXPECT_EQ(r->BrushColor, TColor(0x00FF00));
  EXPECT_EQ(r->Transparency, 200);
}

}  // namespace
