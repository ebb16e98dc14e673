// The I/O component's scanner and capture objects, and pictures scanned into the work bitmap.
#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/view_base.h"
#include "imaging/io/media_frames.h"
#include "imaging/io/params.h"
#include "imaging/io/quillot_io.h"
#include "imaging/io/scanner.h"

// Creates the scanner object on first use and keeps it. Its progress callback reports each
// percentage and returns false, stopping the transfer, once Aborting is set.
TQxWia* TQuillotIO::GetWIAParams() {
  if (!FWia) {
    FWia = std::make_unique<TQxWia>(this);
    // The weak pointer to FAlive lets the callback see whether a progress handler freed the
    // component, which the captured this alone cannot show.
    FWia->OnTransferProgress = [this, alive = std::weak_ptr<bool>(FAlive)](int32_t Percent) {
      DoProgress(this, Percent);
      // A handler that freed the component stops the scan there, touching nothing of it again, as a load's
      // does.
      if (!StillAlive(alive)) QxWorkFreed();
      return !Aborting;
    };
  }
  return FWia.get();
}

TQxDirectShow* TQuillotIO::GetDShowParams() {
  if (!FDShow) {
    FDShow = std::make_unique<TQxDirectShow>();
    // Binds only to a view attached when the object is made; RebindDShowWindow handles a view
    // attached later.
    if (FAttachedQuillot) FDShow->SetNotifyWindow(FAttachedQuillot, QX_DSHOW_NEWFRAME, QX_DSHOW_EVENT);
  }
  return FDShow.get();
}

void TQuillotIO::RebindDShowWindow() {
  if (FAttachedQuillot && FDShow && FDShow->NotifyWindow() != FAttachedQuillot)
    FDShow->SetNotifyWindow(FAttachedQuillot, QX_DSHOW_NEWFRAME, QX_DSHOW_EVENT);
}

bool TQuillotIO::Acquire(const std::string& Device, const std::vector<std::pair<std::string, std::string>>& Options) {
  const TWorkRun run(*this);
  // Cleared first because the progress callback returns !Aborting: a true left from earlier work
  // would stop the scan at its first report.
  Aborting = false;
  TQxWia* wia = GetWIAParams();
  TQxBitmap scan;
  if (!wia->Scan(Device, scan, Options)) {
    // A failed scan still fires the finish event, with the scanner's LastError as the read error.
    Aborting = true;
    Params->ReadError = wia->LastError;
    DoFinishWork();
    return false;
  }
  Params->ResetInfo();
  // The picture came from no file, so the name is cleared and the type is 0.
  Params->FileName.clear();
  Params->FileType = 0;
  Params->Width = Params->OriginalWidth = scan.Width();
  Params->Height = Params->OriginalHeight = scan.Height();
  switch (scan.PixelFormat()) {
    case TQxPixelFormat::qx1g: Params->BitsPerSample = 1, Params->SamplesPerPixel = 1; break;
    case TQxPixelFormat::qx8g: Params->BitsPerSample = 8, Params->SamplesPerPixel = 1; break;
    case TQxPixelFormat::qx16g: Params->BitsPerSample = 16, Params->SamplesPerPixel = 1; break;
    case TQxPixelFormat::qxRGB48: Params->BitsPerSample = 16, Params->SamplesPerPixel = 3; break;
    // Any other format, 24-bit RGB for one, is described as three 8-bit samples.
    default: Params->BitsPerSample = 8, Params->SamplesPerPixel = 3; break;
  }
  // A resolution of 0 or less means the scanner gave none, so each axis takes its own default.
  const int32_t dpi = wia->LastResolution > 0 ? wia->LastResolution : QxDefaultDpiX;
  Params->SetDpiX(dpi);
  Params->SetDpiY(wia->LastResolution > 0 ? wia->LastResolution : QxDefaultDpiY);
  TIOParamsVals* out = nullptr;
  DoAcquireBitmap(&scan, out);
  DoFinishWork();
  return true;
}
