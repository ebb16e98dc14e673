// The save dialog: the name's extension follows the type, the advanced button follows the format, cancel
// takes back what the parameters dialog changed, and files saved with its options open elsewhere.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "controls/kv_buttons.h"
#include "imaging/dialogs/multi_io.h"
#include "imaging/dialogs/open_dialog.h"
#include "imaging/dialogs/save_dialog.h"
#include "imaging/view/mview.h"
#include "imaging/view/view.h"
#include "platform/base/exceptions.h"
#include "platform/ui/item_list.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_ctrls.h"
#include "platform/ui/timer.h"
#include "dialogs_fixture.h"

namespace {

using namespace qvdlg;

class SaveDialogTest : public DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    Picture = std::make_unique<TQxBitmap>();
    FillPicture(*Picture, 96, 64);
    IO = std::make_unique<TQuillotIO>(Picture.get());
  }
  std::unique_ptr<TQxBitmap> Picture;
  std::unique_ptr<TQuillotIO> IO;
};

TEST_F(SaveDialogTest, TheNameFollowsTheChosenType) {
  TSaveQuillotDialog d(nullptr);
  d.SetAttachedQuillotIO(IO.get());
  d.SetInitialDir(Dir.string());
  d.SetFilterIndex(3);  // JPEG
  std::vector<std::string> names;
  bool advancedOn = false, timerOn = false;
  d.OnTypeChange = [&](TObject*) {
    timerOn = d.Timer()->Enabled();
    names.push_back(d.FileSpec());
    advancedOn = d.AdvancedButton->Enabled();
  };
  Headless::TypeToTop("holiday.photo.jpg");
  for (int i = 0; i < 3; ++i) Headless::KeyToTop(VK_TAB);  // name, OK, Cancel, types
  Headless::KeyToTop(VK_DOWN);                             // PCX
  Headless::KeyToTop(VK_DOWN);                             // BMP
  Headless::KeyToTop(VK_DOWN);                             // ICO
  Headless::KeyToTop(VK_ESCAPE);
  EXPECT_FALSE(d.ShowDialog());
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "holiday.pcx");
  EXPECT_EQ(names[1], "holiday.bmp");
  EXPECT_EQ(names[2], "holiday.ico");
  EXPECT_FALSE(advancedOn);  // icons have no parameters page
  // The state timer ran while the chooser was open and stops with it.
  EXPECT_TRUE(timerOn);
  EXPECT_FALSE(d.Timer()->Enabled());
}

TEST_F(SaveDialogTest, ANameWithoutExtensionTakesTheTypes) {
  TSaveQuillotDialog d(nullptr);
  d.SetAttachedQuillotIO(IO.get());
  d.SetInitialDir(Dir.string());
  d.SetFilterIndex(7);  // PNG
  Headless::TypeToTop("plain");
  Headless::KeyToTop(VK_RETURN);
  ASSERT_TRUE(d.ShowDialog());
  EXPECT_EQ(d.FileName(), (Dir / "plain.png").string());
  // With the name given in code and no chooser at all, the dialog still adds it.
  d.DialogFunction = [](TOpenFileNameData& D) {
    D.FileName = "/tmp/other";
    D.FilterIndex = 1;
    return true;
  };
  d.SetFilterIndex(1);
  ASSERT_TRUE(d.ShowDialog());
  EXPECT_EQ(d.FileName(), "/tmp/other.tif");
}

// Once the type followed a typed extension, a name typed without one gets the type's extension and its
// parameters page: the type shown, the pages and the file saved agree.
TEST_F(SaveDialogTest, ANameWithoutExtensionTakesTheTypeThatFollowedTheTypedOne) {
  TQxFileFormatId Pages = 0;
  IO->OnDoPreviews = [&](TObject*, bool& Handled) {
    Pages = IO->Params->FileType;
    Handled = true;
  };
  TSaveQuillotDialog d(nullptr);
  d.SetAttachedQuillotIO(IO.get());
  d.SetInitialDir(Dir.string());
  d.SetFilterIndex(3);  // JPEG
  Headless::TypeToTop("photo.png");
  for (int i = 0; i < 4; ++i) Headless::KeyToTop(VK_BACK);
  Headless::KeyToTop('A', TShiftState(ssAlt));
  Headless::KeyToTop(VK_RETURN);
  ASSERT_TRUE(d.ShowDialog());
  EXPECT_EQ(Pages, qxffPNG);
  EXPECT_EQ(d.FileName(), (Dir / "photo.png").string());
}

