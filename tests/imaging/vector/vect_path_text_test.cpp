// Texts along paths, against the same characters drawn one by one: each character as an object of its own,
// put where an even walk along the path puts it and turned as the walk turns there. Every pixel that shows
// and the extent (the union of every character's glyph box, seen or not) must be the same.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "imaging/foundation/canvas.h"
#include "platform/graphics/draw_work.h"
#include "vect_fixture.h"

namespace {

using K = TQxVObjectKind;
constexpr double kPi = 3.14159265358979323846;

std::vector<std::string> Characters(const std::string& Text) {
  std::vector<std::string> Out;
  for (unsigned char B : Text)
    if ((B & 0xC0) != 0x80 || Out.empty()) Out.emplace_back(1, char(B));
    else Out.back() += char(B);
  return Out;
}

struct TPlaced {
  std::string Ch;
  int32_t X, Y, Turn;
};

// The characters spaced evenly (a whole number of pixels apart) along the path in the box X1,Y1 - X2,Y2,
// each at the start of its step and turned the way the step goes.
std::vector<TPlaced> Walk(const std::vector<std::string>& Chars, const std::vector<TQxDPoint>& Path, int32_t X1,
                          int32_t Y1, int32_t X2, int32_t Y2, int32_t CharAngle) {
  const double Bw = double(X2) - X1, Bh = double(Y2) - Y1;
  double L = 0;
  for (size_t I = 1; I < Path.size(); ++I)
    L += std::hypot(std::abs(Path[I].X - Path[I - 1].X) * Bw, std::abs(Path[I].Y - Path[I - 1].Y) * Bh);
  std::vector<TPlaced> Out;
  if (Chars.empty()) return Out;
  const double S = std::trunc(L / double(Chars.size()));
  if (S <= 0) return Out;
  double Cx = Path[0].X * Bw, Cy = Path[0].Y * Bh, Rem = 0;
  for (size_t I = 1; I < Path.size() && Out.size() < Chars.size(); ++I) {
    const double Ex = Path[I].X * Bw, Ey = Path[I].Y * Bh;
    Rem += std::sqrt((Ex - Cx) * (Ex - Cx) + (Ey - Cy) * (Ey - Cy));
    while (Rem >= S && Out.size() < Chars.size()) {
      const double F = S / Rem, Nx = Cx + (Ex - Cx) * F, Ny = Cy + (Ey - Cy) * F, Dx = Nx - Cx, Dy = Ny - Cy;
      int32_t Turn = CharAngle;
      if (CharAngle == -10) {
        if (std::abs(Dx) < 0.01) {
          Turn = Dy > 0 ? 2700 : 900;
        } else {
          double A = std::atan(-Dy / Dx);
          if (Dx < 0) A += kPi;
          Turn = int32_t(std::trunc(A * 1800 / kPi + 0.5));
        }
      }
      Out.push_back({Chars[Out.size()], X1 + int32_t(std::trunc(Cx)), Y1 + int32_t(std::trunc(Cy)), Turn});
      Cx = Nx, Cy = Ny, Rem -= S;
    }
    Cx = Ex, Cy = Ey;
  }
  return Out;
}

// A text object in the case's font and colour.
TQxVObject TextObject(bool Italic, int32_t FontHeight) {
  TQxVObject O;
  O.Kind = K::qvkText;
  TQxLogFont F;
  F.FaceName = "DejaVu Sans";
  F.Height = FontHeight;
  F.Italic = Italic;
  O.Font = F;
  O.PenColor = 0x802010;
  O.BrushStyle = TBrushStyle::bsClear;
  return O;
}

// One character at (X, Y) of a view at 100 %, turned by Turn: a box of one pixel whose path puts its only
// character on its corner.
TQxVObject OneCharacter(const TPlaced& P, bool Italic, int32_t FontHeight) {
  TQxVObject O = TextObject(Italic, FontHeight);
  O.x1 = P.X, O.y1 = P.Y, O.x2 = P.X + 1, O.y2 = P.Y + 1;
  O.TextPath = {TQxDPoint{0, 0}, TQxDPoint{4, 0}};
  O.CharAngle = P.Turn;
  O.Text = P.Ch;
  return O;
}

struct TView {
  std::unique_ptr<TQuillotVect> V;
  std::unique_ptr<TBitmap> Back;
};
// A view of W x H at Zoom over a picture the zoom makes the view's size, showing the objects; painted.
TView Paint(const std::vector<TQxVObject>& Objects, int32_t W, int32_t H, double Zoom) {
  TView R{std::make_unique<TQuillotVect>(nullptr), std::make_unique<TBitmap>(W, H, TPixelFormat::pf24bit)};
  R.V->OffscreenMode = true;
  R.V->SetBounds(0, 0, W, H);
  MakePicture(*R.V, int32_t(W * 100 / Zoom), int32_t(H * 100 / Zoom));
  for (const TQxVObject& O : Objects) R.V->AddObjectCopy(O);
  R.V->SetZoom(Zoom);
  R.V->PaintObjects(R.Back.get());
  return R;
}

class VectPathTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Headless::Use();
    SetTestFontMode(false);
  }
};

