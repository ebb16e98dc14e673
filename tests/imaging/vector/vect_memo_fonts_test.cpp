// Memos of many formats and many faces: what a paint measures follows the fonts the text uses, not the
// length of its list of formats, and it draws what a layout measuring every character draws.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "imaging/foundation/canvas.h"
#include "imaging/vector/text_control.h"
#include "platform/graphics/draw_work.h"
#include "vect_fixture.h"

namespace {

TQxCharFormat FaceFormat(const std::string& Name, int32_t Height, TColor Colour, uint8_t Align) {
  TQxCharFormat F;
  QxSetCharFormatFontName(F, Name);
  F.FontHeight = Height;
  F.FontColor = Colour;
  F.BackColor = 0x00E0FF;
  F.BrushStyle = uint8_t(TBrushStyle::bsSolid);
  F.Alignment = Align;
  return F;
}

struct TMemoText {
  std::string Text;
  std::vector<int32_t> Indexes;
  void Add(const std::string& Part, int32_t Format) {
    Text += Part;
    Indexes.insert(Indexes.end(), Part.size(), Format);
  }
};

// A list of formats and the formats a text takes, word by word, from it.
struct TFormats {
  const char* Name;
  std::vector<TQxCharFormat> List;
  int32_t (*WordFormat)(int32_t Word);
  int32_t Fonts;  // the fonts the text uses, when few enough to bound its lines' heights; 0 when too many
};

std::vector<TFormats> FormatRows(uint8_t Align) {
  std::vector<TFormats> Rows;
  // Nine fonts, each its own format.
  Rows.push_back({"nine formats", {}, [](int32_t W) { return W % 9; }, 9});
  for (int32_t I = 0; I < 9; ++I) Rows.back().List.push_back(FaceFormat("Arial", -10 - I, 0x802010 + I * 0x20, Align));
  // 5,000 formats of nine fonts (their colours differ): the text in those past the first 4,094.
  Rows.push_back({"5,000 formats of nine fonts, the text past the 4,094th", {}, [](int32_t W) { return 4094 + W * 7 % 906; }, 9});
  for (int32_t I = 0; I < 5000; ++I) Rows.back().List.push_back(FaceFormat("Arial", -10 - I % 9, 0x802010 + I * 0x101, Align));
  // 5,000 faces listed, three of them used.
  Rows.push_back({"5,000 faces, three used", {}, [](int32_t W) { return 4990 + W % 3; }, 3});
  for (int32_t I = 0; I < 5000; ++I)
    Rows.back().List.push_back(FaceFormat("Face " + std::to_string(I), -10 - I % 9, 0x802010 + I * 0x101, Align));
  // 5,000 faces, all used: a face a word at first, then a face every fifty words.
  Rows.push_back({"5,000 faces, all used", Rows.back().List, [](int32_t W) { return (W < 10000 ? W : W / 50) * 13 % 5000; }, 0});
  return Rows;
}

TMemoText Words(const TFormats& F, size_t Length, bool Paragraphs) {
  TMemoText M;
  for (int32_t W = 0; M.Text.size() < Length; ++W) {
    M.Add(W % 4 ? "word " : "wider ", F.WordFormat(W));
    if (Paragraphs && W % 29 == 28) M.Add("\n", F.WordFormat(W));
  }
  return M;
}

void Lend(TQxTextControl& T, const TMemoText& M, const TFormats& F, bool DrawOnly, double Zoom, int32_t Spacing) {
  T.DrawOnly = DrawOnly;
  T.TextBuffer = M.Text;
  T.TextLength = int32_t(M.Text.size());
  T.CharFormats = F.List;
  T.CharFormatIndexes = M.Indexes;
  T.LineSpacing = Spacing;
  T.Zoom = Zoom;
  T.SetUniformFormat(false);
  T.BeginEdit();
}

constexpr int32_t kW = 300, kH = 200;

void Draw(TQxTextControl& T, TBitmap& B, int32_t X, int32_t Y, int32_t W, int32_t H) {
  B.Canvas()->Brush()->SetColor(clWhite);
  B.Canvas()->FillRect(TRect(0, 0, kW, kH));
  T.LayoutAndDraw(B.Canvas(), X, Y, W, H);
}

class VectMemoFontsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Headless::Use();
    SetTestFontMode(true);
  }
  void TearDown() override { SetTestFontMode(false); }
};

// The boxes a memo is seen through: lines wrapped in a narrow box running far below the view (with a spacing
// that takes back part of each line), seen at their start and far down, and one long paragraph right-aligned
// in a box as wide as it, seen at its end.
struct TBox {
  const char* Name;
  bool Paragraphs, Long;
  uint8_t Align;
  int32_t Spacing;
  int32_t Down = 0;  // how far down the wrapped lines the view lies
};
const TBox kBoxes[] = {{"wrapped lines", true, false, 0, -5},
                       {"wrapped lines seen far down", true, false, 3, -5, 4000},
                       {"one long line", false, true, 1, 0}};

void Place(const TBox& Box, size_t Length, double Zoom, int32_t& X, int32_t& Y, int32_t& W, int32_t& H) {
  if (Box.Long) {
    W = int32_t(std::min<size_t>(Length * 12 + 1000, size_t(1) << 28)), H = 400;
    X = int32_t(std::lround(kW - 10 - W * Zoom)), Y = 0;
  } else {
    W = 280, H = 1 << 28;
    X = 0, Y = 20 - int32_t(Box.Down * Zoom);
  }
}

}  // namespace

