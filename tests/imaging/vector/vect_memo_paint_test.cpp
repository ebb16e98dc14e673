// Memos and texts along paths painted where a canvas shows only part of them: the lines and characters that
// cannot show are not laid out or drawn, and what shows is what a canvas holding the whole object draws there.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/foundation/canvas.h"
#include "imaging/vector/text_control.h"
#include "imaging/vector/text_layout_parts.h"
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

// A view of W x H at Zoom (in per cent) showing one object, moved up and left by Shift, over a picture that the
// zoom makes exactly the view's size; the painted pixels.
std::unique_ptr<TBitmap> Paint(const TQxVObject& O, int32_t W, int32_t H, double Zoom, TPoint Shift = {0, 0}) {
  TQuillotVect view(nullptr);
  view.OffscreenMode = true;
  view.SetBounds(0, 0, W, H);
  MakePicture(view, int32_t(W * 100 / Zoom), int32_t(H * 100 / Zoom));
  TQxVObject* R = view.ObjectRecord(view.AddObjectCopy(O));
  R->x1 -= Shift.X, R->x2 -= Shift.X, R->y1 -= Shift.Y, R->y2 -= Shift.Y;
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

TQxCharFormat ArialFormat(int32_t Height, TColor Colour, uint8_t Align) {
  TQxCharFormat F;
  const std::string Name = "Arial";
  F.FontName[0] = uint8_t(Name.size());
  std::copy(Name.begin(), Name.end(), F.FontName + 1);
  F.FontHeight = Height;
  F.FontColor = Colour;
  F.BackColor = 0x00E0FF;
  F.BrushStyle = uint8_t(TBrushStyle::bsSolid);
  F.Alignment = Align;
  return F;
}

// Memos of hundreds of lines seen at the top, the middle and the bottom of their box (the last one where
// the text ends): a layout that passes over the drawing of the lines above the view draws what one
// stepping through every line draws. Short lines, wrapped paragraphs ending in CR LF, mixed formats and
// heights with empty, lone-space and bare-CR lines, and a fixed height below a large format's cell, whose
// glyphs reach down into the view from lines above it.
TEST_F(VectMemoPaintTest, LinesAboveTheViewDrawAsWhenSteppedThrough) {
  struct TTallMemo {
    const char* Name;
    std::string Text;
    std::vector<int32_t> Indexes;  // empty: one format
    int32_t Fixed, Spacing, Height;
    std::vector<int32_t> Views;  // how far down the box each view starts
  };
  std::vector<TTallMemo> Memos(4);
  Memos[0] = {"short lines, some breaking at their LF", "", {}, 0, 0, 6000, {0, 3000, 5920}};
  // Some end in a space that does not fit, so that the line breaks at its LF.
  for (int L = 0; L < 500; ++L)
    Memos[0].Text += L % 4 == 3 ? std::string(10 + L % 6, 'x') + " \n" : (L % 3 ? "short line " : "a wider line of text ") + std::to_string(L) + "\n";
  Memos[1] = {"wrapped paragraphs ending in CR LF", "", {}, 0, -2, 6000, {0, 3000, 5920}};
  for (int P = 0; P < 80; ++P) {
    for (int W = 0; W < 40 + P % 7; ++W) Memos[1].Text += W % 4 ? "word " : "words ";
    Memos[1].Text += "\r\n";
  }
  Memos[2] = {"mixed formats, empty and lone-space lines, bare CR", "", {}, 0, 3, 6000, {0, 3000, 5920}};
  for (int L = 0; L < 300; ++L) {
    const std::string Line = L % 5 == 1   ? "\n"
                             : L % 5 == 3 ? " \n"
                             : L % 7 == 2 ? "cr\rline with some words that wrap in the box, and more of them\n"
                                          : "line " + std::to_string(L) + " of words\n";
    for (size_t I = 0; I < Line.size(); ++I) {
      Memos[2].Text += Line[I];
      Memos[2].Indexes.push_back(L % 4 == 0 ? 1 : L % 4 == 2 && I > 3 ? 2 : 0);
    }
  }
  // Lines of 4 + 2 pixels: the text ends 1,800 pixels down, and the last view shows its end; the middle one
  // starts 8 pixels below the baseline of a line in the large format, whose cells reach into it past the
  // narrower lines below.
  Memos[3] = {"fixed height below a large cell, text ends in view", "", {}, 4, 2, 6000, {0, 973, 1740}};
  for (int L = 0; L < 300; ++L) {
    const std::string Line = L % 23 == 22 ? "Gg\n" : "small\n";
    Memos[3].Text += Line;
    Memos[3].Indexes.insert(Memos[3].Indexes.end(), Line.size(), L % 23 == 22 ? 1 : 0);
  }
  Memos[3].Text.pop_back();  // no LF at its end
  Memos[3].Indexes.pop_back();
  for (const TTallMemo& T : Memos)
    for (const uint8_t Align : {0, 1, 2, 3})
      for (const double Zoom : {50.0, 100.0, 200.0})
        for (const int32_t Sy : T.Views) {
          SCOPED_TRACE(testing::Message() << T.Name << ", align " << int(Align) << " zoom " << Zoom << " from " << Sy);
          TQxVObject O = Memo({Align, T.Spacing, T.Fixed}, 10, -Sy, 150, T.Height - Sy, T.Text);
          if (!T.Indexes.empty()) {
            O.UniformFormat = false;
            O.CharFormats = std::vector<TQxCharFormat>{ArialFormat(-16, 0x802010, Align), ArialFormat(T.Fixed ? -60 : -30, 0x108020, Align),
                                                       ArialFormat(-12, 0x201080, Align)};
            (*O.CharFormats)[1].BackColor = 0xC0FFC0;
            O.CharFormatIndexes = T.Indexes;
          }
          QxSetTextLayoutWalksLongLines(false);
          const auto Stepped = Paint(O, 300, 100, Zoom);
          QxSetTextLayoutWalksLongLines(true);
          const auto Passed = Paint(O, 300, 100, Zoom);
          int32_t Ink = 0;
          for (int32_t Y = 0; Y < 100; ++Y)
            for (int32_t X = 0; X < 300; ++X) {
              const TColor S = Stepped->Canvas()->Pixels(X, Y);
              ASSERT_EQ(Passed->Canvas()->Pixels(X, Y), S) << X << "," << Y;
              Ink += S != clWhite && S != TColor(0x00E0FF);
            }
          EXPECT_GT(Ink, 100);
        }
  QxSetTextLayoutWalksLongLines(true);
}

// Thousands of lines above the view of each kind a layout may pass over together, seen where the box cuts
// them off (and, for lines that go up, at its top), in each alignment and zoom: what shows is what a layout
// stepping through every line draws, and far down, most lines above the view are not taken one at a time.
TEST_F(VectMemoPaintTest, LinesPassedTogetherDrawAsWhenSteppedThrough) {
  struct TRow {
    const char* Name;
    std::vector<std::string> Lines;  // in turn; a line's format is its number's remainder by the formats'
    int32_t Count, Fixed, Spacing;
    bool Formatted;
    std::vector<int32_t> Views;  // how far down the 20,000 pixel box each view starts
    int32_t Ratio;               // far down, the stepped road takes this many times the lines, or more
  };
  // (Lines below the view are taken one at a time where the spacing is below none: a further line may come
  // back up.)
  const std::string Para = "a paragraph of words that wraps in the box over several of its lines\n";
  // One of them ends in a space that does not fit, whatever the widths: the line breaks at its LF.
  std::vector<std::string> Fits;
  for (int32_t Xs = 10; Xs < 60; ++Xs) Fits.push_back(std::string(size_t(Xs), 'x') + " \n");
  const TRow Rows[] = {
      {"mixed formats and heights, the LF's format aligning", {"line of words\n", "a wider line\n", "short\n"}, 1500, 0, 0, true, {9000, 19920}, 10},
      {"fixed height below large cells, no spaces, empty lines", {"xxxxx\n", "\n", "Gg\n", "yyyyyyyyy\n", "\n"}, 4000, 4, 2, true, {9000, 19920}, 5},
      {"negative spacing, lone and double spaces", {"a line\n", " \n", "  \n", "two words \n", "\n"}, 2500, 0, -5, false, {9000, 19920}, 0},
      {"CR LF, bare CR, control and accented characters", {"line\r\n", "a\rb\n", "\r\n", "tab\there\n", "caf\xe9 na\xefve\n"}, 1500, 0, 1, false, {9000, 19920}, 10},
      {"wrapped lines among short ones", {"short\n", "line\n", "of\n", "text\n", "in\n", "a\n", "row\n", "x\n", "y\n", "z\n", "w\n", Para}, 1500, 0, 0, false, {9000, 19920}, 10},
      {"one paragraph of words, broken at spaces", {"wrapping words of a paragraph with no end "}, 3000, 0, 1, true, {9000, 19920}, 10},
      {"letters broken where they leave the box", {std::string(400, 'm') + "\n", std::string(251, 'i') + "\n"}, 600, 0, 0, true, {9000, 19920}, 10},
      {"a space that does not fit before its LF", Fits, 1500, 0, 0, true, {9000, 19920}, 10},
      {"lines going up", {"up line\n", "up\n", " \n"}, 300, 0, -40, true, {0}, 0},
      {"lines sent up past the heights", {"up line\n", "up\n"}, 300, 0, -70000, false, {0}, 0},
  };
  for (const TRow& R : Rows) {
    std::string Text;
    std::vector<int32_t> Indexes;
    int64_t Ink = 0;
    for (int32_t L = 0; L < R.Count; ++L) {
      const std::string& Line = R.Lines[size_t(L) % R.Lines.size()];
      Text += Line;
      for (size_t I = 0; I < Line.size(); ++I) Indexes.push_back(I + 1 == Line.size() ? L % 3 : I > 3 ? (L + 1 + I / 50) % 3 : L % 2);
    }
    for (const uint8_t Align : {0, 1, 2, 3})
      for (const double Zoom : {50.0, 100.0, 200.0, 370.0})
        for (const int32_t Sy : R.Views) {
          SCOPED_TRACE(testing::Message() << R.Name << ", align " << int(Align) << " zoom " << Zoom << " from " << Sy);
          TQxVObject O = Memo({Align, R.Spacing, R.Fixed}, 10, -Sy, 290, 20000 - Sy, Text);
          if (R.Formatted) {
            O.UniformFormat = false;
            O.CharFormats = std::vector<TQxCharFormat>{ArialFormat(-16, 0x802010, Align), ArialFormat(R.Fixed ? -60 : -30, 0x108020, (Align + 1) % 4),
                                                       ArialFormat(-12, 0x201080, (Align + 2) % 4)};
            (*O.CharFormats)[1].BackColor = 0xC0FFC0;
            O.CharFormatIndexes = Indexes;
          }
          QxSetTextLayoutWalksLongLines(false);
          QvDrawWork() = {};
          const auto Stepped = Paint(O, 300, 100, Zoom);
          const int64_t SteppedLines = QvDrawWork().LineSteps;
          QxSetTextLayoutWalksLongLines(true);
          QvDrawWork() = {};
          const auto Passed = Paint(O, 300, 100, Zoom);
          if (R.Ratio && Sy == R.Views.back()) {
            EXPECT_LT(QvDrawWork().LineSteps * R.Ratio, SteppedLines);
          }
          for (int32_t Y = 0; Y < 100; ++Y)
            for (int32_t X = 0; X < 300; ++X) {
              const TColor S = Stepped->Canvas()->Pixels(X, Y);
              ASSERT_EQ(Passed->Canvas()->Pixels(X, Y), S) << X << "," << Y;
              Ink += S != clWhite && S != TColor(0x00E0FF) && S != TColor(0xC0FFC0);
            }
        }
    EXPECT_GT(Ink, 5000) << R.Name;
  }
  QxSetTextLayoutWalksLongLines(true);
}

// Right-aligned, centred and justified lines that run past the right of the view, each followed by a line
// holding only a space: the space's cell lies where the whole memo draws it, though the view left the line
// before it unfinished.
TEST_F(VectMemoPaintTest, ALoneSpaceAfterALineCutOnTheRightShowsAsInTheWholeMemo) {
  std::string Text;
  for (int L = 0; L < 12; ++L) Text += std::string(L % 2 ? "words in a line that runs on\n" : "words in a line\n") + " \n";
  int32_t Cells = 0;
  for (const uint8_t Align : {1, 2, 3})
    for (const double Zoom : {50.0, 100.0, 200.0}) {
      SCOPED_TRACE(testing::Message() << "align " << int(Align) << " zoom " << Zoom);
      const int32_t W = int32_t(900 * Zoom / 100);
      const TQxVObject O = Memo({Align, 0, 0}, 10, 10, 880, 400, Text);
      const auto Whole = Paint(O, W, 200, Zoom);
      const auto Part = Paint(O, 150, 200, Zoom);
      for (int32_t Y = 0; Y < 200; ++Y)
        for (int32_t X = 0; X < 150; ++X) {
          const TColor C = Whole->Canvas()->Pixels(X, Y);
          ASSERT_EQ(Part->Canvas()->Pixels(X, Y), C) << X << "," << Y;
          Cells += C == TColor(0x00E0FF);
        }
    }
  EXPECT_GT(Cells, 1000);
}

// Negative spacing under a taller line puts two lines on one baseline. At a zoom, a line's spaces still
// reach only to its own next glyph, as at 100 % (the first line's cells grow with the zoom, no more), also
// when a line between them lies above the view and is passed over.
TEST_F(VectMemoPaintTest, LinesOnOneBaselineKeepTheirOwnSpaces) {
  struct TRow {
    const char* Text;
    std::vector<int32_t> Indexes;
    int32_t Spacing, Big;
  };
  // The second: its middle line goes up out of the box, above the view, and is passed over.
  const TRow Rows[] = {{"a\nbb", {0, 0, 1, 1}, -40, 40}, {"a\na\nbb", {0, 0, 0, 0, 1, 1}, -50, 90}};
  for (const TRow& R : Rows) {
    int32_t AtOne = -1;
    for (const double Zoom : {100.0, 200.0, 370.0}) {
      SCOPED_TRACE(testing::Message() << R.Text << " zoom " << Zoom);
      TQxVObject O = Memo({0, R.Spacing, 0}, 0, 0, 109, 69, R.Text);
      O.UniformFormat = false;
      O.CharFormats = std::vector<TQxCharFormat>{ArialFormat(-10, 0x000000, 0), ArialFormat(-R.Big, 0x0000FF, 1)};
      (*O.CharFormats)[0].BackColor = 0x00E0FF;
      (*O.CharFormats)[1].BackColor = 0xC0FFC0;
      O.CharFormatIndexes = R.Indexes;
      QxSetTextLayoutWalksLongLines(false);
      const auto Stepped = Paint(O, 420, 280, Zoom);
      QxSetTextLayoutWalksLongLines(true);
      const auto Passed = Paint(O, 420, 280, Zoom);
      int32_t Cells = 0;
      for (int32_t Y = 0; Y < 280; ++Y)
        for (int32_t X = 0; X < 420; ++X) {
          const TColor S = Stepped->Canvas()->Pixels(X, Y);
          ASSERT_EQ(Passed->Canvas()->Pixels(X, Y), S) << X << "," << Y;
          Cells += S == TColor(0x00E0FF);
        }
      if (AtOne < 0) {
        AtOne = Cells;
        ASSERT_GT(AtOne, 0);
      } else {
        EXPECT_LE(Cells, AtOne * Zoom * Zoom / 10000 * 1.5 + 40);
      }
    }
  }
}

// A memo of 20 million characters in short lines, or of letters that break every nine (in a box 62 wide), with
// spacing, below none or a fixed height, seen at its end in each alignment and zoom: a paint steps through
// the lines that show, not the millions of lines above them.
TEST_F(VectMemoPaintTest, AViewAtTheEndOfMillionsOfLinesStepsThroughWhatShows) {
  class TCells : public TQxTextMeasurer {
   public:
    int32_t CharWidth(TCanvas*, char C) override { return C == 'w' ? 9 : 6; }
    void FontMetrics(TCanvas*, int32_t& Height, int32_t& Leading, int32_t& Descent) override {
      Height = 13, Leading = 3, Descent = 2;
    }
  } Cells;
  std::string Short, Letters(20000000, 'a');
  while (Short.size() < 20000000) Short += "a short line\n";
  struct TRow {
    const std::string& Text;
    int64_t Lines;
    int32_t Width, Spacing, Fixed;  // a width of 0: 280 pixels, zoomed
    std::vector<std::pair<uint8_t, double>> Views;  // alignments and zooms
  };
  const std::vector<std::pair<uint8_t, double>> Some = {{1, 0.5}, {3, 1.0}, {2, 2.0}};
  std::vector<std::pair<uint8_t, double>> All;
  for (const uint8_t Align : {0, 1, 2, 3})
    for (const double Zoom : {0.5, 1.0, 2.0}) All.push_back({Align, Zoom});
  const int64_t ShortLines = int64_t(Short.size() / 13), LetterLines = (int64_t(Letters.size()) + 8) / 9;
  const TRow Rows[] = {{Short, ShortLines, 0, 0, 0, All},
                       {Letters, LetterLines, 62, 0, 0, All},
                       {Short, ShortLines, 0, -3, 0, Some},
                       {Letters, LetterLines, 62, 1, 5, Some}};
  for (const TRow& R : Rows) {
    const int64_t Pitch = (R.Fixed ? R.Fixed : 13) + R.Spacing;
    const int32_t Tall = int32_t(R.Lines * Pitch + 40);
    const auto Control = [&](TQxTextControl& T, uint8_t Align, double Zoom) {
      T.DrawOnly = true;
      T.TextBuffer = R.Text;
      T.TextLength = int32_t(T.TextBuffer.size());
      T.Measurer = &Cells;
      T.Alignment = Align;
      T.Zoom = Zoom;
      T.LineSpacing = R.Spacing;
      T.FixedCharHeight = R.Fixed;
      T.SetUniformFormat(true);
      T.BeginEdit();
    };
    const auto Draw = [&](TQxTextControl& T, TBitmap& B, int32_t Y) {
      B.Canvas()->Brush()->SetColor(clWhite);
      B.Canvas()->FillRect(TRect(0, 0, 300, 200));
      T.LayoutAndDraw(B.Canvas(), 0, Y, R.Width ? R.Width : int32_t(280 / T.Zoom), Tall);
    };
    TBitmap B(300, 200, TPixelFormat::pf24bit), Again(300, 200, TPixelFormat::pf24bit), Fresh(300, 200, TPixelFormat::pf24bit);
    for (const auto& [Align, Zoom] : R.Views) {
      SCOPED_TRACE(testing::Message() << R.Lines << " lines, spacing " << R.Spacing << " fixed " << R.Fixed << " align "
                                      << int(Align) << " zoom " << Zoom);
      TQxTextControl T(nullptr);
      Control(T, Align, Zoom);
      QvDrawWork() = {};
      // The box holds the text to its end, which lies 150 pixels down the view.
      Draw(T, B, int32_t(150 - std::trunc(R.Lines * Pitch * Zoom)));
      EXPECT_LT(QvDrawWork().CharSteps, 1000000);
      EXPECT_LT(QvDrawWork().Glyphs, 100000);
      // The millions of lines above the view are passed together, not one at a time.
      EXPECT_LT(QvDrawWork().LineSteps, 1000);
      // What it keeps of the lines it laid out: those near the view.
      EXPECT_LT(T.CacheX.size(), 1000000u);
      int32_t Ink = 0;
      for (int32_t Y = 0; Y < 200; ++Y)
        for (int32_t X = 0; X < 300; ++X) Ink += B.Canvas()->Pixels(X, Y) != clWhite;
      EXPECT_GT(Ink, 200);
      // Painted again at the text's start, it shows what a control painting it first shows (lines that may
      // come back up are all laid out below the view: not with a spacing below none).
      if (R.Spacing < 0) continue;
      Draw(T, Again, 10);
      TQxTextControl New(nullptr);
      Control(New, Align, Zoom);
      Draw(New, Fresh, 10);
      for (int32_t Y = 0; Y < 200; ++Y)
        for (int32_t X = 0; X < 300; ++X) ASSERT_EQ(Again.Canvas()->Pixels(X, Y), Fresh.Canvas()->Pixels(X, Y)) << X << "," << Y;
    }
  }
}

// A memo of 20 million characters in a box two and a half million pixels wide, left, right or centred,
// and one whose lines run far below the view: a paint places the glyphs that can show, not the millions
// of its lines.
TEST_F(VectMemoPaintTest, LongLinesAndLinesBelowTheViewAreNotLaidOut) {
  std::string Text;
  while (Text.size() < 20000000) Text += "many words in a memo ";
  // The last: a box as wide as a layout holds, where the whole text is one line.
  const TMemoCase Wide[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 0, 5}, {3, 0, 0}};
  for (const TMemoCase& M : Wide)
    for (double Zoom : {50.0, 100.0, 200.0}) {
      const TQxVObject O = M.Align == 1   ? Memo(M, -2489700, 10, 290, 190, Text)
                           : M.Align == 2 ? Memo(M, -1244700, 10, 1245300, 190, Text)
                           : M.Align == 3 ? Memo(M, 10, 10, 1 << 30, 190, Text)
                                          : Memo(M, 10, 10, 2490000, 190, Text);
      QvDrawWork() = {};
      const auto B = Paint(O, 300, 200, Zoom);
      EXPECT_LT(QvDrawWork().Glyphs, 100000) << int(M.Align) << " " << Zoom;
      // The characters stepped through one at a time: the lines that show, not the text.
      EXPECT_LT(QvDrawWork().CharSteps, 1000000) << int(M.Align) << " " << Zoom;
      int32_t Ink = 0;
      for (int32_t Y = 0; Y < 200; ++Y)
        for (int32_t X = 0; X < 300; ++X) Ink += B->Canvas()->Pixels(X, Y) == TColor(0x802010);
      EXPECT_GT(Ink, 500) << int(M.Align) << " " << Zoom;
    }
}

