// TCustomEdit: a single-line edit with caret, selection, clipboard and one-level undo.
#include "platform/ui/std_ctrls.h"

#include <algorithm>

#include "platform/ui/clipboard.h"
#include "platform/ui/forms.h"

namespace {
// The sequence length comes from the lead byte alone, and each following byte adds its low six
// bits. Example: 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9.
std::u32string ToU32(const std::string& s) {
  std::u32string r;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    size_t n;
    if (c < 0x80) cp = c, n = 1;
    else if ((c & 0xE0) == 0xC0) cp = c & 0x1F, n = 2;
    else if ((c & 0xF0) == 0xE0) cp = c & 0x0F, n = 3;
    else cp = c & 0x07, n = 4;
    if (i + n > s.size()) break;  // a cut sequence at the end is dropped
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    r += cp;
    i += n;
  }
  return r;
}

// Each code point is written in 1 to 4 bytes according to its range, the reverse of ToU32. For
// example, 0xE9 becomes 0xC3 0xA9, so code-point indices map back to UTF-8 text.
std::string ToU8(const std::u32string& s) {
  std::string r;
  for (char32_t cp : s) {
    if (cp < 0x80) {
      r += static_cast<char>(cp);
    } else if (cp < 0x800) {
      r += static_cast<char>(0xC0 | (cp >> 6));
      r += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      r += static_cast<char>(0xE0 | (cp >> 12));
      r += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      r += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      r += static_cast<char>(0xF0 | (cp >> 18));
      r += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      r += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      r += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return r;
}

// Any non-ASCII code point counts as part of a word, as do ASCII letters, digits and the
// underscore. Word moves and double-click selection both use this test.
bool IsWordChar(char32_t c) { return c > 0x7F || std::isalnum(static_cast<int>(c)) || c == '_'; }
// Pixels of space between each margin and the text. The text origin and the caret-scroll limits
// both use it.
constexpr int32_t kPad = 2;
}  // namespace

// A new edit stops on Tab, uses the window colour and the I-beam pointer, and starts 121 by 21 at
// its current position.
TCustomEdit::TCustomEdit(TComponent* AOwner) : TWinControl(AOwner) {
  FControlStyle = TControlStyle{csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks};
  SetTabStop(true);
  SetColor(clWindow);
  SetCursor(crIBeam);
  SetBounds(Left(), Top(), 121, 21);
}

TCustomEdit::~TCustomEdit() = default;

// A single border becomes a client edge when Ctl3D is on, and a plain border style otherwise.
void TCustomEdit::CreateParams(TCreateParams& P) {
  TWinControl::CreateParams(P);
  if (FBorderStyle == TBorderStyle::bsSingle) {
    if (Ctl3D()) P.ExStyle |= WS_EX_CLIENTEDGE;
    else P.Style |= WS_BORDER;
  }
}

// The border is baked into the creation parameters, so changing it recreates the window.
void TCustomEdit::SetBorderStyle(TBorderStyle v) {
  if (v == FBorderStyle) return;
  FBorderStyle = v;
  RecreateWnd();
}

// The length is counted in code points, not bytes, and every selection index in this class uses
// the same unit. For example, "é" has length 1 although it is 2 bytes.
int32_t TCustomEdit::GetTextLen() const { return static_cast<int32_t>(ToU32(Text()).size()); }

// New text collapses the selection at the old start, clamped to the new length. It also drops the
// undo copy, which belongs to the old text. Equal text changes nothing and does not fire Change.
void TCustomEdit::SetText(const std::string& Value) {
  if (Value == Text()) return;
  TWinControl::SetText(Value);
  int32_t n = GetTextLen();
  FSelStart = std::min(FSelStart, n);
  FSelLength = 0;
  FAnchor = FSelStart;
  FCanUndo = false;
  Change();
}

// Every change of content ends here: the control repaints and OnChange is notified.
void TCustomEdit::Change() {
  Invalidate();
  if (OnChange) OnChange(this);
}

// The start is clamped to 0..length, the selection collapses, and the new start becomes the
// anchor.
void TCustomEdit::SetSelStart(int32_t Value) {
  FSelStart = std::clamp(Value, 0, GetTextLen());
  FSelLength = 0;
  FAnchor = FSelStart;
  EnsureCaretVisible();
  Invalidate();
}

// A negative length selects backwards. Example: start 5 with length -3 clamps to -3, then becomes
// start 2, length 3. The clamp bounds keep the range inside the text.
void TCustomEdit::SetSelLength(int32_t Value) {
  FSelLength = std::clamp(Value, -FSelStart, GetTextLen() - FSelStart);
  if (FSelLength < 0) {
    FSelStart += FSelLength;
    FSelLength = -FSelLength;
  }
  FAnchor = FSelStart;
  Invalidate();
}

// Indices are code points, so the substring is cut from the decoded text and encoded again.
std::string TCustomEdit::SelText() const {
  std::u32string t = ToU32(Text());
  return ToU8(t.substr(static_cast<size_t>(FSelStart), static_cast<size_t>(FSelLength)));
}

void TCustomEdit::SetSelText(const std::string& Value) { ReplaceSelection(Value); }

void TCustomEdit::SelectAll() {
  FSelStart = 0;
  FSelLength = GetTextLen();
  FAnchor = 0;
  Invalidate();
}

// With nothing selected nothing happens, so no undo step is recorded.
void TCustomEdit::ClearSelection() {
  if (FSelLength > 0) ReplaceSelection("");
}

void TCustomEdit::CopyToClipboard() {
  if (FSelLength > 0) Clipboard()->SetAsText(SelText());
}

// The selection is copied first, then deleted. A read-only edit stops here, but can still copy
// through CopyToClipboard.
void TCustomEdit::CutToClipboard() {
  if (FSelLength == 0 || FReadOnly) return;
  CopyToClipboard();
  ReplaceSelection("");
}

void TCustomEdit::PasteFromClipboard() {
  if (FReadOnly) return;
  std::string t = Clipboard()->AsText();
  // One line only: the paste stops at the first line break.
  size_t nl = t.find_first_of("\r\n");
  if (nl != std::string::npos) t.resize(nl);
  ReplaceSelection(t);
}

// The base SetText is used so that this class's SetText does not clear the undo copy being
// swapped. The caret returns to the saved start, clamped to the restored length.
void TCustomEdit::Undo() {
  if (!FCanUndo) return;
  std::string cur = Text();
  int32_t curSel = FSelStart;
  TWinControl::SetText(FUndoText);
  FSelStart = std::min(FUndoSelStart, GetTextLen());
  FSelLength = 0;
  FAnchor = FSelStart;
  // Undo of an undo redoes: one level, swapped.
  FUndoText = cur;
  FUndoSelStart = curSel;
  FModified = true;
  Change();
}

// Inserted text is case-converted (ASCII only) and cut to MaxLength. Then the undo copy is saved,
// the selection is spliced, and the caret is placed after the insertion. Example: MaxLength 10,
// text 8, selection 2 gives room 10 - (8 - 2) = 4, so a 6-character insert keeps 4.
void TCustomEdit::ReplaceSelection(const std::string& Text, bool KeepUndo) {
  std::u32string t = ToU32(this->Text());
  std::u32string ins = ToU32(Text);
  if (FCharCase == TEditCharCase::ecUpperCase)
    for (auto& c : ins) c = c < 0x80 ? static_cast<char32_t>(std::toupper(static_cast<int>(c))) : c;
  if (FCharCase == TEditCharCase::ecLowerCase)
    for (auto& c : ins) c = c < 0x80 ? static_cast<char32_t>(std::tolower(static_cast<int>(c))) : c;
  if (FMaxLength > 0) {
    int64_t room = int64_t(FMaxLength) - (int64_t(t.size()) - FSelLength);
    if (room < int64_t(ins.size())) ins.resize(static_cast<size_t>(std::max<int64_t>(0, room)));
  }
  // This check comes after the MaxLength cut, so an insert cut to nothing with no selection
  // records no undo step and leaves the text as it is.
  if (ins.empty() && FSelLength == 0) return;
  if (KeepUndo) {
    FUndoText = this->Text();
    FUndoSelStart = FSelStart;
    FCanUndo = true;
  }
  t.replace(static_cast<size_t>(FSelStart), static_cast<size_t>(FSelLength), ins);
  // The base SetText is used because this class's SetText would reset the selection and the undo
  // state just set.
  TWinControl::SetText(ToU8(t));
  FSelStart += static_cast<int32_t>(ins.size());
  FSelLength = 0;
  FAnchor = FSelStart;
  FModified = true;
  EnsureCaretVisible();
  Change();
}

// Negative margins are raised to 0.
void TCustomEdit::SetMargins(int32_t Left, int32_t Right) {
  FLeftMargin = std::max(0, Left);
  FRightMargin = std::max(0, Right);
  EnsureCaretVisible();
  Invalidate();
}

// The scroll is reset because a right-aligned origin ignores FScrollX while the text fits.
void TCustomEdit::SetRightAligned(bool Value) {
  if (FRightAligned == Value) return;
  FRightAligned = Value;
  FScrollX = 0;
  Invalidate();
}

// Right-aligned text that fits ends kPad short of the right margin; otherwise the left-aligned,
// scrolled origin is used. Example: ClientWidth 100, margins 0, text width 40 gives room 96 and
// origin 100 - 0 - 2 - 40 = 58.
int32_t TCustomEdit::TextOriginX() const {
  if (FRightAligned) {
    // Measuring needs the control's canvas with the edit's font assigned, hence the const_cast.
    TCanvas* c = const_cast<TCustomEdit*>(this)->ControlCanvas();
    c->Font()->Assign(*Font());
    int32_t room = ClientWidth() - FRightMargin - FLeftMargin - 2 * kPad;
    int32_t w = c->TextWidth(Text());
    if (w <= room) return ClientWidth() - FRightMargin - kPad - w;
  }
  return FLeftMargin + kPad - FScrollX;
}

int32_t TCustomEdit::CaretX() const {
  TCanvas* c = const_cast<TCustomEdit*>(this)->ControlCanvas();
  c->Font()->Assign(*Font());
  std::u32string t = ToU32(Text());
  // The caret is at the end of the selection away from the anchor. An anchor at the start means
  // the selection grew rightwards, so the caret sits at start + length.
  int32_t pos = FSelLength > 0 && FAnchor == FSelStart ? FSelStart + FSelLength : FSelStart;
  return TextOriginX() + c->TextWidth(ToU8(t.substr(0, static_cast<size_t>(pos))));
}

// Returns the character boundary nearest to X by measuring growing prefixes. Example with prefix
// widths 10 and 20: x = 4 is below (0 + 10) / 2 and gives 0; x = 6 gives 1 because 6 < (10 + 20) /
// 2.
int32_t TCustomEdit::CharAtX(int32_t X) const {
  TCanvas* c = const_cast<TCustomEdit*>(this)->ControlCanvas();
  c->Font()->Assign(*Font());
  std::u32string t = ToU32(Text());
  int32_t x = X - TextOriginX();
  int32_t prev = 0;
  for (size_t i = 1; i <= t.size(); ++i) {
    int32_t w = c->TextWidth(ToU8(t.substr(0, i)));
    if (x < (prev + w) / 2) return static_cast<int32_t>(i - 1);
    prev = w;
  }
  return static_cast<int32_t>(t.size());
}

// Scrolls only as far as needed to bring the caret between lo and hi, and never below 0. Example:
// lo 2 and caret x -8 lower FScrollX by 10, moving the text right.
void TCustomEdit::EnsureCaretVisible() {
  int32_t x = CaretX();
  int32_t lo = FLeftMargin + kPad, hi = ClientWidth() - FRightMargin - kPad;
  if (x < lo) FScrollX -= lo - x;
  else if (x > hi) FScrollX += x - hi;
  if (FScrollX < 0) FScrollX = 0;
}

// Extending keeps the anchor and spans the range from the anchor to Pos in either direction.
// Otherwise the selection collapses and the anchor moves to Pos.
void TCustomEdit::MoveCaret(int32_t Pos, bool Extend) {
  Pos = std::clamp(Pos, 0, GetTextLen());
  if (Extend) {
    FSelStart = std::min(FAnchor, Pos);
    FSelLength = std::abs(Pos - FAnchor);
  } else {
    FSelStart = Pos;
    FSelLength = 0;
    FAnchor = Pos;
  }
  EnsureCaretVisible();
  Invalidate();
}

void TCustomEdit::KeyDown(uint16_t& Key, TShiftState Shift) {
  // The OnKeyDown handler may free the edit (or its form).
  TControlWatch self(this);
  TWinControl::KeyDown(Key, Shift);
  // Stops if the handler freed the edit or consumed the key by zeroing it.
  if (!self || Key == 0) return;
  bool ext = Shift.Contains(ssShift), ctrl = Shift.Contains(ssCtrl);
  // The caret position is worked out as in CaretX.
  int32_t caret = FSelLength > 0 && FAnchor == FSelStart ? FSelStart + FSelLength : FSelStart;
  std::u32string t = ToU32(Text());
  // Skips separators, then word characters: from 4 in "ab  cd" it returns 0.
  auto wordLeft = [&](int32_t p) {
    while (p > 0 && !IsWordChar(t[static_cast<size_t>(p - 1)])) --p;
    while (p > 0 && IsWordChar(t[static_cast<size_t>(p - 1)])) --p;
    return p;
  };
  // Skips the rest of the word, then separators, landing on the next word's start: from 0 in "ab
  // cd" it returns 4.
  auto wordRight = [&](int32_t p) {
    int32_t n = static_cast<int32_t>(t.size());
    while (p < n && IsWordChar(t[static_cast<size_t>(p)])) ++p;
    while (p < n && !IsWordChar(t[static_cast<size_t>(p)])) ++p;
    return p;
  };
  switch (Key) {
    case VK_LEFT:
      // Left without Shift on a selection collapses it to its start instead of moving further.
      if (!ext && FSelLength > 0) MoveCaret(FSelStart, false);
      else MoveCaret(ctrl ? wordLeft(caret) : caret - 1, ext);
      break;
    case VK_RIGHT:
      if (!ext && FSelLength > 0) MoveCaret(FSelStart + FSelLength, false);
      else MoveCaret(ctrl ? wordRight(caret) : caret + 1, ext);
      break;
    case VK_HOME: MoveCaret(0, ext); break;
    case VK_END: MoveCaret(GetTextLen(), ext); break;
    // Shift+Delete cuts. With no selection the character after the caret is deleted; otherwise the
    // selection is deleted.
    case VK_DELETE:
      if (FReadOnly) break;
      if (ext) {
        CutToClipboard();
      } else if (FSelLength == 0 && caret < GetTextLen()) {
        // The one character after the caret is selected so that ReplaceSelection deletes it and
        // records an undo step.
        FSelStart = caret;
        FSelLength = 1;
        ReplaceSelection("");
      } else {
        ReplaceSelection("");
      }
      break;
    // Ctrl+Insert copies and Shift+Insert pastes.
    case VK_INSERT:
      if (ctrl) CopyToClipboard();
      else if (ext) PasteFromClipboard();
      break;
    case 'A':
    case 'C':
    case 'V':
    case 'X':
    case 'Z':
      // A plain letter or an Alt combination returns without zeroing Key, so it goes on as typed
      // text.
      if (!ctrl || Shift.Contains(ssAlt)) return;
      if (Key == 'A') SelectAll();
      else if (Key == 'C') CopyToClipboard();
      else if (Key == 'V') PasteFromClipboard();
      else if (Key == 'X') CutToClipboard();
      else Undo();
      break;
    default: return;
  }
  // Zeroing Key tells the caller the key was handled here.
  Key = 0;
}

void TCustomEdit::KeyPress(std::string& Key) {
  // The OnKeyPress handler may free the edit (or its form).
  TControlWatch self(this);
  TWinControl::KeyPress(Key);
  if (!self || Key.empty()) return;
  // Only the first byte decides. A multi-byte character starts at 0x80 or above, so it reaches the
  // default case and is inserted whole.
  unsigned char c = static_cast<unsigned char>(Key[0]);
  switch (c) {
    case 1: SelectAll(); break;             // Ctrl+A
    case 3: CopyToClipboard(); break;       // Ctrl+C
    case 22: PasteFromClipboard(); break;   // Ctrl+V
    case 24: CutToClipboard(); break;       // Ctrl+X
    case 26: Undo(); break;                 // Ctrl+Z
    case 8:
      if (FReadOnly) break;
      // Backspace with nothing selected selects the character before the caret, so the deletion
      // goes through the undo path. At position 0, ReplaceSelection finds nothing to do and
      // returns.
      if (FSelLength == 0 && FSelStart > 0) {
        --FSelStart;
        FSelLength = 1;
      }
      ReplaceSelection("");
      break;
    default:
      // Other control characters are left in Key for the caller.
      if (c < 32 || FReadOnly) return;
      ReplaceSelection(Key);
      break;
  }
  // An empty Key tells the caller the character was used.
  Key.clear();
}

void TCustomEdit::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TWinControl::MouseDown(Button, Shift, X, Y);
  if (Button != TMouseButton::mbLeft) return;
  // A double-click selects the run of word characters around the clicked boundary. If neither side
  // is a word character, the selection is empty at that boundary.
  if (Shift.Contains(ssDouble)) {
    std::u32string t = ToU32(Text());
    int32_t p = CharAtX(X), a = p, b = p;
    while (a > 0 && IsWordChar(t[static_cast<size_t>(a - 1)])) --a;
    while (b < static_cast<int32_t>(t.size()) && IsWordChar(t[static_cast<size_t>(b)])) ++b;
    FSelStart = a;
    FSelLength = b - a;
    FAnchor = a;
    Invalidate();
    return;
  }
  // Shift-click extends the selection from the anchor.
  MoveCaret(CharAtX(X), Shift.Contains(ssShift));
}

