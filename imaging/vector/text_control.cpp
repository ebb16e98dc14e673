// The formatted text editor: its records, characters, keys, mouse and clipboard.
#include "imaging/vector/text_control.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "imaging/foundation/canvas.h"
#include "imaging/foundation/helpers.h"
#include "imaging/foundation/services.h"
#include "imaging/vector/text_font_dialog.h"
#include "imaging/vector/text_layout_parts.h"
#include "platform/base/codepage.h"
#include "platform/base/numeric.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/draw_work.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/dialogs.h"

// ---- records ------------------------------------------------------------------------------------

bool QxSameCharFormat(const TQxCharFormat& A, const TQxCharFormat& B) {
  // Two records match when every byte after the first four agrees, so records that differ only in
  // their use count are equal; FindFormat relies on this to reuse a record.
  return std::memcmp(reinterpret_cast<const uint8_t*>(&A) + 4, reinterpret_cast<const uint8_t*>(&B) + 4,
                     sizeof(TQxCharFormat) - 4) == 0;
}

// FontName holds a length byte followed by that many code-page bytes; the name comes back
// converted to UTF-8.
std::string QxCharFormatFontName(const TQxCharFormat& F) {
  return CodePageToUtf8(std::string_view(reinterpret_cast<const char*>(F.FontName + 1), F.FontName[0]));
}

// Stores the name in the same length-prefixed form: the code-page bytes are cut to 255 so the
// count fits its one byte, and the rest of the field is zeroed so equal names give equal bytes for
// QxSameCharFormat.
void QxSetCharFormatFontName(TQxCharFormat& F, const std::string& Name) {
  std::string B = Utf8ToCodePage(Name);
  if (B.size() > 255) B.resize(255);
  std::memset(F.FontName, 0, sizeof F.FontName);
  F.FontName[0] = static_cast<uint8_t>(B.size());
  std::memcpy(F.FontName + 1, B.data(), B.size());
}

// Each of the four known bits adds its style; other bits are ignored.
TFontStyles QxCharFormatStyles(uint8_t Bits) {
  TFontStyles S;
  if (Bits & QxFmtBold) S.Include(TFontStyle::fsBold);
  if (Bits & QxFmtItalic) S.Include(TFontStyle::fsItalic);
  if (Bits & QxFmtUnderline) S.Include(TFontStyle::fsUnderline);
  if (Bits & QxFmtStrikeOut) S.Include(TFontStyle::fsStrikeOut);
  return S;
}

uint8_t QxCharFormatStyleBits(TFontStyles S) {
  return static_cast<uint8_t>((S.Contains(TFontStyle::fsBold) ? QxFmtBold : 0) |
                              (S.Contains(TFontStyle::fsItalic) ? QxFmtItalic : 0) |
                              (S.Contains(TFontStyle::fsUnderline) ? QxFmtUnderline : 0) |
                              (S.Contains(TFontStyle::fsStrikeOut) ? QxFmtStrikeOut : 0));
}

// ---- process-wide tables ------------------------------------------------------------------------

std::array<TQxTextShortcut, QxTextShortcutCount> QxTextShortcuts;
// Stays 0 until QxTextControlInit registers the format; Paste checks for 0 before asking the
// clipboard for it.
uint32_t QxTextMemoClipboardFormat = 0;

// Each key's position is its command: HandleKeyDown's switch acts on the index, so reordering the
// keys changes what each shortcut does. Every entry needs Ctrl alone.
void QxFillTextShortcuts() {
  static const char kKeys[QxTextShortcutCount] = {'L', 'E', 'R', 'J', 'C', 'X', 'V', 'F', 'B', 'I', 'U', 'G'};
  for (int I = 0; I < QxTextShortcutCount; ++I) QxTextShortcuts[I] = {static_cast<uint16_t>(kKeys[I]), TShiftState{ssCtrl}};
}

void QxTextControlInit() { QxTextMemoClipboardFormat = RegisterClipboardFormat("QUILLOT TEXTMEMO"); }
void QxTextControlFinal() {}

namespace {
// The editor works before the vector unit's start step ran (tests, the drawing control); the
// start step fills the same defaults again.
const bool kShortcutsFilled = [] {
  // Filled while this unit's statics are initialized, so shortcuts match even when no start step
  // ran.
  QxFillTextShortcuts();
  // QxTextControlInit registers the memo clipboard format; QxTextControlFinal does nothing.
  QxRegisterStartStep(TQxStartStep::qxsTextControl, &QxTextControlInit, &QxTextControlFinal);
  return true;
}();

// Indexes into QxTextShortcuts, where 'C', 'X' and 'V' sit at 4, 5 and 6; Dispatch reuses them for
// the cut, copy and paste messages.
constexpr int kCut = 5, kCopy = 4, kPaste = 6;

// Keeps only Shift, Alt and Ctrl, so other items in a shift state, such as mouse buttons, never
// stop a shortcut from matching.
TShiftState KeyShift(TShiftState S) {
  TShiftState R;
  for (TShiftStateItem I : {ssShift, ssAlt, ssCtrl})
    if (S.Contains(I)) R.Include(I);
  return R;
}

// One typed code point as a character of the 8-bit text; 0 when the code page lacks it.
char ToTextChar(const std::string& Utf8) {
  // A single byte passes through unchanged.
  if (Utf8.size() == 1) return Utf8[0];
  std::string B = Utf8ToCodePage(Utf8);
  // A '?' result is taken as the code page lacking the character; a typed question mark is one
  // byte and has already returned above.
  return B.size() == 1 && B[0] != '?' ? B[0] : 0;
}

// Encodes code points below 0x10000 only; larger ones give an empty string, which KeyPress
// ignores. Example: 0xE9 gives the bytes 0xC3 0xA9.
std::string Utf8OfCode(uint32_t C) {
  std::string S;
  if (C < 0x80) {
    S += static_cast<char>(C);
  } else if (C < 0x800) {
    S += static_cast<char>(0xC0 | (C >> 6));
    S += static_cast<char>(0x80 | (C & 0x3F));
  } else if (C < 0x10000) {
    S += static_cast<char>(0xE0 | (C >> 12));
    S += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    S += static_cast<char>(0x80 | (C & 0x3F));
  }
  return S;
}
}  // namespace

// ---- life cycle ---------------------------------------------------------------------------------

TQxTextControl::TQxTextControl(TComponent* AOwner)
    : TCustomControl(AOwner), OffscreenBitmap(std::make_unique<TBitmap>(1, 1, TPixelFormat::pf24bit)) {
  // csDoubleClicks lets double clicks reach WordSelect through WM_LBUTTONDBLCLK, and
  // csCaptureMouse keeps MouseMove seeing a drag.
  TControlStyle S = ControlStyle();
  S.Include(csOpaque);
  S.Include(csDoubleClicks);
  S.Include(csCaptureMouse);
  SetControlStyle(S);
  SetTabStop(true);
  DefaultFont.SetColor(clBlack);
  DefaultBrush.SetColor(clWhite);
  FillBrush.SetColor(clWhite);
  // Only an owned control shows the I-beam cursor.
  if (AOwner) SetCursor(crIBeam);
  // Gives the caches their first entry, the end position, before any text is loaded.
  ResetCaches(0, 0);
}

