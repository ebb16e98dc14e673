// Message boxes, the colour dialog and the file chooser, driven by keys.
#include "platform/ui/clipboard.h"
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/ui/dialogs.h"
#include "platform/ui/item_list.h"
#include "platform/ui/std_ctrls.h"
#include "tests/platform/ui/ui_fixture.h"

namespace fs = std::filesystem;

namespace {

class ChooserTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    Dir = fs::temp_directory_path() / ("qv_chooser_" + std::to_string(::getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir / "sub");
    for (const char* n : {"a.png", "b.jpg", "c.png", "sub/d.png"}) std::ofstream(Dir / n) << "x";
  }
  // What a save chooser of this folder is run with.
  TOpenFileNameData SaveData(const char* Filter, const char* DefaultExt) {
    TOpenFileNameData d;
    d.Save = true;
    d.InitialDir = Dir.string();
    d.Filter = Filter;
    d.DefaultExt = DefaultExt;
    return d;
  }
  void TearDown() override {
    fs::remove_all(Dir);
    UiTest::TearDown();
  }
  fs::path Dir;
};

TEST_F(UiTest, MessageBoxAnswersByKeys) {
  // Enter takes the default button, Escape the cancel one, Tab moves between buttons.
  Headless::KeyToTop(VK_RETURN);
  EXPECT_EQ(MessageBox(0, "Replace?", "Q", MB_YESNOCANCEL | MB_ICONQUESTION), IDYES);
  Headless::KeyToTop(VK_ESCAPE);
  EXPECT_EQ(MessageBox(0, "Replace?", "Q", MB_YESNOCANCEL), IDCANCEL);
  Headless::KeyToTop(VK_TAB);
  Headless::KeyToTop(VK_RETURN);
  EXPECT_EQ(MessageBox(0, "Replace?", "Q", MB_YESNO), IDNO);
  Headless::KeyToTop('N', {ssAlt});
  EXPECT_EQ(MessageDlg("Go?", TMsgDlgType::mtConfirmation, {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}), mrNo);
  // A question without Cancel: a plain letter answers it, Escape means No, and N then Enter is No.
  const struct {
    std::vector<std::string> Typed;
    uint16_t Key;
    int32_t Want;
  } Answers[] = {{{"y"}, 0, IDYES}, {{"n"}, 0, IDNO}, {{"N"}, 0, IDNO}, {{}, VK_ESCAPE, IDNO}, {{"n"}, VK_RETURN, IDNO}};
  for (const auto& A : Answers) {
    for (const std::string& T : A.Typed) Headless::TypeToTop(T);
    if (A.Key) Headless::KeyToTop(A.Key);
    EXPECT_EQ(MessageBox(0, "Replace?", "Q", MB_YESNO | MB_ICONWARNING), A.Want) << A.Typed.size() << " " << A.Key;
  }
  // The Enter after N was not taken by the box N answered: it is the next box's.
  EXPECT_EQ(MessageBox(0, "Replace?", "Q", MB_YESNO), IDYES);
  // An OK-only box closes with Escape too.
  Headless::KeyToTop(VK_ESCAPE);
  EXPECT_EQ(MessageBox(0, "Done", "Info", MB_OK | MB_ICONINFORMATION), IDOK);
}