// The type that followed a typed extension is the dialog's type too, so picking the first type back from
// the list is a change of type like any other: the name, the parameters page and the index agree with it.
// A caller hears of both types, each once the parameters page follows it; the followed one leaves the
// name as typed.
TEST_F(SaveDialogTest, PickingTheTypeBackAfterATypedExtensionIsHeard) {
  TSaveQuillotDialog d(nullptr);
  d.SetAttachedQuillotIO(IO.get());
  d.SetInitialDir(Dir.string());
  d.SetFilterIndex(3);  // JPEG
  std::vector<std::string> names;
  std::vector<TQxFileFormatId> pages;
  d.OnTypeChange = [&](TObject*) {
    names.push_back(d.FileSpec());
    pages.push_back(IO->Params->FileType);
  };
  int32_t followed = 0, pickedBack = 0;
  d.OnShow = [&](TObject*) {
    TFileChooser* c = d.DialogWindow();
    c->SetSpec("photo.png");
    followed = d.FilterIndex();
    c->SetTypeIndex(3);
    pickedBack = d.FilterIndex();
    EXPECT_EQ(c->TypeIndex(), 3);
  };
  Headless::KeyToTop(VK_RETURN);
  ASSERT_TRUE(d.ShowDialog());
  EXPECT_EQ(followed, 7);  // PNG, as the chooser shows
  EXPECT_EQ(pickedBack, 3);
  EXPECT_EQ(names, (std::vector<std::string>{"photo.png", "photo.jpg"}));
  EXPECT_EQ(pages, (std::vector<TQxFileFormatId>{qxffPNG, qxffJPEG}));
  EXPECT_EQ(IO->Params->FileType, qxffJPEG);
  EXPECT_EQ(d.FileName(), (Dir / "photo.jpg").string());
  EXPECT_EQ(d.FilterIndex(), 3);
}

TEST_F(SaveDialogTest, TheAdvancedButtonFollowsTheFormat) {
  TSaveQuillotDialog d(nullptr);
  d.SetAttachedQuillotIO(IO.get());
  const std::pair<const char*, bool> cases[] = {
      {"tif", true},  {"gif", true},  {"jpg", true},  {"pcx", true},  {"bmp", true},   {"png", true},
      {"tga", true},  {"jp2", true},  {"j2k", true},  {"ico", false}, {"ppm", false},  {"wbmp", false},
      {"ps", false},  {"pdf", false}, {"dcx", false}, {"psd", false}, {"qxv", false},  {"lyr", false},
      {"all", false}, {"wdp", false}, {"xyz", false}};
  for (auto& c : cases) {
    d.SetFileName(std::string("/tmp/a.") + c.first);
    d.UpdateAdvanced();
    EXPECT_EQ(d.AdvancedButton->Enabled(), c.second) << c.first;
    TQxFileFormatInfo* e = QxFileFormatByExtension(c.first);
    EXPECT_EQ(IO->Params->FileType, e ? e->FormatId : 0) << c.first;
  }
}

// While the chooser runs, the advanced button stands at the top of the information panel, further left
// without the places bar.
TEST_F(SaveDialogTest, TheAdvancedButtonKeepsItsPlaceInTheRunningDialog) {
  for (const bool places : {true, false}) {
    TSaveQuillotDialog d(nullptr);
    d.SetAttachedQuillotIO(IO.get());
    d.SetInitialDir(Dir.string());
    d.ShowPlacesBar = places;
    TRect shown;
    d.OnShow = [&](TObject*) { shown = d.AdvancedButton->BoundsRect(); };
    Headless::KeyToTop(VK_ESCAPE);
    EXPECT_FALSE(d.ShowDialog());
    EXPECT_EQ(shown, Rect(places ? 474 : 333, 0, (places ? 474 : 333) + 75, 23)) << places;
  }
}