TQxTextControl::~TQxTextControl() = default;

void TQxTextControl::CreateParams(TCreateParams& Params) {
  TCustomControl::CreateParams(Params);
  // Without these class styles a resize does not repaint the whole window by itself; WM_SIZE in
  // Dispatch calls UpdateView instead.
  Params.WindowClassStyle &= ~(CS_HREDRAW | CS_VREDRAW);
}

void TQxTextControl::BeginEdit() {
  // Editing restarts with no selection and the caret at the first character.
  ClearSelection();
  CaretIndex = 0;
  // Anything after an embedded NUL is not part of the text. A drawing-only control holds a memo's lent text,
  // which must come back whole: it only lays out what comes before.
  if (DrawOnly)
    TextLength = Lent.Length >= 0 ? Lent.Length : static_cast<int32_t>(std::min<size_t>(std::strlen(TextBuffer.c_str()), INT32_MAX));
  else
    TextBuffer.resize(std::strlen(TextBuffer.c_str())), TextLength = static_cast<int32_t>(TextBuffer.size());
  // A drawing-only control reads the indexes through FormatIndexAt: filling and checking them for a memo of
  // millions of characters on every paint would cost more than the lines that show.
  if (!DrawOnly && static_cast<int32_t>(CharFormatIndexes.size()) != TextLength) CharFormatIndexes.resize(TextLength, 0);
  // Def is the format of the control's default font and brush; it seeds a text that has no records
  // and becomes the typing format.
  TQxCharFormat Def;
  QxSetCharFormatFontName(Def, DefaultFont.Name());
  Def.FontHeight = DefaultFont.Height();
  Def.FontStyle = QxCharFormatStyleBits(DefaultFont.Style());
  Def.FontColor = DefaultFont.Color();
  Def.BackColor = DefaultBrush.Color();
  Def.BrushStyle = static_cast<uint8_t>(DefaultBrush.Style());
  Def.Alignment = Alignment;
  // A text that came without any records gets one record for all its characters, its use count the
  // text length; newly added indexes start at 0, so they point at it.
  if (CharFormats.empty() && TextLength > 0) {
    CharFormats.push_back(Def);
    CharFormats.back().UseCount = TextLength;
  }
  // Indexes come from stored memos: one that points nowhere falls back to the first format.
  const int32_t Count = static_cast<int32_t>(CharFormats.size());
  if (!DrawOnly)
    for (int32_t& I : CharFormatIndexes)
      if (I < 0 || I >= Count) I = 0;
  // Dropping every entry and moving the window back to the first character lets GrowCaches size
  // the caches afresh for the new text.
  CacheHeight.clear();
  CacheWidth.clear();
  CacheLeading.clear();
  CacheDescent.clear();
  CacheX.clear();
  CacheY.clear();
  CacheFrom = 0;
  GrowCaches();
  // Marks every position, the end one included, as unmeasured and unplaced.
  ResetCaches(0, TextLength + 1);
  // Typing starts in the default format, whatever the first character's record says.
  TypingFormat = Def;
  Invalidate();
}

void TQxTextControl::GrowCaches() {
  // One entry per character from CacheFrom on, plus one for the position after the last character,
  // and never fewer than one.
  size_t N = static_cast<size_t>(std::max(TextLength + 1 - CacheFrom, 1));
  // A drawing-only control keeps no more than its current size or 4096 entries, whichever is
  // larger; ReachCaches widens it as layout goes on. Example: a million-character memo with empty
  // caches gets 4096 entries.
  if (DrawOnly) N = std::min(N, std::max(CacheX.size(), size_t{4096}));
  ResizeCaches(N);
}

void TQxTextControl::ReachCaches(int32_t Index) {
  // Need counts the entries from CacheFrom through Index, with Index held inside the text.
  const int64_t Need = int64_t(std::clamp(Index, 0, TextLength)) + 1 - CacheFrom;
  if (Need <= 0 || CacheX.size() >= static_cast<size_t>(Need)) return;
  // Grows at least to double the current size so repeated reaching stays cheap, but never past the
  // end of the text. Example: 4096 entries from CacheFrom 0 and Index 5000 give max(5001, 8192) =
  // 8192 entries, fewer if the text is shorter.
  ResizeCaches(std::min(static_cast<size_t>(TextLength + 1 - CacheFrom), std::max(static_cast<size_t>(Need), 2 * CacheX.size())));
}

void TQxTextControl::DropCachesBefore(int32_t Index) {
  // Only once the entries to drop are many, and half the caches: each entry is moved a few times at most.
  const int64_t Drop = int64_t(Index) - CacheFrom;
  // Only drawing-only controls drop entries.
  if (!DrawOnly || Drop < 65536 || static_cast<size_t>(Drop) < CacheX.size() / 2) return;
  const size_t D = std::min(static_cast<size_t>(Drop), CacheX.size());
  const auto Erase = [D](auto& V) { V.erase(V.begin(), V.begin() + static_cast<std::ptrdiff_t>(D)); };
  Erase(CacheHeight), Erase(CacheWidth), Erase(CacheLeading), Erase(CacheDescent), Erase(CacheX), Erase(CacheY);
  CacheFrom += static_cast<int32_t>(D);
}

void TQxTextControl::ResizeCaches(size_t N) {
  // Metrics reset to 0 and positions to -1, the value for a character not yet placed.
  CacheHeight.resize(N, 0);
  CacheWidth.resize(N, 0);
  CacheLeading.resize(N, 0);
  CacheDescent.resize(N, 0);
  CacheX.resize(N, -1);
  CacheY.resize(N, -1);
  // What is allocated, which a shrinking window keeps.
  int64_t& Most = QvDrawWork().CharEntriesHeld;
  // Capacity rather than size, since a window that shrinks keeps its allocation; the counter keeps
  // the largest value seen.
  Most = std::max(Most, static_cast<int64_t>(CacheX.capacity()));
}

