/*
 * A save dialog built on the open dialog, which saves images through an attached imaging component
 * (single image, multi-image or a view of either). Before the chooser runs, ShowDialog copies the
 * component's save parameters: the first set goes into FSaved and any further frames go into a
 * local list. If the chooser is cancelled, those copies are written back. While it runs,
 * FormatOfName maps the typed name, or else the chosen filter pattern, to a format. UpdateAdvanced
 * uses that format to set the button's enabled state and a single image component's file type, and
 * AdvancedClick opens that format's parameter pages.
 */
#include "imaging/dialogs/save_dialog.h"

#include "controls/kv_buttons.h"
#include "controls/kv_checks.h"
#include "imaging/foundation/helpers.h"
#include "imaging/io/params.h"
#include "imaging/io/quillot_io.h"
#include "imaging/dialogs/multi_io.h"
#include "imaging/view/mview.h"
#include "imaging/view/view.h"
#include "platform/base/exceptions.h"
#include "platform/graphics/bitmap.h"
#include "platform/ui/menus.h"
#include "platform/ui/timer.h"

namespace {
// The extension a pattern stands for: from its first '.' up to its first ';' (".tif" of "*.tif;*.tiff").
std::string PatternDotExtension(const std::string& Pattern) {
  size_t dot = Pattern.find('.');
  // A pattern with no dot gives an empty string, so callers append nothing.
  if (dot == std::string::npos) return {};
  size_t semi = Pattern.find(';', dot);
  // With no ';' the rest is taken: "*.png" gives ".png".
  return Pattern.substr(dot, semi == std::string::npos ? std::string::npos : semi - dot);
}
}  // namespace

TSaveQuillotDialog::TSaveQuillotDialog(TComponent* AOwner) : TOpenQuillotDialog(AOwner) {
  FShowPreview = true;
  Filter = "JPEG Bitmap (JPG)|*.jpg";
  TQxFileFormatInfo* gif = QxFileFormatByType(qxffGIF);
  // GIF is listed only when its format can be written.
  if (gif && gif->WriteRoutine) Filter += "|CompuServe Bitmap (GIF)|*.gif";
  Filter +=
      "|TIFF Bitmap (TIF)|*.tif|PaintBrush (PCX)|*.pcx|Portable Network Graphics (PNG)|*.png|Windows Bitmap "
      "(BMP)|*.bmp|OS/2 Bitmap (BMP)|*.bmp|Targa Bitmap (TGA)|*.tga|Portable PixMap (PXM)|*.pxm|Portable PixMap "
      "(PPM)|*.ppm|Portable GreyMap (PGM)|*.pgm|Portable Bitmap (PBM)|*.pbm|JPEG2000 (JP2)|*.jp2|JPEG2000 Code "
      "Stream (J2K)|*.j2k|Multipage PCX (DCX)|*.dcx";
  // Holds the copy of the first parameter set that ShowDialog restores on cancel.
  FSaved = std::make_unique<TIOParamsVals>();
  // The timer is created disabled; when it ticks, it reruns UpdateAdvanced.
  FTimer = new TTimer(this);
  FTimer->SetInterval(100);
  FTimer->SetEnabled(false);
  FTimer->SetOnTimer([this](TObject*) { UpdateAdvanced(); });
  FTimer->SetEnabled(false);
  AdvancedButton->OnClick = [this](TObject*) { AdvancedClick(); };
}

TSaveQuillotDialog::~TSaveQuillotDialog() {
  // Stops the attached component from notifying this dialog once the dialog is gone.
  if (FAttached) FAttached->RemoveFreeNotification(this);
  DestroyComponents();
}

void TSaveQuillotDialog::SetAttachedQuillotIO(TComponent* Value) {
  if (!Value || (!dynamic_cast<TQuillotIO*>(Value) && !dynamic_cast<TQuillotMIO*>(Value) &&
                 !dynamic_cast<TQuillotMView*>(Value) && !dynamic_cast<TQuillotView*>(Value)))
    return;
  // The old attachment is unregistered before the new one registers, so Notification only ever
  // clears the current one.
  if (FAttached) FAttached->RemoveFreeNotification(this);
  FAttached = Value;
  Value->FreeNotification(this);
  // Only the IO and MIO components pass on their message language; views leave it as it was.
  if (auto* io = dynamic_cast<TQuillotIO*>(Value)) MsgLanguage = io->MsgLanguage;
  if (auto* mio = dynamic_cast<TQuillotMIO*>(Value)) MsgLanguage = mio->MsgLanguage;
}

