#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

#include <string>
#include <vector>

#include "art.h"
#include "platform/graphics/antialias.h"
#include "platform/graphics/draw_work.h"
#include "platform/graphics/font_cache.h"

namespace {

// The box of pixels that are not white.
TRect InkBox(const TBitmap& B) {
  TRect R(INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN);
  for (int32_t Y = 0; Y < B.Height(); ++Y)
    for (int32_t X = 0; X < B.Width(); ++X)
      if (B.GetPixel(X, Y) != 0xFFFFFF) {
        R.Left = std::min(R.Left, X);
        R.Top = std::min(R.Top, Y);
        R.Right = std::max(R.Right, X + 1);
        R.Bottom = std::max(R.Bottom, Y + 1);
      }
  return R;
}

struct TestFont {
  TestFont() { SetTestFontMode(true); }
  ~TestFont() { SetTestFontMode(false); }
};

}  // namespace

TEST(Text, FontMatchedByNameLandsWhereTextExtentSays) {
  if (MatchFontFile("DejaVu Sans").empty()) GTEST_SKIP() << "no DejaVu Sans font installed";
  EXPECT_NE(MatchFontFile("DejaVu Sans").find("DejaVuSans"), std::string::npos);
  TBitmap B(120, 40);
  TCanvas* C = B.Canvas();
  C->Font()->SetName("DejaVu Sans");
  C->Font()->SetHeight(-20);
  C->Font()->SetColor(clBlack);
  C->Brush()->SetStyle(TBrushStyle::bsClear);
  TSize E = C->TextExtent("Quorvel");
  EXPECT_GT(E.cx, 60);
  EXPECT_GE(E.cy, 20);
  C->TextOut(10, 5, "Quorvel");
  TRect Ink = InkBox(B);
  EXPECT_GE(Ink.Left, 10);
  EXPECT_LE(Ink.Left, 13);
  EXPECT_LE(Ink.Right, 10 + E.cx + 1);
  EXPECT_GE(Ink.Right, 10 + E.cx - 4);
  EXPECT_GE(Ink.Top, 5);
  EXPECT_LE(Ink.Bottom, 5 + E.cy);
  EXPECT_EQ(C->PenPos(), TPoint(10 + E.cx, 5));
  // A larger font is larger; bold is wider.
  C->Font()->SetHeight(-30);
  EXPECT_GT(C->TextWidth("Quorvel"), E.cx);
  C->Font()->SetHeight(-20);
  C->Font()->SetStyle({TFontStyle::fsBold});
  EXPECT_GT(C->TextWidth("Quorvel"), E.cx);
}

// A character the named face lacks is drawn, like the whole text of a face that has it, from another
// installed face (the program's Chinese texts in a Latin face must not come out as empty boxes).
TEST(Text, CharactersAFaceLacksComeFromAFaceThatHasThem) {
  const std::string Cjk = "\u6253\u5f00\u6587\u4ef6";  // "open file"
  const std::string Latin = "DejaVu Sans", Chinese = "WenQuanYi Micro Hei";
  if (MatchFontFile(Latin).find("DejaVuSans") == std::string::npos ||
      MatchFontFile(Chinese).find("wqy") == std::string::npos)
    GTEST_SKIP() << "needs DejaVu Sans and WenQuanYi Micro Hei";
  auto Draw = [&](const std::string& Face, const std::string& Text, TSize* Extent) {
    auto B = std::make_unique<TBitmap>(160, 40);
    TCanvas* C = B->Canvas();
    C->Font()->SetName(Face);
    C->Font()->SetHeight(-20);
    C->Font()->SetColor(clBlack);
    C->Brush()->SetStyle(TBrushStyle::bsClear);
    *Extent = C->TextExtent(Text);
    C->TextOut(4, 4, Text);
    return B;
  };
  TSize EL, EC;
  auto InLatin = Draw(Latin, Cjk, &EL);
  auto InChinese = Draw(Chinese, Cjk, &EC);
  EXPECT_EQ(EL.cx, EC.cx);
  int Diff = 0;
  for (int32_t Y = 0; Y < 40; ++Y)
    for (int32_t X = 0; X < 160; ++X) Diff += InLatin->GetPixel(X, Y) != InChinese->GetPixel(X, Y);
  EXPECT_EQ(Diff, 0);
  // Latin text in the same line keeps its own face: its advance is the Latin face's.
  TSize ELatinOnly, EMixed;
  Draw(Latin, "Ab", &ELatinOnly);
  Draw(Latin, "Ab" + Cjk, &EMixed);
  EXPECT_EQ(EMixed.cx, ELatinOnly.cx + EL.cx);
}