// Long texts wrap within the work area: words at their boundaries, a word wider than a line (a path)
// where it meets the edge; the box and its buttons stay whole on the screen.
TEST_F(UiTest, MessageBoxWrapsLongTextsWithinTheWorkArea) {
  const TRect Work = Screen->WorkAreaRect();
  std::string Deep = "/home/user";
  while (Deep.size() < 600) Deep += "/a_folder_with_a_rather_long_name";
  std::string Words = "Many words";
  while (Words.size() < 9000) Words += " make a long message";
  const struct {
    std::string Text;
    const char* Shot;
  } Cases[] = {{Deep + "\nPath does not exist.", "message_box_long_path.png"},
               {Words, "message_box_many_words.png"},
               {"Short.", "message_box_short.png"}};
  fs::create_directories("screenshots");
  for (const auto& C : Cases) {
    TRect Box;
    bool Seen = false;
    Headless::OnPresent = [&] {
      TCustomForm* F = Screen->ActiveForm();
      if (Seen || !F || !F->Visible()) return;
      Seen = true;
      Box = F->BoundsRect();
      Headless::SaveWindowPng(F, (fs::path("screenshots") / C.Shot).string());
      Headless::KeyToTop(VK_RETURN);
    };
    EXPECT_EQ(MessageBox(0, C.Text, "Error", MB_OK | MB_ICONERROR), IDOK);
    Headless::OnPresent = nullptr;
    ASSERT_TRUE(Seen) << C.Shot;
    EXPECT_GE(Box.Left, Work.Left) << C.Shot;
    EXPECT_GE(Box.Top, Work.Top) << C.Shot;
    EXPECT_LE(Box.Right, Work.Right) << C.Shot;
    EXPECT_LE(Box.Bottom, Work.Bottom) << C.Shot;
  }
}

// A text taller than the work area shows its beginning and an ellipsis; Ctrl+C copies all of it, its
// end included.
TEST_F(UiTest, MessageBoxTooTallForTheScreenKeepsTheWholeTextAtHand) {
  std::string Text = "The start.";
  while (Text.size() < 40000) Text += " line\nafter line of a very long report";
  Text += " The end.";
  Clipboard()->SetAsText("before");
  fs::create_directories("screenshots");
  TRect Box;
  bool Seen = false;
  Headless::OnPresent = [&] {
    TCustomForm* F = Screen->ActiveForm();
    if (Seen || !F || !F->Visible()) return;
    Seen = true;
    Box = F->BoundsRect();
    Headless::SaveWindowPng(F, "screenshots/message_box_too_tall.png");
    Headless::KeyToTop('C', TShiftState{ssCtrl});
    Headless::KeyToTop(VK_RETURN);
  };
  EXPECT_EQ(MessageBox(0, Text, "Error", MB_OK | MB_ICONERROR), IDOK);
  Headless::OnPresent = nullptr;
  ASSERT_TRUE(Seen);
  const TRect Work = Screen->WorkAreaRect();
  EXPECT_LE(Box.Bottom, Work.Bottom);
  EXPECT_EQ(Clipboard()->AsText(), Text);
}

TEST_F(UiTest, DefaultExceptionHandlerShowsTheMessageAndGoesOn) {
  std::string text;
  MessageBoxHook = [&](const std::string& T, const std::string&, uint32_t) {
    text = T;
    return IDOK;
  };
  Application->HandleException(nullptr, Exception("Can not open file"));
  MessageBoxHook = nullptr;
  EXPECT_EQ(text, "Can not open file.");
}

TEST_F(UiTest, ColorDialogPicksByArrowsAndEnter) {
  TColorDialog d(nullptr);
  d.SetColor(0x8080FF);  // first cell
  Headless::KeyToTop(VK_RIGHT);
  Headless::KeyToTop(VK_DOWN);
  Headless::KeyToTop(VK_RETURN);
  ASSERT_TRUE(d.Execute());
  EXPECT_EQ(d.Color(), 0x00FFFF);  // row 2, column 2
  Headless::KeyToTop(VK_RIGHT);
  Headless::KeyToTop(VK_ESCAPE);
  EXPECT_FALSE(d.Execute());
  EXPECT_EQ(d.Color(), 0x00FFFF);
}