// A word longer than the button ("Geavanceerd..." in Dutch) widens it to the left: the caption shows whole
// and the right edge stays where the English button ends.
TEST_F(SaveDialogTest, TheAdvancedButtonHoldsItsWholeCaption) {
  for (auto [Language, Name] : {std::pair{TMsgLanguage::msDutch, "dutch"}, std::pair{TMsgLanguage::msEnglish, "english"}}) {
    TSaveQuillotDialog d(nullptr);
    d.SetAttachedQuillotIO(IO.get());
    d.SetInitialDir(Dir.string());
    d.MsgLanguage = Language;
    d.SetFilterIndex(3);  // JPEG: the button is enabled
    TRect shown;
    std::string caption;
    d.OnShow = [&](TObject*) {
      shown = d.AdvancedButton->BoundsRect();
      caption = d.AdvancedButton->Caption();
      d.DialogWindow()->Repaint();
      Headless::SaveWindowPng(d.DialogWindow(), ShotPath(std::string("save_dialog_advanced_") + Name + ".png"));
    };
    Headless::KeyToTop(VK_ESCAPE);
    EXPECT_FALSE(d.ShowDialog());
    TBitmap measure;
    measure.Canvas()->Font()->Assign(*d.AdvancedButton->Font());
    const int32_t text = measure.Canvas()->TextWidth(StripHotkey(caption));
    EXPECT_EQ(shown.Right, 474 + 75) << Name;
    EXPECT_GE(shown.Width(), 75) << Name;
    // The face inside the button's 3-pixel frame holds the text.
    EXPECT_GE(shown.Width() - 6, text) << Name << ": " << caption;
    if (Language == TMsgLanguage::msEnglish) {
      EXPECT_EQ(shown.Width(), 75);
    }
  }
}

// With the focus on the file list, the list shows where it is: a focus mark around the chosen row, or
// around the first row when a typed name chose none.
TEST_F(SaveDialogTest, TheFileListShowsTheFocus) {
  for (const char* f : {"a.jpg", "b.jpg", "c.jpg"}) std::ofstream(Dir / f) << "x";
  TSaveQuillotDialog d(nullptr);
  d.SetAttachedQuillotIO(IO.get());
  d.SetInitialDir(Dir.string());
  d.SetFilterIndex(3);
  d.MsgLanguage = TMsgLanguage::msEnglish;
  int32_t changed = -1;
  d.OnShow = [&](TObject*) {
    // Escape once the rows are seen: choosing a row previews its file, which leaves out keys made before.
    struct TEnd {
      ~TEnd() { Headless::KeyToTop(VK_ESCAPE); }
    } End;
    TFileChooser* w = d.DialogWindow();
    TItemList* list = nullptr;
    for (int32_t i = 0; i < w->ComponentCount() && !list; ++i) list = dynamic_cast<TItemList*>(w->Components(i));
    ASSERT_TRUE(list);
    ASSERT_GT(list->ItemCount(), 0);
    const TPoint at = FormPos(list);
    auto shot = [&](TBitmap& B) {
      w->Repaint();
      Application->ProcessMessages();
      ASSERT_TRUE(Headless::Snapshot(w, B));
    };
    TBitmap before, after;
    shot(before);
    list->SetFocus();
    shot(after);
    ASSERT_TRUE(list->Focused());
    Headless::SaveWindowPng(w, ShotPath("save_dialog_list_focus.png"));
    // The mark is drawn inside the first row (the list's sunken edge is 2 pixels wide).
    changed = 0;
    for (int32_t y = at.Y + 2; y < at.Y + 2 + TItemList::kRowHeight; ++y)
      for (int32_t x = at.X + 2; x < at.X + list->Width() - 2; ++x)
        if (static_cast<const uint32_t*>(before.ScanLine(y))[x] != static_cast<const uint32_t*>(after.ScanLine(y))[x])
          ++changed;
  };
  Headless::KeyToTop(VK_ESCAPE);
  EXPECT_FALSE(d.ShowDialog());
  EXPECT_GT(changed, 40);
}