// Each list of formats in each box, at zooms from 25 to 200 %: the memo's paint draws what a layout of every
// line measuring every character draws.
TEST_F(VectMemoFontsTest, ManyFormatsAndFacesDrawAsEveryCharacterMeasured) {
  for (const TBox& Box : kBoxes)
    for (const TFormats& F : FormatRows(Box.Align)) {
      // Long enough for the text seen (the end of the long line, the lines far down) to be in fonts met past
      // the few thousand a layout keeps, where all are used.
      const TMemoText M = Words(F, 25000, Box.Paragraphs);
      for (const double Zoom : {0.25, 0.5, 1.0, 2.0}) {
        SCOPED_TRACE(testing::Message() << Box.Name << ", " << F.Name << ", zoom " << Zoom);
        int32_t X, Y, W, H;
        Place(Box, M.Text.size(), Zoom, X, Y, W, H);
        TBitmap Some(kW, kH, TPixelFormat::pf24bit), All(kW, kH, TPixelFormat::pf24bit);
        TQxTextControl T(nullptr), E(nullptr);
        Lend(T, M, F, true, Zoom, Box.Spacing);
        Lend(E, M, F, false, Zoom, Box.Spacing);
        Draw(T, Some, X, Y, W, H);
        Draw(E, All, X, Y, W, H);
        int32_t Ink = 0;
        for (int32_t Py = 0; Py < kH; ++Py)
          for (int32_t Px = 0; Px < kW; ++Px) {
            const TColor A = All.Canvas()->Pixels(Px, Py);
            ASSERT_EQ(Some.Canvas()->Pixels(Px, Py), A) << Px << "," << Py;
            Ink += A != clWhite && A != TColor(0x00E0FF);
          }
        EXPECT_GT(Ink, 500);
      }
    }
}

// Two million characters in each list of formats: each font the text uses is measured once (a font past the
// few thousand kept, once per run of it), not each character, and the wrapped lines stop where they leave
// the view; lines in more faces than are kept still pass below it without being drawn.
TEST_F(VectMemoFontsTest, ManyFormatsAndFacesCostTheFontsTheTextUses) {
  for (const TBox& Box : kBoxes)
    for (const TFormats& F : FormatRows(Box.Align)) {
      SCOPED_TRACE(testing::Message() << Box.Name << ", " << F.Name);
      const TMemoText M = Words(F, 2000000, Box.Paragraphs);
      int32_t X, Y, W, H;
      Place(Box, M.Text.size(), 1.0, X, Y, W, H);
      TBitmap B(kW, kH, TPixelFormat::pf24bit);
      TQxTextControl T(nullptr);
      Lend(T, M, F, true, 1.0, Box.Spacing);
      QvDrawWork() = {};
      Draw(T, B, X, Y, W, H);
      const TQvDrawWork Work = QvDrawWork();
      EXPECT_LT(Work.CharSteps, 200000);
      if (F.Fonts > 0) {
        EXPECT_LE(Work.FontsMeasured, F.Fonts);
        if (!Box.Long) {
          EXPECT_LT(Work.LineSteps, 2000);
        }
      }
    }
}

// Texts in more fonts than a layout keeps, two million characters: two such fonts alternating per character
// are each measured once, a cycle of faces past those kept costs a measure per run of a face, not per
// character, and faces each in two heights, more than the fonts kept, still bound the lines' heights, so the
// wrapped lines stop where they leave the view.
TEST_F(VectMemoFontsTest, FontsPastThoseKeptCostTheirRunsAndBoundTheLines) {
  struct TRow {
    const char* Name;
    int32_t Spacing, Down;
    int64_t MostCharSteps, MostLineSteps, MostFonts;
  };
  const auto Faces = [](int32_t Count, std::initializer_list<int32_t> Heights) {
    std::vector<TQxCharFormat> L;
    for (int32_t I = 0; I < Count; ++I)
      for (const int32_t H : Heights) L.push_back(FaceFormat("Face " + std::to_string(I), H, 0x802010, 0));
    return L;
  };
  const size_t Length = 2000000;
  for (const int Row : {0, 1, 2}) {
    TMemoText M;
    std::vector<TQxCharFormat> List;
    TRow R{};
    if (Row == 0) {
      R = {"4,096 faces met first, then two more alternating per character", 0, 1500000, 100000, 1 << 30, 4096 + 2};
      List = Faces(4098, {-10});
      for (int32_t W = 0; W < 4096; ++W) M.Add("word ", W);
      for (size_t I = 0; M.Text.size() < Length; ++I) M.Add(std::string(1, I % 30 == 29 ? '\n' : char('a' + I % 7)), 4096 + int32_t(I % 2));
    } else if (Row == 1) {
      R = {"5,000 faces cycling one per word", 0, 1500000, 600000, 1 << 30, 1 << 30};
      List = Faces(5000, {-10});
      for (int32_t W = 0; M.Text.size() < Length; ++W) M.Add(W % 29 == 28 ? "word\n" : "word ", W % 5000);
    } else {
      R = {"2,100 faces in two heights each, spacing -5", -5, 0, 200000, 2000, 1 << 30};
      List = Faces(2100, {-10, -14});
      for (int32_t W = 0; M.Text.size() < Length; ++W) M.Add(W % 29 == 28 ? "word\n" : "word ", W < 4200 ? W : W % 2);
    }
    SCOPED_TRACE(R.Name);
    TFormats F{R.Name, List, nullptr, 0};
    TBitmap B(kW, kH, TPixelFormat::pf24bit);
    TQxTextControl T(nullptr);
    Lend(T, M, F, true, 1.0, R.Spacing);
    QvDrawWork() = {};
    Draw(T, B, 0, -R.Down, 280, 1 << 28);
    const TQvDrawWork Work = QvDrawWork();
    EXPECT_LT(Work.CharSteps, R.MostCharSteps);
    EXPECT_LT(Work.LineSteps, R.MostLineSteps);
    EXPECT_LE(Work.FontsMeasured, R.MostFonts);
  }
}