void TQxTextControl::PurgeUnusedFormats() {
  // The counts are taken again from the characters: a stored count (from a file, or lent by a program)
  // may say 0 of a format that characters still use, which would leave them pointing at another one.
  for (TQxCharFormat& F : CharFormats) F.UseCount = 0;
  // A record is kept when any index names it, even one past TextLength, but only indexes inside
  // the text add to its count.
  std::vector<bool> Referenced(CharFormats.size(), false);
  const size_t Chars = static_cast<size_t>(std::max(TextLength, 0));
  for (size_t C = 0; C < CharFormatIndexes.size(); ++C) {
    const int32_t I = CharFormatIndexes[C];
    if (I < 0 || static_cast<size_t>(I) >= CharFormats.size()) continue;
    Referenced[static_cast<size_t>(I)] = true;
    if (C < Chars) ++CharFormats[static_cast<size_t>(I)].UseCount;
  }
  // NewIndex gives each record the slot it takes after compaction. Example: records A, B, C with B
  // unused map to 0, 1, 1, and C moves into slot 1.
  std::vector<int32_t> NewIndex(CharFormats.size(), 0);
  size_t Kept = 0;
  for (size_t I = 0; I < CharFormats.size(); ++I) {
    NewIndex[I] = static_cast<int32_t>(Kept);
    if (Referenced[I]) CharFormats[Kept++] = CharFormats[I];
  }
  CharFormats.resize(Kept);
  // Indexes that named no record are left as they were.
  for (int32_t& I : CharFormatIndexes)
    if (I >= 0 && static_cast<size_t>(I) < NewIndex.size()) I = NewIndex[I];
}

void TQxTextControl::SetUniformFormat(bool Value) {
  // With a uniform format the font and colour shortcuts open no dialog.
  UniformFormat = Value;
  UpdateView();
}

void TQxTextControl::UpdateView() {
  // Every cached position is dropped, so the next paint lays out the whole text again.
  ResetCaches(0, TextLength + 1);
  Invalidate();
}

// ---- characters ---------------------------------------------------------------------------------

void TQxTextControl::ResetCaches(int32_t Index, int32_t Count) {
  // Grows first, so the positions an insertion added exist before they are cleared.
  GrowCaches();
  const int32_t Size = static_cast<int32_t>(CacheX.size());
  // Index is a character position while the window starts at CacheFrom; both ends are clamped into
  // the window, so positions before it or past its end are skipped. Example: CacheFrom 100, Index
  // 50, Count 80 clears entries 0 to 29.
  const int64_t At = int64_t(Index) - CacheFrom;
  const int32_t From = static_cast<int32_t>(std::clamp<int64_t>(At, 0, Size)),
                To = static_cast<int32_t>(std::clamp<int64_t>(At + std::max(Count, 0), From, Size));
  std::fill(CacheHeight.begin() + From, CacheHeight.begin() + To, 0);
  std::fill(CacheWidth.begin() + From, CacheWidth.begin() + To, 0);
  std::fill(CacheLeading.begin() + From, CacheLeading.begin() + To, 0);
  std::fill(CacheDescent.begin() + From, CacheDescent.begin() + To, 0);
  std::fill(CacheX.begin() + From, CacheX.begin() + To, -1);
  std::fill(CacheY.begin() + From, CacheY.begin() + To, -1);
}

int32_t TQxTextControl::FindFormat(const TQxCharFormat& Format) const {
  for (size_t I = 0; I < CharFormats.size(); ++I) {
    // FormatsCompared counts every comparison, even on a const control.
    ++FormatsCompared;
    if (QxSameCharFormat(CharFormats[I], Format)) return static_cast<int32_t>(I);
  }
  return -1;
}

void TQxTextControl::SetCharFormat(int32_t Index, const TQxCharFormat& Format) {
  // Does nothing on an empty text; any other index is clamped to a character.
  if (TextLength <= 0) return;
  Index = std::clamp(Index, 0, TextLength - 1);
  int32_t F = FindFormat(Format);
  // An unknown format becomes a new record whose count starts at 0 and rises with this character.
  if (F < 0) {
    CharFormats.push_back(Format);
    CharFormats.back().UseCount = 0;
    F = static_cast<int32_t>(CharFormats.size()) - 1;
  }
  // The character's previous record keeps its count here; callers that replace a format lower it
  // first.
  ++CharFormats[F].UseCount;
  CharFormatIndexes[Index] = F;
}

void TQxTextControl::GetCharFormat(int32_t Index, TQxCharFormat& Format) const {
  // Leaves Format untouched when there is nothing to read; an index of -1 reads the first
  // character.
  if (TextLength <= 0 || CharFormats.empty()) return;
  Index = std::clamp(Index, 0, TextLength - 1);
  Format = CharFormats[CharFormatIndexes[Index]];
}

void TQxTextControl::InsertChar(char C) {
  CaretIndex = std::clamp(CaretIndex, 0, TextLength);
  // CharsMoved adds up how many characters each insertion shifts.
  CharsMoved += TextLength - CaretIndex;
  TextBuffer.insert(TextBuffer.begin() + CaretIndex, C);
  // The real index is set only after TextLength grows, since SetCharFormat clamps to TextLength -
  // 1 and gives up on an empty text.
  CharFormatIndexes.insert(CharFormatIndexes.begin() + CaretIndex, 0);
  ++TextLength;
  SetCharFormat(CaretIndex, TypingFormat);
  // One cache entry per character keeps the caches aligned with the text.
  CacheHeight.insert(CacheHeight.begin() + CaretIndex, 0);
  CacheWidth.insert(CacheWidth.begin() + CaretIndex, 0);
  CacheLeading.insert(CacheLeading.begin() + CaretIndex, 0);
  CacheDescent.insert(CacheDescent.begin() + CaretIndex, 0);
  CacheX.insert(CacheX.begin() + CaretIndex, -1);
  CacheY.insert(CacheY.begin() + CaretIndex, -1);
  // Everything from the caret to the end position has moved, so all of it is marked for layout
  // again.
  ResetCaches(CaretIndex, TextLength + 1 - CaretIndex);
  ++CaretIndex;
}