// The mark goes with the chosen row: around it while it is in view, nowhere while it is scrolled out
// (framing the top row instead would make that row look chosen).
TEST_F(SaveDialogTest, TheFocusMarkStaysOnTheChosenRow) {
  for (int32_t i = 0; i < 60; ++i) std::ofstream(Dir / ("f" + std::to_string(100 + i) + ".jpg")) << "x";
  TSaveQuillotDialog d(nullptr);
  d.SetAttachedQuillotIO(IO.get());
  d.SetInitialDir(Dir.string());
  d.SetFilterIndex(3);
  d.MsgLanguage = TMsgLanguage::msEnglish;
  struct Case {
    int32_t chosen, top;
    int32_t markedRow;  // the row in view that gets the mark; -1 none
  };
  std::vector<Case> cases;  // laid out once the list's height is known
  std::vector<std::set<int32_t>> rows;  // for each case, the rows in view whose pixels the focus changed
  d.OnShow = [&](TObject*) {
    // Escape once the rows are seen: choosing a row previews its file, which leaves out keys made before.
    struct TEnd {
      ~TEnd() { Headless::KeyToTop(VK_ESCAPE); }
    } End;
    TFileChooser* w = d.DialogWindow();
    TItemList* list = nullptr;
    TWinControl* other = nullptr;
    for (int32_t i = 0; i < w->ComponentCount(); ++i) {
      if (auto* l = dynamic_cast<TItemList*>(w->Components(i)); l && !list) list = l;
      else if (auto* c = dynamic_cast<TWinControl*>(w->Components(i)); c && !other && c->CanFocus()) other = c;
    }
    ASSERT_TRUE(list && other);
    ASSERT_EQ(list->ItemCount(), 60);
    const int32_t n = list->VisibleRows();
    ASSERT_GT(n, 3);
    ASSERT_LT(n, 25);
    cases = {{0, n + 1, -1}, {59, 0, -1}, {n + 3, n + 1, 2}};
    const TPoint at = FormPos(list);
    auto shot = [&](TBitmap& B) {
      w->Repaint();
      Application->ProcessMessages();
      ASSERT_TRUE(Headless::Snapshot(w, B));
    };
    for (const Case& c : cases) {
      other->SetFocus();
      w->SelectIndex(c.chosen);
      list->SetTopIndex(c.top);
      TBitmap before, after;
      shot(before);
      list->SetFocus();
      ASSERT_TRUE(list->Focused());
      shot(after);
      if (c.chosen == 0) Headless::SaveWindowPng(w, ShotPath("save_dialog_list_focus_scrolled_out.png"));
      std::set<int32_t> changed;
      for (int32_t y = at.Y + 2; y < at.Y + list->Height() - 2; ++y)
        for (int32_t x = at.X + 2; x < at.X + list->Width() - 2; ++x)
          if (static_cast<const uint32_t*>(before.ScanLine(y))[x] != static_cast<const uint32_t*>(after.ScanLine(y))[x])
            changed.insert((y - at.Y - 2) / TItemList::kRowHeight);
      rows.push_back(changed);
    }
  };
  EXPECT_FALSE(d.ShowDialog());
  ASSERT_EQ(rows.size(), 3u);
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(rows[i], cases[i].markedRow < 0 ? std::set<int32_t>{} : std::set<int32_t>{cases[i].markedRow})
        << "chosen " << cases[i].chosen << ", top " << cases[i].top;
}

TEST_F(SaveDialogTest, OnlyIOAndViewComponentsAttach) {
  TSaveQuillotDialog d(nullptr);
  try {
    d.ShowDialog();
    ADD_FAILURE() << "no exception";
  } catch (const EInOutError& e) {
    EXPECT_STREQ(e.what(), "Cannot execute TSaveQuillotDialog with AttachedQuillotIO empty.");
  }
  d.SetAttachedQuillotIO(IO.get());
  d.SetAttachedQuillotIO(nullptr);
  TTimer unrelated(nullptr);
  d.SetAttachedQuillotIO(&unrelated);
  EXPECT_EQ(d.AttachedQuillotIO(), IO.get());
  {
    TQuillotIO other(static_cast<TComponent*>(nullptr));
    other.MsgLanguage = TMsgLanguage::msGerman;
    d.SetAttachedQuillotIO(&other);
    EXPECT_EQ(d.MsgLanguage, TMsgLanguage::msGerman);
  }
  // The attached component went away: the dialog forgets it.
  EXPECT_EQ(d.AttachedQuillotIO(), nullptr);
  TQuillotView view(nullptr);
  d.SetAttachedQuillotIO(&view);
  EXPECT_EQ(d.AttachedQuillotIO(), &view);
}

// The advanced button is reached with Alt and its first letter, in the dialog's language.
TEST_F(SaveDialogTest, AltAndTheFirstLetterOpenTheAdvancedParameters) {
  int32_t Opened = 0;
  IO->OnDoPreviews = [&](TObject*, bool& Handled) {
    ++Opened;
    Handled = true;
  };
  for (auto [Language, Letter] : {std::pair{TMsgLanguage::msEnglish, 'A'}, std::pair{TMsgLanguage::msGerman, 'E'}}) {
    TSaveQuillotDialog d(nullptr);
    d.SetAttachedQuillotIO(IO.get());
    d.MsgLanguage = Language;
    d.SetInitialDir(Dir.string());
    d.SetFilterIndex(3);  // JPEG
    Opened = 0;
    Headless::KeyToTop(uint16_t(Letter), TShiftState(ssAlt));
    Headless::KeyToTop(VK_ESCAPE);
    EXPECT_FALSE(d.ShowDialog());
    EXPECT_EQ(Opened, 1) << d.AdvancedButton->Caption();
  }
}

struct TShots : DialogsTest {
  using DialogsTest::ShotPath;
  static std::string Path(const std::string& N) { return ShotPath(N); }
};