// A program may be handed any number of font names (a file can name a new one for every character): the
// faces matched for them, and the faces that give each its missing characters, are kept only while used
// lately, and a font whose face was let go draws as it did.
TEST(Text, FacesOfManyFontNamesAreNotAllKept) {
  const std::string Cjk = "\u6253\u5f00\u6587\u4ef6";
  if (MatchFontFile("DejaVu Sans").find("DejaVuSans") == std::string::npos) GTEST_SKIP() << "needs DejaVu Sans";
  TBitmap B(160, 40);
  TCanvas* C = B.Canvas();
  C->Brush()->SetStyle(TBrushStyle::bsClear);
  C->Font()->SetColor(clBlack);
  C->Font()->SetHeight(-20);
  const auto Draw = [&] {
    C->Brush()->SetStyle(TBrushStyle::bsSolid);
    C->Brush()->SetColor(clWhite);
    C->FillRect(TRect(0, 0, 160, 40));
    C->Brush()->SetStyle(TBrushStyle::bsClear);
    C->Font()->SetName("DejaVu Sans");
    C->TextOut(4, 4, "Ab" + Cjk);
    std::vector<TColor> P;
    for (int32_t Y = 0; Y < 40; ++Y)
      for (int32_t X = 0; X < 160; ++X) P.push_back(B.GetPixel(X, Y));
    return P;
  };
  const std::vector<TColor> First = Draw();
  const TSize Before = C->TextExtent("Ab" + Cjk);
  // Bounds small enough for a few hundred names to pass them (those kept are far more).
  SetFontCacheBounds(256, 4096);
  // Each name measured with a dozen characters its face may lack: half the names fill what is kept.
  const std::string Lacked = Cjk + "\u4e00\u4e8c\u4e09\u56db\u4e94\u516d\u4e03\u516b";
  TFontCacheSizes Half;
  constexpr int32_t Names = 800;
  for (int32_t I = 0; I < Names; ++I) {
    C->Font()->SetName("Unknown Face " + std::to_string(I));
    EXPECT_GT(C->TextWidth("A" + Lacked), 0);
    if (I == Names / 2) Half = FontCacheSizes();
  }
  const TFontCacheSizes All = FontCacheSizes();
  EXPECT_EQ(All.Faces, Half.Faces);
  EXPECT_EQ(All.Fallbacks, Half.Fallbacks);
  EXPECT_LT(All.Faces, size_t(Names / 2));
  EXPECT_LT(All.Fallbacks, size_t(Names / 2) * 12);
  EXPECT_EQ(Draw(), First);
  C->Font()->SetName("DejaVu Sans");
  EXPECT_EQ(C->TextExtent("Ab" + Cjk), Before);
  SetFontCacheBounds(kFontCacheFaces, kFontCacheFallbacks);
}

// A text of thousands of font names (more than a memo's layout tells apart), each with a character its face
// may lack, measured again: no font is searched for a second time.
TEST(Text, ThousandsOfFontNamesAreMatchedOnce) {
  TBitmap B(16, 16);
  TCanvas* C = B.Canvas();
  C->Font()->SetHeight(-12);
  const auto Pass = [&] {
    QvDrawWork() = {};
    int64_t Sum = 0;
    for (int32_t I = 0; I < 5000; ++I) {
      C->Font()->SetName("Named Face " + std::to_string(I));
      Sum += C->TextWidth("A\u6587");
    }
    return Sum;
  };
  const int64_t First = Pass();
  EXPECT_GE(QvDrawWork().FacesMatched, 5000);
  EXPECT_EQ(Pass(), First);
  EXPECT_EQ(QvDrawWork().FacesMatched, 0);
}

