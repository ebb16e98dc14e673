// Handlers that free the thumbnail view while its input, play step or paint is being handled: the work
// ends there, nothing reads the freed view, and the form goes on taking input. Run under
// AddressSanitizer to see the reads that are no longer there.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/io/quillot_io.h"
#include "mview_fixture.h"
#include "tests/imaging/io/io_test_util.h"
#include "tests/imaging/view/free_in_handler.h"

namespace {

class MViewFreeInHandler;

struct TMViewFreeCase {
  const char* Name;
  // Gives the view its handler that frees it (through Drop); returns the input that fires it.
  std::function<std::function<void()>(MViewFreeInHandler&)> Arm;
  bool FreesForm = false;
};

class MViewFreeInHandler : public ::testing::TestWithParam<TMViewFreeCase> {
 public:
  void SetUp() override {
    Headless::Use();
    UseTestUiClock(true);
    Form = std::make_unique<TForm>(nullptr);
    Form->SetBounds(50, 50, 600, 500);
    Form->OnMouseDown = [this](TObject*, TMouseButton, TShiftState, int32_t, int32_t) { Log.push_back("form"); };
    View = new TQuillotMView(Form.get());
    View->SetBorderStyle(TBorderStyle::bsNone);
    View->SetParent(Form.get());
    View->SetBounds(0, 0, 400, 300);
    View->SetMouseInteract({TQxMMouseInteractItems::mmiSelect, TQxMMouseInteractItems::mmiScroll});
    View->SetGridWidth(-1);
    View->ThreadPoolSize = 0;
    // Enough entries to scroll: three rows of three fit, twelve rows are there.
    View->IncPaintLock();
    for (int32_t i = 0; i < 36; ++i) {
      View->InsertImage(i);
      View->SetImageBitmap(i, SolidPicture(20, 20, {10, 20, 30}).get());
    }
    View->DecPaintLockAndUpdate();
    Form->Show();
    Application->ProcessMessages();
  }
  void TearDown() override {
    Form.reset();
    Application->ProcessMessages();
    UseTestUiClock(false);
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
  // A cell's client point.
  TPoint Cell(int32_t I) {
    TQxMViewEntry* e = View->Entry(I);
    return TPoint(e->X - View->ViewX() + 10, e->Y - View->ViewY() + 10);
  }
  void Press(int32_t I) {
    const TPoint p = Cell(I);
    Headless::MouseMove(Form.get(), p.X, p.Y);
    Headless::MouseDown(Form.get(), p.X, p.Y);
  }
  // A drag that starts on entry I and moves by (DX, DY); the handler is armed once the button is down.
  void Drag(int32_t I, int32_t DX, int32_t DY) {
    const TPoint p = Cell(I);
    Press(I);
    Application->ProcessMessages();
    Armed = true;
    Headless::MouseMove(Form.get(), p.X + DX, p.Y + DY, TShiftState(ssLeft));
    Headless::MouseUp(Form.get(), p.X + DX, p.Y + DY);
  }
  // A full repaint of the view (the paint the setup queued may already have freed it).
  void Repaint() {
    if (View) View->Invalidate();
    Application->ProcessMessages();
  }

  std::unique_ptr<TForm> Form;
  TQuillotMView* View = nullptr;
  bool Armed = true;
  std::vector<std::string> Log;
};

using T = MViewFreeInHandler;
using TMouseArgs = std::function<void(TObject*, TMouseButton, TShiftState, int32_t, int32_t)>;

std::function<void()> ArmClick(T& t) {
  return [&t] {
    AdvanceUiClock(GetDoubleClickTime() + 1);
    const TPoint p = t.Cell(4);
    Headless::Click(t.Form.get(), p.X, p.Y);
  };
}

// A paint handler set by Hook frees the view the next time it paints.
// A PNG of many rows, so that its read reports progress; written once, in a folder removed at exit.
const std::string& ProgressPicture() {
  static qvio::ScopedTempDir dir;
  static const std::string file = [] {
    const std::string f = dir.Path + "/rows.png";
    auto b = SolidPicture(40, 300, TQxRGB{0, 0, 200});
    TQuillotIO w(b.get());
    w.SaveToFile(f);
    return f;
  }();
  return file;
}

std::function<void()> ArmPaint(T& t, const std::function<void(TQuillotMView*)>& Hook) {
  Hook(t.View);
  return [&t] { t.Repaint(); };
}

// Two entries read through the same reader: the first one's progress handler asks for the second one's
// picture, and the progress handler of that nested load frees the view.
std::function<void()> ArmNestedLoad(T& t, const std::string& Name) {
  for (int32_t i = 0; i < 2; ++i) {
    t.View->InsertImage(i);
    t.View->SetImageFileName(i, Name);
  }
  auto nested = std::make_shared<bool>(false);
  auto drop = t.Dropper<TObject*, int32_t>();
  return ArmPaint(t, [&t, nested, drop](TQuillotMView* v) {
    v->OnIOProgress = [&t, nested, drop](TObject* S, int32_t P) {
      if (*nested) return drop(S, P);
      *nested = true;
      t.View->LockImageBitmap(1);
    };
  });
}

std::function<void()> ArmKey(T& t, const std::function<void(TQuillotMView*)>& Hook) {
  t.View->SetFocus();
  Application->ProcessMessages();
  t.View->SelectImage(0);
  Hook(t.View);
  return [&t] { Headless::KeyDown(t.Form.get(), VK_DOWN); };
}

std::function<void()> ArmMouseDown(T& t) {
  t.View->OnMouseDown = TMouseArgs(t.Dropper<TObject*, TMouseButton, TShiftState, int32_t, int32_t>());
  return ArmClick(t);
}

std::function<void()> ArmImageSelectOnClick(T& t) {
  t.View->OnImageSelect = t.Dropper<TObject*, int32_t>();
  return ArmClick(t);
}

const TMViewFreeCase kCases[] = {
    {"MouseDown", ArmMouseDown},
    {"MouseDownClosesForm", ArmMouseDown, true},
    {"MouseUp",
     [](T& t) {
       t.View->OnMouseUp = TMouseArgs(t.Dropper<TObject*, TMouseButton, TShiftState, int32_t, int32_t>());
       return ArmClick(t);
     }},
    {"MouseMove",
     [](T& t) {
       t.View->OnMouseMove = t.Dropper<TObject*, TShiftState, int32_t, int32_t>();
       t.Armed = false;
       return [&t] { t.Drag(4, 110, 110); };
     }},
    {"ImageSelectOnClick", ArmImageSelectOnClick},
    {"ImageSelectOnClickClosesForm", ArmImageSelectOnClick, true},
    {"ImageDeselectOnClick",
     [](T& t) {
       t.View->SetEnableMultiSelect(true);
       t.View->SelectImage(0);
       t.View->OnImageDeselect = t.Dropper<TObject*, int32_t>();
       return ArmClick(t);
     }},
    {"ImageSelectOnRangeClick",
     [](T& t) {
       t.View->SetEnableMultiSelect(true);
       t.View->OnImageSelect = t.Dropper<TObject*, int32_t>();
       return [&t] {
         const TPoint p = t.Cell(4);
         Headless::Click(t.Form.get(), p.X, p.Y, TMouseButton::mbLeft, TShiftState(ssShift));
       };
     }},
    {"ViewChangeOnScrollDrag",
     [](T& t) {
       t.View->SetViewXY(0, 200);
       t.View->OnViewChange = t.Dropper<TObject*, int32_t>();
       t.Armed = false;
       return [&t] { t.Drag(10, -50, -50); };
     }},
    {"ImageSelectOnDragAcross",
     [](T& t) {
       t.View->SetMouseInteract({TQxMMouseInteractItems::mmiSelect});
       t.View->SetEnableMultiSelect(true);
       t.View->OnImageSelect = t.Dropper<TObject*, int32_t>();
       t.Armed = false;
       return [&t] { t.Drag(4, 110, 110); };
     }},
    {"KeyDown",
     [](T& t) { return ArmKey(t, [&t](TQuillotMView* v) { v->OnKeyDown = t.Dropper<TObject*, uint16_t&, TShiftState>(); }); }},
    {"ImageSelectOnKey",
     [](T& t) { return ArmKey(t, [&t](TQuillotMView* v) { v->OnImageSelect = t.Dropper<TObject*, int32_t>(); }); }},
    {"ViewChangeOnKey",
     [](T& t) { return ArmKey(t, [&t](TQuillotMView* v) { v->OnViewChange = t.Dropper<TObject*, int32_t>(); }); }},
    {"Wheel",
     [](T& t) {
       t.View->OnMouseWheel = t.Dropper<TObject*, TShiftState, int32_t, TPoint, bool&>();
       return [&t] { Headless::Wheel(t.Form.get(), 50, 50, -1); };
     }},
    {"ViewChangeOnWheel",
     [](T& t) {
       t.View->OnViewChange = t.Dropper<TObject*, int32_t>();
       return [&t] { Headless::Wheel(t.Form.get(), 50, 50, -1); };
     }},
    {"PlayFrame",
     [](T& t) {
       t.View->OnPlayFrame = t.Dropper<TObject*, int32_t>();
       t.Armed = false;
       t.View->SetPlaying(true);
       t.Armed = true;
       return [] {
         AdvanceUiClock(1000);
         Application->ProcessMessages();
       };
     }},
    {"PlayFrameOnStart",
     [](T& t) {
       t.View->OnPlayFrame = t.Dropper<TObject*, int32_t>();
       return [&t] { t.View->SetPlaying(true); };
     }},
    {"BeforeImageDraw",
     [](T& t) {
       return ArmPaint(t, [&t](TQuillotMView* v) { v->OnBeforeImageDraw = t.Dropper<TObject*, int32_t, int32_t, int32_t, TCanvas*>(); });
     }},
    {"BeforeImageDrawEx",
     [](T& t) {
       return ArmPaint(t, [&t](TQuillotMView* v) {
         v->OnBeforeImageDrawEx = t.Dropper<TObject*, int32_t, int32_t, int32_t, TBitmap*, TRect&>();
       });
     }},
    {"ImageDraw",
     [](T& t) {
       return ArmPaint(t, [&t](TQuillotMView* v) { v->OnImageDraw = t.Dropper<TObject*, int32_t, int32_t, int32_t, TCanvas*>(); });
     }},
    {"ImageDraw2",
     [](T& t) {
       return ArmPaint(t, [&t](TQuillotMView* v) {
         v->OnImageDraw2 = t.Dropper<TObject*, int32_t, int32_t, int32_t, TRect, TCanvas*>();
       });
     }},
    {"DrawProgress",
     [](T& t) { return ArmPaint(t, [&t](TQuillotMView* v) { v->OnDrawProgress = t.Dropper<TObject*, int32_t, int32_t>(); }); }},
    {"AllDisplayed",
     [](T& t) {
       // Entries without pictures come from their IDs while they are painted.
       t.View->InsertImage(0);
       t.View->SetImageID(0, 7);
       t.View->OnImageIDRequestEx = [](TObject*, int32_t, TQxBitmap*& B) {
         static std::unique_ptr<TQxBitmap> pic = SolidPicture(20, 20, {200, 0, 0});
         B = pic.get();
       };
       return ArmPaint(t, [&t](TQuillotMView* v) { v->OnAllDisplayed = t.Dropper<TObject*>(); });
     }},
    {"ImageIDRequestEx",
     [](T& t) {
       t.View->InsertImage(0);
       t.View->SetImageID(0, 7);
       return ArmPaint(t, [&t](TQuillotMView* v) { v->OnImageIDRequestEx = t.Dropper<TObject*, int32_t, TQxBitmap*&>(); });
     }},
    {"WrongImage",
     [](T& t) {
       t.View->InsertImage(0);
       t.View->SetImageFileName(0, "missing-picture.png");
       return ArmPaint(t, [&t](TQuillotMView* v) { v->OnWrongImage = t.Dropper<TObject*, TQxBitmap*, int32_t, bool&>(); });
     }},
    {"IOProgress",
     [](T& t) {
       t.View->InsertImage(0);
       t.View->SetImageFileName(0, ProgressPicture());
       return ArmPaint(t, [&t](TQuillotMView* v) { v->OnIOProgress = t.Dropper<TObject*, int32_t>(); });
     }},
    {"IOProgressOfFrame",
     [](T& t) {
       t.View->InsertImage(0);
       t.View->SetImageFileName(0, ProgressPicture() + "::0");
       return ArmPaint(t, [&t](TQuillotMView* v) { v->OnIOProgress = t.Dropper<TObject*, int32_t>(); });
     }},
    {"IOProgressClosesForm",
     [](T& t) {
       t.View->InsertImage(0);
       t.View->SetImageFileName(0, ProgressPicture() + "::0");
       return ArmPaint(t, [&t](TQuillotMView* v) { v->OnIOProgress = t.Dropper<TObject*, int32_t>(); });
     },
     true},
    {"IOProgressOfNestedLoad",
     [](T& t) { return ArmNestedLoad(t, ProgressPicture()); }},
    {"IOProgressOfNestedFrameLoad",
     [](T& t) { return ArmNestedLoad(t, ProgressPicture() + "::0"); }},
    {"PaintClosesForm",
     [](T& t) {
       return ArmPaint(t, [&t](TQuillotMView* v) { v->OnImageDraw = t.Dropper<TObject*, int32_t, int32_t, int32_t, TCanvas*>(); });
     },
     true},
};

TEST_P(MViewFreeInHandler, WorkEndsWithItsView) {
  std::function<void()> fire = GetParam().Arm(*this);
  Application->ProcessMessages();
  fire();
  Application->ProcessMessages();
  ExpectTheFormGoesOnWithoutItsView(Form, Log, GetParam().FreesForm);
}

INSTANTIATE_TEST_SUITE_P(Handlers, MViewFreeInHandler, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TMViewFreeCase>& I) { return std::string(I.param.Name); });


// Handlers that change the entries (delete the cell being drawn, empty the view, insert before the entry
// being loaded) while the view paints or loads: the pass never reads a gone entry or its loader, and every
// picture lands on the entry it was asked for.
const TQxRGB kSolid{10, 20, 30}, kGiven{0, 0, 200};

class MViewChangeInHandler;

struct TMViewChangeCase {
  const char* Name;
  // Adds entries of its own to the two solid ones and sets the handler that changes the view once.
  std::function<void(MViewChangeInHandler&)> Arm;
  int32_t Count;  // entries after the paint
};

class MViewChangeInHandler : public MViewWindow, public ::testing::WithParamInterface<TMViewChangeCase> {
 public:
  TQuillotMView* View() { return view; }
  // Runs Change the first time only.
  std::function<void()> Once(std::function<void()> Change) {
    return [this, Change] {
      if (Done) return;
      Done = true;
      Change();
    };
  }
  // The colour of pixel (5, 5) of entry I's stored picture.
  TQxRGB PixelOf(int32_t I) {
    TQxBitmap* b = view->LockImageBitmap(I);
    if (!b) return TQxRGB{1, 2, 3};
    const TQxRGB c = reinterpret_cast<TQxRGB*>(b->Scanline(5))[5];
    view->ImageStore()->ReleaseBitmap(b, false);
    return c;
  }
  bool Done = false;
  std::unique_ptr<TQxBitmap> Given = SolidPicture(20, 20, kGiven);
};

using C = MViewChangeInHandler;
using TDrawArgs = std::function<void(TObject*, int32_t, int32_t, int32_t, TCanvas*)>;

// An entry whose picture OnImageIDRequestEx gives: the handler inserts an entry before it first.
void ArmIDInsert(C& t) {
  t.View()->InsertImage(2);
  t.View()->SetImageID(2, 7);
  auto insert = t.Once([&t] { t.View()->InsertImage(0); });
  t.View()->OnImageIDRequestEx = [&t, insert](TObject*, int32_t, TQxBitmap*& B) {
    insert();
    B = t.Given.get();
  };
}

// An entry that cannot be read: OnWrongImage draws its own picture after inserting an entry before it.
void ArmWrongInsert(C& t, const std::string& Name) {
  t.View()->InsertImage(2);
  t.View()->SetImageFileName(2, Name);
  auto insert = t.Once([&t] { t.View()->InsertImage(0); });
  t.View()->OnWrongImage = [insert](TObject*, TQxBitmap* B, int32_t, bool& Handled) {
    insert();
    for (int32_t y = 0; y < B->Height(); ++y)
      for (int32_t x = 0; x < B->Width(); ++x) reinterpret_cast<TQxRGB*>(B->Scanline(y))[x] = kGiven;
    Handled = true;
  };
}

// Two entries read through the same reader: the first one's progress handler asks for the second one's
// picture, a load nested in the first one's read.
void ArmNestedLoad(C& t, const std::string& Name) {
  for (int32_t i = 2; i < 4; ++i) {
    t.View()->InsertImage(i);
    t.View()->SetImageFileName(i, Name);
  }
  auto load = t.Once([&t] { t.View()->LockImageBitmap(3); });
  t.View()->OnIOProgress = [load](TObject*, int32_t) { load(); };
}

const TMViewChangeCase kChangeCases[] = {
    {"BeforeImageDrawDeletesOwnCell",
     [](C& t) {
       t.View()->OnBeforeImageDraw = [&t](TObject*, int32_t I, int32_t, int32_t, TCanvas*) {
         if (!t.Done) {
           t.Done = true;
           t.View()->DeleteImage(I);
         }
       };
     },
     1},
    {"BeforeImageDrawClears",
     [](C& t) {
       auto clear = t.Once([&t] { t.View()->ClearImages(); });
       t.View()->OnBeforeImageDraw = [clear](TObject*, int32_t, int32_t, int32_t, TCanvas*) { clear(); };
     },
     0},
    {"BeforeImageDrawExClears",
     [](C& t) {
       auto clear = t.Once([&t] { t.View()->ClearImages(); });
       t.View()->OnBeforeImageDrawEx = [clear](TObject*, int32_t, int32_t, int32_t, TBitmap*, TRect&) { clear(); };
     },
     0},
    {"ImageDrawClears",
     [](C& t) {
       auto clear = t.Once([&t] { t.View()->ClearImages(); });
       t.View()->OnImageDraw = [clear](TObject*, int32_t, int32_t, int32_t, TCanvas*) { clear(); };
     },
     0},
    {"DrawProgressClears",
     [](C& t) {
       auto clear = t.Once([&t] { t.View()->ClearImages(); });
       t.View()->OnDrawProgress = [clear](TObject*, int32_t, int32_t) { clear(); };
     },
     0},
    {"WrongImageOfFrameClears",
     [](C& t) {
       t.View()->InsertImage(2);
       t.View()->SetImageFileName(2, "no-such-folder/missing.gif::2");
       auto clear = t.Once([&t] { t.View()->ClearImages(); });
       t.View()->OnWrongImage = [clear](TObject*, TQxBitmap*, int32_t, bool&) { clear(); };
     },
     0},
    {"IOProgressClears",
     [](C& t) {
       t.View()->InsertImage(2);
       t.View()->SetImageFileName(2, ProgressPicture());
       auto clear = t.Once([&t] { t.View()->ClearImages(); });
       t.View()->OnIOProgress = [clear](TObject*, int32_t) { clear(); };
     },
     0},
    {"IOProgressOfFrameClears",
     [](C& t) {
       t.View()->InsertImage(2);
       t.View()->SetImageFileName(2, ProgressPicture() + "::0");
       auto clear = t.Once([&t] { t.View()->ClearImages(); });
       t.View()->OnIOProgress = [clear](TObject*, int32_t) { clear(); };
     },
     0},
    {"IOProgressLoadsAnother", [](C& t) { ArmNestedLoad(t, ProgressPicture()); }, 4},
    {"IOProgressOfFrameLoadsAnother", [](C& t) { ArmNestedLoad(t, ProgressPicture() + "::0"); }, 4},
    {"ImageIDRequestExInsertsBefore", ArmIDInsert, 4},
    {"ImageIDRequestInsertsBefore",
     [](C& t) {
       t.View()->InsertImage(2);
       t.View()->SetImageID(2, 7);
       auto insert = t.Once([&t] { t.View()->InsertImage(0); });
       static std::unique_ptr<TBitmap> given;
       given = std::make_unique<TBitmap>(20, 20, TPixelFormat::pf24bit);
       given->Canvas()->Brush()->SetColor(TColor(0x0000C8));  // as kGiven
       given->Canvas()->FillRect(TRect(0, 0, 20, 20));
       t.View()->OnImageIDRequest = [insert](TObject*, int32_t, TBitmap*& B) {
         insert();
         B = given.get();
       };
     },
     4},
    {"WrongImageInsertsBefore", [](C& t) { ArmWrongInsert(t, "no-such-folder/missing.png"); }, 4},
    {"WrongImageOfFrameInsertsBefore", [](C& t) { ArmWrongInsert(t, "no-such-folder/missing.gif::2"); }, 4},
    {"WrongImageInsertsBeforeCorruptedOne",
     [](C& t) {
       // The unreadable entry goes, not the one that took its place.
       ArmWrongInsert(t, "no-such-folder/missing.png");
       t.View()->SetRemoveCorrupted(true);
     },
     3},
};

TEST_P(MViewChangeInHandler, PaintGoesOnWithTheEntriesAsTheyAre) {
  view->ThreadPoolSize = 0;
  AddEntries(2);
  GetParam().Arm(*this);
  view->Invalidate();
  Application->ProcessMessages();
  view->Invalidate();
  Application->ProcessMessages();
  EXPECT_TRUE(Done);
  ASSERT_EQ(view->ImageCount(), GetParam().Count);
  // Every solid entry keeps its own picture; the entry that asked for one has it.
  for (int32_t i = 0; i < view->ImageCount(); ++i) {
    TQxMViewEntry* e = view->Entry(i);
    if (e->ImageID < 0 && e->FileName.empty() && !e->StoreImage) continue;  // inserted by the handler
    const TQxRGB want = (e->ImageID >= 0 || !e->FileName.empty()) ? kGiven : kSolid;
    const TQxRGB got = PixelOf(i);
    EXPECT_TRUE(got.r == want.r && got.g == want.g && got.b == want.b)
        << "entry " << i << ": " << int(got.r) << "," << int(got.g) << "," << int(got.b);
  }
}

INSTANTIATE_TEST_SUITE_P(Handlers, MViewChangeInHandler, ::testing::ValuesIn(kChangeCases),
                         [](const ::testing::TestParamInfo<TMViewChangeCase>& I) { return std::string(I.param.Name); });

// A handler that inserts an entry every time it runs: the pass gives up starting over and still draws every
// visible cell, over the entries as they are.
struct TMViewGrowCase {
  const char* Name;
  bool Progress;  // OnDrawProgress, else OnImageDraw
  bool AtFront;   // the new entries push the pictured ones out of view
};

class MViewGrowInHandler : public MViewWindow, public ::testing::WithParamInterface<TMViewGrowCase> {};

TEST_P(MViewGrowInHandler, EveryVisibleCellIsDrawn) {
  const TColor kViewBack = TColor(0x00FF00FF);
  view->ThreadPoolSize = 0;
  view->SetBackground(kViewBack);
  AddEntries(12);
  Application->ProcessMessages();
  // The cells' centres and what they show without the handler.
  std::vector<TPoint> centres;
  std::vector<TColor> before;
  for (int32_t i = 0; i < view->ImageCount(); ++i) {
    const TQxMViewEntry* e = view->Entry(i);
    const TPoint c(e->X - view->ViewX() + view->ThumbWidth() / 2, e->Y - view->ViewY() + view->ThumbHeight() / 2);
    if (c.X < 0 || c.Y < 0 || c.X >= view->ClientWidth() || c.Y >= view->ClientHeight()) continue;
    centres.push_back(c);
    before.push_back(view->BackBufferBitmap()->Canvas()->Pixels(c.X, c.Y));
  }
  ASSERT_GE(centres.size(), 4u);
  const bool front = GetParam().AtFront;
  auto insert = [this, front] { view->InsertImage(front ? 0 : view->ImageCount()); };
  if (GetParam().Progress) view->OnDrawProgress = [insert](TObject*, int32_t, int32_t) { insert(); };
  else view->OnImageDraw = [insert](TObject*, int32_t, int32_t, int32_t, TCanvas*) { insert(); };
  const int32_t entries = view->ImageCount();
  // One pass, painted here: each insertion asks for another paint, which the message loop would give forever.
  TBitmap pass(view->ClientWidth(), view->ClientHeight(), TPixelFormat::pf24bit);
  view->PaintBackgroundTo(&pass);
  view->OnDrawProgress = nullptr;
  view->OnImageDraw = nullptr;
  ASSERT_GT(view->ImageCount(), entries);
  for (size_t k = 0; k < centres.size(); ++k) {
    const TColor got = pass.Canvas()->Pixels(centres[k].X, centres[k].Y);
    // Entries added at the front have no picture: their cells show the cell colour, not the view's.
    if (front) EXPECT_NE(got, kViewBack) << "cell " << k;
    else EXPECT_EQ(got, before[k]) << "cell " << k;
  }
}

const TMViewGrowCase kGrowCases[] = {
    {"DrawProgressAppends", true, false},
    {"DrawProgressInsertsFirst", true, true},
    {"ImageDrawAppends", false, false},
    {"ImageDrawInsertsFirst", false, true},
};

INSTANTIATE_TEST_SUITE_P(Handlers, MViewGrowInHandler, ::testing::ValuesIn(kGrowCases),
                         [](const ::testing::TestParamInfo<TMViewGrowCase>& I) { return std::string(I.param.Name); });

// Unreadable entries go in the paint that finds them, all of a run at once; a handler that adds another
// every time still lets the pass end.
TEST_F(MViewWindow, ARunOfUnreadableEntriesGoesInOnePaint) {
  view->ThreadPoolSize = 0;
  view->SetThumbWidth(40);
  view->SetThumbHeight(40);
  AddEntries(12);
  view->IncPaintLock();
  // As many as there are visible cells, well past the pass's restarts for other changes.
  int32_t visible = 0;
  for (int32_t i = 0; i < view->ImageCount(); ++i) visible += view->IsEntryVisible(i);
  ASSERT_GE(visible, 6);
  for (int32_t i = 0; i < visible; ++i) {
    view->InsertImage(i);
    view->SetImageFileName(i, "no-such-folder/missing" + std::to_string(i) + ".png");
  }
  view->DecPaintLockAndUpdate();
  view->SetRemoveCorrupted(true);
  TBitmap pass(view->ClientWidth(), view->ClientHeight(), TPixelFormat::pf24bit);
  view->PaintBackgroundTo(&pass);
  EXPECT_EQ(view->ImageCount(), 12);
  for (int32_t i = 0; i < view->ImageCount(); ++i) EXPECT_TRUE(view->Entry(i)->FileName.empty()) << i;
}

TEST_F(MViewWindow, AHandlerAddingUnreadableEntriesLetsThePaintEnd) {
  view->ThreadPoolSize = 0;
  AddEntries(12);
  view->SetRemoveCorrupted(true);
  // Bounded, so that a pass that never ends by itself still stops here.
  constexpr int32_t kStop = 3000;
  int32_t calls = 0;
  view->OnDrawProgress = [&](TObject*, int32_t, int32_t) {
    if (++calls > kStop) return;
    view->InsertImage(0);
    view->SetImageFileName(0, "no-such-folder/missing.png");
  };
  TBitmap pass(view->ClientWidth(), view->ClientHeight(), TPixelFormat::pf24bit);
  view->PaintBackgroundTo(&pass);
  view->OnDrawProgress = nullptr;
  EXPECT_LT(calls, 100);
  // Cells were left to the next paint: the view does not say that everything is shown.
  EXPECT_FALSE(view->AllDisplayed());
  int32_t pictured = 0;
  for (int32_t i = 0; i < view->ImageCount(); ++i) pictured += view->Entry(i)->FileName.empty();
  EXPECT_EQ(pictured, 12);
}

// A handler on the destination's canvas frees the view at any one call of its background and its tiled
// wallpaper (a view with no thumbnails, so those are all its calls): nothing of the view, its wallpaper
// included, is read afterwards.
TEST(MViewBackgroundFreesView, AtEachCallOfTheWallpaper) {
  Headless::Use();
  auto paint = [](int At, bool Changing) {
    auto* view = new TQuillotMView(nullptr);
    view->SetBounds(0, 0, 200, 150);
    view->ThreadPoolSize = 0;
    {
      TBitmap tile(64, 64, TPixelFormat::pf24bit);
      TPicture wall;
      wall.SetGraphic(&tile);
      view->SetWallPaper(&wall);
    }
    view->SetWallPaperStyle(TQxWallPaperStyle::qxwoTile);
    TBitmap pass(200, 150, TPixelFormat::pf24bit);
    int calls = 0;
    (Changing ? pass.Canvas()->OnChanging : pass.Canvas()->OnChange) = [&](TCanvas*) {
      if (++calls == At) delete view, view = nullptr;
    };
    view->PaintBackgroundTo(&pass);
    pass.Canvas()->OnChanging = nullptr;
    pass.Canvas()->OnChange = nullptr;
    if (At > 0 && calls >= At) {
      EXPECT_EQ(view, nullptr) << "at call " << At;
    }
    delete view;
    return calls;
  };
  for (bool changing : {true, false}) {
    const int n = paint(0, changing);
    // The background, then four by three tiles.
    ASSERT_GE(n, 12);
    for (int at = 1; at <= n; ++at) paint(at, changing);
  }
}

}  // namespace
