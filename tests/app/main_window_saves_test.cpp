// The main window's saves, headless: the progress a save shows in the status bar, and a save that fails
// on a full disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/mount.h>

#include "app/main_window.h"
#include "platform/ui/backends/headless/headless.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/timer.h"
#include "main_window_fixture.h"

namespace {

// A save shows its progress in the status bar from its start, with the file's name; keys and clicks that
// came while it ran do not change the picture afterwards, and input after it works as before.
TEST_F(MainWindowTest, SaveShowsProgressAndDropsInputThatCameMeanwhile) {
  auto F = NewForm();
  F->SetBounds(0, 0, 740, 540);
  F->Show();
  Application->ProcessMessages();
  const std::string In = WritePicture("p.png", 40, 30);
  F->OpenFile(In);
  Application->ProcessMessages();
  ASSERT_TRUE(F->ImageLoaded);
  TKvTrackBar* T = F->TrackBarSize;
  T->SetFocus();
  Application->ProcessMessages();
  const int32_t Position = T->Position(), Rebuilds = F->Rebuilds;

  const std::string Out = (Dir / "out.gif").string();
  AnswerDialogWith(Out);
  std::vector<std::string> Shown;
  bool Saving = false, Typed = false;
  Headless::OnPresent = [&] {
    if (!Saving || F->KvStatusPane2->Caption().empty()) return;
    Shown.push_back(F->KvStatusPane1->Caption() + " " + F->KvStatusPane2->Caption());
    if (Typed) return;
    Typed = true;
    Headless::KeyDown(F.get(), VK_RIGHT);
    Headless::KeyUp(F.get(), VK_RIGHT);
    const TPoint Left = F->BtnLeft->ClientToParent(Point(5, 5), F.get());
    Headless::Click(F.get(), Left.X, Left.Y + F->MenuBarHeight());
  };
  Saving = true;
  // Each look at the clock finds 60 ms gone: the save seems long, whatever the machine's speed.
  StepUiClockOnEachRead(60);
  F->M_SaveAsClick(nullptr);
  StepUiClockOnEachRead(0);
  Saving = false;
  Headless::OnPresent = nullptr;
  Application->ProcessMessages();

  ASSERT_TRUE(fs::exists(Out));
  ASSERT_TRUE(Typed);
  // The colour reduction and indexing report before the write's 70 %.
  ASSERT_FALSE(Shown.empty());
  std::vector<std::string> BeforeWrite;
  for (const std::string& S : Shown) {
    EXPECT_EQ(S.substr(0, Out.size() + 1), Out + " ") << S;
    if (S == Out + " 70%") break;
    if (S != Out + " 0%") BeforeWrite.push_back(S);
  }
  EXPECT_GT(BeforeWrite.size(), 1u) << ::testing::PrintToString(Shown);
  EXPECT_EQ(F->KvStatusPane1->Caption(), In);
  EXPECT_EQ(F->KvStatusPane2->Caption(), "");
  EXPECT_EQ(T->Position(), Position);
  EXPECT_EQ(F->Rebuilds, Rebuilds);
  EXPECT_TRUE(F->BtnBottom->Down());
  EXPECT_FALSE(F->BtnLeft->Down());

  Headless::KeyDown(F.get(), VK_RIGHT);
  Headless::KeyUp(F.get(), VK_RIGHT);
  Application->ProcessMessages();
  EXPECT_EQ(T->Position(), Position + 1);
}

// Keys and clicks that came while a picture was read, with its progress showing, were aimed at the picture
// shown before: they change nothing once the new one shows, and input after it works as before. The open
// goes through the menu, as a user's does.
TEST_F(MainWindowTest, OpenDropsInputThatCameWhileThePictureWasRead) {
  auto F = NewForm();
  F->SetBounds(0, 0, 740, 540);
  F->Show();
  Application->ProcessMessages();
  TKvTrackBar* T = F->TrackBarSize;
  T->SetFocus();
  Application->ProcessMessages();
  const int32_t Position = T->Position();
  AnswerDialogWith(WritePicture("p.png", 64, 48));
  bool Typed = false;
  Headless::OnPresent = [&] {
    if (Typed || F->KvStatusPane2->Caption().empty()) return;
    Typed = true;
    Headless::KeyDown(F.get(), VK_RIGHT);
    Headless::KeyUp(F.get(), VK_RIGHT);
    const TPoint Left = F->BtnLeft->ClientToParent(Point(5, 5), F.get());
    Headless::Click(F.get(), Left.X, Left.Y + F->MenuBarHeight());
  };
  // Each look at the clock finds 60 ms gone: the open seems long, whatever the machine's speed.
  StepUiClockOnEachRead(60);
  F->M_OpenClick(nullptr);
  StepUiClockOnEachRead(0);
  Headless::OnPresent = nullptr;
  Application->ProcessMessages();

  ASSERT_TRUE(F->ImageLoaded);
  ASSERT_TRUE(Typed);
  EXPECT_EQ(T->Position(), Position);
  EXPECT_TRUE(F->BtnBottom->Down());
  EXPECT_FALSE(F->BtnLeft->Down());
  Headless::KeyDown(F.get(), VK_RIGHT);
  Headless::KeyUp(F.get(), VK_RIGHT);
  Application->ProcessMessages();
  EXPECT_EQ(T->Position(), Position + 1);
}

// A GIF save of a picture of many colours shows its progress while the colours are reduced, before the
// indexing's 40 %: the pane does not stand still through the first seconds of a large save.
TEST_F(MainWindowTest, GifSaveShowsProgressWhileTheColoursAreReduced) {
  auto F = NewForm();
  F->SetBounds(0, 0, 740, 540);
  F->Show();
  Application->ProcessMessages();
  F->OpenFile(WritePicture("many.png", 400, 300));
  Application->ProcessMessages();
  ASSERT_TRUE(F->ImageLoaded);
  const std::string Out = (Dir / "many.gif").string();
  AnswerDialogWith(Out);
  fs::create_directories("screenshots");
  std::vector<std::string> Shown;
  bool Saving = false;
  Headless::OnPresent = [&] {
    if (!Saving || F->KvStatusPane2->Caption().empty()) return;
    if (Shown.empty() || Shown.back() != F->KvStatusPane2->Caption()) Shown.push_back(F->KvStatusPane2->Caption());
    if (F->KvStatusPane2->Caption() == "20%")
      Headless::SaveWindowPng(F.get(), "screenshots/main_window_gif_save_reducing_colours.png");
  };
  Saving = true;
  StepUiClockOnEachRead(60);
  F->M_SaveAsClick(nullptr);
  StepUiClockOnEachRead(0);
  Saving = false;
  Headless::OnPresent = nullptr;
  ASSERT_TRUE(fs::exists(Out));
  // The writer starts after the merge, the background and the transparent colour, at about 12 %.
  const auto Forty = std::find(Shown.begin(), Shown.end(), "40%");
  ASSERT_NE(Forty, Shown.end()) << ::testing::PrintToString(Shown);
  for (const char* Step : {"15%", "20%", "25%", "30%"})
    EXPECT_NE(std::find(Shown.begin(), Forty, Step), Forty) << Step << " " << ::testing::PrintToString(Shown);
}

// The first second of a large GIF save, before the writer has made a file, is not silent: the merge of
// the layers, the background and the transparent colour move the pane from 0 %.
TEST_F(MainWindowTest, GifSaveShowsProgressBeforeTheWriterStarts) {
  auto F = NewForm();
  F->SetBounds(0, 0, 740, 540);
  F->Show();
  Application->ProcessMessages();
  F->OpenFile(WritePicture("large.png", 1200, 900));
  Application->ProcessMessages();
  ASSERT_TRUE(F->ImageLoaded);
  const std::string Out = (Dir / "large.gif").string();
  AnswerDialogWith(Out);
  fs::create_directories("screenshots");
  // What the pane showed while nothing of the file was there yet, neither it nor its scratch file.
  std::vector<std::string> BeforeFile, Shown;
  bool Saving = false;
  Headless::OnPresent = [&] {
    const std::string Per = F->KvStatusPane2->Caption();
    if (!Saving || Per.empty() || (!Shown.empty() && Shown.back() == Per)) return;
    Shown.push_back(Per);
    bool Written = false;
    for (const auto& E : fs::directory_iterator(Dir))
      Written = Written || E.path().filename().string().find("large.gif") != std::string::npos ||
                E.path().filename().string().find(".saving-") != std::string::npos;
    if (Written) return;
    BeforeFile.push_back(Per);
    if (Per == "5%") Headless::SaveWindowPng(F.get(), "screenshots/main_window_gif_save_merging.png");
  };
  Saving = true;
  StepUiClockOnEachRead(60);
  F->M_SaveAsClick(nullptr);
  StepUiClockOnEachRead(0);
  Saving = false;
  Headless::OnPresent = nullptr;
  ASSERT_TRUE(fs::exists(Out));
  EXPECT_EQ(BeforeFile, (std::vector<std::string>{"0%", "5%", "10%"})) << ::testing::PrintToString(Shown);
  std::vector<int> Figures;
  for (const std::string& P : Shown) Figures.push_back(std::stoi(P));
  EXPECT_TRUE(std::is_sorted(Figures.begin(), Figures.end())) << ::testing::PrintToString(Shown);
}

// A quick open or save changes nothing in the status bar while it runs: no name of the new file, no figure.
// The clock stands still here, so the work is quick whatever the machine.
TEST_F(MainWindowTest, QuickOpenAndSaveShowNoProgress) {
  auto F = NewForm();
  F->SetBounds(0, 0, 740, 540);
  F->Show();
  Application->ProcessMessages();
  const std::string First = WritePicture("first.png", 40, 30), Second = WritePicture("second.png", 64, 64);
  F->OpenFile(First);
  Application->ProcessMessages();
  ASSERT_TRUE(F->ImageLoaded);

  std::vector<std::string> Frames;
  Headless::OnPresent = [&] {
    Frames.push_back(F->KvStatusPane1->Caption() + "|" + F->KvStatusPane2->Caption());
  };
  F->OpenFile(Second);
  const std::string Out = (Dir / "quick.png").string();
  AnswerDialogWith(Out);
  F->M_SaveAsClick(nullptr);
  Headless::OnPresent = nullptr;
  ASSERT_TRUE(F->ImageLoaded);
  ASSERT_TRUE(fs::exists(Out));
  for (const std::string& S : Frames) EXPECT_EQ(S.back(), '|') << S;
  EXPECT_EQ(std::count(Frames.begin(), Frames.end(), First + "|"), 0);

  // A long one shows its progress; the same open with time passing as it works.
  Frames.clear();
  Headless::OnPresent = [&] { Frames.push_back(F->KvStatusPane2->Caption()); };
  StepUiClockOnEachRead(60);
  F->OpenFile(First);
  StepUiClockOnEachRead(0);
  Headless::OnPresent = nullptr;
  EXPECT_NE(std::find_if(Frames.begin(), Frames.end(), [](const std::string& S) { return !S.empty(); }),
            Frames.end());
}

// A PSD save reports its progress as the other formats do.
TEST_F(MainWindowTest, PsdSaveShowsProgress) {
  auto F = NewForm();
  F->SetBounds(0, 0, 740, 540);
  F->Show();
  Application->ProcessMessages();
  F->OpenFile(WritePicture("p.png", 80, 60));
  Application->ProcessMessages();
  ASSERT_TRUE(F->ImageLoaded);
  const std::string Out = (Dir / "out.psd").string();
  AnswerDialogWith(Out);
  std::vector<std::string> Shown;
  Headless::OnPresent = [&] {
    if (!F->KvStatusPane2->Caption().empty()) Shown.push_back(F->KvStatusPane2->Caption());
  };
  StepUiClockOnEachRead(60);
  F->M_SaveAsClick(nullptr);
  StepUiClockOnEachRead(0);
  Headless::OnPresent = nullptr;
  ASSERT_TRUE(fs::exists(Out));
  EXPECT_NE(std::find_if(Shown.begin(), Shown.end(), [](const std::string& S) { return S != "0%"; }), Shown.end())
      << ::testing::PrintToString(Shown);
}

// The message box a save shows, taken as the window it is (and answered with Enter), or only its text.
struct TShownBox {
  std::string Text, Caption, Shot;
  TCustomForm* Main;
  explicit TShownBox(TCustomForm* Main) : Main(Main) {
    MessageBoxHook = [this](const std::string& T, const std::string& C, uint32_t) {
      Text = T, Caption = C;
      return Shot.empty() ? IDOK : 0;
    };
    Headless::OnPresent = [this] {
      TCustomForm* Box = Screen ? Screen->ActiveForm() : nullptr;
      if (Shot.empty() || !Box || Box == this->Main) return;
      Headless::SaveWindowPng(Box, Shot);
      Shot.clear();
      Headless::KeyToTop(VK_RETURN);
    };
  }
  ~TShownBox() {
    MessageBoxHook = nullptr;
    Headless::OnPresent = nullptr;
  }
};

// Overwriting a file on a full disk fails; the old file is left as it was, and the message says so in the
// user's language. A file that was not there has nothing to keep, and its message says nothing of it. On
// a small file system of its own where the test may mount one.
TEST_F(MainWindowTest, AFullDiskLeavesTheFileAsItWasAndSaysSo) {
  CopyLanguage("English.isl");
  CopyLanguage("German.isl");
  auto F = NewForm();
  // The texts of the language are the program's own: the tests after this one read them in English.
  struct TBackToEnglish {
    TFrmQuorvel* F;
    ~TBackToEnglish() { F->ApplyLanguage(0); }
  } Back{F.get()};
  AnswerDialogWith(WritePicture("in.png", 300, 200));
  F->BtnOpen->Click();
  ASSERT_TRUE(F->ImageLoaded);
  const fs::path Disk = Dir / "disk";
  fs::create_directories(Disk);
  if (::mount("tmpfs", Disk.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
    const int Err = errno;
    GTEST_SKIP() << "no small file system of its own (mount: " << std::strerror(Err) << ")";
  }
  struct TUnmount {
    fs::path P;
    ~TUnmount() { ::umount2(P.c_str(), MNT_DETACH); }
  } Unmount{Disk};
  const fs::path Old = Disk / "picture.bmp", New = Disk / "new.bmp";
  const std::string Earlier = "the user's earlier picture";
  WriteFile(Old, Earlier);
  {
    // Everything else the file system holds goes to a filler file.
    FILE* Filler = std::fopen((Disk / "filler").c_str(), "wb");
    std::setvbuf(Filler, nullptr, _IONBF, 0);
    const std::string Block(512, 'f');
    while (std::fwrite(Block.data(), 1, Block.size(), Filler) == Block.size()) {
    }
    std::fclose(Filler);
  }
  struct TCase {
    int32_t Lang;
    const char *Error, *Said, *Shot;
  } Cases[] = {
      {0, "Error", "Cannot save \"%\": No space left on device; the file is left as it was.", "full_disk_english.png"},
      {1, "Fehler", "\"%\" kann nicht gespeichert werden: No space left on device; die Datei bleibt, wie sie war.",
       "full_disk_german.png"},
  };
  const std::string Shots = (fs::read_symlink("/proc/self/exe").parent_path() / "screenshots").string();
  fs::create_directories(Shots);
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Error);
    F->ApplyLanguage(C.Lang);
    TShownBox Box(F.get());
    Box.Shot = Shots + "/" + C.Shot;
    AnswerDialogWith(Old.string());
    F->M_SaveAsClick(nullptr);
    std::string Said = C.Said;
    Said.replace(Said.find('%'), 1, Old.string());
    EXPECT_EQ(Box.Caption, C.Error);
    EXPECT_EQ(Box.Text, Said);
    EXPECT_TRUE(Box.Shot.empty()) << "the message box was not shown";
    std::ifstream In(Old, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(In), {}), Earlier);
    // A new file: nothing was there to keep.
    Box.Shot.clear();
    AnswerDialogWith(New.string());
    F->M_SaveAsClick(nullptr);
    EXPECT_NE(Box.Text.find(strerror(ENOSPC)), std::string::npos) << Box.Text;
    EXPECT_EQ(Box.Text.find(C.Lang == 0 ? "left as it was" : "wie sie war"), std::string::npos) << Box.Text;
    EXPECT_FALSE(fs::exists(New));
  }
  // Nothing is left beside the files.
  EXPECT_EQ(std::distance(fs::directory_iterator(Disk), fs::directory_iterator()), 2);
}

}  // namespace