// Lines of thousands of characters, some broken by the box, one a single word, with a taller format far along
// two of them: seen from their start, their middle and their end, in each alignment, a layout that walks the
// parts placing no glyph draws what one stepping through every character draws.
TEST_F(VectMemoPaintTest, LongLinesWalkedDrawAsWhenSteppedThrough) {
  std::string Text;
  std::vector<int32_t> Indexes;
  auto Add = [&](const std::string& Part, int32_t Format) {
    Text += Part;
    Indexes.insert(Indexes.end(), Part.size(), Format);
  };
  for (int I = 0; I < 3600; ++I) Add(I % 3 ? "word word " : "wide words", I >= 3000 && I < 3010 ? 1 : 0);
  Add("\n", 0);
  // The taller run of the second in words the first's has measured.
  for (int I = 0; I < 10000; ++I)
    if (I >= 6000 && I < 6010)
      Add("word word ", 1);
    else
      Add(I % 5 ? "some text " : "more text ", I % 4000 < 500 ? 2 : 0);
  Add("\n", 0);
  Add(std::string(50000, 'x'), 2);
  Add("\nend", 0);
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
  constexpr int32_t Width = 400000, Height = 400;
  int64_t Ink = 0;
  for (const int32_t Fixed : {0, 5})
    for (const uint8_t Align : {0, 1, 2, 3})
      for (const double Zoom : {50.0, 100.0, 200.0})
        for (const int32_t Sx : {0, 200000, Width - 200}) {
          SCOPED_TRACE(testing::Message() << "align " << int(Align) << " fixed " << Fixed << " zoom " << Zoom
                                          << " from " << Sx);
          TQxVObject O = Memo({Align, 0, Fixed, -16}, -Sx, 0, Width - Sx, Height, Text);
          O.UniformFormat = false;
          O.CharFormats = std::vector<TQxCharFormat>{Format(-16, 0x802010), Format(-30, 0x108020), Format(-12, 0x201080)};
          for (auto& F : *O.CharFormats) F.Alignment = Align;
          O.CharFormatIndexes = Indexes;
          QxSetTextLayoutWalksLongLines(false);
          const auto Stepped = Paint(O, 160, 100, Zoom);
          QxSetTextLayoutWalksLongLines(true);
          const auto Walked = Paint(O, 160, 100, Zoom);
          for (int32_t Y = 0; Y < 100; ++Y)
            for (int32_t X = 0; X < 160; ++X) {
              const TColor S = Stepped->Canvas()->Pixels(X, Y);
              ASSERT_EQ(Walked->Canvas()->Pixels(X, Y), S) << X << "," << Y;
              Ink += S != clWhite && S != TColor(0x00E0FF);
            }
        }
  QxSetTextLayoutWalksLongLines(true);
  EXPECT_GT(Ink, 20000);
}

// A font that gives its characters no width (a size of a pixel or less) lays a text out as one that
// advances a pixel a character: its lines break and end below the view, and a million characters do not
// draw a million glyphs on one spot.
TEST_F(VectMemoPaintTest, CharactersOfNoWidthStillAdvance) {
  class TNoWidths : public TQxTextMeasurer {
   public:
    int32_t CharWidth(TCanvas*, char) override { return 0; }
    void FontMetrics(TCanvas*, int32_t& Height, int32_t& Leading, int32_t& Descent) override {
      Height = 12, Leading = 2, Descent = 2;
    }
  } NoWidths;
  TBitmap B(120, 80, TPixelFormat::pf24bit);
  TQxTextControl T(nullptr);
  T.DrawOnly = true;
  T.TextBuffer = std::string(1000000, 'a');
  T.TextLength = int32_t(T.TextBuffer.size());
  T.Measurer = &NoWidths;
  T.SetUniformFormat(true);
  T.BeginEdit();
  QvDrawWork() = {};
  T.LayoutAndDraw(B.Canvas(), 0, 0, 100, 60);
  EXPECT_LT(QvDrawWork().Glyphs, 2000);
  EXPECT_LT(QvDrawWork().CharSteps, 20000);
}

