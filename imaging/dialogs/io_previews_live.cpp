// The live half of the save-parameters dialog: what each control changes in the working copy, and the
// preview of the result computed from it.
#include <algorithm>
#include <cmath>
#include <exception>

#include "controls/kv_buttons.h"
#include "controls/kv_checks.h"
#include "controls/kv_labels.h"
#include "controls/kv_panels.h"
#include "controls/kv_trackbar.h"
#include "imaging/dialogs/dialog_controls.h"
#include "imaging/dialogs/io_previews.h"
#include "imaging/dialogs/palette_dialog.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/qx_streams.h"
#include "imaging/foundation/utils.h"
#include "imaging/io/quillot_io.h"
#include "imaging/processing/proc.h"
#include "imaging/view/view.h"
#include "platform/base/numeric.h"
#include "platform/base/streams.h"
#include "platform/base/strings.h"
#include "platform/ui/busy_input.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/std_ctrls.h"

namespace {
// An edit with arrows writes its thousands with separators ("1,000"): they are no part of the number.
int32_t IntOf(TEdit* E, int32_t Default) {
  std::string t = E->Text();
  // "1,000" becomes "1000", which then reads as 1000.
  t.erase(std::remove(t.begin(), t.end(), ','), t.end());
  return StrToIntDef(t, Default);
}

// TIFF colours list rows as (samples, bits).
const int32_t kTiffColors[5][2] = {{1, 1}, {1, 4}, {1, 8}, {1, 16}, {3, 8}};
// The simplified TIFF page's list has no 16-bit grey row, so its row 3 is (3, 8).
const int32_t kTiffColorsSimple[4][2] = {{1, 1}, {1, 4}, {1, 8}, {3, 8}};

// 2 to the power Bits x Samples, capped where a palette can no longer hold it.
int64_t ColorCount(int32_t Bits, int32_t Samples) {
  int64_t n = 1;
  // The loop stops once n passes 2^32. So 8 bits by 3 samples give 2^24 = 16777216, 1 bit by 1
  // sample gives 2, and 0 bits give 1. The largest result is 2^33, and comparisons with 256 stay
  // in range.
  for (int64_t i = 0; i < int64_t(Bits) * Samples && n <= (int64_t(1) << 32); ++i) n *= 2;
  return n;
}
}  // namespace

void TfIOPreviews::PreviewWhenLocked() {
  // Unlocked, the handlers only update W, and Button3 computes the preview later.
  if (!chkLockPreview->Checked()) return;
  UpdatePreview();
  Quillot2->Repaint();
}

// Runs at the end of handlers even when no value changed, as in Edit22Change.
void TfIOPreviews::ApplyOn() { Button4->SetEnabled(true); }

// ---- JPEG ----

void TfIOPreviews::TrackBar13Change(TObject*) {
  if (!ControlsReady) return;
  int32_t smooth = IntOf(Edit23, 0);
  // When no control differs from W, the handler returns before the preview and before enabling
  // Button4.
  if (TrackBar13->Position() == W.Quality && ComboBox13->ItemIndex() == W.ColorSpace &&
      ComboBox1->ItemIndex() == W.DCTMethod && CheckBox2->Checked() == W.OptimalHuffman &&
      CheckBox3->Checked() == W.Progressive && smooth == W.Smooth)
    return;
  W.Quality = TrackBar13->Position();
  // The flag is cleared while the edit is filled, so that Edit22Change returns if the new text
  // raises it, instead of moving the track bar again.
  ControlsReady = false;
  Edit22->SetText(std::to_string(W.Quality));
  ControlsReady = true;
  W.ColorSpace = ComboBox13->ItemIndex();
  W.DCTMethod = ComboBox1->ItemIndex();
  W.OptimalHuffman = CheckBox2->Checked();
  W.Progressive = CheckBox3->Checked();
  W.Smooth = smooth;
  PreviewWhenLocked();
  ApplyOn();
}

