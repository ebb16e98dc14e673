// Right-to-left controls beside their left-to-right twins: what moves to the other side, what
// reads from the right, and a picture of both columns.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "controls/kv_buttons.h"
#include "controls/kv_checks.h"
#include "controls/kv_edit.h"
#include "controls/kv_labels.h"
#include "controls/kv_spin_edit.h"
#include "controls/kv_tool_button.h"
#include "kv_fixture.h"
#include "platform/ui/menus.h"

namespace {

// A drop-down menu that records where it was asked to open instead of opening.
class TRecordingMenu : public TPopupMenu {
 public:
  using TPopupMenu::TPopupMenu;
  void Popup(int32_t X, int32_t Y) override { At = TPoint(X, Y); }
  TPoint At{-1, -1};
};

class KvRtlTest : public KvTest {
 protected:
  // The leftmost and rightmost form columns within R (form coordinates) holding a pixel for which
  // Ink is true; -1 when none.
  std::pair<int32_t, int32_t> InkColumns(const TRect& R, const std::function<bool(TColor)>& Ink) {
    int32_t lo = -1, hi = -1;
    for (int32_t x = R.Left; x < R.Right; ++x)
      for (int32_t y = R.Top; y < R.Bottom; ++y)
        if (Ink(Headless::PixelAt(Form.get(), x, y))) {
          if (lo < 0) lo = x;
          hi = x;
          break;
        }
    return {lo, hi};
  }
  static bool Dark(TColor C) {
    return GetRValue(C) < 90 && GetGValue(C) < 90 && GetBValue(C) < 90;
  }
};

TEST_F(KvRtlTest, ControlsMirrorTheirLayoutAndReadFromTheRight) {
  Form->SetBounds(50, 50, 420, 330);
  Form->SetColor(clBtnFace);
  // Left column left to right, right column right to left; the column's panel passes its mode on.
  auto twins = [&](auto make) {
    auto* l = make(10);
    auto* r = make(215);
    r->SetBiDiMode(TBiDiMode::bdRightToLeft);
    return std::make_pair(l, r);
  };
  auto [dropL, dropR] = twins([&](int32_t x) {
    auto* e = Add<TKvCustomEdit>(x, 10, 190, 22);
    e->SetShowDropButton(true);
    e->SetText("Drop button");
    return e;
  });
  auto [spinL, spinR] = twins([&](int32_t x) {
    auto* s = Add<TKvSpinEdit>(x, 40, 190, 22);
    s->SetFrameVisible(true);
    s->SetIntValue(42);
    return s;
  });
  auto [checkL, checkR] = twins([&](int32_t x) {
    auto* c = Add<TKvCheckBox>(x, 72, 190, 20);
    c->SetCaption("Remove alpha channel");
    c->SetChecked(true);
    return c;
  });
  auto [radioL, radioR] = twins([&](int32_t x) {
    auto* c = Add<TKvRadioButton>(x, 96, 190, 20);
    c->SetCaption("Colourful");
    c->SetChecked(true);
    return c;
  });
  auto [labelL, labelR] = twins([&](int32_t x) {
    auto* l = Add<TKvLabel>(x, 124, 190, 20);
    l->SetAutoSize(false);
    l->SetCaption("Space:");
    l->SetBorderOuter(TFrameStyleEx::fsFlat);
    return l;
  });
  auto [buttonL, buttonR] = twins([&](int32_t x) {
    auto* b = Add<TKvButton>(x, 152, 190, 25);
    b->SetAlignment(taLeftJustify);
    b->SetCaption("&Ok");
    return b;
  });
  auto* menu = new TRecordingMenu(Form.get());
  auto* item = new TMenuItem(Form.get());
  item->SetCaption("Item");
  menu->Items()->Add(item);
  auto [toolL, toolR] = twins([&](int32_t x) {
    auto* t = Add<TKvToolButton>(x, 188, 120, 40);
    t->SetToolStyle(TKvToolStyle::tsDropDown);
    t->SetVisualStyle(TKvVisualStyle::vsClassic);
    t->SetFlat(false);
    t->SetShowCaption(true);
    t->SetCaption("Open");
    t->SetDropDownMenu(menu);
    t->OnClick = [](TObject*) {};
    return t;
  });
  ShowForm();

  // Framed edit: the drop button lies at the left edge inside the frame.
  EXPECT_GT(dropL->DropButtonRect().Left, dropL->Width() / 2);
  EXPECT_EQ(dropR->DropButtonRect().Left, dropR->NonClientInsets().Left - GetSystemMetrics(SM_CXVSCROLL));
  EXPECT_EQ(dropR->ClientWidth(), dropL->ClientWidth());
  // Spin edit: the buttons at the left, the text margin on their side, the number read from there.
  EXPECT_EQ(spinR->Buttons()->Left(), 0);
  EXPECT_EQ(spinR->Buttons()->Height(), spinR->Height() - 3);
  EXPECT_EQ(spinR->LeftMargin(), spinR->Buttons()->Width() + 2);
  EXPECT_EQ(spinR->RightMargin(), 0);
  EXPECT_EQ(spinL->RightMargin(), spinL->Buttons()->Width() + 2);
  EXPECT_TRUE(spinL->RightAligned());
  EXPECT_FALSE(spinR->RightAligned());
  // Check and radio buttons: the glyph at the right edge, the caption right-aligned to its left.
  EXPECT_EQ(checkL->GlyphRect().Left, 0);
  EXPECT_EQ(checkR->GlyphRect().Left, checkR->Width() - 13);
  EXPECT_EQ(radioR->GlyphRect().Left, radioR->Width() - 13);
  // The caption alone says which way a control reads: its ink hugs the mirrored side.
  auto ink = [&](TControl* C, int32_t Inset) {
    TRect r = C->BoundsRect();
    InflateRect(r, -Inset, -Inset);
    return InkColumns(r, Dark);
  };
  auto [cl, cr] = ink(checkL, 0);
  auto [rl, rr] = ink(checkR, 0);
  EXPECT_LT(cr, checkL->Left() + 150);
  EXPECT_GT(rl, checkR->Left() + 40);
  // Label and push button (both left-justified): the text moves to the right.
  auto [ll, lr] = ink(labelL, 2);
  auto [ml, mr] = ink(labelR, 2);
  EXPECT_LT(ll, labelL->Left() + 10);
  EXPECT_GT(ml, labelR->Left() + 100);
  EXPECT_GT(mr, labelR->Left() + 180);
  auto [bl, br] = ink(buttonL, 4);
  auto [nl, nr] = ink(buttonR, 4);
  EXPECT_LT(bl, buttonL->Left() + 15);
  EXPECT_GT(nl, buttonR->Left() + 150);
  // Tool button: the arrow part is at the left, its arrow centred 6 pixels in.
  const int32_t cy = toolR->Top() + toolR->Height() / 2;
  EXPECT_EQ(Headless::PixelAt(Form.get(), toolR->Left() + 6, cy + 1), ColorToRGB(clWindowText));
  EXPECT_EQ(Headless::PixelAt(Form.get(), toolL->Left() + toolL->Width() - 8, cy + 1), ColorToRGB(clWindowText));
  Screenshot("kv_rtl_controls");

  // A press on each arrow part: the left-to-right menu opens at the bottom-left corner, the
  // right-to-left one leftwards from the bottom-right corner.
  auto pressArrow = [&](TKvToolButton* T, int32_t X) {
    Headless::Click(Form.get(), T->Left() + X, T->Top() + 10);
    Application->ProcessMessages();
    Wait(200);
  };
  pressArrow(toolL, toolL->Width() - 4);
  EXPECT_EQ(menu->At, Form->ClientToScreen(TPoint(toolL->Left(), toolL->Top() + toolL->Height())));
  pressArrow(toolR, 4);
  EXPECT_EQ(menu->At, Form->ClientToScreen(TPoint(toolR->Left() + toolR->Width() - KvMenuDropWidth(menu),
                                                  toolR->Top() + toolR->Height())));
}


// English and Hebrew captions in both reading orders. A right-to-left caption is not the
// left-to-right one moved over: its characters stand in the other order (":Space").
TEST_F(KvRtlTest, CaptionsInBothLanguagesReadFromTheRight) {
  Form->SetBounds(50, 50, 420, 250);
  Form->SetColor(clBtnFace);
  auto* menu = new TRecordingMenu(Form.get());
  struct Row {
    std::string Label, Button, Tool;
  } rows[] = {{"Space:", "&Ok", "Open"},
              {"\u05e8\u05d5\u05d5\u05d7:", "&\u05d0\u05d9\u05e9\u05d5\u05e8", "\u05e4\u05ea\u05d7"}};
  std::vector<TKvLabel*> labels;
  for (int r = 0; r < 2; ++r)
    for (bool rtl : {false, true}) {
      const int32_t x = rtl ? 215 : 10, y = 10 + r * 110;
      auto* l = Add<TKvLabel>(x, y, 190, 20);
      l->SetAutoSize(false);
      l->SetCaption(rows[r].Label);
      l->SetBorderOuter(TFrameStyleEx::fsFlat);
      auto* b = Add<TKvButton>(x, y + 28, 190, 25);
      b->SetCaption(rows[r].Button);
      auto* t = Add<TKvToolButton>(x, y + 60, 120, 40);
      t->SetToolStyle(TKvToolStyle::tsDropDown);
      t->SetVisualStyle(TKvVisualStyle::vsClassic);
      t->SetFlat(false);
      t->SetShowCaption(true);
      t->SetCaption(rows[r].Tool);
      t->SetDropDownMenu(menu);
      if (rtl)
        for (TControl* c : std::initializer_list<TControl*>{l, b, t}) c->SetBiDiMode(TBiDiMode::bdRightToLeft);
      labels.push_back(l);
    }
  ShowForm();
  Screenshot("kv_rtl_captions");
  // The dark pixels of each column of a label's text, from its first inked column on.
  auto profile = [&](TKvLabel* L) {
    TRect r = L->BoundsRect();
    InflateRect(r, -2, -2);
    auto [lo, hi] = InkColumns(r, Dark);
    std::vector<int> p;
    for (int32_t x = lo; lo >= 0 && x <= hi; ++x) {
      int n = 0;
      for (int32_t y = r.Top; y < r.Bottom; ++y) n += Dark(Headless::PixelAt(Form.get(), x, y));
      p.push_back(n);
    }
    return p;
  };
  // "Space:" and ":Space"; the Hebrew word and the colon swap ends alike.
  // (Placed at the other end, the ink may start a column apart: the shapes are compared at shifts
  // of up to one column.)
  auto sameShape = [](const std::vector<int>& a, const std::vector<int>& b) {
    for (int shift = -1; shift <= 1; ++shift) {
      bool same = true;
      for (int x = 0; x < static_cast<int>(a.size()) && same; ++x)
        if (x + shift >= 0 && x + shift < static_cast<int>(b.size())) same = a[size_t(x)] == b[size_t(x + shift)];
      if (same) return true;
    }
    return false;
  };
  for (size_t i = 0; i < labels.size(); i += 2) {
    auto ltr = profile(labels[i]), rtl = profile(labels[i + 1]);
    ASSERT_FALSE(ltr.empty());
    EXPECT_NEAR(double(ltr.size()), double(rtl.size()), 1.0) << i;
    EXPECT_FALSE(sameShape(ltr, rtl)) << labels[i]->Caption();
  }
}

}  // namespace
