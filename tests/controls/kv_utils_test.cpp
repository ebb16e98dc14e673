// Blinking list, frame controller and the small shared routines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/kv_checks.h"
#include "controls/kv_labels.h"
#include "controls/kv_panels.h"
#include "controls/kv_status.h"
#include "controls/kv_tool_button.h"
#include "controls/kv_trackbar.h"
#include "controls/kv_utils.h"
#include "kv_fixture.h"

namespace {

// A control that publishes a few framed-control properties and counts what it is given.
class TFramed : public TGraphicControl {
 public:
  // The four properties are registered once for the whole class, guarded by a static flag, so
  // every TFramed shares them. The three frame setters go through Set and are logged. The
  // notification mask is stored directly and never appears in Writes.
  explicit TFramed(TComponent* O) : TGraphicControl(O) {
    static bool done = false;
    if (!done) {
      done = true;
      KvRegisterOrdProperty<TFramed>("FrameStyle", TTypeKind::tkEnumeration,
                                     [](TFramed* c, int64_t v) { c->Set("FrameStyle", c->Style, v); },
                                     [](const TFramed* c) { return c->Style; });
      KvRegisterOrdProperty<TFramed>("FrameColor", TTypeKind::tkInteger,
                                     [](TFramed* c, int64_t v) { c->Set("FrameColor", c->FrameColor, v); },
                                     [](const TFramed* c) { return c->FrameColor; });
      KvRegisterOrdProperty<TFramed>("FocusColor", TTypeKind::tkInteger,
                                     [](TFramed* c, int64_t v) { c->Set("FocusColor", c->Focus, v); },
                                     [](const TFramed* c) { return c->Focus; });
      KvRegisterOrdProperty<TFramed>("FrameControllerNotifications", TTypeKind::tkSet,
                                     [](TFramed* c, int64_t v) { c->Notify = v; },
                                     [](const TFramed* c) { return c->Notify; });
    }
  }
  // Stores the pushed value and records the property name, so tests can compare exactly which
  // properties a push wrote and in what order.
  void Set(const char* Name, int64_t& Field, int64_t V) {
    Field = V;
    Writes.push_back(Name);
  }
  int64_t Style = 0, FrameColor = 0, Focus = 0;
  // Starts with the low 16 bits set, so a fresh TFramed reports every notification bit up to 15 as
  // wanted. Tests clear bits to refuse single settings.
  int64_t Notify = 0xFFFF;
  std::vector<std::string> Writes;
};

// Applies the settings itself.
class TClient : public TGraphicControl, public IKvFrameControllerClient {
 public:
  using TGraphicControl::TGraphicControl;
  // Counts calls instead of taking property writes. The test expects 2: one at registration and
  // one from SetFrameColor(7).
  void ApplyFrameController() override { ++Applied; }
  int Applied = 0;
};

TEST(KvUtils, FrameControllerPushesWhatEachControlAccepts) {
  TKvFrameController fc(nullptr);
  TFramed a(nullptr), b(nullptr);
  // b refuses only the frame-style notification. It still gets the colours but keeps its own
  // style, as checked after SetFrameStyle(fsGroove).
  b.Notify = KvAllFrameNotifications.bits() & ~(1u << int(TKvFrameControllerProperty::fcpFrameStyle));
  fc.RegisterControl(&a);
  // Registering a control that is already registered must not push again: the expected list holds
  // a single round of three writes.
  fc.RegisterControl(&a);  // twice: one push
  EXPECT_EQ(a.Writes, (std::vector<std::string>{"FocusColor", "FrameColor", "FrameStyle"}));
  fc.RegisterControl(&b);
  EXPECT_EQ(fc.ControlCount(), 2);
  // Written directly, not through the controller, so the later check shows the controller left it
  // alone.
  b.Style = int64_t(fsBump);
  a.Writes.clear();
  fc.SetFrameStyle(fsGroove);
  EXPECT_EQ(a.Style, int64_t(fsGroove));
  EXPECT_EQ(b.Style, int64_t(fsBump));  // it does not take the frame style
  EXPECT_EQ(a.Writes, std::vector<std::string>{"FrameStyle"});
  // Setting the style it already has pushes nothing, so Writes stays at one entry.
  fc.SetFrameStyle(fsGroove);  // unchanged: no push
  EXPECT_EQ(a.Writes.size(), 1u);

  // Held pushes end in one complete push per control.
  a.Writes.clear();
  // While held, setters only change the controller. ReleasePushes then sends one full round per
  // control. The hot, disabled and read-only colours have no property on TFramed, so they add no
  // write.
  fc.HoldPushes();
  fc.SetFrameColor(0x112233);
  fc.SetFocusColor(0x445566);
  fc.SetFrameStyle(fsRaised);
  fc.SetFrameHotColor(1);
  fc.SetDisabledColor(2);
  fc.SetReadOnlyColor(3);
  EXPECT_TRUE(a.Writes.empty());
  fc.ReleasePushes();
  EXPECT_EQ(a.Writes, (std::vector<std::string>{"FocusColor", "FrameColor", "FrameStyle"}));
  EXPECT_EQ(a.FrameColor, 0x112233);

  TClient c(nullptr);
  fc.RegisterControl(&c);
  fc.SetFrameColor(7);
  EXPECT_EQ(c.Applied, 2);
  // Each control is removed separately and the count falls back to 0.
  fc.UnregisterControl(&a);
  fc.UnregisterControl(&b);
  fc.UnregisterControl(&c);
  EXPECT_EQ(fc.ControlCount(), 0);
}

TEST(KvUtils, FrameControllerColourRulesAndCopies) {
  TKvFrameController fc(nullptr);
  // With ParentColor on, SetColor turns it off, as checked two lines below.
  fc.SetParentColor(true);
  fc.SetColor(0x00FFFF);
  EXPECT_EQ(fc.FocusColor(), 0x00FFFF);  // it was equal to the old colour: it follows
  EXPECT_FALSE(fc.ParentColor());
  // Once the focus colour differs from the colour, a new colour no longer carries it along.
  fc.SetFocusColor(0x123456);
  fc.SetColor(0x00FF00);
  EXPECT_EQ(fc.FocusColor(), 0x123456);
  // Hot tracking forces the frame visible and resets the sides from left-only to all sides.
  fc.SetFrameSides(TSides{sdLeft});
  fc.SetFrameHotTrack(true);
  EXPECT_TRUE(fc.FrameVisible());
  EXPECT_EQ(fc.FrameSides(), KvAllSides);

  TKvFrameController copy(nullptr);
  TFramed a(nullptr);
  copy.RegisterControl(&a);
  a.Writes.clear();
  // AssignFrom copies colours and hot tracking, then pushes one round to every control registered
  // on the copy.
  copy.AssignFrom(&fc);
  EXPECT_EQ(copy.Color(), 0x00FF00);
  EXPECT_EQ(copy.FocusColor(), 0x123456);
  EXPECT_TRUE(copy.FrameHotTrack());
  EXPECT_EQ(a.Writes, (std::vector<std::string>{"FocusColor", "FrameColor", "FrameStyle"}));

  // The settings component: configuration only, reopened after each change.
  TKvRegIniFile ini(nullptr);
  // Defaults of a fresh settings component: ini-file path, current-user key, full access.
  EXPECT_EQ(ini.PathType(), TKvPathType::ptIniFile);
  EXPECT_EQ(ini.RegKey(), TKvRegKey::hkeyCurrentUser);
  EXPECT_TRUE(ini.RegAccess().Contains(TKvRegAccessKey::keyAllAccess));
  fc.SetRegIniFile(&ini);
  EXPECT_EQ(fc.RegIniFile(), &ini);
}

// Deleting the linked component must clear the controller's pointer, or RegIniFile would return a
// dangling address.
TEST(KvUtils, RegIniFileLinkIsClearedWhenItGoes) {
  TKvFrameController fc(nullptr);
  auto* ini = new TKvRegIniFile(nullptr);
  fc.SetRegIniFile(ini);
  delete ini;
  EXPECT_EQ(fc.RegIniFile(), nullptr);
}

TEST(KvUtils, SmallRoutines) {
  struct {
    const char* In;
    const char* Out;
  } acc[] = {{"&File", "File"}, {"Save && Quit", "Save & Quit"}, {"Tom&", "Tom&"}, {"&&", "&&"}, {"Tom&&", "Tom&&"}, {"", ""},
             {"a&b&&c", "ab&c"}};
  // Each case is a caption and its expected text: a single & before a character is dropped, &&
  // inside a word becomes &, and a trailing & or && is kept. For example, "a&b&&c" gives "ab&c".
  for (auto& t : acc) EXPECT_EQ(KvStripAccelerators(t.In), t.Out) << t.In;
  // Both cases fit (Left+Right-size)/2 with C++ truncation toward zero: (0+17-8)/2=4 and
  // (0+21-8)/2=6 give (4,6,12,14). (-5+0-2)/2=-3 gives (-3,-3,-1,-1).
  EXPECT_EQ(KvCenteredRect(TRect(0, 0, 17, 21), 8, 8), TRect(4, 6, 12, 14));
  EXPECT_EQ(KvCenteredRect(TRect(-5, -5, 0, 0), 2, 2), TRect(-3, -3, -1, -1));
  EXPECT_EQ(KvMinInt(3, -4), -4);
  EXPECT_EQ(KvMaxInt(3, -4), 3);
  EXPECT_FALSE(KvIsWindowsVersion(5));
  // Colours keep red in the low byte, so Blue is 0xFF0000 and Maroon below is 0x000080.
  EXPECT_EQ(KvColorNames[13].Color, 0xFF0000);
  EXPECT_STREQ(KvColorNames[13].Name, "Blue");
  EXPECT_EQ(KvColorNames[69].Color, clMenuBar);
  // The colour chooser's names: two without a colour, 16 standard ones, then the system colours
  // by index from 0 (checked against the channels, not the constants).
  EXPECT_STREQ(KvComboColorNames[0].Name, "Default");
  EXPECT_STREQ(KvComboColorNames[1].Name, "Custom");
  EXPECT_EQ(KvComboColorNames[1].Color, 0);
  EXPECT_STREQ(KvComboColorNames[3].Name, "Maroon");
  EXPECT_EQ(KvComboColorNames[3].Color, 0x000080);
  EXPECT_STREQ(KvComboColorNames[15].Name, "Fuchsia");
  EXPECT_EQ(KvComboColorNames[15].Color, 0xFF00FF);
  // Entries 18 to 42 are system colours stored as 0xFF000000 plus their index 0 to 24. The last
  // one, 42, is InfoBk.
  for (int32_t i = 0; i < 25; ++i) EXPECT_EQ(uint32_t(KvComboColorNames[18 + i].Color), 0xFF000000u + uint32_t(i));
  EXPECT_STREQ(KvComboColorNames[42].Name, "InfoBk");
  EXPECT_STREQ(KvStatusKeyNames[2], "SCR");
  EXPECT_STREQ(KvStatusResourceNames[1], "Memory");
  EXPECT_EQ(KvColorNames[64].Color, clInfoBk);
}

// A control that blinks when asked and logs when.
class TBlinker : public TGraphicControl {
 public:
  using TGraphicControl::TGraphicControl;
  // One entry per KV_BLINK message: the tick when it arrived and its WParam.
  std::vector<std::pair<uint64_t, int>> Log;
  bool Wants = true;