void TfIOPreviews::Edit22Change(TObject* Sender) {
  if (!ControlsReady) return;
  int32_t q = IntOf(Edit22, 50), smooth = IntOf(Edit23, 0);
  if (q != W.Quality || smooth != W.Smooth) {
    TrackBar13->SetPosition(q);
    // Calls the track bar handler directly. When only the smoothing differs the position is
    // unchanged, so setting it may raise no change event, and this call still stores the new
    // smoothing.
    TrackBar13Change(Sender);
  }
  ApplyOn();
}

void TfIOPreviews::Edit16Change(TObject* Sender) {
  if (!ControlsReady) return;
  // The second JPEG page has quality only, so only Quality is compared.
  int32_t v = IntOf(Edit16, 50);
  if (v != W.Quality) {
    TrackBar2->SetPosition(v);
    TrackBar2Change(Sender);
  }
  ApplyOn();
}

void TfIOPreviews::TrackBar2Change(TObject*) {
  if (!ControlsReady || TrackBar2->Position() == W.Quality) return;
  W.Quality = TrackBar2->Position();
  ControlsReady = false;
  Edit16->SetText(std::to_string(W.Quality));
  ControlsReady = true;
  PreviewWhenLocked();
  ApplyOn();
}

// ---- JPEG 2000 ----

void TfIOPreviews::Edit15Change(TObject* Sender) {
  if (!ControlsReady) return;
  // The edit holds thousandths: "1,500" gives 1500 and a rate of 1.5, and the default 1000 gives
  // 1.0.
  double x = IntOf(Edit15, 1000) / 1000.0;
  if (x != W.Rate) {
    TrackBar1->SetPosition(static_cast<int32_t>(Trunc(x * 1000)));
    TrackBar1Change(Sender);
  }
  ApplyOn();
}

void TfIOPreviews::TrackBar1Change(TObject*) {
  if (!ControlsReady) return;
  // Compares in thousandths, so a rate that came from the edit is not seen as changed by
  // floating-point rounding.
  if (Round(W.Rate * 1000) == TrackBar1->Position() && W.J2kColorSpace == ComboBox15->ItemIndex()) return;
  W.Rate = TrackBar1->Position() / 1000.0;
  W.J2kColorSpace = ComboBox15->ItemIndex();
  ControlsReady = false;
  Edit15->SetText(std::to_string(static_cast<int64_t>(Round(W.Rate * 1000))));
  ControlsReady = true;
  PreviewWhenLocked();
  ApplyOn();
}

// ---- TIFF ----

void TfIOPreviews::ComboBox2Click(TObject* Sender) {
  if (!ControlsReady) return;
  // The photometric and colours lists adjust each other. Any other sender (ComboBox2 or an edit)
  // only rescans the page.
  if (Sender == ComboBox3) {
    int32_t ph = ComboBox3->ItemIndex();
    // Photometric 0 or 1 moves any colours row but 0 to row 2, which is 1 sample of 8 bits.
    // Photometric 2 or 5 to 7 moves it to row 4 (3 × 8), and photometric 3 moves it to row 2.
    if ((ph == 0 || ph == 1) && ComboBox4->ItemIndex() != 0) ComboBox4->SetItemIndex(2);
    else if (ph == 2 || (ph >= 5 && ph <= 7)) ComboBox4->SetItemIndex(4);
    else if (ph == 3) ComboBox4->SetItemIndex(2);
  } else if (Sender == ComboBox4) {
    int32_t c = ComboBox4->ItemIndex(), ph = ComboBox3->ItemIndex();
    // Colours row 0 (1 bit) with photometric above 1 sets photometric 1. Row 1 sets photometric 3,
    // and row 2 sets photometric 3 when photometric is 2 or above 3.
    if (c == 0 && ph > 1) ComboBox3->SetItemIndex(1);
    else if (c == 1) ComboBox3->SetItemIndex(3);
    else if (c == 2 && (ph == 2 || ph > 3)) ComboBox3->SetItemIndex(3);
  }
  int32_t comp = TiffIndexToCompression(ComboBox2->ItemIndex());
  int32_t ph = ComboBox3->ItemIndex();
  int32_t samples = W.Samples, bits = W.Bits;
  int32_t c = ComboBox4->ItemIndex();
  // A list with no row chosen (an unusual sample layout) keeps the working values.
  if (ph == 5) samples = 4, bits = 8;
  else if (c >= 0 && c < 5) samples = kTiffColors[c][0], bits = kTiffColors[c][1];
  // Only compression, photometric or sample layout can change the picture. The tags below are
  // stored on every call, even when the preview is not recomputed.
  if (comp != W.TiffCompression || ph != W.TiffPhotometric || bits != W.Bits || samples != W.Samples) {
    W.TiffCompression = comp, W.TiffPhotometric = ph, W.Bits = bits, W.Samples = samples;
    PreviewWhenLocked();
  }
  W.TiffImageIndex = IntOf(Edit1, 0);
  W.TiffXPos = IntOf(Edit2, 0);
  W.TiffYPos = IntOf(Edit3, 0);
  W.PageNumber = IntOf(Edit7, 0);
  W.PageCount = IntOf(Edit8, 0);
  W.DocumentName = Edit4->Text();
  W.ImageDescription = Edit5->Text();
  W.PageName = Edit6->Text();
  ApplyOn();
}

