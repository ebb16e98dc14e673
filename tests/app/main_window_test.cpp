// The main window, headless: the open road, rebuilds through the setting controls, saving, the options
// file and the language files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "app/about_box.h"
#include "app/main_window.h"
#include "app/ml_functions.h"
#include "app/status_text.h"
#include "imaging/dialogs/io_previews.h"
#include "imaging/dialogs/open_dialog.h"
#include "imaging/dialogs/save_dialog.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/io/quillot_io.h"
#include "imaging/vector/vect.h"
#include "imaging/view/layer.h"
#include "imaging/view/view.h"
#include "platform/base/exceptions.h"
#include "platform/base/inifiles.h"
#include "platform/base/strings.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/published.h"
#include "platform/ui/backends/headless/headless.h"
#include "platform/ui/timer.h"
#include "main_window_fixture.h"

namespace fs = std::filesystem;

namespace {

// What a user's click on a side button does: it goes down (raising the others), then clicks.
void ClickSide(TKvBmpButton* B) {
  B->SetDown(true);
  B->Click();
}

int32_t ReflectionAlphaAtRow(TQuillotView* V, int32_t Row) {
  TQxBitmap* R = V->GetLayer(1)->Bitmap;
  return R->GetAlphaChannel()->GetPixel8(R->Width() / 2, Row);
}

TEST_F(MainWindowTest, OpenRebuildSaveAndFailedOpen) {
  auto F = NewForm();
  EXPECT_FALSE(F->BtnSaveAs->Enabled());
  std::string in = WritePicture("in.png", 20, 10);
  AnswerDialogWith(in);
  F->BtnOpen->Click();

  ASSERT_TRUE(F->ImageLoaded);
  EXPECT_TRUE(F->BtnSaveAs->Enabled());
  EXPECT_EQ(F->KvStatusPane1->Caption(), in);
  EXPECT_EQ(F->LastOpenDir, Dir.string());
  TQuillot* V = F->QuillotDis;
  ASSERT_EQ(V->LayerCount(), 2);
  EXPECT_EQ(F->ReflectionLayer, 1);
  EXPECT_EQ(V->GetLayer(0)->Bitmap->Width(), 20);
  EXPECT_EQ(V->GetLayer(0)->Bitmap->Height(), 20);  // bottom side, space 0
  EXPECT_EQ(V->GetLayer(1)->PosY, 10);
  EXPECT_TRUE(V->GetLayer(1)->Locked);
  EXPECT_EQ(ReflectionAlphaAtRow(V, 0), 255);

  // Start transparency 50 %: the first reflection row takes opacity 128, and the label follows.
  F->TrackBarTranBegin->SetPosition(50);
  EXPECT_EQ(F->Label1->Caption(), "50%");
  EXPECT_EQ(ReflectionAlphaAtRow(V, 0), 128);

  // Space rebuilds the base layer and the placement.
  F->SpinEditSpc->SetValue(4);
  EXPECT_EQ(V->GetLayer(0)->Bitmap->Height(), 24);
  EXPECT_EQ(V->GetLayer(1)->PosY, 14);

  // A side button rebuilds everything and stays down alone.
  ClickSide(F->BtnRight);
  EXPECT_EQ(F->SelectedSide(), qxSideRight);
  EXPECT_FALSE(F->BtnBottom->Down());
  EXPECT_EQ(V->GetLayer(0)->Bitmap->Width(), 44);
  EXPECT_EQ(V->GetLayer(0)->Bitmap->Height(), 10);
  EXPECT_EQ(V->GetLayer(1)->PosX, 24);

  // Zoom buttons scale the current zoom.
  F->BtnReal->Click();
  F->BtnZoomOut->Click();
  EXPECT_NEAR(V->ZoomX(), 120.0, 1e-9);
  F->BtnReal->Click();
  F->BtnZoomIn->Click();
  EXPECT_NEAR(V->ZoomX(), 80.0, 1e-9);

  // Save As writes what the view shows.
  std::string out = (Dir / "out.png").string();
  AnswerDialogWith(out);
  F->M_SaveAsClick(nullptr);
  TQuillot Check(nullptr);
  Check.GetIO()->LoadFromFile(out);
  EXPECT_EQ(Check.CurrentBitmap()->Width(), 44);
  EXPECT_EQ(Check.CurrentBitmap()->Height(), 10);

  // A failed open shows the box, disables saving and leaves the last result on screen.
  std::string shownText, shownCaption;
  MessageBoxHook = [&](const std::string& T, const std::string& C, uint32_t) {
    shownText = T;
    shownCaption = C;
    return IDOK;
  };
  MsError = "Oops";
  MsOpenError = "Cannot open";
  AnswerDialogWith((Dir / "missing.png").string());
  F->M_OpenClick(nullptr);
  EXPECT_FALSE(F->ImageLoaded);
  EXPECT_FALSE(F->BtnSaveAs->Enabled());
  EXPECT_EQ(shownText, "Cannot open");
  EXPECT_EQ(shownCaption, "Oops");
  EXPECT_EQ(V->LayerCount(), 2);
  F->M_FilesClick(nullptr);
  EXPECT_FALSE(F->M_SaveAs->Enabled());
  // Settings now only refresh the labels.
  F->TrackBarSize->SetPosition(30);
  EXPECT_EQ(F->Label9->Caption(), "70%");
}

TEST_F(MainWindowTest, OptionsRoundTripInTableOrder) {
  {
    auto F = NewForm();
    ClickSide(F->BtnLeft);
    F->SpinEditSpc->SetValue(-7);
    F->TrackBarSize->SetPosition(20);
    F->TrackBarTranBegin->SetPosition(30);
    F->TrackBarTranEnd->SetPosition(10);
    F->CheckBoxWave->SetChecked(true);
    F->SpinEditZF->SetValue(5);
    F->SpinEditBC->SetValue(40);
    F->SpinEditXW->SetValue(90);
    F->RadioButtonBW->SetChecked(true);
    F->CheckBoxRemoveAlpa->SetChecked(true);
    F->PanelBkColor->SetColor(0x123456);
    F->SetTag(3);
  }  // destruction writes the options
  std::vector<std::string> expected = {"[OPTIONS]",       "Pos=1",          "Dis=-7",      "Size=80",
                                       "TranB=30",        "TranE=90",       "Wave=1",      "Amplitude=5",
                                       "WaveLength=40",   "Phase=90",       "Color=2",     "RemoveAlpa=1",
                                       "BkColor=1193046", "[LANGUAGE]",     "Default=3"};
  EXPECT_EQ(Lines(Dir / "Options.ini"), expected);

  auto G = NewForm();
  G->LoadOptions();
  EXPECT_EQ(G->SelectedSide(), qxSideLeft);
  TReflectionSettings S = G->Settings();
  EXPECT_EQ(S.Space, -7);
  EXPECT_EQ(S.SizePercent, 80);
  EXPECT_EQ(S.TranBegin, 30);
  EXPECT_EQ(S.TranEnd, 90);
  EXPECT_TRUE(S.WaveOn);
  EXPECT_EQ(S.Amplitude, 5);
  EXPECT_EQ(S.WaveLength, 40);
  EXPECT_EQ(S.Phase, 90);
  EXPECT_EQ(S.ColorMode, qxBlackWhite);
  EXPECT_TRUE(S.RemoveAlpha);
  EXPECT_EQ(S.Background, TColor(0x123456));
  EXPECT_EQ(G->Tag(), 3);
}

TEST_F(MainWindowTest, MissingOrOddOptionsGiveDefaults) {
  WriteFile(Dir / "Options.ini", "[OPTIONS]\nPos=9\nSize=abc\nDis=900\n[LANGUAGE]\nDefault=9\n");
  auto F = NewForm();
  F->LoadOptions();
  TReflectionSettings S = F->Settings();
  EXPECT_EQ(S.Side, qxSideBottom);
  EXPECT_EQ(S.Space, 500);  // the control's own limit
  EXPECT_EQ(S.SizePercent, 100);
  EXPECT_EQ(S.TranBegin, 0);
  EXPECT_EQ(S.TranEnd, 100);
  EXPECT_EQ(S.ColorMode, qxColorful);
  EXPECT_FALSE(S.WaveOn);
  EXPECT_EQ(S.Amplitude, 10);
  EXPECT_EQ(S.WaveLength, 30);
  EXPECT_FALSE(S.RemoveAlpha);
  EXPECT_EQ(S.Background, clWhite);
  EXPECT_EQ(F->Tag(), 7);
}

TEST_F(MainWindowTest, LanguageSwitchSetsCaptionsMenusAndMessages) {
  CopyLanguage("German.isl");
  CopyLanguage("English.isl");
  auto F = NewForm();
  F->ApplyLanguage(1);
  EXPECT_EQ(F->BtnOpen->Caption(), "Ö&ffnen");
  EXPECT_EQ(F->BtnFit->Hint(), "Einpassen");
  EXPECT_EQ(F->M_Files->Caption(), "  &Datei  ");
  EXPECT_TRUE(F->M_German->Checked());
  EXPECT_FALSE(F->M_English->Checked());
  EXPECT_EQ(MsOpenError, "Die Datei kann nicht geöffnet werden");
  EXPECT_EQ(Lang, 1);
  EXPECT_EQ(F->Tag(), 1);
  EXPECT_EQ(F->Caption(), "Quorvel Image 2.3.3 Kostenlose Version");

  F->M_English->Click();
  EXPECT_EQ(F->BtnOpen->Caption(), "&Open");
  EXPECT_EQ(F->Caption(), QuorvelAppTitle);
  EXPECT_EQ(F->M_Files->Caption(), "  &File  ");
  EXPECT_TRUE(F->M_English->Checked());
  EXPECT_EQ(Lang, 0);

  // With no program to open the home page, the user is told so in the applied language.
  F->ApplyLanguage(1);
  std::string shown, opened;
  MessageBoxHook = [&](const std::string& T, const std::string&, uint32_t) {
    shown = T;
    return IDOK;
  };
  KvOpenURLHook = [&](const std::vector<std::string>& Command) {
    opened = Command.back();
    return false;
  };
  F->BtnNewVer->Click();
  EXPECT_EQ(opened, QuorvelHomePage);
  EXPECT_EQ(shown, std::string("Es ist kein Programm installiert, das diese Adresse öffnen kann:\n") + QuorvelHomePage);
  shown.clear();
  KvOpenURLHook = [](const std::vector<std::string>&) { return true; };
  F->M_HomePage->Click();
  EXPECT_EQ(shown, "");
  KvOpenURLHook = nullptr;
  MessageBoxHook = nullptr;
  F->M_English->Click();

  // Index 7 changes nothing at all.
  F->ApplyLanguage(7);
  EXPECT_EQ(F->BtnOpen->Caption(), "&Open");
  EXPECT_EQ(Lang, 0);
}

TEST_F(MainWindowTest, LanguageLinesAreSplitTrimmedAndSkipped) {
  WriteFile(Dir / "Languages/French.isl",
            "[FrmQuorvel]\n"
            "BtnFit.Hint=Ajuster\n"
            "Caption=Titel\n"
            "Label3.Caption = Amplitude =x\n"
            "Nothing.Caption=x\n"
            "BtnFit.Font.Name=Arial\n"
            "SpinEditZF.Width=77\n"
            "[Messages]\n"
            "Ms_OpenError=Cannot open#13#10the file\n");
  auto F = NewForm();
  std::string help = F->M_Help->Caption();
  F->ApplyLanguage(3);
  EXPECT_EQ(F->BtnFit->Hint(), "Ajuster");
  EXPECT_EQ(F->Caption(), "Titel");
  EXPECT_EQ(F->Label3->Caption(), "Amplitude =x");
  EXPECT_EQ(F->SpinEditZF->Width(), 77);
  EXPECT_EQ(MsOpenError, "Cannot open\r\nthe file");
  EXPECT_EQ(MsError, "Error");  // a text the file lacks stays English, never empty
  // A file without the menu captions: each switch adds two more blanks on each side.
  EXPECT_EQ(F->M_Help->Caption(), "  " + help + "  ");

  WriteFile(Dir / "Languages/Italian.isl", "[FrmQuorvel]\nKvGroupBox1.Tag=abc\n");
  EXPECT_THROW(F->ApplyLanguage(4), EConvertError);

  // Without the language folder the window and its messages are English.
  fs::remove_all(Dir / "Languages");
  F.reset();
  auto G = NewForm();
  G->ApplyLanguage(1);
  EXPECT_EQ(G->Label6->Caption(), "Position");
  EXPECT_EQ(MsError, "Error");
  EXPECT_EQ(MsOpenError, "Can not open file");
  EXPECT_EQ(G->OpenQuillotDialog1->Title, "Open Picture");
  EXPECT_EQ(G->OpenQuillotDialog1->Filter.substr(0, 15), "Picture files (");
}

// A save that fails is told in the language, under its word for an error, and the question boxes answer
// with the language's buttons.
TEST_F(MainWindowTest, SaveErrorsAndQuestionBoxesSpeakTheLanguage) {
  for (const char* L : {"English.isl", "German.isl", "Spanish.isl", "French.isl", "Italian.isl", "Dutch.isl"})
    CopyLanguage(L);
  auto F = NewForm();
  AnswerDialogWith(WritePicture("in.png", 20, 10));
  F->BtnOpen->Click();
  ASSERT_TRUE(F->ImageLoaded);
  const std::string Out = (Dir / "out.xyz").string(), Pipe = (Dir / "pipe.png").string();
  ASSERT_EQ(::mkfifo(Pipe.c_str(), 0644), 0);
  struct TCase {
    int32_t Lang;
    const char *Error, *Said, *Yes, *No, *IsPipe;
  } Cases[] = {
      {0, "Error", "Cannot save \"%\": the file type \".xyz\" is unknown.", "&Yes", "&No",
       "Cannot save \"%\": it is a pipe, not a file."},
      {1, "Fehler", "\"%\" kann nicht gespeichert werden: der Dateityp \".xyz\" ist unbekannt.", "&Ja", "&Nein",
       "\"%\" kann nicht gespeichert werden: es handelt sich um eine Pipe, nicht um eine Datei."},
      {2, "Error", "No se puede guardar \"%\": el tipo de archivo \".xyz\" es desconocido.", "&Sí", "&No",
       "No se puede guardar \"%\": es una tubería, no un archivo."},
      {3, "Erreur", "Impossible d'enregistrer \"%\": le type de fichier \".xyz\" est inconnu.", "&Oui", "&Non",
       "Impossible d'enregistrer \"%\": c'est un tube, pas un fichier."},
      {4, "Errore", "Impossibile salvare \"%\": il tipo di file \".xyz\" è sconosciuto.", "&Sì", "&No",
       "Impossibile salvare \"%\": è una pipe, non un file."},
      {5, "Fout", "Kan \"%\" niet opslaan: het bestandstype \".xyz\" is onbekend.", "&Ja", "&Nee",
       "Kan \"%\" niet opslaan: het is een pipe, geen bestand."},
  };
  std::string Text, Caption;
  MessageBoxHook = [&](const std::string& T, const std::string& C, uint32_t) {
    Text = T, Caption = C;
    return IDOK;
  };
  for (const TCase& C : Cases) {
    F->ApplyLanguage(C.Lang);
    AnswerDialogWith(Out);
    Text.clear();
    F->M_SaveAsClick(nullptr);
    std::string Said = C.Said;
    Said.replace(Said.find('%'), 1, Out);
    EXPECT_EQ(Caption, C.Error) << C.Lang;
    EXPECT_EQ(Text, Said) << C.Lang;
    EXPECT_EQ(MessageBoxTexts.Yes, C.Yes) << C.Lang;
    EXPECT_EQ(MessageBoxTexts.No, C.No) << C.Lang;
    // A name that is no file, refused in the same words.
    AnswerDialogWith(Pipe);
    Text.clear();
    F->M_SaveAsClick(nullptr);
    Said = C.IsPipe;
    Said.replace(Said.find('%'), 1, Pipe);
    EXPECT_EQ(Text, Said) << C.Lang;
  }
  EXPECT_FALSE(fs::exists(Out));
  // A folder that cannot be written, in German.
  F->ApplyLanguage(1);
  const std::string Gone = (Dir / "gone").string(), InGone = Gone + "/out.png";
  AnswerDialogWith(InGone);
  F->M_SaveAsClick(nullptr);
  EXPECT_EQ(Caption, "Fehler");
  EXPECT_EQ(Text.rfind("\"" + InGone + "\" kann nicht gespeichert werden: in den Ordner \"" + Gone +
                       "\" kann nicht geschrieben werden (", 0),
            0u)
      << Text;
}

// The dialogs follow the language: titles and type names from the language file, their own labels from
// the library's table.
TEST_F(MainWindowTest, DialogsFollowTheLanguage) {
  CopyLanguage("German.isl");
  auto F = NewForm();
  F->ApplyLanguage(1);
  EXPECT_EQ(F->OpenQuillotDialog1->Title, "Bild öffnen");
  EXPECT_EQ(F->SaveQuillotDialog1->Title, "Speichern unter");
  EXPECT_EQ(F->OpenQuillotDialog1->Filter.substr(0, 13), "Bilddateien (");
  EXPECT_NE(F->OpenQuillotDialog1->Filter.find("|Alle Dateien (*.*)|*.*|"), std::string::npos);
  EXPECT_EQ(F->OpenQuillotDialog1->MsgLanguage, TMsgLanguage::msGerman);
  EXPECT_EQ(F->QuillotDis->GetIO()->MsgLanguage, TMsgLanguage::msGerman);
  // No other script is left in any language's texts of the dialogs.
  for (const char* L : {"English.isl", "German.isl", "Spanish.isl", "French.isl", "Italian.isl", "Dutch.isl"}) {
    CopyLanguage(L);
    const std::vector<std::string> Lines = this->Lines(Dir / "Languages" / L);
    for (const char* Key : {"OpenQuillotDialog1.Title=", "SaveQuillotDialog1.Title=", "Ms_PictureFiles=", "Ms_AllFiles=",
                            "Ms_Video="})
      EXPECT_EQ(std::count_if(Lines.begin(), Lines.end(), [&](const std::string& l) { return l.rfind(Key, 0) == 0; }), 1)
          << L << " " << Key;
  }
}

TEST_F(MainWindowTest, AboutBoxFollowsTheLanguage) {
  CopyLanguage("German.isl");
  CopyLanguage("English.isl");
  AppDir = Dir.string() + "/";
  struct Case {
    int32_t Lang;
    const char* Caption;
  } cases[] = {{1, "Über - Quorvel Image"}, {0, "About - Quorvel Image"}, {7, "About - Quorvel Image"}};
  for (const Case& c : cases) {
    Lang = c.Lang;
    auto A = std::make_unique<TFrmAbout>(Application);
    A->DoCreate();
    EXPECT_EQ(A->Caption(), c.Caption) << c.Lang;
    EXPECT_TRUE(A->Image2->Visible());
    EXPECT_FALSE(A->Image1->Visible());
    EXPECT_FALSE(A->Image3->Visible());
    EXPECT_EQ(A->KvURLLabel1->URL(), QuorvelHomePage);
  }
  // Its links say so when nothing can open them; Escape closes the box.
  std::string shown;
  MessageBoxHook = [&](const std::string& T, const std::string&, uint32_t) {
    shown = T;
    return IDOK;
  };
  KvOpenURLHook = [](const std::vector<std::string>&) { return false; };
  Lang = 0;
  auto A = std::make_unique<TFrmAbout>(Application);
  A->DoCreate();
  A->KvURLLabel2->Click();
  EXPECT_EQ(shown, MsNoOpener + "\n" + QuorvelEmail);
  EXPECT_FALSE(A->KvURLLabel2->Visited());
  KvOpenURLHook = nullptr;
  MessageBoxHook = nullptr;
  Headless::KeyToTop(VK_ESCAPE);
  EXPECT_EQ(A->ShowModal(), mrOk);
}

TEST(Languages, DetectFromTheLocale) {
  const char* saved = std::getenv("LC_ALL");
  std::string keep = saved ? saved : "";
  struct Case {
    const char* Locale;
    int32_t Index;
  } cases[] = {{"de_DE.UTF-8", 1}, {"es_ES", 2}, {"fr_CA.UTF-8", 3}, {"it_IT@euro", 4},
               {"nl_BE", 5},       {"en_GB", 0}, {"nb_NO.UTF-8", 7}, {"C", 0}};
  for (const Case& c : cases) {
    setenv("LC_ALL", c.Locale, 1);
    EXPECT_EQ(DetectSystemLanguage(), c.Index) << c.Locale;
  }
  if (saved)
    setenv("LC_ALL", keep.c_str(), 1);
  else
    unsetenv("LC_ALL");
}

TEST(Languages, SplitAtSeparator) {
  TStringList L;
  SplitAtSeparator("a=b=c", "=", L);
  ASSERT_EQ(L.Count(), 2);
  EXPECT_EQ(L[0], "b=c");
  EXPECT_EQ(L[1], "a");
  SplitAtSeparator("plain", "=", L);
  ASSERT_EQ(L.Count(), 1);
  EXPECT_EQ(L[0], "plain");
}

TEST(Languages, EveryLanguageFileNamesOnlyRealComponents) {
  // A misspelt component in a shipped file would silently leave a text untranslated.
  Headless::Use();
  TFrmQuorvel F(nullptr);
  TFrmAbout A(nullptr);
  for (const char* name : {"English", "German", "Spanish", "French", "Italian", "Dutch"}) {
    TMemIniFile ini(std::string(QV_SOURCE_DIR) + "/app/Languages/" + name + ".isl");
    for (TComponent* form : std::initializer_list<TComponent*>{&F, &A}) {
      TStringList keys;
      ini.ReadSection(form->Name(), keys);
      EXPECT_GT(keys.Count(), 0) << name;
      for (int32_t i = 0; i < keys.Count(); ++i) {
        std::string k = keys[i];
        size_t dot = k.find('.');
        TComponent* c = dot == std::string::npos ? form : form->FindComponent(k.substr(0, dot));
        ASSERT_NE(c, nullptr) << name << ": " << k;
        EXPECT_NE(GetPropInfo(c, k.substr(dot == std::string::npos ? 0 : dot + 1)), nullptr) << name << ": " << k;
      }
    }
    EXPECT_FALSE(ini.ReadString("Messages", "Ms_OpenError", "").empty()) << name;
  }
}

}  // namespace