 protected:
  // A KV_BLINK_QUERY is answered from Wants. b answers 0 and its log stays empty, so only controls
  // answering 1 are blinked.
  void Dispatch(TMessage& M) override {
    if (M.Msg == KV_BLINK_QUERY) {
      M.Result = Wants ? 1 : 0;
      return;
    }
    if (M.Msg == KV_BLINK) {
      Log.push_back({UiTickCount(), int(M.WParam)});
      return;
    }
    TGraphicControl::Dispatch(M);
  }
};

using KvUtilsOnClock = KvTest;

TEST_F(KvUtilsOnClock, BlinkingListKeepsItsIntervals) {
  TBlinker a(nullptr), b(nullptr);
  b.Wants = false;
  // KvNeedBlinkingList creates the shared list that KvBlinkingList then points to.
  KvNeedBlinkingList()->RegisterControl(&a);
  KvBlinkingList->RegisterControl(&b);
  KvBlinkingList->SetIntervalOn(800);
  KvBlinkingList->SetIntervalOff(200);
  uint64_t t0 = UiTickCount();
  // 34 steps of 50 ms reach exactly 1700 ms, the tick of the fourth expected switch.
  for (int i = 0; i < 34; ++i) Wait(50);
  // The first switch comes after the off interval the timer started with (500 ms); then the
  // blink shows for 800 ms and the normal look for 200 ms.
  ASSERT_EQ(a.Log.size(), 4u);
  // WParam 0 starts the 200 ms normal look and 1 the 800 ms blink: 500, 500+200=700, 700+800=1500,
  // 1500+200=1700.
  EXPECT_EQ(a.Log[0], std::make_pair(t0 + 500, 0));
  EXPECT_EQ(a.Log[1], std::make_pair(t0 + 700, 1));
  EXPECT_EQ(a.Log[2], std::make_pair(t0 + 1500, 0));
  EXPECT_EQ(a.Log[3], std::make_pair(t0 + 1700, 1));
  EXPECT_TRUE(b.Log.empty());
  // The first release leaves the list while controls remain registered. After both are
  // unregistered, the second release clears KvBlinkingList.
  KvReleaseBlinkingList();
  EXPECT_NE(KvBlinkingList, nullptr);  // still in use
  KvBlinkingList->UnregisterControl(&a);
  KvBlinkingList->UnregisterControl(&b);
  KvReleaseBlinkingList();
  EXPECT_EQ(KvBlinkingList, nullptr);
}

// With the default single monitor, a point left of x=0 has no monitor and index 3 gives an empty
// rectangle.
TEST_F(KvUtilsOnClock, MonitorsOfTheScreen) {
  EXPECT_EQ(KvMonitorAtPoint(TPoint(10, 10)), 0);
  EXPECT_EQ(KvMonitorAtPoint(TPoint(-50, 10)), KvNoMonitor);
  EXPECT_EQ(KvBoundsOfMonitor(0).Width(), Screen->Width());
  EXPECT_EQ(KvWorkAreaWidthOfWindow(Form.get()), Screen->WorkAreaRect().Width());
  EXPECT_EQ(KvBoundsOfMonitor(3), TRect(0, 0, 0, 0));
}

// Two monitors side by side: each point, bound and work area is its own monitor's.
TEST_F(KvUtilsOnClock, EachMonitorIsItsOwn) {
  // TBack restores the default monitor set when the test body ends, so later tests are not left
  // with two screens.
  Headless::SetMonitors({Rect(0, 0, 800, 600), Rect(800, 0, 1824, 768)});
  struct TBack {
    ~TBack() { Headless::SetMonitors({}); }
  } back;
  EXPECT_EQ(KvMonitorAtPoint(TPoint(10, 10)), 0);
  EXPECT_EQ(KvMonitorAtPoint(TPoint(900, 10)), 1);
  EXPECT_EQ(KvMonitorAtPoint(TPoint(900, 700)), 1);
  // (10,700) lies below the first monitor's 600 rows and left of the second's x=800, so no monitor
  // holds it.
  EXPECT_EQ(KvMonitorAtPoint(TPoint(10, 700)), KvNoMonitor);  // below the smaller monitor
  EXPECT_EQ(KvBoundsOfMonitor(0), Rect(0, 0, 800, 600));
  EXPECT_EQ(KvBoundsOfMonitor(1), Rect(800, 0, 1824, 768));
  EXPECT_EQ(KvWorkAreaOfMonitor(0), Rect(0, 0, 800, 600));
  EXPECT_EQ(KvWorkAreaOfMonitor(1), Rect(800, 0, 1824, 768));
  // Indices out of range, including -1, give an empty rectangle for both bounds and work area.
  EXPECT_EQ(KvBoundsOfMonitor(2), Rect(0, 0, 0, 0));
  EXPECT_EQ(KvWorkAreaOfMonitor(-1), Rect(0, 0, 0, 0));
  // A window's work area is that of the monitor showing most of it.
  Form->SetBounds(1000, 100, 300, 200);
  EXPECT_EQ(KvWorkAreaOfWindow(Form.get()), Rect(800, 0, 1824, 768));
  EXPECT_EQ(KvWorkAreaWidthOfWindow(Form.get()), 1024);
  // The window covers x 700 to 1000: 100 pixels on the left monitor and 200 on the right, so the
  // right one's width of 1824-800=1024 is taken.
  Form->SetBounds(700, 100, 300, 200);  // mostly on the right one
  EXPECT_EQ(KvWorkAreaWidthOfWindow(Form.get()), 1024);
  Form->SetBounds(100, 100, 300, 200);
  EXPECT_EQ(KvWorkAreaOfWindow(Form.get()), Rect(0, 0, 800, 600));
}

}  // namespace

