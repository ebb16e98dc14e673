/*
 * Holds the state of a dialog that sets save options for one picture and shows what those options
 * would do to it. The callers set Params and the flags. Each control handler in the live half
 * copies its control into the working copy W, and only when a value changes. UpdatePreview then
 * writes W into the source view's I/O parameters, saves the picture to a stream to show its size,
 * and builds the result view. For JPEG and JPEG 2000 it loads the saved bytes back; for the other
 * formats it copies the source and reduces its colours. ControlsReady gates the handlers,
 * Activated gates the preview, and a page switch reloads W.
 */
#pragma once
// TfIOPreviews: the save-parameters dialog. The user picks the options of one of eight formats while the
// picture is shown as it is (source) and as the options would make it (result), with both sizes.
#include <cstdint>
#include <string>

#include "imaging/foundation/types.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/params.h"
#include "platform/ui/forms.h"

class TKvLabel;
class TKvButton;
class TKvCheckBox;
class TKvTrackBar;
class TQxUpDown;
class TKvGroupBox;
class TEdit;
class TImage;
class TColorDialog;
class TQuillotView;
class TQxComboBox;
class TQxPageControl;
class TQxTabSheet;
class TQxColorField;
class TQxProgressBar;
class TQuillotIO;

class TfIOPreviews : public TForm {
 public:
  explicit TfIOPreviews(TComponent* AOwner);
  ~TfIOPreviews() override;
  std::string ClassName() const override { return "TfIOPreviews"; }

  // ---- what the callers set
  TIOParamsVals* Params = nullptr;
  bool LockPreviewDefault = false;
  bool SimplifiedPages = false;
  // Passed to the source's SetBilevelConversion before each save. Its nonzero test becomes the
  // bilevel flag of the result's palette and colour reductions.
  uint8_t BilevelMode = 1;
  // Put on the cancel button of the palette picker that opens from the colour fields.
  std::string CancelCaption = "&Cancel";
  // The word after a size in bytes; UpdateLanguage replaces it.
  std::string BytesWord = "bytes";
  TQxPreviewPages PageFlags = 0;
  // UpdatePreview returns at once while this is false, so no preview is computed before it is set.
  bool Activated = false;
  // Every control handler returns at once while this is false. Handlers clear it around their own
  // SetText calls, and the page control clears it while a page switch is under way.
  bool ControlsReady = false;
  // Quillot1Progress shows Percent / ProgressDivisor + ProgressOffset. With a divisor of 2 the
  // save fills 0 to 50 and the load or reduction fills 50 to 100: 60 percent at offset 50 shows
  // 80.
  int32_t ProgressOffset = 0;
  int32_t ProgressDivisor = 1;

  void UpdateLanguage(TMsgLanguage Language);
  bool SelectPages(TQxPreviewPages Pages);
  void LoadWorkingCopy();
  void ShowWorkingCopy();
  // Reads the working copy W, not the controls, so a control whose handler has not run yet has no
  // effect on the preview.
  void UpdatePreview();

  // ---- TIFF compression list
  static bool TiffLzwAvailable();
  static int32_t TiffCompressionToIndex(int32_t Compression);
  static int32_t TiffIndexToCompression(int32_t Index);

  // ---- handlers
  void FormCreate(TObject* Sender);
  void FormActivate(TObject* Sender);
  void FormResize(TObject* Sender);
  void Button1Click(TObject* Sender);
  void Button3Click(TObject* Sender);
  void Button4Click(TObject* Sender);
  void SpeedButton1Click(TObject* Sender);
  void PageControl1Change(TObject* Sender);
  void PageControl1Changing(TObject* Sender, bool& AllowChange);
  void TrackBar13Change(TObject* Sender);
  void Edit22Change(TObject* Sender);
  void Edit16Change(TObject* Sender);
  void TrackBar2Change(TObject* Sender);
  void Edit15Change(TObject* Sender);
  void TrackBar1Change(TObject* Sender);
  void ComboBox2Click(TObject* Sender);
  void ComboBox16Change(TObject* Sender);
  void ComboBox5Click(TObject* Sender);
  void ComboBox18Change(TObject* Sender);
  void ComboBox6Change(TObject* Sender);
  void ComboBox8Change(TObject* Sender);
  void ComboBox10Change(TObject* Sender);
  void ComboBox14Click(TObject* Sender);
  void Panel3Click(TObject* Sender);
  void Panel4Click(TObject* Sender);
  void Panel1Click(TObject* Sender);
  void Panel5Click(TObject* Sender);
  void Quillot1ViewChange(TObject* Sender);
  void Quillot1Progress(TObject* Sender, int32_t Percent);