// Runs the save dialog: types Name, clicks the advanced button, types Quality into the parameters
// dialog's quality field and confirms it, then ends the save dialog with EndKey.
bool SaveWithQuality(TSaveQuillotDialog& D, const std::string& Name, const std::string& Quality, uint16_t EndKey,
                     const std::string& Shot = "") {
  D.OnShow = [&, Quality, EndKey, Shot](TObject*) {
    TFileChooser* w = D.DialogWindow();
    TPoint p = FormPos(D.AdvancedButton);
    // Each step once the one before is handled: the parameters dialog leaves out what comes during its
    // first preview.
    InputInTurn({[w, p] { Headless::Click(w, p.X + 10, p.Y + 10); }, [Quality] { Headless::TypeToTop(Quality); },
                 KeyStep(VK_RETURN), KeyStep(EndKey)});
    if (!Shot.empty()) {
      w->Repaint();
      Headless::SaveWindowPng(w, TShots::Path(Shot));
    }
  };
  Headless::TypeToTop(Name);
  return D.ShowDialog();
}

TEST_F(SaveDialogTest, CancelTakesBackTheAdvancedChoices) {
  IO->Params->JpegQuality = 80;
  TSaveQuillotDialog d(nullptr);
  d.SetAttachedQuillotIO(IO.get());
  d.SetInitialDir(Dir.string());
  d.SetFilterIndex(3);
  int32_t seen = 0;
  IO->OnIOPreview = [&](TObject*, TObject*) { seen = IO->Params->JpegQuality; };
  EXPECT_FALSE(SaveWithQuality(d, "cancelled", "30", VK_ESCAPE));
  EXPECT_EQ(seen, 80);
  EXPECT_EQ(IO->Params->JpegQuality, 80);
}

// A thumbnail view's frames all take the advanced choices; a cancelled dialog takes them back from all.
TEST_F(SaveDialogTest, CancelTakesBackTheChoicesOfEveryFrame) {
  TForm form(nullptr);
  form.SetBounds(20, 20, 400, 300);
  auto* view = new TQuillotMView(&form);
  view->SetParent(&form);
  view->SetBounds(0, 0, 300, 200);
  for (int i = 0; i < 3; ++i) {
    view->InsertImage(i);
    view->SetImageBitmap(i, Picture.get());
  }
  form.Show();
  Application->ProcessMessages();
  TQuillotMIO* mio = view->GetMIO();
  for (int i = 0; i < 3; ++i) {
    mio->FrameParams(i)->JpegQuality = 80;
    mio->FrameParams(i)->FileType = qxffJPEG;  // as loaded from JPEG files
  }
  TSaveQuillotDialog d(nullptr);
  d.SetAttachedQuillotIO(mio);
  d.SetInitialDir(Dir.string());
  d.SetFilterIndex(3);
  EXPECT_FALSE(SaveWithQuality(d, "cancelled", "30", VK_ESCAPE));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(mio->FrameParams(i)->JpegQuality, 80) << i;
  // Accepted, the choice stands in every frame (the dialog did reach them).
  EXPECT_TRUE(SaveWithQuality(d, "kept", "30", VK_RETURN));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(mio->FrameParams(i)->JpegQuality, 30) << i;
}

TEST_F(SaveDialogTest, JpegQualityChosenInTheDialogReachesTheFile) {
  std::map<std::string, uintmax_t> sizes;
  for (const char* q : {"30", "95"}) {
    TSaveQuillotDialog d(nullptr);
    d.SetAttachedQuillotIO(IO.get());
    d.SetInitialDir(Dir.string());
    d.SetFilterIndex(3);
    ASSERT_TRUE(SaveWithQuality(d, std::string("q") + q, q, VK_RETURN,
                                std::string("save_dialog_q") + q + ".png"));
    EXPECT_EQ(d.FileName(), (Dir / (std::string("q") + q + ".jpg")).string());
    EXPECT_EQ(IO->Params->JpegQuality, std::stoi(q));
    IO->Aborting = false;
    IO->SaveToFile(d.FileName());
    ASSERT_FALSE(IO->Aborting);
    sizes[q] = fs::file_size(d.FileName());
    if (HavePillow()) {
      EXPECT_EQ(Output("/usr/bin/python3 -c \"from PIL import Image; im=Image.open('" + d.FileName() +
                       "'); im.load(); print(im.format, im.size)\""),
                "JPEG (96, 64)\n");
    }
  }
  EXPECT_LT(sizes["30"], sizes["95"]);
  if (!HavePillow()) GTEST_SKIP() << "Pillow is not installed: the files were not decoded elsewhere";
}

}  // namespace