// Right-to-left reading: a line's characters stand on the screen in the order the bidirectional
// algorithm gives them. A letter drawn alone where it must land (after the text shown left of it)
// has every one of its pixels inked in the whole line too (glyphs are drawn without smoothing).
TEST(Text, RightToLeftReadingPutsCharactersInVisualOrder) {
  if (MatchFontFile("DejaVu Sans").find("DejaVuSans") == std::string::npos) GTEST_SKIP() << "needs DejaVu Sans";
  const std::string Shalom = "\u05e9\u05dc\u05d5\u05dd", Shin = "\u05e9", Olam = "\u05dd\u05d5\u05dc";
  struct Case {
    std::string Text;
    bool Rtl;
    std::string Letter, LeftOfIt;  // a character and what the screen shows left of it
  } Cases[] = {
      {"Space:", false, "S", ""},
      {"Space:", true, ":", ""},  // ":Space"
      {"Space:", true, "S", ":"},
      {Shalom, true, Shin, Olam},  // the first letter at the right end
      {Shalom, false, Shin, Olam},  // Hebrew letters read from the right in any paragraph
      {"&Space:", true, "S", ":"},
  };
  auto Canvas = [](TBitmap& B) {
    TCanvas* C = B.Canvas();
    C->Font()->SetName("DejaVu Sans");
    C->Font()->SetHeight(-20);
    C->Font()->SetQuality(TFontQuality::fqNonAntialiased);
    C->Font()->SetColor(clBlack);
    C->Brush()->SetStyle(TBrushStyle::bsClear);
    return C;
  };
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Text + (K.Rtl ? " right to left" : " left to right"));
    TBitmap Line(200, 40), Letter(200, 40);
    TCanvas* C = Canvas(Line);
    TRect R(10, 5, 190, 35);
    DrawText(C, K.Text, R, DT_SINGLELINE | (K.Rtl ? DT_RTLREADING : 0));
    std::string Shown = K.Text[0] == '&' ? K.Text.substr(1) : K.Text;
    const int32_t w = C->TextWidth(K.Letter);
    const int32_t X = 10 + C->TextWidth(K.LeftOfIt);
    Canvas(Letter)->TextOut(X, 5, K.Letter);
    const TRect Ink = InkBox(Letter);
    ASSERT_LT(Ink.Left, Ink.Right);
    int Missing = 0;
    for (int32_t y = Ink.Top; y < Ink.Bottom; ++y)
      for (int32_t x = Ink.Left; x < Ink.Right; ++x)
        Missing += Letter.GetPixel(x, y) == 0 && Line.GetPixel(x, y) != 0;
    EXPECT_EQ(Missing, 0);
    // The accelerator's underline (the only difference from the line without the mark) goes
    // under the marked letter where it stands.
    if (K.Text[0] == '&') {
      TBitmap Plain(200, 40);
      TRect P(10, 5, 190, 35);
      DrawText(Canvas(Plain), Shown, P, DT_SINGLELINE | (K.Rtl ? DT_RTLREADING : 0));
      int32_t Lo = INT32_MAX, Hi = -1;
      for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 200; ++x)
          if (Line.GetPixel(x, y) != Plain.GetPixel(x, y)) Lo = std::min(Lo, x), Hi = std::max(Hi, x);
      ASSERT_GE(Hi, 0);
      EXPECT_GE(Lo, X);
      EXPECT_LT(Hi, X + w);
    }
  }
  // Arabic letters join: the word is not its isolated letters set side by side (drawn apart with
  // joiner-breaking marks between them).
  {
    const std::string Salam = "\u0633\u0644\u0627\u0645", Apart = "\u0633\u200c\u0644\u200c\u0627\u200c\u0645";
    TBitmap A(200, 40), B(200, 40);
    TRect R(10, 5, 190, 35);
    DrawText(Canvas(A), Salam, R, DT_SINGLELINE | DT_RTLREADING);
    DrawText(Canvas(B), Apart, R, DT_SINGLELINE | DT_RTLREADING);
    int Diff = 0;
    for (int32_t y = 0; y < 40; ++y)
      for (int32_t x = 0; x < 200; ++x) Diff += A.GetPixel(x, y) != B.GetPixel(x, y);
    EXPECT_GT(Diff, 20);
    // What is measured is what is drawn.
    EXPECT_LE(InkBox(A).Right, 10 + Canvas(A)->TextWidth(Salam) + 1);
  }
  // Mirrored brackets and a number keep their sense in a right-to-left line: "(12)" is not drawn ")21(".
  TBitmap A(200, 40), B(200, 40);
  TRect R(10, 5, 190, 35);
  DrawText(Canvas(A), "(12)", R, DT_SINGLELINE | DT_RTLREADING);
  DrawText(Canvas(B), "(12)", R, DT_SINGLELINE);
  int Diff = 0;
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 200; ++x) Diff += A.GetPixel(x, y) != B.GetPixel(x, y);
  EXPECT_EQ(Diff, 0);
}

