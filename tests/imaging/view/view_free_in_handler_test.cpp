// Handlers that free the view (or close its window) while the view's mouse, wheel or key input is being
// handled: the input ends there, nothing reads the freed view, and the form goes on taking input. Run
// under AddressSanitizer to see the reads that are no longer there.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/foundation/bitmap.h"
#include "imaging/view/view.h"
#include "platform/ui/backends/headless/headless.h"
#include "platform/ui/forms.h"
#include "platform/ui/timer.h"
#include "tests/imaging/view/free_in_handler.h"

namespace {

using MI = TQxMouseInteractItems;

class ViewFreeInHandler;

struct TViewFreeCase {
  const char* Name;
  // Gives the view its mode and the handler that frees it (through Drop); returns the input that fires it.
  std::function<std::function<void()>(ViewFreeInHandler&)> Arm;
  bool FreesForm = false;
};

class ViewFreeInHandler : public ::testing::TestWithParam<TViewFreeCase> {
 public:
  void SetUp() override {
    Headless::Use();
    UseTestUiClock(true);
    Form = std::make_unique<TForm>(nullptr);
    Form->SetBounds(100, 100, 600, 500);
    Form->OnMouseDown = [this](TObject*, TMouseButton, TShiftState, int32_t, int32_t) { Log.push_back("form"); };
    View = new TQuillotView(Form.get());
    View->SetBorderStyle(TBorderStyle::bsNone);
    View->SetCenter(false);
    View->SetParent(Form.get());
    View->SetBounds(0, 0, 400, 300);
    Form->Show();
    Picture(200, 150);
    Application->ProcessMessages();
  }
  void TearDown() override {
    Form.reset();
    Application->ProcessMessages();
    UseTestUiClock(false);
  }
  void Picture(int32_t W, int32_t H) {
    View->CurrentBitmap()->Allocate(W, H, TQxPixelFormat::qx24RGB);
    View->CurrentBitmap()->Fill(0);
    View->UpdateView();
  }
  // Frees the view, or the whole form for the cases that close their window.
  void Drop() {
    Log.push_back("freed");
    if (GetParam().FreesForm) Form.reset();
    else delete View;
    View = nullptr;
  }
  // A handler of any shape that frees the view the first time it runs while armed.
  template <class... A>
  std::function<void(A...)> Dropper() {
    return [this](A...) {
      if (Armed && View) Drop();
    };
  }
  void Drag(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
    Headless::MouseMove(Form.get(), X1, Y1);
    Headless::MouseDown(Form.get(), X1, Y1);
    for (int i = 1; i <= 3; ++i) Headless::MouseMove(Form.get(), X1 + (X2 - X1) * i / 3, Y1 + (Y2 - Y1) * i / 3);
    Headless::MouseUp(Form.get(), X2, Y2);
  }
  // A 50 x 40 red layer at (30, 30).
  void AddLayer() {
    TQxLayer* l = View->GetLayer(View->AddLayer());
    l->Bitmap->Allocate(50, 40, TQxPixelFormat::qx24RGB);
    l->Bitmap->Fill(clRed);
    l->PosX = l->PosY = 30;
    View->UpdateView();
  }