TEST_F(ChooserTest, OpensWithTheNameFieldFocusedAndAcceptsATypedFullPath) {
  TOpenFileNameData d;
  d.InitialDir = Dir.string();
  d.Filter = "Pictures (*.png)|*.png|All files (*.*)|*.*";
  d.Flags = OFN_FILEMUSTEXIST;
  std::vector<int32_t> notes;
  bool focusedOnInit = false;
  d.Hook = [&](TFileChooser* c, TMessage& M) {
    if (M.Msg == WM_NOTIFY) {
      auto* n = reinterpret_cast<TOFNotify*>(M.LParam);
      notes.push_back(n->Code);
      if (n->Code == CDN_INITDONE) focusedOnInit = c->NameEdit()->Focused();
    }
    return false;
  };
  Headless::TypeToTop((Dir / "c.png").string());
  Headless::KeyToTop(VK_RETURN);
  ASSERT_TRUE(RunFileChooser(d));
  EXPECT_EQ(d.FileName, (Dir / "c.png").string());
  EXPECT_EQ(d.FilterIndex, 1);
  EXPECT_TRUE(focusedOnInit);
  EXPECT_EQ(notes.front(), CDN_INITDONE);
  EXPECT_EQ(notes.back(), CDN_FILEOK);
}

// A full path into another folder is a pick the hook hears of once it names a file, and again when the
// name goes on past it; the path the chooser gives is the typed one. A name of this folder taken back
// past its file is heard of once too.
TEST_F(ChooserTest, TypedFullPathOfAnotherFolderIsHeardAsAPick) {
  TOpenFileNameData d;
  d.InitialDir = Dir.string();
  d.Filter = "Pictures (*.png)|*.png|All files (*.*)|*.*";
  std::vector<std::string> picks;
  d.Hook = [&](TFileChooser* c, TMessage& M) {
    if (M.Msg == WM_NOTIFY && reinterpret_cast<TOFNotify*>(M.LParam)->Code == CDN_SELCHANGE)
      picks.push_back(c->FilePath());
    return false;
  };
  const std::string other = (Dir / "sub" / "d.png").string();
  Headless::TypeToTop("a.png");  // picked by its name in this folder
  for (int i = 0; i < 5; ++i) Headless::KeyToTop(VK_BACK);
  Headless::TypeToTop(other);
  Headless::TypeToTop("x");
  Headless::KeyToTop(VK_ESCAPE);
  EXPECT_FALSE(RunFileChooser(d));
  EXPECT_EQ(picks, (std::vector<std::string>{(Dir / "a.png").string(), (Dir / "a.pn").string(), other, other + "x"}));
}

TEST_F(ChooserTest, ArrowsBackspaceAndTypeFilterNavigate) {
  TOpenFileNameData d;
  d.InitialDir = Dir.string();
  d.Filter = "Pictures (*.png)|*.png|All files (*.*)|*.*";
  std::vector<std::string> seen;
  int folderChanges = 0, typeChanges = 0;
  d.Hook = [&](TFileChooser* c, TMessage& M) {
    if (M.Msg != WM_NOTIFY) return false;
    auto* n = reinterpret_cast<TOFNotify*>(M.LParam);
    if (n->Code == CDN_INITDONE) seen = c->Entries();
    if (n->Code == CDN_FOLDERCHANGE) ++folderChanges;
    if (n->Code == CDN_TYPECHANGE) ++typeChanges;
    return false;
  };
  // Entries: "sub/", "a.png", "c.png". Down onto sub/, Enter opens it, Backspace (empty name) goes
  // back, Down Down selects a.png, Enter accepts it.
  Headless::KeyToTop(VK_DOWN);
  Headless::KeyToTop(VK_RETURN);
  Headless::KeyToTop(VK_BACK);
  Headless::KeyToTop(VK_DOWN);
  Headless::KeyToTop(VK_DOWN);
  Headless::KeyToTop(VK_RETURN);
  ASSERT_TRUE(RunFileChooser(d));
  EXPECT_EQ(seen, (std::vector<std::string>{"sub/", "a.png", "c.png"}));
  EXPECT_EQ(folderChanges, 2);
  EXPECT_EQ(d.FileName, (Dir / "a.png").string());

  // The type box: Tab from the name field to OK, Cancel, then the types; Down shows every file.
  TOpenFileNameData d2;
  d2.InitialDir = Dir.string();
  d2.Filter = d.Filter;
  d2.Hook = [&](TFileChooser* c, TMessage& M) {
    if (M.Msg == WM_NOTIFY && reinterpret_cast<TOFNotify*>(M.LParam)->Code == CDN_TYPECHANGE) {
      ++typeChanges;
      seen = c->Entries();
    }
    return false;
  };
  for (int i = 0; i < 3; ++i) Headless::KeyToTop(VK_TAB);
  Headless::KeyToTop(VK_DOWN);
  Headless::KeyToTop(VK_ESCAPE);
  EXPECT_FALSE(RunFileChooser(d2));
  EXPECT_EQ(typeChanges, 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"sub/", "a.png", "b.jpg", "c.png"}));
}

