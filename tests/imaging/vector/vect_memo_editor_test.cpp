// The memo editor opened on a memo whose top lies above the view: what it stores after an edit is the memo's
// own size, and stored margins and spacing far out of range lay it out without leaving the int range.
#include <climits>
#include <string>

#include "imaging/foundation/canvas.h"
#include "imaging/vector/text_control.h"
#include "platform/ui/forms.h"
#include "platform/ui/timer.h"
#include "vect_fixture.h"

namespace {

class VectMemoEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Headless::Use();
    SetTestFontMode(true);
    UseTestUiClock(true);
    Form = new TForm(nullptr);
    Form->SetBounds(50, 50, 400, 300);
    V = new TQuillotVect(Form);
    V->SetParent(Form);
    V->SetBounds(0, 0, 400, 300);
    MakePicture(*V, 400, 2000);
    Form->Show();
    Application->ProcessMessages();
  }
  void TearDown() override {
    delete Form;
    Application->ProcessMessages();
    UseTestUiClock(false);
    SetTestFontMode(false);
  }
  // Opens the editor on object H, types Typed and closes it (Escape keeps the edit).
  void Edit(int32_t H, const char* Typed) {
    V->SetFocus();
    V->ClearSelection();
    V->SelectObject(H);
    Headless::Key(Form, VK_F2, {});
    Application->ProcessMessages();
    ASSERT_TRUE(V->MemoEditor()->Visible());
    Headless::Type(Form, Typed);
    Application->ProcessMessages();
    Headless::Key(Form, VK_ESCAPE, {});
    Application->ProcessMessages();
  }
  TForm* Form = nullptr;
  TQuillotVect* V = nullptr;
};

TQxVObject Memo(const std::string& Text, bool AutoSize) {
  TQxVObject m;
  m.Kind = TQxVObjectKind::qvkMemo;
  m.x1 = 20, m.y1 = 40, m.x2 = 180, m.y2 = 120;
  m.UniformFormat = true;
  m.AutoSize = AutoSize;
  m.Text = Text;
  return m;
}

std::string SixtyWords() {
  std::string t;
  for (int w = 0; w < 60; ++w) t += "word" + std::to_string(w) + " ";
  return t;
}

}  // namespace

// An auto-height memo edited with its top above the view, inside it, or at the view's top, at several zooms:
// it stores the height its text takes, the same wherever the view was.
TEST_F(VectMemoEditorTest, AnAutoHeightMemoStoresItsTextsHeightWhereverTheViewLies) {
  for (const double Zoom : {100.0, 200.0, 50.0}) {
    int32_t Stored = -1;
    for (const int32_t Scroll : {0, 10, 60, -30}) {
      SCOPED_TRACE(testing::Message() << "zoom " << Zoom << ", view at " << Scroll);
      V->ClearAllObjects();
      V->SetZoom(100);
      V->SetViewOrigin(0, 0);
      const int32_t H = V->AddObjectCopy(Memo(SixtyWords(), true));
      V->SetZoom(Zoom);
      V->SetViewOrigin(0, std::max(0, int32_t(Scroll * Zoom / 100)));
      Application->ProcessMessages();
      Edit(H, "abc");
      const TQxVObject* R = V->ObjectRecord(H);
      ASSERT_NE(R, nullptr);
      EXPECT_EQ(R->y1, 40);
      // Sixty words wrapped in a box 160 wide take far more than the 80 pixels the memo had.
      EXPECT_GT(R->y2, 300);
      if (Stored < 0) Stored = R->y2;
      EXPECT_EQ(R->y2, Stored);
    }
  }
}

// A stored memo whose top margin and line spacing lie far out of range opens in the editor, the view at its
// top and scrolled down past it, without a place leaving the int range.
TEST_F(VectMemoEditorTest, MarginsAndSpacingFarOutOfRangeOpenTheEditor) {
  struct TRow {
    double Top;
    int32_t Spacing;
  };
  for (const TRow Row : {TRow{-1e12, INT32_MIN}, TRow{1e12, INT32_MAX}, TRow{-1e12, INT32_MAX}, TRow{1e12, INT32_MIN}})
    for (const int32_t Scroll : {0, 60}) {
      SCOPED_TRACE(testing::Message() << "top margin " << Row.Top << ", spacing " << Row.Spacing << ", view at " << Scroll);
      V->ClearAllObjects();
      V->SetViewOrigin(0, 0);
      TQxVObject m = Memo("one two\nthree four\nfive six\nseven", false);
      m.MemoMargins[1] = Row.Top;
      m.LineSpacing = Row.Spacing;
      const int32_t H = V->AddObjectCopy(m);
      V->SetViewOrigin(0, Scroll);
      Application->ProcessMessages();
      Edit(H, "x");
      const TQxVObject* R = V->ObjectRecord(H);
      ASSERT_NE(R, nullptr);
      EXPECT_EQ(R->y2, 120);
    }
}

// A memo zoomed far wider than a mouse message's 16-bit place, seen at its start, in the middle and far
// past 32,767 pixels into it: a click, a shift-click and a drag put the caret on the character under the
// pointer and select from the one pressed.
TEST_F(VectMemoEditorTest, ClicksLandOnTheCharacterUnderThePointerAtAnyPlaceInAWideMemo) {
  MakePicture(*V, 2000, 2000);
  std::string Text;
  for (int I = 0; I < 40; ++I) Text += "abcdefghij";
  TQxVObject m = Memo(Text, false);
  m.x2 = 1900;
  const int32_t H = V->AddObjectCopy(m);
  V->SetZoom(2500);
  for (const int32_t OriginX : {500, 20000, 33000, 40000, 46000}) {
    SCOPED_TRACE(testing::Message() << "view at " << OriginX);
    V->SetViewOrigin(OriginX, 950);
    Application->ProcessMessages();
    V->SetFocus();
    V->ClearSelection();
    V->SelectObject(H);
    Headless::Key(Form, VK_F2, {});
    Application->ProcessMessages();
    TQxTextControl* E = V->MemoEditor();
    ASSERT_TRUE(E->Visible());
    ASSERT_GT(E->Width(), 32767);
    // The character of the first line whose cell holds form place Px.
    const auto Under = [&](int32_t Px) {
      const int32_t Cx = Px - E->Left();
      int32_t C = 0;
      while (C + 1 < E->TextLength && E->CacheY[size_t(C + 1)] == E->CacheY[0] && E->CacheX[size_t(C + 1)] - 1 <= Cx) ++C;
      return C;
    };
    // Each press away from the last, so that none is a double click.
    Headless::Click(Form, 40, 100);
    Application->ProcessMessages();
    EXPECT_EQ(E->CaretIndex, Under(40));
    Headless::Click(Form, 380, 100, TMouseButton::mbLeft, TShiftState{ssShift});
    Application->ProcessMessages();
    EXPECT_EQ(E->CaretIndex, Under(380));
    EXPECT_EQ(E->SelStart, Under(40));
    EXPECT_EQ(E->SelEnd, Under(380));
    ASSERT_LT(Under(40), Under(380));
    Headless::MouseDown(Form, 240, 100);
    Application->ProcessMessages();
    Headless::MouseMove(Form, 80, 100, TShiftState{ssLeft});
    Application->ProcessMessages();
    Headless::MouseUp(Form, 80, 100);
    Application->ProcessMessages();
    EXPECT_EQ(E->CaretIndex, Under(80));
    EXPECT_EQ(E->SelStart, Under(80));
    EXPECT_EQ(E->SelEnd, Under(240));
    Headless::Key(Form, VK_ESCAPE, {});
    Application->ProcessMessages();
  }
}
