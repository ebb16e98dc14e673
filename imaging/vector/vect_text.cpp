// In-place editing of text objects (a single-line edit over the box) and memos (the formatted editor).
#include <algorithm>
#include <cmath>

#include "imaging/foundation/canvas.h"
#include "imaging/foundation/locale.h"
#include "imaging/vector/vect.h"
#include "platform/graphics/bitmap.h"
#include "platform/ui/messages.h"

// Lets the user edit a text object in a borderless single-line edit laid over its box, and a memo
// in the formatted text control. StartTextEdit expects FEditHandle to be set already. It places
// the editor through PlaceTextEditor and wires its key and change handlers. EndTextEdit writes the
// editor's result back into the record and hides the editor. While a memo is open, its format
// indexes and formats live in the editor rather than the record, and TextFrees is bumped at each
// handover. UpdateView and DoViewChange call PlaceTextEditor again, so the open editor follows
// zoom and scroll.
void TQuillotVect::StartTextEdit() {
  TQxVObject* r = ObjectRecord(FEditHandle);
  // Every early exit clears FEditHandle, so code that tests FEditHandle >= 0 sees no edit in
  // progress.
  if (!r || FEditHandle < 0) {
    FEditHandle = -1;
    return;
  }
  if (!r->Editable) {
    FEditHandle = -1;
    return;
  }
  if (r->Kind == TQxVObjectKind::qvkText) {
    FEdit->SetParent(this);
    FEdit->SetAutoSize(false);
    FEdit->SetBorderStyle(TBorderStyle::bsNone);
    FEdit->SetCtl3D(false);
    // Bounds, font and colours are set from the record before the text goes in.
    PlaceTextEditor();
    // Typing in Greek or Russian needs the letters of that language.
    if (const uint8_t cs = QxCharsetOfSystemLanguage(); cs != 0) Font()->SetCharset(cs);
    FEdit->OnKeyDown = [this](TObject* S, uint16_t& K, TShiftState Sh) { EditKeyDown(S, K, Sh); };
    FEdit->OnChange = [this](TObject* S) { EditTextChanged(S); };
    {
      // The change handler must not run for the text the editor starts with.
      auto handler = std::move(FEdit->OnChange);
      // An absent text starts the editor empty.
      FEdit->SetText(r->Text.value_or(""));
      FEdit->OnChange = std::move(handler);
    }
    FEdit->SetVisible(true);
    // Focus is taken only when the edit can accept it.
    if (FEdit->CanFocus()) FEdit->SetFocus();
    if (OnActivateTextEdit) OnActivateTextEdit(this);
  } else if (r->Kind == TQxVObjectKind::qvkMemo) {
    // The memo is given the view's back buffer; EndTextEdit sets it back to null.
    FMemo->BackgroundBitmap = BackBufferBitmap();
    FMemo->SetParent(this);
    PlaceTextEditor();
    // Typing in Greek or Russian needs the letters of that language.
    if (const uint8_t cs = QxCharsetOfSystemLanguage(); cs != 0) Font()->SetCharset(cs);
    FMemo->OnKeyDown = [this](TObject* S, uint16_t& K, TShiftState Sh) { MemoKeyDown(S, K, Sh); };
    // The record is fetched again by handle instead of reusing the pointer taken before the calls
    // above.
    r = ObjectRecord(FEditHandle);
    FMemo->TextBuffer = r->Text.value_or("");
    FMemo->TextLength = int32_t(FMemo->TextBuffer.size());
    // The formats are moved, not copied, and the record's optionals are then reset, so while
    // editing the record holds none; EndTextEdit moves them back.
    FMemo->CharFormatIndexes = r->CharFormatIndexes ? std::move(*r->CharFormatIndexes) : std::vector<int32_t>();
    FMemo->CharFormats = r->CharFormats ? std::move(*r->CharFormats) : std::vector<TQxCharFormat>();
    r->CharFormatIndexes.reset();
    r->CharFormats.reset();
    // The cached line starts belong to the old formats.
    r->MemoLayout.reset();
    // The formats went to the editor: text lent out for drawing does not bring them back.
    ++r->TextFrees;
    FMemo->BeginEdit();
    FMemo->SetVisible(true);
    if (FMemo->CanFocus()) FMemo->SetFocus();
    if (OnActivateTextEdit) OnActivateTextEdit(this);
  } else {
    // Other kinds are not edited in place.
    FEditHandle = -1;
  }
}

void TQuillotVect::PlaceTextEditor() {
  TQxVObject* r = ObjectRecord(FEditHandle);
  if (!r || FEditHandle < 0) return;
  const int32_t left = BitmapToScreenX(r->x1), top = BitmapToScreenY(r->y1);
  const int32_t right = BitmapToScreenX(r->x2), bottom = BitmapToScreenY(r->y2);
  const TQxLogFont lf = r->Font.value_or(TQxLogFont{});
  if (r->Kind == TQxVObjectKind::qvkText) {
    // The edit's size is right minus left; the memo below gets one more pixel on each axis.
    FEdit->SetBounds(left, top, right - left, bottom - top);
    TFont f;
    QxApplyLogFont(lf, f);
    // Rotated text is edited horizontally.
    f.SetOrientation(0);
    f.SetColor(r->PenColor);
    // A stored height of 0 edits as high as the box: a cell height, as the object is drawn.
    f.SetHeight(lf.Height != 0 ? QxZoomedFontHeight(lf.Height, ZoomY() / 100) : QxZoomedFontHeight(double(bottom) - top, 1.0));
    FEdit->Font()->Assign(f);
    // A brush that is not solid shows the view's background behind the edit instead of the brush
    // colour.
    FEdit->SetColor(r->BrushStyle != TBrushStyle::bsSolid ? Background() : r->BrushColor);
  } else if (r->Kind == TQxVObjectKind::qvkMemo) {
    FMemo->SetBounds(left, top, right - left + 1, bottom - top + 1);
    std::copy(r->MemoMargins, r->MemoMargins + 4, FMemo->Margins);
    QxApplyLogFont(lf, FMemo->DefaultFont);
    FMemo->DefaultFont.SetOrientation(0);
    FMemo->DefaultFont.SetColor(r->PenColor);
    FMemo->DefaultBrush.SetColor(r->BrushColor);
    FMemo->DefaultBrush.SetStyle(r->CharBackStyle);
    FMemo->Alignment = r->TextAlign;
    FMemo->FillBrush.SetColor(r->BrushColor);
    FMemo->FillBrush.SetStyle(r->BrushStyle);
    FMemo->SetUniformFormat(r->UniformFormat);
    FMemo->AutoHeight = r->AutoSize;
    FMemo->LineSpacing = r->LineSpacing;
    FMemo->FramePen.SetColor(r->MemoFrameColor);
    FMemo->FramePen.SetStyle(r->MemoFrameStyle);
    FMemo->FixedCharHeight = r->FixedCharHeight;
    FMemo->Zoom = ZoomY() / 100;
  }
}