TEST_F(ChooserTest, FileOkVetoAndOverwritePrompt) {
  TOpenFileNameData d;
  d.Save = true;
  d.InitialDir = Dir.string();
  d.Filter = "PNG (*.png)|*.png";
  d.DefaultExt = "png";
  d.Flags = OFN_OVERWRITEPROMPT;
  int vetoes = 0;
  d.Hook = [&](TFileChooser* c, TMessage& M) {
    if (M.Msg == WM_NOTIFY && reinterpret_cast<TOFNotify*>(M.LParam)->Code == CDN_FILEOK && vetoes++ == 0) {
      M.Result = 1;  // keep the chooser open once
      return true;
    }
    return false;
  };
  std::vector<std::string> asked;
  MessageBoxHook = [&](const std::string& T, const std::string&, uint32_t) {
    asked.push_back(T);
    return asked.size() == 1 ? IDNO : IDYES;
  };
  Headless::TypeToTop("new");
  Headless::KeyToTop(VK_RETURN);  // vetoed by the hook
  Headless::KeyToTop(VK_RETURN);  // accepted: new.png
  ASSERT_TRUE(RunFileChooser(d));
  EXPECT_EQ(d.FileName, (Dir / "new.png").string());
  EXPECT_TRUE(asked.empty());
  // An existing name asks first; No keeps the chooser open, Yes accepts.
  TOpenFileNameData e = d;
  e.Hook = nullptr;
  e.FileName = "a";
  Headless::KeyToTop(VK_RETURN);
  Headless::KeyToTop(VK_RETURN);
  ASSERT_TRUE(RunFileChooser(e));
  MessageBoxHook = nullptr;
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(e.FileName, (Dir / "a.png").string());
}

// A save chooser's type follows a typed extension that another type names, and the name stays as typed;
// an extension no type names leaves the type alone. The hook hears of each type followed by a notice of
// its own, not as a pick.
TEST_F(ChooserTest, SaveTypeFollowsATypedExtension) {
  TOpenFileNameData d = SaveData("JPEG (*.jpg;*.jpeg)|*.jpg;*.jpeg|PNG (*.png)|*.png|Any (*.*)|*.*", "jpg");
  int32_t typeChanges = 0;
  std::vector<int32_t> followed;
  d.Hook = [&](TFileChooser* C, TMessage& M) {
    if (M.Msg != WM_NOTIFY) return false;
    const int32_t code = reinterpret_cast<TOFNotify*>(M.LParam)->Code;
    if (code == CDN_TYPECHANGE) ++typeChanges;
    if (code == CDN_TYPEFOLLOWED) followed.push_back(C->TypeIndex());
    return false;
  };
  TFileChooser c(nullptr, d);
  ShowAt(&c, 520, 340);
  const struct {
    const char* Typed;
    int32_t Type;
  } Steps[] = {{"x", 1}, {"x.PNG", 2}, {"x.png.bak", 2}, {"x.jpeg", 1}, {"x.", 1}};
  for (const auto& S : Steps) {
    c.SetSpec(S.Typed);
    EXPECT_EQ(c.TypeIndex(), S.Type) << S.Typed;
    EXPECT_EQ(c.Spec(), S.Typed);
  }
  EXPECT_EQ(typeChanges, 0);
  EXPECT_EQ(followed, (std::vector<int32_t>{2, 1}));
  // A name then typed without extension takes the extension of the type shown.
  for (const auto& [Typed, Saved] : {std::pair{"photo.png", "photo.png"}, std::pair{"photo.jpeg", "photo.jpg"}}) {
    c.SetSpec(Typed);
    c.SetSpec("photo");
    ASSERT_TRUE(c.Accept()) << Typed;
    EXPECT_EQ(d.FileName, (Dir / Saved).string());
    EXPECT_EQ(d.FilterIndex, c.TypeIndex());
  }
}