  std::unique_ptr<TForm> Form;
  TQuillotView* View = nullptr;
  bool Armed = true;
  std::vector<std::string> Log;
};

using T = ViewFreeInHandler;
using TMouseArgs = std::function<void(TObject*, TMouseButton, TShiftState, int32_t, int32_t)>;

// The handler set by Hook frees the view during a drag of the selection rectangle; with AfterDown only
// once the button is down.
std::function<void()> ArmSelectDrag(T& t, const std::function<void(TQuillotView*)>& Hook, bool AfterDown = false) {
  t.View->SetMouseInteract({MI::miSelect});
  Hook(t.View);
  if (!AfterDown) return [&t] { t.Drag(20, 20, 90, 80); };
  t.Armed = false;
  return [&t] {
    Headless::MouseMove(t.Form.get(), 20, 20);
    Headless::MouseDown(t.Form.get(), 20, 20);
    Application->ProcessMessages();  // input is queued
    t.Armed = true;
    Headless::MouseMove(t.Form.get(), 60, 50);
    Headless::MouseUp(t.Form.get(), 60, 50);
  };
}

// A layer dragged by the mouse; OnLayerNotify frees the view at event E.
std::function<void()> ArmLayer(T& t, TQxLayerEvent E) {
  t.AddLayer();
  t.View->SetMouseInteract({MI::miMoveLayers});
  t.View->OnLayerNotify = [&t, E](TObject*, int32_t, TQxLayerEvent Got) {
    if (Got == E && t.View) t.Drop();
  };
  return [&t] { t.Drag(40, 40, 60, 50); };
}

// A picture larger than the view, dragged to scroll it; Hook sets the handler.
std::function<void()> ArmScrollDrag(T& t, const std::function<void(TQuillotView*)>& Hook) {
  t.Picture(1000, 800);
  t.View->SetMouseInteract({MI::miScroll});
  Hook(t.View);
  t.Armed = false;
  return [&t] {
    Headless::MouseMove(t.Form.get(), 200, 200);
    Headless::MouseDown(t.Form.get(), 200, 200);
    Application->ProcessMessages();
    t.Armed = true;
    Headless::MouseMove(t.Form.get(), 150, 170);
    Headless::MouseUp(t.Form.get(), 150, 170);
  };
}

std::function<void()> ArmZoomClick(T& t, const std::function<void(TQuillotView*)>& Hook) {
  t.View->SetMouseInteract({MI::miZoom});
  Hook(t.View);
  return [&t] { Headless::Click(t.Form.get(), 50, 50); };
}

std::function<void()> ArmWheel(T& t, const std::function<void(TQuillotView*)>& Hook) {
  Hook(t.View);
  return [&t] { Headless::Wheel(t.Form.get(), 50, 50, 1); };
}

// A focused view in selection mode; Hook sets the handler and Key is pressed or let go with Shift.
std::function<void()> ArmKey(T& t, const std::function<void(TQuillotView*)>& Hook, bool Up) {
  t.View->SetMouseInteract({MI::miSelect});
  t.View->SetFocus();
  Hook(t.View);
  return [&t, Up] {
    if (Up) Headless::KeyUp(t.Form.get(), VK_SHIFT);
    else Headless::KeyDown(t.Form.get(), VK_SHIFT, TShiftState(ssShift));
  };
}

// A selected rectangle; the pointer then hovers over it (or its corner grip) with Hook's handler set.
std::function<void()> ArmHover(T& t, const std::function<void(TQuillotView*)>& Hook, int32_t X, int32_t Y) {
  t.View->SetMouseInteract({MI::miSelect});
  t.Drag(20, 20, 90, 80);
  Application->ProcessMessages();
  Hook(t.View);
  return [&t, X, Y] { Headless::MouseMove(t.Form.get(), X, Y); };
}

std::function<void()> ArmMouseDown(T& t) {
  t.View->SetMouseInteract({MI::miSelect});
  t.View->OnMouseDown = t.Dropper<TObject*, TMouseButton, TShiftState, int32_t, int32_t>();
  return [&t] { Headless::Click(t.Form.get(), 50, 50); };
}

std::function<void()> ArmMouseUp(T& t) {
  t.View->SetMouseInteract({MI::miSelect});
  t.View->OnMouseUp = t.Dropper<TObject*, TMouseButton, TShiftState, int32_t, int32_t>();
  return [&t] { t.Drag(20, 20, 90, 80); };
}

std::function<void()> ArmViewChangeZoom(T& t) {
  return ArmZoomClick(t, [&t](TQuillotView* v) { v->OnViewChange = t.Dropper<TObject*, int32_t>(); });
}

const TViewFreeCase kCases[] = {
    {"MouseDown", ArmMouseDown},
    {"MouseDownClosesForm", ArmMouseDown, true},
    {"MouseUp", ArmMouseUp},
    {"MouseUpClosesForm", ArmMouseUp, true},
    {"MouseMove",
     [](T& t) {
       return ArmSelectDrag(
           t, [&t](TQuillotView* v) { v->OnMouseMove = t.Dropper<TObject*, TShiftState, int32_t, int32_t>(); }, true);
     }},
    {"BeforeSelectionChange",
     [](T& t) { return ArmSelectDrag(t, [&t](TQuillotView* v) { v->OnBeforeSelectionChange = t.Dropper<TObject*>(); }); }},
    {"SelectionChangingOnDown",
     [](T& t) {
       t.View->SetMouseInteract({MI::miSelectZoom});
       t.View->OnSelectionChanging = t.Dropper<TObject*>();
       return [&t] { t.Drag(20, 20, 90, 80); };
     }},
    {"SelectionChangingOnMove",
     [](T& t) {
       return ArmSelectDrag(t, [&t](TQuillotView* v) { v->OnSelectionChanging = t.Dropper<TObject*>(); }, true);
     }},
    {"SelectionChangeOnUp",
     [](T& t) { return ArmSelectDrag(t, [&t](TQuillotView* v) { v->OnSelectionChange = t.Dropper<TObject*>(); }); }},
    {"LayerSelected", [](T& t) { return ArmLayer(t, TQxLayerEvent::qxlSelected); }},
    {"LayerBeginMoving", [](T& t) { return ArmLayer(t, TQxLayerEvent::qxlBeginMoving); }},
    {"LayerMoving", [](T& t) { return ArmLayer(t, TQxLayerEvent::qxlMoving); }},
    {"LayerMoved", [](T& t) { return ArmLayer(t, TQxLayerEvent::qxlMoved); }},
    {"ZoomInOnClick",
     [](T& t) { return ArmZoomClick(t, [&t](TQuillotView* v) { v->OnZoomIn = t.Dropper<TObject*, double&>(); }); }},
    {"ViewChangingOnClick",
     [](T& t) {
       return ArmZoomClick(t, [&t](TQuillotView* v) { v->OnViewChanging = t.Dropper<TObject*, int32_t, double>(); });
     }},
    {"ViewChangeOnClick", ArmViewChangeZoom},
    {"ViewChangeOnClickClosesForm", ArmViewChangeZoom, true},
    {"ViewChangeOnScrollDrag",
     [](T& t) { return ArmScrollDrag(t, [&t](TQuillotView* v) { v->OnViewChange = t.Dropper<TObject*, int32_t>(); }); }},
    {"ViewChangingOnScrollDrag",
     [](T& t) {
       return ArmScrollDrag(t, [&t](TQuillotView* v) { v->OnViewChanging = t.Dropper<TObject*, int32_t, double>(); });
     }},
    {"SetCursorOnScrollDown",
     [](T& t) {
       t.Picture(1000, 800);
       t.View->SetMouseInteract({MI::miScroll});
       t.View->OnSetCursor = t.Dropper<TObject*, TCursor&>();
       return [&t] { Headless::MouseDown(t.Form.get(), 200, 200); };
     }},
    {"Wheel",
     [](T& t) {
       return ArmWheel(t, [&t](TQuillotView* v) {
         v->OnMouseWheel = t.Dropper<TObject*, TShiftState, int32_t, TPoint, bool&>();
       });
     }},
    {"WheelZoom",
     [](T& t) {
       return ArmWheel(t, [&t](TQuillotView* v) { v->OnZoomIn = v->OnZoomOut = t.Dropper<TObject*, double&>(); });
     }},
    {"WheelViewChange",
     [](T& t) { return ArmWheel(t, [&t](TQuillotView* v) { v->OnViewChange = t.Dropper<TObject*, int32_t>(); }); }},
    {"KeyDown",
     [](T& t) {
       return ArmKey(t, [&t](TQuillotView* v) { v->OnKeyDown = t.Dropper<TObject*, uint16_t&, TShiftState>(); }, false);
     }},
    {"KeyUp",
     [](T& t) {
       return ArmKey(t, [&t](TQuillotView* v) { v->OnKeyUp = t.Dropper<TObject*, uint16_t&, TShiftState>(); }, true);
     }},
    {"DoubleClick",
     [](T& t) {
       t.View->SetMouseInteract({MI::miSelectPolygon});
       t.View->OnDblClick = t.Dropper<TObject*>();
       return [&t] {
         Headless::Click(t.Form.get(), 50, 50);
         Headless::Click(t.Form.get(), 50, 50);
       };
     }},
    {"MouseInSel",
     [](T& t) { return ArmHover(t, [&t](TQuillotView* v) { v->OnMouseInSel = t.Dropper<TObject*>(); }, 50, 50); }},
    {"MouseInResizingGrip",
     [](T& t) {
       return ArmHover(t, [&t](TQuillotView* v) { v->OnMouseInResizingGrip = t.Dropper<TObject*, TQxGrip>(); }, 150,
                       150);
     }},
};

TEST_P(ViewFreeInHandler, InputEndsWithItsView) {
  std::function<void()> fire = GetParam().Arm(*this);
  Application->ProcessMessages();
  fire();
  Application->ProcessMessages();
  ExpectTheFormGoesOnWithoutItsView(Form, Log, GetParam().FreesForm);
}

INSTANTIATE_TEST_SUITE_P(Handlers, ViewFreeInHandler, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TViewFreeCase>& I) { return std::string(I.param.Name); });

}  // namespace