  // ---- the working copy
  struct TWorking {
    int32_t Quality = 0, ColorSpace = 0, DCTMethod = 0, Smooth = 0;
    bool OptimalHuffman = false, Progressive = false;
    // The edit and the track bar show this times 1000, so a rate of 1.5 appears as 1500.
    double Rate = 1.0;
    int32_t J2kColorSpace = 0;
    int32_t TiffCompression = 0, TiffImageIndex = 0, TiffPhotometric = 0, TiffXPos = 0, TiffYPos = 0;
    std::string DocumentName, ImageDescription, PageName;
    int32_t PageNumber = 0, PageCount = 0;
    // The TIFF pages take these from a list row of (samples, bits): colours row 4 gives 3 and 8.
    // Photometric row 5 forces 4 and 8.
    int32_t Samples = 3, Bits = 8;
    TQxLzwHook TiffLzwDecompress = nullptr, TiffLzwCompress = nullptr;
    // GifBits is the list row plus one, so rows 0 to 7 give 1 to 8 bits.
    int32_t GifImageIndex = 0, GifXPos = 0, GifYPos = 0, GifDelay = 0, GifBits = 8;
    bool GifTransparent = false, GifInterlaced = false;
    TQxRGB GifTranspColor{0, 0, 0}, GifBackground{0, 0, 0};
    TQxLzwHook GifLzwDecompress = nullptr, GifLzwCompress = nullptr;
    // These are list rows. UpdatePreview maps rows 0 to 4 (PCX 0 to 3) to bits and samples (1,1),
    // (4,1), (8,1), (8,3), (8,3). Compression is 0 for the first list row and 1 for any other.
    int32_t BmpCompression = 0, BmpColors = 0;
    int32_t PcxCompression = 0, PcxColors = 0;
    // Colour rows 0 to 2 map to bits and samples (1,1), (8,1), (8,3), as TgaColors does.
    int32_t PngColors = 0, PngFilter = 0, PngCompression = 0;
    bool PngInterlaced = false;
    TQxRGB PngBackground{0, 0, 0};
    int32_t TgaColors = 0;
    bool TgaCompressed = false;
    TQxRGB TgaBackground{0, 0, 0};
    std::string TgaName, TgaDescription;
  };
  TWorking W;

