// Colour and pixel-format operations of the processing component; the per-pixel work is done by the
// colour kernels.
#include <cstdio>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/mask.h"
#include "imaging/foundation/kernels/color_ops.h"
#include "imaging/processing/proc.h"
#include "imaging/processing/proc_internal.h"

using qxproc::TSelectionCopy;

void TQuillotProc::Clear() {
  // When BeginWork declines, the method returns before any undo step is saved and without calling
  // EndWork or DoFinishWork; every method below follows this same begin, undo, work, end, finish
  // order.
  if (!BeginWork({})) return;
  if (AutoUndo()) SaveUndoCaptioned("Clear");
  WorkBitmap()->Fill(Background());
  EndWork();
  DoFinishWork();
}

void TQuillotProc::ConvertToGray() {
  int32_t x1, y1, x2, y2;
  TQxBitmap* work = nullptr;
  TQxMask* mask = nullptr;
  if (!BeginSelectionWork({TQxPixelFormat::qx24RGB}, x1, y1, x2, y2, "ConvertToGray", work, mask)) return;
  // The guard holds the selection's own bitmap only when BeginSelectionWork handed back one other
  // than WorkBitmap(), and only while the kernel runs; it is emptied before EndSelectionWork
  // receives work.
  TSelectionCopy copy{work != WorkBitmap() ? work : nullptr};
  QxGrayRect(work, x1, y1, x2, y2, GuardedProgress(true), this);
  copy.Copy = nullptr;
  EndSelectionWork(work, mask);
  DoFinishWork();
}

void TQuillotProc::ConvertTo(int32_t Colors, bool Threshold) {
  if (!BeginWork({TQxPixelFormat::qx24RGB})) return;
  if (AutoUndo()) {
    char caption[48];
    // The caption carries the requested count, so ConvertTo 16 and ConvertTo 256 are told apart in
    // the undo list; snprintf cuts it at 47 characters.
    std::snprintf(caption, sizeof caption, "ConvertTo %d", Colors);
    SaveUndoCaptioned(caption);
  }
  TQxProgressInfo info;
  info.OnProgress = GuardedProgress();
  info.Sender = this;
  // Below 3 colours, including 0 and negative counts, the picture becomes black and white; 3 to
  // 1024 are quantized. Above 1024 nothing is converted, although the undo step is saved and
  // EndWork still runs.
  if (Colors < 3) {
    if (Threshold)
      QxThresholdBW(WorkBitmap(), -1, info);
    else
      QxOrderedDitherBW(WorkBitmap(), info);
  } else if (Colors <= 1024) {
    QxQuantizeInPlace(WorkBitmap(), Colors, nullptr, this, GuardedProgress());
  }
  EndWork();
  DoFinishWork();
}

void TQuillotProc::ConvertToPalette(int32_t Colors, TQxRGB* Palette, bool Threshold) {
  // A count of 0 returns before any work or undo; unlike ConvertTo, it never reaches the black and
  // white branch.
  if (Colors == 0) return;
  if (!BeginWork({TQxPixelFormat::qx24RGB})) return;
  if (AutoUndo()) SaveUndoCaptioned("ConvertToPalette");
  TQxProgressInfo info;
  info.OnProgress = GuardedProgress();
  info.Sender = this;
  if (Colors < 3) {
    if (Threshold)
      QxThresholdBW(WorkBitmap(), -1, info);
    else
      QxOrderedDitherBW(WorkBitmap(), info);
    // In the black and white case only the first Colors entries are written: for Colors 1 just
    // black, for Colors 2 black then white.
    if (Palette) {
      Palette[0] = TQxRGB{0, 0, 0};
      if (Colors > 1) Palette[1] = TQxRGB{255, 255, 255};
    }
  } else if (Colors <= 1024) {
    // Palette may be null here, as ConvertTo passes it.
    QxQuantizeInPlace(WorkBitmap(), Colors, Palette, this, GuardedProgress());
  }
  EndWork();
  DoFinishWork();
}

void TQuillotProc::ConvertToBWOrdered() {
  if (!BeginWork({TQxPixelFormat::qx24RGB})) return;
  if (AutoUndo()) SaveUndoCaptioned("ConvertToBWOrdered");
  TQxProgressInfo info;
  info.OnProgress = GuardedProgress();
  info.Sender = this;
  QxOrderedDitherBW(WorkBitmap(), info);
  EndWork();
  DoFinishWork();
}

void TQuillotProc::Fill(TQxRGB Color) {
  char caption[64];
  std::snprintf(caption, sizeof caption, "Fill (%d, %d, %d)", Color.r, Color.g, Color.b);
  int32_t x1, y1, x2, y2;
  TQxBitmap* work = nullptr;
  TQxMask* mask = nullptr;
  if (!BeginSelectionWork({}, x1, y1, x2, y2, caption, work, mask)) return;
  TSelectionCopy copy{work != WorkBitmap() ? work : nullptr};
  QxFillRectRGB(work, x1, y1, x2, y2, QxPackRGB(Color), GuardedProgress(true), this);
  copy.Copy = nullptr;
  EndSelectionWork(work, mask);
  DoFinishWork();
}

void TQuillotProc::SetTransparentColors(TQxRGB MinColor, TQxRGB MaxColor, int32_t Alpha) {
  int32_t x1, y1, x2, y2;
  TQxBitmap* work = nullptr;
  TQxMask* mask = nullptr;
  if (!BeginSelectionWork({TQxPixelFormat::qx1g, TQxPixelFormat::qx24RGB}, x1, y1, x2, y2, "SetTransparentColors",
                          work, mask))
    return;
  TSelectionCopy copy{work != WorkBitmap() ? work : nullptr};
  // Both colour bounds are packed by QxPackRGB, the same way Fill packs its colour.
  QxSetAlphaRange(work, x1, y1, x2, y2, QxPackRGB(MinColor), QxPackRGB(MaxColor), Alpha, GuardedProgress(true), this);
  copy.Copy = nullptr;
  EndSelectionWork(work, mask);
  DoFinishWork();
}
