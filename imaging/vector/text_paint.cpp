// The text control's own painting: its background, its text laid out from its corner, and its caret.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "imaging/foundation/canvas.h"
#include "imaging/vector/text_control.h"
#include "imaging/vector/text_layout_parts.h"
#include "platform/graphics/bitmap.h"

using qx_text_layout::ZoomedPx;

void TQxTextControl::PaintBackground() {
  TCanvas* C = OffscreenBitmap->Canvas();
  const TRect All(0, 0, OffscreenBitmap->Width(), OffscreenBitmap->Height());
  if (FillBrush.Style() != TBrushStyle::bsSolid && BackgroundBitmap)
    C->CopyRect(All, BackgroundBitmap->Canvas(), Bounds(Left() + FShownX, Top() + FShownY, All.Right, All.Bottom));
  if (FillBrush.Style() != TBrushStyle::bsClear) {
    C->Brush()->Assign(FillBrush);
    SetBkMode(C->Handle(), TRANSPARENT);
    C->FillRect(All);
  }
}

void TQxTextControl::PaintView() {
  if (!Visible() || !Parent()) return;
  // The part of the client area within the parent's: the rest never shows.
  const int64_t PL = -int64_t(Left()), PT = -int64_t(Top());
  const int64_t PR = PL + Parent()->ClientWidth(), PB = PT + Parent()->ClientHeight();
  const int64_t CWd = std::max(ClientWidth(), 0), CHd = std::max(ClientHeight(), 0);
  const int64_t SL = std::clamp<int64_t>(PL, 0, CWd), ST = std::clamp<int64_t>(PT, 0, CHd);
  const int64_t SR = std::clamp<int64_t>(PR, SL, CWd), SB = std::clamp<int64_t>(PB, ST, CHd);
  FShownX = static_cast<int32_t>(SL), FShownY = static_cast<int32_t>(ST);
  const int32_t CW = static_cast<int32_t>(std::max<int64_t>(SR - SL, 1)), CH = static_cast<int32_t>(std::max<int64_t>(SB - ST, 1));
  if (OffscreenBitmap->Width() != CW || OffscreenBitmap->Height() != CH) OffscreenBitmap->SetSize(CW, CH);
  PaintBackground();
  {
    TQxCanvas QC(OffscreenBitmap->Canvas(), false, true);
    // Laid out from the control's corner, so the caret and the caches keep client places.
    LayoutAndDraw(&QC, -FShownX, -FShownY, ZoomedPx(ClientWidth() / Zoom), ZoomedPx(ClientHeight() / Zoom));
  }
  Canvas()->Draw(FShownX, FShownY, OffscreenBitmap.get());
  // The window layer repaints on every caret change, so the caret is only touched when it moves.
  if (!Focused()) {
    if (FCaretShown) DestroyCaret();
    FCaretShown = false;
  } else if (!FCaretShown || FCaretH != CaretHeight) {
    if (CreateCaret(Handle(), 0, CaretHeight)) {
      SetCaretPos(CaretX, CaretY);
      ShowCaret(Handle());
      FCaretShown = true;
      FCaretX = CaretX;
      FCaretY = CaretY;
      FCaretH = CaretHeight;
    }
  } else if (FCaretX != CaretX || FCaretY != CaretY) {
    SetCaretPos(CaretX, CaretY);
    FCaretX = CaretX;
    FCaretY = CaretY;
  }
}

void TQxTextControl::Paint() { PaintView(); }
