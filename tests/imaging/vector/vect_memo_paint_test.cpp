// Memos painted where a canvas shows only part of them: the lines and characters that cannot show are not
// laid out, and what shows is what a canvas holding the whole memo draws there.
#include <memory>
#include <string>

#include "imaging/foundation/canvas.h"
#include "platform/graphics/draw_work.h"
#include "vect_fixture.h"

namespace {

using K = TQxVObjectKind;

struct TMemoCase {
  uint8_t Align;
  int32_t Spacing, FixedHeight;
  int32_t FontHeight = -16;
};

TQxVObject Memo(const TMemoCase& M, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, std::string Text) {
  TQxVObject o;
  o.Kind = K::qvkMemo, o.x1 = X1, o.y1 = Y1, o.x2 = X2, o.y2 = Y2;
  o.Text = std::move(Text);
  o.UniformFormat = true;
  o.TextAlign = M.Align;
  o.LineSpacing = M.Spacing;
  o.FixedCharHeight = M.FixedHeight;
  TQxLogFont f;
  f.Height = M.FontHeight;
  o.Font = f;
  o.CharBackStyle = TBrushStyle::bsSolid;
  o.BrushColor = 0x00E0FF;
  o.PenColor = 0x802010;
  return o;
}

// A view of W x H at Zoom (in per cent) showing one object over a picture that the zoom makes exactly the
// view's size; the painted pixels.
std::unique_ptr<TBitmap> Paint(const TQxVObject& O, int32_t W, int32_t H, double Zoom) {
  TQuillotVect view(nullptr);
  view.OffscreenMode = true;
  view.SetBounds(0, 0, W, H);
  MakePicture(view, int32_t(W * 100 / Zoom), int32_t(H * 100 / Zoom));
  view.AddObjectCopy(O);
  view.SetZoom(Zoom);
  auto back = std::make_unique<TBitmap>(W, H, TPixelFormat::pf24bit);
  view.PaintObjects(back.get());
  return back;
}

class VectMemoPaintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Headless::Use();
    SetTestFontMode(true);
  }
  void TearDown() override { SetTestFontMode(false); }
};

}  // namespace

TEST_F(VectMemoPaintTest, APartOfAMemoShowsWhatTheWholeMemoDrawsThere) {
  std::string Text;
  for (int I = 0; Text.size() < 1500; ++I) Text += (I % 7 == 6 ? "longerword\n" : I % 3 ? "word " : "wide words ");
  // Left, right, centred, justified; spacing below and above none; a fixed height below the font's cell,
  // whose glyphs reach lines above their own.
  const TMemoCase Cases[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {0, -3, 0}, {1, 4, 0},
                             {3, 4, 0}, {0, 0, 5}, {1, 0, 5}, {2, -2, 5}, {3, 2, 5}, {0, 0, 2, -40},
                             {2, 1, 3, -40}};
  // The part's view shows from (Sx, Sy) of the picture on: it cuts the memo on all four sides.
  constexpr int32_t Sx = 200, Sy = 160;
  for (const TMemoCase& M : Cases)
    for (double Zoom : {50.0, 100.0, 200.0}) {
      SCOPED_TRACE(testing::Message() << "align " << int(M.Align) << " spacing " << M.Spacing << " fixed "
                                      << M.FixedHeight << " font " << M.FontHeight << " zoom " << Zoom);
      const double Z = Zoom / 100;
      const auto Whole = Paint(Memo(M, 100, 100, 420, 330, Text), 900, 700, Zoom);
      const auto Part = Paint(Memo(M, 100 - Sx, 100 - Sy, 420 - Sx, 330 - Sy, Text), 160, 100, Zoom);
      const int32_t Dx = int32_t(Sx * Z), Dy = int32_t(Sy * Z);
      int32_t Ink = 0;
      for (int32_t Y = 0; Y < 100; ++Y)
        for (int32_t X = 0; X < 160; ++X) {
          const TColor W = Whole->Canvas()->Pixels(X + Dx, Y + Dy);
          ASSERT_EQ(Part->Canvas()->Pixels(X, Y), W) << X << "," << Y;
          Ink += W != clWhite;
        }
      EXPECT_GT(Ink, 1000);
    }
}