// A text along a wavy path in a large font, its characters turned with the path, cut by the part's view on
// all four sides: the characters left undrawn are the ones that leave no pixel in it.
TEST_F(VectMemoPaintTest, APartOfATextAlongAPathShowsWhatTheWholeDrawsThere) {
  const auto Text = [](int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
    TQxVObject O;
    O.Kind = K::qvkText, O.x1 = X1, O.y1 = Y1, O.x2 = X2, O.y2 = Y2;
    O.Text = "Along -_- a |path| of glyphs, Wavy & turned; -----_____ ggg |||";
    for (int I = 0; I <= 24; ++I) O.TextPath.push_back(TQxDPoint{I / 24.0, 0.5 + 0.45 * std::sin(I * 0.7)});
    TQxLogFont F;
    F.Height = -40;
    O.Font = F;
    O.PenColor = 0x802010;
    O.BrushStyle = TBrushStyle::bsClear;
    return O;
  };
  constexpr int32_t Sx = 200, Sy = 160;
  int32_t Ink = 0;
  for (double Zoom : {50.0, 100.0, 200.0}) {
    SCOPED_TRACE(testing::Message() << "zoom " << Zoom);
    const double Z = Zoom / 100;
    const auto W = Paint(Text(100, 100, 420, 330), 900, 700, Zoom);
    const auto P = Paint(Text(100 - Sx, 100 - Sy, 420 - Sx, 330 - Sy), 160, 100, Zoom);
    const int32_t Dx = int32_t(Sx * Z), Dy = int32_t(Sy * Z);
    for (int32_t Y = 0; Y < 100; ++Y)
      for (int32_t X = 0; X < 160; ++X) {
        const TColor C = W->Canvas()->Pixels(X + Dx, Y + Dy);
        ASSERT_EQ(P->Canvas()->Pixels(X, Y), C) << X << "," << Y;
        Ink += C != clWhite;
      }
  }
  EXPECT_GT(Ink, 500);
}

// A long line whose characters cycle through many formats, or whose fixed height is one the layout takes as
// none: each format and character code is measured once, not each character.
TEST_F(VectMemoPaintTest, ManyFormatsAndHeightsOfNoneAreMeasuredOnce) {
  std::string Text;
  std::vector<int32_t> Indexes;
  while (Text.size() < 2000000) {
    Text += "word ";
    for (int32_t I = 0; I < 5; ++I) Indexes.push_back(int32_t(Text.size() / 5 + I) % 9);
  }
  for (const int32_t Fixed : {0, -5})
    for (const bool Formatted : {true, false}) {
      TQxVObject O = Memo({1, 0, Fixed}, -2489700, 10, 290, 190, Text);
      if (Formatted) {
        O.UniformFormat = false;
        std::vector<TQxCharFormat> Formats(9);
        for (size_t I = 0; I < Formats.size(); ++I) {
          const std::string Name = "Arial";
          Formats[I].FontName[0] = uint8_t(Name.size());
          std::copy(Name.begin(), Name.end(), Formats[I].FontName + 1);
          Formats[I].FontHeight = -10 - int32_t(I);
          Formats[I].Alignment = 1;
        }
        O.CharFormats = Formats;
        O.CharFormatIndexes = Indexes;
      }
      QvDrawWork() = {};
      Paint(O, 300, 200, 100);
      EXPECT_LT(QvDrawWork().CharSteps, 200000) << "fixed " << Fixed << (Formatted ? ", nine formats" : "");
    }
}

// Memos whose lines land on one spot (a fixed height clamped to none, or a spacing that takes back the line
// height), with opaque cells or anti-aliased glyphs over a clear or coloured box, a series of one, two or
// seven lines, a series broken in the middle, and lines one pixel tall: a paint that passes over the
// repetitions that can change no pixel any more draws what one drawing every line draws, and draws each
// series a few hundred times, not once per line of the text.
TEST_F(VectMemoPaintTest, LinesStackedOnOneSpotDrawWhatEveryLineDraws) {
  const bool Machine = MatchFontFile("DejaVu Sans").find("DejaVuSans") != std::string::npos;
  if (!Machine) std::fprintf(stderr, "no DejaVu Sans: anti-aliased rows use the test face\n");
  const auto Repeat = [](const std::string& Unit, size_t Count) {
    std::string T;
    while (T.size() < Count) T += Unit;
    return T;
  };
  struct TRow {
    const char* Name;
    std::string Text;
    int32_t Fixed, Spacing;
    TBrushStyle Cells, Fill;
    bool Smooth;          // the machine's anti-aliased font
    int32_t SeriesLines;  // lines of its repeated series (0: its lines do not stack)
    int32_t Series = 1;   // series one after the other
    int32_t Rounds = 260;  // most repetitions of a series drawn
  };
  // A series of over 4,096 lines, and a short series that breaks every 3,000 lines: the first repetition
  // that changes no pixel settles them.
  std::string Numbered, Units;
  for (int32_t I = 0; I < 4200; ++I) Numbered += std::to_string(I) + "\n";
  for (int32_t I = 0; I < 3000; ++I) Units += "L" + std::to_string(I % 7) + (I % 2 ? "x\n" : "\n");
  const TRow Rows[] = {
      {"one letter, opaque cells", std::string(30000, 'a'), -536870912, 0, TBrushStyle::bsSolid, TBrushStyle::bsClear, false, 1},
      {"seven letters, clear cells over a coloured box", Repeat("abcdefg", 100000), 12, -12, TBrushStyle::bsClear,
       TBrushStyle::bsSolid, true, 7},
      {"two lines, opaque cells", Repeat("one two\nthree\n", 40000), 20, -20, TBrushStyle::bsSolid, TBrushStyle::bsClear,
       true, 2},
      {"a series broken in the middle, with its own end", std::string(15000, 'a') + "XYZ\n" + std::string(15001, 'b') + " tail",
       20, -20, TBrushStyle::bsClear, TBrushStyle::bsClear, true, 1, 2},
      {"lines one pixel tall", std::string(30000, 'w'), 1, 0, TBrushStyle::bsClear, TBrushStyle::bsSolid, true, 0},
      {"4,200 numbered lines, opaque cells", Repeat(Numbered, 15 * Numbered.size()), 20, -20, TBrushStyle::bsSolid,
       TBrushStyle::bsClear, true, 4200, 1, 6},
      {"fourteen lines broken every 3,000, opaque cells", Repeat(Units, 12 * Units.size()), 20, -20, TBrushStyle::bsSolid,
       TBrushStyle::bsClear, true, 14, 12, 20},
  };
  for (const TRow& R : Rows) {
    int32_t Ink = 0;  // glyph pixels (a line height of none leaves little of them below the box's top)
    for (const double Zoom : {25.0, 50.0, 100.0, 200.0}) {
      SCOPED_TRACE(testing::Message() << R.Name << " zoom " << Zoom);
      SetTestFontMode(!(R.Smooth && Machine));
      TQxVObject O = Memo({0, R.Spacing, R.Fixed, -16}, 10, 10, 90, 190, R.Text);
      O.CharBackStyle = R.Cells;
      O.BrushStyle = R.Fill;
      O.BrushColor = 0x40A0F0;
      QxSetTextLayoutLeavesSettledLines(false);
      QvDrawWork() = {};
      const auto Every = Paint(O, 300, 200, Zoom);
      const int64_t EveryOuts = QvDrawWork().TextOuts;
      QxSetTextLayoutLeavesSettledLines(true);
      QvDrawWork() = {};
      const auto Settled = Paint(O, 300, 200, Zoom);
      const TQvDrawWork W = QvDrawWork();
      for (int32_t Y = 0; Y < 200; ++Y)
        for (int32_t X = 0; X < 300; ++X) {
          const TColor E = Every->Canvas()->Pixels(X, Y);
          ASSERT_EQ(Settled->Canvas()->Pixels(X, Y), E) << X << "," << Y;
          Ink += E != clWhite && E != TColor(0x40A0F0);
        }
      std::fprintf(stderr, "%s zoom %g: %lld / %lld text outputs, %lld lines, %lld held\n", R.Name, Zoom, (long long)W.TextOuts,
                   (long long)EveryOuts, (long long)W.LineSteps, (long long)W.GlyphsHeld);
      if (R.SeriesLines > 0) {
        // Each series drawn 255 times and a part of one (the view paints twice at some zooms).
        EXPECT_LT(W.TextOuts, EveryOuts / 5);
        EXPECT_LT(W.LineSteps, 2 * (int64_t(R.Rounds) * R.SeriesLines + 10) * R.Series);
      }
      EXPECT_LT(W.GlyphsHeld, 70000);
    }
    EXPECT_GT(Ink, 100) << R.Name;
  }
  SetTestFontMode(true);
  QxSetTextLayoutLeavesSettledLines(true);
}

// Memos whose spacing below none cannot send a line back past the one before (it stays below the cells every
// format gives), or that sends every line up: a paint stops where the lines leave the view, and draws what a
// layout of every line draws, also when the text uses more faces than a layout tells apart. One whose small lines do come back up (its spacing goes below the smaller cell)
// still reaches the view from below.
TEST_F(VectMemoPaintTest, LinesThatCannotComeBackToTheViewAreNotLaidOut) {
  // Cells three pixels taller than the font height.
  class TCells : public TQxTextMeasurer {
   public:
    int32_t CharWidth(TCanvas*, char C) override { return C == 'w' ? 9 : 6; }
    void FontMetrics(TCanvas* C, int32_t& Height, int32_t& Leading, int32_t& Descent) override {
      Height = std::abs(C->Font()->Height()) + 3, Leading = 2, Descent = 2;
    }
    std::string FaceOf(TCanvas*) override { return "cells"; }  // every name measures alike
  } Cells;
  struct TRow {
    const char* Name;
    int32_t Spacing, Fixed;
    bool Stops;  // the layout ends near the view
  };
  const TRow Rows[] = {{"spacing below none, above the cells", -9, 0, true},
                       {"fixed height, lines a pixel apart", -4, 5, true},
                       {"fixed height, every line going up", -8, 5, true},
                       {"small lines going up, tall ones down", -20, 0, false}};
  // Lines in formats of cells 40 and 13 pixels: a long text of both, and tall lines going far below the view
  // followed by small ones.
  std::string Small, Big;
  std::vector<int32_t> SmallFormats, BigFormats;
  const auto Add = [](std::string& Text, std::vector<int32_t>& Formats, const std::string& Line, int32_t F) {
    Text += Line;
    Formats.insert(Formats.end(), Line.size(), F);
  };
  while (Small.size() < 20000000)
    for (const char* Line : {"tall line\n", "tall\n", "small one\n", "small\n", "small two\n", "small three\n", "small four\n"})
      Add(Small, SmallFormats, Line, Line[0] == 't' ? 1 : 0);
  for (int32_t L = 0; L < 300; ++L) Add(Big, BigFormats, L < 40 ? "tall line\n" : "small line\n", L < 40 ? 1 : 0);
  // The text uses the first two formats; a list may hold thousands more, of the same faces. Or the text uses
  // 5,000 faces, one font name each: one format in eight is tall, and each character takes the next face of
  // its height (more faces than a layout keeps apart).
  struct TList {
    const char* Name;
    std::vector<TQxCharFormat> Formats;
    bool OwnFaces = false;
  };
  std::vector<TList> Lists = {{"two formats", {ArialFormat(-10, 0x802010, 0), ArialFormat(-37, 0x108020, 0)}}};
  Lists.push_back({"5,000 formats, copies of the two", Lists[0].Formats});
  Lists.push_back({"5,000 formats, heights between the two", Lists[0].Formats});
  for (int32_t I = 0; Lists[1].Formats.size() < 5000; ++I) {
    Lists[1].Formats.push_back(Lists[0].Formats[size_t(I % 2)]);
    Lists[2].Formats.push_back(ArialFormat(-11 - I % 26, 0x108020, 0));
  }
  Lists.push_back({"5,000 faces in use", {}, true});
  for (int32_t K = 0; K < 5000; ++K) {
    TQxCharFormat F = Lists[0].Formats[K % 8 == 1 ? 1 : 0];
    QxSetCharFormatFontName(F, "Face " + std::to_string(K));
    Lists.back().Formats.push_back(F);
  }
  const auto OwnFaces = [](const std::vector<int32_t>& Formats) {
    std::vector<int32_t> Own(Formats.size());
    for (size_t I = 0; I < Formats.size(); ++I) {
      const int32_t J = int32_t(I % 4375);
      Own[I] = Formats[I] == 1 ? 1 + 8 * int32_t(I % 625) : J / 7 * 8 + (J % 7 ? J % 7 + 1 : 0);
    }
    return Own;
  };
  // Enough small characters to take every small face.
  std::string BigMany = Big;
  std::vector<int32_t> BigManyFormats = BigFormats;
  for (int32_t L = 0; L < 200; ++L) Add(BigMany, BigManyFormats, "small line\n", 0);
  BigManyFormats = OwnFaces(BigManyFormats);
  const std::vector<int32_t> SmallOwnFormats = OwnFaces(SmallFormats);
  for (const TList& List : Lists)
  for (const TRow& R : Rows) {
    if (&List != &Lists[0] && !R.Stops && !List.OwnFaces) continue;
    SCOPED_TRACE(testing::Message() << R.Name << ", " << List.Name);
    const auto Control = [&](TQxTextControl& T, bool DrawOnly, const std::string& Text, const std::vector<int32_t>& Formats) {
      T.DrawOnly = DrawOnly;
      T.TextBuffer = Text;
      T.TextLength = int32_t(Text.size());
      T.Measurer = &Cells;
      T.LineSpacing = R.Spacing;
      T.FixedCharHeight = R.Fixed;
      T.CharFormats = List.Formats;
      T.CharFormatIndexes = Formats;
      T.SetUniformFormat(false);
      T.BeginEdit();
    };
    const auto Draw = [&](TQxTextControl& T, TBitmap& B) {
      B.Canvas()->Brush()->SetColor(clWhite);
      B.Canvas()->FillRect(TRect(0, 0, 300, 200));
      T.LayoutAndDraw(B.Canvas(), 0, 60, 280, 1 << 28);
    };
    // What shows, against a layout of every line (a control that edits lays out all of them).
    for (const double Zoom : {0.5, 1.0, 2.0}) {
      SCOPED_TRACE(testing::Message() << "zoom " << Zoom);
      TBitmap Some(300, 200, TPixelFormat::pf24bit), All(300, 200, TPixelFormat::pf24bit);
      TQxTextControl T(nullptr), E(nullptr);
      Control(T, true, List.OwnFaces ? BigMany : Big, List.OwnFaces ? BigManyFormats : BigFormats);
      Control(E, false, List.OwnFaces ? BigMany : Big, List.OwnFaces ? BigManyFormats : BigFormats);
      T.Zoom = E.Zoom = Zoom;
      Draw(T, Some);
      Draw(E, All);
      int32_t Ink = 0;
      for (int32_t Y = 0; Y < 200; ++Y)
        for (int32_t X = 0; X < 300; ++X) {
          const TColor A = All.Canvas()->Pixels(X, Y);
          ASSERT_EQ(Some.Canvas()->Pixels(X, Y), A) << X << "," << Y;
          Ink += A != clWhite;
        }
      EXPECT_GT(Ink, 100);
    }
    // Twenty million characters: the lines laid out one at a time, and where the layout let go of the text.
    if (&List != &Lists[0] && !R.Stops) continue;
    TQxTextControl T(nullptr);
    Control(T, true, Small, List.OwnFaces ? SmallOwnFormats : SmallFormats);
    TBitmap B(300, 200, TPixelFormat::pf24bit);
    QvDrawWork() = {};
    Draw(T, B);
    if (R.Stops) {
      EXPECT_LT(QvDrawWork().LineSteps, 2000);
      EXPECT_LT(T.CacheFrom + int64_t(T.CacheX.size()), 100000);
    }
  }
}