void TQxTextControl::InsertBlock(std::string_view Text, const std::vector<TQxCharFormat>* Formats) {
  // Nothing happens on an empty text or when fewer records than characters are given.
  if (Text.empty()) return;
  if (Formats && Formats->size() < Text.size()) return;
  CaretIndex = std::clamp(CaretIndex, 0, TextLength);
  const size_t N = Text.size();
  std::vector<int32_t> Indexes(N);
  if (!Formats) {
    // One format for all: found (or added) once.
    int32_t F = FindFormat(TypingFormat);
    if (F < 0) {
      CharFormats.push_back(TypingFormat);
      CharFormats.back().UseCount = 0;
      F = static_cast<int32_t>(CharFormats.size()) - 1;
    }
    int32_t& Count = CharFormats[F].UseCount;
    // The count saturates at INT32_MAX instead of overflowing.
    Count = static_cast<int32_t>(std::min<int64_t>(INT32_MAX, int64_t(Count) + int64_t(N)));
    std::fill(Indexes.begin(), Indexes.end(), F);
  } else {
    // The records compare on everything after the use count; the first of equal records keeps its place.
    auto KeyOf = [](const TQxCharFormat& F) {
      return std::string_view(reinterpret_cast<const char*>(&F) + 4, sizeof(TQxCharFormat) - 4);
    };
    // Maps a record's bytes to its slot, so each of the N pasted characters is looked up once
    // instead of scanning all records.
    std::unordered_map<std::string, int32_t> Index;
    Index.reserve(CharFormats.size() + N);
    for (size_t I = 0; I < CharFormats.size(); ++I) {
      ++FormatsCompared;
      Index.try_emplace(std::string(KeyOf(CharFormats[I])), static_cast<int32_t>(I));
    }
    for (size_t I = 0; I < N; ++I) {
      ++FormatsCompared;
      const TQxCharFormat& F = (*Formats)[I];
      // A key not yet present becomes a record at the end, its count starting at 0.
      auto [It, Added] = Index.try_emplace(std::string(KeyOf(F)), static_cast<int32_t>(CharFormats.size()));
      if (Added) {
        CharFormats.push_back(F);
        CharFormats.back().UseCount = 0;
      }
      int32_t& Count = CharFormats[It->second].UseCount;
      if (Count < INT32_MAX) ++Count;
      Indexes[I] = It->second;
    }
    // Typing goes on in the format of the last pasted character.
    TypingFormat = (*Formats)[N - 1];
  }
  const size_t At = static_cast<size_t>(CaretIndex);
  CharsMoved += TextLength - CaretIndex;
  TextBuffer.insert(At, Text);
  CharFormatIndexes.insert(CharFormatIndexes.begin() + At, Indexes.begin(), Indexes.end());
  CacheHeight.insert(CacheHeight.begin() + At, N, 0);
  CacheWidth.insert(CacheWidth.begin() + At, N, 0);
  CacheLeading.insert(CacheLeading.begin() + At, N, 0);
  CacheDescent.insert(CacheDescent.begin() + At, N, 0);
  CacheX.insert(CacheX.begin() + At, N, -1);
  CacheY.insert(CacheY.begin() + At, N, -1);
  TextLength += static_cast<int32_t>(N);
  // The inserted block and everything after it need layout.
  ResetCaches(CaretIndex, TextLength + 1 - CaretIndex);
  CaretIndex += static_cast<int32_t>(N);
}

int32_t TQxTextControl::DeleteChar(int32_t Index) {
  // An index outside the text deletes nothing and comes back as given.
  if (Index < 0 || Index >= TextLength) return Index;
  // The count never drops below 0.
  int32_t& Count = CharFormats[CharFormatIndexes[Index]].UseCount;
  if (Count > 0) --Count;
  TextBuffer.erase(TextBuffer.begin() + Index);
  CharFormatIndexes.erase(CharFormatIndexes.begin() + Index);
  CacheHeight.erase(CacheHeight.begin() + Index);
  CacheWidth.erase(CacheWidth.begin() + Index);
  CacheLeading.erase(CacheLeading.begin() + Index);
  CacheDescent.erase(CacheDescent.begin() + Index);
  CacheX.erase(CacheX.begin() + Index);
  CacheY.erase(CacheY.begin() + Index);
  --TextLength;
  ResetCaches(Index, TextLength + 1 - Index);
  return Index;
}

void TQxTextControl::DeleteSelection() {
  if (!HasSelection()) return;
  // From and To are the selection held within the text.
  const int32_t From = std::clamp(SelStart, 0, TextLength), To = std::clamp(SelEnd, From, TextLength);
  // Closes the gap once instead of once per character; the use counts drop as one by one would.
  for (int32_t I = From; I < To; ++I) {
    int32_t& Count = CharFormats[CharFormatIndexes[I]].UseCount;
    if (Count > 0) --Count;
  }
  auto EraseRange = [&](auto& V) { V.erase(V.begin() + From, V.begin() + To); };
  EraseRange(TextBuffer);
  EraseRange(CharFormatIndexes);
  EraseRange(CacheHeight);
  EraseRange(CacheWidth);
  EraseRange(CacheLeading);
  EraseRange(CacheDescent);
  EraseRange(CacheX);
  EraseRange(CacheY);
  TextLength -= To - From;
  ResetCaches(From, TextLength + 1 - From);
  // The caret lands where the selection began, held within the shortened text.
  CaretIndex = SelStart;
  ClearSelection();
  CaretIndex = std::clamp(CaretIndex, 0, TextLength);
}

// Start and end both 0 is the no-selection state that ExtendSelection checks for.
void TQxTextControl::ClearSelection() { SelStart = SelEnd = 0; }

void TQxTextControl::ExtendSelection(int32_t OldCaret, TShiftState Shift) {
  if (!Shift.Contains(ssShift)) {
    ClearSelection();
    return;
  }
  // No selection yet: it runs from the old caret to the new one.
  if (SelEnd == 0) {
    SelStart = OldCaret;
    SelEnd = CaretIndex;
  } else if (OldCaret < CaretIndex) {
    if (SelEnd < CaretIndex)
      SelEnd = CaretIndex;
    else
      SelStart = CaretIndex;
  } else {
    // Moving left mirrors this: a caret before the start moves the start, otherwise the end
    // follows the caret.
    if (CaretIndex < SelStart)
      SelStart = CaretIndex;
    else
      SelEnd = CaretIndex;
  }
  if (SelEnd < SelStart) std::swap(SelStart, SelEnd);
}

void TQxTextControl::DoCursorMoved() {
  if (OnCursorMoved) OnCursorMoved(this);
}

// ---- caret moves --------------------------------------------------------------------------------

namespace {
// The character at I as an unsigned code; the terminating NUL (and anything outside) is 0.
inline int CodeAt(const std::string& T, int32_t I) {
  // Read as unsigned, so bytes above 127 count as word characters in the tests against 32.
  return I >= 0 && static_cast<size_t>(I) < T.size() ? static_cast<uint8_t>(T[I]) : 0;
}
}  // namespace

void TQxTextControl::CaretToLineStart() {
  int32_t C = CaretIndex;
  while (C > 0 && CacheY[C] >= CaretY) --C;
  if (C > 0) ++C;
  CaretIndex = C;
}

void TQxTextControl::CaretToLineEnd() {
  int32_t C = CaretIndex;
  while (C < TextLength && CacheY[C] == CaretY) ++C;
  if (C < TextLength) --C;
  CaretIndex = C;
}

void TQxTextControl::CaretWordLeft() {
  int32_t C = CaretIndex - 1;
  while (C > 1 && CodeAt(TextBuffer, C) < 33) --C;
  while (C > 0 && CodeAt(TextBuffer, C) > 32) --C;
  if (CodeAt(TextBuffer, C) <= 32) ++C;
  // Held within the characters; an empty text gives 0.
  CaretIndex = std::clamp(C, 0, std::max(TextLength - 1, 0));
}

void TQxTextControl::CaretWordRight() {
  // Skips blanks forwards, then the word. Example: in "ab cd" the caret moves from 0 to 2, the
  // space after "ab".
  int32_t C = CaretIndex + 1;
  while (C < TextLength && CodeAt(TextBuffer, C) < 33) ++C;
  while (C < TextLength && CodeAt(TextBuffer, C) > 32) ++C;
  CaretIndex = std::clamp(C, 0, std::max(TextLength - 1, 0));
}

