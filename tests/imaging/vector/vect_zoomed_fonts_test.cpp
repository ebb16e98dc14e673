// Fonts of stored heights and zooms far past any font: every road that zooms a font (memo, text, text along
// a path, a labelled line's label, ruler and angle texts, the in-place editors) draws the largest font there
// is, 32,767 pixels, and a zoom that is not a number gives no font size at all.
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "imaging/foundation/canvas.h"
#include "imaging/vector/text_control.h"
#include "platform/graphics/draw_work.h"
#include "platform/ui/forms.h"
#include "platform/ui/timer.h"
#include "vect_fixture.h"

namespace {

using K = TQxVObjectKind;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int32_t kLargest = 32767;

// One object of each kind that draws text, its font of stored height Height.
const char* const kKinds[] = {"text", "text along a path", "labelled line", "ruler", "ruler with its length", "angle", "memo"};
constexpr size_t kMemoKind = 6;
TQxVObject TextObject(size_t Kind, int32_t Height) {
  TQxVObject o;
  const auto Box = [&](K Of, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) { o.Kind = Of, o.x1 = X1, o.y1 = Y1, o.x2 = X2, o.y2 = Y2; };
  o.PenColor = 0x802010;
  TQxLogFont f;
  f.Height = Height;
  o.Font = f;
  switch (Kind) {
    case 0: Box(K::qvkText, 10, 10, 150, 90), o.Text = "text"; break;
    case 1:
      Box(K::qvkText, 10, 10, 150, 90), o.Text = "path";
      o.TextPath = {{0, 1}, {0.5, 0}, {1, 1}};
      break;
    case 2: Box(K::qvkLabelledLine, 20, 20, 120, 80), o.Text = "label"; break;
    case 3: Box(K::qvkRuler, 10, 40, 150, 40), o.RulerStyle = 0; break;
    case 4: Box(K::qvkRuler, 10, 40, 150, 70), o.RulerStyle = 2; break;
    case 5:
      Box(K::qvkAngle, 0, 0, 10, 10);
      o.AnglePoints[0] = {10, 10}, o.AnglePoints[1] = {60, 30}, o.AnglePoints[2] = {20, 80};
      break;
    default: {
      Box(K::qvkMemo, 10, 10, 150, 90), o.Text = "memo\nlines";
      o.UniformFormat = false;
      TQxCharFormat F;
      QxSetCharFormatFontName(F, "Arial");
      F.FontHeight = Height;
      F.FontColor = 0x802010;
      o.CharFormats = std::vector<TQxCharFormat>{F};
      o.CharFormatIndexes = std::vector<int32_t>(o.Text->size(), 0);
    }
  }
  return o;
}

std::unique_ptr<TBitmap> Paint(const TQxVObject& O, double Zoom) {
  TQuillotVect view(nullptr);
  view.OffscreenMode = true;
  view.SetBounds(0, 0, 200, 120);
  MakePicture(view, int32_t(200 * 100 / Zoom), int32_t(120 * 100 / Zoom));
  view.AddObjectCopy(O);
  view.SetZoom(Zoom);
  auto back = std::make_unique<TBitmap>(200, 120, TPixelFormat::pf24bit);
  view.PaintObjects(back.get());
  return back;
}

class VectZoomedFontsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Headless::Use();
    SetTestFontMode(true);
  }
  void TearDown() override { SetTestFontMode(false); }
};

}  // namespace

TEST_F(VectZoomedFontsTest, AZoomedHeightIsHeldToTheLargestFont) {
  const struct {
    double Height, Zoom;
    int32_t Want;
  } kCases[] = {{-16, 2, -32},     {16, 0.5, 8},          {-17, 0.5, -8},       {-2147483648.0, 1, -kLargest},
                {2147483647, 1000, kLargest}, {-10, 1e15, -kLargest}, {10, 1e300, kLargest}, {10, kInf, kLargest},
                {-10, -kInf, kLargest}, {10, kNaN, 0},     {kNaN, 1, 0},         {10, 1e-300, 0},
                {-1e9, 1e-5, -10000}};
  for (const auto& C : kCases) EXPECT_EQ(QxZoomedFontHeight(C.Height, C.Zoom), C.Want) << C.Height << " at " << C.Zoom;
}