void TCustomEdit::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  TWinControl::MouseMove(Shift, X, Y);
  // Drag-selecting needs the left button and mouse capture. The anchor stays where MouseDown put
  // it.
  if (Shift.Contains(ssLeft) && MouseCapture()) MoveCaret(CharAtX(X), true);
}

void TCustomEdit::DoEnter() {
  // AutoSelect selects everything on entry, except when the entry comes from a left click, so a
  // click can place the caret.
  if (FAutoSelect && !ControlState().Contains(csLButtonDown)) SelectAll();
  TWinControl::DoEnter();
}

void TCustomEdit::Dispatch(TMessage& M) {
  switch (M.Msg) {
    // Asks the dialog manager to pass on arrow keys and typed characters.
    case WM_GETDLGCODE: M.Result = DLGC_WANTARROWS | DLGC_WANTCHARS | DLGC_HASSETSEL; return;
    // A change of focus repaints, because the caret and a hidden selection depend on it.
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      TWinControl::Dispatch(M);
      Invalidate();
      return;
    case WM_CUT: CutToClipboard(); return;
    case WM_COPY: CopyToClipboard(); return;
    case WM_PASTE: PasteFromClipboard(); return;
    case WM_CLEAR: ClearSelection(); return;
    // The result 1 is returned for undo.
    case WM_UNDO: Undo(); M.Result = 1; return;
    default: TWinControl::Dispatch(M); return;
  }
}

