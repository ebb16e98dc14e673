// A "QUILLOT TEXTMEMO" block pasted from the clipboard into the formatted text editor, over a text of a few
// formats of its own, then laid out and drawn at a zoom the input picks, with copy and cut of a selection.
//
// Input: a flags byte (bits 0-2: the zoom; bits 3-4: the caret's place; bit 5: plain text instead of the
// private format; bit 6: a fixed character height; bit 7: uniform format), then the clipboard block.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/vector/text_control.h"
#include "platform/graphics/bitmap.h"
#include "platform/ui/clipboard.h"

namespace {
constexpr double kZooms[8] = {1.0, 0.01, 0.25, 0.5, 2.0, 3.7, 16.0, 400.0};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const bool started = [] {
    if (QxTextMemoClipboardFormat == 0) QxTextControlInit();
    return true;
  }();
  (void)started;
  if (Size < 1) return 0;
  const uint8_t flags = Data[0];
  std::vector<uint8_t> block(Data + 1, Data + Size);
  if (!OpenClipboard()) return 0;
  EmptyClipboard();
  if (flags & 32) {
    block.push_back(0);
    SetClipboardData(CF_TEXT, block);
  } else {
    SetClipboardData(QxTextMemoClipboardFormat, block);
  }
  CloseClipboard();

  TQxTextControl c(nullptr);
  c.TextBuffer = "ab\ncd";
  c.BeginEdit();
  c.SetCharFormat(1, [] {
    TQxCharFormat f;
    QxSetCharFormatFontName(f, "Arial");
    f.FontHeight = -20;
    f.FontStyle = 1;
    return f;
  }());
  c.CaretIndex = std::min<int32_t>((flags >> 3) & 3, c.TextLength);
  if (flags & 64) c.FixedCharHeight = 9;
  c.SetUniformFormat(flags & 128);
  c.PasteFromClipboard();
  c.Zoom = kZooms[flags & 7];
  TBitmap b(64, 48, TPixelFormat::pf24bit);
  c.LayoutAndDraw(b.Canvas(), 0, 0, 64, 48);
  c.SelStart = 1;
  c.SelEnd = c.TextLength - 1;
  c.CopyToClipboard();
  c.DeleteSelection();
  c.LayoutAndDraw(b.Canvas(), 0, 0, 40, 30);
  c.PurgeUnusedFormats();
  return 0;
}