void TfIOPreviews::ComboBox16Change(TObject* Sender) {
  if (!ControlsReady) return;
  int32_t comp = W.TiffCompression, ph = W.TiffPhotometric, samples = W.Samples, bits = W.Bits;
  if (Sender == ComboBox16) {
    comp = TiffIndexToCompression(ComboBox16->ItemIndex());
    // Compressions 1 to 4 force colours row 0, 1 sample of 1 bit and photometric 1. Compression 7
    // forces row 3 (3 × 8) and photometric 6.
    if (comp >= 1 && comp <= 4) ComboBox17->SetItemIndex(0), samples = 1, bits = 1, ph = 1;
    else if (comp == 7) ComboBox17->SetItemIndex(3), samples = 3, bits = 8, ph = 6;
  } else if (Sender == ComboBox17) {
    int32_t c = ComboBox17->ItemIndex();
    if (c >= 0 && c < 4) samples = kTiffColorsSimple[c][0], bits = kTiffColorsSimple[c][1];
    // More than 1 bit with compression 1 to 4, or compression 7 with anything but 3 × 8, sets
    // compression 0 and list row 0.
    if (bits > 1 && comp >= 1 && comp <= 4) comp = 0, ComboBox16->SetItemIndex(0);
    if (comp == 7 && (bits != 8 || samples != 3)) comp = 0, ComboBox16->SetItemIndex(0);
  }
  if (comp != W.TiffCompression || ph != W.TiffPhotometric || bits != W.Bits || samples != W.Samples) {
    W.TiffCompression = comp, W.TiffPhotometric = ph, W.Bits = bits, W.Samples = samples;
    PreviewWhenLocked();
  }
  ApplyOn();
}

// ---- GIF ----

void TfIOPreviews::ComboBox5Click(TObject*) {
  if (!ControlsReady) return;
  // List row 0 gives 1 bit and row 7 gives 8 bits.
  int32_t bits = ComboBox5->ItemIndex() + 1;
  bool interlaced = CheckBox5->Checked();
  if (bits != W.GifBits || interlaced != W.GifInterlaced) {
    W.GifBits = bits, W.GifInterlaced = interlaced;
    PreviewWhenLocked();
  }
  W.GifImageIndex = IntOf(Edit9, 0);
  W.GifXPos = IntOf(Edit10, 0);
  W.GifYPos = IntOf(Edit11, 0);
  W.GifDelay = IntOf(Edit12, 0);
  W.GifTransparent = CheckBox4->Checked();
  // The transparent-colour label and field are usable only while transparency is checked.
  Label34->SetEnabled(W.GifTransparent);
  Panel3->SetEnabled(W.GifTransparent);
  W.GifInterlaced = interlaced;
  ApplyOn();
}

void TfIOPreviews::ComboBox18Change(TObject*) {
  if (!ControlsReady) return;
  int32_t bits = ComboBox18->ItemIndex() + 1;
  if (bits != W.GifBits) {
    W.GifBits = bits;
    PreviewWhenLocked();
  }
  ApplyOn();
}

// ---- BMP, PCX, PNG, TGA ----