TEST(Text, OpaqueBackgroundFillsTheCell) {
  TestFont T;
  TBitmap B(30, 12);
  TCanvas* C = B.Canvas();
  C->Font()->SetHeight(-10);
  C->Brush()->SetColor(clRed);
  C->TextOut(2, 1, "a b");
  TSize E = C->TextExtent("a b");
  EXPECT_EQ(E, TSize(18, 10));
  EXPECT_EQ(B.GetPixel(2 + 7, 1), static_cast<COLORREF>(clRed));  // the space's cell
  EXPECT_EQ(B.GetPixel(2, 5), 0u);                                // a glyph box
  EXPECT_EQ(B.GetPixel(2 + 18, 5), 0xFFFFFFu);
  EXPECT_EQ(InkBox(B), TRect(2, 1, 20, 11));
}

TEST(Text, AlignmentFlagsMoveTheReferencePoint) {
  TestFont T;
  struct Case {
    uint32_t Align;
    TRect Ink;
  } Cases[] = {
      {TA_LEFT | TA_TOP, TRect(20, 10, 32, 18)},       // cell (20,10)-(32,20), glyphs from row +1 to baseline
      {TA_RIGHT | TA_TOP, TRect(8, 10, 19, 18)},
      {TA_CENTER | TA_BASELINE, TRect(14, 2, 25, 10)},
      {TA_LEFT | TA_BOTTOM, TRect(20, 0, 31, 8)},
  };
  for (const Case& K : Cases) {
    TBitmap B(50, 30);
    TCanvas* C = B.Canvas();
    C->Font()->SetHeight(-10);
    C->Brush()->SetStyle(TBrushStyle::bsClear);
    SetTextAlign(C, K.Align);
    ExtTextOut(C, 20, 10, 0, nullptr, "ab");
    TRect Ink = InkBox(B);
    EXPECT_EQ(Ink.Left, K.Ink.Left) << K.Align;
    EXPECT_EQ(Ink.Bottom, K.Ink.Bottom) << K.Align;
  }
}

TEST(Text, DrawTextLaysOutCalculatesAndClips) {
  TestFont T;
  TBitmap B(40, 30);
  TCanvas* C = B.Canvas();
  C->Font()->SetHeight(-10);  // 6 x 10 cells
  C->Brush()->SetStyle(TBrushStyle::bsClear);
  TRect R(0, 0, 100, 0);
  EXPECT_EQ(DrawText(C, "ab\ncde", R, DT_CALCRECT), 20);
  EXPECT_EQ(R, TRect(0, 0, 18, 20));
  R = TRect(0, 0, 100, 0);
  DrawText(C, "&File", R, DT_CALCRECT | DT_SINGLELINE);
  EXPECT_EQ(R.Right, 24);
  R = TRect(0, 0, 14, 0);
  DrawText(C, "aa bb cc", R, DT_CALCRECT | DT_WORDBREAK);
  EXPECT_EQ(R.Bottom, 30);
  // Centred in both directions.
  R = TRect(0, 0, 40, 30);
  DrawText(C, "ab", R, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  TRect Ink = InkBox(B);
  EXPECT_EQ(Ink.Left, 14);
  EXPECT_EQ(Ink.Top, 11);
  // Clipped to the rectangle.
  TBitmap Small(40, 10);
  R = TRect(0, 0, 8, 10);
  Small.Canvas()->Font()->SetHeight(-10);
  DrawText(Small.Canvas(), "abcdef", R, DT_SINGLELINE);
  EXPECT_EQ(InkBox(Small).Right, 8);
  TRect E(0, 0, 24, 10);
  DrawText(C, "abcdefgh", E, DT_CALCRECT | DT_SINGLELINE | DT_END_ELLIPSIS);
  EXPECT_EQ(E.Right, 24);
}

// Malformed UTF-8 (a stray, cut or overlong sequence, a surrogate, beyond U+10FFFF) is drawn and
// measured as U+FFFD, one for each bad part, and leaves the font whole: "abc" measures and inks at
// that size as before.
TEST(Text, MalformedUtf8IsShownAsReplacementAndLeavesTheFontWhole) {
  if (MatchFontFile("DejaVu Sans").empty()) GTEST_SKIP() << "no DejaVu Sans font installed";
  const std::string Bad = "\xEF\xBF\xBD";  // U+FFFD
  const struct {
    const char* Text;
    std::string Shown;
  } Cases[] = {
      {"ab\xff", "ab" + Bad},
      {"\xd7", Bad},
      {"\xe2\x80", Bad},
      {"\x80", Bad},
      {"\xf7\xbf\xbf\xbf", Bad + Bad + Bad + Bad},
      {"\xc0\x80", Bad + Bad},
      {"\xe0\x80\x80", Bad + Bad + Bad},
      {"\xed\xa0\x80", Bad + Bad + Bad},
      {"x\xf5\x80y", "x" + Bad + Bad + "y"},
      {"\xc3\xa9\xe2\x82", "\xc3\xa9" + Bad},
  };
  int32_t Size = 20;
  for (const auto& Case : Cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(Case.Text)));
    // A size of its own for each case: a font broken by one case would not hide the next.
    TBitmap B(160, 40);
    TCanvas* C = B.Canvas();
    C->Font()->SetName("DejaVu Sans");
    C->Font()->SetHeight(-Size++);
    C->Font()->SetColor(clBlack);
    C->Brush()->SetStyle(TBrushStyle::bsClear);
    const int32_t Width = C->TextWidth("abc");
    ASSERT_GT(Width, 0);
    C->TextOut(5, 5, "abc");
    const TRect Ink = InkBox(B);
    ASSERT_FALSE(IsRectEmpty(Ink));

    EXPECT_EQ(C->TextWidth(Case.Text), C->TextWidth(Case.Shown));
    TSize Box;
    EXPECT_TRUE(GetGlyphBlackBox(C, Case.Text, &Box));
    TBitmap Scratch(160, 40);
    Scratch.Canvas()->Font()->Assign(*C->Font());
    Scratch.Canvas()->TextOut(0, 0, Case.Text);
    TRect R(0, 0, 160, 40);
    DrawText(Scratch.Canvas(), std::string("&") + Case.Text, R, DT_SINGLELINE);
    ExtTextOut(Scratch.Canvas(), 0, 0, ETO_RTLREADING, nullptr, Case.Text);

    EXPECT_EQ(C->TextWidth("abc"), Width);
    C->Brush()->SetStyle(TBrushStyle::bsSolid);
    C->Brush()->SetColor(clWhite);
    C->FillRect(TRect(0, 0, 160, 40));
    C->Brush()->SetStyle(TBrushStyle::bsClear);
    C->TextOut(5, 5, "abc");
    EXPECT_EQ(InkBox(B), Ink);
  }
}