struct TPathCase {
  const char* Name;
  std::string Unit;  // repeated to Count characters
  size_t Count;
  std::vector<TQxDPoint> Path;
  TRect Box;         // x1, y1, x2, y2 of the object in picture pixels
  double Zoom;
  bool Italic = false;
  int32_t CharAngle = -10;
  bool Shows = true;  // the path crosses the view
};

std::vector<TQxDPoint> Wave(int32_t N, double Turns, bool Reversed = false) {
  std::vector<TQxDPoint> P;
  for (int32_t I = 0; I <= N; ++I) P.push_back(TQxDPoint{double(I) / N, 0.5 + 0.45 * std::sin(I * Turns / N * 2 * kPi)});
  if (Reversed) std::reverse(P.begin(), P.end());
  return P;
}

// What painting a text along a path took: characters measured or drawn one at a time, text outputs, and the
// distinct (character, turn) pairs of its walk.
struct TPathWork {
  int64_t Measured, TextOuts, Pairs;
  int64_t AsciiPairs = 0, WideCharacters = 0;  // pairs of ASCII characters; characters beyond ASCII
};

// Paints the case's text along its path in a view of W x H and, when Compare, checks that every pixel that
// shows and the extent are those of its characters drawn one by one.
TPathWork PaintAlongPath(const TPathCase& C, int32_t W, int32_t H, bool Compare = true) {
  std::string Text;
  std::vector<std::string> Chars;
  for (const std::vector<std::string> U = Characters(C.Unit); Chars.size() < C.Count;)
    for (size_t I = 0; I < U.size() && Chars.size() < C.Count; ++I) Chars.push_back(U[I]), Text += U[I];
  std::vector<TQxVObject> Long;
  Long.push_back(TextObject(C.Italic, -18));
  TQxVObject& O = Long.back();
  O.x1 = C.Box.Left, O.y1 = C.Box.Top, O.x2 = C.Box.Right, O.y2 = C.Box.Bottom;
  O.Text = Text;
  O.TextPath = C.Path;
  O.CharAngle = C.CharAngle;
  QvDrawWork() = {};
  const TView Whole = Paint(Long, W, H, C.Zoom);
  TPathWork Work{QvDrawWork().CharsMeasured, QvDrawWork().TextOuts, 0};
  const TRect Out = Whole.V->ObjectClientRect(*Whole.V->ObjectRecord(Whole.V->LastHandle()));
  const int32_t Height = int32_t(std::trunc(C.Zoom / 100 * -18));
  const std::vector<TPlaced> Placed = Walk(Chars, C.Path, Out.Left, Out.Top, Out.Right, Out.Bottom, C.CharAngle);
  // Each character's glyph box, by what it reaches on its own at (100, 100), once each turn.
  std::map<std::pair<std::string, int32_t>, int32_t> Reach;
  std::vector<TQxVObject> Probes;
  for (const TPlaced& P : Placed)
    if (Reach.try_emplace({P.Ch, P.Turn}, int32_t(Probes.size())).second)
      Probes.push_back(OneCharacter(TPlaced{P.Ch, 100, 100, P.Turn}, C.Italic, Height));
  Work.Pairs = int64_t(Probes.size());
  for (const auto& [Key, R] : Reach) Work.AsciiPairs += Key.first.size() == 1;
  for (const TPlaced& P : Placed) Work.WideCharacters += P.Ch.size() > 1;
  if (!Compare) return Work;
  const TView Alone = Paint(Probes, 200, 200, 100);
  for (auto& [Key, R] : Reach) R = 100 - Alone.V->ObjectRecord(Alone.V->DrawingOrder()[R])->DrawnExtent.Left;
  TRect Expected(std::min(Out.Left, Out.Right), std::min(Out.Top, Out.Bottom), std::max(Out.Left, Out.Right),
                 std::max(Out.Top, Out.Bottom));
  std::vector<TQxVObject> Shown;
  constexpr int32_t kMargin = 60;  // past any glyph's reach at these sizes
  for (const TPlaced& P : Placed) {
    const int32_t R = Reach[{P.Ch, P.Turn}];
    Expected.Left = std::min(Expected.Left, P.X - R);
    Expected.Top = std::min(Expected.Top, P.Y - R);
    Expected.Right = std::max(Expected.Right, P.X + R);
    Expected.Bottom = std::max(Expected.Bottom, P.Y + R);
    if (P.X > -kMargin && P.X < W + kMargin && P.Y > -kMargin && P.Y < H + kMargin)
      Shown.push_back(OneCharacter(P, C.Italic, Height));
  }
  EXPECT_EQ(Whole.V->ObjectRecord(Whole.V->LastHandle())->DrawnExtent, Expected);
  // The characters on their own are left out where their one-pixel box is: compared inside that margin.
  const TView ByOne = Paint(Shown, W, H, 100);
  int32_t Differ = 0, Inked = 0;
  for (int32_t Y = kMargin; Y < H - kMargin; ++Y)
    for (int32_t X = kMargin; X < W - kMargin; ++X) {
      Differ += Whole.Back->Canvas()->Pixels(X, Y) != ByOne.Back->Canvas()->Pixels(X, Y);
      Inked += Whole.Back->Canvas()->Pixels(X, Y) != clWhite;
    }
  EXPECT_EQ(Differ, 0);
  if (Placed.empty() || !C.Shows)
    EXPECT_EQ(Inked, 0);
  else
    EXPECT_GT(Inked, 100);
  return Work;
}

}  // namespace