void TQuillotVect::EditTextChanged(TObject*) {
  TQxVObject* r = ObjectRecord(FEditHandle);
  if (!r || FEditHandle < 0) return;
  if (r->AutoSize) {
    TCanvas c(nullptr);
    TBitmap b(1, 1);
    c.SetBitmap(&b);
    c.SetFont(*FEdit->Font());
    const int32_t w = c.TextWidth(FEdit->Text()), m = c.TextWidth("M");
    FEdit->SetBounds(FEdit->Left(), FEdit->Top(), w, FEdit->Height());
    // The object gets one extra "M" width beyond the text and is scaled back to bitmap units with
    // truncation: w 80 and m 10 at a zoom factor of 2 give x2 = x1 + 45.
    r->x2 = r->x1 + int32_t(std::trunc((w + m) / (ZoomX() / 100)));
  }
  UpdateView();
}

// The user's OnTextKeyDown runs first and may change Key, since the checks below read it
// afterwards.
void TQuillotVect::EditKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift) {
  if (OnTextKeyDown) OnTextKeyDown(Sender, Key, Shift);
  // Enter is consumed, and CancelInteraction ends the edit through EndTextEdit, which stores the
  // text.
  if (Key == 13) {
    Key = 0;
    CancelInteraction();
    DoVectorialChanged();
  } else if (Key == 27) {
    Key = 0;
    FEdit->Perform(WM_UNDO, 0, 0);
    CancelInteraction();
  }
}

void TQuillotVect::MemoKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift) {
  if (OnTextKeyDown) OnTextKeyDown(Sender, Key, Shift);
  // Escape ends a memo edit and keeps what was typed; other keys pass through to the memo.
  if (Key == 27) {
    Key = 0;
    CancelInteraction();
  }
}

// A second call finds the editor hidden and returns at the final else branch.
void TQuillotVect::EndTextEdit() {
  if (FEditHandle < 0) return;
  TQxVObject* r = ObjectRecord(FEditHandle);
  if (!r) return;
  if (r->Kind == TQxVObjectKind::qvkText && FEdit->Visible()) {
    ++r->TextFrees;
    r->Text = FEdit->Text();
    // While the view is being destroyed, the text is still stored but the box is not resized.
    if (!FDestroying && r->AutoSize) {
      TCanvas c(nullptr);
      TBitmap b(1, 1);
      c.SetBitmap(&b);
      c.SetFont(*FEdit->Font());
      // Unlike EditTextChanged, no "M" width is added, so the final box fits the text after zoom
      // conversion.
      r->x2 = r->x1 + int32_t(std::trunc(c.TextWidth(*r->Text) / (ZoomX() / 100)));
    }
    // Later changes to the hidden edit no longer reach EditTextChanged.
    FEdit->OnChange = nullptr;
    FEdit->SetVisible(false);
    if (OnDeactivateTextEdit) OnDeactivateTextEdit(this);
  } else if (r->Kind == TQxVObjectKind::qvkMemo && FMemo->Visible()) {
    FMemo->PurgeUnusedFormats();
    // The new height is the memo's client height divided by the zoom factor, truncated.
    if (!FDestroying && r->AutoSize) r->y2 = r->y1 + int32_t(std::trunc(FMemo->ClientHeight() / (ZoomY() / 100)));
    r->MemoLayout.reset();
    // The edited text replaces the record's: text lent out for drawing does not go back over it.
    ++r->TextFrees;
    // The stored length is clamped to 0..TextBuffer.size(): a TextLength of 5 with an 8-byte
    // buffer keeps 5 bytes, and a negative TextLength keeps none.
    r->Text = FMemo->TextBuffer.substr(0, size_t(std::max(0, std::min<int32_t>(FMemo->TextLength,
                                                                                int32_t(FMemo->TextBuffer.size())))));
    r->CharFormatIndexes = std::move(FMemo->CharFormatIndexes);
    r->CharFormats = std::move(FMemo->CharFormats);
    // Moved-from vectors are cleared so the editor is known to be empty for the next edit.
    FMemo->CharFormatIndexes.clear();
    FMemo->CharFormats.clear();
    FMemo->TextBuffer.clear();
    FMemo->TextLength = 0;
    FMemo->BackgroundBitmap = nullptr;
    FMemo->SetVisible(false);
    if (OnDeactivateTextEdit) OnDeactivateTextEdit(this);
  } else {
    return;
  }
  // DoVectorialChanged also commits any pending undo snapshot.
  if (!FDestroying && CanFocus()) SetFocus();
  DoVectorialChanged();
}