void TfIOPreviews::ComboBox6Change(TObject*) {
  if (!ControlsReady) return;
  // Compression becomes on or off: any row but the first stores 1.
  int32_t colors = ComboBox7->ItemIndex(), comp = ComboBox6->ItemIndex() != 0 ? 1 : 0;
  if (colors != W.BmpColors || comp != W.BmpCompression) {
    W.BmpColors = colors, W.BmpCompression = comp;
    PreviewWhenLocked();
  }
  ApplyOn();
}

void TfIOPreviews::ComboBox8Change(TObject*) {
  if (!ControlsReady) return;
  int32_t colors = ComboBox9->ItemIndex(), comp = ComboBox8->ItemIndex() != 0 ? 1 : 0;
  if (colors != W.PcxColors || comp != W.PcxCompression) {
    W.PcxColors = colors, W.PcxCompression = comp;
    PreviewWhenLocked();
  }
  ApplyOn();
}

void TfIOPreviews::ComboBox10Change(TObject*) {
  if (!ControlsReady) return;
  int32_t colors = ComboBox10->ItemIndex(), filter = ComboBox11->ItemIndex(), comp = ComboBox12->ItemIndex();
  bool interlaced = CheckBox6->Checked();
  if (colors != W.PngColors || filter != W.PngFilter || comp != W.PngCompression || interlaced != W.PngInterlaced) {
    W.PngColors = colors, W.PngFilter = filter, W.PngCompression = comp, W.PngInterlaced = interlaced;
    PreviewWhenLocked();
  }
  ApplyOn();
}

void TfIOPreviews::ComboBox14Click(TObject*) {
  if (!ControlsReady) return;
  int32_t colors = ComboBox14->ItemIndex();
  bool compressed = CheckBox1->Checked();
  if (colors != W.TgaColors || compressed != W.TgaCompressed) {
    W.TgaColors = colors, W.TgaCompressed = compressed;
    PreviewWhenLocked();
  }
  // The TGA name and description do not affect the picture, so they are stored without a preview.
  W.TgaName = Edit13->Text();
  W.TgaDescription = Edit14->Text();
  ApplyOn();
}

// ---- pages, lock, buttons ----

void TfIOPreviews::PageControl1Changing(TObject*, bool&) { ControlsReady = false; }

void TfIOPreviews::PageControl1Change(TObject*) {
  // The flag is raised again before the new page's working copy is loaded and shown. Button4
  // starts disabled because nothing has been changed on that page yet.
  ControlsReady = true;
  LoadWorkingCopy();
  ShowWorkingCopy();
  if (chkLockPreview->Checked()) UpdatePreview();
  Button4->SetEnabled(false);
}

void TfIOPreviews::SpeedButton1Click(TObject*) {
  // Turning the lock on brings the preview up to date at once. Button3 is enabled only while the
  // preview is unlocked.
  if (chkLockPreview->Checked()) UpdatePreview();
  Button3->SetEnabled(!chkLockPreview->Checked());
}

void TfIOPreviews::Button3Click(TObject*) { UpdatePreview(); }

void TfIOPreviews::Quillot1Progress(TObject*, int32_t Percent) {
  // With divisor 2 and offset 50, 60 percent shows 80. The max guards against a zero divisor.
  ProgressBar1->SetPosition(static_cast<int32_t>(Percent / std::max(1, ProgressDivisor)) + ProgressOffset);
}

void TfIOPreviews::Quillot1ViewChange(TObject*) { FollowSource(); }

void TfIOPreviews::FollowSource() {
  // Zoom and origin are set under a paint lock, so the result is repainted once.
  Quillot2->IncPaintLock();
  Quillot2->SetZoom(Quillot1->ZoomX());
  Quillot2->SetViewOrigin(Quillot1->ViewOriginX(), Quillot1->ViewOriginY());
  Quillot2->DecPaintLockAndUpdate();
}

// ---- the preview ----

void TfIOPreviews::ResultCopy(TQuillotIO* S, TQuillotIO* R) {
  try {
    // A failed copy only changes the caption. The parameters are still copied, so sizes and colour
    // fields stay usable.
    Quillot2->AssignFrom(Quillot1);
  } catch (const std::exception&) {
    SetCaption("Result can not be shown but parameters may be entered");
  }
  // Copied after the save, so the result carries the bits and samples just written into the
  // source's parameters.
  R->Params->AssignParams(*S->Params);
}