// Installed fonts past the thousands of names a layout keeps apart: faces of other names have other cells at
// the same height, and a paint that stops early draws what a layout of every line draws. A font of two heights
// (low and high) is met before another of a height between them, whose cell lies outside the first one's two:
// its lines come back into the view from below (or go down into it from above) after screens of others. A
// measurer that cannot tell faces apart lays out every line.
TEST_F(VectMemoPaintTest, FacesPastThoseKeptApartBoundLinesByTheFaceTheyDrawWith) {
  SetTestFontMode(false);
  // Measures with the canvas but knows no faces.
  class TOwn : public TQxTextMeasurer {
   public:
    int32_t CharWidth(TCanvas* C, char Ch) override { return QxCanvasTextMeasurer()->CharWidth(C, Ch); }
    void FontMetrics(TCanvas* C, int32_t& Height, int32_t& Leading, int32_t& Descent) override {
      QxCanvasTextMeasurer()->FontMetrics(C, Height, Leading, Descent);
    }
  } Own;
  struct TRow {
    const char* Name;
    const char *Two, *Between;
    int32_t Low, Mid, High, Spacing, Lines, Filler;
    bool Stops, Canvas;
  };
  const TRow Rows[] = {
      {"lower cell between, lines back up from below", "Nimbus Sans Narrow", "C059", -10, -11, -12, -13, 12000, 14, false, true},
      {"taller cell between, lines down from above", "C059", "Nimbus Sans Narrow", -10, -11, -12, -13, 4000, 10, false, true},
      {"cell heights", "P052", "WenQuanYi Micro Hei", 10, 10, 12, -11, 20000, 14, false, true},
      {"spacing above every cell", "Nimbus Sans Narrow", "C059", -12, -12, -12, -9, 12000, 14, true, true},
      {"a measurer of its own", "Nimbus Sans Narrow", "C059", -10, -11, -12, -13, 12000, 14, false, false},
  };
  const auto Format = [](const std::string& Name, int32_t H, TColor Color) {
    TQxCharFormat F;
    QxSetCharFormatFontName(F, Name);
    F.FontHeight = H;
    F.FontColor = Color;
    F.BackColor = 0x00E0FF;
    F.BrushStyle = uint8_t(TBrushStyle::bsSolid);
    return F;
  };
  TBitmap Probe(10, 10);
  const auto Cell = [&](const char* Name, int32_t H) {
    Probe.Canvas()->Font()->SetName(Name);
    Probe.Canvas()->Font()->SetHeight(H);
    TTextMetric TM;
    GetTextMetrics(Probe.Canvas()->Handle(), &TM);
    return TM.tmHeight;
  };
  int32_t Ran = 0;
  for (const TRow& R : Rows) {
    SCOPED_TRACE(R.Name);
    // Rows whose fonts are missing, or whose middle cell lies inside the others', show nothing.
    const int32_t Lo = Cell(R.Two, R.Low), Hi = Cell(R.Two, R.High), Mid = Cell(R.Between, R.Mid);
    if (!R.Stops && Mid >= Lo && Mid <= Hi) continue;
    ++Ran;
    // 4,096 one-line fonts of names of their own (drawn with one face), then the three.
    std::vector<TQxCharFormat> Formats;
    std::string Text;
    std::vector<int32_t> Indexes;
    const auto Add = [&](const std::string& Line, int32_t F) {
      Text += Line;
      Indexes.insert(Indexes.end(), Line.size(), F);
    };
    for (int32_t K = 0; K < 4096; ++K) Formats.push_back(Format("Filler " + std::to_string(K), R.Filler, 0x802010));
    Formats.push_back(Format(R.Two, R.Low, 0x108020));
    Formats.push_back(Format(R.Between, R.Mid, 0x201080));
    Formats.push_back(Format(R.Two, R.High, 0x108020));
    Add("t\n", 4096);
    Add("T\n", 4098);
    for (int32_t K = 0; K < 4096; ++K) Add("f\n", K);
    for (int32_t L = 0; L < R.Lines; ++L) Add("line " + std::to_string(L) + "\n", 4097);
    const auto Control = [&](TQxTextControl& T, bool DrawOnly) {
      T.DrawOnly = DrawOnly;
      T.TextBuffer = Text;
      T.TextLength = int32_t(Text.size());
      if (!R.Canvas) T.Measurer = &Own;
      T.LineSpacing = R.Spacing;
      T.CharFormats = Formats;
      T.CharFormatIndexes = Indexes;
      T.SetUniformFormat(false);
      T.BeginEdit();
    };
    TBitmap Some(300, 200, TPixelFormat::pf24bit), All(300, 200, TPixelFormat::pf24bit);
    const auto Draw = [&](TQxTextControl& T, TBitmap& B) {
      B.Canvas()->Brush()->SetColor(clWhite);
      B.Canvas()->FillRect(TRect(0, 0, 300, 200));
      QvDrawWork() = {};
      T.LayoutAndDraw(B.Canvas(), 0, 0, 280, 1 << 28);
      return QvDrawWork().LineSteps;
    };
    TQxTextControl T(nullptr), E(nullptr);
    Control(T, true);
    Control(E, false);
    const auto Steps = Draw(T, Some);
    const auto Every = Draw(E, All);
    int32_t Differ = 0, Ink = 0;
    for (int32_t Y = 0; Y < 200; ++Y)
      for (int32_t X = 0; X < 300; ++X) {
        const TColor A = All.Canvas()->Pixels(X, Y);
        Differ += Some.Canvas()->Pixels(X, Y) != A;
        Ink += A != clWhite;
      }
    EXPECT_EQ(Differ, 0);
    EXPECT_GT(Ink, 1000);
    if (R.Stops) {
      EXPECT_LT(Steps, 1000);
    }
    if (!R.Canvas) {
      EXPECT_EQ(Steps, Every);
    }
  }
  SetTestFontMode(true);
  if (Ran == 0) GTEST_SKIP() << "no installed fonts of such cells";
}

// A memo of lines one pixel tall filling a wide view at zooms other than 100 %: its glyphs are drawn as its
// lines pass, not all kept to the end of the layout.
TEST_F(VectMemoPaintTest, ZoomedLinesAreDrawnAsTheyPass) {
  std::string Text;
  while (Text.size() < 3000000) Text += "word ";
  for (const double Zoom : {25.0, 50.0, 200.0}) {
    SCOPED_TRACE(testing::Message() << "zoom " << Zoom);
    TQxVObject O = Memo({0, 0, 1, -4}, 0, 0, int32_t(400 * 100 / Zoom), int32_t(300 * 100 / Zoom), Text);
    O.CharBackStyle = TBrushStyle::bsClear;
    QvDrawWork() = {};
    const auto B = Paint(O, 400, 300, Zoom);
    // Enlarged, fewer glyphs show than a layout keeps to compare lines.
    EXPECT_GT(QvDrawWork().Glyphs, Zoom < 100 ? 200000 : 20000);
    EXPECT_LT(QvDrawWork().GlyphsHeld, 70000);
  }
}

// Margins stored far out (some 2^30 pixels once held) put the start of a right-aligned, centred or justified
// line a sum of two such places away, past what an int holds: worked out wide, the line lies out of sight
// and the memo draws nothing outside its box, at 100 % and at a zoom that defers its glyphs.
TEST_F(VectMemoPaintTest, MarginsFarOutPlaceAlignedLinesOutOfSight) {
  const double Far = 1e12;
  const struct {
    double Left, Right;
  } kMargins[] = {{Far, 0}, {0, Far}, {Far, Far}, {-Far, 0}, {-Far, Far}};
  for (const uint8_t Align : {1, 2, 3})
    for (const auto& M : kMargins)
      for (const double Zoom : {100.0, 50.0}) {
        SCOPED_TRACE(testing::Message() << "align " << int(Align) << ", margins " << M.Left << ", " << M.Right
                                        << ", zoom " << Zoom);
        TQxVObject o = Memo(TMemoCase{Align, 0, 0}, 20, 20, 120, 80, "aligned words on\na line or two");
        o.MemoMargins[0] = M.Left, o.MemoMargins[2] = M.Right;
        const auto back = Paint(o, 200, 120, Zoom);
        const int32_t r = int32_t(120 * Zoom / 100) + 1, b = int32_t(80 * Zoom / 100) + 1;
        int32_t outside = 0;
        for (int32_t y = 0; y < 120; ++y)
          for (int32_t x = 0; x < 200; ++x)
            if (x > r || y > b) outside += back->Canvas()->Pixels(x, y) != clWhite;
        EXPECT_EQ(outside, 0);
      }
}

namespace {

TQxCharFormat ArialFormat(int32_t Height, TColor Colour, uint8_t Align) {
  TQxCharFormat F;
  const std::string Name = "Arial";
  F.FontName[0] = uint8_t(Name.size());
  std::copy(Name.begin(), Name.end(), F.FontName + 1);
  F.FontHeight = Height;
  F.FontColor = Colour;
  F.BackColor = 0x00E0FF;
  F.BrushStyle = uint8_t(TBrushStyle::bsSolid);
  F.Alignment = Align;
  return F;
}

// The memo in one of three formattings: uniform, one format of its own, or two formats of different heights.
void Format(TQxVObject& O, int32_t Kind, uint8_t Align) {
  if (Kind == 0) return;
  O.UniformFormat = false;
  O.CharFormats = std::vector<TQxCharFormat>{ArialFormat(-16, 0x802010, Align)};
  if (Kind == 2) {
    O.CharFormats->push_back(ArialFormat(-26, 0x108020, Align));
    std::vector<int32_t> Indexes(O.Text->size(), 0);
    for (size_t I = 0; I < Indexes.size(); ++I) Indexes[I] = (I / 700) % 3 == 1;
    O.CharFormatIndexes = Indexes;
  }
}

// Paints the memo with the long parts of its lines walked (as a view paints) and stepped through one character
// at a time; both must give the same pixels. Returns the pixels that are ink.
// Walked against Stepped, pixel by pixel: the ink, or -1 at the first pixel that differs.
int64_t ExpectSamePixels(TBitmap& Walked, TBitmap& Stepped, int32_t W, int32_t H) {
  int64_t Ink = 0;
  for (int32_t Y = 0; Y < H; ++Y)
    for (int32_t X = 0; X < W; ++X) {
      const TColor S = Stepped.Canvas()->Pixels(X, Y);
      EXPECT_EQ(Walked.Canvas()->Pixels(X, Y), S) << X << "," << Y;
      if (Walked.Canvas()->Pixels(X, Y) != S) return -1;
      Ink += S != clWhite && S != TColor(0x00E0FF);
    }
  return Ink;
}

int64_t ExpectWalkedAsStepped(const TQxVObject& O, int32_t W, int32_t H, double Zoom) {
  QxSetTextLayoutWalksLongLines(false);
  const auto Stepped = Paint(O, W, H, Zoom);
  QxSetTextLayoutWalksLongLines(true);
  const auto Walked = Paint(O, W, H, Zoom);
  return ExpectSamePixels(*Walked, *Stepped, W, H);
}

}  // namespace