TEST(Text, HugeTextIsDrawnWhereItMeetsTheBitmap) {
  TestFont T;
  TBitmap B(20, 20);
  TCanvas* C = B.Canvas();
  C->Font()->SetHeight(-100000);
  C->Brush()->SetStyle(TBrushStyle::bsClear);
  C->TextOut(-30000, -75000, "ab");  // the inside of the first glyph box covers the bitmap
  EXPECT_EQ(InkBox(B), TRect(0, 0, 20, 20));
  SetTextAlign(C, TA_UPDATECP);
  C->MoveTo(100, 100);
  C->Font()->SetHeight(-10);
  ExtTextOut(C, 0, 0, 0, nullptr, "abc");
  EXPECT_EQ(C->PenPos(), TPoint(118, 100));
}

TEST(Text, EscapementTurnsTheLine) {
  TestFont T;
  TBitmap B(30, 40);
  TCanvas* C = B.Canvas();
  C->Font()->SetHeight(-10);
  C->Font()->SetOrientation(900);
  C->Brush()->SetStyle(TBrushStyle::bsClear);
  C->TextOut(5, 35, "abc");
  TRect Ink = InkBox(B);
  EXPECT_EQ(Ink.Bottom, 35);   // runs upwards from the reference point
  EXPECT_LE(Ink.Top, 35 - 17);
  EXPECT_LE(Ink.Right - Ink.Left, 10);
}

TEST(AntiAlias, BlendsEdgesHonoursAlphaAndClipping) {
  TBitmap B(20, 20);
  TCanvas* C = B.Canvas();
  TAAGraphics G(C);
  G.SetSmoothingMode(AASmoothingAntiAlias);
  TAAPen P;
  P.Color = MakeARGB(255, 0, 0, 0);
  P.Width = 1;
  G.DrawLine(P, 0, 0, 19, 7);
  bool Gray = false;
  for (int X = 0; X < 20; ++X)
    for (int Y = 0; Y < 20; ++Y) {
      COLORREF Cc = B.GetPixel(X, Y);
      Gray |= Cc != 0 && Cc != 0xFFFFFF;
    }
  EXPECT_TRUE(Gray);
  // A half-transparent red fill over white.
  TBitmap F(4, 4);
  TAAGraphics G2(F.Canvas());
  TAABrush Br;
  Br.Color = MakeARGB(128, 255, 0, 0);
  G2.FillRectangle(Br, 0, 0, 4, 4);
  EXPECT_EQ(F.GetPixel(1, 1), RGB(255, 127, 127));
  // Clipped to the canvas region.
  TBitmap K(4, 4);
  IntersectClipRect(K.Canvas(), 0, 0, 2, 4);
  TAAGraphics G3(K.Canvas());
  Br.Color = MakeARGB(255, 0, 0, 0);
  G3.FillRectangle(Br, 0, 0, 4, 4);
  EXPECT_EQ(Art(K), "##..\n##..\n##..\n##..\n");
  // Without anti-aliasing only the two colours appear.
  TBitmap N(20, 20);
  TAAGraphics G4(N.Canvas());
  G4.SetSmoothingMode(AASmoothingHighSpeed);
  G4.DrawEllipse(P, 2, 2, 15, 11);
  for (int X = 0; X < 20; ++X)
    for (int Y = 0; Y < 20; ++Y) {
      COLORREF Cc = N.GetPixel(X, Y);
      EXPECT_TRUE(Cc == 0 || Cc == 0xFFFFFF) << X << "," << Y;
    }
}