// A memo of small lines with one line in a font ten times larger far down it, and a fixed character height
// below both cells: that line's glyphs reach up over many lines, into a view that shows none of the lines
// above it.
TEST_F(VectMemoPaintTest, ALargeFontFarDownAMemoReachesUpIntoTheView) {
  std::string Text;
  std::vector<int32_t> Indexes;
  for (int L = 0; L < 120; ++L)
    for (char Ch : std::string(L == 60 ? "HUGE HUGE\n" : "small line of text\n")) {
      Text += Ch;
      Indexes.push_back(L == 60 ? 1 : 0);
    }
  auto Format = [](int32_t Height, TColor Colour) {
    TQxCharFormat F;
    const std::string Name = "Arial";
    F.FontName[0] = uint8_t(Name.size());
    std::copy(Name.begin(), Name.end(), F.FontName + 1);
    F.FontHeight = Height;
    F.FontColor = Colour;
    F.BackColor = 0x00E0FF;
    F.BrushStyle = uint8_t(TBrushStyle::bsSolid);
    return F;
  };
  constexpr int32_t Sx = 200, Sy = 160;
  int64_t Ink = 0;
  for (const int32_t Fixed : {3, 6})
    for (const uint8_t Align : {0, 1, 2, 3})
      for (const double Zoom : {50.0, 100.0, 200.0}) {
        SCOPED_TRACE(testing::Message() << "align " << int(Align) << " fixed " << Fixed << " zoom " << Zoom);
        auto MemoAt = [&](int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
          TQxVObject O = Memo({Align, 0, Fixed, -10}, X1, Y1, X2, Y2, Text);
          O.UniformFormat = false;
          O.CharFormats = std::vector<TQxCharFormat>{Format(-10, 0x802010), Format(-180, 0x108020)};
          for (auto& F : *O.CharFormats) F.Alignment = Align;
          O.CharFormatIndexes = Indexes;
          return O;
        };
        const double Z = Zoom / 100;
        const auto Whole = Paint(MemoAt(100, 100, 420, 500), 900, 1100, Zoom);
        const auto Part = Paint(MemoAt(100 - Sx, 100 - Sy, 420 - Sx, 500 - Sy), 160, 100, Zoom);
        const int32_t Dx = int32_t(Sx * Z), Dy = int32_t(Sy * Z);
        for (int32_t Y = 0; Y < 100; ++Y)
          for (int32_t X = 0; X < 160; ++X) {
            const TColor W = Whole->Canvas()->Pixels(X + Dx, Y + Dy);
            ASSERT_EQ(Part->Canvas()->Pixels(X, Y), W) << X << "," << Y;
            Ink += W != clWhite;
          }
      }
  EXPECT_GT(Ink, 10000);
}

// A memo of 20 million characters in a box two and a half million pixels wide, left, right or centred,
// and one whose lines run far below the view: a paint places the glyphs that can show, not the millions
// of its lines.
TEST_F(VectMemoPaintTest, LongLinesAndLinesBelowTheViewAreNotLaidOut) {
  std::string Text;
  while (Text.size() < 20000000) Text += "many words in a memo ";
  const TMemoCase Wide[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 0, 5}};
  for (const TMemoCase& M : Wide)
    for (double Zoom : {50.0, 100.0, 200.0}) {
      const TQxVObject O = M.Align == 1   ? Memo(M, -2489700, 10, 290, 190, Text)
                           : M.Align == 2 ? Memo(M, -1244700, 10, 1245300, 190, Text)
                                          : Memo(M, 10, 10, 2490000, 190, Text);
      QvDrawWork() = {};
      const auto B = Paint(O, 300, 200, Zoom);
      EXPECT_LT(QvDrawWork().Glyphs, 100000) << int(M.Align) << " " << Zoom;
      int32_t Ink = 0;
      for (int32_t Y = 0; Y < 200; ++Y)
        for (int32_t X = 0; X < 300; ++X) Ink += B->Canvas()->Pixels(X, Y) == TColor(0x802010);
      EXPECT_GT(Ink, 500) << int(M.Align) << " " << Zoom;
    }
}