// Long lines whose unseen rest is counted rather than walked: lines that fit their box and lines that break
// (a long word starting inside the view and ending past its edge, which the break sends to the next line), in
// each alignment, spacing, formatting and zoom, seen from the line's start, from far along it, from where a
// right-aligned or centred line shows, and from far down a text of many lines, draw what a layout stepping
// through every character draws.
TEST_F(VectMemoPaintTest, LongLinesCountedPastTheViewDrawAsWhenSteppedThrough) {
  std::string Fits;
  while (Fits.size() < 9000) Fits += "short words and more ";
  Fits += "\nnext line\n" + Fits + "\nend";
  // Breaking 150 pixels into the view: a word of 60 characters starts inside it.
  std::string Breaks;
  for (int I = 0; I < 12; ++I) Breaks += "ab cd " + std::string(60, 'w') + " ";
  while (Breaks.size() < 9000) Breaks += "x";
  Breaks += "\n" + Breaks;
  // Many lines of words, a long one among them, and the long lines again at the end.
  std::string Tall;
  for (int I = 0; Tall.size() < 60000; ++I) {
    Tall += "line " + std::to_string(I) + std::string(size_t(I % 37), 'm') + " of words\n";
    if (I == 700) Tall += Fits + "\n";
  }
  Tall += Fits;
  struct TText {
    const std::string* Text;
    int32_t Width;
    std::vector<int32_t> From;  // how far along the view lies
    int32_t Down = 0;           // and how far down
  };
  const TText Texts[] = {{&Fits, 400000, {0, 3000, 200000 - 80, 400000 - 150}},
                         {&Breaks, 900, {0, 3000}},
                         {&Fits, 9000, {0, 3000}},
                         {&Tall, 200000, {0, 200000 - 150}, 9000}};
  int64_t Ink = 0;
  for (const TText& Tx : Texts)
    for (const uint8_t Align : {0, 1, 2, 3, 255})
      for (const int32_t Spacing : {-40, 0, 60})
        for (const int32_t Kind : {0, 1, 2})
          for (const double Zoom : {50.0, 100.0, 200.0})
            for (const int32_t Sx : Tx.From) {
              SCOPED_TRACE(testing::Message() << "width " << Tx.Width << " align " << int(Align) << " spacing "
                                              << Spacing << " formats " << Kind << " zoom " << Zoom << " from " << Sx
                                              << " down " << Tx.Down);
              TQxVObject O = Memo({Align, Spacing, 0, -16}, -Sx, -Tx.Down, Tx.Width - Sx, 300 + (Tx.Down ? 200000 : 0), *Tx.Text);
              Format(O, Kind, Align);
              const int64_t Got = ExpectWalkedAsStepped(O, 160, 100, Zoom);
              ASSERT_GE(Got, 0);
              Ink += Got;
            }
  EXPECT_GT(Ink, 100000);
}

// Random memos: words, long runs, line ends and spaces at random, in a random box, formatting, alignment,
// spacing and zoom.
TEST_F(VectMemoPaintTest, RandomMemosDrawAsWhenSteppedThrough) {
  uint32_t Seed = 12345;
  const auto Next = [&](uint32_t Range) {
    Seed = Seed * 1103515245u + 12345u;
    return (Seed >> 8) % Range;
  };
  for (int Run = 0; Run < 60; ++Run) {
    std::string Text;
    const uint32_t Length = 5000 + Next(15000);
    while (Text.size() < Length) {
      switch (Next(6)) {
        case 0: Text += std::string(1 + Next(3000), char('a' + Next(26))); break;
        case 1: Text += "\n"; break;
        case 2: Text += " "; break;
        default: Text += "word" + std::string(Next(8), 'm') + " "; break;
      }
    }
    const uint8_t Align = uint8_t(Next(5) == 4 ? 255 : Next(4));
    const int32_t Spacing = int32_t(Next(5)) * 40 - 80;
    const double Zoom = std::array<double, 3>{50.0, 100.0, 200.0}[Next(3)];
    const int32_t Width = std::array<int32_t, 4>{600, 5000, 60000, 1000000}[Next(4)], Sx = int32_t(Next(2)) * int32_t(Next(20000));
    SCOPED_TRACE(testing::Message() << "run " << Run << " align " << int(Align) << " spacing " << Spacing << " zoom " << Zoom
                                    << " width " << Width << " from " << Sx);
    TQxVObject O = Memo({Align, Spacing, 0, -16}, -Sx, 0, Width - Sx, 400, Text);
    Format(O, int32_t(Next(3)), Align);
    ASSERT_GE(ExpectWalkedAsStepped(O, 160, 120, Zoom), 0);
  }
}

// A line of millions of characters in one format: its rest past the view is counted once, not walked, whether
// it runs on past the view's right or lies wholly left of it; and it draws what a shorter text of the same
// start draws.
TEST_F(VectMemoPaintTest, ALineOfMillionsPastTheViewIsCountedNotWalked) {
  std::string Text;
  while (Text.size() < 4000000) Text += "many words in a memo ";
  struct TRow {
    int32_t Kind;  // formatting: uniform or one format of its own
    int32_t X1;    // the box's left: at the view, or far left of it (the line ends before the view)
  };
  const TRow Rows[] = {{0, 10}, {1, 10}, {0, -200000000}, {1, -200000000}};
  for (const TRow& R : Rows)
    for (const double Zoom : {50.0, 100.0, 200.0}) {
      SCOPED_TRACE(testing::Message() << "formats " << R.Kind << " left " << R.X1 << " zoom " << Zoom);
      TQxVObject O = Memo({0, 0, 0}, R.X1, 10, 1 << 30, 190, Text);
      Format(O, R.Kind, 0);
      QvDrawWork() = {};
      const auto B = Paint(O, 300, 200, Zoom);
      EXPECT_LT(QvDrawWork().CharsWalked + QvDrawWork().CharSteps, 100000);
      // Counted by code once per drawing of the memo (a zoomed view draws it twice): never walked.
      EXPECT_LE(QvDrawWork().CharsScanned, 2 * int64_t(Text.size()));
      TQxVObject Short = Memo({0, 0, 0}, R.X1, 10, 1 << 30, 190, Text.substr(0, 20000));
      Format(Short, R.Kind, 0);
      const auto S = Paint(Short, 300, 200, Zoom);
      for (int32_t Y = 0; Y < 200; ++Y)
        for (int32_t X = 0; X < 300; ++X) ASSERT_EQ(B->Canvas()->Pixels(X, Y), S->Canvas()->Pixels(X, Y)) << X << "," << Y;
    }
}

// A paragraph of millions of characters that wraps in its box: each line shown learns that its rest reaches
// the width from no more characters than the width holds, not from the whole rest of the paragraph.
TEST_F(VectMemoPaintTest, AWrappingParagraphIsSearchedNoFurtherThanItsLinesReach) {
  std::string Text;
  while (Text.size() < 2000000) Text += "ab cd efg hijk ";
  const std::string Tails[] = {"", "\nlast line"};  // the paragraph ends the text, or an LF far below ends it
  for (const std::string& Tail : Tails)
    for (const int32_t Kind : {0, 1})
      for (const double Zoom : {50.0, 100.0, 200.0}) {
        SCOPED_TRACE(testing::Message() << "formats " << Kind << " zoom " << Zoom << " tail " << Tail.size());
        TQxVObject O = Memo({0, 0, 0}, 0, 0, 400, 4000, Text + Tail);
        Format(O, Kind, 0);
        QvDrawWork() = {};
        Paint(O, 160, 400, Zoom);
        const TQvDrawWork& Work = QvDrawWork();
        // Some 50 lines show, of at most 400 characters each, and a zoomed view draws the memo twice.
        EXPECT_LT(Work.CharsScanned + Work.CharsSearched + Work.CharsWalked + Work.CharSteps, 200000);
        EXPECT_GT(Work.Glyphs, 0);
      }
}

// Many short memos in one format each: a paint measures the characters they hold, not every character code
// of each one's font.
TEST_F(VectMemoPaintTest, ShortMemosMeasureOnlyWhatTheyHold) {
  for (const int32_t Kind : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "formats " << Kind);
    TQuillotVect view(nullptr);
    view.OffscreenMode = true;
    view.SetBounds(0, 0, 400, 400);
    MakePicture(view, 400, 400);
    const int32_t Count = 200;
    for (int32_t I = 0; I < Count; ++I) {
      const int32_t X = (I * 37) % 360, Y = (I * 53) % 380;
      // Each in a font height of its own, so that nothing measured for one serves another.
      TQxVObject O = Memo({0, 0, 0, -(6 + I)}, X, Y, X + 40, Y + 20, "Hi");
      Format(O, Kind, 0);
      if (Kind == 1) O.CharFormats->front().FontHeight = -(6 + I);
      view.AddObjectCopy(O);
    }
    TBitmap back(400, 400, TPixelFormat::pf24bit);
    QvDrawWork() = {};
    view.PaintObjects(&back);
    // Two characters each, and a few more for a font's first measures: far from 256 codes a memo.
    EXPECT_LT(QvDrawWork().CharsMeasured, int64_t(Count) * 16);
    EXPECT_GT(QvDrawWork().CharsMeasured, 0);
  }
}

// Lines ending just left of the view in real italic fonts, whose glyphs overhang their cells: what reaches into
// the view from them shows as in the layout that steps through every character. A long line first makes the
// layout plan its early stop, which is what lets it pass lines lying left of the view.
TEST_F(VectMemoPaintTest, ItalicLinesJustLeftOfTheViewShowWhatOverhangs) {
  SetTestFontMode(false);
  std::string Text = std::string(5000, 'i') + "\n";
  for (int I = 0; I < 30; ++I) Text += std::string(1 + I % 7, 'W') + (I % 3 ? "f/" : "") + "\n";
  struct TRow {
    int32_t Height;
    double Zoom;
  };
  int64_t Ink = 0;
  for (const TRow F : {TRow{-16, 100.0}, TRow{-60, 100.0}, TRow{-16, 250.0}, TRow{-60, 37.0}})
    for (int32_t Left = -400; Left <= 0; Left += 3) {
      SCOPED_TRACE(testing::Message() << "font " << F.Height << " zoom " << F.Zoom << " left " << Left);
      TQxVObject O = Memo({0, 0, 0, F.Height}, Left, 0, Left + 100000, 2000, Text);
      O.Font->Italic = 1;
      const int64_t Got = ExpectWalkedAsStepped(O, 160, 100, F.Zoom);
      ASSERT_GE(Got, 0);
      Ink += Got;
    }
  EXPECT_GT(Ink, 0);
}

namespace {
// Measures as the canvas does, and fails once the layout has gone some way.
class TFailingMeasurer : public TQxTextMeasurer {
 public:
  int32_t Calls = 0, FailAt = 0;
  int32_t CharWidth(TCanvas* Canvas, char C) override {
    if (++Calls == FailAt) throw std::runtime_error("measure failed");
    return QxCanvasTextMeasurer()->CharWidth(Canvas, C);
  }
  void FontMetrics(TCanvas* Canvas, int32_t& Height, int32_t& InternalLeading, int32_t& Descent) override {
    if (++Calls == FailAt) throw std::runtime_error("measure failed");
    QxCanvasTextMeasurer()->FontMetrics(Canvas, Height, InternalLeading, Descent);
  }
};
}  // namespace

// A memo's text, formats and per-character indexes are lent to the layout: a layout that fails at any point
// hands them all back, and the memo then draws as before.
TEST_F(VectMemoPaintTest, AFailedLayoutHandsTheMemoItsTextAndFormatsBack) {
  TQxVObject O = Memo({0, 0, 0}, 10, 10, 290, 190, "first line\nsecond line of the memo\nthird");
  Format(O, 2, 0);
  TQuillotVect view(nullptr);
  view.OffscreenMode = true;
  view.SetBounds(0, 0, 300, 200);
  MakePicture(view, 300, 200);
  const int32_t H = view.AddObjectCopy(O);
  TFailingMeasurer Failing;
  for (const int32_t FailAt : {1, 2, 3, 5, 8, 13}) {
    SCOPED_TRACE(FailAt);
    Failing.Calls = 0, Failing.FailAt = FailAt;
    TQxTextMeasurer* Was = QxSetDrawingTextMeasurer(&Failing);
    TBitmap Back(300, 200, TPixelFormat::pf24bit);
    try {
      view.PaintObjects(&Back);
    } catch (const std::exception&) {
    }
    QxSetDrawingTextMeasurer(Was);
    const TQxVObject* R = view.ObjectRecord(H);
    ASSERT_NE(R, nullptr);
    EXPECT_EQ(R->Text, O.Text);
    ASSERT_TRUE(R->CharFormats.has_value());
    ASSERT_EQ(R->CharFormats->size(), O.CharFormats->size());
    for (size_t I = 0; I < O.CharFormats->size(); ++I) EXPECT_TRUE(QxSameCharFormat((*R->CharFormats)[I], (*O.CharFormats)[I]));
    EXPECT_EQ(R->CharFormatIndexes, O.CharFormatIndexes);
  }
}