void TSaveQuillotDialog::Notification(TComponent* AComponent, TOperation Operation) {
  TOpenQuillotDialog::Notification(AComponent, Operation);
  // Once the component is removed, ShowDialog throws instead of using a freed pointer.
  if (Operation == TOperation::opRemove && AComponent == FAttached) FAttached = nullptr;
}

TQuillotIO* TSaveQuillotDialog::AttachedIO() {
  if (auto* io = dynamic_cast<TQuillotIO*>(FAttached)) return io;
  // A thumbnail view is a view too, but its parameters are its frames'.
  if (dynamic_cast<TQuillotMView*>(FAttached)) return nullptr;
  if (auto* v = dynamic_cast<TQuillotView*>(FAttached)) return v->GetIO();
  return nullptr;
}

TQuillotMIO* TSaveQuillotDialog::AttachedMIO() {
  if (auto* mio = dynamic_cast<TQuillotMIO*>(FAttached)) return mio;
  if (auto* mv = dynamic_cast<TQuillotMView*>(FAttached)) return mv->GetMIO();
  return nullptr;
}

TIOParamsVals* TSaveQuillotDialog::AttachedParams() {
  // For a multi-image component, frame 0's parameters stand for the whole set.
  if (TQuillotMIO* mio = AttachedMIO()) return mio->FrameParams(0);
  TQuillotIO* io = AttachedIO();
  return io ? io->Params.get() : nullptr;
}

bool TSaveQuillotDialog::ShowDialog() {
  if (!FAttached) throw EInOutError("Cannot execute TSaveQuillotDialog with AttachedQuillotIO empty.");
  if (OnCreateCustomControls) OnCreateCustomControls(this);
  // This guard runs OnDestroyCustomControls on every exit, including the early return and
  // exceptions from RunFileDialog.
  struct TDone {
    TSaveQuillotDialog* D;
    ~TDone() {
      if (D->OnDestroyCustomControls) D->OnDestroyCustomControls(D);
    }
  } done{this};
  FShowPreview = ExOptions.Contains(TQxSaveDlgOptItem::sdShowPreview);
  FTemplateName = FShowPreview ? "IDD_QXTEMPLATE" : "IDD_QXTEMPLATE1";
  if (AutoSetFilter) Filter = QxBuildFilter(TQxFilterKind::fkSave, MsgLanguage);
  SetPaneTexts();
  AdvancedButton->SetVisible(ExOptions.Contains(TQxSaveDlgOptItem::sdShowAdvanced));
  {
    // A longer word than the 75 pixels hold ("Geavanceerd...") widens the button to the left, so that its
    // right edge stays where it is and the caption shows whole.
    TBitmap measure;
    measure.Canvas()->Font()->Assign(*AdvancedButton->Font());
    // With the places bar and text 80 wide: right is 549, the width is 80+12=92 because 86>75, and
    // the left edge is 457. With text 60, 66 is not over 75, so the width stays 75.
    const int32_t right = (ShowPlacesBar ? 474 : 333) + 75;
    const int32_t text = measure.Canvas()->TextWidth(StripHotkey(AdvancedButton->Caption()));
    const int32_t width = text + 6 > 75 ? text + 12 : 75;
    AdvancedButton->SetBounds(right - width, 0, width, 23);
  }
  PreviewCheck->SetVisible(FShowPreview);
  // A multi-image component without frames has nothing to save.
  TIOParamsVals* params = AttachedParams();
  if (!params) return false;
  FSaved->AssignParams(*params);
  // The advanced button's choices reach every frame of a multi-image component: all of them are kept.
  std::vector<std::unique_ptr<TIOParamsVals>> savedFrames;
  if (TQuillotMIO* mio = AttachedMIO())
    for (int32_t i = 1; i < mio->ImageCount(); ++i) {
      savedFrames.push_back(std::make_unique<TIOParamsVals>());
      if (TIOParamsVals* f = mio->FrameParams(i)) savedFrames.back()->AssignParams(*f);
    }
  // This gives FormatOfName a pattern before the chooser has a handle.
  FCurrentPattern = QxFilterPattern(Filter, OpeningIndex());
  UpdateAdvanced();
  bool ok = RunFileDialog(true);
  // A cancelled dialog takes back what the advanced button changed.
  if (!ok && FAttached) {
    if (TIOParamsVals* p = AttachedParams()) p->AssignParams(*FSaved);
    if (TQuillotMIO* mio = AttachedMIO())
      for (int32_t i = 1; i < mio->ImageCount() && size_t(i) <= savedFrames.size(); ++i)
        if (TIOParamsVals* f = mio->FrameParams(i)) f->AssignParams(*savedFrames[size_t(i - 1)]);
  }
  // A name typed without an extension gets the pattern's, so "scan" with "*.tif;*.tiff" becomes
  // "scan.tif".
  if (!FileName().empty() && QxLowerFileExtW(FileName(), true).empty())
    SetFileName(FileName() + PatternDotExtension(FCurrentPattern));
  return ok;
}