TEST_F(VectPathTextTest, EachCharacterDrawsAndReachesAsOnItsOwn) {
  if (MatchFontFile("DejaVu Sans").find("DejaVuSans") == std::string::npos) GTEST_SKIP() << "needs DejaVu Sans";
  const std::vector<TQxDPoint> Square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
  const std::vector<TQxDPoint> Line = {{0, 0.5}, {1, 0.5}};
  const std::string Ascii = "Along a |path| of glyphs, Wavy & turned; ggg ", Accented = "\u00e0\u00e9\u00ee\u00f5\u00fc \u00c4\u00d6\u00df ",
                    Greek = "\u03b1\u03b2\u03b3 \u03b4\u03ad\u03bb\u03c4\u03b1 ";
  constexpr int32_t W = 320, H = 240;
  const TPathCase Cases[] = {
      {"ASCII on a wave", Ascii, 90, Wave(30, 2), TRect(20, 20, 300, 220), 100},
      {"accented, italic, on a wave", Accented, 90, Wave(30, 2), TRect(20, 20, 300, 220), 100, true},
      {"Greek on the reversed wave", Greek, 90, Wave(30, 2, true), TRect(20, 20, 300, 220), 100},
      {"around a closed square", Ascii, 100, Square, TRect(90, 80, 230, 160), 100},
      {"a box drawn from its far corner", Accented, 100, Square, TRect(230, 160, 90, 80), 100},
      {"a set turn", Greek, 60, Wave(12, 1), TRect(20, 20, 300, 220), 100, false, 300},
      {"a path shorter than the text", Ascii, 400, Line, TRect(20, 20, 300, 220), 100},
      {"at 50 %", Ascii, 90, Wave(30, 2), TRect(40, 40, 600, 440), 50},
      {"at 200 %", Accented, 60, Wave(30, 2), TRect(10, 10, 150, 110), 200},
      // Long texts on paths reaching far past the view: it shows their start, middle or end.
      {"long, its start shows", Ascii, 200000, Wave(400, 40), TRect(20, 20, 400000, 220), 100},
      {"long, its middle shows", Accented, 200000, Wave(400, 40), TRect(-200000, 20, 200000, 220), 100},
      {"long, its end shows", Greek, 200100, Line, TRect(-400000, 20, 200, 220), 100},
      {"long, at 50 %", Ascii, 200000, Wave(400, 40, true), TRect(-400000, 40, 400, 440), 50},
  };
  for (const TPathCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TPathWork Work = PaintAlongPath(C, W, H);
    // Each character is measured once a turn and drawn only where it can show.
    if (C.Count > 100000) {
      EXPECT_LT(Work.TextOuts, 2000);
      EXPECT_LT(Work.Measured, 5000);
    }
  }
}