  // ---- controls (as placed on the form)
  TImage* Image1;
  TKvLabel *Label1, *Label2;
  // Quillot1 holds the source and drives the zoom and origin of Quillot2. Quillot2 holds the
  // result, and its I/O parameters carry the palette that the colour fields pick from.
  TQuillotView *Quillot1, *Quillot2;
  TQxProgressBar* ProgressBar1;
  TQxPageControl* PageControl1;
  // Button3 recomputes the preview by hand. Every handler enables Button4 through ApplyOn, and a
  // page switch disables it.
  TKvButton *Button1, *Button2, *Button3, *Button4;
  // While this is checked each change recomputes the preview at once; otherwise only Button3 does.
  TKvCheckBox* chkLockPreview;
  TColorDialog* ColorDialog1;
  TQxTabSheet *TabSheetJPEG1, *TabSheetJPEG2, *TabSheetTIFF1, *TabSheetTIFF2, *TabSheetGIF1, *TabSheetGIF2,
      *TabSheetBMP1, *TabSheetPCX1, *TabSheetPNG1, *TabSheetTGA1, *TabSheetJ20001;
  // JPEG
  TKvLabel *Label23, *Label26, *Label27, *Label57, *Label3, *Label4, *Label24, *Label25;
  TEdit *Edit22, *Edit23;
  TQxUpDown *UpDown11, *UpDown1, *UpDown2;
  TKvTrackBar* TrackBar13;
  TKvGroupBox* GroupBox5;
  TQxComboBox *ComboBox1, *ComboBox13;
  TKvCheckBox *CheckBox2, *CheckBox3;
  TKvLabel *Label72, *Label73, *Label74, *Label75, *Label76;
  TEdit* Edit16;
  TKvTrackBar* TrackBar2;
  // TIFF
  TKvLabel *Label5, *Label6, *Label7, *Label19, *Label12, *Label13, *Label14, *Label15, *Label16, *Label8, *Label10,
      *Label9, *Label11, *Label17, *Label18;
  TQxComboBox *ComboBox2, *ComboBox3, *ComboBox4;
  TEdit *Edit1, *Edit2, *Edit3, *Edit4, *Edit5, *Edit6, *Edit7, *Edit8;
  TKvGroupBox* GroupBox1;
  TKvLabel *Label81, *Label82, *Label77, *Label78, *Label79, *Label80;
  TQxComboBox *ComboBox16, *ComboBox17;
  // GIF
  TKvLabel *Label21, *Label20, *Label34, *Label35, *Label31, *Label32, *Label33, *Label36, *Label22, *Label28, *Label29,
      *Label30;
  TQxComboBox* ComboBox5;
  TEdit *Edit9, *Edit10, *Edit11, *Edit12;
  TKvCheckBox *CheckBox4, *CheckBox5;
  TQxColorField *Panel3, *Panel4;
  TKvGroupBox* GroupBox2;
  TKvLabel *Label87, *Label83, *Label84, *Label85, *Label86;
  TQxComboBox* ComboBox18;
  // BMP, PCX
  TKvLabel *Label37, *Label38, *Label39, *Label40, *Label41, *Label42;
  TQxComboBox *ComboBox6, *ComboBox7;
  TKvLabel *Label43, *Label44, *Label45, *Label46, *Label47, *Label48;
  TQxComboBox *ComboBox8, *ComboBox9;
  // PNG
  TKvLabel *Label49, *Label54, *Label55, *Label56, *Label50, *Label51, *Label52, *Label53;
  TQxComboBox *ComboBox10, *ComboBox11, *ComboBox12;
  TQxColorField* Panel1;
  TKvGroupBox* GroupBox3;
  TKvCheckBox* CheckBox6;
  // TGA
  TKvLabel *Label62, *Label63, *Label64, *Label65, *Label58, *Label59, *Label60, *Label61;
  TQxComboBox* ComboBox14;
  TQxColorField* Panel5;
  TKvCheckBox* CheckBox1;
  TEdit *Edit13, *Edit14;
  // JPEG 2000
  TKvLabel *Label66, *Label71, *Label67, *Label68, *Label69, *Label70;
  TEdit* Edit15;
  TKvTrackBar* TrackBar1;
  TQxComboBox* ComboBox15;

 private:
  void BuildControls();
  void PreviewWhenLocked();
  void ApplyOn();
  // Copies the source picture into the result view and then the source's parameters into R's.
  void ResultCopy(TQuillotIO* S, TQuillotIO* R);
  void PaletteReduction(TQuillotIO* R);
  void FollowSource();
  // Returns false when the picker is cancelled, leaving Field as it was.
  bool PickFromPalette(TQxColorField* Field, int32_t Entries);
  TQxTabSheet* ActiveSheet() const;
  int32_t PixelsPerInchScreen() const;
};

// Runs the dialog for the I/O component's own parameters (the body of TQuillotIO::DoPreviews).
bool QxRunPreviewsDialog(TQuillotIO& IO, uint16_t PageSet);