void TfIOPreviews::PaletteReduction(TQuillotIO* R) {
  TIOParamsVals& p = *R->Params;
  // 4 bits by 1 sample gives a 16-entry map. 8 × 3 gives 2^24, which is above 256, so the result
  // has no map at all.
  int64_t n = ColorCount(p.BitsPerSample, p.SamplesPerPixel);
  if (n > 256) {
    p.FreeColorMap();
    return;
  }
  p.FreeColorMap();
  // At least 2 entries are allocated while the count stays n: 0 bits give a count of 1 in a
  // 2-entry map.
  p.ColorMap.assign(static_cast<size_t>(std::max<int64_t>(n, 2)), TQxRGB{0, 0, 0});
  p.ColorMapCount = static_cast<int32_t>(n);
  // Reduces the result's pixels to n colours and fills the map with the colours chosen.
  Quillot2->GetProc()->ConvertToPalette(static_cast<int32_t>(n), p.ColorMap.data(), BilevelMode != 0);
}

void TfIOPreviews::UpdatePreview() {
  if (!Activated) return;
  TQxTabSheet* a = ActiveSheet();
  // A key or click made while the preview is computed would act on the page unseen afterwards (Enter would
  // take the dialog): it is left out.
  TBusyInput Busy;
  // The lossy pages save to mem to load the bytes back into the result. The lossless pages save to
  // nul, whose size alone is shown.
  TMemoryStream mem;
  TNulStream nul;
  TQuillotIO* S = Quillot1->GetIO();
  TQuillotIO* R = Quillot2->GetIO();
  S->SetBilevelConversion(BilevelMode);
  // Reset on each preview; only the lossy branches and the reducing lambda move it to 50.
  ProgressOffset = 0;
  TIOParamsVals& sp = *S->Params;
  auto sizeLabels = [this](std::initializer_list<TKvLabel*> Ls, int64_t N) {
    for (TKvLabel* l : Ls) l->SetCaption(std::to_string(N) + " " + BytesWord);
  };
  // A lossless page whose result is then reduced to fewer colours shares the bar as a lossy one does: the
  // writer fills its first half and the reduction the second, so that the bar never goes back.
  auto reducesAfter = [this](bool Reduces) { ProgressDivisor = Reduces ? 2 : 1; };
  // Moves the bar to its second half only when reducesAfter chose a divisor of 2.
  auto reducing = [this] {
    if (ProgressDivisor == 2) ProgressOffset = 50;
  };
  if (a == TabSheetJPEG1 || a == TabSheetJPEG2) {
    // JPEG always uses both halves of the bar: the save fills the first and the load of its bytes
    // the second.
    ProgressDivisor = 2;
    sp.JpegQuality = W.Quality;
    sp.JpegColorSpace = static_cast<uint8_t>(W.ColorSpace);
    // A DCT method outside 0 to 2 leaves the value already in the source's parameters.
    if (W.DCTMethod >= 0 && W.DCTMethod <= 2) sp.JpegDCTMethod = static_cast<uint8_t>(W.DCTMethod);
    sp.JpegOptimalHuffman = W.OptimalHuffman;
    sp.JpegSmooth = W.Smooth;
    sp.JpegProgressive = W.Progressive;
    S->SaveJpegStream(mem);
    sizeLabels({Label25, Label76}, mem.Size());
    // The stream is rewound, or the load would start at its end.
    mem.SetPosition(0);
    ProgressOffset = 50;
    R->LoadJpegStream(mem);
  } else if (a == TabSheetJ20001) {
    ProgressDivisor = 2;
    sp.J2000Rate = W.Rate;
    sp.J2000ColorSpace = static_cast<uint8_t>(W.J2kColorSpace);
    // The JPEG 2000 estimate is always of 3 samples of 8 bits, whatever the source holds.
    sp.BitsPerSample = 8;
    sp.SamplesPerPixel = 3;
    // The page serves both file types: the estimate is of the one being saved, the .jp2 with its boxes.
    const bool jp2 = Params && Params->FileType == qxffJP2;
    if (jp2) S->SaveJp2Stream(mem);
    else S->SaveJ2kStream(mem);
    sizeLabels({Label70}, mem.Size());
    mem.SetPosition(0);
    ProgressOffset = 50;
    if (jp2) R->LoadJp2Stream(mem);
    else R->LoadJ2kStream(mem);
  } else if (a == TabSheetTIFF1 || a == TabSheetTIFF2) {
    // Photometric 0 or 1 with one 8-bit sample becomes grey instead of a palette.
    const bool gray = (W.TiffPhotometric == 0 || W.TiffPhotometric == 1) && W.Bits == 8 && W.Samples == 1;
    // Photometric 2 with 3 × 8 gives 2^24 colours: the divisor is 1 and the result stays a plain
    // copy.
    reducesAfter(gray || (W.TiffPhotometric < 5 && ColorCount(W.Bits, W.Samples) <= 256));
    sp.TiffLzwDecompress = W.TiffLzwDecompress;
    sp.TiffLzwCompress = W.TiffLzwCompress;
    sp.TiffCompression = static_cast<uint8_t>(W.TiffCompression);
    sp.TiffPhotometric = static_cast<uint8_t>(W.TiffPhotometric);
    sp.SamplesPerPixel = W.Samples;
    sp.BitsPerSample = W.Bits;
    S->SaveTiffStream(nul);
    sizeLabels({Label18, Label80}, nul.Size());
    reducing();
    ResultCopy(S, R);
    if (gray) {
      Quillot2->GetProc()->ConvertToGray();
      // A grey result has no map, so the colour fields open the free colour dialog.
      R->Params->FreeColorMap();
    } else if (W.TiffPhotometric < 5) {
      PaletteReduction(R);
    }
  } else if (a == TabSheetGIF1 || a == TabSheetGIF2) {
    reducesAfter(true);
    // At least 1 bit and always one sample, so the reduction makes at most 256 colours.
    sp.BitsPerSample = std::max(1, W.GifBits);
    sp.SamplesPerPixel = 1;
    sp.GifInterlaced = W.GifInterlaced;
    S->SaveGifStream(nul);
    sizeLabels({Label30, Label86}, nul.Size());
    reducing();
    ResultCopy(S, R);
    PaletteReduction(R);
  } else if (a == TabSheetBMP1 || a == TabSheetPCX1) {
    const bool bmp = a == TabSheetBMP1;
    static const int32_t b[] = {1, 4, 8, 8, 8}, s[] = {1, 1, 1, 3, 3};
    // Out-of-range rows are clamped to the last row of each table: BMP to 4, PCX to 3.
    int32_t c = std::clamp(bmp ? W.BmpColors : W.PcxColors, 0, bmp ? 4 : 3);
    sp.BitsPerSample = b[c];
    sp.SamplesPerPixel = s[c];
    reducesAfter(ColorCount(b[c], s[c]) <= 256);
    if (bmp) {
      sp.BmpCompression = static_cast<uint8_t>(W.BmpCompression);
      S->SaveBmpStream(nul);
      sizeLabels({Label42}, nul.Size());
    } else {
      sp.PcxCompression = static_cast<uint8_t>(W.PcxCompression);
      S->SavePcxStream(nul);
      sizeLabels({Label48}, nul.Size());
    }
    reducing();
    ResultCopy(S, R);
    // Read from the result's parameters, which now hold b[c] and s[c] from the source's.
    int64_t n = ColorCount(R->Params->BitsPerSample, R->Params->SamplesPerPixel);
    // BMP and PCX reduce the pixels with ConvertTo, which is not given a colour map to fill.
    if (n <= 256) Quillot2->GetProc()->ConvertTo(static_cast<int32_t>(n), BilevelMode != 0);
  } else if (a == TabSheetPNG1 || a == TabSheetTGA1) {
    static const int32_t b[] = {1, 8, 8}, s[] = {1, 1, 3};
    const bool png = a == TabSheetPNG1;
    int32_t c = std::clamp(png ? W.PngColors : W.TgaColors, 0, 2);
    sp.BitsPerSample = b[c];
    sp.SamplesPerPixel = s[c];
    reducesAfter(ColorCount(b[c], s[c]) <= 256);
    if (png) {
      sp.PngInterlaced = W.PngInterlaced;
      sp.PngFilter = static_cast<uint8_t>(W.PngFilter);
      sp.PngCompression = W.PngCompression;
      S->SavePngStream(nul);
      sizeLabels({Label53}, nul.Size());
    } else {
      sp.TgaCompressed = W.TgaCompressed;
      S->SaveTgaStream(nul);
      sizeLabels({Label61}, nul.Size());
    }
    reducing();
    ResultCopy(S, R);
    PaletteReduction(R);
  }
  // The bar is emptied once the preview is done, whichever branch ran.
  ProgressBar1->SetPosition(0);
  // The result takes the source's zoom and origin again after its picture was replaced.
  FollowSource();
}