void TQxTextControl::CaretLineUp() {
  int32_t I = CaretIndex;
  while (I > 0 && CacheY[I] >= CaretY) --I;
  // Already on the first row: the caret stays.
  if (CacheY[I] == CacheY[CaretIndex]) return;
  int32_t C = I;
  while (C > 0 && CacheX[C] > CaretX) --C;
  // Takes the next character instead when it is on the same row and nearer the caret's x.
  if (C + 1 <= TextLength && CacheY[C + 1] == CacheY[C] && std::abs(CacheX[C + 1] - CaretX) < std::abs(CacheX[C] - CaretX)) ++C;
  // A walk that left the row falls back to that row's last character.
  if (CacheY[C] != CacheY[I]) C = I;
  CaretIndex = C;
}

void TQxTextControl::CaretLineDown() {
  int32_t I = CaretIndex;
  while (I < TextLength && CacheY[I] == CaretY) ++I;
  // On the last row: the caret stays.
  if (CacheY[I] == CacheY[CaretIndex]) return;
  int32_t C = I;
  while (C < TextLength && CacheX[C] < CaretX) ++C;
  if (C > 0 && CacheY[C - 1] == CacheY[C] && std::abs(CacheX[C - 1] - CaretX) < std::abs(CacheX[C] - CaretX)) --C;
  // A walk that left the row falls back to that row's first character.
  if (CacheY[C] != CacheY[I]) C = I;
  CaretIndex = C;
}

void TQxTextControl::CaretFromPoint(int32_t X, int32_t Y) {
  // The positions read below must exist for every character.
  GrowCaches();
  int32_t C = 0;
  while (C < TextLength && Y > CacheY[C]) ++C;
  // Steps back onto the character before, unless Y lies below the end position's row.
  if (Y <= CacheY[C]) --C;
  while (C >= 0 && X < CacheX[C] - 1) --C;
  // A point before the first character puts the caret at 0.
  if (C < 0) C = 0;
  CaretIndex = C;
  // Typing continues in the format of the character before the caret.
  GetCharFormat(CaretIndex - 1, TypingFormat);
}

// ---- format commands ----------------------------------------------------------------------------

void TQxTextControl::ChangeSelectedFormats(void (*Change)(TQxCharFormat&, const void*), const void* Arg, bool AlsoTyping) {
  // Without a selection only the typing format can change.
  if (HasSelection()) {
    // Each selected character, held within the text, leaves its record, is changed and then finds
    // or adds the record of its new format.
    const int32_t To = std::min(SelEnd, TextLength);
    for (int32_t I = std::max(SelStart, 0); I < To; ++I) {
      TQxCharFormat F;
      GetCharFormat(I, F);
      // The character leaves its old record, so that purging can drop records nobody uses.
      int32_t& Count = CharFormats[CharFormatIndexes[I]].UseCount;
      if (Count > 0) --Count;
      Change(F, Arg);
      SetCharFormat(I, F);
    }
    // The selection and all after it are laid out again, since sizes may have changed.
    ResetCaches(SelStart, TextLength + 1 - SelStart);
  }
  // AlsoTyping makes what is typed next match the change.
  if (AlsoTyping) Change(TypingFormat, Arg);
}

void TQxTextControl::GrowFont() {
  ChangeSelectedFormats(
      [](TQxCharFormat& F, const void*) {
        // Heights may be negative; either way the magnitude grows by one.
        F.FontHeight = F.FontHeight < 0 ? F.FontHeight - 1 : F.FontHeight + 1;
        if (F.FontHeight == 0) F.FontHeight = 1;
      },
      nullptr, true);
}

void TQxTextControl::ShrinkFont() {
  ChangeSelectedFormats(
      [](TQxCharFormat& F, const void*) {
        // Shrinking stops at 1: both 1 and -1 reach 0, which is replaced by 1.
        F.FontHeight = F.FontHeight < 0 ? F.FontHeight + 1 : F.FontHeight - 1;
        if (F.FontHeight == 0) F.FontHeight = 1;
      },
      nullptr, true);
}

void TQxTextControl::ApplyFont(const TFont& Font) {
  ChangeSelectedFormats(
      [](TQxCharFormat& F, const void* A) {
        // Arg is the TFont passed below; name, height, style and colour are taken, while
        // background and alignment stay.
        const TFont& Fn = *static_cast<const TFont*>(A);
        QxSetCharFormatFontName(F, Fn.Name());
        F.FontHeight = Fn.Height();
        F.FontStyle = QxCharFormatStyleBits(Fn.Style());
        F.FontColor = Fn.Color();
      },
      &Font, true);
}

void TQxTextControl::ApplyBackgroundColor(TColor Color) {
  ChangeSelectedFormats([](TQxCharFormat& F, const void* A) { F.BackColor = *static_cast<const TColor*>(A); }, &Color,
                        true);
}

void TQxTextControl::ToggleStyle(int Bit) {
  // Bit is a bit position within FontStyle.
  const uint8_t Mask = static_cast<uint8_t>(1u << Bit);
  if (!HasSelection()) {
    // Without a selection only what is typed next changes.
    TypingFormat.FontStyle ^= Mask;
    return;
  }
  TQxCharFormat First;
  GetCharFormat(SelStart, First);
  // The first selected character decides: every selected character gets its full style with this
  // bit flipped. Example: first bold and italic, the rest italic; toggling bold leaves all of them
  // italic only.
  const uint8_t Style = First.FontStyle ^ Mask;
  // The typing format is left alone here.
  ChangeSelectedFormats([](TQxCharFormat& F, const void* A) { F.FontStyle = *static_cast<const uint8_t*>(A); }, &Style,
                        false);
}

void TQxTextControl::SetParagraphAlignment(uint8_t Value) {
  // Start moves back to just after the LF before the caret, or to 0.
  int32_t Start = CaretIndex - 1;
  while (Start >= 0 && TextBuffer[Start] != '\n') --Start;
  ++Start;
  // Example: in "ab\ncd\nef" with the caret at 4, characters 3 to 5, "cd" and its LF, get the
  // alignment.
  int32_t End = std::max(Start, CaretIndex);
  while (End < TextLength && TextBuffer[End] != '\n') ++End;
  // The LF closing the paragraph carries its alignment to the line it ends.
  if (End < TextLength) ++End;
  // Each character moves to the record of its format with the new alignment, its old record's
  // count lowered first as in ChangeSelectedFormats.
  for (int32_t I = Start; I < End; ++I) {
    TQxCharFormat F;
    GetCharFormat(I, F);
    int32_t& Count = CharFormats[CharFormatIndexes[I]].UseCount;
    if (Count > 0) --Count;
    F.Alignment = Value;
    SetCharFormat(I, F);
  }
  // Typing continues in the new alignment; the layout follows from the UpdateView that
  // HandleKeyDown runs.
  TypingFormat.Alignment = Value;
}