// Fills the background, then draws the text in up to three runs: before the selection, the
// selection on the highlight colour, and after it. The caret is drawn by inverting a 1-pixel
// column.
void TCustomEdit::PaintWindow(HDC DC) {
  TRect r = ClientRect();
  TBrush b;
  b.SetColor(FaceColor());
  FillRect(DC, r, b);
  DC->Font()->Assign(*Font());
  std::u32string t = ToU32(Text());
  int32_t th = DC->TextHeight("Wg");
  // The text is centred vertically using the height of "Wg".
  int32_t y = (r.Height() - th) / 2;
  int32_t x0 = TextOriginX();
  // The margins stay blank: other parts of a composed edit lie there.
  int saved = SaveDC(DC);
  IntersectClipRect(DC, FLeftMargin, 0, r.Right - FRightMargin, r.Bottom);
  SetBkMode(DC, TRANSPARENT);
  // The selection is drawn when the edit is focused or HideSelection is off; otherwise the whole
  // text goes out in one run.
  bool showSel = FSelLength > 0 && (Focused() || !FHideSelection);
  int32_t a = FSelStart, e = FSelStart + FSelLength;
  std::string before = ToU8(t.substr(0, static_cast<size_t>(showSel ? a : t.size())));
  SetTextColor(DC, Enabled() ? Font()->Color() : clGrayText);
  TextOut(DC, x0, y, before);
  if (showSel) {
    std::string sel = ToU8(t.substr(static_cast<size_t>(a), static_cast<size_t>(e - a)));
    std::string after = ToU8(t.substr(static_cast<size_t>(e)));
    int32_t xs = x0 + DC->TextWidth(before);
    int32_t xe = xs + DC->TextWidth(sel);
    TBrush hb;
    hb.SetColor(clHighlight);
    FillRect(DC, Rect(xs, y, xe, y + th), hb);
    SetTextColor(DC, clHighlightText);
    TextOut(DC, xs, y, sel);
    SetTextColor(DC, Enabled() ? Font()->Color() : clGrayText);
    TextOut(DC, xe, y, after);
  }
  if (Focused()) {
    int32_t cx = CaretX();
    TRect caret = Rect(cx, y, cx + 1, y + th);
    InvertRect(DC, caret);
  }
  // Restores the clip region set for the margins.
  RestoreDC(DC, saved);
}