namespace {
// Cells of fixed sizes, whatever the font: a memo's lines are then where a test puts them.
class TFixedCells : public TQxTextMeasurer {
 public:
  int32_t CharWidth(TCanvas*, char C) override { return C == 'w' ? 9 : 6; }
  void FontMetrics(TCanvas*, int32_t& Height, int32_t& Leading, int32_t& Descent) override {
    Height = 13, Leading = 3, Descent = 2;
  }
};
}  // namespace

// The cost of a paint follows what shows: a right-aligned, centred or justified line of millions of characters in
// one format, seen at its end, its middle or its start, and a view at the end of a text of millions of characters
// on short lines, are counted by code or searched for their line ends, never walked a glyph at a time.
TEST_F(VectMemoPaintTest, AlignedLinesOfMillionsAndLinesAboveAreCountedNotWalked) {
  TFixedCells Cells;
  TQxTextMeasurer* Was = QxSetDrawingTextMeasurer(&Cells);
  std::string Line;
  while (Line.size() < 4000000) Line += "many words in a memo ";
  std::string Lines;
  int64_t LineCount = 0;
  while (Lines.size() < 3000000) Lines += "line " + std::to_string(LineCount++) + " of a memo\n";
  struct TRow {
    const std::string* Text;
    uint8_t Align;
    int32_t X1, X2, Y1, Spacing;
  };
  constexpr int32_t Wide = 1 << 29;
  const auto Above = [&](int32_t Spacing) { return int32_t(100 - LineCount * (13 + Spacing)); };
  const TRow Rows[] = {
      {&Line, 1, 250 - Wide, 250, 10, 0},           // right-aligned: its end shows
      {&Line, 2, 150 - Wide, 150 + Wide, 10, 0},    // centred: its middle shows
      {&Line, 3, 10, 10 + Wide, 10, 0},             // justified (a last line): its start shows
      {&Lines, 0, 10, 290, Above(0), 0},            // the text's end shows, 3 M characters above
      {&Lines, 0, 10, 290, Above(7), 7},
      {&Lines, 255, 10, 290, Above(0), 0},
  };
  for (const TRow& R : Rows)
    for (const int32_t Kind : {0, 1})
      for (const double Zoom : {50.0, 100.0, 200.0}) {
        SCOPED_TRACE(testing::Message() << "align " << int(R.Align) << " left " << R.X1 << " top " << R.Y1 << " formats "
                                        << Kind << " zoom " << Zoom);
        const int32_t Y2 = R.Text == &Line ? 190 : R.Y1 + int32_t(LineCount * (13 + R.Spacing)) + 40;
        TQxVObject O = Memo({R.Align, R.Spacing, 0}, R.X1, R.Y1, R.X2, Y2, *R.Text);
        Format(O, Kind, R.Align);
        QvDrawWork() = {};
        const auto B = Paint(O, 300, 200, Zoom);
        const TQvDrawWork& Work = QvDrawWork();
        EXPECT_LT(Work.CharsWalked + Work.CharSteps, 100000);
        // A zoomed view draws the memo twice; each drawing counts or searches the text about once.
        EXPECT_LE(Work.CharsScanned + Work.CharsSearched, 4 * int64_t(R.Text->size()) + 1000000);
        int64_t Ink = 0;
        for (int32_t Y = 0; Y < 200; ++Y)
          for (int32_t X = 0; X < 300; ++X) Ink += B->Canvas()->Pixels(X, Y) != clWhite && B->Canvas()->Pixels(X, Y) != TColor(0x00E0FF);
        EXPECT_GT(Ink, 100);
      }
  QxSetDrawingTextMeasurer(Was);
}

// A font the zoom makes smaller than a pixel draws in the default size, whose glyphs reach further than the
// font's own cells: lines just below the view (or passed above it) show what reaches in, as when every
// character is stepped through.
TEST_F(VectMemoPaintTest, FontsTheZoomMakesVanishDrawAsWhenSteppedThrough) {
  std::string Short;
  while (Short.size() < 60000) Short += "ef\ngh ";
  std::string Long;
  while (Long.size() < 20000) Long += "ef gh ij ";
  Long = Long + "\n" + Long + "\n" + Long;
  struct TRow {
    const std::string* Text;
    uint8_t Align;
    int32_t Width, Sx, Down;
  };
  const TRow Rows[] = {{&Short, 0, 400, 0, 0},       {&Short, 0, 400, 0, 150},  {&Short, 0, 400, 0, 3000},
                       {&Short, 1, 400, 0, 3000},    {&Long, 1, 200000, 199850, 0}, {&Long, 2, 200000, 99900, 0},
                       {&Long, 0, 200000, 0, 0}};
  for (const TRow& R : Rows)
    for (const int32_t Font : {-1, -2})
      for (const double Zoom : {25.0, 37.0}) {
        SCOPED_TRACE(testing::Message() << "align " << int(R.Align) << " from " << R.Sx << " down " << R.Down << " font "
                                        << Font << " zoom " << Zoom);
        TQxVObject O = Memo({R.Align, 0, 0, Font}, -R.Sx, -R.Down, R.Width - R.Sx, 300000, *R.Text);
        ASSERT_GE(ExpectWalkedAsStepped(O, 160, 100, Zoom), 0);
      }
}

namespace {
// One view painting the memo as it scrolls: before each paint the memo moves by the next of Moves (the view
// then shows that much further right and down). The pixels of the last paint, and in Work what each paint did.
std::unique_ptr<TBitmap> PaintScrolled(const TQxVObject& O, int32_t W, int32_t H, double Zoom, const std::vector<TPoint>& Moves,
                                       std::vector<TQvDrawWork>* Work = nullptr) {
  TQuillotVect view(nullptr);
  view.OffscreenMode = true;
  view.SetBounds(0, 0, W, H);
  MakePicture(view, int32_t(W * 100 / Zoom), int32_t(H * 100 / Zoom));
  const int32_t Handle = view.AddObjectCopy(O);
  view.SetZoom(Zoom);
  std::unique_ptr<TBitmap> Back;
  for (const TPoint& By : Moves) {
    TQxVObject* R = view.ObjectRecord(Handle);
    R->x1 -= By.X, R->x2 -= By.X, R->y1 -= By.Y, R->y2 -= By.Y;
    Back = std::make_unique<TBitmap>(W, H, TPixelFormat::pf24bit);
    QvDrawWork() = {};
    view.PaintObjects(Back.get());
    if (Work) Work->push_back(QvDrawWork());
  }
  return Back;
}

// The last paint of PaintScrolled against one view painting the memo where that paint shows it, each line
// stepped through; returns the ink, or -1 when a pixel differs.
int64_t ExpectScrolledAsStepped(const TQxVObject& O, int32_t W, int32_t H, double Zoom, const std::vector<TPoint>& Moves) {
  TPoint Sum{0, 0};
  for (const TPoint& By : Moves) Sum.X += By.X, Sum.Y += By.Y;
  QxSetTextLayoutWalksLongLines(false);
  const auto Stepped = Paint(O, W, H, Zoom, Sum);
  QxSetTextLayoutWalksLongLines(true);
  const auto Walked = PaintScrolled(O, W, H, Zoom, Moves);
  return ExpectSamePixels(*Walked, *Stepped, W, H);
}
}  // namespace

// A view scrolling down a long memo begins each paint at a line start an earlier paint kept above what it
// shows: what it draws is what a layout stepping through every line from the text's start draws, after moves
// down, back up past the lines kept, and sideways, in each alignment, spacing, formatting and zoom, over lines
// that break, lines of words and a long line among them.
TEST_F(VectMemoPaintTest, PaintsBegunWhereEarlierPaintsKeptALineStartDrawAsWhenSteppedThrough) {
  std::string Tall;
  for (int I = 0; Tall.size() < 40000; ++I) {
    Tall += "line " + std::to_string(I) + std::string(size_t(I % 37), 'm') + " of words\n";
    if (I % 300 == 150) Tall += std::string(90, 'w') + " breaks " + std::string(I % 5, ' ') + "\n";
    if (I == 700) Tall += std::string(9000, 'q') + " x\n";
  }
  const std::vector<std::vector<TPoint>> Scrolls = {{{0, 0}, {0, 6000}},
                                                    {{0, 9000}, {0, 10}},
                                                    {{0, 9000}, {0, -5000}},
                                                    {{0, 4000}, {40, 3000}, {-40, 1}}};
  int64_t Ink = 0;
  for (const auto& Moves : Scrolls)
    for (const uint8_t Align : {0, 1, 2, 3})
      for (const int32_t Spacing : {-20, 0, 30})
        for (const int32_t Kind : {0, 1, 2})
          for (const double Zoom : {50.0, 100.0, 200.0}) {
            SCOPED_TRACE(testing::Message() << "moves " << Moves.size() << " to " << Moves[1].Y << " align " << int(Align)
                                            << " spacing " << Spacing << " formats " << Kind << " zoom " << Zoom);
            TQxVObject O = Memo({Align, Spacing, 0, -16}, 0, 0, 900, 300000, Tall);
            Format(O, Kind, Align);
            const int64_t Got = ExpectScrolledAsStepped(O, 160, 100, Zoom, Moves);
            ASSERT_GE(Got, 0);
            Ink += Got;
          }
  EXPECT_GT(Ink, 100000);
  // Long lines that fit their box, counted by one paint and passed along by the next, seen from their start,
  // their middle and their end.
  std::string Fits;
  while (Fits.size() < 20000) Fits += "short words and more ";
  Fits += "\nnext line\n" + Fits + "\nend";
  const std::vector<std::vector<TPoint>> Along = {{{0, 0}, {200000 - 80, 0}},
                                                  {{400000 - 150, 0}, {-(200000 - 70), 0}},
                                                  {{200000 - 80, 0}, {200000 - 70, 13}},
                                                  {{3000, 0}, {9, 0}}};
  for (const auto& Moves : Along)
    for (const uint8_t Align : {0, 1, 2, 3})
      for (const int32_t Kind : {0, 1, 2})
        for (const double Zoom : {50.0, 100.0, 200.0}) {
          SCOPED_TRACE(testing::Message() << "along from " << Moves[0].X << " by " << Moves[1].X << " align " << int(Align)
                                          << " formats " << Kind << " zoom " << Zoom);
          TQxVObject O = Memo({Align, 0, 0, -16}, 0, 0, 400000, 300, Fits);
          Format(O, Kind, Align);
          ASSERT_GE(ExpectScrolledAsStepped(O, 160, 100, Zoom, Moves), 0);
        }
}

// Lines above the view that are aligned, in two formats or may break, and an aligned line of millions of
// characters, are laid out once: a later paint of the same memo begins near what it shows and passes to near
// it along the line, so its work does not follow the text above or the line's length.
TEST_F(VectMemoPaintTest, LinesAboveAndLongLinesAreLaidOutOnceNotAtEachPaint) {
  TFixedCells Cells;
  TQxTextMeasurer* Was = QxSetDrawingTextMeasurer(&Cells);
  std::string Lines;
  int64_t LineCount = 0;
  while (Lines.size() < 3000000) Lines += "line " + std::to_string(LineCount++) + " of a memo\n";
  std::string Breaking;  // lines of 399 characters in a box that may hold fewer of the widest
  int64_t BreakingCount = 0;
  while (Breaking.size() < 3000000) Breaking += std::string(399, 'a') + "\n", ++BreakingCount;
  struct TRow {
    const std::string* Text;
    int64_t Count;
    uint8_t Align;
    int32_t Kind, Width;
  };
  const TRow Rows[] = {{&Lines, LineCount, 1, 0, 140},    {&Lines, LineCount, 2, 1, 140},       {&Lines, LineCount, 3, 0, 140},
                       {&Lines, LineCount, 0, 2, 140},    {&Lines, LineCount, 1, 2, 140},       {&Lines, LineCount, 0, 0, 140},
                       {&Breaking, BreakingCount, 0, 0, 3000}, {&Breaking, BreakingCount, 2, 1, 3000}};
  for (const TRow& R : Rows)
    for (const double Zoom : {50.0, 100.0, 200.0}) {
      SCOPED_TRACE(testing::Message() << "lines " << R.Count << " align " << int(R.Align) << " formats " << R.Kind << " zoom " << Zoom);
      // The two formats share one height: the lines stay where the test puts them.
      const int32_t Top = int32_t(60 - R.Count * 13), Left = R.Width > 1000 ? 60 - R.Width / 2 : 10;
      TQxVObject O = Memo({R.Align, 0, 0}, Left, Top, Left + R.Width, Top + int32_t(R.Count * 13) + 40, *R.Text);
      Format(O, R.Kind, R.Align);
      if (R.Kind == 2) O.CharFormats->back().FontHeight = O.CharFormats->front().FontHeight;
      std::vector<TQvDrawWork> Work;
      const auto B = PaintScrolled(O, 300, 200, Zoom, {{0, 0}, {0, -13}, {0, 26}}, &Work);
      for (size_t P = 1; P < Work.size(); ++P) {
        const TQvDrawWork& Wk = Work[P];
        EXPECT_LT(Wk.CharsWalked + Wk.CharSteps + Wk.CharsScanned + Wk.CharsSearched, 60000) << "paint " << P;
      }
      int64_t Ink = 0;
      for (int32_t Y = 0; Y < 200; ++Y)
        for (int32_t X = 0; X < 300; ++X) Ink += B->Canvas()->Pixels(X, Y) != clWhite && B->Canvas()->Pixels(X, Y) != TColor(0x00E0FF);
      EXPECT_GT(Ink, 100);
    }
  std::string Line;
  while (Line.size() < 4000000) Line += "many words in a memo ";
  constexpr int32_t Wide = 1 << 27;  // the line's 28 M pixels, and room to scroll within the box's held span
  struct TLong {
    uint8_t Align;
    int32_t X1, X2;
  };
  for (const TLong& L : {TLong{1, 250 - Wide, 250}, TLong{2, 150 - Wide, 150 + Wide}, TLong{3, 10, 10 + Wide}})
    for (const int32_t Kind : {0, 1})
      for (const double Zoom : {50.0, 100.0, 200.0}) {
        SCOPED_TRACE(testing::Message() << "long line align " << int(L.Align) << " formats " << Kind << " zoom " << Zoom);
        TQxVObject O = Memo({L.Align, 0, 0}, L.X1, 10, L.X2, 190, Line);
        Format(O, Kind, L.Align);
        std::vector<TQvDrawWork> Work;
        PaintScrolled(O, 300, 200, Zoom, {{0, 0}, {0, 13}, {-40, 0}}, &Work);
        for (size_t P = 1; P < Work.size(); ++P) {
          const TQvDrawWork& Wk = Work[P];
          EXPECT_LT(Wk.CharsWalked + Wk.CharSteps + Wk.CharsScanned + Wk.CharsSearched, 60000) << "paint " << P;
        }
      }
  QxSetDrawingTextMeasurer(Was);
}