// ---- clipboard ----------------------------------------------------------------------------------

bool TQxTextControl::CopyToClipboard() {
  // Nothing to copy gives false, which keeps a cut from deleting.
  if (!HasSelection()) return false;
  const int32_t From = std::max(SelStart, 0), To = std::min(SelEnd, TextLength);
  if (To <= From) return false;
  // A clipboard that stays busy gives false too.
  if (!QxOpenClipboardRetry()) return false;
  // Emptying first leaves the clipboard holding only the two formats set below.
  EmptyClipboard();
  std::string Plain;
  Plain.reserve(static_cast<size_t>(To - From) * 2);
  for (int32_t I = From; I < To; ++I) {
    // Each LF becomes CR LF in the plain text.
    if (TextBuffer[I] == '\n') Plain += '\r';
    Plain += TextBuffer[I];
  }
  // Other programs read the platform's text as UTF-8.
  std::string Utf8 = CodePageToUtf8(Plain);
  std::vector<uint8_t> Text(Utf8.begin(), Utf8.end());
  Text.push_back(0);
  SetClipboardData(CF_TEXT, Text);
  // The memo block is the selected bytes, a NUL, then one record per character. Example: 3
  // characters take 3 + 1 bytes plus 3 records.
  std::vector<uint8_t> Memo(static_cast<size_t>(To - From) * (sizeof(TQxCharFormat) + 1) + 1);
  std::memcpy(Memo.data(), TextBuffer.data() + From, static_cast<size_t>(To - From));
  uint8_t* P = Memo.data() + (To - From) + 1;
  for (int32_t I = From; I < To; ++I, P += sizeof(TQxCharFormat)) {
    TQxCharFormat F;
    // Records are copied whole, use count included; a paste sets the count afresh.
    GetCharFormat(I, F);
    std::memcpy(P, &F, sizeof F);
  }
  SetClipboardData(QxTextMemoClipboardFormat, Memo);
  CloseClipboard();
  return true;
}

bool QxParseTextMemoClip(const std::vector<uint8_t>& Data, std::string& Text, std::vector<TQxCharFormat>& Formats) {
  Text.clear();
  Formats.clear();
  // The text ends at the first NUL, so it can hold none.
  auto Nul = std::find(Data.begin(), Data.end(), uint8_t{0});
  if (Nul == Data.end()) return false;
  const size_t N = static_cast<size_t>(Nul - Data.begin());
  // Every character needs its record; a short block is not trusted for any of them.
  if ((Data.size() - N - 1) / sizeof(TQxCharFormat) < N) return false;
  Text.assign(Data.begin(), Nul);
  Formats.resize(N);
  for (size_t I = 0; I < N; ++I) std::memcpy(&Formats[I], Data.data() + N + 1 + I * sizeof(TQxCharFormat), sizeof(TQxCharFormat));
  // An empty text counts as no memo, so Paste falls back to the plain text.
  return N > 0;
}

void TQxTextControl::PasteFromClipboard() { Paste(false); }

void TQxTextControl::Paste(bool ReplaceSelection) {
  // A clipboard that cannot be opened leaves everything untouched.
  if (!QxOpenClipboardRetry()) return;
  std::vector<uint8_t> Data;
  std::string Text;
  std::vector<TQxCharFormat> Formats;
  // The selection goes only once there is something to put in its place.
  const bool HasMemo = QxTextMemoClipboardFormat != 0 && IsClipboardFormatAvailable(QxTextMemoClipboardFormat) &&
                       GetClipboardData(QxTextMemoClipboardFormat, Data) && QxParseTextMemoClip(Data, Text, Formats);
  // DeleteSelection does nothing when nothing is selected.
  if (ReplaceSelection && (HasMemo || IsClipboardFormatAvailable(CF_TEXT))) DeleteSelection();
  if (HasMemo) {
    InsertBlock(Text, &Formats);
  } else if (IsClipboardFormatAvailable(CF_TEXT) && GetClipboardData(CF_TEXT, Data)) {
    auto Nul = std::find(Data.begin(), Data.end(), uint8_t{0});
    // Plain text is taken up to its NUL and turned from UTF-8 into the 8-bit code page.
    std::string Bytes = Utf8ToCodePage(std::string_view(reinterpret_cast<const char*>(Data.data()), Nul - Data.begin()));
    // Removing CR turns CR LF into the LF the control uses; stray NULs go too.
    std::erase_if(Bytes, [](char C) { return C == '\r' || C == 0; });
    // Plain text takes the typing format.
    InsertBlock(Bytes, nullptr);
  }
  CloseClipboard();
}

// ---- keys ---------------------------------------------------------------------------------------

void TQxTextControl::HandleKeyDown(uint16_t Key, TShiftState Shift) {
  // Old lets the move keys tell whether the caret changed and where a selection is anchored.
  const bool Ctrl = Shift.Contains(ssCtrl);
  const int32_t Old = CaretIndex;
  bool Move = false;
  switch (Key) {
    case VK_BACK:
      if (HasSelection()) {
        DeleteSelection();
        UpdateView();
      } else if (CaretIndex > 0) {
        // Backspace deletes the character before the caret.
        --CaretIndex;
        DeleteChar(CaretIndex);
        UpdateView();
      }
      break;
    case VK_RETURN:
      // Enter inserts an LF in the typing format.
      InsertChar('\n');
      UpdateView();
      break;
    case VK_END:
      // Ctrl+End and Ctrl+Home reach the text's ends; without Ctrl the caret stays on its row.
      if (Ctrl)
        CaretIndex = TextLength;
      else
        CaretToLineEnd();
      Move = true;
      break;
    case VK_HOME:
      if (Ctrl)
        CaretIndex = 0;
      else
        CaretToLineStart();
      Move = true;
      break;
    case VK_LEFT:
      if (Ctrl)
        CaretWordLeft();
      else
        CaretIndex = std::max(CaretIndex - 1, 0);
      Move = true;
      break;
    case VK_RIGHT:
      if (Ctrl)
        CaretWordRight();
      else
        CaretIndex = std::min(CaretIndex + 1, TextLength);
      Move = true;
      break;
    case VK_UP:
      CaretLineUp();
      Move = true;
      break;
    case VK_DOWN:
      CaretLineDown();
      Move = true;
      break;
    // Insert switches between inserting and overwriting, which HandleChar follows.
    case VK_INSERT: InsertMode = !InsertMode; break;
    case VK_DELETE:
      if (HasSelection())
        DeleteSelection();
      else
        DeleteChar(CaretIndex);
      UpdateView();
      break;
    case VK_F1:
      // Shift+F1 shrinks and Shift+F2 grows the selection and the typing format.
      if (Shift.Contains(ssShift)) {
        ShrinkFont();
        UpdateView();
      }
      break;
    case VK_F2:
      if (Shift.Contains(ssShift)) {
        GrowFont();
        UpdateView();
      }
      break;
  }
  // A move that changed the caret takes the typing format from the character before it and extends
  // or drops the selection.
  if (Move && CaretIndex != Old) {
    GetCharFormat(CaretIndex - 1, TypingFormat);
    ExtendSelection(Old, Shift);
    UpdateView();
  }

  // Shortcuts match on the key and on Shift, Alt and Ctrl only.
  const TShiftState S = KeyShift(Shift);
  for (int E = 0; E < QxTextShortcutCount; ++E) {
    if (QxTextShortcuts[E].Key != Key || KeyShift(QxTextShortcuts[E].Shift) != S) continue;
    switch (E) {
      case 0: SetParagraphAlignment(0); break;
      case 1: SetParagraphAlignment(2); break;
      case 2: SetParagraphAlignment(1); break;
      case 3: SetParagraphAlignment(3); break;
      case kCopy: CopyToClipboard(); break;
      case kCut:
        // A cut whose copy did not reach the clipboard would lose the text.
        if (CopyToClipboard()) DeleteSelection();
        break;
      case kPaste: Paste(true); break;
      case 7:
        if (!UniformFormat) RunFontDialog();
        break;
      case 8: ToggleStyle(0); break;
      case 9: ToggleStyle(1); break;
      case 10: ToggleStyle(2); break;
      case 11:
        if (!UniformFormat) RunColorDialog();
        break;
    }
    // Only a copy leaves the text and view unchanged; every other shortcut repaints.
    if (E != kCopy) UpdateView();
    // Only the first matching entry acts.
    break;
  }
}