// A typed name that names no file is heard of once, so that a preview of the file named before goes.
TEST_F(ChooserTest, ATypedNameOfNoFileIsHeardOfOnce) {
  TOpenFileNameData d = SaveData("PNG (*.png)|*.png", "");
  d.FileName = "c.png";  // proposed, and shown by the hook from the start
  std::vector<std::string> heard;
  TFileChooser* chooser = nullptr;
  d.Hook = [&](TFileChooser*, TMessage& M) {
    if (M.Msg == WM_NOTIFY && reinterpret_cast<TOFNotify*>(M.LParam)->Code == CDN_SELCHANGE)
      heard.push_back(chooser ? chooser->Spec() : "");
    return false;
  };
  TFileChooser c(nullptr, d);
  chooser = &c;
  ShowAt(&c, 520, 340);
  heard.clear();
  for (const char* Typed : {"zz", "zzz", "a.png", "a.pn", "a.p", "c.png"}) c.SetSpec(Typed);
  EXPECT_EQ(heard, (std::vector<std::string>{"zz", "a.png", "a.pn", "c.png"}));
}

// The replace question over the file the caller works on answers No to Enter; over any other file, Yes.
TEST_F(ChooserTest, ReplacingTheCherishedFileDefaultsToNo) {
  TOpenFileNameData d = SaveData("PNG (*.png)|*.png", "png");
  d.Flags = OFN_OVERWRITEPROMPT;
  d.CherishedFile = FileIdentityOf((Dir / "sub" / ".." / "a.png").string());  // the same file by another path
  for (const char* Name : {"a", "c"}) {
    TOpenFileNameData e = d;
    e.FileName = Name;
    const bool Cherished = std::string(Name) == "a";
    // Enter on the name, Enter on the question; Escape then cancels a chooser still open.
    Headless::KeyToTop(VK_RETURN);
    Headless::KeyToTop(VK_RETURN);
    if (Cherished) Headless::KeyToTop(VK_ESCAPE);
    EXPECT_EQ(RunFileChooser(e), !Cherished) << Name;
  }
}