TEST(Png, WritesAReadableFile) {
  TBitmap B(5, 3);
  B.SetPixel(4, 2, clRed);
  std::string Path = testing::TempDir() + "/qv_graphics_test_" + std::to_string(getpid()) + ".png";
  ASSERT_TRUE(SaveBitmapToPngFile(B, Path));
  std::ifstream In(Path, std::ios::binary);
  char Sig[8] = {};
  In.read(Sig, 8);
  EXPECT_EQ(std::string(Sig + 1, 3), "PNG");
  // The system's interpreter carries Pillow; one earlier on PATH may not.
  const std::string Py = std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") == 0 ? "/usr/bin/python3"
                         : std::system("python3 -c 'import PIL' 2>/dev/null") == 0     ? "python3"
                                                                                          : "";
  if (!Py.empty()) {
    std::string Cmd = Py + " -c \"from PIL import Image; im=Image.open('" + Path +
                      "').convert('RGB'); import sys; sys.exit(0 if im.size==(5,3) and im.getpixel((4,2))==(255,0,0) "
                      "and im.getpixel((0,0))==(255,255,255) else 1)\"";
    EXPECT_EQ(std::system(Cmd.c_str()), 0);
  }
  std::remove(Path.c_str());
  EXPECT_FALSE(SaveBitmapToPngFile(TBitmap(), Path));
}