// Each kind with stored heights at and past the ends of what a file holds, at zooms from 25 to 400 %: drawn as
// the same object whose zoomed height is exactly the largest font.
TEST_F(VectZoomedFontsTest, StoredHeightsPastAnyFontDrawAsTheLargest) {
  int64_t Ink = 0;
  for (const double Zoom : {25.0, 100.0, 400.0})
    for (const int32_t Sign : {-1, 1}) {
      const int32_t Reference = Sign * int32_t(std::ceil(kLargest / (Zoom / 100)));
      for (const int64_t Stored : {int64_t(Sign) * 1000000000, Sign < 0 ? int64_t(INT32_MIN) : int64_t(INT32_MAX)})
        for (size_t R = 0; R < std::size(kKinds); ++R) {
          SCOPED_TRACE(testing::Message() << kKinds[R] << ", height " << Stored << ", zoom " << Zoom);
          const auto A = Paint(TextObject(R, int32_t(Stored)), Zoom), B = Paint(TextObject(R, Reference), Zoom);
          int32_t Differ = 0;
          for (int32_t Y = 0; Y < 120; ++Y)
            for (int32_t X = 0; X < 200; ++X) {
              Differ += A->Canvas()->Pixels(X, Y) != B->Canvas()->Pixels(X, Y);
              Ink += B->Canvas()->Pixels(X, Y) != clWhite;
            }
          EXPECT_EQ(Differ, 0);
        }
    }
  EXPECT_GT(Ink, 100000);
}

// A memo control given any zoom, a caller's included, lays out and draws its glyphs without a font past the
// largest and without a place past what an int holds: in a small font, and in a stored height near the int
// limits in a box wide enough for its glyphs to fit.
TEST_F(VectZoomedFontsTest, AMemoDrawsAtAnyZoom) {
  for (const int32_t Height : {-10, -2147483647})
    for (const double Zoom : {1e-300, 1e-9, 0.0, -1.0, 3.0, 1e14, 1e15, 1e300, kInf, -kInf, kNaN})
      for (const bool DrawOnly : {true, false}) {
        SCOPED_TRACE(testing::Message() << "height " << Height << ", zoom " << Zoom << (DrawOnly ? ", drawing only" : ""));
        TQxTextControl T(nullptr);
        T.DrawOnly = DrawOnly;
        T.TextBuffer = "some words on\nlines";
        T.TextLength = int32_t(T.TextBuffer.size());
        T.DefaultFont.SetHeight(Height);
        T.DefaultBrush.SetStyle(TBrushStyle::bsSolid);
        T.Zoom = Zoom;
        T.SetUniformFormat(true);
        T.BeginEdit();
        TBitmap B(200, 120, TPixelFormat::pf24bit);
        QvDrawWork() = {};
        const int32_t Side = Height == -10 ? 150 : 1000000;
        T.LayoutAndDraw(B.Canvas(), 10, 10, Side, Side);
        // (A drawing-only control given a zoom of minus infinity has nothing that shows.)
        if (!(DrawOnly && Zoom == -kInf)) {
          EXPECT_GT(QvDrawWork().Glyphs, 0);
        }
        EXPECT_LE(std::abs(int64_t(B.Canvas()->Font()->Height())), kLargest);
      }
}

// The in-place editors of a text and of a memo open on a stored height past any font at zooms up to the
// largest a view takes, in the largest font.
TEST_F(VectZoomedFontsTest, EditorsOpenOnAnyStoredHeightAtAnyZoom) {
  UseTestUiClock(true);
  TForm* Form = new TForm(nullptr);
  Form->SetBounds(50, 50, 200, 150);
  TQuillotVect* V = new TQuillotVect(Form);
  V->SetParent(Form);
  V->SetBounds(0, 0, 200, 150);
  MakePicture(*V, 200, 150);
  Form->Show();
  Application->ProcessMessages();
  for (const int32_t Stored : {INT32_MIN, INT32_MAX, -1000000000})
    for (const double Zoom : {100.0, 25.0, 100000.0}) {
      SCOPED_TRACE(testing::Message() << "height " << Stored << ", zoom " << Zoom);
      V->ClearAllObjects();
      V->SetZoom(Zoom);
      for (const K Kind : {K::qvkText, K::qvkMemo}) {
        const int32_t H = V->AddObjectCopy(TextObject(Kind == K::qvkText ? 0 : kMemoKind, Stored));
        V->SetFocus();
        V->ClearSelection();
        V->SelectObject(H);
        Headless::Key(Form, VK_F2, {});
        Application->ProcessMessages();
        if (Kind == K::qvkText) {
          ASSERT_TRUE(V->IsTextEditing());
          const int32_t Want = QxZoomedFontHeight(Stored, V->ZoomY() / 100);
          EXPECT_EQ(V->TextEditor()->Font()->Height(), Want);
          EXPECT_EQ(std::abs(Want), kLargest);
        } else {
          ASSERT_TRUE(V->MemoEditor()->Visible());
          // Painted through a bitmap of the part the view shows, however large the zoomed box.
          V->MemoEditor()->Invalidate();
          Application->ProcessMessages();
          EXPECT_LE(V->MemoEditor()->OffscreenBitmap->Width(), V->ClientWidth());
          EXPECT_LE(V->MemoEditor()->OffscreenBitmap->Height(), V->ClientHeight());
        }
        Headless::Key(Form, VK_ESCAPE, {});
        Application->ProcessMessages();
      }
    }
  delete Form;
  Application->ProcessMessages();
  UseTestUiClock(false);
}