void TSaveQuillotDialog::FormatOfName(TQxPreviewPages& Pages, TQxFileFormatId& Id) {
  // Both outputs stay zero when no format is found.
  Pages = 0;
  Id = 0;
  TQxFileFormatInfo* e = nullptr;
  std::string ext = QxLowerFileExtW(FileName(), false);
  if (!ext.empty()) e = QxFileFormatByExtension(ext);
  else e = QxFileFormatByExtension(DefaultExt);
  // The type the chooser shows, which may have followed a typed extension without a type-change notice.
  const std::string pattern = FHandle ? QxFilterPattern(Filter, FHandle->TypeIndex()) : FCurrentPattern;
  if (!e && !pattern.empty()) {
    // The last dot is used, so "*.tif;*.tiff" looks up "tiff".
    size_t dot = pattern.rfind('.');
    if (dot != std::string::npos) e = QxFileFormatByExtension(pattern.substr(dot + 1));
  }
  if (e) Pages = e->PreviewPages, Id = e->FormatId;
}

void TSaveQuillotDialog::UpdateAdvanced() {
  TQxPreviewPages pages;
  TQxFileFormatId id;
  FormatOfName(pages, id);
  // Only a single image component has its file type set here; multi-image components and views are
  // left unchanged.
  if (auto* io = dynamic_cast<TQuillotIO*>(FAttached)) io->Params->FileType = id;
  // The button is enabled only when the format has parameter pages.
  AdvancedButton->SetEnabled(pages != 0);
}

void TSaveQuillotDialog::AdvancedClick() {
  TQxPreviewPages pages;
  TQxFileFormatId id;
  FormatOfName(pages, id);
  if (pages == 0) return;
  // Frame 0 is edited; its save options then go to every frame.
  if (TQuillotMIO* mio = AttachedMIO()) {
    mio->DoPreviews(-1, pages);
    return;
  }
  TQuillotIO* io = AttachedIO();
  if (!io) return;
  // The file type is set first so the pages shown belong to the format found.
  io->Params->FileType = id;
  io->DoPreviews(pages);
}

void TSaveQuillotDialog::UpdateFileNameExt() {
  if (!FHandle) return;
  std::string name = QxExtractFileNameW(FileSpec());
  size_t dot = name.find('.');
  // Everything from the first dot is dropped, so "a.b.jpg" under "*.png" becomes "a.png".
  if (dot != std::string::npos) name.erase(dot);
  name += PatternDotExtension(FCurrentPattern);
  FHandle->Perform(CDM_SETCONTROLTEXT, IDC_FILENAME_EDIT, reinterpret_cast<intptr_t>(&name));
}

// The name stays as typed; what the type decides follows it at once, not at the next tick.
void TSaveQuillotDialog::DoTypeFollowed() {
  UpdateAdvanced();
  TOpenQuillotDialog::DoTypeFollowed();
}

void TSaveQuillotDialog::DoTypeChange() {
  // The edit's extension is rewritten first, then the button and file type follow the new type,
  // and only then does the base handler run.
  UpdateFileNameExt();
  UpdateAdvanced();
  TOpenQuillotDialog::DoTypeChange();
}