// A long line of characters that neither read from the right nor join is measured and drawn from the text
// as it is stored, only the characters that can show. Every pixel and the width are those of the same line
// drawn the whole way, character by character, wherever the bitmap falls on the line, at any size, turn or
// smoothing; lines holding a character that reads from the right keep the whole way.
TEST(Text, LongLinesDrawAsTheWholeLineDoes) {
  if (MatchFontFile("DejaVu Sans").find("DejaVuSans") == std::string::npos) GTEST_SKIP() << "needs DejaVu Sans";
  // Only the rows with CJK characters need the face that holds them.
  const bool HasCjkFace = MatchFontFile("WenQuanYi Micro Hei").find("wqy") != std::string::npos;
  std::string Stack = "x";  // one letter under 600 marks: more than the drawing of any one of them changes
  for (int I = 0; I < 600; ++I) Stack += "\u0301";
  const struct {
    const char* Name;
    std::string Unit;
    std::string Middle;  // once, in the middle of the line
    bool Alone;          // drawn as stored, character by character
    bool Cjk = false;    // needs the CJK face
  } Kinds[] = {
      {"ASCII and tabs", "Tab\there, plain text. ", "", true},
      {"Latin-1 accented", "\u00e0\u00e9\u00ee\u00f5\u00fc \u00c4\u00d6\u00dc\u00df \u00e7\u00f1 ", "", true},
      {"Greek and Cyrillic", "\u03b1\u03b2\u03b3 \u03b4\u03ad\u03bb\u03c4\u03b1 \u0416\u0438\u0437\u043d\u044c ", "", true},
      {"CJK from another face", "\u6f22\u5b57\u304b\u306a\u30ab\u30ca\ud55c\uae00 ", "", true, true},
      {"combining marks", "e\u0301a\u0308o\u0302\u0323 ", Stack, true},
      {"emoji and astral", "\U0001F600\U0001D400\U00020000\U0001F44D\U0001F3FDx ", "", true},
      {"mixed", "ab \u00e9 \u6f22 \u0416 \U0001F600\t", "", true, true},
      {"malformed UTF-8", "a\xC3(\xE2\x82\xFF\xED\xA0\x80 \xF0\x9F\xC0\xAFz\xF4\x90\x80\x80 ", "", true},
      {"Hebrew among Latin", "abc \u05e9\u05dc\u05d5\u05dd ", "", false},
      {"Arabic among Latin", "abc \u0645\u0631\u062d\u0628\u0627 ", "", false},
      {"Latin with a right-to-left mark", "abc \u00e9", "\u200f!", false},
  };
  const struct {
    int32_t Height, Orientation;
    bool Smooth, Underline;
  } Fonts[] = {{-13, 0, true, false}, {-40, 0, true, false}, {-18, 300, true, false}, {-15, 0, false, true}};
  const struct {
    const char* Name;
    uint32_t Align;
    int32_t X;
  } Views[] = {{"start", TA_LEFT, 6}, {"middle", TA_CENTER, 120}, {"end", TA_RIGHT, 234}};
  for (const auto& K : Kinds) {
    if (K.Cjk && !HasCjkFace) {
      std::fprintf(stderr, "no WenQuanYi Micro Hei: the row \"%s\" is left out\n", K.Name);
      continue;
    }
    std::string Half;
    while (Half.size() < 1500) Half += K.Unit;
    const std::string Text = Half + K.Middle + Half;
    for (const auto& Fo : Fonts)
      for (const auto& V : Views) {
        SCOPED_TRACE(testing::Message() << K.Name << ", height " << Fo.Height << ", turned " << Fo.Orientation
                                        << (Fo.Smooth ? "" : ", unsmoothed") << ", " << V.Name);
        auto Draw = [&](bool LongRoad, int32_t* Width, int64_t* Measured) {
          SetLongLineRoad(LongRoad);
          auto B = std::make_unique<TBitmap>(240, 60);
          TCanvas* C = B->Canvas();
          C->Font()->SetName("DejaVu Sans");
          C->Font()->SetHeight(Fo.Height);
          C->Font()->SetOrientation(Fo.Orientation);
          C->Font()->SetColor(clBlack);
          if (!Fo.Smooth) C->Font()->SetQuality(TFontQuality::fqNonAntialiased);
          if (Fo.Underline) C->Font()->SetStyle({TFontStyle::fsUnderline});
          C->Brush()->SetStyle(TBrushStyle::bsClear);
          SetTextAlign(C, V.Align | TA_BASELINE);
          QvDrawWork() = {};
          *Width = C->TextWidth(Text);
          C->TextOut(V.X, 40, Text);
          *Measured = QvDrawWork().CharsMeasured;
          SetLongLineRoad(true);
          return B;
        };
        int32_t WholeWidth = 0, LongWidth = 0;
        int64_t WholeWork = 0, LongWork = 0;
        const auto Whole = Draw(false, &WholeWidth, &WholeWork), Long = Draw(true, &LongWidth, &LongWork);
        EXPECT_EQ(LongWidth, WholeWidth);
        int32_t Differ = 0, Inked = 0;
        for (int32_t Y = 0; Y < 60; ++Y)
          for (int32_t X = 0; X < 240; ++X) {
            Differ += Long->GetPixel(X, Y) != Whole->GetPixel(X, Y);
            Inked += Whole->GetPixel(X, Y) != 0xFFFFFF;
          }
        EXPECT_EQ(Differ, 0);
        EXPECT_GT(Inked, 50);
        // Drawn as stored, the line's characters are measured once each kind and drawn where they show.
        if (K.Alone)
          EXPECT_LT(LongWork, WholeWork / 2);
        else
          EXPECT_GE(LongWork, WholeWork);
      }
  }
}

// A line is as high as its font's cell, whatever it holds: its height is given without measuring the text,
// also for a long line that is measured character by character.
TEST(Text, TextHeightIsTheCellAndMeasuresNothing) {
  TestFont T;
  std::string LongArabic;
  while (LongArabic.size() < 100000) LongArabic += "abc \u0645\u0631\u062d\u0628\u0627 ";
  const std::string Texts[] = {"", "Ag", "\u00e9\u6f22", std::string(100000, 'a'), LongArabic};
  TBitmap B(20, 20);
  TCanvas* C = B.Canvas();
  for (const int32_t Height : {-13, 40}) {
    C->Font()->SetHeight(Height);
    const int32_t Cell = C->TextExtent("x").cy;
    for (const std::string& Text : Texts) {
      SCOPED_TRACE(testing::Message() << "height " << Height << ", " << Text.size() << " bytes");
      QvDrawWork() = {};
      EXPECT_EQ(C->TextHeight(Text), Cell);
      EXPECT_EQ(QvDrawWork().CharsMeasured, 0);
    }
  }
}