namespace {

TEST_F(KvTest, TransparentChildrenOfEveryKindAreFound) {
  // Created and parented by hand; the other children come from Add.
  auto* pane = new TKvStatusPane(Form.get());
  pane->SetParent(Form.get());
  pane->SetBounds(200, 200, 60, 20);
  std::vector<TControl*> kids = {Add<TKvPanel>(10, 10, 60, 40), Add<TKvLabel>(80, 10, 60, 20),
                                 Add<TKvCheckBox>(10, 60, 80, 20), Add<TKvToolButton>(100, 60, 25, 25), pane,
                                 Add<TKvTrackBar>(10, 100, 150, 40)};
  ShowForm();
  // Tool buttons start transparent: every child starts opaque here.
  for (TControl* c : kids)
    if (const TPropInfo* p = GetPropInfo(c, "Transparent"); p && p->SetOrd) p->SetOrd(c, 0);
  for (TControl* c : kids) {
    const TPropInfo* p = GetPropInfo(c, "Transparent");
    ASSERT_TRUE(p && p->GetOrd && p->SetOrd) << c->ClassName();
    // ProcessMessages settles pending paints first. After that, the form needs painting only when
    // the one child under test is transparent, since all the others stay opaque.
    for (int64_t on : {0, 1}) {
      p->SetOrd(c, on);
      EXPECT_EQ(p->GetOrd(c), on) << c->ClassName();
      Application->ProcessMessages();
      KvInvalidateTransparentChildren(Form.get());
      EXPECT_EQ(Form->NeedsPaint(), on == 1) << c->ClassName();
    }
    // Reset so the next child is tested with every other child opaque.
    p->SetOrd(c, 0);
  }
}

TEST(KvOldFormValues, AreReadIntoTheirPresentProperties) {
  TKvFrameController fc(nullptr);
  // The old FrameFlat True becomes hot tracking with frame style fsStatus and hot style fsLowered.
  EXPECT_TRUE(SetPropertyFromText(&fc, "FrameFlat", "True"));
  EXPECT_TRUE(fc.FrameHotTrack());
  EXPECT_EQ(fc.FrameStyle(), fsStatus);
  EXPECT_EQ(fc.FrameHotStyle(), fsLowered);
  EXPECT_TRUE(SetPropertyFromText(&fc, "FrameFocusStyle", "fsBump"));
  EXPECT_EQ(fc.FrameHotStyle(), fsBump);
  // Accepted so loading does not fail, but the value is dropped: the hot style stays fsBump.
  EXPECT_TRUE(SetPropertyFromText(&fc, "FrameFlatStyle", "fsGroove"));  // dropped
  EXPECT_EQ(fc.FrameHotStyle(), fsBump);
  // The controller's own settings are published.
  const TPropInfo* c = GetPropInfo(&fc, "FocusColor");
  ASSERT_TRUE(c && c->SetOrd && c->GetOrd);
  c->SetOrd(&fc, 0x123456);
  EXPECT_EQ(fc.FocusColor(), 0x123456);
  ASSERT_TRUE(GetPropInfo(&fc, "FrameSides"));

  TKvPanel panel(nullptr);
  // ThemeAware and FrameSides are accepted without giving the panel the gradient style; only
  // UseGradients does that.
  EXPECT_TRUE(SetPropertyFromText(&panel, "ThemeAware", "True"));
  EXPECT_TRUE(SetPropertyFromText(&panel, "FrameSides", "[sdLeft]"));
  EXPECT_NE(panel.VisualStyle(), vsGradient);
  EXPECT_TRUE(SetPropertyFromText(&panel, "UseGradients", "True"));
  EXPECT_EQ(panel.VisualStyle(), vsGradient);

  TKvToolButton tool(nullptr);
  // The old gradient names land on the selection colours, reading both colour names and $-hex
  // numbers.
  EXPECT_TRUE(SetPropertyFromText(&tool, "GradientColorStart", "clRed"));
  EXPECT_TRUE(SetPropertyFromText(&tool, "GradientColorStop", "$00FF00"));
  EXPECT_TRUE(SetPropertyFromText(&tool, "FrameColor", "255"));
  EXPECT_TRUE(SetPropertyFromText(&tool, "GradientColorDefault", "False"));
  EXPECT_EQ(tool.SelectionColorStart(), clRed);
  EXPECT_EQ(tool.SelectionColorStop(), 0x00FF00);
  EXPECT_EQ(tool.SelectionFrameColor(), 255);
  EXPECT_TRUE(SetPropertyFromText(&tool, "UseGradients", "True"));
  EXPECT_EQ(tool.VisualStyle(), vsGradient);
  // A colour text that is neither name nor number leaves the colour alone.
  EXPECT_TRUE(SetPropertyFromText(&tool, "FrameColor", "clNoSuchColour"));
  EXPECT_EQ(tool.SelectionFrameColor(), 255);

  TKvCheckBox box(nullptr);
  // The old Flat flag becomes HotTrack.
  EXPECT_TRUE(SetPropertyFromText(&box, "Flat", "True"));
  EXPECT_TRUE(box.HotTrack());

  TKvButton button(nullptr);
  EXPECT_TRUE(SetPropertyFromText(&button, "FrameFlat", "True"));
  EXPECT_TRUE(button.HotTrack());
  // FrameFlat False turns hot tracking back off.
  EXPECT_TRUE(SetPropertyFromText(&button, "FrameFlat", "False"));
  EXPECT_FALSE(button.HotTrack());

  TKvLabel label(nullptr);
  // The label accepts FrameSides but keeps its border sides unchanged.
  const TSides sides = label.BorderSides();
  EXPECT_TRUE(SetPropertyFromText(&label, "FrameSides", "[sdLeft,sdTop]"));
  EXPECT_EQ(label.BorderSides(), sides);
}

}  // namespace