void TQxTextControl::HandleChar(char C) {
  const uint8_t Code = static_cast<uint8_t>(C);
  // Printable codes, bytes above 127 included, are inserted; control codes and DEL only repaint.
  if (Code >= 32 && Code != 127) {
    DeleteSelection();
    // In overwrite mode the character at the caret goes first.
    if (!InsertMode) DeleteChar(CaretIndex);
    InsertChar(C);
  }
  Invalidate();
  // Paints at once instead of waiting for the next paint message.
  Update();
}

void TQxTextControl::RunFontDialog() {
  // The dialog opens on the typing format, and its result goes to the selection and the typing
  // format.
  TQxFontDialog D(nullptr);
  D.Font().SetName(QxCharFormatFontName(TypingFormat));
  D.Font().SetHeight(TypingFormat.FontHeight);
  D.Font().SetStyle(QxCharFormatStyles(TypingFormat.FontStyle));
  D.Font().SetColor(TypingFormat.FontColor);
  if (D.Execute()) ApplyFont(D.Font());
}

void TQxTextControl::RunColorDialog() {
  TColorDialog D(nullptr);
  // The same for the background colour.
  D.SetColor(TypingFormat.BackColor);
  if (D.Execute()) ApplyBackgroundColor(D.Color());
}

void TQxTextControl::KeyDown(uint16_t& Key, TShiftState Shift) {
  // The control acts on the key before the inherited handling does.
  HandleKeyDown(Key, Shift);
  TCustomControl::KeyDown(Key, Shift);
}

void TQxTextControl::KeyPress(std::string& Key) {
  // The inherited handling runs first, so a key handler may change or clear the key.
  TCustomControl::KeyPress(Key);
  if (Key.empty()) return;
  // A character the code page lacks reaches HandleChar as 0, which only repaints.
  if (char C = ToTextChar(Key))
    HandleChar(C);
  else
    HandleChar('\0');
}

// ---- mouse --------------------------------------------------------------------------------------

// Mouse places reach the control as 16-bit values, while a zoomed control may be far larger: of the places
// with the same low 16 bits, the pointer's is the one nearest the part of the control its parent shows.
int32_t TQxTextControl::PointerPlace(int32_t V, bool Vertical) const {
  // Without a parent the place is used as it arrives.
  if (!Parent()) return V;
  // From is where the visible part begins, 0 unless the control starts left of or above its
  // parent's client area.
  const int64_t From = std::max<int64_t>(-int64_t(Vertical ? Top() : Left()), 0);
  // Mid is the centre of the parent's client area in control coordinates.
  const int64_t Mid = From + (Vertical ? Parent()->ClientHeight() : Parent()->ClientWidth()) / 2;
  // Off is the pointer's distance from Mid taken modulo 65536 into -32768..32767. Example: Left
  // -100000 and a parent 800 wide give Mid 100400; a pointer at 100450 arrives as -30622, Off
  // comes out as 50 and the place as 100450.
  const int64_t Off = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(int64_t(V) - Mid) & 0xFFFF));
  return static_cast<int32_t>(std::clamp<int64_t>(Mid + Off, INT32_MIN, INT32_MAX));
}

void TQxTextControl::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  // The inherited handling sees the place as it arrived.
  TCustomControl::MouseDown(Button, Shift, X, Y);
  X = PointerPlace(X, false), Y = PointerPlace(Y, true);
  // A click focuses the control so keys reach it.
  if (!Focused() && CanFocus()) SetFocus();
  // Only the left button places the caret.
  if (Button != TMouseButton::mbLeft) return;
  if (Shift.Contains(ssShift)) {
    // Shift-click: the caret is found at the last press, then at the new place, and the selection
    // spans both.
    CaretFromPoint(PressX, PressY);
    const int32_t Remembered = CaretIndex;
    CaretFromPoint(X, Y);
    if (CaretIndex != Remembered) {
      ExtendSelection(Remembered, TShiftState{ssShift});
      UpdateView();
    }
    // The new place becomes the anchor for the next shift-click or drag.
    PressX = X;
    PressY = Y;
  } else {
    PressX = X;
    PressY = Y;
    // A plain click drops the selection and remembers where it was pressed.
    ClearSelection();
    CaretFromPoint(X, Y);
  }
  UpdateView();
  DoCursorMoved();
}

void TQxTextControl::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  TCustomControl::MouseMove(Shift, X, Y);
  // Acts only while the mouse is captured, that is during a drag after a press.
  if (!MouseCapture()) return;
  X = PointerPlace(X, false), Y = PointerPlace(Y, true);
  // The selection is rebuilt on each move from the press place to the pointer, so dragging back
  // toward the press shrinks it.
  ClearSelection();
  CaretFromPoint(PressX, PressY);
  const int32_t Remembered = CaretIndex;
  CaretFromPoint(X, Y);
  if (CaretIndex != Remembered) {
    ExtendSelection(Remembered, TShiftState{ssShift});
    UpdateView();
  }
  DoCursorMoved();
}

void TQxTextControl::WordSelect() {
  // An empty text has no word.
  if (TextLength == 0) return;
  ClearSelection();
  // From is the start of the word under or before the caret.
  CaretWordLeft();
  const int32_t From = CaretIndex;
  CaretWordRight();
  int32_t C = CaretIndex;
  while (C > 0 && CodeAt(TextBuffer, C) <= 32) --C;
  // Typing continues in the format of the word's last character.
  GetCharFormat(C, TypingFormat);
  CaretIndex = std::min(C + 1, TextLength);
  SelStart = From;
  SelEnd = CaretIndex;
  UpdateView();
}