// ---- colour fields ----

bool TfIOPreviews::PickFromPalette(TQxColorField* Field, int32_t Entries) {
  TQuillotIO* R = Quillot2->GetIO();
  TQuillotPaletteDialog d(this);
  // The picker never shows more cells than the map holds.
  d.SetPalette(R->Params->ColorMap.data(), std::min<int32_t>(Entries, static_cast<int32_t>(R->Params->ColorMap.size())));
  d.CancelButton->SetCaption(CancelCaption);
  if (!d.Execute()) return false;
  Field->SetColor(d.Color);
  return true;
}

void TfIOPreviews::Panel3Click(TObject*) {
  TQuillotIO* R = Quillot2->GetIO();
  // With no map yet, a preview is computed first to make one. A page that makes none leaves the
  // count at 0, and then no cells are offered.
  if (R->Params->ColorMapCount == 0) UpdatePreview();
  // The bits may have changed since the last preview: never more cells than the map holds, nor than 256.
  int32_t n = std::min<int32_t>(static_cast<int32_t>(std::min<int64_t>(ColorCount(W.GifBits, 1), 256)),
                                R->Params->ColorMapCount);
  // The return value is ignored: on cancel the field keeps its colour, and W takes that same
  // colour again.
  PickFromPalette(Panel3, n);
  W.GifTranspColor = QxTColorToRGB(Panel3->Color());
  ApplyOn();
}