namespace {

// Window point of a control's client point (the form's menu bar lies above its client area).
TPoint InWindow(TFrmQuorvel* F, TControl* C, int32_t X, int32_t Y) {
  TPoint p = C->ClientToParent(Point(X, Y), F);
  return Point(p.X, p.Y + F->MenuBarHeight());
}

TEST_F(MainWindowTest, MouseAndKeyboardDriveTheControls) {
  auto F = NewForm();
  F->SetBounds(0, 0, 740, 540);
  F->Show();
  Application->ProcessMessages();
  AnswerDialogWith(WritePicture("in.png", 30, 12));
  TPoint open = InWindow(F.get(), F->BtnOpen, 20, 20);
  Headless::Click(F.get(), open.X, open.Y);
  Application->ProcessMessages();
  ASSERT_TRUE(F->ImageLoaded);

  // A click at the far end of the size track bar pages toward it, and repeats while held.
  TKvTrackBar* T = F->TrackBarSize;
  TPoint end = InWindow(F.get(), T, T->TrackRect().Right - 2, T->TrackRect().Top + 1);
  Headless::MouseDown(F.get(), end.X, end.Y);
  Application->ProcessMessages();
  EXPECT_EQ(T->Position(), 1);
  EXPECT_EQ(F->Label9->Caption(), "99%");
  AdvanceUiClock(200);
  Application->ProcessMessages();
  AdvanceUiClock(100);
  Application->ProcessMessages();
  Headless::MouseUp(F.get(), end.X, end.Y);
  Application->ProcessMessages();
  EXPECT_EQ(T->Position(), 3);
  EXPECT_EQ(F->Label9->Caption(), "97%");
  // The focused track bar follows the arrow keys.
  Headless::Key(F.get(), VK_LEFT);
  Application->ProcessMessages();
  EXPECT_EQ(T->Position(), 2);

  // The side buttons and the second tab's check box.
  TPoint top = InWindow(F.get(), F->BtnTop, 10, 10);
  Headless::Click(F.get(), top.X, top.Y);
  Application->ProcessMessages();
  EXPECT_EQ(F->SelectedSide(), qxSideTop);
  EXPECT_EQ(F->QuillotDis->GetLayer(0)->Bitmap->Height(), 24);
  TRect tab = F->KvPageControl1->TabClientRect(1);
  TPoint tp = InWindow(F.get(), F->KvPageControl1, (tab.Left + tab.Right) / 2, (tab.Top + tab.Bottom) / 2);
  Headless::Click(F.get(), tp.X, tp.Y);
  Application->ProcessMessages();
  EXPECT_EQ(F->KvPageControl1->ActivePage(), F->TabSheet2);
  TPoint wave = InWindow(F.get(), F->CheckBoxWave, 5, 8);
  Headless::Click(F.get(), wave.X, wave.Y);
  Application->ProcessMessages();
  EXPECT_TRUE(F->CheckBoxWave->Checked());
  // Typing into the focused spin edit.
  TPoint amp = InWindow(F.get(), F->SpinEditZF, 10, 10);
  Headless::Click(F.get(), amp.X, amp.Y);
  Headless::Key(F.get(), 'A', TShiftState(ssCtrl));
  Headless::Type(F.get(), "25");
  Headless::Key(F.get(), VK_UP);
  Application->ProcessMessages();
  EXPECT_EQ(F->Settings().Amplitude, 26);
}

// The keyboard reaches every setting: Tab reaches the background-colour swatch, which Space and Enter
// choose as a click does, and a focused swatch or side button (the chosen one too) shows a focus mark.
TEST_F(MainWindowTest, TabReachesTheSwatchAndFocusIsMarked) {
  auto F = NewForm();
  F->SetBounds(0, 0, 740, 540);
  F->Show();
  Application->ProcessMessages();
  // Pixels of a control's face that change between two looks.
  auto Face = [&F](TControl* C) {
    std::vector<TColor> P;
    for (int32_t y = 1; y < C->Height() - 1; ++y)
      for (int32_t x = 1; x < C->Width() - 1; ++x) {
        const TPoint At = InWindow(F.get(), C, x, y);
        P.push_back(Headless::PixelAt(F.get(), At.X, At.Y));
      }
    return P;
  };
  for (TKvBmpButton* B : {F->BtnLeft, F->BtnBottom}) {
    F->SpinEditSpc->SetFocus();
    Application->ProcessMessages();
    const auto Plain = Face(B);
    B->SetFocus();
    Application->ProcessMessages();
    EXPECT_NE(Face(B), Plain) << B->Name();
    if (B == F->BtnLeft) Headless::SaveWindowPng(F.get(), "screenshots/main_window_side_button_focused.png");
  }
  EXPECT_TRUE(F->BtnBottom->Down());

  F->KvPageControl1->SetActivePage(F->TabSheet2);
  F->CheckBoxRemoveAlpa->SetFocus();
  Application->ProcessMessages();
  const auto Plain = Face(F->PanelBkColor);
  for (int32_t i = 0; i < 12 && !F->PanelBkColor->Focused(); ++i) {
    Headless::Key(F.get(), VK_TAB);
    Application->ProcessMessages();
  }
  ASSERT_TRUE(F->PanelBkColor->Focused());
  EXPECT_NE(Face(F->PanelBkColor), Plain);
  Headless::SaveWindowPng(F.get(), "screenshots/main_window_swatch_focused.png");
  // The mark shows on any colour, mid-grey too: some of it is dark there, some light.
  F->PanelBkColor->SetColor(TColor(0x808080));
  Application->ProcessMessages();
  int32_t Dark = 0, Light = 0;
  for (TColor C : Face(F->PanelBkColor)) {
    const int32_t R = int32_t(C) & 0xFF;
    Dark += R < 0x40, Light += R > 0xC0;
  }
  EXPECT_GT(Dark, 20);
  EXPECT_GT(Light, 20);
  Headless::SaveWindowPng(F.get(), "screenshots/main_window_swatch_focused_grey.png");
  F->PanelBkColor->SetColor(clWhite);
  // Space and Enter open the colour dialog; Escape closes it with the colour kept.
  for (uint16_t K : {uint16_t(VK_SPACE), uint16_t(VK_RETURN)}) {
    int32_t Shown = 0;
    Application->OnIdle = [&](TObject*, bool&) {
      TCustomForm* D = Screen->ActiveForm();
      if (!D || D == F.get() || D->NeedsPaint() || Headless::PendingEvents() > 0) return;
      if (Shown++ == 0) Headless::KeyToTop(VK_ESCAPE);
    };
    Headless::Key(F.get(), K);
    Application->ProcessMessages();
    Application->OnIdle = nullptr;
    EXPECT_EQ(Shown, 1) << K;
  }
  EXPECT_EQ(F->PanelBkColor->Color(), clWhite);
}

// A focused slider's focus rectangle stands clear of the percentage beside it.
TEST_F(MainWindowTest, SliderFocusStandsClearOfItsPercentage) {
  auto F = NewForm();
  F->SetBounds(0, 0, 740, 540);
  F->Show();
  Application->ProcessMessages();
  const std::pair<TKvTrackBar*, TKvLabel*> Pairs[] = {
      {F->TrackBarSize, F->Label9}, {F->TrackBarTranBegin, F->Label1}, {F->TrackBarTranEnd, F->Label2}};
  for (const auto& Pair : Pairs) {
    TKvTrackBar* const T = Pair.first;
    TKvLabel* const L = Pair.second;
    F->SpinEditSpc->SetFocus();
    Application->ProcessMessages();
    std::vector<TColor> Before;
    const int32_t X0 = T->Left() - 2, X1 = L->Left() + L->Width(), Y0 = T->Top(), Y1 = T->Top() + T->Height();
    auto Row = [&](std::vector<TColor>& Out) {
      Out.clear();
      TBitmap Shot;
      ASSERT_TRUE(Headless::Snapshot(F.get(), Shot));
      for (int32_t y = Y0; y < Y1; ++y)
        for (int32_t x = X0; x < X1; ++x) {
          const TPoint At = InWindow(F.get(), T->Parent(), x, y);
          Out.push_back(Shot.Canvas()->Pixels(At.X, At.Y));
        }
    };
    Row(Before);
    T->SetFocus();
    Application->ProcessMessages();
    std::vector<TColor> After;
    Row(After);
    // The rightmost pixel the focus changed, and the leftmost of the label's lettering.
    int32_t FocusRight = -1, TextLeft = X1;
    const int32_t W = X1 - X0;
    for (size_t i = 0; i < After.size(); ++i) {
      const int32_t x = X0 + int32_t(i % W);
      if (After[i] != Before[i] && x < L->Left()) FocusRight = std::max(FocusRight, x);
      const TColor C = After[i];
      if (x >= L->Left() && (C & 0xFF) < 0x60 && ((C >> 8) & 0xFF) < 0x60 && ((C >> 16) & 0xFF) < 0x60)
        TextLeft = std::min(TextLeft, x);
    }
    ASSERT_GE(FocusRight, 0) << T->Name();
    ASSERT_LT(TextLeft, X1) << L->Name();
    EXPECT_GE(TextLeft - FocusRight, 6) << T->Name() << " focus ends at " << FocusRight << ", text at " << TextLeft;
    if (T == F->TrackBarSize) Headless::SaveWindowPng(F.get(), "screenshots/main_window_size_slider_focused.png");
  }
}

TEST_F(MainWindowTest, ThemedControlsAsPlaced) {
  auto F = NewForm();
  F->SetBounds(0, 0, 740, 540);
  F->Show();
  Application->ProcessMessages();
  // The track bars' geometry: track (13, 10, 166, 14), thumb at 50 at (80, 3, 98, 21).
  TKvTrackBar* T = F->TrackBarTranBegin;
  EXPECT_EQ(T->Width(), 179);
  EXPECT_EQ(T->TrackRect(), Rect(13, 10, 166, 14));
  T->SetPosition(50);
  EXPECT_EQ(T->ThumbRect(), Rect(80, 3, 98, 21));
  EXPECT_EQ(F->Label1->Caption(), "50%");
  // The spin edits as placed.
  struct {
    TKvSpinEdit* E;
    int32_t Min, Max;
  } spins[] = {{F->SpinEditSpc, -500, 500}, {F->SpinEditZF, 0, 100}, {F->SpinEditBC, 0, 100}, {F->SpinEditXW, 0, 359}};
  for (auto& s : spins) {
    EXPECT_EQ(s.E->Min(), s.Min);
    EXPECT_EQ(s.E->Max(), s.Max);
    EXPECT_TRUE(s.E->AllowBlank() && s.E->AllowKeyEdit() && s.E->FlatButtons() && s.E->FrameVisible());
  }
  // The side buttons: 33 x 23, group 2, the bottom one down.
  EXPECT_EQ(F->BtnTop->Width(), 33);
  EXPECT_EQ(F->BtnTop->Height(), 23);
  EXPECT_TRUE(F->BtnBottom->Down());
  EXPECT_EQ(F->BtnLeft->Bitmaps()->TransparentColor(), clOlive);
  Application->ProcessMessages();
  // For looking at: the window with its controls (in the build tree).
  fs::create_directories("screenshots");
  EXPECT_TRUE(Headless::SaveWindowPng(F.get(), "screenshots/main_window_controls.png"));
}

TEST_F(MainWindowTest, SettingPagesSwitchByMouseAndKeys) {
  auto F = NewForm();
  F->SetBounds(0, 0, 740, 540);
  F->Show();
  Application->ProcessMessages();
  TKvPageControl* P = F->KvPageControl1;
  ASSERT_EQ(P->ActivePage(), F->TabSheet1);
  EXPECT_GT(P->FixedDimension(), 0);  // the stored 19 is measured again at the first paint
  fs::create_directories("screenshots");
  EXPECT_TRUE(Headless::SaveWindowPng(F.get(), "screenshots/main_window_pages.png"));
  auto centre = [&](int32_t i) {
    TRect r = P->TabClientRect(i);
    return InWindow(F.get(), P, (r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
  };
  // A click on the current tab focuses the page control; the arrows then switch pages.
  TPoint t0 = centre(0);
  Headless::Click(F.get(), t0.X, t0.Y);
  Application->ProcessMessages();
  ASSERT_TRUE(P->Focused());
  Headless::Key(F.get(), VK_RIGHT);
  Application->ProcessMessages();
  EXPECT_EQ(P->ActivePage(), F->TabSheet2);
  EXPECT_TRUE(F->CheckBoxWave->Showing());
  EXPECT_FALSE(F->TrackBarSize->Showing());
  Headless::Key(F.get(), VK_LEFT);
  Application->ProcessMessages();
  EXPECT_EQ(P->ActivePage(), F->TabSheet1);
  // Ctrl+Tab from a control on the page switches to the next page.
  F->TrackBarSize->SetFocus();
  Headless::Key(F.get(), VK_TAB, TShiftState(ssCtrl));
  Application->ProcessMessages();
  EXPECT_EQ(P->ActivePage(), F->TabSheet2);
  TPoint t1 = centre(0);
  Headless::Click(F.get(), t1.X, t1.Y);
  Application->ProcessMessages();
  EXPECT_EQ(P->ActivePage(), F->TabSheet1);
  EXPECT_TRUE(Headless::SaveWindowPng(F.get(), "screenshots/main_window_pages_back.png"));
}

}  // namespace

namespace {

// Open and save go through the library's dialogs: the frame picked in the open preview is the one loaded,
// a name without an extension takes the chosen type's, and the save options chosen with the advanced
// button reach the file.
TEST_F(MainWindowTest, OpenAndSaveThroughTheLibraryDialogs) {
  auto F = NewForm();
  std::string in = WritePicture("in.png", 40, 30);
  AnswerDialogWith(in);
  F->BtnOpen->Click();
  ASSERT_TRUE(F->ImageLoaded);

  std::map<int32_t, uintmax_t> sizes;
  for (int32_t quality : {20, 95}) {
    F->QuillotDis->GetIO()->OnDoPreviews = [quality, &F](TObject*, bool& Handled) {
      F->QuillotDis->GetIO()->Params->JpegQuality = quality;
      Handled = true;
    };
    std::string name = (Dir / ("plain" + std::to_string(quality))).string();
    RunFileDialog = [&F, name](TOpenFileNameData& D) {
      F->SaveQuillotDialog1->AdvancedClick();
      D.FileName = name;
      D.FilterIndex = 3;  // JPEG
      return true;
    };
    F->M_SaveAsClick(nullptr);
    ASSERT_TRUE(fs::exists(name + ".jpg")) << quality;
    sizes[quality] = fs::file_size(name + ".jpg");
  }
  EXPECT_LT(sizes[20], sizes[95]);
  F->QuillotDis->GetIO()->OnDoPreviews = nullptr;

  // The open dialog's frame: three frames written by Pillow, the third picked.
  if (std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") != 0) GTEST_SKIP() << "Pillow is not installed";
  std::string gif = (Dir / "anim.gif").string();
  std::ofstream((Dir / "frames.py").string())
      << "from PIL import Image\n"
         "fr=[Image.new('RGB',(12,8),c) for c in ((255,0,0),(0,255,0),(0,0,255))]\n"
         "fr[0].save('" << gif << "',save_all=True,append_images=fr[1:])\n";
  ASSERT_EQ(std::system(("/usr/bin/python3 " + (Dir / "frames.py").string()).c_str()), 0);
  RunFileDialog = [&F, gif](TOpenFileNameData& D) {
    F->OpenQuillotDialog1->PreviewFrameIndex = 2;
    D.FileName = gif;
    return true;
  };
  F->BtnOpen->Click();
  ASSERT_TRUE(F->ImageLoaded);
  TQxRGB c = F->Source->CurrentBitmap()->GetPixelRGB(3, 3);
  EXPECT_EQ(c.b, 255);
  EXPECT_EQ(c.r, 0);
}

}  // namespace

// The save options page stands in for the dialog: it notes the colour count it shows, then takes the one
// set here (or, with 0 bits, is left as shown and confirmed).
int32_t PageBits = 8, PageSamples = 3, ShownBits = 0, ShownSamples = 0;
bool TakePage(TQuillotIO& IO, uint16_t) {
  ShownBits = IO.Params->BitsPerSample, ShownSamples = IO.Params->SamplesPerPixel;
  if (PageBits == 0) return true;
  IO.Params->BitsPerSample = PageBits;
  IO.Params->SamplesPerPixel = PageSamples;
  return true;
}

// Each format keeps the colour count of its own page (full colour when that page was never taken): its
// page shows that count, an untouched page confirmed keeps it, and 256 colours chosen for a BMP neither
// shows on the PNG or TIFF page nor cuts the fade out of later PNG and TIFF files; 256 colours chosen on
// the PNG page still makes a palette PNG.
TEST_F(MainWindowTest, ColourCountOfOneFormatLeavesTheFadeInPngAndTiff) {
  auto F = NewForm();
  std::string in = WritePicture("in.png", 40, 30);
  AnswerDialogWith(in);
  F->BtnOpen->Click();
  ASSERT_TRUE(F->ImageLoaded);
  auto* const OldHook = QxPreviewsDialogHook;
  QxPreviewsDialogHook = TakePage;
  struct TPutBack {
    decltype(OldHook) H;
    ~TPutBack() { QxPreviewsDialogHook = H; }
  } PutBack{OldHook};
  std::string Proposed;
  TFileIdentity Cherished;
  auto Save = [&](const std::string& Name, bool Advanced, int32_t Bits, int32_t Samples) {
    RunFileDialog = [&F, &Proposed, &Cherished, Name, Advanced](TOpenFileNameData& D) {
      Proposed = D.FileName;
      Cherished = D.CherishedFile;
      D.FileName = Name;
      F->SaveQuillotDialog1->SetFileName(Name);
      if (Advanced) F->SaveQuillotDialog1->AdvancedClick();
      return true;
    };
    PageBits = Bits, PageSamples = Samples;
    F->M_SaveAsClick(nullptr);
  };
  struct TCase {
    const char* Name;
    bool Advanced;
    int32_t Bits, Samples;
    bool Palette;  // read back with 256 colours or fewer and an alpha of 0 or 255 only
    int32_t Shown;  // samples per pixel the page showed, 0 when not opened
  };
  const TCase Cases[] = {
      {"a.bmp", true, 8, 1, true, 3},   {"a2.png", true, 0, 0, false, 3}, {"a3.tif", true, 0, 0, false, 3},
      {"b.png", false, 8, 3, false, 0}, {"c.tif", false, 8, 3, false, 0}, {"d.png", true, 8, 1, true, 3},
      {"e.bmp", true, 8, 3, false, 1},  {"f.png", false, 8, 3, true, 0},  {"g.tif", false, 8, 3, false, 0},
      {"h.png", true, 0, 0, true, 1},
  };
  for (const TCase& C : Cases) {
    const std::string Name = (Dir / C.Name).string();
    ShownSamples = 0;
    Save(Name, C.Advanced, C.Bits, C.Samples);
    EXPECT_EQ(ShownSamples, C.Shown) << C.Name;
    TQuillot Check(nullptr);
    Check.GetIO()->LoadFromFile(Name);
    TQxBitmap* B = Check.CurrentBitmap();
    ASSERT_EQ(B->Height(), 60) << C.Name;
    // Whatever was saved before, the proposed name is the opened picture's.
    EXPECT_EQ(ExtractFileName(Proposed), "in.png") << C.Name;
    // Replacing the opened picture is asked with No as the default answer.
    EXPECT_TRUE(Cherished == FileIdentityOf(in)) << C.Name;
    const bool Bmp = fs::path(Name).extension() == ".bmp";
    if (Bmp) continue;
    ASSERT_TRUE(B->HasAlphaChannel()) << C.Name;
    // Row 45 of the reflection is a little faded: partly transparent in full colour, and all or nothing
    // in a palette.
    const int32_t A = B->GetAlphaChannel()->Scanline(45)[5];
    if (C.Palette)
      EXPECT_TRUE(A == 0 || A == 255) << C.Name << " alpha " << A;
    else
      EXPECT_TRUE(A > 100 && A < 200) << C.Name << " alpha " << A;
  }
  // No page changed the colour count the parameters hold for every format.
  EXPECT_EQ(F->QuillotDis->GetIO()->Params->SamplesPerPixel, 3);
}

// The replace question answers No to Enter over the opened picture, known by the file rather than its
// name: renamed after it was opened, it is still the picture; a new file under its old name is not.
TEST_F(MainWindowTest, TheOpenedPictureIsKnownToTheReplaceQuestionByTheFileItself) {
  auto F = NewForm();
  const std::string in = WritePicture("in.png", 20, 10);
  AnswerDialogWith(in);
  F->BtnOpen->Click();
  ASSERT_TRUE(F->ImageLoaded);
  fs::rename(in, Dir / "moved.png");
  WritePicture("in.png", 20, 10);
  uint32_t Asked = 0;
  MessageBoxHook = [&](const std::string&, const std::string&, uint32_t Flags) {
    Asked = Flags;
    return IDNO;
  };
  const struct {
    const char* Name;
    bool DefaultNo;
  } Cases[] = {{"moved.png", true}, {"in.png", false}};
  for (const auto& C : Cases) {
    Asked = 0;
    RunFileDialog = [Name = C.Name](TOpenFileNameData& D) {
      D.FileName = Name;
      Headless::KeyToTop(VK_RETURN);  // accepts the name; the question is answered No
      Headless::KeyToTop(VK_ESCAPE);  // and the chooser, still open, is cancelled
      return RunFileChooser(D);
    };
    F->M_SaveAsClick(nullptr);
    ASSERT_NE(Asked, 0u) << C.Name;
    EXPECT_EQ((Asked & MB_DEFBUTTON2) != 0, C.DefaultNo) << C.Name;
  }
}

// The advanced button, and the format whose save options it opens, follow the type the chooser shows
// however the type changed: as the dialog opens, picked in the list of types, or followed from an
// extension typed into the name field. Each state is read before the dialog's timer could have mended it.
// A picture of a type the list lacks is proposed as the first type, which the list then shows.
TEST_F(MainWindowTest, TheAdvancedButtonFollowsTheTypeShownHoweverItChanged) {
  auto F = NewForm();
  AnswerDialogWith(WritePicture("in.png", 20, 10));
  F->BtnOpen->Click();
  ASSERT_TRUE(F->ImageLoaded);
  TSaveQuillotDialog* D = F->SaveQuillotDialog1;
  const TIOParamsVals* P = F->QuillotDis->GetIO()->Params.get();
  struct TStep {
    const char* Typed;   // typed over the name field, or nullptr for Pick
    uint16_t Pick;       // an arrow key in the list of types (0 with Typed, and as the dialog opens)
    int32_t Type;        // the type the chooser then shows
    TQxFileFormatId Id;  // the format of the save options
    bool Advanced;
  };
  const TStep Steps[] = {
      {nullptr, 0, 7, qxffPNG, true},  // as it opens, on the opened picture's type
      {"out.ico", 0, 6, qxffICO, false},      {"out.tga", 0, 8, qxffTGA, true},
      {nullptr, VK_DOWN, 9, qxffPXM, false},  {"out.png", 0, 7, qxffPNG, true},
      {nullptr, VK_UP, 6, qxffICO, false},    {"out.gif", 0, 2, qxffGIF, true},
      {"out.pdf", 0, 14, qxffPDF, false},     {nullptr, VK_UP, 13, qxffPS, false},
      {nullptr, VK_UP, 12, qxffJ2K, true},    {"out.psd", 0, 16, qxffPSD, false},
  };
  const TStep Reopened[] = {{nullptr, 0, 7, qxffPNG, true}};
  auto Run = [&](const TStep* First, size_t Count) {
    size_t Checked = 0;
    Application->OnIdle = [&](TObject*, bool&) {
      TFileChooser* C = ActiveFileChooser();
      if (!C || Checked == Count || C->NeedsPaint() || Headless::PendingEvents() > 0) return;
      const TStep& S = First[Checked];
      const std::string What = S.Typed ? S.Typed : "step " + std::to_string(Checked);
      EXPECT_EQ(C->TypeIndex(), S.Type) << What;
      EXPECT_EQ(D->AdvancedButton->Enabled(), S.Advanced) << What;
      EXPECT_EQ(P->FileType, S.Id) << What;
      if (S.Typed && std::string(S.Typed) == "out.png") {
        fs::create_directories("screenshots");
        EXPECT_TRUE(Headless::SaveWindowPng(C, "screenshots/save_dialog_typed_png.png"));
      }
      if (++Checked == Count) {
        Headless::KeyToTop(VK_ESCAPE);
        return;
      }
      const TStep& N = First[Checked];
      Headless::KeyToTop(N.Typed ? 'N' : 'T', TShiftState(ssAlt));
      if (!N.Typed) {
        Headless::KeyToTop(N.Pick);
        return;
      }
      Headless::KeyToTop('A', TShiftState(ssCtrl));
      Headless::TypeToTop(N.Typed);
    };
    RunFileDialog = [](TOpenFileNameData& Data) { return RunFileChooser(Data); };
    F->M_SaveAsClick(nullptr);
    Application->OnIdle = nullptr;
    EXPECT_EQ(Checked, Count);
  };
  Run(Steps, std::size(Steps));
  // Opened again after ending on a type without save options.
  Run(Reopened, std::size(Reopened));
  AnswerDialogWith(WriteDrawing("box.qxv"));
  F->BtnOpen->Click();
  ASSERT_TRUE(F->ImageLoaded);
  const TStep FirstType[] = {{nullptr, 0, 1, qxffTIFF, true}};
  Run(FirstType, std::size(FirstType));
  EXPECT_EQ(D->FilterIndex(), SaveFilterIndexOf("box.qxv"));  // cancelled: as it was set
}

// The save options' page and picture builder a test replaces, put back as it ends.
struct TSaveOptionsHooksKept {
  decltype(QxPreviewsDialogHook) Hook = QxPreviewsDialogHook;
  decltype(BuildPictureAsSaved) Build = BuildPictureAsSaved;
  ~TSaveOptionsHooksKept() {
    QxPreviewsDialogHook = Hook;
    BuildPictureAsSaved = Build;
  }
};

// Preparing or showing the save options may fail (out of memory, say): the pointer and the colour count
// the parameters share between formats are as they were.
bool FailingPage(TQuillotIO&, uint16_t) { throw std::bad_alloc(); }

TEST_F(MainWindowTest, AFailureInTheSaveOptionsPutsThePointerAndColourCountBack) {
  auto F = NewForm();
  AnswerDialogWith(WritePicture("in.png", 20, 10));
  F->BtnOpen->Click();
  ASSERT_TRUE(F->ImageLoaded);
  const TSaveOptionsHooksKept Kept;
  QxPreviewsDialogHook = FailingPage;
  TIOParamsVals& P = *F->QuillotDis->GetIO()->Params;
  P.SamplesPerPixel = 1;  // the shared count; the PNG page shows its own, full colour
  const std::string Name = (Dir / "out.png").string();
  for (bool InBuild : {true, false}) {
    Screen->SetCursor(crDefault);
    BuildPictureAsSaved = [&](TQuillotView* V, const std::string& N, const TReflectionSettings& S) {
      if (InBuild) throw std::bad_alloc();
      return PictureAsSaved(V, N, S);
    };
    RunFileDialog = [&F, Name](TOpenFileNameData& D) {
      D.FileName = Name;
      F->SaveQuillotDialog1->SetFileName(Name);
      F->SaveQuillotDialog1->AdvancedClick();
      return false;
    };
    EXPECT_THROW(F->M_SaveAsClick(nullptr), std::bad_alloc) << InBuild;
    EXPECT_EQ(Screen->Cursor(), crDefault) << InBuild;
    EXPECT_EQ(P.SamplesPerPixel, 1) << InBuild;
  }
}

// Preparing the picture the save options show takes a while for a large one: Enter pressed meanwhile must
// not take the options unseen once they show. The page here is a box that waits for its answer.
int PageAnswer = 0;
bool PageAsksTheUser(TQuillotIO&, uint16_t) {
  Application->Queue([] { Headless::KeyToTop(VK_ESCAPE); });
  PageAnswer = MessageBox(0, "Options", "Q", MB_OKCANCEL);
  return false;
}

TEST_F(MainWindowTest, InputMadeWhileTheSaveOptionsArePreparedIsLeftOut) {
  auto F = NewForm();
  AnswerDialogWith(WritePicture("in.png", 20, 10));
  F->BtnOpen->Click();
  ASSERT_TRUE(F->ImageLoaded);
  const TSaveOptionsHooksKept Kept;
  QxPreviewsDialogHook = PageAsksTheUser;
  Screen->SetCursor(crDefault);
  TCursor During = crDefault;
  BuildPictureAsSaved = [&](TQuillotView* V, const std::string& N, const TReflectionSettings& S) {
    During = Screen->Cursor();
    Headless::KeyToTop(VK_RETURN);
    return PictureAsSaved(V, N, S);
  };
  const std::string Name = (Dir / "out.png").string();
  RunFileDialog = [&F, Name](TOpenFileNameData& D) {
    D.FileName = Name;
    F->SaveQuillotDialog1->SetFileName(Name);
    F->SaveQuillotDialog1->AdvancedClick();
    return false;
  };
  PageAnswer = 0;
  F->M_SaveAsClick(nullptr);
  EXPECT_EQ(During, crHourGlass);
  EXPECT_EQ(PageAnswer, IDCANCEL);
  EXPECT_EQ(Screen->Cursor(), crDefault);
}

// The save options show and measure the picture the file holds: the whole reflection, flattened onto the
// background where the type keeps no alpha channel, and a compressed size that is the saved file's.
TEST_F(MainWindowTest, SaveOptionsShowAndMeasureThePictureAsSaved) {
  auto F = NewForm();
  AnswerDialogWith(WritePicture("in.png", 40, 30));
  F->BtnOpen->Click();
  ASSERT_TRUE(F->ImageLoaded);
  F->PanelBkColor->SetColor(TColor(0x0000FF));  // red: the faded rows turn red when flattened
  struct TCase {
    const char* Name;
    bool Alpha;  // the shown picture keeps the alpha channel
    TKvLabel* TfIOPreviews::*Size;  // the page's compressed size
  } Cases[] = {{"a.bmp", false, &TfIOPreviews::Label42}, {"b.png", true, &TfIOPreviews::Label53},
               {"c.jpg", false, &TfIOPreviews::Label25},  {"d.tif", true, &TfIOPreviews::Label18},
               {"e.gif", true, &TfIOPreviews::Label30},  {"f.jp2", false, &TfIOPreviews::Label70},
               {"g.j2k", false, &TfIOPreviews::Label70}};
  for (const TCase& C : Cases) {
    const std::string Name = (Dir / C.Name).string();
    TfIOPreviews* Seen = nullptr;
    std::string Compressed;
    bool HasAlpha = true;
    int32_t Height = 0;
    TQxRGB Faded{};
    Application->OnIdle = [&](TObject*, bool&) {
      auto* D = dynamic_cast<TfIOPreviews*>(Screen->ActiveForm());
      if (!D || Seen || D->NeedsPaint() || Headless::PendingEvents() > 0) return;
      Seen = D;
      TQxBitmap* B = D->Quillot1->GetQxBitmap();
      HasAlpha = B->HasAlphaChannel(), Height = B->Height();
      if (Height == 60) Faded = B->GetPixelRGB(20, 58);
      Compressed = (D->*C.Size)->Caption();
      Headless::KeyToTop(VK_RETURN);
    };
    RunFileDialog = [&F, Name](TOpenFileNameData& D) {
      D.FileName = Name;
      F->SaveQuillotDialog1->SetFileName(Name);
      F->SaveQuillotDialog1->AdvancedClick();
      return true;
    };
    F->M_SaveAsClick(nullptr);
    Application->OnIdle = nullptr;
    ASSERT_TRUE(Seen) << C.Name;
    EXPECT_EQ(Height, 60) << C.Name;
    EXPECT_EQ(HasAlpha, C.Alpha) << C.Name;
    if (!C.Alpha) {
      EXPECT_GT(Faded.r, 200) << C.Name;
    }
    EXPECT_EQ(Compressed, std::to_string(fs::file_size(Name)) + " bytes") << C.Name;
  }
}

// The save dialog proposes the opened picture's name with the extension of the type it shows.
TEST(ProposedSaveName, OpenedBaseNameWithTheTypesExtension) {
  const std::string Filter = "TIFF Bitmap (*.tif;*.tiff)|*.tif;*.tiff|JPEG Bitmap (*.jpg;*.jpeg)|*.jpg;*.jpeg";
  EXPECT_EQ(ProposedSaveName("/p/q/altai.psd", Filter, 2), "altai.jpg");
  EXPECT_EQ(ProposedSaveName("/p/q/a.b.JPEG", Filter, 2), "a.b.jpg");
  EXPECT_EQ(ProposedSaveName("/p/q/scan", Filter, 0), "scan.tif");
  EXPECT_EQ(ProposedSaveName("/p/q/scan.dcm", Filter, 7), "scan.tif");
}

// The view in the window: fitting after 100 % leaves no dead scroll bar, and at fitted zoom no lighter
// row shows where the picture meets its reflection.
TEST_F(MainWindowTest, FittedViewHasNoDeadScrollBarAndNoSeam) {
  auto F = NewForm();
  F->Show();
  Application->ProcessMessages();
  TQuillot Q(nullptr);
  TQxBitmap* B = Q.CurrentBitmap();
  B->Allocate(1000, 700, TQxPixelFormat::qx24RGB);
  B->Fill(0x202020);
  Q.UpdateView();
  const std::string Name = (Dir / "dark.png").string();
  Q.GetIO()->SaveToFile(Name);
  F->OpenFile(Name);
  Application->ProcessMessages();
  TQuillot* V = F->QuillotDis;
  ASSERT_LT(V->ZoomX(), 100);
  F->BtnRealClick(nullptr);
  Application->ProcessMessages();
  EXPECT_TRUE(V->ScrollBarVisible(SB_VERT));
  F->BtnFitClick(nullptr);
  Application->ProcessMessages();
  EXPECT_FALSE(V->ScrollBarVisible(SB_VERT));
  EXPECT_FALSE(V->ScrollBarVisible(SB_HORZ));

  // Rows just above and below the seam: the dark picture, then the reflection at full opacity.
  const int32_t Seam = V->BitmapToScreenY(700), X = V->BitmapToScreenX(500);
  TQxBitmap* Shown = V->BackBuffer();
  for (int32_t y = Seam - 3; y < Seam + 2; ++y) {
    const TQxRGB c = Shown->GetPixel24(X, y);
    EXPECT_LT(c.g, 48) << "row " << y << " of the screen, the seam at " << Seam;
  }
}

// A 1 x 1 picture and its reflection are two pixels; at 100 % the view shows both, for every side.
TEST_F(MainWindowTest, OnePixelPictureShowsWithItsReflectionAtActualSize) {
  auto F = NewForm();
  F->SetBounds(0, 0, 740, 540);
  F->Show();
  Application->ProcessMessages();
  TQuillot Q(nullptr);
  TQxBitmap* B = Q.CurrentBitmap();
  B->Allocate(1, 1, TQxPixelFormat::qx24RGB);
  reinterpret_cast<TQxRGB*>(B->Scanline(0))[0] = TQxRGB{200, 60, 200};  // alike in either channel order
  Q.UpdateView();
  const std::string Name = (Dir / "dot.png").string();
  Q.GetIO()->SaveToFile(Name);
  F->OpenFile(Name);
  Application->ProcessMessages();
  TQuillot* V = F->QuillotDis;
  for (TKvBmpButton* Side : {F->BtnLeft, F->BtnTop, F->BtnRight, F->BtnBottom}) {
    ClickSide(Side);
    Application->ProcessMessages();
    F->BtnRealClick(nullptr);
    Application->ProcessMessages();
    ASSERT_EQ(V->ZoomX(), 100);
    TQxBitmap* Canvas = V->GetLayer(0)->Bitmap;
    ASSERT_EQ(Canvas->Width() * Canvas->Height(), 2) << Side->Name();
    // The reflection starts fully opaque: both pixels show the picture's colour.
    for (int32_t y = 0; y < Canvas->Height(); ++y)
      for (int32_t x = 0; x < Canvas->Width(); ++x) {
        const TQxRGB c = V->BackBuffer()->GetPixel24(V->BitmapToScreenX(x), V->BitmapToScreenY(y));
        EXPECT_TRUE(std::abs(c.r - 200) + std::abs(c.g - 60) + std::abs(c.b - 200) < 8)
            << Side->Name() << " pixel " << x << "," << y << " shows " << int(c.r) << "," << int(c.g) << "," << int(c.b);
      }
  }
}

// A setting change paints nothing while it rebuilds; the finished picture is painted afterwards.
TEST_F(MainWindowTest, RebuildsPaintOnlyTheFinishedPicture) {
  auto F = NewForm();
  F->Show();
  Application->ProcessMessages();
  F->OpenFile(WritePicture("p.png", 300, 200));
  Application->ProcessMessages();
  int32_t Paints = 0;
  F->QuillotDis->OnDrawBackBuffer = [&](TObject*) { ++Paints; };
  F->TrackBarSize->SetPosition(40);
  F->TrackBarTranBegin->SetPosition(30);
  F->BtnLeft->Click();
  F->CheckBoxRemoveAlpa->SetChecked(true);
  F->SpinEditSpc->SetValue(12);
  EXPECT_EQ(Paints, 0);
  Application->ProcessMessages();
  EXPECT_EQ(Paints, 1);
}

// The settings the picture was built with change only with a build that finished: a failed one leaves
// the older picture, and names its settings still.
TEST_F(MainWindowTest, BuiltNamesOnlyFinishedBuilds) {
  auto F = NewForm();
  F->Show();
  Application->ProcessMessages();
  F->OpenFile(WritePicture("p.png", 30, 20));
  Application->ProcessMessages();
  ASSERT_TRUE(F->ImageLoaded);
  F->SpinEditSpc->SetValue(4);
  EXPECT_EQ(F->Built().Space, 4);
  const int32_t Layer = F->ReflectionLayer;
  F->ReflectionLayer = F->QuillotDis->LayerCount();  // a layer that is not there: the build throws
  EXPECT_ANY_THROW(F->SpinEditSpc->SetValue(9));
  EXPECT_EQ(F->Built().Space, 4);
  F->ReflectionLayer = Layer;
  F->SpinEditSpc->SetValue(7);
  EXPECT_EQ(F->Built().Space, 7);
}

// A held arrow key's repeats that queued up while a rebuild ran, and a key pressed during a drag, cost one
// rebuild with the latest value; a click on Save right behind them still saves the latest picture.
TEST_F(MainWindowTest, QueuedKeysCoalesceIntoOneRebuild) {
  auto F = NewForm();
  F->SetBounds(0, 0, 740, 540);
  F->Show();
  Application->ProcessMessages();
  F->OpenFile(WritePicture("p.png", 40, 30));
  Application->ProcessMessages();
  ASSERT_TRUE(F->ImageLoaded);
  TKvTrackBar* T = F->TrackBarSize;
  T->SetFocus();
  Application->ProcessMessages();
  ASSERT_EQ(T->Position(), 0);

  // The reflection a whole build gives for the form's settings as they stand.
  auto Expected = [&](TQuillot& V) {
    TQuillot Src(nullptr);
    Src.CurrentBitmap()->AssignFrom(F->Source->CurrentBitmap());
    ResetLayers(&V);
    const int32_t L = AddReflectionLayer(&V);
    BuildReflection(&V, &Src, F->Settings(), L);
    return L;
  };
  auto SameReflection = [&](TQuillot& V, int32_t L) {
    TQxBitmap* A = F->QuillotDis->GetLayer(F->ReflectionLayer)->Bitmap->GetAlphaChannel();
    TQxBitmap* B = V.GetLayer(L)->Bitmap->GetAlphaChannel();
    for (int32_t y = 0; y < B->Height(); ++y)
      for (int32_t x = 0; x < B->Width(); ++x)
        if (A->GetPixel8(x, y) != B->GetPixel8(x, y)) return false;
    return A->Height() == B->Height();
  };

  for (const int32_t Repeats : {1, 9}) {
    SCOPED_TRACE(Repeats);
    const int32_t Before = F->Rebuilds, From = T->Position();
    for (int32_t i = 0; i < Repeats; ++i) Headless::KeyDown(F.get(), VK_RIGHT);
    Headless::KeyUp(F.get(), VK_RIGHT);
    Application->ProcessMessages();
    EXPECT_EQ(T->Position(), From + Repeats);
    EXPECT_EQ(F->Label9->Caption(), std::to_string(100 - From - Repeats) + "%");
    EXPECT_EQ(F->Rebuilds - Before, 1);
    TQuillot V(nullptr);
    const int32_t L = Expected(V);
    EXPECT_TRUE(SameReflection(V, L));
  }

  // A click on Save queued right behind the keys saves the picture of the last key.
  const std::string Out = (Dir / "out.png").string(), Want = (Dir / "want.png").string();
  AnswerDialogWith(Out);
  for (int32_t i = 0; i < 4; ++i) Headless::KeyDown(F.get(), VK_LEFT);
  TPoint Save = F->BtnSaveAs->ClientToParent(Point(20, 20), F.get());
  Headless::Click(F.get(), Save.X, Save.Y + F->MenuBarHeight());
  Application->ProcessMessages();
  EXPECT_EQ(T->Position(), 6);
  TQuillot V(nullptr);
  Expected(V);
  SaveReflection(&V, Want, F->Settings());
  std::ifstream A(Out, std::ios::binary), B(Want, std::ios::binary);
  const std::string GotBytes((std::istreambuf_iterator<char>(A)), {});
  const std::string WantBytes((std::istreambuf_iterator<char>(B)), {});
  EXPECT_FALSE(GotBytes.empty());
  EXPECT_TRUE(GotBytes == WantBytes);
}

// The status bar of a picture in a deep folder: the caption keeps the whole name for the save dialog,
// the pane shows the name whole and the folder cut, and the load's progress shows in its own pane,
// inside the window at any path length.
TEST_F(MainWindowTest, StatusBarShowsDeepPathShortenedAndProgressBesideIt) {
  auto F = NewForm();
  F->SetBounds(0, 0, 740, 540);
  F->Show();
  Application->ProcessMessages();
  fs::path Deep = Dir;
  for (int i = 0; i < 6; ++i) Deep /= "a_folder_with_a_rather_long_name_number_" + std::to_string(i);
  fs::create_directories(Deep);
  const std::string Rel = fs::relative(Deep, Dir).string() + "/deep_picture.png";
  const std::string In = WritePicture(Rel.c_str(), 60, 400);
  ASSERT_GT(In.size(), 240u);

  std::vector<std::string> Progress;
  Headless::OnPresent = [&] {
    if (!F->KvStatusPane2->Caption().empty()) Progress.push_back(F->KvStatusPane2->Caption());
  };
  StepUiClockOnEachRead(60);
  F->OpenFile(In);
  StepUiClockOnEachRead(0);
  Headless::OnPresent = nullptr;
  Application->ProcessMessages();
  ASSERT_TRUE(F->ImageLoaded);
  EXPECT_FALSE(Progress.empty());
  for (const std::string& P : Progress) EXPECT_EQ(P.back(), '%') << P;

  EXPECT_EQ(F->KvStatusPane1->Caption(), In);
  auto* Pane = dynamic_cast<TKvPathStatusPane*>(F->KvStatusPane1);
  ASSERT_NE(Pane, nullptr);
  const std::string Text = Pane->ShownText();
  EXPECT_NE(Text.find("\xE2\x80\xA6"), std::string::npos) << Text;
  EXPECT_EQ(Text.substr(Text.size() - 17), "/deep_picture.png") << Text;
  EXPECT_EQ(Text.substr(0, 5), In.substr(0, 5)) << Text;
  EXPECT_LE(F->KvStatusPane1->Canvas()->TextWidth(Text), F->KvStatusPane1->Width());

  // The progress pane lies right of the name's; "100%" fits in it left of the size grip, inside the window.
  const TRect Name = F->KvStatusPane1->BoundsRect(), Work = F->KvStatusPane2->BoundsRect();
  EXPECT_GE(Work.Left, Name.Right);
  EXPECT_LE(F->KvStatusBar1->Width(), F->ClientWidth());
  const int32_t TextRight = Work.Left + F->KvStatusPane2->BorderWidth() + 1 + F->KvStatusPane2->CaptionOffset() + 1 +
                            F->KvStatusPane2->Canvas()->TextWidth("100%");
  EXPECT_LE(TextRight, F->KvStatusBar1->Width() - 13);
}

// Long file names cut to a width, measured here one pixel per character.
TEST(StatusText, ShortenPathToFit) {
  auto Count = [](const std::string& S) {
    int32_t n = 0;
    for (unsigned char c : S) n += (c & 0xC0) != 0x80;
    return n;
  };
  struct Case {
    const char* Path;
    int32_t Width;
    const char* Want;
  } Cases[] = {
      {"/home/ann/photo.png", 19, "/home/ann/photo.png"},                    // fits
      {"/home/ann/pictures/holiday/photo.png", 20, "/hom\xE2\x80\xA6liday/photo.png"},  // folder cut in its middle
      {"/home/ann/pictures/holiday/photo.png", 11, "\xE2\x80\xA6/photo.png"},  // only the name is left
      {"/a/b/averyveryverylongname.png", 12, "ave\xE2\x80\xA6name.png"},       // the name cut, its end kept
      {"averyveryverylongname.png", 10, "ave\xE2\x80\xA6me.png"},                 // no folder
      {"/\xD1\x84\xD0\xBE\xD1\x82\xD0\xBE/\xD0\xBB\xD0\xB5\xD1\x82\xD0\xBE/x.jpg", 9,
       "/\xE2\x80\xA6\xD0\xBE/x.jpg"},  // code points are never split
      {"/a/b/name.png", 0, "\xE2\x80\xA6"},  // no room at all
      // A character of several code points is kept whole or left out whole.
      {"/e\xCC\x81" "e\xCC\x81" "e\xCC\x81" "e\xCC\x81/x.png", 11, "/\xE2\x80\xA6" "e\xCC\x81/x.png"},  // e + acute
      {"/\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"
       "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7/x.png",
       12, "\xE2\x80\xA6\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7/x.png"},  // joined emoji
      {"/\xE2\x9D\xA4\xEF\xB8\x8F\xE2\x9D\xA4\xEF\xB8\x8F\xE2\x9D\xA4\xEF\xB8\x8F/x.png", 9,
       "\xE2\x80\xA6\xE2\x9D\xA4\xEF\xB8\x8F/x.png"},  // variation selector
      {"/\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD/x.png", 9,
       "\xE2\x80\xA6\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD/x.png"},  // skin tone
      {"/\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA/x.png", 9,
       "\xE2\x80\xA6\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA/x.png"},  // two flags, paired from the start
      {"/\xE2\x89\xA8\xEF\xB8\x80\xE2\x89\xA8\xEF\xB8\x80\xE2\x89\xA8\xEF\xB8\x80/x.png", 9,
       "\xE2\x80\xA6\xE2\x89\xA8\xEF\xB8\x80/x.png"},  // a variation selector other than the emoji ones
      // Bytes that are no UTF-8 (a name from an old 8-bit encoding) stand alone and take no letter with them.
      {"/a/name\xF0.png", 9, "na\xE2\x80\xA6" "e\xF0.png"},
      {"/a/x\xCC" "A.png", 5, "x\xE2\x80\xA6" "png"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Path);
    const std::string Got = ShortenPathToFit(C.Path, C.Width, Count);
    EXPECT_EQ(Got, C.Want);
    if (C.Width > 0) {
      EXPECT_LE(Count(Got), C.Width);
    }
  }
}

// A file of vector objects opens in the program as the picture its objects draw.
TEST_F(MainWindowTest, VectorObjectsFileOpensAsItsDrawing) {
  auto F = NewForm();
  AnswerDialogWith(WriteDrawing("box.qxv"));
  F->BtnOpen->Click();
  ASSERT_TRUE(F->ImageLoaded);
  EXPECT_EQ(F->QuillotDis->GetLayer(1)->Bitmap->Width(), 31);  // the reflection has the drawing's size
}

namespace {

// Where a control shows on the screen, cut by every parent it sits in.
TRect ShownPart(TControl* C) {
  TPoint o = C->ClientToScreen(Point(0, 0));
  TRect r = Bounds(o.X, o.Y, C->Width(), C->Height());
  for (TWinControl* p = C->Parent(); p; p = p->Parent()) {
    TPoint po = p->ClientToScreen(Point(0, 0));
    TRect pr = Bounds(po.X, po.Y, p->ClientWidth(), p->ClientHeight());
    if (!IntersectRect(r, r, pr)) return TRect();
  }
  return r;
}

void ExpectWhole(TWinControl* Parent, const std::string& Page) {
  for (int32_t i = 0; i < Parent->ControlCount(); ++i) {
    TControl* c = Parent->Controls(i);
    // Unnamed children are parts of a compound control (a spin edit's buttons), placed by it.
    if (!c->Visible() || c->Name().empty()) continue;
    TPoint o = c->ClientToScreen(Point(0, 0));
    EXPECT_EQ(ShownPart(c), Bounds(o.X, o.Y, c->Width(), c->Height())) << Page << ": " << c->Name() << " is cut off";
    if (auto* w = dynamic_cast<TWinControl*>(c)) ExpectWhole(w, Page);
  }
}

// At the smallest size the window can be given, every control of both setting pages shows whole.
TEST_F(MainWindowTest, MinimumSizeShowsEveryControlWhole) {
  auto F = NewForm();
  F->Show();
  F->SetBounds(0, 0, F->Constraints().MinWidth, F->Constraints().MinHeight);
  Application->ProcessMessages();
  ASSERT_EQ(F->Width(), F->Constraints().MinWidth);
  ASSERT_EQ(F->Height(), 460);
  for (TKvTabSheet* Page : {F->TabSheet1, F->TabSheet2}) {
    F->KvPageControl1->SetActivePage(Page);
    Application->ProcessMessages();
    ExpectWhole(F->KvPanel1, Page->Caption());
    ExpectWhole(F->KvPageControl1, Page->Caption());
  }
  fs::create_directories("screenshots");
  F->KvPageControl1->SetActivePage(F->TabSheet1);
  Application->ProcessMessages();
  EXPECT_TRUE(Headless::SaveWindowPng(F.get(), "screenshots/main_window_minimum_size.png"));
}

}  // namespace

// Zooming in from Fit many times, by the button and by the wheel over the picture, stops at the largest
// zoom the view can show (once the crash of a wrapped size or gigabyte tables); zooming out stops too.
TEST_F(MainWindowTest, ZoomingFarInAndOutStopsAtTheBounds) {
  auto F = NewForm();
  F->SetBounds(0, 0, 740, 540);
  F->Show();
  Application->ProcessMessages();
  AnswerDialogWith(WritePicture("wide.png", 2400, 30));
  F->M_OpenClick(nullptr);
  Application->ProcessMessages();
  ASSERT_TRUE(F->ImageLoaded);
  TQuillotView* V = F->QuillotDis;
  F->BtnFit->Click();
  for (int i = 0; i < 150; ++i) {
    F->BtnZoomOut->Click();  // "Zoom in"
    Application->ProcessMessages();
  }
  EXPECT_LE(V->ZoomedWidth(), TQuillotView::MaxZoomedSize);
  EXPECT_DOUBLE_EQ(V->ZoomX(), V->BoundedZoom(1e300));  // the largest zoom for this picture
  const double top = V->ZoomX();
  V->WheelParams()->WheelAction = 2;
  TPoint mid = InWindow(F.get(), V, V->Width() / 2, V->Height() / 2);
  for (int i = 0; i < 20; ++i) Headless::Wheel(F.get(), mid.X, mid.Y, -1);
  Application->ProcessMessages();
  EXPECT_DOUBLE_EQ(V->ZoomX(), top);
  for (int i = 0; i < 150; ++i) F->BtnZoomIn->Click();  // "Zoom out"
  Application->ProcessMessages();
  EXPECT_GE(V->ZoomX(), TQuillotView::MinZoom);
}

// A JPEG cut short opens and shows the rows it holds, as other viewers show it; one cut before any
// picture data is refused with the open-error message.
TEST_F(MainWindowTest, JpegCutShortShowsWhatItHolds) {
  auto F = NewForm();
  const std::string Full = WritePicture("full.jpg", 64, 64);
  std::ifstream In(Full, std::ios::binary);
  const std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  const size_t Scan = Bytes.find("\xFF\xDA");
  ASSERT_NE(Scan, std::string::npos);
  const fs::path Cut = Dir / "cut.jpg", Head = Dir / "head.jpg";
  WriteFile(Cut, Bytes.substr(0, Scan + (Bytes.size() - Scan) / 2));
  WriteFile(Head, Bytes.substr(0, Scan + 14));
  int32_t Boxes = 0;
  MessageBoxHook = [&](const std::string&, const std::string&, uint32_t) {
    ++Boxes;
    return IDOK;
  };

  AnswerDialogWith(Cut.string());
  F->BtnOpen->Click();
  ASSERT_TRUE(F->ImageLoaded);
  EXPECT_EQ(Boxes, 0);
  TQxBitmap* P = F->QuillotDis->GetLayer(0)->Bitmap;
  EXPECT_EQ(P->Width(), 64);
  const TQxRGB Top = P->GetPixel24(1, 1);  // written as blue 9, green 13, red 200
  EXPECT_NEAR(Top.r, 200, 24);
  EXPECT_NEAR(Top.g, 13, 24);
  EXPECT_NEAR(Top.b, 9, 24);

  AnswerDialogWith(Head.string());
  F->BtnOpen->Click();
  EXPECT_FALSE(F->ImageLoaded);
  EXPECT_EQ(Boxes, 1);
}

// A PNG cut short opens with the rows it holds, as a cut JPEG does and as the open dialog's preview shows
// it; one cut inside its header is refused. The file is written by ImageMagick, stored without compression
// so that the cut falls inside the picture's lower half.
TEST_F(MainWindowTest, PngCutShortOpensWithTheRowsItHolds) {
  if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick is not installed";
  const fs::path Full = Dir / "full.png", Cut = Dir / "cut.png", Head = Dir / "head.png";
  ASSERT_EQ(std::system(("convert -size 64x10 'xc:rgb(200,13,9)' -size 64x54 'xc:rgb(9,13,200)' -append "
                         "-define png:compression-level=0 -define png:color-type=2 '" + Full.string() + "'")
                            .c_str()),
            0);
  std::ifstream In(Full, std::ios::binary);
  const std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  WriteFile(Cut, Bytes.substr(0, Bytes.size() * 3 / 4));
  WriteFile(Head, Bytes.substr(0, 40));
  auto F = NewForm();
  int32_t Boxes = 0;
  MessageBoxHook = [&](const std::string&, const std::string&, uint32_t) {
    ++Boxes;
    return IDOK;
  };

  AnswerDialogWith(Cut.string());
  F->BtnOpen->Click();
  ASSERT_TRUE(F->ImageLoaded);
  EXPECT_EQ(Boxes, 0);
  TQxBitmap* P = F->QuillotDis->GetLayer(0)->Bitmap;
  EXPECT_EQ(P->Width(), 64);
  EXPECT_EQ(P->Height(), 128);  // 64 rows and their reflection below
  for (int32_t y : {0, 9, 10, 20}) {  // a red band of 10 rows, then blue
    const TQxRGB C = P->GetPixel24(5, y);
    EXPECT_EQ((std::vector<int>{C.r, C.g, C.b}), (y < 10 ? std::vector<int>{200, 13, 9} : std::vector<int>{9, 13, 200}))
        << "row " << y;
  }

  AnswerDialogWith(Head.string());
  F->BtnOpen->Click();
  EXPECT_FALSE(F->ImageLoaded);
  EXPECT_EQ(Boxes, 1);
}

// A PNG of which not one row can be read is refused with the open error, however its data breaks off:
// right after the image data's chunk header, inside the zlib header, or with a zlib header that is wrong.
// The files are ImageMagick's, cut or altered at test time.
TEST_F(MainWindowTest, APngWithoutOneReadableRowIsRefused) {
  if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick is not installed";
  const fs::path Full = Dir / "full.png";
  ASSERT_EQ(std::system(("convert -size 64x64 'xc:rgb(200,13,9)' -strip -depth 8 -define png:color-type=2 '" +
                         Full.string() + "'").c_str()),
            0);
  std::ifstream In(Full, std::ios::binary);
  std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  const size_t Idat = Bytes.find("IDAT");
  ASSERT_NE(Idat, std::string::npos);
  std::string BadHeader = Bytes;
  BadHeader[Idat + 5] = 0;  // the zlib header's check fails (the chunk's CRC is not checked for image data)
  const std::pair<const char*, std::string> Cases[] = {
      {"cut after the chunk header", Bytes.substr(0, Idat + 4)},
      {"cut inside the zlib header", Bytes.substr(0, Idat + 5)},
      {"wrong zlib header", BadHeader},
  };
  auto F = NewForm();
  std::vector<std::string> Texts;
  MessageBoxHook = [&](const std::string& T, const std::string&, uint32_t) {
    Texts.push_back(T);
    return IDOK;
  };
  for (const auto& [What, Data] : Cases) {
    SCOPED_TRACE(What);
    const fs::path P = Dir / "cut.png";
    WriteFile(P, Data);
    Texts.clear();
    AnswerDialogWith(P.string());
    F->BtnOpen->Click();
    EXPECT_FALSE(F->ImageLoaded);
    EXPECT_EQ(Texts, std::vector<std::string>{"Can not open file"});
  }
}

// The file chooser's own labels, buttons and messages follow the chosen language, and fall back to
// English where a language file lacks them.
TEST_F(MainWindowTest, FileChooserSpeaksTheChosenLanguage) {
  CopyLanguage("German.isl");
  auto F = NewForm();
  F->ApplyLanguage(1);
  EXPECT_EQ(FileChooserTexts.FileName, "Datei&name:");
  EXPECT_EQ(FileChooserTexts.FileNotFound,
            "Die Datei wurde nicht gefunden.\nÜberprüfen Sie den Dateinamen, und wiederholen Sie den Vorgang.");
  TOpenFileNameData D;
  D.Filter = "Bilder|*.png";
  D.InitialDir = Dir.string();
  auto C = std::make_unique<TFileChooser>(Application, D);
  C->Show();
  Application->ProcessMessages();
  std::vector<std::string> Captions;
  for (int32_t i = 0; i < C->ControlCount(); ++i) Captions.push_back(C->Controls(i)->Caption());
  EXPECT_NE(std::find(Captions.begin(), Captions.end(), "Ö&ffnen"), Captions.end());
  EXPECT_NE(std::find(Captions.begin(), Captions.end(), "Abbrechen"), Captions.end());
  fs::create_directories("screenshots");
  EXPECT_TRUE(Headless::SaveWindowPng(C.get(), "screenshots/file_chooser_german.png"));
  C.reset();
  // A language file without the chooser's texts leaves them English.
  WriteFile(Dir / "Languages" / "German.isl", "[Messages]\nMs_Error=Fehler\n");
  F->ApplyLanguage(1);
  EXPECT_EQ(FileChooserTexts.FileName, "File &name:");
  EXPECT_EQ(FileChooserTexts.Cancel, "Cancel");
}

namespace {

// The window's tab stops in the order Tab visits them from the first, by name.
std::vector<std::string> TabWalk(TFrmQuorvel* F, bool Forward) {
  std::vector<std::string> Seen;
  F->SelectNext(nullptr, true, true);
  Application->ProcessMessages();
  for (int32_t i = 0; i < 40; ++i) {
    TWinControl* A = F->ActiveControl();
    if (!A || (!Seen.empty() && A->Name() == Seen.front())) break;
    Seen.push_back(A->Name());
    Headless::Key(F, VK_TAB, Forward ? TShiftState() : TShiftState(ssShift));
    Application->ProcessMessages();
  }
  return Seen;
}

TEST_F(MainWindowTest, ToolBarsAreTabStopsWalkedByArrows) {
  auto F = NewForm();
  F->SetBounds(0, 0, 740, 540);
  F->Show();
  Application->ProcessMessages();
  // Each bar is one stop, in reading order: the top bar, the zoom bar under the picture, then the
  // settings at the right.
  auto Order = TabWalk(F.get(), true);
  ASSERT_GE(Order.size(), 4u);
  EXPECT_EQ(Order[0], "KvPanel1");
  EXPECT_EQ(Order[1], "KvPanel6");
  EXPECT_EQ(Order[2], "KvPageControl1");
  EXPECT_EQ(std::count(Order.begin(), Order.end(), "KvPanel1"), 1);
  // Shift+Tab walks the same stops backwards.
  auto Back = TabWalk(F.get(), false);
  ASSERT_EQ(Back.size(), Order.size());
  EXPECT_TRUE(std::equal(Order.begin() + 1, Order.end(), Back.rbegin()));

  // The top bar marks Open; Right passes over the disabled Save As and wraps; Home and End go to the ends.
  F->KvPanel1->SetFocus();
  Application->ProcessMessages();
  EXPECT_EQ(F->KvPanel1->MarkedButton(), F->BtnOpen);
  EXPECT_TRUE(F->BtnOpen->FocusMarked());
  const struct {
    uint16_t Key;
    TKvToolButton* Marked;
  } Walk[] = {{VK_RIGHT, F->BtnNewVer}, {VK_RIGHT, F->BtnOpen}, {VK_LEFT, F->BtnNewVer},
              {VK_HOME, F->BtnOpen},    {VK_END, F->BtnNewVer},  {VK_DOWN, F->BtnOpen}};
  for (const auto& W : Walk) {
    Headless::Key(F.get(), W.Key);
    Application->ProcessMessages();
    EXPECT_EQ(F->KvPanel1->MarkedButton(), W.Marked) << W.Key;
    EXPECT_EQ(F->ActiveControl(), F->KvPanel1) << "the arrows left the bar";
  }
  EXPECT_FALSE(F->BtnNewVer->FocusMarked());

  // The zoom bar: Space shows the press and clicks on release, Enter clicks at once; the bar remembers the
  // marked button when the focus leaves and comes back, and shows no mark without the focus.
  int32_t Fits = 0, Reals = 0;
  F->BtnFit->OnClick = [&](TObject*) { ++Fits; };
  F->BtnReal->OnClick = [&](TObject*) { ++Reals; };
  F->KvPanel6->SetFocus();
  Application->ProcessMessages();
  EXPECT_EQ(F->KvPanel6->MarkedButton(), F->BtnFit);
  EXPECT_FALSE(F->BtnOpen->FocusMarked());
  Headless::KeyDown(F.get(), VK_SPACE);
  Application->ProcessMessages();
  EXPECT_EQ(F->BtnFit->Look(), TKvToolButton::lookPressed);
  EXPECT_EQ(Fits, 0);
  Headless::KeyUp(F.get(), VK_SPACE);
  Application->ProcessMessages();
  EXPECT_EQ(F->BtnFit->Look(), TKvToolButton::lookUp);
  EXPECT_EQ(Fits, 1);
  Headless::Key(F.get(), VK_RIGHT);
  Headless::Key(F.get(), VK_RETURN);
  Application->ProcessMessages();
  EXPECT_EQ(Reals, 1);
  EXPECT_EQ(Fits, 1);
  Headless::Key(F.get(), VK_TAB);
  Application->ProcessMessages();
  EXPECT_EQ(F->KvPanel6->MarkedButton(), nullptr);
  EXPECT_FALSE(F->BtnReal->FocusMarked());
  Headless::Key(F.get(), VK_TAB, TShiftState(ssShift));
  Application->ProcessMessages();
  EXPECT_EQ(F->KvPanel6->MarkedButton(), F->BtnReal);
  // A Space let go after the focus left presses nothing.
  Headless::KeyDown(F.get(), VK_SPACE);
  Application->ProcessMessages();
  EXPECT_EQ(F->BtnReal->Look(), TKvToolButton::lookPressed);
  F->BtnOpen->SetEnabled(false);  // a stray press can open no dialog
  F->BtnNewVer->SetEnabled(false);
  F->QuillotDis->SetFocus();
  Application->ProcessMessages();
  Headless::KeyUp(F.get(), VK_SPACE);
  Application->ProcessMessages();
  EXPECT_EQ(Reals, 1);
  EXPECT_EQ(F->BtnReal->Look(), TKvToolButton::lookUp);
}

}  // namespace