// A path that turns at every character through every tenth of a degree: a polygon of 3,600 sides of some
// 6 pixels, walked lap after lap. Each character's glyph box is measured once a turn, however many turns
// the walk meets, and the ASCII ones still once when more characters beyond ASCII come than are held.
TEST_F(VectPathTextTest, ATurnAtEveryCharacterMeasuresEachPairOnce) {
  if (MatchFontFile("DejaVu Sans").find("DejaVuSans") == std::string::npos) GTEST_SKIP() << "needs DejaVu Sans";
  constexpr int32_t kSides = 3600, W = 320, H = 240;
  const auto polygon = [](int32_t Laps) {
    std::vector<TQxDPoint> P;
    // A quarter side off the axes: no side's turn lies on a rounding edge.
    for (int32_t I = 0; I <= Laps * kSides; ++I) {
      const double A = (I + 0.25) * 2 * kPi / kSides;
      P.push_back(TQxDPoint{0.5 + 0.5 * std::cos(A), 0.5 + 0.5 * std::sin(A)});
    }
    return P;
  };
  const int32_t D = int32_t(kSides * 6.02 / kPi);  // the polygon's width in pixels
  // Its right edge crosses the view; or the view lies inside it, where nothing is drawn.
  const TRect Crossing(170 - D, 120 - D / 2, 170, 120 + D / 2), Around(160 - D / 2, 120 - D / 2, 160 + D / 2, 120 + D / 2);
  std::string Many = "aaaaaaa";  // 22 Greek letters and 7 a's: 29 characters, a length prime to the sides
  for (uint32_t Cp = 0x3B1; Cp < 0x3B1 + 22; ++Cp) Many += char(0xC0 | Cp >> 6), Many += char(0x80 | (Cp & 0x3F));
  TPathCase Single{"one character", "a", 1, polygon(1), Around, 100};
  Single.Shows = false;
  const TPathWork One = PaintAlongPath(Single, W, H, false);
  ASSERT_EQ(One.Pairs, 1);
  struct TCase {
    const char* Name;
    std::string Unit;
    int32_t Laps;
    bool Held;  // every pair met is held
  } const Cases[] = {
      {"ASCII", "ab", 6, true},
      {"beyond ASCII", "\u03b1\u03b2\u03b3", 6, true},
      {"more pairs beyond ASCII than held", Many, 30, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TPathCase Drawn{C.Name, C.Unit, size_t(C.Laps) * kSides, polygon(C.Laps), Crossing, 100};
    const TPathWork Work = PaintAlongPath(Drawn, W, H);
    EXPECT_LT(Work.Pairs * 2, int64_t(Drawn.Count));
    // Where nothing is drawn, what is measured is the glyph boxes and what a text of one character takes.
    TPathCase Hidden = Drawn;
    Hidden.Box = Around, Hidden.Shows = false;
    const TPathWork Unseen = PaintAlongPath(Hidden, W, H, false);
    EXPECT_EQ(Unseen.TextOuts, 0);
    EXPECT_EQ(Unseen.Pairs, Work.Pairs);
    const int64_t Boxes = Unseen.Measured - (One.Measured - 1);
    if (C.Held)
      EXPECT_EQ(Boxes, Unseen.Pairs);
    else
      EXPECT_LE(Boxes, Unseen.AsciiPairs + Unseen.WideCharacters);
  }
}

// Paths stored with points at or near the ends of the number range, or not numbers at all: their length is
// no finite number of pixels, and no character is placed along them (a character turned by a step of no
// direction was drawn at the start before).
TEST_F(VectPathTextTest, APathOfNoFiniteLengthPlacesNoCharacter) {
  const double Inf = std::numeric_limits<double>::infinity(), NaN = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* Name;
    std::vector<TQxDPoint> Path;
  } kCases[] = {
      {"a point at infinity", {{0.1, 0.5}, {Inf, 0.5}}},
      {"a point at minus infinity, then back", {{0.1, 0.5}, {0.2, -Inf}, {0.9, 0.5}}},
      {"a step too long for a double", {{-1e307, 0.5}, {1e307, 0.5}}},
      {"a point that is no number", {{0.1, 0.5}, {NaN, 0.5}, {0.9, 0.5}}},
  };
  for (const auto& C : kCases) {
    SCOPED_TRACE(C.Name);
    std::vector<TQxVObject> Objects;
    Objects.push_back(TextObject(false, -18));
    TQxVObject& O = Objects.back();
    O.x1 = 20, O.y1 = 20, O.x2 = 300, O.y2 = 220;
    O.Text = "Along";
    O.TextPath = C.Path;
    const TView V = Paint(Objects, 320, 240, 100);
    int32_t Inked = 0;
    for (int32_t Y = 0; Y < 240; ++Y)
      for (int32_t X = 0; X < 320; ++X) Inked += V.Back->Canvas()->Pixels(X, Y) != clWhite;
    EXPECT_EQ(Inked, 0);
  }
}