// A long folder: the list shows a scroll bar, the wheel and the bar move it, and the button at the top
// goes to the parent folder.
TEST_F(ChooserTest, LongListScrollsByWheelAndBarAndTheUpButtonGoesToTheParent) {
  for (int i = 0; i < 40; ++i) std::ofstream(Dir / ("f" + std::to_string(100 + i) + ".png")) << "x";
  TOpenFileNameData d;
  d.InitialDir = Dir.string();
  d.Filter = "Pictures (*.png)|*.png";
  TFileChooser c(nullptr, d);
  ShowAt(&c, 520, 340);
  TItemList* list = nullptr;
  TControl* up = nullptr;
  for (int32_t i = 0; i < c.ControlCount(); ++i) {
    if (auto* l = dynamic_cast<TItemList*>(c.Controls(i))) list = l;
    if (c.Controls(i)->Top() < 8) up = c.Controls(i);
  }
  ASSERT_TRUE(list && up);
  ASSERT_EQ(c.Entries().size(), 43u);  // sub/, a.png, c.png and the 40
  EXPECT_TRUE(list->ScrollBarVisible(SB_VERT));
  TPoint in = Point(list->Left() + 40, list->Top() + 40);
  Headless::Wheel(&c, in.X, in.Y, -2);
  Application->ProcessMessages();
  EXPECT_EQ(list->TopIndex(), 6);
  // A click on the bar's lower arrow, then far below the thumb: a row, then a page on.
  TRect outer = Bounds(list->Left(), list->Top(), list->Width(), list->Height());
  Headless::Click(&c, outer.Right - 5, outer.Bottom - 5);
  Application->ProcessMessages();
  EXPECT_EQ(list->TopIndex(), 7);
  Headless::Click(&c, outer.Right - 5, outer.Bottom - 25);
  Application->ProcessMessages();
  EXPECT_EQ(list->TopIndex(), 7 + list->VisibleRows());
  // The end stops the wheel; the last row is whole.
  Headless::Wheel(&c, in.X, in.Y, -30);
  Application->ProcessMessages();
  EXPECT_EQ(list->TopIndex() + list->VisibleRows(), 43);
  // A row picked after scrolling is the one under the pointer.
  Headless::Click(&c, in.X, list->Top() + 2 + TItemList::kRowHeight / 2);
  Application->ProcessMessages();
  EXPECT_EQ(c.SelectedIndex(), list->TopIndex());
  TWinControl* focused = c.ActiveControl();
  Headless::Click(&c, up->Left() + up->Width() / 2, up->Top() + up->Height() / 2);
  Application->ProcessMessages();
  EXPECT_EQ(fs::path(c.Directory()), Dir.parent_path());
  EXPECT_EQ(c.ActiveControl(), focused);  // a tool button: typing goes on where it went
  c.Hide();
}

// "Files of type" drops down a list window of its own, whole on the screen, scrolled when long; a click
// picks, Escape closes only the list.
TEST_F(ChooserTest, TypeBoxDropsDownAListWindow) {
  TOpenFileNameData d;
  d.InitialDir = Dir.string();
  for (int i = 1; i <= 30; ++i) d.Filter += "Type " + std::to_string(i) + "|*.t" + std::to_string(i) + "|";
  d.Filter += "Pictures (*.png)|*.png";
  TFileChooser c(nullptr, d);
  c.SetPosition(TPosition::poDesigned);
  ShowAt(&c, 520, 340);
  TWinControl* box = nullptr;
  for (int32_t i = 0; i < c.ControlCount(); ++i)
    if (auto* w = dynamic_cast<TWinControl*>(c.Controls(i)); w && w->TabOrder() == 3) box = w;
  ASSERT_NE(box, nullptr);
  auto openList = [&] {
    Headless::Click(&c, box->Left() + 20, box->Top() + 10);
    Application->ProcessMessages();
    return TDropDownList::Current();
  };
  TDropDownList* l = openList();
  ASSERT_NE(l, nullptr);
  ASSERT_TRUE(l->IsOpen());
  EXPECT_EQ(l->HotIndex(), 0);
  EXPECT_EQ(l->Height(), TDropDownList::kMaxRows * TItemList::kRowHeight + 2);
  TRect scr = Application->Backend()->ScreenRect();
  TRect lr = l->BoundsRect(), whole;
  EXPECT_TRUE(IntersectRect(whole, lr, scr) && whole == lr);
  EXPECT_EQ(lr.Left, box->ClientToScreen(Point(0, 0)).X);
  // The list's rows scroll; End shows the last.
  Headless::Key(&c, VK_END);
  Application->ProcessMessages();
  EXPECT_EQ(l->HotIndex(), 30);
  Headless::Key(&c, VK_UP);
  Headless::Key(&c, VK_ESCAPE);
  Application->ProcessMessages();
  EXPECT_FALSE(l->IsOpen());
  EXPECT_TRUE(c.Showing());
  EXPECT_EQ(c.ModalResult(), mrNone);
  EXPECT_EQ(c.TypeIndex(), 1);
  // The labels' Alt keys lead back to the name field and to the types.
  Headless::Key(&c, 'N', TShiftState(ssAlt));
  Application->ProcessMessages();
  EXPECT_TRUE(c.NameEdit()->Focused());
  Headless::Key(&c, 'T', TShiftState(ssAlt));
  Application->ProcessMessages();
  EXPECT_TRUE(box->Focused());
  // Opened again, a click on the second row picks it; a click elsewhere only closes the list.
  l = openList();
  ASSERT_TRUE(l && l->IsOpen());
  Headless::Click(l, 20, TItemList::kRowHeight + 8);
  Application->ProcessMessages();
  EXPECT_FALSE(l->IsOpen());
  EXPECT_EQ(c.TypeIndex(), 2);
  l = openList();
  ASSERT_TRUE(l && l->IsOpen());
  Headless::Click(&c, 300, 10);
  Application->ProcessMessages();
  EXPECT_FALSE(l->IsOpen());
  // A click on the box of an open list closes it, as a second click on a drop-down's button does.
  l = openList();
  ASSERT_TRUE(l && l->IsOpen());
  EXPECT_EQ(openList(), nullptr);
  EXPECT_EQ(c.TypeIndex(), 2);
  c.Hide();
}

}  // namespace