// A view first painted at the end of millions of short lines in one format, whatever their alignment, passes the
// lines above by their line ends alone: what it walks, steps and counts does not follow the text's length (the
// search for line ends does, at memory speed, and so does the count of a line for each line start it keeps), and
// it draws what a layout stepping through every line draws.
TEST_F(VectMemoPaintTest, AFirstPaintFarDownShortLinesSearchesOnlyForLineEnds) {
  TFixedCells Cells;
  TQxTextMeasurer* Was = QxSetDrawingTextMeasurer(&Cells);
  const auto Lines = [](size_t Size, int64_t& Count) {
    std::string Text;
    Count = 0;
    while (Text.size() < Size) Text += "line " + std::to_string(Count++) + " of a memo\n";
    return Text;
  };
  for (const size_t Size : {size_t(4000000), size_t(30000000)}) {
    int64_t Count = 0;
    const std::string Text = Lines(Size, Count);
    for (const uint8_t Align : {0, 1, 2, 3})
      for (const int32_t Kind : {0, 1})
        for (const int32_t Spacing : {0, 5}) {
          SCOPED_TRACE(testing::Message() << "size " << Size << " align " << int(Align) << " formats " << Kind << " spacing " << Spacing);
          const int32_t Top = int32_t(150 - Count * (13 + Spacing));
          TQxVObject O = Memo({Align, Spacing, 0}, 10, Top, 290, Top + int32_t(Count * (13 + Spacing)) + 40, Text);
          Format(O, Kind, Align);
          QvDrawWork() = {};
          const auto B = Paint(O, 300, 200, 100);
          const TQvDrawWork Work = QvDrawWork();
          EXPECT_LT(Work.CharsWalked + Work.CharSteps, 60000);
          // The line before each line start kept for later paints is counted (every 4,096 characters).
          EXPECT_LE(Work.CharsScanned, int64_t(Text.size()) / 128);
          EXPECT_LE(Work.CharsSearched, int64_t(Text.size()));
          int64_t Ink = 0;
          for (int32_t Y = 0; Y < 200; ++Y)
            for (int32_t X = 0; X < 300; ++X) Ink += B->Canvas()->Pixels(X, Y) != clWhite && B->Canvas()->Pixels(X, Y) != TColor(0x00E0FF);
          EXPECT_GT(Ink, 100);
        }
  }
  QxSetDrawingTextMeasurer(Was);
  // With real glyphs: lines ending in a space, one character, or none, whose alignment places them from their
  // last characters.
  std::string Text;
  for (int32_t I = 0; Text.size() < 300000; ++I)
    Text += "line " + std::to_string(I) + std::string(size_t(I % 7), 'm') + (I % 3 == 0 ? " " : "") + (I % 11 == 0 ? "\nx\n\n" : "\n");
  const int64_t Count = std::count(Text.begin(), Text.end(), '\n');
  int64_t Ink = 0;
  for (const uint8_t Align : {0, 1, 2, 3})
    for (const int32_t Kind : {0, 1})
      for (const double Zoom : {50.0, 100.0, 200.0}) {
        SCOPED_TRACE(testing::Message() << "real glyphs align " << int(Align) << " formats " << Kind << " zoom " << Zoom);
        // Far down, with lines of any height the font gives.
        TQxVObject O = Memo({Align, 0, 0, -16}, 0, -int32_t(Count * 16), 400, 300000, Text);
        Format(O, Kind, Align);
        const int64_t Got = ExpectWalkedAsStepped(O, 300, 100, Zoom);
        ASSERT_GE(Got, 0);
        Ink += Got;
      }
  EXPECT_GT(Ink, 1000);
}

namespace {
// Advances of a pixel, whatever the font draws: every glyph's ink reaches well past its advance.
class TNarrowCells : public TQxTextMeasurer {
 public:
  int32_t CharWidth(TCanvas*, char) override { return 1; }
  void FontMetrics(TCanvas*, int32_t& Height, int32_t& Leading, int32_t& Descent) override {
    Height = 13, Leading = 3, Descent = 2;
  }
};
}  // namespace

// A long line's glyphs far left of the view are passed a stretch at a time. Here every advance is a pixel and
// a bar ends each stretch among dots, drawn without a background: a bar just left of the view reaches into it,
// and shows there as when every glyph is stepped through.
TEST_F(VectMemoPaintTest, GlyphsPassedLeftOfTheViewShowWhatOverhangsIt) {
  SetTestFontMode(false);
  TNarrowCells Cells;
  TQxTextMeasurer* Was = QxSetDrawingTextMeasurer(&Cells);
  std::string Text(20000, '.');
  for (size_t I = 4095; I < Text.size(); I += 64) Text[I] = '|';
  Text += "\n.";
  int64_t Ink = 0;
  for (const double Zoom : {100.0, 200.0})
    for (int32_t Left = 8940; Left <= 8990; ++Left) {
      SCOPED_TRACE(testing::Message() << "zoom " << Zoom << " left " << Left);
      TQxVObject O = Memo({0, 0, 0, -40}, -Left, 0, 30000 - Left, 100, Text);
      O.CharBackStyle = TBrushStyle::bsClear;
      const int64_t Got = ExpectWalkedAsStepped(O, 160, 100, Zoom);
      ASSERT_GE(Got, 0);
      Ink += Got;
    }
  EXPECT_GT(Ink, 0);
  QxSetDrawingTextMeasurer(Was);
}

namespace {
// A memo record as the next paint of one view finds it after a caller's edit, against a fresh view of a copy
// of the record as it then stands, every line stepped through.
struct TEditedMemoView {
  TQuillotVect View{nullptr};
  int32_t Handle = 0;
  TEditedMemoView(const TQxVObject& O, double Zoom) {
    View.OffscreenMode = true;
    View.SetBounds(0, 0, 300, 200);
    MakePicture(View, int32_t(300 * 100 / Zoom), int32_t(200 * 100 / Zoom));
    Handle = View.AddObjectCopy(O);
    View.SetZoom(Zoom);
  }
  std::unique_ptr<TBitmap> Draw() {
    auto B = std::make_unique<TBitmap>(300, 200, TPixelFormat::pf24bit);
    View.PaintObjects(B.get());
    return B;
  }
  TQxVObject& R() { return *View.ObjectRecord(Handle); }
  // Pixels differing from the fresh layout; Ink, those the fresh layout inks.
  int64_t DifferFromFresh(TBitmap& Got, double Zoom, int64_t& Ink) {
    const TQxVObject& Rec = R();
    TQxVObject C;
    C.Kind = Rec.Kind, C.x1 = Rec.x1, C.y1 = Rec.y1, C.x2 = Rec.x2, C.y2 = Rec.y2, C.Text = Rec.Text;
    C.UniformFormat = Rec.UniformFormat, C.TextAlign = Rec.TextAlign, C.LineSpacing = Rec.LineSpacing;
    C.FixedCharHeight = Rec.FixedCharHeight, C.Font = Rec.Font, C.CharBackStyle = Rec.CharBackStyle;
    C.BrushColor = Rec.BrushColor, C.PenColor = Rec.PenColor, C.CharFormats = Rec.CharFormats;
    C.CharFormatIndexes = Rec.CharFormatIndexes;
    std::copy(Rec.MemoMargins, Rec.MemoMargins + 4, C.MemoMargins);
    QxSetTextLayoutWalksLongLines(false);
    TEditedMemoView Fresh(C, Zoom);
    const auto Ref = Fresh.Draw();
    QxSetTextLayoutWalksLongLines(true);
    int64_t D = 0;
    Ink = 0;
    for (int32_t Y = 0; Y < 200; ++Y)
      for (int32_t X = 0; X < 300; ++X) {
        const TColor P = Ref->Canvas()->Pixels(X, Y);
        D += P != Got.Canvas()->Pixels(X, Y);
        Ink += P != clWhite && P != TColor(0x00E0FF);
      }
    return D;
  }
};
}  // namespace