void TfIOPreviews::Panel4Click(TObject*) {
  TQuillotIO* R = Quillot2->GetIO();
  if (R->Params->ColorMapCount == 0) UpdatePreview();
  int32_t n = std::min<int32_t>(static_cast<int32_t>(std::min<int64_t>(ColorCount(W.GifBits, 1), 256)),
                                R->Params->ColorMapCount);
  PickFromPalette(Panel4, n);
  W.GifBackground = QxTColorToRGB(Panel4->Color());
  ApplyOn();
}

void TfIOPreviews::Panel1Click(TObject*) {
  TQuillotIO* R = Quillot2->GetIO();
  // With a palette, the background is picked among its cells; otherwise any colour may be chosen.
  if (R->Params->ColorMapCount > 0) {
    // 8 bits by 1 sample gives 256 cells, and 2 bits gives 4.
    int64_t n = ColorCount(R->Params->BitsPerSample, R->Params->SamplesPerPixel);
    PickFromPalette(Panel1, static_cast<int32_t>(std::min<int64_t>(n, 256)));
  } else {
    ColorDialog1->SetColor(Panel1->Color());
    if (ColorDialog1->Execute()) Panel1->SetColor(ColorDialog1->Color());
  }
  W.PngBackground = QxTColorToRGB(Panel1->Color());
  ApplyOn();
}

void TfIOPreviews::Panel5Click(TObject*) {
  TQuillotIO* R = Quillot2->GetIO();
  if (R->Params->ColorMapCount > 0) {
    int64_t n = ColorCount(R->Params->BitsPerSample, R->Params->SamplesPerPixel);
    PickFromPalette(Panel5, static_cast<int32_t>(std::min<int64_t>(n, 256)));
  } else {
    ColorDialog1->SetColor(Panel5->Color());
    if (ColorDialog1->Execute()) Panel5->SetColor(ColorDialog1->Color());
  }
  W.TgaBackground = QxTColorToRGB(Panel5->Color());
  ApplyOn();
}