// Copies of the program cascade their screen-centred windows and stay on the screen.
TEST(CascadePlace, StepsDownRightThenRoundTheCentre) {
  const TRect scr = Rect(0, 0, 1280, 1024);
  struct Case {
    int32_t W, H, Index, X, Y;
  };
  const Case cases[] = {
      {640, 480, 0, 320, 272},            // the first copy: centred
      {640, 480, 1, 350, 302},            // one step down and right
      {640, 480, 3, 410, 362},
      // 320 px of room at the right, 272 below: 272 - a step for the frame gives 8 steps, then the
      // places up and left of the centre.
      {640, 480, 8, 560, 512},
      {640, 480, 9, 320 - 9 * 30, 272 - 9 * 30},
      {640, 480, 17, 320 - 30, 272 - 30},
      {640, 480, 18, 320, 272},           // and round again
      {1280, 1024, 5, 0, 0},              // no room: the one place there is
      {1400, 1100, 2, -60, -38},          // larger than the screen: as centred
  };
  for (const Case& c : cases) {
    const TPoint p = CascadePlace(scr, c.W, c.H, c.Index);
    EXPECT_EQ(p.X, c.X) << c.W << "x" << c.H << " copy " << c.Index;
    EXPECT_EQ(p.Y, c.Y) << c.W << "x" << c.H << " copy " << c.Index;
    if (c.W <= 1280 && c.H <= 1024) {
      EXPECT_GE(p.X, 0);
      EXPECT_GE(p.Y, 0);
      EXPECT_LE(p.X + c.W, 1280);
      EXPECT_LE(p.Y + c.H, 1024);
    }
  }
}

TEST_F(UiTest, ScreenCentredWindowsOfASecondCopyOpenAStepAway) {
  const TRect scr = Application->Backend()->ScreenRect();
  Application->SetCascadeIndex(1);
  TForm main(nullptr), dlg(nullptr);
  main.SetPosition(TPosition::poScreenCenter);
  main.SetBounds(0, 0, 600, 400);
  main.Show();
  dlg.SetPosition(TPosition::poScreenCenter);
  dlg.SetBounds(0, 0, 300, 200);
  dlg.Show();
  Application->ProcessMessages();
  Application->SetCascadeIndex(0);
  EXPECT_EQ(main.Left(), scr.Left + (scr.Width() - 600) / 2 + CascadeStep);
  EXPECT_EQ(main.Top(), scr.Top + (scr.Height() - 400) / 2 + CascadeStep);
  EXPECT_EQ(dlg.Left(), scr.Left + (scr.Width() - 300) / 2 + CascadeStep);
  main.Hide();
  dlg.Hide();
}