// A paint begins from what earlier paints of the memo kept only while the text is the one they laid out: a
// caller writing the record's text or format indexes in place (same address, same length), giving it a new
// buffer of the same length, a text shrinking buffer by buffer past the few layouts kept, or the canvas's
// font mode changed, each draws what a fresh layout of the record draws.
TEST_F(VectMemoPaintTest, EditsBetweenPaintsDrawAsAFreshLayout) {
  std::string Lines;
  // Of lengths that differ line by line, so that lines moving down by one show in any formatting.
  for (int32_t I = 0; Lines.size() < 200000; ++I) Lines += "line " + std::to_string(I) + std::string(size_t(I % 5), 'm') + " of a memo\n";
  const int32_t LineCount = int32_t(std::count(Lines.begin(), Lines.end(), '\n'));
  std::string Split = Lines;
  Split[Lines.find(' ', 100)] = '\n';  // an early line in two: every line below moves down one
  std::string Long;
  while (Long.size() < 300000) Long += "many words in a memo ";
  std::string LongEdited = Long;
  for (size_t I = 1000; I < 1100; ++I)
    if (LongEdited[I] == 'a') LongEdited[I] = 'w';
  // A pair of texts of one length made to give one digest had the digest no seed: the first eight bytes changed,
  // and the change cancelled in the same lane of the next 32-byte block.
  std::string Crafted = Lines;
  {
    const auto Lane = [](uint64_t V) {
      V *= 0x9FB21C651E98DF25ull;
      return V ^ (V >> 29);
    };
    const uint64_t A0 = 0x243F6A8885A308D3ull;
    uint64_t W0, W1, V0;
    std::memcpy(&W0, Lines.data(), 8), std::memcpy(&W1, Lines.data() + 32, 8);
    std::memcpy(&V0, "a\nb\nc\nd\n", 8);
    const uint64_t V1 = Lane(A0 ^ W0) ^ W1 ^ Lane(A0 ^ V0);
    std::memcpy(Crafted.data(), &V0, 8), std::memcpy(Crafted.data() + 32, &V1, 8);
  }
  // Pairs made for a digest whose lanes step as x -> y ^ (y >> 29), y = (x ^ word) * M, under any seed: the odd
  // multiply carries nothing out of bit 63, so flipping bit 63 of a lane's word in one 32-byte block flips bits
  // 63 and 34 of its state, and flipping the same bits of that lane's word in the next block cancels it. For lane
  // L: bytes 7 + 8L and 39 + 8L flip their high bit (a letter and an accented one), byte 36 + 8L goes from 0x0E to
  // a line break, so every line below it moves down one.
  std::string LaneBefore[4], LaneAfter[4];
  for (int32_t L = 0; L < 4; ++L) {
    LaneBefore[L] = Lines;
    LaneBefore[L][size_t(36 + 8 * L)] = 0x0E;
    LaneAfter[L] = LaneBefore[L];
    LaneAfter[L][size_t(7 + 8 * L)] ^= char(0x80), LaneAfter[L][size_t(39 + 8 * L)] ^= char(0x80);
    LaneAfter[L][size_t(36 + 8 * L)] ^= 0x04;
  }
  enum { kCharInPlace, kAssignSameLength, kNewBuffer, kIndexesInPlace, kFontMode, kCrafted, kLongInPlace, kLongShrinks,
         kLane0, kLane1, kLane2, kLane3 };
  const std::vector<std::pair<int, const char*>> Rows = {
      {kCharInPlace, "a character written in place"}, {kAssignSameLength, "a text of the same length assigned"},
      {kNewBuffer, "a new buffer of the same length"},   {kIndexesInPlace, "format indexes written in place"},
      {kFontMode, "the font mode changed"},              {kCrafted, "a crafted text of one digest written in place"},
      {kLongInPlace, "a long line's characters written in place"},
      {kLongShrinks, "a long line shrinking, a new buffer each time"},
      {kLane0, "a pair cancelling in the first lane written in place"},
      {kLane1, "a pair cancelling in the second lane written in place"},
      {kLane2, "a pair cancelling in the third lane written in place"},
      {kLane3, "a pair cancelling in the fourth lane written in place"}};
  for (const auto& [Row, Name] : Rows)
    for (const int32_t Kind : {0, 2})
      for (const uint8_t Align : {uint8_t(0), uint8_t(1)}) {
        const bool IsLong = Row == kLongInPlace || Row == kLongShrinks;
        if ((Row == kIndexesInPlace && Kind != 2) || (IsLong && (Kind == 2 || Align == 0))) continue;
        SCOPED_TRACE(testing::Message() << Name << ", formats " << Kind << ", align " << int(Align));
        TQxVObject O = IsLong ? Memo({1, 0, 0}, 250 - 3000000, 10, 250, 190, Long)
                              : Memo({Align, 0, 0}, 10, 100 - (LineCount / 2) * 19, Align ? 290 : 2990, 100 + LineCount * 40,
                                     Row >= kLane0 ? LaneBefore[Row - kLane0] : Lines);
        Format(O, Kind, IsLong ? 1 : Align);
        TEditedMemoView V(O, 100);
        V.Draw();
        const auto Pre = V.Draw();
        TQxVObject& R = V.R();
        const int Steps = Row == kLongShrinks ? 6 : 1;
        for (int Step = 0; Step < Steps; ++Step) {
          switch (Row) {
            case kCharInPlace: (*R.Text)[Lines.find(' ', 100)] = '\n'; break;
            case kAssignSameLength: *R.Text = Split; break;
            case kNewBuffer: R.Text.reset(), R.Text.emplace(Split); break;
            case kIndexesInPlace:
              for (size_t I = 0; I < 3000; ++I) (*R.CharFormatIndexes)[I] = 1;
              break;
            case kFontMode: SetTestFontMode(false); break;
            case kCrafted: std::memcpy(R.Text->data(), Crafted.data(), 40); break;
            case kLongInPlace: *R.Text = LongEdited; break;
            case kLongShrinks: R.Text->erase(200000, 20000), R.Text->shrink_to_fit(); break;
            default: std::memcpy(R.Text->data(), LaneAfter[Row - kLane0].data(), 64); break;
          }
          const auto Got = V.Draw();
          int64_t Ink = 0;
          EXPECT_EQ(V.DifferFromFresh(*Got, 100, Ink), 0) << "step " << Step;
          EXPECT_GT(Ink, 0);
          // The edit moves what shows: a paint that kept the old layout would differ.
          if (!IsLong) {
            EXPECT_GT(V.DifferFromFresh(*Pre, 100, Ink), 0);
          }
        }
        SetTestFontMode(true);
      }
}

// A memo's text ends at its first NUL, wherever it lies among the words the digest reads at once (the first,
// at the ends of one, in the bytes after the last whole one): it draws as the text cut there, and keeps the
// whole text.
TEST_F(VectMemoPaintTest, AMemoEndsAtItsFirstNulWhereverItLies) {
  std::string Text;
  for (int32_t I = 0; Text.size() < 200; ++I) Text += "line " + std::to_string(I) + std::string(size_t(I % 4), 'm') + "\n";
  for (const size_t At : {size_t(0), size_t(5), size_t(7), size_t(8), size_t(31), size_t(32), size_t(33), size_t(63), size_t(64),
                          size_t(100), size_t(127), size_t(128), Text.size() - 3, Text.size() - 1, Text.size()}) {
    SCOPED_TRACE(testing::Message() << "NUL at " << At);
    std::string WithNul = Text;
    if (At < Text.size()) WithNul[At] = '\0', WithNul[std::min(At + 2, Text.size() - 1)] = '\0';
    TQxVObject O = Memo({0, 0, 0}, 10, 10, 290, 190, WithNul);
    TQuillotVect view(nullptr);
    view.OffscreenMode = true;
    view.SetBounds(0, 0, 300, 200);
    MakePicture(view, 300, 200);
    const int32_t Handle = view.AddObjectCopy(O);
    auto Got = std::make_unique<TBitmap>(300, 200, TPixelFormat::pf24bit);
    view.PaintObjects(Got.get());
    EXPECT_EQ(*view.ObjectRecord(Handle)->Text, WithNul);
    const auto Cut = Paint(Memo({0, 0, 0}, 10, 10, 290, 190, Text.substr(0, std::min(At, Text.size()))), 300, 200, 100);
    EXPECT_GE(ExpectSamePixels(*Got, *Cut, 300, 200), 0);
  }
}

// A drawing-only control kept between paints and given other texts: after a lent text was drawn, a shorter text
// given in its place (a new heap buffer before or after a paint, copied into the old buffer, lent again or not,
// given with no BeginEdit at all), a NUL or a line break written into the lent buffer, a text of the same size
// copied in, each draws what a fresh control given that text draws, and reads nothing past it. The same-size
// rows draw with the view deep in the text, where the kept layout counts the lines above it.
TEST_F(VectMemoPaintTest, AKeptDrawingControlDrawsEachTextItIsGiven) {
  std::string Long;
  for (int32_t I = 0; Long.size() < 200000; ++I) Long += "line " + std::to_string(I) + std::string(size_t(I % 5), 'm') + "\n";
  std::string Short;
  while (Short.size() < 100) Short += "a short line\n";
  enum TRoad { kPlain, kLent };
  const auto Draw = [](TQxTextControl& T, TRoad Road, bool Deep) {
    auto B = std::make_unique<TBitmap>(300, 200, TPixelFormat::pf24bit);
    B->Canvas()->Brush()->SetColor(clWhite);
    B->Canvas()->FillRect(TRect(0, 0, 300, 200));
    const int32_t Y = Deep ? -100000 : 0, H = Deep ? 1000000 : 200;
    if (Road == kLent)
      T.DrawLent(B->Canvas(), 0, Y, 300, H);
    else
      T.LayoutAndDraw(B->Canvas(), 0, Y, 300, H);
    return B;
  };
  enum {
    kShorterAfterPaint,
    kShorterBeforePaint,
    kShorterCopiedIn,
    kShorterLentAgain,
    kNulInPlace,
    kBreakInPlaceNoBeginEdit,
    kShorterNoBeginEdit,
    kSameSizeBreakCopiedIn,
    kSameSizeNulCopiedIn,
    kBreakInPlaceLentAgain,
    kSameSizeBreakCopiedInPlainRoad
  };
  for (const int Row : {kShorterAfterPaint, kShorterBeforePaint, kShorterCopiedIn, kShorterLentAgain, kNulInPlace,
                        kBreakInPlaceNoBeginEdit, kShorterNoBeginEdit, kSameSizeBreakCopiedIn, kSameSizeNulCopiedIn,
                        kBreakInPlaceLentAgain, kSameSizeBreakCopiedInPlainRoad}) {
    SCOPED_TRACE(testing::Message() << "row " << Row);
    const bool Deep = Row >= kSameSizeBreakCopiedIn;
    TQxTextControl T(nullptr);
    T.DrawOnly = true;
    T.TextBuffer = Long;
    if (Row == kShorterBeforePaint)
      T.BeginEdit();
    else
      Draw(T, kLent, Deep);  // the kept layout holds the long text's lines
    std::string Now = Long;
    TRoad Road = kPlain;
    bool Begin = true;
    switch (Row) {
      case kShorterAfterPaint:
      case kShorterBeforePaint: T.TextBuffer = std::string(Short), Now = Short; break;  // a buffer of its own
      case kShorterCopiedIn: T.TextBuffer.assign(Short), Now = Short; break;             // into the old buffer
      case kShorterLentAgain: T.TextBuffer = std::string(Short), Now = Short, Road = kLent; break;
      case kNulInPlace: T.TextBuffer[30] = '\0', Now = Long.substr(0, 30); break;
      case kBreakInPlaceNoBeginEdit: T.TextBuffer[2] = '\n', Now[2] = '\n', Begin = false; break;
      case kShorterNoBeginEdit: T.TextBuffer = std::string(Short), Now = Short, Begin = false; break;
      case kSameSizeBreakCopiedIn: Now[2] = '\n', T.TextBuffer.assign(Now), Road = kLent; break;
      case kSameSizeNulCopiedIn: Now[30] = '\0', T.TextBuffer.assign(Now), Now.resize(30), Road = kLent; break;
      case kBreakInPlaceLentAgain: T.TextBuffer[2] = '\n', Now[2] = '\n', Road = kLent; break;
      case kSameSizeBreakCopiedInPlainRoad: Now[2] = '\n', T.TextBuffer.assign(Now); break;
    }
    if (Road == kPlain && Begin) T.BeginEdit();
    const auto Got = Draw(T, Road, Deep);
    EXPECT_EQ(T.TextLength, int32_t(std::strlen(Now.c_str())));
    TQxTextControl F(nullptr);
    F.DrawOnly = true;
    F.TextBuffer = Now;
    F.BeginEdit();
    EXPECT_GT(ExpectSamePixels(*Got, *Draw(F, kPlain, Deep), 300, 200), 0);
  }
}

// A caller's canvas whose change events write the text while the frame is drawn (before the layout starts): the
// text is drawn as it stands after the write, as a fresh control draws it, on the lent road and the plain one,
// for a same-size write in place, a text copied in, a NUL, and a shorter buffer (nothing read past it).
TEST_F(VectMemoPaintTest, ATextWrittenFromTheCanvasEventsIsDrawnAsItStands) {
  std::string Long;
  for (int32_t I = 0; Long.size() < 200000; ++I) Long += "line " + std::to_string(I) + std::string(size_t(I % 5), 'm') + "\n";
  const auto Blank = [] {
    auto B = std::make_unique<TBitmap>(300, 200, TPixelFormat::pf24bit);
    B->Canvas()->Brush()->SetColor(clWhite);
    B->Canvas()->FillRect(TRect(0, 0, 300, 200));
    return B;
  };
  const auto Differ = [](TBitmap& A, TBitmap& B) {
    int64_t D = 0;
    for (int32_t Y = 0; Y < 200; ++Y)
      for (int32_t X = 0; X < 300; ++X) D += A.Canvas()->Pixels(X, Y) != B.Canvas()->Pixels(X, Y);
    return D;
  };
  enum TWrite { kBreakInPlace, kCopiedIn, kNul, kShorterBuffer };
  for (const bool Lent : {true, false})
    for (const TWrite W : {kBreakInPlace, kCopiedIn, kNul, kShorterBuffer}) {
      SCOPED_TRACE(testing::Message() << (Lent ? "lent" : "plain") << ", write " << int(W));
      TQxTextControl T(nullptr);
      T.DrawOnly = true;
      T.TextBuffer = Long;
      {
        auto B = Blank();
        T.DrawLent(B->Canvas(), 0, -100000, 300, 1000000);  // keeps the long text's layout
      }
      std::string Now = Long;
      if (W == kBreakInPlace || W == kCopiedIn) Now[2] = '\n';
      if (W == kNul) Now[30] = '\0';
      if (W == kShorterBuffer) Now = std::string(300, 'x');
      auto B = Blank();
      int Calls = 0;
      const auto Write = [&](TCanvas*) {
        if (Calls++) return;
        if (W == kCopiedIn) T.TextBuffer.assign(Now);
        else if (W == kShorterBuffer) T.TextBuffer = std::string(Now);
        else std::memcpy(T.TextBuffer.data(), Now.data(), Now.size());
      };
      if (W == kCopiedIn) B->Canvas()->OnChange = Write;
      else B->Canvas()->OnChanging = Write;
      if (Lent) {
        T.DrawLent(B->Canvas(), 0, -100000, 300, 1000000);
      } else {
        T.BeginEdit();
        T.LayoutAndDraw(B->Canvas(), 0, -100000, 300, 1000000);
      }
      B->Canvas()->OnChange = nullptr, B->Canvas()->OnChanging = nullptr;
      ASSERT_GT(Calls, 0);
      TQxTextControl F(nullptr);
      F.DrawOnly = true;
      F.TextBuffer = Now;
      F.BeginEdit();
      auto R = Blank();
      F.LayoutAndDraw(R->Canvas(), 0, -100000, 300, 1000000);
      // The plain road reads no length again: a NUL or break written without BeginEdit is for the next one.
      if (Lent || W == kShorterBuffer) {
        EXPECT_EQ(Differ(*B, *R), 0);
      }
      auto Next = Blank();
      T.DrawLent(Next->Canvas(), 0, -100000, 300, 1000000);
      EXPECT_EQ(Differ(*Next, *R), 0);
    }
}