// ---- messages -----------------------------------------------------------------------------------

void TQxTextControl::Dispatch(TMessage& M) {
  switch (M.Msg) {
    // A new size means a new layout.
    case WM_SIZE:
      TCustomControl::Dispatch(M);
      UpdateView();
      return;
    // The background is not erased before painting; the result 0 says so.
    case WM_ERASEBKGND: M.Result = 0; return;
    case CM_WANTSPECIALKEY: {
      TCustomControl::Dispatch(M);
      uint16_t Key = static_cast<uint16_t>(M.WParam);
      // Tab and the page, End, Home and arrow keys (codes 33 to 40) are claimed so the control
      // gets them as keys rather than as focus moves.
      if (Key == VK_TAB || (Key >= 33 && Key <= 40)) {
        M.Result = 1;
        TCustomControl::KeyUp(Key, KeyDataToShiftState(M.LParam));
      }
      return;
    }
    case CN_CHAR: {
      // WParam is a code point; it reaches KeyPress as UTF-8, the form KeyPress reads.
      std::string Key = Utf8OfCode(static_cast<uint32_t>(M.WParam));
      KeyPress(Key);
      M.Result = 1;
      return;
    }
    case WM_SETFOCUS:
      // The caret is made by painting.
      TCustomControl::Dispatch(M);
      // Repainting draws the caret for the focused control.
      Invalidate();
      return;
    case WM_KILLFOCUS:
      TCustomControl::Dispatch(M);
      // The caret made by painting is destroyed when focus goes.
      if (FCaretShown) {
        HideCaret(Handle());
        DestroyCaret();
        FCaretShown = false;
      }
      return;
    // A double click selects a word.
    case WM_LBUTTONDBLCLK: WordSelect(); return;
    case WM_CUT:
    case WM_COPY:
    case WM_PASTE: {
      // Cut, copy and paste messages take the same path as their shortcut keys, using whatever key
      // and shift the table holds.
      const TQxTextShortcut& S = QxTextShortcuts[M.Msg == WM_CUT ? kCut : M.Msg == WM_COPY ? kCopy : kPaste];
      uint16_t Key = S.Key;
      KeyDown(Key, S.Shift);
      return;
    }
  }
  TCustomControl::Dispatch(M);
}

// ---- the single-line editor ---------------------------------------------------------------------

void TQxEdit::Dispatch(TMessage& M) {
  // The same claiming of Tab and movement keys as in the text control.
  if (M.Msg == CM_WANTSPECIALKEY) {
    TEdit::Dispatch(M);
    uint16_t Key = static_cast<uint16_t>(M.WParam);
    if (Key == VK_TAB || (Key >= 33 && Key <= 40)) {
      M.Result = 1;
      KeyUp(Key, KeyDataToShiftState(M.LParam));
    }
    return;
  }
  TEdit::Dispatch(M);
}

void TQxEdit::KeyPress(std::string& Key) {
  // A Tab is dropped instead of typed.
  if (Key == "\t") {
    Key.clear();
    return;
  }
  TEdit::KeyPress(Key);
}

// Drawing a text into a box: the frame, then the layout of the text as it stands after the frame's canvas events.
void TQxTextControl::LayoutAndDraw(TQxCanvas* QC, int32_t X, int32_t Y, int32_t W, int32_t H) {
  // A box of a pixel or less in either direction draws nothing.
  if (W <= 1 || H <= 1) return;
  DrawFrame(QC, X, Y, W, H);
  LayoutInFrame(QC, X, Y, W, H);
}

void TQxTextControl::DrawFrame(TQxCanvas* QC, int32_t X, int32_t Y, int32_t W, int32_t H) {
  // Each drawing starts with no collected text.
  CollectedText.clear();
  TCanvas* C = QC->Canvas();
  QC->Pen()->SetWidth(1);
  // The frame pen takes the default font's colour first; without KeepColors the frame pen's own
  // colour replaces it.
  C->Font()->SetColor(DefaultFont.Color());
  QC->Pen()->SetColor(DefaultFont.Color());
  QC->Pen()->SetStyle(FramePen.Style());
  if (!KeepColors) QC->Pen()->SetColor(FramePen.Color());
  QC->Pen()->SetMode(TPenMode::pmCopy);
  QC->Brush()->SetColor(FillBrush.Color());
  QC->Brush()->SetStyle(FillBrush.Style());
  // The far corner is the box size times Zoom, rounded and held within the 32-bit range.
  QC->Rectangle(X, Y, static_cast<int32_t>(std::clamp<int64_t>(int64_t(X) + Round(qx_text_layout::HeldF(W * Zoom)), INT32_MIN, INT32_MAX)),
                static_cast<int32_t>(std::clamp<int64_t>(int64_t(Y) + Round(qx_text_layout::HeldF(H * Zoom)), INT32_MIN, INT32_MAX)));
  // Later drawing uses a solid pen whatever the frame's style.
  QC->Pen()->SetStyle(TPenStyle::psSolid);
}

void TQxTextControl::LayoutAndDraw(TCanvas* Canvas, int32_t X, int32_t Y, int32_t W, int32_t H) {
  TQxCanvas QC(Canvas, false, true);
  LayoutAndDraw(&QC, X, Y, W, H);
}

void TQxTextControl::DrawLent(TQxCanvas* Canvas, int32_t X, int32_t Y, int32_t W, int32_t H) {
  // Drop clears Lent whenever DrawLent leaves, exceptions included, so lent text is not kept past
  // this drawing.
  struct TDrop {
    TLentText& Lent;
    ~TDrop() { Lent = {}; }
  } Drop{Lent};
  // A box too small still has its text read and set up; only the drawing is skipped.
  const bool Draws = W > 1 && H > 1;
  // The text is read after the frame is drawn: the frame's canvas events may write it.
  if (Draws) DrawFrame(Canvas, X, Y, W, H);
  if (DrawOnly) {
    size_t End = 0;
    // A drawing-only control records the digest of the lent text and the length QxDigestWholeText
    // reports; BeginEdit then takes that length instead of searching for a NUL.
    Lent.Digest = QxDigestWholeText(TextBuffer, End);
    Lent.Length = static_cast<int32_t>(std::min<size_t>(End, INT32_MAX));
  }
  // The text is set up afresh each time, so the caches match whatever the frame's canvas events
  // wrote.
  BeginEdit();
  if (Draws) LayoutInFrame(Canvas, X, Y, W, H);
}

void TQxTextControl::DrawLent(TCanvas* Canvas, int32_t X, int32_t Y, int32_t W, int32_t H) {
  TQxCanvas QC(Canvas, false, true);
  DrawLent(&QC, X, Y, W, H);
}
