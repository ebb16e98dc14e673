// The open dialog: its type list, the entry chosen from a name, the names it returns, and the preview pane
// driven through the chooser by keys and clicks.
#include <gtest/gtest.h>

#include <functional>

#include "controls/kv_checks.h"
#include "controls/kv_labels.h"
#include "imaging/dialogs/dialog_controls.h"
#include "imaging/view/mview.h"
#include "imaging/dialogs/message_table.h"
#include "imaging/dialogs/open_dialog.h"
#include "imaging/foundation/services.h"
#include "imaging/vector/vect.h"
#include "imaging/view/view.h"
#include "platform/base/streams.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/draw_work.h"
#include "platform/ui/std_ctrls.h"
#include "dialogs_fixture.h"
#include "tests/imaging/io/emf_maker.h"

namespace {

using namespace qvdlg;

std::string HdpPattern() {
  auto& cs = QxCodecServices;
  return cs.WicAvailable && cs.WicAvailable() ? "*.wdp;*.hdp" : "";
}

class OpenDialogTest : public DialogsTest {};

TEST_F(OpenDialogTest, TypeListsComeFromTheRegistry) {
  const std::string hdp = HdpPattern();
  const std::string common =
      "*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif;*.gif;*.jpg;*.jpeg;*.jpe;*.jif;*.pcx;*.bmp;*.dib;*.rle;*.ico;*.cur;*.png;"
      "*.dcm;*.dic;*.dicom;*.v2;*.wmf;*.emf;*.tga;*.targa;*.vda;*.icb;*.vst;*.pix;*.pxm;*.ppm;*.pgm;*.pbm;*.wbmp;"
      "*.jp2;*.j2k;*.jpc;*.j2c;*.dcx;*.crw;*.cr2;*.nef;*.raw;*.pef;*.raf;*.x3f;*.bay;*.orf;*.srf;*.mrw;*.dcr;*.sr2;"
      "*.psd;*.qxv;*.lyr;*.all" +
      (hdp.empty() ? "" : ";" + hdp) + ";*.avi;*.mpg;*.wmv";
  const std::string open =
      "Common Graphic Files (" + common + ")|" + common +
      "|All Files (*.*)|*.*"
      "|TIFF Bitmap (*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif)|*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif"
      "|CompuServe Bitmap (*.gif)|*.gif|JPEG Bitmap (*.jpg;*.jpeg;*.jpe;*.jif)|*.jpg;*.jpeg;*.jpe;*.jif"
      "|PaintBrush (*.pcx)|*.pcx|Windows Bitmap (*.bmp;*.dib;*.rle)|*.bmp;*.dib;*.rle|Windows Icon (*.ico)|*.ico"
      "|Windows Cursor (*.cur)|*.cur|Portable Network Graphics (*.png)|*.png"
      "|DICOM Bitmap (*.dcm;*.dic;*.dicom;*.v2)|*.dcm;*.dic;*.dicom;*.v2|Windows Metafile (*.wmf)|*.wmf"
      "|Enhanced Windows Metafile (*.emf)|*.emf"
      "|Targa Bitmap (*.tga;*.targa;*.vda;*.icb;*.vst;*.pix)|*.tga;*.targa;*.vda;*.icb;*.vst;*.pix"
      "|Portable Pixmap, GrayMap, BitMap (*.pxm;*.ppm;*.pgm;*.pbm)|*.pxm;*.ppm;*.pgm;*.pbm"
      "|Wireless Bitmap (*.wbmp)|*.wbmp|JPEG2000 (*.jp2)|*.jp2|JPEG2000 Code Stream (*.j2k;*.jpc;*.j2c)|*.j2k;*.jpc;*.j2c"
      "|Multipage PCX (*.dcx)|*.dcx"
      "|Camera RAW (*.crw;*.cr2;*.nef;*.raw;*.pef;*.raf;*.x3f;*.bay;*.orf;*.srf;*.mrw;*.dcr;*.sr2)|"
      "*.crw;*.cr2;*.nef;*.raw;*.pef;*.raf;*.x3f;*.bay;*.orf;*.srf;*.mrw;*.dcr;*.sr2"
      "|Photoshop PSD (*.psd)|*.psd|Vectorial objects (*.qxv)|*.qxv|Layers (*.lyr)|*.lyr"
      "|Layers and objects (*.all)|*.all" +
      (hdp.empty() ? "" : "|Microsoft HD Photo (" + hdp + ")|" + hdp) +
      "|Video for Windows (*.avi)|*.avi|Mpeg (*.mpeg;*.mpg)|*.mpeg;*.mpg|Windows Media Video (*.wmv)|*.wmv";
  EXPECT_EQ(QxBuildFilter(TQxFilterKind::fkOpen, TMsgLanguage::msEnglish), open);

  const std::string save =
      "TIFF Bitmap (*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif)|*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif"
      "|CompuServe Bitmap (*.gif)|*.gif|JPEG Bitmap (*.jpg;*.jpeg;*.jpe;*.jif)|*.jpg;*.jpeg;*.jpe;*.jif"
      "|PaintBrush (*.pcx)|*.pcx|Windows Bitmap (*.bmp;*.dib;*.rle)|*.bmp;*.dib;*.rle|Windows Icon (*.ico)|*.ico"
      "|Portable Network Graphics (*.png)|*.png"
      "|Targa Bitmap (*.tga;*.targa;*.vda;*.icb;*.vst;*.pix)|*.tga;*.targa;*.vda;*.icb;*.vst;*.pix"
      "|Portable Pixmap, GrayMap, BitMap (*.pxm;*.ppm;*.pgm;*.pbm)|*.pxm;*.ppm;*.pgm;*.pbm"
      "|Wireless Bitmap (*.wbmp)|*.wbmp|JPEG2000 (*.jp2)|*.jp2|JPEG2000 Code Stream (*.j2k;*.jpc;*.j2c)|*.j2k;*.jpc;*.j2c"
      "|PostScript Level 2 (*.ps;*.eps)|*.ps;*.eps|Adobe PDF (*.pdf)|*.pdf|Multipage PCX (*.dcx)|*.dcx"
      "|Photoshop PSD (*.psd)|*.psd|Vectorial objects (*.qxv)|*.qxv|Layers (*.lyr)|*.lyr"
      "|Layers and objects (*.all)|*.all" +
      (hdp.empty() ? "" : "|Microsoft HD Photo (" + hdp + ")|" + hdp) + "|Video for Windows (*.avi)|*.avi";
  EXPECT_EQ(QxBuildFilter(TQxFilterKind::fkSave, TMsgLanguage::msEnglish), save);

  // The common entry and "All Files" speak the dialog's language.
  std::string de = QxBuildFilter(TQxFilterKind::fkOpen, TMsgLanguage::msGerman);
  EXPECT_EQ(de.rfind("Allgemeine Bilddateien (*.tif;", 0), 0u);
  EXPECT_NE(de.find("|Alle Dateien (*.*)|*.*|TIFF Bitmap"), std::string::npos);
  EXPECT_NE(de.find("|Video für Windows (*.avi)|*.avi|"), std::string::npos);
}

TEST_F(OpenDialogTest, FilterIndexComesFromTheName) {
  const std::string open = QxBuildFilter(TQxFilterKind::fkOpen, TMsgLanguage::msEnglish);
  const std::string save = QxBuildFilter(TQxFilterKind::fkSave, TMsgLanguage::msEnglish);
  struct Case {
    const std::string* Filter;
    const char* Name;
    int32_t Index;
  };
  const Case cases[] = {
      {&open, "photo.PNG", 1},  // the common entry lists it first
      {&open, "noext", 1},      {&save, "a.tif", 1},  {&save, "/x/y.z/a.TIFF", 1}, {&save, "a.gif", 2},
      {&save, "a.jpg", 3},      {&save, "a.pcx", 4},  {&save, "a.png", 7},          {&save, "a.j2k", 12},
      {&save, "a.psd", 16},     {&save, "a.xyz", 1},  {&save, ".png", 1}};
  for (const Case& c : cases) EXPECT_EQ(QxFilterIndexOfName(*c.Filter, c.Name), c.Index) << c.Name;
  // Video comes last, after HD Photo where that is registered.
  EXPECT_EQ(QxFilterIndexOfName(save, "a.avi"), HdpPattern().empty() ? 20 : 21);
  EXPECT_EQ(QxFilterPattern(save, 7), "*.png");
  EXPECT_EQ(QxFilterPattern(save, 99), "");

  // A dialog with FilterIndex 0 opens on the name's entry; an index past the list opens on the first.
  TOpenQuillotDialog d(nullptr);
  d.SetFileName((Dir / "PICTURE.PNG").string());
  int32_t shown = -1;
  d.DialogFunction = [&](TOpenFileNameData& D) {
    shown = D.FilterIndex;
    return false;
  };
  const int32_t last = static_cast<int32_t>(std::count(open.begin(), open.end(), '|') + 1) / 2;
  ASSERT_FALSE(QxFilterPattern(open, last).empty());
  ASSERT_TRUE(QxFilterPattern(open, last + 1).empty());
  for (const auto& [Set, Shown] : {std::pair{0, 1}, std::pair{2, 2}, std::pair{last, last}, std::pair{last + 1, 1}}) {
    d.SetFilterIndex(Set);
    EXPECT_FALSE(d.ShowDialog());
    EXPECT_EQ(shown, Shown) << Set;
  }
}

TEST_F(OpenDialogTest, InitialDirLosesATrailingDelimiter) {
  TOpenQuillotDialog d(nullptr);
  const std::pair<const char*, const char*> cases[] = {
      {"/tmp/pictures/", "/tmp/pictures"}, {"/", "/"},   {"C:\\", "C:\\"}, {"C:\\Photos\\", "C:\\Photos"},
      {"x", "x"},                           {"", ""}};
  for (auto& c : cases) {
    d.SetInitialDir(c.first);
    EXPECT_EQ(d.InitialDir(), c.second) << c.first;
  }
}

TEST_F(OpenDialogTest, MultiSelectionGivesEveryNameInOrder) {
  TOpenQuillotDialog d(nullptr);
  d.Options.Include(TOpenOption::ofAllowMultiSelect);
  d.DialogFunction = [](TOpenFileNameData& D) {
    D.FileName = std::string("/pics\0b.png\0a.png\0/elsewhere/c.png", 34);
    return true;
  };
  ASSERT_TRUE(d.ShowDialog());
  ASSERT_EQ(d.Files()->Count(), 3);
  EXPECT_EQ(d.Files()->Strings(0), "/pics/b.png");
  EXPECT_EQ(d.Files()->Strings(1), "/pics/a.png");
  EXPECT_EQ(d.Files()->Strings(2), "/elsewhere/c.png");
  EXPECT_EQ(d.FileName(), "/pics/b.png");
  // One name in that mode is the whole path.
  d.DialogFunction = [](TOpenFileNameData& D) {
    D.FileName = "/pics/only.png";
    return true;
  };
  ASSERT_TRUE(d.ShowDialog());
  ASSERT_EQ(d.Files()->Count(), 1);
  EXPECT_EQ(d.FileName(), "/pics/only.png");
}

TEST_F(OpenDialogTest, RefusedCloseKeepsTheChooserOpenAndCancelChangesNothing) {
  std::string a = WritePicture("a.png", 20, 10);
  TOpenQuillotDialog d(nullptr);
  d.SetInitialDir(Dir.string());
  int asked = 0;
  std::string seen;
  d.OnCanClose = [&](TObject* S, bool& Can) {
    auto* dlg = static_cast<TOpenQuillotDialog*>(S);
    if (dlg->Files()->Count() > 0) seen = dlg->Files()->Strings(0);
    Can = ++asked > 1;
  };
  // Each Enter once the one before is handled and the pane has shown the preview.
  bool Typed = false;
  d.OnSelectionChange = [&](TObject*) {
    if (Typed) return;
    Typed = true;
    InputInTurn({KeyStep(VK_RETURN) /* refused */, KeyStep(VK_RETURN) /* accepted */});
  };
  Headless::TypeToTop(a);
  ASSERT_TRUE(d.ShowDialog());
  d.OnSelectionChange = nullptr;
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(seen, a);
  EXPECT_EQ(d.FileName(), a);
  EXPECT_EQ(d.Files()->Count(), 1);
  // Escape: no change to the name or the entry.
  d.SetFilterIndex(5);
  Headless::KeyToTop(VK_ESCAPE);
  EXPECT_FALSE(d.ShowDialog());
  EXPECT_EQ(d.FileName(), a);
  EXPECT_EQ(d.FilterIndex(), 5);
}

// What the pane showed when a selection had been previewed.
struct TPaneState {
  std::string Pic1, Pic2, Pic3, Info1, Info2;
  bool PreviewShown = false, FramesShown = false, PreviewEnabled = false, ZoomEnabled = false, PlayEnabled = false;
  bool ProgressShown = false, PictureShown = false;
  int32_t Frames = 0;
};
TPaneState StateOf(TOpenQuillotDialog& D) {
  TPaneState s;
  s.Pic1 = D.PicLabel1->Caption();
  s.Pic2 = D.PicLabel2->Caption();
  s.Pic3 = D.PicLabel3->Caption();
  s.Info1 = D.InfoLabel1->Caption();
  s.Info2 = D.InfoLabel2->Caption();
  s.PreviewShown = D.PreviewView()->Visible();
  s.FramesShown = D.ThumbnailView()->Visible();
  s.PreviewEnabled = D.PreviewButton->Enabled();
  s.ZoomEnabled = D.ZoomCombo->Enabled();
  s.PlayEnabled = D.PlayButton->Enabled();
  s.Frames = D.FrameCount();
  s.ProgressShown = D.ProgressBar->Visible();
  s.PictureShown = !D.PreviewView()->IsImageEmpty();
  return s;
}

class PaneTest : public DialogsTest {
 protected:
  // Runs the dialog, types Path, and hands the pane's state after the preview to Check; Then runs on the
  // chooser window once the first preview is in (to queue more input).
  bool Run(TOpenQuillotDialog& D, const std::string& Path, std::function<void(TFileChooser*)> Then = nullptr) {
    D.SetInitialDir(Dir.string());
    bool first = true;
    D.OnSelectionChange = [&, Then](TObject*) {
      States.push_back(StateOf(D));
      if (first && Then) Then(D.DialogWindow());
      first = false;
    };
    Headless::TypeToTop(Path);
    // Enter once the name is in and the pane has shown its preview: pressed while it is read, it would be
    // left out.
    if (!Then) Application->QueueAfterInput([] { Headless::KeyToTop(VK_RETURN); });
    bool ok = D.ShowDialog();
    D.OnSelectionChange = nullptr;  // it refers to this call's locals
    return ok;
  }
  std::vector<TPaneState> States;
};

TEST_F(PaneTest, APictureShowsItsFactsInTheDialogsLanguage) {
  // 640 x 480, 24 bit, exactly 100 000 bytes on disk (padding after the picture's end).
  std::string path = WritePicture("photo.png", 640, 480, -1);
  ASSERT_LT(fs::file_size(path), 100000u);
  fs::resize_file(path, 100000);
  struct Case {
    TMsgLanguage Lang;
    const char* Pic1;
    const char* Pic2;
    const char* Info2;
    const char* Shot;
  };
  const Case cases[] = {
      {TMsgLanguage::msEnglish, "640 x 480 pixel", "16777216 Colors (24 bit)", "File: 97 KB   Mem: 900 KB",
       "open_dialog_en.png"},
      {TMsgLanguage::msGerman, "640 x 480 Pixel", "16777216 Farben (24 Bit)", "Datei: 97 KB   Speicher: 900 KB",
       "open_dialog_de.png"}};
  for (const Case& c : cases) {
    States.clear();
    TOpenQuillotDialog d(nullptr);
    d.MsgLanguage = c.Lang;
    bool shot = false;
    ASSERT_TRUE(Run(d, path, [&](TFileChooser* W) {
      W->Repaint();
      shot = Headless::SaveWindowPng(W, ShotPath(c.Shot));
      Headless::Key(W, VK_RETURN);
    }));
    EXPECT_TRUE(shot);
    ASSERT_FALSE(States.empty());
    const TPaneState& s = States.back();
    EXPECT_EQ(s.Pic1, c.Pic1);
    EXPECT_EQ(s.Pic2, c.Pic2);
    EXPECT_EQ(s.Info2, c.Info2);
    EXPECT_EQ(s.Info1, "Portable Network Graphics (PNG)");
    EXPECT_TRUE(s.PreviewShown);
    EXPECT_FALSE(s.FramesShown);
    EXPECT_TRUE(s.PreviewEnabled && s.ZoomEnabled);
    EXPECT_FALSE(s.PlayEnabled);
    EXPECT_EQ(d.FileName(), path);
    EXPECT_EQ(d.PreviewFrameIndex, 0);
  }
}

TEST_F(PaneTest, FactsOfSmallAndHugePictures) {
  TOpenQuillotDialog d(nullptr);
  d.MsgLanguage = TMsgLanguage::msEnglish;
  TIOParamsVals p;
  // A 1-bit picture of 100 x 10: rows of 16 bytes, 160 bytes in all; sizes below 1024 read as bytes.
  p.OriginalWidth = 100, p.OriginalHeight = 10, p.SamplesPerPixel = 1, p.BitsPerSample = 1, p.DpiX = 300, p.DpiY = 150;
  d.ShowFileInfo(&p);
  EXPECT_EQ(d.PicLabel1->Caption(), "100 x 10 pixel");
  EXPECT_EQ(d.PicLabel2->Caption(), "2 Colors (1 bit)");
  EXPECT_EQ(d.PicLabel3->Caption(), "300 x 150 dpi");
  EXPECT_EQ(d.InfoLabel2->Caption(), "File: 0 byte   Mem: 160 byte");
  // 100 000 x 100 000 at 24 bit is 30 GB: counted in 64 bits, not wrapped.
  p.OriginalWidth = p.OriginalHeight = 100000, p.SamplesPerPixel = 3, p.BitsPerSample = 8;
  d.ShowFileInfo(&p);
  EXPECT_EQ(d.InfoLabel2->Caption(), "File: 0 byte   Mem: 29296875 KB");
  // 48 bit and CMYK have words of their own; 32 bit is counted out.
  p.BitsPerSample = 16;
  d.ShowFileInfo(&p);
  EXPECT_EQ(d.PicLabel2->Caption(), "2^48 Colors (48 bit)");
  p.SamplesPerPixel = 4, p.BitsPerSample = 8;
  d.ShowFileInfo(&p);
  EXPECT_EQ(d.PicLabel2->Caption(), "16777216 Colors (32 bit)");
  p.SamplesPerPixel = 1, p.BitsPerSample = 32;
  d.ShowFileInfo(&p);
  EXPECT_EQ(d.PicLabel2->Caption(), "4294967296 Colors (32 bit)");
  d.ShowFileInfo(nullptr);
  EXPECT_EQ(d.PicLabel1->Caption(), "");
  EXPECT_EQ(d.InfoLabel2->Caption(), "");
}

// Three frames of different colours through Pillow (an outside writer).
std::string WriteFrames(const fs::path& Dir, const char* Name, const char* Format) {
  std::string path = (Dir / Name).string();
  std::string py = "from PIL import Image\n"
                   "fr=[Image.new('RGB',(60,40),c) for c in ((255,0,0),(0,255,0),(0,0,255))]\n"
                   "fr[0].save('" + path + "',format='" + Format + "',save_all=True,append_images=fr[1:])\n";
  std::ofstream((Dir / "frames.py").string()) << py;
  Shell("/usr/bin/python3 " + (Dir / "frames.py").string());
  return path;
}

TEST_F(PaneTest, FramesOfAGifAndATiffArePickedInThePreview) {
  if (!HavePillow()) GTEST_SKIP() << "Pillow is not installed";
  for (const auto& Case : {std::pair{"anim.gif", "GIF"}, std::pair{"pages.tif", "TIFF"}}) {
    // Named copies: a lambda may not take a structured binding in every compiler.
    const char* const name = Case.first;
    const char* const format = Case.second;
    std::string path = WriteFrames(Dir, name, format);
    ASSERT_TRUE(fs::exists(path));
    States.clear();
    TOpenQuillotDialog d(nullptr);
    d.MsgLanguage = TMsgLanguage::msEnglish;
    ASSERT_TRUE(Run(d, path, [&](TFileChooser* W) {
      // A click on the second thumbnail, the right arrow to the third, Enter.
      TPoint p = FormPos(d.ThumbnailView());
      Headless::Click(W, p.X + d.ThumbnailView()->ThumbWidth() + 20, p.Y + 40);
      Headless::Key(W, VK_RIGHT);
      W->Repaint();
      Headless::SaveWindowPng(W, ShotPath(std::string("open_dialog_frames_") + format + ".png"));
      Headless::Key(W, VK_RETURN);
    })) << name;
    ASSERT_FALSE(States.empty());
    const TPaneState& s = States.front();
    EXPECT_TRUE(s.FramesShown) << name;
    EXPECT_FALSE(s.PreviewShown);
    EXPECT_EQ(s.Frames, 3);
    EXPECT_EQ(s.Pic1, "60 x 40 pixel   3 frames");
    EXPECT_TRUE(s.PlayEnabled);
    EXPECT_FALSE(s.ZoomEnabled);
    EXPECT_EQ(d.PreviewFrameIndex, 2) << name;
    EXPECT_EQ(d.FileName(), path);
  }
}

TEST_F(PaneTest, AllFramesOffShowsTheFirstWithItsCount) {
  if (!HavePillow()) GTEST_SKIP() << "Pillow is not installed";
  std::string path = WriteFrames(Dir, "anim.gif", "GIF");
  TOpenQuillotDialog d(nullptr);
  d.MsgLanguage = TMsgLanguage::msEnglish;
  d.ShowAllFrames = false;
  ASSERT_TRUE(Run(d, path));
  ASSERT_FALSE(States.empty());
  EXPECT_TRUE(States.back().PreviewShown);
  EXPECT_EQ(States.back().Pic1, "60 x 40 pixel   3 frames");
}

TEST_F(PaneTest, AFolderOrABadFileEmptiesThePane) {
  fs::create_directories(Dir / "sub.png");
  std::ofstream((Dir / "bad.png").string()) << "not a picture at all";
  std::string good = WritePicture("good.png", 30, 20);
  TOpenQuillotDialog d(nullptr);
  d.MsgLanguage = TMsgLanguage::msEnglish;
  // The good picture first, then a bad one: the pane forgets the good one.
  ASSERT_TRUE(Run(d, good, [&](TFileChooser* W) {
    // Escape once the bad file's preview has been tried.
    InputInTurn({[&, W] {
                   for (size_t i = 0; i < good.size(); ++i) Headless::Key(W, VK_BACK);
                   Headless::Type(W, (Dir / "bad.png").string());
                 },
                 [W] { Headless::Key(W, VK_ESCAPE); }});
  }) == false);
  ASSERT_GE(States.size(), 2u);
  EXPECT_EQ(States.front().Pic1, "30 x 20 pixel");
  const TPaneState& bad = States.back();
  EXPECT_EQ(bad.Pic1, "");
  EXPECT_EQ(bad.Info1, "");
  EXPECT_EQ(bad.Info2, "");
  EXPECT_FALSE(bad.PreviewEnabled || bad.ZoomEnabled || bad.PlayEnabled);
  EXPECT_FALSE(bad.ProgressShown);
  // Closed after a good picture, the dialog keeps nothing of it for the next opening.
  States.clear();
  ASSERT_TRUE(Run(d, good));
  ASSERT_FALSE(States.empty());
  EXPECT_EQ(States.back().Pic1, "30 x 20 pixel");
  const TPaneState closed = StateOf(d);
  EXPECT_EQ(closed.Pic1 + closed.Info1 + closed.Info2, "");
}

// A JPEG cut short opens with the rows it holds: the pane shows them too and says the file is damaged.
TEST_F(PaneTest, ACutJpegShowsWhatOpensAndSaysItIsDamaged) {
  std::string path = WritePicture("cut.jpg", 400, 300);
  fs::resize_file(path, fs::file_size(path) * 4 / 10);
  for (const auto& Case : {std::pair{TMsgLanguage::msEnglish, "english"}, {TMsgLanguage::msGerman, "german"}}) {
    const TMsgLanguage lang = Case.first;
    const char* const name = Case.second;
    SCOPED_TRACE(name);
    States.clear();
    TOpenQuillotDialog d(nullptr);
    d.MsgLanguage = lang;
    bool shot = false;
    ASSERT_TRUE(Run(d, path, [&](TFileChooser* W) {
      W->Repaint();
      shot = Headless::SaveWindowPng(W, ShotPath(std::string("open_dialog_damaged_jpeg_") + name + ".png"));
      Headless::Key(W, VK_RETURN);
    }));
    EXPECT_TRUE(shot);
    ASSERT_FALSE(States.empty());
    const TPaneState& s = States.back();
    EXPECT_EQ(s.Pic1, lang == TMsgLanguage::msGerman ? "400 x 300 Pixel" : "400 x 300 pixel");
    EXPECT_NE(s.Info1.find(lang == TMsgLanguage::msGerman ? "beschädigt" : "damaged"), std::string::npos) << s.Info1;
    EXPECT_TRUE(s.PreviewShown && s.PreviewEnabled && s.PictureShown);
    // The sizes line ends before the Preview box, and the damaged note is whole in the dialog.
    TBitmap measure;
    measure.Canvas()->Font()->Assign(*d.InfoLabel2->Font());
    EXPECT_LT(d.InfoLabel2->Left() + measure.Canvas()->TextWidth(s.Info2), d.PreviewCheck->Left()) << s.Info2;
    measure.Canvas()->Font()->Assign(*d.InfoLabel1->Font());
    EXPECT_LE(d.InfoPanel->Left() + d.InfoLabel1->Left() + measure.Canvas()->TextWidth(s.Info1),
              d.PicturePanel->Left()) << s.Info1;
  }
}

// A PNG cut short (written by ImageMagick, stored, cut at three quarters) previews its rows (a red band of
// 10 rows, then blue) and says the
// file is damaged; opening gives the same rows. Cut inside its header it shows nothing, as it opens nothing.
TEST_F(PaneTest, ACutPngShowsWhatOpensAndSaysItIsDamaged) {
  if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick is not installed";
  const std::string full = (Dir / "full.png").string(), cut = (Dir / "cut.png").string(),
                    head = (Dir / "head.png").string();
  ASSERT_EQ(std::system(("convert -size 120x10 'xc:rgb(200,13,9)' -size 120x70 'xc:rgb(9,13,200)' -append "
                         "-define png:compression-level=0 -define png:color-type=2 '" + full + "'").c_str()),
            0);
  fs::copy_file(full, cut);
  fs::resize_file(cut, fs::file_size(full) * 3 / 4);
  fs::copy_file(full, head);
  fs::resize_file(head, 40);

  TOpenQuillotDialog d(nullptr);
  d.MsgLanguage = TMsgLanguage::msEnglish;
  bool shot = false;
  TQxRGB top{}, below{};
  ASSERT_TRUE(Run(d, cut, [&](TFileChooser* W) {
    W->Repaint();
    shot = Headless::SaveWindowPng(W, ShotPath("open_dialog_damaged_png.png"));
    if (TQxBitmap* b = d.PreviewView()->GetQxBitmap(); b && b->Height() == 80) {
      top = b->GetPixel24(3, 2);
      below = b->GetPixel24(3, 15);
    }
    Headless::Key(W, VK_RETURN);
  }));
  EXPECT_TRUE(shot);
  ASSERT_FALSE(States.empty());
  const TPaneState& s = States.back();
  EXPECT_EQ(s.Pic1, "120 x 80 pixel");
  EXPECT_NE(s.Info1.find("damaged"), std::string::npos) << s.Info1;
  EXPECT_TRUE(s.PreviewShown && s.PreviewEnabled && s.PictureShown);
  EXPECT_EQ((std::vector<int>{top.r, top.g, top.b}), (std::vector<int>{200, 13, 9}));
  EXPECT_EQ((std::vector<int>{below.r, below.g, below.b}), (std::vector<int>{9, 13, 200}));

  States.clear();
  TOpenQuillotDialog h(nullptr);
  h.MsgLanguage = TMsgLanguage::msEnglish;
  ASSERT_TRUE(Run(h, head));
  ASSERT_FALSE(States.empty());
  EXPECT_EQ(States.back().Info1, "");
  EXPECT_FALSE(States.back().PictureShown || States.back().PreviewEnabled);
}

// A file that opening refuses previews as unreadable: the pane is emptied as for a bad file, never a
// black or partial picture called damaged. A PNG of which no row can be read (cut right after its image
// data's chunk header), and a BMP and a TIFF cut short: the TIFF reader keeps the strips it read, yet a
// cut TIFF does not open; all written by ImageMagick at test time.
TEST_F(PaneTest, ACutFileThatDoesNotOpenPreviewsAsUnreadable) {
  if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick is not installed";
  auto make = [&](const std::string& Name, const std::string& Options) {
    const std::string p = (Dir / Name).string();
    EXPECT_EQ(std::system(("convert -size 96x64 gradient:'rgb(200,13,9)'-'rgb(9,13,200)' -depth 8 " + Options + " '" +
                           p + "'").c_str()),
              0);
    return p;
  };
  auto cutTo = [](const std::string& P, uintmax_t Size) {
    fs::resize_file(P, Size);
    return P;
  };
  const std::string png = make("nodata.png", "-strip -define png:color-type=2");
  const char* const kTiff = "-compress zip -define tiff:rows-per-strip=1";
  std::ifstream in(png, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t idat = bytes.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  const std::pair<const char*, std::string> cases[] = {
      {"png", cutTo(png, idat + 4)},
      {"bmp", cutTo(make("cut.bmp", "-type truecolor"), fs::file_size(make("full.bmp", "-type truecolor")) * 3 / 4)},
      // Deflate strips of one row each: the reader decodes the strips before the cut and keeps them.
      {"tiff", cutTo(make("cut.tif", kTiff), fs::file_size(make("full.tif", kTiff)) * 3 / 4)},
  };
  for (const auto& [what, path] : cases) {
    SCOPED_TRACE(what);
    States.clear();
    TOpenQuillotDialog d(nullptr);
    d.MsgLanguage = TMsgLanguage::msEnglish;
    TPaneState s;  // as the pane stands once the file is chosen
    bool chosen = false;
    ASSERT_TRUE(Run(d, path, [&, what = what](TFileChooser* W) {
      s = States.back();
      chosen = true;
      W->Repaint();
      Headless::SaveWindowPng(W, ShotPath(std::string("open_dialog_unreadable_") + what + ".png"));
      Headless::Key(W, VK_ESCAPE);
    }) == false);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(s.Pic1 + s.Info1 + s.Info2, "") << s.Info1;
    EXPECT_FALSE(s.PictureShown || s.PreviewEnabled);
  }
}

// Keys pressed while the pane reads a preview were aimed at the chooser as it was: Enter then would open a
// file the user has not seen yet. They are left out, and the chooser waits for the next key.
TEST_F(PaneTest, KeysPressedWhileAPreviewIsReadAreLeftOut) {
  std::string path = WritePicture("slow.png", 40, 30);
  TOpenQuillotDialog d(nullptr);
  d.MsgLanguage = TMsgLanguage::msEnglish;
  int Previews = 0;
  d.OnPreviewFile = [&](TObject*, TObject*, const std::string& Name, bool ParamsOnly) {
    ++Previews;
    Headless::KeyToTop(VK_RETURN);
    if (ParamsOnly)
      d.PreviewView()->GetIO()->ReadParamsFromFile(Name);
    else
      d.PreviewView()->GetIO()->LoadFromFileDetected(Name);
  };
  EXPECT_FALSE(Run(d, path, [](TFileChooser* W) { Headless::Key(W, VK_ESCAPE); }));
  EXPECT_GE(Previews, 1);
  ASSERT_FALSE(States.empty());
  EXPECT_EQ(States.back().Pic1, "40 x 30 pixel");
}

TEST_F(PaneTest, PreviewOffReadsOnlyTheFacts) {
  std::string path = WritePicture("facts.bmp", 33, 22);
  TOpenQuillotDialog d(nullptr);
  d.MsgLanguage = TMsgLanguage::msEnglish;
  d.PreviewCheck->SetChecked(false);
  ASSERT_TRUE(Run(d, path));
  ASSERT_FALSE(States.empty());
  EXPECT_EQ(States.back().Pic1, "33 x 22 pixel");
  EXPECT_TRUE(d.PreviewView()->IsImageEmpty() || d.PreviewView()->GetQxBitmap()->Width() <= 1);
  d.PreviewCheck->SetChecked(true);
}

}  // namespace

// A vector-objects file previews as its objects, in a vector view, over a picture of their extent.
TEST_F(PaneTest, AVectorObjectsFilePreviewsAsItsObjects) {
  TQuillotVect src(nullptr);
  TQxVObject box;
  box.Kind = TQxVObjectKind::qvkBox;
  box.x1 = 10, box.y1 = 10, box.x2 = 150, box.y2 = 100;
  box.PenColor = 0x0000FF;
  box.PenWidth = 3;
  box.BrushColor = 0x00C000;
  box.BrushStyle = TBrushStyle::bsSolid;
  src.AddObjectCopy(box);
  TQxVObject line;
  line.Kind = TQxVObjectKind::qvkLine;
  line.x1 = 0, line.y1 = 130, line.x2 = 200, line.y2 = 20;
  line.PenColor = 0xFF0000;
  line.PenWidth = 4;
  src.AddObjectCopy(line);
  TMemoryStream s;
  src.SaveObjectsToStream(&s);
  const std::string path = (Dir / "drawing.qxv").string();
  s.SaveToFile(path);

  TOpenQuillotDialog d(nullptr);
  d.MsgLanguage = TMsgLanguage::msEnglish;
  int32_t objects = -1, objectsOff = -1;
  TColor centre = clNone, centreOff = clNone;
  bool shot = false;
  ASSERT_TRUE(Run(d, path, [&](TFileChooser* W) {
    TQuillotVect* v = d.PreviewView();
    objects = v->ObjectCount();
    W->Repaint();
    const TPoint at = FormPos(v);
    centre = ColorToRGB(Headless::PixelAt(W, at.X + v->BitmapToScreenX(80), at.Y + v->BitmapToScreenY(55)));
    shot = Headless::SaveWindowPng(W, ShotPath("open_dialog_qxv.png"));
    // The information panel's controls where the pane's table puts them (labels grow with their text).
    EXPECT_EQ(d.InfoLabel1->BoundsRect().TopLeft(), Point(6, 6));
    EXPECT_EQ(d.InfoLabel2->BoundsRect().TopLeft(), Point(6, 29));
    EXPECT_EQ(d.PreviewCheck->BoundsRect(), Rect(195, 24, 325, 47));
    // Preview off: the pane shows nothing of the file, its objects included.
    d.PreviewCheck->SetChecked(false);
    W->Repaint();
    objectsOff = v->ObjectCount();
    centreOff = ColorToRGB(Headless::PixelAt(W, at.X + v->BitmapToScreenX(80), at.Y + v->BitmapToScreenY(55)));
    shot = shot && Headless::SaveWindowPng(W, ShotPath("open_dialog_qxv_preview_off.png"));
    d.PreviewCheck->SetChecked(true);
    Headless::Key(W, VK_RETURN);
  }));
  EXPECT_EQ(objects, 2);
  EXPECT_EQ(centre, TColor(0x00C000));
  EXPECT_EQ(objectsOff, 0);
  EXPECT_NE(centreOff, TColor(0x00C000));
  EXPECT_TRUE(shot);
  ASSERT_FALSE(States.empty());
  EXPECT_TRUE(States.back().PreviewShown);
  // The drawing's facts: the picture of its extent, 24 bits; 131 rows of 604 bytes.
  EXPECT_EQ(States.back().Pic1, "201 x 131 pixel");
  EXPECT_EQ(States.back().Info2, "File: " + std::to_string(fs::file_size(path)) + " byte   Mem: 77 KB");
  // Closed after a preview and opened again: no objects of the last file stay behind.
  EXPECT_EQ(d.PreviewView()->ObjectCount(), 0);
  int32_t reopened = -1;
  d.OnShow = [&](TObject*) {
    Application->Queue([&] {
      TFileChooser* W = d.DialogWindow();
      W->Repaint();
      reopened = d.PreviewView()->ObjectCount();
      shot = Headless::SaveWindowPng(W, ShotPath("open_dialog_qxv_reopened.png"));
      Headless::Key(W, VK_ESCAPE);
    });
  };
  EXPECT_FALSE(d.ShowDialog());
  d.OnShow = nullptr;
  EXPECT_EQ(reopened, 0);
  EXPECT_TRUE(shot);
}

// Files of a few bytes whose figures, pens and text reach far past any canvas preview at the cost of what
// the pane shows: the drawing work of the whole selection is counted, not timed.
TEST_F(PaneTest, FarReachingObjectsPreviewAtTheCostOfWhatShows) {
  SetTestFontMode(true);
  struct Case {
    const char* Name;
    std::function<void(TQxVObject&)> Make;  // the one object of an objects file; none for a metafile
  } cases[] = {
      {"ellipse to the end of the range",
       [](TQxVObject& o) {
         o.Kind = TQxVObjectKind::qvkEllipse;
         o.x1 = INT32_MIN, o.y1 = INT32_MIN, o.x2 = 10, o.y2 = 10;
         o.BrushStyle = TBrushStyle::bsSolid;
       }},
      {"dotted box from -5e6",
       [](TQxVObject& o) {
         o.Kind = TQxVObjectKind::qvkBox;
         o.x1 = -5000000, o.y1 = -5000000, o.x2 = 20, o.y2 = 30;
         o.PenStyle = TPenStyle::psDot;
       }},
      // Justified, 2^29 pixels wide, with a negative left margin that ends the first line two pixels into
      // the text area: each following character lands hundreds of millions of pixels further out.
      {"justified memo",
       [](TQxVObject& o) {
         o.Kind = TQxVObjectKind::qvkMemo;
         o.x1 = 250 - (1 << 29), o.y1 = 0, o.x2 = 250, o.y2 = 120;
         o.Text = std::string(31000, 'a');
         TQxLogFont f;
         f.Height = -30000;
         f.FaceName = "Arial";
         o.Font = f;
         o.TextAlign = 3;
         o.UniformFormat = true;
         const int32_t N = ((1 << 29) - 4) / 18000;
         o.MemoMargins[0] = -100.0 * 18000 * N / (1 << 29);
         o.MemoMargins[2] = -o.MemoMargins[0];
       }},
      // A pen 100,000 units wide strokes 25 long outlines of thousands of segments over the picture.
      {"metafile with an enormous pen", nullptr},
  };
  for (const Case& c : cases) {
    TMemoryStream s;
    if (c.Make) {
      TQuillotVect src(nullptr);
      TQxVObject o;
      c.Make(o);
      src.AddObjectCopy(o);
      src.SaveObjectsToStream(&s);
    } else {
      const std::vector<uint8_t> emf = qvemf::EnormousPenEmf();
      s.WriteBuffer(emf.data(), int64_t(emf.size()));
    }
    const std::string path = (Dir / (c.Make ? "far.qxv" : "far.emf")).string();
    s.SaveToFile(path);
    EXPECT_LT(fs::file_size(path), 1000u) << c.Name;

    TOpenQuillotDialog d(nullptr);
    d.MsgLanguage = TMsgLanguage::msEnglish;
    int32_t objects = -1, rows = 0;
    QvDrawWork() = {};
    ASSERT_TRUE(Run(d, path, [&](TFileChooser* W) {
      objects = d.PreviewView()->ObjectCount();
      rows = d.PreviewView()->GetQxBitmap()->Height();
      W->Repaint();
      Headless::Key(W, VK_RETURN);
    })) << c.Name;
    ASSERT_FALSE(States.empty()) << c.Name;
    EXPECT_TRUE(States.back().PreviewShown) << c.Name;
    EXPECT_EQ(objects, c.Make ? 1 : 0) << c.Name;
    EXPECT_LT(QvDrawWork().PathLength, 4e6) << c.Name;
    EXPECT_LT(QvDrawWork().Glyphs, 1000000) << c.Name;
    EXPECT_LT(QvDrawWork().TextOuts, 1000000) << c.Name;
    // Each of the metafile's figures costs the picture's rows (for its colours and its alpha), not once per
    // segment of its outline.
    EXPECT_GT(rows, 0) << c.Name;
    EXPECT_LE(QvDrawWork().StrokeRows, 2 * 25 * int64_t(rows) + 1000) << c.Name;
    States.clear();
  }
  SetTestFontMode(false);
}

// The pane's buttons and zoom list where they belong, and the thumbnails over a chessboard.
TEST_F(PaneTest, PaneControlsAndThumbnailGround) {
  TOpenQuillotDialog d(nullptr);
  const TRect zoom = d.ZoomCombo->BoundsRect(), play = d.PlayButton->BoundsRect(),
              preview = d.PreviewButton->BoundsRect();
  EXPECT_EQ(zoom, Rect(6, 5, 76, 26));
  EXPECT_EQ(play, Rect(85, 5, 108, 27));
  EXPECT_EQ(preview, Rect(110, 5, 133, 27));
  EXPECT_EQ(d.ThumbnailView()->BackgroundStyle(), TQxBackgroundStyle::qxbsChessboard);
  EXPECT_EQ(d.PreviewView()->BoundsRect(), Rect(6, 36, 239, 253));

  // The frames' thumbnails lie over a chessboard of 12-pixel squares: in the strip above them its squares
  // alternate every 12 pixels of the view's client, as painted.
  if (!HavePillow()) GTEST_SKIP() << "Pillow is not installed";
  d.MsgLanguage = TMsgLanguage::msEnglish;
  std::vector<TColor> strip;
  ASSERT_TRUE(Run(d, WriteFrames(Dir, "anim.gif", "GIF"), [&](TFileChooser* W) {
    TQuillotMView* v = d.ThumbnailView();
    W->Repaint();
    const TPoint at = FormPos(v);
    const int32_t edge = (v->Width() - v->ClientWidth()) / 2;  // the border (the scroll bar is below)
    for (int32_t x = 0; x < 48; ++x)
      strip.push_back(ColorToRGB(Headless::PixelAt(W, at.X + edge + x, at.Y + edge + 1)));
    Headless::SaveWindowPng(W, ShotPath("open_dialog_thumbnail_ground.png"));
    Headless::Key(W, VK_RETURN);
  }));
  ASSERT_EQ(strip.size(), 48u);
  for (size_t x = 0; x < strip.size(); ++x) EXPECT_EQ(strip[x], strip[x / 12 * 12]) << x;  // one colour a square
  EXPECT_NE(strip[0], strip[12]);
  EXPECT_EQ(strip[0], strip[24]);
  EXPECT_EQ(strip[12], strip[36]);
}


// The zoom list shows its fitting entry whole in every language of the message table, the buttons beside
// it moving along; pictured in English and German.
TEST_F(PaneTest, ZoomListFitsItsLongestEntryInEveryLanguage) {
  for (int32_t l = int32_t(TMsgLanguage::msEnglish); l <= int32_t(TMsgLanguage::msHungarian); ++l) {
    const TMsgLanguage lang = TMsgLanguage(l);
    SCOPED_TRACE(l);
    TOpenQuillotDialog d(nullptr);
    d.MsgLanguage = lang;
    d.SetInitialDir(Dir.string());
    bool looked = false;
    d.OnShow = [&](TObject*) {
      Application->Queue([&] {
        TFileChooser* W = d.DialogWindow();
        TBitmap measure;
        measure.Canvas()->Font()->Assign(*d.ZoomCombo->Font());
        const std::string fit = QxMessageText(145, lang);
        ASSERT_EQ(d.ZoomCombo->Items().front(), fit);
        // Text indent, sunken edges and the 16-pixel arrow button around the widest entry.
        int32_t widest = 0;
        for (const std::string& s : d.ZoomCombo->Items()) widest = std::max(widest, measure.Canvas()->TextWidth(s));
        EXPECT_GE(d.ZoomCombo->Width(), widest + 3 + 4 + 16) << fit;
        EXPECT_GE(d.PlayButton->Left(), d.ZoomCombo->Left() + d.ZoomCombo->Width() + 4);
        EXPECT_GE(d.PreviewButton->Left(), d.PlayButton->Left() + d.PlayButton->Width());
        EXPECT_LE(d.PreviewButton->Left() + d.PreviewButton->Width(), d.PicturePanel->Width());
        if (lang == TMsgLanguage::msGerman || lang == TMsgLanguage::msEnglish) {
          const std::string name = lang == TMsgLanguage::msGerman ? "german" : "english";
          d.ZoomCombo->SetEnabled(true);
          W->Repaint();
          EXPECT_TRUE(Headless::SaveWindowPng(W, ShotPath("open_dialog_zoom_list_" + name + ".png")));
        }
        looked = true;
        Headless::Key(W, VK_ESCAPE);
      });
    };
    EXPECT_FALSE(d.ShowDialog());
    EXPECT_TRUE(looked);
  }
}

// A picture far thinner than the pane still shows in the preview: its short side keeps a screen pixel.
TEST_F(PaneTest, AThinPictureStaysVisibleInThePreview) {
  std::string path = WritePicture("thin.png", 4, 6000);
  TOpenQuillotDialog d(nullptr);
  d.MsgLanguage = TMsgLanguage::msEnglish;
  int32_t zoomedWidth = 0, drawn = 0;
  ASSERT_TRUE(Run(d, path, [&](TFileChooser* W) {
    TQuillotVect* v = d.PreviewView();
    W->Repaint();
    zoomedWidth = v->ZoomedWidth();
    // The column the picture takes differs from the pane's ground beside it.
    const TPoint at = FormPos(v);
    const int32_t x = at.X + v->ImageLeft(), y = at.Y + v->ImageTop() + v->ZoomedHeight() / 2;
    drawn = Headless::PixelAt(W, x, y) != Headless::PixelAt(W, x + 8, y);
    Headless::SaveWindowPng(W, ShotPath("open_dialog_thin_picture.png"));
    Headless::Key(W, VK_RETURN);
  }));
  EXPECT_GE(zoomedWidth, 1);
  EXPECT_TRUE(drawn);
}
