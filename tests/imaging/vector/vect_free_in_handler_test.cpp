// Handlers that free the vector view while its mouse input is being handled: the input ends there and
// nothing reads the freed view. Run under AddressSanitizer to see the reads that are no longer there.
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/forms.h"
#include "platform/ui/timer.h"
#include "vect_fixture.h"

namespace {

using OI = TQxObjectInteractItems;

class VectFreeInHandler;

struct TVectFreeCase {
  const char* Name;
  // Sets the handler that frees the view (through Drop) and the view's mode.
  std::function<void(VectFreeInHandler&)> Arm;
  // The handler may free the view only once the button is down.
  bool AfterDown = false;
};

class VectFreeInHandler : public ::testing::TestWithParam<TVectFreeCase> {
 public:
  void SetUp() override {
    Headless::Use();
    UseTestUiClock(true);
    Form = std::make_unique<TForm>(nullptr);
    Form->SetBounds(50, 50, 300, 200);
    Form->SetBorderStyle(TFormBorderStyle::bsNone);
    Form->OnMouseDown = [this](TObject*, TMouseButton, TShiftState, int32_t, int32_t) { Log.push_back("form"); };
    V = new TQuillotVect(Form.get());
    V->SetParent(Form.get());
    V->SetScrollBars(TScrollStyle::ssNone);
    V->SetBorderStyle(TBorderStyle::bsNone);
    V->SetBounds(0, 0, 200, 150);
    MakePicture(*V, 200, 150);
    Form->Show();
    Application->ProcessMessages();
  }
  void TearDown() override {
    Form.reset();
    Application->ProcessMessages();
    UseTestUiClock(false);
  }
  // Frees the view; a member, as the handler that calls it goes with the view.
  void Drop() {
    Log.push_back("freed");
    delete V;
    V = nullptr;
  }
  template <class... A>
  std::function<void(A...)> Dropper() {
    return [this](A...) {
      if (Armed && V) Drop();
    };
  }
  // A box around the point where the button goes down, in edit mode.
  void AddBoxUnderPress() {
    TQxVObject o;
    o.Kind = TQxVObjectKind::qvkBox;
    o.x1 = 5, o.y1 = 10, o.x2 = 60, o.y2 = 60;
    o.BrushStyle = TBrushStyle::bsSolid;
    V->AddObjectCopy(o);
    V->SetObjectInteract(OI::oiEdit);
    V->UpdateView();
  }
  std::unique_ptr<TForm> Form;
  TQuillotVect* V = nullptr;
  bool Armed = true;
  std::vector<std::string> Log;
};

using T = VectFreeInHandler;

const TVectFreeCase kCases[] = {
    {"MouseDown", [](T& t) { t.V->OnMouseDown = t.Dropper<TObject*, TMouseButton, TShiftState, int32_t, int32_t>(); }},
    {"MouseMove", [](T& t) { t.V->OnMouseMove = t.Dropper<TObject*, TShiftState, int32_t, int32_t>(); }, true},
    {"MouseUp", [](T& t) { t.V->OnMouseUp = t.Dropper<TObject*, TMouseButton, TShiftState, int32_t, int32_t>(); }},
    {"BeforeVectorialChanged",
     [](T& t) {
       t.V->SetObjectInteract(OI::oiBox);
       t.V->OnBeforeVectorialChanged = t.Dropper<TObject*>();
     }},
    {"NewObject",
     [](T& t) {
       t.V->SetObjectInteract(OI::oiBox);
       t.V->OnNewObject = t.Dropper<TObject*, int32_t>();
     }},
    {"VectorialChanged",
     [](T& t) {
       t.V->SetObjectInteract(OI::oiBox);
       t.V->OnVectorialChanged = t.Dropper<TObject*>();
     }},
    // A box under the press is dragged: the handlers of the move free the view.
    {"BeforeVectorialChangedOnMove",
     [](T& t) {
       t.AddBoxUnderPress();
       t.V->OnBeforeVectorialChanged = t.Dropper<TObject*>();
     },
     true},
    {"ObjectMoveResize",
     [](T& t) {
       t.AddBoxUnderPress();
       t.V->OnObjectMoveResize = t.Dropper<TObject*, int32_t, int32_t, int32_t&, int32_t&>();
     },
     true},
    {"MeasureHint",
     [](T& t) {
       t.V->SetObjectInteract(OI::oiDragLength);
       t.V->OnMeasureHint = t.Dropper<TObject*, std::string&, double>();
     },
     true},
    {"PresentMeasure",
     [](T& t) {
       t.V->SetObjectInteract(OI::oiDragLength);
       t.V->OnPresentMeasure = t.Dropper<TObject*, std::string&, double, TQxVValType>();
     },
     true},
    {"SelectObjectInRubberBand",
     [](T& t) {
       t.V->SetObjectInteract(OI::oiEdit);
       t.V->OnSelectObject = t.Dropper<TObject*>();
     },
     true},
};

TEST_P(VectFreeInHandler, InputEndsWithItsView) {
  GetParam().Arm(*this);
  Armed = !GetParam().AfterDown;
  AdvanceUiClock(1000);
  Headless::MouseMove(Form.get(), 20, 30);
  Headless::MouseDown(Form.get(), 20, 30);
  Application->ProcessMessages();  // input is queued
  Armed = true;
  Headless::MouseMove(Form.get(), 60, 50);
  Headless::MouseMove(Form.get(), 90, 70);
  Headless::MouseUp(Form.get(), 90, 70);
  Application->ProcessMessages();
  ASSERT_EQ(Log, std::vector<std::string>{"freed"});
  // The form still takes input where the view was.
  AdvanceUiClock(1000);
  Headless::Click(Form.get(), 50, 50);
  Application->ProcessMessages();
  EXPECT_EQ(Log, (std::vector<std::string>{"freed", "form"}));
}

INSTANTIATE_TEST_SUITE_P(Handlers, VectFreeInHandler, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TVectFreeCase>& I) { return std::string(I.param.Name); });

}  // namespace