// Fonts past the largest size the font library renders measure and draw nothing, at any turn or smoothing,
// and leave nothing held behind (a leak check reports any); the largest size itself still draws.
TEST(Text, FontsPastTheLargestSizeMeasureAndDrawNothing) {
  if (MatchFontFile("DejaVu Sans").find("DejaVuSans") == std::string::npos) GTEST_SKIP() << "needs DejaVu Sans";
  const struct {
    int32_t Height;
    bool Drawn;
  } Sizes[] = {{-65535, true}, {-65536, false}, {-100000000, false}, {INT32_MIN, false},
               {1000000, false}, {INT32_MAX, false}};
  for (const auto& Sz : Sizes)
    for (const int32_t Orientation : {0, 450})
      for (const bool Smooth : {true, false}) {
        SCOPED_TRACE(testing::Message() << "height " << Sz.Height << ", turned " << Orientation
                                        << (Smooth ? "" : ", unsmoothed"));
        TBitmap B(40, 40);
        TCanvas* C = B.Canvas();
        C->Font()->SetName("DejaVu Sans");
        C->Font()->SetHeight(Sz.Height);
        C->Font()->SetOrientation(Orientation);
        C->Font()->SetColor(clBlack);
        if (!Smooth) C->Font()->SetQuality(TFontQuality::fqNonAntialiased);
        C->Brush()->SetStyle(TBrushStyle::bsClear);
        TTextMetric Tm;
        ASSERT_TRUE(GetTextMetrics(C, &Tm));
        TSize Box(0, 0);
        ASSERT_TRUE(GetGlyphBlackBox(C, "W", &Box));
        // A full block whose inside covers the bitmap when it is drawn at all, turned or not.
        SetTextAlign(C, TA_BASELINE);
        C->TextOut(-2000, 20, "\u2588\u00e9\u6f22");
        if (Sz.Drawn) {
          EXPECT_GT(Tm.tmAscent, 30000);
          EXPECT_GT(Box.cx, 30000);
          EXPECT_GT(C->TextWidth("W"), 30000);
          EXPECT_EQ(InkBox(B), TRect(0, 0, 40, 40));
        } else {
          EXPECT_EQ(Tm.tmAscent + Tm.tmDescent, 0);
          EXPECT_EQ(Tm.tmInternalLeading, 0);
          EXPECT_LE(std::max(Box.cx, Box.cy), 1);
          EXPECT_EQ(C->TextWidth("W\u00e9"), 0);
          EXPECT_EQ(InkBox(B).Right, INT32_MIN);  // no pixel inked
        }
      }
}

// Marks that do not move the pen stack on one letter: a hundred thousand of them are drawn a few hundred
// times, and the line looks as the whole line with a thousand of them does (past a few hundred drawings
// of a mark at one spot, none changes a pixel).
TEST(Text, StackedMarksDrawAtTheCostOfWhatShows) {
  if (MatchFontFile("DejaVu Sans").find("DejaVuSans") == std::string::npos) GTEST_SKIP() << "needs DejaVu Sans";
  auto Draw = [](int32_t Marks, bool LongRoad, int64_t* Measured) {
    std::string Text = "ab x";
    for (int32_t I = 0; I < Marks; ++I) Text += I % 3 ? "\u0301" : "\u0323";
    Text += " cd" + std::string(2000, 'e');
    SetLongLineRoad(LongRoad);
    auto B = std::make_unique<TBitmap>(80, 40);
    TCanvas* C = B->Canvas();
    C->Font()->SetName("DejaVu Sans");
    C->Font()->SetHeight(-20);
    C->Font()->SetColor(clBlack);
    C->Brush()->SetStyle(TBrushStyle::bsClear);
    QvDrawWork() = {};
    C->TextOut(4, 6, Text);
    *Measured = QvDrawWork().CharsMeasured;
    SetLongLineRoad(true);
    return B;
  };
  int64_t WholeWork = 0, LongWork = 0;
  const auto Whole = Draw(1000, false, &WholeWork), Long = Draw(100000, true, &LongWork);
  int32_t Differ = 0;
  for (int32_t Y = 0; Y < 40; ++Y)
    for (int32_t X = 0; X < 80; ++X) Differ += Long->GetPixel(X, Y) != Whole->GetPixel(X, Y);
  EXPECT_EQ(Differ, 0);
  EXPECT_LT(LongWork, 2000);
}
