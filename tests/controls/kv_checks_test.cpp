// Check boxes and radio buttons: when clicks fire, groups, read-only, keyboard, custom glyph strips.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/kv_checks.h"
#include "controls/kv_panels.h"
#include "kv_fixture.h"

namespace {

// Each helper sends its input through Headless and then processes messages, so that the control's
// handlers have already run when the test reads its state.
class KvChecks : public KvTest {
 protected:
  // Subtracts the form's client origin on the screen from the control's point, then adds the menu
  // bar height, because Headless takes window pixels that include the bar: a point at screen (110,
  // 60), a client origin at (100, 50) and a 20-pixel bar give (10, 30).
  TPoint InForm(TControl* C, int32_t X, int32_t Y) {
    TPoint p = C->ClientToScreen(Point(X, Y));
    TPoint f = Form->ClientToScreen(Point(0, 0));
    return Point(p.X - f.X, p.Y - f.Y + Form->MenuBarHeight());
  }
  // The default point (4, 6) lies inside the glyph of a box with the default alignment, whose
  // glyph spans columns 0..12 and rows 2..14.
  void ClickAt(TControl* C, int32_t X = 4, int32_t Y = 6) {
    TPoint p = InForm(C, X, Y);
    Headless::Click(Form.get(), p.X, p.Y);
    Application->ProcessMessages();
  }
  void Press(uint16_t Key, TShiftState Shift = {}) {
    Headless::Key(Form.get(), Key, Shift);
    Application->ProcessMessages();
  }
};

// The caption side a glyph button reports, and a panel's: its own Alignment.
TEST_F(KvChecks, ReportedCaptionAlignmentFollowsTheReadingOrder) {
  auto* c = Add<TKvCheckBox>(0, 0, 100, 20);
  // In left-to-right mode both alignments report taRightJustify; the right-to-left modes report
  // the mirror of the Alignment that was set.
  struct Case {
    TBiDiMode Mode;
    TAlignment Alignment, Reported;
  } cases[] = {{TBiDiMode::bdLeftToRight, taRightJustify, taRightJustify},
               {TBiDiMode::bdLeftToRight, taLeftJustify, taRightJustify},
               {TBiDiMode::bdRightToLeft, taRightJustify, taLeftJustify},
               {TBiDiMode::bdRightToLeft, taLeftJustify, taRightJustify},
               {TBiDiMode::bdRightToLeftReadingOnly, taRightJustify, taLeftJustify}};
  for (const Case& k : cases) {
    c->SetBiDiMode(k.Mode);
    c->SetAlignment(k.Alignment);
    // The mode and alignment are printed as numbers so that a failure names its case.
    EXPECT_EQ(c->ControlsAlignment(), k.Reported) << int(k.Mode) << " " << int(k.Alignment);
  }
  auto* p = Add<TKvPanel>(0, 30, 100, 20);
  // A panel that has no alignment set reports taCenter.
  EXPECT_EQ(p->ControlsAlignment(), taCenter);
  p->SetAlignment(taRightJustify);
  // The call goes through the TControl pointer, so the panel's own Alignment must come back
  // through the base class as well.
  EXPECT_EQ(static_cast<TControl*>(p)->ControlsAlignment(), taRightJustify);
}

TEST_F(KvChecks, RadioButtonsCheckOnePerParentAndClickOnlyWhenChecked) {
  auto* P1 = Add<TKvPanel>(0, 0, 150, 100);
  auto* P2 = Add<TKvPanel>(160, 0, 150, 100);
  auto* A = Add<TKvRadioButton>(4, 4, 100, 17, P1);
  auto* B = Add<TKvRadioButton>(4, 24, 100, 17, P1);
  auto* C = Add<TKvRadioButton>(4, 4, 100, 17, P2);
  std::vector<std::string> clicks;
  A->OnClick = [&](TObject*) { clicks.push_back("A"); };
  B->OnClick = [&](TObject*) { clicks.push_back("B"); };
  C->OnClick = [&](TObject*) { clicks.push_back("C"); };
  A->SetChecked(true);
  // Each radio's panel is its group, so C in P2 leaves A alone, and only B's check in P1 clears A.
  A->SetChecked(true);  // no change: no click
  C->SetChecked(true);  // another parent: A stays checked
  EXPECT_TRUE(A->Checked());
  B->SetChecked(true);  // A goes unchecked without a click of its own
  EXPECT_FALSE(A->Checked());
  EXPECT_TRUE(C->Checked());
  // A click fires only for a change made on the radio itself, so A fires once and its loss of the
  // check fires nothing.
  EXPECT_EQ(clicks, (std::vector<std::string>{"A", "C", "B"}));
  // Only the checked button of a group is a tab stop.
  EXPECT_TRUE(B->TabStop());
  EXPECT_FALSE(A->TabStop());
}

TEST_F(KvChecks, MouseAndKeyboardCheckRadiosUnlessReadOnly) {
  ShowForm();
  auto* A = Add<TKvRadioButton>(10, 10, 100, 17);
  auto* B = Add<TKvRadioButton>(10, 30, 100, 17);
  auto* X = Add<TKvRadioButton>(10, 50, 100, 17);
  A->SetCaption("&Alpha");
  A->SetChecked(true);
  int clicks = 0;
  B->OnClick = [&](TObject*) { ++clicks; };
  // The click must fire B's handler exactly once, just as a change made from code does.
  ClickAt(B);
  EXPECT_TRUE(B->Checked());
  EXPECT_FALSE(A->Checked());
  EXPECT_EQ(clicks, 1);
  // Alt + the accelerator moves the focus there, which checks it.
  Press('A', TShiftState{ssAlt});
  EXPECT_TRUE(A->Checked());
  EXPECT_TRUE(A->Focused());
  // An arrow key moves the focus on within the group, and the focus checks.
  Press(VK_DOWN);
  EXPECT_TRUE(B->Checked());
  EXPECT_EQ(clicks, 2);
  // Read-only spreads to every radio of the parent; they ignore clicks and focus.
  X->SetReadOnly(true);
  EXPECT_TRUE(A->ReadOnly());
  EXPECT_TRUE(B->ReadOnly());
  ClickAt(A);
  EXPECT_FALSE(A->Checked());
  A->SetFocus();
  EXPECT_FALSE(A->Checked());
  EXPECT_TRUE(B->Checked());
}

// With AllowGrayed the click cycles Unchecked, Grayed, Checked; without it Checked and Unchecked
// alternate.
TEST_F(KvChecks, CheckBoxStatesClicksAndKeys) {
  ShowForm();
  auto* X = Add<TKvCheckBox>(10, 10, 120, 17);
  X->SetCaption("&Wave");
  std::vector<TCheckBoxState> seen;
  X->OnClick = [&](TObject*) { seen.push_back(X->State()); };
  X->SetChecked(true);
  // The repeated set changes nothing and fires no click, so seen begins with a single cbChecked.
  X->SetChecked(true);
  ClickAt(X);
  EXPECT_FALSE(X->Checked());
  X->SetAllowGrayed(true);
  ClickAt(X);
  EXPECT_EQ(X->State(), cbGrayed);
  EXPECT_FALSE(X->Checked());
  ClickAt(X);
  EXPECT_EQ(X->State(), cbChecked);
  // Space toggles on release; Escape between down and up cancels.
  X->SetFocus();
  Press(VK_SPACE);
  EXPECT_EQ(X->State(), cbUnchecked);
  Headless::KeyDown(Form.get(), VK_SPACE);
  // Escape between the Space down and the Space up cancels the toggle, so no click is recorded.
  Headless::KeyDown(Form.get(), VK_ESCAPE);
  Headless::KeyUp(Form.get(), VK_SPACE);
  Application->ProcessMessages();
  EXPECT_EQ(X->State(), cbUnchecked);
  // On a check box the accelerator toggles the state, here from cbUnchecked to cbGrayed.
  Press('W', TShiftState{ssAlt});
  EXPECT_EQ(X->State(), cbGrayed);
  // The six entries are SetChecked, three clicks, Space and Alt+W, in that order.
  EXPECT_EQ(seen, (std::vector<TCheckBoxState>{cbChecked, cbUnchecked, cbGrayed, cbChecked, cbUnchecked, cbGrayed}));
  // Read-only ignores clicks and Space, but the program may still set it.
  X->SetReadOnly(true);
  ClickAt(X);
  Press(VK_SPACE);
  EXPECT_EQ(X->State(), cbGrayed);
  // Code may still change a read-only box, and unchecking a grayed box gives cbUnchecked.
  X->SetChecked(false);
  EXPECT_EQ(X->State(), cbUnchecked);
}

TEST_F(KvChecks, DraggingOffBeforeReleaseDoesNotToggle) {
  ShowForm();
  auto* X = Add<TKvCheckBox>(10, 10, 120, 17);
  // The out point is 60 pixels down, well below the 17-pixel box, so the release happens outside
  // it.
  TPoint in = InForm(X, 4, 6), out = InForm(X, 4, 60);
  Headless::MouseMove(Form.get(), in.X, in.Y);
  Headless::MouseDown(Form.get(), in.X, in.Y);
  Application->ProcessMessages();
  EXPECT_TRUE(X->PressShown());
  Headless::MouseMove(Form.get(), out.X, out.Y);
  Application->ProcessMessages();
  EXPECT_FALSE(X->PressShown());
  Headless::MouseUp(Form.get(), out.X, out.Y);
  Application->ProcessMessages();
  EXPECT_FALSE(X->Checked());
}

TEST_F(KvChecks, CustomGlyphStripsSetTheGlyphSize) {
  auto* R = Add<TKvRadioButton>(0, 0, 100, 17);
  TBitmap strip(54, 9, TPixelFormat::pf24bit);
  R->SetCustomGlyphs(&strip);
  EXPECT_TRUE(R->UseCustomGlyphs());
  // A radio strip of 54 x 9 holds six glyphs, so each is 54 / 6 = 9 wide and as high as the strip.
  EXPECT_EQ(R->GlyphWidth(), 9);
  EXPECT_EQ(R->GlyphHeight(), 9);
  TBitmap other(60, 12, TPixelFormat::pf24bit);
  R->SetCustomGlyphs(&other);  // still on: the size stays until the strip is switched off and on
  EXPECT_EQ(R->GlyphWidth(), 9);
  R->SetUseCustomGlyphs(false);
  R->SetUseCustomGlyphs(true);
  // The new 60 x 12 strip is measured only when the glyphs are switched back on: 60 / 6 = 10 wide,
  // 12 high.
  EXPECT_EQ(R->GlyphWidth(), 10);
  EXPECT_EQ(R->GlyphHeight(), 12);
  TBitmap empty;
  R->SetCustomGlyphs(&empty);
  EXPECT_FALSE(R->UseCustomGlyphs());
  // An empty strip switches custom glyphs off, and the width goes back to the standard 13.
  EXPECT_EQ(R->GlyphWidth(), 13);
  auto* X = Add<TKvCheckBox>(0, 20, 100, 17);
  TBitmap boxes(90, 10, TPixelFormat::pf24bit);
  X->SetCustomGlyphs(&boxes);
  // A check box strip holds nine states, so 90 / 9 = 10.
  EXPECT_EQ(X->GlyphWidth(), 10);  // nine states
}

TEST_F(KvChecks, GlyphSitsLeftOrRightByAlignment) {
  auto* X = Add<TKvCheckBox>(0, 0, 120, 21);
  // With the default alignment the 13-pixel glyph sits at the left edge, two rows from the top.
  EXPECT_EQ(X->GlyphRect(), Rect(0, 2, 13, 15));
  X->SetAlignment(taLeftJustify);
  // taLeftJustify moves the glyph to the right edge: 120 - 13 = 107.
  EXPECT_EQ(X->GlyphRect(), Rect(107, 2, 120, 15));
  X->SetAlignmentVertical(avCenter);
  // Centred vertically in a 21-pixel box, the top is (21 - 13) / 2 = 4.
  EXPECT_EQ(X->GlyphRect(), Rect(107, 4, 120, 17));
}

TEST_F(KvChecks, FrameControllerTurnsOnTheFlatLookAndItsColours) {
  auto* C = new TKvFrameController(Form.get());
  auto* X = Add<TKvCheckBox>(0, 0, 100, 17);
  C->SetFrameVisible(true);
  C->SetColor(0x0000FF);
  C->SetFrameColor(0x00FF00);
  C->SetFrameHotTrack(true);
  C->SetFrameHotColor(0xFF0000);
  X->SetFrameController(C);
  EXPECT_TRUE(X->HotTrack());
  EXPECT_EQ(X->FillColor(), 0x0000FF);
  EXPECT_EQ(X->FrameColor(), 0x00FF00);
  EXPECT_EQ(X->HotTrackStyle(), htsFrame);
  EXPECT_EQ(X->HotTrackColor(), 0xFF0000);
  delete C;
  // Deleting the controller clears the box's link to it.
  EXPECT_EQ(X->FrameController(), nullptr);
}

TEST_F(KvChecks, TransparentBoxShowsItsParentAroundTheGlyph) {
  ShowForm();
  auto* P = Add<TKvPanel>(10, 10, 200, 60);
  P->SetBorderOuter(fsNone);
  P->SetColor(0x0000C0);
  auto* X = Add<TKvCheckBox>(20, 20, 150, 20, P);
  X->SetColor(0x00C000);
  X->SetTransparent(true);
  Application->ProcessMessages();
  // The point (140, 15) lies far right of the glyph, so it shows only the box's background or,
  // when transparent, the panel behind it; with the panel border off, that panel shows its plain
  // colour.
  TPoint p = InForm(X, 140, 15);
  EXPECT_EQ(Headless::PixelAt(Form.get(), p.X, p.Y), 0x0000C0);
  X->SetTransparent(false);
  Application->ProcessMessages();
  EXPECT_EQ(Headless::PixelAt(Form.get(), p.X, p.Y), 0x00C000);
}

TEST_F(KvChecks, Screenshot) {
  Form->SetBounds(50, 50, 420, 200);
  Form->SetColor(0xF6F0E2);
  ShowForm();
  const char* captions[] = {"Unchecked", "Checked", "Grayed", "Disabled", "Read-only"};
  for (int32_t i = 0; i < 5; ++i) {
    auto* X = Add<TKvCheckBox>(10, 10 + i * 22, 180, 17);
    X->SetCaption(captions[i]);
    // Hot tracking is off only for the grayed row.
    X->SetHotTrack(i != 2);
    X->SetAllowGrayed(true);
    if (i == 1) X->SetChecked(true);
    if (i == 2) X->SetState(cbGrayed);
    if (i == 3) {
      X->SetChecked(true);
      X->SetEnabled(false);
    }
    if (i == 4) X->SetReadOnly(true);
    auto* R = Add<TKvRadioButton>(210, 10 + i * 22, 180, 17);
    R->SetCaption(std::string("Radio ") + captions[i]);
    R->SetHotTrack(i != 2);
    if (i == 1) R->SetChecked(true);
    if (i == 3) R->SetEnabled(false);
    if (i == 4) R->SetAlignment(taLeftJustify);
  }
  auto* F = Add<TKvCheckBox>(10, 130, 180, 17);
  F->SetCaption("Focused && raised");
  F->SetHotTrack(true);
  F->SetTextStyle(tsRaised);
  F->SetFocus();
  Screenshot("kv_checks");
}

}  // namespace
